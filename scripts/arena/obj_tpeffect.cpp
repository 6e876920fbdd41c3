// obj_tpeffect: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_tpeffect, Create, 0) {}
QVL_EVENT(obj_tpeffect, Alarm, 0) {}
