// Second pass: dispatch by tag, unknown tags, kept chunks, inline chunk state and the load result.
#include "GameDataTest.h"
#include "core/Script_Main.h"
#include "data/Language_Manager.h"

namespace {

using datapack::FormWriter;

// The hooks and the sprite reader below are lambdas without captures, so they report through these
// variables. SetUp resets them, which keeps the counts of one test out of the next.
int g_before = 0;
int g_after = 0;
std::vector<uint32_t> g_sprites;

class ChunksTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    g_before = g_after = 0;
    g_sprites.clear();
    GameData_SetProcessHooks({[] { ++g_before; }, [] { ++g_after; }});
  }
};

// Every reader in the walk meets valid data here, so the load must succeed, run each hook exactly
// once and leave no debug text.
TEST_F(ChunksTest, AWholeGameLoadsAndKeepsInlineState) {
  FormWriter form;
  datapack::WriteHeader(form.Add("GEN8"), Header());
  datapack::WriteOptions(form.Add("OPTN"), {});
  datapack::WriteCodeIds(form.Add("GLOB"), {4, 5});
  datapack::WriteCodeIds(form.Add("QVEN"), {6});
  datapack::WriteScripts(form.Add("SCPT"), {datapack::ScriptInfo{"qvl_Script_a", 0, false}});
  form.Add("SPRT").U32(0);
  form.Add("ROOM").U32(0);
  datapack::Chunk& feat = form.Add("FEAT");
  feat.U32(2);
  feat.String("Box2D");
  // An empty name is written as a 0 reference and reads back as a null pointer. It still takes its
  // place in the list, so the count stays 2.
  feat.StringOrNull("");
  datapack::Chunk& tpag = form.Add("TPAG");
  tpag.U32(1);
  // The entry's offset is filled in once its place is known: it points just past its own word, at
  // the 22 zero bytes that stand for the entry.
  const uint32_t slot = tpag.Reserve32();
  tpag.PatchOffset(slot, tpag.Here());
  tpag.Zeros(22);
  form.AddStrings();
  ASSERT_TRUE(Load(form.Build()));
  EXPECT_EQ(g_before, 1);
  EXPECT_EQ(g_after, 1);
  EXPECT_EQ(GameData_GlobalInitCodes(), (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(GameData_GameEndCodes(), (std::vector<uint32_t>{6}));
  ASSERT_EQ(GameData_Features().size(), 2u);
  EXPECT_STREQ(GameData_Features()[0], "Box2D");
  EXPECT_EQ(GameData_Features()[1], nullptr);
  // The texture pages point straight into the image instead of a copy, so the image has to outlive
  // their use. The kept chunks below do the same.
  EXPECT_EQ(GameData_TexturePages(), image_.data() + FindChunk(image_, "TPAG").data);
  EXPECT_EQ(Script_FindIndex("qvl_Script_a"), 0);
  // Chunks whose owners have not installed readers are kept in file order.
  const std::vector<KeptChunk>& kept = GameData_KeptChunks();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].tag, GameData_Tag("SPRT"));
  EXPECT_EQ(kept[1].tag, GameData_Tag("ROOM"));
  EXPECT_EQ(kept[1].data, image_.data() + FindChunk(image_, "ROOM").data);
  EXPECT_TRUE(debug.text.empty());
}

// An unknown tag makes the result false but does not end the walk: GLOB behind it is still read
// and the after hook still runs. Compare ADamagedChunkStopsTheWalk, where a bad count ends it.
TEST_F(ChunksTest, UnknownTagsFailTheLoadButTheWalkGoesOn) {
  FormWriter form;
  datapack::WriteHeader(form.Add("GEN8"), Header());
  form.Add("ZZZZ").U32(1);
  datapack::WriteCodeIds(form.Add("GLOB"), {9});
  std::vector<uint8_t> image = form.Build();
  ASSERT_TRUE(FirstPass(image));
  EXPECT_FALSE(GameData_ProcessChunks(image_.data(), image_.size()));
  char expected[64];
  // The message shows the tag twice, as its four characters and as a signed 32-bit number, hence
  // the cast.
  std::snprintf(expected, sizeof expected, "unknown Chunk ZZZZ:%d\n", int32_t(GameData_Tag("ZZZZ")));
  EXPECT_EQ(debug.text, expected);
  EXPECT_EQ(GameData_GlobalInitCodes(), (std::vector<uint32_t>{9}));
  EXPECT_EQ(g_after, 1);
}

TEST_F(ChunksTest, OldHeaderTagsPassTheFirstPassOnly) {
  for (uint32_t tag : {GameData_Tag("GEN7"), GameData_Tag("GENL")}) {
    FormWriter form;
    datapack::WriteHeader(form.Add(tag), Header());
    // Cleared for each tag, since the search below matches "GEN" for both and text left by GEN7
    // would satisfy the GENL round.
    debug.text.clear();
    ASSERT_TRUE(FirstPass(form.Build()));
    EXPECT_FALSE(GameData_ProcessChunks(image_.data(), image_.size()));
    EXPECT_NE(debug.text.find("unknown Chunk GEN"), std::string::npos);
  }
}

// With a payload, ZZZZ would fail the load as unknown; with size 0 it is passed over before its
// tag matters, and OPTN's reader is not asked to parse an empty chunk.
TEST_F(ChunksTest, ZeroSizeChunksOfAnyTagAreSkippedSilently) {
  FormWriter form;
  AddHeader(form);
  form.Add("ZZZZ");
  form.Add("OPTN");
  ASSERT_TRUE(Load(form.Build()));
  EXPECT_TRUE(debug.text.empty());
  EXPECT_TRUE(GameData_KeptChunks().empty());
}

TEST_F(ChunksTest, InstalledReadersReplaceTheKeepingReader) {
  GameData_SetChunkReader(GameData_Tag("SPRT"), [](uint8_t* data, uint32_t, const GameDataImage&) {
    g_sprites.push_back(GameData_ReadU32(data));
    return true;
  });
  GameData_SetChunkReader(GameData_Tag("XTRA"), GameData_KeepChunk);  // a tag new to the table
  FormWriter form;
  AddHeader(form);
  form.Add("SPRT").U32(7);
  form.Add("XTRA").U32(8);
  ASSERT_TRUE(Load(form.Build()));
  EXPECT_EQ(g_sprites, (std::vector<uint32_t>{7}));
  ASSERT_EQ(GameData_KeptChunks().size(), 1u);
  EXPECT_EQ(GameData_KeptChunks()[0].tag, GameData_Tag("XTRA"));

  // The reset undoes both kinds of change: SPRT gets its keeping reader back, and XTRA, which has
  // no default, is left with none.
  GameData_ResetChunkReaders();
  EXPECT_EQ(GameData_GetChunkReader(GameData_Tag("SPRT")), &GameData_KeepChunk);
  EXPECT_EQ(GameData_GetChunkReader(GameData_Tag("XTRA")), nullptr);
}

TEST_F(ChunksTest, AudioGroupsAreReadOnlyAfterOptionsEnableThem) {
  datapack::OptionsInfo enabled;
  // AudioGroups is a bit position, not a mask, so it has to be shifted.
  enabled.optionBits |= 1u << datapack::OptionBit::AudioGroups;
  const struct {
    const char* name;
    bool optionsFirst;
    bool enable;
    size_t kept;
  } cases[] = {{"before the options", false, true, 0}, {"switch off", true, false, 0}, {"switch on", true, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormWriter form;
    AddHeader(form);
    if (!c.optionsFirst) form.Add("AGRP").U32(1);
    datapack::OptionsInfo options;
    if (c.enable) options = enabled;
    datapack::WriteOptions(form.Add("OPTN"), options);
    if (c.optionsFirst) form.Add("AGRP").U32(1);
    ASSERT_TRUE(Load(form.Build()));
    // Chunks are handled in file order. In the first case the option is on, but AGRP comes before
    // OPTN has been read, so nothing is kept and the load still succeeds.
    EXPECT_EQ(GameData_KeptChunks().size(), c.kept);
  }
}

TEST_F(ChunksTest, ANewImageDropsTablesReadFromThePreviousOne) {
  FormWriter first;
  AddHeader(first);
  datapack::WriteLanguages(first.Add("LANG"), {{"title"}, {{"English", "en", {"Arena"}}}});
  // AssetKey(1, 0) is found below by Tags_GetForAsset(0, 1): the two take the same pair of numbers
  // in opposite order.
  datapack::WriteTags(first.Add("TAGS"), {1, {"enemy"}, {{datapack::AssetKey(1, 0), {"enemy"}}}});
  ASSERT_TRUE(Load(first.Build()));
  // Both tables must be filled at this point, or the checks after the second load would pass
  // without anything having been dropped.
  ASSERT_EQ(Language_Table().current, 0);
  ASSERT_NE(Tags_GetForAsset(0, 1), nullptr);
  FormWriter second;
  AddHeader(second);
  second.Add("GLOB").U32(0);
  ASSERT_TRUE(Load(second.Build()));
  EXPECT_EQ(Language_Table().current, -1);
  EXPECT_TRUE(Language_Table().languages.empty());
  EXPECT_EQ(Tags_GetForAsset(0, 1), nullptr);
}

// Unlike an unknown tag, NINE leaves the load successful and only writes a debug line.
TEST_F(ChunksTest, NineSliceChunkIsReportedOnly) {
  FormWriter form;
  AddHeader(form);
  form.Add("NINE").U32(0);
  ASSERT_TRUE(Load(form.Build()));
  EXPECT_EQ(debug.text, "Nine-slice resource type not handled yet\n");
}

TEST_F(ChunksTest, SecondFeatureChunkReplacesTheFirst) {
  FormWriter form;
  AddHeader(form);
  for (const char* name : {"one", "two"}) {
    datapack::Chunk& feat = form.Add("FEAT");
    feat.U32(1);
    feat.String(name);
  }
  ASSERT_TRUE(Load(form.Build()));
  ASSERT_EQ(GameData_Features().size(), 1u);
  EXPECT_STREQ(GameData_Features()[0], "two");
}

TEST_F(ChunksTest, SizeMismatchFailsTheSecondPass) {
  FormWriter form;
  form.Add("GLOB").U32(0);
  std::vector<uint8_t> image = form.Build();
  // One byte more than the form was built with is enough for the size check to refuse the image.
  image.push_back(0);
  // Set directly, without FirstPass, so that the second pass has to find the mismatch itself.
  image_ = image;
  // Loading nothing and calling it a success would start a game without data.
  EXPECT_FALSE(GameData_ProcessChunks(image_.data(), image_.size()));
  EXPECT_NE(LastError().find("unexpected size"), std::string::npos);
  EXPECT_FALSE(GameData_ProcessChunks(nullptr, 0));
}

TEST_F(ChunksTest, ADamagedChunkStopsTheWalk) {
  FormWriter form;
  AddHeader(form);
  datapack::Chunk& glob = form.Add("GLOB");
  glob.U32(1000);  // claims far more ids than it holds
  // This chunk is well formed, so the empty game-end list at the end shows that the walk stopped
  // at GLOB.
  datapack::WriteCodeIds(form.Add("QVEN"), {1});
  ASSERT_TRUE(FirstPass(form.Build()));
  EXPECT_FALSE(GameData_ProcessChunks(image_.data(), image_.size()));
  EXPECT_NE(LastError().find("GLOB chunk: code id count 1000"), std::string::npos) << LastError();
  EXPECT_TRUE(GameData_GameEndCodes().empty());
}

TEST_F(ChunksTest, DamagedInlineChunksAreRefused) {
  // The first word of each row is a count and the second an offset or id. QVEN, for example,
  // claims two ids but holds one, and 0x7FFFFFFF points far past the end of the file.
  const struct {
    const char* tag;
    std::vector<uint32_t> words;
    const char* expect;
  } cases[] = {
      {"TPAG", {1, 0}, "texture page entry offset 0"},
      {"TPAG", {1, 0x7FFFFFFF}, "texture page entry offset"},
      {"FEAT", {1, 0x7FFFFFFF}, "feature name string offset"},
      {"QVEN", {2, 1}, "code id count"},
      {"SCPT", {1, 0x7FFFFFFF}, "script record offset"},
      {"CODE", {1, 0x7FFFFFFF}, "code entry 0 at offset 2147483647 does not lie inside the chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), Header());
    uint32_t tag;
    std::memcpy(&tag, c.tag, 4);
    datapack::Chunk& chunk = form.Add(tag);
    for (uint32_t w : c.words) chunk.U32(w);
    // The second TPAG row expects a text that the first row's error also contains, so a leftover
    // error could hide a missing one.
    Errors().clear();
    EXPECT_FALSE(Load(form.Build()));
    EXPECT_NE(LastError().find(c.expect), std::string::npos) << LastError();
  }
}

}  // namespace
