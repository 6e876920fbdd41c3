// Audio_Bus: bus objects, their effect slots, the bus registry, emitter routing and the per-period
// bus processing.
#include "audio/Audio_Bus.h"

#include "audio/Audio_Main.h"
#include "audio/Audio_ScriptMembers.h"

#include <algorithm>
#include <cstring>

#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Mutex.h"
#include "core/Object_Types.h"

AudioBusManager* g_pAudioBusManager = nullptr;

namespace {

Mutex g_mixerMutex;  // "Audio Mixer Mutex", created on first use

// A scoped hold of the mixer lock.
struct MixerHold {
  MixerHold() { AudioBusManager::Lock(); }
  ~MixerHold() { AudioBusManager::Unlock(); }
  MixerHold(const MixerHold&) = delete;
  MixerHold& operator=(const MixerHold&) = delete;
};

// Adds to the target instead of overwriting it, so the target must already hold silence or the sum
// so far.
void AddInto(float* to, const float* from, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) to[i] += from[i];
}

// Empties one slot: its DSP leaves the effect's instances and is released.
void ClearSlot(AudioBusEffectSlot* slot) {
  // The effect drops its reference first, as it finds the DSP by address and the reset below would
  // lose that address. A copy held by ProcessChain keeps the DSP alive until it has finished.
  if (slot->effect != nullptr) slot->effect->RemoveInstance(slot->instance.get());
  slot->instance.reset();
  slot->effect = nullptr;
}

}  // namespace

// ---- buffer ----

AudioBuffer::~AudioBuffer() { Release(); }

void AudioBuffer::Release() {
  MemoryManager::Free(data);
  data = nullptr;
  // The capacities go to 0 with the data, so the next Resize is sure to allocate.
  capacityChannels = capacityFrames = channels = frames = 0;
}

void AudioBuffer::Resize(uint64_t c, uint64_t f) {
  if (c == 0) c = 1;
  if (f == 0) f = 1;
  // Each dimension is compared on its own: a 2 x 512 block asked for 1 x 1024 is reallocated
  // although both hold 1024 floats. Old samples are not kept in either case.
  if (capacityChannels < c || capacityFrames < f) {
    MemoryManager::Free(data);
    data = static_cast<float*>(MemoryManager::Alloc(c * f * sizeof(float), "audio/Audio_Bus.cpp", __LINE__, true));
    capacityChannels = c;
    capacityFrames = f;
  }
  channels = c;
  frames = f;
  // Cleared on every call, even without a new allocation, because the buses are summed into and
  // must start each period silent.
  std::memset(data, 0, c * f * sizeof(float));
}

float AudioBuffer::Get(uint64_t channel, uint64_t frame) const {
  // Before the first Resize both counts are 0, so this test also keeps a null data pointer from
  // being read.
  if (channel >= channels || frame >= frames) return 0;
  return data[channel + frame * channels];
}

void AudioBuffer::Set(uint64_t channel, uint64_t frame, float value) {
  if (channel >= channels || frame >= frames) return;
  data[channel + frame * channels] = value;
}

// ---- bus ----

AudioBus::AudioBus() : TdObjectBase(0, kKindUnset) {
  Register();
  m_kind = kObjAudioBus;
  AudioBus_InitScriptClass(this);
}

AudioBus::~AudioBus() {
  m_emitters.clear();
  m_buffer.Release();
  for (AudioBusEffectSlot& slot : m_slots) {
    // The effect struct may already be gone when both die in one collection: it is not touched.
    MixerHold hold;
    slot.instance.reset();
    slot.effect = nullptr;
  }
}

bool AudioBus::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  // Without this an effect that only a bus slot refers to could be collected while still in use.
  for (AudioBusEffectSlot& slot : m_slots)
    if (slot.effect != nullptr) GC_PushMark(slot.effect, false, this);
  return true;
}

void AudioBus::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  // The destructor takes the same lock again inside this scope, so the mutex must let one thread
  // lock it twice. The release after the delete is fine, as MixerHold only calls static functions
  // and touches no bus member.
  MixerHold hold;
  if (g_pAudioBusManager != nullptr) g_pAudioBusManager->RemoveBus(this);
  delete this;
}

void AudioBus::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  MixerHold hold;
  if (g_pAudioBusManager != nullptr) g_pAudioBusManager->RemoveBus(this);
  delete this;
}

void AudioBus::SetEffect(int32_t index, AudioEffectStruct* effect) {
  if (index < 0 || index >= kBusSlotCount) return;
  MixerHold hold;
  AudioBusEffectSlot& slot = m_slots[index];
  // The slot is emptied even when the same effect is placed again, so each placement starts with a
  // fresh DSP.
  ClearSlot(&slot);
  slot.effect = effect;
  if (effect != nullptr) {
    slot.instance = effect->CreateInstance();
    // Tells the collector that the bus now refers to the effect.
    GC_WriteBarrier(this, effect);
  }
}

void AudioBus::ProcessChain(int32_t channels, int32_t frames) {
  // Works in place, so each slot hears the output of the one before it, and the gain scales the
  // result of them all.
  for (AudioBusEffectSlot& slot : m_slots) {
    std::shared_ptr<AudioEffect> dsp = slot.instance;  // the mixer's own reference while it runs
    if (dsp) dsp->Process(m_buffer.data, channels, frames);
  }
  m_gain.Process(m_buffer.data, channels, frames);
}

// ---- registry ----

void AudioBusManager::Lock() { Mutex_Lock(Mutex_EnsureCreated(&g_mixerMutex, "Audio Mixer Mutex")); }
void AudioBusManager::Unlock() { Mutex_Unlock(&g_mixerMutex); }

AudioBusManager::AudioBusManager() {
  MixerHold hold;
  m_mainBus = new AudioBus();
  // The main bus is not listed in m_buses; its entry in this container, removed again in the
  // destructor, is what stands for it with the collector.
  GCObjectContainer::Add(m_mainBus);
}

AudioBusManager::~AudioBusManager() {
  MixerHold hold;
  if (m_mainBus != nullptr) GCObjectContainer::Remove(m_mainBus);
  m_mainBus = nullptr;
  m_buses.clear();  // the buses themselves are left to the collector
  m_mixBuffer.Release();
}

AudioBus* AudioBusManager::CreateBus() {
  MixerHold hold;
  auto* bus = new AudioBus();
  // A null entry left by RemoveBus is reused before the list grows.
  auto free = std::find(m_buses.begin(), m_buses.end(), nullptr);
  if (free != m_buses.end()) *free = bus;
  else m_buses.push_back(bus);
  return bus;
}

void AudioBusManager::RemoveBus(AudioBus* bus) {
  if (bus == nullptr) return;
  if (bus == m_mainBus) {
    for (CEmitter* e : bus->m_emitters) e->SetBus(nullptr);
    GCObjectContainer::Remove(m_mainBus);
    m_mainBus = nullptr;
  } else {
    // The entry is set to null, not erased; the loops over m_buses skip nulls. Its emitters fall
    // back to the main bus, while those of a removed main bus are left with none.
    auto it = std::find(m_buses.begin(), m_buses.end(), bus);
    if (it != m_buses.end()) {
      *it = nullptr;
      for (CEmitter* e : bus->m_emitters) e->SetBus(m_mainBus);
    }
  }
  bus->m_emitters.clear();
}

void AudioBusManager::SetEmitterBus(CEmitter* emitter, AudioBus* bus) {
  if (emitter == nullptr || bus == nullptr) return;
  AudioBus* old = emitter->Bus();
  if (old == bus) return;
  MixerHold hold;
  // Leaving the old list before joining the new one keeps the emitter in at most one bus's list.
  if (old != nullptr) {
    auto it = std::find(old->m_emitters.begin(), old->m_emitters.end(), emitter);
    if (it != old->m_emitters.end()) old->m_emitters.erase(it);
  }
  if (std::find(bus->m_emitters.begin(), bus->m_emitters.end(), emitter) == bus->m_emitters.end())
    bus->m_emitters.push_back(emitter);
  emitter->SetBus(bus);
}

void AudioBusManager::ResetEmitterBus(CEmitter* emitter) {
  if (m_mainBus != nullptr) SetEmitterBus(emitter, m_mainBus);
}

void AudioBusManager::RemoveEffect(AudioEffectStruct* effect) {
  MixerHold hold;
  auto clear = [effect](AudioBus* bus) {
    if (bus == nullptr) return;
    for (AudioBusEffectSlot& slot : bus->m_slots)
      if (slot.effect == effect) ClearSlot(&slot);
  };
  clear(m_mainBus);
  for (AudioBus* bus : m_buses) clear(bus);
}

// Has to run before voices are mixed in, since it clears every buffer. One source channel, two
// output channels and 512 frames give a mix buffer of 512 floats and bus buffers of 1024.
void AudioBusManager::PrepareBuffers(int32_t sourceChannels, int32_t outputChannels, int32_t frames) {
  const auto c = static_cast<uint64_t>(std::max(outputChannels, 0));
  const auto f = static_cast<uint64_t>(std::max(frames, 0));
  m_mixBuffer.Resize(static_cast<uint64_t>(std::max(sourceChannels, 0)), f);
  if (m_mainBus != nullptr) m_mainBus->GetBuffer()->Resize(c, f);
  for (AudioBus* bus : m_buses)
    if (bus != nullptr) bus->GetBuffer()->Resize(c, f);
}

void AudioBusManager::Mix(float* output, int32_t channels, int32_t frames) {
  const uint64_t count = static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames);
  // The other buses are summed into the main bus first, so its effects and gain act on the whole
  // mix. Without a main bus the output is left as it was.
  for (AudioBus* bus : m_buses) {
    if (bus == nullptr) continue;
    // A bus with no emitter runs no effects and no gain; its (silent) buffer is still added.
    if (!bus->Bypassed() && !bus->m_emitters.empty()) bus->ProcessChain(channels, frames);
    if (m_mainBus != nullptr) AddInto(m_mainBus->GetBuffer()->data, bus->GetBuffer()->data, count);
  }
  if (m_mainBus != nullptr) MixMainBus(m_mainBus, output, channels, frames);
}

// Bypass skips the effects and the gain alike, but the buffer still reaches the output.
void AudioBusManager::MixMainBus(AudioBus* mainBus, float* output, int32_t channels, int32_t frames) {
  if (!mainBus->Bypassed()) mainBus->ProcessChain(channels, frames);
  AddInto(output, mainBus->GetBuffer()->data, static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames));
}
