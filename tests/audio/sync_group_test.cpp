// Sync groups through the builtins with their "Ogg Sync Thread" workers on the test device: the
// track limit, clamped sums, loops of two lengths, draining to stopped, pause and resume, gain
// ramps, tracks of another layout, a first track without data, failed opens and failed workers,
// destroyed groups and the debug display's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio/Audio_Stream.h"
#include "ogg_fixture.h"
#include "vm/DebugOverlay.h"

namespace {
namespace sync_group_test {

using testing_ogg::kCompressed;
using testing_ogg::kStreamed;

class SyncGroupTest : public testing_ogg::OggTest {
 protected:
  bool RealThreads() const override { return true; }

  // Plays the device for a while in small blocks, giving the group's worker time to refill.
  static std::vector<float> Play(int32_t frames) {
    std::vector<float> out;
    for (int32_t done = 0; done < frames; done += 1024) {
      std::this_thread::sleep_for(std::chrono::milliseconds(18));
      Tick(20);
      const std::vector<float> block = Render(std::min(1024, frames - done));
      out.insert(out.end(), block.begin(), block.end());
    }
    return out;
  }
  // Frames until the condition holds (at most about five seconds).
  template <typename F>
  static bool Until(F done) {
    for (int i = 0; i < 250 && !done(); ++i) Play(1024);
    return done();
  }
  static double Group(bool loop) { return Call("audio_create_sync_group", {loop ? 1 : 0}); }
};

TEST_F(SyncGroupTest, ATrackLimitAndAClampedSum) {
  const auto loud = MakeOgg(2, 48000, 48000, 0.9);
  ASSERT_TRUE(LoadSounds({Sound("loud", kCompressed, loud), Sound("loud2", kStreamed, loud)}));
  const double g = Group(false);
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 0}), 0);
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 1}), 1);
  // 128 sources: 32 tracks a group.
  for (int i = 2; i < 32; ++i) ASSERT_EQ(Call("audio_play_in_sync_group", {g, 0}), i);
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 0}), -1);
  EXPECT_TRUE(Printed("Warning: Audio sync groups cannot contain more than 32 tracks.\n"));
  Call("audio_destroy_sync_group", {g});

  // Two tracks of the same tone at 0.9 of full scale: the sum clamps at +-32767.
  const double h = Group(false);
  Call("audio_play_in_sync_group", {h, 0});
  Call("audio_play_in_sync_group", {h, 1});
  Call("audio_start_sync_group", {h});
  ASSERT_TRUE(Until([&] { return Call("audio_sync_group_is_playing", {h}) == 1; }));
  const std::vector<float> out = Play(16384);
  const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
  EXPECT_NEAR(*hi, 32767.0f / 32768, 1e-6);
  EXPECT_NEAR(*lo, -32767.0f / 32768, 1e-6);
}

TEST_F(SyncGroupTest, LoopsOfTwoLengthsDrainingPauseAndDestroy) {
  ASSERT_TRUE(LoadSounds({Sound("short", kCompressed, MakeOgg(1, 48000, 14400)),
                          Sound("long", kCompressed, MakeOgg(1, 48000, 24000))}));
  const double g = Group(true);
  EXPECT_EQ(Call("audio_sync_group_get_track_pos", {g}), -1);  // not played yet
  Call("audio_start_sync_group", {g});                         // no tracks: nothing
  Play(2048);
  EXPECT_EQ(Call("audio_sync_group_is_playing", {g}), 0);
  Call("audio_play_in_sync_group", {g, 0});
  Call("audio_play_in_sync_group", {g, 1});
  Call("audio_start_sync_group", {g});
  ASSERT_TRUE(Until([&] { return Call("audio_sync_group_is_playing", {g}) == 1; }));
  // Looping on their own lengths, the position stays below the longer one.
  double highest = 0;
  for (int i = 0; i < 40; ++i) {
    Play(2048);
    const double pos = Call("audio_sync_group_get_track_pos", {g});
    EXPECT_LT(pos, 0.5) << i;
    highest = std::max(highest, pos);
  }
  EXPECT_GT(highest, 0.1);
  EXPECT_EQ(Call("audio_sync_group_is_playing", {g}), 1);

  Call("audio_pause_sync_group", {g});
  ASSERT_TRUE(Until([&] { return Call("audio_sync_group_is_paused", {g}) == 1; }));
  EXPECT_EQ(Call("audio_sync_group_is_playing", {g}), 1);
  EXPECT_LT(Peak(Play(2048)), 1e-6f);
  Call("audio_resume_sync_group", {g});
  ASSERT_TRUE(Until([&] { return Call("audio_sync_group_is_paused", {g}) == 0; }));
  EXPECT_GT(Peak(Play(4096)), 0.1f);

  Call("audio_destroy_sync_group", {g});
  EXPECT_EQ(Call("audio_sync_group_get_track_pos", {g}), -1);
  EXPECT_EQ(Call("audio_sync_group_is_playing", {g}), 0);

  // Without a loop the group plays its longest track out, drains and stops.
  const double once = Group(false);
  EXPECT_EQ(once, g);  // the emptied slot is taken again
  Call("audio_play_in_sync_group", {once, 0});
  Call("audio_play_in_sync_group", {once, 1});
  Call("audio_start_sync_group", {once});
  ASSERT_TRUE(Until([&] { return Call("audio_sync_group_is_playing", {once}) == 1; }));
  ASSERT_TRUE(Until([&] { return Call("audio_sync_group_is_playing", {once}) == 0; }));
  EXPECT_LT(Peak(Play(2048)), 1e-6f);
}

TEST_F(SyncGroupTest, ATrackGainChangeRampsAcrossTheNextBlock) {
  ASSERT_TRUE(LoadSounds({Sound("tone", kCompressed, MakeOgg(1, 48000, 96000))}));
  const double g = Group(true);
  Call("audio_play_in_sync_group", {g, 0});
  Call("audio_start_sync_group", {g});
  ASSERT_TRUE(Until([&] { return Call("audio_sync_group_is_playing", {g}) == 1; }));
  Play(8192);
  Call("audio_sound_gain", {0, 0.0, 0});
  const std::vector<float> out = Play(48000);
  // Peaks of 20 ms windows: from the tone's level down to silence, with windows in between.
  std::vector<float> peaks;
  for (size_t at = 0; at + 1920 <= out.size(); at += 1920)
    peaks.push_back(Peak(std::vector<float>(out.begin() + long(at), out.begin() + long(at + 1920))));
  EXPECT_GT(peaks.front(), 0.4f);
  EXPECT_LT(peaks.back(), 1e-6f);
  EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [](float p) { return p > 0.1f && p < 0.35f; }));
}

TEST_F(SyncGroupTest, TracksOfAnotherLayoutAndAFirstTrackWithoutData) {
  ASSERT_TRUE(LoadSounds({Sound("empty", kCompressed, MakeOgg(1, 44100, 0)),
                          Sound("stereo", kCompressed, MakeOgg(2, 48000, 48000)),
                          Sound("mono", kCompressed, MakeOgg(1, 48000, 48000)),
                          Sound("six", kCompressed, MakeOgg(6, 48000, 48000))}));
  const double g = Group(false);
  for (int s = 0; s < 4; ++s) Call("audio_play_in_sync_group", {g, s});
  Call("audio_start_sync_group", {g});
  ASSERT_TRUE(Until([&] { return Call("audio_sync_group_is_playing", {g}) == 1; }));
  Play(2048);
  // The empty first track leaves the layout to the stereo track; the others are not mixed.
  EXPECT_TRUE(Printed("sync track 2: 1 channels at 48000 Hz cannot be mixed into 2 channels at 48000 Hz\n"))
      << debug.text;
  EXPECT_TRUE(Printed("sync track 3: 6 channels at 48000 Hz cannot be mixed into 2 channels at 48000 Hz\n"));
  EXPECT_GT(Call("audio_sync_group_get_track_pos", {g}), 0);
  EXPECT_GT(Peak(Play(4096)), 0.1f);
}

TEST_F(SyncGroupTest, AGroupWhoseTrackCannotOpenIsFreed) {
  ASSERT_TRUE(LoadSounds({Sound("junk", kCompressed, std::vector<uint8_t>(3000, 0x33))}));
  const double g = Group(false);
  Call("audio_play_in_sync_group", {g, 0});
  Call("audio_start_sync_group", {g});
  ASSERT_TRUE(Until([&] { return Printed("failed to open stream file!"); }));
  EXPECT_TRUE(Printed("Error (thread index " + std::to_string(int(g)) + "): failed to open stream file!"));
  EXPECT_EQ(Call("audio_sync_group_get_track_pos", {g}), -1);
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 0}), 0);  // no group in the slot any more
}

TEST_F(SyncGroupTest, TheDebugDisplayDrawsItsLinesThroughTheOverlay) {
  static std::vector<std::string> lines;
  lines.clear();
  g_SyncDebugNeighbours.drawTextOutlined = [](float, float, const char* text, uint32_t, uint32_t) {
    lines.emplace_back(text);
  };
  ASSERT_TRUE(LoadSounds({Sound("tone", kCompressed, MakeOgg(1, 48000, 48000))}));
  const double g = Group(true);
  Call("audio_play_in_sync_group", {g, 0});
  Call("audio_sync_group_debug", {g});
  EXPECT_EQ(DebugOverlayFlags, 0x40000020u);
  Audio_SyncGroupDebugDraw();
  g_SyncDebugNeighbours = SyncDebugNeighbours_Defaults();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Audio Sync Count 1 Debug 0, 1 channels, 0 fails");
  EXPECT_EQ(lines[1], "0 buffers queued");
  EXPECT_EQ(lines[2], "Channel 0 : tone.ogg : 0 bytes 1 channels 48000 hz synclen 9223372036854775807 (0)");
  Call("audio_sync_group_debug", {-1});
  EXPECT_EQ(DebugOverlayFlags, 0u);
}

class SyncGroupNoThreadTest : public testing_ogg::OggTest {};

TEST_F(SyncGroupNoThreadTest, AGroupWithoutItsWorkerRefusesTracksStartAndDrawing) {
  ASSERT_TRUE(LoadSounds({Sound("tone", kCompressed, MakeOgg(1, 48000, 4800))}));
  const double g = Call("audio_create_sync_group", {0});
  EXPECT_TRUE(Printed("Error 11 creating ogg thread\n"));
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 0}), -1);
  Call("audio_start_sync_group", {g});
  Tick(20);
  EXPECT_EQ(Call("audio_sync_group_is_playing", {g}), 0);
  EXPECT_EQ(Call("audio_sync_group_get_track_pos", {g}), -1);
  static std::vector<std::string> lines;
  lines.clear();
  g_SyncDebugNeighbours.drawTextOutlined = [](float, float, const char* text, uint32_t, uint32_t) {
    lines.emplace_back(text);
  };
  Call("audio_sync_group_debug", {g});
  Audio_SyncGroupDebugDraw();
  g_SyncDebugNeighbours = SyncDebugNeighbours_Defaults();
  EXPECT_EQ(lines, std::vector<std::string>{"Audio Sync Count 1"});
  Call("audio_destroy_sync_group", {g});
}

}  // namespace sync_group_test
}  // namespace
