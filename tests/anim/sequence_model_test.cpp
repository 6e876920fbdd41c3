// The sequence object model: change stamps through points, channels, curves and keyframes of real keys;
// parameter kinds from track names; the curve table's slots when a track that owns curves goes; keyframe
// stores (order, refused times, channel maps); the one struct prototype engine structs share with
// literals; the three sample builds and evaluation; a tree of keyframes under the collector.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Keyframe.h"
#include "core/Code_Method.h"
#include "core/gc_fixture.h"

namespace {
namespace sequence_model_test {

class SequenceModelTest : public testing_core::GCTest {
 protected:
  void TearDown() override {
    CAnimCurveManager::Clear();
    testing_core::GCTest::TearDown();
  }
  // A channel of the type through the points (x, value), held by the global object.
  CAnimCurveChannel* Channel(int32_t type, const std::vector<std::pair<float, float>>& points, int32_t iterations = 16) {
    auto* channel = new CAnimCurveChannel();
    Link(Global(), "channel", channel);
    std::vector<CCurvePoint*> made;
    for (auto [x, v] : points) {
      auto* p = new CCurvePoint();
      p->m_posx = x, p->m_value = v;
      made.push_back(p);
    }
    channel->SetPoints(made.data(), int32_t(made.size()));
    channel->m_type = type;
    channel->m_iterations = iterations;
    return channel;
  }
  static std::vector<CurveSample> Samples(CAnimCurveChannel* c) {
    c->Evaluate(0);
    return std::vector<CurveSample>(c->m_samples, c->m_samples + c->m_sampleCount);
  }
};

// Counts the walks of its parts. It takes a kind of the sequence family: the base's kind 0 is a
// plain struct's, whose storage the collector recycles after Free, and a sequence object's Free
// deletes it.
class CountingObject : public CSequenceBaseClass {
 public:
  CountingObject() { m_kind = kObjKeyframe; }
  void RefreshChangeStamp() override { ++walks; }
  int32_t walks = 0;
};

TEST_F(SequenceModelTest, APointChangeReachesItsChannelCurveAndRealKeyframes) {
  CAnimCurve* curve = CAnimCurveManager::CreateCurve();
  CAnimCurveChannel* channel = Channel(kAnimCurveLinear, {{0, 0}, {1, 10}});
  curve->SetChannels(&channel, 1);
  CKeyFrameStore<CRealTrackKey>* store = new CKeyFrameStore<CRealTrackKey>();
  Link(Global(), "store", store);
  auto* key = new CRealTrackKey();
  key->m_channel = 0;
  key->m_curveIndex = curve->m_index;
  KeyChannelMap* map = Keyframe_NewChannelMap();
  Keyframe_SetChannelKey(map, key);
  ASSERT_TRUE(store->AddKeyframe(0, 10, false, false, map));
  CKeyframe* keyframe = store->GetKeyframe(0);
  EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5.0f);

  // A cache holds the newest stamp it has seen: every change so far is at or below the counter less one.
  const int64_t before = Sequence_ChangeCounter() - 1;
  for (CSequenceBaseClass* o : std::vector<CSequenceBaseClass*>{channel, curve, keyframe, store})
    EXPECT_FALSE(o->HasChangedSince(before)) << o->m_className;
  channel->m_points[1]->m_value = 20;
  channel->m_points[1]->MarkChanged();
  for (CSequenceBaseClass* o : std::vector<CSequenceBaseClass*>{channel, curve, keyframe, store})
    EXPECT_TRUE(o->HasChangedSince(before)) << o->m_className;
  // The channel's refresh rebuilt its samples.
  EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10.0f);
}

TEST_F(SequenceModelTest, StampsOfNewObjectsAndWalksOncePerCounterValue) {
  const int64_t before = Sequence_ChangeCounter();
  auto* o = new CountingObject();
  Link(Global(), "o", o);
  EXPECT_TRUE(o->HasChangedSince(before - 1));
  EXPECT_TRUE(o->HasChangedSince(before - 1));
  EXPECT_EQ(o->walks, 1);
  EXPECT_FALSE(o->HasChangedSince(o->m_changeStamp));
  EXPECT_EQ(o->walks, 1);
  // Any change anywhere moves the counter: the next check walks again, once.
  auto* other = new CountingObject();
  Link(Global(), "other", other);
  other->MarkChanged();
  o->HasChangedSince(0);
  o->HasChangedSince(0);
  EXPECT_EQ(o->walks, 2);
}

TEST_F(SequenceModelTest, TrackNamesSetTheParameterKind) {
  CSequenceBaseTrack* track = Sequence_NewTrack(kSeqTrackReal);
  ASSERT_NE(track, nullptr);
  Link(Global(), "track", track);
  const struct {
    const char* name;
    int32_t kind;
  } cases[] = {{"IMAGE_ANGLE", 8}, {"volume", 0}, {"Position", 14}, {"frameSize", 20}, {"line_spacing", 22},
               {"image_blend", 10}, {nullptr, 0}};
  for (const auto& c : cases) {
    track->SetName(c.name);
    EXPECT_EQ(track->m_parameterKind, c.kind) << (c.name ? c.name : "null");
  }
}

TEST_F(SequenceModelTest, TracksOfEveryTypeGetTheirStores) {
  const int32_t withStore[] = {1, 2, 3, 4, 5, 6, 7, 13, 14, 17, 18};
  const int32_t without[] = {8, 9, 10, 11};
  for (int32_t type : withStore) {
    CSequenceBaseTrack* t = Sequence_NewTrack(type);
    ASSERT_NE(t, nullptr) << type;
    Link(Global(), "t", t);
    EXPECT_EQ(t->m_type, type);
    ASSERT_NE(t->GetKeyframeStore(), nullptr) << type;
    EXPECT_EQ(t->GetKeyframeStore()->m_kind, kObjKeyframeStore);
    EXPECT_EQ(Sequence_FindTrack(t->m_trackId), t);
  }
  for (int32_t type : without) {
    CSequenceBaseTrack* t = Sequence_NewTrack(type);
    ASSERT_NE(t, nullptr) << type;
    Link(Global(), "t", t);
    EXPECT_EQ(t->GetKeyframeStore(), nullptr) << type;
  }
  EXPECT_EQ(Sequence_NewTrack(12), nullptr);
  EXPECT_EQ(Sequence_NewTrack(15), nullptr);
}

TEST_F(SequenceModelTest, FreeingATrackEmptiesItsCurvesSlotsAndTheTrackIdMap) {
  CAnimCurve* first = CAnimCurveManager::CreateCurve();
  CSequenceBaseTrack* track = Sequence_NewTrack(kSeqTrackReal);
  CAnimCurve* a = CAnimCurveManager::CreateCurve();
  CAnimCurve* b = CAnimCurveManager::CreateCurve();
  track->AddOwnedCurve(a);
  track->AddOwnedCurve(b);
  CAnimCurve* last = CAnimCurveManager::CreateCurve();
  EXPECT_EQ(a->m_index, 1);
  EXPECT_EQ(b->m_index, 2);
  EXPECT_EQ(CAnimCurveManager::Count(), 4);
  const int32_t id = track->m_trackId;
  const int32_t tracks = Sequence_TrackIdMapSize();
  CWeakRef* watch = Watch(track);
  GC_CollectNow();  // nothing holds the track
  ASSERT_FALSE(Alive(watch));
  EXPECT_EQ(CAnimCurveManager::Count(), 2);
  EXPECT_EQ(CAnimCurveManager::GetCurve(1), nullptr);
  EXPECT_EQ(CAnimCurveManager::GetCurve(2), nullptr);
  EXPECT_EQ(Sequence_FindTrack(id), nullptr);
  EXPECT_EQ(Sequence_TrackIdMapSize(), tracks - 1);
  CAnimCurve* next = CAnimCurveManager::CreateCurve();
  EXPECT_EQ(next->m_index, 1);
  EXPECT_EQ(CAnimCurveManager::GetCurve(0), first);
  EXPECT_EQ(CAnimCurveManager::GetCurve(3), last);
}

TEST_F(SequenceModelTest, KeyframesStaySortedAndRefuseATakenTime) {
  auto* store = new CKeyFrameStore<CGraphicTrackKey>();
  Link(Global(), "store", store);
  for (float t : {10.0f, 0.0f, 5.0f}) ASSERT_TRUE(store->AddKeyframe(t, 1, false, false, Keyframe_NewChannelMap()));
  ASSERT_EQ(store->GetKeyCount(), 3);
  EXPECT_EQ(store->GetKeyframe(0)->m_key, 0.0f);
  EXPECT_EQ(store->GetKeyframe(1)->m_key, 5.0f);
  EXPECT_EQ(store->GetKeyframe(2)->m_key, 10.0f);

  const int64_t before = Sequence_ChangeCounter();
  KeyChannelMap* refused = Keyframe_NewChannelMap();
  EXPECT_FALSE(store->AddKeyframe(5, 1, false, false, refused));
  Keyframe_FreeChannelMap(refused);  // the caller keeps a refused map
  EXPECT_EQ(store->GetKeyCount(), 3);
  EXPECT_FALSE(store->HasChangedSince(before));
  EXPECT_TRUE(store->AddKeyframe(5.0001f, 1, false, false, Keyframe_NewChannelMap()));
  EXPECT_EQ(store->GetKeyframe(2)->m_key, 5.0001f);
  EXPECT_TRUE(store->HasChangedSince(before));
}

TEST_F(SequenceModelTest, AChannelMapKeepsOneKeyPerChannel) {
  auto* store = new CKeyFrameStore<CColorTrackKey>();
  Link(Global(), "store", store);
  KeyChannelMap* map = Keyframe_NewChannelMap();
  auto* k2 = new CColorTrackKey();
  k2->m_channel = 2;
  auto* k0 = new CColorTrackKey();
  k0->m_channel = 0;
  auto* k2b = new CColorTrackKey();
  k2b->m_channel = 2;
  EXPECT_EQ(k2->m_colour, 0xFFFFFFFFu);
  Keyframe_SetChannelKey(map, k2);
  Keyframe_SetChannelKey(map, k0);
  Keyframe_SetChannelKey(map, k2b);
  ASSERT_TRUE(store->AddKeyframe(0, 1, false, false, map));
  KeyChannelMap* kept = store->GetKeyframe(0)->m_channels;
  EXPECT_EQ(kept->Used(), 2);
  EXPECT_EQ(kept->Get(2), k2b);
  EXPECT_EQ(kept->Get(0), k0);
  GC_CollectNow();
  EXPECT_EQ(kept->Get(2)->m_channel, 2);  // the keys live on through the keyframe
}

TEST_F(SequenceModelTest, EngineStructsShareOneObjectPrototype) {
  auto* a = new CKeyFrameStore<CBoolTrackKey>();
  Link(Global(), "a", a);
  TdObjectBase* plain = NewStruct();
  Link(Global(), "plain", plain);
  Struct_InitObject(plain);
  auto* b = new CKeyFrameStore<CTextTrackKey>();
  Link(Global(), "b", b);
  ASSERT_NE(a->m_prototype, nullptr);
  EXPECT_EQ(a->m_prototype, JS_GetBaseObjectPrototype());  // the prototype of a struct literal
  EXPECT_EQ(a->m_prototype->m_prototype, nullptr);
  EXPECT_EQ(b->m_prototype, a->m_prototype);
  EXPECT_EQ(plain->m_prototype, a->m_prototype);
  EXPECT_STREQ(plain->m_className, "Object");
  EXPECT_STREQ(a->m_className, "SequenceKeyframeStore");
  EXPECT_TRUE(a->m_prototype->HasValue("toString"));
  GC_CollectNow();
  EXPECT_EQ(JS_GetBaseObjectPrototype(), a->m_prototype);
}

TEST_F(SequenceModelTest, SampleBuildsHaveTheirCountsAndEnds) {
  // Catmull-rom: two spans of 16 samples and the last point.
  CAnimCurveChannel* c = Channel(kAnimCurveCatmullRom, {{0, 0}, {0.5f, 1}, {1, 0}});
  std::vector<CurveSample> s = Samples(c);
  ASSERT_EQ(s.size(), 33u);
  EXPECT_FLOAT_EQ(s.front().x, 0);
  EXPECT_FLOAT_EQ(s.front().y, 0);
  EXPECT_FLOAT_EQ(s.back().x, 1);
  EXPECT_FLOAT_EQ(s.back().y, 0);
  EXPECT_NEAR(s[16].x, 0.5f, 1e-6);
  EXPECT_NEAR(s[16].y, 1.0f, 1e-6);
  for (size_t i = 1; i < s.size(); ++i) {
    EXPECT_GE(s[i].x, s[i - 1].x) << i;
    EXPECT_LE(s[i].x, 1.0f);
  }
  // Bezier with zero handles: on the line between the points.
  c = Channel(kAnimCurveBezier, {{0, 2}, {1, 6}});
  s = Samples(c);
  ASSERT_EQ(s.size(), 33u);
  for (const CurveSample& p : s) EXPECT_NEAR(p.y, 2 + 4 * p.x, 1e-5);
  EXPECT_FLOAT_EQ(s.back().x, 1);
  // Linear: one sample per point.
  c = Channel(kAnimCurveLinear, {{0, 0}, {0.3f, 1}, {1, 0}});
  EXPECT_EQ(Samples(c).size(), 3u);
  // Fewer than two points: an empty cache and a line on the debug console.
  c = Channel(kAnimCurveBezier, {{0, 2}});
  EXPECT_EQ(Samples(c).size(), 0u);
  EXPECT_NE(console_.text.find("Cannot evaluate bezier animation curve, a minimum of 2 points is required"),
            std::string::npos);
}

TEST_F(SequenceModelTest, CatmullRomValuesNormaliseFromTheSmallestPositiveMaximum) {
  // Values -5..-3: min -5, max the smallest positive float, range 5; the normalised shape is that of
  // values 0, 0.4, 0 (range 1), so the x positions agree and the values scale by 5.
  std::vector<CurveSample> negative = Samples(Channel(kAnimCurveCatmullRom, {{0, -5}, {0.5f, -3}, {1, -5}}));
  std::vector<CurveSample> reference = Samples(Channel(kAnimCurveCatmullRom, {{0, 0}, {0.5f, 0.4f}, {1, 0}}));
  ASSERT_EQ(negative.size(), reference.size());
  for (size_t i = 0; i + 1 < negative.size(); ++i) {
    EXPECT_NEAR(negative[i].x, reference[i].x, 1e-6) << i;
    EXPECT_NEAR(negative[i].y, reference[i].y * 5 - 5, 1e-5) << i;
  }
}

TEST_F(SequenceModelTest, LinearEvaluationClampsAndCoversShortCaches) {
  CAnimCurveChannel* c = Channel(kAnimCurveLinear, {{0, 0}, {1, 10}});
  EXPECT_FLOAT_EQ(c->Evaluate(0.25f), 2.5f);
  EXPECT_FLOAT_EQ(c->Evaluate(-3), 0.0f);
  EXPECT_FLOAT_EQ(c->Evaluate(7), 10.0f);
  // Two samples at the same x give the first one's value there.
  c = Channel(kAnimCurveLinear, {{0, 0}, {0.5f, 3}, {0.5f, 8}});
  EXPECT_FLOAT_EQ(c->Evaluate(0.5f), 3.0f);
  c = Channel(kAnimCurveLinear, {{0.4f, 7}});
  EXPECT_FLOAT_EQ(c->Evaluate(0.9f), 7.0f);
  c = Channel(kAnimCurveLinear, {});
  EXPECT_FLOAT_EQ(c->Evaluate(0.5f), 0.0f);
}

TEST_F(SequenceModelTest, ATreeOfKeyframesLivesThroughCollectionsAndGoesWithItsStore) {
  auto* store = new CKeyFrameStore<CRealTrackKey>();
  Link(Global(), "store", store);
  CWeakRef* lastKey = nullptr;
  for (int32_t i = 0; i < 1000; ++i) {
    KeyChannelMap* map = Keyframe_NewChannelMap();
    auto* key = new CRealTrackKey();
    key->m_channel = 0;
    key->m_value = float(i);
    Keyframe_SetChannelKey(map, key);
    if (i == 999) lastKey = Watch(key);
    ASSERT_TRUE(store->AddKeyframe(float(999 - i), 1, false, false, map));
    if (i % 100 == 0) GC_CollectNow();
  }
  GC_CollectNow();
  ASSERT_EQ(store->GetKeyCount(), 1000);
  for (int32_t i = 0; i < 1000; ++i) {
    const CKeyframe* k = store->GetKeyframe(i);
    ASSERT_EQ(k->m_key, float(i));
    EXPECT_EQ(static_cast<CRealTrackKey*>(k->m_channels->Get(0))->m_value, float(999 - i));
  }
  CWeakRef* watch = Watch(store);
  Unlink(Global(), "store");
  GC_CollectNow();
  EXPECT_FALSE(Alive(watch));
  EXPECT_FALSE(Alive(lastKey));
}

}  // namespace sequence_model_test
}  // namespace
