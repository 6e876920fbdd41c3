// Room start, end and change with compiled test objects: the order of the creation, start and end
// events, room changes asked for from events, persistent instances and rooms, restart and game end,
// deactivated instances, and a packed game that leaves its room and comes back.
#include <gtest/gtest.h>

#include "room_fixture.h"
#include "runner_games.h"

#include "app/Runner_Main.h"
#include "objects/Collision_Tree.h"
#include "objects/RTree.h"
#include "platform/window.h"
#include "room/Room_Layers.h"

#include "data/Http_Request.h"
#include "input/Gamepad_Class.h"
#include "input/Gamepad_Devices.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"

namespace {

using testing_rooms::g_log;
using testing_rooms::Log;
using testing_rooms::RoomTest;

script::Variable v_hp("rm_hp");

enum : int32_t { kA, kKeep, kGoto, kPlain };

// Every event an instance of obj_rm_a can receive, logged.
QVL_EVENT(obj_rm_a, PreCreate, 0) { Log(self, "a precreate"); }
QVL_EVENT(obj_rm_a, Create, 0) { Log(self, "a create"); }
QVL_EVENT(obj_rm_a, Other, 2) { Log(self, "a game start"); }
QVL_EVENT(obj_rm_a, Other, 3) { Log(self, "a game end"); }
QVL_EVENT(obj_rm_a, Other, 4) { Log(self, "a room start"); }
QVL_EVENT(obj_rm_a, Other, 5) { Log(self, "a room end"); }
QVL_EVENT(obj_rm_a, CleanUp, 0) { Log(self, "a cleanup"); }
QVL_EVENT(obj_rm_a, Step, 0) { Log(self, "a step"); }

// A persistent object that counts its Create events in rm_hp.
QVL_EVENT(obj_rm_keep, Create, 0) {
  QVL_FRAME;
  Log(self, "keep create");
  script::Member(self, v_hp) = 1.0;
}
QVL_EVENT(obj_rm_keep, Other, 2) { Log(self, "keep game start"); }
QVL_EVENT(obj_rm_keep, Other, 3) { Log(self, "keep game end"); }
QVL_EVENT(obj_rm_keep, Other, 4) {
  QVL_FRAME;
  Log(self, "keep room start");
  script::Member(self, v_hp) += 1.0;
}
QVL_EVENT(obj_rm_keep, Other, 5) { Log(self, "keep room end"); }
QVL_EVENT(obj_rm_keep, CleanUp, 0) { Log(self, "keep cleanup"); }

// Asks for room 1 from its Create event.
QVL_EVENT(obj_rm_goto, Create, 0) {
  Log(self, "goto create");
  Command_RoomGoto(1);
}
QVL_EVENT(obj_rm_goto, Other, 2) { Log(self, "goto game start"); }
QVL_EVENT(obj_rm_goto, Other, 4) { Log(self, "goto room start"); }

// Creation codes: instances' (with self the instance) and rooms' (with a struct as self).
QVL_EVENT(rm_code, Instance, 0) { Log(self, "instance code"); }
QVL_EVENT(rm_code, PreInstance, 0) { Log(self, "instance precode"); }
QVL_EVENT(rm_code, Room, 0) { Log(self, "room code"); }

class RoomRunTest : public RoomTest {
 protected:
  std::vector<std::optional<datapack::ObjectInfo>> Objects() {
    using testing_objects::Handler;
    datapack::ObjectInfo keep = Object("obj_rm_keep", -1,
                                       {Handler(kEventCreate, 0, "qvl_Object_obj_rm_keep_Create_0"),
                                        Handler(kEventOther, 2, "qvl_Object_obj_rm_keep_Other_2"),
                                        Handler(kEventOther, 3, "qvl_Object_obj_rm_keep_Other_3"),
                                        Handler(kEventOther, 4, "qvl_Object_obj_rm_keep_Other_4"),
                                        Handler(kEventOther, 5, "qvl_Object_obj_rm_keep_Other_5"),
                                        Handler(kEventCleanUp, 0, "qvl_Object_obj_rm_keep_CleanUp_0")});
    keep.persistent = true;
    return {Object("obj_rm_a", -1,
                   {Handler(kEventPreCreate, 0, "qvl_Object_obj_rm_a_PreCreate_0"),
                    Handler(kEventCreate, 0, "qvl_Object_obj_rm_a_Create_0"),
                    Handler(kEventOther, 2, "qvl_Object_obj_rm_a_Other_2"),
                    Handler(kEventOther, 3, "qvl_Object_obj_rm_a_Other_3"),
                    Handler(kEventOther, 4, "qvl_Object_obj_rm_a_Other_4"),
                    Handler(kEventOther, 5, "qvl_Object_obj_rm_a_Other_5"),
                    Handler(kEventCleanUp, 0, "qvl_Object_obj_rm_a_CleanUp_0"),
                    Handler(kEventStep, 0, "qvl_Object_obj_rm_a_Step_0")}),
            keep,
            Object("obj_rm_goto", -1,
                   {Handler(kEventCreate, 0, "qvl_Object_obj_rm_goto_Create_0"),
                    Handler(kEventOther, 2, "qvl_Object_obj_rm_goto_Other_2"),
                    Handler(kEventOther, 4, "qvl_Object_obj_rm_goto_Other_4")}),
            Object("obj_rm_plain")};
  }

  // Room 0: an a with both creation codes, a keeper; room creation code. Room 1: another a.
  void LoadTwoRooms(bool firstPersistent = false) {
    datapack::RoomInstanceInfo a = Place(kA, 100001);
    a.creationCode = int32_t(testing_objects::Code("qvl_Object_rm_code_Instance_0"));
    a.preCreationCode = int32_t(testing_objects::Code("qvl_Object_rm_code_PreInstance_0"));
    datapack::RoomInfo first = Room("rm_first", {a, Place(kKeep, 100002)}, firstPersistent);
    first.creationCode = int32_t(testing_objects::Code("qvl_Object_rm_code_Room_0"));
    ASSERT_TRUE(Load(Objects(), {first, Room("rm_second", {Place(kA, 100003)})}, {0, 1}));
    Object_BuildEventLists();
  }
};

TEST_F(RoomRunTest, GameStartRunsTheCreationEventsAndCodesInTheirOrder) {
  LoadTwoRooms();
  Run_InitGame();
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "a precreate@100001", "instance precode@100001", "a create@100001", "instance code@100001",
                       "keep create@100002", "a game start@100001", "keep game start@100002", "room code",
                       "a room start@100001", "keep room start@100002"}));
  EXPECT_EQ(Run_RoomIndex, 0);
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002}));
  // The room's caption and size came from the record into the running copy.
  ASSERT_NE(Run_Room, nullptr);
  EXPECT_STREQ(Run_Room->m_caption, "caption of rm_first");
}

TEST_F(RoomRunTest, RoomChangeEndsTheRoomAndCarriesPersistentInstancesWithOrWithoutTheCollector) {
  for (bool collector : {true, false}) {
    SCOPED_TRACE(collector ? "collector runs" : "collector off");
    GC_SetEnabled(collector);
    LoadTwoRooms();
    Run_InitGame();
    CInstance* keep = Instance_FindById(100002);
    ASSERT_NE(keep, nullptr);
    g_log.clear();
    Command_RoomGoto(1);
    EXPECT_FALSE(Run_HandleRoomChange());
    // The room's script runners, made while the collector ran and freed at once without it, leave
    // none of the collector's tables holding them.
    std::string failure;
    EXPECT_TRUE(GC_VerifyHeap(&failure)) << failure;
    // Room End on the old room's instances, Clean Up as its copy goes (second-generation data); the
    // keeper gets no Create in the new room but Room Start.
    EXPECT_EQ(g_log, (std::vector<std::string>{"a room end@100001", "keep room end@100002", "a cleanup@100001",
                                               "a precreate@100003",
                                               "a create@100003", "a room start@100003", "keep room start@100002"}));
    EXPECT_EQ(Instance_FindById(100002), keep);
    EXPECT_EQ(Instance_FindById(100001), nullptr);
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100003, 100002}));
    EXPECT_EQ(script::Member(keep, v_hp).Get().Real(), 3.0);  // Create 1, two Room Starts
    EXPECT_EQ(TimesListed(keep), 1);
    // And back again into a fresh copy of the first room: the keeper's id is not placed twice.
    Command_RoomGoto(0);
    Run_HandleRoomChange();
    EXPECT_EQ(TimesListed(keep), 1);
    EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002}));
    Run_FreeRunningRooms();
    Room_Init();
  }
}

TEST_F(RoomRunTest, APersistentRoomComesBackWithoutCreateEvents) {
  LoadTwoRooms(true);
  Run_InitGame();
  Command_RoomGoto(1);
  Run_HandleRoomChange();
  // Away, the first room's instances leave the id map and their object's lists.
  EXPECT_EQ(Instance_FindById(100001), nullptr);
  EXPECT_EQ(Object_Get(kA)->m_exactInstances.count, 1);
  g_log.clear();
  Command_RoomGoto(0);
  Run_HandleRoomChange();
  EXPECT_EQ(g_log, (std::vector<std::string>{"a room end@100003", "keep room end@100002", "a cleanup@100003",
                                             "a room start@100001",
                                             "keep room start@100002"}));
  EXPECT_NE(Instance_FindById(100001), nullptr);
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100002}));
}

TEST_F(RoomRunTest, RoomGotoInAFirstCreateStillRunsGameStartAndRoomStartThenSwitches) {
  ASSERT_TRUE(Load(Objects(), {Room("rm_first", {Place(kGoto, 100001)}), Room("rm_second", {Place(kA, 100002)})},
                   {0, 1}));
  Object_BuildEventLists();
  Run_InitGame();
  EXPECT_EQ(g_log, (std::vector<std::string>{"goto create@100001", "goto game start@100001",
                                             "goto room start@100001", "a precreate@100002", "a create@100002",
                                             "a room start@100002"}));
  EXPECT_EQ(Run_RoomIndex, 1);
}

// The pad events the restart posted, as "<event_type> <pad_index>".
std::vector<std::string> g_padEvents;
void NotePadEvent(int32_t event, int32_t map) {
  if (event != 75) return;
  CDS_Map* m = DsMap_Get(map);
  RValue type, pad;
  Code_InitStringConst(&type, "event_type");
  Code_InitStringConst(&pad, "pad_index");
  g_padEvents.push_back(std::string(RValue_GetStringText(&m->Find(&type)->value)) + " " +
                        std::to_string(RValue_ToInt32(&m->Find(&pad)->value)));
  RValue_Free(&type);
  RValue_Free(&pad);
}

TEST_F(RoomRunTest, RestartAndGameEnd) {
  LoadTwoRooms();
  Run_InitGame();
  g_log.clear();
  // The restarted game hears of the connected pads again. The table starts empty: records an
  // earlier test left in it would be dropped unfreed.
  Gamepad_Shutdown();
  Gamepad_SetCount(3);
  g_Gamepads[0] = new CGamepad(1, 1);
  g_Gamepads[2] = new CGamepad(1, 1);
  g_Gamepads[0]->SetConnected(true);
  g_Gamepads[2]->SetConnected(true);
  Async_ClearList();
  Command_GameRestart();
  EXPECT_FALSE(Run_HandleRoomChange());
  g_padEvents.clear();
  Async_ProcessList(NotePadEvent);
  EXPECT_EQ(g_padEvents, (std::vector<std::string>{"gamepad discovered 0", "gamepad discovered 2"}));
  Gamepad_Shutdown();
  // Room End, Game End, Clean Up of persistent instances, then of the others as the room goes; the
  // keeper does not survive the restart.
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "a room end@100001", "keep room end@100002", "a game end@100001", "keep game end@100002",
                       "keep cleanup@100002", "a cleanup@100001", "a precreate@100001", "instance precode@100001",
                       "a create@100001",
                       "instance code@100001", "keep create@100002", "a game start@100001", "keep game start@100002",
                       "room code", "a room start@100001", "keep room start@100002"}));
  EXPECT_EQ(script::Member(Instance_FindById(100002), v_hp).Get().Real(), 2.0);
  g_log.clear();
  g_RoomChange = -100;
  EXPECT_TRUE(Run_HandleRoomChange());
  Run_EndGame();
  EXPECT_EQ(g_log, (std::vector<std::string>{"a room end@100001", "keep room end@100002", "a game end@100001",
                                             "keep game end@100002", "keep cleanup@100002", "a cleanup@100001"}));
  EXPECT_EQ(Run_Room, nullptr);
  EXPECT_EQ(Instance_FindById(100002), nullptr);
}

TEST_F(RoomRunTest, DeactivatedInstancesReceiveNoEventsAndComeBackAtTheEnd) {
  ASSERT_TRUE(Load(Objects(), {Room("rm_first", {Place(kA, 100001), Place(kA, 100002), Place(kA, 100003)})}, {0}));
  Object_BuildEventLists();
  Run_InitGame();
  CInstance* middle = Instance_FindById(100002);
  middle->Deactivate();
  // Deactivating and reactivating between two flushes leaves it where it was.
  Instance_FindById(100003)->Deactivate();
  Instance_FindById(100003)->Activate();
  Room_ApplyActivation();
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100003}));
  EXPECT_EQ(Run_Room->m_Deactive.m_Count, 1);
  EXPECT_EQ(Object_Get(kA)->m_exactInstances.count, 2);
  g_log.clear();
  Event_PerformAll(kEventStep, 0);
  Event_PerformList(kEventStep, 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a step@100001", "a step@100003", "a step@100001", "a step@100003"}));
  middle->Activate();
  Room_ApplyActivation();
  EXPECT_EQ(ActiveIds(), (std::vector<int32_t>{100001, 100003, 100002}));
  EXPECT_EQ(Object_Get(kA)->m_exactInstances.count, 3);
}

TEST_F(RoomRunTest, AnUnknownRoomStopsTheGameAfterTheFrame) {
  LoadTwoRooms();
  Run_InitGame();
  // From a script the report unwinds the call: the word names the unknown room until the frame ends,
  // where entering it fails and stops the game.
  EXPECT_THROW(Command_RoomGoto(7), TdQVLException);
  EXPECT_FALSE(Run_HandleRoomChange());
  EXPECT_EQ(Run_Room, nullptr);
  EXPECT_TRUE(Run_HandleRoomChange());
  // A report that returns stops the game at once.
  g_bExceptionsEnabled = false;
  g_RoomChange = kRoomChangeNone;
  Command_RoomGoto(7);
  EXPECT_EQ(g_RoomChange, -400);
  g_bExceptionsEnabled = true;
  // An empty room order starts nothing and stops.
  ASSERT_TRUE(Load(Objects(), {Room("rm_only")}, {}));
  Run_FreeRunningRooms();
  g_RoomChange = kRoomChangeNone;
  Run_InitGame();
  EXPECT_EQ(Run_Room, nullptr);
  EXPECT_EQ(g_RoomChange, -400);
}

}  // namespace

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace room_revisit {

// A packed game that leaves rm_rv_play (a coin at 32,32 and a player away from it at 200,32) and
// comes back, as many times as the row asks; on the last visit the player stands on the coin and
// keeps moving over its spot, and the coin's copy of that visit is destroyed on contact (by its own
// Collision event or by the player's). Ten steps later the player asks every query where the coin
// was and prints what answered.
enum class Way { kGotoAndBack, kRoomRestart, kGameRestart };
Way g_way = Way::kGotoAndBack;
int g_visits = 2;           // visits of rm_rv_play, the last one with the contact
int g_visit = 0;            // visits so far (the player's Room Start)
int g_finalSteps = 0;
int g_contacts = 0;         // Collision events of the destroying side
int g_stale = 0;            // events whose self or other is no instance of the running room
int g_coinCreates = 0;
int g_miscounted = 0;       // earlier visits on which instance_number of the coin was not 1

constexpr double kCoin = 0;
constexpr double kAwayRoom = 1;
constexpr double kAll = -3;
constexpr float kCoinX = 32;

// An instance the running room holds and the id map finds.
bool Live(TdObjectBase* object) {
  auto* instance = static_cast<CInstance*>(object);
  if (Run_Room == nullptr) return false;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom)
    if (i == instance) return Instance_FindById(i->m_id) == i && !i->IsAbsent();
  return false;
}

void Check(TdObjectBase* self) {
  if (!Live(self)) ++g_stale;
}

// A builtin whose answer is a number, and one called for what it does.
double Number(TdObjectBase* self, const char* name, std::initializer_list<script::Value> args) {
  return testing_runner::CallBuiltin(self, name, args).Real();
}
void Do(TdObjectBase* self, const char* name, std::initializer_list<script::Value> args) {
  testing_runner::CallBuiltin(self, name, args);
}

QVL_EVENT(obj_rv_coin, Create, 0) {
  QVL_FRAME;
  ++g_coinCreates;
  static_cast<CInstance*>(self)->SetAlarm(0, 2);
}
QVL_EVENT(obj_rv_coin, Step, 0) { Check(self); }
QVL_EVENT(obj_rv_coin, Alarm, 0) {
  Check(self);
  static_cast<CInstance*>(self)->SetAlarm(0, 2);
}
QVL_EVENT(obj_rv_coin, Draw, 0) { Check(self); }
QVL_EVENT(obj_rv_coin, Collision, 1) {
  QVL_FRAME;
  ++g_contacts;
  Check(self);
  Check(other);
  Do(self, "instance_destroy", {});
}
QVL_EVENT(obj_rv_player, Collision, 0) {
  QVL_FRAME;
  ++g_contacts;
  Check(self);
  Check(other);
  Do(self, "instance_destroy", {double(static_cast<CInstance*>(other)->m_id)});
}

QVL_EVENT(obj_rv_player, Other, 4) {
  if (++g_visit == g_visits) static_cast<CInstance*>(self)->SetPosition(kCoinX, kCoinX);
}

// What answers where the coin was, once it is gone.
void Report(TdObjectBase* self) {
  int coins = 0, instances = 0;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
    ++instances;
    if (i->i_objectindex == int32_t(kCoin)) ++coins;
  }
  int withCoin = 0, withAll = 0;
  TdObjectBase* other = self;
  QVL_WITH(kCoin) ++withCoin;
  QVL_WITH(kAll) ++withAll;
  // Instance elements of the room's layers, and those that hold no instance of the room.
  int elements = 0, strayElements = 0;
  for (CLayer* layer = Run_Room->m_layers.first; layer != nullptr; layer = layer->next)
    for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next) {
      if (e->type != eLayerElementType_Instance) continue;
      ++elements;
      CInstance* held = static_cast<CLayerInstanceElement*>(e)->instance;
      if (held == nullptr || !Live(held) || Instance_FindById(static_cast<CLayerInstanceElement*>(e)->instanceId) != held)
        ++strayElements;
    }
  // Leaves of the collision tree that are no instance of the room.
  int strayLeaves = 0;
  if (RTree* tree = CollisionTree_Get())
    tree->Search(RTreeRect{-1e6f, -1e6f, 1e6f, 1e6f}, [](CInstance* found, void* count) {
      if (!Live(found)) ++*static_cast<int*>(count);
      return true;
    }, &strayLeaves);
  const double spot = kCoinX + 8;
  std::fprintf(stderr,
               "contacts=%d stale=%d creates=%d miscounted=%d coins=%d instances=%d number=%g exists=%g place=%g meeting=%g "
               "position=%g point=%g rectangle=%g circle=%g line=%g placeall=%g pointall=%g with=%d all=%d count=%g "
               "elements=%d stray=%d leaves=%d\n",
               g_contacts, g_stale, g_coinCreates, g_miscounted, coins, instances, Number(self, "instance_number", {kCoin}),
               Number(self, "instance_exists", {kCoin}), Number(self, "instance_place", {kCoinX, kCoinX, kCoin}),
               Number(self, "place_meeting", {kCoinX, kCoinX, kCoin}),
               Number(self, "instance_position", {spot, spot, kCoin}),
               Number(self, "collision_point", {spot, spot, kCoin, false, false}),
               Number(self, "collision_rectangle", {kCoinX, kCoinX, spot, spot, kCoin, false, false}),
               Number(self, "collision_circle", {spot, spot, 6, kCoin, false, false}),
               Number(self, "collision_line", {0, spot, 100, spot, kCoin, false, false}),
               Number(self, "instance_place", {kCoinX, kCoinX, kAll}),
               Number(self, "collision_point", {spot, spot, kAll, false, true}), withCoin, withAll,
               script::Builtin(self, NameIdRecord{"instance_count", BuiltinVar_Find("instance_count")}).Get().Real(),
               elements, strayElements, strayLeaves);
  std::fflush(stderr);
}

QVL_EVENT(obj_rv_player, Step, 0) {
  QVL_FRAME;
  Check(self);
  if (g_visit < g_visits) {
    // Leave while the coin of this visit is still there, the only one the room and its object know.
    if (Number(self, "instance_number", {kCoin}) != 1) ++g_miscounted;
    switch (g_way) {
      case Way::kGotoAndBack: Do(self, "room_goto", {kAwayRoom}); break;
      case Way::kRoomRestart: Do(self, "room_restart", {}); break;
      case Way::kGameRestart: Do(self, "game_restart", {}); break;
    }
    return;
  }
  // Moving over the spot makes the player look for partners every frame.
  ++g_finalSteps;
  static_cast<CInstance*>(self)->SetPosition(kCoinX + float(g_finalSteps % 2), kCoinX);
  if (g_finalSteps < 10) return;
  Report(self);
  Do(self, "game_end", {});
}
QVL_EVENT(obj_rv_away, Step, 0) {
  QVL_FRAME;
  Do(self, "room_goto", {0});
}

std::string Manifest(bool persistent, bool coinDestroys) {
  const std::string contact = coinDestroys
                                  ? R"(, { "type": "Collision", "other": "obj_rv_player", "code": "qvl_Object_obj_rv_coin_Collision_1" })"
                                  : "";
  const std::string playerContact =
      coinDestroys ? "" : R"(, { "type": "Collision", "other": "obj_rv_coin", "code": "qvl_Object_obj_rv_player_Collision_0" })";
  return std::string(R"({
  "header": { "version": 17, "name": "revisit" },
  "sprites": [ { "name": "spr_rv", "width": 16, "height": 16 } ],
  "objects": [
    { "name": "obj_rv_coin", "sprite": "spr_rv", "events": [
        { "type": "Create", "code": "qvl_Object_obj_rv_coin_Create_0" },
        { "type": "Step", "code": "qvl_Object_obj_rv_coin_Step_0" },
        { "type": "Alarm", "subtype": 0, "code": "qvl_Object_obj_rv_coin_Alarm_0" },
        { "type": "Draw", "code": "qvl_Object_obj_rv_coin_Draw_0" })") + contact + R"( ] },
    { "name": "obj_rv_player", "sprite": "spr_rv", "events": [
        { "type": "Other", "subtype": 4, "code": "qvl_Object_obj_rv_player_Other_4" },
        { "type": "Step", "code": "qvl_Object_obj_rv_player_Step_0" })" + playerContact + R"( ] },
    { "name": "obj_rv_away", "events": [ { "type": "Step", "code": "qvl_Object_obj_rv_away_Step_0" } ] } ],
  "rooms": [
    { "name": "rm_rv_play", "persistent": )" + (persistent ? "true" : "false") + R"(, "speed": 60,
      "instances": [ { "object": "obj_rv_coin", "x": 32, "y": 32 }, { "object": "obj_rv_player", "x": 200, "y": 32 } ] },
    { "name": "rm_rv_away", "speed": 60, "instances": [ { "object": "obj_rv_away" } ] } ]
})";
}

class RoomRevisitTest : public testing_runner::RunnerFolderTest {
 protected:
  RoomRevisitTest() : RunnerFolderTest("room_revisit_") {}
};

// However the room is left and entered again, the instance placed in it is there once per visit:
// the contact on the last visit gives one Collision event between instances of that visit, and
// nothing of an earlier visit answers a query, runs an event, or stays in the tree or on a layer.
TEST_F(RoomRevisitTest, APlacedInstanceIsThereOncePerVisitHoweverTheRoomIsLeft) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  const struct {
    const char* name;
    Way way;
    int visits;
    bool persistent;
    bool coinDestroys;
    int creates;
  } rows[] = {
      {"room_goto away and back, the player destroys", Way::kGotoAndBack, 2, false, false, 2},
      {"room_goto away and back, the coin destroys itself", Way::kGotoAndBack, 2, false, true, 2},
      {"four visits", Way::kGotoAndBack, 4, false, false, 4},
      {"room_restart", Way::kRoomRestart, 2, false, false, 2},
      {"room_restart, three visits, the coin destroys itself", Way::kRoomRestart, 3, false, true, 3},
      {"game_restart", Way::kGameRestart, 2, false, false, 2},
      {"a persistent room's return", Way::kGotoAndBack, 3, true, false, 1},
      {"a persistent room restarted, the coin destroys itself", Way::kRoomRestart, 2, true, true, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    g_way = row.way;
    g_visits = row.visits;
    const std::string manifest = (dir_ / "revisit.json").string(), game = (dir_ / "revisit.win").string();
    std::ofstream(manifest, std::ios::binary) << Manifest(row.persistent, row.coinDestroys);
    const auto [code, errors] = testing_runner::PackWithCodeList(manifest, game, list);
    ASSERT_EQ(code, 0) << errors;
    const auto play = [&] {
      Runner_SetWindowLayer(&plat::Window_NullOps());
      std::exit(testing_runner::RunRunner({"-game", game, "-outputdebugstring"}));
    };
    EXPECT_EXIT(play(), ::testing::ExitedWithCode(0),
                "contacts=1 stale=0 creates=" + std::to_string(row.creates) +
                    " miscounted=0 coins=0 instances=1 number=0 exists=0 place=-4 meeting=0 position=-4 point=-4 rectangle=-4 "
                    "circle=-4 line=-4 placeall=-4 pointall=-4 with=0 all=1 count=1 elements=1 stray=0 leaves=0\n");
  }
}

}  // namespace room_revisit
}  // namespace
