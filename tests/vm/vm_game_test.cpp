// Packed games whose objects' events are bytecode, run as a user runs them: the entries after the
// runner's compiled ones bind to their bytecode, run in the interpreter (listed under "-vmtrace"),
// and bytecode the interpreter refuses or that fails while it runs is reported, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "data/GameData_DebugInfo.h"
#include "datapack/Chunks.h"
#include "datapack/Command.h"
#include "datapack/Manifest.h"
#include "objects/Event_Class.h"
#include "platform/window.h"
#include "script/Script.h"
#include "vmasm/Assembler.h"

QVL_FUNCTION(ext_add);  // the native package's function
QVL_FUNCTION(script_execute);
QVL_FUNCTION(bc_sum);  // a script of the game whose code is bytecode
QVL_FUNCTION(script_execute_ext);
QVL_FUNCTION(script_exists);
QVL_FUNCTION(script_get_name);
QVL_FUNCTION(method);
QVL_FUNCTION(array_push);
QVL_FUNCTION(array_create);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(json_parse);
QVL_FUNCTION(variable_clone);
QVL_FUNCTION(weak_ref_create);
QVL_FUNCTION(show_debug_message);
QVL_FUNCTION(string);
QVL_FUNCTION(array_map);
QVL_FUNCTION(array_sort);
QVL_FUNCTION(method_get_index);
QVL_FUNCTION(layer_create);
QVL_FUNCTION(layer_sequence_create);
QVL_FUNCTION(asset_get_index);
QVL_FUNCTION(game_end);
QVL_VARIABLE(ref);
QVL_VARIABLE(b);
QVL_VARIABLE(vmc_ext_steps);

namespace {
namespace vm_game_test {

// The line a compiled caller writes for one call: what it called and the value it got.
void ShowCall(const char* what, const script::Value& v) {
  if (v.Kind() == kKindNumber)
    std::fprintf(stderr, "%s = %g\n", what, v.Real());
  else
    std::fprintf(stderr, "%s gave kind %u\n", what, v.Kind());
}

}  // namespace vm_game_test
}  // namespace

// A compiled script that bytecode calls: 10 a + b, which shows the order of its arguments.
QVL_SCRIPT(vmc_sum) {
  QVL_FRAME;
  return script::Return(result, script::Arg(argc, argv, 0) * script::Value(10) + script::Arg(argc, argv, 1));
}

// Compiled code calling by id: the package's function and the game's bytecode script, each by its
// name, as a function value holding its id and through script_execute.
QVL_EVENT(obj_vmc_calls, Create, 0) {
  QVL_FRAME;
  using script::Call;
  using script::Value;
  using vm_game_test::ShowCall;
  ShowCall("ext_add by name", Call(self, other, fn_ext_add, 2.5, 1.25));
  ShowCall("ext_add as a value", script::CallValue(self, other, Value(fn_ext_add.id), 2.5, 1.25));
  ShowCall("ext_add by script_execute", Call(self, other, fn_script_execute, fn_ext_add.id, 2.5, 1.25));
  ShowCall("bc_sum by name", Call(self, other, fn_bc_sum, 4, 2));
  ShowCall("bc_sum as a value", script::CallValue(self, other, Value(fn_bc_sum.id), 4, 2));
  ShowCall("bc_sum by script_execute", Call(self, other, fn_script_execute, fn_bc_sum.id, 4, 2));
}
// An id past the package's functions, as a function value and through script_execute.
QVL_EVENT(obj_vmc_badvalue, Create, 0) {
  QVL_FRAME;
  script::CallValue(self, other, script::Value(500009), 1);
}
QVL_EVENT(obj_vmc_badexecute, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_script_execute, 500009, 1);
}

// Every builtin that takes a script takes a script id and a method alike, for a script whose code
// is bytecode and for a compiled one; a value that is neither is refused, naming the builtin.
QVL_FUNCTION(vmc_sum);
QVL_EVENT(obj_vmc_values, Create, 0) {
  QVL_FRAME;
  using script::Call;
  using script::Value;
  const auto show = [](const char* what, const char* form, const Value& v) {
    if (v.Kind() == kKindString)
      std::fprintf(stderr, "%s of %s = %s\n", what, form, v.Text());
    else
      vm_game_test::ShowCall((std::string(what) + " of " + form).c_str(), v);
  };
  for (const script::Function* script : {&fn_bc_sum, &fn_vmc_sum}) {
    const Value id(script->id);
    const Value method = Call(self, other, fn_method, Value::Undefined(), id);
    const Value rebound = Call(self, other, fn_method, Value::Undefined(), method);
    const std::pair<const char*, Value> forms[] = {{"id", id}, {"method", method}, {"rebound", rebound}};
    for (const auto& [form, f] : forms) {
      Value pair = Call(self, other, fn_array_create, 0);
      Call(self, other, fn_array_push, pair, 4, 2);
      show("script_execute", form, Call(self, other, fn_script_execute, f, 4, 2));
      show("script_execute_ext", form, Call(self, other, fn_script_execute_ext, f, pair));
      show("script_exists", form, Call(self, other, fn_script_exists, f));
      show("script_get_name", form, Call(self, other, fn_script_get_name, f));
    }
  }
  const auto refused = [&](const char* what, auto&& call) {
    script::TryCatch(call, [&](const Value& e) {
      std::fprintf(stderr, "%s: %s\n", what, Call(self, other, fn_variable_struct_get, e, "message").Text());
    });
  };
  const Value name("bc_sum");
  refused("script_execute", [&] { Call(self, other, fn_script_execute, name, 4, 2); });
  refused("script_execute_ext", [&] { Call(self, other, fn_script_execute_ext, name, Call(self, other, fn_array_create, 0)); });
  refused("script_exists", [&] { Call(self, other, fn_script_exists, name); });
  refused("script_get_name", [&] { Call(self, other, fn_script_get_name, Value::Undefined()); });
  refused("method", [&] { Call(self, other, fn_method, Value::Undefined(), name); });
}

// Structs the engine builds (a parsed one, a compiled script's new struct), their clones and what
// their weak references hold print as struct literals print: each line shows a struct, then the
// same struct inside an array and as string() gives it.
QVL_EVENT(obj_vmc_structs, Create, 0) {
  QVL_FRAME;
  using script::Call;
  using script::Value;
  Value made = script::NewStruct();
  script::Target(made, var_b) = 2;
  const Value parsed = Call(self, other, fn_json_parse, "{\"a\":1}");
  const Value structs[] = {parsed, made, Call(self, other, fn_variable_clone, parsed),
                           script::Target(Call(self, other, fn_weak_ref_create, made), var_ref).Get()};
  for (const Value& v : structs) {
    Value inArray = Call(self, other, fn_array_create, 0);
    Call(self, other, fn_array_push, inArray, v);
    Call(self, other, fn_show_debug_message, v);
    Call(self, other, fn_show_debug_message, inArray);
    Call(self, other, fn_show_debug_message, Call(self, other, fn_string, v));
  }
}

// An extension function given as a value, as a script passes one: its id and a method made of it are
// taken wherever a builtin takes code to run (array_map, array_sort, method, script_exists,
// script_get_name, method_get_index), and a sequence's moment naming one runs it. Each line shows what
// a call gave.
QVL_EVENT(obj_vmc_extvalues, Create, 0) {
  QVL_FRAME;
  using script::Call;
  using script::Value;
  const Value id(fn_ext_add.id);
  Value numbers = Call(self, other, fn_array_create, 0);
  Call(self, other, fn_array_push, numbers, 3, 1, 2);
  // array_map calls it with each element and its index: 3 + 0, 1 + 1, 2 + 2.
  Call(self, other, fn_show_debug_message, Call(self, other, fn_array_map, numbers, id));
  // a + b is above 0 for every pair: the comparator runs, whatever order it leaves.
  Call(self, other, fn_array_sort, numbers, id);
  Call(self, other, fn_show_debug_message, "sorted");
  const Value method = Call(self, other, fn_method, Value::Undefined(), id);
  vm_game_test::ShowCall("the method of ext_add", script::CallValue(self, other, method, 2.5, 1.25));
  vm_game_test::ShowCall("method_get_index", Call(self, other, fn_method_get_index, method));
  vm_game_test::ShowCall("script_exists", Call(self, other, fn_script_exists, id));
  std::fprintf(stderr, "script_get_name of the id = %s\n", Call(self, other, fn_script_get_name, id).Text());
  std::fprintf(stderr, "script_get_name of the method = %s\n", Call(self, other, fn_script_get_name, method).Text());
  const Value layer = Call(self, other, fn_layer_create, 0, "lay_ext");
  Call(self, other, fn_layer_sequence_create, layer, 0, 0, Call(self, other, fn_asset_get_index, "seq_ext"));
  script::Member(self, var_vmc_ext_steps) = 0;
}

// The sequence's moment at frame 2 fires within the first steps; the game ends at step 6.
QVL_EVENT(obj_vmc_extvalues, Step, 0) {
  QVL_FRAME;
  const double step = script::Member(self, var_vmc_ext_steps).Get().Real() + 1;
  script::Member(self, var_vmc_ext_steps) = step;
  if (step == 6) script::Call(self, other, fn_game_end);
}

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
  static inline std::vector<datapack::CodeEntryInfo> g_entries;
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
      // Refusals of what the handlers would report give the handlers' texts.
      {"a call naming no script", " call.i 100077 argc=0\n popz.v\n exit.i\n", 1,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: call to non-existent script \\(call at offset 0, id 100077\\)"},
      {"push.b past the builtin variables", "[0] 0 : 000005c39f8601a0 push.b.v\n popz.v\n exit.i\n", 1,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: DoPushBuiltin :: variable index is out of range 99999 max "
       "is [0-9]+ \\(push.b at offset 0\\)"},
      // Items of one type taken as another: the double's bits would be released as a string or
      // read as a value.
      {"a double popped as a string", " push.d 1.5\n popz.s\n", 1,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: instruction at offset 12 takes a string item where "
       "the stack holds another"},
      {"doubles added as values", " push.d 1.5\n push.d 2.5\n add.v.v\n popz.v\n", 1,
       "refused: instruction at offset 24 takes a value item where the stack holds another"},
      // A string handed to a call (which takes values) without conv.s.v: the item's type is wrong,
      // although the stack is also short of a value's bytes.
      {"a string given to a call", " push.s \"hi\"\n call.i 0 argc=1\n popz.v\n exit.i\n", 1,
       "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: instruction at offset 8 takes a value item where the "
       "stack holds another \\(a string\\)"},
      {"strings returned as a value", " push.s \"x\"\n push.s \"y\"\n ret.v\n", 1,
       "refused: instruction at offset 16 takes a value item where the stack holds another"},
      {"a string converted as a double", " push.s \"x\"\n conv.d.v\n", 1,
       "refused: instruction at offset 8 takes a raw item where the stack holds another"},
      {"doubles duplicated as a value", " push.d 1.5\n push.d 2.5\n dup.v\n", 1,
       "refused: instruction at offset 24 duplicates items other than its type names"},
      {"half a value taken as an int", " push.d 1.5\n conv.d.v\n popz.i\n popz.i\n", 1,
       "refused: instruction at offset 16 takes a raw item where the stack holds another"},
      {"a loop that grows the stack", "top:\n push.d 1.0\n b top\n", 1,
       "refused: instruction at offset 0 pushes an item still on the stack where paths meet: offset 0 is reached with "
       "differing stack items \\(through offset 12: raw numbers of 8 bytes; through the entry: nothing\\)"},
      {"a swap that splits a value", " push.d 1.5\n conv.d.v\n push.i.e 1\n pop.e.i low=2\n popz.v\n", 1,
       "refused: instruction at offset 20 moves part of an item or an item other than its type names"},
      {"a swap whose move drops a string", " push.s \"x\"\n push.i.e 1\n pop.e.i low=0x0300\n", 1,
       "refused: instruction at offset 12 drops a string, a value or a with-block's record from the stack"},
      // Fails while it runs: the runtime error names the fault.
      {"a pop below the activation", " popz.v\n", 1, "Stack underflow: popz at offset 0"},
      {"an unknown break operation", " break -11\n", 1, "Unhandled break instruction fffffff5"},
      {"a swap of doubles", " push.d 1.0\n push.d 2.0\n dup.d low=0x8801\n", 1,
       "Argument type 0 currently unhandled by DoDup swap mode"},
      {"an order of text and number", " push.s \"x\"\n push.d 1.0\n set.d.s lt\n", 1,
       "unable to convert string \".*\" to float"},
      {"a dup below the activation", " push.i.e 1\n dup.i low=2\n", 1, "Stack underflow: dup at offset 4"},
      {"a conversion to a debugger string", " push.i.e 1\n conv.i.ds\n", 1, "DoConv :: Execution Error"},
      {"a pop swap below the activation", " push.i.e 1\n conv.i.v\n pop.e.v low=4\n", 1, "Stack underflow: pop at offset 8"},
      // Without debug information the report names the code alone.
      {"a divide by zero", " push.i.e 1\n push.i.e 0\n div.i.i\n", 1,
       "action number 1\r?\nof Create Event\r?\nfor object obj_bytecode:\r?\n\r?\n\r?\nDoDiv :: Divide by zero\r?\n"
       "at qvl_Object_obj_bytecode_Create_0\r?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string game = Pack(c.assembly);
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(c.exitCode), c.expect);
  }
}

// Two entries of one code block that claim different lengths: the Create event's entry owns the
// block, the Step event's shares it from offset 8. The Step event's entry is made last and bound
// first, so the block's tables are made for 12 bytes; the Create event's entry, its length word
// raised to 16 in the file (the extra word the next block's whole instruction), claims more than
// that block and stops the load with the entry named.
TEST_F(VMGameDeathTest, AnEntryLongerThanItsCodeBlockIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint32_t parent = uint32_t(testing_runner::CompiledEntries().size());
  datapack::CodeEntryInfo event, child, after;
  event.name = "qvl_Object_obj_bytecode_Create_0";
  event.code.words = vmasm::Assemble(" push.i.e 1\n popz.i\n exit.i\n").Words();
  child.name = "qvl_Object_obj_bytecode_Step_0";
  child.parent = int32_t(parent);
  child.offsetInParent = 8;
  after.name = "qvl_Script_bytecode_after";
  after.code.words = vmasm::Assemble(" exit.i\n").Words();
  ASSERT_EQ(event.code.words.size(), 3u);
  ASSERT_EQ(after.code.words.size(), 1u);
  datapack::ObjectInfo object;
  object.name = "obj_bytecode";
  object.events.push_back(datapack::ObjectEventInfo{kEventCreate, 0, parent, true});
  object.events.push_back(datapack::ObjectEventInfo{kEventStep, 0, parent + 1, true});
  g_entries = {event, child, after};
  std::vector<uint8_t> image = testing_runner::OneObjectGame("bytecode_game", object, [](datapack::GameDescription& g) {
    for (const datapack::CodeEntryInfo& e : g_entries) g.code->entries.push_back(e);
  });
  // The Create event's record: its offset in the CODE chunk's table, its length the word after its name.
  const auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, image.data() + at, 4);
    return v;
  };
  size_t code = 0;
  for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + u32(pos + 4))
    if (std::memcmp(image.data() + pos, "CODE", 4) == 0) code = pos + 8;
  ASSERT_NE(code, 0u);
  const size_t length = u32(code + 4 + 4 * parent) + 4;
  ASSERT_EQ(u32(length), 12u);
  const std::string intact = Write("intact.win", image);
  const uint32_t longer = 16;
  std::memcpy(image.data() + length, &longer, 4);
  const std::string game = Write("longer.win", image);
  EXPECT_EXIT(std::exit(Run(intact)), ::testing::ExitedWithCode(0), "Run_Start");
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1),
              "Bytecode of qvl_Object_obj_bytecode_Create_0 refused: longer than its code block");
}

// A manifest's "bytecode" file packed by the datapack command against the runner's code list:
// its functions join the code entries after the compiled ones, its line table and the name of the
// room instance's creation code go to the ".tddebug" file beside the game data, and the runner
// plays the game running them.
TEST_F(VMGameDeathTest, AManifestsBytecodeFilesPackAndPlay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  {
    std::vector<std::string> args = {"runner", "-codelist", list};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
  }
  std::ofstream(dir_ / "events.asm") << "#| x = 1\n#| y = 2\n"
                                        ".function qvl_Object_obj_bc_Create_0\n"
                                        ".line 1\n push.i.e 5\n popz.i\n"
                                        ".line 2\n b over\n push.s \"hello\"\n popz.s\nover:\n exit.i\n"
                                        ".function qvl_Script_bc_helper args=2 locals=1\n"
                                        " push.i.e 6\n conv.i.v\n ret.v\n"
                                        ".function qvl_RoomCC_rm_bc_0\n exit.i\n";
  const auto pack = [&](const std::string& bytecode) {
    const std::string manifest = R"({"header": {"version": 17, "name": "bc_game"}, "bytecode": [)" + bytecode +
                                 R"(], "objects": [{"name": "obj_bc", "events": [{"type": "Create",
      "code": "qvl_Object_obj_bc_Create_0"}]}], "rooms": [{"name": "rm_bc", "instances": [{"object": "obj_bc"},
      {"object": "obj_bc", "creationCode": "qvl_RoomCC_rm_bc_0"}]}]})";
    std::ofstream(dir_ / "bc.json") << manifest;
    const std::string in = (dir_ / "bc.json").string(), out = (dir_ / "bc.win").string();
    return testing_runner::PackWithCodeList(in, out, list);
  };
  const auto [code, errors] = pack(R"("events.asm")");
  ASSERT_EQ(code, 0) << errors;
  // The line table the runner's debug-file reader gives the entry is the assembled one.
  std::ifstream debugFile(dir_ / "bc.tddebug", std::ios::binary);
  const std::vector<uint8_t> debug((std::istreambuf_iterator<char>(debugFile)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(DebugInfo_Load(debug.data(), debug.size()));
  const int32_t index = int32_t(testing_runner::CompiledEntries().size());
  const uint8_t* record = DebugInfo_FindForCode(index);
  ASSERT_NE(record, nullptr);
  uint32_t words[5];
  std::memcpy(words, record, sizeof words);
  EXPECT_EQ(words[0], 4u);  // two {offset, position} pairs
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[3], 8u);  // line 2 starts at the branch
  EXPECT_GT(words[4], words[2]);
  EXPECT_EQ(DebugInfo_FindForCode(index + 1), record);  // the helper shares the block's table
  // The room's one instance with creation code has that code's name listed for the debugger.
  ASSERT_EQ(DebugInfo_InstanceCount(), 1u);
  EXPECT_STREQ(DebugInfo_InstanceCodeName(0), "qvl_RoomCC_rm_bc_0");
  DebugInfo_Free();
  EXPECT_EXIT(std::exit(Run((dir_ / "bc.win").string())), ::testing::ExitedWithCode(0),
              "push\\.i\\.e +5(.|\n)*push\\.s +\"hello\"(.|\n)*exit\\.i");

  // A file the assembler refuses stops the pack with its line.
  std::ofstream(dir_ / "bad.asm") << ".function qvl_Script_bad\n push.i.e 1\n frobnicate\n";
  const auto [badCode, badErrors] = pack(R"("bad.asm")");
  EXPECT_EQ(badCode, 1);
  EXPECT_NE(badErrors.find("bytecode[0]: \"bad.asm\" line 3: "), std::string::npos) << "[" << badErrors << "]";
}

// Variable access through the scopes that name instances, in a packed room: an object index, an
// instance id in the word and as a value on the stack, every instance of an object, and self. The
// event divides 1 by (the sum of what it read - 23): only right reads reach the divide-by-zero
// report.
TEST_F(VMGameDeathTest, ScopesReachARoomsInstances) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  {
    std::vector<std::string> args = {"runner", "-codelist", list};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
  }
  const auto pack = [&](const std::string& assembly) {
    std::ofstream(dir_ / "scopes.asm") << ".function qvl_Object_obj_bc_Create_0\n" << assembly;
    const std::string manifest = R"({"header": {"version": 17, "name": "scopes"}, "bytecode": ["scopes.asm"],
      "objects": [{"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]},
                  {"name": "obj_target"}],
      "rooms": [{"name": "rm_scopes", "instances": [{"object": "obj_target", "id": 100011, "x": 2, "y": 3},
                                                    {"object": "obj_bc", "id": 100012, "x": 5, "y": 7}]}]})";
    std::ofstream(dir_ / "scopes.json") << manifest;
    const std::string in = (dir_ / "scopes.json").string(), out = (dir_ / "scopes.win").string();
    const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
    EXPECT_EQ(code, 0) << errors;
    return out;
  };
  const std::string reads = pack(
      " push.i.e 1\n"
      " push.d 4.0\n pop.v.d 1.$y$\n"                                      // every instance of obj_target
      " push.v 0.$x$\n"                                                     // 5: obj_bc's instance is this one
      " push.v 100011.$y$\n add.v.v\n"                                     // 4: the instance id in the word
      " push.i 100011\n conv.i.v\n push.v stacktop.$x$\n add.v.v\n"        // 2: the id as a value on the stack
      " push.i 100012\n push.v stack.$y$\n add.v.v\n"                      // 7: the id as a popped scope
      " push.v self.$x$\n add.v.v\n"                                        // 5
      " conv.v.i\n push.i.e 23\n sub.i.i\n div.i.i\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(reads)), ::testing::ExitedWithCode(1), "DoDiv :: Divide by zero");
  const std::string none = pack(" push.v 2.$x$\n popz.v\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(none)), ::testing::ExitedWithCode(1), "Unable to find any instance for object index '2'");
  // Whether a value lies below a scope is read from the word only: popped, -9 and -10 are errors.
  const std::string popped = pack(" push.d 1.0\n conv.d.v\n push.i.e -9\n push.v stack.$x$\n popz.v\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(popped)), ::testing::ExitedWithCode(1),
              "Scope -9 taken from the stack: it is only given in the instruction");
  const std::string noone = pack(" push.d 1.0\n pop.v.d noone.$x$\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(noone)), ::testing::ExitedWithCode(1),
              "Pop :: Execution Error - Variable references invalid object \\(-4\\)\\.x");
}

// Scripts called from bytecode run inside the caller's activation: fib(25) recurses 242,785
// calls deep in all, each a call record on the VM stack; the builtin that shows the result is
// called with the value the script returned; a script id naming nothing, and a script that calls
// itself without end, stop the game.
TEST_F(VMGameDeathTest, BytecodeScriptsCallEachOtherInTheInterpreter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  {
    std::vector<std::string> args = {"runner", "-codelist", list};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
  }
  const auto pack = [&](const std::string& create) {
    std::ofstream(dir_ / "calls.asm") << ".function qvl_Object_obj_bc_Create_0\n" << create
                                      << ".function qvl_Script_fib args=1\n"
                                         " push.v arg.$argument0$\n push.i.e 2\n conv.i.v\n set.v.v lt\n bf recurse\n"
                                         " push.v arg.$argument0$\n ret.v\n"
                                         "recurse:\n"
                                         " push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n sub.v.v\n call.i fib argc=1\n"
                                         " push.v arg.$argument0$\n push.i.e 2\n conv.i.v\n sub.v.v\n call.i fib argc=1\n"
                                         " add.v.v\n ret.v\n"
                                         ".function qvl_Script_seven\n push.i.e 7\n ret.i\n"
                                         ".function qvl_Script_nothing\n exit.i\n"
                                         ".function qvl_Script_second args=2\n push.v arg.$argument1$\n ret.v\n"
                                         ".function qvl_Script_forever\n call.i forever argc=0\n ret.v\n"
                                         // last in the block: its code runs to the block's end
                                         ".function qvl_Script_offend\n push.i.e 1\n popz.i\n";
    const std::string manifest = R"({"header": {"version": 17, "name": "calls"}, "bytecode": ["calls.asm"],
      "scripts": [{"name": "fib", "code": "qvl_Script_fib"}, {"name": "seven", "code": "qvl_Script_seven"},
                  {"name": "nothing", "code": "qvl_Script_nothing"}, {"name": "offend", "code": "qvl_Script_offend"},
                  {"name": "second", "code": "qvl_Script_second"}, {"name": "forever", "code": "qvl_Script_forever"}],
      "objects": [{"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
      "rooms": [{"name": "rm_calls", "instances": [{"object": "obj_bc"}]}]})";
    std::ofstream(dir_ / "calls.json") << manifest;
    const std::string in = (dir_ / "calls.json").string(), out = (dir_ / "calls.win").string();
    const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
    EXPECT_EQ(code, 0) << errors;
    return out;
  };
  const std::string fib = pack(" push.i.e 25\n conv.i.v\n call.i fib argc=1\n call.i show_debug_message argc=1\n popz.v\n"
                               " exit.i\n");
  EXPECT_EXIT(std::exit(Run(fib)), ::testing::ExitedWithCode(0), "\n75025\n");
  // More arguments than declared and a raw return (7), exit (undefined), running off the end (0),
  // fewer arguments than declared (the missing second is undefined): one value each.
  const std::string kinds = pack(
      " push.i.e 4\n conv.i.v\n push.i.e 9\n conv.i.v\n call.i seven argc=2\n call.i show_debug_message argc=1\n popz.v\n"
      " call.i nothing argc=0\n call.i show_debug_message argc=1\n popz.v\n"
      " call.i offend argc=0\n call.i show_debug_message argc=1\n popz.v\n"
      " push.i.e 3\n conv.i.v\n call.i second argc=1\n call.i show_debug_message argc=1\n popz.v\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(kinds)), ::testing::ExitedWithCode(0), "\n7\nundefined\n0\nundefined\n");
  // A builtin given an argument ends the game with its code.
  const std::string end = pack(" push.i.e 3\n conv.i.v\n call.i game_end argc=1\n popz.v\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(end)), ::testing::ExitedWithCode(3), "");
  const std::string missing = pack(" push.i 123456\n conv.i.v\n call.i 499999 argc=1\n popz.v\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(missing)), ::testing::ExitedWithCode(1), "call to non-existent script");
  // A script that calls itself without end stops at the VM stack's limit with an error naming it.
  const std::string runaway = pack(" call.i forever argc=0\n popz.v\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(runaway)), ::testing::ExitedWithCode(1),
              "Stack overflow: qvl_Script_forever called [0-9]+ calls deep, past the VM stack's limit of 256 MB");
}

// The whole road: a manifest whose room creation code, object events (Create and Step) and
// scripts are bytecode packs with the datapack command and plays; each writes its line on the
// output console, and the third step ends the game with game_end(3).
TEST_F(VMGameDeathTest, ABytecodeGamePlaysFromItsManifest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  {
    std::vector<std::string> args = {"runner", "-codelist", list};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
  }
  std::ofstream(dir_ / "road.asm")
      << ".function qvl_Object_rm_road_Room_0\n"
         " push.s \"room code\"\n conv.s.v\n call.i say argc=1\n popz.v\n exit.i\n"
         ".function qvl_Object_obj_road_Create_0\n"
         " push.i.e 0\n conv.i.v\n pop.v.v self.$steps$\n"
         " push.s \"created\"\n conv.s.v\n call.i say argc=1\n popz.v\n exit.i\n"
         ".function qvl_Object_obj_road_Step_0\n"
         " push.v self.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v self.$steps$\n"
         " push.s \"step \"\n conv.s.v\n push.v self.$steps$\n call.i string argc=1\n add.v.v\n call.i say argc=1\n popz.v\n"
         " push.v self.$steps$\n push.i.e 3\n conv.i.v\n set.v.v ge\n bf done\n"
         " push.i.e 3\n conv.i.v\n call.i game_end argc=1\n popz.v\n"
         "done:\n exit.i\n"
         ".function qvl_Script_say args=1\n"
         " push.v arg.$argument0$\n call.i show_debug_message argc=1\n ret.v\n";
  const std::string manifest = R"({"header": {"version": 17, "name": "road"}, "bytecode": ["road.asm"],
    "scripts": [{"name": "say", "code": "qvl_Script_say"}],
    "objects": [{"name": "obj_road", "events": [{"type": "Create", "code": "qvl_Object_obj_road_Create_0"},
                                                {"type": "Step", "code": "qvl_Object_obj_road_Step_0"}]}],
    "rooms": [{"name": "rm_road", "creationCode": "qvl_Object_rm_road_Room_0", "instances": [{"object": "obj_road"}]}]})";
  std::ofstream(dir_ / "road.json") << manifest;
  const std::string in = (dir_ / "road.json").string(), out = (dir_ / "road.win").string();
  const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
  ASSERT_EQ(code, 0) << errors;
  // Frames run with the null window (headless runs no frame).
  const auto play = [](const std::string& game) {
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    return Runner_Main(int(argv.size()), argv.data());
  };
  EXPECT_EXIT(std::exit(play(out)), ::testing::ExitedWithCode(3),
              "\ncreated\n(.|\n)*room code\n(.|\n)*step 1\n(.|\n)*step 2\n(.|\n)*step 3\n");
}

// Extension functions are called from bytecode by id (500000 and up): a native package's two-number
// function adds, and an id that names no native function (one of a script file) stops the game
// with its text.
TEST_F(VMGameDeathTest, BytecodeCallsExtensionFunctions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  {
    std::vector<std::string> args = {"runner", "-codelist", list};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
  }
  std::filesystem::copy_file(QVL_PACKAGE_EXTENSION, dir_ / "libpkgext.so", std::filesystem::copy_options::overwrite_existing);
  const auto pack = [&](const std::string& create) {
    std::ofstream(dir_ / "ext.asm") << ".function qvl_Object_obj_ext_Create_0\n" << create;
    const std::string manifest = R"({"header": {"version": 17, "name": "ext"}, "bytecode": ["ext.asm"],
      "extensions": [{"name": "Native", "folder": "Native", "files": [{"name": "pkgext.dll",
        "functions": [{"name": "ext_add", "external": "pkg_add", "id": 2, "args": [2, 2]}]},
        {"name": "more.qvl", "functions": [{"name": "ext_script", "id": 9}]}]}],
      "objects": [{"name": "obj_ext", "events": [{"type": "Create", "code": "qvl_Object_obj_ext_Create_0"}]}],
      "rooms": [{"name": "rm_ext", "instances": [{"object": "obj_ext"}]}]})";
    std::ofstream(dir_ / "ext.json") << manifest;
    const std::string in = (dir_ / "ext.json").string(), out = (dir_ / "ext.win").string();
    const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
    EXPECT_EQ(code, 0) << errors;
    return out;
  };
  const std::string add = pack(" push.d 2.5\n conv.d.v\n push.d 1.25\n conv.d.v\n call.i 500002 argc=2\n"
                               " call.i show_debug_message argc=1\n popz.v\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(add)), ::testing::ExitedWithCode(0), "\n3\\.75\n");
  const std::string none = pack(" call.i 500009 argc=0\n popz.v\n exit.i\n");
  EXPECT_EXIT(std::exit(Run(none)), ::testing::ExitedWithCode(1), "DoCall :: extension function 9 is not available");
}

// Calls by id reach what the id names, whoever makes them: compiled code calls the native package's
// function and the game's bytecode script, and bytecode calls the package's function and a compiled
// script of the game, each by its name, as a function value holding its id and through
// script_execute (bytecode also by id 499999, the script named by the first argument), with the
// arguments in their order and the callee's result. An id past the package's functions stops the
// game from each caller.
TEST_F(VMGameDeathTest, CallsByIdReachEveryKindOfFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  std::filesystem::copy_file(QVL_PACKAGE_EXTENSION, dir_ / "libpkgext.so", std::filesystem::copy_options::overwrite_existing);
  const auto pack = [&](const std::string& instances, const std::string& create) {
    std::ofstream(dir_ / "ids.asm") << ".function qvl_Object_obj_bc_Create_0\n" << create
                                    << ".function qvl_Script_bc_sum args=2\n"
                                       " push.v arg.$argument0$\n push.i.e 10\n conv.i.v\n mul.v.v\n"
                                       " push.v arg.$argument1$\n add.v.v\n ret.v\n";
    const std::string manifest = R"({"header": {"version": 17, "name": "ids"}, "bytecode": ["ids.asm"],
      "extensions": [{"name": "Native", "folder": "Native", "files": [{"name": "pkgext.dll",
        "functions": [{"name": "ext_add", "external": "pkg_add", "id": 2, "args": [2, 2]}]}]}],
      "scripts": [{"name": "bc_sum", "code": "qvl_Script_bc_sum"}, {"name": "vmc_sum", "code": "qvl_Script_vmc_sum"}],
      "objects": [{"name": "obj_vmc_calls", "events": [{"type": "Create", "code": "qvl_Object_obj_vmc_calls_Create_0"}]},
                  {"name": "obj_vmc_badvalue", "events": [{"type": "Create", "code": "qvl_Object_obj_vmc_badvalue_Create_0"}]},
                  {"name": "obj_vmc_badexecute",
                   "events": [{"type": "Create", "code": "qvl_Object_obj_vmc_badexecute_Create_0"}]},
                  {"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
      "rooms": [{"name": "rm_ids", "instances": [)" + instances + "]}]}";
    std::ofstream(dir_ / "ids.json") << manifest;
    const std::string in = (dir_ / "ids.json").string(), out = (dir_ / "ids.win").string();
    const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
    EXPECT_EQ(code, 0) << errors;
    return out;
  };
  const std::string show = " call.i show_debug_message argc=1\n popz.v\n";
  const std::string fourTwo = " push.i.e 2\n conv.i.v\n push.i.e 4\n conv.i.v\n";
  const std::string halves = " push.d 1.25\n conv.d.v\n push.d 2.5\n conv.d.v\n";
  const std::string self = " push.i.e -1\n conv.i.v\n";
  const std::string calls =
      fourTwo + " call.i vmc_sum argc=2\n" + show +                                        // by name
      fourTwo + " push.i vmc_sum\n conv.i.v\n call.i 499999 argc=3\n" + show +           // named by the first argument
      fourTwo + self + " push.i vmc_sum\n conv.i.v\n call.v argc=2\n" + show +           // as a function value
      fourTwo + " push.i vmc_sum\n conv.i.v\n call.i script_execute argc=3\n" + show +   // through script_execute
      halves + " call.i ext_add argc=2\n" + show +
      halves + self + " push.i ext_add\n conv.i.v\n call.v argc=2\n" + show +
      halves + " push.i ext_add\n conv.i.v\n call.i script_execute argc=3\n" + show + " exit.i\n";
  const std::string game = pack(R"({"object": "obj_vmc_calls"}, {"object": "obj_bc"})", calls);
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0),
              "ext_add by name = 3\\.75\n(.|\n)*ext_add as a value = 3\\.75\n(.|\n)*ext_add by script_execute = 3\\.75\n"
              "(.|\n)*bc_sum by name = 42\n(.|\n)*bc_sum as a value = 42\n(.|\n)*bc_sum by script_execute = 42\n"
              "(.|\n)*\n42\n42\n42\n42\n3\\.75\n3\\.75\n3\\.75\n");

  const struct {
    const char* what;
    const char* instance;
    std::string create;
    const char* expect;
  } errors[] = {
      {"compiled, a function value", R"({"object": "obj_vmc_badvalue"})", " exit.i\n",
       "attempting to call invalid function with script index 500009"},
      {"compiled, script_execute", R"({"object": "obj_vmc_badexecute"})", " exit.i\n",
       "Trying to execute non-existing script\\."},
      {"bytecode, a function value", R"({"object": "obj_bc"})",
       self + " push.i 500009\n conv.i.v\n call.v argc=0\n popz.v\n exit.i\n",
       "DoCall :: extension function 9 is not available"},
      {"bytecode, script_execute", R"({"object": "obj_bc"})",
       " push.i 500009\n conv.i.v\n call.i script_execute argc=1\n popz.v\n exit.i\n",
       "Trying to execute non-existing script\\."},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.what);
    EXPECT_EXIT(std::exit(Run(pack(e.instance, e.create))), ::testing::ExitedWithCode(1), e.expect);
  }
}

// A script given as a method, as a game passes one (script_execute(method(self, my_script))), runs
// as the script it holds from bytecode and from compiled code, wherever a builtin takes a script; a
// value that names no code is refused, naming the builtin, and never runs builtin 0.
TEST_F(VMGameDeathTest, BuiltinsTakeAScriptAsAnIdOrAMethod) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  const auto pack = [&](const std::string& instances, const std::string& create) {
    std::ofstream(dir_ / "values.asm") << ".function qvl_Object_obj_bc_Create_0\n" << create
                                       << ".function qvl_Script_bc_sum args=2\n"
                                          " push.v arg.$argument0$\n push.i.e 10\n conv.i.v\n mul.v.v\n"
                                          " push.v arg.$argument1$\n add.v.v\n ret.v\n";
    const std::string manifest = R"({"header": {"version": 17, "name": "values"}, "bytecode": ["values.asm"],
      "scripts": [{"name": "bc_sum", "code": "qvl_Script_bc_sum"}, {"name": "vmc_sum", "code": "qvl_Script_vmc_sum"}],
      "objects": [{"name": "obj_vmc_values", "events": [{"type": "Create", "code": "qvl_Object_obj_vmc_values_Create_0"}]},
                  {"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
      "rooms": [{"name": "rm_values", "instances": [)" + instances + "]}]}";
    std::ofstream(dir_ / "values.json") << manifest;
    const std::string in = (dir_ / "values.json").string(), out = (dir_ / "values.win").string();
    const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
    EXPECT_EQ(code, 0) << errors;
    return out;
  };
  const std::string show = " call.i show_debug_message argc=1\n popz.v\n";
  const std::string fourTwo = " push.i.e 2\n conv.i.v\n push.i.e 4\n conv.i.v\n";
  const auto methodOf = [](const char* script) {
    return std::string(" push.i ") + script + "\n conv.i.v\n push.i.e -1\n conv.i.v\n call.i method argc=2\n";
  };
  const std::string calls = fourTwo + methodOf("bc_sum") + " call.i script_execute argc=3\n" + show +
                            fourTwo + methodOf("vmc_sum") + " call.i script_execute argc=3\n" + show +
                            methodOf("bc_sum") + " call.i script_exists argc=1\n" + show +
                            methodOf("vmc_sum") + " call.i script_get_name argc=1\n" + show + " exit.i\n";
  EXPECT_EXIT(std::exit(Run(pack(R"({"object": "obj_bc"})", calls))), ::testing::ExitedWithCode(0),
              "\n42\n42\n1\nvmc_sum\n");
  // The interpreter's trace comes between the lines each bytecode call shows.
  std::string expected;
  for (const char* script : {"bc_sum", "vmc_sum"})
    for (const char* form : {"id", "method", "rebound"})
      expected += std::string("script_execute of ") + form + " = 42\n(.|\n)*script_execute_ext of " + form +
                  " = 42\n(.|\n)*script_exists of " + form + " = 1\n(.|\n)*script_get_name of " + form + " = " +
                  script + "\n(.|\n)*";
  for (const char* builtin : {"script_execute", "script_execute_ext", "script_exists", "script_get_name"})
    expected += std::string(builtin) + ": " + builtin + " :: argument 0 is neither a method or a function\n";
  expected += "method: method :: argument 1 is neither a method or a function\n";
  EXPECT_EXIT(std::exit(Run(pack(R"({"object": "obj_vmc_values"})", " exit.i\n"))), ::testing::ExitedWithCode(0),
              expected);
  // From bytecode the refusal ends the game, naming the builtin.
  EXPECT_EXIT(std::exit(Run(pack(R"({"object": "obj_bc"})",
                                 " push.s \"bc_sum\"\n conv.s.v\n call.i script_execute argc=1\n popz.v\n exit.i\n"))),
              ::testing::ExitedWithCode(1), "script_execute :: argument 0 is neither a method or a function");
}

// Structs the engine builds print as struct literals do, whoever prints them: compiled code (a
// parsed struct, a compiled script's new struct, a clone, a weak reference's target) and bytecode
// (show_debug_message(json_parse(...)) and the same struct in an array).
TEST_F(VMGameDeathTest, EngineStructsPrintAsStructLiterals) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  std::ofstream(dir_ / "structs.asm")
      << ".function qvl_Object_obj_bc_Create_0\n"
         " push.s \"{\\\"a\\\":1}\"\n conv.s.v\n call.i json_parse argc=1\n pop.v.v self.$parsed$\n"
         " push.v self.$parsed$\n call.i show_debug_message argc=1\n popz.v\n"
         " push.v self.$parsed$\n push.i.e 1\n conv.i.v\n call.i array_create argc=2\n"
         " call.i show_debug_message argc=1\n popz.v\n exit.i\n";
  std::ofstream(dir_ / "structs.json") << R"({"header": {"version": 17, "name": "structs"}, "bytecode": ["structs.asm"],
    "objects": [{"name": "obj_vmc_structs", "events": [{"type": "Create", "code": "qvl_Object_obj_vmc_structs_Create_0"}]},
                {"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
    "rooms": [{"name": "rm_structs", "instances": [{"object": "obj_vmc_structs"}, {"object": "obj_bc"}]}]})";
  const std::string in = (dir_ / "structs.json").string(), out = (dir_ / "structs.win").string();
  const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
  ASSERT_EQ(code, 0) << errors;
  const std::string a = "\\{ a : 1 \\}", b = "\\{ b : 2 \\}";
  std::string expected = "\n";
  for (const std::string& s : {a, b, a, b}) expected += s + "\n\\[ " + s + " \\]\n" + s + "\n";
  expected += "(.|\n)*exit\\.i *\n" + a + "\n\\[ " + a + " \\]\n";
  EXPECT_EXIT(std::exit(Run(out)), ::testing::ExitedWithCode(0), expected);
}

// with-blocks over a packed room's instances, shown by the x each body prints: none, one, two (in
// collection order), three (the last collected first), an instance id, a value below a -9 scope,
// undefined, deactivated instances, an instance changed to a child object this frame, an
// instance destroyed by the body, and the early leave. Self is restored after each block (99).
TEST_F(VMGameDeathTest, WithBlocksVisitARoomsInstances) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  {
    std::vector<std::string> args = {"runner", "-codelist", list};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
  }
  int label = 0;
  // with (the scope pushed by push) { show x; extra }
  const auto with = [&](const std::string& push, const std::string& extra = "") {
    const std::string n = std::to_string(label++);
    return push + " pushenv p" + n + "\nb" + n + ":\n push.v self.$x$\n call.i show_debug_message argc=1\n popz.v\n" +
           extra + "p" + n + ":\n popenv b" + n + "\n";
  };
  const auto mark = [](int m) { return " push.i " + std::to_string(m) + "\n conv.i.v\n call.i show_debug_message argc=1\n popz.v\n"; };
  const std::string self = " push.v self.$x$\n call.i show_debug_message argc=1\n popz.v\n";
  const std::string create =
      mark(1000) + with(" push.i.e 0\n") + self +                                 // obj_none
      mark(1001) + with(" push.i.e 1\n") +                                        // obj_one: 11
      mark(1002) + with(" push.i.e 2\n") +                                        // obj_two: 21 22
      mark(1003) + with(" push.i.e 3\n") + self +                                 // obj_many: 33 32 31
      mark(1004) + with(" push.i 100022\n") +                                     // 22
      mark(1005) + with(" push.i 100031\n conv.i.v\n push.i.e -9\n") +            // 31
      mark(1006) + with(" push.i.e 7\n conv.i.v\n call.i show_debug_message argc=1\n push.i.e -9\n") +  // 7, then undefined: skipped
      mark(1007) + " push.i.e 1\n conv.i.v\n call.i instance_deactivate_object argc=1\n popz.v\n" +
      with(" push.i 100011\n") + with(" push.i.e 1\n") + with(" push.i.e -3\n") +  // all but 11, the last first
      mark(1008) + with(" push.i 100021\n", " push.b false\n conv.b.v\n push.i.e 4\n conv.i.v\n call.i instance_change argc=2\n popz.v\n") +
      with(" push.i.e 4\n") + with(" push.i.e 3\n") +  // 21 changed to obj_child: in both, once, from the pending list
      mark(1009) + with(" push.i.e 3\n", " push.i 100032\n conv.i.v\n call.i instance_destroy argc=1\n popz.v\n") +  // 32 destroyed by the first body: 21 33 31
      mark(1010) + with(" push.i.e 3\n", " popenv early\n b out\n") + "out:\n" + self + " exit.i\n";
  std::ofstream(dir_ / "with.asm") << ".function qvl_Object_obj_bc_Create_0\n" << create;
  const std::string manifest = R"({"header": {"version": 17, "name": "with"}, "bytecode": ["with.asm"],
    "objects": [{"name": "obj_none"}, {"name": "obj_one"}, {"name": "obj_two"}, {"name": "obj_many"},
                {"name": "obj_child", "parent": "obj_many"},
                {"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
    "rooms": [{"name": "rm_with", "instances": [
      {"object": "obj_one", "id": 100011, "x": 11}, {"object": "obj_two", "id": 100021, "x": 21},
      {"object": "obj_two", "id": 100022, "x": 22}, {"object": "obj_many", "id": 100031, "x": 31},
      {"object": "obj_many", "id": 100032, "x": 32}, {"object": "obj_many", "id": 100033, "x": 33},
      {"object": "obj_bc", "id": 100099, "x": 99}]}]})";
  std::ofstream(dir_ / "with.json") << manifest;
  const std::string in = (dir_ / "with.json").string(), out = (dir_ / "with.win").string();
  const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
  ASSERT_EQ(code, 0) << errors;
  EXPECT_EXIT(std::exit(Run(out)), ::testing::ExitedWithCode(0),
              "\n1000\n99\n1001\n11\n1002\n21\n22\n1003\n33\n32\n31\n99\n1004\n22\n1005\n31\n1006\n7\n1007\n"
              "99\n33\n32\n31\n22\n21\n1008\n21\n21\n21\n33\n32\n31\n1009\n21\n33\n31\n1010\n21\n99\n");
}

// Packs a manifest game of one room whose instance runs the bytecode file's Create event (and, as
// its creation code, qvl_RoomCC_rm_bc_0 when the file defines it) with the datapack command against
// the runner's code list; returns the game file.
std::string PackBytecodeGame(const std::filesystem::path& dir, const std::string& assembly, bool creationCode = false) {
  const std::string list = (dir / "code_list.txt").string();
  if (!std::filesystem::exists(list)) {
    std::vector<std::string> args = {"runner", "-codelist", list};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(Runner_Main(int(argv.size()), argv.data()), 0);
  }
  std::ofstream(dir / "bc.asm") << assembly;
  const std::string instance = creationCode ? R"({"object": "obj_bc", "creationCode": "qvl_RoomCC_rm_bc_0"})"
                                            : R"({"object": "obj_bc"})";
  std::ofstream(dir / "bc.json") << R"({"header": {"version": 17, "name": "bc_lines"}, "bytecode": ["bc.asm"],
    "objects": [{"name": "obj_bc", "events": [{"type": "Create", "code": "qvl_Object_obj_bc_Create_0"}]}],
    "rooms": [{"name": "rm_bc", "instances": [)" + instance + "]}]}";
  const std::string in = (dir / "bc.json").string(), out = (dir / "bc.win").string();
  const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
  EXPECT_EQ(code, 0) << errors;
  return out;
}

// The source text of packed bytecode reaches the runner: a runtime error in it names the code, the
// line and the line's text (and the event's action number from the code's name), and
// debug_get_callstack names the running line. The text is the "#|" lines, the assembly file itself
// when it has none, or text whose "#line" directive renumbers the lines after it.
TEST_F(VMGameDeathTest, BytecodeErrorsNameTheirSourceLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    const char* assembly;
    const char* expect;
  } cases[] = {
      {"source lines",
       "#| x = 1;\n#| show_debug_message(debug_get_callstack());\n#| y = 0;\n#| z = x div y;\n"
       ".function qvl_Object_obj_bc_Create_0\n"
       ".line 1\n push.i.e 1\n popz.i\n"
       ".line 2\n call.i debug_get_callstack argc=0\n call.i show_debug_message argc=1\n popz.v\n"
       ".line 3\n push.i.e 0\n popz.i\n"
       ".line 4\n push.i.e 1\n push.i.e 0\n div.i.i\n popz.i\n exit.i\n",
       "qvl_Object_obj_bc_Create_0:2(.|\n)*action number 0\r?\nof Create Event\r?\nfor object obj_bc:\r?\n\r?\n\r?\n"
       "DoDiv :: Divide by zero\r?\n at qvl_Object_obj_bc_Create_0 \\(line 4\\) - z = x div y;\r?\n"},
      {"the assembly file's own lines",
       ".function qvl_Object_obj_bc_Create_0\n push.i.e 1\n push.i.e 0\n div.i.i   ; the fourth line\n popz.i\n exit.i\n",
       "DoDiv :: Divide by zero\r?\n at qvl_Object_obj_bc_Create_0 \\(line 4\\) -  div\\.i\\.i   ; the fourth line\r?\n"},
      {"a line directive",
       "#| a = 1;\n#| #line lib.txt 20\n#| b = 0;\n#| c = a / b;\n"
       ".function qvl_Object_obj_bc_Create_0\n"
       ".line 1\n push.i.e 1\n popz.i\n"
       ".line 4\n push.i.e 1\n push.i.e 0\n div.i.i\n popz.i\n exit.i\n",
       "DoDiv :: Divide by zero\r?\n at qvl_Object_obj_bc_Create_0 \\(line 22\\) - c = a / b;\r?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string game = PackBytecodeGame(dir_, c.assembly);
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1), c.expect);
  }
}

// A read of a variable that holds nothing names it as scripts write it: the scope ("global",
// "local"), or the object or struct it was read from, then the variable (and the element read),
// with none of the table's ids and no-element marker.
TEST_F(VMGameDeathTest, AnUnsetVariableReadNamesItsScope) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string struct_ = " push.s \"{}\"\n conv.s.v\n call.i json_parse argc=1\n";
  const struct {
    const char* what;
    std::string body;
    const char* expect;
  } cases[] = {
      {"a global read by push.v", " push.v global.$tb_scor$\n", "Variable global\\.tb_scor not set before reading it\\."},
      {"a global read by push.g", " push.g.v $tb_scor$\n", "Variable global\\.tb_scor not set before reading it\\."},
      {"a local read by push.v", " push.v local.$tb_temp$\n", "Variable local\\.tb_temp not set before reading it\\."},
      {"a local read by push.l", " push.l.v $tb_temp$\n", "Variable local\\.tb_temp not set before reading it\\."},
      {"an instance variable", " push.v self.$tb_hp$\n", "Variable obj_bc\\.tb_hp not set before reading it\\."},
      {"a member of a struct", struct_ + " push.v stacktop.$tb_add$\n",
       "Variable struct\\.tb_add not set before reading it\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string game =
        PackBytecodeGame(dir_, ".function qvl_Object_obj_bc_Create_0\n" + c.body + " popz.v\n exit.i\n");
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1),
                std::string("for object obj_bc:\r?\n\r?\n\r?\n") + c.expect +
                    "\r?\n at qvl_Object_obj_bc_Create_0 \\(line");
  }
}

// String literals of a bytecode file take the escapes the assembler reads: the packed game's strings
// hold the characters they name (string_length counts them), and an escape it does not know stops
// the packing with the line.
TEST_F(VMGameDeathTest, StringEscapesOfBytecodeFilesBecomeTheirCharacters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* literal;  // as the bytecode file writes it
    const char* shown;    // show_debug_message of the length, then of the string
  } rows[] = {
      {R"("a\nb")", "3\na\nb\n"},
      {R"("tab\there")", "8\ntab\there\n"},
      {R"("cr\r")", "3\ncr\r\n"},
      {R"("q\"uote")", "6\nq\"uote\n"},
      {R"("it\'s")", "4\nit's\n"},
      {R"("back\\slash")", "10\nback\\\\slash\n"},
      {R"("\x41\u00e9")", "2\nA\xC3\xA9\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.literal);
    const std::string push = std::string(" push.s ") + row.literal + "\n conv.s.v\n";
    const std::string game = PackBytecodeGame(dir_, ".function qvl_Object_obj_bc_Create_0\n" + push +
                                                        " call.i string_length argc=1\n"
                                                        " call.i show_debug_message argc=1\n popz.v\n" +
                                                        push + " call.i show_debug_message argc=1\n popz.v\n exit.i\n");
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0), std::string("\n") + row.shown);
  }
  // Escapes it does not know, or that would put a NUL into the string table, are refused.
  const struct {
    const char* literal;
    const char* error;
  } refused[] = {
      {R"("a\qb")", "\"bc.asm\" line 2: unknown escape \\q in a string"},
      {R"("nul\x00")", "\"bc.asm\" line 2: \\x in a string needs two hex digits, not 00"},
      {R"("short\x4")", "\"bc.asm\" line 2: \\x in a string needs two hex digits, not 00"},
      {R"("\ud800")", "\"bc.asm\" line 2: \\u in a string needs four hex digits naming a character"},
      {R"("end\")", "\"bc.asm\" line 2: unterminated string"},
  };
  const std::string list = (dir_ / "code_list.txt").string();
  for (const auto& row : refused) {
    SCOPED_TRACE(row.literal);
    std::ofstream(dir_ / "bc.asm") << ".function qvl_Object_obj_bc_Create_0\n push.s " << row.literal
                                   << "\n popz.s\n exit.i\n";
    const auto [code, errors] =
        testing_runner::PackWithCodeList((dir_ / "bc.json").string(), (dir_ / "bad.win").string(), list);
    EXPECT_EQ(code, 1);
    EXPECT_NE(errors.find(row.error), std::string::npos) << errors;
  }
}

// The debug-information file is optional: a damaged one is said on the console with what is wrong,
// gives no tables, and the game plays (its Create event shows "played").
TEST_F(VMGameDeathTest, ADamagedDebugFileIsSaidAndTheGamePlays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = PackBytecodeGame(dir_,
                                            "#| show_debug_message(\"played\");\n"
                                            ".function qvl_Object_obj_bc_Create_0\n.line 1\n"
                                            " push.s \"played\"\n conv.s.v\n call.i show_debug_message argc=1\n popz.v\n exit.i\n"
                                            ".function qvl_RoomCC_rm_bc_0\n exit.i\n",
                                            true);
  const std::filesystem::path debugPath = dir_ / "bc.tddebug";
  std::ifstream in(debugPath, std::ios::binary);
  const std::vector<uint8_t> intact((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  using Bytes = std::vector<uint8_t>;
  const auto u32 = [](const Bytes& f, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, f.data() + at, 4);
    return v;
  };
  const auto set = [](Bytes& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
  // The data of a chunk (its size word 4 bytes before).
  const auto data = [&](const Bytes& f, const char* tag) {
    for (size_t pos = 8; pos + 8 <= f.size(); pos += 8 + u32(f, pos + 4))
      if (std::memcmp(f.data() + pos, tag, 4) == 0) return pos + 8;
    ADD_FAILURE() << "no chunk " << tag;
    return size_t(0);
  };
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* expect;
  } cases[] = {
      {"an instance count over its names", [&](Bytes& f) { set(f, data(f, "INST"), 1000); }, "INST chunk: instance code name"},
      {"a lying name length", [&](Bytes& f) { set(f, data(f, "INST") + 4, 0x7FFFFFF0u); }, "INST chunk: instance code name"},
      {"an unterminated name",
       [&](Bytes& f) {
         const size_t name = data(f, "INST") + 4;
         f[name + 4 + u32(f, name)] = 'x';
       },
       "instance code name 0 is not terminated"},
      {"a chunk size past the file", [&](Bytes& f) { set(f, data(f, "INST") - 4, 0x1000000u); }, "runs past the end of the file"},
      {"a chunk size past the next chunk",
       [&](Bytes& f) {
         const size_t size = data(f, "DBGI") - 4;
         set(f, size, u32(f, size) + 8);
       },
       "does not end at a chunk header"},
      {"a source text longer than the file",
       [&](Bytes& f) {
         const size_t scpt = data(f, "SCPT");
         set(f, u32(f, scpt + 4 + 4 * (u32(f, scpt) - 1)), 0x7FFFFFF0u);
       },
       "SCPT chunk: source text"},
      {"an unterminated source text",
       [&](Bytes& f) {
         const size_t scpt = data(f, "SCPT");
         const size_t text = u32(f, scpt + 4 + 4 * (u32(f, scpt) - 1));
         f[text + 4 + u32(f, text)] = ';';
       },
       "is not terminated"},
      {"a source text count over its offsets", [&](Bytes& f) { set(f, data(f, "SCPT"), 0x1000000u); }, "SCPT chunk: source text count"},
      {"a line table past the file",
       [&](Bytes& f) {
         const size_t dbgi = data(f, "DBGI");
         const size_t offsets = dbgi + 4 + 4 * size_t(u32(f, dbgi)) + 4;
         set(f, u32(f, offsets + 4), 0x10000000u);  // record 1: the bytecode block's
       },
       "DBGI chunk: debug record 1 at offset [0-9]+ runs past the end of the file"},
      {"a size other than its header's", [&](Bytes& f) { f.push_back(0); }, "its size [0-9]+ does not match its header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = intact;
    c.damage(damaged);
    std::ofstream(debugPath, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(damaged.data()),
                                                                       std::streamsize(damaged.size()));
    EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0),
                std::string("The debug file [^\n]*bc\\.tddebug is damaged and gives no line tables or source texts: [^\n]*") +
                    c.expect + "(.|\n)*\nplayed\r?\n");
  }
}

// Extension functions given as values: a packed game with a native package, played by the runner,
// hands ext_add's id to the builtins that take code to run and a sequence moment names ext_hello
// (the package's function that says "native init"); each is taken and runs.
TEST_F(VMGameDeathTest, ExtensionFunctionsAreTakenAsValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "code_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-codelist", list}), 0);
  std::filesystem::copy_file(QVL_PACKAGE_EXTENSION, dir_ / "libpkgext.so", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(dir_ / "extvalues.json") << R"({"header": {"version": 17, "name": "extvalues"},
    "extensions": [{"name": "Native", "folder": "Native", "files": [{"name": "pkgext.dll",
      "functions": [{"name": "ext_add", "external": "pkg_add", "id": 2, "args": [2, 2]},
                    {"name": "ext_hello", "external": "pkg_init", "id": 3, "args": []}]}]}],
    "sequences": [{"name": "seq_ext", "length": 30, "playbackSpeed": 60, "playbackSpeedType": 1,
                   "moments": [{"key": 2, "channels": [{"channel": 0, "function": "ext_hello"}]}]}],
    "objects": [{"name": "obj_vmc_extvalues", "events": [{"type": "Create", "code": "qvl_Object_obj_vmc_extvalues_Create_0"},
                                                         {"type": "Step", "code": "qvl_Object_obj_vmc_extvalues_Step_0"}]}],
    "rooms": [{"name": "rm_extvalues", "instances": [{"object": "obj_vmc_extvalues"}]}]})";
  const std::string in = (dir_ / "extvalues.json").string(), out = (dir_ / "extvalues.win").string();
  const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list);
  ASSERT_EQ(code, 0) << errors;
  const auto play = [&] {
    Runner_SetWindowLayer(&plat::Window_NullOps());
    std::exit(testing_runner::RunRunner({"-game", out, "-outputdebugstring"}));
  };
  EXPECT_EXIT(play(), ::testing::ExitedWithCode(0),
              "\n\\[ 3,2,4 \\]\nsorted\nthe method of ext_add = 3\\.75\nmethod_get_index = 500002\n"
              "script_exists = 1\nscript_get_name of the id = ext_add\nscript_get_name of the method = ext_add\n"
              "(.|\n)*native init\n");
}

}  // namespace vm_game_test
}  // namespace
