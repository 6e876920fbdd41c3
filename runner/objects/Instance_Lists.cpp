// Instance_Lists: the current room's instance lists, the room-change word, the instance-id map, the
// pending lists, the neighbours of instances, and the objects' entries of the script-call neighbours.
#include "objects/Instance_Lists.h"
#include "objects/TimeLine_Main.h"

#include "room/Room_Class.h"

#include "core/Code_Error.h"
#include "core/Code_Neighbours.h"
#include "core/Hash.h"
#include "core/Object_Types.h"
#include "draw/Function_Graphics.h"
#include "draw/Sprite_Draw.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Iterator.h"
#include "objects/Object_Main.h"
#include "objects/Path_Main.h"

namespace {

// Keeps the shared instance state and connects the object system to the subsystems that call it
// through function tables. The id map, the pending lists and Run_Room are globals that the
// functions here read and change directly. Objects_InstallNeighbours points the script, error,
// drawing and graphics tables at the walkers and readers below, so calls from those subsystems
// arrive here and end in the room's lists, an object's list or an instance's fields. In the other
// direction, g_InstanceNeighbours carries calls out to skeletons and physics, and starts with
// entries that do nothing.
constexpr int32_t kIdMapBuckets = 4096;

CChainedHashMap<CInstance>* g_idMap = nullptr;

// Creates the map on first use. Only insertion goes through here; lookup and removal test g_idMap
// themselves, so they never allocate a map just to find it empty.
CChainedHashMap<CInstance>* IdMap() {
  if (g_idMap == nullptr) g_idMap = new CChainedHashMap<CInstance>(kIdMapBuckets);
  return g_idMap;
}

// Closes the gap by shifting the later entries down, which keeps their order: removing B from A,
// B, C leaves A, C. It stops at the first match, which is enough because a pending list holds an
// instance at most once. An instance that is not in the list changes nothing.
void RemoveFrom(InstanceList* list, CInstance* instance) {
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->items[i] != instance) continue;
    for (int32_t j = i; j + 1 < list->count; ++j) list->items[j] = list->items[j + 1];
    --list->count;
    return;
  }
}

// The neighbours' stand-ins: nothing of theirs exists yet.
bool NoFrameKey(int32_t, float*) { return false; }
CSkeletonInstance* NoSkeleton(CInstance*, int32_t) { return nullptr; }
float NoFrames(CSkeletonInstance*, int32_t) { return 0; }
void NoScale(CSkeletonInstance*, float) {}
void NoSkeletonToFree(CSkeletonInstance*) {}
CSkeletonInstance* NoSkeletonToCopy(const CSkeletonInstance*) { return nullptr; }
bool NoSkeletonBounds(CInstance*, float*) { return false; }
bool NoPoseChange(CInstance*) { return false; }
bool NoSkeletonShape(CInstance*, int32_t, const float*) { return false; }
bool NoSkeletonPair(CInstance*, CInstance*) { return false; }
void NoBody(CPhysicsObject*) {}
void NoBodyToCreate(CInstance*, CRoom*) {}

// The entries are matched by position, so their order must follow the fields of
// InstanceNeighbours. NoSkeletonPair appears twice because the skeleton and the sprite pair tests
// have the same signature, and a swap between such entries would still compile.
constexpr InstanceNeighbours kDefaults = {NoFrameKey,       NoSkeleton,       NoFrames,        NoScale,
                                          NoSkeletonToFree, NoSkeletonToCopy, NoSkeletonBounds, NoPoseChange,
                                          NoSkeletonShape,  NoSkeletonPair,   NoSkeletonPair,   NoBody,
                                          NoBodyToCreate};

// ---- the script-call neighbours over real instances ----

const CInstance* AsInstance(const TdObjectBase* object) {
  return object != nullptr && object->m_kind == kObjInstance ? static_cast<const CInstance*>(object) : nullptr;
}

// The next link is read before the visit, so the visitor may unlink the instance it is given
// without breaking the walk. Unlinking the following instance is not covered, since that pointer
// is already held. A visitor returning false ends the walk.
void WalkActive(InstanceVisitor visit, void* user) {
  if (Run_Room == nullptr) return;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNextRoom;
    if (!visit(i, user)) return;
    i = next;
  }
}

// Saves the next node before the visit, as WalkActive does, so the visited instance can leave the
// object's list during its own visit. An unknown object index visits nothing.
void WalkObject(int32_t objectIndex, InstanceVisitor visit, void* user) {
  const CObjectDef* object = Object_Get(objectIndex);
  if (object == nullptr) return;
  for (SLinkedListNode* n = object->m_allInstances.first; n != nullptr;) {
    SLinkedListNode* next = n->next;
    if (!visit(n->item, user)) return;
    n = next;
  }
}

// The count is read again on each turn, so entries appended by the visitor are visited too. If the
// visitor removes the current entry, the later ones shift down and the one that takes its place is
// passed over.
void WalkList(const InstanceList& list, InstanceVisitor visit, void* user) {
  for (int32_t i = 0; i < list.count; ++i)
    if (!visit(list.items[i], user)) return;
}

void WalkChanged(InstanceVisitor visit, void* user) { WalkList(g_ChangedObjectList, visit, user); }
void WalkActivation(InstanceVisitor visit, void* user) { WalkList(g_ActivationChangeList, visit, user); }

// The script-side queries from here on accept objects of other kinds and null, and give a neutral
// answer for them: false here, 0 for flags and -1 for the id and the object index.
bool IsOf(const TdObjectBase* object, int32_t objectIndex) {
  const CInstance* instance = AsInstance(object);
  return instance != nullptr && Instance_IsOf(instance, objectIndex);
}
TdObjectBase* FindById(int32_t id) { return Instance_FindById(id); }
uint32_t FlagsOf(const TdObjectBase* object) {
  const CInstance* instance = AsInstance(object);
  return instance != nullptr ? instance->m_Instflags : 0;
}
int32_t IdOf(const TdObjectBase* object) {
  const CInstance* instance = AsInstance(object);
  return instance != nullptr ? instance->m_id : -1;
}
int32_t ObjectIndexOf(const TdObjectBase* object) {
  const CInstance* instance = AsInstance(object);
  return instance != nullptr ? instance->i_objectindex : -1;
}
// Null tells the caller that no such object exists; the string returned otherwise still belongs to
// the object.
const char* NameOrNull(int32_t objectIndex) {
  const CObjectDef* object = Object_Get(objectIndex);
  return object != nullptr ? object->m_name : nullptr;
}
int32_t RoomChange() { return g_RoomChange; }
// Unlike WalkActive, the iterator steps on after the visit and reads the links of the object just
// visited, so those must stay valid until the visitor returns. Deactivated instances are not asked
// for.
void WalkTarget(int32_t target, TdObjectBase* self, TdObjectBase* other, InstanceVisitor visit, void* user) {
  InstanceIterator it;
  it.Init(target, self, other, false);
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current())
    if (!visit(o, user)) return;
}
bool ObjectIsManaged(int32_t objectIndex) {
  const CObjectDef* object = Object_Get(objectIndex);
  return object != nullptr && (object->m_flags & kObjectManaged) != 0;
}

// What sprite drawing reads of an instance.
CInstance* InstanceOf(TdObjectBase* object) {
  return object != nullptr && object->m_kind == kObjInstance ? static_cast<CInstance*>(object) : nullptr;
}
// Reads only the instance's own fields (no kind test: the caller holds an instance), so that the
// room's drawing touches as few cache lines of each instance as it can.
bool ReadForDrawing(CInstance* instance, SpriteDrawInstance* out) {
  if (instance == nullptr) return false;
  // The position first: its cache line is asked for while the image index's is on its way.
  out->x = instance->i_x;
  out->y = instance->i_y;
  out->spriteIndex = instance->i_spriteindex;
  // Only a skeleton's image index is rescaled on reading.
  out->imageIndex = instance->m_pSkeleton == nullptr ? instance->i_imageindex : instance->GetImageIndex();
  out->xscale = instance->i_imagescalex;
  out->yscale = instance->i_imagescaley;
  out->angle = instance->i_imageangle;
  out->alpha = instance->i_imagealpha;
  out->blend = instance->i_imageblend;
  out->untransformed = (instance->m_Instflags & kInstUntransformed) != 0;
  return true;
}
// Gives 0 both for no instance and for an instance without a skeleton. The count comes through
// g_InstanceNeighbours at call time, so an entry filled in later takes effect without installing
// this function again.
float SkeletonTrackFrames(CInstance* instance) {
  if (instance == nullptr) return 0.0f;
  CSkeletonInstance* skeleton = instance->GetSkeletonInstance();
  return skeleton != nullptr ? g_InstanceNeighbours.skeletonFrameCount(skeleton, instance->i_spriteindex) : 0.0f;
}

}  // namespace

CRoom* Run_Room = nullptr;
int32_t g_RoomChange = kRoomChangeNone;
InstanceList g_ActivationChangeList;
InstanceList g_ChangedObjectList;
InstanceList g_InstanceDepthChangeList;
bool g_InstanceListsChangedDeactivated = false;
bool g_InstanceListsChangedActive = false;
// Starts as a copy of the defaults, so the entries can be called without a null test before any
// subsystem has filled in its own.
InstanceNeighbours g_InstanceNeighbours = kDefaults;

const InstanceNeighbours& InstanceNeighbours_Defaults() { return kDefaults; }

// Negative ids are turned away before the map is touched, since they are used for targets and for
// "no instance".
CInstance* Instance_FindById(int32_t id) {
  if (id < 0 || g_idMap == nullptr) return nullptr;
  return g_idMap->Get(id);
}

// The instance is filed under its id at this moment, so m_id must be set beforehand and stay
// unchanged until the instance is removed from the map.
void Instance_AddToIdMap(CInstance* instance) { IdMap()->Insert(instance->m_id, instance); }

// Compares the instance pointer along the chain rather than trusting the id alone, so another
// instance filed under the same id keeps its entry.
void Instance_RemoveFromIdMap(CInstance* instance) {
  if (g_idMap == nullptr) return;
  for (CChainedHashMap<CInstance>::Node* n = g_idMap->Find(instance->m_id); n != nullptr; n = n->next) {
    if (n->entry == instance) {
      g_idMap->Remove(n);
      return;
    }
  }
}

// The pointer is reset so that lookups return null afterwards and the next insertion builds a
// fresh map.
void Instance_ClearIdMap() {
  delete g_idMap;
  g_idMap = nullptr;
}

// The pending lists hold plain pointers, so an instance has to leave all three before its memory
// goes away.
void Run_RemoveFromPendingLists(CInstance* instance) {
  RemoveFrom(&g_ActivationChangeList, instance);
  RemoveFrom(&g_ChangedObjectList, instance);
  RemoveFrom(&g_InstanceDepthChangeList, instance);
}

// Only the counts are reset; the item arrays stay in place for the next entries.
void Run_ClearPendingLists() {
  g_ActivationChangeList.count = 0;
  g_ChangedObjectList.count = 0;
  g_InstanceDepthChangeList.count = 0;
}

// Instances using a sprite whose origin, box or frames changed.
void RefreshSpriteInstances(int32_t sprite) {
  if (Run_Room == nullptr) return;
  for (RoomInstanceList* list : {&Run_Room->m_Active, &Run_Room->m_Deactive})
    for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNextRoom) {
      if (i->i_spriteindex != sprite) continue;
      // The box is marked stale before the tree update, so the update does not start from a box
      // that still counts as current.
      i->m_Instflags |= kInstBBoxDirty;
      i->UpdateCollisionTree();
    }
}

// Must run before the other subsystems rely on these table entries.
void Objects_InstallNeighbours() {
  CodeNeighbours& n = g_CodeNeighbours;
  n.forEachActiveInstance = WalkActive;
  n.objectExists = Object_Exists;
  n.forEachInstanceOfObject = WalkObject;
  n.forEachChangedObjectInstance = WalkChanged;
  n.forEachActivationChangeInstance = WalkActivation;
  n.instanceIsOf = IsOf;
  n.findInstance = FindById;
  n.instanceFlags = FlagsOf;
  n.instanceId = IdOf;
  n.instanceObjectIndex = ObjectIndexOf;
  n.objectName = NameOrNull;
  n.roomChange = RoomChange;
  n.forEachTargetObject = WalkTarget;
  n.objectIsManaged = ObjectIsManaged;
  g_ErrorNeighbours.objectName = Object_GetName;
  // An instance leaving the collector's container loses its physics body at once, in the world of
  // the room it leaves, not whenever the collector frees it.
  g_OnContainerRemoveInstance = [](TdObjectBase* object) {
    auto* instance = static_cast<CInstance*>(object);
    if (instance->m_pPhysicsObject == nullptr) return;
    g_InstanceNeighbours.freePhysicsObject(instance->m_pPhysicsObject);
    // Cleared after the release so that a second removal, or later code testing the pointer, does
    // not reach the freed body.
    instance->m_pPhysicsObject = nullptr;
  };
  g_ErrorNeighbours.timelineName = TimeLine_GetName;
  g_DrawInstanceNeighbours.asInstance = InstanceOf;
  g_DrawInstanceNeighbours.read = ReadForDrawing;
  g_DrawInstanceNeighbours.skeletonTrackFrames = SkeletonTrackFrames;
  g_DrawInstanceNeighbours.refreshSpriteInstances = RefreshSpriteInstances;
  g_GraphicsNeighbours.drawPath = Path_Draw;
}
