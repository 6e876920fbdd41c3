// Rollback_Step: the frame step of a rollback game (poll, input, the session's frame advance, drawing
// with the runner's own generator), the session reset, and the managed player objects.
#include <cstring>

#include "room/Room_Class.h"
#include "room/Room_Layers.h"
#include "room/Room_Run.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Random.h"
#include "core/Timing.h"
#include "library/Function_Random.h"
#include "net/rollback/Rollback_Capture.h"
#include "net/rollback/Rollback_Game.h"
#include "net/rollback/Rollback_Input.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

// Both texts are handed to ReadOnlyScope, which copies them into a fixed global buffer, so a
// longer text would be cut to that buffer's size less one byte.
constexpr const char kBeforeStartReason[] = "Managed object can't be changed before the game has started";
constexpr const char kDrawReason[] = "Managed object can't be changed during the draw event";

// Raises the managed-object guard for a phase; the previous reason comes back with the depth.
class ReadOnlyScope {
 public:
  // Scopes can nest: the depth counts them, and each one keeps the reason it replaced, so leaving
  // an inner scope brings the outer reason back.
  explicit ReadOnlyScope(const char* reason) {
    std::memcpy(m_saved, g_managed_read_only_reason, sizeof m_saved);
    // One byte less than the buffer is written, so the copy never touches the last byte, which is
    // left for the terminator.
    std::strncpy(g_managed_read_only_reason, reason, sizeof g_managed_read_only_reason - 1);
    ++g_managed_read_only_depth;
  }
  ~ReadOnlyScope() {
    --g_managed_read_only_depth;
    std::memcpy(g_managed_read_only_reason, m_saved, sizeof m_saved);
  }
  // A copy would run the destructor a second time and lower the depth twice for one raise.
  ReadOnlyScope(const ReadOnlyScope&) = delete;
  ReadOnlyScope& operator=(const ReadOnlyScope&) = delete;

 private:
  char m_saved[sizeof g_managed_read_only_reason];
};

// The session's generator in, the runner's kept aside (and the reverse).
void LoadSessionRandom(RandomState* runner) {
  // The runner's state has to be read first, because the next call overwrites the active
  // generator.
  Random_GetState(runner);
  Random_SetState(&Rollback_Context().randomState);
}
void LoadRunnerRandom(const RandomState& runner) {
  // Storing the session's state back keeps the numbers drawn during this step, so the next step
  // continues the sequence instead of repeating it.
  Random_GetState(&Rollback_Context().randomState);
  Random_SetState(&runner);
}

// Builds the data the start event reads. The player count and local id are taken from the context
// at this moment, so both must be set before the event is raised.
TdObjectBase* StartStruct(bool firstStart, bool lateJoin) {
  RollbackContext& c = Rollback_Context();
  TdObjectBase* s = Rollback_NewStruct();
  s->AddReal("num_players", c.numPlayers, 0);
  s->AddReal("player_id", c.localPlayerId, 0);
  s->AddBool("first_start", firstStart, 0);
  s->AddBool("late_join", lateJoin, 0);
  return s;
}

void RaiseStart(bool firstStart, bool lateJoin) {
  // The data goes into event slot 0 before the event is performed, so handlers can read it. It
  // stays there afterwards; ResetSession clears the slot.
  Rollback_SetEvent(0, StartStruct(firstStart, lateJoin));
  Event_PerformAll(kEventOther, kOtherRollbackStart);
}

// Returns the context to its state before any session. Rollback_Step runs it at the start of a
// step, before the generators are swapped, so no session code is on the stack when the session is
// destroyed.
void ResetSession() {
  RollbackContext& c = Rollback_Context();
  DebugConsole->Output("Resetting the game state\n");
  c.session.reset();
  // The one flag that goes back to true: the next session has to create its players again.
  c.createPlayersPending = true;
  c.startEventFired = c.sessionCreated = c.resetPending = c.connected = c.gameRunning = c.lateJoin = false;
  c.numPlayers = 0;
  c.playerObjects.clear();
  c.players.clear();
  c.localPlayerId = -1;
  c.sessionSeed = 0;
  c.sessionType = kRollbackNoSession;
  c.currentFrame = 0;
  Rollback_SetEvent(0, nullptr);
  c.usePlayerPrefs = false;
  c.localPrefs = RollbackPrefsRecord{};
  c.playerPrefs.clear();
  g_RollbackNeighbours.setStepCallback(nullptr);
  Run_SetRollbackActive(false);
  Rollback_ClearInputs();
  // Nothing loads the session's generator any more: seeding is the game's again.
  g_bRandomSeedReadOnly = false;
}

}  // namespace

// Runs one step: poll, input, at most one direct call to Rollback_AdvanceFrame, drawing, then
// collection. The session's generator is active throughout except during drawing, and each
// LoadSessionRandom is paired with a LoadRunnerRandom. An early return between the two would leave
// the game on the wrong generator.
void Rollback_Step(void* context) {
  RollbackContext& c = Rollback_Context();
  // A reset asked for during a frame is carried out here, and it takes up the whole step.
  if (c.resetPending) {
    ResetSession();
    return;
  }
  if (!c.session) return;
  RandomState runner;
  LoadSessionRandom(&runner);
  g_bRandomSeedReadOnly = true;
  g_RollbackNeighbours.stepBegin(context);
  c.session->DoPoll();

  bool waiting = false;
  // A time in microseconds, with 0 meaning no wait. With waitUntil at 5000000, a clock of 4999999
  // still waits, while 5000000 clears it and the step goes on. Polling and collection continue
  // during a wait, but input, update and drawing are skipped.
  if (c.waitUntil >= 1) {
    if (Timing_GetMicroseconds() < c.waitUntil)
      waiting = true;
    else
      c.waitUntil = 0;
  }
  if (!waiting) {
    g_RollbackNeighbours.stepInput(context);
    if (!c.gameRunning) {
      // Until the game runs, the room still updates, but outside the session: no inputs are
      // synced, no frame is counted and managed instances are read-only.
      ReadOnlyScope scope(kBeforeStartReason);
      g_RollbackNeighbours.update(context);
    } else {
      bool advance = true;
      if (!c.startEventFired) {
        // Set before the event is raised, so the event fires once per session even if its handlers
        // change the room.
        c.startEventFired = true;
        RaiseStart(true, c.lateJoin);
        // A room change asked for by the start event holds the frame back. createPlayersPending
        // stays set, so the players are left for a later step.
        if (g_RoomChange != kRoomChangeNone) advance = false;
      }
      if (advance && c.createPlayersPending) {
        // Cleared for a late joiner too, though no players are created here in that case.
        c.createPlayersPending = false;
        Rollback_CheckManagedReferences();
        if (!c.lateJoin) Rollback_CreatePlayerObjects();
      }
      // The session is tested again because the start and create events have run since the first
      // test. A local id of -1 means there is no local player to send input for.
      if (advance && c.localPlayerId != -1 && c.session) {
        const uint8_t* local = Rollback_GatherLocalInput();
        // If the session refuses the input, the frame is not advanced in this step and
        // currentFrame stays as it is.
        if (c.session->AddLocalInput(c.localPlayerId, local, Rollback_GetInputSize()) != Rollback_Ok) advance = false;
      }
      if (advance && c.session) Rollback_AdvanceFrame();
    }
    // Drawing runs on the runner's generator with managed instances read-only.
    g_bRandomSeedReadOnly = false;
    LoadRunnerRandom(runner);
    {
      ReadOnlyScope scope(kDrawReason);
      g_RollbackNeighbours.stepDraw(context);
    }
    // Takes the runner's state again, including the numbers used by drawing, and makes the
    // session's active. Without this, the LoadRunnerRandom at the end would store the runner's
    // state as the session's.
    LoadSessionRandom(&runner);
    g_bRandomSeedReadOnly = true;
  }
  g_RollbackNeighbours.stepCollect(context);
  g_bRandomSeedReadOnly = false;
  LoadRunnerRandom(runner);
}

// Runs one frame on synced inputs: sync, distribute, update, count, then any room change. False
// means the frame stopped early, which can be before or after currentFrame was raised.
bool Rollback_AdvanceFrame() {
  RollbackContext& c = Rollback_Context();
  if (!c.session) return false;
  int32_t disconnected = 0;
  if (c.session->SyncInput(Rollback_GetFrameInputs(), Rollback_GetFrameInputsSize(), &disconnected) != Rollback_Ok)
    return false;
  Rollback_DistributeInputs();
  g_RollbackNeighbours.update(g_RollbackNeighbours.stepContext());
  // The update asked for a reset, so the frame is left uncounted and the next Rollback_Step resets
  // the session.
  if (c.resetPending) return false;
  if (g_RoomChange != kRoomChangeNone) {
    // A room may change only on a frame the session accepts as a sync frame. On refusal the
    // request is dropped and currentFrame is not raised, so frame 40 stays frame 40 for the next
    // attempt.
    if (c.session->MarkSyncFrame(true) != Rollback_Ok) {
      DebugConsole->Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                           long(c.currentFrame), g_RoomChange);
      g_RoomChange = kRoomChangeNone;
      return false;
    }
    DebugConsole->Output("Success sync_on_frame: %ld, change room to %d.\n", long(c.currentFrame), g_RoomChange);
  }
  ++c.currentFrame;
  Run_SetRollbackFrame(c.currentFrame);
  Run_SetRollbackConfirmedFrame(c.session->GetConfirmedFrame());
  if (g_RoomChange != kRoomChangeNone) {
    // A true result ends the frame here, before players are created and before the session's own
    // IncrementFrame.
    if (g_RollbackNeighbours.handleRoomChange()) return false;
    Rollback_CheckManagedReferences();
    Rollback_CreatePlayerObjects();
    // In a new room the players exist before the start event, with first_start false. At the first
    // start the order is reversed: the event comes first, then the players.
    RaiseStart(false, false);
  }
  // Comes last, once the new room, its players and the start event are done. The session is tested
  // again because those events may have ended it.
  if (c.session) c.session->IncrementFrame();
  return true;
}

void Rollback_CreatePlayerObjects() {
  RollbackContext& c = Rollback_Context();
  DebugConsole->Output("Creating %d player objects in room.\n", int32_t(c.playerObjects.size()));
  RollbackLayer layer;
  if (!Rollback_FindPlayerLayer(&layer)) {
    Code_ReportError(
        "Could not get the layer to create players. You should pass layer name to the rollback_define_player "
        "function or create Instances layer.");
    return;
  }
  // The map may gain entries while events run: walk a copy of its players.
  std::vector<int32_t> players;
  for (const auto& [player, id] : c.playerObjects) {
    (void)id;
    players.push_back(player);
  }
  for (int32_t player : players) Rollback_CreatePlayerObject(layer, player);
}

bool Rollback_FindPlayerLayer(RollbackLayer* layer) {
  const std::string& name = Rollback_Context().playerLayerName;
  // The default applies only when no name was set; a set name that is not found fails without
  // trying "Instances".
  const CLayer* found = Layer_FindByName(Run_Room, name.empty() ? "Instances" : name.c_str());
  if (found == nullptr) return false;
  layer->id = found->id;
  layer->depth = float(found->depth);
  return true;
}

void Rollback_CreatePlayerObject(const RollbackLayer& layer, int32_t player) {
  RollbackContext& c = Rollback_Context();
  DebugConsole->Output("Creating player object for player %d.\n", player);
  // An index of -1 means no player object was defined, so the game has to create its own.
  if (c.playerObjectIndex == -1) {
    DebugConsole->Output(
        "If player objects are created manually, make sure they are managed or multiplayer may not work correctly.\n");
    return;
  }
  if (!Object_Exists(c.playerObjectIndex)) {
    DebugConsole->Output("Could not find the provided player object: %d.\n", c.playerObjectIndex);
    return;
  }
  // On the layer without events (CRoom::AddInstanceOnLayer): the events follow the members below.
  CInstance* instance = Run_Room->AddInstanceAtDepth(0, 0, layer.depth, c.playerObjectIndex);
  if (instance == nullptr) return;
  instance->m_layerId = layer.id;
  if (CLayer* on = Layer_Find(Run_Room, layer.id)) Layer_AddInstanceToLayer(Run_Room, on, instance);
  if (!(instance->m_Instflags & kInstManaged))
    Code_ReportError("Player objects must be managed when running multiplayer games.");
  // Replaces the player's earlier instance id, so after a room change the map points at the
  // instance in the new room.
  c.playerObjects[player] = instance->m_id;

  static const RollbackPlayerInfo kEmpty{"", "", 0, "", false, ""};
  const RollbackPlayerInfo* info = &kEmpty;
  std::string name;
  auto it = c.players.find(player);
  if (it != c.players.end()) {
    info = &it->second;
    name = info->name;
  } else if (c.numPlayers == 1 || c.sessionType == kRollbackSyncTest) {
    name = "local player " + std::to_string(player);
  } else {
    Code_ReportError("Failed to get user info for player_id %d.", player);
  }
  instance->AddString("player_name", name.c_str(), 0);
  instance->AddReal("player_id", player, 0);
  instance->AddBool("player_local", player == c.localPlayerId, 0);
  instance->AddString("player_avatar_url", info->avatarUrl.c_str(), 0);
  instance->AddReal("player_avatar_sprite", info->avatarSprite, 0);
  instance->AddString("player_type", info->guest ? "Guest" : "User", 0);
  instance->AddString("player_user_id", info->userId.c_str(), 0);
  RValue prefs;
  // A player without stored preferences still gets the player_prefs member, holding undefined.
  RValue_InitUndefined(&prefs);
  auto p = c.playerPrefs.find(player);
  if (p != c.playerPrefs.end()) Rollback_PrefsToValue(p->second, &prefs);
  instance->AddValue("player_prefs", &prefs, 0);
  RValue_FreeIfManaged(&prefs);
  // Both events run after the members are added, so their code can already read player_id and the
  // rest. The created flag is set only once both have finished.
  Event_Perform(instance, instance, kEventPreCreate, 0);
  Event_Perform(instance, instance, kEventCreate, 0);
  instance->m_Instflags |= kInstCreated;
}
