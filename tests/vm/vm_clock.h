// The test clock of the frame-service tests: the counter moves by `step` microseconds at every
// reading and by the length of every wait, but only on the thread that installed it; other threads
// (job workers, the collector) read it without moving it and sleep for real.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "core/Timing.h"
#include "platform/clock.h"

namespace testing_vm {

struct TestClock {
  static inline std::atomic<int64_t> counter{1000000};
  static inline int64_t step = 0;
  static inline std::thread::id owner;

  static bool Owner() { return std::this_thread::get_id() == owner; }
  static int64_t Frequency() { return 1000000; }
  static int64_t Counter() { return Owner() ? counter += step : counter.load(); }
  static int64_t TickMs() { return counter.load() / 1000; }
  static void Wait(int64_t micros) {
    if (Owner()) counter += micros;
    else std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }
  static void Advance(int64_t micros) { counter += micros; }

  // Makes it the runner's clock, read from the calling thread, moving `stepPerRead` a reading.
  static void Install(int64_t stepPerRead) {
    static const plat::ClockOps kOps = {Frequency, Counter, TickMs, Wait};
    owner = std::this_thread::get_id();
    step = stepPerRead;
    plat::Clock_SetOps(&kOps);
    Timing_Init();
  }
  static void Uninstall() {
    plat::Clock_SetOps(nullptr);
    Timing_Init();
  }
};

}  // namespace testing_vm
