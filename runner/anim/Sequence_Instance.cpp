// Sequence_Instance: the instance table, the binding walks of playing sequences, the head's playback
// modes and the sequences a room record shows.
#include "anim/Sequence_Instance.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include "anim/Sequence_Format.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Particle_Main.h"
#include "anim/Sequence_Evaluate.h"
#include "anim/Sequence_Members.h"
#include "audio/Audio_Main.h"
#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "draw/Sprite_Draw.h"
#include "objects/Instance_Class.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

namespace {

// An instance's id is its index here, and an empty slot holds null. g_instanceCount counts the
// filled slots, so each place that fills or empties a slot must change the count with it.
CSequenceInstance** g_instances = nullptr;
int32_t g_instanceCount = 0;
int32_t g_instanceCapacity = 0;

GCCachedObject g_instancePrototype;

// A sequence that shows itself through a sequence track would nest forever: walks stop this deep.
constexpr int32_t kMaxNestedSequences = 32;
// A replacement below this is an object index, from it up an instance id.
constexpr int32_t kFirstReplacementInstanceId = 10000;

CInstance* NoCreate(int32_t, float, float, int32_t, TdObjectBase*, TdObjectBase*) { return nullptr; }
void NoDestroy(TdObjectBase*) {}
constexpr SequenceInstanceNeighbours kInstanceDefaults = {NoCreate, NoCreate, NoDestroy};

// Declared ahead because WalkTrack and WalkTracks call each other.
template <class Fn>
void WalkTracks(CSequenceBaseTrack* tracks, int32_t type, int32_t sequenceDepth, int32_t trackDepth, Fn& key);

// Calls key(channel key) for each key of the track when it has the type, then walks what it holds: the
// sequences its keys show (a sequence track), its mask and subject (a clip-mask track) and its
// sub-tracks. The track, keyframe and nested key and sequence are on the evaluation stack meanwhile.
template <class Fn>
void WalkTrack(CSequenceBaseTrack* track, int32_t type, int32_t sequenceDepth, int32_t trackDepth, Fn& key) {
  // Depths 0 to kSeqMaxTrackDepth are walked. The test comes before the push, so a track that is
  // refused leaves the evaluation stack as it was.
  if (trackDepth > kSeqMaxTrackDepth) return;
  SeqEval_PushObject(track);
  // Only tracks of the wanted type and sequence tracks have keys of interest here. For any other
  // track the store stays null and the key loop is skipped, while its sub-tracks are still walked
  // below.
  IKeyframeStore* store = track->m_type == type || track->m_type == kSeqTrackSequence ? track->GetKeyframeStore() : nullptr;
  for (int32_t k = 0; store != nullptr && k < store->GetKeyCount(); ++k) {
    CKeyframe* keyframe = store->GetKeyframe(k);
    SeqEval_PushObject(keyframe);
    keyframe->m_channels->ForEach([&](KeyChannelMap::Entry& e) {
      CTrackKeyBase* channelKey = e.value;
      // The wanted type is tested before the key is read as a sequence key, since the cast below
      // holds only for sequence tracks. The channel key is not on the stack yet at this call: a
      // callback that needs it in the path pushes and pops it itself.
      if (track->m_type == type) {
        key(channelKey);
        return;
      }
      CSequence* nested = CSequenceManager::GetSequence(static_cast<CSequenceTrackKey*>(channelKey)->m_sequenceIndex);
      // The outermost sequence has depth 0 and the last one entered has depth 32. That bound is
      // what ends the walk of a sequence that shows itself, directly or through others.
      if (nested == nullptr || sequenceDepth >= kMaxNestedSequences) return;
      // Both the key and the sequence go on the stack, so the same nested sequence shown by two
      // keys gives its tracks two different paths, and so separate bindings. Track depth starts
      // again at 0 inside it.
      SeqEval_PushObject(channelKey);
      SeqEval_PushObject(nested);
      WalkTracks(nested->m_tracksHead, type, sequenceDepth + 1, 0, key);
      SeqEval_PopObject();
      SeqEval_PopObject();
    });
    SeqEval_PopObject();
  }
  // The mask and the subject hang off their own pointers and not off the sub-track list, so they
  // need a visit of their own. They are walked before the sub-tracks, which fixes the order in
  // which their keys are met.
  if (track->m_type == kSeqTrackClipMask) {
    auto* clip = static_cast<CSequenceClipMaskTrack*>(track);
    if (clip->m_mask != nullptr) WalkTrack(clip->m_mask, type, sequenceDepth, trackDepth + 1, key);
    if (clip->m_subject != nullptr) WalkTrack(clip->m_subject, type, sequenceDepth, trackDepth + 1, key);
  }
  WalkTracks(track->m_subTracksHead, type, sequenceDepth, trackDepth + 1, key);
  SeqEval_PopObject();
}

template <class Fn>
void WalkTracks(CSequenceBaseTrack* tracks, int32_t type, int32_t sequenceDepth, int32_t trackDepth, Fn& key) {
  for (CSequenceBaseTrack* track = tracks; track != nullptr; track = track->m_next)
    WalkTrack(track, type, sequenceDepth, trackDepth, key);
}

// ---- script members ----

using sequence_members::IndexArg;
using sequence_members::RefuseIndex;
using sequence_members::SetNumber;
// The kind tag is checked before the cast. A null answer makes the accessors below hand back the
// result untouched.
CSequenceInstance* InstanceOf(TdObjectBase* self) {
  return self != nullptr && self->m_kind == kObjSequenceInstance ? static_cast<CSequenceInstance*>(self) : nullptr;
}

// Gives the sequence struct while the index names one, and the bare index otherwise. RefuseIndex
// is told where the array index sits in args: 0 for a getter, 1 for a setter, whose args[0] is the
// value.
RValue* GetSequence(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  if (i == nullptr || RefuseIndex(args, 0)) return result;
  if (CSequence* sequence = CSequenceManager::GetSequence(i->m_sequence)) {
    // The old value is released before its fields are overwritten, as its managed content could
    // not be reached afterwards.
    RValue_FreeIfManaged(result);
    result->pObj = sequence;
    result->flags = 0;
    result->kind = kKindStruct;
    return result;
  }
  return SetNumber(result, i->m_sequence);
}

// Accepts a sequence struct or an index. A refused value prints a message and leaves the old
// sequence in place. Only m_sequence changes: the head, the active tracks and the bindings stay as
// they were.
RValue* SetSequence(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  if (i == nullptr || RefuseIndex(args, 1)) return result;
  int32_t index;
  if (RValue_GetKind(args[0]) == kKindStruct) {
    TdObjectBase* object = args[0]->pObj;
    if (object == nullptr) {
      DebugConsole->Output("sequence property - invalid sequence specified\n");
      return result;
    }
    if (object->m_kind != kObjSequence) {
      DebugConsole->Output("sequence property - specified object is not a sequence\n");
      return result;
    }
    index = static_cast<CSequence*>(object)->m_index;
  } else {
    index = RValue_ToInt32(args[0]);
    if (CSequenceManager::GetSequence(index) == nullptr) {
      DebugConsole->Output("sequence property - specified sequence does not exist\n");
      return result;
    }
  }
  i->m_sequence = index;
  // The instance holds an index and not a pointer, but Mark reaches the sequence through it, so
  // the collector must be told of the new reference as for a stored pointer.
  if (CSequence* sequence = CSequenceManager::GetSequence(index)) GC_WriteBarrier(i, sequence);
  DebugConsole->Output("setting sequence ID %d!!!\n", index);
  return result;
}

RValue* GetHeadPosition(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  return i == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, i->m_headPosition);
}
RValue* SetHeadPosition(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  if (i == nullptr || RefuseIndex(args, 1)) return result;
  float head = float(RValue_AsReal(args[0]));
  // Written as a negated comparison so that NaN becomes 0 too, just like a negative head.
  if (!(head > 0)) head = 0;
  if (const CSequence* sequence = CSequenceManager::GetSequence(i->m_sequence))
    if (head > sequence->m_length) head = sequence->m_length;
  // Both positions move together, so no stretch is left between the previous and the current head.
  // With a length of 60, setting 75 puts both at 60.
  i->m_headPosition = i->m_previousHeadPosition = head;
  return result;
}

RValue* GetHeadDirection(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  return i == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, i->m_headDirection);
}
RValue* SetHeadDirection(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  if (i == nullptr || RefuseIndex(args, 1)) return result;
  // Only the sign counts: -2.5 stores -1 and 0.1 stores 1. Zero and NaN pass neither test and keep
  // the present direction, so the field stays 1 or -1 through this setter.
  const double d = RValue_AsReal(args[0]);
  if (d > 0) i->m_headDirection = 1;
  else if (d < 0) i->m_headDirection = -1;
  return result;
}

RValue* GetSpeedScale(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  return i == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, i->m_speedScale);
}
// The factor is stored without limits, so zero and negative values are kept as given.
RValue* SetSpeedScale(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  if (i != nullptr && !RefuseIndex(args, 1)) i->m_speedScale = float(RValue_AsReal(args[0]));
  return result;
}

RValue* GetVolume(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  return i == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, i->m_volume);
}
RValue* SetVolume(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  if (i == nullptr || RefuseIndex(args, 1)) return result;
  // Negative values and NaN become 0, as neither is greater than 0. There is no upper limit.
  const float volume = float(RValue_AsReal(args[0]));
  i->m_volume = volume > 0 ? volume : 0;
  return result;
}

RValue* GetPaused(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  return i == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, i->m_paused ? 1 : 0);
}
RValue* GetFinished(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  return i == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, i->m_finished ? 1 : 0);
}
// The evaluation nodes of the top-level tracks, in list order (none before the first update).
RValue* GetActiveTracks(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  if (i == nullptr) return result;
  // The list is built anew on each read by following the nodes' next links. The index in args is
  // passed on to GetObjects, which is why RefuseIndex is not called here.
  std::vector<TdObjectBase*> nodes;
  for (TrackEvalNode* n = i->m_activeTracks; n != nullptr; n = n->m_next) nodes.push_back(n);
  return sequence_members::GetObjects(result, args, nodes);
}

// The id of the current room's sequence element that shows the instance: the cached one while it
// still does, else the first found in layer and element order; -1 when none.
RValue* GetElementId(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CSequenceInstance* i = InstanceOf(self);
  if (i == nullptr || RefuseIndex(args, 0)) return result;
  // Set first, so that each path below that finds no element already has its answer.
  SetNumber(result, -1);
  if (Run_Room == nullptr) {
    i->m_elementId = -1;
    return result;
  }
  // The type is tested before the cast, as only a sequence element has an instanceId to compare.
  auto shows = [&](const CLayerElement* e) {
    return e != nullptr && e->type == eLayerElementType_Sequence &&
           static_cast<const CLayerSequenceElement*>(e)->instanceId == i->m_id;
  };
  // The cached id is looked up and tested again on each read, because the element may have gone or
  // the current room may be another one. A cache that fails falls through to the full search,
  // which renews it or resets it to -1.
  if (i->m_elementId != -1 && shows(Layer_FindElement(Run_Room, i->m_elementId))) return SetNumber(result, i->m_elementId);
  for (CLayer* layer = Run_Room->m_layers.first; layer != nullptr; layer = layer->next)
    for (CLayerElement* e = layer->elements.first; e != nullptr; e = e->next)
      if (shows(e)) {
        i->m_elementId = e->id;
        return SetNumber(result, e->id);
      }
  i->m_elementId = -1;
  return result;
}

// This getter and the next read globals and ignore self, so every sequence instance shows the same
// two values.
RValue* GetAsyncLoad(TdObjectBase*, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  return RefuseIndex(args, 0) ? result : SetNumber(result, g_AsyncLoad);
}
RValue* GetEventData(TdObjectBase*, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  return RefuseIndex(args, 0) ? result : SetNumber(result, g_EventData);
}

#define ROW(name, get, set) {name, reinterpret_cast<void*>(get), reinterpret_cast<void*>(set)}
// A row with a null setter has no function for writing. The casts to void* hide the signatures
// from the compiler, so each function listed must keep the same parameter list as its neighbours.
const NativePropertyRow kInstanceRows[] = {
    ROW("sequence", GetSequence, SetSequence),
    ROW("headPosition", GetHeadPosition, SetHeadPosition),
    ROW("headDirection", GetHeadDirection, SetHeadDirection),
    ROW("speedScale", GetSpeedScale, SetSpeedScale),
    ROW("volume", GetVolume, SetVolume),
    {"paused", reinterpret_cast<void*>(GetPaused), nullptr},
    {"finished", reinterpret_cast<void*>(GetFinished), nullptr},
    {"activeTracks", reinterpret_cast<void*>(GetActiveTracks), nullptr},
    {"elementID", reinterpret_cast<void*>(GetElementId), nullptr},
    {"async_load", reinterpret_cast<void*>(GetAsyncLoad), nullptr},
    {"event_data", reinterpret_cast<void*>(GetEventData), nullptr},
};
#undef ROW

}  // namespace

// Starts as a copy of the do-nothing set, and can be put back to it through
// SequenceInstanceNeighbours_Defaults.
SequenceInstanceNeighbours g_SequenceInstanceNeighbours = kInstanceDefaults;
const SequenceInstanceNeighbours& SequenceInstanceNeighbours_Defaults() { return kInstanceDefaults; }

// ---- the instance ----

CSequenceInstance::CSequenceInstance() {
  m_kind = kObjSequenceInstance;
  TdObjectBase::InitNativePrototype(this, &g_instancePrototype, "SequenceInstance", "SequenceInstancePrototype",
                                    kInstanceRows, int32_t(std::size(kInstanceRows)));
}

CSequenceInstance::~CSequenceInstance() = default;

// The slot is emptied only if it still holds this very object. After Sequence_DestroyInstance has
// cleared it, or a newer instance has taken it over, the count must not go down a second time.
// StopAudio may also have run before: it leaves its map empty, so a repeat does nothing.
void CSequenceInstance::Detach() {
  StopAudio();
  if (m_id >= 0 && m_id < g_instanceCapacity && g_instances[m_id] == this) {
    g_instances[m_id] = nullptr;
    --g_instanceCount;
  }
}

// When the base class answers false nothing more is pushed. Otherwise the sequence and the bound
// instances are looked up by id and pushed with the first evaluation node, as they are references
// the base class cannot know of.
bool CSequenceInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  Sequence_PushMark(this, CSequenceManager::GetSequence(m_sequence));
  Sequence_PushMark(this, m_activeTracks);
  m_instanceBindings.ForEach([&](const SeqPath&, InstanceBinding& b) {
    if (b.instanceId >= 0) Sequence_PushMark(this, Instance_FindById(b.instanceId));
  });
  return true;
}

// The handler meets each instance key with one of three cases: its binding is replaced, it has a
// binding already, or it is new. A binding that has its instance is left alone, so walking the
// same tracks again makes no second copy.
void CSequenceInstance::SetupInstanceTracks(CSequenceBaseTrack* tracks, int32_t replaceObject, int32_t replacement,
                                            int32_t layerId) {
  // Layer -1 means depth 0 instead of a layer. A failed creation gives -1, the same mark as a
  // binding without an instance. The barrier is needed because Mark will reach the new instance
  // through the binding.
  auto create = [&](int32_t object) -> int32_t {
    CInstance* made = layerId == -1 ? g_SequenceInstanceNeighbours.createAtDepth(object, 0, 0, 0, this, nullptr)
                                    : g_SequenceInstanceNeighbours.createOnLayer(object, 0, 0, layerId, this, nullptr);
    if (made == nullptr) return -1;
    GC_WriteBarrier(this, made);
    return made->m_id;
  };
  auto handle = [&](CTrackKeyBase* channelKey) {
    auto* key = static_cast<CInstanceTrackKey*>(channelKey);
    const int32_t object = key->m_objectIndex;
    if (object == -1) return;
    // The key is pushed before the path is read, so the path ends in this key and two keys of one
    // track get separate bindings.
    SeqEval_PushObject(key);
    const SeqPath path = SeqEval_CurrentPath();
    InstanceBinding* bound = m_instanceBindings.Get(path);
    if (replaceObject == -3 || replaceObject == object) {
      // The old binding goes before the new one is inserted under the same path. Its instance is
      // destroyed only if it was made here: one handed in by id belongs to someone else and lives
      // on.
      if (bound != nullptr) {
        if (bound->owned && bound->instanceId >= 0)
          if (CInstance* old = Instance_FindById(bound->instanceId)) g_SequenceInstanceNeighbours.destroyInstance(old);
        m_instanceBindings.Erase(path);
      }
      InstanceBinding binding;
      binding.key = key;
      // An object index is only noted here and nothing is created. With replaceObject 5 and
      // replacement 7, keys naming 5 get a binding with object 7, and a later walk that replaces
      // nothing creates it in the branch below. A replacement of 10000 or more is bound at once,
      // without ownership.
      if (replacement < kFirstReplacementInstanceId) {
        binding.object = replacement;
        binding.owned = true;
      } else {
        binding.instanceId = replacement;
        if (CInstance* given = Instance_FindById(replacement)) GC_WriteBarrier(this, given);
      }
      m_instanceBindings.Insert(path, binding);
    } else if (bound != nullptr) {
      // Reached for a binding that names an object but has no instance: one left by a replacement,
      // or one whose instance ReleaseInstances let go.
      if (bound->object >= 0 && bound->instanceId < 0) {
        const int32_t made = create(bound->object);
        // Creation runs events that may bind more keys: the binding is looked up again.
        if (InstanceBinding* again = m_instanceBindings.Get(SeqEval_CurrentPath())) again->instanceId = made;
      }
    } else {
      // The binding is filled in locally and inserted after create returns, since the events that
      // creation runs may change the map meanwhile.
      InstanceBinding binding;
      binding.key = key;
      binding.instanceId = create(object);
      binding.owned = true;
      m_instanceBindings.Insert(SeqEval_CurrentPath(), binding);
    }
    SeqEval_PopObject();
  };
  WalkTracks(tracks, kSeqTrackInstance, 0, 0, handle);
}

void CSequenceInstance::CreateAudioEmitters(CSequenceBaseTrack* tracks) {
  auto handle = [&](CTrackKeyBase* channelKey) {
    // Keys without a sound are left before the push, which keeps pushes and pops paired.
    if (static_cast<CAudioTrackKey*>(channelKey)->m_soundIndex == -1) return;
    SeqEval_PushObject(channelKey);
    // Looked up by the whole path, not its hash alone: two paths never share an emitter.
    if (m_audioBindings.Find(SeqEval_CurrentPath()) < 0) {
      // Only an emitter that really exists is recorded. After a failure the path stays unbound, so
      // the next walk tries again. No sound is started here.
      const int32_t emitter = Audio_EmitterCreate();
      if (Audio_EmitterExists(emitter)) {
        AudioBinding binding;
        binding.emitter = emitter;
        m_audioBindings.Insert(SeqEval_CurrentPath(), binding);
      }
    }
    SeqEval_PopObject();
  };
  WalkTracks(tracks, kSeqTrackAudio, 0, 0, handle);
}

// The flag and the owner pointer change together. Instances are looked up by id each time, so one
// that has gone is passed over. The barrier runs from the instance to this object, as the instance
// is the one that gains a pointer.
void CSequenceInstance::SetInstancesOwner(bool on) {
  m_instanceBindings.ForEach([&](const SeqPath&, InstanceBinding& b) {
    CInstance* instance = b.instanceId >= 0 ? Instance_FindById(b.instanceId) : nullptr;
    if (instance == nullptr) return;
    if (on) {
      instance->m_Instflags |= kInstInSequence;
      instance->m_pSequenceInstance = this;
      GC_WriteBarrier(instance, this);
    } else {
      instance->m_Instflags &= ~kInstInSequence;
      instance->m_pSequenceInstance = nullptr;
    }
  });
}

void CSequenceInstance::ReleaseInstances() {
  m_instanceBindings.ForEach([&](const SeqPath&, InstanceBinding& b) {
    if (b.instanceId < 0) return;
    if (CInstance* instance = Instance_FindById(b.instanceId)) {
      // The flags and the pointer back are cleared before the destroy call, so the instance is no
      // longer tied to this object while it is being destroyed.
      instance->m_Instflags &= ~(kInstInSequence | kInstOwnedBySequence);
      instance->m_pSequenceInstance = nullptr;
      if (b.owned) g_SequenceInstanceNeighbours.destroyInstance(instance);
    }
    // Cleared even when the lookup found nothing, so a second call skips the binding and a later
    // instance is never mistaken for it.
    b.instanceId = -1;
  });
}

void CSequenceInstance::StopAudio() {
  m_audioBindings.ForEach([](const SeqPath&, AudioBinding& b) {
    if (b.sound >= 0) Audio_StopSound(b.sound);
    if (b.emitter >= 0 && Audio_EmitterExists(b.emitter)) Audio_EmitterFree(b.emitter);
  });
  // Emptying the map makes a second call harmless and lets CreateAudioEmitters build new emitters
  // for the same paths.
  m_audioBindings.Clear();
}

// Bound instances are let go while paused, but their bindings stay. Play clears the flag and
// resumes the sounds; it does not set the owner again itself.
void CSequenceInstance::Pause() {
  if (m_paused) return;
  m_paused = true;
  m_audioBindings.ForEach([](const SeqPath&, AudioBinding& b) {
    if (b.sound >= 0 && !Audio_IsPaused(b.sound)) Audio_PauseSound(b.sound);
  });
  SetInstancesOwner(false);
}

void CSequenceInstance::Play() {
  if (!m_paused) return;
  m_paused = false;
  m_audioBindings.ForEach([](const SeqPath&, AudioBinding& b) {
    if (b.sound >= 0 && Audio_IsPaused(b.sound)) Audio_ResumeSound(b.sound);
  });
}

// ---- the instance table ----

CSequenceInstance* Sequence_CreateInstance() {
  // Capacity goes 0, 1, 2, 4, 8. The added slots are set to null by hand because Realloc leaves
  // them undefined, and a null slot is what the search below takes as free.
  if (g_instanceCount == g_instanceCapacity) {
    const int32_t grown = g_instanceCapacity == 0 ? 1 : g_instanceCapacity * 2;
    g_instances = static_cast<CSequenceInstance**>(
        MemoryManager::Realloc(g_instances, sizeof(CSequenceInstance*) * size_t(grown), __FILE__, __LINE__));
    for (int32_t i = g_instanceCapacity; i < grown; ++i) g_instances[i] = nullptr;
    g_instanceCapacity = grown;
  }
  // The lowest free slot is taken; one exists because a full table has just grown. Ids are
  // therefore reused: with 0, 1 and 2 in use, destroying 1 gives the next instance id 1, so an id
  // kept from before may name a different instance.
  int32_t slot = 0;
  while (g_instances[slot] != nullptr) ++slot;
  auto* instance = new CSequenceInstance();
  g_instances[slot] = instance;
  instance->m_id = slot;
  ++g_instanceCount;
  GCObjectContainer::Add(instance);
  return instance;
}

CSequenceInstance* Sequence_GetInstance(int32_t id) {
  return id >= 0 && id < g_instanceCapacity ? g_instances[id] : nullptr;
}

int32_t CSequenceInstance::ParticleSystemOf(int32_t trackId) const {
  for (const auto& [track, system] : m_particleSystems)
    if (track == trackId) return system;
  return -1;
}

// The slot is emptied last, so the id still finds this instance while its bound instances are
// being destroyed. The comparison with the slot keeps a second call from lowering the count again.
void Sequence_DestroyInstance(CSequenceInstance* instance) {
  if (instance == nullptr) return;
  instance->ReleaseInstances();
  instance->StopAudio();
  for (const auto& entry : instance->m_particleSystems)
    if (entry.second >= 0) ParticleSystem_Destroy(entry.second);
  instance->m_particleSystems.clear();
  instance->m_particleKeys.clear();
  if (Sequence_GetInstance(instance->m_id) == instance) {
    g_instances[instance->m_id] = nullptr;
    --g_instanceCount;
    GCObjectContainer::Remove(instance);
  }
}

int32_t Sequence_InstanceCount() { return g_instanceCount; }

void Sequence_FreeInstances() {
  for (int32_t i = 0; i < g_instanceCapacity; ++i) {
    CSequenceInstance* instance = g_instances[i];
    if (instance == nullptr) continue;
    // Slot and count are settled before Remove, so a Detach that follows finds the slot no longer
    // its own and does not count it again.
    g_instances[i] = nullptr;
    --g_instanceCount;
    GCObjectContainer::Remove(instance);
  }
  MemoryManager::Free(g_instances);
  g_instances = nullptr;
  // With capacity 0 Sequence_GetInstance answers null for every id, and the next creation starts a
  // new table of one slot.
  g_instanceCapacity = 0;
}

std::vector<int32_t> Sequence_CollectObjects(CSequence* sequence) {
  std::vector<int32_t> objects;
  if (sequence == nullptr) return objects;
  // The list is searched for each key to keep the order in which objects were met, which a set
  // would lose. Keys naming 4, 7, -1, 4 give 4, 7.
  auto collect = [&](CTrackKeyBase* key) {
    const int32_t object = static_cast<CInstanceTrackKey*>(key)->m_objectIndex;
    if (object == -1) return;
    for (int32_t known : objects)
      if (known == object) return;
    objects.push_back(object);
  };
  const int32_t depth = SeqEval_Depth();
  WalkTracks(sequence->m_tracksHead, kSeqTrackInstance, 0, 0, collect);
  // The walk pushes what it enters; nothing is left behind.
  while (SeqEval_Depth() > depth) SeqEval_PopObject();
  return objects;
}

// ---- what a placed sequence builds ----

namespace {

// The limit is tested by subtraction before adding, as the sum itself would wrap round to a small
// number.
uint64_t Saturated(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void Grow(SequenceTreeSize* size, const SequenceTreeSize& more) {
  size->tracks = Saturated(size->tracks, more.tracks);
  size->instances = Saturated(size->instances, more.instances);
  size->emitters = Saturated(size->emitters, more.emitters);
}

// The walks of WalkTrack counted without being made: a sequence shown at a nesting depth builds the
// same below it wherever it is shown, so each (sequence, depth) is counted once and the count of a
// tree that doubles at every level costs no more than the levels.
class TreeMeasure {
 public:
  // Each nested call goes one level deeper and stops at the limit, so a sequence that shows itself
  // never waits for its own unfinished entry. Say A shows B with two keys, B shows C with two
  // keys, and each has one track: C counts 1 track, B 1 + 2 * 1 = 3 and A 1 + 2 * 3 = 7, with each
  // measured once.
  SequenceTreeSize OfSequence(CSequence* sequence, int32_t depth) {
    // Depth runs from 0 to 32, so a factor of 33 gives every pair its own number: index 2 at depth
    // 5 becomes 71.
    const uint64_t key = uint64_t(uint32_t(sequence->m_index)) * (kMaxNestedSequences + 1) + uint64_t(depth);
    if (auto found = m_sizes.find(key); found != m_sizes.end()) return found->second;
    SequenceTreeSize size;
    for (CSequenceBaseTrack* t = sequence->m_tracksHead; t != nullptr; t = t->m_next) Grow(&size, OfTrack(t, depth, 0));
    m_sizes.emplace(key, size);
    return size;
  }

 private:
  // The limits and the children visited must match WalkTrack, and the skipped keys must match the
  // handlers of the two set-up walks; otherwise the totals no longer tell what those walks build.
  SequenceTreeSize OfTrack(CSequenceBaseTrack* track, int32_t depth, int32_t trackDepth) {
    SequenceTreeSize size;
    if (trackDepth > kSeqMaxTrackDepth) return size;
    size.tracks = 1;
    const int32_t type = track->m_type;
    IKeyframeStore* store = type == kSeqTrackSequence || type == kSeqTrackInstance || type == kSeqTrackAudio
                                ? track->GetKeyframeStore()
                                : nullptr;
    for (int32_t k = 0; store != nullptr && k < store->GetKeyCount(); ++k)
      store->GetKeyframe(k)->m_channels->ForEach([&](KeyChannelMap::Entry& e) {
        if (type == kSeqTrackInstance) {
          if (static_cast<CInstanceTrackKey*>(e.value)->m_objectIndex != -1) size.instances = Saturated(size.instances, 1);
        } else if (type == kSeqTrackAudio) {
          if (static_cast<CAudioTrackKey*>(e.value)->m_soundIndex != -1) size.emitters = Saturated(size.emitters, 1);
        } else if (depth < kMaxNestedSequences) {
          // Only sequence tracks get this far, because the store was fetched for just three types
          // and the other two are handled above.
          CSequence* nested = CSequenceManager::GetSequence(static_cast<CSequenceTrackKey*>(e.value)->m_sequenceIndex);
          if (nested != nullptr) Grow(&size, OfSequence(nested, depth + 1));
        }
      });
    if (type == kSeqTrackClipMask) {
      auto* clip = static_cast<CSequenceClipMaskTrack*>(track);
      if (clip->m_mask != nullptr) Grow(&size, OfTrack(clip->m_mask, depth, trackDepth + 1));
      if (clip->m_subject != nullptr) Grow(&size, OfTrack(clip->m_subject, depth, trackDepth + 1));
    }
    for (CSequenceBaseTrack* t = track->m_subTracksHead; t != nullptr; t = t->m_next)
      Grow(&size, OfTrack(t, depth, trackDepth + 1));
    return size;
  }

  std::unordered_map<uint64_t, SequenceTreeSize> m_sizes;
};

}  // namespace

std::vector<SequenceTreeSize> Sequence_TreeSizes() {
  // A negative capacity is raised to 0 first, as the cast to size_t would turn it into a huge
  // size.
  std::vector<SequenceTreeSize> sizes(size_t(std::max(0, CSequenceManager::Capacity())));
  // One measure serves the whole table, so a count made for one sequence is reused by the others
  // that show it at the same depth.
  TreeMeasure measure;
  for (size_t i = 0; i < sizes.size(); ++i)
    if (CSequence* sequence = CSequenceManager::GetSequence(int32_t(i))) sizes[i] = measure.OfSequence(sequence, 0);
  return sizes;
}

std::vector<std::pair<int32_t, int32_t>> Sequence_ParticleKeys(CSequence* sequence) {
  std::vector<std::pair<int32_t, int32_t>> keys;
  if (sequence == nullptr) return keys;
  // Level by level: a sequence is walked once, at the shallowest depth it is shown.
  std::unordered_set<const CSequence*> seen = {sequence};
  // Going by levels matters for the nesting limit: a depth-first walk could first meet a sequence
  // near the limit, mark it as seen, and then miss what it shows when it turns up again nearer the
  // top.
  std::vector<CSequence*> level = {sequence}, next;
  // A work list takes the place of recursion. Tracks are taken from its end, so the keys do not
  // come out in track order.
  std::vector<std::pair<CSequenceBaseTrack*, int32_t>> tracks;  // with their track depth
  for (int32_t depth = 0; !level.empty(); ++depth) {
    next.clear();
    for (CSequence* s : level) {
      tracks.clear();
      for (CSequenceBaseTrack* t = s->m_tracksHead; t != nullptr; t = t->m_next) tracks.emplace_back(t, 0);
      while (!tracks.empty()) {
        // Both values are copied out before pop_back, since the entry is gone after it and later
        // additions may move the storage.
        CSequenceBaseTrack* const track = tracks.back().first;
        const int32_t trackDepth = tracks.back().second;
        tracks.pop_back();
        if (trackDepth > kSeqMaxTrackDepth) continue;
        const int32_t type = track->m_type;
        IKeyframeStore* store =
            type == kSeqTrackParticle || type == kSeqTrackSequence ? track->GetKeyframeStore() : nullptr;
        for (int32_t k = 0; store != nullptr && k < store->GetKeyCount(); ++k)
          store->GetKeyframe(k)->m_channels->ForEach([&](KeyChannelMap::Entry& e) {
            if (type == kSeqTrackParticle) {
              // Every key adds a pair, repeats included, so a track with two keys gives two
              // entries under one track id.
              keys.emplace_back(track->m_trackId, static_cast<CParticleTrackKey*>(e.value)->m_particleSystemIndex);
              return;
            }
            CSequence* nested = CSequenceManager::GetSequence(static_cast<CSequenceTrackKey*>(e.value)->m_sequenceIndex);
            // The depth test stands before the insert, so a sequence refused for its depth is not
            // marked as seen. The insert succeeds only the first time, which also ends cycles.
            if (nested != nullptr && depth < kMaxNestedSequences && seen.insert(nested).second) next.push_back(nested);
          });
        if (type == kSeqTrackClipMask) {
          auto* clip = static_cast<CSequenceClipMaskTrack*>(track);
          if (clip->m_mask != nullptr) tracks.emplace_back(clip->m_mask, trackDepth + 1);
          if (clip->m_subject != nullptr) tracks.emplace_back(clip->m_subject, trackDepth + 1);
        }
        for (CSequenceBaseTrack* t = track->m_subTracksHead; t != nullptr; t = t->m_next)
          tracks.emplace_back(t, trackDepth + 1);
      }
    }
    level.swap(next);
  }
  return keys;
}

// ---- head and room ----

void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped) {
  *finished = false;
  // Without a sequence only finished is written; head, direction and wrapped keep their values.
  if (sequence == nullptr) return;
  const float length = sequence->m_length;
  switch (sequence->m_playbackMode) {
    case 0:
      // Sitting at an end is not enough to finish: the direction must point out of the range. A
      // head at 0 with direction 1 therefore starts normally, while one at 0 with direction -1
      // ends at once. Finishing sets wrapped as well.
      if (*head <= 0) {
        *head = 0;
        if (*direction < 0) *finished = *wrapped = true;
      } else if (*head >= length) {
        *head = length;
        if (*direction > 0) *finished = *wrapped = true;
      }
      break;
    case 1:
    case 2:
      // A head equal to the length already counts as outside, so position 0 and the end are not
      // both played as separate places in a loop.
      if (*head >= 0 && *head < length) break;
      // Wrapping needs a length to wrap into: without one the head would wrap (or divide by zero)
      // on every update, so the sequence ends where it stands.
      if (length <= 0) {
        *finished = *wrapped = true;
        break;
      }
      *wrapped = true;
      if (sequence->m_playbackMode == 1) {
        *head = WrapFloat(*head, length);
      } else {
        // The whole lengths travelled tell which way the head now faces. With length 60, head 70
        // has one bounce and remainder 10, giving 50 and direction -1; head 130 has two bounces
        // and gives 10 and direction 1. The absolute value reflects at the start: -5 becomes 5,
        // going forward.
        const float h = std::fabs(*head);
        const double bounces = std::trunc(double(h) / double(length));
        const float r = WrapFloat(h, length);
        const bool odd = std::fmod(bounces, 2.0) != 0;
        *head = odd ? length - r : r;
        *direction = odd ? -1.0f : 1.0f;
      }
      break;
    // Any other mode leaves the head and direction as they are, with finished false.
    default: break;
  }
}

// The layer is made as soon as the list has an entry, even if none of its indexes names a
// sequence. The elements are added in list order.
void Sequence_AddRoomSequences(CRoom* room, const int32_t* sequences, int32_t count) {
  if (room == nullptr || count < 1) return;
  CLayer* layer = Layer_Create(room, 0, "Sequence");
  for (int32_t i = 0; i < count; ++i) {
    if (!Sequence_Exists(sequences[i])) continue;
    auto* element = static_cast<CLayerSequenceElement*>(Layer_NewElement(eLayerElementType_Sequence));
    element->sequenceIndex = sequences[i];
    // -1 marks the element as having no playing instance yet. Table ids start at 0, so
    // GetElementId never takes such an element for an instance's own.
    element->instanceId = -1;
    Layer_AddElement(room, layer, element, false);
  }
}

// The layer code reaches Sequence_AddRoomSequences only through this pointer, so it must be set
// before rooms with sequence lists are built.
void Sequence_InstallInstanceNeighbours() { g_LayerNeighbours.addRoomSequences = Sequence_AddRoomSequences; }
