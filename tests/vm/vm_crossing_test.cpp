// Bytecode meeting the other kinds of code in packed games, run as a user runs them: the call
// stacks of errors and crashes hold every frame (compiled, bytecode, extension functions), scripts
// are named with or without their "qvl_Script_" prefix wherever a script is named, and what is
// certain from the code alone is refused when it is packed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Code_Error.h"
#include "objects/Instance_Class.h"
#include "platform/window.h"
#include "script/Script.h"
#include "vmasm/Assembler.h"
#include "vmasm/Command.h"

// The Create event of obj_stk starts its Alarm 0 (bytecode) on the next step.
QVL_EVENT(obj_stk, Create, 0) {
  QVL_FRAME;
  static_cast<CInstance*>(self)->SetAlarm(0, 1);
}
// A compiled script that bytecode calls and that fails.
QVL_SCRIPT(stk_fail) {
  QVL_FRAME;
  Code_ReportError("compiled failure");
  return result;
}
// A compiled script named as an extension's initialise function.
QVL_SCRIPT(vmc_names_init) {
  QVL_FRAME;
  std::fprintf(stderr, "compiled init\n");
  return result;
}

namespace {
namespace vm_crossing_test {

class VMCrossingTest : public testing_runner::RunnerFolderTest {
 protected:
  VMCrossingTest() : RunnerFolderTest("vm_crossing_test_") {}

  std::string CodeList() {
    const std::string list = (dir_ / "code_list.txt").string();
    if (!std::filesystem::exists(list)) {
      EXPECT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
    }
    return list;
  }
  // "datapack" on a manifest whose "bytecode" is the text (and whose other keys are `keys`): its exit
  // code and standard error; the game is dir_/game.win.
  std::pair<int, std::string> Pack(const std::string& assembly, const std::string& keys) {
    const std::string list = CodeList();
    std::ofstream(dir_ / "code.asm") << assembly;
    std::ofstream(dir_ / "game.json") << R"({"header": {"version": 17, "name": "crossing"}, "bytecode": ["code.asm"])"
                                      << keys << "}";
    return testing_runner::PackWithCodeList((dir_ / "game.json").string(), Game(), list);
  }
  std::string Game() const { return (dir_ / "game.win").string(); }
  // "vmasm code.asm -o out.bin --builtins LIST" (and more), as a user runs it: exit code and standard error.
  std::pair<int, std::string> Assemble(const std::string& assembly, std::vector<std::string> more = {}) {
    CodeList();  // the builtin list lies beside it
    std::ofstream(dir_ / "code.asm") << assembly;
    std::vector<std::string> args = {"vmasm", (dir_ / "code.asm").string(), "-o", (dir_ / "out.bin").string(),
                                     "--builtins", (dir_ / "builtin_list.txt").string()};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = vmasm::RunCommand(int(argv.size()), argv.data(), nullptr);
    testing::internal::GetCapturedStdout();
    return {code, testing::internal::GetCapturedStderr()};
  }
  // The runner on the game with no window, playing frame after frame until the game ends.
  static int Run(const std::string& game, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-game", game, "-outputdebugstring"};
    args.insert(args.end(), more.begin(), more.end());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    return testing_runner::RunRunner(args);
  }
};
using VMCrossingDeathTest = VMCrossingTest;

// The file of the stack tests: each line's number is its line in the file.
constexpr const char kStackCode[] =
    ".function qvl_Object_obj_stk_Alarm_0\n"             // 1
    " push.i.e 1\n"                                      // 2
    " conv.i.v\n"                                        // 3
    " push.s \"boom\"\n"                                 // 4
    " conv.s.v\n"                                        // 5
    " call.i show_error argc=2\n"                        // 6
    " popz.v\n"                                          // 7
    " exit.i\n"                                          // 8
    ".function qvl_Object_obj_stk_compiled_Create_0\n"   // 9
    " call.i stk_fail argc=0\n"                          // 10
    " popz.v\n"                                          // 11
    " exit.i\n"                                          // 12
    ".function qvl_Object_obj_stk_nested_Create_0\n"     // 13
    " push.i.e 1\n"                                      // 14
    " conv.i.v\n"                                        // 15
    " call.i bc_min argc=1\n"                            // 16
    " popz.v\n"                                          // 17
    " exit.i\n"                                          // 18
    ".function qvl_Script_bc_min args=1\n"               // 19
    " push.v arg.$argument1$\n"                          // 20
    " call.i min argc=1\n"                               // 21
    " ret.v\n"                                           // 22
    ".function qvl_Object_obj_stk_crash_Create_0\n"      // 23
    " call.i ext_crash argc=0\n"                         // 24
    " popz.v\n"                                          // 25
    " exit.i\n";                                         // 26

std::string StackGameKeys(const std::string& object) {
  return R"(, "scripts": [{"name": "stk_fail", "code": "qvl_Script_stk_fail"}, {"name": "bc_min", "code": "qvl_Script_bc_min"}],
    "extensions": [{"name": "Native", "folder": "Native", "files": [{"name": "pkgext.dll",
      "functions": [{"name": "ext_crash", "external": "pkg_crash", "id": 3}]}]}],
    "objects": [{"name": "obj_stk", "events": [{"type": "Create", "code": "qvl_Object_obj_stk_Create_0"},
                                               {"type": "Alarm", "subtype": 0, "code": "qvl_Object_obj_stk_Alarm_0"}]},
                {"name": "obj_stk_compiled", "events": [{"type": "Create", "code": "qvl_Object_obj_stk_compiled_Create_0"}]},
                {"name": "obj_stk_nested", "events": [{"type": "Create", "code": "qvl_Object_obj_stk_nested_Create_0"}]},
                {"name": "obj_stk_crash", "events": [{"type": "Create", "code": "qvl_Object_obj_stk_crash_Create_0"}]}],
    "rooms": [{"name": "rm_stk", "instances": [{"object": ")" + object + R"("}]}])";
}

// An uncaught error's report lists every running frame after its framed header, innermost first:
// the bytecode event that called show_error, a compiled script with the bytecode that called it,
// and a bytecode script with its bytecode caller (whose builtin's argument error names no reader's
// tag).
TEST_F(VMCrossingDeathTest, AnErrorsStackHoldsEveryFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::filesystem::copy_file(QVL_PACKAGE_EXTENSION, dir_ / "libpkgext.so", std::filesystem::copy_options::overwrite_existing);
  const struct {
    const char* what;
    const char* object;
    const char* expect;
  } cases[] = {
      {"show_error in a bytecode Alarm", "obj_stk",
       "boom(.|\n)*#{92}\r?\nqvl_Object_obj_stk_Alarm_0 \\(line 6\\)\r?\n"},
      {"a compiled script called from bytecode", "obj_stk_compiled",
       "compiled failure(.|\n)*#{92}\r?\nqvl_Script_stk_fail[^\n]*\nqvl_Object_obj_stk_compiled_Create_0 \\(line 10\\)\r?\n"},
      {"a bytecode script called from bytecode", "obj_stk_nested",
       "min argument 1 incorrect type \\(undefined\\) expecting a Number\r?\n at qvl_Script_bc_min \\(line 21\\)(.|\n)*"
       "#{92}\r?\nqvl_Script_bc_min \\(line 21\\)\r?\nqvl_Object_obj_stk_nested_Create_0 \\(line 16\\)\r?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [code, errors] = Pack(kStackCode, StackGameKeys(c.object));
    ASSERT_EQ(code, 0) << errors;
    EXPECT_EXIT(std::exit(Run(Game())), ::testing::ExitedWithCode(1), c.expect);
  }
}

// A crash inside an extension function that bytecode called: the report (on standard output and
// in "-minidumpdir") lists the stack as debug_get_callstack gives it and names the failing function.
TEST_F(VMCrossingDeathTest, ACrashInAnExtensionFunctionListsItsFrames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::filesystem::copy_file(QVL_PACKAGE_EXTENSION, dir_ / "libpkgext.so", std::filesystem::copy_options::overwrite_existing);
  const auto [code, errors] = Pack(kStackCode, StackGameKeys("obj_stk_crash"));
  ASSERT_EQ(code, 0) << errors;
  const std::filesystem::path dumps = dir_ / "dumps";
  const std::string console = (dir_ / "stdout.txt").string();
  const auto run = [&] {
    std::FILE* file = std::fopen(console.c_str(), "w");
    if (file == nullptr || dup2(fileno(file), STDOUT_FILENO) < 0) std::_Exit(3);
    std::exit(Run(Game(), {"-minidump", "-minidumpdir", dumps.string()}));
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
  const char* const expect = "QVL stack frame is!\next_crash\nqvl_Object_obj_stk_crash_Create_0:24\n"
                             "Failing function is\next_crash\n";
  std::ifstream out(console);
  const std::string printed((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_NE(printed.find(expect), std::string::npos) << printed;
  ASSERT_TRUE(std::filesystem::exists(dumps));
  size_t reports = 0;
  for (const auto& e : std::filesystem::directory_iterator(dumps)) {
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(expect), std::string::npos) << text;
    ++reports;
  }
  EXPECT_EQ(reports, 1u);
}


// The file of the name tests: an event that calls a script by the name CALLEE and ends the game, and
// the bytecode scripts an extension names as its initialise and finalise functions.
std::string NamesCode(const std::string& callee) {
  return ".function qvl_Object_obj_names_Create_0\n call.i " + callee +
         " argc=0\n popz.v\n call.i game_end argc=0\n popz.v\n exit.i\n"
         ".function qvl_Script_p4_bc_init\n push.s \"bc init\"\n conv.s.v\n call.i show_debug_message argc=1\n popz.v\n"
         " exit.i\n"
         ".function qvl_Script_p4_bc_final\n push.s \"bc final\"\n conv.s.v\n call.i show_debug_message argc=1\n popz.v\n"
         " exit.i\n";
}

// An extension's initialise and finalise functions that are scripts of the game (bytecode or
// compiled) are found by their names with or without the prefix, however the game's script slots
// store them, and bytecode calls the same scripts by either name: one name serves both.
TEST_F(VMCrossingDeathTest, ScriptsAreNamedWithOrWithoutTheirPrefix) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    const char* init;
    const char* final;
    const char* initSlot;   // the script slots' names
    const char* finalSlot;
    const char* callee;
    const char* expect;
  } cases[] = {
      {"the manifest names the scripts bare, the slots carry the prefix", "p4_bc_init", "p4_bc_final",
       "qvl_Script_p4_bc_init", "qvl_Script_p4_bc_final", "p4_bc_init", "\nbc init\n(.|\n)*\nbc init\n(.|\n)*\nbc final\n"},
      {"the manifest names the scripts with the prefix, the slots are bare", "qvl_Script_p4_bc_init",
       "qvl_Script_p4_bc_final", "p4_bc_init", "p4_bc_final", "qvl_Script_p4_bc_init",
       "\nbc init\n(.|\n)*\nbc init\n(.|\n)*\nbc final\n"},
      {"a compiled script, its slot bare", "vmc_names_init", "p4_bc_final", "vmc_names_init", "p4_bc_final",
       "qvl_Script_vmc_names_init", "\ncompiled init\n(.|\n)*\ncompiled init\n(.|\n)*\nbc final\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string initCode = std::string(c.initSlot).find("vmc_") != std::string::npos ? "qvl_Script_vmc_names_init"
                                                                                            : "qvl_Script_p4_bc_init";
    const std::string keys = std::string(R"(, "scripts": [{"name": ")") + c.initSlot + R"(", "code": ")" + initCode +
                             R"("}, {"name": ")" + c.finalSlot + R"(", "code": "qvl_Script_p4_bc_final"}],
      "extensions": [{"name": "Names", "folder": "Names", "files": [{"name": "names.qvl", "init": ")" + c.init +
                             R"(", "final": ")" + c.final + R"("}]}],
      "objects": [{"name": "obj_names", "events": [{"type": "Create", "code": "qvl_Object_obj_names_Create_0"}]}],
      "rooms": [{"name": "rm_names", "instances": [{"object": "obj_names"}]}])";
    const auto [code, errors] = Pack(NamesCode(c.callee), keys);
    ASSERT_EQ(code, 0) << errors;
    EXPECT_EXIT(std::exit(Run(Game())), ::testing::ExitedWithCode(0), c.expect);
  }
}

// vmasm takes a script of the file by either name, called before, after or inside its own code,
// and the runner's compiled scripts from the code list beside its builtin list or the one named.
TEST_F(VMCrossingTest, VmasmTakesEitherNameOfAScript) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> more;
    const char* refusal;  // null: assembled
  } cases[] = {
      {"a forward call by the prefixed name",
       ".function qvl_Object_obj_bc_Create_0\n call.i qvl_Script_b argc=0\n popz.v\n exit.i\n"
       ".function qvl_Script_b\n push.i.e 1\n conv.i.v\n ret.v\n",
       {}, nullptr},
      {"a backward call by the prefixed name",
       ".function qvl_Script_b\n push.i.e 1\n conv.i.v\n ret.v\n"
       ".function qvl_Object_obj_bc_Create_0\n call.i qvl_Script_b argc=0\n popz.v\n exit.i\n",
       {}, nullptr},
      {"a recursive call by the prefixed name", ".function qvl_Script_b\n call.i qvl_Script_b argc=0\n ret.v\n", {},
       nullptr},
      {"a call by the bare name", ".function qvl_Script_b\n call.i b argc=0\n ret.v\n", {}, nullptr},
      {"a compiled script of the code list beside the builtin list",
       ".function qvl_Object_obj_bc_Create_0\n call.i vmc_names_init argc=0\n popz.v\n"
       " call.i qvl_Script_stk_fail argc=0\n popz.v\n exit.i\n",
       {}, nullptr},
      {"a compiled script, with a code list that lacks it",
       ".function qvl_Object_obj_bc_Create_0\n call.i vmc_names_init argc=0\n popz.v\n exit.i\n",
       {"--code-list", "EMPTY"},
       "call at offset 0, line 2 (call.i vmc_names_init argc=0), names the unknown function vmc_names_init"},
      {"a code list that cannot be read", ".function qvl_Script_b\n call.i b argc=0\n ret.v\n",
       {"--code-list", "MISSING"}, "vmasm: cannot read "},
  };
  std::ofstream(dir_ / "empty.txt") << "# no compiled entries\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> more = c.more;
    for (std::string& m : more)
      if (m == "EMPTY") m = (dir_ / "empty.txt").string();
      else if (m == "MISSING") m = (dir_ / "missing.txt").string();
    const auto [code, errors] = Assemble(c.text, more);
    if (c.refusal == nullptr) {
      EXPECT_EQ(code, 0) << errors;
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_NE(errors.find(c.refusal), std::string::npos) << errors;
    }
  }
}

// What is certain from the code alone is refused when vmasm assembles it and when datapack packs
// it, at the line that holds the fault: a return or a branch that takes an item the stack does not
// hold, a call of more arguments than the stack holds, and (in a game, which vmasm does not know)
// an extension function the game does not have.
TEST_F(VMCrossingTest, CertainFaultsAreRefusedWhenPacked) {
  const struct {
    const char* what;
    const char* text;
    const char* vmasmRefusal;  // null: vmasm assembles it
    const char* packRefusal;
  } cases[] = {
      {"ret.v on an empty stack", ".function qvl_Object_obj_bc_Create_0\n ret.v\n",
       "instruction at offset 0, line 2 (ret.v), pops an item the stack does not hold (a stack underflow when it runs)",
       "instruction at offset 0, line 2 (ret.v), pops an item the stack does not hold"},
      {"bf on an empty stack", ".function qvl_Object_obj_bc_Create_0\n bf done\ndone:\n exit.i\n",
       "instruction at offset 0, line 2 (bf done), pops an item the stack does not hold",
       "instruction at offset 0, line 2 (bf done), pops an item the stack does not hold"},
      {"call.i with argc past the stack",
       ".function qvl_Object_obj_bc_Create_0\n push.i.e 1\n conv.i.v\n call.i show_debug_message argc=2\n popz.v\n"
       " exit.i\n",
       "instruction at offset 8, line 4 (call.i show_debug_message argc=2), calls with argc=2 where the stack holds 1 "
       "value (a stack underflow when it runs)",
       "instruction at offset 8, line 4 (call.i show_debug_message argc=2), calls with argc=2 where the stack holds 1 "
       "value"},
      // call.v takes the arguments, then the self and the method above them.
      {"call.v with fewer values than its argc and callee",
       ".function qvl_Object_obj_bc_Create_0\n push.i.e 1\n conv.i.v\n call.v argc=0\n popz.v\n exit.i\n",
       "instruction at offset 8, line 4 (call.v argc=0), calls with argc=0, taking 2 values (the arguments, then the self "
       "and the method above them), where the stack holds 1 value (a stack underflow when it runs)",
       "instruction at offset 8, line 4 (call.v argc=0), calls with argc=0, taking 2 values"},
      // A call that takes fewer arguments than were pushed leaves one; the loop meets itself with it.
      // The refusal names the line that pushed it, and what each path brings.
      {"an argument left by a call with a short argc",
       ".function qvl_Object_obj_bc_Create_0\ntop:\n push.i.e 1\n conv.i.v\n push.i.e 2\n conv.i.v\n"
       " call.i show_debug_message argc=1\n popz.v\n b top\n",
       "instruction at offset 4, line 4 (conv.i.v), pushes an item still on the stack where paths meet: offset 0 (line 3: "
       "push.i.e 1) is reached with differing stack items (through offset 28 (line 9: b top): a value; through the entry: "
       "nothing)",
       "instruction at offset 4, line 4 (conv.i.v), pushes an item still on the stack where paths meet"},
      // A with-block left by a forward branch with its record on the stack: the code after the block
      // would run as the block's instance.
      {"a branch out of a with-block past its popenv",
       ".function qvl_Object_obj_bc_Create_0\n push.i.e -1\n pushenv p\nb:\n b out\np:\n popenv b\nout:\n exit.i\n",
       "instruction at offset 8, line 5 (b out), leaves the with-block that begins at offset 4 (line 3: pushenv p) for "
       "offset 16 (line 9: exit.i) without its popenv (the code there would run as the block's instance)",
       "instruction at offset 8, line 5 (b out), leaves the with-block that begins at offset 4 (line 3: pushenv p)"},
      {"a dup past the stack", ".function qvl_Object_obj_bc_Create_0\n push.i.e 1\n dup.i low=2\n exit.i\n",
       "instruction at offset 4, line 3 (dup.i low=2), pops an item the stack does not hold",
       "instruction at offset 4, line 3 (dup.i low=2), pops an item the stack does not hold"},
      {"call.i of an extension function the game does not have",
       ".function qvl_Object_obj_bc_Create_0\n call.i 500003 argc=0\n popz.v\n exit.i\n", nullptr,
       "DoCall :: extension function 3 is not available (call at offset 0, line 2 (call.i 500003 argc=0), id 500003: "
       "the game has no extension function of that id)"},
  };
  const std::string room = R"(, "objects": [{"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
    "rooms": [{"name": "rm_bc", "instances": [{"object": "obj_bc"}]}])";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [asmCode, asmErrors] = Assemble(c.text);
    if (c.vmasmRefusal == nullptr) {
      EXPECT_EQ(asmCode, 0) << asmErrors;
    } else {
      EXPECT_EQ(asmCode, 1);
      EXPECT_NE(asmErrors.find(c.vmasmRefusal), std::string::npos) << asmErrors;
    }
    const auto [packCode, packErrors] = Pack(c.text, room);
    EXPECT_EQ(packCode, 1);
    EXPECT_NE(packErrors.find(c.packRefusal), std::string::npos) << packErrors;
  }
  // The extension function the game has is packed.
  const auto [code, errors] = Pack(".function qvl_Object_obj_bc_Create_0\n call.i 500003 argc=0\n popz.v\n exit.i\n",
                                   std::string(R"(, "extensions": [{"name": "Native", "folder": "Native", "files": [{"name": "pkgext.dll",
      "functions": [{"name": "ext_crash", "external": "pkg_crash", "id": 3}]}]}])") + room);
  EXPECT_EQ(code, 0) << errors;
}

// Code a packer would refuse, damaged in a packed game: the runtime error of an underflow names the
// line that holds the faulting instruction, in the script a call ran, with its caller below it.
TEST_F(VMCrossingDeathTest, AnUnderflowNamesItsOwnLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string caller =
      ".function qvl_Object_obj_bc_Create_0\n"  // 1
      " push.i.e 1\n"                           // 2
      " conv.i.v\n"                             // 3
      " push.i.e 2\n"                           // 4
      " conv.i.v\n"                             // 5
      " call.i bc_under argc=2\n"               // 6
      " call.i show_debug_message argc=1\n"     // 7
      " call.i game_end argc=0\n"               // 8
      " popz.v\n"                               // 9
      " exit.i\n"                               // 10
      ".function qvl_Script_bc_under args=2\n"  // 11
      " push.i.e 2\n"                           // 12
      " conv.i.v\n"                             // 13
      " push.i.e 3\n";                          // 14
  const std::string sound = caller + " conv.i.v\n mul.v.v\n ret.v\n";    // 15-17
  const std::string damaged = caller + " popz.i\n mul.v.v\n ret.v\n";    // the mul's second value popped
  const auto [code, errors] = Pack(sound, R"(, "scripts": [{"name": "bc_under", "code": "qvl_Script_bc_under"}],
    "objects": [{"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
    "rooms": [{"name": "rm_bc", "instances": [{"object": "obj_bc"}]}])");
  ASSERT_EQ(code, 0) << errors;
  // The words of lines 14-16, as packed and as damaged.
  const auto tail = [](const std::string& text) {
    vmasm::Symbols symbols;
    symbols.referenceUnknownFunctions = true;
    const vmasm::Result assembled = vmasm::Assemble(text, symbols);
    EXPECT_TRUE(assembled.ok()) << assembled.error;
    const std::vector<uint32_t> words = assembled.Words();
    if (words.size() < 4) return std::string();
    return std::string(reinterpret_cast<const char*>(words.data()) + (words.size() - 4) * 4, 12);
  };
  std::ifstream in(Game(), std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t found = 0;
  for (size_t at = image.find(tail(sound)); at != std::string::npos; at = image.find(tail(sound), at + 12), ++found)
    image.replace(at, 12, tail(damaged));
  ASSERT_EQ(found, 1u);
  std::ofstream(Game(), std::ios::binary) << image;
  EXPECT_EXIT(std::exit(Run(Game())), ::testing::ExitedWithCode(1),
              "Stack underflow: mul at offset [0-9]+ pops an item the stack does not hold\r?\n"
              " at qvl_Script_bc_under \\(line 16\\) -  mul\\.v\\.v\r?\n");
}

// A call with fewer or more arguments than the script declares leaves the caller's items as they
// were: the result takes the arguments' place and the caller's next operator finds its operands.
TEST_F(VMCrossingDeathTest, ACallOfAnyCountKeepsTheCallersItems) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string keys = R"(, "scripts": [{"name": "bc_three", "code": "qvl_Script_bc_three"}, {"name": "bc_one", "code": "qvl_Script_bc_one"}],
    "objects": [{"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
    "rooms": [{"name": "rm_bc", "instances": [{"object": "obj_bc"}]}])";
  const std::string two = " push.i.e 7\n conv.i.v\n push.i.e 5\n conv.i.v\n";
  const auto [code, errors] = Pack(
      ".function qvl_Object_obj_bc_Create_0\n push.i.e 10\n conv.i.v\n" + two +
          " call.i bc_three argc=2\n mul.v.v\n call.i show_debug_message argc=1\n popz.v\n"
          " push.i.e 10\n conv.i.v\n" + two + " call.i bc_one argc=2\n mul.v.v\n call.i show_debug_message argc=1\n"
          " popz.v\n call.i game_end argc=0\n popz.v\n exit.i\n"
          ".function qvl_Script_bc_three args=3\n push.v arg.$argument0$\n push.v arg.$argument1$\n add.v.v\n ret.v\n"
          ".function qvl_Script_bc_one args=1\n push.v arg.$argument0$\n push.v arg.$argument1$\n sub.v.v\n ret.v\n",
      keys);
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EXIT(std::exit(Run(Game())), ::testing::ExitedWithCode(0), "120\r?\n(.|\n)*-20\r?\n");
}

}  // namespace vm_crossing_test
}  // namespace
