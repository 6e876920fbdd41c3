// Audio_State: the audio module's tables and switches, shared by its sound, voice, emitter and
// start-up files (not for other modules).
#pragma once
#include <cstdint>

#include "audio/Audio_Main.h"
#include "core/cArray.h"

namespace audio_state {

extern cOwningArrayDelete<cAudio_Sound*> g_assets;
extern cOwningArrayDelete<cAudio_Sound*> g_bufferSounds;
extern cOwningArrayDelete<cAudio_Sound*> g_queues;
extern cOwningArrayDelete<cAudio_Sound*> g_streams;
extern cOwningArrayFree<char*> g_soundNames;
extern cOwningArrayDelete<CNoise*> g_voices;
extern cOwningArrayDelete<CEmitter*> g_emitters;

extern bool g_switchedOff;
extern bool g_enabled;
extern int32_t g_sourceCount;
extern uint32_t* g_sourceNames;
extern int32_t g_voiceLimit;
extern int32_t g_nextVoiceId;
extern int32_t g_defaultListenerMask;
extern int32_t g_falloffModel;
extern AudioListener* g_listener;

inline int32_t VoiceCount() { return static_cast<int32_t>(g_voices.Length()); }
inline CNoise* VoiceAt(int32_t i) { return g_voices.Get(static_cast<uint64_t>(i)); }
inline int32_t EmitterCount() { return static_cast<int32_t>(g_emitters.Length()); }

// The emitter pass of the frame tick.
void EmitterPass();
// The gain fades of every sound of the asset, buffer-sound and play-queue tables, to the tick time.
void FadeSounds(int64_t now);
// The per-voice step of the frame tick, its fades to the tick time.
void VoiceStep(int64_t now);

}  // namespace audio_state
