// Crash reports: a fatal signal writes the runner's lines and a backtrace to the report file and
// ends the process with exit code 1.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST(Crash, IdsAreFreshUuids) {
  const std::string a = plat::Crash_NewId(), b = plat::Crash_NewId();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[14], '4');
}

}  // namespace
