// Run_Main: Run_Frame (pacing, fps, frame lock, display changes, step, present, room change),
// Run_Step, Run_Update's passes and Run_FlushPendingLists.
#include "app/Run_Main.h"

#include <algorithm>
#include <cmath>

#include "anim/Particle_Main.h"
#include "anim/Sequence_Playback.h"
#include "anim/Sequence_Sprite.h"
#include "app/Game_Save.h"
#include "app/Run_Room.h"
#include "app/Window_Main.h"
#include "core/Code_Scratch.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/Timing.h"
#include "core/Variable_BuiltIn.h"
#include "data/Buffer_Manager.h"
#include "data/GameData_Header.h"
#include "data/Options_Main.h"
#include "draw/Sprite_Class.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_TextureGroups.h"
#include "input/IO_Events.h"
#include "input/IO_Main.h"
#include "input/Tandry_Functions.h"
#include "input/IO_VirtualKeys.h"
#include "audio/Audio_Main.h"
#include "input/Video_Player.h"
#include "net/Function_Network.h"
#include "net/Wallpaper_Network.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "room/Effect_Manager.h"
#include "vm/Debug_Link.h"
#include "room/Room_Class.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "objects/Event_Passes.h"
#include "physics/Physics_Variables.h"
#include "physics/Physics_World.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Collision_Tree.h"
#include "objects/Object_Main.h"
#include "objects/TimeLine_Main.h"
#include "objects/TimeSource_Class.h"
#include "vm/DebugOverlay.h"
#include "vm/Profiler.h"

bool g_GameRunning = false;
bool g_QuitRequested = false;
int32_t g_ExitCode = 0;
bool g_DrawEnabled = true;

namespace {

constexpr int32_t kDefaultSpeed = 60;          // frames per second without a room
constexpr float kMicrosPerSecond = 1000000.0f;
constexpr float kMaxWait = 1000000.0f;         // a frame never waits longer than a second
// The divisor rule lets the present pace the game when refresh / speed is this close to a whole
// number below kMaxDivisor.
constexpr float kDivisorTolerance = 0.1f;
constexpr int32_t kMaxDivisor = 5;
// Linux timers: the finest and coarsest period a scheduler resolution may ask for (ms).
constexpr int32_t kTimerPeriodMin = 1;
constexpr int32_t kTimerPeriodMax = 1000000;

int64_t g_frameEntry = 0;      // when Run_Frame was entered
int64_t g_frameStart = 0;      // when the frame's work began (after the wait)
int64_t g_secondStart = 0;
int32_t g_framesThisSecond = 0;
int32_t g_fps = 0;
int32_t g_targetSpeed = kDefaultSpeed;
bool g_frameLimiter = true;
int32_t g_drawnFrames = 0;
int64_t g_stepStart = -1;
int64_t g_stepDelta = 0;
void (*g_stepCallback)(void*) = nullptr;
void* g_stepContext = nullptr;

int32_t g_schedulerPeriod = -1;
int32_t g_savedSleepMargin = 0;

bool SecondGeneration() { return GameData_Header().word11 >= 2; }

// The target speed of the frame and whether the divisor rule may apply (false: no wait at all).
int32_t TargetSpeed(bool* paced) {
  *paced = true;
  if (SecondGeneration()) {
    FramePacer::Tick(&g_GamePacer);
    if (g_GamePacer.fps > 0.0) return int32_t(FramePacer::GetFPS(&g_GamePacer));
    *paced = false;
    return kDefaultSpeed;
  }
  int32_t speed = kDefaultSpeed;
  if (!Room_CurrentSpeed(&speed)) return kDefaultSpeed;
  return speed;
}

// Frame pacing: the idle time goes to main-thread jobs, then the rest is slept.
void WaitForFrame(int64_t wait, bool paced) {
  if (!g_frameLimiter) return;
  GR_FrameTiming& t = g_FrameTiming;
  // The swap chain cannot wait for a vertical blank on its own output (a GL buffer swap has no
  // such wait): the frame is paced by sleeping, never by the present.
  if (g_SwapChain == nullptr || g_SwapChain->GetContainingOutput() < 0) t.sleepFallback = true;
  if (!t.sleepTiming && !t.sleepFallback) {
    t.vsyncDivisor = g_Display.vsync ? 1 : 0;
    if (paced) {
      const float x = t.displayRefreshRate / float(g_targetSpeed);
      const float n = (x - std::floor(x)) > 0.5f ? std::ceil(x) : std::floor(x);
      if (std::fabs(x - n) < kDivisorTolerance && n < float(kMaxDivisor)) {
        t.vsyncDivisor = std::max(t.vsyncDivisor, int32_t(n));
        wait = 0;
      }
    }
  }
  const TimingMark timing(kTimingWait, "TimingWait");
  const ProfilerPhaseMark mark(kPhaseRoomSpeedSync);
  if (g_pJobManager != nullptr) wait = g_pJobManager->RunMainThreadJobs(wait);
  if (wait > 0) wait = Run_DeleteReleasedObjects(wait);
  Timing_Sleep(wait, true);
}

void CountFrame(int64_t now) {
  if (now / 1000000 > g_secondStart / 1000000) {
    g_fps = g_framesThisSecond;
    g_framesThisSecond = 0;
    g_secondStart = now;
  }
  g_secondStart = std::min(g_secondStart, now);
  ++g_framesThisSecond;
}

// Applies what passes queued; true when the update must stop (a room change is pending).
bool FlushAndStop() {
  Run_FlushPendingLists();
  return g_RoomChange != kRoomChangeNone;
}

// image_index advances by image_speed and wraps at the sprite's frame count with Animation End. In
// second-generation games image_speed scales the sprite's own speed, counted per game frame or per
// second of the game's frame rate, and a sprite played by its own sequence follows its head.
void AnimateImage(CInstance* instance, double fps) {
  if (!SecondGeneration()) {
    instance->i_imageindex += instance->i_imagespeed;
  } else {
    if (Sequence_AnimateInstanceSprite(instance, fps)) return;
    if (const CSprite* sprite = Sprite_Data(instance->i_spriteindex)) {
      if (sprite->playbackSpeedType != 0)
        instance->i_imageindex += instance->i_imagespeed * sprite->playbackSpeed;
      else if (fps != 0)
        instance->i_imageindex += float(double(sprite->playbackSpeed) / fps * double(instance->i_imagespeed));
    } else {
      instance->i_imageindex += instance->i_imagespeed;
    }
  }
  const float count = instance->GetImageNumber();
  if (count <= 0) return;
  bool wrapped = false;
  if (instance->i_imageindex >= count) {
    instance->i_imageindex -= count;
    wrapped = true;
  } else if (instance->i_imageindex < 0) {
    instance->i_imageindex += count;
    wrapped = true;
  }
  if (wrapped) Event_Perform(instance, instance, kEventOther, kOtherAnimationEnd);
}

template <typename Visit>
void ForEachActive(Visit visit) {
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNextRoom;
    if (!i->IsAbsent()) visit(i);
    i = next;
  }
}

}  // namespace

// The buffers' frame lock: job workers that touch buffers take it too, so they wait for the frame.
Mutex* Run_FrameMutex() { return Buffer_FrameMutex(); }
void Run_UnlockFrameMutex(bool held) {
  if (held) Mutex_Unlock(Run_FrameMutex());
}

int32_t Run_GetFPS() { return g_fps; }
double Run_GetFPSReal() { return DebugOverlay_GetFrameRate(); }

namespace {
bool GV_Fps(CInstance*, int32_t, RValue* result) {
  RValue_InitReal(result, Run_GetFPS());
  return true;
}
bool GV_FpsReal(CInstance*, int32_t, RValue* result) {
  RValue_InitReal(result, Run_GetFPSReal());
  return true;
}
}  // namespace

void Run_AddFrameVariables() {
  BuiltinVar_Add("fps", GV_Fps, nullptr, false);
  BuiltinVar_Add("fps_real", GV_FpsReal, nullptr, false);
}
int64_t Run_GetStepDelta() { return g_stepDelta; }
int32_t Run_GetTargetSpeed() { return g_targetSpeed; }
int32_t Run_GetDrawnFrames() { return g_drawnFrames; }
void Run_SetDrawnFrames(int32_t frames) { g_drawnFrames = frames; }
void Run_SetFrameLimiter(bool on) { g_frameLimiter = on; }
int64_t Run_DeleteReleasedObjects(int64_t budget) { return budget; }

void Run_ResetFrameTiming() {
  const int64_t now = Timing_GetMicroseconds();
  g_frameEntry = g_frameStart = g_secondStart = now;
  g_framesThisSecond = 0;
  g_fps = 0;
  g_stepStart = -1;
  g_stepDelta = 0;
  g_drawnFrames = 0;
}

void Run_SetStepCallback(void (*callback)(void*)) { g_stepCallback = callback; }
void* Run_GetStepContext() { return g_stepContext; }

void SetSchedulerResolution(int32_t period) {
  if (g_schedulerPeriod > 0) {
    DebugConsole->Output("Unsetting previous scheduler resolution of %d\n", g_schedulerPeriod);
    g_schedulerPeriod = -1;
    Timing_SetSleepMargin(g_savedSleepMargin);
  }
  if (period <= 0) return;
  period = std::clamp(period, kTimerPeriodMin, kTimerPeriodMax);
  g_schedulerPeriod = period;
  DebugConsole->Output("Setting scheduler resolution to %d\n", period);
  g_savedSleepMargin = Timing_GetSleepMargin();
  if (uint32_t(g_savedSleepMargin) > uint32_t(period)) Timing_SetSleepMargin(period);
}

int32_t GetSchedulerResolution() { return g_schedulerPeriod > 0 ? g_schedulerPeriod : -1; }

namespace {
// Every way out of a frame ends the profiler's frame.
struct ProfilerFrame {
  ProfilerFrame() { Profiler_FrameBegin(); }
  ~ProfilerFrame() { Profiler_FrameEnd(); }
  ProfilerFrame(const ProfilerFrame&) = delete;
  ProfilerFrame& operator=(const ProfilerFrame&) = delete;
};
}  // namespace

int32_t Run_Frame() {
  ScratchMemory_Reset();
  const ProfilerFrame profiled;
  const int64_t entry = Timing_GetMicroseconds();
  // The time sources' real-time clocks advance by the time between frame entries.
  TimeSource_FrameElapsed(std::max<int64_t>(0, entry - g_frameEntry));
  g_frameEntry = entry;
  g_frameStart = std::min(g_frameStart, entry);

  bool paced = true;
  g_targetSpeed = TargetSpeed(&paced);
  g_FrameTiming.targetSpeed = g_targetSpeed;

  // The profiler's own time in the previous frame is not the game's.
  const int64_t elapsed = g_frameEntry - g_frameStart - (Profiler_IsCollecting() ? Profiler_PreviousOverhead() : 0);
  int64_t wait = 0;
  if (paced) {
    // Bounded before it becomes an integer: a speed below 1 a second (truncated to 0) waits the
    // longest wait, a second, instead of none.
    const float w = kMicrosPerSecond / float(g_targetSpeed) - float(elapsed);
    wait = int64_t(std::min(std::max(0.0f, w), kMaxWait));
  }
  WaitForFrame(wait, paced);
  if (!g_GameRunning) return kDefaultSpeed;
  // Paused by the debugger: the game stands still between frames, only the link is served.
  if (Debug_IsPaused()) {
    Debug_Update();
    return kDefaultSpeed;
  }

  const int64_t now = Timing_GetMicroseconds();
  g_frameStart = now;
  CountFrame(now);
  // A live wallpaper that other windows cover runs nothing of the frame.
  if (Window_WallpaperHidden()) return kDefaultSpeed;

  Mutex_Lock(Run_FrameMutex());
  try {
    Audio_Tick();  // under the frame lock, before the step
    if (g_DisplayChangeCountdown > 1) {
      GR_Window_ApplySize();
      --g_DisplayChangeCountdown;
    } else if (g_DisplayChangeCountdown == 1) {
      GR_D3D_HandleReset();
      g_DisplayChangeCountdown = 0;
    }
    Start_Frame();
    // The whole step is the profiler's "DoAStep" block.
    const bool profiling = Profiler_IsCollecting();
    if (profiling) Profiler_BeginFrameBlock();
    Run_Step();
    if (profiling && Profiler_IsCollecting()) Profiler_EndFrameBlock();
    IO_DrawVirtualKeys();
    End_Frame(g_RoomChange < 0 && g_DrawEnabled);
    if (Run_HandleRoomChange()) {
      Run_UnlockFrameMutex(true);
      return kDefaultSpeed;
    }
  } catch (...) {
    Run_UnlockFrameMutex(true);
    throw;
  }
  Run_UnlockFrameMutex(true);
  Debug_Update();
  bool ignored = true;
  return SecondGeneration() ? g_targetSpeed : TargetSpeed(&ignored);
}

void Run_StepBegin(void*) {
  const int64_t now = Timing_GetMicroseconds();
  g_stepDelta = g_stepStart < 0 ? 0 : now - g_stepStart;
  g_stepStart = now;
  g_DeltaTime = g_stepDelta;  // delta_time and the time sources read it

  // "Garbage Collector" (a marker opened and closed at once): the render states are re-applied
  // at the start of every step.
  DebugOverlay_BeginTiming(kTimingCollector, "Garbage Collector");
  DebugOverlay_EndTiming();
  g_RenderStateManager.ApplyAll();
}

bool Run_StepInput(void*) {
  const TimingMark marker(kTimingIO, "IO&Tandry");
  IO_Update();
  OS_UpdatePauseEvent();
  Tandry_CheckOpeners();
  // A game that pauses in the background only keeps its input up to date.
  return !(Options_Get().pauseInBackground && g_MainWindow != nullptr && !g_WindowFocus);
}

void Run_StepDraw(void*) {
  if (g_RoomChange != kRoomChangeNone) return;
  {
    const TimingMark marker(kTimingDraw, "Draw");
    // Queued texture, group and sprite loads take their one step of the frame first.
    if (g_TextureLoadManager != nullptr) g_TextureLoadManager->Update();
    Room_RemoveDestroyedInstances();
    if (g_DrawEnabled) {
      Run_FlushPendingLists();
      DrawRoom();
    }
    Cursor_AdvanceImage();  // also while draw events are disabled
  }
  const TimingMark marker(kTimingScroll, "Scroll");
  Room_ScrollBackgrounds();
  Video_Update();
  Run_FlushPendingLists();
  ++g_drawnFrames;
}

void Run_StepCollect(void*) {
  if (g_RoomChange != kRoomChangeNone) return;
  const TimingMark marker(kTimingCollector, "Garbage Collector");
  GC_Collect(-1);  // one incremental step
}

void Run_Step() {
  if (g_stepCallback != nullptr) {
    g_stepCallback(g_stepContext);
    return;
  }
  Run_StepBegin(g_stepContext);
  // A game_load of the previous frame is applied before any input or event of this step.
  Game_ApplyPendingLoad();
  if (!Run_StepInput(g_stepContext)) return;
  Run_Update();
  if (g_RoomChange != kRoomChangeNone) return;
  Run_StepDraw(g_stepContext);
  Run_StepCollect(g_stepContext);
}

void Run_UpdateThunk(void*) { Run_Update(); }

void Run_Update() {
  const TimingMark marker(kTimingUpdate, "Update");
  const ProfilerPhaseMark mark(kPhaseHandleInstanceMovement);
  if (Run_Room == nullptr) return;

  // Previous positions and image animation, in list order.
  // The game pacer's frame rate as it stands, fractions kept: sprites, backgrounds and tilemaps
  // counted per second advance by their speed over it.
  const double fps = FramePacer::GetFPS(&g_GamePacer);
  bool anyTimeline = false;
  ForEachActive([&anyTimeline, fps](CInstance* i) {
    if ((i->m_Instflags & kInstTimelineRunning) != 0) anyTimeline = true;
    i->i_xprevious = i->i_x;
    i->i_yprevious = i->i_y;
    if (i->pPath != nullptr) i->pPath->i_pathpositionprevious = i->pPath->i_pathposition;
    AnimateImage(i, fps);
  });
  // The layers scroll and animate before the Begin Step events.
  Layer_UpdateRoom(Run_Room, fps);

  Sequence_CallStepEvents(Run_Room, kEventStep, kStepBegin);
  Events_Step(kStepBegin);
  if (FlushAndStop()) return;
  // Its events reach the scripts in this frame's asynchronous pass.
  Network_Poll();
  if (anyTimeline) {
    TimeLine_StepAll();
    if (FlushAndStop()) return;
  }
  Events_TimeSources();
  if (FlushAndStop()) return;
  Events_Alarms();
  if (FlushAndStop()) return;
  IO_DispatchKeyboardEvents();
  if (FlushAndStop()) return;
  Events_Joystick();
  if (FlushAndStop()) return;
  IO_DispatchMouseEvents();
  if (FlushAndStop()) return;
  EffectsManager::Step(nullptr);
  Sequence_UpdateRoomSequences(Run_Room);
  Sequence_CallStepEvents(Run_Room, kEventStep, kStepNormal);
  Events_Step(kStepNormal);
  if (FlushAndStop()) return;
  Sequence_DispatchSpriteMessages();
  Sequence_ClearSpriteMessages();

  // Motion: the physics world's step when the room has one, else each instance on its own.
  if (Room_HasPhysicsWorld()) {
    PhysicsWorldUpdate(Run_Room->m_pPhysicsWorld, Physics_GameSpeed());
  } else if (Run_Room != nullptr) {
    const int64_t stamp = Event_TakePassStamp();
    // The next link is read after the instance's End Of Path event, so an instance that event makes
    // (appended to the list) is moved in this step too, wherever its maker stands; it gets no End
    // Of Path of its own here. Nothing leaves the list during the step: only flushes unlink.
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
      if (i->IsAbsent()) continue;
      i->ApplyFrictionGravity();
      if (i->AdvancePath() && i->m_creationCounter <= stamp) Event_Perform(i, i, kEventOther, kOtherEndOfPath);
      i->SetPosition(i->i_x + i->i_hspeed, i->i_y + i->i_vspeed);
    }
  }
  if (FlushAndStop()) return;

  Events_OtherChecks();
  if (FlushAndStop()) return;
  Events_Http();
  if (FlushAndStop()) return;
  if (!Room_HasPhysicsWorld()) {
    Collision_ProcessEvents();
    if (FlushAndStop()) return;
  }
  Sequence_CallStepEvents(Run_Room, kEventStep, kStepEnd);
  Events_Step(kStepEnd);
  if (FlushAndStop()) return;
  {
    const ProfilerPhaseMark particles(kPhaseParticleSystemUpdateAll);
    ParticleSystem_UpdateAll();
  }
  // The live-wallpaper host's pings and messages, last of the update.
  if (g_wallpaper_mode) NetworkManager::Process();
}

void Run_FlushPendingLists() {
  const ProfilerPhaseMark mark(kPhaseUpdateActiveLists);
  if (g_ActivationChangeList.count > 0) {
    Room_ApplyActivation();
    g_ActivationChangeList.count = 0;
  }
  // Entries added while a list is applied are applied in the same call: the count is re-read.
  for (int32_t k = 0; k < g_ChangedObjectList.count; ++k) {
    auto* instance = static_cast<CInstance*>(g_ChangedObjectList.items[k]);
    instance->RelinkObjectLists();
    instance->m_Instflags &= ~kInstObjectChanged;
  }
  g_ChangedObjectList.count = 0;
  // Depth changes move instances between layers.
  for (int32_t k = 0; k < g_InstanceDepthChangeList.count; ++k)
    Layer_SyncInstanceDepth(Run_Room, static_cast<CInstance*>(g_InstanceDepthChangeList.items[k]));
  g_InstanceDepthChangeList.count = 0;
  // Particle systems whose depth changed move to a layer of that depth.
  ParticleSystem_ApplyPendingDepths();
  // Streams refill here too when their worker thread could not start.
  Audio_UpdateStreams();
}
