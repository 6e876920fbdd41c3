// Rollback_Backend: the single-player and sync-test backends and the session holder.
#include "net/rollback/Rollback_Backend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

// ---- shared by both backends ----

int32_t LocalBackend::DoPoll() {
  if (m_running) return Rollback_Ok;
  // With a manual start or player preferences the session waits for Start.
  if ((m_manualStart || m_prefsEnabled) && !m_started) return Rollback_Ok;
  RollbackEvent event;
  event.code = Rollback_Event_Running;
  // Set before the event goes out, so a listener that adds input from inside OnEvent is not
  // refused as not running. It also keeps later polls from raising the event again.
  m_running = true;
  if (m_listener != nullptr) m_listener->OnEvent(event);
  return Rollback_Ok;
}

int32_t LocalBackend::Start() {
  // With preferences enabled the order is preferences, Start, then DoPoll. Start only sets the
  // flag; the next poll raises the running event.
  if (m_prefsEnabled && !m_prefsSet) return Rollback_Error_InvalidRequest;
  m_started = true;
  return Rollback_Ok;
}

int32_t LocalBackend::Chat(const char* text, int32_t value) {
  RollbackEvent event;
  event.code = Rollback_Event_Chat;
  // The size field carries the caller's value here, not the length of the text.
  event.size = value;
  // A C string padded with NULs, not terminated when the text fills the 128 bytes.
  if (text != nullptr) std::strncpy(reinterpret_cast<char*>(event.data), text, kRollbackChatBytes);
  if (m_listener != nullptr) m_listener->OnEvent(event);
  return Rollback_Ok;
}

int32_t LocalBackend::RaisePrefs(const uint8_t* bytes, int32_t size, int32_t player) {
  // Preferences are taken only until the session runs; until then they may be set again, and each
  // accepted call raises its own event.
  if (!m_prefsEnabled || m_running) return Rollback_Error_InvalidRequest;
  if (size > kRollbackPrefsBytes) return Rollback_Error_PrefsTooLarge;
  if (size < 0 || (bytes == nullptr && size > 0)) return Rollback_Error_InvalidRequest;
  RollbackEvent event;
  event.code = Rollback_Event_PlayerPrefs;
  event.player = player;
  event.size = size;
  if (size > 0) std::memcpy(event.data, bytes, size_t(size));
  // Set before the event, so the listener may call Start from inside OnEvent. Empty preferences
  // (size 0) count as set too.
  m_prefsSet = true;
  if (m_listener != nullptr) m_listener->OnEvent(event);
  return Rollback_Ok;
}

namespace {

// ORs an input into a record's 30 bytes; false for a size no record holds.
bool OrInput(uint8_t* into, const uint8_t* bytes, int32_t size) {
  if (size < 0 || size > kGameInputBytes || (bytes == nullptr && size > 0)) return false;
  // ORing lets several calls in one frame add up: 0x01 and then 0x04 leave 0x05. Bits are never
  // cleared here, so IncrementFrame has to do it.
  for (int32_t k = 0; k < size; ++k) into[k] |= bytes[k];
  return true;
}

}  // namespace

// ---- single player ----

int32_t SinglePlayerBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
  if (player.number != 1) return Rollback_Error_PlayerOutOfRange;
  if (handle != nullptr) *handle = 0;
  return Rollback_Ok;
}

// The handle is ignored, since there is a single input record for the one player.
int32_t SinglePlayerBackend::AddLocalInput(int32_t, const uint8_t* bytes, int32_t size) {
  if (!m_running) return Rollback_Error_NotRunning;
  return OrInput(m_input, bytes, size) ? Rollback_Ok : Rollback_Error_InvalidRequest;
}

int32_t SinglePlayerBackend::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
  if (size < 0 || size > kGameInputBytes) return Rollback_Error_InvalidRequest;
  // Reading does not consume the input: a second call in the same frame gets the same bytes, plus
  // whatever was added in between.
  if (out != nullptr) std::memcpy(out, m_input, size_t(size));
  if (disconnectFlags != nullptr) *disconnectFlags = 0;
  return Rollback_Ok;
}

int32_t SinglePlayerBackend::IncrementFrame() {
  ++m_frame;
  std::memset(m_input, 0, sizeof m_input);
  return Rollback_Ok;
}

// ---- sync test ----

SyncTestBackend::SyncTestBackend(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart,
                                 bool prefsEnabled)
    : LocalBackend(listener, manualStart, prefsEnabled), m_players(players), m_inputSize(inputSize) {
  SyncConfig config;
  config.listener = listener;
  config.predictionFrames = kPredictionFrames;
  m_sync.Init(config);
}

int32_t SyncTestBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
  if (player.number < 1 || player.number > m_players) return Rollback_Error_PlayerOutOfRange;
  // Numbers start at 1 and handles at 0, so player 3 gets handle 2, the index into the input
  // arrays.
  if (handle != nullptr) *handle = player.number - 1;
  return Rollback_Ok;
}

int32_t SyncTestBackend::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
  if (!m_running) return Rollback_Error_NotRunning;
  if (handle < 0 || handle >= m_players) return Rollback_Error_PlayerOutOfRange;
  return OrInput(m_current[handle].bits, bytes, size) ? Rollback_Ok : Rollback_Error_InvalidRequest;
}

int32_t SyncTestBackend::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
  if (m_rollingBack) {
    // The rerun must see exactly the inputs of the first run, or the checksums would differ for a
    // reason other than the game's own state.
    for (int32_t p = 0; p < m_players; ++p) m_frameInputs[p] = m_savedInputs[p];
  } else {
    // Frame 0 is reached without an IncrementFrame before it, so its state is saved here, before
    // the game first advances.
    if (m_sync.FrameCount() == 0) m_sync.SaveCurrentFrame();
    // Random input is on by default and overwrites whatever was added for players 2 and up; player
    // 1 keeps the real input. The bytes go through m_current, so they are recorded and replayed
    // like any other input.
    if (m_randomInput && m_players > 1)
      for (int32_t p = 1; p < m_players; ++p)
        for (int32_t k = 0; k < m_inputSize; ++k) m_current[p].bits[k] = uint8_t(std::rand() & 0xFF);
    // Kept apart from m_current, which IncrementFrame clears before it copies the frame's inputs
    // into m_savedInputs.
    for (int32_t p = 0; p < m_players; ++p) m_frameInputs[p] = m_current[p];
  }
  // Each player's configured bytes, one after the other; never past the caller's buffer.
  int32_t written = 0;
  for (int32_t p = 0; p < m_players && out != nullptr; ++p) {
    // With two players of 10 bytes each and a 15-byte buffer, the first gets 10 bytes and the
    // second 5.
    const int32_t n = std::min(m_inputSize, size - written);
    if (n <= 0) break;
    std::memcpy(out + written, m_frameInputs[p].bits, size_t(n));
    written += n;
  }
  if (disconnectFlags != nullptr) *disconnectFlags = 0;
  return Rollback_Ok;
}

int32_t SyncTestBackend::IncrementFrame() {
  const int32_t f = m_sync.FrameCount();
  m_sync.IncrementFrame();
  for (int32_t p = 0; p < kMaxPlayers; ++p) std::memset(m_current[p].bits, 0, sizeof m_current[p].bits);
  // This is the nested call made by the rerun started below. It must stop here, or it would
  // overwrite the saved results and start another rollback.
  if (m_rollingBack) return Rollback_Ok;

  SavedFrame& last = m_sync.GetLastSavedFrame();
  m_savedFrame = f + 1;
  for (int32_t p = 0; p < m_players; ++p) m_savedInputs[p] = m_frameInputs[p];
  m_savedStateSize = last.state != nullptr && last.state_size > 0 ? last.state_size : 0;
  // The original state is copied out so that it can be compared after the rerun has saved its own.
  // The extra byte keeps the buffer from being empty when there is no state.
  m_savedState.reset(new uint8_t[size_t(m_savedStateSize) + 1]);
  if (m_savedStateSize > 0) std::memcpy(m_savedState.get(), last.state, size_t(m_savedStateSize));
  m_savedChecksum = last.checksum;

  // The frame on which a sync was marked and the one after it are not checked.
  if (f == m_syncFrame || f == m_syncFrame + 1) {
    m_lastVerifiedFrame = f + 1;
    return Rollback_Ok;
  }
  if (f + 1 <= m_lastVerifiedFrame) return Rollback_Ok;

  // Normally the verified frame equals f, so this goes back one frame: with f at 5 it loads frame
  // 5, and one AdvanceFrame must bring the count to 6 again.
  m_sync.LoadFrame(m_lastVerifiedFrame);
  // Must be set before AdvanceFrame, because the game's nested SyncInput and IncrementFrame calls
  // choose their replay paths by it.
  m_rollingBack = true;
  if (m_listener != nullptr) m_listener->AdvanceFrame();

  // Checksums are comparable only for the same frame, so the rerun has to advance the count by
  // exactly one.
  if (m_sync.FrameCount() != m_savedFrame) {
    std::cerr << "Frame number " << m_sync.FrameCount() << " does not match saved frame number " << m_savedFrame
              << std::endl;
    m_rollingBack = false;
    Rollback_Stop(kRollbackFailureExitCode);
    return Rollback_Ok;
  }
  SavedFrame& rerun = m_sync.GetLastSavedFrame();
  if (rerun.checksum != m_savedChecksum) {
    const int32_t rerunSize = rerun.state != nullptr ? rerun.state_size : 0;
    // Both states are written out and compared before the stop, while the copy and the rerun's
    // state are at hand.
    if (m_listener != nullptr) {
      m_listener->LogGameState("state-original.log", m_savedState.get(), m_savedStateSize);
      m_listener->LogGameState("state-rollback.log", rerun.state, rerunSize);
      m_listener->CompareStates(m_savedState.get(), m_savedStateSize, rerun.state, rerunSize);
    }
    std::cerr << "Checksum for frame " << f + 1 << " does not match saved (" << int32_t(rerun.checksum)
              << " != " << int32_t(m_savedChecksum) << ")" << std::endl;
    m_rollingBack = false;
    Rollback_Stop(kRollbackFailureExitCode);
    return Rollback_Ok;
  }
  // Moves the starting point of the next check up to the state that has just matched.
  m_lastVerifiedFrame = f + 1;
  m_rollingBack = false;
  return Rollback_Ok;
}

int32_t SyncTestBackend::SetRandomInput(bool on) {
  m_randomInput = on;
  return Rollback_Ok;
}

int32_t SyncTestBackend::MarkSyncFrame(bool) {
  // The argument is ignored: true and false both mark the current frame.
  m_syncFrame = m_sync.FrameCount();
  return Rollback_Ok;
}

int32_t SyncTestBackend::GetConfirmedFrame() {
  // Outside a rerun the last finished frame counts, so a count of 6 gives 5. During a rerun the
  // replayed frame itself counts, as its inputs are already fixed. Frame 0 gives 0, not -1.
  const int32_t frame = m_sync.FrameCount() - (m_rollingBack ? 0 : 1);
  return frame < 0 ? 0 : frame;
}

// ---- the session holder ----

int32_t RollbackSession::CreateSinglePlayer(SessionListener* listener, bool manualStart, bool prefsEnabled) {
  m_backend = std::make_unique<SinglePlayerBackend>(listener, manualStart, prefsEnabled);
  return Rollback_Ok;
}

int32_t RollbackSession::CreateSyncTest(SessionListener* listener, const char*, int32_t players, int32_t inputSize,
                                        bool manualStart, bool prefsEnabled) {
  // Each player's input is one record of 30 bytes.
  if (players < 1 || players > SyncTestBackend::kMaxPlayers || inputSize < 0 || inputSize > kGameInputBytes)
    return Rollback_Error_InvalidRequest;
  // Reached only after the checks, so a refused request leaves the previous backend in place.
  m_backend = std::make_unique<SyncTestBackend>(listener, players, inputSize, manualStart, prefsEnabled);
  return Rollback_Ok;
}

// Expands to a return statement, so it has to be the last thing in a forwarder's body.
#define ROLLBACK_FORWARD(call) return m_backend ? m_backend->call : int32_t(Rollback_Error_NoSession)

int32_t RollbackSession::DoPoll() {
  if (!m_backend) return Rollback_Error_NoSession;
  const int32_t result = m_backend->DoPoll();
  // Runs whatever DoPoll returned, and the caller still gets DoPoll's result.
  m_backend->PostPoll(&m_info);
  return result;
}
int32_t RollbackSession::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
  ROLLBACK_FORWARD(AddPlayer(player, handle));
}
int32_t RollbackSession::AddLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
  ROLLBACK_FORWARD(AddLocalInput(handle, bytes, size));
}
int32_t RollbackSession::SyncInput(uint8_t* out, int32_t size, int32_t* disconnectFlags) {
  ROLLBACK_FORWARD(SyncInput(out, size, disconnectFlags));
}
int32_t RollbackSession::IncrementFrame() { ROLLBACK_FORWARD(IncrementFrame()); }
// Neither local backend overrides this, so both answer Unsupported; the same goes for
// SetExtraLatency.
int32_t RollbackSession::SetFrameDelay(int32_t frames) { ROLLBACK_FORWARD(SetFrameDelay(frames)); }
int32_t RollbackSession::SetRandomInput(bool on) { ROLLBACK_FORWARD(SetRandomInput(on)); }
int32_t RollbackSession::MarkSyncFrame(bool flag) { ROLLBACK_FORWARD(MarkSyncFrame(flag)); }
// Only the sync test takes preferences for a chosen player; single player answers Unsupported here
// and uses SetPlayerPrefs, which reports player 0.
int32_t RollbackSession::SetPlayerPrefsFor(const uint8_t* bytes, int32_t size, int32_t player) {
  ROLLBACK_FORWARD(SetPlayerPrefsFor(bytes, size, player));
}
int32_t RollbackSession::SetPlayerPrefs(const uint8_t* bytes, int32_t size) {
  ROLLBACK_FORWARD(SetPlayerPrefs(bytes, size));
}
int32_t RollbackSession::SetExtraLatency(int32_t milliseconds) { ROLLBACK_FORWARD(SetExtraLatency(milliseconds)); }
// Not forwarded through the macro, because its no-session code 1 would read as a frame number; -1
// can't be mistaken for one.
int32_t RollbackSession::GetConfirmedFrame() { return m_backend ? m_backend->GetConfirmedFrame() : -1; }

#undef ROLLBACK_FORWARD
