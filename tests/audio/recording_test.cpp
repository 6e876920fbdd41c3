// Recording through the builtins on a fake capture device: the device list and its messages,
// starting and stopping slots, the recording pass and its events, the packet conversion (rates,
// channels, clamping, large packets, failed reads) and a full ring buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/ALC_Capture.h"
#include "audio/Audio_Record.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "sound_fixture.h"

namespace {
namespace recording_test {

using testing_sound::Arg;
using testing_sound::SoundTest;

struct RecordingEvent {
  std::map<std::string, std::string> map;
  std::vector<int16_t> samples;  // the event buffer's bytes
};

class RecordingTest : public SoundTest {
 protected:
  void SetUp() override {
    plat::AudioCapture_SetOps(&plat::AudioCapture_TestOps());
    Configure({"Mic A", "Mic B"}, 16000, 1);
    SoundTest::SetUp();
  }
  void TearDown() override {
    SoundTest::TearDown();
    plat::AudioCapture_TestConfigure({}, plat::AudioCaptureSpec{});
    plat::AudioCapture_SetOps(nullptr);
  }
  static void Configure(const std::vector<std::string>& names, int32_t rate, int32_t channels) {
    plat::AudioCaptureSpec spec;
    spec.frequency = rate;
    spec.channels = channels;
    plat::AudioCapture_TestConfigure(names, spec);
  }
  // Float frames of the open fake device: the same value on every frame (left, right).
  static void Push(int32_t frames, float left, float right = 0, int32_t channels = 1) {
    std::vector<float> packet;
    for (int32_t f = 0; f < frames; ++f) {
      packet.push_back(left);
      if (channels == 2) packet.push_back(right);
    }
    ASSERT_TRUE(plat::AudioCapture_TestPush(packet.data(), int32_t(packet.size() * sizeof(float))));
  }
  static std::vector<RecordingEvent> Events() {
    static std::vector<RecordingEvent> events;
    events.clear();
    Async_ProcessList([](int32_t event, int32_t map) {
      if (event != kEventAudioRecording) return;
      RecordingEvent e;
      g_AsyncNeighbours.forEachEntry(
          map, [](void* user, const char* k, bool, const char* v) { (*static_cast<std::map<std::string, std::string>*>(user))[k] = v; },
          &e.map);
      if (IBuffer* b = Buffer_Get(std::stoi(e.map["buffer_id"]))) {
        e.samples.resize(size_t(b->m_UsedSize / 2));
        std::memcpy(e.samples.data(), b->m_pData, e.samples.size() * 2);
      }
      events.push_back(e);
    });
    return events;
  }
};

TEST_F(RecordingTest, DeviceListMessages) {
  // Before the first count the list is empty.
  EXPECT_EQ(Call("audio_get_recorder_info", {0}), -1);
  EXPECT_TRUE(Printed("audio_get_recorder_info: device 0 no longer attached\n"));
  EXPECT_EQ(Call("audio_start_recording", {0}), -1);
  EXPECT_TRUE(Printed("audio_start_recording: device 0 not available\n"));
  EXPECT_EQ(Call("audio_get_recorder_count"), 2);
  struct Case {
    int32_t index;
    const char* info;
    const char* start;
  };
  const Case cases[] = {
      {2, "audio_get_recorder_info: device 2 no longer attached\n", "audio_start_recording: device 2 not available\n"},
      {3, "audio_get_recorder_info: device 3 not available\n", "audio_start_recording: device 3 out of range\n"},
      {-1, "audio_get_recorder_info: device -1 not available\n", "audio_start_recording: device -1 out of range\n"},
  };
  for (const Case& c : cases) {
    debug.text.clear();
    EXPECT_EQ(Call("audio_get_recorder_info", {c.index}), -1);
    EXPECT_EQ(Call("audio_start_recording", {c.index}), -1);
    EXPECT_EQ(debug.text, std::string(c.info) + c.start);
  }
  const double map = Call("audio_get_recorder_info", {1});
  ASSERT_GE(map, 0);
  std::map<std::string, std::string> info;
  g_AsyncNeighbours.forEachEntry(
      int32_t(map), [](void* user, const char* k, bool, const char* v) { (*static_cast<std::map<std::string, std::string>*>(user))[k] = v; },
      &info);
  EXPECT_EQ(info, (std::map<std::string, std::string>{
                      {"name", "Mic B"}, {"index", "1"}, {"data_format", "4"}, {"sample_rate", "16000"}, {"channels", "0"}}));
  // Names beyond the 1,024-byte list are left out.
  Configure({std::string(600, 'a'), std::string(600, 'b')}, 16000, 1);
  debug.text.clear();
  EXPECT_EQ(Call("audio_get_recorder_count"), 1);
  EXPECT_EQ(debug.text, "out of space for device string 1\n");
}

TEST_F(RecordingTest, StartingAndStoppingSlots) {
  ASSERT_EQ(Call("audio_get_recorder_count"), 2);
  EXPECT_EQ(Call("audio_start_recording", {1}), 0);
  EXPECT_EQ(Call("audio_start_recording", {0}), 1);
  EXPECT_EQ(plat::AudioCapture_TestOpenCount(), 2);
  EXPECT_EQ(Call("audio_start_recording", {1}), -1);
  EXPECT_TRUE(Printed("audio_start_recording: device 1 already recording\n"));
  EXPECT_EQ(Call("audio_stop_recording", {0}), 0);
  debug.text.clear();
  EXPECT_EQ(Call("audio_stop_recording", {0}), -1);
  EXPECT_EQ(Call("audio_stop_recording", {7}), -1);
  EXPECT_EQ(debug.text, "audio_stop_recording : recorder 0 is not currently recording\n"
                        "audio_stop_recording : recorder 7 is not currently recording\n");
  EXPECT_EQ(Call("audio_start_recording", {1}), 0);  // the freed slot is taken again
  // A device gone since the list was made fails to open and leaves no slot.
  Configure({"Mic A"}, 16000, 1);
  debug.text.clear();
  EXPECT_EQ(Call("audio_stop_recording", {0}), 0);
  EXPECT_EQ(Call("audio_start_recording", {1}), -1);
  EXPECT_TRUE(Printed("audio_start_recording : Unable to open recording device 'Mic B'\n"));
  EXPECT_EQ(plat::AudioCapture_TestOpenCount(), 1);
  // A name not in the last list is not opened at all.
  EXPECT_EQ(alcCaptureOpenDevice("Mic C", 16000, AL_FORMAT_MONO16, 32000), nullptr);
  EXPECT_TRUE(Printed("could not find device Mic C\n"));
  Audio_Shutdown();  // stops every slot
  EXPECT_EQ(plat::AudioCapture_TestOpenCount(), 0);
}

TEST_F(RecordingTest, StereoAt48kHzGivesAThirdAsManyAveragedSamplesInEvents) {
  Configure({"Mic A", "Mic B"}, 48000, 2);
  ASSERT_EQ(Call("audio_get_recorder_count"), 2);
  ASSERT_EQ(Call("audio_start_recording", {0}), 0);
  Push(4800, 0.5f, 0.25f, 2);  // 1600 samples: a tenth of a second is not above a tenth
  Tick();
  EXPECT_EQ(Events().size(), 0u);
  Push(3, -0.5f, -0.25f, 2);  // one more
  Tick();
  std::vector<RecordingEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].map["channel_index"], "0");
  EXPECT_EQ(events[0].map["data_len"], "3202");
  ASSERT_EQ(events[0].samples.size(), 1601u);
  const auto average = int16_t((0.25f * 32767 + 0.5f * 32767) * 0.5f);
  for (size_t i = 0; i < 1600; ++i) ASSERT_EQ(events[0].samples[i], average) << i;
  EXPECT_EQ(events[0].samples[1600], -average);
  Tick();
  EXPECT_EQ(Events().size(), 0u);  // all read
}

TEST_F(RecordingTest, PacketsClampLargeOnesConvertInPiecesAndFailedReadsAreSilent) {
  ASSERT_EQ(Call("audio_get_recorder_count"), 2);
  ASSERT_EQ(Call("audio_start_recording", {0}), 0);
  Push(1000, 1.5f);
  Push(1000, -1.5f);
  ASSERT_TRUE(plat::AudioCapture_TestPush(nullptr, 4 * 1000));  // a failed read of 1000 frames
  Push(5000, 0.25f);  // far beyond the 2048-float staging area
  Tick();
  std::vector<RecordingEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  const std::vector<int16_t>& s = events[0].samples;
  ASSERT_EQ(s.size(), 8000u);
  EXPECT_EQ(s[0], 32767);
  EXPECT_EQ(s[999], 32767);
  EXPECT_EQ(s[1000], -32767);
  EXPECT_EQ(s[2000], 0);
  EXPECT_EQ(s[2999], 0);
  for (size_t i = 3000; i < 8000; ++i) ASSERT_EQ(s[i], int16_t(0.25f * 32767)) << i;
}

TEST_F(RecordingTest, AFullRingKeepsWholeSamples) {
  ASSERT_EQ(Call("audio_get_recorder_count"), 2);
  ASSERT_EQ(Call("audio_start_recording", {0}), 0);
  // 0x3FFF: a sample split across the ring's end would show as 0xFF3F or 0x3F3F later.
  for (int i = 0; i < 20; ++i) Push(2001, 0.5f);  // 40020 samples into a ring of 31999
  Tick();
  std::vector<RecordingEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].samples.size(), 31999u);
  Push(2001, -0.5f);
  Tick();
  events = Events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].samples.size(), 2001u);
  for (int16_t v : events[0].samples) ASSERT_EQ(v, -16383);
}

TEST(AudioCaptureConversion, RatesChannelsAndPieces) {
  std::vector<float> in(4410, 0.5f);
  std::vector<int16_t> out(4096);
  int64_t position = 0;
  // 44100 Hz mono: 16000 / 44100 of the frames, positions carried from piece to piece.
  int32_t total = 0;
  for (int piece = 0; piece < 3; ++piece)
    total += Capture_ConvertPacket(in.data(), 1470, 1, 44100, &position, out.data() + total, 4096 - total);
  EXPECT_NEAR(total, 1600, 1);
  position = 0;
  EXPECT_EQ(Capture_ConvertPacket(in.data(), 100, 1, 8000, &position, out.data(), 4096), 200);  // upsampled
  position = 0;
  EXPECT_EQ(Capture_ConvertPacket(in.data(), 100, 3, 48000, &position, out.data(), 4096), -1);
  position = 0;
  EXPECT_EQ(Capture_ConvertPacket(in.data(), 100, 1, 16000, &position, out.data(), 10), 10);  // capacity
  const float odd[4] = {NAN, 2.0f, -INFINITY, NAN};
  position = 0;
  ASSERT_EQ(Capture_ConvertPacket(odd, 4, 1, 16000, &position, out.data(), 4), 4);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4), (std::vector<int16_t>{0, 32767, -32767, 0}));
  position = 0;
  ASSERT_EQ(Capture_ConvertPacket(odd, 2, 2, 16000, &position, out.data(), 4), 2);
  EXPECT_EQ(out[0], 16383);  // NaN and 1 averaged
}

}  // namespace recording_test
}  // namespace
