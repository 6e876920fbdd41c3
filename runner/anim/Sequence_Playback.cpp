// Sequence_Playback: the frame passes of sequences, the update of a playing instance, the pending
// message, moment and sprite-message lists with their dispatch, the event members, and the layer
// entries of sequence elements.
#include "anim/Sequence_Playback.h"

#include <vector>

#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Keyframe.h"
#include "audio/Audio_Main.h"
#include "core/Code_Args.h"
#include "core/Code_Method.h"
#include "core/Object_Types.h"
#include "gfx/Graphics_Matrix.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "objects/Event_Class.h"
#include "objects/Event_ForEach.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

namespace {

// The broadcast subtype is used in two ways: StepMemberName turns it into a sequence member name,
// and DispatchMessages also raises it as an event on object instances.
constexpr int32_t kOtherBroadcastMessage = 76;
constexpr int32_t kOtherAsyncSystem = 75;

// The id ends up as "element_id" in the event map: the layer element's id for room sequences, or
// the id the sprite code passed in for sprite sequences.
struct PendingMessage {
  CKeyframe* keyframe;
  int32_t id;
};
struct PendingMoment {
  CKeyframe* keyframe;
  CSequenceInstance* instance;
};
// Keeps an id instead of a pointer because the moment runs later; the instance is looked up again
// at dispatch and skipped if it is gone.
struct PendingSpriteMoment {
  CKeyframe* keyframe;
  int32_t instanceId;
};

// What the current frame's heads crossed: messages and moments of the room's sequence elements (kept
// from their collection to the end of the update pass), messages of sprite sequences (kept until
// after the Step events).
std::vector<PendingMessage> g_pendingMessages;
// Reading the list in DispatchMoments does not empty it; the next Sequence_UpdateRoomSequences
// does.
std::vector<PendingMoment> g_pendingMoments;
std::vector<PendingMessage> g_pendingSpriteMessages;
std::vector<PendingSpriteMoment> g_pendingSpriteMoments;

// Calls the method value in slot, unbound, with instance as self and other; nothing for anything else.
void CallUnbound(RValue* slot, TdObjectBase* instance) {
  CScriptRef* method = slot != nullptr ? Code_MethodOf(slot) : nullptr;
  if (method == nullptr) return;
  // Overwriting the bound self with the number 0 makes the method run on the instance passed in,
  // not on whatever it was bound to. This changes the method value itself, so it stays unbound
  // after the call.
  RValue_FreeIfManaged(&method->m_boundSelf);
  RValue_InitReal(&method->m_boundSelf, 0);
  RValue result;
  RValue_InitUndefined(&result);
  Code_CallMethodValueAsSelf(instance, &result, slot, 0, nullptr);
  // The return value is not used, but it may hold a managed value such as a string, so it has to
  // be released.
  RValue_FreeIfManaged(&result);
}

// Null means that the pair has no member, and callers then call nothing. Type 3 with subtype 1
// gives "event_step_begin", while type 3 with subtype 5 gives null.
const char* StepMemberName(int32_t type, int32_t subtype) {
  if (type == 3) {
    switch (subtype) {
      case 0: return "event_step";
      case 1: return "event_step_begin";
      case 2: return "event_step_end";
      default: return nullptr;
    }
  }
  if (type == 7 && subtype == kOtherAsyncSystem) return "event_async_system";
  if (type == 7 && subtype == kOtherBroadcastMessage) return "event_broadcast_message";
  return nullptr;
}

// The type tag is tested before the cast, so the id of another kind of layer element gives null,
// just as an unknown id does.
CLayerSequenceElement* SequenceElement(CRoom* room, int32_t id) {
  CLayerElement* e = Layer_FindElement(room, id);
  return e != nullptr && e->type == eLayerElementType_Sequence ? static_cast<CLayerSequenceElement*>(e) : nullptr;
}

// The playback speed in frames per update: per second divided by the target game speed (nothing
// advances without one), or per update as it stands.
double FramesPerUpdate(const CSequence* sequence, double fps) {
  // A speed of 30 per second at a game speed of 60 gives 0.5 frames per update; with a nonzero
  // speed type the same 30 means 30 frames in each update.
  const double speed = sequence->m_playbackSpeed;
  if (sequence->m_playbackSpeedType != 0) return speed;
  return fps > 0 ? speed / fps : 0.0;
}

// The keyframes of store crossed between from and to, each handed to add in crossing order.
template <class Add>
void CollectRange(const IKeyframeStore* store, int32_t mode, double v, float length, float from, float to, float d,
                  bool wrapped, Add add) {
  if (store == nullptr || store->GetKeyCount() == 0) return;
  // The range search takes the sign from the direction alone, so a negative speed is folded into
  // it: v = -0.5 with d = 1 becomes v = 0.5 with d = -1.
  if (v < 0) {
    d = -d;
    v = -v;
  }
  // The reciprocal of the speed, so 0.5 frames per update gives 2.0 updates per frame. A speed of
  // 0 gives 0 and avoids the division.
  const float step = v > 0 ? float(1.0 / v) : 0.0f;
  // The crossed keys come back as up to two runs of indices, and a start of -1 marks an unused
  // run.
  int32_t starts[2], ends[2];
  if (!store->GetKeysInRange(mode, step, length, from, to, d, starts, ends, true, wrapped)) return;
  for (int32_t r = 0; r < 2; ++r) {
    if (starts[r] == -1) continue;
    // A run whose end lies below its start is walked downwards: start 4 and end 2 deliver keys 4,
    // 3, 2. The end test comes after add, so the end key is included and a run of one key is
    // delivered once.
    const int32_t dir = ends[r] >= starts[r] ? 1 : -1;
    for (int32_t k = starts[r];; k += dir) {
      add(store->GetKeyframe(k));
      if (k == ends[r]) break;
    }
  }
}

// A scale of 0 is left out of the product, so the result is then the unscaled speed. Otherwise it
// multiplies: 0.5 frames per update at scale 2 gives 1.0.
double ScaledSpeed(const CSequence* sequence, const CSequenceInstance* instance, double fps) {
  double v = FramesPerUpdate(sequence, fps);
  if (instance->m_speedScale != 0) v *= instance->m_speedScale;
  return v;
}

// Must run after the head has moved and wrapped, since the span searched is the previous to the
// current position and the wrap flag is this frame's. It only queues; the scripts run later, from
// DispatchMessages.
void CollectMessages(CSequenceInstance* instance, const CSequence* sequence, int32_t id, double fps) {
  CollectRange(sequence->m_messageEvents, sequence->m_playbackMode, ScaledSpeed(sequence, instance, fps),
               sequence->m_length, instance->m_previousHeadPosition, instance->m_headPosition, instance->m_headDirection,
               instance->m_wrappedThisFrame, [&](CKeyframe* k) { g_pendingMessages.push_back({k, id}); });
}

// Searches the same span as CollectMessages. The entry keeps the sequence instance because that
// becomes self when the moment runs.
void CollectMoments(CSequenceInstance* instance, const CSequence* sequence, double fps) {
  CollectRange(sequence->m_moments, sequence->m_playbackMode, ScaledSpeed(sequence, instance, fps), sequence->m_length,
               instance->m_previousHeadPosition, instance->m_headPosition, instance->m_headDirection,
               instance->m_wrappedThisFrame, [&](CKeyframe* k) { g_pendingMoments.push_back({k, instance}); });
}

// Every message text of the list's keyframes as an asynchronous map handed to the room's sequences
// and to the Broadcast Message events of the instances.
void DispatchMessages(std::vector<PendingMessage>& list, const char* eventType) {
  // A message event may queue more messages: the list is read by index.
  for (size_t n = 0; n < list.size(); ++n) {
    // Taken as a copy: a handler that queues another message can make the vector reallocate, which
    // would leave a reference dangling.
    const PendingMessage entry = list[n];
    // A keyframe without a key carries no texts.
    const auto* key = static_cast<const CMessageEventKey*>(Keyframe_GetFirstChannelKey(entry.keyframe));
    if (key == nullptr) continue;
    for (int32_t t = 0; t < key->m_messageCount; ++t) {
      // A null text is still broadcast, as an empty string.
      const char* text = key->m_messages[t] != nullptr ? key->m_messages[t] : "";
      // Each entry is a key, a number and a text. "element_id" passes a null text, so its number
      // counts; the other two pass 0.0 and their text.
      const int32_t map = DsMap_CreateFromPairs(3, "event_type", 0.0, eventType, "element_id", double(entry.id),
                                                static_cast<const char*>(nullptr), "message", 0.0, text);
      // The index alone cannot tell this map from a later one in the same slot, so its serial is
      // remembered for the check after the handlers.
      const CDS_Map* made = DsMap_Get(map);
      const uint64_t serial = made != nullptr ? made->Serial() : 0;
      // Both globals name the map only while the handlers run. They return to -1 afterwards, so
      // that later code does not read an index whose map is gone.
      g_AsyncLoad = map;
      g_EventData = map;
      // The room's sequences get the message before the object instances do.
      Sequence_CallStepEvents(Run_Room, kEventOther, kOtherBroadcastMessage);
      // A new stamp is taken for each text, which makes every broadcast a pass of its own.
      const int64_t stamp = Event_TakePassStamp();
      Event_ForEachInList(kEventOther, kOtherBroadcastMessage, stamp,
                          [](CInstance* i) { Event_Perform(i, i, kEventOther, kOtherBroadcastMessage); });
      {
        // The map goes as the object it was: a script that destroyed it and made another in its slot
        // keeps the new one.
        DsLock lock;
        const CDS_Map* now = DsMap_Get(map);
        if (made != nullptr && now != nullptr && now->Serial() == serial) delete static_cast<CDS_Map*>(DS_MapTable().Take(map));
      }
      g_AsyncLoad = -1;
      g_EventData = -1;
    }
  }
}

void DispatchMoments() {
  // The size is read again on each turn and the entry is copied, so the list may grow while a
  // moment's script runs.
  for (size_t n = 0; n < g_pendingMoments.size(); ++n) {
    const PendingMoment entry = g_pendingMoments[n];
    if (entry.keyframe == nullptr || entry.instance == nullptr) continue;
    CTrackKeyBase* key = Keyframe_GetFirstChannelKey(entry.keyframe);
    if (key == nullptr) continue;
    // The key's "event" member holds the code of the moment; the sequence instance serves as both
    // self and other.
    CallUnbound(key->GetMemberByName("event"), entry.instance);
  }
}

// ---- layer entries ----

int32_t CreateForElement(CRoom* room, CLayerSequenceElement* element) {
  // An index without a sequence creates nothing. The -1 returned is the same value that marks an
  // element without an instance.
  if (CSequenceManager::GetSequence(element->sequenceIndex) == nullptr) return -1;
  CSequenceInstance* instance = Sequence_CreateInstance();
  if (instance == nullptr) return -1;
  instance->m_sequence = element->sequenceIndex;
  instance->m_elementId = element->id;
  // Both positions start equal, so the starting position does not read as a move.
  instance->m_headPosition = instance->m_previousHeadPosition = element->headPosition;
  instance->m_speedScale = element->speedScale;
  room->AddSequenceElement(element->id);
  element->instanceId = instance->m_id;
  // Called last, when the element is in the room's list and carries the instance id, so a script
  // in event_create can already reach the instance through its element.
  Sequence_CallSequenceEvent(instance, 0);
  return instance->m_id;
}

// The order matters. The element leaves the room's list and drops its instance id first, so passes
// no longer reach the instance through it. The clean-up member then runs on an instance that is
// still alive, and destruction comes last.
void FreeForElement(CRoom* room, CLayerSequenceElement* element) {
  if (room != nullptr) room->RemoveSequenceElement(element->id);
  CSequenceInstance* instance = Sequence_GetInstance(element->instanceId);
  element->instanceId = -1;
  if (instance == nullptr) return;
  Sequence_CallSequenceEvent(instance, 12);
  Sequence_DestroyInstance(instance);
}

// Accepts a sequence struct, a name or a number, and gives -1 when the struct is of another kind
// or the number names no sequence. A sprite's own sequence also gives -1, because its m_index is
// set to that when it is read.
int32_t SequenceFromArgument(const RValue* arg) {
  if (RValue_GetKind(arg) == kKindStruct) {
    const TdObjectBase* o = arg->pObj;
    return o != nullptr && o->m_kind == kObjSequence ? static_cast<const CSequence*>(o)->m_index : -1;
  }
  if (RValue_GetKind(arg) == kKindString) {
    const char* name = RValue_GetStringText(arg);
    return name != nullptr ? Sequence_Find(name) : -1;
  }
  const int32_t index = Code_GetArgInt32(arg, 0);
  return Sequence_Exists(index) ? index : -1;
}

// When the instance is not found, out is left untouched. An instance whose sequence is missing
// still counts as found, with hasSequence false and length 0.
bool FindState(int32_t id, LayerSequenceState* out) {
  const CSequenceInstance* i = Sequence_GetInstance(id);
  if (i == nullptr) return false;
  out->headPosition = i->m_headPosition;
  out->previousHeadPosition = i->m_previousHeadPosition;
  out->headDirection = i->m_headDirection;
  out->speedScale = i->m_speedScale;
  out->paused = i->m_paused;
  out->finished = i->m_finished;
  const CSequence* s = CSequenceManager::GetSequence(i->m_sequence);
  out->hasSequence = s != nullptr;
  out->length = s != nullptr ? s->m_length : 0;
  return true;
}

// Setting both positions makes this a jump and not a move: going from 10 to 40 does not queue the
// keys between them.
void SetHead(int32_t id, float head) {
  if (CSequenceInstance* i = Sequence_GetInstance(id)) i->m_headPosition = i->m_previousHeadPosition = head;
}
void SetDirection(int32_t id, float direction) {
  if (CSequenceInstance* i = Sequence_GetInstance(id)) i->m_headDirection = direction;
}
// The scale multiplies the head's step, so 0 holds the head still without pausing the instance,
// and a negative scale moves it against its direction.
void SetSpeedScale(int32_t id, float scale) {
  if (CSequenceInstance* i = Sequence_GetInstance(id)) i->m_speedScale = scale;
}
void Pause(int32_t id) {
  if (CSequenceInstance* i = Sequence_GetInstance(id)) i->Pause();
}
void Play(int32_t id) {
  CSequenceInstance* i = Sequence_GetInstance(id);
  if (i == nullptr) return;
  i->Play();
  // A paused instance carries on where it stood; only a finished one is rewound. Playing backwards
  // restarts at the last frame, so a length of 60 gives 59, and otherwise the head goes to 0.
  if (!i->m_finished) return;
  if (i->m_headDirection < 0) {
    if (const CSequence* s = CSequenceManager::GetSequence(i->m_sequence))
      i->m_headPosition = i->m_previousHeadPosition = s->m_length - 1;
  } else {
    i->m_headPosition = i->m_previousHeadPosition = 0;
  }
  // Without this, Sequence_UpdateInstance would neither advance the head nor queue its keys.
  i->m_finished = false;
}

// On false, out keeps its old value. On true, the old value is released before the struct takes
// its place.
bool AsStruct(TdObjectBase* object, RValue* out) {
  if (object == nullptr) return false;
  RValue_FreeIfManaged(out);
  out->pObj = object;
  out->flags = 0;
  out->kind = kKindStruct;
  return true;
}
bool InstanceValue(int32_t id, RValue* out) { return AsStruct(Sequence_GetInstance(id), out); }
bool SequenceValue(int32_t id, RValue* out) {
  const CSequenceInstance* i = Sequence_GetInstance(id);
  return i != nullptr && AsStruct(CSequenceManager::GetSequence(i->m_sequence), out);
}
// An id without an instance passes null on, which Sequence_CallSequenceEvent ignores.
void CallEvent(int32_t id, int32_t kind) { Sequence_CallSequenceEvent(Sequence_GetInstance(id), kind); }

void AsyncEvent(int32_t subevent) { Sequence_CallStepEvents(Run_Room, kEventOther, subevent); }

}  // namespace

void Sequence_CallStepEvents(CRoom* room, int32_t type, int32_t subtype) {
  const char* name = StepMemberName(type, subtype);
  if (room == nullptr || name == nullptr || room->m_sequenceElements.empty()) return;
  // A member may add or remove elements: the walk is over the ids as they stood.
  const std::vector<int32_t> ids = room->m_sequenceElements;
  for (int32_t id : ids) {
    // Looked up again on each turn, because a member called earlier in the walk may have removed
    // this element.
    CLayerSequenceElement* element = SequenceElement(room, id);
    CSequenceInstance* instance = element != nullptr ? Sequence_GetInstance(element->instanceId) : nullptr;
    // Tested at the instance's own turn, so a member that pauses a later instance also keeps it
    // out of this pass.
    if (instance == nullptr || instance->m_paused || instance->m_finished) continue;
    CSequence* sequence = CSequenceManager::GetSequence(instance->m_sequence);
    if (sequence == nullptr) continue;
    CallUnbound(sequence->GetMemberByName(name), instance);
  }
}

// Unlike Sequence_CallStepEvents, this does not test for paused or finished, so event_clean_up
// also reaches an instance that has stopped playing. An unknown kind or subtype leaves the name
// null and calls nothing.
void Sequence_CallSequenceEvent(CSequenceInstance* instance, int32_t kind, int32_t subtype) {
  if (instance == nullptr) return;
  const char* name = nullptr;
  switch (kind) {
    case 0: name = "event_create"; break;
    case 1: name = "event_destroy"; break;
    case 12: name = "event_clean_up"; break;
    case 3: name = StepMemberName(3, subtype); break;
    default: break;
  }
  CSequence* sequence = CSequenceManager::GetSequence(instance->m_sequence);
  if (name == nullptr || sequence == nullptr) return;
  CallUnbound(sequence->GetMemberByName(name), instance);
}

// One update sets up the tracks on first use, moves and wraps the head, builds the placement
// matrix, evaluates the tracks and then queues the crossed keys. Messages and moments are not run
// here, so a caller that wants them must dispatch the lists afterwards.
void Sequence_UpdateInstance(CLayerSequenceElement* element, bool drawPass) {
  CSequenceInstance* instance = element != nullptr ? Sequence_GetInstance(element->instanceId) : nullptr;
  if (instance == nullptr) return;
  // An unchanged element is updated only outside the draw pass and while unfinished; a paused one
  // gets through until its setup is done. A nonzero changedFlags lets it through in every case,
  // and advancing below decides whether the head moves.
  if (element->changedFlags == 0 &&
      !(!drawPass && (!instance->m_paused || !instance->m_setupDone) && !instance->m_finished))
    return;
  instance->m_wrappedThisFrame = false;
  const CLayer* layer = element->layer;
  if (!instance->m_setupDone) {
    if (CSequence* sequence = CSequenceManager::GetSequence(instance->m_sequence)) {
      // Each push needs its pop, here and around the evaluation below, so a new early return
      // between the two would have to pop as well.
      SeqEval_PushObject(sequence);
      instance->SetupInstanceTracks(sequence->m_tracksHead, -1, -1, layer != nullptr ? layer->id : -1);
      instance->CreateAudioEmitters(sequence->m_tracksHead);
      SeqEval_PopObject();
    }
    // Set even when the sequence was not found, so the setup is attempted once per instance.
    instance->m_setupDone = true;
  }
  CSequence* sequence = CSequenceManager::GetSequence(instance->m_sequence);
  if (sequence == nullptr) return;
  SeqEval_PushObject(sequence);
  const double fps = Sequence_TargetFps();
  // Stored before the move, so that the span from previous to current position is just this
  // update's travel.
  instance->m_previousHeadPosition = instance->m_headPosition;
  const bool advancing = !drawPass && !instance->m_paused && !instance->m_finished;
  // With 0.5 frames per update, scale 2 and direction -1, the head moves by -1.
  if (advancing)
    instance->m_headPosition += float(double(instance->m_speedScale) * instance->m_headDirection * FramesPerUpdate(sequence, fps));
  bool finishedNow = false, wrapped = false;
  // Runs even when the head did not advance, so a position set from outside is handled too. It may
  // change both head and direction, which is why evaluation and collection come after it.
  Sequence_WrapHeadPosition(sequence, &instance->m_headPosition, &instance->m_headDirection, &finishedNow, &wrapped);
  instance->m_wrappedThisFrame = wrapped;

  // The element's placement: T(-origin) S(scale) Rz(angle) T(position + layer offset).
  float world[16];
  const float layerX = layer != nullptr ? layer->xOffset : 0, layerY = layer != nullptr ? layer->yOffset : 0;
  Matrix_Identity(world);
  // Skipped when every part has its default value, since the product would be the identity already
  // in world.
  if (sequence->m_xOrigin != 0 || sequence->m_yOrigin != 0 || element->x != 0 || element->y != 0 || element->angle != 0 ||
      layerX != 0 || layerY != 0 || element->xScale != 1 || element->yScale != 1) {
    // Each product goes into an array that is not one of its inputs. With origin 16, scale 2, no
    // rotation and x = 100, a local x of 20 lands at (20 - 16) * 2 + 100 = 108.
    float m[16], f[16], out[16];
    Matrix_Identity(m);
    m[12] = -sequence->m_xOrigin;
    m[13] = -sequence->m_yOrigin;
    Matrix_Identity(f);
    f[0] = element->xScale;
    f[5] = element->yScale;
    Matrix_Multiply(out, m, f);
    Matrix_BuildRotationZ(f, element->angle);
    Matrix_Multiply(m, out, f);
    Matrix_Identity(f);
    f[12] = element->x + layerX;
    f[13] = element->y + layerY;
    Matrix_Multiply(world, m, f);
  }
  Sequence_EvaluateTracks(element, sequence, instance, &instance->m_activeTracks, instance, world, nullptr,
                          sequence->m_tracksHead, instance->m_headPosition, instance->m_previousHeadPosition,
                          instance->m_headDirection, false);
  // Passes that do not move the head queue nothing; otherwise redrawing or changing a paused
  // element could queue keys again.
  if (advancing) {
    CollectMessages(instance, sequence, element->id, fps);
    CollectMoments(instance, sequence, fps);
  }
  if (finishedNow) {
    instance->SetInstancesOwner(false);
    // Each binding is reset to -1 after its sound is stopped, so that a later pass does not stop
    // the same sound id again.
    instance->m_audioBindings.ForEach([](const SeqPath&, AudioBinding& b) {
      if (b.sound != -1) Audio_StopSound(b.sound);
      b.sound = -1;
    });
  }
  // Assigned on every update and not merely raised, so a finished instance that comes through
  // because of changedFlags counts as playing again if the wrap reports no end.
  instance->m_finished = finishedNow;
  element->changedFlags = 0;
  SeqEval_PopObject();
}

// Works in two phases: all elements are updated and only queue their keys, then all messages go
// out, followed by all moments. Their scripts therefore find the other sequences of the room
// already updated for this frame.
void Sequence_UpdateRoomSequences(CRoom* room) {
  // Emptied before the room is tested, so entries from an earlier pass do not survive into a frame
  // without sequences.
  g_pendingMessages.clear();
  g_pendingMoments.clear();
  if (room == nullptr || room->m_sequenceElements.empty()) return;
  // A copy, so the walk does not depend on the room's own list staying unchanged during the
  // updates.
  const std::vector<int32_t> ids = room->m_sequenceElements;
  for (int32_t id : ids)
    if (CLayerSequenceElement* element = SequenceElement(room, id)) Sequence_UpdateInstance(element, false);
  DispatchMessages(g_pendingMessages, "sequence event");
  DispatchMoments();
}

// Sprites have no sequence instance, so speed, direction and span arrive as arguments. speedFactor
// takes the place of m_speedScale, and here too a factor of 0 leaves the speed unscaled.
void Sequence_CollectMessageEvents(CSequence* sequence, int32_t id, float frameRate, float speedFactor, float direction,
                                   float from, float to) {
  if (sequence == nullptr) return;
  double v = FramesPerUpdate(sequence, frameRate);
  if (speedFactor != 0) v *= speedFactor;
  CollectRange(sequence->m_messageEvents, sequence->m_playbackMode, v, sequence->m_length, from, to, direction, false,
               [&](CKeyframe* k) { g_pendingSpriteMessages.push_back({k, id}); });
}

// instanceId names an object instance, which becomes self and other when
// Sequence_DispatchSpriteMessages runs the moment.
void Sequence_CollectSpriteMoments(CSequence* sequence, int32_t instanceId, float frameRate, float speedFactor,
                                   float direction, float from, float to) {
  if (sequence == nullptr) return;
  double v = FramesPerUpdate(sequence, frameRate);
  if (speedFactor != 0) v *= speedFactor;
  CollectRange(sequence->m_moments, sequence->m_playbackMode, v, sequence->m_length, from, to, direction, false,
               [&](CKeyframe* k) { g_pendingSpriteMoments.push_back({k, instanceId}); });
}

void Sequence_DispatchSpriteMessages() {
  DispatchMessages(g_pendingSpriteMessages, "sprite event");
  // A moment may queue more: the list is read by index. An instance destroyed since its step misses
  // its moments.
  for (size_t n = 0; n < g_pendingSpriteMoments.size(); ++n) {
    const PendingSpriteMoment entry = g_pendingSpriteMoments[n];
    CInstance* instance = Instance_FindById(entry.instanceId);
    if (instance == nullptr || instance->IsAbsent()) continue;
    CTrackKeyBase* key = Keyframe_GetFirstChannelKey(entry.keyframe);
    if (key != nullptr) CallUnbound(key->GetMemberByName("event"), instance);
  }
}
// Has to follow the dispatch, which leaves both lists filled; without it the same entries would
// run again the next time.
void Sequence_ClearSpriteMessages() {
  g_pendingSpriteMessages.clear();
  g_pendingSpriteMoments.clear();
}

// The entries hold plain pointers to keyframes and sequence instances, so they must not outlast
// the objects they point to.
void Sequence_ClearPendingLists() {
  g_pendingMessages.clear();
  g_pendingMoments.clear();
  g_pendingSpriteMessages.clear();
  g_pendingSpriteMoments.clear();
}

void Sequence_InstallPlayback() {
  g_LayerNeighbours.createSequenceInstance = CreateForElement;
  g_LayerNeighbours.freeSequenceInstance = FreeForElement;
  // The values are matched by position, so their order has to follow the member order of the
  // table.
  g_LayerNeighbours.sequences = {SequenceFromArgument, FindState, SetHead,      SetDirection,  SetSpeedScale, Pause,
                                 Play,                 InstanceValue, SequenceValue, CallEvent};
  g_EventPassNeighbours.sequencesAsync = AsyncEvent;
}
