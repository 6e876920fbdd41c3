// Fuzz target: arbitrary bytes through the Ogg Vorbis paths of the audio module on the thread-less
// test device, with the stream player polling on this thread. An even first byte makes the rest an
// in-memory sound: its stream info, its whole-sound decode (decoded on load) and a streamed voice
// refilled over a few frames, looping or not, with loop points, a seek and a stop taken from the
// first byte. An odd first byte makes the rest an audio-group file, loaded, played from and unloaded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/AL.h"
#include "audio/Audio_Group.h"
#include "audio/Audio_Main.h"
#include "audio/Audio_Stream.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Timing.h"
#include "data/GameFolders.h"
#include "data/Http_Request.h"
#include "data/Options_Main.h"
#include "datapack/FormWriter.h"
#include "datapack/SoundWriter.h"
#include "library/Function_Json.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

int64_t g_micros = 1000000;
const plat::ClockOps kClock = {[]() -> int64_t { return 1000000; }, []() { return g_micros; },
                               []() { return g_micros / 1000; }, [](int64_t) {}};
// Workers never start: every pass runs on this thread, so a run is repeatable.
const plat::ThreadOps kNoThreads = {[](plat::ThreadEntry, void*, const char*, int* error) -> plat::NativeThread* {
                                      *error = 11;
                                      return nullptr;
                                    },
                                    plat::Thread_RealOps().setPriority, plat::Thread_RealOps().join,
                                    plat::Thread_RealOps().id};
std::filesystem::path g_folder;
std::vector<uint8_t> g_image;

void Setup() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  GC_InitGlobals(0);
  // The posted events' maps are destroyed with their events.
  Json_InstallBuiltins();
  plat::Clock_SetOps(&kClock);
  Timing_Init();
  plat::Thread_SetOps(&kNoThreads);
  plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
  plat::AudioDeviceSpec spec;
  spec.frequency = 48000;
  spec.channels = 2;
  spec.format = plat::kAudioF32;
  plat::AudioDevice_TestConfigure(spec, false);
  Options_Get().audioGroupsEnabled = true;
  Audio_Init();
  g_folder = std::filesystem::temp_directory_path() / ("ogg_fuzz_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(g_folder);
  GameFolders_SetGameFile((g_folder / "data.win").c_str());
  GameFolders_SetWorkingDirectory((g_folder.string() + "/").c_str());
}

// Frames of the frame loop: a tick (with a polled pass) and 20 ms of the device.
void Frames(int n) {
  for (int i = 0; i < n; ++i) {
    g_micros += 20000;
    Audio_Tick();
    plat::AudioDevice_TestRender(960);
  }
}

// Packs the sounds (and the group names, when given) and reads them as a game load does.
void LoadGame(const std::vector<std::optional<datapack::SoundInfo>>& sounds, const std::vector<std::string>& groups) {
  datapack::FormWriter form;
  datapack::Chunk& sond = form.Add("SOND");
  if (!groups.empty()) datapack::WriteAudioGroups(form.Add("AGRP"), groups);
  datapack::WriteSounds(sond, form.Add("AUDO"), sounds, !groups.empty());
  form.AddStrings();
  g_image = form.Build();
  const GameDataImage image{g_image.data(), g_image.size()};
  AudioGroup_Destroy();
  // Chunks follow the 8-byte FORM header, each a tag, a size and its body.
  for (size_t at = 8; at + 8 <= g_image.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &g_image[at + 4], 4);
    uint8_t* body = &g_image[at + 8];
    if (std::memcmp(&g_image[at], "SOND", 4) == 0) Audio_Load(body, size, image);
    if (std::memcmp(&g_image[at], "AGRP", 4) == 0) AudioGroup_Load(body, size, image);
    if (std::memcmp(&g_image[at], "AUDO", 4) == 0) Audio_WAVs(body, size, image, 0);
    at += 8 + size;
  }
  Audio_PrepareSounds();
}

int32_t Play(int32_t sound, bool loop) {
  AudioPlayParams params;
  params.InitSimple(sound, 0, loop);
  return Audio_Play(params);
}

void OggSound(const std::vector<uint8_t>& bytes, uint8_t knobs) {
  std::vector<std::optional<datapack::SoundInfo>> sounds(2);
  sounds[0] = datapack::SoundInfo{"compressed", "c.ogg", bytes};
  sounds[0]->kind = 102;
  sounds[1] = datapack::SoundInfo{"decoded", "d.ogg", bytes};
  sounds[1]->kind = 103;
  LoadGame(sounds, {});
  (void)Audio_GetSoundLength(0);
  const int32_t voice = Play(0, (knobs & 2) != 0);
  const int32_t whole = Play(1, false);
  if (voice >= 0) {
    Audio_SetLoopStart(voice, (knobs >> 2 & 3) * 0.01);
    Audio_SetLoopEnd(voice, (knobs >> 4 & 3) * 0.02);
  }
  Frames(3);
  if (voice >= 0) {
    if (knobs & 64) Audio_PauseSound(voice);
    Audio_SetTrackPosition(voice, (knobs >> 5) * 0.05f);
    (void)Audio_GetTrackPosition(voice);
  }
  Frames(3);
  if (voice >= 0) (void)Audio_GetTrackPosition(voice);
  if (whole >= 0) Audio_StopSound(whole);
}

void GroupFile(const std::vector<uint8_t>& bytes) {
  std::vector<std::optional<datapack::SoundInfo>> sounds(3);
  const std::vector<int16_t> samples(480, 1000);
  sounds[0] = datapack::SoundInfo{"main", "main.wav", datapack::MakeWav(1, 16, 48000, samples)};
  sounds[1] = datapack::SoundInfo{"wave", "wave.wav", datapack::MakeWav(1, 16, 48000, samples)};
  sounds[1]->group = 1;
  sounds[2] = datapack::SoundInfo{"ogg", "ogg.ogg", {'O', 'g', 'g', 'S'}};
  sounds[2]->group = 1;
  sounds[2]->kind = 102;
  LoadGame(sounds, {"default", "group"});
  std::ofstream(g_folder / "audiogroup1.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!AudioGroup_StartLoad(1)) return;
  Frames(1);
  Play(1, false);
  Play(2, true);
  Frames(2);
  AudioGroup_StartUnload(1);
  Frames(6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  const std::vector<uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 1) == 0) OggSound(bytes, data[0]);
  else GroupFile(bytes);
  // Every voice ends and every channel closes before the next input replaces the sounds.
  Audio_StopAll(true);
  Frames(2);
  Async_ClearList();
  return 0;
}
