// The game group's instance, room and game builtins, called as compiled scripts call them, in rooms
// packed with compiled test objects: creation with its events and errors, destruction (also during
// the instance's own events, and by both events of a collision pair), counts and searches with their
// ties, activation taking effect at the flush, room changes and their errors, game_end's marker and
// the runner's exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <algorithm>
#include <random>

#include "app/Function_Game.h"
#include "room/Room_Main.h"
#include "app/Run_Command.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "core/Code_Info.h"
#include "core/Code_Calls.h"
#include "core/Console.h"
#include "core/Object_Types.h"
#include "data/GameFolders.h"
#include "datapack/Manifest.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "room_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace function_game_test {

using script::Value;
using testing_core::ErrorOf;
using testing_rooms::g_log;
using testing_rooms::Log;
using testing_rooms::RoomTest;

script::Variable v_hp("g_hp");
script::Variable v_fn("g_fn");

enum : int32_t { kA, kKill, kChild, kEnd, kB, kShip };

// A builtin by name through the compiled scripts' call (the game builtins are registered after the
// test scripts' names were bound).
Value Call(TdObjectBase* self, TdObjectBase* other, const char* name, std::initializer_list<Value> args) {
  int32_t id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result;
  Code_CallBuiltin(self, other, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}
Value Call(TdObjectBase* self, const char* name, std::initializer_list<Value> args = {}) {
  return Call(self, self, name, args);
}

QVL_SCRIPT_SIGNATURE(qvl_Script_game_end_script);

std::string Hp(TdObjectBase* self) {
  const Value v = script::Member(self, v_hp).Get();
  return v.Kind() == kKindUndefined || v.Kind() == kKindUnset ? "none" : std::to_string(int(v.Real()));
}

QVL_EVENT(obj_g_a, PreCreate, 0) { Log(self, "a precreate hp=" + Hp(self)); }
QVL_EVENT(obj_g_a, Create, 0) { Log(self, "a create hp=" + Hp(self)); }
// Destroying itself again from its own Destroy event does nothing.
QVL_EVENT(obj_g_a, Destroy, 0) {
  Log(self, "a destroy");
  Call(self, "instance_destroy");
}
QVL_EVENT(obj_g_a, CleanUp, 0) { Log(self, "a cleanup"); }
QVL_EVENT(obj_g_b, Create, 0) { Log(self, "b create"); }
QVL_EVENT(obj_g_b, Destroy, 0) { Log(self, "b destroy"); }
QVL_EVENT(obj_g_b, CleanUp, 0) { Log(self, "b cleanup"); }
QVL_EVENT(obj_g_kill, Create, 0) {
  Log(self, "kill create");
  Call(self, "instance_destroy");
  Log(self, "kill exists=" + std::to_string(int(Call(self, "instance_exists", {Value(-1.0)}).Real())));
}
QVL_EVENT(obj_g_kill, Destroy, 0) { Log(self, "kill destroy"); }
QVL_EVENT(obj_g_kill, CleanUp, 0) { Log(self, "kill cleanup"); }
// Two ships that meet destroy each other: each one's Collision event destroys the other and then
// sends itself User Defined 0, which must run although the ship may have been destroyed already.
constexpr double kOtherTarget = -2;  // the "other" keyword as a target
QVL_EVENT(obj_g_ship, Collision, 5) {
  QVL_FRAME;
  Log(self, "ship hit");
  Call(self, other, "instance_destroy", {Value(kOtherTarget)});
  Call(self, other, "event_user", {Value(0.0)});
}
QVL_EVENT(obj_g_ship, Other, 10) { Log(self, "ship user0"); }
QVL_EVENT(obj_g_ship, Destroy, 0) { Log(self, "ship destroy"); }
// Ends the game twice: the second call runs no game-end script and keeps the code in force.
QVL_EVENT(obj_g_end, Create, 0) {
  Call(self, "game_end", {Value(3.0)});
  Call(self, "game_end");
}
// A game-end script: its own game_end only sets the exit code.
QVL_SCRIPT(game_end_script) {
  QVL_FRAME;
  std::fprintf(stderr, "game-end script\n");
  Call(self, "game_end", {Value(5.0)});
  return result;
}

std::vector<std::optional<datapack::ObjectInfo>> Objects() {
  using testing_objects::Handler;
  datapack::ObjectInfo child;
  child.name = "obj_g_child";
  child.parent = kA;
  datapack::ObjectInfo a, kill, end;
  a.name = "obj_g_a";
  a.events = {Handler(kEventPreCreate, 0, "qvl_Object_obj_g_a_PreCreate_0"),
              Handler(kEventCreate, 0, "qvl_Object_obj_g_a_Create_0"),
              Handler(kEventDestroy, 0, "qvl_Object_obj_g_a_Destroy_0"),
              Handler(kEventCleanUp, 0, "qvl_Object_obj_g_a_CleanUp_0")};
  kill.name = "obj_g_kill";
  kill.events = {Handler(kEventCreate, 0, "qvl_Object_obj_g_kill_Create_0"),
                 Handler(kEventDestroy, 0, "qvl_Object_obj_g_kill_Destroy_0"),
                 Handler(kEventCleanUp, 0, "qvl_Object_obj_g_kill_CleanUp_0")};
  end.name = "obj_g_end";
  end.events = {Handler(kEventCreate, 0, "qvl_Object_obj_g_end_Create_0")};
  datapack::ObjectInfo b;
  b.name = "obj_g_b";
  b.events = {Handler(kEventCreate, 0, "qvl_Object_obj_g_b_Create_0"),
              Handler(kEventDestroy, 0, "qvl_Object_obj_g_b_Destroy_0"),
              Handler(kEventCleanUp, 0, "qvl_Object_obj_g_b_CleanUp_0")};
  return {a, kill, child, end, b};
}

// The objects above and a ship (kShip) that collides with ships, with a 16 by 16 sprite (0).
std::vector<std::optional<datapack::ObjectInfo>> ObjectsWithShips() {
  using testing_objects::Handler;
  std::vector<std::optional<datapack::ObjectInfo>> objects = Objects();
  datapack::ObjectInfo ship;
  ship.name = "obj_g_ship";
  ship.sprite = 0;
  ship.events = {Handler(kEventCollision, kShip, "qvl_Object_obj_g_ship_Collision_5"),
                 Handler(kEventOther, 10, "qvl_Object_obj_g_ship_Other_10"),
                 Handler(kEventDestroy, 0, "qvl_Object_obj_g_ship_Destroy_0")};
  objects.push_back(ship);
  return objects;
}

class GameBuiltinsTest : public RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    static const bool registered = (InitGameFunctions(), true);
    (void)registered;
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    Command_ResetGameState();
    g_ExitCode = 0;
  }
  void TearDown() override {
    DebugConsole = savedDebug_;
    g_RoomChange = kRoomChangeNone;
    RoomTest::TearDown();
  }
  // Rooms 0 and 1 in that order; room 0 holds `placed`.
  void Start(std::vector<datapack::RoomInstanceInfo> placed = {},
             const std::vector<std::optional<datapack::ObjectInfo>>& objects = Objects()) {
    ASSERT_TRUE(Load(objects, {Room("rm_g_first", std::move(placed)), Room("rm_g_second")}, {0, 1}));
    Object_BuildEventLists();
    Run_InitGame();
    g_log.clear();
  }
  static CInstance* Created(const Value& ref) {
    EXPECT_EQ(ref.Kind(), uint32_t(kKindRef));
    return Instance_FindById(int32_t(ref.Raw()->v64 & 0xFFFFFFFF));
  }
  static int32_t RefId(const Value& ref) {
    return ref.Kind() == kKindRef ? int32_t(ref.Raw()->v64 & 0xFFFFFFFF) : int32_t(ref.Real());
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(GameBuiltinsTest, CreationRunsPreCreateThenTheStructThenCreateAndReportsMissingObjectsAndLayers) {
  Start();
  CInstance* caller = Run_Room->AddInstance(0, 0, kChild);
  Value s = script::NewStruct();
  script::Member(s.Object(), v_hp) = 7.0;
  Value method;
  Code_CreateMethod(method.Raw(), qvl_Script_game_end_script, s.Object());
  script::Member(s.Object(), v_fn) = method;
  CInstance* made = Created(Call(caller, "instance_create_depth", {Value(5.0), Value(6.0), Value(-10.0), Value(double(kA)), s}));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->i_x, 5);
  EXPECT_EQ(made->i_depth, -10);
  EXPECT_TRUE(made->m_Instflags & kInstCreated);
  // The struct's members are there in Create, not yet in Pre-Create.
  EXPECT_EQ(g_log, (std::vector<std::string>{"a precreate hp=none@" + std::to_string(made->m_id),
                                             "a create hp=7@" + std::to_string(made->m_id)}));
  // The struct's method bound to the struct is bound to the instance; the struct keeps its own.
  const Value copied = script::Member(made, v_fn).Get();
  ASSERT_EQ(copied.Kind(), uint32_t(kKindStruct));
  EXPECT_EQ(static_cast<CScriptRef*>(copied.Object())->m_boundSelf.pObj, made);
  EXPECT_EQ(static_cast<CScriptRef*>(copied.Object())->m_compiled, qvl_Script_game_end_script);
  EXPECT_EQ(static_cast<CScriptRef*>(method.Object())->m_boundSelf.pObj, s.Object());

  const struct {
    const char* what;
    const char* builtin;
    std::vector<Value> args;
    const char* error;
    int32_t resultId;
  } cases[] = {
      {"no such object", "instance_create_depth", {Value(0.0), Value(0.0), Value(0.0), Value(99.0)},
       "Creating instance for non-existing object: 99", -1},
      {"no such layer name", "instance_create_layer", {Value(0.0), Value(0.0), Value("Instances"), Value(double(kA))},
       "instance_create_layer :: specified layer \"Instances\" does not exist", -4},
      {"no such layer id", "instance_create_layer", {Value(0.0), Value(0.0), Value(3.0), Value(double(kA))}, "", -4},
      {"fifth argument not a struct", "instance_create_depth",
       {Value(0.0), Value(0.0), Value(0.0), Value(double(kA)), Value(1.0)}, "argument 5 needs to be a struct", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t before = Run_Room->m_Active.m_Count;
    Value result;
    const std::string error = ErrorOf([&] {
      std::vector<RValue*> pointers;
      for (const Value& v : c.args) pointers.push_back(const_cast<RValue*>(v.Raw()));
      int32_t id = -1;
      Function_Find(c.builtin, &id);
      Code_CallBuiltin(caller, caller, result.Raw(), int32_t(pointers.size()), id, pointers.data());
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Run_Room->m_Active.m_Count, before);
    if (error.empty()) {
      EXPECT_EQ(RefId(result), c.resultId);
    }
  }
  EXPECT_EQ(debug_.text, "Specified layer does not exist\n");
}

TEST_F(GameBuiltinsTest, DestroyRunsItsEventsOnceAlsoFromTheInstancesOwnEvents) {
  Start({Place(kA, 100001), Place(kA, 100002)});
  CInstance* caller = Instance_FindById(100001);
  // Destroyed in its own Create: Destroy and Clean Up once, gone for the rest of its Create.
  CInstance* kill = Created(Call(caller, "instance_create_depth", {Value(0.0), Value(0.0), Value(0.0), Value(double(kKill))}));
  ASSERT_NE(kill, nullptr);
  const std::string k = "@" + std::to_string(kill->m_id);
  EXPECT_EQ(g_log, (std::vector<std::string>{"kill create" + k, "kill destroy" + k, "kill cleanup" + k, "kill exists=0" + k}));
  // A Destroy event that destroys its instance again runs once; (id, false) runs only Clean Up.
  g_log.clear();
  Call(caller, "instance_destroy", {Value(100001.0)});
  Call(caller, "instance_destroy", {Value(100001.0)});
  Call(caller, "instance_destroy", {Value(100002.0), Value(false)});
  EXPECT_EQ(g_log, (std::vector<std::string>{"a destroy@100001", "a cleanup@100001", "a cleanup@100002"}));
  EXPECT_EQ(Call(caller, "instance_exists", {Value(double(kA))}).Real(), 0);
  RValue undefined;
  RValue_InitUndefined(&undefined);
  EXPECT_EQ(Call(caller, "instance_exists", {Value(undefined)}).Real(), 0);
  // The removal pass frees them after the frame.
  Room_RemoveDestroyedInstances();
  EXPECT_EQ(ActiveIds(), std::vector<int32_t>{});
}

TEST_F(GameBuiltinsTest, ACollisionPairRunsBothEventsAndADestroyedInstanceStillRunsWhatItIsSent) {
  ASSERT_TRUE(LoadSprites({Sprite("spr_g_ship", 16, 16)}));
  Start({Place(kShip, 100001, 0, 0), Place(kShip, 100002, 8, 8)}, ObjectsWithShips());
  Run_Step();
  // The first ship's event destroys the second; the second's event still runs, destroys the first
  // (already destroyed: nothing more) and its event_user still reaches User Defined 0.
  ASSERT_EQ(g_log.size(), 6u) << ::testing::PrintToString(g_log);
  const std::string first = g_log[0].substr(g_log[0].find('@'));
  const std::string second = first == "@100001" ? "@100002" : "@100001";
  EXPECT_EQ(g_log, (std::vector<std::string>{"ship hit" + first, "ship destroy" + second, "ship user0" + first,
                                             "ship hit" + second, "ship destroy" + first, "ship user0" + second}));
  // Both were taken out by the step's removal pass, after their events had run.
  EXPECT_EQ(ActiveIds(), std::vector<int32_t>{});
  EXPECT_EQ(Instance_FindById(100001), nullptr);
  EXPECT_EQ(Instance_FindById(100002), nullptr);
}

TEST_F(GameBuiltinsTest, CopyAndChangeRunTheirEventsOnlyWhenAskedAndTheChangeMovesListsAtTheFlush) {
  Start({Place(kB, 100001, 5, 7), Place(kA, 100002)});
  Room_SetInstanceIdCounter(100010);
  CInstance* b = Instance_FindById(100001);
  script::Member(b, v_hp) = Value(3.0);
  // Copies: the caller's state and members under a new id, at the tail; events only when asked.
  CInstance* quiet = Created(Call(b, "instance_copy", {Value(false)}));
  ASSERT_NE(quiet, nullptr);
  EXPECT_EQ(g_log, std::vector<std::string>{});
  CInstance* a = Instance_FindById(100002);
  CInstance* copy = Created(Call(a, "instance_copy", {Value(true)}));
  ASSERT_NE(copy, nullptr);
  const std::string c = "@" + std::to_string(copy->m_id);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a precreate hp=none" + c, "a create hp=none" + c}));
  EXPECT_NE(quiet->m_id, b->m_id);
  EXPECT_EQ(quiet->i_x, 5);
  EXPECT_EQ(quiet->i_y, 7);
  EXPECT_EQ(Hp(quiet), "3");
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002, quiet->m_id, copy->m_id}));
  EXPECT_EQ(Call(b, "instance_number", {Value(double(kB))}).Real(), 2);

  // Changes: (object, perform events) -> the events run and the object afterwards.
  const std::string q = "@" + std::to_string(quiet->m_id);
  const struct {
    CInstance* target;
    int32_t object;
    bool events;
    std::vector<std::string> log;
  } cases[] = {
      {b, kChild, true, {"b destroy@100001", "b cleanup@100001", "a precreate hp=3@100001", "a create hp=3@100001"}},
      {b, kChild, true, {}},  // already of that object
      {quiet, kA, false, {}},
  };
  for (const auto& k : cases) {
    g_log.clear();
    Call(k.target, "instance_change", {Value(double(k.object)), Value(k.events)});
    EXPECT_EQ(g_log, k.log) << k.target->m_id << " into " << k.object;
    EXPECT_EQ(k.target->i_objectindex, k.object);
  }
  // Counted as their new object at once; the object lists follow at the flush.
  EXPECT_EQ(Call(b, "instance_number", {Value(double(kB))}).Real(), 0);
  EXPECT_EQ(Call(b, "instance_number", {Value(double(kChild))}).Real(), 1);
  EXPECT_EQ(Call(b, "instance_number", {Value(double(kA))}).Real(), 4);
  Run_FlushPendingLists();
  EXPECT_EQ(Call(b, "instance_number", {Value(double(kB))}).Real(), 0);
  EXPECT_EQ(Call(b, "instance_number", {Value(double(kA))}).Real(), 4);
  EXPECT_EQ(b->m_Instflags & kInstObjectChanged, 0u);

  // An instance whose Destroy already ran gets only Pre-Create and Create.
  g_log.clear();
  copy->m_Instflags |= kInstDestroying;
  Call(copy, "instance_change", {Value(double(kChild)), Value(true)});
  EXPECT_EQ(g_log, (std::vector<std::string>{"a precreate hp=none" + c, "a create hp=none" + c}));

  // Errors: a missing object, a struct as self; without a room the copy is -1.
  g_log.clear();
  EXPECT_EQ(ErrorOf([&] { Call(b, "instance_change", {Value(42.0), Value(true)}); }),
            "Asking to change into non-existing object: 42");
  Value s = script::NewStruct();
  EXPECT_EQ(ErrorOf([&] { Call(s.Object(), "instance_change", {Value(double(kA)), Value(false)}); }), "not an instance");
  EXPECT_EQ(ErrorOf([&] { Call(s.Object(), "instance_copy", {Value(true)}); }), "not an instance");
  EXPECT_EQ(g_log, std::vector<std::string>{});
  EXPECT_EQ(b->i_objectindex, kChild);
  CRoom* room = Run_Room;
  Run_Room = nullptr;
  const Value none = Call(b, "instance_copy", {Value(true)});
  Run_Room = room;
  EXPECT_EQ(none.Kind(), uint32_t(kKindNumber));
  EXPECT_EQ(none.Real(), -1);
}

TEST_F(GameBuiltinsTest, PositionChangeAndDestroyTakeEveryInstanceWhoseMaskHoldsThePoint) {
  ASSERT_TRUE(LoadSprites({Sprite("spr_g_10", 10, 10)}));
  Start({Place(kB, 100001, 0, 0), Place(kB, 100002, 4, 4), Place(kB, 100003, 50, 0), Place(kA, 100004, 100, 0)});
  for (int32_t id = 100001; id <= 100004; ++id) Instance_FindById(id)->SetSpriteIndex(0);
  CInstance* far = Instance_FindById(100004);
  Value s = script::NewStruct();
  const struct {
    const char* builtin;
    std::vector<Value> args;
    std::vector<std::string> log;
    const char* error;
  } cases[] = {
      // Both overlapping instances, in list order; the one at (50, 0) does not hold the point.
      {"position_change", {Value(5.0), Value(5.0), Value(double(kChild)), Value(true)},
       {"b destroy@100001", "b cleanup@100001", "a precreate hp=none@100001", "a create hp=none@100001",
        "b destroy@100002", "b cleanup@100002", "a precreate hp=none@100002", "a create hp=none@100002"},
       ""},
      {"position_change", {Value(55.0), Value(5.0), Value(double(kA)), Value(false)}, {}, ""},
      {"position_change", {Value(55.0), Value(5.0), Value(42.0), Value(false)}, {}, "Asking to change into non-existing object: 42"},
      {"position_destroy", {Value(9.5), Value(0.0)}, {}, ""},  // right edge is outside
      {"position_destroy", {Value(100.0), Value(9.0)}, {"a destroy@100004", "a cleanup@100004"}, ""},
      {"position_destroy", {Value(100.0), Value(9.0)}, {}, ""},  // destroyed: no longer met
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.builtin) + " " + std::to_string(k.args[0].Real()));
    g_log.clear();
    std::vector<Value> args = k.args;
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(k.builtin, &id));
    std::vector<RValue*> pointers;
    for (Value& v : args) pointers.push_back(v.Raw());
    // The commands need no instance as self: a struct calls them as well.
    const std::string error = ErrorOf([&] {
      Value result;
      Code_CallBuiltin(s.Object(), s.Object(), result.Raw(), int32_t(pointers.size()), id, pointers.data());
    });
    EXPECT_EQ(error, k.error);
    EXPECT_EQ(g_log, k.log);
  }
  EXPECT_EQ(Instance_FindById(100001)->i_objectindex, kChild);
  EXPECT_EQ(Instance_FindById(100002)->i_objectindex, kChild);
  EXPECT_EQ(Instance_FindById(100003)->i_objectindex, kA);
  EXPECT_NE(far->m_Instflags & kInstRemoved, 0u);
  // The changed instances took their new object's sprite (none): the point no longer meets them.
  g_log.clear();
  Call(s.Object(), "position_destroy", {Value(1.0), Value(1.0)});
  EXPECT_EQ(g_log, std::vector<std::string>{});
}

TEST_F(GameBuiltinsTest, CountsAndSearchesSeeLiveInstancesAndTheFirstInListOrderWinsATie) {
  Start({Place(kA, 100001, 10, 0), Place(kChild, 100002, -10, 0), Place(kKill + 0, 100003, 0, 3)});
  // kKill's instance destroyed itself in its Create: it is in no count.
  TdObjectBase* self = Instance_FindById(100001);
  const struct {
    const char* builtin;
    std::vector<Value> args;
    double expected;  // an id, or a real
  } cases[] = {
      {"instance_nearest", {Value(0.0), Value(0.0), Value(double(kA))}, 100001},
      {"instance_furthest", {Value(0.0), Value(0.0), Value(double(kA))}, 100001},
      {"instance_nearest", {Value(-1.0), Value(0.0), Value(-3.0)}, 100002},
      {"instance_furthest", {Value(-1.0), Value(0.0), Value(-3.0)}, 100001},
      {"instance_nearest", {Value(0.0), Value(0.0), Value(100001.0)}, -4},
      {"instance_nearest", {Value(0.0), Value(0.0), Value(42.0)}, -4},
      {"instance_nearest", {Value(0.0), Value(0.0), Value(double(kKill))}, -4},
      {"instance_find", {Value(double(kA)), Value(1.0)}, 100002},
      {"instance_find", {Value(double(kA)), Value(2.0)}, -4},
      {"instance_number", {Value(double(kA))}, 2},
      {"instance_number", {Value(double(kChild))}, 1},
      {"instance_number", {Value(-3.0)}, 2},
      {"instance_number", {Value(-1.0)}, 1},
      {"instance_number", {Value(100003.0)}, 0},
      {"instance_id_get", {Value(1.0)}, 100002},
      {"instance_id_get", {Value(5.0)}, -4},
      {"instance_exists", {Value(100002.0)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(c.args[c.args.size() - 1].Real()));
    std::vector<Value> args = c.args;
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(c.builtin, &id));
    std::vector<RValue*> pointers;
    for (Value& v : args) pointers.push_back(v.Raw());
    Value result;
    Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), id, pointers.data());
    EXPECT_EQ(RefId(result), c.expected);
  }
}

TEST_F(GameBuiltinsTest, ActivationIsSeenAtOnceByCountsAndMovesTheInstancesAtTheFlush) {
  Start({Place(kA, 100001, 0, 0), Place(kA, 100002, 100, 100), Place(kChild, 100003, 200, 200)});
  CInstance* caller = Instance_FindById(100001);
  Call(caller, "instance_deactivate_all", {Value(true)});
  EXPECT_EQ(Call(caller, "instance_number", {Value(double(kA))}).Real(), 1);  // the caller stays
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002, 100003}));     // nothing moved yet
  Run_FlushPendingLists();
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001}));
  // Activated: counted at once, moved back at the flush.
  Call(caller, "instance_activate_object", {Value(double(kChild))});
  EXPECT_EQ(Call(caller, "instance_number", {Value(double(kA))}).Real(), 2);
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001}));
  Run_FlushPendingLists();
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100003}));
  // Regions: without a sprite the position decides; an edge counts as inside.
  Call(caller, "instance_activate_region", {Value(50.0), Value(50.0), Value(50.0), Value(50.0), Value(true)});
  Run_FlushPendingLists();
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100003, 100002}));
  // Deactivating a region around the caller with not-me leaves it active.
  Call(caller, "instance_deactivate_region", {Value(-5.0), Value(-5.0), Value(10.0), Value(10.0), Value(true), Value(true)});
  Call(caller, "instance_deactivate_object", {Value(100003.0)});
  Run_FlushPendingLists();
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002}));
  Call(caller, "instance_activate_all");
  Run_FlushPendingLists();
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002, 100003}));
}

TEST_F(GameBuiltinsTest, CommandsNeedingAnInstanceReportAStructAsSelf) {
  Start({Place(kA, 100001)});
  Value s = script::NewStruct();
  EXPECT_EQ(ErrorOf([&] { Call(s.Object(), "instance_destroy"); }), "not an instance");
  EXPECT_EQ(Call(s.Object(), "instance_number", {Value(-1.0)}).Real(), 0);
  EXPECT_EQ(Call(s.Object(), "instance_exists", {Value(-1.0)}).Real(), 0);
  Call(s.Object(), "instance_deactivate_all", {Value(true)});  // not me: no caller to keep
  Call(s.Object(), "instance_activate_object", {Value(-1.0)});
  Run_FlushPendingLists();
  EXPECT_EQ(ActiveIds(), std::vector<int32_t>{});
}

TEST_F(GameBuiltinsTest, RoomCommandsSetThePendingWordAndReportBadRooms) {
  Start({Place(kA, 100001)});
  TdObjectBase* self = Instance_FindById(100001);
  EXPECT_EQ(Call(self, "room_next", {Value(0.0)}).Real(), 1);
  EXPECT_EQ(Call(self, "room_next", {Value(1.0)}).Real(), -1);  // the last room: no error
  EXPECT_EQ(Call(self, "room_next", {Value(7.0)}).Real(), -1);
  EXPECT_EQ(Call(self, "room_previous", {Value(1.0)}).Real(), 0);
  EXPECT_EQ(Call(self, "room_previous", {Value(0.0)}).Real(), -1);
  EXPECT_EQ(Call(self, "transition_exists", {Value(0.0)}).Real(), -1);
  const struct {
    const char* what;
    std::function<void()> call;
    const char* error;
    int32_t word;
  } cases[] = {
      {"goto", [&] { Call(self, "room_goto", {Value(1.0)}); }, "", 1},
      {"restart", [&] { Call(self, "room_restart"); }, "", 0},
      {"next", [&] { Call(self, "room_goto_next"); }, "", 1},
      {"unknown room", [&] { Call(self, "room_goto", {Value(9.0)}); }, "Unexisting room number: 9", 9},
      {"before the first", [&] { Call(self, "room_goto_previous"); }, "Moving to previous room before the first room.", -1},
      {"game restart", [&] { Call(self, "game_restart"); }, "", -200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_RoomChange = kRoomChangeNone;
    EXPECT_EQ(ErrorOf(c.call), c.error);
    // A reported error raises before the stop is written: the word holds what was asked.
    EXPECT_EQ(g_RoomChange, c.word);
  }
  // After game_end a room change is refused with console text and the game still ends.
  g_RoomChange = kRoomChangeNone;
  output.text.clear();
  debug_.text.clear();
  Call(self, "game_end");
  Call(self, "room_goto", {Value(1.0)});
  EXPECT_EQ(g_RoomChange, -100);
  EXPECT_EQ(debug_.text, "Unable to change room when exiting the game\n");
  Call(self, "game_end", {Value(4.0)});
  EXPECT_EQ(output.text, "###game_end###0\n###game_end###4\n");
  EXPECT_EQ(g_ExitCode, 4);
}

TEST_F(GameBuiltinsTest, GameChangePassesOnlyFilesInsideTheGameAndSaveFolders) {
  // The game folder is the test's working folder.
  GameFolders_SetGameFile((plat::Fs_CurrentDirectory() + "/game.win").c_str());
  const std::string here = plat::Fs_CurrentDirectory();
  EXPECT_EQ(Command_GameChangeArguments(here.c_str(), "-game other.win -noaudio -output \"../../etc/x\" -debugoutput /tmp/x.log -headless"),
            (std::vector<std::string>{"-game", "other.win", "-noaudio", "-headless"}));
  GameFolders_SetGameFile(nullptr);
}

// The launch as game_change makes it: this executable, the kept arguments, then the game ends; a
// launch that fails leaves the game running.
std::vector<std::string> g_launched;
std::string g_launchFolder;
bool g_launchFails = false;
plat::ProcessHandle* RecordSpawn(const std::vector<std::string>& argv, const std::string& folder, int* error) {
  g_launched = argv;
  g_launchFolder = folder;
  *error = 2;
  static int handle;
  return g_launchFails ? nullptr : reinterpret_cast<plat::ProcessHandle*>(&handle);
}
bool NotRunning(plat::ProcessHandle*, int* code) {
  *code = 0;
  return false;
}
void Forget(plat::ProcessHandle*) {}

TEST_F(GameBuiltinsTest, GameChangeStartsTheRunnerAndEndsTheGameOnlyWhenTheLaunchWorked) {
  Start({Place(kA, 100001)});
  const plat::ProcessOps ops = {RecordSpawn, NotRunning, Forget};
  plat::Process_SetOps(&ops);
  GameFolders_SetGameFile((plat::Fs_CurrentDirectory() + "/game.win").c_str());
  TdObjectBase* self = Instance_FindById(100001);
  g_launchFails = true;
  Call(self, "game_change", {Value("/sub"), Value("-game /etc/passwd -noaudio")});
  EXPECT_EQ(g_RoomChange, kRoomChangeNone);
  EXPECT_NE(debug_.text.find("CreateProcess() failed with error code: 0x2\n"), std::string::npos) << debug_.text;
  g_launchFails = false;
  Call(self, "game_change", {Value("/sub"), Value("-game /etc/passwd -noaudio")});
  EXPECT_EQ(g_launched, (std::vector<std::string>{plat::Process_ExecutablePath(), "-noaudio"}));
  EXPECT_EQ(g_launchFolder, plat::Fs_CurrentDirectory() + "/sub");
  EXPECT_EQ(g_RoomChange, -100);
  plat::Process_SetOps(nullptr);
  GameFolders_SetGameFile(nullptr);
}

// The runner on a packed game whose instance calls game_end(3) and game_end() in its Create event;
// with `endScript` the game-end script calls game_end(5).
void RunGameEnding(const std::string& file) {
  std::vector<std::string> args = {"runner", "-game", file, "-headless", "-outputdebugstring"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::exit(Runner_Main(int(argv.size()), argv.data()));
}

std::string PackGameEnding(bool endScript) {
  datapack::GameDescription game;
  game.header.version = 17;
  game.header.gameName = "game_end_test";
  game.header.roomOrder = {0};
  // The code entries are the compiled ones up to the Create event, in code-index order.
  const CompiledScriptInfo& tables = CompiledCode_Tables();
  const int32_t create = CompiledCode_FindCodeIndex("qvl_Object_obj_g_end_Create_0");
  const int32_t script = CompiledCode_FindCodeIndex("qvl_Script_game_end_script");
  EXPECT_GE(create, 0);
  EXPECT_GE(script, 0);
  if (endScript) game.gameEnd = std::vector<uint32_t>{uint32_t(script)};
  datapack::CodeInfo code;
  for (int32_t i = 0; i <= std::max(create, script); ++i) {
    datapack::CodeEntryInfo entry;
    entry.name = tables.scripts[i].functionName;
    code.entries.push_back(entry);
  }
  game.code = code;
  auto objects = Objects();
  objects[kEnd]->events = {datapack::ObjectEventInfo{kEventCreate, 0, uint32_t(create), true}};
  for (int32_t k : {kA, kKill}) objects[size_t(k)]->events.clear();
  game.objects = objects;
  datapack::RoomInfo room;
  room.name = "rm_end";
  datapack::RoomInstanceInfo end;
  end.object = kEnd;
  end.id = 100001;
  room.instances = {end};
  game.rooms = std::vector<std::optional<datapack::RoomInfo>>{room};
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("game_end_" + std::to_string(std::random_device{}()) + ".win");
  const std::vector<uint8_t> bytes = datapack::BuildGameData(game);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return file.string();
}

TEST(GameEndExitCode, TheRunnerExitsWithGameEndsCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string plain = PackGameEnding(false);
  EXPECT_EXIT(RunGameEnding(plain), ::testing::ExitedWithCode(3), "###game_end###3\n###game_end###3\n");
  std::filesystem::remove(plain);
  // The game-end scripts run once, and their own game_end only sets the exit code.
  const std::string scripted = PackGameEnding(true);
  EXPECT_EXIT(RunGameEnding(scripted), ::testing::ExitedWithCode(5),
              "game-end script\n###game_end###5\n###game_end###5\n");
  std::filesystem::remove(scripted);
}

}  // namespace function_game_test
}  // namespace
