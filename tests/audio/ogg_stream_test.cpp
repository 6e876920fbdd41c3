// Ogg Vorbis sounds through the audio builtins on the test device: streamed, compressed and
// decoded-on-load kinds made by the generator program, gapless loops against the whole-sound
// decoder, seeking, offsets past the end, stops and reuse, the channel layout of the thread slots,
// worker errors on the console, main-thread polling, downmixed streams and end events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/Audio_Stream.h"
#include "core/Thread.h"
#include "data/GameFolders.h"
#include "platform/thread.h"
#include "script/Script.h"
#include "ogg_fixture.h"

QVL_FUNCTION(audio_play_sound_ext);
// A struct literal, as compiled code makes one.
static script::Function fn_ogg_new_struct("@@NewObject@@");

// ogg_ext(sound, offset, loop): audio_play_sound_ext with those members.
QVL_SCRIPT(ogg_ext) {
  QVL_FRAME;
  script::Value params = script::Call(self, other, fn_ogg_new_struct, "sound", script::Arg(argc, argv, 0), "offset",
                              script::Arg(argc, argv, 1), "loop", script::Arg(argc, argv, 2), "priority", 3.0);
  return script::Return(result, script::Call(self, other, fn_audio_play_sound_ext, params));
}

namespace {
namespace ogg_stream_test {

using testing_sound::Arg;

using testing_ogg::kCompressed;
using testing_ogg::kDecoded;
using testing_ogg::kStreamed;

class OggStreamTest : public testing_ogg::OggTest {
 protected:
  // Frames of the frame loop: a tick (a polled pass) and 20 ms of the device each.
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      Tick(20);
      Render(960);
    }
  }
  static bool Playing(double voice) { return Call("audio_is_playing", {voice}) == 1; }
  // The samples queued on a voice's source, block after block.
  static std::vector<int16_t> Queued(double voice) {
    std::vector<int16_t> out;
    ALsource* s = AL_FindSource(CurrentALContext(), Voice(voice)->Source());
    for (ALbuffer* b = s != nullptr ? s->queueHead : nullptr; b != nullptr; b = b->queueNext) {
      const auto* p = reinterpret_cast<const int16_t*>(b->data);
      out.insert(out.end(), p, p + b->size / 2);
    }
    return out;
  }
  static std::vector<int16_t> BufferSamples(int32_t soundId) {
    ALbuffer* b = AL_FindBuffer(CurrentALContext(), uint32_t(Audio_GetSound(soundId)->alBuffer));
    if (b == nullptr) return {};
    const auto* p = reinterpret_cast<const int16_t*>(b->data);
    return std::vector<int16_t>(p, p + b->size / 2);
  }
};

TEST_F(OggStreamTest, DecodedOnLoadSizesAndAllKindsPlay) {
  const int n = 12345;
  const auto mono = MakeOgg(1, 48000, n), stereo = MakeOgg(2, 44100, n), six = MakeOgg(6, 48000, n);
  ASSERT_TRUE(LoadSounds({Sound("d_mono", kDecoded, mono), Sound("d_stereo", kDecoded, stereo),
                          Sound("d_six", kDecoded, six), Sound("s_stereo", kStreamed, stereo),
                          Sound("c_mono", kCompressed, mono), Sound("c_six", kCompressed, six)}));
  int32_t size = 0;
  alGetBufferi(uint32_t(Audio_GetSound(0)->alBuffer), AL_SIZE, &size);
  EXPECT_EQ(size, 2 * n);
  alGetBufferi(uint32_t(Audio_GetSound(1)->alBuffer), AL_SIZE, &size);
  EXPECT_EQ(size, 4 * n);
  // Six channels are folded to stereo: four bytes a frame, the tones of both sides kept.
  alGetBufferi(uint32_t(Audio_GetSound(2)->alBuffer), AL_SIZE, &size);
  EXPECT_EQ(size, 4 * n);
  EXPECT_TRUE(Printed("Decoding ogg d_six.ogg ...\n"));
  EXPECT_NEAR(Call("audio_sound_length", {3}), double(n) / 44100, 1e-3);
  EXPECT_NEAR(Call("audio_sound_length", {4}), double(n) / 48000, 1e-3);

  for (int sound : {0, 2, 3, 4, 5}) {
    const double v = Call("audio_play_sound", {sound, 0, false});
    ASSERT_GE(v, 400000) << sound;
    Tick(20);
    EXPECT_GT(Peak(Render(960)), 0.05f) << sound;
    EXPECT_TRUE(Playing(v)) << sound;
    Call("audio_stop_sound", {v});
  }
  // A six-channel stream reaches its source as stereo blocks of whole frames.
  const double v = Call("audio_play_sound", {5, 0, false});
  Tick(20);
  ALsource* s = AL_FindSource(CurrentALContext(), Voice(v)->Source());
  ASSERT_NE(s->queueHead, nullptr);
  EXPECT_EQ(s->queueHead->format, AL_FORMAT_STEREO16);
  EXPECT_EQ(Queued(v).size() % 2, 0u);
  EXPECT_EQ(debug.text.find("Error (thread"), std::string::npos) << debug.text;
  EXPECT_TRUE(Printed("Error 11 creating ogg thread, swapping to main thread polling\n"));
  EXPECT_TRUE(COggAudio::MainThreadPolling());
}

TEST_F(OggStreamTest, ALoopedStreamIsGaplessAndReportsPositionsInsideTheLoop) {
  const auto bytes = MakeOgg(1, 48000, 3000);
  ASSERT_TRUE(LoadSounds({Sound("whole", kDecoded, bytes), Sound("looped", kCompressed, bytes)}));
  const std::vector<int16_t> whole = BufferSamples(0);
  ASSERT_EQ(whole.size(), 3000u);
  const double v = Call("audio_play_sound", {1, 0, true});
  Tick(20);
  // Two blocks of 8192 frames: the sound again and again, every sample as the whole decode.
  const std::vector<int16_t> queued = Queued(v);
  ASSERT_EQ(queued.size(), 2u * 8192);
  for (size_t i = 0; i < queued.size(); ++i) ASSERT_EQ(queued[i], whole[i % 3000]) << i;
  // 10,800 frames played: 1,800 frames into the fourth pass of the loop.
  Render(10800);
  EXPECT_NEAR(Call("audio_sound_get_track_position", {v}), 1800.0 / 48000, 1e-6);
  // Loop points: a loop from 1000 to 2000 frames keeps the blocks after the change inside it.
  Call("audio_sound_loop_start", {v, 1000.0 / 48000});
  Call("audio_sound_loop_end", {v, 2000.0 / 48000});
  Frames(30);
  EXPECT_TRUE(Playing(v));
  const double inside = Call("audio_sound_get_track_position", {v});
  EXPECT_GE(inside, 1000.0 / 48000 - 1e-6);
  EXPECT_LT(inside, 2000.0 / 48000);
}

TEST_F(OggStreamTest, SeeksOffsetsStopsAndReuse) {
  const auto bytes = MakeOgg(2, 48000, 96000);
  ASSERT_TRUE(LoadSounds({Sound("long", kStreamed, bytes)}));
  // A pause before the worker started the stream: it starts paused, and resumes.
  const double early = Call("audio_play_sound", {0, 0, false});
  Call("audio_pause_sound", {early});
  Frames(2);
  EXPECT_EQ(Call("audio_is_paused", {early}), 1);
  EXPECT_EQ(Call("audio_sound_get_track_position", {early}), 0);
  Call("audio_resume_sound", {early});
  Frames(1);
  EXPECT_EQ(Call("audio_is_paused", {early}), 0);
  EXPECT_GT(Call("audio_sound_get_track_position", {early}), 0);
  Call("audio_stop_sound", {early});
  Frames(3);

  // Seeking a paused voice leaves it paused at the new place.
  const double v = Call("audio_play_sound", {0, 0, false});
  Frames(2);
  Call("audio_pause_sound", {v});
  Call("audio_sound_set_track_position", {v, 1.5});
  Frames(3);
  EXPECT_EQ(Call("audio_is_paused", {v}), 1);
  EXPECT_NEAR(Call("audio_sound_get_track_position", {v}), 1.5, 0.01);
  Call("audio_resume_sound", {v});
  Frames(2);
  EXPECT_EQ(Call("audio_is_paused", {v}), 0);
  EXPECT_GT(Call("audio_sound_get_track_position", {v}), 1.5);

  // A soft-stopped voice is free after two frames' voice steps; its source takes a new stream
  // while the stop request still waits for the next pass.
  const int32_t source = Voice(v)->sourceIndex;
  Call("audio_stop_sound", {v});
  Tick(0);  // no polled pass runs at 0 ms: the stop request waits
  Tick(0);
  EXPECT_FALSE(Playing(v));
  const double w = Call("audio_play_sound", {0, 0, false});
  ASSERT_NE(Voice(w), nullptr);
  EXPECT_EQ(Voice(w)->sourceIndex, source);
  Frames(2);
  EXPECT_TRUE(Playing(w));
  EXPECT_NEAR(Call("audio_sound_get_track_position", {w}), 0.04, 0.03);
  Call("audio_stop_sound", {w});
  Frames(1);

  // An offset past the end: nothing to play, the voice ends at the next update with its event.
  PlaybackEvents();
  Arg sound(0), offset(10.0), loop(false);
  RValue* args[] = {&sound.v, &offset.v, &loop.v};
  RValue result;
  RValue_InitUndefined(&result);
  qvl_Script_ogg_ext(nullptr, nullptr, &result, 3, args);
  const double past = RValue_ToReal(&result);
  RValue_Free(&result);
  ASSERT_GE(past, 400000);
  Tick(20);
  EXPECT_FALSE(Playing(past));
  Tick(0);
  const std::vector<std::string> events = PlaybackEvents();
  EXPECT_EQ(events.back(), std::to_string(int(past)) + "/0/0");
}

TEST_F(OggStreamTest, EndEventComesWhenTheStreamEndsNotAtADryOut) {
  const auto bytes = MakeOgg(1, 48000, 48000);
  ASSERT_TRUE(LoadSounds({Sound("one_second", kCompressed, bytes)}));
  PlaybackEvents();
  const double v = Call("audio_play_sound", {0, 0, false});
  Tick(20);
  // The device plays both queued blocks with no pass to refill them: the source runs dry.
  Render(8192 * 2 + 960);
  Tick(0);
  EXPECT_TRUE(PlaybackEvents().empty());
  EXPECT_TRUE(Playing(v));
  int frames = 0;
  while (Playing(v) && frames < 200) {
    Frames(1);
    ++frames;
  }
  EXPECT_FALSE(Playing(v));
  EXPECT_GE(frames, 30);  // one second of 20 ms frames, less what played before
  Tick(0);
  const std::vector<std::string> events = PlaybackEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::to_string(int(v)) + "/0/0");
}

TEST_F(OggStreamTest, SlotsChannelsAndWorkerErrors) {
  const auto bytes = MakeOgg(1, 48000, 48000);
  const std::vector<uint8_t> garbage(4000, 0x5a);
  ASSERT_TRUE(LoadSounds({Sound("tone", kCompressed, bytes), Sound("junk", kCompressed, garbage)}));
  // Sources 0 to 4 take the tone; the junk on source 5 is slot 1's channel 1.
  std::vector<double> voices;
  for (int i = 0; i < 5; ++i) voices.push_back(Call("audio_play_sound", {0, 0, false}));
  const double junk = Call("audio_play_sound", {1, 0, false});
  ASSERT_EQ(Voice(junk)->sourceIndex, 5);
  // The pass that meets the error collects it; the next frame prints it.
  Tick(20);
  EXPECT_FALSE(Printed("Error (thread index"));
  Tick(20);
  EXPECT_TRUE(Printed("Error (thread index 1): ov_open_callbacks returned -132 -> Bitstream/page/packet is not Vorbis "
                      "data.\n"))
      << debug.text;
  EXPECT_FALSE(Playing(junk));
  for (double v : voices) EXPECT_TRUE(Playing(v));

  // Five channels keep six sources: four have stream channels, the two above cannot stream.
  Call("audio_channel_num", {5});
  ASSERT_EQ(Audio_GetSourceCount(), 6);
  std::vector<double> played;
  for (int i = 0; i < 6; ++i) played.push_back(Call("audio_play_sound", {0, 0, false}));
  for (int i = 0; i < 4; ++i) EXPECT_GE(played[size_t(i)], 400000) << i;
  EXPECT_EQ(played[4], -1);
  EXPECT_EQ(played[5], -1);
  Frames(2);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Playing(played[size_t(i)])) << i;
}

TEST_F(OggStreamTest, AStreamedSoundWithoutItsFileIsRefused) {
  datapack::SoundInfo missing{"gone", "gone.ogg", {}};
  missing.kind = kStreamed;
  ASSERT_TRUE(LoadSounds({missing}));
  EXPECT_EQ(Call("audio_play_sound", {0, 0, false}), -1);
  EXPECT_TRUE(Printed("COggAudio::PlaySound- could not find audio file for sound gone.ogg\n"));
}

TEST_F(OggStreamTest, AStreamWithoutARateIsRefusedBeforeAnythingIsSized) {
  std::vector<uint8_t> bytes = MakeOgg(1, 48000, 4800);
  // The identification header follows the first page's header and segment table: its rate
  // (after the packet type, "vorbis", the version and the channel count) becomes 0.
  const size_t rate = 27 + bytes[26] + 12;
  for (int i = 0; i < 4; ++i) bytes[rate + size_t(i)] = 0;
  // The page's checksum again (polynomial 0x04c11db7 over the page with its checksum field zero).
  size_t pageBytes = 27 + bytes[26];
  for (size_t k = 0; k < bytes[26]; ++k) pageBytes += bytes[27 + k];
  for (int i = 22; i < 26; ++i) bytes[size_t(i)] = 0;
  uint32_t crc = 0;
  for (size_t k = 0; k < pageBytes; ++k) {
    crc ^= uint32_t(bytes[k]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  for (int i = 0; i < 4; ++i) bytes[22 + size_t(i)] = uint8_t(crc >> (8 * i));
  ASSERT_TRUE(LoadSounds({Sound("norate", kDecoded, bytes), Sound("norate_c", kCompressed, bytes)}));
  EXPECT_TRUE(Printed("Error -133 opening ogg stream for norate.ogg\n")) << debug.text;
  EXPECT_LE(Audio_GetSound(0)->alBuffer, 0);
  EXPECT_LE(Call("audio_sound_length", {1}), 0);
  const double v = Call("audio_play_sound", {1, 0, false});
  Tick(20);
  Tick(20);
  EXPECT_FALSE(Playing(v));
  EXPECT_TRUE(Printed("ov_open_callbacks returned -133 -> Invalid Vorbis bitstream header.\n")) << debug.text;
}

class OggWorkerTest : public OggStreamTest {
 protected:
  bool RealThreads() const override { return true; }
};

TEST_F(OggWorkerTest, WorkersPlayAStreamToItsEnd) {
  const auto bytes = MakeOgg(2, 48000, 24000);
  ASSERT_TRUE(LoadSounds({Sound("half", kStreamed, bytes)}));
  PlaybackEvents();
  const double v = Call("audio_play_sound", {0, 0, false});
  // The worker refills on its own clock; the frames only play the device and watch the voice.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  float peak = 0;
  while (Playing(v) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Tick(5);
    peak = std::max(peak, Peak(Render(240)));
  }
  EXPECT_FALSE(Playing(v));
  EXPECT_GT(peak, 0.05f);
  Tick(0);
  EXPECT_EQ(PlaybackEvents(), std::vector<std::string>{std::to_string(int(v)) + "/0/0"});
}

}  // namespace ogg_stream_test
}  // namespace
