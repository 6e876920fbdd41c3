// Sequence_Keyframe: keyframe stores (lists of keyframes sorted by time), keyframes (one key per
// channel) and the 13 key classes.
//
// Invariants: a store's keyframes are sorted by ascending key time and no two share a time, and the
// store's time array holds each keyframe's time at its index (a keyframe's time written in place, as a
// script does, marks the keyframe changed, and the store re-sorts itself and its times at its next
// lookup); a keyframe's channel map holds at most one key per channel.
#pragma once
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <type_traits>

#include "anim/Sequence_Class.h"
#include "core/Hash.h"

class CTrackKeyBase;
using KeyChannelMap = COpenHashMap<COpenHashIntKey, CTrackKeyBase>;

// A new empty channel map (one slot), as keyframes start with.
KeyChannelMap* Keyframe_NewChannelMap();
// Puts key into the map under its channel, in place of an earlier key of that channel.
void Keyframe_SetChannelKey(KeyChannelMap* map, CTrackKeyBase* key);

class CTrackKeyBase : public CSequenceBaseClass {
 public:
  CTrackKeyBase();
  int32_t m_channel = -1;
};

class CGraphicTrackKey : public CTrackKeyBase {
 public:
  CGraphicTrackKey();
  int32_t m_spriteIndex = -1;
};
class CAudioTrackKey : public CTrackKeyBase {
 public:
  CAudioTrackKey();
  int32_t m_soundIndex = -1, m_emitterIndex = -1, m_playbackMode = 0;
};
// Real and colour keys name a curve of the curve table, or carry one of their own.
class CCurveTrackKey : public CTrackKeyBase {
 public:
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  int32_t m_embeddedCurveFlag = 0;
  int32_t m_curveIndex = -1;
  CAnimCurve* m_embeddedCurve = nullptr;
};
class CRealTrackKey : public CCurveTrackKey {
 public:
  CRealTrackKey();
  float m_value = 0;
};
class CColorTrackKey : public CCurveTrackKey {
 public:
  CColorTrackKey();
  uint32_t m_colour = 0xFFFFFFFFu;
};
class CBoolTrackKey : public CTrackKeyBase {
 public:
  CBoolTrackKey();
  int32_t m_value = 0;
};
class CStringTrackKey : public CTrackKeyBase {
 public:
  CStringTrackKey();
  ~CStringTrackKey() override;
  char* m_value = nullptr;
};
class CSequenceTrackKey : public CTrackKeyBase {
 public:
  CSequenceTrackKey();
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  int32_t m_sequenceIndex = -1;
};
class CSpriteFramesTrackKey : public CTrackKeyBase {
 public:
  CSpriteFramesTrackKey();
  int32_t m_imageIndex = 0;
};
class CInstanceTrackKey : public CTrackKeyBase {
 public:
  CInstanceTrackKey();
  int32_t m_objectIndex = -1;
};
class CParticleTrackKey : public CTrackKeyBase {
 public:
  CParticleTrackKey();
  int32_t m_particleSystemIndex = -1;
};
class CTextTrackKey : public CTrackKeyBase {
 public:
  CTextTrackKey();
  ~CTextTrackKey() override;
  char* m_text = nullptr;
  bool m_wrap = false;
  int32_t m_alignment = 0;  // bits 0-7 horizontal, 8-15 vertical
  int32_t m_fontIndex = -1;
};
class CMessageEventKey : public CTrackKeyBase {
 public:
  CMessageEventKey();
  ~CMessageEventKey() override;
  int32_t m_messageCount = 0;
  char** m_messages = nullptr;
};
class CMomentEventKey : public CTrackKeyBase {
 public:
  CMomentEventKey();
  ~CMomentEventKey() override;
  char* m_eventFunction = nullptr;
};

// A keyframe: a stretch of the timeline with one key per channel.
class CKeyframe : public CSequenceBaseClass {
 public:
  CKeyframe();
  ~CKeyframe() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void RefreshChangeStamp() override;

  float m_key = 0;
  float m_length = 0;
  bool m_stretch = false;
  bool m_disabled = false;
  KeyChannelMap* m_channels = nullptr;
};

// Keyframes of real and colour keys take their stamps from the curves their keys name.
class CCurveKeyframe : public CKeyframe {
 public:
  void RefreshChangeStamp() override;
};

template <class Key>
class Keyframe : public std::conditional_t<std::is_base_of_v<CCurveTrackKey, Key>, CCurveKeyframe, CKeyframe> {};

class IKeyframeStore : public CSequenceBaseClass {
 public:
  IKeyframeStore();
  ~IKeyframeStore() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void RefreshChangeStamp() override;
  int32_t GetKeyCount() const { return m_count; }
  // Keyframe i in time order.
  CKeyframe* GetKeyframe(int32_t i) const {
    SyncTimes();
    return i >= 0 && i < m_count ? m_keyframes[i] : nullptr;
  }

  // Adds a keyframe at time t and hands it channels. False (channels left with the caller, who frees
  // it) when a keyframe at exactly t exists.
  bool AddKeyframe(float t, float length, bool stretch, bool disabled, KeyChannelMap* channels);

  // Lookups (Sequence_Lookup.cpp). A keyframe spans [time, time + length), a stretched one up to the
  // next keyframe's time (the last one without end).
  // The keyframe whose span holds t, taken as the latest one starting at or before t (a span that
  // runs past a later keyframe's start gives way to it); the last keyframe also holds t = length when
  // its span ends exactly there. -1 in a gap, before the first or after the last.
  // Inline (below): drawing looks a key up per track and frame.
  int32_t GetKeyIndexAtTime(float t, float length) const;
  // A keyframe's length, or for a stretched one the time to the next keyframe (or to length) less
  // one frame; 0 for an index outside the store.
  float GetKeySpan(int32_t index, float length) const;
  // The first and last keyframe a move from a to b meets (starts the one met first); false for none.
  bool GetKeyRange(float a, float b, int32_t* starts, int32_t* ends, float direction, bool includeEnd,
                   float length) const;
  // Up to two ranges crossed between from and to in playback mode 0 (one-shot), 1 (loop) or 2
  // (ping-pong); range 1 when the move wrapped. Outputs start at -1; false when none was found.
  bool GetKeysInRange(int32_t mode, float step, float length, float from, float to, float direction,
                      int32_t starts[2], int32_t ends[2], bool includeEnd, bool wrapped) const;
  // Whether the keyframe is of the store's key class.
  virtual bool HoldsClass(const CKeyframe* keyframe) const = 0;
  // Replaces the keyframes by count keyframes of the store's class, sorted by time (stably: keyframes
  // of equal times keep their order).
  void SetKeyframes(CKeyframe* const* keyframes, int32_t count);
  // Brings the order and the times up to date when a keyframe changed since they were last made.
  // Every lookup starts with it.
  void SyncTimes() const {
    if (m_timesCheck < Sequence_ChangeCounter()) ResyncTimes();
  }
  // The end of keyframe i's span (time + length, the next keyframe's time, or unbounded).
  float SpanEnd(int32_t i) const {
    const CKeyframe* k = m_keyframes[i];
    if (!k->m_stretch) return k->m_key + k->m_length;
    return i + 1 < m_count ? m_keyframes[i + 1]->m_key : k->m_key + FLT_MAX;
  }

  CKeyframe** m_keyframes = nullptr;
  float* m_times = nullptr;  // the keyframes' times, so that lookups bisect a plain array
  int32_t m_count = 0;
  int32_t m_capacity = 0;
  // The store stamp the order and times were made at, and the counter value they were last checked at.
  mutable int64_t m_timesStamp = 0;
  mutable int64_t m_timesCheck = 0;

 protected:
  virtual CKeyframe* NewKeyframe() const = 0;

 private:
  void ResyncTimes() const;
};

[[gnu::always_inline]] inline int32_t IKeyframeStore::GetKeyIndexAtTime(float t, float length) const {
  SyncTimes();
  // The latest keyframe starting at or before t, when its span holds t.
  const int32_t last = int32_t(std::upper_bound(m_times, m_times + m_count, t) - m_times) - 1;
  if (last >= 0 && t < SpanEnd(last)) return last;
  // The last keyframe is closed at the sequence's end.
  if (last == m_count - 1 && last >= 0 && t == length && SpanEnd(last) == length) return last;
  return -1;
}

template <class Key>
class CKeyFrameStore : public IKeyframeStore {
 public:
  bool HoldsClass(const CKeyframe* keyframe) const override { return dynamic_cast<const Keyframe<Key>*>(keyframe) != nullptr; }

 protected:
  CKeyframe* NewKeyframe() const override { return new Keyframe<Key>(); }
};

// The first occupied entry of the keyframe's channel map in slot order; null when none.
inline CTrackKeyBase* Keyframe_GetFirstChannelKey(const CKeyframe* keyframe) {
  if (keyframe == nullptr || keyframe->m_channels == nullptr) return nullptr;
  KeyChannelMap::Entry* entries = keyframe->m_channels->Entries();
  for (int32_t i = 0; i < keyframe->m_channels->Capacity(); ++i)
    if (entries[i].hash > 0) return entries[i].value;
  return nullptr;
}

// Frees a channel map that no keyframe took (the keys stay with the collector).
void Keyframe_FreeChannelMap(KeyChannelMap* map);
