// VM_Callstack: debug_get_callstack. The compiled frames (StackTraceFrame) and the bytecode
// activations interleave by where each activation began: the compiled frames pushed after an
// activation started are inside it.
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

std::string FrameText(const char* name, int32_t line) {
  std::string text = name != nullptr ? name : "";
  if (line >= 0) text += ":" + std::to_string(line);
  return text;
}

// The source line of a code offset in a buffer's line table; -1 without one.
int32_t LineAt(const VMBuffer* buffer, int32_t offset) {
  if (buffer == nullptr || buffer->m_lineTable == nullptr || buffer->m_lineCount == 0) return -1;
  const VMLineEntry* entry =
      VM_FindLineEntry(static_cast<const VMLineEntry*>(buffer->m_lineTable), buffer->m_lineCount, uint32_t(offset));
  return VM_GetLineNumber(entry, buffer->m_source, nullptr);
}

// An activation's calls, innermost first: the running code at its instruction, then each caller at
// its call.
void AddActivation(const VMFrame* frame, std::vector<std::string>* out) {
  out->push_back(FrameText(frame->code != nullptr ? frame->code->m_name : nullptr, LineAt(frame->buffer, frame->executingOffset)));
  const uint8_t* position = frame->callRecord;
  for (int32_t step = 0; position != nullptr && step < frame->nestedDepth; ++step) {
    const auto* record = reinterpret_cast<const VMCallRecord*>(position);
    if (record->guard != kCallRecordGuard || record->callerCode == nullptr) break;
    out->push_back(FrameText(record->callerCode->m_name, LineAt(record->callerBuffer, record->callerPc - 4)));
    position = record->callerRecordPos < 0 ? nullptr : VMFrame_AtOffsetFromEnd(frame, record->callerRecordPos);
  }
}

void F_DebugGetCallstack(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const int32_t maxDepth = argc > 0 ? Code_GetArgInt32(args, 0) : 100;
  std::vector<std::string> frames;
  const StackTraceFrame* compiled = g_pStackTraceHead;
  for (const VMFrame* vm = g_pCurrentVMFrame; vm != nullptr; vm = vm->caller) {
    for (; compiled != nullptr && compiled != vm->traceHead; compiled = compiled->next)
      frames.push_back(FrameText(compiled->name, compiled->line >= 0 ? compiled->line + 1 : -1));
    AddActivation(vm, &frames);
  }
  for (; compiled != nullptr; compiled = compiled->next)
    frames.push_back(FrameText(compiled->name, compiled->line >= 0 ? compiled->line + 1 : -1));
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

void InitCallstackFunctions() { Function_Add("debug_get_callstack", F_DebugGetCallstack, -1, false); }
