// The interaction builtins as compiled scripts call them: the keyboard and mouse queries over
// the merged tables, direct key states, Num Lock and key injection into the runner's own queue,
// key maps and clears, the dialogs through their neighbours (scripted answers), show_error, the
// high-score table and its drawing at the text seam, and the registration order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Code_Function.h"
#include "data/Highscore.h"
#include "data/LoadSave.h"
#include "data/Http_Request.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "data/GameData_Header.h"
#include "draw/Font_Main.h"
#include "draw/Graphics_Text.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "input_fixture.h"
#include "platform/dialog.h"

namespace {
namespace interaction_builtins_test {

using testing_input::InputTest;
using script::Value;

// Each line yields an fn_ handle that B passes to script::Call, so the tests reach a builtin by
// the route a compiled script takes and not by a direct C++ call.
QVL_FUNCTION(keyboard_check);
QVL_FUNCTION(keyboard_check_pressed);
QVL_FUNCTION(keyboard_check_released);
QVL_FUNCTION(keyboard_check_direct);
QVL_FUNCTION(keyboard_get_numlock);
QVL_FUNCTION(keyboard_set_numlock);
QVL_FUNCTION(keyboard_key_press);
QVL_FUNCTION(keyboard_key_release);
QVL_FUNCTION(keyboard_set_map);
QVL_FUNCTION(keyboard_get_map);
QVL_FUNCTION(keyboard_unset_map);
QVL_FUNCTION(keyboard_clear);
QVL_FUNCTION(mouse_check_button);
QVL_FUNCTION(mouse_check_button_pressed);
QVL_FUNCTION(mouse_check_button_released);
QVL_FUNCTION(mouse_wheel_up);
QVL_FUNCTION(mouse_wheel_down);
QVL_FUNCTION(mouse_clear);
QVL_FUNCTION(io_clear);
QVL_FUNCTION(show_message);
QVL_FUNCTION(show_question);
QVL_FUNCTION(show_message_async);
QVL_FUNCTION(show_error);
QVL_FUNCTION(show_info);
QVL_FUNCTION(load_info);
QVL_FUNCTION(get_integer);
QVL_FUNCTION(get_string);
QVL_FUNCTION(get_string_async);
QVL_FUNCTION(get_open_filename);
QVL_FUNCTION(get_save_filename_ext);
QVL_FUNCTION(highscore_add);
QVL_FUNCTION(highscore_clear);
QVL_FUNCTION(highscore_name);
QVL_FUNCTION(highscore_value);
QVL_FUNCTION(draw_highscore);
QVL_FUNCTION(device_mouse_dbclick_enable);

// What the hooks installed by SetUp record during one test. Those hooks are lambdas without
// captures, so the record has to live at namespace scope.
struct Seen {
  std::vector<std::string> log;
  std::string answer;
  bool answers = false;
  // Counts calls of the processMessages hook, which separates drains asked for by a builtin from
  // the pumps the tests run themselves.
  int32_t drains = 0;
};
Seen g_seen;

class InteractionTest : public InputTest {
 protected:
  // Starts each test with a fresh record, because the tests compare whole logs and exact drain
  // counts.
  void SetUp() override {
    InputTest::SetUp();
    g_seen = Seen{};
    plat::Window_Ops().setWindowProcedure(MainWindowProc);
    // The hook pumps for real after counting. A builtin that drains before it clears therefore
    // delivers queued messages to MainWindowProc.
    g_InputNeighbours.processMessages = [] {
      ++g_seen.drains;
      plat::Window_Ops().pumpMessages();
    };
    InteractionNeighbours& n = g_InteractionNeighbours;
    // Plain message boxes are caught here as one line of caption and text. They bypass the
    // scripted dialog layer, so they show up in g_seen.log and not in Shown().
    n.showMessageBox = [](const char* caption, const char* text) {
      g_seen.log.push_back(std::string("box ") + caption + ": " + text);
    };
    Interaction_SetDialogCaption("Arena");
    // Reset comes before the layer is installed, so that an answer or a shown entry left by an
    // earlier test cannot be taken for one of this test.
    plat::Dialog_ScriptedReset();
    plat::Dialog_SetOps(&plat::Dialog_ScriptedOps());
  }
  // Undoes the process-wide state a test may leave: the dialog layer, unfinished async requests,
  // allowed file paths and the score table. The base fixture is torn down last, after everything
  // built on it.
  void TearDown() override {
    plat::Dialog_SetOps(nullptr);
    plat::Dialog_ScriptedReset();
    Async_ClearList();
    plat::Window_Ops().setWindowProcedure(nullptr);
    LoadSave_ClearAllowLists();
    Highscore_Clear();
    InputTest::TearDown();
  }
  // Calls a builtin with neither a self nor an other instance, so it suits builtins that work
  // without a calling instance.
  template <class... A>
  static Value B(const script::Function& f, const A&... args) {
    return script::Call(nullptr, nullptr, f, args...);
  }
  static double N(const Value& v) { return v.Real(); }
  // A frame of the runner: the queue drained through the window procedure, then the merge.
  static void Pump() {
    // The pump has to precede the merge: the other way round, a posted key would show in the
    // merged tables one frame late.
    plat::Window_Ops().pumpMessages();
    IO_Update();
  }
};

// Code 0 asks for "nothing" and code 1 for "any key". The mouse queries use 0 and -1 for the same
// two questions.
TEST_F(InteractionTest, KeyboardAndMouseQueriesReadTheMergedTables) {
  EXPECT_EQ(N(B(fn_keyboard_check, 0)), 1) << "no key down";
  EXPECT_EQ(N(B(fn_keyboard_check, 1)), 0);
  Frame({Key(true, 65)});
  EXPECT_EQ(N(B(fn_keyboard_check, 0)), 0);
  EXPECT_EQ(N(B(fn_keyboard_check, 1)), 1);
  EXPECT_EQ(N(B(fn_keyboard_check, 65)), 1);
  // A code beyond the key table answers 0, as the negative code does further down.
  EXPECT_EQ(N(B(fn_keyboard_check, 300)), 0);
  EXPECT_EQ(N(B(fn_keyboard_check_pressed, 1)), 1);
  // An empty frame keeps key 65 held but ends its pressed state, so pressed turns 0 for "any" and
  // 1 for "none".
  Frame();
  EXPECT_EQ(N(B(fn_keyboard_check_pressed, 1)), 0) << "only in the frame after the key went down";
  EXPECT_EQ(N(B(fn_keyboard_check_pressed, 0)), 1);
  Frame({Key(false, 65)});
  EXPECT_EQ(N(B(fn_keyboard_check_released, 65)), 1);
  EXPECT_EQ(N(B(fn_keyboard_check_released, -3)), 0);

  EXPECT_EQ(N(B(fn_mouse_check_button, 0)), 1) << "no button down";
  EXPECT_EQ(N(B(fn_mouse_check_button, 6)), 0);
  EXPECT_EQ(N(B(fn_mouse_check_button, -2)), 0);
  // Button and wheel arrive in the same frame. The delta of -1 counts as wheel down and leaves
  // wheel up at 0.
  Frame({Button(true, 3), Wheel(-1)});
  EXPECT_EQ(N(B(fn_mouse_check_button, -1)), 1);
  EXPECT_EQ(N(B(fn_mouse_check_button, 3)), 1);
  EXPECT_EQ(N(B(fn_mouse_check_button_pressed, 3)), 1);
  EXPECT_EQ(N(B(fn_mouse_check_button, 0)), 0);
  EXPECT_EQ(N(B(fn_mouse_wheel_down, 0)), 1);
  EXPECT_EQ(N(B(fn_mouse_wheel_up, 0)), 0);
  Frame({Button(false, 3)});
  EXPECT_EQ(N(B(fn_mouse_check_button_released, -1)), 1);
}

TEST_F(InteractionTest, DirectKeysNumLockAndInjectionUseTheRunnersOwnQueue) {
  // The null window layer's key states follow what its pump delivered.
  plat::Window_Ops().postMessage(nullptr, Key(true, 5));
  // Keys 5 and 255 are both down after the pump, yet neither makes the "any key" query true.
  plat::Window_Ops().postMessage(nullptr, Key(true, 255));
  Pump();
  // Unlike in the merged query, codes 0 and 1 are not opposites here: both answer 0 while key 5 is
  // down.
  EXPECT_EQ(N(B(fn_keyboard_check_direct, 0)), 0);
  EXPECT_EQ(N(B(fn_keyboard_check_direct, 1)), 0) << "codes 1..7 and 255 do not count as any key";
  EXPECT_EQ(N(B(fn_keyboard_check_direct, 5)), 1);
  // Injected keys arrive as window messages at the next drain, not at once.
  B(fn_keyboard_key_press, 66);
  EXPECT_EQ(N(B(fn_keyboard_check_direct, 66)), 0);
  Pump();
  EXPECT_EQ(N(B(fn_keyboard_check_direct, 1)), 1);
  EXPECT_EQ(N(B(fn_keyboard_check_pressed, 66)), 1);
  B(fn_keyboard_key_release, 66);
  Pump();
  EXPECT_EQ(N(B(fn_keyboard_check_released, 66)), 1);

  EXPECT_EQ(N(B(fn_keyboard_get_numlock)), 0);
  // The new state can be read back at once, while the key messages that go with it wait for the
  // next pump.
  B(fn_keyboard_set_numlock, true);
  EXPECT_EQ(N(B(fn_keyboard_get_numlock)), 1);
  Pump();
  // Press and release are drained in one frame, so the release of 0x90, the Num Lock key, is
  // already visible after a single merge.
  EXPECT_EQ(N(B(fn_keyboard_check_released, 0x90)), 1) << "a Num Lock press and release went through the queue";
  // Asks for the state already set. The Pump that follows also ends the released flag of the frame
  // before, so a 0 shows that no new release came in.
  B(fn_keyboard_set_numlock, true);
  Pump();
  EXPECT_EQ(N(B(fn_keyboard_check_released, 0x90)), 0) << "already on: nothing injected";
  B(fn_keyboard_set_numlock, false);
  EXPECT_EQ(N(B(fn_keyboard_get_numlock)), 0);
}

TEST_F(InteractionTest, KeyMapsAndClearsDrainTheQueueFirst) {
  B(fn_keyboard_set_map, 65, 66);
  EXPECT_EQ(N(B(fn_keyboard_get_map, 65)), 66);
  // A code outside the map comes back unchanged, just as an unmapped one does.
  EXPECT_EQ(N(B(fn_keyboard_get_map, 400)), 400);
  // The map applies as the key arrives: 65 goes down and is stored as 66. That key stays held
  // after the map is removed, and the check for "other keys stay" relies on it.
  Frame({Key(true, 65)});
  EXPECT_EQ(N(B(fn_keyboard_check, 66)), 1);
  B(fn_keyboard_unset_map);
  EXPECT_EQ(N(B(fn_keyboard_get_map, 65)), 65);

  // A key still in the queue is drained and then cleared with the rest.
  plat::Window_Ops().postMessage(nullptr, Key(true, 70));
  // Were the clear to run before the drain, the queued press would survive it and appear at a
  // later pump. Only IO_Update follows here, so the drain counter is what proves that the queue
  // was emptied.
  B(fn_keyboard_clear, 70);
  EXPECT_EQ(g_seen.drains, 1);
  IO_Update();
  EXPECT_EQ(N(B(fn_keyboard_check, 70)), 0);
  EXPECT_EQ(N(B(fn_keyboard_check, 66)), 1) << "other keys stay";
  Frame({Button(true, 1), Button(true, 2)});
  B(fn_mouse_clear, 9);  // not a button: nothing
  EXPECT_EQ(N(B(fn_mouse_check_button, 2)), 1);
  B(fn_mouse_clear, -1);
  EXPECT_EQ(N(B(fn_mouse_check_button, -1)), 0);
  B(fn_io_clear);
  EXPECT_EQ(N(B(fn_keyboard_check, 1)), 0);
  // One drain for each clear call: keyboard_clear, mouse_clear twice and io_clear. The call for
  // button 9 is among them, although it cleared no button.
  EXPECT_EQ(g_seen.drains, 4);
  // device_mouse_dbclick_enable is registered with no arguments: it reads one only when given.
  B(fn_device_mouse_dbclick_enable);
  EXPECT_TRUE(Interaction_DoubleClickEnabled());
  B(fn_device_mouse_dbclick_enable, false);
  EXPECT_FALSE(Interaction_DoubleClickEnabled());
}

// What the scripted dialog layer was shown, one line each.
std::vector<std::string> Shown() {
  // File dialogs become "open" or "save" with filter, name, folder and title. The others become
  // type, kind number, caption, prompt and the preset text in brackets, as in "modal 0 Arena: Name
  // [bob]".
  std::vector<std::string> lines;
  for (const plat::ScriptedDialogShown& d : plat::Dialog_ScriptedShown()) {
    if (d.what == "file")
      lines.push_back(std::string(d.save ? "save " : "open ") + d.filter + " " + d.request.text + " " + d.folder +
                      " " + d.title);
    else
      lines.push_back(d.what + " " + std::to_string(int(d.request.kind)) + " " + d.request.caption + ": " +
                      d.request.prompt + " [" + d.request.text + "]");
  }
  return lines;
}
// An answer with ok false stands for a dialog the user cancelled; its text is then not used as a
// result.
plat::DialogAnswer Answer(bool ok, const char* text = "") {
  plat::DialogAnswer a;
  a.ok = ok;
  a.text = text;
  return a;
}

TEST_F(InteractionTest, DialogsShowTheirTextAndClearTheInputAfterwards) {
  Frame({Key(true, 65)});
  // The number turns into text with two decimals, so the box shows 12.50.
  B(fn_show_message, 12.5);
  EXPECT_EQ(N(B(fn_keyboard_check, 65)), 0) << "keys used in a dialog do not leak into the game";
  plat::Dialog_ScriptAnswer(Answer(true));
  // The one scripted answer is used up by this question, so the next finds none and counts as No.
  EXPECT_EQ(N(B(fn_show_question, "Quit?")), 1);
  EXPECT_EQ(N(B(fn_show_question, "Really?")), 0) << "no answer: No";
  const double message = N(B(fn_show_message_async, "hello"));
  const double input = N(B(fn_get_string_async, "Name", "x"));
  EXPECT_EQ(input, message + 1) << "request ids from the shared counter";
  // The longest numeric start of the answer counts and the rest is dropped: "  -3.5e2x" skips the
  // blanks, reads -3.5e2 and gives -350. Text with no numeric start gives 0, which differs from
  // the undefined result of a cancelled dialog.
  const struct {
    bool answers;
    const char* answer;
    double number;  // without an answer the result stays undefined
  } integers[] = {{true, "12abc", 12}, {true, "  -3.5e2x", -350}, {true, "abc", 0}, {true, ".5", 0.5}, {false, "", 0}};
  for (const auto& c : integers) {
    plat::Dialog_ScriptAnswer(Answer(c.answers, c.answer));
    // The default 4 is only the preset text of the box, seen as [4] in the log; cancelling does
    // not return it.
    const Value v = B(fn_get_integer, "How many?", 4);
    if (!c.answers) EXPECT_EQ(v.Kind(), uint32_t(kKindUndefined)) << c.answer;
    else EXPECT_EQ(v.Real(), c.number) << c.answer;
  }
  EXPECT_STREQ(B(fn_get_string, "Name", "bob").Text(), "") << "no answer gives the empty string";
  plat::Dialog_ScriptAnswer(Answer(true, "alice"));
  EXPECT_STREQ(B(fn_get_string, "Name", "bob").Text(), "alice");
  const std::vector<std::string> shown = Shown();
  EXPECT_EQ(g_seen.log, (std::vector<std::string>{"box Arena: 12.50"}));
  // Ten entries: two questions, one async message, five integer prompts and two string prompts.
  // The kind number tells them apart: 1 for a question, 2 for a message and 0 for an input.
  EXPECT_EQ(shown, (std::vector<std::string>{"modal 1 Arena: Quit? []", "modal 1 Arena: Really? []",
                                             "async 2 Arena: hello []", "modal 0 Arena: How many? [4]",
                                             "modal 0 Arena: How many? [4]", "modal 0 Arena: How many? [4]",
                                             "modal 0 Arena: How many? [4]", "modal 0 Arena: How many? [4]",
                                             "modal 0 Arena: Name [bob]", "modal 0 Arena: Name [bob]"}))
      << "the input request waits behind the message";
  // File dialogs: a chosen path becomes readable (open) or writable (save); cancelling gives "".
  plat::Dialog_ScriptedReset();
  plat::Dialog_ScriptAnswer(Answer(true, "/home/u/level.txt"));
  EXPECT_STREQ(B(fn_get_open_filename, "*.txt", "level").Text(), "/home/u/level.txt");
  EXPECT_TRUE(LoadSave_IsPathAllowed(LoadSave_ReadAllowList, "/home/u/level.txt"));
  // The two allow lists are separate: opening a file grants reading it, not writing it.
  EXPECT_FALSE(LoadSave_IsPathAllowed(LoadSave_WriteAllowList, "/home/u/level.txt"));
  EXPECT_STREQ(B(fn_get_save_filename_ext, "*.sav", "slot", "/tmp", "Save").Text(), "");
  // The short form takes no folder or title, which the scripted layer records as (null).
  EXPECT_EQ(Shown(), (std::vector<std::string>{"open *.txt level (null) (null)", "save *.sav slot /tmp Save"}));
}

TEST_F(InteractionTest, ShowErrorReportsItsTextUnchangedAndInfoBuiltinsOnlyTalk) {
  try {
    // The text holds percent signs on purpose: passed on as a format string, "%d" would be
    // replaced or read a missing argument.
    B(fn_show_error, "100% sure %d", false);
    FAIL() << "show_error raised nothing";
  } catch (const TdQVLException& e) {
    ASSERT_NE(e.Details(), nullptr);
    EXPECT_EQ(e.Details()->message, "100% sure %d");
  }
  // Before the variable tables exist errors are shown, not thrown: the console report keeps the
  // text, and the input held while it shows is cleared.
  g_bExceptionsEnabled = false;
  g_bShowErrorDialog = false;
  // The error path clears input through this hook, and the key 65 check below depends on it.
  g_ErrorNeighbours.clearInput = IO_Clear;
  output.text.clear();
  Frame({Key(true, 65)});
  B(fn_show_error, "50% off", true);
  // Switched back on before the checks, since the flag is global and later tests expect errors to
  // be thrown.
  g_bExceptionsEnabled = true;
  EXPECT_NE(output.text.find("ERROR!!! :: "), std::string::npos) << output.text;
  EXPECT_NE(output.text.find("50% off"), std::string::npos) << output.text;
  EXPECT_EQ(N(B(fn_keyboard_check, 65)), 0);
  testing_core::CaptureConsole debug;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &debug;
  Frame({Key(true, 65)});
  B(fn_show_info);
  EXPECT_EQ(N(B(fn_load_info, "x")), 0);
  // The global must stop pointing at the local console before that object goes out of scope.
  DebugConsole = saved;
  EXPECT_EQ(debug.text, "show_info(str) not supported\nload_info(str) not supported\n");
  EXPECT_EQ(N(B(fn_keyboard_check, 65)), 0);
}

// A font whose printable characters are 6 pixels apart, drawn glyph by glyph through the recorder.
class HighscoreDrawing {
 public:
  // Builds a small game image in memory with a header, one texture page entry and one font, then
  // runs the real loaders on it, so that text drawing needs no game file.
  HighscoreDrawing() {
    std::vector<uint32_t> pixels(64 * 64, 0xFFFFFFFF);
    texture_ = GR_Texture_CreateFromData(64, 64, pixels.data(), pixels.size() * 4, kSurfaceRGBA8);
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.version = 17;
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::TPageEntryInfo entry;
    entry.width = entry.height = 64;
    entry.page = int16_t(texture_);
    const std::vector<datapack::Label> entries = datapack::WriteTPageEntries(form.Add("TPAG"), {entry});
    datapack::FontInfo font;
    font.name = "fnt_scores";
    font.faceName = "scores";
    font.entry = 0;
    font.lineHeight = 8;
    // Covers the printable characters 32 to 126. Each glyph is a single pixel, but the shift of 6
    // moves the pen, so a string of n characters is 6n pixels wide.
    for (uint16_t c = 32; c < 127; ++c) {
      datapack::FontGlyphInfo g;
      g.character = c;
      g.w = g.h = 1;
      g.shift = 6;
      font.glyphs.push_back(g);
    }
    datapack::WriteFonts(form.Add("FONT"), {font}, 17, entries);
    form.AddStrings();
    image_ = form.Build();
    const GameDataImage image{image_.data(), image_.size()};
    // Walks the chunks after the 8-byte outer header: a 4-byte tag, a 4-byte length n, then n
    // bytes. The loop condition keeps the tag and length inside the image. GEN8 was added first,
    // so it is loaded before FONT.
    for (size_t pos = 8; pos + 8 <= image_.size();) {
      uint32_t n;
      std::memcpy(&n, image_.data() + pos + 4, 4);
      if (std::memcmp(image_.data() + pos, "GEN8", 4) == 0) GEN8_Load(image_.data() + pos + 8, n, image);
      if (std::memcmp(image_.data() + pos, "FONT", 4) == 0) Font_Load(image_.data() + pos + 8, n, image);
      pos += 8 + n;
    }
    GR_Text_SetFont(0);
    VertexBuilder_SetSink(&recorder_);
  }
  // The sink is detached first, because recorder_ is destroyed right after this body and the
  // vertex builder would keep a dangling pointer.
  ~HighscoreDrawing() {
    VertexBuilder_SetSink(nullptr);
    GR_Text_Shutdown();
    Font_Reset();
    GR_Texture_FreeAll();
  }
  // The top-left corner of every glyph quad drawn, moved back by the quad's one texel and inset.
  std::vector<std::pair<int, int>> Corners() {
    // Glyphs still waiting in the current batch reach the recorder only through this flush;
    // without it the last ones would be missing.
    VertexBuilder_Flush();
    std::vector<std::pair<int, int>> out;
    for (const VertexRecorder::Record& r : recorder_.records)
      for (uint32_t v = 0; v < r.vertexCount; v += 6) {
        // A glyph quad takes six vertices, so stepping by six visits its first vertex, whose x and
        // y are the two floats at byte 12.
        float xy[2];
        std::memcpy(xy, r.bytes.data() + size_t(v) * r.stride + 12, 8);
        out.emplace_back(int(xy[0] + 1.5f), int(xy[1] + 1.5f));
      }
    return out;
  }

 private:
  // Members are destroyed in reverse order, so the render state outlives the recorder.
  gfx_test::RenderStateWorld world_;
  VertexRecorder recorder_;
  int32_t texture_ = -1;
  std::vector<uint8_t> image_;
};

TEST_F(InteractionTest, HighScoresAndTheirDrawingRowsNinePixelsApart) {
  B(fn_highscore_clear);
  B(fn_highscore_add, "ann", 300);
  // Added after a lower score but ranked above it: places go by value, not by order of entry.
  B(fn_highscore_add, "bob", 1200);
  EXPECT_STREQ(B(fn_highscore_name, 1).Text(), "bob");
  EXPECT_EQ(N(B(fn_highscore_value, 2)), 300);
  // The table has ten places; a place past the end gives an empty name.
  EXPECT_STREQ(B(fn_highscore_name, 11).Text(), "");
  HighscoreDrawing drawing;
  B(fn_draw_highscore, 0, 0, 200, 95);
  const auto corners = drawing.Corners();
  // bob, 1200, ann, 300 and eight scores of 0 under the names of empty places.
  size_t glyphs = 0;
  // The expected count comes from the table itself, so the test does not depend on the text that
  // empty places show.
  for (int32_t place = 1; place <= 10; ++place)
    glyphs += std::string(Highscore_GetName(place)).size() + std::to_string(Highscore_GetValue(place)).size();
  // Stops the test on a mismatch, because the fixed indexes below would otherwise read the wrong
  // glyphs or run past the end.
  ASSERT_EQ(corners.size(), glyphs);
  EXPECT_EQ(corners[0], std::make_pair(0, 0));
  // Glyphs 0 to 2 are "bob", so 3 is the first digit of 1200, at 200 - 4 * 6 = 176. In the next
  // row "ann" starts at 7 and 300 at 10, at 200 - 3 * 6 = 182.
  EXPECT_EQ(corners[3], std::make_pair(176, 0)) << "scores right-aligned on x2 (4 characters of 6 px)";
  EXPECT_EQ(corners[7], std::make_pair(0, 9));
  EXPECT_EQ(corners[10], std::make_pair(182, 9));
  // The last glyph is the single 0 of place ten: x is 200 - 6 = 194 and y is 9 rows of 9 pixels,
  // 81.
  EXPECT_EQ(corners.back(), std::make_pair(194, 81));
}

// The 42 names listed and the four left out in this mode make up the forty-six.
TEST_F(InteractionTest, TheFortySixBuiltinsAreRegisteredInOrder) {
  const char* const names[] = {
      "show_message", "show_question", "show_message_async", "show_question_async", "show_error", "show_info",
      "load_info", "highscore_clear", "highscore_add", "highscore_value", "highscore_name", "draw_highscore",
      "get_integer", "get_integer_async", "get_string", "get_string_async", "get_login_async", "get_open_filename",
      "get_save_filename", "get_open_filename_ext", "get_save_filename_ext", "keyboard_get_numlock",
      "keyboard_set_numlock", "keyboard_key_press", "keyboard_key_release", "keyboard_set_map", "keyboard_get_map",
      "keyboard_unset_map", "keyboard_check", "keyboard_check_pressed", "keyboard_check_released",
      "keyboard_check_direct", "mouse_check_button", "mouse_check_button_pressed", "mouse_check_button_released",
      "mouse_wheel_up", "mouse_wheel_down", "keyboard_clear", "mouse_clear", "io_clear",
      "device_mouse_dbclick_enable", "browser_input_capture"};
  // Runs parallel to names, whose length bounds the loop, so an entry added to one list needs its
  // partner at the same position in the other.
  const int32_t counts[] = {1, 1, 1, 1, 2, 0, 1, 0, 2, 1, 1, 4, 2, 2, 2, 2, 2, 2, 2, 4, 4, 0,
                            1, 1, 1, 2, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1};
  // This process registered them in first-generation mode: the four on-screen keyboard
  // builtins are left out.
  int32_t first = -1;
  // All later lookups count up from this id, so a builtin registered in between or out of order
  // shifts every name after it and fails the test.
  ASSERT_TRUE(Function_Find("show_message", &first));
  for (size_t k = 0; k < std::size(names); ++k) {
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t argc = -1;
    Function_Get(first + int32_t(k), &name, &routine, &argc);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, names[k]);
    EXPECT_EQ(argc, counts[k]) << names[k];
  }
  int32_t id = -1;
  EXPECT_FALSE(Function_Find("keyboard_virtual_show", &id));
  EXPECT_FALSE(Function_Find("highscore_add", &id) && id < first) << "the high-score builtins moved here";
}

}  // namespace interaction_builtins_test
}  // namespace
