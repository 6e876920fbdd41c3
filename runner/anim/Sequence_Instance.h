// Sequence_Instance: playing copies of sequences (the instance table) with the instances and audio
// emitters they make for their keys, the head's playback modes, and the sequences a room record shows
// on a layer of its own.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "anim/Sequence_Binding.h"
#include "anim/Sequence_Class.h"

class CInstance;
class CRoom;
class TrackEvalNode;

// A playing sequence.
class CSequenceInstance : public CSequenceBaseClass {
 public:
  CSequenceInstance();
  ~CSequenceInstance() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;

  // Walks the track list (nested sequences too, through sequence tracks) and gives every key of an
  // instance track the instance its path binds: missing ones are created at (0, 0) on the layer (at
  // depth 0 for layer -1), owned by this sequence instance. replaceObject -1 replaces nothing, -3 every
  // key's binding, another value the bindings of keys naming that object: the replacement below 10000
  // is an object to create (owned), from 10000 up an instance id (not owned); an owned instance of a
  // replaced binding is destroyed.
  void SetupInstanceTracks(CSequenceBaseTrack* tracks, int32_t replaceObject, int32_t replacement, int32_t layerId);
  // Gives every key of an audio track with a sound an audio emitter of its own path, once.
  void CreateAudioEmitters(CSequenceBaseTrack* tracks);
  // on: every bound instance is driven by this sequence instance (flag and owner); off: released.
  void SetInstancesOwner(bool on);
  // Lets every bound instance go; those the sequence instance made are destroyed. Bindings keep their
  // keys and objects, without instances.
  void ReleaseInstances();
  // Stops every sound of the audio bindings and frees their emitters.
  void StopAudio();
  void Pause();
  void Play();

  int32_t m_id = -1;
  int32_t m_sequence = -1;
  float m_headPosition = 0;
  float m_previousHeadPosition = 0;
  float m_headDirection = 1;
  float m_speedScale = 1;
  float m_volume = 1;
  bool m_paused = false;
  bool m_finished = false;
  bool m_setupDone = false;
  bool m_wrappedThisFrame = false;
  int32_t m_elementId = -1;
  // The evaluation nodes of the top-level tracks (the first; the others follow its next links).
  TrackEvalNode* m_activeTracks = nullptr;
  // Track id to the particle system showing it (written by the particle drawing).
  std::vector<std::pair<int32_t, int32_t>> m_particleSystems;
  int32_t ParticleSystemOf(int32_t trackId) const;
  // Track id to the key its particle system was made from (compared only, never followed: a key that
  // went stays unequal to every live one until the track's next draw replaces it).
  std::vector<std::pair<int32_t, const void*>> m_particleKeys;
  AudioBindingMap m_audioBindings;
  InstanceBindingMap m_instanceBindings;

 protected:
  void Detach() override;
};

// What playing sequences need of the frame loop's instance commands; the runner's start-up fills it
// (instances are neither made nor destroyed until then).
struct SequenceInstanceNeighbours {
  CInstance* (*createOnLayer)(int32_t object, float x, float y, int32_t layerId, TdObjectBase* owner,
                              TdObjectBase* createStruct);
  CInstance* (*createAtDepth)(int32_t object, float x, float y, int32_t depth, TdObjectBase* owner,
                              TdObjectBase* createStruct);
  void (*destroyInstance)(TdObjectBase* instance);
};
extern SequenceInstanceNeighbours g_SequenceInstanceNeighbours;
const SequenceInstanceNeighbours& SequenceInstanceNeighbours_Defaults();

// The instance table (first empty slot, capacity doubling from 1).
CSequenceInstance* Sequence_CreateInstance();
// Null outside [0, capacity) and for an empty slot.
CSequenceInstance* Sequence_GetInstance(int32_t id);
// Releases the instance's instances, stops its sounds, frees its emitters and takes it out of the
// table and the object container; nothing for null.
void Sequence_DestroyInstance(CSequenceInstance* instance);
int32_t Sequence_InstanceCount();
// Destroys every instance of the table and frees it (game end).
void Sequence_FreeInstances();

// The distinct object indexes the sequence's instance tracks name, in the order met (sub-tracks, clip
// masks and the sequences its sequence tracks show included).
std::vector<int32_t> Sequence_CollectObjects(CSequence* sequence);

// What placing a sequence builds at once: the tracks it plays, those of the sequences its sequence
// tracks show counted each time they are shown (every key of such a track, to the nesting limit, as
// the instance and emitter walks go), and the instances and audio emitters their keys make. A small
// file whose levels each show the next twice builds twice as much per level.
struct SequenceTreeSize {
  uint64_t tracks = 0;
  uint64_t instances = 0;
  uint64_t emitters = 0;
};
// The size of every sequence of the table by index (an empty slot gives zeros); sums stop at
// UINT64_MAX.
std::vector<SequenceTreeSize> Sequence_TreeSizes();

// The keys of the particle tracks a placed sequence plays, its own and those of the sequences it
// shows to the nesting limit (each sequence once): {track id, particle-system asset} per key. A
// playing instance holds one system per track id at a time, made from the key at the head.
std::vector<std::pair<int32_t, int32_t>> Sequence_ParticleKeys(CSequence* sequence);

// Applies the sequence's playback mode to a head position: one-shot clamps to [0, length] and finishes
// at the end it runs into, loop wraps into [0, length), ping-pong reflects and reverses the direction.
// finished is set (to true or false) on every call; wrapped is only ever set to true. A loop or
// ping-pong sequence of length 0 or less has nowhere to wrap to: it finishes where its head is.
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);

// The room record's sequence list: with at least one entry, a layer named "Sequence" at depth 0 gets
// one (unbuilt) sequence element per index that names a sequence of the table.
void Sequence_AddRoomSequences(CRoom* room, const int32_t* sequences, int32_t count);

// Fills the layer neighbour entries of playing sequences (the runner's start-up).
void Sequence_InstallInstanceNeighbours();
