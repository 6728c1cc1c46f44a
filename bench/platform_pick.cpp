// One pick as the pointing overlay makes it on every hover: the element at a
// position of another application, then what the pick reads of it (its
// text attributes and frame) and of its ancestors (role and title up to the
// application). Printed: accessibility calls and milliseconds per pick.
//
// Starts its own desktop: Xvfb, a session bus, the accessibility bus and
// the test application (OSTREVIN_TESTAPP, or the one built beside the
// benchmarks), and stops them at the end.

#include "platform/Accessibility.h"
#include "platform/linux/AtSpi.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

using platform::ax::Element;
namespace ax = platform::ax;

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 3000;
// The button of the test application, from its window's top-left corner.
const QPointF kButton(260, 50);

// A helper program in a process group of its own.
class Helper {
 public:
  Helper(const QString& program, const QStringList& args) {
    p_.setStandardErrorFile(QProcess::nullDevice());
    p_.setChildProcessModifier([] {
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    p_.start(program, args);
    ok_ = p_.waitForStarted(kStartTimeoutMs);
  }
  ~Helper() {
    const qint64 pid = p_.processId();
    if (pid <= 0) return;
    ::kill(static_cast<pid_t>(-pid), SIGTERM);
    if (!p_.waitForFinished(kStopTimeoutMs)) {
      ::kill(static_cast<pid_t>(-pid), SIGKILL);
      p_.waitForFinished(kStopTimeoutMs);
    }
    if (::kill(static_cast<pid_t>(-pid), SIGKILL) == 0) {
      QDeadlineTimer deadline(kStopTimeoutMs);
      while (!deadline.hasExpired() && ::waitpid(static_cast<pid_t>(-pid), nullptr, WNOHANG) >= 0) QThread::msleep(5);
    }
  }
  bool ok() const { return ok_; }
  qint64 pid() const { return p_.processId(); }
  QByteArray line() {
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!p_.canReadLine() && !deadline.hasExpired() && p_.state() == QProcess::Running) p_.waitForReadyRead(100);
    return p_.readLine().trimmed();
  }

 private:
  QProcess p_;
  bool ok_ = false;
};

std::atomic<long> calls{0};

ax::Value read(const Element& e, const char* name) {
  ++calls;
  return ax::attribute(e, name);
}

Element app;
QPointF origin;

void BM_Pick(benchmark::State& state) {
  long total = 0;
  for (auto _ : state) {
    calls = 0;
    ++calls;
    Element hit = ax::elementAtPosition(app, origin + kButton);
    if (hit.isNull()) {
      state.SkipWithError("no element at the button");
      return;
    }
    for (const char* a : {ax::kRole, ax::kTitle, ax::kDescription, ax::kValue, ax::kPlaceholderValue, ax::kHelp,
                          ax::kPosition, ax::kSize}) {
      benchmark::DoNotOptimize(read(hit, a));
    }
    // The chain up to the application, with each ancestor's role and title.
    Element e = hit;
    for (int depth = 0; depth < 40; ++depth) {
      const ax::Value parent = read(e, ax::kParent);
      if (!std::holds_alternative<Element>(parent)) break;
      e = std::get<Element>(parent);
      const ax::Value role = read(e, ax::kRole);
      if (const auto* r = std::get_if<QString>(&role); r && *r == QLatin1String(ax::kApplicationRole)) break;
      benchmark::DoNotOptimize(read(e, ax::kTitle));
    }
    total += calls;
  }
  state.counters["calls/pick"] = benchmark::Counter(double(total) / double(state.iterations()));
}

BENCHMARK(BM_Pick)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The parts of a pick: the hit test alone, and one attribute read.
void BM_ElementAtPosition(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ax::elementAtPosition(app, origin + kButton));
}
void BM_ReadTitle(benchmark::State& state) {
  const Element hit = ax::elementAtPosition(app, origin + kButton);
  for (auto _ : state) benchmark::DoNotOptimize(ax::attribute(hit, ax::kTitle));
}
void BM_ReadRole(benchmark::State& state) {
  const Element hit = ax::elementAtPosition(app, origin + kButton);
  for (auto _ : state) benchmark::DoNotOptimize(ax::attribute(hit, ax::kRole));
}
BENCHMARK(BM_ElementAtPosition)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadTitle)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ReadRole)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

QString testApp(const char* argv0) {
  const QString env = qEnvironmentVariable("OSTREVIN_TESTAPP");
  if (!env.isEmpty()) return env;
  return QFileInfo(QString::fromLocal8Bit(argv0)).absolutePath() + QStringLiteral("/../tests/ostrevin-testapp");
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  QCoreApplication qapp(argc, argv);
  benchmark::Initialize(&argc, argv);

  Helper xvfb(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
  const QByteArray number = xvfb.ok() ? xvfb.line() : QByteArray();
  Helper bus(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
  const QByteArray address = bus.ok() ? bus.line() : QByteArray();
  if (number.isEmpty() || address.isEmpty()) {
    std::fprintf(stderr, "Xvfb or the session bus did not start\n");
    return 1;
  }
  qputenv("DISPLAY", ":" + number);
  qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  Helper launcher(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {"--launch-immediately"});
  QDeadlineTimer deadline(kStartTimeoutMs);
  for (;;) {
    QDBusMessage m = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    if (QDBusConnection::sessionBus().call(m, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage) break;
    if (deadline.hasExpired()) {
      std::fprintf(stderr, "the accessibility bus did not start\n");
      return 1;
    }
    QThread::msleep(50);
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  Helper target(testApp(argv[0]), {});
  const QByteArray ready = target.line();
  if (!ready.startsWith("ready ")) {
    std::fprintf(stderr, "the test application did not start\n");
    return 1;
  }
  // Without a window manager the window stands where it asked to be.
  origin = QPointF(100, 100);

  auto service = platform::linux_x11::makeAtSpiAccessibility();
  ax::Accessibility::install(service.get());
  deadline = QDeadlineTimer(kStartTimeoutMs);
  while (!deadline.hasExpired()) {
    app = ax::applicationElement(static_cast<std::int32_t>(target.pid()));
    if (!app.isNull() && !ax::elementAtPosition(app, origin + kButton).isNull()) break;
    QThread::msleep(50);
  }
  if (app.isNull()) {
    std::fprintf(stderr, "the test application exposes no elements\n");
    return 1;
  }
  ax::Accessibility::shared().setMessagingTimeout(app, ax::kDefaultMessagingTimeout);
  benchmark::RunSpecifiedBenchmarks();
  app = Element();
  ax::Accessibility::install(nullptr);
  return 0;
}
