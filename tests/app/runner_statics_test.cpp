// The start-up state of the static tables: dirtied by a game, put back by the runner's one reset,
// and (in a fresh process) the collector's first slot, the empty name tables and the unseeded
// random sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/Game_Save.h"
#include "app/Runner_Statics.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Random.h"
#include "core/Timing.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Manager.h"
#include "data/Highscore.h"
#include "data/IBuffer.h"
#include "objects/Event_Lists.h"
#include "objects/Instance_Lists.h"
#include "objects/TimeSource_Class.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "room_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace runner_statics_test {

// The consoles as the process starts with them (constant-initialised before any code runs).
tagIConsole* const g_startDebug = DebugConsole;
tagIConsole* const g_startOutput = OutputConsole;
tagIConsole* const g_startLoad = LoadConsole;

// Saves the output console around each test, because a test may point it at a capture object on
// its own stack. That object is gone once the test body returns, and a failed ASSERT can leave the
// body before the reset has run.
class RunnerStaticsTest : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    // Taken after the base set-up, so what comes back later is the console the base fixture left
    // in place.
    savedOutput_ = OutputConsole;
  }
  void TearDown() override {
    // Put back before the base tear-down, so nothing there writes to a console that no longer
    // exists.
    OutputConsole = savedOutput_;
    RoomTest::TearDown();
  }
  tagIConsole* savedOutput_ = nullptr;
};

TEST_F(RunnerStaticsTest, EveryTableDirtiedByAGameGoesBackToItsStartUpState) {
  ASSERT_TRUE(Load({Object("obj_st")}, {Room("rm_st")}, {0}));
  testing_core::CaptureConsole capture;
  DebugConsole = OutputConsole = LoadConsole = &capture;
  // Each value differs from the one expected after the reset, so a field the reset misses shows
  // up: gameTime goes from 5000 to 0.
  g_GamePacer.gameTime = 5000;
  g_GamePacer.lastTime = 77;
  g_GamePacer.fps = 60;
  g_GamePacer.frameLength = 16666;
  g_GamePacer.paused = 1;
  Random_SetSeed(1234);
  Random_Next();
  Highscore_Add("ann", 50);
  // Two buffers: one only sits in the buffer table, the other is also queued as a pending load.
  // The ASSERT on queueing matters, since otherwise the later check that no load is pending would
  // prove nothing.
  const int32_t buffer = Buffer_Create(16, eBuffer_Grow, 1);
  const int32_t queued = Buffer_Create(16, eBuffer_Grow, 1);
  ASSERT_TRUE(Game_LoadBuffer(queued));
  CInstance* instance = Create(0);
  InstanceList_AddUnique(&g_ChangedObjectList, instance);
  InstanceList_AddUnique(&g_ActivationChangeList, instance);
  InstanceList_AddUnique(&g_InstanceDepthChangeList, instance);
  g_InstanceListsChangedActive = true;
  Object_BuildEventLists();
  g_RunnerGlobals.score = 900;
  g_RunnerGlobals.lives = 2;
  g_RunnerGlobals.health = 3;

  Runner_ResetStaticTables();

  // Compared with the pointers kept from process start, not with savedOutput_, which holds
  // whatever was set after the base set-up.
  EXPECT_EQ(DebugConsole, g_startDebug);
  EXPECT_EQ(OutputConsole, g_startOutput);
  EXPECT_EQ(LoadConsole, g_startLoad);
  EXPECT_EQ(g_GamePacer.gameTime, 0);
  EXPECT_EQ(g_GamePacer.lastTime, 0);
  EXPECT_EQ(g_GamePacer.fps, 0.0);
  EXPECT_EQ(g_GamePacer.frameLength, 0);
  EXPECT_EQ(g_GamePacer.paused, 0);
  // The state is read before the next draw, which would move the sequence on.
  RandomState state;
  Random_GetState(&state);
  EXPECT_EQ(state.seed, 0u);
  EXPECT_EQ(state.index, 0u);
  // Seed and index alone could read 0 over stale generator contents, so the first number drawn
  // must also match the one an explicit seed of 0 gives.
  const uint32_t first = Random_Next();
  Random_SetSeed(0);
  EXPECT_EQ(Random_Next(), first);
  // Places count from 1 up to and including kHighscorePlaces; a surviving "ann" with 50 would fail
  // at the place printed.
  for (int32_t place = 1; place <= kHighscorePlaces; ++place) {
    EXPECT_STREQ(Highscore_GetName(place), "<nobody>") << place;
    EXPECT_EQ(Highscore_GetValue(place), 0) << place;
  }
  EXPECT_EQ(Buffer_Get(buffer), nullptr);
  EXPECT_EQ(Buffer_Get(queued), nullptr);
  EXPECT_FALSE(Game_ApplyPendingLoad());  // nothing queued any more
  EXPECT_EQ(Instance_FindById(instance->m_id), nullptr);
  EXPECT_EQ(g_ChangedObjectList.count, 0);
  EXPECT_EQ(g_ActivationChangeList.count, 0);
  EXPECT_EQ(g_InstanceDepthChangeList.count, 0);
  EXPECT_FALSE(g_InstanceListsChangedActive);
  EXPECT_EQ(Event_GetList(0, 0).count, 0);
  // The reset does not just empty this table: roots 0, 1 and 2 must exist again, with no script
  // sources left.
  for (int32_t root = 0; root < 3; ++root) EXPECT_NE(TimeSource_GetRoot(root), nullptr);
  EXPECT_EQ(TimeSource_CountScriptSources(), 0);
  EXPECT_EQ(g_RunnerGlobals.score, 0);
  // Start-up values are not all zero, so clearing the block to zeros would fail here and on
  // health.
  EXPECT_EQ(g_RunnerGlobals.lives, -1);
  EXPECT_EQ(g_RunnerGlobals.health, 100);
  // The process has script objects: the collector's table and the name tables are left alone.
  EXPECT_GT(GC_LiveCount(), 0);
  EXPECT_GT(GC_TableCapacity(), 0);
}

// In a process of its own, before any script object exists.
TEST(RunnerStaticsProcessTest, AFreshProcessHandsOutSlotZeroFirstAndStartsTheSameRandomSequence) {
  // The threadsafe style runs the test binary again for the child, so its statics are untouched by
  // tests that ran earlier; a plain fork would inherit them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations in the child would not reach the parent, so each check owns one bit of the
  // exit code: 20 would mean 4 + 16, the table capacity and the first slot. All six bits add up to
  // 63, which fits an exit status.
  EXPECT_EXIT(
      {
        int failures = 0;
        auto check = [&failures](bool ok, int bit) { failures |= ok ? 0 : bit; };
        check(GC_LiveCount() == 0 && GC_GetGlobalObject() == nullptr, 1);
        const uint32_t unseeded = Random_Next();
        Variable_InitNameTables(2, 2);
        Variable_FindOrAddName("st_member");
        Variable_FindOrAddGlobalName("st_global");
        Random_SetSeed(99);
        Random_Next();
        TdObjectBase* before = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
        TdObjectBase::FreeObject(before, false);

        Runner_ResetStaticTables();

        check(Random_Next() == unseeded, 2);
        check(GC_TableCapacity() == 128, 4);
        check(Variable_MemberNameCount() == 0 && Variable_GlobalNameCount() == 0, 8);
        TdObjectBase* object = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
        check(object->m_gcSlot == 0, 16);
        TdObjectBase* second = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
        check(second->m_gcSlot == 1, 32);
        TdObjectBase::FreeObject(second, false);
        TdObjectBase::FreeObject(object, false);
        std::_Exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace runner_statics_test
}  // namespace
