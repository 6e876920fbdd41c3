// Audio_StreamInternal: the stream channel record and the decoder openers the stream slots and the
// sync groups share (the audio module's stream files only).
#pragma once
#include <tremor/ivorbisfile.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <vector>

class cAudio_Sound;
class CNoise;

namespace ogg_detail {

constexpr int32_t kBlockBytes = 16384;         // one decoded block, queued on the source
constexpr int32_t kErrorTextBytes = 2048;      // a slot's collected worker errors
constexpr int32_t kErrorLineBytes = 256;       // one formatted worker error
constexpr uint32_t kPassMs = 16;               // a worker's refill period
constexpr int32_t kCommandBytes = 16;          // per channel command record

// Request bits posted by the main thread.
constexpr uint8_t kCmdStart = 0x01;
constexpr uint8_t kCmdLoop = 0x02;
constexpr uint8_t kCmdStop = 0x08;
constexpr uint8_t kCmdSeek = 0x10;

// Channel states.
enum : uint32_t { kClosed = 0, kOpening = 1, kOpened = 2, kPlaying = 3, kLooping = 4, kDraining = 5 };

struct Marker {
  int64_t frame;     // offset in the block
  int64_t position;  // decoder position at that offset
};

struct SOggThread;

struct SOggChannel {
  OggVorbis_File decoder{};
  vorbis_info* info = nullptr;
  uint8_t* pcm = nullptr;
  uint8_t* halves[2] = {nullptr, nullptr};
  int32_t currentHalf = 0;
  uint32_t buffers[2] = {0, 0};
  uint32_t source = UINT32_MAX;
  int32_t sourceIndex = -1;
  cAudio_Sound* sound = nullptr;
  CNoise* voice = nullptr;
  uint32_t memoryPosition = 0;
  uint32_t state = kClosed;
  uint8_t loop = 0;
  int32_t startOffset = 0;
  uint64_t lastPosition = 0;
  uint64_t total = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  std::deque<std::vector<Marker>> markers;
  uint8_t buffersGenerated = 0;
  uint8_t active = 0;
  uint8_t command = 0;
  cAudio_Sound* requestedSound = nullptr;
  CNoise* requestedVoice = nullptr;
  uint32_t listenerMask = 1;
  float requestedPosition = 0;
  // The voice's loop points at its start request (the worker never reads the voice itself).
  double requestedLoopStart = 0;
  double requestedLoopEnd = 0;
  // A pause asked for before the worker started the source: the start ends paused.
  uint8_t pauseWanted = 0;
  int32_t startMs = 0;
  float trackGain = 1;
  int64_t samplesPlayed = 0;
  int64_t trackLength = INT64_MAX;

  int32_t Channels() const { return info != nullptr ? info->channels : 0; }
  int32_t Rate() const { return info != nullptr ? int32_t(info->rate) : 0; }
};

// The decoder's data source over a sound's in-memory Ogg data (the channel is the source).
extern const ov_callbacks kMemoryCallbacks;
// Open a channel's decoder on a file or on its sound's in-memory data (state 2); false after
// appending the reason to the slot's error text (nothing without a slot).
bool Ogg_OpenFile(const char* path, SOggChannel* ch, SOggThread* slot);
bool Ogg_OpenMemory(SOggChannel* ch, SOggThread* slot);
// Looks up a streamed sound's file beside the game when it has no resolved path yet.
void ResolvePath(cAudio_Sound* sound);
// The number of channels of a thread slot (the most tracks of a sync group); 0 before Init.
int32_t ChannelsPerSlot();

}  // namespace ogg_detail
