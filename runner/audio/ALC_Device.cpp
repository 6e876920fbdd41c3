// ALC_Device: output devices over the platform's audio layer, the null device, opening with the
// fall-back, closing, the default initialisation and the replacement of a lost device.
#include "audio/ALC_Device.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/Mixer.h"
#include "core/Console.h"
#include "platform/audio_device.h"

// ---- base: every operation does nothing ----

ALCdevice_struct::~ALCdevice_struct() = default;
void ALCdevice_struct::OpenPlayback(const char*) {}
void ALCdevice_struct::PausePlayback() {}
void ALCdevice_struct::ResumePlayback() {}
void ALCdevice_struct::StartMixer() {}
void ALCdevice_struct::StopMixer() {}

int32_t ALC_FormatFor(int32_t channels, int32_t bytesPerSample) {
  auto pick = [bytesPerSample](int32_t f32, int32_t s16, int32_t u8) {
    return bytesPerSample == 4 ? f32 : bytesPerSample == 2 ? s16 : bytesPerSample == 1 ? u8 : AL_FORMAT_STEREO_FLOAT32;
  };
  switch (channels) {
    case 2: return pick(AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_STEREO16, AL_FORMAT_STEREO8);
    case 4: return pick(AL_FORMAT_QUAD32, AL_FORMAT_QUAD16, AL_FORMAT_QUAD8);
    case 6: return pick(AL_FORMAT_51CHN32, AL_FORMAT_51CHN16, AL_FORMAT_51CHN8);
    case 7: return pick(AL_FORMAT_61CHN32, AL_FORMAT_61CHN16, AL_FORMAT_61CHN8);
    case 8: return pick(AL_FORMAT_71CHN32, AL_FORMAT_71CHN16, AL_FORMAT_71CHN8);
    default: return pick(AL_FORMAT_MONO_FLOAT32, AL_FORMAT_MONO16, AL_FORMAT_MONO8);
  }
}

namespace {

int32_t BytesOf(plat::AudioSampleFormat f) { return f == plat::kAudioF32 ? 4 : f == plat::kAudioS16 ? 2 : 1; }

// Frames per block asked of the platform device: about 21 ms at 48 kHz.
constexpr int32_t kOutputBlockFrames = 1024;

}  // namespace

// ---- platform device ----

ALCdevice_platform::~ALCdevice_platform() {
  if (m_device != nullptr) m_ops->close(m_device);
}

void ALCdevice_platform::Callback(void* user, uint8_t* stream, int32_t bytes) {
  auto* d = static_cast<ALCdevice_platform*>(user);
  if (d->m_frameBytes <= 0) return;
  const int32_t frames = bytes / d->m_frameBytes;
  const bool wrote = frames > 0 && Audio_Mix(d, stream, frames, true);
  if (frames > 0) Mixer_AdvanceSources(d, frames);
  if (!wrote) std::memset(stream, d->m_silence, static_cast<size_t>(bytes));
}

void ALCdevice_platform::OpenPlayback(const char*) {
  plat::AudioDeviceSpec wanted;
  wanted.frequency = frequency;
  wanted.channels = 2;
  wanted.format = plat::kAudioF32;
  wanted.frames = kOutputBlockFrames;
  plat::AudioDeviceSpec got;
  std::string error;
  m_device = m_ops->open(wanted, true, &got, Callback, this, &error);
  if (m_device != nullptr && Format_Channels(ALC_FormatFor(got.channels, BytesOf(got.format))) != got.channels) {
    // 3 or 5 channels have no speaker layout here: the device mixes them from stereo instead.
    m_ops->close(m_device);
    m_device = m_ops->open(wanted, false, &got, Callback, this, &error);
  }
  if (m_device == nullptr) return AL_SetError(AL_INVALID_VALUE);
  frequency = got.frequency;
  format = ALC_FormatFor(got.channels, BytesOf(got.format));
  updateSize = got.frames;
  m_frameBytes = got.channels * BytesOf(got.format);
  m_silence = got.format == plat::kAudioU8 ? 0x80 : 0;
}

void ALCdevice_platform::ResumePlayback() {
  if (m_device == nullptr) return;
  m_ops->pause(m_device, false);
  m_started = true;
}

void ALCdevice_platform::StartMixer() { ResumePlayback(); }

void ALCdevice_platform::PausePlayback() {
  if (m_device != nullptr) m_ops->pause(m_device, true);
}

void ALCdevice_platform::StopMixer() { PausePlayback(); }

bool ALCdevice_platform::Lost() const {
  return m_device != nullptr && m_started && m_ops->status(m_device) == plat::kAudioDeviceStopped;
}

// ---- null device ----

ALCdevice_null::ALCdevice_null() : ALCdevice_platform(&plat::AudioDevice_NullOps()) {}

void ALCdevice_null::OpenPlayback(const char*) {
  plat::AudioDeviceSpec wanted;
  wanted.frequency = frequency;
  wanted.channels = Format_Channels(format);
  wanted.format = plat::kAudioS16;
  wanted.frames = updateSize;
  plat::AudioDeviceSpec got;
  m_device = m_ops->open(wanted, false, &got, Callback, this, nullptr);
  m_frameBytes = got.channels * BytesOf(got.format);
}

// ---- opening and closing ----

namespace {

bool OpenSteps(ALCdevice_struct* d, bool checked) {
  d->OpenPlayback("null");
  if (checked && alGetError() != AL_NO_ERROR) return false;
  Device_InitPanning(d);
  if (checked && alGetError() != AL_NO_ERROR) return false;
  d->ResumePlayback();
  if (checked && alGetError() != AL_NO_ERROR) return false;
  d->StartMixer();
  return !checked || alGetError() == AL_NO_ERROR;
}

ALCdevice_struct* OpenNull() {
  auto* d = new ALCdevice_null();
  OpenSteps(d, false);
  return d;
}

bool g_initDone = false;
ALCcontext* g_defaultContext = nullptr;

// The mixing thread works on the mixer's tables, which are statics. A process that ends without
// the audio's shut-down (an uncaught game error ends it with exit) closes the current device
// first, so that the thread is stopped before those tables are destroyed.
void CloseDeviceAtExit() {
  ALCcontext* context = CurrentALContext();
  if (context == nullptr || context->device == nullptr) return;
  alcCloseDevice(context->device);
  context->device = nullptr;
}

}  // namespace

ALCdevice_struct* alcOpenDevice(const char*) {
  auto* d = new ALCdevice_platform(&plat::AudioDevice_Ops());
  if (OpenSteps(d, true)) return d;
  delete d;
  OutputConsole->Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
  return OpenNull();
}

bool alcCloseDevice(ALCdevice_struct* device) {
  if (device == nullptr) return true;
  device->StopMixer();
  device->PausePlayback();
  delete device;
  return true;
}

bool ALC_InitDefault(int* argc, char** argv) {
  if (g_initDone || (argc == nullptr) != (argv == nullptr)) return false;
  // Registered before the first device's thread starts: it runs before the statics made so far are
  // destroyed.
  static const bool closesAtExit = std::atexit(CloseDeviceAtExit) == 0;
  (void)closesAtExit;
  ALCdevice_struct* device = alcOpenDevice(nullptr);
  ALCcontext* context = alcCreateContext(device);
  if (context == nullptr) {
    alcCloseDevice(device);
    return false;
  }
  if (!alcMakeContextCurrent(context)) {
    alcDestroyContext(context);
    alcCloseDevice(device);
    return false;
  }
  g_defaultContext = context;
  g_initDone = true;
  return true;
}

void ALC_ResetInit() {
  g_initDone = false;
  g_defaultContext = nullptr;
}

bool ALC_CheckDevice() {
  ALCcontext* context = CurrentALContext();
  if (context == nullptr) return false;
  auto* old = dynamic_cast<ALCdevice_platform*>(context->device);
  if (old == nullptr || !old->Lost()) return false;
  // Without this the mixing would stop for the rest of the run and no playing voice would end.
  DebugConsole->Output("Audio output device %s was lost.  Falling back to use dummy output.\n", old->Label());
  auto* replacement = new ALCdevice_null();
  replacement->OpenPlayback("null");
  Device_InitPanning(replacement);
  {
    MutexLock hold(&context->lock);
    context->device = replacement;
  }
  alcCloseDevice(old);  // waits for a running callback, so the context must not be locked here
  replacement->ResumePlayback();
  replacement->StartMixer();
  return true;
}
