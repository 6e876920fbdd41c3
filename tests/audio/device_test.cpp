// Output devices: format mapping, the stereo reopen of layouts without speakers, silence when nothing
// is mixed, the fall-back to the null device (test device refused, SDL without a driver), a device
// lost mid-run, and sounds ending in real time on the null device and on SDL's dummy driver.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio_fixture.h"

namespace {
namespace device_test {

using testing_audio::AudioWorld;
using testing_audio::Spec;

// Compared with the whole captured text, so the double space, the newline and a second copy of the
// line all matter to the tests.
constexpr const char* kFallbackLine = "Could not initialize audio output device.  Falling back to use dummy output.\n";

// Remembers whether the audio world is open, so that a test may leave and enter it again and
// TearDown closes it just when needed.
class DeviceTest : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT ends the test early. The variable belongs to the process and
  // would otherwise choose the driver for later tests.
  void TearDown() override {
    if (entered) audio.Leave();
    unsetenv("SDL_AUDIODRIVER");
  }
  void Enter(const plat::AudioDeviceSpec& spec, bool manualClock, const plat::AudioDeviceOps* ops, bool fail) {
    audio.Enter(spec, manualClock, ops, fail);
    entered = true;
  }
  // A playing, unpanned source of `frames` frames of 0.5 at 48 kHz.
  uint32_t Play(int32_t frames) {
    samples.assign(static_cast<size_t>(frames), 0.5f);
    uint32_t buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    // The size is in bytes, 4 per mono float: 4800 frames are 19200 bytes and last 100 ms at 48
    // kHz, whatever rate the device runs at.
    alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, samples.data(), frames * 4, 48000);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<int32_t>(buffer));
    alSourcei(source, AL_SOURCE_NO_PANNING, 1);
    alSourcePlay(source);
    return source;
  }
  // Milliseconds until the source stops; -1 when it is still playing after 5 s.
  static int64_t MillisUntilStopped(uint32_t source) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      int32_t state = 0;
      alGetSourcei(source, AL_SOURCE_STATE, &state);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (state == AL_STOPPED) return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
      // Sixty seconds is the limit, so a voice that does not end cannot hang the run. The -1 lies
      // below the lower bounds the tests check, so a time-out fails them.
      if (elapsed > std::chrono::seconds(60)) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  AudioWorld audio;
  bool entered = false;
  std::vector<float> samples;
};

TEST(AudioDeviceFormats, ObtainedChannelsAndSampleSizesMapToFormats) {
  struct Case {
    int32_t channels, bytes, format;
  };
  // The last two rows fix the defaults: a channel count without a layout (3) maps to mono, and a
  // sample size that is neither 1, 2 nor 4 bytes (3) maps to float.
  const Case cases[] = {{2, 4, AL_FORMAT_STEREO_FLOAT32}, {2, 2, AL_FORMAT_STEREO16}, {2, 1, AL_FORMAT_STEREO8},
                        {4, 4, AL_FORMAT_QUAD32},         {6, 4, AL_FORMAT_51CHN32},  {6, 2, AL_FORMAT_51CHN16},
                        {7, 4, AL_FORMAT_61CHN32},        {8, 1, AL_FORMAT_71CHN8},   {1, 4, AL_FORMAT_MONO_FLOAT32},
                        {3, 2, AL_FORMAT_MONO16},         {2, 3, AL_FORMAT_STEREO_FLOAT32}};
  for (const Case& c : cases) EXPECT_EQ(ALC_FormatFor(c.channels, c.bytes), c.format) << c.channels << " " << c.bytes;
}

TEST_F(DeviceTest, ThreeAndFiveChannelDevicesReopenAsStereo) {
  for (int32_t channels : {3, 5}) {
    Enter(Spec(44100, channels), true, &plat::AudioDevice_TestOps(), false);
    EXPECT_EQ(audio.device->format, AL_FORMAT_STEREO_FLOAT32) << channels;
    EXPECT_EQ(audio.device->channelCount, 2);
    EXPECT_EQ(audio.device->frequency, 44100);
    // One open device after the reopen means the refused layout's device was closed and not left
    // beside the stereo one.
    EXPECT_EQ(plat::AudioDevice_TestOpenCount(), 1);
    audio.Leave();
    // Cleared by hand because the world was left inside the loop; TearDown would otherwise leave
    // it a second time.
    entered = false;
  }
}

TEST_F(DeviceTest, ABlockNothingWasMixedIntoIsSilence) {
  Enter(Spec(48000, 2, plat::kAudioU8), true, &plat::AudioDevice_TestOps(), false);
  EXPECT_EQ(audio.device->format, AL_FORMAT_STEREO8);
  // A playing source makes the check meaningful: the silence below does not come from having
  // nothing to play.
  Play(480);
  // 16 frames of 2 one-byte samples are the 32 bytes checked. Unsigned 8-bit audio rests at its
  // midpoint 0x80, so zero bytes would be full negative level.
  const uint8_t* bytes = plat::AudioDevice_TestRender(16);  // the mixer writes no 8-bit samples
  for (int i = 0; i < 32; ++i) ASSERT_EQ(bytes[i], 0x80) << i;
  audio.Leave();
  Enter(Spec(48000, 2), true, &plat::AudioDevice_TestOps(), false);
  delete g_pAudioBusManager;  // no bus registry: nothing is mixed
  g_pAudioBusManager = nullptr;
  // 16 frames of 2 four-byte floats are 128 bytes, and the float 0.0 is four zero bytes.
  bytes = plat::AudioDevice_TestRender(16);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST_F(DeviceTest, ARefusedOutputFallsBackToTheNullDeviceWhereSoundsEndInRealTime) {
  // The last argument makes the test device refuse to open, and the automatic clock lets time pass
  // without render calls.
  Enter(Spec(48000, 2), false, &plat::AudioDevice_TestOps(), true);
  EXPECT_EQ(audio.output.text, kFallbackLine);
  EXPECT_STREQ(audio.device->Label(), "ALCdevice_null");
  // The null device reports 16-bit stereo, although the same request gives float on a working
  // device; the requested rate is kept.
  EXPECT_EQ(audio.device->format, AL_FORMAT_STEREO16);
  EXPECT_EQ(audio.device->frequency, 48000);
  const uint32_t source = Play(4800);  // 100 ms
  const int64_t ms = MillisUntilStopped(source);
  // Half of the 100 ms is the lower bound, which catches a sound that ends at once yet leaves room
  // for block-sized steps.
  EXPECT_GE(ms, 50);
  EXPECT_GE(ms, 0) << "still playing after a minute";
  EXPECT_EQ(audio.output.text, kFallbackLine);  // said once
}

TEST_F(DeviceTest, ADeviceLostMidRunIsReplacedByTheNullDevice) {
  Enter(Spec(48000, 2), false, &plat::AudioDevice_TestOps(), false);
  EXPECT_FALSE(ALC_CheckDevice());
  const uint32_t source = Play(4800);
  // 256 of the 4800 frames are rendered first, so the device goes away while the sound is under
  // way.
  plat::AudioDevice_TestRender(256);
  plat::AudioDevice_TestLose();
  ASSERT_TRUE(ALC_CheckDevice());
  // The context now has another device, so the fixture's pointer must be read again before it is
  // used below.
  audio.device = audio.context->device;
  EXPECT_STREQ(audio.device->Label(), "ALCdevice_null");
  EXPECT_EQ(audio.debug.text, "Audio output device ALCdevice_platform was lost.  Falling back to use dummy output.\n");
  EXPECT_EQ(plat::AudioDevice_TestOpenCount(), 0);
  EXPECT_GE(MillisUntilStopped(source), 0) << "the voice never ended";
  // The swap is reported once: with the null device in place, a further check finds nothing to
  // replace.
  EXPECT_FALSE(ALC_CheckDevice());
}

TEST_F(DeviceTest, SdlDummyDriverPlaysASoundToItsEndInRealTime) {
  // Must come before Enter, since SDL reads the variable when its audio starts.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Enter(Spec(48000, 2), false, &plat::AudioDevice_RealOps(), false);
  EXPECT_EQ(audio.output.text, "");
  EXPECT_STREQ(audio.device->Label(), "ALCdevice_platform");
  EXPECT_GT(audio.device->frequency, 0);
  // The buffer is uploaded as 48 kHz, so the length is 200 ms at that device rate; at 44100 it
  // would be 8820 frames, about 184 ms, still above the bound of 100.
  const uint32_t source = Play(audio.device->frequency / 5);  // 200 ms
  const int64_t ms = MillisUntilStopped(source);
  EXPECT_GE(ms, 100);
  EXPECT_GE(ms, 0) << "still playing after a minute";
}

TEST_F(DeviceTest, AnSdlWithoutAWorkingDriverFallsBackOnce) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // The fail flag stays false here: the refusal has to come from SDL itself, through the real
  // operations.
  Enter(Spec(48000, 2), false, &plat::AudioDevice_RealOps(), false);
  EXPECT_EQ(audio.output.text, kFallbackLine);
  EXPECT_STREQ(audio.device->Label(), "ALCdevice_null");
  EXPECT_GE(MillisUntilStopped(Play(960)), 0);
}

}  // namespace device_test
}  // namespace
