// Code_With: with-block targets, the snapshot lists and their walk.
#include "core/Code_With.h"

#include "core/Code_Error.h"
#include "core/Code_Neighbours.h"
#include "core/Memory_Manager.h"

namespace {

// Turns the target of a with-block into a fixed list of objects and steps self through it.
// Code_WithBegin saves self and other in the iterator, then either takes one object through Single
// or gathers several and hands them to StartList. Code_WithNext moves the cursor down until it
// meets the null at the front, and Code_WithEnd releases the list and puts the saved pair back.
// The list is complete before the body first runs, so the walk does not pick up instances added
// meanwhile.
constexpr const char* kSourcePath = "core/Code_With.cpp";

// One-entry lists share this null entry: a block over one object allocates nothing.
TdObjectBase* g_singleEntry[1] = {nullptr};

bool Eligible(TdObjectBase* instance) {
  return (g_CodeNeighbours.instanceFlags(instance) & kInstanceAbsentMask) == 0;
}

int32_t Single(WithIterator* it, TdObjectBase** self, TdObjectBase** other, TdObjectBase* newSelf) {
  it->list = g_singleEntry;
  // The cursor starts one past the shared null, so the first Code_WithNext steps back onto it and
  // the body runs once.
  it->cursor = g_singleEntry + 1;
  *other = it->savedSelf;
  *self = newSelf;
  return 1;
}

// A growable array of gathered objects (memory manager), freed by its owner.
struct Gathered {
  TdObjectBase** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  void Append(TdObjectBase* object) {
    if (count == capacity) {
      // Capacity goes 16, 32, 64 and so on; the first growth hands Realloc a null pointer.
      capacity = capacity > 0 ? capacity * 2 : 16;
      items = static_cast<TdObjectBase**>(MemoryManager::Realloc(
          items, sizeof(TdObjectBase*) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
    }
    items[count++] = object;
  }
  // An object already gathered moves to the end.
  void MoveToEnd(TdObjectBase* object) {
    for (int32_t i = 0; i < count; ++i) {
      if (items[i] != object) continue;
      // Closing the gap keeps the order of the rest: moving A in A, B, C gives B, C, A, so A is
      // visited first.
      for (int32_t j = i; j + 1 < count; ++j) items[j] = items[j + 1];
      items[count - 1] = object;
      return;
    }
    Append(object);
  }
};

// Turns gathered objects into the block's list: null, then all but the last; the last is self.
int32_t StartList(WithIterator* it, TdObjectBase** self, TdObjectBase** other, Gathered* g) {
  if (g->count == 0) {
    MemoryManager::Free(g->items);
    return 0;
  }
  const int32_t j = g->count;
  auto** list = static_cast<TdObjectBase**>(
      MemoryManager::Alloc(sizeof(TdObjectBase*) * static_cast<uint64_t>(j), kSourcePath, __LINE__, false));
  // With A, B and C gathered, the list is null, A, B and the cursor is list + 3. C is self at
  // once, then Code_WithNext gives B, then A, then stops at the null.
  list[0] = nullptr;
  for (int32_t i = 0; i + 1 < j; ++i) list[i + 1] = g->items[i];
  *self = g->items[j - 1];
  *other = it->savedSelf;
  MemoryManager::Free(g->items);
  it->list = list;
  it->cursor = list + j;
  return j;
}

struct ObjectGather {
  Gathered* gathered;
  int32_t objectIndex;
};

bool GatherEligible(TdObjectBase* instance, void* user) {
  if (Eligible(instance)) static_cast<Gathered*>(user)->Append(instance);
  return true;
}

bool GatherPendingOfObject(TdObjectBase* instance, void* user) {
  auto* g = static_cast<ObjectGather*>(user);
  // MoveToEnd rather than Append, because the instance may already be gathered and must not be
  // visited twice.
  if (Eligible(instance) && g_CodeNeighbours.instanceIsOf(instance, g->objectIndex)) g->gathered->MoveToEnd(instance);
  return true;
}

bool IsValueTarget(uint32_t kind) {
  return kind == kKindNumber || kind == kKindString || kind == kKindInt32 || kind == kKindInt64 ||
         kind == kKindBool || kind == kKindRef;
}

}  // namespace

int32_t Code_WithBegin(WithIterator* it, TdObjectBase** self, TdObjectBase** other, const RValue* target) {
  // Saved before any return, so Code_WithEnd restores the right pair even after a skipped block.
  it->savedSelf = *self;
  it->savedOther = *other;
  it->list = nullptr;
  it->cursor = nullptr;
  const uint32_t kind = RValue_GetKind(target);
  if (kind == kKindUndefined) return -1;
  if (kind == kKindStruct) return target->pObj != nullptr ? Single(it, self, other, target->pObj) : 0;
  if (!IsValueTarget(kind)) {
    // Only struct payloads are objects; nothing else can safely become self.
    Code_ReportError("invalid with reference");
    return -1;
  }
  const int32_t t = RValue_ToInt32(target);
  switch (t) {
    case kTargetSelf:
    case kTargetSelfAlias:
      return Single(it, self, other, it->savedSelf);
    case kTargetOther:
      // Self and other trade places here: self becomes the old other, and Single sets other to the
      // old self.
      return Single(it, self, other, it->savedOther);
    case kTargetAll: {
      Gathered g;
      g_CodeNeighbours.forEachActiveInstance(GatherEligible, &g);
      return StartList(it, self, other, &g);
    }
    case kTargetNoone:
    case kTargetGlobal:
    case kTargetLocal:
      return -1;
    case kTargetStructPayload:
      // A number's payload is no object: treated as an invalid reference.
      Code_ReportError("invalid with reference");
      return -1;
    default:
      break;
  }
  if (t < 0) return 0;
  // Numbers from 0 up to kFirstInstanceId name an object and may give many instances; larger ones
  // name a single instance.
  if (t < kFirstInstanceId) return Code_WithBuildList(it, self, other, t);
  TdObjectBase* instance = g_CodeNeighbours.findInstance(t);
  if (instance == nullptr || !Eligible(instance)) return 0;
  return Single(it, self, other, instance);
}

bool Code_WithNext(WithIterator* it, TdObjectBase** self) {
  if (it->list == nullptr) return false;
  // Stop calling after false: the cursor then rests on list[0], and another step would read before
  // the list.
  --it->cursor;
  TdObjectBase* next = *it->cursor;
  if (next == nullptr) return false;
  *self = next;
  return true;
}

void Code_WithEnd(WithIterator* it, TdObjectBase** self, TdObjectBase** other) {
  Code_WithFreeList(it);
  *self = it->savedSelf;
  *other = it->savedOther;
}

void Code_WithFreeList(WithIterator* it) {
  // The shared one-entry list is not heap memory and must not reach Free. Clearing both pointers
  // makes a second call harmless.
  if (it->list != nullptr && it->list != g_singleEntry) MemoryManager::Free(it->list);
  it->list = nullptr;
  it->cursor = nullptr;
}

int32_t Code_WithBuildList(WithIterator* it, TdObjectBase** self, TdObjectBase** other, int32_t objectIndex) {
  // StartList takes the new other from it->savedSelf, so a direct caller must fill the iterator
  // first, as Code_WithBegin does.
  if (!g_CodeNeighbours.objectExists(objectIndex)) return 0;
  Gathered g;
  g_CodeNeighbours.forEachInstanceOfObject(objectIndex, GatherEligible, &g);
  ObjectGather pending{&g, objectIndex};
  g_CodeNeighbours.forEachChangedObjectInstance(GatherPendingOfObject, &pending);
  g_CodeNeighbours.forEachActivationChangeInstance(GatherPendingOfObject, &pending);
  return StartList(it, self, other, &g);
}
