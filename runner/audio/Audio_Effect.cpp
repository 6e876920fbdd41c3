// Audio_Effect: effect structs (parameters, DSP instances, options), the factories, the parameter
// tables of the eleven effect types, and the gain effect.
#include "audio/Audio_Effect.h"

#include <algorithm>
#include <cmath>

#include "audio/AL.h"
#include "audio/Audio_Bus.h"
#include "audio/Audio_ScriptMembers.h"
#include "audio/Effect_DSP.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"

namespace {

#define BYPASS_ROW {"bypass", 0, 1, 0, true}
// A row holds name, minimum, maximum, fallback and whether the value is whole. Its position is the
// index that SetParam and the DSP constructors use, with bypass at 0, so moving a row would change
// which parameter a value reaches.
const AudioEffectParam kBitcrusher[] = {BYPASS_ROW,
                                        {"gain", 0, kMaxFloat, 1, false},
                                        {"factor", 1, 100, 20, true},
                                        {"resolution", 2, 16, 8, true},
                                        {"mix", 0, 1, 0.8f, false}};
const AudioEffectParam kDelay[] = {
    BYPASS_ROW, {"time", 0, 5, 0.2f, false}, {"feedback", 0, 1, 0.5f, false}, {"mix", 0, 1, 0.35f, false}};
const AudioEffectParam kGain[] = {BYPASS_ROW, {"gain", 0, kMaxFloat, 0.5f, false}};
// The frequency has to stay in row 1 in each filter table, as SetParam applies the output-rate
// limit to that index.
const AudioEffectParam kHPF2[] = {BYPASS_ROW, {"cutoff", 10, 20000, 1500, false}, {"q", 1, 100, 1.5f, false}};
const AudioEffectParam kLPF2[] = {BYPASS_ROW, {"cutoff", 10, 20000, 500, false}, {"q", 1, 100, 1.5f, false}};
const AudioEffectParam kReverb1[] = {
    BYPASS_ROW, {"size", 0, 1, 0.7f, false}, {"damp", 0, 1, 0.1f, false}, {"mix", 0, 1, 0.35f, false}};
const AudioEffectParam kTremolo[] = {BYPASS_ROW,
                                     {"rate", 0, 20, 5, false},
                                     {"intensity", 0, 1, 1, false},
                                     {"offset", 0, 1, 0, false},
                                     {"shape", 0, 4, 0, true}};
const AudioEffectParam kPeakEQ[] = {
    BYPASS_ROW, {"freq", 10, 20000, 1500, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001f, kMaxFloat, 0.01f, false}};
const AudioEffectParam kHiShelf[] = {
    BYPASS_ROW, {"freq", 10, 20000, 5000, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001f, kMaxFloat, 0.01f, false}};
const AudioEffectParam kLoShelf[] = {
    BYPASS_ROW, {"freq", 10, 20000, 500, false}, {"q", 1, 100, 1, false}, {"gain", 0.000001f, kMaxFloat, 0.01f, false}};
// Only bypass is listed for this type; AudioEffectStruct_Create gives it a separate BuildParts
// step on the same options.
const AudioEffectParam kEQ[] = {BYPASS_ROW};
#undef BYPASS_ROW

struct TypeInfo {
  const char* className;
  AudioEffectParamTable table;
};
#define TABLE(t) {t, static_cast<int32_t>(sizeof(t) / sizeof(t[0]))}
// Indexed directly by effect type, so the entries must keep the order of the kEffect constants.
const TypeInfo kTypes[kEffectTypeCount] = {
    {"BitcrusherEffect", TABLE(kBitcrusher)}, {"DelayEffect", TABLE(kDelay)},     {"GainEffect", TABLE(kGain)},
    {"HPF2Effect", TABLE(kHPF2)},             {"LPF2Effect", TABLE(kLPF2)},       {"Reverb1Effect", TABLE(kReverb1)},
    {"TremoloEffect", TABLE(kTremolo)},       {"PeakEQEffect", TABLE(kPeakEQ)},   {"HiShelfEffect", TABLE(kHiShelf)},
    {"LoShelfEffect", TABLE(kLoShelf)},       {"EQEffect", TABLE(kEQ)},
};
#undef TABLE

// The filter types clamp their frequency (row 1) to half the output rate too.
bool HasFrequencyRow(int32_t type) {
  return type == kEffectHPF2 || type == kEffectLPF2 || type == kEffectPeakEQ || type == kEffectHiShelf ||
         type == kEffectLoShelf;
}

float ClampToRow(const AudioEffectParam& row, float value) {
  // The maximum comes first in std::min so that a NaN, which fails both comparisons, ends as the
  // maximum.
  float v = row.minimum > value ? row.minimum : std::min(row.maximum, value);
  // Rounds down after clamping: a resolution of 8.7 becomes 8 and a bypass of 0.5 becomes 0. The
  // integer rows have whole minimums, so this cannot leave the range.
  if (row.integer) v = std::floor(v);
  return v;
}

float ClampFrequency(const AudioEffectParam& row, float value) {
  if (value < row.minimum) return row.minimum;
  // Half the output rate is the highest frequency it can carry. At 22050 a cutoff of 20000 becomes
  // 11025; at 48000 half is 24000, so the row's 20000 is the limit.
  const float half = static_cast<float>(Audio_GetOutputRate()) / 2;
  const float limit = half < row.maximum ? half : row.maximum;
  return value < limit ? value : limit;  // a NaN takes the limit, as other rows take their maximum
}

}  // namespace

AudioEffectParamTable AudioEffect_ParamTable(int32_t type) {
  // An unknown type gets an empty table, so loops over its rows do nothing and SetParam refuses
  // every index.
  return type >= 0 && type < kEffectTypeCount ? kTypes[type].table : AudioEffectParamTable{nullptr, 0};
}

const char* AudioEffect_ClassName(int32_t type) {
  return type >= 0 && type < kEffectTypeCount ? kTypes[type].className : nullptr;
}

// ---- gain effect ----

GainEffect::GainEffect(const std::vector<float>& params) {
  // Missing values mean not bypassed and a gain of 1, which leaves samples unchanged; the 0.5
  // fallback of the table only applies through an effect struct.
  SetBypass(params.empty() ? 0 : params[0]);
  SetGain(params.size() > 1 ? params[1] : 1.0f);
}

void GainEffect::SetGain(float value) {
  // A NaN takes the row's minimum like any value below it.
  const float v = value >= 0 ? std::min(value, kMaxFloat) : 0.0f;
  // Stored atomically because the gain can be changed while the mixer is processing. Relaxed order
  // is enough, as no other data depends on it.
  m_gain.store(v, std::memory_order_relaxed);
}

void GainEffect::SetParam(int32_t index, float value) {
  if (index == 0) SetBypass(value);
  else if (index == 1) SetGain(value);
}

void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
  if (Bypassed()) return;
  // Read once, so a change made meanwhile takes effect from the next block and not in the middle
  // of this one.
  const float g = Gain();
  const int64_t n = static_cast<int64_t>(channels) * frames;
  for (int64_t i = 0; i < n; ++i) samples[i] *= g;
}

// ---- factories ----

AudioEffect* AudioEffect_Create(int32_t type, const std::vector<float>& params) {
  // The caller owns the result; CreateInstance puts it straight into a shared pointer.
  switch (type) {
    case kEffectBitcrusher: return new BitcrusherEffect(params);
    case kEffectDelay: return new DelayEffect(params);
    case kEffectGain: return new GainEffect(params);
    case kEffectHPF2: return new HPF2Effect(params);
    case kEffectLPF2: return new LPF2Effect(params);
    case kEffectReverb1: return new Reverb1Effect(params);
    case kEffectTremolo: return new TremoloEffect(params);
    case kEffectPeakEQ: return new PeakEQEffect(params);
    case kEffectHiShelf: return new HiShelfEffect(params);
    case kEffectLoShelf: return new LoShelfEffect(params);
    default: return nullptr;  // the eight-band EQ makes its own (EQEffectStruct::CreateInstance)
  }
}

float AudioEffectStruct_ReadOption(TdObjectBase* options, const char* name, float fallback) {
  // Returned as read, without clamping; Init passes both option values and fallbacks through
  // SetParam for that.
  if (options == nullptr || !JS_HasProperty(options, name)) return fallback;
  RValue v;
  v.kind = kKindUnset;
  JS_GetProperty(options, &v, name);  // a view: not released
  // Numbers are taken directly and other kinds are converted.
  return static_cast<float>(RValue_GetKind(&v) == kKindNumber ? v.val : RValue_ToReal(&v));
}

AudioEffectStruct* AudioEffectStruct_Create(int32_t type, TdObjectBase* options) {
  if (type < 0 || type >= kEffectTypeCount) return nullptr;
  if (type == kEffectEQ) {
    auto* eq = new EQEffectStruct();
    eq->Init(options);
    eq->BuildParts(options);
    return eq;
  }
  auto* effect = new AudioEffectStruct(type);
  effect->Init(options);
  return effect;
}

// ---- effect struct ----

AudioEffectStruct::AudioEffectStruct(int32_t type) : TdObjectBase(0, kKindUnset), m_type(type) {
  Register();
  m_kind = kObjAudioEffect;
}

void AudioEffectStruct::Init(TdObjectBase* options) {
  const AudioEffectParamTable table = GetParamTable();
  AudioEffectStruct_InitScriptClass(this);
  // Sized before the loop, because SetParam writes into it by index. Fallbacks go through SetParam
  // too, so a default frequency also respects the output rate.
  m_params.assign(static_cast<size_t>(table.count), 0.0f);
  for (int32_t i = 0; i < table.count; ++i) {
    const float v = AudioEffectStruct_ReadOption(options, table.rows[i].name, table.rows[i].fallback);
    SetParam(i, v);
  }
}

// RemoveEffect calls back into RemoveInstance through ClearSlot, which works because the members
// outlive the destructor's body. With no instances left there is no slot to empty and the lock is
// not taken.
AudioEffectStruct::~AudioEffectStruct() {
  // Slots that still hold the struct are emptied before it goes.
  if (!m_instances.empty() && g_pAudioBusManager != nullptr) g_pAudioBusManager->RemoveEffect(this);
}

void AudioEffectStruct::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void AudioEffectStruct::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

std::shared_ptr<AudioEffect> AudioEffectStruct::CreateInstance() {
  // Built from the current parameters, so an effect placed late starts with the values set so far.
  // The list entry added next is what lets later SetParam calls reach this DSP.
  std::shared_ptr<AudioEffect> dsp(AudioEffect_Create(m_type, m_params));
  m_instances.push_back(dsp);
  return dsp;
}

void AudioEffectStruct::SetParam(int32_t index, float value) {
  const AudioEffectParamTable table = GetParamTable();
  if (index < 0 || index >= table.count) return;
  const AudioEffectParam& row = table.rows[index];
  // Filter frequencies take their own clamp, because their upper limit depends on the output rate
  // as well as on the row.
  if (index == 1 && HasFrequencyRow(m_type)) {
    const float v = ClampFrequency(row, value);
    m_params[1] = v;
    return BroadcastParam(1, v);
  }
  const float v = ClampToRow(row, value);
  // The clamped value is both stored and sent on, so the struct and its running DSPs agree.
  m_params[static_cast<size_t>(index)] = v;
  BroadcastParam(index, v);
}

void AudioEffectStruct::BroadcastParam(int32_t index, float value) {
  for (const std::shared_ptr<AudioEffect>& dsp : m_instances)
    if (dsp) dsp->SetParam(index, value);
}

void AudioEffectStruct::RemoveInstance(const AudioEffect* instance) {
  for (auto it = m_instances.begin(); it != m_instances.end(); ++it) {
    if (it->get() == instance) {
      // Erasing invalidates the iterator, so the loop ends here. One match is enough, as
      // CreateInstance adds each DSP once.
      m_instances.erase(it);
      return;
    }
  }
}
