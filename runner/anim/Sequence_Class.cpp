// Sequence_Class: change stamps, the sequence asset, tracks with the track-id map, and the sequence table.
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Load.h"
#include "anim/Sequence_Playback.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Members.h"
#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "objects/TimeLine_Main.h"

// Holds the script-visible sequence assets and the tracks inside them, and finds both again by
// number. A sequence sits in a table slot whose index is its id, while a track enters a map under
// a counter value as it is constructed; Detach takes either one out again, so it has to run before
// the object is deleted. Script setters check their argument and then rewrite keyframe stores or
// relink the doubly linked track lists. Change stamps come from one shared counter, which lets a
// holder of an older stamp ask cheaply whether an object has changed. Mark methods report what
// each object references to the collector, and new references pass through the write barrier.
int64_t sequence_detail::g_changeCounter = 1;
using sequence_detail::g_changeCounter;

namespace {

// Counts up from 0 and is not lowered anywhere, so the id of a freed track is not given to a later
// one and an old link cannot land on a stranger.
int32_t g_nextTrackId = 0;
// Made with the first track. It does not own the tracks: each one removes itself in Detach.
COpenHashMap<COpenHashIntKey, CSequenceBaseTrack>* g_trackIds = nullptr;

// The table may have holes. The count is the number of occupied slots and the capacity is the
// number allocated, so walks must run to the capacity and test for null.
CSequence** g_sequences = nullptr;
int32_t g_sequenceCount = 0;
int32_t g_sequenceCapacity = 0;

GCCachedObject g_sequencePrototype;
GCCachedObject g_trackPrototype;
GCCachedObject g_clipMaskTrackPrototype;
GCCachedObject g_realTrackPrototype;
GCCachedObject g_colourTrackPrototype;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
// Folds ASCII letters only. The loop stops at the end of the shorter text, and the last comparison
// then tells a full match from a prefix: "mask" against "mask2" ends with '\0' against '2' and
// fails.
bool EqualsNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  return *a == *b;
}

struct ParameterName {
  const char* name;
  int32_t kind;
};
// Several spellings may share a kind, such as "image_blend" and "blend_multiply", both 10. No row
// uses 0, because the lookup returns 0 for an unknown name.
constexpr ParameterName kParameterNames[] = {
    {"position", 14},         {"scale", 15},
    {"gain", 5},              {"pitch", 6},
    {"falloff", 7},           {"rotation", 8},
    {"image_angle", 8},       {"blend_add", 9},
    {"blend_multiply", 10},   {"image_blend", 10},
    {"mask", 12},             {"subject", 13},
    {"origin", 16},           {"image_speed", 17},
    {"image_index", 18},      {"frameSize", 20},
    {"frame_size", 20},       {"characterSpacing", 21},
    {"character_spacing", 21}, {"lineSpacing", 22},
    {"line_spacing", 22},     {"paragraphSpacing", 23},
    {"paragraph_spacing", 23},
};

// Doubles a pointer table, giving capacities 1, 2, 4, 8. The added slots must be nulled, since
// Realloc leaves them unset and AddSequence takes a null slot to be free.
template <class T>
void GrowTable(T*** items, int32_t* capacity) {
  const int32_t grown = *capacity == 0 ? 1 : *capacity * 2;
  *items = static_cast<T**>(MemoryManager::Realloc(*items, sizeof(T*) * size_t(grown), __FILE__, __LINE__));
  for (int32_t i = *capacity; i < grown; ++i) (*items)[i] = nullptr;
  *capacity = grown;
}

// The store is a collected object: whoever keeps the pointer must issue a write barrier and push
// it in its Mark.
template <class Key>
IKeyframeStore* NewStore() {
  return new CKeyFrameStore<Key>();
}

}  // namespace

// ---- the base ----

CSequenceBaseClass::CSequenceBaseClass() : TdObjectBase(0, kKindUnset) {
  Register();
  // A new object takes a stamp of its own and moves the counter past it. The first object gets 1
  // and leaves the counter at 2, so it counts as changed for a caller holding stamp 0.
  m_lastCheck = m_changeStamp = g_changeCounter++;
  // The general kind, which the track and sequence constructors overwrite with their own; the
  // casts from TdObjectBase in this code depend on that value.
  m_kind = kObjStruct;
}

CSequenceBaseClass::~CSequenceBaseClass() = default;

// True when the object's stamp is newer than the one given. The caller keeps a stamp from its last
// look and compares against that.
bool CSequenceBaseClass::HasChangedSince(int64_t stamp) {
  // The refresh runs only if the shared counter has moved since the last check. With m_lastCheck 5
  // and the counter at 9 it refreshes once and stores 9; further calls skip it until some object
  // takes a new stamp.
  if (m_lastCheck < g_changeCounter) {
    RefreshChangeStamp();
    m_lastCheck = g_changeCounter;
  }
  return stamp < m_changeStamp;
}

// Advancing the counter also puts m_lastCheck of the other objects behind it, so each of them
// refreshes at its next query. With the counter at 9, this object gets stamp 9 and the counter
// becomes 10.
void CSequenceBaseClass::MarkChanged() { m_changeStamp = g_changeCounter++; }

void CSequenceBaseClass::FreeWeakRefs() {
  // Detach is virtual and needs the derived object whole, so it is called here and not from the
  // base destructor, where the derived override would no longer be reached.
  Detach();
  TdObjectBase::FreeWeakRefs();
}

void CSequenceBaseClass::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

// Unlike Free, this does not call FreeWeakRefs, so Detach must already have run for the track map
// or the sequence table to have let go of the object.
void CSequenceBaseClass::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

void Sequence_PushMark(TdObjectBase* holder, TdObjectBase* obj) {
  if (obj != nullptr) GC_PushMark(obj, false, holder);
}

// Replaces value with a new array that has one element per object, in the same order. A count of 0
// or less leaves an empty array, and so does a failed Grow.
void Sequence_MakeObjectArray(RValue* value, TdObjectBase* const* objects, int32_t count) {
  RValue_FreeIfManaged(value);
  RValue_MakeArray(value);
  RefDynamicArrayOfRValue* array = value->pRefArray;
  if (count <= 0 || !array->Grow(count)) return;
  for (int32_t i = 0; i < count; ++i) {
    RValue* item = &array->m_items[i];
    // A null object becomes undefined and keeps its position, so indices in the script array match
    // those of the input.
    if (objects[i] == nullptr) {
      RValue_InitUndefined(item);
      continue;
    }
    item->pObj = objects[i];
    item->flags = 0;
    item->kind = kKindStruct;
    // The array itself is the holder of the new reference, so the barrier names it and not the
    // value that points to the array.
    GC_WriteBarrier(array, objects[i]);
  }
}

// ---- tracks ----

int32_t Sequence_ParameterKindFromName(const char* name) {
  if (name == nullptr) return 0;
  for (const ParameterName& row : kParameterNames)
    if (EqualsNoCase(name, row.name)) return row.kind;
  return 0;
}

// Null for an id that was never given out, for a track that has been detached, and before the
// first track exists.
CSequenceBaseTrack* Sequence_FindTrack(int32_t trackId) {
  return g_trackIds != nullptr ? g_trackIds->Get(trackId) : nullptr;
}

int32_t Sequence_NextTrackId() { return g_nextTrackId; }

int32_t Sequence_TrackIdMapSize() { return g_trackIds != nullptr ? g_trackIds->Used() : 0; }

CSequenceBaseTrack::CSequenceBaseTrack() {
  m_kind = kObjTrack;
  // The id is set before the map insert that uses it as key. From here on the track can be found,
  // even though Sequence_NewTrack has not yet filled in its type and store.
  m_trackId = g_nextTrackId++;
  if (g_trackIds == nullptr) g_trackIds = new COpenHashMap<COpenHashIntKey, CSequenceBaseTrack>(8);
  g_trackIds->Insert(m_trackId, this);
}

// Frees plain memory only. The curves in the list were already dealt with in Detach, and the
// keyframe store is left to the collector.
CSequenceBaseTrack::~CSequenceBaseTrack() {
  delete m_tags;
  MemoryManager::Free(m_name);
  MemoryManager::Free(m_ownedCurves);
}

void CSequenceBaseTrack::Detach() {
  // Owned curves go with the track, so a curve given to AddOwnedCurve must not belong to another
  // track as well.
  for (int32_t i = 0; i < m_ownedCurveCount; ++i)
    if (m_ownedCurves[i] != nullptr) CAnimCurveManager::DeleteCurve(m_ownedCurves[i]);
  // The entry is removed only if it still leads to this track, which makes a second call harmless.
  if (g_trackIds != nullptr && g_trackIds->Get(m_trackId) == this) g_trackIds->Remove(m_trackId);
}

// Children are pushed only when the base call returns true; on false the walk ends here, which
// also keeps the parent, child and sibling references from sending it round in circles.
bool CSequenceBaseTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_ownedCurveCount; ++i) Sequence_PushMark(this, m_ownedCurves[i]);
  Sequence_PushMark(this, m_parent);
  for (CSequenceBaseTrack* t = m_subTracksHead; t != nullptr; t = t->m_next) Sequence_PushMark(this, t);
  // Reaching one track keeps the later siblings alive too, because their m_next pointers would
  // otherwise lead to freed tracks.
  for (CSequenceBaseTrack* t = m_next; t != nullptr; t = t->m_next) Sequence_PushMark(this, t);
  Sequence_PushMark(this, GetKeyframeStore());
  // A link is stored as an id, which the collector cannot see. Pushing the resolved track keeps
  // the target alive for as long as the linking track is.
  Sequence_PushMark(this, GetLinkedTrack());
  return true;
}

bool CSequenceClipMaskTrack::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseTrack::Mark(bitmap, bitCount)) return false;
  // With a live link, the mask and subject of this track are not pushed here, so they stay alive
  // only if something else reaches them.
  if (GetLinkedTrack() == nullptr) {
    Sequence_PushMark(this, m_mask);
    Sequence_PushMark(this, m_subject);
  }
  return true;
}

// Takes ownership: the map's callback deletes the tag, so it must come from new. Tags are keyed by
// kind, so a track has at most one of each.
void CSequenceBaseTrack::SetTag(TrackTag* tag) {
  if (m_tags == nullptr) m_tags = new TrackTagMap(8, [](int32_t*, TrackTagMap::Entry* e) { delete e->value; });
  m_tags->Insert(tag->kind, tag);
}

CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack() {
  TrackTag* link = GetTag(kTrackTagLink);
  if (link == nullptr) return nullptr;
  // Resolved through the track-id map each time rather than cached: a freed track leaves the map, so
  // a link never reaches a track that is gone.
  return Sequence_FindTrack(link->linkedTrackId);
}

// Follows the links to the last track and returns its store. The track's own store is the answer
// when there is no link, when the chain loops, when it is too long or when the types differ.
IKeyframeStore* CSequenceBaseTrack::LinkedKeyframeStore() {
  CSequenceBaseTrack* last = this;
  // Links are rare and chains short: the tracks met are kept in a small list to find a cycle.
  constexpr int32_t kMaxChain = 64;
  CSequenceBaseTrack* met[kMaxChain];
  int32_t count = 0;
  for (CSequenceBaseTrack* next = GetLinkedTrack(); next != nullptr; next = last->GetLinkedTrack()) {
    // The current track is recorded before next is compared, so a track linked to itself is caught
    // at once. For A to B to A, the second round holds A and B and finds A again.
    met[count++] = last;
    for (int32_t i = 0; i < count; ++i)
      if (met[i] == next) return m_store;
    // Keeps the next write inside met: at most 63 links are followed, and the 64th makes the track
    // fall back to its own store.
    if (count == kMaxChain) return m_store;
    last = next;
  }
  // A link to a track of another type would put keys of one class into a store of another.
  return last->m_type == m_type ? last->m_store : m_store;
}

void CSequenceBaseTrack::SetName(const char* name) {
  MemoryManager::Free(m_name);
  m_name = name != nullptr ? MemoryManager::StrDup(name) : nullptr;
  // The kind is derived again with every name, so the two cannot drift apart. "Image_Angle" gives
  // 8, while an unknown or null name gives 0.
  m_parameterKind = Sequence_ParameterKindFromName(m_name);
}

// Hands the curve to the track, which deletes it in Detach.
void CSequenceBaseTrack::AddOwnedCurve(CAnimCurve* curve) {
  if (m_ownedCurveCount == m_ownedCurveCapacity) GrowTable(&m_ownedCurves, &m_ownedCurveCapacity);
  m_ownedCurves[m_ownedCurveCount++] = curve;
  GC_WriteBarrier(this, curve);
}

CSequenceParameterTrack::~CSequenceParameterTrack() {
  for (int32_t i = 0; i < m_cacheChannels; ++i) MemoryManager::Free(m_cacheSamples[i]);
  MemoryManager::Free(m_cacheSamples);
  MemoryManager::Free(m_cacheCounts);
  MemoryManager::Free(m_cacheCapacities);
}

// Appends one point to a row of the cache, making the row if needed. A negative row is ignored.
void CSequenceParameterTrack::AddCacheSample(int32_t row, float x, float y) {
  if (row < 0) return;
  // Rows grow to exactly the number needed, and those skipped over are made empty: a first sample
  // for row 2 creates rows 0, 1 and 2. The three arrays must stay equally long, as they share the
  // row index.
  if (row >= m_cacheChannels) {
    const int32_t rows = row + 1;
    m_cacheSamples = static_cast<float**>(MemoryManager::Realloc(m_cacheSamples, sizeof(float*) * size_t(rows), __FILE__, __LINE__));
    m_cacheCounts = static_cast<int32_t*>(MemoryManager::Realloc(m_cacheCounts, sizeof(int32_t) * size_t(rows), __FILE__, __LINE__));
    m_cacheCapacities =
        static_cast<int32_t*>(MemoryManager::Realloc(m_cacheCapacities, sizeof(int32_t) * size_t(rows), __FILE__, __LINE__));
    for (int32_t i = m_cacheChannels; i < rows; ++i) m_cacheSamples[i] = nullptr, m_cacheCounts[i] = 0, m_cacheCapacities[i] = 0;
    m_cacheChannels = rows;
  }
  // Capacity counts points, and each point takes two floats. A third point finds 2 of 2 used, so
  // the row grows to 4 points, or 8 floats, and the new point goes to floats 4 and 5.
  if (m_cacheCounts[row] == m_cacheCapacities[row]) {
    m_cacheCapacities[row] = m_cacheCapacities[row] == 0 ? 1 : m_cacheCapacities[row] * 2;
    m_cacheSamples[row] = static_cast<float*>(
        MemoryManager::Realloc(m_cacheSamples[row], sizeof(float) * 2 * size_t(m_cacheCapacities[row]), __FILE__, __LINE__));
  }
  float* sample = &m_cacheSamples[row][2 * m_cacheCounts[row]++];
  sample[0] = x, sample[1] = y;
}

// Copies a channel's samples into a cache row, stretched and shifted in time and scaled in value.
// With span 30 and timeOffset 10, a sample at x 0.5 lands at time 25. A missing curve or channel
// adds nothing.
void CSequenceParameterTrack::SampleCurve(CAnimCurve* curve, int32_t channelIndex, int32_t row, float timeOffset,
                                          float span, float valueScale) {
  if (curve == nullptr || channelIndex < 0 || channelIndex >= curve->m_channelCount) return;
  CAnimCurveChannel* channel = curve->m_channels[channelIndex];
  if (channel == nullptr) return;
  // The samples are read directly below, so a stale channel has to be rebuilt first; the count may
  // change with it.
  if (channel->NeedsRebuild()) channel->BuildCache();
  for (int32_t i = 0; i < channel->m_sampleCount; ++i)
    AddCacheSample(row, span * channel->m_samples[i].x + timeOffset, valueScale * channel->m_samples[i].y);
}

// Picks the track class, the keyframe store and the prototype by type. An unknown type returns
// null before anything is allocated, so no id is used up.
CSequenceBaseTrack* Sequence_NewTrack(int32_t type) {
  CSequenceBaseTrack* track = nullptr;
  GCCachedObject* cell = &g_trackPrototype;
  const char* className = "SequenceTrack";
  const char* prototypeName = "SequenceTrackPrototype";
  IKeyframeStore* store = nullptr;
  switch (type) {
    case kSeqTrackReal:
    case kSeqTrackColour:
      track = new CSequenceParameterTrack();
      store = type == kSeqTrackReal ? NewStore<CRealTrackKey>() : NewStore<CColorTrackKey>();
      cell = type == kSeqTrackReal ? &g_realTrackPrototype : &g_colourTrackPrototype;
      className = type == kSeqTrackReal ? "SequenceRealTrack" : "SequenceColourTrack";
      prototypeName = type == kSeqTrackReal ? "SequenceRealTrackPrototype" : "SequenceColourPrototype";
      break;
    case kSeqTrackClipMask:
      track = new CSequenceClipMaskTrack();
      cell = &g_clipMaskTrackPrototype;
      className = "SequenceClipMaskTrack";
      prototypeName = "SequenceClipMaskTrackPrototype";
      break;
    // Tracks of these types carry no keyframes of their own, so the store stays null and readers
    // of m_store must allow for that.
    case kSeqTrackClipMaskMask:
    case kSeqTrackClipMaskSubject:
    case kSeqTrackGroup: track = new CSequenceBaseTrack(); break;
    case kSeqTrackGraphic: store = NewStore<CGraphicTrackKey>(); break;
    case kSeqTrackAudio: store = NewStore<CAudioTrackKey>(); break;
    case kSeqTrackBool: store = NewStore<CBoolTrackKey>(); break;
    case kSeqTrackString: store = NewStore<CStringTrackKey>(); break;
    case kSeqTrackSequence: store = NewStore<CSequenceTrackKey>(); break;
    case kSeqTrackSpriteFrames: store = NewStore<CSpriteFramesTrackKey>(); break;
    case kSeqTrackInstance: store = NewStore<CInstanceTrackKey>(); break;
    case kSeqTrackText: store = NewStore<CTextTrackKey>(); break;
    case kSeqTrackParticle: store = NewStore<CParticleTrackKey>(); break;
    default: return nullptr;
  }
  // The cases that chose only a store share the plain track class.
  if (track == nullptr) track = new CSequenceBaseTrack();
  track->m_type = type;
  int32_t rows = 0;
  const NativePropertyRow* table = Sequence_TrackRows(type, &rows);
  TdObjectBase::InitNativePrototype(track, cell, className, prototypeName, table, rows);
  track->m_store = store;
  if (store != nullptr) GC_WriteBarrier(track, store);
  return track;
}

// ---- the sequence's script members ----

namespace {

using sequence_members::IndexArg;
using sequence_members::RefuseIndex;
using sequence_members::SetNumber;
using sequence_members::GetObjects;
// Null for any other kind of object. The script members below then leave their result or the
// sequence untouched.
CSequence* SequenceOf(TdObjectBase* self) {
  return self != nullptr && self->m_kind == kObjSequence ? static_cast<CSequence*>(self) : nullptr;
}


#define SEQUENCE_GETTER(Name, expr)                                                                  \
  RValue* Get##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {      \
    CSequence* s = SequenceOf(self);                                                                 \
    return s == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, double(expr));          \
  }
SEQUENCE_GETTER(Loopmode, s->m_playbackMode)
SEQUENCE_GETTER(PlaybackSpeed, s->m_playbackSpeed)
SEQUENCE_GETTER(PlaybackSpeedType, s->m_playbackSpeedType)
SEQUENCE_GETTER(Length, s->m_length)
SEQUENCE_GETTER(XOrigin, s->m_xOrigin)
SEQUENCE_GETTER(YOrigin, s->m_yOrigin)
SEQUENCE_GETTER(Volume, s->m_volume)
#undef SEQUENCE_GETTER

// Setters: the sequence, the value and the index check done; false when nothing is to be stored.
#define SEQUENCE_SETTER(Name, body)                                                                  \
  RValue* Set##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {      \
    CSequence* s = SequenceOf(self);                                                                 \
    if (s == nullptr || RefuseIndex(args, 1)) return result;                                         \
    const RValue* value = args[0];                                                                   \
    body;                                                                                            \
    return result;                                                                                   \
  }
// An enumerated member keeps its value when given one outside its range, with a warning.
bool InRange(const RValue* value, int32_t most, const char* member, int32_t* out) {
  const double d = RValue_ToReal(value);
  // Written as a negated range test so that NaN is refused too. Fractions are cut off: with most
  // 2, a value of 2.9 is stored as 2, while 3 and -0.5 are refused.
  if (!(d >= 0 && d < double(most) + 1)) {
    DebugConsole->Output("Trying to set %s property of sequence to out-of-bounds value %f\n", member, d);
    return false;
  }
  *out = int32_t(d);
  return true;
}
// Loop mode accepts 0 to 2 and speed type 0 or 1. Negative lengths and volumes are stored as 0.
// The name setter copies the new text before it frees the old one.
SEQUENCE_SETTER(Loopmode, InRange(value, 2, "loopmode", &s->m_playbackMode))
SEQUENCE_SETTER(PlaybackSpeed, s->m_playbackSpeed = float(RValue_ToReal(value)))
SEQUENCE_SETTER(PlaybackSpeedType, InRange(value, 1, "playbackSpeedType", &s->m_playbackSpeedType))
SEQUENCE_SETTER(Length, {
  const float length = float(RValue_ToReal(value));
  s->m_length = length < 0 ? 0 : length;
})
SEQUENCE_SETTER(XOrigin, s->m_xOrigin = float(RValue_ToReal(value)))
SEQUENCE_SETTER(YOrigin, s->m_yOrigin = float(RValue_ToReal(value)))
SEQUENCE_SETTER(Volume, {
  const float volume = float(RValue_ToReal(value));
  s->m_volume = volume > 0 ? volume : 0;
})
SEQUENCE_SETTER(Name, {
  char* copy = MemoryManager::StrDup(Code_GetValueString(value, 0));
  MemoryManager::Free(s->m_name);
  s->m_name = copy;
})
#undef SEQUENCE_SETTER

RValue* GetName(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequence* s = SequenceOf(self);
  if (s == nullptr || RefuseIndex(args, 0)) return result;
  RValue_FreeIfManaged(result);
  // A sequence that has no name reads as an empty string in script.
  Code_InitString(result, s->m_name != nullptr ? s->m_name : "");
  return result;
}

std::vector<TdObjectBase*> KeyframesOf(const IKeyframeStore* store) {
  std::vector<TdObjectBase*> items;
  for (int32_t i = 0; i < store->GetKeyCount(); ++i) items.push_back(store->GetKeyframe(i));
  return items;
}

RValue* GetStoreKeyframes(CSequence* s, IKeyframeStore* store, RValue* result, RValue** args) {
  if (s == nullptr) return result;
  // A sequence without this store answers -1 and not an empty array.
  if (store == nullptr) return SetNumber(result, -1);
  return GetObjects(result, args, KeyframesOf(store));
}

}  // namespace

// The keyframe array write shared by every "keyframes" member: whole arrays of keyframes of the
// store's own class only (a keyframe of another class would be read as the wrong keys), stored in time
// order.
void Sequence_WriteKeyframes(IKeyframeStore* store, RValue** args, const char* corrupted) {
  if (IndexArg(args, 1) != kNoArrayIndex) {
    Code_ReportError("Can't currently set an individual element of the keyframes property");
    return;
  }
  if (store == nullptr) {
    Code_ReportError("%s", corrupted);
    return;
  }
  // A value that is not an array is ignored without an error, unlike a bad entry inside an array.
  if (RValue_GetKind(args[0]) != kKindArray || args[0]->pRefArray == nullptr) return;
  const RefDynamicArrayOfRValue* array = args[0]->pRefArray;
  // Entries are gathered first and handed over only once all have passed, so one bad entry leaves
  // the store as it was. An empty array reaches SetKeyframes with a count of 0.
  std::vector<CKeyframe*> keyframes;
  for (int32_t i = 0; i < array->m_length; ++i) {
    const RValue* item = &array->m_items[i];
    TdObjectBase* object = RValue_GetKind(item) == kKindStruct ? item->pObj : nullptr;
    if (object == nullptr || object->m_kind != kObjKeyframe || !store->HoldsClass(static_cast<CKeyframe*>(object))) {
      Code_ReportError("Invalid value found in keyframe array passed to keyframes property");
      return;
    }
    keyframes.push_back(static_cast<CKeyframe*>(object));
  }
  store->SetKeyframes(keyframes.data(), int32_t(keyframes.size()));
}

namespace {

RValue* GetMessageEventKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequence* s = SequenceOf(self);
  return s == nullptr ? result : GetStoreKeyframes(s, s->m_messageEvents, result, args);
}
RValue* SetMessageEventKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (CSequence* s = SequenceOf(self)) Sequence_WriteKeyframes(s->m_messageEvents, args, "Sequence data is corrupted");
  return result;
}
RValue* GetMomentKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequence* s = SequenceOf(self);
  return s == nullptr ? result : GetStoreKeyframes(s, s->m_moments, result, args);
}
RValue* SetMomentKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (CSequence* s = SequenceOf(self)) Sequence_WriteKeyframes(s->m_moments, args, "Sequence data is corrupted");
  return result;
}

RValue* GetTracks(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequence* s = SequenceOf(self);
  if (s == nullptr) return result;
  std::vector<TdObjectBase*> items;
  for (CSequenceBaseTrack* t = s->m_tracksHead; t != nullptr; t = t->m_next) items.push_back(t);
  return GetObjects(result, args, items);
}

bool ListHolds(const CSequenceBaseTrack* head, const CSequenceBaseTrack* track) {
  for (const CSequenceBaseTrack* t = head; t != nullptr; t = t->m_next)
    if (t == track) return true;
  return false;
}

// Takes a track out of the list it is in (a parent's sub-tracks or a sequence's top level), so that no
// track is ever linked into two lists.
void UnlinkTrack(CSequenceBaseTrack* track) {
  CSequenceBaseTrack** head = nullptr;
  CSequenceBaseTrack** tail = nullptr;
  // m_parent alone does not prove membership, because undoing a list leaves it set; the parent's
  // list is therefore searched for the track.
  if (track->m_parent != nullptr && ListHolds(track->m_parent->m_subTracksHead, track)) {
    head = &track->m_parent->m_subTracksHead;
    tail = &track->m_parent->m_subTracksTail;
  } else {
    // A top-level track has no pointer to its sequence, so the table is searched until a list
    // holds it. If none does, head stays null and only the neighbours are patched.
    for (int32_t i = 0; i < g_sequenceCapacity && head == nullptr; ++i)
      if (g_sequences[i] != nullptr && ListHolds(g_sequences[i]->m_tracksHead, track)) {
        head = &g_sequences[i]->m_tracksHead;
        tail = &g_sequences[i]->m_tracksTail;
      }
  }
  // A neighbour is patched where there is one, otherwise the list's end pointer moves. Taking b
  // out of a, b, c joins a and c; taking out a makes b the head.
  if (track->m_prev != nullptr) track->m_prev->m_next = track->m_next;
  else if (head != nullptr && *head == track) *head = track->m_next;
  if (track->m_next != nullptr) track->m_next->m_prev = track->m_prev;
  else if (tail != nullptr && *tail == track) *tail = track->m_prev;
  track->m_prev = track->m_next = nullptr;
}

}  // namespace

// Replaces a whole track list, for a sequence or for a parent track. Every entry is checked before
// anything is relinked, so a refused array leaves the old list in place.
void Sequence_WriteTracks(TdObjectBase* owner, CSequenceBaseTrack** head, CSequenceBaseTrack** tail, RValue** args) {
  if (IndexArg(args, 1) != kNoArrayIndex) {
    Code_ReportError("Can't currently set an individual element of the tracks property");
    return;
  }
  if (RValue_GetKind(args[0]) != kKindArray || args[0]->pRefArray == nullptr) return;
  const RefDynamicArrayOfRValue* array = args[0]->pRefArray;
  if (array->m_length > 0 && array->m_items == nullptr) {
    Code_ReportError("Invalid array passed to tracks property");
    return;
  }
  auto* parent = owner->m_kind == kObjTrack ? static_cast<CSequenceBaseTrack*>(owner) : nullptr;
  std::vector<CSequenceBaseTrack*> tracks;
  for (int32_t i = 0; i < array->m_length; ++i) {
    const RValue* item = &array->m_items[i];
    // Undefined entries are skipped, so an array of undefined and a gives a list with a alone.
    if (RValue_GetKind(item) == kKindUndefined) continue;
    TdObjectBase* object = RValue_GetKind(item) == kKindStruct ? item->pObj : nullptr;
    // A track named twice would be linked after itself (a cycle every walk would run round), and a
    // track cannot hold itself.
    const bool twice = object != nullptr && std::find(tracks.begin(), tracks.end(), object) != tracks.end();
    if (object == nullptr || object->m_kind != kObjTrack || twice || object == owner) {
      Code_ReportError("Entry %d in array passed to tracks property is not a track", i);
      return;
    }
    tracks.push_back(static_cast<CSequenceBaseTrack*>(object));
  }
  // The old list is undone, then each track leaves whatever other list holds it.
  for (CSequenceBaseTrack* t = *head; t != nullptr;) {
    // The successor is read before the links are cleared, or the walk would end at the first
    // track.
    CSequenceBaseTrack* next = t->m_next;
    t->m_prev = t->m_next = nullptr;
    t = next;
  }
  *head = *tail = nullptr;
  for (CSequenceBaseTrack* t : tracks) {
    // Unlinking comes before the new links are set, as it clears m_prev and m_next. A track kept
    // from the old list is already loose at this point, so for it this changes nothing.
    UnlinkTrack(t);
    t->m_prev = *tail;
    if (*tail != nullptr) (*tail)->m_next = t;
    else *head = t;
    *tail = t;
    // Only a track can be a parent; when the owner is a sequence, m_parent is left as it was.
    if (parent != nullptr) t->m_parent = parent;
    GC_WriteBarrier(owner, t);
  }
}

namespace {

RValue* SetTracks(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (CSequence* s = SequenceOf(self)) Sequence_WriteTracks(s, &s->m_tracksHead, &s->m_tracksTail, args);
  return result;
}

#define ROW(name, Name) {name, reinterpret_cast<void*>(Get##Name), reinterpret_cast<void*>(Set##Name)}
// Each row pairs a script name with its getter and setter. The casts to void* hide the function
// types from the compiler, so every function named here must keep the same signature as the
// others.
const NativePropertyRow kSequenceRows[] = {
    ROW("name", Name),
    ROW("loopmode", Loopmode),
    ROW("playbackSpeed", PlaybackSpeed),
    ROW("playbackSpeedType", PlaybackSpeedType),
    ROW("length", Length),
    ROW("xorigin", XOrigin),
    ROW("yorigin", YOrigin),
    ROW("volume", Volume),
    ROW("messageEventKeyframes", MessageEventKeyframes),
    ROW("momentKeyframes", MomentKeyframes),
    ROW("tracks", Tracks),
};
#undef ROW

}  // namespace

// ---- the sequence asset ----

CSequence::CSequence() {
  m_kind = kObjSequence;
  // The map owns its integers: the callback deletes each value, so they must be allocated with
  // new.
  m_eventFunctions = new COpenHashMap<COpenHashIntKey, int32_t>(
      128, [](int32_t*, COpenHashMap<COpenHashIntKey, int32_t>::Entry* e) { delete e->value; });
  TdObjectBase::InitNativePrototype(this, &g_sequencePrototype, "Sequence", "SequencePrototype", kSequenceRows,
                                    int32_t(std::size(kSequenceRows)));
  // The event members exist from the start with the value -1, so script can read them before any
  // is assigned.
  for (const char* name : {"event_create", "event_destroy", "event_clean_up", "event_step", "event_step_begin",
                           "event_step_end", "event_async_system", "event_broadcast_message"})
    AddReal(name, -1, kPropAll);
  m_messageEvents = NewStore<CMessageEventKey>();
  GC_WriteBarrier(this, m_messageEvents);
  m_moments = NewStore<CMomentEventKey>();
  GC_WriteBarrier(this, m_moments);
}

// The two event stores are not deleted here: they are collected objects, kept alive by Mark.
CSequence::~CSequence() {
  MemoryManager::Free(m_name);
  delete m_eventFunctions;
}

void CSequence::Detach() { CSequenceManager::RemoveSequence(this); }

bool CSequence::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  Sequence_PushMark(this, m_messageEvents);
  Sequence_PushMark(this, m_moments);
  for (CSequenceBaseTrack* t = m_tracksHead; t != nullptr; t = t->m_next) Sequence_PushMark(this, t);
  return true;
}

CSequence* CSequenceManager::CreateSequence() {
  auto* sequence = new CSequence();
  AddSequence(sequence);
  return sequence;
}

// Takes the lowest free slot, so an index is used again after a removal: with 0, 1 and 2 taken and
// 1 removed, the next sequence becomes 1.
void CSequenceManager::AddSequence(CSequence* sequence) {
  // Growing a full table guarantees a null slot, without which the search below would run past the
  // end.
  if (g_sequenceCount == g_sequenceCapacity) GrowTable(&g_sequences, &g_sequenceCapacity);
  int32_t slot = 0;
  while (g_sequences[slot] != nullptr) ++slot;
  g_sequences[slot] = sequence;
  sequence->m_index = slot;
  ++g_sequenceCount;
  GCObjectContainer::Add(sequence);
}

// Bounded by the capacity and not the count, since sequences may sit behind holes. A hole gives
// null, as does an index out of range.
CSequence* CSequenceManager::GetSequence(int32_t index) {
  return index >= 0 && index < g_sequenceCapacity ? g_sequences[index] : nullptr;
}

// Compares the pointer as well as the index, because the slot may by now hold another sequence.
bool CSequenceManager::ContainsSequence(const CSequence* sequence) {
  return sequence != nullptr && GetSequence(sequence->m_index) == sequence;
}

void CSequenceManager::RemoveSequence(CSequence* sequence) {
  // Makes removal repeatable, so the count drops once per sequence even when Detach follows an
  // earlier removal.
  if (!ContainsSequence(sequence)) return;
  g_sequences[sequence->m_index] = nullptr;
  --g_sequenceCount;
  GCObjectContainer::Remove(sequence);
}

// Case matters here, unlike in parameter names. If several sequences share a name, the lowest
// index wins, and unnamed ones are passed over.
int32_t CSequenceManager::FindSequenceByName(const char* name) {
  if (name == nullptr) return -1;
  for (int32_t i = 0; i < g_sequenceCapacity; ++i)
    if (g_sequences[i] != nullptr && g_sequences[i]->m_name != nullptr && std::strcmp(g_sequences[i]->m_name, name) == 0)
      return i;
  return -1;
}

bool Sequence_Exists(int32_t index) { return CSequenceManager::GetSequence(index) != nullptr; }
// Null may mean a missing sequence or one without a name; Sequence_Exists tells them apart.
const char* Sequence_GetName(int32_t index) {
  const CSequence* sequence = CSequenceManager::GetSequence(index);
  return sequence != nullptr ? sequence->m_name : nullptr;
}
int32_t Sequence_Find(const char* name) { return CSequenceManager::FindSequenceByName(name); }

int32_t CSequenceManager::Count() { return g_sequenceCount; }
int32_t CSequenceManager::Capacity() { return g_sequenceCapacity; }

// Empties the table without deleting the sequence objects itself. Pending lists and instances are
// cleared first, while the sequences are still listed.
void Sequence_FreeAll() {
  Sequence_ClearPendingLists();
  Sequence_FreeInstances();
  for (int32_t i = 0; i < g_sequenceCapacity; ++i)
    if (g_sequences[i] != nullptr) CSequenceManager::RemoveSequence(g_sequences[i]);
  MemoryManager::Free(g_sequences);
  g_sequences = nullptr;
  // The removals have already brought the count to 0. With the capacity at 0 too, lookups return
  // null without touching the freed table, and a later Detach of a sequence does nothing.
  g_sequenceCapacity = 0;
  CAnimCurveManager::Clear();
  TimeLine_Free();
  Sequence_ResetReadBudgets();
}
