// Function_Time: the time_source builtins, call_later and call_cancel, and the bpm conversions.
#include <limits>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Object_Class.h"
#include "objects/TimeSource_Class.h"

namespace {

using builtins::SetBool;
using builtins::SetReal;
using builtins::SetUndefined;

// Lets scripts build and steer a tree of timers. Ids are resolved to sources, and the type of the
// source then decides which operations are allowed, since built-in roots support fewer than
// script-made ones. A failed lookup prints to the console and ends the builtin instead of raising
// a script error. Delayed calls live under a root of their own and have their own cancel function,
// and a source whose callback is running is marked for removal rather than removed at once.
constexpr int32_t kMinCreateArgs = 4;
// The four required arguments are parent or source, period, units and callback; the three optional
// ones bring the maximum to 7.
constexpr int32_t kMaxCreateArgs = 7;

// Names argc as well as args, because the builtins with optional arguments must test the count
// before they read them.
#define TIME_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

bool IsScriptSource(const CTimeSource* s) { return s->m_type == kTimeSourceScript; }
bool IsRoot(const CTimeSource* s) { return s->m_type == kTimeSourcePlainRoot || s->m_type == kTimeSourceStatefulRoot; }
// Root 1 and script sources have a state scripts may change.
bool HasScriptState(const CTimeSource* s) {
  return s->m_type == kTimeSourceStatefulRoot || s->m_type == kTimeSourceScript;
}
// The cast is unchecked. Callers must first establish the type, through IsScriptSource or by
// ruling out the roots.
CConfigurableTimeSource* Configurable(CTimeSource* s) { return static_cast<CConfigurableTimeSource*>(s); }

// Returns null after printing the message, so callers only need to return. Use TimeSource_Find
// directly where a missing id is a normal answer.
CTimeSource* Lookup(int32_t id) {
  CTimeSource* s = TimeSource_Find(id);
  if (s == nullptr) DebugConsole->Output("Error: Index %d does not correspond to an existing time source\n", id);
  return s;
}

// Removes a source now, or marks it when its callback is running; a root is refused.
void DestroyOne(CTimeSource* s) {
  // This test has to come before the cast below, which is meant for sources that are not roots.
  if (IsRoot(s)) {
    DebugConsole->Output("Error: Cannot destroy a built-in time source\n");
    return;
  }
  CConfigurableTimeSource* c = Configurable(s);
  // A source inside its own callback is still in use by the code that called it, so it is only
  // marked. The false limits the mark to this source; destroying a whole tree passes true.
  if (c->m_inCallback)
    c->MarkForRemoval(false);
  else
    c->GetParent()->RemoveChild(c);
}

// The optional arguments of create and reconfigure: arguments array, repetitions, expiry type.
struct Configuration {
  // The two pointers refer to the builtin's own argument array, so a Configuration must not
  // outlive the call that read it.
  double period;
  int32_t units;
  const RValue* callback;
  const RValue* arguments;
  int64_t repetitions;
  int32_t expiryType;
};
Configuration ReadConfiguration(int32_t argc, RValue* args) {
  // Defaults are no arguments array, one repetition and expiry type 1. Optional values are
  // positional: with argc 6 the repetitions are read and the expiry type stays 1. The first four
  // arguments are read without a check, so callers must test argc beforehand.
  Configuration c{Code_GetArgReal(args, 1), Code_GetArgInt32(args, 2), &args[3], nullptr, 1, 1};
  if (argc > 4) c.arguments = &args[4];
  if (argc > 5) c.repetitions = Code_GetArgInt64(args, 5);
  if (argc > 6) c.expiryType = Code_GetArgInt32(args, 6);
  return c;
}

TIME_BUILTIN(F_TimeSourceCreate) {
  // Set first, so each early return below and a refused creation answer -1.
  SetReal(result, -1);
  // The builtin is registered with a count of -1, so the range is checked here, before anything
  // indexes args.
  if (argc < kMinCreateArgs || argc > kMaxCreateArgs) {
    Code_ReportError("time_source_create: 4-7 arguments are required");
    return;
  }
  CTimeSource* parent = Lookup(Code_GetArgInt32(args, 0));
  if (parent == nullptr) return;
  const Configuration c = ReadConfiguration(argc, args);
  CTimeSource* source =
      CTimeSource::AddConfigurable(parent, c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiryType);
  if (source != nullptr) SetReal(result, source->m_id);
}

TIME_BUILTIN(F_TimeSourceDestroy) {
  SetUndefined(result);
  const bool tree = argc > 1 && Code_GetArgBool(args, 1);
  CTimeSource* s = Lookup(Code_GetArgInt32(args, 0));
  if (s == nullptr) return;
  if (!tree) {
    // Without the tree flag a source that still has children is left alone. Roots skip this
    // message and get the one from DestroyOne.
    if (!IsRoot(s) && !s->m_children.empty()) {
      DebugConsole->Output(
          "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", s->m_id);
      return;
    }
    DestroyOne(s);
    return;
  }
  if (s->FindInCallback() != nullptr)
    s->MarkForRemoval(true);
  else
    s->GetParent()->RemoveChild(s);
}

void Stateless() { DebugConsole->Output("Error: Cannot change the state of a stateless built-in time source\n"); }

// Accepts the stateful root as well as script sources. Stopping and resetting are narrower and
// accept script sources only.
TIME_BUILTIN(F_TimeSourceStart) {
  SetUndefined(result);
  if (CTimeSource* s = Lookup(Code_GetArgInt32(args, 0))) {
    if (HasScriptState(s)) s->Start();
    else Stateless();
  }
}

TIME_BUILTIN(F_TimeSourceStop) {
  SetUndefined(result);
  if (CTimeSource* s = Lookup(Code_GetArgInt32(args, 0))) {
    if (IsScriptSource(s)) Configurable(s)->Stop();
    else DebugConsole->Output("Error: Cannot stop a built-in time source\n");
  }
}

TIME_BUILTIN(F_TimeSourcePause) {
  SetUndefined(result);
  if (CTimeSource* s = Lookup(Code_GetArgInt32(args, 0))) {
    // The cast relies on HasScriptState having accepted the type just before. Resuming follows the
    // same pattern.
    if (HasScriptState(s)) static_cast<CStatefulTimeSource*>(s)->Pause();
    else Stateless();
  }
}

TIME_BUILTIN(F_TimeSourceResume) {
  SetUndefined(result);
  if (CTimeSource* s = Lookup(Code_GetArgInt32(args, 0))) {
    if (HasScriptState(s)) static_cast<CStatefulTimeSource*>(s)->Resume();
    else Stateless();
  }
}

TIME_BUILTIN(F_TimeSourceReset) {
  SetUndefined(result);
  if (CTimeSource* s = Lookup(Code_GetArgInt32(args, 0))) {
    if (IsScriptSource(s)) Configurable(s)->Reset();
    else DebugConsole->Output("Error: Cannot reset a built-in time source\n");
  }
}

// Takes the same arguments as creation, except that argument 0 is the source itself and not its
// parent. Omitted optional arguments are not kept from the earlier setup but return to their
// defaults: a call with four arguments sets the repetitions to 1.
TIME_BUILTIN(F_TimeSourceReconfigure) {
  SetUndefined(result);
  if (argc < kMinCreateArgs || argc > kMaxCreateArgs) {
    Code_ReportError("time_source_reconfigure: 4-7 arguments are required");
    return;
  }
  CTimeSource* s = Lookup(Code_GetArgInt32(args, 0));
  if (s == nullptr) return;
  if (!IsScriptSource(s)) {
    DebugConsole->Output("Error: Cannot reset a built-in time source\n");
    return;
  }
  const Configuration c = ReadConfiguration(argc, args);
  Configurable(s)->Configure(c.period, c.units, c.callback, c.arguments, c.repetitions, c.expiryType);
}

// The getters answer undefined for a missing source, a source of the wrong type and an answer of -1.
template <class Get>
void GetNumber(RValue* result, RValue* args, bool (*accepts)(const CTimeSource*), Get get) {
  SetUndefined(result);
  CTimeSource* s = Lookup(Code_GetArgInt32(args, 0));
  // The type test must precede the call to get, because most of the getters cast the source
  // without checking it.
  if (s == nullptr || !accepts(s)) return;
  const double answer = get(s);
  // Zero is a real answer and is returned as 0; only -1 leaves the result undefined.
  if (answer != -1) SetReal(result, answer);
}

TIME_BUILTIN(F_TimeSourceGetPeriod) {
  GetNumber(result, args, IsScriptSource, [](CTimeSource* s) { return Configurable(s)->GetPeriod(); });
}
TIME_BUILTIN(F_TimeSourceGetRepsCompleted) {
  GetNumber(result, args, IsScriptSource, [](CTimeSource* s) { return double(Configurable(s)->m_repetitionsCompleted); });
}
TIME_BUILTIN(F_TimeSourceGetRepsRemaining) {
  GetNumber(result, args, IsScriptSource, [](CTimeSource* s) { return double(Configurable(s)->m_repetitionsRemaining); });
}
TIME_BUILTIN(F_TimeSourceGetUnits) {
  GetNumber(result, args, IsScriptSource, [](CTimeSource* s) { return double(Configurable(s)->m_units); });
}
TIME_BUILTIN(F_TimeSourceGetTimeRemaining) {
  GetNumber(result, args, IsScriptSource, [](CTimeSource* s) { return Configurable(s)->GetTimeRemaining(); });
}
TIME_BUILTIN(F_TimeSourceGetState) {
  GetNumber(result, args, HasScriptState, [](CTimeSource* s) { return double(s->State()); });
}
// Roots are filtered out by the type test, so asking for the parent of a root gives undefined.
TIME_BUILTIN(F_TimeSourceGetParent) {
  GetNumber(result, args, IsScriptSource, [](CTimeSource* s) { return double(Configurable(s)->GetParent()->m_id); });
}

// Works for roots too, as no type test is made. A source without children gives an empty array,
// while a missing source gives undefined.
TIME_BUILTIN(F_TimeSourceGetChildren) {
  SetUndefined(result);
  CTimeSource* s = Lookup(Code_GetArgInt32(args, 0));
  if (s == nullptr) return;
  RValue_MakeArray(result);
  const int32_t count = int32_t(s->m_children.size());
  // Counting down makes the first write reach the last slot: three children are written at 2, 1
  // and 0. The order of the list is kept.
  for (int32_t i = count - 1; i >= 0; --i) {
    RValue id;
    RValue_InitReal(&id, s->m_children[size_t(i)]->m_id);
    Code_ArraySetElement(result, &id, nullptr, i);
  }
}

// Skips Lookup so that testing for a missing id prints nothing.
TIME_BUILTIN(F_TimeSourceExists) { SetBool(result, TimeSource_Find(Code_GetArgInt32(args, 0)) != nullptr); }

// Beats per minute and seconds per beat are the same conversion.
TIME_BUILTIN(F_TimeBpmConvert) {
  // 120 beats per minute give 60 / 120 = 0.5 seconds, and 0.5 gives 120 back. Zero, negative
  // values and NaN all fail the comparison and answer infinity.
  const double x = Code_GetArgReal(args, 0);
  SetReal(result, x > 0 ? 60.0 / x : std::numeric_limits<double>::infinity());
}

// Arguments are delay, units, callback and an optional loop flag that defaults to false. The id
// returned is the one call_cancel expects, and -1 means that no source was made.
TIME_BUILTIN(F_CallLater) {
  SetReal(result, -1);
  const bool loop = argc > 3 && Code_GetArgBool(args, 3);
  CTimeSource* source = CTimeSource::AddSelfDestructing(TimeSource_GetRoot(kTimeSourceCallLaterRoot),
                                                        Code_GetArgReal(args, 0), Code_GetArgInt32(args, 1), &args[2],
                                                        loop);
  if (source == nullptr) {
    DebugConsole->Output("Error: Failed to create the time source\n");
    return;
  }
  SetReal(result, source->m_id);
}

TIME_BUILTIN(F_CallCancel) {
  SetUndefined(result);
  const int32_t id = Code_GetArgInt32(args, 0);
  // The search starts at the call-later root rather than the whole tree, so sources made under
  // other roots are not cancelled here.
  CTimeSource* s = CTimeSource::FindById(TimeSource_GetRoot(kTimeSourceCallLaterRoot), id);
  if (s == nullptr) {
    DebugConsole->Output("Error: Index %d does not correspond to an existing time source\n", id);
    return;
  }
  DestroyOne(s);
}

}  // namespace

// A count of -1 marks builtins with optional arguments, which examine argc themselves. Both tempo
// conversions share one function, because 60 / x is its own inverse.
void InitTimeFunctions() {
  Function_Add("time_source_create", F_TimeSourceCreate, -1, true);
  Function_Add("time_source_destroy", F_TimeSourceDestroy, -1, true);
  Function_Add("time_source_start", F_TimeSourceStart, 1, true);
  Function_Add("time_source_stop", F_TimeSourceStop, 1, true);
  Function_Add("time_source_pause", F_TimeSourcePause, 1, true);
  Function_Add("time_source_resume", F_TimeSourceResume, 1, true);
  Function_Add("time_source_reset", F_TimeSourceReset, 1, true);
  Function_Add("time_source_reconfigure", F_TimeSourceReconfigure, -1, true);
  Function_Add("time_source_get_period", F_TimeSourceGetPeriod, 1, true);
  Function_Add("time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1, true);
  Function_Add("time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1, true);
  Function_Add("time_source_get_units", F_TimeSourceGetUnits, 1, true);
  Function_Add("time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1, true);
  Function_Add("time_source_get_state", F_TimeSourceGetState, 1, true);
  Function_Add("time_source_get_parent", F_TimeSourceGetParent, 1, true);
  Function_Add("time_source_get_children", F_TimeSourceGetChildren, 1, true);
  Function_Add("time_source_exists", F_TimeSourceExists, 1, true);
  Function_Add("time_seconds_to_bpm", F_TimeBpmConvert, 1, true);
  Function_Add("time_bpm_to_seconds", F_TimeBpmConvert, 1, true);
  Function_Add("call_later", F_CallLater, -1, true);
  Function_Add("call_cancel", F_CallCancel, 1, true);
}
