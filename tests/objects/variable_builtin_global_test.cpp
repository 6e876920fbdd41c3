// The builtin global variables, read and written as compiled scripts do: one table of reads, writes
// and side effects, the crossings that raise No More Lives and No More Health, script arguments, and
// the error paths from compiled scripts.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "core/Script_Main.h"
#include "core/Timing.h"
#include "data/GameData_Header.h"
#include "data/GameFolders.h"
#include "data/Support_FileM.h"
#include "app/Run_Main.h"
#include "input/IO_Main.h"
#include "input/Variable_BuiltIn_Input.h"
#include "objects/Event_Passes.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "objects_fixture.h"

#include <list>

namespace {

using namespace testing_objects;
using script::Value;

// Drives the global builtin variables through the same proxy and script calls that compiled code
// uses. GV turns a name into a table id and a proxy; the fixture builds that table, sets the hooks
// to neighbouring modules and loads a game header. Two tests walk tables of cases that act on the
// global object, observe it and compare kind and value; the others check constants, folders, row
// order, script arguments and error texts. The gv_watch handlers record raised events through
// gv_note, and the cases count them in g_notes. Much of this state is process-wide, so SetUp must
// build it and TearDown must put it back.
script::Function gv_note("test_note");

// Leaving index at kNoArrayIndex is the plain form `score`; a number is the form `argument[1]`. A
// name absent from the table is reported by a non-fatal check, and the proxy is still built with
// the negative id, so read that failure before any that follow it.
script::Builtin GV(TdObjectBase* self, const char* name, int32_t index = kNoArrayIndex) {
  const int32_t id = BuiltinVar_Find(name);
  EXPECT_GE(id, 0) << name;
  return script::Builtin(self, NameIdRecord{name, id}, index);
}

// The 6 is the event that SetUp registers as kOtherNoMoreLives under qvl_Object_gv_watch_Other_6,
// so the object name, event and number here must stay in step with that string. One note per
// delivery lets a case count events instead of only seeing that one happened.
QVL_EVENT(gv_watch, Other, 6) {
  QVL_FRAME;
  script::Call(self, other, gv_note, "no more lives");
}
// The cases compare the number of notes and not their text, so a case about health must not also
// make lives cross zero.
QVL_EVENT(gv_watch, Other, 9) {
  QVL_FRAME;
  script::Call(self, other, gv_note, "no more health");
}

// Scripts run with arguments through Script_Execute, as script calls run them.
QVL_SCRIPT(gv_args_probe) {  // argument[1] + 100 × argument_count
  QVL_FRAME;
  // The factor 100 keeps both readings apart in one number: arguments 5 and 7 give 7 + 2 × 100 =
  // 207.
  return script::Return(result, GV(self, "argument", 1).Get() + GV(self, "argument_count").Get() * Value(100));
}
// Run with two arguments, the numbered name gives undefined for the absent one and raises no
// error.
QVL_SCRIPT(gv_arg3_read) {
  QVL_FRAME;
  return script::Return(result, GV(self, "argument3").Get());
}
// The indexed form of the same absent argument is an error, so `argument3` and `argument[3]` are
// not interchangeable for reads.
QVL_SCRIPT(gv_arg_index_read) {
  QVL_FRAME;
  return script::Return(result, GV(self, "argument", 3).Get());
}
// Writing is stricter than reading here: with one argument passed, the numbered name raises the
// same error as the indexed form.
QVL_SCRIPT(gv_arg3_write) {
  QVL_FRAME;
  GV(self, "argument3") = 1.0;
  return result;
}
QVL_SCRIPT(gv_arg_index_write) {
  QVL_FRAME;
  GV(self, "argument", 5) = 1.0;
  return result;
}
QVL_SCRIPT(gv_arg_write) {  // argument[0] = 9; argument1[1] = 4; then argument0 + argument1[1]
  QVL_FRAME;
  GV(self, "argument", 0) = 9.0;
  GV(self, "argument1", 1) = 4.0;
  // Reading argument0 after writing argument[0] shows that both forms reach the same slot. The
  // call passes 1 and 2, and the writes turn the sum into 9 + 4 = 13.
  return script::Return(result, GV(self, "argument0").Get() + GV(self, "argument1", 1).Get());
}
// 0.4 is refused, whereas the 0.6 in the table of cases is accepted and reaches the hook as 0.
// Both truncate to 0, so the refusal is not decided on the truncated number.
QVL_SCRIPT(gv_room_speed_zero) {
  QVL_FRAME;
  GV(self, "room_speed") = 0.4;
  return result;
}
QVL_SCRIPT(gv_write_read_only) {
  QVL_FRAME;
  GV(self, "argument_count") = 3.0;
  return result;
}
// mouse_x and fps come from rows that the hooks add, so this script and the next check that such
// rows refuse a write with the same message as argument_count.
QVL_SCRIPT(gv_write_mouse_x) {
  QVL_FRAME;
  GV(self, "mouse_x") = 3.0;
  return result;
}
QVL_SCRIPT(gv_write_fps) {
  QVL_FRAME;
  GV(self, "fps") = 3.0;
  return result;
}

// The last speed handed to the setRoomSpeed hook, or -1 when there was none. It is a global
// because the hook is a lambda without captures and can reach nothing of the fixture.
int32_t g_roomSpeedWritten = -1;

// Rebuilds the whole variable table for every test, because ids are positions in it and the hooks
// decide which rows it gets.
class BuiltinGlobalVariablesTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug;
    BuiltinVar_ClearTable();
    // The input's and the frame loop's rows, as the start-up installs them.
    g_GlobalVariableNeighbours.addInputRows = BuiltinVar_AddInputVariables;
    // Both hooks must be set before the global rows are registered. Their rows belong inside that
    // block, mouse_x right after room_speed and fps right after caption_health, as the order test
    // checks.
    g_GlobalVariableNeighbours.addFrameRows = Run_AddFrameVariables;
    // Instance rows go in first, since the boundary between the two groups is the id of
    // argument_relative, the first global row.
    BuiltinVar_RegisterInstanceVariables();
    BuiltinVar_RegisterGlobalVariables();
    Runner_InitGlobals();
    // No room is started here, so a speed written under a first-generation header is caught by
    // this hook.
    g_GlobalVariableNeighbours.setRoomSpeed = [](int32_t speed) { g_roomSpeedWritten = speed; };
    g_roomSpeedWritten = -1;
    // gv_watch is the only object loaded, which gives it index 0, the one passed to Create.
    ASSERT_TRUE(LoadObjects({Object("gv_watch", -1,
                                    {Handler(kEventOther, kOtherNoMoreLives, "qvl_Object_gv_watch_Other_6"),
                                     Handler(kEventOther, kOtherNoMoreHealth, "qvl_Object_gv_watch_Other_9")})}));
    // Tests start with a first-generation header, under which room_speed goes to the hook and not
    // to the game speed.
    LoadHeader(0);
  }
  // Also undoes what cases leave behind: the pacer is reset because one case sets the game speed
  // to 45, and the input tables because cases press keys and buttons. DebugConsole must be given
  // back before the fixture is destroyed, since until then it points at the member `debug`.
  void TearDown() override {
    g_GlobalVariableNeighbours = GlobalVariableNeighbours_Defaults();
    FramePacer::Reset(&g_GamePacer);
    Runner_InitGlobals();
    BuiltinVar_Free();
    IO_Clear();
    DebugConsole = savedDebug_;
    ObjectsTest::TearDown();
  }

  // A header of the first (word 11 below 2) or second generation.
  void LoadHeader(int32_t generationWord) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "globals";
    header.secondGeneration = generationWord;
    datapack::WriteHeader(form.Add("GEN8"), header);
    form.AddStrings();
    headerImages_.push_back(form.Build());
    // Refers to the stored image and not a local one, because the loaded header keeps pointing
    // into these bytes after this function returns.
    std::vector<uint8_t>& image = headerImages_.back();
    uint32_t size = 0;
    uint8_t* gen8 = ChunkAt(image, "GEN8", &size);
    // A failed assertion leaves only this function, so the calling case would carry on without the
    // header it asked for.
    ASSERT_TRUE(GEN8_Load(gen8, size, GameDataImage{image.data(), image.size()}));
  }
  // Images pile up during a test and go with the fixture: the table test holds three, one from
  // SetUp and two from the room_speed case. A list leaves its elements in place as more are added.
  std::list<std::vector<uint8_t>> headerImages_;  // the header points into its image

  // Runs the script with the arguments as a script call does; the result.
  static Value Run(const script::ScriptEntry& entry, std::initializer_list<double> args) {
    std::vector<RValue> values;
    for (double a : args) {
      RValue v;
      RValue_InitReal(&v, a);
      values.push_back(v);
    }
    // Holds a count and a pointer into `values`, so the vector must outlive the call and must not
    // grow from here on. An empty argument list gives a count of 0.
    const ScriptArguments arguments{int32_t(values.size()), values.data()};
    // A script that only returns `result`, such as gv_arg3_write, therefore yields undefined.
    Value result = Value::Undefined();
    // Self and other are null: the global variables have to work without a calling instance.
    Script_Execute(entry.Id(), nullptr, nullptr, arguments.count, result.Raw(), &arguments);
    for (RValue& v : values) RValue_FreeIfManaged(&v);
    return result;
  }

  // Collects debug output over the whole test, so a message from any case can be looked for after
  // the loop.
  TextConsole debug;

 private:
  tagIConsole* savedDebug_ = nullptr;
};

// `want` carries a kind as well as a value. That is why the texture page size is spelled
// Value::Int64(512) and why observations made in C++ are compared with true and not with 1.
struct Case {
  const char* what;
  std::function<void(TdObjectBase*)> act;   // what the script does
  std::function<Value(TdObjectBase*)> seen;  // what it then observes
  Value want;
};

TEST_F(BuiltinGlobalVariablesTest, ReadsWritesAndSideEffects) {
  // Makes a reader bound to one name. It keeps the pointer and not a copy, which suits the string
  // literals passed here.
  auto r = [](const char* name) { return [name](TdObjectBase* s) { return GV(s, name).Get(); }; };
  // Gives the count as text, hence the quoted "1" and "0" in the rows that use it.
  auto notes = [](TdObjectBase*) { return Value(std::to_string(g_notes.size()).c_str()); };
  auto nothing = [](TdObjectBase*) {};
  // Events follow a crossing, not a value: lives 3, 0, -5 raises one at the step from 3 to 0, and
  // -5 adds none. From the starting -1, writing 0 and then 2 raises nothing. Health written as
  // 0.5, 0, -1 raises its one event at 0, so 0.5 does not count as 0. Rounding depends on the
  // variable: score 2.5 gives 2 and cursor_sprite 3.5 gives 4, half to even, while 0.5 clears
  // show_score but sets error_occurred.
  const Case cases[] = {
      {"score rounds half to even", [](TdObjectBase* s) { GV(s, "score") = 2.5; }, r("score"), 2},
      {"score starts at 0", nothing, r("score"), 0},
      {"lives start at -1", nothing, r("lives"), -1},
      {"lives 0.4 stores 0", [](TdObjectBase* s) { GV(s, "lives") = 0.4; }, r("lives"), 0},
      {"lives 3 then 0 raises No More Lives once",
       [](TdObjectBase* s) { GV(s, "lives") = 3; GV(s, "lives") = 0; GV(s, "lives") = -5; }, notes, "1"},
      {"lives from 0 up raises nothing", [](TdObjectBase* s) { GV(s, "lives") = 0; GV(s, "lives") = 2; }, notes, "0"},
      {"health starts at 100", nothing, r("health"), 100},
      {"health 0.5 raises nothing", [](TdObjectBase* s) { GV(s, "health") = 10; GV(s, "health") = 0.5; }, notes, "0"},
      {"health reaching 0 raises No More Health",
       [](TdObjectBase* s) { GV(s, "health") = 0.5; GV(s, "health") = 0; GV(s, "health") = -1; }, notes, "1"},
      {"transition_kind reads 0 after a write", [](TdObjectBase* s) { GV(s, "transition_kind") = 5; },
       r("transition_kind"), 0},
      {"transition_steps ignores writes", [](TdObjectBase* s) { GV(s, "transition_steps") = 9; },
       r("transition_steps"), 0},
      {"show_score 0.5 clears", [](TdObjectBase* s) { GV(s, "show_score") = 0.5; }, r("show_score"), 0},
      {"show_score marks the write", [](TdObjectBase* s) { GV(s, "show_score") = 1; },
       [](TdObjectBase*) { return Value(g_RunnerGlobals.showScoreWritten); }, true},
      {"show_lives 0.6 sets", [](TdObjectBase* s) { GV(s, "show_lives") = 0.6; }, r("show_lives"), 1},
      {"show_health starts clear", nothing, r("show_health"), 0},
      {"cursor_sprite rounds", [](TdObjectBase* s) { GV(s, "cursor_sprite") = 3.5; }, r("cursor_sprite"), 4},
      {"caption_health start text", nothing, r("caption_health"), "Health: "},
      {"caption_score without text reads empty", nothing, r("caption_score"), ""},
      {"caption_lives takes a string", [](TdObjectBase* s) { GV(s, "caption_lives") = "Lives: "; },
       r("caption_lives"), "Lives: "},
      {"caption_lives ignores other kinds",
       [](TdObjectBase* s) { GV(s, "caption_lives") = "L"; GV(s, "caption_lives") = 4.0; }, r("caption_lives"), "L"},
      {"error_occurred 0.5 sets", [](TdObjectBase* s) { GV(s, "error_occurred") = 0.5; }, r("error_occurred"), 1},
      {"error_last takes a string", [](TdObjectBase* s) { GV(s, "error_last") = "oops"; }, r("error_last"), "oops"},
      {"font_texture_page_size", [](TdObjectBase* s) { GV(s, "font_texture_page_size") = 512; },
       r("font_texture_page_size"), Value::Int64(512)},
      {"room_speed outside second generation truncates into the room",
       [](TdObjectBase* s) { GV(s, "room_speed") = 0.6; },
       [](TdObjectBase*) { return Value(g_roomSpeedWritten); }, 0},
      {"room_speed in second generation sets the game speed",
       [this](TdObjectBase* s) {
         LoadHeader(2);
         GV(s, "room_speed") = 45;
         // Put back before `seen` runs and before the later cases, so 45 is read with the
         // first-generation header loaded again.
         LoadHeader(0);
       },
       r("room_speed"), 45},
      {"debug_mode", nothing, r("debug_mode"), 1},
      {"infinity", nothing, r("infinity"), std::numeric_limits<double>::infinity()},
      {"NaN is not equal to itself", nothing, [](TdObjectBase* s) { return Value(GV(s, "NaN").Get() == GV(s, "NaN").Get()); },
       false},
      {"application_surface before the surface exists", nothing, r("application_surface"), -17899859},
      {"argument_relative", nothing, r("argument_relative"), 0},
      {"event_object outside events", nothing, r("event_object"), -1},
      {"event_action", nothing, r("event_action"), 0},
      {"game_display_name before a header gives one", nothing, r("game_display_name"), "Made with Quorvel"},
      {"current_time counts milliseconds", nothing,
       [](TdObjectBase* s) { return Value(std::abs(GV(s, "current_time").Get().Real() - double(Timing_GetMicroseconds() / 1000)) < 50); },
       true},
      {"current_month", nothing,
       [](TdObjectBase* s) { const double m = GV(s, "current_month").Get().Real(); return Value(m >= 1 && m <= 12); }, true},
  };
  TdObjectBase* global = GC_GetGlobalObject();
  for (const Case& c : cases) {
    // Gives score, lives, health and captions their starting values again; rows such as "lives
    // start at -1" depend on this, not on their place in the table.
    Runner_InitGlobals();
    // Must exist before `act` runs, or a raised event would find no instance to handle it.
    CInstance* watcher = Create(0);
    g_notes.clear();
    c.act(global);
    const Value seen = c.seen(global);
    // Kinds are compared beside the values, so a number that is equal but of another kind fails
    // the case.
    EXPECT_TRUE(seen.Kind() == c.want.Kind() && (seen == c.want)) << c.what << ": " << seen.Kind();
    // Takes the watcher out of later cases. Each live watcher adds its own note, so without this
    // the fifth case would count 5 notes where it wants 1.
    watcher->m_Instflags |= kInstRemoved;
  }
  EXPECT_NE(debug.text.find("BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn "
                            "SV_TransitionKind() .\n"),
            std::string::npos);
}

// The input variables over the keyboard and mouse tables, the frame rates and async_load.
TEST_F(BuiltinGlobalVariablesTest, InputFrameRateAndAsyncLoad) {
  auto r = [](const char* name) { return [name](TdObjectBase* s) { return GV(s, name).Get(); }; };
  // strlen counts bytes, which is what separates a limit in characters from a limit in bytes.
  auto length = [](const char* name) {
    return [name](TdObjectBase* s) { return Value(double(std::strlen(GV(s, name).Get().Text()))); };
  };
  auto nothing = [](TdObjectBase*) {};
  // 1501 characters, over the limit of 1024. The single leading 'a' shows which end was cut off.
  const std::string many = "a" + std::string(1500, 'b');
  std::string accents;
  // 1030 characters of two bytes each. Keeping 1024 of them leaves 2048 bytes; a limit in bytes
  // would leave about half of that.
  for (int k = 0; k < 1030; ++k) accents += "\xC3\xA9";
  // Device events are followed by IO_Update, the merge that shows them to scripts, while direct
  // writes need none. Button 3 goes down and up within one merge, and mouse_lastbutton still reads
  // 3. A write that must be ignored follows one that is accepted, such as 65 and then 300, so the
  // old number proves that nothing changed.
  const Case cases[] = {
      {"mouse_x is the mouse position after the merge", [](TdObjectBase*) { IO_OnMouseMove(12, 34); IO_Update(); },
       r("mouse_x"), 12},
      {"mouse_y", [](TdObjectBase*) { IO_OnMouseMove(12, 34); IO_Update(); }, r("mouse_y"), 34},
      {"mouse_button reads the button held", [](TdObjectBase*) { IO_OnMouseDown(2, 0, 0); IO_Update(); },
       r("mouse_button"), 2},
      {"mouse_button stores 1 to 5", [](TdObjectBase* s) { GV(s, "mouse_button") = 5; }, r("mouse_button"), 5},
      {"mouse_button rounds half to even", [](TdObjectBase* s) { GV(s, "mouse_button") = 2.5; }, r("mouse_button"), 2},
      {"mouse_button ignores 6 and 0",
       [](TdObjectBase* s) { GV(s, "mouse_button") = 3; GV(s, "mouse_button") = 6; GV(s, "mouse_button") = 0; },
       r("mouse_button"), 3},
      {"mouse_lastbutton reads the last press", [](TdObjectBase*) { IO_OnMouseDown(3, 0, 0); IO_OnMouseUp(3, 0, 0); IO_Update(); },
       r("mouse_lastbutton"), 3},
      {"mouse_lastbutton ignores 7", [](TdObjectBase* s) { GV(s, "mouse_lastbutton") = 4; GV(s, "mouse_lastbutton") = 7; },
       r("mouse_lastbutton"), 4},
      {"keyboard_key reads the key held", [](TdObjectBase*) { IO_OnKeyDown('A', false); IO_Update(); },
       r("keyboard_key"), 'A'},
      {"keyboard_key = 300 leaves it unchanged", [](TdObjectBase* s) { GV(s, "keyboard_key") = 65; GV(s, "keyboard_key") = 300; },
       r("keyboard_key"), 65},
      {"keyboard_lastkey takes any code", [](TdObjectBase* s) { GV(s, "keyboard_lastkey") = 300; },
       r("keyboard_lastkey"), 300},
      {"keyboard_lastchar starts empty", nothing, r("keyboard_lastchar"), ""},
      {"keyboard_lastchar is the typed character as UTF-8", [](TdObjectBase*) { IO_OnChar(0xE9); IO_Update(); },
       r("keyboard_lastchar"), "\xC3\xA9"},
      {"keyboard_lastchar takes a string's first byte", [](TdObjectBase* s) { GV(s, "keyboard_lastchar") = "Ab"; },
       r("keyboard_lastchar"), "A"},
      {"keyboard_lastchar ignores other kinds",
       [](TdObjectBase* s) { GV(s, "keyboard_lastchar") = "q"; GV(s, "keyboard_lastchar") = 66.0; },
       r("keyboard_lastchar"), "q"},
      {"keyboard_lastchar keeps a string's first character, not its first byte",
       [](TdObjectBase* s) { GV(s, "keyboard_lastchar") = "\xC3\xA9x"; }, r("keyboard_lastchar"), "\xC3\xA9"},
      {"keyboard_string is the typed text", [](TdObjectBase*) { IO_OnChar('h'); IO_OnChar('i'); IO_Update(); },
       r("keyboard_string"), "hi"},
      {"keyboard_string takes a string", [](TdObjectBase* s) { GV(s, "keyboard_string") = "hello"; },
       r("keyboard_string"), "hello"},
      {"keyboard_string other kinds empty it",
       [](TdObjectBase* s) { GV(s, "keyboard_string") = "hello"; GV(s, "keyboard_string") = 1.0; },
       r("keyboard_string"), ""},
      {"keyboard_string keeps 1024 characters", [&many](TdObjectBase* s) { GV(s, "keyboard_string") = many.c_str(); },
       length("keyboard_string"), 1024},
      {"keyboard_string keeps the first ones", [&many](TdObjectBase* s) { GV(s, "keyboard_string") = many.c_str(); },
       [](TdObjectBase* s) { return Value(GV(s, "keyboard_string").Get().Text()[0] == 'a'); }, true},
      {"keyboard_string counts characters, not bytes",
       [&accents](TdObjectBase* s) { GV(s, "keyboard_string") = accents.c_str(); }, length("keyboard_string"), 2048},
      {"fps before any frame", nothing, r("fps"), Run_GetFPS()},
      {"fps_real", nothing, r("fps_real"), Run_GetFPSReal()},
      {"async_load outside a delivery", nothing, r("async_load"), -1},
      {"event_data outside a gesture event", nothing, r("event_data"), -1},
      {"async_load during a delivery", [](TdObjectBase*) { g_AsyncLoad = 17; },
       [](TdObjectBase* s) {
         const Value seen = GV(s, "async_load").Get();
         // Neither the loop nor TearDown resets g_AsyncLoad, so it is put back here, after the
         // value has been read.
         g_AsyncLoad = -1;
         return seen;
       },
       17},
  };
  TdObjectBase* global = GC_GetGlobalObject();
  for (const Case& c : cases) {
    // Clearing and then merging starts each case from empty input, so a held key or typed text
    // cannot reach the next one.
    IO_Clear();
    IO_Update();
    c.act(global);
    const Value seen = c.seen(global);
    EXPECT_TRUE(seen.Kind() == c.want.Kind() && (seen == c.want)) << c.what << ": " << seen.Kind();
  }
}

TEST_F(BuiltinGlobalVariablesTest, ConstantsFoldersAndOrder) {
  TdObjectBase* g = GC_GetGlobalObject();
  EXPECT_EQ(GV(g, "undefined").Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(GV(g, "pointer_null").Get().Kind(), uint32_t(kKindPtr));
  EXPECT_EQ(GV(g, "pointer_null").Get().Raw()->v64, 0);
  EXPECT_EQ(GV(g, "pointer_invalid").Get().Raw()->v64, -1);
  TempDirectory_Init();
  GameFolders_SetWorkingDirectory("/games/x/");
  GameFolders_SetSaveName("globals_test", false);
  // Each folder ends in a slash, so a script can append a file name directly.
  for (const char* folder : {"working_directory", "program_directory", "temp_directory", "game_save_id"}) {
    const std::string text = GV(g, folder).Get().Text();
    EXPECT_TRUE(!text.empty() && text.back() == '/') << folder << " = " << text;
  }
  EXPECT_STREQ(GV(g, "working_directory").Get().Text(), "/games/x/");
  // Without a save name there is no save area: the empty text, never the root folder.
  GameFolders_SetSaveName("", false);
  EXPECT_STREQ(GV(g, "game_save_id").Get().Text(), "");
  // TearDown does not touch the folders, so the made-up path is removed here.
  GameFolders_SetWorkingDirectory("");
  // The global variables follow the instance variables, in their order.
  const int32_t boundary = BuiltinVar_InstanceBoundary();
  EXPECT_EQ(boundary, BuiltinVar_Find("argument_relative"));
  EXPECT_LT(BuiltinVar_Find("delta_time"), boundary);
  EXPECT_EQ(BuiltinVar_Find("argument15") + 1, BuiltinVar_Find("argument_count"));
  EXPECT_EQ(BuiltinVar_Find("infinity") + 1, BuiltinVar_Find("transition_kind"));
  EXPECT_EQ(BuiltinVar_Find("program_directory") + 1, BuiltinVar_Find("room_speed"));
  EXPECT_EQ(BuiltinVar_Find("room_speed") + 1, BuiltinVar_Find("mouse_x"));
  // The input rows take eight ids in a row, from mouse_x to keyboard_string at +7, and
  // cursor_sprite comes next. A row added to or dropped from that hook shifts every later id and
  // fails here.
  EXPECT_EQ(BuiltinVar_Find("mouse_x") + 7, BuiltinVar_Find("keyboard_string"));
  EXPECT_EQ(BuiltinVar_Find("keyboard_string") + 1, BuiltinVar_Find("cursor_sprite"));
  EXPECT_EQ(BuiltinVar_Find("caption_health") + 1, BuiltinVar_Find("fps"));
  // The gap of 2 leaves room for fps and fps_real, the two rows of the frame loop.
  EXPECT_EQ(BuiltinVar_Find("fps") + 2, BuiltinVar_Find("current_time"));
  EXPECT_EQ(BuiltinVar_Find("timeline_loop") + 1, BuiltinVar_Find("async_load"));
  EXPECT_EQ(BuiltinVar_Find("async_load") + 1, BuiltinVar_Find("event_data"));
  EXPECT_EQ(BuiltinVar_Find("event_data") + 1, BuiltinVar_Find("display_aa"));
  EXPECT_EQ(BuiltinVar_Find("audio_bus_main") + 1, BuiltinVar_Count());
  EXPECT_EQ(GV(g, "audio_bus_main").Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(GV(g, "display_aa").Get().Real(), 0);
  // Replaces the hook behind the 0 read just before: 2 | 4 | 8 = 14 comes through unchanged.
  // TearDown restores the default.
  g_GlobalVariableNeighbours.displayAaLevels = [] { return uint32_t(2 | 4 | 8); };
  EXPECT_EQ(GV(g, "display_aa").Get().Real(), 14);
  g_DeltaTime = 16667;
  EXPECT_EQ(GV(g, "delta_time").Get().Real(), 16667);
  // A plain global that TearDown leaves alone, so it is zeroed by hand.
  g_DeltaTime = 0;
}

TEST_F(BuiltinGlobalVariablesTest, ScriptArgumentsAndErrorsFromScripts) {
  EXPECT_EQ(Run(QVL_ENTRY(gv_args_probe), {5, 7}).Real(), 207);
  EXPECT_EQ(Run(QVL_ENTRY(gv_arg3_read), {5, 7}).Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Run(QVL_ENTRY(gv_arg_write), {1, 2}).Real(), 13);
  const char* missing = "illegal access of argument, argument is not provided to script";
  EXPECT_EQ(testing_core::ErrorOf([] { Run(QVL_ENTRY(gv_arg_index_read), {5, 7}); }), missing);
  // Writing an argument the call did not pass is refused like reading one.
  EXPECT_EQ(testing_core::ErrorOf([] { Run(QVL_ENTRY(gv_arg3_write), {5}); }), missing);
  EXPECT_EQ(testing_core::ErrorOf([] { Run(QVL_ENTRY(gv_arg_index_write), {5}); }), missing);
  EXPECT_EQ(testing_core::ErrorOf([] { Run(QVL_ENTRY(gv_room_speed_zero), {}); }),
            "Trying to set the room speed to a value <= 0.");
  // SetUp left -1 here, so the hook was not reached: the speed is checked before it is passed on.
  EXPECT_EQ(g_roomSpeedWritten, -1) << "a refused speed changes nothing";
  // The newline at the end belongs to the message; the refusals for absent arguments and for
  // room_speed have none.
  EXPECT_EQ(testing_core::ErrorOf([] { Run(QVL_ENTRY(gv_write_read_only), {}); }),
            "unable to set built in variable argument_count\n");
  EXPECT_EQ(testing_core::ErrorOf([] { Run(QVL_ENTRY(gv_write_mouse_x), {}); }),
            "unable to set built in variable mouse_x\n");
  EXPECT_EQ(testing_core::ErrorOf([] { Run(QVL_ENTRY(gv_write_fps), {}); }), "unable to set built in variable fps\n");
}

}  // namespace
