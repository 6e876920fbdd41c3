// The hand-driven clock of the tests that run frames. Only the thread that installed it (the one
// that starts the game and runs its frames) moves it: by `stepPerRead` microseconds at each of its
// readings and by the length of each of its waits. Other threads (job workers polling their queues,
// the collector between passes, an audio device's thread) read it without moving it and sleep for
// real, so the times a game reads move only with its frames and the test's own steps, and never
// backwards.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "core/Timing.h"
#include "platform/clock.h"

namespace testing_clock {

struct ClockSetup {
  static constexpr int64_t kKeep = -1;
  int64_t start = kKeep;   // where the counter starts; kKeep goes on from where it is
  int64_t stepPerRead = 0;  // how far each of the owner's readings moves it
  // The longest a wait of another thread sleeps for real (a device thread waiting out a block need
  // not hold a test up for the whole block).
  int64_t longestSleep = std::numeric_limits<int64_t>::max();
  // Whether the owner's waits move it; when not, the owner sleeps like the others and only the
  // test moves the clock.
  bool waitsMove = true;
  // Whether the owner's waits also move it by the frame pacer's sleep margin and a millisecond: the
  // pacer sleeps the asked time less that margin in whole milliseconds, then reads the clock until
  // the frame's time has passed, which a clock moved only by the asked waits and not by readings
  // would never reach.
  bool waitsCoverThePacersMargin = false;
};

struct TestClock {
  static inline std::atomic<int64_t> counter{1000000};
  static inline std::atomic<int64_t> step{0};
  static inline std::atomic<int64_t> longestSleep{std::numeric_limits<int64_t>::max()};
  static inline std::atomic<bool> waitsMove{true};
  static inline std::atomic<bool> coverMargin{false};
  static inline std::atomic<std::thread::id> owner{};

  static bool Owner() { return std::this_thread::get_id() == owner.load(); }
  static int64_t Frequency() { return 1000000; }
  static int64_t Counter() { return Owner() ? counter += step.load() : counter.load(); }
  static int64_t TickMs() { return counter.load() / 1000; }
  static void Wait(int64_t micros) {
    if (waitsMove.load() && Owner())
      counter += micros + (coverMargin.load() ? (int64_t(Timing_GetSleepMargin()) + 1) * 1000 : 0);
    else std::this_thread::sleep_for(std::chrono::microseconds(std::min(micros, longestSleep.load())));
  }
  static void Advance(int64_t micros) { counter += micros; }

  // Makes it the runner's clock, owned by the calling thread.
  static void Install(const ClockSetup& setup = {}) {
    static const plat::ClockOps kOps = {Frequency, Counter, TickMs, Wait};
    if (setup.start != ClockSetup::kKeep) counter = setup.start;
    step = setup.stepPerRead;
    longestSleep = setup.longestSleep;
    waitsMove = setup.waitsMove;
    coverMargin = setup.waitsCoverThePacersMargin;
    owner = std::this_thread::get_id();
    plat::Clock_SetOps(&kOps);
    Timing_Init();
  }
  static void Uninstall() {
    plat::Clock_SetOps(nullptr);
    Timing_Init();
  }
};

}  // namespace testing_clock
