// The console reporter of the benchmarks that print a ratio against their anchor at the end: it
// keeps every repetition's time per iteration under the run's name, in repetition order, so that a
// ratio is the median over the repetitions of (repetition i of the row / repetition i of its
// anchor). With --benchmark_enable_random_interleaving the pairs ran close together in time,
// which is what evens out a busy machine; the last repetition alone says little.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The line a bench prints for each ratio it ends with, and the one form bench/run.sh gathers into
// its table:
//   ratio: <what> = <value> (goal: at most <goal>)
// or "ratio: <what> = <value>" for a ratio shown for information and held to no goal.
inline void PrintRatio(const std::string& what, double value, std::optional<double> goal = std::nullopt) {
  if (goal)
    std::printf("ratio: %s = %.3f (goal: at most %g)\n", what.c_str(), value, *goal);
  else
    std::printf("ratio: %s = %.3f\n", what.c_str(), value);
  std::fflush(stdout);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations <= 0) continue;
      std::vector<double>& list = times[r.benchmark_name()];
      std::vector<double>& cpuList = cpuTimes[r.benchmark_name()];
      const size_t index = r.repetition_index >= 0 ? size_t(r.repetition_index) : list.size();
      if (list.size() <= index) list.resize(index + 1, 0);
      if (cpuList.size() <= index) cpuList.resize(index + 1, 0);
      list[index] = r.GetAdjustedRealTime();
      cpuList[index] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  enum Clock { kReal, kCpu };
  // Median over the repetitions of row[i] / anchor[i] in wall or processor time; nothing when
  // either row did not run.
  std::optional<double> Ratio(const std::string& row, const std::string& anchor, Clock clock = kReal) const {
    const auto& table = clock == kCpu ? cpuTimes : times;
    const auto a = table.find(row), b = table.find(anchor);
    if (a == table.end() || b == table.end()) return std::nullopt;
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i)
      if (a->second[i] > 0 && b->second[i] > 0) ratios.push_back(a->second[i] / b->second[i]);
    return MedianOf(ratios);
  }

  // Median of a row's repetitions (in the runs' unit); nothing when the row did not run.
  std::optional<double> Median(const std::string& row) const {
    const auto a = times.find(row);
    if (a == times.end()) return std::nullopt;
    std::vector<double> values;
    for (double t : a->second)
      if (t > 0) values.push_back(t);
    return MedianOf(values);
  }

  std::map<std::string, std::vector<double>> times;     // wall time per row, by repetition, in the runs' unit
  std::map<std::string, std::vector<double>> cpuTimes;  // processor time, likewise

 private:
  static std::optional<double> MedianOf(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
};

// One ratio of a bench's table: the median of row / anchor over the repetitions.
struct RatioRow {
  const char* what;
  std::string row, anchor;
  std::optional<double> goal = std::nullopt;
  RatioReporter::Clock clock = RatioReporter::kReal;
};

// main() of a bench whose ratios are rows of a table: runs the benchmarks the command line
// selects and prints each ratio whose two rows ran.
inline int RunBenchmarksWithRatios(int argc, char** argv, std::initializer_list<RatioRow> rows) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const RatioRow& r : rows)
    if (const auto ratio = reporter.Ratio(r.row, r.anchor, r.clock)) PrintRatio(r.what, *ratio, r.goal);
  benchmark::Shutdown();
  return 0;
}
