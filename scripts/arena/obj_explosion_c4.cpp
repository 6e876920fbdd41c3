// obj_explosion_c4: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_explosion_c4, Step, 0) {}
