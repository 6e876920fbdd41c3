// Crash reports: a fatal signal writes the runner's lines and a backtrace to the report file and
// ends the process with exit code 1; a full report adds every thread's backtrace and the memory map
// beside it.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/crash.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

void Describe(std::string* out) { *out += "qvl_Script_boom (line 7)\nFailing function is\nqvl_Script_boom\n"; }

TEST(CrashDeathTest, AFatalSignalWritesATextReportAndExitsWithCode1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path dir = fs::path(plat::Process_ExecutablePath()).parent_path() / "crash_test_reports" / "nested";
  const std::string path = (dir / "report.txt").string();
  EXPECT_EXIT(
      {
        plat::Crash_Install(Describe, path);
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "no report at " << path;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("qvl_Script_boom (line 7)"), std::string::npos);
  EXPECT_NE(text.str().find("Exception happened code=0000000b"), std::string::npos);
  EXPECT_NE(text.str().find("Backtrace:\n#0 "), std::string::npos);
  fs::remove_all(dir.parent_path());
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A crash with a second thread waiting: the full report names both threads with their backtraces
// and copies the memory map; without it, only the report is written.
TEST(CrashDeathTest, AFullReportAddsEveryThreadAndTheMemoryMap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A death test's child runs the test again up to its statement: nothing before it removes files.
  const fs::path dir = fs::path(plat::Process_ExecutablePath()).parent_path() / "crash_test_full";
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full);
    const fs::path report = dir / (full ? "full.txt" : "small.txt");
    EXPECT_EXIT(
        {
          std::atomic<bool> waiting{false};
          std::thread waiter([&] {
            pthread_setname_np(pthread_self(), "crash_waiter");
            waiting = true;
            for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          });
          while (!waiting) std::this_thread::yield();
          plat::Crash_Install(Describe, report.string(), full);
          std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(1), "");
    ASSERT_TRUE(fs::exists(report));
    const fs::path threads = plat::Crash_ThreadsPath(report.string()), maps = plat::Crash_MapsPath(report.string());
    EXPECT_EQ(threads, dir / (full ? "full.threads.txt" : "small.threads.txt"));
    EXPECT_EQ(fs::exists(threads), full);
    EXPECT_EQ(fs::exists(maps), full);
    if (!full) continue;
    const std::string traces = ReadAll(threads);
    EXPECT_GE(Count(traces, "\nThread "), 2u) << traces;
    EXPECT_NE(traces.find(" (crashed):\n"), std::string::npos) << traces;
    const size_t waiter = traces.find("\"crash_waiter\":\n");
    ASSERT_NE(waiter, std::string::npos) << "the waiting thread answered\n" << traces;
    EXPECT_NE(traces.find("[0x", waiter), std::string::npos) << "its frames follow its name\n" << traces;
    const std::string map = ReadAll(maps);
    EXPECT_NE(map.find("[stack]"), std::string::npos);
    EXPECT_NE(map.find(fs::path(plat::Process_ExecutablePath()).filename().string()), std::string::npos);
  }
  fs::remove_all(dir);
}

TEST(Crash, IdsAreFreshUuids) {
  const std::string a = plat::Crash_NewId(), b = plat::Crash_NewId();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
}

}  // namespace
