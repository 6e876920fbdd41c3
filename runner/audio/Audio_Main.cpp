// Audio_Main: the module's switches and tables, Audio_Init, the sources, Audio_Tick with its
// fixed order of passes, Audio_SetChannelCount and Audio_Shutdown.
#include "audio/Audio_Main.h"

#include "audio/AL.h"
#include "audio/ALC_Device.h"
#include "audio/Audio_Bus.h"
#include "audio/Audio_BufferSound.h"
#include "audio/Audio_Record.h"
#include "audio/Audio_SampleStream.h"
#include "audio/Audio_State.h"
#include "audio/Audio_Group.h"
#include "audio/Audio_Stream.h"
#include "audio/EndOfPlayback.h"
#include "audio/Mixer.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "data/Options_Main.h"
#include "core/DebugMarks.h"

namespace audio_state {

cOwningArrayDelete<cAudio_Sound*> g_assets;
cOwningArrayDelete<cAudio_Sound*> g_bufferSounds;
cOwningArrayDelete<cAudio_Sound*> g_queues;
cOwningArrayDelete<cAudio_Sound*> g_streams;
cOwningArrayFree<char*> g_soundNames;
cOwningArrayDelete<CNoise*> g_voices;
cOwningArrayDelete<CEmitter*> g_emitters;

bool g_switchedOff = false;
bool g_enabled = false;
int32_t g_sourceCount = 128;
uint32_t* g_sourceNames = nullptr;
// One below the source count the start-up makes (it creates voice limit + 1 sources).
int32_t g_voiceLimit = 127;
// Voice ids are handed out from 400001 and never reset, not even by a change of the source count.
int32_t g_nextVoiceId = Voice_Id_Base + 1;
int32_t g_defaultListenerMask = 1;
int32_t g_falloffModel = 0;
AudioListener* g_listener = nullptr;

}  // namespace audio_state

using namespace audio_state;

namespace {

constexpr const char* kSourcePath = "audio/Audio_Main.cpp";

}  // namespace

void Audio_SetSwitchedOff(bool off) { g_switchedOff = off; }
bool Audio_IsSwitchedOff() { return g_switchedOff; }
bool Audio_IsEnabled() { return g_enabled; }
bool Audio_IsOn() { return g_enabled && !g_switchedOff; }
AudioBus* Audio_MainBus() { return g_pAudioBusManager != nullptr ? g_pAudioBusManager->MainBus() : nullptr; }
int32_t Audio_GetSourceCount() { return g_sourceCount; }

uint32_t Audio_GetSourceName(int32_t sourceIndex) {
  if (g_sourceNames == nullptr || sourceIndex < 0 || sourceIndex >= g_sourceCount) return 0;
  return g_sourceNames[sourceIndex];
}

int32_t Audio_CheckALError(const char* label) {
  const int32_t code = alGetError();
  if (code == AL_NO_ERROR) return 0;
  if (label != nullptr) DebugConsole->Output("OpenAL error: %d (%s)\n", code, label);
  else DebugConsole->Output("OpenAL error: %d\n", code);
  return code;
}

void Audio_SetDebug(bool on) {
  if (on) DebugOverlayFlags |= kDebugOverlayAudioWindow | kDebugOverlayOn;
  else DebugOverlayFlags &= ~kDebugOverlayAudioWindow;
}

// The stream player polls on the main thread only when its worker threads cannot start.
void Audio_UpdateStreams() {
  if (g_enabled && COggAudio::MainThreadPolling()) COggAudio::Update();
}

void Audio_DeleteSources() {
  if (g_sourceNames == nullptr) return;
  alDeleteSources(g_sourceCount, g_sourceNames);
  MemoryManager::Free(g_sourceNames);
  g_sourceNames = nullptr;
}

void Audio_CreateSources(int32_t count) {
  g_sourceCount = count;
  g_sourceNames = static_cast<uint32_t*>(
      MemoryManager::Alloc(sizeof(uint32_t) * static_cast<uint64_t>(count > 0 ? count : 1), kSourcePath, __LINE__, true));
  alGenSources(count, g_sourceNames);
  if (const int32_t error = alGetError()) DebugConsole->Output("OpenAL error: %d (%s)\n", error, "Generating AL sources");
  g_voiceLimit = count;
  COggAudio::Init(COggAudio::kThreadCount, count);
}

void Audio_Init() {
  Audio_ForgetTold();
  g_enabled = Options_Get().audioGroupsEnabled;
  if (g_switchedOff) {
    g_enabled = false;
    return;
  }
  if (!g_enabled) return;
  ALC_InitDefault(nullptr, nullptr);
  Audio_CheckALError("Initialising AL");
  if (g_pAudioBusManager == nullptr) g_pAudioBusManager = new AudioBusManager();
  if (g_listener == nullptr) g_listener = new AudioListener();
  Audio_CreateSources(g_voiceLimit + 1);
  alDistanceModel(AL_INVERSE_DISTANCE);
  Audio_ListenerSetPosition(0, 0, 0, 0);
  Audio_ListenerSetOrientation(0, 0, 0, 1, 0, 1, 0);
  Audio_CheckALError("Audio_Init");
}

void Audio_SetChannelCount(int32_t n) {
  if (!g_enabled) return;
  if (n < 2) n = 2;
  n += n % 4;
  if (n == g_sourceCount) return;
  DebugConsole->Output("Audio setting channel count to %d\n", n);
  Audio_StopAll(true);
  COggAudio::Shutdown();
  if (g_sourceNames != nullptr) {
    for (int32_t i = 0; i < g_sourceCount; ++i) alSourcei(g_sourceNames[i], AL_BUFFER, 0);
    Audio_DeleteSources();
  }
  // Emitters keep no voice that is about to be deleted.
  for (uint64_t i = 0; i < g_emitters.Length(); ++i)
    if (CEmitter* e = g_emitters.Get(i)) e->voices.clear();
  g_voices.Clear();
  // Queues make a new voice at their next queued buffer.
  for (uint64_t i = 0; i < g_queues.Length(); ++i)
    if (cAudio_Sound* q = g_queues.Get(i)) q->queueVoice = nullptr;
  EndOfPlayback().Clear();
  Audio_CreateSources(n);
}

void Audio_Tick() {
  if (!g_enabled) return;
  EndOfPlayback().Update();
  AudioGroup_Update();
  // A lost output device is replaced by the null device, so playing voices still end.
  ALC_CheckDevice();
  const int64_t now = Timing_GetMicroseconds();
  if (Mixer_GetLastMixTime() == 0) Mixer_SetLastMixTime(now);
  Audio_SetTickTime(now);
  if (g_listener != nullptr) g_listener->Apply();
  Audio_CheckALError("Audio_Tick Start");
  COggAudio::Update();
  FadeSounds(now);
  VoiceStep(now);
  EmitterPass();
  Audio_RecordingPass();
  Audio_QueuePass();
  // After the queue pass: a sample queue that ran dry has its played blocks unqueued already.
  Audio_SampleStreamPass();
  Audio_CheckALError("Audio_Tick End");
}

void Audio_Shutdown() {
  if (!g_enabled) return;
  Audio_StopAll(true);
  COggAudio::Shutdown();
  ALCcontext* context = CurrentALContext();
  if (context != nullptr && context->device != nullptr) {
    alcCloseDevice(context->device);
    context->device = nullptr;
  }
  Audio_StopAllRecording();
  if (g_sourceNames != nullptr) {
    Audio_DeleteSources();
    Audio_CheckALError("Deleting AL sources");
  }
  delete g_listener;
  g_listener = nullptr;
  for (uint64_t i = 0; i < g_emitters.Length(); ++i)
    if (CEmitter* e = g_emitters.Get(i)) e->voices.clear();
  if (g_pAudioBusManager != nullptr) {
    // The buses outlive the emitters (the collector frees them): they keep no pointer to one.
    AudioBusManager::Lock();
    if (AudioBus* main = g_pAudioBusManager->MainBus()) main->m_emitters.clear();
    for (AudioBus* bus : g_pAudioBusManager->Buses())
      if (bus != nullptr) bus->m_emitters.clear();
    AudioBusManager::Unlock();
  }
  g_emitters.Clear();
  AudioGroup_Destroy();
  g_assets.Clear();
  Audio_FreeAllBufferSounds();  // their byte buffers can be deleted again
  g_bufferSounds.Clear();
  g_queues.Clear();
  Audio_ForgetSampleStreams();
  g_streams.Clear();
  g_soundNames.Clear();
  g_voices.Clear();
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  // The runner relaunches inside its process where a new process would start: its audio opens a
  // device and a context again.
  ALC_ResetInit();
  delete g_pAudioBusManager;
  g_pAudioBusManager = nullptr;
  // Nothing is left to play on: every operation answers as while audio is off.
  g_enabled = false;
}
