// The reporter of the benchmarks that print a ratio against their anchor at the end: it keeps every
// repetition's time per iteration under the run's name, in repetition order, so that a ratio is the
// median over the repetitions of (repetition i of the row / repetition i of its anchor), and passes
// the runs on to the reporter of the format the command line asks for (--benchmark_format). With
// --benchmark_enable_random_interleaving the pairs ran close together in time, which is what evens
// out a busy machine; the last repetition alone says little.
//
// In the console format a bench's own lines (its ratios, the figures some print, the runner's console)
// go to standard output beside the table. In JSON or CSV, standard output holds that format's document
// alone, for the tools that read it, and everything else written to standard output goes to standard
// error.
#pragma once
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The reporter of the format the command line asks for, made at the first call, which comes after
// benchmark::Initialize has read the flags and before the bench prints anything. For a format other
// than the console's, the process's standard output is kept for the reporter's document: the reporter
// writes to a copy of it, and standard output itself is pointed at standard error.
inline benchmark::BenchmarkReporter* FormatReporter() {
  static benchmark::BenchmarkReporter* const reporter = [] {
    benchmark::BenchmarkReporter* made = benchmark::CreateDefaultDisplayReporter();
    if (dynamic_cast<benchmark::ConsoleReporter*>(made) != nullptr) return made;
    std::cout.flush();
    std::fflush(stdout);
    const int document = dup(STDOUT_FILENO);
    if (document < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return made;
    static __gnu_cxx::stdio_filebuf<char> buffer(document, std::ios::out);
    static std::ostream stream(&buffer);
    made->SetOutputStream(&stream);
    return made;
  }();
  return reporter;
}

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

// Constructed after benchmark::Initialize, before the bench prints anything (see FormatReporter).
class RatioReporter : public benchmark::BenchmarkReporter {
 public:
  RatioReporter() {
    SetOutputStream(&FormatReporter()->GetOutputStream());  // --benchmark_list_tests writes here
    SetErrorStream(&FormatReporter()->GetErrorStream());
  }
  bool ReportContext(const Context& context) override { return FormatReporter()->ReportContext(context); }
  void Finalize() override {
    FormatReporter()->Finalize();
    FormatReporter()->GetOutputStream().flush();
  }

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
    FormatReporter()->ReportRuns(runs);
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
