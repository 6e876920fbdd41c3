// Timing: one microsecond clock over the platform counter, waits and the frame pacer.
#include "core/Timing.h"

#include <atomic>

#include "platform/clock.h"

namespace {

// A wait never blocks longer than this, whatever the caller asks.
constexpr int64_t kMaxWaitMicros = 3000000;
constexpr int32_t kDefaultSleepMarginMs = 10;
constexpr int64_t kNanosPerSecond = 1000000000;

std::atomic<int64_t> g_frequency{0};
std::atomic<int64_t> g_startCount{0};
std::atomic<int32_t> g_sleepMargin{kDefaultSleepMarginMs};
std::atomic<void (*)()> g_messagePump{nullptr};

}  // namespace

FramePacer g_GamePacer;
int64_t g_DeltaTime = 0;

void Timing_Init() {
  const plat::ClockOps& clock = plat::Clock_Ops();
  int64_t frequency = clock.frequency();
  g_frequency.store(frequency);
  g_startCount.store(frequency > 0 ? clock.counter() : clock.tickMs() * 1000);
}

int64_t Timing_GetMicroseconds() {
  const plat::ClockOps& clock = plat::Clock_Ops();
  int64_t frequency = g_frequency.load(std::memory_order_relaxed);
  if (frequency <= 0) return clock.tickMs() * 1000 - g_startCount.load(std::memory_order_relaxed);
  int64_t elapsed = clock.counter() - g_startCount.load(std::memory_order_relaxed);
  // The real clock counts nanoseconds: one division by a constant (the profiler reads the clock
  // three times a block).
  if (frequency == kNanosPerSecond) return elapsed / 1000;
  // Whole seconds and the remainder apart, so that elapsed × 1,000,000 never
  // overflows however long the process runs.
  int64_t seconds = elapsed / frequency;
  int64_t rest = elapsed % frequency;
  return seconds * 1000000 + rest * 1000000 / frequency;
}

int64_t Timing_GetStartCount() { return g_startCount.load(); }

void Timing_WaitMicroseconds(int64_t micros, bool precise) {
  if (micros <= 0) return;
  if (micros > kMaxWaitMicros) micros = kMaxWaitMicros;
  const plat::ClockOps& clock = plat::Clock_Ops();
  if (!precise) {
    clock.waitMicros(micros);
    return;
  }
  int64_t start = Timing_GetMicroseconds();
  // A negative margin counts as 0: it would sleep past the deadline.
  const int32_t margin = g_sleepMargin.load() > 0 ? g_sleepMargin.load() : 0;
  int64_t ms = (micros - int64_t(margin) * 1000) / 1000;
  if (ms > 0) clock.waitMicros(ms * 1000);
  for (;;) {
    if (auto pump = g_messagePump.load()) pump();
    int64_t now = Timing_GetMicroseconds();
    if (now >= start + micros || now < start) break;
  }
}

void Timing_Sleep(int64_t micros, bool precise) { Timing_WaitMicroseconds(micros, precise); }

int32_t Timing_GetSleepMargin() { return g_sleepMargin.load(); }
bool Timing_SetSleepMargin(int32_t ms) {
  if (ms < 0 || ms > kTimingMaxSleepMarginMs) return false;
  g_sleepMargin.store(ms);
  return true;
}
void Timing_SetMessagePump(void (*pump)()) { g_messagePump.store(pump); }

double FramePacer::GetFPS(const FramePacer* p) {
  if (p->fps > 0.0) return p->fps;
  if (p->frameLength > 0) return 1000000.0 / static_cast<double>(p->frameLength);
  return 30.0;
}

int64_t FramePacer::SetFPS(FramePacer* p, double fps) {
  p->fps = fps;
  Reset(p);
  return p->lastTime;
}

void FramePacer::Reset(FramePacer* p) {
  p->gameTime = 0;
  p->lastTime = p->fps > 0.0 ? Timing_GetMicroseconds() : 0;
  p->frameLength = 0;
  p->paused = 0;
}

void FramePacer::Tick(FramePacer* p) {
  // A fixed rate advances by the nominal frame length, not the real time.
  int64_t next = p->fps > 0.0 ? p->lastTime + static_cast<int64_t>(1000000.0 / p->fps) : Timing_GetMicroseconds();
  p->frameLength = next - p->lastTime;
  p->lastTime = next;
  if (!p->paused) p->gameTime += p->frameLength;
}
