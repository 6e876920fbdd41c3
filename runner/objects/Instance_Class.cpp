// Instance_Class: construction and binding, motion coupling, image and mask bookkeeping, activation
// and the instance's share of collection.
#include "objects/Instance_Class.h"

#include <cmath>

#include "core/Code_Class.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "draw/Sprite_Class.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

// Keeps the derived state of a game instance in step with its plain fields. Motion setters convert
// between components and speed with direction, and image setters maintain the bounding box, the
// collision tree and a flag for untransformed drawing. Binding to an object copies its defaults
// through the same setters. Teardown may begin when the collector drops weak references and finish
// in the destructor, so links to the engine are released once only. Activation changes flags here
// and queues the instance in a list of pending changes.
constexpr float kPi = 3.1415927f;
constexpr float kSnapDistance = 0.0001f;  // a value this close to an integer becomes that integer
constexpr const char kInstanceClassName[] = "[[Instance]]";

GCCachedObject g_instancePrototype;

// The shared prototype of every instance, made on the first construction.
TdObjectBase* InstancePrototype() {
  TdObjectBase* prototype = g_instancePrototype.Get();
  if (prototype == nullptr) {
    prototype = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    prototype->m_className = kInstanceClassName;
    g_instancePrototype.Keep(prototype);
  }
  return prototype;
}

// The frame count of a sprite, -1 when the index names no sprite.
int32_t SpriteFrameCount(int32_t index) {
  // The -1 keeps a missing sprite apart from a sprite with zero frames; callers test for a
  // negative count.
  const CSprite* sprite = Sprite_Data(index);
  return sprite != nullptr ? sprite->frameCount : -1;
}

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Rounded to the nearest integer (halves to even) when within the snap distance of it.
float Snap(float v) {
  // Removes small rounding errors from the trigonometry: 89.99996 becomes 90, while 2.5 stays 2.5.
  const float r = std::nearbyint(v);
  return std::fabs(v - r) < kSnapDistance ? r : v;
}

}  // namespace

// Start and previous positions equal the creation position, so a new instance does not appear to
// have moved.
CInstance::CInstance(float x, float y, int32_t id, int32_t objectIndex, bool addToObjectLists)
    : TdObjectBase(0, kKindUnset),
      m_creationCounter(Event_PassCounter()),
      m_id(id),
      i_objectindex(objectIndex),
      i_x(x),
      i_y(y),
      i_xstart(x),
      i_ystart(y),
      i_xprevious(x),
      i_yprevious(y) {
  Register();
  m_kind = kObjInstance;
  SetPrototype(InstancePrototype());
  for (int32_t& t : timer) t = -1;
  // Binding comes last because it sets the sprite and updates the collision tree, which need the
  // fields above to be ready.
  SetObjectIndex(objectIndex, addToObjectLists);
}

CInstance::~CInstance() {
  ReleaseEngineLinks();
  // The block came from MemoryManager::Alloc and is freed there without a destructor call, so
  // PathTimelineData must not own anything that needs one.
  MemoryManager::Free(pPath);
  pPath = nullptr;
  // Only the pointer is dropped. The sequence instance belongs to the collector, and Mark is what
  // keeps it alive.
  m_pSequenceInstance = nullptr;
  if (m_gcSlot >= 0) {
    GC_ReleaseSlot(m_gcSlot);
    m_gcSlot = -1;
  }
}

// ---- collection ----

bool CInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
  // A false from the base ends the marking here, so the sequence instance is pushed only when the
  // base goes ahead.
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  if (m_pSequenceInstance != nullptr) GC_PushMark(m_pSequenceInstance, false, this);
  return true;
}

// Members are released while the object still exists, then it deletes itself; the caller must not
// touch it afterwards. ThreadFree differs only in passing a release list on to FreeMembers.
void CInstance::Free(bool keepMap) {
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void CInstance::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

void CInstance::FreeWeakRefs() {
  ReleaseEngineLinks();
  TdObjectBase::FreeWeakRefs();
}

// Each release checks its link first, so a second call (the destructor after FreeWeakRefs, possibly on
// the collector thread) finds nothing left to do.
void CInstance::ReleaseEngineLinks() {
  if (m_engineLinksReleased) return;
  // Set before the releases start, so a call that comes back here during them returns at once.
  m_engineLinksReleased = true;
  Run_RemoveFromPendingLists(this);
  if (m_pPhysicsObject != nullptr) {
    g_InstanceNeighbours.freePhysicsObject(m_pPhysicsObject);
    m_pPhysicsObject = nullptr;
  }
  // Out of the tree and both collision lists, so that no list keeps a freed instance.
  CollisionTree_Remove(this);
  UnlinkObject();
  if (m_pSkeleton != nullptr) {
    g_InstanceNeighbours.freeSkeleton(m_pSkeleton);
    m_pSkeleton = nullptr;
  }
}

void CInstance::UnlinkObject() {
  if (m_pObject == nullptr) return;
  // This also runs for an instance bound with addToObjectLists false, so RemoveInstance must
  // accept an instance that was not added.
  m_pObject->RemoveInstance(this);
  m_pObject = nullptr;
}

// ---- binding ----

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectLists) {
  i_objectindex = objectIndex;
  // The old object is left first, so the instance is not listed under two objects.
  UnlinkObject();
  // The field becomes 0 for -1, but the lookup below still uses the parameter, so the instance is
  // not bound to object 0.
  if (objectIndex == -1) i_objectindex = 0;
  CObjectDef* object = Object_Get(objectIndex);
  // With no such object the instance stays unbound and keeps its sprite, mask, depth and flags.
  if (object == nullptr) return;
  m_pObject = object;
  if (addToObjectLists) object->AddInstance(this);
  i_maskindex = object->m_maskIndex;
  i_depth = float(object->m_depth);
  if (object->IsSolid()) {
    m_Instflags |= kInstSolid | kInstBBoxDirty;
    UpdateCollisionTree();
  } else {
    m_Instflags &= ~kInstSolid;
    // A non-solid instance leaves the tree only if nothing needs it there: not all objects are
    // tracked, and its object has no collision events or queries.
    if (!CollisionTree_AllObjects() &&
        !(object->m_flags & (kObjectCollisionEvents | kObjectCollisionQueried)) && (m_Instflags & kInstInTree))
      CollisionTree_Remove(this);
  }
  auto setFlag = [this](uint32_t flag, bool on) { m_Instflags = on ? (m_Instflags | flag) : (m_Instflags & ~flag); };
  setFlag(kInstVisible, object->m_flags & kObjectVisible);
  setFlag(kInstPersistent, object->m_flags & kObjectPersistent);
  SetSpriteIndex(object->m_spriteIndex);
  setFlag(kInstManaged, object->m_flags & kObjectManaged);
  // Needed even after SetSpriteIndex, which returns early for an unchanged sprite, because the
  // mask was written directly above.
  MarkDirty();
}

void CInstance::MarkDirty() {
  m_Instflags |= kInstBBoxDirty;
  UpdateCollisionTree();
}

// ---- motion ----

void CInstance::SetPosition(float x, float y) {
  // May create the skeleton, which the next line tests. An instance with a skeleton is refreshed
  // even when its position is unchanged.
  GetSkeletonInstance();
  if (m_pSkeleton == nullptr && x == i_x && y == i_y) return;
  m_Instflags |= kInstBBoxDirty;
  i_x = x;
  i_y = y;
  UpdateCollisionTree();
}

void CInstance::ComputeSpeedDirection() {
  float direction;
  // With y pointing down, positive vspeed is 270 degrees and negative is 90. An instance at rest
  // gets direction 0.
  if (i_hspeed == 0.0f) {
    direction = i_vspeed > 0 ? 270.0f : i_vspeed < 0 ? 90.0f : 0.0f;
  } else {
    const float a = std::atan2(i_vspeed, i_hspeed) * 180.0f / kPi;
    // Turns the clockwise screen angle into a counter-clockwise one in 0 to 360. For hspeed 3 and
    // vspeed 4, a is about 53.13, so the direction is about 306.87 and the speed 5.
    direction = a <= 0 ? -a : 360.0f - a;
  }
  // Snapping can round a value just under 360 up to it, and fmod then brings it back to 0.
  i_direction = std::fmod(Snap(direction), 360.0f);
  i_speed = Snap(std::sqrt(i_hspeed * i_hspeed + i_vspeed * i_vspeed));
  MarkDirty();
}

// Direction 90 and speed 4 give hspeed 0 and vspeed -4. Snapping removes the tiny remainder that
// the cosine of 90 degrees leaves.
void CInstance::ComputeHVSpeed() {
  const float r = Radians(i_direction);
  i_hspeed = Snap(std::cos(r) * i_speed);
  i_vspeed = Snap(std::sin(r) * -i_speed);
  MarkDirty();
}

// A NaN never equals the stored value, so it is always stored.
void CInstance::SetHspeed(float v) {
  // Returning early also protects the direction: writing 0 to a resting instance that faces 90
  // would otherwise recompute its direction as 0.
  if (v == i_hspeed) return;
  i_hspeed = v;
  ComputeSpeedDirection();
}

void CInstance::SetVspeed(float v) {
  if (v == i_vspeed) return;
  i_vspeed = v;
  ComputeSpeedDirection();
}

void CInstance::SetSpeed(float v) {
  if (v == i_speed) return;
  i_speed = v;
  ComputeHVSpeed();
}

void CInstance::SetDirection(float v) {
  float d = std::fmod(v, 360.0f);
  // fmod keeps the sign, so -450 becomes -90 and then 270.
  if (d < 0) d += 360.0f;
  i_direction = d;
  ComputeHVSpeed();
}

void CInstance::AddMotion(float direction, float speed) {
  const float r = Radians(direction);
  i_hspeed += std::cos(r) * speed;
  i_vspeed -= std::sin(r) * speed;
  ComputeSpeedDirection();
}

void CInstance::ApplyFrictionGravity() {
  if (i_friction != 0) {
    const float s = i_speed;
    const float t = s > 0 ? s - i_friction : s + i_friction;
    // Friction stops at zero rather than reversing the motion: speed 0.3 with friction 0.5 would
    // give -0.2 and becomes 0. Speed 2 becomes 1.5, and -2 becomes -1.5.
    if ((s > 0 && t < 0) || (s < 0 && t > 0)) {
      i_speed = 0;
      ComputeHVSpeed();
    } else if (s != 0 && t != s) {
      i_speed = t;
      ComputeHVSpeed();
    }
  }
  // Gravity is added to the components after friction has updated them, so the order of the two
  // blocks affects the result.
  if (i_gravity != 0) {
    const float r = Radians(i_gravitydir);
    i_hspeed += std::cos(r) * i_gravity;
    i_vspeed -= std::sin(r) * i_gravity;
    ComputeSpeedDirection();
  }
}

// ---- image and mask ----

void CInstance::SetSpriteIndex(int32_t index) {
  if (index == i_spriteindex) return;
  // Forgets the old frame count, so that GetImageIndex does not rescale the index from the
  // previous sprite.
  i_lastImageNumber = -1;
  i_spriteindex = index;
  if (m_pSkeleton != nullptr) {
    g_InstanceNeighbours.freeSkeleton(m_pSkeleton);
    m_pSkeleton = nullptr;
  }
  int32_t frames = SpriteFrameCount(index);
  if (frames >= 0) GetSkeletonInstance();
  if (frames < 0) frames = 0;
  // An index past the new sprite's end restarts: 5.7 on a sprite of 4 frames becomes 0, while 3.7
  // is kept.
  if (std::trunc(i_imageindex) >= float(frames)) {
    float start = 0;
    if (frames >= 0 && g_InstanceNeighbours.spriteFirstFrameKey(index, &start)) i_sequencePos = start;
    i_imageindex = 0;
  }
  MarkDirty();
}

void CInstance::SetMaskIndex(int32_t index) {
  if (index == i_maskindex) return;
  i_maskindex = index;
  MarkDirty();
}

void CInstance::SetImageAngle(float v) {
  if (v == i_imageangle) return;
  i_imageangle = v;
  UpdateUntransformedFlag();
  MarkDirty();
}

void CInstance::SetImageXscale(float v) {
  if (v == i_imagescalex) return;
  i_imagescalex = v;
  UpdateUntransformedFlag();
  MarkDirty();
}

void CInstance::SetImageYscale(float v) {
  if (v == i_imagescaley) return;
  i_imagescaley = v;
  UpdateUntransformedFlag();
  MarkDirty();
}

// Alpha and blend do not change the bounding box, so unlike angle and scale they do not call
// MarkDirty.
void CInstance::SetImageAlpha(float v) {
  i_imagealpha = v;
  UpdateUntransformedFlag();
}

void CInstance::SetImageBlend(uint32_t v) {
  i_imageblend = v;
  UpdateUntransformedFlag();
}

void CInstance::UpdateUntransformedFlag() {
  // The comparisons are exact, so the flag is set only for the default values. Code that writes
  // one of these five fields directly must refresh the flag itself.
  const bool plain = i_imagescalex == 1.0f && i_imagescaley == 1.0f && i_imageangle == 0.0f &&
                     i_imageblend == 0xFFFFFFu && i_imagealpha == 1.0f;
  m_Instflags = plain ? (m_Instflags | kInstUntransformed) : (m_Instflags & ~kInstUntransformed);
}

float CInstance::GetImageIndex() {
  if (m_pSkeleton != nullptr && SpriteFrameCount(i_spriteindex) >= 0) {
    const float frames = g_InstanceNeighbours.skeletonFrameCount(m_pSkeleton, i_spriteindex);
    if (frames > 0) {
      // When a skeleton's frame count changes, the index keeps its relative place: index 5 of 10
      // frames becomes 10 of 20, and the skeleton is scaled by 2. This getter therefore writes
      // state. The first call after a sprite change only records the count.
      if (i_lastImageNumber > 0 && i_lastImageNumber != frames) {
        const float ratio = frames / i_lastImageNumber;
        i_imageindex = i_imageindex * frames / i_lastImageNumber;
        g_InstanceNeighbours.scaleSkeletonFrame(m_pSkeleton, ratio);
      }
      i_lastImageNumber = frames;
    }
  }
  return i_imageindex;
}

float CInstance::GetImageNumber() {
  const int32_t frames = SpriteFrameCount(i_spriteindex);
  if (frames < 0) return 0;
  if (CSkeletonInstance* skeleton = GetSkeletonInstance())
    return g_InstanceNeighbours.skeletonFrameCount(skeleton, i_spriteindex);
  return float(frames);
}

CSkeletonInstance* CInstance::GetSkeletonInstance() {
  // The skeleton is created on first use. A null from createSkeleton is not remembered, so the
  // next call tries again.
  if (m_pSkeleton == nullptr && SpriteFrameCount(i_spriteindex) >= 0)
    m_pSkeleton = g_InstanceNeighbours.createSkeleton(this, i_spriteindex);
  return m_pSkeleton;
}

// ---- path and timeline ----

PathTimelineData* CInstance::PathData() {
  // Allocated on first use, so instances that never touch this data carry only a pointer.
  if (pPath == nullptr) pPath = new (MemoryManager::Alloc(sizeof(PathTimelineData), __FILE__, __LINE__, true)) PathTimelineData();
  return pPath;
}

// Clamps to 0 to 1: 1.3 is stored as 1 and -0.2 as 0. A NaN becomes 1, because fmin returns its
// other operand.
void CInstance::SetPathPosition(float v) { PathData()->i_pathposition = std::fmax(0.0f, std::fmin(1.0f, v)); }
void CInstance::SetPathPositionPrevious(float v) {
  PathData()->i_pathpositionprevious = std::fmax(0.0f, std::fmin(1.0f, v));
}

// ---- activation ----

namespace {
void NoteFlagsChange(uint32_t before, uint32_t after) {
  // Both lists are flagged together, since an activation change takes an instance out of one and
  // into the other.
  if (before == after) return;
  g_InstanceListsChangedDeactivated = true;
  g_InstanceListsChangedActive = true;
}
}  // namespace

void CInstance::Deactivate() {
  const uint32_t before = m_Instflags;
  // Queued only if it is not already in the deactivated list, as it then has no move to make.
  // Activate applies the opposite test.
  if (!(m_Instflags & kInstInDeactivatedList)) InstanceList_AddUnique(&g_ActivationChangeList, this);
  m_Instflags |= kInstDeactivated;
  NoteFlagsChange(before, m_Instflags);
}

void CInstance::Activate() {
  const uint32_t before = m_Instflags;
  if (m_Instflags & kInstInDeactivatedList) InstanceList_AddUnique(&g_ActivationChangeList, this);
  if (m_Instflags & kInstDeactivated) UpdateCollisionTree();
  m_Instflags &= ~kInstDeactivated;
  NoteFlagsChange(before, m_Instflags);
}

// Changes the flag without queuing the instance in g_ActivationChangeList, unlike Deactivate and
// Activate.
void CInstance::SetDeactivated(bool deactivated) {
  const uint32_t before = m_Instflags;
  if (!deactivated && (m_Instflags & kInstDeactivated)) UpdateCollisionTree();
  m_Instflags = deactivated ? (m_Instflags | kInstDeactivated) : (m_Instflags & ~kInstDeactivated);
  NoteFlagsChange(before, m_Instflags);
}
