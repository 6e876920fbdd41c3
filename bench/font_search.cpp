// font_add of a name no font folder holds (a miss walks every system font folder), with the
// user's font folder holding links to the root of the disk and to the home folder
// (MissWithDiskLinks) against the same miss with the user's font folder plain (the anchor,
// MissPlain). The first miss of each row lists the folders; the timed ones walk what was listed,
// within the search's bound on entries. Ends with the ratio (goal: at most 100) and the time of one
// miss with the links, and of the first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "draw/Font_Main.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};

// A data folder whose "fonts" folder is empty, or links to "/" and to the home folder.
std::string DataFolder(bool links) {
  const fs::path home = fs::temp_directory_path() / (links ? "font_search_links" : "font_search_plain");
  fs::remove_all(home);
  fs::create_directories(home / "fonts");
  if (links) {
    fs::create_directory_symlink("/", home / "fonts" / "a-root");
    if (const char* user = std::getenv("HOME")) fs::create_directory_symlink(user, home / "fonts" / "b-home");
  }
  return home.string();
}

double g_firstMissMs[2] = {};  // the miss that lists the folders, by row

void Miss(benchmark::State& state, bool links) {
  static QuietConsole quiet;
  DebugConsole = &quiet;
  MemoryManager::Start();
  const std::string home = DataFolder(links);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  if (Font_Add("NoSuchFace", 12, false, false, 32, 127) != -1) state.SkipWithError("the missing face was found");
  g_firstMissMs[links] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto _ : state) benchmark::DoNotOptimize(Font_Add("NoSuchFace", 12, false, false, 32, 127));
  fs::remove_all(home);
}

void BM_MissWithDiskLinks(benchmark::State& state) { Miss(state, true); }
void BM_MissPlain(benchmark::State& state) { Miss(state, false); }

BENCHMARK(BM_MissWithDiskLinks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MissPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (auto ms = reporter.Median("BM_MissWithDiskLinks/real_time"))
    std::printf("one miss with links to the disk: %.2f ms (the first, which lists the folders: %.0f ms)\n", *ms,
                g_firstMissMs[1]);
  if (auto r = reporter.Ratio("BM_MissWithDiskLinks/real_time", "BM_MissPlain/real_time"))
    PrintRatio("font search miss, folder linking to the disk / plain folder", *r, 100.0);
  benchmark::Shutdown();
  return 0;
}
