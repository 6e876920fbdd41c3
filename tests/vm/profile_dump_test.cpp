// "-profiledump FILE N" on packed games, run as a user runs them on the test clock: the report
// written every N seconds and at exit (only at exit for 0 or a word), a bare file name landing in
// the save area, a report that cannot be written tried again an interval later, the report's
// lines for a game whose two events call one builtin, and the names of a bytecode game's entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/Run_Main.h"
#include "app/Run_Room.h"
#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "objects/Instance_Lists.h"
#include "core/Timing.h"
#include "platform/process.h"
#include "platform/window.h"
#include "script/Script.h"
#include "testing/test_clock.h"

QVL_FUNCTION(sleep);

namespace {
namespace profile_dump_test {

namespace fs = std::filesystem;
using testing_clock::TestClock;

constexpr int32_t kGameEnds = -100;  // the room-change word game_end sets
constexpr int64_t kRunMicros = 12000000;
// Every reading of the test clock moves it this far: enough for the frame wait's last spin.
constexpr int64_t kClockStep = 10;

// The folder and file name the interval game watches for reports.
std::string g_watchFolder;
std::string g_watchName;
std::string g_reports;  // when the interval game saw reports
std::string g_lateFolder;  // made by the interval game at 7 s when set
int g_profSteps = 0;

// The report file anywhere under the watched folder.
fs::path FindReport() {
  std::error_code error;
  for (fs::recursive_directory_iterator it(g_watchFolder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename() == g_watchName) return it->path();
  return {};
}

}  // namespace profile_dump_test
}  // namespace

// The interval game: each step says when a report appeared (and takes it away); the game ends after
// 12 seconds of the clock.
QVL_EVENT(obj_profwatch, Step, 0) {
  using namespace profile_dump_test;
  const fs::path report = FindReport();
  if (!report.empty()) {
    g_reports += "report at " + std::to_string(Timing_GetMicroseconds() / 1000000) + " s;";
    fs::remove(report);
  }
  if (!g_lateFolder.empty() && Timing_GetMicroseconds() >= 7000000) fs::create_directories(g_lateFolder);
  if (Timing_GetMicroseconds() >= kRunMicros) g_RoomChange = kGameEnds;
}

// The report game: its Step and End Step events both call sleep(1); the third step ends the game
// before the End Step of that frame.
QVL_EVENT(obj_profsleep, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_sleep, 1.0);
  if (++profile_dump_test::g_profSteps == 3) g_RoomChange = profile_dump_test::kGameEnds;
}
QVL_EVENT(obj_profsleep, Step, 2) {
  QVL_FRAME;
  script::Call(self, other, fn_sleep, 1.0);
}

namespace {
namespace profile_dump_test {

using testing_runner::HandlerObject;
using testing_runner::OneObjectGame;

class ProfileDumpTest : public testing_runner::RunnerFolderTest {
 protected:
  ProfileDumpTest() : RunnerFolderTest("profile_dump_test_") {}

  // The runner on the game with "-profiledump", the save area in the test's folder, the test clock
  // and no window; the child exits with the runner's code.
  void Run(const std::string& game, const std::string& file, const std::string& interval) {
    setenv("XDG_DATA_HOME", (dir_ / "saves").c_str(), 1);
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring", "-sleepmargin", "0",
                                     "-profiledump", file, interval};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    TestClock::Install({.stepPerRead = kClockStep});
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = Runner_Main(int(argv.size()), argv.data());
    std::fprintf(stderr, "reports: [%s]\n", g_reports.c_str());
    std::exit(code);
  }

  static std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The lines of the report a run with "-profiledump <name> 0" writes at exit, in the test's folder.
  std::vector<std::string> ExitReport(const std::string& game, const char* name) {
    const fs::path file = dir_ / name;
    EXPECT_EXIT(Run(game, file.string(), "0"), ::testing::ExitedWithCode(0), "Dumping profile data to ");
    return Lines(file);
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string whole;
    for (const std::string& l : lines) whole += l + "\n";
    return whole;
  }
};

using ProfileDumpDeathTest = ProfileDumpTest;

TEST_F(ProfileDumpDeathTest, ReportsAreWrittenEveryIntervalAndAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("watch.win", OneObjectGame("profile_watch", HandlerObject("obj_profwatch", {{kEventStep, 0}})));
  const struct {
    const char* what;
    const char* folder;    // under the test's folder; null: a bare file name
    bool late;             // the folder is only made at 7 s
    const char* interval;
    const char* reports;   // what the game saw while it ran
  } cases[] = {
      {"every 5 s", "out", false, "5", "report at 5 s;report at 10 s;"},
      {"interval 0", "out", false, "0", ""},
      {"not a number", "out", false, "abc", ""},
      {"bare name, every 5 s", nullptr, false, "5", "report at 5 s;report at 10 s;"},
      // The report at 5 s cannot be written; the next interval tries again.
      {"folder made late", "late", true, "5", "report at 10 s;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_watchFolder = dir_.string();
    g_watchName = "report.txt";
    const bool bare = c.folder == nullptr;
    const std::string file = bare ? std::string("report.txt") : (dir_ / c.folder / "report.txt").string();
    g_lateFolder = c.late ? (dir_ / c.folder).string() : std::string();
    if (!bare && !c.late) fs::create_directories(dir_ / c.folder);
    EXPECT_EXIT(Run(game, file, c.interval), ::testing::ExitedWithCode(0),
                std::string("Dumping profile data to [^\n]*report.txt(.|\n)*reports: \\[") + c.reports + "\\]");
    // (A death test's child runs the earlier cases' checks without their runs: no fatal checks here.)
    const fs::path report = FindReport();
    EXPECT_FALSE(report.empty()) << "the report written at exit";
    if (report.empty()) continue;
    if (bare) EXPECT_EQ(report.parent_path().parent_path(), dir_ / "saves") << report;
    else EXPECT_EQ(report, dir_ / c.folder / "report.txt");
    const std::vector<std::string> lines = Lines(report);
    EXPECT_TRUE(lines.size() > 1 && std::regex_match(lines[1], std::regex("Frame Count: +7[0-9][0-9]")))
        << "about 12 s of frames at 60 a second";
    fs::remove(report);
  }
}

// Frames 1 and 2 call sleep from both events, frame 3 from the Step event only: five calls of
// 1,000 microseconds plus the clock step of the reading that closes each, in two items of the tree
// (one below each event's code entry) and one line of the report.
TEST_F(ProfileDumpDeathTest, TheReportMergesOneBuiltinCalledFromTwoEventsAndSortsByTotal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game =
      Write("sleep.win", OneObjectGame("profile_sleep", HandlerObject("obj_profsleep", {{kEventStep, 0}, {kEventStep, 2}})));
  const std::vector<std::string> lines = ExitReport(game, "sleep.txt");
  SCOPED_TRACE(Joined(lines));
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], fs::absolute(game).lexically_normal().string() + " (Linux)");
  EXPECT_EQ(lines[1], "Frame Count:                   3");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("Frame total ms: {16}[0-9]+"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("Average frame time\\(ms\\): {8}[0-9]+\\.[0-9]{2}"))) << lines[3];
  EXPECT_TRUE(std::regex_match(lines[4], std::regex("Average step time\\(ms\\): {9}[0-9]+\\.[0-9]{2}"))) << lines[4];
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME");

  const std::regex record("(.{50}) ([0-9]+\\.[0-9]{3}) +([0-9]+\\.[0-9]{3}) +([0-9]+\\.[0-9]{3})");
  std::vector<std::string> names;
  double previous = 1e30;
  for (size_t i = 7; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, record)) << lines[i];
    names.push_back(std::regex_replace(m[1].str(), std::regex(" +$"), ""));
    const double perFrame = std::stod(m[2].str());
    EXPECT_LE(perFrame, previous) << "sorted by total, largest first: " << lines[i];
    previous = perFrame;
  }
  auto count = [&](const std::string& name) { return std::count(names.begin(), names.end(), name); };
  EXPECT_EQ(count("sleep"), 1) << "the two items of the tree make one line";
  EXPECT_EQ(count("[DoAStep]"), 1);
  EXPECT_EQ(count("[RoomSpeedSync]"), 1);
  EXPECT_EQ(count("[HandleStep]"), 1);
  EXPECT_EQ(count("qvl_Object_obj_profsleep_Step_0"), 1);
  EXPECT_EQ(count("qvl_Object_obj_profsleep_Step_2"), 1);
  const auto sleep = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("sleep ", 0) == 0; });
  ASSERT_NE(sleep, lines.end());
  char expected[128];
  std::snprintf(expected, sizeof expected, "%-50s %-12.3f %-12.3f %.3f", "sleep", 5 * 1010 / 3.0 * 0.001, 1.010, 5 / 3.0);
  EXPECT_EQ(*sleep, expected);
  // The step holds the events, and the events hold their calls.
  const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(at("[DoAStep]"), at("[HandleStep]"));
  EXPECT_LT(at("[HandleStep]"), at("sleep"));
  EXPECT_LT(at("sleep"), at("qvl_Object_obj_profsleep_Step_2"));
}

// A game data header whose first byte is set runs without the profiler: no report, not even at exit.
TEST_F(ProfileDumpDeathTest, AGameWithoutDebuggerServicesWritesNoReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("quiet.win", OneObjectGame("profile_quiet", HandlerObject("obj_profsleep", {{kEventStep, 0}}),
                                                            [](datapack::GameDescription& g) { g.header.quiet = 1; }));
  const fs::path file = dir_ / "quiet.txt";
  EXPECT_EXIT(Run(game, file.string(), "0"), ::testing::ExitedWithCode(0), "reports: ");
  EXPECT_FALSE(fs::exists(file));
}

// A report file that cannot be written is said to fail, and the run goes on to its end.
TEST_F(ProfileDumpDeathTest, AReportThatCannotBeWrittenIsReportedAndTheRunEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game =
      Write("sleep.win", OneObjectGame("profile_fail", HandlerObject("obj_profsleep", {{kEventStep, 0}, {kEventStep, 2}})));
  EXPECT_EXIT(Run(game, (dir_ / "missing" / "folder" / "x.txt").string(), "0"), ::testing::ExitedWithCode(0),
              "Dumping profile data to [^\n]*x.txt\r?\n...FAILED to open file");
}

// A game whose code runs as bytecode: its entries follow the compiled ones in the code chunk, and
// the report names each by the game data's name (an object's Step event and the script it calls).
TEST_F(ProfileDumpDeathTest, BytecodeEntriesAreNamedInTheReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  std::ofstream(dir_ / "prof.asm") << ".function qvl_Object_obj_profbc_Step_0\n"
                                      " push.v self.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v self.$steps$\n"
                                      " call.i prof_work argc=0\n popz.v\n"
                                      " push.v self.$steps$\n push.i.e 3\n conv.i.v\n set.v.v ge\n bf done\n"
                                      " call.i game_end argc=0\n popz.v\n"
                                      "done:\n exit.i\n"
                                      ".function qvl_Object_obj_profbc_Create_0\n"
                                      " push.i.e 0\n conv.i.v\n pop.v.v self.$steps$\n exit.i\n"
                                      ".function qvl_Script_prof_work\n push.i.e 1\n conv.i.v\n ret.v\n";
  std::ofstream(dir_ / "prof.json") << R"({"header": {"version": 17, "name": "profbc"}, "bytecode": ["prof.asm"],
    "scripts": [{"name": "prof_work", "code": "qvl_Script_prof_work"}],
    "objects": [{"name": "obj_profbc", "events": [{"type": "Create", "code": "qvl_Object_obj_profbc_Create_0"},
                                                  {"type": "Step", "code": "qvl_Object_obj_profbc_Step_0"}]}],
    "rooms": [{"name": "rm_profbc", "instances": [{"object": "obj_profbc"}]}]})";
  const std::string game = (dir_ / "prof.win").string();
  const auto [code, errors] = testing_runner::PackWithCodeList((dir_ / "prof.json").string(), game, list);
  ASSERT_EQ(code, 0) << errors;
  const std::vector<std::string> lines = ExitReport(game, "bytecode.txt");
  SCOPED_TRACE(Joined(lines));
  ASSERT_GE(lines.size(), 8u);
  std::vector<std::string> names;
  for (size_t i = 7; i < lines.size(); ++i) names.push_back(std::regex_replace(lines[i].substr(0, 50), std::regex(" +$"), ""));
  for (const char* name : {"qvl_Object_obj_profbc_Step_0", "qvl_Script_prof_work"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), "<?>"), 0) << "every entry is named";
}

}  // namespace profile_dump_test
}  // namespace
