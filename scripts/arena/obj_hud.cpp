// obj_hud: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_hud, Draw, 64) {}
