// AL_Buffer: buffers of the AL layer (generation, data, names, queries, deletion) and the loader
// of RIFF/WAVE images into buffers.
#include <cstring>

#include "audio/AL.h"
#include "audio/AL_Internal.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"

// Keeps the buffer records of the current context and turns RIFF/WAVE images into buffers. The
// records form a doubly linked list in the context, take their ids from its counter and are found
// again by id under the context's lock. alBufferData stores the caller's pointer instead of
// copying the samples, so that memory must outlive the buffer; alBufferOwnData hands it over, and
// deletion then frees it. The WAV loader walks the chunks of an image and builds its buffer
// through the same public calls, reading the process-wide error code to learn whether they worked.
void alGenBuffers(int32_t n, uint32_t* ids) {
  al::ContextLock c;
  if (!c) return;
  for (int32_t i = 0; i < n; ++i) {
    auto* b = new ALbuffer();
    b->id = c->nextBufferId++;
    b->prev = c->bufferTail;
    if (c->bufferTail != nullptr) c->bufferTail->next = b;
    else c->bufferHead = b;
    c->bufferTail = b;
    ids[i] = b->id;
  }
}

namespace {

// The callers detach a buffer before they delete it; a buffer still in use is detached here all
// the same, so that the mixer never reads a deleted record.
void DetachFromSource(ALsource* s, ALbuffer* b) {
  // A buffer can be current without being queued, since alSourcei attaches one directly, so this
  // is tested apart from the queue.
  if (s->currentBuffer == b) s->currentBuffer = nullptr;
  // The links live in the buffer record itself, so a buffer has room for one place in one queue
  // and the search ends at the first match.
  for (ALbuffer* q = s->queueHead; q != nullptr; q = q->queueNext) {
    if (q != b) continue;
    if (b->queuePrev != nullptr) b->queuePrev->queueNext = b->queueNext;
    else s->queueHead = b->queueNext;
    if (b->queueNext != nullptr) b->queueNext->queuePrev = b->queuePrev;
    else s->queueTail = b->queuePrev;
    b->queueNext = b->queuePrev = nullptr;
    --s->queued;
    // Keeps processed within queued: with 3 queued and 3 processed, removing one leaves 2 and 2.
    if (s->processed > s->queued) s->processed = s->queued;
    break;
  }
}

}  // namespace

void alDeleteBuffers(int32_t n, const uint32_t* ids) {
  al::ContextLock c;
  if (!c) return;
  for (int32_t i = 0; i < n; ++i) {
    ALbuffer* b = AL_FindBuffer(c.get(), ids[i]);
    if (b == nullptr) continue;
    for (ALsource* s = c->sourceHead; s != nullptr; s = s->next) DetachFromSource(s, b);
    // Deleted sources keep their buffer pointers, and alGenSources hands the same records out
    // again, so the free list must be cleared of this buffer too.
    for (ALsource* s = c->freeSources; s != nullptr; s = s->next) DetachFromSource(s, b);
    if (b->prev != nullptr) b->prev->next = b->next;
    else c->bufferHead = b->next;
    if (b->next != nullptr) b->next->prev = b->prev;
    else c->bufferTail = b->prev;
    // Owned samples go back to MemoryManager, so only memory from that allocator may be given to
    // alBufferOwnData.
    if ((b->flags & kBufferOwnsData) != 0) MemoryManager::Free(const_cast<uint8_t*>(b->data));
    MemoryManager::Free(b->name);
    delete b;
  }
}

// Every check comes before the first write, so a refused call leaves the buffer as it was.
void alBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) {
  al::ContextLock c;
  if (!c) return;
  ALbuffer* b = AL_FindBuffer(c.get(), id);
  if (b == nullptr || size <= 0 || data == nullptr) return AL_SetError(AL_INVALID_VALUE);
  switch (format) {
    // Only mono and stereo layouts pass, although Format_Channels knows wider ones. It also keeps
    // the frame size below from being 0, which the remainder and the division need.
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16:
    case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_MONO_DOUBLE_EXT:
    case AL_FORMAT_STEREO_DOUBLE_EXT:
      break;
    default: return AL_SetError(AL_INVALID_ENUM);
  }
  // A frame is one sample for each channel: STEREO16 gives 2 * 2 = 4 bytes, so 4408 bytes make
  // 1102 frames and 4410 bytes are refused.
  const uint32_t frameSize = static_cast<uint32_t>(Format_Channels(format) * Format_BytesPerSample(format));
  if (static_cast<uint32_t>(size) % frameSize != 0) return AL_SetError(AL_INVALID_VALUE);
  b->data = static_cast<const uint8_t*>(data);
  b->size = static_cast<uint32_t>(size);
  b->format = format;
  b->frequency = static_cast<uint32_t>(frequency);
  b->frameSize = frameSize;
  b->frameCount = b->size / frameSize;
  // New data loops as a whole until alSourceLoopPoint narrows the range.
  b->loopStart = 0;
  b->loopEnd = b->frameCount;
}

void alBufferOwnData(uint32_t id) {
  al::ContextLock c;
  if (ALbuffer* b = AL_FindBuffer(c.get(), id)) b->flags |= kBufferOwnsData;
}

void alBufferName(uint32_t id, const char* name) {
  al::ContextLock c;
  ALbuffer* b = AL_FindBuffer(c.get(), id);
  if (b == nullptr) return;
  // The record owns its name: the former one is released here, the last one when the buffer is
  // deleted.
  MemoryManager::Free(b->name);
  b->name = String_Duplicate(name);
}

void alGetBufferi(uint32_t id, int32_t parameter, int32_t* out) {
  al::ContextLock c;
  if (!c) return;
  if (out == nullptr) return AL_SetError(AL_INVALID_VALUE);
  ALbuffer* b = AL_FindBuffer(c.get(), id);
  if (b == nullptr) return AL_SetError(AL_INVALID_NAME);
  switch (parameter) {
    case AL_FREQUENCY: *out = static_cast<int32_t>(b->frequency); return;
    case AL_BITS: *out = Format_BytesPerSample(b->format) * 8; return;
    case AL_CHANNELS: *out = Format_Channels(b->format); return;
    case AL_SIZE: *out = static_cast<int32_t>(b->size); return;
    default: return AL_SetError(AL_INVALID_ENUM);
  }
}

bool alIsBuffer(uint32_t id) {
  al::ContextLock c;
  return AL_FindBuffer(c.get(), id) != nullptr;
}

// ---- WAV images ----

namespace {

// Little-endian, put together from single bytes so that the address needs no alignment: 0x44 0xAC
// reads as 0xAC44, 44100.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Returns 0 on failure. alGetError clears the code as it reads it, and an error still pending from
// an earlier call also ends the load here.
uint32_t WAV_CreateBuffer(const uint8_t* body, uint32_t size, uint32_t channels, uint32_t bits, uint32_t rate) {
  uint32_t id = 0;
  alGenBuffers(1, &id);
  if (alGetError() != AL_NO_ERROR || id == 0) return 0;
  if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return 0;  // the buffer stays
  const int32_t format = channels == 1 ? (bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16)
                                       : (bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16);
  // A larger size would turn negative in the cast to int32_t.
  if (size > 0x7FFFFFFFu) return 0;
  alBufferData(id, format, body, static_cast<int32_t>(size), static_cast<int32_t>(rate));
  if (alGetError() != AL_NO_ERROR) return 0;
  return id;
}

}  // namespace

uint32_t WAV_LoadBuffer(const void* data, int64_t length) {
  const auto* image = static_cast<const uint8_t*>(data);
  // The header takes 12 bytes: the tag, a size and the form type. That size is not read; the
  // length passed in sets the limit.
  if (image == nullptr || length < 12) return 0;
  if (std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0) return 0;
  bool haveFormat = false;
  uint32_t channels = 0, rate = 0, bits = 0;
  int64_t at = 12;
  while (at + 8 <= length) {
    const uint8_t* tag = image + at;
    const uint32_t size = U32(image + at + 4);
    const int64_t body = at + 8;
    // Compared in 64 bits and by subtraction, so a size near 4 GB cannot wrap: with length 100 and
    // body 44, at most 56 is accepted.
    if (static_cast<int64_t>(size) > length - body) return 0;  // reaches past the image
    if (std::memcmp(tag, "fmt ", 4) == 0) {
      // The fields read below end at byte 16 of the chunk, where bits takes bytes 14 and 15.
      if (size < 16) return 0;
      if (U16(image + body) != 1) return 0;  // PCM only
      channels = U16(image + body + 2);
      rate = U32(image + body + 4);
      bits = U16(image + body + 14);
      // A rate of 0 would give its source a step of 0: it would play for ever.
      if (rate == 0) return 0;
      haveFormat = true;
    } else if (std::memcmp(tag, "data", 4) == 0) {
      // The samples cannot be described without a format, so "fmt " has to come before "data". The
      // first data chunk ends the walk.
      if (!haveFormat) return 0;
      return WAV_CreateBuffer(image + body, size, channels, bits, rate);
    }
    // Chunks are padded to an even length: a body at 20 with size 5 puts the next tag at 26.
    at = body + size + (size & 1);
  }
  return 0;
}
