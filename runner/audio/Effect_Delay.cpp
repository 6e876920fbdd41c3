// Effect_Delay: the feedback delay line with a fractional, gliding delay time.
#include <algorithm>

#include "audio/AL.h"
#include "audio/Effect_DSP.h"

// The first call creates the write positions, one per channel and at least one, all at 0. A later
// call keeps them as they are and resizes just the sample buffer.
void DelayLine::Resize(uint64_t c, uint64_t f) {
  if (positions.empty()) positions.assign(std::max<uint64_t>(c, 1), 0);
  AudioBuffer::Resize(c, f);
}

DelayEffect::DelayEffect(const std::vector<float>& params) {
  auto param = [&params](size_t i, float fallback) { return i < params.size() ? params[i] : fallback; };
  SetBypass(param(0, 0));
  m_time.Reset(EffectClamp(param(1, 0.2f), 0, 5));
  m_feedback.Reset(EffectClamp(param(2, 0.5f), 0, 1));
  m_mix.Reset(EffectClamp(param(3, 0.35f), 0, 1));
  m_rate = Audio_GetOutputRate();
  // The longest time, 5 seconds, fits; the line is sized once, at creation.
  const auto frames = static_cast<uint64_t>(static_cast<float>(m_rate) * 5.0f + 1);
  // At 48000 Hz the line gets 48000 * 5 + 1 = 240001 frames. The extra frame holds the older
  // neighbour that the interpolation in Process needs just below 5 seconds.
  m_line.Resize(static_cast<uint64_t>(std::max(Audio_GetOutputChannels(), 1)), frames);
}

// Bypass takes effect at once. The other values wait in the inbox until Process collects them at
// the start of a block and clamps them there.
void DelayEffect::SetParam(int32_t index, float value) {
  if (index == 0) SetBypass(value);
  else if (index >= 1 && index <= 3) m_inbox.Post(index, value);
}

void DelayEffect::Process(float* samples, int32_t channels, int32_t frames) {
  m_inbox.Collect([this](int32_t index, float value) {
    if (index == 1) m_time.Set(EffectClamp(value, 0, 5));
    else if (index == 2) m_feedback.Set(EffectClamp(value, 0, 1));
    else if (index == 3) m_mix.Set(EffectClamp(value, 0, 1));
  });
  const bool bypass = Bypassed();
  // Channels beyond the line (an output reopened with more channels) are left as they are.
  const int32_t n = std::min<int32_t>(channels, static_cast<int32_t>(m_line.channels));
  const auto N = static_cast<int64_t>(m_line.frames);
  const auto lineChannels = static_cast<int64_t>(m_line.channels);
  float* line = m_line.data;
  const float rate = static_cast<float>(m_rate);
  for (int32_t f = 0; f < frames; ++f) {
    const float t = m_time.Next();
    const float fb = m_feedback.Next();
    const float mix = m_mix.Next();
    const float m = bypass ? 0.0f : mix;  // the line still runs
    float* frame = samples + static_cast<int64_t>(f) * channels;
    const float d = rate * t;
    const auto whole = static_cast<int64_t>(d);
    const float frac = d - static_cast<float>(whole);
    for (int32_t c = 0; c < n; ++c) {
      const float x = frame[c];
      const auto p = static_cast<int64_t>(m_line.positions[static_cast<size_t>(c)]);
      // The position is the slot written last, so the read counts back from it and wraps below 0.
      // With 240001 frames, p = 1 and d = 2.25, r becomes 240000 and s 239999, and y is 0.75 * a +
      // 0.25 * b.
      int64_t r = p - whole;
      while (r < 0) r += N;
      int64_t s = p - whole - 1;
      while (s < 0) s += N;
      const float a = line[c + r * lineChannels];
      const float b = line[c + s * lineChannels];
      const float y = (b - a) * frac + a;
      const int64_t next = (p + 1) % N;
      m_line.positions[static_cast<size_t>(c)] = static_cast<uint64_t>(next);
      // Stored after both reads, in the slot that follows the last one. The feedback takes y
      // before the mix, so mix and bypass change the output but not what the line holds.
      line[c + next * lineChannels] = fb * y + x;
      frame[c] = (1 - m) * x + m * y;
    }
  }
}
