// Buffer sounds and play queues through their builtins: lengths, rate clamps, offsets and lengths,
// the buffer types, the sound references that make buffer_delete and buffer_resize refuse, entry
// reuse, and the Audio Playback events of queues played to their end or freed.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/Audio_BufferSound.h"
#include "data/Buffer_Manager.h"
#include "core/Variable_Names.h"
#include "data/IBuffer.h"
#include "script/Script.h"
#include "sound_fixture.h"

namespace {
namespace buffer_sound_test {

using testing_sound::Arg;
using testing_sound::SoundTest;

constexpr int kFixed = 0, kGrow = 1, kFast = 3;
constexpr int kU8 = 1, kS16 = 4;
constexpr int kMono = 0, kStereo = 1, k3D = 2;

class BufferSoundTest : public SoundTest {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      int32_t id = -1;
      if (!Function_Find("buffer_delete", &id)) InitBufferFunctions();
      return true;
    }();
    (void)registered;
    SoundTest::SetUp();
  }
  void TearDown() override {
    SoundTest::TearDown();  // shut-down gives the buffers back
    for (int32_t b : buffers_)
      if (Buffer_Get(b) != nullptr) Call("buffer_delete", {b});
  }
  // A buffer of the type holding `used` bytes of `fill` (its size may be larger).
  int32_t MakeBuffer(int32_t used, int32_t type = kFixed, uint8_t fill = 0x40, int32_t size = 0) {
    const int32_t b = Buffer_Create(size > 0 ? size : used, type, 1);
    IBuffer* buf = Buffer_Get(b);
    std::memset(buf->m_pData, fill, static_cast<size_t>(used));
    buf->m_UsedSize = used;
    buffers_.push_back(b);
    return b;
  }
  static ALbuffer* AlBufferOf(double soundId) {
    cAudio_Sound* s = Audio_GetSound(static_cast<int32_t>(soundId));
    return s != nullptr ? AL_FindBuffer(CurrentALContext(), static_cast<uint32_t>(s->alBuffer)) : nullptr;
  }
  // The Audio Playback events posted so far, as "queue/buffer/shutdown".
  static std::vector<std::string> QueueEvents() {
    static std::vector<std::string> events;
    events.clear();
    Async_ProcessList([](int32_t event, int32_t map) {
      if (event != kEventAudioPlayback) return;
      std::map<std::string, std::string> e;
      g_AsyncNeighbours.forEachEntry(
          map, [](void* user, const char* k, bool, const char* v) { (*static_cast<std::map<std::string, std::string>*>(user))[k] = v; },
          &e);
      events.push_back(e["queue_id"] + "/" + e["buffer_id"] + "/" + e["queue_shutdown"]);
    });
    return events;
  }
  std::vector<int32_t> buffers_;
};

TEST_F(BufferSoundTest, LengthsAndRatesOfBufferSounds) {
  struct Case {
    int32_t bytes, format, rate, channels;
    float seconds;
    int32_t alRate;
  };
  const Case cases[] = {
      {176400, kS16, 44100, kStereo, 1.0f, 44100}, {22050, kU8, 22050, kMono, 1.0f, 22050},
      {8000, kU8, 4000, k3D, 1.0f, 8000},          {96000, kU8, 96000, kMono, 2.0f, 48000},
  };
  for (const Case& c : cases) {
    const double id = Call("audio_create_buffer_sound", {MakeBuffer(c.bytes), c.format, c.rate, 0, 0, c.channels});
    ASSERT_GE(id, 100000) << c.bytes;
    EXPECT_FLOAT_EQ(Audio_GetSound(int32_t(id))->length, c.seconds) << c.bytes << " " << c.rate;
    ALbuffer* al = AlBufferOf(id);
    ASSERT_NE(al, nullptr);
    EXPECT_EQ(al->frequency, uint32_t(c.alRate));
    EXPECT_EQ(Audio_GetSound(int32_t(id))->channels, c.channels == kStereo ? 2 : 1);
  }
}

TEST_F(BufferSoundTest, OffsetsLengthsAndBufferTypes) {
  const int32_t b = MakeBuffer(1000, kFixed, 0x40, 4000);  // used size 1000 of 4000
  IBuffer* buf = Buffer_Get(b);
  // Offset -10 counts as 0; length 0 takes the rest of the used size.
  double id = Call("audio_create_buffer_sound", {b, kU8, 8000, -10, 0, kMono});
  ASSERT_GE(id, 100000);
  EXPECT_EQ(AlBufferOf(id)->data, buf->m_pData);  // played in place
  EXPECT_EQ(AlBufferOf(id)->size, 1000u);
  id = Call("audio_create_buffer_sound", {b, kU8, 8000, 600, 0, kMono});
  EXPECT_EQ(AlBufferOf(id)->data, buf->m_pData + 600);
  EXPECT_EQ(AlBufferOf(id)->size, 400u);
  EXPECT_EQ(buf->m_SoundRefs, 2);
  // Refused: beyond the used size (not the buffer's size), a sum that wraps in 32 bits, a negative length.
  struct Refused {
    int32_t offset, length;
    const char* printed;
  };
  const Refused refused[] = {
      {900, 101, "not enough data in buffer to create sound with offset 900 length 101"},
      {std::numeric_limits<int32_t>::max() - 10, 20, "not enough data in buffer to create sound with offset 2147483637"},
      {0, -500, "not enough data in buffer to create sound with offset 0 length -500"},
  };
  for (const Refused& r : refused) {
    debug.text.clear();
    EXPECT_EQ(Call("audio_create_buffer_sound", {b, kU8, 8000, r.offset, r.length, kMono}), -1) << r.offset;
    EXPECT_TRUE(Printed(r.printed)) << debug.text;
  }
  EXPECT_EQ(buf->m_SoundRefs, 2);
  // Grow buffers are refused; fixed and fast ones are taken.
  debug.text.clear();
  EXPECT_EQ(Call("audio_create_buffer_sound", {MakeBuffer(100, kGrow), kU8, 8000, 0, 0, kMono}), -1);
  EXPECT_TRUE(Printed("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"));
  EXPECT_GE(Call("audio_create_buffer_sound", {MakeBuffer(100, kFast), kU8, 8000, 0, 0, kMono}), 100000);
  // No buffer, an empty one, and odd byte counts of a 16-bit stereo sound.
  debug.text.clear();
  EXPECT_EQ(Call("audio_create_buffer_sound", {9999, kU8, 8000, 0, 0, kMono}), -1);
  EXPECT_TRUE(Printed("audio_create_buffer_sound: Invalid buffer id: 9999\n"));
  EXPECT_EQ(Call("audio_create_buffer_sound", {MakeBuffer(0, kFixed, 0, 16), kU8, 8000, 0, 0, kMono}), -1);
  EXPECT_TRUE(Printed("is empty\n"));
  EXPECT_EQ(Call("audio_create_buffer_sound", {MakeBuffer(6), kS16, 8000, 0, 0, kStereo}), -1);
  EXPECT_TRUE(Printed("OpenAL error: 40963 (Audio_CreateBufferSound(2))\n"));
  EXPECT_TRUE(Printed("can't create buffer from this data - please check the parameters"));
  // Format and channel values are script errors.
  EXPECT_EQ(ErrorOf("audio_create_buffer_sound", {b, 2, 8000, 0, 0, kMono}),
            "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
  EXPECT_EQ(ErrorOf("audio_create_buffer_sound", {b, kU8, 8000, 0, 0, 3}),
            "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
}

TEST_F(BufferSoundTest, SoundReferencesHoldTheBufferAndEntriesAreReused) {
  const int32_t b = MakeBuffer(800);
  const double first = Call("audio_create_buffer_sound", {b, kU8, 8000, 0, 0, kMono});
  const double second = Call("audio_create_buffer_sound", {b, kU8, 8000, 0, 400, kMono});
  const double third = Call("audio_create_buffer_sound", {b, kU8, 8000, 400, 0, kMono});
  EXPECT_EQ(first, 100000);
  EXPECT_EQ(second, 100001);
  EXPECT_EQ(third, 100002);
  EXPECT_EQ(ErrorOf("buffer_delete", {b}), "Cannot delete buffer, it's in use by 3 others");
  EXPECT_NE(Buffer_Get(b), nullptr);
  // Resizing would move the bytes the sounds play from.
  const int32_t size = Buffer_Get(b)->m_Size;
  EXPECT_EQ(ErrorOf("buffer_resize", {b, 100000}), "Cannot resize buffer, it's in use by 3 sounds");
  EXPECT_EQ(Buffer_Get(b)->m_Size, size);
  // Freed entries are taken before the table grows.
  EXPECT_EQ(Call("audio_free_buffer_sound", {second}), 1);
  EXPECT_EQ(Call("audio_free_buffer_sound", {second}), 0);
  EXPECT_EQ(Call("audio_free_buffer_sound", {300000}), 0);
  EXPECT_EQ(Call("audio_create_buffer_sound", {b, kU8, 8000, 0, 0, kMono}), 100001);
  for (double id : {first, second, third}) EXPECT_EQ(Call("audio_free_buffer_sound", {id}), 1);
  EXPECT_EQ(Buffer_Get(b)->m_SoundRefs, 0);
  EXPECT_EQ(ErrorOf("buffer_resize", {b, 1600}), "");
  EXPECT_EQ(ErrorOf("buffer_delete", {b}), "");
  EXPECT_EQ(Buffer_Get(b), nullptr);
}

TEST_F(BufferSoundTest, AFreedBufferSoundStopsItsVoices) {
  const double id = Call("audio_create_buffer_sound", {MakeBuffer(48000), kU8, 48000, 0, 0, kMono});
  const double voice = Call("audio_play_sound", {id, 1, 0});
  ASSERT_GE(voice, 400001);
  EXPECT_GT(Peak(Render(256)), 0.0f);
  EXPECT_EQ(Call("audio_free_buffer_sound", {id}), 1);
  EXPECT_EQ(Voice(voice), nullptr);
  EXPECT_EQ(Peak(Render(256)), 0.0f);
}

TEST_F(BufferSoundTest, QueuedBuffersEachGiveAnEventWhenPlayedOrFreed) {
  EXPECT_EQ(ErrorOf("audio_create_play_queue", {kS16, 8000, 3}),
            "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
  EXPECT_EQ(ErrorOf("audio_create_play_queue", {7, 8000, kMono}),
            "audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
  const double queue = Call("audio_create_play_queue", {kS16, 500, kMono});
  EXPECT_EQ(queue, 200000);
  EXPECT_TRUE(Printed("create queue 200000\n"));
  EXPECT_EQ(Audio_GetSound(int32_t(queue))->sampleRate, 1000);
  debug.text.clear();
  EXPECT_EQ(Call("audio_queue_sound", {200005, MakeBuffer(16), 0, 0}), -1);
  EXPECT_TRUE(Printed("audio_queue_buffer_sound: Invalid queue id: 200005\n"));

  // Three buffers of 800 samples (a tenth of a second at 8000 Hz, the queue's 1000 raised).
  std::vector<int32_t> bufs{MakeBuffer(1600, kFixed, 0x10), MakeBuffer(1600, kFixed, 0x20), MakeBuffer(1600, kFixed, 0x30)};
  double voice = -1;
  for (int32_t b : bufs) voice = Call("audio_queue_sound", {queue, b, 0, 0});
  ASSERT_GE(voice, 400001);
  EXPECT_EQ(AlBufferOf(100000)->frequency, 8000u);
  Tick();
  EXPECT_EQ(QueueEvents().size(), 0u);  // queuing does not play
  ASSERT_GE(Call("audio_play_sound", {queue, 1, 0}), 400001);
  for (int i = 0; i < 4; ++i) Render(4096);  // 0.3 s of queue: 14400 frames at 48 kHz
  Tick();
  const std::string q = "200000/";
  EXPECT_EQ(QueueEvents(), (std::vector<std::string>{q + std::to_string(bufs[0]) + "/0", q + std::to_string(bufs[1]) + "/0",
                                                     q + std::to_string(bufs[2]) + "/0"}));
  for (int32_t b : bufs) EXPECT_EQ(Buffer_Get(b)->m_SoundRefs, 0);  // their buffer sounds went with them

  // Two more queued and never played: freeing the queue reports them as shut down.
  std::vector<int32_t> more{MakeBuffer(1600), MakeBuffer(1600)};
  for (int32_t b : more) EXPECT_GE(Call("audio_queue_sound", {queue, b, 0, 0}), 400001);
  EXPECT_EQ(Call("audio_free_play_queue", {queue}), 1);
  EXPECT_EQ(QueueEvents(), (std::vector<std::string>{q + std::to_string(more[0]) + "/1", q + std::to_string(more[1]) + "/1"}));
  EXPECT_EQ(Call("audio_free_play_queue", {queue}), 0);
  for (int32_t b : more) EXPECT_EQ(ErrorOf("buffer_delete", {b}), "");
  EXPECT_EQ(Call("audio_create_play_queue", {kU8, 96000, kStereo}), 200000);  // the entry is reused
  EXPECT_EQ(Audio_GetSound(200000)->sampleRate, 48000);
}

TEST_F(BufferSoundTest, AQueueVoiceSurvivesAChannelCountChangeAndAnotherSoundTakingIt) {
  const double queue = Call("audio_create_play_queue", {kU8, 8000, kMono});
  EXPECT_GE(Call("audio_queue_sound", {queue, MakeBuffer(800), 0, 0}), 400001);
  Call("audio_channel_num", {8});  // every voice is deleted
  const double voice = Call("audio_queue_sound", {queue, MakeBuffer(800), 0, 0});
  EXPECT_GE(voice, 400001);
  // The queue runs dry; its idle voice goes to the next sound that plays.
  ASSERT_GE(Call("audio_play_sound", {queue, 1, 0}), 400001);
  Render(8192);
  Tick();
  CNoise* idle = Audio_GetSound(int32_t(queue))->queueVoice;
  const double other = Call("audio_play_sound", {1, 1, 0});
  ASSERT_EQ(Voice(other), idle);  // taken by the next sound
  const double again = Call("audio_queue_sound", {queue, MakeBuffer(800), 0, 0});
  EXPECT_GE(again, 400001);
  EXPECT_NE(again, other);  // queued on a voice of its own
  EXPECT_EQ(Voice(other)->soundId, 1);
  EXPECT_EQ(Call("audio_free_play_queue", {queue}), 1);
}

// A queue whose idle voice another sound has taken frees without touching that sound.
TEST_F(BufferSoundTest, FreeingAQueueLeavesTheSoundThatTookItsIdleVoicePlaying) {
  const double queue = Call("audio_create_play_queue", {kU8, 8000, kMono});
  EXPECT_GE(Call("audio_queue_sound", {queue, MakeBuffer(800), 0, 0}), 400001);
  ASSERT_GE(Call("audio_play_sound", {queue, 1, 0}), 400001);
  Render(8192);  // the queue runs dry
  Tick();
  CNoise* idle = Audio_GetSound(int32_t(queue))->queueVoice;
  const double other = Call("audio_play_sound", {1, 1, 0});
  ASSERT_EQ(Voice(other), idle);
  EXPECT_EQ(Call("audio_free_play_queue", {queue}), 1);
  EXPECT_EQ(Call("audio_is_playing", {other}), 1);
  EXPECT_GT(Peak(Render(480)), 0.0f);
}

script::Function fn_audio_create_play_queue("audio_create_play_queue");

// try { audio_create_play_queue(buffer_s16, 8000, 3); } catch (e) { return e; }
script::Value CatchQueueError() {
  TdObjectBase* self = nullptr;
  TdObjectBase* other = nullptr;
  script::Value caught;
  script::TryCatch([&] { script::Call(self, other, fn_audio_create_play_queue, kS16, 8000.0, 3.0); },
                   [&](const script::Value& e) { caught = e; });
  return caught;
}
std::string MemberText(const script::Value& v, const char* name) {
  if (RValue_GetKind(v.Raw()) != kKindStruct || v.Raw()->pObj == nullptr) return "<not a struct>";
  const RValue* m = v.Raw()->pObj->GetSlot(Variable_FindSlot(name));
  return m != nullptr && RValue_GetKind(m) == kKindString ? RValue_GetStringText(m) : "<none>";
}

// A script's catch receives the exception struct of a builtin's runtime error, also after the error
// state has been reset as every test's set-up does (the struct runtime is installed once per process).
TEST_F(BufferSoundTest, ABuiltinsErrorReachesAScriptsCatchAsTheExceptionStruct) {
  const char* message = "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d";
  for (int round = 0; round < 2; ++round) {
    const script::Value caught = CatchQueueError();
    EXPECT_EQ(MemberText(caught, "message"), message) << round;
    EXPECT_NE(MemberText(caught, "longMessage").find(message), std::string::npos) << round;
    testing_core::ResetErrorState();
  }
}

}  // namespace buffer_sound_test
}  // namespace
