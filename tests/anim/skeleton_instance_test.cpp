// Skeleton instances of a packed skeleton sprite: the time-advance rule of image_index (forwards,
// backwards, wraps, jumps), animation changes with and without a mix, track frames and lengths,
// animation queries, event frames and the Other 59 event with its map, the copy of an instance's
// skeleton, and the skeleton_animation builtins called from a compiled script.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Function.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_AnimationState.h"
#include "anim/Skel_Bounds.h"
#include "anim/Skel_Skeleton.h"
#include "anim_builtins.h"
#include "core/Array_Class.h"
#include "core/Timing.h"
#include "draw/Function_Graphics.h"
#include "draw/Sprite_Draw.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "objects/Event_Passes.h"
#include "objects/objects_fixture.h"

namespace {
namespace skeleton_instance_test {

using script::Value;
using testing_objects::ObjectsTest;

// The page size, 16 x 16, must match the imageWidth and imageHeight that SetUp stores. SetUp gives
// no pixels with it: the tests here pose skeletons and read their state, but never draw them.
constexpr const char kAtlas[] = "page body.png 16 16\nregion body 0 0 8 8\n";
// walk: 1 s with two "step" keys and a "land" key; jump: 2 s; blink: 1.01 s; idle: no timelines;
// sway: bones only. The body carries a box, for the turned bounds.
constexpr const char kSkeleton[] = R"({
  "rig": 1,
  "bones": [{"name": "root"}, {"name": "body", "parent": "root", "y": 4}],
  "slots": [{"name": "body", "bone": "body", "attachment": "body"}, {"name": "hit", "bone": "root", "attachment": "hit"}],
  "skins": [{"name": "default", "attachments": [
    {"slot": "body", "name": "body", "type": "region"},
    {"slot": "hit", "name": "hit", "type": "box", "vertices": [0, 0, 10, 0, 10, 2, 0, 2]}]}],
  "defaultSkin": "default",
  "events": [{"name": "step", "integer": 3, "float": 0.5, "string": "soft"}, {"name": "land"}],
  "animations": [
    {"name": "walk", "duration": 1, "bones": [{"bone": "body", "rotate": [[0, 0], [1, 90]]}],
     "events": [{"time": 0.25, "event": "step"}, {"time": 0.5, "event": "land"},
                {"time": 0.75, "event": "step", "integer": 7, "string": "hard"}]},
    {"name": "jump", "duration": 2, "bones": [{"bone": "body", "translate": [[0, 0, 0], [2, 0, 10]]}]},
    {"name": "blink", "duration": 1.01, "bones": [{"bone": "body", "scale": [[0, 1, 1]]}]},
    {"name": "idle", "duration": 1},
    {"name": "sway", "duration": 1, "bones": [{"bone": "root", "rotate": [[0, 0]]}]}
  ]
})";

// What the Other 59 handler saw: the map's five values as text, or "gone" when there was no map.
std::vector<std::string> g_events;
// Turns one entry of the event map into text so that a whole event can be compared as a single
// string. A key that is absent gives "?", which keeps it apart from an entry holding an empty
// string. Numbers go through %g, so 0.5 reads "0.5" and 7 reads "7".
std::string ValueText(CDS_Map* map, const char* key) {
  RValue k;
  Code_InitStringConst(&k, key);
  DsMapEntry* e = map->Find(&k);
  // The key is released before the first return, so neither the missing nor the found path leaks
  // it. The entry belongs to the map and stays readable.
  RValue_FreeIfManaged(&k);
  if (e == nullptr) return "?";
  if (RValue_GetKind(&e->value) == kKindString) return RValue_GetStringText(&e->value);
  char text[32];
  std::snprintf(text, sizeof text, "%g", RValue_ToReal(&e->value));
  return text;
}

// Records what the event hands over. The map is reached through the handle in g_EventData and has
// to be read here, during the event, because it is deleted once the event is over.
QVL_EVENT(obj_skel_ev, Other, 59) {
  QVL_FRAME;
  CDS_Map* map = DsMap_Get(g_EventData);
  if (map == nullptr) {
    g_events.push_back("gone");
    return;
  }
  // The field order is part of what the event test compares: name, track, integer, float, string,
  // then the map's size. An empty string value leaves two spaces in a row, as in "land 0 0 0  size
  // 5".
  g_events.push_back(ValueText(map, "name") + " " + ValueText(map, "track") + " " + ValueText(map, "integer") + " " +
                     ValueText(map, "float") + " " + ValueText(map, "string") + " size " + std::to_string(map->Size()));
}

// Loads the rig as sprite 0 and an object with the Other 59 handler as object 0, which is why the
// tests use Create(0) and SetSpriteIndex(0). Tests that need no instance take bare skeletons from
// Skeleton() and drive them with Walk().
class SkeletonInstanceTest : public ObjectsTest {
 protected:
  void SetUp() override {
    testing_anim::RegisterAnimBuiltins();
    ObjectsTest::SetUp();
    Skeleton_InstallNeighbours();
    // The game rate is global, so it is saved here and put back in TearDown. At 30 a second, one
    // frame of image_index is 1/30 s and the 1 s walk is 30 frames long.
    savedFps_ = FramePacer::GetFPS(&g_GamePacer);
    FramePacer::SetFPS(&g_GamePacer, 30);
    // The list is a global filled by the event handler, so events recorded by an earlier test have
    // to go first.
    g_events.clear();
    datapack::SpriteInfo s = Sprite("spr_body", 16, 16);
    s.extended = true;
    s.layoutVersion = 3;
    s.type = kSpriteSkeleton;
    s.collisionKind = kCollisionSkeletonBounds;
    // The skeleton block has to be created before the lines below can write through it.
    s.skeleton.emplace();
    s.skeleton->version = 0;
    s.skeleton->json = kSkeleton;
    s.skeleton->atlas = kAtlas;
    s.skeleton->imageWidth = s.skeleton->imageHeight = 16;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use sprite_ and
    // its skeleton without checking them again.
    ASSERT_TRUE(LoadSprites({s})) << GameData_LastLoadError();
    sprite_ = Sprite_Data(0);
    ASSERT_NE(sprite_->skeleton, nullptr) << output.text;
    // The handler is bound by this name, which has to agree with the object, event and number
    // given to QVL_EVENT above.
    ASSERT_TRUE(LoadObjects({Object("obj_skel_ev", -1, {testing_objects::Handler(kEventOther, 59,
                                                                                "qvl_Object_obj_skel_ev_Other_59")})}));
  }
  // The drawing instance is cleared here as well as in the test that sets it, so a test that ends
  // early leaves no pointer to one of its instances behind.
  void TearDown() override {
    g_DrawingInstance = nullptr;
    FramePacer::SetFPS(&g_GamePacer, savedFps_);
    ObjectsTest::TearDown();
    testing_anim::ResetSkeletonNeighbours();
  }
  // Makes a new skeleton that no instance owns. The vector holds pointers, so the returned address
  // stays good when later calls make the vector grow.
  CSkeletonInstance* Skeleton() {
    skeletons_.push_back(std::make_unique<CSkeletonInstance>(sprite_->skeleton));
    return skeletons_.back().get();
  }
  // Poses at each frame in turn; the time of track 0 in frames of 30 a second.
  float Walk(CSkeletonInstance* k, const std::vector<float>& frames) {
    // Position, scale and angle stay fixed, so the frame is the only input that moves the track.
    // Passing sprite_ makes its speed count instead of the game's.
    for (float f : frames) k->UpdatePose(f, 0, 0, 1, 1, 0, nullptr, sprite_);
    // The time is in seconds and is not folded back into the animation's length: a looping walk
    // that has gone once round and one frame further reads 31, not 1. Track 0 must hold an
    // animation, because its entry is used unchecked.
    return Skel_GetCurrent(k->state, 0)->trackTime * 30.0f;
  }

  CSprite* sprite_ = nullptr;
  double savedFps_ = 30;
  std::vector<std::unique_ptr<CSkeletonInstance>> skeletons_;
};

// Both ends are included, and the list counts down when from is the larger: Range(29, 26) gives
// 29, 28, 27, 26.
std::vector<float> Range(float from, float to) {
  std::vector<float> r;
  for (float f = from; from <= to ? f <= to : f >= to; f += from <= to ? 1 : -1) r.push_back(f);
  return r;
}
// The first list is taken by value, so appending to it leaves the caller's list alone.
std::vector<float> Join(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The track moves by the difference between successive frames, and a difference of more than half
// the length is read as a wrap if it fits the direction of the step before. Going from 29 to 0 is
// -29, which after forward steps counts as -29 + 30 = 1, so the time goes from 29 to 30 and then
// to 31.
TEST_F(SkeletonInstanceTest, ImageIndexAdvancesTheTrackByItsOwnMovement) {
  struct Case {
    const char* what;
    bool loop;
    std::vector<float> frames;
    float trackFrames;  // track 0's time afterwards, in frames
  } cases[] = {
      // 28, 29, 0, 1: the wrap from 29 to 0 goes forwards, as the last step did.
      {"forward wrap", true, Join(Range(1, 29), {0, 1}), 31},
      // The first step back from 0 is a jump (more than half): forwards to 29; then back one a frame.
      {"backward play", true, Range(29, 26), 26},
      // Backwards through 0: a looping track wraps to its end, a one-shot one stops at 0.
      {"backward wrap, looping", true, Join(Range(29, 0), {29, 28}), 28},
      {"backward wrap, one-shot", false, Join(Range(29, 0), {29, 28}), 0},
      // A jump past half the length leaves no direction: the step back after it is not a wrap.
      {"jump past half", true, {1, 2, 20, 19}, 19},
  };
  for (const Case& c : cases) {
    // A new skeleton for each case starts at frame 0 with no remembered direction, so no case
    // depends on the one before it.
    CSkeletonInstance* k = Skeleton();
    // A new skeleton already loops walk, its first animation, so only the one-shot case has to set
    // it again.
    if (!c.loop) k->SetAnimation("walk", false, nullptr);
    EXPECT_NEAR(Walk(k, c.frames), c.trackFrames, 1e-3) << c.what;
    EXPECT_FALSE(k->dirty) << c.what;
  }
}

// UpdatePose returns true when it had to pose again and false when frame, position, scale and
// angle are as they were. The first call returns true even at frame 0, since setting the animation
// leaves a pose owing.
TEST_F(SkeletonInstanceTest, UnchangedPosesCostNothingAndARateOfZeroAdvancesNoTime) {
  CSkeletonInstance* k = Skeleton();
  EXPECT_TRUE(k->UpdatePose(0, 5, 6, 1, 1, 0, nullptr, sprite_)) << "the first pose after the animation was set";
  EXPECT_FALSE(k->UpdatePose(0, 5, 6, 1, 1, 0, nullptr, sprite_));
  EXPECT_TRUE(k->UpdatePose(0, 5, 6, 1, 1, 30, nullptr, sprite_)) << "a new angle";
  EXPECT_NEAR(Walk(k, {3}), 3, 1e-4);
  // A sprite speed of 0 (or less) would make the step infinite: no time passes.
  sprite_->playbackSpeed = 0;
  // One step goes forwards and one back. The second call differs from the first in its frame
  // alone, so its true result shows that a new frame causes a new pose even though the track's
  // time stands still.
  for (float f : {4.0f, 2.0f}) EXPECT_TRUE(k->UpdatePose(f, 5, 6, 1, 1, 30, nullptr, sprite_));
  sprite_->playbackSpeed = 30;
  const float t = Skel_GetCurrent(k->state, 0)->trackTime;
  EXPECT_TRUE(std::isfinite(t));
  // The time is still the 3 frames that Walk reached before the speed was set to 0.
  EXPECT_NEAR(t * 30, 3, 1e-4);
}

// The return value says whether the change blends from the old animation. With a mix, the last
// frame is kept and nothing is marked dirty; without one, the frame goes back to 0 and the
// skeleton is dirty until its next pose.
TEST_F(SkeletonInstanceTest, AnimationChangesFollowTheMixRule) {
  CSkeletonInstance* k = Skeleton();
  EXPECT_STREQ(k->GetTrackAnimationName(0), "walk") << "the first animation";
  Walk(k, {1, 2, 3});
  // A mix has a direction: this one covers walk to jump only, so the change back to walk further
  // down finds none.
  k->SetMix("walk", "jump", 0.5f);
  EXPECT_TRUE(k->SetAnimation("jump", true, nullptr)) << "with a mix";
  EXPECT_EQ(k->lastFrame, 3);
  EXPECT_FALSE(k->dirty);
  EXPECT_FALSE(k->SetAnimation("walk", true, nullptr)) << "without a mix";
  EXPECT_EQ(k->lastFrame, 0);
  EXPECT_TRUE(k->dirty);
  // An unknown name also returns false, so the result can't tell it from a change without a mix.
  // The name check on track 0 below shows that walk was left playing.
  EXPECT_FALSE(k->SetAnimation("nothing", true, nullptr));
  EXPECT_FALSE(k->SetAnimationExt("jump", 1, false, nullptr)) << "track 1";
  EXPECT_STREQ(k->GetTrackAnimationName(0), "walk");
  EXPECT_STREQ(k->GetTrackAnimationName(1), "jump");
  EXPECT_FALSE(k->IsTrackLooping(1));
  // A track that was never used gives an empty string, not null; EXPECT_STREQ treats the two as
  // different.
  EXPECT_STREQ(k->GetTrackAnimationName(7), "");
  k->ClearTrack(1);
  // Clearing a track number that was never used has to do nothing.
  k->ClearTrack(99);
  EXPECT_STREQ(k->GetTrackAnimationName(1), "");
}

TEST_F(SkeletonInstanceTest, TrackFramesLengthsAndAnimationQueries) {
  CSkeletonInstance* k = Skeleton();
  k->SetAnimation("jump", true, nullptr);
  // The game runs at 60; every frame is counted at the sprite's 30 (at the game's 60 without a sprite).
  FramePacer::SetFPS(&g_GamePacer, 60);
  // The time is written straight into the track, past the end of the 2 s animation. The frame is
  // taken from the remainder: 2.5 - 2 = 0.5 s, which is 15 frames at 30 and 30 frames at 60.
  Skel_GetCurrent(k->state, 0)->trackTime = 2.5f;
  EXPECT_FLOAT_EQ(k->GetTrackFrame(sprite_, 0), 15) << "2.5 s of a 2 s animation at 30";
  EXPECT_FLOAT_EQ(k->GetTrackFrame(nullptr, 0), 30) << "2.5 s of a 2 s animation at 60";
  // The frame is wrapped by the animation's 60 frames before it becomes a time: 75 - 60 = 15, and
  // 15 / 30 = 0.5 s.
  k->SetTrackFrame(sprite_, 0, 75);
  EXPECT_FLOAT_EQ(Skel_GetCurrent(k->state, 0)->trackTime, 0.5f) << "75 wraps to 15 of 60";
  EXPECT_TRUE(k->dirty);
  EXPECT_FLOAT_EQ(k->GetTrackFrameCount(sprite_, 0), 60) << "2 s at the sprite's 30";
  // Track 3 is empty, and the answer is 0.
  EXPECT_EQ(k->GetTrackFrame(sprite_, 3), 0);
  EXPECT_EQ(k->GetAnimationFrames(sprite_, "blink"), 30) << "1.01 s at 30: 30.3 + 0.5 truncated";
  EXPECT_EQ(k->GetAnimationFrames(nullptr, "blink"), 61) << "1.01 s at 60: 60.6 + 0.5 truncated";
  FramePacer::SetFPS(&g_GamePacer, 30);
  EXPECT_DOUBLE_EQ(k->GetAnimationDuration("jump"), 2.0);
  // Setting jump again, this time as a one-shot, restarts the track, so it is not finished yet. A
  // time equal to the duration already counts as finished, as the check at 2 s shows.
  k->SetAnimation("jump", false, nullptr);
  EXPECT_FALSE(k->IsTrackFinished(0));
  Skel_GetCurrent(k->state, 0)->trackTime = 2;
  EXPECT_TRUE(k->IsTrackFinished(0));
  output.text.clear();
  testing_core::CaptureConsole debug;
  tagIConsole* saved = DebugConsole;
  // The capture object lives on this function's stack, so the global has to be put back before the
  // function returns. Only EXPECT checks stand in between, because a failing ASSERT would return
  // early and skip that.
  DebugConsole = &debug;
  EXPECT_EQ(k->GetAnimationFrames(sprite_, "none"), 0);
  EXPECT_EQ(k->GetAnimationDuration("none"), 0);
  // The failing rows stop at different stages of the lookup: the animation is missing, it has no
  // timelines, it has timelines but no events, or it has events but none of that name. Each stage
  // gives its own single warning.
  struct Case {
    const char* animation;
    const char* event;
    std::vector<float> frames;
    const char* warning;
  } cases[] = {
      {"walk", "step", {7.5f, 22.5f}, ""},
      {"walk", "land", {15}, ""},
      {"walk", "jump", {}, "WARNING: Could not find event with name \"jump\" in animation \"walk\"\n"},
      {"sway", "step", {}, "WARNING: Could not find any events in animation \"sway\"\n"},
      {"idle", "step", {}, "WARNING: Animation \"idle\" has no timelines\n"},
      {"none", "step", {}, "WARNING: Could not find animation \"none\"\n"},
  };
  const std::string missing = "WARNING: Could not find animation \"none\"\n";
  // The frame and duration queries above each warned once about the same missing name.
  EXPECT_EQ(debug.text, missing + missing);
  for (const Case& c : cases) {
    debug.text.clear();
    int32_t count = -1;
    float* frames = k->GetEventFrames(sprite_, c.animation, c.event, &count);
    // Key times become frames without rounding: 0.25 s at 30 is 7.5 and 0.75 s is 22.5. When
    // nothing is found the pointer is null and the count must be 0, which makes this range empty.
    EXPECT_EQ(std::vector<float>(frames, frames + count), c.frames) << c.event << " in " << c.animation;
    EXPECT_EQ(frames == nullptr, c.frames.empty());
    // The caller owns the returned array. Deleting null is allowed, so the rows without a result
    // need no special case.
    delete[] frames;
    EXPECT_EQ(debug.text, c.warning);
  }
  DebugConsole = saved;
}

// Events need g_DrawingInstance to be set; the time passes either way, so a key that goes by while
// nothing is drawn is not raised later.
TEST_F(SkeletonInstanceTest, EventKeysRaiseOther59OnlyWhileAnInstanceIsDrawn) {
  CInstance* inst = Create(0);
  inst->SetSpriteIndex(0);
  CSkeletonInstance* k = inst->GetSkeletonInstance();
  ASSERT_NE(k, nullptr);
  // Not drawn: keys pass without an event.
  k->UpdatePose(10, 0, 0, 1, 1, 0, nullptr, nullptr);
  EXPECT_TRUE(g_events.empty());
  g_DrawingInstance = inst;
  // This moves from frame 10 to 25, or 0.33 s to 0.83 s, and so passes land at 0.5 s and the
  // second step at 0.75 s. The first step, at 0.25 s, went by in the undrawn pose above.
  k->UpdatePose(25, 0, 0, 1, 1, 0, inst, nullptr);
  g_DrawingInstance = nullptr;
  // Events come in key order. The second step key sets its own integer and string but takes its
  // float, 0.5, from the event's definition; land defines no values, so it shows zeros and an
  // empty string.
  EXPECT_EQ(g_events, (std::vector<std::string>{"land 0 0 0  size 5", "step 0 7 0.5 hard size 5"}));
  EXPECT_EQ(g_EventData, -1);
  // Every map was deleted after its event.
  DsLock lock;
  // The lock above is held while the handles are looked up. A map that outlived its event would
  // show here as a handle that still resolves.
  for (int32_t id = 0; id < 4; ++id) EXPECT_EQ(DsMap_Get(id), nullptr) << id;
}

TEST_F(SkeletonInstanceTest, InstancesGetTheirSkeletonAndBoundsTurnWithTheImageAngle) {
  CInstance* inst = Create(0);
  inst->SetSpriteIndex(0);
  CSkeletonInstance* k = inst->GetSkeletonInstance();
  ASSERT_NE(k, nullptr);
  EXPECT_FLOAT_EQ(inst->GetImageNumber(), 30) << "track 0's length at the sprite's speed";
  k->UpdatePose(0, 100, 50, 1, 1, 90, nullptr, nullptr);
  // Only the "hit" slot holds a box, so there is one polygon; the body's region adds nothing to
  // the bounds.
  ASSERT_EQ(k->bounds->count, 1);
  // The box (0, 0)-(10, 2) above the origin (y up) turned a quarter counter-clockwise on screen.
  EXPECT_NEAR(k->bounds->minX, 100, 1e-3);
  EXPECT_NEAR(k->bounds->maxX, 102, 1e-3);
  EXPECT_NEAR(k->bounds->minY, 40, 1e-3);
  EXPECT_NEAR(k->bounds->maxY, 50, 1e-3);
  // A copy keeps the animation on track 0, the mixes, the slots the source shows and the frame.
  k->SetMix("walk", "jump", 0.25f);
  Walk(k, {1, 2, 3});
  // The copy comes back as a raw pointer that the caller owns, so it goes straight into
  // skeletons_, which frees it.
  skeletons_.emplace_back(g_InstanceNeighbours.copySkeleton(k));
  const CSkeletonInstance* copy = skeletons_.back().get();
  EXPECT_STREQ(copy->GetTrackAnimationName(0), "walk");
  // The mix is looked up in the copy's own state data, with animations found through the copy, so
  // this shows that the mix was carried over and not just left on the source.
  EXPECT_FLOAT_EQ(Skel_GetMix(copy->stateData, Skel_FindAnimation(copy->data, "walk"),
                              Skel_FindAnimation(copy->data, "jump")), 0.25f);
  EXPECT_NE(Skel_FindSlot(copy->skeleton, "body")->attachment, nullptr);
  EXPECT_NE(Skel_FindSlot(copy->skeleton, "hit")->attachment, nullptr);
  EXPECT_EQ(copy->lastFrame, 3);
  // instance_copy: an instance copied over another gets a skeleton of its own.
  CInstance* other = Create(0);
  const int32_t id = other->m_id;
  other->CopyFrom(inst, false);
  // The id is put back after the copy, so that the two instances keep separate ids whatever
  // CopyFrom does to the field.
  other->m_id = id;
  ASSERT_NE(other->m_pSkeleton, nullptr);
  // Two instances must not share one skeleton object: posing one would move the other, and both
  // would own it.
  EXPECT_NE(other->m_pSkeleton, k);
  EXPECT_EQ(other->m_pSkeleton->lastFrame, 3);
}

// Deleting the sprite empties the instance's skeleton object but doesn't free it, so k can still
// be used afterwards. The calls below must cope with the null data by returning false, 0 or an
// empty string.
TEST_F(SkeletonInstanceTest, ADeletedSpriteLeavesItsInstancesSkeletonsEmpty) {
  CInstance* inst = Create(0);
  inst->SetSpriteIndex(0);
  CSkeletonInstance* k = inst->GetSkeletonInstance();
  ASSERT_NE(k, nullptr);
  Walk(k, {1, 2});
  ASSERT_TRUE(Sprite_Delete(0));
  EXPECT_EQ(k->skeleton, nullptr);
  EXPECT_EQ(k->data, nullptr);
  EXPECT_FALSE(k->UpdatePose(3, 0, 0, 1, 1, 0, inst, nullptr));
  EXPECT_EQ(inst->GetImageNumber(), 0);
  EXPECT_STREQ(k->GetTrackAnimationName(0), "");
}

// ---- the builtins, called as compiled scripts call them ----

QVL_FUNCTION(skeleton_animation_set);
QVL_FUNCTION(skeleton_animation_get);
QVL_FUNCTION(skeleton_animation_get_ext);
QVL_FUNCTION(skeleton_animation_set_ext);
QVL_FUNCTION(skeleton_animation_mix);
QVL_FUNCTION(skeleton_animation_get_duration);
QVL_FUNCTION(skeleton_animation_get_frames);
QVL_FUNCTION(skeleton_animation_clear);
QVL_FUNCTION(skeleton_animation_get_frame);
QVL_FUNCTION(skeleton_animation_set_frame);
QVL_FUNCTION(skeleton_animation_is_looping);
QVL_FUNCTION(skeleton_animation_is_finished);
QVL_FUNCTION(skeleton_animation_get_position);
QVL_FUNCTION(skeleton_animation_set_position);
QVL_FUNCTION(skeleton_animation_get_event_frames);

// skeleton_call(k, a, b, c): builtin k of the table below with up to three arguments.
QVL_SCRIPT(skeleton_call) {
  QVL_FRAME;
  const int32_t k = int32_t(script::Arg(argc, argv, 0).Real());
  const Value a = script::Arg(argc, argv, 1), b = script::Arg(argc, argv, 2), c = script::Arg(argc, argv, 3);
  switch (k) {
    // Cases 0 and 1 call the same builtin with one and two arguments. They are kept apart because
    // leaving out an optional argument is not the same as passing undefined. Cases 4 and 16 do
    // this for the set_ext builtin.
    case 0: return script::Return(result, script::Call(self, other, fn_skeleton_animation_set, a));
    case 1: return script::Return(result, script::Call(self, other, fn_skeleton_animation_set, a, b));
    case 2: return script::Return(result, script::Call(self, other, fn_skeleton_animation_get));
    case 3: return script::Return(result, script::Call(self, other, fn_skeleton_animation_get_ext, a));
    case 4: return script::Return(result, script::Call(self, other, fn_skeleton_animation_set_ext, a, b));
    case 5: return script::Return(result, script::Call(self, other, fn_skeleton_animation_mix, a, b, c));
    case 6: return script::Return(result, script::Call(self, other, fn_skeleton_animation_get_duration, a));
    case 7: return script::Return(result, script::Call(self, other, fn_skeleton_animation_get_frames, a));
    case 8: return script::Return(result, script::Call(self, other, fn_skeleton_animation_clear, a));
    case 9: return script::Return(result, script::Call(self, other, fn_skeleton_animation_get_frame, a));
    case 10: return script::Return(result, script::Call(self, other, fn_skeleton_animation_set_frame, a, b));
    case 11: return script::Return(result, script::Call(self, other, fn_skeleton_animation_is_looping, a));
    case 12: return script::Return(result, script::Call(self, other, fn_skeleton_animation_is_finished, a));
    case 13: return script::Return(result, script::Call(self, other, fn_skeleton_animation_get_position, a));
    case 14: return script::Return(result, script::Call(self, other, fn_skeleton_animation_set_position, a, b));
    case 15: return script::Return(result, script::Call(self, other, fn_skeleton_animation_get_event_frames, a, b));
    case 16: return script::Return(result, script::Call(self, other, fn_skeleton_animation_set_ext, a, b, c));
    default: return script::Return(result, Value::Undefined());
  }
}

// Calls the builtins through a compiled script, so arguments, self and results take the same route
// as in a game, and turns the results into text so that one table can hold numbers, strings,
// booleans and arrays.
class SkeletonBuiltinsTest : public SkeletonInstanceTest {
 protected:
  // skeleton_call as instance `self` runs it; the result as text (arrays as "[a, b]").
  std::string Call(CInstance* self, int32_t k, Value a = Value::Undefined(), Value b = Value::Undefined(),
                   Value c = Value::Undefined()) {
    // The instance is passed as both self and other. The result has to stay in scope until the
    // text is built, since the array below is read through it.
    Value result = script::CallScript(qvl_Script_skeleton_call, self, self, Value(double(k)), a, b, c);
    if (RValue_GetKind(result.Raw()) == kKindArray) {
      std::string text = "[";
      RefDynamicArrayOfRValue* array = result.Raw()->pRefArray;
      for (int32_t i = 0; i < array->m_length; ++i)
        text += (i ? ", " : "") + Text(array->GetItem(i));
      return text + "]";
    }
    return Text(result.Raw());
  }
  // Quotes and the words true and false keep the kinds apart in the comparison: an empty string
  // shows as two quotes, and false doesn't pass for the number 0.
  static std::string Text(const RValue* v) {
    if (RValue_GetKind(v) == kKindString) return std::string("\"") + RValue_GetStringText(v) + "\"";
    if (RValue_GetKind(v) == kKindBool) return v->val != 0 ? "true" : "false";
    char text[32];
    std::snprintf(text, sizeof text, "%g", RValue_ToReal(v));
    return text;
  }
};

// Rows marked skeletal run on inst, the others on an instance without a sprite. The latter must
// give the fixed answers for having no skeleton instead of failing.
TEST_F(SkeletonBuiltinsTest, AnimationRowsOnASkeletonAndOnAnyOtherInstance) {
  CInstance* plain = Create(0);  // no sprite
  CInstance* inst = Create(0);
  inst->SetSpriteIndex(0);
  testing_core::CaptureConsole debug;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &debug;
  struct Row {
    const char* what;
    bool skeletal;
    int32_t k;
    std::vector<Value> args;
    std::string result;
  };
  // The order matters, because the rows share one instance and build on each other: the mix row
  // has to come before "set with a mix", and track 1 is set, read and then cleared. A position
  // keeps only its fraction of the length, so 1.25 becomes 0.25 (frame 15 of 60), -0.25 becomes
  // 0.75 (frame 45), and 1 becomes 0.
  const std::vector<Row> rows = {
      {"set on no skeleton", false, 0, {"walk"}, "0"},
      {"get on no skeleton", false, 2, {}, "\"\""},
      {"mix on no skeleton", false, 5, {"walk", "jump", 1}, "-1"},
      {"duration on no skeleton", false, 6, {"walk"}, "0"},
      {"looping on no skeleton", false, 11, {0}, "false"},
      {"position on no skeleton", false, 13, {0}, "-1"},
      {"set position on no skeleton", false, 14, {0, 0.5}, "0"},
      {"event frames on no skeleton", false, 15, {"walk", "step"}, "[-1]"},
      {"get", true, 2, {}, "\"walk\""},
      {"mix", true, 5, {"walk", "jump", 0.5}, "1"},
      {"set with a mix", true, 0, {"jump"}, "1"},
      {"get_ext of track 0", true, 3, {0}, "\"jump\""},
      {"set_ext on track 1, not looping", true, 16, {"walk", 1, false}, "1"},
      {"get_ext reads its track", true, 3, {1}, "\"walk\""},
      {"looping", true, 11, {1}, "false"},
      {"finished", true, 12, {1}, "false"},
      {"clear", true, 8, {1}, "0"},
      {"cleared", true, 3, {1}, "\"\""},
      {"duration", true, 6, {"jump"}, "2"},
      {"frames", true, 7, {"blink"}, "30"},
      {"missing animation frames", true, 7, {"none"}, "0"},
      // 60 frames long at the sprite's 30: a quarter is frame 15.
      {"set position 1.25", true, 14, {0, 1.25}, "0"},
      {"frame after 1.25", true, 9, {0}, "15"},
      {"position", true, 13, {0}, "0.25"},
      {"set position -0.25", true, 14, {0, -0.25}, "0"},
      {"frame after -0.25", true, 9, {0}, "45"},
      {"set position 1", true, 14, {0, 1}, "0"},
      {"frame after 1", true, 9, {0}, "0"},
      {"set frame", true, 10, {0, 12}, "0"},
      {"frame", true, 9, {0}, "12"},
      {"event frames", true, 15, {"walk", "step"}, "[7.5, 22.5]"},
      {"event frames of a key that never fires", true, 15, {"walk", "jump"}, "[-1]"},
      // A missing name: image_index and track 0 go back to frame 0.
      {"set a missing animation", true, 1, {"none", true}, "1"},
  };
  for (const Row& r : rows) {
    const Value a = r.args.size() > 0 ? r.args[0] : Value::Undefined();
    const Value b = r.args.size() > 1 ? r.args[1] : Value::Undefined();
    const Value c = r.args.size() > 2 ? r.args[2] : Value::Undefined();
    // Only the last row uses case 1. Setting image_index to 9 first means that the 0 found after
    // the loop must come from the builtin and not from the starting value.
    if (r.k == 1) inst->i_imageindex = 9;
    EXPECT_EQ(Call(r.skeletal ? inst : plain, r.k, a, b, c), r.result) << r.what;
  }
  EXPECT_EQ(inst->i_imageindex, 0);
  // The "set frame" row had put track 0 at frame 12, so this 0 also shows a real reset.
  EXPECT_EQ(Call(inst, 9, 0), "0");
  // The captured text is searched, not compared as a whole, because more than one row writes a
  // warning to it.
  EXPECT_NE(debug.text.find("WARNING: Could not find event with name \"jump\" in animation \"walk\"\n"),
            std::string::npos)
      << debug.text;
  EXPECT_NE(debug.text.find("WARNING: Could not find animation \"none\"\n"), std::string::npos) << debug.text;
  // The capture object ends with this test, so the global must stop pointing at it.
  DebugConsole = saved;
}

}  // namespace skeleton_instance_test
}  // namespace
