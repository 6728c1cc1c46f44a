// The board program while nothing happens: its processor time and how often
// its threads wake, over a quiet stretch after it has loaded, as a person's
// machine pays for it all day. The goal is no periodic work at all.
//
// Beside this build's board it runs, in the same stretch, a reference board
// when OSTREVIN_BENCH_REFERENCE_BOARD names one (an older build, say), and
// prints the ratio of the two with the load average. Each board serves a data
// folder of its own holding a project with a few hundred kesps.
//
//   bench_board_idle [seconds]   (default 20)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "BenchLoad.h"

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kKesps = 300;
// Long enough for the start's own work (loading, the first index write and
// what is given back after it) to be over before the quiet stretch.
constexpr int kSettleMs = 12000;

struct Usage {
  double cpuMs = 0;       // user + system time of all threads
  long long wakeups = 0;  // context switches of all threads
};

std::optional<Usage> usageOf(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = stat.readAll();
  // Fields after the command's closing parenthesis: utime is the 14th field.
  const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (f.size() < 13) return std::nullopt;
  const double tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  Usage u;
  u.cpuMs = (f[11].toDouble() + f[12].toDouble()) * tick;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile status(tasks.filePath(t + QStringLiteral("/status")));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& l : status.readAll().split('\n')) {
      if (l.startsWith("voluntary_ctxt_switches:") || l.startsWith("nonvoluntary_ctxt_switches:"))
        u.wakeups += l.mid(l.indexOf(':') + 1).trimmed().toLongLong();
    }
  }
  return u;
}

// One board on a port of its own over a fresh data folder with one project.
class IdleBoard {
 public:
  explicit IdleBoard(const QString& program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESP_HOME", data_.path() + "/data");
    process_.setProcessEnvironment(env);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, {"serve", "--no-open", "--port", "0"});
    static const QRegularExpression re(R"(127\.0\.0\.1:(\d+))");
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (port_ == 0 && t.elapsed() < kStartTimeoutMs && process_.waitForReadyRead(kStartTimeoutMs)) {
      out += process_.readAllStandardOutput();
      if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) port_ = m.captured(1).toInt();
    }
  }
  ~IdleBoard() {
    process_.kill();
    process_.waitForFinished(kStartTimeoutMs);
  }
  IdleBoard(const IdleBoard&) = delete;
  IdleBoard& operator=(const IdleBoard&) = delete;

  bool up() const { return port_ != 0; }
  qint64 pid() const { return process_.processId(); }

  // A project with kesps, saved as the application saves them.
  bool fill() {
    httplib::Client c("127.0.0.1", port_);
    const QString folder = data_.path() + "/idle";
    QDir().mkpath(folder);
    c.Post("/__notes/projects/add", QJsonDocument(QJsonObject{{"path", folder}}).toJson().toStdString(),
           "application/json");
    for (int i = 1; i <= kKesps; ++i) {
      const QJsonObject kesp{{"text", QStringLiteral("The save button does nothing on the %1th try").arg(i)},
                             {"tag", "bug"},
                             {"app", "Settings"}};
      const auto r = c.Post("/__notes/p/idle/", QJsonDocument(kesp).toJson(QJsonDocument::Compact).toStdString(),
                            "application/json");
      if (!r || r->status != 200) return false;
    }
    return true;
  }

 private:
  QTemporaryDir data_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const QString reference = qEnvironmentVariable("OSTREVIN_BENCH_REFERENCE_BOARD");

  IdleBoard ours(QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"));
  std::unique_ptr<IdleBoard> ref;
  if (!reference.isEmpty()) ref = std::make_unique<IdleBoard>(reference);
  if (!ours.up() || (ref && !ref->up())) {
    std::fprintf(stderr, "a board did not come up\n");
    return 1;
  }
  if (!ours.fill() || (ref && !ref->fill())) {
    std::fprintf(stderr, "a board did not take the kesps\n");
    return 1;
  }
  QThread::msleep(kSettleMs);

  const double loadBefore = loadAverage();
  const auto ours0 = usageOf(ours.pid());
  const auto ref0 = ref ? usageOf(ref->pid()) : std::nullopt;
  QThread::sleep(seconds);
  const auto ours1 = usageOf(ours.pid());
  const auto ref1 = ref ? usageOf(ref->pid()) : std::nullopt;
  if (!ours0 || !ours1) {
    std::fprintf(stderr, "cannot read the board's figures\n");
    return 1;
  }
  // Per 90 s, the stretch the figures were first taken over.
  const double per90 = 90.0 / seconds;
  const double oursCpu = (ours1->cpuMs - ours0->cpuMs) * per90;
  const double oursWake = static_cast<double>(ours1->wakeups - ours0->wakeups) * per90;
  std::printf("idle board, %d kesps, %d s quiet (figures per 90 s), load average %.2f\n", kKesps, seconds,
              (loadBefore + loadAverage()) / 2);
  std::printf("  this build:  %8.1f ms processor time, %8.0f wake-ups\n", oursCpu, oursWake);
  if (ref0 && ref1) {
    const double refCpu = (ref1->cpuMs - ref0->cpuMs) * per90;
    const double refWake = static_cast<double>(ref1->wakeups - ref0->wakeups) * per90;
    std::printf("  reference:   %8.1f ms processor time, %8.0f wake-ups\n", refCpu, refWake);
    std::printf("  ratio (this / reference): processor %.3f, wake-ups %.3f\n", refCpu > 0 ? oursCpu / refCpu : 0.0,
                refWake > 0 ? oursWake / refWake : 0.0);
  }
  std::printf("  goal: no periodic work when nothing changes: %s\n", oursWake <= 2 * per90 ? "met" : "NOT met");
  return 0;
}
