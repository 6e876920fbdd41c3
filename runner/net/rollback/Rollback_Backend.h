// Rollback_Backend: the session backends (single player, and the sync test that re-runs every
// frame from the previous saved state and compares checksums) and the session holder that forwards
// the game's calls to the current backend.
#pragma once
#include <cstdint>
#include <memory>

#include "net/rollback/Rollback_Sync.h"

// Result codes of backend operations.
enum RollbackResult : int32_t {
  Rollback_Ok = 0,
  Rollback_Error_NoSession = 1,
  Rollback_Error_PlayerOutOfRange = 3,
  Rollback_Error_Unsupported = 5,
  Rollback_Error_NotRunning = 6,
  Rollback_Error_InvalidRequest = 11,  // also: an input size above a record's 30 bytes
  Rollback_Error_PrefsTooLarge = 14,
};

// Event codes the backends raise through SessionListener::OnEvent.
enum RollbackEventCode : int32_t {
  Rollback_Event_Running = 1003,
  Rollback_Event_Chat = 1013,
  Rollback_Event_PlayerPrefs = 1014,
};

constexpr int32_t kRollbackPrefsBytes = 800;  // the longest player preferences
constexpr int32_t kRollbackChatBytes = 128;   // chat text carried by an event

struct RollbackEvent {
  int32_t code = 0;
  int32_t player = 0;
  int32_t size = 0;  // bytes of the preferences, or the chat's value
  uint8_t data[kRollbackPrefsBytes] = {};
};

// A player as the game adds it: type 0 local, 1 remote; number 1-based. The backends read the number.
struct RollbackPlayer {
  int32_t type = 0;
  int32_t number = 1;
};

// The session information block handed to PostPoll after every poll.
struct RollbackInfo {
  int32_t words[16] = {};
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual int32_t DoPoll() { return Rollback_Ok; }
  virtual int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) = 0;
  virtual int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) = 0;
  // Every player's input of the frame, packed; *disconnectFlags receives 0.
  virtual int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) = 0;
  virtual int32_t IncrementFrame() { return Rollback_Ok; }
  virtual int32_t SetFrameDelay(int32_t) { return Rollback_Error_Unsupported; }
  virtual int32_t SetRandomInput(bool) { return Rollback_Error_Unsupported; }
  virtual int32_t MarkSyncFrame(bool) { return Rollback_Error_Unsupported; }
  virtual int32_t Start() { return Rollback_Error_Unsupported; }
  virtual int32_t Chat(const char*, int32_t) { return Rollback_Error_Unsupported; }
  virtual int32_t SetPlayerPrefsFor(const uint8_t*, int32_t, int32_t) { return Rollback_Error_Unsupported; }
  virtual int32_t SetPlayerPrefs(const uint8_t*, int32_t) { return Rollback_Error_Unsupported; }
  virtual int32_t SetExtraLatency(int32_t) { return Rollback_Error_Unsupported; }
  virtual int32_t GetConfirmedFrame() { return -1; }
  virtual void PostPoll(RollbackInfo*) {}
};

// What both local backends share: the start protocol (manual start, player preferences), the
// running event, chat and preferences events.
class LocalBackend : public Backend {
 public:
  LocalBackend(SessionListener* listener, bool manualStart, bool prefsEnabled)
      : m_listener(listener), m_manualStart(manualStart), m_prefsEnabled(prefsEnabled) {}
  int32_t DoPoll() override;
  int32_t Start() override;
  int32_t Chat(const char* text, int32_t value) override;
  int32_t SetPlayerPrefs(const uint8_t* bytes, int32_t size) override { return RaisePrefs(bytes, size, 0); }
  bool Running() const { return m_running; }

 protected:
  int32_t RaisePrefs(const uint8_t* bytes, int32_t size, int32_t player);

  SessionListener* m_listener;
  bool m_running = false;
  bool m_manualStart;
  bool m_prefsEnabled;
  bool m_prefsSet = false;
  bool m_started = false;
};

class SinglePlayerBackend final : public LocalBackend {
 public:
  using LocalBackend::LocalBackend;
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
  int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
  int32_t IncrementFrame() override;
  int32_t MarkSyncFrame(bool) override { return Rollback_Ok; }
  int32_t GetConfirmedFrame() override { return m_frame; }

 private:
  int32_t m_frame = -1;
  uint8_t m_input[kGameInputBytes] = {};
};

class SyncTestBackend final : public LocalBackend {
 public:
  static constexpr int32_t kMaxPlayers = 4;
  static constexpr int32_t kPredictionFrames = 8;

  SyncTestBackend(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart, bool prefsEnabled);
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle) override;
  int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
  int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) override;
  int32_t IncrementFrame() override;
  int32_t SetRandomInput(bool on) override;
  int32_t MarkSyncFrame(bool) override;
  int32_t SetPlayerPrefsFor(const uint8_t* bytes, int32_t size, int32_t player) override {
    return RaisePrefs(bytes, size, player);
  }
  int32_t GetConfirmedFrame() override;

  Sync& GetSync() { return m_sync; }
  bool RollingBack() const { return m_rollingBack; }

 private:
  Sync m_sync;
  int32_t m_players;
  int32_t m_inputSize;
  int32_t m_lastVerifiedFrame = 0;
  int32_t m_syncFrame = -1;
  bool m_rollingBack = false;
  bool m_randomInput = true;
  GameInput m_current[kMaxPlayers];
  GameInput m_frameInputs[kMaxPlayers];
  int32_t m_savedFrame = 0;
  uint32_t m_savedChecksum = 0;
  std::unique_ptr<uint8_t[]> m_savedState;
  int32_t m_savedStateSize = 0;
  GameInput m_savedInputs[kMaxPlayers];
};

// The session holder: the current backend and the information block.
class RollbackSession {
 public:
  int32_t CreateSinglePlayer(SessionListener* listener, bool manualStart, bool prefsEnabled);
  // Refuses (11, no backend made) 1 to 4 players only and input sizes of 0 to 30 bytes.
  int32_t CreateSyncTest(SessionListener* listener, const char* gameName, int32_t players, int32_t inputSize,
                         bool manualStart, bool prefsEnabled);
  void Reset() { m_backend.reset(); }

  int32_t DoPoll();
  int32_t AddPlayer(const RollbackPlayer& player, int32_t* handle);
  int32_t AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size);
  int32_t SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags);
  int32_t IncrementFrame();
  int32_t SetFrameDelay(int32_t frames);
  int32_t SetRandomInput(bool on);
  int32_t MarkSyncFrame(bool flag);
  int32_t SetPlayerPrefsFor(const uint8_t* bytes, int32_t size, int32_t player);
  int32_t SetPlayerPrefs(const uint8_t* bytes, int32_t size);
  int32_t SetExtraLatency(int32_t milliseconds);
  int32_t GetConfirmedFrame();

  Backend* GetBackend() { return m_backend.get(); }
  RollbackInfo& Info() { return m_info; }

 private:
  std::unique_ptr<Backend> m_backend;
  RollbackInfo m_info;
};
