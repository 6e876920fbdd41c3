// Function_Method: function values (method objects, their cache, calls with array arguments), the kind
// tests and conversions of values, and weak references.
#include "library/Function_Method.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Code_Neighbours.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/Hash.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Value_Seams.h"
#include "core/Variable_Access.h"
#include "core/Builtin_Results.h"

namespace {

using builtins::ArgOrUndefined;
using builtins::ObjectOf;
using builtins::SetBool;
using builtins::SetReal;
using builtins::SetStruct;
using builtins::SetUndefined;

constexpr const char* kSourcePath = "library/Function_Method.cpp";
constexpr int32_t kUnboundCacheCapacity = 16;
constexpr int32_t kNoInstanceSelf = -16;            // method's self id that binds nothing without complaint
constexpr uint32_t kNotAFunctionIndexBit = 1u << 24;  // indexes with this bit name no script or builtin
// F_Instanceof strips this from a class name before printing it.
constexpr const char kScriptClassPrefix[] = "qvl_Script_";
// F_Instanceof reports any class name that starts with this as "struct".
constexpr const char kStructClassPrefix[] = "___struct___";
// F_MethodCall keeps up to this many arguments on the stack and allocates only for more.
constexpr int32_t kInlineArguments = 16;

// The cast does not adjust the pointer, so it holds only while the object base sits at the very
// start of an instance.
TdObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<TdObjectBase*>(instance); }

// Booleans and references count as numeric, pointers and strings do not. ConstructorName also
// relies on this to decide which values may be read as an index.
bool IsNumericKind(uint32_t kind) {
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool || kind == kKindRef;
}

// ---- the unbound-method cache ----

// Cached methods live in the object container, so none is freed while cached: the container goes only at
// collector shut-down, whose hook empties the cache first. A method is only cached while a container exists.
// The stamp tells the cached object from a later one that took its place after the collector's table was
// set aside and refilled.
struct CachedMethod {
  // Not owned by this record, and possibly stale: check it with GC_HoldsObject before reading
  // through it.
  CScriptRef* method;
  // Copied from the method's m_creationStamp when it is cached and compared on each lookup.
  uint32_t stamp;
};
using UnboundCache = COpenHashMap<COpenHashIntKey, CachedMethod>;
// Null until the first method is cached. Afterwards the map is only emptied, never deleted, so it
// can be filled again.
UnboundCache* g_unbound = nullptr;  // main thread only

// Frees the small record only; the method object belongs to the object container.
void FreeCachedEntry(UnboundCache::Key*, UnboundCache::Entry* entry) { MemoryManager::Free(entry->value); }

// The shutdown hook. It drops the entries but keeps the map.
void ForgetUnboundCache() {
  if (g_unbound != nullptr) g_unbound->Clear();
}

CScriptRef* CachedUnbound(int32_t index) {
  if (g_unbound == nullptr) return nullptr;
  const CachedMethod* cached = g_unbound->Get(index);
  if (cached == nullptr) return nullptr;
  // The order matters: the stamp may be read only once the container has confirmed that the
  // pointer still names an object it holds. A matching address with another stamp is a different
  // object, so the entry is refused.
  if (!GC_HoldsObject(cached->method) || cached->method->m_creationStamp != cached->stamp) {
    // The stale entry is dropped and null returned, so MethodFromIndex builds a new method and
    // caches that one.
    g_unbound->Remove(index);
    return nullptr;
  }
  return cached->method;
}

void CacheUnbound(int32_t index, CScriptRef* method) {
  // Without a container nothing would keep the method alive for the cache, so it is simply not
  // cached; the caller still has its value.
  if (g_ObjectContainer == nullptr) return;
  if (g_unbound == nullptr) {
    g_unbound = new UnboundCache(kUnboundCacheCapacity, FreeCachedEntry);
    // Registered together with the map's creation and therefore only once.
    GC_AddShutdownHook(ForgetUnboundCache);
  }
  // Comes from MemoryManager because FreeCachedEntry returns it there.
  auto* cached = static_cast<CachedMethod*>(MemoryManager::Alloc(sizeof(CachedMethod), kSourcePath, __LINE__, false));
  *cached = CachedMethod{method, method->m_creationStamp};
  g_unbound->Insert(index, cached);
  // Puts the method under the container, which is what CachedUnbound checks for on the next
  // lookup.
  GCObjectContainer::Add(method);
}

// ---- making method objects ----

// The script's name as method values print it, without the compiled-function prefix.
const char* ShortScriptName(const CScript* script) {
  // The result points into the script's own name and is not a copy, so it is valid only as long as
  // that name is. A null name is passed through.
  const char* name = script->m_name;
  if (name != nullptr && std::strncmp(name, kCompiledScriptPrefix, kCompiledScriptPrefixLength) == 0)
    name += kCompiledScriptPrefixLength;
  return name;
}

// Searches the script table from the end and returns the slot plus kFirstScriptFunctionId, so slot
// 5 gives that constant plus 5. A script that is not in the table gives -1.
int32_t ScriptIdOf(const CScript* script) {
  for (int32_t i = Script_Count() - 1; i >= 0; --i)
    if (Script_Get(i) == script) return kFirstScriptFunctionId + i;
  return -1;
}

// Writes the fields directly without releasing an earlier value, so it is meant for a method that
// has just been made and has no bound self yet. It must not be used on a cached method, which is
// shared by all unbound requests for its index.
void BindSelf(CScriptRef* method, TdObjectBase* self) {
  method->m_boundSelf.pObj = self;
  method->m_boundSelf.flags = 0;
  method->m_boundSelf.kind = kKindStruct;
  // Tells the collector about the new reference from method to self, which a plain field write
  // would hide from it.
  GC_WriteBarrier(method, self);
}

// A new method object for a script, bound to self when given. out is an owned value.
CScriptRef* NewScriptMethod(RValue* out, CScript* script, TdObjectBase* self) {
  CScriptRef* method;
  // A script with a compiled function is built by Code_CreateMethod. For the others the branch
  // below sets the script, constructor flag, instanceof support, statics and self by hand; a
  // change to one path usually needs its match in the other.
  if (CompiledFunction function = script->Function()) {
    // Statics, constructor flag, instanceof support and the bound self, as compiled code makes methods.
    Code_CreateMethod(out, function, self);
    method = static_cast<CScriptRef*>(out->pObj);
  } else {
    method = new CScriptRef();
    SetStruct(out, method);
    method->m_script = script;
    if (script->IsConstructor()) method->m_flags |= kObjFlagConstructor;
    method->m_hasInstance = JS_HasInstance;
    // Statics are looked up by script id, not by pointer, hence the detour through ScriptIdOf.
    method->m_statics = Code_GetFunctionStatics(ScriptIdOf(script));
    if (method->m_statics != nullptr) GC_WriteBarrier(method, method->m_statics);
    if (self != nullptr) BindSelf(method, self);
  }
  // Done after both branches, so every script method carries the same class name and its short
  // script name.
  method->m_className = "method";
  method->m_name = ShortScriptName(script);
  return method;
}

// The script a method object runs: its script entry, or the script of its compiled function.
CScript* ScriptOfMethod(const CScriptRef* method) {
  // The direct entry is preferred because the compiled function needs a lookup. A method with
  // neither gives null, which callers take to mean that no script is behind it.
  if (method->m_script != nullptr) return method->m_script;
  if (method->m_compiled != nullptr) return Script_FindByFunction(method->m_compiled);
  return nullptr;
}

// The script a function index names: a code index below 100000, else a script id.
CScript* ScriptOfIndex(int32_t index) {
  return index < kFirstScriptFunctionId ? Script_FindByCodeIndex(index) : Script_Get(index - kFirstScriptFunctionId);
}

// The method value for a function index; self null makes it unbound (and cached). out is owned.
void MethodFromIndex(RValue* out, TdObjectBase* self, int32_t index) {
  // Only unbound requests may look in the cache, since a cached method has no self.
  if (self == nullptr) {
    if (CScriptRef* cached = CachedUnbound(index)) {
      SetStruct(out, cached);
      return;
    }
  }
  // Set up front so that each refusal below can simply return and leave undefined.
  SetUndefined(out);
  if (index == -1) return;
  // Builtins are tested before scripts, so an index inside the builtin table never reaches the
  // code-index lookup in ScriptOfIndex.
  if (index >= 0 && index < Function_Count()) {
    const BuiltinFunction* record = Function_Record(index);
    // Builtin methods are not put in the cache: each conversion of the same index makes a new
    // object.
    CScriptRef* native = JS_NewNativeFunction(record->routine, record->argumentCount, false);
    SetStruct(out, native);
    if (self != nullptr) BindSelf(native, self);
    return;
  }
  // Must come before the range tests below, or such an index could be taken for an extension or
  // script id.
  if ((static_cast<uint32_t>(index) & kNotAFunctionIndexBit) != 0) return;
  if (index >= kFirstExtensionFunctionId) {
    // An extension function's id: a method that calls it, as a call by its id does.
    if (!Code_NewExtensionMethod(out, index)) return;
    auto* method = static_cast<CScriptRef*>(out->pObj);
    if (self != nullptr)
      BindSelf(method, self);
    else
      CacheUnbound(index, method);
    return;
  }
  CScript* script = ScriptOfIndex(index);
  if (script == nullptr) return;
  CScriptRef* method = NewScriptMethod(out, script, self);
  // The cache key is the index alone, so caching a bound method would hand its self to later
  // callers that asked for none.
  if (self == nullptr) CacheUnbound(index, method);
}

// ---- kind tests ----

const RValue* Arg0(int32_t argc, const RValue* args) { return ArgOrUndefined(argc, args, 0); }

// Null for a value that is no object as well as for an object of another kind, so callers need
// only one test.
TdObjectBase* ObjectOfKind(const RValue* value, int32_t kind) {
  TdObjectBase* object = ObjectOf(value);
  return object != nullptr && object->m_kind == kind ? object : nullptr;
}

// The value read as a double with error reports suppressed; the error flags come back as they were.
double ReadRealQuietly(const RValue* value) {
  // The destructor puts both flags back on every way out, and it runs after the return value has
  // been computed, so the conversion itself is still covered.
  struct Restore {
    bool suppressed = g_bErrorsSuppressed;
    bool happened = g_bErrorHappened;
    ~Restore() {
      g_bErrorsSuppressed = suppressed;
      g_bErrorHappened = happened;
    }
  } restore;
  g_bErrorsSuppressed = true;
  return RValue_ToReal(value);
}

// Compares for the exact kind, so a 64-bit integer fails is_real although is_numeric accepts it.
void KindTest(RValue* result, int32_t argc, const RValue* args, uint32_t kind) {
  SetBool(result, RValue_GetKind(Arg0(argc, args)) == kind);
}

// ---- instanceof ----

// The name a constructor argument gives is_instanceof, null when it names none.
const char* ConstructorName(const RValue* constructor) {
  // Returns the full script name including any compiled-function prefix, because it is compared
  // with class names and not printed. A method without a script names no constructor.
  if (CScriptRef* method = Code_MethodOf(constructor)) {
    CScript* script = ScriptOfMethod(method);
    return script != nullptr ? script->m_name : nullptr;
  }
  // Filters the kind before the conversion, so a string or undefined never reaches RValue_ToInt32.
  if (!IsNumericKind(RValue_GetKind(constructor))) return nullptr;
  const int32_t index = RValue_ToInt32(constructor);
  if (index == -1 || (static_cast<uint32_t>(index) & kNotAFunctionIndexBit) != 0) return nullptr;
  // Follows the same order as MethodFromIndex: builtin table first, then scripts.
  if (index >= 0 && index < Function_Count()) return Function_Record(index)->name;
  CScript* script = ScriptOfIndex(index);
  return script != nullptr ? script->m_name : nullptr;
}

// A null name matches nothing, not even another null, so an unnamed class is never taken for an
// instance.
bool NameIs(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// ---- method_call ----

// The argument positions method_call passes: forward from the offset, or backward for a negative count.
struct CallRange {
  // Element i of the call is at first + i * step, where step is 1 or -1.
  int32_t first;
  int32_t count;
  int32_t step;
};

CallRange MethodCallRange(int32_t length, int32_t offset, int32_t count) {
  // Computed in 64 bits so that adding the length cannot overflow. A negative offset counts from
  // the end: -2 in an array of 5 starts at 3. The result is then limited to 0..length, where
  // length itself means nothing to read forward.
  int64_t start = offset < 0 ? int64_t{offset} + length : offset;
  if (start > length) start = length;
  if (start < 0) start = 0;
  CallRange range{static_cast<int32_t>(start), 0, 1};
  if (count >= 0) {
    // Cut to what remains: length 5, offset 3 and count 10 give two elements, 3 and 4.
    range.count = static_cast<int32_t>(std::min<int64_t>(count, length - start));
    return range;
  }
  // Backward: -count elements, or all of them down to index 0; positions at or past the end are left out.
  int64_t n = -int64_t{count};
  // From start down to 0 there are start + 1 elements. With start 3 and count -10, n drops from 10
  // to 4 and the call gets 3, 2, 1, 0.
  if (n > start) n = start + 1;
  int64_t first = start;
  // Handles a start equal to the length. Length 5, start 5 and count -2 becomes first 4 with one
  // element, so the position past the end uses up part of the count. An empty array ends with
  // first -1 and n 0, and nothing is read.
  while (n > 0 && first >= length) {
    --first;
    --n;
  }
  range.first = static_cast<int32_t>(first);
  range.count = static_cast<int32_t>(n);
  range.step = -1;
  return range;
}

// ---- weak references ----

CWeakRef* WeakRefOf(const RValue* value) { return static_cast<CWeakRef*>(ObjectOfKind(value, kObjWeakRef)); }

// Passes the request on unchanged; this is the function that Method_InstallValueSeam puts into
// g_ValueSeams.
void InstallSeam(RValue* out, CInstance* self, CInstance* other, int32_t index) {
  Method_FromFunctionIndex(out, self, other, index);
}

}  // namespace

// ---- type tests ----

void F_IsReal(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { KindTest(result, argc, args, kKindNumber); }
void F_IsString(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { KindTest(result, argc, args, kKindString); }
void F_IsArray(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { KindTest(result, argc, args, kKindArray); }
void F_IsPtr(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { KindTest(result, argc, args, kKindPtr); }
void F_IsUndefined(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  KindTest(result, argc, args, kKindUndefined);
}
void F_IsInt32(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { KindTest(result, argc, args, kKindInt32); }
void F_IsInt64(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { KindTest(result, argc, args, kKindInt64); }
void F_IsBool(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) { KindTest(result, argc, args, kKindBool); }

void F_IsNumeric(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetBool(result, IsNumericKind(RValue_GetKind(Arg0(argc, args))));
}

// Method objects and weak references are structs too; instances are not.
void F_IsStruct(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const TdObjectBase* object = ObjectOf(Arg0(argc, args));
  SetBool(result, object != nullptr && object->m_kind != kObjInstance);
}

void F_IsMethod(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetBool(result, Code_MethodOf(Arg0(argc, args)) != nullptr);
}

void F_IsCallable(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetBool(result, Code_IsCallable(Arg0(argc, args)));
}

void F_IsNaN(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const RValue* value = Arg0(argc, args);
  // Starts as true, so the kinds that simply break out of the switch count as not a number.
  bool nan = true;
  switch (RValue_GetKind(value)) {
    case kKindString: {
      const char* text = RValue_StringText(value);
      double d = 0;
      // A string is judged by whether it parses as a number: "12" gives false, "abc" gives true.
      nan = text == nullptr || !String_ParseNumber(text, &d);
      break;
    }
    // These kinds are answered without trying to convert them.
    case kKindArray:
    case kKindUndefined:
    case kKindStruct:
      break;
    default:
      // The quiet read keeps a mere test from raising an error for a kind that does not convert.
      nan = std::isnan(ReadRealQuietly(value));
      break;
  }
  SetBool(result, nan);
}

void F_IsInfinity(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Has no special case by kind: strings and structs go through the quiet conversion too.
  SetBool(result, std::isinf(ReadRealQuietly(Arg0(argc, args))));
}

// ---- conversions ----

void F_Real(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const RValue* value = Arg0(argc, args);
  // A double is read straight from its field. Other kinds are converted with error reports left
  // on, unlike in is_nan and is_infinity.
  SetReal(result, RValue_GetKind(value) == kKindNumber ? value->val : RValue_ToReal(value));
}

void F_Bool(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetBool(result, RValue_ToBool(Arg0(argc, args)));
}

void F_Int64(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Converted before result is released, so the argument is still intact even if both are the same
  // slot.
  const int64_t i = RValue_ToInt64(Arg0(argc, args));
  RValue_FreeIfManaged(result);
  RValue_InitInt64(result, i);
}

void F_Ptr(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Read before the release for the same reason as in F_Int64; the address travels as a 64-bit
  // integer.
  const int64_t p = RValue_ToPointer(Arg0(argc, args));
  RValue_FreeIfManaged(result);
  RValue_InitPointer(result, reinterpret_cast<void*>(p));
}

void F_Typeof(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const RValue* value = Arg0(argc, args);
  // Reports and returns without writing result.
  if (RValue_GetKind(value) == kKindUnset) {
    Code_ReportError("typeof : argument is unset");
    return;
  }
  Code_SetString(result, RValue_KindName(value));
}

// ---- instanceof ----

void F_Instanceof(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 1) {
    Code_ReportError("too many arguments to instanceof");
    return;
  }
  const TdObjectBase* object = ObjectOf(&args[0]);
  // A value that is no object leaves result as the caller set it.
  if (object == nullptr) return;
  // Only plain structs have a class name worth looking up; the other known kinds get a fixed word,
  // and an unlisted kind leaves result untouched.
  switch (object->m_kind) {
    case kObjInstance:
      Code_SetString(result, "instance");
      return;
    case kObjAccessor:
      Code_SetString(result, "accessor");
      return;
    case kObjMethod:
      Code_SetString(result, "function");
      return;
    case kObjWeakRef:
      Code_SetString(result, "weakref");
      return;
    case kObjStruct:
      break;
    default:
      return;
  }
  // The base object prototype every plain struct shares names no class: such a struct is named by its own
  // class name, "Object" whoever built it, "___struct___" (so "struct") when json_parse or a restored
  // state made it.
  const TdObjectBase* prototype = object->m_prototype;
  const char* name =
      prototype != nullptr && prototype != JS_GetBaseObjectPrototype() ? prototype->m_className : object->m_className;
  // The global object is recognised by identity, since it has no class name to go by here.
  if (name == nullptr) {
    Code_SetString(result, object == GC_GetGlobalObject() ? "global" : "<unknown>");
    return;
  }
  // The whole prefix is compared: a name that is only a part of it keeps every character.
  if (std::strncmp(name, kScriptClassPrefix, sizeof(kScriptClassPrefix) - 1) == 0)
    name += sizeof(kScriptClassPrefix) - 1;
  // Tested after the script prefix is gone, so a name carrying both prefixes also ends up as
  // "struct".
  if (std::strncmp(name, kStructClassPrefix, sizeof(kStructClassPrefix) - 1) == 0) name = "struct";
  Code_SetString(result, name);
}

void F_IsInstanceof(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Stored first so that the early return below answers false.
  SetBool(result, false);
  const char* name = ConstructorName(ArgOrUndefined(argc, args, 1));
  const TdObjectBase* object = ObjectOf(Arg0(argc, args));
  if (name == nullptr || object == nullptr) return;
  bool is = false;
  switch (object->m_kind) {
    // Walks the whole prototype chain, so a struct also matches the class name of a prototype
    // further up and not just its own.
    case kObjStruct:
      for (const TdObjectBase* p = object->m_prototype; p != nullptr && !is; p = p->m_prototype)
        is = NameIs(p->m_className, name);
      break;
    // Instances are matched by the name of their object, reached through the instance's object
    // index.
    case kObjInstance:
      is = NameIs(g_CodeNeighbours.objectName(g_CodeNeighbours.instanceObjectIndex(object)), name);
      break;
    case kObjAccessor:
      is = NameIs(name, "accessor");
      break;
    case kObjMethod:
      is = NameIs(name, "function");
      break;
    case kObjWeakRef:
      is = NameIs(name, "weakref");
      break;
    default:
      break;
  }
  SetBool(result, is);
}

// ---- methods ----

void F_Method(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  // Set first so that both error returns leave undefined.
  SetUndefined(result);
  const RValue* selfArg = Arg0(argc, args);
  const RValue* function = ArgOrUndefined(argc, args, 1);
  TdObjectBase* bound = nullptr;
  const uint32_t selfKind = RValue_GetKind(selfArg);
  if (selfKind == kKindStruct) {
    // A struct or instance passed as a value is bound directly, with no id lookup.
    bound = selfArg->pObj;
  } else if (selfKind != kKindUndefined) {
    const int32_t id = Code_GetArgInt32(selfArg, 0);
    // self and other are passed along so that ids relative to the caller can be resolved. An
    // undefined first argument skips this and leaves the method unbound.
    bound = Code_ResolveInstance(id, AsObject(self), AsObject(other));
    // kNoInstanceSelf is expected to find nothing and gives an unbound method; any other id
    // without an instance is an error.
    if (bound == nullptr && id != kNoInstanceSelf) {
      Code_ReportError("Unable to find instance for id %d", id);
      return;
    }
  }
  // The function is a method (or a function value), or a builtin index or script id; anything else
  // names no code and is refused.
  CodeCallee callee;
  if (!Code_ResolveCallee(function, &callee)) {
    Code_ReportArgNotCallable(1);
    return;
  }
  if (CScriptRef* method = callee.method) {
    CScript* script = ScriptOfMethod(method);
    // With no script to build a new method from, the given function value is assigned as it
    // stands.
    if (script == nullptr) {
      RValue_Assign(result, function);
      return;
    }
    // Builds a new object from the script, so the method passed in keeps its own self and the new
    // one carries only bound.
    NewScriptMethod(result, script, bound);
    return;
  }
  MethodFromIndex(result, bound, callee.id);
}

void F_MethodCall(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  // Without both a function and an array nothing is called and result is not written.
  if (argc < 2) return;
  if (RValue_GetKind(&args[1]) != kKindArray) {
    Code_ReportError("method_call : argument 1 must be an array");
    return;
  }
  RefDynamicArrayOfRValue* array = args[1].pRefArray;
  // A null array counts as empty. MethodCallRange then returns a count of 0, so the copy loop
  // below never touches the pointer.
  const int32_t length = array != nullptr ? array->m_length : 0;
  const int32_t offset = argc > 2 ? Code_GetArgInt32(args, 2) : 0;
  // Leaving the count out asks for the full length, which MethodCallRange cuts down to what
  // follows the offset.
  const int32_t count = argc > 3 ? Code_GetArgInt32(args, 3) : length;
  const CallRange range = MethodCallRange(length, offset, count);
  // The elements are copied: the callee may change the array they came from.
  RValue inlineValues[kInlineArguments];
  RValue* inlinePointers[kInlineArguments];
  // Decides both the storage and, through the owned flag, whether it is freed; the two must agree.
  const bool small = range.count <= kInlineArguments;
  auto* values = small ? inlineValues
                       : static_cast<RValue*>(Code_Alloc(sizeof(RValue) * static_cast<size_t>(range.count)));
  auto* pointers = small ? inlinePointers
                         : static_cast<RValue**>(Code_Alloc(sizeof(RValue*) * static_cast<size_t>(range.count)));
  for (int32_t i = 0; i < range.count; ++i) {
    // Initialises rather than assigns, because heap storage from Code_Alloc holds no valid value
    // that could be released. For a, b, c, d with offset 1 and count 2 this copies b and c.
    RValue_InitCopy(&values[i], array->GetItem(range.first + i * range.step));
    pointers[i] = &values[i];
  }
  // Releases the copies in its destructor, so this also happens if the call leaves by an
  // exception. Only the first n values are touched, since the rest were never filled.
  struct Release {
    RValue* values;
    RValue** pointers;
    int32_t n;
    bool owned;
    ~Release() {
      for (int32_t i = 0; i < n; ++i) RValue_FreeIfManaged(&values[i]);
      if (owned) {
        Code_Free(values);
        Code_Free(pointers);
      }
    }
  } release{values, pointers, range.count, !small};
  // args[0] is the callee; it receives the copies through the pointer array.
  Code_CallValue(AsObject(self), AsObject(other), result, range.count, &args[0], pointers);
}

void F_MethodGetIndex(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Any other argument leaves result unwritten.
  if (const CScriptRef* method = Code_MethodOf(Arg0(argc, args))) SetReal(result, Method_GetFunctionIndex(method));
}

void F_MethodGetSelf(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const CScriptRef* method = Code_MethodOf(Arg0(argc, args));
  // An unbound method also leaves result unwritten.
  if (method == nullptr || RValue_GetKind(&method->m_boundSelf) != kKindStruct) return;
  TdObjectBase* bound = method->m_boundSelf.pObj;
  // A bound instance is returned as its numeric id, any other bound object as the struct itself.
  if (bound != nullptr && bound->m_kind == kObjInstance)
    SetReal(result, g_CodeNeighbours.instanceId(bound));
  else
    SetStruct(result, bound);
}

// The reverse of MethodFromIndex, checking extensions, then scripts, then builtins.
int32_t Method_GetFunctionIndex(const CScriptRef* method) {
  if (method->m_extension >= 0) return kFirstExtensionFunctionId + method->m_extension;
  if (method->m_script != nullptr || method->m_compiled != nullptr) {
    // Runs from the end, so the highest slot wins when several scripts match.
    for (int32_t i = Script_Count() - 1; i >= 0; --i) {
      const CScript* script = Script_Get(i);
      if (script == nullptr) continue;
      // Two scripts sharing the same code count as the same function. The null test keeps scripts
      // without code from matching each other.
      const bool sameCode = method->m_script != nullptr &&
                            (script == method->m_script ||
                             (script->m_code != nullptr && script->m_code == method->m_script->m_code));
      const bool sameFunction = method->m_compiled != nullptr && script->Function() == method->m_compiled;
      if (sameCode || sameFunction) return kFirstScriptFunctionId + i;
    }
  }
  // Builtins are found by routine. If two names share one, as the two spellings of
  // dot_product_normalised do, the higher index is returned.
  if (method->m_native != nullptr)
    for (int32_t i = Function_Count() - 1; i >= 0; --i)
      if (Function_Record(i)->routine == method->m_native) return i;
  // MethodFromIndex turns this value back into undefined.
  return -1;
}

void Method_FromFunctionIndex(RValue* out, CInstance*, CInstance*, int32_t index) {
  // Initialises out without releasing anything, so the caller may pass raw storage but must not
  // pass a value that still owns something. MethodFromIndex needs an owned value, which this line
  // provides.
  RValue_InitUndefined(out);
  MethodFromIndex(out, nullptr, index);
}

// Run by InitMethodFunctions; until then the seam does not point here.
void Method_InstallValueSeam() { g_ValueSeams.methodFromFunctionIndex = InstallSeam; }

// ---- weak references ----

void F_WeakRefCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 1) {
    Code_ReportError("incorrect number of arguments to weak_ref_create");
    return;
  }
  TdObjectBase* target = ObjectOf(&args[0]);
  if (target == nullptr) {
    Code_ReportError("invalid argument passed to weak_ref_create");
    return;
  }
  SetStruct(result, new CWeakRef(target));
}

void F_WeakRefAlive(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 1) {
    Code_ReportError("incorrect number of arguments to weak_ref_alive");
    return;
  }
  // A value that is not a weak reference leaves result unwritten instead of giving false.
  if (const CWeakRef* weak = WeakRefOf(&args[0])) SetBool(result, weak->m_target != nullptr);
}

void F_WeakRefAnyAlive(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 1 || argc > 3) {
    Code_ReportError("incorrect number of arguments to weak_ref_any_alive");
    return;
  }
  if (RValue_GetKind(&args[0]) != kKindArray) {
    Code_ReportError("first argument to weak_ref_any_alive is not an array");
    return;
  }
  RefDynamicArrayOfRValue* array = args[0].pRefArray;
  if (array == nullptr || array->m_items == nullptr) {
    Code_ReportError("array passed to weak_ref_any_alive is invalid");
    return;
  }
  // Held in 64 bits so that wanted + offset below cannot overflow.
  const int64_t length = array->m_length;
  const int64_t offset = argc > 1 ? Code_GetArgInt32(args, 1) : 0;
  const int64_t wanted = argc > 2 ? Code_GetArgInt32(args, 2) : length;
  // A negative offset starts at 0 here; it does not count from the end as in method_call.
  const int64_t start = offset > 0 ? offset : 0;
  if (start >= length) return;
  // A negative offset shortens the range by the part before the array: offset -2 with 5 wanted
  // checks elements 0 to 2. A range reaching past the end is cut: offset 8 with 5 wanted in an
  // array of 10 checks 8 and 9.
  const int64_t count = wanted + offset < length ? wanted + std::min<int64_t>(offset, 0) : length - start;
  if (count <= 0) return;
  bool alive = false;
  bool other = false;
  // Does not stop at the first live reference, because a later element of another kind must still
  // be noticed.
  for (int64_t i = start; i < start + count && i < length; ++i) {
    const CWeakRef* weak = WeakRefOf(array->GetItem(static_cast<int32_t>(i)));
    if (weak == nullptr)
      other = true;
    else if (weak->m_target != nullptr)
      alive = true;
  }
  // One element that is no weak reference withholds the answer altogether, even if a live one was
  // found.
  if (!other) SetBool(result, alive);
}

void F_TdAsm(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Reads its argument as a string and drops it; result is never written.
  Code_GetArgString(Arg0(argc, args), 0);
}

// ---- registrar ----

void InitMethodFunctions() {
  Function_Add("is_real", F_IsReal, 1, false);
  Function_Add("is_string", F_IsString, 1, false);
  Function_Add("is_array", F_IsArray, 1, false);
  Function_Add("is_ptr", F_IsPtr, 1, false);
  Function_Add("is_undefined", F_IsUndefined, 1, false);
  Function_Add("is_int32", F_IsInt32, 1, false);
  Function_Add("is_int64", F_IsInt64, 1, false);
  Function_Add("is_bool", F_IsBool, 1, false);
  Function_Add("is_numeric", F_IsNumeric, 1, false);
  Function_Add("is_struct", F_IsStruct, 1, false);
  Function_Add("is_method", F_IsMethod, 1, false);
  Function_Add("is_callable", F_IsCallable, 1, false);
  Function_Add("is_nan", F_IsNaN, 1, false);
  Function_Add("is_infinity", F_IsInfinity, 1, false);
  Function_Add("real", F_Real, 1, false);
  Function_Add("bool", F_Bool, 1, false);
  Function_Add("int64", F_Int64, 1, false);
  Function_Add("ptr", F_Ptr, 1, false);
  Function_Add("typeof", F_Typeof, 1, false);
  Function_Add("instanceof", F_Instanceof, 1, false);
  Function_Add("is_instanceof", F_IsInstanceof, 2, false);
  Function_Add("method", F_Method, 2, false);
  // Registered with -1 because offset and count are optional; the routine checks argc itself.
  Function_Add("method_call", F_MethodCall, -1, false);
  Function_Add("method_get_index", F_MethodGetIndex, 1, false);
  Function_Add("method_get_self", F_MethodGetSelf, 1, false);
  Function_Add("weak_ref_create", F_WeakRefCreate, 1, false);
  Function_Add("weak_ref_alive", F_WeakRefAlive, 1, false);
  // Takes one to three arguments and checks that number itself.
  Function_Add("weak_ref_any_alive", F_WeakRefAnyAlive, -1, false);
  Function_Add("tdAsm", F_TdAsm, 1, false);
  // Installed together with the builtins, so running this registrar is enough to make the
  // conversion available.
  Method_InstallValueSeam();
}
