// obj_oauth: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_oauth, Create, 0) {}
QVL_EVENT(obj_oauth, Step, 0) {}
QVL_EVENT(obj_oauth, Draw, 0) {}
QVL_EVENT(obj_oauth, Other, 62) {}
QVL_EVENT(obj_oauth, Other, 68) {}
