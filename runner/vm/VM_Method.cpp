// VM_Method: calls of function values from bytecode (call.v), and bytecode methods run for the
// rest of the runner (the struct runtime's method calls, constructors and accessors).
//
// Invariant: a call.v consumes its callee, its self value and its argc arguments and leaves one
// value where the deepest argument lay (where the self value lay when there were none), as a
// call by id does; a bytecode method runs inside the calling activation.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/GC_Main.h"
#include "core/JS_Exception.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Variable_Access.h"
#include "core/Variable_Names.h"
#include "data/GameData_Bind.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm/VM_Values.h"

namespace {

// The member of a Locals struct that holds the call's "Arguments" object (kCodeFlagArgumentsObject).
constexpr int32_t kLocalsArgumentsMember = 0;

// Functions nested in code that reads its arguments object, or that keeps its Locals struct, may
// reach that struct through their outer scope: the collector frees it. Any other is freed when the
// call returns.
bool LocalsOutliveCall(const CCode* code) {
  return (code->m_codeFlags & (kCodeFlagArgumentsObject | kCodeFlagKeepsLocals)) != 0;
}

void ReleaseValues(uint8_t* p, int32_t count) {
  for (int32_t i = 0; i < count; ++i) VM_ReleaseValue(p + 16 * size_t(i));
}

// The number a method's "length" member declares, 0 when it has none.
int32_t DeclaredLength(CScriptRef* method) {
  static int32_t lengthId = -1;
  if (lengthId < 0) lengthId = Variable_FindSlot("length");
  if (lengthId < 0) return 0;
  const RValue* slot = method->GetSlot(lengthId);
  if (slot == nullptr) return 0;
  switch (RValue_GetKind(slot)) {
    case kKindNumber:
    case kKindBool:
    case kKindInt32:
    case kKindInt64: return RValue_ToInt32(slot);
    default: return 0;
  }
}

// A method object for a function index (a builtin or a script id), as the builtin method makes
// one; false for an index that names neither.
bool MethodForIndex(int32_t index, RValue* out) {
  RValue_InitUndefined(out);
  if (index >= 0 && index < Function_Count()) {
    const BuiltinFunction* record = Function_Record(index);
    CScriptRef* method = JS_NewNativeFunction(record->routine, record->argumentCount, false);
    out->pObj = method;
    out->flags = 0;
    out->kind = kKindStruct;
    return true;
  }
  if (index < kFirstScriptFunctionId) return false;
  CScript* script = Script_Get(index - kFirstScriptFunctionId);
  if (script == nullptr) return false;
  if (CompiledFunction function = script->Function()) {
    Code_CreateMethod(out, function, nullptr);
  } else {
    auto* method = new CScriptRef();
    method->m_script = script;
    method->m_hasInstance = JS_HasInstance;
    if (script->IsConstructor()) method->m_flags |= kObjFlagConstructor;
    method->m_statics = Code_GetFunctionStatics(index);
    if (method->m_statics != nullptr) GC_WriteBarrier(method, method->m_statics);
    out->pObj = method;
    out->flags = 0;
    out->kind = kKindStruct;
  }
  static_cast<CScriptRef*>(out->pObj)->m_name = Script_GetName(index);
  return true;
}

// The Locals struct of a bytecode method's run: none with flag 4, unless the code reads its
// arguments object, which lives in it; linked to the scope the method captured.
TdObjectBase* MethodLocals(CScriptRef* method, CCode* code) {
  if ((code->m_codeFlags & (kCodeFlagNoLocals | kCodeFlagArgumentsObject)) == kCodeFlagNoLocals) return nullptr;
  TdObjectBase* locals =
      VM_CreateLocals(std::max(GameData_VariableCounts().localMaximum, int32_t(code->m_localsCount)));
  if (RValue_GetKind(&method->m_scope) == kKindStruct) locals->m_link = method->m_scope.pObj;
  return locals;
}

// Code that reads its arguments as an object gets the "Arguments" object of the call's argc values
// (with the method as its callee) in its Locals struct; other code gets none. args is an aligned
// array that the object copies.
void GiveArgumentsObject(TdObjectBase* locals, CScriptRef* method, CCode* code, int32_t argc, RValue* args) {
  if ((code->m_codeFlags & kCodeFlagArgumentsObject) == 0 || locals == nullptr) return;
  RValue made;
  RValue_InitUndefined(&made);
  JS_MakeArgumentsObject(&made, method, argc, args, false);
  RValue* slot = locals->GetOrCreateSlot(kLocalsArgumentsMember);
  RValue_FreeIfManaged(slot);
  *slot = made;
  GC_WriteBarrier(locals, made.pObj);
}

CCode* BytecodeOf(CScriptRef* method) {
  if (method->m_script == nullptr) return nullptr;
  CCode* code = VM_ScriptCode(method->m_script);
  return code != nullptr && code->m_bytecode != nullptr ? code : nullptr;
}

}  // namespace

uint8_t* VM_CallValue(uint32_t word, uint8_t* sp, VMFrame* frame) {
  const int32_t argc = int32_t(word & 0xFFFF);
  if (!VM_Holds(frame, sp, 32 + 16 * uint64_t(argc))) {
    VM_StackUnderflow(frame, word);
    return sp;
  }
  RValue callee = VM_LoadValue(sp);
  const RValue selfValue = VM_LoadValue(sp + 16);
  uint8_t* args = sp + 32;
  // The result's slot: the deepest argument's, or the self value's without arguments.
  uint8_t* resultAt = argc > 0 ? args + 16 * size_t(argc - 1) : sp + 16;
  // The callee and self values leave the stack now (an index's method is this call's own).
  struct Consumed {
    RValue callee, self;
    ~Consumed() {
      RValue_FreeIfManaged(&callee);
      RValue_FreeIfManaged(&self);
    }
  } consumed{callee, selfValue};
  const uint32_t calleeKind = RValue_GetKind(&callee);
  if (calleeKind == kKindNumber || calleeKind == kKindInt32 || calleeKind == kKindInt64 || calleeKind == kKindBool) {
    const int32_t index = RValue_ToInt32(&callee);
    // An extension function runs as a call by its id does; its result takes the place given above.
    if (index >= kFirstExtensionFunctionId) return VM_CallFunctionOutside(index, argc, args, frame);
    RValue made;
    if (!MethodForIndex(index, &made)) {
      ReleaseValues(args, argc);
      Code_ReportError("attempting to call invalid function with script index %d", index);
      VM_StoreUndefined(resultAt);
      return resultAt;
    }
    RValue_FreeIfManaged(&consumed.callee);
    consumed.callee = made;
    callee = made;
  }
  CScriptRef* method = Code_MethodOf(&callee);
  if (method == nullptr) {
    ReleaseValues(args, argc);
    if (RValue_GetKind(&callee) == kKindUnset) {
      JS_ThrowReferenceError("Invalid callv target");
    } else if (!g_bVMBadRefsIgnore) {
      Code_ReportError("Invalid callv target #2");
    }
    VM_StoreUndefined(resultAt);
    return resultAt;
  }
  // Self: a bound method's own; a struct or pointer directly; anything else names an instance.
  TdObjectBase* self = nullptr;
  if (RValue_GetKind(&method->m_boundSelf) == kKindStruct && method->m_boundSelf.pObj != nullptr) {
    self = method->m_boundSelf.pObj;
  } else {
    const uint32_t kind = RValue_GetKind(&selfValue);
    if (kind == kKindStruct) self = selfValue.pObj;
    else if (kind == kKindPtr) self = static_cast<TdObjectBase*>(selfValue.ptr);
    else self = Code_ResolveInstance(RValue_ToInt32(&selfValue), frame->self, frame->other);
  }
  if (CCode* code = BytecodeOf(method)) {
    if (self == nullptr) self = frame->self;
    TdObjectBase* locals = MethodLocals(method, code);
    // Up to the declared length, the added arguments undefined: the arguments move down over the
    // callee and self slots.
    const int32_t count = std::max(argc, DeclaredLength(method));
    uint8_t* base = args;
    if (count > argc) {
      const int32_t added = count - argc;
      while (base - frame->stack < int64_t(kVMStackMargin) + 16 * added + int64_t(sizeof(VMCallRecord)))
        base = VM_GrowStack(base, frame);
      std::memmove(base - 16 * size_t(added), base, 16 * size_t(argc));
      base -= 16 * size_t(added);
      for (int32_t i = argc; i < count; ++i) VM_StoreUndefined(base + 16 * size_t(i));
    }
    if ((code->m_codeFlags & kCodeFlagArgumentsObject) != 0) {
      // The object reads the arguments through an aligned array: a bytewise copy, which it copies.
      std::vector<RValue> values(size_t(std::max(count, 1)));
      if (count > 0) std::memcpy(static_cast<void*>(values.data()), base, 16 * size_t(count));
      GiveArgumentsObject(locals, method, code, count, values.data());
    }
    const bool constructor = method->m_script->IsConstructor();
    const int32_t depth = frame->nestedDepth;
    uint8_t* top = VM_CallCode(code, count, base, frame, locals, self, constructor);
    if (frame->nestedDepth > depth) {
      // The method (and the scope its Locals struct links to) stays held while its code runs: the
      // callee's holder entries go when it returns.
      GC_PushRoot(method);
      // A struct made for this call goes with its return unless the code keeps it.
      if (locals != nullptr && !LocalsOutliveCall(code)) frame->localsOwned = 0;
    } else if (locals != nullptr) {
      VM_ReleaseLocals(locals);  // nothing ran
    }
    return top;
  }
  if (method->m_native == nullptr && method->m_compiled == nullptr && method->m_extension < 0) {
    ReleaseValues(args, argc);
    Code_ReportError("Invalid callv target #1");
    VM_StoreUndefined(resultAt);
    return resultAt;
  }
  if (self == nullptr) {
    ReleaseValues(args, argc);
    Code_ReportError("Unable to get object for index %d\n", RValue_ToInt32(&selfValue));
    VM_StoreUndefined(resultAt);
    return resultAt;
  }
  // The routine reads an aligned array: a bytewise copy, no references taken.
  std::vector<RValue> copies(size_t(std::max(argc, 1)));
  if (argc > 0) std::memcpy(static_cast<void*>(copies.data()), args, 16 * size_t(argc));
  RValue result;
  RValue_InitUndefined(&result);
  try {
    GCHolderScope holder(nullptr);
    Code_ExecuteMethod(self, frame->self, &result, method, argc, copies.data());
  } catch (...) {
    g_pCurrentVMFrame = frame;
    ReleaseValues(args, argc);
    RValue_FreeIfManaged(&result);
    throw;
  }
  g_pCurrentVMFrame = frame;
  if (!g_JSExceptionPropagating) ReleaseValues(args, argc);
  VM_StoreValue(resultAt, result);
  return resultAt;
}

namespace {

// The struct runtime runs a bytecode method (a method call, a constructor, an accessor's getter or
// setter): inside the running activation when bytecode is current is not possible from native
// code, so it is an activation of its own. The arguments object of code that reads one is made
// here for all of them, from the arguments the call passes (padded to the method's length by a
// method call).
void RunMethodScript(CScriptRef* method, TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                     RValue* args) {
  CCode* code = BytecodeOf(method);
  if (code == nullptr) {
    RValue_FreeIfManaged(result);
    RValue_InitUndefined(result);
    return;
  }
  TdObjectBase* locals = MethodLocals(method, code);
  GCHolderScope holder(locals);
  GiveArgumentsObject(locals, method, code, argc, args);
  struct ReleaseAtEnd {
    TdObjectBase* locals;
    bool keep;
    ~ReleaseAtEnd() {
      if (locals != nullptr && !keep) VM_ReleaseLocals(locals);
    }
  } release{locals, LocalsOutliveCall(code)};
  RValue out;
  RValue_InitUndefined(&out);
  VM_Exec(code, self, other, &out, locals, argc, args);
  RValue_FreeIfManaged(result);
  *result = out;
}

}  // namespace

void VM_InstallMethods() {
  StructInterpreterHooks hooks = g_StructInterpreter;
  hooks.runMethodScript = RunMethodScript;
  g_StructInterpreter = hooks;
}
