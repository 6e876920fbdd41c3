// Function_Sound: the 116 audio builtins of the "Sound.." group and the start-up audio status event.
#include "audio/Function_Sound.h"

#include <cmath>
#include <vector>

#include "audio/Audio_Bus.h"
#include "audio/Audio_Effect.h"
#include "audio/Audio_BufferSound.h"
#include "audio/Audio_Group.h"
#include "audio/Audio_Stream.h"
#include "audio/Audio_Main.h"
#include "audio/Audio_Record.h"
#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/Http_Request.h"
#include "library/DS_Map.h"

namespace {

constexpr int32_t kEventSystem = 75;

// Gives each routine the one signature that the table at the end can hold. The two instance
// parameters have no names because no routine here uses them.
#define BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
// Marks both parameters as used, for routines that read one or neither. The routines that check
// their own argument count leave it out.
#define UNUSED_ARGS (void)argc, (void)args

// Rule 1: the routine returns at once, its result undefined, while audio is disabled.
bool Off() { return !Audio_IsOn(); }

// These two wrappers let the macros below name the result type in one short word.
void Real(RValue* r, double v) { RValue_InitReal(r, v); }
void Bool(RValue* r, bool v) { RValue_InitBool(r, v); }

// A "raw" argument: the struct it holds when that struct is of the wanted object kind (a plain
// struct when kind is kObjStruct), else null. Any other value (a number, a string, a struct of
// another kind) counts as no struct at all.
TdObjectBase* RawStruct(const RValue* args, int32_t index, int32_t kind) {
  // The kind is tested first because pObj has a meaning only for a struct value, and the null test
  // must come before m_kind is read. The index is not compared with the argument count, so the
  // caller must know that the argument exists.
  const RValue* v = &args[index];
  if (RValue_GetKind(v) != kKindStruct || v->pObj == nullptr) return nullptr;
  return v->pObj->m_kind == kind ? v->pObj : nullptr;
}
AudioBus* RawBus(const RValue* args, int32_t index) {
  // The cast relies on the kind test in RawStruct; a null passes through as null.
  return static_cast<AudioBus*>(RawStruct(args, index, kObjAudioBus));
}

// A null object is given as undefined, which scripts test as they test for no struct.
void StructResult(RValue* r, TdObjectBase* object) {
  // The value is set by hand below, so the null case has to leave before pObj is stored.
  if (object == nullptr) {
    RValue_InitUndefined(r);
    return;
  }
  r->pObj = object;
  r->flags = 0;
  r->kind = kKindStruct;
}

// An array of the indexes, as reals or as int32 values.
void IndexArray(RValue* r, const std::vector<int32_t>& indexes, bool asInt32) {
  RefDynamicArrayOfRValue* array = Code_NewArray();
  // The array is grown to its full size first because the loop writes items by index. An empty
  // list gives an empty array, not undefined.
  array->Grow(static_cast<int64_t>(indexes.size()));
  for (size_t i = 0; i < indexes.size(); ++i) {
    // Both forms hold the same numbers; the flag decides the type the script sees. Group assets
    // are asked for as int32 and bus emitters as reals.
    if (asInt32) RValue_InitInt32(&array->m_items[i], indexes[i]);
    else RValue_InitReal(&array->m_items[i], indexes[i]);
  }
  r->pRefArray = array;
  r->flags = 0;
  r->kind = kKindArray;
}

// ---- emitters ----

BUILTIN(F_AudioEmitterCreate) {
  UNUSED_ARGS;
  // Returning here leaves the result as the caller prepared it. Each routine with this test makes
  // it before reading arguments, so nothing is converted while audio is off.
  if (Off()) return;
  // The new emitter's id goes out as an int32, whereas most numeric results in this group are
  // reals.
  RValue_InitInt32(result, Audio_EmitterCreate());
}
BUILTIN(F_AudioEmitterFree) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_EmitterFree(Code_GetArgInt32(args, 0));
}
BUILTIN(F_AudioEmitterExists) {
  UNUSED_ARGS;
  if (Off()) return;
  Bool(result, Audio_EmitterExists(Code_GetArgInt32(args, 0)));
}
// One body serves six builtins. Component picks x, y or z and must be 0 to 2, and Velocity picks
// the source: F_AudioEmitterGet<1, true> answers audio_emitter_get_vy.
template <int Component, bool Velocity>
BUILTIN(F_AudioEmitterGet) {
  UNUSED_ARGS;
  if (Off()) return;
  float v[3];
  // Velocity is a template constant, so each instance makes just one of the two calls. The getter
  // receives the whole array, and a single component is returned.
  if (Velocity) Audio_EmitterGetVelocity(Code_GetArgInt32(args, 0), v);
  else Audio_EmitterGetPosition(Code_GetArgInt32(args, 0), v);
  Real(result, v[Component]);
}
BUILTIN(F_AudioEmitterPosition) {
  UNUSED_ARGS;
  if (Off()) return;
  // The coordinates are handed on as the reals that were read; the falloff, gain and pitch setters
  // below narrow theirs to float first.
  Audio_EmitterSetPosition(Code_GetArgInt32(args, 0), Code_GetArgReal(args, 1), Code_GetArgReal(args, 2),
                           Code_GetArgReal(args, 3));
}
BUILTIN(F_AudioEmitterVelocity) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_EmitterSetVelocity(Code_GetArgInt32(args, 0), Code_GetArgReal(args, 1), Code_GetArgReal(args, 2),
                           Code_GetArgReal(args, 3));
}
BUILTIN(F_AudioEmitterFalloff) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_EmitterSetFalloff(Code_GetArgInt32(args, 0), static_cast<float>(Code_GetArgReal(args, 1)),
                          static_cast<float>(Code_GetArgReal(args, 2)), static_cast<float>(Code_GetArgReal(args, 3)));
}
BUILTIN(F_AudioEmitterGetGain) {
  UNUSED_ARGS;
  if (Off()) return;
  Real(result, Audio_EmitterGetGain(Code_GetArgInt32(args, 0)));
}
BUILTIN(F_AudioEmitterGain) {
  UNUSED_ARGS;
  if (Off()) return;
  // The gain is passed on without a lower bound here, unlike the gain argument of the play
  // builtins, which ReadOptional stops at 0.
  Audio_EmitterSetGain(Code_GetArgInt32(args, 0), static_cast<float>(Code_GetArgReal(args, 1)));
}
BUILTIN(F_AudioEmitterGetPitch) {
  UNUSED_ARGS;
  if (Off()) return;
  Real(result, Audio_EmitterGetPitch(Code_GetArgInt32(args, 0)));
}
BUILTIN(F_AudioEmitterPitch) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_EmitterSetPitch(Code_GetArgInt32(args, 0), static_cast<float>(Code_GetArgReal(args, 1)));
}
BUILTIN(F_AudioEmitterGetListenerMask) {
  UNUSED_ARGS;
  if (Off()) return;
  RValue_InitInt32(result, Audio_EmitterGetListenerMask(Code_GetArgInt32(args, 0)));
}
BUILTIN(F_AudioEmitterSetListenerMask) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_EmitterSetListenerMask(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}
BUILTIN(F_AudioEmitterGetBus) {
  UNUSED_ARGS;
  if (Off()) return;
  // An emitter for which the engine gives no bus answers undefined, through StructResult.
  StructResult(result, Audio_EmitterGetBus(Code_GetArgInt32(args, 0)));
}
BUILTIN(F_AudioEmitterBus) {
  UNUSED_ARGS;
  if (Off()) return;
  const int32_t emitter = Code_GetArgInt32(args, 0);
  // Anything that is not a bus struct, such as a number or a plain struct, arrives at the engine
  // as a null bus.
  Audio_EmitterSetBus(emitter, RawBus(args, 1));
}

// ---- listener, master gain, falloff ----

BUILTIN(F_AudioListenerPosition) {
  UNUSED_ARGS;
  if (Off()) return;
  // The builtins without "set" in their name act on listener 0, so their coordinates start at
  // argument 0.
  Audio_ListenerSetPosition(0, Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2));
}
BUILTIN(F_AudioListenerVelocity) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_ListenerSetVelocity(0, Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2));
}
BUILTIN(F_AudioListenerOrientation) {
  UNUSED_ARGS;
  if (Off()) return;
  // Six numbers are passed on in script order, after the fixed listener index.
  Audio_ListenerSetOrientation(0, Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                               Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4), Code_GetArgFloat(args, 5));
}
BUILTIN(F_AudioListenerSetPosition) {
  UNUSED_ARGS;
  if (Off()) return;
  // The "set" forms take the listener index first, so each following argument sits one place later
  // than in the forms above.
  Audio_ListenerSetPosition(Code_GetArgInt32(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                            Code_GetArgFloat(args, 3));
}
BUILTIN(F_AudioListenerSetVelocity) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_ListenerSetVelocity(Code_GetArgInt32(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                            Code_GetArgFloat(args, 3));
}
BUILTIN(F_AudioListenerSetOrientation) {
  UNUSED_ARGS;
  if (Off()) return;
  // With the index in front, this form reads arguments 0 to 6 and needs the seven that its table
  // row states.
  Audio_ListenerSetOrientation(Code_GetArgInt32(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                               Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4), Code_GetArgFloat(args, 5),
                               Code_GetArgFloat(args, 6));
}
BUILTIN(F_AudioListenerGetData) {
  UNUSED_ARGS;
  if (Off()) return;
  Real(result, Audio_ListenerGetData(Code_GetArgInt32(args, 0)));
}
BUILTIN(F_AudioGetListenerCount) {
  UNUSED_ARGS;
  if (Off()) return;
  Real(result, Audio_GetListenerCount());
}
BUILTIN(F_AudioGetListenerInfo) {
  UNUSED_ARGS;
  if (Off()) return;
  Real(result, Audio_GetListenerInfo(Code_GetArgInt32(args, 0)));
}
BUILTIN(F_AudioGetListenerMask) {
  UNUSED_ARGS;
  if (Off()) return;
  // This mask is returned as a real, while audio_emitter_get_listener_mask returns an int32.
  Real(result, Audio_GetDefaultListenerMask());
}
BUILTIN(F_AudioSetListenerMask) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_SetDefaultListenerMask(Code_GetArgInt32(args, 0));
}
BUILTIN(F_AudioMasterGain) {
  UNUSED_ARGS;
  if (Off()) return;
  // The short form sets the gain of listener 0; audio_set_master_gain below names the listener
  // itself.
  Audio_SetMasterGain(0, static_cast<float>(Code_GetArgReal(args, 0)));
}
BUILTIN(F_AudioSetMasterGain) {
  UNUSED_ARGS;
  if (Off()) return;
  Audio_SetMasterGain(Code_GetArgInt32(args, 0), static_cast<float>(Code_GetArgReal(args, 1)));
}
BUILTIN(F_AudioGetMasterGain) {
  UNUSED_ARGS;
  if (Off()) return;
  Real(result, Audio_GetMasterGain(Code_GetArgInt32(args, 0)));
}
BUILTIN(F_AudioFalloffSetModel) {
  UNUSED_ARGS;
  if (Off()) return;
  // The model number goes to the engine as given, with no range test at this point.
  Audio_SetFalloffModel(Code_GetArgInt32(args, 0));
}

// ---- playing ----

// The optional gain, offset, pitch and listener mask at first.. of the play builtins, read only
// when the count is exactly one of the four counts that end inside them; undefined ones are skipped.
void ReadOptional(AudioPlayParams* p, int32_t argc, RValue* args, int32_t first) {
  // With first = 3, counts 4 to 7 are read. A count of 3 has nothing to read, and with 8 or more
  // all four options are skipped, not just the surplus.
  if (argc <= first || argc > first + 4) return;
  // The count is tested before the value, so no item past the end is touched. An undefined
  // argument lets a script skip one option and still give a later one.
  auto present = [&](int32_t i) { return i < argc && RValue_GetKind(&args[i]) != kKindUndefined; };
  auto nonNegative = [&](int32_t i) {
    // The comparison is written so that NaN fails it too: 0.5 stays 0.5, while -2 and NaN both
    // give 0.
    const float v = static_cast<float>(Code_GetArgReal(args, i));
    return v > 0 ? v : 0.0f;  // below 0, and a value that is no number, give 0
  };
  // Read as unsigned and then converted, so a mask with its top bit set keeps its bits: 4294967295
  // becomes -1, which has all 32 bits set.
  if (present(first + 3)) p->listenerMask = static_cast<int32_t>(Code_GetArgUInt32(args, first + 3));
  if (present(first + 2)) p->pitch = nonNegative(first + 2);
  if (present(first + 1)) p->offset = nonNegative(first + 1);
  if (present(first)) p->gain = nonNegative(first);
}

BUILTIN(F_AudioPlaySound) {
  // The audio test stands before the count test, so a call with too few arguments reports no error
  // while audio is off.
  if (Off()) return;
  // The table row has count -1, so this routine has to check argc itself before it reads arguments
  // 0 to 2.
  if (argc < 3) return Code_ReportError("audio_play_sound requires at least 3 arguments");
  AudioPlayParams p;
  // The required values are set first and ReadOptional then changes just the options that were
  // given. The other order would let the Init call overwrite them.
  p.InitSimple(Code_GetArgInt32(args, 0), Code_GetArgReal(args, 1), Code_GetArgBool(args, 2));
  ReadOptional(&p, argc, args, 3);
  Real(result, Audio_Play(p));
}
BUILTIN(F_AudioPlaySoundOn) {
  if (Off()) return;
  if (argc < 4) return Code_ReportError("audio_play_sound_on requires at least 4 arguments");
  AudioPlayParams p;
  // Here the bool is argument 2 and the real is argument 3, the reverse of audio_play_sound, where
  // the real comes before the bool.
  p.InitOnEmitter(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgBool(args, 2),
                  Code_GetArgReal(args, 3));
  // The options start one place later than in audio_play_sound, so counts 5 to 8 are read.
  ReadOptional(&p, argc, args, 4);
  Real(result, Audio_Play(p));
}
BUILTIN(F_AudioPlaySoundAt) {
  if (Off()) return;
  if (argc < 9) return Code_ReportError("audio_play_sound_at requires at least 9 arguments");
  // Arguments 1 to 6 fill the position and its three falloff values. They are gathered first
  // because InitAt takes them as one object.
  AudioPosition pos;
  pos.x = static_cast<float>(Code_GetArgReal(args, 1));
  pos.y = static_cast<float>(Code_GetArgReal(args, 2));
  pos.z = static_cast<float>(Code_GetArgReal(args, 3));
  pos.falloffRef = static_cast<float>(Code_GetArgReal(args, 4));
  pos.falloffMax = static_cast<float>(Code_GetArgReal(args, 5));
  pos.falloffFactor = static_cast<float>(Code_GetArgReal(args, 6));
  AudioPlayParams p;
  // Argument 7 is the bool and argument 8 the real, which leaves the options to start at 9, so
  // counts 10 to 13 are read.
  p.InitAt(Code_GetArgInt32(args, 0), Code_GetArgBool(args, 7), Code_GetArgReal(args, 8), pos);
  ReadOptional(&p, argc, args, 9);
  Real(result, Audio_Play(p));
}
BUILTIN(F_AudioPlaySoundExt) {
  UNUSED_ARGS;
  if (Off()) return;
  AudioPlayParams p;
  // A value that is not a plain struct is given to FromStruct as null. The options come from the
  // struct alone, so ReadOptional has no part here.
  p.FromStruct(RawStruct(args, 0, kObjStruct));
  Real(result, Audio_Play(p));
}

// Builds a complete routine around one statement, which may use result and args. Commas inside a
// call's brackets are harmless, but two expressions joined by a comma need brackets of their own,
// as the sync group rows below show; otherwise the macro would see a third argument.
#define SOUND_ACTION(fn, call) \
  BUILTIN(fn) {                \
    UNUSED_ARGS;               \
    if (Off()) return;         \
    call;                      \
  }
// An action or property of a sound or voice: an id that is neither is told of once and changes or
// answers as before.
#define SOUND_ID_ACTION(fn, call)                       \
  BUILTIN(fn) {                                         \
    UNUSED_ARGS;                                        \
    if (Off()) return;                                  \
    Audio_CheckSoundOrVoice(Code_GetArgInt32(args, 0)); \
    call;                                               \
  }
// Actions on one sound or voice use the checking form, which reads argument 0 once for the check
// and again for the call. Questions such as audio_exists, audio_is_playing and audio_is_paused use
// the plain form, so asking about an unknown id is not reported.
SOUND_ID_ACTION(F_AudioStopSound, Audio_StopSound(Code_GetArgInt32(args, 0)))
SOUND_ID_ACTION(F_AudioPauseSound, Audio_PauseSound(Code_GetArgInt32(args, 0)))
SOUND_ID_ACTION(F_AudioResumeSound, Audio_ResumeSound(Code_GetArgInt32(args, 0)))
SOUND_ACTION(F_AudioPauseAll, Audio_PauseAll())
SOUND_ACTION(F_AudioResumeAll, Audio_ResumeAll())
SOUND_ACTION(F_AudioStopAll, Audio_StopAll(false))
SOUND_ACTION(F_AudioIsPlaying, Real(result, Audio_IsPlaying(Code_GetArgInt32(args, 0)) ? 1 : 0))
SOUND_ACTION(F_AudioIsPaused, Real(result, Audio_IsPaused(Code_GetArgInt32(args, 0)) ? 1 : 0))
SOUND_ACTION(F_AudioExists, Real(result, Audio_Exists(Code_GetArgInt32(args, 0)) ? 1 : 0))
SOUND_ACTION(F_AudioGetType, Real(result, Audio_GetType(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioGetName, Code_SetString(result, Audio_GetName(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundGain, Audio_SetGain(Code_GetArgInt32(args, 0), Code_GetArgFloat(args, 1),
                                             Code_GetArgInt32(args, 2)))
SOUND_ID_ACTION(F_AudioSoundGetGain, Real(result, Audio_GetGain(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundPitch, Audio_SetPitch(Code_GetArgInt32(args, 0), Code_GetArgFloat(args, 1)))
SOUND_ID_ACTION(F_AudioSoundGetPitch, Real(result, Audio_GetPitch(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundLength, Real(result, Audio_GetSoundLength(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundSetTrackPosition,
             Audio_SetTrackPosition(Code_GetArgInt32(args, 0), Code_GetArgFloat(args, 1)))
SOUND_ID_ACTION(F_AudioSoundGetTrackPosition, Real(result, Audio_GetTrackPosition(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundLoop, Audio_SetLoop(Code_GetArgInt32(args, 0), Code_GetArgBool(args, 1)))
SOUND_ID_ACTION(F_AudioSoundGetLoop, Bool(result, Audio_GetLoop(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundLoopStart, Audio_SetLoopStart(Code_GetArgInt32(args, 0), Code_GetArgReal(args, 1)))
SOUND_ID_ACTION(F_AudioSoundGetLoopStart, Real(result, Audio_GetLoopStart(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundLoopEnd, Audio_SetLoopEnd(Code_GetArgInt32(args, 0), Code_GetArgReal(args, 1)))
SOUND_ID_ACTION(F_AudioSoundGetLoopEnd, Real(result, Audio_GetLoopEnd(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundGetListenerMask, Real(result, Audio_GetVoiceListenerMask(Code_GetArgInt32(args, 0))))
SOUND_ID_ACTION(F_AudioSoundSetListenerMask,
             Audio_SetVoiceListenerMask(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1)))
SOUND_ACTION(F_AudioChannelNum, Audio_SetChannelCount(Code_GetArgInt32(args, 0)))

// Runs while audio is disabled too: its engine operation refuses then.
BUILTIN(F_AudioSoundIsPlayable) {
  UNUSED_ARGS;
  // The same answer as audio_exists without the test for disabled audio, so a script gets 1 or 0
  // then and not undefined.
  Real(result, Audio_Exists(Code_GetArgInt32(args, 0)) ? 1 : 0);
}

// ---- system, conversions, debugging, MCI, retired music ----

SOUND_ACTION(F_AudioSystem, Real(result, Audio_IsEnabled() ? 1 : 0))
BUILTIN(F_AudioSystemIsAvailable) {
  UNUSED_ARGS;
  // A constant that does not depend on the state of audio. audio_system above differs: it asks the
  // engine, and it leaves its result undefined while audio is off.
  Bool(result, true);
}
BUILTIN(F_AudioSystemIsInitialised) {
  UNUSED_ARGS;
  // Also constant, so a script that waits for this answer goes on at once.
  Bool(result, true);
}
BUILTIN(F_AudioDebug) {
  UNUSED_ARGS;
  if (Off()) return;
  // The result is set before the call, so the script gets 0 whatever the argument was.
  Real(result, 0);
  // Values above 0 switch debugging on; 0 and negative values switch it off.
  Audio_SetDebug(Code_GetArgInt32(args, 0) > 0);
}
// The two conversions are inverses on the amplitude scale: 0.5 gives about -6.02 dB, and 20 dB
// gives a factor of 10. An input of 0 gives minus infinity and a negative one NaN. Both are plain
// arithmetic, yet they too answer undefined while audio is off.
SOUND_ACTION(F_LinToDb, Real(result, 20 * std::log10(Code_GetArgReal(args, 0))))
SOUND_ACTION(F_DbToLin, Real(result, std::pow(10.0, Code_GetArgReal(args, 0) / 20)))
// There is no MCI string interface here: the command runs nothing and, as after an MCI error, the
// reply is empty.
BUILTIN(F_MCICommand) {
  UNUSED_ARGS;
  (void)Code_GetArgString(args, 0);
  // The argument above is still read as a string and then dropped. There is no test for disabled
  // audio, so the reply is a string in that state too.
  Code_SetString(result, "");
}
// The last macro argument tells whether the old function had a numeric answer. When it is true the
// result is 0; otherwise the result is left alone. The console line is printed on each call made
// while audio is on.
#define RETIRED(fn, name, real)                                  \
  BUILTIN(fn) {                                                  \
    UNUSED_ARGS;                                                 \
    if (Off()) return;                                           \
    if (real) Real(result, 0);                                   \
    DebugConsole->Output("%s :: deprecated function\n", name);  \
  }
// Of these six only audio_music_is_playing passes true, so a script that tests it reads 0, meaning
// nothing is playing.
RETIRED(F_AudioPlayMusic, "audio_play_music", false)
RETIRED(F_AudioStopMusic, "audio_stop_music", false)
RETIRED(F_AudioPauseMusic, "audio_pause_music", false)
RETIRED(F_AudioResumeMusic, "audio_resume_music", false)
RETIRED(F_AudioMusicIsPlaying, "audio_music_is_playing", true)
RETIRED(F_AudioMusicGain, "audio_music_gain", false)

// ---- audio groups: group 0 is the main file's and always loaded ----

SOUND_ACTION(F_AudioGroupLoad, Real(result, AudioGroup_StartLoad(Code_GetArgInt32(args, 0)) ? 1 : 0))
SOUND_ACTION(F_AudioGroupUnload, Real(result, AudioGroup_StartUnload(Code_GetArgInt32(args, 0)) ? 1 : 0))
SOUND_ACTION(F_AudioGroupIsLoaded, Real(result, AudioGroup_IsLoaded(Code_GetArgInt32(args, 0)) ? 1 : 0))
SOUND_ACTION(F_AudioGroupLoadProgress, Real(result, AudioGroup_GetProgress(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioGroupName, Code_SetString(result, AudioGroup_GetName(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioGroupStopAll, Audio_GroupStopAll(Code_GetArgInt32(args, 0)))
SOUND_ACTION(F_AudioGroupSetGain, Audio_GroupSetGain(Code_GetArgInt32(args, 0), Code_GetArgFloat(args, 1),
                                                     Code_GetArgInt32(args, 2)))
SOUND_ACTION(F_AudioGroupGetGain, Real(result, Audio_GroupGetGain(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioGroupGetAssets, IndexArray(result, Audio_GroupGetAssets(Code_GetArgInt32(args, 0)), true))
SOUND_ACTION(F_AudioSoundGetAudioGroup, RValue_InitInt32(result, Audio_GetSoundGroup(Code_GetArgInt32(args, 0))))

// ---- buffer sounds, play queues, recording and streams ----

SOUND_ACTION(F_AudioCreateBufferSound,
             Real(result, Audio_CreateBufferSound(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1),
                                                  Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3),
                                                  Code_GetArgInt32(args, 4), Code_GetArgInt32(args, 5))))
SOUND_ACTION(F_AudioFreeBufferSound, Real(result, Audio_FreeBufferSound(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioCreatePlayQueue, Real(result, Audio_CreatePlayQueue(Code_GetArgInt32(args, 0),
                                                                        Code_GetArgInt32(args, 1),
                                                                        Code_GetArgInt32(args, 2))))
SOUND_ACTION(F_AudioFreePlayQueue, Real(result, Audio_FreePlayQueue(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioQueueSound, Real(result, Audio_QueueSound(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1),
                                                              Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3))))
SOUND_ACTION(F_AudioStartRecording, Real(result, Audio_StartRecording(Code_GetArgInt32(args, 0))))
// Runs while audio is disabled too.
BUILTIN(F_AudioStopRecording) {
  UNUSED_ARGS;
  // audio_start_recording is refused while audio is off but this is not, so a recording can still
  // be ended in that state.
  Real(result, Audio_StopRecording(Code_GetArgInt32(args, 0)));
}
// Recorders are addressed by number. A stream is created from a string, and audio_destroy_stream
// then takes a number.
SOUND_ACTION(F_AudioGetRecorderCount, Real(result, Audio_GetRecorderCount()))
SOUND_ACTION(F_AudioGetRecorderInfo, Real(result, Audio_GetRecorderInfo(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioCreateStream, Real(result, Audio_CreateStream(Code_GetArgString(args, 0))))
SOUND_ACTION(F_AudioDestroyStream, Real(result, Audio_DestroyStream(Code_GetArgInt32(args, 0))))

// ---- sync groups (each sets the result to real first) ----

SOUND_ACTION(F_AudioCreateSyncGroup, Real(result, Audio_CreateSyncGroup(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioDestroySyncGroup, (Real(result, 0), COggAudio::DestroySyncGroup(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioPlayInSyncGroup,
             Real(result, Audio_PlayInSyncGroup(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1))))
SOUND_ACTION(F_AudioStartSyncGroup, (Real(result, 0), COggAudio::StartSyncGroup(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioPauseSyncGroup, (Real(result, 0), COggAudio::PauseSyncGroup(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioResumeSyncGroup, (Real(result, 0), COggAudio::ResumeSyncGroup(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioStopSyncGroup, (Real(result, 0), COggAudio::StopSyncGroup(Code_GetArgInt32(args, 0))))
SOUND_ACTION(F_AudioSyncGroupGetTrackPos, Real(result, COggAudio::GetSyncGroupPosition(Code_GetArgInt32(args, 0))))
BUILTIN(F_AudioSyncGroupDebug) {
  UNUSED_ARGS;
  if (Off()) return;
  // The zero is set before the call because the debug routine gives nothing back to return, as in
  // the start, pause, resume and stop rows above.
  Real(result, 0);
  Audio_SyncGroupDebug(Code_GetArgInt32(args, 0));
}
// The engine's answer is turned into the real 1 or 0, not into a bool value as
// audio_sound_get_loop does.
SOUND_ACTION(F_AudioSyncGroupIsPlaying, Real(result, COggAudio::SyncGroupIsPlaying(Code_GetArgInt32(args, 0)) ? 1 : 0))
SOUND_ACTION(F_AudioSyncGroupIsPaused, Real(result, COggAudio::SyncGroupIsPaused(Code_GetArgInt32(args, 0)) ? 1 : 0))

// ---- buses and effects ----

SOUND_ACTION(F_AudioBusCreate, StructResult(result, Audio_BusCreate()))
BUILTIN(F_AudioEffectCreate) {
  if (Off()) return;
  // The table row has count -1, so argument 0 must be known to exist before it is read.
  if (argc <= 0) return Code_ReportError("audio_effect_create requires at least 1 argument");
  // Reading the type as unsigned lets one comparison cover both ends of the range: -1 becomes
  // 4294967295 and fails the test below.
  const uint32_t type = Code_GetArgUInt32(args, 0);
  // The options argument may be left out. One that is not a plain struct counts as left out, and
  // the effect is then created without options.
  TdObjectBase* options = argc > 1 ? RawStruct(args, 1, kObjStruct) : nullptr;
  // An unknown type creates nothing and answers undefined; no error is reported for it.
  StructResult(result, type < uint32_t(kEffectTypeCount) ? AudioEffectStruct_Create(int32_t(type), options) : nullptr);
}
// RawBus gives null for an argument that is not a bus, so both engine calls here can receive a
// null bus.
SOUND_ACTION(F_AudioBusGetEmitters, IndexArray(result, Audio_BusGetEmitters(RawBus(args, 0)), false))
SOUND_ACTION(F_AudioBusClearEmitters, Audio_BusClearEmitters(RawBus(args, 0)))

struct Row {
  const char* name;
  BuiltinRoutine routine;
  // The number of arguments a script must give, or -1 when the routine checks argc itself, as the
  // three play builtins and audio_effect_create do. The fixed-count routines read their arguments
  // without looking at argc, so this number must cover the highest index they use: 7 for a routine
  // that reads args 0 to 6.
  int32_t count;
};

// The registration order fixes the builtin indexes.
const Row kRows[] = {
    {"audio_emitter_create", F_AudioEmitterCreate, 0},
    {"audio_emitter_free", F_AudioEmitterFree, 1},
    {"audio_emitter_exists", F_AudioEmitterExists, 1},
    {"audio_emitter_get_x", F_AudioEmitterGet<0, false>, 1},
    {"audio_emitter_get_y", F_AudioEmitterGet<1, false>, 1},
    {"audio_emitter_get_z", F_AudioEmitterGet<2, false>, 1},
    {"audio_emitter_position", F_AudioEmitterPosition, 4},
    {"audio_emitter_get_vx", F_AudioEmitterGet<0, true>, 1},
    {"audio_emitter_get_vy", F_AudioEmitterGet<1, true>, 1},
    {"audio_emitter_get_vz", F_AudioEmitterGet<2, true>, 1},
    {"audio_emitter_velocity", F_AudioEmitterVelocity, 4},
    {"audio_emitter_falloff", F_AudioEmitterFalloff, 4},
    {"audio_emitter_get_gain", F_AudioEmitterGetGain, 1},
    {"audio_emitter_gain", F_AudioEmitterGain, 2},
    {"audio_emitter_get_pitch", F_AudioEmitterGetPitch, 1},
    {"audio_emitter_pitch", F_AudioEmitterPitch, 2},
    {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
    {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
    {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
    {"audio_emitter_bus", F_AudioEmitterBus, 2},
    {"audio_listener_position", F_AudioListenerPosition, 3},
    {"audio_listener_velocity", F_AudioListenerVelocity, 3},
    {"audio_listener_orientation", F_AudioListenerOrientation, 6},
    {"audio_listener_set_position", F_AudioListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_AudioListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_AudioListenerSetOrientation, 7},
    {"audio_listener_get_data", F_AudioListenerGetData, 1},
    {"audio_get_listener_count", F_AudioGetListenerCount, 0},
    {"audio_get_listener_info", F_AudioGetListenerInfo, 1},
    {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
    {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
    {"audio_master_gain", F_AudioMasterGain, 1},
    {"audio_set_master_gain", F_AudioSetMasterGain, 2},
    {"audio_get_master_gain", F_AudioGetMasterGain, 1},
    {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
    {"audio_play_sound", F_AudioPlaySound, -1},
    {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
    {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
    {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
    {"audio_stop_sound", F_AudioStopSound, 1},
    {"audio_pause_sound", F_AudioPauseSound, 1},
    {"audio_resume_sound", F_AudioResumeSound, 1},
    {"audio_pause_all", F_AudioPauseAll, 0},
    {"audio_resume_all", F_AudioResumeAll, 0},
    {"audio_stop_all", F_AudioStopAll, 0},
    {"audio_is_playing", F_AudioIsPlaying, 1},
    {"audio_is_paused", F_AudioIsPaused, 1},
    {"audio_exists", F_AudioExists, 1},
    {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
    {"audio_get_type", F_AudioGetType, 1},
    {"audio_get_name", F_AudioGetName, 1},
    {"audio_sound_gain", F_AudioSoundGain, 3},
    {"audio_sound_get_gain", F_AudioSoundGetGain, 1},
    {"audio_sound_pitch", F_AudioSoundPitch, 2},
    {"audio_sound_get_pitch", F_AudioSoundGetPitch, 1},
    {"audio_sound_length", F_AudioSoundLength, 1},
    {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_AudioSoundGetTrackPosition, 1},
    {"audio_sound_loop", F_AudioSoundLoop, 2},
    {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
    {"audio_sound_loop_start", F_AudioSoundLoopStart, 2},
    {"audio_sound_get_loop_start", F_AudioSoundGetLoopStart, 1},
    {"audio_sound_loop_end", F_AudioSoundLoopEnd, 2},
    {"audio_sound_get_loop_end", F_AudioSoundGetLoopEnd, 1},
    {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
    {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
    {"audio_channel_num", F_AudioChannelNum, 1},
    {"audio_system", F_AudioSystem, 0},
    {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
    {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
    {"audio_debug", F_AudioDebug, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
    {"MCI_command", F_MCICommand, 1},
    {"audio_play_music", F_AudioPlayMusic, 2},
    {"audio_stop_music", F_AudioStopMusic, 0},
    {"audio_pause_music", F_AudioPauseMusic, 0},
    {"audio_resume_music", F_AudioResumeMusic, 0},
    {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
    {"audio_music_gain", F_AudioMusicGain, 2},
    {"audio_group_load", F_AudioGroupLoad, 1},
    {"audio_group_unload", F_AudioGroupUnload, 1},
    {"audio_group_is_loaded", F_AudioGroupIsLoaded, 1},
    {"audio_group_load_progress", F_AudioGroupLoadProgress, 1},
    {"audio_group_name", F_AudioGroupName, 1},
    {"audio_group_stop_all", F_AudioGroupStopAll, 1},
    {"audio_group_set_gain", F_AudioGroupSetGain, 3},
    {"audio_group_get_gain", F_AudioGroupGetGain, 1},
    {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
    {"audio_sound_get_audio_group", F_AudioSoundGetAudioGroup, 1},
    {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
    {"audio_free_buffer_sound", F_AudioFreeBufferSound, 1},
    {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
    {"audio_free_play_queue", F_AudioFreePlayQueue, 1},
    {"audio_queue_sound", F_AudioQueueSound, 4},
    {"audio_start_recording", F_AudioStartRecording, 1},
    {"audio_stop_recording", F_AudioStopRecording, 1},
    {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
    {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", F_AudioDestroyStream, 1},
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
    {"audio_start_sync_group", F_AudioStartSyncGroup, 1},
    {"audio_pause_sync_group", F_AudioPauseSyncGroup, 1},
    {"audio_resume_sync_group", F_AudioResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_AudioStopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
    {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
    {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_AudioSyncGroupIsPaused, 1},
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_effect_create", F_AudioEffectCreate, -1},
    {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
};
// Stops the build when a row is added or lost without a change to kSoundBuiltinCount. It cannot
// notice two rows that changed places, which would shift the builtin indexes.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kSoundBuiltinCount);

}  // namespace

void InitSoundFunctions() {
  // Registers in table order, which is what ties a row's place to its index. A new row in the
  // middle would move all the rows after it.
  for (const Row& row : kRows) Function_Add(row.name, row.routine, row.count, false);
}

void AudioBuiltins_PostSystemStatus() {
  // Each entry is a key, a number and a string, and the leading 2 must match the number of such
  // groups. Here the strings carry the values and the numbers are 0.0; the playback-ended event
  // does the reverse and passes null strings.
  const int32_t map = DsMap_CreateFromPairs(2, "event_type", 0.0, "audio_system_status", "status", 0.0, "available");
  // A negative id means that no map was made, and then no event is posted. Otherwise the map goes
  // along with the event and is not used here again.
  if (map >= 0) Async_PostEvent(map, kEventSystem);
}
