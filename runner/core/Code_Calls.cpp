// Code_Calls: argument copies, builtin and value calls, code-entry execution, methods, structs and statics.
#include "core/Code_Calls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Code_Args.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/GC_Cached.h"
#include "core/Hash.h"
#include "core/Code_Method.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Value_Seams.h"
#include "core/Variable_Names.h"

bool g_bOldExec = false;

namespace {

constexpr const char* kSourcePath = "core/Code_Calls.cpp";
constexpr int32_t kInlineArguments = 16;         // calls with more arguments take a heap block
constexpr int32_t kStaticsMapCapacity = 8;
constexpr size_t kDebugPrintfBytes = 1024;

COpenHashMap<COpenHashIntKey, TdObjectBase>* g_statics = nullptr;
GCCachedObject g_missingStatics;  // Code_MissingScriptStatics's stand-in

bool IsNumeric(uint32_t kind) {
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool;
}

CScriptRef* MethodOf(const RValue* v) {
  if (RValue_GetKind(v) != kKindStruct || v->pObj == nullptr || v->pObj->m_kind != kObjMethod) return nullptr;
  return static_cast<CScriptRef*>(v->pObj);
}

void MakeUndefined(RValue* v) {
  RValue_FreeIfManaged(v);
  RValue_InitUndefined(v);
}

void SetStructValue(RValue* value, TdObjectBase* object) {
  RValue_FreeIfManaged(value);
  value->pObj = object;
  value->flags = 0;
  value->kind = kKindStruct;
}

// A byte copy field by field: the caller has usually just written the value so (payload, flags,
// kind), and one 16-byte load of it would stall until those narrower stores have landed.
inline void CopyBytes(RValue* dest, const RValue* src) {
  dest->v64 = src->v64;
  dest->flags = src->flags;
  dest->kind = src->kind;
}

// A contiguous block for n values: the caller's stack buffer when it is big enough.
template <class T>
class ScratchArray {
 public:
  ScratchArray(T* inlineItems, int32_t inlineCount, int32_t n)
      : m_items(n <= inlineCount ? inlineItems
                                 : static_cast<T*>(MemoryManager::Alloc(sizeof(T) * static_cast<uint64_t>(n),
                                                                        kSourcePath, __LINE__, false))),
        m_owned(n > inlineCount) {}
  ~ScratchArray() {
    if (m_owned) MemoryManager::Free(m_items);
  }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  T* Get() const { return m_items; }

 private:
  T* m_items;
  bool m_owned;
};

// Statics objects live in the object container; once the collector shuts down they are freed, so the
// script table, the code entries and the statics map forget them.
void ForgetStatics() {
  if (g_statics != nullptr) g_statics->Clear();
  for (int32_t i = 0; i < Script_Count(); ++i)
    if (CScript* script = Script_Get(i)) script->m_statics = nullptr;
  for (CCode* code = Code_FirstEntry(); code != nullptr; code = code->m_next) code->m_statics = nullptr;
}

// The statics of a script, made when missing; its class is the script's name.
TdObjectBase* ScriptStatics(CScript* script) {
  if (!GC_HoldsObject(script->m_statics)) {
    script->m_statics = Code_NewMethodPrototype();
    script->m_statics->m_className = script->m_name;
  }
  return script->m_statics;
}

CInstance* AsInstanceArgument(TdObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

void MethodFromIndexSeam(RValue* out, CInstance* self, CInstance* other, int32_t index) {
  Code_MethodFromFunctionIndex(out, reinterpret_cast<TdObjectBase*>(self), reinterpret_cast<TdObjectBase*>(other),
                               index);
}

// Until the library's method builtin and the struct runtime install theirs, the value routines
// reach the function tables through these.
const bool g_seamsInstalled = [] {
  const ValueRuntimeSeams& defaults = ValueSeams_Defaults();
  if (g_ValueSeams.codeIsCallable == defaults.codeIsCallable) g_ValueSeams.codeIsCallable = Code_IsCallable;
  if (g_ValueSeams.methodFromFunctionIndex == defaults.methodFromFunctionIndex)
    g_ValueSeams.methodFromFunctionIndex = MethodFromIndexSeam;
  return true;
}();

}  // namespace

// ---- slots and arguments ----

RValue* Code_GetVarSlot(TdObjectBase* object, int32_t id) { return object->GetSlotForRead(id); }
RValue* Code_GetOwnVarSlot(TdObjectBase* object, int32_t id) { return object->GetOrCreateSlot(id); }

void Code_CopyArguments(ArgumentCopy* copy, int32_t passed, int32_t declared, RValue** args) {
  if (passed < 0) passed = 0;
  const int32_t count = passed > declared ? passed : declared;
  copy->count = count;
  copy->block = nullptr;
  if (count <= 0) return;
  copy->block = MemoryManager::Alloc((sizeof(RValue*) + sizeof(RValue)) * static_cast<uint64_t>(count), kSourcePath,
                                     __LINE__, false);
  RValue** pointers = copy->Pointers();
  auto* values = reinterpret_cast<RValue*>(pointers + count);
  for (int32_t i = 0; i < count; ++i) {
    pointers[i] = &values[i];
    if (i < passed)
      RValue_InitCopy(&values[i], args[i]);
    else
      RValue_InitUndefined(&values[i]);
  }
}

void Code_FreeArguments(ArgumentCopy* copy) {
  if (copy->block != nullptr) {
    RValue** pointers = copy->Pointers();
    for (int32_t i = 0; i < copy->count; ++i) MakeUndefined(pointers[i]);
    MemoryManager::Free(copy->block);
  }
  copy->block = nullptr;
  copy->count = 0;
}

void Code_InitCapture5(CaptureRecord5* record, RValue* a, RValue* b, RValue* c, RValue* d, RValue* e) {
  *record = CaptureRecord5{{a, b, c, d, e}};
}

// ---- calls ----

namespace {

// The one way a builtin routine is run: the result made undefined, the current builtin set around
// the call. `values` is the call's own contiguous byte copy of its arguments, padded to at least the
// registered count.
inline void RunBuiltin(const BuiltinFunction* record, TdObjectBase* self, TdObjectBase* other, RValue* result,
                       int32_t argc, RValue* values) {
  MakeUndefined(result);
  CurrentBuiltinScope scope(record);
  if (!g_DebugMarks.collecting) {  // no block to open or close
    record->routine(result, AsInstanceArgument(self), AsInstanceArgument(other), argc, values);
    return;
  }
  ProfilerMark mark(kProfilerKindBuiltin, static_cast<uint32_t>(record - g_BuiltinRecords));
  record->routine(result, AsInstanceArgument(self), AsInstanceArgument(other), argc, values);
}

const BuiltinFunction* RecordOrReport(RValue* result, int32_t index) {
  const BuiltinFunction* record = Function_Record(index);
  if (record == nullptr) {
    // An unbound function record (-1) or a stale index: nothing to call.
    MakeUndefined(result);
    Code_ReportError("attempting to call invalid function with script index %d", index);
  }
  return record;
}

// Routines read their arguments without checking the count, so a call passing fewer than the
// registered count gets undefined in the missing places instead of whatever follows the copy.
int32_t PaddedCount(const BuiltinFunction* record, int32_t argc) {
  return record->argumentCount > argc ? record->argumentCount : argc;
}

}  // namespace

RValue* Code_CallBuiltin(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, int32_t index,
                         RValue** args) {
  const BuiltinFunction* record = RecordOrReport(result, index);
  if (record == nullptr) return result;
  if (argc < 0) argc = 0;
  const int32_t slots = PaddedCount(record, argc);
  RValue inlineValues[kInlineArguments];
  ScratchArray<RValue> values(inlineValues, kInlineArguments, slots);
  RValue* copies = values.Get();
  for (int32_t i = 0; i < argc; ++i) CopyBytes(&copies[i], args[i]);
  for (int32_t i = argc; i < slots; ++i) RValue_InitUndefined(&copies[i]);
  RunBuiltin(record, self, other, result, argc, copies);
  return result;
}

namespace {

// Too few copies for the registered count: they move into a padded block. Out of line, so that the
// common call keeps no block of its own.
[[gnu::noinline]] void CallPadded(const BuiltinFunction* record, TdObjectBase* self, TdObjectBase* other,
                                  RValue* result, int32_t argc, RValue* args) {
  const int32_t slots = PaddedCount(record, argc);
  RValue inlineValues[kInlineArguments];
  ScratchArray<RValue> values(inlineValues, kInlineArguments, slots);
  RValue* copies = values.Get();
  for (int32_t i = 0; i < argc; ++i) CopyBytes(&copies[i], &args[i]);
  for (int32_t i = argc; i < slots; ++i) RValue_InitUndefined(&copies[i]);
  RunBuiltin(record, self, other, result, argc, copies);
}

}  // namespace

RValue* Code_CallBuiltinCopies(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                               int32_t index, RValue* args) {
  const BuiltinFunction* record = RecordOrReport(result, index);
  if (record == nullptr) return result;
  if (argc < 0) argc = 0;
  if (record->argumentCount > argc)
    CallPadded(record, self, other, result, argc, args);
  else
    RunBuiltin(record, self, other, result, argc, args);
  return result;
}

namespace {

// Runs a method object with its bound self; its result is made undefined first. A compiled function
// takes the caller's pointers; anything else reads a contiguous copy of the values.
void RunMethod(TdObjectBase* self, TdObjectBase* other, RValue* result, CScriptRef* method, int32_t argc,
               RValue** args) {
  MakeUndefined(result);
  if (method->m_compiled != nullptr) {
    TdObjectBase* callSelf = self;
    if (RValue_GetKind(&method->m_boundSelf) == kKindStruct && method->m_boundSelf.pObj != nullptr)
      callSelf = method->m_boundSelf.pObj;
    method->m_compiled(callSelf, other, result, argc, args);
    return;
  }
  RValue inlineValues[kInlineArguments];
  ScratchArray<RValue> values(inlineValues, kInlineArguments, argc);
  RValue* copies = values.Get();
  for (int32_t i = 0; i < argc; ++i) RValue_InitCopy(&copies[i], args[i]);
  struct ReleaseCopies {
    RValue* items;
    int32_t n;
    ~ReleaseCopies() {
      for (int32_t i = 0; i < n; ++i) MakeUndefined(&items[i]);
    }
  } release{copies, argc};
  g_CodeNeighbours.executeMethod(self, other, result, method, argc, copies);
}

// Extension function k reads a contiguous byte copy of the values (it takes no reference).
bool CallExtension(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, int32_t k, RValue** args) {
  RValue inlineValues[kInlineArguments];
  ScratchArray<RValue> values(inlineValues, kInlineArguments, argc);
  RValue* copies = values.Get();
  for (int32_t i = 0; i < argc; ++i) CopyBytes(&copies[i], args[i]);
  MakeUndefined(result);
  return g_CodeNeighbours.extensionCallFunction(self, other, k, argc, copies, result);
}

}  // namespace

bool Code_CallFunctionId(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, int32_t id,
                         RValue** args) {
  Code_CheckBudget();
  if (argc < 0) argc = 0;
  if (id >= 0 && id < Function_Count()) {
    Code_CallBuiltin(self, other, result, argc, id, args);
    return true;
  }
  if (id >= kFirstExtensionFunctionId)
    return CallExtension(self, other, result, argc, id - kFirstExtensionFunctionId, args);
  CScript* script = id >= kFirstScriptFunctionId ? Script_Get(id - kFirstScriptFunctionId) : nullptr;
  if (script == nullptr) return false;
  if (CompiledFunction function = script->Function()) {
    MakeUndefined(result);
    function(self, other, result, argc, args);
    return true;
  }
  // A script whose code is bytecode runs as the method value of its id runs; the method is held
  // while it runs (a collection inside the call must not take it).
  RValue made;
  RValue_InitUndefined(&made);
  g_ValueSeams.methodFromFunctionIndex(&made, AsInstanceArgument(self), AsInstanceArgument(other), id);
  CScriptRef* method = MethodOf(&made);
  if (method == nullptr) return false;
  GCHolderScope holder(method);
  RunMethod(self, other, result, method, argc, args);
  return true;
}

bool Code_ResolveCallee(const RValue* value, CodeCallee* out) {
  *out = CodeCallee{};
  if (IsNumeric(RValue_GetKind(value))) {
    out->id = RValue_ToInt32(value);
    return true;
  }
  out->method = MethodOf(value);
  return out->method != nullptr;
}

bool Code_GetArgCallee(const RValue* args, int32_t index, CodeCallee* out) {
  if (Code_ResolveCallee(&args[index], out)) return true;
  Code_ReportArgNotCallable(index);
  return false;
}

bool Code_CallCallee(TdObjectBase* self, TdObjectBase* other, RValue* result, const CodeCallee& callee, int32_t argc,
                     RValue** args) {
  if (argc < 0) argc = 0;
  if (callee.method == nullptr) return Code_CallFunctionId(self, other, result, argc, callee.id, args);
  Code_CheckBudget();
  RunMethod(self, other, result, callee.method, argc, args);
  return true;
}

RValue* Code_CallValue(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, const RValue* callee,
                       RValue** args) {
  CodeCallee resolved;
  if (!Code_ResolveCallee(callee, &resolved)) {
    Code_ReportNotMethod(callee, nullptr);
    return result;
  }
  if (!Code_CallCallee(self, other, result, resolved, argc, args))
    Code_ReportError("attempting to call invalid function with script index %d", resolved.id);
  return result;
}

namespace {

// Code_Execute past its first checks: the entry runs as a profiler block of its code index while the
// profiler collects.
[[gnu::noinline]] bool ExecuteMarked(TdObjectBase* self, TdObjectBase* other, CCode* code, RValue* result,
                                     int32_t argc) {
  ProfilerMark mark(kProfilerKindCode, static_cast<uint32_t>(code->m_codeIndex));
  if (code->m_kind == 1 || code->m_kind == 2) {
    if (code->m_entry != nullptr && code->m_entry->function != nullptr) {
      if (code->m_scriptFlag != 0)
        code->m_entry->function(self, other, result, 0, nullptr);
      else
        reinterpret_cast<CompiledEvent>(reinterpret_cast<void (*)()>(code->m_entry->function))(self, other);
    } else if (code->m_bytecode != nullptr) {
      g_CodeNeighbours.runBytecode(self, other, code, result, argc);
    }
  } else if (code->m_kind == kCodeKindConstant) {
    RValue_FreeIfManaged(result);
    RValue_InitCopy(result, &code->m_value);
  }
  return true;
}

// A compiled entry's call, in its profiler block.
[[gnu::noinline]] bool ExecuteCompiled(TdObjectBase* self, TdObjectBase* other, CCode* code, RValue* result) {
  ProfilerMark mark(kProfilerKindCode, static_cast<uint32_t>(code->m_codeIndex));
  if (code->m_scriptFlag != 0)
    code->m_entry->function(self, other, result, 0, nullptr);
  else
    reinterpret_cast<CompiledEvent>(reinterpret_cast<void (*)()>(code->m_entry->function))(self, other);
  return true;
}

}  // namespace

bool Code_Execute(TdObjectBase* self, TdObjectBase* other, CCode* code, RValue* result, int32_t argc) {
  if (g_bOldExec) return true;
  g_bErrorHappened = false;
  if (code == nullptr) return true;
  if (code->m_kind == 1 || code->m_kind == 2) {
    if (code->m_entry != nullptr && code->m_entry->function != nullptr)
      return ExecuteCompiled(self, other, code, result);
    // Bytecode while the profiler is idle (its mark would do nothing): the interpreter is entered
    // with no state of this call kept around it.
    if (code->m_bytecode != nullptr && !g_DebugMarks.collecting)
      return g_CodeNeighbours.runBytecode(self, other, code, result, argc);
  }
  return ExecuteMarked(self, other, code, result, argc);
}

bool Code_ExecuteOrReport(TdObjectBase* self, TdObjectBase* other, CCode* code, RValue* result, int32_t argc) {
  Code_Execute(self, other, code, result, argc);
  return true;
}

// ---- methods, structs and statics ----

void Code_CreateMethod(RValue* value, CompiledFunction function, TdObjectBase* boundSelf) {
  auto* method = new CScriptRef();
  SetStructValue(value, method);
  if (boundSelf != nullptr) {
    method->m_boundSelf.pObj = boundSelf;
    method->m_boundSelf.flags = 0;
    method->m_boundSelf.kind = kKindStruct;
    GC_WriteBarrier(method, boundSelf);
  }
  method->m_compiled = function;
  CScript* script = Script_FindByFunction(function);
  if (script == nullptr) return;
  if (script->IsConstructor()) method->m_flags |= kObjFlagConstructor;
  method->m_hasInstance = JS_HasInstance;
  method->m_statics = ScriptStatics(script);
  GC_WriteBarrier(method, method->m_statics);
}

void Code_InitMethodObject(RValue* value) { SetStructValue(value, new CScriptRef()); }

// The engine's structs (parsed JSON, info structs, a compiled script's new struct) are set up as
// every plain struct is, so that they print and convert as struct literals do.
void Code_CreateStruct(RValue* value) {
  JS_GetBaseObjectPrototype();  // made (on first use) before the struct that takes it
  TdObjectBase* object = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  SetStructValue(value, object);
  Struct_InitObject(object);
}

TdObjectBase* Code_NewMethodPrototype() {
  TdObjectBase* base = g_CodeNeighbours.baseObjectPrototype();
  TdObjectBase* prototype = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  prototype->m_flags |= kObjFlagExtensible;
  prototype->m_className = "[[Method]]";
  if (base != nullptr) prototype->SetPrototype(base);
  prototype->m_getOwnProperty = g_CodeNeighbours.structGetOwnProperty;
  GCObjectContainer::Add(prototype);
  GC_AddShutdownHook(ForgetStatics);
  return prototype;
}

TdObjectBase* Code_GetFunctionStatics(int32_t functionId) {
  if (functionId < kFirstScriptFunctionId) return nullptr;
  const int32_t k = functionId - kFirstScriptFunctionId;
  if (g_statics == nullptr) g_statics = new COpenHashMap<COpenHashIntKey, TdObjectBase>(kStaticsMapCapacity);
  auto* e = g_statics->Find(k);
  // A miss stays a miss; a statics object the collector no longer holds is made again.
  if (e != nullptr && (e->value == nullptr || GC_HoldsObject(e->value))) return e->value;
  TdObjectBase* statics = nullptr;
  if (CScript* script = Script_Get(k)) {
    statics = ScriptStatics(script);
  } else if (CCode* code = Code_FindByCodeIndex(k)) {
    statics = code->GetMethodPrototype();
  }
  g_statics->Insert(k, statics);
  return statics;
}

TdObjectBase* Code_MissingScriptStatics(const char* functionName) {
  if (functionName == nullptr) functionName = "?";
  const int32_t k = CompiledCode_FindCodeIndex(functionName);
  const char* unit = k >= 0 ? CompiledCode_Tables().scripts[k].unit : nullptr;
  // The library's folder from the scripts folder on ("scripts/textlib"), as the manifest names it.
  std::string folder = "its library";
  if (const char* from = unit != nullptr ? std::strstr(unit, "scripts/") : nullptr)
    if (const char* slash = std::strrchr(from, '/'); slash != nullptr && slash > from + 8)
      folder = "the library in " + std::string(from, size_t(slash - from));
  // The code that needs it: the innermost frame other than the script's own.
  const char* caller = "compiled code";
  for (const StackTraceFrame* f = g_pStackTraceHead; f != nullptr; f = f->next)
    if (f->name != nullptr && std::strcmp(f->name, functionName) != 0) {
      caller = f->name;
      break;
    }
  Code_ReportError("%s needs %s, a script of %s, which this game does not hold: the game's manifest does not "
                   "name the library (\"libraries\")",
                   caller, functionName, folder.c_str());
  if (TdObjectBase* standIn = g_missingStatics.Get()) return standIn;
  RValue made;
  RValue_InitUndefined(&made);
  Code_CreateStruct(&made);
  g_missingStatics.Keep(made.pObj);
  return made.pObj;
}

void Code_ForgetFunctionStatics() {
  if (g_statics != nullptr) g_statics->Clear();
}

void Code_MethodToString(RValue* result, CScriptRef* method) {
  if (method->m_name == nullptr) {
    Code_SetString(result, "function");
    return;
  }
  char* text = String_Concat("function ", method->m_name);
  Code_SetString(result, text);
  MemoryManager::Free(text);
}

const char* Code_ExtensionFunctionName(int32_t id) {
  return id >= kFirstExtensionFunctionId ? g_CodeNeighbours.extensionFunctionName(id - kFirstExtensionFunctionId)
                                         : nullptr;
}

bool Code_IsExtensionFunction(int32_t id) { return Code_ExtensionFunctionName(id) != nullptr; }

bool Code_NewExtensionMethod(RValue* out, int32_t id) {
  if (!Code_IsExtensionFunction(id)) return false;
  auto* method = new CScriptRef();
  SetStructValue(out, method);
  method->m_className = "method";
  method->m_extension = id - kFirstExtensionFunctionId;
  method->m_name = Code_ExtensionFunctionName(id);
  return true;
}

void Code_MethodFromFunctionIndex(RValue* out, TdObjectBase* /*self*/, TdObjectBase* /*other*/, int32_t index) {
  RValue_InitUndefined(out);
  if (const BuiltinFunction* record = Function_Record(index)) {
    SetStructValue(out, JS_NewNativeFunction(record->routine, record->argumentCount, false));
    return;
  }
  if (Code_NewExtensionMethod(out, index)) return;
  CScript* script = Script_Get(index - kFirstScriptFunctionId);
  if (script == nullptr) return;
  Code_CreateMethod(out, script->Function(), nullptr);
  static_cast<CScriptRef*>(out->pObj)->m_name = Script_GetName(index);
}

bool Code_IsCallable(const RValue* value) {
  CodeCallee callee;
  if (!Code_ResolveCallee(value, &callee)) return false;
  const int32_t i = callee.id;
  return callee.method != nullptr || (i >= 0 && i < Function_Count()) ||
         (i >= kFirstScriptFunctionId && Script_Get(i - kFirstScriptFunctionId) != nullptr) ||
         Code_IsExtensionFunction(i);
}

void Code_ReportUnboundCall(const char* name, int32_t id) {
  if (name == nullptr) name = "";
  if (id < 0)
    Code_ReportError("attempting to call invalid function with script index %d: %s names no builtin, extension "
                     "function or script of this game",
                     id, name);
  else
    Code_ReportError("attempting to call invalid function with script index %d (%s)", id, name);
}

namespace {
// What a value is, for a report: its kind, a string with its text (cut to keep the report to one line).
void DescribeValue(const RValue* value, char* what, size_t size) {
  constexpr int kShownText = 60;
  const uint32_t kind = RValue_GetKind(value);
  if (kind == kKindString) {
    const char* text = RValue_StringText(value);
    std::snprintf(what, size, "the string \"%.*s\"", kShownText, text != nullptr ? text : "");
  } else if (kind == kKindUnset || kind == kKindUndefined || kind == kKindNull) {
    std::snprintf(what, size, "%s", RValue_KindName(value));
  } else {
    const char* name = RValue_KindName(value);
    std::snprintf(what, size, "%s %s", std::strchr("aeiou", name[0]) != nullptr ? "an" : "a", name);
  }
}
}  // namespace

void Code_ReportNoTarget(const RValue* target, const char* variable, int32_t memberId, MemberUse use) {
  char what[128];
  DescribeValue(target, what, sizeof(what));
  const char* member = Variable_GetName(memberId);
  if (member == nullptr) member = "?";
  const char* verb = use == MemberUse::kCall ? "call" : use == MemberUse::kSet ? "set" : "read";
  if (variable != nullptr)
    Code_ReportError("unable to %s %s.%s: %s is %s", verb, variable, member, variable, what);
  else
    Code_ReportError("unable to %s %s %s of a value that is %s", verb, use == MemberUse::kCall ? "method" : "member",
                     member, what);
}

void Code_ReportNotMethod(const RValue* callee, const char* variable) {
  char what[128];
  DescribeValue(callee, what, sizeof(what));
  if (variable != nullptr)
    Code_ReportError("argument is not a method, unable to call: %s is %s", variable, what);
  else
    Code_ReportError("argument is not a method, unable to call (the value called is %s)", what);
}

void Code_DebugPrintf(const char* fmt, ...) {
  char text[kDebugPrintfBytes];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  DebugConsole->Output("%s", text);
}
