// Audio_BufferSound: buffer sounds over the bytes of byte buffers, play queues and their events.
#include "audio/Audio_BufferSound.h"

#include <algorithm>
#include <cstring>

#include "audio/AL.h"
#include "audio/Audio_Main.h"
#include "audio/Audio_State.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/Buffer_Manager.h"
#include "data/Http_Request.h"
#include "data/IBuffer.h"
#include "library/DS_Map.h"

using namespace audio_state;

namespace {

constexpr int32_t kFormatU8 = 1;   // buffer_u8
constexpr int32_t kFormatS16 = 4;  // buffer_s16
constexpr int32_t kChannelsStereo = 1;
// Ids are a base plus a table index, which Entry reverses by subtraction. FreeEntry hands a
// cleared slot out again, so an id kept after its sound is freed can later name a different one.
constexpr int32_t kBufferSoundBase = Sound_Kind_Buffer * kSoundKindSpan;
constexpr int32_t kQueueBase = Sound_Kind_Queue * kSoundKindSpan;
constexpr uint64_t kBufferSoundGrowth = 16;  // table entries added at a time
constexpr int32_t kMinBufferRate = 8000, kMinQueueRate = 1000, kMaxRate = 48000;
constexpr float kQueuePriority = 10;

// Of the channel values the creators accept (0 to 2) only 1 is stereo; 0 and 2 both take a mono
// format. Any format but kFormatU8 falls through to 16 bits, so the caller has to check it first.
int32_t AlFormat(int32_t format, int32_t channels) {
  const bool stereo = channels == kChannelsStereo;
  if (format == kFormatU8) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
  return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// The first null entry, else a new one after growing the table by `growth`.
uint64_t FreeEntry(cOwningArrayDelete<cAudio_Sound*>& table, uint64_t growth) {
  for (uint64_t i = 0; i < table.Length(); ++i)
    if (table.Get(i) == nullptr) return i;
  const uint64_t at = table.Length();
  // With a growth of 16, a full table of 16 entries becomes 32 long and index 16 is returned. The
  // entries after it must come out null, since the loop above finds them by that in later calls.
  table.SetLength(at + growth);
  return at;
}

cAudio_Sound* Entry(cOwningArrayDelete<cAudio_Sound*>& table, int32_t id, int32_t base) {
  // Subtracted in 64 bits so that no 32-bit id can overflow. An id below the base, past the table
  // or of a cleared slot ends as null, so callers need just one test.
  const int64_t index = static_cast<int64_t>(id) - base;
  if (index < 0 || static_cast<uint64_t>(index) >= table.Length()) return nullptr;
  return table.Get(static_cast<uint64_t>(index));
}

// Carries a shutdown of 1 while Audio_FreePlayQueue drains the queue and 0 from the regular pass,
// so the event's handler can tell a buffer that was played from one cut off with its queue.
void PostPlayback(int32_t queueId, int32_t bufferId, int32_t shutdown) {
  const int32_t map = DsMap_CreateFromPairs(3, "queue_id", static_cast<double>(queueId), nullptr, "buffer_id",
                                            static_cast<double>(bufferId), nullptr, "queue_shutdown",
                                            static_cast<double>(shutdown), nullptr);
  Async_PostEvent(map, kEventAudioPlayback);
}

// Unqueues every processed buffer of the source, in queue order: its buffer sound is freed and,
// when the voice still plays the queue, one event reports it. A sample queue's blocks are deleted.
void FinishProcessed(CNoise* voice, int32_t queueId, int32_t shutdown) {
  const uint32_t source = voice->Source();
  // Looked up by id, so the queue's table slot must still be filled when this runs. Without it
  // sample blocks would be taken for buffer sounds and their AL buffers would not be deleted.
  const cAudio_Sound* queue = Entry(g_queues, queueId, kQueueBase);
  const bool ownsBlocks = queue != nullptr && queue->ownsQueuedBlocks;
  int32_t processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  for (int32_t k = 0; k < processed; ++k) {
    uint32_t name = 0;
    alSourceUnqueueBuffers(source, 1, &name);
    if (ownsBlocks) {
      // A sample block has no entry in g_bufferSounds, so its AL name is deleted here. It has to
      // be unqueued first, because AL refuses to delete a buffer that is still queued on a source.
      alDeleteBuffers(1, &name);
      continue;
    }
    // Stays -1 when no buffer sound holds this AL name; the event is then still posted, with that
    // value.
    int32_t bufferId = -1;
    for (uint64_t i = 0; i < g_bufferSounds.Length(); ++i) {
      cAudio_Sound* s = g_bufferSounds.Get(i);
      if (s != nullptr && s->alBuffer == static_cast<int32_t>(name)) {
        // Copied out before the free, which destroys the entry. The free also stops voices that
        // play the buffer sound by its own id, but the queue's voice carries the queue's id and
        // plays on.
        bufferId = s->bufferIndex;
        Audio_FreeBufferSound(kBufferSoundBase + static_cast<int32_t>(i));
        break;
      }
    }
    if (Audio_IsQueueId(voice->soundId)) PostPlayback(queueId, bufferId, shutdown);
  }
}

// The queue's voice, started on first use and again after another sound has taken it.
CNoise* QueueVoice(cAudio_Sound* queue, int32_t queueId) {
  // A voice that another sound has taken since (once the queue had run dry) is no longer the queue's.
  if (queue->queueVoice != nullptr && queue->queueVoice->soundId != queueId) queue->queueVoice = nullptr;
  // When no voice is free, queueVoice stays null and the next queued buffer simply tries again.
  if (queue->queueVoice == nullptr) {
    AudioPlayParams request;
    request.InitSimple(queueId, kQueuePriority, false);
    CNoise* v = Audio_AllocVoice(queueId, kQueuePriority);
    if (v == nullptr) return nullptr;
    v->Start(request);
    queue->queueVoice = v;
  }
  return queue->queueVoice;
}

}  // namespace

int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
  // The argument checks run before anything is allocated, so their early returns have nothing to
  // undo.
  if (format != kFormatU8 && format != kFormatS16) {
    Code_ReportError("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
    return -1;
  }
  IBuffer* b = Buffer_Get(buffer);
  if (b == nullptr) {
    DebugConsole->Output("audio_create_buffer_sound: Invalid buffer id: %d\n", buffer);
    return -1;
  }
  if (b->IsGrow()) {
    DebugConsole->Output("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
    return -1;
  }
  if (b->m_UsedSize == 0) {
    DebugConsole->Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", buffer);
    return -1;
  }
  // Rates are clamped, not refused: 4000 becomes 8000, and 96000 becomes 48000 further down.
  if (rate < kMinBufferRate) rate = kMinBufferRate;
  if (channels < 0 || channels > 2) {
    Code_ReportError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
    return -1;
  }
  if (offset < 0) offset = 0;
  // The sum in 64 bits: in 32 it could wrap below the used size and pass the check.
  if (length < 0 || static_cast<int64_t>(b->m_UsedSize) < static_cast<int64_t>(offset) + length) {
    DebugConsole->Output("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                         offset, length);
    return -1;
  }
  // A length of 0 means the rest of the buffer: 1000 used bytes and offset 200 give 800. The check
  // above has already refused an offset past the used size, so this cannot go negative.
  if (length == 0) length = b->m_UsedSize - offset;
  if (rate > kMaxRate) rate = kMaxRate;

  const uint64_t index = FreeEntry(g_bufferSounds, kBufferSoundGrowth);
  auto* sound = new cAudio_Sound();
  // The table owns the sound from here on, so a failure below only has to clear the slot.
  g_bufferSounds.Set(index, sound);
  uint32_t name = 0;
  alGenBuffers(1, &name);
  if (Audio_CheckALError("Audio_CreateBufferSound(1)") != 0) {
    g_bufferSounds.ClearSlot(index);
    return -1;
  }
  // Stored before the upload, so that clearing the slot after a failed upload finds the name and
  // deletes it.
  sound->alBuffer = static_cast<int32_t>(name);
  alBufferData(name, AlFormat(format, channels), b->m_pData + offset, length, rate);
  if (Audio_CheckALError("Audio_CreateBufferSound(2)") != 0) {
    g_bufferSounds.ClearSlot(index);  // deletes its AL buffer too
    DebugConsole->Output("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
    return -1;
  }
  sound->channels = channels == kChannelsStereo ? 2 : 1;
  const int32_t bytesPerSample = format == kFormatU8 ? 1 : 2;
  // Seconds, as bytes over frame size over rate: 88200 bytes of 16-bit stereo at 22050 are 22050
  // frames of 4 bytes, so 1 second.
  sound->length = static_cast<float>(length) / static_cast<float>(bytesPerSample * sound->channels) /
                  static_cast<float>(rate);
  sound->sampleRate = rate;
  // The byte buffer is remembered by id, not by pointer, so freeing the sound can look it up again
  // and cope with it being gone.
  sound->bufferIndex = buffer;
  // Counted last, once nothing can fail, so the error returns above have no reference to give
  // back.
  b->AddSoundRef();
  return kBufferSoundBase + static_cast<int32_t>(index);
}

int32_t Audio_FreeBufferSound(int32_t id) {
  cAudio_Sound* sound = Entry(g_bufferSounds, id, kBufferSoundBase);
  if (sound == nullptr) return 0;
  // Goes through all voices without stopping at the first match, as several may play the same
  // sound. They are stopped before the slot is cleared, because that deletes the AL buffer they
  // read.
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* v = VoiceAt(i);
    if (v != nullptr && v->soundId == id) Audio_StopVoice(v, true);
  }
  if (IBuffer* b = Buffer_Get(sound->bufferIndex)) {
    if (b->ReleaseSoundRef() < 0) DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
  }
  g_bufferSounds.ClearSlot(static_cast<uint64_t>(id - kBufferSoundBase));
  return 1;
}

// Only records the settings. No voice is taken until the first buffer is queued, when QueueVoice
// starts one.
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels) {
  if (channels < 0 || channels > 2) {
    Code_ReportError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    return -1;
  }
  if (rate < kMinQueueRate) rate = kMinQueueRate;
  if (format != kFormatU8 && format != kFormatS16) {
    Code_ReportError("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
    return -1;
  }
  const uint64_t index = FreeEntry(g_queues, 1);
  auto* queue = new cAudio_Sound();
  queue->alBuffer = -1;
  queue->channels = 1;
  queue->length = 0;
  queue->sampleRate = rate < kMaxRate ? rate : kMaxRate;
  // Format and channels are kept as the caller's raw values, because Audio_QueueSound passes them
  // on to Audio_CreateBufferSound, which does the checking and mapping for each buffer.
  queue->queueFormat = static_cast<uint32_t>(format);
  queue->queueChannels = static_cast<uint32_t>(channels);
  queue->isQueue = 1;
  g_queues.Set(index, queue);
  const int32_t id = kQueueBase + static_cast<int32_t>(index);
  DebugConsole->Output("create queue %d\n", id);
  return id;
}

int32_t Audio_QueueSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length) {
  if (!Audio_IsOn()) return -1;
  cAudio_Sound* queue = Entry(g_queues, queueId, kQueueBase);
  if (queue == nullptr) {
    DebugConsole->Output("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
    return -1;
  }
  // Every queued buffer becomes a buffer sound of its own, which FinishProcessed finds by its AL
  // name and frees once it has been played.
  const int32_t b = Audio_CreateBufferSound(buffer, static_cast<int32_t>(queue->queueFormat), queue->sampleRate, offset,
                                            length, static_cast<int32_t>(queue->queueChannels));
  cAudio_Sound* sound = Audio_GetSound(b);
  if (sound == nullptr) {
    DebugConsole->Output("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", b);
    return -1;
  }
  CNoise* v = QueueVoice(queue, queueId);
  if (v == nullptr) {
    DebugConsole->Output("audio_queue_buffer_sound: Failed to find free voice\n");
    return -1;  // the buffer sound made above stays
  }
  const auto name = static_cast<uint32_t>(sound->alBuffer);
  alSourceQueueBuffers(v->Source(), 1, &name);
  Audio_CheckALError("audio_queue_buffer_sound (queueing buffer)");
  // A looping source would repeat its whole queue instead of leaving buffers processed, and
  // FinishProcessed would then have nothing to unqueue.
  alSourcei(v->Source(), AL_LOOPING, 0);
  return v->voiceId;
}

void Audio_ProcessQueueBuffers(CNoise* voice, int32_t queueId, int32_t shutdown) {
  if (voice == nullptr) return;
  FinishProcessed(voice, queueId, shutdown);
}

int32_t Audio_CreateSampleQueue(int32_t rate, int32_t channels) {
  if (channels != 1 && channels != 2) return -1;
  const uint64_t index = FreeEntry(g_queues, 1);
  auto* queue = new cAudio_Sound();
  queue->alBuffer = -1;
  queue->channels = channels;
  queue->sampleRate = std::clamp(rate, kMinQueueRate, kMaxRate);
  // Here channels is a true count, while queueChannels holds the script value: 2 becomes 1
  // (stereo) and 1 becomes 0 (mono).
  queue->queueChannels = static_cast<uint32_t>(channels == 2 ? kChannelsStereo : 0);
  queue->isQueue = 1;
  // This flag makes Audio_QueueSamples accept the queue and FinishProcessed delete its blocks
  // without posting events.
  queue->ownsQueuedBlocks = 1;
  g_queues.Set(index, queue);
  return kQueueBase + static_cast<int32_t>(index);
}

bool Audio_QueueSamples(int32_t queueId, const float* samples, int32_t frames) {
  if (!Audio_IsOn() || samples == nullptr || frames <= 0) return false;
  cAudio_Sound* queue = Entry(g_queues, queueId, kQueueBase);
  if (queue == nullptr || !queue->ownsQueuedBlocks) return false;
  CNoise* v = QueueVoice(queue, queueId);
  if (v == nullptr) return false;
  // Widened before multiplying: 1024 stereo frames are 1024 x 2 x 4 = 8192 bytes.
  const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(queue->channels) * sizeof(float);
  uint32_t name = 0;
  alGenBuffers(1, &name);
  if (Audio_CheckALError("Audio_QueueSamples") != 0) return false;
  // The caller may reuse its samples as soon as this returns, so the block is copied;
  // alBufferOwnData then leaves the copy to the AL buffer, and nothing here frees it.
  void* copy = MemoryManager::Alloc(bytes, __FILE__, __LINE__, false);
  std::memcpy(copy, samples, bytes);
  alBufferData(name, queue->channels == 2 ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32, copy,
               static_cast<int32_t>(bytes), queue->sampleRate);
  alBufferOwnData(name);
  const uint32_t source = v->Source();
  int32_t state = AL_INITIAL;
  // Read once, before the block is queued, so that the clean-up and the restart below act on the
  // same state.
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  // A source that ran dry would start again from its played blocks: they go first.
  if (state != AL_PLAYING && state != AL_PAUSED) FinishProcessed(v, queueId, 0);
  alSourceQueueBuffers(source, 1, &name);
  alSourcei(source, AL_LOOPING, 0);
  // A new or dry source needs an explicit start. A paused one is left paused and just collects the
  // block.
  if (state != AL_PLAYING && state != AL_PAUSED) queue->Play(v);
  return Audio_CheckALError("Audio_QueueSamples (queueing)") == 0;
}

int32_t Audio_FreePlayQueue(int32_t id) {
  cAudio_Sound* queue = Entry(g_queues, id, kQueueBase);
  if (queue == nullptr) return 0;
  // A voice that another sound took once the queue had run dry is that sound's now.
  CNoise* v = queue->queueVoice;
  if (v != nullptr && v->soundId == id) {
    // Playing and stopping marks every queued buffer processed.
    alSourcePlay(v->Source());
    alSourceStop(v->Source());
    // Runs while the slot is still filled and the voice still carries the queue's id: the first
    // tells it who owns the blocks, the second lets the events be posted.
    FinishProcessed(v, id, 1);
    Audio_StopVoice(v, true);
  }
  g_queues.ClearSlot(static_cast<uint64_t>(id - kQueueBase));
  return 1;
}

void Audio_QueuePass() {
  for (uint64_t i = 0; i < g_queues.Length(); ++i) {
    if (g_queues.Get(i) == nullptr) continue;
    const int32_t queueId = kQueueBase + static_cast<int32_t>(i);
    CNoise* voice = nullptr;
    // The voice is searched for by sound id, so one that has gone to another sound is passed over.
    // Voices with a non-zero stopCounter are skipped, and a queue without a voice passes null,
    // which does nothing.
    for (int32_t k = 0; k < VoiceCount() && voice == nullptr; ++k) {
      CNoise* v = VoiceAt(k);
      if (v != nullptr && v->stopCounter == 0 && v->soundId == queueId) voice = v;
    }
    Audio_ProcessQueueBuffers(voice, queueId, 0);
  }
}

// Unlike Audio_FreeBufferSound this stops no voices; it only returns the references and clears the
// slots.
void Audio_FreeAllBufferSounds() {
  for (uint64_t i = 0; i < g_bufferSounds.Length(); ++i) {
    cAudio_Sound* s = g_bufferSounds.Get(i);
    if (s == nullptr) continue;
    if (IBuffer* b = Buffer_Get(s->bufferIndex)) b->ReleaseSoundRef();
    g_bufferSounds.ClearSlot(i);
  }
}
