// AL_Source: sources of the AL layer: generation and free-list reuse, state changes, parameters,
// queries, buffer queues, loop points.
#include <algorithm>
#include <cmath>

#include "audio/AL.h"
#include "audio/AL_Internal.h"

// Manages the sources of a context: their creation and reuse, play state, parameters, buffer
// queues and loop points. A source is on the active list, where it can be found by id, or on the
// free list, from which alGenSources takes records before it allocates new ones. The functions
// called from outside take the context's lock, look the record up and change it in place; the find
// functions do not lock, so their caller must hold the lock for as long as it uses the result.
// Setters mostly ignore an unknown id, while the two queries report it as an error.
ALsource* AL_FindSource(ALCcontext* context, uint32_t id) {
  if (context == nullptr) return nullptr;
  for (ALsource* s = context->sourceHead; s != nullptr; s = s->next)
    if (s->id == id) return s;
  return nullptr;
}

// Id 0 stands for no buffer and is never searched for. The search is linear, so its cost grows
// with the number of buffers.
ALbuffer* AL_FindBuffer(ALCcontext* context, uint32_t id) {
  if (context == nullptr || id == 0) return nullptr;
  for (ALbuffer* b = context->bufferHead; b != nullptr; b = b->next)
    if (b->id == id) return b;
  return nullptr;
}

namespace {

void AppendActive(ALCcontext* c, ALsource* s) {
  // A recycled record still carries its free-list link in next, which would otherwise join the two
  // lists.
  s->next = nullptr;
  s->prev = c->sourceTail;
  if (c->sourceTail != nullptr) c->sourceTail->next = s;
  else c->sourceHead = s;
  c->sourceTail = s;
}

void UnlinkActive(ALCcontext* c, ALsource* s) {
  if (s->prev != nullptr) s->prev->next = s->next;
  else c->sourceHead = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  else c->sourceTail = s->prev;
  s->next = s->prev = nullptr;
}

}  // namespace

// The free list works last in, first out: after deleting sources 5 and then 7, the next two
// generated are 7 and 5. Without a context the ids stay unwritten.
void alGenSources(int32_t n, uint32_t* ids) {
  al::ContextLock c;
  if (!c) return;
  for (int32_t i = 0; i < n; ++i) {
    ALsource* s = c->freeSources;
    if (s != nullptr) {
      // A recycled record keeps its id and every field it had when it was deleted.
      c->freeSources = s->next;
    } else {
      s = new ALsource();
      s->id = c->nextSourceId++;
    }
    AppendActive(c.get(), s);
    ids[i] = s->id;
  }
}

// Records are parked, not released; alcDestroyContext deletes them. State, buffer and queue fields
// stay as they are.
void alDeleteSources(int32_t n, const uint32_t* ids) {
  al::ContextLock c;
  if (!c) return;
  for (int32_t i = 0; i < n; ++i) {
    ALsource* s = AL_FindSource(c.get(), ids[i]);
    // An id given twice is no longer on the active list the second time, so a record cannot enter
    // the free list twice.
    if (s == nullptr) continue;
    UnlinkActive(c.get(), s);
    s->next = c->freeSources;
    c->freeSources = s;
  }
}

// The listener mask and the time are taken at this moment, so set the mask before playing.
// playPosition is left alone here, and an offset set beforehand is still in the record.
void alSourcePlay(uint32_t id) {
  al::ContextLock c;
  ALsource* s = AL_FindSource(c.get(), id);
  if (s == nullptr) return;
  s->state = AL_PLAYING;
  s->listenerMask = c->listenerMask;
  s->startTime = Audio_GetTickTime();
  s->restart = 1;
  s->framesMixed = 0;
}

// Only the state changes; the position stays, and the offset queries go on reporting it for a
// paused source.
void alSourcePause(uint32_t id) {
  al::ContextLock c;
  if (ALsource* s = AL_FindSource(c.get(), id)) s->state = AL_PAUSED;
}

void alSourceStop(uint32_t id) {
  al::ContextLock c;
  if (ALsource* s = AL_FindSource(c.get(), id)) {
    // Stopping marks the whole queue as processed, so that alSourceUnqueueBuffers can hand
    // everything back: 4 queued and 1 processed become 4 and 4.
    s->processed = s->queued;
    s->state = AL_STOPPED;
  }
}

void alSource3f(uint32_t id, int32_t parameter, float x, float y, float z) {
  al::ContextLock c;
  ALsource* s = AL_FindSource(c.get(), id);
  if (s == nullptr) return;
  float* v = parameter == AL_POSITION    ? s->position
             : parameter == AL_DIRECTION ? s->direction
             : parameter == AL_VELOCITY  ? s->velocity
                                         : nullptr;
  if (v == nullptr) return AL_SetError(AL_INVALID_ENUM);
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// The switch picks the field and its upper limit, the range check follows, and only then is
// anything stored. The offsets have no field and move the play position instead.
void alSourcef(uint32_t id, int32_t parameter, float value) {
  al::ContextLock c;
  ALsource* s = AL_FindSource(c.get(), id);
  if (s == nullptr) return;
  // As an upper limit this means none: the check below then lets even infinity through.
  constexpr float kAny = 3.40282347e+38f;
  float* field = nullptr;
  float lo = 0, hi = kAny;
  switch (parameter) {
    case AL_CONE_INNER_ANGLE: field = &s->coneInnerAngle; hi = 360; break;
    case AL_CONE_OUTER_ANGLE: field = &s->coneOuterAngle; hi = 360; break;
    case AL_PITCH: field = &s->pitch; break;
    case AL_GAIN: field = &s->gain; break;
    case AL_MIN_GAIN: field = &s->minGain; hi = 1; break;
    case AL_MAX_GAIN: field = &s->maxGain; hi = 1; break;
    case AL_CONE_OUTER_GAIN: field = &s->coneOuterGain; hi = 1; break;
    case AL_REFERENCE_DISTANCE: field = &s->referenceDistance; break;
    case AL_ROLLOFF_FACTOR: field = &s->rolloffFactor; break;
    case AL_MAX_DISTANCE: field = &s->maxDistance; break;
    case AL_DOPPLER_FACTOR: field = &s->dopplerFactor; hi = 1; break;
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET: break;
    default: return AL_SetError(AL_INVALID_ENUM);
  }
  // NaN fails the first comparison and is refused. A gain of 1.5 passes, while a minimum gain of
  // 1.5 exceeds its limit of 1.
  if (!(value >= lo && (value <= hi || hi == kAny))) return AL_SetError(AL_INVALID_VALUE);
  // A pitch of 0 is accepted but stored as 0.001, so the stored pitch stays above zero.
  if (field != nullptr) {
    *field = parameter == AL_PITCH ? std::max(value, 0.001f) : value;
    return;
  }
  ALbuffer* b = s->currentBuffer;
  // A byte offset is range-checked and then ignored, and without a current buffer there is no rate
  // or length to place the others; neither case sets an error.
  if (parameter == AL_BYTE_OFFSET || b == nullptr) return;
  // Seconds are scaled by the buffer's own rate: 0.5 at 44100 Hz is frame 22050. In a buffer of
  // 10000 frames that is cut to 10000, its end.
  const double frames = parameter == AL_SEC_OFFSET ? static_cast<double>(value) * b->frequency : value;
  s->playPosition = std::min(al::FramesFrom(frames), b->frameCount);
  s->playFraction = 0;
}

void alSourcei(uint32_t id, int32_t parameter, int32_t value) {
  al::ContextLock c;
  ALsource* s = AL_FindSource(c.get(), id);
  if (s == nullptr) return;
  switch (parameter) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
      // As unsigned, -1 becomes 4294967295, so one test refuses both negatives and values above 1.
      if (static_cast<uint32_t>(value) > 1) return AL_SetError(AL_INVALID_VALUE);
      (parameter == AL_LOOPING ? s->looping : s->relative) = static_cast<uint8_t>(value);
      return;
    case AL_BUFFER: {
      // The buffer can be changed only before the first play or after a stop; a playing or paused
      // source must be stopped first.
      if (s->state != AL_INITIAL && s->state != AL_STOPPED) return AL_SetError(AL_INVALID_VALUE);
      // An id that is not found acts like 0: the source is detached and no error is set.
      ALbuffer* b = value == 0 ? nullptr : AL_FindBuffer(c.get(), static_cast<uint32_t>(value));
      s->currentBuffer = b;
      s->playPosition = 0;
      // A source taken for a new play starts on a whole sample, not where the last one left off.
      s->playFraction = 0;
      // Detaching resets the processed count but leaves the queue and its length alone.
      if (b == nullptr) s->processed = 0;
      return;
    }
    case AL_DISTANCE_MODEL: s->distanceModel = value; return;
    case AL_SOURCE_NO_PANNING: s->unpanned = value != 0; return;
    default: return AL_SetError(AL_INVALID_ENUM);
  }
}

namespace {

// Paused counts as playing here, so that offsets can still be read during a pause.
bool Playing(const ALsource* s) { return s->state == AL_PLAYING || s->state == AL_PAUSED; }

float SecOffset(const ALsource* s) {
  // The rate is tested because it is the divisor below; alBufferData stores whatever rate it is
  // given.
  if (!Playing(s) || s->currentBuffer == nullptr || s->currentBuffer->frequency == 0) return 0;
  return static_cast<float>(s->playPosition) / static_cast<float>(s->currentBuffer->frequency);
}

float SampleOffset(const ALsource* s) { return Playing(s) ? static_cast<float>(s->playPosition) : 0.0f; }

// The float parameters both queries answer; false when the parameter is none of them.
bool FloatParam(const ALsource* s, int32_t parameter, float* out) {
  switch (parameter) {
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; return true;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; return true;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return true;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; return true;
    case AL_MAX_DISTANCE: *out = s->maxDistance; return true;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; return true;
    case AL_SEC_OFFSET: *out = SecOffset(s); return true;
    default: return false;
  }
}

}  // namespace

void alGetSourcef(uint32_t id, int32_t parameter, float* out) {
  al::ContextLock c;
  if (!c) return;
  if (out == nullptr) return AL_SetError(AL_INVALID_VALUE);
  ALsource* s = AL_FindSource(c.get(), id);
  if (s == nullptr) return AL_SetError(AL_INVALID_NAME);
  // The shared parameters are tried first; on false nothing has been written to out, and the
  // switch decides.
  if (FloatParam(s, parameter, out)) return;
  switch (parameter) {
    case AL_PITCH: *out = s->pitch; return;
    // Reads appliedGain, not the gain field that alSourcef writes, so a value just set need not be
    // what comes back.
    case AL_GAIN: *out = s->appliedGain; return;
    case AL_MIN_GAIN: *out = s->minGain; return;
    case AL_MAX_GAIN: *out = s->maxGain; return;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return;
    case AL_SAMPLE_OFFSET: *out = SampleOffset(s); return;
    case AL_BYTE_OFFSET: *out = 0; return;
    default: return AL_SetError(AL_INVALID_ENUM);
  }
}

void alGetSourcei(uint32_t id, int32_t parameter, int32_t* out) {
  al::ContextLock c;
  if (!c) return;
  if (out == nullptr) return AL_SetError(AL_INVALID_VALUE);
  ALsource* s = AL_FindSource(c.get(), id);
  if (s == nullptr) return AL_SetError(AL_INVALID_NAME);
  float f = 0;
  // Goes through a local float because out is an integer here: an offset of 1.9 seconds reads as
  // 1.
  if (FloatParam(s, parameter, &f)) {
    // Truncated toward zero; the largest float distance saturates.
    *out = f >= 2147483647.0f ? 0x7FFFFFFF : f <= -2147483648.0f ? INT32_MIN : static_cast<int32_t>(f);
    return;
  }
  switch (parameter) {
    case AL_SOURCE_RELATIVE: *out = s->relative; return;
    case AL_LOOPING: *out = s->looping; return;
    case AL_SOURCE_STATE: *out = s->state; return;
    case AL_BUFFERS_QUEUED: *out = s->queued; return;
    case AL_BUFFERS_PROCESSED: *out = s->processed; return;
    case AL_SOURCE_TYPE: *out = s->sourceType; return;
    case AL_DISTANCE_MODEL: *out = s->distanceModel; return;
    // A flag for whether a buffer is attached, not the buffer's id.
    case AL_BUFFER: *out = s->currentBuffer != nullptr ? 1 : 0; return;
    case AL_SAMPLE_OFFSET: *out = Playing(s) ? static_cast<int32_t>(s->playPosition) : 0; return;
    case AL_BYTE_OFFSET: *out = 0; return;
    default: return AL_SetError(AL_INVALID_ENUM);
  }
}

// Appends in the order given and skips unknown ids, so queued can grow by less than n.
void alSourceQueueBuffers(uint32_t id, int32_t n, const uint32_t* buffers) {
  al::ContextLock c;
  ALsource* s = AL_FindSource(c.get(), id);
  if (s == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    ALbuffer* b = AL_FindBuffer(c.get(), buffers[i]);
    if (b == nullptr) continue;
    // The links are overwritten without a look at their old values, so a buffer must have left its
    // former queue before it is queued again.
    b->queueNext = nullptr;
    b->queuePrev = s->queueTail;
    if (s->queueTail != nullptr) s->queueTail->queueNext = b;
    else s->queueHead = b;
    s->queueTail = b;
    ++s->queued;
  }
  // A source with no current buffer starts at the head of its queue; one that has a buffer keeps
  // it.
  if (s->currentBuffer == nullptr) s->currentBuffer = s->queueHead;
}

void alSourceUnqueueBuffers(uint32_t id, int32_t n, uint32_t* buffers) {
  al::ContextLock c;
  ALsource* s = AL_FindSource(c.get(), id);
  if (s == nullptr) return;
  // All or nothing: with 2 processed and n of 3, the call fails before any buffer is taken off.
  if (s->processed < n) return AL_SetError(AL_INVALID_VALUE);
  for (int32_t i = 0; i < n && s->queueHead != nullptr; ++i) {
    ALbuffer* b = s->queueHead;
    buffers[i] = b->id;
    s->queueHead = b->queueNext;
    if (s->queueHead != nullptr) s->queueHead->queuePrev = nullptr;
    else s->queueTail = nullptr;
    // Cleared links leave the buffer ready to be queued again at once, as streaming does.
    b->queueNext = b->queuePrev = nullptr;
    if (s->currentBuffer == b) s->currentBuffer = nullptr;
    // Both counts fall together, which keeps processed within queued: 4 and 2 become 2 and 0 after
    // two buffers.
    --s->queued;
    --s->processed;
  }
}

void alDistanceModel(int32_t model) {
  al::ContextLock c;
  if (!c) return;
  // The models lie in one run of values between these two ends, with AL_NONE allowed apart from
  // it.
  if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_FADE))
    return AL_SetError(AL_INVALID_VALUE);
  c->distanceModel = model;
}

void alSourceListenerMask(uint32_t id, uint32_t mask) {
  al::ContextLock c;
  if (ALsource* s = AL_FindSource(c.get(), id)) s->listenerMask = mask;
}

void alSourceBus(uint32_t id, AudioBus* bus) {
  al::ContextLock c;
  // Only the pointer is stored, and it survives deletion and reuse of the source, so the bus must
  // stay valid or be replaced.
  if (ALsource* s = AL_FindSource(c.get(), id)) s->bus = bus;
}

// The points are kept in the buffer, so every source playing it shares them. Each call is limited
// by the other point's present value, so the order matters: to move a loop from 100-200 to 500-600
// set the end first, because a start of 500 would be cut to 199.
void alSourceLoopPoint(uint32_t id, int32_t parameter, double seconds) {
  al::ContextLock c;
  if (!c) return;
  if (parameter != AL_LOOP_START_SECONDS && parameter != AL_LOOP_END_SECONDS) return AL_SetError(AL_INVALID_ENUM);
  ALsource* s = AL_FindSource(c.get(), id);
  ALbuffer* b = s != nullptr ? s->currentBuffer : nullptr;
  if (b == nullptr) return;
  // Negative or NaN seconds become the largest count, which the limits below pull back to the end
  // of the data or of the loop.
  const uint32_t frames = al::FramesFrom(static_cast<double>(b->frequency) * seconds);
  const uint32_t count = b->frameCount;
  if (parameter == AL_LOOP_END_SECONDS) {
    const uint32_t e = frames == 0 ? count : frames;  // 0: the end of the data
    // The end stays at least one frame past the start: with 1000 frames and a start of 400, an end
    // of 100 becomes 401 and an end of 5000 becomes 1000.
    const uint32_t atLeast = std::min(count, b->loopStart + 1);
    b->loopEnd = std::min(count, std::max(atLeast, e));
  } else {
    const uint32_t end = b->loopEnd != 0 ? b->loopEnd : count;
    // The start stays below the end: with an end of 1000, a start of 1500 becomes 999. A buffer
    // without frames gets 0, since end - 1 would wrap.
    b->loopStart = end == 0 ? 0 : std::min(end - 1, frames);
  }
}
