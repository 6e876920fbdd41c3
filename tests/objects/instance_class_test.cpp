// Instances: binding to objects, motion coupling, image and mask bookkeeping, alarms, path and
// timeline fields, activation.
#include <gtest/gtest.h>

#include <cmath>

#include "objects_fixture.h"

namespace {

using testing_objects::ObjectsTest;

class InstanceTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    datapack::ObjectInfo solid = Object("obj_solid");
    solid.solid = true;
    solid.persistent = true;
    solid.managed = true;
    solid.visible = false;
    solid.sprite = 4;
    solid.mask = 2;
    solid.depth = 30;
    ASSERT_TRUE(LoadObjects({Object("obj_plain"), solid}));
  }
};

TEST_F(InstanceTest, ConstructionBindsTheObject) {
  CInstance* plain = Create(0, 10, 20);
  CInstance* solid = Create(1);
  CInstance* none = Create(-1);
  CInstance* missing = Create(77);
  EXPECT_EQ(plain->m_Instflags, kInstDrawnBySequence | kInstVisible | kInstBBoxDirty);
  EXPECT_EQ(solid->m_Instflags, kInstDrawnBySequence | kInstSolid | kInstPersistent | kInstManaged | kInstBBoxDirty);
  EXPECT_EQ(solid->i_spriteindex, 4);
  EXPECT_EQ(solid->i_maskindex, 2);
  EXPECT_EQ(solid->i_depth, 30);
  EXPECT_EQ(plain->i_xstart, 10);
  EXPECT_EQ(plain->i_yprevious, 20);
  EXPECT_EQ(plain->GetAlarm(0), -1);
  EXPECT_EQ(plain->m_kind, kObjInstance);
  EXPECT_STREQ(plain->m_prototype->m_className, "[[Instance]]");
  EXPECT_EQ(plain->m_prototype, solid->m_prototype) << "one shared prototype";
  // -1 reads back as 0 and binds nothing; an unknown index binds nothing and keeps its number.
  EXPECT_EQ(none->i_objectindex, 0);
  EXPECT_EQ(none->m_pObject, nullptr);
  EXPECT_EQ(missing->i_objectindex, 77);
  EXPECT_EQ(missing->m_Instflags, kInstDrawnBySequence);
  EXPECT_EQ(Object_Get(0)->m_exactInstances.count, 1);
  // Rebinding moves the instance between the objects' lists.
  plain->SetObjectIndex(1, true);
  EXPECT_EQ(Object_Get(0)->m_exactInstances.count, 0);
  EXPECT_EQ(Object_Get(1)->m_exactInstances.count, 2);
  EXPECT_TRUE(plain->m_Instflags & kInstSolid);
}

TEST_F(InstanceTest, MotionCoupling) {
  CInstance* i = Create(0);
  struct Case {
    const char* name;
    void (*apply)(CInstance*);
    float hspeed, vspeed, speed, direction;
  } cases[] = {
      {"components 3, 4", [](CInstance* c) { c->SetHspeed(3); c->SetVspeed(4); }, 3, 4, 5, 306.8699f},
      {"straight up", [](CInstance* c) { c->SetVspeed(-2); }, 0, -2, 2, 90},
      {"at rest", [](CInstance*) {}, 0, 0, 0, 0},
      {"direction 90, speed 1", [](CInstance* c) { c->SetSpeed(1); c->SetDirection(90); }, 0, -1, 1, 90},
      {"direction -90", [](CInstance* c) { c->SetDirection(-90); }, 0, 0, 0, 270},
      {"direction 450", [](CInstance* c) { c->SetDirection(450); }, 0, 0, 0, 90},
      {"direction 360", [](CInstance* c) { c->SetDirection(360); }, 0, 0, 0, 0},
      {"friction stops", [](CInstance* c) { c->SetSpeed(2); c->i_friction = 3; c->ApplyFrictionGravity(); }, 0, 0, 0, 0},
      {"friction at rest", [](CInstance* c) { c->i_friction = 3; c->ApplyFrictionGravity(); }, 0, 0, 0, 0},
      {"friction on a negative speed", [](CInstance* c) { c->SetSpeed(-2); c->i_friction = 0.5f; c->ApplyFrictionGravity(); },
       -1.5f, 0, -1.5f, 0},
      {"motion_add", [](CInstance* c) { c->AddMotion(0, 2); c->AddMotion(270, 2); }, 2, 2, 2.828427f, 315},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    i->i_hspeed = i->i_vspeed = i->i_speed = i->i_direction = i->i_friction = i->i_gravity = 0;
    c.apply(i);
    EXPECT_NEAR(i->i_hspeed, c.hspeed, 1e-5);
    EXPECT_NEAR(i->i_vspeed, c.vspeed, 1e-5);
    EXPECT_NEAR(i->i_speed, c.speed, 1e-5);
    EXPECT_NEAR(i->i_direction, c.direction, 1e-3);
  }
  // The tiny cosine of 90 degrees is snapped to exactly 0.
  i->i_hspeed = i->i_vspeed = i->i_speed = i->i_direction = 0;
  i->SetSpeed(1);
  i->SetDirection(90);
  EXPECT_EQ(i->i_hspeed, 0.0f);
  // Gravity down: vspeed grows by 0.5 a step; direction snaps to 270 while hspeed keeps the residue.
  i->i_hspeed = i->i_vspeed = i->i_speed = i->i_direction = i->i_friction = 0;
  i->i_gravity = 0.5f;
  for (int step = 1; step <= 3; ++step) {
    i->ApplyFrictionGravity();
    EXPECT_FLOAT_EQ(i->i_vspeed, 0.5f * float(step));
    EXPECT_EQ(i->i_direction, 270.0f);
  }
  EXPECT_NE(i->i_hspeed, 0.0f);
  EXPECT_LT(std::fabs(i->i_hspeed), 1e-7f);
}

TEST_F(InstanceTest, SettersMarkTheBoxOnlyForChanges) {
  CInstance* i = Create(0, 5, 5);
  const struct {
    const char* name;
    void (*apply)(CInstance*);
    bool dirty;
  } cases[] = {
      {"same position", [](CInstance* c) { c->SetPosition(5, 5); }, false},
      {"new position", [](CInstance* c) { c->SetPosition(6, 5); }, true},
      {"same mask", [](CInstance* c) { c->SetMaskIndex(c->i_maskindex); }, false},
      {"new mask", [](CInstance* c) { c->SetMaskIndex(9); }, true},
      {"same angle", [](CInstance* c) { c->SetImageAngle(0); }, false},
      {"new scale", [](CInstance* c) { c->SetImageXscale(2); }, true},
      {"alpha", [](CInstance* c) { c->SetImageAlpha(0.5f); }, false},
      {"same hspeed", [](CInstance* c) { c->SetHspeed(c->i_hspeed); }, false},
      {"NaN hspeed", [](CInstance* c) { c->SetHspeed(NAN); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    i->m_Instflags &= ~kInstBBoxDirty;
    c.apply(i);
    EXPECT_EQ((i->m_Instflags & kInstBBoxDirty) != 0, c.dirty);
  }
  // The untransformed flag follows scale, angle, blend and alpha exactly.
  i->SetImageXscale(1);
  i->SetImageAlpha(1);
  EXPECT_TRUE(i->m_Instflags & kInstUntransformed);
  i->SetImageBlend(0xFFFFFE);
  EXPECT_FALSE(i->m_Instflags & kInstUntransformed);
}

TEST_F(InstanceTest, SpriteFramesAlarmsAndPathFields) {
  // Sprite k has k frames.
  std::vector<std::optional<datapack::SpriteInfo>> sprites;
  for (int32_t k = 0; k <= 10; ++k) sprites.push_back(Sprite(("spr" + std::to_string(k)).c_str(), 4, 4, 0, 0, 0, k));
  ASSERT_TRUE(LoadSprites(sprites));
  CInstance* i = Create(0);
  const struct {
    float imageBefore;
    int32_t sprite;
    float imageAfter;
  } cases[] = {{5, 10, 5}, {5, 5, 0}, {5, 3, 0}, {-2, 3, -2}, {7, 200, 0}};
  for (const auto& c : cases) {
    i->SetSpriteIndex(-1);
    i->i_imageindex = c.imageBefore;
    i->SetSpriteIndex(c.sprite);
    EXPECT_EQ(i->i_imageindex, c.imageAfter) << c.sprite;
  }
  EXPECT_EQ(i->GetImageNumber(), 0.0f) << "sprite 200 names no sprite";
  i->SetSpriteIndex(10);
  EXPECT_EQ(i->GetImageNumber(), 10.0f);
  i->i_imageindex = 4;
  i->m_Instflags &= ~kInstBBoxDirty;
  i->SetSpriteIndex(10);
  EXPECT_EQ(i->i_imageindex, 4) << "the same sprite changes nothing";
  EXPECT_FALSE(i->m_Instflags & kInstBBoxDirty);

  i->SetAlarm(12, 5);
  i->SetAlarm(-1, 5);
  i->SetAlarm(11, 3);
  EXPECT_EQ(i->GetAlarm(12), -1);
  EXPECT_EQ(i->GetAlarm(-1), -1);
  EXPECT_EQ(i->GetAlarm(11), 3);

  // Before any path or timeline write the record-less defaults; afterwards the new record's values.
  EXPECT_EQ(i->GetPathScale(), 1.0f);
  EXPECT_EQ(i->GetTimelineSpeed(), -1.0f);
  EXPECT_EQ(i->GetTimelinePosition(), -1.0f);
  i->SetPathSpeed(2);
  EXPECT_EQ(i->GetPathScale(), 0.0f);
  EXPECT_EQ(i->GetTimelineSpeed(), 1.0f);
  EXPECT_EQ(i->GetTimelineIndex(), -1);
  i->SetPathPosition(1.5f);
  i->SetPathPositionPrevious(-3);
  EXPECT_EQ(i->GetPathPosition(), 1.0f);
  EXPECT_EQ(i->GetPathPositionPrevious(), 0.0f);
}

TEST_F(InstanceTest, SkeletalImageIndexFollowsTheFrameCount) {
  // A skeletal sprite whose animation switches from 20 to 40 frames.
  static float frames, skeletonRatio;
  frames = 20;  // every run of the test starts from 20 frames
  skeletonRatio = 0;
  ASSERT_TRUE(LoadSprites({Sprite("a", 2, 2), Sprite("b", 2, 2), Sprite("c", 2, 2), Sprite("d", 2, 2)}));
  g_InstanceNeighbours.createSkeleton = [](CInstance*, int32_t) { return reinterpret_cast<CSkeletonInstance*>(&frames); };
  g_InstanceNeighbours.skeletonFrameCount = [](CSkeletonInstance*, int32_t) { return frames; };
  g_InstanceNeighbours.scaleSkeletonFrame = [](CSkeletonInstance*, float ratio) { skeletonRatio = ratio; };
  CInstance* i = Create(0);
  i->SetSpriteIndex(3);
  i->i_imageindex = 10;
  EXPECT_EQ(i->GetImageIndex(), 10.0f);
  frames = 40;
  EXPECT_EQ(i->GetImageIndex(), 20.0f);
  EXPECT_EQ(skeletonRatio, 2.0f);
  i->m_pSkeleton = nullptr;
  g_InstanceNeighbours = InstanceNeighbours_Defaults();
}

TEST_F(InstanceTest, ActivationQueuesListMovesAndFlagsChanges) {
  CInstance* i = Create(0);
  g_InstanceListsChangedActive = g_InstanceListsChangedDeactivated = false;
  i->Deactivate();
  EXPECT_TRUE(i->m_Instflags & kInstDeactivated);
  EXPECT_EQ(g_ActivationChangeList.count, 1);
  EXPECT_TRUE(g_InstanceListsChangedActive && g_InstanceListsChangedDeactivated);
  i->Deactivate();
  EXPECT_EQ(g_ActivationChangeList.count, 1) << "entries stay unique";
  // Activating an instance that never reached the deactivated list queues nothing more.
  Run_ClearPendingLists();
  i->Activate();
  EXPECT_EQ(g_ActivationChangeList.count, 0);
  EXPECT_FALSE(i->m_Instflags & kInstDeactivated);
  i->m_Instflags |= kInstInDeactivatedList;
  i->Activate();
  EXPECT_EQ(g_ActivationChangeList.count, 1);
  i->m_Instflags &= ~kInstInDeactivatedList;
  // SetDeactivated flips the bit without queueing.
  Run_ClearPendingLists();
  g_InstanceListsChangedActive = false;
  i->SetDeactivated(true);
  EXPECT_TRUE(i->m_Instflags & kInstDeactivated);
  EXPECT_EQ(g_ActivationChangeList.count, 0);
  EXPECT_TRUE(g_InstanceListsChangedActive);
  // A freed instance leaves the pending lists.
  i->Deactivate();
  InstanceList_AddUnique(&g_ChangedObjectList, i);
  Free(i);
  std::erase(created_, i);
  EXPECT_EQ(g_ChangedObjectList.count, 0);
}

}  // namespace
