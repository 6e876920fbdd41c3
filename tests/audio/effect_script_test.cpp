// Effects as compiled scripts use them: the eight-band EQ's bands as members (tilted defaults, an
// empty options struct, a band given only its frequency), a band's change reaching the DSP of
// every bus slot that holds the EQ, and a filter playing on the main bus.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/Audio_Effect.h"
#include "audio/Effect_DSP.h"
#include "sound_fixture.h"

namespace {
namespace effect_script_test {

using script::Value;
using testing_sound::SoundTest;

QVL_FUNCTION(audio_effect_create);
script::Function fn_new_struct("@@NewObject@@");
QVL_VARIABLE(eq1);
QVL_VARIABLE(eq3);
QVL_VARIABLE(loshelf);
QVL_VARIABLE(hishelf);
QVL_VARIABLE(hicut);
QVL_VARIABLE(gain);
QVL_VARIABLE(freq);
QVL_VARIABLE(cutoff);
QVL_VARIABLE(q);

// eq_made(k): an EQ made with no options (k 0), an empty options struct (k 1) or one whose eq1
// holds only a frequency of 700 (k 2).
QVL_SCRIPT(eq_made) {
  QVL_FRAME;
  const Value k = script::Arg(argc, argv, 0);
  if (k == 0.0) return script::Return(result, script::Call(self, other, fn_audio_effect_create, 10.0));
  if (k == 1.0) {
    Value options = script::Call(self, other, fn_new_struct);
    return script::Return(result, script::Call(self, other, fn_audio_effect_create, 10.0, options));
  }
  Value band = script::Call(self, other, fn_new_struct, "freq", 700.0);
  Value options = script::Call(self, other, fn_new_struct, "eq1", band);
  return script::Return(result, script::Call(self, other, fn_audio_effect_create, 10.0, options));
}

// eq_read(eq, k): the loshelf gain (0), eq1 gain (1), eq1 freq (2), eq1 q (3), hishelf gain (4),
// hicut cutoff (5).
QVL_SCRIPT(eq_read) {
  QVL_FRAME;
  const Value eq = script::Arg(argc, argv, 0);
  const Value k = script::Arg(argc, argv, 1);
  if (k == 0.0) return script::Return(result, script::Target(Value(script::Target(eq, var_loshelf)), var_gain).Get());
  Value eq1 = script::Target(eq, var_eq1);
  if (k == 1.0) return script::Return(result, script::Target(eq1, var_gain).Get());
  if (k == 2.0) return script::Return(result, script::Target(eq1, var_freq).Get());
  if (k == 3.0) return script::Return(result, script::Target(eq1, var_q).Get());
  if (k == 4.0) return script::Return(result, script::Target(Value(script::Target(eq, var_hishelf)), var_gain).Get());
  return script::Return(result, script::Target(Value(script::Target(eq, var_hicut)), var_cutoff).Get());
}

// eq_set_band3(eq, gain): writes the gain of the struct read from "eq3".
QVL_SCRIPT(eq_set_band3) {
  QVL_FRAME;
  Value band = script::Target(script::Arg(argc, argv, 0), var_eq3);
  script::Target(band, var_gain) = script::Arg(argc, argv, 1);
  return script::Return(result, Value(0.0));
}

Value RunScript(CompiledFunction script, std::vector<Value> args) {
  std::vector<RValue*> pointers;
  for (Value& a : args) pointers.push_back(a.Raw());
  Value result = Value::Undefined();
  script(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), pointers.data());
  return result;
}

using EffectScriptTest = SoundTest;

TEST_F(EffectScriptTest, EQBandsReadAsTheirStructs) {
  struct Case {
    double made, what, expected;
  };
  const Case cases[] = {
      {0, 0, std::pow(10.0, 12.0 / 20)}, {0, 1, std::pow(10.0, -24.0 / 20)}, {0, 2, 500}, {0, 4, std::pow(10.0, 18.0 / 20)},
      {0, 5, 20000},                     {1, 0, 1},                          {1, 1, 1},   {1, 4, 1},
      {2, 1, 0.01},                      {2, 2, 700},                        {2, 3, 1},   {2, 0, 1},
  };
  for (const Case& c : cases) {
    Value eq = RunScript(qvl_Script_eq_made, {Value(c.made)});
    EXPECT_NEAR(RunScript(qvl_Script_eq_read, {eq, Value(c.what)}).Real(), c.expected, 1e-5 * c.expected)
        << c.made << " " << c.what;
  }
}

TEST_F(EffectScriptTest, ABandWrittenByScriptReachesEverySlot) {
  Value eq = RunScript(qvl_Script_eq_made, {Value(0.0)});
  auto* e = static_cast<EQEffectStruct*>(eq.Object());
  AudioBus* bus = Audio_MainBus();
  bus->SetEffect(0, e);
  bus->SetEffect(5, e);
  RunScript(qvl_Script_eq_set_band3, {eq, Value(2.0)});
  for (int slot : {0, 5}) {
    auto* dsp = static_cast<EQEffect*>(bus->m_slots[slot].instance.get());
    EXPECT_EQ(static_cast<PeakEQEffect*>(dsp->m_parts[4].lock().get())->GainFactor(), 2.0f) << slot;
  }
  bus->SetEffect(0, nullptr);
  bus->SetEffect(5, nullptr);
}

TEST_F(EffectScriptTest, ALowPassOnTheMainBusSoftensWhatPlays) {
  // Sound 1: a constant 0.5; a low-pass at 10 Hz lets its level through slowly.
  Value filter = script::Call(nullptr, nullptr, fn_audio_effect_create, 4.0);
  auto* f = static_cast<AudioEffectStruct*>(filter.Object());
  f->SetParam(1, 10);
  f->SetParam(2, 1);
  Audio_MainBus()->SetEffect(0, f);
  ASSERT_GE(Call("audio_play_sound", {1, 1, 0}), 400001);
  const std::vector<float> block = Render(256);
  EXPECT_LT(std::fabs(block[0]), 0.01f);  // the step's start is held back
  EXPECT_GT(std::fabs(block[511]), std::fabs(block[1]));
  Audio_MainBus()->SetEffect(0, nullptr);
}

}  // namespace effect_script_test
}  // namespace
