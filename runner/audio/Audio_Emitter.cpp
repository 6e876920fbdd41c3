// Audio_Emitter: emitters (the table, their voices and buses), the emitter pass of the frame tick,
// the listener with its masks, and the falloff models.
#include "audio/AL.h"
#include "audio/AL_Internal.h"
#include "audio/Audio_Bus.h"
#include "audio/Audio_State.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "library/DS_Map.h"

using namespace audio_state;

namespace {

// The emitter table grows by this many entries at a time.
constexpr uint64_t kEmitterGrowth = 8;

// The emitter of an index when it exists and is active (no report).
CEmitter* Existing(int32_t index) {
  // The sign is tested before the cast, because -1 cast to uint64_t would become a huge index. A
  // slot can also hold a freed emitter, which stays allocated with active at 0; it yields null
  // just like an empty slot.
  CEmitter* e = index >= 0 ? g_emitters.Get(static_cast<uint64_t>(index)) : nullptr;
  return e != nullptr && e->active ? e : nullptr;
}

// Calls f on every voice of the emitter that is active, not stopping and has a source.
template <typename F>
void ForEachLiveVoice(CEmitter* e, F f) {
  // Null entries are normal here: RemoveVoice and EmitterPass clear entries in place. f may clear
  // an entry, but it must not add a voice, since growing the vector would invalidate this loop.
  for (CNoise* v : e->voices)
    if (v != nullptr && v->IsLive()) f(v);
}

}  // namespace

// ---- emitters ----

CEmitter::CEmitter() : listenerMask(g_defaultListenerMask) {
  if (g_pAudioBusManager != nullptr) g_pAudioBusManager->ResetEmitterBus(this);
}

// Puts a freed emitter back to its starting values so that Audio_EmitterCreate can hand the same
// object out again. It leaves active at 0, so the caller has to set it.
void CEmitter::Reset() {
  x = y = z = vx = vy = vz = 0;
  active = 0;
  falloffRef = 100;
  falloffMax = 100000;
  falloffFactor = 1;
  gain = 1;
  pitch = 1;
  // The default mask is read at this moment; changing the default later does not alter the mask
  // stored here.
  listenerMask = g_defaultListenerMask;
  // Only the pointers are dropped; the voices themselves are not deleted.
  voices.clear();
  if (g_pAudioBusManager != nullptr) g_pAudioBusManager->ResetEmitterBus(this);
}

// Takes the first entry that is null or holds an inactive voice, so the list grows only when every
// entry is in use. With entries {active, null, active} the new voice lands at index 1 and the
// length stays 3. The voice's own emitter field is not set here.
void CEmitter::AddVoice(CNoise* voice) {
  for (CNoise*& entry : voices) {
    if (entry == nullptr || !entry->active) {
      entry = voice;
      return;
    }
  }
  voices.push_back(voice);
}

// Clears the entry instead of erasing it, so the other entries keep their places and AddVoice can
// refill the gap. A voice that is not in the list is left untouched, its emitter field included.
void CEmitter::RemoveVoice(CNoise* voice) {
  for (CNoise*& entry : voices) {
    if (entry == voice) {
      entry = nullptr;
      voice->emitter = nullptr;
      return;
    }
  }
}

// Reroutes every voice that has a source, including those ForEachLiveVoice would skip, so a voice
// that is still stopping moves to the new bus too.
void CEmitter::SetBus(AudioBus* b) {
  bus = b;
  for (CNoise* v : voices)
    if (v != nullptr && v->sourceIndex != -1) alSourceBus(v->Source(), b);
}

// Hands out the lowest index that is empty or freed, and grows the table only when all slots are
// active. With 8 active emitters the table grows to 16 and the result is 8, leaving 9 to 15 for
// later calls. Returns -1 while audio is off.
int32_t Audio_EmitterCreate() {
  if (!Audio_IsOn()) return -1;
  const uint64_t n = g_emitters.Length();
  for (uint64_t i = 0; i < n; ++i) {
    CEmitter* e = g_emitters.Get(i);
    if (e != nullptr && e->active) continue;
    if (e != nullptr) {
      // A reused object still carries the previous owner's position, gain and voices, so it is
      // reset before being activated.
      e->Reset();
    } else {
      e = new CEmitter();
      g_emitters.Set(i, e);
    }
    e->active = 1;
    return static_cast<int32_t>(i);
  }
  // n was read before the growth, so it is the index of the first new slot.
  g_emitters.SetLength(n + kEmitterGrowth);
  auto* e = new CEmitter();
  e->active = 1;
  g_emitters.Set(n, e);
  return static_cast<int32_t>(n);
}

// The reporting lookup, for calls that name one emitter. Loops over the table use Existing
// instead, because unused slots are normal there and must not raise errors.
CEmitter* Audio_GetEmitter(int32_t index) {
  CEmitter* e = Existing(index);
  if (e == nullptr) Code_ReportError("Audio emitter with index %d does not exist!\n", index);
  return e;
}

// Stops the live voices and resets the bus, then marks the emitter inactive. The object is not
// deleted: it stays in its slot until Audio_EmitterCreate reuses it, and the index counts as
// missing until then.
void Audio_EmitterFree(int32_t index) {
  if (!Audio_IsOn()) return;
  CEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return;
  ForEachLiveVoice(e, [](CNoise* v) { Audio_StopSound(v->voiceId); });
  if (g_pAudioBusManager != nullptr) g_pAudioBusManager->ResetEmitterBus(e);
  e->active = 0;
}

// Asks without reporting, so a script can test an index that may be gone.
bool Audio_EmitterExists(int32_t index) { return !g_switchedOff && Existing(index) != nullptr; }

// Only stores the position; EmitterPass copies it to the sources of the emitter's voices, so
// several moves before a pass cost one update.
void Audio_EmitterSetPosition(int32_t index, double x, double y, double z) {
  if (!Audio_IsOn()) return;
  if (CEmitter* e = Audio_GetEmitter(index)) {
    e->x = static_cast<float>(x);
    e->y = static_cast<float>(y);
    e->z = static_cast<float>(z);
  }
}

// Stored like the position and carried to the sources by EmitterPass.
void Audio_EmitterSetVelocity(int32_t index, double x, double y, double z) {
  if (!Audio_IsOn()) return;
  if (CEmitter* e = Audio_GetEmitter(index)) {
    e->vx = static_cast<float>(x);
    e->vy = static_cast<float>(y);
    e->vz = static_cast<float>(z);
  }
}

// The output is zeroed first, so the caller gets 0, 0, 0 when audio is off or the emitter does not
// exist.
void Audio_EmitterGetPosition(int32_t index, float out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (!Audio_IsOn()) return;
  if (CEmitter* e = Audio_GetEmitter(index)) {
    out[0] = e->x;
    out[1] = e->y;
    out[2] = e->z;
  }
}

void Audio_EmitterGetVelocity(int32_t index, float out[3]) {
  out[0] = out[1] = out[2] = 0;
  if (!Audio_IsOn()) return;
  if (CEmitter* e = Audio_GetEmitter(index)) {
    out[0] = e->vx;
    out[1] = e->vy;
    out[2] = e->vz;
  }
}

// EmitterPass refreshes only position and velocity, so the falloff values have to be pushed to the
// live sources here. They are stored as given, without clamping.
void Audio_EmitterSetFalloff(int32_t index, float ref, float max, float factor) {
  if (!Audio_IsOn()) return;
  CEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return;
  e->falloffRef = ref;
  e->falloffMax = max;
  e->falloffFactor = factor;
  ForEachLiveVoice(e, [&](CNoise* v) {
    alSourcef(v->Source(), AL_REFERENCE_DISTANCE, ref);
    alSourcef(v->Source(), AL_MAX_DISTANCE, max);
    alSourcef(v->Source(), AL_ROLLOFF_FACTOR, factor);
  });
}

void Audio_EmitterSetGain(int32_t index, float gain) {
  if (!Audio_IsOn()) return;
  // Written as a test for "greater than 0" so that a NaN, which fails the comparison, becomes 0
  // along with the negatives.
  gain = gain > 0 ? gain : 0;
  CEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return;
  // Stored before the loop, so a voice that derives its effective gain from the emitter sees the
  // new value. The pitch setter keeps the same order.
  e->gain = gain;
  ForEachLiveVoice(e, [](CNoise* v) { alSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain()); });
}

float Audio_EmitterGetGain(int32_t index) {
  if (!Audio_IsOn()) return 0;
  CEmitter* e = Audio_GetEmitter(index);
  return e != nullptr ? e->gain : 0;
}

void Audio_EmitterSetPitch(int32_t index, float pitch) {
  if (!Audio_IsOn() || pitch < 0) return;  // a negative pitch is ignored before the lookup
  CEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return;
  e->pitch = pitch;
  ForEachLiveVoice(e, [](CNoise* v) { alSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch()); });
}

float Audio_EmitterGetPitch(int32_t index) {
  // The fallback is the neutral pitch 1, whereas the gain getter falls back to 0.
  if (!Audio_IsOn()) return 1;
  CEmitter* e = Audio_GetEmitter(index);
  return e != nullptr ? e->pitch : 1;
}

void Audio_EmitterSetListenerMask(int32_t index, int32_t mask) {
  if (!Audio_IsOn()) return;
  CEmitter* e = Audio_GetEmitter(index);
  if (e == nullptr) return;
  e->listenerMask = mask;
  ForEachLiveVoice(e, [&](CNoise* v) {
    // The mask is kept on the voice as well as on its source, so both copies must change together.
    // The cast below keeps the bit pattern: -1 becomes a mask with all 32 bits set.
    v->listenerMask = mask;
    alSourceListenerMask(v->Source(), static_cast<uint32_t>(mask));
  });
}

int32_t Audio_EmitterGetListenerMask(int32_t index) {
  if (!Audio_IsOn()) return 1;
  CEmitter* e = Audio_GetEmitter(index);
  return e != nullptr ? e->listenerMask : 1;
}

AudioBus* Audio_EmitterGetBus(int32_t index) {
  CEmitter* e = Audio_GetEmitter(index);
  return e != nullptr ? e->bus : nullptr;
}

// Goes through the bus manager and not straight to CEmitter::SetBus; without a manager the call
// does nothing, not even report a bad index.
void Audio_EmitterSetBus(int32_t index, AudioBus* bus) {
  if (g_pAudioBusManager == nullptr) return;
  if (CEmitter* e = Audio_GetEmitter(index)) g_pAudioBusManager->SetEmitterBus(e, bus);
}

// Counts allocated slots, not active emitters: a freed emitter still counts. With slot 0 active,
// slot 1 freed and the rest empty, the count is 2 and lastIndex is 1. lastIndex stays -1 when
// nothing is allocated.
int32_t Audio_CountEmitters(int32_t* lastIndex, int32_t* tableLength) {
  int32_t count = 0;
  *lastIndex = -1;
  for (int32_t i = 0; i < EmitterCount(); ++i) {
    if (g_emitters.Get(static_cast<uint64_t>(i)) == nullptr) continue;
    ++count;
    *lastIndex = i;
  }
  *tableLength = EmitterCount();
  return count;
}

AudioBus* Audio_BusCreate() { return g_pAudioBusManager != nullptr ? g_pAudioBusManager->CreateBus() : nullptr; }

// Lists active emitters only, in ascending index order; a null bus gives an empty list.
std::vector<int32_t> Audio_BusGetEmitters(AudioBus* bus) {
  std::vector<int32_t> out;
  if (bus == nullptr) return out;
  for (int32_t i = 0; i < EmitterCount(); ++i) {
    CEmitter* e = Existing(i);
    if (e != nullptr && e->bus == bus) out.push_back(i);
  }
  return out;
}

void Audio_BusClearEmitters(AudioBus* bus) {
  // The main bus is excluded, so its emitters are never reset by this call.
  if (g_pAudioBusManager == nullptr || bus == nullptr || bus == g_pAudioBusManager->MainBus()) return;
  for (int32_t i = 0; i < EmitterCount(); ++i) {
    CEmitter* e = Existing(i);
    if (e != nullptr && e->bus == bus) g_pAudioBusManager->ResetEmitterBus(e);
  }
}

namespace audio_state {
// The pass holds the context lock once and finds each voice's source once: the same reads and writes
// as alGetSourcei (AL_SOURCE_STATE) and alSource3f (AL_POSITION, AL_VELOCITY) per voice, without a
// lock and a source lookup for each of them. A voice whose source is gone reads as not playing.
void EmitterPass() {
  al::ContextLock context;
  for (int32_t i = 0; i < EmitterCount(); ++i) {
    CEmitter* e = Existing(i);
    if (e == nullptr) continue;
    // Taken by reference, so that setting v to null below clears the entry in the emitter's list
    // and not just a local copy.
    for (CNoise*& v : e->voices) {
      if (v == nullptr) continue;
      const cAudio_Sound* sound = Audio_GetSound(v->soundId);
      ALsource* source = AL_FindSource(context.get(), v->Source());
      // A missing sound makes the voice finished, and the next test checks finished first, so
      // sound is not dereferenced when null.
      bool finished = !v->active || sound == nullptr;
      // A voice with a stream player is not judged by its source state; it is released only once
      // it is inactive or its sound is gone.
      if (!finished && !sound->UsesStreamPlayer()) {
        const int32_t state = source != nullptr ? source->state : AL_INITIAL;
        // Paused counts as unfinished, so a paused voice stays attached and keeps following the
        // emitter.
        finished = state != AL_PLAYING && state != AL_PAUSED;
      }
      if (finished) {
        // Released from the emitter; its source is left as it is.
        v->active = 0;
        v->stopCounter = 0;
        v->stopped = 0;
        // The link is cut on both sides, on the voice here and in the list on the next line, which
        // frees the entry for AddVoice.
        v->emitter = nullptr;
        v = nullptr;
        continue;
      }
      // The source can still be null here for a stream-player voice; any other voice without a
      // source was released above.
      if (source != nullptr) {
        source->position[0] = e->x;
        source->position[1] = e->y;
        source->position[2] = e->z;
        source->velocity[0] = e->vx;
        source->velocity[1] = e->vy;
        source->velocity[2] = e->vz;
      }
      // Reading the error also clears it, so one voice's error is not reported again for the next.
      if (const int32_t error = alGetError()) DebugConsole->Output("Error updating audio emitter %d\n", error);
    }
  }
}
}  // namespace audio_state

// ---- the listener ----

void AudioListener::Apply() {
  // Without a context the function leaves changed set, so the values are still marked as unsent
  // for a later call.
  if (CurrentALContext() == nullptr) return;
  alListener3f(AL_POSITION, x, y, z);
  if (const int32_t e = alGetError()) DebugConsole->Output("Error setting listener position %d\n", e);
  alListener3f(AL_VELOCITY, vx, vy, vz);
  if (const int32_t e = alGetError()) DebugConsole->Output("Error setting listener velocity %d\n", e);
  // AL_ORIENTATION takes six floats, the look direction first and then the up vector.
  const float orientation[6] = {lookX, lookY, lookZ, upX, upY, upZ};
  alListenerfv(AL_ORIENTATION, orientation);
  if (const int32_t e = alGetError()) DebugConsole->Output("Error setting listener orientation %d\n", e);
  changed = 0;
}

// Sent at once, unlike position, velocity and orientation, which wait for Apply.
void AudioListener::SetGain(float g) {
  gain = g;
  alListenerf(AL_GAIN, g);
}

AudioListener* Audio_GetListener() { return g_listener; }

namespace {
// Listener 0 is the only one.
AudioListener* ListenerAt(int32_t index) { return index == 0 ? g_listener : nullptr; }
}  // namespace

// Stores the values and sets changed; Apply does the sending. Any listener other than 0 is
// silently ignored.
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z) {
  if (AudioListener* l = ListenerAt(listener)) {
    l->x = x;
    l->y = y;
    l->z = z;
    l->changed = 1;
  }
}

void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z) {
  if (AudioListener* l = ListenerAt(listener)) {
    l->vx = x;
    l->vy = y;
    l->vz = z;
    l->changed = 1;
  }
}

void Audio_ListenerSetOrientation(int32_t listener, float lx, float ly, float lz, float ux, float uy, float uz) {
  if (AudioListener* l = ListenerAt(listener)) {
    l->lookX = lx;
    l->lookY = ly;
    l->lookZ = lz;
    l->upX = ux;
    l->upY = uy;
    l->upZ = uz;
    l->changed = 1;
  }
}

int32_t Audio_ListenerGetData(int32_t listener) {
  AudioListener* l = ListenerAt(listener);
  if (l == nullptr) return -1;
  // The leading count must match the number of key, number, string triples that follow. A null
  // string marks a numeric entry.
  return DsMap_CreateFromPairs(12, "x", double(l->x), nullptr, "y", double(l->y), nullptr, "z", double(l->z), nullptr,
                               "vx", double(l->vx), nullptr, "vy", double(l->vy), nullptr, "vz", double(l->vz), nullptr,
                               "lookat_x", double(l->lookX), nullptr, "lookat_y", double(l->lookY), nullptr,
                               "lookat_z", double(l->lookZ), nullptr, "up_x", double(l->upX), nullptr, "up_y",
                               double(l->upY), nullptr, "up_z", double(l->upZ), nullptr);
}

int32_t Audio_GetListenerCount() { return 1; }

int32_t Audio_GetListenerInfo(int32_t listener) {
  if (listener != 0) return -1;
  return DsMap_CreateFromPairs(3, "name", 0.0, "default", "mask", 1.0, nullptr, "index", 0.0, nullptr);
}

void Audio_SetMasterGain(int32_t listener, float gain) {
  if (!Audio_IsOn()) return;
  AudioListener* l = ListenerAt(listener);
  if (l == nullptr) return;
  l->SetGain(gain < 0 ? 0 : gain);
}

float Audio_GetMasterGain(int32_t listener) {
  AudioListener* l = ListenerAt(listener);
  return l != nullptr ? l->gain : 0;
}

int32_t Audio_GetDefaultListenerMask() { return g_defaultListenerMask; }
// Affects emitters created or reused afterwards; existing ones keep their mask.
void Audio_SetDefaultListenerMask(int32_t mask) { g_defaultListenerMask = mask; }

// ---- falloff ----

namespace {
// The distance model of a falloff model number; -1 outside the table.
int32_t DistanceModelOf(int32_t model) {
  if (model == 0) return AL_NONE;
  // Relies on the eight model constants being consecutive: model 1 gives AL_INVERSE_DISTANCE
  // itself and model 3 gives the constant two above it.
  if (model >= 1 && model <= 8) return AL_INVERSE_DISTANCE + (model - 1);
  return -1;
}
}  // namespace

void Audio_SetFalloffModel(int32_t model) {
  if (g_switchedOff) return;
  // The number is stored even when it is unknown. After setting 9, the distance model in force is
  // unchanged, Audio_GetFalloffModel returns 9 and Audio_GetFalloffModelEnum returns -1.
  g_falloffModel = model;
  const int32_t distance = DistanceModelOf(model);
  if (distance < 0) {
    DebugConsole->Output("Attempting to set audio falloff to unknown model\n");
    return;
  }
  alDistanceModel(distance);
}

int32_t Audio_GetFalloffModel() { return g_falloffModel; }

int32_t Audio_GetFalloffModelEnum() {
  const int32_t distance = DistanceModelOf(g_falloffModel);
  if (distance < 0) DebugConsole->Output("Audio falloff is an unknown model\n");
  return distance;
}
