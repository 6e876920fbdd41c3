// Function_AlarmSpeed: alarm_get and alarm_set on the calling instance, game_get_speed and
// game_set_speed over the frame pacer in frames per second or microseconds per frame, and their
// registrar.
#pragma once
#include <cstdint>

// The units of the game-speed builtins.
constexpr int32_t kGameSpeedFPS = 0;
constexpr int32_t kGameSpeedMicroseconds = 1;

// Registers alarm_get, alarm_set, game_get_speed and game_set_speed in table order. The event
// builtins belong between alarm_set and game_get_speed (the misc registrar puts them there).
void InitAlarmFunctions();
void InitGameSpeedFunctions();
