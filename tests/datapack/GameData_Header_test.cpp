// Header chunk: every version's word layout, written by the writer and read back.
#include "GameDataTest.h"

namespace {

// Builds a header, writes it into a form and reads it back, so that the writer's and the reader's
// idea of the word layout are held against each other. FullHeader supplies the input and Read
// makes the trip on the one chunk. The last two tests go through FirstPass instead, because they
// check the loaded state and the error list.
class HeaderTest : public GameDataTest {
 protected:
  // Fields get recognisable values, so a reader that is off by a word fails a comparison. The
  // three rooms matter too: before version 8 their count lands in word 11, which the round trip
  // then checks.
  static datapack::HeaderInfo FullHeader(uint8_t version) {
    datapack::HeaderInfo h;
    h.quiet = 1;
    h.version = version;
    h.versionName = "v1.2";
    h.configName = "Release";
    h.lastInstanceId = 100123;
    h.lastTileId = 10000456;
    h.gameId = 0xC0FFEE;
    h.gameName = "arena";
    h.secondGeneration = 2;
    h.windowWidth = 1366;
    h.windowHeight = 768;
    h.windowFlags = kWindowFlagFullScreen | kWindowFlagShowCursor | kWindowFlagExtensionSwitch;
    h.displayName = "Arena!";
    h.unusedValue = 0x1122334455667788ull;
    h.featureFlags = 0x0200000000000004ull;
    h.word30 = 30;
    h.word31 = 31;
    h.roomOrder = {3, 1, 2};
    return h;
  }
  // Reads the header of a form holding only that header.
  bool Read(const datapack::HeaderInfo& info, GameHeader* out) {
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), info);
    // The bytes stay in the fixture's image_ and not in a local, since the caller goes on
    // comparing the names in out after this returns.
    image_ = form.Build();
    const ChunkAt at = FindChunk(image_, "GEN8");
    const GameDataImage image{image_.data(), image_.size()};
    return GameData_ReadHeader(ChunkData(GameData_Tag("GEN8"), image_.data() + at.data, at.size, image), out);
  }
};

// The word holding the room order count, per version.
TEST_F(HeaderTest, RoomOrderWordFollowsVersion) {
  // The count moves back as words are added in front of it: the display name takes word 25 from
  // version 10 (count at 26), the 64-bit unused value two words from 11 (28), the feature flags
  // two more from 12 (30), then word30 and word31 one each (31, 32).
  const struct {
    uint8_t version;
    uint32_t word;
  } cases[] = {{0, 11}, {7, 11}, {8, 25}, {9, 25}, {10, 26}, {11, 28}, {12, 30}, {13, 31}, {14, 32}, {15, 32}, {17, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(GameData_RoomOrderWord(c.version), c.word) << int(c.version);
    EXPECT_EQ(datapack::RoomOrderWord(c.version), c.word) << int(c.version);
  }
}

TEST_F(HeaderTest, EveryVersionRoundTrips) {
  for (uint8_t v : {1, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}) {
    SCOPED_TRACE(int(v));
    const datapack::HeaderInfo info = FullHeader(v);
    GameHeader h;
    ASSERT_TRUE(Read(info, &h));
    EXPECT_EQ(h.quiet, 1);
    EXPECT_EQ(h.bytecodeVersion, v);
    EXPECT_STREQ(h.versionName, "v1.2");
    EXPECT_STREQ(h.configName, "Release");
    EXPECT_EQ(h.lastInstanceId, 100123u);
    EXPECT_EQ(h.lastTileId, 10000456u);
    EXPECT_EQ(h.gameId, 0xC0FFEEu);
    EXPECT_STREQ(h.gameName, "arena");
    EXPECT_EQ(h.roomOrder, (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(h.newBytecodeFormat, v >= 15);
    if (v >= 8) {
      EXPECT_TRUE(h.secondGeneration);
      EXPECT_EQ(h.windowWidth, 1366u);
      EXPECT_EQ(h.windowHeight, 768u);
      EXPECT_EQ(h.windowFlags, info.windowFlags);
      // The switch follows kWindowFlagExtensionSwitch, which FullHeader sets. The old layout has
      // no flags word, so there it stays off.
      EXPECT_TRUE(h.extensionSwitch);
    } else {
      // Word 11 is the room order count (3 here, so second-generation mode); window defaults stay.
      EXPECT_EQ(h.word11, 3);
      EXPECT_EQ(h.windowWidth, 800u);
      EXPECT_EQ(h.windowHeight, 480u);
      EXPECT_EQ(h.windowFlags, 0x2u);
      EXPECT_FALSE(h.extensionSwitch);
    }
    if (v >= 10) EXPECT_STREQ(h.displayName, "Arena!");
    else EXPECT_EQ(h.displayName, nullptr);
    EXPECT_EQ(h.unusedValue, v >= 11 ? info.unusedValue : 0u);
    // Before version 12 every feature bit counts as set (gamepads are polled).
    EXPECT_EQ(h.featureFlags, v >= 12 ? info.featureFlags : ~uint64_t(0));
    EXPECT_EQ(h.word30, v >= 13 ? 30u : 0u);
    EXPECT_EQ(h.word31, v >= 14 ? 31u : 0u);
  }
}

TEST_F(HeaderTest, SecondGenerationFromTwoUp) {
  for (const auto& [word, expected] : {std::pair{-1, false}, {0, false}, {1, false}, {2, true}, {7, true}}) {
    datapack::HeaderInfo info = FullHeader(15);
    // The word counts as signed: -1 is below 2 and gives false, where an unsigned reading would
    // see 4294967295 and give true.
    info.secondGeneration = word;
    GameHeader h;
    ASSERT_TRUE(Read(info, &h));
    EXPECT_EQ(h.secondGeneration, expected) << word;
  }
}

TEST_F(HeaderTest, AbsentNamesReadAsDefaults) {
  datapack::HeaderInfo info = FullHeader(15);
  info.configName.clear();
  info.gameName.clear();
  info.displayName.clear();
  GameHeader h;
  ASSERT_TRUE(Read(info, &h));
  EXPECT_STREQ(h.configName, "Default");
  EXPECT_EQ(h.gameName, nullptr);
  EXPECT_EQ(h.displayName, nullptr);
}

TEST_F(HeaderTest, InAWindowClearsOnlyTheFullScreenFlag) {
  datapack::FormWriter form;
  datapack::WriteHeader(form.Add("GEN8"), FullHeader(15));
  // This has to come before FirstPass, which already fills the header and its window flags.
  GameData_SetInAWindow(true);
  ASSERT_TRUE(FirstPass(form.Build()));
  EXPECT_EQ(GameData_Header().windowFlags, kWindowFlagShowCursor | kWindowFlagExtensionSwitch);
  // The second pass must neither bring the full screen flag back nor append the three rooms a
  // second time.
  ASSERT_TRUE(GameData_ProcessChunks(image_.data(), image_.size()));
  EXPECT_EQ(GameData_Header().windowFlags, kWindowFlagShowCursor | kWindowFlagExtensionSwitch);
  EXPECT_EQ(GameData_Header().roomOrder, (std::vector<uint32_t>{3, 1, 2}));
}

TEST_F(HeaderTest, DamagedHeadersAreRefused) {
  const struct {
    const char* name;
    uint8_t version;
    // The cuts fall on word borders: 11 * 4 = 44 bytes keep words 0 to 10, and 20 * 4 = 80 bytes
    // keep words 0 to 19. The counts are overwritten at word 32 for version 15 and word 11 for
    // version 7. Four bytes times 0xFFFFFFFF wraps to 0xFFFFFFFC in 32 bits, so a bounds check has
    // to hold for such counts as well.
    void (*damage)(std::vector<uint8_t>& chunk);
    const char* expect;
  } cases[] = {
      {"cut before the window words", 15, [](std::vector<uint8_t>& c) { c.resize(20 * 4); }, "version-dependent"},
      {"cut before word 11", 15, [](std::vector<uint8_t>& c) { c.resize(11 * 4); }, "header words"},
      {"room order count too large", 15, [](std::vector<uint8_t>& c) { SetU32(c, 32 * 4, 1000); }, "room order count"},
      {"old layout room order too large", 7, [](std::vector<uint8_t>& c) { SetU32(c, 11 * 4, 0xFFFFFFFF); },
       "room order count"},
      {"display name outside the file", 10, [](std::vector<uint8_t>& c) { SetU32(c, 25 * 4, 0xFFFFFF); },
       "display name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    datapack::FormWriter form;
    datapack::Chunk& chunk = form.Add("GEN8");
    datapack::WriteHeader(chunk, FullHeader(c.version));
    std::vector<uint8_t> words(chunk.bytes());
    c.damage(words);
    // Rebuild the chunk from the damaged words; string fix-ups are dropped, so names read 0.
    datapack::FormWriter damaged;
    damaged.Add("GEN8").Bytes(words.data(), words.size());
    // Cleared per case, so that back() below cannot be a message left by the case before.
    Errors().clear();
    EXPECT_FALSE(FirstPass(damaged.Build()));
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find(c.expect), std::string::npos) << Errors().back();
  }
}

}  // namespace
