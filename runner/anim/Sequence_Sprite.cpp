// Sequence_Sprite: sprites' own sequences and what sprites, layers, instances and sprite_get_info read of them.
#include "anim/Sequence_Sprite.h"

#include <algorithm>
#include <vector>

#include "anim/Sequence_Class.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Load.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "data/GameData_Container.h"
#include "draw/Function_SpriteInfo.h"
#include "draw/Sprite_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Layers.h"

namespace {

constexpr uint64_t kRecordWordBytes = 4;  // the word before the sequence record

CSequenceBaseTrack* FindFramesTrack(CSequenceBaseTrack* head) {
  for (CSequenceBaseTrack* t = head; t != nullptr; t = t->m_next)
    if (t->m_type == kSeqTrackSpriteFrames) return t;
  for (CSequenceBaseTrack* t = head; t != nullptr; t = t->m_next)
    if (CSequenceBaseTrack* found = FindFramesTrack(t->m_subTracksHead)) return found;
  return nullptr;
}

// The keys of a keyframe in channel order.
std::vector<CTrackKeyBase*> KeysByChannel(const CKeyframe* keyframe) {
  std::vector<CTrackKeyBase*> keys;
  keyframe->m_channels->ForEach([&](KeyChannelMap::Entry& e) { keys.push_back(e.value); });
  std::sort(keys.begin(), keys.end(), [](const CTrackKeyBase* a, const CTrackKeyBase* b) { return a->m_channel < b->m_channel; });
  return keys;
}

// The store of the sprite's own sprite-frames track; null when the sprite has none.
IKeyframeStore* FramesOf(int32_t sprite) {
  const CSprite* s = Sprite_Data(sprite);
  CSequenceBaseTrack* track = s != nullptr && s->sequence != nullptr ? Sequence_FindSpriteFramesTrack(s->sequence) : nullptr;
  return track != nullptr ? track->GetKeyframeStore() : nullptr;
}

CSequence* ReadSpriteSequence(const uint8_t* record, uint64_t bytes, float* originX, float* originY) {
  const GameDataImage& image = GameData_State().image;
  if (record < image.base || bytes < kRecordWordBytes || !image.Holds(uint64_t(record - image.base), kRecordWordBytes))
    return nullptr;
  const uint64_t offset = uint64_t(record - image.base);
  auto* sequence = new CSequence();
  sequence->m_index = -1;  // not in the sequence table
  sequence->m_fromGameData = true;
  GCObjectContainer::Add(sequence);
  if (!Sequence_LoadRecord(sequence, uint32_t(offset + kRecordWordBytes), GameData_Tag("SPRT"), const_cast<uint8_t*>(record),
                           uint32_t(std::min<uint64_t>(bytes, UINT32_MAX)), image)) {
    GCObjectContainer::Remove(sequence);
    return nullptr;
  }
  *originX = sequence->m_xOrigin;
  *originY = sequence->m_yOrigin;
  return sequence;
}

void FreeSpriteSequence(CSequence* sequence) { GCObjectContainer::Remove(sequence); }

void SpriteSequenceSpeed(const CSequence* sequence, float* speed, int32_t* speedType) {
  *speed = sequence->m_playbackSpeed;
  *speedType = sequence->m_playbackSpeedType;
}

void SetSpriteSequenceSpeed(CSequence* sequence, float speed, int32_t speedType) {
  sequence->m_playbackSpeed = speed;
  sequence->m_playbackSpeedType = speedType;
}

bool InfoSequenceSpeed(const CSequence* sequence, float* speed, int32_t* type) {
  SpriteSequenceSpeed(sequence, speed, type);
  return true;
}

// A new struct with the numbers of fields, appended to list.
void AppendRecord(RValue* list, int32_t* count, std::initializer_list<std::pair<const char*, double>> fields,
                  const char* textName = nullptr, const char* text = nullptr) {
  RValue item;
  RValue_InitUndefined(&item);
  Code_CreateStruct(&item);
  for (const auto& [name, value] : fields) {
    RValue v;
    RValue_InitReal(&v, value);
    SpriteInfo_SetMember(item.pObj, name, &v);
  }
  if (textName != nullptr) {
    RValue v;
    Code_InitString(&v, text != nullptr ? text : "");
    SpriteInfo_SetMember(item.pObj, textName, &v);
    RValue_FreeIfManaged(&v);
  }
  Code_ArraySetElement(list, &item, nullptr, (*count)++);
  RValue_FreeIfManaged(&item);
}

// "messages": {"frame", "message"} per message of each message key in key order; "frame_info":
// {"frame", "duration", "image_index"} per key of the sprite-frames track. Undefined without them.
void AddSequenceMembers(const CSequence* sequence, TdObjectBase* info) {
  RValue list;
  RValue_InitUndefined(&list);
  const IKeyframeStore* messages = sequence->m_messageEvents;
  if (messages != nullptr && messages->GetKeyCount() > 0) {
    RValue_MakeArray(&list);
    GCHolderScope hold(list.pRefArray);
    int32_t count = 0;
    for (int32_t k = 0; k < messages->GetKeyCount(); ++k) {
      const CKeyframe* keyframe = messages->GetKeyframe(k);
      for (CTrackKeyBase* key : KeysByChannel(keyframe)) {
        const auto* m = static_cast<const CMessageEventKey*>(key);
        for (int32_t i = 0; i < m->m_messageCount; ++i)
          AppendRecord(&list, &count, {{"frame", keyframe->m_key}}, "message", m->m_messages[i]);
      }
    }
  }
  SpriteInfo_SetMember(info, "messages", &list);
  RValue_FreeIfManaged(&list);

  RValue_InitUndefined(&list);
  CSequenceBaseTrack* frames = Sequence_FindSpriteFramesTrack(sequence);
  if (IKeyframeStore* store = frames != nullptr ? frames->GetKeyframeStore() : nullptr) {
    RValue_MakeArray(&list);
    GCHolderScope hold(list.pRefArray);
    int32_t count = 0;
    for (int32_t k = 0; k < store->GetKeyCount(); ++k) {
      const CKeyframe* keyframe = store->GetKeyframe(k);
      const std::vector<CTrackKeyBase*> keys = KeysByChannel(keyframe);
      const double image = keys.empty() ? 0 : static_cast<const CSpriteFramesTrackKey*>(keys[0])->m_imageIndex;
      AppendRecord(&list, &count, {{"frame", keyframe->m_key}, {"duration", keyframe->m_length}, {"image_index", image}});
    }
  }
  SpriteInfo_SetMember(info, "frame_info", &list);
  RValue_FreeIfManaged(&list);
}

int32_t SpriteFrameKeyCount(int32_t sprite) {
  const IKeyframeStore* store = FramesOf(sprite);
  return store != nullptr ? store->GetKeyCount() : 0;
}

void SpriteFrameKey(int32_t sprite, int32_t key, float* time, float* length) {
  const IKeyframeStore* store = FramesOf(sprite);
  const CKeyframe* keyframe = store != nullptr ? store->GetKeyframe(key) : nullptr;
  *time = keyframe != nullptr ? keyframe->m_key : 0;
  *length = keyframe != nullptr ? keyframe->m_length : 0;
}

bool SpriteFirstFrameKey(int32_t sprite, float* start) {
  const IKeyframeStore* store = FramesOf(sprite);
  if (store == nullptr || store->GetKeyCount() == 0) return false;
  *start = store->GetKeyframe(0)->m_key;
  return true;
}

}  // namespace

CSequenceBaseTrack* Sequence_FindSpriteFramesTrack(const CSequence* sequence) {
  return sequence != nullptr ? FindFramesTrack(sequence->m_tracksHead) : nullptr;
}

void Sequence_InstallSpriteNeighbours() {
  g_SpriteNeighbours.readSequence = ReadSpriteSequence;
  g_SpriteNeighbours.freeSequence = FreeSpriteSequence;
  g_SpriteNeighbours.sequenceSpeed = SpriteSequenceSpeed;
  g_SpriteNeighbours.setSequenceSpeed = SetSpriteSequenceSpeed;
  g_SpriteInfoNeighbours.sequenceSpeed = InfoSequenceSpeed;
  g_SpriteInfoNeighbours.addSequenceMembers = AddSequenceMembers;
  g_LayerNeighbours.spriteFrameKeyCount = SpriteFrameKeyCount;
  g_LayerNeighbours.spriteFrameKey = SpriteFrameKey;
  g_InstanceNeighbours.spriteFirstFrameKey = SpriteFirstFrameKey;
}
