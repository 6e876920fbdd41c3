// Sequence_Class: the base of every sequence object with its change stamps, the sequence asset, the
// tracks, and the sequence table.
//
// Change stamps: a global counter orders every change. An object's stamp is the counter value of its
// last change (its own, or the newest of the parts it is built from once RefreshChangeStamp has run);
// its last check is the counter value when the stamp was last brought up to date. Between calls no
// object's stamp or last check is above the counter.
#pragma once
#include <cstdint>

#include "core/Hash.h"
#include "core/Object_Class.h"

class CAnimCurve;
class IKeyframeStore;

// The global change counter: 64-bit, so that it cannot wrap within a run.
namespace sequence_detail {
extern int64_t g_changeCounter;
}
inline int64_t Sequence_ChangeCounter() { return sequence_detail::g_changeCounter; }

class CSequenceBaseClass : public TdObjectBase {
 public:
  CSequenceBaseClass();
  ~CSequenceBaseClass() override;

  // Lifts the stamp to the newest stamp of the parts; nothing in the base.
  virtual void RefreshChangeStamp() {}
  // Whether the object (or, through RefreshChangeStamp, one of its parts) changed after stamp. The parts
  // are walked at most once per counter value.
  bool HasChangedSince(int64_t stamp);
  void MarkChanged();

  // Release: Detach runs once, on the main thread, before the object's storage goes.
  void FreeWeakRefs() override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  int64_t m_changeStamp = 0;
  int64_t m_lastCheck = 0;

 protected:
  // The class's own release work outside the object (tables, maps); must be safe to run twice.
  virtual void Detach() {}
};

// Pushes obj on the collector's mark stack for holder (nothing for null).
void Sequence_PushMark(TdObjectBase* holder, TdObjectBase* obj);
// Makes value a new script array of count struct references.
void Sequence_MakeObjectArray(RValue* value, TdObjectBase* const* objects, int32_t count);

// Track types.
enum SeqTrackType : int32_t {
  kSeqTrackGraphic = 1,
  kSeqTrackAudio = 2,
  kSeqTrackReal = 3,
  kSeqTrackColour = 4,
  kSeqTrackBool = 5,
  kSeqTrackString = 6,
  kSeqTrackSequence = 7,
  kSeqTrackClipMask = 8,
  kSeqTrackClipMaskMask = 9,
  kSeqTrackClipMaskSubject = 10,
  kSeqTrackGroup = 11,
  kSeqTrackSpriteFrames = 13,
  kSeqTrackInstance = 14,
  kSeqTrackText = 17,
  kSeqTrackParticle = 18,
};

class CSequenceBaseTrack;

// A track's tags, owned by its tag map: a link (kind 0) names another track by id, whose keyframe
// store the track then uses; invisible (1) and disable (2) carry nothing.
enum TrackTagKind : int32_t { kTrackTagLink = 0, kTrackTagInvisible = 1, kTrackTagDisable = 2 };
struct TrackTag {
  int32_t kind = kTrackTagLink;
  int32_t linkedTrackId = -1;
};
using TrackTagMap = COpenHashMap<COpenHashIntKey, TrackTag>;

class CSequenceBaseTrack : public CSequenceBaseClass {
 public:
  CSequenceBaseTrack();
  ~CSequenceBaseTrack() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;

  // The keyframe store the track's keys live in: its own, or that of the last track of its link chain
  // (a chain that comes back to a track already on it reads as unlinked).
  IKeyframeStore* GetKeyframeStore() { return m_tags == nullptr ? m_store : LinkedKeyframeStore(); }
  // The track the link tag names while the track-id map knows it; null otherwise.
  CSequenceBaseTrack* GetLinkedTrack();
  // Puts the tag under its kind (the map made with the first tag), in place of an earlier one.
  void SetTag(TrackTag* tag);
  TrackTag* GetTag(int32_t kind) const { return m_tags != nullptr ? m_tags->Get(kind) : nullptr; }
  bool IsEnabled() const { return GetTag(kTrackTagDisable) == nullptr; }
  bool IsVisible() const { return GetTag(kTrackTagInvisible) == nullptr; }
  // Sets the name (a copy; null clears it) and the parameter kind that follows from it.
  void SetName(const char* name);
  // Adds a curve to the curves the track owns (and removes from the curve table when it goes).
  void AddOwnedCurve(CAnimCurve* curve);
  // GetKeyframeStore for a track with tags (a link among them or not).
  IKeyframeStore* LinkedKeyframeStore();

  int32_t m_trackId = -1;
  int32_t m_type = 0;
  char* m_name = nullptr;
  int32_t m_parameterKind = 0;
  int32_t m_traits = 0;
  bool m_creationFlag = false;
  CAnimCurve** m_ownedCurves = nullptr;
  int32_t m_ownedCurveCount = 0;
  int32_t m_ownedCurveCapacity = 0;
  CSequenceBaseTrack* m_parent = nullptr;
  CSequenceBaseTrack* m_subTracksHead = nullptr;
  CSequenceBaseTrack* m_subTracksTail = nullptr;
  CSequenceBaseTrack* m_next = nullptr;
  CSequenceBaseTrack* m_prev = nullptr;
  TrackTagMap* m_tags = nullptr;
  // The keyframe store of a typed track (null for group and clip-mask tracks).
  IKeyframeStore* m_store = nullptr;

 protected:
  void Detach() override;
};

// Clip-mask tracks: the track whose shapes mask and the track they mask (set by scripts; none when
// read from the game data).
class CSequenceClipMaskTrack : public CSequenceBaseTrack {
 public:
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  CSequenceBaseTrack* m_mask = nullptr;
  CSequenceBaseTrack* m_subject = nullptr;
};

// Parameter tracks (real and colour): an interpolation and a per-channel cache of samples.
class CSequenceParameterTrack : public CSequenceBaseTrack {
 public:
  ~CSequenceParameterTrack() override;
  // Appends (x, y) to cache row row (grown as needed).
  void AddCacheSample(int32_t row, float x, float y);
  // Brings channel channelIndex of curve up to date and appends each of its samples (x, y) to row as
  // (span * x + timeOffset, valueScale * y).
  void SampleCurve(CAnimCurve* curve, int32_t channelIndex, int32_t row, float timeOffset, float span,
                   float valueScale);

  // Evaluation through the per-row sample cache (Sequence_Lookup.cpp). A real track's row n is its
  // keys of channel n; a colour track's rows 0-3 are alpha, red, green and blue of its keys, 0..1.
  // Real tracks: the row's value at t. Colour tracks: the colour word 0xAABBGGRR (channel ignored).
  // False for a disabled track or one without keyframes.
  bool EvaluateReal(int32_t channel, float t, float length, float* out);
  bool EvaluateColour(float t, float length, uint32_t* out);
  bool EvaluateChannel(int32_t row, float t, float length, float* out);
  // The integral over [a, b] of a built row (never below 0); false without keys or samples.
  bool IntegrateChannel(int32_t row, float a, float b, float* out);
  void BuildCache(int32_t row, float length);
  bool KeysChangedSince(int64_t stamp);
  int64_t GetKeysStamp();

  int32_t m_interpolation = 0;
  float m_cacheLength = 0;  // the sequence length the cache was built for (a stretched last key reaches it)
  int32_t m_cacheChannels = 0;
  int32_t* m_cacheCounts = nullptr;
  int32_t* m_cacheCapacities = nullptr;
  float** m_cacheSamples = nullptr;  // per row: x, y pairs
};

// A new track of the type (its keyframe store made for typed tracks); null for a type without a class.
CSequenceBaseTrack* Sequence_NewTrack(int32_t type);
// The parameter kind a track name selects (case-insensitive); 0 for null and any other name.
int32_t Sequence_ParameterKindFromName(const char* name);
// The track with the id, null when none.
CSequenceBaseTrack* Sequence_FindTrack(int32_t trackId);
// The id the next track gets.
int32_t Sequence_NextTrackId();
int32_t Sequence_TrackIdMapSize();

// The sequence asset.
class CSequence : public CSequenceBaseClass {
 public:
  CSequence();
  ~CSequence() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;

  int32_t m_index = 0;
  char* m_name = nullptr;
  int32_t m_playbackMode = 0;
  float m_playbackSpeed = 30.0f;
  int32_t m_playbackSpeedType = 0;
  float m_length = 0;
  float m_xOrigin = 0, m_yOrigin = 0;
  float m_volume = 1.0f;
  bool m_fromGameData = false;
  IKeyframeStore* m_messageEvents = nullptr;
  IKeyframeStore* m_moments = nullptr;
  CSequenceBaseTrack* m_tracksHead = nullptr;
  CSequenceBaseTrack* m_tracksTail = nullptr;
  int32_t m_eventFunctionCount = 0;
  COpenHashMap<COpenHashIntKey, int32_t>* m_eventFunctions = nullptr;

 protected:
  void Detach() override;
};

// The sequence table: first empty slot, capacity doubling from 1.
struct CSequenceManager {
  static CSequence* CreateSequence();
  // Null outside [0, capacity) and for an empty slot.
  static CSequence* GetSequence(int32_t index);
  static bool ContainsSequence(const CSequence* sequence);
  // Takes the sequence out of the table and the object container.
  static void RemoveSequence(CSequence* sequence);
  static int32_t FindSequenceByName(const char* name);
  // Puts a sequence made elsewhere into the first empty slot (its index becomes the slot).
  static void AddSequence(CSequence* sequence);
  static int32_t Count();
  static int32_t Capacity();
};

bool Sequence_Exists(int32_t index);
// The name of the sequence at index; null for none.
const char* Sequence_GetName(int32_t index);
// The index of the first sequence, in slot order, named exactly name; -1 when none.
int32_t Sequence_Find(const char* name);

// The write of a "keyframes" member into store: a whole array of keyframes of the store's class,
// stored in time order; corrupted is the error for a missing store.
void Sequence_WriteKeyframes(IKeyframeStore* store, RValue** args, const char* corrupted);

// The write of a "tracks" member: a whole array of tracks becomes the list from head to tail (of a
// sequence, or of a track's sub-tracks, which then name it as their parent). A track named twice, or the
// owner itself, is refused; a track in another list leaves it first.
void Sequence_WriteTracks(TdObjectBase* owner, CSequenceBaseTrack** head, CSequenceBaseTrack** tail, RValue** args);
// The member table of tracks of the type.
const NativePropertyRow* Sequence_TrackRows(int32_t type, int32_t* count);

// Empties the sequence, sequence-instance and curve tables and frees the timelines (game end).
void Sequence_FreeAll();
