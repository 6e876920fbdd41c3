// The kit's animations and animation state on the arm: key interpolation, a half-way cross-fade,
// cross-faded rotations the shorter way round, event keys passed once per crossing and once per loop, the empty animation and clearing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/Skel_AnimationState.h"
#include "skel_fixture.h"

namespace {
namespace skel_state_test {

using skel_test::ArmTest;

// Plays the arm's two animations, first directly at given times and then through an animation
// state, and compares the resulting bones, slots and event records with hand-worked numbers. In
// the state tests, setting an animation makes a track entry, an update moves its time on and
// passes its event keys, and only an apply writes to the skeleton, so poses are read after an
// apply. Listen gathers what the state reports in g_heard, which the fixture empties before each
// test.
constexpr float kTol = 1e-4f;

// Holds copies of the strings, not pointers to the entry or event, because entries are disposed of
// while the records are still to be read.
struct Heard {
  SkelEventKind kind;
  std::string animation;
  std::string name;
  int intValue;
  float floatValue;
  std::string text;
  int track;
};
std::vector<Heard> g_heard;

// Calls without an event leave the name and text empty and the numbers 0. An event key's own
// string goes before its data's: swing's key at 0.25 has none and is heard as "left", the one at
// 0.75 as "right".
void Listen(SkelAnimationState*, SkelEventKind kind, SkelTrackEntry* entry, SkelEvent* event) {
  Heard h{kind, entry->animation->name.c_str(), "", 0, 0, "", entry->trackIndex};
  if (event) {
    h.name = event->data->name.c_str();
    h.intValue = event->intValue;
    h.floatValue = event->floatValue;
    h.text = (event->hasString ? event->stringValue : event->data->stringValue).c_str();
  }
  g_heard.push_back(h);
}

// Keeps the order of hearing and leaves out starts, ends and completions, so tests can compare
// passed keys alone.
std::vector<std::string> EventTexts() {
  std::vector<std::string> out;
  for (const Heard& h : g_heard)
    if (h.kind == SkelEventKind::Event) out.push_back(h.text);
  return out;
}

class StateTest : public ArmTest {
 protected:
  // The base comes first because the state data is made from its skeleton data. The listener is in
  // place before any animation is set, so the first start is heard too.
  void SetUp() override {
    ArmTest::SetUp();
    g_heard.clear();
    stateData = Skel_NewAnimationStateData(data);
    state = Skel_NewAnimationState(stateData);
    state->listener = Listen;
  }
  // Undoes the set-up in reverse: the state, then the state data it was made from, then the base's
  // skeleton data.
  void TearDown() override {
    Skel_DisposeAnimationState(state);
    Skel_DisposeAnimationStateData(stateData);
    ArmTest::TearDown();
  }
  SkelAnimationStateData* stateData = nullptr;
  SkelAnimationState* state = nullptr;
};

TEST_F(ArmTest, KeysInterpolateLinearlyRelativeToTheSetupPose) {
  SkelAnimation* swing = Skel_FindAnimation(data, "swing");
  ASSERT_NE(swing, nullptr);
  EXPECT_EQ(swing->duration, 1);
  EXPECT_EQ(Skel_FindAnimation(data, "reach")->duration, 2) << "the last key's time";
  // Rotation and translation add to the setup pose, scale multiplies it. At 0.25 the upper bone is
  // half-way to its key of 90, so 30 + 45 = 75, and the hand's scaleY is 0.5 * 1.5 = 0.75. The
  // attachment does not blend: it goes at the key at 0.5.
  struct Row {
    float time;
    float upperRotation, foreX, foreY, handScaleX, handScaleY, foreRed;
    bool palmShown;
  } rows[] = {
      {0, 30, 40, 0, 1, 0.5f, 1, true},
      {0.25f, 75, 42.5f, -2.5f, 1.25f, 0.75f, 0.75f, true},
      {0.5f, 120, 45, -5, 1.5f, 1, 0.5f, false},
      {0.75f, 75, 47.5f, -7.5f, 1.75f, 1.25f, 0.25f, false},
      {1, 30, 50, -10, 2, 1.5f, 0, false},
      {5, 30, 50, -10, 2, 1.5f, 0, false},  // after the last key its values hold
  };
  // The skeleton is not reset between rows, so this also shows that applying sets values from the
  // setup pose and does not add to the last result: otherwise 75 would become 165 at 0.5.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.time);
    Skel_ApplyAnimation(swing, skeleton, r.time);
    EXPECT_NEAR(Bone("upper").rotation, r.upperRotation, kTol);
    EXPECT_NEAR(Bone("fore").x, r.foreX, kTol);
    EXPECT_NEAR(Bone("fore").y, r.foreY, kTol);
    EXPECT_NEAR(Bone("hand").scaleX, r.handScaleX, kTol);
    EXPECT_NEAR(Bone("hand").scaleY, r.handScaleY, kTol);
    EXPECT_NEAR(Slot("fore").r, r.foreRed, kTol);
    EXPECT_NEAR(Slot("fore").a, r.foreRed, kTol);
    EXPECT_EQ(Slot("hand").attachment != nullptr, r.palmShown);
  }
}

TEST_F(StateTest, TrackTimeLoopsAndHoldsAtTheEnd) {
  SkelTrackEntry* e = Skel_SetAnimationByName(state, 0, "swing", true);
  ASSERT_NE(e, nullptr);
  Skel_UpdateState(state, 1.25f);
  EXPECT_FLOAT_EQ(e->trackTime, 1.25f);
  EXPECT_FLOAT_EQ(Skel_EntryAnimationTime(e), 0.25f);
  EXPECT_TRUE(Skel_ApplyState(state, skeleton));
  EXPECT_NEAR(Bone("upper").rotation, 75, kTol);
  // Replaces the looping entry with one that starts at time 0, so e must be taken anew. Its 1.25
  // seconds stop at the duration, 1.
  e = Skel_SetAnimationByName(state, 0, "swing", false);
  Skel_UpdateState(state, 1.25f);
  EXPECT_FLOAT_EQ(Skel_EntryAnimationTime(e), 1);
  e->timeScale = 2;
  state->timeScale = 0.5f;
  // Both scales multiply the step: 1.25 + 1 * 0.5 * 2 = 2.25.
  Skel_UpdateState(state, 1);
  EXPECT_FLOAT_EQ(e->trackTime, 2.25f);
  // An unknown name, a negative track and the first index past the limit each give null.
  EXPECT_EQ(Skel_SetAnimationByName(state, 0, "nothing", true), nullptr);
  EXPECT_EQ(Skel_SetAnimationByName(state, -1, "swing", true), nullptr);
  EXPECT_EQ(Skel_SetAnimationByName(state, kSkelMaxTracks, "swing", true), nullptr);
}

TEST_F(StateTest, HalfWayCrossFadeMixesEachValueAndTheSetupPoseForTheOther) {
  ASSERT_TRUE(Skel_SetMixByName(stateData, "swing", "reach", 0.5f));
  // No animation is called "cape", so the pair is refused and the list of mixes stays at one.
  EXPECT_FALSE(Skel_SetMixByName(stateData, "swing", "cape", 1));
  ASSERT_EQ(stateData->mixes.size(), 1u);
  Skel_SetAnimationByName(state, 0, "swing", true);
  Skel_UpdateState(state, 0.25f);
  SkelTrackEntry* e = Skel_SetAnimationByName(state, 0, "reach", true);
  ASSERT_NE(e->mixingFrom, nullptr);
  EXPECT_EQ(e->mixDuration, 0.5f);
  Skel_UpdateState(state, 0.25f);  // swing at 0.5, reach at 0.25, alpha 0.5
  EXPECT_FLOAT_EQ(e->mixTime, 0.25f);
  Skel_ApplyState(state, skeleton);
  // Swing adds 90 and reach -30, each at half weight: 30 + 45 - 15 = 60.
  EXPECT_NEAR(Bone("upper").rotation, 30 + 0.5f * 90 + 0.5f * -30, kTol) << "both key it";
  EXPECT_NEAR(Bone("fore").rotation, 45 + 0.5f * 60, kTol) << "only reach keys it";
  EXPECT_NEAR(Bone("fore").x, 40 + 0.5f * 5, kTol) << "only swing keys it";
  EXPECT_NEAR(Bone("fore").y, 0.5f * -5, kTol);
  // Reach does not scale the hand, so swing's values go half-way back to the setup's: (1.5 + 1) /
  // 2 and (1 + 0.5) / 2.
  EXPECT_NEAR(Bone("hand").scaleX, 1.25f, kTol);
  EXPECT_NEAR(Bone("hand").scaleY, 0.75f, kTol);
  EXPECT_NEAR(Slot("fore").r, 0.75f, kTol);
  // Past the fade: the first apply drops the old entry and only reach is left.
  Skel_UpdateState(state, 0.3f);
  Skel_ApplyState(state, skeleton);
  EXPECT_EQ(e->mixingFrom, nullptr);
  EXPECT_NEAR(Bone("upper").rotation, 0, kTol);
  // Reach does not key this value, so dropping swing has to put it back to the setup's 40 and not
  // leave the 42.5 of the last apply.
  EXPECT_NEAR(Bone("fore").x, 40, kTol);
  EXPECT_NEAR(Bone("fore").rotation, 105, kTol);
}

// An animation that holds bone "upper" at an absolute angle (its keys are relative to the setup 30).
SkelAnimation* HoldUpper(SkelSkeletonData* data, const char* name, float degrees) {
  SkelAnimation* a = Skel_NewAnimation(name);
  a->duration = 1;
  SkelTimeline* t = Skel_New<SkelTimeline>();
  t->kind = SkelTimelineKind::Rotate;
  // An index into the skeleton's bones; the test using this first asserts that "upper" is number
  // 0.
  t->target = 0;
  t->stride = 2;
  // One key is a time and an angle, hence the stride of 2. For 170 degrees the stored angle is
  // 140.
  t->frames.push_back(0);
  t->frames.push_back(degrees - 30);
  a->timelines.push_back(t);
  // In the data's list the animation can be found by name, as the test's loop needs.
  data->animations.push_back(a);
  return a;
}

TEST_F(StateTest, CrossFadedRotationsTurnTheShorterWayRound) {
  ASSERT_EQ(Skel_FindBone(skeleton, "upper"), &skeleton->bones[0]);
  // With a fade of one second, the mix time set by hand below is itself the alpha.
  stateData->defaultMix = 1;
  const struct {
    float from, to, alpha, expected;
  } cases[] = {
      {170, -170, 0.5f, 180},    // across the boundary: through 180, not through 0
      {170, -170, 0.25f, 175},
      {-170, 170, 0.25f, -175},
      {10, 350, 0.5f, 0},
      {-90, 90, 0.5f, 0},        // half a turn either way: the difference as it stands
      {100, 460, 0.5f, 100},     // a whole turn apart is no turn at all
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " at " << c.alpha);
    // Each pair gets new names because the earlier animations stay in the data. The number goes up
    // only in the second name, so both share it.
    const std::string a = "from" + std::to_string(n), b = "to" + std::to_string(n++);
    HoldUpper(data, a.c_str(), c.from);
    HoldUpper(data, b.c_str(), c.to);
    Skel_SetAnimationByName(state, 0, a.c_str(), true);
    SkelTrackEntry* e = Skel_SetAnimationByName(state, 0, b.c_str(), true);
    ASSERT_NE(e->mixingFrom, nullptr);
    e->mixTime = c.alpha;
    Skel_ApplyState(state, skeleton);
    // The remainder brings the difference into -180 to 180, so angles a whole turn apart count as
    // equal.
    EXPECT_NEAR(std::remainder(Bone("upper").rotation - c.expected, 360.0f), 0, kTol) << Bone("upper").rotation;
    // Without this the next pair's first animation would itself fade from this pair's.
    Skel_ClearTracks(state);
  }
  // Fading out to the setup pose (30) from 230 goes on through 310 (-50), not back through 130.
  Skel_SetAnimation(state, 0, HoldUpper(data, "far", 230), true);
  Skel_ApplyState(state, skeleton);
  SkelTrackEntry* e = Skel_SetEmptyAnimation(state, 0, 1);
  // From the setup, 230 is +200 or, the shorter way, -160. Half of that gives 30 - 80 = -50, which
  // is 310.
  e->mixTime = 0.5f;
  Skel_ApplyState(state, skeleton);
  EXPECT_NEAR(std::remainder(Bone("upper").rotation - 310, 360.0f), 0, kTol) << Bone("upper").rotation;
}

TEST_F(StateTest, WithoutAMixTheNewAnimationTakesOverAtOnce) {
  Skel_SetAnimationByName(state, 0, "swing", true);
  // Ends exactly on the first key, which counts as passed: hence the one Event among the kinds
  // below.
  Skel_UpdateState(state, 0.25f);
  SkelTrackEntry* e = Skel_SetAnimationByName(state, 0, "reach", true);
  EXPECT_EQ(e->mixingFrom, nullptr);
  EXPECT_EQ(e->mixDuration, 0);
  Skel_ApplyState(state, skeleton);
  EXPECT_NEAR(Bone("upper").rotation, 0, kTol);
  // Start, then interrupt-free replacement: end and dispose of swing, start of reach.
  std::vector<SkelEventKind> kinds;
  for (const Heard& h : g_heard) kinds.push_back(h.kind);
  EXPECT_EQ(kinds, (std::vector<SkelEventKind>{SkelEventKind::Start, SkelEventKind::Event, SkelEventKind::End,
                                               SkelEventKind::Dispose, SkelEventKind::Start}));
}

TEST_F(StateTest, EventKeysArePassedOncePerCrossingAndOncePerLoop) {
  Skel_SetAnimationByName(state, 0, "swing", true);
  // The float 0.125 is exact, so the sum does not drift. A key that one step ends on must not be
  // passed again by the next.
  for (int k = 0; k < 20; ++k) Skel_UpdateState(state, 0.125f);  // lands on 0.25 and 0.75 exactly
  EXPECT_EQ(EventTexts(), (std::vector<std::string>{"left", "right", "left", "right", "left"}))
      << "2.5 seconds of a 1-second loop with keys at 0.25 and 0.75";
  const Heard* first = nullptr;
  for (const Heard& h : g_heard)
    if (h.kind == SkelEventKind::Event && !first) first = &h;
  ASSERT_NE(first, nullptr);
  // The key at 0.25 brings no values of its own, so these are the event's defaults.
  EXPECT_EQ(first->name, "step");
  EXPECT_EQ(first->intValue, 1);
  EXPECT_EQ(first->floatValue, 0.5f);
  int completes = 0;
  for (const Heard& h : g_heard) completes += h.kind == SkelEventKind::Complete;
  // Loops end at 1 and 2 seconds; the third is only half done.
  EXPECT_EQ(completes, 2);

  // One long step across two loops passes each key of each loop.
  g_heard.clear();
  Skel_SetAnimationByName(state, 0, "swing", true);
  Skel_UpdateState(state, 2);
  EXPECT_EQ(EventTexts(), (std::vector<std::string>{"left", "right", "left", "right"}));
  // Backwards time passes nothing; a non-looping entry passes its keys once.
  g_heard.clear();
  // Goes from 2 back to 1.5, over the place of the key at 0.75, and must add no text to the list
  // checked below.
  Skel_UpdateState(state, -0.5f);
  SkelTrackEntry* once = Skel_SetAnimationByName(state, 0, "swing", false);
  Skel_UpdateState(state, 3);
  Skel_UpdateState(state, 3);
  EXPECT_EQ(EventTexts(), (std::vector<std::string>{"left", "right"}));
  // Track time runs on past the duration, though the animation is held at its end.
  EXPECT_EQ(once->trackTime, 6);
}

TEST_F(StateTest, AnEnormousStepPassesTheKeysOfTheLastLoopsOnly) {
  Skel_SetAnimationByName(state, 0, "swing", true);
  Skel_UpdateState(state, 1e6f);
  // The step ends on a loop's start: the last loop passed holds no key.
  EXPECT_EQ(EventTexts().size(), size_t(2 * (kSkelMaxLoopsPerUpdate - 1)));
}

TEST_F(StateTest, ListenerMayChangeTheTrackItHearsAbout) {
  state->listener = [](SkelAnimationState* s, SkelEventKind kind, SkelTrackEntry*, SkelEvent*) {
    if (kind == SkelEventKind::Event) Skel_SetAnimationByName(s, 0, "reach", true);
  };
  Skel_SetAnimationByName(state, 0, "swing", true);
  Skel_UpdateState(state, 0.8f);  // passes both keys; each sets reach, freeing what came before
  // Asks the track for its entry, since the one returned for swing is gone by now.
  EXPECT_EQ(Skel_GetCurrent(state, 0)->animation->name, "reach");
}

TEST_F(StateTest, EmptyAnimationFadesToTheSetupPoseAndClearEmptiesTheTrack) {
  Skel_SetAnimationByName(state, 0, "swing", true);
  Skel_UpdateState(state, 0.5f);
  SkelTrackEntry* empty = Skel_SetEmptyAnimation(state, 0, 1);
  EXPECT_EQ(empty->animation, Skel_EmptyAnimation());
  EXPECT_EQ(empty->mixDuration, 1);
  Skel_UpdateState(state, 0.5f);  // swing at 1.0 (its start again), half-way to setup
  Skel_ApplyState(state, skeleton);
  EXPECT_NEAR(Bone("upper").rotation, 30, kTol);
  EXPECT_NEAR(Bone("fore").x, 40 + 0.5f * 0, kTol);
  Skel_UpdateState(state, -0.25f);  // swing at 0.75: rotate +45, halved by the fade
  Skel_ApplyState(state, skeleton);
  // The step back also takes the mix time from 0.5 to 0.25, so swing keeps three quarters of its
  // +45: 63.75 degrees.
  EXPECT_NEAR(Bone("upper").rotation, 30 + 45 * 0.75f, kTol) << "swing's weight is 1 - alpha";

  // A fade of 0 drops swing at once and leaves no entry to mix from.
  Skel_SetEmptyAnimation(state, 0, 0);
  EXPECT_EQ(Skel_GetCurrent(state, 0)->mixingFrom, nullptr);
  // An angle that neither the setup nor a key gives, so any write to the bone would show.
  Bone("upper").rotation = 7;
  EXPECT_TRUE(Skel_ApplyState(state, skeleton));
  EXPECT_EQ(Bone("upper").rotation, 7) << "the empty animation keys nothing";

  Skel_SetAnimationByName(state, 2, "reach", true);
  // The list grows to reach index 2, although nothing was set on track 1.
  ASSERT_EQ(state->tracks.size(), 3u);
  Skel_ClearTrack(state, 0);
  EXPECT_EQ(Skel_GetCurrent(state, 0), nullptr);
  EXPECT_NE(Skel_GetCurrent(state, 2), nullptr);
  Skel_ClearTrack(state, 9);  // nothing there
  Skel_ClearTracks(state);
  EXPECT_EQ(Skel_GetCurrent(state, 2), nullptr);
  // With no entry on any track there is nothing to apply; the empty animation above still counted
  // as one.
  EXPECT_FALSE(Skel_ApplyState(state, skeleton));
}

// Track 1 is applied over track 0: upper takes reach's 30 - 30 = 0 instead of swing's 75, while
// the x that reach does not key keeps swing's 42.5.
TEST_F(StateTest, HigherTracksReplaceWhatTheyKey) {
  Skel_SetAnimationByName(state, 0, "swing", true);
  Skel_SetAnimationByName(state, 1, "reach", true);
  Skel_UpdateState(state, 0.25f);
  Skel_ApplyState(state, skeleton);
  EXPECT_NEAR(Bone("upper").rotation, 0, kTol) << "reach's";
  EXPECT_NEAR(Bone("fore").x, 42.5f, kTol) << "swing's";
}

}  // namespace skel_state_test
}  // namespace
