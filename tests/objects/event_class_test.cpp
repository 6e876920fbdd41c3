// Event dispatch: inherited handlers and event_inherited chains, the order of a pass, handlers that
// create and destroy instances, the nesting limit, gating, and the event builtins.
#include <gtest/gtest.h>

#include "objects_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace event_class_test {

using script::Value;
using testing_objects::Handler;
using testing_objects::NoteTexts;
using testing_objects::ObjectsTest;
using testing_objects::Tags;

script::Function f_note("test_note");
script::Function f_create("test_create");
script::Function f_destroy("test_destroy");
script::Function f_event_inherited("event_inherited");
script::Function f_event_user("event_user");
script::Function f_event_perform("event_perform");
script::Function f_event_perform_object("event_perform_object");
script::Variable v_target("ev_target");
script::GlobalVariable g_depth("ev_depth");

// obj_ev_base defines Create, Step and User Defined 0; obj_ev_mid overrides Step and calls up;
// obj_ev_leaf defines nothing of its own but a Step that calls up again.
QVL_EVENT(obj_ev_base, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "base create");
}
QVL_EVENT(obj_ev_base, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "base step");
}
QVL_EVENT(obj_ev_base, Other, 10) {
  QVL_FRAME;
  script::Call(self, other, f_note, "base user0");
}
QVL_EVENT(obj_ev_mid, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "mid step");
  script::Call(self, other, f_event_inherited);
  script::Call(self, other, f_note, "mid step after");
}
QVL_EVENT(obj_ev_leaf, Step, 1) {
  QVL_FRAME;
  script::Call(self, other, f_note, "leaf begin");
  script::Call(self, other, f_event_inherited);
}

// A spawner's step creates an instance of its own object and destroys the instance named by its
// ev_target variable; a suicide destroys itself and then asks for more events.
QVL_EVENT(obj_ev_spawner, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "spawner step");
  const script::Member target(self, v_target);
  if (!target.IsUnset() && target.Get().Real() > 0) {
    script::Call(self, other, f_create, 3.0);
    script::Call(self, other, f_destroy, script::Member(self, v_target));
    script::Member(self, v_target) = 0.0;
  }
}
QVL_EVENT(obj_ev_suicide, Step, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "suicide step");
  script::Call(self, other, f_destroy, Value(testing_objects::Id(self)));
  script::Call(self, other, f_event_user, 0.0);
  script::Call(self, other, f_note, "suicide after");
}
QVL_EVENT(obj_ev_suicide, Other, 10) {
  QVL_FRAME;
  script::Call(self, other, f_note, "suicide user0");
}
QVL_EVENT(obj_ev_suicide, Destroy, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "suicide destroy");
}
QVL_EVENT(obj_ev_suicide, CleanUp, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "suicide cleanup");
}

// Recursion without end: through event_user (which hands escaping exceptions on) and through
// event_perform_object (which lets them unwind to the caller).
QVL_EVENT(obj_ev_recurse, Other, 10) {
  QVL_FRAME;
  script::Global(g_depth) += 1.0;
  script::Call(self, other, f_event_user, 0.0);
}
QVL_EVENT(obj_ev_recurse, Other, 11) {
  QVL_FRAME;
  script::Global(g_depth) += 1.0;
  script::Call(self, other, f_event_perform_object, 5.0, 7.0, 11.0);
}

enum : int32_t { kBase, kMid, kLeaf, kSpawner, kSuicide, kRecurse };

class EventTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    std::vector<std::optional<datapack::ObjectInfo>> objects = {
        Object("obj_ev_base", -1,
               {Handler(kEventCreate, 0, "qvl_Object_obj_ev_base_Create_0"),
                Handler(kEventStep, 0, "qvl_Object_obj_ev_base_Step_0"),
                Handler(kEventOther, 10, "qvl_Object_obj_ev_base_Other_10")}),
        Object("obj_ev_mid", kBase, {Handler(kEventStep, 0, "qvl_Object_obj_ev_mid_Step_0")}),
        Object("obj_ev_leaf", kMid, {Handler(kEventStep, 1, "qvl_Object_obj_ev_leaf_Step_1")}),
        Object("obj_ev_spawner", -1, {Handler(kEventStep, 0, "qvl_Object_obj_ev_spawner_Step_0")}),
        Object("obj_ev_suicide", -1,
               {Handler(kEventStep, 0, "qvl_Object_obj_ev_suicide_Step_0"),
                Handler(kEventOther, 10, "qvl_Object_obj_ev_suicide_Other_10"),
                Handler(kEventDestroy, 0, "qvl_Object_obj_ev_suicide_Destroy_0"),
                Handler(kEventCleanUp, 0, "qvl_Object_obj_ev_suicide_CleanUp_0")}),
        Object("obj_ev_recurse", -1,
               {Handler(kEventOther, 10, "qvl_Object_obj_ev_recurse_Other_10"),
                Handler(kEventOther, 11, "qvl_Object_obj_ev_recurse_Other_11")}),
    };
    ASSERT_TRUE(LoadObjects(objects));
    Object_BuildEventLists();
  }
};

TEST_F(EventTest, InheritedHandlersRunThroughTheChildsOwnEntryAndEventInheritedGoesUp) {
  CInstance* leaf = Create(kLeaf);
  // Step: the leaf has mid's handler (inherited); inside it event_object is mid, and event_inherited
  // runs base's handler with event_object base; afterwards everything is back as it was.
  Event_Perform(leaf, leaf, kEventStep, 0);
  EXPECT_EQ(NoteTexts(), (std::vector<std::string>{"mid step@100000/1:3,0", "base step@100000/0:3,0",
                                                   "mid step after@100000/1:3,0"}));
  EXPECT_EQ(g_ErrorContext.objectIndex, -1);
  EXPECT_EQ(g_ErrorContext.eventType, 0);
  EXPECT_EQ(Event_Depth(), 0);
  // Begin Step: the leaf's own handler; its event_inherited reaches mid, which has no Begin Step.
  testing_objects::g_notes.clear();
  Event_Perform(leaf, leaf, kEventStep, 1);
  EXPECT_EQ(NoteTexts(), (std::vector<std::string>{"leaf begin@100000/2:3,1"}));
  // event_user(0) on a leaf runs base's User Defined 0 (Other 10).
  testing_objects::g_notes.clear();
  testing_core::CallBuiltinAs(leaf, f_event_user, {Value(0.0)});
  EXPECT_EQ(NoteTexts(), (std::vector<std::string>{"base user0@100000/0:7,10"}));
  // The inherited Step handler of a child lists the child with its parent.
  const EventObjectList steps = Event_GetList(kEventStep, 0);
  EXPECT_EQ(std::vector<int32_t>(steps.items, steps.items + steps.count),
            (std::vector<int32_t>{kBase, kMid, kLeaf, kSpawner, kSuicide}));
}

TEST_F(EventTest, APassTakesObjectsInIndexOrderThenInstancesInBindOrder) {
  CInstance* m1 = Create(kMid);
  CInstance* b1 = Create(kBase);
  CInstance* l1 = Create(kLeaf);
  CInstance* b2 = Create(kBase);
  (void)m1, (void)b1, (void)l1, (void)b2;
  Event_PerformList(kEventStep, 0);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"base step@100001", "base step@100003", "mid step@100000",
                                              "base step@100000", "mid step after@100000", "mid step@100002",
                                              "base step@100002", "mid step after@100002"}));
}

TEST_F(EventTest, HandlersThatCreateAndDestroyInstancesDuringAPass) {
  CInstance* spawner = Create(kSpawner);
  CInstance* victim = Create(kSpawner);
  script::Member(spawner, v_target) = Value(double(victim->m_id));
  Event_PerformList(kEventStep, 0);
  // The victim was destroyed before its turn; the new instance was created after the pass's stamp.
  EXPECT_EQ(Tags(), (std::vector<std::string>{"spawner step@100000"}));
  EXPECT_TRUE(victim->m_Instflags & kInstRemoved);
  ASSERT_EQ(created_.size(), 3u);
  testing_objects::g_notes.clear();
  Event_PerformList(kEventStep, 0);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"spawner step@100000", "spawner step@100002"}));
}

TEST_F(EventTest, AnInstanceDestroyedInItsOwnEventStillRunsTheEventsItIsSent) {
  CInstance* s = Create(kSuicide);
  Event_PerformList(kEventStep, 0);
  // The Destroy event runs as part of the destruction; the event_user after it still runs its handler.
  EXPECT_EQ(Tags(), (std::vector<std::string>{"suicide step@100000", "suicide destroy@100000",
                                              "suicide cleanup@100000", "suicide user0@100000",
                                              "suicide after@100000"}));
  EXPECT_TRUE(s->m_Instflags & kInstRemoved);
  // The passes skip it from now on; an event sent to it directly still runs until the removal pass
  // takes it out.
  testing_objects::g_notes.clear();
  Event_PerformList(kEventStep, 0);
  EXPECT_TRUE(testing_objects::g_notes.empty());
  PerformEvent(s, s, kSuicide, kEventOther, 10);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"suicide user0@100000"}));
}

TEST_F(EventTest, TheNestingLimitRefusesTheThirtyThirdHandler) {
  CInstance* r = Create(kRecurse);
  // Before scripts throw: the report is shown and the dispatch goes on.
  g_bExceptionsEnabled = false;
  g_bShowErrorDialog = false;
  script::Global(g_depth) = 0.0;
  Event_Perform(r, r, kEventOther, 10);
  EXPECT_EQ(script::Global(g_depth).Get().Real(), 32.0);
  EXPECT_NE(output.text.find("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"),
            std::string::npos)
      << output.text;
  EXPECT_EQ(Event_Depth(), 0);
  // Once scripts throw, the error unwinds every handler; depth and event state come back.
  g_bExceptionsEnabled = true;
  script::Global(g_depth) = 0.0;
  EXPECT_EQ(testing_core::ErrorOf([&] { PerformEvent(r, r, kRecurse, kEventOther, 11); }),
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
  EXPECT_EQ(script::Global(g_depth).Get().Real(), 32.0);
  EXPECT_EQ(Event_Depth(), 0);
  EXPECT_EQ(g_ErrorContext.objectIndex, -1);
  EXPECT_EQ(g_ErrorContext.eventType, 0);
  EXPECT_EQ(g_ErrorContext.eventSubtype, 0);
}

TEST_F(EventTest, GatingByRoomChangeRoomAndCleanUp) {
  CInstance* plain = Create(kBase);
  CInstance* keep = Create(kBase);
  keep->m_Instflags |= kInstPersistent;
  struct Case {
    const char* name;
    int32_t roomChange;
    bool roomPersistent;
    int32_t type;
    int32_t subtype;
    std::vector<std::string> expect;
  } cases[] = {
      {"no change: step runs", kRoomChangeNone, false, kEventStep, 0, {"base step@100000", "base step@100001"}},
      {"pending: step never runs", 3, true, kEventStep, 0, {}},
      {"pending: create only for persistent", 3, false, kEventCreate, 0, {"base create@100001"}},
      {"pending, persistent room: create runs", 3, true, kEventCreate, 0, {"base create@100000", "base create@100001"}},
      {"pending: other only for persistent", 3, false, kEventOther, 10, {"base user0@100001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_objects::g_notes.clear();
    g_RoomChange = c.roomChange;
    room_->m_persistent = c.roomPersistent;
    for (CInstance* i : {plain, keep}) PerformEvent(i, i, i->i_objectindex, c.type, c.subtype);
    EXPECT_EQ(Tags(), c.expect);
  }
  g_RoomChange = kRoomChangeNone;
  // Without a room nothing runs.
  Run_Room = nullptr;
  testing_objects::g_notes.clear();
  PerformEvent(plain, plain, kBase, kEventStep, 0);
  EXPECT_TRUE(testing_objects::g_notes.empty());
  Run_Room = room_;
}

TEST_F(EventTest, PerformAllSkipsAbsentInstancesAndWaitsForNoRoomChange) {
  CInstance* a = Create(kBase);
  CInstance* gone = Create(kBase);
  CInstance* off = Create(kMid);
  gone->m_Instflags |= kInstRemoved;
  off->Deactivate();
  Event_PerformAll(kEventOther, 10);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"base user0@" + std::to_string(a->m_id)}));
  testing_objects::g_notes.clear();
  g_RoomChange = 0;
  Event_PerformAll(kEventOther, 10);
  EXPECT_TRUE(testing_objects::g_notes.empty());
}

TEST_F(EventTest, EventBuiltinsAndTheirErrors) {
  CInstance* base = Create(kBase);
  CInstance* leaf = Create(kLeaf);
  // event_perform runs the caller's own object's handler; event_perform_object another object's.
  testing_core::CallBuiltinAs(leaf, f_event_perform, {Value(double(kEventStep)), Value(1.0)});
  testing_core::CallBuiltinAs(base, f_event_perform_object, {Value(double(kMid)), Value(double(kEventStep)), Value(0.0)});
  EXPECT_EQ(Tags(), (std::vector<std::string>{"leaf begin@100001", "mid step@100000", "base step@100000",
                                              "mid step after@100000"}));
  // event_user(n) is Other n + 10.
  testing_objects::g_notes.clear();
  testing_core::CallBuiltinAs(base, f_event_user, {Value(3.0)});
  testing_core::CallBuiltinAs(base, f_event_user, {Value(0.0)});
  EXPECT_EQ(Tags(), (std::vector<std::string>{"base user0@100000"}));
  // Outside any handler event_inherited has no object; a struct self is no instance.
  EXPECT_EQ(testing_core::ErrorOf([&] { testing_core::CallBuiltinAs(base, f_event_inherited, {}); }),
            "Attempt to dispatch event on non-instance object");
  TdObjectBase* structSelf = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  EXPECT_EQ(testing_core::ErrorOf([&] { testing_core::CallBuiltinAs(structSelf, f_event_perform_object, {Value(0.0), Value(3.0), Value(0.0)}); }),
            "Attempt to dispatch event on non-instance object");
}

TEST_F(EventTest, CleanUpWaitsWhileTheErrorFlagIsSet) {
  CInstance* s = Create(kSuicide);
  // Right after a suppressed report no Clean Up runs; once code has run again it does.
  g_bErrorHappened = true;
  PerformEvent(s, s, kSuicide, kEventCleanUp, 0);
  EXPECT_TRUE(testing_objects::g_notes.empty());
  PerformEvent(s, s, kSuicide, kEventOther, 10);
  PerformEvent(s, s, kSuicide, kEventCleanUp, 0);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"suicide user0@100000", "suicide cleanup@100000"}));
}

}  // namespace event_class_test
}  // namespace
