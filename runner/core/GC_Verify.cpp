// Heap verification: checks the collector's invariants over the whole object table (torture mode runs it after every step).
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/GC_State.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"

namespace {

class Checker {
 public:
  explicit Checker(std::string* failure) : failure_(failure) {}
  bool ok() const { return ok_; }
  void Fail(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!ok_) return;  // the first broken invariant is the one reported
    ok_ = false;
    if (!failure_) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    *failure_ = text;
  }

 private:
  std::string* failure_;
  bool ok_ = true;
};

void CaptureChild(TdObjectBase* child, void* user) { static_cast<std::vector<TdObjectBase*>*>(user)->push_back(child); }

// The objects that the object's Mark would push, listed through the capture
// hook of GC_PushMark; everything Mark changes on the way is put back.
void ListChildren(TdObjectBase* o, std::vector<TdObjectBase*>* out) {
  out->clear();
  const uint32_t stamp = o->m_markStamp;
  const uint32_t flags = o->m_flags;
  const int32_t marked = g_GC.markedCount;
  const bool force = g_GC.forceMark;
  o->m_markStamp = g_GC.collectionNumber - 1;
  g_GC.captureChild = CaptureChild;
  g_GC.captureUser = out;
  g_GC.forceMark = true;
  o->Mark(nullptr, 0);
  g_GC.captureChild = nullptr;
  g_GC.captureUser = nullptr;
  o->m_markStamp = stamp;
  o->m_flags = flags;
  g_GC.markedCount = marked;
  g_GC.forceMark = force;
}

bool InSet(int32_t generation, const TdObjectBase* o) {
  GCPointerSet* set = g_GC.generations[generation].rememberedSet;
  return set && set->Find(o) != nullptr;
}

}  // namespace

bool GC_VerifyHeap(std::string* failure) {
  Checker c(failure);
  std::unordered_set<const TdObjectBase*> live;
  std::vector<TdObjectBase*> order;  // slot order keeps the report deterministic
  int32_t count = 0;

  for (int32_t s = 0; s < g_GC.tableCapacity && c.ok(); ++s) {
    TdObjectBase* o = g_GC.table[s];
    if (!o) continue;
    ++count;
    live.insert(o);
    order.push_back(o);
    if (o->m_gcSlot != s) c.Fail("table slot %d holds an object whose collector slot is %d", s, o->m_gcSlot);
    const int32_t gen = o->m_generation;
    if (gen < 0 || gen >= kGCGenerationCount) {
      c.Fail("object in slot %d has generation %d", s, gen);
      continue;
    }
    const GCGeneration& g = g_GC.generations[gen];
    if (s < g.lowestSlot || s > g.highestSlot)
      c.Fail("object in slot %d lies outside generation %d's slot range [%d, %d]", s, gen, g.lowestSlot, g.highestSlot);
    if (!g_GC.inProgress && (o->m_flags & kObjFlagQueued))
      c.Fail("object in slot %d is queued for marking while no collection runs", s);
  }
  if (c.ok() && count != g_GC.liveCount) c.Fail("the live count is %d but the table holds %d objects", g_GC.liveCount, count);

  // Mark stack: idle means nothing left to process; in progress, every queued
  // object has its entry among the unprocessed ones.
  if (c.ok() && !g_GC.inProgress && g_GC.processedIndex < g_GC.markStackCount)
    c.Fail("%d mark-stack entries are unprocessed while no collection runs", g_GC.markStackCount - g_GC.processedIndex);
  if (c.ok() && g_GC.inProgress) {
    std::unordered_set<const void*> pending;
    for (int32_t i = g_GC.processedIndex; i < g_GC.markStackCount; ++i) pending.insert(g_GC.markStack[i].pointer);
    for (const TdObjectBase* o : order)
      if ((o->m_flags & kObjFlagQueued) && !pending.count(o)) {
        c.Fail("object in slot %d is flagged queued but has no pending mark-stack entry", o->m_gcSlot);
        break;
      }
  }

  // Remembered sets: members are registered objects of the set's generation or
  // older, carrying the flag; the flag means membership of at least one set.
  for (int32_t g = 0; g < kGCGenerationCount && c.ok(); ++g) {
    GCPointerSet* set = g_GC.generations[g].rememberedSet;
    if (!set) continue;
    set->ForEach([&](GCPointerSet::Entry& e) {
      auto* o = static_cast<const TdObjectBase*>(e.key);
      if (!live.count(o))
        c.Fail("generation %d's remembered set holds an object that is not in the table", g);
      else if (!(o->m_flags & kObjFlagRemembered))
        c.Fail("object in slot %d is in generation %d's remembered set without the remembered flag", o->m_gcSlot, g);
      else if (o->m_generation < g)
        c.Fail("object in slot %d of generation %d is in the remembered set of generation %d", o->m_gcSlot, o->m_generation, g);
    });
  }
  for (const TdObjectBase* o : order) {
    if (!c.ok()) break;
    if (!(o->m_flags & kObjFlagRemembered)) continue;
    bool member = false;
    for (int32_t g = 0; g < kGCGenerationCount && !member; ++g) member = InSet(g, o);
    if (!member) c.Fail("object in slot %d has the remembered flag but is in no remembered set", o->m_gcSlot);
  }

  // Weak references: a target lists exactly the weak references that point at it.
  for (const TdObjectBase* o : order) {
    if (!c.ok()) break;
    for (uint32_t i = 0; i < o->m_weakRefCount; ++i) {
      const CWeakRef* w = o->m_weakRefs[i];
      if (!live.count(w)) {
        c.Fail("object in slot %d lists a weak reference that is not in the table", o->m_gcSlot);
        break;
      }
      if (w->m_kind != kObjWeakRef || w->m_target != o) {
        c.Fail("object in slot %d lists the object in slot %d, which is not a weak reference to it", o->m_gcSlot, w->m_gcSlot);
        break;
      }
    }
    if (o->m_kind != kObjWeakRef) continue;
    const TdObjectBase* target = static_cast<const CWeakRef*>(o)->m_target;
    if (!target) continue;
    if (!live.count(target)) {
      c.Fail("weak reference in slot %d targets an object that is not in the table", o->m_gcSlot);
      break;
    }
    int listed = 0;
    for (uint32_t i = 0; i < target->m_weakRefCount; ++i) listed += target->m_weakRefs[i] == o ? 1 : 0;
    if (listed != 1) c.Fail("weak reference in slot %d appears %d times in its target's list", o->m_gcSlot, listed);
  }

  // References: every object a live object refers to is registered, and every
  // reference from an older generation into a younger one is recorded the way
  // the write barrier records it.
  std::vector<TdObjectBase*> children;
  for (TdObjectBase* o : order) {
    if (!c.ok()) break;
    ListChildren(o, &children);
    for (const TdObjectBase* child : children) {
      if (!live.count(child)) {
        c.Fail("object in slot %d (kind %d) refers to an object that is not in the table", o->m_gcSlot, o->m_kind);
        break;
      }
      if (o->m_generation <= child->m_generation) continue;
      if (!InSet(child->m_generation, child)) {
        c.Fail("object in slot %d (generation %d) refers to slot %d (generation %d), which is not in its generation's "
               "remembered set",
               o->m_gcSlot, o->m_generation, child->m_gcSlot, child->m_generation);
        break;
      }
      for (int32_t g = child->m_generation + 1; g < o->m_generation; ++g)
        if (!InSet(g, o)) {
          c.Fail("object in slot %d (generation %d) refers to slot %d (generation %d) but is missing from generation "
                 "%d's remembered set",
                 o->m_gcSlot, o->m_generation, child->m_gcSlot, child->m_generation, g);
          break;
        }
    }
  }
  return c.ok();
}
