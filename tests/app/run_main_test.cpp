// The frame loop driven frame by frame on a test clock: the order of the update passes, alarms
// counting down, instances created during a pass skipped by it (but moved by the motion step that
// made them), Outside Room once per exit, a pending room change cutting the update short, no passes
// without a room, and the frame pacing.
#include <gtest/gtest.h>

#include "app/Run_Room.h"
#include "app/Run_Main.h"
#include "app/Window_Main.h"
#include "data/Options_Main.h"
#include "gfx/Graphics_DisplayM.h"
#include "input/IO_Main.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "objects/Event_Passes.h"
#include "objects/Path_Class.h"
#include "objects/Path_Main.h"
#include "objects/TimeSource_Class.h"
#include "objects/objects_fixture.h"
#include "platform/clock.h"
#include "testing/test_clock.h"

namespace {

using testing_objects::Handler;
using testing_objects::ObjectsTest;
using testing_objects::Tags;

script::Function f_note("test_note");
script::Function f_create("test_create");
script::Variable v_spawned("rm_spawned");
script::Function f_call_later("call_later");

QVL_EVENT(obj_rm_order, BeginStep, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "begin");
}
QVL_EVENT(obj_rm_order, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "step");
}
QVL_EVENT(obj_rm_order, EndStep, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "end");
}
QVL_EVENT(obj_rm_order, Alarm, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "alarm0");
}
QVL_EVENT(obj_rm_order, Alarm, 1) {
  QVL_FRAME;
  script::Call(self, other, f_note, "alarm1");
}
QVL_EVENT(obj_rm_order, Other, 8) {
  QVL_FRAME;
  script::Call(self, other, f_note, "pathend");
}
QVL_EVENT(obj_rm_order, Other, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "outside");
}
// A time source's callback.
QVL_SCRIPT(rm_later) {
  QVL_FRAME;
  script::Call(self, other, f_note, "later");
  return result;
}
// The spawner makes one obj_rm_order in its first Begin Step.
QVL_EVENT(obj_rm_spawner, BeginStep, 0) {
  QVL_FRAME;
  if (script::Member(self, v_spawned).IsUnset()) {
    script::Member(self, v_spawned) = 1.0;
    script::Call(self, other, f_create, 0.0);
  }
}
QVL_EVENT(obj_rm_goto, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "goto");
  g_RoomChange = 5;  // as room_goto(5) would
}

QVL_EVENT(obj_rm_keys, KeyPress, 65) {
  QVL_FRAME;
  script::Call(self, other, f_note, "press A");
}
QVL_EVENT(obj_rm_keys, Keyboard, 65) {
  QVL_FRAME;
  script::Call(self, other, f_note, "hold A");
}
QVL_EVENT(obj_rm_keys, KeyRelease, 65) {
  QVL_FRAME;
  script::Call(self, other, f_note, "release A");
}

// At the end of its path a runner makes a mover (object 5) and sets it going, as
// `with (instance_create(...)) hspeed = 10` would.
QVL_EVENT(obj_rm_runner, Other, 8) {
  QVL_FRAME;
  script::Call(self, other, f_note, "pathend");
  const script::Value made = script::Call(self, other, f_create, 5.0);
  Instance_FindById(made.ToInt32())->SetHspeed(10);
}

// Every reading on the test's thread moves the clock on by 5 microseconds; its waits by their length.
using FrameClock = testing_clock::TestClock;

bool Room100(EventRoomInfo* out) {
  *out = EventRoomInfo{};
  out->width = 100;
  out->height = 100;
  return true;
}

class RunMainTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    FrameClock::Install({.start = 1000000, .stepPerRead = 5});
    savedMargin_ = Timing_GetSleepMargin();
    Timing_SetSleepMargin(1);
    ASSERT_TRUE(LoadObjects({
        Object("obj_rm_order", -1,
               {Handler(kEventStep, kStepBegin, "qvl_Object_obj_rm_order_BeginStep_0"),
                Handler(kEventStep, kStepNormal, "qvl_Object_obj_rm_order_Step_0"),
                Handler(kEventStep, kStepEnd, "qvl_Object_obj_rm_order_EndStep_0"),
                Handler(kEventAlarm, 0, "qvl_Object_obj_rm_order_Alarm_0"),
                Handler(kEventAlarm, 1, "qvl_Object_obj_rm_order_Alarm_1"),
                Handler(kEventOther, kOtherOutsideRoom, "qvl_Object_obj_rm_order_Other_0"),
                Handler(kEventOther, kOtherEndOfPath, "qvl_Object_obj_rm_order_Other_8")}),
        Object("obj_rm_spawner", -1, {Handler(kEventStep, kStepBegin, "qvl_Object_obj_rm_spawner_BeginStep_0")}),
        Object("obj_rm_goto", -1, {Handler(kEventStep, kStepNormal, "qvl_Object_obj_rm_goto_Step_0")}),
        Object("obj_rm_keys", -1,
               {Handler(kEventKeyPress, 'A', "qvl_Object_obj_rm_keys_KeyPress_65"),
                Handler(kEventKeyboard, 'A', "qvl_Object_obj_rm_keys_Keyboard_65"),
                Handler(kEventKeyRelease, 'A', "qvl_Object_obj_rm_keys_KeyRelease_65")}),
        Object("obj_rm_runner", -1, {Handler(kEventOther, kOtherEndOfPath, "qvl_Object_obj_rm_runner_Other_8")}),
        Object("obj_rm_mover"),
    }));
    IO_Clear();
    IO_Update();  // the process's first merge takes the visible state over whatever was pending
    Object_BuildEventLists();
    g_EventPassNeighbours.readRoom = Room100;
    Run_ResetFrameTiming();
    g_GameRunning = true;
  }
  void TearDown() override {
    g_GameRunning = false;
    g_EventPassNeighbours = EventPassNeighbours{};
    Timing_SetSleepMargin(savedMargin_);
    plat::Clock_SetOps(nullptr);
    Timing_Init();
    ObjectsTest::TearDown();
  }
  // Runs one frame and gives the notes it left.
  std::vector<std::string> Frame() {
    testing_objects::g_notes.clear();
    Run_Frame();
    return Tags();
  }
  int32_t savedMargin_ = 10;
};

using Notes = std::vector<std::string>;

TEST_F(RunMainTest, PassesRunInTheirOrderAndAlarmsCountDown) {
  CInstance* a = Create(0, 50, 50);
  a->timer[1] = 1;
  a->timer[0] = 3;
  const int32_t id = a->m_id;
  const std::string s = "@" + std::to_string(id);
  // All alarm-0 events of a frame run before any alarm-1 event; alarm 0 set to 3 fires in the
  // third pass and then reads -1 after the fourth.
  EXPECT_EQ(Frame(), (Notes{"begin" + s, "alarm1" + s, "step" + s, "end" + s}));
  EXPECT_EQ(a->timer[0], 2);
  EXPECT_EQ(a->timer[1], 0);
  EXPECT_EQ(Frame(), (Notes{"begin" + s, "step" + s, "end" + s}));
  EXPECT_EQ(a->timer[0], 1);
  EXPECT_EQ(a->timer[1], -1);
  EXPECT_EQ(Frame(), (Notes{"begin" + s, "alarm0" + s, "step" + s, "end" + s}));
  EXPECT_EQ(a->timer[0], 0);
  Frame();
  EXPECT_EQ(a->timer[0], -1);
  // An alarm set to 0 never fires.
  a->timer[0] = 0;
  EXPECT_EQ(Frame(), (Notes{"begin" + s, "step" + s, "end" + s}));
}

TEST_F(RunMainTest, TimeSourcesRunBetweenBeginStepAndAlarms) {
  CInstance* a = Create(0, 50, 50);
  a->timer[1] = 1;
  // One frame later, counted in frames (units 1).
  script::Call(GC_GetGlobalObject(), GC_GetGlobalObject(), f_call_later, 1.0, 1.0, script::Method(qvl_Script_rm_later));
  testing_objects::g_notes.clear();
  Run_Frame();
  std::vector<std::string> tags;
  for (const testing_objects::Note& n : testing_objects::g_notes) tags.push_back(n.tag);
  EXPECT_EQ(tags, (Notes{"begin", "later", "alarm1", "step", "end"}));
  TimeSource_FreeAll();
}

TEST_F(RunMainTest, TheMotionStepFollowsPathsAndRaisesEndOfPath) {
  Path_Init();
  const int32_t line = Path_Add();  // (0, 0) to (100, 0), two steps at speed 50
  Path_Find(line)->SetClosed(false);
  Path_Find(line)->AddPoint(0, 0, 100);
  Path_Find(line)->AddPoint(100, 0, 100);
  CInstance* a = Create(0, 0, 0);
  a->StartPath(line, 50, 1, 0, false, 0);
  const std::string s = "@" + std::to_string(a->m_id);
  EXPECT_EQ(Frame(), (Notes{"begin" + s, "step" + s, "end" + s}));
  EXPECT_EQ(a->i_x, 50);
  EXPECT_EQ(Frame(), (Notes{"begin" + s, "step" + s, "pathend" + s, "end" + s}));
  EXPECT_EQ(a->i_x, 100);
  EXPECT_EQ(a->GetPathIndex(), -1) << "end action 0 stops";
  Path_FreeAll();
}

TEST_F(RunMainTest, AnInstanceMadeByEndOfPathIsMovedInTheSameMotionStep) {
  Path_Init();
  const int32_t line = Path_Add();  // (0, 0) to (100, 0), one step at speed 100
  Path_Find(line)->SetClosed(false);
  Path_Find(line)->AddPoint(0, 0, 100);
  Path_Find(line)->AddPoint(100, 0, 100);
  // The runner is the last instance of the list: the mover its event makes comes after it.
  Create(0, 50, 50);
  CInstance* runner = Create(4, 0, 0);
  runner->StartPath(line, 100, 1, 0, false, 0);
  Frame();
  ASSERT_EQ(created_.size(), 3u);
  EXPECT_EQ(created_[2]->i_x, 10) << "moved by its hspeed in the motion step it was made in";
  Path_FreeAll();
}

TEST_F(RunMainTest, AnInstanceMadeInBeginStepMissesItButGetsTheStepOfTheSameFrame) {
  Create(1);
  const Notes notes = Frame();
  ASSERT_EQ(created_.size(), 2u);
  const std::string s = "@" + std::to_string(created_[1]->m_id);
  EXPECT_EQ(notes, (Notes{"step" + s, "end" + s}));
  EXPECT_EQ(Frame(), (Notes{"begin" + s, "step" + s, "end" + s}));
}

TEST_F(RunMainTest, OutsideRoomFiresOncePerExit) {
  CInstance* a = Create(0, 90, 50);
  a->SetHspeed(20);  // 110: out
  int outside = 0;
  auto countFrame = [&] {
    for (const std::string& n : Frame()) outside += n.rfind("outside", 0) == 0;
  };
  countFrame();
  EXPECT_EQ(outside, 1);
  countFrame();  // 130: still out
  EXPECT_EQ(outside, 1);
  a->SetHspeed(-40);  // 90: back in
  countFrame();
  EXPECT_EQ(outside, 1);
  a->SetHspeed(40);  // 130: out again
  countFrame();
  EXPECT_EQ(outside, 2);
  // Exactly on the edge is inside.
  a->SetHspeed(0);
  a->SetPosition(100, 100);
  countFrame();
  EXPECT_EQ(a->m_Instflags & kInstOutsideRoom, 0u);
}

TEST_F(RunMainTest, ARoomChangeEndsTheUpdateAndNoPassRunsWithoutARoom) {
  CInstance* a = Create(0, 50, 50);
  CInstance* g = Create(2, 50, 50);
  const std::string sa = "@" + std::to_string(a->m_id), sg = "@" + std::to_string(g->m_id);
  // The Step pass finishes its walk (the room change only gates events of later passes); no End
  // Step follows.
  EXPECT_EQ(Frame(), (Notes{"begin" + sa, "step" + sa, "goto" + sg}));
  // After the frame the change is acted on: room 5 does not exist, so the game stops without a room.
  EXPECT_EQ(g_RoomChange, -400);
  EXPECT_EQ(Run_Room, nullptr);
  g_RoomChange = kRoomChangeNone;
  EXPECT_EQ(Frame(), Notes{});
  Run_Room = room_;
}

TEST_F(RunMainTest, FramesArePacedToTheGameSpeed) {
  // The test clock moves on every read, and a full collection at every step reads it as often as the
  // heap is large: the frame lengths would measure the collector, not the pacing.
  if (GC_TortureMode()) GTEST_SKIP() << "torture mode collects in full at every step";
  Create(0, 50, 50);
  // The test game is second-generation: the game pacer's fps sets the speed.
  ASSERT_GE(GameData_Header().word11, 2);
  FramePacer::SetFPS(&g_GamePacer, 60);
  std::vector<int64_t> starts;
  for (int i = 0; i < 6; ++i) {
    Run_Frame();
    starts.push_back(Timing_GetMicroseconds());
  }
  for (size_t i = 1; i < starts.size(); ++i)
    EXPECT_NEAR(double(starts[i] - starts[i - 1]), 1000000.0 / 60.0, 200.0) << "frame " << i;
  EXPECT_EQ(Run_GetTargetSpeed(), 60);
  // A frame whose work took longer than the period does not wait.
  FrameClock::step = 0;
  const int64_t before = Timing_GetMicroseconds();
  FrameClock::counter += 40000;
  Run_Frame();
  EXPECT_LT(Timing_GetMicroseconds() - before, 40000 + 1000);
  FrameClock::step = 5;
  // Without an fps setting the game runs at 60 without waiting.
  FramePacer::SetFPS(&g_GamePacer, 0);
  const int64_t unpaced = Timing_GetMicroseconds();
  Run_Frame();
  EXPECT_LT(Timing_GetMicroseconds() - unpaced, 2000);
  EXPECT_EQ(Run_GetTargetSpeed(), 60);
}

TEST_F(RunMainTest, AKeyFromTheWindowProcedureRaisesKeyEventsInTheNextFrames) {
  const std::string s = "@" + std::to_string(Create(3)->m_id);
  plat::WindowMessage m;
  m.kind = plat::WindowMessageKind::kKeyDown;
  m.key = 'A';
  MainWindowProc(m);
  EXPECT_EQ(Frame(), (Notes{"hold A" + s, "press A" + s}));
  m.repeat = true;  // a held key repeats: no second press
  MainWindowProc(m);
  EXPECT_EQ(Frame(), (Notes{"hold A" + s}));
  m.kind = plat::WindowMessageKind::kKeyUp;
  MainWindowProc(m);
  EXPECT_EQ(Frame(), (Notes{"release A" + s}));
  EXPECT_EQ(Frame(), Notes{});
}

TEST_F(RunMainTest, APausedBackgroundGameOnlyUpdatesItsInput) {
  const std::string s = "@" + std::to_string(Create(0, 50, 50)->m_id);
  plat::Window_SetOps(&plat::Window_NullOps());
  Window_CreateMain(64, 48, 0);
  Options_Get().pauseInBackground = true;
  g_WindowFocus = false;
  plat::WindowMessage m;
  m.kind = plat::WindowMessageKind::kKeyDown;
  m.key = 'Q';
  MainWindowProc(m);
  EXPECT_EQ(Frame(), Notes{});
  EXPECT_TRUE(IO_KeyDown('Q'));
  g_WindowFocus = true;
  EXPECT_EQ(Frame(), (Notes{"begin" + s, "step" + s, "end" + s}));
  Options_Get().pauseInBackground = false;
  Window_DestroyMain();
  plat::Window_SetOps(nullptr);
}

TEST_F(RunMainTest, ADisplayChangeReappliesTheSizeThenResetsTheDeviceBetweenFrames) {
  g_DisplayChangeCountdown = 3;
  Frame();
  EXPECT_EQ(g_DisplayChangeCountdown, 2);
  Frame();
  EXPECT_EQ(g_DisplayChangeCountdown, 1);
  Frame();  // the reset frame
  EXPECT_EQ(g_DisplayChangeCountdown, 0);
  Frame();
  EXPECT_EQ(g_DisplayChangeCountdown, 0);
}

TEST_F(RunMainTest, AStoppedGameRunsNoStep) {
  Create(0, 50, 50);
  g_GameRunning = false;
  EXPECT_EQ(Frame(), Notes{});
  g_GameRunning = true;
  g_RoomChange = -100;  // game end: the room change ends the game after the frame
  Frame();
  EXPECT_FALSE(g_GameRunning);
}

}  // namespace
