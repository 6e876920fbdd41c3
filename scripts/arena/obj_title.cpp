// obj_title: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_title, Create, 0) {}
QVL_EVENT(obj_title, Alarm, 0) {}
QVL_EVENT(obj_title, Step, 0) {}
QVL_EVENT(obj_title, Draw, 0) {}
