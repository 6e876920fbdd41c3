// Debug-information file: tables, source texts and instance-code names written by the writer and read
// back, lookups by code index, damaged files (said on the console, never a load error).
#include "GameDataTest.h"

namespace {

// Fixture for the loader and lookups of the debug file. Sample() describes one small file with a
// good case and a missing case for each lookup, the tests build it with the writer, and Words()
// turns a found record back into a vector for comparison. The damage cases edit the built bytes at
// fixed offsets, so a change to the counts or to the first instance name in Sample() moves the
// fields they aim at.
class DebugInfoTest : public GameDataTest {
 protected:
  // Code indexes 0..3 map to entries 1, 0, 5 (outside M) and 2 (offset 0).
  static datapack::DebugFileInfo Sample() {
    datapack::DebugFileInfo info;
    // Entries 0 and 1 are swapped on purpose of the lookup: code 0 uses record 1 and code 1 uses
    // record 0, so code that indexed the records directly by code index would return the wrong
    // one.
    info.entryIndexes = {1, 0, 5, 2};
    info.records = {std::vector<uint32_t>{10, 11}, std::vector<uint32_t>{20, 21, 22}, std::nullopt};
    // Record 0's text (code index 1) holds a multi-byte character; record 1's (code index 0) is
    // three bytes, so its NUL fills the word; record 2 has none.
    info.sources = {std::string("x = 1;\ny = \u00e9;"), std::string("a\nb"), std::nullopt};
    // Names of every length against the word padding: 3 (the NUL fills the word), 4, and none.
    info.instanceCodeNames = {"abc", "qvl_", ""};
    return info;
  }
  // A record is a word count followed by that many 32-bit words: {20, 21, 22} is stored as 3, 20,
  // 21, 22. The count sizes the vector and word i is read at byte 4 + i * 4. The record must not
  // be null, and the count is taken as it stands.
  static std::vector<uint32_t> Words(const uint8_t* record) {
    std::vector<uint32_t> words(GameData_ReadU32(record));
    for (size_t i = 0; i < words.size(); ++i) words[i] = GameData_ReadU32(record + 4 + i * 4);
    return words;
  }
};

// Follows each code index through the entry table to its record and text. Code 0 has entry index
// 1, which leads to the words {20, 21, 22} and the text "a\nb". Codes 2 and 3 reach null by
// different routes, and 4 and -1 lie just outside the table.
TEST_F(DebugInfoTest, TablesRoundTrip) {
  const std::vector<uint8_t> file = datapack::BuildDebugFile(Sample());
  ASSERT_TRUE(DebugInfo_Load(file.data(), file.size()));
  EXPECT_TRUE(DebugInfo_HasTables());
  EXPECT_EQ(DebugInfo_Size(), file.size());
  // An ASSERT, not an EXPECT, because the next line reads through this pointer.
  ASSERT_NE(DebugInfo_FindForCode(0), nullptr);
  EXPECT_EQ(Words(DebugInfo_FindForCode(0)), (std::vector<uint32_t>{20, 21, 22}));
  EXPECT_EQ(Words(DebugInfo_FindForCode(1)), (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(DebugInfo_FindForCode(2), nullptr);  // entry index 5 >= M
  EXPECT_EQ(DebugInfo_FindForCode(3), nullptr);  // offset 0
  EXPECT_EQ(DebugInfo_FindForCode(4), nullptr);  // code index >= N
  EXPECT_EQ(DebugInfo_FindForCode(-1), nullptr);
  EXPECT_STREQ(DebugInfo_SourceForCode(0), "a\nb");
  EXPECT_STREQ(DebugInfo_SourceForCode(1), "x = 1;\ny = \u00e9;");
  EXPECT_EQ(DebugInfo_SourceForCode(2), nullptr);  // entry index 5: no record, no text
  EXPECT_EQ(DebugInfo_SourceForCode(3), nullptr);  // record 2 has none
  EXPECT_EQ(DebugInfo_SourceForCode(4), nullptr);
  EXPECT_EQ(DebugInfo_SourceForCode(-1), nullptr);
  ASSERT_EQ(DebugInfo_InstanceCount(), 3u);
  EXPECT_STREQ(DebugInfo_InstanceCodeName(0), "abc");
  EXPECT_STREQ(DebugInfo_InstanceCodeName(1), "qvl_");
  // A stored name of length zero comes back as an empty string, while an index past the last name
  // gives null, so callers can tell the two apart.
  EXPECT_STREQ(DebugInfo_InstanceCodeName(2), "");
  EXPECT_EQ(DebugInfo_InstanceCodeName(3), nullptr);

  // After the free, each kind of lookup must answer null again instead of handing out pointers
  // from the old tables.
  DebugInfo_Free();
  EXPECT_EQ(DebugInfo_FindForCode(0), nullptr);
  EXPECT_EQ(DebugInfo_SourceForCode(0), nullptr);
  EXPECT_EQ(DebugInfo_Image(), nullptr);
  EXPECT_EQ(DebugInfo_InstanceCodeName(0), nullptr);
}

TEST_F(DebugInfoTest, MismatchedSizeKeepsTheImageWithoutTables) {
  std::vector<uint8_t> file = datapack::BuildDebugFile(Sample());
  // The size word at offset 4 counts the bytes after the 8-byte FORM header. Writing the whole
  // file size makes it 8 too large: a 300-byte file should say 292 and here says 300.
  SetU32(file, 4, uint32_t(file.size()));
  EXPECT_FALSE(DebugInfo_Load(file.data(), file.size(), "game.tddebug"));
  EXPECT_NE(debug.text.find(
                "The debug file game.tddebug is damaged and gives no line tables or source texts: its size"),
            std::string::npos);
  EXPECT_EQ(GameData_LoadErrorCount(), 0u);
  // A refused load still reports the image's size; only the tables are withheld.
  EXPECT_EQ(DebugInfo_Size(), file.size());
  EXPECT_FALSE(DebugInfo_HasTables());
  EXPECT_EQ(DebugInfo_FindForCode(0), nullptr);
}

// Each row breaks one field of a sound file, and its expected text shows which check refused it,
// so a row that trips a different check fails the test.
TEST_F(DebugInfoTest, DamagedFilesGiveNoTables) {
  const struct {
    const char* name;
    void (*damage)(std::vector<uint8_t>& file);
    const char* expect;
  } cases[] = {
      {"entry count too large", [](std::vector<uint8_t>& f) { SetU32(f, FindChunk(f, "DBGI").data, 1000); },
       "entry index count"},
      {"record offset outside the file",
       [](std::vector<uint8_t>& f) { SetU32(f, FindChunk(f, "DBGI").data + 24, uint32_t(f.size())); },
       "debug record offset"},
      {"record word count past the end",
       [](std::vector<uint8_t>& f) {
         // In DBGI the entry count takes 4 bytes, the four entry indexes 16 and the record count
         // 4, so the first record offset is at 24. The word it leads to is that record's word
         // count; 0x10000000 words would need 0x40000000 bytes.
         const uint32_t rec = U32At(f, FindChunk(f, "DBGI").data + 24);
         SetU32(f, rec, 0x10000000);
       },
       "runs past the end of the file"},
      {"source text outside the file",
       [](std::vector<uint8_t>& f) { SetU32(f, FindChunk(f, "SCPT").data + 4, uint32_t(f.size() - 2)); },
       "source text offset"},
      {"source text longer than the file",
       [](std::vector<uint8_t>& f) { SetU32(f, U32At(f, FindChunk(f, "SCPT").data + 4), 0x7FFFFFF0); },
       "source text 0 at offset"},
      {"source text without its NUL",
       [](std::vector<uint8_t>& f) { f[U32At(f, FindChunk(f, "SCPT").data + 4) + 4 + 3] = 'c'; }, "is not terminated"},
      {"more source texts than the chunk holds",
       [](std::vector<uint8_t>& f) { SetU32(f, FindChunk(f, "SCPT").data, 1000); }, "source text count"},
      {"record off the word boundary",
       [](std::vector<uint8_t>& f) {
         const size_t at = FindChunk(f, "DBGI").data + 24;
         // Two bytes further on is still inside the file, so the range check has nothing to object
         // to and the alignment check must refuse it.
         SetU32(f, at, U32At(f, at) + 2);
       },
       "is not on a word boundary"},
      {"chunk size past the end of the file",
       [](std::vector<uint8_t>& f) { SetU32(f, FindChunk(f, "SCPT").data - 4, 0x10000); }, "runs past the end of the file"},
      {"chunk size past the next chunk's header",
       [](std::vector<uint8_t>& f) {
         // A chunk's size word sits directly before its data, hence the - 4. Four more bytes make
         // the chunk end after the next chunk's tag instead of in front of it, though still inside
         // the file.
         const size_t at = FindChunk(f, "SCPT").data - 4;
         SetU32(f, at, U32At(f, at) + 4);
       },
       "does not end at a chunk header"},
      {"instance chunk without its count", [](std::vector<uint8_t>& f) {
         const ChunkAt inst = FindChunk(f, "INST");
         // Leaves INST with two bytes, too few for its 4-byte count. The chunk size, the file
         // length and the FORM size are all changed to agree, otherwise a size check would refuse
         // the file before the count is looked at.
         SetU32(f, inst.data - 4, 2);
         f.resize(inst.data + 2);
         SetU32(f, 4, uint32_t(f.size() - 8));
       },
       "instance count"},
      {"instance name longer than its chunk",
       [](std::vector<uint8_t>& f) { SetU32(f, FindChunk(f, "INST").data + 4, 0x7FFFFFFF); }, "instance code name"},
      {"instance name without its NUL",
       [](std::vector<uint8_t>& f) { f[FindChunk(f, "INST").data + 4 + 4 + 3] = 'd'; }, "is not terminated"},
      {"more instance names than the chunk holds",
       [](std::vector<uint8_t>& f) { SetU32(f, FindChunk(f, "INST").data, 4); }, "instance code name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file for each case keeps one case's damage out of the next.
    std::vector<uint8_t> file = datapack::BuildDebugFile(Sample());
    c.damage(file);
    Errors().clear();
    // The console text is emptied before each load, so a message left by the previous case cannot
    // satisfy the searches below.
    debug.text.clear();
    EXPECT_FALSE(DebugInfo_Load(file.data(), file.size(), "game.tddebug"));
    const std::string said = debug.text;
    // Said on the console, not reported as a load error: the file is optional.
    EXPECT_NE(said.find("The debug file game.tddebug is damaged and gives no line tables or source texts: "),
              std::string::npos) << said;
    EXPECT_NE(said.find(c.expect), std::string::npos) << said;
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(GameData_LoadErrorCount(), 0u);
    EXPECT_FALSE(DebugInfo_HasTables());
    EXPECT_EQ(DebugInfo_FindForCode(0), nullptr);
    EXPECT_EQ(DebugInfo_SourceForCode(0), nullptr);
    // The size is compared after the damage, so the case that shortens the file expects the
    // shortened length.
    EXPECT_EQ(DebugInfo_Size(), file.size());
  }
}

// Only the part after the last dot is replaced, so "game.v2.win" keeps its ".v2". A dot counts
// only when it comes after the last folder separator, and both slash and backslash are separators.
// A null path or a name without an extension gives an empty string.
TEST_F(DebugInfoTest, FileNameReplacesTheExtension) {
  EXPECT_EQ(DebugInfo_FileNameFor("/games/arena/data.win"), "/games/arena/data.tddebug");
  EXPECT_EQ(DebugInfo_FileNameFor("game.v2.win"), "game.v2.tddebug");
  EXPECT_EQ(DebugInfo_FileNameFor("data"), "");
  EXPECT_EQ(DebugInfo_FileNameFor(nullptr), "");
  // A dot in a folder name is no extension: the file has none, so there is no debug file.
  EXPECT_EQ(DebugInfo_FileNameFor("/games/v1.2/data"), "");
  EXPECT_EQ(DebugInfo_FileNameFor("C:\\games\\v1.2\\data"), "");
  EXPECT_EQ(DebugInfo_FileNameFor("/games/v1.2/data.win"), "/games/v1.2/data.tddebug");
}

}  // namespace
