// Instance_Class: CInstance, one live copy of an object type: its record and flags, binding to its
// object, motion coupling (speed, direction, hspeed, vspeed, friction, gravity), image and mask
// bookkeeping, alarms, path and timeline fields, activation, and its share of collection.
//
// Invariants between calls:
// - a bound instance is in its object's exact list and in the all list of the object and of every
//   ancestor, or in none of them (lists not asked for at construction);
// - direction lies in [0, 360) after every motion setter except a direct direction write of a NaN;
// - the 0x8 flag is set whenever position, sprite, mask, scale, angle, speed or direction changed
//   since the bounding box was last computed.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Object_Class.h"

class CObjectDef;
class CCode;
class CInstance;
class CPath;
class CPhysicsObject;
class CRoom;
class CSkeletonInstance;
class CSprite;
struct OrientedBox;
class IBuffer;

// ---- instance flags ----
constexpr uint32_t kInstRemoved = 0x1;
constexpr uint32_t kInstDeactivated = 0x2;
constexpr uint32_t kInstCreated = 0x4;
constexpr uint32_t kInstBBoxDirty = 0x8;
constexpr uint32_t kInstVisible = 0x10;
constexpr uint32_t kInstSolid = 0x20;
constexpr uint32_t kInstPersistent = 0x40;
constexpr uint32_t kInstDestroying = 0x80;
constexpr uint32_t kInstCarriedOver = 0x100;
constexpr uint32_t kInstPrecise = 0x200;
constexpr uint32_t kInstOnLayer = 0x400;
constexpr uint32_t kInstTimelineRunning = 0x800;
constexpr uint32_t kInstTimelineLoops = 0x1000;
constexpr uint32_t kInstOutsideRoom = 0x2000;
constexpr uint32_t kInstUntransformed = 0x4000;
constexpr uint32_t kInstInTree = 0x8000;
constexpr uint32_t kInstInSequence = 0x20000;
constexpr uint32_t kInstObjectChanged = 0x40000;
constexpr uint32_t kInstInDeactivatedList = 0x80000;
constexpr uint32_t kInstMarkedForDestroy = 0x100000;
constexpr uint32_t kInstManaged = 0x200000;
constexpr uint32_t kInstDestroyEventDeferred = 0x400000;
constexpr uint32_t kInstOwnedBySequence = 0x800000;
constexpr uint32_t kInstDrawnBySequence = 0x1000000;
// Absent for events, collisions and queries.
constexpr uint32_t kInstSkipMask = kInstRemoved | kInstDeactivated | kInstMarkedForDestroy;

constexpr int32_t kAlarmCount = 12;

// Path-following and timeline state, made on the first write of one of its fields.
struct PathTimelineData {
  int32_t i_pathindex = -1;
  float i_pathposition = 0;
  float i_pathpositionprevious = 0;
  float i_pathspeed = 0;
  float i_pathscale = 0;
  float i_pathorientation = 0;
  int32_t i_pathend = 0;
  float i_pathxstart = 0;
  float i_pathystart = 0;
  int32_t i_timelineindex = -1;
  float i_timelineprevposition = 0;
  float i_timelineposition = 0;
  float i_timelinespeed = 1;
};

// Membership of one of the collision tree's intrusive lists (bounding-box dirty, collision events).
struct InstanceListLink {
  CInstance* next = nullptr;
  CInstance* prev = nullptr;
  void* list = nullptr;
};

class CInstance : public TdObjectBase {
 public:
  CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists);
  ~CInstance() override;

  // Collection.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;
  void FreeWeakRefs() override;

  // Binding.
  void SetObjectIndex(int32_t objectIndex, bool addToObjectLists);

  // Motion.
  void SetPosition(float x, float y);
  void SetHspeed(float v);
  void SetVspeed(float v);
  void SetSpeed(float v);
  void SetDirection(float v);
  void AddMotion(float direction, float speed);
  void ComputeSpeedDirection();
  void ComputeHVSpeed();
  void ApplyFrictionGravity();

  // Image and mask.
  void SetSpriteIndex(int32_t index);
  void SetMaskIndex(int32_t index);
  void SetImageAngle(float v);
  void SetImageXscale(float v);
  void SetImageYscale(float v);
  void SetImageAlpha(float v);
  void SetImageBlend(uint32_t v);
  void UpdateUntransformedFlag();
  float GetImageIndex();
  float GetImageNumber();
  CSkeletonInstance* GetSkeletonInstance();

  // Alarms: indexes outside 0..11 read -1 and write nothing.
  int32_t GetAlarm(int32_t index) const { return uint32_t(index) < uint32_t(kAlarmCount) ? timer[index] : -1; }
  void SetAlarm(int32_t index, int32_t value) {
    if (uint32_t(index) < uint32_t(kAlarmCount)) timer[index] = value;
  }

  // Path and timeline fields; reads without a record give the defaults of a record-less instance.
  PathTimelineData* PathData();  // made on demand
  void SetPathIndex(int32_t v) { PathData()->i_pathindex = v; }
  void SetPathPosition(float v);
  void SetPathPositionPrevious(float v);
  void SetPathSpeed(float v) { PathData()->i_pathspeed = v; }
  void SetPathScale(float v) { PathData()->i_pathscale = v; }
  void SetPathOrientation(float v) { PathData()->i_pathorientation = v; }
  void SetPathEndAction(int32_t v) { PathData()->i_pathend = v; }
  void SetPathXStart(float v) { PathData()->i_pathxstart = v; }
  void SetPathYStart(float v) { PathData()->i_pathystart = v; }
  void SetTimelineIndex(int32_t v) { PathData()->i_timelineindex = v; }
  void SetTimelinePrevPosition(float v) { PathData()->i_timelineprevposition = v; }
  void SetTimelinePosition(float v) { PathData()->i_timelineposition = v; }
  void SetTimelineSpeed(float v) { PathData()->i_timelinespeed = v; }
  int32_t GetPathIndex() const { return pPath ? pPath->i_pathindex : -1; }
  float GetPathPosition() const { return pPath ? pPath->i_pathposition : 0; }
  float GetPathPositionPrevious() const { return pPath ? pPath->i_pathpositionprevious : 0; }
  float GetPathSpeed() const { return pPath ? pPath->i_pathspeed : 0; }
  float GetPathScale() const { return pPath ? pPath->i_pathscale : 1; }
  float GetPathOrientation() const { return pPath ? pPath->i_pathorientation : 0; }
  int32_t GetPathEndAction() const { return pPath ? pPath->i_pathend : 0; }
  int32_t GetTimelineIndex() const { return pPath ? pPath->i_timelineindex : -1; }
  float GetTimelinePosition() const { return pPath ? pPath->i_timelineposition : -1; }
  float GetTimelineSpeed() const { return pPath ? pPath->i_timelinespeed : -1; }

  // Path following (Instance_Path.cpp). StartPath with a negative path ends following; a missing
  // path, one of length 0 or a negative scale leaves path_index -1.
  void StartPath(int32_t path, float speed, float scale, float orientation, bool relative, int32_t endAction);
  // One step along the path: the position advances by path_speed scaled by the path's speed factor,
  // the end action applies at either end, and the instance is placed (speed, hspeed and vspeed end
  // at 0, direction along the move). True when an end was reached in this step while path_speed is
  // not 0: the motion step then performs End Of Path (Other 8).
  bool AdvancePath();

  // Motion planners (Motion_Planning.cpp); avoid is an object or id, or -3 with checkall choosing
  // between every instance and solid ones. The steps are true when the goal is reached, the path
  // forms when a path to the goal was recorded (the instance is put back).
  bool MotionLinearStep(float xGoal, float yGoal, float stepSize, int32_t avoid, bool checkall);
  bool MotionPotentialStep(float xGoal, float yGoal, float stepSize, int32_t avoid, bool checkall);
  bool MotionPotentialPath(CPath* path, float xGoal, float yGoal, float stepSize, float factor, int32_t avoid,
                           bool checkall);

  // Place tests (Collision_Query.cpp): the instance tried at (x, y) and put back exactly as it was.
  // PlaceFree: no solid instance met; PlaceEmpty: no instance of obj (object, id or -3) met;
  // PlaceMeeting: one is. InstancePlace gives the first instance of obj met, or, with a list, appends
  // every one met to it and gives null. A self that is not an instance reports "current self is not an
  // instance" (PlaceFree and PlaceEmpty then answer true, the others nothing).
  bool PlaceFree(float x, float y);
  bool PlaceEmpty(float x, float y, int32_t obj);
  bool PlaceMeeting(int32_t obj, float x, float y);
  CInstance* InstancePlace(float x, float y, int32_t obj, std::vector<CInstance*>* list);

  // Motion commands (Instance_Move.cpp); "all" tests against every instance, else solid ones.
  void MoveTowardsPoint(float x, float y, float speed);
  void MoveSnap(float hsnap, float vsnap);
  void MoveWrap(bool horizontal, bool vertical, float margin);
  void MoveRandom(int32_t hsnap, int32_t vsnap);
  void MoveContact(float direction, float maxDistance, bool all);
  void MoveOutside(float direction, float maxDistance, bool all);
  void MoveBounce(bool advanced, bool all);

  // Activation.
  void Activate();
  void Deactivate();
  void SetDeactivated(bool deactivated);

  // Collisions (Instance_Collision.cpp). Shapes touch when they share more than an edge.
  CSprite* GetMaskSprite() const;  // mask_index's sprite, else sprite_index's; null when neither exists
  int32_t CollisionFrame() const;  // image_index truncated toward zero
  void ComputeBoundingBox(bool updateTree);
  void EnsureBoundingBox(bool updateTree);
  bool Collision_Instance(CInstance* other, bool refreshBoxes);
  bool Collision_Point(float px, float py, bool precise);
  bool Collision_Line(float x1, float y1, float x2, float y2, bool precise);
  bool Collision_Rectangle(float x1, float y1, float x2, float y2, bool precise);
  bool Collision_Ellipse(float x1, float y1, float x2, float y2, bool precise);
  bool Collision_Precise(CInstance* other, bool precise);  // self has a skeleton and no mask_index
  OrientedBox GetOrientedBox();
  bool UsesSkeletonBounds();
  // Queues the instance for a box recomputation and the next collision pass (Collision_Tree.cpp).
  void UpdateCollisionTree();

  // Marks the bounding box out of date and queues the instance for the collision tree.
  void MarkDirty();

  // Copy and saved games (Instance_Save.cpp). CopyFrom takes the source's id, state, members and
  // flags (not its room links, physics body or creation stamp). Serialise writes the save record;
  // Deserialise reads one back (the on-layer bit kept, visible and solid from the object).
  void CopyFrom(const CInstance* source, bool addToObjectLists);
  // instance_change: the new object is bound now, the object lists are moved by RelinkObjectLists
  // at the next flush of the pending lists. The first object of a frame stays the one recorded.
  void ChangeObject(int32_t objectIndex);
  void RelinkObjectLists();
  // The physics body: built when the object uses physics (the physics module does the building),
  // and rebuilt after the instance changed rooms or objects.
  void CreatePhysicsBody(CRoom* room);
  void RecreatePhysicsBody(CRoom* room);
  void Serialise(IBuffer* buffer);
  void Deserialise(IBuffer* buffer, bool addToObjectLists);
  // Walks one save record without reading it into an instance; false when it is damaged or runs
  // past the buffer's used bytes. Deserialise trusts its record: loads check the stream first.
  static bool CheckSaved(IBuffer* buffer);
  bool IsAbsent() const { return (m_Instflags & kInstSkipMask) != 0; }

  int64_t m_creationCounter;  // the event-pass counter at construction
  CObjectDef* m_pObject = nullptr;
  CPhysicsObject* m_pPhysicsObject = nullptr;
  CSkeletonInstance* m_pSkeleton = nullptr;
  TdObjectBase* m_pSequenceInstance = nullptr;
  uint32_t m_Instflags = kInstDrawnBySequence;
  int32_t m_id;
  int32_t i_objectindex;
  int32_t i_spriteindex = 0;
  float i_sequencePos = 0;
  float i_lastSequencePos = 0;
  float i_sequenceDir = 1;
  float i_imageindex = 0;
  float i_imagespeed = 1;
  float i_imagescalex = 1;
  float i_imagescaley = 1;
  float i_imageangle = 0;
  float i_imagealpha = 1;
  uint32_t i_imageblend = 0xFFFFFF;
  float i_x;
  float i_y;
  float i_xstart;
  float i_ystart;
  float i_xprevious;
  float i_yprevious;
  float i_direction = 0;
  float i_speed = 0;
  float i_friction = 0;
  float i_gravitydir = 270;
  float i_gravity = 0;
  float i_hspeed = 0;
  float i_vspeed = 0;
  float i_bbox[4] = {0, 0, 0, 0};  // left, top, right, bottom
  int32_t timer[kAlarmCount];
  int64_t m_destroyFrame = -1;
  PathTimelineData* pPath = nullptr;
  CCode* m_pCreationCode = nullptr;
  CCode* m_pPreCreationCode = nullptr;
  CObjectDef* m_pPreviousObject = nullptr;
  int32_t m_layerId = -1;
  int32_t i_maskindex = 0;
  int16_t m_nMouseOver = 2;
  CInstance* m_pNextRoom = nullptr;  // the room's active or deactivated list
  CInstance* m_pPrevRoom = nullptr;
  InstanceListLink m_collisionLink;
  InstanceListLink m_dirtyLink;
  float i_depth = 0;
  float i_lastImageNumber = -1;
  int32_t m_collisionPass = -1;

 private:
  bool m_engineLinksReleased = false;  // FreeWeakRefs ran: the destructor has nothing left to unlink
  void UnlinkObject();

 public:
  // Out of the pending lists, the physics world, the collision tree and the object's lists, once:
  // for an instance the collector frees only after those are gone (the debugger's stand-in).
  void ReleaseEngineLinks();
};
