// obj_hazard: its Collision event with obj_living does nothing by itself; it makes the runner's
// collision pass handle that pair every step (the hazard and the movers are not solid, so nothing
// is moved back).
#include "arena/arena.h"

QVL_EVENT(obj_hazard, Collision, 1) {}
