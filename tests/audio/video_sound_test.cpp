// A video's sound through the mixer: the runner's start-up gives the video player the audio
// engine's sample streams; a clip with a tone (written in the test with the libav encoders) opened
// with video_open plays on the test device at the volume video_set_volume asked for before its
// stream existed; a sample stream that runs dry plays again when samples come; closing the video
// stops its sound; with audio off no stream opens and video_get_volume answers 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/Runner_Main.h"
#include "audio/Audio_SampleStream.h"
#include "data/GameFolders.h"
#include "input/Video_Functions.h"
#include "input/Video_Player.h"
#include "platform/video.h"
#include "sound_fixture.h"

namespace {
namespace video_sound_test {

namespace fs = std::filesystem;
using testing_sound::SoundTest;

// The clip's tone: a 440 Hz sine of peak 8000 in 16 bits.
constexpr float kTonePeak = 8000.0f / 32768.0f;
// What the mixer gives each output channel of a stereo sound straight ahead (constant power).
const float kStereoShare = std::sqrt(0.5f);

class VideoSoundTest : public SoundTest {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      int32_t id = -1;
      if (!Function_Find("video_open", &id)) InitVideoFunctions();
      return true;
    }();
    (void)registered;
    SoundTest::SetUp();
    Runner_InstallVideoAudio();
    // The clips go into the game's bundle folder, where video_open finds them by name.
    folder_ = fs::temp_directory_path() / ("video_sound_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    folder_ = fs::canonical(folder_);
    GameFolders_SetGameFile((folder_ / "data.win").c_str());
    GameFolders_SetWorkingDirectory((folder_.string() + "/").c_str());
  }
  void TearDown() override {
    Video_End();
    g_VideoAudioNeighbours = VideoAudioNeighbours_Defaults();
    SoundTest::TearDown();
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetWorkingDirectory(nullptr);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // A clip without pictures holding `seconds` of the tone.
  std::string ToneClip(int32_t seconds) {
    std::string error;
    EXPECT_TRUE(plat::Video_WriteClip((folder_ / "tone.nut").c_str(), "nut", 4, 2, 0, 25, nullptr, 48000 * seconds,
                                      &error))
        << error;
    return "tone.nut";
  }
  // One game frame of 10 ms: the video's step, the audio tick, and the device mixing the frame's
  // 480 sample frames; the peak of what was mixed.
  float Frame() {
    Video_Update();
    Tick(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the session's thread follows the clock
    return Peak(Render(480));
  }

  fs::path folder_;
};

TEST_F(VideoSoundTest, AVideosToneIsMixedAtTheVolumeAskedForBeforeItsStreamExisted) {
  Call("video_open", {ToneClip(2).c_str()});
  Call("video_set_volume", {0.5});
  // Until the stream is there the volume waits; once it is, what is mixed carries it.
  bool applied = false;
  float loudest = 0, last = 0;
  for (int i = 0; i < 150; ++i) {
    last = Frame();
    loudest = std::max(loudest, last);
    if (!applied && Call("video_get_volume") == 0.5) applied = true;
  }
  EXPECT_TRUE(applied) << debug.text;
  EXPECT_NEAR(last, 0.5f * kTonePeak * kStereoShare, 0.005f) << "the tone at half volume";
  EXPECT_LE(loudest, kTonePeak * kStereoShare + 0.005f) << "never louder than the clip";

  // Closed: the stream's sound stops with it. The status answers 0 as soon as the close is asked
  // for; the stream goes in the step after the session's thread has reported the close.
  Call("video_close");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Video_GetState() != kVideoShutDown && std::chrono::steady_clock::now() < until) Frame();
  ASSERT_EQ(Video_GetState(), kVideoShutDown);
  Frame();
  EXPECT_EQ(Frame(), 0.0f);
}

TEST_F(VideoSoundTest, ASampleStreamThatRanDryPlaysAgainAndClosing) {
  const int32_t stream = Audio_OpenSampleStream(48000, 2);
  ASSERT_GE(stream, 0);
  const std::vector<float> quarter(2400 * 2, 0.25f), half(2400 * 2, 0.5f);
  Audio_PushSamples(stream, quarter.data(), 2400);
  EXPECT_EQ(Peak(Render(480)), 0.0f) << "the samples wait for the frame tick";
  Tick();
  const std::vector<float> played = Render(4800);
  EXPECT_NEAR(Peak(std::vector<float>(played.begin(), played.begin() + 2400 * 2)), 0.25f * kStereoShare, 0.001f);
  EXPECT_EQ(Peak(std::vector<float>(played.begin() + 2400 * 2, played.end())), 0.0f) << "ran dry";
  Tick();
  Audio_PushSamples(stream, half.data(), 2400);
  Tick();
  EXPECT_NEAR(Peak(Render(480)), 0.5f * kStereoShare, 0.001f) << "plays again, without the played block";
  Audio_CloseSampleStream(stream);
  EXPECT_EQ(Peak(Render(480)), 0.0f);
  Audio_PushSamples(stream, half.data(), 2400);  // a closed stream takes nothing
  Tick();
  EXPECT_EQ(Peak(Render(480)), 0.0f);
}

class VideoSoundOffTest : public VideoSoundTest {
 protected:
  bool SwitchedOff() const override { return true; }
};

TEST_F(VideoSoundOffTest, WithAudioOffNoStreamOpensAndTheVolumeAnswersOne) {
  EXPECT_EQ(Audio_OpenSampleStream(48000, 2), -1);
  Call("video_open", {ToneClip(1).c_str()});
  Call("video_set_volume", {0.5});
  for (int i = 0; i < 30; ++i) {
    Video_Update();
    testing_audio::ManualClock::counter += 10000;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(Call("video_get_volume"), 1);
}

}  // namespace video_sound_test
}  // namespace
