// VM_Calls: call by function id (builtins, and scripts run inside the calling frame without a
// native call per level) and the in-VM script call with its call record.
//
// Invariant: a call consumes its argc values and leaves exactly one value where the deepest of them
// lay (pushed when there were none), whatever it called and whatever type the callee returned; the
// load check of each entry relies on it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/DebugMarks.h"
#include "core/GC_Main.h"
#include "core/Script_Main.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Values.h"

namespace {

// Releases the count values at p (the first on top).
void ReleaseArguments(uint8_t* p, int32_t count) {
  for (int32_t i = 0; i < count; ++i) VM_ReleaseValue(p + 16 * size_t(i));
}

// The result goes where the deepest argument lay; with none it is pushed.
uint8_t* PlaceResult(uint8_t* sp, int32_t argc, const RValue& result) {
  uint8_t* at = argc > 0 ? sp + 16 * size_t(argc - 1) : sp - 16;
  VM_StoreValue(at, result);
  return at;
}

uint8_t* CallBuiltin(int32_t index, int32_t argc, uint8_t* sp, VMFrame* frame) {
  // The routine reads its arguments through an aligned array: a bytewise copy, no references taken.
  RValue small[8];
  std::vector<RValue> large;
  RValue* args = small;
  if (argc > 8) {
    large.resize(size_t(argc));
    args = large.data();
  }
  if (argc > 0) std::memcpy(static_cast<void*>(args), sp, 16 * size_t(argc));
  RValue result;
  RValue_InitUndefined(&result);
  frame->callTopOffset = VMFrame_OffsetFromEnd(frame, sp + 16 * size_t(argc));
  try {
    Code_CallBuiltinCopiesFresh(frame->self, frame->other, &result, argc, index, args);
  } catch (...) {
    // The arguments are the call's operands: they go with it.
    g_pCurrentVMFrame = frame;
    ReleaseArguments(sp, argc);
    throw;
  }
  g_pCurrentVMFrame = frame;
  ReleaseArguments(sp, argc);
  return PlaceResult(sp, argc, result);
}

// A function that runs outside the interpreter's frame (a compiled script, an extension function):
// call(result, pointers) runs it on aligned byte copies of the argc values at sp (no references
// taken) and says whether anything ran; the arguments go with the call and the result takes their
// place as a builtin's does. Nothing run is the error of extension function k (the id less 500000).
template <class Call>
uint8_t* CallOutside(int32_t argc, uint8_t* sp, VMFrame* frame, Call call, int32_t k) {
  RValue small[8];
  RValue* pointers[8];
  std::vector<RValue> large;
  std::vector<RValue*> largePointers;
  RValue* args = small;
  RValue** argv = pointers;
  if (argc > 8) {
    large.resize(size_t(argc));
    largePointers.resize(size_t(argc));
    args = large.data();
    argv = largePointers.data();
  }
  if (argc > 0) std::memcpy(static_cast<void*>(args), sp, 16 * size_t(argc));
  for (int32_t i = 0; i < argc; ++i) argv[i] = &args[i];
  RValue result;
  RValue_InitUndefined(&result);
  frame->callTopOffset = VMFrame_OffsetFromEnd(frame, sp + 16 * size_t(argc));
  bool called;
  try {
    called = call(&result, argv);
  } catch (...) {
    g_pCurrentVMFrame = frame;
    ReleaseArguments(sp, argc);
    throw;
  }
  g_pCurrentVMFrame = frame;
  ReleaseArguments(sp, argc);
  if (!called) {
    RValue_FreeIfManaged(&result);
    VM_Error(frame, "DoCall :: extension function %d is not available", k);
    RValue_InitUndefined(&result);
  }
  return PlaceResult(sp, argc, result);
}

// A script whose code is compiled: its function, with the frame's self and other.
uint8_t* CallCompiledScript(CompiledFunction function, int32_t argc, uint8_t* sp, VMFrame* frame) {
  TdObjectBase* self = frame->self;
  TdObjectBase* other = frame->other;
  return CallOutside(
      argc, sp, frame,
      [&](RValue* result, RValue** argv) {
        function(self, other, result, argc, argv);
        return true;
      },
      -1);
}

}  // namespace

CCode* VM_ScriptCode(CScript* script) {
  // A bytecode script's code entry is made on its first call and kept by the script.
  if (script->m_code == nullptr && script->m_entry == nullptr)
    script->m_code = new CCode(int32_t(uint32_t(script->m_codeIndex) & ~kScriptConstructorBit), 0);
  return script->GetCode();
}

uint8_t* VM_CallScript(CScript* script, int32_t argc, uint8_t* sp, VMFrame* frame, TdObjectBase* locals) {
  if (script == nullptr) {
    ReleaseArguments(sp, argc);
    VM_Error(frame, "call to non-existent script\n");
    return sp;
  }
  // A script of the game whose code is compiled runs as every call by its id runs it.
  if (CompiledFunction function = script->Function()) return CallCompiledScript(function, argc, sp, frame);
  TdObjectBase* self = frame->self;
  return VM_CallCode(VM_ScriptCode(script), argc, sp, frame, locals, self, script->IsConstructor());
}

uint8_t* VM_CallFunctionOutside(int32_t id, int32_t argc, uint8_t* sp, VMFrame* frame) {
  TdObjectBase* self = frame->self;
  TdObjectBase* other = frame->other;
  return CallOutside(
      argc, sp, frame,
      [&](RValue* result, RValue** argv) { return Code_CallFunctionId(self, other, result, argc, id, argv); },
      id - kFirstExtensionFunctionId);
}

uint8_t* VM_CallCode(CCode* code, int32_t argc, uint8_t* sp, VMFrame* frame, TdObjectBase* locals,
                     TdObjectBase* self, bool constructor) {
  auto* buffer = code != nullptr ? static_cast<VMBuffer*>(code->m_bytecode) : nullptr;
  if (buffer == nullptr) {
    // Nothing runs: the call gives undefined.
    ReleaseArguments(sp, argc);
    RValue undefined;
    RValue_InitUndefined(&undefined);
    return PlaceResult(sp, argc, undefined);
  }
  if (buffer->m_handlers == nullptr && !buffer->Prepare()) {
    ReleaseArguments(sp, argc);
    VM_Error(frame, "%s", buffer->PrepareError().c_str());
    return sp;
  }
  if (__builtin_expect(VM_CallPassesStackLimit(frame, sp, argc, std::max(code->m_argumentCount, buffer->m_argumentsCount)), 0)) {
    // Runaway recursion: the call does not start.
    ReleaseArguments(sp, argc);
    VM_Error(frame, "Stack overflow: %s called %d calls deep, past the VM stack's limit of %d MB", code->m_name,
             frame->nestedDepth + 1, kVMStackLimitBytes >> 20);
    return sp;
  }
  return VM_EnterCode(code, buffer, argc, sp, frame, locals, self, constructor);
}

uint8_t* DoCall(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame) {
  const int32_t argc = int32_t(word & 0xFFFF);
  if (VM_OpcodeByte(word) == kOpCall && VM_FirstType(word) == kVMVariable) return VM_CallValue(word, sp, frame);
  if (VM_FirstType(word) != kVMInt32 || !VM_HasOperand(word)) {
    VM_Error(frame, "DoCall :: Execution Engine type error");
    return sp;
  }
  if (!VM_Holds(frame, sp, 16 * uint64_t(argc))) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  int32_t id;
  std::memcpy(&id, operand, 4);
  if (id >= kFirstScriptFunctionId && id < kFirstExtensionFunctionId) {
    if (id == kFirstExtensionFunctionId - 1) {
      // The first argument names the script; the result still takes the deepest slot.
      if (argc < 1) {
        VM_StackUnderflow(frame, word);
        return sp;
      }
      RValue first = VM_LoadValue(sp);
      const int32_t named = Code_GetArgInt32(&first, 0);
      RValue_FreeIfManaged(&first);
      const int32_t index = named >= kFirstScriptFunctionId ? named - kFirstScriptFunctionId : named;
      return VM_CallScript(Script_Get(index), argc - 1, sp + 16, frame, nullptr);
    }
    return VM_CallScript(Script_Get(id - kFirstScriptFunctionId), argc, sp, frame, nullptr);
  }
  if (id >= kFirstExtensionFunctionId) return VM_CallFunctionOutside(id, argc, sp, frame);
  return CallBuiltin(id, argc, sp, frame);
}

uint8_t* DoCallBuiltin(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame) {
  const int32_t argc = int32_t(word & 0xFFFF);
  if (!VM_Holds(frame, sp, 16 * uint64_t(argc))) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  int32_t id;
  std::memcpy(&id, operand, 4);
  return CallBuiltin(id, argc, sp, frame);
}

uint8_t* DoCallScript(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame) {
  const int32_t argc = int32_t(word & 0xFFFF);
  if (!VM_Holds(frame, sp, 16 * uint64_t(argc))) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  int32_t id;
  std::memcpy(&id, operand, 4);
  return VM_CallScript(Script_Get(id - kFirstScriptFunctionId), argc, sp, frame, nullptr);
}
