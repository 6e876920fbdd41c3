// Function_AlarmSpeed: the calling instance's alarms and the game speed of the frame pacer.
#include "library/Function_AlarmSpeed.h"

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Object_Class.h"
#include "core/Timing.h"
#include "objects/Instance_Class.h"

namespace {

using builtins::SetReal;
using builtins::SetUndefined;

constexpr double kMicrosecondsPerSecond = 1000000.0;

// Only instances have alarms; a struct or no self reads -1 and ignores writes.
CInstance* AsInstance(CInstance* self) {
  // The kind is read through TdObjectBase, the base that structs and instances share, so a struct
  // passed as self is told apart before any alarm member is touched.
  const auto* object = reinterpret_cast<const TdObjectBase*>(self);
  return object != nullptr && object->m_kind == kObjInstance ? self : nullptr;
}

void F_AlarmGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  const CInstance* instance = AsInstance(self);
  SetReal(result, instance != nullptr ? instance->GetAlarm(index) : -1.0);
}

void F_AlarmSet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  const int32_t value = Code_GetArgInt32(args, 1);
  if (CInstance* instance = AsInstance(self)) instance->SetAlarm(index, value);
  SetUndefined(result);
}

void F_GameGetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t unit = Code_GetArgInt32(args, 0);
  // The negated comparison also catches NaN, so a zero, negative or NaN rate answers 0 and never
  // reaches the division below.
  if (!(g_GamePacer.fps > 0.0)) {
    SetReal(result, 0.0);
    return;
  }
  const double fps = FramePacer::GetFPS(&g_GamePacer);
  // Any unit other than kGameSpeedFPS answers in microseconds per frame: 50 frames per second
  // gives 1000000 / 50 = 20000.
  SetReal(result, unit == kGameSpeedFPS ? fps : kMicrosecondsPerSecond / fps);
}

void F_GameSetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Set before the checks, so the error return leaves undefined as well.
  SetUndefined(result);
  const double value = Code_GetArgReal(args, 0);
  const int32_t unit = Code_GetArgInt32(args, 1);
  if (value < 0.0) {
    Code_ReportError("game_set_speed() - game time can't run backwards");
    return;
  }
  // Zero is handled ahead of the units because the microseconds branch divides by value. A value
  // of 20000 microseconds sets 1000000 / 20000 = 50 frames per second. A unit that is neither
  // constant leaves the pacer unchanged, whereas F_GameGetSpeed treats it as microseconds.
  if (value == 0.0)
    FramePacer::SetFPS(&g_GamePacer, 0.0);
  else if (unit == kGameSpeedFPS)
    FramePacer::SetFPS(&g_GamePacer, value);
  else if (unit == kGameSpeedMicroseconds)
    FramePacer::SetFPS(&g_GamePacer, kMicrosecondsPerSecond / value);
}

}  // namespace

void InitAlarmFunctions() {
  Function_Add("alarm_get", F_AlarmGet, 1, true);
  Function_Add("alarm_set", F_AlarmSet, 2, true);
}

void InitGameSpeedFunctions() {
  Function_Add("game_get_speed", F_GameGetSpeed, 1, true);
  Function_Add("game_set_speed", F_GameSetSpeed, 2, true);
}
