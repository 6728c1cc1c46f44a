// Applying a refresh of 10,000 kesps to a board model: the parse that runs
// off the main thread, and what runs on it (the apply with its matches,
// newcomers and selection, then the columns and groups a view draws). The
// main thread's share is reported against one display frame (60 Hz).

#include "board/model/BoardModel.h"

#include "platform/Defaults.h"
#include "platform/fake/ManualScheduler.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace {

constexpr int kKesps = 10000;
constexpr double kFrameMs = 1000.0 / 60.0;

// A kesp of about 1.5 KB of JSON, as the board lists it.
QJsonObject sampleKesp(int id, int round) {
  static const char* const tags[] = {"ui", "bug", "idea", "text", "question"};
  static const char* const statuses[] = {"todo", "progress", "review", "done", "backlog", "todo", "suggested"};
  return QJsonObject{
      {"id", id},
      {"time", "2025-03-04T10:20:30.456Z"},
      {"updated", QString("2025-03-05T11:%1:00.000Z").arg(round % 60, 2, 10, QChar('0'))},
      {"text", QString("Kesp %1: the login button %2 when the form is empty\nSteps: open the page, leave the fields "
                       "empty, press the button. Expected a hint under the fields.")
                   .arg(id)
                   .arg(id % 3 ? "does nothing" : "flickers")},
      {"status", statuses[(id + round) % 7]},
      {"tag", tags[id % 5]},
      {"priority", id % 5},
      {"screen", QString("Screen %1").arg(id % 12)},
      {"area", "Sign in · Shop"},
      {"url", QString("http://localhost:3000/login?step=%1").arg(id % 7)},
      {"shot", QString("notes/inbox/%1-shot.jpg").arg(id, 4, 10, QChar('0'))},
      {"shotFull", QString("notes/inbox/%1-full.jpg").arg(id, 4, 10, QChar('0'))},
      {"author", QJsonObject{{"kind", "you"}, {"id", "u-1"}, {"name", "Ana"}}},
      {"context", QJsonObject{{"app", "Firefox"}, {"bundleId", "firefox.desktop"}, {"via", "vesk"}}},
      {"comments", QJsonArray{QJsonObject{{"by", "agent"}, {"time", "2025-03-05T11:00:00.000Z"},
                                          {"text", "Looked at it: the handler returns early."}}}},
  };
}

QJsonObject listReply(int round) {
  QJsonArray notes;
  for (int i = 1; i <= kKesps; ++i) notes.append(sampleKesp(i, round));
  QJsonObject batchOf;
  for (int i = 1; i <= kKesps; i += 3) batchOf.insert(QString::number(i), QString("Batch %1").arg(i % 40));
  return QJsonObject{{"notes", notes}, {"batchOf", batchOf}, {"tags", QJsonArray{"ui", "bug"}}, {"game", "Shop"}};
}

QJsonObject matchReply() {
  QJsonArray notes;
  for (int i = 1; i <= kKesps; i += 2) notes.append(QJsonObject{{"id", i}});
  return QJsonObject{{"notes", notes}};
}

struct Fixture {
  QTemporaryDir dir;
  Defaults defaults{dir.path() + "/defaults.json"};
  platform::fake::ScopedManualScheduler clock;
  std::unique_ptr<BoardModel> model;
  BoardModel::ParsedList parsed[2];
  Fixture() {
    Defaults::setStandard(&defaults);
    BoardModel::Deps deps;
    deps.client = BoardClient::api();
    model = std::make_unique<BoardModel>(QStringLiteral("shop"), std::nullopt, std::move(deps));
    for (int r = 0; r < 2; ++r) parsed[r] = BoardModel::parseList(listReply(r), std::nullopt, false);
    model->applyList("shop", QString(), parsed[0]);
    model->setLayout("list");
  }
  ~Fixture() {
    model.reset();
    Defaults::setStandard(nullptr);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ParseOffMainThread(benchmark::State& state) {
  const QJsonObject list = listReply(0);
  const Result<QJsonObject> matches(matchReply());
  for (auto _ : state) {
    auto parsed = BoardModel::parseList(list, matches, true);
    benchmark::DoNotOptimize(parsed.notes.size());
  }
  state.counters["kesps"] = kKesps;
}
// Wall time, with the processor time of every thread the read uses.
BENCHMARK(BM_ParseOffMainThread)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same list as it comes from the board, its bytes read on the reader
// threads (the whole read a window's open waits for, off the main thread).
void BM_ReadListBytes(benchmark::State& state) {
  API::Outcome reply;
  reply.httpStatus = 200;
  reply.body = QJsonDocument(listReply(0)).toJson(QJsonDocument::Compact);
  const BoardClient::Reply bytes = reply;
  for (auto _ : state) {
    auto parsed = BoardModel::parseListReply(QStringLiteral("/__notes/p/shop/list"), bytes, std::nullopt, false);
    if (parsed.notes.size() != kKesps) state.SkipWithError("the list did not read whole");
    benchmark::DoNotOptimize(parsed.notes.size());
  }
  state.counters["MB"] = static_cast<double>(reply.body.size()) / 1e6;
}
BENCHMARK(BM_ReadListBytes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The apply of a list in which every kesp changed: the model's own share of
// the main thread.
void BM_ApplyOnMainThread(benchmark::State& state) {
  Fixture& f = fixture();
  int round = 0;
  double worstMs = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    f.model->applyList("shop", QString(), f.parsed[++round % 2]);
    worstMs = std::max(worstMs, t.nsecsElapsed() / 1e6);
  }
  state.counters["worst_ms"] = worstMs;
  state.counters["frames_at_60Hz_worst"] = worstMs / kFrameMs;
}
BENCHMARK(BM_ApplyOnMainThread)->Unit(benchmark::kMillisecond);

// The apply, then what the views compute from it (the shown kesps, their
// groups and columns): the main thread's whole share of one refresh.
void BM_ApplyAndViewsOnMainThread(benchmark::State& state) {
  Fixture& f = fixture();
  int round = 0;
  double worstMs = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    f.model->applyList("shop", QString(), f.parsed[++round % 2]);
    const QList<BNote> shown = f.model->visible();
    benchmark::DoNotOptimize(f.model->grouped(shown).size());
    benchmark::DoNotOptimize(f.model->columns(shown).size());
    worstMs = std::max(worstMs, t.nsecsElapsed() / 1e6);
  }
  state.counters["worst_ms"] = worstMs;
  state.counters["frames_at_60Hz_worst"] = worstMs / kFrameMs;
}
BENCHMARK(BM_ApplyAndViewsOnMainThread)->Unit(benchmark::kMillisecond);

void BM_ColumnsOfVisible(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.model->columns(f.model->visible()).size());
}
BENCHMARK(BM_ColumnsOfVisible)->Unit(benchmark::kMillisecond);

void BM_GroupedByBatch(benchmark::State& state) {
  Fixture& f = fixture();
  f.model->setGroup("batch");
  for (auto _ : state) benchmark::DoNotOptimize(f.model->grouped(f.model->visible()).size());
  f.model->setGroup("status");
}
BENCHMARK(BM_GroupedByBatch)->Unit(benchmark::kMillisecond);

// A search's result as a key of "login" brings it: a new set of matches
// (every kesp, then four in five, … one in five), and the lists the board
// and the list layouts draw from it. The model's share of the main thread
// between the board's matches and the drawing.
void BM_SearchResultLists(benchmark::State& state) {
  Fixture& f = fixture();
  QList<QSet<qint64>> sets;
  for (int keep = 5; keep >= 1; --keep) {
    QSet<qint64> ids;
    for (int i = 1; i <= kKesps; ++i)
      if (i % 5 < keep) ids.insert(i);
    sets.append(ids);
  }
  int key = 0;
  double worstMs = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    f.model->setMatchIds(sets[key++ % sets.size()]);
    const QList<BNote> shown = f.model->visible();
    benchmark::DoNotOptimize(f.model->columns(shown).size());
    benchmark::DoNotOptimize(f.model->grouped(shown).size());
    benchmark::DoNotOptimize(f.model->rowIds().size());
    worstMs = std::max(worstMs, t.nsecsElapsed() / 1e6);
  }
  f.model->setMatchIds(std::nullopt);
  state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_SearchResultLists)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
