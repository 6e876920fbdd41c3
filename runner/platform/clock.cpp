// Platform monotonic counter and timer waits over CLOCK_MONOTONIC.
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

#include <atomic>

namespace plat {

// Supplies time in nanoseconds, milliseconds and timed waits from the system's monotonic clock,
// through a table that can be swapped while running. The counter's unit matches the fixed
// frequency of one billion per second.
static int64_t RealFrequency() { return 1000000000; }

static int64_t RealCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static int64_t RealTickMs() { return RealCounter() / 1000000; }

static void RealWaitMicros(int64_t micros) {
  if (micros <= 0) return;
  // Absolute deadline so that signals cannot stretch the wait.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Nanoseconds past one second carry into tv_sec. Waiting 1500000 µs from .7 s gives ns =
  // 1200000000, so two seconds are added and 200000000 ns remain, as tv_nsec must stay below one
  // billion.
  int64_t ns = deadline.tv_nsec + (micros % 1000000) * 1000;
  deadline.tv_sec += static_cast<time_t>(micros / 1000000 + ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

static const ClockOps kRealOps = {RealFrequency, RealCounter, RealTickMs, RealWaitMicros};
static std::atomic<const ClockOps*> g_ops{&kRealOps};

const ClockOps& Clock_RealOps() { return kRealOps; }
void Clock_SetOps(const ClockOps* ops) { g_ops.store(ops ? ops : &kRealOps); }
const ClockOps& Clock_Ops() { return *g_ops.load(); }

int64_t Clock_ThreadCpuMicros() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace plat
