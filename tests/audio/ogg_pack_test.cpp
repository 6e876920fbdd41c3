// Ogg Vorbis sounds and audio groups from a manifest through the datapack command to the runner's
// readers: streamed files copied beside the game data, compressed and decoded-on-load data in the
// group file, the group loaded and its sounds played; manifests the packer refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/Audio_Group.h"
#include "datapack/Command.h"
#include "ogg_fixture.h"

namespace {
namespace ogg_pack_test {

namespace fs = std::filesystem;
using testing_sound::Constant;

class OggPackTest : public testing_ogg::OggTest {
 protected:
  void SetUp() override {
    OggTest::SetUp();
    fs::create_directories(folder_ / "src");
  }
  void WriteSource(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder_ / "src" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The datapack command on the manifest text, writing game.win into the game folder.
  int Pack(const std::string& manifest, std::string* error) {
    std::ofstream(folder_ / "src" / "game.json") << manifest;
    const std::string in = (folder_ / "src" / "game.json").string(), out = (folder_ / "game.win").string();
    const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int code = datapack::RunCommand(4, argv);
    *error = testing::internal::GetCapturedStderr();
    (void)testing::internal::GetCapturedStdout();
    return code;
  }
  // The packed SOND, AGRP and AUDO read in file order by the runner's readers.
  void ReadPacked() {
    soundImage_ = ReadAll(folder_ / "game.win");
    const GameDataImage image{soundImage_.data(), soundImage_.size()};
    uint32_t size = 0;
    uint8_t* chunk = testing_objects::ChunkAt(soundImage_, "SOND", &size);
    ASSERT_NE(chunk, nullptr);
    Audio_Load(chunk, size, image);
    chunk = testing_objects::ChunkAt(soundImage_, "AGRP", &size);
    ASSERT_NE(chunk, nullptr);
    AudioGroup_Load(chunk, size, image);
    chunk = testing_objects::ChunkAt(soundImage_, "AUDO", &size);
    Audio_WAVs(chunk, size, image, 0);
    Audio_PrepareSounds();
  }
};

TEST_F(OggPackTest, PackedOggKindsAndAGroupFilePlayInTheRunner) {
  const std::vector<uint8_t> song = MakeOgg(2, 48000, 24000), layer = MakeOgg(1, 48000, 4800);
  WriteSource("song.ogg", song);
  WriteSource("layer.ogg", layer);
  WriteSource("beep.wav", datapack::MakeWav(1, 16, 48000, Constant(0.5, 4800)));
  std::string error;
  ASSERT_EQ(Pack(R"({ "header": { "name": "packed" }, "options": { "audioGroups": true },
    "audioGroupNames": ["audiogroup_default", "music"],
    "sounds": [
      { "name": "snd_beep", "file": "beep.wav" },
      { "name": "snd_song", "file": "song.ogg", "kind": 1 },
      { "name": "snd_layer", "file": "layer.ogg", "kind": 102, "group": 1 },
      { "name": "snd_whole", "file": "layer.ogg", "kind": 103, "group": 1 },
      { "name": "snd_beep1", "file": "beep.wav", "group": 1 }
    ] })",
                 &error),
            0)
      << error;
  // The streamed file lies beside the game data; the group's data is in its own file.
  EXPECT_EQ(ReadAll(folder_ / "song.ogg"), song);
  ASSERT_TRUE(fs::exists(folder_ / "audiogroup1.dat"));
  EXPECT_GT(fs::file_size(folder_ / "audiogroup1.dat"), 2 * layer.size());
  ReadPacked();
  EXPECT_EQ(AudioGroup_Count(), 2);
  EXPECT_EQ(std::string(AudioGroup_GetName(1)), "music");
  EXPECT_EQ(Call("audio_play_sound", {2, 0, false}), -1);  // group 1 is not loaded yet
  ASSERT_EQ(Call("audio_group_load", {1}), 1);
  Tick(0);
  ASSERT_EQ(Call("audio_group_is_loaded", {1}), 1);
  int32_t size = 0;
  alGetBufferi(uint32_t(Audio_GetSound(3)->alBuffer), AL_SIZE, &size);
  EXPECT_EQ(size, 2 * 4800);  // decoded from the group file
  for (int sound : {0, 1, 2, 3, 4}) {
    const double v = Call("audio_play_sound", {sound, 0, false});
    ASSERT_GE(v, 400000) << sound;
    Tick(20);
    EXPECT_GT(Peak(Render(960)), 0.05f) << sound;
    // Stopped and freed at once; a source whose stream is still being stopped goes to no other sound.
    Call("audio_stop_sound", {v});
    Tick(0);
    Tick(0);
  }
  EXPECT_FALSE(Printed("OpenAL error")) << debug.text;
}

TEST_F(OggPackTest, ThePackerRefusesOggKindsWithoutOggDataAndUnknownGroups) {
  WriteSource("ok.ogg", MakeOgg(1, 48000, 480));
  WriteSource("beep.wav", datapack::MakeWav(1, 16, 48000, Constant(0.5, 10)));
  std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7};
  page.insert(page.end(), {1, 'o', 'p', 'u', 's', 0, 0});
  WriteSource("other.ogg", page);
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"("sounds": [{ "name": "s", "file": "beep.wav", "kind": 102 }])", "sounds[0].file: \"beep.wav\" is not Ogg data (kind 102)"},
      {R"("sounds": [{ "name": "s", "file": "other.ogg", "kind": 1 }])",
       "sounds[0].file: \"other.ogg\" is not Ogg Vorbis data (kind 1)"},
      {R"("sounds": [{ "name": "s", "file": "ok.ogg" }])", "sounds[0].file: \"ok.ogg\""},
      {R"("audioGroupNames": ["a"], "sounds": [{ "name": "s", "file": "ok.ogg", "kind": 102, "group": 1 }])",
       "sounds[0].group: no audio group 1 in \"audioGroupNames\""},
      {R"("audioGroupNames": [], "sounds": [])", "audioGroupNames: needs group 0's name at least"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Pack(R"({ "header": { "name": "x" }, )" + c.body + "}", &error), 1) << c.body;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(folder_ / "game.win")) << c.body;
  }
}

}  // namespace ogg_pack_test
}  // namespace
