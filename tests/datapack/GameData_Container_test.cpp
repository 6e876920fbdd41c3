// Container walk, string table and first pass over images built by the writer.
#include "GameDataTest.h"

namespace {

using datapack::FormWriter;

int g_builtinRegistrations = 0;
int g_extensionLoads = 0;

class ContainerTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    g_builtinRegistrations = 0;
    g_extensionLoads = 0;
    GameDataFirstPassHooks hooks;
    hooks.registerBuiltins = [] { ++g_builtinRegistrations; };
    hooks.extensions = [](uint8_t*, uint32_t, const GameDataImage&) { return ++g_extensionLoads > 0; };
    GameData_SetFirstPassHooks(hooks);
  }
};

TEST_F(ContainerTest, FirstPassReadsStringsHeaderAndCodePresence) {
  FormWriter form;
  datapack::HeaderInfo h = Header();
  h.displayName = "Arena Game";
  datapack::WriteHeader(form.Add("GEN8"), h);
  form.Add("CODE").U32(0);
  form.AddStrings();
  const std::vector<uint8_t> built = form.Build();

  ASSERT_TRUE(FirstPass(built));
  EXPECT_EQ(g_builtinRegistrations, 1);
  const GameDataState& s = GameData_State();
  EXPECT_TRUE(s.codeChunkPresent);
  EXPECT_EQ(s.header, image_.data() + FindChunk(image_, "GEN8").data);
  ASSERT_EQ(s.stringCount, form.strings().Count());
  for (uint32_t i = 0; i < s.stringCount; ++i) {
    uint32_t length = 0;
    EXPECT_STREQ(GameData_GetString(i, &length), form.strings().Text(i).c_str());
    EXPECT_EQ(length, form.strings().Text(i).size());
  }
  EXPECT_EQ(GameData_GetString(s.stringCount), nullptr);
  EXPECT_STREQ(GameData_Header().gameName, "arena");
  EXPECT_STREQ(GameData_Header().displayName, "Arena Game");
}

TEST_F(ContainerTest, StringReferencesPointAtTextAndTableEntriesAtLength) {
  FormWriter form;
  datapack::WriteHeader(form.Add("GEN8"), Header());
  form.AddStrings();
  ASSERT_TRUE(FirstPass(form.Build()));
  const uint32_t gameNameRef = U32At(image_, FindChunk(image_, "GEN8").data + 10 * 4);
  const ChunkAt strg = FindChunk(image_, "STRG");
  const uint32_t entry = U32At(image_, strg.data + 4);  // "arena" is the only text
  EXPECT_EQ(gameNameRef, entry + 4);
  EXPECT_EQ(U32At(image_, entry), 5u);
}

TEST_F(ContainerTest, WrongFormSizeReadsNoChunk) {
  FormWriter form;
  datapack::WriteHeader(form.Add("GEN8"), Header());
  std::vector<uint8_t> image = form.Build();
  const uint32_t formSize = U32At(image, 4);
  SetU32(image, 4, formSize + 1);
  EXPECT_FALSE(FirstPass(image));
  ASSERT_EQ(Errors().size(), 1u);
  char expected[128];
  std::snprintf(expected, sizeof expected, "Error attempting to load wad file with unexpected size %d szFORM %d\n",
                int(image_.size()), int(formSize + 1));
  EXPECT_EQ(Errors()[0], expected);
  EXPECT_EQ(g_builtinRegistrations, 0);
  EXPECT_EQ(GameData_State().header, nullptr);
}

// A file without a header has no version, builtins or name to load with: it is refused.
TEST_F(ContainerTest, WithoutHeaderBuiltinsAreNeverRegisteredAndTheFileIsRefused) {
  for (bool emptyHeader : {false, true}) {
    SCOPED_TRACE(emptyHeader ? "header chunk of size 0" : "no header chunk");
    FormWriter form;
    if (emptyHeader) form.Add("GEN8");
    form.Add("CODE").U32(0);
    Errors().clear();
    EXPECT_FALSE(FirstPass(form.Build()));
    EXPECT_EQ(g_builtinRegistrations, 0);
    EXPECT_EQ(LastError(), "Error on load\nThe game file has no header chunk (GEN8)\n");
  }
}

TEST_F(ContainerTest, ZeroSizeChunksArePassedOver) {
  FormWriter form;
  form.Add("EXTN");             // size 0: no extension step
  form.Add("GEN8");             // size 0: no header, no registration
  form.Add("EXTN").U32(0);      // size 4: the extension step runs
  AddHeader(form);              // the one registration
  ASSERT_TRUE(FirstPass(form.Build()));
  EXPECT_EQ(g_extensionLoads, 1);
  EXPECT_EQ(g_builtinRegistrations, 1);
}

TEST_F(ContainerTest, HeaderAcceptsGen7AndGenlInFirstPass) {
  for (uint32_t tag : {datapack::Tag("GEN7"), datapack::Tag("GENL")}) {
    FormWriter form;
    datapack::WriteHeader(form.Add(tag), Header());
    g_builtinRegistrations = 0;
    ASSERT_TRUE(FirstPass(form.Build())) << GameData_TagText(tag).text;
    EXPECT_EQ(g_builtinRegistrations, 1) << GameData_TagText(tag).text;
  }
}

TEST_F(ContainerTest, ContainsAndFormTag) {
  FormWriter form;
  AddHeader(form);
  form.Add("CODE").U32(0);
  ASSERT_TRUE(FirstPass(form.Build()));
  EXPECT_TRUE(GameData_Contains(image_.data()));
  EXPECT_TRUE(GameData_Contains(image_.data() + image_.size() - 1));
  EXPECT_FALSE(GameData_Contains(image_.data() + image_.size()));
  EXPECT_TRUE(GameData_IsForm(image_.data(), image_.size()));
  const uint8_t reversed[] = {'M', 'R', 'O', 'F'};
  const uint8_t other[] = {'R', 'I', 'F', 'F'};
  EXPECT_TRUE(GameData_IsForm(reversed, 4));
  EXPECT_FALSE(GameData_IsForm(other, 4));
  EXPECT_FALSE(GameData_IsForm(other, 3));
}

// Text references find the text's end and length whatever the length and wherever the text
// ends, up to the last byte of the image; a text without a NUL before the end is refused.
TEST_F(ContainerTest, TextsOfEveryLengthAreFoundUpToTheEndOfTheImage) {
  constexpr uint32_t kSize = 96;
  for (uint32_t length = 0; length <= 40; ++length) {
    for (uint32_t gap = 0; gap <= 30; ++gap) {  // bytes between the NUL and the end of the image
      // The image is followed by bytes that are no NUL, as a neighbour block would be.
      std::vector<uint8_t> bytes(kSize + 8, 'x');
      const GameDataImage image{bytes.data(), kSize};
      const uint32_t ref = kSize - 1 - gap - length;
      bytes[ref + length] = 0;
      const char* text = nullptr;
      uint32_t found = 99;
      ASSERT_TRUE(GameData_TextAt(image, ref, &text, &found)) << length << " " << gap;
      EXPECT_EQ(text, reinterpret_cast<const char*>(bytes.data() + ref));
      EXPECT_EQ(found, length) << length << " " << gap;
      bytes[ref + length] = 'x';
      EXPECT_FALSE(GameData_TextAt(image, ref, &text, &found)) << length << " " << gap;
      EXPECT_EQ(text, nullptr);
    }
  }
  std::vector<uint8_t> bytes(64, 0);
  const GameDataImage image{bytes.data(), bytes.size()};
  const char* text = "unchanged";
  uint32_t length = 99;
  EXPECT_TRUE(GameData_TextAt(image, 0, &text, &length));
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(GameData_TextAt(image, 64, &text, &length));
}

// A NUL inside a string entry's text is found wherever it lies, for every short length and for
// an entry at the very start of the image as well as further in.
TEST_F(ContainerTest, StringEntriesWithANulBeforeTheirLengthAreRefused) {
  for (const uint32_t entryAt : {1u, 16u}) {
    for (const uint32_t after : {8u, 48u}) {  // bytes from the entry's end to the end of the image
      for (uint32_t length = 0; length <= 70; ++length) {
      for (int32_t nulAt = -1; nulAt < int32_t(length); ++nulAt) {
        // The entry, then the chunk (a count of one and the entry's offset) at the end.
        std::vector<uint8_t> bytes(entryAt + 4 + length + 1 + after, 'x');
        SetU32(bytes, entryAt, length);
        bytes[entryAt + 4 + length] = 0;
        if (nulAt >= 0) bytes[entryAt + 4 + nulAt] = 0;
        const uint32_t chunkAt = uint32_t(bytes.size()) - 8;
        SetU32(bytes, chunkAt, 1);
        SetU32(bytes, chunkAt + 4, entryAt);
        const GameDataImage image{bytes.data(), bytes.size()};
        GameData_ClearLoadErrors();
        Errors().clear();
        uint32_t count = 0;
        uint8_t* offsets = nullptr;
        const bool read =
            GameData_ReadStrings(ChunkData(GameData_Tag("STRG"), bytes.data() + chunkAt, 8, image), &count, &offsets);
        ASSERT_EQ(read, nulAt < 0) << entryAt << " " << length << " " << nulAt;
        if (nulAt >= 0) {
          EXPECT_NE(std::string(GameData_LastLoadError())
                        .find("a NUL byte " + std::to_string(nulAt) + " bytes into the text ends it before its length of " +
                              std::to_string(length)),
                    std::string::npos)
              << GameData_LastLoadError();
        }
        }
      }
    }
  }
}

// Damaged containers and string tables: each is refused with a load error, never read past.
struct DamageCase {
  const char* name;
  void (*damage)(std::vector<uint8_t>& image);
  const char* expect;  // a piece of the error text
};

void FixFormSize(std::vector<uint8_t>& image) { SetU32(image, 4, uint32_t(image.size() - 8)); }

// Grows the last chunk (the strings) by bytes; returns the file offset of the first one.
uint32_t AppendToStrings(std::vector<uint8_t>& image, const std::vector<uint8_t>& bytes) {
  const ChunkAt strg = FindChunk(image, "STRG");
  const uint32_t at = uint32_t(image.size());
  image.insert(image.end(), bytes.begin(), bytes.end());
  SetU32(image, strg.data - 4, strg.size + uint32_t(bytes.size()));
  FixFormSize(image);
  return at;
}

// A text of length letters and its NUL at the end of the file; the last string entry is moved to it.
void MoveLastStringToLongText(std::vector<uint8_t>& im, uint32_t length, uint32_t nulAt) {
  std::vector<uint8_t> entry(4 + length + 1, 'x');
  entry[4 + nulAt] = 0;
  entry[4 + length] = 0;
  const ChunkAt strg = FindChunk(im, "STRG");
  const uint32_t at = AppendToStrings(im, entry);
  SetU32(im, at, length);
  SetU32(im, strg.data + 4 * U32At(im, strg.data), at);
}

const DamageCase kDamage[] = {
    {"chunk size past the end",
     [](std::vector<uint8_t>& im) { SetU32(im, FindChunk(im, "STRG").data - 4, 0x7FFFFFF0); },
     "runs past the end of the file"},
    {"chunk header cut off",
     [](std::vector<uint8_t>& im) {
       im.insert(im.end(), {'S', 'T', 'R'});
       FixFormSize(im);
     },
     "is cut off by the end of the file"},
    {"image shorter than its FORM header", [](std::vector<uint8_t>& im) { im.resize(6); }, "too short"},
    {"string count too large", [](std::vector<uint8_t>& im) { SetU32(im, FindChunk(im, "STRG").data, 0x40000000); },
     "string count"},
    {"string offset outside the file",
     [](std::vector<uint8_t>& im) { SetU32(im, FindChunk(im, "STRG").data + 4, uint32_t(im.size())); },
     "string entry offset"},
    {"string offset zero", [](std::vector<uint8_t>& im) { SetU32(im, FindChunk(im, "STRG").data + 4, 0); },
     "string entry offset 0"},
    {"string length past the end",
     [](std::vector<uint8_t>& im) {
       const uint32_t entry = U32At(im, FindChunk(im, "STRG").data + 4);
       SetU32(im, entry, 0xFFFFFFF0);
     },
     "do not lie in the file"},
    {"string without its terminator where the length says",
     [](std::vector<uint8_t>& im) {
       const uint32_t entry = U32At(im, FindChunk(im, "STRG").data + 4);
       SetU32(im, entry, U32At(im, entry) - 1);
     },
     "do not lie in the file"},
    // The next bytes are zero, so the NUL at the stated length is there: the one before it is not.
    {"string length a few bytes too long",
     [](std::vector<uint8_t>& im) {
       const ChunkAt strg = FindChunk(im, "STRG");  // the last chunk: grow it by four zero bytes
       im.insert(im.end(), 4, 0);
       SetU32(im, strg.data - 4, strg.size + 4);
       FixFormSize(im);
       const uint32_t last = U32At(im, strg.data + 4 * U32At(im, strg.data));
       SetU32(im, last, U32At(im, last) + 3);
     },
     "a NUL byte 5 bytes into the text ends it before its length of 8"},
    {"a NUL inside a long string",
     [](std::vector<uint8_t>& im) { MoveLastStringToLongText(im, 40, 21); },
     "a NUL byte 21 bytes into the text ends it before its length of 40"},
    {"a NUL inside a string longer than names usually are",
     [](std::vector<uint8_t>& im) { MoveLastStringToLongText(im, 100, 77); },
     "a NUL byte 77 bytes into the text ends it before its length of 100"},
    {"header text running to the end of the file",
     [](std::vector<uint8_t>& im) {
       SetU32(im, FindChunk(im, "GEN8").data + 10 * 4, AppendToStrings(im, std::vector<uint8_t>(13, 'x')));
     },
     "game name string at offset"},
    {"long header text running to the end of the file",
     [](std::vector<uint8_t>& im) {
       SetU32(im, FindChunk(im, "GEN8").data + 10 * 4, AppendToStrings(im, std::vector<uint8_t>(75, 'x')));
     },
     "has no end in the file"},
    {"two entries at one offset",
     [](std::vector<uint8_t>& im) {
       const ChunkAt strg = FindChunk(im, "STRG");
       SetU32(im, strg.data + 8, U32At(im, strg.data + 4));
     },
     "overlaps string"},
    {"an entry out of file order on an earlier one",
     [](std::vector<uint8_t>& im) {
       const ChunkAt strg = FindChunk(im, "STRG");
       SetU32(im, strg.data + 12, U32At(im, strg.data + 4));
     },
     "overlaps string"},
    {"header text offset outside the file",
     [](std::vector<uint8_t>& im) { SetU32(im, FindChunk(im, "GEN8").data + 10 * 4, 0xFFFFFF00); },
     "game name string offset"},
};

TEST_F(ContainerTest, DamagedImagesAreRefused) {
  for (const DamageCase& c : kDamage) {
    SCOPED_TRACE(c.name);
    Errors().clear();
    FormWriter form;
    datapack::HeaderInfo h = Header();
    h.configName = "Release";
    h.displayName = "Arena";  // written last: "Arena" is the last entry
    datapack::WriteHeader(form.Add("GEN8"), h);
    form.AddStrings();
    std::vector<uint8_t> image = form.Build();
    c.damage(image);
    EXPECT_FALSE(FirstPass(image));
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find(c.expect), std::string::npos) << Errors().back();
  }
}

}  // namespace
