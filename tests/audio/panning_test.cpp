// Speaker layouts, the panning table, pan indexes and the share of stereo channels per output.
#include <cmath>
#include <vector>

#include "audio/ALC_Device.h"
#include "audio/Mixer.h"
#include "gtest/gtest.h"

namespace {
namespace panning_test {

// One static device serves every call, so the returned pointer is the same each time and a new
// call replaces the layout an earlier caller was reading. Finish with one format before asking for
// the next.
ALCdevice_struct* Device(int32_t format) {
  static ALCdevice_struct d;
  d.format = format;
  Device_InitPanning(&d);
  return &d;
}

TEST(Panning, EveryLayoutGetsItsChannelsAndOutputOrder) {
  struct Case {
    int32_t format;
    // Expected speaker for each output channel, in output order.
    std::vector<int32_t> map;
  };
  const Case cases[] = {
      {AL_FORMAT_MONO_FLOAT32, {kSpeakerFrontCentre}},
      {AL_FORMAT_STEREO16, {kSpeakerFrontLeft, kSpeakerFrontRight}},
      {AL_FORMAT_QUAD32, {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackLeft, kSpeakerBackRight}},
      {AL_FORMAT_51CHN16,
       {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLowFrequency, kSpeakerBackLeft,
        kSpeakerBackRight}},
      {AL_FORMAT_61CHN32,
       {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLowFrequency, kSpeakerBackCentre,
        kSpeakerSideLeft, kSpeakerSideRight}},
      {AL_FORMAT_71CHN8,
       {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLowFrequency, kSpeakerBackLeft,
        kSpeakerBackRight, kSpeakerSideLeft, kSpeakerSideRight}},
  };
  for (const Case& c : cases) {
    ALCdevice_struct* d = Device(c.format);
    // Must stop the test on a mismatch, since the loop below uses the expected size to index
    // speakerMap.
    ASSERT_EQ(d->channelCount, static_cast<int32_t>(c.map.size())) << std::hex << c.format;
    for (size_t i = 0; i < c.map.size(); ++i) EXPECT_EQ(d->speakerMap[i], c.map[i]) << std::hex << c.format << " " << i;
    for (int k = 0; k < kPanningRows; ++k) {
      float power = 0;
      // Sums the squares over speaker columns; a panning row is indexed by speaker, not by output
      // channel.
      for (float g : d->panning[k]) power += g * g;
      EXPECT_NEAR(power, 1.0f, 1e-5f) << "row " << k;  // constant power in every direction
      EXPECT_EQ(d->panning[k][kSpeakerLowFrequency], 0) << "row " << k;
    }
  }
}

TEST(Panning, StereoQuadAndMonoRows) {
  // Rows run clockwise from straight ahead: 0 front, 128 right, 256 behind, 384 left. Stereo has
  // no rear speakers, so row 256 shares the sound equally, as row 0 does: 0.7071 squared twice
  // gives a power of 1.
  ALCdevice_struct* d = Device(AL_FORMAT_STEREO_FLOAT32);
  EXPECT_FLOAT_EQ(d->panning[0][kSpeakerFrontLeft], 0.70710677f);
  EXPECT_FLOAT_EQ(d->panning[0][kSpeakerFrontRight], 0.70710677f);
  EXPECT_FLOAT_EQ(d->panning[128][kSpeakerFrontRight], 1.0f);
  EXPECT_NEAR(d->panning[128][kSpeakerFrontLeft], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(d->panning[256][kSpeakerFrontLeft], 0.70710677f);
  EXPECT_FLOAT_EQ(d->panning[256][kSpeakerFrontRight], 0.70710677f);
  EXPECT_FLOAT_EQ(d->panning[384][kSpeakerFrontLeft], 1.0f);
  d = Device(AL_FORMAT_QUAD16);
  EXPECT_FLOAT_EQ(d->panning[0][kSpeakerFrontLeft], 0.70710677f);
  EXPECT_FLOAT_EQ(d->panning[0][kSpeakerFrontRight], 0.70710677f);
  EXPECT_FLOAT_EQ(d->panning[0][kSpeakerBackLeft], 0.0f);
  d = Device(AL_FORMAT_MONO16);
  for (int k = 0; k < kPanningRows; k += 37) {
    for (int s = 0; s < kMaxOutputChannels; ++s) EXPECT_EQ(d->panning[k][s], s == kSpeakerFrontCentre ? 1 : 0);
  }
}

TEST(Panning, PanIndexOfDirections) {
  struct Case {
    float forward, right;
    int32_t index;
  };
  // A full turn is 512 steps clockwise from forward. Forward 1, right 1 is 45 degrees, so 45 / 360
  // * 512 = 64; forward 1, right -1 is 315 degrees, so 448. A zero vector or a NaN has no
  // direction and gives 0.
  const Case cases[] = {{1, 1, 64},  {-1, 1, 192}, {-1, -1, 320}, {1, -1, 448}, {0, 0, 0},
                        {1, 0, 0},   {0, 1, 128},  {-1, 0, 256},  {0, -1, 384}, {NAN, 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(Mixer_PanIndex(c.forward, c.right), c.index) << c.forward << "," << c.right;
}

TEST(Panning, StereoChannelSharesPerOutputLayout) {
  // Rows: output layout; columns: the share of the left channel in each output channel, then the right's.
  struct Case {
    int32_t format;
    std::vector<float> left, right;
  };
  // Shares follow the speakerMap order. In 5.1 the left channel goes whole to front left and back
  // left, 0.707 to the centre and nothing to the low-frequency output.
  const Case cases[] = {
      {AL_FORMAT_MONO16, {0.707f}, {0.707f}},
      {AL_FORMAT_STEREO16, {1, 0}, {0, 1}},
      {AL_FORMAT_QUAD16, {1, 0, 1, 0}, {0, 1, 0, 1}},
      {AL_FORMAT_51CHN16, {1, 0, 0.707f, 0, 1, 0}, {0, 1, 0.707f, 0, 0, 1}},
      {AL_FORMAT_61CHN16, {1, 0, 0.707f, 0, 0.707f, 0, 0}, {0, 1, 0.707f, 0, 0.707f, 0, 0}},
      {AL_FORMAT_71CHN16, {1, 0, 0.707f, 0, 1, 0, 0.5f, 0}, {0, 1, 0.707f, 0, 0, 1, 0, 0.5f}},
  };
  for (const Case& c : cases) {
    ALCdevice_struct* d = Device(c.format);
    const int32_t n = d->channelCount;
    for (int32_t k = 0; k < n; ++k) {
      // Compared exactly, so the gain has to be the literal 0.707f, not a computed square root of
      // one half.
      EXPECT_EQ(Mixer_ChannelGain(d, 2, n, 0, k), c.left[static_cast<size_t>(k)]) << std::hex << c.format << " " << k;
      EXPECT_EQ(Mixer_ChannelGain(d, 2, n, 1, k), c.right[static_cast<size_t>(k)]) << std::hex << c.format << " " << k;
      EXPECT_EQ(Mixer_ChannelGain(d, 1, n, 0, k), 1.0f);
      // A four-channel source gets 0 even on the quad layout, where the channel counts match.
      EXPECT_EQ(Mixer_ChannelGain(d, 4, n, 0, k), 0.0f);
    }
  }
  ALCdevice_struct* d = Device(AL_FORMAT_STEREO16);
  // Output counts of 3 and 5 belong to no layout above and give 0, though the device itself is
  // stereo.
  EXPECT_EQ(Mixer_ChannelGain(d, 2, 3, 0, 0), 0.0f);
  EXPECT_EQ(Mixer_ChannelGain(d, 2, 5, 1, 1), 0.0f);
}

}  // namespace panning_test
}  // namespace
