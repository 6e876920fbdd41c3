// SPRT records of every layout packed by the writer and read back: frame counts, speeds, mask
// counts, cull radii, frame entries, skeleton blocks and sprites' own sequences through the
// animation subsystem's seam.
#include <string>
#include <vector>

#include "anim/SkeletonAnimation_Scramble.h"
#include "core/capture_console.h"
#include "gfx/Graphics_Texture.h"
#include "sprite_fixture.h"

namespace {
namespace record_test {

using testing_draw::SpriteTest;

// What the stand-in skeleton runtime and sequence reader saw.
struct Seen {
  // Copies of the block structs alone: the tests follow their pointers while the image they were
  // loaded from is still in image_.
  std::vector<SpriteSkeletonBlock> blocks;
  std::vector<std::string> texts;  // json + "|" + atlas of each block
  // Counts frees of real addresses; a call with null adds nothing.
  int32_t skeletonsFreed = 0;
  // The first word of each sequence record the reader was given, in load order.
  std::vector<uint32_t> sequenceWords;
  int32_t sequencesFreed = 0;
};
// The hooks capture nothing and so record here. SetUp empties it, and tests that load several
// times empty it again between loads.
Seen g_seen;
// Stand-in objects: the sprite only keeps and hands back their addresses.
int g_skeletonObject, g_sequenceObject;

class SpriteRecordTest : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    g_seen = Seen{};
    saved_ = OutputConsole;
    OutputConsole = &output;
  }
  void TearDown() override {
    SpriteTest::TearDown();
    g_SpriteNeighbours = SpriteNeighbours_Defaults();
    // The captured console is a member and dies with the fixture, so the global pointer must not
    // keep pointing at it.
    OutputConsole = saved_;
  }
  // A stored text, unscrambled.
  static std::string Text(const uint8_t* stored, uint32_t length) {
    // The string gets its full size first, because the unscrambler writes straight into its buffer
    // and the length comes from the block, not from a terminator.
    std::string text(length, '\0');
    SkeletonText_Unscramble(stored, reinterpret_cast<uint8_t*>(text.data()), length);
    return text;
  }
  // A runtime that builds a skeleton from blocks whose description is not "bad".
  static void InstallSkeletons() {
    g_SpriteNeighbours.createSkeleton = [](const SpriteSkeletonBlock& block, CSprite*) -> CSkeletonSprite* {
      // Recorded before the decision below, so a refused block is counted too.
      g_seen.blocks.push_back(block);
      const std::string json = Text(block.json, block.jsonLength);
      g_seen.texts.push_back(json + "|" + Text(block.atlas, block.atlasLength));
      if (json == "bad") {
        // A refusal is a null result with the reason left in the error text, from which the load's
        // report line is made.
        g_SpriteNeighbours.setSkeletonError("no bones");
        return nullptr;
      }
      return reinterpret_cast<CSkeletonSprite*>(&g_skeletonObject);
    };
    g_SpriteNeighbours.freeSkeleton = [](CSkeletonSprite* s) { g_seen.skeletonsFreed += s != nullptr; };
  }
  static void InstallSequences() {
    // Stands in for the sequence reader: notes the record's first word, which the tests set
    // through sequenceWord, and gives an origin with fractions so that the rounding shows.
    g_SpriteNeighbours.readSequence = [](const uint8_t* record, uint64_t bytes, float* x, float* y) -> CSequence* {
      EXPECT_GE(bytes, 8u);
      g_seen.sequenceWords.push_back(GameData_ReadU32(record));
      *x = 7.9f;
      *y = -2.5f;
      return reinterpret_cast<CSequence*>(&g_sequenceObject);
    };
    g_SpriteNeighbours.freeSequence = [](CSequence* s) { g_seen.sequencesFreed += s != nullptr; };
  }
  // A frame handle is the entry's address as an integer. The value -1 means no entry, so it has to
  // be ruled out before the result is followed.
  static TPageEntry* Entry(int64_t handle) { return reinterpret_cast<TPageEntry*>(static_cast<uintptr_t>(handle)); }

  testing_core::CaptureConsole output;
  tagIConsole* saved_ = nullptr;
};

TEST_F(SpriteRecordTest, LayoutsReadBackFrameCountsSpeedsAndMasks) {
  struct Case {
    const char* what;
    int32_t generation;
    bool extended;
    uint32_t version;
    bool countWord;
    // The count packed. It equals wantFrames except in the last row, where 5 are packed and 0 are
    // read.
    int32_t frames;
    size_t masks;
    int32_t wantFrames;
    // 12 where the record keeps the speed packed below, otherwise the default of 30.
    float wantSpeed;
    // False in the rows with exactly one mask, which all frames share. A sprite without masks
    // reads as true.
    bool wantPerFrameMasks;
  } cases[] = {
      {"basic, first generation", 1, false, 1, false, 2, 2, 2, 30, true},
      {"basic, count in a word of its own", 2, false, 1, true, 3, 1, 3, 30, false},
      {"basic, no frames", 2, false, 1, false, 0, 0, 0, 30, true},
      {"extended v1", 2, true, 1, false, 3, 3, 3, 12, true},
      {"extended v2", 2, true, 2, false, 4, 1, 4, 12, false},
      {"extended v3", 2, true, 3, false, 2, 0, 2, 12, true},
      // First-generation data keeps neither speed nor frame count in the extended layout.
      {"extended v3, first generation", 1, true, 3, false, 5, 0, 0, 30, true},
  };
  for (const Case& c : cases) {
    datapack::SpriteInfo s = Sprite("spr_layout", 10, 4, 1, c.frames);
    s.extended = c.extended;
    s.layoutVersion = c.version;
    s.countWord = c.countWord;
    // Set for every row, also where the layout has no room for it, so that a 30 read back shows
    // the default and not the packed value.
    s.playbackSpeed = 12;
    s.playbackSpeedType = 1;
    for (size_t m = 0; m < c.masks; ++m) s.masks.push_back(Solid(10, 4));
    // A second sprite behind it shows that the reader ended the first record where it ends.
    ASSERT_TRUE(Load({s, Sprite("spr_next", 3, 3, 0, 1)}, c.generation)) << c.what << ": " << GameData_LastLoadError();
    const CSprite* sprite = Sprite_Data(0);
    ASSERT_NE(sprite, nullptr) << c.what;
    EXPECT_EQ(sprite->frameCount, c.wantFrames) << c.what;
    EXPECT_EQ(sprite->playbackSpeed, c.wantSpeed) << c.what;
    // The speed type is kept or dropped together with the speed, so it is 1 just in the rows that
    // expect 12.
    EXPECT_EQ(sprite->playbackSpeedType, c.wantSpeed == 12 ? 1 : 0) << c.what;
    EXPECT_EQ(sprite->packedMaskCount, int32_t(c.masks)) << c.what;
    EXPECT_EQ(sprite->packedMasks == nullptr, c.masks == 0) << c.what;
    EXPECT_EQ(sprite->perFrameMasks, c.wantPerFrameMasks) << c.what;
    EXPECT_EQ(sprite->sequence, nullptr) << c.what;
    EXPECT_STREQ(Sprite_GetName(1), "spr_next") << c.what;
    EXPECT_EQ(Sprite_Data(1)->width, 3) << c.what;
  }
}

// The radius is the distance from the origin to the farthest corner. For 10 x 10 with origin (5,
// 5) that is the root of 50, about 7.07, so 8. With 4 x 3 and origin (-4, 0) the far corner is 8
// across and 3 down: the root of 73, about 8.54, gives 9.
TEST_F(SpriteRecordTest, CullRadiusIsTheFarthestCornerRoundedUp) {
  struct Case {
    int32_t w, h, ox, oy, radius;
  } cases[] = {{10, 10, 5, 5, 8},
               {10, 10, 0, 0, 15},
               {10, 10, 10, 10, 15},
               {4, 3, -4, 0, 9},
               {1, 1, 0, 0, 2},
               // Corners past int32 from the origin: the largest radius, not an overflow.
               {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}};
  for (const Case& c : cases) {
    datapack::SpriteInfo s = Sprite("spr_cull", c.w, c.h);
    s.xOrigin = c.ox;
    s.yOrigin = c.oy;
    ASSERT_TRUE(Load({s}));
    EXPECT_EQ(Sprite_Data(0)->cullRadius, c.radius) << c.w << "x" << c.h << " origin " << c.ox << "," << c.oy;
  }
}

TEST_F(SpriteRecordTest, FrameEntriesWrapAndEmptyFramesHaveNone) {
  datapack::SpriteInfo four = Sprite("spr_four", 8, 8, 1, 4);
  // Load gives entry k a source x of k, so x tells which entry a frame led to.
  four.frameEntries = {0, 1, 2, 3};
  datapack::SpriteInfo gap = Sprite("spr_gap", 8, 8, 1, 2);
  gap.frameEntries = {-1, 2};  // -1: offset 0
  datapack::SpriteInfo none = Sprite("spr_none", 8, 8, 1, 0);
  datapack::SpriteInfo vector = Sprite("spr_vector", 8, 8, 1, 1);
  vector.extended = true;
  vector.type = kSpriteVector;
  ASSERT_TRUE(Load({four, gap, none, vector}, 2, 4));
  const CSprite* s = Sprite_Data(0);
  // Frame numbers wrap in both directions by the count of 4: -1 + 4, 7 - 4 and -5 + 8 all give 3.
  for (int32_t frame : {-1, 3, 7, -5}) {
    // An assertion and not an expectation, because the next line would otherwise follow -1 as a
    // pointer.
    ASSERT_NE(s->GetFrameTPE(frame), -1) << frame;
    EXPECT_EQ(Entry(s->GetFrameTPE(frame))->x, 3) << "frame " << frame << " is frame 3";
  }
  EXPECT_EQ(Entry(s->GetFrameTPE(0))->x, 0);
  // -3 + 4 is frame 1; both calls must lead to the same entry, not just to equal ones.
  EXPECT_EQ(s->FrameEntry(-3), Entry(s->GetFrameTPE(1)));
  EXPECT_EQ(Sprite_Data(1)->GetFrameTPE(0), -1) << "a zero offset is no entry";
  EXPECT_EQ(Entry(Sprite_Data(1)->GetFrameTPE(1))->x, 2);
  EXPECT_EQ(Sprite_Data(2)->GetFrameTPE(0), -1) << "no frames";
  EXPECT_EQ(Sprite_Data(3)->GetFrameTPE(0), -1) << "vector sprites";
}

TEST_F(SpriteRecordTest, SkeletonBlocksOfEveryVersionReachTheRuntime) {
  InstallSkeletons();
  datapack::SpriteSkeletonInfo pages;
  pages.json = "{\"bones\":[]}";
  pages.atlas = "page.png";
  // Listed in reverse, so page order and TPAG order cannot be mistaken for each other: page 0 has
  // x 1 and page 1 has x 0.
  pages.pages = {1, 0};
  // Three words a page, so the second page's 16, 16, 6 start at byte 12 and its last word is at
  // byte 20.
  pages.pageSizes = {{64, 32, 5}, {16, 16, 6}};
  datapack::SpriteSkeletonInfo image = pages;
  image.version = 0;
  image.pages = {};
  image.imageWord = 9;
  image.imageWidth = 128;
  image.imageHeight = 64;
  image.image = {0x89, 'P', 'N', 'G'};
  std::vector<std::optional<datapack::SpriteInfo>> sprites;
  for (uint32_t version : {0u, 1u, 2u, 3u}) {
    datapack::SpriteInfo s = Sprite("spr_skel", 16, 16, 1, 0);
    s.extended = true;
    s.layoutVersion = 3;
    s.type = kSpriteSkeleton;
    // Block versions 0 and 1 carry one embedded image, versions 2 and 3 a list of atlas pages.
    s.skeleton = version <= 1 ? image : pages;
    s.skeleton->version = version;
    sprites.push_back(s);
  }
  sprites.push_back(Sprite("spr_after", 2, 2));
  ASSERT_TRUE(Load(sprites, 2, 2)) << GameData_LastLoadError();
  ASSERT_EQ(g_seen.blocks.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    const SpriteSkeletonBlock& b = g_seen.blocks[k];
    const CSprite* s = Sprite_Data(int32_t(k));
    EXPECT_EQ(b.version, k);
    EXPECT_EQ(g_seen.texts[k], "{\"bones\":[]}|page.png");
    // The records were packed with a frame count of 0; a skeleton sprite gets this constant
    // instead.
    EXPECT_EQ(s->frameCount, kSkeletonFrameCount);
    EXPECT_EQ(s->type, kSpriteSkeleton);
    EXPECT_EQ(s->skeleton, reinterpret_cast<CSkeletonSprite*>(&g_skeletonObject));
    if (k <= 1) {
      EXPECT_EQ(std::vector<uint32_t>({b.imageWord, b.imageWidth, b.imageHeight}), std::vector<uint32_t>({9, 128, 64}));
      ASSERT_GE(b.imageBytes, 4u);
      // Skips the first byte, 0x89, which is not text.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.image) + 1, 3), "PNG");
      EXPECT_EQ(s->GetFrameTPE(0), -1) << "no page entries";
    } else {
      ASSERT_EQ(b.pageCount, 2u);
      EXPECT_EQ(GameData_ReadU32(b.pageSizes + 12), 16u);
      EXPECT_EQ(GameData_ReadU32(b.pageSizes + 20), 6u);
      // Frames of a skeleton are not its pages: frame -1 is its last page, not a read past them.
      EXPECT_EQ(Entry(s->GetFrameTPE(-1))->x, 0);
      // Frame 0 is the first listed page, entry 1.
      EXPECT_EQ(Entry(s->GetFrameTPE(0))->x, 1);
    }
  }
  EXPECT_STREQ(Sprite_GetName(4), "spr_after");
  EXPECT_TRUE(output.text.empty()) << output.text;
  Sprite_Init();
  // One free for each of the four skeleton sprites; the plain sprite behind them adds none.
  EXPECT_EQ(g_seen.skeletonsFreed, 4);
}

TEST_F(SpriteRecordTest, InvalidSkeletonsAreReportedAndKept) {
  // The report stands between two such lines above and two below.
  const std::string marks = std::string(77, '!') + "\n";
  struct Case {
    const char* what;
    bool runtime;
    uint32_t version;
    std::string json;
    std::string error;  // after "Spine Error Detected: spr_skel - "
  } cases[] = {
      {"no runtime", false, 3, "{}", "skeleton sprites need the skeleton runtime"},
      {"refused by the runtime", true, 2, "bad", "no bones"},
      {"a later block version", true, 4, "{}", "skeleton sprites need the skeleton runtime"},
  };
  for (const Case& c : cases) {
    // Starts each row from the default hooks, or the runtime installed for one row would serve the
    // next.
    g_SpriteNeighbours = SpriteNeighbours_Defaults();
    // Loading an invalid skeleton leaves the whole report line in the error text, so the plain
    // reason is set again before each load.
    g_SpriteNeighbours.setSkeletonError("skeleton sprites need the skeleton runtime");
    if (c.runtime) InstallSkeletons();
    g_seen = Seen{};
    output.text.clear();
    datapack::SpriteInfo s = Sprite("spr_skel", 16, 16, 1, 0);
    s.extended = true;
    s.type = kSpriteSkeleton;
    s.skeleton.emplace();
    s.skeleton->version = c.version;
    s.skeleton->json = c.json;
    ASSERT_TRUE(Load({s, Sprite("spr_after", 2, 2)})) << c.what;
    const std::string line = "Spine Error Detected: spr_skel - " + c.error + "\n";
    EXPECT_EQ(output.text, marks + marks + line + marks + marks) << c.what;
    EXPECT_EQ(g_SpriteNeighbours.skeletonError(), line) << c.what << ": the runtime's error text holds the report";
    ASSERT_NE(Sprite_Data(0), nullptr) << c.what;
    EXPECT_EQ(Sprite_Data(0)->skeleton, nullptr) << c.what;
    // The sprite stays in the table without its skeleton but still counts as a skeleton sprite.
    EXPECT_EQ(Sprite_Data(0)->frameCount, kSkeletonFrameCount) << c.what;
    // A block version above 3 is turned away before the runtime is asked, so only the second row
    // records a block.
    EXPECT_EQ(g_seen.blocks.size(), c.version <= 3 && c.runtime ? 1u : 0u) << c.what;
    EXPECT_STREQ(Sprite_GetName(1), "spr_after") << c.what;
  }
  // The last row left its report line in the error text; this puts the plain reason back for tests
  // that run later.
  g_SpriteNeighbours.setSkeletonError("skeleton sprites need the skeleton runtime");
}

TEST_F(SpriteRecordTest, SkeletonTextsAndPagesOutsideTheChunkAreRefused) {
  InstallSkeletons();
  datapack::SpriteInfo s = Sprite("spr_skel", 16, 16, 1, 0);
  s.extended = true;
  s.type = kSpriteSkeleton;
  s.layoutVersion = 3;
  s.skeleton.emplace();
  s.skeleton->json = "{}";
  s.skeleton->pageSizes = {{8, 8, 0}};
  // Words after the record's 60 bytes: version, type, speed, speed type, sequence, nine-slice,
  // page count (0), block version, reserved, description length, atlas length, page count.
  struct Case {
    const char* what;
    uint32_t word;  // index of the word after the record's fixed part
    // Large enough to wrap a 32-bit sum: an atlas length of 0xFFFFFFFF plus the 2 bytes of "{}"
    // would come to 1, which looks as if it fits.
    uint32_t value;
    const char* error;
  } cases[] = {
      {"description length", 9, 0x7FFFFFF0, "skeleton texts"},
      {"atlas length", 10, 0xFFFFFFFF, "skeleton texts"},
      {"atlas page count", 11, 0x10000000, "skeleton atlas page sizes"},
      {"page entry count", 6, 0x40000000, "skeleton pages do not fit the chunk"},
  };
  for (const Case& c : cases) {
    // Packs afresh for each row, which removes the last row's change, and shows that the record
    // loads before its word is altered.
    ASSERT_TRUE(Load({s}));
    uint32_t size = 0;
    uint8_t* sprt = Chunk("SPRT", &size);
    // The chunk holds the sprite count and then the record offsets, which count from the start of
    // the image and not of the chunk.
    uint8_t* record = image_.data() + GameData_ReadU32(sprt + 4);
    // Word 9, for example, lies at byte 60 + 36 = 96 of the record.
    GameData_WriteU32(record + 60 + 4 * c.word, c.value);
    GameData_ClearLoadErrors();
    EXPECT_FALSE(Sprite_Load(sprt, size, GameDataImage{image_.data(), image_.size()})) << c.what;
    EXPECT_NE(std::string(GameData_LastLoadError()).find(c.error), std::string::npos)
        << c.what << ": " << GameData_LastLoadError();
  }
}

TEST_F(SpriteRecordTest, SpritesOwnSequencesGiveTheirOrigin) {
  InstallSequences();
  std::vector<std::optional<datapack::SpriteInfo>> sprites;
  for (uint32_t version : {1u, 2u, 3u}) {
    datapack::SpriteInfo s = Sprite("spr_seq", 8, 8, 1, 1);
    s.extended = true;
    s.layoutVersion = version;
    s.xOrigin = 1;
    // Marks each record with its sprite's version, so the words seen tell which sequences were
    // read.
    s.sequenceWord = version;
    s.sequence.emplace();
    sprites.push_back(s);
  }
  ASSERT_TRUE(Load(sprites)) << GameData_LastLoadError();
  // Version 1 has no sequence offset; versions 2 and 3 do.
  EXPECT_EQ(g_seen.sequenceWords, std::vector<uint32_t>({2, 3}));
  EXPECT_EQ(Sprite_Data(0)->sequence, nullptr);
  // Without a sequence the record's own origin stands.
  EXPECT_EQ(Sprite_Data(0)->xOrigin, 1);
  for (int32_t i : {1, 2}) {
    EXPECT_EQ(Sprite_Data(i)->sequence, reinterpret_cast<CSequence*>(&g_sequenceObject));
    EXPECT_EQ(Sprite_Data(i)->xOrigin, 7) << "the sequence's origin, truncated";
    // Truncation goes toward zero: -2.5 becomes -2, where rounding down would give -3.
    EXPECT_EQ(Sprite_Data(i)->yOrigin, -2);
  }
  Sprite_Init();
  EXPECT_EQ(g_seen.sequencesFreed, 2);
  // First-generation data reads no sequence offset at all.
  g_seen = Seen{};
  // The same three sprites and the same hooks, so only the header's generation differs.
  ASSERT_TRUE(Load(sprites, 1));
  EXPECT_TRUE(g_seen.sequenceWords.empty());
  Sprite_Init();
  EXPECT_EQ(g_seen.sequencesFreed, 0);

  // A sequence offset outside the chunk is a load error.
  ASSERT_TRUE(Load({sprites[1]}));
  uint32_t size = 0;
  uint8_t* sprt = Chunk("SPRT", &size);
  uint8_t* record = image_.data() + GameData_ReadU32(sprt + 4);
  // Offset 8 lies within the image, at the tag of its first chunk, but ahead of SPRT. The load
  // must fail because the offset is held against the chunk's range, not the image's size.
  GameData_WriteU32(record + 60 + 16, 8);  // the word after version, type, speed and speed type
  GameData_ClearLoadErrors();
  EXPECT_FALSE(Sprite_Load(sprt, size, GameDataImage{image_.data(), image_.size()}));
  EXPECT_NE(std::string(GameData_LastLoadError()).find("sequence offset 8 lies outside the chunk"), std::string::npos)
      << GameData_LastLoadError();
}

}  // namespace record_test
}  // namespace
