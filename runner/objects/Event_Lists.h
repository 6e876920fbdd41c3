// Event_Lists: for each event type and subtype the ascending list of objects that have a handler for
// it (own or inherited), the objects that take part in collision events and the collision-pair table,
// and the walk of one list that every event pass makes.
#pragma once
#include <cstdint>

constexpr int32_t kEventListSubtypes = 256;

struct EventObjectList {
  int32_t count;
  const int32_t* items;  // object indexes, ascending
};

// Rebuilds every list, then CreateColPairs. Run at game start and when a handler or parent changes.
void Object_BuildEventLists();
void CreateColPairs();
void Object_FreeEventLists();
EventObjectList Event_GetList(int32_t type, int32_t subtype);  // empty outside the built ranges
// The unordered pair {a, b} is linked by a collision handler (only when the table is required).
bool Collision_HasPair(int32_t a, int32_t b);
int32_t Collision_PairCount();
// Every pair of the table as (larger index, smaller index), in table order.
void Collision_ForEachPair(void (*visit)(int32_t a, int32_t b, void* user), void* user);

// The event-pass counter: every pass takes a stamp (the value, then advances it); instances record
// the counter at creation and a pass skips those created after its stamp.
int64_t Event_TakePassStamp();
int64_t Event_PassCounter();
