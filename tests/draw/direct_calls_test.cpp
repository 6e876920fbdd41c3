// The direct calls of compiled scripts, called from compiled object events: the subimage rule,
// the instance being drawn, the colour's low 24 bits, the draw alpha of parts, their messages,
// the colour routines and surface targets.
#include <cmath>

#include "draw/Graphics_Direct.h"
#include "draw/Sprite_Draw.h"
#include "draw_fixture.h"
#include "hero_sprites.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "objects/objects_fixture.h"

// Sprite indexes the events draw, found by name once the sprites are loaded.
namespace direct_sprites {
// Compiled Draw events call the direct drawing routines, and the tests run those events with
// PerformEvent on instances they set up. The events take no arguments of the tests' choosing, so
// sprite indexes reach them through these globals, which SetUp fills, and the mixed colour comes
// back the same way. Ordinary sprites are observed as recorded quads, whose texture coordinates
// reveal the frame; skeleton sprites are observed through a hook that notes the instance being
// drawn. The colour and surface routines are also called straight from a test.
int32_t hero = -1, skeleton = -1, missing = -1;
// The colour the player's event computed with the colour routines.
int32_t mixed = 0;
}  // namespace direct_sprites

QVL_EVENT(obj_dc_player, Draw, 0) {
  QVL_FRAME;
  const int32_t c = Colour_MakeRGBDirect(0x12, 0xFF, 0x34);
  // The first call packs red lowest, giving 0x34FF12. Passing its blue as red and its red as blue
  // gives 0x12FF34, which the test expects.
  direct_sprites::mixed = Colour_MakeRGBDirect(Colour_GetBlue(c), Colour_GetGreen(c), Colour_GetRed(c));
  // The top byte 0xAB must not reach the vertices: the alpha comes from the 0.5 argument alone.
  Draw_SpriteExtDirect(self, direct_sprites::hero, -1, 50, 50, 1, 1, 0, int32_t(0xAB00FF00u), 0.5f);
}
QVL_EVENT(obj_dc_mine, Draw, 0) {
  QVL_FRAME;
  // Cut to a whole number, -0.5 would be 0, yet it still counts as below zero and selects the
  // instance's image_index.
  Draw_SpriteDirect(self, direct_sprites::hero, -0.5f, 50, 50);
}
QVL_EVENT(obj_dc_title, Draw, 0) {
  QVL_FRAME;
  Draw_SpritePartDirect(self, direct_sprites::hero, -3, 0, 0, 8, 8, 50, 50);
}
QVL_EVENT(obj_dc_enemy, Draw, 0) {
  QVL_FRAME;
  // Takes sprite, frame, scale and blend from self, so the tests can run it on an instance of
  // another object too.
  Draw_SelfDirect(self);
}
// The skeleton sprite drawn by draw_sprite_ext.
QVL_EVENT(obj_dc_skeletal, Draw, 0) {
  QVL_FRAME;
  Draw_SpriteExtDirect(self, direct_sprites::skeleton, 0, 1, 2, 1, 1, 0, 0xFFFFFF, 1);
}
QVL_EVENT(obj_dc_broken, Draw, 0) {
  QVL_FRAME;
  // Events 0 to 3 of this object each reach a different drawing routine with the missing sprite,
  // so each one's message can be checked alone.
  Draw_SpritePartDirect(self, direct_sprites::missing, 0, 0, 0, 8, 8, 0, 0);
}
QVL_EVENT(obj_dc_broken, Draw, 1) {
  QVL_FRAME;
  Draw_SpriteDirect(self, direct_sprites::missing, 0, 0, 0);
}
QVL_EVENT(obj_dc_broken, Draw, 2) {
  QVL_FRAME;
  Draw_SpriteExtDirect(self, direct_sprites::missing, 0, 0, 0, 1, 1, 0, 0, 1);
}
QVL_EVENT(obj_dc_broken, Draw, 3) {
  QVL_FRAME;
  Draw_SelfDirect(self);
}

namespace {
namespace direct_calls_test {

using testing_draw::DrawnShape;
using testing_objects::Handler;

// Object indexes, which follow the order of the list given to LoadObjects in SetUp; change both
// together.
enum : int32_t { kPlayer, kMine, kTitle, kEnemy, kSkeletal, kBroken };
// Holds the hero's four 16 pixel frames side by side: 4 * 16 = 64.
constexpr int32_t kPage = 64;

// Taken while the hook runs, because g_DrawingInstance may change again as soon as the drawing
// call returns.
struct SkeletonCall {
  float frame;
  CInstance* drawing;
};
std::vector<SkeletonCall> g_skeletonCalls;

class DirectCallTest : public testing_objects::ObjectsTest {
 protected:
  // The base fixture and the render world come first, then the recording, then the texture, which
  // must exist before the sprites that are given its index. TearDown undoes this and takes the
  // base fixture down last.
  void SetUp() override {
    ObjectsTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    g_Display.deviceGeneration = 1;
    draw_.Start();
    GR_Texture_ClearTable();
    std::vector<uint8_t> pixels(size_t(kPage) * kPage * 4, 0xFF);
    texture_ = GR_Texture_CreateFromData(kPage, kPage, pixels.data(), pixels.size(), kSurfaceRGBA8);
    GR_SetView(0, 0, 100, 100, 0);
    g_skeletonCalls.clear();
    // Stands in for the skeleton drawing and only records the call, so skeleton sprites leave no
    // quads. TearDown puts the default hooks back.
    g_SpriteDrawNeighbours.drawSkeleton = [](CSprite*, float frame, float, float, float, float, float, uint32_t,
                                             float) { g_skeletonCalls.push_back({frame, g_DrawingInstance}); };
    ASSERT_TRUE(LoadObjects({Object("obj_dc_player", -1, {Handler(kEventDraw, 0, "qvl_Object_obj_dc_player_Draw_0")}),
                             Object("obj_dc_mine", -1, {Handler(kEventDraw, 0, "qvl_Object_obj_dc_mine_Draw_0")}),
                             Object("obj_dc_title", -1, {Handler(kEventDraw, 0, "qvl_Object_obj_dc_title_Draw_0")}),
                             Object("obj_dc_enemy", -1, {Handler(kEventDraw, 0, "qvl_Object_obj_dc_enemy_Draw_0")}),
                             Object("obj_dc_skeletal", -1,
                                    {Handler(kEventDraw, 0, "qvl_Object_obj_dc_skeletal_Draw_0")}),
                             Object("obj_dc_broken", -1,
                                    {Handler(kEventDraw, 0, "qvl_Object_obj_dc_broken_Draw_0"),
                                     Handler(kEventDraw, 1, "qvl_Object_obj_dc_broken_Draw_1"),
                                     Handler(kEventDraw, 2, "qvl_Object_obj_dc_broken_Draw_2"),
                                     Handler(kEventDraw, 3, "qvl_Object_obj_dc_broken_Draw_3")})}));
    // spr_dc_hero: four 16 x 16 frames, origin (8, 8), frame k at (16k, 0) of the texture.
    ASSERT_NO_FATAL_FAILURE(testing_draw::LoadHeroAndSkeleton(Sprite("spr_dc_hero", 16, 16, 8, 8, 1, 4),
                                                            Sprite("spr_dc_skeleton", 16, 16), "direct", texture_,
                                                            &sprites_));
    direct_sprites::hero = Sprite_Find("spr_dc_hero");
    direct_sprites::skeleton = Sprite_Find("spr_dc_skeleton");
    // Ten past the count, so no loaded sprite can have this index.
    direct_sprites::missing = Sprite_Count() + 10;
  }
  void TearDown() override {
    g_SpriteDrawNeighbours = SpriteDrawNeighbours_Defaults();
    GR_Texture_FreeAll();
    draw_.Stop();
    g_Display.deviceGeneration = 0;
    world_.reset();
    ObjectsTest::TearDown();
  }
  // The frame of the one quad drawn, from its texture coordinates; -1 when nothing was drawn.
  int32_t FrameDrawn(std::vector<DrawnShape>* shapes = nullptr) {
    // Drawn empties the recording, so each call sees only what was drawn since the one before.
    const std::vector<DrawnShape> s = draw_.Drawn();
    if (shapes != nullptr) *shapes = s;
    if (s.empty()) return -1;
    EXPECT_EQ(s.size(), 1u);
    // Frame k starts at u = 16k / 64, so u = 0.75 gives 0.75 * 64 / 16 = 3. This relies on the
    // first vertex lying on the frame's left edge.
    return int32_t(std::lround(s[0].vertices[0].u * kPage / 16));
  }
  CInstance* Drawer(int32_t object, float imageIndex) {
    CInstance* i = Create(object, 50, 50);
    i->i_imageindex = imageIndex;
    return i;
  }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  testing_draw::DrawRecording draw_;
  std::vector<uint8_t> sprites_;
  int32_t texture_ = -1;
};

TEST_F(DirectCallTest, SubimagesBelowZeroAreTheImageIndexTruncated) {
  // draw_sprite_ext with -1 in an instance at image_index -1.5: frame -1, the last (the builtin
  // would floor -1.5 to the second-to-last); the colour's top bits are dropped.
  CInstance* player = Drawer(kPlayer, -1.5f);
  std::vector<DrawnShape> shapes;
  PerformEvent(player, player, kPlayer, kEventDraw, 0);
  EXPECT_EQ(FrameDrawn(&shapes), 3);
  // 0.5 * 255 = 127.5 is cut to 0x7F.
  for (const auto& v : shapes[0].vertices) EXPECT_EQ(v.colour, 0x7F00FF00u);
  EXPECT_EQ(direct_sprites::mixed, 0x12FF34) << "the colour routines took the colour apart and swapped red and blue";
  // draw_sprite with -0.5: frame trunc(image_index).
  CInstance* mine = Drawer(kMine, 2.7f);
  PerformEvent(mine, mine, kMine, kEventDraw, 0);
  EXPECT_EQ(FrameDrawn(&shapes), 2);
  EXPECT_FLOAT_EQ(shapes[0].vertices[0].x, 42) << "unscaled, the origin at (x, y)";
  // draw_sprite_part with -3: the image index's frame, white at the draw alpha.
  Draw_SetAlpha(0.25f);
  // Red is set so that the white vertices below prove that drawing a part ignores the draw colour,
  // while the alpha of 0.25 does count: 63.75 is cut to 0x3F.
  Draw_SetColour(0x0000FF);
  CInstance* title = Drawer(kTitle, 1.9f);
  PerformEvent(title, title, kTitle, kEventDraw, 0);
  EXPECT_EQ(FrameDrawn(&shapes), 1);
  EXPECT_EQ(shapes[0].vertices[0].colour, 0x3FFFFFFFu);
  EXPECT_FLOAT_EQ(shapes[0].vertices[2].x, 58) << "an 8 x 8 part at (50, 50)";
  // draw_self: the instance's own fields.
  CInstance* enemy = Drawer(kEnemy, 6);
  enemy->i_spriteindex = direct_sprites::hero;
  enemy->i_imagescalex = 2;
  enemy->i_imageblend = 0x00FF00;
  PerformEvent(enemy, enemy, kEnemy, kEventDraw, 0);
  // Image index 6 wraps round the four frames to 2.
  EXPECT_EQ(FrameDrawn(&shapes), 2);
  // The origin scales with the sprite: 50 - 8 * 2 = 34.
  EXPECT_FLOAT_EQ(shapes[0].vertices[0].x, 34);
  EXPECT_EQ(shapes[0].vertices[0].colour, 0xFF00FF00u);
}

TEST_F(DirectCallTest, TheInstanceBeingDrawnIsSelfOnlyForItsOwnSprite) {
  CInstance* own = Drawer(kSkeletal, 0);
  own->i_spriteindex = direct_sprites::skeleton;
  CInstance* other = Drawer(kSkeletal, 0);
  other->i_spriteindex = direct_sprites::hero;
  CInstance* outer = Drawer(kEnemy, 0);
  // Set beforehand so the test can tell a restored value from one that was merely cleared.
  g_DrawingInstance = outer;
  PerformEvent(own, own, kSkeletal, kEventDraw, 0);
  PerformEvent(other, other, kSkeletal, kEventDraw, 0);
  ASSERT_EQ(g_skeletonCalls.size(), 2u);
  EXPECT_EQ(g_skeletonCalls[0].drawing, own) << "self draws its own sprite";
  EXPECT_EQ(g_skeletonCalls[1].drawing, nullptr) << "self draws another sprite";
  EXPECT_EQ(g_DrawingInstance, outer) << "the direct draw_sprite_ext restores the instance being drawn";
  // draw_self makes self the instance being drawn and leaves none.
  g_skeletonCalls.clear();
  // The event is looked up under kEnemy although own is a kSkeletal instance, so draw_self runs
  // with own's skeleton sprite.
  PerformEvent(own, own, kEnemy, kEventDraw, 0);
  ASSERT_EQ(g_skeletonCalls.size(), 1u);
  EXPECT_EQ(g_skeletonCalls[0].drawing, own);
  // Unlike draw_sprite_ext above, draw_self does not bring outer back.
  EXPECT_EQ(g_DrawingInstance, nullptr);
}

TEST_F(DirectCallTest, MissingSpritesAreReportedWithTheDirectCallsMessages) {
  CInstance* broken = Drawer(kBroken, 0);
  broken->i_spriteindex = direct_sprites::missing;
  const std::string unable = "Unable to render sprite " + std::to_string(direct_sprites::missing) + "\n";
  // Part, plain and extended drawing share one text that ends in a newline; draw_self, checked
  // after them, has its own without one.
  for (int32_t event : {0, 1, 2})
    EXPECT_EQ(testing_core::ErrorOf([&] { PerformEvent(broken, broken, kBroken, kEventDraw, event); }), unable)
        << "event " << event;
  EXPECT_EQ(testing_core::ErrorOf([&] { PerformEvent(broken, broken, kBroken, kEventDraw, 3); }),
            "Trying to draw non-existing sprite.");
  EXPECT_TRUE(draw_.Drawn().empty());
}

TEST_F(DirectCallTest, ColourRoutinesAndSurfaceTargets) {
  // 300 is 0x12C: the red value spills into the green byte instead of being cut to 8 bits.
  EXPECT_EQ(Colour_MakeRGBDirect(300, 0, 0), 300) << "no clamping, as make_colour_rgb";
  EXPECT_EQ(Colour_MakeRGBDirect(1, 2, 3), 0x030201);
  EXPECT_EQ(Colour_GetRed(0x123456), 0x56);
  EXPECT_EQ(Colour_GetGreen(0x123456), 0x34);
  EXPECT_EQ(Colour_GetBlue(0x123456), 0x12);
  // A negative colour still yields a byte between 0 and 255.
  EXPECT_EQ(Colour_GetBlue(-1), 0xFF);
  EXPECT_EQ(testing_core::ErrorOf([] { EXPECT_FALSE(Surface_SetTargetDirect(12345)); }),
            "Trying to set a surface target that does not exist.");
  const int32_t surface = GR_Surface_Create(8, 8, -1, kSurfaceRGBA8);
  ASSERT_GE(surface, 0);
  EXPECT_TRUE(Surface_SetTargetDirect(surface));
  EXPECT_EQ(GR_Surface_GetTarget(), surface);
  // The target is popped before the surface is freed, so no freed surface stays the current
  // target.
  EXPECT_TRUE(GR_Surface_PopTarget());
  GR_Surface_Free(surface, true);
}

}  // namespace direct_calls_test
}  // namespace
