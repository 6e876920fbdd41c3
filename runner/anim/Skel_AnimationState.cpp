// Skel_AnimationState: mixes, tracks, cross-fades and the event queue of animation states.
#include "anim/Skel_AnimationState.h"

#include <cmath>

namespace {

void Queue(SkelAnimationState* s, SkelEventKind kind, SkelTrackEntry* entry, SkelEvent* event = nullptr) {
  // With no listener set nothing is stored, so what happens meanwhile is not delivered to a
  // listener set later.
  if (s->listener) s->queue.push_back({kind, entry, event});
}

void FreeEntries(SkelAnimationState* s) {
  // Queued events point at these entries, so they may be deleted only when no queued event is left
  // to deliver, or when the whole state goes.
  for (SkelTrackEntry* e : s->retired) Skel_Delete(e);
  s->retired.clear();
}

// Hands the queued events to the listener; the listener may queue more (they follow) or change
// tracks (retired entries are freed once the queue is empty).
void Drain(SkelAnimationState* s) {
  // A listener that changes a track gets back here while the outer call is still looping.
  // Returning leaves its new events to that loop; going on would deliver earlier events again and
  // free entries still in use.
  if (s->draining) return;
  s->draining = true;
  for (size_t k = 0; k < s->queue.size(); ++k) {
    // Taken as a copy, since the listener may add to the queue and so move its storage.
    const SkelQueuedEvent q = s->queue[k];
    s->listener(s, q.kind, q.entry, q.event);
  }
  s->queue.clear();
  s->draining = false;
  FreeEntries(s);
}

// The entry and those fading under it leave their track.
void Retire(SkelAnimationState* s, SkelTrackEntry* e) {
  // Follows the chain of fades from e downwards, queueing End and then Dispose for each entry.
  // Callers first detach the chain from whatever stays on the track, or it would be retired a
  // second time later.
  for (SkelTrackEntry* x = e; x; x = x->mixingFrom) {
    Queue(s, SkelEventKind::End, x);
    Queue(s, SkelEventKind::Dispose, x);
    s->retired.push_back(x);
  }
}

// Events and completions passed while the entry's track time went from a to b.
void Advance(SkelAnimationState* s, SkelTrackEntry* e, float a, float b) {
  // Time that stands still or runs backwards fires nothing, and neither does NaN.
  if (!(b > a)) return;
  // Each span includes its end, so a key at exactly a was fired by the update before. Only the
  // first advance from the start has to include it, or keys at time 0 would be lost.
  const bool includeFrom = !e->advanced && a <= 0;
  e->advanced = true;
  const SkelAnimation* anim = e->animation;
  const float d = anim->duration;
  auto fire = [&](SkelEvent* ev) { Queue(s, SkelEventKind::Event, e, ev); };
  if (!e->loop || d <= 0) {
    // Both times are held inside the animation. With a duration of 1, going from 0.9 to 1.4
    // searches 0.9 to 1 and completes; the next update starts past the end and does not complete
    // again.
    const float la = std::fmin(std::fmax(a, 0.0f), d), lb = std::fmin(std::fmax(b, 0.0f), d);
    if (lb > la || includeFrom) Skel_EventsBetween(anim, la, lb, includeFrom, fire);
    if (a < d && b >= d) Queue(s, SkelEventKind::Complete, e);
    return;
  }
  // The loop numbers of both times, worked out in double to keep precision when the track time is
  // large.
  const double ca = std::floor(double(a) / d), cb = std::floor(double(b) / d);
  if (!std::isfinite(ca) || !std::isfinite(cb)) return;
  if (ca == cb) {
    Skel_EventsBetween(anim, float(a - ca * d), float(b - ca * d), includeFrom, fire);
    return;
  }
  // The rest of the first loop, whole loops, then the start of the last one.
  double first = ca;
  // After a very long step only the last kSkelMaxLoopsPerUpdate loops are reported; the rest of
  // the first loop is then skipped as well.
  if (cb - ca > kSkelMaxLoopsPerUpdate) first = cb - kSkelMaxLoopsPerUpdate;
  if (first == ca) Skel_EventsBetween(anim, float(a - ca * d), d, includeFrom, fire);
  // With a duration of 2, going from 1.5 to 5 fires events in 1.5 to 2, Complete, events in 0 to
  // 2, Complete, then events in 0 to 1.
  for (double c = first + 1; c <= cb; ++c) {
    Queue(s, SkelEventKind::Complete, e);
    const float end = c == cb ? float(b - cb * d) : d;
    // Each new loop includes its time 0. When b falls exactly on a loop boundary, end is 0 and
    // keys at 0 still fire here; the next update leaves them out.
    Skel_EventsBetween(anim, 0, end, true, fire);
  }
}

void UpdateEntry(SkelAnimationState* s, SkelTrackEntry* e, float delta) {
  const float before = e->trackTime;
  e->trackTime += delta * e->timeScale;
  Advance(s, e, before, e->trackTime);
  if (SkelTrackEntry* from = e->mixingFrom) {
    // The entry fading out keeps playing, so its events and completions are still queued during
    // the fade.
    UpdateEntry(s, from, delta);
    // The fade runs on the state's time without the entry's own time scale, so a slowed animation
    // does not lengthen its fade.
    e->mixTime += delta;
  }
}

SkelTrackEntry* SetEntry(SkelAnimationState* s, int track, SkelAnimation* animation, bool loop, bool mixGiven,
                         float mix) {
  if (track < 0 || track >= kSkelMaxTracks || !animation) return nullptr;
  // Tracks below a newly used one are filled with null, so every walk over tracks has to expect
  // empty places.
  if (s->tracks.size() <= size_t(track)) s->tracks.resize(size_t(track) + 1, nullptr);
  SkelTrackEntry* e = Skel_New<SkelTrackEntry>();
  e->animation = animation;
  e->trackIndex = track;
  e->loop = loop;
  if (SkelTrackEntry* current = s->tracks[size_t(track)]) {
    // Only the newest entry fades out: older fades under it end now.
    if (current->mixingFrom) {
      Retire(s, current->mixingFrom);
      // The link is cut because current may be retired just below, and Retire would then walk to
      // the older entry again.
      current->mixingFrom = nullptr;
    }
    e->mixDuration = mixGiven ? mix : Skel_GetMix(s->data, current->animation, animation);
    if (e->mixDuration > 0) {
      e->mixingFrom = current;
      Queue(s, SkelEventKind::Interrupt, current);
    } else {
      e->mixDuration = 0;
      Retire(s, current);
    }
  }
  // The new entry is in place before the queue is drained, so a listener asking for the current
  // entry gets this one.
  s->tracks[size_t(track)] = e;
  Queue(s, SkelEventKind::Start, e);
  Drain(s);
  return e;
}

}  // namespace

SkelAnimationStateData* Skel_NewAnimationStateData(SkelSkeletonData* data) {
  SkelAnimationStateData* d = Skel_New<SkelAnimationStateData>();
  d->skeletonData = data;
  return d;
}

void Skel_DisposeAnimationStateData(SkelAnimationStateData* d) { Skel_Delete(d); }

void Skel_SetMix(SkelAnimationStateData* d, SkelAnimation* from, SkelAnimation* to, float duration) {
  if (!d || !from || !to) return;
  // A negative or non-finite duration is stored as 0, which SetEntry treats as a change without a
  // fade.
  if (!std::isfinite(duration) || duration < 0) duration = 0;
  // One mix is kept per ordered pair: setting it again replaces the duration, and the way back
  // from to to from is a separate mix.
  for (SkelMix& m : d->mixes)
    if (m.from == from && m.to == to) {
      m.duration = duration;
      return;
    }
  d->mixes.push_back({from, to, duration});
}

bool Skel_SetMixByName(SkelAnimationStateData* d, const char* from, const char* to, float duration) {
  if (!d) return false;
  SkelAnimation* a = Skel_FindAnimation(d->skeletonData, from);
  SkelAnimation* b = Skel_FindAnimation(d->skeletonData, to);
  if (!a || !b) return false;
  Skel_SetMix(d, a, b, duration);
  return true;
}

float Skel_GetMix(const SkelAnimationStateData* d, const SkelAnimation* from, const SkelAnimation* to) {
  for (const SkelMix& m : d->mixes)
    if (m.from == from && m.to == to) return m.duration;
  return d->defaultMix;
}

SkelAnimationState* Skel_NewAnimationState(SkelAnimationStateData* data) {
  SkelAnimationState* s = Skel_New<SkelAnimationState>();
  s->data = data;
  return s;
}

void Skel_DisposeAnimationState(SkelAnimationState* s) {
  if (!s) return;
  for (SkelTrackEntry* e : s->tracks)
    while (e) {
      // The next entry is read before this one is deleted. Disposal queues no End or Dispose, so
      // the listener is not told.
      SkelTrackEntry* next = e->mixingFrom;
      Skel_Delete(e);
      e = next;
    }
  FreeEntries(s);
  Skel_Delete(s);
}

SkelAnimation* Skel_EmptyAnimation() {
  // One shared animation without timelines and with duration 0, serving all states; it has static
  // storage and must not be passed to Skel_DisposeAnimation.
  static SkelAnimation empty;
  return &empty;
}

SkelTrackEntry* Skel_SetAnimation(SkelAnimationState* s, int track, SkelAnimation* animation, bool loop) {
  return SetEntry(s, track, animation, loop, false, 0);
}

SkelTrackEntry* Skel_SetAnimationByName(SkelAnimationState* s, int track, const char* name, bool loop) {
  return SetEntry(s, track, Skel_FindAnimation(s->data->skeletonData, name), loop, false, 0);
}

SkelTrackEntry* Skel_SetEmptyAnimation(SkelAnimationState* s, int track, float mixDuration) {
  if (!std::isfinite(mixDuration) || mixDuration < 0) mixDuration = 0;
  // The given duration is used as it is, so mixes set for animation pairs play no part.
  return SetEntry(s, track, Skel_EmptyAnimation(), false, true, mixDuration);
}

SkelTrackEntry* Skel_GetCurrent(const SkelAnimationState* s, int track) {
  if (track < 0 || size_t(track) >= s->tracks.size()) return nullptr;
  return s->tracks[size_t(track)];
}

void Skel_ClearTrack(SkelAnimationState* s, int track) {
  SkelTrackEntry* e = Skel_GetCurrent(s, track);
  if (!e) return;
  // The track is emptied first, so a listener called from the drain finds it empty, while the
  // retired entry lives until the queue is done.
  s->tracks[size_t(track)] = nullptr;
  Retire(s, e);
  Drain(s);
}

void Skel_ClearTracks(SkelAnimationState* s) {
  for (size_t k = 0; k < s->tracks.size(); ++k)
    if (SkelTrackEntry* e = s->tracks[k]) {
      s->tracks[k] = nullptr;
      Retire(s, e);
    }
  Drain(s);
}

void Skel_UpdateState(SkelAnimationState* s, float delta) {
  delta *= s->timeScale;
  // A non-finite step moves no entry, but events already waiting are still delivered.
  if (std::isfinite(delta))
    for (SkelTrackEntry* e : s->tracks)
      if (e) UpdateEntry(s, e, delta);
  Drain(s);
}

float Skel_EntryAnimationTime(const SkelTrackEntry* e) {
  const float d = e->animation->duration;
  float t = e->trackTime;
  if (e->loop && d > 0) {
    t = std::fmod(t, d);
    // fmod keeps the sign, so a track time of -0.5 with a duration of 2 becomes 1.5.
    if (t < 0) t += d;
    return t;
  }
  return std::fmin(std::fmax(t, 0.0f), d);
}

bool Skel_ApplyState(SkelAnimationState* s, SkelSkeleton* skeleton) {
  bool applied = false;
  for (size_t k = 0; k < s->tracks.size(); ++k) {
    SkelTrackEntry* e = s->tracks[k];
    if (!e) continue;
    applied = true;
    SkelTrackEntry* from = e->mixingFrom;
    if (!from || !(e->mixDuration > 0)) {
      Skel_ApplyAnimation(e->animation, skeleton, Skel_EntryAnimationTime(e));
      continue;
    }
    const float alpha = std::fmin(std::fmax(e->mixTime / e->mixDuration, 0.0f), 1.0f);
    // Higher tracks skip the reset, since what they fade over is the result of the tracks below.
    // Without it on track 0, last frame's values would serve as the base.
    if (k == 0) {
      // Track 0 fades against the setup pose of what either animation keys.
      Skel_ResetAnimated(from->animation, skeleton);
      Skel_ResetAnimated(e->animation, skeleton);
    }
    // Each side's pose over what lies below (the setup values, or the lower tracks), then the
    // fade between the two.
    Skel_TakePose(skeleton, &s->base);
    Skel_ApplyAnimation(from->animation, skeleton, Skel_EntryAnimationTime(from));
    Skel_TakePose(skeleton, &s->fadingFrom);
    // Going back to the base keeps the old animation's values out of the new one's pose: a bone
    // only the old one moves then fades towards the base. Attachments are not restored, so the
    // newer keys win by being applied last.
    Skel_SetPose(skeleton, s->base);
    Skel_ApplyAnimation(e->animation, skeleton, Skel_EntryAnimationTime(e));
    Skel_CrossFade(skeleton, s->fadingFrom, alpha);
    if (e->mixTime >= e->mixDuration) {
      // The link is cut before the old entry is retired, so retiring e later does not reach it
      // again.
      e->mixingFrom = nullptr;
      Retire(s, from);
    }
  }
  Drain(s);
  return applied;
}
