// Clock, waits and the frame pacer, driven by a test clock.
#include <gtest/gtest.h>

#include <vector>

#include "core/Timing.h"
#include "platform/clock.h"

namespace {

// A hand-driven counter: every read advances it by `step` counts, waits add
// their length and are recorded.
struct TestClock {
  static inline int64_t frequency = 1000000;
  static inline int64_t counter = 0;
  static inline int64_t step = 0;
  static inline std::vector<int64_t> waits;
  static inline int reads = 0;
  static int64_t Frequency() { return frequency; }
  // Advancing on each read lets busy-wait loops finish. With step 0, time moves only through Wait
  // or a test's own change to counter.
  static int64_t Counter() {
    ++reads;
    counter += step;
    return counter;
  }
  static int64_t TickMs() { return counter / 1000; }
  static void Wait(int64_t micros) {
    waits.push_back(micros);
    // Converts microseconds to counts: at 1 MHz one microsecond is one count, and at 10 MHz it is
    // ten.
    counter += micros * frequency / 1000000;
  }
};
const plat::ClockOps kTestClock = {TestClock::Frequency, TestClock::Counter, TestClock::TickMs, TestClock::Wait};

class TimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestClock::frequency = 1000000;
    // A start other than zero shows that time is measured from Timing_Init and not from the raw
    // counter.
    TestClock::counter = 5000000;
    TestClock::step = 0;
    TestClock::reads = 0;
    TestClock::waits.clear();
    // The test clock must be in place before Timing_Init, which takes its starting point from the
    // current clock.
    plat::Clock_SetOps(&kTestClock);
    Timing_Init();
    Timing_SetSleepMargin(10);
  }
  void TearDown() override {
    plat::Clock_SetOps(nullptr);
    // Initialises again so that the starting point comes from the restored clock and not from the
    // test counter.
    Timing_Init();
  }
};

TEST_F(TimingTest, MicrosecondsCountFromInit) {
  EXPECT_EQ(Timing_GetMicroseconds(), 0);
  TestClock::counter += 1234;
  EXPECT_EQ(Timing_GetMicroseconds(), 1234);
}

TEST_F(TimingTest, NoOverflowAfterWeeksOfRunTime) {
  TestClock::frequency = 10000000;  // 10 MHz, where counts × 10^6 pass 2^63 after about 10 days
  // Timing has to be initialised again to pick up the new frequency.
  Timing_Init();
  const int64_t thirtyDaysMicros = int64_t(30) * 24 * 3600 * 1000000;
  // Ten counts make a microsecond, and the 7 extra counts are less than one, so they are dropped.
  // 30 days are about 2.6 × 10^13 counts, and multiplying those by 10^6 first would overflow 64
  // bits.
  TestClock::counter += thirtyDaysMicros * 10 + 7;
  EXPECT_EQ(Timing_GetMicroseconds(), thirtyDaysMicros);
}

TEST_F(TimingTest, PlainWaitIsClampedToThreeSeconds) {
  Timing_WaitMicroseconds(5000000, false);
  Timing_WaitMicroseconds(0, false);
  Timing_WaitMicroseconds(-5, true);
  // Zero and negative waits return without sleeping, so only the first call is recorded, cut from
  // 5 s to 3 s.
  ASSERT_EQ(TestClock::waits.size(), 1u);
  EXPECT_EQ(TestClock::waits[0], 3000000);
}

TEST_F(TimingTest, PreciseWaitSleepsAllButTheMargin) {
  TestClock::step = 100;  // each clock read is 100 µs later
  Timing_WaitMicroseconds(8000, true);
  EXPECT_TRUE(TestClock::waits.empty()) << "8 ms is inside the 10 ms margin: busy-wait only";
  // 8000 µs at 100 µs per read takes at least 80 reads.
  EXPECT_GE(TestClock::reads, 80);

  Timing_WaitMicroseconds(25000, true);
  ASSERT_EQ(TestClock::waits.size(), 1u);
  // 25000 minus the margin of 10000 is slept, and the rest is spent reading the clock.
  EXPECT_EQ(TestClock::waits[0], 15000);

  Timing_SetSleepMargin(0);
  TestClock::waits.clear();
  Timing_WaitMicroseconds(25000, true);
  ASSERT_EQ(TestClock::waits.size(), 1u);
  // Without a margin the whole wait is slept.
  EXPECT_EQ(TestClock::waits[0], 25000);
}

TEST_F(TimingTest, PreciseWaitPumpsMessages) {
  static int pumped;
  pumped = 0;
  Timing_SetMessagePump([] { ++pumped; });
  // The 5 ms wait is inside the margin, so it is spent in the busy loop, where the pump is called.
  // The step makes that loop end.
  TestClock::step = 1000;
  Timing_WaitMicroseconds(5000, true);
  // Removed again so that later waits do not call this test's counter.
  Timing_SetMessagePump(nullptr);
  EXPECT_GT(pumped, 0);
}

TEST_F(TimingTest, FixedRatePacerAdvancesByNominalFrames) {
  FramePacer pacer;
  FramePacer::SetFPS(&pacer, 60);
  for (int i = 0; i < 3; ++i) {
    TestClock::counter += 1000 * (i + 1);  // real time between ticks does not matter
    FramePacer::Tick(&pacer);
    // 1000000 / 60 is cut to 16666 µs, whatever time really passed.
    EXPECT_EQ(pacer.frameLength, 16666);
  }
  EXPECT_EQ(pacer.gameTime, 3 * 16666);
  // The set rate is returned as it was given. Working it out from 16666 µs would give slightly
  // more than 60.
  EXPECT_EQ(FramePacer::GetFPS(&pacer), 60.0);
}

TEST_F(TimingTest, RealTimePacerFollowsTheClock) {
  FramePacer pacer;
  // A rate of 0 selects real time, where the frame length is measured from the clock.
  FramePacer::SetFPS(&pacer, 0);
  EXPECT_EQ(FramePacer::GetFPS(&pacer), 30.0) << "before any tick";
  FramePacer::Tick(&pacer);  // first tick measures from zero
  TestClock::counter += 20000;
  FramePacer::Tick(&pacer);
  EXPECT_EQ(pacer.frameLength, 20000);
  // 1000000 / 20000 µs gives 50 frames per second.
  EXPECT_EQ(FramePacer::GetFPS(&pacer), 50.0);
}

TEST_F(TimingTest, PausedPacerKeepsGameTime) {
  FramePacer pacer;
  FramePacer::SetFPS(&pacer, 50);
  FramePacer::Tick(&pacer);
  pacer.paused = 1;
  int64_t before = pacer.lastTime;
  FramePacer::Tick(&pacer);
  // At 50 fps the first tick added 20000 µs. The paused tick adds nothing to game time, yet
  // lastTime still moves on by one frame.
  EXPECT_EQ(pacer.gameTime, 20000);
  EXPECT_EQ(pacer.frameLength, 20000);
  EXPECT_EQ(pacer.lastTime, before + 20000);
  FramePacer::Reset(&pacer);
  EXPECT_EQ(pacer.gameTime, 0);
  // Reset also ends the pause, besides setting game time back to zero.
  EXPECT_EQ(pacer.paused, 0);
}

}  // namespace
