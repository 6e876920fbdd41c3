// Instance bounding boxes and shape tests on real instances wearing packed sprites: the box rule in
// both modes, touching edges, the pixel-centre rule, rounding halves to even, oriented boxes and masks.
#include "data/Options_Main.h"
#include "draw/Sprite_Runtime.h"
#include "objects/Instance_Collision.h"
#include "objects_fixture.h"

namespace {

using namespace testing_objects;

class InstanceCollisionTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    ASSERT_TRUE(LoadObjects({Object("obj_a")}));
    // 0: 16 x 16 box kind, origin (8, 8); 1: 16 x 16 box at (0, 0); 2: rotated-box kind; 3: precise ring.
    datapack::SpriteInfo ring = Sprite("spr_ring", 8, 8, 0, 0, 1);
    ring.masks.push_back(datapack::PackMask({"########", "#......#", "#......#", "#......#", "#......#",
                                             "#......#", "#......#", "########"},
                                            8));
    datapack::SpriteInfo precise = Sprite("spr_solid", 16, 16, 8, 8, 1);  // no mask: solid within its box
    ASSERT_TRUE(LoadSprites({Sprite("spr_centred", 16, 16, 8, 8), Sprite("spr_box", 16, 16),
                             Sprite("spr_rotbox", 16, 16, 8, 8, 2), ring, precise}));
  }
  void TearDown() override {
    Options_Get().collisionCompatibility = false;
    ObjectsTest::TearDown();
  }
  CInstance* Wearing(int32_t sprite, float x, float y) {
    CInstance* i = Create(0, x, y);
    i->SetSpriteIndex(sprite);
    return i;
  }
  static std::vector<float> Box(CInstance* i) {
    i->EnsureBoundingBox(false);
    return {i->i_bbox[0], i->i_bbox[1], i->i_bbox[2], i->i_bbox[3]};
  }
};

TEST_F(InstanceCollisionTest, BoundingBoxInBothModes) {
  const struct {
    const char* what;
    bool compat;
    int32_t sprite;
    float x, y, sx, sy, angle;
    std::vector<float> box;
  } cases[] = {
      {"centred", false, 0, 100, 50, 1, 1, 0, {92, 42, 108, 58}},
      {"centred, compat names the last pixel", true, 0, 100, 50, 1, 1, 0, {92, 42, 107, 57}},
      {"negative x scale swaps left and right", false, 1, 100, 50, -1, 1, 0, {84, 50, 100, 66}},
      {"scaled", false, 1, 10, 10, 2, 0.5f, 0, {10, 10, 42, 18}},
      {"compat rounds halves to even (10.5 -> 10)", true, 1, 10.5f, 0, 1, 1, 0, {10, 0, 25, 15}},
      {"compat rounds halves to even (11.5 -> 12)", true, 1, 11.5f, 0, 1, 1, 0, {12, 0, 27, 15}},
      {"no mask sprite: a point", false, -1, 7, 9, 1, 1, 0, {7, 9, 7, 9}},
  };
  for (const auto& c : cases) {
    Options_Get().collisionCompatibility = c.compat;
    CInstance* i = Wearing(c.sprite, c.x, c.y);
    i->SetImageXscale(c.sx);
    i->SetImageYscale(c.sy);
    i->SetImageAngle(c.angle);
    EXPECT_EQ(Box(i), c.box) << c.what;
  }
  // A quarter turn counter-clockwise: the 16 x 16 box at (0, 0) now extends up from the origin.
  Options_Get().collisionCompatibility = false;
  CInstance* r = Wearing(1, 100, 100);
  r->SetImageAngle(90);
  const std::vector<float> b = Box(r);
  EXPECT_NEAR(b[0], 100, 1e-4);
  EXPECT_NEAR(b[1], 84, 1e-4);
  EXPECT_NEAR(b[2], 116, 1e-4);
  EXPECT_NEAR(b[3], 100, 1e-4);
  // The precise flag follows the mask sprite's kind; a mask_index wins over the sprite.
  CInstance* p = Wearing(3, 0, 0);
  Box(p);
  EXPECT_TRUE(p->m_Instflags & kInstPrecise);
  p->SetMaskIndex(1);
  p->EnsureBoundingBox(false);
  EXPECT_FALSE(p->m_Instflags & kInstPrecise);
}

TEST_F(InstanceCollisionTest, ASpritesNewOriginReachesTheBoxesOfTheInstancesWearingIt) {
  CInstance* a = Wearing(0, 100, 50);
  CInstance* other = Wearing(1, 10, 10);
  EXPECT_EQ(Box(a), (std::vector<float>{92, 42, 108, 58}));
  EXPECT_EQ(Box(other), (std::vector<float>{10, 10, 26, 26}));
  Sprite_Data(0)->xOrigin = 0;
  Sprite_Data(1)->xOrigin = 4;  // changed without a refresh: its instances keep their boxes
  Sprite_RefreshInstances(0);
  EXPECT_NE(a->m_Instflags & kInstBBoxDirty, 0u);
  EXPECT_EQ(other->m_Instflags & kInstBBoxDirty, 0u);
  EXPECT_EQ(Box(a), (std::vector<float>{100, 42, 116, 58}));
  EXPECT_EQ(Box(other), (std::vector<float>{10, 10, 26, 26}));
}

TEST_F(InstanceCollisionTest, TouchingBoxesAndThePixelCentreRule) {
  const struct {
    const char* what;
    bool compat;
    float bx;
    bool hit;
  } cases[] = {
      {"boxes sharing an edge", false, 16, false},
      {"overlap of half a pixel holds no pixel centre", false, 15.5f, false},
      {"overlap of one pixel", false, 15, true},
      {"compat: neighbouring pixels", true, 16, false},
      {"compat: sharing the last pixel", true, 15, true},
  };
  for (const auto& c : cases) {
    Options_Get().collisionCompatibility = c.compat;
    CInstance* a = Wearing(1, 0, 0);
    CInstance* b = Wearing(1, c.bx, 0);
    EXPECT_EQ(a->Collision_Instance(b, true), c.hit) << c.what;
    EXPECT_EQ(b->Collision_Instance(a, true), c.hit) << c.what << " (the other way)";
    EXPECT_FALSE(a->Collision_Instance(a, true)) << "never with itself";
  }
  // 10.1..10.4 against 10.2..10.45: overlapping, but between pixel centres.
  Options_Get().collisionCompatibility = false;
  CInstance* a = Wearing(1, 10.1f, 0);
  CInstance* b = Wearing(1, 10.2f, 0);
  a->SetImageXscale(0.3f / 16);
  b->SetImageXscale(0.25f / 16);
  EXPECT_FALSE(a->Collision_Instance(b, true));
  // Removed and marked instances never collide.
  CInstance* c = Wearing(1, 4, 4);
  CInstance* d = Wearing(1, 6, 6);
  EXPECT_TRUE(c->Collision_Instance(d, true));
  d->m_Instflags |= kInstMarkedForDestroy;
  EXPECT_FALSE(c->Collision_Instance(d, true));
}

TEST_F(InstanceCollisionTest, PointLineRectangleAndEllipse) {
  CInstance* i = Wearing(1, 10, 10);  // box 10..26 x 10..26
  EXPECT_TRUE(i->Collision_Point(10, 10, true));
  EXPECT_FALSE(i->Collision_Point(Box(i)[2], 20, true)) << "a point on bbox_right: right is exclusive";
  Options_Get().collisionCompatibility = true;
  i->MarkDirty();
  EXPECT_TRUE(i->Collision_Point(Box(i)[2], 20, true)) << "compat: bbox_right is the last pixel";
  Options_Get().collisionCompatibility = false;
  i->MarkDirty();

  const struct {
    const char* what;
    float x1, y1, x2, y2;
    bool line;
  } lines[] = {
      {"through the middle", 0, 18, 40, 18, true},
      {"reversed end points", 40, 18, 0, 18, true},
      {"passing above", 0, 5, 40, 9, false},
      {"diagonal into the corner", 0, 0, 12, 12, true},
      {"diagonal past the corner", 0, 12, 12, 0, false},
      {"vertical, on the exclusive right edge", 26, 0, 26, 40, false},
  };
  for (const auto& c : lines) EXPECT_EQ(i->Collision_Line(c.x1, c.y1, c.x2, c.y2, true), c.line) << c.what;
  const struct {
    const char* what;
    float x1, y1, x2, y2;
    bool rect, ellipse;
  } areas[] = {
      {"covering the box", 0, 0, 40, 40, true, true},
      {"corners in any order", 40, 40, 0, 0, true, true},
      // The ellipse has no pixel-centre rule: reaching the near edge is enough for it.
      {"sharing the left edge", 0, 12, 10, 20, false, true},
      {"a zero-height strip holds no pixel centre", 0, 18, 40, 18, false, false},
      {"overlapping by one pixel", 0, 12, 11, 20, true, true},
  };
  for (const auto& c : areas) {
    EXPECT_EQ(i->Collision_Rectangle(c.x1, c.y1, c.x2, c.y2, true), c.rect) << c.what;
    EXPECT_EQ(i->Collision_Ellipse(c.x1, c.y1, c.x2, c.y2, true), c.ellipse) << c.what;
  }
  // An ellipse whose corners only reach the box diagonally: the corner test decides.
  EXPECT_FALSE(i->Collision_Ellipse(-20, -20, 11, 11, true)) << "the box corner lies outside the ellipse";
  EXPECT_TRUE(i->Collision_Ellipse(-10, -10, 30, 30, true));
  // A degenerate ellipse is the rectangle test.
  for (float y : {5.0f, 18.0f})
    EXPECT_EQ(i->Collision_Ellipse(18, y, 18, 40, true), i->Collision_Rectangle(18, y, 18, 40, true));
}

TEST_F(InstanceCollisionTest, PreciseMasksAndOrientedBoxes) {
  CInstance* ring = Wearing(3, 100, 100);  // 8 x 8 ring at 100..108
  EXPECT_TRUE(ring->Collision_Point(100, 100, true));
  EXPECT_FALSE(ring->Collision_Point(103, 103, true)) << "the hole of the ring";
  EXPECT_TRUE(ring->Collision_Point(103, 103, false)) << "without the mask test the box decides";
  EXPECT_FALSE(ring->Collision_Rectangle(102, 102, 105, 105, true));
  EXPECT_TRUE(ring->Collision_Rectangle(102, 102, 107, 105, true));
  EXPECT_FALSE(ring->Collision_Line(102, 102, 105, 105, true));
  EXPECT_TRUE(ring->Collision_Line(102, 102, 109, 105, true));
  EXPECT_FALSE(ring->Collision_Ellipse(101.5f, 101.5f, 106, 106, true));

  // A box-kind instance inside the hole touches no solid pixel of the ring.
  CInstance* inner = Wearing(1, 102, 102);
  inner->SetImageXscale(3.0f / 16);
  inner->SetImageYscale(3.0f / 16);
  EXPECT_FALSE(ring->Collision_Instance(inner, true));
  EXPECT_FALSE(inner->Collision_Instance(ring, true));
  inner->SetPosition(101, 102);  // now over the ring's left column... still inside x 101..104
  EXPECT_FALSE(ring->Collision_Instance(inner, true));
  inner->SetPosition(99, 102);
  EXPECT_TRUE(ring->Collision_Instance(inner, true));

  // Precise sprites, one rotated by 45 degrees: the boxes overlap near the corners, the rotated
  // rectangles do not.
  CInstance* a = Wearing(4, 0, 0);
  CInstance* b = Wearing(4, 17, 17);
  b->SetImageAngle(45);
  ASSERT_LT(Box(b)[0], Box(a)[2]);
  ASSERT_LT(Box(b)[1], Box(a)[3]);
  EXPECT_FALSE(a->Collision_Instance(b, true));
  b->SetPosition(12, 12);
  EXPECT_TRUE(a->Collision_Instance(b, true));

  // Rotated-box kind: the corner of the axis box is outside the turned square.
  CInstance* r = Wearing(2, 50, 50);
  r->SetImageAngle(45);
  const std::vector<float> box = Box(r);
  EXPECT_TRUE(r->Collision_Point(50, 50, true));
  EXPECT_FALSE(r->Collision_Point(box[0] + 1, box[1] + 1, true));
  EXPECT_FALSE(r->Collision_Line(box[0], box[1] + 2, box[0] + 2, box[1], true));
  EXPECT_FALSE(r->Collision_Rectangle(box[0], box[1], box[0] + 2, box[1] + 2, true));
  EXPECT_FALSE(r->Collision_Ellipse(box[0] - 2, box[1] - 2, box[0] + 2, box[1] + 2, true));
}

TEST(OrientedBoxTest, TouchingIsSeparated) {
  const OrientedBox a{{0, 0, 10, 0, 10, 10, 0, 10}};
  const OrientedBox touching{{10, 0, 20, 0, 20, 10, 10, 10}};
  const OrientedBox overlapping{{9, 0, 19, 0, 19, 10, 9, 10}};
  EXPECT_FALSE(OrientedBox::Overlaps(a, touching));
  EXPECT_TRUE(OrientedBox::Overlaps(a, overlapping));
  EXPECT_FALSE(OrientedBox::ContainsPoint(a, 10, 5));
  EXPECT_TRUE(OrientedBox::ContainsPoint(a, 9.9f, 5));
  EXPECT_FALSE(OrientedBox::OverlapsLine(a, 10, -5, 10, 15));
  EXPECT_TRUE(OrientedBox::OverlapsLine(a, -5, -5, 15, 15));
  EXPECT_FALSE(OrientedBox::OverlapsEllipse(a, 15, 5, 5, 5));
  EXPECT_TRUE(OrientedBox::OverlapsEllipse(a, 14, 5, 5, 2));
}

}  // namespace

namespace {

// Skeleton bounds come from the skeleton glue: here a stand-in that reports a fixed box, or none.
bool g_hasAttachments = true;
int32_t g_spriteTests = 0;

class SkeletonCollisionTest : public InstanceCollisionTest {
 protected:
  void SetUp() override {
    InstanceCollisionTest::SetUp();
    datapack::SpriteInfo skeleton = Sprite("spr_skeleton", 1, 1, 0, 0, 3, 0);
    skeleton.extended = true;
    skeleton.type = kSpriteSkeleton;
    datapack::SpriteInfo preciseSkeleton = skeleton;
    preciseSkeleton.name = "spr_skeleton_precise";
    preciseSkeleton.collisionKind = 1;
    ASSERT_TRUE(LoadSprites({Sprite("spr_box", 16, 16), skeleton, preciseSkeleton}));
    static int32_t token;
    g_InstanceNeighbours.createSkeleton = [](CInstance*, int32_t) { return reinterpret_cast<CSkeletonInstance*>(&token); };
    g_InstanceNeighbours.freeSkeleton = [](CSkeletonInstance*) {};
    g_InstanceNeighbours.skeletonBounds = [](CInstance* i, float box[4]) {
      if (!g_hasAttachments) return false;
      box[0] = i->i_x - 5;
      box[1] = i->i_y - 5;
      box[2] = i->i_x + 5;
      box[3] = i->i_y + 5;
      return true;
    };
    g_InstanceNeighbours.skeletonCollideSprite = [](CInstance*, CInstance*) { return ++g_spriteTests, false; };
  }
  void TearDown() override {
    g_InstanceNeighbours = InstanceNeighbours_Defaults();
    g_hasAttachments = true;
    g_spriteTests = 0;
    InstanceCollisionTest::TearDown();
  }
};

TEST_F(SkeletonCollisionTest, BoundsAndPairTestsGoThroughTheSkeleton) {
  CInstance* s = Wearing(1, 50, 50);
  EXPECT_EQ(Box(s), (std::vector<float>{45, 45, 55, 55}));
  EXPECT_TRUE(s->m_Instflags & kInstPrecise);
  g_hasAttachments = false;
  s->MarkDirty();
  EXPECT_EQ(Box(s), (std::vector<float>{50, 50, 50, 50})) << "no attachments: the point box";
  EXPECT_FALSE(s->m_Instflags & kInstPrecise);
  g_hasAttachments = true;
  s->MarkDirty();

  // Against a box-kind instance the boxes decide; the other's far edges gain a pixel.
  CInstance* box = Wearing(0, 29, 40);  // 29..45: touching the skeleton's left edge
  EXPECT_TRUE(s->Collision_Instance(box, true));
  EXPECT_TRUE(box->Collision_Instance(s, true)) << "either side routes through the skeletal one";
  box->SetPosition(28, 40);
  EXPECT_FALSE(s->Collision_Instance(box, true));
  EXPECT_EQ(g_spriteTests, 0);
  // A precise skeletal sprite asks the skeleton glue.
  CInstance* p = Wearing(2, 40, 50);
  box->SetPosition(30, 40);
  EXPECT_FALSE(p->Collision_Instance(box, true));
  EXPECT_EQ(g_spriteTests, 1);
}

}  // namespace
