// Mixer: turns the playing sources of the current context into one block of device samples per
// period (gains, panning, resampling, buses) and advances the sources afterwards; the speaker
// layouts and the panning table of the devices.
//
// Lock order: "Audio Mixer Mutex" before the context lock "ALC" (Audio_Mix holds both for the whole
// period and releases the mixer lock first); the advance holds "ALC" alone and reports ended sources
// to the end-of-playback manager after releasing it, so "EndOfPlaybackManager Mutex" is never held
// with the mixer lock.
#pragma once
#include <cstdint>

#include "audio/AL.h"

struct ALCdevice_struct;

// ---- panning ----
// Sets the channel count and speaker map from the device's format, builds its panning table, then
// rewrites the map into the format's output order (SetChannelMap).
void Device_InitPanning(ALCdevice_struct* device);
// Row 0..511 of the panning table for a direction (0 ahead, 128 right, 256 behind, 384 left).
int32_t Mixer_PanIndex(float forward, float right);
// The share of one channel of a source in one output channel.
float Mixer_ChannelGain(const ALCdevice_struct* device, int32_t sourceChannels, int32_t outputChannels,
                        int32_t sourceChannel, int32_t outputChannel);
// The configuration lookups of the panning setup: both answer the default they are given.
const char* ALConfig_GetString(const char* key, const char* fallback);
bool ALConfig_GetBool(const char* key, bool fallback);

// ---- mixing ----
// The gains of one period: one per output channel, then the doppler multiplier.
struct MixerGains {
  float gains[kMaxOutputChannels];
  float doppler;
};

// Mixes one period of frames into output (frames x channels samples in the device format).
// False when nothing was written (no context, no bus registry, or a device format the mixer does
// not write): the device then outputs silence.
bool Audio_Mix(ALCdevice_struct* device, void* output, int32_t frames, bool spatial);
// Advances every playing source by the frames of the period; loops, queues and ends.
void Mixer_AdvanceSources(ALCdevice_struct* device, int32_t frames);
void Mixer_CalcSourceParams(const ALsource* source, const ALCcontext* context, const ALCdevice_struct* device,
                            float gain, MixerGains* out, bool spatial);
void Mixer_ApplyGains(const ALCdevice_struct* device, int32_t sourceChannels, const float* input,
                      int32_t outputChannels, float* output, const float* startGains, const float* newGains,
                      int32_t rampLength, int32_t offset, int32_t frames);

// The resampling step of a source over its buffer, in 1/16384 frames per output frame. The
// effective pitch (doppler multiplier x pitch) is limited to kMaxEffectivePitch.
int64_t Mixer_Step(const ALsource* source, const ALbuffer* buffer, const ALCdevice_struct* device);
constexpr float kMaxEffectivePitch = 256.0f;
constexpr int32_t kFractionBits = 14;
constexpr int64_t kFractionOne = 1 << kFractionBits;

// The time of the end of the last period (microseconds of Timing_GetMicroseconds); 0 before the
// first. The frame tick sets it once while it is still 0.
int64_t Mixer_GetLastMixTime();
void Mixer_SetLastMixTime(int64_t micros);

// The last mixed blocks, for the debug overlay: each Audio_Mix appends one, each advance empties it.
struct MixedBlock {
  const void* output;
  int32_t frames;
  int32_t channels;
  int32_t bytesPerSample;
};
int32_t Mixer_LastMixedBlocks(MixedBlock* out, int32_t capacity);
