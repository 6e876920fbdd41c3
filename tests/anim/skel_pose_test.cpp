// The kit's skeleton: world transforms of the arm's bone chain (y up and y down), world-to-local,
// region corners and mesh vertices, skins merged and switched.
#include <gtest/gtest.h>

#include "anim/Skel_Skeleton.h"
#include "skel_fixture.h"

namespace {
namespace skel_pose_test {

using skel_test::ArmTest;

// Absolute tolerance for positions and matrix cells, whose expected values are written to about
// six decimals. Rotations are in degrees and get a wider 1e-3 in ExpectWorld.
constexpr float kTol = 1e-4f;

// Expected world transform of one bone. A local point (x, y) lands at worldX + a*x + b*y, worldY +
// c*x + d*y, so (a, c) is the bone's x axis and (b, d) its y axis.
struct WorldRow {
  const char* bone;
  float a, b, c, d, worldX, worldY, rotationX, rotationY, scaleX, scaleY;
};

void ExpectWorld(SkelSkeleton* s, const WorldRow& row) {
  // Every row fails on the same lines below, so the trace is what tells which bone was wrong.
  SCOPED_TRACE(row.bone);
  const SkelBone& b = *Skel_FindBone(s, row.bone);
  EXPECT_NEAR(b.a, row.a, kTol);
  EXPECT_NEAR(b.b, row.b, kTol);
  EXPECT_NEAR(b.c, row.c, kTol);
  EXPECT_NEAR(b.d, row.d, kTol);
  EXPECT_NEAR(b.worldX, row.worldX, kTol);
  EXPECT_NEAR(b.worldY, row.worldY, kTol);
  // Angles and scales follow from the cells: upper's y axis (-0.5, 0.866) points to 120 degrees,
  // and fore's x axis (0.5176, 1.9319) has length 2.
  EXPECT_NEAR(Skel_BoneWorldRotationX(b), row.rotationX, 1e-3);
  EXPECT_NEAR(Skel_BoneWorldRotationY(b), row.rotationY, 1e-3);
  EXPECT_NEAR(Skel_BoneWorldScaleX(b), row.scaleX, kTol);
  EXPECT_NEAR(Skel_BoneWorldScaleY(b), row.scaleY, kTol);
}

// Fore sits 40 along upper: 10 + 40 * 0.866025 = 44.641 and 5 + 40 * 0.5 = 25. Hand sits 30 along
// fore, whose x scale of 2 makes that 60 in the world, yet hand's own axes keep length 1: it does
// not take over fore's scale.
TEST_F(ArmTest, WorldTransformsOfTheChainWithYUp) {
  Skel_UpdateWorldTransform(skeleton);
  const WorldRow rows[] = {
      {"upper", 0.866025f, -0.5f, 0.5f, 0.866025f, 10, 5, 30, 120, 1, 1},
      {"fore", 0.517638f, -0.965926f, 1.931852f, 0.258819f, 44.641016f, 25, 75, 165, 2, 1},
      {"hand", 0.965926f, 0.258819f, -0.258819f, 0.965926f, 60.170159f, 82.955550f, -15, 75, 1, 1},
  };
  for (const WorldRow& row : rows) ExpectWorld(skeleton, row);
  // Applied values are the local ones the update used.
  EXPECT_EQ(Bone("fore").arotation, 45);
  // Local to the parent, unlike the table: fore's 45 on top of upper's 30 gives the 75 in its row.
  EXPECT_EQ(Bone("fore").ascaleX, 2);
}

// The skeleton's own position and scale wrap the chain, and y is flipped: upper's (10, 5) becomes
// 100 + 2 * 10 = 120 and 50 - 5 = 45. Scaling x alone also skews the axes, so rotationX and
// rotationY are no longer 90 degrees apart.
TEST_F(ArmTest, WorldTransformsOfTheChainWithYDownMovedAndScaled) {
  // The setting takes no skeleton, so it holds for the whole kit, and it has to be in place before
  // the update that depends on it.
  Skel_SetYDown(true);
  skeleton->x = 100;
  skeleton->y = 50;
  skeleton->scaleX = 2;
  Skel_UpdateWorldTransform(skeleton);
  const WorldRow rows[] = {
      {"upper", 1.732051f, -1, -0.5f, -0.866025f, 120, 45, -16.10211f, -139.10661f, 1.802776f, 1.322876f},
      {"fore", 1.035276f, -1.931852f, -1.931852f, -0.258819f, 189.282032f, 25, -61.81321f, -172.36926f, 2.191768f,
       1.949112f},
      {"hand", 1.931852f, 0.517638f, 0.258819f, -0.965926f, 220.340318f, -32.955550f, 7.63074f, -61.81321f, 1.949112f,
       1.095884f},
  };
  for (const WorldRow& row : rows) ExpectWorld(skeleton, row);
}

// The inverse has to undo scale as well as rotation: (15, 0) in fore's space is 30 world units
// from its origin, at 44.641 + 15 * 0.517638 = 52.4056.
TEST_F(ArmTest, WorldToLocalUndoesTheBoneTransform) {
  Skel_UpdateWorldTransform(skeleton);
  float lx = 0, ly = 0;
  Skel_BoneWorldToLocal(Bone("fore"), 52.405588f, 53.977775f, &lx, &ly);
  EXPECT_NEAR(lx, 15, kTol);
  EXPECT_NEAR(ly, 0, kTol);
  float wx = 0, wy = 0;
  // By hand: 60.170159 + 10 * 0.965926 + 10 * 0.258819 = 72.4176.
  Skel_BoneLocalToWorld(Bone("hand"), 10, 10, &wx, &wy);
  EXPECT_NEAR(wx, 72.417608f, kTol);
  EXPECT_NEAR(wy, 90.026617f, kTol);
}

TEST_F(ArmTest, SetupValuesChangedInTheDataShowAfterTheNextSetupPose) {
  // Changes the shared data in place. The fixture's skeleton was posed from the old value, while
  // the one made next starts from the new.
  Skel_FindBoneData(data, "upper")->rotation = 0;
  SkelSkeleton* other = Skel_NewSkeleton(data);
  Skel_UpdateWorldTransform(other);
  EXPECT_NEAR(other->bones[0].a, 1, kTol);
  EXPECT_EQ(Bone("upper").rotation, 30) << "a pose keeps its values until it is reset";
  Skel_SetBonesToSetupPose(skeleton);
  EXPECT_EQ(Bone("upper").rotation, 0);
  // Made by this test, so it is released here and not by the fixture.
  Skel_DisposeSkeleton(other);
}

TEST_F(ArmTest, RegionCornersAndMeshVertices) {
  Skel_UpdateWorldTransform(skeleton);
  float corners[8];
  // Writes the slot's four corners into the shared corners array as x, y pairs (offset 0, stride
  // 2), so each call overwrites the last result.
  auto region = [&](const char* slot) {
    const SkelSlot& s = Slot(slot);
    EXPECT_EQ(s.attachment->kind, SkelAttachmentKind::Region);
    Skel_RegionWorldVertices(static_cast<SkelRegionAttachment*>(s.attachment), *s.bone, corners, 0, 2);
  };
  struct Corners {
    const char* slot;
    float v[8];
  } rows[] = {
      // Bottom-left, top-left, top-right, bottom-right with y up.
      {"upper", {12.5f, 0.669873f, 7.5f, 9.330127f, 42.141016f, 29.330127f, 47.141016f, 20.669873f}},
      // Cropped: 30 x 8 of 32 x 10, offset 1, 1 from the bottom-left.
      {"fore", {48.504719f, 23.964724f, 40.777313f, 26.035276f, 56.306456f, 83.990826f, 64.033862f, 81.920273f}},
  };
  // In bone space upper's picture spans 0 to 40 by -5 to 5, so its bottom-left is 10 + 0.5 * 5 =
  // 12.5. Fore's uncropped picture would span -1 to 31 by -5 to 5; cropping leaves 0 to 30 by -4
  // to 4, and the corners follow the cropped part.
  for (const Corners& row : rows) {
    SCOPED_TRACE(row.slot);
    region(row.slot);
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(corners[k], row.v[k], kTol) << k;
  }
  const auto* upper = static_cast<SkelRegionAttachment*>(Slot("upper").attachment);
  // Same corner order as the vertices. v grows down the page, so the bottom-left corner has the
  // larger v, 10/64.
  const float upperUVs[8] = {0, 10 / 64.0f, 0, 0, 40 / 128.0f, 0, 40 / 128.0f, 10 / 64.0f};
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(upper->uvs[k], upperUVs[k]) << k;

  const SkelSlot& hand = Slot("hand");
  ASSERT_EQ(hand.attachment->kind, SkelAttachmentKind::Mesh);
  const auto* palm = static_cast<SkelMeshAttachment*>(hand.attachment);
  // Counts floats, not vertices: four vertices of x and y. The assertion also keeps the write
  // below within mesh[8].
  ASSERT_EQ(Skel_WorldVertexCount(palm), 8);
  float mesh[8];
  Skel_VertexWorldVertices(palm, *hand.bone, mesh, 0, 2);
  // The palm is a 10 x 10 square from hand's origin, in the order (0, 0), (10, 0), (10, 10), (0,
  // 10).
  const float meshWorld[8] = {60.170159f, 82.955550f, 69.829417f, 80.367359f,
                              72.417608f, 90.026617f, 62.758349f, 92.614808f};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(mesh[k], meshWorld[k], kTol) << k;
  // The hand's picture is stored turned: 12 x 16 on the page at 64, 0.
  const float u = 0.5f, u2 = 76 / 128.0f, v = 0, v2 = 0.25f;
  // Because the picture is turned, going from vertex 0 to vertex 1 along the mesh's x changes only
  // v on the page.
  const float meshUVs[8] = {u, v, u, v2, u2, v2, u2, v};
  ASSERT_EQ(palm->uvs.size(), 8u);
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(palm->uvs[k], meshUVs[k]) << k;
}

// With offset 1 and stride 5, corner k goes to out[1 + 5k] and out[2 + 5k], so the last corner
// ends at 16 and 17.
TEST_F(ArmTest, WorldVerticesHonourOffsetAndStride) {
  Skel_UpdateWorldTransform(skeleton);
  // Zeroed so that out[0], which lies before the offset, shows it was left alone.
  float out[4 * 5] = {};
  const SkelSlot& s = Slot("upper");
  Skel_RegionWorldVertices(static_cast<SkelRegionAttachment*>(s.attachment), *s.bone, out, 1, 5);
  EXPECT_EQ(out[0], 0);
  EXPECT_NEAR(out[1], 12.5f, kTol);
  EXPECT_NEAR(out[6], 7.5f, kTol);
  EXPECT_NEAR(out[16], 47.141016f, kTol);
  EXPECT_NEAR(out[17], 20.669873f, kTol);
}

// Entries are keyed by slot and name together. Default brings five, armour two, and they share
// upper's "upper": 5 + 2 - 1 = 6.
TEST_F(ArmTest, SkinMergeKeepsEveryEntryAndTheLaterOneWins) {
  SkelSkin* merged = Skel_NewSkin("merged");
  Skel_SkinAddSkin(merged, Skel_FindSkin(data, "default"));
  Skel_SkinAddSkin(merged, Skel_FindSkin(data, "armour"));
  EXPECT_EQ(merged->entries.size(), 6u) << "five of default, armour's glove; its upper replaces default's";
  SkelSkin* armour = Skel_FindSkin(data, "armour");
  const int upper = Skel_FindSlotIndex(data, "upper"), hand = Skel_FindSlotIndex(data, "hand");
  EXPECT_EQ(Skel_SkinGetAttachment(merged, upper, "upper"), Skel_SkinGetAttachment(armour, upper, "upper"));
  EXPECT_NE(Skel_SkinGetAttachment(merged, hand, "palm"), nullptr);
  EXPECT_EQ(Skel_SkinGetAttachment(merged, hand, "glove"), Skel_SkinGetAttachment(armour, hand, "glove"));
  EXPECT_EQ(Skel_SkinGetAttachment(merged, upper, "glove"), nullptr) << "keyed by slot too";
  // The merged skin shares the attachments: disposing it leaves the data's skins whole.
  Skel_DisposeSkin(merged);
  // Reads through armour after the merged skin is gone, which would fail if disposal had taken the
  // shared attachment with it.
  EXPECT_EQ(Skel_SkinGetAttachment(armour, upper, "upper")->name, "upper");
}

TEST_F(ArmTest, SkinSwitchKeepsSameNamedAttachmentsAndFallsBackToTheDefaultSkin) {
  SkelSkin* armour = Skel_FindSkin(data, "armour");
  const int upper = Skel_FindSlotIndex(data, "upper");
  SkelAttachment* armourUpper = Skel_SkinGetAttachment(armour, upper, "upper");
  SkelAttachment* palm = Slot("hand").attachment;
  // Switching looks up each shown attachment's name in the new skin and swaps it when found.
  Skel_SetSkin(skeleton, armour);
  EXPECT_EQ(skeleton->skin, armour);
  EXPECT_EQ(Slot("upper").attachment, armourUpper) << "same name, new skin's";
  EXPECT_EQ(Slot("hand").attachment, palm) << "armour has no palm: the slot keeps it";
  Skel_SetSlotsToSetupPose(skeleton);
  EXPECT_EQ(Slot("upper").attachment, armourUpper);
  EXPECT_EQ(Slot("hand").attachment, palm) << "found through the default skin";
  EXPECT_EQ(static_cast<SkelRegionAttachment*>(armourUpper)->g, 0);

  // The glove is in the current skin. A name found in no skin or an unknown slot gives false,
  // while a null name is a valid request that empties the slot.
  EXPECT_TRUE(Skel_SetAttachment(skeleton, "hand", "glove"));
  EXPECT_EQ(Slot("hand").attachment->name, "glove");
  EXPECT_FALSE(Skel_SetAttachment(skeleton, "hand", "sock"));
  EXPECT_FALSE(Skel_SetAttachment(skeleton, "foot", "glove"));
  EXPECT_TRUE(Skel_SetAttachment(skeleton, "hand", nullptr));
  EXPECT_EQ(Slot("hand").attachment, nullptr);

  EXPECT_FALSE(Skel_SetSkinByName(skeleton, "cape"));
  EXPECT_EQ(skeleton->skin, armour) << "an unknown name changes nothing";
  EXPECT_TRUE(Skel_SetSkinByName(skeleton, "default"));
  EXPECT_EQ(Slot("upper").attachment, Skel_SkinGetAttachment(data->defaultSkin, upper, "upper"));
  // A null name counts as success and leaves no skin, unlike the unknown name "cape".
  EXPECT_TRUE(Skel_SetSkinByName(skeleton, nullptr));
  EXPECT_EQ(skeleton->skin, nullptr);
}

TEST_F(ArmTest, SetupPoseRestoresSlotColoursAndDrawOrder) {
  SkelSlot& fore = Slot("fore");
  EXPECT_EQ(fore.data->blendMode, SkelBlendMode::Additive);
  EXPECT_TRUE(fore.hasDarkColour);
  EXPECT_FLOAT_EQ(fore.darkG, 0.2f);
  fore.g = 0;
  // The draw order holds pointers to slots, so swapping its first and last entries moves no slot;
  // the reset has to rebuild the order as well as the colours.
  std::swap(skeleton->drawOrder[0], skeleton->drawOrder[4]);
  Skel_SetSlotsToSetupPose(skeleton);
  EXPECT_EQ(fore.g, 0.5f);
  EXPECT_EQ(skeleton->drawOrder[0], &Slot("upper"));
  EXPECT_FALSE(Slot("upper").hasDarkColour);
}

}  // namespace skel_pose_test
}  // namespace
