// Audio_Bus: buses that group voices for common processing (eight effect slots, a bypass switch, a
// gain stage), the bus registry with its main bus, and the per-period processing that reduces every
// bus into the output block.
//
// Invariants: a bus is in at most one place (the main bus or one entry of the registry); an emitter
// is in at most one bus's emitters; every change of slots, registry and routing is made under the
// mixer lock ("Audio Mixer Mutex"), which the mixer holds for the whole bus part of a period.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/Audio_Effect.h"
#include "core/Object_Class.h"

class CEmitter;

// A float block of channels x frames, interleaved (channel c of frame f at c + f x channels).
struct AudioBuffer {
  AudioBuffer() = default;
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;
  // Channels or frames of 0 count as 1; grows the allocation when needed and clears what is used.
  virtual void Resize(uint64_t channels, uint64_t frames);
  float Get(uint64_t channel, uint64_t frame) const;
  void Set(uint64_t channel, uint64_t frame, float value);
  void Release();

  float* data = nullptr;
  uint64_t capacityChannels = 0;
  uint64_t capacityFrames = 0;
  uint64_t channels = 0;
  uint64_t frames = 0;
};

struct AudioBusEffectSlot {
  std::shared_ptr<AudioEffect> instance;  // this slot's own DSP
  AudioEffectStruct* effect = nullptr;    // the script struct placed in the slot
};

constexpr int32_t kBusSlotCount = 8;

// ObjectKind 26.
class AudioBus final : public TdObjectBase {
 public:
  AudioBus();
  ~AudioBus() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  // Places an effect (or null) in slot index 0..7, each placement with a DSP instance of its own.
  void SetEffect(int32_t index, AudioEffectStruct* effect);
  AudioBuffer* GetBuffer() { return &m_buffer; }

  // Written by the main thread, read by the mixer thread once per period.
  void SetBypass(bool on) { m_bypass.store(on, std::memory_order_relaxed); }
  bool Bypassed() const { return m_bypass.load(std::memory_order_relaxed); }
  void SetGain(float gain) { m_gain.SetGain(gain); }
  float Gain() const { return m_gain.Gain(); }

  // Runs the slots in order and then the gain stage over the bus buffer.
  void ProcessChain(int32_t channels, int32_t frames);

  GainEffect m_gain;
  AudioBusEffectSlot m_slots[kBusSlotCount];
  AudioBuffer m_buffer;
  std::vector<CEmitter*> m_emitters;

 private:
  std::atomic<bool> m_bypass{false};
};

class AudioBusManager {
 public:
  AudioBusManager();
  ~AudioBusManager();
  AudioBusManager(const AudioBusManager&) = delete;
  AudioBusManager& operator=(const AudioBusManager&) = delete;

  AudioBus* CreateBus();
  // Called under the mixer lock by a bus's free operations.
  void RemoveBus(AudioBus* bus);
  void SetEmitterBus(CEmitter* emitter, AudioBus* bus);
  void ResetEmitterBus(CEmitter* emitter);
  // Empties every slot of every bus that holds the effect.
  void RemoveEffect(AudioEffectStruct* effect);

  static void Lock();
  static void Unlock();

  void PrepareBuffers(int32_t sourceChannels, int32_t outputChannels, int32_t frames);
  AudioBuffer* GetMixBuffer() { return &m_mixBuffer; }
  void Mix(float* output, int32_t channels, int32_t frames);
  void MixMainBus(AudioBus* mainBus, float* output, int32_t channels, int32_t frames);

  AudioBus* MainBus() const { return m_mainBus; }
  const std::vector<AudioBus*>& Buses() const { return m_buses; }

 private:
  AudioBus* m_mainBus = nullptr;
  std::vector<AudioBus*> m_buses;  // not owning; a removed bus leaves a null entry
  AudioBuffer m_mixBuffer;
};

// The bus registry: from audio start-up to its shut-down; null while audio is off.
extern AudioBusManager* g_pAudioBusManager;
