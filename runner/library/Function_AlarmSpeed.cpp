// Function_AlarmSpeed: the calling instance's alarms and the game speed of the frame pacer.
#include "library/Function_AlarmSpeed.h"

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Object_Class.h"
#include "core/Timing.h"

namespace {

using builtins::SetReal;
using builtins::SetUndefined;

constexpr double kMicrosecondsPerSecond = 1000000.0;

int32_t NoAlarm(CInstance*, int32_t) { return -1; }
void DropAlarm(CInstance*, int32_t, int32_t) {}

// Only instances have alarms; a struct or no self reads -1 and ignores writes.
bool IsInstance(CInstance* self) {
  const auto* object = reinterpret_cast<const TdObjectBase*>(self);
  return object != nullptr && object->m_kind == kObjInstance;
}

void F_AlarmGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  const bool valid = index >= 0 && index < kAlarmCount && IsInstance(self);
  SetReal(result, valid ? g_AlarmNeighbours.getAlarm(self, index) : -1.0);
}

void F_AlarmSet(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  const int32_t value = Code_GetArgInt32(args, 1);
  if (index >= 0 && index < kAlarmCount && IsInstance(self)) g_AlarmNeighbours.setAlarm(self, index, value);
  SetUndefined(result);
}

void F_GameGetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t unit = Code_GetArgInt32(args, 0);
  if (!(g_GamePacer.fps > 0.0)) {
    SetReal(result, 0.0);
    return;
  }
  const double fps = FramePacer::GetFPS(&g_GamePacer);
  SetReal(result, unit == kGameSpeedFPS ? fps : kMicrosecondsPerSecond / fps);
}

void F_GameSetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetUndefined(result);
  const double value = Code_GetArgReal(args, 0);
  const int32_t unit = Code_GetArgInt32(args, 1);
  if (value < 0.0) {
    Code_ReportError("game_set_speed() - game time can't run backwards");
    return;
  }
  if (value == 0.0)
    FramePacer::SetFPS(&g_GamePacer, 0.0);
  else if (unit == kGameSpeedFPS)
    FramePacer::SetFPS(&g_GamePacer, value);
  else if (unit == kGameSpeedMicroseconds)
    FramePacer::SetFPS(&g_GamePacer, kMicrosecondsPerSecond / value);
}

}  // namespace

AlarmNeighbours g_AlarmNeighbours = AlarmNeighbours_Defaults();

const AlarmNeighbours& AlarmNeighbours_Defaults() {
  static const AlarmNeighbours defaults = {NoAlarm, DropAlarm};
  return defaults;
}

void InitAlarmFunctions() {
  Function_Add("alarm_get", F_AlarmGet, 1, true);
  Function_Add("alarm_set", F_AlarmSet, 2, true);
}

void InitGameSpeedFunctions() {
  Function_Add("game_get_speed", F_GameGetSpeed, 1, true);
  Function_Add("game_set_speed", F_GameSetSpeed, 2, true);
}
