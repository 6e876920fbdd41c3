// VM_Callstack: the walk of every running frame that errors, the crash report and
// debug_get_callstack take. The compiled frames (StackTraceFrame) and the bytecode activations
// interleave by where each activation began: the compiled frames pushed after an activation
// started are inside it.
#include "vm/VM_Callstack.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Listing.h"

namespace {

// The source line of a code offset in a buffer's line table; -1 without one.
int32_t LineAt(const void* at, int32_t offset) {
  const auto* buffer = static_cast<const VMBuffer*>(at);
  if (buffer == nullptr || buffer->m_lineTable == nullptr || buffer->m_lineCount == 0) return -1;
  const VMLineEntry* entry =
      VM_FindLineEntry(static_cast<const VMLineEntry*>(buffer->m_lineTable), buffer->m_lineCount, uint32_t(offset));
  return VM_GetLineNumber(entry, buffer->m_source, nullptr);
}

void AddBytecodeFrame(const CCode* code, const VMBuffer* buffer, int32_t offset, FrameWalk* walk) {
  const char* name = code != nullptr && code->m_name != nullptr       ? code->m_name
                     : buffer != nullptr && buffer->m_name != nullptr ? buffer->m_name
                                                                      : "";
  walk->AddBytecode(name, buffer, offset, LineAt);
}

// Walks up to count call records from the one at position outward; where the walk stopped (null
// past the outermost record, or at one that is not whole).
const uint8_t* AddCallers(const VMFrame* frame, const uint8_t* position, int32_t count, FrameWalk* walk) {
  for (int32_t step = 0; position != nullptr && step < count && !walk->Done(); ++step) {
    const auto* record = reinterpret_cast<const VMCallRecord*>(position);
    if (record->guard != kCallRecordGuard || record->callerCode == nullptr) return nullptr;
    AddBytecodeFrame(record->callerCode, record->callerBuffer, record->callerPc - 4, walk);
    position = record->callerRecordPos < 0 ? nullptr : VMFrame_AtOffsetFromEnd(frame, record->callerRecordPos);
  }
  return position;
}

// An activation's calls, innermost first: the running code at its instruction, then each caller at
// its call. Past the innermost frames the walk keeps, the callers between are left out unvisited:
// the frame remembers the record of its kShownOuterFrames-th call, from which the outermost run.
void AddActivation(const VMFrame* frame, FrameWalk* walk) {
  AddBytecodeFrame(frame->code, frame->buffer, frame->executingOffset, walk);
  const int32_t depth = frame->nestedDepth;
  const int32_t outer = walk->OuterCount();
  const int32_t first = std::min(depth, walk->InnerLeft());
  if (outer != kShownOuterFrames || depth - first <= outer || frame->outerRecordPos < 0) {
    AddCallers(frame, frame->callRecord, depth, walk);
    return;
  }
  if (AddCallers(frame, frame->callRecord, first, walk) == nullptr) return;
  walk->Skip(int64_t(depth) - first - outer);
  AddCallers(frame, VMFrame_AtOffsetFromEnd(frame, frame->outerRecordPos), outer, walk);
}

// Every running frame: the compiled frames pushed after an activation began run inside it.
void CollectFrames(FrameWalk* walk) {
  const StackTraceFrame* compiled = g_pStackTraceHead;
  for (const VMFrame* vm = g_pCurrentVMFrame; vm != nullptr && !walk->Done(); vm = vm->caller) {
    Error_AddCompiledFrames(compiled, vm->traceHead, walk);
    // The activation's own frame is at or outside its trace head, wherever the walk stopped.
    compiled = vm->traceHead;
    if (!walk->Done()) AddActivation(vm, walk);
  }
  Error_AddCompiledFrames(compiled, nullptr, walk);
}

void F_DebugGetCallstack(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const int32_t maxDepth = argc > 0 ? Code_GetArgInt32(args, 0) : 100;
  // Only the frames asked for are walked.
  const std::vector<std::string> frames = Error_CallstackLines(Error_CollectInnerFrames(maxDepth));
  const int32_t n = std::min(int32_t(frames.size()), std::max(maxDepth, 0));
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  result->pRefArray->Grow(int64_t(n) + 1);  // the elements read as the number 0
  for (int32_t i = 0; i < n; ++i) {
    RValue* item = result->pRefArray->GetItem(i);
    RValue_FreeIfManaged(item);
    Code_InitString(item, frames[size_t(i)].c_str());
  }
}

}  // namespace

bool VM_BytecodeErrorSite(BytecodeErrorSite* site) {
  const VMFrame* frame = g_pCurrentVMFrame;
  // Compiled frames pushed since the activation began run inside it: they are the innermost code.
  if (frame == nullptr || frame->buffer == nullptr || g_pStackTraceHead != frame->traceHead) return false;
  const VMBuffer* buffer = frame->buffer;
  site->name = frame->code != nullptr && frame->code->m_name != nullptr ? frame->code->m_name
               : buffer->m_name != nullptr                              ? buffer->m_name
                                                                        : "";
  site->line = -1;
  if (buffer->m_lineTable == nullptr || buffer->m_lineCount == 0 || buffer->m_source == nullptr) return true;
  const VMLineEntry* entry = VM_FindLineEntry(static_cast<const VMLineEntry*>(buffer->m_lineTable), buffer->m_lineCount,
                                              uint32_t(frame->executingOffset));
  site->line = VM_GetLineNumber(entry, buffer->m_source, nullptr);
  if (site->line >= 0) site->sourceLine = VM_GetSourceLine(entry, buffer->m_source);
  return true;
}

void VM_InstallCallstack() {
  g_ErrorNeighbours.bytecodeSite = VM_BytecodeErrorSite;
  g_ErrorNeighbours.collectFrames = CollectFrames;
}

void InitCallstackFunctions() { Function_Add("debug_get_callstack", F_DebugGetCallstack, -1, false); }
