// Bytecode of a game calling the text library's compiled scripts by name, packed and run as a user
// packs and runs a game: the script gets the arguments and the bytecode its result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/runner_games.h"

namespace {
namespace bytecode_calls_test {

class TextlibBytecodeTest : public testing_runner::RunnerFolderTest {
 protected:
  TextlibBytecodeTest() : RunnerFolderTest("textlib_bytecode_") {}
};
using TextlibBytecodeDeathTest = TextlibBytecodeTest;

// The library's array search, listed in the manifest's scripts, called by bytecode with an array of
// 7, 20, 7: 20 is found at 1 and 5 is not there (-1).
TEST_F(TextlibBytecodeDeathTest, BytecodeCallsTheLibrarysCompiledScriptsByName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  const std::string find = " push.v self.$values$\n call.i qvl_Script___zavadizi_array_find_index argc=2\n"
                           " call.i show_debug_message argc=1\n popz.v\n";
  std::ofstream(dir_ / "find.asm") << ".function qvl_Object_obj_find_Create_0\n"
                                      " push.i.e 7\n conv.i.v\n push.i.e 3\n conv.i.v\n call.i array_create argc=2\n"
                                      " pop.v.v self.$values$\n"
                                      " push.i.e 20\n conv.i.v\n push.i.e 1\n conv.i.v\n push.v self.$values$\n"
                                      " call.i array_set argc=3\n popz.v\n"
                                      " push.i.e 20\n conv.i.v\n" + find + " push.i.e 5\n conv.i.v\n" + find + " exit.i\n";
  std::ofstream(dir_ / "find.json") << R"({"header": {"version": 17, "name": "find"}, "bytecode": ["find.asm"],
    "scripts": [{"name": "qvl_Script___zavadizi_array_find_index", "code": "qvl_Script___zavadizi_array_find_index"}],
    "objects": [{"name": "obj_find", "events": [{"type": "Create", "code": "qvl_Object_obj_find_Create_0"}]}],
    "rooms": [{"name": "rm_find", "instances": [{"object": "obj_find"}]}]})";
  const std::string in = (dir_ / "find.json").string(), out = (dir_ / "find.win").string();
  const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EXIT(std::exit(testing_runner::RunRunner({"-game", out, "-headless", "-outputdebugstring"})),
              ::testing::ExitedWithCode(0), "\n1\n-1\n");
}

// A game that names some of the library's scripts but not the library: a script that needs another
// of the library's scripts, called from bytecode, is an error naming both and the library's folder,
// and the game ends as an error ends it (no crash).
TEST_F(TextlibBytecodeDeathTest, AScriptWithoutItsLibraryIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  const struct {
    const char* script;
    const char* needs;
  } rows[] = {
      {"zavadizi_color_get", "qvl_Script___zavadizi_config_colours"},
      {"string_length_zavadizi", "qvl_Script_zavadizi"},
      {"zavadizi_font_exists", "qvl_Script___zavadizi_get_font_data_map"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    const std::string name = std::string("qvl_Script_") + row.script;
    std::ofstream(dir_ / "lib.asm") << ".function qvl_Object_obj_lib_Create_0\n push.s \"red\"\n conv.s.v\n call.i "
                                    << name << " argc=1\n popz.v\n exit.i\n";
    std::ofstream(dir_ / "lib.json") << R"({"header": {"version": 17, "name": "lib"}, "bytecode": ["lib.asm"],
      "scripts": [{"name": ")" << name << R"(", "code": ")" << name << R"("}],
      "objects": [{"name": "obj_lib", "events": [{"type": "Create", "code": "qvl_Object_obj_lib_Create_0"}]}],
      "rooms": [{"name": "rm_lib", "instances": [{"object": "obj_lib"}]}]})";
    const std::string in = (dir_ / "lib.json").string(), out = (dir_ / "lib.win").string();
    const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
    ASSERT_EQ(code, 0) << errors;
    EXPECT_EXIT(std::exit(testing_runner::RunRunner({"-game", out, "-headless", "-outputdebugstring"})),
                ::testing::ExitedWithCode(1),
                name + " needs " + row.needs + ", a script of the library in scripts/textlib, which this game does not "
                "hold: the game's manifest does not name the library");
  }
}

}  // namespace bytecode_calls_test
}  // namespace
