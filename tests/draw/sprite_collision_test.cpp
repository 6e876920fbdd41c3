// The sprite side of collisions: an instance's box from its sprite, and the per-pixel tests of masks
// in the default and the compatibility mode.
#include "sprite_fixture.h"

namespace {

using testing_draw::SpriteTest;

// ComputeBoundingBox gives the box relative to the instance's position, so x and y are added here.
// An 8 x 8 sprite with its origin at (0, 0), placed at x = 9 in the default mode, spans 9..17.
SpriteBox At(const CSprite* s, float x, float y, float sx = 1, float sy = 1) {
  const SpriteBox b = s->ComputeBoundingBox(sx, sy);
  return SpriteBox{x + b.left, y + b.top, x + b.right, y + b.bottom};
}

TEST_F(SpriteTest, SolidSpritesOnePixelApartDoNotCollideInEitherMode) {
  datapack::SpriteInfo solid = Sprite("spr_solid", 8, 8);
  solid.masks.push_back(Solid(8, 8));
  ASSERT_TRUE(Load({solid}));
  const CSprite* s = Sprite_Data(0);
  for (bool compat : {false, true}) {
    // Must precede the boxes: ComputeBoundingBox depends on the mode, and its right and bottom
    // edges are one less in compatibility mode.
    Options_Get().collisionCompatibility = compat;
    const SpriteBox a = At(s, 0, 0), apart = At(s, 9, 0), touching = At(s, 8, 0), over = At(s, 7, 0);
    auto hit = [&](const SpriteBox& b, float x) {
      return compat ? s->CollisionSpriteCompat(0, a, 0, 0, 1, 1, 0, s, 0, b, x, 0, 1, 1, 0)
                    : s->CollisionSprite(0, a, 0, 0, 1, 1, 0, s, 0, b, x, 0, 1, 1, 0);
    };
    EXPECT_FALSE(hit(apart, 9)) << compat;
    // In the default mode the boxes 0..8 and 8..16 share an edge, but the pixels are columns 0..7
    // and 8..15. The mask test has to refuse this pair; at x = 7 both sprites cover column 7.
    EXPECT_FALSE(hit(touching, 8)) << compat;
    EXPECT_TRUE(hit(over, 7)) << compat;
    // One zero axis is enough: the y scale is still 1.
    EXPECT_FALSE(s->CollisionSprite(0, a, 0, 0, 0, 1, 0, s, 0, over, 7, 0, 1, 1, 0)) << "a scale of 0 never collides";
  }
}

TEST_F(SpriteTest, CompatibilityModeRoundsHalvesToEvenAndMirrors) {
  // A single solid pixel at (0, 0) of a 4 x 1 sprite against a 1 x 1 probe.
  datapack::SpriteInfo dot = Sprite("spr_dot", 4, 1);
  dot.masks.push_back(datapack::PackMask({"#..."}, 4));
  datapack::SpriteInfo probe = Sprite("spr_probe", 1, 1);
  probe.masks.push_back(Solid(1, 1));
  ASSERT_TRUE(Load({dot, probe}));
  Options_Get().collisionCompatibility = true;
  const CSprite* d = Sprite_Data(0);
  const CSprite* p = Sprite_Data(1);
  // Deliberately larger than the sprite, so that the sampled pixel decides the outcome and not the
  // overlap of the boxes.
  const SpriteBox wide{0, 0, 40, 0};
  auto hitAt = [&](float dotX, int32_t probeX, float sx = 1) {
    const SpriteBox pb{float(probeX), 0, float(probeX), 0};
    return d->CollisionSpriteCompat(0, wide, dotX, 0, sx, 1, 0, p, 0, pb, float(probeX), 0, 1, 1, 0);
  };
  // The two halves together pin the rule down: rounding up would sample 10.5 as 11, and cutting
  // off would sample 11.5 as 11.
  EXPECT_TRUE(hitAt(10.5f, 10)) << "10.5 is sampled as 10";
  EXPECT_FALSE(hitAt(10.5f, 11));
  EXPECT_TRUE(hitAt(11.5f, 12)) << "11.5 is sampled as 12";
  EXPECT_FALSE(hitAt(11.5f, 11));
  // Mirrored: column X maps to truncate(xOrigin - (X - x + 1)), so the dot lands one left of x.
  EXPECT_TRUE(hitAt(20, 19, -1));
  // With x = 20 and an origin of 0, room column 19 maps to 0 - (19 - 20 + 1) = 0, the solid pixel.
  // Column 20 maps to -1, outside the mask.
  EXPECT_FALSE(hitAt(20, 20, -1));
}

TEST_F(SpriteTest, PointRectangleEllipseAndLineAgainstAMask) {
  // A 10 x 10 sprite whose only solid pixels are the column x = 5.
  std::vector<std::string> rows(10, ".....#....");
  datapack::SpriteInfo column = Sprite("spr_column", 10, 10);
  column.masks.push_back(datapack::PackMask(rows, 10));
  ASSERT_TRUE(Load({column, Sprite("spr_empty", 4, 4, 1, 0)}));
  const CSprite* s = Sprite_Data(0);
  // Placed at (100, 100), the solid column lies at room x = 105 for y = 100..109.
  const SpriteBox box = At(s, 100, 100);
  EXPECT_TRUE(s->CollisionPoint(0, box, 100, 100, 1, 1, 0, 105, 103));
  EXPECT_FALSE(s->CollisionPoint(0, box, 100, 100, 1, 1, 0, 104, 103));
  EXPECT_FALSE(s->CollisionRectangle(0, box, 100, 100, 1, 1, 0, SpriteBox{100, 100, 104, 109}));
  // The rectangle's right edge is inclusive: ending at 105 reaches the column, ending at 104 above
  // does not.
  EXPECT_TRUE(s->CollisionRectangle(0, box, 100, 100, 1, 1, 0, SpriteBox{100, 100, 105, 101}));
  EXPECT_TRUE(s->CollisionEllipse(0, box, 100, 100, 1, 1, 0, SpriteBox{103, 103, 107, 107}));
  EXPECT_FALSE(s->CollisionEllipse(0, box, 100, 100, 1, 1, 0, SpriteBox{100, 100, 104, 104}));
  // A horizontal line crossing the column collides the same way in both directions.
  EXPECT_TRUE(s->CollisionLine(0, box, 100, 100, 1, 1, 0, 120, 105, 100, 105));
  EXPECT_TRUE(s->CollisionLine(0, box, 100, 100, 1, 1, 0, 100, 105, 120, 105));
  EXPECT_FALSE(s->CollisionLine(0, box, 100, 100, 1, 1, 0, 100, 100, 104, 109)) << "steep, left of the column";
  // At x = 105 this line is at about y = 102.2, inside the sprite's rows. The steep line above
  // ends at x = 104 and never gets there.
  EXPECT_TRUE(s->CollisionLine(0, box, 100, 100, 1, 1, 0, 100, 100, 109, 104)) << "shallow, across it";
  // A sprite without frames collides with nothing.
  const CSprite* empty = Sprite_Data(1);
  // The box passed in is the other sprite's and contains the point, so it is the lack of frames
  // that prevents the hit.
  EXPECT_FALSE(empty->CollisionPoint(0, box, 100, 100, 1, 1, 0, 101, 101));
  EXPECT_FALSE(empty->CollisionRectangle(0, box, 100, 100, 1, 1, 0, box));
}

TEST_F(SpriteTest, InstanceBoxFromTheSprite) {
  datapack::SpriteInfo s = Sprite("spr_box", 16, 16);
  s.xOrigin = 8;
  s.yOrigin = 8;
  ASSERT_TRUE(Load({s}));
  const CSprite* sp = Sprite_Data(0);
  const SpriteBox b = sp->ComputeBoundingBox(1, 1);
  EXPECT_EQ(std::vector<float>({b.left, b.top, b.right, b.bottom}), std::vector<float>({-8, -8, 8, 8}));
  const SpriteBox m = sp->ComputeBoundingBox(-2, 1);
  // The edges -8 and 8 scaled by -2 become 16 and -16 and must be swapped, or left would exceed
  // right.
  EXPECT_EQ(std::vector<float>({m.left, m.right}), std::vector<float>({-16, 16})) << "a mirrored box stays ordered";
  Options_Get().collisionCompatibility = true;
  const SpriteBox c = sp->ComputeBoundingBox(1, 1);
  // The last pixel itself is the edge in this mode: 15 - 8 = 7, against 16 - 8 = 8 in the default
  // mode.
  EXPECT_EQ(std::vector<float>({c.right, c.bottom}), std::vector<float>({7, 7}));
}

}  // namespace
