// The list of a project with 10,000 kesps, with and without a query, in this
// process and over HTTP from the real ostrevin-board, and the memory the
// board holds for them.

#include "BoardStore.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <malloc.h>

namespace {

constexpr int kKesps = 10000;
constexpr int kStartTimeoutMs = 60000;
const QString kQuery = QStringLiteral("status:open tag:ui login");

// A kesp as the board keeps it: a note, where it was made, context, two
// pictures and a little activity (about 1.5 KB of JSON).
QJsonObject sampleKesp(int id) {
  static const char* const tags[] = {"ui", "bug", "idea", "text", "question"};
  static const char* const statuses[] = {"todo", "progress", "review", "done", "backlog", "todo"};
  const QString n = BoardStore::numberName(id);
  return QJsonObject{
      {"id", id},
      {"time", "2025-03-04T10:20:30.456Z"},
      {"updated", "2025-03-05T11:00:00.000Z"},
      {"text", QString("Kesp %1: the login button %2 when the form is empty\nSteps: open the page, leave the fields "
                       "empty, press the button. Expected a hint under the fields.")
                   .arg(id)
                   .arg(id % 3 ? "does nothing" : "flickers")},
      {"status", statuses[id % 6]},
      {"tag", tags[id % 5]},
      {"priority", id % 5},
      {"screen", "Firefox"},
      {"area", "Sign in · Shop"},
      {"url", QString("http://localhost:3000/login?step=%1").arg(id % 7)},
      {"element", "button \"Sign in\""},
      {"items", QJsonArray{"Email", "Password", "Sign in"}},
      {"shot", "notes/inbox/" + n + "-shot.jpg"},
      {"shotFull", "notes/inbox/" + n + "-full.jpg"},
      {"point", QJsonObject{{"x", 420}, {"y", 310}, {"vw", 1440}, {"vh", 900}}},
      {"context", QJsonObject{{"bundleId", "org.mozilla.firefox"}, {"cwd", "/home/me/code/shop"}}},
      {"by", QJsonObject{{"kind", "you"}, {"id", "me"}, {"name", "Ana"}}},
      {"comments", QJsonArray{QJsonObject{{"by", QJsonObject{{"kind", "agent"}, {"name", "Codex"}}},
                                          {"time", "2025-03-05T11:00:00.000Z"},
                                          {"text", "Looking into the form's submit handler."}}}},
  };
}

// A data folder holding one project with kKesps kesps, written once.
struct Fixture {
  QTemporaryDir dir;
  QString data;
  QString id;
  Fixture() {
    data = dir.path() + "/data";
    const QString folder = dir.path() + "/shop";
    QDir().mkpath(folder);
    {
      BoardStore store(data);
      id = store.addProject({folder, std::nullopt})->id;
    }
    // Written plainly: this is set-up, not the board's own saving.
    for (int i = 1; i <= kKesps; ++i) {
      QFile f(folder + "/notes/inbox/" + BoardStore::numberName(i) + ".json");
      f.open(QIODevice::WriteOnly);
      f.write(QJsonDocument(sampleKesp(i)).toJson(QJsonDocument::Indented));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

size_t heapInUse() { return mallinfo2().uordblks; }

long rssKb(const QString& statusFile) {
  QFile f(statusFile);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  static const QRegularExpression re(R"(VmRSS:\s+(\d+) kB)");
  const auto m = re.match(QString::fromLatin1(f.readAll()));
  return m.hasMatch() ? m.captured(1).toLong() : 0;
}

void BM_LoadIndex(benchmark::State& state) {
  Fixture& f = fixture();
  double heapMb = 0;
  for (auto _ : state) {
    const size_t before = heapInUse();
    BoardStore store(f.data);
    auto p = store.project(f.id);
    benchmark::DoNotOptimize(store.listReply(*p, {}).size());
    heapMb = static_cast<double>(heapInUse() - before) / 1e6;
  }
  state.counters["heap_MB_held"] = heapMb;
  state.counters["kesps"] = kKesps;
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_List(benchmark::State& state, bool withQuery) {
  Fixture& f = fixture();
  BoardStore store(f.data);
  auto p = store.project(f.id);
  ListOptions options;
  if (withQuery) options.query = BQuery(kQuery);
  size_t bytes = 0, count = 0;
  for (auto _ : state) {
    const QByteArray reply = store.listReply(*p, options);
    bytes = static_cast<size_t>(reply.size());
    benchmark::DoNotOptimize(reply.data());
  }
  count = static_cast<size_t>(QJsonDocument::fromJson(store.listReply(*p, options)).object().value("notes").toArray().size());
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["kesps_listed"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(BM_List, all, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_List, query, true)->Unit(benchmark::kMillisecond);

void BM_ListOverHttp(benchmark::State& state, bool withQuery) {
  if (!QFileInfo::exists(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board")) {
    state.SkipWithError("build the ostrevin-board target first");
    return;
  }
  Fixture& f = fixture();
  QProcess board;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KESP_HOME", f.data);
  board.setProcessEnvironment(env);
  board.setStandardErrorFile(QProcess::nullDevice());
  board.start(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board", {"serve", "--no-open", "--port", "0"});
  int port = 0;
  static const QRegularExpression re(R"(127\.0\.0\.1:(\d+))");
  QByteArray out;
  while (port == 0 && board.waitForReadyRead(kStartTimeoutMs)) {
    out += board.readAllStandardOutput();
    if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) port = m.captured(1).toInt();
  }
  if (!port) {
    state.SkipWithError("the board did not start");
    return;
  }
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(60));
  const std::string target = "/__notes/p/" + f.id.toStdString() + "/list" +
                             (withQuery ? "?q=" + QUrl::toPercentEncoding(kQuery).toStdString() : std::string());
  client.Get(target);  // the index is loaded
  for (auto _ : state) {
    auto r = client.Get(target);
    if (!r || r->status != 200) state.SkipWithError("the list failed");
  }
  state.counters["board_RSS_MB"] = static_cast<double>(rssKb(QString("/proc/%1/status").arg(board.processId()))) / 1e3;
  board.kill();
  board.waitForFinished(kStartTimeoutMs);
}
BENCHMARK_CAPTURE(BM_ListOverHttp, all, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ListOverHttp, query, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
