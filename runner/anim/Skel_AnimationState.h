// Skel_AnimationState: playing animations on a skeleton: mix durations between animations
// (state data) and tracks of entries that advance, cross-fade and raise events.
//
// Each track plays one entry. Setting an animation on a track that plays one starts a cross-fade
// of the mix duration between the two (none when it is 0): while it runs, every value either
// animation keys is old * (1 - alpha) + new * alpha, alpha = mix time / mix duration, a value that
// only one of them keys taking the pose below the track (the setup pose on track 0) for the other.
// The old entry is dropped by the first apply after the fade ended. Higher tracks apply after lower
// ones and replace the values they key. An entry that does not loop holds its last pose.
//
// Events reach the listener after the state's own work is done (never in the middle of an update,
// apply or track change), so the listener may change the state. Kinds: start (an entry was set),
// interrupt (a newer entry began fading it out), end (it left its track), complete (its animation
// reached its end, once per loop), dispose (it is about to be freed) and event (an event key was
// passed while time advanced: every key once per crossing and once per loop; keys at time 0 are
// passed by an entry's first advance). An entry stays valid until the state disposes it.
#pragma once
#include <map>

#include "anim/Skel_Animation.h"
#include "anim/Skel_Data.h"
#include "anim/Skel_Hooks.h"

struct SkelSkeleton;

struct SkelMix {
  SkelAnimation* from;
  SkelAnimation* to;
  float duration;
};

struct SkelAnimationStateData {
  SkelSkeletonData* skeletonData = nullptr;  // not owned
  float defaultMix = 0;
  SkelVector<SkelMix> mixes;  // in the order first set
};
SkelAnimationStateData* Skel_NewAnimationStateData(SkelSkeletonData* data);
void Skel_DisposeAnimationStateData(SkelAnimationStateData* stateData);
void Skel_SetMix(SkelAnimationStateData* stateData, SkelAnimation* from, SkelAnimation* to, float duration);
bool Skel_SetMixByName(SkelAnimationStateData* stateData, const char* from, const char* to, float duration);
float Skel_GetMix(const SkelAnimationStateData* stateData, const SkelAnimation* from, const SkelAnimation* to);

enum class SkelEventKind { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };

struct SkelTrackEntry {
  SkelAnimation* animation = nullptr;
  int trackIndex = 0;
  bool loop = false;
  float trackTime = 0;  // seconds since the entry was set, scaled by timeScale
  float timeScale = 1;
  float mixDuration = 0, mixTime = 0;
  SkelTrackEntry* mixingFrom = nullptr;  // the entry fading out under this one
  void* rendererObject = nullptr;        // the host's
  bool advanced = false;                 // time has moved forward once
};

struct SkelAnimationState;
using SkelStateListener = void (*)(SkelAnimationState* state, SkelEventKind kind, SkelTrackEntry* entry,
                                   SkelEvent* event);

struct SkelQueuedEvent {
  SkelEventKind kind;
  SkelTrackEntry* entry;
  SkelEvent* event;
};

struct SkelAnimationState {
  SkelAnimationStateData* data = nullptr;  // not owned
  SkelVector<SkelTrackEntry*> tracks;      // null where a track is empty
  SkelStateListener listener = nullptr;
  void* rendererObject = nullptr;          // the host's
  float timeScale = 1;
  // Internal: events waiting for the listener and entries waiting to be freed after them.
  SkelVector<SkelQueuedEvent> queue;
  SkelVector<SkelTrackEntry*> retired;
  bool draining = false;
  // Scratch poses of a cross-fade: the values below the fading track, and the old entry's.
  SkelPose base, fadingFrom;
};

constexpr int kSkelMaxTracks = 1024;
// An update that spans more loops than this passes the event keys of the last ones only.
constexpr int kSkelMaxLoopsPerUpdate = 64;

SkelAnimationState* Skel_NewAnimationState(SkelAnimationStateData* data);
void Skel_DisposeAnimationState(SkelAnimationState* state);  // frees its entries; no events

// The animation named nothing, of no duration, that keys nothing.
SkelAnimation* Skel_EmptyAnimation();

// Null when the track index is outside 0..kSkelMaxTracks-1 or there is no animation.
SkelTrackEntry* Skel_SetAnimation(SkelAnimationState* state, int track, SkelAnimation* animation, bool loop);
SkelTrackEntry* Skel_SetAnimationByName(SkelAnimationState* state, int track, const char* name, bool loop);
// The empty animation, fading from what the track plays over mixDuration (given, not looked up).
SkelTrackEntry* Skel_SetEmptyAnimation(SkelAnimationState* state, int track, float mixDuration);
SkelTrackEntry* Skel_GetCurrent(const SkelAnimationState* state, int track);
void Skel_ClearTrack(SkelAnimationState* state, int track);
void Skel_ClearTracks(SkelAnimationState* state);

// Advances every entry by delta seconds (times the state's and the entry's time scale).
void Skel_UpdateState(SkelAnimationState* state, float delta);
// Poses the skeleton from the tracks; false when no track plays.
bool Skel_ApplyState(SkelAnimationState* state, SkelSkeleton* skeleton);

// The entry's time inside its animation: wrapped when it loops, else held within 0..duration.
float Skel_EntryAnimationTime(const SkelTrackEntry* entry);
