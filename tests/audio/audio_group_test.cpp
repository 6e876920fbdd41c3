// Audio groups through the builtins: the AGRP table packed with the writer, group files beside the
// game loaded on the load thread (and without one), their Save-Load event, damaged files, unloading
// after the group's voices, and the group gains.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/Audio_Group.h"
#include "data/Buffer_Async.h"
#include "data/GameFolders.h"
#include "platform/thread.h"
#include "sound_fixture.h"

namespace {
namespace audio_group_test {

namespace fs = std::filesystem;
using testing_sound::Constant;
using testing_sound::SoundTest;

plat::NativeThread* FailCreate(plat::ThreadEntry, void*, const char*, int* error) {
  *error = 11;
  return nullptr;
}
const plat::ThreadOps kNoThreads = {FailCreate, plat::Thread_RealOps().setPriority, plat::Thread_RealOps().join,
                                    plat::Thread_RealOps().id};

class AudioGroupTest : public SoundTest {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("audio_group_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    GameFolders_SetGameFile((folder_ / "data.win").c_str());
    GameFolders_SetWorkingDirectory((folder_.string() + "/").c_str());
    SoundTest::SetUp();
    // Sound 0 in the main file; 1 and 2 in group 1 ("music"); 3 in group 2 ("voices").
    sounds_.resize(4);
    sounds_[0] = datapack::SoundInfo{"snd_main", "main.wav", datapack::MakeWav(1, 16, 48000, Constant(0.5, 4800))};
    sounds_[1] = datapack::SoundInfo{"snd_a", "a.wav", datapack::MakeWav(1, 16, 48000, Constant(0.5, 48000))};
    sounds_[1]->group = 1;
    sounds_[2] = datapack::SoundInfo{"snd_b", "b.wav", datapack::MakeWav(1, 16, 48000, Constant(0.25, 4800))};
    sounds_[2]->group = 1;
    sounds_[3] = datapack::SoundInfo{"snd_c", "c.wav", datapack::MakeWav(1, 16, 48000, Constant(0.25, 4800))};
    sounds_[3]->group = 2;
  }
  void TearDown() override {
    SoundTest::TearDown();
    plat::Thread_SetOps(nullptr);
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetWorkingDirectory("");
    fs::remove_all(folder_);
  }

  // Packs SOND, AGRP and AUDO (group data in files of their own) and reads them in file order.
  void LoadGame(bool writeGroupFiles = true) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "groups";
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::Chunk& sond = form.Add("SOND");
    datapack::WriteAudioGroups(form.Add("AGRP"), {"audiogroup_default", "music", "voices"});
    datapack::WriteSounds(sond, form.Add("AUDO"), sounds_, true);
    form.AddStrings();
    soundImage_ = form.Build();
    const GameDataImage image{soundImage_.data(), soundImage_.size()};
    uint32_t size = 0;
    uint8_t* chunk = testing_objects::ChunkAt(soundImage_, "SOND", &size);
    Audio_Load(chunk, size, image);
    chunk = testing_objects::ChunkAt(soundImage_, "AGRP", &size);
    AudioGroup_Load(chunk, size, image);
    chunk = testing_objects::ChunkAt(soundImage_, "AUDO", &size);
    Audio_WAVs(chunk, size, image, 0);
    Audio_PrepareSounds();
    if (writeGroupFiles)
      for (int g : {1, 2}) WriteGroupFile(g, datapack::MakeAudioGroupFile(sounds_, g));
  }
  void WriteGroupFile(int group, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder_ / ("audiogroup" + std::to_string(group) + ".dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Frames until the group loaded (the load thread runs on its own).
  static bool WaitLoaded(int group) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Call("audio_group_is_loaded", {group}) != 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Tick(1);
    }
    return Call("audio_group_is_loaded", {group}) == 1;
  }
  // The Save-Load events posted so far, as "type/group_id".
  static std::vector<std::string> LoadEvents() {
    static std::vector<std::string> events;
    events.clear();
    Async_ProcessList([](int32_t event, int32_t map) {
      if (event != kEventSaveLoad) return;
      std::map<std::string, std::string> e;
      g_AsyncNeighbours.forEachEntry(
          map, [](void* user, const char* k, bool, const char* v) { (*static_cast<std::map<std::string, std::string>*>(user))[k] = v; },
          &e);
      events.push_back(e["type"] + "/" + e["group_id"]);
    });
    return events;
  }

  fs::path folder_;
  std::vector<std::optional<datapack::SoundInfo>> sounds_;
};

TEST_F(AudioGroupTest, GroupZeroAndIndicesOutsideTheTable) {
  LoadGame();
  EXPECT_EQ(Call("audio_group_load", {0}), 0);
  EXPECT_EQ(Call("audio_group_is_loaded", {0}), 1);
  EXPECT_EQ(Call("audio_group_load_progress", {0}), 100);
  EXPECT_EQ(Call("audio_group_load", {7}), 0);
  EXPECT_EQ(Call("audio_group_unload", {0}), 0);
  EXPECT_EQ(Call("audio_group_get_gain", {7}), 1);
  EXPECT_EQ(Call("audio_group_is_loaded", {1}), 0);
  EXPECT_EQ(Call("audio_sound_get_audio_group", {3}), 2);
  // A sound of a group that is not loaded cannot play; the main file's can.
  EXPECT_EQ(Call("audio_play_sound", {1, 0, false}), -1);
  EXPECT_TRUE(Printed("Error: audio_play_sound: snd_a is in audio group 1, which is not loaded; load it with "
                      "audio_group_load(1) and play its sounds once the Async Audio Group Load event has come"));
  EXPECT_GE(Call("audio_play_sound", {0, 0, false}), 400000);
}

TEST_F(AudioGroupTest, ALoadPreparesTheSoundsAndPostsOneEvent) {
  LoadGame();
  LoadEvents();
  ASSERT_EQ(Call("audio_group_load", {1}), 1);
  EXPECT_TRUE(Printed("Audio group 1 -> Loading...\n"));
  EXPECT_EQ(Call("audio_group_load", {1}), 0);    // Loading
  EXPECT_EQ(Call("audio_group_unload", {1}), 0);  // Loading
  ASSERT_TRUE(WaitLoaded(1));
  EXPECT_TRUE(Printed("Audio group 1 -> Loaded\n"));
  EXPECT_EQ(Call("audio_group_load_progress", {1}), 100);
  EXPECT_EQ(Call("audio_group_load", {1}), 0);  // Loaded
  Tick(20);
  EXPECT_EQ(LoadEvents(), std::vector<std::string>{"audiogroup_load/1"});
  Tick(20);
  EXPECT_TRUE(LoadEvents().empty());
  // The group's sounds play from the group file's data.
  const double v = Call("audio_play_sound", {2, 0, false});
  ASSERT_GE(v, 400000);
  Tick(20);
  EXPECT_NEAR(Peak(Render(480)), 0.25 * std::sqrt(0.5), 0.01);  // a centred mono voice
  EXPECT_EQ(Call("audio_group_is_loaded", {2}), 0);
}

TEST_F(AudioGroupTest, WithoutALoadThreadTheSoundsArePreparedAtOnce) {
  LoadGame();
  plat::Thread_SetOps(&kNoThreads);
  LoadEvents();
  ASSERT_EQ(Call("audio_group_load", {2}), 1);
  EXPECT_EQ(Call("audio_group_is_loaded", {2}), 0);  // Loaded at the next update
  Tick(0);
  EXPECT_EQ(Call("audio_group_is_loaded", {2}), 1);
  Tick(0);
  EXPECT_EQ(LoadEvents(), std::vector<std::string>{"audiogroup_load/2"});
}

TEST_F(AudioGroupTest, MissingAndDamagedFilesLeaveTheGroupUnloaded) {
  LoadGame(false);
  EXPECT_EQ(Call("audio_group_load", {1}), 0);
  EXPECT_TRUE(Printed("Failed to load audiogroup1.dat\n"));
  EXPECT_EQ(Call("audio_group_load_progress", {1}), 0);

  const std::vector<uint8_t> good = datapack::MakeAudioGroupFile(sounds_, 1);
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(value >> (8 * i));
    return b;
  };
  const uint32_t firstEntry = good[20] | good[21] << 8 | good[22] << 16 | uint32_t(good[23]) << 24;
  const std::vector<std::vector<uint8_t>> damaged = {
      patched(8, 0x4f445541 + 1),                 // a tag other than "AUDO"
      patched(12, 0),                             // a chunk size of 0
      patched(12, uint32_t(good.size())),         // a chunk running past the end of the file
      patched(16, 0x10000000),                    // a count beyond the chunk
      patched(20, uint32_t(good.size())),         // an entry past the end of the file
      patched(firstEntry, uint32_t(good.size())),  // an entry's bytes running past the end
      std::vector<uint8_t>(good.begin(), good.begin() + 10),
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    debug.text.clear();
    WriteGroupFile(1, damaged[i]);
    EXPECT_EQ(Call("audio_group_load", {1}), 0) << i;
    EXPECT_TRUE(Printed("Format error loading audiogroup1.dat\n")) << i << debug.text;
    EXPECT_EQ(Call("audio_group_is_loaded", {1}), 0) << i;
  }
  // The first four bytes are not read: a file without "FORM" loads.
  WriteGroupFile(1, patched(0, 0x12345678));
  EXPECT_EQ(Call("audio_group_load", {1}), 1);
  EXPECT_TRUE(WaitLoaded(1));
}

TEST_F(AudioGroupTest, UnloadWaitsForTheGroupsVoices) {
  LoadGame();
  ASSERT_EQ(Call("audio_group_load", {1}), 1);
  ASSERT_TRUE(WaitLoaded(1));
  const double v = Call("audio_play_sound", {1, 0, true});
  ASSERT_GE(v, 400000);
  Tick(20);
  ASSERT_EQ(Call("audio_group_unload", {1}), 1);
  EXPECT_TRUE(Printed("Audio group 1 -> Unloading...\n"));
  EXPECT_EQ(Call("audio_group_is_loaded", {1}), 0);
  EXPECT_NE(AudioGroup_Get(1)->fileImage, nullptr);  // the voice is still fading out
  EXPECT_GT(Audio_GetSound(1)->alBuffer, 0);
  // The fading stop ends the voice a few frames later; the frame after that releases the group.
  Tick(20);
  EXPECT_NE(AudioGroup_Get(1)->fileImage, nullptr);
  int frames = 1;
  while (AudioGroup_Get(1)->fileImage != nullptr && frames < 10) {
    Tick(20);
    ++frames;
  }
  EXPECT_GT(frames, 2);
  EXPECT_EQ(Call("audio_is_playing", {v}), 0);
  EXPECT_EQ(AudioGroup_Get(1)->fileImage, nullptr);
  EXPECT_EQ(Audio_GetSound(1)->alBuffer, -1);
  EXPECT_TRUE(Printed("Audio group 1 -> Unloaded\n"));
  // And loads again.
  ASSERT_EQ(Call("audio_group_load", {1}), 1);
  EXPECT_TRUE(WaitLoaded(1));
  EXPECT_GE(Call("audio_play_sound", {1, 0, false}), 400000);
}

TEST_F(AudioGroupTest, GroupGainsFadeOnTheFrameClock) {
  LoadGame();
  EXPECT_EQ(Call("audio_group_get_gain", {1}), 1);
  Call("audio_group_set_gain", {1, 0.5, 1000});
  Tick(500);
  EXPECT_NEAR(Call("audio_group_get_gain", {1}), 0.75, 1e-3);
  Tick(600);
  EXPECT_NEAR(Call("audio_group_get_gain", {1}), 0.5, 1e-6);
  Call("audio_group_set_gain", {2, -3, 0});
  Tick(0);
  EXPECT_EQ(Call("audio_group_get_gain", {2}), 0);
  EXPECT_EQ(Call("audio_group_get_gain", {0}), 1);
}

}  // namespace audio_group_test
}  // namespace
