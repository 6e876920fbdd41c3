// Instance_Lists: where instances live outside their objects: the current room's two instance lists,
// the room-change word, the instance-id map, the pending lists of a frame, and the operations other
// subsystems do on an instance's behalf (sprite sequences, skeletons, physics bodies).
//
// Invariants between calls:
// - each pending list holds an instance at most once.
#pragma once
#include <cstdint>

#include "core/Object_Class.h"

class CInstance;
class CPhysicsObject;
class CSkeletonInstance;

// ---- rooms ----
// The current room (app/Room_Class.h): the running copy whose active and deactivated lists hold the
// instances that take part in the game (linked through each instance's room links). The rooms module
// sets it when a room starts and clears it when the room ends; null between rooms.
class CRoom;
extern CRoom* Run_Room;

// The room-change word: -1 none, -100 game end, -200 restart, -300 load, -400 stop, 0 or more the
// room to go to. The rooms module sets it; events, instances and script start-up read it.
constexpr int32_t kRoomChangeNone = -1;
extern int32_t g_RoomChange;

// ---- instance ids ----
CInstance* Instance_FindById(int32_t id);  // null for an unknown id
void Instance_AddToIdMap(CInstance* instance);
void Instance_RemoveFromIdMap(CInstance* instance);
void Instance_ClearIdMap();

// ---- pending lists of a frame, drained by the run loop's flush after each update pass ----
extern InstanceList g_ActivationChangeList;  // deactivated bit differs from the list holding it
extern InstanceList g_ChangedObjectList;     // object changed by instance_change
extern InstanceList g_InstanceDepthChangeList;
// The run loop's instance-lists-changed flags (one for deactivated, one for active instances).
extern bool g_InstanceListsChangedDeactivated;
extern bool g_InstanceListsChangedActive;
void Run_RemoveFromPendingLists(CInstance* instance);
void Run_ClearPendingLists();

// ---- what instances need of other subsystems ----
// Each entry behaves as if the neighbour had nothing until it fills its entries: no sprite sequence,
// no skeleton, no physics body.
struct InstanceNeighbours {
  // Sprites with sequences (anim): the start time of the first key of the sprite's own sprite-frames
  // track; false when it has none.
  bool (*spriteFirstFrameKey)(int32_t sprite, float* start);
  // Skeletons (anim): the state for a skeletal sprite (null for any other), its frame count on track 0,
  // its frame scaled when the frame count changes, its release, and a new copy of it (instance_copy).
  CSkeletonInstance* (*createSkeleton)(CInstance* instance, int32_t sprite);
  float (*skeletonFrameCount)(CSkeletonInstance* skeleton, int32_t sprite);
  void (*scaleSkeletonFrame)(CSkeletonInstance* skeleton, float ratio);
  void (*freeSkeleton)(CSkeletonInstance* skeleton);
  CSkeletonInstance* (*copySkeleton)(const CSkeletonInstance* source);
  // Skeleton collisions (anim), posed at the instance's image_index, x, y, scales and angle:
  // the bounds of its bounding-box attachments (false when it has none), whether its pose changed
  // since the last bounds, a shape test (kind: 0 point, 1 line, 2 rectangle, 3 ellipse; coordinates
  // as the instance test passes them), and the pair tests against another skeleton or a mask sprite.
  bool (*skeletonBounds)(CInstance* instance, float box[4]);
  bool (*skeletonBoundsChanged)(CInstance* instance);
  bool (*skeletonCollideShape)(CInstance* instance, int32_t kind, const float coords[4]);
  bool (*skeletonCollideSkeleton)(CInstance* skeletal, CInstance* other);
  bool (*skeletonCollideSprite)(CInstance* skeletal, CInstance* other);
  // Physics: tears down and frees an instance's body.
  void (*freePhysicsObject)(CPhysicsObject* body);
  // Physics: builds the body of an instance whose object uses physics in the room's physics world
  // (its single fixture from the object's shape and the instance's scales); nothing without a world.
  void (*createPhysicsBody)(CInstance* instance, CRoom* room);
};
extern InstanceNeighbours g_InstanceNeighbours;
const InstanceNeighbours& InstanceNeighbours_Defaults();

// Fills the instance entries of the script-call and error neighbours with the real objects,
// instances and rooms (done by Object_Init).
void Objects_InstallNeighbours();
