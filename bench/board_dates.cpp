// The board window's date texts over 10,000 kesps (a card's day, an entry's
// clock): through the offsets kept per hour, against local time asked of Qt
// (and through it of the C library) for each, as a desktop session runs
// with `TZ` unset. Prints the ratio with the load average beside it.

#include "BenchLoad.h"
#include "BenchTimes.h"

#include "records/BoardRecords.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLocale>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kKesps = 10000;

// Kesp times spread over two years, a few hours apart, as a board's are.
const QList<std::optional<QString>>& times() {
  static const QList<std::optional<QString>> list = [] {
    QList<std::optional<QString>> out;
    const QDateTime start = QDateTime::fromString("2025-01-01T08:00:00Z", Qt::ISODate);
    for (int i = 0; i < kKesps; ++i)
      out.append(start.addSecs(static_cast<qint64>(i) * 6317).toString(Qt::ISODateWithMs));
    return out;
  }();
  return list;
}

void BM_DayTexts(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& t : times()) benchmark::DoNotOptimize(BDate::day(t));
  }
}
BENCHMARK(BM_DayTexts)->Unit(benchmark::kMillisecond);

// The same texts with local time asked for each.
void BM_DayTextsAskingEach(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& t : times()) {
      const auto d = BDate::date(t);
      benchmark::DoNotOptimize(QLocale::system().toString(d->toLocalTime().date(), QStringLiteral("MMM d")));
    }
  }
}
BENCHMARK(BM_DayTextsAskingEach)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As a desktop session runs: the zone is the system's.
  const bool tzSet = qEnvironmentVariableIsSet("TZ");
  if (tzSet && !qEnvironmentVariableIsSet("BENCH_KEEP_TZ")) qunsetenv("TZ");
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double kept = reporter.ms("BM_DayTexts");
  const double each = reporter.ms("BM_DayTextsAskingEach");
  if (kept > 0 && each > 0)
    std::printf("day texts of %d kesps: %.2f ms, asking local time for each %.2f ms (%.2f), TZ %s; load average %.1f\n",
                kKesps, kept, each, kept / each, qEnvironmentVariableIsSet("TZ") ? "set" : "unset", loadAverage());
  benchmark::Shutdown();
  return 0;
}
