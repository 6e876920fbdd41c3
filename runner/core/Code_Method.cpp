// Code_Method: method calls with bound self, accessors, the "Arguments" object, the base object prototype,
// native function objects, instanceof and the shared method prototype.
#include "core/Code_Method.h"

#include <cstring>

#include "core/Code_Calls.h"
#include "core/Code_Neighbours.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/JS_Exception.h"
#include "core/Memory_Manager.h"
#include "core/Script_Main.h"
#include "core/Variable_Names.h"

namespace {

// Runs method objects and builds the plain objects, native functions and prototypes around them.
// Code_CallMethodValue unwraps a value and hands the method to Code_ExecuteMethod, which settles
// self and then runs the first body it finds: script, native, compiled or extension. Accessors
// take a separate path through RunAccessor, with the object itself as both self and other. Script
// bodies are reached through the g_StructInterpreter table, whose starting entries do nothing. The
// object builders share two prototypes that are made on first use and cached before their
// "toString" is added, so nested requests find them.
constexpr const char* kSourcePath = "core/Code_Method.cpp";
constexpr int32_t kInlineArguments = 16;  // calls with more arguments take a heap block

void NoScript(CScriptRef*, TdObjectBase*, TdObjectBase*, RValue*, int32_t, RValue*) {}
void* NoFrames() { return nullptr; }
void NoTryHook(int32_t, int32_t) {}
void NoTryUnhook() {}

constexpr StructInterpreterHooks kNoInterpreter = {NoScript, NoFrames, NoTryHook, NoTryUnhook};

GCCachedObject g_baseObjectPrototype;
GCCachedObject g_sharedMethodPrototype;
TdObjectBase* g_sharedMethodPrototypeInProgress = nullptr;  // its own "toString" is a method object

// The old contents are released first, so v must already hold a valid value; raw stack memory
// needs RValue_InitUndefined instead.
void MakeUndefined(RValue* v) {
  RValue_FreeIfManaged(v);
  RValue_InitUndefined(v);
}

// Takes no write barrier. A caller that stores into a slot of another object has to add
// GC_WriteBarrier itself, as JS_MakeArgumentsObject does for its element store.
void SetStruct(RValue* v, TdObjectBase* object, uint32_t flags) {
  RValue_FreeIfManaged(v);
  v->pObj = object;
  v->flags = flags;
  v->kind = kKindStruct;
}

CInstance* AsInstance(TdObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

TdObjectBase* NewPlainStruct() { return TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false); }

// A contiguous block for n items: the caller's stack buffer when it is big enough.
template <class T>
class Scratch {
 public:
  // A count of 16 still uses the caller's buffer, 17 takes a heap block. The buffer must therefore
  // have room for kInlineArguments items and outlive this object, and the caller writes the items
  // before they are read.
  Scratch(T* inlineItems, int32_t n)
      : m_items(n <= kInlineArguments ? inlineItems
                                      : static_cast<T*>(MemoryManager::Alloc(sizeof(T) * static_cast<uint64_t>(n),
                                                                             kSourcePath, __LINE__, false))),
        m_owned(n > kInlineArguments) {}
  // Frees the block only and releases no values in it, which suits the borrowed copies and
  // pointers kept here. Being a destructor, it also runs when the callee throws a C++ exception.
  ~Scratch() {
    if (m_owned) MemoryManager::Free(m_items);
  }
  // A copy would share m_items, and both destructors would free the same heap block.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* Get() const { return m_items; }

 private:
  T* m_items;
  bool m_owned;
};

// The number a method's "length" member declares, 0 when it has none.
int32_t DeclaredLength(CScriptRef* method) {
  static int32_t lengthId = -1;  // looked up until the name exists, then kept
  if (lengthId < 0) lengthId = Variable_FindSlot("length");
  if (lengthId < 0) return 0;
  RValue* slot = method->GetSlot(lengthId);
  if (slot == nullptr) return 0;
  switch (RValue_GetKind(slot)) {
    case kKindNumber:
    case kKindBool:
      return Real_TruncToInt32(slot->val);
    case kKindInt32:
      return slot->v32;
    case kKindInt64:
      return static_cast<int32_t>(slot->v64);
    default:
      return 0;
  }
}

int32_t RunScript(CScriptRef* method, TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                  RValue* args) {
  // A script that declares 3 parameters and is called with 1 argument receives argc 3: the given
  // value, then two undefined ones. A call with 3 or more passes args straight through, surplus
  // included.
  const int32_t declared = DeclaredLength(method);
  if (declared <= argc) {
    g_StructInterpreter.runMethodScript(method, self, other, result, argc, args);
    return argc;
  }
  // Missing arguments are passed as undefined up to the declared count.
  RValue inlineValues[kInlineArguments];
  Scratch<RValue> padded(inlineValues, declared);
  // These are bitwise copies that take no ownership, so nothing releases them afterwards; the
  // caller still owns the originals. The test keeps a null args away from memcpy when there are no
  // arguments.
  if (argc > 0) std::memcpy(padded.Get(), args, sizeof(RValue) * static_cast<size_t>(argc));
  for (int32_t i = argc; i < declared; ++i) RValue_InitUndefined(&padded.Get()[i]);
  g_StructInterpreter.runMethodScript(method, self, other, result, declared, padded.Get());
  return declared;
}

void RunCompiled(CompiledFunction function, TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                 RValue* args) {
  RValue* inlinePointers[kInlineArguments];
  Scratch<RValue*> pointers(inlinePointers, argc);
  // The pointers lead into the caller's own array, so args has to stay in place until the function
  // returns.
  for (int32_t i = 0; i < argc; ++i) pointers.Get()[i] = &args[i];
  function(self, other, result, argc, pointers.Get());
}

// The C++ routine an accessor of a native class keeps in its "[[Call_Cpp_Builtin]]" member.
using CppAccessor = void (*)(TdObjectBase* self, int32_t unused, RValue* value);

// Runs a getter (no argument) or a setter (one) with self as self and other.
void RunAccessor(CScriptRef* method, TdObjectBase* self, RValue* result, int32_t argc, RValue* args) {
  // The bound self is not consulted here: an accessor works on the object whose member is being
  // read or written, whatever its method was bound to.
  if (method->m_script != nullptr) {
    g_StructInterpreter.runMethodScript(method, self, self, result, argc, args);
    return;
  }
  if (method->m_native != nullptr) {
    GCHolderScope holder(self);
    method->m_native(result, AsInstance(self), AsInstance(self), argc, args);
    return;
  }
  // A negative id means the name is not known yet, so no method can have the member and the slot
  // lookup is skipped.
  const int32_t id = Variable_FindSlot("[[Call_Cpp_Builtin]]");
  RValue* slot = id >= 0 ? method->GetSlot(id) : nullptr;
  if (slot != nullptr && RValue_GetKind(slot) == kKindPtr && slot->ptr != nullptr) {
    GCHolderScope holder(self);
    // One pointer serves both directions: a setter (argc 1) finds its new value there, a getter
    // (argc 0) writes its answer there. For a getter that is the result JS_GetAccessorValue has
    // already set to undefined.
    reinterpret_cast<CppAccessor>(slot->ptr)(self, 0, argc > 0 ? args : result);
  }
}

// The method object of an accessor slot; an unset slot, or one that holds no method, has none.
CScriptRef* AccessorMethod(const RValue* accessor, int32_t member) {
  // Reads pObj without a test, so callers check JS_IsAccessorValue first.
  RValue* slot = accessor->pObj->GetSlot(member);
  if (slot == nullptr) return nullptr;
  const uint32_t kind = RValue_GetKind(slot);
  // The object's own kind is checked as well as the value's, because the cast to CScriptRef below
  // is valid only for a method object.
  if ((kind != kKindAccessor && kind != kKindStruct) || slot->pObj == nullptr || slot->pObj->m_kind != kObjMethod)
    return nullptr;
  return static_cast<CScriptRef*>(slot->pObj);
}

void ConstructPlainObject(RValue* result, TdObjectBase*, TdObjectBase*, int32_t, RValue*) { JS_NewObject(result); }

// A plain struct of class "Object" with the default hooks and no prototype.
TdObjectBase* NewObjectStruct() {
  TdObjectBase* object = NewPlainStruct();
  object->m_flags |= kObjFlagExtensible;
  object->m_className = "Object";
  JS_InstallDefaultHooks(object);
  return object;
}

}  // namespace

StructInterpreterHooks g_StructInterpreter = kNoInterpreter;
const StructInterpreterHooks& StructInterpreter_Defaults() { return kNoInterpreter; }

CScriptRef* Code_MethodOf(const RValue* value) {
  // The kind is tested before pObj is read, since the payload is a pointer to an object only for
  // some kinds.
  if (RValue_GetKind(value) != kKindStruct || value->pObj == nullptr || !value->pObj->IsMethod()) return nullptr;
  return static_cast<CScriptRef*>(value->pObj);
}

// ---- calls ----

int32_t Code_ExecuteMethod(TdObjectBase* self, TdObjectBase* other, RValue* result, CScriptRef* method, int32_t argc,
                           RValue* args) {
  Code_CheckBudget();
  // The copy size and the loops further down rely on a count that is not negative.
  if (argc < 0) argc = 0;
  // A bound self replaces the one passed in, while other stays as the caller gave it. A method
  // bound to one struct and called from another thus runs with the first as self.
  if (RValue_GetKind(&method->m_boundSelf) == kKindStruct && method->m_boundSelf.pObj != nullptr)
    self = method->m_boundSelf.pObj;
  // The order of the tests decides which body runs when a method has more than one. The script
  // branch hands result on as it is; the others set it to undefined first, so a routine that
  // stores nothing still yields a defined value.
  if (method->m_script != nullptr) {
    RunScript(method, self, other, result, argc, args);
  } else if (method->m_native != nullptr) {
    // This releases the old contents before the routine reads its arguments, so result must not be
    // one of the args.
    MakeUndefined(result);
    GCHolderScope holder(self);
    method->m_native(result, AsInstance(self), AsInstance(other), argc, args);
  } else if (method->m_compiled != nullptr) {
    MakeUndefined(result);
    GCHolderScope holder(self);
    RunCompiled(method->m_compiled, self, other, result, argc, args);
  } else if (method->m_extension >= 0) {
    MakeUndefined(result);
    GCHolderScope holder(self);
    // The returned bool is not needed: when the index names no function nothing is called, and
    // result stays undefined.
    g_CodeNeighbours.extensionCallFunction(self, other, method->m_extension, argc, args, result);
  }
  // Script exceptions are signalled through this global flag and not by the routines' return
  // values, so it is read after the body has run.
  return g_JSExceptionPropagating ? kCallThrowing : kCallRan;
}

int32_t Code_CallMethodValue(TdObjectBase* self, TdObjectBase* other, RValue* result, const RValue* callee,
                             int32_t argc, RValue* args) {
  CScriptRef* method = Code_MethodOf(callee);
  // Returns before result is touched, so a caller that gets kCallNotAMethod still has its old
  // value there.
  if (method == nullptr) return kCallNotAMethod;
  return Code_ExecuteMethod(self, other, result, method, argc, args);
}

int32_t Code_CallMethodValueAsSelf(TdObjectBase* self, RValue* result, const RValue* callee, int32_t argc,
                                   RValue* args) {
  return Code_CallMethodValue(self, self, result, callee, argc, args);
}

// ---- accessors ----

bool JS_IsAccessorValue(const RValue* value) {
  return RValue_GetKind(value) == kKindStruct && value->pObj != nullptr && value->pObj->m_kind == kObjAccessor;
}

void JS_GetAccessorValue(TdObjectBase* self, RValue* result, const RValue* accessor) {
  if (!JS_IsAccessorValue(accessor)) return;
  // The getter is fetched before result is cleared, and accessor is not read again after that. An
  // accessor without a getter reads as undefined.
  CScriptRef* getter = AccessorMethod(accessor, kAccessorGetter);
  MakeUndefined(result);
  if (getter != nullptr) RunAccessor(getter, self, result, 0, nullptr);
}

void JS_SetAccessorValue(TdObjectBase* self, const RValue* value, const RValue* accessor) {
  if (!JS_IsAccessorValue(accessor)) return;
  CScriptRef* setter = AccessorMethod(accessor, kAccessorSetter);
  // Writing to a property that has only a getter is silently ignored.
  if (setter == nullptr) return;
  RValue argument = *value;  // the setter reads its argument and releases nothing
  RValue result;
  RValue_InitUndefined(&result);
  RunAccessor(setter, self, &result, 1, &argument);
  // Whatever the setter returned is dropped, but it is an owned value and must still be released.
  RValue_FreeIfManaged(&result);
}

// ---- objects ----

void JS_MakeArgumentsObject(RValue* out, CScriptRef* method, int32_t argc, RValue* args, bool strict) {
  JS_NewObject(out);
  TdObjectBase* arguments = out->pObj;
  // Keeps the new object on the holder stack while the store and the element copies below are
  // made.
  GCHolderScope holder(arguments);
  arguments->m_flags |= kObjFlagExtensible;
  // Replaces the default hook that JS_NewObject has just installed, so it has to come after that
  // call.
  arguments->m_getOwnProperty = JS_ArgumentsGetOwn;
  arguments->m_className = "Arguments";
  arguments->AddReal("length", argc, kPropMethod);

  RValue length;
  JS_GetProperty(method, &length, "length");
  int32_t declared = 0;
  if (RValue_GetKind(&length) == kKindNumber) declared = Real_TruncToInt32(length.val);
  // With 3 declared parameters and 1 argument the store gets 3 slots, of which the first is filled
  // and the others stay undefined, while the "length" member still says 1.
  const int32_t slots = declared > argc ? declared : argc;
  TdObjectBase* store = TdObjectBase::Alloc(static_cast<uint32_t>(slots), kKindUndefined, kObjStruct, false);
  RValue* storeSlot = arguments->GetWriteSlot(kElementStoreMember);
  SetStruct(storeSlot, store, 0);
  // The store has just been linked into an object that already exists, and the collector has to be
  // told of that new reference.
  GC_WriteBarrier(arguments, store);
  for (int32_t i = argc - 1; i >= 0; --i) {
    GCHolderScope storeHolder(store);
    RValue* element = store->GetWriteSlot(i);
    RValue copy;
    // Unlike the padded block in RunScript, the elements own their values, since the object can
    // outlive the call.
    RValue_InitCopy(&copy, &args[i]);
    RValue_FreeIfManaged(element);
    *element = copy;
    // Set after the assignment, which brings along the flags the argument carried.
    element->flags = kPropAll;
  }
  if (!strict && method != nullptr) {
    RValue callee;
    callee.pObj = method;
    callee.flags = kPropMethod;
    callee.kind = kKindStruct;
    // The nearest define hook wins, starting with the arguments object itself and going up the
    // prototype chain; JS_DefineOwnProperty is used when no object on it has one.
    DefinePropertyHook define = JS_DefineOwnProperty;
    for (TdObjectBase* o = arguments; o != nullptr; o = o->m_prototype)
      if (o->m_defineProperty != nullptr) {
        define = o->m_defineProperty;
        break;
      }
    define(arguments, "callee", &callee, false);
  }
}

TdObjectBase* JS_GetBaseObjectPrototype() {
  if (TdObjectBase* prototype = g_baseObjectPrototype.Get()) return prototype;
  // Built with NewObjectStruct because JS_NewObject asks for this very prototype and would
  // recurse. Having no prototype itself, it ends the chain of every object linked to it.
  TdObjectBase* prototype = NewObjectStruct();
  // Cached before the "toString" function is made, so that a request arising during that work gets
  // this struct instead of starting a second one.
  g_baseObjectPrototype.Keep(prototype);
  prototype->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), kPropMethod);
  return prototype;
}

// Engine structs take the prototype literals take: one prototype, so that instanceof, static_get,
// string() and the debugger read a struct alike whoever built it.
void Struct_InitObject(TdObjectBase* object) {
  // Repeats the set-up of NewObjectStruct on an object that already exists and then links the
  // prototype; a change to one belongs in the other too.
  object->m_flags |= kObjFlagExtensible;
  JS_InstallDefaultHooks(object);
  object->m_className = "Object";
  object->SetPrototype(JS_GetBaseObjectPrototype());
}

void JS_NewObject(RValue* out) {
  // Fetched before the object is allocated: the first call builds the prototype and allocates, and
  // at that point nothing would be holding the new object.
  TdObjectBase* prototype = JS_GetBaseObjectPrototype();
  TdObjectBase* object = NewObjectStruct();
  object->SetPrototype(prototype);
  SetStruct(out, object, 0);
}

TdObjectBase* JS_NewBaseObject() {
  TdObjectBase* object = NewObjectStruct();
  // Each such object gets a function of its own here, as it has no prototype to inherit "toString"
  // from.
  object->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), kPropMethod);
  return object;
}

CScriptRef* JS_NewNativeFunction(NativeRoutine routine, int32_t argc, bool constructible) {
  auto* function = new CScriptRef();
  function->m_className = "Function";
  function->m_flags |= kObjFlagExtensible;
  JS_InstallDefaultHooks(function);
  function->m_native = routine;
  function->m_hasInstance = JS_HasInstance;
  function->m_construct = constructible ? ConstructPlainObject : nullptr;
  // Native functions take the prototype the scripts table makes; none until it exists.
  if (TdObjectBase* prototype = Script_GetNativeFunctionPrototype())
    function->SetPrototype(prototype);
  else
    function->m_prototype = nullptr;
  // This records the declared count only. Code_ExecuteMethod pads missing arguments for scripts,
  // so a native routine must check the argc it is given.
  function->AddReal("length", argc, 0);
  return function;
}

int32_t JS_HasInstance(TdObjectBase* function, const RValue* value) {
  // Comes before the prototype lookup, so a number tested against a function without a prototype
  // object gives 0 and not 2.
  if (RValue_GetKind(value) != kKindStruct) return 0;
  // Member 0 of the function is where its prototype object is looked for first.
  RValue* member = function->GetSlot(0);
  TdObjectBase* prototype = member != nullptr && RValue_GetKind(member) == kKindStruct ? member->pObj : nullptr;
  // A compiled script function's prototype object is its statics struct, which new links to.
  if (prototype == nullptr && function->IsMethod()) prototype = static_cast<CScriptRef*>(function)->m_statics;
  if (prototype == nullptr) return 2;
  // The walk starts at the value's prototype, not at the value, so a prototype object is not an
  // instance of its own function. For a chain value, derived prototype, base prototype, a test
  // against the base matches on the second step. Objects are compared by address.
  for (TdObjectBase* o = value->pObj != nullptr ? value->pObj->m_prototype : nullptr; o != nullptr; o = o->m_prototype)
    if (o == prototype) return 1;
  return 0;
}

// ---- method prototypes ----

void Code_MethodToStringRoutine(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  auto* object = reinterpret_cast<TdObjectBase*>(self);
  // The routine can be called with any self, so a null or non-method one gets the plain text
  // instead of a bad cast.
  if (object != nullptr && object->IsMethod())
    Code_MethodToString(result, static_cast<CScriptRef*>(object));
  else
    Code_SetString(result, "function");
}

TdObjectBase* Code_GetSharedMethodPrototype() {
  if (TdObjectBase* prototype = g_sharedMethodPrototype.Get()) return prototype;
  // Reached when the "toString" method below, itself a new method object, asks for its prototype:
  // it gets the struct still being built, which stops the recursion.
  if (g_sharedMethodPrototypeInProgress != nullptr) return g_sharedMethodPrototypeInProgress;
  TdObjectBase* prototype = NewPlainStruct();
  prototype->m_flags |= kObjFlagExtensible;
  prototype->m_className = "[[Method]]";
  prototype->m_getOwnProperty = JS_GetOwnPropertyDefault;
  g_sharedMethodPrototypeInProgress = prototype;
  g_sharedMethodPrototype.Keep(prototype);
  CScriptRef* toString = JS_NewNativeFunction(Code_MethodToStringRoutine, 0, false);
  // Cleared once the nested request is over; from here on the cached object answers.
  g_sharedMethodPrototypeInProgress = nullptr;
  prototype->AddObject("toString", toString, kPropMethod);
  return prototype;
}
