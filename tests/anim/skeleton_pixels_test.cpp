// A packed room whose instance shows the skeleton fixture at an image angle of 30, drawn on
// llvmpipe and read back: the region slot, the mesh slot clipped to its band, and the additive
// slot drawn with normal blending while the blend-mode switch is off and adding up while it is on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Function.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_Skeleton.h"
#include "anim_builtins.h"
#include "app/Run_Main.h"
#include "room/Room_Draw.h"
#include "room/room_gl_fixture.h"
#include "skeleton_fixture.h"

namespace {
namespace skeleton_pixels_test {

constexpr int32_t kSide = 64;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlue = 0xFFFF0000u;  // 0xAABBGGRR

class SkeletonPixelsGl : public testing_rooms::RoomGlTest {
 protected:
  void SetUp() override {
    testing_anim::RegisterAnimBuiltins();
    SetUpGl(kSide, kSide, kSide, kSide);
    if (world_ == nullptr) return;
    Skeleton_InstallNeighbours();
    g_RoomDrawNeighbours.windowSize = [](int32_t* w, int32_t* h) { *w = *h = kSide; };
  }
  void TearDown() override {
    g_SkeletonBlendModes = false;
    Skel_SetYDown(false);
    RoomGlTest::TearDown();
    testing_anim::ResetSkeletonNeighbours();
  }
};

TEST_F(SkeletonPixelsGl, APosedSkeletonTurnedWithClippingAndBlending) {
  if (world_ == nullptr) return;
  datapack::ObjectInfo object = Object("obj_rig");
  object.sprite = 0;
  datapack::RoomInfo room = Room("rm_rig", {Place(0, 100001, 32, 32)});
  room.width = room.height = kSide;
  room.colour = 0xFF0000;  // blue
  ASSERT_TRUE(Load({object}, {room}, {0}));
  datapack::SpriteInfo s = Sprite("spr_rig", 64, 64);
  s.extended = true;
  s.layoutVersion = 3;
  s.type = kSpriteSkeleton;
  s.collisionKind = kCollisionSkeletonBounds;
  s.skeleton.emplace();
  s.skeleton->version = 0;
  s.skeleton->json = testing_skeleton::kSkeleton;
  s.skeleton->atlas = testing_skeleton::kAtlas;
  s.skeleton->imageWidth = s.skeleton->imageHeight = 64;
  s.skeleton->image = testing_skeleton::RawImage(64, 64);
  ASSERT_TRUE(LoadSprites({s}));
  ASSERT_NE(Sprite_Data(0)->skeleton, nullptr);
  Object_BuildEventLists();
  Run_StartRoom(0, false);
  ASSERT_NE(Run_Room, nullptr);
  CInstance* inst = Run_Room->m_Active.m_pFirst;
  ASSERT_NE(inst, nullptr);
  inst->SetImageAngle(30);
  inst->i_imagespeed = 0;
  // The additive slot in half-transparent red.
  CSkeletonInstance* k = inst->GetSkeletonInstance();
  ASSERT_NE(k, nullptr);
  k->SetSlotColour("glow", 0x0000FF);
  k->SetSlotAlpha("glow", 0.5f);

  // A point d along the arm (which starts 10 from the root) and o across it, on the screen.
  const float c = std::cos(30 * 3.14159265f / 180), sn = std::sin(30 * 3.14159265f / 180);
  auto along = [&](float d, float o, int32_t* x, int32_t* y) {
    *x = int32_t(std::floor(32 + (10 + d) * c + o * sn));
    *y = int32_t(std::floor(32 - (10 + d) * sn + o * c));
  };
  for (bool blendModes : {false, true}) {
    SCOPED_TRACE(blendModes ? "blend modes on" : "blend modes off");
    g_SkeletonBlendModes = blendModes;
    DrawRoom();
    const std::vector<uint32_t> p = Read(g_ApplicationSurface, kSide, kSide);
    ASSERT_EQ(p.size(), size_t(kSide * kSide));
    auto at = [&](int32_t x, int32_t y) { return p[size_t(y * kSide + x)]; };
    EXPECT_EQ(at(32, 32), kWhite) << "the body region";
    EXPECT_EQ(at(2, 2), kBlue) << "the room";
    int32_t x, y;
    along(4, 0, &x, &y);
    EXPECT_EQ(at(x, y), kWhite) << "the mesh inside the clip's band";
    along(4, 3.2f, &x, &y);
    EXPECT_EQ(at(x, y), kBlue) << "the mesh outside the clip's band";
    along(12, 0, &x, &y);
    const uint32_t glow = at(x, y);
    // Half red over the room's blue (the mesh is clipped away there): normal blending mixes the
    // two, additive blending keeps all of the blue.
    EXPECT_NEAR(double(glow & 0xFF), 128, 2);
    EXPECT_EQ((glow >> 8) & 0xFF, 0u);
    EXPECT_NEAR(double((glow >> 16) & 0xFF), blendModes ? 255 : 128, 2);
  }
}

}  // namespace skeleton_pixels_test
}  // namespace
