// Sequence_Keyframe: keyframe stores, keyframes, the key classes and AddKeyframe.
#include "anim/Sequence_Keyframe.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Members.h"
#include "core/Array_Class.h"
#include "core/Code_Error.h"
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

// ---- script members of keyframes and stores ----

using sequence_members::IndexArg;
using sequence_members::RefuseIndex;
using sequence_members::SetNumber;
using sequence_members::GetObjects;
CKeyframe* KeyframeOf(TdObjectBase* self) {
  return self != nullptr && self->m_kind == kObjKeyframe ? static_cast<CKeyframe*>(self) : nullptr;
}

#define KEYFRAME_MEMBER(Name, expr, store)                                                           \
  RValue* GetKeyframe##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) { \
    CKeyframe* k = KeyframeOf(self);                                                                 \
    return k == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, double(expr));          \
  }                                                                                                  \
  RValue* SetKeyframe##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) { \
    CKeyframe* k = KeyframeOf(self);                                                                 \
    if (k == nullptr || RefuseIndex(args, 1)) return result;                                         \
    const RValue* value = args[0];                                                                   \
    store;                                                                                           \
    return result;                                                                                   \
  }
KEYFRAME_MEMBER(Frame, k->m_key, k->m_key = float(RValue_ToReal(value)))
KEYFRAME_MEMBER(Length, k->m_length, k->m_length = float(RValue_ToReal(value)))
KEYFRAME_MEMBER(Stretch, k->m_stretch ? 1 : 0, k->m_stretch = RValue_ToBool(value))
KEYFRAME_MEMBER(Disabled, k->m_disabled ? 1 : 0, k->m_disabled = RValue_ToBool(value))
#undef KEYFRAME_MEMBER

// The keys in channel order (equal channels in map order).
std::vector<TdObjectBase*> ChannelsOf(const CKeyframe* k) {
  std::vector<CTrackKeyBase*> keys;
  k->m_channels->ForEach([&](KeyChannelMap::Entry& e) { keys.push_back(e.value); });
  std::stable_sort(keys.begin(), keys.end(), [](const CTrackKeyBase* a, const CTrackKeyBase* b) { return a->m_channel < b->m_channel; });
  return std::vector<TdObjectBase*>(keys.begin(), keys.end());
}
RValue* GetKeyframeChannels(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CKeyframe* k = KeyframeOf(self);
  return k == nullptr ? result : GetObjects(result, args, ChannelsOf(k));
}
RValue* SetKeyframeChannels(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CKeyframe* k = KeyframeOf(self);
  if (k == nullptr) return result;
  if (IndexArg(args, 1) != kNoArrayIndex) {
    Code_ReportError("Can't currently set an individual element of the channels property");
    return result;
  }
  if (RValue_GetKind(args[0]) != kKindArray || args[0]->pRefArray == nullptr) return result;
  const RefDynamicArrayOfRValue* array = args[0]->pRefArray;
  if (array->m_length > 0 && array->m_items == nullptr) {
    Code_ReportError("Invalid array passed to channels property");
    return result;
  }
  // Keys of one class only: the keyframe's readers take every key as the class of its track.
  const std::type_info* keyClass = nullptr;
  k->m_channels->ForEach([&](KeyChannelMap::Entry& e) { keyClass = &typeid(*e.value); });
  std::vector<CTrackKeyBase*> keys;
  for (int32_t i = 0; i < array->m_length; ++i) {
    const RValue* item = &array->m_items[i];
    TdObjectBase* object = RValue_GetKind(item) == kKindStruct ? item->pObj : nullptr;
    const bool foreign = object != nullptr && object->m_kind == kObjTrackKey &&
                         ((keyClass != nullptr && typeid(*object) != *keyClass) ||
                          (!keys.empty() && typeid(*object) != typeid(*keys[0])));
    if (object == nullptr || object->m_kind != kObjTrackKey || foreign) {
      Code_ReportError("Entry %d in array passed to channels property is not an keyframe channel", i);
      return result;
    }
    keys.push_back(static_cast<CTrackKeyBase*>(object));
  }
  KeyChannelMap* map = Keyframe_NewChannelMap();
  for (CTrackKeyBase* key : keys) {
    Keyframe_SetChannelKey(map, key);
    GC_WriteBarrier(k, key);
  }
  Keyframe_FreeChannelMap(k->m_channels);
  k->m_channels = map;
  return result;
}

#define ROW(name, Name) {name, reinterpret_cast<void*>(GetKeyframe##Name), reinterpret_cast<void*>(SetKeyframe##Name)}
const NativePropertyRow kKeyframeRows[] = {ROW("frame", Frame), ROW("length", Length), ROW("stretch", Stretch),
                                           ROW("disabled", Disabled), ROW("channels", Channels)};
#undef ROW

RValue* GetStoreKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (self == nullptr || self->m_kind != kObjKeyframeStore) return result;
  const auto* store = static_cast<IKeyframeStore*>(self);
  std::vector<TdObjectBase*> items;
  for (int32_t i = 0; i < store->GetKeyCount(); ++i) items.push_back(store->GetKeyframe(i));
  return GetObjects(result, args, items);
}
RValue* SetStoreKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (self != nullptr && self->m_kind == kObjKeyframeStore)
    Sequence_WriteKeyframes(static_cast<IKeyframeStore*>(self), args, "Track data is corrupted");
  return result;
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
                                    kKeyframeRows, int32_t(std::size(kKeyframeRows)));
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
  AddObject("keyframes",
            Code_NewProperty(this, reinterpret_cast<void*>(GetStoreKeyframes), reinterpret_cast<void*>(SetStoreKeyframes)), 0);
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
