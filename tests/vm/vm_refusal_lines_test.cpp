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
    if (!std::filesystem::exists(list)) { EXPECT_EQ(testing_runner::RunRunner({"-builtinlist", list}), 0); }
    const std::string out = (dir_ / "out.bin").string();
    const char* argv[] = {"vmasm", file.c_str(), "-o", out.c_str(), "--builtins", list.c_str()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = vmasm::RunCommand(6, argv, nullptr);
    testing::internal::GetCapturedStdout();
    return {code, testing::internal::GetCapturedStderr()};
  }
  // "datapack" on a manifest whose "bytecode" is the file.
  std::pair<int, std::string> Pack(const std::string& file) {
    const std::string list = (dir_ / "code_list.txt").string();
    if (!std::filesystem::exists(list)) { EXPECT_EQ(testing_runner::RunRunner({"-codelist", list}), 0); }
    std::ofstream(dir_ / "game.json") << R"({"header": {"version": 17, "name": "bc_game"}, "bytecode": [")" << file
                                      << R"("], "rooms": [{"name": "rm_bc"}]})";
    return testing_runner::PackWithCodeList((dir_ / "game.json").string(), (dir_ / "game.win").string(), list);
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
  EXPECT_EXIT(std::exit(testing_runner::RunRunner({"-game", game, "-headless", "-outputdebugstring"})),
              ::testing::ExitedWithCode(1),
              "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: instruction at offset 8, line 1 "
              "\\(show_debug_message\\(5\\);\\), takes a value item where the stack holds another \\(a raw number\\)");
}

}  // namespace vm_refusal_lines_test
}  // namespace
