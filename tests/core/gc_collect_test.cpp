// Collector: what survives a collection, incremental marking and the barrier, promotion, statistics, settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gc_fixture.h"

namespace {

using testing_core::GCTest;

// Base of the collector tests below. GC_Collect(n) with n from 0 to 4 runs a whole collection of
// generations 0 to n, while GC_Collect(-1) is one per-frame step that may leave a collection
// unfinished.
class GCCollectTest : public GCTest {
 protected:
  // Runs per-frame steps until the collection in progress has completed.
  static void FinishSteps() {
    // The cap turns a collection that never completes into a failed assertion instead of a hanging
    // test.
    for (int i = 0; i < 100000 && GC_CollectionInProgress(); ++i) GC_Collect(-1);
    ASSERT_FALSE(GC_CollectionInProgress());
  }
  // Frees on the main thread, so that tests can look at free lists, live counts and dispose calls
  // as soon as GC_Collect returns.
  static void MainThreadFree() { GC_SetThreadedFreeRequested(false); }
};

// Builds a cycle of two structs and a cycle of two arrays, reachable from no root, and expects all
// five objects to go in one collection whichever thread frees them.
TEST_F(GCCollectTest, UnreachableCyclesAreFreedInBothFreeModes) {
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "collector thread" : "main thread");
    GC_SetThreadedFreeRequested(threaded);
    TdObjectBase* a = NewStruct();
    TdObjectBase* b = NewStruct();
    Link(a, "other", b);
    Link(b, "other", a);
    // Arrays that hold each other, one holding a struct of the cycle too: on the
    // main thread their references must be dropped before any of them is deleted.
    TdObjectBase* holder = NewStruct();
    RefDynamicArrayOfRValue* first = NewArrayIn(holder, "list");
    RefDynamicArrayOfRValue* second = NewArrayIn(b, "list");
    SetItemArray(first, 0, second);
    SetItemArray(second, 0, first);
    // The array also holds itself, the shortest cycle there is.
    SetItemArray(first, 1, first);
    SetItem(second, 1, a);
    SetItemString(second, 2, "text");
    std::vector<CWeakRef*> watched = {Watch(a), Watch(b), Watch(holder), Watch(first), Watch(second)};
    // Taken after the Watch calls, so the weak references are in the count and stay in it; only a,
    // b, holder, first and second may leave, hence the 5 below.
    const int32_t before = GC_LiveCount();

    GC_Collect(4);

    for (CWeakRef* w : watched) EXPECT_FALSE(Alive(w));
    EXPECT_EQ(GC_LiveCount(), before - 5);
    // The collector thread has to be done before the decref list is processed and the heap is
    // checked, or both would work on a state that is still changing.
    ASSERT_TRUE(WaitThreadIdle());
    GC_ProcessDecrefList();
    ExpectHeapValid();
    RestartWorld();
  }
}

TEST_F(GCCollectTest, GlobalObjectContainerAndRememberedSetsKeepObjects) {
  // Reachable only from the global object, two levels down.
  TdObjectBase* inner = NewStruct();
  TdObjectBase* outer = NewStruct();
  Link(outer, "inner", inner);
  Link(Global(), "gc_outer", outer);
  // Reachable only from the container.
  TdObjectBase* held = NewStruct();
  GCObjectContainer::Add(held);
  CWeakRef* wInner = Watch(inner);
  CWeakRef* wHeld = Watch(held);

  // Runs from the narrowest collection to the widest without a restart, so the roots must hold for
  // young objects and also for the same objects once earlier rounds have promoted them.
  for (int32_t n : {0, 1, 2, 3, 4}) {
    GC_Collect(n);
    EXPECT_TRUE(Alive(wInner)) << n;
    EXPECT_TRUE(Alive(wHeld)) << n;
    ExpectHeapValid();
  }
  // Both roots are dropped before the last collection, which shows that they alone kept the
  // objects alive.
  Unlink(Global(), "gc_outer");
  GCObjectContainer::Remove(held);
  GC_Collect(4);
  EXPECT_FALSE(Alive(wInner));
  EXPECT_FALSE(Alive(wHeld));
}

// Per-frame steps: a first young collection that marks nothing sets no baseline, so it cannot keep
// the heuristic at generation 0 once the young remembered set holds garbage (objects an older
// struct held for a while): a wider collection comes and frees them.
TEST_F(GCCollectTest, AnEmptyFirstYoungCollectionDoesNotHoldTheHeuristicAtGenerationZero) {
  SKIP_UNDER_GC_TORTURE("per-frame collections of the young generation");
  GC_SetTargetFrameTime(1000000);  // every step completes its collection
  GC_Collect(-1);
  // Precondition of the test: the first collection really marked nothing, so it is the case in
  // which no baseline may be set.
  ASSERT_EQ(GC_Generation(0)->marked, 0);
  TdObjectBase* holder = NewStruct(3);
  Link(Global(), "holder", holder);
  std::vector<CWeakRef*> watched;
  // Each Link replaces the struct stored before it, so 299 of the 300 end up as garbage that the
  // barrier has recorded in the young remembered set. Every fiftieth, from 0 to 250, is watched.
  for (int i = 0; i < 300; ++i) {
    TdObjectBase* young = NewStruct();
    Link(holder, "young", young);
    if (i % 50 == 0) watched.push_back(Watch(young));
  }
  Unlink(holder, "young");
  // Keeps the widest generation of the eight steps, since the heuristic may go back to a narrower
  // collection after the wide one.
  int32_t widest = 0;
  for (int step = 0; step < 8; ++step) {
    GC_Collect(-1);
    GCStats stats;
    GC_GetStats(&stats);
    if (stats.generationCollected > widest) widest = stats.generationCollected;
  }
  EXPECT_GE(widest, 1);
  for (CWeakRef* w : watched) EXPECT_FALSE(Alive(w));
  // A later young collection did mark something, and that one set the baseline.
  EXPECT_GT(GC_Generation(0)->baselineMarked, 0);
  ExpectHeapValid();
}

TEST_F(GCCollectTest, YoungObjectRecordedByAnOldHolderSurvivesUntilTheHolderIsCollected) {
  SKIP_UNDER_GC_TORTURE("collections of the younger generations only");
  // The holder is garbage but of generation 3: only collections that cover
  // generation 3 may decide so; younger collections take its record as a root.
  struct Case {
    int32_t generations;
    bool youngSurvives;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generations);
    TdObjectBase* holder = NewStruct(3);
    TdObjectBase* young = NewStruct();
    Link(holder, "young", young);
    CWeakRef* w = Watch(young);
    CWeakRef* wHolder = Watch(holder);
    GC_Collect(c.generations);
    EXPECT_EQ(Alive(w), c.youngSurvives);
    EXPECT_EQ(Alive(wHolder), c.youngSurvives);
    ExpectHeapValid();
    // A fresh world for each case, because the rounds that keep the holder would otherwise leave
    // garbage of generation 3 to the next one.
    RestartWorld();
  }
}

// A collection of generations 0 to n moves survivors up by one generation only if theirs is at
// most n - 2. With n = 3, generations 0 and 1 become 1 and 2 while generation 2 stays; with n = 0
// or 1 nothing moves.
TEST_F(GCCollectTest, PromotionMovesSurvivorsOfTheYoungerGenerationsOnly) {
  SKIP_UNDER_GC_TORTURE("collections of the younger generations only");
  struct Case {
    int32_t generations;
    int32_t after[3];  // generations of survivors made in 0, 1 and 2
  } cases[] = {
      {0, {0, 1, 2}}, {1, {0, 1, 2}}, {2, {1, 1, 2}}, {3, {1, 2, 2}}, {4, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generations);
    TdObjectBase* survivors[3];
    for (int32_t g = 0; g < 3; ++g) {
      survivors[g] = NewStruct(g);
      Link(Global(), ("gc_survivor" + std::to_string(g)).c_str(), survivors[g]);
      NewStruct(g);  // garbage between survivors leaves holes to compact
    }
    GC_Collect(c.generations);
    for (int32_t g = 0; g < 3; ++g) EXPECT_EQ(survivors[g]->m_generation, c.after[g]) << "made in " << g;
    ExpectHeapValid();
    RestartWorld();
  }
}

TEST_F(GCCollectTest, CompactionFillsTheCollectedRangeFromItsLowestSlot) {
  std::vector<TdObjectBase*> kept;
  for (int i = 0; i < 300; ++i) {
    TdObjectBase* o = NewStruct();
    if (i % 3 == 0) {
      kept.push_back(o);
      Link(Global(), ("gc_kept" + std::to_string(i)).c_str(), o);
    }
  }
  // The slot range is read before collecting, because promotion and compaction change the bounds
  // that each generation records.
  int32_t lo = 0x7FFFFFFF, hi = -1;
  for (int32_t g = 0; g <= 2; ++g) {
    lo = std::min(lo, GC_Generation(g)->lowestSlot);
    hi = std::max(hi, GC_Generation(g)->highestSlot);
  }
  GC_Collect(2);
  // Counts what is left in the old range, then requires that the first `inRange` slots are all
  // filled: with 100 objects left from slot 40, slots 40 to 139 must have no hole.
  int32_t inRange = 0;
  for (int32_t s = lo; s <= hi; ++s) inRange += GC_ObjectAt(s) ? 1 : 0;
  for (int32_t s = lo; s < lo + inRange; ++s) EXPECT_NE(GC_ObjectAt(s), nullptr) << "hole at slot " << s;
  // Moving an object must update its own slot number too, or the table and the object would
  // disagree.
  for (TdObjectBase* o : kept) EXPECT_EQ(GC_ObjectAt(o->m_gcSlot), o);
  ExpectHeapValid();
}

TEST_F(GCCollectTest, BarrierKeepsAYoungObjectStoredIntoAMarkedHolderDuringIncrementalMarking) {
  SKIP_UNDER_GC_TORTURE("a marking left half-done between steps");
  // Table of cases: the barrier is what keeps the object; a raw store loses it.
  for (bool barrier : {true, false}) {
    SCOPED_TRACE(barrier ? "with barrier" : "raw store");
    MainThreadFree();
    // With no time budget a step ends after a small amount of marking, which leaves the collection
    // open for the test to change the heap in between.
    GC_SetTargetFrameTime(0);
    TdObjectBase* early = NewStruct();  // a root of the collection, marked in the first step
    Link(Global(), "gc_early", early);
    RefDynamicArrayOfRValue* list = NewArrayIn(Global(), "gc_list");
    TdObjectBase* late = nullptr;
    for (int i = 0; i < 1000; ++i) {
      TdObjectBase* o = NewStruct();
      SetItem(list, i, o);
      late = o;  // the last element: reached only after many steps
    }
    // At this point the young struct can be reached only through the last list element, which the
    // first step has not marked yet.
    TdObjectBase* young = NewStruct();
    Link(late, "y", young);
    CWeakRef* w = Watch(young);

    GC_Collect(-1);
    ASSERT_TRUE(GC_CollectionInProgress());
    // Both conditions are needed: `early` is already marked and will not be scanned again, and
    // `late` has not yet passed its mark on to the young struct.
    ASSERT_TRUE(Marked(early));
    ASSERT_FALSE(Marked(late));

    const int32_t id = Variable_FindOrAddName("y");
    if (barrier) {
      Link(early, "y", young);
    } else {
      // Writes the slot by hand, so the collector is not told that a marked object now holds an
      // unmarked one.
      RValue* slot = early->GetWriteSlot(id);
      slot->pObj = young;
      slot->kind = kKindStruct;
    }
    // Removes the path that marking would still have followed. From here on only the barrier's
    // record can keep the young struct alive.
    Unlink(late, "y");
    FinishSteps();
    EXPECT_EQ(Alive(w), barrier);
    // The raw store left a pointer to a freed object in a live struct; it has to go before the
    // heap check walks that struct.
    if (!barrier) RValue_InitUndefined(early->GetWriteSlot(id));  // drop the dangling value
    ExpectHeapValid();
    RestartWorld();
  }
}

TEST_F(GCCollectTest, ObjectCreatedDuringACollectionIsNotFreedByIt) {
  SKIP_UNDER_GC_TORTURE("a collection left half-done between steps");
  GC_SetTargetFrameTime(0);
  RefDynamicArrayOfRValue* list = NewArrayIn(Global(), "gc_list");
  for (int i = 0; i < 1000; ++i) SetItem(list, i, NewStruct());
  // Garbage made before the collection starts, for comparison: this one is freed by it.
  CWeakRef* before = Watch(NewStruct());

  GC_Collect(-1);
  ASSERT_TRUE(GC_CollectionInProgress());
  // Also unreachable, but made after the collection began, so it is left for the next one, which
  // frees it below.
  CWeakRef* during = Watch(NewStruct());
  FinishSteps();
  EXPECT_FALSE(Alive(before));
  EXPECT_TRUE(Alive(during));

  GC_Collect(4);
  EXPECT_FALSE(Alive(during));
}

TEST_F(GCCollectTest, WeakReferencesAreClearedAndListsStayConsistent) {
  TdObjectBase* target = NewStruct();
  CWeakRef* kept = Watch(target);
  auto* dropped = new CWeakRef(target);  // unreachable weak reference to a live target
  Link(Global(), "gc_target", target);
  // Both weak references count, whether or not anything else can reach them.
  EXPECT_EQ(target->m_weakRefCount, 2u);

  GC_Collect(4);
  // A weak reference lives while its target does: marking the target marks its list.
  EXPECT_EQ(target->m_weakRefCount, 2u);
  EXPECT_EQ(dropped->m_target, target);

  Unlink(Global(), "gc_target");
  GC_Collect(4);
  EXPECT_FALSE(Alive(kept));
  // Reading a weak reference whose target has died gives undefined, not a stale pointer.
  RValue ref;
  kept->GetRef(&ref);
  EXPECT_EQ(RValue_GetKind(&ref), kKindUndefined);
  ExpectHeapValid();
}

TEST_F(GCCollectTest, ZeroBudgetStepsStopAtTheFirstMultipleOf32PastTheWorkMinimum) {
  SKIP_UNDER_GC_TORTURE("steps bounded by the time budget");
  // A negative target time is stored as 0.
  GC_SetTargetFrameTime(-5);
  EXPECT_EQ(GC_GetTargetFrameTime(), 0);
  RefDynamicArrayOfRValue* list = NewArrayIn(Global(), "gc_list");
  for (int i = 0; i < 3000; ++i) SetItem(list, i, NewStruct());
  int32_t steps = 0;
  do {
    // The index carries on from step to step within one collection and starts at 0 for a new one.
    const int32_t startIndex = GC_CollectionInProgress() ? g_GC.processedIndex : 0;
    GC_Collect(-1);
    ++steps;
    // The step that completes the collection may run out of objects early, so its count is not
    // checked.
    if (!GC_CollectionInProgress()) break;
    const int32_t processed = g_GC.processedIndex - startIndex;
    const int32_t minimum = static_cast<int32_t>(g_GC.workMinimum);
    // The budget is looked at after every 32 objects, so the work minimum is rounded up to a
    // multiple of 32 and is at least 32. A minimum of 100 gives (100 + 31) / 32 * 32 = 128.
    const int32_t expected = minimum <= 32 ? 32 : (minimum + 31) / 32 * 32;
    EXPECT_EQ(processed, expected) << "step " << steps;
  } while (steps < 10000);
  // Makes sure that several steps were really checked and the loop did not leave at once.
  EXPECT_GT(steps, 3);
}

TEST_F(GCCollectTest, DisabledCollectorRunsOnlyARequestedCollection) {
  SKIP_UNDER_GC_TORTURE("per-frame steps that the disabled collector skips");
  GC_SetEnabled(false);
  CWeakRef* first = Watch(NewStruct());
  GC_Collect(-1);
  EXPECT_TRUE(Alive(first));
  EXPECT_FALSE(GC_CollectionInProgress());

  // The request is used up by the next step, even with the collector disabled. It counts once: the
  // second object below survives the step after it.
  GC_RequestCollect();
  GC_Collect(-1);
  EXPECT_FALSE(Alive(first));
  EXPECT_FALSE(GC_CollectRequested());
  GCStats stats;
  GC_GetStats(&stats);
  EXPECT_TRUE(stats.valid);
  EXPECT_EQ(stats.generationCollected, 3) << "a request collects generations 0 to 3";

  CWeakRef* second = Watch(NewStruct());
  GC_Collect(-1);
  EXPECT_TRUE(Alive(second));
  // Switched back on, as the setting is not local to this test.
  GC_SetEnabled(true);
}

TEST_F(GCCollectTest, RequestedCollectionCompletesWhateverTheBudget) {
  SKIP_UNDER_GC_TORTURE("a collection left half-done by a per-frame step");
  GC_SetTargetFrameTime(0);
  RefDynamicArrayOfRValue* list = NewArrayIn(Global(), "gc_list");
  for (int i = 0; i < 2000; ++i) SetItem(list, i, NewStruct());
  CWeakRef* garbage = Watch(NewStruct());
  GC_Collect(-1);
  ASSERT_TRUE(GC_CollectionInProgress());
  // The request arrives while a collection is half done, and a single further step must leave none
  // in progress in spite of the zero budget.
  GC_RequestCollect();
  GC_Collect(-1);
  EXPECT_FALSE(GC_CollectionInProgress());
  EXPECT_FALSE(Alive(garbage));
  ExpectHeapValid();
}

TEST_F(GCCollectTest, StatisticsDescribeTheLastCompletedCollection) {
  MainThreadFree();
  for (int i = 0; i < 7; ++i) NewStruct();
  // Includes the seven unreachable structs. All the others survive, so the collector touches live
  // - 7 objects and frees 7.
  const int32_t live = GC_LiveCount();
  GC_Collect(4);
  GCStats stats;
  GC_GetStats(&stats);
  EXPECT_TRUE(stats.valid);
  EXPECT_EQ(stats.objectsCollected, 7);
  EXPECT_EQ(stats.objectsTouched, live - 7);
  EXPECT_EQ(stats.generationCollected, 4);
  EXPECT_EQ(stats.numGenerations, 5);
  // The counts per generation must add up to the live count, so no object is missing from them or
  // counted twice.
  int32_t total = 0;
  for (int32_t n : stats.objectsInGeneration) total += n;
  EXPECT_EQ(total, GC_LiveCount());
  EXPECT_EQ(stats.gcFrame, 1);

  GC_SetEnabled(false);
  GC_Collect(-1);  // every step clears the flag, even one that does nothing
  GC_GetStats(&stats);
  EXPECT_FALSE(stats.valid);
  EXPECT_EQ(stats.objectsCollected, 0);
  GC_SetEnabled(true);
}

// Fills the generation records by hand and checks only the choice that follows, without running a
// collection.
TEST_F(GCCollectTest, HeuristicChoosesTheNextGenerations) {
  struct Case {
    const char* name;
    int32_t n;
    int32_t baselineMarked, baselineFreed, marked, freed;
    int64_t time, youngerTime;
    float ratio;
    int32_t next;
    // The free ratio either stays as it was or grows by a tenth: 4096 becomes 4505.6 and 0.5
    // becomes 0.55, while 0 stays 0.
    float ratioAfter;
  } cases[] = {
      {"no baseline", 0, 0, 0, 5000, 0, 9000, 0, 4096.0f, 0, 4096.0f},
      {"small and quick", 0, 1000, 0, 200, 0, 500, 0, 4096.0f, 0, 4096.0f},
      {"survivors doubled", 0, 1000, 500, 2000, 0, 0, 0, 4096.0f, 1, 4096.0f},
      {"free ratio fell", 0, 1000, 500, 600, 300, 0, 0, 4096.0f, 1, 4505.6f},
      {"zero free ratio", 1, 1000, 500, 600, 300, 0, 0, 0.0f, 2, 0.0f},
      {"slow against younger", 1, 1000, 500, 600, 300, 300, 100, 0.5f, 2, 0.55f},
      {"not slow enough", 1, 1000, 500, 600, 300, 150, 100, 0.5f, 0, 0.55f},
      {"mostly freed", 2, 1000, 500, 250, 1000, 0, 0, 4096.0f, 0, 4505.6f},
      {"capped at three", 3, 1000, 500, 3000, 0, 0, 0, 4096.0f, 3, 4096.0f},
      {"full collection", 4, 1000, 500, 600, 300, 900, 100, 4096.0f, 0, 4096.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GCGeneration* rec = GC_Generation(c.n);
    rec->baselineMarked = c.baselineMarked;
    rec->baselineFreed = c.baselineFreed;
    rec->marked = c.marked;
    rec->freed = c.freed;
    rec->traversalTime = c.time;
    rec->freeRatio = c.ratio;
    // The time comparison uses the next younger generation's record, which generation 0 does not
    // have. A time of 300 against 100 widens the next collection; 150 against 100 does not.
    if (c.n > 0) GC_Generation(c.n - 1)->traversalTime = c.youngerTime;
    EXPECT_EQ(GC_ChooseNextGenerations(c.n), c.next);
    EXPECT_FLOAT_EQ(rec->freeRatio, c.ratioAfter);
    // A choice of 4 is cut to 3 and restarts generation 3's baseline.
    if (c.n == 3) {
      EXPECT_EQ(GC_Generation(3)->baselineMarked, c.marked);
    }
    GC_Reset();
  }
}

TEST_F(GCCollectTest, ExtraRootsHookKeepsWhatItAdds) {
  // Static so that the lambda can use it without a capture.
  static TdObjectBase* pinned;
  pinned = NewStruct();
  CWeakRef* w = Watch(pinned);
  GC_SetExtraRootsHook([](GCGeneration* rec) { GCGeneration::AddRoot(rec, pinned, true); });
  GC_Collect(4);
  EXPECT_TRUE(Alive(w));
  // Taking the hook away removes the only root, and it also keeps the hook from adding a freed
  // object in later collections.
  GC_SetExtraRootsHook(nullptr);
  GC_Collect(4);
  EXPECT_FALSE(Alive(w));
}

TEST_F(GCCollectTest, MisplacedTableEntryIsReportedAndFreed) {
  MainThreadFree();
  TdObjectBase* o = NewStruct();
  const int32_t slot = o->m_gcSlot;
  // 1 << 30 is 1073741824, the entry number in the expected message. The object stays in its real
  // slot, so table and object disagree.
  o->m_gcSlot = 1 << 30;
  GC_Collect(4);
  EXPECT_EQ(console_.text, "Entry in wrong slot - entry = 1073741824, actual = " + std::to_string(slot) + "\n");
  // The object must be gone from the whole table, not just from the slot it claimed, before it may
  // sit on the free list.
  for (int32_t s = 0; s < GC_TableCapacity(); ++s) EXPECT_NE(GC_ObjectAt(s), o) << "still in slot " << s;
  EXPECT_TRUE(OnFreeList(o, kObjStruct));
  ExpectHeapValid();
}

// A holder of generation 3 with a child of generation 0 is recorded in the sets of generations 1
// and 2. One flag stands for all sets, so it may be cleared only when the last record goes.
TEST_F(GCCollectTest, RemovedRememberedMemberLosesItsFlagOnlyWhenInNoSet) {
  TdObjectBase* holder = NewStruct(3);
  TdObjectBase* young = NewStruct();
  Link(holder, "young", young);
  ASSERT_TRUE(holder->m_flags & kObjFlagRemembered);
  GCGeneration::Remove(GC_Generation(1), holder);
  EXPECT_TRUE(holder->m_flags & kObjFlagRemembered) << "still in generation 2's set";
  GCGeneration::Remove(GC_Generation(2), holder);
  EXPECT_FALSE(holder->m_flags & kObjFlagRemembered);
  // Puts the records back, because the holder still holds a younger object.
  GC_RememberYoung(1, holder);
  GC_RememberYoung(2, holder);
}

// The barrier skips objects it knows to be in a set already; whatever takes an object out of a set,
// the next store records it again (young in its generation's set, the holder in the sets between).
TEST_F(GCCollectTest, BarrierRecordsAgainWhateverTookTheObjectOutOfASet) {
  SKIP_UNDER_GC_TORTURE("collections of the younger generations only");
  struct Case {
    const char* name;
    void (*lose)(TdObjectBase* holder, TdObjectBase* young);
  } cases[] = {
      {"removed from its set", [](TdObjectBase*, TdObjectBase* young) { GCGeneration::Remove(GC_Generation(0), young); }},
      {"removed from every set", [](TdObjectBase* holder, TdObjectBase* young) {
         GC_RemoveFromGenerations(young);
         GC_RemoveFromGenerations(holder);
       }},
      {"sets emptied by a reset", [](TdObjectBase*, TdObjectBase*) { GC_Reset(); }},
      {"promoted by a collection", [](TdObjectBase*, TdObjectBase*) { GC_Collect(2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdObjectBase* holder = NewStruct(3);
    TdObjectBase* young = NewStruct();
    Global()->AddObject("holder", holder, 0);
    // Storing three times also takes the path on which the barrier finds the objects already
    // recorded.
    for (int k = 0; k < 3; ++k) Link(holder, "young", young);
    c.lose(holder, young);
    Global()->AddObject("holder", holder, 0);
    for (int k = 0; k < 3; ++k) Link(holder, "young", young);
    // Read again, because the collection case has promoted the struct from generation 0 to 1. The
    // holder is then expected in generation 2's set only, instead of in 1 and 2.
    const int32_t generation = young->m_generation;
    EXPECT_NE(GC_Generation(generation)->rememberedSet->Find(young), nullptr);
    EXPECT_TRUE(young->m_flags & kObjFlagRemembered);
    for (int32_t g = generation + 1; g < holder->m_generation; ++g)
      EXPECT_NE(GC_Generation(g)->rememberedSet->Find(holder), nullptr) << "generation " << g;
    ExpectHeapValid();
    // Collections of the young generation alone keep the young object through the holder's record.
    CWeakRef* w = Watch(young);
    // Cuts the holder off from the global object, so that only its record in the remembered sets
    // speaks for the young struct.
    Global()->AddReal("holder", 0.0, 0);
    GC_Collect(0);
    EXPECT_TRUE(Alive(w));
    ExpectHeapValid();
    RestartWorld();
  }
}

// ---- dispose methods ----

struct DisposeLog {
  int calls = 0;
  bool resurrect = false;
};
DisposeLog g_dispose;

// Stands in for a script's dispose method: it counts the call and, if asked to, makes the dying
// object reachable again by storing it in the global object.
RValue* DisposeMethod(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue**) {
  ++g_dispose.calls;
  if (g_dispose.resurrect) GC_GetGlobalObject()->AddObject("gc_saved", self, 0);
  return result;
}

// Looks the name up on the object first and then along its prototypes; the nearest value that is
// set wins. An unknown name or a missing member leaves `out` unset.
void PropertyThroughPrototypes(TdObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  out->flags = 0;
  const int32_t id = Variable_FindSlot(name);
  for (TdObjectBase* p = object; p && id >= 0; p = p->m_prototype) {
    RValue* v = p->GetSlot(id);
    if (v && RValue_GetKind(v) != kKindUnset) {
      RValue_InitCopy(out, v);
      return;
    }
  }
}

// Calls the compiled function directly, with the object as both self and other and no arguments.
// The value must be a script reference with m_compiled set, which IsMethod does not check in full.
void CallAsSelf(const RValue* method, TdObjectBase* self) {
  auto* m = static_cast<CScriptRef*>(method->pObj);
  RValue result;
  RValue_InitUndefined(&result);
  m->m_compiled(self, self, &result, 0, nullptr);
}

bool IsMethod(const RValue* v) { return RValue_GetKind(v) == kKindStruct && v->pObj && v->pObj->m_kind == kObjMethod; }

class GCDisposeTest : public GCCollectTest {
 protected:
  // The call log is a global, so it is cleared here; the hooks are put in after the base set-up,
  // so that it cannot replace them.
  void SetUp() override {
    GCCollectTest::SetUp();
    g_dispose = DisposeLog{};
    g_ObjectHooks.getProperty = PropertyThroughPrototypes;
    g_ObjectHooks.callMethodAsSelf = CallAsSelf;
    g_ValueSeams.isCallable = IsMethod;
  }
  // Makes a struct whose given member is the counting dispose method. The string member lets a
  // test see that the contents are still intact after a dispose.
  static TdObjectBase* StructWith(const char* member) {
    TdObjectBase* o = NewStruct();
    auto* method = new CScriptRef();
    method->m_compiled = DisposeMethod;
    Link(o, member, method);
    o->AddString("name", "kept", 7);
    return o;
  }
};

TEST_F(GCDisposeTest, EngineDisposeRunsOnceAndAbandonsTheCollection) {
  // The "@@Dispose@@" member is called only while the game runs; the next test leaves this out and
  // expects no call.
  GC_SetGameRunning(true);
  g_dispose.resurrect = true;
  TdObjectBase* o = StructWith("@@Dispose@@");
  CWeakRef* w = Watch(o);

  GC_Collect(4);
  EXPECT_EQ(g_dispose.calls, 1);
  EXPECT_TRUE(Alive(w)) << "the collection was abandoned";
  EXPECT_FALSE(GC_CollectionInProgress());

  GC_Collect(4);  // reachable from the global now: marked, not disposed again
  EXPECT_EQ(g_dispose.calls, 1);
  EXPECT_TRUE(Alive(w));

  g_dispose.resurrect = false;
  Unlink(Global(), "gc_saved");
  GC_Collect(4);  // unreachable again after being marked: disposed again
  EXPECT_EQ(g_dispose.calls, 2);
  EXPECT_TRUE(Alive(w));
  // The struct was not marked since its last dispose, so it is now freed without a second call.
  GC_Collect(4);
  EXPECT_EQ(g_dispose.calls, 2);
  EXPECT_FALSE(Alive(w));
}

TEST_F(GCDisposeTest, EngineDisposeNeedsTheGameToRun) {
  TdObjectBase* o = StructWith("@@Dispose@@");
  CWeakRef* w = Watch(o);
  GC_Collect(4);
  EXPECT_EQ(g_dispose.calls, 0);
  EXPECT_FALSE(Alive(w));
}

TEST_F(GCDisposeTest, StructDisposeThatStoresTheObjectDoesNotSeeItFreed) {
  MainThreadFree();
  g_dispose.resurrect = true;
  TdObjectBase* o = StructWith("dispose");
  TdObjectBase* child = NewStruct();
  Link(o, "child", child);
  CWeakRef* w = Watch(o);
  CWeakRef* childWatch = Watch(child);
  // Dead and without a dispose method. It must go in the very collection that keeps the stored
  // struct, which shows that a "dispose" member does not abandon the collection as "@@Dispose@@"
  // does.
  CWeakRef* unrelated = Watch(NewStruct());

  GC_Collect(4);
  EXPECT_EQ(g_dispose.calls, 1);
  ASSERT_TRUE(Alive(w));
  EXPECT_TRUE(Alive(childWatch)) << "what the stored struct holds is kept with it";
  EXPECT_FALSE(Alive(unrelated)) << "the same collection frees the other dead objects";
  EXPECT_EQ(Global()->GetMemberByName("gc_saved")->pObj, o);
  EXPECT_STREQ(RValue_StringText(o->GetMemberByName("name")), "kept");
  ExpectHeapValid();

  g_dispose.resurrect = false;
  Unlink(Global(), "gc_saved");
  GC_Collect(4);
  EXPECT_EQ(g_dispose.calls, 2) << "unreachable again after being marked: disposed again";
  EXPECT_FALSE(Alive(w));
  EXPECT_FALSE(Alive(childWatch));
}

// A steady trickle of disposing structs once abandoned every collection, so that nothing else
// was ever freed and the live count grew without end.
TEST_F(GCDisposeTest, EachCollectionFreesEveryDeadObjectWhileNewStructsDispose) {
  MainThreadFree();
  int32_t settled = -1;  // live objects besides the weak references, once the first round is over
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    CWeakRef* disposing = Watch(StructWith("dispose"));
    CWeakRef* plain = Watch(NewStruct());
    GC_Collect(4);
    EXPECT_EQ(g_dispose.calls, round + 1);
    EXPECT_FALSE(Alive(plain));
    // This dispose does not store the struct anywhere, so the collection that called it also frees
    // it.
    EXPECT_FALSE(Alive(disposing));
    // A copy of the method taken for the call passes the write barrier and keeps it one collection longer.
    const int32_t others = GC_LiveCount() - 2 * (round + 1);
    // Round 0 has no method copy left over from an earlier round, so the count is steady only from
    // round 1 on. The two weak references added in each round are subtracted first.
    if (round == 1) settled = others;
    if (round > 1) {
      EXPECT_EQ(others, settled) << "the live count does not grow";
    }
  }
}

TEST_F(GCDisposeTest, StructDisposeCases) {
  struct Case {
    const char* name;
    bool threaded;
    bool callable;
    int calls;
  } cases[] = {
      {"main thread, callable", false, true, 1},
      {"main thread, not callable", false, false, 0},
      {"collector thread", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_dispose = DisposeLog{};
    GC_SetThreadedFreeRequested(c.threaded);
    TdObjectBase* o = c.callable ? StructWith("dispose") : NewStruct();
    // A member with the right name but a number as its value: it must be ignored, and the struct
    // is freed as usual.
    if (!c.callable) o->AddReal("dispose", 3.0, 0);
    CWeakRef* w = Watch(o);
    GC_CollectNow();
    // With freeing on the collector thread the dispose method is not called at all, yet the struct
    // is still freed.
    EXPECT_EQ(g_dispose.calls, c.calls);
    EXPECT_FALSE(Alive(w));
    RestartWorld();
  }
}

}  // namespace
