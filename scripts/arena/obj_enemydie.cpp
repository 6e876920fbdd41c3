// obj_enemydie: its events are bound by the game data and hold no statements yet.
#include "arena/arena.h"

QVL_EVENT(obj_enemydie, Create, 0) {}
QVL_EVENT(obj_enemydie, Alarm, 0) {}
