// Platform monotonic counter and timer waits (CLOCK_MONOTONIC, clock_nanosleep).
#pragma once
#include <cstdint>

namespace plat {

// The clock goes through a table so that tests can drive time by hand.
struct ClockOps {
  int64_t (*frequency)();              // counts per second; 0 when there is no counter
  int64_t (*counter)();                // monotonic count
  int64_t (*tickMs)();                 // milliseconds since boot (fallback when frequency is 0)
  void (*waitMicros)(int64_t micros);  // relative timer wait of the calling thread
};
const ClockOps& Clock_RealOps();
void Clock_SetOps(const ClockOps* ops);  // null restores the real clock
const ClockOps& Clock_Ops();

// The processor time the calling thread has used, in microseconds (not the table's clock: time a
// busy machine gives to other programs does not count).
int64_t Clock_ThreadCpuMicros();

}  // namespace plat
