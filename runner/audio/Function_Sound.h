// Function_Sound: the audio builtins (the "Sound.." group of the builtin registration) and the
// start-up event that tells scripts audio is available.
#pragma once
#include <cstdint>

constexpr int32_t kSoundBuiltinCount = 116;

// Registers the audio builtins in their fixed order.
void InitSoundFunctions();
// Posts the System Event (75) {"event_type": "audio_system_status", "status": "available"}; on
// every start, also while audio is disabled.
void AudioBuiltins_PostSystemStatus();
