// AL: the audio engine's own OpenAL-style layer: one context with the listener, sources that play
// buffers, buffers that reference sample data, one process-wide error code, and WAV images.
//
// Invariants between calls (all under the context lock "ALC"):
// - a source record is either on the context's active list or on its free list, never both;
//   records are recycled, never released while the context lives;
// - a buffer is in at most one source's queue; queued count >= processed count on every source;
// - a buffer with data has frame count = size / frame size and loop start < loop end <= frame count.
#pragma once
#include <cstdint>

#include "core/Mutex.h"

class AudioBus;
struct ALCdevice_struct;

// ---- enumeration values ----
constexpr int32_t AL_NONE = 0;
constexpr int32_t AL_SOURCE_RELATIVE = 0x202;
constexpr int32_t AL_CONE_INNER_ANGLE = 0x1001;
constexpr int32_t AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int32_t AL_PITCH = 0x1003;
constexpr int32_t AL_POSITION = 0x1004;
constexpr int32_t AL_DIRECTION = 0x1005;
constexpr int32_t AL_VELOCITY = 0x1006;
constexpr int32_t AL_LOOPING = 0x1007;
constexpr int32_t AL_BUFFER = 0x1009;
constexpr int32_t AL_GAIN = 0x100A;
constexpr int32_t AL_MIN_GAIN = 0x100D;
constexpr int32_t AL_MAX_GAIN = 0x100E;
constexpr int32_t AL_ORIENTATION = 0x100F;
constexpr int32_t AL_SOURCE_STATE = 0x1010;
constexpr int32_t AL_INITIAL = 0x1011;
constexpr int32_t AL_PLAYING = 0x1012;
constexpr int32_t AL_PAUSED = 0x1013;
constexpr int32_t AL_STOPPED = 0x1014;
constexpr int32_t AL_BUFFERS_QUEUED = 0x1015;
constexpr int32_t AL_BUFFERS_PROCESSED = 0x1016;
constexpr int32_t AL_LOOP_START_SECONDS = 0x1018;
constexpr int32_t AL_LOOP_END_SECONDS = 0x1019;
constexpr int32_t AL_REFERENCE_DISTANCE = 0x1020;
constexpr int32_t AL_ROLLOFF_FACTOR = 0x1021;
constexpr int32_t AL_CONE_OUTER_GAIN = 0x1022;
constexpr int32_t AL_MAX_DISTANCE = 0x1023;
constexpr int32_t AL_SEC_OFFSET = 0x1024;
constexpr int32_t AL_SAMPLE_OFFSET = 0x1025;
constexpr int32_t AL_BYTE_OFFSET = 0x1026;
constexpr int32_t AL_SOURCE_TYPE = 0x1027;
constexpr int32_t AL_UNDETERMINED = 0x1030;
constexpr int32_t AL_FREQUENCY = 0x2001;
constexpr int32_t AL_BITS = 0x2002;
constexpr int32_t AL_CHANNELS = 0x2003;
constexpr int32_t AL_SIZE = 0x2004;
constexpr int32_t AL_NO_ERROR = 0;
constexpr int32_t AL_INVALID_NAME = 0xA001;
constexpr int32_t AL_INVALID_ENUM = 0xA002;
constexpr int32_t AL_INVALID_VALUE = 0xA003;
constexpr int32_t AL_DOPPLER_FACTOR = 0xC000;
constexpr int32_t AL_DISTANCE_MODEL = 0xD000;
constexpr int32_t AL_INVERSE_DISTANCE = 0xD001;
constexpr int32_t AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int32_t AL_LINEAR_DISTANCE = 0xD003;
constexpr int32_t AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int32_t AL_EXPONENT_DISTANCE = 0xD005;
constexpr int32_t AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr int32_t AL_INVERSE_DISTANCE_FADE = 0xD007;
constexpr int32_t AL_EXPONENT_DISTANCE_FADE = 0xD008;
constexpr int32_t AL_SOURCE_NO_PANNING = 0xE000;
constexpr int32_t ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr int32_t ALC_CAPTURE_SAMPLES = 0x312;
constexpr int32_t ALC_DEVICE_SPECIFIER = 0x1005;

// Sample formats.
constexpr int32_t AL_FORMAT_MONO8 = 0x1100;
constexpr int32_t AL_FORMAT_MONO16 = 0x1101;
constexpr int32_t AL_FORMAT_STEREO8 = 0x1102;
constexpr int32_t AL_FORMAT_STEREO16 = 0x1103;
constexpr int32_t AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr int32_t AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr int32_t AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int32_t AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int32_t AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr int32_t AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;
constexpr int32_t AL_FORMAT_QUAD8 = 0x1204;
constexpr int32_t AL_FORMAT_QUAD16 = 0x1205;
constexpr int32_t AL_FORMAT_QUAD32 = 0x1206;
constexpr int32_t AL_FORMAT_51CHN8 = 0x120A;
constexpr int32_t AL_FORMAT_51CHN16 = 0x120B;
constexpr int32_t AL_FORMAT_51CHN32 = 0x120C;
constexpr int32_t AL_FORMAT_61CHN8 = 0x120D;
constexpr int32_t AL_FORMAT_61CHN16 = 0x120E;
constexpr int32_t AL_FORMAT_61CHN32 = 0x120F;
constexpr int32_t AL_FORMAT_71CHN8 = 0x1210;
constexpr int32_t AL_FORMAT_71CHN16 = 0x1211;
constexpr int32_t AL_FORMAT_71CHN32 = 0x1212;

// Channels and bytes per sample of a format; 0 for both when the value is no format.
int32_t Format_Channels(int32_t format);
int32_t Format_BytesPerSample(int32_t format);

// Most output channels a device has (7.1 and a spare): the width of every gains record.
constexpr int kMaxOutputChannels = 9;

struct ALbuffer {
  ALbuffer* next = nullptr;
  ALbuffer* prev = nullptr;
  ALbuffer* queueNext = nullptr;
  ALbuffer* queuePrev = nullptr;
  const uint8_t* data = nullptr;  // interleaved samples, referenced in place
  uint32_t size = 0;
  int32_t format = 0;
  uint32_t frequency = 0;
  uint32_t frameSize = 0;
  uint32_t loopStart = 0;
  uint32_t loopEnd = 0;
  uint32_t frameCount = 0;
  uint32_t flags = 0;  // kBufferOwnsData
  uint32_t id = 0;
  char* name = nullptr;
};
constexpr uint32_t kBufferOwnsData = 0x1;

struct ALsource {
  ALsource* next = nullptr;
  ALsource* prev = nullptr;
  ALbuffer* queueHead = nullptr;
  ALbuffer* queueTail = nullptr;
  int32_t queued = 0;
  int32_t processed = 0;
  uint32_t listenerMask = 1;
  uint32_t id = 0;
  int32_t state = AL_INITIAL;
  uint8_t restart = 0;
  uint8_t unpanned = 0;
  float currentGains[kMaxOutputChannels] = {};
  float currentDoppler = 0;
  int64_t startTime = 0;
  uint32_t framesMixed = 0;
  float pitch = 1.0f;
  float appliedGain = 1.0f;
  float gain = 1.0f;
  float coneOuterGain = 0.0f;
  float minGain = 0.0f;
  float maxGain = 1.0f;
  float coneInnerAngle = 360.0f;
  float coneOuterAngle = 360.0f;
  float referenceDistance = 1.0f;
  float maxDistance = 3.40282347e+38f;
  float rolloffFactor = 1.0f;
  float position[3] = {};
  float velocity[3] = {};
  float direction[3] = {};
  uint8_t relative = 0;
  uint8_t looping = 0;
  int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
  uint32_t playPosition = 0;  // frames of the current buffer
  uint32_t playFraction = 0;  // 1/16384 of a frame
  float dopplerFactor = 1.0f;
  ALbuffer* currentBuffer = nullptr;
  int32_t sourceType = AL_UNDETERMINED;
  // Starts at 1, not 0: the advance of a source the mixer never mixes (masked) uses it, and a
  // multiplier of 0 would keep such a source from ever ending.
  float dopplerMultiplier = 1.0f;
  AudioBus* bus = nullptr;  // null: the main bus (the mixer stores it here on first use)
};

struct ALCcontext {
  float listenerPosition[3] = {0, 0, 0};
  float listenerVelocity[3] = {0, 0, 0};
  float listenerUp[3] = {0, 1, 0};
  float listenerAt[3] = {0, 0, -1};
  float listenerGain = 1.0f;
  float dopplerFactor = 1.0f;
  float dopplerVelocity = 1.0f;
  float speedOfSound = 343.3f;
  uint32_t listenerMask = 1;
  Mutex lock;  // "ALC"
  ALsource* sourceHead = nullptr;
  ALsource* sourceTail = nullptr;
  uint32_t nextSourceId = 1;
  ALsource* freeSources = nullptr;
  ALbuffer* bufferHead = nullptr;
  ALbuffer* bufferTail = nullptr;
  uint32_t nextBufferId = 1;
  ALCdevice_struct* device = nullptr;
  int32_t distanceModel = AL_NONE;
};

// ---- context and device ----
bool ALC_InitDefault(int* argc, char** argv);
ALCcontext* alcCreateContext(ALCdevice_struct* device);
void alcDestroyContext(ALCcontext* context);
bool alcMakeContextCurrent(ALCcontext* context);
ALCcontext* CurrentALContext();
void alcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t count, int32_t* out);
const char* alcGetString(ALCdevice_struct* device, int32_t parameter);
// The sample rate and channel count of the current context's device; 48000 and 2 without one.
int32_t Audio_GetOutputRate();
int32_t Audio_GetOutputChannels();

// ---- error ----
int32_t alGetError();
void AL_SetError(int32_t code);

// ---- listener ----
void alListener3f(int32_t parameter, float x, float y, float z);
void alListenerf(int32_t parameter, float value);
void alListenerfv(int32_t parameter, const float* values);
void SetCurrentListenerMask(uint32_t mask);

// ---- sources ----
void alGenSources(int32_t n, uint32_t* ids);
void alDeleteSources(int32_t n, const uint32_t* ids);
void alSourcePlay(uint32_t id);
void alSourcePause(uint32_t id);
void alSourceStop(uint32_t id);
void alSource3f(uint32_t id, int32_t parameter, float x, float y, float z);
void alSourcef(uint32_t id, int32_t parameter, float value);
void alSourcei(uint32_t id, int32_t parameter, int32_t value);
void alGetSourcef(uint32_t id, int32_t parameter, float* out);
void alGetSourcei(uint32_t id, int32_t parameter, int32_t* out);
void alSourceQueueBuffers(uint32_t id, int32_t n, const uint32_t* buffers);
void alSourceUnqueueBuffers(uint32_t id, int32_t n, uint32_t* buffers);
void alDistanceModel(int32_t model);
void alSourceListenerMask(uint32_t id, uint32_t mask);
void alSourceBus(uint32_t id, AudioBus* bus);
void alSourceLoopPoint(uint32_t id, int32_t parameter, double seconds);
// The source record of an active id (the context lock must be held while it is used); null when none.
ALsource* AL_FindSource(ALCcontext* context, uint32_t id);

// ---- buffers ----
void alGenBuffers(int32_t n, uint32_t* ids);
void alDeleteBuffers(int32_t n, const uint32_t* ids);
void alBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency);
void alBufferOwnData(uint32_t id);
void alBufferName(uint32_t id, const char* name);
void alGetBufferi(uint32_t id, int32_t parameter, int32_t* out);
bool alIsBuffer(uint32_t id);
ALbuffer* AL_FindBuffer(ALCcontext* context, uint32_t id);

// ---- WAV images ----
// A buffer over the samples of a RIFF/WAVE image in memory (which must outlive it); 0 on failure.
uint32_t WAV_LoadBuffer(const void* data, int64_t length);

// ---- the audio clock shared by the frame tick and the mixer ----
// The tick time of the current audio frame: the frame tick sets it, alSourcePlay takes it as the
// source's start time.
int64_t Audio_GetTickTime();
void Audio_SetTickTime(int64_t micros);
