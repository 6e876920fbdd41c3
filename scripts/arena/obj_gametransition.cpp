// obj_gametransition: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_gametransition, Create, 0) {}
QVL_EVENT(obj_gametransition, Alarm, 0) {}
QVL_EVENT(obj_gametransition, Draw, 64) {}
