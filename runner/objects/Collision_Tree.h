// Collision_Tree: which instances are in the collision tree, the two intrusive lists that keep their
// entries up to date (boxes to recompute, instances to look for partners), and the per-frame
// collision pass with its solid push-back and Collision events.
//
// Invariants between calls:
// - an instance carries flag 0x8000 exactly when the tree holds one leaf for it, under its box as it
//   was when it was last inserted;
// - an instance is in each list at most once, and a freed instance is in neither list nor the tree;
// - each unordered pair is recorded at most once per pass (the pass stamp of the searching instance).
#pragma once
#include <cstdint>

class CInstance;
class RTree;
struct RTreeRect;

// One candidate pair of the collision pass.
struct CollisionPair {
  CInstance* self;
  CInstance* other;
};

// The tree (null until first needed). Callers search it with boxes made by CollisionTree_BoxOf.
RTree* CollisionTree_Get();
RTreeRect CollisionTree_BoxOf(const CInstance* instance);  // normalised bounding box
// Destroys the tree, makes an empty one and empties both lists (room end, game end); the current
// room's instances lose their in-tree mark.
void CollisionTree_Reset();
// Destroys the tree and both lists without making a new one (shut-down).
void CollisionTree_Free();
// A new instance: its box computed (and inserted), and queued for the next pass.
void CollisionTree_AddInstance(CInstance* instance);
// Puts the instance's current box into the tree; oldBox is the box it was inserted under.
void CollisionTree_Move(CInstance* instance, const float oldBox[4]);
// Out of the tree and both lists.
void CollisionTree_Remove(CInstance* instance);
// Links the instance first in the collision-event list when its object has Collision events.
void CollisionTree_QueueEvents(CInstance* instance);
// Recomputes every queued box (before the placement and collision builtins query the tree).
void CollisionTree_FlushDirty();
// A fresh tree from the current room.
void CollisionTree_Rebuild(bool clearAncestorFlags);

// All-objects mode: a query asked for every object, so every instance may enter the tree.
void CollisionTree_SetAllObjects(bool on);
bool CollisionTree_AllObjects();
// Rollback session: managed instances stay out of the tree and collide through the managed pass.
void Rollback_SetSessionState(bool on);
bool Rollback_SessionState();

// The per-frame pass (after the asynchronous events, only without a physics world).
void Collision_ProcessEvents();
bool Collision_PairCallback(CInstance* found, void* searcher);
void Collision_HandlePair(const CollisionPair& pair);

// The pass number and the pairs recorded by the last pass, for tests and the profiler.
int32_t Collision_PassNumber();
int32_t Collision_FoundPairCount();
const CollisionPair* Collision_FoundPairs();
