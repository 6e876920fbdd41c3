// Code, variable, function and script chunks: records, reference chains, patching and old-bytecode renumbering.
#include "GameDataTest.h"
#include "data/GameData_Code.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace gamedata_code_test {

using datapack::Bytecode;
using datapack::CodeInfo;

constexpr uint32_t kAccessBits = 0xA0000000u;  // access type kept above the variable id

class CodeTest : public GameDataTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool newFormat() const { return GetParam(); }

  // Three entries (the third shares the first's bytecode in the new format); variable 0 is
  // used three times across two entries, function 0 twice, and one name of each is unused.
  CodeInfo Program() const {
    CodeInfo info;
    info.newFormat = newFormat();
    info.globalCount = 4;
    info.instanceCount = 0;
    info.localMaximum = 3;
    datapack::CodeEntryInfo a;
    a.name = "qvl_Script_a";
    a.localCount = 2;
    a.argumentCount = 3;
    a.argumentFlags = 5;
    a.code.Emit(0x0F000000);
    a.code.EmitVariable(0x45010000, kAccessBits, 0);
    a.code.EmitCall(0x4D020000, 0);
    a.code.EmitVariable(0x46010000, 0, 1);
    a.code.EmitVariable(0x45010000, kAccessBits, 0);
    datapack::CodeEntryInfo b;
    b.name = "qvl_Script_b";
    b.code.EmitCall(0x4D020000, 0);
    b.code.EmitVariable(0x45010000, kAccessBits, 0);
    info.entries = {a, b};
    if (newFormat()) {
      datapack::CodeEntryInfo child;
      child.name = "qvl_Script_a_inner";
      child.parent = 0;
      child.offsetInParent = 8;
      info.entries.push_back(child);
    }
    info.variables = {{"x", -1, 0}, {"y", 0, 1}, {"unused", -1, 2}};
    info.functions = {"show_message", "unused_fn"};
    if (newFormat()) info.codeLocals = {{"qvl_Script_a", {{0, "i"}, {1, "j"}}}, {"qvl_Script_b", {}}};
    return info;
  }

  // Builds header + CODE + VARI + FUNC; the walkers are tested on it without binding the names.
  void Build(const CodeInfo& info) {
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), Header(newFormat() ? 15 : 14));
    datapack::Chunk& code = form.Add("CODE");
    datapack::Chunk& vari = form.Add("VARI");
    datapack::Chunk& func = form.Add("FUNC");
    datapack::WriteCode(info, code, vari, func);
    form.AddStrings();
    image_ = form.Build();
  }

  GameDataRange Code() const { return GameData_FindCodeRange(GameDataImage{const_cast<uint8_t*>(image_.data()), image_.size()}); }

  ChunkData Chunk(const char (&tag)[5]) {
    const ChunkAt at = FindChunk(image_, tag);
    return ChunkData(GameData_Tag(tag), image_.data() + at.data, at.size, GameDataImage{image_.data(), image_.size()});
  }

  CodeEntryList Entries() {
    CodeEntryList entries;
    EXPECT_TRUE(GameData_ReadCodeEntries(Chunk("CODE"), newFormat(), &entries));
    return entries;
  }
};

TEST_P(CodeTest, CodeEntriesRoundTrip) {
  const CodeInfo info = Program();
  Build(info);
  const CodeEntryList entries = Entries();
  ASSERT_EQ(entries.size(), info.entries.size());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_STREQ(entries[i].name, info.entries[i].name.c_str());
    ASSERT_EQ(entries[i].length, info.entries[i].code.words.size() * 4);
    for (size_t w = 0; w < 1; ++w)
      EXPECT_EQ(U32At(image_, entries[i].bytecodeOffset + w * 4), info.entries[i].code.words[w]);
  }
  if (newFormat()) {
    EXPECT_EQ(entries[0].localCount, 2);
    EXPECT_EQ(entries[0].argumentCount, 3);
    EXPECT_EQ(entries[0].argumentFlags, 5);
    EXPECT_EQ(entries[0].parentOffset, 0u);
    EXPECT_EQ(entries[2].bytecodeOffset, entries[0].bytecodeOffset);
    EXPECT_EQ(entries[2].length, entries[0].length);
    EXPECT_EQ(entries[2].parentOffset, 8u);
  } else {
    EXPECT_EQ(entries[0].bytecodeOffset, entries[0].entryOffset + 8);
  }
}

TEST_P(CodeTest, VariableChainsFollowAndPatch) {
  const CodeInfo info = Program();
  Build(info);
  const CodeEntryList entries = Entries();
  VariableChunkRecord vars;
  ASSERT_TRUE(GameData_ReadVariables(Chunk("VARI"), newFormat(), Code(), &vars));
  ASSERT_EQ(vars.variables.size(), 3u);
  EXPECT_STREQ(vars.variables[0].name, "x");
  EXPECT_STREQ(vars.variables[2].name, "unused");
  EXPECT_EQ(vars.variables[0].referenceCount, 3u);
  EXPECT_EQ(vars.variables[1].referenceCount, 1u);
  EXPECT_EQ(vars.variables[2].referenceCount, 0u);
  if (newFormat()) {
    EXPECT_EQ(vars.globalCount, 4u);
    EXPECT_EQ(vars.instanceCount, 2u);  // 0 in the chunk reads as 2
    EXPECT_EQ(vars.localMaximum, 3u);
    EXPECT_EQ(vars.variables[1].instanceType, 0);
    EXPECT_EQ(vars.variables[1].variableId, 1);
  }

  // x is used at words 1 and 7 of entry a and word 2 of entry b, in code order.
  const std::vector<uint32_t> expected = {entries[0].bytecodeOffset + 4, entries[0].bytecodeOffset + 28,
                                          entries[1].bytecodeOffset + 8};
  const ChunkData vari = Chunk("VARI");
  const ReferenceChain kind = GameData_VariableChain(newFormat());
  std::vector<uint32_t> places;
  ASSERT_TRUE(GameData_FollowReferences(vari, kind, vars.variables[0].firstReference, 3, Code(), &places));
  EXPECT_EQ(places, expected);

  ASSERT_TRUE(GameData_PatchReferences(vari, kind, vars.variables[0].firstReference, 3, Code(), 0x1234));
  ASSERT_TRUE(GameData_PatchReferences(vari, kind, vars.variables[1].firstReference, 1, Code(), 0x7FFFFFF));
  ASSERT_TRUE(GameData_PatchReferences(vari, kind, vars.variables[2].firstReference, 0, Code(), 99));  // nothing
  for (uint32_t place : expected) {
    EXPECT_EQ(U32At(image_, place), 0x45010000u);                    // instruction untouched
    EXPECT_EQ(U32At(image_, place + 4), kAccessBits | 0x1234u);      // access type kept
  }
  EXPECT_EQ(U32At(image_, entries[0].bytecodeOffset + 24), 0x07FFFFFFu);  // y, no access bits
}

TEST_P(CodeTest, FunctionChainsFollowAndPatch) {
  const CodeInfo info = Program();
  Build(info);
  const CodeEntryList entries = Entries();
  FunctionChunkRecord funcs;
  ASSERT_TRUE(GameData_ReadFunctions(Chunk("FUNC"), newFormat(), Code(), &funcs));
  ASSERT_EQ(funcs.functions.size(), 2u);
  EXPECT_STREQ(funcs.functions[0].name, "show_message");
  EXPECT_EQ(funcs.functions[0].referenceCount, 2u);
  EXPECT_EQ(funcs.functions[1].referenceCount, 0u);

  // Calls at word 3 of entry a and word 0 of entry b; their operands follow.
  const std::vector<uint32_t> calls = {entries[0].bytecodeOffset + 12, entries[1].bytecodeOffset};
  const ChunkData func = Chunk("FUNC");
  const ReferenceChain kind = GameData_FunctionChain(newFormat());
  std::vector<uint32_t> places;
  ASSERT_TRUE(GameData_FollowReferences(func, kind, funcs.functions[0].firstReference, 2, Code(), &places));
  // New format: the reference names the patched word itself (the call's operand).
  const uint32_t shift = newFormat() ? 4 : 0;
  EXPECT_EQ(places, (std::vector<uint32_t>{calls[0] + shift, calls[1] + shift}));

  ASSERT_TRUE(GameData_PatchReferences(func, kind, funcs.functions[0].firstReference, 2, Code(), 100005));
  for (uint32_t call : calls) {
    EXPECT_EQ(U32At(image_, call), 0x4D020000u);
    EXPECT_EQ(U32At(image_, call + 4), 100005u);
  }

  if (newFormat()) {
    ASSERT_EQ(funcs.codeLocals.size(), 2u);
    EXPECT_STREQ(funcs.codeLocals[0].codeName, "qvl_Script_a");
    EXPECT_EQ(funcs.codeLocals[0].localIndexes, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(funcs.codeLocals[0].localNames.size(), 2u);
    EXPECT_STREQ(funcs.codeLocals[0].localNames[1], "j");
    EXPECT_TRUE(funcs.codeLocals[1].localNames.empty());
  }
}

// Damage to the variable records of Program(): x (record 0, places at entry a + 4, a + 28 and
// b + 8) and y (record 1, one place).
struct ChainDamage {
  size_t xCount;     // file offset of x's reference count; its first reference follows
  size_t yCount;     // the same for y
  bool newFormat;
};

void LinkTo(std::vector<uint8_t>& image, uint32_t place, uint32_t target, bool newFormat) {
  const uint32_t mask = newFormat ? 0x0FFFFFFFu : 0x1FFFFFFFu;
  const uint32_t operand = U32At(image, place + 4);
  SetU32(image, place + 4, (operand & ~mask) | (uint32_t(int32_t(target) - int32_t(place)) & mask));
}

TEST_P(CodeTest, DamagedChainsAreRefused) {
  const struct {
    const char* name;
    void (*damage)(std::vector<uint8_t>& image, const ChainDamage& at, uint32_t varsChunk);
    const char* expect;
  } cases[] = {
      {"count larger than the code holds", [](auto& im, const auto& at, uint32_t) { SetU32(im, at.xCount, 0x40000000); },
       "cannot fit in the code"},
      {"first reference outside the file",
       [](auto& im, const auto& at, uint32_t) { SetU32(im, at.xCount + 4, U32At(im, at.xCount + 4) + 0x10000000); },
       "lies outside the code"},
      {"first reference in another chunk",
       [](auto& im, const auto& at, uint32_t vari) { SetU32(im, at.xCount + 4, vari); }, "lies outside the code"},
      {"link outside the file",
       [](auto& im, const auto& at, uint32_t) {
         const uint32_t operand = U32At(im, at.xCount + 4) + 4;
         const uint32_t mostNegativeLink = at.newFormat ? 0x08000000u : 0x10000000u;
         SetU32(im, operand, (U32At(im, operand) & 0xE0000000u) | mostNegativeLink);
       },
       "links to offset"},
      // The last link is 0: one reference more than the chain has comes back to the last place.
      {"count longer than the chain", [](auto& im, const auto& at, uint32_t) { SetU32(im, at.xCount, 4); },
       "comes back to a place the chain has visited"},
      {"chain looping back to its first place",
       [](auto& im, const auto& at, uint32_t) {
         const uint32_t first = U32At(im, at.xCount + 4);
         const uint32_t second = first + 24;  // a + 28
         LinkTo(im, second, first, at.newFormat);
       },
       "comes back to a place the chain has visited"},
      {"two chains starting at one place",
       [](auto& im, const auto& at, uint32_t) { SetU32(im, at.yCount + 4, U32At(im, at.xCount + 4)); },
       "another reference chain patches"},
      {"two chains patching overlapping words",
       [](auto& im, const auto& at, uint32_t) { SetU32(im, at.yCount + 4, U32At(im, at.xCount + 4) + 2); },
       "another reference chain patches"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CodeInfo info = Program();
    Build(info);
    const ChunkAt vari = FindChunk(image_, "VARI");
    const size_t recordBytes = newFormat() ? 20 : 12;
    const size_t record = vari.data + (newFormat() ? 12 : 0);
    const size_t countAt = record + (newFormat() ? 12 : 4);
    c.damage(image_, ChainDamage{countAt, countAt + recordBytes, newFormat()}, uint32_t(vari.data));
    Errors().clear();
    VariableChunkRecord vars;
    EXPECT_FALSE(GameData_ReadVariables(Chunk("VARI"), newFormat(), Code(), &vars));
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find(c.expect), std::string::npos) << Errors().back();
  }
}

// A place's word must lie wholly in the code range: one that fills it exactly is followed, one
// that starts a byte before it or ends a byte past it is refused.
TEST_P(CodeTest, ChainWordsAtTheEdgesOfTheCodeRange) {
  Build(Program());
  VariableChunkRecord vars;
  ASSERT_TRUE(GameData_ReadVariables(Chunk("VARI"), newFormat(), Code(), &vars));
  const ChunkData vari = Chunk("VARI");
  const uint32_t first = vars.variables[1].firstReference;  // y: one place
  const uint64_t word = uint64_t(first) + 4;                // the operand word it patches
  struct {
    uint64_t begin, end;
    bool follows;
  } cases[] = {{word, word + 4, true},      {word - 8, word + 4, true},  {word + 1, word + 5, false},
               {word - 1, word + 3, false}, {word - 4, word + 3, false}, {word, word + 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.begin - word);
    SCOPED_TRACE(c.end - word);
    std::vector<uint32_t> places;
    ReferenceWords words;
    EXPECT_EQ(GameData_FollowReferences(vari, GameData_VariableChain(newFormat()), first, 1,
                                        GameDataRange{c.begin, c.end}, &places, &words),
              c.follows);
    EXPECT_EQ(GameData_FollowReferences(vari, GameData_VariableChain(newFormat()), first, 1,
                                        GameDataRange{c.begin, c.end}, &places),
              c.follows);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CodeTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "NewFormat" : "OldFormat"; });

class CodeChunkTest : public GameDataTest {};

TEST_F(CodeChunkTest, VariableListEndsAtNullNameAndShortChunksCarryNone) {
  datapack::FormWriter form;
  datapack::Chunk& vari = form.Add("VARI");
  vari.U32(5);
  vari.U32(7);
  vari.U32(0);
  for (const char* name : {"x", "", "y"}) {  // the empty name is written as 0
    vari.StringOrNull(name);
    vari.S32(-6);
    vari.S32(-6);
    vari.U32(0);
    vari.U32(0);
  }
  datapack::Chunk& shortVari = form.Add("VARI");
  shortVari.Zeros(28);
  image_ = form.Build();
  const GameDataImage image{image_.data(), image_.size()};
  const ChunkAt at = FindChunk(image_, "VARI");
  VariableChunkRecord vars;
  ASSERT_TRUE(GameData_ReadVariables(ChunkData(GameData_Tag("VARI"), image_.data() + at.data, at.size, image), true,
                                     GameDataRange{}, &vars));
  ASSERT_EQ(vars.variables.size(), 1u);
  EXPECT_STREQ(vars.variables[0].name, "x");
  EXPECT_EQ(vars.instanceCount, 7u);
  EXPECT_EQ(vars.variables[0].variableId, -6);

  const ChunkAt shortAt = FindChunk(image_, "VARI", 1);
  ASSERT_TRUE(GameData_ReadVariables(
      ChunkData(GameData_Tag("VARI"), image_.data() + shortAt.data, shortAt.size, image), true, GameDataRange{},
      &vars));
  EXPECT_TRUE(vars.tooShort);
  EXPECT_TRUE(vars.variables.empty());
}

TEST_F(CodeChunkTest, OldFormatRecordsMustFillTheChunk) {
  for (const char* tag : {"VARI", "FUNC"}) {
    SCOPED_TRACE(tag);
    std::vector<uint8_t> data(40, 0);  // three 12-byte records and 4 bytes over
    const GameDataImage image{data.data(), data.size()};
    const ChunkData chunk(GameData_Tag(std::strcmp(tag, "VARI") == 0 ? "VARI" : "FUNC"), data.data(), 40, image);
    Errors().clear();
    VariableChunkRecord vars;
    FunctionChunkRecord funcs;
    const bool ok = std::strcmp(tag, "VARI") == 0 ? GameData_ReadVariables(chunk, false, GameDataRange{}, &vars)
                                                  : GameData_ReadFunctions(chunk, false, GameDataRange{}, &funcs);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(Errors().empty());
    EXPECT_NE(Errors().back().find("whole number of 12-byte records"), std::string::npos);
  }
}

TEST_F(CodeChunkTest, CodeLocalsCountTooLargeIsRefused) {
  datapack::FormWriter form;
  datapack::Chunk& func = form.Add("FUNC");
  func.U32(0);           // no functions
  func.U32(1);           // one code-locals entry
  func.U32(0x10000000);  // claims far more locals than the chunk holds
  func.String("qvl_Script_a");
  image_ = form.Build();
  const ChunkAt at = FindChunk(image_, "FUNC");
  FunctionChunkRecord funcs;
  EXPECT_FALSE(GameData_ReadFunctions(
      ChunkData(GameData_Tag("FUNC"), image_.data() + at.data, at.size, GameDataImage{image_.data(), image_.size()}),
      true, GameDataRange{}, &funcs));
  EXPECT_NE(LastError().find("locals do not fit"), std::string::npos) << LastError();
}

TEST_F(CodeChunkTest, ScriptsKeepHolesAndTheConstructorBit) {
  datapack::FormWriter form;
  datapack::WriteScripts(form.Add("SCPT"), {datapack::ScriptInfo{"qvl_Script_a", 0, false}, std::nullopt,
                                            datapack::ScriptInfo{"Point", 5, true}});
  image_ = form.Build();
  const ChunkAt at = FindChunk(image_, "SCPT");
  const GameDataImage image{image_.data(), image_.size()};
  std::vector<ScriptRecord> scripts;
  ASSERT_TRUE(GameData_ReadScripts(ChunkData(GameData_Tag("SCPT"), image_.data() + at.data, at.size, image), &scripts));
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_TRUE(scripts[0].present);
  EXPECT_STREQ(scripts[0].name, "qvl_Script_a");
  EXPECT_FALSE(scripts[0].constructor);
  EXPECT_FALSE(scripts[1].present);
  EXPECT_STREQ(scripts[2].name, "Point");
  EXPECT_EQ(scripts[2].codeIndex, 5u);
  EXPECT_TRUE(scripts[2].constructor);

  SetU32(image_, at.data + 12, uint32_t(image_.size() - 4));  // a record cut off by the end of the file
  EXPECT_FALSE(GameData_ReadScripts(ChunkData(GameData_Tag("SCPT"), image_.data() + at.data, at.size, image), &scripts));
  EXPECT_NE(LastError().find("script record offset"), std::string::npos) << LastError();
}

// Old bytecode (before version 15) is renumbered by the CODE reader of the second pass.
TEST_F(CodeChunkTest, OldBytecodeIsRenumberedInPlace) {
  const std::vector<uint32_t> words = {
      0x13001234,              // old comparison 0x13: opcode 21, kind 3 in bits 8-15
      0x41000000,              // old 0x01 with an operand of type 0 (8 bytes): opcode 5, bit 30 kept
      0x13131313, 0x16161616,  // its operand: left alone even though it looks like instructions
      0x5F020000,              // old 0x1F, operand type 2 (4 bytes): opcode 31
      0x16161616,              // its operand
      0x16000000,              // old comparison 0x16: kind 6
  };
  const std::vector<uint32_t> renumbered = {0x15000334, 0x45000000, 0x13131313, 0x16161616,
                                            0x5F020000, 0x16161616, 0x15000600};
  for (uint8_t version : {14, 15}) {
    SCOPED_TRACE(int(version));
    datapack::CodeInfo info;
    info.newFormat = version >= 15;
    datapack::CodeEntryInfo e;
    e.name = "qvl_Script_a";
    e.code.words = words;
    info.entries = {e};
    datapack::FormWriter form;
    datapack::WriteHeader(form.Add("GEN8"), Header(version));
    datapack::Chunk& code = form.Add("CODE");
    datapack::Chunk& vari = form.Add("VARI");
    datapack::Chunk& func = form.Add("FUNC");
    datapack::WriteCode(info, code, vari, func);
    ASSERT_TRUE(Load(form.Build()));
    ASSERT_EQ(GameData_CodeEntries().size(), 1u);
    const uint32_t at = GameData_CodeEntries()[0].bytecodeOffset;
    for (size_t i = 0; i < words.size(); ++i)
      EXPECT_EQ(U32At(image_, at + i * 4), version >= 15 ? words[i] : renumbered[i]) << i;
  }
}

// Old bytecode is checked before it is renumbered; new bytecode is checked the same way.
TEST_F(CodeChunkTest, BytecodeCuttingItsLastInstructionIsRefusedUntouched) {
  const struct {
    std::vector<uint32_t> words;
    const char* expect;
  } cases[] = {
      {{0x13000000, 0x41000000, 0x11111111}, "operand at 4 runs past the end of its bytecode"},  // needs 8 bytes, has 4
      {{0x13000000, 0x45010000}, "operand at 4 runs past the end of its bytecode"},              // needs 4, has 0
      // Longer bytecode: well-formed instructions of every width before the one cut off.
      {{0x13000000, 0x13000000, 0x45010000, 0, 0x41000000, 0, 0, 0x13000000, 0x45010000},
       "operand at 32 runs past the end of its bytecode"},
      {{0x13000000, 0x41000000, 0, 0, 0x41000000, 0, 0, 0x13000000, 0x13000000, 0x41000000, 0x11111111},
       "operand at 36 runs past the end of its bytecode"},
  };
  for (uint8_t version : {14, 15, 17}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "version " << int(version) << ", " << c.words.size() << " words");
      datapack::CodeInfo info;
      info.newFormat = version >= 15;
      datapack::CodeEntryInfo e;
      e.name = "qvl_Script_a";
      e.code.words = c.words;
      info.entries = {e};
      datapack::FormWriter form;
      datapack::WriteHeader(form.Add("GEN8"), Header(version));
      datapack::Chunk& code = form.Add("CODE");
      datapack::Chunk& vari = form.Add("VARI");
      datapack::Chunk& func = form.Add("FUNC");
      datapack::WriteCode(info, code, vari, func);
      ASSERT_TRUE(FirstPass(form.Build()));
      Errors().clear();
      EXPECT_FALSE(GameData_ProcessChunks(image_.data(), image_.size()));
      EXPECT_NE(LastError().find(c.expect), std::string::npos) << LastError();
      const ChunkAt at = FindChunk(image_, "CODE");
      const uint32_t entry = U32At(image_, at.data + 4);
      const uint32_t bytecode = version >= 15 ? entry + 12 + U32At(image_, entry + 12) : entry + 8;
      EXPECT_EQ(U32At(image_, bytecode), 0x13000000u);
    }
  }
}

// With several faults, every record is checked before any instructions, and instructions are
// checked in the order of their bytecode: the first fault told is the same whether the entries
// come in that order or not.
TEST_F(CodeChunkTest, TheFirstFaultOfSeveralIsTold) {
  const auto build = [&] {
    datapack::CodeInfo info;
    info.newFormat = true;
    datapack::CodeEntryInfo a, b, c;
    a.name = "qvl_Script_a";
    a.code.words = {0x13000000, 0x13000000, 0x45010000};  // operand at 8 runs past the end
    b.name = "qvl_Script_b";
    b.code.words = {0x41000000, 0x1};  // operand at 0 runs past the end
    c.name = "qvl_Script_c";
    c.code.words = {0x13000000};
    info.entries = {a, b, c};
    datapack::FormWriter form;
    datapack::Chunk& code = form.Add("CODE");
    datapack::Chunk& vari = form.Add("VARI");
    datapack::Chunk& func = form.Add("FUNC");
    datapack::WriteCode(info, code, vari, func);
    form.AddStrings();
    image_ = form.Build();
  };
  const auto read = [&] {
    const ChunkAt at = FindChunk(image_, "CODE");
    CodeEntryList entries;
    Errors().clear();
    EXPECT_FALSE(GameData_ReadCodeEntries(
        ChunkData(GameData_Tag("CODE"), image_.data() + at.data, at.size, GameDataImage{image_.data(), image_.size()}),
        true, &entries));
    return LastError();
  };
  const auto entryAt = [&](int i) { return U32At(image_, FindChunk(image_, "CODE").data + 4 + 4 * i); };
  build();
  EXPECT_NE(read().find("code entry at " + std::to_string(entryAt(0)) + ": operand at 8 runs past"), std::string::npos)
      << LastError();
  // A record fault of a later entry comes first.
  SetU32(image_, entryAt(2) + 12, 0x7FFFFFF0u);
  EXPECT_NE(read().find("code entry 2: 4 bytes of bytecode"), std::string::npos) << LastError();
  // The first two entries swap their bytecode: the second entry's span now comes first.
  build();
  const uint32_t a = entryAt(0), b = entryAt(1);
  const uint32_t blobA = a + 12 + U32At(image_, a + 12), blobB = b + 12 + U32At(image_, b + 12);
  const uint32_t lengthA = U32At(image_, a + 4), lengthB = U32At(image_, b + 4);
  SetU32(image_, a + 4, lengthB);
  SetU32(image_, a + 12, blobB - (a + 12));
  SetU32(image_, b + 4, lengthA);
  SetU32(image_, b + 12, blobA - (b + 12));
  EXPECT_NE(read().find("code entry at " + std::to_string(b) + ": operand at 8 runs past"), std::string::npos)
      << LastError();
}

TEST_F(CodeChunkTest, CodeEntryBytecodeOutsideTheChunkIsRefused) {
  datapack::CodeInfo info;
  datapack::CodeEntryInfo e;
  e.name = "qvl_Script_a";
  e.code.words = {1, 2};
  info.entries = {e};
  datapack::FormWriter form;
  datapack::Chunk& code = form.Add("CODE");
  datapack::Chunk& vari = form.Add("VARI");
  datapack::Chunk& func = form.Add("FUNC");
  datapack::WriteCode(info, code, vari, func);
  image_ = form.Build();
  const ChunkAt at = FindChunk(image_, "CODE");
  const uint32_t entry = U32At(image_, at.data + 4);
  const uint32_t relative = U32At(image_, entry + 12);
  // Far past the end of the file, and just into the next chunk (VARI), which the remap and the
  // reference patches must never rewrite.
  for (uint32_t bad : {0x7FFFFFF0u, relative + 8}) {
    SetU32(image_, entry + 12, bad);
    CodeEntryList entries;
    EXPECT_FALSE(GameData_ReadCodeEntries(
        ChunkData(GameData_Tag("CODE"), image_.data() + at.data, at.size, GameDataImage{image_.data(), image_.size()}),
        true, &entries));
    EXPECT_NE(LastError().find("do not lie inside the chunk"), std::string::npos) << LastError();
  }
}

}  // namespace gamedata_code_test
}  // namespace
