// obj_explosion: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_explosion, Create, 0) {}
QVL_EVENT(obj_explosion, Step, 0) {}
QVL_EVENT(obj_explosion, Alarm, 0) {}
