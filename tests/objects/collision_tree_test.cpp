// The collision tree's bookkeeping and the per-frame collision pass on real instances: pairs found
// once, events both ways, solid push-back, re-searching precise animated masks, skipped instances,
// and a seeded scene of 1,000 instances checked against brute force.
#include <random>
#include <set>
#include <utility>

#include "objects/Path_Class.h"
#include "objects/Path_Main.h"
#include "objects/RTree.h"
#include "objects_fixture.h"

namespace {

using namespace testing_objects;

script::Function f_note("test_note");

QVL_EVENT(obj_ct_a, Collision, 1) {
  QVL_FRAME;
  script::Call(self, other, f_note, "a hits b");
}
QVL_EVENT(obj_ct_b, Collision, 0) {
  QVL_FRAME;
  script::Call(self, other, f_note, "b hits a");
}
QVL_EVENT(obj_ct_a, Collision, 2) {
  QVL_FRAME;
  script::Call(self, other, f_note, "a hits c");
}
QVL_EVENT(obj_ct_a, Collision, 3) {
  QVL_FRAME;
  script::Call(self, other, f_note, "a hits wall");
}
QVL_EVENT(obj_ct_crowd, Collision, 4) {}

enum : int32_t { kA, kB, kC, kWall, kCrowd, kPlain };
enum : int32_t { kBoxSprite, kAnimatedSprite };

class CollisionTreeTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    datapack::ObjectInfo wall = Object("obj_ct_wall");
    wall.solid = true;
    ASSERT_TRUE(LoadObjects({
        Object("obj_ct_a", -1,
               {Handler(kEventCollision, kB, "qvl_Object_obj_ct_a_Collision_1"),
                Handler(kEventCollision, kC, "qvl_Object_obj_ct_a_Collision_2"),
                Handler(kEventCollision, kWall, "qvl_Object_obj_ct_a_Collision_3")}),
        Object("obj_ct_b", -1, {Handler(kEventCollision, kA, "qvl_Object_obj_ct_b_Collision_0")}),
        Object("obj_ct_c"),
        wall,
        Object("obj_ct_crowd", -1, {Handler(kEventCollision, kCrowd, "qvl_Object_obj_ct_crowd_Collision_4")}),
        Object("obj_ct_plain"),
    }));
    Object_BuildEventLists();
    ASSERT_TRUE(LoadSprites({Sprite("spr_box", 16, 16), Sprite("spr_anim", 16, 16, 0, 0, 1, 2)}));
    CollisionTree_Reset();
  }
  // What instance creation does: the box computed and entered, the instance queued for the pass.
  CInstance* Place(int32_t object, float x, float y, int32_t sprite = kBoxSprite) {
    CInstance* i = Create(object, x, y);
    i->SetSpriteIndex(sprite);
    CollisionTree_AddInstance(i);
    return i;
  }
  static std::set<std::pair<int32_t, int32_t>> Pairs() {
    std::set<std::pair<int32_t, int32_t>> out;
    for (int32_t k = 0; k < Collision_FoundPairCount(); ++k) {
      const CollisionPair& p = Collision_FoundPairs()[k];
      out.insert(std::minmax(p.self->m_id, p.other->m_id));
    }
    return out;
  }
};

TEST_F(CollisionTreeTest, OnePairPerFrameEventsBothWaysAndOnlyAfterAMove) {
  CInstance* a = Place(kA, 0, 0);
  CInstance* b = Place(kB, 8, 8);
  CInstance* far = Place(kB, 100, 0);
  Collision_ProcessEvents();
  EXPECT_EQ(Collision_FoundPairCount(), 1);
  EXPECT_EQ(Pairs(), (std::set<std::pair<int32_t, int32_t>>{{a->m_id, b->m_id}}));
  std::vector<std::string> both = Tags();
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"a hits b@" + std::to_string(a->m_id), "b hits a@" + std::to_string(b->m_id)}));

  // While they overlap the pair is queued again for the next frame, still once per frame.
  g_notes.clear();
  Collision_ProcessEvents();
  EXPECT_EQ(Collision_FoundPairCount(), 1);
  EXPECT_EQ(g_notes.size(), 2u);
  // Apart and standing still, box-kind instances do not search again; a move queues them.
  b->SetPosition(8, 40);
  Collision_ProcessEvents();
  g_notes.clear();
  Collision_ProcessEvents();
  EXPECT_EQ(Collision_FoundPairCount(), 0);
  a->SetPosition(1, 30);
  Collision_ProcessEvents();
  EXPECT_EQ(Collision_FoundPairCount(), 1);
  EXPECT_EQ(g_notes.size(), 2u);
  a->SetPosition(0, 0);
  b->SetPosition(8, 80);
  Collision_ProcessEvents();

  // Candidates are confirmed by the shape test: boxes that only touch give a pair but no event.
  g_notes.clear();
  far->SetPosition(16, 0);
  Collision_ProcessEvents();
  EXPECT_EQ(Pairs(), (std::set<std::pair<int32_t, int32_t>>{{a->m_id, far->m_id}}));
  EXPECT_TRUE(g_notes.empty());
}

TEST_F(CollisionTreeTest, PairsWithOneHandlerAndInstancesOutsideCollisions) {
  // obj_ct_c has no handler of its own: the pair still runs both directions, its own doing nothing.
  CInstance* c = Place(kC, 4, 4);
  CInstance* a = Place(kA, 0, 0);
  Collision_ProcessEvents();
  EXPECT_EQ(Collision_FoundPairCount(), 1);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"a hits c@" + std::to_string(a->m_id)}));
  // An object no collision names stays out of the tree and the lists, until a query asks for every
  // object and the tree is rebuilt.
  CInstance* plain = Place(kPlain, 4, 4);
  EXPECT_EQ(plain->m_collisionLink.list, nullptr);
  EXPECT_FALSE(plain->m_Instflags & kInstInTree);
  CollisionTree_SetAllObjects(true);
  CollisionTree_Rebuild(false);
  // The rebuild itself puts back what was in the old tree (its in-tree flag does not skip it).
  EXPECT_TRUE(c->m_Instflags & kInstInTree);
  EXPECT_TRUE(a->m_Instflags & kInstInTree);
  CollisionTree_FlushDirty();
  EXPECT_TRUE(plain->m_Instflags & kInstInTree);
  EXPECT_TRUE(c->m_Instflags & kInstInTree);
  CollisionTree_SetAllObjects(false);
}

TEST_F(CollisionTreeTest, SolidInstancesMoveBack) {
  Place(kWall, 30, 0);
  CInstance* a = Place(kA, 0, 0);
  a->PathData()->i_pathpositionprevious = 0.25f;
  a->PathData()->i_pathposition = 0.5f;
  a->i_xprevious = 0;
  a->SetPosition(20, 0);
  Collision_ProcessEvents();
  EXPECT_EQ(Tags(), (std::vector<std::string>{"a hits wall@" + std::to_string(a->m_id)}));
  EXPECT_EQ(a->i_x, 0);
  EXPECT_EQ(a->GetPathPosition(), 0.25f);
  // Moving on by its speed after the events collides again, so it stays back.
  a->SetHspeed(20);
  a->SetPosition(20, 0);
  Collision_ProcessEvents();
  EXPECT_EQ(a->i_x, 0);
  // A speed that clears the wall keeps the re-advanced position.
  a->SetHspeed(10);
  a->SetPosition(20, 0);
  Collision_ProcessEvents();
  EXPECT_EQ(a->i_x, 10);
}

TEST_F(CollisionTreeTest, ThePushBackReAdvancesAnInstanceAlongItsPath) {
  Path_Init();
  const int32_t line = Path_Add();  // (0, 0) to (100, 0)
  Path_Find(line)->SetClosed(false);
  Path_Find(line)->AddPoint(0, 0, 100);
  Path_Find(line)->AddPoint(100, 0, 100);
  Place(kWall, 50, 0);
  CInstance* a = Place(kA, 0, 0);
  a->StartPath(line, 20, 1, 0, false, 0);
  // Last frame's place on the path, then this frame's step onto the wall.
  a->PathData()->i_pathpositionprevious = 0.1f;
  a->i_xprevious = 10;
  a->SetPathPosition(0.4f);
  a->AdvancePath();
  EXPECT_FLOAT_EQ(a->i_x, 60);
  Collision_ProcessEvents();
  // Back to (10, 0) at 0.1, then one path step on to 0.3, which clears the wall.
  EXPECT_FLOAT_EQ(a->GetPathPosition(), 0.3f);
  EXPECT_FLOAT_EQ(a->i_x, 30);
  Path_FreeAll();
}

TEST_F(CollisionTreeTest, AnimatedPreciseMasksSearchEveryFrameAndAbsentInstancesNever) {
  CInstance* a = Place(kA, 0, 0, kAnimatedSprite);
  CInstance* b = Place(kB, 8, 8);
  for (int32_t frame = 0; frame < 3; ++frame) {
    g_notes.clear();
    Collision_ProcessEvents();
    EXPECT_EQ(g_notes.size(), 2u) << "frame " << frame;
  }
  b->m_Instflags |= kInstDeactivated;
  g_notes.clear();
  Collision_ProcessEvents();
  EXPECT_TRUE(g_notes.empty()) << "deactivated instances never collide";
  b->m_Instflags &= ~kInstDeactivated;
  b->m_Instflags |= kInstMarkedForDestroy;
  Collision_ProcessEvents();
  EXPECT_TRUE(g_notes.empty()) << "nor do instances marked for destruction";
  // Freeing an instance takes it out of the tree and both lists.
  CollisionTree_Remove(a);
  EXPECT_FALSE(a->m_Instflags & kInstInTree);
  EXPECT_EQ(a->m_collisionLink.list, nullptr);
  EXPECT_EQ(a->m_dirtyLink.list, nullptr);
}

TEST_F(CollisionTreeTest, ManagedInstancesCollideByBruteForceDuringARollbackSession) {
  // A managed object makes the loader keep the collision-pair table.
  datapack::ObjectInfo a = Object("obj_ct_a", -1, {Handler(kEventCollision, kB, "qvl_Object_obj_ct_a_Collision_1")});
  a.managed = true;
  ASSERT_TRUE(LoadObjects({a, Object("obj_ct_b", -1, {Handler(kEventCollision, kA, "qvl_Object_obj_ct_b_Collision_0")})}));
  Object_BuildEventLists();
  CollisionTree_Reset();
  Rollback_SetSessionState(true);
  CInstance* ma = Place(kA, 0, 0);
  CInstance* b = Place(kB, 8, 8);
  EXPECT_FALSE(ma->m_Instflags & kInstInTree) << "managed instances stay out of the tree";
  EXPECT_TRUE(b->m_Instflags & kInstInTree);
  Collision_ProcessEvents();
  std::vector<std::string> both = Tags();
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"a hits b@" + std::to_string(ma->m_id), "b hits a@" + std::to_string(b->m_id)}));
  Rollback_SetSessionState(false);
}

// A seeded scene of 1,000 instances of varied sizes and scales: every tree query agrees with a
// brute-force scan, and the pass records exactly the overlapping pairs, each once.
TEST_F(CollisionTreeTest, TreeAndBruteForceAgreeOnRandomScenes) {
  std::mt19937 rng(1214);
  std::uniform_real_distribution<float> pos(0, 2000), scale(0.25f, 3.0f), step(-30, 30);
  std::vector<CInstance*> crowd;
  for (int32_t k = 0; k < 1000; ++k) {
    CInstance* i = Place(kCrowd, pos(rng), pos(rng));
    i->SetImageXscale(rng() % 8 == 0 ? -scale(rng) : scale(rng));
    i->SetImageYscale(scale(rng));
    if (rng() % 5 == 0) i->SetImageAngle(float(rng() % 360));
    crowd.push_back(i);
  }
  for (int32_t round = 0; round < 3; ++round) {
    // Move a third of them, then check queries and the pass.
    for (CInstance* i : crowd)
      if (rng() % 3 == 0) i->SetPosition(i->i_x + step(rng), i->i_y + step(rng));
    CollisionTree_FlushDirty();
    for (int32_t q = 0; q < 200; ++q) {
      const float x = pos(rng), y = pos(rng);
      const RTreeRect r{x, y, x + step(rng) + 30, y + step(rng) + 30};
      std::set<CInstance*> tree, brute;
      CollisionTree_Get()->Search(r, [](CInstance* i, void* c) { return static_cast<std::set<CInstance*>*>(c)->insert(i).second; }, &tree);
      for (CInstance* i : crowd)
        if (RTree_Overlap(r, CollisionTree_BoxOf(i))) brute.insert(i);
      ASSERT_EQ(tree, brute) << "round " << round << " query " << q;
    }
    // Queue everyone so that every overlapping pair is looked for in this pass.
    for (CInstance* i : crowd) CollisionTree_QueueEvents(i);
    Collision_ProcessEvents();
    std::set<std::pair<int32_t, int32_t>> brute;
    for (size_t m = 0; m < crowd.size(); ++m)
      for (size_t n = m + 1; n < crowd.size(); ++n)
        if (RTree_Overlap(CollisionTree_BoxOf(crowd[m]), CollisionTree_BoxOf(crowd[n])))
          brute.insert(std::minmax(crowd[m]->m_id, crowd[n]->m_id));
    EXPECT_EQ(Collision_FoundPairCount(), int32_t(brute.size())) << "each pair once";
    EXPECT_EQ(Pairs(), brute);
  }
}

}  // namespace
