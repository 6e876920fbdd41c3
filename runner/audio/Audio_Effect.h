// Audio_Effect: the two halves of an audio effect: the script-side effect struct that owns the
// type and parameters, and the DSP instances the mixer runs (one per bus slot that holds the
// struct), with the parameter tables, the factories, the two smoothing schemes and the gain effect.
//
// Invariants: params has one entry per row of the type's table, each within the row's range (integer
// rows whole); every DSP instance in `instances` has been given every parameter change since it was
// created.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Object_Class.h"

constexpr float kMaxFloat = 3.40282347e+38f;

// DSP base: processes interleaved float frames in place on the mixer thread.
class AudioEffect {
 public:
  virtual ~AudioEffect() = default;
  virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
  // Parameter index as a float; index 0 is bypass.
  virtual void SetParam(int32_t index, float value) = 0;
  // bypass = (value != 0); a NaN counts as not 0.
  void SetBypass(float value) { m_bypass.store(value != 0, std::memory_order_relaxed); }
  bool Bypassed() const { return m_bypass.load(std::memory_order_relaxed); }

 private:
  // Written by the main thread, read by the mixer thread once per block.
  std::atomic<bool> m_bypass{false};
};

// One-pole glide, per frame: setting moves the target; current follows it.
struct Glide {
  static constexpr float kC = 0.99131131f;  // e^(-2 pi / 720)
  static constexpr float kA = 1.0f - kC;
  float target = 0;
  float a = kA;
  float c = kC;
  float current = 0;
  void Reset(float value) { target = current = value; }
  void Set(float value) { target = value; }
  float Next() { return current = c * current + a * target; }
};

// Linear ramp over 720 frames from wherever current is to the new target.
struct ParamRamp {
  static constexpr int64_t kLength = 720;
  float target = 0;
  float current = 0;
  float step = 0;
  int64_t remaining = 0;
  int64_t length = kLength;
  void Reset(float value) {
    target = current = value;
    step = 0;
    remaining = 0;
  }
  void Set(float value) {
    target = value;
    remaining = length;
    step = (target - current) / static_cast<float>(length);
  }
  float Next() {
    if (remaining > 0) {
      --remaining;
      current += step;
    } else {
      current = target;
      step = 0;
    }
    return current;
  }
};

// Gain (type 2), also the built-in gain stage of every bus.
class GainEffect final : public AudioEffect {
 public:
  GainEffect() = default;
  explicit GainEffect(const std::vector<float>& params);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, float value) override;
  // Clamped to 0 up to the largest float; applies from the next frame.
  void SetGain(float value);
  float Gain() const { return m_gain.load(std::memory_order_relaxed); }

 private:
  std::atomic<float> m_gain{1.0f};
};

enum AudioEffectType : int32_t {
  kEffectBitcrusher = 0,
  kEffectDelay = 1,
  kEffectGain = 2,
  kEffectHPF2 = 3,
  kEffectLPF2 = 4,
  kEffectReverb1 = 5,
  kEffectTremolo = 6,
  kEffectPeakEQ = 7,
  kEffectHiShelf = 8,
  kEffectLoShelf = 9,
  kEffectEQ = 10,
};
constexpr int32_t kEffectTypeCount = 11;

struct AudioEffectParam {
  const char* name;
  float minimum;
  float maximum;
  float fallback;  // the default
  bool integer;
};
struct AudioEffectParamTable {
  const AudioEffectParam* rows;
  int32_t count;
};
// The type's parameter table (row 0 "bypass"); empty for a type outside 0..10.
AudioEffectParamTable AudioEffect_ParamTable(int32_t type);
const char* AudioEffect_ClassName(int32_t type);

// The script-side effect: ObjectKind 27.
class AudioEffectStruct : public TdObjectBase {
 public:
  ~AudioEffectStruct() override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  // A new DSP instance from the current parameters, also kept in instances (null while the type's
  // DSP is not built).
  virtual std::shared_ptr<AudioEffect> CreateInstance();
  // Clamps (integer rows floored), stores and forwards to every instance.
  virtual void SetParam(int32_t index, float value);
  virtual AudioEffectParamTable GetParamTable() const { return AudioEffect_ParamTable(m_type); }
  virtual void RemoveInstance(const AudioEffect* instance);
  float GetParam(int32_t index) const { return m_params[static_cast<size_t>(index)]; }
  void BroadcastParam(int32_t index, float value);

  int32_t m_type = 0;
  std::vector<float> m_params;
  std::vector<std::shared_ptr<AudioEffect>> m_instances;

 protected:
  explicit AudioEffectStruct(int32_t type);
  void Init(TdObjectBase* options);
  friend AudioEffectStruct* AudioEffectStruct_Create(int32_t type, TdObjectBase* options);
};

// The struct of an effect type (types 0..10; null for any other), parameters read from the options
// struct (null when absent).
AudioEffectStruct* AudioEffectStruct_Create(int32_t type, TdObjectBase* options);
// A new DSP of the type configured from params; null for the eight-band EQ, which builds its own,
// and for a type outside 0..10.
AudioEffect* AudioEffect_Create(int32_t type, const std::vector<float>& params);
// The options member of that name as a float when the struct has it, else the default.
float AudioEffectStruct_ReadOption(TdObjectBase* options, const char* name, float fallback);
