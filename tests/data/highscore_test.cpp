// The high-score table and "hiscore.dat": ordering, the file layout, round
// trips, and truncated, oversized and foreign files.
#include <gtest/gtest.h>

#include "builtin_fixture.h"
#include "data/Highscore.h"

namespace {

class HighscoreTest : public FileBuiltinTest {
 protected:
  // The score table is held behind free functions and outlives a single test, so each test begins
  // by clearing it. The base set-up goes first.
  void SetUp() override {
    FileBuiltinTest::SetUp();
    Highscore_Clear();
    Highscore_Load();  // clears the changed flag (no file yet)
  }
  fs::path File() const { return save / "hiscore.dat"; }
  // Places count from 1, so place p ends up at index p - 1.
  static std::vector<std::pair<std::string, int32_t>> Table() {
    std::vector<std::pair<std::string, int32_t>> t;
    for (int32_t p = 1; p <= kHighscorePlaces; ++p)
      t.push_back({Highscore_GetName(p), Highscore_GetValue(p)});
    return t;
  }
  // Gives the four bytes of the number in the machine's own byte order.
  static std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
};

TEST_F(HighscoreTest, ScoresAreKeptInOrderWithEqualScoresBelow) {
  // "cy" and "dee" tie at 200, and the later one goes below. "zero" ties with the unused places at
  // 0, so it can't take fifth place from "<nobody>".
  for (auto [name, score] : {std::pair{"ann", 100}, {"bob", 300}, {"cy", 200}, {"zero", 0}, {"dee", 200}})
    Highscore_Add(name, score);
  auto t = Table();
  EXPECT_EQ(t[0], (std::pair<std::string, int32_t>{"bob", 300}));
  EXPECT_EQ(t[1], (std::pair<std::string, int32_t>{"cy", 200}));
  EXPECT_EQ(t[2], (std::pair<std::string, int32_t>{"dee", 200}));
  EXPECT_EQ(t[3], (std::pair<std::string, int32_t>{"ann", 100}));
  EXPECT_EQ(t[4], (std::pair<std::string, int32_t>{"<nobody>", 0}));
  // Adds 1000 to 1011, twelve scores for ten places, so 1011 leads and 1002 is last.
  for (int k = 0; k < 12; ++k) Highscore_Add("x", 1000 + k);
  EXPECT_EQ(Table()[0].second, 1011);
  EXPECT_EQ(Table()[9].second, 1002);  // place 10 drops out
  EXPECT_STREQ(Highscore_GetName(11), "");
}

TEST_F(HighscoreTest, TheFileRoundTripsWithItsLayout) {
  Highscore_Add("abcde", 70);
  Highscore_Add("wxyz", 90);
  ASSERT_TRUE(Highscore_Save());
  const std::string bytes = Read(File());
  EXPECT_EQ(bytes.substr(0, 4), "HISC");
  // The size field counts the whole file, including the 8 bytes of the header.
  EXPECT_EQ(bytes.substr(4, 4), U32(uint32_t(bytes.size())));
  // An entry is the name length, the name and the score. Four letters need no padding: 4 + 4 + 4 =
  // 12 bytes.
  EXPECT_EQ(bytes.substr(8, 12), U32(4) + "wxyz" + U32(90));
  // Names are filled up to a multiple of four with 0xF0, while the length field keeps the true 5.
  // The entry takes 4 + 8 + 4 = 16 bytes, so the next begins at 20 + 16 = 36.
  EXPECT_EQ(bytes.substr(20, 16), U32(5) + "abcde\xF0\xF0\xF0" + U32(70));
  EXPECT_EQ(bytes.substr(36, 16), U32(8) + "<nobody>" + U32(0));

  const auto saved = Table();
  Highscore_Clear();
  // Proves the table is really empty, so the names compared below must come from the file.
  EXPECT_EQ(Table()[0].first, "<nobody>");
  Highscore_Load();
  EXPECT_EQ(Table(), saved);
  EXPECT_FALSE(Highscore_Changed());
}

TEST_F(HighscoreTest, OnlyAChangedTableIsWritten) {
  Highscore_Clear();
  // Having nothing to write counts as success, so true does not mean that a file exists.
  EXPECT_TRUE(Highscore_Save());
  EXPECT_FALSE(fs::exists(File()));
  Highscore_Add("a", 5);
  EXPECT_TRUE(Highscore_Save());
  EXPECT_TRUE(fs::exists(File()));
  EXPECT_FALSE(Highscore_Changed());
}

TEST_F(HighscoreTest, DamagedFilesLoadOnlyTheEntriesInsideThem) {
  Highscore_Add("first", 50);
  Highscore_Add("second", 40);
  ASSERT_TRUE(Highscore_Save());
  const std::string good = Read(File());
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;  // places 1 and 2 after loading over a cleared table
  };
  const std::string entries = good.substr(8);
  std::string longName = good;
  // Offset 8 is the length field of the first name. 257 is one above the limit, and loading stops
  // there.
  longName.replace(8, 4, U32(257));
  // The size field matches the real 28 bytes, but the second entry claims a 200-byte name that
  // isn't there.
  std::string pastEnd = "HISC" + U32(8 + 4 + 8 + 4 + 4) + U32(5) + "first\xF0\xF0\xF0" + U32(50) + U32(200);
  // In the second-entry case 8 + 22 = 30 bytes agree with the size field. The first entry uses 16
  // of the 22, and the 6 left over are too few for another.
  const Case cases[] = {
      {"round trip", good, {"first", "second"}},
      {"truncated: size field past the end", good.substr(0, good.size() - 1), {"<nobody>", "<nobody>"}},
      {"truncated inside the second entry", "HISC" + U32(30) + good.substr(8, 22), {"first", "<nobody>"}},
      {"an entry past the end of the file", pastEnd, {"first", "<nobody>"}},
      {"oversized: bytes after the table", good + std::string(64, 'z'), {"first", "second"}},
      {"a name longer than 256 bytes", longName, {"<nobody>", "<nobody>"}},
      {"foreign", "JUNK" + good.substr(4), {"<nobody>", "<nobody>"}},
      {"shorter than its header", "HIS", {"<nobody>", "<nobody>"}},
  };
  for (const Case& c : cases) {
    Write(File(), c.bytes);
    // Clearing before each load keeps names from the previous case from passing as loaded ones.
    Highscore_Clear();
    Highscore_Load();
    EXPECT_EQ(Table()[0].first, c.names[0]) << c.what;
    EXPECT_EQ(Table()[1].first, c.names[1]) << c.what;
  }
}

}  // namespace
