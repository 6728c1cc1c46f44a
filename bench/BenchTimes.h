#pragma once

// The console reporter, also keeping each benchmark's time per iteration for
// the summary lines a benchmark prints after its runs. With repetitions a
// benchmark reports each repetition and then its mean, median, deviation and
// variation; the summary uses the mean of the repetitions themselves, never
// whichever of those rows came last.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class BenchTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = plainName(r.benchmark_name());
      for (const auto& [key, counter] : r.counters) counters_[name + " " + key] = counter.value;
      Sum& s = sums_[name];
      s.total += r.GetAdjustedRealTime();
      ++s.runs;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The mean time per iteration of a benchmark, in its unit; 0 when it did
  // not run.
  double ms(const std::string& name) const {
    const auto it = sums_.find(name);
    return it == sums_.end() || it->second.runs == 0 ? 0 : it->second.total / it->second.runs;
  }

  // A counter of a benchmark's last run; 0 when it did not run.
  double counter(const std::string& name, const std::string& key) const {
    const auto it = counters_.find(name + " " + key);
    return it == counters_.end() ? 0 : it->second;
  }

 private:
  // "BM_List/all/min_time:1.000/repeats:3/real_time" is "BM_List/all": the
  // name without the options the library appends.
  static std::string plainName(const std::string& full) {
    std::string out;
    size_t from = 0;
    while (from <= full.size()) {
      size_t to = full.find('/', from);
      if (to == std::string::npos) to = full.size();
      const std::string part = full.substr(from, to - from);
      if (part.find(':') == std::string::npos && part != "real_time" && part != "manual_time")
        out += (out.empty() ? "" : "/") + part;
      from = to + 1;
    }
    return out;
  }
  struct Sum {
    double total = 0;
    int runs = 0;
  };
  std::map<std::string, Sum> sums_;
  std::map<std::string, double> counters_;
};
