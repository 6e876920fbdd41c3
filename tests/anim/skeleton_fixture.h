// A packed skeleton sprite for the drawing, collision and builtin tests of skeleton instances: a
// root bone with a region slot ("body", 8 x 8 about the bone), a turned arm bone with a mesh slot,
// a clipping slot and an additive region slot over the arm, and two bounding boxes; the vertex
// builder's batches recorded on the null device.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Function.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_Skeleton.h"
#include "anim_builtins.h"
#include "core/Timing.h"
#include "draw/Sprite_Draw.h"
#include "library/DS_Handles.h"
#include "draw/draw_fixture.h"
#include "objects/objects_fixture.h"

namespace testing_skeleton {

inline constexpr const char kAtlas[] =
    "page body.png 64 64\n"
    "region body 0 0 8 8\n"
    "region arm 16 0 16 8\n"
    "region glow 32 0 8 8\n";

// Mesh triangles are wound as region corners are (clockwise with y up). walk: 1 s, the arm turns from 0 to 90 degrees. The "hit" box is 20 x 10 at the root; "spot" a
// box wound the other way round, 4 x 4 at (30, 0) (y up).
inline constexpr const char kSkeleton[] = R"({
  "rig": 1,
  "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10, "angle": 0}],
  "slots": [
    {"name": "body", "bone": "root", "attachment": "body"},
    {"name": "clip", "bone": "arm", "attachment": "clip", "colour": [1, 0, 0, 1]},
    {"name": "arm", "bone": "arm", "attachment": "arm", "dark": [0.5, 0.25, 0]},
    {"name": "glow", "bone": "arm", "attachment": "glow", "blend": 1, "dark": [0.25, 0, 0]},
    {"name": "hit", "bone": "root", "attachment": "hit"},
    {"name": "spot", "bone": "root", "attachment": "spot"}
  ],
  "skins": [
    {"name": "default", "attachments": [
      {"slot": "body", "name": "body", "type": "region"},
      {"slot": "clip", "name": "clip", "type": "clip", "vertices": [0, -2, 8, -2, 8, 2, 0, 2], "end": "arm"},
      {"slot": "arm", "name": "arm", "type": "mesh", "region": "arm",
       "vertices": [0, -4, 16, -4, 16, 4, 0, 4], "uvs": [0, 1, 1, 1, 1, 0, 0, 0], "triangles": [0, 3, 2, 2, 1, 0]},
      {"slot": "glow", "name": "glow", "type": "region", "x": 12},
      {"slot": "hit", "name": "hit", "type": "box", "vertices": [-10, -5, 10, -5, 10, 5, -10, 5]},
      {"slot": "spot", "name": "spot", "type": "box", "vertices": [28, -2, 28, 2, 32, 2, 32, -2]}
    ]},
    {"name": "hat", "attachments": [{"slot": "body", "name": "hat", "type": "region", "region": "glow"}]},
    {"name": "cape", "attachments": [{"slot": "glow", "name": "cape", "type": "region", "region": "body"}]}
  ],
  "defaultSkin": "default",
  "animations": [
    {"name": "walk", "duration": 1, "bones": [{"bone": "arm", "rotate": [[0, 0], [1, 90]]}]},
    {"name": "still", "duration": 2}
  ]
})";

// A "RAW " page image of w x h white pixels.
inline std::vector<uint8_t> RawImage(uint32_t w, uint32_t h) {
  std::vector<uint8_t> image(16 + size_t(w) * h * 4, 0xFF);
  const uint32_t words[4] = {0x20574152u, w, h, 0};  // "RAW "
  std::memcpy(image.data(), words, sizeof words);
  return image;
}

class SkeletonTest : public testing_objects::ObjectsTest, public testing_draw::DrawRecording {
 protected:
  void SetUp() override {
    testing_anim::RegisterAnimBuiltins();
    ObjectsTest::SetUp();
    Skeleton_InstallNeighbours();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    Start();
    savedFps_ = FramePacer::GetFPS(&g_GamePacer);
    FramePacer::SetFPS(&g_GamePacer, 30);
    datapack::SpriteInfo s = Sprite("spr_rig", 64, 64);
    s.extended = true;
    s.layoutVersion = 3;
    s.type = kSpriteSkeleton;
    s.collisionKind = kCollisionSkeletonBounds;
    s.skeleton.emplace();
    s.skeleton->version = 0;
    s.skeleton->json = kSkeleton;
    s.skeleton->atlas = kAtlas;
    s.skeleton->imageWidth = s.skeleton->imageHeight = 64;
    s.skeleton->image = RawImage(64, 64);
    datapack::SpriteInfo mask = Sprite("spr_mask", 4, 4, 0, 0);
    mask.masks = {{0x00, 0x00, 0x30, 0x30}};  // pixels (2, 2)-(3, 3)
    ASSERT_TRUE(LoadSprites({s, mask})) << GameData_LastLoadError();
    sprite_ = Sprite_Data(0);
    ASSERT_NE(sprite_->skeleton, nullptr) << output.text;
    rig_ = sprite_->skeleton;
    g_SkeletonBlendModes = false;
  }
  void TearDown() override {
    g_DrawingInstance = nullptr;
    g_SkeletonBlendModes = false;
    Skel_SetYDown(false);  // the kit's default, which the other tests expect
    // The data structures the test made go: the handle tables outlive the test.
    {
      DsLock lock;
      for (int32_t h = 0; h < DS_MapTable().Capacity(); ++h)
        if (DsMap_Get(h) != nullptr) DsMap_DestroyHandle(h);
      for (int32_t h = 0; h < DS_ListTable().Capacity(); ++h)
        if (DsList_Find(h) != nullptr) DsList_DestroyHandle(h);
    }
    FramePacer::SetFPS(&g_GamePacer, savedFps_);
    Stop();
    world_.reset();
    ObjectsTest::TearDown();
    testing_anim::ResetSkeletonNeighbours();
  }
  // An instance showing the rig at (x, y).
  CInstance* Rig(float x = 0, float y = 0) {
    CInstance* inst = Create(0, x, y);
    inst->SetSpriteIndex(0);
    inst->i_maskindex = -1;  // the skeleton's own bounds
    return inst;
  }

  CSprite* sprite_ = nullptr;
  CSkeletonSprite* rig_ = nullptr;
  double savedFps_ = 30;
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
};

}  // namespace testing_skeleton
