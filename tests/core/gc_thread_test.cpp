// Collector thread: frees handed over to the thread, the release list drained on the main thread, sleep pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "gc_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using testing_core::GCTest;

// Every test here starts with the collector thread running and threaded frees requested, then
// moves garbage along in fixed steps. GC_Collect takes dead objects out of the table and posts a
// pass, WaitThreadIdle lets the thread finish, and GC_ProcessDecrefList does the main thread's
// share. Checks made between two steps pin down which side does what, so a skipped wait would make
// them depend on timing.
class GCThreadTest : public GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    ASSERT_TRUE(GC_ThreadStarted()) << "the globals start the collector thread";
    // The world saved the old setting when it was entered, before this request, so Leave puts it
    // back and no TearDown is needed here.
    GC_SetThreadedFreeRequested(true);
  }
  // Compares addresses only and never reads through the pointer, so it may be asked about an array
  // that might already be deleted. It reads the list without a lock, hence callers wait for the
  // thread to go idle first.
  static bool ArrayQueued(RefDynamicArrayOfRValue* array) {
    GCReleaseList* list = GC_GetReleaseList();
    for (int32_t i = 0; i < list->arrayCount; ++i)
      if (list->arrays[i] == array) return true;
    return false;
  }
};

TEST_F(GCThreadTest, DeadStructReachesItsFreeListOnlyAfterTheNextDecrefProcessing) {
  SKIP_UNDER_GC_TORTURE("frees deferred to the collector thread");
  TdObjectBase* dead = NewStruct();
  dead->AddReal("x", 1.0, 0);
  // Nothing refers to the struct, so a collection up to the oldest generation finds it dead. Its
  // memory is kept for reuse rather than deleted, which is why the test may go on reading it.
  GC_Collect(4);
  EXPECT_EQ(dead->m_gcSlot, -1) << "handed over: out of the table at once";
  ASSERT_TRUE(WaitThreadIdle());
  EXPECT_FALSE(OnFreeList(dead, kObjStruct)) << "the thread never touches the free lists";

  GC_ProcessDecrefList();
  EXPECT_EQ(TdObjectBase::FreeListHead(kObjStruct), dead);
  // Allocation takes the head of the free list, so the same address comes back. The checks after
  // it show that no name, flag or member of the former life leaks into the new one.
  TdObjectBase* reused = NewStruct();
  EXPECT_EQ(reused, dead);
  EXPECT_EQ(reused->m_className, nullptr);
  EXPECT_EQ(reused->m_flags, kObjFlagExtensible);
  EXPECT_EQ(reused->GetSlot(Variable_FindOrAddName("x")), nullptr) << "members were released";
}

TEST_F(GCThreadTest, DeadArrayItemsAreReleasedOnTheMainThreadBeforeTheArrayIsDeleted) {
  SKIP_UNDER_GC_TORTURE("frees deferred to the collector thread");
  // The live array hangs from the global object, while the dead one is reachable only through a
  // holder that nothing refers to.
  RefDynamicArrayOfRValue* live = NewArrayIn(Global(), "gc_live");
  TdObjectBase* holder = NewStruct();
  RefDynamicArrayOfRValue* dead = NewArrayIn(holder, "list");
  SetItemString(dead, 0, "shared text");
  SetItemArray(dead, 1, live);
  // This copy is the second reference to the string, beside item 0 of the dead array. It keeps the
  // text allocated after the array lets go, so the count can still be read when it drops from 2 to
  // 1.
  RValue kept;
  RValue_InitCopy(&kept, dead->GetItem(0));
  RefString* text = kept.pRefString;
  ASSERT_EQ(text->m_refCount, 2);
  ASSERT_EQ(live->m_refCount, 2);

  GC_Collect(4);
  ASSERT_TRUE(WaitThreadIdle());
  EXPECT_EQ(text->m_refCount, 2) << "the thread drops no string reference";
  EXPECT_EQ(live->m_refCount, 2) << "nor array references";
  EXPECT_TRUE(ArrayQueued(dead));

  // Releasing the items lowers both counts from 2 to 1: the copy still holds the string and the
  // global object's member still holds the live array.
  GC_ProcessDecrefList();
  EXPECT_EQ(text->m_refCount, 1);
  EXPECT_EQ(live->m_refCount, 1);
  EXPECT_TRUE(ArrayQueued(dead)) << "deleted by the next pass, after its items were released";

  NewStruct();  // garbage, so that the next sweep posts a pass
  GC_Collect(4);
  ASSERT_TRUE(WaitThreadIdle());
  // The second pass has deleted the dead array by now, so its pointer must not be followed from
  // here on.
  EXPECT_EQ(GC_GetReleaseList()->arrayCount, 0);
  GC_ProcessDecrefList();
  // The test owns this last reference to the string and has to drop it itself.
  RValue_Free(&kept);
}

TEST_F(GCThreadTest, ThreadedFreeOffFreesOnTheMainThreadAfterTheCurrentMarking) {
  // The call only records a request. The mode in force stays threaded until a collection has
  // finished marking, so the thread is not switched off in the middle of a cycle.
  GC_SetThreadedFreeRequested(false);
  EXPECT_TRUE(GC_ThreadedFree()) << "applied after the next marking phase";
  TdObjectBase* dead = NewStruct();
  GC_Collect(4);
  EXPECT_FALSE(GC_ThreadedFree());
  // No GC_ProcessDecrefList call is needed in this mode, unlike in the threaded tests above.
  EXPECT_TRUE(OnFreeList(dead, kObjStruct)) << "freed by the sweep itself";
  EXPECT_TRUE(GC_ThreadIdle());
  GC_SetThreadedFreeRequested(true);
}

TEST_F(GCThreadTest, DecrefListReportsWhatItCannotRelease) {
  // Work left by the set-up is drained first, since the console text is compared as a whole and
  // the list should hold nothing but the entry queued below.
  ASSERT_TRUE(WaitThreadIdle());
  GC_ProcessDecrefList();
  GCReleaseList* list = GC_GetReleaseList();

  RValue* odd = RValue_AllocSlot();
  RValue_InitReal(odd, 5.0);
  // A real with these flags is not something the list knows how to release. It is reported, yet
  // the slot is still reset and recycled, so a bad value costs a message and not a slot.
  odd->flags = 3;
  const int64_t recycled = RValue_RecycledSlotCount();
  ReleaseList_Queue(list, odd, true);
  GC_ProcessDecrefList();
  EXPECT_EQ(console_.text, "Invalid rval found in decref list\n");
  EXPECT_EQ(odd->kind, kKindUnset);
  EXPECT_EQ(odd->flags, 0u);
  EXPECT_EQ(RValue_RecycledSlotCount(), recycled + 1);
  EXPECT_EQ(RValue_AllocSlot(), odd) << "the slot went onto the global recycled chain";
  // Hands the slot back after the allocation above took it off the chain.
  RValue_RecycleSlot(odd, nullptr);

  console_.text.clear();
  // A null entry must be reported and dropped; left in place it would come up again in every later
  // pass.
  ReleaseList_QueueArray(list, nullptr);
  GC_ThreadPass();  // the thread is idle: the pass may run here
  EXPECT_EQ(console_.text, "NULL array found in free list\n");
  EXPECT_EQ(list->arrayCount, 0);
}

// Times are in microseconds. At 60 frames per second a frame is 1000000 / 60 = 16666, so 5000
// elapsed with work stays 5000 and 50000 is cut to 16666. 30.9 counts as 30 and gives 33333, while
// 10 would give 100000 and meets the 40000 cap.
TEST(GCThreadPacing, DeadlineOffsets) {
  struct Case {
    int64_t elapsed;
    double fps;
    bool hasWork;
    int64_t offset;
  } cases[] = {
      {5000, 60.0, true, 5000},       // work: measured from the previous pass
      {50000, 60.0, true, 16666},     // ... but never beyond a frame
      {5000, 60.0, false, 16666},     // idle: a whole frame
      {5000, 30.9, false, 33333},     // frames per second truncated
      {5000, 10.0, false, 40000},     // capped at 40 ms
      {5000, 1.5, false, 40000},      // below 2 counts as 1
  };
  for (const Case& c : cases)
    EXPECT_EQ(GC_ThreadDeadlineOffset(c.elapsed, c.fps, c.hasWork), c.offset) << c.fps << " " << c.elapsed;
}

// With 33333 left, the first sleep is 0 and the second 33333 * 2 / 100 = 666. The ceiling is seven
// tenths, 23333.
TEST(GCThreadPacing, SleepStartsAtZeroAndSettlesAtSevenTenthsOfTheTimeLeft) {
  struct Case {
    int64_t left;
    int64_t second;   // the second sleep: 2 % of the gap
    int64_t settled;  // after many idle passes
  } cases[] = {{33333, 666, 23333}, {40000, 800, 28000}};
  for (const Case& c : cases) {
    GCSleepState state;
    EXPECT_EQ(GC_AdaptSleep(&state, c.left), 0);
    EXPECT_EQ(GC_AdaptSleep(&state, c.left), c.second);
    for (int i = 0; i < 1000; ++i) GC_AdaptSleep(&state, c.left);
    // At the cap the sleep alternates between the cap and 2 % of the gap above it.
    const int64_t a = GC_AdaptSleep(&state, c.left);
    // Which of two successive calls returns the cap depends on the parity of the passes before, so
    // both are taken and compared as minimum and maximum.
    const int64_t b = GC_AdaptSleep(&state, c.left);
    EXPECT_EQ(std::min(a, b), c.settled);
    // Above the cap three tenths of the time remain, and 2 % of that is 6 / 1000 of the whole. For
    // 40000 this is 240; the extra 1 absorbs integer truncation, as with 33333, where 199 + 1
    // meets the real step of 200.
    EXPECT_LE(std::max(a, b), c.settled + c.left * 6 / 1000 + 1);
  }
  // A fresh state is first brought up to its ceiling for 1000, so that the drop to 70, seven
  // tenths of 100, is a real cut and not a slow start.
  GCSleepState state;
  GC_AdaptSleep(&state, 1000);
  for (int i = 0; i < 500; ++i) GC_AdaptSleep(&state, 1000);
  EXPECT_EQ(GC_AdaptSleep(&state, 100), 70) << "a shorter time left cuts the sleep at once";
  EXPECT_EQ(GC_AdaptSleep(&state, -50), 0) << "never negative";
}

#if defined(__SANITIZE_ADDRESS__)
// The whole start-up-to-shut-down sequence in a process of its own, so that
// LeakSanitizer sees only what this sequence leaves.
TEST(GCLeakTest, ShutDownSequenceLeavesNothingForLeakSanitizer) {
  // The threadsafe style runs the test binary anew for the child, which avoids forking a process
  // that already has a collector thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ObjectModel_InstallValueSeams();
        TdObjectBase* global = GC_InitGlobals(4);
        for (bool threaded : {true, false}) {
          // One round for each way of freeing, so both the thread's path and the main thread's
          // path have to come out without leaks.
          GC_SetThreadedFreeRequested(threaded);
          TdObjectBase* a = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
          TdObjectBase* b = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
          // The two structs refer to each other and nothing else holds them, so only tracing can
          // find them dead.
          a->AddObject("b", b, 0);
          b->AddObject("a", a, 0);
          a->AddString("text", "some text", 0);
          RValue list;
          RValue_InitUndefined(&list);
          RValue_MakeArray(&list);
          list.pRefArray->Grow(2);
          Code_InitString(list.pRefArray->GetItem(0), "item");
          b->AddValue("list", &list, 0);
          // The array is shared between the dead struct and the global object, so it must outlive
          // the collection and go only at shut-down. Each round uses its own member name, which
          // keeps the first array alive through the second round.
          global->AddValue(threaded ? "kept" : "kept2", &list, 0);
          RValue_Free(&list);
          // The weak reference is itself garbage, and so is its target: both die in the same
          // collection.
          new CWeakRef(a);
          GCObjectContainer::Add(new CScriptRef());
          GC_Collect(4);
        }
        GC_Shutdown();
        GC_CollectNow();
        GC_Reset();
        TdObjectBase::DeleteFreeLists();
        std::_Exit(GC_LiveCount() == 0 && __lsan_do_recoverable_leak_check() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
