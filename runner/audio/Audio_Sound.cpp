// Audio_Sound: the sound records and their four tables, the SOND and AUDO readers, making sounds
// playable, stream records and the sound-level queries.
#include <cstring>

#include "audio/AL.h"
#include "audio/Audio_Group.h"
#include "audio/Audio_State.h"
#include "audio/Audio_Stream.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/GameData_Chunks.h"
#include "data/LoadSave.h"

using namespace audio_state;

namespace {

constexpr const char* kSourcePath = "audio/Audio_Sound.cpp";
// The last field read from a record is the four bytes at offset 32, so 32 + 4 = 36 bytes must be
// present.
constexpr uint64_t kSondRecordBytes = 36;
constexpr int kPathBytes = 2048;

// Without a group table every sound belongs to group 0, which always counts as loaded.
bool AudioGroupsExist() { return AudioGroup_Count() > 0; }

// The copy comes from MemoryManager and has to go back through MemoryManager::Free. A null text
// stays null.
char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(MemoryManager::Alloc(n, kSourcePath, __LINE__, false));
  std::memcpy(copy, text, n);
  return copy;
}

// Clears the caller's pointer as well. For resolvedPath null has a meaning: the path has not been
// looked up yet.
void FreeText(char*& text) {
  MemoryManager::Free(text);
  text = nullptr;
}

// Copies the bytes instead of casting the pointer, because offsets inside a chunk need not be
// aligned to four bytes.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

cAudio_Sound* TableEntry(const cOwningArrayDelete<cAudio_Sound*>& table, int32_t index) {
  return table.Get(static_cast<uint64_t>(index));
}

// The sound of an id, a voice id standing for its voice's sound; -1 when there is no such voice.
int32_t SoundIdOf(int32_t id) {
  if (!Audio_IsVoiceId(id)) return id;
  CNoise* voice = Audio_GetVoice(id);
  return voice != nullptr ? voice->soundId : -1;
}

}  // namespace

// ---- the record ----

cAudio_Sound::~cAudio_Sound() {
  // Only the two texts and the AL buffer are released. The data pointers set in Audio_WAVs and
  // Prepare point into the game image, which the record does not own.
  FreeText(fileName);
  FreeText(resolvedPath);
  if (alBuffer > 0 && alIsBuffer(static_cast<uint32_t>(alBuffer))) {
    const uint32_t id = static_cast<uint32_t>(alBuffer);
    alDeleteBuffers(1, &id);
  }
  queueVoice = nullptr;
}

// Sets alBuffer to 0 even when AL no longer knows the buffer, so Play finds nothing to play and a
// later release does not hit a reused buffer name.
void cAudio_Sound::DeleteBuffer() {
  if (alBuffer > 0 && alIsBuffer(static_cast<uint32_t>(alBuffer))) {
    const uint32_t id = static_cast<uint32_t>(alBuffer);
    alDeleteBuffers(1, &id);
  }
  alBuffer = 0;
}

// Turns the sound's embedded data into something Play can use: a streamed sound needs only its
// path, Ogg data is decoded now or kept for the stream player, and anything else is loaded as WAV.
// A sound of another group is left alone, so each group can be prepared when its data arrives.
void cAudio_Sound::Prepare(int32_t group) {
  if (g_switchedOff || embeddedData == nullptr) return;
  if (!AudioGroupsExist()) audioGroup = 0;
  else if (audioGroup != group) return;
  if (streamed) {
    FreeText(resolvedPath);  // looked up at the first play
    return;
  }
  // The data starts with its length in four bytes; the sound's own bytes follow directly.
  const uint32_t size = ReadU32(embeddedData);
  const uint8_t* bytes = embeddedData + 4;
  if (decompressOnLoad || compressed) {
    // Ogg Vorbis data: decoded here once into a buffer that owns the samples, or by the stream
    // player while it plays.
    compressedData = bytes;
    compressedLength = size;
    if (decompressOnLoad) {
      const uint32_t buffer = DecompressOgg(this);
      if (buffer != 0) {
        alBufferOwnData(buffer);
        alBuffer = static_cast<int32_t>(buffer);
      }
    }
    return;
  }
  (void)alGetError();
  const uint32_t buffer = WAV_LoadBuffer(bytes, size);
  // The error state was cleared just before the load, so an error seen here belongs to this
  // buffer. On failure alBuffer keeps its old value.
  if (alGetError() != AL_NO_ERROR || buffer == 0) return;
  alBuffer = static_cast<int32_t>(buffer);
}

// Starts a voice by the sound's kind: a queue or a buffer plays on the voice's source at once,
// while for a streamed sound true only means that the request reached the stream player, whose
// worker opens the data later.
bool cAudio_Sound::Play(CNoise* voice) {
  bool ok = false;
  if (!g_switchedOff) {
    if (isQueue) {
      SetCurrentListenerMask(static_cast<uint32_t>(voice->listenerMask));
      alSourcePlay(voice->Source());
      ok = true;
    } else if (UsesStreamPlayer()) {
      voice->usesStreamPlayer = 1;
      ok = COggAudio::PlaySound(this, voice, -1) != -1;
    } else if (alBuffer > 0) {
      alBufferName(static_cast<uint32_t>(alBuffer), fileName);
      alSourcePlay(voice->Source());
      ok = true;
    }
  }
  if (ok) {
    voice->stopped = 0;
    // Written for all kinds, so a voice that played a stream before is not still taken for one by
    // COggAudio::Update.
    voice->usesStreamPlayer = UsesStreamPlayer();
    voice->active = 1;
  } else if (voice->emitter != nullptr) {
    // A voice that did not start must not stay on its emitter's list.
    voice->emitter->RemoveVoice(voice);
  }
  return ok;
}

// Keeps the start between 0 and the effective loop end. With an end of 10, a start of 12 becomes
// 10 and -1 becomes 0.
void cAudio_Sound::SetLoopStart(double t) {
  const double end = GetEffectiveLoopEnd();
  t = t > 0 ? t : 0;
  loopStart = t < end ? t : end;
}

// Keeps a positive end between the loop start and the length, while 0 or less is not held to the
// loop start. With a start of 2 and a length of 10, 1 becomes 2, 12 becomes 10 and 0 stays 0,
// which the stream player takes as the end of the stream.
void cAudio_Sound::SetLoopEnd(double t) {
  const double lower = t <= 0 ? 0 : loopStart;
  const double v = t > lower ? t : lower;
  loopEnd = v < length ? v : length;
}

// ---- tables ----

cAudio_Sound* Audio_GetSound(int32_t id) {
  if (id < 0) return nullptr;
  const int32_t index = id % kSoundKindSpan;
  switch (id / kSoundKindSpan) {
    case Sound_Kind_Buffer: return TableEntry(g_bufferSounds, index);
    case Sound_Kind_Queue: return TableEntry(g_queues, index);
    case Sound_Kind_Stream: {
      cAudio_Sound* s = TableEntry(g_streams, index);
      // A destroyed stream is hidden at once, although its record stays in the table until
      // COggAudio::Update finds no channel using it.
      return s != nullptr && !s->freed ? s : nullptr;
    }
    default: return TableEntry(g_assets, index);
  }
}

int32_t Audio_SoundCount() { return static_cast<int32_t>(g_assets.Length()); }

// ---- chunk readers ----

bool Audio_Load(uint8_t* chunk, uint32_t size, const GameDataImage& image) {
  LoadConsole->Output("Audio_Load()\n");
  const ChunkData cd(GameData_Tag("SOND"), chunk, size, image);
  uint32_t count = 0;
  // A count or record that does not fit the chunk and the image fails the load.
  if (!cd.Count(0, 4, "sound offsets", &count)) return true;
  g_assets.SetLength(count);
  g_soundNames.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The offsets follow the four-byte count, so entry 2 lies at byte 12. The 64-bit sum cannot
    // wrap for a large count.
    const uint32_t offset = cd.U32(4 + 4 * uint64_t(i));
    cAudio_Sound* sound = nullptr;
    char* name = nullptr;
    // An offset of 0 leaves a null sound and a null name in the slot, so the later sounds keep
    // their index, which is also their id.
    if (offset != 0) {
      uint8_t* rec = nullptr;
      const char* nameText = nullptr;
      const char* fileText = nullptr;
      // All checks come before the allocation, so a bad record leaves nothing behind to free.
      if (!cd.Record(offset, kSondRecordBytes, "sound", &rec) || !cd.Text(ReadU32(rec), "sound name", &nameText) ||
          !cd.Text(ReadU32(rec + 12), "sound file name", &fileText))
        return true;
      sound = new cAudio_Sound();
      sound->fileName = CopyText(fileText);
      float volume;
      std::memcpy(&volume, rec + 20, 4);
      sound->gain.Set(volume, 0);
      sound->audoIndex = static_cast<int32_t>(ReadU32(rec + 32));
      sound->alBuffer = 0;
      // Not known yet: Audio_GetSoundLength works the length out at the first query that finds no
      // positive value.
      sound->length = -1;
      sound->audioGroup = static_cast<int32_t>(ReadU32(rec + 28));
      const int32_t kind = static_cast<int32_t>(ReadU32(rec + 4));
      // Kinds 1 to 100 stream from a file, 102 is decoded while it plays and 103 is decoded at
      // load. Other values, such as 0 or 101, set no flag, so Prepare loads them as WAV data.
      if (kind >= 1 && kind <= 100) sound->streamed = sound->compressed = 1;
      else if (kind == 102) sound->compressed = 1;
      else if (kind == 103) sound->decompressOnLoad = 1;
      name = CopyText(nameText != nullptr ? nameText : "");
    }
    g_assets.ClearSlot(i);
    g_assets.Set(i, sound);
    g_soundNames.ClearSlot(i);
    g_soundNames.Set(i, name);
  }
  return true;
}

// Works in two passes: the first checks the entries, the second points the sounds at them. A chunk
// with a bad entry is therefore given up before a sound's data pointer has changed.
bool Audio_WAVs(uint8_t* chunk, uint32_t size, const GameDataImage& image, int32_t group) {
  LoadConsole->Output("Audio_WAVs()\n");
  const ChunkData cd(GameData_Tag("AUDO"), chunk, size, image);
  uint32_t count = 0;
  if (!cd.Count(0, 4, "sound data offsets", &count)) return true;
  // Every entry lies in the image with its bytes, or the load fails.
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t offset = cd.U32(4 + 4 * uint64_t(k));
    uint8_t* entry = nullptr;
    if (offset == 0) continue;
    if (!cd.Record(offset, 4, "sound data", &entry)) return true;
    const uint32_t length = ReadU32(entry);
    if (!image.Holds(uint64_t(offset) + 4, length))
      return cd.Fail("sound data %u of %u bytes runs past the end of the file", k, length), true;
  }
  for (uint64_t i = 0; i < g_assets.Length(); ++i) {
    cAudio_Sound* sound = g_assets.Get(i);
    if (sound == nullptr) continue;
    if (!AudioGroupsExist()) sound->audioGroup = 0;
    // Sounds of other groups keep the data pointers they have, as this chunk's entries belong to
    // one group.
    if (sound->audioGroup != group) continue;
    // An index outside the chunk's entries leaves the sound without data.
    const int32_t index = sound->audoIndex;
    const uint32_t offset = index >= 0 && uint32_t(index) < count ? cd.U32(4 + 4 * uint64_t(index)) : 0;
    // Points at the length word, not behind it, because Prepare reads the length from there. The
    // image must stay in memory as long as the sound may use it.
    sound->embeddedData = offset != 0 ? image.base + offset : nullptr;
  }
  return true;
}

namespace {
bool ReadAUDO(uint8_t* chunk, uint32_t size, const GameDataImage& image) { return Audio_WAVs(chunk, size, image, 0); }
}  // namespace

void Audio_InstallLoader() {
  GameData_SetChunkReader(GameData_Tag("SOND"), Audio_Load);
  GameData_SetChunkReader(GameData_Tag("AUDO"), ReadAUDO);
  GameData_SetChunkReader(GameData_Tag("AGRP"), AudioGroup_Load);
}

void Audio_PrepareSounds() {
  if (!Audio_IsOn()) return;
  // Has to come before the loop, since Prepare compares each sound's group with the one asked for.
  AudioGroup_AssignSounds();
  for (uint64_t i = 0; i < g_assets.Length(); ++i)
    if (cAudio_Sound* sound = g_assets.Get(i)) sound->Prepare(0);
}

// ---- streams ----

int32_t Audio_CreateStream(const char* fileName) {
  char path[kPathBytes];
  // A file in the save area wins over one of the same name in the bundle.
  if (fileName != nullptr && LoadSave_SaveFileExists(fileName)) {
    LoadSave_ResolveSavePath(path, sizeof(path), fileName);
  } else if (fileName != nullptr && LoadSave_BundleFileExists(fileName)) {
    LoadSave_ResolveBundlePath(path, sizeof(path), fileName);
  } else {
    DebugConsole->Output("audio_create_stream : could not file file '%s'\n", fileName != nullptr ? fileName : "");
    return -1;
  }
  // Takes the first empty slot. A destroyed stream that is still in use keeps its slot filled, so
  // its id is not handed out again too early.
  uint64_t index = 0;
  while (index < g_streams.Length() && g_streams.Get(index) != nullptr) ++index;
  if (index == g_streams.Length()) g_streams.SetLength(index + 1);
  auto* sound = new cAudio_Sound();
  sound->alBuffer = 0;
  sound->channels = 1;
  sound->length = 0;
  sound->streamed = sound->compressed = 1;
  sound->fileName = CopyText(path);
  // Set here so that ResolvePath leaves the sound alone; it looks only in the bundle and would not
  // find a save file.
  sound->resolvedPath = CopyText(path);
  g_streams.Set(index, sound);
  return 300000 + static_cast<int32_t>(index);
}

// Stops the voices and marks the record, but does not delete it: a worker may still be decoding
// from it. Destroying the same id twice gives -1, as Audio_GetSound no longer finds it.
int32_t Audio_DestroyStream(int32_t id) {
  if (!Audio_IsStreamId(id)) {
    DebugConsole->Output("audio_destroy_stream : Invalid stream id: %d\n", id);
    return -1;
  }
  cAudio_Sound* sound = Audio_GetSound(id);
  if (sound == nullptr) return -1;
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* voice = VoiceAt(i);
    if (voice != nullptr && voice->soundId == id) Audio_StopVoice(voice, true);
  }
  sound->freed = 1;
  return 1;
}

// ---- queries ----

int32_t Audio_GetType(int32_t id) {
  if (g_switchedOff) return -1;
  cAudio_Sound* sound = Audio_GetSound(id);
  if (sound == nullptr) return -1;
  return sound->streamed ? 1 : 0;
}

const char* Audio_GetName(int32_t id) {
  if (g_enabled && Audio_IsVoiceId(id)) id = SoundIdOf(id);
  if (g_enabled && id >= 0 && uint64_t(id) < g_soundNames.Length() && g_soundNames.Get(uint64_t(id)) != nullptr)
    return g_soundNames.Get(uint64_t(id));
  return "<undefined>";
}

const char* Audio_GetSoundName(int32_t index) { return g_soundNames.Get(static_cast<uint64_t>(index)); }

// The search runs to the end, so of several sounds with the same name the last one is returned.
int32_t Audio_FindSoundByName(const char* name) {
  int32_t found = -1;
  if (name == nullptr) return found;
  for (uint64_t i = 0; i < g_soundNames.Length(); ++i) {
    const char* n = g_soundNames.Get(i);
    if (n != nullptr && std::strcmp(n, name) == 0) found = static_cast<int32_t>(i);
  }
  return found;
}

// A positive length is kept in the record and returned directly the next time. The result is -1
// when audio is off, the sound is unknown or AL reports an error.
float Audio_GetSoundLength(int32_t id) {
  if (!Audio_IsOn()) return -1;
  cAudio_Sound* sound = Audio_GetSound(SoundIdOf(id));
  if (sound == nullptr) return -1;
  if (sound->length > 0) return sound->length;
  if (sound->UsesStreamPlayer()) {
    COggAudio::ReadSoundInfo(sound);
  } else if (sound->alBuffer > 0) {
    const uint32_t buffer = static_cast<uint32_t>(sound->alBuffer);
    int32_t bytes = 0, bits = 0, channels = 0, frequency = 0;
    (void)alGetError();
    alGetBufferi(buffer, AL_SIZE, &bytes);
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_FREQUENCY, &frequency);
    if (alGetError() != AL_NO_ERROR) return -1;
    // A buffer whose format gives no width or rate has no length to give (not a division by 0).
    if (channels <= 0 || bits < 8 || frequency <= 0) return sound->length;
    // For 176400 bytes in 2 channels of 16 bits this gives 88200 bytes a channel and 44100 frames,
    // which is one second at 44100 Hz.
    const uint32_t frames = (uint32_t(bytes) / uint32_t(channels)) / (uint32_t(bits) / 8);
    sound->length = static_cast<float>(frames) / static_cast<float>(frequency);
  }
  return sound->length;
}

int32_t Audio_GetSoundGroup(int32_t id) {
  const int32_t soundId = SoundIdOf(id);
  if (soundId < 0) return -1;
  cAudio_Sound* sound = Audio_GetSound(soundId);
  return sound != nullptr ? sound->audioGroup : -1;
}

std::vector<int32_t> Audio_GroupGetAssets(int32_t group) {
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < g_assets.Length(); ++i) {
    cAudio_Sound* sound = g_assets.Get(i);
    if (sound != nullptr && sound->audioGroup == group) out.push_back(static_cast<int32_t>(i));
  }
  return out;
}

// Only active voices count, and a voice whose sound can no longer be found, such as that of a
// destroyed stream, does not keep the group busy.
bool Audio_IsGroupIdle(int32_t group) {
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* voice = VoiceAt(i);
    if (voice == nullptr || !voice->active) continue;
    cAudio_Sound* sound = Audio_GetSound(voice->soundId);
    if (sound != nullptr && sound->audioGroup == group) return false;
  }
  return true;
}

void Audio_GroupStopAll(int32_t group) {
  if (!Audio_IsOn()) return;
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* voice = VoiceAt(i);
    if (voice == nullptr || !voice->active) continue;
    cAudio_Sound* sound = Audio_GetSound(voice->soundId);
    if (sound != nullptr && sound->audioGroup == group) Audio_StopVoice(voice, false);
  }
}

// An index outside the group table has gain 1, and setting it does nothing.
float Audio_GroupGetGain(int32_t group) {
  const AudioGroup* g = AudioGroup_Get(group);
  return g != nullptr ? AudioGroup_GetGain(g) : 1.0f;
}
void Audio_GroupSetGain(int32_t group, float gain, int32_t time) {
  if (AudioGroup* g = AudioGroup_Get(group)) AudioGroup_SetGain(g, gain, time);
}

namespace audio_state {
void FadeSounds(int64_t now) {
  for (auto* table : {&g_assets, &g_bufferSounds, &g_queues})
    for (uint64_t i = 0; i < table->Length(); ++i)
      if (cAudio_Sound* sound = table->Get(i)) sound->gain.Update(now);
}
}  // namespace audio_state
