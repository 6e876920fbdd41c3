// Sequence_Function: the sequence_* builtins over the sequence table, tracks, keyframes and keys.
#include "anim/Sequence_Function.h"

#include <cstring>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Binding.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "library/DS_Map.h"

namespace {

using builtins::ObjectOf;
using builtins::SetReal;
using builtins::SetStruct;

// A sequence argument: a sequence struct (held by the table or not), a name of the table, or an index.
CSequence* SequenceFromArgument(const RValue* arg) {
  // A struct is accepted only when its m_kind says it is a sequence, which is what makes the
  // static_cast valid. Any other struct gives null here and never falls through to the index
  // conversion below.
  if (RValue_GetKind(arg) == kKindStruct) {
    TdObjectBase* object = ObjectOf(arg);
    return object != nullptr && object->m_kind == kObjSequence ? static_cast<CSequence*>(object) : nullptr;
  }
  // A name takes two steps: the table turns it into an index, and GetSequence turns that index
  // into the sequence. The numeric path below uses the same last step, so callers need to test
  // only for null.
  if (RValue_GetKind(arg) == kKindString)
    return CSequenceManager::GetSequence(CSequenceManager::FindSequenceByName(RValue_GetStringText(arg)));
  return CSequenceManager::GetSequence(RValue_ToInt32(arg));
}

// A track argument: a track struct, or a track id.
CSequenceBaseTrack* TrackFromArgument(const RValue* arg) {
  // As with sequences, the kind test comes before the cast, so a sequence or key struct passed by
  // mistake gives null and is not read as a track.
  if (RValue_GetKind(arg) == kKindStruct) {
    TdObjectBase* object = ObjectOf(arg);
    return object != nullptr && object->m_kind == kObjTrack ? static_cast<CSequenceBaseTrack*>(object) : nullptr;
  }
  // Every argument that is not a struct is converted to an integer and looked up as a track id.
  // There is no lookup by name here, unlike SequenceFromArgument.
  return Sequence_FindTrack(RValue_ToInt32(arg));
}

// A new script array of the numbers.
void SetNumbers(RValue* result, const std::vector<double>& numbers) {
  // Callers have already stored a number in result, so the old value is released before the array
  // takes its place. An empty vector skips the loop but still leaves an array, which lets a script
  // tell "no entries" from the number stored on failure.
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  for (size_t i = 0; i < numbers.size(); ++i) {
    RValue v;
    RValue_InitReal(&v, numbers[i]);
    Code_ArraySetElement(result, &v, nullptr, int32_t(i));
  }
}

// A null text is replaced before it reaches Code_InitString, so a sequence or track without a name
// still gives a string and not the -1 its caller stored first.
void SetText(RValue* result, const char* text) {
  RValue_FreeIfManaged(result);
  Code_InitString(result, text != nullptr ? text : "");
}

// The builtin's sequence when the count is right; reports the wrong count with the builtin's name.
CSequence* SequenceArgument(const char* name, int32_t argc, int32_t expected, RValue* args) {
  // The count is tested before args[0] is read, since a call with no arguments has no such
  // element. A null return has two causes: a wrong count, which is reported here, and an argument
  // that names no sequence, which is silent. Callers treat both alike and leave their default
  // result in place.
  if (argc != expected) {
    char text[128];
    std::snprintf(text, sizeof(text), "%s() - wrong number of arguments", name);
    Code_ReportError(text);
    return nullptr;
  }
  return SequenceFromArgument(&args[0]);
}
// Works like SequenceArgument, but for tracks: a wrong count is reported and gives null, while an
// argument that finds no track gives null without a message.
CSequenceBaseTrack* TrackArgument(const char* name, int32_t argc, int32_t expected, RValue* args) {
  if (argc != expected) {
    char text[128];
    std::snprintf(text, sizeof(text), "%s() - wrong number of arguments", name);
    Code_ReportError(text);
    return nullptr;
  }
  return TrackFromArgument(&args[0]);
}

// Null is accepted, so the result of TrackArgument can be passed straight in. A missing track, a
// track without a keyframe store and an empty store all count as 0 keys.
int32_t TrackKeyCount(CSequenceBaseTrack* track) {
  IKeyframeStore* store = track != nullptr ? track->GetKeyframeStore() : nullptr;
  return store != nullptr ? store->GetKeyCount() : 0;
}

// ---- setters and getters ----

void F_SequenceLength(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The result is set before anything can fail, so each early exit leaves -1. The setters never
  // store another result, so a script gets -1 after a successful change too and must use the
  // matching getter to see the effect.
  SetReal(result, -1);
  if (CSequence* s = SequenceArgument("sequence_length", argc, 2, args)) {
    // The length goes through int32 and is then stored as a float, with zero and negative values
    // stored as 0. For example, 60 is stored as 60.0 and -5 as 0.
    const int32_t length = RValue_ToInt32(&args[1]);
    s->m_length = length > 0 ? float(length) : 0;
  }
}

void F_SequenceFps(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (CSequence* s = SequenceArgument("sequence_fps", argc, 2, args)) {
    // Unlike the length, the speed keeps its fraction, so 29.97 stays close to 29.97. The test is
    // written as fps > 0, which is false for negative numbers and for NaN, so both are stored as
    // 0.
    const float fps = float(RValue_ToReal(&args[1]));
    s->m_playbackSpeed = fps > 0 ? fps : 0;
  }
}

void F_SequenceLoopmode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (CSequence* s = SequenceArgument("sequence_loopmode", argc, 2, args)) s->m_playbackMode = RValue_ToInt32(&args[1]);
}

void F_SequenceName(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (CSequence* s = SequenceArgument("sequence_name", argc, 2, args)) {
    // The new text is copied before the old name is freed, so the copy stays correct even if the
    // argument shares storage with the current name. The sequence owns m_name, which must come
    // from MemoryManager because it is released through it here.
    char* copy = MemoryManager::StrDup(Code_GetArgString(args, 1));
    MemoryManager::Free(s->m_name);
    s->m_name = copy;
  }
}

void F_SequenceGetLength(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // The -1 is overwritten only when a sequence was found. Since sequence_length never stores a
  // negative value, a length of 0 set by a script can be told from a failed call.
  if (CSequence* s = SequenceArgument("sequence_get_length", argc, 1, args)) SetReal(result, s->m_length);
}

void F_SequenceGetFps(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (CSequence* s = SequenceArgument("sequence_get_fps", argc, 1, args)) SetReal(result, s->m_playbackSpeed);
}

void F_SequenceGetLoopmode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (CSequence* s = SequenceArgument("sequence_get_loopmode", argc, 1, args)) SetReal(result, s->m_playbackMode);
}

void F_SequenceGetName(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // The result changes type with the outcome: a string when the sequence is found, the number -1
  // when it is not.
  if (CSequence* s = SequenceArgument("sequence_get_name", argc, 1, args)) SetText(result, s->m_name);
}

// Follows m_next only, so the ids are those of one sibling list in list order, and child tracks
// are not included. A null head gives an empty vector. To see a whole tree, a script calls
// sequence_track_get_tracks on each id it receives.
std::vector<double> TrackIds(const CSequenceBaseTrack* head) {
  std::vector<double> ids;
  for (const CSequenceBaseTrack* t = head; t != nullptr; t = t->m_next) ids.push_back(t->m_trackId);
  return ids;
}

void F_SequenceGetTracks(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // Gives ids and not track structs. The sequence_track_* builtins accept these ids through
  // TrackFromArgument.
  if (CSequence* s = SequenceArgument("sequence_get_tracks", argc, 1, args)) SetNumbers(result, TrackIds(s->m_tracksHead));
}

void F_SequenceTrackGetName(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (CSequenceBaseTrack* t = TrackArgument("sequence_track_get_name", argc, 1, args)) SetText(result, t->m_name);
}

void F_SequenceTrackGetType(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // The number uses the same kSeqTrack* values that F_SequenceTrackGetKeyframe switches on, so it
  // tells a script which entries to expect in a keyframe's map.
  if (CSequenceBaseTrack* t = TrackArgument("sequence_track_get_type", argc, 1, args)) SetReal(result, t->m_type);
}

void F_SequenceTrackGetAnimcurves(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  CSequenceBaseTrack* t = TrackArgument("sequence_track_get_animcurves", argc, 1, args);
  if (t == nullptr) return;
  std::vector<double> indexes;
  // Every slot yields an entry, with -1 for an empty one, so positions in the script array match
  // positions in m_ownedCurves. Slots holding curve 4, nothing and curve 7 give [4, -1, 7].
  for (int32_t i = 0; i < t->m_ownedCurveCount; ++i)
    indexes.push_back(t->m_ownedCurves[i] != nullptr ? t->m_ownedCurves[i]->m_index : -1);
  SetNumbers(result, indexes);
}

void F_SequenceTrackGetNumkeyframes(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The failure value here is 0 and not -1. An unknown track and a track without keys look the
  // same to the script; only a wrong argument count is also reported.
  SetReal(result, 0);
  SetReal(result, TrackKeyCount(TrackArgument("sequence_track_get_numkeyframes", argc, 1, args)));
}

// A real key's curve as the table index the map gives: its track's own curve when the key embeds it.
double CurveIndexOf(const CSequenceBaseTrack* track, const CCurveTrackKey* key) {
  // An index of -1 means the key has no curve, and it is answered before either lookup.
  if (key->m_curveIndex == -1) return -1;
  if (key->m_embeddedCurveFlag != 0) {
    // For an embedded curve the index is given only when one of the track's own curves carries it.
    // An index with no match in this list gives -1, and the shared curve table is not tried.
    for (int32_t i = 0; i < track->m_ownedCurveCount; ++i)
      if (track->m_ownedCurves[i] != nullptr && track->m_ownedCurves[i]->m_index == key->m_curveIndex) return key->m_curveIndex;
    return -1;
  }
  // A curve that is not embedded is looked up in the shared table, and the index returned is the
  // one the found curve holds. A failed lookup gives -1, the same answer as a key without a curve.
  const CAnimCurve* curve = CAnimCurveManager::GetCurve(key->m_curveIndex);
  return curve != nullptr ? curve->m_index : -1;
}

void F_SequenceTrackGetKeyframe(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  CSequenceBaseTrack* track = TrackArgument("sequence_track_get_keyframe", argc, 2, args);
  // args[1] is read only when the count is right. After a wrong count the index is -1, which the
  // next test rejects along with a null track.
  const int32_t index = argc == 2 ? RValue_ToInt32(&args[1]) : -1;
  // This range test also protects the next line: a key count above the index means that
  // GetKeyframeStore returned a store, so it can be used there without another null check. With 3
  // keys, indexes 0 to 2 pass.
  if (track == nullptr || index < 0 || index >= TrackKeyCount(track)) return;
  const CKeyframe* keyframe = track->GetKeyframeStore()->GetKeyframe(index);
  // Only the key of the first channel is read, so a keyframe with several channels is described by
  // that one key. A keyframe without any key leaves the result at -1.
  const CTrackKeyBase* key = keyframe != nullptr ? Keyframe_GetFirstChannelKey(keyframe) : nullptr;
  if (key == nullptr) return;
  // Each map entry is passed as three arguments: a name, a number and a text. All numbers are made
  // double and none is a typed null pointer, so every entry has the same three argument types
  // whatever the key class; keep the casts when adding one.
  const double k = keyframe->m_key, length = keyframe->m_length, stretch = keyframe->m_stretch ? 1 : 0,
               disabled = keyframe->m_disabled ? 1 : 0;
  const char* none = nullptr;
  int32_t map = -1;
#define QV_HEAD "key", k, none, "length", length, none, "stretch", stretch, none, "disabled", disabled, none
  // The first argument of each call is the number of entries and must match the list that follows.
  // QV_HEAD supplies 4, so a graphic key passes 5, a real key 6, an audio key 7 and a text key 9.
  // The casts rely on a track holding keys of the class that belongs to its type, so a new case
  // must pair the two correctly.
  switch (track->m_type) {
    case kSeqTrackGraphic:
      map = DsMap_CreateFromPairs(5, QV_HEAD, "sprite_index", double(static_cast<const CGraphicTrackKey*>(key)->m_spriteIndex), none);
      break;
    case kSeqTrackSequence:
      map = DsMap_CreateFromPairs(5, QV_HEAD, "sequence_index",
                                  double(static_cast<const CSequenceTrackKey*>(key)->m_sequenceIndex), none);
      break;
    case kSeqTrackInstance:
      map = DsMap_CreateFromPairs(5, QV_HEAD, "object_index", double(static_cast<const CInstanceTrackKey*>(key)->m_objectIndex), none);
      break;
    case kSeqTrackParticle:
      map = DsMap_CreateFromPairs(5, QV_HEAD, "particle_index",
                                  double(static_cast<const CParticleTrackKey*>(key)->m_particleSystemIndex), none);
      break;
    case kSeqTrackAudio: {
      const auto* a = static_cast<const CAudioTrackKey*>(key);
      map = DsMap_CreateFromPairs(7, QV_HEAD, "sound_index", double(a->m_soundIndex), none, "emitter_index",
                                  double(a->m_emitterIndex), none, "mode", double(a->m_playbackMode), none);
      break;
    }
    case kSeqTrackReal: {
      const auto* r = static_cast<const CRealTrackKey*>(key);
      // Both the plain value and the curve index are given. A curve_index of -1 tells the script
      // that no curve was found for the key.
      map = DsMap_CreateFromPairs(6, QV_HEAD, "value", double(r->m_value), none, "curve_index", CurveIndexOf(track, r), none);
      break;
    }
    case kSeqTrackColour:
      map = DsMap_CreateFromPairs(5, QV_HEAD, "value", double(static_cast<const CColorTrackKey*>(key)->m_colour), none);
      break;
    case kSeqTrackBool:
      map = DsMap_CreateFromPairs(5, QV_HEAD, "value", static_cast<const CBoolTrackKey*>(key)->m_value != 0 ? 1.0 : 0.0, none);
      break;
    case kSeqTrackString: {
      // A text entry fills the third argument and passes 0.0 as its number. The null pointer is
      // replaced because a null third argument is what the numeric entries pass.
      const char* text = static_cast<const CStringTrackKey*>(key)->m_value;
      map = DsMap_CreateFromPairs(5, QV_HEAD, "value", 0.0, text != nullptr ? text : "");
      break;
    }
    case kSeqTrackText: {
      const auto* t = static_cast<const CTextTrackKey*>(key);
      // The alignment packs two fields: the low byte is the horizontal one and the next byte the
      // vertical one. A value of 0x0102 gives alignmentV 1 and alignmentH 2.
      map = DsMap_CreateFromPairs(9, QV_HEAD, "text", 0.0, t->m_text != nullptr ? t->m_text : "", "wrap", t->m_wrap ? 1.0 : 0.0,
                                  none, "alignmentV", double((t->m_alignment >> 8) & 0xFF), none, "alignmentH",
                                  double(t->m_alignment & 0xFF), none, "font_index", double(t->m_fontIndex), none);
      break;
    }
    default: return;  // clip masks, groups and sprite frames give no map
  }
#undef QV_HEAD
  // Each successful call creates a new map and returns its index. Nothing in this function reuses
  // or destroys a map made by an earlier call.
  SetReal(result, map);
}

void F_SequenceTrackGetTracks(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // An unknown track leaves the number 0 here, while a track that has no children gives an empty
  // array.
  SetReal(result, 0);
  if (CSequenceBaseTrack* t = TrackArgument("sequence_track_get_tracks", argc, 1, args))
    SetNumbers(result, TrackIds(t->m_subTracksHead));
}

// ---- the table ----

void F_SequenceCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, -1);
  CSequence* sequence = CSequenceManager::CreateSequence();
  if (sequence == nullptr) {
    Code_ReportError("sequence_create() - could not create new sequence");
    return;
  }
  // The result is the sequence struct and not its index. The other builtins take either form
  // through SequenceFromArgument.
  SetStruct(result, sequence);
}

void F_SequenceDestroy(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("sequence_destroy() - requires a sequence ID or object");
    return;
  }
  CSequence* sequence = SequenceFromArgument(&args[0]);
  // Here an argument that finds no sequence is reported with its own message, unlike in the
  // getters and setters, where it passes silently.
  if (sequence == nullptr) {
    Code_ReportError("sequence_destroy() - specified sequence not valid");
    return;
  }
  // Sequences that came with the game data are refused before the table is touched, so only those
  // created at run time are removed. The result stays -1 whether or not the removal happened.
  if (sequence->m_fromGameData) {
    Code_ReportError("sequence_destroy() - can't delete a sequence loaded from the game data");
    return;
  }
  CSequenceManager::RemoveSequence(sequence);
}

void F_SequenceGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("sequence_get() - requires a sequence ID");
    return;
  }
  // The argument may be an index, a name or a struct. A sequence struct comes back as it is,
  // without a test that the table still holds it; sequence_exists makes that test.
  CSequence* sequence = SequenceFromArgument(&args[0]);
  if (sequence == nullptr) {
    Code_ReportError("sequence_get() - specified sequence not valid");
    return;
  }
  SetStruct(result, sequence);
}

void F_SequenceExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("sequence_exists() - requires a sequence ID or struct");
    return;
  }
  bool exists;
  // For a struct the question is whether the table holds it, so a sequence that was removed gives
  // 0 even while a script still has the struct. The kind test runs first, which keeps structs of
  // other kinds out of the cast. The result is 1 or 0 for a valid call and -1 only for a wrong
  // count.
  if (RValue_GetKind(&args[0]) == kKindStruct) {
    TdObjectBase* object = ObjectOf(&args[0]);
    exists = object != nullptr && object->m_kind == kObjSequence &&
             CSequenceManager::ContainsSequence(static_cast<CSequence*>(object));
  } else {
    exists = Sequence_Exists(RValue_ToInt32(&args[0]));
  }
  SetReal(result, exists ? 1 : 0);
}

// ---- new objects ----

template <class Key>
CKeyframe* NewKeyframeOf() {
  // The return type is the common base CKeyframe, so every key class gives NewOfType the same
  // pointer type.
  return new Keyframe<Key>();
}

// A new keyframe (or, with key, a new key) of the type's key class; null for a type without keys.
TdObjectBase* NewOfType(int32_t type, bool key) {
  // In each conditional the key is cast to TdObjectBase*, because a key pointer and a CKeyframe*
  // would otherwise have no common type; the keyframe then converts to the base by itself. Both
  // arms of a case must name the same key class, so that a keyframe and a key made for one type
  // fit together.
  switch (type) {
    case kSeqTrackGraphic: return key ? static_cast<TdObjectBase*>(new CGraphicTrackKey()) : NewKeyframeOf<CGraphicTrackKey>();
    case kSeqTrackAudio: return key ? static_cast<TdObjectBase*>(new CAudioTrackKey()) : NewKeyframeOf<CAudioTrackKey>();
    case kSeqTrackReal: return key ? static_cast<TdObjectBase*>(new CRealTrackKey()) : NewKeyframeOf<CRealTrackKey>();
    case kSeqTrackColour: return key ? static_cast<TdObjectBase*>(new CColorTrackKey()) : NewKeyframeOf<CColorTrackKey>();
    case kSeqTrackBool: return key ? static_cast<TdObjectBase*>(new CBoolTrackKey()) : NewKeyframeOf<CBoolTrackKey>();
    case kSeqTrackString: return key ? static_cast<TdObjectBase*>(new CStringTrackKey()) : NewKeyframeOf<CStringTrackKey>();
    case kSeqTrackSequence:
      return key ? static_cast<TdObjectBase*>(new CSequenceTrackKey()) : NewKeyframeOf<CSequenceTrackKey>();
    case kSeqTrackSpriteFrames:
      return key ? static_cast<TdObjectBase*>(new CSpriteFramesTrackKey()) : NewKeyframeOf<CSpriteFramesTrackKey>();
    case kSeqTrackInstance:
      return key ? static_cast<TdObjectBase*>(new CInstanceTrackKey()) : NewKeyframeOf<CInstanceTrackKey>();
    // Types 15 and 16 have no row in kSeqTrackTypeNames, so no track record can name them. They
    // are accepted here so that scripts can make message and moment event keys.
    case 15: return key ? static_cast<TdObjectBase*>(new CMessageEventKey()) : NewKeyframeOf<CMessageEventKey>();
    case 16: return key ? static_cast<TdObjectBase*>(new CMomentEventKey()) : NewKeyframeOf<CMomentEventKey>();
    case kSeqTrackText: return key ? static_cast<TdObjectBase*>(new CTextTrackKey()) : NewKeyframeOf<CTextTrackKey>();
    case kSeqTrackParticle:
      return key ? static_cast<TdObjectBase*>(new CParticleTrackKey()) : NewKeyframeOf<CParticleTrackKey>();
    // Group and clip mask types end up here, as do unknown numbers. Both callers turn the null
    // into an error message.
    default: return nullptr;
  }
}

void F_SequenceKeyframeNew(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("sequencekeyframe_new() - requires a type parameter");
    return;
  }
  // The false flag selects the keyframe and not the key. A script passes the same type number to
  // both makers: type 3 gives a Keyframe<CRealTrackKey> here and a CRealTrackKey from
  // sequence_keyframedata_new.
  TdObjectBase* keyframe = NewOfType(RValue_ToInt32(&args[0]), false);
  if (keyframe == nullptr) {
    Code_ReportError("Unsupported keyframe type");
    return;
  }
  SetStruct(result, keyframe);
}

void F_SequenceKeyframedataNew(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("sequencekeyframedata_new() - requires a type parameter");
    return;
  }
  TdObjectBase* key = NewOfType(RValue_ToInt32(&args[0]), true);
  if (key == nullptr) {
    Code_ReportError("Unsupported keyframe type");
    return;
  }
  // No pointer to the new key is kept here, and it is not put into any keyframe. The struct in
  // result is the only reference this function hands out.
  SetStruct(result, key);
}

void F_SequenceTrackNew(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("sequencetrack_new() - requires a type parameter");
    return;
  }
  // Sequence_NewTrack decides which types are valid, not NewOfType, so a type can be refused for
  // keyframes and still be accepted for tracks. The new track is not linked into a sequence here.
  CSequenceBaseTrack* track = Sequence_NewTrack(RValue_ToInt32(&args[0]));
  if (track == nullptr) {
    Code_ReportError("Unsupported track type");
    return;
  }
  SetStruct(result, track);
}

void F_SequenceGetObjects(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  CSequence* sequence = SequenceArgument("sequence_get_objects", argc, 1, args);
  if (sequence == nullptr) return;
  std::vector<double> objects;
  // The object indexes are widened to double for SetNumbers. A sequence that uses no objects gives
  // an empty array, while an argument that finds no sequence leaves -1.
  for (int32_t object : Sequence_CollectObjects(sequence)) objects.push_back(object);
  SetNumbers(result, objects);
}

void F_SequenceInstanceOverrideObject(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 3) {
    Code_ReportError("sequence_instance_override_object() - wrong number of arguments");
    return;
  }
  // Only a sequence instance struct is accepted. A number gives null and is reported, since there
  // is no lookup by index as there is for sequences.
  TdObjectBase* object = RValue_GetKind(&args[0]) == kKindStruct ? ObjectOf(&args[0]) : nullptr;
  if (object == nullptr || object->m_kind != kObjSequenceInstance) {
    Code_ReportError("sequence_instance_override_object() - specified sequence instance is not valid");
    return;
  }
  auto* instance = static_cast<CSequenceInstance*>(object);
  // The instance refers to its sequence by table index, so the sequence has to be looked up here.
  // If the lookup fails, the call ends without a message and the instance is left unchanged.
  CSequence* sequence = CSequenceManager::GetSequence(instance->m_sequence);
  if (sequence == nullptr) return;
  const int32_t replace = RValue_ToInt32(&args[1]), replacement = RValue_ToInt32(&args[2]);
  // The sequence is on the evaluation stack while its tracks are walked. The pop must follow on
  // every path, so do not add a return between the two calls.
  SeqEval_PushObject(sequence);
  instance->SetupInstanceTracks(sequence->m_tracksHead, replace, replacement, -1);
  SeqEval_PopObject();
  // A replacement object gets its instances from the next walk: a playing instance walks again at
  // its next update (on its element's layer), or its replacements would never appear.
  instance->m_setupDone = false;
}

}  // namespace

// The functions above have internal linkage, so these registrations are the only way scripts reach
// them. The number after each function is its argument count and matches the count the function
// itself checks; change both together.
void Sequence_RegisterGetterBuiltins() {
  Function_Add("sequence_length", F_SequenceLength, 2, true);
  Function_Add("sequence_fps", F_SequenceFps, 2, true);
  Function_Add("sequence_loopmode", F_SequenceLoopmode, 2, true);
  Function_Add("sequence_name", F_SequenceName, 2, true);
  Function_Add("sequence_get_length", F_SequenceGetLength, 1, true);
  Function_Add("sequence_get_fps", F_SequenceGetFps, 1, true);
  Function_Add("sequence_get_loopmode", F_SequenceGetLoopmode, 1, true);
  Function_Add("sequence_get_name", F_SequenceGetName, 1, true);
  Function_Add("sequence_get_tracks", F_SequenceGetTracks, 1, true);
  Function_Add("sequence_track_get_name", F_SequenceTrackGetName, 1, true);
  Function_Add("sequence_track_get_type", F_SequenceTrackGetType, 1, true);
  Function_Add("sequence_track_get_animcurves", F_SequenceTrackGetAnimcurves, 1, true);
  Function_Add("sequence_track_get_numkeyframes", F_SequenceTrackGetNumkeyframes, 1, true);
  Function_Add("sequence_track_get_keyframe", F_SequenceTrackGetKeyframe, 2, true);
  Function_Add("sequence_track_get_tracks", F_SequenceTrackGetTracks, 1, true);
}

// sequence_create is registered with 0 arguments and its body reads none, so it has no count check
// of its own.
void Sequence_RegisterTableBuiltins() {
  Function_Add("sequence_create", F_SequenceCreate, 0, true);
  Function_Add("sequence_destroy", F_SequenceDestroy, 1, true);
  Function_Add("sequence_get", F_SequenceGet, 1, true);
  Function_Add("sequence_exists", F_SequenceExists, 1, true);
}

// The override builtin takes three arguments in a fixed order: the instance struct, the object to
// replace and its replacement.
void Sequence_RegisterMakerBuiltins() {
  Function_Add("sequence_keyframe_new", F_SequenceKeyframeNew, 1, true);
  Function_Add("sequence_keyframedata_new", F_SequenceKeyframedataNew, 1, true);
  Function_Add("sequence_track_new", F_SequenceTrackNew, 1, true);
  Function_Add("sequence_get_objects", F_SequenceGetObjects, 1, true);
  Function_Add("sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3, true);
}
