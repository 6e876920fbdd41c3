// Audio_Main: the sounds scripts play and the voices that play them: the four sound tables and the
// sound ids, the SOND and AUDO readers, voices with their stealing rule, sound and voice
// properties, emitters, the listener and falloff, and the module's start-up, frame tick and
// shut-down.
//
// Invariants (main thread): the voice at table index i owns source index i; the voice count never
// passes the voice limit (the source count once sources exist); voice ids grow from 400001 and are
// never reused; a voice on an emitter is in that emitter's voice list, and nowhere else.
#pragma once
#include <cstdint>
#include <vector>

#include "core/cArray.h"
#include "data/GameData_Image.h"

class AudioBus;
class CEmitter;
class CNoise;
class TdObjectBase;

// ---- sound ids ----
constexpr int32_t Sound_Kind_Asset = 0;
constexpr int32_t Sound_Kind_Buffer = 1;
constexpr int32_t Sound_Kind_Queue = 2;
constexpr int32_t Sound_Kind_Stream = 3;
constexpr int32_t kSoundKindSpan = 100000;  // ids of one kind
constexpr int32_t Voice_Id_Base = 400000;
inline bool Audio_IsVoiceId(int32_t id) { return id >= Voice_Id_Base; }
inline bool Audio_IsQueueId(int32_t id) { return id >= 200000 && id <= 299999; }
inline bool Audio_IsStreamId(int32_t id) { return id >= 300000 && id <= 399999; }

// ---- gains with timed linear fades ----
struct AudioGainFade {
  explicit AudioGainFade(float v = 1.0f) : current(v), start(v), target(v) {}
  // Fades to v over t milliseconds (t <= 0: at once).
  void Set(float v, int64_t t);
  // Moves current along the running fade to the time now (microseconds).
  void Update(int64_t now);
  float current, start, target;
  float delta = 0;
  int64_t startTime = 0;
  int64_t endTime = 0;
  float rate = 0;
};

// ---- sounds ----
class cAudio_Sound {
 public:
  cAudio_Sound() = default;
  ~cAudio_Sound();
  cAudio_Sound(const cAudio_Sound&) = delete;
  cAudio_Sound& operator=(const cAudio_Sound&) = delete;

  bool UsesStreamPlayer() const { return streamed || compressed; }
  void Prepare(int32_t group);
  void DeleteBuffer();
  bool Play(CNoise* voice);
  void SetLoopStart(double t);
  void SetLoopEnd(double t);
  double GetEffectiveLoopEnd() const { return loopEnd > 0 ? loopEnd : length; }

  char* fileName = nullptr;
  AudioGainFade gain{1.0f};
  float pitch = 1.0f;
  double loopStart = 0;
  double loopEnd = 0;
  const uint8_t* embeddedData = nullptr;  // u32 byte length, then the bytes (inside the file image)
  int32_t bufferIndex = 0;
  int32_t audoIndex = 0;
  int32_t alBuffer = -1;
  uint8_t streamed = 0;
  uint8_t compressed = 0;
  uint8_t decompressOnLoad = 0;
  uint8_t freed = 0;
  const uint8_t* compressedData = nullptr;
  uint32_t compressedLength = 0;
  char* resolvedPath = nullptr;
  float length = 0;
  int32_t sampleRate = 0;
  int32_t channels = 1;
  int64_t totalFrames = 0;
  float startPosition = 0;
  int32_t audioGroup = 0;
  uint32_t queueFormat = 0;
  uint32_t queueChannels = 0;
  CNoise* queueVoice = nullptr;
  uint8_t isQueue = 0;
  // A sample queue (Audio_CreateSampleQueue): its blocks are the engine's own, deleted once played,
  // and no Audio Playback event reports them.
  uint8_t ownsQueuedBlocks = 0;
};

cAudio_Sound* Audio_GetSound(int32_t id);
int32_t Audio_SoundCount();  // the asset table's length

// Chunk readers (SOND, AUDO of a group) and their installation in the chunk dispatch.
bool Audio_Load(uint8_t* chunk, uint32_t size, const GameDataImage& image);
bool Audio_WAVs(uint8_t* chunk, uint32_t size, const GameDataImage& image, int32_t group);
void Audio_InstallLoader();
void Audio_PrepareSounds();

int32_t Audio_CreateStream(const char* fileName);
int32_t Audio_DestroyStream(int32_t id);

int32_t Audio_GetType(int32_t id);
const char* Audio_GetName(int32_t id);
const char* Audio_GetSoundName(int32_t index);
int32_t Audio_FindSoundByName(const char* name);
float Audio_GetSoundLength(int32_t id);
int32_t Audio_GetSoundGroup(int32_t id);
std::vector<int32_t> Audio_GroupGetAssets(int32_t group);
bool Audio_IsGroupIdle(int32_t group);
void Audio_GroupStopAll(int32_t group);
float Audio_GroupGetGain(int32_t group);
void Audio_GroupSetGain(int32_t group, float gain, int32_t time);

// ---- voices ----
enum AudioPlacement : int32_t { kPlacementNone = 0, kPlacementAt = 1, kPlacementEmitter = 2 };

struct AudioPosition {
  float x, y, z, falloffRef, falloffMax, falloffFactor;
};

struct AudioPlayParams {
  int32_t placement = kPlacementNone;
  float x = 0, y = 0, z = 0;
  float falloffRef = 0, falloffMax = 1, falloffFactor = 1;
  cAudio_Sound* sound = nullptr;
  int32_t soundId = -1;
  CEmitter* emitter = nullptr;
  int32_t emitterIndex = -1;
  float priority = 0;
  bool loop = false;
  float gain = 1;
  float offset = -1;
  float pitch = 1;
  int32_t listenerMask = 1;

  void InitSimple(int32_t sound, double priority, bool loop);
  void InitOnEmitter(int32_t emitter, int32_t sound, bool loop, double priority);
  void InitAt(int32_t sound, bool loop, double priority, const AudioPosition& position);
  // From a script struct (null: only the gain and pitch rules run).
  void FromStruct(TdObjectBase* params);
  // While audio is off fails silently; otherwise prints why the request cannot play.
  bool IsInvalid() const;

 private:
  void Init(int32_t sound, int32_t emitter, double priority, bool loop);
};

class CNoise {
 public:
  CNoise();
  void Start(const AudioPlayParams& params);
  void ApplyParams(const AudioPlayParams& params);
  float GetEffectiveGain() const;
  float GetEffectivePitch() const;
  float GetStartOffset() const;
  AudioBus* GetBus() const;
  bool IsLive() const { return active && stopCounter == 0 && sourceIndex != -1; }
  uint32_t Source() const;
  void SetGain(float gain);
  void SetLoopStart(double t);
  void SetLoopEnd(double t);
  void SetLoop(bool loop);
  double GetEffectiveLoopEnd() const;

  uint8_t active = 0;
  int32_t stopCounter = 0;
  uint8_t usesStreamPlayer = 0;
  uint8_t stopped = 0;
  int32_t sourceIndex = -1;
  int32_t voiceId = 0;
  int32_t soundId = 0;
  float priority = 1;
  uint8_t loop = 0;
  AudioGainFade gain{1.0f};
  float offset = 0;
  float pitch = 1;
  int32_t listenerMask = 1;
  CEmitter* emitter = nullptr;
  double loopStart = 0;
  double loopEnd = 0;
};

// The priority of a soft-stopped voice: below every other, so it is stolen first.
constexpr float kStoppingPriority = -1000000000.0f;

int32_t Audio_Play(const AudioPlayParams& params);
// A mistake of the game's with a sound, on the debug console once per builtin and problem (a game
// that makes it every frame hears of it once): the builtin that met it (the running one), the
// problem (a format), where the game called it, then the advice.
void Audio_TellOnce(const char* advice, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Forgets what was told, for the next game.
void Audio_ForgetTold();
// False, told once, when id is neither a sound nor a voice ever handed out (a voice that has ended
// is no mistake).
bool Audio_CheckSoundOrVoice(int32_t id);
CNoise* Audio_AllocVoice(int32_t soundId, float priority);
CNoise* Audio_GetVoice(int32_t voiceId);
CNoise* Audio_FindVoiceOfSound(int32_t soundId);
int32_t Audio_VoiceCount();
CNoise* Audio_VoiceAt(int32_t index);
void Audio_StopSound(int32_t id);
void Audio_StopVoice(CNoise* voice, bool immediate);
void Audio_StopAll(bool immediate);
void Audio_ResetVoice(CNoise* voice);
void Audio_PauseSound(int32_t id);
void Audio_PauseVoice(CNoise* voice);
void Audio_PauseAll();
void Audio_ResumeSound(int32_t id);
void Audio_ResumeVoice(CNoise* voice);
void Audio_ResumeAll();
bool Audio_Exists(int32_t id);
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
bool Audio_IsVoicePlaying(const CNoise* voice);

// Sync groups (the stream player runs them): creation, tracks and the debug display; the other
// group operations are the stream player's (audio/Audio_Stream.h).
int32_t Audio_CreateSyncGroup(int32_t loop);
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId);
void Audio_SyncGroupDebug(int32_t group);
// Called by the debug overlay while its sync-group window bit is set.
void Audio_SyncGroupDebugDraw();

// ---- properties ----
void Audio_SetGain(int32_t id, float gain, int64_t time);
float Audio_GetGain(int32_t id);
void Audio_SetSoundGain(int32_t soundId, float gain);
void Audio_SetVoiceGain(CNoise* voice, float gain, int64_t time);
void Audio_SetPitch(int32_t id, float pitch);
float Audio_GetPitch(int32_t id);
void Audio_SetTrackPosition(int32_t id, float seconds);
float Audio_GetTrackPosition(int32_t id);
void Audio_SetLoop(int32_t voiceId, bool loop);
bool Audio_GetLoop(int32_t voiceId);
void Audio_SetLoopStart(int32_t id, double seconds);
void Audio_SetLoopEnd(int32_t id, double seconds);
double Audio_GetLoopStart(int32_t id);
double Audio_GetLoopEnd(int32_t id);
void Audio_SetVoiceListenerMask(int32_t voiceId, int32_t mask);
int32_t Audio_GetVoiceListenerMask(int32_t voiceId);

// ---- emitters ----
class CEmitter {
 public:
  CEmitter();
  void Reset();
  void AddVoice(CNoise* voice);
  void RemoveVoice(CNoise* voice);
  // The emitter's bus and the bus of every voice's source.
  void SetBus(AudioBus* bus);
  AudioBus* Bus() const { return bus; }

  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  uint8_t active = 0;
  float falloffRef = 100;
  float falloffMax = 100000;
  float falloffFactor = 1;
  float gain = 1;
  float pitch = 1;
  int32_t listenerMask = 1;
  std::vector<CNoise*> voices;  // not owning; entries may be null
  AudioBus* bus = nullptr;
};

int32_t Audio_EmitterCreate();
void Audio_EmitterFree(int32_t index);
bool Audio_EmitterExists(int32_t index);
CEmitter* Audio_GetEmitter(int32_t index);
void Audio_EmitterSetPosition(int32_t index, double x, double y, double z);
void Audio_EmitterSetVelocity(int32_t index, double x, double y, double z);
void Audio_EmitterGetPosition(int32_t index, float out[3]);
void Audio_EmitterGetVelocity(int32_t index, float out[3]);
void Audio_EmitterSetFalloff(int32_t index, float ref, float max, float factor);
void Audio_EmitterSetGain(int32_t index, float gain);
float Audio_EmitterGetGain(int32_t index);
void Audio_EmitterSetPitch(int32_t index, float pitch);
float Audio_EmitterGetPitch(int32_t index);
void Audio_EmitterSetListenerMask(int32_t index, int32_t mask);
int32_t Audio_EmitterGetListenerMask(int32_t index);
AudioBus* Audio_EmitterGetBus(int32_t index);
void Audio_EmitterSetBus(int32_t index, AudioBus* bus);
int32_t Audio_CountEmitters(int32_t* lastIndex, int32_t* tableLength);
AudioBus* Audio_BusCreate();
std::vector<int32_t> Audio_BusGetEmitters(AudioBus* bus);
void Audio_BusClearEmitters(AudioBus* bus);

// ---- the listener ----
struct AudioListener {
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  float lookX = 0, lookY = 0, lookZ = -1;
  float upX = 0, upY = 0, upZ = 1;
  float gain = 1;
  uint8_t changed = 1;
  void Apply();
  void SetGain(float g);
};
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z);
void Audio_ListenerSetOrientation(int32_t listener, float lx, float ly, float lz, float ux, float uy, float uz);
int32_t Audio_ListenerGetData(int32_t listener);
int32_t Audio_GetListenerCount();
int32_t Audio_GetListenerInfo(int32_t listener);
void Audio_SetMasterGain(int32_t listener, float gain);
float Audio_GetMasterGain(int32_t listener);
int32_t Audio_GetDefaultListenerMask();
void Audio_SetDefaultListenerMask(int32_t mask);
AudioListener* Audio_GetListener();

void Audio_SetFalloffModel(int32_t model);
int32_t Audio_GetFalloffModel();
int32_t Audio_GetFalloffModelEnum();

// ---- start-up, frame tick and shut-down ----
// The "-noaudio" switch (set by the command line before Audio_Init).
void Audio_SetSwitchedOff(bool off);
bool Audio_IsSwitchedOff();
// Enabled by the game's options (their audio-groups bit) and not switched off; Audio_Init clears
// it when switched off.
bool Audio_IsEnabled();
// Audio is on: enabled and not switched off.
bool Audio_IsOn();
void Audio_Init();
void Audio_Tick();
void Audio_Shutdown();
void Audio_CreateSources(int32_t count);
// Deletes the sources and forgets their names.
void Audio_DeleteSources();
void Audio_SetChannelCount(int32_t count);
int32_t Audio_GetSourceCount();
void Audio_SetDebug(bool on);
int32_t Audio_CheckALError(const char* label);
void Audio_UpdateStreams();
// The AL source name of a voice's source index (0 when there is none).
uint32_t Audio_GetSourceName(int32_t sourceIndex);
// The bus registry's main bus, null while audio is off.
AudioBus* Audio_MainBus();
