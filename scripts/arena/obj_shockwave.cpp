// obj_shockwave: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_shockwave, Create, 0) {}
QVL_EVENT(obj_shockwave, Step, 0) {}
QVL_EVENT(obj_shockwave, Alarm, 0) {}
