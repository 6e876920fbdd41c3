// A second game written beside the arena and the text library, in the runner that holds them all
// (this executable's compiled entries are the runner's, the arena's and the text library's among
// them): packed with the datapack command against the code list "runner -codelist" writes and
// played by the runner's entry. Its compiled events and its bytecode share globals, instance
// variables and struct members by name; the bytecode example of docs/writing-a-game.md draws its
// text; the builtin list and the constants header name what the engine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "testing/document_blocks.h"
#include "testing/test_clock.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/GC_Main.h"
#include "data/IBuffer.h"
#include "datapack/Command.h"
#include "datapack/Manifest.h"
#include "draw/Draw_Primitives.h"
#include "anim/AnimCurve_Class.h"
#include "anim/Particle_Structs.h"
#include "anim/Sequence_Class.h"
#include "data/Buffer_Async.h"
#include "data/Http_Request.h"
#include "draw/Sprite_NineSlice.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/VertexFormat.h"
#include "input/Event_Names.h"
#include "input/Gamepad_Devices.h"
#include "input/Gesture_Main.h"
#include "input/IO_Events.h"
#include "input/InputQuery.h"
#include "input/Video_Player.h"
#include "room/Room_Layers.h"
#include "gfx/VertexBuilderM.h"
#include "library/DS_Handles.h"
#include "net/Function_Network.h"
#include "net/Network_Socket.h"
#include "objects/Event_Class.h"
#include "objects/TimeSource_Class.h"
#include "platform/window.h"
#include "room/Function_Resource.h"
#include "script/Script.h"

namespace {
namespace second_game_test {

namespace fs = std::filesystem;
using script::Member;
using script::Target;
using script::Value;

// Names the arena and the text library may use as well: the game's own records bind to the same
// ids as its bytecode's operands.
QVL_GLOBAL_VARIABLE(points);
QVL_GLOBAL_VARIABLE(lives);
QVL_VARIABLE(label);
QVL_VARIABLE(bonus);
QVL_VARIABLE(box);
QVL_VARIABLE(length);
QVL_VARIABLE(width);
QVL_FUNCTION(game_end);

// Written here, read by the bytecode's Step event.
QVL_EVENT(catch_obj_probe, Create, 0) {
  QVL_FRAME;
  script::Global(global_points) = 7;
  Member(self, var_label) = "paddle";
  const Value box = script::NewStruct();
  Target(box, var_length) = 3;
  Member(self, var_box) = box;
}
// Reads what the bytecode's Step event wrote, and ends the game.
QVL_EVENT(catch_obj_probe, Step, 2) {
  QVL_FRAME;
  const Value box = Member(self, var_box);
  std::fprintf(stderr, "compiled read lives=%g bonus=%g width=%g\n", script::Global(global_lives).Get().Real(),
               Member(self, var_bonus).Get().Real(), Target(box, var_width).Get().Real());
  script::Call(self, other, fn_game_end);
}

// The Step event: shows global.points, self.label, self.box.length and the length of sequence seq_a,
// then writes global.lives, self.bonus and self.box.width.
constexpr const char* kProbeStep = R"(.function qvl_Object_catch_obj_probe_Step_0
 push.s "bytecode read "
 conv.s.v
 push.v global.$points$
 call.i string argc=1
 add.v.v
 push.s " "
 conv.s.v
 add.v.v
 push.v self.$label$
 add.v.v
 push.s " "
 conv.s.v
 add.v.v
 push.v self.$box$
 push.v stacktop.$length$
 call.i string argc=1
 add.v.v
 push.s " "
 conv.s.v
 add.v.v
 push.s "seq_a"
 conv.s.v
 call.i sequence_get argc=1
 push.v stacktop.$length$
 call.i string argc=1
 add.v.v
 call.i show_debug_message argc=1
 popz.v
 push.i.e 2
 conv.i.v
 pop.v.v global.$lives$
 push.i.e 5
 conv.i.v
 pop.v.v self.$bonus$
 push.i.e 9
 conv.i.v
 push.v self.$box$
 pop.v.v stacktop.$width$
 exit.i
)";

// The game of the document's example: catch_obj_score's Create event (bytecode too) sets
// global.points; its Draw event is the example as the document shows it.
constexpr const char* kScoreCreate = R"(.function qvl_Object_catch_obj_score_Create_0
 push.i.e 42
 conv.i.v
 pop.v.v global.$points$
 exit.i
)";

// The first block of docs/writing-a-game.md opened by `fence` ("```asm") that holds `holding`, as it
// stands.
std::string DocumentExample(const std::string& fence = "```asm", const std::string& holding = "") {
  return testing_docs::DocumentBlock(fence, holding);
}

// The lines of this file between the two markers.
std::string ThisFilesLines(const std::string& from, const std::string& to) {
  std::ifstream in(std::string(QVL_SOURCE_DIR) + "/tests/arena/second_game_test.cpp");
  std::string line, lines;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == to) break;
    if (inside) lines += line + "\n";
    inside = inside || line == from;
  }
  return lines;
}

// The text example of docs/writing-a-game.md: an NPC's line drawn with a typist. Its ```cpp block is
// these lines, as they stand.
// --- the document's text example ---
using script::Member;
using script::Target;
using script::Value;

QVL_GLOBAL_VARIABLE(zavadizi);         // the library's entry: zavadizi(text)
QVL_GLOBAL_VARIABLE(zavadizi_typist);  // zavadizi_typist(): a new typist
QVL_VARIABLE(typist);
QVL_VARIABLE(in);
QVL_VARIABLE(draw);
QVL_VARIABLE(x);
QVL_VARIABLE(y);

// Create: a typist that types in one character a frame, each fading in over three characters.
QVL_EVENT(catch_obj_npc, Create, 0) {
  QVL_FRAME;
  const Value typist = script::CallValue(self, other, script::Global(global_zavadizi_typist));
  script::CallValue(typist.Object(), self, Target(typist, var_in), 1, 3);  // typist.in(1, 3)
  Member(self, var_typist) = typist;
}

// Draw: zavadizi(text).draw(x, y, typist) every frame. The library lays the text out once and keeps
// it; each draw with the typist reveals a little more.
QVL_EVENT(catch_obj_npc, Draw, 0) {
  QVL_FRAME;
  const Value text = script::CallValue(
      self, other, script::Global(global_zavadizi),
      "[fa_center][c_yellow]Elder[/c]: the [wave]river[/wave] is [shake]rising[/shake]! [scale,2]Run![/scale]");
  script::CallValue(text.Object(), self, Target(text, var_draw), script::Builtin(self, var_x),
                    script::Builtin(self, var_y), Member(self, var_typist));  // text.draw(x, y, typist)
}
// --- end of the document's text example ---

// The application surface example of docs/writing-a-game.md: the copy switched off, the surface
// drawn tinted in Post-Draw. Its ```cpp block is these lines, as they stand.
// --- the document's application surface example ---
QVL_FUNCTION(application_surface_draw_enable);
QVL_FUNCTION(draw_surface_ext);
QVL_FUNCTION(surface_get_width);
QVL_FUNCTION(surface_get_height);
QVL_FUNCTION(window_get_width);
QVL_FUNCTION(window_get_height);
QVL_VARIABLE(application_surface);

QVL_EVENT(tint_obj_screen, Create, 0) {
  QVL_FRAME;
  script::Call(self, other, fn_application_surface_draw_enable, false);
}

QVL_EVENT(tint_obj_screen, Draw, 77) {
  QVL_FRAME;
  const Value surface = script::Builtin(self, var_application_surface);
  const Value sx =
      script::Call(self, other, fn_window_get_width) / script::Call(self, other, fn_surface_get_width, surface);
  const Value sy =
      script::Call(self, other, fn_window_get_height) / script::Call(self, other, fn_surface_get_height, surface);
  script::Call(self, other, fn_draw_surface_ext, surface, 0, 0, sx, sy, 0, 0x4040FF, 1);  // a red tint
}
// --- end of the document's application surface example ---

// The room under the example: white all over; the window read at the end of the GUI events.
QVL_EVENT(tint_obj_screen, Draw, 0) {
  QVL_FRAME;
  testing_runner::CallBuiltin(self, "draw_set_colour", {0xFFFFFF});
  testing_runner::CallBuiltin(self, "draw_rectangle", {0, 0, 64, 32, false});
}
int g_tintFrame = 0;
QVL_EVENT(tint_obj_screen, Draw, 75) {
  QVL_FRAME;
  if (++g_tintFrame < 2) return;
  uint8_t* p = GR_Screen_ReadPixels(4, 4, 1, 1, nullptr);
  if (p != nullptr) std::fprintf(stderr, "tint %d %d %d\n", p[0], p[1], p[2]);
  Code_Free(p);
  testing_runner::CallBuiltin(self, "game_end", {});
}

// Counts the text library's vertex buffer submissions in place of drawing them.
int g_submitted = 0;
void CountSubmit(RValue*, CInstance*, CInstance*, int32_t, RValue*) { ++g_submitted; }

// What draw_text was called with, in place of the drawing.
std::string g_drawn;
void CaptureDrawText(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 3) return;
  g_drawn += std::to_string(Code_GetArgReal(args, 0)) + "," + std::to_string(Code_GetArgReal(args, 1)) + ":" +
             Code_GetArgString(args, 2) + "\n";
}

class SecondGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("second_game_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    list_ = (dir_ / "code_list.txt").string();
    ASSERT_EQ(testing_runner::RunRunner({"-codelist", list_}), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // "datapack -o game.win --code-list LIST manifest.json"; the game file.
  std::string Pack(const std::string& manifest) {
    std::ofstream(dir_ / "manifest.json") << manifest;
    const std::string in = (dir_ / "manifest.json").string(), out = (dir_ / "game.win").string();
    const auto [code, errors] = testing_runner::PackWithCodeList(in, out, list_);
    EXPECT_EQ(code, 0) << errors;
    return out;
  }
  // The runner's entry on the game, frames on the null window.
  static int Play(const std::string& game) {
    Runner_SetWindowLayer(&plat::Window_NullOps());
    return testing_runner::RunRunner({"-game", game, "-outputdebugstring"});
  }

  fs::path dir_;
  std::string list_;
};

using SecondGameDeathTest = SecondGameTest;

// A global, an instance variable and a struct member written by a compiled event are read by the
// bytecode (a sequence's member through the stack top as well), and what the bytecode writes is
// read back by a compiled event: one name, one variable, though the runner's other games declare
// hundreds of names.
TEST_F(SecondGameDeathTest, CompiledCodeAndBytecodeShareVariablesByName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::ofstream(dir_ / "probe.asm") << kProbeStep;
  const std::string game = Pack(R"({"header": {"version": 17, "name": "catch_probe"}, "bytecode": ["probe.asm"],
    "sequences": [{"name": "seq_a", "length": 60}],
    "objects": [{"name": "catch_obj_probe", "events": [{"type": "Create", "code": "qvl_Object_catch_obj_probe_Create_0"},
      {"type": "Step", "code": "qvl_Object_catch_obj_probe_Step_0"},
      {"type": "Step", "subtype": 2, "code": "qvl_Object_catch_obj_probe_Step_2"}]}],
    "rooms": [{"name": "rm_probe", "instances": [{"object": "catch_obj_probe"}]}]})");
  EXPECT_EXIT(std::exit(Play(game)), ::testing::ExitedWithCode(0),
              "\nbytecode read 7 paddle 3 60\n(.|\n)*compiled read lives=2 bonus=5 width=9\n");
}

// The document's bytecode example, packed as an object's Draw event, draws "Score: " and the
// global in white at the instance's position.
TEST_F(SecondGameDeathTest, TheDocumentsBytecodeExampleDrawsItsText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string example = DocumentExample();
  ASSERT_NE(example.find(".function qvl_Object_catch_obj_score_Draw_0"), std::string::npos) << example;
  std::ofstream(dir_ / "score.asm") << kScoreCreate << example;
  const std::string game = Pack(R"({"header": {"version": 17, "name": "catch_score"}, "bytecode": ["score.asm"],
    "objects": [{"name": "catch_obj_score", "events": [{"type": "Create", "code": "qvl_Object_catch_obj_score_Create_0"},
      {"type": "Draw", "code": "qvl_Object_catch_obj_score_Draw_0"}]}],
    "rooms": [{"name": "rm_score", "instances": [{"object": "catch_obj_score", "x": 16, "y": 24}]}]})");
  const auto drawOneFrame = [&] {
    const char* argv[] = {"runner", "-game", game.c_str(), "-headless"};
    ParseCommandLine(4, argv);
    Runner_Init();
    if (!Runner_LoadAndStart()) std::_Exit(3);
    Function_ReplaceRoutine("draw_text", CaptureDrawText);
    Run_Frame();
    std::fprintf(stderr, "colour=%06x drawn=[%s]\n", unsigned(Draw_GetColour() & 0xFFFFFFu), g_drawn.c_str());
    std::_Exit(0);
  };
  EXPECT_EXIT(drawOneFrame(), ::testing::ExitedWithCode(0),
              "colour=ffffff drawn=\\[16\\.0+,24\\.0+:Score: 42\n\\]");
}

// The document's text example: its manifest, kept beside the game's scripts, names the text library
// once and packs without a warning; its C++ is the example above. Drawn frame after frame, the text
// is submitted and the typist types it in until all of it shows.
QVL_VARIABLE(get_state);
TEST_F(SecondGameDeathTest, TheDocumentsTextExampleTypesItsMarkedUpText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string code = DocumentExample("```cpp", "catch_obj_npc");
  EXPECT_EQ(code, ThisFilesLines("// --- the document's text example ---", "// --- end of the document's text example ---"));
  const std::string manifest = DocumentExample("```json", "catch_obj_npc");
  ASSERT_NE(manifest.find("\"libraries\""), std::string::npos) << manifest;
  // scripts/catch/manifest.json beside the source tree's scripts/textlib.
  fs::create_directories(dir_ / "scripts" / "catch");
  fs::create_directory_symlink(fs::path(QVL_SOURCE_DIR) / "scripts" / "textlib", dir_ / "scripts" / "textlib");
  std::ofstream(dir_ / "scripts" / "catch" / "manifest.json") << manifest;
  const std::string game = (dir_ / "game.win").string();
  const auto [code_, errors] =
      testing_runner::PackWithCodeList((dir_ / "scripts" / "catch" / "manifest.json").string(), game, list_);
  ASSERT_EQ(code_, 0) << errors;
  EXPECT_EQ(errors, "");
  const auto typeIn = [&] {
    const char* argv[] = {"runner", "-game", game.c_str(), "-headless"};
    ParseCommandLine(4, argv);
    // Each frame a sixtieth of a second long, as on a quiet machine: the typist types by delta_time.
    testing_clock::TestClock::Install();
    Runner_Init();
    if (!Runner_LoadAndStart()) std::_Exit(3);
    Function_ReplaceRoutine("vertex_submit", CountSubmit);
    TdObjectBase* global = GC_GetGlobalObject();
    const auto state = [&] {
      const Value npc = testing_runner::CallBuiltin(global, "instance_find", {0, 0});
      const Value typist = Target(npc, var_typist);
      return script::CallValue(typist.Object(), global, Target(typist, var_get_state)).Real();
    };
    const auto frames = [](int n) {
      for (int frame = 0; frame < n; ++frame) {
        testing_clock::TestClock::Advance(1000000 / 60);
        Run_Frame();
      }
    };
    frames(4);
    const double early = state();
    frames(90);
    std::fprintf(stderr, "early=%s late=%g submitted=%s\n", early > 0 && early < 0.5 ? "typing" : std::to_string(early).c_str(),
                 state(), g_submitted >= 94 ? "every frame" : std::to_string(g_submitted).c_str());
    std::_Exit(0);
  };
  EXPECT_EXIT(typeIn(), ::testing::ExitedWithCode(0), "early=typing late=1 submitted=every frame\n");
}

// The document's application surface example, run in a window: the white room shows red, green and
// blue multiplied by the tint's (255, 64, 64), not the white the runner's own copy would show.
TEST_F(SecondGameDeathTest, TheDocumentsApplicationSurfaceExampleTintsTheRoom) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(DocumentExample("```cpp", "tint_obj_screen"),
            ThisFilesLines("// --- the document's application surface example ---",
                           "// --- end of the document's application surface example ---"));
  const std::string game = Pack(R"({"header": {"version": 17, "name": "tint", "window": {"width": 64, "height": 32}},
    "objects": [{"name": "tint_obj_screen", "events": [{"type": "Create", "code": "qvl_Object_tint_obj_screen_Create_0"},
      {"type": "Draw", "code": "qvl_Object_tint_obj_screen_Draw_0"},
      {"type": "Draw", "subtype": 77, "code": "qvl_Object_tint_obj_screen_Draw_77"},
      {"type": "Draw", "subtype": 75, "code": "qvl_Object_tint_obj_screen_Draw_75"}]}],
    "rooms": [{"name": "rm_tint", "width": 64, "height": 32, "instances": [{"object": "tint_obj_screen"}]}]})");
  EXPECT_EXIT(testing_runner::RunOffscreen({"runner", "-game", game}), ::testing::ExitedWithCode(0), "tint 255 64 64\n");
}

// The document's text example again: once its typist's state reads 1, the line drawn with the typist
// is the line drawn without one, pixel for pixel (the last glyphs' fade behind the head has finished).
TEST_F(SecondGameDeathTest, TheDocumentsTypistRevealsTheWholeLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string manifest = DocumentExample("```json", "catch_obj_npc");
  fs::create_directories(dir_ / "scripts" / "catch");
  fs::create_directory_symlink(fs::path(QVL_SOURCE_DIR) / "scripts" / "textlib", dir_ / "scripts" / "textlib");
  std::ofstream(dir_ / "scripts" / "catch" / "manifest.json") << manifest;
  const std::string game = (dir_ / "game.win").string();
  const auto [code, errors] =
      testing_runner::PackWithCodeList((dir_ / "scripts" / "catch" / "manifest.json").string(), game, list_);
  ASSERT_EQ(code, 0) << errors;
  const auto typeIn = [&] {
    const char* argv[] = {"runner", "-game", game.c_str(), "-headless"};
    ParseCommandLine(4, argv);
    Runner_Init();
    if (!Runner_LoadAndStart()) std::_Exit(3);
    TdObjectBase* global = GC_GetGlobalObject();
    const Value npc = testing_runner::CallBuiltin(global, "instance_find", {0, 0});
    const Value typist = Target(npc, var_typist);
    double state = 0;
    for (int frame = 0; frame < 300 && state < 1; ++frame) {
      Run_Frame();
      state = script::CallValue(typist.Object(), global, Target(typist, var_get_state)).Real();
    }
    // The element the Draw event draws (the library keeps it by its text), drawn where the NPC stands.
    const Value text = script::CallValue(
        global, global, script::Global(global_zavadizi),
        "[fa_center][c_yellow]Elder[/c]: the [wave]river[/wave] is [shake]rising[/shake]! [scale,2]Run![/scale]");
    const auto read = [&](bool withTypist) {
      const int w = 320, h = 180;
      const Value surface = testing_runner::CallBuiltin(global, "surface_create", {w, h});
      testing_runner::CallBuiltin(global, "surface_set_target", {surface});
      testing_runner::CallBuiltin(global, "draw_clear_alpha", {0, 0});
      if (withTypist)
        script::CallValue(text.Object(), global, Target(text, var_draw), 160, 120, typist);
      else
        script::CallValue(text.Object(), global, Target(text, var_draw), 160, 120);
      testing_runner::CallBuiltin(global, "surface_reset_target", {});
      std::vector<uint32_t> pixels;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          pixels.push_back(uint32_t(testing_runner::CallBuiltin(global, "surface_getpixel_ext", {surface, x, y}).ToInt64()));
      testing_runner::CallBuiltin(global, "surface_free", {surface});
      return pixels;
    };
    const std::vector<uint32_t> typed = read(true), plain = read(false);
    int lit = 0, differing = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
      lit += (plain[i] >> 24) > 0x40;
      differing += typed[i] != plain[i];
    }
    std::fprintf(stderr, "state=%g lit=%s differing=%d\n", state, lit > 200 ? "many" : std::to_string(lit).c_str(),
                 differing);
    std::_Exit(0);
  };
  EXPECT_EXIT(typeIn(), ::testing::ExitedWithCode(0), "state=1 lit=many differing=0\n");
}

// A Collision handler's number is its other object's index in the manifest's "objects": every
// Collision handler of the arena is named so, the README's example among them.
TEST_F(SecondGameTest, CollisionHandlersAreNumberedByTheOtherObjectsIndex) {
  datapack::CodeList codes;
  std::string error;
  ASSERT_TRUE(datapack::ReadCodeListFile(list_, &codes, &error)) << error;
  datapack::GameDescription arena;
  ASSERT_TRUE(datapack::ReadManifestFile(std::string(QVL_SOURCE_DIR) + "/assets/arena/manifest.json", &arena, &error,
                                         &codes))
      << error;
  std::vector<std::string> handlers;
  for (const auto& object : *arena.objects)
    for (const datapack::ObjectEventInfo& event : object->events) {
      if (event.type != kEventCollision) continue;
      const std::string name = arena.code->entries.at(event.codeIndex).name;
      EXPECT_EQ(name, "qvl_Object_" + object->name + "_Collision_" + std::to_string(event.subtype));
      EXPECT_LT(size_t(event.subtype), arena.objects->size()) << name;
      handlers.push_back(name);
    }
  EXPECT_EQ((*arena.objects)[11]->name, "obj_player");
  ASSERT_NE(std::find(handlers.begin(), handlers.end(), "qvl_Object_obj_enemy_Collision_11"), handlers.end());
  std::ifstream readme(std::string(QVL_SOURCE_DIR) + "/README.md");
  std::ostringstream text;
  text << readme.rdbuf();
  EXPECT_NE(text.str().find("`obj_player`, object 11, in `QVL_EVENT(obj_enemy, Collision, 11)`, "
                            "`qvl_Object_obj_enemy_Collision_11`"),
            std::string::npos);
}

// The list the build writes beside the runner names the builtin table a game load makes, in its
// order, with each builtin's argument count: a second-generation game's, then, after the line
// "[first generation]", a first-generation game's.
TEST_F(SecondGameDeathTest, TheBuiltinListIsTheTableAGameLoads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string list = (dir_ / "builtin_list.txt").string();
  ASSERT_EQ(testing_runner::RunRunner({"-builtinlist", list}), 0);
  std::ifstream in(list);
  std::string line;
  std::vector<std::string> listed[2];  // second generation, first generation
  int part = 0;
  while (std::getline(in, line)) {
    if (line == kBuiltinListFirstGenerationLine) part = 1;
    else if (!line.empty() && line[0] != '#') listed[part].push_back(line.substr(0, line.find(" (")));  // names and counts
  }
  ASSERT_GT(listed[0].size(), 1000u);
  ASSERT_GT(listed[1].size(), 1000u);
  EXPECT_LT(listed[1].size(), listed[0].size()) << "a first-generation game lacks some builtins";
  for (const int generation : {2, 1}) {
    SCOPED_TRACE("header.secondGeneration " + std::to_string(generation));
    const std::vector<std::string>& names = listed[generation == 2 ? 0 : 1];
    const std::string game = Pack(R"({"header": {"version": 17, "name": "catch_list", "secondGeneration": )" +
                                  std::to_string(generation) + R"(}, "rooms": [{"name": "rm_list"}]})");
    const auto compare = [&] {
      const char* argv[] = {"runner", "-game", game.c_str(), "-headless"};
      ParseCommandLine(4, argv);
      Runner_Init();
      if (!Runner_LoadAndStart()) std::_Exit(3);
      int32_t same = 0;
      while (same < Function_Count() && size_t(same) < names.size() &&
             names[size_t(same)] == std::string(Function_Record(same)->name) + " " +
                                        std::to_string(Function_Record(same)->argumentCount))
        ++same;
      std::fprintf(stderr, "table=%d listed=%zu same=%d\n", Function_Count(), names.size(), same);
      if (same < Function_Count() && size_t(same) < names.size())
        std::fprintf(stderr, "first difference: %s in the table, %s listed\n", Function_Record(same)->name,
                     names[size_t(same)].c_str());
      std::_Exit(0);
    };
    const std::string count = std::to_string(names.size());
    EXPECT_EXIT(compare(), ::testing::ExitedWithCode(0), "table=" + count + " listed=" + count + " same=" + count + "\n");
  }
}

// The constants header gives the names the numbers the engine's own tables give them.
TEST(SecondGameConstantsTest, TheConstantsAreTheEnginesNumbers) {
  using namespace script::constants;
  const struct {
    const char* name;
    double header;
    double engine;
  } cases[] = {
      {"ev_create", ev_create, kEventCreate},       {"ev_alarm", ev_alarm, kEventAlarm},
      {"ev_step", ev_step, kEventStep},             {"ev_collision", ev_collision, kEventCollision},
      {"ev_keyboard", ev_keyboard, kEventKeyboard}, {"ev_mouse", ev_mouse, kEventMouse},
      {"ev_other", ev_other, kEventOther},          {"ev_draw", ev_draw, kEventDraw},
      {"ev_keypress", ev_keypress, kEventKeyPress}, {"ev_keyrelease", ev_keyrelease, kEventKeyRelease},
      {"ev_cleanup", ev_cleanup, kEventCleanUp},    {"ev_pre_create", ev_pre_create, kEventPreCreate},
      {"asset_object", asset_object, kAssetObject}, {"asset_sprite", asset_sprite, kAssetSprite},
      {"asset_sound", asset_sound, kAssetSound},    {"asset_room", asset_room, kAssetRoom},
      {"asset_font", asset_font, kAssetFont},       {"asset_sequence", asset_sequence, kAssetSequence},
      {"asset_unknown", asset_unknown, kAssetNone}, {"buffer_fixed", buffer_fixed, eBuffer_Fixed},
      {"buffer_grow", buffer_grow, eBuffer_Grow},   {"buffer_wrap", buffer_wrap, eBuffer_Wrap},
      {"buffer_fast", buffer_fast, eBuffer_Fast},   {"buffer_u8", buffer_u8, eBuffer_U8},
      {"buffer_s16", buffer_s16, eBuffer_S16},      {"buffer_f64", buffer_f64, eBuffer_F64},
      {"buffer_string", buffer_string, eBuffer_String}, {"buffer_u64", buffer_u64, eBuffer_U64},
      {"buffer_text", buffer_text, eBuffer_Text},   {"pr_trianglelist", pr_trianglelist, kPrTriangleList},
      {"pr_linestrip", pr_linestrip, kPrLineStrip}, {"pr_trianglefan", pr_trianglefan, kPrTriangleFan},
      {"matrix_world", matrix_world, kMatrixWorld}, {"ds_type_map", ds_type_map, kDsMap},
      {"ds_type_grid", ds_type_grid, kDsGrid},      {"network_socket_tcp", network_socket_tcp, eSocketType_tcp},
      {"network_type_data", network_type_data, Network_Event_Data},
      {"time_source_global", time_source_global, kTimeSourceGlobal},
      {"time_source_units_frames", time_source_units_frames, kTimeSourceFrames},
      {"time_source_state_initial", time_source_state_initial, kTimeSourceInitial},
      {"time_source_state_stopped", time_source_state_stopped, kTimeSourceStopped},
      {"gp_face1", gp_face1, kGamepadFirstButtonConstant}, {"gp_padr", gp_padr, kGamepadLastButtonConstant},
      {"gp_axislh", gp_axislh, kGamepadFirstAxisConstant}, {"gp_axisrv", gp_axisrv, kGamepadLastAxisConstant},
      {"bm_zero", bm_zero, kBlendZero},             {"bm_one", bm_one, kBlendOne},
      {"bm_src_colour", bm_src_colour, kBlendSrcColour}, {"bm_inv_src_color", bm_inv_src_color, kBlendInvSrcColour},
      {"bm_src_alpha", bm_src_alpha, kBlendSrcAlpha}, {"bm_inv_src_alpha", bm_inv_src_alpha, kBlendInvSrcAlpha},
      {"bm_dest_alpha", bm_dest_alpha, kBlendDestAlpha}, {"bm_inv_dest_alpha", bm_inv_dest_alpha, kBlendInvDestAlpha},
      {"bm_dest_colour", bm_dest_colour, kBlendDestColour},
      {"bm_inv_dest_colour", bm_inv_dest_colour, kBlendInvDestColour},
      {"bm_src_alpha_sat", bm_src_alpha_sat, kBlendSrcAlphaSat},
      {"vertex_type_float1", vertex_type_float1, kVtFloat1}, {"vertex_type_float4", vertex_type_float4, kVtFloat4},
      {"vertex_type_colour", vertex_type_colour, kVtColour}, {"vertex_type_ubyte4", vertex_type_ubyte4, kVtUByte4},
      {"vertex_usage_position", vertex_usage_position, kVuPosition},
      {"vertex_usage_colour", vertex_usage_colour, kVuColour}, {"vertex_usage_normal", vertex_usage_normal, kVuNormal},
      {"vertex_usage_texcoord", vertex_usage_texcoord, kVuTexcoord},
      {"vertex_usage_blendweight", vertex_usage_blendweight, kVuBlendWeight},
      {"vertex_usage_blendindices", vertex_usage_blendindices, kVuBlendIndices},
      {"layerelementtype_background", layerelementtype_background, eLayerElementType_Background},
      {"layerelementtype_instance", layerelementtype_instance, eLayerElementType_Instance},
      {"layerelementtype_sprite", layerelementtype_sprite, eLayerElementType_Sprite},
      {"layerelementtype_tilemap", layerelementtype_tilemap, eLayerElementType_Tilemap},
      {"layerelementtype_particlesystem", layerelementtype_particlesystem, eLayerElementType_ParticleSystem},
      {"layerelementtype_tile", layerelementtype_tile, eLayerElementType_Tile},
      {"layerelementtype_sequence", layerelementtype_sequence, eLayerElementType_Sequence},
      {"tile_index_mask", tile_index_mask, kTileIndexMask}, {"tile_mirror", tile_mirror, kTileMirror},
      {"tile_flip", tile_flip, kTileFlip},          {"tile_rotate", tile_rotate, kTileRotate},
      {"nineslice_stretch", nineslice_stretch, kNineSliceStretch},
      {"nineslice_mirror", nineslice_mirror, kNineSliceMirror}, {"nineslice_hide", nineslice_hide, kNineSliceHide},
      {"pt_shape_snow", pt_shape_snow + 1, kParticleShapeCount},
      {"ps_distr_gaussian", ps_distr_gaussian, kDistGaussian},
      {"ps_distr_invgaussian", ps_distr_invgaussian, kDistInvGaussian},
      {"ps_shape_ellipse", ps_shape_ellipse, kRegionEllipse}, {"ps_shape_line", ps_shape_line, kRegionLine},
      {"animcurvetype_catmullrom", animcurvetype_catmullrom, kAnimCurveCatmullRom},
      {"animcurvetype_bezier", animcurvetype_bezier, kAnimCurveBezier},
      {"seqtracktype_graphic", seqtracktype_graphic, kSeqTrackGraphic},
      {"seqtracktype_audio", seqtracktype_audio, kSeqTrackAudio},
      {"seqtracktype_clipmask_subject", seqtracktype_clipmask_subject, kSeqTrackClipMaskSubject},
      {"seqtracktype_spriteframes", seqtracktype_spriteframes, kSeqTrackSpriteFrames},
      {"seqtracktype_instance", seqtracktype_instance, kSeqTrackInstance},
      {"seqtracktype_text", seqtracktype_text, kSeqTrackText},
      {"seqtracktype_particlesystem", seqtracktype_particlesystem, kSeqTrackParticle},
      {"ev_outside", ev_outside, kOtherOutsideRoom}, {"ev_end_of_path", ev_end_of_path, kOtherEndOfPath},
      {"ev_close_button", ev_close_button, kOtherCloseButton},
      {"ev_outside_view0", ev_outside_view0, kOtherOutsideView0},
      {"ev_boundary_view0", ev_boundary_view0, kOtherBoundaryView0},
      {"ev_animation_update", ev_animation_update, kOtherAnimationUpdate},
      {"ev_web_async", ev_web_async, kEventHttp},   {"ev_dialog_async", ev_dialog_async, kEventDialog},
      {"ev_web_networking", ev_web_networking, kEventNetworking}, {"ev_social", ev_social, kEventSocial},
      {"ev_async_save_load", ev_async_save_load, kEventSaveLoad},
      {"ev_gui_begin", ev_gui_begin, kDrawGuiBegin}, {"ev_gui_end", ev_gui_end, kDrawGuiEnd},
      {"ev_draw_pre", ev_draw_pre, kDrawPre},       {"ev_draw_post", ev_draw_post, kDrawPost},
      {"ev_no_button", ev_no_button, kMouseNoButton}, {"ev_mouse_enter", ev_mouse_enter, kMouseEnter},
      {"ev_mouse_leave", ev_mouse_leave, kMouseLeave}, {"ev_mouse_wheel_up", ev_mouse_wheel_up, kMouseWheelUp},
      {"ev_mouse_wheel_down", ev_mouse_wheel_down, kMouseWheelDown},
      {"ev_gesture_tap", ev_gesture_tap, kGestureEventTap},
      {"ev_gesture_rotate_end", ev_gesture_rotate_end, kGestureEventRotateEnd},
      {"ev_global_gesture_tap", ev_global_gesture_tap, 64 + kGestureEventTap},
      {"ev_global_gesture_rotate_end", ev_global_gesture_rotate_end, 64 + kGestureEventRotateEnd},
  };
  for (const auto& c : cases) EXPECT_EQ(c.header, c.engine) << c.name;
}

// Named numbers the engine gives meaning in its tables rather than as named numbers of its own: the
// gamepad constants map to the devices' buttons and axes in the standard layout's order, the blend
// modes to their factors, and the event subtypes to the names the error reports print.
TEST(SecondGameConstantsTest, NamedNumbersMeanWhatTheEngineMakesOfThem) {
  using namespace script::constants;
  // Slots 4 and up hold mapped devices, whose buttons and axes are the standard layout's, in order.
  const double buttons[] = {gp_face1,  gp_face2,  gp_face3, gp_face4, gp_shoulderl, gp_shoulderr,
                            gp_shoulderlb, gp_shoulderrb, gp_select, gp_start, gp_stickl, gp_stickr,
                            gp_padu,   gp_padd,   gp_padl,  gp_padr};
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(Gamepad_MapButton(4, int32_t(buttons[i])), i) << i;
  const double axes[] = {gp_axislh, gp_axislv, gp_axisrh, gp_axisrv};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Gamepad_MapAxis(4, int32_t(axes[i])), i) << i;
  const struct {
    double mode, source, destination;
  } blends[] = {{bm_normal, bm_src_alpha, bm_inv_src_alpha},
                {bm_add, bm_src_alpha, bm_one},
                {bm_max, bm_src_alpha, bm_inv_src_colour},
                {bm_subtract, bm_zero, bm_inv_src_colour}};
  for (const auto& b : blends) {
    uint32_t source = 0, destination = 0;
    GR_BlendModeFactors(int32_t(b.mode), &source, &destination);
    EXPECT_EQ(source, b.source) << b.mode;
    EXPECT_EQ(destination, b.destination) << b.mode;
  }
  const struct {
    double subtype;
    const char* (*name)(int32_t);
    const char* expect;
  } events[] = {
      {ev_outside, Event_OtherName, "Outside Room"},        {ev_boundary, Event_OtherName, "Intersect Boundary"},
      {ev_no_more_lives, Event_OtherName, "No More Lives"}, {ev_no_more_health, Event_OtherName, "No More Health"},
      {ev_user15, Event_OtherName, "User Defined 15"},      {ev_outside_view7, Event_OtherName, "Outside View 7"},
      {ev_boundary_view7, Event_OtherName, "Boundary View 7"},
      {ev_web_image_load, Event_AsyncName, "Image Loaded"}, {ev_web_sound_load, Event_AsyncName, "Sound Loaded"},
      {ev_web_async, Event_AsyncName, "HTTP"},              {ev_web_cloud, Event_AsyncName, "Cloud"},
      {ev_web_steam, Event_AsyncName, "Steam"},             {ev_push_notification, Event_AsyncName, "Push"},
      {ev_audio_recording, Event_AsyncName, "Audio Recording"},
      {ev_audio_playback, Event_AsyncName, "Audio Playback"}, {ev_system_event, Event_AsyncName, "System Event"},
      {ev_left_button, Event_MouseName, "Left Button"},     {ev_middle_button, Event_MouseName, "Middle Button"},
      {ev_left_press, Event_MouseName, "Left Pressed"},     {ev_middle_release, Event_MouseName, "Middle Released"},
      {ev_global_left_button, Event_MouseName, "Glob Left Button"},
      {ev_global_right_press, Event_MouseName, "Glob Right Pressed"},
      {ev_global_middle_release, Event_MouseName, "Glob Middle Released"},
  };
  for (const auto& e : events) EXPECT_STREQ(e.name(int32_t(e.subtype)), e.expect) << e.subtype;
}

}  // namespace second_game_test
}  // namespace
