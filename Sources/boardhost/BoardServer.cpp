/*
 * Keeps a board answering on the configured local port: it uses one of this user's that is already
 * there, or else runs the bundled program and starts it again when it ends. probeOwned joins the
 * probe's yes or no with the owners of the listening socket into mine, foreign or none, and the
 * start, the wait for a new board, its end and the regular watch choose their next step from that.
 * Answers arrive later, so the callbacks look again at what may have changed meanwhile before they
 * act. child_ holds the board started here, from launch until its end or stop, and the watch keeps
 * out while it is set. start takes effect once, and after beginStop nothing is launched any more.
 */
#include "boardhost/BoardServer.h"

#include "platform/Defaults.h"
#include "platform/Env.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QString kProgramName = QStringLiteral("ostrevin-board");

// Zero falls outside too, and portFor relies on that when it returns 0 for a number that does not
// fit an int.
bool isPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace

// ---------------------------------------------------------------------------
// The pure rules

std::optional<int> BoardServer::portFor(const std::optional<QString>& boardPortSetting, const QString& base) {
  // A setting that is a number wins over the address even when it is no use as a port: 70000 is
  // returned as it is and refused by start. Text such as "80x" is passed over and the address
  // decides.
  if (boardPortSetting) {
    // The whole text, as the board client reads the same setting (no line
    // feed at the end, no number too long to read), so that both agree.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    bool ok = false;
    // ok stays false for text that does not match and for digits beyond 64 bits. So 99999999999 is
    // read and gives 0 below, while 99999999999999999999 is not read and the address decides.
    const qlonglong n = decimal.match(*boardPortSetting).hasMatch() ? boardPortSetting->toLongLong(&ok) : 0;
    if (ok) {
      if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) return static_cast<int>(n);
      return 0;  // a number beyond any port: refused by start like any other non-port
    }
  }
  // An address on localhost with port 4000 gives 4000, without a port 80. Another host gives
  // nothing, and start then launches no board.
  const QUrl url(base);
  const QString host = url.host().toLower();
  if (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1"))
    return url.port(80);
  return std::nullopt;
}

QString BoardServer::statusTitle(const State& state) {
  switch (state.kind) {
    case State::Kind::checking: return QStringLiteral("Board: starting");
    case State::Kind::builtIn: return QStringLiteral("Board: running (built in)");
    case State::Kind::external: return QStringLiteral("Board: using the one already running");
    case State::Kind::down: {
      QString title = QStringLiteral("Board: not running, see log");
      if (!state.text.isEmpty()) title += QStringLiteral(" (") + state.text + QStringLiteral(")");
      return title;
    }
  }
  return {};
}

QString BoardServer::bundleDir() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  // Before the application object exists (the command-line modes).
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

QString BoardServer::resourcesDir() { return bundleDir() + QStringLiteral("/resources"); }

QString BoardServer::dataFolder() {
  if (const auto home = kespEnv(QStringLiteral("HOME"))) return *home;
  return QDir::homePath() + QStringLiteral("/.ostrevin");
}

std::optional<QString> BoardServer::cloudBase() {
  // No sync service ships with ostrevin: sync is set up only when the CLOUD
  // setting or the `cloudURL` default names an address.
  std::optional<QString> raw = kespEnv(QStringLiteral("CLOUD"));
  // The environment setting hides the saved one even when it says "off" or cannot be used: the
  // saved address is not tried after it.
  if (!raw) raw = Defaults::standard().string(QStringLiteral("cloudURL"));
  if (!raw) return std::nullopt;
  QString text = raw->trimmed();
  if (text == QLatin1String("off")) return std::nullopt;
  // Strict parsing refuses a mistyped address instead of repairing it. A bare host name parses but
  // has no scheme, so it counts as no address as well.
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  // Without its last slash the address compares equal however it was typed, so adding one does not
  // make syncAddressChanged restart the board.
  if (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

QStringList BoardServer::boardEnvironment(const QStringList& inherited, const QString& resources,
                                          const QString& version, const std::optional<QString>& cloud) {
  QProcessEnvironment env;
  for (const QString& entry : inherited) {
    // Split at the first "=", since a value may hold more of them: "A=b=c" gives A and "b=c". An
    // entry without a name is dropped.
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    if (eq > 0) env.insert(entry.left(eq), entry.mid(eq + 1));
  }
  const QString path = env.value(QStringLiteral("PATH"));
  // The resources folder comes first, so bundled programs win over others of the same name. With
  // resources in /r, a PATH of /bin becomes /r:/bin:/usr/local/bin; an empty one is replaced by
  // the system folders, because an empty entry would stand for the current folder.
  env.insert(QStringLiteral("PATH"), resources + QLatin1Char(':') +
                                         (path.isEmpty() ? QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin") : path) +
                                         QStringLiteral(":/usr/local/bin"));
  env.insert(QStringLiteral("KESP_APP_VERSION"), version);
  env.insert(QStringLiteral("VESK_APP_VERSION"), version);
  // "off" is the word cloudBase itself reads as no address. Setting it, rather than leaving the
  // variables out, also overwrites a value inherited from the environment.
  const QString cloudValue = cloud.value_or(QStringLiteral("off"));
  env.insert(QStringLiteral("KESP_CLOUD_DEFAULT"), cloudValue);
  env.insert(QStringLiteral("VESK_CLOUD_DEFAULT"), cloudValue);
  return env.toStringList();
}

// ---------------------------------------------------------------------------
// The instance

BoardServer& BoardServer::shared() {
  // Never destroyed: it outlives the event loop, and its board is stopped by
  // the application's shut-down, not by a static destructor.
  static BoardServer* const instance = new BoardServer(defaultDeps());
  return *instance;
}

BoardServer::BoardServer(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  if (deps_.logPath.isEmpty()) deps_.logPath = logURL();
  statusItem_ = new QAction(QStringLiteral("Board: checking"), this);
  installItem_ = new QAction(QStringLiteral("Install the ostrevin command"), this);
  connect(installItem_, &QAction::triggered, this, [this] { installCommand(); });
  startedAt_ = platform::Scheduler::shared().now();
}

BoardServer::~BoardServer() {
  if (watch_) platform::Scheduler::shared().cancel(*watch_);
}

void BoardServer::write(const QString& line) const {
  if (deps_.log) deps_.log(line);
  else logTo(deps_.logPath, line);
}

QString BoardServer::boardProgram() const { return deps_.resources + QLatin1Char('/') + kProgramName; }

bool BoardServer::hasBuiltIn() const {
  const QFileInfo program(boardProgram());
  // Both tests are needed, as a folder usually carries the execute bit too.
  return program.isFile() && program.isExecutable();
}

std::optional<int> BoardServer::port() const {
  // Worked out again at each call, so the watch follows an address that changes while the program
  // runs.
  return portFor(kespEnv(QStringLiteral("BOARD_PORT")), deps_.base ? deps_.base() : QString());
}

std::optional<qint64> BoardServer::childPid() const {
  if (!child_) return std::nullopt;
  return child_->pid();
}

void BoardServer::setState(const State& s) {
  // An equal state ends here, so a check that finds nothing new sends no signal and leaves the
  // menu alone.
  if (s == state_) return;
  state_ = s;
  QPointer<BoardServer> self(this);
  platform::onMain([self] {
    if (self) self->updateMenu();
  });
  // Sent from the calling thread after state_ is set, so a listener reads the new state; the menu
  // text may still be the old one at that moment.
  emit stateChanged();
}

void BoardServer::updateMenu() {
  statusItem_->setText(statusTitle(state_));
  statusItem_->setToolTip(deps_.logPath);
  // The text is kept current in every state, but the line shows only while the board is down.
  statusItem_->setVisible(state_.kind == State::Kind::down);
}

void BoardServer::probe(int port, std::function<void(bool)> done) {
  if (!deps_.probe) {
    // Without a probe function the answer is no, handed over through onMain so that `done` runs on
    // the main thread.
    platform::onMain([done = std::move(done)] { done(false); });
    return;
  }
  deps_.probe(port, std::move(done));
}

// Gives mine when a board answers and all owners found are this user, foreign when the port is
// held by something that must be neither used nor replaced, and none when a board may be started.
// `done` is not called once this object is gone.
void BoardServer::probeOwned(int port, std::function<void(Answer, const QString&)> done) {
  QPointer<BoardServer> self(this);
  probe(port, [self, port, done = std::move(done)](bool answers) {
    if (!self) return;
    // Cleared with each answer, so portTaken cannot name a process that an earlier probe found.
    self->holder_.reset();
    // Only a board of this user is used: another user's board would receive
    // this user's kesps, and it refuses this user's requests anyway.
    const std::vector<unsigned> uids = self->deps_.listenerUids ? self->deps_.listenerUids(port) : std::vector<unsigned>{};
    if (!answers) {
      // A port that another user listens on cannot take a board of ours.
      for (unsigned uid : uids) {
        if (uid != self->deps_.uid) {
          done(Answer::foreign,
               QStringLiteral("another user (uid %1) listens on %2: no board is started there").arg(uid).arg(port));
          return;
        }
      }
      // A program of this user that is not a board (or a board that does
      // not answer) holds the port: a board of ours could not listen there
      // and would only end again, over and over.
      const bool ours = std::find(uids.begin(), uids.end(), self->deps_.uid) != uids.end();
      // The process is looked up only when this user is among the listeners. If it cannot be
      // found, the answer further down is none.
      const std::optional<qint64> holder = ours && self->deps_.listenerPid ? self->deps_.listenerPid(port) : std::nullopt;
      // The board started here is left out: while it comes up it may hold the port without
      // answering yet, and must not be reported as a stranger.
      if (holder && (!self->child_ || self->child_->pid() != *holder)) {
        self->holder_ = holder;
        done(Answer::foreign,
             QStringLiteral("process %1 of this user holds port %2 and does not answer as a board: no board is started there")
                 .arg(*holder)
                 .arg(port));
        return;
      }
      done(Answer::none, {});
      return;
    }
    // Also the case when no function for finding the owners was given: an unknown owner counts as
    // foreign, not as this user.
    if (uids.empty()) {
      done(Answer::foreign,
           QStringLiteral("a board answers on %1 but the owner of its socket cannot be found: not using it").arg(port));
      return;
    }
    for (unsigned uid : uids) {
      if (uid != self->deps_.uid) {
        done(Answer::foreign, QStringLiteral("a board of another user (uid %1) answers on %2: not using it").arg(uid).arg(port));
        return;
      }
    }
    done(Answer::mine, {});
  });
}

void BoardServer::portTaken(const QString& why, std::optional<qint64> holder) {
  // A caller that names no process gets the one the latest probe left in holder_, if there was
  // one.
  if (!holder) holder = holder_;
  QString text = QString::fromLatin1(kPortTaken);
  if (holder) text += QStringLiteral(" by process %1").arg(*holder);
  const State taken = State::down(text);
  // Compared before setState changes it. The watch comes here on each tick while the port is held,
  // and this keeps the log to one line until the state or the holder changes.
  if (state_ != taken) write(why);
  setState(taken);
}

bool BoardServer::isPortTaken() const {
  // Only the beginning is compared, since portTaken may add the number of the holding process.
  return state_.kind == State::Kind::down && state_.text.startsWith(QLatin1String(kPortTaken));
}

void BoardServer::start() {
  // SIGTERM is handled by the entry point on the main queue: it quits the
  // application, whose shut-down calls `stop`, and the process exits with 0.
  if (started_) return;
  started_ = true;
  const std::optional<int> p = port();
  if (!p) {
    // Returns before the watch is set up: with the board's address elsewhere there is no local
    // port to look after.
    setState(State::external());
    return;
  }
  const int port = *p;
  if (!isPort(port)) {
    write(QStringLiteral("board port %1 is not a port number: no board is started").arg(port));
    setState(State::down(QString::fromLatin1(kBadPort)));
    return;
  }
  write(QStringLiteral("ostrevin %1 (pid %2): board port %3, built-in %4")
            .arg(deps_.bundle)
            .arg(::getpid())
            .arg(port)
            .arg(hasBuiltIn() ? boardProgram() : QStringLiteral("missing")));
  QPointer<BoardServer> self(this);
  probeOwned(port, [self, port](Answer answer, const QString& why) {
    if (!self || self->stopping_) return;
    switch (answer) {
      case Answer::mine:
        self->write(QStringLiteral("a board already answers on %1: using it").arg(port));
        self->setState(State::external());
        break;
      case Answer::foreign: self->portTaken(why); break;
      case Answer::none: self->launch(port); break;
    }
  });
  // The watch is set without waiting for the first probe. check acts only in the external and
  // port-taken states, so it leaves a board that is starting or waiting to restart to the other
  // methods.
  watch_ = platform::Scheduler::shared().every(kWatchInterval, [self] {
    if (self) self->check();
  });
  connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString& key) {
    if (key == QLatin1String("cloudURL")) syncAddressChanged();
  });
}

void BoardServer::syncAddressChanged() {
  // Compares the resulting address with the one the running board was given, so a changed default
  // that the environment setting hides, or that differs only by a final slash, restarts nothing.
  if (!child_ || stopping_ || cloudBase() == launchedCloud_) return;
  write(QStringLiteral("the sync address changed: restarting the built-in board"));
  // Its end brings the next board at once, with the new address.
  backoff_ = kFirstBackoffSeconds;
  // Only asks the board to end. child_ stays set until exited hears of it, probes the port and
  // plans the next launch, which reads the address anew.
  child_->terminate();
}

void BoardServer::launch(int port) {
  if (stopping_) return;
  if (!hasBuiltIn()) {
    write(QStringLiteral("no built-in board in %1").arg(deps_.resources));
    setState(State::down(QString::fromLatin1(kNotBuiltIn)));
    return;
  }
  const QString data = dataFolder();
  // The data folder may not exist yet, and a process cannot be started in a missing folder.
  const QString cwd = QFileInfo(data).isDir() ? data : QDir::homePath();

  BoardLaunchSpec spec;
  spec.program = boardProgram();
  spec.arguments = {QStringLiteral("serve"), QStringLiteral("--no-open"), QStringLiteral("--port"), QString::number(port)};
  spec.workingFolder = cwd;
  // Read once and used twice: the environment below gets this value, and syncAddressChanged later
  // compares against it.
  launchedCloud_ = cloudBase();
  spec.environment = boardEnvironment(QProcessEnvironment::systemEnvironment().toStringList(), deps_.resources,
                                      QCoreApplication::applicationVersion(), launchedCloud_);
  // The board's own output lands in the log between the application's lines;
  // without a log it keeps the application's standard output and error.
  const LogHandle output = logHandleAt(deps_.logPath);
  // The launch specification gets only the descriptor, so `output` has to stay alive until the
  // launcher has returned.
  spec.outputFd = output.get();

  QPointer<BoardServer> self(this);
  QString error;
  std::shared_ptr<BoardChild> started = deps_.launcher ? deps_.launcher->launch(
                                                             spec,
                                                             [self, port](const std::shared_ptr<BoardChild>& ended, BoardExit how) {
                                                               if (self) self->exited(ended, how, port);
                                                             },
                                                             &error)
                                                       : nullptr;
  if (!started) {
    if (!deps_.launcher) error = QStringLiteral("no process launcher");
    write(QStringLiteral("could not start ostrevin-board: %1").arg(error));
    // check does not watch this state, so a start that failed is not tried again from there.
    setState(State::down(QString::fromLatin1(kCouldNotStart)));
    return;
  }
  child_ = started;
  // exited measures from here whether the board ran long enough to earn the short first wait
  // again.
  startedAt_ = platform::Scheduler::shared().now();
  write(QStringLiteral("started the built-in board, pid %1, cwd %2").arg(started->pid()).arg(cwd));
  setState(State::checking());
  waitUp(port, kUpProbeRetries);
}

void BoardServer::waitUp(int port, int tries) {
  QPointer<BoardServer> self(this);
  // A weak pointer, so that waiting does not keep an ended board's object alive. Once child_ is
  // empty or another board, the comparison in the answer fails and this round of waiting stops.
  const std::weak_ptr<BoardChild> waitingFor = child_;
  probeOwned(port, [self, port, tries, waitingFor](Answer answer, const QString&) {
    if (!self) return;
    // The board already ended, or a newer one is being waited for.
    if (!self->child_ || self->child_ != waitingFor.lock()) return;
    if (answer == Answer::mine) {
      self->setState(State::builtIn());
      // A board that has answered starts over with the shortest wait, whatever failures came
      // before it.
      self->backoff_ = kFirstBackoffSeconds;
      return;
    }
    // `tries` counts the probes still allowed after this one, so a start value of 3 gives four
    // probes, at 3, 2, 1 and 0.
    if (tries < 1) {
      // The process keeps running; only its end changes the state again.
      self->setState(State::down(QString::fromLatin1(kNoAnswer)));
      return;
    }
    platform::Scheduler::shared().after(kProbeRetryDelay, [self, port, tries] {
      if (self && self->child_) self->waitUp(port, tries - 1);
    });
  });
}

void BoardServer::exited(const std::shared_ptr<BoardChild>& ended, BoardExit how, int port) {
  // Notice of a child that is no longer the current one, such as one that stop has already
  // dropped, changes nothing.
  if (!ended || ended != child_) return;
  // Cleared before the probe, so that probeOwned does not compare the port's holder with a process
  // that has ended.
  child_.reset();
  write(QStringLiteral("the built-in board exited (status %1, %2)")
            .arg(how.status)
            .arg(how.bySignal ? QStringLiteral("signal") : QStringLiteral("exit")));
  // Once stopping has begun this end was asked for: it is logged, but no restart follows.
  if (stopping_) return;
  // Taken before the probe, whose own duration would otherwise count as running time.
  const bool ranLong = platform::Scheduler::shared().now() - startedAt_ > kLongRun;
  QPointer<BoardServer> self(this);
  // The port is looked at before a restart is planned, because the board may have ended over
  // another program that took it.
  probeOwned(port, [self, port, ranLong](Answer answer, const QString& why) {
    if (!self || self->stopping_) return;
    if (answer == Answer::mine) {
      self->write(QStringLiteral("another board answers on %1: using it").arg(port));
      self->setState(State::external());
      return;
    }
    if (answer == Answer::foreign) {
      self->portTaken(why);
      return;
    }
    if (ranLong) self->backoff_ = kFirstBackoffSeconds;
    self->setState(State::down(QString::fromLatin1(kRestarting)));
    const double delay = self->backoff_;
    self->write(QStringLiteral("restarting in %1 s").arg(static_cast<int>(delay)));
    // The doubled value is for the next failure; this one waits `delay`. If the first wait were 1
    // s and the limit 60 s, boards ending quickly without an answer would wait 1, 2, 4, 8, 16, 32
    // and then 60 s.
    self->backoff_ = std::min(delay * 2, kMaxBackoffSeconds);
    const auto wait = std::chrono::milliseconds(static_cast<long long>(std::llround(delay * 1000)));
    platform::Scheduler::shared().after(wait, [self, port] {
      if (!self || self->stopping_ || self->child_) return;
      // Probed a second time because someone may have taken the port during the wait. The tests
      // for stopping and for a child are repeated inside, as the probe takes time as well.
      self->probeOwned(port, [self, port](Answer again, const QString& whyAgain) {
        if (!self || self->stopping_ || self->child_) return;
        if (again == Answer::mine) self->setState(State::external());
        else if (again == Answer::foreign) self->portTaken(whyAgain);
        else self->launch(port);
      });
    });
  });
}

void BoardServer::check() {
  const std::optional<int> p = port();
  // In the other states a board is starting, running or waiting to restart, or could not be
  // started, and the watch leaves them alone.
  const bool watched = state_ == State::external() || isPortTaken();
  if (!p || !isPort(*p) || !watched || child_ || stopping_ || !hasBuiltIn()) return;
  const int port = *p;
  QPointer<BoardServer> self(this);
  probeOwned(port, [self, port](Answer answer, const QString& why) {
    if (!self || self->stopping_) return;
    // Turns port taken into external once a board of this user answers there; when the state is
    // external already, setState ignores it.
    if (answer == Answer::mine) {
      self->setState(State::external());
      return;
    }
    if (answer == Answer::foreign) {
      self->portTaken(why);
      return;
    }
    // A board may have been started while the probe was under way. A second launch would replace
    // child_ and lose hold of the first process.
    if (self->child_) return;
    self->write(QStringLiteral("the board on %1 stopped answering: starting the built-in one").arg(port));
    self->launch(port);
  });
}

void BoardServer::beginStop() {
  // Set before the board is asked to end: exited then plans no restart, and probes still under way
  // launch nothing.
  stopping_ = true;
  if (watch_) {
    platform::Scheduler::shared().cancel(*watch_);
    watch_.reset();
  }
  // stopAsked_ keeps the request to one, so stop can follow an earlier beginStop and only has to
  // wait.
  if (!child_ || !child_->isRunning() || stopAsked_) return;
  write(QStringLiteral("stopping the built-in board, pid %1").arg(child_->pid()));
  child_->terminate();
  stopAsked_ = true;
}

// Blocks the calling thread until the board has ended, for at most about kStopGrace, and kKillReap
// more when it has to be killed.
void BoardServer::stop() {
  beginStop();
  if (!child_ || !child_->isRunning()) return;
  const auto deadline = Clock::now() + kStopGrace;
  while (child_->isRunning() && Clock::now() < deadline) std::this_thread::sleep_for(kStopPoll);
  if (child_->isRunning()) {
    child_->kill();
    // A killed process still takes a moment to be seen as ended. This wait has a limit of its own,
    // so stop returns even if that does not happen.
    const auto reapBy = Clock::now() + kKillReap;
    while (child_->isRunning() && Clock::now() < reapBy) std::this_thread::sleep_for(kStopPoll / 4);
  }
  // From here on a late notice of this child's end fails the comparison in exited.
  child_.reset();
}
