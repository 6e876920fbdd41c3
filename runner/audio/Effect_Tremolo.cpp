// Effect_Tremolo: the wavetable oscillator (five shared shapes of 512 steps) and the tremolo that
// scales each channel by its own oscillator, the odd channels at a phase offset.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/AL.h"
#include "audio/Effect_DSP.h"

namespace {

float g_tables[kLFOShapes][kLFOSteps];
std::once_flag g_tablesBuilt;

void BuildTables() {
  for (int32_t j = 0; j < kLFOSteps; ++j) {
    // The factor is 1/512, so x runs from 0 to 511/512. The shapes are a falling ramp, a rising
    // ramp, a sine that starts at its lowest point, a square that starts low, and a triangle.
    const float x = static_cast<float>(j) * 0.001953125f;
    g_tables[0][j] = 1 - x;
    g_tables[1][j] = x;
    g_tables[2][j] = (std::sin(x * 6.2831855f - 1.5707964f) + 1) * 0.5f;
    g_tables[3][j] = x < 0.5f ? 0.0f : 1.0f;
    g_tables[4][j] = x < 0.5f ? 2 * x : 2 - 2 * x;
  }
}

}  // namespace

// The tables are built once, whichever thread asks first. A shape outside the range gives null,
// which Next turns into a factor of 1.
const float* WavetableLFO_Table(int32_t shape) {
  std::call_once(g_tablesBuilt, BuildTables);
  return shape >= 0 && shape < kLFOShapes ? g_tables[shape] : nullptr;
}

// Building the tables on construction keeps that work out of the first Next call.
WavetableLFO::WavetableLFO() { (void)WavetableLFO_Table(0); }

void WavetableLFO::SetRate(float value) {
  rate = EffectClamp(value, 0, 20);
  // The increment is in cycles per sample: 5 Hz at 48000 Hz gives about 0.000104, one cycle in
  // 9600 samples. SetSampleRate computes it again, so the rate and the sample rate can be set in
  // either order.
  increment = rate / static_cast<float>(sampleRate);
}

void WavetableLFO::SetSampleRate(int64_t value) {
  sampleRate = value > 0 ? value : 48000;
  increment = rate / static_cast<float>(sampleRate);
}

void WavetableLFO::SetPhaseOffset(float value) {
  const float o = EffectClamp(value, 0, 1);
  // Moves the phase by the change alone, so a running oscillator keeps its place: going from 0.25
  // to 0.5 adds 0.25.
  phase += o - offset;
  offset = o;
  while (phase >= 1) phase -= 1;
  while (phase < 0) phase += 1;
}

void WavetableLFO::SetShape(float value) { shape = static_cast<int32_t>(EffectClamp(value, 0, 4)); }

float WavetableLFO::Next() {
  const float* table = WavetableLFO_Table(shape);
  if (table == nullptr) return 1;
  // The value is read before the phase moves on. Phase 0.25 lands on step 128, where the triangle
  // is 0.5.
  const float p = EffectClamp(phase, 0, 1) * kLFOSteps;
  const auto i = static_cast<int32_t>(p);
  const float f = p - static_cast<float>(i);
  const float a = table[i & (kLFOSteps - 1)];           // 512 reads step 0
  const float b = table[(i + 1) & (kLFOSteps - 1)];     // 512 and 513 read steps 0 and 1
  phase += increment;
  while (phase >= 1) phase -= 1;
  return a + (b - a) * f;
}

TremoloEffect::TremoloEffect(const std::vector<float>& params) {
  auto param = [&params](size_t i, float fallback) { return i < params.size() ? params[i] : fallback; };
  SetBypass(param(0, 0));
  Apply(1, param(1, 5));
  Apply(3, param(3, 0));
  Apply(4, param(4, 0));
  m_intensity.Reset(EffectClamp(param(2, 1), 0, 1));
  for (WavetableLFO& lfo : m_lfos) lfo.SetSampleRate(Audio_GetOutputRate());
}

void TremoloEffect::Apply(int32_t index, float value) {
  switch (index) {
    case 1:
      for (WavetableLFO& lfo : m_lfos) lfo.SetRate(value);
      break;
    case 2: m_intensity.Set(EffectClamp(value, 0, 1)); break;
    case 3:
      // Even channels keep their phase, so the offset sets the distance between the two channels
      // of a pair.
      for (int32_t c = 1; c < kChannels; c += 2) m_lfos[c].SetPhaseOffset(value);
      break;
    case 4:
      for (WavetableLFO& lfo : m_lfos) lfo.SetShape(std::trunc(EffectClamp(value, 0, 4)));
      break;
    default: break;
  }
}

void TremoloEffect::SetParam(int32_t index, float value) {
  if (index == 0) SetBypass(value);
  else if (index >= 1 && index <= 4) m_inbox.Post(index, value);
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
  m_inbox.Collect([this](int32_t index, float value) { Apply(index, value); });
  const bool bypass = Bypassed();
  const int32_t n = std::min(channels, kChannels);
  for (int32_t f = 0; f < frames; ++f) {
    const float i = m_intensity.Next();
    float* frame = samples + static_cast<int64_t>(f) * channels;
    for (int32_t c = 0; c < n; ++c) {
      const float l = m_lfos[c].Next();  // the oscillators run while bypassed too
      // The factor is 1 - i + l * i: at intensity 0.5 it swings between 0.5 and 1, and at 0 the
      // sample is unchanged.
      if (!bypass) frame[c] = (1 - i) * frame[c] + frame[c] * l * i;
    }
  }
}
