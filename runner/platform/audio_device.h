// Platform audio output and capture: one output device that pulls blocks of samples through a
// callback, and capture devices that push packets through one, each behind a table of operations.
//
// The real form is SDL2's audio device (its own callback thread). The null form has no sound
// card: a thread of its own consumes blocks on the platform clock, in real time, and discards
// them. The test form has no thread at all: AudioDevice_TestRender runs the callback on the
// calling thread, so tests read back exactly what was rendered.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum AudioSampleFormat : int32_t { kAudioU8 = 0, kAudioS16 = 1, kAudioF32 = 2 };

struct AudioDeviceSpec {
  int32_t frequency = 48000;
  int32_t channels = 2;
  AudioSampleFormat format = kAudioF32;
  int32_t frames = 1024;  // frames per callback block
};

// Called on the device's thread (the test form: on the caller's) for every block; `bytes` is
// frames x channels x bytes per sample of the obtained spec.
using AudioDeviceCallback = void (*)(void* user, uint8_t* stream, int32_t bytes);

enum AudioDeviceStatus : int32_t { kAudioDeviceStopped = 0, kAudioDevicePlaying = 1, kAudioDevicePaused = 2 };

struct AudioDevice;

struct AudioDeviceOps {
  // Opens the default output device paused. allowChannelChange lets the device pick its own
  // channel count (the frequency may always change; the sample format never does). Null on
  // failure with an error text.
  AudioDevice* (*open)(const AudioDeviceSpec& wanted, bool allowChannelChange, AudioDeviceSpec* obtained,
                       AudioDeviceCallback callback, void* user, std::string* error);
  // Starts (false) or stops (true) the callbacks; once it returns with true, no callback runs.
  void (*pause)(AudioDevice* device, bool paused);
  // Stopped when the device was lost (unplugged, server gone) while open.
  AudioDeviceStatus (*status)(AudioDevice* device);
  // Stops the callbacks, waits for a running one and releases the device.
  void (*close)(AudioDevice* device);
};

const AudioDeviceOps& AudioDevice_RealOps();
const AudioDeviceOps& AudioDevice_NullOps();
const AudioDeviceOps& AudioDevice_TestOps();
void AudioDevice_SetOps(const AudioDeviceOps* ops);  // null restores the real form
const AudioDeviceOps& AudioDevice_Ops();

// The null form's block: frames per callback at its rate.
constexpr int32_t kNullAudioFrames = 1600;

// ---- test form ----
// What the next open obtains (frequency, channels, format, frames); fail makes it fail.
void AudioDevice_TestConfigure(const AudioDeviceSpec& obtained, bool fail);
// Runs the callback of the open, unpaused test device for `frames` frames and returns the
// rendered bytes (filled with 0xCD first, so untouched bytes show), or null when no device runs.
const uint8_t* AudioDevice_TestRender(int32_t frames);
// The open test device reports itself lost from now on.
void AudioDevice_TestLose();
// Open test devices (for checks that a close happened).
int32_t AudioDevice_TestOpenCount();

// ---- capture ----
// Capture devices (microphones) deliver packets of float samples, interleaved, at the obtained
// rate and channel count, through a callback on the device's own thread (the test form: on the
// thread that pushes). A packet whose read failed comes as null data with its byte count.
using AudioCaptureCallback = void (*)(void* user, const uint8_t* packet, int32_t bytes);

struct AudioCaptureSpec {
  int32_t frequency = 16000;
  int32_t channels = 1;
};

struct AudioCaptureOps {
  // The names of the capture devices, in device order.
  void (*list)(std::vector<std::string>* names);
  // Opens the named device capturing at once (rate and channel count may change; the samples stay
  // float). Null on failure with an error text.
  AudioDevice* (*open)(const char* name, const AudioCaptureSpec& wanted, AudioCaptureSpec* obtained,
                       AudioCaptureCallback callback, void* user, std::string* error);
  // Stops the callbacks, waits for a running one and releases the device.
  void (*close)(AudioDevice* device);
};

const AudioCaptureOps& AudioCapture_RealOps();
const AudioCaptureOps& AudioCapture_TestOps();
void AudioCapture_SetOps(const AudioCaptureOps* ops);  // null restores the real form
const AudioCaptureOps& AudioCapture_Ops();

// ---- capture test form ----
// The devices it lists and what the next open obtains; an open of a name not listed fails.
void AudioCapture_TestConfigure(const std::vector<std::string>& names, const AudioCaptureSpec& obtained);
// Delivers one packet (null data: a failed read of `bytes`) to the open test capture device.
// False when none is open.
bool AudioCapture_TestPush(const void* data, int32_t bytes);
int32_t AudioCapture_TestOpenCount();

}  // namespace plat
