// Packed games whose objects' events are bytecode, run as a user runs them: the entries after the
// runner's compiled ones bind to their bytecode, run in the interpreter (listed under "-vmtrace"),
// and bytecode the interpreter refuses or that fails while it runs is reported, never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "datapack/Chunks.h"
#include "datapack/Manifest.h"
#include "objects/Event_Class.h"
#include "vmasm/Assembler.h"

namespace {
namespace vm_game_test {

class VMGameTest : public testing_runner::RunnerFolderTest {
 protected:
  VMGameTest() : RunnerFolderTest("vm_game_test_") {}

  // A game of one room holding one instance of obj_bytecode, whose Create event is the assembled
  // text; the runner's compiled entries come first, the bytecode entry after them.
  std::string Pack(const std::string& assembly) {
    const vmasm::Result code = vmasm::Assemble(assembly);
    EXPECT_TRUE(code.ok()) << code.error;
    datapack::CodeEntryInfo entry;
    entry.name = "qvl_Object_obj_bytecode_Create_0";
    entry.code.words = code.Words();
    datapack::ObjectInfo object;
    object.name = "obj_bytecode";
    const uint32_t index = uint32_t(testing_runner::CompiledEntries().size());
    object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, index, true});
    g_entry = entry;
    return Write("bytecode.win", testing_runner::OneObjectGame("bytecode_game", object, [](datapack::GameDescription& g) {
                   g.code->entries.push_back(g_entry);
                 }));
  }

  static int Run(const std::string& game) {
    std::vector<std::string> args = {"runner", "-game", game, "-headless", "-outputdebugstring", "-vmtrace"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return Runner_Main(int(argv.size()), argv.data());
  }

  static inline datapack::CodeEntryInfo g_entry;
};

using VMGameDeathTest = VMGameTest;

TEST_F(VMGameDeathTest, ABytecodeEventRunsInTheInterpreter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack(" push.i.e -3\n popz.i\n b done\n push.i.e 9\ndone:\n exit.i\n");
  // The listing of the event shows it was run from the packed bytes.
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0),
              "Run_Start(.|\n)*push\\.i\\.e +-3(.|\n)*popz\\.i(.|\n)*b +0x00000010(.|\n)*exit\\.i");
}

TEST_F(VMGameDeathTest, BytecodeErrorsAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    const char* assembly;
    int exitCode;
    const char* expect;
  } cases[] = {
      // Refused while the game loads: the game does not start.
      {"a branch out of the code", " b 0x00000040\n", 1,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: branch at offset 0 leaves the code"},
      {"a call naming no function", " call.i -5 argc=0\n", 1,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: call at offset 0 names no function \\(id -5\\)"},
      // Fails while it runs: the runtime error names the fault.
      {"a pop below the activation", " popz.v\n", 1, "Stack underflow: popz at offset 0"},
      {"an instruction not yet run", " push.i.e 1\n push.i.e 2\n add.i.i\n", 1, "Unsupported instruction add"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string game = Pack(c.assembly);
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(c.exitCode), c.expect);
  }
}

}  // namespace vm_game_test
}  // namespace
