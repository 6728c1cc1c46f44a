/*
 * Puts up a private X11 desktop for a test program, starts a test application on it and offers
 * probes to observe both. Session::start brings up the helpers in dependency order, each held as a
 * Child whose destructor stops its whole process group, and points this process's environment at
 * them. Session::shared keeps the one session behind a mutex, and GoogleTest stops it after the
 * last test. TestApp exchanges lines of text with the application over its standard streams, while
 * the window probes open X connections of their own. Those that name no display rely on the
 * DISPLAY which Session::start sets, so the session has to exist first.
 */
#include "support/X11Session.h"

#include "platform/linux/LinuxPlatform.h"
#include "platform/Permissions.h"
#include "platform/Screenshots.h"
#include "support/LoopbackServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testx11 {

// Starts the program and waits up to kStartTimeout for it to run; a failure shows only in
// started(). The parent's environment is inherited, with extraEnv laid over it.
Child::Child(const QString& program, const QStringList& args, const QStringList& extraEnv, const QString& errorFile) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Only the first '=' separates name from value, so "A=b=c" sets A to "b=c". Bus addresses
  // contain '=' themselves and have to come through whole.
  for (const QString& kv : extraEnv) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.setStandardErrorFile(errorFile.isEmpty() ? QProcess::nullDevice() : errorFile);
  // Runs in the child between fork and exec. setsid() makes the child leader of a new process
  // group whose id is its own pid, which is what lets stop() signal the group as -pid.
  process_.setChildProcessModifier([] {
    ::setsid();
    // Should this test program die, its helpers go with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  });
  process_.start(program, args);
  started_ = process_.waitForStarted(static_cast<int>(std::chrono::milliseconds(kStartTimeout).count()));
}

Child::~Child() { stop(); }

// A blank line also comes back empty, so callers can't tell it from a time-out or the end of the
// program. Lines already buffered are still handed out after the program has ended, because the
// buffer is looked at before the state.
QByteArray Child::readLine(std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout.count());
  while (!process_.canReadLine()) {
    if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return {};
    // Waits at least 1 ms, even when the deadline runs out between the check above and this call.
    process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
  }
  return process_.readLine().trimmed();
}

bool Child::running() const { return process_.state() != QProcess::NotRunning; }

void Child::write(const QByteArray& data) {
  process_.write(data);
  process_.waitForBytesWritten(static_cast<int>(std::chrono::milliseconds(kStopTimeout).count()));
}

// Clearing started_ first makes a second call, such as the destructor's after an explicit stop(),
// do nothing.
void Child::stop() {
  if (!started_) return;
  started_ = false;
  // Taken before the waits: QProcess reports 0 once the program has ended, and the sweep of the
  // group below still needs the number.
  const qint64 pid = process_.processId();
  if (pid > 0 && process_.state() != QProcess::NotRunning) {
    ::kill(static_cast<pid_t>(-pid), SIGTERM);
    if (!process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStopTimeout).count()))) {
      ::kill(static_cast<pid_t>(-pid), SIGKILL);
      process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStopTimeout).count()));
    }
  }
  // Whatever the group started and left behind goes too, and is reaped:
  // this process adopts its orphans (see Session::start).
  if (pid > 0 && ::kill(static_cast<pid_t>(-pid), SIGKILL) == 0) {
    QDeadlineTimer deadline(std::chrono::milliseconds(kStopTimeout).count());
    while (!deadline.hasExpired()) {
      // A positive result is one process reaped, and the loop asks again at once. With two orphans
      // it gets two pids, then -1. Zero means that some are still dying, hence the short sleep.
      const pid_t reaped = ::waitpid(static_cast<pid_t>(-pid), nullptr, WNOHANG);
      if (reaped < 0) break;        // none left in the group
      if (reaped == 0) QThread::msleep(5);
    }
  }
}

namespace {

// Connecting includes the X setup handshake, so no error means that the server really took a
// client. xcb hands back a connection object even on failure, and that has to be released too.
bool acceptsClients(const QString& display) {
  xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
  const bool ok = c && !xcb_connection_has_error(c);
  if (c) xcb_disconnect(c);
  return ok;
}

}  // namespace

// Makes up to three starts and returns the first server that both names a display and takes a
// client. On failure `display` is left untouched.
std::unique_ptr<Child> startXvfb(const QStringList& extraArgs, QString* display, QString* error,
                                 const QString& screen) {
  // -noreset: by default the server resets when its last client leaves,
  // and a client connecting meanwhile is turned away; helpers that connect
  // and leave (the accessibility bus launcher, the check below) would make
  // the display refuse the next client now and then. A start that still
  // names its display and takes no client gets another try; what the server
  // said of itself goes into the error of the last one.
  constexpr int kStarts = 3;
  QString said;
  for (int attempt = 0; attempt < kStarts; ++attempt) {
    // A fresh log for each attempt, deleted at the end of the loop body. Its text therefore has to
    // be copied into `said` before that.
    QTemporaryFile log(QDir::tempPath() + QStringLiteral("/ostrevin-xvfb-XXXXXX.log"));
    if (!log.open()) continue;
    // A test that needs another desk (one wide screen split into monitors)
    // runs in a child that names its screen.
    const QString size =
        screen.isEmpty() ? qEnvironmentVariable("OSTREVIN_TEST_SCREEN", QStringLiteral("1280x800x24")) : screen;
    auto xvfb = std::make_unique<Child>(
        QStringLiteral("Xvfb"),
        QStringList{"-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset"} + extraArgs,
        QStringList{}, log.fileName());
    // Xvfb writes its display number once it accepts clients.
    const bool ran = xvfb->started();
    const QByteArray number = ran ? xvfb->readLine(kStartTimeout) : QByteArray();
    // An empty answer fails, and so does anything but decimal digits: "99" becomes ":99", while
    // "9x" counts as a failed start.
    bool digits = !number.isEmpty();
    for (char ch : number) digits = digits && ch >= '0' && ch <= '9';
    if (digits && acceptsClients(QStringLiteral(":") + QString::fromLatin1(number))) {
      *display = QStringLiteral(":") + QString::fromLatin1(number);
      return xvfb;
    }
    // Stopped before the log is read, so that the server's last words are in it. Only the final
    // 400 characters are kept.
    xvfb->stop();
    said = QString::fromLocal8Bit(log.readAll()).trimmed().right(400);
    if (!ran && said.isEmpty()) said = QStringLiteral("Xvfb could not be run");
    if (said.isEmpty()) said = number.isEmpty() ? QStringLiteral("no display number") : QStringLiteral("display :%1 took no client").arg(QString::fromLatin1(number));
  }
  if (error) *error = QStringLiteral("Xvfb did not start: ") + said;
  return nullptr;
}

namespace {

// Guards the two variables below and the registration flag in Session::shared. theSessionHasWm
// means something only while theSession is set.
std::mutex sessionMutex;
std::unique_ptr<Session> theSession;
bool theSessionHasWm = false;

// TearDown runs inside RUN_ALL_TESTS, so the helpers are stopped while main's QApplication still
// exists, not during static destruction.
class StopAtEnd : public ::testing::Environment {
 public:
  void TearDown() override { Session::shutdown(); }
};

// Polls the bus daemon until `name` has an owner. An error reply counts as "not yet". sessionBus()
// connects on first use to the address in the environment, so that has to be set before this is
// called.
bool busNameAppears(const QString& name, std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner");
        m << name;
        const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 1000);
        return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() && r.arguments().first().toBool();
      },
      timeout);
}

}  // namespace

bool windowManagerRuns(const QString& display, std::chrono::milliseconds timeout) {
  xcb_connection_t* c = xcb_connect(display.toLatin1().constData(), nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // The 0 asks the server to create the atom if it doesn't exist. The ids are then valid even
  // before the window manager has started; otherwise they could be NONE, and the polling below
  // would go on asking for nothing.
  const auto atomNamed = [c](const char* name) {
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(atom);
    return a;
  };
  const xcb_atom_t check = atomNamed("_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t clients = atomNamed("_NET_CLIENT_LIST");
  // It runs once it manages windows. openbox names itself before that, and
  // a window mapped in between has been seen left unmanaged and never
  // shown; the list of managed windows appears (empty) once it manages them.
  const bool ok = waitUntil(
      [&] {
        // Asks for one 32-bit unit; a value of exactly 4 bytes is one window id.
        auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool named = r && xcb_get_property_value_length(r) == 4;
        std::free(r);
        if (!named) return false;
        // Asks for zero units of data, as only the type matters: an absent property has type NONE,
        // while an empty list still has type WINDOW.
        r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, clients, XCB_ATOM_WINDOW, 0, 0), nullptr);
        const bool managing = r && r->type == XCB_ATOM_WINDOW;
        std::free(r);
        return managing;
      },
      timeout);
  xcb_disconnect(c);
  return ok;
}

// The session stays owned here, and the pointer is good until shutdown(). A session that fails to
// start is stopped and not kept, so the next call tries afresh.
Session* Session::shared(bool windowManager, QString* error) {
  std::lock_guard lock(sessionMutex);
  if (theSession) {
    if (theSessionHasWm != windowManager) {
      *error = QStringLiteral("this test program already runs a desktop %1 a window manager").arg(theSessionHasWm ? "with" : "without");
      return nullptr;
    }
    return theSession.get();
  }
  // GoogleTest takes ownership of the environment object. The flag outlives shutdown(), so a
  // session started after one doesn't register a second.
  static bool registered = false;
  if (!registered) {
    ::testing::AddGlobalTestEnvironment(new StopAtEnd);
    registered = true;
  }
  auto s = std::make_unique<Session>();
  if (!s->start(windowManager, error)) {
    s->stop();
    return nullptr;
  }
  theSession = std::move(s);
  theSessionHasWm = windowManager;
  return theSession.get();
}

// Pointers handed out by shared() dangle after this. Calling it with no session does nothing.
void Session::shutdown() {
  std::lock_guard lock(sessionMutex);
  if (theSession) theSession->stop();
  theSession.reset();
}

QStringList Session::environment() const {
  return {QStringLiteral("DISPLAY=") + display_, QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus_};
}

qint64 Session::windowManagerPid() const { return wm_ ? wm_->pid() : 0; }

// The order matters: the bus launcher and window manager need the display and bus, and the backend
// is installed once all of them answer. A false return leaves the parts already started running;
// shared() then calls stop().
bool Session::start(bool windowManager, QString* error) {
  // Daemons that the helpers start outlive them briefly; as their subreaper
  // this process reaps them instead of leaving them to an init that may not.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  xvfb_ = startXvfb({"+extension", "XInputExtension", "+extension", "XTEST", "+extension", "MIT-SHM", "+extension",
                     "RANDR"},
                    &display_, error);
  if (!xvfb_) return false;

  // --nofork keeps the daemon itself as the child, so that stop() reaches it. It prints its
  // address on standard output, which readLine picks up.
  dbus_ = std::make_unique<Child>(QStringLiteral("dbus-daemon"),
                                  QStringList{"--session", "--nofork", "--nopidfile", "--print-address=1"});
  bus_ = QString::fromLatin1(dbus_->started() ? dbus_->readLine(kStartTimeout) : QByteArray());
  if (bus_.isEmpty()) {
    *error = QStringLiteral("the session bus did not start");
    return false;
  }
  // This process talks to the test desktop from here on; nothing in it has
  // used the session bus or a display before.
  qputenv("DISPLAY", display_.toLatin1());
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.toLatin1());
  // An inherited value would send accessibility clients to another desktop's bus instead of the
  // one started here.
  qunsetenv("AT_SPI_BUS_ADDRESS");

  QTemporaryFile atspiLog(QDir::tempPath() + QStringLiteral("/ostrevin-atspi-XXXXXX.log"));
  atspiLog.open();
  atspi_ = std::make_unique<Child>(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                                   QStringList{"--launch-immediately"}, environment(), atspiLog.fileName());
  // A running launcher isn't enough: clients find the accessibility bus through this name, so it
  // has to be owned first.
  if (!atspi_->started() || !busNameAppears(QStringLiteral("org.a11y.Bus"), kStartTimeout)) {
    *error = QStringLiteral("the accessibility bus did not start (running: %1, bus connected: %2): %3")
                 .arg(atspi_->running() ? "yes" : "no",
                      QDBusConnection::sessionBus().isConnected() ? "yes" : QDBusConnection::sessionBus().lastError().message() + " at " + bus_,
                      QString::fromLocal8Bit(atspiLog.readAll()).trimmed().right(400));
    return false;
  }
  if (windowManager) {
    // On a loaded machine openbox has, rarely, failed to start at once; a
    // second start gets past that.
    for (int attempt = 0; attempt < 2 && !wm_; ++attempt) {
      wm_ = std::make_unique<Child>(QStringLiteral("openbox"), QStringList{"--sm-disable"}, environment());
      // Resetting destroys the Child and so stops a half-started openbox before the next attempt.
      // It also leaves wm_ null after the last failure, which the check below and windowManager()
      // go by.
      if (!wm_->started() || !windowManagerRuns(display_, kStartTimeout)) wm_.reset();
    }
    if (!wm_) {
      *error = QStringLiteral("openbox did not start");
      return false;
    }
  }
  if (!acceptsClients(display_)) {
    *error = QStringLiteral("the test display %1 stopped taking clients").arg(display_);
    return false;
  }
  platform::linux_x11::install();
  if (!platform::linux_x11::hasDisplay()) {
    *error = QStringLiteral("the X11 backend could not open %1").arg(display_);
    return false;
  }
  if (!platform::Permissions::shared().request(platform::Permission::accessibility)) {
    *error = QStringLiteral("accessibility could not be switched on");
    return false;
  }
  return true;
}

// Clients go before the servers they use, the display last. Each reset waits for its process group
// to end.
void Session::stop() {
  wm_.reset();
  atspi_.reset();
  dbus_.reset();
  xvfb_.reset();
}

// Reads the application's output until "ready <window id>". kAppReadyTimeout bounds the wait for
// each line, and an empty answer gives up on that start.
TestApp::TestApp(const Session& session) {
  // Under heavy load the test application has, rarely, never shown its
  // window; one more start gets past that instead of failing the test.
  for (int attempt = 0; attempt < kAppStarts && !ready_; ++attempt) {
    // Drops what a failed start printed, or waitFor() could match a line from a process that is
    // gone.
    lines_.clear();
    child_ = std::make_unique<Child>(
        QStringLiteral(OSTREVIN_TESTAPP), QStringList{},
        session.environment() + QStringList{"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                            "QT_ACCESSIBILITY=1", "NO_AT_BRIDGE=0"});
    if (!child_->started()) continue;
    for (;;) {
      const QByteArray line = child_->readLine(kAppReadyTimeout);
      if (line.isEmpty()) break;
      lines_.push_back(line);
      if (line.startsWith("ready ")) {
        // "ready 4194311" gives 4194311. Text that isn't a number gives 0, which is no window, so
        // the start counts as failed.
        windowId_ = line.mid(6).toUInt();
        ready_ = windowId_ != 0;
        break;
      }
    }
    if (!ready_) child_->stop();
  }
}

TestApp::~TestApp() {
  if (child_) child_->stop();
}

// The line feed ends the command; the application splits its input on it.
void TestApp::send(const QByteArray& command) {
  if (child_) child_->write(command + '\n');
}

// Searches the lines already seen first, so one that arrived earlier satisfies the wait at once.
// To wait for a second "clicked", a caller has to count in lines() instead.
bool TestApp::waitFor(const QByteArray& line, std::chrono::milliseconds timeout) {
  if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return true;
  QDeadlineTimer deadline(timeout.count());
  while (!deadline.hasExpired()) {
    // Queued work of this process (taps, monitors) keeps running meanwhile.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Short slices, so that queued events get their turn again at least about every 20 ms while
    // the application is silent.
    const QByteArray got = child_->readLine(std::chrono::milliseconds(20));
    if (got.isEmpty()) continue;
    lines_.push_back(got);
    if (got == line) return true;
  }
  return false;
}

bool TestApp::waitForBlocked(const QByteArray& line, std::chrono::milliseconds timeout) {
  if (std::find(lines_.begin(), lines_.end(), line) != lines_.end()) return true;
  QDeadlineTimer deadline(timeout.count());
  while (!deadline.hasExpired()) {
    // Waits for the whole remaining time in one go, without processEvents(), so this thread's
    // queued work stays put. An empty line from an application that has ended stops the wait
    // early.
    const QByteArray got = child_->readLine(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    if (got.isEmpty() && !child_->running()) return false;
    if (got.isEmpty()) continue;
    lines_.push_back(got);
    if (got == line) return true;
  }
  return false;
}

// `appId` goes into the JSON as it is, so it must hold no quotes or backslashes. With -f, curl
// exits with an error on an HTTP error status, so a refusal is retried just like a failed
// connection. `bound` limits when another try may begin; a single try has runTool's own limits.
bool rememberShopProject(int port, const QString& appId, std::chrono::milliseconds bound) {
  const QString remember = QStringLiteral(R"({"id":"shop","app":"%1","title":"Ostrevin Test Window"})").arg(appId);
  return waitUntil(
      [&] {
        return runTool(QStringLiteral("curl"),
                       {QStringLiteral("-sf"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
                        QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"), remember,
                        QStringLiteral("http://127.0.0.1:%1/__notes/projects/remember").arg(port)});
      },
      bound);
}

// Success means a normal exit with code 0; a death by signal, a failed start or a time-out gives
// false. The time limit applies to the start and to the run separately.
bool runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(program, args);
  const int ms = static_cast<int>(std::chrono::milliseconds(kStartTimeout).count());
  if (!p.waitForStarted(ms)) return false;
  // The main queue keeps running meanwhile, as in the application: a tap
  // that holds back the tool's keys gets its answer at once.
  if (!testsupport::spinUntil([&] { return p.state() == QProcess::NotRunning; }, ms)) {
    p.kill();
    p.waitForFinished(ms);
    return false;
  }
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Unlike runTool, this blocks without running the main queue. DISPLAY changes for the tool alone.
// A tool that succeeds but prints nothing gives an empty array, not nullopt.
std::optional<QByteArray> toolOutput(const QString& display, const QString& program, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  p.setProcessEnvironment(env);
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(program, args);
  const int ms = static_cast<int>(std::chrono::milliseconds(kStartTimeout).count());
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished(ms);
    return std::nullopt;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
  return p.readAllStandardOutput();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return testsupport::spinUntil(done, static_cast<int>(timeout.count()));
}

QPointF clientOrigin(quint32 window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Translates the window's own (0, 0) into root coordinates, which leaves out any frame the
  // window manager has added. The reply is null for a window the server doesn't know.
  auto* r = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
  const QPointF p = r ? QPointF(r->dst_x, r->dst_y) : QPointF(-1, -1);
  std::free(r);
  xcb_disconnect(c);
  return p;
}

struct VisibilityWatch::Connection {
  xcb_connection_t* c = nullptr;
  quint32 window = 0;
};

VisibilityWatch::VisibilityWatch(quint32 window) : x_(std::make_unique<Connection>()) {
  x_->window = window;
  x_->c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x_->c)) return;
  // Each client chooses its own events on a window: the program's own choice stays.
  const std::uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
  // The checked request waits for the server's verdict, so the selection is in force when the
  // constructor returns. An error for an unknown window is freed and dropped; states() then stays
  // empty.
  xcb_void_cookie_t asked = xcb_change_window_attributes_checked(x_->c, window, XCB_CW_EVENT_MASK, &mask);
  std::free(xcb_request_check(x_->c, asked));
}

VisibilityWatch::~VisibilityWatch() {
  if (x_->c) xcb_disconnect(x_->c);
}

// The list grows over the watch's lifetime and isn't cleared between calls: a later call returns
// the earlier states as well. The reference is to that same list.
const std::vector<int>& VisibilityWatch::states() {
  if (!x_->c || xcb_connection_has_error(x_->c)) return states_;
  // A round trip: whatever the server told before it is in by its answer.
  std::free(xcb_get_input_focus_reply(x_->c, xcb_get_input_focus(x_->c), nullptr));
  while (xcb_generic_event_t* e = xcb_poll_for_event(x_->c)) {
    // The top bit marks events sent by another client through SendEvent; masking it off leaves the
    // event type.
    if ((e->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
      const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*>(e);
      if (v->window == x_->window) states_.push_back(v->state);
    }
    std::free(e);
  }
  return states_;
}

// Green is not looked at. (40, 120, 220) passes with a blue-red gap of 180; white fails because
// its gap is 0, and the test window's red swatch (200, 30, 40) because its blue is too low.
bool isAccent(const QColor& c) { return c.blue() > 120 && c.blue() - c.red() > 60; }

bool outlineShowsOn(const QRectF& r) {
  // The margin of 6 shifts the coordinates: pixel 6 of the shot is the first column of `r`. For
  // `r` of 120 by 40 the shot is 132 by 52, and the samples are (6, 26) and (125, 26), the first
  // and last columns at half height. This takes one image pixel per unit of `r`.
  const QImage shot = platform::Screenshots::shared().shootRect(r.adjusted(-6, -6, 6, 6)).image;
  if (shot.isNull()) return false;
  const int midY = qRound(r.height() / 2 + 6);
  return isAccent(shot.pixelColor(6, midY)) && isAccent(shot.pixelColor(qRound(r.width()) + 5, midY));
}

// A failed ASSERT returns from here, so the application isn't started without a session, and
// GoogleTest then skips the test body. The session is shared between tests, while the application
// is new for each.
void AppOnDesktop::SetUp() {
  QString error;
  session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  app = std::make_unique<TestApp>(*session);
  ASSERT_TRUE(app->ready()) << "the test application did not start";
}

}  // namespace testx11
