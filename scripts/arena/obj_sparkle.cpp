// obj_sparkle: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_sparkle, Create, 0) {}
QVL_EVENT(obj_sparkle, Step, 0) {}
