// Rollback_Game: rollback multiplayer as scripts see it: the module-wide RollbackContext, the rollback
// builtins and variables with their registrars, the session listener that turns session events into
// Rollback Events (Other 78) and saves and loads the game's state, and the frame step that replaces
// the main loop's step while a rollback game exists, with the Rollback Start event (Other 77) and
// the player objects.
//
// Between frames: a session exists only between rollback_create_game and the reset that
// rollback_leave_game or an ending event requests; while it exists the step routine is installed.
// The session's random generator is loaded only inside the frame step (poll, input, update); the
// runner's own generator is loaded everywhere else.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/Random.h"
#include "core/Variable_Access.h"
#include "net/rollback/Rollback_Backend.h"
#include "net/rollback/Rollback_Functions.h"

class TdObjectBase;

enum RollbackSessionType : int32_t {
  kRollbackSinglePlayer = 0,
  kRollbackSyncTest = 1,
  kRollbackNetwork = 2,
  kRollbackNoSession = 3,
};

// Rollback Start and Rollback Event, Other events 77 and 78.
constexpr int32_t kOtherRollbackStart = 77;
constexpr int32_t kOtherRollbackEvent = 78;

struct RollbackPrefsRecord {
  uint32_t size = 0;
  bool present = false;
  uint8_t data[kRollbackPrefsBytes] = {};
};

struct RollbackPlayerInfo {
  std::string name;
  std::string avatarUrl;
  int32_t avatarSprite = -1;
  std::string status;
  bool guest = false;
  std::string userId;
};

struct RollbackContext {
  bool createPlayersPending = true;  // the first session makes its player objects too
  bool startEventFired = false;
  bool sessionCreated = false;
  bool resetPending = false;
  bool connected = false;
  bool gameRunning = false;
  bool lateJoin = false;
  int32_t numPlayers = 0;
  std::map<int32_t, int32_t> playerObjects;  // player -> instance id, -1 until made
  std::map<int32_t, RollbackPlayerInfo> players;
  int32_t localPlayerId = -1;
  int32_t inputFrameDelay = -1;
  int32_t extraNetworkLatency = 0;
  int32_t sessionSeed = 0;
  int32_t playerObjectIndex = -1;
  std::string playerLayerName;
  RollbackSessionType sessionType = kRollbackNoSession;
  bool displayEvents = true;
  bool randomInput = true;
  bool manualStart = false;
  bool allowLateJoin = false;
  bool usePlayerPrefs = false;
  RollbackPrefsRecord localPrefs;
  std::map<int32_t, RollbackPrefsRecord> playerPrefs;
  int64_t currentFrame = 0;
  int64_t eventId = 0;
  TdObjectBase* eventParam = nullptr;  // a collector root while set
  RandomState randomState = {};
  std::unique_ptr<RollbackSession> session;
  int64_t waitUntil = 0;
  std::string apiHost;
};
RollbackContext& Rollback_Context();
// Program-start state of the context, the inputs and the flags (tests).
void Rollback_ResetContext();

// The managed-object guard: while the depth is above 0 managed instances are read-only for the
// reason given.
extern int32_t g_managed_read_only_depth;
extern char g_managed_read_only_reason[256];


// A layer of the current room found by name: its id and the depth its instances take.
struct RollbackLayer {
  int32_t id = -1;
  float depth = 0;
};
// The layer for player objects (the defined name, else "Instances"); false when the room has none.
bool Rollback_FindPlayerLayer(RollbackLayer* layer);


// ---- shared routines ----
TdObjectBase* Rollback_NewStruct();
// The text after the first '=' of the first parameter (from index 1) that begins with key and holds
// '='; empty without one.
std::string Rollback_GetCommandLineValue(const char* key);
// False (nothing set) when the serialised value would not fit the record's 800 bytes.
bool Rollback_PrefsFromValue(const RValue* value, RollbackPrefsRecord* record);
// The record's value into result (undefined when it does not read).
void Rollback_PrefsToValue(const RollbackPrefsRecord& record, RValue* result);
void Rollback_AddPlayerInfo(int32_t player, bool guest);
TdObjectBase* Rollback_MakePlayerInfo(int32_t player);
void Rollback_RequestReset();
// Managed instances (flag 0x200000) out of, or back into, collision and instance queries; the
// collision tree is rebuilt.
void Rollback_ExcludeManagedInstances();
void Rollback_IncludeManagedInstances();
void Rollback_SetPlayerStatus(int32_t player, const char* status);
void Rollback_SetEvent(int64_t id, TdObjectBase* param);

// ---- the session listener ----
namespace Rollback {
class QVSessionListener final : public SessionListener {
 public:
  bool SaveGameState(uint8_t** state, int32_t* size, int32_t** ids, int32_t* idsSize) override;
  bool CompressState(const uint8_t* state, int32_t size, uint8_t** out, int32_t* outSize) override;
  bool LoadGameState(const uint8_t* state, int32_t size, const int32_t* ids, int32_t idsSize) override;
  bool DecompressState(const uint8_t* state, int32_t size, uint8_t** out, int32_t* outSize) override;
  bool LogGameState(const char* fileName, const uint8_t* state, int32_t size) override;
  bool CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) override;
  void* AllocBuffer(int32_t size) override;
  void FreeBuffer(void* bytes) override;
  bool AdvanceFrame() override;
  bool OnEvent(const RollbackEvent& event) override;
  bool ArePlayerAvatarsLoaded() override;
};
}  // namespace Rollback
Rollback::QVSessionListener* Rollback_GetListener();
void Rollback_PrintStateSummary(const uint8_t* bytes, int32_t size);

// ---- the frame step ----
void Rollback_Step(void* context);
bool Rollback_AdvanceFrame();
void Rollback_CreatePlayerObjects();
void Rollback_CreatePlayerObject(const RollbackLayer& layer, int32_t player);
