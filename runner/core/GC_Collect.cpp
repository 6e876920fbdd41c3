// Collection: incremental marking within a step budget, dispose passes, sweep, promotion and compaction, statistics.
//
// While a collection of generations 0..n is in progress (between steps, main thread):
// - every reachable object of generations 0..n inside the sweep range is marked,
//   queued on the mark stack, or reachable from a queued object; the write
//   barrier keeps this true while scripts run between steps;
// - objects created since the collection started lie outside the sweep range;
// - the mark bitmap has one bit per table slot, set for every marked object.
// When idle: the mark stack holds nothing unprocessed and no object is queued.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Console.h"
#include "core/GC_State.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Timing.h"
#include "core/Value_Seams.h"
#include "core/Variable_Names.h"

namespace {

constexpr const char* kSourcePath = "core/GC_Collect.cpp";

// The clock is read only every this many processed mark entries.
constexpr int32_t kClockCheckInterval = 32;
// Work minimum = growth x 3.0 x 0.02 + 0.98 x previous: marking keeps pace with allocation.
constexpr float kWorkGrowthFactor = 3.0f;
constexpr float kWorkSmoothing = 0.02f;
// The heuristic only looks at collections that marked or took this much.
constexpr int32_t kHeuristicMinMarked = 200;
constexpr int64_t kHeuristicMinMicros = 500;
// Survivor growth against the baseline that widens the next collection.
constexpr double kSurvivorGrowthLimit = 2.0;
// Free-ratio test: freed/marked below 4.0 and below half the baseline ratio.
constexpr double kFreeRatioLimit = 4.0;
constexpr double kFreeRatioShare = 0.5;
constexpr float kFreeRatioGrowth = 1.1f;
// Traversal time against the next younger generation that widens the next collection.
constexpr double kTraversalRatioLimit = 2.0;
constexpr float kInitialFreeRatio = 4096.0f;
// The heuristic never chooses more than generations 0..3; only requests cover 4.
constexpr int32_t kHighestChosenGeneration = 3;
constexpr int32_t kRememberedSetMinCapacity = 16;
// A full collection for shut-down repeats while "@@Dispose@@" methods keep abandoning
// it; each round disposes objects that the previous rounds had not.
constexpr int kMaxDisposeRounds = 16;
constexpr int kMaxShutdownHooks = 16;
// Mark-stack entries between an object fetched ahead and the one being worked on; the promotion
// walk, which does little per object, fetches further ahead.
constexpr int32_t kPrefetchDistance = 8;
constexpr int32_t kPromotePrefetchDistance = 32;

GCExtraRootsHook g_extraRootsHook = nullptr;
void (*g_shutdownHooks[kMaxShutdownHooks])() = {};
int g_shutdownHookCount = 0;

GCGeneration* Gen(int32_t g) { return GC_Generation(g); }

bool IsMarkedSlot(int32_t s) {
  return s >= 0 && (s >> 5) < g_GC.bitmapWords && (g_GC.bitmap[s >> 5] & (1u << (s & 31))) != 0;
}

bool UsesCollectorThread() { return g_GC.threadedFree && GC_ThreadStarted(); }

void SizeBitmap(bool fresh) {
  const int32_t words = (g_GC.tableCapacity + 31) / 32;
  if (words > g_GC.bitmapWords) {
    g_GC.bitmap = static_cast<uint32_t*>(
        MemoryManager::Realloc(g_GC.bitmap, sizeof(uint32_t) * static_cast<uint64_t>(words), kSourcePath, __LINE__));
    std::memset(g_GC.bitmap + g_GC.bitmapWords, 0, sizeof(uint32_t) * static_cast<size_t>(words - g_GC.bitmapWords));
    g_GC.bitmapWords = words;
  }
  if (fresh && g_GC.bitmapWords > 0) std::memset(g_GC.bitmap, 0, sizeof(uint32_t) * static_cast<size_t>(g_GC.bitmapWords));
}

// Entries nobody will process any more give up their queued flag.
void DropUnprocessedMarks() {
  for (int32_t i = g_GC.processedIndex; i < g_GC.markStackCount; ++i) {
    const GCMarkEntry& e = g_GC.markStack[i];
    if (e.pointer && !e.isValue) static_cast<TdObjectBase*>(e.pointer)->m_flags &= ~kObjFlagQueued;
  }
  g_GC.markStackCount = 0;
  g_GC.processedIndex = 0;
}

void AbandonCollection() {
  DropUnprocessedMarks();
  g_GC.inProgress = false;
  g_GC.sweepStart = g_GC.sweepEnd = 0;
  g_GC.highestGenerationMarked = 5;
}

TdObjectBase* ObjectOfValue(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case kKindArray:
      return v->pRefArray;
    case kKindStruct:
    case kKindAccessor:
      return v->pObj;
    default:
      return nullptr;
  }
}

// Processes mark-stack entries; false when the step ran out of budget first.
bool MarkEntries(bool finish, int32_t minimum, GCGeneration* rec) {
  const int32_t bitCount = g_GC.bitmapWords * 32;
  int32_t processed = 0;
  while (g_GC.processedIndex < g_GC.markStackCount) {
    if (g_GC.processedIndex + kPrefetchDistance < g_GC.markStackCount) {
      const GCMarkEntry& ahead = g_GC.markStack[g_GC.processedIndex + kPrefetchDistance];
      if (ahead.pointer && !ahead.isValue) {
        // Its Mark reads the virtual table pointer and the collector fields, further on in the object.
        const auto* o = static_cast<const TdObjectBase*>(ahead.pointer);
        __builtin_prefetch(o);
        __builtin_prefetch(&o->m_markStamp);
      }
    }
    // Copied out: Mark pushes children and may move the stack.
    const GCMarkEntry e = g_GC.markStack[g_GC.processedIndex];
    if (e.pointer) {
      if (e.isValue) {
        if (TdObjectBase* o = ObjectOfValue(static_cast<const RValue*>(e.pointer))) {
          g_GC.forceMark = e.force != 0;
          o->Mark(g_GC.bitmap, bitCount);
        }
      } else {
        auto* o = static_cast<TdObjectBase*>(e.pointer);
        if (e.force) g_GC.forceMark = true;
        o->Mark(g_GC.bitmap, bitCount);
        o->m_flags &= ~kObjFlagQueued;
      }
    }
    ++g_GC.processedIndex;
    ++processed;
    if (!finish && processed >= minimum && processed % kClockCheckInterval == 0) {
      const int64_t now = Timing_GetMicroseconds();
      if (now >= g_GC.stepDeadline) {
        rec->traversalTime += now - g_GC.stepStart;
        return false;
      }
    }
  }
  return true;
}

// "@@Dispose@@" methods of the dead engine objects of the range (filter hosts, effect structs).
// The disposed flag is set before each call, so a call that throws is not repeated. True when
// one was called: the collection is then abandoned, and the next one marks afresh.
bool RunEngineDisposes(int32_t n) {
  if (Variable_FindSlot("@@Dispose@@") < 0) return false;
  bool called = false;
  for (int32_t s = g_GC.sweepStart; s < g_GC.sweepEnd; ++s) {
    TdObjectBase* o = g_GC.table[s];
    if (!o || IsMarkedSlot(s) || o->m_generation > n || (o->m_flags & kObjFlagDisposed)) continue;
    RValue* method = o->GetDisposeMethod();
    if (method && RValue_GetKind(method) != kKindUnset) {
      o->m_flags |= kObjFlagDisposed;
      called = true;
      g_ObjectHooks.callMethodAsSelf(method, o);
    }
  }
  return called;
}

// The "dispose" property of the dead plain structs that the sweep will free on the main thread,
// called before anything is freed. Whatever a method stores reaches the write barrier, which queues
// it; marking it at once keeps it, and everything it holds, out of this sweep, and spares it a
// dispose call of its own. The collection then goes on to its sweep: a steady trickle of disposing
// structs must never keep the other dead objects from being freed.
void RunStructDisposes(int32_t n, GCGeneration* rec) {
  if (UsesCollectorThread()) return;
  for (int32_t s = g_GC.sweepStart; s < g_GC.sweepEnd; ++s) {
    TdObjectBase* o = g_GC.table[s];
    if (!o || IsMarkedSlot(s) || o->m_generation > n || (o->m_flags & kObjFlagDisposed)) continue;
    if (o->m_kind != kObjStruct || o->m_numberedSlots) continue;
    RValue dispose;
    RValue_InitUnset(&dispose);
    dispose.flags = 0;
    g_ObjectHooks.getProperty(o, &dispose, "dispose");
    if (RValue_GetKind(&dispose) == kKindStruct && g_ValueSeams.isCallable(&dispose)) {
      o->m_flags |= kObjFlagDisposed;
      g_ObjectHooks.callMethodAsSelf(&dispose, o);
    }
    RValue_FreeIfManaged(&dispose);
    // Property lookups run script code too: mark what either stored before the next object is looked at.
    MarkEntries(true, 0, rec);
  }
}

void DeferArray(RefDynamicArrayOfRValue* array) {
  if (g_GC.deferredArrayCount == g_GC.deferredArrayCapacity) {
    const int32_t capacity = g_GC.deferredArrayCapacity ? g_GC.deferredArrayCapacity * 2 : 1;
    g_GC.deferredArrays = static_cast<RefDynamicArrayOfRValue**>(MemoryManager::Realloc(
        g_GC.deferredArrays, sizeof(RefDynamicArrayOfRValue*) * static_cast<uint64_t>(capacity), kSourcePath, __LINE__));
    g_GC.deferredArrayCapacity = capacity;
  }
  g_GC.deferredArrays[g_GC.deferredArrayCount++] = array;
}

// Main-thread release of one dead object. Arrays give up their references now
// but are deleted after the sweep: another dead object may still drop its
// reference to them.
void FreeOnMainThread(TdObjectBase* o) {
  o->FreeWeakRefs();
  if (o->m_kind == kObjArray) {
    auto* array = static_cast<RefDynamicArrayOfRValue*>(o);
    GC_ReleaseSlot(o->m_gcSlot);
    o->m_gcSlot = -1;
    TdObjectBase::FreeMembers(array, false, nullptr);
    array->ReleaseItems();
    DeferArray(array);
    return;
  }
  // The dispose pass of this step has already offered "dispose".
  o->m_flags |= kObjFlagDisposed;
  TdObjectBase::FreeObject(o, false);
}

void Sweep(int32_t n, GCGeneration* rec) {
  rec->freed = 0;
  const bool threaded = UsesCollectorThread();
  int32_t seen = 0;
  for (int32_t s = g_GC.sweepStart; s < g_GC.sweepEnd && seen < g_GC.liveAtStepStart; ++s) {
    TdObjectBase* o = g_GC.table[s];
    if (!o) continue;
    ++seen;
    if (IsMarkedSlot(s) || o->m_generation > n) continue;
    if (o->m_gcSlot != s) {
      DebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", o->m_gcSlot, s);
      // The release below must empty the entry where the object was found.
      if (GC_ObjectAt(o->m_gcSlot) == o) GC_ReleaseSlot(o->m_gcSlot);
      o->m_gcSlot = s;
    }
    if (o->m_flags & kObjFlagRemembered) {
      for (int32_t g = 0; g <= n; ++g)
        if (Gen(g)->rememberedSet->Remove(o)) GC_RememberedSetShrank(g);
    }
    if (threaded) {
      o->FreeWeakRefs();
      GC_ReleaseSlot(s);
      o->m_gcSlot = -1;
      GC_HandOverAppend(o);
    } else {
      FreeOnMainThread(o);
    }
    ++rec->freed;
  }
  if (threaded) {
    GC_HandOverPost();
  } else {
    for (int32_t i = 0; i < g_GC.deferredArrayCount; ++i) delete g_GC.deferredArrays[i];
    g_GC.deferredArrayCount = 0;
  }
}

// Objects recorded in generation g's set move on with the promotion to g + 1.
void MoveRememberedSets(int32_t n) {
  for (int32_t g = n - 2; g >= 0; --g) {
    GCPointerSet* set = Gen(g)->rememberedSet;
    set->ForEach([g](GCPointerSet::Entry& e) {
      GC_RememberYoung(g + 1, const_cast<TdObjectBase*>(static_cast<const TdObjectBase*>(e.key)));
    });
    set->Clear();
    GC_RememberedSetShrank(g);
  }
}

void PromoteAndCompact(int32_t n) {
  int32_t lo = 0x7FFFFFFF, hi = -1;
  for (int32_t g = 0; g <= n; ++g) {
    GCGeneration* gen = Gen(g);
    if (gen->lowestSlot < lo) lo = gen->lowestSlot;
    if (gen->highestSlot > hi) hi = gen->highestSlot;
    gen->lowestSlot = 0x7FFFFFFF;
    gen->highestSlot = -1;
  }
  if (hi >= g_GC.tableCapacity) hi = g_GC.tableCapacity - 1;
  int32_t hole = lo;  // next candidate for a free slot below the object being moved
  for (int32_t m = lo; m <= hi; ++m) {
    // The walk reads every object's generation: the object some slots ahead is fetched meanwhile.
    if (m + kPromotePrefetchDistance <= hi)
      if (const TdObjectBase* ahead = g_GC.table[m + kPromotePrefetchDistance]) __builtin_prefetch(&ahead->m_generation);
    TdObjectBase* o = g_GC.table[m];
    if (!o) continue;
    if (o->m_generation < n - 1) ++o->m_generation;
    while (hole < m && g_GC.table[hole]) ++hole;
    int32_t slot = m;
    if (hole < m) {
      g_GC.table[hole] = o;
      g_GC.table[m] = nullptr;
      o->m_gcSlot = hole;
      slot = hole;
    }
    GCGeneration::AddSlot(&g_GC.generations[o->m_generation], slot);
  }
  // The stacked slot numbers are stale now; the hint leads to the first hole.
  g_GC.freeSlotCount = 0;
  while (hole <= hi && hole >= 0 && g_GC.table[hole]) ++hole;
  if (hi >= lo && hole < g_GC.lowestFreeHint) g_GC.lowestFreeHint = hole;
}

void RecordStatistics(GCGeneration* rec, int32_t n, int32_t frame) {
  const int32_t marked = g_GC.markedCount;
  if (rec->lastCollectedFrame == -1) {
    rec->baselineFreed = rec->freed;
    rec->baselineMarked = marked;
  } else if (rec->lastCollectedFrame + 1 < frame) {
    // An older generation was collected since this one: start a new baseline.
    for (int32_t g = n + 1; g < kGCGenerationCount; ++g) {
      if (Gen(g)->lastCollectedFrame > rec->lastCollectedFrame) {
        rec->baselineMarked = marked;
        rec->freeRatio = marked < 1 ? kInitialFreeRatio : static_cast<float>(rec->freed) / static_cast<float>(marked);
      }
    }
  }
  // A collection that marked nothing is no baseline: the next one that marks something becomes it.
  // (The heuristic waits for a baseline before it widens a collection, so a baseline of nothing would
  // hold it at this generation for good, and young objects the remembered set keeps would never
  // meet a collection that can free them.)
  if (rec->baselineMarked == 0) {
    rec->baselineFreed = rec->freed;
    rec->baselineMarked = marked;
  }
  rec->lastCollectedFrame = frame;
  rec->marked = marked;
  rec->traversalTime += Timing_GetMicroseconds() - g_GC.stepStart;
  g_GC.statisticsValid = true;
  g_GC.inProgress = false;
  g_GC.sweepStart = g_GC.sweepEnd = 0;
}

void StartCollection(int32_t n) {
  SizeBitmap(true);
  ++g_GC.collectionNumber;
  g_GC.collectingGeneration = n;
  GCGeneration* rec = Gen(n);
  rec->traversalTime = 0;
  int32_t lo = 0x7FFFFFFF, hi = -1;
  for (int32_t g = 0; g <= n; ++g) {
    if (Gen(g)->lowestSlot < lo) lo = Gen(g)->lowestSlot;
    if (Gen(g)->highestSlot > hi) hi = Gen(g)->highestSlot;
  }
  if (hi < lo) {
    g_GC.sweepStart = g_GC.sweepEnd = 0;
  } else {
    g_GC.sweepStart = lo;
    g_GC.sweepEnd = hi + 1 < g_GC.tableCapacity ? hi + 1 : g_GC.tableCapacity;
  }
  DropUnprocessedMarks();
  g_GC.markedCount = 0;
  g_GC.inProgress = true;
  g_GC.abandonedByDispose = false;
  g_GC.highestGenerationMarked = n;
  rec->rememberedSet->ForEach([](GCPointerSet::Entry& e) {
    GC_PushMark(const_cast<TdObjectBase*>(static_cast<const TdObjectBase*>(e.key)), true);
  });
}

void CheckTortureEnvironment() {
  if (g_GC.tortureChecked) return;
  g_GC.tortureChecked = true;
  const char* value = std::getenv("RUNNER_GC_TORTURE");
  if (value && *value && std::strcmp(value, "0") != 0) GC_SetTortureMode(true);
}

void VerifyOrDie() {
  std::string failure;
  if (GC_VerifyHeap(&failure)) return;
  std::fprintf(stderr, "GC heap verification failed: %s\n", failure.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void GC_CollectGenerations(int32_t n, int32_t frame, bool finish) {
  if (!g_GC.inProgress) {
    if (n < 0 || n > kGCOldestGeneration) return;
    g_GC.stepStart = Timing_GetMicroseconds();
    g_GC.stepDeadline = g_GC.stepStart + g_GC.budgetMicros;
    StartCollection(n);
  } else {
    SizeBitmap(false);
    g_GC.stepStart = Timing_GetMicroseconds();
    g_GC.stepDeadline = g_GC.stepStart + g_GC.budgetMicros;
  }
  n = g_GC.collectingGeneration;
  GCGeneration* rec = Gen(n);
  g_GC.liveAtStepStart = g_GC.liveCount;

  GCGeneration::ClearRoots(rec);
  if (g_extraRootsHook) g_extraRootsHook(rec);
  for (int32_t i = 0; i < rec->extraRootCount; ++i) GC_PushMark(rec->extraRoots[i], true);

  int32_t minimum = 0;
  if (g_GC.previousLiveCount >= 0) {
    const int32_t growth = g_GC.liveCount > g_GC.previousLiveCount ? g_GC.liveCount - g_GC.previousLiveCount : 0;
    g_GC.workMinimum = static_cast<float>(growth) * kWorkGrowthFactor * kWorkSmoothing + (1.0f - kWorkSmoothing) * g_GC.workMinimum;
    minimum = static_cast<int32_t>(g_GC.workMinimum);
  }
  g_GC.previousLiveCount = g_GC.liveCount;

  if (!MarkEntries(finish, minimum, rec)) return;

  if (GC_ThreadStarted()) {
    // A busy thread makes the per-frame step retry next frame.
    if (!finish && !GC_ThreadIdle()) {
      rec->traversalTime += Timing_GetMicroseconds() - g_GC.stepStart;
      return;
    }
    GC_WaitForThread();
  }
  g_GC.threadedFree = g_GC.threadedFreeRequested;

  if (RunEngineDisposes(n)) {
    // The methods may have made objects reachable again: the next collection marks afresh.
    g_GC.abandonedByDispose = true;
    AbandonCollection();
    return;
  }
  RunStructDisposes(n, rec);
  MarkEntries(true, 0, rec);
  g_GC.highestGenerationMarked = 5;

  Sweep(n, rec);
  MoveRememberedSets(n);
  if (n > 1) PromoteAndCompact(n);
  RecordStatistics(rec, n, frame);
}

int32_t GC_ChooseNextGenerations(int32_t n) {
  g_GC.generationCollected = n;
  GCGeneration* rec = Gen(n);
  int32_t next = 0;
  if (rec->baselineMarked == 0) {
    next = 0;
  } else if (rec->marked <= kHeuristicMinMarked && rec->traversalTime <= kHeuristicMinMicros) {
    next = 0;
  } else {
    const int32_t baselineLive = rec->baselineMarked - rec->baselineFreed;
    const double growth = baselineLive > 0 ? static_cast<double>(rec->marked - rec->freed) / baselineLive : 0.0;
    bool decided = false;
    if (growth > kSurvivorGrowthLimit) {
      next = n + 1;
      decided = true;
    } else if (n < kHighestChosenGeneration && rec->marked > 0) {
      const float r = rec->freeRatio;
      if (r == 0.0f) {
        next = n + 1;
        decided = true;
      } else if (r > 0.0f) {
        const double q = static_cast<double>(rec->freed) / rec->marked;
        rec->freeRatio = r * kFreeRatioGrowth;
        if (q < kFreeRatioLimit && q / r < kFreeRatioShare) {
          next = n + 1;
          decided = true;
        }
      }
    }
    if (!decided) {
      const int64_t younger = (n == 1 || n == 2) ? Gen(n - 1)->traversalTime : 0;
      if (younger > 0 && static_cast<double>(rec->traversalTime) / static_cast<double>(younger) > kTraversalRatioLimit)
        next = n + 1;
      else
        next = 0;
    }
  }
  if (next > kHighestChosenGeneration) {
    next = kHighestChosenGeneration;
    Gen(kHighestChosenGeneration)->baselineMarked = Gen(kHighestChosenGeneration)->marked;
  }
  return next;
}

void GC_Collect(int32_t generations) {
  CheckTortureEnvironment();
  GC_PublishFrameRate();
  g_GC.statisticsValid = false;
  if (!g_GC.enabled && !g_GC.collectRequested) return;
  if (g_GC.torture) generations = kGCOldestGeneration;
  bool finish = false;
  if (g_GC.collectRequested || generations >= 0) {
    if (g_GC.inProgress) AbandonCollection();
    finish = true;
  }
  g_GC.collectRequested = false;
  int32_t n;
  if (!g_GC.inProgress) {
    n = generations >= 0 ? generations : g_GC.nextGenerations;
    if (n > kGCOldestGeneration) return;
    g_GC.nextGenerations = n;
    for (int32_t g = 0; g < n; ++g) {
      GCPointerSet* set = Gen(g)->rememberedSet;
      if (set->Capacity() > kRememberedSetMinCapacity && set->Capacity() > kRememberedSetMinCapacity * set->Used())
        set->Shrink(kRememberedSetMinCapacity);
    }
  } else {
    n = g_GC.collectingGeneration;
  }
  GC_CollectGenerations(n, g_GC.collectorFrame, finish);
  if (g_GC.inProgress) return;
  g_GC.nextGenerations = GC_ChooseNextGenerations(n);
  ++g_GC.collectorFrame;
  if (g_GC.torture) {
    GC_WaitForThread();
    VerifyOrDie();
  }
}

void GC_CollectNow() {
  if (g_GC.headless) return;
  const bool enabled = g_GC.enabled;
  g_GC.enabled = true;
  for (int round = 0; round < kMaxDisposeRounds; ++round) {
    GC_Collect(kGCOldestGeneration);
    if (!g_GC.abandonedByDispose) break;
  }
  GC_WaitForThread();
  g_GC.enabled = enabled;
}

void GC_Reset() {
  if (g_GC.inProgress) AbandonCollection();
  GC_WaitForThread();
  GC_DeletePendingArrays();
  g_GC.nextGenerations = 0;
  g_GC.collectorFrame = 0;
  g_GC.generationCollected = 0;
  g_GC.statisticsValid = false;
  for (int32_t g = 0; g < kGCGenerationCount; ++g) {
    GCGeneration* gen = Gen(g);
    gen->rememberedSet->Clear();
    GC_RememberedSetShrank(g);
    GCGeneration::ClearRoots(gen);
    gen->lowestSlot = 0x7FFFFFFF;
    gen->highestSlot = -1;
    gen->lastCollectedFrame = -1;
    gen->baselineMarked = gen->baselineFreed = 0;
    gen->marked = gen->freed = 0;
    gen->freeRatio = kInitialFreeRatio;
  }
  // Objects still registered keep the table's invariants: in their generation's
  // range, and flagged as remembered only while in a set (none now).
  for (int32_t s = 0; s < g_GC.tableCapacity; ++s) {
    if (TdObjectBase* o = g_GC.table[s]) {
      o->m_flags &= ~kObjFlagRemembered;
      GCGeneration::AddSlot(Gen(o->m_generation), s);
    }
  }
}

void GC_Shutdown() {
  GC_WaitForThread();
  if (TdObjectBase* global = GC_GetGlobalObject()) GC_RemoveFromGenerations(global);
  GC_SetGlobalObject(nullptr);
  g_ObjectContainer = nullptr;
  for (int i = 0; i < g_shutdownHookCount; ++i) g_shutdownHooks[i]();
}

void GC_AddShutdownHook(void (*forget)()) {
  for (int i = 0; i < g_shutdownHookCount; ++i)
    if (g_shutdownHooks[i] == forget) return;
  if (g_shutdownHookCount < kMaxShutdownHooks) g_shutdownHooks[g_shutdownHookCount++] = forget;
}

bool GC_CollectionInProgress() { return g_GC.inProgress; }

void GC_SetExtraRootsHook(GCExtraRootsHook hook) { g_extraRootsHook = hook; }

TdObjectBase* GC_InitGlobals(uint32_t slotCount) {
  for (int32_t g = 0; g < kGCGenerationCount; ++g) Gen(g);
  const int32_t saved = g_GC.allocationGeneration;
  g_GC.allocationGeneration = kGCOldestGeneration;
  TdObjectBase* global = TdObjectBase::Alloc(slotCount, kKindUnset, kObjStruct, false);
  auto* container = new GCObjectContainer();
  g_GC.allocationGeneration = saved;
  GC_SetGlobalObject(global);
  g_ObjectContainer = container;
  global->AddObject("ObjectContainer", container, 0);
  // Recorded even while the collector is off: a requested full collection must
  // still reach everything the globals hold.
  GC_RememberYoung(kGCOldestGeneration, global);
  if (g_GC.enabled) GC_Start();
  return global;
}

// ---- settings and statistics ----

void GC_SetEnabled(bool enabled) { g_GC.enabled = enabled; }
bool GC_IsEnabled() { return g_GC.enabled; }

void GC_SetHeadless(bool headless) {
  g_GC.headless = headless;
  if (headless) g_GC.enabled = false;
}

void GC_RequestCollect() {
  g_GC.collectRequested = true;
  g_GC.nextGenerations = kHighestChosenGeneration;
}
bool GC_CollectRequested() { return g_GC.collectRequested; }

void GC_SetTargetFrameTime(int64_t micros) { g_GC.budgetMicros = micros < 0 ? 0 : micros; }
int64_t GC_GetTargetFrameTime() { return g_GC.budgetMicros; }

void GC_SetThreadedFreeRequested(bool on) { g_GC.threadedFreeRequested = on; }
bool GC_ThreadedFree() { return g_GC.threadedFree; }

void GC_GetStats(GCStats* stats) {
  const GCGeneration& rec = g_GC.generations[g_GC.generationCollected];
  const bool valid = g_GC.statisticsValid;
  stats->valid = valid;
  stats->objectsTouched = valid ? rec.marked : 0;
  stats->objectsCollected = valid ? rec.freed : 0;
  stats->traversalTime = valid ? rec.traversalTime : 0;
  stats->collectionTime = GC_CollectionTime();
  stats->gcFrame = g_GC.collectorFrame;
  stats->generationCollected = g_GC.generationCollected;
  stats->numGenerations = kGCGenerationCount;
  for (int32_t g = 0; g < kGCGenerationCount; ++g) stats->objectsInGeneration[g] = 0;
  for (int32_t s = 0; s < g_GC.tableCapacity; ++s) {
    const TdObjectBase* o = g_GC.table[s];
    if (o && o->m_generation >= 0 && o->m_generation < kGCGenerationCount) ++stats->objectsInGeneration[o->m_generation];
  }
}

void GC_SetTortureMode(bool on) {
  g_GC.tortureChecked = true;
  g_GC.torture = on;
  GC_SetThreadFastPolling(on);
}

bool GC_TortureMode() {
  CheckTortureEnvironment();
  return g_GC.torture;
}
