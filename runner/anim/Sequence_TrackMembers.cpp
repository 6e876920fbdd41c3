// Sequence_TrackMembers: the script members of tracks (every track's ten, a clip mask's mask and
// subject, a parameter track's interpolation).
#include <iterator>
#include <vector>

#include "anim/Sequence_Class.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Members.h"
#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"

namespace {

using sequence_members::IndexArg;
using sequence_members::RefuseIndex;
using sequence_members::SetNumber;
using sequence_members::SetObject;
using sequence_members::GetObjects;
// Yields null for a missing object or one whose kind is not a track, so the cast runs only after
// the kind check. Most members below start here and leave result as it was on null.
CSequenceBaseTrack* TrackOf(TdObjectBase* self) {
  return self != nullptr && self->m_kind == kObjTrack ? static_cast<CSequenceBaseTrack*>(self) : nullptr;
}

// The expression is pasted in as it stands and must use the local name t; it is evaluated only
// once t is known to be a track. Each value goes out as a double, so the yes/no members read as 1
// or 0.
#define TRACK_GETTER(Name, expr)                                                                     \
  RValue* Get##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {      \
    CSequenceBaseTrack* t = TrackOf(self);                                                           \
    return t == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, double(expr));          \
  }
TRACK_GETTER(Type, t->m_type)
TRACK_GETTER(SubType, t->m_parameterKind)
TRACK_GETTER(Traits, t->m_traits)
TRACK_GETTER(Visible, t->IsVisible() ? 1 : 0)
TRACK_GETTER(Enabled, t->IsEnabled() ? 1 : 0)
TRACK_GETTER(Linked, t->GetLinkedTrack() != nullptr ? 1 : 0)
#undef TRACK_GETTER

RValue* GetName(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  if (t == nullptr || RefuseIndex(args, 0)) return result;
  // The old content of result is released before it is overwritten, and only after both checks, so
  // a refused read keeps what result held.
  RValue_FreeIfManaged(result);
  // A track with no name reads as an empty string.
  Code_InitString(result, t->m_name != nullptr ? t->m_name : "");
  return result;
}
RValue* SetName(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  // The setters pass 1 to RefuseIndex where the getters pass 0, since args[0] here holds the value
  // being set.
  if (t != nullptr && !RefuseIndex(args, 1)) t->SetName(Code_GetValueString(args[0], 0));
  return result;
}
RValue* SetTraits(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  if (t != nullptr && !RefuseIndex(args, 1)) t->m_traits = RValue_ToInt32(args[0]);
  return result;
}

// "visible" and "enabled": a tag of the kind stands for false.
void SwitchTag(CSequenceBaseTrack* t, int32_t kind, bool on) {
  // A missing tag means on, so the left side is the present state. With no tag and on true, both
  // sides are true and nothing happens; this keeps a second tag from being added and reaches
  // Remove only when a tag was found.
  if ((t->GetTag(kind) == nullptr) == on) return;
  if (on) {
    t->m_tags->Remove(kind);
  } else {
    // Only the kind is filled in, because the presence of the tag is what the getters' IsVisible
    // and IsEnabled counterparts switch on.
    auto* tag = new TrackTag();
    tag->kind = kind;
    t->SetTag(tag);
  }
}
RValue* SetVisible(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  // The tag is the opposite of the member: setting visible to true removes the invisible tag,
  // setting it to false adds one.
  if (t != nullptr && !RefuseIndex(args, 1)) SwitchTag(t, kTrackTagInvisible, RValue_ToBool(args[0]));
  return result;
}
RValue* SetEnabled(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  if (t != nullptr && !RefuseIndex(args, 1)) SwitchTag(t, kTrackTagDisable, RValue_ToBool(args[0]));
  return result;
}

// Hands out the linked track itself, where the member "linked" only tells whether there is one.
RValue* GetLinkedTrack(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  return t == nullptr || RefuseIndex(args, 0) ? result : SetObject(result, t->GetLinkedTrack());
}

RValue* GetTracks(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  if (t == nullptr) return result;
  std::vector<TdObjectBase*> items;
  // Only the direct sub-tracks are collected, in list order; deeper ones are reached through the
  // "tracks" member of each sub-track.
  for (CSequenceBaseTrack* s = t->m_subTracksHead; s != nullptr; s = s->m_next) items.push_back(s);
  return GetObjects(result, args, items);
}
RValue* SetTracks(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  // The addresses of both list ends are passed, so the write can replace the head and the tail of
  // this track's list together.
  if (t != nullptr) Sequence_WriteTracks(t, &t->m_subTracksHead, &t->m_subTracksTail, args);
  return result;
}

RValue* GetKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  if (t == nullptr) return result;
  IKeyframeStore* store = t->GetKeyframeStore();
  // A track without a keyframe store reads as the number -1, not as an empty array, so a script
  // can tell the two apart.
  if (store == nullptr) return SetNumber(result, -1);
  std::vector<TdObjectBase*> items;
  // The list is built anew on each read from the store's present keys, in the store's index order.
  for (int32_t i = 0; i < store->GetKeyCount(); ++i) items.push_back(store->GetKeyframe(i));
  return GetObjects(result, args, items);
}
RValue* SetKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceBaseTrack* t = TrackOf(self);
  if (t != nullptr) Sequence_WriteKeyframes(t->GetKeyframeStore(), args, "Track data is corrupted");
  return result;
}

// The kind is checked first and the type second; only a track of the clip mask type may be cast to
// this class, as the other types have no mask or subject fields.
CSequenceClipMaskTrack* ClipOf(TdObjectBase* self) {
  CSequenceBaseTrack* t = TrackOf(self);
  return t != nullptr && t->m_type == kSeqTrackClipMask ? static_cast<CSequenceClipMaskTrack*>(t) : nullptr;
}
RValue* GetMask(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceClipMaskTrack* c = ClipOf(self);
  return c == nullptr || RefuseIndex(args, 0) ? result : SetObject(result, c->m_mask);
}
RValue* GetSubject(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceClipMaskTrack* c = ClipOf(self);
  return c == nullptr || RefuseIndex(args, 0) ? result : SetObject(result, c->m_subject);
}
// The value as a track of the type; null otherwise.
CSequenceBaseTrack* TrackValue(const RValue* value, int32_t type) {
  // pObj is read only when the value holds a struct; any other value becomes a null object, which
  // TrackOf turns into null.
  TdObjectBase* object = RValue_GetKind(value) == kKindStruct ? value->pObj : nullptr;
  CSequenceBaseTrack* t = TrackOf(object);
  return t != nullptr && t->m_type == type ? t : nullptr;
}
RValue* SetMask(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceClipMaskTrack* c = ClipOf(self);
  if (c == nullptr || RefuseIndex(args, 1)) return result;
  // The value is checked before anything is stored, so a wrong one raises the error and the
  // earlier mask stays in place.
  CSequenceBaseTrack* mask = TrackValue(args[0], kSeqTrackClipMaskMask);
  if (mask == nullptr) {
    Code_ReportError("Attempting to set mask track to an invalid value");
    return result;
  }
  c->m_mask = mask;
  // The barrier tells the garbage collector of the new reference from the clip mask to its mask; a
  // store without it could go unnoticed by the collector.
  GC_WriteBarrier(c, mask);
  return result;
}
RValue* SetSubject(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceClipMaskTrack* c = ClipOf(self);
  if (c == nullptr || RefuseIndex(args, 1)) return result;
  // The subject has a track type of its own, so a mask track offered here is refused, just as a
  // subject is refused by SetMask.
  CSequenceBaseTrack* subject = TrackValue(args[0], kSeqTrackClipMaskSubject);
  if (subject == nullptr) {
    Code_ReportError("Attempting to set subject track to an invalid value");
    return result;
  }
  c->m_subject = subject;
  GC_WriteBarrier(c, subject);
  return result;
}

// Real and colour tracks share one class here, so both types pass; every other track type yields
// null.
CSequenceParameterTrack* ParameterOf(TdObjectBase* self) {
  CSequenceBaseTrack* t = TrackOf(self);
  return t != nullptr && (t->m_type == kSeqTrackReal || t->m_type == kSeqTrackColour) ? static_cast<CSequenceParameterTrack*>(t)
                                                                                      : nullptr;
}
RValue* GetInterpolation(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceParameterTrack* p = ParameterOf(self);
  return p == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, p->m_interpolation);
}
RValue* SetInterpolation(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceParameterTrack* p = ParameterOf(self);
  if (p == nullptr || RefuseIndex(args, 1)) return result;
  const double d = RValue_ToReal(args[0]);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. A bad
  // value is only logged and the old interpolation stays.
  if (!(d >= 0 && d < 2)) {
    DebugConsole->Output("Trying to set interpolation property of track to out-of-bounds value %f\n", d);
    return result;
  }
  // The fraction is cut off, so 1.9 is stored as 1; the range check leaves 0 and 1 as the possible
  // results.
  p->m_interpolation = int32_t(d);
  return result;
}

// The names are pasted to Get and Set, so each row needs functions called exactly that. The casts
// drop the signature, and the compiler no longer checks it: every function in a row must keep the
// same parameter list.
#define RW(name, Name) {name, reinterpret_cast<void*>(Get##Name), reinterpret_cast<void*>(Set##Name)}
// A read-only member is a row with a null setter.
#define RO(name, Name) {name, reinterpret_cast<void*>(Get##Name), nullptr}
// The shared rows open all three tables, so a row added here appears on every track type.
#define COMMON_ROWS                                                                                    \
  RO("type", Type), RW("name", Name), RO("subType", SubType), RW("traits", Traits), RW("tracks", Tracks), \
      RW("visible", Visible), RW("enabled", Enabled), RO("linked", Linked), RO("linkedTrack", LinkedTrack), \
      RW("keyframes", Keyframes)
const NativePropertyRow kTrackRows[] = {COMMON_ROWS};
const NativePropertyRow kClipMaskRows[] = {COMMON_ROWS, RW("mask", Mask), RW("subject", Subject)};
const NativePropertyRow kParameterRows[] = {COMMON_ROWS, RW("interpolation", Interpolation)};
#undef COMMON_ROWS
#undef RO
#undef RW

}  // namespace

// The tables have static storage, so the returned pointer stays valid; count receives the number
// of rows, not bytes. The mask and subject tracks of a clip mask have no case of their own and get
// the common rows.
const NativePropertyRow* Sequence_TrackRows(int32_t type, int32_t* count) {
  switch (type) {
    case kSeqTrackClipMask: *count = int32_t(std::size(kClipMaskRows)); return kClipMaskRows;
    case kSeqTrackReal:
    case kSeqTrackColour: *count = int32_t(std::size(kParameterRows)); return kParameterRows;
    default: *count = int32_t(std::size(kTrackRows)); return kTrackRows;
  }
}
