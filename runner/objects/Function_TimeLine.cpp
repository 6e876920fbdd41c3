// Function_TimeLine: the timeline builtins (exists, name, add, delete, moments, size) and their registrar.
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "objects/TimeLine_Main.h"

namespace {

using builtins::SetReal;
using builtins::SetUndefined;

// Lets scripts create, edit and query timelines through their index in the timeline table. Queries
// answer -1 for a missing timeline and edits ignore it, while deleting one reports an error.
// Adding a script to a moment first turns the callable into a function number, which is the form a
// moment stores.
#define TIMELINE_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t, RValue* args)

TIMELINE_BUILTIN(F_TimelineExists) { SetReal(result, TimeLine_Exists(Code_GetArgInt32(args, 0)) ? 1 : 0); }

TIMELINE_BUILTIN(F_TimelineGetName) {
  RValue_FreeIfManaged(result);
  Code_InitString(result, TimeLine_GetName(Code_GetArgInt32(args, 0)));
}

void F_TimelineAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, TimeLine_Add()); }

TIMELINE_BUILTIN(F_TimelineDelete) {
  const int32_t index = Code_GetArgInt32(args, 0);
  // Covers the error path as well: the result already holds 0 when the error is reported.
  SetReal(result, 0);
  if (!TimeLine_Exists(index)) {
    Code_ReportError("Trying to delete non-existing timeline.");
    return;
  }
  SetReal(result, TimeLine_Delete(index) ? 1 : 0);
}

// Clears a single moment, while timeline_clear empties the whole timeline. Neither complains about
// a missing one.
TIMELINE_BUILTIN(F_TimelineMomentClear) {
  SetUndefined(result);
  if (CTimeLine* line = TimeLine_Find(Code_GetArgInt32(args, 0))) line->ClearMoment(Code_GetArgInt32(args, 1));
}

TIMELINE_BUILTIN(F_TimelineClear) {
  SetUndefined(result);
  if (CTimeLine* line = TimeLine_Find(Code_GetArgInt32(args, 0))) line->Clear();
}

// Still registered with three arguments, but it ignores them and changes no timeline.
void F_TimelineMomentAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetUndefined(result);
  DebugConsole->Output("timeline_moment_add :: deprecated function\n");
}

// A method value names its script; any other value is read as a script number.
int32_t ScriptNumberOf(const RValue* args, int32_t index) {
  const RValue* value = &args[index];
  // The kind is checked before pObj is read, and the object kind before the cast, as a struct
  // value need not be a method.
  if (RValue_GetKind(value) == kKindStruct && value->pObj != nullptr && value->pObj->m_kind == kObjMethod) {
    const auto* method = static_cast<const CScriptRef*>(value->pObj);
    // An extension function takes priority and needs no script: m_extension 2 gives
    // kFirstExtensionFunctionId + 2.
    if (method->m_extension >= 0) return kFirstExtensionFunctionId + method->m_extension;
    const CScript* script = method->m_script;
    // A method may carry only its compiled function, in which case the script is looked up from
    // that.
    if (script == nullptr && method->m_compiled != nullptr) script = Script_FindByFunction(method->m_compiled);
    // Scripts are matched by address to recover their index: a match at 3 gives
    // kFirstScriptFunctionId + 3. A null script skips the loop and gives -1.
    for (int32_t i = 0; script != nullptr && i < Script_Count(); ++i)
      if (Script_Get(i) == script) return kFirstScriptFunctionId + i;
    return -1;
  }
  return Code_GetArgInt32(args, index);
}

TIMELINE_BUILTIN(F_TimelineMomentAddScript) {
  SetUndefined(result);
  CTimeLine* line = TimeLine_Find(Code_GetArgInt32(args, 0));
  if (line == nullptr) return;
  const int32_t time = Code_GetArgInt32(args, 1);
  const int32_t script = ScriptNumberOf(args, 2);
  // A negative answer means there is no moment at this time yet, so one is added; otherwise the
  // existing moment gets the new script. This avoids two moments with the same time.
  if (line->FindMoment(time) < 0)
    line->AddScriptMoment(time, script);
  else
    line->SetScriptMoment(time, script);
}

TIMELINE_BUILTIN(F_TimelineSize) {
  const CTimeLine* line = TimeLine_Find(Code_GetArgInt32(args, 0));
  SetReal(result, line != nullptr ? line->GetMomentCount() : -1);
}

TIMELINE_BUILTIN(F_TimelineMaxMoment) {
  const CTimeLine* line = TimeLine_Find(Code_GetArgInt32(args, 0));
  // Takes the time of the last moment, which is the largest only while the timeline keeps its
  // moments in ascending order.
  SetReal(result, line != nullptr ? line->GetMomentTime(line->GetMomentCount() - 1) : -1);
}

}  // namespace

void InitTimelineFunctions() {
  Function_Add("timeline_exists", F_TimelineExists, 1, true);
  Function_Add("timeline_get_name", F_TimelineGetName, 1, true);
  Function_Add("timeline_add", F_TimelineAdd, 0, true);
  Function_Add("timeline_delete", F_TimelineDelete, 1, true);
  Function_Add("timeline_moment_clear", F_TimelineMomentClear, 2, true);
  Function_Add("timeline_clear", F_TimelineClear, 1, true);
  Function_Add("timeline_moment_add", F_TimelineMomentAdd, 3, true);
  Function_Add("timeline_moment_add_script", F_TimelineMomentAddScript, 3, true);
  Function_Add("timeline_size", F_TimelineSize, 1, true);
  Function_Add("timeline_max_moment", F_TimelineMaxMoment, 1, true);
}
