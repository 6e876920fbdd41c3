// obj_gameover: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_gameover, Create, 0) {}
QVL_EVENT(obj_gameover, Alarm, 0) {}
QVL_EVENT(obj_gameover, Step, 0) {}
QVL_EVENT(obj_gameover, Draw, 64) {}
