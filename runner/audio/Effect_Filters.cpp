// Effect_Filters: the biquad sections (high- and low-pass, peaking, high and low shelf) with the
// cookbook coefficients, and the eight-band equaliser that chains eight of them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/AL.h"
#include "audio/Effect_DSP.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// Frequency rows stop at half the output rate when that is below 20000 Hz.
float ClampFrequency(float value) {
  // The lower bound is tested first. At an output rate of 32000 Hz the upper limit is 16000, so
  // 18000 gives 16000; at 48000 Hz half the rate is 24000 and the limit stays 20000.
  if (value < 10.0f) return 10.0f;
  const float half = static_cast<float>(Audio_GetOutputRate()) / 2;
  const float limit = half < 20000.0f ? half : 20000.0f;
  return value < limit ? value : limit;
}

}  // namespace

// Every coefficient is divided by a0 here, so the sample loop needs no division. The rate and q
// must not be 0, and gain, a linear factor, must be above 0 for the peak and shelf kinds; the two
// pass kinds ignore it.
BiquadCoefficients Biquad_Compute(BiquadKind kind, float freq, float q, float gain, int32_t rate) {
  const float w0 = freq * kTwoPi / static_cast<float>(rate);
  BiquadCoefficients k;
  if (kind == kBiquadHighPass || kind == kBiquadLowPass) {
    // The pass kinds take sine and cosine in double and round to float, while the other kinds use
    // the float overloads. Merging the two would change the low bits of the coefficients.
    const float cs = static_cast<float>(std::cos(static_cast<double>(w0)));
    const float sn = static_cast<float>(std::sin(static_cast<double>(w0)));
    const float alpha = sn / (2 * q);
    const float a0 = 1 + alpha;
    if (kind == kBiquadHighPass) {
      // b0 + b1 + b2 comes to 0, so a constant input dies out. For 12000 Hz at 48000 Hz and q = 1,
      // cs is about 0 and alpha 0.5, which gives a0 = 1.5, b0 = 0.333 and b1 = -0.667.
      k.b0 = (1 + cs) * 0.5f / a0;
      k.b1 = (-1 - cs) / a0;
    } else {
      // Here the b terms add up to 1 + a1 + a2, so a constant input passes at gain 1.
      k.b0 = (1 - cs) * 0.5f / a0;
      k.b1 = (1 - cs) / a0;
    }
    k.b2 = k.b0;
    k.a1 = -2 * cs / a0;
    k.a2 = (1 - alpha) / a0;
    return k;
  }
  const float cs = std::cos(w0);
  const float sn = std::sin(w0);
  const float alpha = sn / (2 * q);
  // A is the square root of the linear gain because it is applied twice, once in the numerator and
  // once in the denominator. Gain 4 gives A = 2 and a peak of 4 at the centre; gain 1 makes both
  // sides equal and the signal passes unchanged.
  const float A = std::sqrt(gain);
  if (kind == kBiquadPeak) {
    const float a0 = 1 + alpha / A;
    k.b0 = (1 + alpha * A) / a0;
    k.b1 = -2 * cs / a0;
    k.b2 = (1 - alpha * A) / a0;
    k.a1 = -2 * cs / a0;
    k.a2 = (1 - alpha / A) / a0;
    return k;
  }
  // Shared by both shelves, and it needs the square root of A, not A itself.
  const float beta = 2 * std::sqrt(A) * alpha;
  if (kind == kBiquadHiShelf) {
    const float a0 = (A + 1) - (A - 1) * cs + beta;
    k.b0 = A * ((A + 1) + (A - 1) * cs + beta) / a0;
    k.b1 = -2 * A * ((A - 1) + (A + 1) * cs) / a0;
    k.b2 = A * ((A + 1) + (A - 1) * cs - beta) / a0;
    k.a1 = 2 * ((A - 1) - (A + 1) * cs) / a0;
    k.a2 = ((A + 1) - (A - 1) * cs - beta) / a0;
  } else {
    // Any kind not handled above ends here. These are the high-shelf formulas with the sign of
    // each cs term turned, which moves the full gain from the top of the spectrum to the bottom.
    const float a0 = (A + 1) + (A - 1) * cs + beta;
    k.b0 = A * ((A + 1) - (A - 1) * cs + beta) / a0;
    k.b1 = 2 * A * ((A - 1) - (A + 1) * cs) / a0;
    k.b2 = A * ((A + 1) - (A - 1) * cs - beta) / a0;
    k.a1 = -2 * ((A - 1) + (A + 1) * cs) / a0;
    k.a2 = ((A + 1) + (A - 1) * cs - beta) / a0;
  }
  return k;
}

// ---- coefficient hand-over ----

void BiquadCoefficientSlot::Store(const BiquadCoefficients& c) {
  // The sequence is odd while a set is being written and even when it is whole, for example 4,
  // then 5, then 6. It is advanced by a plain load and store, so two calls must not overlap.
  const uint32_t s = m_sequence.load(std::memory_order_relaxed);
  m_sequence.store(s + 1, std::memory_order_relaxed);
  // Keeps the odd sequence ahead of the values: a reader that picks up a new value will then also
  // see that the sequence has moved.
  std::atomic_thread_fence(std::memory_order_release);
  const float values[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
  for (int i = 0; i < 5; ++i) m_c[i].store(values[i], std::memory_order_relaxed);
  // The release order publishes the five values together with the even number.
  m_sequence.store(s + 2, std::memory_order_release);
}

// Retries until the sequence is even and the same before and after the copy, so a set mixed from
// two stores is dropped. It does not hold up the writer, but it spins while a store is half done.
BiquadCoefficients BiquadCoefficientSlot::Load() const {
  float v[5];
  for (;;) {
    const uint32_t before = m_sequence.load(std::memory_order_acquire);
    for (int i = 0; i < 5; ++i) v[i] = m_c[i].load(std::memory_order_relaxed);
    // Stops the value loads from sliding past the second read of the sequence, which would make
    // the comparison meaningless.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint32_t after = m_sequence.load(std::memory_order_relaxed);
    if ((before & 1u) == 0 && before == after) break;
  }
  return BiquadCoefficients{v[0], v[1], v[2], v[3], v[4]};
}

// ---- biquad DSP ----

BiquadEffect::BiquadEffect(BiquadKind kind, const std::vector<float>& params) : m_kind(kind) {
  auto param = [&params](size_t i, float fallback) { return i < params.size() ? params[i] : fallback; };
  // Each call for index 1 to 3 computes and stores a complete set from the members as they stand,
  // so the set left by the last call is the one that counts.
  SetParam(0, param(0, 0));
  SetParam(1, param(1, 1000));
  SetParam(2, param(2, 1));
  if (kind != kBiquadHighPass && kind != kBiquadLowPass) SetParam(3, param(3, 1));
}

// The output rate is read on each call, so a new rate reaches the coefficients when a parameter is
// next set.
void BiquadEffect::Recompute() { m_coefficients.Store(Biquad_Compute(m_kind, m_freq, m_q, m_gain, Audio_GetOutputRate())); }

// There is no inbox here: the coefficients are computed by the caller and handed to Process
// through the slot. Bypass, an unknown index, and a gain sent to a pass kind all return without a
// recompute.
void BiquadEffect::SetParam(int32_t index, float value) {
  const bool shaped = m_kind != kBiquadHighPass && m_kind != kBiquadLowPass;
  switch (index) {
    case 0: SetBypass(value); return;
    case 1: m_freq = ClampFrequency(value); break;
    case 2: m_q = EffectClamp(value, 1, 100); break;
    case 3:
      if (!shaped) return;
      // The lower bound keeps A at 0.001 or more, so alpha / A in the peak formulas stays finite.
      m_gain = EffectClamp(value, 0.000001f, kMaxFloat);
      break;
    default: return;
  }
  Recompute();
}

namespace {

// One section over `n` interleaved channels (stride `stride`), histories in and out. The channels
// run side by side, frame by frame: their recursions are independent, so they overlap in the CPU.
template <int N, bool Write>
void RunSectionAs(const BiquadCoefficients& k, float* x1, float* x2, float* y1, float* y2, float* s, int32_t stride,
                  int32_t frames) {
  const float b0 = k.b0, b1 = k.b1, b2 = k.b2, a1 = k.a1, a2 = k.a2;
  float a[N], b[N], c[N], d[N];
  // The histories are worked on in local arrays and written back after the last frame, so the next
  // block continues where this one ends.
  for (int i = 0; i < N; ++i) a[i] = x1[i], b[i] = x2[i], c[i] = y1[i], d[i] = y2[i];
  for (int32_t f = 0; f < frames; ++f, s += stride) {
    for (int i = 0; i < N; ++i) {
      const float x = s[i];
      const float y = b0 * x + b1 * a[i] + b2 * b[i] - a1 * c[i] - a2 * d[i];
      // The older value has to move before the newer one is overwritten; the other way round both
      // would hold x.
      b[i] = a[i];
      a[i] = x;
      d[i] = c[i];
      c[i] = y;
      if (Write) s[i] = y;
    }
  }
  for (int i = 0; i < N; ++i) x1[i] = a[i], x2[i] = b[i], y1[i] = c[i], y2[i] = d[i];
}

// Bypassed, the histories run and the samples stay as they are.
template <int N>
void RunSection(const BiquadCoefficients& k, float* x1, float* x2, float* y1, float* y2, bool bypass, float* s,
                int32_t stride, int32_t frames) {
  // Without writing, the output history still stores the filtered value, so leaving bypass
  // continues a running filter.
  if (bypass) RunSectionAs<N, false>(k, x1, x2, y1, y2, s, stride, frames);
  else if (stride == N) RunSectionAs<N, true>(k, x1, x2, y1, y2, s, N, frames);  // a constant stride
  else RunSectionAs<N, true>(k, x1, x2, y1, y2, s, stride, frames);
}

}  // namespace

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const BiquadCoefficients k = m_coefficients.Load();  // one whole set for the block
  const bool bypass = Bypassed();
  const int32_t n = std::min(channels, kChannels);
  // Channels beyond kChannels are left untouched, and a count of 0 falls through the default
  // branch without work. Five channels run as 0 and 1, 2 and 3, then 4 alone.
  switch (n) {
    case 1: return RunSection<1>(k, m_x1, m_x2, m_y1, m_y2, bypass, samples, channels, frames);
    case 2: return RunSection<2>(k, m_x1, m_x2, m_y1, m_y2, bypass, samples, channels, frames);
    default:
      // Pairs of channels, then the odd one.
      for (int32_t c = 0; c + 1 < n; c += 2)
        RunSection<2>(k, m_x1 + c, m_x2 + c, m_y1 + c, m_y2 + c, bypass, samples + c, channels, frames);
      if (n % 2 == 1)
        RunSection<1>(k, m_x1 + n - 1, m_x2 + n - 1, m_y1 + n - 1, m_y2 + n - 1, bypass, samples + n - 1, channels,
                      frames);
  }
}

// ---- eight-band equaliser ----

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
  // Both factors are widened first so that the product is not formed in 32 bits.
  const auto count = static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames);
  if (count == 0) return;
  m_dry.Resize(static_cast<uint64_t>(channels), static_cast<uint64_t>(frames));
  // The copy must be taken before the bands run, because they filter the samples in place.
  std::memcpy(m_dry.data, samples, count * sizeof(float));
  // The bands run in index order, each on the output of the one before. The EQ holds them weakly:
  // lock keeps a band alive during its call, and an expired or unset one is skipped.
  for (std::weak_ptr<AudioEffect>& part : m_parts)
    if (std::shared_ptr<AudioEffect> dsp = part.lock()) dsp->Process(samples, channels, frames);
  // The bands have run all the same, so their histories stay current.
  if (Bypassed()) std::memcpy(samples, m_dry.data, count * sizeof(float));
}

const char* const EQEffectStruct::kBandNames[kEQBands] = {"locut", "loshelf", "eq1", "eq2",
                                                          "eq3",   "eq4",     "hishelf", "hicut"};

namespace {

struct BandDefault {
  int32_t type;
  float freq;
  float q;          // 0: the type's default
  float gainDb;     // gain when the EQ has no options struct (NaN: no gain row)
};
// The order must match kBandNames, since one index picks the name, the defaults and the part. It
// is also the order of processing.
const BandDefault kBands[kEQBands] = {
    {kEffectHPF2, 10, 1, NAN},       {kEffectLoShelf, 200, 0, 12},  {kEffectPeakEQ, 500, 0, -24},
    {kEffectPeakEQ, 1000, 0, 0},     {kEffectPeakEQ, 2000, 0, 0},   {kEffectPeakEQ, 3000, 0, 0},
    {kEffectHiShelf, 5000, 0, 18},   {kEffectLPF2, 20000, 1, NAN},
};

}  // namespace

void EQEffectStruct::BuildParts(TdObjectBase* options) {
  for (int32_t b = 0; b < kEQBands; ++b) {
    TdObjectBase* bandOptions = nullptr;
    if (options != nullptr) {
      RValue v;
      v.kind = kKindUnset;
      JS_GetOwnProperty(options, &v, kBandNames[b]);  // a view: not released
      if (RValue_GetKind(&v) == kKindStruct) bandOptions = v.pObj;
    }
    const BandDefault& d = kBands[b];
    AudioEffectStruct* part = AudioEffectStruct_Create(d.type, bandOptions);
    // The defaults apply to a band without its own struct. With no options at all the table gain
    // is used, so 12 dB becomes 10^(12/20), about 3.98. With options that leave the band out, the
    // gain is 0 dB, a factor of 1.
    if (bandOptions == nullptr) {
      part->SetParam(1, d.freq);
      if (d.q > 0) part->SetParam(2, d.q);
      if (!std::isnan(d.gainDb)) part->SetParam(3, std::pow(10.0f, (options == nullptr ? d.gainDb : 0.0f) / 20));
    }
    m_parts[b] = part;
    // Follows the store of the part, so that the collector learns of the new reference from this
    // object.
    GC_WriteBarrier(this, part);
  }
}

bool EQEffectStruct::Mark(uint32_t* bitmap, int32_t bitCount) {
  // When the base returns false the parts are not pushed and the result is passed on.
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  for (AudioEffectStruct* part : m_parts)
    if (part != nullptr) GC_PushMark(part, false, this);
  return true;
}

std::shared_ptr<AudioEffect> EQEffectStruct::CreateInstance() {
  auto eq = std::make_shared<EQEffect>();
  eq->SetBypass(m_params.empty() ? 0 : m_params[0]);
  m_instances.push_back(eq);
  // The instance keeps just weak references to its bands, so they have to be owned elsewhere.
  for (int32_t b = 0; b < kEQBands; ++b)
    if (m_parts[b] != nullptr) eq->m_parts[b] = m_parts[b]->CreateInstance();
  return eq;
}

void EQEffectStruct::RemoveInstance(const AudioEffect* instance) {
  // The parts live as long as this struct, so they are still there to drop their instances.
  for (const std::shared_ptr<AudioEffect>& dsp : m_instances) {
    // The cast below is reached for an instance found in this struct's own list, which
    // CreateInstance filled with EQEffect objects.
    if (dsp.get() != instance) continue;
    const auto* eq = static_cast<const EQEffect*>(instance);
    for (int32_t b = 0; b < kEQBands; ++b) {
      std::shared_ptr<AudioEffect> part = eq->m_parts[b].lock();
      if (part && m_parts[b] != nullptr) m_parts[b]->RemoveInstance(part.get());
    }
    break;
  }
  // Comes last because the loop above still reads the bands through the instance.
  AudioEffectStruct::RemoveInstance(instance);
}
