// Run_Main: the frame loop: Run_Frame with its pacing and frame lock, Run_Step with its phases,
// the update passes of Run_Update in their fixed order, and Run_FlushPendingLists between them.
#pragma once
#include <cstdint>

#include "room/Room_Run.h"

struct Mutex;

// True while frames are to be run: set by the game start, cleared by a quit request and by the
// room-change handling when the game ends.
extern bool g_GameRunning;
// Set when the window asked to quit (a close or a destroyed window).
extern bool g_QuitRequested;
// The process exit code: game_end's argument, 1 after a fatal error, else 0 (a closed window too).
extern int32_t g_ExitCode;

// One turn of the main loop: wait for the frame's turn, then audio, the step, drawing and the room
// change under the frame lock. Returns the target speed.
int32_t Run_Frame();
// The game part of a frame: input, the update passes, removal of destroyed instances, drawing and
// one collection step; while a step routine is installed, that routine instead.
void Run_Step();
void Run_Update();
// The phases of Run_Step, which a step routine calls with the step context:
// the step's delta time and the render-state reset (a queued game load is Run_Step's own);
void Run_StepBegin(void* context);
// input ("IO&Tandry"); false when a game that pauses in the background has lost the focus;
bool Run_StepInput(void* context);
// Run_Update;
void Run_UpdateThunk(void* context);
// unless a room change is pending, the "Draw" (texture loads, removal of destroyed instances) and
// "Scroll" phases;
void Run_StepDraw(void* context);
// unless a room change is pending, one incremental collection step.
void Run_StepCollect(void* context);
// Applies the instance changes that passes queued: activation, object changes, depth changes.
void Run_FlushPendingLists();

// Replaces the whole step while set (rollback sessions).
void Run_SetStepCallback(void (*callback)(void* context));
void* Run_GetStepContext();

// Rollback sessions (Run_SetRollbackActive and the frames): room/Room_Run.h.

// The frame lock "g_pBufferMutex", held from the audio tick to the end of the room change.
Mutex* Run_FrameMutex();
void Run_UnlockFrameMutex(bool held);

// Frame timing, read by the fps builtins, the sequences and the debugger.
int32_t Run_GetFPS();            // frames begun during the previous whole second
double Run_GetFPSReal();         // the debug overlay's rate of the last frame, from its "Total" marker
int64_t Run_GetStepDelta();      // microseconds between the starts of the last two steps (delta_time)
int32_t Run_GetTargetSpeed();
// Adds the read-only builtin variables fps and fps_real at their place among the global variables.
void Run_AddFrameVariables();
int32_t Run_GetDrawnFrames();
// A loaded game sets the step counter it was saved with.
void Run_SetDrawnFrames(int32_t frames);
// Sets the frame and second start times (Run_Start, before the first frame).
void Run_ResetFrameTiming();
// The frame limiter (the debugger switches it off); on at start.
void Run_SetFrameLimiter(bool on);
// The idle-time deletion of released objects: there are no per-kind free lists here (the
// collector's thread frees), so the whole budget is left.
int64_t Run_DeleteReleasedObjects(int64_t budget);

// Multimedia-timer resolution stand-in: the period in force lowers the sleep margin.
void SetSchedulerResolution(int32_t periodMs);
int32_t GetSchedulerResolution();  // -1 when none is set

// Draw events enabled (draw_enable_drawevent); on at start.
extern bool g_DrawEnabled;
