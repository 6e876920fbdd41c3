// Audio_Group: audio groups: the AGRP table read from the game data, each group's sounds, loading a
// group's file "audiogroup%d.dat" beside the game on a load thread, unloading once its voices have
// stopped, the Save-Load event of a finished load, and the group gains.
//
// Invariants (main thread): group 0 counts as loaded everywhere and is never loaded or unloaded; a
// group's file image is held exactly while it is Loading, Loaded or Unloading; an empty table makes
// every sound a member of group 0.
#pragma once
#include <cstdint>

#include "audio/Audio_Main.h"
#include "core/Thread.h"

enum AudioGroupState : int32_t { kGroupUnloaded = 0, kGroupLoading = 1, kGroupLoaded = 2, kGroupUnloading = 3 };

struct AudioGroup {
  int32_t state = kGroupUnloaded;
  int32_t index = 0;
  int32_t soundCount = 0;
  int32_t filled = 0;
  int32_t loadedCount = 0;
  int32_t progress = 0;  // whole percent, under the load thread's lock
  uint8_t threadStarted = 0;
  uint8_t* fileImage = nullptr;
  uint32_t fileSize = 0;
  char* name = nullptr;
  ThreadInfo* loadThread = nullptr;
  cAudio_Sound** items = nullptr;
  AudioGainFade gain{1.0f};
};

// The AGRP chunk reader.
bool AudioGroup_Load(uint8_t* chunk, uint32_t size, const GameDataImage& image);
void AudioGroup_Create(int32_t count);
void AudioGroup_SetName(AudioGroup* group, const char* name);
int32_t AudioGroup_Count();
// Counts and lists each group's sounds; once, before the sounds of group 0 are prepared.
void AudioGroup_AssignSounds();
AudioGroup* AudioGroup_Get(int32_t index);
const char* AudioGroup_GetName(int32_t index);
bool AudioGroup_IsLoaded(int32_t index);
double AudioGroup_GetProgress(int32_t index);
bool AudioGroup_StartLoad(int32_t index);
bool AudioGroup_StartUnload(int32_t index);
// Once per frame, after the end-of-playback events.
void AudioGroup_Update();
float AudioGroup_GetGain(const AudioGroup* group);
void AudioGroup_SetGain(AudioGroup* group, float gain, int32_t time);
void AudioGroup_Destroy();
