// Code_Calls: the calls compiled scripts make into the runner: argument copies, builtin calls by
// index, calls of function values, running a code entry, method and struct creation, and the
// statics of script functions.
#pragma once
#include <cstdint>

#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/DebugMarks.h"
#include "core/GC_Main.h"
#include "core/Value.h"

class CCode;
class CScriptRef;

// The command-line option "-oldexec": Code_Execute runs no code entries.
extern bool g_bOldExec;

// Keeps an object on the collector's holder stack for a scope (a write into it), exceptions included.
class GCHolderScope {
 public:
  explicit GCHolderScope(TdObjectBase* holder) { GC_PushRoot(holder); }
  ~GCHolderScope() { GC_PopRoots(1); }
  GCHolderScope(const GCHolderScope&) = delete;
  GCHolderScope& operator=(const GCHolderScope&) = delete;
};

// ---- slots and arguments ----
RValue* Code_GetVarSlot(TdObjectBase* object, int32_t id);     // the object's GetSlotForRead
RValue* Code_GetOwnVarSlot(TdObjectBase* object, int32_t id);  // the object's GetOrCreateSlot

// count pointers to values followed by the count values; pointer i points at value i.
struct ArgumentCopy {
  int32_t count;
  void* block;
  RValue** Pointers() const { return static_cast<RValue**>(block); }
};
// max(passed, declared) entries: the passed values copied with references, the rest undefined.
void Code_CopyArguments(ArgumentCopy* copy, int32_t passed, int32_t declared, RValue** args);
void Code_FreeArguments(ArgumentCopy* copy);

// Five captured references of a nested function.
struct CaptureRecord5 {
  RValue* refs[5];
};
void Code_InitCapture5(CaptureRecord5* record, RValue* a, RValue* b, RValue* c, RValue* d, RValue* e);

// ---- calls ----
// The arguments are copied bytewise (no references taken); the result is made undefined first.
RValue* Code_CallBuiltin(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, int32_t index,
                         RValue** args);
// The same call when the caller has already made the contiguous byte copy (no references taken)
// that Code_CallBuiltin makes: the routine runs on it directly when it holds at least the registered
// count, and may change it as it may change Code_CallBuiltin's copy.
RValue* Code_CallBuiltinCopies(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                               int32_t index, RValue* args);
// The current builtin set for a scope and put back on every exit, a report that unwinds included.
class CurrentBuiltinScope {
 public:
  explicit CurrentBuiltinScope(const BuiltinFunction* record) : m_saved(g_pCurrentBuiltin) { g_pCurrentBuiltin = record; }
  ~CurrentBuiltinScope() { g_pCurrentBuiltin = m_saved; }
  CurrentBuiltinScope(const CurrentBuiltinScope&) = delete;
  CurrentBuiltinScope& operator=(const CurrentBuiltinScope&) = delete;

 private:
  const BuiltinFunction* m_saved;
};
// Code_CallBuiltinCopies for a result that is already undefined (the caller's fresh value) and a
// count of at least 0. The common call, a builtin index passed at least its registered count while
// the profiler is idle, runs the routine here, inline at the call site: one table read and the
// routine's indirect call. Any other call (padding, a bad index, a profiler block while the
// profiler collects) goes to Code_CallBuiltinCopies.
inline RValue* Code_CallBuiltinCopiesFresh(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc,
                                           int32_t index, RValue* args) {
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(g_BuiltinCount)) {
    const BuiltinFunction* record = &g_BuiltinRecords[index];
    if (record->argumentCount <= argc && !g_DebugMarks.collecting) {
      CurrentBuiltinScope scope(record);
      record->routine(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
      return result;
    }
  }
  return Code_CallBuiltinCopies(self, other, result, argc, index, args);
}
// Runs what a function id names, whoever calls it by id: a builtin (as Code_CallBuiltin does), a
// script of the game (its compiled function, or its bytecode through the method value made of its
// id) or an extension function (500000 and up). The callee only reads the argc values. result is
// owned; false, with nothing run, when the id names none of these (the caller reports).
bool Code_CallFunctionId(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, int32_t id,
                         RValue** args);
// What a value given as code to run names, wherever a builtin or a callback takes a script: the
// method it holds (a function value or a method), or the function id a number names (a builtin, a
// script or an extension function; whether one exists is the caller's to check). A script id, a
// function value and a method are taken alike through this.
struct CodeCallee {
  CScriptRef* method = nullptr;
  int32_t id = -1;
};
// False for a value that is neither a method nor a number.
bool Code_ResolveCallee(const RValue* value, CodeCallee* out);
// The same for argument index of the current builtin: any other value is reported, naming the
// builtin ("%s :: argument %d is neither a method or a function"), and false.
bool Code_GetArgCallee(const RValue* args, int32_t index, CodeCallee* out);
// Runs what the callee names with argc values: a method with its bound self, an id as
// Code_CallFunctionId runs it. result is owned; false, with nothing run, when the id names nothing.
bool Code_CallCallee(TdObjectBase* self, TdObjectBase* other, RValue* result, const CodeCallee& callee, int32_t argc,
                     RValue** args);
// Numbers are function ids, run by Code_CallFunctionId; method objects run with their bound self;
// anything else reports.
RValue* Code_CallValue(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, const RValue* callee,
                       RValue** args);
// Runs a code entry, as a profiler block of its code index while the profiler collects.
bool Code_Execute(TdObjectBase* self, TdObjectBase* other, CCode* code, RValue* result, int32_t argc);
// For room creation code, global scripts and events; the error paths report inside Code_Execute.
bool Code_ExecuteOrReport(TdObjectBase* self, TdObjectBase* other, CCode* code, RValue* result, int32_t argc);

// ---- methods, structs and statics ----
void Code_CreateMethod(RValue* value, CompiledFunction function, TdObjectBase* boundSelf);
void Code_InitMethodObject(RValue* value);
// A new empty plain struct, set up as Struct_InitObject sets one up (its "toString" from the shared prototype).
void Code_CreateStruct(RValue* value);
TdObjectBase* Code_GetFunctionStatics(int32_t functionId);
// The statics compiled code reads of a script function (functionName, qvl_Script_...) that the game
// data does not hold, as when a game names some scripts of a library but not the library: the error
// names the script, the code that needs it and the library's folder, and an empty struct stands in
// (kept for the run), so that nothing reads through a null object while errors are suppressed.
TdObjectBase* Code_MissingScriptStatics(const char* functionName);
TdObjectBase* Code_NewMethodPrototype();
// "function", followed by " " and the method's name when it has one.
void Code_MethodToString(RValue* result, CScriptRef* method);
// The method value the method builtin makes of a builtin index, a script id or an extension function's
// id (out: raw storage).
void Code_MethodFromFunctionIndex(RValue* out, TdObjectBase* self, TdObjectBase* other, int32_t index);
// Whether the function id (500000 and up) names an extension function the game defines, and its name
// as scripts call it (null when none).
bool Code_IsExtensionFunction(int32_t id);
const char* Code_ExtensionFunctionName(int32_t id);
// out (owned) becomes a new unbound method value that runs the extension function of the id, named as
// scripts call it; false, out untouched, when the id names none.
bool Code_NewExtensionMethod(RValue* out, int32_t id);
// A method value, or a number naming a builtin or an existing script.
bool Code_IsCallable(const RValue* value);
// The error of a compiled call through a function name record whose id names nothing to call: the
// invalid-index message, naming the function (and, for an id below 0, that the game data binds the
// name to nothing).
void Code_ReportUnboundCall(const char* name, int32_t id);
// The error of a call of a value that is no method: the Part's message, naming what was called:
// the variable it was read from when given ("global.zavadizi"), and its kind (a string with its text).
void Code_ReportNotMethod(const RValue* callee, const char* variable);
// What a member is used for, in the error of a target that names no struct or instance.
enum class MemberUse { kRead, kSet, kCall };
// True when a value names no struct or instance whose member could be used: unset, undefined,
// null, an array, or a struct value without an object.
inline bool Code_IsNoTarget(const RValue* target) {
  switch (RValue_GetKind(target)) {
    case kKindUnset:
    case kKindUndefined:
    case kKindNull:
    case kKindArray: return true;
    case kKindStruct: return target->pObj == nullptr;
    default: return false;
  }
}
// The error of a member used through such a value: names the variable the value was read from when
// given ("unable to call global.table.add: global.table is unset"), else the member and the value's
// kind ("unable to call method add of a value that is unset").
void Code_ReportNoTarget(const RValue* target, const char* variable, int32_t memberId, MemberUse use);
// Empties the function-statics map (the scripts table changed).
void Code_ForgetFunctionStatics();

// Formats at most 1,024 bytes onto the debug console.
void Code_DebugPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
