// Sequence_Keyframe: keyframe stores, keyframes, the key classes and AddKeyframe.
#include "anim/Sequence_Keyframe.h"

#include <algorithm>

#include "anim/AnimCurve_Class.h"
#include "core/Code_Method.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"

namespace {

GCCachedObject g_keyframePrototype;

struct KeyClass {
  GCCachedObject cell;
  const char* className;
  const char* prototypeName;
};
KeyClass g_keyClasses[] = {
    {{}, "SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype"},
    {{}, "SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype"},
    {{}, "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype"},
    {{}, "SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype"},
    {{}, "SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype"},
    {{}, "SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype"},
    {{}, "SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype"},
    {{}, "SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype"},
    {{}, "SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype"},
    {{}, "SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype"},
    {{}, "SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype"},
    {{}, "SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype"},
    {{}, "SequenceMomentKeyframeData", "SequenceMomentKeyframeDataPrototype"},
};
enum KeyClassIndex {
  kGraphic, kAudio, kReal, kColour, kBool, kString, kSequence, kSpriteFrames, kInstance, kParticle, kText,
  kMessageEvent, kMoment,
};

void SetupKey(CTrackKeyBase* key, KeyClassIndex which) {
  KeyClass& c = g_keyClasses[which];
  TdObjectBase::InitNativePrototype(key, &c.cell, c.className, c.prototypeName, nullptr, 0);
}

}  // namespace

KeyChannelMap* Keyframe_NewChannelMap() { return new KeyChannelMap(1); }

void Keyframe_FreeChannelMap(KeyChannelMap* map) { delete map; }

void Keyframe_SetChannelKey(KeyChannelMap* map, CTrackKeyBase* key) {
  if (map == nullptr || key == nullptr) return;
  map->Remove(key->m_channel);
  map->Insert(key->m_channel, key);
}

// ---- keys ----

CTrackKeyBase::CTrackKeyBase() { m_kind = kObjTrackKey; }

CGraphicTrackKey::CGraphicTrackKey() { SetupKey(this, kGraphic); }
CAudioTrackKey::CAudioTrackKey() { SetupKey(this, kAudio); }
CRealTrackKey::CRealTrackKey() { SetupKey(this, kReal); }
CColorTrackKey::CColorTrackKey() { SetupKey(this, kColour); }
CBoolTrackKey::CBoolTrackKey() { SetupKey(this, kBool); }
CStringTrackKey::CStringTrackKey() { SetupKey(this, kString); }
CStringTrackKey::~CStringTrackKey() { MemoryManager::Free(m_value); }
CSequenceTrackKey::CSequenceTrackKey() { SetupKey(this, kSequence); }
CSpriteFramesTrackKey::CSpriteFramesTrackKey() { SetupKey(this, kSpriteFrames); }
CInstanceTrackKey::CInstanceTrackKey() { SetupKey(this, kInstance); }
CParticleTrackKey::CParticleTrackKey() { SetupKey(this, kParticle); }
CTextTrackKey::CTextTrackKey() { SetupKey(this, kText); }
CTextTrackKey::~CTextTrackKey() { MemoryManager::Free(m_text); }
CMessageEventKey::CMessageEventKey() { SetupKey(this, kMessageEvent); }
CMessageEventKey::~CMessageEventKey() {
  for (int32_t i = 0; i < m_messageCount; ++i) MemoryManager::Free(m_messages[i]);
  MemoryManager::Free(m_messages);
}
CMomentEventKey::CMomentEventKey() {
  SetupKey(this, kMoment);
  AddReal("event", -1, 0x7);
}
CMomentEventKey::~CMomentEventKey() { MemoryManager::Free(m_eventFunction); }

bool CCurveTrackKey::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  Sequence_PushMark(this, CAnimCurveManager::GetCurve(m_curveIndex));
  Sequence_PushMark(this, m_embeddedCurve);
  return true;
}

bool CSequenceTrackKey::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  Sequence_PushMark(this, CSequenceManager::GetSequence(m_sequenceIndex));
  return true;
}

// ---- keyframes ----

CKeyframe::CKeyframe() {
  m_kind = kObjKeyframe;
  m_channels = Keyframe_NewChannelMap();
  TdObjectBase::InitNativePrototype(this, &g_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype",
                                    nullptr, 0);
}

CKeyframe::~CKeyframe() { Keyframe_FreeChannelMap(m_channels); }

bool CKeyframe::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  KeyChannelMap::Entry* entries = m_channels->Entries();
  for (int32_t i = 0; i < m_channels->Capacity(); ++i)
    if (entries[i].hash > 0) Sequence_PushMark(this, entries[i].value);
  return true;
}

void CKeyframe::RefreshChangeStamp() {
  KeyChannelMap::Entry* entries = m_channels->Entries();
  int64_t newest = m_changeStamp;
  for (int32_t i = 0; i < m_channels->Capacity(); ++i)
    if (entries[i].hash > 0 && entries[i].value->HasChangedSince(m_changeStamp))
      newest = std::max(newest, entries[i].value->m_changeStamp);
  m_changeStamp = newest;
}

void CCurveKeyframe::RefreshChangeStamp() {
  KeyChannelMap::Entry* entries = m_channels->Entries();
  int64_t newest = m_changeStamp;
  for (int32_t i = 0; i < m_channels->Capacity(); ++i) {
    if (entries[i].hash <= 0) continue;
    auto* key = static_cast<CCurveTrackKey*>(entries[i].value);
    CAnimCurve* curve = CAnimCurveManager::GetCurve(key->m_curveIndex);
    if (curve != nullptr && curve->HasChangedSince(m_changeStamp)) newest = std::max(newest, curve->m_changeStamp);
  }
  m_changeStamp = newest;
}

// ---- stores ----

IKeyframeStore::IKeyframeStore() {
  m_kind = kObjKeyframeStore;
  Struct_InitObject(this);
  m_className = "SequenceKeyframeStore";
}

IKeyframeStore::~IKeyframeStore() {
  MemoryManager::Free(m_keyframes);
  MemoryManager::Free(m_times);
}

bool IKeyframeStore::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_count; ++i) Sequence_PushMark(this, m_keyframes[i]);
  return true;
}

void IKeyframeStore::RefreshChangeStamp() {
  int64_t newest = m_changeStamp;
  for (int32_t i = 0; i < m_count; ++i)
    if (m_keyframes[i]->HasChangedSince(m_changeStamp)) newest = std::max(newest, m_keyframes[i]->m_changeStamp);
  m_changeStamp = newest;
}

void IKeyframeStore::SetKeyframes(CKeyframe* const* keyframes, int32_t count) {
  if (count > m_capacity) {
    int32_t capacity = 1;
    while (capacity < count) capacity *= 2;
    m_keyframes = static_cast<CKeyframe**>(
        MemoryManager::Realloc(m_keyframes, sizeof(CKeyframe*) * size_t(capacity), __FILE__, __LINE__));
    m_times = static_cast<float*>(MemoryManager::Realloc(m_times, sizeof(float) * size_t(capacity), __FILE__, __LINE__));
    m_capacity = capacity;
  }
  for (int32_t i = 0; i < count; ++i) m_keyframes[i] = keyframes[i];
  // The time lookups bisect: the keyframes are kept in time order whatever order a script gives.
  std::stable_sort(m_keyframes, m_keyframes + count, [](const CKeyframe* a, const CKeyframe* b) { return a->m_key < b->m_key; });
  for (int32_t i = 0; i < count; ++i) {
    m_times[i] = m_keyframes[i]->m_key;
    GC_WriteBarrier(this, m_keyframes[i]);
  }
  m_count = count;
  // Caches built from the old keyframes must see the new ones.
  MarkChanged();
}

bool IKeyframeStore::AddKeyframe(float t, float length, bool stretch, bool disabled, KeyChannelMap* channels) {
  for (int32_t i = 0; i < m_count; ++i)
    if (m_keyframes[i]->m_key == t) return false;
  CKeyframe* keyframe = NewKeyframe();
  if (m_count == m_capacity) {
    m_capacity = m_capacity == 0 ? 1 : m_capacity * 2;
    m_keyframes = static_cast<CKeyframe**>(
        MemoryManager::Realloc(m_keyframes, sizeof(CKeyframe*) * size_t(m_capacity), __FILE__, __LINE__));
    m_times = static_cast<float*>(MemoryManager::Realloc(m_times, sizeof(float) * size_t(m_capacity), __FILE__, __LINE__));
  }
  int32_t at = 0;
  while (at < m_count && !(m_keyframes[at]->m_key > t)) ++at;
  for (int32_t i = m_count; i > at; --i) {
    m_keyframes[i] = m_keyframes[i - 1];
    m_times[i] = m_times[i - 1];
  }
  m_times[at] = t;
  ++m_count;
  keyframe->m_key = t;
  keyframe->m_length = length;
  keyframe->m_stretch = stretch;
  keyframe->m_disabled = disabled;
  if (channels != nullptr) {
    Keyframe_FreeChannelMap(keyframe->m_channels);
    keyframe->m_channels = channels;
  }
  KeyChannelMap::Entry* entries = keyframe->m_channels->Entries();
  for (int32_t i = 0; i < keyframe->m_channels->Capacity(); ++i)
    if (entries[i].hash > 0) GC_WriteBarrier(keyframe, entries[i].value);
  m_keyframes[at] = keyframe;
  GC_WriteBarrier(this, keyframe);
  keyframe->MarkChanged();
  MarkChanged();
  return true;
}
