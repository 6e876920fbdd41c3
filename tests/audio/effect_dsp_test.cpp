// The DSPs of the filter, equaliser, delay, reverb, tremolo and bitcrusher effects: responses of the
// biquads and the eight-band EQ against a double-precision reference, bypass, the hand-over of
// coefficient sets, the delay line, the reverb tuning, the tremolo's oscillators and the bitcrusher's
// levels.
#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/Effect_DSP.h"
#include "audio_fixture.h"
#include "core/Code_Calls.h"
#include "core/JS_Property.h"

namespace {
namespace effect_dsp_test {

using testing_audio::AudioTest;

constexpr double kPi = 3.14159265358979323846;

// The cookbook section in double precision, run in direct form I.
struct RefBiquad {
  // Stored already divided by a0, which is why a0 is not kept.
  double b0, b1, b2, a1, a2;
  // The last two inputs and outputs. They start at zero, as a new DSP's histories must for the two
  // outputs to be comparable from the first frame.
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  RefBiquad(BiquadKind kind, double f, double q, double gain, double rate) {
    // The angle per sample: 1500 Hz at 48 kHz gives w0 of about 0.196. A larger q makes alpha
    // smaller and the resonance narrower.
    const double w0 = 2 * kPi * f / rate, cs = std::cos(w0), sn = std::sin(w0), alpha = sn / (2 * q);
    // The gain is a linear amplitude factor and A its square root, because a peak section reaches
    // A * A at its centre: gain 4 gives A = 2, and alpha * A over alpha / A is 4.
    const double A = std::sqrt(gain), beta = 2 * std::sqrt(A) * alpha;
    // Holds for the two pass types; the other three cases replace it.
    double a0 = 1 + alpha;
    switch (kind) {
      // The comma expressions run from left to right, so b0 has its new value when b2 copies it.
      case kBiquadHighPass: b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = b0, a1 = -2 * cs, a2 = 1 - alpha; break;
      case kBiquadLowPass: b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = b0, a1 = -2 * cs, a2 = 1 - alpha; break;
      case kBiquadPeak:
        // With a gain of 1, A is 1 and the b and a terms become equal, so the section passes its
        // input. The flat cases below rely on this, and the same holds for the shelves.
        a0 = 1 + alpha / A;
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A, a1 = -2 * cs, a2 = 1 - alpha / A;
        break;
      case kBiquadHiShelf:
        a0 = (A + 1) - (A - 1) * cs + beta;
        b0 = A * ((A + 1) + (A - 1) * cs + beta), b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - beta), a1 = 2 * ((A - 1) - (A + 1) * cs), a2 = (A + 1) - (A - 1) * cs - beta;
        break;
      case kBiquadLoShelf:
        a0 = (A + 1) + (A - 1) * cs + beta;
        b0 = A * ((A + 1) - (A - 1) * cs + beta), b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - beta), a1 = -2 * ((A - 1) + (A + 1) * cs), a2 = (A + 1) + (A - 1) * cs - beta;
        break;
    }
    // Scales the section so that the factor of the current output is 1; Step relies on it and does
    // no division.
    b0 /= a0, b1 /= a0, b2 /= a0, a1 /= a0, a2 /= a0;
  }
  double Step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value has to be moved first: setting x1 before x2 would lose the previous input,
    // and likewise for y.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

// Mono test signals: an impulse and a 1 kHz sine at 48 kHz.
std::vector<float> Impulse(int n) {
  std::vector<float> v(static_cast<size_t>(n), 0.0f);
  v[0] = 1;
  return v;
}
// The amplitude is 0.5, and the rate is fixed at 48 kHz, so 1000 Hz repeats every 48 samples.
std::vector<float> Sine(int n, double hz = 1000) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / 48000));
  return v;
}

// Largest difference of the float output from the reference chain, relative to full scale or to the
// reference's peak when that is higher.
double RelativeError(AudioEffect& dsp, std::vector<RefBiquad> chain, std::vector<float> signal) {
  // Process works in place, so it gets a copy and the untouched signal feeds the reference. The
  // chain is taken by value, so the caller's histories stay at zero.
  std::vector<float> out = signal;
  dsp.Process(out.data(), 1, static_cast<int32_t>(out.size()));
  double worst = 0, peak = 1;  // full scale unless the response peaks above it
  for (size_t i = 0; i < signal.size(); ++i) {
    double y = signal[i];
    // Sections run in series: the output of one is the input of the next, and no rounding to float
    // happens between them.
    for (RefBiquad& b : chain) y = b.Step(y);
    worst = std::max(worst, std::abs(y - out[i]));
    peak = std::max(peak, std::abs(y));
  }
  // With boosts the rounding error grows with the level, so a peak of 8 lets an absolute error of
  // 0.0008 count as 0.0001. Quiet responses are not scaled up, since peak starts at 1.
  return worst / peak;
}

// Single-precision sections stay within these of the double reference over the 2048 frames these
// tests run (measured: below 3e-5 for single sections, 1e-3 for a 10 Hz high-pass on a sine, 2e-3
// for the EQ chains, which hold that 10 Hz section and +18 dB of shelf).
constexpr double kTolerance = 1e-4;
constexpr double kNearDCTolerance = 2e-3;
constexpr double kChainTolerance = 4e-3;

struct FilterCase {
  int32_t type;
  BiquadKind kind;
  float freq, q, gain;
};
const FilterCase kFilters[] = {
    {kEffectHPF2, kBiquadHighPass, 1500, 1.5f, 1}, {kEffectHPF2, kBiquadHighPass, 10, 1, 1},
    {kEffectLPF2, kBiquadLowPass, 500, 1.5f, 1},   {kEffectLPF2, kBiquadLowPass, 8000, 10, 1},
    {kEffectPeakEQ, kBiquadPeak, 1500, 1, 4},      {kEffectPeakEQ, kBiquadPeak, 1000, 3, 0.25f},
    {kEffectHiShelf, kBiquadHiShelf, 5000, 1, 2},  {kEffectHiShelf, kBiquadHiShelf, 3000, 2, 0.1f},
    {kEffectLoShelf, kBiquadLoShelf, 500, 1, 8},   {kEffectLoShelf, kBiquadLoShelf, 200, 1, 0.5f},
};

// The order is the one SetParam's index uses: 0 bypass, 1 frequency, 2 Q, 3 gain. The pass types
// get a fourth value as well, which has no effect on them.
std::vector<float> Params(const FilterCase& c) { return {0, c.freq, c.q, c.gain}; }

TEST_F(AudioTest, BiquadResponsesFollowTheDoublePrecisionCookbook) {
  for (const FilterCase& c : kFilters) {
    for (int signal = 0; signal < 2; ++signal) {
      // A DSP is made for each signal, because the tail of the impulse left in its histories would
      // add to the sine while the reference starts from rest.
      std::unique_ptr<AudioEffect> dsp(AudioEffect_Create(c.type, Params(c)));
      ASSERT_NE(dsp, nullptr);
      std::vector<RefBiquad> ref{RefBiquad(c.kind, c.freq, c.q, c.gain, 48000)};
      const double err = RelativeError(*dsp, ref, signal == 0 ? Impulse(2048) : Sine(2048));
      // The 10 Hz section's slow start-up transient carries its coefficients' rounding longest.
      EXPECT_LT(err, c.freq < 20 && signal == 1 ? kNearDCTolerance : kTolerance) << c.type << " " << c.freq << " " << c.q << " " << c.gain << " signal " << signal;
    }
  }
  // Flat cases: a unit gain on the peaking and shelf types passes a sine unchanged.
  for (int32_t type : {kEffectPeakEQ, kEffectHiShelf, kEffectLoShelf}) {
    std::unique_ptr<AudioEffect> dsp(AudioEffect_Create(type, {0, 1000, 1, 1}));
    std::vector<float> s = Sine(480), in = s;
    dsp->Process(s.data(), 1, 480);
    for (size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(s[i], in[i], 1e-5f) << type;
  }
}

TEST_F(AudioTest, BiquadParametersClampAndFollowTheOutputRate) {
  LPF2Effect lpf({0, 500, 1.5f});
  // 30000 exceeds the fixed limit of 20000, which applies here because half the 48 kHz output rate
  // is higher still.
  lpf.SetParam(1, 30000);
  EXPECT_EQ(lpf.Frequency(), 20000.0f);
  // A Q of 0 would divide by zero in alpha; the setter puts 1 in its place.
  lpf.SetParam(2, 0);
  EXPECT_EQ(lpf.Q(), 1.0f);
  lpf.SetParam(3, 9);  // no gain row on the pass filters
  EXPECT_EQ(lpf.GainFactor(), 1.0f);
  PeakEQEffect peak({0, 1000, 1, 1});
  // A gain of 0 would make A zero and alpha / A infinite, so a tiny positive floor is stored.
  peak.SetParam(3, 0);
  EXPECT_EQ(peak.GainFactor(), 0.000001f);
  // The world is reopened at another rate, and the filter is made afterwards so that it takes its
  // limit and coefficients from 32 kHz. The limit is then half the rate: 30000 becomes 16000.
  audio.Leave();
  audio.Enter(testing_audio::Spec(32000, 2));
  HPF2Effect slow({0, 30000, 1});
  EXPECT_EQ(slow.Frequency(), 16000.0f);
  const BiquadCoefficients k = slow.Coefficients();
  // Computed from the clamped frequency and the new rate. Exact equality is expected because both
  // sides come from the same single-precision calculation.
  const BiquadCoefficients expected = Biquad_Compute(kBiquadHighPass, 16000, 1, 1, 32000);
  EXPECT_EQ(k.b0, expected.b0);
  EXPECT_EQ(k.a2, expected.a2);
}

TEST_F(AudioTest, BypassPassesExactlyWhileTheHistoriesRun) {
  const std::vector<float> params{0, 800, 2, 3};
  // Two equal filters get the same input; one is bypassed for the first half. If bypass froze the
  // histories, its second half would start from silence and differ from the other's.
  PeakEQEffect bypassed(params), straight(params);
  std::vector<float> a = Sine(960, 440), b = a;
  const std::vector<float> in = a;
  bypassed.SetParam(0, 1);
  bypassed.Process(a.data(), 1, 480);
  straight.Process(b.data(), 1, 480);
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(a[i], in[i]);
  bypassed.SetParam(0, 0);  // continues from the state the histories ran to
  bypassed.Process(a.data() + 480, 1, 480);
  straight.Process(b.data() + 480, 1, 480);
  for (size_t i = 480; i < 960; ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST(AudioBiquadSlot, ACoefficientSetIsNeverSeenHalfWritten) {
  BiquadCoefficientSlot slot;
  const BiquadCoefficients one{1, 1, 1, 1, 1}, two{2, 2, 2, 2, 2};
  // Stored before the writer starts, so the first Load already finds a complete set even if the
  // thread has not run yet.
  slot.Store(one);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Odd passes store all ones and even passes all twos, so a set mixed from two stores has
    // members that differ, which the reader detects without knowing which store came last.
    for (int i = 0; !stop.load(); ++i) slot.Store(i % 2 ? one : two);
  });
  int torn = 0;
  // Tears are counted rather than asserted here: an ASSERT would return from the test with the
  // writer still joinable, and destroying such a thread ends the process.
  for (int i = 0; i < 200000; ++i) {
    const BiquadCoefficients k = slot.Load();
    if (!(k.b0 == k.b1 && k.b1 == k.b2 && k.b2 == k.a1 && k.a1 == k.a2)) ++torn;
  }
  // Has to precede the join, since the writer loops until it sees the flag.
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

// ---- eight-band EQ ----

// The eight reference sections of an EQ whose bands are given as {freq, q, gain}.
std::vector<RefBiquad> EQReference(const float bands[kEQBands][3]) {
  // The order must match m_parts, because the tests pair both by index: 0 is the high-pass, 1 the
  // low shelf, 2 to 5 the peaks, 6 the high shelf and 7 the low-pass.
  const BiquadKind kinds[kEQBands] = {kBiquadHighPass, kBiquadLoShelf, kBiquadPeak,    kBiquadPeak,
                                      kBiquadPeak,     kBiquadPeak,    kBiquadHiShelf, kBiquadLowPass};
  std::vector<RefBiquad> chain;
  for (int b = 0; b < kEQBands; ++b) chain.emplace_back(kinds[b], bands[b][0], bands[b][1], bands[b][2], 48000);
  return chain;
}

// Decibels to a linear amplitude factor: 12 gives about 3.98, -24 about 0.063 and 18 about 7.94.
float Db(float db) { return std::pow(10.0f, db / 20); }

// Makes a struct inside the caller's holder and returns the object for filling. The holder is what
// the test later passes to RValue_Free, so the returned pointer must not be used after that.
TdObjectBase* NewStruct(RValue* holder) {
  holder->kind = kKindUndefined;
  Code_CreateStruct(holder);
  JS_InstallDefaultHooks(holder->pObj);
  return holder->pObj;
}

TEST_F(AudioTest, EightBandEQResponsesFollowTheReference) {
  // These are the bands an EQ takes when it is created with no options at all, as the null options
  // of the first case show.
  const float tilted[kEQBands][3] = {{10, 1, 1},    {200, 1, Db(12)},  {500, 1, Db(-24)}, {1000, 1, 1},
                                     {2000, 1, 1},  {3000, 1, 1},      {5000, 1, Db(18)}, {20000, 1, 1}};
  const float flat[kEQBands][3] = {{10, 1, 1},   {200, 1, 1},  {500, 1, 1},  {1000, 1, 1},
                                   {2000, 1, 1}, {3000, 1, 1}, {5000, 1, 1}, {20000, 1, 1}};
  float onlyFreq[kEQBands][3];
  std::copy(&flat[0][0], &flat[0][0] + kEQBands * 3, &onlyFreq[0][0]);
  // A band that is named but incomplete takes the missing values from its effect type, not from
  // the EQ's own tilted set: the gain is 0.01 (-40 dB) and not the -24 dB of band 2 above.
  onlyFreq[2][0] = 700, onlyFreq[2][1] = 1, onlyFreq[2][2] = 0.01f;  // the peaking type's defaults

  RValue empty, withBand, band;
  NewStruct(&empty);
  TdObjectBase* opts = NewStruct(&withBand);
  NewStruct(&band)->AddReal("freq", 700, kPropAll);
  // The name eq1 addresses index 2, the first peak, since the high-pass and the low shelf come
  // before it.
  opts->AddValue("eq1", &band, kPropAll);
  struct Case {
    const char* name;
    TdObjectBase* options;
    const float (*bands)[3];
  };
  // Null and an empty struct are different inputs: null gives the tilted set, while with a struct
  // the bands it does not name are flat.
  const Case cases[] = {{"tilted", nullptr, tilted}, {"flat", empty.pObj, flat}, {"eq1 freq", opts, onlyFreq}};
  for (const Case& c : cases) {
    auto* eq = static_cast<EQEffectStruct*>(AudioEffectStruct_Create(kEffectEQ, c.options));
    // The EQ itself has just its bypass; frequency, Q and gain belong to the band effects in
    // m_parts.
    ASSERT_EQ(eq->m_params.size(), 1u);
    for (int b = 0; b < kEQBands; ++b) {
      ASSERT_NE(eq->m_parts[b], nullptr);
      EXPECT_EQ(eq->m_parts[b]->GetParam(1), c.bands[b][0]) << c.name << " band " << b;
      // The high-pass and low-pass bands have no gain row, so index 3 may be read just on the
      // shelves and peaks.
      if (eq->m_parts[b]->m_params.size() > 3) {
        EXPECT_FLOAT_EQ(eq->m_parts[b]->GetParam(3), c.bands[b][2]) << c.name << " band " << b;
      }
    }
    std::shared_ptr<AudioEffect> dsp = eq->CreateInstance();
    for (int signal = 0; signal < 2; ++signal) {
      // The impulse leaves its tail in the first instance, so the sine needs another one that
      // starts from rest.
      std::shared_ptr<AudioEffect> fresh = signal == 0 ? dsp : eq->CreateInstance();
      const double err = RelativeError(*fresh, EQReference(c.bands), signal == 0 ? Impulse(2048) : Sine(2048, 500));
      EXPECT_LT(err, kChainTolerance) << c.name << " signal " << signal;
    }
  }
  // Released after the loop, because the cases hold bare pointers to these objects.
  RValue_Free(&empty);
  RValue_Free(&withBand);
  RValue_Free(&band);
}

TEST_F(AudioTest, EQBandsAreItsPartsAndLeaveWithItsDSP) {
  auto* eq = static_cast<EQEffectStruct*>(AudioEffectStruct_Create(kEffectEQ, nullptr));
  AudioBus* bus = g_pAudioBusManager->MainBus();
  bus->SetEffect(0, eq);
  bus->SetEffect(1, eq);
  // Two placements of one EQ give each band two DSPs, one per slot, so the slots do not share
  // filter histories.
  for (AudioEffectStruct* part : eq->m_parts) EXPECT_EQ(part->m_instances.size(), 2u);
  // A band change reaches every placement.
  eq->m_parts[4]->SetParam(3, 2);
  for (int slot = 0; slot < 2; ++slot) {
    auto* dsp = static_cast<EQEffect*>(bus->m_slots[slot].instance.get());
    // The EQ's DSP holds its bands through weak pointers, so lock gives null once a band's DSP is
    // gone. The temporary shared pointer lasts to the end of this expression, long enough to read
    // the gain.
    EXPECT_EQ(static_cast<PeakEQEffect*>(dsp->m_parts[4].lock().get())->GainFactor(), 2.0f);
  }
  // EQ bypass restores the input exactly.
  eq->SetParam(0, 1);
  std::vector<float> s = Sine(480), in = s;
  bus->m_slots[0].instance->Process(s.data(), 1, 480);
  EXPECT_EQ(s, in);
  // Emptying one slot must take just that placement's band DSPs away, leaving the one of slot 1 in
  // each band.
  bus->SetEffect(0, nullptr);
  for (AudioEffectStruct* part : eq->m_parts) EXPECT_EQ(part->m_instances.size(), 1u);
  // Freeing the effect while it is still placed must empty slot 1 as well. From here on eq and its
  // bands may not be touched.
  TdObjectBase::FreeObject(eq, false);
  EXPECT_EQ(bus->m_slots[1].instance, nullptr);
}

// ---- delay ----

TEST_F(AudioTest, DelayAtTimeZeroDelaysByOneFrame) {
  // The values are bypass, time, feedback and mix. Mix 1 from construction applies at once, so
  // frame 0 outputs the empty line and not the input.
  DelayEffect delay({0, 0, 0, 1});
  std::vector<float> s{1, 2, 3, 4, 5, 6};  // three stereo frames
  delay.Process(s.data(), 2, 3);
  EXPECT_EQ(s, (std::vector<float>{0, 0, 1, 2, 3, 4}));
  // More channels than the line holds: the extra ones pass unchanged.
  std::vector<float> quad{1, 1, 7, 8, 2, 2, 9, 10};
  // The line still holds 5 and 6 from the last stereo frame, so they come out first, followed by
  // the 1, 1 of the new first frame.
  delay.Process(quad.data(), 4, 2);
  EXPECT_EQ(quad, (std::vector<float>{5, 6, 7, 8, 1, 1, 9, 10}));
}

TEST_F(AudioTest, DelayFeedbackOneEchoesWithoutDecay) {
  auto* e = AudioEffectStruct_Create(kEffectDelay, nullptr);
  e->SetParam(2, 3);  // above 1: clamped
  EXPECT_EQ(e->GetParam(2), 1.0f);
  // 0.001 s at 48 kHz is 48 samples, and feedback 1 puts the full echo back into the line.
  DelayEffect delay({0, 0.001f, 1, 1});
  const int period = 48 + 1;  // d samples delay by d + 1 frames
  std::vector<float> s(static_cast<size_t>(period * 20), 0.0f);
  s[0] = 1;
  delay.Process(s.data(), 1, static_cast<int32_t>(s.size()));
  // The echoes sit at frames 49, 98 and so on up to 931. With any loss per pass the later ones
  // would fall below 1 by more than the tolerance.
  for (int k = 1; k < 20; ++k) EXPECT_NEAR(s[static_cast<size_t>(k * period)], 1.0f, 1e-4f) << k;
  EXPECT_NEAR(s[static_cast<size_t>(period + 5)], 0.0f, 1e-4f);
}

TEST_F(AudioTest, DelayMixFadesInOver720Frames) {
  DelayEffect delay({0, 0, 0, 0});
  // A change through SetParam fades in, unlike the mix given to the constructor, so the ramp
  // starts here.
  delay.SetParam(3, 1);
  // Alternating input: the one-frame echo is the negated input, so the output is (1 - 2m) x.
  std::vector<float> s(800);
  for (size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? -1.0f : 1.0f;
  const std::vector<float> in = s;
  delay.Process(s.data(), 1, 800);
  for (int k : {1, 179, 359, 539}) {  // frame 0 echoes the empty line
    // The mix has already taken a step at frame 0, hence k + 1. Frame 179 has m = 0.25 and input
    // -1, which gives -0.5; at frame 359 m is 0.5 and input and echo cancel.
    const float m = static_cast<float>(k + 1) / 720;
    EXPECT_NEAR(s[static_cast<size_t>(k)], (1 - 2 * m) * in[static_cast<size_t>(k)], 1e-4f) << k;
  }
  // Once the ramp is over the mix is exactly 1, so the output is the bare echo and can be compared
  // without a tolerance.
  for (size_t k = 720; k < 800; ++k) EXPECT_EQ(s[k], -in[k]);
}

// ---- reverb ----

TEST_F(AudioTest, ReverbTuningAndFeedback) {
  Reverb1Effect reverb({0, 1, 0.5f, 0.35f});
  // Parameter 1 sets the comb feedback: 1 gives 0.98 here, and 0 gives 0.7 below. Parameter 2 at
  // 0.5 gives damp1 0.2, with damp2 as its complement to 1.
  EXPECT_FLOAT_EQ(reverb.Comb(0).feedback, 0.98f);
  EXPECT_FLOAT_EQ(reverb.Comb(0).damp1, 0.2f);
  EXPECT_FLOAT_EQ(reverb.Comb(0).damp2, 0.8f);
  EXPECT_EQ(reverb.Comb(0).buffer.size(), 1116u);
  EXPECT_EQ(reverb.Comb(8).buffer.size(), 1139u);  // channel 1, odd tuning
  // With eight combs to a channel, index 63 is the last comb of channel 7, which also has the odd
  // tuning.
  EXPECT_EQ(reverb.Comb(63).buffer.size(), 1640u);
  EXPECT_EQ(reverb.Allpass(3).buffer.size(), 225u);
  // Allpasses come four to a channel, so 7 is the channel 1 partner of 3. It is 23 samples longer,
  // the same step as from comb 0 to comb 8.
  EXPECT_EQ(reverb.Allpass(7).buffer.size(), 248u);
  reverb.SetParam(1, 0);
  float none = 0;
  // A block of zero frames is enough to apply the change and leaves the sample alone.
  reverb.Process(&none, 1, 0);  // the change reaches the combs at the next block
  EXPECT_FLOAT_EQ(reverb.Comb(63).feedback, 0.7f);
  // One impulse on both channels: the odd tuning gives channel 1 another tail.
  Reverb1Effect stereo({0, 0.7f, 0.1f, 1});
  std::vector<float> s(2 * 4000, 0.0f);
  s[0] = s[1] = 1;
  // 4000 frames outlast the combs of 1116 and 1139 samples, so both tails are under way within the
  // block.
  stereo.Process(s.data(), 2, 4000);
  double diff = 0;
  for (size_t f = 0; f < 4000; ++f) diff += std::abs(s[2 * f] - s[2 * f + 1]);
  EXPECT_GT(diff, 0.01);
}

TEST_F(AudioTest, ReverbAtMixZeroOrBypassedIsTheInputAndTheTailContinues) {
  Reverb1Effect dry({0, 0.7f, 0.1f, 0});
  std::vector<float> s = Sine(2000), in = s;
  dry.Process(s.data(), 1, 2000);
  EXPECT_EQ(s, in);
  Reverb1Effect bypassed({1, 0.7f, 0.1f, 1}), straight({0, 0.7f, 0.1f, 1});
  std::vector<float> a(4000, 0.0f), b(4000, 0.0f);
  a[0] = b[0] = 1;
  bypassed.Process(a.data(), 1, 2000);
  EXPECT_EQ(a[0], 1.0f);
  for (size_t i = 1; i < 2000; ++i) ASSERT_EQ(a[i], 0.0f);
  // The impulse lies wholly in the first block, so what comes out after this point is tail alone.
  // It can match the straight reverb just if the bypassed one kept feeding its lines.
  bypassed.SetParam(0, 0);
  straight.Process(b.data(), 1, 2000);
  bypassed.Process(a.data() + 2000, 1, 2000);
  straight.Process(b.data() + 2000, 1, 2000);
  for (size_t i = 2000; i < 4000; ++i) ASSERT_EQ(a[i], b[i]) << i;  // the tail ran on in the background
}

// ---- tremolo and oscillator ----

TEST(AudioWavetable, ShapesRunBetweenZeroAndOne) {
  const float* sine = WavetableLFO_Table(2);
  // The tables hold 512 steps per cycle and the sine is raised to run from 0 to 1, so it starts at
  // its lowest point and peaks half a cycle later, at 256.
  EXPECT_NEAR(sine[0], 0.0f, 1e-6f);
  EXPECT_NEAR(sine[256], 1.0f, 1e-6f);
  EXPECT_EQ(WavetableLFO_Table(3)[255], 0.0f);
  EXPECT_EQ(WavetableLFO_Table(3)[256], 1.0f);
  EXPECT_EQ(WavetableLFO_Table(4)[128], 0.5f);
  EXPECT_EQ(WavetableLFO_Table(0)[0], 1.0f);
  // A shape number past the last table gives null, so a caller has to keep the shape within 0 to
  // 4.
  EXPECT_EQ(WavetableLFO_Table(5), nullptr);
  WavetableLFO lfo;
  lfo.SetShape(1);
  // At 512 frames per second and one cycle per second the phase moves 1/512 per frame, so the
  // rising ramp reads j / 512 on call j.
  lfo.SetSampleRate(512);
  lfo.SetRate(1);  // one step per frame
  for (int j = 0; j < 511; ++j) EXPECT_NEAR(lfo.Next(), j / 512.0f, 1e-6f);
  EXPECT_NEAR(lfo.Next(), 511 / 512.0f, 1e-6f);
  EXPECT_NEAR(lfo.Next(), 0.0f, 1e-6f);  // wrapped
  // The offset is applied as a change from the previous one, so this moves the running phase a
  // quarter cycle on instead of setting it.
  lfo.SetPhaseOffset(0.25f);
  const float after = lfo.phase;
  lfo.SetPhaseOffset(0.25f);  // the same offset again: no move
  EXPECT_EQ(lfo.phase, after);
  lfo.SetPhaseOffset(0);
  // Taking the offset back subtracts 0.25, and the phase wraps into 0 to 1: from 0.1 it would go
  // to 0.85.
  EXPECT_NEAR(lfo.phase, after - 0.25f < 0 ? after + 0.75f : after - 0.25f, 1e-6f);
}

TEST_F(AudioTest, TremoloRateZeroHoldsAndShapesAreWhole) {
  // The shape is cut to a whole number, not rounded: 2.9 selects the sine, 2. Both the DSP's
  // constructor and the effect's SetParam do this.
  TremoloEffect still({0, 0, 1, 0, 2.9f});
  EXPECT_EQ(still.LFO(0).shape, 2);
  std::vector<float> s(480, 1.0f);
  still.Process(s.data(), 1, 480);
  // Rate 0 keeps the phase at 0, where the sine is 0, and at full intensity the gain follows the
  // oscillator, so the signal is silent throughout.
  for (float v : s) EXPECT_NEAR(v, 0.0f, 1e-6f);  // sine at phase 0, held there
  auto* e = AudioEffectStruct_Create(kEffectTremolo, nullptr);
  e->SetParam(4, 2.9f);
  EXPECT_EQ(e->GetParam(4), 2.0f);
}

TEST_F(AudioTest, SquareTremoloAtHalfOffsetSwitchesSides) {
  TremoloEffect tremolo({0, 10, 1, 0.5f, 3});  // 10 Hz: 4800 frames per cycle at 48 kHz
  std::vector<float> s(2 * 4800, 1.0f);
  tremolo.Process(s.data(), 2, 4800);
  // The square is 0 for the first 2400 frames. The half-cycle offset starts channel 1 in the upper
  // half, so the channels are opposite. The sampled frames stay at least 100 away from the
  // switches, so the edges are not tested.
  for (int f : {100, 1000, 2300}) {
    EXPECT_NEAR(s[static_cast<size_t>(2 * f)], 0.0f, 1e-3f) << f;
    EXPECT_NEAR(s[static_cast<size_t>(2 * f + 1)], 1.0f, 1e-3f) << f;
  }
  for (int f : {2500, 3600, 4700}) {
    EXPECT_NEAR(s[static_cast<size_t>(2 * f)], 1.0f, 1e-3f) << f;
    EXPECT_NEAR(s[static_cast<size_t>(2 * f + 1)], 0.0f, 1e-3f) << f;
  }
  // Bypassed: the signal passes, the oscillators run on.
  tremolo.SetParam(0, 1);
  std::vector<float> b(2 * 100, 1.0f);
  // 100 frames are about 0.02 of the 4800-frame cycle, so the phase must differ afterwards without
  // having wrapped back to the same place.
  const float phase = tremolo.LFO(0).phase;
  tremolo.Process(b.data(), 2, 100);
  EXPECT_EQ(b, std::vector<float>(200, 1.0f));
  EXPECT_NE(tremolo.LFO(0).phase, phase);
}

// ---- bitcrusher ----

TEST_F(AudioTest, BitcrusherLevelsAndClipping) {
  struct Case {
    float gain, resolution, input, held;
  };
  // Positive and negative inputs scale differently. At 2 bits a positive value is rounded on a
  // scale of 1, so 0.3 becomes 0; a negative one on a scale of 2, so -0.3 becomes -0.6, rounds to
  // -1 and is held as -0.5. At 16 bits the scales are 32767 and 32768. Gain comes before clipping:
  // 4 * 0.5 is cut to 1.
  const Case cases[] = {
      {1, 2, 0.9f, 1},        {1, 2, 0.3f, 0},   {1, 2, -0.3f, -0.5f}, {1, 2, -0.8f, -1},  {1, 2, -0.2f, 0},
      {1, 16, 0.5f, std::round(0.5f * 32767) / 32767}, {1, 16, -0.5f, -0.5f},
      {1, 16, 1.0f / 32767, 1.0f / 32767}, {1, 16, -1.0f / 32768, -1.0f / 32768},
      {4, 8, 0.5f, 1},        {4, 8, -0.5f, -1},
  };
  for (const Case& c : cases) {
    // The values are bypass, gain, hold factor, resolution and mix; factor 1 takes a new sample on
    // every frame.
    BitcrusherEffect crusher({0, c.gain, 1, c.resolution, 1});
    float x = c.input;
    crusher.Process(&x, 1, 1);
    EXPECT_FLOAT_EQ(x, c.held) << c.gain << " " << c.resolution << " " << c.input;
  }
  // Resolution 2 gives only -1, -0.5, 0 and 1.
  BitcrusherEffect two({0, 1, 1, 2, 1});
  std::vector<float> s = Sine(960, 300);
  // Doubling brings the sine to full scale, so the input spans the whole range from -1 to 1.
  for (float& v : s) v *= 2;
  two.Process(s.data(), 1, 960);
  for (float v : s) EXPECT_TRUE(v == -1 || v == -0.5f || v == 0 || v == 1) << v;
}

TEST_F(AudioTest, BitcrusherHoldsForFactorFramesAndMixesDry) {
  BitcrusherEffect crusher({0, 1, 4, 16, 1});
  std::vector<float> s{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  crusher.Process(s.data(), 1, 5);
  // Factor 4 takes frame 0 and repeats it over frames 1 to 3; frame 4 is the next one taken.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s[static_cast<size_t>(i)], 0.1f, 1e-4f);
  EXPECT_NEAR(s[4], 0.5f, 1e-4f);
  BitcrusherEffect half({0, 1, 1, 2, 0.5f});
  float x = 0.3f;  // held 0 at two bits
  half.Process(&x, 1, 1);
  // Half of the dry 0.3 plus half of the held 0 is 0.15.
  EXPECT_FLOAT_EQ(x, 0.15f);
  BitcrusherEffect bypassed({1, 1, 1, 2, 1});
  x = 0.3f;
  bypassed.Process(&x, 1, 1);
  // Unbypassed, two bits would turn 0.3 into 0, so the unchanged value shows that the crusher was
  // skipped.
  EXPECT_EQ(x, 0.3f);
}

TEST_F(AudioTest, FactoryMakesEveryDSPButTheEQ) {
  for (int32_t type = 0; type < kEffectTypeCount; ++type) {
    const AudioEffectParamTable table = AudioEffect_ParamTable(type);
    std::vector<float> params;
    // The fallbacks of the type's own table give a parameter list of the right length and order
    // for each type, so a new effect type is covered without changing this test.
    for (int32_t i = 0; i < table.count; ++i) params.push_back(table.rows[i].fallback);
    std::unique_ptr<AudioEffect> dsp(AudioEffect_Create(type, params));
    // The EQ is refused because its DSP depends on the band effects, which EQEffectStruct's
    // CreateInstance supplies in the tests above.
    EXPECT_EQ(dsp == nullptr, type == kEffectEQ) << type;
    if (!dsp) continue;
    std::vector<float> s = Sine(256);
    std::vector<float> stereo(512);
    for (size_t i = 0; i < 256; ++i) stereo[2 * i] = stereo[2 * i + 1] = s[i];
    dsp->Process(stereo.data(), 2, 256);
    // Catches a filter or feedback path that runs away to infinity or NaN at its default settings.
    for (float v : stereo) EXPECT_TRUE(std::isfinite(v)) << type;
  }
  EXPECT_EQ(AudioEffect_Create(11, {}), nullptr);
}

}  // namespace effect_dsp_test
}  // namespace
