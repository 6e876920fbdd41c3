// Rollback_Functions: RollbackContext, the rollback builtins and variables and their registrars.
#include "net/rollback/Rollback_Functions.h"

#include <algorithm>
#include <cstring>

#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "data/IBuffer.h"
#include "data/Support.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Runtime.h"
#include "room/Room_Class.h"
#include "room/Room_Run.h"
#include "library/Function_Random.h"
#include "net/rollback/Rollback_Capture.h"
#include "net/rollback/Rollback_Game.h"
#include "net/rollback/Rollback_Input.h"
#include "net/rollback/Rollback_Serialize.h"
#include "objects/Collision_Tree.h"
#include "objects/Instance_Class.h"
#include "objects/Object_Main.h"

// Reaches the script-call code through ReadOnlyDepth. Rollback_ResetContext sets it back to 0, so
// a nesting left open by a game that was torn down does not carry over into the next one.
int32_t g_managed_read_only_depth = 0;
// Holds 255 characters and the terminator, so a writer has to bound its text. ReadOnlyReason hands
// out this array itself, not a copy.
char g_managed_read_only_reason[256] = "No error";

namespace {

// The web platform's API host that rollback_api_server names unless "api_env=HOST" is given.
constexpr const char kDefaultApiHost[] = "api.velmirkz.example";
constexpr const char kUnmanagedWarning[] =
    "Warning: Function rollback_create_game is called from an unmanaged instance.\n";

// The one state the builtins, variables and shared routines below work on. Rollback_ResetContext
// assigns a fresh value in place, so a reference to it outlives a reset, but pointers to its
// session or map entries do not.
RollbackContext g_context;
// Sessions are given its address. It has static storage and is not part of g_context, so the
// address stays good when a session is replaced or the context is reset.
Rollback::QVSessionListener g_listener;

// ---- the frame loop's entries before the start-up fills them ----
void NoPhase(void*) {}
bool NoInput(void*) { return true; }
// Until the start-up puts its own entry in, rollback_leave_game without a session passes this null
// on to Rollback_Step.
void* NoContext() { return nullptr; }
void NoStepCallback(void (*)(void*)) {}
bool NoRoomChange() { return false; }
void NoSwitch(int32_t) {}
void NoDestroy(TdObjectBase*, TdObjectBase*, int32_t, bool, bool) {}
// The entries are matched to the members of RollbackNeighbours by position, so a member added or
// moved there needs the same change here. With a callable function in every place, callers need no
// null test.
constexpr RollbackNeighbours kRollbackDefaults = {NoPhase,        NoInput,      NoPhase,  NoPhase,  NoPhase, NoContext,
                                                  NoStepCallback, NoRoomChange, NoSwitch, NoDestroy};

// A builtin's self can be an object that is no instance, so the kind is read through the base
// class first. Instance fields such as m_Instflags may be read after this returns true.
bool IsInstance(CInstance* self) {
  return self != nullptr && reinterpret_cast<TdObjectBase*>(self)->m_kind == kObjInstance;
}

// A number argument truncated to int32; other kinds through their number conversion.
int32_t PlayerArgument(const RValue* value) {
  return Real_TruncToInt32(RValue_GetKind(value) == kKindNumber ? value->val : RValue_ToReal(value));
}

// Frees what the result held before overwriting it, so it may be called twice on one result. A
// null object is allowed and gives a value of struct kind with a null pointer.
void SetStructResult(RValue* result, TdObjectBase* object) {
  RValue_FreeIfManaged(result);
  result->pObj = object;
  result->flags = 0;
  result->kind = kKindStruct;
}

// True means the caller has to return without changing anything. The settings it guards are read
// when a session is created. The flag it tests stays set until Rollback_ResetContext, even if no
// session came of the call that set it.
bool SetupRefused(const char* name) {
  if (!g_context.sessionCreated) return false;
  Code_ReportError("%s must be called before rollback_create_game and rollback_join_game.", name);
  return true;
}

// Settings every session start shares: rollback mode, managed instances out of the queries and a
// read-only seed.
void EnterRollbackMode() {
  g_rollback_mode = true;
  // Sets the session state and rebuilds the collision tree, so queries made later in the same
  // script call already leave managed instances out.
  Rollback_ExcludeManagedInstances();
  // Records that a start was asked for, not that it worked. Whether a session exists is told by
  // g_context.session.
  g_context.sessionCreated = true;
  g_bRandomSeedReadOnly = true;
}

// ---- the rollback entries of the script-call neighbours ----
int32_t ReadOnlyDepth() { return g_managed_read_only_depth; }
const char* ReadOnlyReason() { return g_managed_read_only_reason; }

// ---- builtins ----

#define ROLLBACK_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)

ROLLBACK_BUILTIN(F_RollbackUseManualStart) {
  (void)result, (void)self, (void)argc, (void)args;
  if (SetupRefused("rollback_use_manual_start")) return;
  // Handed to the backend when it is created, which is why a later change is refused.
  g_context.manualStart = true;
}

ROLLBACK_BUILTIN(F_RollbackUseLateJoin) {
  (void)result, (void)self, (void)argc, (void)args;
  if (SetupRefused("rollback_use_late_join")) return;
  g_context.allowLateJoin = true;
}

ROLLBACK_BUILTIN(F_RollbackChat) {
  (void)result, (void)self;
  // The connection is required of network sessions alone; the sync test and single player have
  // none to wait for.
  if (g_context.sessionType == kRollbackNetwork && !g_context.connected) {
    Code_ReportError(
        "Could not call rollback_chat before fully connected to the game. Try waiting for the rollback_game_info "
        "event.");
    return;
  }
  // The message is read and goes nowhere: no backend here carries chat.
  if (argc > 0) (void)Code_GetArgString(args, 0);
  if (argc > 1) (void)Code_GetArgInt32(args, 1);
}

ROLLBACK_BUILTIN(F_RollbackUsePlayerPrefs) {
  (void)result, (void)self;
  if (SetupRefused("rollback_use_player_prefs")) return;
  // Switched on before the argument is looked at, so preferences that are too long are reported
  // but leave the feature on.
  g_context.usePlayerPrefs = true;
  if (argc > 0) {
    RollbackPrefsRecord record;
    // The conversion goes into a local record first, so a failed one leaves the earlier
    // preferences as they were. rollback_create_game gives localPrefs to the new session.
    if (Rollback_PrefsFromValue(&args[0], &record)) g_context.localPrefs = record;
  }
}

ROLLBACK_BUILTIN(F_RollbackSetPlayerPrefs) {
  (void)result, (void)self;
  if (!g_context.usePlayerPrefs)
    Code_ReportError("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
  if (g_context.gameRunning) {
    Code_ReportError("rollback_set_player_prefs has to be called before rollback_start_game.");
    return;
  }
  if (argc < 1) return;
  RollbackPrefsRecord record;
  if (!Rollback_PrefsFromValue(&args[0], &record)) return;
  // No backend can take the preferences yet, so they wait in localPrefs, where
  // rollback_create_game and rollback_get_player_prefs look for them.
  if (!g_context.session || (g_context.sessionType == kRollbackNetwork && !g_context.connected)) {
    g_context.localPrefs = record;
    return;
  }
  if (g_context.session->SetPlayerPrefs(record.data, int32_t(record.size)) != Rollback_Ok)
    Code_ReportError("rollback_set_player_prefs failed to set the preferences.");
}

ROLLBACK_BUILTIN(F_RollbackGetPlayerPrefs) {
  (void)self;
  if (!g_context.usePlayerPrefs)
    Code_ReportError("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
  const int32_t player = argc > 0 ? Code_GetArgInt32(args, 0) : g_context.localPlayerId;
  RValue_FreeIfManaged(result);
  // Stays the answer when the player is unknown or has no preferences recorded.
  RValue_InitUndefined(result);
  // Before a network game is connected, the local player's preferences may exist in localPrefs
  // alone, so they are answered from there and not from playerPrefs.
  if (g_context.sessionType == kRollbackNetwork && !g_context.connected && player == g_context.localPlayerId &&
      g_context.localPrefs.present) {
    Rollback_PrefsToValue(g_context.localPrefs, result);
    return;
  }
  // Uses find and not the index operator, so asking for an unknown player adds no entry to the
  // map.
  auto it = g_context.playerPrefs.find(player);
  if (it != g_context.playerPrefs.end() && it->second.present) Rollback_PrefsToValue(it->second, result);
}

ROLLBACK_BUILTIN(F_RollbackDefinePlayer) {
  (void)result, (void)self;
  const int32_t object = argc > 0 ? Code_GetArgInt32(args, 0) : -1;
  // SetupRefused is not used here because repeating the same definition after the start is
  // allowed. With object 5 defined, a later call with 5 passes and may still change the layer
  // name, while one with 6 is reported.
  if (g_context.sessionCreated && object != g_context.playerObjectIndex) {
    Code_ReportError("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  // A second argument that is not a string leaves the layer name set earlier in place.
  if (argc > 1 && RValue_GetKind(&args[1]) == kKindString) g_context.playerLayerName = RValue_GetStringText(&args[1]);
  g_context.playerObjectIndex = object;
}

ROLLBACK_BUILTIN(F_RollbackDefineInput) {
  (void)result, (void)self;
  if (SetupRefused("rollback_define_input")) return;
  // Anything but a struct is ignored and leaves the input definitions unchanged.
  if (argc > 0 && RValue_GetKind(&args[0]) == kKindStruct && args[0].pObj != nullptr)
    Rollback_DefineInputs(args[0].pObj);
}

ROLLBACK_BUILTIN(F_RollbackDefineMockInput) {
  (void)result, (void)self;
  if (SetupRefused("rollback_define_mock_input")) return;
  if (argc < 2 || RValue_GetKind(&args[1]) != kKindStruct || args[1].pObj == nullptr) return;
  Rollback_DefineMockInputs(PlayerArgument(&args[0]), args[1].pObj);
}

ROLLBACK_BUILTIN(F_RollbackDefineInputFrameDelay) {
  (void)result, (void)self;
  if (argc < 1) return;
  // Unlike the set-up builtins this may be called during a game: the value is kept in the context,
  // and a session that exists gets it at once.
  g_context.inputFrameDelay = Code_GetArgInt32(args, 0);
  if (g_context.session) g_context.session->SetFrameDelay(g_context.inputFrameDelay);
}

ROLLBACK_BUILTIN(F_RollbackDefineExtraNetworkLatency) {
  (void)result, (void)self;
  if (argc < 1) return;
  g_context.extraNetworkLatency = Code_GetArgInt32(args, 0);
  if (g_context.session) g_context.session->SetExtraLatency(g_context.extraNetworkLatency);
}

ROLLBACK_BUILTIN(F_RollbackUseRandomInput) {
  (void)result, (void)self;
  if (argc < 1) return;
  // Kept in the context as well, because rollback_create_game hands it to a new sync test session.
  g_context.randomInput = Code_GetArgBool(args, 0);
  if (g_context.session) g_context.session->SetRandomInput(g_context.randomInput);
}

ROLLBACK_BUILTIN(F_RollbackDisplayEvents) {
  (void)result, (void)self;
  g_context.displayEvents = argc > 0 ? Code_GetArgBool(args, 0) : true;
}

// Works in a fixed order: enter rollback mode, settle the player count and session type, make sure
// inputs exist, then replace any earlier session. A bad count stops before the replacement, so an
// existing session survives it.
ROLLBACK_BUILTIN(F_RollbackCreateGame) {
  (void)result;
  // Comes before the checks on the arguments, so after a refused count the set-up builtins still
  // refuse until the context is reset.
  EnterRollbackMode();
  // The flags may be read only once self is known to be an instance. This is a warning, and the
  // game is created all the same.
  if (IsInstance(self) && !(reinterpret_cast<CInstance*>(self)->m_Instflags & kInstManaged))
    DebugConsole->Output(kUnmanagedWarning);
  const std::string apiEnv = Rollback_GetCommandLineValue("api_env");
  if (!apiEnv.empty()) g_context.apiHost = apiEnv;
  const int32_t players = argc > 0 ? Code_GetArgInt32(args, 0) : 0;
  g_context.numPlayers = players;
  const bool validCount = players >= 1 && players <= SyncTestBackend::kMaxPlayers;
  if (!validCount)
    Code_ReportError("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", players);
  const bool syncTest = argc < 2 || Code_GetArgBool(args, 1);
  // The sync test is the default. One argument of 2 gives a sync test, (1, false) gives single
  // player and (2, false) gives a network session.
  g_context.sessionType = syncTest ? kRollbackSyncTest : players == 1 ? kRollbackSinglePlayer : kRollbackNetwork;
  if (argc > 2) (void)Code_GetArgString(args, 2);
  // Has to come before the session is made, since CreateSyncTest is given the input size that
  // follows from the definitions.
  if (!Rollback_HasInputs()) Rollback_DefineDefaultInputs();
  // The backends hold 1 to 4 players: no session is made for another count.
  if (!validCount) return;
  // A second game replaces the first, whose backend is destroyed.
  if (g_context.session) g_context.session.reset();

  if (g_context.sessionType == kRollbackSyncTest) {
    DebugConsole->Output("Starting in local synctest mode, all events will fire twice.\n");
    g_context.session = std::make_unique<RollbackSession>();
    g_context.session->CreateSyncTest(&g_listener, "quorvel", players, Rollback_GetInputSize(),
                                      g_context.manualStart, g_context.usePlayerPrefs);
    g_context.session->SetRandomInput(g_context.randomInput);
    g_RollbackNeighbours.setStepCallback(Rollback_Step);
    Run_SetRollbackActive(true);
    g_context.localPlayerId = 0;
    // All players of a sync test are on this machine, so each one gets its info, its place in the
    // session and the local preferences here.
    for (int32_t i = 0; i < players; ++i) {
      Rollback_AddPlayerInfo(i, i != 0);
      RollbackPlayer player;
      player.type = i == 0 ? 0 : 1;
      // Player ids count from 0 but session numbers count from 1. With two players, id 0 is type 0
      // with number 1, and id 1 is type 1 with number 2 and marked as a guest.
      player.number = i + 1;
      g_context.session->AddPlayer(player, nullptr);
      if (g_context.localPrefs.present &&
          g_context.session->SetPlayerPrefsFor(g_context.localPrefs.data, int32_t(g_context.localPrefs.size), i) !=
              Rollback_Ok)
        Code_ReportError("rollback_create_game failed to set the default player preferences.");
    }
  } else if (g_context.sessionType == kRollbackSinglePlayer) {
    DebugConsole->Output("Starting in single player mode.\n");
    g_context.session = std::make_unique<RollbackSession>();
    g_context.session->CreateSinglePlayer(&g_listener, g_context.manualStart, g_context.usePlayerPrefs);
    g_RollbackNeighbours.setStepCallback(Rollback_Step);
    g_context.localPlayerId = 0;
    Rollback_AddPlayerInfo(0, false);
    g_context.session->AddPlayer(RollbackPlayer{}, nullptr);
    if (g_context.localPrefs.present &&
        g_context.session->SetPlayerPrefs(g_context.localPrefs.data, int32_t(g_context.localPrefs.size)) !=
            Rollback_Ok)
      Code_ReportError("rollback_create_game failed to set the default player preferences.");
  } else {
    // Any earlier session is already gone here and no new one is made, so g_context.session stays
    // null.
    Code_ReportError("Multiplayer rollback is only supported in the velmirkz target.");
  }
}

ROLLBACK_BUILTIN(F_RollbackJoinGame) {
  (void)self, (void)argc, (void)args;
  RValue_FreeIfManaged(result);
  // The answer is settled first; nothing further down changes it, as no session is made here.
  RValue_InitBool(result, false);
  EnterRollbackMode();
  DebugConsole->Output("Warning: You can only join multiplayer games in the velmirkz target.\n");
}

ROLLBACK_BUILTIN(F_RollbackStartGame) {
  (void)result, (void)self, (void)argc, (void)args;
  // The backend is tested as well as the session, and a call while the game is running does
  // nothing.
  if (g_context.session && g_context.session->GetBackend() != nullptr && !g_context.gameRunning)
    g_context.session->GetBackend()->Start();
}

ROLLBACK_BUILTIN(F_RollbackLeaveGame) {
  (void)result, (void)self, (void)argc, (void)args;
  g_rollback_mode = false;
  Rollback_IncludeManagedInstances();
  // Sets flags and no more. An existing session lives on after this call, until the frame step
  // carries out the reset.
  Rollback_RequestReset();
  // Without a session no frame step runs to carry the reset out: it happens here, or the seed
  // would stay read-only and the set-up builtins would refuse for good.
  if (!g_context.session) Rollback_Step(g_RollbackNeighbours.stepContext());
}

ROLLBACK_BUILTIN(F_RollbackSyncOnFrame) {
  (void)self, (void)argc, (void)args;
  // Without a session the test stops at the first operand and the script gets false.
  const bool ok = g_context.session && g_context.session->MarkSyncFrame(false) == Rollback_Ok;
  RValue_FreeIfManaged(result);
  RValue_InitBool(result, ok);
}

// The player of rollback_get_input and rollback_get_info: the argument, else the caller's player_id.
bool ReadPlayer(CInstance* self, int32_t argc, RValue* args, const char* builtin, int32_t* player) {
  // False is returned for this case alone. A caller without a player_id gets a report but still
  // true, with player 0.
  if (!g_context.gameRunning) {
    Code_ReportError("Do not read player %s before the game has started. Call to %s().",
                     std::strcmp(builtin, "rollback_get_input") == 0 ? "input" : "info", builtin);
    return false;
  }
  // The number is taken as given; Rollback_MakePlayerInfo does its own range check.
  if (argc > 0) {
    *player = Code_GetArgInt32(args, 0);
    return true;
  }
  *player = 0;
  const RValue* slot = nullptr;
  const int32_t id = Variable_FindSlot("player_id");
  // The lookup goes through the base class, so it also works when self is a struct. A negative id
  // means there is no slot to ask for.
  if (self != nullptr && id >= 0) slot = reinterpret_cast<TdObjectBase*>(self)->GetSlot(id);
  if (slot == nullptr || RValue_GetKind(slot) == kKindUnset) {
    Code_ReportError("Could not find player_id on this instance, you need to pass it in to %s().", builtin);
    return true;
  }
  *player = PlayerArgument(slot);
  return true;
}

ROLLBACK_BUILTIN(F_RollbackGetInput) {
  // Set before the checks, so an early return leaves a null struct and not whatever the result
  // held.
  SetStructResult(result, nullptr);
  int32_t player = 0;
  if (!ReadPlayer(self, argc, args, "rollback_get_input", &player)) return;
  SetStructResult(result, Rollback_GetInputStruct(player, g_context.sessionType == kRollbackSyncTest));
}

ROLLBACK_BUILTIN(F_RollbackGetInfo) {
  SetStructResult(result, nullptr);
  int32_t player = 0;
  if (!ReadPlayer(self, argc, args, "rollback_get_info", &player)) return;
  SetStructResult(result, Rollback_MakePlayerInfo(player));
}

#undef ROLLBACK_BUILTIN

// ---- variables ----

bool GV_CurrentFrame(CInstance*, int32_t, RValue* result) {
  RValue_InitInt64(result, g_context.currentFrame);
  return true;
}
bool GV_ConfirmedFrame(CInstance*, int32_t, RValue* result) {
  // Without a session this is -1, the same value Rollback_ResetContext gives the runner's
  // confirmed frame.
  RValue_InitInt64(result, g_context.session ? int64_t(g_context.session->GetConfirmedFrame()) : -1);
  return true;
}
bool GV_EventId(CInstance*, int32_t, RValue* result) {
  RValue_InitInt64(result, g_context.eventId);
  return true;
}
bool GV_EventParam(CInstance*, int32_t, RValue* result) {
  RValue value;
  // The local value borrows the pointer; the struct itself is kept alive by the hold taken in
  // Rollback_SetEvent. With no event parameter the script gets a null struct.
  value.pObj = g_context.eventParam;
  value.flags = 0;
  value.kind = kKindStruct;
  RValue_InitCopy(result, &value);
  return true;
}
bool GV_GameRunning(CInstance*, int32_t, RValue* result) {
  RValue_InitBool(result, g_context.gameRunning);
  return true;
}
bool GV_ApiServer(CInstance*, int32_t, RValue* result) {
  // The command line is read again on each access and wins over the stored host, so the variable
  // is right even before rollback_create_game has copied the option.
  const std::string apiEnv = Rollback_GetCommandLineValue("api_env");
  const std::string text = "https://" + (apiEnv.empty() ? g_context.apiHost : apiEnv);
  Code_InitString(result, text.c_str());
  return true;
}

}  // namespace

RollbackNeighbours g_RollbackNeighbours = kRollbackDefaults;
const RollbackNeighbours& RollbackNeighbours_Defaults() { return kRollbackDefaults; }

RollbackContext& Rollback_Context() { return g_context; }
Rollback::QVSessionListener* Rollback_GetListener() { return &g_listener; }

// Ends a game completely: settings, inputs and flags return to their start values, which opens the
// set-up builtins again. The steps that need the old context come before it is overwritten.
void Rollback_ResetContext() {
  // Has to happen while the pointer is still known. After the assignment below nothing could let
  // go of the struct, and it would stay held.
  if (g_context.eventParam != nullptr) GCObjectContainer::Remove(g_context.eventParam);
  // Destroyed ahead of the assignment, so the session is torn down while the rest of the context
  // is still in place.
  g_context.session.reset();
  g_context = RollbackContext{};
  // A fresh context has an empty host, so the default is put back by hand, as registration does.
  g_context.apiHost = kDefaultApiHost;
  Rollback_ResetInputs();
  g_rollback_mode = false;
  g_managed_read_only_depth = 0;
  std::strcpy(g_managed_read_only_reason, "No error");
  g_bRandomSeedReadOnly = false;
  g_RollbackNeighbours.setStepCallback(nullptr);
  Run_SetRollbackActive(false);
  Run_SetRollbackFrame(-1);
  Run_SetRollbackConfirmedFrame(-1);
  Rollback_SetSessionState(false);
}

void Rollback_RegisterFunctions() {
  // Filled in only when empty, so registering again keeps a host taken from the command line.
  if (g_context.apiHost.empty()) g_context.apiHost = kDefaultApiHost;
  // The script-call code gets at the read-only state through these two entries, so they have to be
  // set for it to see the depth and reason kept here.
  g_CodeNeighbours.rollbackReadOnlyDepth = ReadOnlyDepth;
  g_CodeNeighbours.rollbackReason = ReadOnlyReason;
  // The number given here does not limit what a builtin reads: rollback_create_game is added with
  // 1 but looks at up to three arguments. The builtins test argc themselves.
  Function_Add("rollback_use_manual_start", F_RollbackUseManualStart, 0, false);
  Function_Add("rollback_use_late_join", F_RollbackUseLateJoin, 0, false);
  Function_Add("rollback_chat", F_RollbackChat, 2, false);
  Function_Add("rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1, false);
  Function_Add("rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1, false);
  Function_Add("rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1, false);
  Function_Add("rollback_define_player", F_RollbackDefinePlayer, 1, false);
  Function_Add("rollback_define_input", F_RollbackDefineInput, 1, false);
  Function_Add("rollback_define_mock_input", F_RollbackDefineMockInput, 1, false);
  Function_Add("rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1, false);
  Function_Add("rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1, false);
  Function_Add("rollback_create_game", F_RollbackCreateGame, 1, false);
  Function_Add("rollback_join_game", F_RollbackJoinGame, 1, false);
  Function_Add("rollback_start_game", F_RollbackStartGame, 1, false);
  Function_Add("rollback_leave_game", F_RollbackLeaveGame, 1, false);
  Function_Add("rollback_get_input", F_RollbackGetInput, 1, false);
  Function_Add("rollback_get_info", F_RollbackGetInfo, 1, false);
  Function_Add("rollback_use_random_input", F_RollbackUseRandomInput, 1, false);
  Function_Add("rollback_display_events", F_RollbackDisplayEvents, 1, false);
  Function_Add("rollback_sync_on_frame", F_RollbackSyncOnFrame, 1, false);
}

void Rollback_RegisterVariables() {
  // The getters work out their value from the context or session when called, so a reset needs no
  // update here.
  BuiltinVar_Add("rollback_current_frame", GV_CurrentFrame, nullptr, false);
  BuiltinVar_Add("rollback_confirmed_frame", GV_ConfirmedFrame, nullptr, false);
  BuiltinVar_Add("rollback_event_id", GV_EventId, nullptr, false);
  BuiltinVar_Add("rollback_event_param", GV_EventParam, nullptr, false);
  BuiltinVar_Add("rollback_game_running", GV_GameRunning, nullptr, false);
  BuiltinVar_Add("rollback_api_server", GV_ApiServer, nullptr, false);
}

// ---- shared routines ----

TdObjectBase* Rollback_NewStruct() {
  // The struct is returned as a bare pointer with no hold on it. A caller that keeps it has to
  // hold it for the collector, as Rollback_SetEvent does.
  RValue value;
  RValue_InitUndefined(&value);
  Code_CreateStruct(&value);
  return value.pObj;
}

// Returns what follows the first equals sign of the first matching parameter, so "api_env=a=b"
// gives "a=b". A missing key and an empty value both give an empty string, which callers take as
// not set.
std::string Rollback_GetCommandLineValue(const char* key) {
  const size_t keyLength = std::strlen(key);
  for (int i = 1; i < CommandLine_ParamCount(); ++i) {
    char* param = CommandLine_GetParam(i);
    if (param == nullptr) continue;
    std::string text(param);
    // The parameter's memory belongs to this loop, so it is copied into the string and then freed
    // on every pass.
    Code_Free(param);
    const size_t equals = text.find('=');
    if (text.compare(0, keyLength, key) == 0 && equals != std::string::npos) return text.substr(equals + 1);
  }
  return std::string();
}

bool Rollback_PrefsFromValue(const RValue* value, RollbackPrefsRecord* record) {
  // A growing buffer lets preferences of any length be written out in full, so their true size can
  // be checked and reported.
  IBuffer buffer(64, eBuffer_Grow, 1);
  Rollback_Serializer serializer;
  Rollback_SerializeValue(&serializer, &buffer, nullptr, value);
  const int32_t size = buffer.m_UsedSize;
  // The record holds 800 bytes; longer preferences no backend carries either.
  if (size > kRollbackPrefsBytes) {
    // A size of 800 passes and 801 is refused. The caller's record has not been touched at this
    // point.
    Code_ReportError("Player preferences take %d bytes, more than the %d allowed.", size, kRollbackPrefsBytes);
    return false;
  }
  *record = RollbackPrefsRecord{};
  // Tells empty preferences from none at all; readers test this flag and not the size.
  record->present = true;
  record->size = uint32_t(size);
  if (size > 0) std::memcpy(record->data, buffer.m_pData, size_t(size));
  return true;
}

void Rollback_PrefsToValue(const RollbackPrefsRecord& record, RValue* result) {
  RValue_FreeIfManaged(result);
  RValue_InitUndefined(result);
  // Keeps the copy inside the local array whatever size the record claims: a stored size of 900
  // copies 800 bytes.
  const int32_t size = int32_t(std::min<uint32_t>(record.size, kRollbackPrefsBytes));
  uint8_t bytes[kRollbackPrefsBytes];
  std::memcpy(bytes, record.data, size_t(size));
  IBuffer buffer(bytes, size, false, eBuffer_Fixed, 1);
  Rollback_Deserializer deserializer;
  // The global object holds the objects read until the caller stores the value.
  deserializer.ReadValue(&buffer, nullptr, GC_GetGlobalObject(), result);
  // Has to follow the read, when the objects that references may point to have been made.
  deserializer.ResolvePendingReferences();
}

void Rollback_AddPlayerInfo(int32_t player, bool guest) {
  // Adds the player or reuses an existing entry. All fields are then overwritten, so nothing of an
  // earlier game shows through.
  RollbackPlayerInfo& info = g_context.players[player];
  info.name = "player " + std::to_string(player);
  info.avatarUrl.clear();
  info.status = "JOINED";
  info.guest = guest;
  info.userId.clear();
  info.avatarSprite = Sprite_MakePlaceholder(Sprite_CreateNew());
}

TdObjectBase* Rollback_MakePlayerInfo(int32_t player) {
  // A plain struct, so that the script can print it.
  TdObjectBase* info = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  Struct_InitObject(info);
  // With two players, 0 and 1 pass and 2 is reported. The caller still gets a struct, but one
  // without fields.
  if (player < 0 || player >= g_context.numPlayers) {
    Code_ReportError("Info player_id %d is out of range.", player);
    return info;
  }
  // Stands in for a player without a record, so the fields after the name can be filled without
  // further tests. Its values follow the member order of RollbackPlayerInfo.
  static const RollbackPlayerInfo kEmpty{"", "", 0, "", false, ""};
  const RollbackPlayerInfo* record = &kEmpty;
  auto it = g_context.players.find(player);
  if (it != g_context.players.end()) {
    record = &it->second;
    info->AddString("player_name", record->name.c_str(), 0);
  } else if (g_context.numPlayers == 1 || g_context.sessionType == kRollbackSyncTest) {
    // Players of a local game may be asked for without a record, and get a made-up name such as
    // "local player 0".
    info->AddString("player_name", ("local player " + std::to_string(player)).c_str(), 0);
  } else {
    // The struct then lacks player_name but still gets the other fields, with player_type "User".
    Code_ReportError("Failed to get user info for player_id %d.", player);
  }
  info->AddString("player_avatar_url", record->avatarUrl.c_str(), 0);
  info->AddReal("player_avatar_sprite", record->avatarSprite, 0);
  info->AddString("player_type", record->guest ? "Guest" : "User", 0);
  info->AddString("player_user_id", record->userId.c_str(), 0);
  return info;
}

void Rollback_ExcludeManagedInstances() {
  // The state changes before the rebuild, so the new tree is built under the new state.
  Rollback_SetSessionState(true);
  CollisionTree_Rebuild(false);
}
void Rollback_IncludeManagedInstances() {
  Rollback_SetSessionState(false);
  CollisionTree_Rebuild(false);
}

void Rollback_RequestReset() {
  g_context.resetPending = true;
  // Takes effect at once, while the session may still exist: from here rollback_get_input and
  // rollback_get_info refuse.
  g_context.gameRunning = false;
}

void Rollback_SetPlayerStatus(int32_t player, const char* status) {
  // A player without an entry is ignored, not added, so a late status change cannot create a
  // half-filled record.
  auto it = g_context.players.find(player);
  if (it != g_context.players.end()) it->second.status = status;
}

void Rollback_SetEvent(int64_t id, TdObjectBase* param) {
  g_context.eventId = id;
  // The id is already updated, and the hold on an unchanged parameter is kept as it is. Going on
  // would let go of the struct and take it again for nothing.
  if (g_context.eventParam == param) return;
  if (g_context.eventParam != nullptr) GCObjectContainer::Remove(g_context.eventParam);
  g_context.eventParam = param;
  // Holds the struct for as long as scripts can read it through rollback_event_param: until
  // another parameter replaces it or the context is reset.
  if (param != nullptr) GCObjectContainer::Add(param);
}
