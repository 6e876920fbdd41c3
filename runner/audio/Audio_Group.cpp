// Audio_Group: the audio-group table, group files loaded on a load thread and unloaded after their
// voices, the Save-Load event of a load, and the group gains.
#include "audio/Audio_Group.h"

#include <cstdio>
#include <cstring>

#include "audio/AL.h"
#include "audio/Audio_State.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "core/Value.h"
#include "data/Buffer_Async.h"
#include "data/GameData_Chunks.h"
#include "data/Http_Request.h"
#include "data/LoadSave.h"
#include "library/DS_Map.h"

using namespace audio_state;

namespace {

constexpr const char* kSourcePath = "Files/Sound/Audio_Group";
constexpr uint32_t kGroupHeaderBytes = 16;  // FORM, size, AUDO, chunk size
// Indexed directly by the group state, so the order must follow the state values.
const char* const kStateText[4] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

// Owned table in which a group's position equals its index field; AudioGroup_Destroy frees both
// the records and the array.
AudioGroup** g_groups = nullptr;
int32_t g_groupCount = 0;

// Copies the bytes because p may not be aligned for a uint32_t; the value is read in the machine's
// own byte order.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void SetState(AudioGroup* g, int32_t state) {
  g->state = state;
  DebugConsole->Output("Audio group %d -> %s\n", g->index, kStateText[state]);
}

// AudioGroup_Update holds back an unload while this is true. A voice whose sound no longer exists
// does not count.
bool GroupHasActiveVoice(int32_t index) {
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* v = VoiceAt(i);
    if (v == nullptr || !v->active) continue;
    cAudio_Sound* sound = Audio_GetSound(v->soundId);
    if (sound != nullptr && sound->audioGroup == index) return true;
  }
  return false;
}

void ProgressStep(AudioGroup* g) {
  ++g->loadedCount;
  // AudioGroup_GetProgress reads progress from another thread under this same mutex, so the load
  // thread record must exist before any step runs. Integer division rounds down: 3 of 8 sounds
  // gives 37.
  MutexLock hold(g->loadThread->termMutex);
  g->progress = g->soundCount > 0 ? g->loadedCount * 100 / g->soundCount : 100;
}

// Prepares the group's sounds (their buffers or kept Ogg data) on the load thread.
void PrepareGroupSounds(AudioGroup* g) {
  for (int32_t i = 0; i < g->filled; ++i) {
    g->items[i]->Prepare(g->index);
    ProgressStep(g);
  }
}

// Thread entry point; data is the group that AudioGroup_StartLoad passed to Thread_Start.
int LoadThreadMain(ThreadInfo* info) {
  PrepareGroupSounds(static_cast<AudioGroup*>(info->data));
  return 0;
}

// The group file's AUDO table lies inside the file, and so does every entry with its bytes.
bool GroupFileIsWhole(const uint8_t* image, uint32_t size) {
  // The size test comes first, since the tag and the chunk size are read from bytes 8 to 15.
  if (size < kGroupHeaderBytes || std::memcmp(image + 8, "AUDO", 4) != 0) return false;
  const uint32_t chunkSize = ReadU32(image + 12);
  if (chunkSize < 4 || chunkSize > size - kGroupHeaderBytes) return false;
  const uint32_t count = ReadU32(image + kGroupHeaderBytes);
  // Dividing the space avoids the overflow that multiplying count by 4 could cause. A chunk of 20
  // bytes has room for the count and at most 4 offsets.
  if (count > (chunkSize - 4) / 4) return false;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t offset = ReadU32(image + kGroupHeaderBytes + 4 + 4 * uint64_t(k));
    // A zero offset marks an entry with no data.
    if (offset == 0) continue;
    if (uint64_t(offset) + 4 > size) return false;
    // Each entry is a 4-byte length followed by that many bytes. In a 100-byte file an entry at
    // offset 60 may hold up to 36. The test above ensures that this subtraction cannot wrap.
    if (uint64_t(ReadU32(image + offset)) > size - uint64_t(offset) - 4) return false;
  }
  return true;
}

}  // namespace

// All names are collected before the table is touched, so a malformed chunk leaves the existing
// groups as they were. The result is true in that case too.
bool AudioGroup_Load(uint8_t* chunk, uint32_t size, const GameDataImage& image) {
  LoadConsole->Output("AudioGroup_Load()\n");
  const ChunkData cd(GameData_Tag("AGRP"), chunk, size, image);
  uint32_t count = 0;
  if (!cd.Count(0, 4, "audio group offsets", &count)) return true;
  std::vector<const char*> names(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* rec = nullptr;
    if (!cd.Record(cd.U32(4 + 4 * uint64_t(i)), 4, "audio group", &rec) ||
        !cd.Text(ReadU32(rec), "audio group name", &names[i]))
      return true;
  }
  if (count > 0) AudioGroup_Create(int32_t(count));
  for (uint32_t i = 0; i < count; ++i) AudioGroup_SetName(g_groups[i], names[i]);
  return true;
}

void AudioGroup_Create(int32_t count) {
  // The old table goes first, including a wait for any load still running on it.
  AudioGroup_Destroy();
  g_groups = static_cast<AudioGroup**>(
      MemoryManager::Alloc(sizeof(AudioGroup*) * size_t(count > 0 ? count : 1), kSourcePath, __LINE__, true));
  g_groupCount = count;
  for (int32_t i = 0; i < count; ++i) {
    g_groups[i] = new AudioGroup();
    g_groups[i]->index = i;
  }
}

void AudioGroup_SetName(AudioGroup* group, const char* name) {
  MemoryManager::Free(group->name);
  // The record owns its copy of the name, so the caller's string need not outlive the call; null
  // becomes an empty name.
  group->name = String_Duplicate(name != nullptr ? name : "");
}

int32_t AudioGroup_Count() { return g_groupCount; }

// Works in two passes: the first counts the sounds of each group, the second allocates an array of
// exactly that size and fills it. Sounds whose group index is out of range are left out, and a
// group with no sounds keeps items null.
void AudioGroup_AssignSounds() {
  for (int32_t i = 0; i < g_groupCount; ++i) {
    MemoryManager::Free(g_groups[i]->items);
    g_groups[i]->items = nullptr;
    g_groups[i]->soundCount = g_groups[i]->filled = 0;
  }
  for (uint64_t i = 0; i < g_assets.Length(); ++i) {
    cAudio_Sound* s = g_assets.Get(i);
    if (AudioGroup* g = s != nullptr ? AudioGroup_Get(s->audioGroup) : nullptr) ++g->soundCount;
  }
  for (uint64_t i = 0; i < g_assets.Length(); ++i) {
    cAudio_Sound* s = g_assets.Get(i);
    AudioGroup* g = s != nullptr ? AudioGroup_Get(s->audioGroup) : nullptr;
    if (g == nullptr) continue;
    if (g->items == nullptr)
      g->items = static_cast<cAudio_Sound**>(
          MemoryManager::Alloc(sizeof(cAudio_Sound*) * size_t(g->soundCount), kSourcePath, __LINE__, true));
    if (g->filled < g->soundCount) g->items[g->filled++] = s;
  }
}

AudioGroup* AudioGroup_Get(int32_t index) {
  return index >= 0 && index < g_groupCount ? g_groups[index] : nullptr;
}

const char* AudioGroup_GetName(int32_t index) {
  AudioGroup* g = AudioGroup_Get(index);
  return g != nullptr && g->name != nullptr ? g->name : "<undefined>";
}

bool AudioGroup_IsLoaded(int32_t index) {
  // Group 0 is reported as loaded without looking at its state; loading and unloading accept only
  // indices from 1.
  if (index == 0) return true;
  AudioGroup* g = AudioGroup_Get(index);
  return g != nullptr && g->state == kGroupLoaded;
}

double AudioGroup_GetProgress(int32_t index) {
  if (index == 0) return 100;
  AudioGroup* g = AudioGroup_Get(index);
  if (g == nullptr) return 0;
  if (g->state == kGroupLoaded) return 100;
  if (g->state != kGroupLoading || g->loadThread == nullptr) return 0;
  MutexLock hold(g->loadThread->termMutex);
  return g->progress;
}

// True means the load has begun, not that it is done: the group becomes loaded in a later
// AudioGroup_Update. A group without sounds, or one in any state but unloaded, is refused.
bool AudioGroup_StartLoad(int32_t index) {
  AudioGroup* g = index >= 1 ? AudioGroup_Get(index) : nullptr;
  if (g == nullptr || g->soundCount <= 0 || g->state != kGroupUnloaded) return false;
  char name[128];
  std::snprintf(name, sizeof(name), "audiogroup%d.dat", index);
  int32_t size = 0;
  auto* image = static_cast<uint8_t*>(LoadSave_ReadBundleFile(name, &size));
  if (image == nullptr) {
    DebugConsole->Output("Failed to load %s\n", name);
    return false;
  }
  // The chunk size and every entry are checked against the file, not only the tag and a size.
  if (!GroupFileIsWhole(image, uint32_t(size))) {
    DebugConsole->Output("Format error loading %s\n", name);
    MemoryManager::Free(image);
    return false;
  }
  // The image is kept after loading because sounds may point into it; AudioGroup_Update releases
  // it when the group is unloaded.
  g->fileImage = image;
  g->fileSize = uint32_t(size);
  SetState(g, kGroupLoading);
  // Reset before the thread starts, as from then on the thread does the counting.
  g->loadedCount = 0;
  g->progress = 0;
  const GameDataImage whole{image, uint64_t(size)};
  Audio_WAVs(image + kGroupHeaderBytes, ReadU32(image + 12), whole, index);
  // The thread record is created once and reused by later loads of the group.
  if (g->loadThread == nullptr) g->loadThread = Thread_NewInfo();
  g->threadStarted = Thread_Start(g->loadThread, LoadThreadMain, g, "Audio group load thread", kThreadNormal) ? 1 : 0;
  // If no thread could be started, the same work is done here before returning. The group still
  // stays in the loading state, so AudioGroup_Update finishes it and posts the event in the usual
  // way.
  if (!g->threadStarted) PrepareGroupSounds(g);
  return true;
}

bool AudioGroup_StartUnload(int32_t index) {
  AudioGroup* g = index >= 1 ? AudioGroup_Get(index) : nullptr;
  if (g == nullptr || g->state != kGroupLoaded) return false;
  // Only requests the unload; the buffers and the file image are released by AudioGroup_Update
  // once no voice of the group is active.
  SetState(g, kGroupUnloading);
  Audio_GroupStopAll(index);
  return true;
}

void AudioGroup_Update() {
  for (int32_t i = 1; i < g_groupCount; ++i) {
    AudioGroup* g = g_groups[i];
    if (g == nullptr) continue;
    if (g->state == kGroupUnloading) {
      // The group stays in the unloading state and is tried again on the next update.
      if (GroupHasActiveVoice(i)) continue;
      for (int32_t k = 0; k < g->filled; ++k) {
        cAudio_Sound* s = g->items[k];
        s->DeleteBuffer();
        s->alBuffer = -1;
        // Nothing keeps pointing into the released file image.
        s->embeddedData = nullptr;
        s->compressedData = nullptr;
        s->compressedLength = 0;
      }
      // Freed only after the loop has cleared every pointer the sounds held into it.
      MemoryManager::Free(g->fileImage);
      g->fileImage = nullptr;
      g->fileSize = 0;
      SetState(g, kGroupUnloaded);
    } else if (g->state == kGroupLoading && g->loadThread != nullptr && !g->loadThread->running) {
      SetState(g, kGroupLoaded);
      // Skipped when the sounds were prepared on the calling thread, as there is no thread to
      // join.
      if (g->threadStarted) Thread_Join(g->loadThread);
      const int32_t map = DsMap_CreateFromPairs(2, "type", 0.0, "audiogroup_load", "group_id", double(i), nullptr);
      Async_PostEvent(map, kEventSaveLoad);
    }
  }
  // One time is read for all groups, so gains that change together stay in step. This loop starts
  // at 0, since group 0 has a gain although it is never loaded or unloaded.
  const int64_t now = Timing_GetMicroseconds();
  for (int32_t i = 0; i < g_groupCount; ++i)
    if (g_groups[i] != nullptr) g_groups[i]->gain.Update(now);
}

float AudioGroup_GetGain(const AudioGroup* group) { return group->gain.current; }

void AudioGroup_SetGain(AudioGroup* group, float gain, int32_t time) {
  // A negative or NaN gain becomes 0, and a negative time becomes 0.
  group->gain.Set(gain > 0 ? gain : 0, time > 0 ? time : 0);
}

void AudioGroup_Destroy() {
  for (int32_t i = 0; i < g_groupCount; ++i) {
    AudioGroup* g = g_groups[i];
    if (g == nullptr) continue;
    if (g->loadThread != nullptr) {
      // A load still running is waited for: its thread writes into the record.
      Thread_Join(g->loadThread);
      Thread_StopAndFree(g->loadThread);
    }
    // Frees the array of pointers only; the sounds belong to the asset table.
    MemoryManager::Free(g->items);
    MemoryManager::Free(g->fileImage);
    MemoryManager::Free(g->name);
    delete g;
  }
  MemoryManager::Free(g_groups);
  // Clearing the pointer and the count lets a second call do nothing and makes AudioGroup_Get
  // return null for every index.
  g_groups = nullptr;
  g_groupCount = 0;
}
