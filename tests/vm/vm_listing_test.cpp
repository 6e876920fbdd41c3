// The assembler, the listing and the line tables: text assembled, run through Code_Execute and
// listed; listings assembled back to the same words; offsets mapped to source lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/capture_console.h"
#include "core/error_fixture.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Listing.h"
#include "app/runner_games.h"
#include "vmasm/Assembler.h"
#include "vmasm/Command.h"

namespace {
namespace listing_test {

std::string Listing(const vmasm::Result& r) {
  testing_core::CaptureConsole console;
  for (int32_t o = 0; o < int32_t(r.code.size());) o = VM_Disassemble("test", r.code.data(), o, &console);
  return console.text;
}

class VMAsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_core::ResetErrorState();
    VM_Install();
  }
  // Runs the named function of an assembled block as a game runs a code entry.
  RValue RunFunction(const vmasm::Result& r, const std::string& name) {
    VMBuffer& buffer = buffers_.emplace_back();
    buffer.m_code = r.code.data();
    buffer.m_size = int32_t(r.code.size());
    for (const vmasm::Function& f : r.functions)
      if (f.name == name) buffer.m_startOffset = int32_t(f.offset);
    CCode& entry = entries_.emplace_back(-1, 0);
    entry.m_name = "qvl_Script_asm";
    entry.m_bytecode = &buffer;
    RValue result;
    RValue_InitReal(&result, -1);
    Code_Execute(nullptr, nullptr, &entry, &result, 0);
    return result;
  }
  std::deque<VMBuffer> buffers_;
  std::deque<CCode> entries_;
};

TEST_F(VMAsmTest, FunctionsOfOneBlockRunFromTheirEntryOffsets) {
  const vmasm::Result r = vmasm::Assemble(R"(
.function first
    push.i.e 3
    b skip          ; over the popz
    popz.i
skip:
    conv.i.v
    ret.v
.function second args=1 locals=2
    push.i.e -8
    conv.i.v
    ret.v
)");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.functions.size(), 2u);
  EXPECT_EQ(r.functions[1].offset, 20u);
  EXPECT_EQ(r.functions[1].argumentCount, 1);
  EXPECT_EQ(r.functions[1].localCount, 2);
  EXPECT_EQ(RunFunction(r, "first").val, 3.0);
  EXPECT_EQ(RunFunction(r, "second").val, -8.0);
}

// Every opcode form, listed and assembled back from the listing, gives the same words.
TEST_F(VMAsmTest, ListingsAssembleBackToTheSameWords) {
  vmasm::Symbols symbols;
  symbols.variables["x"] = 12;
  symbols.functions["show_debug_message"] = 100000;
  const vmasm::Result r = vmasm::Assemble(R"(
top:
    push.d 1.5
    push.f 2.25
    push.i 70000
    push.l -9000000000
    push.b false
    push.b true
    push.v self.$x$
    push.v 100003.$x$ index arrayref
    push.v stack.$x$
    push.s "hello"
    push.l.v local.$x$
    push.g.v global.$x$
    push.b.v builtin.$x$
    pushv.v
    push.i.e -3
    pop.v.i other.$x$
    pop.i.v static.$x$
    popv.v.v
    dup.v low=1
    dup.i low=32769
    conv.i.v
    conv.v.b
    mul.v.v mode=2
    div.d.d
    rem.i.i
    mod.l.l
    add.s.s
    sub.f.f
    and.b.b
    or.i.l
    xor.i.i
    neg.v.v
    not.b.b
    shl.i.i
    shr.i.i low=32768
    set.v.v ge
    set.i.d jseq
    bt top
    bf top
    call.i show_debug_message argc=1
    call.i 500000 argc=0
    pushenv done struct
    popenv 0x000000a4
    popenv early
done:
    ret.v
    ret.e
    exit.i
    popz.v
    chkindex
    pushaf
    popaf
    pushac
    setowner
    isstaticok
    setstatic
    savearef
    restorearef
    break 3
    b top
)",
                                          symbols);
  ASSERT_TRUE(r.ok()) << r.error;
  const std::string listing = Listing(r);
  const vmasm::Result back = vmasm::Assemble(listing);
  ASSERT_TRUE(back.ok()) << back.error << "\n" << listing;
  EXPECT_EQ(back.Words(), r.Words()) << listing;
  EXPECT_EQ(r.variableRefs.size(), 8u);
  EXPECT_EQ(r.functionRefs.size(), 1u);
  EXPECT_EQ(r.strings, std::vector<std::string>{"hello"});
}

TEST_F(VMAsmTest, TheListingSwitchListsEachEntryBeforeItRuns) {
  const vmasm::Result r = vmasm::Assemble(".function main\n push.i.e 2\n conv.i.v\n ret.v\n");
  ASSERT_TRUE(r.ok()) << r.error;
  testing_core::CaptureConsole console;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &console;
  g_bVMListing = true;
  const RValue result = RunFunction(r, "main");
  g_bVMListing = false;
  DebugConsole = saved;
  EXPECT_EQ(result.val, 2.0);
  EXPECT_NE(console.text.find("push.i.e  2\n"), std::string::npos) << console.text;
  EXPECT_NE(console.text.find("conv.i.v"), std::string::npos) << console.text;
  EXPECT_NE(console.text.find("ret.v"), std::string::npos) << console.text;
}

TEST_F(VMAsmTest, ListingColumns) {
  const vmasm::Result r = vmasm::Assemble(R"(
    push.i.e -3
    push.b false
    b 0xfffffff4
)");
  ASSERT_TRUE(r.ok()) << r.error;
  std::istringstream lines(Listing(r));
  std::string line;
  std::getline(lines, line);
  EXPECT_NE(line.find(" 00000000 : fdff0f84                 push.i.e  -3"), std::string::npos) << line;
  std::getline(lines, line);
  EXPECT_NE(line.find("push.b    false"), std::string::npos) << line;
  std::getline(lines, line);
  // A branch 5 words back from offset 8 lists its target.
  EXPECT_NE(line.find("b         0xfffffff4"), std::string::npos) << line;
}

TEST_F(VMAsmTest, AssemblerErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"push.i.e 1\nb nowhere", "line 2: unknown label nowhere"},
      {"b 0x7ffffffc", "line 1: branch out of the 23-bit range"},
      {"frob.i", "line 1: unknown mnemonic frob.i"},
      {"add.i", "line 1: add takes 2 type suffixes"},
      {"call.i no_such_function argc=0", "line 1: unknown function no_such_function"},
      {"push.v nowhere.$x$", "line 1: unknown scope nowhere"},
      {"x:\nx:", "line 2: label x defined twice"},
      {"[00000000] 00000000 : 0300ff84 pop.v.v", "line 1: bytes 0300ff84 are push.i.e, not pop.v.v"},
  };
  for (const Case& c : cases) {
    const vmasm::Result r = vmasm::Assemble(c.text);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " -> " << r.error;
  }
}

// The example lines at the top of Assembler.h assemble as written, as one block.
TEST_F(VMAsmTest, TheHeadersExamplesAssemble) {
  std::ifstream in(std::string(QVL_SOURCE_DIR) + "/tools/vmasm/Assembler.h");
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "// ---- end of examples") break;
    if (inside) block += line.substr(line.rfind("//", 0) == 0 ? 2 : 0) + "\n";
    inside = inside || line == "// ---- examples";
  }
  ASSERT_GT(block.size(), 200u);
  vmasm::Symbols symbols;
  symbols.referenceUnknownFunctions = true;
  const vmasm::Result r = vmasm::Assemble(block, symbols);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.functions.size(), 1u);
  EXPECT_EQ(r.functions[0].argumentCount, 1);
  EXPECT_EQ(r.lines.size(), 1u);
  EXPECT_NE(Listing(r).find("pushenv"), std::string::npos);
}

// The vmasm command on its own: the builtins come from the runner's builtin list (written here by
// "runner -builtinlist", as the build writes it beside the runner), scripts from the file itself;
// any other name is refused, and without the list the refusal says where the builtins come from.
TEST_F(VMAsmTest, TheCommandCallsTheRunnersBuiltinsByTheirListedIds) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vmasm_command_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string list = (dir / "builtin_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-builtinlist", list}), 0);
  // The list's line of show_debug_message, counted from 0 past the comments, is its id (in the
  // second-generation part, before the first-generation one).
  int32_t listed = -1;
  {
    std::ifstream in(list);
    std::string line;
    for (int32_t n = 0; std::getline(in, line);) {
      if (line == vmasm::kFirstGenerationSection) break;
      if (line.empty() || line[0] == '#') continue;
      if (line.rfind("show_debug_message -1", 0) == 0) listed = n;
      ++n;
    }
  }
  ASSERT_GE(listed, 0);
  const auto run = [&](const std::string& text, const std::string& builtins, std::string* errors) {
    std::ofstream(dir / "in.asm") << text;
    const std::string in = (dir / "in.asm").string(), out = (dir / "out.bin").string();
    const char* argv[] = {"vmasm", in.c_str(), "-o", out.c_str(), "--builtins", builtins.c_str()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = vmasm::RunCommand(6, argv, nullptr);
    *errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return code;
  };
  const std::string good = ".function qvl_Object_obj_a_Create_0\n push.s \"hi\"\n conv.s.v\n"
                           " call.i show_debug_message argc=1\n popz.v\n call.i helper argc=0\n popz.v\n exit.i\n"
                           ".function qvl_Script_helper\n push.i.e 1\n ret.i\n";
  std::string errors;
  ASSERT_EQ(run(good, list, &errors), 0) << errors;
  {
    std::ifstream in(dir / "out.bin", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 20u);
    int32_t operand;
    std::memcpy(&operand, bytes.data() + 16, 4);  // after push.s (8 bytes) and conv (4), the call's operand
    EXPECT_EQ(operand, listed);
  }
  EXPECT_EQ(run(good + ".function qvl_Script_other\n call.i helpr argc=0\n ret.v\n", list, &errors), 1);
  EXPECT_NE(errors.find("unknown function helpr (neither a builtin of the runner nor a script this file defines or "
                        "the runner holds compiled)"),
            std::string::npos) << errors;
  EXPECT_EQ(run(good, (dir / "missing.txt").string(), &errors), 1);
  EXPECT_NE(errors.find("unknown function show_debug_message"), std::string::npos) << errors;
  EXPECT_NE(errors.find("the runner's builtin list was not read (cannot read " + (dir / "missing.txt").string() +
                        "): build the runner, or name the list with --builtins FILE"),
            std::string::npos) << errors;
  fs::remove_all(dir);
}

// The list names each builtin's arguments where they are known, in parentheses after the count:
// optional ones in brackets, "..." for any number more; a builtin without them (or without
// arguments) has the name and count alone. The names agree with the count, and vmasm reads the
// list (a line whose names are not closed is refused).
TEST_F(VMAsmTest, TheBuiltinListNamesTheArguments) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vmasm_names_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string list = (dir / "builtin_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-builtinlist", list}), 0);
  std::map<std::string, std::string> lines;
  {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#') lines.emplace(line.substr(0, line.find(' ')), line);
  }
  const struct {
    const char* builtin;
    const char* line;
  } rows[] = {
      {"physics_joint_revolute_create",
       "physics_joint_revolute_create 11 (inst1, inst2, anchor_x, anchor_y, lower_angle, upper_angle, limit_enabled, "
       "max_motor_torque, motor_speed, motor_enabled, collide)"},
      {"draw_text", "draw_text 3 (x, y, text)"},
      // The sequence and curve builtins a game that plays sequences from scripts calls.
      {"animcurve_get_channel", "animcurve_get_channel 2 (curve, channel_name_or_index)"},
      {"animcurve_channel_evaluate", "animcurve_channel_evaluate 2 (channel, x)"},
      {"layer_sequence_headpos", "layer_sequence_headpos 2 (element, position)"},
      {"layer_sequence_speedscale", "layer_sequence_speedscale 2 (element, speedscale)"},
      {"layer_sequence_create", "layer_sequence_create 4 (layer, x, y, sequence)"},
      {"surface_create", "surface_create -1 (width, height, [format])"},
      {"draw_set_colour", "draw_set_colour 1 (colour)"},
      {"draw_set_color", "draw_set_color 1 (colour)"},
      {"ds_list_add", "ds_list_add -1 (list, value, ...)"},
      {"application_surface_draw_enable", "application_surface_draw_enable 1 (enable)"},
      {"draw_surface_ext", "draw_surface_ext 8 (surface, x, y, x_scale, y_scale, angle, colour, alpha)"},
      {"gpu_set_texfilter_ext", "gpu_set_texfilter_ext 2 (stage, linear)"},
      {"ds_grid_get_sum", "ds_grid_get_sum 5 (grid, x1, y1, x2, y2)"},
      {"buffer_write", "buffer_write 3 (buffer, type, value)"},
      {"camera_create", "camera_create 0"},
      // Optional arguments the builtins take after their required ones.
      {"audio_play_sound", "audio_play_sound -1 (sound, priority, loop, [gain], [offset], [pitch], [listener_mask])"},
      {"audio_play_sound_on",
       "audio_play_sound_on -1 (emitter, sound, loop, priority, [gain], [offset], [pitch], [listener_mask])"},
      {"camera_create_view",
       "camera_create_view -1 (room_x, room_y, width, height, [angle], [object], [x_speed], [y_speed], [x_border], "
       "[y_border])"},
      {"show_debug_message", "show_debug_message -1 (value_or_format, [value], ...)"},
      {"gpu_set_fog", "gpu_set_fog -1 (enable_or_array, [colour], [start], [end])"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.builtin);
    ASSERT_EQ(lines.count(row.builtin), 1u);
    EXPECT_EQ(lines[row.builtin], row.line);
  }
  // Every line with a fixed count and only required arguments names that many; a builtin that takes
  // a varying count (-1) names what varies: optional arguments or "...". (external_free's count only
  // lets a call without its library do nothing.)
  int32_t named = 0;
  for (const auto& [name, line] : lines) {
    const size_t open = line.find(" (");
    if (open == std::string::npos) continue;
    ++named;
    const int count = std::atoi(line.c_str() + name.size() + 1);
    const std::string names = line.substr(open + 2, line.size() - open - 3);
    if (count < 0 && name != "external_free")
      EXPECT_TRUE(names.find('[') != std::string::npos || names.find("...") != std::string::npos) << line;
    if (count < 0 || names.find('[') != std::string::npos || names.find("...") != std::string::npos) continue;
    EXPECT_EQ(std::count(names.begin(), names.end(), ',') + 1, count) << line;
  }
  EXPECT_GT(named, 1100);
  // vmasm reads the names; names not closed are refused with the line.
  std::ofstream(dir / "in.asm") << ".function qvl_Script_a\n call.i draw_text argc=0\n ret.v\n";
  std::ofstream(dir / "bad_list.txt") << "# a list\ndraw_text 3 (x, y, text\n";
  const std::string in = (dir / "in.asm").string(), out = (dir / "out.bin").string(),
                    bad = (dir / "bad_list.txt").string();
  for (const std::string& builtins : {list, bad}) {
    const char* argv[] = {"vmasm", in.c_str(), "-o", out.c_str(), "--builtins", builtins.c_str()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = vmasm::RunCommand(6, argv, nullptr);
    const std::string errors = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    if (builtins == list) {
      EXPECT_EQ(code, 0) << errors;
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_NE(errors.find(bad + " line 2: not a builtin's name and argument count (and its arguments' names in "
                                  "parentheses)"),
                std::string::npos)
          << errors;
    }
  }
  fs::remove_all(dir);
}

TEST_F(VMAsmTest, LineDirectivesMapOffsetsToSourceLines) {
  const vmasm::Result r = vmasm::Assemble(R"(
#| a = 1;
#| #line other 10
#| b = 2;
#| c = 3;
    push.i.e 0
.line 1
    push.i.e 1
.line 2
    push.i.e 2
.line 3
    push.i.e 3
.line 4
    push.i.e 4
)");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.lines.size(), 4u);
  std::vector<VMLineEntry> table;
  for (const vmasm::LineEntry& e : r.lines) table.push_back({e.codeOffset, e.sourcePosition});
  const char* source = r.source.c_str();
  struct Expect {
    uint32_t offset;
    int32_t line;
    const char* file;
    const char* text;
  };
  const Expect expects[] = {
      {0, -1, nullptr, "<unknown source line>"},
      {4, 1, nullptr, "a = 1;"},
      {8, 10, "other", "#line other 10"},
      {12, 11, "other", "b = 2;"},
      {16, 12, "other", "c = 3;"},
      {100, 12, "other", "c = 3;"},
  };
  for (const Expect& e : expects) {
    const VMLineEntry* entry = VM_FindLineEntry(table.data(), uint32_t(table.size()), e.offset);
    char* file = nullptr;
    EXPECT_EQ(VM_GetLineNumber(entry, source, &file), e.line) << e.offset;
    EXPECT_STREQ(file, e.file) << e.offset;
    std::free(file);
    EXPECT_STREQ(VM_GetSourceLine(entry, source), e.text) << e.offset;
  }
}

// Text with neither "#|" lines nor ".line" is its own source: each instruction maps to the line it
// is written on (a multi-byte character before it counts once); lines without instructions get no entry.
TEST_F(VMAsmTest, TextWithoutSourceLinesIsItsOwnSource) {
  const std::string text = ".function qvl_Script_own\n  push.i.e 1  ; \u00e9\n\nloop:\n  popz.i\n  exit.i";
  const vmasm::Result r = vmasm::Assemble(text);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.source, text);
  std::vector<VMLineEntry> table;
  for (const vmasm::LineEntry& e : r.lines) table.push_back({e.codeOffset, e.sourcePosition});
  ASSERT_EQ(table.size(), 3u);
  const struct {
    uint32_t offset;
    int32_t line;
    const char* text;
  } expects[] = {{0, 2, "  push.i.e 1  ; \u00e9"}, {4, 5, "  popz.i"}, {8, 6, "  exit.i"}};
  for (const auto& e : expects) {
    const VMLineEntry* entry = VM_FindLineEntry(table.data(), uint32_t(table.size()), e.offset);
    EXPECT_EQ(VM_GetLineNumber(entry, r.source.c_str(), nullptr), e.line) << e.offset;
    EXPECT_STREQ(VM_GetSourceLine(entry, r.source.c_str()), e.text) << e.offset;
  }
}

}  // namespace listing_test
}  // namespace
