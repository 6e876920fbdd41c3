// The rollback builtins and variables as compiled scripts call them: registration order, the set-up
// builtins refused after a game is created, player counts, the network message, player information
// and input before and after the start, preferences, the variables before a session, api_env and the
// texts on the debug console.
#include <gtest/gtest.h>

#include <functional>

#include "core/Code_Error.h"
#include "data/Support.h"
#include "draw/Sprite_Class.h"
#include "rollback_game_fixture.h"

namespace {
namespace functions_test {

using script::Value;
using testing_core::ErrorOf;
using testing_rollback::CallBuiltin;
using testing_rollback::MemberReal;
using testing_rollback::MemberText;
using testing_rollback::ReadVariable;

// Object indexes, in the order SetUp hands the two objects to Start: obj_rbf_m is 0 and obj_rbf_u
// is 1. Reordering that list means reordering these.
enum : int32_t { kManaged, kPlain };

// Each test begins in a room with one managed instance, 100001, and one unmanaged instance,
// 100002. Tests find them by id when it matters which instance makes the call.
class RollbackBuiltins : public testing_rollback::RollbackGameTest {
 protected:
  void SetUp() override {
    RollbackGameTest::SetUp();
    datapack::ObjectInfo managed = Object("obj_rbf_m");
    // Set before Start, because the braced list there copies the object description.
    managed.managed = true;
    Start({managed, Object("obj_rbf_u")}, {Room("rm_rbf", {Place(kManaged, 100001), Place(kPlain, 100002)})});
  }
  void TearDown() override {
    // The command line outlives a test. Leaving only the program name drops the api_env parameters
    // one test puts there, so they cannot decide the server in a later one.
    const char* none[] = {"runner"};
    CommandLine_SetParams(1, none);
    RollbackGameTest::TearDown();
  }
  testing_rollback::FailureScope failures_;
};

TEST_F(RollbackBuiltins, TheyRegisterInTheirOrderWithTheirCounts) {
  const std::pair<const char*, int32_t> expected[] = {
      {"rollback_use_manual_start", 0},         {"rollback_use_late_join", 0},
      {"rollback_chat", 2},                     {"rollback_use_player_prefs", 1},
      {"rollback_set_player_prefs", 1},         {"rollback_get_player_prefs", 1},
      {"rollback_define_player", 1},            {"rollback_define_input", 1},
      {"rollback_define_mock_input", 1},        {"rollback_define_input_frame_delay", 1},
      {"rollback_define_extra_network_latency", 1}, {"rollback_create_game", 1},
      {"rollback_join_game", 1},                {"rollback_start_game", 1},
      {"rollback_leave_game", 1},               {"rollback_get_input", 1},
      {"rollback_get_info", 1},                 {"rollback_use_random_input", 1},
      {"rollback_display_events", 1},           {"rollback_sync_on_frame", 1}};
  // -1 means there is no predecessor yet, so the first name may have any id. After that each id
  // must be exactly one higher: if the first is 40, rollback_use_late_join must be 41.
  int32_t previous = -1;
  for (const auto& [name, count] : expected) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(name, &id)) << name;
    if (previous >= 0) {
      EXPECT_EQ(id, previous + 1) << name;
    }
    const char* recorded = nullptr;
    BuiltinRoutine routine = nullptr;
    // -2 matches no expected count, so a lookup that leaves the argument count unwritten fails the
    // comparison.
    int32_t argumentCount = -2;
    Function_Get(id, &recorded, &routine, &argumentCount);
    EXPECT_EQ(argumentCount, count) << name;
    previous = id;
  }
  // Variables need only rising indexes, not adjacent ones as the functions do. Starting at -1 also
  // makes an index of -1 fail for the first name.
  int32_t last = -1;
  for (const char* v : {"rollback_current_frame", "rollback_confirmed_frame", "rollback_event_id",
                        "rollback_event_param", "rollback_game_running", "rollback_api_server"}) {
    const int32_t index = BuiltinVar_Find(v);
    EXPECT_GT(index, last) << v;
    last = index;
    // An ASSERT, since the next line reads through the record.
    ASSERT_NE(BuiltinVar_Record(index), nullptr) << v;
    EXPECT_EQ(BuiltinVar_Record(index)->settable, 0) << v;
  }
}

TEST_F(RollbackBuiltins, SetUpBuiltinsRefuseOnceAGameIsCreated) {
  // The player object has to be named before the game is created; the later calls in this test are
  // compared with this choice.
  Call("rollback_define_player", {Value(double(kManaged))});
  Call("rollback_create_game", {Value(2.0)});
  const char* refused[] = {"rollback_use_manual_start", "rollback_use_late_join", "rollback_use_player_prefs",
                           "rollback_define_input", "rollback_define_mock_input"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    // One list serves all five names, whatever count each is registered with, as only the refusal
    // is compared. Being a named variable, it keeps its values alive through the call.
    std::initializer_list<Value> args = {Value(0.0), script::NewStruct()};
    EXPECT_EQ(ErrorOfCall(name, args),
              std::string(name) + " must be called before rollback_create_game and rollback_join_game.");
  }
  // The same player object may be named again (with another layer); another one may not.
  EXPECT_EQ(ErrorOfCall("rollback_define_player", {Value(double(kManaged)), Value("Players")}), "");
  // The repeated call is accepted and also takes effect: the layer name is replaced although the
  // game already exists.
  EXPECT_EQ(Rollback_Context().playerLayerName, "Players");
  EXPECT_EQ(ErrorOfCall("rollback_define_player", {Value(double(kPlain))}),
            "rollback_define_player must be called before rollback_create_game and rollback_join_game.");
  // Options still reach the session.
  EXPECT_EQ(ErrorOfCall("rollback_use_random_input", {Value(false)}), "");
  EXPECT_FALSE(Rollback_Context().randomInput);
}

TEST_F(RollbackBuiltins, PlayerCountsAndTheNetworkGameMakeNoSession) {
  struct Case {
    double players;
    bool synctest;
    std::string error;
  };
  // 0 and 5 lie just outside the two ends of the range. The third case has a valid count, 2, but
  // passes false for the sync test and so asks for a network game.
  const Case cases[] = {
      {0, true, "rollback_create_game, number of players set to 0 but must be in the range 1 to 4."},
      {5, true, "rollback_create_game, number of players set to 5 but must be in the range 1 to 4."},
      {2, false, "Multiplayer rollback is only supported in the velmirkz target."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.players);
    // A refused creation still leaves sessionCreated set, so every case needs a fresh context.
    Rollback_ResetContext();
    EXPECT_EQ(ErrorOfCall("rollback_create_game", {Value(c.players), Value(c.synctest)}), c.error);
    EXPECT_EQ(Rollback_Context().session, nullptr);
    // The flag records the attempt, not its success: with no session made, the set-up builtins are
    // refused all the same, as the late join call shows.
    EXPECT_TRUE(Rollback_Context().sessionCreated);
    EXPECT_EQ(ErrorOfCall("rollback_use_late_join"),
              "rollback_use_late_join must be called before rollback_create_game and rollback_join_game.");
  }
  // When the reporter returns, a count outside 1 to 4 still makes no session.
  Rollback_ResetContext();
  // With errors suppressed the report returns to the builtin, which then runs on past its range
  // check. That path must not build a session for 5 players either.
  g_bErrorsSuppressed = true;
  Call("rollback_create_game", {Value(5.0)});
  // The flag is global and has to be cleared before the next ErrorOfCall, which depends on errors
  // being raised.
  g_bErrorsSuppressed = false;
  EXPECT_EQ(Rollback_Context().session, nullptr);
  // The network game: chat is refused before it is connected.
  EXPECT_EQ(Rollback_Context().sessionType, kRollbackSyncTest);
  Rollback_ResetContext();
  // The error text is ignored here because the third case above already checks it; only the
  // context this call leaves behind matters for the chat call.
  ErrorOfCall("rollback_create_game", {Value(2.0), Value(false)});
  EXPECT_EQ(ErrorOfCall("rollback_chat", {Value("hi")}),
            "Could not call rollback_chat before fully connected to the game. Try waiting for the rollback_game_info "
            "event.");
}

TEST_F(RollbackBuiltins, PlayerInformationAndInputWaitForTheStart) {
  // The unmanaged instance has no player_id yet, which the calls without an argument below depend
  // on.
  TdObjectBase* plain = Instance_FindById(100002);
  EXPECT_EQ(ErrorOfCall("rollback_get_info", {Value(0.0)}),
            "Do not read player info before the game has started. Call to rollback_get_info().");
  EXPECT_EQ(ErrorOfCall("rollback_get_input", {Value(0.0)}),
            "Do not read player input before the game has started. Call to rollback_get_input().");
  // -1 stands for no confirmed frame; 0 would already be a real one.
  EXPECT_EQ(ReadVariable("rollback_confirmed_frame").Raw()->v64, -1);
  Call("rollback_create_game", {Value(2.0)});
  // Creating the game is not enough: one frame has to run before player information and input can
  // be read.
  Frames(1);
  struct Case {
    double player;
    std::string name, type;
  };
  std::vector<int32_t> avatars;
  for (const Case& c : {Case{0, "player 0", "User"}, Case{1, "player 1", "Guest"}}) {
    const Value info = Call("rollback_get_info", {Value(c.player)});
    EXPECT_EQ(MemberText(info.Object(), "player_name"), c.name);
    EXPECT_EQ(MemberText(info.Object(), "player_type"), c.type);
    EXPECT_EQ(MemberText(info.Object(), "player_avatar_url"), "");
    EXPECT_EQ(MemberText(info.Object(), "player_user_id"), "");
    // Each player's avatar is a sprite of its own, made at run time.
    const auto avatar = int32_t(MemberReal(info.Object(), "player_avatar_sprite"));
    EXPECT_EQ(Sprite_GetName(avatar), "__newsprite" + std::to_string(avatar));
    avatars.push_back(avatar);
  }
  EXPECT_NE(avatars[0], avatars[1]);
  // Two players have the ids 0 and 1, so 2 is the first id past the end.
  EXPECT_EQ(ErrorOfCall("rollback_get_info", {Value(2.0)}), "Info player_id 2 is out of range.");
  // When the error report returns, the caller still gets a struct with no members rather than
  // undefined.
  g_bErrorsSuppressed = true;
  const Value empty = Call("rollback_get_info", {Value(2.0)});
  g_bErrorsSuppressed = false;
  ASSERT_EQ(empty.Kind(), uint32_t(kKindStruct));
  // An empty struct may have no member map at all, so the null test must come before Used().
  EXPECT_TRUE(empty.Object()->m_members == nullptr || empty.Object()->m_members->Used() == 0);
  // Without an argument the caller's player_id counts.
  EXPECT_EQ(ErrorOf([&] { CallBuiltin(plain, "rollback_get_input", {}); }),
            "Could not find player_id on this instance, you need to pass it in to rollback_get_input().");
  EXPECT_EQ(ErrorOf([&] { CallBuiltin(plain, "rollback_get_info", {}); }),
            "Could not find player_id on this instance, you need to pass it in to rollback_get_info().");
  // The same instance that was just refused now resolves to player 1 through this member.
  plain->AddReal("player_id", 1, 0);
  EXPECT_EQ(MemberText(CallBuiltin(plain, "rollback_get_info", {}).Object(), "player_name"), "player 1");
  // Compares the implicit player with the explicit one instead of a fixed value. No frame runs
  // between the two reads, so both see the same input.
  EXPECT_EQ(MemberReal(CallBuiltin(plain, "rollback_get_input", {}).Object(), "space"),
            MemberReal(Call("rollback_get_input", {Value(1.0)}).Object(), "space"));
}

TEST_F(RollbackBuiltins, CreationTextsAndTheConfirmedFrameOfASinglePlayerGame) {
  CallBuiltin(Instance_FindById(100002), "rollback_create_game", {Value(1.0), Value(false)});
  // One player with the sync test off is accepted, unlike two players, and falls back to single
  // player. The warning comes first and is due to the caller being instance 100002.
  EXPECT_EQ(TakeDebug(),
            "Warning: Function rollback_create_game is called from an unmanaged instance.\n"
            "Starting in single player mode.\n");
  EXPECT_EQ(ReadVariable("rollback_confirmed_frame").Raw()->v64, -1);
  Frames(1);
  // The first frame moves the value from -1 to 0.
  EXPECT_EQ(ReadVariable("rollback_confirmed_frame").Raw()->v64, 0);
  EXPECT_TRUE(Call("rollback_sync_on_frame").Bool());
  // A second game replaces the first.
  CallBuiltin(Instance_FindById(100001), "rollback_create_game", {Value(1.0), Value(false)});
  // This works only because the earlier TakeDebug emptied the text; otherwise the first call's
  // warning would still be found. The caller is now the managed instance.
  EXPECT_EQ(TakeDebug().find("unmanaged"), std::string::npos);
  // Back to -1 from 0, so the new game starts its own count instead of continuing the old one.
  EXPECT_EQ(ReadVariable("rollback_confirmed_frame").Raw()->v64, -1);
}

TEST_F(RollbackBuiltins, VariablesAndOptionsWithoutASession) {
  EXPECT_EQ(ReadVariable("rollback_current_frame").Raw()->v64, 0);
  EXPECT_EQ(ReadVariable("rollback_event_id").Raw()->v64, 0);
  // Without an event the value is of struct kind but holds a null object, so the kind alone does
  // not show that there are members to read.
  EXPECT_EQ(ReadVariable("rollback_event_param").Kind(), uint32_t(kKindStruct));
  EXPECT_EQ(ReadVariable("rollback_event_param").Object(), nullptr);
  EXPECT_FALSE(ReadVariable("rollback_game_running").Bool());
  EXPECT_FALSE(Call("rollback_sync_on_frame").Bool());
  // Both numbers are kept in the context, so they can be set before any session exists.
  Call("rollback_define_input_frame_delay", {Value(3.0)});
  Call("rollback_define_extra_network_latency", {Value(40.0)});
  EXPECT_EQ(Rollback_Context().inputFrameDelay, 3);
  EXPECT_EQ(Rollback_Context().extraNetworkLatency, 40);
  // False turns the display off, and leaving the argument out turns it on again.
  Call("rollback_display_events", {Value(false)});
  EXPECT_FALSE(Rollback_Context().displayEvents);
  Call("rollback_display_events");
  EXPECT_TRUE(Rollback_Context().displayEvents);
  // The API server comes from a parameter "api_env=HOST" even before a game exists.
  const std::string host = ReadVariable("rollback_api_server").Text();
  EXPECT_EQ(host.rfind("https://", 0), 0u);
  EXPECT_GT(host.size(), 8u);
  const char* params[] = {"runner", "-game", "x.win", "api_envx", "api_env=staging.example.org", "api_env=other"};
  CommandLine_SetParams(6, params);
  EXPECT_EQ(std::string(ReadVariable("rollback_api_server").Text()), "https://staging.example.org");
}

TEST_F(RollbackBuiltins, PreferencesNeedTheirSwitchFitTheRecordAndReadUndefinedWithoutOne) {
  EXPECT_EQ(ErrorOfCall("rollback_get_player_prefs", {Value(0.0)}),
            "rollback_use_player_prefs must be called before rollback_get_player_prefs.");
  EXPECT_EQ(ErrorOfCall("rollback_set_player_prefs", {Value(1.0)}),
            "rollback_use_player_prefs must be called before rollback_set_player_prefs.");
  // Preferences past the 800 bytes a record holds are refused.
  const std::string long_text(900, 'x');
  // 900 characters count as 905 bytes, so the limit applies to the stored form and not to the
  // length of the text.
  EXPECT_EQ(ErrorOfCall("rollback_use_player_prefs", {Value(long_text.c_str())}),
            "Player preferences take 905 bytes, more than the 800 allowed.");
  // A refused value leaves nothing behind, so the calls below start without local preferences.
  EXPECT_FALSE(Rollback_Context().localPrefs.present);
  Call("rollback_use_player_prefs");
  Call("rollback_set_player_prefs", {Value(4.0)});
  EXPECT_TRUE(Rollback_Context().localPrefs.present);
  // Setting preferences fills only the local copy. With no session there is no record for player 0
  // to read, hence undefined.
  EXPECT_EQ(Call("rollback_get_player_prefs", {Value(0.0)}).Kind(), uint32_t(kKindUndefined));
}

// The lobby waits for every connected player's avatar: a sprite that is still 1 x 1 is not loaded yet.
TEST_F(RollbackBuiltins, AvatarsCountAsLoadedOnceTheirSpritesHaveAnImage) {
  // Manual start keeps the game in the lobby after the frame below. A running game would report
  // the avatars as loaded at once and hide what is tested.
  Call("rollback_use_manual_start");
  Call("rollback_create_game", {Value(2.0)});
  Frames(1);
  for (int32_t player : {0, 1}) {
    RollbackEvent connected;
    connected.code = 1000;
    connected.player = player;
    // The events go straight to the listener, which then holds one player object for each of the
    // two players.
    Rollback_GetListener()->OnEvent(connected);
  }
  ASSERT_EQ(Rollback_Context().playerObjects.size(), 2u);
  EXPECT_FALSE(Rollback_GetListener()->ArePlayerAvatarsLoaded()) << "with no surface to draw to, the placeholders stay 1 x 1";
  for (const auto& [player, info] : Rollback_Context().players) {
    CSprite* avatar = Sprite_Data(info.avatarSprite);
    ASSERT_NE(avatar, nullptr) << player;
    // Changing the size alone is enough, since the check tells a placeholder by its 1 x 1 size.
    avatar->width = avatar->height = 64;
  }
  EXPECT_TRUE(Rollback_GetListener()->ArePlayerAvatarsLoaded());
  // One missing sprite is enough to fail the check. The player's entry still holds the deleted
  // sprite's id.
  Sprite_Delete(Rollback_Context().players[1].avatarSprite);
  EXPECT_FALSE(Rollback_GetListener()->ArePlayerAvatarsLoaded()) << "a deleted avatar sprite";
  Call("rollback_start_game");
  // The start takes effect when a frame runs. Player 1's avatar is still deleted, so the true
  // result below can come only from the game running.
  Frames(1);
  ASSERT_TRUE(Rollback_Context().gameRunning);
  EXPECT_TRUE(Rollback_GetListener()->ArePlayerAvatarsLoaded()) << "a running game no longer waits";
}

}  // namespace functions_test
}  // namespace
