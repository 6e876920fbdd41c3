// Binding: game data packed from the compiled-code tables loads with its chains patched to the ids of
// the name tables and the compiled code, and names that cannot be bound end the load.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "GameDataTest.h"
#include "core/Code_Info.h"
#include "core/GC_Main.h"
#include "core/Script_Main.h"
#include "core/Variable_Names.h"
#include "datapack/Manifest.h"
#include "script/Script.h"

namespace {

// The compiled code of this test: two globals, two instance variables, a builtin and a script
// called by name, and one script, one global script and one event as code entries.
script::GlobalVariable g_wave("bt_wave");
script::GlobalVariable g_score("bt_score");
script::Variable v_hp("bt_hp");
script::Variable v_speed("bt_speed");
script::Function f_show("show_message");
script::Function f_spawn("qvl_Script_bt_spawn");

QVL_SCRIPT(bt_spawn) { return result; }
QVL_GLOBAL_SCRIPT(bt_init) { return result; }
QVL_EVENT(obj_bt, Step, 0) {}

constexpr uint32_t kAccessBits = 0xA0000000u;  // access type kept above the variable id
constexpr uint32_t kVariableIdMask = 0x07FFFFFFu;

// What the packer writes from the compiled tables: code entries named by the table, the
// variable and called names in table order, a script slot per script entry at its code index,
// and the global scripts as global-init code. The spawn script's bytecode uses every name.
datapack::GameDescription DescribeCompiled(const CompiledScriptInfo& info, uint8_t version) {
  datapack::GameDescription game;
  game.header.version = version;
  game.header.gameName = "arena";
  datapack::CodeInfo code;
  code.globalCount = uint32_t(info.globalVariableCount);
  code.instanceCount = uint32_t(info.instanceVariableCount);
  for (NameIdRecord** v = info.variableNames; *v; ++v) code.variables.push_back({(*v)->name, 0, 0});
  for (NameIdRecord** f = info.functionNames; *f; ++f) code.functions.push_back((*f)->name);
  std::vector<std::optional<datapack::ScriptInfo>> scripts;
  std::vector<uint32_t> globalInit;
  for (int32_t i = 0; i < info.scriptCount; ++i) {
    const char* name = info.scripts[i].functionName;
    datapack::CodeEntryInfo entry;
    entry.name = name;
    if (std::strcmp(name, "qvl_Script_bt_spawn") == 0) {
      for (uint32_t v = 0; v < code.variables.size(); ++v) entry.code.EmitVariable(0x45010000, kAccessBits, v);
      for (uint32_t f = 0; f < code.functions.size(); ++f) entry.code.EmitCall(0x4D020000, f);
      entry.code.EmitVariable(0x45010000, kAccessBits, 0);  // a second use: the chain has two places
    }
    code.entries.push_back(entry);
    if (std::strncmp(name, "qvl_Script_", 11) == 0)
      scripts.push_back(datapack::ScriptInfo{name, uint32_t(i), false});
    else
      scripts.push_back(std::nullopt);
    if (std::strncmp(name, "qvl_GlobalScript_", 17) == 0) globalInit.push_back(uint32_t(i));
  }
  game.code = code;
  game.scripts = scripts;
  game.globalInit = globalInit;
  return game;
}

// Each load binds into fresh name tables and a fresh global object, as the runner's one load does.
class BindTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    if (GC_GetGlobalObject() != nullptr) {
      GC_Shutdown();
      GC_CollectNow();
      GC_Reset();
    }
    Variable_InitNameTables(0, 0, 0);
    Code_InitCompiledScriptInfo(&info_);
    GameData_SetCompiledInfo(&info_);
  }

  // Core's code entries keep pointing at the record, so it lives as long as the process.
  static inline CompiledScriptInfo info_{};
};

class BindFormatTest : public BindTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(BindFormatTest, ChainsCarryTheIdsOfTheNameTablesAndTheCompiledCode) {
  const uint8_t version = GetParam();
  ASSERT_TRUE(FirstPass(datapack::BuildGameData(DescribeCompiled(info_, version)))) << LastError();

  // Word layout of the spawn bytecode: one instruction + operand per variable, then per call,
  // then the first variable again.
  const ChunkAt codeChunk = FindChunk(image_, "CODE");
  CodeEntryList entries;
  ASSERT_TRUE(GameData_ReadCodeEntries(ChunkData(GameData_Tag("CODE"), image_.data() + codeChunk.data,
                                                 codeChunk.size, GameDataImage{image_.data(), image_.size()}),
                                       version >= 15, &entries));
  const uint32_t at = entries[size_t(CompiledCode_FindCodeIndex("qvl_Script_bt_spawn"))].bytecodeOffset;
  std::vector<const NameIdRecord*> variables;
  for (NameIdRecord** v = info_.variableNames; *v; ++v) variables.push_back(*v);
  const size_t calls = variables.size();

  // First pass (old format): each variable's places hold the id the name tables give the name,
  // access type kept.
  const auto operandOf = [&](size_t v) { return U32At(image_, at + (v < variables.size() ? v : calls + 2) * 8 + 4); };
  for (size_t v = 0; v <= variables.size(); ++v) {
    const char* name = variables[v % variables.size()]->name;
    SCOPED_TRACE(name);
    EXPECT_EQ(operandOf(v) & ~kVariableIdMask, kAccessBits) << "access type kept";
    if (version >= 15) continue;
    const int32_t id = Variable_FindOrAddGlobalName(name);
    EXPECT_GE(id, kFirstUserVariableId);
    EXPECT_EQ(operandOf(v) & kVariableIdMask, uint32_t(id) & kVariableIdMask);
  }

  ASSERT_TRUE(GameData_ProcessChunks(image_.data(), image_.size())) << LastError();

  // New format: the places hold the ids the compiled code's records are bound to, globals and
  // members alike, and the names reach them.
  for (size_t v = 0; version >= 15 && v <= variables.size(); ++v) {
    const NameIdRecord* record = variables[v % variables.size()];
    SCOPED_TRACE(record->name);
    EXPECT_GE(record->id, kFirstUserVariableId);
    EXPECT_EQ(operandOf(v) & kVariableIdMask, uint32_t(record->id) & kVariableIdMask);
    EXPECT_STREQ(Variable_GetName(record->id), record->name);
  }

  // The scripts table: the script's slot is its code index; events and global scripts leave theirs empty.
  const int32_t spawn = CompiledCode_FindCodeIndex("qvl_Script_bt_spawn");
  EXPECT_EQ(Script_FindIndex("qvl_Script_bt_spawn"), spawn);
  EXPECT_EQ(Script_Count(), info_.scriptCount);
  EXPECT_EQ(Script_Get(CompiledCode_FindCodeIndex("qvl_Object_obj_bt_Step_0")), nullptr);
  EXPECT_EQ(QVL_ENTRY(bt_spawn).Id(), kFirstScriptFunctionId + spawn);
  EXPECT_EQ(GameData_GlobalInitCodes(),
            (std::vector<uint32_t>{uint32_t(CompiledCode_FindCodeIndex("qvl_GlobalScript_bt_init"))}));

  // Called names: a builtin by its index, a script by its id; the chains and the compiled
  // code's records hold the same ids.
  int32_t builtin = -1;
  ASSERT_TRUE(Function_Find("show_message", &builtin));
  EXPECT_EQ(f_show.Id(), builtin);
  EXPECT_EQ(f_spawn.Id(), kFirstScriptFunctionId + spawn);
  size_t f = 0;
  for (NameIdRecord** record = info_.functionNames; *record; ++record, ++f) {
    SCOPED_TRACE((*record)->name);
    const uint32_t call = at + uint32_t(calls + f) * 8;
    if (version >= 15) {
      EXPECT_EQ(U32At(image_, call), 0x4D020000u) << "instruction untouched";
    }
    EXPECT_EQ(U32At(image_, call + 4), uint32_t((*record)->id));
  }

  // The compiled code's variables are members that the same names reach by name.
  EXPECT_EQ(Variable_FindSlot("bt_hp"), v_hp.Id());
  EXPECT_EQ(Variable_FindSlot("bt_speed"), v_speed.Id());
  EXPECT_EQ(Variable_FindSlot("bt_wave"), g_wave.Id());
  EXPECT_NE(v_hp.Id(), v_speed.Id());
}

INSTANTIATE_TEST_SUITE_P(Versions, BindFormatTest, ::testing::Values(uint8_t(14), uint8_t(17)),
                         [](const auto& p) { return "V" + std::to_string(int(p.param)); });

// The first pass keeps the variable names of the image without copying them; releasing the
// load state copies them, so the tables still know them once the image is gone.
TEST_F(BindTest, VariableNamesOfTheFirstPassOutliveTheImage) {
  ASSERT_TRUE(FirstPass(datapack::BuildGameData(DescribeCompiled(info_, 17)))) << LastError();
  std::vector<std::pair<std::string, int32_t>> ids;
  for (NameIdRecord** v = info_.variableNames; *v; ++v) ids.emplace_back((*v)->name, Variable_FindSlot((*v)->name));
  GameData_FreeLoadState();
  std::fill(image_.begin(), image_.end(), uint8_t('x'));
  image_.clear();
  image_.shrink_to_fit();
  for (const auto& [name, id] : ids) {
    if (id < kFirstUserVariableId) continue;  // a loader global: its position is no member id
    EXPECT_EQ(Variable_FindSlot(name.c_str()), id) << name;
    EXPECT_STREQ(Variable_GetMemberName(id), name.c_str());
  }
  EXPECT_FALSE(ids.empty());
}

// A second load in the same process, the global object kept from the first: the compiled names
// enter the tables again, before the variable chunk's names and after the chunks, and every
// record, chain and name keeps the id the first load gave it.
TEST_F(BindTest, ASecondLoadKeepingTheGlobalObjectBindsTheSameIds) {
  const std::vector<uint8_t> packed = datapack::BuildGameData(DescribeCompiled(info_, 17));
  ASSERT_TRUE(Load(packed)) << LastError();
  ASSERT_NE(GC_GetGlobalObject(), nullptr);
  std::vector<std::pair<const NameIdRecord*, int32_t>> first;
  for (NameIdRecord** v = info_.variableNames; *v; ++v) first.emplace_back(*v, (*v)->id);
  const std::vector<uint8_t> patched = image_;
  GameData_FreeLoadState();

  ASSERT_TRUE(Load(packed)) << LastError();
  EXPECT_EQ(image_, patched) << "the chains carry the same ids";
  for (const auto& [record, id] : first) {
    SCOPED_TRACE(record->name);
    EXPECT_GE(id, kFirstUserVariableId);
    EXPECT_EQ(record->id, id);
    EXPECT_EQ(Variable_FindSlot(std::string(record->name).c_str()), id);
    EXPECT_STREQ(Variable_GetName(id), record->name);
  }
  EXPECT_EQ(first.size(), 4u);
  GameData_FreeLoadState();
  Variable_InitNameTables(0, 0, 0);  // the tables let go of the compiled names without freeing them
  EXPECT_EQ(Variable_FindSlot("bt_hp"), -1);
}

TEST_F(BindTest, CodeEntriesMustNameTheCompiledCode) {
  const struct {
    const char* name;
    void (*damage)(datapack::GameDescription*);
    const char* expect;
  } cases[] = {
      {"unknown function", [](datapack::GameDescription* g) { g->code->entries[0].name = "qvl_Script_gone"; },
       "Error on load\nUnable to find function qvl_Script_gone\n"},
      {"swapped entries",
       [](datapack::GameDescription* g) { std::swap(g->code->entries[0].name, g->code->entries[1].name); },
       "Error on load\nCode entry 0 is qvl_Object_obj_bt_Step_0, which this runner holds as code entry 1\n"},
      {"one entry too many",
       [](datapack::GameDescription* g) {
         g->code->entries.push_back(datapack::CodeEntryInfo{});
         g->code->entries.back().name = "qvl_Script_extra";
       },
       "Unable to find function qvl_Script_extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    datapack::GameDescription game = DescribeCompiled(info_, 17);
    c.damage(&game);
    Errors().clear();
    EXPECT_FALSE(Load(datapack::BuildGameData(game)));
    EXPECT_NE(LastError().find(c.expect), std::string::npos) << LastError();
  }
}

// A function named by FUNC but known nowhere: the load reports it; under the runner's own
// handler the process ends with exit code 1.
datapack::GameDescription WithUnknownFunction(const CompiledScriptInfo& info) {
  datapack::GameDescription game = DescribeCompiled(info, 17);
  game.code->functions.push_back("no_such_function");
  return game;
}

TEST_F(BindTest, UnknownFunctionIsAFatalLoadError) {
  EXPECT_FALSE(Load(datapack::BuildGameData(WithUnknownFunction(info_))));
  EXPECT_EQ(LastError(), "Error on load\nUnable to find function no_such_function\n");
}

// Old-format VARI whose only record has no name text: nothing can be bound to it.
std::vector<uint8_t> NamelessVariable() {
  datapack::FormWriter form;
  datapack::HeaderInfo h;
  h.version = 14;
  h.gameName = "arena";
  datapack::WriteHeader(form.Add("GEN8"), h);
  datapack::Chunk& vari = form.Add("VARI");
  for (int i = 0; i < 3; ++i) {  // three records, so that the chunk is not too short to read
    vari.StringOrNull(i == 1 ? "" : "bt_hp");
    vari.U32(0);
    vari.U32(0);
  }
  form.AddStrings();
  return form.Build();
}

TEST_F(BindTest, NamelessVariableIsAFatalLoadError) {
  EXPECT_FALSE(FirstPass(NamelessVariable()));
  EXPECT_EQ(LastError(), "Error on load\nUnable to find variable \n");
}

// New format: the names before a record without a name text are entered, the names after it
// are not, and the load stops there.
TEST_F(BindTest, NamelessVariableStopsTheNewFormatNamesThere) {
  datapack::FormWriter form;
  datapack::HeaderInfo h;
  h.version = 17;
  h.gameName = "arena";
  datapack::WriteHeader(form.Add("GEN8"), h);
  datapack::Chunk& vari = form.Add("VARI");
  vari.U32(1);  // globals
  vari.U32(3);  // instance variables
  vari.U32(0);  // local maximum
  for (const char* name : {"bt_first", "", "bt_after"}) {
    vari.String(name);  // an empty text, not a null reference (which would end the list)
    vari.U32(0);  // instance type
    vari.U32(0);  // variable id
    vari.U32(0);  // references
    vari.U32(0);  // first reference
  }
  form.AddStrings();
  EXPECT_FALSE(FirstPass(form.Build()));
  EXPECT_EQ(LastError(), "Error on load\nUnable to find variable \n");
  EXPECT_GE(Variable_FindSlot("bt_first"), kFirstUserVariableId);
  EXPECT_EQ(Variable_FindSlot("bt_after"), -1);
}

using BindDeathTest = BindTest;

TEST_F(BindDeathTest, NamesThatCannotBeBoundEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GameData_SetFatalHandler(nullptr);
        FirstPass(NamelessVariable());
      },
      ::testing::ExitedWithCode(1), "Error on load\r?\nUnable to find variable");
  EXPECT_EXIT(
      {
        GameData_SetFatalHandler(nullptr);
        Load(datapack::BuildGameData(WithUnknownFunction(info_)));
      },
      ::testing::ExitedWithCode(1), "Error on load\r?\nUnable to find function no_such_function");
}

}  // namespace
