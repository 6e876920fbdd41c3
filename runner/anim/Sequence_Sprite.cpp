// Sequence_Sprite: sprites' own sequences and what sprites, layers, instances and sprite_get_info read of them.
#include "anim/Sequence_Sprite.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "anim/Sequence_Class.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Load.h"
#include "anim/Sequence_Playback.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Value_Compare.h"
#include "data/GameData_Container.h"
#include "draw/Function_SpriteInfo.h"
#include "draw/Sprite_Class.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Layers.h"

namespace {

constexpr uint64_t kRecordWordBytes = 4;  // the word before the sequence record

// All tracks of one level are tested before any of their children, so a sprite-frames track at the
// top wins over a nested one that comes earlier in the list.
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
  // The order in which the map is walked is not relied on. After the sort keys[0] is the key of
  // the lowest channel, which AddSequenceMembers uses for the image.
  std::sort(keys.begin(), keys.end(), [](const CTrackKeyBase* a, const CTrackKeyBase* b) { return a->m_channel < b->m_channel; });
  return keys;
}

// The store of the sprite's own sprite-frames track; null when the sprite has none.
IKeyframeStore* FramesOf(int32_t sprite) {
  const CSprite* s = Sprite_Data(sprite);
  CSequenceBaseTrack* track = s != nullptr && s->sequence != nullptr ? Sequence_FindSpriteFramesTrack(s->sequence) : nullptr;
  return track != nullptr ? track->GetKeyframeStore() : nullptr;
}

// The sprite's own sequence and the store of its sprite-frames track; false unless it has both.
bool SpriteFrames(int32_t sprite, CSequence** sequence, IKeyframeStore** store) {
  const CSprite* s = Sprite_Data(sprite);
  if (s == nullptr || s->sequence == nullptr) return false;
  CSequenceBaseTrack* track = Sequence_FindSpriteFramesTrack(s->sequence);
  *store = track != nullptr ? track->GetKeyframeStore() : nullptr;
  *sequence = s->sequence;
  // The outputs may have been written even when this is false, with a null store, so callers must
  // go by the result.
  return *store != nullptr;
}

// The image of the sprite-frames key that covers the head; -1 where none does.
float FrameAtHead(const CSequence* sequence, const IKeyframeStore* store, float head) {
  // A negative index means that no key covers the head, for example in a gap between keys.
  const int32_t k = store->GetKeyIndexAtTime(head, sequence->m_length);
  const auto* key = k >= 0 ? static_cast<const CSpriteFramesTrackKey*>(Keyframe_GetFirstChannelKey(store->GetKeyframe(k)))
                           : nullptr;
  return key != nullptr ? float(key->m_imageIndex) : -1.0f;
}

// The head position of an image index: the index wraps by the keys, and the head goes into key k in
// proportion to its fraction (as layer_sprite_index places a sprite element's head).
float HeadOfFrame(const IKeyframeStore* store, float frame) {
  // Needs at least one key, which Sequence_AnimateInstanceSprite tests first. With 4 keys, frame
  // 5.5 wraps to 1.5 and puts the head halfway through key 1; frame -0.5 leaves -0.5 after fmod
  // and becomes 3.5, halfway through key 3.
  const int32_t keys = store->GetKeyCount();
  float value = std::fmod(frame, float(keys));
  if (value < 0) value += float(keys);
  // The clamp covers rounding: a tiny negative remainder plus 4 can round to exactly 4.0, which
  // would index one past the last key.
  const int32_t k = std::clamp(int32_t(value), 0, keys - 1);
  const CKeyframe* keyframe = store->GetKeyframe(k);
  return keyframe->m_key + (value - float(k)) * keyframe->m_length;
}

// The head's move in one update: the playback speed per game frame, or per second over the game's
// frame rate (nothing moves without one).
double HeadStep(const CSequence* sequence, float speed, float direction, double fps) {
  // A speed of 15 per second at 60 frames per second is 0.25 per update; with image speed 2 and
  // direction -1 the head moves by -0.5.
  double v = sequence->m_playbackSpeed;
  if (sequence->m_playbackSpeedType == 0) v = fps > 0 ? v / fps : 0.0;
  return v * double(speed) * double(direction);
}

// Moves the head by one update and wraps it; the keys it crossed are queued.
float Step(CSequence* sequence, const IKeyframeStore* store, float speed, double fps, int32_t messageId, int32_t momentsId,
           float* head, float* direction, bool* wrapped) {
  // Saved before the move, because the queues need the span from here to the wrapped head.
  const float from = *head;
  *head = float(double(*head) + HeadStep(sequence, speed, *direction, fps));
  bool finished = false;
  *wrapped = false;
  // The wrap may change the direction, and the calls below use the changed one. The finished
  // result is not passed on: a sprite's head has no finished state here.
  Sequence_WrapHeadPosition(sequence, head, direction, &finished, wrapped);
  Sequence_CollectMessageEvents(sequence, messageId, float(fps), speed, *direction, from, *head);
  // A negative id means that there is no object instance to run moments on, so only messages are
  // queued.
  if (momentsId >= 0) Sequence_CollectSpriteMoments(sequence, momentsId, float(fps), speed, *direction, from, *head);
  return FrameAtHead(sequence, store, *head);
}

CSequence* ReadSpriteSequence(const uint8_t* record, uint64_t bytes, float* originX, float* originY) {
  const GameDataImage& image = GameData_State().image;
  // The lower bound is tested first because the unsigned subtraction would wrap for a pointer
  // before the image. The word in front of the record must lie inside the image as well.
  if (record < image.base || bytes < kRecordWordBytes || !image.Holds(uint64_t(record - image.base), kRecordWordBytes))
    return nullptr;
  const uint64_t offset = uint64_t(record - image.base);
  auto* sequence = new CSequence();
  sequence->m_index = -1;  // not in the sequence table
  sequence->m_fromGameData = true;
  // The collector holds the sequence from here on, so both a failed load and FreeSpriteSequence
  // let go of it through Remove and not with delete.
  GCObjectContainer::Add(sequence);
  // Loading starts behind the leading word, and the size is capped because the loader takes 32
  // bits.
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

// HeadStep reads these fields on every update, so a change takes effect at the next step of each
// head that uses this sequence.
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
    // A null text is stored as an empty string, so the member exists in every record that asks for
    // one.
    Code_InitString(&v, text != nullptr ? text : "");
    SpriteInfo_SetMember(item.pObj, textName, &v);
    RValue_FreeIfManaged(&v);
  }
  // The count serves as the write index and then goes up by one, which keeps the array free of
  // gaps.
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
    // Building the records allocates, and only this local refers to the new array so far, so it is
    // held against collection meanwhile.
    GCHolderScope hold(list.pRefArray);
    int32_t count = 0;
    for (int32_t k = 0; k < messages->GetKeyCount(); ++k) {
      const CKeyframe* keyframe = messages->GetKeyframe(k);
      for (CTrackKeyBase* key : KeysByChannel(keyframe)) {
        const auto* m = static_cast<const CMessageEventKey*>(key);
        // A key at frame 12 with two texts gives two records, both with frame 12.
        for (int32_t i = 0; i < m->m_messageCount; ++i)
          AppendRecord(&list, &count, {{"frame", keyframe->m_key}}, "message", m->m_messages[i]);
      }
    }
  }
  SpriteInfo_SetMember(info, "messages", &list);
  RValue_FreeIfManaged(&list);

  // The same local is used for the second member, so it must be released and reset first;
  // otherwise a sprite without frames would report the message list.
  RValue_InitUndefined(&list);
  CSequenceBaseTrack* frames = Sequence_FindSpriteFramesTrack(sequence);
  if (IKeyframeStore* store = frames != nullptr ? frames->GetKeyframeStore() : nullptr) {
    RValue_MakeArray(&list);
    GCHolderScope hold(list.pRefArray);
    int32_t count = 0;
    for (int32_t k = 0; k < store->GetKeyCount(); ++k) {
      const CKeyframe* keyframe = store->GetKeyframe(k);
      const std::vector<CTrackKeyBase*> keys = KeysByChannel(keyframe);
      // The image comes from the lowest channel, and a keyframe without keys reports image 0.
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

// Both outputs are written in every case, as 0 and 0 when there is no keyframe to read.
void SpriteFrameKey(int32_t sprite, int32_t key, float* time, float* length) {
  const IKeyframeStore* store = FramesOf(sprite);
  const CKeyframe* keyframe = store != nullptr ? store->GetKeyframe(key) : nullptr;
  *time = keyframe != nullptr ? keyframe->m_key : 0;
  *length = keyframe != nullptr ? keyframe->m_length : 0;
}

// On false, start is left as the caller set it.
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

// Steps a head kept by the caller and passes -1 for the moments, so only messages are queued,
// under messageId. On false the head, direction, frame and wrap flag are untouched and the caller
// has to animate the sprite another way.
bool Sequence_StepSpriteHead(int32_t sprite, float speed, double fps, int32_t messageId, float* head,
                             float* direction, float* frame, bool* wrapped) {
  CSequence* sequence = nullptr;
  IKeyframeStore* store = nullptr;
  if (!SpriteFrames(sprite, &sequence, &store)) return false;
  *frame = Step(sequence, store, speed, fps, messageId, -1, head, direction, wrapped);
  return true;
}

// Works on the position, direction and speed stored in the instance: it first follows an
// image_index set by a script, then steps the head and writes the new image back. False means that
// the sprite has no frames track and nothing was changed.
bool Sequence_AnimateInstanceSprite(CInstance* instance, double fps) {
  CSequence* sequence = nullptr;
  IKeyframeStore* store = nullptr;
  if (!SpriteFrames(instance->i_spriteindex, &sequence, &store)) return false;
  // A script that set image_index since the last step moves the head to that frame.
  if (store->GetKeyCount() > 0 &&
      std::fabs(double(instance->i_imageindex) - double(FrameAtHead(sequence, store, instance->i_sequencePos))) > g_CompareEpsilon)
    instance->i_sequencePos = HeadOfFrame(store, instance->i_imageindex);
  // Stored after a possible jump to the script's frame, so the last position marks where this step
  // begins.
  instance->i_lastSequencePos = instance->i_sequencePos;
  bool wrapped = false;
  // The image written here is what the next call compares with the key at the head. If no script
  // touches it the two agree, and the head keeps its place within the key and does not snap to the
  // key's start.
  instance->i_imageindex = Step(sequence, store, instance->i_imagespeed, fps, instance->m_id, instance->m_id,
                                &instance->i_sequencePos, &instance->i_sequenceDir, &wrapped);
  // Raised once head and image are stored, so the event sees the new frame and its own changes to
  // them are not overwritten by this step.
  if (wrapped) Event_Perform(instance, instance, kEventOther, kOtherAnimationEnd);
  return true;
}

// Fills function tables of the sprite, sprite info, layer and instance code, which reach sprite
// sequences through these entries; it has to run before they are used.
void Sequence_InstallSpriteNeighbours() {
  g_SpriteNeighbours.readSequence = ReadSpriteSequence;
  g_SpriteNeighbours.freeSequence = FreeSpriteSequence;
  g_SpriteNeighbours.sequenceSpeed = SpriteSequenceSpeed;
  g_SpriteNeighbours.setSequenceSpeed = SetSpriteSequenceSpeed;
  g_SpriteInfoNeighbours.sequenceSpeed = InfoSequenceSpeed;
  g_SpriteInfoNeighbours.addSequenceMembers = AddSequenceMembers;
  g_LayerNeighbours.spriteFrameKeyCount = SpriteFrameKeyCount;
  g_LayerNeighbours.spriteFrameKey = SpriteFrameKey;
  g_LayerNeighbours.stepSpriteSequence = Sequence_StepSpriteHead;
  g_InstanceNeighbours.spriteFirstFrameKey = SpriteFirstFrameKey;
}
