// Audio_Sync: sync groups: layered Ogg Vorbis tracks decoded and mixed in step by the group's
// "Ogg Sync Thread" into 16-bit blocks queued on the group's own source.
//
// Invariants: a group's tracks share its rate and channel count (a track of another layout is
// closed, never summed as raw samples of a different layout); the group lock guards the command,
// the state, the stop and failed flags, the tracks' request fields, active flags and play counts,
// the position and the error text. A group whose worker did not start has no tracks.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/AL.h"
#include "audio/Audio_State.h"
#include "audio/Audio_Stream.h"
#include "audio/Audio_StreamInternal.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "core/Thread.h"
#include "core/Timing.h"

using namespace ogg_detail;

namespace {

constexpr const char* kSourcePath = "Files/Sound/Audio_Ogg";
constexpr int32_t kMixAreaBytes = 32895;  // two blocks and room to align the first to 128 bytes
constexpr int32_t kGrowth = 8;            // table growth step

// The worker alone writes these states, while the public calls post the commands below and never
// touch the state. A change therefore shows one pass after it was asked for.
enum : int32_t { kStopped = 0, kGroupPlaying = 1, kGroupPaused = 2 };
enum : int32_t { kNone = 0, kCmdStopGroup = 1, kCmdPlay = 2, kCmdPause = 3, kCmdResume = 4 };

// The main thread posts requests into the group, and the worker carries them out. The worker alone
// opens, reads and mixes the tracks while it runs. The rate, format and channel count are 0 until
// a track has yielded data, so a rate of 0 means that the layout is still open.
struct SOggSyncGroup {
  char errorText[kErrorTextBytes] = {};
  uint8_t hasError = 0;
  uint8_t failed = 0;
  uint8_t stopRequest = 0;
  SOggChannel* tracks = nullptr;
  int32_t maxTracks = 0;
  int32_t trackCount = 0;
  int32_t groupIndex = 0;
  int64_t position = 0;
  int32_t fails = 0;
  int32_t rate = 0;
  int32_t format = 0;
  int32_t channels = 0;
  uint8_t* commands = nullptr;
  Mutex lock;
  ThreadInfo* thread = nullptr;
  int32_t state = kStopped;
  int32_t command = kNone;
  uint8_t loop = 0;
  uint8_t* mixArea = nullptr;
  int16_t* halves[2] = {nullptr, nullptr};
  uint32_t buffers[2] = {0, 0};
  uint32_t source = 0;
  // The half being filled. It advances together with the queued buffers, so a half is written
  // again only after the buffer made from it has come back as processed.
  int32_t currentHalf = 0;
  uint8_t started = 0;
  bool restarted = false;  // the restart that follows a play command has happened

  void AppendError(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

std::vector<SOggSyncGroup*> g_syncGroups;  // slots; null when empty
int32_t g_debugGroup = 0;

// Takes the group lock itself, so the callers log before or after their own locked sections. Text
// is cut, never overrun: a line keeps at most 255 characters and the whole text 2047. Once it is
// full, further lines add nothing until the main thread has printed and emptied it.
void SOggSyncGroup::AppendError(const char* fmt, ...) {
  char line[kErrorLineBytes];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  MutexLock hold(&lock);
  const size_t used = std::strlen(errorText);
  std::snprintf(errorText + used, sizeof(errorText) - used, "%s", line);
  hasError = 1;
}

// Null covers a negative index, one past the table and a slot whose group is gone, so callers need
// a single check.
SOggSyncGroup* GroupAt(int32_t index) {
  return index >= 0 && size_t(index) < g_syncGroups.size() ? g_syncGroups[size_t(index)] : nullptr;
}

// Relies on the numeric order of the channel states: opening, opened, playing and looping lie
// between the two bounds, closed and draining outside them.
bool TrackOpen(const SOggChannel& t) { return t.state >= kOpening && t.state <= kLooping; }

// Leaves samplesPlayed and trackLength as they are, so a finished track still counts in
// UpdatePosition while longer ones play on. Clearing the active flag makes MixTracks skip the
// track from then on.
void CloseTrack(SOggSyncGroup* g, SOggChannel* t) {
  if (t->state != kClosed) ov_clear(&t->decoder);
  t->info = nullptr;
  t->state = kClosed;
  MutexLock hold(&g->lock);
  t->active = 0;
}

// The source must be stopped first: OpenAL gives back processed buffers only, and stopping marks
// the whole queue as processed.
void UnqueueAll(uint32_t source) {
  int32_t queued = 0;
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  for (int32_t i = 0; i < queued; ++i) {
    uint32_t b = 0;
    alSourceUnqueueBuffers(source, 1, &b);
  }
}

float SoundGain(const SOggChannel* t) { return t->sound != nullptr ? t->sound->gain.current : 1.0f; }

// Sums a block into the group's current half with a gain ramp from a to b, clamped to +-32767.
void Mix(SOggSyncGroup* g, const int16_t* block, int32_t bytes, float a, float b) {
  int16_t* half = g->halves[g->currentHalf];
  const int32_t n = bytes / 2;
  for (int32_t i = 0; i < n; ++i) {
    // The gain moves in a straight line over the block. With 8192 samples, a = 0 and b = 1, sample
    // 4096 is scaled by 0.5 and the last by just under 1; the next block then starts at exactly 1.
    // Adding half[i] is what layers the tracks, so the half must hold silence before the first
    // track is mixed in.
    const float v = (float(i) / float(n) * (b - a) + a) * float(block[i]) + float(half[i]);
    // Two loud tracks can pass the 16-bit range: 30000 + 10000 becomes 32767 here, where a bare
    // cast would wrap to a negative sample and click.
    half[i] = int16_t(std::clamp(int32_t(v), -32767, 32767));
  }
}

// Decodes up to one block of a track, mixes it into the group's half and returns the bytes
// decoded, 0 when the track has ended or failed. Each way out flips the track's own half. A short
// block is fine, since the rest of the group's half keeps what the other tracks put there.
int32_t ReadMix(SOggSyncGroup* g, SOggChannel* t, bool loop) {
  char* block = reinterpret_cast<char*>(t->halves[t->currentHalf]);
  int32_t sum = 0;
  while (sum < kBlockBytes) {
    int bitstream = 0;
    // One call may return far less than was asked for, so the loop goes on until the block is full
    // or the data ends.
    const long n = ov_read(&t->decoder, block + sum, kBlockBytes - sum, &bitstream);
    if (n > 0) {
      sum += int32_t(n);
    } else if (n < 0) {
      g->AppendError("ov_read returned %d -> %s\n", int(n), Ogg_ErrorText(int32_t(n)));
      t->currentHalf ^= 1;
      return 0;
    } else if (!loop || t->trackLength <= 0) {
      break;
    } else {
      // At the end of the data the decoder stands at the track length, so the modulo gives 0 and
      // the track goes on from its start within the same block, without a gap.
      const int r = ov_pcm_seek(&t->decoder, ov_pcm_tell(&t->decoder) % t->trackLength);
      if (r != 0) {
        g->AppendError("ov_pcm_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
        break;
      }
    }
  }
  if (sum == 0) {
    t->currentHalf ^= 1;
    return 0;
  }
  const float target = SoundGain(t);
  // The ramp runs from the gain the last block ended on to the sound's present gain, so a volume
  // change is spread over a block instead of jumping at its edge.
  Mix(g, reinterpret_cast<const int16_t*>(block), sum, t->trackGain, target);
  t->trackGain = target;
  {
    MutexLock hold(&g->lock);
    // Counts frames, not bytes: a full stereo block is 16384 / 4 = 4096 frames, a mono one 8192. A
    // looping track wraps its count, so with a length of 10000 frames three stereo blocks leave
    // 12288 % 10000 = 2288.
    t->samplesPlayed += sum / (t->Channels() * 2);
    if (loop && t->trackLength > 0) t->samplesPlayed %= t->trackLength;
  }
  t->currentHalf ^= 1;
  return sum;
}

// The group's position is the count of the track that has got furthest, capped at the longest
// known length. A track never opened still has the INT64_MAX default as its length and is left out
// of that maximum; with no track opened the position is 0.
void UpdatePosition(SOggSyncGroup* g) {
  MutexLock hold(&g->lock);
  int64_t played = 0, length = 0;
  for (int32_t i = 0; i < g->trackCount; ++i) {
    played = std::max(played, g->tracks[i].samplesPlayed);
    if (g->tracks[i].trackLength != INT64_MAX) length = std::max(length, g->tracks[i].trackLength);
  }
  g->position = std::min(played, length);
}

// Adds one block of each active track to the current half, which the caller has cleared. The flag
// and the count are copied under the lock, and the slow decoding is done outside it so that the
// main thread's queries need not wait.
void MixTracks(SOggSyncGroup* g) {
  for (int32_t i = 0; i < g->trackCount; ++i) {
    SOggChannel* t = &g->tracks[i];
    bool active;
    int64_t played;
    {
      MutexLock hold(&g->lock);
      active = t->active != 0;
      played = t->samplesPlayed;
    }
    if (!active) continue;
    // Brings the decoder back to the play count when the two differ. This happens when a looping
    // track ends exactly on a block edge: the count has wrapped to 0 while the decoder still
    // stands at the end.
    if (t->state != kClosed && ov_pcm_tell(&t->decoder) != played && t->trackLength >= played)
      ov_pcm_seek(&t->decoder, played);
    // A track without further data passes through draining and is closed at once, in the same
    // turn. Its sound already lies in blocks mixed earlier.
    if (ReadMix(g, t, t->state == kLooping) == 0) t->state = kDraining;
    if (t->state == kDraining) CloseTrack(g, t);
  }
  UpdatePosition(g);
}

// Opens a track from its start; a track of another rate or channel count than the group's (or of
// more than two channels) is closed with a line in the error text. The first track that yields
// data sets the group's layout. False when the track's data cannot be opened at all.
bool OpenTrack(SOggSyncGroup* g, int32_t index) {
  SOggChannel* t = &g->tracks[index];
  if (t->state != kClosed) CloseTrack(g, t);
  // Starting from the sound's present gain keeps the first block from ramping up or down from the
  // gain of an earlier play.
  t->trackGain = SoundGain(t);
  const bool opened = t->sound != nullptr && (t->sound->streamed ? Ogg_OpenFile(t->sound->resolvedPath, t, nullptr)
                                                                  : Ogg_OpenMemory(t, nullptr));
  if (!opened) return false;
  {
    MutexLock hold(&g->lock);
    // Needed again here, because closing the track, as a restart does, has cleared the flag.
    t->active = 1;
  }
  t->state = g->loop ? kLooping : kPlaying;
  t->info = ov_info(&t->decoder, -1);
  t->trackLength = ov_pcm_total(&t->decoder, -1);
  t->currentHalf = 0;
  const int32_t channels = t->Channels(), rate = t->Rate();
  const bool setsLayout = g->rate == 0;
  if (t->info == nullptr || rate <= 0 || t->trackLength < 0 || channels < 1 || channels > 2 ||
      (!setsLayout && (rate != g->rate || channels != g->channels))) {
    g->AppendError("sync track %d: %d channels at %d Hz cannot be mixed into %d channels at %d Hz\n", index, channels,
                   rate, setsLayout ? std::min(std::max(channels, 1), 2) : g->channels, setsLayout ? rate : g->rate);
    CloseTrack(g, t);
    // A track that does not fit is dropped alone; returning true lets the other tracks of the
    // group play.
    return true;
  }
  if (setsLayout) {
    g->rate = rate;
    g->channels = channels;
    g->format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  }
  // The first block is mixed here, into half 0, so that Pass has to mix only the second one before
  // it starts the source.
  if (ReadMix(g, t, t->state == kLooping) == 0) {
    CloseTrack(g, t);
    // A track that yields nothing leaves the layout to the next track.
    if (setsLayout) g->rate = g->channels = g->format = 0;
  }
  return true;
}

void ZeroHalves(SOggSyncGroup* g) {
  std::memset(g->halves[0], 0, kBlockBytes);
  std::memset(g->halves[1], 0, kBlockBytes);
}

// One pass of the group's worker; true when the worker must end.
bool Pass(SOggSyncGroup* g) {
  int32_t command;
  bool stop, failed;
  {
    MutexLock hold(&g->lock);
    // Requests are taken once and cleared under the lock. There is a single command field, so of
    // several commands posted between two passes only the last is seen.
    command = g->command;
    g->command = kNone;
    stop = g->stopRequest != 0;
    failed = g->failed != 0;
    for (int32_t i = 0; i < g->maxTracks; ++i) {
      SOggChannel& t = g->tracks[i];
      g->commands[i * kCommandBytes] = t.command;
      if (t.requestedSound != nullptr) t.sound = t.requestedSound;
      t.command = 0;
      t.startMs = int32_t(t.requestedPosition * 1000.0f);
    }
  }
  int32_t s = 0;
  alGetSourcei(g->source, AL_SOURCE_STATE, &s);
  // Both flags end the worker, but the source, the buffers and the memory stay until StopGroup has
  // joined the thread. Tracks are closed up to maxTracks, whether or not they were ever added.
  if (stop || failed) {
    if (s == AL_PLAYING || s == AL_PAUSED) alSourceStop(g->source);
    UnqueueAll(g->source);
    for (int32_t i = 0; i < g->maxTracks; ++i) CloseTrack(g, &g->tracks[i]);
    return true;
  }
  // Play is ignored while the source is playing. A paused or stopped group starts again from the
  // beginning.
  if (command == kCmdPlay && s != AL_PLAYING) {
    alSourceStop(g->source);
    UnqueueAll(g->source);
    ZeroHalves(g);
    {
      MutexLock hold(&g->lock);
      for (int32_t i = 0; i < g->trackCount; ++i) g->tracks[i].samplesPlayed = 0;
      g->position = 0;
    }
    g->currentHalf = 0;
    // Forgetting the layout lets the first track that yields data set it anew.
    g->rate = g->channels = g->format = 0;
    for (int32_t i = 0; i < g->trackCount; ++i) {
      if (!OpenTrack(g, i)) {
        g->AppendError("failed to open stream file!");
        MutexLock hold(&g->lock);
        g->failed = 1;
        // The worker does not end here. The next pass sees the failed flag, stops the source and
        // leaves, and UpdateSyncGroups then frees the group.
        return false;
      }
    }
    UpdatePosition(g);
    if (g->rate > 0) {
      // Two whole blocks are queued before the source starts. In stereo at 44100 Hz they last 8192
      // / 44100, about 186 ms, against a refill period of 16 ms.
      alBufferData(g->buffers[0], g->format, g->halves[0], kBlockBytes, g->rate);
      g->currentHalf = 1;
      MixTracks(g);
      alBufferData(g->buffers[1], g->format, g->halves[1], kBlockBytes, g->rate);
      alSourceQueueBuffers(g->source, 2, g->buffers);
      alSourcef(g->source, AL_GAIN, 1);
      alSourcePlay(g->source);
      // Buffer 0 was queued first and comes back first, so half 0 is the next one to refill.
      g->currentHalf = 0;
      g->restarted = false;
      MutexLock hold(&g->lock);
      g->state = kGroupPlaying;
    }
  } else if (command == kCmdStopGroup) {
    alSourceStop(g->source);
    UnqueueAll(g->source);
    MutexLock hold(&g->lock);
    for (int32_t i = 0; i < g->trackCount; ++i) g->tracks[i].samplesPlayed = 0;
    g->position = 0;
    g->state = kStopped;
  } else if (command == kCmdPause) {
    if (s == AL_PLAYING) alSourcePause(g->source);
    MutexLock hold(&g->lock);
    g->state = kGroupPaused;
  } else if (command == kCmdResume) {
    if (s == AL_PAUSED) alSourcePlay(g->source);
    MutexLock hold(&g->lock);
    g->state = kGroupPlaying;
  }
  int32_t state;
  {
    MutexLock hold(&g->lock);
    state = g->state;
  }
  // Paused and stopped groups are not refilled. Clearing restarted here also excuses the first
  // restart after a resume from being counted as a fail.
  if (state != kGroupPlaying) {
    g->restarted = false;
    return false;
  }
  bool anyOpen = false;
  for (int32_t i = 0; i < g->trackCount; ++i) anyOpen = anyOpen || TrackOpen(g->tracks[i]);
  int32_t processed = 0;
  alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
  if (anyOpen) {
    for (int32_t k = 0; k < processed; ++k) {
      uint32_t b = 0;
      alSourceUnqueueBuffers(g->source, 1, &b);
      // Mixing adds to what is there, so the half is cleared first. The upload below always takes
      // the full block, and whatever the tracks did not fill is heard as silence.
      std::memset(g->halves[g->currentHalf], 0, kBlockBytes);
      MixTracks(g);
      alBufferData(b, g->format, g->halves[g->currentHalf], kBlockBytes, g->rate);
      alSourceQueueBuffers(g->source, 1, &b);
      g->currentHalf ^= 1;
    }
    // The source state was read at the top of the pass. Right after a play command it is therefore
    // out of date and leads here once, which restarted lets pass uncounted. Later arrivals mean
    // that the queue ran dry, and they count as fails.
    if (s != AL_PLAYING) {
      alSourcePlay(g->source);
      if (g->restarted) ++g->fails;
      g->restarted = true;
    }
  } else {
    // With all tracks closed nothing new is queued. The last blocks play out, and the group counts
    // as stopped only when the queue is empty.
    for (int32_t k = 0; k < processed; ++k) {
      uint32_t b = 0;
      alSourceUnqueueBuffers(g->source, 1, &b);
    }
    int32_t queued = 0;
    alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    if (queued == 0) {
      MutexLock hold(&g->lock);
      g->state = kStopped;
    }
  }
  return false;
}

int SyncWorkerMain(ThreadInfo* info) {
  auto* g = static_cast<SOggSyncGroup*>(info->data);
  for (;;) {
    const int64_t before = Timing_GetMicroseconds();
    if (Pass(g)) return 0;
    // Sleeps for what is left of the period: a pass of 3 ms is followed by 13 ms of sleep, one of
    // 20 ms by none.
    const int64_t wait = int64_t(kPassMs) - (Timing_GetMicroseconds() - before) / 1000;
    if (wait > 0) Thread_Sleep(uint32_t(wait));
  }
}

// A null mixArea marks a group already freed, so the second call after a failed start does
// nothing. It must not run while the worker lives, since it destroys the lock and the tracks the
// worker uses.
void FreeGroup(SOggSyncGroup* g) {
  if (g->mixArea == nullptr) return;
  alDeleteBuffers(2, g->buffers);
  alDeleteSources(1, &g->source);
  Mutex_Destroy(&g->lock);
  for (int32_t i = 0; i < g->maxTracks; ++i) {
    SOggChannel& t = g->tracks[i];
    if (t.state != kClosed) ov_clear(&t.decoder);
    MemoryManager::Free(t.pcm);
  }
  delete[] g->tracks;
  g->tracks = nullptr;
  MemoryManager::Free(g->commands);
  g->commands = nullptr;
  MemoryManager::Free(g->mixArea);
  g->mixArea = nullptr;
  g->maxTracks = g->trackCount = 0;
  g->started = 0;
}

// Waits for the worker to finish its current pass or sleep before anything is freed. After the
// join the error text has no other user, so it is read without the lock.
void StopGroup(SOggSyncGroup* g) {
  if (g->started) {
    {
      MutexLock hold(&g->lock);
      g->stopRequest = 1;
    }
    Thread_Join(g->thread);
    if (g->hasError) DebugConsole->Output("%s", g->errorText);
    g->errorText[0] = 0;
    g->hasError = 0;
  }
  FreeGroup(g);
  if (g->thread != nullptr) Thread_StopAndFree(g->thread);
  g->thread = nullptr;
}

bool StartGroup(SOggSyncGroup* g, int32_t slot, int32_t maxTracks) {
  g->groupIndex = slot;
  g->maxTracks = maxTracks;
  // The count may be 0 when the stream player is not set up. The array still gets one element, but
  // maxTracks stays 0 and no track can be added.
  g->tracks = new SOggChannel[size_t(std::max(maxTracks, 1))];
  g->mixArea = static_cast<uint8_t*>(MemoryManager::Alloc(kMixAreaBytes, kSourcePath, __LINE__, true));
  // Rounds up to the next multiple of 128: 0x1010 becomes 0x1080. This skips at most 127 bytes,
  // which is the room kMixAreaBytes has beyond its two blocks.
  auto* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(g->mixArea) + 127) & ~uintptr_t(127));
  g->halves[0] = reinterpret_cast<int16_t*>(first);
  g->halves[1] = reinterpret_cast<int16_t*>(first + kBlockBytes);
  alGenSources(1, &g->source);
  // The source stays silent until a play command raises its gain to 1. The sounds' own gains are
  // applied in the mix, never on the source.
  alSourcef(g->source, AL_GAIN, 0);
  alSourcei(g->source, AL_DISTANCE_MODEL, 0);
  alSourcei(g->source, AL_SOURCE_NO_PANNING, 1);
  alGenBuffers(2, g->buffers);
  g->currentHalf = 0;
  for (int32_t i = 0; i < maxTracks; ++i) {
    SOggChannel& t = g->tracks[i];
    t.pcm = static_cast<uint8_t*>(MemoryManager::Alloc(2 * kBlockBytes, kSourcePath, __LINE__, true));
    t.halves[0] = t.pcm;
    t.halves[1] = t.pcm + kBlockBytes;
  }
  g->commands =
      static_cast<uint8_t*>(MemoryManager::Alloc(size_t(std::max(maxTracks, 1)) * kCommandBytes, kSourcePath, __LINE__, true));
  // The lock must exist before the thread starts, because the worker's first pass takes it.
  Mutex_Create(&g->lock, "OggMutex");
  g->thread = Thread_NewInfo();
  if (!Thread_Start(g->thread, SyncWorkerMain, g, "Ogg Sync Thread", kThreadBelowNormal)) {
    DebugConsole->Output("Error %d creating ogg thread\n", int(g->thread->lastError));
    FreeGroup(g);
    return false;
  }
  g->started = 1;
  return true;
}

}  // namespace

SyncDebugNeighbours SyncDebugNeighbours_Defaults() {
  return {[](float, float, const char*, uint32_t, uint32_t) {}, [](float, float, float, float, uint32_t) {},
          [] { return 16.0f; }};
}
SyncDebugNeighbours g_SyncDebugNeighbours = SyncDebugNeighbours_Defaults();

// Returns the first free slot, so the index of a destroyed group is handed out again. The index is
// returned even when the worker did not start; such a group accepts no tracks and ignores
// commands.
int32_t COggAudio::CreateSyncGroup(bool loop) {
  auto* g = new SOggSyncGroup();
  g->loop = loop ? 1 : 0;
  size_t slot = 0;
  while (slot < g_syncGroups.size() && g_syncGroups[slot] != nullptr) ++slot;
  if (slot == g_syncGroups.size()) {
    if (g_syncGroups.size() == g_syncGroups.capacity()) g_syncGroups.reserve(g_syncGroups.capacity() + kGrowth);
    g_syncGroups.push_back(nullptr);
  }
  g_syncGroups[slot] = g;
  StartGroup(g, int32_t(slot), ChannelsPerSlot());
  return int32_t(slot);
}

void COggAudio::DestroySyncGroup(int32_t index) {
  SOggSyncGroup* g = GroupAt(index);
  if (g == nullptr) return;
  StopGroup(g);
  delete g;
  // The slot is emptied rather than removed, so the indices of the other groups stay valid.
  g_syncGroups[size_t(index)] = nullptr;
}

int32_t COggAudio::AddSyncTrack(int32_t index, cAudio_Sound* sound) {
  SOggSyncGroup* g = GroupAt(index);
  if (g == nullptr) return 0;
  if (!g->started) return -1;  // no worker, no tracks
  ResolvePath(sound);
  {
    MutexLock hold(&g->lock);
    if (g->trackCount < g->maxTracks) {
      SOggChannel& t = g->tracks[g->trackCount];
      t.active = 1;
      t.command = 0x01;
      t.listenerMask = 1;
      t.requestedPosition = 0;
      t.requestedSound = sound;
      // The request fields are filled before the count grows, all under one lock, so the worker
      // never meets a counted track without its sound.
      return g->trackCount++;
    }
  }
  DebugConsole->Output("Warning: Audio sync groups cannot contain more than %d tracks.\n", g->maxTracks);
  return -1;
}

namespace {
void PostGroupCommand(int32_t index, int32_t command) {
  SOggSyncGroup* g = GroupAt(index);
  if (g == nullptr || !g->started) return;
  MutexLock hold(&g->lock);
  // Play is dropped for a group without tracks. The other commands are always posted.
  if (command != kCmdPlay || g->trackCount > 0) g->command = command;
}
}  // namespace

void COggAudio::StartSyncGroup(int32_t index) { PostGroupCommand(index, kCmdPlay); }
void COggAudio::StopSyncGroup(int32_t index) { PostGroupCommand(index, kCmdStopGroup); }
void COggAudio::PauseSyncGroup(int32_t index) { PostGroupCommand(index, kCmdPause); }
void COggAudio::ResumeSyncGroup(int32_t index) { PostGroupCommand(index, kCmdResume); }

// A paused group counts as playing. Just after StartSyncGroup the answer can still be false, until
// the worker has carried out the command.
bool COggAudio::SyncGroupIsPlaying(int32_t index) {
  SOggSyncGroup* g = GroupAt(index);
  if (g == nullptr || !g->started) return false;
  MutexLock hold(&g->lock);
  return g->state == kGroupPlaying || g->state == kGroupPaused;
}

bool COggAudio::SyncGroupIsPaused(int32_t index) {
  SOggSyncGroup* g = GroupAt(index);
  if (g == nullptr || !g->started) return false;
  MutexLock hold(&g->lock);
  return g->state == kGroupPaused;
}

float COggAudio::GetSyncGroupPosition(int32_t index) {
  SOggSyncGroup* g = GroupAt(index);
  if (g == nullptr || !g->started) return -1;
  int32_t rate, format;
  int64_t position;
  {
    MutexLock hold(&g->lock);
    rate = g->rate;
    format = g->format;
    position = g->position;
  }
  const int32_t channels = format != 0 ? Format_Channels(format) : 0;
  if (rate <= 0 || channels <= 0) return -1;
  int32_t o = 0, q = 0, p = 0;
  alGetSourcei(g->source, AL_SAMPLE_OFFSET, &o);
  alGetSourcei(g->source, AL_BUFFERS_QUEUED, &q);
  alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &p);
  const int32_t u = q - p;
  // The position counts the frames decoded, which run ahead of what is heard by the blocks still
  // queued. In stereo a block is 4096 frames, so with position 12288, offset 1000 and two unplayed
  // blocks the result is 12288 + 1000 - 8192 = 5096 frames.
  const int32_t frames = int32_t(position + o - (u >= 1 ? int64_t(u) * (kBlockBytes / 2 / channels) : 0));
  return float(frames) / float(rate);
}

void COggAudio::SetSyncDebugGroup(int32_t index) { g_debugGroup = index; }

void COggAudio::DrawSyncDebug() {
  const SyncDebugNeighbours& d = g_SyncDebugNeighbours;
  if (g_debugGroup == -1) return;
  const float L = d.lineHeight();
  char text[512];
  SOggSyncGroup* g = GroupAt(g_debugGroup);
  // A group whose worker did not start has no tracks to show.
  if (g == nullptr || !g->started) {
    std::snprintf(text, sizeof(text), "Audio Sync Count %d", int(g_syncGroups.size()));
    d.drawTextOutlined(10, 100, text, 0xffffffffu, 0xff000000u);
    return;
  }
  int32_t trackCount, fails;
  int64_t position;
  {
    MutexLock hold(&g->lock);
    trackCount = g->trackCount;
    fails = g->fails;
    position = g->position;
  }
  std::snprintf(text, sizeof(text), "Audio Sync Count %d Debug %d, %d channels, %d fails", int(g_syncGroups.size()),
                g_debugGroup, trackCount, fails);
  d.drawTextOutlined(10, 100, text, 0xffffffffu, 0xff000000u);
  int32_t queued = 0, offset = 0, sourceState = 0;
  alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
  alGetSourcei(g->source, AL_SOURCE_STATE, &sourceState);
  const cAudio_Sound* firstSound = trackCount > 0 ? g->tracks[0].requestedSound : nullptr;
  const int32_t c = firstSound != nullptr ? firstSound->channels : 1;
  for (int32_t i = 0; i < queued; ++i) {
    const float x = 10 + 105.0f * float(i);
    d.drawRectangle(x, 100 + 2 * L, x + 100, 100 + 3 * L, 0xffffffffu);
    if (i == 0) {
      // A block is drawn 100 units wide, and the marker shows how much of it has played: 1024
      // stereo frames give 10 + 1024 * 400 / 16384 = 35, a quarter of the way.
      const float m = 10 + float(offset) * 100 * 2 * float(c) / 16384;
      d.drawRectangle(m, 100 + 2 * L, m + 1, 100 + 3 * L, 0xff0000ffu);
    }
  }
  std::snprintf(text, sizeof(text), "%d buffers queued", queued);
  d.drawTextOutlined(10, 100 + 2 * L, text, 0xffffffffu, 0xff000000u);
  for (int32_t i = 0; i < trackCount; ++i) {
    cAudio_Sound* sound = g->tracks[i].requestedSound;
    if (sound != nullptr && sound->sampleRate <= 0) COggAudio::ReadSoundInfo(sound);
    const int64_t total = sound != nullptr && sourceState != AL_INITIAL ? sound->totalFrames : 0;
    const char* name = sound != nullptr && sound->fileName != nullptr ? sound->fileName : "NULL";
    std::snprintf(text, sizeof(text), "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i, name,
                  static_cast<long long>(total), sound != nullptr ? sound->channels : 1,
                  sound != nullptr ? sound->sampleRate : 44100, static_cast<long long>(g->tracks[i].trackLength),
                  static_cast<long long>(position));
    uint32_t colour = 0xffff00ffu;
    if (sourceState == AL_INITIAL) colour = 0xff00ffffu;
    else if (sourceState == AL_PLAYING) colour = sound != nullptr && sound->gain.current > 0.01f ? 0xff00ff00u : 0xff0000ffu;
    else if (sourceState == AL_PAUSED) colour = 0xffff0000u;
    d.drawTextOutlined(10, 100 + 4 * L + L * float(i), text, colour, 0xff000000u);
  }
}

// Brings what the workers report to the main thread's console and removes groups that failed to
// open a track.
void COggAudio::UpdateSyncGroups() {
  for (size_t i = 0; i < g_syncGroups.size(); ++i) {
    SOggSyncGroup* g = g_syncGroups[i];
    if (g == nullptr || !g->started) continue;
    bool failed;
    {
      MutexLock hold(&g->lock);
      if (g->hasError) {
        DebugConsole->Output("Error (thread index %d): ", g->groupIndex);
        DebugConsole->Output("%s", g->errorText);
        g->errorText[0] = 0;
        g->hasError = 0;
      }
      failed = g->failed != 0;
    }
    // Done after the lock is released, because StopGroup takes the same lock and then destroys it.
    if (failed) {
      StopGroup(g);
      delete g;
      g_syncGroups[i] = nullptr;
    }
  }
}

void COggAudio::ShutdownSyncGroups() {
  // The loop variable is a reference to the slot, so setting it to null clears the table entry
  // itself.
  for (SOggSyncGroup*& g : g_syncGroups) {
    if (g == nullptr) continue;
    StopGroup(g);
    delete g;
    g = nullptr;
  }
  g_syncGroups.clear();
}
