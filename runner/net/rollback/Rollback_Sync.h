// Rollback_Sync: the rollback library's base: the session listener through which it reaches the
// game, the fixed-size input record and per-player input queue, the ring of 22 saved frames with
// their checksums, the library's trace log (switched on from the environment) and its assertions.
//
// Invariants between calls:
// - frame f of the ring lives in slot f mod 22; a slot's state and id list were handed out by the
//   listener's save and go back through its FreeBuffer, once, when the slot is reused or the ring ends;
// - a GameInput's bits are zero beyond its size.
#pragma once
#include <cstdint>
#include <vector>

struct RollbackEvent;

// The game as the rollback library sees it. The library calls save, load and free (the ring) and
// log, compare, advance and the events (the backends); the game's session listener implements them.
class SessionListener {
 public:
  // A new state of the current frame: its bytes and the id list of its saved instances (the
  // instance mapping of the state), both from AllocBuffer; sizes in bytes.
  virtual bool SaveGameState(uint8_t** state, int32_t* size, int32_t** ids, int32_t* idsSize) = 0;
  virtual bool CompressState(const uint8_t* state, int32_t size, uint8_t** out, int32_t* outSize) = 0;
  // Puts a saved state back; the id list is the one its save handed out, or null.
  virtual bool LoadGameState(const uint8_t* state, int32_t size, const int32_t* ids, int32_t idsSize) = 0;
  virtual bool DecompressState(const uint8_t* state, int32_t size, uint8_t** out, int32_t* outSize) = 0;
  virtual bool LogGameState(const char* fileName, const uint8_t* state, int32_t size) = 0;
  virtual bool CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) = 0;
  virtual void* AllocBuffer(int32_t size) = 0;
  virtual void FreeBuffer(void* bytes) = 0;
  // Runs one game frame (which syncs the inputs and increments the frame through the session).
  virtual bool AdvanceFrame() = 0;
  virtual bool OnEvent(const RollbackEvent& event) = 0;
  virtual bool ArePlayerAvatarsLoaded() = 0;
  virtual ~SessionListener() = default;
};

// ---- input records ----
// A whole frame's input of all players fits one record: bytes per player times players.
constexpr int32_t GAMEINPUT_MAX_BYTES = 5;
constexpr int32_t GAMEINPUT_MAX_PLAYERS = 6;
constexpr int32_t kGameInputBytes = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;

struct GameInput {
  int32_t frame = -1;
  int32_t unusedFrame = -1;  // set with the frame, read by nothing
  int32_t size = 0;
  uint8_t bits[kGameInputBytes] = {};

  // Frames -1, size new_size (1..30, else the library's assertion), bits cleared and the first
  // new_size bytes copied from bits when given.
  void Init(const uint8_t* bits, int32_t new_size);
};

// One player's ring of input records. No operation reads or changes the frame markers after Init.
class InputQueue {
 public:
  static constexpr int32_t kRecords = 128;
  static constexpr int32_t kDefaultInputSize = 4;

  InputQueue();
  void Init(int32_t player, int32_t inputSize);

  int32_t m_player = -1;
  bool m_firstFrame = true;
  int32_t m_markers[5] = {-1, -1, -1, -1, -1};
  int32_t m_length = 0;
  GameInput m_inputs[kRecords];
  GameInput m_prediction;
};

// ---- the saved-frame ring ----
struct SavedFrame {
  uint8_t* state = nullptr;
  int32_t state_size = 0;
  int32_t* ids = nullptr;
  int32_t idsSize = 0;
  int32_t frame = 0;
  uint32_t checksum = 0;
};

struct SyncConfig {
  SessionListener* listener = nullptr;
  int32_t predictionFrames = 0;
  int32_t players = 0;
  int32_t inputSize = 0;
};

class Sync {
 public:
  // A frame older than the newest save by this many frames or more has been overwritten.
  static constexpr int32_t kSavedFrames = 22;

  Sync() = default;
  virtual ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  void Init(const SyncConfig& config);
  void IncrementFrame();   // frame count + 1, then saved
  void SaveCurrentFrame();
  void LoadFrame(int32_t frame);
  // The slot of the last saved frame.
  SavedFrame& GetLastSavedFrame() { return m_frames[Slot(m_lastSavedFrame)]; }
  int32_t FrameCount() const { return m_frameCount; }
  int32_t QueueCount() const { return int32_t(m_queues.size()); }

 private:
  static int32_t Slot(int32_t frame) { return ((frame % kSavedFrames) + kSavedFrames) % kSavedFrames; }
  void Release(SavedFrame& slot);

  SessionListener* m_listener = nullptr;
  SavedFrame m_frames[kSavedFrames];
  int32_t m_lastSavedFrame = -1;
  SyncConfig m_config;
  int32_t m_frameCount = 0;
  std::vector<InputQueue> m_queues;
};

// Fletcher-32 over 16-bit little-endian words taken as signed values, folded once per block of
// 360 words; an odd last byte is added unsigned. Compared only between states of one run.
uint32_t Rollback_Fletcher32(const uint8_t* bytes, int32_t size);

// ---- trace log ----
// One line of the library's log ("%d.%03d : " elapsed since the first line, then the message): on
// standard output, or in "log-<pid>.log" with the switch "rollback_log_file"; nothing unless the
// switch "rollback_log" is on. Both switches are read once per process.
void Rollback_Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// An environment switch: unset or empty is off; a non-zero integer or "true" (any case) is on.
bool Rollback_EnvSwitch(const char* name);
// Forgets the switches, the start time and the log file, as a new process would (tests).
void Rollback_LogReset();

// ---- failures ----
// A broken invariant or a reported desync ends the run with this code (never 0: the run failed).
constexpr int32_t kRollbackFailureExitCode = 3;
// The library's assertion: logs the text, shows it in a message box captioned "Rollback Assertion
// Failed" (stderr without a display) and stops the run.
void Rollback_AssertFailed(const char* condition, const char* file, int32_t line);
#define ROLLBACK_ASSERT(condition) \
  ((condition) ? void(0) : Rollback_AssertFailed(#condition, __FILE__, __LINE__))
// Stops the run after a failure was reported: the stop handler, by default the streams flushed and
// the process ended with the code. A handler that returns (tests) lets the caller go on.
using RollbackStopHandler = void (*)(int32_t exitCode);
void Rollback_SetStopHandler(RollbackStopHandler handler);  // null restores the default
void Rollback_Stop(int32_t exitCode);
