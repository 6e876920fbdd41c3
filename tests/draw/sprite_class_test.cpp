// The SPRT reader: records of both layouts read back as written, masks per frame or shared, empty
// slots, and chunks whose counts do not fit refused with a load error.
#include "sprite_fixture.h"

namespace {

using testing_draw::SpriteTest;

TEST_F(SpriteTest, RecordsReadBackAsWritten) {
  datapack::SpriteInfo a = Sprite("spr_a", 10, 3, 2, 3);
  a.bboxLeft = 1;
  a.bboxTop = 0;
  a.bboxRight = 8;
  a.bboxBottom = 2;
  a.xOrigin = 5;
  a.yOrigin = -1;
  a.bboxMode = 2;
  a.transparent = false;
  for (int32_t f = 0; f < 3; ++f) a.masks.push_back(Solid(10, 3));
  datapack::SpriteInfo b = Sprite("spr_b", 4, 4, 1, 4);
  b.extended = true;
  b.layoutVersion = 3;
  b.playbackSpeed = 12;
  b.playbackSpeedType = 1;
  b.masks.push_back(Solid(4, 4));
  datapack::SpriteInfo skeleton = Sprite("spr_skel", 4, 4, 3, 0);
  skeleton.extended = true;
  skeleton.type = kSpriteSkeleton;
  ASSERT_TRUE(Load({a, std::nullopt, b, skeleton}));

  ASSERT_EQ(Sprite_Count(), 4);
  const CSprite* sa = Sprite_Data(0);
  ASSERT_NE(sa, nullptr);
  EXPECT_STREQ(Sprite_GetName(0), "spr_a");
  EXPECT_EQ(sa->index, 0);
  EXPECT_EQ(std::vector<float>({sa->bboxLeft, sa->bboxTop, sa->bboxRight, sa->bboxBottom}),
            std::vector<float>({1, 0, 8, 2}));
  EXPECT_EQ(sa->width, 10);
  EXPECT_EQ(sa->xOrigin, 5);
  EXPECT_EQ(sa->yOrigin, -1);
  EXPECT_EQ(sa->bboxMode, 2);
  EXPECT_EQ(sa->collisionKind, 2);
  EXPECT_FALSE(sa->transparent);
  EXPECT_EQ(sa->frameCount, 3);
  EXPECT_TRUE(sa->fromGameData);
  EXPECT_TRUE(sa->perFrameMasks) << "as many masks as frames";
  EXPECT_EQ(sa->MaskStride(), 2) << "a 10-pixel row holds 2 bytes";
  EXPECT_EQ(sa->GetFrameMask(-1), sa->GetFrameMask(2)) << "negative frames wrap";
  EXPECT_EQ(sa->GetFrameMask(0)[1], 0xC0) << "bits beyond the width stay clear";

  EXPECT_EQ(Sprite_Data(1), nullptr);
  EXPECT_FALSE(Sprite_Exists(1));
  EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
  EXPECT_STREQ(Sprite_GetName(99), "<undefined>");

  const CSprite* sb = Sprite_Data(2);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sb->frameCount, 4);
  EXPECT_EQ(sb->playbackSpeed, 12.0f);
  EXPECT_EQ(sb->playbackSpeedType, 1);
  EXPECT_FALSE(sb->perFrameMasks) << "one mask for four frames";
  EXPECT_EQ(sb->GetFrameMask(3), sb->GetFrameMask(0));
  EXPECT_EQ(Sprite_Data(3)->frameCount, kSkeletonFrameCount);

  // First-generation data: the frame count is the record's own word, even when it is 0.
  datapack::SpriteInfo none = Sprite("spr_none", 2, 2, 0, 0);
  ASSERT_TRUE(Load({none, Sprite("spr_one", 2, 2, 0, 1)}, 1));
  EXPECT_EQ(Sprite_Data(0)->frameCount, 0);
  EXPECT_EQ(Sprite_Data(1)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(1)->GetFrameMask(0), nullptr) << "no masks: every pixel of the box counts";
}

TEST_F(SpriteTest, CountsThatDoNotFitTheChunkAreRefused) {
  // Three masks announced for a 16 x 16 sprite with no mask bytes behind them.
  datapack::SpriteInfo masks = Sprite("spr_short", 16, 16);
  masks.masks = {{}, {}, {}};
  EXPECT_FALSE(Load({masks}));
  EXPECT_NE(std::string(GameData_LastLoadError()).find("SPRT chunk: sprite \"spr_short\": 3 masks of 32 bytes do not fit the chunk"),
            std::string::npos)
      << GameData_LastLoadError();

  // A frame count far beyond the chunk, patched into a written record.
  ASSERT_TRUE(Load({Sprite("spr_frames", 4, 4)}));
  uint32_t chunkSize = 0;
  uint8_t* chunk = Chunk("SPRT", &chunkSize);
  GameData_WriteU32(image_.data() + GameData_ReadU32(chunk + 4) + 56, 0x10000000);
  GameData_ClearLoadErrors();
  EXPECT_FALSE(Sprite_Load(chunk, chunkSize, GameDataImage{image_.data(), image_.size()}));
  EXPECT_NE(std::string(GameData_LastLoadError()).find("sprite frame list"), std::string::npos);

  datapack::SpriteInfo flat = Sprite("spr_flat", 4, 0);
  GameData_ClearLoadErrors();
  EXPECT_FALSE(Load({flat}));
  EXPECT_NE(std::string(GameData_LastLoadError()).find("size 4 x 0 is not positive"), std::string::npos);

  // A record offset that points outside the chunk.
  ASSERT_TRUE(Load({Sprite("spr_ok", 2, 2)}));
  uint32_t size = 0;
  uint8_t* sprt = Chunk("SPRT", &size);
  GameData_WriteU32(sprt + 4, 4);
  GameData_ClearLoadErrors();
  EXPECT_FALSE(Sprite_Load(sprt, size, GameDataImage{image_.data(), image_.size()}));
  EXPECT_NE(std::string(GameData_LastLoadError()).find("lies before the chunk"), std::string::npos);
}

}  // namespace
