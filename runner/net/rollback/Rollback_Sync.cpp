// Rollback_Sync: the saved-frame ring, input records, checksum, trace log and assertions.
#include "net/rollback/Rollback_Sync.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/process.h"

// ---- input records ----

void GameInput::Init(const uint8_t* from, int32_t new_size) {
  ROLLBACK_ASSERT(new_size);
  ROLLBACK_ASSERT(new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS);
  frame = -1;
  unusedFrame = -1;
  // A stop handler that returns (tests) leaves an empty record rather than an overrun.
  size = new_size > 0 && new_size <= kGameInputBytes ? new_size : 0;
  // The whole record is cleared before the copy: an input of 4 bytes leaves bytes 4 to 29 zero,
  // whatever the record held before.
  std::memset(bits, 0, sizeof bits);
  if (from != nullptr) std::memcpy(bits, from, size_t(size));
}

InputQueue::InputQueue() {
  // Gives each record a valid size before the real one is known; Init later sets them all again
  // with the session's input size.
  for (GameInput& i : m_inputs) i.Init(nullptr, kDefaultInputSize);
  m_prediction.Init(nullptr, kDefaultInputSize);
}

void InputQueue::Init(int32_t player, int32_t inputSize) {
  m_player = player;
  m_firstFrame = true;
  for (int32_t& m : m_markers) m = -1;
  m_length = 0;
  for (GameInput& i : m_inputs) i.Init(nullptr, inputSize);
  m_prediction.Init(nullptr, inputSize);
}

// ---- the ring ----

Sync::~Sync() {
  // Release calls the listener, so the listener must outlive this object.
  for (SavedFrame& slot : m_frames) Release(slot);
}

void Sync::Release(SavedFrame& slot) {
  if (m_listener == nullptr) return;
  if (slot.state != nullptr) m_listener->FreeBuffer(slot.state);
  if (slot.ids != nullptr) m_listener->FreeBuffer(slot.ids);
  // Clearing the pointers keeps a buffer from being freed twice, since a slot is released at each
  // reuse and again by the destructor.
  slot.state = nullptr;
  slot.ids = nullptr;
}

void Sync::Init(const SyncConfig& config) {
  m_config = config;
  m_listener = config.listener;
  m_frameCount = 0;
  m_queues.clear();
  // A negative player count gives no queues. The ring is not touched here: slots keep their
  // buffers until they are reused or the ring is destroyed.
  m_queues.resize(size_t(config.players > 0 ? config.players : 0));
  for (int32_t p = 0; p < int32_t(m_queues.size()); ++p) m_queues[size_t(p)].Init(p, config.inputSize);
}

void Sync::IncrementFrame() {
  ++m_frameCount;
  SaveCurrentFrame();
}

void Sync::SaveCurrentFrame() {
  // Frame 22 lands in slot 0 and replaces frame 0, whose buffers must be freed before the listener
  // overwrites the pointers.
  SavedFrame& slot = m_frames[Slot(m_frameCount)];
  Release(slot);
  slot.frame = m_frameCount;
  // Zeroed first, so a listener that hands out nothing leaves an empty slot instead of the old
  // sizes.
  slot.state_size = 0;
  slot.idsSize = 0;
  if (m_listener != nullptr) m_listener->SaveGameState(&slot.state, &slot.state_size, &slot.ids, &slot.idsSize);
  // A slot without a state gets the checksum of zero bytes, ffffffff.
  slot.checksum = Rollback_Fletcher32(slot.state, slot.state != nullptr ? slot.state_size : 0);
  Rollback_Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", slot.frame, slot.state_size, slot.checksum);
  m_lastSavedFrame = m_frameCount;
}

// Goes back to a saved frame, which must still be in the ring. Later slots are left as they are:
// after loading frame 25 from 30, the next IncrementFrame saves 26 over the old 26 in slot 4.
void Sync::LoadFrame(int32_t frame) {
  SavedFrame* state = &m_frames[Slot(frame)];
  ROLLBACK_ASSERT(state->frame == frame);
  Rollback_Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", frame, state->state_size, state->checksum);
  ROLLBACK_ASSERT(state->state && state->state_size);
  // Repeats the asserted conditions for a stop handler that returns, so that a missing or
  // overwritten state is never loaded.
  if (state->frame != frame || state->state == nullptr || state->state_size <= 0) return;
  if (m_listener != nullptr) m_listener->LoadGameState(state->state, state->state_size, state->ids, state->idsSize);
  m_frameCount = state->frame;
  m_lastSavedFrame = state->frame;
}

// ---- checksum ----

uint32_t Rollback_Fletcher32(const uint8_t* bytes, int32_t size) {
  constexpr int32_t kBlockWords = 360;  // the sums stay inside 32 bits for a block
  // The sums are signed 32-bit values that wrap; unsigned arithmetic wraps the same way, and the
  // folds shift the signed reading.
  uint32_t a = 0xFFFF;
  uint32_t b = 0xFFFF;
  if (bytes == nullptr || size <= 0) size = 0;
  int32_t words = size / 2;
  const uint8_t* p = bytes;
  while (words > 0) {
    int32_t block = words < kBlockWords ? words : kBlockWords;
    words -= block;
    for (; block > 0; --block, p += 2) {
      // The word is sign-extended before it is added: bytes FF FF count as -1, not 65535. Reading
      // it unsigned would change the checksums.
      a += uint32_t(int32_t(int16_t(uint16_t(p[0] | (p[1] << 8)))));
      b += a;
    }
    // Folds the upper half back into the lower so the next block starts from small sums. The shift
    // is on the signed value, so a negative sum carries its sign down.
    a = (a & 0xFFFF) + uint32_t(int32_t(a) >> 16);
    b = (b & 0xFFFF) + uint32_t(int32_t(b) >> 16);
  }
  // The loop has moved p past the full words, so with 5 bytes it now points at byte 4.
  if (size & 1) {
    a += *p;
    b += a;
  }
  // Folds both sums once more, b into the upper half and a into the lower. For the single byte 01,
  // a is 10000 and b is 1ffff in hex; b folds to 0 after the carry drops out, a folds to 1, and
  // the result is 00000001.
  return ((b & 0xFFFF0000u) + (b << 16)) | (uint32_t(int32_t(a) >> 16) + (a & 0xFFFF));
}

// ---- trace log ----

namespace {

constexpr size_t kEnvBufferBytes = 1024;   // the longest switch text read
constexpr size_t kLogNameBytes = 128;      // "log-%d.log"
constexpr size_t kAssertTextBytes = 1024;  // the assertion text

struct LogState {
  std::once_flag switches;
  bool enabled = false;
  bool toFile = false;
  std::once_flag start;
  int64_t startMs = 0;
  std::FILE* file = nullptr;
};
LogState* g_log = new LogState();  // never freed: lines may be logged until the process ends

void DefaultStop(int32_t exitCode) {
  // _Exit runs no destructors or exit handlers and need not flush streams, so pending output is
  // written here first.
  std::fflush(nullptr);
  std::_Exit(exitCode);
}
RollbackStopHandler g_stop = DefaultStop;

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if ((*a | 0x20) != (*b | 0x20)) return false;
  // Equal only if both strings ended together, so "tru" does not match "true".
  return *a == *b;
}

}  // namespace

bool Rollback_EnvSwitch(const char* name) {
  std::string value;
  if (!plat::Env_Get(name, &value) || value.empty()) return false;
  if (value.size() >= kEnvBufferBytes) value.resize(kEnvBufferBytes - 1);
  // atol reads leading digits and gives 0 for other text: "1" and "12abc" are on, "0" and "yes"
  // are off.
  if (std::atol(value.c_str()) != 0) return true;
  return EqualsNoCase(value.c_str(), "true");
}

void Rollback_LogReset() {
  if (g_log->file != nullptr) std::fclose(g_log->file);
  delete g_log;
  // A once_flag cannot be rearmed, so the whole object is replaced. No other thread may be logging
  // meanwhile, as it could still hold the old one.
  g_log = new LogState();
}

void Rollback_Log(const char* fmt, ...) {
  LogState& s = *g_log;
  std::call_once(s.switches, [&s] {
    s.enabled = Rollback_EnvSwitch("rollback_log");
    // The file switch is looked up only when logging is on.
    if (s.enabled) s.toFile = Rollback_EnvSwitch("rollback_log_file");
  });
  if (!s.enabled) return;
  if (s.toFile && s.file == nullptr) {
    char name[kLogNameBytes];
    std::snprintf(name, sizeof name, "log-%d.log", plat::Process_Id());
    s.file = std::fopen(name, "w");  // a failed open is tried again at the next line
  }
  std::call_once(s.start, [&s] { s.startMs = plat::Clock_Ops().tickMs(); });
  const int64_t elapsed = plat::Clock_Ops().tickMs() - s.startMs;
  std::FILE* out = s.file != nullptr ? s.file : stdout;
  // Elapsed milliseconds are split into seconds and a three-digit rest: 2345 prints as "2.345".
  std::fprintf(out, "%d.%03d : ", int32_t(elapsed / 1000), int32_t(elapsed % 1000));
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
  // Flushed after each line, so the file holds everything logged up to a sudden end of the
  // process.
  if (s.file != nullptr) std::fflush(s.file);
}

// ---- failures ----

void Rollback_AssertFailed(const char* condition, const char* file, int32_t line) {
  char text[kAssertTextBytes];
  std::snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", condition, file, line, plat::Process_Id());
  // Logged before the message box opens, so the text is on record even if the run is ended while
  // the box is showing.
  Rollback_Log("%s\n\n\n\n", text);
  plat::Dialog_Ops().messageBox("Rollback Assertion Failed", text, false);
  Rollback_Stop(kRollbackFailureExitCode);
}

void Rollback_SetStopHandler(RollbackStopHandler handler) { g_stop = handler != nullptr ? handler : DefaultStop; }

void Rollback_Stop(int32_t exitCode) { g_stop(exitCode); }
