// Heap verification and torture mode: each broken invariant is named, and torture mode stops on one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "gc_fixture.h"

namespace {

using testing_core::GCTest;

// These tests damage a valid heap on purpose and expect GC_VerifyHeap, or a torture-mode step that
// runs it, to name the damage. RawStore produces the one fault ordinary member writes cannot, a
// reference the write barrier never saw.
class GCVerifyTest : public GCTest {
 protected:
  // holder.name = child without the write barrier.
  static RValue* RawStore(TdObjectBase* holder, const char* name, TdObjectBase* child) {
    // Whatever the slot held is overwritten without being released, so callers pass member names
    // that are not in use yet.
    RValue* slot = holder->GetWriteSlot(Variable_FindOrAddName(name));
    slot->pObj = child;
    slot->flags = 0;
    slot->kind = kKindStruct;
    return slot;
  }
};

// All cases share one heap, so each mending step has to be the exact inverse of its breaking step;
// otherwise the next case would start from a damaged heap.
TEST_F(GCVerifyTest, EachBrokenInvariantIsReported) {
  TdObjectBase* young = NewStruct();
  Link(Global(), "gc_young", young);
  CWeakRef* watch = Watch(young);
  // A generation 3 holder with a generation 0 child spans several generations. The case that
  // removes the holder from generation 2's set relies on this link.
  TdObjectBase* oldHolder = NewStruct(3);
  TdObjectBase* held = NewStruct();
  Link(oldHolder, "held", held);
  GCObjectContainer::Add(oldHolder);
  // Reachable from nothing, yet valid: the verifier accepts garbage that has not been collected,
  // and no collection runs in this test.
  TdObjectBase* loose = NewStruct();
  // Made with plain new instead of Alloc, so it never enters the collector's table and the test
  // must delete it.
  TdObjectBase* unregistered = new TdObjectBase(0, kKindUnset);
  ExpectHeapValid();

  struct Case {
    const char* name;
    std::function<void()> breakIt, mendIt;
    const char* reason;
  } cases[] = {
      {"table entry", [&] { ++young->m_gcSlot; }, [&] { --young->m_gcSlot; }, "whose collector slot is"},
      {"generation range", [&] { young->m_generation = 3; }, [&] { young->m_generation = 0; },
       "outside generation 3's slot range"},
      {"queued flag", [&] { young->m_flags |= kObjFlagQueued; }, [&] { young->m_flags &= ~kObjFlagQueued; },
       "queued for marking"},
      {"live count", [&] { ++g_GC.liveCount; }, [&] { --g_GC.liveCount; }, "live count"},
      {"flag without set", [&] { loose->m_flags |= kObjFlagRemembered; }, [&] { loose->m_flags &= ~kObjFlagRemembered; },
       "in no remembered set"},
      {"set member without flag", [&] { young->m_flags &= ~kObjFlagRemembered; },
       [&] { young->m_flags |= kObjFlagRemembered; }, "without the remembered flag"},
      {"old-to-young store without barrier", [&] { RawStore(Global(), "gc_raw", loose); },
       [&] { RValue_InitUndefined(Global()->GetMemberByName("gc_raw")); }, "not in its generation's remembered set"},
      {"holder missing from a set between", [&] { GC_Generation(2)->rememberedSet->Remove(oldHolder); },
       [&] { GC_Generation(2)->rememberedSet->Insert(oldHolder, nullptr); }, "missing from generation 2's remembered set"},
      {"weak-reference list", [&] { young->m_weakRefCount = 0; }, [&] { young->m_weakRefCount = 1; },
       "appears 0 times in its target's list"},
      {"weak-reference target", [&] { watch->m_target = loose; }, [&] { watch->m_target = young; },
       "weak reference"},
      {"reference to an unregistered object", [&] { RawStore(loose, "gc_bad", unregistered); },
       [&] { RValue_InitUndefined(loose->GetMemberByName("gc_bad")); }, "refers to an object that is not in the table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.breakIt();
    std::string failure;
    EXPECT_FALSE(GC_VerifyHeap(&failure));
    // Matching the reason matters, because a break could also trip some other check and the
    // verification would still fail.
    EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    c.mendIt();
    ExpectHeapValid();
  }
  GCObjectContainer::Remove(oldHolder);
  // Its only reference, the member of the loose struct, was reset when that case was mended, so no
  // pointer to it is left.
  delete unregistered;
}

TEST_F(GCVerifyTest, TortureModeMakesEveryStepAFullVerifiedCollection) {
  GC_SetTortureMode(true);
  EXPECT_TRUE(GC_TortureMode());
  // Placed in the oldest generation and held by a weak reference only, so it goes only if the step
  // reaches generation 4.
  CWeakRef* old = Watch(NewStruct(4));
  CWeakRef* young = Watch(NewStruct());
  TdObjectBase* kept = NewStruct();
  Link(Global(), "gc_kept", kept);
  // In this suite -1 asks for an ordinary per-frame step rather than for a given generation.
  GC_Collect(-1);
  EXPECT_FALSE(Alive(old)) << "a per-frame step covered the oldest generation";
  EXPECT_FALSE(Alive(young));
  EXPECT_EQ(GC_ObjectAt(kept->m_gcSlot), kept);
  EXPECT_TRUE(GC_ThreadIdle()) << "torture steps wait for the collector thread";
  GCStats stats;
  GC_GetStats(&stats);
  EXPECT_EQ(stats.generationCollected, 4);
  GC_SetTortureMode(false);
}

// The damage is done in the child process alone. The parent's heap stays whole, so TearDown can
// still shut it down and count survivors.
TEST_F(GCVerifyTest, TortureModeStopsOnABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GC_SetTortureMode(true);
        RawStore(Global(), "gc_raw", NewStruct());
        GC_Collect(-1);
      },
      "GC heap verification failed: .*remembered set");
}

// No fixture is used, since the question is put to child processes, which inherit the environment
// set here.
TEST(GCTortureSwitch, EnvironmentSwitchTurnsTortureModeOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The switch is read once per process: ask a fresh one.
  setenv("RUNNER_GC_TORTURE", "1", 1);
  // The child answers through its exit code, with 0 meaning the expected answer; the test for "0"
  // below therefore swaps the two codes.
  EXPECT_EXIT(std::_Exit(GC_TortureMode() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  setenv("RUNNER_GC_TORTURE", "0", 1);
  EXPECT_EXIT(std::_Exit(GC_TortureMode() ? 1 : 0), ::testing::ExitedWithCode(0), "");
  unsetenv("RUNNER_GC_TORTURE");
}

}  // namespace
