// Function_Struct: the "@@...@@" builtins of the struct runtime, their registrar, and the installation of
// the struct runtime into the value, object, call and error seams.
#include "core/Function_Struct.h"

#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/JS_Exception.h"
#include "core/JS_Property.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Value_Seams.h"
#include "core/Variable_Access.h"
#include "core/Variable_Names.h"

namespace {

// Implements the struct operations that scripts reach by registered names: building structs and
// arrays, linking constructor statics, type tests, and the steps of try, catch and finally. Each
// builtin reads its arguments from args up to argc and writes its answer into result, mostly
// through a few shared helpers. The exception builtins share g_JSExceptionPending, which decides
// whether a finished finally block throws again. InitStructFunctions registers the builtins and
// then calls StructRuntime_Install, which points the hooks of the value, object, call and error
// modules at the functions here.
constexpr int32_t kInlineArguments = 16;

// Keeps the address as it is, so a null instance stays null; it relies on the base object lying at
// the start of an instance.
TdObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<TdObjectBase*>(instance); }

void SetStructResult(RValue* result, TdObjectBase* object) {
  // The old value is released before its payload is overwritten, or its reference would be lost. A
  // null object is allowed and gives a struct value with a null pointer.
  RValue_FreeIfManaged(result);
  result->pObj = object;
  result->flags = 0;
  result->kind = kKindStruct;
}

void SetBoolResult(RValue* result, bool b) {
  RValue_FreeIfManaged(result);
  RValue_InitBool(result, b);
}

// The i-th argument, or an unset value past the passed count.
const RValue* ArgOrUnset(int32_t argc, const RValue* args, int32_t i) {
  // Static, so the returned pointer stays valid after the call. It is shared by every caller and
  // must not be written to.
  static const RValue kUnset = {{0.0}, 0, kKindUnset};
  return i < argc ? &args[i] : &kUnset;
}

bool IsUnset(const RValue* v) { return RValue_GetKind(v) == kKindUnset; }

// The constructor value that new names with a script id: the global variable named after the script,
// made (an unbound method value) when the global object has none.
const RValue* ConstructorOfScript(int32_t id, CInstance* self, CInstance* other, RValue* made) {
  const char* name = Script_GetName(id);
  TdObjectBase* global = GC_GetGlobalObject();
  const int32_t slotId = Variable_FindSlot(name);
  if (global != nullptr && slotId >= 0) {
    RValue* existing = global->GetSlot(slotId);
    // A slot that exists but is unset counts as missing, so a method is made for it below.
    if (existing != nullptr && !IsUnset(existing)) return existing;
  }
  // StructRuntime_Install does not set this seam, so it must be filled elsewhere before new names
  // a script.
  g_ValueSeams.methodFromFunctionIndex(made, self, other, id);
  // Storing the method under the script's name lets the next new of that script find it above
  // instead of making another. The returned pointer may be made itself, so the caller must keep it
  // alive while using the result.
  if (global != nullptr) global->AddValue(name, made, kPropAll);
  return made;
}

// ---- installation ----

int32_t SeamToNumber(RValue* out, const RValue* value, bool int64Flag) {
  // The output is initialised without releasing anything, so it must not hold a counted value on
  // entry.
  RValue_InitUndefined(out);
  return JS_ToNumber(out, value, int64Flag);
}

void SeamToString(RValue* out, const RValue* value) {
  RValue_InitUndefined(out);
  JS_ToString(out, value);
}

bool SeamCallToString(TdObjectBase* object, RValue* out) {
  RValue_InitUndefined(out);
  const int32_t id = Variable_FindSlot("toString");
  // False, with the output undefined, tells the caller that the object has no usable toString.
  if (id < 0) return false;
  RValue method;
  RValue_InitUndefined(&method);
  // The found value is released by the guard below on each way out, including an exception thrown
  // by the called method.
  Variable_GetFromObject(object, id, kNoArrayIndex, &method, false, false);
  struct Release {
    RValue* v;
    ~Release() { RValue_FreeIfManaged(v); }
  } release{&method};
  if (!JS_IsCallable(&method)) return false;
  Code_CallMethodValueAsSelf(object, out, &method, 0, nullptr);
  return true;
}

// The property hooks give views; the object model releases what it is given. The copy takes the counts
// only: it never leaves the caller, so no object stores it and no write barrier applies.
void GetPropertyOwned(TdObjectBase* object, RValue* out, const char* name) {
  JS_GetProperty(object, out, name);
  // Strings and arrays are the two kinds given an extra count here; other kinds pass through as
  // the hook returned them.
  if (RValue_GetKind(out) == kKindString && out->pRefString != nullptr) out->pRefString->AddRef();
  if (RValue_GetKind(out) == kKindArray && out->pRefArray != nullptr) g_ValueSeams.arrayIncRef(out->pRefArray);
}

void CallAsSelf(const RValue* method, TdObjectBase* object) {
  // The method's return value is of no use here and is dropped after the call.
  RValue result;
  RValue_InitUndefined(&result);
  Code_CallMethodValueAsSelf(object, &result, method, 0, nullptr);
  RValue_FreeIfManaged(&result);
}

void DecorateNativeFunctionPrototype(TdObjectBase* prototype) {
  // Own-property lookup needs the default hook set on this prototype, as StructRuntime_Install
  // does for structs through g_CodeNeighbours.
  prototype->m_getOwnProperty = JS_GetOwnPropertyDefault;
  prototype->AddObject("toString", JS_NewNativeFunction(Code_MethodToStringRoutine, 0, false), kPropMethod);
}

}  // namespace

// ---- construction and literals ----

void F_NewQVLObject(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  // The new struct goes into the result first, so it is there even when a later check reports an
  // error and returns.
  JS_NewObject(result);
  TdObjectBase* object = result->pObj;
  RValue made;
  RValue_InitUndefined(&made);
  struct Release {
    RValue* v;
    ~Release() { RValue_FreeIfManaged(v); }
  } release{&made};

  const RValue* constructor = nullptr;
  if (argc > 0) {
    if (RValue_GetKind(&args[0]) == kKindStruct) {
      constructor = &args[0];
    } else if (IsUnset(&args[0])) {
      JS_ThrowReferenceError("Trying to find a constructor which does not exist");
      // Should the throw return, the unset value goes on to the method test below, which rejects
      // it.
      constructor = &args[0];
    } else {
      const int32_t k = Code_GetArgInt32(args, 0);
      // The range test comes first, so Script_Get is not asked for a negative index. A number that
      // names no script is passed on unchanged.
      const bool script = k >= kFirstScriptFunctionId && Script_Get(k - kFirstScriptFunctionId) != nullptr;
      constructor = script ? ConstructorOfScript(k, self, other, &made) : &args[0];
    }
  }
  CScriptRef* method = constructor != nullptr ? Code_MethodOf(constructor) : nullptr;
  if (method == nullptr) {
    Code_ReportError("Trying to construct something that isn't a function");
    return;
  }
  // The statics become the prototype before the constructor runs, so its body can already look
  // them up through the new struct. F_CopyStatic depends on this link too.
  object->SetPrototype(method->m_statics);
  GCHolderScope holder(object);
  // Only the payload changes: an unbound constructor stays unbound, a bound one builds into the new struct.
  method->m_boundSelf.pObj = object;
  // The barrier applies when the bound self is a struct; with another kind the payload is not
  // treated as an object reference.
  if (RValue_GetKind(&method->m_boundSelf) == kKindStruct) GC_WriteBarrier(method, object);
  if (method->m_script != nullptr) {
    object->m_className = method->m_script->m_name;
    // The name goes on the statics as well as on the struct, so both carry the constructor's name.
    if (method->m_statics != nullptr) method->m_statics->m_className = method->m_script->m_name;
  }
  if ((method->m_flags & kObjFlagConstructor) == 0) Code_ReportError("target function for 'new' must be a constructor");
  // The first argument is the constructor. With argc 17 the other 16 fit the inline array; with 18
  // the pointers need a heap block.
  const int32_t n = argc > 1 ? argc - 1 : 0;
  RValue* inlinePointers[kInlineArguments];
  RValue** pointers = n > kInlineArguments ? static_cast<RValue**>(Code_Alloc(sizeof(RValue*) * static_cast<size_t>(n)))
                                           : inlinePointers;
  struct FreePointers {
    RValue** p;
    RValue** inlined;
    // A constructor may throw, so the heap block is freed by a destructor rather than after the
    // call.
    ~FreePointers() {
      if (p != inlined) Code_Free(p);
    }
  } freePointers{pointers, inlinePointers};
  for (int32_t i = 0; i < n; ++i) pointers[i] = &args[i + 1];
  // Takes whatever the constructor returns. It is discarded, so the value of new is always the
  // struct already in the result.
  RValue scratch;
  RValue_InitUndefined(&scratch);
  struct ReleaseScratch {
    RValue* v;
    ~ReleaseScratch() { RValue_FreeIfManaged(v); }
  } releaseScratch{&scratch};
  // Inside the constructor the new struct is self and the caller's self becomes other.
  Code_CallValue(object, AsObject(self), &scratch, n, constructor, pointers);
}

void F_NewQVLArray(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* array = Code_NewArray();
  // The result owns this count; it is taken before the array is stored there.
  array->IncRef();
  RValue_FreeIfManaged(result);
  result->pRefArray = array;
  result->flags = 0;
  result->kind = kKindArray;
  struct RestoreSelf {
    TdObjectBase* saved;
    // Restored by a destructor, so an exception while storing an element cannot leave the current
    // self null.
    ~RestoreSelf() { g_pCurrentSelf = saved; }
  } restore{g_pCurrentSelf};
  g_pCurrentSelf = nullptr;  // the literal belongs to no one until it is stored
  GCHolderScope holder(AsObject(self));
  // Runs from the last index down, so the first store already asks for the full length: three
  // arguments are stored at 2, 1, 0. No arguments leave an empty array.
  for (int32_t i = argc - 1; i >= 0; --i) Code_ArraySetElement(result, &args[i], nullptr, i);
}

// A null self gives a struct value with a null pointer, not the null kind that F_Null makes.
void F_This(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) { SetStructResult(result, AsObject(self)); }
void F_Other(RValue* result, CInstance*, CInstance* other, int32_t, RValue*) {
  SetStructResult(result, AsObject(other));
}
void F_Global(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetStructResult(result, GC_GetGlobalObject());
}
void F_GlobalScope(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetStructResult(result, GC_GetGlobalObject());
}

void F_Null(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  RValue_FreeIfManaged(result);
  // The whole 64-bit payload is cleared, so no bits of the old value remain beside the null kind.
  result->v64 = 0;
  result->flags = 0;
  result->kind = kKindNull;
}

void F_NullObject(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetStructResult(result, nullptr); }

void F_GetInstance(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  // Called without an argument, it resolves kTargetNoone.
  const int32_t target = argc > 0 ? Code_GetArgInt32(args, 0) : kTargetNoone;
  SetStructResult(result, Code_ResolveInstance(target, AsObject(self), AsObject(other)));
}

void F_NewObject(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  JS_NewObject(result);
  TdObjectBase* object = result->pObj;
  GCHolderScope holder(object);
  // Arguments come as name and value pairs. With argc 5 the loop handles 0 and 2, and the fifth
  // argument, a name without a value, is ignored.
  for (int32_t i = 0; i + 1 < argc; i += 2) {
    RValue* slot = object->GetWriteSlot(Variable_FindOrAddName(Code_GetArgString(args, i)));
    RValue copy;
    // Copied before the slot's old value is released, so the new value is already held by then. A
    // name given twice keeps the later value.
    RValue_InitCopy(&copy, &args[i + 1]);
    RValue_FreeIfManaged(slot);
    *slot = copy;
    // Set after the assignment, which would otherwise leave the flags of the argument on the
    // property.
    slot->flags = kPropAll;
  }
}

void F_NewProperty(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  TdObjectBase* accessor = TdObjectBase::Alloc(0, kKindUnset, kObjAccessor, false);
  SetStructResult(result, accessor);
  // A side given no object stays unset: reading it gives undefined, writing it does nothing.
  auto store = [&](int32_t member, const RValue* side) {
    TdObjectBase* method = RValue_AsObject(side);
    // Leaves the slot uncreated rather than storing a null method.
    if (method == nullptr) return;
    RValue* slot = accessor->GetWriteSlot(member);
    slot->pObj = method;
    slot->flags = 0;
    slot->kind = kKindAccessor;
    // The accessor is a heap object that now refers to the method, so the collector has to be told
    // of the new link.
    GC_WriteBarrier(accessor, method);
  };
  // The arguments are in setter, getter order, so index 1 is the getter and index 0 the setter.
  store(kAccessorGetter, ArgOrUnset(argc, args, 1));
  store(kAccessorSetter, ArgOrUnset(argc, args, 0));
}

void F_CopyStatic(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  int32_t k = Code_GetArgInt32(args, 0);
  // Accepts a full function id or a bare script index; both end up as the index that Script_Get
  // takes.
  if (k >= kFirstScriptFunctionId) k -= kFirstScriptFunctionId;
  if (Script_Get(k) == nullptr) return;
  TdObjectBase* object = AsObject(self);
  // The statics are looked up by the full function id, so the offset is added back whichever form
  // came in.
  TdObjectBase* parentStatics = Code_GetFunctionStatics(k + kFirstScriptFunctionId);
  // The prototype of self is the statics that F_NewQVLObject attached. Without it, or without the
  // parent's, there is nothing to link.
  if (object == nullptr || object->m_prototype == nullptr || parentStatics == nullptr) return;
  TdObjectBase* statics = object->m_prototype;
  // A constructor named as its own ancestor would close the chain into a loop that no lookup leaves.
  for (TdObjectBase* p = parentStatics; p != nullptr; p = p->m_prototype)
    if (p == statics) return;
  // A lookup that misses in the child's statics now goes on to the parent's.
  statics->SetPrototype(parentStatics);
}

// Unlike F_NewQVLObject, this accepts no script number: the target must be a struct holding a
// method with its own m_construct hook, and that hook fills the result. On the error paths the
// result is left untouched.
void F_New(RValue* result, CInstance*, CInstance* other, int32_t argc, RValue* args) {
  const RValue* target = ArgOrUnset(argc, args, 0);
  if (RValue_GetKind(target) == kKindStruct) {
    CScriptRef* method = Code_MethodOf(target);
    if (method == nullptr) {
      Code_ReportError("Trying to construct something that isn't a function");
    } else if (method->m_construct == nullptr) {
      Code_ReportError("Trying to construct something that does not have a constructor");
    } else {
      GCHolderScope holder(method);
      // A struct target means that at least one argument was passed, so argc - 1 cannot be
      // negative and args + 1 starts the constructor's own arguments.
      method->m_construct(result, method, AsObject(other), argc - 1, args + 1);
    }
  } else if (IsUnset(target)) {
    JS_ThrowReferenceError("Trying to find a constructor which does not exist");
  } else {
    Code_ReportError("Trying to construct something which isn't an object");
  }
}

void F_InstanceOf(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The function comes first and the tested value second, the reverse of how instanceof is written
  // in source.
  const RValue* function = ArgOrUnset(argc, args, 0);
  const RValue* value = ArgOrUnset(argc, args, 1);
  // False is stored up front, so each early return below already has its answer.
  SetBoolResult(result, false);
  if (IsUnset(value)) {
    JS_ThrowReferenceError("lhs of instanceof does not exist");
    return;
  }
  if (IsUnset(function)) {
    JS_ThrowReferenceError("rhs of instanceof does not exist");
    return;
  }
  if (RValue_GetKind(function) != kKindStruct) {
    Code_ReportError("Trying to look for instances of something which isn't an object");
    return;
  }
  // A null struct as the function gives false without an error.
  if (function->pObj == nullptr) return;
  CScriptRef* method = Code_MethodOf(function);
  if (method == nullptr) {
    Code_ReportError("Trying to find instances of something which isn't a function (2)");
    return;
  }
  if (method->m_hasInstance == nullptr) {
    Code_ReportError("Trying to find instances of something which isn't a function (1)");
    return;
  }
  // The hook has three outcomes: 1 is true, 2 means the value is no object and is reported, and
  // anything else is false.
  const int32_t answer = method->m_hasInstance(method, value);
  if (answer == 2) {
    Code_ReportError("Left-hand side of instanceof is not an object");
    return;
  }
  SetBoolResult(result, answer == 1);
}

void F_TypeOf(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const RValue* value = ArgOrUnset(argc, args, 0);
  // Kept for kinds that have no case below; an array, for one, gives this text.
  const char* name = "[[unknown]]";
  switch (RValue_GetKind(value)) {
    case kKindNumber:
    case kKindInt32:
    case kKindInt64:
    // References count as numbers here, so scripts cannot tell them apart by this name.
    case kKindRef:
      name = "number";
      break;
    case kKindString:
      name = "string";
      break;
    case kKindUndefined:
    case kKindUnset:
      name = "undefined";
      break;
    case kKindStruct:
      // Methods are struct values too, so the payload has to be examined to separate functions
      // from plain objects.
      name = Code_MethodOf(value) != nullptr ? "function" : "object";
      break;
    case kKindNull:
      name = "object";
      break;
    case kKindBool:
      name = "boolean";
      break;
    default:
      break;
  }
  Code_SetString(result, name);
}

// The argument is a bitwise copy of the caller's value: dropping its reference here would free what
// the caller still holds, so only the copy is cleared.
void F_Delete(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc > 0) RValue_InitUndefined(&args[0]);
  RValue_FreeIfManaged(result);
  RValue_InitUndefined(result);
}

// ---- exceptions ----

void F_Throw(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) { JS_ThrowValue(ArgOrUnset(argc, args, 0)); }

void F_TryHook(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Both numbers are needed; with fewer nothing is hooked.
  if (argc < 2) return;
  g_StructInterpreter.tryHook(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}

void F_TryUnhook(RValue*, CInstance*, CInstance*, int32_t, RValue*) { g_StructInterpreter.tryUnhook(); }

void F_FinishCatch(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
  // Clearing the flag marks the exception as handled, so a later F_FinishFinally does not throw it
  // again.
  g_JSExceptionPending = false;
  g_JSCatchingFrame = nullptr;
}

// The result takes its own reference: the caller releases it.
void F_FinishFinally(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  // After a normal run through the finally block nothing is pending, and the script goes on with
  // the result untouched.
  if (!g_JSExceptionPending) return;
  // Assigned before JS_Throw, since control may not come back from the throw.
  RValue_Assign(result, JS_PendingException());
  JS_Throw();
}

// ---- test output: script texts are data, never formats ----

void F_Print(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // With no argument an empty text is printed.
  DebugConsole->Output("%s", argc > 0 ? Code_GetArgString(args, 0) : "");
}

void F_Fail(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Code_ReportText(argc > 0 ? Code_GetArgString(args, 0) : "");
}

// ---- registrar ----

void InitStructFunctions() {
  Function_Add("@@NewQVLObject@@", F_NewQVLObject, 0, true);
  Function_Add("@@NewQVLArray@@", F_NewQVLArray, 0, true);
  Function_Add("@@This@@", F_This, 0, true);
  Function_Add("@@Other@@", F_Other, 0, true);
  Function_Add("@@Global@@", F_Global, 0, true);
  Function_Add("@@GlobalScope@@", F_GlobalScope, 0, true);
  Function_Add("@@Null@@", F_Null, 0, true);
  Function_Add("@@NullObject@@", F_NullObject, 0, true);
  Function_Add("@@GetInstance@@", F_GetInstance, 1, true);
  Function_Add("@@NewObject@@", F_NewObject, 0, true);
  Function_Add("@@NewProperty@@", F_NewProperty, 0, true);
  Function_Add("@@CopyStatic@@", F_CopyStatic, 1, true);
  Function_Add("@@new@@", F_New, 1, true);
  Function_Add("@@instanceof@@", F_InstanceOf, 2, true);
  Function_Add("@@typeof@@", F_TypeOf, 1, true);
  Function_Add("@@delete@@", F_Delete, 1, true);
  Function_Add("@@throw@@", F_Throw, 1, true);
  Function_Add("@@try_hook@@", F_TryHook, 2, true);
  Function_Add("@@try_unhook@@", F_TryUnhook, 0, true);
  Function_Add("@@finish_catch@@", F_FinishCatch, 0, true);
  Function_Add("@@finish_finally@@", F_FinishFinally, 0, true);
  Function_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1, true);
  Function_Add("$PRINT", F_Print, 1, true);
  // Four names share F_Fail, so a change to it affects each of them.
  Function_Add("$FAIL", F_Fail, 1, true);
  Function_Add("$ERROR", F_Fail, 1, true);
  Function_Add("ERROR", F_Fail, 1, true);
  Function_Add("testFailed", F_Fail, 1, true);
  // Installing here means that a caller of the registrar needs no separate call to connect the
  // runtime.
  StructRuntime_Install();
}

void StructRuntime_Install() {
  // Plain pointer assignments, so calling this again just sets the same hooks; it also replaces
  // whatever was set in them earlier.
  g_ValueSeams.objectCallToString = SeamCallToString;
  g_ValueSeams.toNumber = SeamToNumber;
  g_ValueSeams.toString = SeamToString;
  g_ValueSeams.isCallable = JS_IsCallable;
  // The callable test and the method builtin's seam stay as the call module or the method builtin set them.

  g_ObjectHooks.getProperty = GetPropertyOwned;
  g_ObjectHooks.callMethodAsSelf = CallAsSelf;
  g_GetSharedMethodPrototype = Code_GetSharedMethodPrototype;

  g_CodeNeighbours.executeMethod = Code_ExecuteMethod;
  g_CodeNeighbours.baseObjectPrototype = JS_GetBaseObjectPrototype;
  g_CodeNeighbours.structGetOwnProperty = JS_GetOwnPropertyDefault;
  g_CodeNeighbours.decorateNativeFunctionPrototype = DecorateNativeFunctionPrototype;

  // These two let the error module build exception values and run the unhandled handler through
  // pointers rather than direct calls.
  g_ErrorNeighbours.makeExceptionValue = JS_MakeExceptionValue;
  g_ErrorNeighbours.runUnhandledHandler = JS_RunUnhandledHandler;
}
