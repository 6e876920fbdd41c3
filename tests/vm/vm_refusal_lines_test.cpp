// Bytecode the runner's load check refuses, as an author meets it: vmasm and datapack refuse it
// when they assemble it, and the runner when the game loads, each naming the refused instruction's
// source line and its text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/runner_games.h"
#include "datapack/Chunks.h"
#include "datapack/Manifest.h"
#include "objects/Event_Class.h"
#include "vmasm/Assembler.h"
#include "vmasm/Command.h"

namespace {
namespace vm_refusal_lines_test {

class VMRefusalLinesTest : public testing_runner::RunnerFolderTest {
 protected:
  VMRefusalLinesTest() : RunnerFolderTest("vm_refusal_lines_test_") {}

  // "vmasm FILE -o OUT --builtins LIST" as a user runs it: its exit code and standard error.
  std::pair<int, std::string> Assemble(const std::string& file) {
    const std::string list = (dir_ / "builtin_list.txt").string();
    if (!std::filesystem::exists(list)) {
      EXPECT_EQ(testing_runner::RunRunner({"-builtinlist", list}), 0);
    }
    const std::string out = (dir_ / "out.bin").string();
    const char* argv[] = {"vmasm", file.c_str(), "-o", out.c_str(), "--builtins", list.c_str()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = vmasm::RunCommand(6, argv, nullptr);
    testing::internal::GetCapturedStdout();
    return {code, testing::internal::GetCapturedStderr()};
  }
  // "datapack" on a manifest whose "bytecode" is the file (and whose other keys are `more`).
  std::pair<int, std::string> Pack(const std::string& file, const std::string& more = "") {
    const std::string list = (dir_ / "code_list.txt").string();
    if (!std::filesystem::exists(list)) {
      EXPECT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
    }
    std::ofstream(dir_ / "game.json") << R"({"header": {"version": 17, "name": "bc_game"}, "bytecode": [")" << file
                                      << R"("], "rooms": [{"name": "rm_bc"}])" << more << "}";
    return testing_runner::PackWithCodeList((dir_ / "game.json").string(), (dir_ / "game.win").string(), list);
  }
  // The debug-information file beside "bytecode.win": the code's line table and source text for the
  // code entry at `index`, as the runner reads them to name a refused line.
  void WriteDebugFile(const vmasm::Result& code, uint32_t index) {
    datapack::DebugFileInfo debug;
    debug.entryIndexes.assign(size_t(index) + 1, 0);
    std::vector<uint32_t> lines;
    for (const vmasm::LineEntry& l : code.lines) {
      lines.push_back(l.codeOffset);
      lines.push_back(l.sourcePosition);
    }
    debug.records.push_back(lines);
    debug.sources.push_back(code.source);
    Write("bytecode.tddebug", datapack::BuildDebugFile(debug));
  }
};

using VMRefusalLinesDeathTest = VMRefusalLinesTest;

TEST_F(VMRefusalLinesTest, VmasmAndDatapackRefuseWhatTheRunnerWouldNamingTheLine) {
  const struct {
    const char* what;
    const char* text;
    const char* expect;
  } cases[] = {
      // A raw number where a call takes a value, in a file that is its own source text.
      {"a raw number given to a call",
       ".function qvl_Object_obj_bc_Create_0\n push.i 5\n call.i show_debug_message argc=1\n popz.v\n exit.i\n",
       "bytecode of qvl_Object_obj_bc_Create_0 refused: instruction at offset 8, line 3 (call.i show_debug_message "
       "argc=1), takes a value item where the stack holds another (a raw number)"},
      // A string where a call takes a value, in code with a source text of its own.
      {"a string given to a call, with source lines",
       "#| x = 1;\n#| show_debug_message(\"hi\");\n.function qvl_Object_obj_bc_Create_0\n.line 1\n push.i.e 1\n"
       " popz.i\n.line 2\n push.s \"hi\"\n call.i show_debug_message argc=1\n popz.v\n exit.i\n",
       "bytecode of qvl_Object_obj_bc_Create_0 refused: instruction at offset 16, line 2 "
       "(show_debug_message(\"hi\");), takes a value item where the stack holds another (a string)"},
      // A source text that names its file and lines with a directive.
      {"a line of another file",
       "#| x = 1;\n#| #line other.txt 10\n#| show_debug_message(5);\n.function qvl_Object_obj_bc_Create_0\n.line 3\n"
       " push.i 5\n call.i show_debug_message argc=1\n popz.v\n exit.i\n",
       "bytecode of qvl_Object_obj_bc_Create_0 refused: instruction at offset 8, line 11 of other.txt "
       "(show_debug_message(5);), takes a value item"},
      // Every entry point is checked, not the first alone.
      {"the second entry of a file",
       ".function qvl_Object_obj_bc_Create_0\n exit.i\n.function qvl_Script_bc_second\n push.d 1.5\n popz.s\n exit.i\n",
       "bytecode of qvl_Script_bc_second refused: instruction at offset 16, line 5 (popz.s), takes a string item "
       "where the stack holds another (a raw number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_ / "code.asm") << c.text;
    const auto [asmCode, asmErrors] = Assemble((dir_ / "code.asm").string());
    EXPECT_EQ(asmCode, 1);
    EXPECT_NE(asmErrors.find(std::string("vmasm: ") + (dir_ / "code.asm").string() + ": " + c.expect), std::string::npos)
        << asmErrors;
    const auto [packCode, packErrors] = Pack("code.asm");
    EXPECT_EQ(packCode, 1);
    EXPECT_NE(packErrors.find(std::string("bytecode[0]: \"code.asm\" ") + c.expect), std::string::npos) << packErrors;
  }
  // Code the check takes is assembled and packed.
  std::ofstream(dir_ / "code.asm") << ".function qvl_Object_obj_bc_Create_0\n push.i 5\n conv.i.v\n"
                                      " call.i show_debug_message argc=1\n popz.v\n exit.i\n";
  EXPECT_EQ(Assemble((dir_ / "code.asm").string()).first, 0);
  EXPECT_EQ(Pack("code.asm").first, 0);
}

// Branches that miss an instruction and calls of functions that do not exist: vmasm and datapack
// refuse them as the runner does, naming the line that holds the fault (the branch's own, not the
// one of the instruction it lands in). A script id has a script only in a game: vmasm, which packs
// no game, takes it; datapack checks it against the manifest's scripts.
TEST_F(VMRefusalLinesTest, BranchesIntoOperandsAndUnknownFunctionsAreRefusedAtTheirLine) {
  const struct {
    const char* what;
    const char* text;
    const char* vmasmExpect;  // null: vmasm assembles it
    const char* packExpect;
  } cases[] = {
      {"bt into push.l's operand",
       ".function qvl_Object_obj_bc_Create_0\n push.i.e 1\n bt 0x0c\n push.l 7\n popz.l\n exit.i\n",
       "branch at offset 4, line 3 (bt 0x0c), misses an instruction: its target 12 lies inside the instruction at "
       "offset 8",
       "branch at offset 4, line 3 (bt 0x0c), misses an instruction: its target 12 lies inside the instruction at "
       "offset 8"},
      {"bt into push.d's operand",
       ".function qvl_Object_obj_bc_Create_0\n push.i.e 1\n bt 0x0c\n push.d 1.5\n popz.d\n exit.i\n",
       "branch at offset 4, line 3 (bt 0x0c), misses an instruction: its target 12",
       "branch at offset 4, line 3 (bt 0x0c), misses an instruction: its target 12"},
      {"call.i of a name no function has",
       ".function qvl_Object_obj_bc_Create_0\n call.i #100050 argc=0\n popz.v\n exit.i\n",
       "call at offset 0, line 2 (call.i #100050 argc=0), names the unknown function #100050 (neither a builtin of the "
       "runner nor a script this file defines or the runner holds compiled)",
       "call at offset 0, line 2 (call.i #100050 argc=0), names the unknown function #100050 (neither a builtin of the "
       "runner nor a script or extension function of the game)"},
      {"bf into the second word of push.d's operand",
       ".function qvl_Object_obj_bc_Create_0\n push.i.e 1\n bf 0x10\n push.d 1.5\n popz.d\n exit.i\n",
       "branch at offset 4, line 3 (bf 0x10), misses an instruction: its target 16 lies inside the instruction at "
       "offset 8",
       "branch at offset 4, line 3 (bf 0x10), misses an instruction"},
      {"b into push.i's operand",
       ".function qvl_Object_obj_bc_Create_0\n b 0x08\n push.i 5\n popz.i\n exit.i\n",
       "branch at offset 0, line 2 (b 0x08), misses an instruction: its target 8 lies inside the instruction at offset 4",
       "branch at offset 0, line 2 (b 0x08), misses an instruction"},
      {"b into call.i's operand",
       ".function qvl_Object_obj_bc_Create_0\n b 0x08\n call.i show_debug_message argc=0\n popz.v\n exit.i\n",
       "branch at offset 0, line 2 (b 0x08), misses an instruction: its target 8 lies inside the instruction at offset 4",
       "branch at offset 0, line 2 (b 0x08), misses an instruction"},
      {"b into push.v's operand, in the second entry",
       ".function qvl_Object_obj_bc_Create_0\n exit.i\n.function qvl_Script_bc_second\n b 0x0c\n push.v self.$x$\n"
       " ret.v\n",
       "bytecode of qvl_Script_bc_second refused: branch at offset 4, line 4 (b 0x0c), misses an instruction: its "
       "target 12 lies inside the instruction at offset 8",
       "bytecode of qvl_Script_bc_second refused: branch at offset 4, line 4 (b 0x0c), misses an instruction"},
      {"b out of the code", ".function qvl_Object_obj_bc_Create_0\n push.i.e 1\n b 0x40\n exit.i\n",
       "branch at offset 4, line 3 (b 0x40), leaves the code (target 64)",
       "branch at offset 4, line 3 (b 0x40), leaves the code (target 64)"},
      {"call.i of a negative id", ".function qvl_Object_obj_bc_Create_0\n call.i -5 argc=0\n popz.v\n exit.i\n",
       "call at offset 0, line 2 (call.i -5 argc=0), names no function (id -5)",
       "call at offset 0, line 2 (call.i -5 argc=0), names no function (id -5)"},
      {"call.i of a script id the game does not have",
       ".function qvl_Object_obj_bc_Create_0\n call.i 100050 argc=0\n popz.v\n exit.i\n", nullptr,
       "call to non-existent script (call at offset 0, line 2 (call.i 100050 argc=0), id 100050)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_ / "code.asm") << c.text;
    const auto [asmCode, asmErrors] = Assemble((dir_ / "code.asm").string());
    if (c.vmasmExpect == nullptr) {
      EXPECT_EQ(asmCode, 0) << asmErrors;
    } else {
      EXPECT_EQ(asmCode, 1);
      EXPECT_NE(asmErrors.find(std::string("vmasm: ") + (dir_ / "code.asm").string() + ": "), std::string::npos)
          << asmErrors;
      EXPECT_NE(asmErrors.find(c.vmasmExpect), std::string::npos) << asmErrors;
    }
    const auto [packCode, packErrors] = Pack("code.asm");
    EXPECT_EQ(packCode, 1);
    EXPECT_NE(packErrors.find("bytecode[0]: \"code.asm\" bytecode of "), std::string::npos) << packErrors;
    EXPECT_NE(packErrors.find(c.packExpect), std::string::npos) << packErrors;
  }
  // The names datapack binds: a script of the manifest and a builtin of the runner's list.
  std::ofstream(dir_ / "code.asm") << ".function qvl_Object_obj_bc_Create_0\n call.i bc_helper argc=0\n popz.v\n"
                                      " call.i 100000 argc=0\n popz.v\n call.i show_debug_message argc=0\n popz.v\n"
                                      " exit.i\n.function qvl_Script_bc_helper\n push.i.e 1\n conv.i.v\n ret.v\n";
  EXPECT_EQ(Assemble((dir_ / "code.asm").string()).first, 0);
  const auto [scriptCode, scriptErrors] =
      Pack("code.asm", R"(, "scripts": [{"name": "bc_helper", "code": "qvl_Script_bc_helper"}])");
  EXPECT_EQ(scriptCode, 0) << scriptErrors;
  // Without the scripts the runner would not find the name.
  const auto [noScriptCode, noScriptErrors] = Pack("code.asm");
  EXPECT_EQ(noScriptCode, 1);
  EXPECT_NE(noScriptErrors.find("call at offset 0, line 2 (call.i bc_helper argc=0), names the unknown function "
                                "bc_helper"),
            std::string::npos) << noScriptErrors;
}

// The builtins a game may call are those the runner registers for its generation: datapack refuses a
// first-generation game that calls a second-generation builtin (which the runner would refuse as it
// loads the game) and packs what the runner loads.
TEST_F(VMRefusalLinesDeathTest, BuiltinsAreThoseOfTheGamesGeneration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    const char* generation;  // "header.secondGeneration"
    const char* builtin;
    const char* refusal;  // null: packed, and the runner loads it
  } cases[] = {
      {"a second-generation builtin in a second-generation game", "2", "sprite_get_speed", nullptr},
      {"a second-generation builtin in a first-generation game", "1", "sprite_get_speed",
       "(call.i sprite_get_speed argc=1), names the unknown function sprite_get_speed (neither a builtin the runner "
       "has for a first-generation game (\"header.secondGeneration\" below 2) nor a script or extension function "
       "of the game)"},
      {"a builtin of both in a first-generation game", "1", "sprite_get_width", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_ / "code.asm") << ".function qvl_Object_obj_bc_Create_0\n push.i 0\n conv.i.v\n call.i "
                                     << c.builtin << " argc=1\n popz.v\n exit.i\n";
    const std::string list = (dir_ / "code_list.txt").string();
    if (!std::filesystem::exists(list)) {
      EXPECT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
    }
    std::ofstream(dir_ / "game.json")
        << R"({"header": {"version": 17, "name": "bc_game", "secondGeneration": )" << c.generation
        << R"(}, "bytecode": ["code.asm"], "sprites": [{"name": "spr_bc"}],
              "objects": [{"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
              "rooms": [{"name": "rm_bc", "instances": [{"object": "obj_bc"}]}]})";
    const std::string game = (dir_ / "game.win").string();
    std::filesystem::remove(game);
    const auto [code, errors] = testing_runner::PackWithCodeList((dir_ / "game.json").string(), game, list);
    if (c.refusal != nullptr) {
      EXPECT_EQ(code, 1);
      EXPECT_NE(errors.find(c.refusal), std::string::npos) << errors;
      continue;
    }
    ASSERT_EQ(code, 0) << errors;
    EXPECT_EXIT(std::exit(testing_runner::RunRunner({"-game", game, "-headless", "-outputdebugstring"})),
                ::testing::ExitedWithCode(0), "");
  }
}

// The same faults in game data packed without the check, which the runner refuses as it loads the
// game: without source lines the refusal names the entry and the offset; with the debug file's
// lines, the line too.
TEST_F(VMRefusalLinesDeathTest, TheRunnerRefusesBranchesIntoOperandsAndUnknownFunctions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    const char* text;
    bool lines;
    const char* expect;
  } cases[] = {
      {"bt into push.l's operand", " push.i.e 1\n bt 0x0c\n push.l 7\n popz.l\n exit.i\n", false,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: branch at offset 4 misses an instruction: its target 12 "
       "lies inside the instruction at offset 8"},
      {"bt into push.d's operand", " push.i.e 1\n bt 0x0c\n push.d 1.5\n popz.d\n exit.i\n", false,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: branch at offset 4 misses an instruction: its target 12 "
       "lies inside the instruction at offset 8"},
      {"call.i of a name no function has", " call.i #100050 argc=0\n popz.v\n exit.i\n", false,
       "Error on load\r?\nUnable to find function #100050"},
      {"bt into push.d's operand, with the debug file's lines", " push.i.e 1\n bt 0x0c\n push.d 1.5\n popz.d\n exit.i\n",
       true,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: branch at offset 4, line 2 \\(bt 0x0c\\), misses an "
       "instruction: its target 12 lies inside the instruction at offset 8"},
      {"call.i of a script id the game does not have", " call.i 100050 argc=0\n popz.v\n exit.i\n", false,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: call to non-existent script \\(call at offset 0, id "
       "100050\\)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vmasm::Symbols symbols;
    symbols.referenceUnknownFunctions = true;
    const vmasm::Result code = vmasm::Assemble(c.text, symbols);
    ASSERT_TRUE(code.ok()) << code.error;
    static datapack::CodeEntryInfo entry;
    static std::vector<std::string> functions;
    entry = datapack::CodeEntryInfo{};
    entry.name = "qvl_Object_obj_bytecode_Create_0";
    entry.code.words = code.Words();
    functions.clear();
    for (const vmasm::Reference& ref : code.functionRefs) {
      entry.code.words[ref.word + 1] = 0;
      entry.code.functionRefs.push_back({ref.word, uint32_t(functions.size())});
      functions.push_back(ref.name);
    }
    const uint32_t index = uint32_t(testing_runner::CompiledEntries().size());
    datapack::ObjectInfo object;
    object.name = "obj_bytecode";
    object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, index, true});
    const std::string game = Write("bytecode.win", testing_runner::OneObjectGame("bytecode_game", object,
                                                                                 [](datapack::GameDescription& g) {
                                                                                   g.code->entries.push_back(entry);
                                                                                   g.code->functions = functions;
                                                                                 }));
    std::filesystem::remove(dir_ / "bytecode.tddebug");
    if (c.lines) WriteDebugFile(code, index);
    EXPECT_EXIT(std::exit(testing_runner::RunRunner({"-game", game, "-headless", "-outputdebugstring"})),
                ::testing::ExitedWithCode(1), c.expect);
  }
}

// Game data packed without the check (the writer library takes any words), its line table and
// source text in the debug-information file beside it: the runner's refusal names the line too.
TEST_F(VMRefusalLinesDeathTest, TheRunnersRefusalNamesTheLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const vmasm::Result code = vmasm::Assemble(
      "#| show_debug_message(5);\n.line 1\n push.i 5\n call.i 0 argc=1\n popz.v\n exit.i\n");
  ASSERT_TRUE(code.ok()) << code.error;
  static datapack::CodeEntryInfo entry;
  entry.name = "qvl_Object_obj_bytecode_Create_0";
  entry.code.words = code.Words();
  const uint32_t index = uint32_t(testing_runner::CompiledEntries().size());
  datapack::ObjectInfo object;
  object.name = "obj_bytecode";
  object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, index, true});
  const std::string game = Write("bytecode.win", testing_runner::OneObjectGame("bytecode_game", object,
                                                                               [](datapack::GameDescription& g) {
                                                                                 g.code->entries.push_back(entry);
                                                                               }));
  WriteDebugFile(code, index);
  EXPECT_EXIT(std::exit(testing_runner::RunRunner({"-game", game, "-headless", "-outputdebugstring"})),
              ::testing::ExitedWithCode(1),
              "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: instruction at offset 8, line 1 "
              "\\(show_debug_message\\(5\\);\\), takes a value item where the stack holds another \\(a raw number\\)");
}

}  // namespace vm_refusal_lines_test
}  // namespace
