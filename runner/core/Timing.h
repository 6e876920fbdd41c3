// Timing: the one microsecond clock, timer and precise waits, and the frame pacer.
#pragma once
#include <cstdint>

void Timing_Init();
int64_t Timing_GetMicroseconds();
// The counter reading taken at Timing_Init (the randomize builtin reads it).
int64_t Timing_GetStartCount();
// Waits at most 3 seconds. The precise form sleeps all but the sleep margin on
// a timer and polls the clock for the rest while pumping window messages; only
// the main thread uses it.
void Timing_WaitMicroseconds(int64_t micros, bool precise);
void Timing_Sleep(int64_t micros, bool precise);

// Sleep margin in milliseconds (10 at start): the end of each frame wait that is spun instead of
// slept. A margin longer than a second is a slip, not a setting: it would turn whole frames into a
// busy spin. Setting a value outside 0..kTimingMaxSleepMarginMs keeps the margin and says false.
constexpr int32_t kTimingMaxSleepMarginMs = 1000;
int32_t Timing_GetSleepMargin();
bool Timing_SetSleepMargin(int32_t ms);

// The main thread's message pump, called by the precise wait (the window layer installs it).
void Timing_SetMessagePump(void (*pump)());

struct FramePacer {
  int64_t gameTime = 0;     // sum of the lengths of frames ticked while not paused
  int64_t lastTime = 0;     // clock reading or computed boundary of the last tick
  uint8_t paused = 0;       // while set, ticks do not add to the game time
  double fps = 0.0;         // 0 or less: follow real time
  int64_t frameLength = 0;  // length of the last ticked frame

  static double GetFPS(const FramePacer* pacer);
  static int64_t SetFPS(FramePacer* pacer, double fps);
  static void Reset(FramePacer* pacer);
  static void Tick(FramePacer* pacer);
};

// The game's pacer, reset at fps 0 before start-up and ticked once per frame.
extern FramePacer g_GamePacer;

// delta_time: microseconds between the start of this frame's step and the start of the previous
// one; the frame step measures it, the game root of the time sources and the builtin variable read it.
extern int64_t g_DeltaTime;
