// The mixer on the test device, sample by sample: gains and panning, resampling steps and positions,
// start delays, conversion, loops, queues, masked sources, buses, and the mended faults of the
// advance (64-bit steps, loops crossed more than once, the last frame of a sound, fresh fractions).
#include <cmath>
#include <limits>

#include "audio_fixture.h"

namespace {
namespace mixer_test {

using testing_audio::AudioTest;
using testing_audio::Spec;

// The square root of one half: two speakers given this gain each carry half the power, since the
// squares add up to 1. A panned source straight ahead therefore reads as sample x 0.7071 on both
// channels.
constexpr float kHalfPower = 0.70710677f;

TEST_F(AudioTest, MonoStraightAheadGetsHalfPowerOnBothChannels) {
  const uint32_t id = Play(Constant(0.5f, 4800));
  alSourcef(id, AL_GAIN, 0.8f);
  alSourcei(id, AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED);
  alSource3f(id, AL_POSITION, 0, 0, -3);  // beyond the reference distance: attenuated 1/3
  const std::vector<float> out = Render(64);
  // The source gain times the distance gain, about 0.2667, so both channels should hold 0.5 x
  // 0.7071 x 0.2667 = 0.0943.
  const float e = 0.8f / 3.0f;
  for (int t = 0; t < 64; ++t) {
    ASSERT_FLOAT_EQ(out[t * 2], 0.5f * kHalfPower * e) << t;
    ASSERT_FLOAT_EQ(out[t * 2 + 1], 0.5f * kHalfPower * e) << t;
  }
  // Moved fully to the right: the next period ramps from the old gains to the new ones.
  alSource3f(id, AL_POSITION, 5, 0, 0);
  // The gain change is spread over one whole period: its first frame still has the old gain, and
  // the period after it is the first to hold the new gains throughout. Checking the final values
  // here would fail.
  const std::vector<float> ramp = Render(64);
  EXPECT_FLOAT_EQ(ramp[0], 0.5f * kHalfPower * e);
  EXPECT_LT(ramp[63 * 2], ramp[0]);
  const std::vector<float> right = Render(64);
  // Hard right leaves nothing on the left, and the right channel gets the whole gain without the
  // half-power factor: 0.5 x 0.8 / 5 = 0.08.
  EXPECT_NEAR(right[0], 0.0f, 1e-7f);
  EXPECT_FLOAT_EQ(right[1], 0.5f * 0.8f / 5);
}

// Different values with opposite signs on the two channels make any crossing or mixing of the
// sides visible. The source lies straight ahead at distance 1, so only the half-power factor
// enters the expected values.
TEST_F(AudioTest, StereoSourceChannelsGoToTheirOwnSides) {
  std::vector<float> lr;
  for (int t = 0; t < 32; ++t) {
    lr.push_back(0.25f);
    lr.push_back(-0.5f);
  }
  alSource3f(Play(Buffer(AL_FORMAT_STEREO_FLOAT32, lr)), AL_POSITION, 0, 0, -1);
  const std::vector<float> out = Render(16);
  for (int t = 0; t < 16; ++t) {
    EXPECT_FLOAT_EQ(out[t * 2], 0.25f * kHalfPower) << t;
    EXPECT_FLOAT_EQ(out[t * 2 + 1], -0.5f * kHalfPower) << t;
  }
}

TEST_F(AudioTest, PitchAndRatesGiveTheResamplingStep) {
  const uint32_t id = Play(Constant(0.5f, 22050, 22050));
  alSourcef(id, AL_PITCH, 2);
  ALsource* s = Record(id);
  // Steps are fixed point with 16384 units to a frame: 22050 x 2 / 48000 x 16384 = 15052.8,
  // truncated to 15052.
  EXPECT_EQ(Mixer_Step(s, s->currentBuffer, audio.device), 15052);
  Render(1024);
  // 1024 steps make 15,413,248 units, which is 940 whole frames and a remainder of 12288 (0.75 of
  // a frame). The remainder has to be kept, or the pitch would drift at each period.
  EXPECT_EQ(s->playPosition, 1024u * 15052 / 16384);
  EXPECT_EQ(s->playFraction, 1024u * 15052 % 16384);
}

// At pitch 0.5 every second output frame falls halfway between two samples: frame 1 is (0 + 0.5) /
// 2 = 0.25. The eight frames cover positions 0 to 3.5, so the fifth sample is used only as the
// right-hand neighbour of the last one.
TEST_F(AudioTest, HalfStepsInterpolateBetweenFrames) {
  const uint32_t id = Play(Buffer(AL_FORMAT_MONO16, std::vector<int16_t>{0, 16384, 0, -16384, 0}));
  // Panning is off here and in many tests below so that the output equals the samples themselves,
  // with no half-power factor.
  alSourcef(id, AL_PITCH, 0.5f);
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  const std::vector<float> out = Render(8);
  const float expected[] = {0, 0.25f, 0.5f, 0.25f, 0, -0.25f, -0.5f, -0.25f};
  for (int t = 0; t < 8; ++t) EXPECT_FLOAT_EQ(out[t * 2], expected[t]) << t;
}

TEST_F(AudioTest, ASoundPlayedTenMillisecondsAfterTheLastMixStarts480FramesIn) {
  testing_audio::ManualClock::counter += 5000;
  Render(256);  // sets the last mix time
  testing_audio::ManualClock::counter += 10000;
  // The start delay is the tick time minus the last mix time, here 10 ms or 480 frames at 48000
  // Hz. The tick time has to be set before the sound is played.
  Audio_SetTickTime(Timing_GetMicroseconds());
  const uint32_t id = Play(Constant(0.5f, 4800));
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  const std::vector<float> out = Render(1024);
  EXPECT_EQ(out[479 * 2], 0.0f);
  EXPECT_FLOAT_EQ(out[480 * 2], 0.5f);
  // The silent lead-in does not consume the sound: only the 544 frames after the delay count as
  // played.
  EXPECT_EQ(Record(id)->playPosition, 1024u - 480);
}

TEST_F(AudioTest, AtTheListenerOnlyTheAmbientShareRemains) {
  // The device is opened again with six channels before anything plays, as the fixture starts with
  // another layout.
  audio.Leave();
  audio.Enter(Spec(48000, 6));  // 5.1
  ASSERT_EQ(audio.device->format, AL_FORMAT_51CHN32);
  const uint32_t id = Play(Constant(1.0f, 480));
  alSource3f(id, AL_POSITION, 0, 0, 0);
  alSourcef(id, AL_GAIN, 0.5f);
  const std::vector<float> out = Render(8);
  for (int k = 0; k < 6; ++k) {
    // With no direction to pan to, the sound is spread evenly: 0.5 / sqrt(6) = 0.204 per speaker,
    // keeping the summed power of six equal shares at that of the source gain. The low-frequency
    // channel is not part of that split and gets the plain gain.
    const float expected = audio.device->speakerMap[k] == kSpeakerLowFrequency ? 0.5f : 0.5f / std::sqrt(6.0f);
    EXPECT_FLOAT_EQ(out[k], expected) << k;
  }
}

class Audio16Test : public AudioTest {
 protected:
  // Replaces the spec the fixture opens its device with, so the mix has to be converted to signed
  // 16-bit output.
  plat::AudioDeviceSpec DeviceSpec() const override { return Spec(48000, 2, plat::kAudioS16); }
};

TEST_F(Audio16Test, FullScaleBecomesTheSixteenBitLimitsAndNaNBecomesSilence) {
  ASSERT_EQ(audio.device->format, AL_FORMAT_STEREO16);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint32_t id =
      Play(Buffer(AL_FORMAT_MONO_FLOAT32, std::vector<float>{1.0f, -1.0f, 2.0f, 0.5f, 0.5f, nan, 0.25f}));
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  // The device bytes are read directly, because the integer values after conversion are what is
  // being checked. Seven stereo frames fill the 14 integers below.
  const uint8_t* bytes = plat::AudioDevice_TestRender(7);
  ASSERT_NE(bytes, nullptr);
  int16_t out[14];
  std::memcpy(out, bytes, sizeof out);
  // Frame 4 interpolates towards the NaN (0 x NaN is NaN), frame 5 is the NaN.
  const int16_t expected[] = {32767, -32768, 32767, 16384, 0, 0, 8192};
  for (int t = 0; t < 7; ++t) {
    EXPECT_EQ(out[t * 2], expected[t]) << t;
    EXPECT_EQ(out[t * 2 + 1], expected[t]) << t;
  }
}

// Samples 0..9; a loop over frames 3..7 crossed in the middle of a period continues at its start.
TEST_F(AudioTest, ALoopCrossedMidPeriodContinuesWithoutAGap) {
  std::vector<float> ramp;
  for (int i = 0; i < 10; ++i) ramp.push_back(static_cast<float>(i) / 16);
  const uint32_t id = Source(Buffer(AL_FORMAT_MONO_FLOAT32, ramp));
  alSourcei(id, AL_LOOPING, 1);
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  ALbuffer* b = Record(id)->currentBuffer;
  b->loopStart = 3;
  // The loop end is exclusive: 8 means frame 7 is the last one heard before playback returns to
  // frame 3.
  b->loopEnd = 8;
  alSourcePlay(id);
  const std::vector<float> out = Render(12);
  const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 3, 4, 5, 6};
  for (int t = 0; t < 12; ++t) EXPECT_FLOAT_EQ(out[t * 2], expected[t] / 16.0f) << t;
  EXPECT_EQ(Record(id)->playPosition, 7u);  // the advance agrees with what was mixed
  const std::vector<float> next = Render(3);
  EXPECT_FLOAT_EQ(next[0], 7 / 16.0f);
  EXPECT_FLOAT_EQ(next[2], 3 / 16.0f);
  EXPECT_EQ(State(id), AL_PLAYING);
}

TEST_F(AudioTest, ALoopShorterThanOneStepWrapsInsideIt) {
  std::vector<float> ramp;
  for (int i = 0; i < 10; ++i) ramp.push_back(static_cast<float>(i) / 16);
  const uint32_t id = Source(Buffer(AL_FORMAT_MONO_FLOAT32, ramp));
  alSourcei(id, AL_LOOPING, 1);
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  alSourcef(id, AL_PITCH, 7);  // seven frames a step over a loop of two
  ALbuffer* b = Record(id)->currentBuffer;
  b->loopStart = 2;
  b->loopEnd = 4;
  alSourcePlay(id);
  const std::vector<float> out = Render(4);
  // 0 -> 7 crosses the end: (7 - 4) % 2 + 2 = 3; 3 -> 10: (10 - 4) % 2 + 2 = 2; 2 -> 9: 3.
  const int expected[] = {0, 3, 2, 3};
  for (int t = 0; t < 4; ++t) EXPECT_FLOAT_EQ(out[t * 2], expected[t] / 16.0f) << t;
  // The position is already that of the next frame to mix: after the fourth output the step 3 ->
  // 10 has wrapped to 2.
  EXPECT_EQ(Record(id)->playPosition, 2u);
}

// Every frame is the interpolation of the formula, bit for bit, whatever path computes it: runs of
// frames inside the buffer (four at a time for mono 16-bit), frames next to the loop end, loops
// crossed inside a period, at pitches below, at and above one and across several periods.
TEST_F(AudioTest, EveryFrameIsTheLinearInterpolationOfItsPosition) {
  std::vector<int16_t> samples;
  // The multiplier scatters neighbouring samples widely, so that reading a wrong neighbour or
  // position changes the result clearly.
  for (int i = 0; i < 997; ++i) samples.push_back(static_cast<int16_t>((i * 7919) % 65536 - 32768));
  for (const float pitch : {0.37f, 1.0f, 1.9f, 3.3f}) {
    // The 44100 Hz rate gives a fractional step even at pitch 1 (15052 of 16384), so interpolation
    // is exercised at every pitch.
    const uint32_t id = Source(Buffer(AL_FORMAT_MONO16, samples, 44100));
    alSourcei(id, AL_LOOPING, 1);
    alSourcei(id, AL_SOURCE_NO_PANNING, 1);
    alSourcef(id, AL_PITCH, pitch);
    ALsource* s = Record(id);
    ALbuffer* b = s->currentBuffer;
    b->loopStart = 101;
    b->loopEnd = 903;
    alSourcePlay(id);
    const auto step = static_cast<uint64_t>(Mixer_Step(s, b, audio.device));
    uint64_t p = 0, phi = 0;
    // 1332 frames in all. At pitch 0.37 that covers only about 453 source frames and stays short
    // of the loop end; the other pitches cross it.
    for (int period = 0; period < 4; ++period) {
      const std::vector<float> out = Render(333);
      for (int t = 0; t < 333; ++t) {
        // The last frame of the loop blends into the loop start: at frame 902 the neighbour is
        // 101, not 903.
        const uint64_t next = p + 1 == b->loopEnd ? b->loopStart : p + 1;
        const float w = static_cast<float>(phi) * (1.0f / 16384.0f);
        const float x0 = static_cast<float>(samples[p]) / 32768.0f, x1 = static_cast<float>(samples[next]) / 32768.0f;
        const float expected = (1.0f - w) * x0 + w * x1;
        ASSERT_EQ(out[t * 2], expected) << "pitch " << pitch << " period " << period << " frame " << t;
        ASSERT_EQ(out[t * 2 + 1], expected) << "pitch " << pitch << " period " << period << " frame " << t;
        const uint64_t u = phi + step;
        // Carries the fraction over and wraps the whole frames. At pitch 3.3 the step is 49674:
        // from frame 902 with no fraction it moves 3 frames and leaves 522, and 905 wraps to (905
        // - 903) % 802 + 101 = 103.
        phi = u % 16384;
        p += u / 16384;
        if (p >= b->loopEnd) p = (p - b->loopEnd) % (b->loopEnd - b->loopStart) + b->loopStart;
      }
    }
    // The source loops for ever, so it must be stopped or it would be added to the output of the
    // next pitch.
    alSourceStop(id);
  }
}

TEST_F(AudioTest, AQueueOfThreeBuffersPlaysThroughAndStopsOnce) {
  const uint32_t bufs[] = {Constant(0.125f, 100), Constant(0.25f, 100), Constant(0.5f, 100)};
  const uint32_t id = Audio_GetSourceName(0);
  alSourcei(id, AL_DISTANCE_MODEL, AL_NONE);
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  alSourceQueueBuffers(id, 3, bufs);
  alSourcePlay(id);
  // Index 0 is the source taken above; without this registration its end would give no event.
  EndOfPlayback().AddPlayback(0, 400001, 7);
  std::vector<float> out = Render(150);
  EXPECT_FLOAT_EQ(out[99 * 2], 0.125f);
  EXPECT_FLOAT_EQ(out[100 * 2], 0.25f);  // no gap between the buffers
  EXPECT_EQ(Geti(id, AL_BUFFERS_PROCESSED), 1);
  out = Render(100);
  EXPECT_FLOAT_EQ(out[49 * 2], 0.25f);
  EXPECT_FLOAT_EQ(out[50 * 2], 0.5f);
  EXPECT_EQ(Geti(id, AL_BUFFERS_PROCESSED), 2);
  EXPECT_EQ(State(id), AL_PLAYING);
  // The queue holds 300 frames and 250 are played, so the sound ends at frame 50 of this period
  // and the rest is silence.
  out = Render(100);
  EXPECT_FLOAT_EQ(out[49 * 2], 0.5f);
  EXPECT_EQ(out[50 * 2], 0.0f);
  EXPECT_EQ(State(id), AL_STOPPED);
  EXPECT_EQ(Geti(id, AL_BUFFERS_PROCESSED), 3);
  EXPECT_EQ(Record(id)->playPosition, 0u);
  Render(100);  // stopped: reported once only
  const auto events = PlaybackEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("sound_id"), "400001");
  EXPECT_EQ(events[0].at("was_stopped"), "0");
  // Processed buffers stay in the queue after the stop; playing them does not unqueue them.
  EXPECT_EQ(Geti(id, AL_BUFFERS_QUEUED), 3);
}

TEST_F(AudioTest, AMaskedSourceIsSilentButEndsOnTime) {
  const uint32_t heard = Play(Constant(0.5f, 2000));
  uint32_t masked = 0;
  alGenSources(1, &masked);
  alSourcei(masked, AL_BUFFER, static_cast<int32_t>(Constant(0.5f, 2000)));
  // The source takes the listener mask in force when it is played, so the mask is changed around
  // that call only.
  SetCurrentListenerMask(2);  // the device listens to mask 1
  alSourcePlay(masked);
  SetCurrentListenerMask(1);
  // The audible source is muted so that any sound in the output could only come from the masked
  // one.
  alSourcef(heard, AL_GAIN, 0);
  EXPECT_EQ(Render(1024)[0], 0.0f);
  EXPECT_EQ(Record(masked)->playPosition, 1024u);
  Render(1024);
  EXPECT_EQ(State(heard), AL_STOPPED);
  EXPECT_EQ(State(masked), AL_STOPPED);
}

// The only frame has no following frame to interpolate towards, and must still come out at its
// full value.
TEST_F(AudioTest, AOneFrameSoundIsHeard) {
  const uint32_t id = Play(Constant(0.5f, 1));
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  const std::vector<float> out = Render(4);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(State(id), AL_STOPPED);
}

TEST_F(AudioTest, ASourceTakenForANewPlayStartsOnAWholeSample) {
  std::vector<float> ramp;
  for (int i = 0; i < 64; ++i) ramp.push_back(static_cast<float>(i) / 64);
  const uint32_t buffer = Buffer(AL_FORMAT_MONO_FLOAT32, ramp);
  const uint32_t id = Play(buffer);
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  alSourcef(id, AL_PITCH, 1.3f);
  Render(7);
  // Seven steps of 21299 leave a fraction of 1637. The test proves nothing unless one is left
  // over: if it survived the restart, the first output would lie between samples 0 and 1.
  ASSERT_NE(Record(id)->playFraction, 0u);
  alSourceStop(id);
  alSourcei(id, AL_BUFFER, static_cast<int32_t>(buffer));
  alSourcef(id, AL_PITCH, 1);
  alSourcePlay(id);
  const std::vector<float> out = Render(2);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f / 64);
}

TEST_F(AudioTest, HighPitchAdvancesInSixtyFourBitsUpTo256) {
  // 1600 frames at pitch 256 are 409,600 frames: 6.7e9 in 1/16384 units, past 32 bits.
  const uint32_t buffer = Buffer(AL_FORMAT_MONO8, std::vector<uint8_t>(500000, 128));
  const uint32_t a = Play(buffer), b = Play(buffer);
  alSourcef(a, AL_PITCH, 256);
  alSourcef(b, AL_PITCH, 100000);  // limited to 256
  Render(1600);
  // A product cut to 32 bits would give frame 147456 instead. The buffer is long enough for this
  // period but not for a second one, which ends the sound.
  EXPECT_EQ(Record(a)->playPosition, 409600u);
  EXPECT_EQ(Record(b)->playPosition, 409600u);
  Render(1600);
  EXPECT_EQ(State(a), AL_STOPPED);
}

TEST_F(AudioTest, ABufferWithoutAMixingRoutineIsSilentButEnds) {
  const uint32_t id = Play(Buffer(AL_FORMAT_MONO_DOUBLE_EXT, std::vector<double>(100, 0.5)));
  EXPECT_EQ(Render(64)[0], 0.0f);
  EXPECT_EQ(audio.debug.text, "no mixing function for 1 source channels 8 source bytes\n");
  // The position advances even though nothing is mixed: 128 frames pass the end of the 100-frame
  // buffer.
  Render(64);
  EXPECT_EQ(State(id), AL_STOPPED);
}

// ---- buses ----

class BusTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    g_pAudioBusManager->SetEmitterBus(&emitter, g_pAudioBusManager->MainBus());
  }
  CEmitter* Emitter() { return &emitter; }
  // A source on the bus playing 0.5 unpanned.
  uint32_t PlayOn(AudioBus* bus) {
    const uint32_t id = Play(Constant(0.5f, 4800));
    alSourcei(id, AL_SOURCE_NO_PANNING, 1);
    // A null bus is allowed; such a source is mixed into the main bus.
    alSourceBus(id, bus);
    return id;
  }
  // A fixture member, so it outlives TearDown while buses may still list it.
  CEmitter emitter;
};

TEST_F(BusTest, BusGainAndBypassApplyFromTheNextPeriod) {
  AudioBus* bus = g_pAudioBusManager->CreateBus();
  g_pAudioBusManager->SetEmitterBus(Emitter(), bus);
  PlayOn(bus);
  bus->SetGain(0.5f);
  EXPECT_FLOAT_EQ(Render(8)[0], 0.25f);
  bus->SetBypass(true);  // heard at unit gain
  EXPECT_FLOAT_EQ(Render(8)[0], 0.5f);
  bus->SetBypass(false);
  g_pAudioBusManager->MainBus()->SetGain(2);  // the main bus scales every bus
  // 0.5 x 0.5 x 2: the bus gain counts again now that the bypass is off.
  EXPECT_FLOAT_EQ(Render(8)[0], 0.5f);
  bus->SetGain(-3);
  EXPECT_EQ(bus->Gain(), 0.0f);
}

TEST_F(BusTest, ABusWithoutEmittersRunsNoSlotsButIsStillHeard) {
  AudioBus* bus = g_pAudioBusManager->CreateBus();
  AudioEffectStruct* half = AudioEffectStruct_Create(kEffectGain, nullptr);  // gain 0.5
  bus->SetEffect(0, half);
  bus->SetGain(0.1f);
  PlayOn(bus);
  // Neither the effect nor the bus gain of 0.1 applies while the bus has no emitter; with both,
  // the result would be 0.025.
  EXPECT_FLOAT_EQ(Render(8)[0], 0.5f);
  g_pAudioBusManager->SetEmitterBus(Emitter(), bus);
  EXPECT_FLOAT_EQ(Render(8)[0], 0.5f * 0.5f * 0.1f);
  AudioBus* other = g_pAudioBusManager->CreateBus();
  g_pAudioBusManager->SetEmitterBus(Emitter(), other);  // leaves the first bus
  EXPECT_TRUE(bus->m_emitters.empty());
  EXPECT_EQ(other->m_emitters.size(), 1u);
  EXPECT_FLOAT_EQ(Render(8)[0], 0.5f);
}

TEST_F(BusTest, SourcesWithoutABusGoToTheMainBusAndRemovedBusesHandTheirEmittersOver) {
  const uint32_t id = Play(Constant(0.5f, 4800));
  Render(4);
  // The main bus is filled in by the mix, which is why a period is rendered first.
  EXPECT_EQ(Record(id)->bus, g_pAudioBusManager->MainBus());
  AudioBus* bus = g_pAudioBusManager->CreateBus();
  g_pAudioBusManager->SetEmitterBus(Emitter(), bus);
  // The bus registry is locked around the removal.
  AudioBusManager::Lock();
  g_pAudioBusManager->RemoveBus(bus);
  AudioBusManager::Unlock();
  EXPECT_EQ(emitter.bus, g_pAudioBusManager->MainBus());
  EXPECT_EQ(g_pAudioBusManager->Buses()[0], nullptr);
  // Removal leaves an empty entry in the list instead of closing the gap, and the next bus created
  // takes it.
  EXPECT_EQ(g_pAudioBusManager->CreateBus(), g_pAudioBusManager->Buses()[0]);  // the free entry is reused
}

TEST_F(BusTest, TheCollectorKeepsEffectsInSlotsAndRoutesTheEmittersOfAFreedBusToTheMainBus) {
  AudioBus* main = g_pAudioBusManager->MainBus();
  main->SetEffect(2, AudioEffectStruct_Create(kEffectGain, nullptr));  // held by the slot alone
  AudioBus* bus = g_pAudioBusManager->CreateBus();  // held by nothing
  g_pAudioBusManager->SetEmitterBus(Emitter(), bus);
  // The local pointer does not keep the bus alive, so it must not be used after this call.
  GC_CollectNow();
  EXPECT_EQ(g_pAudioBusManager->MainBus(), main);  // the registry's main bus is a root
  EXPECT_EQ(g_pAudioBusManager->Buses()[0], nullptr);
  EXPECT_EQ(emitter.bus, main);
  ASSERT_NE(main->m_slots[2].effect, nullptr);
  PlayOn(nullptr);
  EXPECT_FLOAT_EQ(Render(8)[0], 0.25f);  // the slot still halves the sound
}

}  // namespace mixer_test
}  // namespace
