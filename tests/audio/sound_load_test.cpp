// Sounds from the packer to the runner: WAVE sounds of a manifest through the datapack command and
// the SOND and AUDO readers (kinds, a null record, equal names, groups, sample data, lengths), the
// sound ids of the four tables, and damaged counts and offsets that fail the load.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "datapack/Command.h"
#include "datapack/Manifest.h"
#include "sound_fixture.h"

namespace {
namespace sound_load_test {

namespace fs = std::filesystem;
using testing_sound::Constant;
using testing_sound::SoundTest;

class SoundLoadTest : public SoundTest {
 protected:
  // The random suffix keeps test processes that run side by side from sharing a folder and
  // removing each other's files.
  void SetUp() override {
    SoundTest::SetUp();
    folder_ = fs::temp_directory_path() / ("sound_load_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    SoundTest::TearDown();
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so it closes at the end of this statement and the bytes are in
    // the file before a later Pack opens it.
    std::ofstream(folder_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          std::streamsize(bytes.size()));
  }
  // Runs the datapack command on the manifest text; its exit code, its error text in *error.
  int Pack(const std::string& manifest, std::string* error) {
    std::ofstream(folder_ / "game.json") << manifest;
    // Both paths need named strings, because argv keeps their c_str() pointers until RunCommand
    // returns.
    const std::string in = (folder_ / "game.json").string(), out = (folder_ / "game.win").string();
    const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
    // gtest allows one stderr capture at a time, so each capture must be ended by
    // GetCapturedStderr before Pack runs again.
    testing::internal::CaptureStderr();
    const int code = datapack::RunCommand(4, argv);
    *error = testing::internal::GetCapturedStderr();
    return code;
  }
  // The packed file's SOND and AUDO read by the runner's readers.
  bool ReadPacked() {
    // If the file cannot be opened the iterators yield nothing and soundImage_ ends up empty,
    // rather than keeping the bytes of an earlier image.
    std::ifstream in(folder_ / "game.win", std::ios::binary);
    soundImage_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return ReadSoundImage();
  }
  // Rewrites the u32 at a position of a chunk's body.
  void Patch(const char (&tag)[5], uint32_t pos, uint32_t value) {
    uint32_t size = 0;
    // The body pointer points into soundImage_ itself, so the write changes what the next
    // ReadSoundImage sees. The caller must keep pos + 4 within the body; memcpy avoids any demand
    // on alignment.
    uint8_t* body = testing_objects::ChunkAt(soundImage_, tag, &size);
    std::memcpy(body + pos, &value, 4);
  }
  // In AUDO, position 0 holds the count and position 4 the first entry's offset, which counts from
  // the start of the image and not from the chunk.
  uint32_t Read(const char (&tag)[5], uint32_t pos) {
    uint32_t size = 0, value = 0;
    std::memcpy(&value, testing_objects::ChunkAt(soundImage_, tag, &size) + pos, 4);
    return value;
  }

  fs::path folder_;
};

// Sound ids are positions in this list and the null takes one too, so wide.wav gets id 3 and not
// 2. The name snd_click appears twice on purpose, for the lookup by name.
constexpr const char* kManifest = R"({
  "header": { "name": "sounds" },
  "options": { "audioGroups": true },
  "sounds": [
    { "name": "snd_click", "file": "click.wav", "volume": 0.5, "group": 3 },
    { "name": "snd_hum", "file": "hum.wav", "kind": 101 },
    null,
    { "name": "snd_click", "file": "wide.wav", "kind": 104 }
  ]
})";

TEST_F(SoundLoadTest, AManifestsSoundsReachTheRunnerAsPacked) {
  // Lengths follow from frames divided by rate: 4800 / 48000 is 0.1 s, 24000 / 24000 is 1 s, and
  // 96000 stereo frames at 48000 Hz are 2 s.
  const std::vector<uint8_t> click = datapack::MakeWav(1, 16, 48000, Constant(0.5, 4800));
  const std::vector<uint8_t> hum = datapack::MakeWav(1, 8, 24000, Constant(0.5, 24000));
  const std::vector<uint8_t> wide = datapack::MakeWav(2, 16, 48000, Constant(0.25, 96000, 2));
  WriteFile("click.wav", click);
  WriteFile("hum.wav", hum);
  WriteFile("wide.wav", wide);
  std::string error;
  ASSERT_EQ(Pack(kManifest, &error), 0) << error;
  ASSERT_TRUE(ReadPacked());
  ASSERT_EQ(Audio_SoundCount(), 4);
  // These three arrays are indexed by sound id; a nullptr here marks the null record and picks the
  // other branch of the loop.
  const std::vector<uint8_t>* data[] = {&click, &hum, nullptr, &wide};
  const char* files[] = {"click.wav", "hum.wav", nullptr, "wide.wav"};
  const float lengths[] = {0.1f, 1.0f, 0, 2.0f};
  for (int32_t i = 0; i < 4; ++i) {
    cAudio_Sound* s = Audio_GetSound(i);
    // A null record keeps its id but has no sound and no name; only Audio_GetName replaces the
    // missing name with a text.
    if (data[i] == nullptr) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(Audio_GetSoundName(i), nullptr);
      EXPECT_STREQ(Audio_GetName(i), "<undefined>");
      continue;
    }
    ASSERT_NE(s, nullptr) << i;
    EXPECT_STREQ(s->fileName, files[i]);
    EXPECT_EQ(s->audioGroup, 0) << "no audio groups: every sound is group 0";
    EXPECT_FALSE(s->streamed || s->compressed || s->decompressOnLoad) << i;
    // The embedded data begins with its u32 length, and the whole WAVE file follows from byte 4,
    // header included.
    uint32_t length = 0;
    std::memcpy(&length, s->embeddedData, 4);
    ASSERT_EQ(length, data[i]->size());
    EXPECT_EQ(std::memcmp(s->embeddedData + 4, data[i]->data(), length), 0) << i;
    EXPECT_GT(s->alBuffer, 0) << i;
    EXPECT_FLOAT_EQ(Audio_GetSoundLength(i), lengths[i]) << i;
    EXPECT_EQ(Audio_GetType(i), 0);
  }
  EXPECT_FLOAT_EQ(Audio_GetSound(0)->gain.current, 0.5f);
  EXPECT_STREQ(Audio_GetName(1), "snd_hum");
  EXPECT_EQ(Audio_FindSoundByName("snd_click"), 3) << "the last of equal names";
  // The lookup by name is case-sensitive.
  EXPECT_EQ(Audio_FindSoundByName("SND_CLICK"), -1);
  // A voice names its sound.
  const double v = Call("audio_play_sound", {1, 0, false});
  ASSERT_NE(v, -1);
  // Audio_GetName and Audio_GetSoundLength take voice ids as well as sound ids, and answer a voice
  // id with the data of the sound it plays.
  EXPECT_STREQ(Audio_GetName(int32_t(v)), "snd_hum");
  EXPECT_FLOAT_EQ(Audio_GetSoundLength(int32_t(v)), 1.0f);
}

TEST_F(SoundLoadTest, ThePackerRefusesWhatTheRunnerCannotPlay) {
  std::vector<uint8_t> wav24 = datapack::MakeWav(1, 16, 48000, Constant(0.5, 10));
  // The header fields patched in this test are 16-bit little-endian with a high byte of 0, so
  // writing the low byte alone sets the whole value.
  wav24[34] = 24;  // bits per sample
  std::vector<uint8_t> floatWav = datapack::MakeWav(1, 16, 48000, Constant(0.5, 10));
  floatWav[20] = 3;  // IEEE float
  std::vector<uint8_t> quad = datapack::MakeWav(1, 16, 48000, Constant(0.5, 12));
  // Offset 22 is the channel count. Twelve samples still divide evenly into three frames of four
  // channels, so the channel count is the only thing wrong.
  quad[22] = 4;
  WriteFile("a.wav", wav24);
  WriteFile("b.wav", floatWav);
  WriteFile("c.wav", quad);
  // A RIFF header with the WAVE mark and no chunks after it.
  WriteFile("d.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  WriteFile("ok.wav", datapack::MakeWav(1, 16, 48000, Constant(0.5, 10)));
  // The error is searched for as a part of stderr, so the last case, with only "sounds[0]", leaves
  // the wording about the unknown key open.
  const struct {
    std::string sound;
    std::string error;
  } cases[] = {
      {R"({ "name": "s", "file": "a.wav" })", "sounds[0].file: \"a.wav\" has samples of neither 8 nor 16 bits"},
      {R"({ "name": "s", "file": "b.wav" })", "sounds[0].file: \"b.wav\" is not PCM"},
      {R"({ "name": "s", "file": "c.wav" })", "sounds[0].file: \"c.wav\" has neither one nor two channels"},
      {R"({ "name": "s", "file": "d.wav" })", "sounds[0].file: \"d.wav\" has no format chunk"},
      {R"({ "name": "s", "file": "none.wav" })", "sounds[0].file: cannot open \"none.wav\""},
      {R"({ "name": "s", "file": "ok.wav", "kind": 50 })", "sounds[0].file: \"ok.wav\" is not Ogg data (kind 50)"},
      {R"({ "name": "s", "file": "ok.wav", "kind": 103 })", "sounds[0].file: \"ok.wav\" is not Ogg data (kind 103)"},
      {R"({ "file": "ok.wav" })", "sounds[0]: needs a name"},
      {R"({ "name": "s", "file": "ok.wav", "loop": true })", "sounds[0]"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Pack(R"({ "header": { "name": "x" }, "sounds": [)" + c.sound + "] }", &error), 1) << c.sound;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // All cases share one folder, so a game.win left behind by one case would also fail the ones
    // after it.
    EXPECT_FALSE(fs::exists(folder_ / "game.win")) << c.sound;
  }
}

TEST_F(SoundLoadTest, KindsSoundIdsAndGroups) {
  std::vector<std::optional<datapack::SoundInfo>> sounds = testing_sound::DefaultSounds();
  // LoadSounds takes the records directly, so kinds 50 and 103 can carry WAVE bytes here, which
  // the packer command refuses.
  for (int32_t kind : {-3, 50, 100, 102, 103, 104}) {
    datapack::SoundInfo s{"k" + std::to_string(kind), "", datapack::MakeWav(1, 16, 48000, Constant(0.1, 10))};
    s.kind = kind;
    s.group = 2;
    sounds.push_back(s);
  }
  ASSERT_TRUE(LoadSounds(sounds));
  struct Flags {
    int streamed, compressed, decode;
  };
  // In the order of the kinds above: 50 and 100 are streamed and compressed, 102 is only
  // compressed, 103 is decoded on load, and -3 and 104 set no flag.
  const Flags want[] = {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  for (int32_t k = 0; k < 6; ++k) {
    // The default sounds take ids 0 to 3, so the added kinds start at 4: kind 50 is id 5 and kind
    // 102 is id 7.
    const cAudio_Sound* s = Audio_GetSound(4 + k);
    EXPECT_EQ(s->streamed, want[k].streamed) << k;
    EXPECT_EQ(s->compressed, want[k].compressed) << k;
    EXPECT_EQ(s->decompressOnLoad, want[k].decode) << k;
    EXPECT_EQ(s->audioGroup, 0);
  }
  EXPECT_EQ(Audio_GetType(5), 1);  // streamed
  EXPECT_EQ(Audio_GetType(7), 0);  // compressed in memory
  // Sounds that need the stream player do not play yet; their plays fail.
  EXPECT_EQ(Call("audio_play_sound", {5, 0, false}), -1);
  EXPECT_EQ(Audio_GetSound(400003), Audio_GetSound(3)) << "a voice id taken as a sound id: asset id % 100000";
  EXPECT_EQ(Audio_GetSound(150000), nullptr);
  EXPECT_EQ(Audio_GetSound(399999), nullptr);
  EXPECT_EQ(Audio_GetSound(-1), nullptr);
  // Ten ids minus the null record leave nine. The sounds that asked for group 2 are counted here
  // too.
  EXPECT_EQ(Audio_GroupGetAssets(0).size(), 9u);
  // Id 5 is a streamed sound of the image but not a stream made by audio_create_stream, so it is
  // refused.
  EXPECT_EQ(Call("audio_destroy_stream", {5}), -1);
  EXPECT_TRUE(Printed("audio_destroy_stream : Invalid stream id: 5\n"));
  EXPECT_EQ(Call("audio_create_stream", {"no_such_file.ogg"}), -1);
  EXPECT_TRUE(Printed("audio_create_stream : could not file file 'no_such_file.ogg'\n"));
}

// Damaged counts and offsets fail the load with the reader's message; an AUDO index past the
// entries only leaves its sound without data.
TEST_F(SoundLoadTest, DamagedCountsAndOffsetsFailTheLoad) {
  struct Damage {
    bool audo;
    uint32_t pos;
    uint32_t value;  // 0: the image size plus 16
    const char* message;
  };
  // Position 0 is a chunk's count and position 4 its first offset. The count 0x40000000 times 4
  // bytes is 0x100000000, which wraps to 0 in 32 bits, so a size check done in 32 bits would let
  // it pass.
  const Damage damages[] = {
      {false, 0, 0x40000000, "SOND chunk"},
      {false, 4, 0, "SOND chunk"},
      {true, 0, 0x40000000, "AUDO chunk"},
      {true, 4, 0, "AUDO chunk"},
  };
  for (const Damage& d : damages) {
    // A fresh image for each case, so that only one field is damaged at a time.
    LoadSounds(testing_sound::DefaultSounds());
    const uint32_t value = d.value != 0 ? d.value : uint32_t(soundImage_.size() + 16);
    if (d.audo) Patch("AUDO", d.pos, value);
    else Patch("SOND", d.pos, value);
    // Cleared after the good load, so a message found below can only come from the damaged read.
    GameData_ClearLoadErrors();
    EXPECT_FALSE(ReadSoundImage()) << d.message << d.pos;
    // The last error may be null, and building a std::string from null is undefined, hence the
    // empty text instead.
    EXPECT_NE(std::string(GameData_LastLoadError() ? GameData_LastLoadError() : "").find(d.message),
              std::string::npos);
  }
  // An entry whose length runs past the file.
  LoadSounds(testing_sound::DefaultSounds());
  const uint32_t huge = 0x7FFFFFF0;
  // The offset leads to the first entry's length field. The value stays positive as a signed
  // 32-bit number, so a test for negative lengths alone would not catch it.
  std::memcpy(soundImage_.data() + Read("AUDO", 4), &huge, 4);
  GameData_ClearLoadErrors();
  EXPECT_FALSE(ReadSoundImage());
  EXPECT_NE(std::string(GameData_LastLoadError()).find("runs past the end of the file"), std::string::npos);
  // An AUDO index past the count: no data, no error, and the sound does not play.
  std::vector<std::optional<datapack::SoundInfo>> sounds = testing_sound::DefaultSounds();
  // The optional must hold a value here, so the index cannot be that of the null record.
  sounds[1]->audoIndex = 7;
  GameData_ClearLoadErrors();
  ASSERT_TRUE(LoadSounds(sounds));
  EXPECT_EQ(Audio_GetSound(1)->embeddedData, nullptr);
  EXPECT_EQ(Call("audio_play_sound", {1, 0, false}), -1);
  EXPECT_NE(Call("audio_play_sound", {0, 0, false}), -1);
}

}  // namespace sound_load_test
}  // namespace
