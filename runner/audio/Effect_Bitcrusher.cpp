// Effect_Bitcrusher: a pre-gain with hard clipping, a sample hold of "factor" frames and
// quantisation to "resolution" bits, mixed with the dry signal.
#include <algorithm>
#include <cmath>

#include "audio/Effect_DSP.h"

BitcrusherEffect::BitcrusherEffect(const std::vector<float>& params) {
  auto param = [&params](size_t i, float fallback) { return i < params.size() ? params[i] : fallback; };
  SetBypass(param(0, 0));
  // Gain has a floor of zero but practically no ceiling, since the clipping in Process limits the
  // result.
  m_gain.Reset(EffectClamp(param(1, 1), 0, kMaxFloat));
  Apply(2, param(2, 20));
  Apply(3, param(3, 8));
  m_mix.Reset(EffectClamp(param(4, 0.8f), 0, 1));
}

void BitcrusherEffect::Apply(int32_t index, float value) {
  switch (index) {
    case 1: m_gain.Set(EffectClamp(value, 0, kMaxFloat)); break;
    // The cast drops the fraction, and the minimum of 1 keeps the modulo in Process from dividing
    // by zero.
    case 2: m_factor = static_cast<int32_t>(EffectClamp(value, 1, 100)); break;
    // At least 2 bits are needed: 1 bit would give one level, so the positive scale would be 0 and
    // Process would divide by it.
    case 3: m_resolution = static_cast<int32_t>(EffectClamp(value, 2, 16)); break;
    case 4: m_mix.Set(EffectClamp(value, 0, 1)); break;
    default: break;
  }
}

void BitcrusherEffect::SetParam(int32_t index, float value) {
  // Bypass skips the inbox; the other indices wait for the next Process call.
  if (index == 0) SetBypass(value);
  else if (index >= 1 && index <= 4) m_inbox.Post(index, value);
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
  m_inbox.Collect([this](int32_t index, float value) { Apply(index, value); });
  const bool bypass = Bypassed();
  const int32_t n = std::min(channels, kChannels);
  // Positive values step by 1 / (levels - 1), negative by 1 / levels: the signed range of the bits.
  const auto levels = static_cast<int64_t>(std::pow(2.0, m_resolution - 1));
  // At 8 bits there are 128 levels, so up is 127 and down is 128.
  const auto up = static_cast<float>(levels - 1);
  const auto down = static_cast<float>(levels);
  for (int32_t f = 0; f < frames; ++f) {
    const float g = m_gain.Next();
    const float m = m_mix.Next();
    float* frame = samples + static_cast<int64_t>(f) * channels;
    for (int32_t c = 0; c < n; ++c) {
      const float x = frame[c];
      // Sampling goes on during bypass, so the held values stay current when the effect returns.
      if (m_counter == 0) m_held[c] = EffectClamp(g * x, -1, 1);
      if (bypass) continue;
      const float h = m_held[c] > 0 ? up : down;
      // At 8 bits 0.3 becomes 38 / 127, about 0.299; repeating this on later held frames lands on
      // the same step.
      m_held[c] = std::round(h * m_held[c]) / h;
      frame[c] = (1 - m) * x + m * m_held[c];
    }
    // The counter outlives the block, so a hold can span two calls.
    m_counter = (m_counter + 1) % static_cast<uint64_t>(m_factor);
  }
}
