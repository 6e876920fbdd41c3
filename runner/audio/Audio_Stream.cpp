// Audio_Stream: the stream player: thread slots of stream channels decoding Ogg Vorbis into two
// queued blocks per source, requests from the main thread, loop points and play positions,
// whole-sound decoding and stream info.
#include "audio/Audio_Stream.h"
#include "audio/Audio_StreamInternal.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "audio/AL.h"
#include "audio/Audio_State.h"
#include "audio/EndOfPlayback.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "core/Thread.h"
#include "core/Timing.h"
#include "data/LoadSave.h"

using namespace audio_state;
using namespace ogg_detail;

namespace {

constexpr const char* kSourcePath = "Files/Sound/Audio_Ogg";
constexpr int64_t kPollMs = 15;  // main-thread polling: passes at most this often

}  // namespace

namespace ogg_detail {

// One slot of the stream player: a worker thread and the channels it serves. The lock guards what
// the main thread and the worker share, such as the requests, the block markers and the error
// text. The mutex has to accept a second lock from the thread that holds it, because the closing
// pass calls Close with it held and Update polls with it held.
struct SOggThread {
  int64_t lastPollTime = 0;
  char errorText[kErrorTextBytes] = {};
  uint8_t hasError = 0;
  uint8_t stopRequest = 0;
  uint8_t active = 0;
  uint8_t workerRunning = 0;
  SOggChannel* channels = nullptr;
  int32_t channelCount = 0;
  int32_t threadIndex = 0;
  // The commands taken at the start of a pass, kCommandBytes apart, so that the pass can act on
  // them without the lock while new requests arrive.
  uint8_t* commands = nullptr;
  Mutex lock;
  ThreadInfo* thread = nullptr;

  void AppendError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Pass();
};

}  // namespace ogg_detail

namespace {

// Source s belongs to slot s % threadCount and to channel s / threadCount in it; channelTotal is
// kept a multiple of threadCount so that each slot has the same number of channels.
struct OggState {
  SOggThread* threads = nullptr;
  int32_t threadCount = 0;
  int32_t channelTotal = 0;
};
OggState g_ogg;
bool g_polling = false;  // process-wide: set when a worker cannot start

}  // namespace

// Collects the worker's messages for Update to print on the main thread. The line is formatted
// before the lock is taken, and text that no longer fits in errorText is cut off.
void ogg_detail::SOggThread::AppendError(const char* format, ...) {
  char line[kErrorLineBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  MutexLock hold(&lock);
  const size_t used = std::strlen(errorText);
  std::snprintf(errorText + used, sizeof(errorText) - used, "%s", line);
  hasError = 1;
}

namespace {

// Opens the channel on its sound: the file of a streamed sound, else its in-memory data. The
// decoder's stream info is checked: a rate of 0 or a negative length cannot be played.
bool OpenSound(SOggChannel* ch, SOggThread* slot) {
  // The slot may be null in the open functions, in which case errors are not recorded.
  const bool ok = ch->sound->streamed ? Ogg_OpenFile(ch->sound->resolvedPath, ch, slot) : Ogg_OpenMemory(ch, slot);
  if (!ok) return false;
  ch->info = ov_info(&ch->decoder, -1);
  if (ch->info == nullptr || ch->info->rate <= 0 || ch->info->channels <= 0 || ov_pcm_total(&ch->decoder, -1) < 0) {
    if (slot != nullptr) slot->AppendError("ov_info returned no playable stream -> %s\n", Ogg_ErrorText(OV_EBADHEADER));
    // Clearing the decoder also closes the file it took over. The state has to go back to kClosed
    // because the open call set kOpened, which the next pass would take as a channel ready to
    // start.
    ov_clear(&ch->decoder);
    ch->info = nullptr;
    ch->state = kClosed;
    return false;
  }
  return true;
}

// The source must be stopped first, since AL gives back only blocks it has finished with. The
// markers describe the queued blocks one for one and so are dropped with them.
void UnqueueAll(SOggChannel* ch) {
  int32_t queued = 0;
  alGetSourcei(ch->source, AL_BUFFERS_QUEUED, &queued);
  for (int32_t i = 0; i < queued; ++i) {
    uint32_t b = 0;
    alSourceUnqueueBuffers(ch->source, 1, &b);
  }
  ch->markers.clear();
}

// Stops the source, takes its blocks back and releases the decoder; a channel that is already
// closed is left alone. FreeSlot passes a null slot once the worker has ended and no lock is
// needed.
void Close(SOggChannel* ch, SOggThread* slot) {
  if (ch->state == kClosed) return;
  if (ch->sourceIndex >= 0) {
    alSourceStop(ch->source);
    if (slot != nullptr) {
      MutexLock hold(&slot->lock);
      UnqueueAll(ch);
    } else {
      UnqueueAll(ch);
    }
  }
  // The decoder's info goes away under the lock because the main thread reads it through
  // ApplyLoopStart and ApplyLoopEnd.
  if (slot != nullptr) Mutex_Lock(&slot->lock);
  ov_clear(&ch->decoder);
  ch->info = nullptr;
  ch->state = kClosed;
  if (slot != nullptr) Mutex_Unlock(&slot->lock);
}

// Tells the main thread that the channel is done: Update then resets the voice. Where a channel is
// closed as well, this comes after Close, so the voice is not given up while its source still
// holds blocks.
void ClearActive(SOggChannel* ch, SOggThread* slot) {
  MutexLock hold(&slot->lock);
  ch->active = 0;
}

// ---- loop points (frames) ----

int64_t EffectiveLoopEnd(const SOggChannel* ch) { return ch->loopEnd > 0 ? ch->loopEnd : int64_t(ch->total); }

// The caller holds the slot's lock. At 44100 Hz a start of 1.5 s is frame 66150; it is held to at
// most one frame before the loop end, so the loop is never empty. Without open stream info nothing
// happens, and StartChannel applies the requested value later.
void ApplyLoopStart(SOggChannel* ch, double seconds) {
  if (ch->info == nullptr || ch->Rate() <= 0) return;
  const int64_t e = EffectiveLoopEnd(ch);
  const int64_t x = int64_t(std::floor(double(ch->Rate()) * seconds));
  ch->loopStart = std::min(std::max<int64_t>(x, 0), std::max<int64_t>(e - 1, 0));
}

// An end of 0 means the whole stream. Otherwise the end lies at least one frame after the start:
// with a start at frame 66150 and a longer stream, an end of 1 s at 44100 Hz is frame 44100 and
// becomes 66151.
void ApplyLoopEnd(SOggChannel* ch, double seconds) {
  if (ch->info == nullptr || ch->Rate() <= 0) return;
  const int64_t b = int64_t(std::floor(double(ch->Rate()) * seconds));
  const int64_t total = int64_t(ch->total);
  if (b == 0) ch->loopEnd = total;
  else ch->loopEnd = std::min(total, std::max(std::min(ch->loopStart + 1, total), b));
}

// ---- filling ----

// Folds interleaved frames of more than two channels (the decoder's channel order) into stereo in
// place: left-side channels to the left, right-side ones to the right, centres to both; the low
// frequency channel is left out. Returns the stereo bytes.
int32_t DownmixToStereo(int16_t* samples, int32_t frames, int32_t channels) {
  // Per channel count 3..8: 0 left, 1 right, 2 centre, 3 left out.
  static const uint8_t kSides[6][8] = {
      {0, 2, 1},                   // L C R
      {0, 1, 0, 1},                // FL FR RL RR
      {0, 2, 1, 0, 1},             // FL C FR RL RR
      {0, 2, 1, 0, 1, 3},          // FL C FR RL RR LFE
      {0, 2, 1, 0, 1, 2, 3},       // FL C FR SL SR RC LFE
      {0, 2, 1, 0, 1, 0, 1, 3}};  // FL C FR SL SR RL RR LFE
  const uint8_t* sides = kSides[std::clamp(channels, 3, 8) - 3];
  // Each side is divided by the sum of its weights, so full-scale input cannot clip. With six
  // channels the left side gets front left, rear left and half the centre: 1 + 1 + 0.5 = 2.5.
  float weightL = 0, weightR = 0;
  for (int32_t c = 0; c < channels && c < 8; ++c) {
    if (sides[c] == 0 || sides[c] == 2) weightL += sides[c] == 0 ? 1.0f : 0.5f;
    if (sides[c] == 1 || sides[c] == 2) weightR += sides[c] == 1 ? 1.0f : 0.5f;
  }
  for (int32_t f = 0; f < frames; ++f) {
    // Folding in place works because output frame f ends at sample 2f + 1, while the input frames
    // still to be read start at channels * (f + 1) or later.
    const int16_t* in = samples + size_t(f) * size_t(channels);
    float l = 0, r = 0;
    for (int32_t c = 0; c < channels && c < 8; ++c) {
      const float s = in[c];
      if (sides[c] == 0) l += s;
      else if (sides[c] == 1) r += s;
      else if (sides[c] == 2) l += 0.5f * s, r += 0.5f * s;
    }
    samples[2 * f] = int16_t(std::lround(std::clamp(l / weightL, -32768.0f, 32767.0f)));
    samples[2 * f + 1] = int16_t(std::lround(std::clamp(r / weightR, -32768.0f, 32767.0f)));
  }
  return frames * 4;
}

// Decodes one block into the current half, jumping back to the loop start as often as needed, and
// gives it to the AL buffer. Queuing the buffer is left to the caller. Returns the decoded bytes
// before any folding to stereo; 0 means there is nothing more to play.
int32_t FillBuffer(SOggChannel* ch, SOggThread* slot, uint32_t buffer, bool loop) {
  int64_t c = int64_t(ch->lastPosition);
  const int32_t d = ch->Channels() * 2;
  const int32_t framesPerBlock = kBlockBytes / d;
  int64_t loopStart, e;
  {
    // The main thread may move the loop points at any time, so one consistent pair is taken for
    // the whole block.
    MutexLock hold(&slot->lock);
    loopStart = ch->loopStart;
    e = EffectiveLoopEnd(ch);
  }
  // A marker pairs a frame within the block with the stream position heard there. The first one
  // stands for the block's start, and each jump adds another.
  std::vector<Marker> marks{{0, c}};
  int32_t sum = 0;
  char* half = reinterpret_cast<char*>(ch->halves[ch->currentHalf]);
  // Whole frames only: a block of more than two channels holds a whole number of frames.
  const int32_t blockBytes = framesPerBlock * d;
  for (;;) {
    // A position outside the loop, for instance after a seek past its end, is played straight on
    // to the end of the stream.
    const bool inLoop = loopStart <= c && c < e;
    int32_t want = blockBytes - sum;
    // Keeps the read from running past the loop end: with 100 frames left to it in stereo, at most
    // 400 bytes are asked for.
    if (inLoop && loop) want = int32_t(std::min<int64_t>(framesPerBlock - sum / d, e - c) * d);
    int bitstream = 0;
    const long n = want > 0 ? ov_read(&ch->decoder, half + sum, want, &bitstream) : 0;
    int64_t p = c;
    // A decoder error throws the block away. The caller sees 0 bytes and treats it like the end of
    // the stream.
    if (n < 0) {
      slot->AppendError("ov_read returned %d -> %s\n", int(n), Ogg_ErrorText(int32_t(n)));
      sum = 0;
      break;
    }
    if (n == 0) {
      // Without a loop the end of the data ends the block, which may then be shorter than the
      // others.
      if (!loop || !inLoop) break;
      const int r = ov_pcm_seek(&ch->decoder, loopStart);
      p = ov_pcm_tell(&ch->decoder);
      marks.push_back({sum / d, p});
      if (r != 0) {
        slot->AppendError("ov_raw_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
        break;
      }
    } else {
      p = ov_pcm_tell(&ch->decoder);
      sum += int32_t(n);
      if (p >= e && c < e && loop) {
        const int r = ov_pcm_seek(&ch->decoder, loopStart);
        p = ov_pcm_tell(&ch->decoder);
        // If 300 frames are in the block and the loop starts at frame 1000, the marker is {300,
        // 1000}.
        marks.push_back({sum / d, p});
        if (r != 0) {
          slot->AppendError("ov_pcm_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
          break;
        }
      }
    }
    if (sum >= blockBytes || sum > kBlockBytes - 1) break;
    c = p;
  }
  if (sum > 0) {
    // Streams of more than two channels are folded to stereo, not handed over as if stereo.
    int32_t bytes = sum;
    if (ch->Channels() > 2)
      bytes = DownmixToStereo(reinterpret_cast<int16_t*>(half), sum / d, ch->Channels());
    MutexLock hold(&slot->lock);
    // The buffer, the position and the markers change under one lock, so GetTrackPosition does not
    // see a block without its markers.
    alBufferData(buffer, ch->Channels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, half, bytes, ch->Rate());
    ch->lastPosition = uint64_t(ov_pcm_tell(&ch->decoder));
    ch->markers.push_back(std::move(marks));
  }
  // The next fill writes to the other half and so leaves the samples of the block just handed over
  // alone.
  ch->currentHalf ^= 1;
  return sum;
}

void PlaySource(SOggChannel* ch, SOggThread* slot) {
  bool pause;
  uint32_t mask;
  {
    MutexLock hold(&slot->lock);
    pause = ch->pauseWanted != 0;
    ch->pauseWanted = 0;
    mask = ch->listenerMask;
  }
  SetCurrentListenerMask(mask);
  // A pause requested before the start is carried out by playing and then pausing. The source ends
  // up in AL_PAUSED, the state from which Resume can continue it.
  alSourcePlay(ch->source);
  if (pause) alSourcePause(ch->source);
}

// Fills both blocks and plays them; false when the stream yields nothing.
bool FillBothAndPlay(SOggChannel* ch, SOggThread* slot, bool loop) {
  // Starting from half 0 puts buffer 0 on the first half and buffer 1 on the second. Both callers
  // have emptied the queue before.
  ch->currentHalf = 0;
  if (FillBuffer(ch, slot, ch->buffers[0], loop) == 0) return false;
  // A stream that fits into one block leaves the second empty, and then only the first is queued.
  const bool second = FillBuffer(ch, slot, ch->buffers[1], loop) > 0;
  alSourceQueueBuffers(ch->source, second ? 2 : 1, ch->buffers);
  return true;
}

void StartChannel(SOggChannel* ch, SOggThread* slot) {
  ch->state = ch->loop ? kLooping : kPlaying;
  ch->info = ov_info(&ch->decoder, -1);
  (void)alGetError();
  // A source that last played a whole-sound buffer still has it attached, and AL refuses to queue
  // blocks on such a source.
  alSourcei(ch->source, AL_BUFFER, 0);
  if (const int32_t err = alGetError()) slot->AppendError("AL Error %x detaching buffer", unsigned(err));
  // Looping is done by the decoder's jumps. A source set to loop would repeat its queued blocks
  // and never report them as processed, so Refill would get none back.
  alSourcei(ch->source, AL_LOOPING, 0);
  if (const int32_t err = alGetError()) slot->AppendError("AL Error %x set looping to false", unsigned(err));
  // The offset is in milliseconds, as this decoder's time functions expect. An offset of 2500 in a
  // stream of 2000 ms goes to the end of the data, where there is nothing left to fill and the
  // channel closes again.
  if (ch->startOffset > 0) {
    const int64_t t = ov_time_total(&ch->decoder, -1);
    const int64_t offset = std::min<int64_t>(ch->startOffset, std::max<int64_t>(t, 0));
    if (offset < t) ov_time_seek(&ch->decoder, offset);
    else ov_raw_seek(&ch->decoder, ov_raw_total(&ch->decoder, -1));
  }
  ch->lastPosition = uint64_t(std::max<int64_t>(ov_pcm_tell(&ch->decoder), 0));
  // Must be known before the loop points are applied, because they are limited by the stream's
  // length.
  ch->total = uint64_t(std::max<int64_t>(ov_pcm_total(&ch->decoder, -1), 0));
  {
    MutexLock hold(&slot->lock);
    ApplyLoopStart(ch, ch->requestedLoopStart);
    ApplyLoopEnd(ch, ch->requestedLoopEnd);
  }
  if (!FillBothAndPlay(ch, slot, ch->state == kLooping)) {
    Close(ch, slot);
    ClearActive(ch, slot);
    return;
  }
  PlaySource(ch, slot);
}

// Takes back the blocks the source has played, fills them again and queues them. Once a fill gives
// nothing the channel drains: the remaining blocks play out, and only when the source has stopped
// is the channel closed.
void Refill(SOggChannel* ch, SOggThread* slot, bool loop) {
  int32_t processed = 0;
  alGetSourcei(ch->source, AL_BUFFERS_PROCESSED, &processed);
  for (int32_t i = 0; i < processed; ++i) {
    uint32_t b = 0;
    {
      MutexLock hold(&slot->lock);
      // The block and its markers leave together under the lock, so the first entry in markers
      // belongs to the first block still queued.
      alSourceUnqueueBuffers(ch->source, 1, &b);
      if (!ch->markers.empty()) ch->markers.pop_front();
    }
    if (b == 0) continue;
    // From the first empty fill on nothing more is decoded, even if several blocks came back at
    // once.
    if (ch->state != kDraining && FillBuffer(ch, slot, b, loop) > 0) alSourceQueueBuffers(ch->source, 1, &b);
    else ch->state = kDraining;
  }
  int32_t sourceState = 0;
  alGetSourcei(ch->source, AL_SOURCE_STATE, &sourceState);
  if (sourceState != AL_STOPPED) return;
  if (ch->state != kDraining) {
    // The source ran dry before it was refilled: it plays on.
    SetCurrentListenerMask(ch->listenerMask);
    alSourcePlay(ch->source);
    return;
  }
  Close(ch, slot);
  // The voice is freed by the main thread's update when it sees the channel inactive.
  ClearActive(ch, slot);
}

// Replaces the queued blocks by ones from the new position; without this the old sound would be
// heard for up to two more blocks. Closes the channel when nothing is left to play there.
void Seek(SOggChannel* ch, SOggThread* slot) {
  int32_t before = 0;
  alGetSourcei(ch->source, AL_SOURCE_STATE, &before);
  alSourceStop(ch->source);
  {
    MutexLock hold(&slot->lock);
    UnqueueAll(ch);
  }
  ov_time_seek(&ch->decoder, ch->startMs);
  ch->lastPosition = uint64_t(std::max<int64_t>(ov_pcm_tell(&ch->decoder), 0));
  if (!FillBothAndPlay(ch, slot, ch->state == kLooping)) {
    Close(ch, slot);
    ClearActive(ch, slot);
    return;
  }
  PlaySource(ch, slot);
  alSourcef(ch->source, AL_SAMPLE_OFFSET, 0);
  // A source that was paused before the seek stays paused, now at the new position.
  if (before == AL_PAUSED) alSourcePause(ch->source);
}

}  // namespace

// One round over the slot's channels. The requests are taken under the lock first and carried out
// after it is released, so a worker does not block the main thread while it decodes. Returns true
// once a stop of the slot was requested and all its channels are closed.
bool ogg_detail::SOggThread::Pass() {
  bool stop;
  {
    MutexLock hold(&lock);
    stop = stopRequest != 0;
    for (int32_t i = 0; i < channelCount; ++i) {
      SOggChannel& ch = channels[i];
      commands[i * kCommandBytes] = ch.command;
      // The sound changes only with a start. Until then the channel keeps the one it is decoding,
      // which MemRead reads from.
      if (ch.command & kCmdStart) {
        ch.sound = ch.requestedSound;
        ch.voice = ch.requestedVoice;
      }
      ch.command = 0;
      // Seconds become milliseconds: 1.5 gives 1500.
      ch.startMs = int32_t(ch.requestedPosition * 1000.0f);
    }
  }
  if (stop) {
    MutexLock hold(&lock);
    for (int32_t i = 0; i < channelCount; ++i) {
      Close(&channels[i], this);
      channels[i].active = 0;
    }
    return true;
  }
  for (int32_t i = 0; i < channelCount; ++i) {
    SOggChannel* ch = &channels[i];
    const uint32_t s = ch->state;
    const uint8_t c = commands[i * kCommandBytes];
    if (s == kOpening) continue;
    if (s == kOpened) {
      StartChannel(ch, this);
      continue;
    }
    // A start closes what the channel was playing, as does a stop. Only the stop clears active
    // here, because PlaySound has already set it for the new sound.
    if ((c & kCmdStart) || c == kCmdStop) {
      if (s != kClosed) Close(ch, this);
      if (c == kCmdStop) ClearActive(ch, this);
    } else if (c == 0 && s == kClosed) {
      continue;
    }
    if (c & kCmdStart) {
      ch->state = kOpening;
      ch->loop = (c & kCmdLoop) ? 1 : 0;
      // A start with a position begins there directly; Seek is only for a channel that is already
      // playing.
      ch->startOffset = (c & kCmdSeek) ? ch->startMs : 0;
      if (ch->sound != nullptr && OpenSound(ch, this)) {
        StartChannel(ch, this);
      } else {
        ch->state = kClosed;
        // When the sound cannot be opened the channel has to become inactive, or its voice would
        // wait for an end that never comes.
        ClearActive(ch, this);
      }
    } else if ((c & kCmdSeek) && ch->state != kClosed) {
      Seek(ch, this);
    }
    if (ch->state != kClosed) Refill(ch, this, ch->state == kLooping);
  }
  return false;
}

namespace {

// Runs a pass about every kPassMs milliseconds: the time the last pass took is taken off the
// sleep, and a pass that took longer is followed by the next one at once. Ends after the closing
// pass.
int WorkerMain(ThreadInfo* info) {
  auto* slot = static_cast<SOggThread*>(info->data);
  int64_t took = 0;
  bool end = slot->Pass();
  while (!end) {
    const int64_t wait = int64_t(kPassMs) - took;
    if (wait > 0) Thread_Sleep(uint32_t(wait));
    const int64_t before = Timing_GetMicroseconds();
    end = slot->Pass();
    took = (Timing_GetMicroseconds() - before) / 1000;
  }
  return 0;
}

// ---- slots ----

bool StartSlot(SOggThread* slot, int32_t t, int32_t n, int32_t m) {
  // Here t is the slot's index, n the number of slots and m the channels in each. With t = 1, n =
  // 4 and m = 8 the last source is 1 + 4 * 7 = 29, which must exist before the slot is built.
  if (t + n * (m - 1) >= g_sourceCount) return false;
  slot->channelCount = m;
  slot->channels = new SOggChannel[size_t(m)];
  for (int32_t i = 0; i < m; ++i) {
    SOggChannel& ch = slot->channels[i];
    // The sources are dealt out in turn: of four slots, slot 1 gets sources 1, 5, 9 and so on,
    // which spreads neighbouring voices over the workers.
    ch.sourceIndex = t + i * n;
    ch.source = Audio_GetSourceName(ch.sourceIndex);
    Audio_CheckALError("SOggChannel before alGenBuffers");
    alGenBuffers(2, ch.buffers);
    Audio_CheckALError("SOggChannel alGenBuffers");
    ch.buffersGenerated = 1;
    // Both halves come from one allocation, so only pcm is freed.
    ch.pcm = static_cast<uint8_t*>(MemoryManager::Alloc(2 * kBlockBytes, kSourcePath, __LINE__, true));
    ch.halves[0] = ch.pcm;
    ch.halves[1] = ch.pcm + kBlockBytes;
  }
  slot->commands = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(m) * kCommandBytes, kSourcePath, __LINE__, true));
  Mutex_Create(&slot->lock, "OggMutex");
  slot->hasError = 0;
  slot->stopRequest = 0;
  slot->thread = Thread_NewInfo();
  // The worker runs its first pass at once, so the channels, the command bytes and the lock must
  // be complete before this call.
  if (Thread_Start(slot->thread, WorkerMain, slot, "OggThread", kThreadTimeCritical)) {
    slot->workerRunning = 1;
  } else {
    DebugConsole->Output("Error %d creating ogg thread, swapping to main thread polling\n", int(slot->thread->lastError));
    g_polling = true;
  }
  slot->active = 1;
  return true;
}

// The order matters: the worker is asked to stop and waited for before anything it uses is freed.
// A slot that was never started is skipped.
void FreeSlot(SOggThread* slot) {
  if (!slot->active) return;
  {
    MutexLock hold(&slot->lock);
    slot->stopRequest = 1;
  }
  if (slot->workerRunning) Thread_Join(slot->thread);
  else slot->Pass();  // no worker: the closing pass runs here
  Thread_StopAndFree(slot->thread);
  slot->thread = nullptr;
  for (int32_t i = 0; i < slot->channelCount; ++i) {
    SOggChannel& ch = slot->channels[i];
    // Has to come before the buffers are deleted, since AL does not delete a buffer that is still
    // queued on a source.
    Close(&ch, nullptr);
    if (ch.buffersGenerated) alDeleteBuffers(2, ch.buffers);
    MemoryManager::Free(ch.pcm);
  }
  delete[] slot->channels;
  MemoryManager::Free(slot->commands);
  Mutex_Destroy(&slot->lock);
  slot->channels = nullptr;
  slot->commands = nullptr;
  slot->channelCount = 0;
  slot->active = 0;
  slot->workerRunning = 0;
}

// The slot and channel of a source, the slot started when needed; null for a source without a
// channel (beyond the channel total) or a slot that cannot start.
SOggThread* SlotOf(int32_t sourceIndex, SOggChannel** channel) {
  // With 4 slots, source 13 belongs to slot 13 % 4 = 1 and is channel 13 / 4 = 3 there.
  if (g_ogg.threads == nullptr || sourceIndex < 0 || sourceIndex >= g_ogg.channelTotal) return nullptr;
  const int32_t n = g_ogg.threadCount;
  SOggThread* slot = &g_ogg.threads[sourceIndex % n];
  if (!slot->active && !StartSlot(slot, sourceIndex % n, n, g_ogg.channelTotal / n)) return nullptr;
  *channel = &slot->channels[sourceIndex / n];
  return slot;
}

}  // namespace

namespace ogg_detail {

namespace {
// ---- the in-memory data source ----

size_t MemRead(void* dst, size_t size, size_t count, void* user) {
  // Returns the number of bytes, which is also the number of items because the decoder reads with
  // an item size of 1. At the end of the data it returns 0, which the decoder takes as the end of
  // the file.
  auto* ch = static_cast<SOggChannel*>(user);
  const uint32_t length = ch->sound->compressedLength;
  const uint64_t want = uint64_t(size) * count;
  const uint64_t left = ch->memoryPosition < length ? length - ch->memoryPosition : 0;
  const uint64_t n = std::min(want, left);
  if (n > 0) std::memcpy(dst, ch->sound->compressedData + ch->memoryPosition, n);
  ch->memoryPosition += uint32_t(n);
  return size_t(n);
}

int MemSeek(void* user, ogg_int64_t offset, int whence) {
  auto* ch = static_cast<SOggChannel*>(user);
  const uint32_t length = ch->sound->compressedLength;
  uint64_t pos;
  switch (whence) {
    case SEEK_SET: pos = uint64_t(offset); break;
    // A negative offset works through unsigned wrap-around: 100 plus -40 gives 60. A result below
    // 0 becomes a huge number and is refused by the length check.
    case SEEK_CUR: pos = uint64_t(ch->memoryPosition) + uint64_t(offset); break;
    case SEEK_END: pos = length; break;
    default: return -1;
  }
  if (pos > length) {
    ch->memoryPosition = length;
    return -1;
  }
  ch->memoryPosition = uint32_t(pos);
  return 0;
}

// The bytes belong to the sound, so there is nothing to close.
int MemClose(void*) { return 0; }
long MemTell(void* user) { return long(static_cast<SOggChannel*>(user)->memoryPosition); }

}  // namespace

// The decoder hands the channel to these functions. The read position is kept per channel, so
// several channels can play the same sound's data at once.
const ov_callbacks kMemoryCallbacks = {MemRead, MemSeek, MemClose, MemTell};


// ---- opening and closing ----

bool Ogg_OpenFile(const char* path, SOggChannel* ch, SOggThread* slot) {
  FILE* f = path != nullptr ? LoadSave_OpenCrtFile(path, "rb") : nullptr;
  if (f == nullptr) {
    if (slot != nullptr) slot->AppendError("Could not open Ogg file %s\n", path != nullptr ? path : "");
    return false;
  }
  const int r = ov_open(f, &ch->decoder, nullptr, 0);
  if (r < 0) {
    // The decoder takes over the file only when it opens; after a failure it is still ours to
    // close. After a success ov_clear closes it.
    std::fclose(f);
    if (slot != nullptr) slot->AppendError("ov_open returned %d -> %s\n", r, Ogg_ErrorText(r));
    return false;
  }
  ch->state = kOpened;
  return true;
}

bool Ogg_OpenMemory(SOggChannel* ch, SOggThread* slot) {
  // Reset before the open call, which already reads the stream's headers.
  ch->memoryPosition = 0;
  if (ch->sound->compressedData == nullptr) {
    if (slot != nullptr) slot->AppendError("ov_open_callbacks returned %d -> %s\n", OV_EREAD, Ogg_ErrorText(OV_EREAD));
    return false;
  }
  const int r = ov_open_callbacks(ch, &ch->decoder, nullptr, 0, kMemoryCallbacks);
  if (r < 0) {
    if (slot != nullptr) slot->AppendError("ov_open_callbacks returned %d -> %s\n", r, Ogg_ErrorText(r));
    return false;
  }
  ch->state = kOpened;
  return true;
}

// Looks the file up once and keeps the path. A file that is not found leaves the path null, so the
// next call tries again.
void ResolvePath(cAudio_Sound* sound) {
  if (!sound->streamed || sound->resolvedPath != nullptr || sound->fileName == nullptr) return;
  if (!LoadSave_BundleFileExists(sound->fileName)) return;
  char path[2048];
  LoadSave_ResolveBundlePath(path, sizeof(path), sound->fileName);
  const size_t n = std::strlen(path) + 1;
  sound->resolvedPath = static_cast<char*>(MemoryManager::Alloc(n, kSourcePath, __LINE__, false));
  std::memcpy(sound->resolvedPath, path, n);
}


int32_t ChannelsPerSlot() { return g_ogg.threadCount > 0 ? g_ogg.channelTotal / g_ogg.threadCount : 0; }

}  // namespace ogg_detail

// ---- main-thread operations ----

void COggAudio::Init(int32_t threadCount, int32_t sourceCount) {
  Shutdown();
  g_ogg.threadCount = threadCount > 0 ? threadCount : kThreadCount;
  // Rounds down to a multiple of the slot count: 30 sources on 4 slots give 28 channels, and
  // sources 28 and 29 cannot stream. The slots themselves start only when SlotOf first needs them.
  g_ogg.channelTotal = std::max(sourceCount, 0) - std::max(sourceCount, 0) % g_ogg.threadCount;
  g_ogg.threads = new SOggThread[size_t(g_ogg.threadCount)];
  for (int32_t i = 0; i < g_ogg.threadCount; ++i) g_ogg.threads[i].threadIndex = i;
}

void COggAudio::Shutdown() {
  ShutdownSyncGroups();
  if (g_ogg.threads == nullptr) return;
  for (int32_t i = 0; i < g_ogg.threadCount; ++i) FreeSlot(&g_ogg.threads[i]);
  delete[] g_ogg.threads;
  g_ogg.threads = nullptr;
  g_ogg.threadCount = 0;
  g_ogg.channelTotal = 0;
}

bool COggAudio::MainThreadPolling() { return g_polling; }

bool COggAudio::SourceBusy(int32_t sourceIndex) {
  if (g_ogg.threads == nullptr || sourceIndex < 0 || sourceIndex >= g_ogg.channelTotal) return false;
  SOggThread* slot = &g_ogg.threads[sourceIndex % g_ogg.threadCount];
  if (!slot->active) return false;
  SOggChannel& ch = slot->channels[sourceIndex / g_ogg.threadCount];
  MutexLock hold(&slot->lock);
  // All three count: a request may not have been taken yet, and the worker may still have the
  // decoder open. Until all are clear the source cannot be used for something else.
  return ch.active || ch.command != 0 || ch.state != kClosed;
}

// Only leaves a request for the worker, which opens and starts the sound in its next pass. Returns
// the channel's index within its slot, or -1 when the sound cannot be streamed on this source.
int32_t COggAudio::PlaySound(cAudio_Sound* sound, CNoise* voice, int32_t syncGroup) {
  ResolvePath(sound);
  if (sound->streamed && sound->resolvedPath == nullptr) {
    DebugConsole->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                         sound->fileName != nullptr ? sound->fileName : "");
    return -1;
  }
  if (syncGroup != -1) return AddSyncTrack(syncGroup, sound);
  // A source without a stream channel (the sources from the channel total up) cannot stream.
  SOggChannel* ch = nullptr;
  if (voice->sourceIndex < 0 || voice->sourceIndex >= g_ogg.channelTotal) return -1;
  SOggThread* slot = SlotOf(voice->sourceIndex, &ch);
  if (slot == nullptr) return -1;
  const int32_t channel = voice->sourceIndex / g_ogg.threadCount;
  MutexLock hold(&slot->lock);
  // Assigned rather than added, so a stop or seek the worker has not taken yet does not carry over
  // to the new sound.
  ch->command = kCmdStart;
  const float offset = voice->GetStartOffset();
  if (offset > 0) {
    ch->command |= kCmdSeek;
    ch->requestedPosition = offset;
  }
  if (voice->loop) ch->command |= kCmdLoop;
  ch->listenerMask = uint32_t(voice->listenerMask);
  ch->requestedSound = sound;
  ch->requestedVoice = voice;
  // Kept in seconds, because the stream's rate is known only after the worker has opened it.
  ch->requestedLoopStart = voice->loopStart;
  ch->requestedLoopEnd = voice->loopEnd;
  ch->pauseWanted = 0;
  // Set here and not by the worker; otherwise Update could find the channel inactive before the
  // start and reset the new voice.
  ch->active = 1;
  alBufferName(ch->buffers[0], sound->fileName);
  alBufferName(ch->buffers[1], sound->fileName);
  return channel;
}

// Replaces other waiting requests. The sound ends with the worker's next pass, and the channel
// stays active until then.
void COggAudio::StopChannel(int32_t sourceIndex) {
  SOggChannel* ch = nullptr;
  SOggThread* slot = SlotOf(sourceIndex, &ch);
  if (slot == nullptr) return;
  MutexLock hold(&slot->lock);
  ch->command = kCmdStop;
  ch->pauseWanted = 0;
}

void COggAudio::Pause(int32_t sourceIndex) {
  SOggChannel* ch = nullptr;
  SOggThread* slot = SlotOf(sourceIndex, &ch);
  if (slot == nullptr) return;
  int32_t state = 0;
  alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
  if (state == AL_PLAYING) {
    alSourcePause(ch->source);
  } else if (state != AL_PAUSED) {
    // Not started yet: the worker's start ends paused.
    MutexLock hold(&slot->lock);
    if (ch->active) ch->pauseWanted = 1;
  }
}

void COggAudio::Resume(int32_t sourceIndex, CNoise* voice) {
  SOggChannel* ch = nullptr;
  SOggThread* slot = SlotOf(sourceIndex, &ch);
  if (slot == nullptr) return;
  {
    MutexLock hold(&slot->lock);
    // Cancels a pause the worker has not carried out yet; without this a stream resumed before its
    // start would begin paused.
    ch->pauseWanted = 0;
  }
  int32_t state = 0;
  alGetSourcei(ch->source, AL_SOURCE_STATE, &state);
  if (state != AL_PAUSED) return;
  SetCurrentListenerMask(uint32_t(voice->listenerMask));
  alSourcePlay(ch->source);
}

void COggAudio::SetTrackPosition(int32_t sourceIndex, float seconds) {
  SOggChannel* ch = nullptr;
  SOggThread* slot = SlotOf(sourceIndex, &ch);
  if (slot == nullptr) return;
  MutexLock hold(&slot->lock);
  if (ch->command == kCmdStop) return;  // a stop replaces every other request
  // Added to a waiting start, this makes the sound begin at the position instead of seeking after
  // it has begun.
  ch->command |= kCmdSeek;
  ch->requestedPosition = seconds;
}

void COggAudio::SetLoopStart(int32_t sourceIndex, double seconds) {
  SOggChannel* ch = nullptr;
  SOggThread* slot = SlotOf(sourceIndex, &ch);
  if (slot == nullptr) return;
  MutexLock hold(&slot->lock);
  // Stored as well as applied: while the stream is not open yet the next line does nothing, and
  // StartChannel uses the stored value.
  ch->requestedLoopStart = seconds;
  ApplyLoopStart(ch, seconds);
}

void COggAudio::SetLoopEnd(int32_t sourceIndex, double seconds) {
  SOggChannel* ch = nullptr;
  SOggThread* slot = SlotOf(sourceIndex, &ch);
  if (slot == nullptr) return;
  MutexLock hold(&slot->lock);
  ch->requestedLoopEnd = seconds;
  ApplyLoopEnd(ch, seconds);
}

void COggAudio::SetLoop(int32_t sourceIndex, bool loop) {
  SOggChannel* ch = nullptr;
  SOggThread* slot = SlotOf(sourceIndex, &ch);
  if (slot == nullptr) return;
  MutexLock hold(&slot->lock);
  ch->loop = loop ? 1 : 0;
  // Relies on kLooping being kPlaying + 1. A draining channel is not touched, so turning the loop
  // on does not revive a stream that has run out.
  if (ch->state == kPlaying || ch->state == kLooping) ch->state = kPlaying + ch->loop;
}

// Finds the position that is heard, not the one decoded, which is up to two blocks ahead. Returns
// 0 when there is no channel, no sample rate or no queued block.
float COggAudio::GetTrackPosition(CNoise* voice) {
  cAudio_Sound* sound = Audio_GetSound(voice->soundId);
  SOggChannel* ch = nullptr;
  SOggThread* slot = SlotOf(voice->sourceIndex, &ch);
  if (sound == nullptr || slot == nullptr) return 0;
  if (sound->sampleRate <= 0) ReadSoundInfo(sound);
  if (sound->sampleRate <= 0) return 0;
  std::deque<std::vector<Marker>> markers;
  int32_t offset = 0, processed = 0;
  {
    // The markers and both AL values are read under one lock, so a refill cannot come between
    // them.
    MutexLock hold(&slot->lock);
    markers = ch->markers;
    alGetSourcei(ch->source, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(ch->source, AL_BUFFERS_PROCESSED, &processed);
  }
  if (markers.empty()) return 0;
  // Blocks that are already played but not yet taken back come first and are skipped. If all of
  // them are played, the last one is used.
  size_t k = size_t(std::max(processed, 0));
  if (k >= markers.size()) k = markers.size() - 1;
  const Marker* found = &markers[k].front();
  for (const Marker& m : markers[k])
    if (m.frame <= offset) found = &m;
  // With markers {0, 5000} and {300, 1000} and an offset of 450 frames, the second one applies:
  // 1000 + 450 - 300 = 1150.
  const int64_t position = found->position + offset - found->frame;
  return float(double(position) / double(sound->sampleRate));
}

// The main thread's part of each tick: prints the workers' errors, polls slots without a worker,
// resets the voices whose stream has ended and removes destroyed stream records no channel uses
// any more.
void COggAudio::Update() {
  if (g_ogg.threads == nullptr) return;
  for (int32_t t = 0; t < g_ogg.threadCount; ++t) {
    SOggThread* slot = &g_ogg.threads[t];
    if (!slot->active) continue;
    {
      MutexLock hold(&slot->lock);
      if (slot->hasError) {
        DebugConsole->Output("Error (thread index %d): ", slot->threadIndex);
        DebugConsole->Output("%s", slot->errorText);
        slot->errorText[0] = 0;
        slot->hasError = 0;
      }
      // Only a slot without a worker is polled here: its passes never run on two threads.
      if (g_polling && !slot->workerRunning) {
        const int64_t now = Timing_GetMicroseconds();
        if ((now - slot->lastPollTime) / 1000 > kPollMs) {
          slot->lastPollTime = now;
          slot->Pass();
        }
      }
    }
    for (int32_t i = 0; i < slot->channelCount; ++i) {
      SOggChannel& ch = slot->channels[i];
      // The source numbers rise with i, so the rest of the slot's channels have no voice either.
      if (ch.sourceIndex >= VoiceCount()) break;
      CNoise* voice = VoiceAt(ch.sourceIndex);
      if (voice == nullptr || !voice->active || !voice->usesStreamPlayer) continue;
      bool active;
      {
        MutexLock hold(&slot->lock);
        active = ch.active != 0;
      }
      if (active) continue;
      // The stream ended (a stop has reported its end already): its playback ends now, not at
      // an earlier dry-out of the source.
      EndOfPlayback().StreamEnded(voice->sourceIndex);
      Audio_ResetVoice(voice);
    }
  }
  // Stream records whose destruction waits for their voices.
  for (uint64_t i = g_streams.Length(); i-- > 0;) {
    cAudio_Sound* sound = g_streams.Get(i);
    if (sound == nullptr || !sound->freed) continue;
    // Counts the requested sound too, as a start the worker has not taken yet would otherwise be
    // left with a deleted record. The emptied slot can be used again by Audio_CreateStream.
    int32_t playing = 0;
    for (int32_t t = 0; t < g_ogg.threadCount; ++t) {
      SOggThread* slot = &g_ogg.threads[t];
      if (!slot->active) continue;
      MutexLock hold(&slot->lock);
      for (int32_t c = 0; c < slot->channelCount; ++c)
        if (slot->channels[c].active && (slot->channels[c].sound == sound || slot->channels[c].requestedSound == sound))
          ++playing;
    }
    if (playing == 0) g_streams.Set(i, nullptr);
  }
  UpdateSyncGroups();
}

void COggAudio::ReadSoundInfo(cAudio_Sound* sound) {
  ResolvePath(sound);
  Ogg_ReadStreamInfo(sound);
}

void Ogg_ReadStreamInfo(cAudio_Sound* sound) {
  // A temporary channel with its own decoder and read position, so a sound that is playing is not
  // disturbed. If the stream cannot be opened the record keeps its old values.
  SOggChannel ch;
  ch.sound = sound;
  if (sound->streamed) {
    ResolvePath(sound);
    if (sound->resolvedPath == nullptr) {
      char path[2048];
      LoadSave_ResolveBundlePath(path, sizeof(path), sound->fileName != nullptr ? sound->fileName : "");
      DebugConsole->Output("can't find file for %s at %s\n", sound->fileName != nullptr ? sound->fileName : "", path);
      return;
    }
    if (!Ogg_OpenFile(sound->resolvedPath, &ch, nullptr)) return;
  } else if (!Ogg_OpenMemory(&ch, nullptr)) {
    return;
  }
  const vorbis_info* info = ov_info(&ch.decoder, -1);
  const int64_t total = ov_pcm_total(&ch.decoder, -1);
  // A rate of 0 or a negative length gives no length (never a division by 0).
  if (info != nullptr && info->rate > 0 && total >= 0) {
    // 88200 frames at 44100 Hz give 2 seconds.
    sound->length = float(double(total) / double(info->rate));
    sound->sampleRate = int32_t(info->rate);
    sound->channels = info->channels;
    sound->totalFrames = total;
  }
  ov_clear(&ch.decoder);
}

// Decodes a whole sound into one new AL buffer and returns its name, or 0 when the data is missing
// or cannot be opened. Mono stays mono, and everything else ends up as stereo.
uint32_t DecompressOgg(cAudio_Sound* sound) {
  if (sound->compressedData == nullptr || sound->compressedLength == 0) return 0;
  const char* name = sound->fileName != nullptr ? sound->fileName : "";
  DebugConsole->Output("Decoding ogg %s ...\n", name);
  SOggChannel ch;
  ch.sound = sound;
  ch.memoryPosition = 0;
  const int r = ov_open_callbacks(&ch, &ch.decoder, nullptr, 0, kMemoryCallbacks);
  if (r < 0) {
    DebugConsole->Output("Error %d opening ogg stream for %s\n", r, name);
    return 0;
  }
  const vorbis_info* info = ov_info(&ch.decoder, -1);
  const int64_t total = ov_pcm_total(&ch.decoder, -1);
  // A negative length or a rate of 0 is refused before anything is sized from it.
  if (info == nullptr || info->rate <= 0 || info->channels <= 0 || total < 0 || total > INT32_MAX / 4) {
    DebugConsole->Output("Error %d opening ogg stream for %s\n", int(total < 0 ? total : OV_EBADHEADER), name);
    ov_clear(&ch.decoder);
    return 0;
  }
  const int32_t channels = info->channels;
  const int32_t outFrameBytes = channels == 1 ? 2 : 4;
  // Cannot overflow: the frame count was limited to INT32_MAX / 4 above, and a frame takes at most
  // 4 bytes.
  const int32_t size = int32_t(total) * outFrameBytes;
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(std::max(size, 1)), kSourcePath, __LINE__, true));
  if (out == nullptr) {
    DebugConsole->Output("ERROR: failed to allocate buffer of %d bytes for sound %s\n", size, name);
    ov_clear(&ch.decoder);
    return 0;
  }
  int32_t got = 0;
  // More than two channels are decoded a block at a time and folded to stereo.
  std::vector<int16_t> scratch(channels > 2 ? size_t(kBlockBytes / 2) : 0);
  const int32_t inFrameBytes = channels * 2;
  while (got < size) {
    int bitstream = 0;
    long n;
    if (channels <= 2) {
      n = ov_read(&ch.decoder, reinterpret_cast<char*>(out) + got, size - got, &bitstream);
    } else {
      const int32_t framesLeft = (size - got) / 4;
      // Asks for whole input frames only, no more than scratch holds and no more than the output
      // still needs. With six channels a frame is 12 bytes in and 4 bytes out.
      const int32_t want = std::min<int32_t>(framesLeft, kBlockBytes / inFrameBytes) * inFrameBytes;
      n = ov_read(&ch.decoder, reinterpret_cast<char*>(scratch.data()), want, &bitstream);
    }
    if (n == 0) break;
    if (n < 0) {
      DebugConsole->Output("ov_read error: %d\n", int(n));
      // An error keeps what was decoded so far; the buffer is given got bytes, not the expected
      // size.
      break;
    }
    if (channels > 2) {
      const int32_t frames = int32_t(n) / inFrameBytes;
      DownmixToStereo(scratch.data(), frames, channels);
      std::memcpy(out + got, scratch.data(), size_t(frames) * 4);
      got += frames * 4;
    } else {
      got += int32_t(n);
    }
  }
  if (got != size) DebugConsole->Output("Ogg unexpected decompressed size: %d (expected: %d)\n", got, size);
  uint32_t buffer = 0;
  alGenBuffers(1, &buffer);
  // The buffer keeps the bytes (the caller marks it as their owner); a buffer that took none
  // leaves them here.
  alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, out, got, int32_t(info->rate));
  if (Audio_CheckALError("DecompressOgg: alBufferData") != 0) MemoryManager::Free(out);
  ov_clear(&ch.decoder);
  return buffer;
}

// Texts for the log only. The numbers are the decoder library's error codes, and one without a
// case gets the general text.
const char* Ogg_ErrorText(int32_t code) {
  switch (code) {
    case -138: return "Bitstream is not seekable.";
    case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
    case -136: return "Invalid packet submitted to vorbis_synthesis.";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
    case -134: return "Vorbis version mismatch.";
    case -133: return "Invalid Vorbis bitstream header.";
    case -132: return "Bitstream/page/packet is not Vorbis data.";
    case -131: return "Invalid argument value.";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case -128: return "A read from media returned an error.";
    case -3:
      return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
             "recapture, or a corrupt page)";
    case -1: return "The call returned a 'false' status.";
    default: return "Unknown return/error code.";
  }
}
