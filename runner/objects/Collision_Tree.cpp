// Collision_Tree: the collision tree's membership, the bounding-box-dirty and collision-event lists,
// and the per-frame collision pass.
#include "objects/Collision_Tree.h"

#include <algorithm>
#include <cmath>

#include "room/Room_Class.h"
#include "core/Memory_Manager.h"
#include "core/DebugMarks.h"
#include "draw/Sprite_Class.h"
#include "objects/Event_Class.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "objects/RTree.h"

namespace {

constexpr int32_t kTreeBlockSize = 1024;     // nodes per pool block
constexpr int32_t kMinPairCapacity = 32;     // the pair array grows to twice the larger of this and its size
constexpr uint32_t kTreeSkipFlags = kInstRemoved | kInstDeactivated | kInstMarkedForDestroy;

// An intrusive list of instances threaded through one of their two links; linking puts a node first.
struct CollisionInstanceList {
  CInstance* first = nullptr;
  CInstance* last = nullptr;
  InstanceListLink CInstance::*link;

  bool Holds(CInstance* i) const { return (i->*link).list == this; }
  void Unlink(CInstance* i) {
    InstanceListLink& l = i->*link;
    if (l.list != this) return;
    if (l.prev != nullptr) (l.prev->*link).next = l.next;
    else first = l.next;
    if (l.next != nullptr) (l.next->*link).prev = l.prev;
    else last = l.prev;
    l = InstanceListLink{};
  }
  void LinkFirst(CInstance* i) {
    Unlink(i);
    InstanceListLink& l = i->*link;
    l.list = this;
    l.prev = nullptr;
    l.next = first;
    if (first != nullptr) (first->*link).prev = i;
    else last = i;
    first = i;
  }
  void Clear() {
    while (first != nullptr) Unlink(first);
  }
};

RTree* g_tree = nullptr;
CollisionInstanceList g_dirtyList{nullptr, nullptr, &CInstance::m_dirtyLink};
CollisionInstanceList g_eventList{nullptr, nullptr, &CInstance::m_collisionLink};
CollisionPair* g_pairs = nullptr;
int32_t g_pairCount = 0;
int32_t g_pairCapacity = 0;
int32_t g_passNumber = 0;
bool g_allObjects = false;
bool g_rollback = false;

RTree* Tree() {
  if (g_tree == nullptr) g_tree = new RTree(kTreeBlockSize);
  return g_tree;
}

RTreeRect Normalised(const float box[4]) {
  return {std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]), std::max(box[1], box[3])};
}

bool TakesPart(const CInstance* i) {
  if (i->m_pObject == nullptr) return false;
  return (i->m_pObject->m_flags & (kObjectCollisionEvents | kObjectCollisionQueried)) != 0 ||
         (i->m_Instflags & kInstSolid) != 0;
}

// Out of the tree under box, else under the whole tree's cover.
void TakeOut(CInstance* i, const RTreeRect& box) {
  if (g_tree->Remove(box, i)) g_tree->Remove(RTree::NodeCover(g_tree->Root()), i);
}

void RecordPair(CInstance* self, CInstance* other) {
  if (g_pairCount == g_pairCapacity) {
    g_pairCapacity = 2 * std::max(g_pairCapacity, kMinPairCapacity);
    g_pairs = static_cast<CollisionPair*>(
        MemoryManager::Realloc(g_pairs, sizeof(CollisionPair) * uint64_t(g_pairCapacity), __FILE__, __LINE__));
  }
  g_pairs[g_pairCount++] = CollisionPair{self, other};
}

bool HasCollisionEvent(const CInstance* a, const CInstance* b) {
  return a->m_pObject != nullptr && a->m_pObject->FindEvent(kEventCollision, b->i_objectindex) != nullptr;
}

void MoveBack(CInstance* i) {
  i->SetPosition(i->i_xprevious, i->i_yprevious);
  if (i->pPath != nullptr) i->pPath->i_pathposition = i->pPath->i_pathpositionprevious;
}

bool EitherSolid(const CInstance* a, const CInstance* b) {
  return ((a->m_Instflags | b->m_Instflags) & kInstSolid) != 0;
}

// The response to a confirmed pair from the solid push-back on.
void Respond(CInstance* s, CInstance* o) {
  if (EitherSolid(s, o)) {
    MoveBack(s);
    MoveBack(o);
  }
  Event_Perform(s, o, kEventCollision, o->i_objectindex);
  Event_Perform(o, s, kEventCollision, s->i_objectindex);
  if (EitherSolid(s, o)) {
    s->AdvancePath();
    o->AdvancePath();
    s->SetPosition(s->i_x + s->i_hspeed, s->i_y + s->i_vspeed);
    o->SetPosition(o->i_x + o->i_hspeed, o->i_y + o->i_vspeed);
    // The moves above left both boxes out of date: the test after the re-advance recomputes them, or
    // it would judge the positions from before the push-back.
    if (s->Collision_Instance(o, true)) {
      MoveBack(s);
      MoveBack(o);
    }
  }
}

// Managed instances stay out of the tree during a rollback session: their pairs are found by trying
// every instance of one object against every instance of the other.
void ManagedPair(int32_t a, int32_t b, void*) {
  CObjectDef* A = Object_Get(a);
  CObjectDef* B = Object_Get(b);
  if (A == nullptr || B == nullptr || !((A->m_flags | B->m_flags) & kObjectManaged)) return;
  for (SLinkedListNode* n = A->m_exactInstances.first; n != nullptr; n = n->next) {
    CInstance* x = n->item;
    if (x->m_Instflags & kTreeSkipFlags) continue;
    for (SLinkedListNode* m = B->m_exactInstances.first; m != nullptr; m = m->next) {
      CInstance* y = m->item;
      if (y->m_Instflags & kTreeSkipFlags) continue;
      if (x->Collision_Instance(y, true)) Respond(x, y);
      if (x->m_Instflags & kTreeSkipFlags) break;
    }
  }
}

void FlushDirtyList() {
  while (CInstance* i = g_dirtyList.first) {
    g_dirtyList.Unlink(i);
    if (!(i->m_Instflags & kTreeSkipFlags)) i->ComputeBoundingBox(true);
  }
}

}  // namespace

RTree* CollisionTree_Get() { return g_tree; }

RTreeRect CollisionTree_BoxOf(const CInstance* instance) { return Normalised(instance->i_bbox); }

void CollisionTree_Free() {
  delete g_tree;
  g_tree = nullptr;
  g_allObjects = false;
  g_dirtyList.Clear();
  g_eventList.Clear();
  MemoryManager::Free(g_pairs);
  g_pairs = nullptr;
  g_pairCount = g_pairCapacity = 0;
}

void CollisionTree_Reset() {
  delete g_tree;
  g_tree = new RTree(kTreeBlockSize);
  g_dirtyList.Clear();
  g_eventList.Clear();
  g_allObjects = false;
  // The tree's leaves are gone: no instance of the room may still count as one of them (a later
  // removal would search a tree that never held it).
  if (Run_Room != nullptr)
    for (RoomInstanceList* list : {&Run_Room->m_Active, &Run_Room->m_Deactive})
      for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNextRoom) i->m_Instflags &= ~kInstInTree;
}

void CollisionTree_AddInstance(CInstance* instance) {
  Tree();
  instance->ComputeBoundingBox(true);
  CollisionTree_QueueEvents(instance);
}

void CollisionTree_Move(CInstance* instance, const float oldBox[4]) {
  const uint32_t flags = instance->m_Instflags;
  const bool inTree = (flags & kInstInTree) != 0;
  if (!inTree && (flags & kTreeSkipFlags)) return;
  const CObjectDef* object = instance->m_pObject;
  if (object == nullptr || !(object->m_flags & kObjectTreeAllowed)) return;
  if (!g_allObjects && !(object->m_flags & (kObjectCollisionEvents | kObjectCollisionQueried)) && !(flags & kInstSolid))
    return;
  if ((flags & kInstManaged) && g_rollback) return;
  Tree();
  if (inTree) TakeOut(instance, Normalised(oldBox));
  g_tree->Insert(Normalised(instance->i_bbox), instance);
  instance->m_Instflags |= kInstInTree;
}

void CollisionTree_Remove(CInstance* instance) {
  if (g_tree != nullptr && (instance->m_Instflags & kInstInTree)) TakeOut(instance, Normalised(instance->i_bbox));
  instance->m_Instflags &= ~kInstInTree;
  g_dirtyList.Unlink(instance);
  g_eventList.Unlink(instance);
}

void CInstance::UpdateCollisionTree() {
  if (!TakesPart(this)) return;
  g_dirtyList.LinkFirst(this);
  CollisionTree_QueueEvents(this);
}

void CollisionTree_QueueEvents(CInstance* instance) {
  if (instance->m_pObject != nullptr && (instance->m_pObject->m_flags & kObjectCollisionEvents))
    g_eventList.LinkFirst(instance);
}

void CollisionTree_FlushDirty() { FlushDirtyList(); }

void CollisionTree_Rebuild(bool clearAncestorFlags) {
  delete g_tree;
  g_tree = new RTree(kTreeBlockSize);
  if (Run_Room == nullptr) return;
  if (clearAncestorFlags) Object_ForEach([](CObjectDef* o) { o->m_flags &= ~kObjectCollisionQueried; });
  // The skip mask's in-tree bit never matches here: the fresh tree holds nothing, and each
  // instance's bit is cleared before the test, so what the old tree held goes back in.
  const uint32_t skip = kTreeSkipFlags | kInstInTree | (g_rollback ? kInstManaged : 0);
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
    i->m_Instflags &= ~kInstInTree;
    i->m_Instflags |= kInstBBoxDirty;
    if (TakesPart(i)) {
      g_dirtyList.LinkFirst(i);
      CollisionTree_QueueEvents(i);
    }
    if ((i->m_Instflags & skip) || i->m_pObject == nullptr || !(i->m_pObject->m_flags & kObjectTreeAllowed)) continue;
    i->ComputeBoundingBox(true);
  }
  for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNextRoom)
    i->m_Instflags &= ~kInstInTree;
}

void CollisionTree_SetAllObjects(bool on) { g_allObjects = on; }
bool CollisionTree_AllObjects() { return g_allObjects; }
void Rollback_SetSessionState(bool on) { g_rollback = on; }
bool Rollback_SessionState() { return g_rollback; }

bool Collision_PairCallback(CInstance* found, void* searcher) {
  auto* e = static_cast<CInstance*>(searcher);
  if (found == e || found->m_collisionPass == g_passNumber) return true;
  if (HasCollisionEvent(e, found) || HasCollisionEvent(found, e)) RecordPair(e, found);
  return true;
}

void Collision_HandlePair(const CollisionPair& pair) {
  CInstance* s = pair.self;
  CInstance* o = pair.other;
  if (!s->Collision_Instance(o, false) || ((s->m_Instflags | o->m_Instflags) & kInstDeactivated)) return;
  CollisionTree_QueueEvents(o);
  Respond(s, o);
}

void Collision_ProcessEvents() {
  const ProfilerPhaseMark mark(kPhaseHandleCollision);
  g_pairCount = 0;
  if (g_tree != nullptr) {
    FlushDirtyList();
    // Precise instances with animated masks search again next frame even when they stay still.
    CollisionInstanceList again{nullptr, nullptr, &CInstance::m_collisionLink};
    while (CInstance* e = g_eventList.first) {
      g_eventList.Unlink(e);
      if (e->m_Instflags & kTreeSkipFlags) continue;
      g_tree->Search(Normalised(e->i_bbox), Collision_PairCallback, e);
      if (e->m_Instflags & kInstPrecise) {
        const CSprite* mask = e->GetMaskSprite();
        if (mask != nullptr && mask->frameCount > 1) again.LinkFirst(e);
      }
      e->m_collisionPass = g_passNumber;
    }
    ++g_passNumber;
    while (CInstance* e = again.first) {
      again.Unlink(e);
      g_eventList.LinkFirst(e);
    }
  } else {
    ++g_passNumber;
  }
  // Events may record nothing new here, but they may move or destroy instances; the count is fixed.
  const int32_t count = g_pairCount;
  for (int32_t k = 0; k < count; ++k) Collision_HandlePair(g_pairs[k]);
  if (g_rollback) Collision_ForEachPair(ManagedPair, nullptr);
}

int32_t Collision_PassNumber() { return g_passNumber; }
int32_t Collision_FoundPairCount() { return g_pairCount; }
const CollisionPair* Collision_FoundPairs() { return g_pairs; }
