// The runner's start-up with sounds: a packed manifest's WAVE sound (no "options": the packer turns
// the audio groups on) plays on the test device through
// audio_play_sound and the frame's audio tick ends it; "-noaudio" leaves audio off; a damaged SOND
// chunk fails the load with the reader's message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "app/CommandLine.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "audio/Audio_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Image.h"
#include "datapack/Command.h"
#include "datapack/Manifest.h"
#include "platform/audio_device.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace sounds_load_test {

namespace fs = std::filesystem;

// Packs the manifest with the datapack command; `options` is the manifest's "options" member
// (none: the packer's defaults).
std::string Pack(bool damaged, const std::string& options = "") {
  const fs::path folder = fs::temp_directory_path() / ("sounds_load_" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  std::vector<int16_t> samples(4800, 16384);  // a tenth of a second at 0.5
  const std::vector<uint8_t> wav = datapack::MakeWav(1, 16, 48000, samples);
  std::ofstream(folder / "beep.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                             std::streamsize(wav.size()));
  std::ofstream(folder / "game.json") << R"({
    "header": { "version": 17, "name": "sounds_load" },)" + options + R"(
    "rooms": [{ "name": "rm_start" }],
    "sounds": [{ "name": "snd_beep", "file": "beep.wav" }]
  })";
  const fs::path path = folder / "game.win";
  const std::string in = (folder / "game.json").string(), out = path.string();
  const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(datapack::RunCommand(4, argv), 0);
  testing::internal::GetCapturedStdout();
  if (!damaged) return out;
  std::ifstream packed(path, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(packed)), std::istreambuf_iterator<char>());
  packed.close();
  for (size_t pos = 8; pos + 8 <= image.size();) {
    uint32_t size;
    std::memcpy(&size, image.data() + pos + 4, 4);
    if (std::memcmp(image.data() + pos, "SOND", 4) == 0) {
      GameData_WriteU32(image.data() + pos + 8, 0x40000000);  // the record count
      break;
    }
    pos += 8 + size;
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return out;
}

double CallBuiltin(const char* name, std::vector<double> numbers, uint32_t* kind = nullptr) {
  int32_t id = -1;
  Function_Find(name, &id);
  std::vector<RValue> values(numbers.size());
  std::vector<RValue*> pointers;
  for (size_t i = 0; i < numbers.size(); ++i) {
    RValue_InitReal(&values[i], numbers[i]);
    pointers.push_back(&values[i]);
  }
  RValue result;
  RValue_InitUndefined(&result);
  Code_CallBuiltin(nullptr, nullptr, &result, int32_t(pointers.size()), id, pointers.data());
  if (kind != nullptr) *kind = RValue_GetKind(&result);
  return RValue_GetKind(&result) == kKindNumber ? result.val : std::nan("");
}

float Peak(int32_t frames) {
  const auto* samples = reinterpret_cast<const float*>(plat::AudioDevice_TestRender(frames));
  float peak = 0;
  for (int32_t i = 0; samples != nullptr && i < frames * 2; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

// Each child runs the whole start-up on its file with the test device and reports on stderr.
void StartPlayAndReport(const std::string& file, bool noAudio) {
  plat::AudioDevice_SetOps(&plat::AudioDevice_TestOps());
  plat::AudioDeviceSpec spec;
  spec.frequency = 48000;
  spec.channels = 2;
  spec.format = plat::kAudioF32;
  spec.frames = 1024;
  plat::AudioDevice_TestConfigure(spec, false);
  std::vector<const char*> argv = {"runner", "-game", file.c_str(), "-headless"};
  if (noAudio) argv.push_back("-noaudio");
  ParseCommandLine(int(argv.size()), argv.data());
  Runner_Init();
  const bool started = Runner_LoadAndStart();
  uint32_t kind = 0;
  const double voice = CallBuiltin("audio_play_sound", {0, 0, 0}, &kind);
  Audio_Tick();
  const float heard = Peak(1024);
  for (int i = 0; i < 6; ++i) Peak(1024);  // past the sound's end
  Audio_Tick();
  const double playing = CallBuiltin("audio_is_playing", {voice});
  RValue bus;
  RValue_InitUndefined(&bus);
  BuiltinVar_Get(nullptr, BuiltinVar_Find("audio_bus_main"), static_cast<int32_t>(0x80000000u), &bus);
  const bool mainBus = RValue_GetKind(&bus) == kKindStruct && bus.pObj == reinterpret_cast<TdObjectBase*>(Audio_MainBus());
  std::fprintf(stderr, "started=%d enabled=%d voice=%.0f kind=%u heard=%d playing=%g main bus=%d load error=[%s]\n",
               int(started), int(Audio_IsEnabled()), voice, kind, int(heard > 0.1f), playing, int(mainBus),
               GameData_LastLoadError() != nullptr ? GameData_LastLoadError() : "");
  std::fflush(stderr);
  std::_Exit(started ? 0 : 3);
}

TEST(SoundsLoadDeathTest, ThePackedSoundPlaysAndADamagedChunkIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string good = Pack(false);
  EXPECT_EXIT(StartPlayAndReport(good, false), ::testing::ExitedWithCode(0),
              "started=1 enabled=1 voice=400001 kind=0 heard=1 playing=0 main bus=1 load error=\\[\\]");
  EXPECT_EXIT(StartPlayAndReport(good, true), ::testing::ExitedWithCode(0),
              "started=1 enabled=0 voice=nan kind=5 heard=0 playing=nan main bus=0 load error=\\[\\]");
  // A manifest can still turn the audio groups, and with them the audio engine, off.
  const std::string off = Pack(false, R"( "options": { "audioGroups": false },)");
  EXPECT_EXIT(StartPlayAndReport(off, false), ::testing::ExitedWithCode(0),
              "started=1 enabled=0 voice=nan kind=5 heard=0 playing=nan main bus=0 load error=\\[\\]");
  fs::remove_all(fs::path(off).parent_path());
  const std::string damaged = Pack(true);
  EXPECT_EXIT(StartPlayAndReport(damaged, false), ::testing::ExitedWithCode(3),
              "started=0 .*load error=\\[Error on load\nSOND chunk: .*\\]");
  fs::remove_all(fs::path(good).parent_path());
  fs::remove_all(fs::path(damaged).parent_path());
}

}  // namespace sounds_load_test
}  // namespace
