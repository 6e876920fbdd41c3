// The AL layer through its al*/alc* calls: source reuse, parameter ranges, queries, queues, buffer
// data, loop points, the error code, the default initialisation and the alc queries.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "audio_fixture.h"

namespace {
namespace al_test {

using testing_audio::AudioTest;

// Deleted names go on a last-in, first-out list. ids[0] is deleted before ids[2], so the next
// generation hands out ids[2], then ids[0], and with the list empty makes a new name, ids[2] + 1.
TEST_F(AudioTest, DeletedSourcesComeBackNewestFirstWithTheirOldParameters) {
  uint32_t ids[3];
  alGenSources(3, ids);
  EXPECT_EQ(ids[1], ids[0] + 1);
  alSourcef(ids[0], AL_PITCH, 1.5f);
  alSourcePlay(ids[0]);
  alSourcef(ids[2], AL_PITCH, 0.5f);
  // 999 names no source; the delete passes over it without an error and still removes the other
  // two.
  const uint32_t gone[] = {ids[0], ids[2], 999};
  alDeleteSources(3, gone);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  // Geti starts from -1 and a failed query writes nothing, so -1 here means no answer, not a
  // state.
  EXPECT_EQ(Geti(ids[0], AL_SOURCE_STATE), -1);  // no longer active: the query fails
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  uint32_t again[3];
  alGenSources(3, again);
  EXPECT_EQ(again[0], ids[2]);
  EXPECT_EQ(again[1], ids[0]);
  EXPECT_EQ(again[2], ids[2] + 1);
  float pitch = 0;
  alGetSourcef(again[1], AL_PITCH, &pitch);
  EXPECT_FLOAT_EQ(pitch, 1.5f);
  // Neither deletion nor reuse resets the record: the source that was playing when deleted still
  // says so under its reused name. Callers that need a fresh state must set it themselves.
  EXPECT_EQ(State(again[1]), AL_PLAYING);
  EXPECT_EQ(State(again[2]), AL_INITIAL);
}

TEST_F(AudioTest, SourcefAcceptsEachParameterInItsRangeOnly) {
  struct Case {
    int32_t parameter;
    float value;
    int32_t error;
    float stored;  // what alGetSourcef answers afterwards
  };
  // NaN compares false with every bound, so a check that only asks whether the value is below 0
  // would let it through. The pitch case expects it to be refused.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {AL_PITCH, 0.0f, AL_NO_ERROR, 0.001f},       {AL_PITCH, -0.5f, AL_INVALID_VALUE, 1.0f},
      {AL_PITCH, nan, AL_INVALID_VALUE, 1.0f},     {AL_CONE_INNER_ANGLE, 360, AL_NO_ERROR, 360},
      {AL_CONE_OUTER_ANGLE, 361, AL_INVALID_VALUE, 360}, {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE, 0},
      {AL_MAX_GAIN, 0.25f, AL_NO_ERROR, 0.25f},    {AL_CONE_OUTER_GAIN, -0.1f, AL_INVALID_VALUE, 0},
      {AL_DOPPLER_FACTOR, 2, AL_INVALID_VALUE, 1}, {AL_REFERENCE_DISTANCE, 5, AL_NO_ERROR, 5},
      {AL_ROLLOFF_FACTOR, -1, AL_INVALID_VALUE, 1}, {AL_MAX_DISTANCE, INFINITY, AL_NO_ERROR, INFINITY},
      {AL_BYTE_OFFSET, 10, AL_NO_ERROR, 0},        {AL_GAIN, -1, AL_INVALID_VALUE, 1},
  };
  for (const Case& c : cases) {
    uint32_t id = 0;
    // Each case gets a source of its own, so after a refused value the query shows the default:
    // pitch -0.5 leaves 1.0, while an accepted pitch of 0 is raised to 0.001.
    alGenSources(1, &id);
    alSourcef(id, c.parameter, c.value);
    EXPECT_EQ(alGetError(), c.error) << std::hex << c.parameter << " " << c.value;
    // No case stores -7, so a query that writes nothing fails the comparison below.
    float out = -7;
    alGetSourcef(id, c.parameter, &out);
    EXPECT_EQ(out, c.stored) << std::hex << c.parameter;
  }
  uint32_t id = 0;
  alGenSources(1, &id);
  // Looping is set through alSourcei only; the float call refuses the parameter itself, whatever
  // the value.
  alSourcef(id, AL_LOOPING, 1);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  alSourcef(12345, AL_PITCH, -1);  // no such source: nothing, not even an error
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(AudioTest, SourceiBufferLoopingAndTheQueriesThatAnswerIt) {
  const uint32_t buffer = Constant(0.25f, 100);
  uint32_t id = 0;
  alGenSources(1, &id);
  alSourcei(id, AL_LOOPING, 2);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alSourcei(id, AL_LOOPING, -1);  // read as unsigned
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alSourcei(id, AL_BUFFER, static_cast<int32_t>(buffer));
  EXPECT_EQ(Geti(id, AL_BUFFER), 1);  // 1 or 0, never the id
  alSourcePlay(id);
  alSourcei(id, AL_BUFFER, 0);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);  // not while playing
  // The buffer can be changed again once the source has stopped; without this the next call would
  // be refused like the one above.
  alSourceStop(id);
  alSourcei(id, AL_BUFFER, 777);  // no such buffer: cleared, no error
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(Geti(id, AL_BUFFER), 0);
  EXPECT_EQ(Geti(id, AL_SOURCE_TYPE), AL_UNDETERMINED);
  EXPECT_EQ(Geti(id, AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
  // The integer query drops the fraction of a float parameter: 12.75 answers 12.
  alSourcef(id, AL_CONE_OUTER_ANGLE, 12.75f);
  EXPECT_EQ(Geti(id, AL_CONE_OUTER_ANGLE), 12);
  // The maximum distance was not set here; its default answers as the largest int32 value.
  EXPECT_EQ(Geti(id, AL_MAX_DISTANCE), 0x7FFFFFFF);
  // The answer is dropped because only the error matters: pitch can be read through alGetSourcef
  // but not as an integer.
  Geti(id, AL_PITCH);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  alGetSourcei(id, AL_LOOPING, nullptr);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alSourcei(id, 0x9999, 0);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

TEST_F(AudioTest, OffsetsMoveThePositionAndAnswerOnlyWhilePlaying) {
  const uint32_t buffer = Constant(0.25f, 48000);
  const uint32_t id = Source(buffer);
  // Half a second at 48000 Hz is frame 24000. The position is read from the source record because
  // the query answers 0 until the source plays, yet the offset is kept and playback starts from
  // it.
  alSourcef(id, AL_SEC_OFFSET, 0.5f);
  EXPECT_EQ(Record(id)->playPosition, 24000u);
  EXPECT_EQ(Geti(id, AL_SAMPLE_OFFSET), 0);  // AL_INITIAL: 0
  alSourcePlay(id);
  EXPECT_EQ(Geti(id, AL_SAMPLE_OFFSET), 24000);
  float seconds = 0;
  alGetSourcef(id, AL_SEC_OFFSET, &seconds);
  EXPECT_FLOAT_EQ(seconds, 0.5f);
  alSourcef(id, AL_SAMPLE_OFFSET, 1e9f);
  EXPECT_EQ(Record(id)->playPosition, 48000u);  // at most the frame count
}

TEST_F(AudioTest, GainQueryFollowsTheMixer) {
  const uint32_t id = Play(Constant(0.25f, 48000));
  // The query reports the gain the mixer last applied, not the one requested. It stays at 1 until
  // a block is rendered, and one block of 256 frames is enough to bring it to 0.5.
  alSourcef(id, AL_GAIN, 0.5f);
  float gain = 0;
  alGetSourcef(id, AL_GAIN, &gain);
  EXPECT_FLOAT_EQ(gain, 1.0f);
  Render(256);
  alGetSourcef(id, AL_GAIN, &gain);
  EXPECT_FLOAT_EQ(gain, 0.5f);
}

TEST_F(AudioTest, UnqueueingMoreThanProcessedFailsAndKeepsTheQueue) {
  const uint32_t a = Constant(0.1f, 10), b = Constant(0.2f, 10);
  uint32_t id = 0;
  alGenSources(1, &id);
  // The names 0 and 4242 are skipped, so four entries queue two buffers, with a at the front as
  // the current one.
  const uint32_t both[] = {a, 0, 4242, b};
  alSourceQueueBuffers(id, 4, both);
  EXPECT_EQ(Geti(id, AL_BUFFERS_QUEUED), 2);
  EXPECT_EQ(Record(id)->currentBuffer->id, a);
  uint32_t out[2] = {};
  // The source has never played, so no buffer is processed and even a single one cannot be taken
  // off.
  alSourceUnqueueBuffers(id, 1, out);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(Geti(id, AL_BUFFERS_QUEUED), 2);
  alSourceStop(id);  // every queued buffer counts as processed
  // Buffers come off in the order they were queued, and taking the last one also leaves the source
  // without a current buffer.
  alSourceUnqueueBuffers(id, 2, out);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(out[1], b);
  EXPECT_EQ(Geti(id, AL_BUFFERS_QUEUED), 0);
  EXPECT_EQ(Geti(id, AL_BUFFER), 0);
}

TEST_F(AudioTest, BufferDataChecksIdSizeFormatAndFrames) {
  uint32_t id = 0;
  alGenBuffers(1, &id);
  const int16_t samples[8] = {};
  struct Case {
    uint32_t buffer;
    int32_t format;
    int32_t size;
    int32_t error;
  };
  // A stereo 16-bit frame takes 4 bytes, so 6 bytes are a frame and a half and are refused, while
  // 16 bytes make 4 frames. The accepted case must stay last: the queries after the loop read what
  // it stored.
  const Case cases[] = {
      {id, AL_FORMAT_STEREO16, 6, AL_INVALID_VALUE}, {id, AL_FORMAT_QUAD16, 16, AL_INVALID_ENUM},
      {0, AL_FORMAT_MONO16, 16, AL_INVALID_VALUE},   {id + 50, AL_FORMAT_MONO16, 16, AL_INVALID_VALUE},
      {id, AL_FORMAT_MONO16, 0, AL_INVALID_VALUE},   {id, AL_FORMAT_STEREO16, 16, AL_NO_ERROR},
  };
  for (const Case& c : cases) {
    alBufferData(c.buffer, c.format, samples, c.size, 22050);
    EXPECT_EQ(alGetError(), c.error) << std::hex << c.format << " " << c.size;
  }
  int32_t v = 0;
  alGetBufferi(id, AL_FREQUENCY, &v);
  EXPECT_EQ(v, 22050);
  alGetBufferi(id, AL_BITS, &v);
  EXPECT_EQ(v, 16);
  alGetBufferi(id, AL_CHANNELS, &v);
  EXPECT_EQ(v, 2);
  alGetBufferi(id, AL_SIZE, &v);
  EXPECT_EQ(v, 16);
  alGetBufferi(id + 50, AL_SIZE, &v);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  alGetBufferi(id, AL_PITCH, &v);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  EXPECT_TRUE(alIsBuffer(id));
  EXPECT_FALSE(alIsBuffer(0));
  alDeleteBuffers(1, &id);
  EXPECT_FALSE(alIsBuffer(id));
}

TEST_F(AudioTest, DeletingABufferStillInUseDetachesIt) {
  const uint32_t a = Constant(0.1f, 10), b = Constant(0.2f, 10);
  const uint32_t id = Play(a);
  // Now a is the current buffer and b waits behind it, so the two deletions cover both ways a
  // source can hold a buffer.
  alSourceQueueBuffers(id, 1, &b);
  alDeleteBuffers(1, &a);
  alDeleteBuffers(1, &b);
  EXPECT_EQ(Geti(id, AL_BUFFER), 0);
  EXPECT_EQ(Geti(id, AL_BUFFERS_QUEUED), 0);
  Render(64);  // nothing left to read
}

TEST_F(AudioTest, LoopPointsStayInsideTheData) {
  const uint32_t id = Source(Constant(0, 1000, 1000));  // 1 s at 1000 Hz
  // Loop points are set through the source but stored in its current buffer's record, in frames.
  // At 1000 Hz one frame is a millisecond, so 0.5 s is frame 500.
  ALbuffer* b = Record(id)->currentBuffer;
  alSourceLoopPoint(id, AL_LOOP_END_SECONDS, 0.5);
  EXPECT_EQ(b->loopEnd, 500u);
  // 0.75 s would be frame 750, beyond the end at 500, so the start is held at 499; a loop keeps at
  // least one frame.
  alSourceLoopPoint(id, AL_LOOP_START_SECONDS, 0.75);  // kept before the end
  EXPECT_EQ(b->loopStart, 499u);
  // 0.1 s would be frame 100, before the start at 499. The end gives way and the start stays where
  // it is.
  alSourceLoopPoint(id, AL_LOOP_END_SECONDS, 0.1);  // moved to one frame after the start
  EXPECT_EQ(b->loopEnd, 500u);
  alSourceLoopPoint(id, AL_LOOP_END_SECONDS, 0);  // the end of the data
  EXPECT_EQ(b->loopEnd, 1000u);
  alSourceLoopPoint(id, AL_LOOP_START_SECONDS, -1);  // a huge unsigned value: the end - 1
  EXPECT_EQ(b->loopStart, 999u);
  alSourceLoopPoint(id, AL_LOOP_END_SECONDS, 1e12);
  EXPECT_EQ(b->loopEnd, 1000u);
  alSourceLoopPoint(id, AL_PITCH, 1);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

TEST_F(AudioTest, ListenerAndDistanceModelErrors) {
  alListenerf(AL_GAIN, -0.5f);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alListenerf(AL_PITCH, 1);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  // The first three numbers are the direction the listener faces, the last three its up vector.
  const float orientation[] = {1, 0, 0, 0, 0, 1};
  alListenerfv(AL_ORIENTATION, orientation);
  EXPECT_EQ(audio.context->listenerAt[0], 1);
  EXPECT_EQ(audio.context->listenerUp[2], 1);
  alListener3f(AL_DIRECTION, 0, 0, 0);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  // An unknown model is a bad value, not a bad enum, unlike the unknown parameters above.
  alDistanceModel(0xD009);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  alDistanceModel(AL_EXPONENT_DISTANCE_FADE);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(audio.context->distanceModel, AL_EXPONENT_DISTANCE_FADE);
}

TEST_F(AudioTest, AlcQueriesAnswerOrSayWhatTheyDoNotSupport) {
  EXPECT_STREQ(alcGetString(audio.device, ALC_DEVICE_SPECIFIER), "ZeVedaVE Device");
  EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
  EXPECT_STREQ(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER), "");
  EXPECT_EQ(alcGetString(audio.device, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
  int32_t samples = -1;
  alcGetIntegerv(audio.device, ALC_CAPTURE_SAMPLES, 1, &samples);
  EXPECT_EQ(samples, 0);
  alcGetIntegerv(audio.device, 77, 1, &samples);
  // The whole console text is compared, so the string queries above print one line between them,
  // the capture sample query prints nothing, and the unknown parameter prints the second line.
  EXPECT_EQ(audio.debug.text,
            "ZeVedaVe alcGetString currently does not support getting the name of a device\n"
            "ZeVedaVe alcGetIntegerv currently does not support parameter 77\n");
  EXPECT_EQ(Audio_GetOutputRate(), 48000);
  EXPECT_EQ(Audio_GetOutputChannels(), 2);
}

TEST_F(AudioTest, DefaultInitialisationHappensOncePerProcess) {
  // The fixture's context is kept aside because the default initialisation replaces the current
  // one; it is made current again at the end, before the tear-down deletes the voices' sources.
  ALCcontext* mine = CurrentALContext();
  int argc = 0;
  EXPECT_FALSE(ALC_InitDefault(&argc, nullptr));  // exactly one argument null
  // The one open device is the fixture's: the refused call opened nothing.
  EXPECT_EQ(plat::AudioDevice_TestOpenCount(), 1);
  ASSERT_TRUE(ALC_InitDefault(nullptr, nullptr));
  ALCcontext* first = CurrentALContext();
  EXPECT_NE(first, mine);
  EXPECT_EQ(plat::AudioDevice_TestOpenCount(), 2);
  // Shut down as audio does, then try again: nothing opens.
  alcCloseDevice(first->device);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(first);
  // Closing the device and destroying the context do not allow a second default initialisation;
  // only ALC_ResetInit does, so later tests in this process can start one.
  EXPECT_FALSE(ALC_InitDefault(nullptr, nullptr));
  EXPECT_EQ(plat::AudioDevice_TestOpenCount(), 1);
  ALC_ResetInit();
  alcMakeContextCurrent(mine);
}

// Made before the default device opens, so destroyed after the exit handlers registered later:
// says whether the mixing had been stopped by then.
struct DeviceAtStaticsEnd {
  ~DeviceAtStaticsEnd() {
    // A closed device shows as a context that is still current but has a null device. With no
    // context at all the probe reports the device as still open, so the test cannot pass by
    // accident.
    const ALCcontext* context = CurrentALContext();
    std::fprintf(stderr, context != nullptr && context->device == nullptr ? "device closed\n" : "device still open\n");
  }
};

void MixThenExit() {
  static DeviceAtStaticsEnd probe;
  plat::AudioDevice_SetOps(&plat::AudioDevice_NullOps());
  // _Exit runs no exit handlers and destroys no statics, so a failed start prints nothing from the
  // probe and ends with code 2, which the test does not accept.
  if (!ALC_InitDefault(nullptr, nullptr)) std::_Exit(2);
  std::exit(0);
}

// A process ended with exit while the default device's thread mixes (an uncaught game error ends
// it so) closes the device before the statics the thread uses are destroyed.
TEST(AudioExitDeathTest, ExitClosesTheDefaultDeviceBeforeStaticsAreDestroyed) {
  // This style runs the test program again for the child instead of continuing from a plain fork,
  // which matters when threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both must hold: exit code 0 and the probe's line on stderr. The other message, "device still
  // open", does not match the pattern.
  EXPECT_EXIT(MixThenExit(), ::testing::ExitedWithCode(0), "device closed");
}

}  // namespace al_test
}  // namespace
