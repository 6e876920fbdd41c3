// Effect_Reverb1: eight damped combs and four allpasses per channel at fixed sample lengths, the odd
// channels tuned 23 samples longer than the even ones.
#include <algorithm>

#include "audio/Effect_DSP.h"

namespace {

// Lengths are in samples and do not follow the output rate: 1116 samples last about 25.3 ms at
// 44100 Hz and 23.3 ms at 48000 Hz.
constexpr uint64_t kCombLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr uint64_t kAllpassLengths[4] = {556, 441, 341, 225};
constexpr uint64_t kOddSpread = 23;  // decorrelates the two sides of a pair
constexpr float kInputGain = 0.015f;
// A room value of 0 to 1 maps to a comb feedback of 0.7 to 0.98, which stays below 1 so that the
// tail dies away.
constexpr float kRoomScale = 0.28f, kRoomOffset = 0.7f;
constexpr float kDampScale = 0.4f;

}  // namespace

Reverb1Effect::Reverb1Effect(const std::vector<float>& params) {
  // Four rounds per channel pair: even combs, odd combs, even allpasses, odd allpasses.
  m_combs.resize(8 * kChannels);
  m_allpasses.resize(4 * kChannels);
  // Filters are stored channel by channel: comb 2 of channel 3 is at 8 * 3 + 2 = 26. Channel 1 has
  // a first comb of 1116 + 23 = 1139 samples.
  for (int32_t c = 0; c < kChannels; ++c) {
    const uint64_t spread = (c & 1) ? kOddSpread : 0;
    for (int32_t i = 0; i < 8; ++i) m_combs[static_cast<size_t>(8 * c + i)].buffer.assign(kCombLengths[i] + spread, 0);
    for (int32_t i = 0; i < 4; ++i)
      m_allpasses[static_cast<size_t>(4 * c + i)].buffer.assign(kAllpassLengths[i] + spread, 0);
  }
  auto param = [&params](size_t i, float fallback) { return i < params.size() ? params[i] : fallback; };
  SetBypass(param(0, 0));
  // Apply writes into the existing combs, so it has to follow the resize above. The default room
  // of 0.7 gives 0.7 * 0.28 + 0.7 = 0.896.
  Apply(1, param(1, 0.7f));
  Apply(2, param(2, 0.1f));
  m_mix.Reset(EffectClamp(param(3, 0.35f), 0, 1));
}

void Reverb1Effect::Apply(int32_t index, float value) {
  if (index == 1) {
    m_roomFeedback = EffectClamp(value, 0, 1) * kRoomScale + kRoomOffset;
    const float fb = EffectClamp(m_roomFeedback, 0, 1);
    for (ReverbComb& comb : m_combs) comb.feedback = fb;
  } else if (index == 2) {
    m_damp = EffectClamp(value, 0, 1) * kDampScale;
    const float d1 = EffectClamp(m_damp, 0, 1);
    for (ReverbComb& comb : m_combs) {
      // The two factors add up to 1, so damping smooths the feedback without changing its level
      // for a constant signal. The default 0.1 gives 0.04 and 0.96.
      comb.damp1 = d1;
      comb.damp2 = 1 - d1;
    }
  } else if (index == 3) {
    m_mix.Set(EffectClamp(value, 0, 1));
  }
}

void Reverb1Effect::SetParam(int32_t index, float value) {
  if (index == 0) SetBypass(value);
  else if (index >= 1 && index <= 3) m_inbox.Post(index, value);
}

void Reverb1Effect::Process(float* samples, int32_t channels, int32_t frames) {
  // Posted values are applied between blocks, so the feedback and damping of the combs do not
  // change within one.
  m_inbox.Collect([this](int32_t index, float value) { Apply(index, value); });
  const bool bypass = Bypassed();
  const int32_t n = std::min(channels, kChannels);
  for (int32_t f = 0; f < frames; ++f) {
    const float mix = m_mix.Next();
    const float m = bypass ? 0.0f : mix;  // the filters still run
    float* frame = samples + static_cast<int64_t>(f) * channels;
    for (int32_t c = 0; c < n; ++c) {
      const float x = frame[c];
      const float in = x * kInputGain;
      float sum = 0;
      for (int32_t i = 0; i < 8; ++i) {
        ReverbComb& comb = m_combs[static_cast<size_t>(8 * c + i)];
        // The slot at index holds the oldest sample. It is read, then replaced by the damped
        // feedback plus the input, so the delay equals the buffer length.
        const float o = comb.buffer[comb.index];
        comb.store = o * comb.damp2 + comb.store * comb.damp1;
        comb.buffer[comb.index] = comb.store * comb.feedback + in;
        if (++comb.index == comb.buffer.size()) comb.index = 0;
        sum += o;
      }
      float v = sum;
      for (int32_t i = 0; i < 4; ++i) {
        ReverbAllpass& ap = m_allpasses[static_cast<size_t>(4 * c + i)];
        const float o = ap.buffer[ap.index];
        // The store needs the incoming v, so it comes before v is replaced. The four allpasses run
        // in series, while the combs above run in parallel.
        ap.buffer[ap.index] = o * ap.feedback + v;
        v = o - v;
        if (++ap.index == ap.buffer.size()) ap.index = 0;
      }
      frame[c] = (1 - m) * x + v * m;
    }
  }
}
