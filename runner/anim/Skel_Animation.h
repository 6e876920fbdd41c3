// Skel_Animation: animations: timelines of keys on bones and slots, applied to a skeleton at a
// time with a weight, and event keys found between two times.
//
// Keys are linear between neighbours; before the first key the first key's value holds, after the
// last key the last's. Bone keys are relative to the bone's setup values (rotate adds degrees,
// translate adds x, y, scale multiplies), so an animation follows setup changes made at run time.
// Slot colour keys are absolute; attachment keys show a named attachment (or none) from their time on.
#pragma once
#include "anim/Skel_Data.h"
#include "anim/Skel_Hooks.h"

struct SkelSkeleton;

enum class SkelTimelineKind { Rotate, Translate, Scale, Attachment, Colour, Event };

struct SkelEvent {
  SkelEventData* data = nullptr;
  float time = 0;
  int intValue = 0;
  float floatValue = 0;
  bool hasString = false;  // false: the event data's string is the default
  SkelString stringValue;
};

struct SkelTimeline {
  SkelTimelineKind kind = SkelTimelineKind::Rotate;
  int target = -1;             // bone index (rotate, translate, scale) or slot index (attachment, colour)
  int stride = 1;              // floats per key in frames: the time, then the values
  SkelVector<float> frames;    // key times ascending
  SkelVector<SkelString> names;  // attachment keys: the name shown, empty for none
  SkelVector<bool> hidden;       // attachment keys: true shows none
  SkelVector<SkelEvent*> events;  // event keys, in time order (their times are frames[k])
};
int Skel_TimelineKeyCount(const SkelTimeline* timeline);

struct SkelAnimation {
  SkelString name;
  float duration = 0;  // seconds
  SkelVector<SkelTimeline*> timelines;
};
SkelAnimation* Skel_NewAnimation(const char* name);
void Skel_DisposeAnimation(SkelAnimation* animation);
SkelTimeline* Skel_FirstEventTimeline(const SkelAnimation* animation);

// The animation's values at time (seconds, already inside 0..duration) replace the animated bone
// and slot values of the skeleton, and its attachment keys are shown.
void Skel_ApplyAnimation(const SkelAnimation* animation, SkelSkeleton* skeleton, float time);
// The animated bone and slot values of a whole skeleton, for cross-fades.
struct SkelPose {
  SkelVector<float> bones;  // x, y, rotation, scaleX, scaleY per bone
  SkelVector<float> slots;  // r, g, b, a per slot
};
void Skel_TakePose(const SkelSkeleton* skeleton, SkelPose* pose);
// Puts a pose taken from the same skeleton back.
void Skel_SetPose(SkelSkeleton* skeleton, const SkelPose& pose);
// The skeleton's values become from + (value - from) * alpha: a fade from the pose `from` to the
// skeleton's own at alpha 0..1. Rotations turn the shorter way round (170 to -170 passes 180).
void Skel_CrossFade(SkelSkeleton* skeleton, const SkelPose& from, float alpha);
// The values the animation keys go back to their setup values.
void Skel_ResetAnimated(const SkelAnimation* animation, SkelSkeleton* skeleton);

// Every event key with from < time <= to (from < to, both inside 0..duration), in order, and the
// key at exactly from as well when includeFrom is set.
template <class F>
void Skel_EventsBetween(const SkelAnimation* animation, float from, float to, bool includeFrom, F&& fire) {
  for (const SkelTimeline* t : animation->timelines) {
    if (t->kind != SkelTimelineKind::Event) continue;
    for (size_t k = 0; k < t->events.size(); ++k) {
      const float time = t->frames[k];
      if ((time > from || (includeFrom && time == from)) && time <= to) fire(t->events[k]);
    }
  }
}
