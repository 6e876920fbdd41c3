// SkeletonAnimation_Instance: instances' posed skeletons, their animation tracks and the
// animation-event listener.
#include "anim/SkeletonAnimation_Instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/Skel_AnimationState.h"
#include "anim/Skel_Bounds.h"
#include "anim/Skel_Skeleton.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "core/Value_Compare.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "objects/Event_Class.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"

namespace {

// Raised by Skeleton_OnAnimationEvent while event_data names the map that describes the key.
constexpr int32_t kOtherAnimationEvent = 59;
constexpr int32_t kSpeedFramesPerGameFrame = 1;  // a sprite speed counted per game frame
// An animation set without a mix on an instance that does not animate is stepped this far, so that
// the empty animation it replaced is gone before the next pose.
constexpr float kZeroMixStep = 0.001f;
constexpr double kPi = 3.14159265358979323846;

// A null name is printed as an empty one, since passing null to %s is undefined.
void WarnMissingAnimation(const char* name) {
  DebugConsole->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
}

}  // namespace

// The playback speed counts just for sprites timed in frames per second: one set to 15 gives 15,
// while one counted per game frame gives 60 in a game running at 60, whatever its own speed. The
// result can be 0, so callers that divide by it check first.
double Skeleton_SpriteRate(const CSprite* sprite) {
  if (sprite != nullptr && sprite->playbackSpeedType != kSpeedFramesPerGameFrame) return sprite->playbackSpeed;
  return FramePacer::GetFPS(&g_GamePacer);
}

// ---- construction ----

namespace {
CSkeletonInstance* g_liveRecords = nullptr;  // head of the list of live records (main thread only)
}  // namespace

// The record joins the live list even when there is no data to pose, because the destructor
// unlinks it without asking. Such a record stays empty and its methods fall through their null
// checks.
CSkeletonInstance::CSkeletonInstance(const CSkeletonSprite* sprite) {
  next_ = g_liveRecords;
  if (next_ != nullptr) next_->prev_ = this;
  g_liveRecords = this;
  if (sprite != nullptr && sprite->data != nullptr) Init(sprite->data);
}

// Release empties a record but leaves it in the list, so following next_ after the call still
// works. The owners keep their pointers and find a record without data.
void Skeleton_ReleaseInstancesOf(const SkelSkeletonData* skeletonData) {
  if (skeletonData == nullptr) return;
  for (CSkeletonInstance* r = g_liveRecords; r != nullptr; r = r->next_)
    if (r->data == skeletonData) r->Release();
}

// Expects an empty record, as it overwrites the pointers without disposing of anything. Each early
// return leaves the later members null, which is why other methods test state and bounds
// separately from skeleton.
void CSkeletonInstance::Init(SkelSkeletonData* skeletonData) {
  data = skeletonData;
  skeleton = Skel_NewSkeleton(data);
  if (skeleton == nullptr) return;
  stateData = Skel_NewAnimationStateData(data);
  if (stateData == nullptr) return;
  state = Skel_NewAnimationState(stateData);
  if (state == nullptr) return;
  state->rendererObject = this;
  state->listener = Skeleton_OnAnimationEvent;
  // A null name picks the data's first animation on track 0. Data without animations leaves the
  // track empty, and its length then counts as 0 in UpdatePose.
  if (!data->animations.empty()) SetAnimation(nullptr, true, nullptr);
  // The data's default skin, shown with the setup attachments.
  Skel_SetSkin(skeleton, data->defaultSkin);
  // Follows the skin, so that the setup attachments are looked up with the default skin in place.
  Skel_SetSlotsToSetupPose(skeleton);
  bounds = Skel_NewBounds();
}

// Release runs first, then the neighbours are joined; without a previous record the head of the
// list moves on.
CSkeletonInstance::~CSkeletonInstance() {
  Release();
  if (prev_ != nullptr) prev_->next_ = next_;
  else g_liveRecords = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
}

// Order matters. Custom attachments and the skin object go while the skeleton that may show them
// still exists, and the state goes before the state data it was built on. The pointers are cleared
// afterwards, so a second call finds nothing to dispose. The list links and poseSerial are left as
// they are.
void CSkeletonInstance::Release() {
  DisposeCustomAttachments();
  ReleaseSkin();
  if (state != nullptr) Skel_DisposeAnimationState(state);
  if (stateData != nullptr) Skel_DisposeAnimationStateData(stateData);
  if (bounds != nullptr) Skel_DisposeBounds(bounds);
  if (skeleton != nullptr) Skel_DisposeSkeleton(skeleton);
  state = nullptr, stateData = nullptr, bounds = nullptr, skeleton = nullptr;
  data = nullptr, currentAnimation = nullptr;
  lastFrame = 0, lastDirection = 0, lastAngle = 0;
  dirty = false, drawCollision = false;
  boxKnown_ = false;
}

// The source must be another record: Release empties this one before the source is read. The
// rebuild then runs in a fixed order of animation, skin, setup pose, shown attachments, mixes and
// pose, because the later steps overwrite parts of the earlier ones.
CSkeletonInstance* CSkeletonInstance::CopyFrom(const CSkeletonInstance* source) {
  Release();
  if (source->data == nullptr) return this;
  Init(source->data);
  if (state == nullptr || source->skeleton == nullptr) return this;
  // Track 0's animation, looping, with the zero-mix rule but no step.
  if (SkelTrackEntry* e = source->Track(0)) {
    if (SkelAnimation* a = Skel_FindAnimation(data, e->animation->name.c_str())) {
      SkelTrackEntry* mine = Skel_GetCurrent(state, 0);
      // Init has already put the first animation on track 0. With no mix between the two, that one
      // is swapped for an empty animation so it does not blend into the copied one.
      if (mine != nullptr && Skel_GetMix(stateData, mine->animation, a) == 0) Skel_SetEmptyAnimation(state, 0, 0);
      SkelTrackEntry* set = Skel_SetAnimation(state, 0, a, true);
      currentAnimation = a;
      if (set != nullptr && set->mixDuration == 0) lastFrame = 0;
    }
  }
  // The source's skin object, else its skin by name, else the data's default.
  CopyCustomAttachments(source);
  if (source->skinObject != nullptr) {
    SetSkin(source->skinObject);
  } else {
    const SkelSkin* skin = source->skeleton->skin != nullptr ? source->skeleton->skin : data->defaultSkin;
    if (skin != nullptr && (skeleton->skin == nullptr || skeleton->skin->name != skin->name))
      Skel_SetSkinByName(skeleton, skin->name.c_str());
  }
  // Must come before the loop below, which replaces setup attachments by those the source shows;
  // afterwards it would undo them.
  Skel_SetSlotsToSetupPose(skeleton);
  // Slots show what the source's slots show: its custom attachments as the copies of them.
  for (size_t i = 0; i < source->skeleton->slots.size() && i < skeleton->slots.size(); ++i) {
    const SkelAttachment* shown = source->skeleton->slots[i].attachment;
    if (shown == nullptr) continue;
    // Compared by pointer, not by name, because a skin may hold an attachment with the same name
    // as a custom one.
    const bool custom = std::find(source->customAttachments.begin(), source->customAttachments.end(), shown) !=
                        source->customAttachments.end();
    // The source's pointer belongs to the source, so the slot takes this record's own copy, made
    // by CopyCustomAttachments above.
    if (custom) Skel_SlotSetAttachment(&skeleton->slots[i], FindCustomAttachment(shown->name.c_str()));
    else Skel_SetAttachment(skeleton, skeleton->slots[i].data->name.c_str(), shown->name.c_str());
  }
  // Copied after track 0 was set, so the mix test above ran without them.
  for (const SkelMix& mix : source->stateData->mixes) Skel_SetMix(stateData, mix.from, mix.to, mix.duration);
  drawCollision = source->drawCollision;
  const SkelBone* root = source->skeleton->bones.empty() ? nullptr : &source->skeleton->bones[0];
  // Forces the pose below to be computed even if frame and placement equal those of the new
  // skeleton.
  dirty = true;
  // No instance is passed, so copying raises no Animation Update event.
  UpdatePose(source->lastFrame, source->skeleton->x, source->skeleton->y, root ? root->scaleX : 1,
             root ? root->scaleY : 1, source->lastAngle, nullptr, nullptr);
  // Forgets the direction of the catch-up step, so the next frame change is not taken as a
  // continuation of it.
  lastDirection = 0;
  dirty = false;
  return this;
}

// ---- posing ----

void Skeleton_RewindMixingFrom(SkelTrackEntry* entry, float d) {
  SkelTrackEntry* from = entry->mixingFrom;
  if (from == nullptr) return;
  // Recurses first, so the far end of a chain of mixes is stepped before the entries that fade out
  // of it.
  Skeleton_RewindMixingFrom(from, d);
  // Stops at the start instead of wrapping: a time of 0.1 stepped by -0.25 at time scale 1 becomes
  // 0.
  from->trackTime = std::max(0.0f, from->trackTime + d * from->timeScale);
  // The fade moves forward by the size of the step, so a mix also completes while the animation
  // plays backwards.
  entry->mixTime += std::fabs(d);
}

bool CSkeletonInstance::UpdatePose(float f, float x, float y, float xscale, float yscale, float angle,
                                   CInstance* instance, const CSprite* sprite) {
  // From here the frame difference is turned into seconds, the tracks are stepped, the state is
  // applied to the skeleton and the world transform follows. A change of placement alone skips the
  // stepping and applies the state at its current time.
  if (skeleton == nullptr) return false;
  // Differences within the tolerance leave lastFrame alone, so very small steps add up until they
  // count.
  const bool changed = std::fabs(double(lastFrame) - double(f)) > g_CompareEpsilon;
  const bool recompute = dirty || changed || x != skeleton->x || y != skeleton->y || xscale != skeleton->scaleX ||
                         yscale != skeleton->scaleY || angle != lastAngle;
  bool result = false;
  if (recompute && state != nullptr) {
    if (sprite == nullptr && instance != nullptr) sprite = Sprite_Data(instance->i_spriteindex);
    const double rate = Skeleton_SpriteRate(sprite);
    const SkelTrackEntry* first = Skel_GetCurrent(state, 0);
    const float length = first != nullptr ? float(first->animation->duration * rate) : 0.0f;
    float v = WrapFloat(f, length), w = WrapFloat(lastFrame, length);
    // Without a length on track 0, frames cannot measure time, so a forced pose steps the state by
    // one whole second. lastFrame is not touched.
    if (dirty && length == 0) {
      Skel_UpdateState(state, 1.0f);
    } else if (changed && w != v) {
      // A move of half the length or more could have gone either way round, so it records
      // direction 0. With length 30, going from 10 to 12 gives 1, while 28 to 2 is 26 apart and
      // gives 0.
      const int32_t direction = std::fabs(v - w) < length / 2 ? (v > w ? 1 : -1) : 0;
      // Unwraps a step across the loop point, trusting the previous direction. With length 30 and
      // rate 30, going forward from 28 to 2 makes v 32 and the step 4/30 s; going backward from 2
      // to 28 makes w 32 and the step -4/30 s.
      if (lastDirection > 0 && w > v) v += length;
      else if (lastDirection < 0 && w < v) w += length;
      // A rate of 0 or less would make the step infinite or not a number and poison every track.
      float d = rate > 0 ? float((v - w) / rate) : 0.0f;
      // Backward steps are applied to the tracks by hand and the state is then updated by 0. A
      // step that is not a number leaves the track times unchanged.
      if (d < 0 || std::isnan(d)) {
        for (SkelTrackEntry* e : state->tracks) {
          if (e == nullptr) continue;
          if (!std::isnan(d)) e->trackTime += d;
          Skeleton_RewindMixingFrom(e, std::isnan(d) ? 0.0f : d);
          if (e->trackTime < 0) {
            const float duration = e->animation->duration;
            // A looping track re-enters from its end: with duration 2, a time of -0.5 becomes 1.5,
            // and so does -2.5. A track that does not loop, or has no duration, stops at 0.
            e->trackTime = e->loop && duration > 0 ? duration - std::fmod(-e->trackTime, duration) : 0.0f;
          }
        }
        d = 0;
      }
      Skel_UpdateState(state, d);
      lastDirection = direction;
      // Stored just when time was stepped. A move by exactly one length, such as 5 to 35 with
      // length 30, wraps to the same frame and leaves the old value.
      lastFrame = f;
    }
    Skel_ApplyState(state, skeleton);
    // Placement is written after the state is applied. The angle is not given to the skeleton; it
    // is kept in lastAngle for UpdateWorld to turn the polygons.
    skeleton->x = x, skeleton->y = y, skeleton->scaleX = xscale, skeleton->scaleY = yscale;
    lastAngle = angle;
    dirty = false;
    ++poseSerial;
    result = true;
  } else if (instance == nullptr) {
    // Nothing changed and there is no event to run, so the world transforms of the previous pose
    // stand.
    return false;
  }
  // Runs between applying the state and the world update, so bone changes a script makes in this
  // event show in this pose and are not overwritten by the animation.
  if (instance != nullptr) Event_Perform(instance, instance, kEventOther, kOtherAnimationUpdate);
  UpdateWorld();
  return result;
}

void CSkeletonInstance::UpdateWorld() {
  if (skeleton == nullptr) return;
  // The polygons are built from the bones' world transforms, so these come first.
  Skel_UpdateWorldTransform(skeleton);
  if (bounds == nullptr) return;
  Skel_UpdateBounds(bounds, skeleton, true);
  if (bounds->count == 0) return;
  // The image angle turns the bounding polygons alone, counter-clockwise on a y-down screen.
  const double a = double(lastAngle) * kPi / 180.0;
  const float c = float(std::cos(a)), s = float(std::sin(a));
  const float ox = skeleton->x, oy = skeleton->y;
  for (int i = 0; i < bounds->count; ++i) {
    SkelVector<float>& v = bounds->polygons[size_t(i)].vertices;
    for (size_t k = 0; k + 1 < v.size(); k += 2) {
      const float px = v[k] - ox, py = v[k + 1] - oy;
      // Turns about the skeleton's position. At 90 degrees c is 0 and s is 1, so a vertex 10 to
      // the right of it moves to 10 above it, as y grows downwards.
      v[k] = ox + c * px + s * py;
      v[k + 1] = oy - s * px + c * py;
    }
  }
  // The box was taken from the unturned polygons and has to be rebuilt from the turned ones.
  Skel_UpdateBoundsBox(bounds);
}

// ---- animations and tracks ----

bool CSkeletonInstance::SetAnimation(const char* name, bool loop, CInstance* instance) {
  return SetAnimationExt(name, 0, loop, instance);
}

// True means that track 0 took the animation and blends into it. False covers failure, any other
// track, and a cut without a mix, so callers cannot read it as "not found".
bool CSkeletonInstance::SetAnimationExt(const char* name, int32_t track, bool loop, CInstance* instance) {
  if (data == nullptr || state == nullptr) return false;
  SkelAnimation* animation = nullptr;
  // A name that is not found does not fall back to the first animation; only a null name on track
  // 0 does.
  if (name != nullptr) animation = Skel_FindAnimation(data, name);
  else if (track == 0 && !data->animations.empty()) animation = data->animations[0];
  if (animation == nullptr) return false;
  const SkelTrackEntry* current = Skel_GetCurrent(state, track);
  // A mix of 0 is meant as a hard cut, so the running animation is replaced by an empty one before
  // the new one is set.
  if (current != nullptr && Skel_GetMix(stateData, current->animation, animation) == 0) {
    Skel_SetEmptyAnimation(state, track, 0);
    if (instance != nullptr && instance->i_imagespeed == 0) Skel_UpdateState(state, kZeroMixStep);
  }
  const SkelTrackEntry* entry = Skel_SetAnimation(state, track, animation, loop);
  if (track != 0 || entry == nullptr) return false;
  currentAnimation = animation;
  // A hard cut restarts frame counting at 0 and forces a pose. With a mix, lastFrame is kept, so
  // the next pose steps on from the current frame.
  if (entry->mixDuration == 0) {
    lastFrame = 0;
    dirty = true;
    return false;
  }
  return true;
}

void CSkeletonInstance::ClearTrack(int32_t track) {
  if (state != nullptr && track >= 0 && size_t(track) < state->tracks.size()) Skel_ClearTrack(state, track);
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float duration) {
  if (stateData != nullptr) Skel_SetMixByName(stateData, from, to, duration);
}

// Null stands for an index out of range as well as for a track in range that holds no entry, so
// callers need a single test.
SkelTrackEntry* CSkeletonInstance::Track(int32_t track) const {
  if (state == nullptr || track < 0 || size_t(track) >= state->tracks.size()) return nullptr;
  return state->tracks[size_t(track)];
}

// The text belongs to the animation, so it is valid as long as the skeleton data is.
const char* CSkeletonInstance::GetTrackAnimationName(int32_t track) const {
  const SkelTrackEntry* e = Track(track);
  return e != nullptr ? e->animation->name.c_str() : "";
}

float CSkeletonInstance::GetTrackFrame(const CSprite* sprite, int32_t track) const {
  const SkelTrackEntry* e = Track(track);
  const double rate = Skeleton_SpriteRate(sprite);
  if (e == nullptr || rate <= 0) return 0;
  // The track time may run past the duration, so it is wrapped: at rate 30 and duration 2, a time
  // of 2.5 s is frame 75, reported as 15.
  return WrapFloat(float(rate * e->trackTime), float(rate * e->animation->duration));
}

void CSkeletonInstance::SetTrackFrame(const CSprite* sprite, int32_t track, float frame) {
  SkelTrackEntry* e = Track(track);
  const double rate = Skeleton_SpriteRate(sprite);
  if (e == nullptr || rate <= 0) return;
  // The reverse of GetTrackFrame: at rate 30 and duration 2, frame 75 wraps to 15 and is stored as
  // 0.5 s.
  e->trackTime = float(WrapFloat(frame, float(rate * e->animation->duration)) / rate);
  // lastFrame does not change here, so without this mark an unmoved image index would not show the
  // new time.
  dirty = true;
}

float CSkeletonInstance::GetTrackFrameCount(const CSprite* sprite, int32_t track) const {
  const SkelTrackEntry* e = Track(track);
  // Not rounded, unlike GetAnimationFrames: 1.25 s at rate 30 gives 37.5.
  return e != nullptr ? float(e->animation->duration * Skeleton_SpriteRate(sprite)) : 0.0f;
}

bool CSkeletonInstance::IsTrackFinished(int32_t track) const {
  const SkelTrackEntry* e = Track(track);
  // A looping track does not finish, however long it runs, and an empty track counts as not
  // finished.
  return e != nullptr && !e->loop && e->trackTime >= e->animation->duration;
}

bool CSkeletonInstance::IsTrackLooping(int32_t track) const {
  const SkelTrackEntry* e = Track(track);
  return e != nullptr && e->loop;
}

// The result is in seconds, not frames. A missing animation gives 0, which differs from a real
// duration of 0 just by the warning.
double CSkeletonInstance::GetAnimationDuration(const char* name) const {
  const SkelAnimation* a = data != nullptr ? Skel_FindAnimation(data, name) : nullptr;
  if (a == nullptr) {
    WarnMissingAnimation(name);
    return 0;
  }
  return a->duration;
}

int32_t CSkeletonInstance::GetAnimationFrames(const CSprite* sprite, const char* name) const {
  const SkelAnimation* a = data != nullptr ? Skel_FindAnimation(data, name) : nullptr;
  if (a == nullptr) {
    WarnMissingAnimation(name);
    return 0;
  }
  // Rounds to the nearest whole frame: 1.25 s at rate 30 is 37.5 and gives 38.
  return int32_t(Skeleton_SpriteRate(sprite) * a->duration + 0.5);
}

float* CSkeletonInstance::GetEventFrames(const CSprite* sprite, const char* animation, const char* event,
                                         int32_t* count) const {
  *count = 0;
  const SkelAnimation* a = data != nullptr ? Skel_FindAnimation(data, animation) : nullptr;
  if (a == nullptr) {
    WarnMissingAnimation(animation);
    return nullptr;
  }
  if (a->timelines.empty()) {
    DebugConsole->Output("WARNING: Animation \"%s\" has no timelines\n", animation);
    return nullptr;
  }
  // Keys are read from the first event timeline alone.
  const SkelTimeline* t = Skel_FirstEventTimeline(a);
  if (t == nullptr) {
    DebugConsole->Output("WARNING: Could not find any events in animation \"%s\"\n", animation);
    return nullptr;
  }
  // Sized for the case that every key matches, plus one so that the array is not empty.
  float* frames = new float[t->events.size() + 1];
  const double rate = Skeleton_SpriteRate(sprite);
  for (size_t k = 0; k < t->events.size(); ++k) {
    const SkelEvent* e = t->events[k];
    // Events and frames run in parallel, so key k's time sits at the same index. Fractions are
    // kept: a key at 0.25 s and rate 30 is frame 7.5.
    if (e->data != nullptr && e->data->name == event) frames[(*count)++] = float(rate * t->frames[k]);
  }
  if (*count == 0) {
    DebugConsole->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", event, animation);
    // The array is freed here, so a null result leaves the caller nothing to delete.
    delete[] frames;
    return nullptr;
  }
  return frames;
}

// ---- events ----

void Skeleton_OnAnimationEvent(SkelAnimationState*, SkelEventKind kind, SkelTrackEntry* entry, SkelEvent* event) {
  if (kind != SkelEventKind::Event || event == nullptr || event->data == nullptr) return;
  // The event goes to the instance being drawn, not to the record that owns the state; a key
  // reached outside drawing is dropped.
  CInstance* instance = g_DrawingInstance;
  if (instance == nullptr) return;
  const SkelEventData* d = event->data;
  // A string on the key itself wins over the default of the event's data.
  const char* text = event->hasString ? event->stringValue.c_str() : d->stringValue.c_str();
  int32_t id = -1;
  CDS_Map* made = nullptr;
  {
    // Held just to make the map and look it up, and let go before the event runs script code.
    DsLock lock;
    id = DsMap_CreateFromPairs(5, "name", 0.0, d->name.c_str(), "track", double(entry != nullptr ? entry->trackIndex : 0),
                               nullptr, "integer", double(event->intValue), nullptr, "float", double(event->floatValue),
                               nullptr, "string", 0.0, text);
    made = DsMap_Get(id);
  }
  g_EventData = id;
  Event_Perform(instance, instance, kEventOther, kOtherAnimationEvent);
  // The map is deleted only when the variable still names the map made here: a script that
  // deleted it may have had its id handed to a map of its own.
  if (g_EventData >= 0) {
    DsLock lock;
    if (made != nullptr && DsMap_Get(g_EventData) == made) DsMap_DestroyHandle(g_EventData);
  }
  // Reset even when the map was not deleted, so that no stale id outlives the event.
  g_EventData = -1;
}

// ---- skins ----

void CSkeletonInstance::SetSkinByName(const char* name) {
  if (skeleton == nullptr || data == nullptr) return;
  // Comes before the comparison below: with a skin object let go, the skeleton shows no skin, so a
  // named skin is set afresh even if its name is the same.
  ReleaseSkin();
  if (name == nullptr) {
    if (data->defaultSkin == nullptr) return;
    name = data->defaultSkin->name.c_str();
  }
  // Returning here also keeps the attachments the slots show now, since no setup pose is applied.
  if (skeleton->skin != nullptr && skeleton->skin->name == name) return;
  Skel_SetSkinByName(skeleton, name);
  Skel_SetSlotsToSetupPose(skeleton);
}

const char* CSkeletonInstance::GetSkinName() const {
  return skeleton != nullptr && skeleton->skin != nullptr ? skeleton->skin->name.c_str() : "";
}
