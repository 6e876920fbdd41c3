// Debug_Break: breakpoints as break words patched into the bytecode, the pause, run, step,
// breakpoint-list and restart requests of the debugger, the step test of the interpreter's debug
// loop and the paused loop that keeps the link served while the game stands still.
//
// Invariant: entries 0 to 254 are the only ones ever taken, so entry 255 stays free; a taken entry
// names an instruction word of a prepared code block, and its saved word is that instruction's
// own word (never a break word).
#include <cstring>

#include "core/Console.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "net/Network_Server.h"
#include "room/Room_Run.h"
#include "vm/Debug_Link.h"
#include "vm/Debug_Request.h"
#include "vm/Profiler.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Listing.h"

Breakpoint g_Breakpoints[kBreakpointEntries];
bool g_BreakpointsSuspended = false;
int32_t g_StepMode = -1;
int32_t g_StepLine = -1;
const char* g_StepCode = nullptr;
int32_t g_StepDepth = 0;

namespace {

void BpFreeEntry(Breakpoint& b) {
  delete[] b.condition;
  b = Breakpoint{};
}

Breakpoint* BpFind(const uint8_t* address) {
  for (int32_t i = 0; i < kBreakpointUsable; ++i)
    if (g_Breakpoints[i].address == address) return &g_Breakpoints[i];
  return nullptr;
}

int32_t BpLineOf(const VMFrame* frame, int32_t offset) {
  const VMBuffer* buffer = frame->buffer;
  if (buffer == nullptr || buffer->m_lineTable == nullptr || buffer->m_lineCount == 0) return -1;
  const VMLineEntry* entry =
      VM_FindLineEntry(static_cast<const VMLineEntry*>(buffer->m_lineTable), buffer->m_lineCount, uint32_t(offset));
  return VM_GetLineNumber(entry, buffer->m_source, nullptr);
}

int32_t BpCallDepthOf(const VMFrame* frame) {
  int32_t depth = 0;
  for (const VMFrame* f = frame; f != nullptr; f = f->caller) depth += f->nestedDepth + 1;
  return depth;
}

// DoBreak's sub-operation 0: pauses unless the entry's condition says not to.
// A condition that ran until its budget was spent (its share of the frame's budget for the
// debugger's code, or what the frame had left) does not pause: the breakpoint is disabled (its
// instruction given back to the code, its entry freed) and the console says so, so a condition that
// loops costs one share, not one per hit. A condition met
// once the frame's debugger code has spent the budget (an endless watch earlier in the frame) is
// not run and does not pause; it stays, and is tested again in the next frame.
bool BpConditionPauses(VMFrame* frame) {
  if (!GameData_Header().secondGeneration) return true;
  Breakpoint* b = BpFind(VMFrame_CodeBytes(frame) + frame->executingOffset);
  if (b == nullptr || b->condition == nullptr) return true;
  double result = 0;
  DebugBudgetUse use = DebugBudgetUse::kWithin;
  const bool evaluated = Debug_EvaluateCondition(b->condition, b->conditionSize, &result, &use);
  if (use == DebugBudgetUse::kNoneLeft) return false;
  if (use == DebugBudgetUse::kRanOut) {
    const int32_t offset = frame->executingOffset;
    const char* code = frame->buffer != nullptr && frame->buffer->m_name != nullptr ? frame->buffer->m_name : "<unknown>";
    OutputConsole->Output("Breakpoint condition at %s offset %d ran out of the debugger's instruction budget: the "
                          "breakpoint is disabled\n", code, offset);
    VMBuffer_PatchWord(b->address, b->savedWord);
    BpFreeEntry(*b);
    return false;
  }
  if (!evaluated) return true;
  return result > 0.5;
}

void BpPause(VMFrame* frame) {
  if (!BpConditionPauses(frame)) return;
  Profiler_SetPaused(true);
  Breakpoints_Restore();
  if (Debug_ServerExists()) Debug_PausedLoop();
}

}  // namespace

void Debug_SetStepMode(int32_t mode) {
  g_StepMode = mode;
  g_VMStepPending = mode >= 0;
}

void VM_InitBreakpoints() {
  for (Breakpoint& b : g_Breakpoints) BpFreeEntry(b);
  g_BreakpointsSuspended = false;
  Debug_SetStepMode(-1);
  g_StepLine = -1;
  g_StepCode = nullptr;
  g_StepDepth = 0;
}

void Breakpoints_Reset() {
  Breakpoints_Restore();
  for (Breakpoint& b : g_Breakpoints) BpFreeEntry(b);
}

void Breakpoint_Set(uint8_t* address, int32_t conditionSize, uint8_t* condition) {
  if (address == nullptr || BpFind(address) != nullptr) {
    delete[] condition;
    return;
  }
  for (int32_t i = 0; i < kBreakpointUsable; ++i) {
    Breakpoint& b = g_Breakpoints[i];
    if (b.address != nullptr) continue;
    b.address = address;
    b.conditionSize = conditionSize;
    b.condition = condition;
    std::memcpy(&b.savedWord, address, 4);
    return;
  }
  delete[] condition;
}

// The word in the code is left as it is: the link restores every word before it handles requests.
void Breakpoint_Clear(const uint8_t* address) {
  if (Breakpoint* b = BpFind(address)) BpFreeEntry(*b);
}

// The pre-decoded handler of a patched word follows it, so the interpreter's loops dispatch a
// break word without looking at the words they fetch. An entry whose code block has gone is freed
// without a write.
void Breakpoints_Restore() {
  for (Breakpoint& b : g_Breakpoints)
    if (b.address != nullptr && !VMBuffer_PatchWord(b.address, b.savedWord)) BpFreeEntry(b);
}

void Breakpoints_Apply() {
  if (g_BreakpointsSuspended) return;
  for (Breakpoint& b : g_Breakpoints)
    if (b.address != nullptr && !VMBuffer_PatchWord(b.address, kDebugBreakWord)) BpFreeEntry(b);
}

int32_t Breakpoints_Count() {
  int32_t n = 0;
  for (const Breakpoint& b : g_Breakpoints) n += b.address != nullptr ? 1 : 0;
  return n;
}

bool Debug_IsInstructionAddress(const uint8_t* address) { return VMBuffer_IsInstructionWord(address); }

void Debug_SetPaused(bool paused) {
  Profiler_SetPaused(paused);
  g_DebugLink.paused = paused;
  g_StepLine = -1;
  g_StepCode = nullptr;
  if (!paused && g_DebugLinkNeighbours.windowFullscreen != nullptr && !g_DebugLinkNeighbours.windowFullscreen() &&
      g_DebugLinkNeighbours.windowToFront != nullptr)
    g_DebugLinkNeighbours.windowToFront();
}

bool Debug_IsPaused() { return g_DebugLink.server != nullptr && g_DebugLink.paused; }

void Debug_SetBreakpoints(const uint8_t* packet, int32_t length) {
  DebugReader request(packet, length);
  request.Skip(kDebugRequestHeaderBytes);
  const uint32_t count = request.U32();
  const bool conditions = GameData_Header().secondGeneration;
  for (uint32_t i = 0; i < count && !request.Short(); ++i) {
    const uint64_t where = request.U64();
    const uint32_t set = request.U32();
    int32_t size = 0;
    const uint8_t* bytes = nullptr;
    if (conditions) {
      size = request.S32();
      bytes = request.Bytes(size);
    }
    if (request.Short()) break;
    auto* address = reinterpret_cast<uint8_t*>(uintptr_t(where));
    // Only instruction words of the loaded code take a break word; other addresses are ignored.
    if (!Debug_IsInstructionAddress(address)) continue;
    if (set == 0) {
      Breakpoint_Clear(address);
      continue;
    }
    uint8_t* condition = nullptr;
    if (bytes != nullptr && size > 0) {
      condition = new uint8_t[size_t(size)];
      std::memcpy(condition, bytes, size_t(size));
    }
    Breakpoint_Set(address, condition != nullptr ? size : 0, condition);
  }
  g_DebugLink.breakpointsReceived = true;
}

void Debug_Step(const uint8_t* packet, int32_t length) {
  DebugReader request(packet, length);
  request.Skip(kDebugRequestHeaderBytes);
  const int32_t mode = request.S32();
  if (const VMFrame* frame = g_pCurrentVMFrame) {
    g_StepLine = BpLineOf(frame, frame->executingOffset);
    g_StepCode = frame->buffer != nullptr ? frame->buffer->m_source : nullptr;
    g_StepDepth = BpCallDepthOf(frame);
  } else {
    g_StepLine = -1;
    g_StepCode = nullptr;
    g_StepDepth = 0;
  }
  g_DebugLink.paused = false;
  Debug_SetStepMode(mode);
}

void Debug_Restart() {
  g_BreakpointsSuspended = true;
  Breakpoints_Restore();
  Command_GameRestart();
  if (g_DebugLink.paused) Debug_SetPaused(false);
}

void Debug_ResumeBreakpoints() {
  if (g_DebugLink.server == nullptr || !g_BreakpointsSuspended) return;
  g_BreakpointsSuspended = false;
  Breakpoints_Apply();
}

bool Debug_StepTest(int32_t line, int32_t depth, const char* code) {
  if (code == nullptr || (code == g_StepCode && line == g_StepLine)) return false;
  if (g_StepMode == 0) return true;
  if (depth > g_StepDepth) return false;
  if (g_StepMode == 2) return code != g_StepCode;
  return true;
}

bool Debug_PausedLoop() {
  g_DebugLink.paused = true;
  do {
    Debug_PickInstance();
    const int64_t now = Timing_GetMicroseconds();
    g_VMDebuggerLastServed = now;
    if (g_DebugLinkNeighbours.processMessages != nullptr) g_DebugLinkNeighbours.processMessages();
    if (g_DebugLink.server == nullptr) break;
    Debug_RenewSnippetBudget(true);
    Debug_ServeServer();
    if (g_StepMode >= 0) return true;
  } while (g_DebugLink.paused && g_DebugLink.server != nullptr &&
           (g_DebugLinkNeighbours.quitRequested == nullptr || !g_DebugLinkNeighbours.quitRequested()));
  return false;
}

void Debug_InstallBreakpoints() {
  g_VMBreakpointNeighbours.pause = BpPause;
  g_VMBreakpointNeighbours.restoreWords = Breakpoints_Restore;
  g_VMBreakpointNeighbours.replaceWords = Breakpoints_Apply;
  g_VMBreakpointNeighbours.removing = [] { return g_BreakpointsSuspended; };
  g_VMDebugNeighbours.stepTest = [](int32_t line, int32_t depth) {
    const VMFrame* frame = g_pCurrentVMFrame;
    return Debug_StepTest(line, depth, frame != nullptr && frame->buffer != nullptr ? frame->buffer->m_source : nullptr);
  };
  g_VMDebugNeighbours.endStep = [] { Debug_SetStepMode(-1); };
}
