// Function_AlarmSpeed: alarm_get and alarm_set on the calling instance, game_get_speed and
// game_set_speed over the frame pacer in frames per second or microseconds per frame, and their
// registrar.
#pragma once
#include <cstdint>

class CInstance;

constexpr int32_t kAlarmCount = 12;  // alarm[0] to alarm[11]; -1 means off
// The units of the game-speed builtins.
constexpr int32_t kGameSpeedFPS = 0;
constexpr int32_t kGameSpeedMicroseconds = 1;

// What the alarm builtins need of instances: an alarm counter of an instance by index (always
// 0 to 11 here). The objects subsystem fills this when it lands; until then instances have no
// alarms: reads give -1 and writes are dropped.
struct AlarmNeighbours {
  int32_t (*getAlarm)(CInstance* instance, int32_t index);
  void (*setAlarm)(CInstance* instance, int32_t index, int32_t value);
};
extern AlarmNeighbours g_AlarmNeighbours;
const AlarmNeighbours& AlarmNeighbours_Defaults();

// Registers alarm_get, alarm_set, game_get_speed and game_set_speed in table order. The event
// builtins (event_perform, event_perform_object, event_user, event_inherited, event_perform_async)
// belong between alarm_set and game_get_speed and are registered there by the event dispatcher's
// registrar once it exists.
void InitAlarmFunctions();
void InitGameSpeedFunctions();
