// Typists as a game uses them: made with zavadizi_typist, set up through their methods, handed to an
// element's draw each frame on the test clock; the reveal read back from the typist's members, the
// uniforms it sends from the shader log, and the callbacks, traces and library errors it raises.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "audio/Audio_Main.h"
#include "core/Timing.h"
#include "element_fixture.h"

namespace {
namespace typist_test {

using namespace testing_textlib::element;
using script::At;
using testing_textlib::kSoundBeep;
using testing_textlib::kSoundHalf;
using testing_textlib::Lib;
using zavadizi::IsUndefined;

script::Variable v_draw("draw"), v_in("in"), v_out("out"), v_skip("skip"), v_skip_to_pause("skip_to_pause"),
    v_pause("pause"), v_unpause("unpause"), v_ease("ease"), v_sound("sound"), v_sound_per_char("sound_per_char"),
    v_get_state("get_state"), v_get_position("get_position"), v_get_paused("get_paused"), v_get_skip("get_skip"),
    v_get_text_element("get_text_element"), v_character_delay_remove("character_delay_remove"),
    v_character_delay_clear("character_delay_clear"), v_function_per_char("function_per_char"),
    v_function_on_complete("function_on_complete"), v_page("page"), v_ignore_delay("ignore_delay"),
    v_typewriter_reset("typewriter_reset"), v_typewriter_in("typewriter_in"), v_typewriter_out("typewriter_out"),
    v_typewriter_off("typewriter_off"), v_typewriter_pause("typewriter_pause"),
    v_get_typewriter_state("get_typewriter_state"), v_get_typewriter_paused("get_typewriter_paused"),
    v_get_typewriter_pos("get_typewriter_pos"), t_set_shader_uniforms("__set_shader_uniforms"),
    v_starting_format("starting_format");
script::Variable v_flush("flush"), v_get_width("get_width"), v_pre_update_typist("pre_update_typist"), v_character_delay_add("character_delay_add"), e_get_model("__get_model"),
    m_get_page_array("__get_page_array"), e_page("__page"), p_character_count("__character_count"),
    p_line_count("__line_count");
script::Variable t_in("__in"), t_backwards("__backwards"), t_speed("__speed"), t_smoothness("__smoothness"),
    t_windows("__window_array"), t_index("__window_index"), t_skip("__skip"), t_skip_paused("__skip_paused"),
    t_paused("__paused"), t_per_line("__per_line"), t_sound_array("__sound_array"),
    t_sound_per_char("__sound_per_char"), t_sound_overlap("__sound_overlap"), t_sound_gain("__sound_gain"),
    t_exception("__sound_per_char_exception"), t_delay_dict("__character_delay_dict"),
    t_character_delay("__character_delay"), t_last_character("__last_character"), t_event_stack("__event_stack"),
    t_delay_paused("__delay_paused"), t_delay_end("__delay_end"), t_inline_speed("__inline_speed"),
    t_last_page("__last_page"), t_legacy("__tw_legacy_typist"), t_last_element("__last_element"), t_ref("ref"), b_current_time("current_time");

class TypistTest : public ElementTest {
 public:
  void SetUp() override {
    ElementTest::SetUp();
    Call("variable_global_set", {"typist_test_kept", zavadizi::EmptyArray()});
  }
  void TearDown() override {
    Call("variable_global_set", {"typist_test_kept", Value::Undefined()});
    ElementTest::TearDown();
  }
  // The collector sees no C++ locals: the typists a test makes are kept alive by a global array
  // (the library's element list keeps the elements).
  static Value Keep(const Value& object) {
    Call("array_push", {Call("variable_global_get", {"typist_test_kept"}), object});
    return object;
  }
  static Value Typist() { return Keep(Lib(qvl_Script_zavadizi_typist)); }
  static Value Typist(const Value& perLine) { return Keep(Lib(qvl_Script_zavadizi_typist, perLine)); }
  std::vector<double> Windows(const Value& t) {
    Value w = Get(t, t_windows);
    std::vector<double> out;
    for (int i = 0; i < Length(w); ++i) out.push_back(At(w, i).Get().Real());
    return out;
  }
  void SetWindow(const Value& t, int i, double head, double tail) {
    Value w = Get(t, t_windows);
    Call("array_set", {w, i, head});
    Call("array_set", {w, i + 1, tail});
    Set(t, t_index, i);
  }
  // One frame of the game, whose delta_time is then exactly one speed unit, and the element drawn
  // with the typist.
  void Frame(const Value& e, const Value& t) {
    Frames(1);
    g_DeltaTime = 16666;
    Draw(e, t);
  }
  void Draw(const Value& e, const Value& t) {
    const Value surface = Call("surface_create", {64, 32});
    Call("surface_set_target", {surface});
    M(e, v_draw, 0, 0, t);
    Call("surface_reset_target");
    Call("surface_free", {surface});
  }
  // The page count of the element's current page, in glyphs.
  double N(const Value& e) {
    const Value model = M(e, e_get_model, true);
    Value pages = zavadizi::CallMember(self_, model, m_get_page_array);
    return Target(At(pages, int(Get(e, e_page).Real())).Get(), p_character_count)
        .Get()
        .Real();
  }
  double Head(const Value& t) { return M(t, v_get_position).Real(); }
  bool Traced(const std::string& text) {
    for (const testing_textlib::Line& line : console.lines)
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }
};

// Callbacks the tests hand to typists: they write their arguments down.
struct Seen {
  std::vector<double> positions;
  Value element = Value::Undefined(), typist = Value::Undefined();
  double time = 0;
  int completions = 0;
  Value scope = Value::Undefined();
};
Seen g_seen;
script::Variable b_now("current_time");
QVL_SCRIPT_SIGNATURE(PerChar) {
  g_seen.positions.push_back(script::Arg(argc, argv, 1).Real());
  g_seen.element = script::Arg(argc, argv, 0);
  g_seen.typist = script::Arg(argc, argv, 2);
  g_seen.time = script::Builtin(self, b_now).Get().Real();
  return result;
}
QVL_SCRIPT_SIGNATURE(OnComplete) {
  ++g_seen.completions;
  g_seen.scope = script::Arg(argc, argv, 0);
  g_seen.typist = script::Arg(argc, argv, 1);
  return result;
}

// ---- construction and control ----

TEST_F(TypistTest, ANewTypistAndItsSetters) {
  const Value t = Typist();
  EXPECT_EQ(Get(t, t_per_line), Value(false));
  EXPECT_TRUE(IsUndefined(Get(Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_typist"})}),
                              t_per_line)));
  EXPECT_EQ(M(t, v_get_state).Real(), 0);
  EXPECT_EQ(M(t, v_get_position).Real(), 0);
  EXPECT_EQ(M(t, v_get_paused), Value(false));
  EXPECT_EQ(M(t, v_get_skip), Value(false));
  EXPECT_TRUE(IsUndefined(M(t, v_get_text_element)));
  EXPECT_EQ(Windows(t), std::vector<double>(6, 0));
  for (const char* name : {"zavadizi_typist", "__zavadizi_class_typist"})
    EXPECT_TRUE(Call("is_method", {Call("variable_global_get", {name})}).Bool()) << name;

  // in and out: the reset table.
  EXPECT_TRUE(Same(M(t, v_in, 1, 3), t));
  EXPECT_EQ(Get(t, t_in), Value(true));
  EXPECT_EQ(Windows(t), (std::vector<double>{0, -3, -3, -3, -3, -3}));
  SetWindow(t, 0, 2, 1);
  M(t, v_in, 2, 5);
  EXPECT_EQ(Get(t, t_speed).Real(), 2);
  EXPECT_EQ(Get(t, t_smoothness).Real(), 5);
  EXPECT_EQ(Windows(t), (std::vector<double>{2, 1, -3, -3, -3, -3})) << "a second in keeps the progress";
  M(t, v_out, 1, 2, true);
  EXPECT_EQ(Get(t, t_backwards), Value(true));
  EXPECT_EQ(Windows(t), (std::vector<double>{0, -2, -2, -2, -2, -2})) << "switching phase resets";
  SetWindow(t, 0, 4, 4);
  M(t, v_out, 1, 2);
  EXPECT_EQ(Get(t, t_backwards), Value(false));
  EXPECT_EQ(Windows(t)[0], 4) << "a second out keeps the progress";
  M(t, v_in, 1, 0);
  EXPECT_EQ(Windows(t), std::vector<double>(6, 0));

  // unpause: a new window only when paused.
  M(t, v_skip);
  M(t, v_unpause);
  EXPECT_EQ(Get(t, t_skip), Value(false));
  EXPECT_EQ(Windows(t), std::vector<double>(6, 0));
  Set(t, t_smoothness, 2);
  SetWindow(t, 4, 10, 9);
  M(t, v_pause);
  EXPECT_EQ(M(t, v_get_paused), Value(true));
  M(t, v_unpause);
  EXPECT_EQ(Get(t, t_index).Real(), 0);
  EXPECT_EQ(Windows(t)[0], 10);
  EXPECT_EQ(Windows(t)[1], 8);
  EXPECT_EQ(Windows(t)[4], 10) << "the old pair keeps its values";

  // skip and skip_to_pause.
  struct Case {
    const script::Variable* method;
    std::vector<Value> args;
    bool skip, skipPaused;
  } cases[] = {{&v_skip, {}, true, true}, {&v_skip, {false}, false, true}, {&v_skip_to_pause, {}, true, false}};
  for (const Case& c : cases) {
    if (c.args.empty())
      M(t, *c.method);
    else
      M(t, *c.method, c.args[0]);
    EXPECT_EQ(Get(t, t_skip), Value(c.skip));
    EXPECT_EQ(Get(t, t_skip_paused), Value(c.skipPaused));
  }

  // sound and sound_per_char.
  M(t, v_sound, 0, 100, 1, 1);
  EXPECT_EQ(Length(Get(t, t_sound_array)), 1);
  EXPECT_EQ(Get(t, t_sound_per_char), Value(false));
  EXPECT_EQ(Get(t, t_sound_gain).Real(), 1);
  M(t, v_sound_per_char, Array({0, 0}), 0.5, 2);
  EXPECT_EQ(Length(Get(t, t_sound_array)), 2);
  EXPECT_EQ(Get(t, t_sound_per_char), Value(true));
  EXPECT_EQ(Get(t, t_sound_overlap).Real(), 100) << "the overlap is kept";
  EXPECT_EQ(Get(t, t_exception), Value(false));
}

TEST_F(TypistTest, CharacterDelayKeysAndRefusedFeatures) {
  const Value t = Typist();
  const Value dict = Get(t, t_delay_dict);
  const std::string pair = std::to_string(98LL * (1LL << 32) + 97);
  Call("variable_struct_set", {dict, pair.c_str(), 1});
  Call("variable_struct_set", {dict, "46", 1});
  Call("variable_struct_set", {dict, "7", 1});
  M(t, v_character_delay_remove, "ab");
  EXPECT_FALSE(Call("variable_struct_exists", {dict, pair.c_str()}).Bool());
  M(t, v_character_delay_remove, 46);
  EXPECT_FALSE(Call("variable_struct_exists", {dict, "46"}).Bool());
  M(t, v_character_delay_remove, 99);
  EXPECT_TRUE(Call("variable_struct_exists", {dict, "7"}).Bool());
  EXPECT_EQ(Get(t, t_character_delay), Value(false));
  M(t, v_character_delay_clear);
  EXPECT_FALSE(Same(Get(t, t_delay_dict), dict));

  EXPECT_EQ(testing_textlib::ErrorOf([&] { M(t, v_character_delay_add, "a", 10); }),
            "Zavadizi:\nZAVADIZI_ALLOW_GLYPH_DATA_GETTER must be set to <true> to use per-character delay\n ");
  EXPECT_EQ(testing_textlib::ErrorOf([&] { M(t, v_sound_per_char, 0, 1, 1, "abc"); }),
            "Zavadizi:\nZAVADIZI_ALLOW_GLYPH_DATA_GETTER must be set to <true> to use sound-per-character exceptions\n ");
  EXPECT_EQ(Get(t, t_sound_per_char), Value(true)) << "the settings before the refusal are stored";
}

// in() without its speed and smoothness: the reset it starts negates the smoothness not given, and
// the error names the arguments in() was not given, and the method as a game calls it.
TEST_F(TypistTest, InWithoutItsArgumentsNamesThem) {
  const Value t = Typist();
  EXPECT_EQ(testing_textlib::ErrorOf([&] { M(t, v_in); }),
            "DoNeg :1: undefined value\n(typist.in was called with 0 arguments: argument0 to argument1 were not given "
            "and read as undefined)");
}

// ---- get_state ----

TEST_F(TypistTest, StateTable) {
  const Value e = Z("abcdefghi");
  const double n = N(e);
  const Value t = Typist();
  Draw(e, t);
  EXPECT_EQ(M(t, v_get_state).Real(), 1) << "drawn, never told to type";
  M(t, v_in, 1, 0);
  Draw(e, t);
  struct Case {
    const char* what;
    bool in;
    double head, tail, smoothness;
    bool queued;
    double state;
  } cases[] = {{"half", true, n / 2, n / 2, 0, false, 0.5},
               {"half, event queued", true, n / 2, n / 2, 0, true, 0.5},
               {"full, event queued", true, n, n, 0, true, 1 - 2 * 0.00001},
               {"full", true, n, n, 0, false, 1},
               {"typing out half", false, n / 2, n / 2, 0, false, 1.5},
               {"fade not through", true, n, n - 2, 2, false, n / (n + 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(t, t_in, c.in);
    Set(t, t_smoothness, c.smoothness);
    SetWindow(t, 0, c.head, c.tail);
    Set(t, t_event_stack, c.queued ? Array({1}) : Array({}));
    EXPECT_NEAR(M(t, v_get_state).Real(), c.state, 1e-9);
  }
  Set(t, t_event_stack, Array({}));
  Set(t, t_last_page, 2);
  EXPECT_EQ(M(t, v_get_state).Real(), 1) << "a page beyond the model";
  // A page with no positions to reveal, counted in glyphs or in lines (every page the layout makes
  // ends in a position of its own: the count is emptied by hand, and put back).
  Set(t, t_last_page, 0);
  Set(t, t_smoothness, 0);
  SetWindow(t, 0, 0, 0);
  Value pages = zavadizi::CallMember(self_, M(e, e_get_model, true), m_get_page_array);
  const Value page = At(pages, 0).Get();
  for (const bool perLine : {false, true}) {
    SCOPED_TRACE(perLine);
    const script::Variable& count = perLine ? p_line_count : p_character_count;
    const Value kept = Get(page, count);
    Set(t, t_per_line, perLine);
    Set(page, count, 0);
    EXPECT_EQ(M(t, v_get_state).Real(), 1) << "an empty page";
    Set(page, count, kept);
    EXPECT_EQ(M(t, v_get_state).Real(), 0) << "nothing revealed yet";
  }
  Set(t, t_per_line, false);
  const Value empty = Z("");
  const Value t2 = Typist();
  M(t2, v_in, 1, 0);
  Draw(empty, t2);
  EXPECT_EQ(M(t2, v_get_state).Real(), 0) << "an empty text has no model: the typist was never bound";
}

// ---- the tick ----

TEST_F(TypistTest, ThreeGlyphsAtSpeedOneAndAHalf) {
  for (double speed : {1.0, 0.5}) {
    SCOPED_TRACE(speed);
    g_seen = Seen{};
    const Value e = Z(speed == 1 ? "ab" : "ab ");
    if (speed == 1) {
      ASSERT_EQ(N(e), 3);
    }
    const Value t = Typist();
    M(t, v_in, speed, 0);
    M(t, v_function_per_char, script::Method(PerChar));
    M(t, v_function_on_complete, script::Method(OnComplete));
    std::vector<double> heads;
    for (int i = 0; i < 6 / int(speed * 2) + 1; ++i) {
      Frame(e, t);
      heads.push_back(Head(t));
    }
    if (speed == 1) {
      EXPECT_EQ(heads[0], 1);
      EXPECT_EQ(heads[1], 2);
      EXPECT_EQ(heads[2], 3);
      EXPECT_EQ(Get(t, t_last_character).Real(), 4) << "the head at the end handles the end";
      EXPECT_EQ(g_seen.completions, 1);
      EXPECT_EQ(g_seen.positions, (std::vector<double>{1, 2, 3}));
      EXPECT_TRUE(Same(g_seen.element, e)) << "f(element, position, typist)";
      EXPECT_TRUE(Same(g_seen.typist, t));
    }
  }
}

// The completion callback runs once, in the tick in which the reveal reaches the end of the page,
// however the head gets there: whole steps of exact 16,666 us frames (a fixed step, input
// playback), half steps, a skip, and after a delay or a pause standing at the end.
TEST_F(TypistTest, CompletionWheneverTheHeadReachesTheEnd) {
  struct Case {
    const char* what;
    const char* text;
    double speed;
    bool skip;
    int completeAfter;  // frames
  } cases[] = {{"whole steps", "ab", 1, false, 3},
               {"half steps", "ab", 0.5, false, 6},
               {"skip after one frame", "abcdefgh", 1, true, 2},
               {"a delay at the end", "ab[delay,1]", 1, false, -1},
               {"a pause, then more events at the end", "ab[pause][speed,1]", 1, false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = Seen{};
    const Value e = Z(c.text);
    const Value t = Typist();
    M(t, v_in, c.speed, 0);
    M(t, v_function_on_complete, script::Method(OnComplete));
    int frames = 0;
    for (; frames < 100 && g_seen.completions == 0; ++frames) {
      if (c.skip && frames == 1) M(t, v_skip);
      if (M(t, v_get_paused).Bool()) M(t, v_unpause);
      Frame(e, t);
    }
    EXPECT_EQ(g_seen.completions, 1);
    EXPECT_EQ(Head(t), N(e));
    if (c.completeAfter > 0) EXPECT_EQ(frames, c.completeAfter);
    EXPECT_TRUE(Same(g_seen.typist, t)) << "g(scope, typist)";
    EXPECT_EQ(g_seen.scope.Object(), self_) << "the scope that drew the element";
    for (int i = 0; i < 3; ++i) Frame(e, t);
    M(t, v_skip);
    Frame(e, t);
    EXPECT_EQ(g_seen.completions, 1) << "once per reveal";
    EXPECT_NEAR(M(t, v_get_state).Real(), 1, 1e-9);
  }
}

TEST_F(TypistTest, OnceAFrameAndNotTypingBindsOnly) {
  const Value e = Z("abcd");
  const Value t = Typist();
  Frame(e, t);
  EXPECT_TRUE(Same(Target(M(t, v_get_text_element), t_ref).Get(), e));
  EXPECT_EQ(Windows(t), std::vector<double>(6, 0));
  M(t, v_in, 1, 0);
  Frame(e, t);
  Draw(e, t);
  EXPECT_EQ(Head(t), 1) << "drawn twice in a frame, advanced once";
}

TEST_F(TypistTest, PausesAndTheIgnoredLastPause) {
  {
    const Value e = Z("[pause]abc");
    const Value t = Typist();
    M(t, v_in, 1, 0);
    Frame(e, t);
    EXPECT_EQ(M(t, v_get_paused), Value(true));
    EXPECT_EQ(Head(t), 0);
    Frame(e, t);
    EXPECT_EQ(Head(t), 0);
    M(t, v_unpause);
    EXPECT_EQ(Get(t, t_index).Real(), 2);
    Frame(e, t);
    EXPECT_EQ(Head(t), 1);
  }
  // A pause with nothing after it on the page is ignored; one glyph earlier it pauses.
  struct Case {
    const char* text;
    bool paused;
    double head;
  } cases[] = {{"abc[pause]", false, 4}, {"ab[pause]c", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    console.lines.clear();
    const Value e = Z(c.text);
    ASSERT_EQ(N(e), 4);
    const Value t = Typist();
    M(t, v_in, 1, 0);
    for (int i = 0; i < 4; ++i) Frame(e, t);
    EXPECT_EQ(M(t, v_get_paused), Value(c.paused));
    EXPECT_EQ(Head(t), c.head);
    EXPECT_EQ(Traced("Warning! Ignoring [pause] command before the end of a page"), !c.paused);
  }
}

TEST_F(TypistTest, DelaysSpeedAndSkips) {
  struct Case {
    const char* text;
    double wait;
    bool ignored;  // ended by ignore_delay rather than by the clock
  } cases[] = {{"a[delay]bc", 450, false}, {"a[delay,1000]bc", 1000, false}, {"a[delay,1000]bc", 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Value e = Z(c.text);
    const Value t = Typist();
    M(t, v_in, 1, 0);
    M(t, v_function_per_char, script::Method(PerChar));
    Frame(e, t);
    Frame(e, t);
    EXPECT_EQ(Get(t, t_delay_paused), Value(true));
    EXPECT_EQ(Get(t, t_delay_end).Real(), g_seen.time + c.wait) << "from the time of the tick that met it";
    EXPECT_EQ(Head(t), 1);
    // The clock stands still within a frame: current_time after the frame is the tick's.
    auto now = [&] { return script::Builtin(self_, b_current_time).Get().Real(); };
    double before = now(), at = before;
    if (c.ignored) M(t, v_ignore_delay);
    for (int i = 0; i < 100 && Get(t, t_delay_paused) == Value(true); ++i) {
      before = at;
      Frame(e, t);
      at = now();
    }
    EXPECT_EQ(Get(t, t_delay_paused), Value(false));
    EXPECT_EQ(Head(t), 2) << "moves on in the tick that ends the delay";
    if (!c.ignored) {
      EXPECT_LE(before, Get(t, t_delay_end).Real());
      EXPECT_GT(at, Get(t, t_delay_end).Real());
    }
  }
  {
    const Value e = Z("a[speed,2]bcdef[/speed]gh");
    const Value t = Typist();
    M(t, v_in, 1, 0);
    Frame(e, t);
    EXPECT_EQ(Get(t, t_inline_speed).Real(), 1);
    Frame(e, t);
    EXPECT_EQ(Get(t, t_inline_speed).Real(), 2);
    Frame(e, t);
    EXPECT_EQ(Head(t), 4);
  }
  {
    g_seen = Seen{};
    const Value e = Z("ab[pause]cd[pause]ef");
    const Value t = Typist();
    M(t, v_in, 1, 0);
    M(t, v_function_per_char, script::Method(PerChar));
    M(t, v_skip);
    Frame(e, t);
    const double n = N(e);
    EXPECT_EQ(Head(t), n) << "skip passes the pauses";
    EXPECT_EQ(Windows(t)[1], n);
    std::vector<double> positions;
    for (int p = 1; p <= int(n); ++p) positions.push_back(p);
    EXPECT_EQ(g_seen.positions, positions) << "every position handled, the page's end included";
    const Value t2 = Typist();
    M(t2, v_in, 1, 0);
    M(t2, v_skip_to_pause);
    Frame(e, t2);
    EXPECT_EQ(Head(t2), 2) << "skip_to_pause stops at the first pause";
    EXPECT_EQ(M(t2, v_get_paused), Value(true));
  }
}

TEST_F(TypistTest, ASkipBeforeTheFirstDrawSurvivesTheBinding) {
  const Value e = Z("skip early"), other = Z("another text");
  const Value t = Typist();
  M(t, v_in, 1, 0);
  M(t, v_skip);
  Frame(e, t);
  EXPECT_EQ(Head(t), N(e)) << "the skip survived the first binding";
  Frame(other, t);
  EXPECT_EQ(Get(t, t_skip), Value(false)) << "drawn once, the skip is dropped by a new element";
  EXPECT_EQ(Head(t), 1);
}

TEST_F(TypistTest, PageChangesAndBadPages) {
  const Value e = Z("abc[/page]def");
  const Value t = Typist();
  M(t, v_in, 1, 0);
  Frame(e, t);
  Frame(e, t);
  EXPECT_EQ(Head(t), 2);
  M(e, v_page, 1);
  Frame(e, t);
  EXPECT_EQ(Get(t, t_last_page).Real(), 1);
  EXPECT_EQ(Head(t), 1) << "a new page restarts the reveal";

  // A page the model lacks: a warning, and the tick is skipped.
  console.lines.clear();
  // (pre_update_typist runs the tick alone: a draw would stop at the page itself.)
  Set(e, e_page, 5);
  Frames(1);
  M(e, v_pre_update_typist, t);
  EXPECT_EQ(Get(t, t_last_page).Real(), 5);
  EXPECT_EQ(Head(t), 0);
  EXPECT_TRUE(Traced("Warning! Typist page (5"));
}

// ---- uniforms ----

TEST_F(TypistTest, TheUniformsSent) {
  const Value e = Z("abcdefghijk");
  const double n = N(e);
  const Value t = Typist();
  StartRecording();
  Draw(e, t);
  EXPECT_EQ(Count("s", "u_iTypewriterMethod"), 1);
  EXPECT_EQ(Find("s", "u_iTypewriterMethod")->values, std::vector<double>{0});
  EXPECT_EQ(Count("s", "u_fTypewriterWindowArray"), 0);
  struct Case {
    std::vector<double> ease;  // empty: none
    bool out, backwards;
    double method, charMax;
  } cases[] = {{{}, false, false, 1, 0}, {{}, true, false, 16, 0}, {{5}, true, true, 20, n}};
  for (const Case& c : cases) {
    if (!c.ease.empty()) M(t, v_ease, c.ease[0], 0, 0, 1, 1, 0, 1);
    if (c.out)
      M(t, v_out, 1, 0, c.backwards);
    else
      M(t, v_in, 1, 0);
    Log().clear();
    Frame(e, t);
    EXPECT_EQ(Find("s", "u_iTypewriterMethod")->values, std::vector<double>{c.method});
    EXPECT_EQ(Find("s", "u_iTypewriterCharMax")->values, std::vector<double>{c.charMax});
    EXPECT_EQ(Find("s", "u_fTypewriterWindowArray")->values, Windows(t));
  }
  // Per line: positions count lines, and the char max is the page's line count.
  const Value lines = Z("one\ntwo\nthree");
  const Value perLine = Typist(true);
  M(perLine, v_out, 1, 0, true);
  Log().clear();
  Frame(lines, perLine);
  EXPECT_EQ(Find("s", "u_iTypewriterUseLines")->values, std::vector<double>{1});
  EXPECT_EQ(Find("s", "u_iTypewriterCharMax")->values, std::vector<double>{3});

  // Backwards on page index 2 of an element with two pages: the warning, char max 0, and every
  // upload in its order.
  const Value two = Z("ab[/page]cd");
  const Value back = Typist();
  M(back, v_out, 1, 0, true);
  Draw(two, back);
  Set(back, t_last_page, 2);
  console.lines.clear();
  Log().clear();
  Call("shader_set", {2});
  M(back, t_set_shader_uniforms);
  Call("shader_reset");
  const std::vector<std::string> traced = console.Texts();
  EXPECT_EQ(std::count(traced.begin(), traced.end(),
                       "Zavadizi: Warning! Typist page (2.0000) exceeds text element page count (2.0000)"),
            1);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"s:u_iTypewriterUseLines", "s:u_iTypewriterMethod",
                                                "s:u_iTypewriterCharMax", "s:u_fTypewriterSmoothness",
                                                "s:u_vTypewriterStartPos", "s:u_vTypewriterStartScale",
                                                "s:u_fTypewriterStartRotation", "s:u_fTypewriterAlphaDuration",
                                                "s:u_fTypewriterWindowArray"}));
  EXPECT_EQ(Find("s", "u_iTypewriterCharMax")->values, std::vector<double>{0});
  EXPECT_EQ(Find("s", "u_iTypewriterMethod")->values, std::vector<double>{16});
  StopRecording();
}

// The uniform look-ups, written down as "shader:name" before they go through.
std::vector<std::string> g_lookups;
BuiltinRoutine g_getUniform = nullptr;
void RecordLookup(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  if (argc >= 2) {
    const Value name = script::View(&args[1]);
    if (std::strstr(name.Text(), "Typewriter") != nullptr)
      g_lookups.push_back(std::to_string(int(RValue_AsReal(&args[0]))) + ":" + name.Text());
  }
  g_getUniform(result, self, other, argc, args);
}

// The statics of the typist's method that sends one text shader's uniforms, where it keeps that
// shader's handles for the rest of the process.
Value UniformMethodStatics(const char* method) {
  int32_t id = -1;
  EXPECT_TRUE(Function_Find((std::string("qvl_Script___zavadizi_typist_") + method).c_str(), &id)) << method;
  return testing_textlib::Builtin("static_get", {double(id)});
}

TEST_F(TypistTest, EachTextShaderLooksItsTypistHandlesUpOnce) {
  const char* const kUniforms[] = {"u_iTypewriterUseLines",       "u_iTypewriterMethod",
                                   "u_iTypewriterCharMax",        "u_fTypewriterWindowArray",
                                   "u_fTypewriterSmoothness",     "u_vTypewriterStartPos",
                                   "u_vTypewriterStartScale",     "u_fTypewriterStartRotation",
                                   "u_fTypewriterAlphaDuration"};
  const Value plain = Z("abc"), msdf = Z("AB", "typist msdf");
  M(msdf, v_starting_format, "spr_msdf", Value::Undefined());
  const Value t = Typist(), t2 = Typist();
  M(t, v_in, 1, 0);
  M(t2, v_in, 1, 0);
  Draw(msdf, Value::Undefined());  // the element's own look-ups
  for (int i = 0; i < 3; ++i) Frame(plain, t);
  // The MSDF shader's handles were looked up before this test when an earlier test of the process
  // (or an earlier run of this one) drew with them: then its first frame here looks none up.
  const bool msdfKept = !IsUndefined(
      Call("variable_struct_get", {UniformMethodStatics("__set_msdf_shader_uniforms"), "_msdf_handles_ready"}));
  StartRecording();
  const testing_textlib::ReplacedBuiltin lookups("shader_get_uniform", RecordLookup);
  g_getUniform = lookups.original;
  ASSERT_NE(g_getUniform, nullptr);
  g_lookups.clear();
  Frame(plain, t);
  EXPECT_TRUE(g_lookups.empty());
  Frame(msdf, t2);
  std::vector<std::string> expected;
  if (!msdfKept)
    for (const char* uniform : kUniforms) expected.push_back(std::string("5:") + uniform);
  EXPECT_EQ(g_lookups, expected) << (msdfKept ? "the MSDF shader's handles, kept from before this test"
                                              : "the MSDF shader's handles, on its first call");
  EXPECT_EQ(Find("m", "u_iTypewriterMethod")->values, std::vector<double>{1});
  EXPECT_EQ(Find("m", "u_fTypewriterWindowArray")->values, Windows(t2));
  g_lookups.clear();
  Log().clear();
  Frame(msdf, t2);
  Frame(plain, t);
  EXPECT_TRUE(g_lookups.empty());
  EXPECT_EQ(Find("m", "u_fTypewriterWindowArray")->values, Windows(t2));
  lookups.Restore();
  // Each method keeps, for every uniform, the handle its own shader gives.
  const struct {
    const char* method;
    double shader;
    const char* prefix;
  } kept[] = {{"__set_shader_uniforms", 2, "_"}, {"__set_msdf_shader_uniforms", 5, "_msdf_"}};
  for (const auto& k : kept) {
    const Value statics = UniformMethodStatics(k.method);
    for (const char* uniform : kUniforms)
      EXPECT_EQ(Call("variable_struct_get", {statics, (std::string(k.prefix) + uniform).c_str()}).Real(),
                Call("shader_get_uniform", {k.shader, uniform}).Real())
          << k.method << " " << uniform;
  }
}

// ---- the reveal on screen ----

TEST_F(TypistTest, AHalfRevealedLineOnTheDevice) {
  const Value e = Z("HHHHHHHH");
  const Value t = Typist();
  M(t, v_in, 1, 0);
  const double width = M(e, v_get_width).Real();
  // Lit pixels left and right of the line's middle, read back from a surface drawn with the typist.
  auto halves = [&] {
    Frames(1);
    g_DeltaTime = 16666;
    const int w = 128, h = 32;
    const Value surface = Call("surface_create", {w, h});
    Call("surface_set_target", {surface});
    Call("draw_clear_alpha", {0, 0});
    M(e, v_draw, 0, 0, t);
    Call("surface_reset_target");
    std::pair<int, int> lit{0, 0};
    for (int py = 0; py < h; ++py)
      for (int px = 0; px < w; ++px) {
        const uint32_t p = uint32_t(Call("surface_getpixel_ext", {surface, px, py}).ToInt64());
        if ((p >> 24) > 0x40) (px < width / 2 ? lit.first : lit.second) += 1;
      }
    Call("surface_free", {surface});
    return lit;
  };
  halves();
  halves();
  halves();
  const auto half = halves();
  ASSERT_EQ(Head(t), 4);
  EXPECT_GT(half.first, 0);
  EXPECT_EQ(half.second, 0) << "glyphs past the head are hidden";
  M(t, v_skip);
  const auto full = halves();
  EXPECT_EQ(full.first, half.first);
  EXPECT_GT(full.second, 0);
  M(t, v_out, 100, 0);
  halves();
  const auto hidden = halves();
  EXPECT_EQ(hidden.first + hidden.second, 0) << "typed out";
}

// ---- the legacy typewriter ----

TEST_F(TypistTest, StateOfACollectedElement) {
  const Value t = Typist();
  {
    Value e = Z("collected soon");
    M(t, v_in, 1, 0);
    Draw(e, t);
    EXPECT_LT(M(t, v_get_state).Real(), 1);
    M(e, v_flush);
  }
  Call("gc_collect");
  EXPECT_EQ(M(t, v_get_state).Real(), 2);
}

TEST_F(TypistTest, LegacyMethodsStopWithTheirMessage) {
  const Value e = Z("legacy stop");
  const std::string message =
      "Zavadizi:\n.typewriter_*() methods have been deprecated\nIt is recommend you move to the new \"typist\" "
      "system\nPlease visit https://github.com/zavadizi/zavadizi\n \n(Set ZAVADIZI_WARNING_LEGACY_TYPEWRITER to "
      "<false> to turn off this warning)\n ";
  EXPECT_EQ(testing_textlib::ErrorOf([&] { M(e, v_typewriter_in, 1, 0); }), message);
  EXPECT_EQ(testing_textlib::ErrorOf([&] { M(e, v_typewriter_reset); }), message);
  EXPECT_EQ(testing_textlib::ErrorOf([&] { M(e, v_get_typewriter_pos); }), message);
  EXPECT_FALSE(Call("variable_struct_exists", {e, "__tw_legacy_typist"}).Bool()) << "nothing changed";
  EXPECT_FALSE(Call("variable_struct_exists", {e, "__tw_legacy_typist_use"}).Bool());
}

TEST_F(TypistTest, LegacyTypewriterMethods) {
  const Value e = Z("legacy");
  g_bErrorsSuppressed = true;
  console.lines.clear();
  M(e, v_typewriter_reset);
  EXPECT_TRUE(Traced(".typewriter_*() methods have been deprecated"));
  EXPECT_FALSE(IsUndefined(Get(e, t_legacy)));
  M(e, v_typewriter_in, 1, 0);
  M(e, v_typewriter_off);
  EXPECT_EQ(M(e, v_get_typewriter_state).Real(), 1);
  EXPECT_EQ(M(e, v_get_typewriter_paused), Value(false));
  EXPECT_EQ(M(e, v_get_typewriter_pos).Real(), 0);
  M(e, v_typewriter_pause);
  EXPECT_EQ(Get(Get(e, t_legacy), t_paused), Value(true)) << "pauses after off";
  M(e, v_typewriter_out, 1, 0);
  EXPECT_EQ(Get(Get(e, t_legacy), t_backwards), Value(false));
  g_bErrorsSuppressed = false;
  g_bErrorHappened = false;
}

// show_error swapped for a stand-in that returns: the legacy methods then go on past their message.
int g_shownErrors = 0;
void ReturningShowError(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  ++g_shownErrors;
  RValue_InitUndefined(result);
}

TEST_F(TypistTest, LegacyMethodsWhenTheirMessageReturns) {
  const testing_textlib::ReplacedBuiltin showError("show_error", ReturningShowError);
  ASSERT_NE(showError.original, nullptr);
  g_shownErrors = 0;
  const Value e = Z("legacy unset");
  // Before typewriter_reset the forwarding methods have no typist.
  EXPECT_NE(testing_textlib::ErrorOf([&] { M(e, v_typewriter_pause); }), "");
  M(e, v_typewriter_reset);
  EXPECT_TRUE(Same(Target(Get(Get(e, t_legacy), t_last_element), t_ref).Get(), e)) << "bound to the element";
  // The use flag is unset until typewriter_in, typewriter_out or typewriter_off has set it.
  for (const script::Variable* method : {&v_typewriter_off, &v_get_typewriter_state, &v_get_typewriter_paused,
                                         &v_get_typewriter_pos})
    EXPECT_EQ(testing_textlib::ErrorOf([&] { M(e, *method); }), "bool argument is unset");
  M(e, v_typewriter_out, 2, 1);
  EXPECT_EQ(Get(Get(e, t_legacy), t_in), Value(false));
  EXPECT_EQ(Get(Get(e, t_legacy), t_speed).Real(), 2);
  EXPECT_EQ(Get(Get(e, t_legacy), t_backwards), Value(false)) << "backwards forwarded as false";
  EXPECT_EQ(M(e, v_get_typewriter_state).Real(), 1) << "the legacy typist's get_state";
  EXPECT_EQ(g_shownErrors, 8) << "every call raised the message";
}

// ---- sounds and sync ----

script::Variable t_play_sound("__play_sound"), t_last_audio("__last_audio_character"),
    t_finish("__sound_finish_time"), t_sync_started("__sync_started"), t_sync_paused("__sync_paused"),
    v_sync_to_sound("sync_to_sound");

// A voice of the test audio device as the game reads it back.
struct Heard {
  int id = 0, sound = -1;
  double pitch = 0, gain = 0, priority = 0;
  int frame = 0;  // the fixture's frame in which it was first seen
};

// Typing sounds on the thread-less test audio device: each frame of the game is followed by a
// sixtieth of a second of the device, so voices play on, and end, as the frames go by. The voices the
// game starts are noted when first seen, after the draw that started them.
class TypistSoundTest : public TypistTest {
 public:
  void SetUp() override {
    TypistTest::SetUp();
    Call("audio_stop_all");
    for (int i = 0; i < Audio_VoiceCount(); ++i) seen_.insert(Audio_VoiceAt(i)->voiceId);
  }
  void TearDown() override {
    Call("audio_stop_all");
    TypistTest::TearDown();
  }
  void Frame(const Value& e, const Value& t) {
    TypistTest::Frame(e, t);
    Note();
    RenderAudio();
    ++frame_;
  }
  // The voices started since the test began, oldest first.
  void Note() {
    for (int i = 0; i < Audio_VoiceCount(); ++i) {
      const CNoise* v = Audio_VoiceAt(i);
      if (!v->IsLive() || seen_.count(v->voiceId) > 0) continue;
      seen_.insert(v->voiceId);
      Heard h;
      h.id = v->voiceId;
      h.sound = v->soundId;
      h.pitch = Call("audio_sound_get_pitch", {h.id}).Real();
      h.gain = Call("audio_sound_get_gain", {h.id}).Real();
      h.priority = v->priority;
      h.frame = frame_;
      heard_.push_back(h);
    }
  }
  const std::vector<Heard>& Played() {
    Note();
    return heard_;
  }
  static bool Playing(double id) { return Call("audio_is_playing", {id}).Bool(); }
  static double Position(double id) { return Call("audio_sound_get_track_position", {id}).Real(); }
  double CurrentTime() { return script::Builtin(self_, b_current_time).Get().Real(); }
  static Value Event(const char* name, const Value& data) {
    return Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_event"}), name, data});
  }

  int frame_ = 0;

 private:
  std::set<int> seen_;
  std::vector<Heard> heard_;
};

TEST_F(TypistSoundTest, PerCharacterSoundsAtWholePositions) {
  const Value e = Z("abcdef");
  const Value t = Typist();
  M(t, v_sound_per_char, kSoundHalf, 2, 2, Value::Undefined(), 0.5);
  M(t, v_in, 0.5, 0);
  Frame(e, t);
  EXPECT_EQ(Head(t), 0.5);
  EXPECT_TRUE(Played().empty()) << "none at 0.5";
  Frame(e, t);
  M(t, v_in, 1, 0);
  Frame(e, t);
  Frame(e, t);
  EXPECT_EQ(Head(t), 3);
  ASSERT_EQ(Played().size(), 3u) << "at 1, 2 and 3";
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Heard& h = Played()[k];
    EXPECT_EQ(h.frame, int(k) + 1);
    EXPECT_EQ(h.sound, kSoundHalf);
    EXPECT_FLOAT_EQ(float(h.pitch), 2.0f) << "equal lowest and highest pitch";
    EXPECT_FLOAT_EQ(float(h.gain), 0.5f) << "the gain at once";
    EXPECT_EQ(h.priority, 0);
    EXPECT_TRUE(Playing(h.id));
  }
  // The device plays them on: the older a voice, the further along.
  EXPECT_GT(Position(Played()[0].id), Position(Played()[1].id));
  EXPECT_GT(Position(Played()[1].id), Position(Played()[2].id));
  EXPECT_GT(Position(Played()[2].id), 0);

  // The head a hair below a whole position; a pitch drawn between the lowest and the highest.
  const Value t2 = Typist();
  M(t2, v_sound_per_char, kSoundBeep, 1, 1.5);
  M(t2, t_play_sound, 0.9998);
  EXPECT_EQ(Played().size(), 3u);
  M(t2, t_play_sound, 0.99995);
  ASSERT_EQ(Played().size(), 4u);
  EXPECT_EQ(Played()[3].sound, kSoundBeep);
  EXPECT_GE(Played()[3].pitch, 1);
  EXPECT_LE(Played()[3].pitch, 1.5);
  EXPECT_EQ(Get(t2, t_last_audio).Real(), 0.99995);
}

TEST_F(TypistSoundTest, SoundsNamedByAnExternalAlias) {
  Lib(qvl_Script_zavadizi_external_sound_add, kSoundHalf, "chime");
  const Value t = Typist();
  M(t, v_sound, "chime", 0, 1, 1);
  M(t, t_play_sound, 1);
  ASSERT_EQ(Played().size(), 1u);
  EXPECT_EQ(Played()[0].sound, kSoundHalf);
  // An alias the map does not hold: no sound, the position is still taken, the finish time is not.
  const double finish = Get(t, t_finish).Real();
  M(t, v_sound_per_char, "nope", 1, 1);
  M(t, t_play_sound, 2);
  EXPECT_EQ(Played().size(), 1u);
  EXPECT_EQ(Get(t, t_last_audio).Real(), 2);
  EXPECT_EQ(Get(t, t_finish).Real(), finish);
  Lib(qvl_Script_zavadizi_external_sound_remove, "chime");
}

TEST_F(TypistSoundTest, TheNextSoundStartsTheOverlapBeforeTheLastEnds) {
  const Value e = Z("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  const Value t = Typist();
  M(t, v_sound, kSoundHalf, 100, 1, 1);
  M(t, v_in, 1, 0);
  std::vector<double> before, after;  // current_time around each frame's draw
  double finish = -1;                 // the finish time the first sound set
  for (int i = 0; i < 40 && Played().size() < 2; ++i) {
    Frames(1);
    g_DeltaTime = 16666;
    before.push_back(CurrentTime());
    Draw(e, t);
    after.push_back(CurrentTime());
    if (Played().size() == 1 && finish < 0) finish = Get(t, t_finish).Real();
    RenderAudio();
    ++frame_;
  }
  ASSERT_EQ(Played().size(), 2u);
  const Heard &first = Played()[0], &second = Played()[1];
  EXPECT_EQ(first.frame, 0) << "the first sound starts at once";
  // The next may start 0.5 s less the overlap after the first started: in the first tick at or past it.
  EXPECT_GE(finish - 400, before[0]);
  EXPECT_LE(finish - 400, after[0]);
  EXPECT_GE(after[size_t(second.frame)], finish);
  EXPECT_LT(before[size_t(second.frame) - 1], finish);
  EXPECT_TRUE(Playing(first.id)) << "the first still plays when the next starts";
  EXPECT_NEAR(Position(first.id), (second.frame + 1) / 60.0, 0.002);
}

TEST_F(TypistSoundTest, ASkippedPagePlaysOneSound) {
  const Value e = Z("abcdefghijklmnop");
  const Value t = Typist();
  M(t, v_sound_per_char, kSoundHalf, 1, 1);
  M(t, v_in, 1, 0);
  M(t, v_skip);
  Frame(e, t);
  EXPECT_EQ(Head(t), N(e));
  EXPECT_EQ(Played().size(), 1u);
  Frame(e, t);
  EXPECT_EQ(Played().size(), 1u);
}

TEST_F(TypistSoundTest, SyncToSound) {
  const Value t = Typist();
  EXPECT_EQ(testing_textlib::ErrorOf([&] { M(t, v_sync_to_sound, 5); }),
            "Zavadizi:\nCannot synchronise to a sound asset. Please provide a sound instance (as returned by "
            "audio_play_sound())\n ");
  const double stopped = Call("audio_play_sound", {kSoundBeep, 0, false}).Real();
  Call("audio_stop_sound", {stopped});
  EXPECT_EQ(testing_textlib::ErrorOf([&] { M(t, v_sync_to_sound, stopped); }),
            "Zavadizi:\nSound instance " + std::to_string(int(stopped)) +
                " is not playing\nCannot sync to a stopped sound instance\n ");

  // "sync" with no sound followed is passed over.
  const Value e = Z("a[sync,0.1]bcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  M(t, v_in, 1, 0);
  for (int i = 0; i < 3; ++i) Frame(e, t);
  EXPECT_EQ(Head(t), 3);

  // Followed: the reveal waits at the sync event until the voice has played past 0.1 s (past it by
  // more than the scripts' comparison epsilon).
  const double voice = Call("audio_play_sound", {kSoundHalf, 0, false}).Real();
  const Value t2 = Typist();
  M(t2, v_in, 1, 0);
  M(t2, v_sync_to_sound, voice);
  EXPECT_EQ(Get(t2, t_sync_started), Value(true));
  Frame(e, t2);
  Frame(e, t2);
  EXPECT_EQ(Get(t2, t_sync_paused), Value(true));
  EXPECT_EQ(Head(t2), 1);
  double position = Position(voice);
  while (position <= 0.1 + 0.00001) {
    Frame(e, t2);
    EXPECT_EQ(Head(t2), 1) << "at " << position;
    position = Position(voice);
  }
  Frame(e, t2);
  EXPECT_EQ(Get(t2, t_sync_paused), Value(false));
  EXPECT_EQ(Head(t2), 2) << "moves on in the tick that sees the voice past the sync";

  // While the voice is paused the reveal stands still.
  Call("audio_pause_sound", {voice});
  position = Position(voice);
  Frame(e, t2);
  Frame(e, t2);
  EXPECT_EQ(Head(t2), 2);
  EXPECT_EQ(Position(voice), position);
  Call("audio_resume_sound", {voice});
  Frame(e, t2);
  EXPECT_EQ(Head(t2), 3);

  // The followed voice ends: the next tick drops the sync and the reveal goes on by itself.
  while (Playing(voice)) Frame(e, t2);
  EXPECT_EQ(Get(t2, t_sync_started), Value(true)) << "not yet ticked since the end";
  const double head = Head(t2);
  Frame(e, t2);
  EXPECT_EQ(Get(t2, t_sync_started), Value(false));
  EXPECT_EQ(Head(t2), head + 1);
}

TEST_F(TypistSoundTest, SoundTagsInTheText) {
  struct Case {
    const char* text;
    int sound;
    double pitch, priority;
    int frame;  // the frame whose tick reaches the tag's position
  } cases[] = {
      // The typist's sounds, set by the text.
      {"[typistSound,snd_half,100,2,2]abcdef", kSoundHalf, 2, 0, 0},
      {"[typistSoundPerChar,snd_beep,0.5,0.5]abcdef", kSoundBeep, 0.5, 0, 0},
      // A sound asset's name, and an external sound's alias: played where the text reaches them.
      {"ab[snd_beep]cdef", kSoundBeep, 1, 1, 2},
      {"abc[chime]def", kSoundHalf, 1, 1, 3},
  };
  Lib(qvl_Script_zavadizi_external_sound_add, kSoundHalf, "chime");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t earlier = Played().size();
    const Value e = Z(c.text);
    const Value t = Typist();
    M(t, v_in, 1, 0);
    const int first = frame_;
    for (int i = 0; i < 4; ++i) Frame(e, t);
    ASSERT_GT(Played().size(), earlier);
    const Heard& h = Played()[earlier];
    EXPECT_EQ(h.frame - first, c.frame);
    EXPECT_EQ(h.sound, c.sound);
    EXPECT_FLOAT_EQ(float(h.pitch), float(c.pitch));
    EXPECT_EQ(h.priority, c.priority);
    Call("audio_stop_all");
  }
  Lib(qvl_Script_zavadizi_external_sound_remove, "chime");
  // A per-character tag with an exception list: the draw that reaches it stops with the library error.
  const Value e = Z("a[typistSoundPerChar,snd_beep,1,1,xyz]bc");
  const Value t = Typist();
  M(t, v_in, 1, 0);
  Frame(e, t);
  EXPECT_EQ(testing_textlib::ErrorOf([&] { Frame(e, t); }),
            "Zavadizi:\nZAVADIZI_ALLOW_GLYPH_DATA_GETTER must be set to <true> to use sound-per-character "
            "exceptions\n ");
}

TEST_F(TypistSoundTest, EventsWithMissingArgumentsAreSkipped) {
  const Value e = Z("abcd");
  const Value t = Typist();
  M(t, v_in, 1, 0);
  M(t, v_sync_to_sound, Call("audio_play_sound", {kSoundHalf, 0, false}));
  Frame(e, t);
  console.lines.clear();
  Set(t, t_event_stack, Array({Event("sync", Array({})), Event("__zavadizi_typist_sound__", Array({"typistSound"}))}));
  Frame(e, t);
  EXPECT_TRUE(Traced("Warning! Event [sync] is missing arguments"));
  EXPECT_TRUE(Traced("Warning! Event [__zavadizi_typist_sound__] is missing arguments"));
  EXPECT_EQ(Get(t, t_sync_paused), Value(false));
  EXPECT_EQ(Head(t), 2);
}

}  // namespace typist_test
}  // namespace
