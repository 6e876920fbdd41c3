// The saved-frame ring, input records, checksum, log switches and the library's assertion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/process.h"
#include "rollback_fixture.h"

namespace {

using testing_rollback::FailureScope;
using testing_rollback::FakeListener;
using testing_rollback::g_failures;

TEST(RollbackFletcher, KnownValuesAndSignedWords) {
  struct Case {
    std::string bytes;
    uint32_t checksum;
  };
  // The first sum is the low half and the second the high half, both starting at 0xFFFF. For "abc"
  // the words are 0x6261 and 0x0063: the sums reach 0x162C3 and 0x3C522, which fold to 0x62C4 and
  // 0xC525. The last case needs an explicit length because its first byte is zero; with 0x8000
  // taken as unsigned it would give 0x80008000.
  const Case cases[] = {
      {"", 0xFFFFFFFFu},
      {"abc", 0xC52562C4u},
      {"a", 0x00610061u},
      {std::string("\x00\x80", 2), 0x7FFF7FFFu},  // the word 0x8000 taken as -32768
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rollback_Fletcher32(reinterpret_cast<const uint8_t*>(c.bytes.data()), int32_t(c.bytes.size())),
              c.checksum)
        << c.bytes.size() << " bytes";
  EXPECT_EQ(Rollback_Fletcher32(nullptr, 0), 0xFFFFFFFFu);
}

TEST(RollbackFletcher, LongStatesFoldPerBlockWithoutOverflow) {
  // 0x7FFF words at the top of every block push both sums to their largest; a change in the last
  // byte still shows.
  std::vector<uint8_t> bytes(4001);
  // The size is odd, so the loop fills 2000 words and stops before index 4000. That byte stays
  // zero until it is changed below and is summed as a word of its own.
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    bytes[k] = 0xFF;
    bytes[k + 1] = 0x7F;
  }
  const uint32_t first = Rollback_Fletcher32(bytes.data(), int32_t(bytes.size()));
  bytes.back() = 1;
  EXPECT_NE(Rollback_Fletcher32(bytes.data(), int32_t(bytes.size())), first);
  EXPECT_EQ(Rollback_Fletcher32(bytes.data(), int32_t(bytes.size())),
            Rollback_Fletcher32(bytes.data(), int32_t(bytes.size())));
}

TEST(RollbackSync, TheRingKeeps22FramesAndReusesTheirSlots) {
  FailureScope failures;
  RollbackSession session;
  FakeListener game(&session);
  {
    // The inner scope ends the Sync before the last check on game.live. The listener is declared
    // outside because it must outlive the ring, whose slots are freed through it.
    Sync sync;
    SyncConfig config;
    config.listener = &game;
    config.players = 2;
    config.inputSize = 3;
    sync.Init(config);
    EXPECT_EQ(sync.QueueCount(), 2);
    sync.SaveCurrentFrame();  // frame 0
    for (int32_t f = 1; f <= 23; ++f) {
      // The game state is set before IncrementFrame(), which saves the new frame at once. Frame 2
      // is therefore stored with counter 20, the value that LoadFrame(2) must bring back.
      game.frame = f;
      game.counter = f * 10;
      sync.IncrementFrame();
    }
    EXPECT_EQ(sync.GetLastSavedFrame().frame, 23);
    // 24 saves, two slots reused (frames 0 and 1 gave theirs to 22 and 23): 22 states and 22 lists.
    EXPECT_EQ(game.live, 44);
    sync.LoadFrame(2);
    // The listener receives the id list saved with frame 2 as well as the state bytes.
    EXPECT_EQ(game.log.back(), "load 2 ids 100002");
    EXPECT_EQ(game.counter, 20);
    EXPECT_EQ(sync.FrameCount(), 2);
    // Loading also moves the ring back, so the last saved frame is now 2 and not 23.
    EXPECT_EQ(sync.GetLastSavedFrame().frame, 2);
    EXPECT_TRUE(g_failures.stops.empty());
    // Frame 1 was overwritten by frame 23: the assertion fails and nothing is loaded.
    game.log.clear();
    // FailureScope records the box and the stop instead of ending the process, so the test can go
    // on to check that the listener was not called.
    sync.LoadFrame(1);
    EXPECT_TRUE(game.log.empty());
    ASSERT_EQ(g_failures.boxes.size(), 1u);
    EXPECT_EQ(g_failures.boxes[0].rfind("Rollback Assertion Failed|Assertion: state->frame == frame @ ", 0), 0u)
        << g_failures.boxes[0];
    EXPECT_NE(g_failures.boxes[0].find("Rollback_Sync.cpp:"), std::string::npos);
    EXPECT_NE(g_failures.boxes[0].find("(pid:" + std::to_string(plat::Process_Id()) + ")"), std::string::npos);
    EXPECT_EQ(g_failures.stops, (std::vector<int32_t>{kRollbackFailureExitCode}));
  }
  EXPECT_EQ(game.live, 0);  // the ring's end frees every slot
}

// A listener that saves nothing: the empty slot fails the second assertion when it is loaded.
TEST(RollbackSync, AnEmptySavedStateFailsWhenLoaded) {
  FailureScope failures;
  class Nothing : public FakeListener {
   public:
    using FakeListener::FakeListener;
    // The output pointers are left untouched, so the slot has a frame number but no state bytes.
    bool SaveGameState(uint8_t**, int32_t*, int32_t**, int32_t*) override { return false; }
  } game(nullptr);
  Sync sync;
  SyncConfig config;
  config.listener = &game;
  sync.Init(config);
  sync.SaveCurrentFrame();
  // This is the checksum of zero bytes, the same value as for the empty string in the known cases.
  EXPECT_EQ(sync.GetLastSavedFrame().checksum, 0xFFFFFFFFu);
  // The slot does hold frame 0, so the check on the frame passes and the one on the state bytes is
  // reached.
  sync.LoadFrame(0);
  ASSERT_EQ(g_failures.boxes.size(), 1u);
  EXPECT_NE(g_failures.boxes[0].find("Assertion: state->state && state->state_size @ "), std::string::npos);
}

TEST(RollbackGameInput, SizesOneToThirtyAreRecordsOthersFailTheAssertion) {
  FailureScope failures;
  const uint8_t bytes[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                             21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  GameInput input;
  // 30 is the largest size accepted; the failing case of 31 below is one past it.
  input.Init(bytes, 30);
  EXPECT_EQ(input.size, 30);
  EXPECT_EQ(input.bits[29], 30);
  // The same record is filled again. bits[2] held 3 after the first Init(), so reading 0 below
  // shows that old bytes are cleared and not merely left outside the size.
  input.Init(bytes, 2);
  EXPECT_EQ(input.frame, -1);
  EXPECT_EQ(input.bits[1], 2);
  EXPECT_EQ(input.bits[2], 0);  // zero beyond the size
  EXPECT_TRUE(g_failures.boxes.empty());
  struct Case {
    int32_t size;
    const char* condition;
  };
  // The second condition ends in " @" so that it matches only the bare new_size check and not the
  // longer one, which starts with the same word.
  for (const Case& c : {Case{31, "new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS"}, Case{0, "new_size @"}}) {
    // The recorded failures are emptied for each case, otherwise the counts of one box and one
    // stop would add up.
    g_failures = {};
    input.Init(bytes, c.size);
    ASSERT_EQ(g_failures.boxes.size(), 1u) << c.size;
    EXPECT_NE(g_failures.boxes[0].find(std::string("Assertion: ") + c.condition), std::string::npos)
        << g_failures.boxes[0];
    EXPECT_EQ(g_failures.stops.size(), 1u);
  }
}

// ---- environment switches and the log ----

class RollbackLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rollback_LogReset();
    unsetenv("rollback_log");
    unsetenv("rollback_log_file");
    // Time comes from g_ms at 1000 ticks a second, so one tick is a millisecond and the elapsed
    // times in the log are exact.
    plat::Clock_SetOps(&kClock);
    g_ms = 5000;
  }
  void TearDown() override {
    unsetenv("rollback_log");
    unsetenv("rollback_log_file");
    Rollback_LogReset();
    plat::Clock_SetOps(nullptr);
  }
  static inline int64_t g_ms = 0;
  static int64_t Frequency() { return 1000; }
  static int64_t Counter() { return g_ms; }
  static int64_t TickMs() { return g_ms; }
  static void Wait(int64_t) {}
  static constexpr plat::ClockOps kClock = {Frequency, Counter, TickMs, Wait};

  static std::string LogTwoLines() {
    testing::internal::CaptureStdout();
    Rollback_Log("first %d\n", 1);
    // The first line starts the elapsed time at 0.000 although the clock reads 5000; 2042 ticks
    // later the second one shows 2.042.
    g_ms += 2042;
    Rollback_Log("second\n");
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(RollbackLogTest, SwitchValues) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  // A value is on when it starts with a number other than zero, so "12abc" counts as 12, or when
  // the whole text is "true" in either case. The trailing space in "true " breaks that match.
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"no", false},
                        {"1", true},      {"-3", true}, {"12abc", true}, {"true", true}, {"TrUe", true},
                        {"true ", false}};
  for (const Case& c : cases) {
    if (c.value != nullptr) setenv("rollback_log", c.value, 1);
    else unsetenv("rollback_log");
    EXPECT_EQ(Rollback_EnvSwitch("rollback_log"), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST_F(RollbackLogTest, LinesGoToStandardOutputWithTheElapsedTime) {
  setenv("rollback_log", "TRUE", 1);
  EXPECT_EQ(LogTwoLines(), "0.000 : first 1\n2.042 : second\n");
}

TEST_F(RollbackLogTest, SwitchedOffOrReadOnceNothingIsLogged) {
  for (const char* value : {"0", "false", ""}) {
    // Without the reset the switch read for the first value would stay in force for the others.
    Rollback_LogReset();
    setenv("rollback_log", value, 1);
    EXPECT_EQ(LogTwoLines(), "") << value;
  }
  // The switch is read at the first line only: switching it on later changes nothing.
  setenv("rollback_log", "1", 1);
  EXPECT_EQ(LogTwoLines(), "");
}

TEST_F(RollbackLogTest, WithTheFileSwitchLinesGoToLogPidInTheWorkingFolder) {
  const std::filesystem::path saved = std::filesystem::current_path();
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("rollback_log_" + std::to_string(plat::Process_Id()));
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  setenv("rollback_log", "1", 1);
  setenv("rollback_log_file", "true", 1);
  // With the file switch on, nothing may reach standard output.
  EXPECT_EQ(LogTwoLines(), "");
  const std::filesystem::path file = folder / ("log-" + std::to_string(plat::Process_Id()) + ".log");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // Flushed after every line: readable before the file is closed.
  EXPECT_EQ(text.str(), "0.000 : first 1\n2.042 : second\n");
  // The log is reset and the working folder left before the folder is removed. The working folder
  // belongs to the whole process, so later tests depend on its return.
  Rollback_LogReset();
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(folder);
}

// The default stop: the box on stderr (no display), then the process ends with a failure code.
TEST(RollbackAssertionDeathTest, TheBoxIsShownAndTheProcessEndsWithAFailureCode) {
  // In this style the child process runs the test program afresh instead of continuing from a
  // fork, which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No FailureScope is set here, so the default stop runs in the child. Init() gets a null pointer
  // with size 31: the size check has to end the process before the bytes are read, or the exit
  // code would not match.
  EXPECT_EXIT(
      {
        GameInput input;
        input.Init(nullptr, 31);
      },
      testing::ExitedWithCode(kRollbackFailureExitCode),
      "Rollback Assertion Failed\nAssertion: new_size <= GAMEINPUT_MAX_BYTES \\* GAMEINPUT_MAX_PLAYERS @ "
      ".*Rollback_Sync.cpp:[0-9]+ \\(pid:[0-9]+\\)");
}

}  // namespace
