// Effect structs and DSP instances: defaults, clamping, the frequency limit of the filter types,
// options structs, instances per slot and the forwarding of parameters, removal on destruction,
// and the two smoothing schemes.
#include <cmath>

#include "audio_fixture.h"
#include "core/Code_Calls.h"
#include "core/JS_Property.h"

namespace {
namespace effect_test {

using testing_audio::AudioTest;
using testing_audio::Spec;

TEST_F(AudioTest, EveryEffectTypeStartsFromItsTableDefaults) {
  for (int32_t type = 0; type < kEffectTypeCount; ++type) {
    AudioEffectStruct* e = AudioEffectStruct_Create(type, nullptr);
    ASSERT_NE(e, nullptr) << type;
    EXPECT_EQ(e->m_kind, kObjAudioEffect);
    EXPECT_STREQ(e->m_className, AudioEffect_ClassName(type));
    const AudioEffectParamTable table = e->GetParamTable();
    ASSERT_EQ(e->m_params.size(), static_cast<size_t>(table.count));
    EXPECT_STREQ(table.rows[0].name, "bypass");
    for (int32_t i = 0; i < table.count; ++i) EXPECT_EQ(e->GetParam(i), table.rows[i].fallback) << type << " " << i;
  }
  EXPECT_EQ(AudioEffectStruct_Create(11, nullptr), nullptr);
  EXPECT_EQ(AudioEffectStruct_Create(-1, nullptr), nullptr);
  AudioEffectStruct* gain = AudioEffectStruct_Create(kEffectGain, nullptr);
  EXPECT_EQ(gain->GetParam(0), 0.0f);
  EXPECT_EQ(gain->GetParam(1), 0.5f);
}

TEST_F(AudioTest, ParametersAreClampedAndIntegerRowsFloored) {
  AudioEffectStruct* crusher = AudioEffectStruct_Create(kEffectBitcrusher, nullptr);
  struct Case {
    int32_t index;
    float value, stored;
  };
  const Case cases[] = {{2, 0, 1}, {2, 2.5f, 2}, {2, 20.9f, 20}, {2, 1000, 100}, {3, 1, 2},
                        {4, 1.5f, 1}, {4, -1, 0}, {1, 1e30f, 1e30f}, {0, 0.5f, 0}};
  for (const Case& c : cases) {
    crusher->SetParam(c.index, c.value);
    EXPECT_EQ(crusher->GetParam(c.index), c.stored) << c.index << " " << c.value;
  }
  crusher->SetParam(9, 1);  // no such row: nothing
  AudioEffectStruct* tremolo = AudioEffectStruct_Create(kEffectTremolo, nullptr);
  tremolo->SetParam(4, 3.7f);
  EXPECT_EQ(tremolo->GetParam(4), 3.0f);
}

TEST_F(AudioTest, FilterFrequenciesStopAtHalfTheOutputRate) {
  AudioEffectStruct* lpf = AudioEffectStruct_Create(kEffectLPF2, nullptr);
  lpf->SetParam(1, 30000);
  EXPECT_EQ(lpf->GetParam(1), 20000.0f);
  lpf->SetParam(1, 5);
  EXPECT_EQ(lpf->GetParam(1), 10.0f);
  lpf->SetParam(1, NAN);  // never stored as a NaN
  EXPECT_EQ(lpf->GetParam(1), 20000.0f);
  lpf->SetParam(2, NAN);
  EXPECT_EQ(lpf->GetParam(2), 100.0f);
  audio.Leave();
  audio.Enter(Spec(32000, 2));
  AudioEffectStruct* slow = AudioEffectStruct_Create(kEffectHiShelf, nullptr);
  slow->SetParam(1, 30000);
  EXPECT_EQ(slow->GetParam(1), 16000.0f);
  AudioEffectStruct* delay = AudioEffectStruct_Create(kEffectDelay, nullptr);  // no frequency row
  delay->SetParam(1, 30000);
  EXPECT_EQ(delay->GetParam(1), 5.0f);
}

TEST_F(AudioTest, OptionsStructMembersReplaceTheDefaults) {
  RValue options;
  options.kind = kKindUndefined;
  Code_CreateStruct(&options);
  TdObjectBase* o = options.pObj;
  JS_InstallDefaultHooks(o);  // a plain struct, as a struct literal makes it
  o->AddReal("cutoff", 30000, kPropAll);
  o->AddString("q", "3", kPropAll);  // converted as a number
  o->AddReal("unrelated", 9, kPropAll);
  AudioEffectStruct* lpf = AudioEffectStruct_Create(kEffectLPF2, o);
  EXPECT_EQ(lpf->GetParam(1), 20000.0f);
  EXPECT_EQ(lpf->GetParam(2), 3.0f);
  EXPECT_EQ(lpf->GetParam(0), 0.0f);
  EXPECT_EQ(AudioEffectStruct_ReadOption(o, "missing", 4.5f), 4.5f);
  EXPECT_EQ(AudioEffectStruct_ReadOption(nullptr, "cutoff", 1), 1.0f);
  RValue_Free(&options);
}

TEST_F(AudioTest, EachSlotGetsItsOwnInstanceAndParameterChangesReachThemAll) {
  AudioBus* bus = g_pAudioBusManager->MainBus();
  AudioEffectStruct* gain = AudioEffectStruct_Create(kEffectGain, nullptr);
  bus->SetEffect(0, gain);
  bus->SetEffect(1, gain);
  bus->SetEffect(8, gain);  // no such slot: nothing
  ASSERT_EQ(gain->m_instances.size(), 2u);
  EXPECT_NE(bus->m_slots[0].instance, bus->m_slots[1].instance);
  gain->SetParam(1, 0.25f);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(static_cast<GainEffect*>(bus->m_slots[i].instance.get())->Gain(), 0.25f);
  const uint32_t id = Play(Constant(1.0f, 4800));
  alSourcei(id, AL_SOURCE_NO_PANNING, 1);
  EXPECT_FLOAT_EQ(Render(4)[0], 0.0625f);  // both slots run
  gain->SetParam(0, 1);  // bypass reaches both instances
  EXPECT_FLOAT_EQ(Render(4)[0], 1.0f);
  // Writing the same effect again gives the slot a fresh instance; clearing a slot drops its own.
  const std::shared_ptr<AudioEffect> before = bus->m_slots[0].instance;  // kept: its address is not reused
  bus->SetEffect(0, gain);
  EXPECT_NE(bus->m_slots[0].instance, before);
  EXPECT_EQ(gain->m_instances.size(), 2u);
  bus->SetEffect(1, nullptr);
  EXPECT_EQ(gain->m_instances.size(), 1u);
  EXPECT_EQ(bus->m_slots[1].effect, nullptr);
}

TEST_F(AudioTest, DestroyingAnEffectStructEmptiesEverySlotThatHeldIt) {
  AudioBus* other = g_pAudioBusManager->CreateBus();
  AudioEffectStruct* gain = AudioEffectStruct_Create(kEffectGain, nullptr);
  g_pAudioBusManager->MainBus()->SetEffect(3, gain);
  other->SetEffect(7, gain);
  TdObjectBase::FreeObject(gain, false);  // as the collector frees it
  EXPECT_EQ(g_pAudioBusManager->MainBus()->m_slots[3].effect, nullptr);
  EXPECT_EQ(g_pAudioBusManager->MainBus()->m_slots[3].instance, nullptr);
  EXPECT_EQ(other->m_slots[7].effect, nullptr);
}

TEST(AudioSmoothing, GlideAndRampMoveTowardsTheirTargets) {
  Glide glide;
  glide.Reset(1);
  glide.Set(0);
  EXPECT_FLOAT_EQ(glide.Next(), 0.99131131f);
  EXPECT_FLOAT_EQ(glide.a + glide.c, 1.0f);
  for (int i = 0; i < 720 * 8; ++i) glide.Next();
  EXPECT_LT(glide.current, 0.001f);

  ParamRamp ramp;
  ramp.Reset(0);
  EXPECT_EQ(ramp.Next(), 0.0f);
  ramp.Set(1);
  for (int i = 0; i < 360; ++i) ramp.Next();
  EXPECT_NEAR(ramp.current, 0.5f, 1e-4f);
  ramp.Set(0);  // a new ramp of 720 frames from where it is
  EXPECT_NEAR(ramp.step, -0.5f / 720, 1e-7f);
  for (int i = 0; i < 720; ++i) ramp.Next();
  EXPECT_NEAR(ramp.current, 0.0f, 1e-4f);
  EXPECT_EQ(ramp.Next(), 0.0f);  // lands exactly on the target
  EXPECT_EQ(ramp.step, 0.0f);
}

TEST(AudioGainEffect, ScalesEveryChannelUnlessBypassed) {
  GainEffect gain;
  float samples[12];
  for (float& s : samples) s = 1;
  gain.SetParam(1, 0.5f);
  gain.Process(samples, 12, 1);  // every channel, however many
  EXPECT_EQ(samples[11], 0.5f);
  gain.SetParam(0, NAN);  // a NaN bypass counts as on
  gain.Process(samples, 12, 1);
  EXPECT_EQ(samples[11], 0.5f);
  gain.SetParam(1, NAN);
  EXPECT_EQ(gain.Gain(), 0.0f);
}

}  // namespace effect_test
}  // namespace
