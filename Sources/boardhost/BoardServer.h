#pragma once

#include "boardhost/BoardServerLaunch.h"
#include "platform/BoardLogFile.h"
#include "platform/MainQueue.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;


// Keeps a board answering on the board port while the application runs: it
// adopts a board of the same user that already answers, or starts the board
// program from the bundle's resources; it watches an adopted board, restarts
// its own with a growing back-off, and stops it on quit. Its state shows in
// one status-menu line. Main thread only, except the static log members.
class BoardServer : public QObject {
  Q_OBJECT

 public:
  struct State {
    enum class Kind { down, checking, builtIn, external };
    Kind kind = Kind::checking;
    QString text;  // why the board is down; empty in the other states

    static State down(const QString& why) { return {Kind::down, why}; }
    static State checking() { return {Kind::checking, {}}; }
    static State builtIn() { return {Kind::builtIn, {}}; }
    static State external() { return {Kind::external, {}}; }
    friend bool operator==(const State&, const State&) = default;
  };

  // The reasons a board is down, as the status line shows them.
  static constexpr const char* kNotBuiltIn = "not built in";
  static constexpr const char* kCouldNotStart = "could not start";
  static constexpr const char* kNoAnswer = "no answer";
  static constexpr const char* kRestarting = "restarting";
  // A board of another user (or of an owner that cannot be told), or a
  // program of this user that does not answer as a board, holds the port: it
  // is not used, and no board of ours can listen there. The state's text
  // names the holding process when it is known.
  static constexpr const char* kPortTaken = "port taken";
  // The port setting names no usable port.
  static constexpr const char* kBadPort = "bad port";

  static constexpr auto kProbeTimeout = std::chrono::milliseconds(1500);
  static constexpr auto kProbeRetryDelay = std::chrono::milliseconds(250);
  static constexpr int kUpProbeRetries = 40;
  static constexpr auto kWatchInterval = std::chrono::seconds(10);
  static constexpr double kFirstBackoffSeconds = 1.0;
  static constexpr double kMaxBackoffSeconds = 60.0;
  // A board that ran longer than this restarts after the first back-off again.
  static constexpr auto kLongRun = std::chrono::seconds(30);
  static constexpr auto kStopGrace = std::chrono::milliseconds(1000);
  static constexpr auto kStopPoll = std::chrono::milliseconds(20);
  // After a kill the process is gone at once; reaping it is bounded anyway.
  static constexpr auto kKillReap = std::chrono::milliseconds(500);
  static constexpr int kDefaultPort = 7790;

  // What the supervisor works with; tests replace each part.
  struct Deps {
    std::shared_ptr<BoardLauncher> launcher;
    // Asks whether a board answers on the port; `done` runs once, on the main queue.
    std::function<void(int port, std::function<void(bool)> done)> probe;
    // The uids owning the listening sockets a loopback connection to the port can reach.
    std::function<std::vector<unsigned>(int port)> listenerUids;
    // The process holding such a socket, when this user may see it.
    std::function<std::optional<qint64>(int port)> listenerPid;
    // This process's uid.
    unsigned uid = 0;
    // The board log: where the board's output goes and what the status
    // line's tooltip names. Lines go there unless `log` is set (tests).
    QString logPath;
    std::function<void(const QString&)> log;
    // The board base address (the board client's rule).
    std::function<QString()> base;
    // The bundle's resources folder, and the bundle folder itself.
    QString resources;
    QString bundle;
  };

  // The one instance, made on first use on the main thread, with the real
  // launcher, probe and log. It lives for the whole process.
  static BoardServer& shared();
  static Deps defaultDeps();
  // The board client's base address rule, which the real dependencies read
  // the port from. The application hands it in at launch, before `start`:
  // the host talks to its board only through its own probe. Main thread.
  static void useBaseAddress(std::function<QString()> base);
  static QString baseAddress();

  explicit BoardServer(Deps deps, QObject* parent = nullptr);
  ~BoardServer() override;

  // Adopts or launches a board; returns at once. Called once at launch.
  void start();
  // Asks the board this instance started to end and returns at once, so
  // the rest of a quit goes on while the board writes its files; `stop`
  // then waits for it. Nothing is launched afterwards.
  void beginStop();
  // Ends the board this instance started: a termination request (unless
  // `beginStop` sent it), polls, then a kill. Blocks for about a second at
  // most. Nothing is launched afterwards.
  void stop();
  // Sets the status line's title, tooltip and visibility from the state.
  void updateMenu();
  // Asks whether a board answers on `port`; `done` runs once, on the main queue.
  void probe(int port, std::function<void(bool)> done);

  QAction* statusItem() const { return statusItem_; }
  QAction* installItem() const { return installItem_; }
  const State& state() const { return state_; }
  // True while a board this instance started is still being probed.
  bool isStarting() const { return state_.kind == State::Kind::checking; }
  const QString& resources() const { return deps_.resources; }
  // The board program in the resources folder is an executable file.
  bool hasBuiltIn() const;
  QString boardProgram() const;
  // The port of the local board, worked out anew at every call.
  std::optional<int> port() const;
  double backoff() const { return backoff_; }
  std::optional<qint64> childPid() const;

  // The installer's menu action: asks where, then installs (see BoardServerInstall.h).
  void installCommand();
  void install(const QString& path);

  // The pure rules.
  // The port from the BOARD_PORT setting and the base address: the setting
  // when it reads as a decimal integer (a leading sign allowed), else the
  // base address's port (80 when it names none) when its host is a loopback
  // name, else none. A number outside 1…65535 is returned as it is; `start`
  // refuses it.
  static std::optional<int> portFor(const std::optional<QString>& boardPortSetting, const QString& base);
  static QString statusTitle(const State& state);
  // The bundle's resources folder: "resources" beside the executable.
  static QString resourcesDir();
  // The folder of the running executable.
  static QString bundleDir();
  // The data folder: the HOME setting, else ~/.ostrevin.
  static QString dataFolder();
  // The board's environment: `inherited` with PATH, the version and the sync address set.
  static QStringList boardEnvironment(const QStringList& inherited, const QString& resources, const QString& version,
                                      const std::optional<QString>& cloudBase);
  // The sync address handed to the board, or none while sync is not set up.
  static std::optional<QString> cloudBase();

  // The board log (platform/BoardLogFile.h), under the names the board host uses.
  static constexpr qint64 kLogSizeLimit = kBoardLogSizeLimit;
  static QString logURL() { return boardLogURL(); }
  static LogHandle logHandle() { return boardLogHandle(); }
  static LogHandle logHandleAt(const QString& path) { return boardLogHandleAt(path); }
  static void log(const QString& text) { appendBoardLog(text); }
  static void logTo(const QString& path, const QString& text) { appendBoardLogTo(path, text); }
  static QByteArray logLine(const QString& text, const QDateTime& when) { return boardLogLine(text, when); }

 signals:
  void stateChanged();

 private:
  enum class Answer { none, mine, foreign };

  void setState(const State& s);
  void write(const QString& line) const;
  // Probes the port and tells a board of this user from one of another user;
  // `why` says why an answering board is not used.
  void probeOwned(int port, std::function<void(Answer, const QString& why)> done);
  void launch(int port);
  void waitUp(int port, int tries);
  void exited(const std::shared_ptr<BoardChild>& ended, BoardExit how, int port);
  void check();
  // A new sync address in the settings: the board it was not handed to is
  // started again with it, so that what is shared or joined can arrive.
  void syncAddressChanged();
  void portTaken(const QString& why, std::optional<qint64> holder = std::nullopt);
  bool isPortTaken() const;

  Deps deps_;
  State state_;
  QAction* statusItem_ = nullptr;
  QAction* installItem_ = nullptr;
  std::shared_ptr<BoardChild> child_;
  std::optional<QString> launchedCloud_;  // the sync address the running board was handed
  // The process of this user found holding the port at the last probe.
  std::optional<qint64> holder_;
  bool started_ = false;
  bool stopping_ = false;
  bool stopAsked_ = false;  // the board was sent its termination request
  double backoff_ = kFirstBackoffSeconds;
  platform::Millis startedAt_{0};
  std::optional<platform::TimerId> watch_;
};
