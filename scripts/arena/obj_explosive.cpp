// obj_explosive: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_explosive, Create, 0) {}
QVL_EVENT(obj_explosive, Step, 0) {}
QVL_EVENT(obj_explosive, Alarm, 0) {}
QVL_EVENT(obj_explosive, Other, 10) {}
