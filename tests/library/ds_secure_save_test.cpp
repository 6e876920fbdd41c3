// Secure map files: SHA-1, the machine signature, the JSON steps, save and load round trips,
// and rejection of foreign, tampered and truncated files.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Checksum.h"
#include "core/OS_MachineId.h"
#include "core/Sha1.h"
#include "data/Buffer_Manager.h"
#include "data/GameFolders.h"
#include "data/IBuffer.h"
#include "ds_fixture.h"
#include "library/DS_SecureSave.h"
#include "library/Function_Data_Structures.h"
#include "library/Json_DsMap.h"

using namespace testing_ds;
namespace fs = std::filesystem;

namespace {

// Exercises secure map files from the hash upwards: SHA-1, the machine identifier, the signature
// made from an identifier, the JSON text of a map, and complete blocks in files and buffers. A
// block is an 80-character signature followed by the Base64 of the JSON and one closing NUL. The
// fixture points the save area at a temporary folder, so tests can read saved bytes directly and
// plant altered ones. Loading gives a new map handle, or -1 when a check fails.
std::string Sha1Text(const std::string& bytes, int repeat = 1) {
  Sha1Context ctx;
  Sha1_Reset(&ctx);
  for (int i = 0; i < repeat; ++i) Sha1_Update(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(Sha1_Final(&ctx), 1);
  char text[41];
  Sha1_DigestText(&ctx, text);
  return text;
}

TEST(Sha1Test, KnownDigests) {
  struct Case {
    std::string bytes;
    int repeat;
    const char* digest;
  };
  // The repeat count feeds the million-byte message in one-byte updates, so it also covers a long
  // run of partial blocks.
  const Case cases[] = {
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha1Text(c.bytes, c.repeat), c.digest);
  // Padding that spills into a second block gives the same digest fed whole or byte by byte.
  for (size_t n : {55u, 56u, 63u, 64u, 65u}) {
    // SHA-1 appends one marker byte and an 8-byte length. With 55 bytes that makes exactly 64, one
    // block; from 56 on the length no longer fits and a second block is needed.
    const std::string bytes(n, 'q');
    Sha1Context ctx;
    Sha1_Reset(&ctx);
    for (char c : bytes) Sha1_Update(&ctx, &c, 1);
    Sha1_Final(&ctx);
    char text[41];
    Sha1_DigestText(&ctx, text);
    EXPECT_EQ(text, Sha1Text(bytes)) << n;
  }
}

// Finishing closes the context: a second Sha1_Final still succeeds, but adding a byte marks the
// context corrupted, and from then on Sha1_Final answers 0.
TEST(Sha1Test, UpdatesAfterTheDigestCorruptTheContext) {
  Sha1Context ctx;
  Sha1_Reset(&ctx);
  Sha1_Update(&ctx, "abc", 3);
  ASSERT_EQ(Sha1_Final(&ctx), 1);
  EXPECT_EQ(Sha1_Final(&ctx), 1) << "finishing twice is harmless";
  // The empty update has to come before the real one. Afterwards corrupted would already be 1 and
  // the check would prove nothing.
  Sha1_Update(&ctx, "", 0);
  EXPECT_EQ(ctx.corrupted, 0) << "an empty update does nothing";
  Sha1_Update(&ctx, "d", 1);
  EXPECT_EQ(ctx.corrupted, 1);
  EXPECT_EQ(Sha1_Final(&ctx), 0);
}

// Each call hands its text to the caller, so both results are freed, each once.
TEST(MachineIdTest, IsStableAndNeverEmpty) {
  char* a = OS_GetMachineId();
  char* b = OS_GetMachineId();
  EXPECT_GT(std::strlen(a), 0u);
  EXPECT_STREQ(a, b);
  MemoryManager::Free(a);
  MemoryManager::Free(b);
}

TEST(SecureSignatureTest, EightyHexDigitsBoundToTheIdentifier) {
  // 80 digits and the terminating NUL.
  char one[81], again[81], other[81];
  DsMap_SecureSignatureFor("0123456789abcdef0123456789abcdef", one);
  DsMap_SecureSignatureFor("0123456789abcdef0123456789abcdef", again);
  // Differs from the first identifier in the last digit only, so the signature has to depend on
  // the whole identifier.
  DsMap_SecureSignatureFor("0123456789abcdef0123456789abcdee", other);
  EXPECT_EQ(std::strlen(one), 80u);
  EXPECT_EQ(std::string(one).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_STREQ(one, again);
  EXPECT_STRNE(one, other);
  char* mine = DsMap_SecureSignature();
  EXPECT_TRUE(DsMap_SecureSignatureMatches(mine));
  // Changes the last of the 80 digits, and always to a different one. A comparison that stopped
  // early would still accept the text.
  mine[79] = mine[79] == '0' ? '1' : '0';
  EXPECT_FALSE(DsMap_SecureSignatureMatches(mine));
  MemoryManager::Free(mine);
  DsMap_SecureSignatureFor("", one);  // an empty identifier still signs
  EXPECT_EQ(std::strlen(one), 80u);
}

// Gives each test its own save area under the temporary folder, with the process state it changes
// put back afterwards: working directory, XDG_DATA_HOME and the game folder settings.
class SecureSaveTest : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    // The process id and the fixture's address keep test processes running side by side out of
    // each other's folders.
    root_ = fs::temp_directory_path() / ("ds-secure-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bundle");
    fs::create_directories(root_ / "xdg");
    // Only possible once the folder exists, since canonical fails on a missing path. It resolves
    // symbolic links, so later paths are built from the real location.
    root_ = fs::canonical(root_);
    // The value is copied before setenv, which may invalidate the pointer getenv returned. The
    // flag tells a variable that was unset from one that was set but empty.
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    if (oldXdg) savedXdg_ = oldXdg;
    hadXdg_ = oldXdg != nullptr;
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    savedCwd_ = fs::current_path();
    fs::current_path(root_ / "bundle");
    GameFolders_SetGameFile((root_ / "bundle" / "data.win").c_str());
    GameFolders_SetWorkingDirectory(((root_ / "bundle").string() + "/").c_str());
    GameFolders_SetSaveName("SecureGame", false);
  }
  void TearDown() override {
    // Leaves the temporary folder before it is deleted, so the process is not left in a directory
    // that no longer exists.
    fs::current_path(savedCwd_);
    if (hadXdg_)
      setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetWorkingDirectory(nullptr);
    GameFolders_SetSaveName(nullptr, false);
    // With an error code remove_all reports a failure there and does not throw, so the base
    // class's TearDown still runs.
    std::error_code ec;
    fs::remove_all(root_, ec);
    DsTest::TearDown();
  }

  // The save name set in SetUp becomes a folder under XDG_DATA_HOME, and names such as
  // saves/secure.dat go below it.
  fs::path SavePath(const char* name) const { return root_ / "xdg" / "SecureGame" / name; }
  std::string ReadFile(const char* name) const {
    std::ifstream in(SavePath(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The stream is a temporary, so it is flushed and closed at the end of its statement and a load
  // right after sees all the bytes.
  void WriteFile(const char* name, const std::string& bytes) const {
    fs::create_directories(SavePath(name).parent_path());
    std::ofstream(SavePath(name), std::ios::binary) << bytes;
  }
  static double Load(const char* name) { return Call(F_DsMapSecureLoad, {name}).Real(); }
  static std::string Json(int32_t map) {
    char* text = nullptr;
    Json_EncodeDsMap(map, &text);
    std::string out = text != nullptr ? text : "<none>";
    MemoryManager::Free(text);
    return out;
  }
  static std::string Base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one spare byte that is dropped
    // again below. For the 4 bytes of "{ }" and its NUL: (4 + 2) / 3 * 4 + 1 = 9, leaving 8
    // characters.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    Base64_Encode(bytes.data(), static_cast<int32_t>(bytes.size()), out.data(), static_cast<int32_t>(out.size()));
    out.pop_back();
    return out;
  }
  static std::string Signature() {
    char* s = DsMap_SecureSignature();
    std::string out = s;
    MemoryManager::Free(s);
    return out;
  }

 private:
  fs::path root_;
  fs::path savedCwd_;
  std::string savedXdg_;
  bool hadXdg_ = false;
};

TEST_F(SecureSaveTest, JsonOfMapsWithNestedStructuresAndMarkers) {
  const int32_t map = DsMap_Create(256), inner = DsMap_Create(256), list = DsList_Create();
  Call(F_DsMapAdd, {map, "n", 1.0});
  Call(F_DsMapAdd, {map, "s", "a/b"});
  Call(F_DsMapAdd, {map, "nan", std::nan("")});
  Call(F_DsMapAdd, {map, "inf", -INFINITY});
  // 2^60 + 1 has no exact double, so it must be written as marked hexadecimal text. The next two
  // values, 2^60 and 2^40, are exact doubles and are written as plain numbers.
  Call(F_DsMapAdd, {map, "big", Val::Int64((1LL << 60) + 1)});
  Call(F_DsMapAdd, {map, "exact", Val::Int64(1LL << 60)});
  Call(F_DsMapAdd, {map, "mid", Val::Int64(1LL << 40)});
  Call(F_DsMapAdd, {map, "u", Val()});
  Call(F_DsMapAddMap, {map, "m", inner});
  Call(F_DsMapAddList, {map, "l", list});
  Call(F_DsMapAdd, {inner, "x", 0.1});
  Call(F_DsListAdd, {list, 2.0, "t"});
  // Builds a reference back to the outer map by hand: its handle as a value, with the kind changed
  // to the map marker. The chain map, inner, map would never end, and the encoder has to write
  // null where it closes.
  Val marked(map);
  marked.v.kind = kDsMarkMap;
  Call(F_DsMapAdd, {inner, "cycle", marked});
  const std::string json = Json(map);
  for (const char* part : {"\"n\":1.0", "\"s\":\"a\\/b\"", "\"nan\":\"@@nan$$\"", "\"inf\":\"@@-infinity$$\"",
                           "\"big\":\"@i64@1000000000000001$i64$\"", "\"exact\":1.152921504606847e+18",
                           "\"mid\":1099511627776.0", "\"u\":null", "\"x\":0.10000000000000001",
                           "\"cycle\":null", "\"l\":[2.0,\"t\"]"})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  // A handle past the end of the table names no map and gives no text at all, unlike an empty map.
  EXPECT_EQ(Json(DS_MapTable().Count() + 5), "<none>");
  // Breaks the loop again, so that whatever follows nested handles later cannot return to its
  // start.
  Call(F_DsMapDelete, {inner, "cycle"});
}

TEST_F(SecureSaveTest, RoundTripThroughTheSaveArea) {
  const int32_t map = DsMap_Create(256), inner = DsMap_Create(256), list = DsList_Create();
  Call(F_DsMapAdd, {map, "name", "player one"});
  Call(F_DsMapAdd, {map, "wave", 12.0});
  // An odd number far above 2^53 in size, which a double would round. It survives only if the file
  // carries it as a 64-bit integer.
  Call(F_DsMapAdd, {map, "big", Val::Int64(-5000000000000000001LL)});
  Call(F_DsMapAdd, {map, "inf", INFINITY});
  Call(F_DsMapAddMap, {map, "options", inner});
  Call(F_DsMapAddList, {map, "scores", list});
  Call(F_DsMapAdd, {inner, "sound", 0.5});
  Call(F_DsListAdd, {list, 3.0, 7.0});

  EXPECT_EQ(Call(F_DsMapSecureSave, {map, "saves/secure.dat"}).Real(), 0.0);
  const std::string bytes = ReadFile("saves/secure.dat");
  // Fatal, because the checks below need a whole signature and at least one character after it.
  ASSERT_GT(bytes.size(), 80u);
  EXPECT_EQ(bytes.substr(0, 80), Signature());
  EXPECT_EQ(bytes.back() == '\0', false) << "no terminator after the Base64 text";

  const int32_t loaded = static_cast<int32_t>(Load("saves/secure.dat"));
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(Call(F_DsMapFindValue, {loaded, "name"}).Text(), "player one");
  EXPECT_EQ(Call(F_DsMapFindValue, {loaded, "wave"}).Real(), 12.0);
  const Val big = Call(F_DsMapFindValue, {loaded, "big"});
  EXPECT_EQ(big.Kind(), kKindInt64);
  EXPECT_EQ(big.v.v64, -5000000000000000001LL);
  EXPECT_TRUE(std::isinf(Call(F_DsMapFindValue, {loaded, "inf"}).Real()));
  EXPECT_EQ(Call(F_DsMapIsMap, {loaded, "options"}).Real(), 1.0);
  EXPECT_EQ(Call(F_DsMapIsList, {loaded, "scores"}).Real(), 1.0);
  // Nested structures are rebuilt under handles of their own, so they have to be read from the
  // loaded map and are not the inner and list made above.
  const int32_t options = static_cast<int32_t>(Call(F_DsMapFindValue, {loaded, "options"}).Real());
  const int32_t scores = static_cast<int32_t>(Call(F_DsMapFindValue, {loaded, "scores"}).Real());
  EXPECT_EQ(Call(F_DsMapFindValue, {options, "sound"}).Real(), 0.5);
  EXPECT_EQ(Call(F_DsListFindValue, {scores, 1}).Real(), 7.0);
  // The loaded map owns what was nested in it: destroying it also frees the options map.
  Call(F_DsMapDestroy, {loaded});
  EXPECT_EQ(Call(F_DsExists, {options, kDsMap}).Real(), 0.0);
}

TEST_F(SecureSaveTest, AHandleThatNamesNoMapSavesAnEmptyObject) {
  // The bad handle raises no error, and a complete signed file is still written.
  EXPECT_EQ(testing_core::ErrorOf([] { Call(F_DsMapSecureSave, {DS_MapTable().Count() + 3, "none.dat"}); }), "");
  const std::string bytes = ReadFile("none.dat");
  // Skips the signature and compares the body exactly: an empty object is written with a blank
  // between the braces, and its NUL is part of the encoded bytes.
  EXPECT_EQ(bytes.substr(80), Base64(std::string("{ }") + '\0'));
  const int32_t loaded = static_cast<int32_t>(Load("none.dat"));
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(Call(F_DsMapSize, {loaded}).Real(), 0.0);
}

TEST_F(SecureSaveTest, ForeignTamperedAndTruncatedFilesLoadNothing) {
  const int32_t map = DsMap_Create(256);
  Call(F_DsMapAdd, {map, "coins", 250.0});
  Call(F_DsMapAdd, {map, "name", "somebody with a long enough name"});
  Call(F_DsMapSecureSave, {map, "good.dat"});
  const std::string good = ReadFile("good.dat");
  const std::string body = good.substr(80);
  char foreign[81];
  DsMap_SecureSignatureFor("another machine", foreign);

  // Each case breaks one part of the block. Cutting one or five characters leaves an incomplete
  // Base64 group; cutting four keeps whole groups but loses the closing NUL. The case with a NUL
  // inside gives its length, 14 = 11 + 1 + 2, because a string built from a plain literal would
  // end at that NUL.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"another machine's signature", std::string(foreign) + body},
      {"missing body", good.substr(0, 80)},
      {"short signature", good.substr(0, 50)},
      {"empty file", ""},
      {"last character cut", good.substr(0, good.size() - 1)},
      {"last group cut", good.substr(0, good.size() - 4)},
      {"five characters cut", good.substr(0, good.size() - 5)},
      {"character outside the alphabet", good.substr(0, 100) + "*" + good.substr(101)},
      {"blank in the middle", good.substr(0, 100) + " " + good.substr(101)},
      {"text after the Base64", good + "QUFB"},
      {"JSON without its NUL", good.substr(0, 80) + Base64("{\"coins\":9999}")},
      {"NUL inside the JSON", good.substr(0, 80) + Base64(std::string("{\"coins\":1}\0{}", 14) + '\0')},
      {"JSON cut short", good.substr(0, 80) + Base64(std::string("{\"coins\":9") + '\0')},
      {"JSON with trailing text", good.substr(0, 80) + Base64(std::string("{\"coins\":9} x") + '\0')},
      {"JSON that is no object", good.substr(0, 80) + Base64(std::string("[1,2]") + '\0')},
  };
  // The first, a middle and the last signature character, so a comparison that covers only part of
  // the 80 would be noticed. The replacement always differs from what was there.
  for (int pos : {0, 39, 79}) {
    std::string changed = good;
    changed[pos] = changed[pos] == 'a' ? 'b' : 'a';
    cases.emplace_back("signature character " + std::to_string(pos), changed);
  }
  const int32_t before = DS_MapTable().Count();
  // Every case overwrites the same file, so no result can come from an earlier case's bytes.
  for (const auto& [what, bytes] : cases) {
    WriteFile("bad.dat", bytes);
    EXPECT_EQ(Load("bad.dat"), -1.0) << what;
  }
  EXPECT_EQ(DS_MapTable().Count(), before) << "nothing was half loaded";
  EXPECT_EQ(Load("missing.dat"), -1.0);

  // A well-formed block written by hand loads: the checks are about form, not origin.
  WriteFile("crafted.dat", good.substr(0, 80) + Base64(std::string("{\"coins\":9999}") + '\0'));
  const int32_t crafted = static_cast<int32_t>(Load("crafted.dat"));
  ASSERT_GE(crafted, 0);
  EXPECT_EQ(Call(F_DsMapFindValue, {crafted, "coins"}).Real(), 9999.0);
}

TEST_F(SecureSaveTest, DecodingJsonNestsAndKeepsFirstKeys) {
  // A second argument of -1 asks for a new map, whose handle is returned.
  const int32_t h = Json_DecodeToDsMap("{\"a\":{\"b\":[1,null,{\"c\":true}]},\"n\":null,\"i\":3000000000}", -1);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Call(F_DsMapIsMap, {h, "a"}).Real(), 1.0);
  const int32_t a = static_cast<int32_t>(Call(F_DsMapFindValue, {h, "a"}).Real());
  EXPECT_EQ(Call(F_DsMapIsList, {a, "b"}).Real(), 1.0);
  const int32_t b = static_cast<int32_t>(Call(F_DsMapFindValue, {a, "b"}).Real());
  EXPECT_EQ(Call(F_DsListFindValue, {b, 0}).Real(), 1.0);
  // A JSON null becomes undefined inside a list but a null pointer value inside a map, as the
  // check of "n" shows.
  EXPECT_EQ(Call(F_DsListFindValue, {b, 1}).Kind(), kKindUndefined);
  EXPECT_EQ(Call(F_DsListIsMap, {b, 2}).Real(), 1.0);
  const Val n = Call(F_DsMapFindValue, {h, "n"});
  EXPECT_EQ(n.Kind(), kKindPtr);
  EXPECT_EQ(n.v.ptr, nullptr);
  // 3000000000 is above the 32-bit maximum and is held at 2^31 - 1; it does not wrap to a negative
  // number.
  EXPECT_EQ(Call(F_DsMapFindValue, {h, "i"}).Real(), 2147483647.0) << "integers are read as 32 bits";
  EXPECT_EQ(Json_DecodeToDsMap("{\"x\":", -1), -1);
  EXPECT_EQ(Json_DecodeToDsMap(nullptr, -1), -1);
  // Here -1 does not mean failure. The entry has been added, which the next line confirms, so a
  // caller filling a map cannot judge success by this result.
  EXPECT_EQ(Json_DecodeToDsMap("{\"y\":2}", h), -1) << "filling a given map answers -1";
  EXPECT_EQ(Call(F_DsMapFindValue, {h, "y"}).Real(), 2.0);
}
}  // namespace

namespace {

// The same block through a buffer: written at the position as text, read back from the position.
TEST_F(SecureSaveTest, RoundTripThroughABuffer) {
  const int32_t map = DsMap_Create(256);
  Call(F_DsMapAdd, {map, "wave", 9.0});
  // Starts with no bytes at all, so saving has to make the buffer grow.
  const int32_t buffer = Buffer_Create(0, eBuffer_Grow, 1);
  IBuffer* b = Buffer_Get(buffer);
  RValue lead;
  // One byte in front moves the block to offset 1. A save that ignored the position and wrote at 0
  // would fail the signature check below.
  RValue_InitReal(&lead, 7);
  b->Write(eBuffer_U8, &lead);
  EXPECT_EQ(Call(F_DsMapSecureSaveBuffer, {map, buffer}).Real(), 0.0);
  // Saving leaves the position just behind the block, which is also the end of the used bytes.
  EXPECT_EQ(b->m_UsedSize, b->m_Position);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData) + 1, 80), Signature());
  EXPECT_NE(b->m_pData[b->m_UsedSize - 1], 0) << "no terminator";

  // Back to the block's first byte, past the leading one. Loading starts at the current position
  // and does not search for a signature.
  b->Seek(0, 1);
  const int32_t loaded = static_cast<int32_t>(Call(F_DsMapSecureLoadBuffer, {buffer}).Real());
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(Call(F_DsMapFindValue, {loaded, "wave"}).Real(), 9.0);
  b->Seek(0, 0);
  EXPECT_EQ(Call(F_DsMapSecureLoadBuffer, {buffer}).Real(), -1) << "position not at the signature";
  EXPECT_EQ(Call(F_DsMapSecureLoadBuffer, {buffer + 1}).Real(), -1) << "no such buffer";
  // With errors suppressed, saving to a missing buffer can be seen to answer -1. The flag is
  // global, so it is cleared directly after the call.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Call(F_DsMapSecureSaveBuffer, {map, buffer + 1}).Real(), -1);
  g_bErrorsSuppressed = false;
  // b points into a buffer that this frees and must not be used afterwards.
  Buffer_FreeAll();
}

// The Save-Load event's map once the data-structure registrar has run.
TEST_F(SecureSaveTest, BufferEventMapsAreDsMaps) {
  // InitDSFunctions changes this global table of hooks, so a copy is kept and put back at the end.
  // The checks between are EXPECTs, which do not leave the test early and skip that.
  const BufferNeighbours saved = g_BufferNeighbours;
  InitDSFunctions();
  // The first argument ends up under "id"; the other keys are "status" and "error", both 0 here.
  const int32_t map = g_BufferNeighbours.createResultMap(4, 0, 0);
  EXPECT_EQ(Call(F_DsMapFindValue, {map, "id"}).Real(), 4.0);
  EXPECT_EQ(Call(F_DsMapFindValue, {map, "status"}).Real(), 0.0);
  EXPECT_EQ(Call(F_DsMapFindValue, {map, "error"}).Real(), 0.0);
  g_BufferNeighbours = saved;
}

}  // namespace
