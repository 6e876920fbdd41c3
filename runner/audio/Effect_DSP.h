// Effect_DSP: the DSP objects of the filter, equaliser, delay, reverb, tremolo and bitcrusher
// effects, and the two hand-overs that carry parameter changes from the main thread to the mixer.
//
// Invariants: parameters are set on the main thread and processed on the mixer thread. A biquad's
// coefficient set is published whole (a reader never sees half of one set and half of another);
// every other parameter is posted to an inbox that the mixer empties at the start of a block, so the
// mixer alone writes ramps, glides, oscillators and comb records.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/Audio_Bus.h"
#include "audio/Audio_Effect.h"

// Clamp of a parameter row: below the minimum gives the minimum, else at most the maximum (a NaN
// takes the maximum).
inline float EffectClamp(float value, float minimum, float maximum) {
  if (minimum > value) return minimum;
  return maximum < value || value != value ? maximum : value;
}

// Parameter values posted by the main thread; the mixer takes them at the start of its next block.
class EffectInbox {
 public:
  static constexpr int32_t kSlots = 5;
  void Post(int32_t index, float value) {
    if (index < 0 || index >= kSlots) return;
    m_value[index].store(value, std::memory_order_relaxed);
    m_posted.fetch_or(1u << index, std::memory_order_release);
  }
  // take(index, value) for each index posted since the last call, in index order.
  template <class F>
  void Collect(F&& take) {
    uint32_t bits = m_posted.exchange(0, std::memory_order_acquire);
    for (int32_t i = 0; bits != 0; ++i, bits >>= 1)
      if (bits & 1u) take(i, m_value[i].load(std::memory_order_relaxed));
  }

 private:
  std::atomic<float> m_value[kSlots] = {};
  std::atomic<uint32_t> m_posted{0};
};

// ---- biquads ----

struct BiquadCoefficients {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // divided by a0
};

enum BiquadKind : int32_t { kBiquadHighPass, kBiquadLowPass, kBiquadPeak, kBiquadHiShelf, kBiquadLoShelf };

// The cookbook coefficients of one section at the given output rate (high- and low-pass take cos
// and sin in double precision of the float w0; the others in single precision).
BiquadCoefficients Biquad_Compute(BiquadKind kind, float freq, float q, float gain, int32_t rate);

// One writer (the main thread), one reader (the mixer): a sequence count, odd while a set is
// being written; the reader copies again until it saw an even, unchanged count.
class BiquadCoefficientSlot {
 public:
  void Store(const BiquadCoefficients& c);
  BiquadCoefficients Load() const;

 private:
  std::atomic<uint32_t> m_sequence{0};
  std::atomic<float> m_c[5] = {{1}, {0}, {0}, {0}, {0}};
};

// The five second-order sections (types 3, 4, 7, 8, 9).
class BiquadEffect : public AudioEffect {
 public:
  static constexpr int32_t kChannels = 8;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  BiquadCoefficients Coefficients() const { return m_coefficients.Load(); }
  float Frequency() const { return m_freq; }
  float Q() const { return m_q; }
  float GainFactor() const { return m_gain; }

 protected:
  BiquadEffect(BiquadKind kind, const std::vector<float>& params);

 private:
  void Recompute();
  const BiquadKind m_kind;
  // Written only by the thread that sets parameters.
  float m_freq = 1000;
  float m_q = 1;
  float m_gain = 1;
  BiquadCoefficientSlot m_coefficients;
  // Mixer-thread state.
  float m_x1[kChannels] = {}, m_x2[kChannels] = {}, m_y1[kChannels] = {}, m_y2[kChannels] = {};
};

class HPF2Effect final : public BiquadEffect {
 public:
  explicit HPF2Effect(const std::vector<float>& params) : BiquadEffect(kBiquadHighPass, params) {}
};
class LPF2Effect final : public BiquadEffect {
 public:
  explicit LPF2Effect(const std::vector<float>& params) : BiquadEffect(kBiquadLowPass, params) {}
};
class PeakEQEffect final : public BiquadEffect {
 public:
  explicit PeakEQEffect(const std::vector<float>& params) : BiquadEffect(kBiquadPeak, params) {}
};
class HiShelfEffect final : public BiquadEffect {
 public:
  explicit HiShelfEffect(const std::vector<float>& params) : BiquadEffect(kBiquadHiShelf, params) {}
};
class LoShelfEffect final : public BiquadEffect {
 public:
  explicit LoShelfEffect(const std::vector<float>& params) : BiquadEffect(kBiquadLoShelf, params) {}
};

// ---- eight-band equaliser (type 10) ----

constexpr int32_t kEQBands = 8;

class EQEffect final : public AudioEffect {
 public:
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override {
    if (index == 0) SetBypass(value);
  }
  std::weak_ptr<AudioEffect> m_parts[kEQBands];  // band order: locut, loshelf, eq1..eq4, hishelf, hicut
  AudioBuffer m_dry;
};

class EQEffectStruct final : public AudioEffectStruct {
 public:
  static const char* const kBandNames[kEQBands];
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  // The EQ DSP and a new instance in each part, the parts' instances kept weakly by the DSP.
  std::shared_ptr<AudioEffect> CreateInstance() override;
  // The EQ DSP leaves with the part instances it made.
  void RemoveInstance(const AudioEffect* instance) override;
  AudioEffectStruct* m_parts[kEQBands] = {};

 private:
  EQEffectStruct() : AudioEffectStruct(kEffectEQ) {}
  void BuildParts(TdObjectBase* options);
  friend AudioEffectStruct* AudioEffectStruct_Create(int32_t type, TdObjectBase* options);
};

// ---- delay (type 1) ----

// channels x frames of line samples and one write position per channel.
struct DelayLine : AudioBuffer {
  void Resize(uint64_t channels, uint64_t frames) override;
  std::vector<uint64_t> positions;
};

class DelayEffect final : public AudioEffect {
 public:
  explicit DelayEffect(const std::vector<float>& params);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  const DelayLine& Line() const { return m_line; }

 private:
  EffectInbox m_inbox;
  ParamRamp m_time, m_feedback, m_mix;
  DelayLine m_line;
  int64_t m_rate = 48000;
};

// ---- reverb (type 5) ----

struct ReverbComb {
  float damp1 = 0, damp2 = 0, feedback = 0, store = 0;
  std::vector<float> buffer;
  uint64_t index = 0;
};
struct ReverbAllpass {
  float feedback = 0.5f;
  std::vector<float> buffer;
  uint64_t index = 0;
};

class Reverb1Effect final : public AudioEffect {
 public:
  static constexpr int32_t kChannels = 8;
  explicit Reverb1Effect(const std::vector<float>& params);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  const ReverbComb& Comb(int32_t i) const { return m_combs[static_cast<size_t>(i)]; }
  const ReverbAllpass& Allpass(int32_t i) const { return m_allpasses[static_cast<size_t>(i)]; }

 private:
  void Apply(int32_t index, float value);
  EffectInbox m_inbox;
  float m_roomFeedback = 0;
  float m_damp = 0;
  ParamRamp m_mix;
  std::vector<ReverbComb> m_combs;          // channel c: 8c .. 8c + 7
  std::vector<ReverbAllpass> m_allpasses;   // channel c: 4c .. 4c + 3
};

// ---- tremolo (type 6) ----

constexpr int32_t kLFOShapes = 5;
constexpr int32_t kLFOSteps = 512;

struct WavetableLFO {
  WavetableLFO();
  void SetRate(float rate);
  void SetSampleRate(int64_t rate);
  void SetPhaseOffset(float offset);
  void SetShape(float shape);
  float Next();

  int64_t sampleRate = 48000;
  int32_t shape = 0;
  float rate = 1.0f;
  float phase = 0;
  float increment = 0;
  float offset = 0;
};
// The shared table of a shape (0 falling saw, 1 rising saw, 2 sine, 3 square, 4 triangle).
const float* WavetableLFO_Table(int32_t shape);

class TremoloEffect final : public AudioEffect {
 public:
  static constexpr int32_t kChannels = 8;
  explicit TremoloEffect(const std::vector<float>& params);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  const WavetableLFO& LFO(int32_t c) const { return m_lfos[c]; }

 private:
  void Apply(int32_t index, float value);
  EffectInbox m_inbox;
  Glide m_intensity;
  WavetableLFO m_lfos[kChannels];
};

// ---- bitcrusher (type 0) ----

class BitcrusherEffect final : public AudioEffect {
 public:
  static constexpr int32_t kChannels = 8;
  explicit BitcrusherEffect(const std::vector<float>& params);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;

 private:
  void Apply(int32_t index, float value);
  EffectInbox m_inbox;
  Glide m_gain;
  int32_t m_factor = 20;
  int32_t m_resolution = 8;
  ParamRamp m_mix;
  float m_held[kChannels] = {};
  uint64_t m_counter = 0;
};
