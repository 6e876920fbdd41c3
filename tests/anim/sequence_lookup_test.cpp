// Keyframe lookups and parameter tracks: keyframes by time (gaps, the closed last keyframe, stretched
// spans), the ranges a head crosses in each playback mode, sprite-frames timing, real and colour
// tracks evaluated through their sample caches (steps, ramps, curves clamped to 0..255), integration.
#include <gtest/gtest.h>

#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Keyframe.h"
#include "anim/Sequence_Lookup.h"
#include "core/gc_fixture.h"

namespace {
namespace sequence_lookup_test {

struct KeySpec {
  float time, length;
  bool stretch = false;
};

class SequenceLookupTest : public testing_core::GCTest {
 protected:
  void TearDown() override {
    CAnimCurveManager::Clear();
    testing_core::GCTest::TearDown();
  }
  // A store of graphic keyframes, held by the global object.
  IKeyframeStore* Store(const std::vector<KeySpec>& keys) {
    auto* store = new CKeyFrameStore<CGraphicTrackKey>();
    Link(Global(), "store", store);
    for (const KeySpec& k : keys) EXPECT_TRUE(store->AddKeyframe(k.time, k.length, k.stretch, false, Keyframe_NewChannelMap()));
    return store;
  }
  // A real or colour track held by the global object, with one key per (time, length, value).
  CSequenceParameterTrack* Track(int32_t type, const std::vector<std::pair<KeySpec, double>>& keys, int32_t interpolation) {
    auto* track = static_cast<CSequenceParameterTrack*>(Sequence_NewTrack(type));
    Link(Global(), "track", track);
    track->m_interpolation = interpolation;
    for (const auto& [spec, value] : keys) AddKey(track, spec, value, -1);
    return track;
  }
  // value: a real key's value or a colour key's word.
  static void AddKey(CSequenceParameterTrack* track, KeySpec spec, double value, int32_t curve) {
    KeyChannelMap* map = Keyframe_NewChannelMap();
    CCurveTrackKey* key = nullptr;
    if (track->m_type == kSeqTrackReal) {
      auto* real = new CRealTrackKey();
      real->m_value = float(value);
      key = real;
    } else {
      auto* colour = new CColorTrackKey();
      colour->m_colour = uint32_t(value);
      key = colour;
    }
    key->m_channel = 0;
    key->m_curveIndex = curve;
    Keyframe_SetChannelKey(map, key);
    EXPECT_TRUE(track->m_store->AddKeyframe(spec.time, spec.length, spec.stretch, false, map));
  }
  static float Real(CSequenceParameterTrack* track, float t, float length = 100) {
    float v = -1;
    EXPECT_TRUE(track->EvaluateReal(0, t, length, &v)) << t;
    return v;
  }
};

TEST_F(SequenceLookupTest, KeyframesByTimeWithGapsTheClosedEndAndStretchedSpans) {
  IKeyframeStore* store = Store({{0, 10}, {20, 5}});
  const struct {
    float t, length;
    int32_t index;
  } cases[] = {{0, 25, 0}, {9.99f, 25, 0}, {10, 25, -1}, {15, 25, -1}, {-1, 25, -1}, {20, 25, 1},
               {24.9f, 25, 1}, {25, 25, 1}, {25, 30, -1}, {26, 25, -1}};
  for (const auto& c : cases) EXPECT_EQ(store->GetKeyIndexAtTime(c.t, c.length), c.index) << c.t << " of " << c.length;

  IKeyframeStore* stretched = Store({{0, 1}, {5, 1, true}, {12, 2}, {30, 1, true}});
  for (float t : {5.0f, 8.0f, 11.99f}) EXPECT_EQ(stretched->GetKeyIndexAtTime(t, 40), 1) << t;
  EXPECT_EQ(stretched->GetKeyIndexAtTime(12, 40), 2);
  EXPECT_EQ(stretched->GetKeyIndexAtTime(1e30f, 40), 3);  // the last stretched keyframe never ends
  EXPECT_EQ(stretched->GetKeySpan(1, 40), 6);
  EXPECT_EQ(stretched->GetKeySpan(3, 40), 9);
  EXPECT_EQ(stretched->GetKeySpan(2, 40), 2);
  EXPECT_EQ(stretched->GetKeySpan(-1, 40), 0);
  EXPECT_EQ(stretched->GetKeySpan(4, 40), 0);
  EXPECT_EQ(Store({})->GetKeyIndexAtTime(0, 10), -1);
}

TEST_F(SequenceLookupTest, RangesCrossedInEachPlaybackMode) {
  IKeyframeStore* store = Store({{0, 1}, {5, 0}, {10, 0}});
  const struct {
    const char* name;
    int32_t mode;
    float step, from, to, direction;
    bool includeEnd, wrapped, found;
    int32_t s0, e0, s1, e1;
  } cases[] = {
      {"one-shot onto a keyframe of length 0", 0, 1, 4, 5, 1, false, false, false, -1, -1, -1, -1},
      {"one-shot from it", 0, 1, 5, 6, 1, false, false, true, 1, 1, -1, -1},
      {"one-shot past it", 0, 1, 6, 7, 1, false, false, false, -1, -1, -1, -1},
      {"one-shot backwards", 0, 1, 6, 0.5f, -1, false, false, true, 1, 0, -1, -1},
      {"loop wrapping forwards", 1, 1, 9, 1, 1, true, true, true, 2, 2, 0, 0},
      {"loop wrapping backwards", 1, 1, 1, 9, -1, true, true, true, 0, 0, 2, 2},
      {"loop within", 1, 1, 4, 6, 1, false, false, true, 1, 1, -1, -1},
      {"ping-pong bounce off the start", 2, 1, 9, 9.5f, 1, false, true, true, 1, 0, 0, 1},
      {"ping-pong onward", 2, 1, 4, 6, 1, false, false, true, 1, 1, -1, -1},
      {"unknown mode", 3, 1, 0, 10, 1, true, false, false, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    int32_t starts[2], ends[2];
    EXPECT_EQ(store->GetKeysInRange(c.mode, c.step, 10, c.from, c.to, c.direction, starts, ends, c.includeEnd, c.wrapped),
              c.found)
        << c.name;
    EXPECT_EQ(starts[0], c.s0) << c.name;
    EXPECT_EQ(ends[0], c.e0) << c.name;
    EXPECT_EQ(starts[1], c.s1) << c.name;
    EXPECT_EQ(ends[1], c.e1) << c.name;
  }
}

TEST_F(SequenceLookupTest, SpriteFramesInterpolateTowardsTheNextKey) {
  CSequenceBaseTrack* track = Sequence_NewTrack(kSeqTrackSpriteFrames);
  Link(Global(), "frames", track);
  for (auto [time, image] : {std::pair{0.0f, 2}, std::pair{4.0f, 6}}) {
    KeyChannelMap* map = Keyframe_NewChannelMap();
    auto* key = new CSpriteFramesTrackKey();
    key->m_channel = 0;
    key->m_imageIndex = image;
    Keyframe_SetChannelKey(map, key);
    track->m_store->AddKeyframe(time, 4, false, false, map);
  }
  EXPECT_FLOAT_EQ(SequenceTrack_GetFrameAtTime(track, 1), 3);
  EXPECT_FLOAT_EQ(SequenceTrack_GetFrameAtTime(track, 6), 6.5f);  // the last key runs over its length
  EXPECT_EQ(SequenceTrack_GetFrameAtTime(track, 9), -1);
}

TEST_F(SequenceLookupTest, RealTracksStepOrRampAndIntegrate) {
  CSequenceParameterTrack* stepped = Track(kSeqTrackReal, {{{0, 10}, 0}, {{10, 5}, 100}}, 1);
  EXPECT_EQ(Real(stepped, 0), 0);
  EXPECT_EQ(Real(stepped, 9.99f), 0);
  EXPECT_EQ(Real(stepped, 10), 100);
  EXPECT_EQ(Real(stepped, 50), 100);
  EXPECT_EQ(Real(stepped, -5), 0);

  CSequenceParameterTrack* constant = Track(kSeqTrackReal, {{{0, 20}, 2}}, 0);
  float integral = -1;
  EXPECT_EQ(Real(constant, 5), 2);
  ASSERT_TRUE(constant->IntegrateChannel(0, 3, 8, &integral));
  EXPECT_FLOAT_EQ(integral, 10);
  ASSERT_TRUE(constant->IntegrateChannel(0, 8, 8, &integral));
  EXPECT_EQ(integral, 0);
  EXPECT_FALSE(constant->IntegrateChannel(3, 0, 1, &integral));  // a row never built

  // A key added later is seen through the change stamps.
  AddKey(constant, {30, 5}, 7, -1);
  EXPECT_EQ(Real(constant, 31), 7);

  // A disabled track does not evaluate.
  auto* disable = new TrackTag();
  disable->kind = kTrackTagDisable;
  constant->SetTag(disable);
  float v = 0;
  EXPECT_FALSE(constant->EvaluateReal(0, 1, 100, &v));
}

TEST_F(SequenceLookupTest, ColourTracksRampAndClampCurveValues) {
  // Opaque red to opaque blue over a keyframe of 10: the colour ramps over the last frame of the span.
  CSequenceParameterTrack* track = Track(kSeqTrackColour, {{{0, 10}, double(0xFF0000FFu)}, {{10, 10}, double(0xFFFF0000u)}}, 1);
  uint32_t colour = 0;
  ASSERT_TRUE(track->EvaluateColour(0, 100, &colour));
  EXPECT_EQ(colour, 0xFF0000FFu);
  ASSERT_TRUE(track->EvaluateColour(12, 100, &colour));
  EXPECT_EQ(colour, 0xFFFF0000u);

  // Curves of colour keys are in byte units: values above 255 and below 0 give bytes of 255 and 0.
  CAnimCurve* curve = CAnimCurveManager::CreateCurve();
  auto* channel = new CAnimCurveChannel();
  std::vector<CCurvePoint*> points;
  for (auto [x, value] : {std::pair{0.0f, 300.0f}, std::pair{1.0f, -5.0f}}) {
    auto* p = new CCurvePoint();
    p->m_posx = x, p->m_value = value;
    points.push_back(p);
  }
  channel->SetPoints(points.data(), 2);
  curve->SetChannels(&channel, 1);
  CSequenceParameterTrack* curved = Track(kSeqTrackColour, {}, 0);
  AddKey(curved, {0, 10}, 0, curve->m_index);
  ASSERT_TRUE(curved->EvaluateColour(0, 100, &colour));
  EXPECT_EQ(colour, 0xFFFFFFFFu);
  ASSERT_TRUE(curved->EvaluateColour(10, 100, &colour));
  EXPECT_EQ(colour, 0u);
}

}  // namespace sequence_lookup_test
}  // namespace
