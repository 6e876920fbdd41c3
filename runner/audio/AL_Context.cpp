// AL_Context: the AL context, the process-wide error code and current context, the listener, and
// the alc queries.
#include <atomic>
#include <cmath>
#include <utility>

#include "audio/AL.h"
#include "audio/ALC_Capture.h"
#include "audio/ALC_Device.h"
#include "audio/AL_Internal.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"

namespace {
// Plain process-wide words in the Parts; atomics here so that the main thread, the streaming
// threads and the device thread may read and write them without a data race.
std::atomic<int32_t> g_alError{AL_NO_ERROR};
// Does not own the context; alcDestroyContext clears it when it destroys the current one.
std::atomic<ALCcontext*> g_currentContext{nullptr};
// In microseconds; alSourcePlay stamps it into a source as its start time.
std::atomic<int64_t> g_tickTime{0};
}  // namespace

// An unknown format gives 0, so check before dividing by a result.
// ALCdevice_platform::OpenPlayback compares it with the obtained count: 3 channels map to a mono
// format, and 1 != 3 makes it open the device again.
int32_t Format_Channels(int32_t format) {
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_MONO16: case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_MONO_DOUBLE_EXT:
      return 1;
    case AL_FORMAT_STEREO8: case AL_FORMAT_STEREO16: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_STEREO_DOUBLE_EXT:
      return 2;
    case AL_FORMAT_QUAD8_LOKI: case AL_FORMAT_QUAD16_LOKI: case AL_FORMAT_QUAD8: case AL_FORMAT_QUAD16:
    case AL_FORMAT_QUAD32:
      return 4;
    case AL_FORMAT_51CHN8: case AL_FORMAT_51CHN16: case AL_FORMAT_51CHN32: return 6;
    case AL_FORMAT_61CHN8: case AL_FORMAT_61CHN16: case AL_FORMAT_61CHN32: return 7;
    case AL_FORMAT_71CHN8: case AL_FORMAT_71CHN16: case AL_FORMAT_71CHN32: return 8;
    default: return 0;
  }
}

// The size of one channel's sample, not of a frame: 51CHN16 gives 2, and its 6 channels make a
// frame of 12 bytes. Unknown formats give 0.
int32_t Format_BytesPerSample(int32_t format) {
  switch (format) {
    case AL_FORMAT_MONO8: case AL_FORMAT_STEREO8: case AL_FORMAT_QUAD8_LOKI: case AL_FORMAT_QUAD8:
    case AL_FORMAT_51CHN8: case AL_FORMAT_61CHN8: case AL_FORMAT_71CHN8:
      return 1;
    case AL_FORMAT_MONO16: case AL_FORMAT_STEREO16: case AL_FORMAT_QUAD16_LOKI: case AL_FORMAT_QUAD16:
    case AL_FORMAT_51CHN16: case AL_FORMAT_61CHN16: case AL_FORMAT_71CHN16:
      return 2;
    case AL_FORMAT_MONO_FLOAT32: case AL_FORMAT_STEREO_FLOAT32: case AL_FORMAT_QUAD32: case AL_FORMAT_51CHN32:
    case AL_FORMAT_61CHN32: case AL_FORMAT_71CHN32:
      return 4;
    case AL_FORMAT_MONO_DOUBLE_EXT: case AL_FORMAT_STEREO_DOUBLE_EXT: return 8;
    default: return 0;
  }
}

// ---- error ----

int32_t alGetError() { return g_alError.exchange(AL_NO_ERROR, std::memory_order_relaxed); }
// The latest error wins: a second failure before alGetError replaces the first. The code is shared
// by all threads and is not tied to a context.
void AL_SetError(int32_t code) { g_alError.store(code, std::memory_order_relaxed); }

// ---- context ----

ALCcontext* alcCreateContext(ALCdevice_struct* device) {
  auto* context = new ALCcontext();
  // The lock must exist before alcMakeContextCurrent publishes the context, because ContextLock
  // takes it through the current pointer.
  Mutex_Create(&context->lock, "ALC");
  // The context only refers to the device: destroying the context does not close it, so the caller
  // does both.
  context->device = device;
  return context;
}

// Releases the context with every source and buffer record still in its lists (the device that
// mixed them is closed first).
void alcDestroyContext(ALCcontext* context) {
  if (context == nullptr) return;
  // Withdrawn first, so that a later ContextLock finds no context. The lock is not taken here, so
  // no other thread may still be working in this context.
  if (g_currentContext.load() == context) g_currentContext.store(nullptr);
  // The exchange moves s to the next record before the old one is deleted, so no link is read from
  // freed memory.
  for (ALsource* s = context->sourceHead; s != nullptr;) delete std::exchange(s, s->next);
  for (ALsource* s = context->freeSources; s != nullptr;) delete std::exchange(s, s->next);
  for (ALbuffer* b = context->bufferHead; b != nullptr;) {
    // The same ownership rule as in alDeleteBuffers; detaching is not needed, because the sources
    // are already gone.
    if ((b->flags & kBufferOwnsData) != 0) MemoryManager::Free(const_cast<uint8_t*>(b->data));
    MemoryManager::Free(b->name);
    delete std::exchange(b, b->next);
  }
  Mutex_Destroy(&context->lock);
  delete context;
}

// Null is allowed and leaves no current context. The former context is neither destroyed nor
// changed.
bool alcMakeContextCurrent(ALCcontext* context) {
  g_currentContext.store(context);
  return true;
}

// Acquire pairs with the store in alcMakeContextCurrent, so a thread that sees the pointer also
// sees the context fully set up.
ALCcontext* CurrentALContext() { return g_currentContext.load(std::memory_order_acquire); }

// The device's rate after opening, which may differ from the one asked for. Without a context or
// device it is 48000, the initial rate of a device record.
int32_t Audio_GetOutputRate() {
  ALCcontext* c = CurrentALContext();
  return c != nullptr && c->device != nullptr ? c->device->frequency : 48000;
}

int32_t Audio_GetOutputChannels() {
  ALCcontext* c = CurrentALContext();
  return c != nullptr && c->device != nullptr ? c->device->channelCount : 2;
}

void alcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t count, int32_t* out) {
  if (parameter == ALC_CAPTURE_SAMPLES) {
    // A null device counts as having no samples. For other parameters out is left unwritten.
    if (out != nullptr && count > 0) out[0] = device != nullptr ? device->AvailableSamples() : 0;
    return;
  }
  DebugConsole->Output("ZeVedaVe alcGetIntegerv currently does not support parameter %d\n", parameter);
}

const char* alcGetString(ALCdevice_struct* device, int32_t parameter) {
  if (parameter == ALC_DEVICE_SPECIFIER) return device != nullptr ? "ZeVedaVE Device" : nullptr;
  if (parameter == ALC_CAPTURE_DEVICE_SPECIFIER) {
    // A null device asks for the list of capture devices; an actual device gets a console line and
    // null.
    if (device == nullptr) return ALC_CaptureDeviceNames();
    DebugConsole->Output("ZeVedaVe alcGetString currently does not support getting the name of a device\n");
    return nullptr;
  }
  DebugConsole->Output("ZeVedaVe alcGetIntegerv currently does not support parameter %d\n", parameter);
  return nullptr;
}

// Relaxed order is enough, since the time is a lone number that publishes no other data.
int64_t Audio_GetTickTime() { return g_tickTime.load(std::memory_order_relaxed); }
void Audio_SetTickTime(int64_t micros) { g_tickTime.store(micros, std::memory_order_relaxed); }

// ---- listener ----

void alListener3f(int32_t parameter, float x, float y, float z) {
  al::ContextLock c;
  if (!c) return;
  // Selects the vector to overwrite; any other parameter stays null and is refused before anything
  // is written.
  float* v = parameter == AL_POSITION ? c->listenerPosition : parameter == AL_VELOCITY ? c->listenerVelocity : nullptr;
  if (v == nullptr) return AL_SetError(AL_INVALID_ENUM);
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

void alListenerf(int32_t parameter, float value) {
  al::ContextLock c;
  if (!c) return;
  if (parameter != AL_GAIN) return AL_SetError(AL_INVALID_ENUM);
  // Written as a negated comparison so that NaN is refused along with negative gains.
  if (!(value >= 0)) return AL_SetError(AL_INVALID_VALUE);
  c->listenerGain = value;
}

// values must hold 3 floats for position and velocity, 1 for gain and 6 for orientation.
void alListenerfv(int32_t parameter, const float* values) {
  al::ContextLock c;
  if (!c) return;
  switch (parameter) {
    case AL_POSITION:
    // The called function takes the context's lock again on the same thread, so the mutex must
    // allow its owner to lock it twice. The same holds for the gain below.
    case AL_VELOCITY: return alListener3f(parameter, values[0], values[1], values[2]);
    case AL_GAIN: return alListenerf(parameter, values[0]);
    case AL_ORIENTATION:
      for (int i = 0; i < 3; ++i) {
        c->listenerAt[i] = values[i];
        c->listenerUp[i] = values[3 + i];
      }
      return;
    default: return AL_SetError(AL_INVALID_ENUM);
  }
}

// alSourcePlay copies this mask into the source, so a change reaches sources at their next play
// and not those already started.
void SetCurrentListenerMask(uint32_t mask) {
  al::ContextLock c;
  if (c) c->listenerMask = mask;
}
