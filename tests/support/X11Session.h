#pragma once

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QProcess>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace testx11 {

using namespace std::chrono_literals;

// How long each helper program may take to come up, and to go away.
constexpr auto kStartTimeout = 30s;
constexpr auto kStopTimeout = 3s;
// How long a test waits for something to happen on the test desktop.
constexpr auto kEventTimeout = 5s;

// A child program in a process group of its own, so that stopping it stops
// whatever it started too. Stopping: SIGTERM to the group, then SIGKILL
// after kStopTimeout; the child is always reaped.
class Child {
 public:
  // Standard error goes to `errorFile`, or nowhere when that is empty.
  Child(const QString& program, const QStringList& args, const QStringList& extraEnv = {},
        const QString& errorFile = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  qint64 pid() const { return process_.processId(); }
  bool running() const;
  // Reads standard output until a full line arrives; empty on time-out or end.
  QByteArray readLine(std::chrono::milliseconds timeout);
  void write(const QByteArray& data);
  void stop();

 private:
  QProcess process_;
  bool started_ = false;
};

// Xvfb on a display number it picks itself (-displayfd), so tests running
// side by side never race for one; `display` gets ":N". Its screen is
// `screen` ("WxHxD"), else the one OSTREVIN_TEST_SCREEN names, else
// 1280x800x24. It counts as up once a client could connect. Null when it did
// not come up, with `error` (when given) saying why.
std::unique_ptr<Child> startXvfb(const QStringList& extraArgs, QString* display, QString* error = nullptr,
                                 const QString& screen = {});

// A private desktop for this test process: Xvfb, a session bus with the
// accessibility bus, and optionally the openbox window manager. Started once
// per process on first use; DISPLAY and DBUS_SESSION_BUS_ADDRESS of this
// process point at it, and the Linux backend is installed on it.
class Session {
 public:
  // The session, or null with `error` set when a part could not start.
  static Session* shared(bool windowManager, QString* error);
  // Stops everything (also run at the end of the test program).
  static void shutdown();

  QString display() const { return display_; }
  QString busAddress() const { return bus_; }
  bool windowManager() const { return wm_ != nullptr; }
  // The window manager's process; 0 without one.
  qint64 windowManagerPid() const;
  QStringList environment() const;

 private:
  bool start(bool windowManager, QString* error);
  void stop();

  QString display_;
  QString bus_;
  std::unique_ptr<Child> xvfb_, dbus_, atspi_, wm_;
};

// The test application, started on the session's desktop.
class TestApp {
 public:
  explicit TestApp(const Session& session);
  ~TestApp();

  bool ready() const { return ready_; }
  qint64 pid() const { return child_ ? child_->pid() : 0; }
  quint32 windowId() const { return windowId_; }
  void send(const QByteArray& command);
  // Waits for an output line equal to `line`, keeping every line seen.
  bool waitFor(const QByteArray& line, std::chrono::milliseconds timeout = kEventTimeout);
  // The same, but nothing queued for this process's main thread runs
  // meanwhile: for what must happen while that thread is blocked.
  bool waitForBlocked(const QByteArray& line, std::chrono::milliseconds timeout = kEventTimeout);
  const std::vector<QByteArray>& lines() const { return lines_; }

 private:
  static constexpr auto kAppReadyTimeout = 15s;  // one start of the application
  static constexpr int kAppStarts = 2;
  std::unique_ptr<Child> child_;
  bool ready_ = false;
  quint32 windowId_ = 0;
  std::vector<QByteArray> lines_;
};

// Whether a window manager runs on `display`, waited for up to `timeout`.
bool windowManagerRuns(const QString& display, std::chrono::milliseconds timeout);

// Runs an outside program to its end within kStartTimeout (xdotool and the like).
bool runTool(const QString& program, const QStringList& args);

// Runs an outside program on `display` to its end within kStartTimeout; what
// it printed, or nothing when it did not end with success.
std::optional<QByteArray> toolOutput(const QString& display, const QString& program, const QStringList& args);

// Waits, bounded, for `done`, letting the main thread's queued work run.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventTimeout);

// Teaches the board on `port` what an earlier kesp would have: the kesps of
// the application `appId` (its test window) go to the project "shop". Asked
// again until the board answers, within `bound`; false when it never did.
bool rememberShopProject(int port, const QString& appId, std::chrono::milliseconds bound);

// Where the X server put a window's client area, in root coordinates;
// (-1, -1) when it does not know the window.
QPointF clientOrigin(quint32 window);

// What the X server tells a window of how much of it shows
// (VisibilityNotify), watched on a connection of its own from construction
// on: 0 in view, 1 partly covered, 2 covered whole.
class VisibilityWatch {
 public:
  explicit VisibilityWatch(quint32 window);
  ~VisibilityWatch();
  VisibilityWatch(const VisibilityWatch&) = delete;
  VisibilityWatch& operator=(const VisibilityWatch&) = delete;
  // Every state the server told before this call, oldest first.
  const std::vector<int>& states();

 private:
  struct Connection;
  std::unique_ptr<Connection> x_;
  std::vector<int> states_;
};

// The accent of the overlay's outline: a strong blue.
bool isAccent(const QColor& c);
// The overlay's outline shows on the screen now along the left and right
// edges of `r` (it is drawn a few pixels outside the element).
bool outlineShowsOn(const QRectF& r);

// The common start of a test on the test desktop: the shared session with a
// window manager, and the test application up on it. A test that cannot
// have either fails in SetUp.
class AppOnDesktop : public testing::Test {
 protected:
  void SetUp() override;

  Session* session = nullptr;
  std::unique_ptr<TestApp> app;
};

}  // namespace testx11
