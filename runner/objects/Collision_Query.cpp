// Collision_Query: the collision and position queries, the place tests of CInstance and the lazy
// filling of the collision tree.
#include "objects/Collision_Query.h"

#include <algorithm>
#include <cmath>

#include "room/Room_Class.h"
#include "core/Code_Error.h"
#include "objects/Collision_Tree.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Collision.h"
#include "objects/Instance_Iterator.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "objects/RTree.h"

namespace {

// Answers which instances meet a shape, or would meet an instance moved to another place.
// CollisionTree_Prepare first decides whether a target has nothing to find, is searched through
// the tree or is scanned, and enters instances into the tree as a side effect. The same visitor
// then filters, tests and takes candidates from either source. Place tests also move the calling
// instance for the length of the search. Queued boxes must be flushed before a tree search, and
// before such a trial move.
constexpr int32_t kTargetAll = -3;
constexpr int32_t kFirstInstanceId = 100000;
// The in-tree bit belongs to this mask so that filling the tree passes over instances already
// entered, for example by an earlier query on a related object.
constexpr uint32_t kTreeSkip = kInstRemoved | kInstDeactivated | kInstMarkedForDestroy | kInstInTree;

bool Live(const CInstance* i) { return !i->IsAbsent(); }

// Puts an instance's own instances (or, for an object entered alone, those with descendants) into the
// tree: its box computed now lets the tree's move hook insert it, the object being flagged first.
void InsertInstances(const SLinkedList& list, bool needSprite) {
  for (SLinkedListNode* n = list.first; n != nullptr; n = n->next) {
    CInstance* i = n->item;
    if (i == nullptr || (i->m_Instflags & kTreeSkip)) continue;
    if (needSprite && i->GetMaskSprite() == nullptr) continue;
    i->ComputeBoundingBox(true);
  }
}

enum class Shape { kPoint, kRectangle, kEllipse, kLine };

// One query's parameters, handed to the tree visitor.
struct Query {
  // May be null when the caller is no instance; notme then excludes nobody.
  CInstance* self;
  int32_t target;
  Shape shape;
  float x1, y1, x2, y2;
  bool prec;
  bool notme;
  std::vector<CInstance*>* list;
  // Stays null when a list is given, since matches then go only to the list.
  CInstance* found = nullptr;
};

bool ShapeTest(const Query& q, CInstance* i) {
  switch (q.shape) {
    case Shape::kPoint: return i->Collision_Point(q.x1, q.y1, q.prec);
    case Shape::kRectangle: return i->Collision_Rectangle(q.x1, q.y1, q.x2, q.y2, q.prec);
    case Shape::kEllipse: return i->Collision_Ellipse(q.x1, q.y1, q.x2, q.y2, q.prec);
    case Shape::kLine: return i->Collision_Line(q.x1, q.y1, q.x2, q.y2, q.prec);
  }
  return false;
}

// A match: kept as the answer (and the search ends) or appended to the list (and it goes on).
bool Take(Query* q, CInstance* i) {
  if (q->list != nullptr) {
    q->list->push_back(i);
    return true;
  }
  q->found = i;
  return false;
}

// Returning true means "go on", even for a rejected candidate; false ends the search. The cheap
// checks on kind, liveness and target come before the shape test, which may be precise and costly.
bool Visit(CInstance* i, void* context) {
  auto* q = static_cast<Query*>(context);
  if (i == nullptr || i->m_kind != kObjInstance || !Live(i) || !Collision_MatchesTarget(i, q->target)) return true;
  if (q->notme && i == q->self) return true;
  if (!ShapeTest(*q, i)) return true;
  return Take(q, i);
}

// The linear scan over what the target names; fn answers false to end it.
template <typename Fn>
void ForEachCandidate(int32_t target, Fn fn) {
  if (Run_Room == nullptr) return;
  if (target == kTargetAll) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr;) {
      // The link is read before fn runs, so the walk does not depend on the instance's link
      // afterwards.
      CInstance* next = i->m_pNextRoom;
      if (!fn(i)) return;
      i = next;
    }
    return;
  }
  if (target >= kFirstInstanceId) {
    // An id names at most one instance, so fn's answer has nothing left to stop.
    if (CInstance* i = Instance_FindById(target)) fn(i);
    return;
  }
  const CObjectDef* object = Object_Get(target);
  if (object == nullptr) return;
  for (SLinkedListNode* n = object->m_allInstances.first; n != nullptr; n = n->next)
    if (n->item != nullptr && !fn(n->item)) return;
}

void LinearScan(Query* q) {
  // A query for its own id that also excludes itself cannot match, so the lookup is spared.
  if (q->notme && q->self != nullptr && q->target == q->self->m_id) return;
  ForEachCandidate(q->target, [q](CInstance* i) { return Visit(i, q); });
}

// The query is taken by value, so the visitor writes its answer into this copy. With treeAllowed
// false, CollisionTree_Prepare is not called, and the query neither flags an object nor fills the
// tree.
CInstance* RunQuery(Query q, bool treeAllowed) {
  if (Run_Room == nullptr) return nullptr;
  CObjectDef* object = nullptr;
  const int32_t how = treeAllowed ? CollisionTree_Prepare(q.target, &object) : kPrepareLinear;
  if (how == kPrepareNone) return nullptr;
  if (how == kPrepareTree && CollisionTree_Get() != nullptr) {
    // Moved instances may still lie in the tree under old boxes; recomputing the queued ones first
    // keeps the search from missing them.
    CollisionTree_FlushDirty();
    if (q.notme && q.self != nullptr && q.target == q.self->m_id) return nullptr;
    const RTree* tree = CollisionTree_Get();
    if (q.shape == Shape::kLine) {
      tree->SearchLine(q.x1, q.y1, q.x2, q.y2, Visit, &q);
    } else {
      // Callers may give the corners in any order: (50, 40) and (10, 60) become the box 10, 40,
      // 50, 60. The shape test still receives the corners as given.
      const RTreeRect r{std::min(q.x1, q.x2), std::min(q.y1, q.y2), std::max(q.x1, q.x2), std::max(q.y1, q.y2)};
      tree->Search(r, Visit, &q);
    }
    return q.found;
  }
  if (how == kPrepareTree) return nullptr;  // nothing entered the tree
  LinearScan(&q);
  return q.found;
}

// The instance tried at a point for a place test and put back exactly as it was (position, box and
// its dirty flag) without the collision tree seeing either move.
class TrialPlace {
 public:
  TrialPlace(CInstance* instance, float x, float y)
      : instance_(instance), x_(instance->i_x), y_(instance->i_y), dirty_(instance->m_Instflags & kInstBBoxDirty) {
    std::copy(instance->i_bbox, instance->i_bbox + 4, box_);
    instance->i_x = x;
    instance->i_y = y;
    // This must follow the new position, because both the tree search and the instance test work
    // from the box.
    instance->ComputeBoundingBox(false);
  }
  ~TrialPlace() {
    instance_->i_x = x_;
    instance_->i_y = y_;
    std::copy(box_, box_ + 4, instance_->i_bbox);
    // Only the dirty bit is put back; other flags changed during the test keep their new values.
    instance_->m_Instflags = (instance_->m_Instflags & ~kInstBBoxDirty) | dirty_;
  }
  TrialPlace(const TrialPlace&) = delete;
  TrialPlace& operator=(const TrialPlace&) = delete;

 private:
  CInstance* instance_;
  float x_, y_;
  uint32_t dirty_;
  float box_[4];
};

// A place test's parameters for the tree visitor.
struct PlaceQuery {
  CInstance* self;
  int32_t target;
  bool solidOnly;
  std::vector<CInstance*>* list;
  CInstance* found = nullptr;
};

// The tree search may return the caller itself, whose own leaf still lies at its old place, so it
// is rejected by pointer and by id.
bool VisitPlace(CInstance* i, void* context) {
  auto* q = static_cast<PlaceQuery*>(context);
  if (i == nullptr || i == q->self || i->m_kind != kObjInstance || !Live(i) || i->m_id == q->self->m_id) return true;
  // With solidOnly the target is not looked at; solidity alone decides.
  if (q->solidOnly ? !(i->m_Instflags & kInstSolid) : !Collision_MatchesTarget(i, q->target)) return true;
  // The false argument asks for no recomputing: the flush and the trial move have already brought
  // the boxes up to date. The linear paths do no flush and pass true.
  if (!i->Collision_Instance(q->self, false)) return true;
  if (q->list != nullptr) {
    q->list->push_back(i);
    return true;
  }
  q->found = i;
  return false;
}

// Searches the tree around the instance (already at its trial place).
CInstance* SearchPlace(PlaceQuery* q) {
  if (const RTree* tree = CollisionTree_Get()) tree->Search(CollisionTree_BoxOf(q->self), VisitPlace, q);
  return q->found;
}

bool IsInstance(CInstance* self) {
  if (Collision_AsInstance(self) != nullptr) return true;
  Code_ReportError("current self is not an instance");
  return false;
}

}  // namespace

CInstance* Collision_AsInstance(CInstance* self) {
  // The kind is read through the base type, since self may be a struct that has no instance
  // fields.
  const auto* o = reinterpret_cast<TdObjectBase*>(self);
  return (o != nullptr && o->m_kind == kObjInstance) ? self : nullptr;
}

bool Collision_MatchesTarget(const CInstance* instance, int32_t target) {
  if (target == kTargetAll) return true;
  if (target >= kFirstInstanceId) return instance->m_id == target;
  // The -3 test has to come first, as this line turns down the other negative values, such as -1.
  if (target < 0) return false;
  return Instance_IsOf(instance, target);
}

int32_t CollisionTree_Prepare(int32_t target, CObjectDef** out) {
  if (out != nullptr) *out = nullptr;
  if (target >= kFirstInstanceId) return kPrepareLinear;
  if (target == kTargetAll) {
    if (CollisionTree_AllObjects()) return kPrepareTree;
    // The mode stays on after this call, so the move hook also lets in instances of objects that
    // were not flagged here.
    CollisionTree_SetAllObjects(true);
    Object_ForEach([](CObjectDef* o) {
      if (o->m_flags & kObjectCollisionQueried || !(o->m_flags & kObjectTreeAllowed)) return;
      o->m_flags |= kObjectCollisionQueried;
      // The walk reaches each object in its own right, so its exact instances are enough; using
      // the list with descendants would visit children again.
      InsertInstances(o->m_exactInstances, true);
    });
    return kPrepareTree;
  }
  CObjectDef* object = Object_Get(target);
  if (out != nullptr) *out = object;
  if (object == nullptr) return kPrepareNone;
  // Managed objects are kept out of the tree during a rollback session, so a tree search would
  // miss them.
  if (Rollback_SessionState() && (object->m_flags & kObjectManaged)) return kPrepareLinear;
  if (object->m_allInstances.count == 0) return kPrepareNone;
  const RTree* tree = CollisionTree_Get();
  const int32_t height = (tree != nullptr && tree->Root() != nullptr) ? tree->Root()->level : 0;
  // With fewer instances than the root's level, a scan is preferred to descending the tree: at
  // level 3, two instances are scanned, while three go on to the checks below. Returning here
  // leaves the object unflagged, so a later query decides afresh.
  if (object->m_allInstances.count < height) return kPrepareLinear;
  // An object whose instances stay out of the tree is scanned: a tree search could never find them.
  if (!(object->m_flags & kObjectTreeAllowed)) return kPrepareLinear;
  // The instances were entered by an earlier query, and the move hook keeps later ones up to date,
  // so nothing is inserted again.
  if ((object->m_flags & kObjectCollisionQueried) || CollisionTree_AllObjects()) return kPrepareTree;
  object->MarkCollisionQueried();
  InsertInstances(object->m_allInstances, false);
  return kPrepareTree;
}

CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int32_t obj, bool prec, bool notme,
                                  std::vector<CInstance*>* list) {
  if (Run_Room == nullptr) return nullptr;
  if (obj != kTargetAll && obj < kFirstInstanceId && Object_Get(obj) == nullptr) return nullptr;
  // The point serves as both corners, and the false at the end forces the linear scan.
  return RunQuery(Query{Collision_AsInstance(self), obj, Shape::kPoint, x, y, x, y, prec, notme, list}, false);
}

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t obj, bool prec,
                                      bool notme, std::vector<CInstance*>* list) {
  return RunQuery(Query{Collision_AsInstance(self), obj, Shape::kRectangle, x1, y1, x2, y2, prec, notme, list}, true);
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t obj, bool prec,
                                    bool notme, std::vector<CInstance*>* list) {
  return RunQuery(Query{Collision_AsInstance(self), obj, Shape::kEllipse, x1, y1, x2, y2, prec, notme, list}, false);
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t obj, bool prec,
                                 bool notme, std::vector<CInstance*>* list) {
  return RunQuery(Query{Collision_AsInstance(self), obj, Shape::kLine, x1, y1, x2, y2, prec, notme, list}, true);
}

CInstance* Command_InstancePosition(float x, float y, int32_t obj, std::vector<CInstance*>* list) {
  return RunQuery(Query{nullptr, obj, Shape::kPoint, x, y, x, y, true, false, list}, false);
}

bool Command_PositionOccupied(float x, float y, int32_t obj) {
  // The list must be null here, because with a list the answer is null even when instances match.
  return Command_InstancePosition(x, y, obj, nullptr) != nullptr;
}

bool Command_PositionMeeting(float x, float y, int32_t obj) {
  if (Run_Room == nullptr) return false;
  const int32_t how = CollisionTree_Prepare(obj, nullptr);
  if (how == kPrepareNone) return false;
  if (how == kPrepareLinear) return Command_PositionOccupied(x, y, obj);
  const RTree* tree = CollisionTree_Get();
  if (tree == nullptr) return false;
  CollisionTree_FlushDirty();
  Query q{nullptr, obj, Shape::kPoint, x, y, x, y, true, false, nullptr};
  float sx = x, sy = y;
  if (Collision_CompatibilityMode()) {
    // Only the search box is truncated: (10.6, -3.7) looks in the tree at (10, -3), while the
    // query still tests the exact point.
    sx = std::trunc(x);
    sy = std::trunc(y);
  }
  tree->Search(RTreeRect{sx, sy, sx, sy}, Visit, &q);
  return q.found != nullptr;
}

CInstance* CInstance::InstancePlace(float x, float y, int32_t obj, std::vector<CInstance*>* list) {
  if (Run_Room == nullptr) return nullptr;
  if (!IsInstance(this)) return nullptr;
  CObjectDef* object = nullptr;
  const int32_t how = CollisionTree_Prepare(obj, &object);
  if (how == kPrepareNone) return nullptr;
  PlaceQuery q{this, obj, false, list};
  if (how == kPrepareTree) {
    // The flush must precede the trial move. If this instance is queued, flushing later would
    // compute its box at the trial place and enter that into the tree.
    CollisionTree_FlushDirty();
    TrialPlace trial(this, x, y);
    return SearchPlace(&q);
  }
  TrialPlace trial(this, x, y);
  ForEachCandidate(obj, [&](CInstance* i) {
    // The target needs no check, as ForEachCandidate offers only instances it names.
    if (i == this || !Live(i) || !i->Collision_Instance(this, true)) return true;
    if (list != nullptr) {
      list->push_back(i);
      return true;
    }
    q.found = i;
    return false;
  });
  return q.found;
}

bool CInstance::PlaceMeeting(int32_t obj, float x, float y) {
  if (!IsInstance(this)) return false;
  return InstancePlace(x, y, obj, nullptr) != nullptr;
}

// No room, a caller that is no instance and a target with nothing to find all count as empty.
bool CInstance::PlaceEmpty(float x, float y, int32_t obj) {
  if (Run_Room == nullptr) return true;
  if (!IsInstance(this)) return true;
  const int32_t how = CollisionTree_Prepare(obj, nullptr);
  if (how == kPrepareNone) return true;
  PlaceQuery q{this, obj, false, nullptr};
  if (how == kPrepareTree) {
    CollisionTree_FlushDirty();
    TrialPlace trial(this, x, y);
    return SearchPlace(&q) == nullptr;
  }
  // The instance test itself passes over destroyed and marked instances; a deactivated one still
  // standing in a list is met.
  TrialPlace trial(this, x, y);
  bool met = false;
  ForEachCandidate(obj, [&](CInstance* i) {
    if (i == this || i->m_id == m_id) return true;
    met = i->Collision_Instance(this, true);
    // The scan stops at the first hit, so a later miss cannot overwrite met.
    return !met;
  });
  return !met;
}

bool CInstance::PlaceFree(float x, float y) {
  if (!IsInstance(this)) return true;
  if (Run_Room == nullptr) return true;
  // Managed solids are out of the tree during a rollback session, so the room's active list is
  // walked instead.
  if (Rollback_SessionState()) {
    TrialPlace trial(this, x, y);
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
      if (i != this && (i->m_Instflags & kInstSolid) && i->Collision_Instance(this, true)) return false;
    return true;
  }
  // Solid instances are always in the tree once their boxes are flushed.
  CollisionTree_FlushDirty();
  TrialPlace trial(this, x, y);
  // The target is only a filler here, since solidOnly is set.
  PlaceQuery q{this, kTargetAll, true, nullptr};
  return SearchPlace(&q) == nullptr;
}
