#pragma once

// A helper program a benchmark starts (a test application, a browser, a bus),
// in a process group of its own so that it and all it started are stopped and
// reaped together, and killed with the benchmark if the benchmark dies.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

// The tests' small Qt application (OSTREVIN_TESTAPP, else beside the build's
// tests), for the benchmarks that point at a known window; `argv0` is this
// program's own path.
inline QString benchTestApp(const char* argv0) {
  const QString env = qEnvironmentVariable("OSTREVIN_TESTAPP");
  if (!env.isEmpty()) return env;
  return QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath() + QStringLiteral("/../tests/ostrevin-testapp");
}

class BenchHelper {
 public:
  static constexpr int kStartTimeoutMs = 30000;
  static constexpr int kStopTimeoutMs = 3000;

  // `env` holds NAME=value lines added to this process's environment.
  // `outputFile`, when named, takes the helper's standard output and error
  // both (line() then reads nothing); else its errors go nowhere.
  BenchHelper(const QString& program, const QStringList& args, const QStringList& env = {},
              const QString& outputFile = {}) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env) e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p_.setProcessEnvironment(e);
    if (outputFile.isEmpty()) {
      p_.setStandardErrorFile(QProcess::nullDevice());
    } else {
      p_.setProcessChannelMode(QProcess::MergedChannels);
      p_.setStandardOutputFile(outputFile);
    }
    p_.setChildProcessModifier([] {
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    p_.start(program, args);
    ok_ = p_.waitForStarted(kStartTimeoutMs);
  }
  ~BenchHelper() {
    const qint64 pid = p_.processId();
    if (pid <= 0) return;
    ::kill(static_cast<pid_t>(-pid), SIGTERM);
    if (!p_.waitForFinished(kStopTimeoutMs)) {
      ::kill(static_cast<pid_t>(-pid), SIGKILL);
      p_.waitForFinished(kStopTimeoutMs);
    }
    // What the helper started may outlive it; the group goes with it.
    if (::kill(static_cast<pid_t>(-pid), SIGKILL) == 0) {
      QDeadlineTimer deadline(kStopTimeoutMs);
      while (!deadline.hasExpired() && ::waitpid(static_cast<pid_t>(-pid), nullptr, WNOHANG) >= 0) QThread::msleep(5);
    }
  }
  BenchHelper(const BenchHelper&) = delete;
  BenchHelper& operator=(const BenchHelper&) = delete;

  bool ok() const { return ok_; }
  qint64 pid() const { return p_.processId(); }
  // The next line the helper prints, trimmed; empty when none comes within
  // `timeoutMs`.
  QByteArray line(int timeoutMs = kStartTimeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!p_.canReadLine() && !deadline.hasExpired() && p_.state() == QProcess::Running) p_.waitForReadyRead(100);
    return p_.readLine().trimmed();
  }

 private:
  QProcess p_;
  bool ok_ = false;
};

// A desktop of its own for a benchmark: an Xvfb of the given screen and a
// session bus, named in this process's environment for everything it starts.
class BenchDesk {
 public:
  explicit BenchDesk(const QString& screen)
      : xvfb_("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}),
        bus_("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"}) {
    number_ = xvfb_.ok() ? xvfb_.line() : QByteArray();
    address_ = bus_.ok() ? bus_.line() : QByteArray();
    if (!ok()) {
      std::fprintf(stderr, "Xvfb or the session bus did not start\n");
      return;
    }
    qputenv("DISPLAY", ":" + number_);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  bool ok() const { return !number_.isEmpty() && !address_.isEmpty(); }
  QByteArray displayNumber() const { return number_; }
  QByteArray busAddress() const { return address_; }

  // Starts the accessibility bus and waits until it answers; needs the
  // application object. False, having said why, when it does not come up.
  bool startAccessibilityBus() {
    launcher_ = std::make_unique<BenchHelper>("/usr/libexec/at-spi-bus-launcher", QStringList{"--launch-immediately"});
    QDeadlineTimer deadline(BenchHelper::kStartTimeoutMs);
    for (;;) {
      QDBusMessage m = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
      if (QDBusConnection::sessionBus().call(m, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage) return true;
      if (deadline.hasExpired()) {
        std::fprintf(stderr, "the accessibility bus did not start\n");
        return false;
      }
      QThread::msleep(50);
    }
  }

 private:
  BenchHelper xvfb_;
  BenchHelper bus_;
  std::unique_ptr<BenchHelper> launcher_;
  QByteArray number_, address_;
};
