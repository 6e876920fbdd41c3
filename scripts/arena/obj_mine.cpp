// obj_mine: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_mine, Collision, 1) {}
QVL_EVENT(obj_mine, Draw, 0) {}
