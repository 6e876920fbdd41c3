// Profiler: the per-frame profiler. It times nested blocks (builtin calls, code entries and named
// engine phases) in microseconds into a call tree, and either hands its figures to the debugger
// link or writes a text report to the file of "-profiledump".
//
// Between calls: item 0 is the root (key 0) and every other item hangs below the item that was
// current when its block began; the block stack holds the open blocks, innermost last, and the
// current item is the top block's item (the root when none is open). Items are never removed
// while a profile runs: new ones only extend the table. The time spent inside Profiler_Begin is
// added to the overhead and kept out of every open block and of the frame time.
#pragma once
#include <cstdint>

#include "core/DebugMarks.h"

class IBuffer;

// Blocks the stack starts with room for, and grows by.
constexpr int32_t kProfilerBlockStep = 10;
// Items the table starts with; it doubles when the count reaches capacity - 1.
constexpr int32_t kProfilerFirstItems = 128;
// Entries the sample stream starts with when it is on; it doubles when full.
constexpr int32_t kProfilerFirstSamples = 32768;
// Report lines are cut to this many characters.
constexpr int32_t kProfilerLineChars = 1022;

// Once per run from Run_Start: with a dump path the profiler is on from the start and writes its
// report there every `intervalSeconds` (0 or less: only at exit); a path without a folder lands
// in the save area. Without a path it stays idle until the debugger link enables it.
void Profiler_Init(const char* dumpPath, int32_t intervalSeconds);
bool Profiler_IsInitialised();

void Profiler_Begin(uint32_t kind, uint32_t id);
// Closes the innermost block; nothing without an open block.
void Profiler_End();
// Profiler_End while collecting (unwind paths of timed code).
void Profiler_EndIfEnabled();

// Run_Frame's calls, in this order; the two block calls around Run_Step only while collecting.
void Profiler_FrameBegin();
void Profiler_BeginFrameBlock();
void Profiler_EndFrameBlock();
void Profiler_FrameEnd();
bool Profiler_IsCollecting();
// The overhead of the previous collected frame, which Run_Frame takes off its measured time.
int64_t Profiler_PreviousOverhead();

// On takes effect at the next frame begin; off stops collecting at once. Pausing (debugger pause,
// breakpoints, modal dialogs) stops collecting at once.
void Profiler_SetEnabled(bool on);
void Profiler_SetPaused(bool on);

// The debugger link's profile figures: a single s32 0 while a frame is open or before any frame
// ended; else the totals, the item tree and the sample stream, after which everything restarts.
void Profiler_WriteToDebugger(IBuffer* buffer);

// Writes the report (the run so far) over the dump file; says so on the debug console.
void Profiler_Dump();
// Runner_FinishRun: the last report of a run in dump mode.
void Profiler_DumpAtExit();
// Shut-down: frees everything; Profiler_Init may start again.
void Profiler_Free();

// The dump's name of a block, "[DoAStep]" for a phase (tests and the debugger link).
const char* Profiler_PhaseName(uint32_t phase);
// Frames counted since the last report to the debugger (the whole run in dump mode).
int32_t Profiler_FrameCount();
// Fills g_DebugMarks' profiler entries (the start-up does it before Run_Start).
void Profiler_InstallMarks();
