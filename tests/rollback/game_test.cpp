// Rollback games as compiled scripts play them on a packed game with managed objects: session
// creation and the first frame, the sync test running frames twice and catching an impure object,
// the managed-object guards, room changes on a sync frame, leaving, player objects, the session's
// random generator, the listener's state dumps and its events, and the rollback builtins' texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/Run_Command.h"
#include "core/Code_Error.h"
#include "core/Function_Struct.h"
#include "core/Memory_Manager.h"
#include "core/Value_Text.h"
#include "library/Function_Method.h"
#include "data/Support.h"
#include "rollback_game_fixture.h"

namespace {
namespace game_test {

using script::Value;
using testing_rollback::CallBuiltin;
using testing_rollback::g_failures;
using testing_rollback::MemberReal;
using testing_rollback::MemberText;
using testing_rollback::ReadVariable;
using testing_rooms::g_log;
using testing_rooms::Log;

// Each value is the position of its object in the list StartGame hands to Start, so the two orders
// must change together: kPlain is 3 because obj_rbg_plain comes fourth there.
enum : int32_t { kPlayer, kWatch, kImpure, kPlain };

// Each test plugs its own behaviour into the watcher through these two hooks. An empty hook does
// nothing, and both are emptied before and after each test so that no lambda is run by a later
// one.
std::function<void(TdObjectBase*)> g_watchStep;
std::function<void(TdObjectBase*)> g_watchDestroy;
int32_t g_outside = 0;  // state no saved state holds

// Runs f; a reported error is logged as "error <text>" and the event carries on.
void Guarded(TdObjectBase* self, const std::function<void()>& f) {
  // Without the catch a refused operation would leave the event, and the statements after it in
  // the same hook would not be tried. Only TdQVLException is caught; other exceptions pass
  // through.
  try {
    f();
  } catch (const TdQVLException& e) {
    Log(self, "error " + e.Details()->message);
  }
}
// A member write as compiled code's variable setter makes it (with the managed-object checks).
void SetMember(TdObjectBase* self, const char* name, double value) {
  RValue v;
  RValue_InitReal(&v, value);
  self->SetVariable(Variable_FindOrAddName(name), kNoArrayIndex, &v);
}
// The frame builtins hold a 64-bit integer, so v64 is read directly instead of going through a
// real.
std::string Frame() { return std::to_string(int64_t(ReadVariable("rollback_current_frame").Raw()->v64)); }
std::string Bool(TdObjectBase* o, const char* name) { return MemberReal(o, name) != 0 ? "true" : "false"; }
// The pointer owns nothing: the Value it came from is gone on return, so callers read the struct
// at once and fetch it again after the next event.
TdObjectBase* EventParam() { return ReadVariable("rollback_event_param").Raw()->pObj; }

void LogStart(TdObjectBase* self) {
  TdObjectBase* p = EventParam();
  Log(self, "start first=" + Bool(p, "first_start") + " player=" + std::to_string(int(MemberReal(p, "player_id"))) +
                " n=" + std::to_string(int(MemberReal(p, "num_players"))));
}
// Not every event's parameter struct has a player_id, and MemberReal gives NaN for a missing
// member. Event 1001 from player 1 is logged as "event 1001 player=1", while code 2000 is logged
// as just "event 2000".
void LogEvent(TdObjectBase* self) {
  const int64_t id = ReadVariable("rollback_event_id").Raw()->v64;
  const double player = MemberReal(EventParam(), "player_id");
  Log(self, "event " + std::to_string(id) + (std::isnan(player) ? "" : " player=" + std::to_string(int(player))));
}

// The macro's arguments return in the handler names StartGame registers: Create, 0 of this object
// is qvl_Object_obj_rbg_player_Create_0. Both places must agree for the event to be found.
QVL_EVENT(obj_rbg_player, Create, 0) {
  Log(self, "player create id=" + std::to_string(int(MemberReal(self, "player_id"))) + " local=" +
                Bool(self, "player_local") + " name=" + MemberText(self, "player_name") + " type=" +
                MemberText(self, "player_type"));
}
// The player object and the watcher both answer the start event, and the instance id at the end of
// the log line tells which of them received it.
QVL_EVENT(obj_rbg_player, Other, 77) { LogStart(self); }
QVL_EVENT(obj_rbg_watch, Step, 0) {
  Log(self, "step frame=" + Frame());
  // The hook runs after the step line is logged, so what it logs follows that line, and a hook
  // that destroys the instance still leaves the step on record.
  if (g_watchStep) g_watchStep(self);
}
QVL_EVENT(obj_rbg_watch, Destroy, 0) {
  if (g_watchDestroy) g_watchDestroy(self);
}
QVL_EVENT(obj_rbg_watch, Other, 77) { LogStart(self); }
QVL_EVENT(obj_rbg_watch, Other, 78) { LogEvent(self); }
// The counter goes on rising when a frame is run again, which makes the object impure: frame 0
// writes 0, frame 1 writes 1, and the second run of frame 1 writes 2.
QVL_EVENT(obj_rbg_impure, Step, 0) { SetMember(self, "hp", g_outside++); }

// A test calls StartGame first, then the set-up builtins such as rollback_define_player, then
// rollback_create_game, and runs the game with Frames. Results are read from g_log, the debug text
// and the rollback context.
class RollbackGame : public testing_rollback::RollbackGameTest {
 protected:
  void SetUp() override {
    RollbackGameTest::SetUp();
    g_watchStep = nullptr;
    g_watchDestroy = nullptr;
    g_outside = 0;
  }
  void TearDown() override {
    // The hooks go before the base class tears down, so an event raised during that clean-up finds
    // nothing of the test to run.
    g_watchStep = nullptr;
    g_watchDestroy = nullptr;
    RollbackGameTest::TearDown();
  }

  // rm_rbg_a holds a managed watcher (100001) and what else is placed; rm_rbg_b is empty.
  void StartGame(std::vector<datapack::RoomInstanceInfo> placed = {}) {
    using testing_objects::Handler;
    datapack::ObjectInfo player = Object("obj_rbg_player", -1,
                                         {Handler(kEventCreate, 0, "qvl_Object_obj_rbg_player_Create_0"),
                                          Handler(kEventOther, 77, "qvl_Object_obj_rbg_player_Other_77")});
    // Player objects have to be managed; an unmanaged one makes the first frame report an error,
    // as PlayerObjectsMustExistAndBeManaged shows with obj_rbg_plain.
    player.managed = true;
    datapack::ObjectInfo watch = Object("obj_rbg_watch", -1,
                                        {Handler(kEventStep, 0, "qvl_Object_obj_rbg_watch_Step_0"),
                                         Handler(kEventDestroy, 0, "qvl_Object_obj_rbg_watch_Destroy_0"),
                                         Handler(kEventOther, 77, "qvl_Object_obj_rbg_watch_Other_77"),
                                         Handler(kEventOther, 78, "qvl_Object_obj_rbg_watch_Other_78")});
    watch.managed = true;
    datapack::ObjectInfo impure =
        Object("obj_rbg_impure", -1, {Handler(kEventStep, 0, "qvl_Object_obj_rbg_impure_Step_0")});
    impure.managed = true;
    // The watcher takes the first place and id 100001, which the expected log lines spell out.
    // Instances a test adds therefore start at 100002.
    placed.insert(placed.begin(), Place(kWatch, 100001));
    // Room order matters too: rm_rbg_b is room 1, the number the room change test asks for.
    // obj_rbg_plain has neither handlers nor the managed flag and serves as the unmanaged
    // counterpart.
    Start({player, watch, impure, Object("obj_rbg_plain")}, {Room("rm_rbg_a", std::move(placed)), Room("rm_rbg_b")});
  }
  // Returns the log lines that begin with prefix, in log order. Searching backwards from position
  // 0 can match at the very start only, so a prefix found later in a line does not count.
  static std::vector<std::string> Matching(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : g_log)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  // The search resumes one character after each hit, so overlapping matches count as well: "aa"
  // occurs twice in "aaa".
  static int32_t Count(const std::string& text, const std::string& part) {
    int32_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  testing_rollback::FailureScope failures_;
};

TEST_F(RollbackGame, ASinglePlayerGameStartsOnItsFirstFrameWithItsPlayerObject) {
  StartGame();
  Call("rollback_define_player", {Value(double(kPlayer))});
  // The false turns the sync test off. Calls that leave this argument out run in sync test mode,
  // even with a single player.
  Call("rollback_create_game", {Value(1.0), Value(false)});
  EXPECT_EQ(TakeDebug(), "Starting in single player mode.\n");
  EXPECT_FALSE(ReadVariable("rollback_game_running").Bool());
  // No frame has been confirmed yet, and 0 would already mean the first one, hence -1.
  EXPECT_EQ(ReadVariable("rollback_confirmed_frame").Raw()->v64, -1);
  Frames(1);
  const std::string debug = TakeDebug();
  EXPECT_NE(debug.find("Game is running! You are player 0.\n"), std::string::npos);
  EXPECT_NE(debug.find("Creating 1 player objects in room.\nCreating player object for player 0.\n"),
            std::string::npos);
  ASSERT_EQ(Rollback_Context().playerObjects.size(), 1u);
  // The id is handed out at run time, so the expected log is put together from the context's
  // record of it.
  const int32_t playerId = Rollback_Context().playerObjects.at(0);
  // The start event first (no Rollback Event for the running event), then the player object, then the frame.
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "start first=true player=0 n=1@100001",
                       "player create id=0 local=true name=player 0 type=User@" + std::to_string(playerId),
                       "step frame=0@100001"}));
  EXPECT_TRUE(Instance_FindById(playerId)->m_Instflags & kInstCreated);
  // On the "Instances" layer, at its depth.
  EXPECT_EQ(Instance_FindById(playerId)->m_layerId, 7);
  EXPECT_EQ(Instance_FindById(playerId)->i_depth, 50);
  EXPECT_TRUE(ReadVariable("rollback_game_running").Bool());
  // The current frame is the one to run next: the step above saw frame 0, and after it the counter
  // stands at 1 with frame 0 confirmed.
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 1);
  EXPECT_EQ(ReadVariable("rollback_confirmed_frame").Raw()->v64, 0);
  Frames(2);
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 3);
  EXPECT_TRUE(g_failures.stops.empty());
}

TEST_F(RollbackGame, TheSyncTestRunsEachFrameTwiceWithoutADesync) {
  StartGame();
  Call("rollback_define_player", {Value(double(kPlayer))});
  Call("rollback_create_game", {Value(2.0)});
  EXPECT_EQ(TakeDebug(), "Starting in local synctest mode, all events will fire twice.\n");
  Frames(6);
  EXPECT_TRUE(g_failures.stops.empty()) << debug_.text;
  EXPECT_EQ(Rollback_Context().playerObjects.size(), 2u);
  // The first frame runs once (nothing to verify yet); each later one is run again from the state before it.
  const std::vector<std::string> steps = Matching("step");
  // Six frames give 1 + 5 * 2 = 11 steps: frame 0 once, frames 1 to 5 twice.
  EXPECT_EQ(steps.size(), 11u) << ::testing::PrintToString(g_log);
  // The "@" closes the number, so that only frame 5 itself can match and not a longer number
  // starting with 5.
  EXPECT_EQ(Count(::testing::PrintToString(steps), "step frame=5@"), 2);
  // Running a frame again does not advance the counter, so it shows 6 and not 11.
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 6);
  // Player 1 is the guest of the sync test.
  const TdObjectBase* guest = Instance_FindById(Rollback_Context().playerObjects.at(1));
  ASSERT_NE(guest, nullptr);
  EXPECT_EQ(MemberText(const_cast<TdObjectBase*>(guest), "player_type"), "Guest");
}

// A struct the sync test restores with its instance's state prints its members, as the struct it was
// made from printed them, and instanceof names the restored one as parsed JSON is named.
TEST_F(RollbackGame, AStructRestoredByTheSyncTestPrintsItsMembers) {
  // The static initialiser installs the struct runtime once per process, however often the test is
  // repeated.
  static const bool installed = [] {
    InitStructFunctions();  // the struct runtime: the text of structs, as the runner has it
    return true;
  }();
  (void)installed;
  // The first step makes the struct and returns; later steps find it in the instance and log its
  // text and its instanceof name. The slot is looked up anew each time, because restoring a state
  // puts another struct in place of the one made here.
  g_watchStep = [](TdObjectBase* self) {
    const int32_t id = Variable_FindOrAddName("rbg_kept");
    RValue* kept = self->GetSlot(id);
    if (kept == nullptr || RValue_GetKind(kept) != kKindStruct) {
      RValue made;
      RValue_InitUndefined(&made);
      Code_CreateStruct(&made);
      made.pObj->AddReal("a", 1, 0);
      self->SetVariable(id, kNoArrayIndex, &made);
      // Gives up the local reference only after the instance has taken the struct; later steps
      // still find it in the slot.
      RValue_FreeIfManaged(&made);
      return;
    }
    char* pos = nullptr;
    char* text = nullptr;
    int32_t capacity = 0;
    // Starts from a null buffer with capacity 0, so the text is allocated by the call and has to
    // be freed below through MemoryManager. The null check in the log line matters because a
    // std::string cannot be built from a null pointer.
    RValue_AppendText(&pos, &text, &capacity, kept);
    RValue name;
    RValue_InitUndefined(&name);
    F_Instanceof(&name, nullptr, nullptr, 1, kept);
    Log(self, std::string("kept ") + (text != nullptr ? text : "") + " " + RValue_StringText(&name));
    MemoryManager::Free(text);
    RValue_FreeIfManaged(&name);
  };
  StartGame();
  Call("rollback_define_player", {Value(double(kPlayer))});
  Call("rollback_create_game", {Value(2.0)});
  Frames(6);
  EXPECT_TRUE(g_failures.stops.empty()) << debug_.text;
  const std::vector<std::string> kept = Matching("kept");
  ASSERT_GE(kept.size(), 8u) << ::testing::PrintToString(g_log);
  int32_t restored = 0;
  for (const std::string& line : kept) {
    // A struct straight from Code_CreateStruct is named Object and a restored one struct. Which of
    // them a step meets depends on whether its frame is a repeat, but the members must print the
    // same in both.
    EXPECT_TRUE(line == "kept { a : 1 } Object@100001" || line == "kept { a : 1 } struct@100001") << line;
    if (line == "kept { a : 1 } struct@100001") ++restored;
  }
  // Without this count the test would also pass if no state were ever restored.
  EXPECT_GT(restored, 0) << "the sync test restored the struct";
}

TEST_F(RollbackGame, AnImpureObjectGivesBothDumpsTheDiffAndAFailedEnd) {
  StartGame({Place(kImpure, 100002)});
  Call("rollback_create_game", {Value(1.0)});
  // The first frame is not checked; the second is run again and differs.
  Frames(2);
  // The vector must hold exactly one entry, so the failure both happens and ends the game a single
  // time.
  ASSERT_EQ(g_failures.stops, std::vector<int32_t>{kRollbackFailureExitCode});
  const std::string debug = TakeDebug();
  // One summary belongs to the state of the first run and one to that of the second, so that the
  // two can be compared.
  EXPECT_EQ(Count(debug, "** state summary **\n"), 2);
  EXPECT_NE(debug.find("- obj_rbg_impure, x: "), std::string::npos);
  EXPECT_NE(debug.find("hp"), std::string::npos) << debug;
}

TEST_F(RollbackGame, ManagedInstancesAreReadOnlyBeforeTheStartAndWhileDrawing) {
  StartGame();
  g_watchStep = [](TdObjectBase* self) { Guarded(self, [self] { SetMember(self, "hp", 1); }); };
  // With a manual start the frame still runs its step, but the start event is held back, and until
  // then managed instances refuse writes.
  Call("rollback_use_manual_start");
  Call("rollback_create_game", {Value(2.0)});
  Frames(1);
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "step frame=0@100001",
                       "error Writing to variable 'hp' in managed object 'obj_rbg_watch' which is read-only. Managed "
                       "object can't be changed before the game has started@100001"}));
  // Once started, the step may write; a destruction waits for its frame's confirmation (at once in
  // the sync test) and its Destroy event then runs in the draw phase, where writing is refused.
  Call("rollback_start_game");
  // These calls are not wrapped in Guarded, since neither is expected to be refused once the game
  // has started.
  g_watchStep = [](TdObjectBase* self) {
    SetMember(self, "hp", 2);
    Instance_Destroy(self);
  };
  g_watchDestroy = [](TdObjectBase* self) { Guarded(self, [self] { SetMember(self, "hp", 3); }); };
  g_log.clear();
  Frames(1);
  // The instance may already have left the room or only carry the removed flag; both count as
  // destroyed.
  EXPECT_TRUE(Instance_FindById(100001) == nullptr || (Instance_FindById(100001)->m_Instflags & kInstRemoved));
  const std::vector<std::string> errors = Matching("error");
  ASSERT_FALSE(errors.empty()) << ::testing::PrintToString(g_log);
  EXPECT_EQ(errors.back(),
            "error Writing to variable 'hp' in managed object 'obj_rbg_watch' which is read-only. Managed object can't "
            "be changed during the draw event@100001");
  // The Destroy event had a write refused, yet the depth must be back at 0 after the frame.
  EXPECT_EQ(g_managed_read_only_depth, 0);
  EXPECT_TRUE(g_failures.stops.empty());
}

// Compiled scripts' member writes (assignment, compound assignment, increment) meet the same check.
TEST_F(RollbackGame, CompiledMemberWritesToManagedInstancesAreReadOnlyBeforeTheStart) {
  StartGame();
  g_watchStep = [](TdObjectBase* self) {
    // One Member serves all three kinds of write. hp is still unset when += and ++ run, yet each
    // logs the refused write as its error, and the closing line shows that no value got through.
    const script::Member hp(self, NameIdRecord{"hp", Variable_FindOrAddName("hp")});
    Guarded(self, [&] { hp = 1; });
    Guarded(self, [&] { hp += 1; });
    Guarded(self, [&] { ++hp; });
    Log(self, "hp set=" + std::to_string(!hp.IsUnset()));
  };
  Call("rollback_use_manual_start");
  Call("rollback_create_game", {Value(2.0)});
  Frames(1);
  const std::string refused =
      "error Writing to variable 'hp' in managed object 'obj_rbg_watch' which is read-only. Managed object can't be "
      "changed before the game has started@100001";
  EXPECT_EQ(g_log, (std::vector<std::string>{"step frame=0@100001", refused, refused, refused, "hp set=0@100001"}));
  // Once started, the same writes go through.
  Call("rollback_start_game");
  g_log.clear();
  Frames(1);
  EXPECT_TRUE(Matching("error").empty()) << ::testing::PrintToString(g_log);
  // The three writes give 1, then 2, then 3. Because the plain assignment comes first, a repeated
  // run of the frame ends at 3 as well.
  EXPECT_EQ(MemberReal(Instance_FindById(100001), "hp"), 3);
}

TEST_F(RollbackGame, ManagedInstancesAreNeitherCreatedNorDestroyedBeforeTheStart) {
  StartGame();
  g_watchStep = [](TdObjectBase* self) {
    // Each attempt has its own guard, so the refused creation does not keep the destruction from
    // being tried.
    Guarded(self, [] { Command_InstanceCreateDepth(kWatch, 0, 0, 0, nullptr, nullptr); });
    Guarded(self, [self] { Instance_Destroy(self); });
  };
  Call("rollback_use_manual_start");
  Call("rollback_create_game", {Value(1.0), Value(false)});
  Frames(1);
  EXPECT_EQ(Matching("error"),
            (std::vector<std::string>{
                "error Unable to create managed object during draw or destroy event and before the rollback start "
                "event. Managed object can't be changed before the game has started@100001",
                "error Unable to destroy managed object during draw or destroy event and before the rollback start "
                "event.@100001"}));
  // The refusal must leave no trace: a mark left behind could still remove the instance later.
  EXPECT_FALSE(Instance_FindById(100001)->m_Instflags & (kInstRemoved | kInstMarkedForDestroy));
}

TEST_F(RollbackGame, AManagedDestructionWaitsForItsFrameToBeConfirmed) {
  StartGame({Place(kPlain, 100002)});
  g_watchDestroy = [](TdObjectBase* self) { Log(self, "destroy"); };
  // No session is created here. The rollback state is set by hand to frame 5 with only frame 4
  // confirmed, which leaves the watcher's destruction one frame short of confirmation.
  Run_SetRollbackActive(true);
  Run_SetRollbackFrame(5);
  Run_SetRollbackConfirmedFrame(4);
  CInstance* watch = Instance_FindById(100001);
  Instance_Destroy(watch);
  Instance_Destroy(Instance_FindById(100002));  // not managed: at once
  EXPECT_TRUE(Instance_FindById(100002)->m_Instflags & kInstRemoved);
  EXPECT_EQ(watch->m_destroyFrame, 5);
  EXPECT_TRUE(watch->m_Instflags & kInstMarkedForDestroy);
  // The sweep runs with destroy frame 5 and confirmed frame 4, so it has to pass over the watcher
  // and leave its Destroy event unrun.
  Room_RemoveDestroyedInstances();
  EXPECT_EQ(g_log, std::vector<std::string>{});
  EXPECT_FALSE(watch->m_Instflags & kInstRemoved);
  // Once frame 5 is confirmed the removal runs its Destroy event.
  Run_SetRollbackConfirmedFrame(5);
  Room_RemoveDestroyedInstances();
  EXPECT_EQ(g_log, std::vector<std::string>{"destroy@100001"});
  // Looks the instance up by id instead of using watch, which may no longer point to a live
  // instance after the sweep.
  EXPECT_EQ(Instance_FindById(100001), nullptr);
}

TEST_F(RollbackGame, PlayerObjectsMustExistAndBeManaged) {
  StartGame();
  // The object index is not checked here: 99 is accepted and only reported when the first frame
  // tries to create the player object.
  Call("rollback_define_player", {Value(99.0)});
  Call("rollback_create_game", {Value(1.0), Value(false)});
  Frames(1);
  EXPECT_NE(TakeDebug().find("Creating player object for player 0.\nCould not find the provided player object: 99.\n"),
            std::string::npos);
  // Clears the first game's session and definitions so that a second game can be set up within the
  // same test.
  Rollback_ResetContext();
  Call("rollback_define_player", {Value(double(kPlain))});
  Call("rollback_create_game", {Value(1.0), Value(false)});
  EXPECT_EQ(testing_core::ErrorOf([] { Frames(1); }), "Player objects must be managed when running multiplayer games.");
}

TEST_F(RollbackGame, ARoomChangeOnASyncFrameMakesNewPlayerObjectsAndAStartEvent) {
  StartGame();
  Call("rollback_define_player", {Value(double(kPlayer))});
  Call("rollback_create_game", {Value(1.0), Value(false)});
  Frames(2);
  // Frames 0 and 1 have already run, so the request falls in frame 2, the number the debug text
  // names.
  g_watchStep = [](TdObjectBase*) { g_RoomChange = 1; };
  g_log.clear();
  TakeDebug();
  Frames(1);
  g_watchStep = nullptr;
  EXPECT_NE(TakeDebug().find("Success sync_on_frame: 2, change room to 1.\n"), std::string::npos);
  EXPECT_EQ(Run_RoomIndex, 1);
  const int32_t playerId = Rollback_Context().playerObjects.at(0);
  ASSERT_NE(Instance_FindById(playerId), nullptr);
  // The order differs from the first start: the player object is created before the start event
  // and is the one to receive it, since rm_rbg_b has no watcher. first_start is now false.
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "step frame=2@100001",
                       "player create id=0 local=true name=player 0 type=User@" + std::to_string(playerId),
                       "start first=false player=0 n=1@" + std::to_string(playerId)}));
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 3);
}

TEST_F(RollbackGame, LeavingResetsOnTheNextFrameAndTheOrdinaryStepFollows) {
  StartGame();
  Call("rollback_create_game", {Value(1.0), Value(false)});
  Frames(2);
  Call("rollback_leave_game");
  g_log.clear();
  TakeDebug();
  Frames(1);
  EXPECT_EQ(TakeDebug(), "Resetting the game state\n");
  // The frame that carries out the reset runs no step at all. The next one is an ordinary step,
  // outside any session, which is why it sees frame 0.
  EXPECT_EQ(g_log, std::vector<std::string>{});
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 0);
  Frames(1);
  EXPECT_EQ(g_log, std::vector<std::string>{"step frame=0@100001"});
  EXPECT_EQ(TakeDebug(), "");
  // Set-up is open again.
  EXPECT_EQ(ErrorOfCall("rollback_use_manual_start"), "");
}

TEST_F(RollbackGame, LeavingWithoutASessionResetsAtOnce) {
  StartGame();
  EXPECT_FALSE(CallBuiltin(nullptr, "rollback_join_game", {}).Bool());
  EXPECT_EQ(TakeDebug(), "Warning: You can only join multiplayer games in the velmirkz target.\n");
  // The failed join leaves the random seed locked even though there is no session; leaving is what
  // unlocks it.
  EXPECT_EQ(ErrorOfCall("random_set_seed", {Value(5.0)}), "The random number seed is set to be read-only");
  Call("rollback_leave_game");
  EXPECT_EQ(TakeDebug(), "Resetting the game state\n");
  EXPECT_EQ(ErrorOfCall("random_set_seed", {Value(5.0)}), "");
  // The complaint is about the empty struct and not about the time of the call, which shows that
  // inputs may be defined again.
  EXPECT_EQ(ErrorOfCall("rollback_define_input", {script::NewStruct()}), "Empty input definition.");
}

TEST_F(RollbackGame, WithoutAPlayerObjectEachPlayerIsOnlyAnnounced) {
  StartGame();
  Call("rollback_create_game", {Value(2.0)});
  Frames(1);
  const std::string manual =
      "If player objects are created manually, make sure they are managed or multiplayer may not work correctly.\n";
  EXPECT_EQ(Count(TakeDebug(), manual), 2);
  // Players without an object are still recorded, with -1 in place of an instance id.
  EXPECT_EQ(Rollback_Context().playerObjects, (std::map<int32_t, int32_t>{{0, -1}, {1, -1}}));
}

TEST_F(RollbackGame, AMissingLayerIsReported) {
  StartGame();
  // With the fixture's layer renamed, neither the requested "bg" nor the default Instances layer
  // can be found.
  testing_rollback::g_layerName = "other";
  Call("rollback_define_player", {Value(double(kPlayer)), Value("bg")});
  Call("rollback_create_game", {Value(1.0), Value(false)});
  EXPECT_EQ(testing_core::ErrorOf([] { Frames(1); }),
            "Could not get the layer to create players. You should pass layer name to the rollback_define_player "
            "function or create Instances layer.");
}

TEST_F(RollbackGame, RandomSeedingIsRefusedInAStepOfARunningGame) {
  StartGame();
  g_watchStep = [](TdObjectBase* self) {
    Guarded(self, [self] { CallBuiltin(self, "random_set_seed", {Value(3.0)}); });
  };
  Call("rollback_create_game", {Value(1.0), Value(false)});
  Frames(1);
  EXPECT_EQ(Matching("error"), std::vector<std::string>{"error The random number seed is set to be read-only@100001"});
  // Outside the step the runner's own generator may be seeded again.
  EXPECT_EQ(ErrorOfCall("random_set_seed", {Value(3.0)}), "");
}

TEST_F(RollbackGame, AStateSavedAtFrameTenReloadsItsFrameAndRandomValues) {
  StartGame();
  Call("rollback_create_game", {Value(1.0), Value(false)});
  Frames(10);
  Rollback::QVSessionListener* listener = Rollback_GetListener();
  uint8_t* state = nullptr;
  int32_t size = 0;
  int32_t* ids = nullptr;
  int32_t idsSize = 0;
  // The listener hands out both buffers to the caller, who returns them with FreeBuffer once the
  // state has been loaded.
  ASSERT_TRUE(listener->SaveGameState(&state, &size, &ids, &idsSize));
  // Drawing three values, and then running three more frames, moves the generator away from the
  // saved state. Only a load that restores it can give the same three values again.
  const uint32_t after[3] = {Random_Next(), Random_Next(), Random_Next()};
  Frames(3);
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 13);
  ASSERT_TRUE(listener->LoadGameState(state, size, ids, idsSize));
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 10);
  // The frame is kept for the scripts and in the runner, and both must go back to 10.
  EXPECT_EQ(Run_GetRollbackFrame(), 10);
  const uint32_t again[3] = {Random_Next(), Random_Next(), Random_Next()};
  EXPECT_EQ(std::vector<uint32_t>(after, after + 3), std::vector<uint32_t>(again, again + 3));
  listener->FreeBuffer(state);
  listener->FreeBuffer(ids);
}

TEST_F(RollbackGame, ALoggedStateOfThirtyThreeBytesPrintsTwoLinesOfBytes) {
  StartGame();
  // 33 bytes are one more than a line holds: 0x00 to 0x1f fill the first line and 0x20 stands
  // alone on the second.
  uint8_t state[33];
  for (int32_t i = 0; i < 33; ++i) state[i] = uint8_t(i);
  g_bErrorsSuppressed = true;  // the summary cannot read instances from these bytes
  EXPECT_FALSE(Rollback_GetListener()->LogGameState("state-original.log", state, 33));
  g_bErrorsSuppressed = false;
  const std::string debug = TakeDebug();
  std::string first;
  for (int32_t i = 0; i < 32; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x ", i);
    first += hex;
  }
  EXPECT_NE(debug.find("\n" + first + "\n20 \n--------------------------\n"), std::string::npos) << debug;
  // Finding the text at position 0 means the dump opens with the summary, ahead of the bytes.
  EXPECT_EQ(debug.rfind("--------------------------\n** state summary **\n", 0), 0u);
}

TEST_F(RollbackGame, SessionEventsBecomeRollbackEvents) {
  StartGame();
  RollbackEvent unknown;
  unknown.code = 2000;
  Rollback_GetListener()->OnEvent(unknown);
  EXPECT_EQ(g_log, std::vector<std::string>{"event 2000@100001"});
  // An unknown code is passed on with an empty parameter struct; its member table may be absent or
  // hold nothing, and both are accepted.
  EXPECT_EQ(EventParam()->m_members == nullptr || EventParam()->m_members->Used() == 0, true);
  // A synchronising event with a total of 0 counts no progress and divides by nothing.
  RollbackEvent sync;
  sync.code = 1001;
  sync.player = 1;
  sync.size = 1;
  Rollback_GetListener()->OnEvent(sync);
  EXPECT_EQ(TakeDebug(), "Synchronizing with player 1, progress: 0%\n");
  EXPECT_EQ(g_log.back(), "event 1001 player=1@100001");
}

TEST_F(RollbackGame, NetworkEventsReachTheContextAndTheScripts) {
  StartGame();
  Call("rollback_define_player", {Value(double(kPlayer))});
  Call("rollback_create_game", {Value(1.0), Value(false)});
  Frames(1);
  RollbackContext& c = Rollback_Context();
  // Hands the listener an event as the session would. The text is copied with its terminator to
  // offset at in the data, because not every event has its text at the start.
  auto raise = [](int32_t code, int32_t player, int32_t size, const char* text = nullptr, size_t at = 0) {
    RollbackEvent e;
    e.code = code;
    e.player = player;
    e.size = size;
    if (text != nullptr) std::memcpy(e.data + at, text, std::strlen(text) + 1);
    Rollback_GetListener()->OnEvent(e);
  };
  TakeDebug();
  g_log.clear();
  // A player joins: its object is made on the layer; it disconnects: the object goes.
  raise(1016, 1, 0);
  ASSERT_EQ(c.playerObjects.count(1), 1u);
  const int32_t joined = c.playerObjects.at(1);
  EXPECT_NE(Instance_FindById(joined), nullptr);
  raise(1004, 1, 0);
  EXPECT_EQ(c.playerObjects.count(1), 0u);
  EXPECT_TRUE(Instance_FindById(joined) == nullptr || (Instance_FindById(joined)->m_Instflags & kInstRemoved));
  // For this event the size field carries the timeout, 250, which appears in the debug text.
  raise(1006, 0, 250);
  EXPECT_EQ(c.players.at(0).status, "INTERRUPTED");
  // A size of -1 stands for a message to everyone here.
  raise(1013, 0, -1, "hello");
  EXPECT_EQ(MemberText(EventParam(), "message"), "hello");
  EXPECT_EQ(TakeDebug(),
            "Player 1 joined the game.\nCreating player object for player 1.\nDisconnected from player 1.\n"
            "Connection to player 0 interrupted, timeout: 250\n"
            "Received chat message from player 0 to everyone: \"hello\".\n");
  EXPECT_EQ(Matching("event"), (std::vector<std::string>{"event 1016@100001", "event 1004 player=1@100001",
                                                        "event 1006 player=0@100001", "event 1013@100001"}));
  // A time sync pauses the frames: begin, poll and collect only, until its time has come.
  raise(1005, 30, 0);
  EXPECT_GT(c.waitUntil, 0);
  g_log.clear();
  Frames(1);
  EXPECT_EQ(g_log, std::vector<std::string>{});
  // 1 is a time long past, so the next frame ends the pause at once and the test need not wait.
  // The field then returns to 0, meaning no pause.
  c.waitUntil = 1;
  Frames(1);
  EXPECT_EQ(c.waitUntil, 0);
  EXPECT_EQ(Matching("step").size(), 1u);
  // An ended game leaves rollback mode and resets on the next frame.
  raise(1012, 0, 0, "bye", 4);
  EXPECT_NE(TakeDebug().find("The game has ended. Error: bye\n"), std::string::npos);
  EXPECT_FALSE(g_rollback_mode);
  // The event itself only marks the reset; the session stays in place until the next frame drops
  // it.
  EXPECT_TRUE(c.resetPending);
  Frames(1);
  EXPECT_EQ(c.session, nullptr);
}

TEST_F(RollbackGame, PreferencesSetDuringCreationRaiseTwoEvents) {
  StartGame();
  Value prefs = script::NewStruct();
  prefs.Object()->AddReal("colour", 7, 0);
  Call("rollback_use_player_prefs", {prefs});
  Call("rollback_create_game", {Value(2.0)});
  // Both events are raised inside rollback_create_game, one for each player, before any frame has
  // run.
  EXPECT_EQ(g_log, (std::vector<std::string>{"event 1014 player=0@100001", "event 1014 player=1@100001"}));
  const RValue* given = EventParam()->GetSlot(Variable_FindSlot("preferences"));
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(MemberReal(given->pObj, "colour"), 7);
  const Value back = Call("rollback_get_player_prefs", {Value(1.0)});
  ASSERT_EQ(back.Kind(), uint32_t(kKindStruct));
  EXPECT_EQ(MemberReal(back.Object(), "colour"), 7);
  // Asking for a player the two-player game does not have gives undefined and no error.
  EXPECT_EQ(Call("rollback_get_player_prefs", {Value(3.0)}).Kind(), uint32_t(kKindUndefined));
  Call("rollback_start_game");
  Frames(1);
  EXPECT_TRUE(ReadVariable("rollback_game_running").Bool());
  EXPECT_EQ(ErrorOfCall("rollback_set_player_prefs", {prefs}),
            "rollback_set_player_prefs has to be called before rollback_start_game.");
}

}  // namespace game_test
}  // namespace
