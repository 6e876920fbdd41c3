// Audio_Voice: gain fades, play requests, voices with their allocation and stealing rule, start,
// stop, pause and the playback queries, and the sound and voice properties.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "audio/AL.h"
#include "audio/Audio_Bus.h"
#include "audio/Audio_BufferSound.h"
#include "audio/Audio_State.h"
#include "audio/Audio_Group.h"
#include "audio/Audio_Stream.h"
#include "audio/EndOfPlayback.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Console.h"
#include "core/JS_Property.h"
#include "core/Timing.h"
#include "core/DebugMarks.h"

using namespace audio_state;

namespace {

// The largest and smallest pitch a sound or voice keeps.
constexpr float kMinPitch = 0.0039f;
constexpr float kMaxPitch = 256.0f;
// AL_MAX_DISTANCE of voices without placement.
constexpr float kDefaultMaxDistance = 100000.0f;

bool IsStreamPlayed(const cAudio_Sound* sound) { return sound != nullptr && sound->UsesStreamPlayer(); }

// The preset value stands if the query writes nothing, so such a source reads as one that has
// never played.
int32_t SourceState(const CNoise* voice) {
  int32_t state = AL_INITIAL;
  alGetSourcei(voice->Source(), AL_SOURCE_STATE, &state);
  return state;
}

float NonNegative(float v) { return v > 0 ? v : 0; }  // NaN gives 0

// Voices that have ended keep their soundId and are visited too, so the callback has to check for
// itself whether the voice still plays.
template <typename F>
void ForEachVoiceOfSound(int32_t soundId, F f) {
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* voice = VoiceAt(i);
    if (voice != nullptr && voice->soundId == soundId) f(voice);
  }
}

}  // namespace

// ---- gain fades ----

void AudioGainFade::Set(float v, int64_t t) {
  const int64_t now = Timing_GetMicroseconds();
  target = v;
  // A time of 0 or less takes effect at once, which also keeps the rate below from dividing by
  // zero.
  if (t <= 0) {
    current = v;
    endTime = now;
    return;
  }
  // Starts from the gain reached so far, so a new fade set in the middle of another goes on
  // without a jump.
  start = current;
  delta = v - start;
  startTime = now;
  // Fade times come in milliseconds and the clock counts microseconds: 500 ms gives a duration of
  // 500000 and a rate of 1 / 500000.
  const int64_t duration = t * 1000;
  rate = 1.0f / static_cast<float>(duration);
  endTime = now + duration;
}

// Moves in a straight line. A fade from 1 to 0 over 500 ms stands at 1 + 0.25 * -1 = 0.75 after
// 125 ms. From the end time on it gives the exact target, free of rounding.
void AudioGainFade::Update(int64_t now) {
  if (now < endTime) {
    const float f = std::clamp(static_cast<float>(now - startTime) * rate, 0.0f, 1.0f);
    current = start + f * delta;
  } else {
    current = target;
  }
}

// ---- play requests ----

void AudioPlayParams::Init(int32_t sound, int32_t emitterIdx, double prio, bool looped) {
  soundId = sound;
  this->sound = Audio_GetSound(sound);
  emitterIndex = emitterIdx;
  // A negative index is never looked up. The emitter may stay null here; IsInvalid reports that
  // once the request is played.
  emitter = emitterIdx >= 0 ? g_emitters.Get(static_cast<uint64_t>(emitterIdx)) : nullptr;
  priority = static_cast<float>(prio);
  loop = looped;
  gain = 1;
  // -1 stands for no offset given, and the voice then begins at the sound's own start position
  // (GetStartOffset).
  offset = -1;
  pitch = 1;
  listenerMask = emitter != nullptr ? emitter->listenerMask : 1;
}

// The placement is set after the shared Init, which leaves it alone.
void AudioPlayParams::InitSimple(int32_t s, double prio, bool looped) {
  Init(s, -1, prio, looped);
  placement = kPlacementNone;
}

void AudioPlayParams::InitOnEmitter(int32_t e, int32_t s, bool looped, double prio) {
  Init(s, e, prio, looped);
  placement = kPlacementEmitter;
}

void AudioPlayParams::InitAt(int32_t s, bool looped, double prio, const AudioPosition& p) {
  Init(s, -1, prio, looped);
  placement = kPlacementAt;
  x = p.x;
  y = p.y;
  z = p.z;
  falloffRef = p.falloffRef;
  falloffMax = p.falloffMax;
  falloffFactor = p.falloffFactor;
}

namespace {

// A member of the struct when it is a number, an int32 or a bool (false otherwise, out untouched).
bool Member(TdObjectBase* object, const char* name, RValue* out) {
  if (object == nullptr) return false;
  RValue_InitUnset(out);
  JS_GetOwnProperty(object, out, name);
  const uint32_t kind = RValue_GetKind(out);
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindBool;
}
// Numbers and bools keep a double, int32 values their 32 bits.
bool IsInt32(const RValue* v) { return RValue_GetKind(v) == kKindInt32; }
double AsDouble(const RValue* v) { return IsInt32(v) ? static_cast<double>(v->v32) : v->val; }
int32_t AsInt(const RValue* v) { return IsInt32(v) ? v->v32 : Real_TruncToInt32(v->val); }
// A missing member, or one of another type, leaves the default already in out.
void ReadFloat(TdObjectBase* o, const char* name, float* out) {
  RValue v;
  if (Member(o, name, &v)) *out = static_cast<float>(AsDouble(&v));
}

}  // namespace

void AudioPlayParams::FromStruct(TdObjectBase* s) {
  *this = AudioPlayParams{};
  RValue v;
  if (s != nullptr) {
    if (Member(s, "sound", &v)) soundId = AsInt(&v);
    // Looked up even when the struct names no sound. The default index then goes through the same
    // lookup, and IsInvalid deals with a null result.
    sound = Audio_GetSound(soundId);
    if (Member(s, "emitter", &v)) emitterIndex = AsInt(&v);
    // An emitter takes precedence: the position member is read only when no emitter is named.
    if (emitterIndex == -1) {
      RValue position;
      RValue_InitUnset(&position);
      JS_GetOwnProperty(s, &position, "position");
      if (RValue_GetKind(&position) == kKindStruct && position.pObj != nullptr) {
        placement = kPlacementAt;
        TdObjectBase* p = position.pObj;
        ReadFloat(p, "x", &x);
        ReadFloat(p, "y", &y);
        ReadFloat(p, "z", &z);
        ReadFloat(p, "falloff_ref", &falloffRef);
        ReadFloat(p, "falloff_max", &falloffMax);
        ReadFloat(p, "falloff_factor", &falloffFactor);
      }
    } else {
      // Any index other than -1 counts as an emitter request. One like -5 gets a null emitter and
      // is refused by IsInvalid instead of playing without placement.
      placement = kPlacementEmitter;
      emitter = emitterIndex >= 0 ? g_emitters.Get(static_cast<uint64_t>(emitterIndex)) : nullptr;
    }
    ReadFloat(s, "priority", &priority);
    if (Member(s, "loop", &v)) loop = IsInt32(&v) ? v.v32 != 0 : v.val != 0;  // NaN is not 0
    ReadFloat(s, "gain", &gain);
  }
  gain = std::max(gain, 0.0f);
  if (s != nullptr) {
    ReadFloat(s, "offset", &offset);
    // Exactly -1 is kept as the mark for no offset, while other negative values become 0: -0.5
    // starts at the beginning.
    if (offset != -1) offset = std::max(offset, 0.0f);
    ReadFloat(s, "pitch", &pitch);
  }
  // Written as a negated comparison so that NaN becomes 0 as well.
  if (!(pitch > 0)) pitch = 0;
  if (s != nullptr && Member(s, "listener_mask", &v))
    listenerMask = IsInt32(&v) ? v.v32 : static_cast<int32_t>(Real_TruncToInt64(v.val));
}

// ---- mistakes of the game's ----

namespace {
std::unordered_set<std::string> g_told;  // "builtin: problem" already told

// Text beyond 511 characters is cut off.
std::string Formatted(const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof(text), fmt, ap);
  return text;
}

// The advice of a sound index that names no sound.
std::string SoundRange() {
  const int32_t count = Audio_SoundCount();
  if (count == 0) return "the game has no sounds";
  return "the game's sounds are 0 to " + std::to_string(count - 1) + " (audio_exists tells whether an index is one)";
}

void TellNoSound(int32_t id) { Audio_TellOnce(SoundRange().c_str(), "no sound with index %d", id); }

void TellGroupNotLoaded(int32_t id, int32_t group) {
  char advice[256];
  std::snprintf(advice, sizeof(advice),
                "load it with audio_group_load(%d) and play its sounds once the Async Audio Group Load event has come "
                "(audio_group_is_loaded(%d) tells)",
                group, group);
  Audio_TellOnce(advice, "%s is in audio group %d, which is not loaded", Audio_GetName(id), group);
}
}  // namespace

void Audio_TellOnce(const char* advice, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string problem = Formatted(fmt, ap);
  va_end(ap);
  const char* builtin = g_pCurrentBuiltin != nullptr ? g_pCurrentBuiltin->name : "playing a sound";
  // The key holds the builtin's name as well as the problem, so the same mistake made through
  // another builtin is told once more.
  if (!g_told.insert(std::string(builtin) + ": " + problem).second) return;
  const std::string where = Error_DescribeWhere();
  DebugConsole->Output("Error: %s: %s%s%s; %s. (Said once.)\n", builtin, problem.c_str(), where.empty() ? "" : ", ",
                       where.c_str(), advice);
}

void Audio_ForgetTold() { g_told.clear(); }

bool Audio_CheckSoundOrVoice(int32_t id) {
  if (Audio_GetSound(id) != nullptr) return true;
  // A voice handed out before may have ended: asking about it is no mistake.
  if (Audio_IsVoiceId(id) && id < g_nextVoiceId) return true;
  Audio_TellOnce("sounds are the game's sound indices, voices the numbers audio_play_sound gives",
                 "%d is neither a sound nor a voice", id);
  return false;
}

// The checks run in order and stop at the first failure, so one bad request gives one message.
// With audio off nothing is told. The sound has to be known before its group can be looked at.
bool AudioPlayParams::IsInvalid() const {
  if (!Audio_IsOn()) return true;
  if (sound == nullptr) {
    TellNoSound(soundId);
    return true;
  }
  if (!AudioGroup_IsLoaded(sound->audioGroup)) {
    TellGroupNotLoaded(soundId, sound->audioGroup);
    return true;
  }
  if (placement == kPlacementEmitter) {
    if (emitter == nullptr) {
      Audio_TellOnce("audio_emitter_create gives emitters", "no audio emitter %d", emitterIndex);
      return true;
    }
    if (!emitter->active) {
      Audio_TellOnce("audio_emitter_create gives emitters; a freed one plays nothing", "audio emitter %d was freed",
                     emitterIndex);
      return true;
    }
  }
  return false;
}

// ---- voices ----

CNoise::CNoise() : listenerMask(g_defaultListenerMask) {}

uint32_t CNoise::Source() const { return Audio_GetSourceName(sourceIndex); }

// The gains multiply: a voice at 0.5, a sound at 0.8, its group at 0.5 and an emitter at 1 give
// 0.2. A sound that no longer exists drops out of the product instead of silencing the voice.
float CNoise::GetEffectiveGain() const {
  const cAudio_Sound* sound = Audio_GetSound(soundId);
  float g = gain.current;
  if (sound != nullptr) g *= sound->gain.current * Audio_GroupGetGain(sound->audioGroup);
  if (emitter != nullptr) g *= emitter->gain;
  return g;
}

// Pitches multiply as well, so a voice at 2 on a sound at 0.5 plays at normal speed. Unlike the
// gain, the audio group has no share in it.
float CNoise::GetEffectivePitch() const {
  const cAudio_Sound* sound = Audio_GetSound(soundId);
  float p = pitch;
  if (sound != nullptr) p = sound->pitch * p;
  if (emitter != nullptr) p *= emitter->pitch;
  return p;
}

float CNoise::GetStartOffset() const {
  if (offset != -1) return offset;
  const cAudio_Sound* sound = Audio_GetSound(soundId);
  return sound != nullptr ? sound->startPosition : 0;
}

AudioBus* CNoise::GetBus() const { return emitter != nullptr ? emitter->bus : Audio_MainBus(); }

// Fills the voice from the request and sets up its source, but does not start it; Audio_Play does
// that next through the sound. The gain, pitch and emitter are set before ApplyParams, which works
// out the effective values from them.
void CNoise::Start(const AudioPlayParams& params) {
  stopCounter = 0;
  // Ids come from a rising counter, so a slot used again gets a new id and an old id held by the
  // game no longer finds the voice.
  voiceId = g_nextVoiceId++;
  soundId = params.soundId;
  priority = params.priority;
  gain.Set(params.gain, 0);
  offset = params.offset;
  pitch = params.pitch;
  listenerMask = params.listenerMask;
  emitter = params.placement == kPlacementEmitter ? params.emitter : nullptr;
  const cAudio_Sound* sound = params.sound;
  // A queue sound never loops, whatever the request asks for.
  loop = (sound != nullptr && sound->isQueue) ? 0 : params.loop;
  loopStart = sound != nullptr ? sound->loopStart : 0;
  loopEnd = sound != nullptr ? sound->loopEnd : 0;
  // Undone by RemoveVoice in Audio_ResetVoice, so a voice must be reset before its slot is started
  // again.
  if (emitter != nullptr) emitter->AddVoice(this);
  ApplyParams(params);
}

void CNoise::ApplyParams(const AudioPlayParams& params) {
  const uint32_t source = Source();
  const cAudio_Sound* sound = params.sound;
  if (IsStreamPlayed(sound)) {
    // A stream's source plays a queue of short blocks, and looping there would repeat those
    // blocks. The stream player handles the loop itself.
    alSourcei(source, AL_LOOPING, 0);
  } else if (sound != nullptr && !sound->isQueue) {
    alSourcei(source, AL_BUFFER, sound->alBuffer);
    alSourcef(source, AL_SEC_OFFSET, GetStartOffset());
    alSourcei(source, AL_LOOPING, params.loop ? 1 : 0);
    alSourceLoopPoint(source, AL_LOOP_START_SECONDS, loopStart);
    alSourceLoopPoint(source, AL_LOOP_END_SECONDS, loopEnd);
  }
  alSourcef(source, AL_GAIN, GetEffectiveGain());
  alSourcef(source, AL_PITCH, GetEffectivePitch());
  alSourceBus(source, GetBus());
  SetCurrentListenerMask(static_cast<uint32_t>(listenerMask));
  if (params.placement == kPlacementNone) {
    alSourcef(source, AL_MAX_DISTANCE, kDefaultMaxDistance);
    // A position relative to the listener and equal to zero keeps the voice at the listener, so
    // moving the listener does not change how it sounds.
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    return;
  }
  const bool at = params.placement == kPlacementAt;
  const CEmitter* e = params.emitter;
  // Emitter placement without an emitter keeps the settings made so far and gets no position or
  // falloff.
  if (!at && e == nullptr) return;
  alSourcef(source, AL_MAX_DISTANCE, at ? params.falloffMax : e->falloffMax);
  alSourcei(source, AL_SOURCE_RELATIVE, 0);
  if (at) {
    alSource3f(source, AL_POSITION, params.x, params.y, params.z);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
  } else {
    alSource3f(source, AL_POSITION, e->x, e->y, e->z);
    alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
  }
  alSourcef(source, AL_REFERENCE_DISTANCE, at ? params.falloffRef : e->falloffRef);
  alSourcef(source, AL_ROLLOFF_FACTOR, at ? params.falloffFactor : e->falloffFactor);
  alSourcei(source, AL_DISTANCE_MODEL, Audio_GetFalloffModelEnum());
}

// The value is stored even for a voice that is not live, but only a live one has its source
// written.
void CNoise::SetGain(float g) {
  gain.Set(g, 0);
  if (IsLive()) alSourcef(Source(), AL_GAIN, GetEffectiveGain());
}

// A loop end of 0 stands for the end of the sound.
double CNoise::GetEffectiveLoopEnd() const {
  if (loopEnd > 0) return loopEnd;
  const cAudio_Sound* sound = Audio_GetSound(soundId);
  return sound != nullptr ? sound->length : 0;
}

void CNoise::SetLoopStart(double t) {
  if (!IsLive()) return;
  // Keeps the start between 0 and the effective loop end: with a loop end of 4 seconds, 6 becomes
  // 4 and -1 becomes 0.
  t = std::min(std::max(t, 0.0), GetEffectiveLoopEnd());
  loopStart = t;
  if (usesStreamPlayer) COggAudio::SetLoopStart(sourceIndex, t);
  else alSourceLoopPoint(Source(), AL_LOOP_START_SECONDS, t);
}

void CNoise::SetLoopEnd(double t) {
  if (!IsLive()) return;
  const cAudio_Sound* sound = Audio_GetSound(soundId);
  // A time of 0 or less goes back to the end of the sound; otherwise the end may not come before
  // the loop start. With a length of 10 and a loop start of 3, t = 2 gives 3, t = 12 gives 10 and
  // t = 0 gives 0.
  const double lower = t <= 0 ? 0 : loopStart;
  const double length = sound != nullptr ? sound->length : 0;
  loopEnd = std::min(length, std::max(t, lower));
  if (usesStreamPlayer) COggAudio::SetLoopEnd(sourceIndex, loopEnd);
  else alSourceLoopPoint(Source(), AL_LOOP_END_SECONDS, loopEnd);
}

void CNoise::SetLoop(bool on) {
  if (!IsLive()) return;
  loop = on;
  if (usesStreamPlayer) COggAudio::SetLoop(sourceIndex, on);
  else alSourcei(Source(), AL_LOOPING, on ? 1 : 0);
}

// Tries the cheapest choice first: the voice a queue sound already has, then a free or finished
// slot, then a new voice while the limit allows, and last a voice of lower priority. Null means
// that the request cannot be played.
CNoise* Audio_AllocVoice(int32_t soundId, float priority) {
  if (g_switchedOff) return nullptr;
  const int32_t n = VoiceCount();
  const bool streamPlayed = IsStreamPlayed(Audio_GetSound(soundId));
  // A queue sound goes back to the voice it had, provided that voice no longer plays and is not
  // paused. Otherwise the general search below decides.
  if (Audio_IsQueueId(soundId)) {
    if (CNoise* v = Audio_FindVoiceOfSound(soundId)) {
      if (!v->active) return v;
      cAudio_Sound* current = Audio_GetSound(v->soundId);
      if (current == nullptr) return v;
      if (!current->UsesStreamPlayer()) {
        const int32_t state = SourceState(v);
        if (state != AL_PLAYING && state != AL_PAUSED) return v;
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    CNoise* v = VoiceAt(i);
    if (Audio_IsQueueId(v->soundId)) {
      int32_t queued = 0;
      alGetSourcei(v->Source(), AL_BUFFERS_QUEUED, &queued);
      // A queue's voice with buffers still waiting is not free, even when its source stands still.
      if (queued > 0) continue;
    }
    // A source the stream player still feeds (its stop not yet carried out) goes to a stream only.
    if (!v->active && (streamPlayed || !COggAudio::SourceBusy(v->sourceIndex))) return v;
    // A plain sound that ended by itself leaves its voice marked active, so the source is asked.
    // The reset detaches the old emitter before the voice is handed out.
    if (!v->usesStreamPlayer) {
      const int32_t state = SourceState(v);
      if (state == AL_STOPPED || state == AL_INITIAL) {
        Audio_ResetVoice(v);
        return v;
      }
    }
  }
  if (n < g_voiceLimit) {
    auto* v = new CNoise();
    // The index in the table is also the index of the source, and the voice keeps it for good.
    v->sourceIndex = n;
    g_voices.SetLength(static_cast<uint64_t>(n) + 1);
    g_voices.Set(static_cast<uint64_t>(n), v);
    return v;
  }
  if (n == 0) return nullptr;
  // Steal: the lowest priority strictly below the request's, the first in table order among equals.
  CNoise* best = nullptr;
  float bound = priority;
  for (int32_t i = 0; i < n; ++i) {
    CNoise* v = VoiceAt(i);
    // With a request at 3 and voices at 5, 2 and 2, the second is taken: the bound drops to 2, and
    // the third is not below it. A voice of equal priority is never stolen. One that is fed by the
    // stream player goes to another stream only.
    if (v->priority < bound && (!v->usesStreamPlayer || streamPlayed)) {
      best = v;
      bound = v->priority;
    }
  }
  if (best == nullptr) return nullptr;
  // The stop has to be immediate, because the caller starts the voice again right away.
  Audio_StopVoice(best, true);
  return best;
}

// Gives the new voice's id, or -1 when the request is refused, no voice can be had or the sound
// does not start.
int32_t Audio_Play(const AudioPlayParams& params) {
  if (params.IsInvalid()) return -1;
  CNoise* v = Audio_AllocVoice(params.soundId, params.priority);
  if (v == nullptr) return -1;
  Audio_CheckALError("Before playing sound");
  v->Start(params);
  if (!params.sound->Play(v)) return -1;
  Audio_CheckALError("After playing sound");
  // Registered only after a successful start. Queue sounds are left out here, and the stopping
  // code leaves them out in the same way.
  if (!params.sound->isQueue) EndOfPlayback().AddPlayback(v->sourceIndex, v->voiceId, v->soundId, v->usesStreamPlayer);
  return v->voiceId;
}

// A voice that is fading out after a soft stop is no longer found, so for the game its id ends at
// the moment of the stop.
CNoise* Audio_GetVoice(int32_t voiceId) {
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* v = VoiceAt(i);
    if (v->active && v->stopCounter == 0 && v->voiceId == voiceId) return v;
  }
  return nullptr;
}

// Unlike Audio_GetVoice this also returns inactive voices, which is why Audio_AllocVoice checks
// the active flag itself.
CNoise* Audio_FindVoiceOfSound(int32_t soundId) {
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* v = VoiceAt(i);
    if (v->stopCounter == 0 && v->soundId == soundId) return v;
  }
  return nullptr;
}

int32_t Audio_VoiceCount() { return VoiceCount(); }
CNoise* Audio_VoiceAt(int32_t index) { return VoiceAt(index); }

// ---- stopping ----

void Audio_ResetVoice(CNoise* voice) {
  // Frees the slot for the next request. The voice and sound ids stay, and the cleared active flag
  // is what ends the voice.
  voice->active = 0;
  voice->stopCounter = 0;
  voice->stopped = 0;
  if (voice->emitter != nullptr) voice->emitter->RemoveVoice(voice);
  Audio_ProcessQueueBuffers(voice, voice->soundId, 1);
  // A stream's blocks are the stream player's to unqueue.
  if (!voice->usesStreamPlayer) alSourcei(voice->Source(), AL_BUFFER, 0);
}

void Audio_StopVoice(CNoise* voice, bool immediate) {
  if (g_switchedOff || voice == nullptr) return;
  const bool queue = Audio_IsQueueId(voice->soundId);
  // A queue's voice can be stopped even when it is not active, since it may still hold buffers.
  if (!voice->active && !queue) return;
  if (immediate) {
    // A soft stop has already marked the playback as stopped, so its later immediate stop must not
    // mark it a second time.
    if (!queue && voice->stopCounter <= 0) EndOfPlayback().MarkStopped(voice->sourceIndex);
    voice->stopped = 1;
    cAudio_Sound* sound = Audio_GetSound(voice->soundId);
    if (sound != nullptr && sound->UsesStreamPlayer()) {
      // The worker closes the channel at its next pass; the voice is free at once.
      COggAudio::StopChannel(voice->sourceIndex);
      Audio_ResetVoice(voice);
      return;
    }
    alSourceStop(voice->Source());
    if (const int32_t error = alGetError()) DebugConsole->Output("Error stopping sound %d error code %d\n", voice->soundId, error);
    Audio_ResetVoice(voice);
    return;
  }
  // A second soft stop changes nothing; otherwise repeated calls would set the counter back and
  // the voice would never reach its end.
  if (voice->stopCounter != 0) return;
  voice->stopCounter = 1;
  voice->gain.Set(0, 0);
  voice->priority = kStoppingPriority;
  // Written here directly, because VoiceStep no longer updates the gain of a voice that is
  // stopping.
  alSourcef(voice->Source(), AL_GAIN, voice->GetEffectiveGain());
  if (!queue) EndOfPlayback().MarkStopped(voice->sourceIndex);
}

void Audio_StopSound(int32_t id) {
  if (!Audio_IsOn()) return;
  // Ids are of two kinds: a voice id acts on that one voice, any other id on all voices of the
  // sound. The pause, resume and property calls below follow the same rule.
  if (Audio_IsVoiceId(id)) return Audio_StopVoice(Audio_GetVoice(id), false);
  ForEachVoiceOfSound(id, [](CNoise* v) {
    if (!v->stopped) Audio_StopVoice(v, false);
  });
}

void Audio_StopAll(bool immediate) {
  if (!Audio_IsOn()) return;
  for (int32_t i = 0; i < VoiceCount(); ++i) Audio_StopVoice(VoiceAt(i), immediate);
}

// ---- pausing ----

void Audio_PauseVoice(CNoise* voice) {
  if (g_switchedOff || voice == nullptr || !voice->active) return;
  cAudio_Sound* sound = Audio_GetSound(voice->soundId);
  if (sound == nullptr) return;
  if (sound->UsesStreamPlayer()) return COggAudio::Pause(voice->sourceIndex);
  if (SourceState(voice) != AL_PLAYING) return;
  alSourcePause(voice->Source());
  if (const int32_t error = alGetError()) DebugConsole->Output("Error pausing sound %d error code %d\n", voice->soundId, error);
}

void Audio_ResumeVoice(CNoise* voice) {
  if (g_switchedOff || voice == nullptr || !voice->active) return;
  cAudio_Sound* sound = Audio_GetSound(voice->soundId);
  if (sound == nullptr) return;
  if (sound->UsesStreamPlayer()) return COggAudio::Resume(voice->sourceIndex, voice);
  // Only a paused source is played. OpenAL starts an already playing source again from its
  // beginning, so resuming twice would otherwise be heard.
  if (SourceState(voice) != AL_PAUSED) return;
  SetCurrentListenerMask(static_cast<uint32_t>(voice->listenerMask));
  alSourcePlay(voice->Source());
  if (const int32_t error = alGetError()) DebugConsole->Output("Error resuming sound %d error code %d\n", voice->soundId, error);
}

void Audio_PauseSound(int32_t id) {
  if (!Audio_IsOn()) return;
  if (Audio_IsVoiceId(id)) return Audio_PauseVoice(Audio_GetVoice(id));
  ForEachVoiceOfSound(id, Audio_PauseVoice);
}

void Audio_ResumeSound(int32_t id) {
  if (!Audio_IsOn()) return;
  if (Audio_IsVoiceId(id)) return Audio_ResumeVoice(Audio_GetVoice(id));
  ForEachVoiceOfSound(id, Audio_ResumeVoice);
}

void Audio_PauseAll() {
  if (!Audio_IsOn()) return;
  for (int32_t i = 0; i < VoiceCount(); ++i)
    if (VoiceAt(i)->active) Audio_PauseVoice(VoiceAt(i));
}

void Audio_ResumeAll() {
  if (!Audio_IsOn()) return;
  for (int32_t i = 0; i < VoiceCount(); ++i)
    if (VoiceAt(i)->active) Audio_ResumeVoice(VoiceAt(i));
}

// ---- queries ----

bool Audio_IsVoicePlaying(const CNoise* voice) {
  if (voice == nullptr || !voice->active) return false;
  cAudio_Sound* sound = Audio_GetSound(voice->soundId);
  if (sound == nullptr) return false;
  // An active stream voice counts as playing without a look at its source, which the worker may
  // not have started yet.
  if (sound->UsesStreamPlayer()) return true;
  const int32_t state = SourceState(voice);
  return state == AL_PLAYING || state == AL_PAUSED;
}

// For a sound id this asks whether the sound is there, playing or not; for a voice id, whether the
// voice still plays or is paused.
bool Audio_Exists(int32_t id) {
  if (g_switchedOff) return false;
  if (!Audio_IsVoiceId(id)) return Audio_GetSound(id) != nullptr;
  return Audio_IsVoicePlaying(Audio_GetVoice(id));
}

bool Audio_IsPlaying(int32_t id) {
  if (!Audio_IsOn()) return false;
  if (Audio_IsVoiceId(id)) return Audio_IsVoicePlaying(Audio_GetVoice(id));
  bool playing = false;
  // Voices in a soft stop are left out here too, so asking by sound agrees with asking by voice
  // id.
  ForEachVoiceOfSound(id, [&](CNoise* v) { playing = playing || (v->stopCounter == 0 && Audio_IsVoicePlaying(v)); });
  return playing;
}

bool Audio_IsPaused(int32_t id) {
  if (!Audio_IsOn()) return false;
  if (Audio_IsVoiceId(id)) {
    CNoise* v = Audio_GetVoice(id);
    return v != nullptr && SourceState(v) == AL_PAUSED;
  }
  bool paused = false;
  ForEachVoiceOfSound(id, [&](CNoise* v) { paused = paused || (v->active && SourceState(v) == AL_PAUSED); });
  return paused;
}

// ---- sync groups ----

int32_t Audio_CreateSyncGroup(int32_t loop) {
  const int32_t group = COggAudio::CreateSyncGroup(loop > 0);
  Audio_CheckALError("Audio_CreateSyncGroup");
  return group;
}

// Returns the track's result from the stream player, or -1 after telling what is wrong. The sound
// has to be one the stream player handles, because the group mixes decoded Ogg data.
int32_t Audio_PlayInSyncGroup(int32_t group, int32_t soundId) {
  if (!Audio_IsOn()) return -1;
  cAudio_Sound* sound = Audio_GetSound(soundId);
  if (sound == nullptr) {
    TellNoSound(soundId);
  } else if (!sound->UsesStreamPlayer()) {
    Audio_TellOnce("a sync group plays compressed and streamed sounds only (the manifest's sound \"kind\")",
                   "%s is an uncompressed sound", Audio_GetName(soundId));
  } else if (!AudioGroup_IsLoaded(sound->audioGroup)) {
    TellGroupNotLoaded(soundId, sound->audioGroup);
  } else {
    return COggAudio::PlaySound(sound, nullptr, group);
  }
  return -1;
}

void Audio_SyncGroupDebug(int32_t group) {
  DebugOverlayFlags = group == -1 ? 0u : kDebugOverlayOn | kDebugOverlaySyncGroups;
  COggAudio::SetSyncDebugGroup(group);
}

void Audio_SyncGroupDebugDraw() { COggAudio::DrawSyncDebug(); }

// ---- properties ----

void Audio_SetSoundGain(int32_t soundId, float gain) {
  cAudio_Sound* sound = Audio_GetSound(soundId);
  if (sound == nullptr) return;
  sound->gain.Set(gain, 0);
  // Live voices get the new product at once instead of waiting for the next VoiceStep.
  ForEachVoiceOfSound(soundId, [](CNoise* v) {
    if (v->IsLive()) alSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
  });
}

void Audio_SetVoiceGain(CNoise* voice, float gain, int64_t time) {
  if (voice == nullptr) return;
  // A timed change only sets up the fade; VoiceStep moves it along and writes the source.
  if (time != 0) voice->gain.Set(gain, time);
  else voice->SetGain(gain);
}

void Audio_SetGain(int32_t id, float gain, int64_t time) {
  if (!Audio_IsOn()) return;
  gain = NonNegative(gain);
  if (Audio_IsVoiceId(id)) return Audio_SetVoiceGain(Audio_GetVoice(id), gain, time);
  if (time != 0) {
    if (cAudio_Sound* sound = Audio_GetSound(id)) sound->gain.Set(gain, time);
  } else {
    Audio_SetSoundGain(id, gain);
  }
}

float Audio_GetGain(int32_t id) {
  if (!g_enabled) return 0;
  if (Audio_IsVoiceId(id)) {
    CNoise* v = Audio_GetVoice(id);
    return v != nullptr ? v->gain.current : 0;
  }
  cAudio_Sound* sound = Audio_GetSound(id);
  return sound != nullptr ? sound->gain.current : 0;
}

void Audio_SetPitch(int32_t id, float pitch) {
  if (!Audio_IsOn()) return;
  // The range keeps the pitch above zero: 0 or a negative value becomes 0.0039.
  pitch = std::clamp(pitch, kMinPitch, kMaxPitch);
  if (Audio_IsVoiceId(id)) {
    CNoise* v = Audio_GetVoice(id);
    if (v == nullptr) return;
    v->pitch = pitch;
    // The source takes the product with the sound's and the emitter's pitch, while the voice keeps
    // the plain value that Audio_GetPitch returns.
    if (v->sourceIndex != -1) alSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch());
    return;
  }
  cAudio_Sound* sound = Audio_GetSound(id);
  if (sound == nullptr) return;
  sound->pitch = pitch;
  ForEachVoiceOfSound(id, [](CNoise* v) {
    if (v->active && v->stopCounter == 0) alSourcef(v->Source(), AL_PITCH, v->GetEffectivePitch());
  });
}

float Audio_GetPitch(int32_t id) {
  if (!g_enabled) return 1;
  if (Audio_IsVoiceId(id)) {
    CNoise* v = Audio_GetVoice(id);
    return v != nullptr ? v->pitch : 1;
  }
  cAudio_Sound* sound = Audio_GetSound(id);
  return sound != nullptr ? sound->pitch : 1;
}

void Audio_SetTrackPosition(int32_t id, float t) {
  t = NonNegative(t);
  if (!Audio_IsVoiceId(id)) {
    cAudio_Sound* sound = Audio_GetSound(id);
    if (sound == nullptr) return;
    if (sound->isQueue) {
      DebugConsole->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
      return;
    }
    // For a sound this sets where later voices begin and does not move those already playing. A
    // time at or past the end is ignored, not clamped: 5 seconds on a sound of 3 changes nothing.
    if (t < Audio_GetSoundLength(id)) sound->startPosition = t;
    return;
  }
  CNoise* v = Audio_GetVoice(id);
  if (v == nullptr || Audio_GetSound(v->soundId) == nullptr) return;
  if (v->usesStreamPlayer) return COggAudio::SetTrackPosition(v->sourceIndex, t);
  if (Audio_IsVoicePlaying(v)) {
    alSourcef(v->Source(), AL_SEC_OFFSET, t);
    Audio_CheckALError("Set track position failed");
  }
}

// A voice or a queue gives its present playing position. A plain sound id gives the start position
// set for it, whatever its voices are doing.
float Audio_GetTrackPosition(int32_t id) {
  CNoise* v = nullptr;
  if (Audio_IsVoiceId(id)) {
    v = Audio_GetVoice(id);
  } else if (Audio_IsQueueId(id)) {
    v = Audio_FindVoiceOfSound(id);
  } else if (id >= 0) {
    cAudio_Sound* sound = Audio_GetSound(id);
    return sound != nullptr ? sound->startPosition : 0;
  }
  if (v == nullptr) return 0;
  cAudio_Sound* sound = Audio_GetSound(v->soundId);
  if (sound == nullptr) return 0;
  if (sound->UsesStreamPlayer()) return COggAudio::GetTrackPosition(v);
  float seconds = 0;
  alGetSourcef(v->Source(), AL_SEC_OFFSET, &seconds);
  return seconds;
}

void Audio_SetLoop(int32_t voiceId, bool on) {
  CNoise* v = Audio_GetVoice(voiceId);
  if (v == nullptr) return;
  cAudio_Sound* sound = Audio_GetSound(v->soundId);
  if (sound != nullptr && !sound->isQueue) v->SetLoop(on);
}

bool Audio_GetLoop(int32_t voiceId) {
  if (!Audio_IsVoiceId(voiceId)) return false;
  CNoise* v = Audio_GetVoice(voiceId);
  return v != nullptr && v->IsLive() && v->loop;
}

namespace {
// A change to a sound is passed on to its voices as well, and queue sounds are refused either way.
void SetLoopPoint(int32_t id, double t, bool start) {
  if (Audio_IsVoiceId(id)) {
    CNoise* v = Audio_GetVoice(id);
    if (v == nullptr) return;
    cAudio_Sound* sound = Audio_GetSound(v->soundId);
    if (sound == nullptr || sound->isQueue) return;
    return start ? v->SetLoopStart(t) : v->SetLoopEnd(t);
  }
  cAudio_Sound* sound = Audio_GetSound(id);
  if (sound == nullptr || sound->isQueue) return;
  // The return value is dropped; the call is made for the sake of a length that is not known yet.
  if (sound->length <= 0) Audio_GetSoundLength(id);
  if (start) sound->SetLoopStart(t);
  else sound->SetLoopEnd(t);
  // Read back from the sound, so the voices get the value the sound kept and not the raw request.
  const double value = start ? sound->loopStart : sound->loopEnd;
  ForEachVoiceOfSound(id, [&](CNoise* v) { start ? v->SetLoopStart(value) : v->SetLoopEnd(value); });
}
double GetLoopPoint(int32_t id, bool start) {
  if (Audio_IsVoiceId(id)) {
    CNoise* v = Audio_GetVoice(id);
    if (v == nullptr || !v->IsLive()) return 0;
    return start ? v->loopStart : v->loopEnd;
  }
  cAudio_Sound* sound = Audio_GetSound(id);
  if (sound == nullptr) return 0;
  return start ? sound->loopStart : sound->loopEnd;
}
}  // namespace

void Audio_SetLoopStart(int32_t id, double t) { SetLoopPoint(id, t, true); }
void Audio_SetLoopEnd(int32_t id, double t) { SetLoopPoint(id, t, false); }
double Audio_GetLoopStart(int32_t id) { return GetLoopPoint(id, true); }
double Audio_GetLoopEnd(int32_t id) { return GetLoopPoint(id, false); }

void Audio_SetVoiceListenerMask(int32_t voiceId, int32_t mask) {
  if (!Audio_IsOn() || !Audio_IsVoiceId(voiceId)) return;
  CNoise* v = Audio_GetVoice(voiceId);
  if (v == nullptr) return;
  v->listenerMask = mask;
  // The mask is written to the source directly, so it takes effect on a voice that is already
  // playing.
  alSourceListenerMask(v->Source(), static_cast<uint32_t>(mask));
}

int32_t Audio_GetVoiceListenerMask(int32_t voiceId) {
  if (!Audio_IsOn() || !Audio_IsVoiceId(voiceId)) return 1;
  CNoise* v = Audio_GetVoice(voiceId);
  return v != nullptr ? v->listenerMask : 1;
}

namespace audio_state {
// The regular tick of the voices: it carries soft stops to their end and, for the others, advances
// the fade and then writes the resulting gain, which also picks up changes of the sound's, the
// group's or the emitter's gain.
void VoiceStep(int64_t now) {
  for (int32_t i = 0; i < VoiceCount(); ++i) {
    CNoise* v = VoiceAt(i);
    if (!v->active) continue;
    if (v->stopCounter != 0) {
      // A soft stop silences at once and stops the source on the second tick after it.
      ++v->stopCounter;
      // A soft stop sets the counter to 1, the first tick makes it 2, and the second makes it 3
      // and stops the voice, which resets the counter. It passes 3 only when that stop did
      // nothing, as with audio switched off, and then returns to 0.
      if (v->stopCounter > 3) v->stopCounter = 0;
      else if (v->stopCounter == 3) Audio_StopVoice(v, true);
      continue;
    }
    v->gain.Update(now);
    if (v->IsLive()) alSourcef(v->Source(), AL_GAIN, v->GetEffectiveGain());
  }
}
}  // namespace audio_state
