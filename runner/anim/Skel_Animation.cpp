// Skel_Animation: key interpolation and the application of animations to skeletons.
#include "anim/Skel_Animation.h"

#include <cmath>

#include "anim/Skel_Skeleton.h"

namespace {

// Interpolated values of a timeline at time into out (stride - 1 values). N is the number of
// values when known at compile time (the bone keys read every frame), -1 to take it from the stride.
template <int N>
inline void ValuesAtN(const SkelTimeline* t, float time, float* out) {
  // A fixed N lets the compiler unroll the copy loops. Each key is its time followed by its
  // values, so a stride of 3 means two values per key.
  const int n = N >= 0 ? N : t->stride - 1;
  const size_t stride = size_t(n) + 1;
  const size_t keys = t->frames.size() / stride;
  const float* f = t->frames.data();
  // Without keys out is left untouched, which is why callers zero their arrays first.
  if (keys == 0) return;
  // A single key holds at all times; handling it here also means the search below starts with at
  // least two keys.
  if (time <= f[0] || keys == 1) {
    for (int k = 0; k < n; ++k) out[k] = f[1 + k];
    return;
  }
  const size_t lastAt = (keys - 1) * stride;
  if (time >= f[lastAt]) {
    for (int k = 0; k < n; ++k) out[k] = f[lastAt + 1 + size_t(k)];
    return;
  }
  // The last key at or before time: keys [lo] <= time < [hi].
  size_t lo = 0, hi = keys - 1;
  // Halves the range while keeping lo at or before time and hi after it. For keys at 0, 1, 2, 3
  // and time 1.5: mid 1 moves lo to 1, mid 2 moves hi to 2, and the loop ends with neighbours.
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (f[mid * stride] <= time) lo = mid;
    else hi = mid;
  }
  const float* a = f + lo * stride;
  const float* b = f + hi * stride;
  const float span = b[0] - a[0];
  // The share of the way from key a to key b: keys at 1 and 3 with time 1.5 give 0.25, so values
  // 10 and 20 give 12.5. The test on span prevents a division by zero.
  const float p = span > 0 ? (time - a[0]) / span : 0;
  // Angles are blended as plain numbers here: keys of 170 and -170 pass through 0, unlike in
  // Skel_CrossFade.
  for (int k = 0; k < n; ++k) out[k] = a[1 + k] + (b[1 + k] - a[1 + k]) * p;
}
void ValuesAt(const SkelTimeline* t, float time, float* out) { ValuesAtN<-1>(t, time, out); }

// Rotate and translate keys of the usual stride, set straight on the bone; false leaves the
// timeline to the general path.
inline bool ApplyBoneKeys(const SkelTimeline* t, SkelSkeleton* s, float time) {
  if (t->kind == SkelTimelineKind::Rotate && t->stride == 2) {
    float v[1] = {};
    ValuesAtN<1>(t, time, v);
    SkelBone& bone = s->bones[size_t(t->target)];
    // Starts from the setup rotation and not from the bone's current one, so applying the
    // animation every frame does not add up.
    bone.rotation = bone.data->rotation + v[0];
    return true;
  }
  if (t->kind == SkelTimelineKind::Translate && t->stride == 3) {
    float v[2] = {};
    ValuesAtN<2>(t, time, v);
    SkelBone& bone = s->bones[size_t(t->target)];
    bone.x = bone.data->x + v[0];
    bone.y = bone.data->y + v[1];
    return true;
  }
  return false;
}

// Index of the last key at or before time, -1 before the first.
int KeyAt(const SkelTimeline* t, float time) {
  const int keys = Skel_TimelineKeyCount(t);
  // Both bounds start outside the keys and are never read themselves. With no keys the loop does
  // not run and -1 comes back; with keys at 0 and 0.5 and time 0.7, lo goes to 0 and then to 1.
  int lo = -1, hi = keys;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (t->frames[size_t(mid) * size_t(t->stride)] <= time) lo = mid;
    else hi = mid;
  }
  return lo;
}

void ShowAttachmentKey(const SkelTimeline* t, SkelSkeleton* s, float time) {
  const int k = KeyAt(t, time);
  // Before the first key the slot keeps the attachment it already shows.
  if (k < 0) return;
  SkelSlot& slot = s->slots[size_t(t->target)];
  // hidden and names run parallel to the keys, so one index serves both. Attachments switch at
  // their key and are not blended.
  slot.attachment = t->hidden[size_t(k)] ? nullptr
                                          : Skel_GetAttachment(s, t->target, t->names[size_t(k)].c_str());
}

// The animated values of one timeline at time: the bone or slot values it sets.
int TargetValues(const SkelTimeline* t, const SkelSkeleton* s, float time, float* out) {
  // Four values suffice for the largest kind, colour.
  float v[4] = {};
  ValuesAt(t, time, v);
  switch (t->kind) {
    case SkelTimelineKind::Rotate: {
      out[0] = s->bones[size_t(t->target)].data->rotation + v[0];
      return 1;
    }
    case SkelTimelineKind::Translate: {
      const SkelBoneData* d = s->bones[size_t(t->target)].data;
      out[0] = d->x + v[0];
      out[1] = d->y + v[1];
      return 2;
    }
    case SkelTimelineKind::Scale: {
      const SkelBoneData* d = s->bones[size_t(t->target)].data;
      // Scale keys multiply, so a setup scale of 2 with a key of 1.5 gives 3, and a key of 1
      // leaves the setup value.
      out[0] = d->scaleX * v[0];
      out[1] = d->scaleY * v[1];
      return 2;
    }
    case SkelTimelineKind::Colour:
      for (int k = 0; k < 4; ++k) out[k] = v[k];
      return 4;
    default: return 0;
  }
}

// The index k must follow the order in which TargetValues fills its output, since Apply pairs the
// two by position.
float* BoneOrSlotField(SkelSkeleton* s, const SkelTimeline* t, int k) {
  switch (t->kind) {
    case SkelTimelineKind::Rotate: return &s->bones[size_t(t->target)].rotation;
    case SkelTimelineKind::Translate: return k == 0 ? &s->bones[size_t(t->target)].x : &s->bones[size_t(t->target)].y;
    case SkelTimelineKind::Scale:
      return k == 0 ? &s->bones[size_t(t->target)].scaleX : &s->bones[size_t(t->target)].scaleY;
    default: {
      SkelSlot& slot = s->slots[size_t(t->target)];
      float* c[4] = {&slot.r, &slot.g, &slot.b, &slot.a};
      return c[k];
    }
  }
}

// The animation's values at time replace the skeleton's; attachment keys are shown.
void Apply(const SkelAnimation* a, SkelSkeleton* s, float time) {
  for (const SkelTimeline* t : a->timelines) {
    // Rotate and translate keys of the usual stride are finished here; the switch below sees only
    // what the quick path declined.
    if (ApplyBoneKeys(t, s, time)) continue;
    float v[4];
    switch (t->kind) {
      case SkelTimelineKind::Event: break;
      case SkelTimelineKind::Attachment: ShowAttachmentKey(t, s, time); break;
      default: {
        const int n = TargetValues(t, s, time, v);
        for (int k = 0; k < n; ++k) *BoneOrSlotField(s, t, k) = v[k];
      }
    }
  }
}

// The signed difference b - a of two angles in degrees, brought into -180..180: the shorter way
// round from a to b.
inline float ShorterTurn(float a, float b) {
  // fmod keeps the sign of b - a and stays within 360 either way, so one correction is enough.
  // From 170 to -170 the difference is -340, which becomes 20.
  float d = std::fmod(b - a, 360.0f);
  if (d > 180) d -= 360;
  else if (d < -180) d += 360;
  return d;
}

}  // namespace

// Whole division, so an incomplete key at the end of frames is not counted.
int Skel_TimelineKeyCount(const SkelTimeline* t) { return int(t->frames.size() / size_t(t->stride)); }

SkelAnimation* Skel_NewAnimation(const char* name) {
  SkelAnimation* a = Skel_New<SkelAnimation>();
  a->name = name ? name : "";
  return a;
}

void Skel_DisposeAnimation(SkelAnimation* a) {
  if (!a) return;
  for (SkelTimeline* t : a->timelines) {
    // An animation owns its timelines and they own their events, so deletion goes from the inside
    // out. The event data an event points to is left alone.
    for (SkelEvent* e : t->events) Skel_Delete(e);
    Skel_Delete(t);
  }
  Skel_Delete(a);
}

SkelTimeline* Skel_FirstEventTimeline(const SkelAnimation* a) {
  for (SkelTimeline* t : a->timelines)
    if (t->kind == SkelTimelineKind::Event) return t;
  return nullptr;
}

void Skel_ApplyAnimation(const SkelAnimation* a, SkelSkeleton* s, float time) { Apply(a, s, time); }

void Skel_TakePose(const SkelSkeleton* s, SkelPose* p) {
  // Five floats per bone and four per slot; Skel_SetPose and Skel_CrossFade index by the same
  // layout and order, so the three must change together. Attachments are not part of a pose.
  p->bones.resize(s->bones.size() * 5);
  p->slots.resize(s->slots.size() * 4);
  for (size_t k = 0; k < s->bones.size(); ++k) {
    const SkelBone& b = s->bones[k];
    float* o = &p->bones[k * 5];
    o[0] = b.x;
    o[1] = b.y;
    o[2] = b.rotation;
    o[3] = b.scaleX;
    o[4] = b.scaleY;
  }
  for (size_t k = 0; k < s->slots.size(); ++k) {
    const SkelSlot& sl = s->slots[k];
    float* o = &p->slots[k * 4];
    o[0] = sl.r;
    o[1] = sl.g;
    o[2] = sl.b;
    o[3] = sl.a;
  }
}

void Skel_SetPose(SkelSkeleton* s, const SkelPose& p) {
  for (size_t k = 0; k < s->bones.size(); ++k) {
    SkelBone& b = s->bones[k];
    const float* o = &p.bones[k * 5];
    b.x = o[0];
    b.y = o[1];
    b.rotation = o[2];
    b.scaleX = o[3];
    b.scaleY = o[4];
  }
  for (size_t k = 0; k < s->slots.size(); ++k) {
    SkelSlot& sl = s->slots[k];
    const float* o = &p.slots[k * 4];
    sl.r = o[0];
    sl.g = o[1];
    sl.b = o[2];
    sl.a = o[3];
  }
}

void Skel_CrossFade(SkelSkeleton* s, const SkelPose& from, float alpha) {
  const auto mix = [alpha](float a, float b) { return a + (b - a) * alpha; };
  for (size_t k = 0; k < s->bones.size(); ++k) {
    SkelBone& b = s->bones[k];
    const float* o = &from.bones[k * 5];
    b.x = mix(o[0], b.x);
    b.y = mix(o[1], b.y);
    // Halfway from 170 to -170 this gives 170 + 20 * 0.5 = 180, where a plain mix would give 0.
    // The result may pass 180: at alpha 1 it is 190, the same direction as -170.
    b.rotation = o[2] + ShorterTurn(o[2], b.rotation) * alpha;
    b.scaleX = mix(o[3], b.scaleX);
    b.scaleY = mix(o[4], b.scaleY);
  }
  for (size_t k = 0; k < s->slots.size(); ++k) {
    SkelSlot& sl = s->slots[k];
    const float* o = &from.slots[k * 4];
    sl.r = mix(o[0], sl.r);
    sl.g = mix(o[1], sl.g);
    sl.b = mix(o[2], sl.b);
    sl.a = mix(o[3], sl.a);
  }
}

void Skel_ResetAnimated(const SkelAnimation* a, SkelSkeleton* s) {
  for (const SkelTimeline* t : a->timelines) {
    // Events set nothing on the skeleton, and a shown attachment is deliberately outside this
    // reset, so slots keep theirs.
    if (t->kind == SkelTimelineKind::Event || t->kind == SkelTimelineKind::Attachment) continue;
    // Colour is handled before the bone lookup because its target is a slot index, not a bone
    // index.
    if (t->kind == SkelTimelineKind::Colour) {
      SkelSlot& slot = s->slots[size_t(t->target)];
      slot.r = slot.data->r;
      slot.g = slot.data->g;
      slot.b = slot.data->b;
      slot.a = slot.data->a;
      continue;
    }
    SkelBone& b = s->bones[size_t(t->target)];
    if (t->kind == SkelTimelineKind::Rotate) b.rotation = b.data->rotation;
    if (t->kind == SkelTimelineKind::Translate) {
      b.x = b.data->x;
      b.y = b.data->y;
    }
    if (t->kind == SkelTimelineKind::Scale) {
      b.scaleX = b.data->scaleX;
      b.scaleY = b.data->scaleY;
    }
  }
}
