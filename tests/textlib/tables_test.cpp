// The tables the library's start-up builds, through the compiled scripts as a game calls them: the
// colour table and its setter, macros, typist events, external sounds and the event record, the effects
// maps, the animation properties with their reset, setters and upload flags (read from what real text
// elements send to the two text shaders when they draw), the Unicode tables and the Krutidev maps.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/Code_Error.h"
#include "element_fixture.h"

namespace {
namespace tables_test {

using script::At;
using script::Member;
using script::Target;
using script::Value;
using testing_textlib::Builtin;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;

script::Variable v_ecache_array("__ecache_array");
script::Variable v_cache_name("__cache_name");
script::Variable v_refresh("refresh");
script::Variable v_std_desync("__standard_anim_desync");
script::Variable v_std_to_default("__standard_anim_desync_to_default");
script::Variable v_std_default("__standard_anim_default");
script::Variable v_msdf_desync("__msdf_anim_desync");
script::Variable v_msdf_to_default("__msdf_anim_desync_to_default");
script::Variable v_msdf_default("__msdf_anim_default");
script::Variable v_blink_on("__blink_on_duration");
script::Variable v_blink_off("__blink_off_duration");
script::Variable v_blink_offset("__blink_time_offset");
script::Variable v_thickness("__msdf_thickness_offset");
script::Variable v_name("name");
script::Variable v_data("data");

// The 21 values stand in the order of the property array, so an index here is an index there: wave
// is 0 to 2, shake 3 and 4, and so on to jitter at 17 to 19. The blink timings are kept in the
// state struct instead.
const double kDefaults[] = {4, 50, 0.2, 2, 0.4, 0.5, 0.01, 40, 0.15, 0.4, 0.1, 1, 0.5, 0.2, 0.5, 180, 255, 0.7, 1.2, 0.4, 0.25};

// How often a stand-in element was refreshed.
int g_refreshes = 0;
// The count lives in a global because a compiled function has no access to the test object. SetUp
// puts it back to zero, so a count belongs to one test.
QVL_SCRIPT_SIGNATURE(CountRefresh) {
  ++g_refreshes;
  return result;
}

// Two game functions for registrations.
QVL_SCRIPT_SIGNATURE(MacroOne) { return script::Return(result, "one"); }
// A function different from MacroOne lets a test tell a replaced or wrongly stored registration
// from the one that was there before.
QVL_SCRIPT_SIGNATURE(MacroTwo) { return script::Return(result, "two"); }

Value State() { return Lib(qvl_Script___zavadizi_get_state); }
Value Properties() { return Lib(qvl_Script___zavadizi_get_anim_properties); }
// Reads the flag from the state at the moment of the call, so a test can compare it before and
// after a draw without holding a stale copy.
bool Flag(const script::Variable& v) { return Target(State(), v).Get().Bool(); }

// What reached the shaders' "u_aDataFields" when a text element drew: s the standard text shader,
// m the MSDF one, with the values sent.
struct Upload {
  // Taken from the recorded shader name: "m" gives true, anything else counts as the standard
  // shader.
  bool msdf;
  std::vector<double> values;
};
// DrawWith appends here and does not clear, so a test that counts uploads must clear the list just
// before the draws it is interested in.
std::vector<Upload> g_uploads;
script::Variable v_draw("draw"), v_starting_format("starting_format"), v_animation_time("__animation_time"),
    v_animation_speed("__animation_speed"), v_blink_state("__animation_blink_state");

// Draws a text element (of the fallback font, or of the MSDF font) into a small surface.
void DrawElement(const Value& element) {
  // The global object plays the calling instance, since no game instance exists to draw the
  // element.
  TdObjectBase* global = GC_GetGlobalObject();
  const Value surface = Builtin("surface_create", {16, 16});
  // The target must be reset before the surface is freed, and the set and reset must stay paired,
  // or later draws would go to the wrong place.
  Builtin("surface_set_target", {surface});
  zavadizi::CallMemberWith(global, element, v_draw, Value(0), Value(0));
  Builtin("surface_reset_target");
  Builtin("surface_free", {surface});
}
void DrawWith(bool msdf) {
  using testing_textlib::element::ElementTest;
  // The two cases ask for elements with different text, so the MSDF font given below is set on
  // another element than the one the standard case draws.
  const Value element = msdf ? Lib(qvl_Script_zavadizi, "AB", "tables msdf") : Lib(qvl_Script_zavadizi, "tables");
  if (msdf)
    zavadizi::CallMemberWith(GC_GetGlobalObject(), element, v_starting_format, Value("spr_msdf"), Value::Undefined());
  // Recording spans the draw alone, so writes made while the element was created or its font was
  // set do not show up in the log. Of what is logged, only "u_aDataFields" is kept; a draw whose
  // shader copy is up to date adds nothing.
  ElementTest::StartRecording();
  DrawElement(element);
  ElementTest::StopRecording();
  for (const ElementTest::Write& w : ElementTest::Log())
    if (w.name == "u_aDataFields") g_uploads.push_back(Upload{w.shader == "m", w.values});
}
// The blink state an element's draw finds with its clock at `animationTime`.
bool BlinkOn(double animationTime) {
  // The speed is set to zero so that the draw does not move the clock on, and the state read back
  // belongs to exactly the time given. That matters at the edges: with 30 on and 10 off, 29 and 30
  // give different answers.
  const Value element = Lib(qvl_Script_zavadizi, "blink");
  Target(element, v_animation_speed) = 0;
  Target(element, v_animation_time) = animationTime;
  DrawElement(element);
  return Target(element, v_blink_state).Get().Bool();
}

class TablesTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Both are globals that outlive a test, so they are cleared before each one rather than
    // trusted to be empty.
    g_refreshes = 0;
    g_uploads.clear();
  }
  void TearDown() override {
    // Some tests switch error suppression on and leave the "error happened" mark set. Both are
    // process-wide, so they are cleared here, before the base class tears down, even when a test
    // ended early on a failed assertion.
    g_bErrorsSuppressed = false;
    g_bErrorHappened = false;
    LibraryTest::TearDown();
  }

  // A missing key and a key stored with undefined both come back as undefined. Where that
  // difference matters, as with the built-in typist events, use Exists as well.
  static Value Find(const Value& map, const Value& key) { return Call("ds_map_find_value", {map, key}); }
  static bool Exists(const Value& map, const Value& key) { return Call("ds_map_exists", {map, key}).Bool(); }
  static double Size(const Value& map) { return Call("ds_map_size", {map}).Real(); }
  static Value GlyphMap(const char* member) {
    // The glyph data is one struct whose members are map handles, so the result goes straight to
    // Find, Exists and Size.
    return Call("variable_struct_get", {Lib(qvl_Script___zavadizi_get_glyph_data), member});
  }
  // Copies the script array into a vector, so what it returns does not follow later writes to the
  // array. Comparing vectors checks the length as well as each value.
  static std::vector<double> Numbers(Value array) {
    std::vector<double> out;
    const int32_t n = Call("array_length", {array}).ToInt32();
    for (int32_t i = 0; i < n; ++i) out.push_back(At(array, i).Get().Real());
    return out;
  }
  static std::vector<double> PropertyValues() { return Numbers(Properties()); }

  // The six upload flags: standard desync, to-default, default, then the MSDF three.
  static std::vector<bool> Flags() {
    // Tests write their expected values in this order, so changing it means changing each literal
    // list of six flags below.
    return {Flag(v_std_desync), Flag(v_std_to_default), Flag(v_std_default),
            Flag(v_msdf_desync), Flag(v_msdf_to_default), Flag(v_msdf_default)};
  }
  // The library as its start-up leaves it: every flag false and the array undefined, then the reset.
  static void Restart() {
    // Both steps come before the reset for a reason. The reset writes the defaults only while a
    // default flag is false, so flags left true by an earlier test would make it skip the array,
    // and the undefined entries prove that it really wrote them.
    const Value state = State();
    for (const script::Variable* v :
         {&v_std_desync, &v_std_to_default, &v_std_default, &v_msdf_desync, &v_msdf_to_default, &v_msdf_default})
      Target(state, *v) = false;
    // The count must match the length of kDefaults; an entry left out here would keep an earlier
    // test's value and could hide a reset that misses it.
    for (int32_t i = 0; i < 21; ++i) Call("array_set", {Properties(), i, Value::Undefined()});
    Lib(qvl_Script_zavadizi_anim_reset);
  }

  // A stand-in element in the element cache that counts its refreshes; the cache emptied after.
  void CacheOneElement() {
    Lib(qvl_Script_zavadizi_flush_everything);
    Value element = script::NewStruct();
    Member(element.Object(), v_cache_name) = "stand-in:default";
    Member(element.Object(), v_refresh) = script::Method(CountRefresh);
    Call("array_push", {Target(Lib(qvl_Script___zavadizi_get_cache_state), v_ecache_array), element});
  }
};

// ---- colours ----

TEST_F(TablesTest, TheColourTableStartsWithItsTwentySixColours) {
  // Values are in BGR order, with red in the lowest byte. c_orange, 0x40A0FF, is therefore red FF,
  // green A0, blue 40. Both spellings of grey are separate names with the same value.
  const struct {
    const char* name;
    int64_t bgr;
  } cases[] = {{"c_aqua", 0xFFFF00},   {"c_black", 0},           {"c_blue", 0xFF0000},   {"c_dkgray", 0x404040},
               {"c_dkgrey", 0x404040}, {"c_fuchsia", 0xFF00FF},  {"c_gray", 0x808080},   {"c_green", 0x008000},
               {"c_grey", 0x808080},   {"c_lime", 0x00FF00},     {"c_ltgray", 0xC0C0C0}, {"c_ltgrey", 0xC0C0C0},
               {"c_maroon", 0x000080}, {"c_navy", 0x800000},     {"c_olive", 0x008080},  {"c_orange", 0x40A0FF},
               {"c_purple", 0x800080}, {"c_red", 0x0000FF},      {"c_silver", 0xC0C0C0}, {"c_teal", 0x808000},
               {"c_white", 0xFFFFFF},  {"c_yellow", 0x00FFFF},   {"c_coquelicot", 0x0038FF},
               {"c_smaragdine", 0x75C850}, {"c_xanadu", 0x788673}, {"c_amaranth", 0x502BE5}};
  const Value table = Lib(qvl_Script___zavadizi_config_colours);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_config_colours), table) << "one struct";
  // Together with the lookups below, the count proves that there are no further names. It holds in
  // any test order only because the tests that change colours remove what they add and put c_red
  // back.
  EXPECT_EQ(Call("variable_struct_names_count", {table}).Real(), 26);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value colour = Lib(qvl_Script_zavadizi_color_get, c.name);
    EXPECT_EQ(colour.ToInt64(), c.bgr);
  }
  // The kind is checked on a name that no test here rewrites. c_red would not do, since another
  // test puts it back as a plain number.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_color_get, "c_coquelicot").Kind(), uint32_t(kKindInt64));
  EXPECT_EQ(Lib(qvl_Script_zavadizi_color_get, "C_RED").Kind(), uint32_t(kKindUndefined)) << "names are case-sensitive";
  EXPECT_EQ(Lib(qvl_Script_zavadizi_color_get, "c_nope").Kind(), uint32_t(kKindUndefined));
}

TEST_F(TablesTest, RgbToBgrSwapsRedAndBlueKeepsBits24To31AndDropsTheRest) {
  const struct {
    double rgb;
    int64_t bgr;
  } cases[] = {{0x123456, 0x563412}, {0xFF, 0xFF0000}, {0xAB123456, 0xAB563412}, {0x500123456, 0x563412}, {0, 0}};
  // The low three bytes are reversed: 0x123456 becomes 0x563412. In 0xAB123456 the AB in bits 24
  // to 31 stays in place, while in 0x500123456 the 5 lies above bit 31 and is lost, giving
  // 0x563412 again.
  for (const auto& c : cases) {
    const Value bgr = Lib(qvl_Script_zavadizi_rgb_to_bgr, c.rgb);
    EXPECT_EQ(bgr.Kind(), uint32_t(kKindInt64));
    EXPECT_EQ(bgr.ToInt64(), c.bgr) << std::hex << int64_t(c.rgb);
  }
  EXPECT_EQ(Lib(qvl_Script_zavadizi_rgb_to_bgr, "255").ToInt64(), 0xFF0000) << "a text that is a number";
  for (const Value& bad : {Value::Undefined(), Value("red"), zavadizi::EmptyArray()})
    EXPECT_NE(ErrorOf([&] { Lib(qvl_Script_zavadizi_rgb_to_bgr, bad); }), "") << "the runtime's conversion error";
}

TEST_F(TablesTest, ColorSetRefreshesOnceAndOnlyOnAChange) {
  CacheOneElement();
  Lib(qvl_Script_zavadizi_color_set, "c_red", 255);
  EXPECT_EQ(g_refreshes, 0) << "the same value";
  Lib(qvl_Script_zavadizi_color_set, "c_red", 255.000001);
  EXPECT_EQ(g_refreshes, 0) << "equal within the epsilon";
  // 0xFE is 254, one away from the stored 255 and far outside the comparison epsilon, so this is
  // the first call that stores a value and refreshes.
  Lib(qvl_Script_zavadizi_color_set, "c_red", 0xFE);
  EXPECT_EQ(g_refreshes, 1);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_color_get, "c_red").Real(), 0xFE);

  // The table is shared: the library's colour conversion sees the change and a new colour at once.
  EXPECT_EQ(Lib(qvl_Script___zavadizi_process_colour, "c_red").ToInt64(), 0xFE);
  // A name that was not in the table is added by the same setter, and that counts as a change,
  // taking the total from 1 to 2.
  Lib(qvl_Script_zavadizi_color_set, "c_test_teal", 0x998800);
  EXPECT_EQ(g_refreshes, 2);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_process_colour, "c_test_teal").ToInt64(), 0x998800);

  // Removal: undefined (or no colour at all) removes the name, refreshing once; a missing name does nothing.
  Lib(qvl_Script_zavadizi_color_set, "c_red");
  // Leaving the second argument out acts like passing undefined, so this call removed c_red
  // instead of storing anything.
  EXPECT_EQ(g_refreshes, 3);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_color_get, "c_red").Kind(), uint32_t(kKindUndefined));
  // The getter alone would not show a removal, because it returns undefined for a stored undefined
  // too. The member itself must be gone.
  EXPECT_FALSE(Call("variable_struct_exists", {Lib(qvl_Script___zavadizi_config_colours), "c_red"}).Bool());
  Lib(qvl_Script_zavadizi_color_set, "c_red", Value::Undefined());
  // Of this call and the one before it, only this one finds something to remove, so the total goes
  // from 3 to 4 and not to 5. It also takes the test's own colour out of the shared table.
  Lib(qvl_Script_zavadizi_color_set, "c_test_teal", Value::Undefined());
  EXPECT_EQ(g_refreshes, 4);

  // Back as it was; adding a missing name is a change.
  Lib(qvl_Script_zavadizi_color_set, "c_red", 255);
  EXPECT_EQ(g_refreshes, 5);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_color_get, "c_red").Real(), 255);
  Lib(qvl_Script_zavadizi_flush_everything);
}

// The setter is stricter than zavadizi_rgb_to_bgr: the text "255" converts there but is refused
// here, because the value must already be a number. The check comes before the store and before
// the refresh.
TEST_F(TablesTest, ColorSetRefusesAColourThatIsNoNumber) {
  CacheOneElement();
  for (const Value& bad : {Value("red"), Value("255"), zavadizi::EmptyArray()}) {
    // Cleared in each round, so the comparison sees the one line of this call and not those of the
    // values tried before it.
    console.lines.clear();
    EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script_zavadizi_color_set, "c_red", bad); }),
              "Zavadizi:\nColour values should be 24-bit BGR values\n ");
    // The same message reaches the game twice in different dress: the raised error has a line
    // break after the library's name, the console line carries the version instead.
    EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi 8.7.0: Colour values should be 24-bit BGR values"}));
  }
  EXPECT_EQ(g_refreshes, 0);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_color_get, "c_red").Real(), 255) << "the table is unchanged";
  Lib(qvl_Script_zavadizi_flush_everything);
}

// ---- macros and typist events ----

TEST_F(TablesTest, TheTypistEventsMapHoldsTheFiveBuiltInEvents) {
  const Value map = Lib(qvl_Script___zavadizi_get_typewriter_events_map);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_typewriter_events_map), map);
  for (const char* name : {"pause", "delay", "sync", "speed", "/speed"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Exists(map, name));
    // The built-in events are stored with undefined as their function, so the Exists check above
    // is what proves they are present.
    EXPECT_EQ(Find(map, name).Kind(), uint32_t(kKindUndefined));
  }
  // The keys are filtered instead of comparing the map's size, because other tests register events
  // of their own in this same map and leave them there.
  Value keys = Call("ds_map_keys_to_array", {map});
  std::vector<std::string> builtIn;
  for (int32_t i = 0; i < Call("array_length", {keys}).ToInt32(); ++i) {
    const std::string key = At(keys, i).Get().Text();
    if (key == "pause" || key == "delay" || key == "sync" || key == "speed" || key == "/speed") builtIn.push_back(key);
  }
  EXPECT_EQ(builtIn.size(), 5u);

  // A built-in name may be given a function, with no warning; the typist still pauses by itself.
  Lib(qvl_Script_zavadizi_typists_add_event, "pause", script::Method(MacroOne));
  EXPECT_TRUE(console.lines.empty());
  // The value is a method now, where it was undefined before. The next line puts undefined back so
  // that the map is as start-up left it.
  EXPECT_TRUE(Call("is_method", {Find(map, "pause")}).Bool());
  Call("ds_map_set", {map, "pause", Value::Undefined()});
}

// A registration refused by name: the warning line, and nothing stored under the name.
struct Refusal {
  // Besides being called, this pointer is compared with qvl_Script_zavadizi_add_macro to choose
  // the map the test looks in, so a third registration function would need that choice extended.
  CompiledFunction add;
  const char* name;
  const char* warning;
};

TEST_F(TablesTest, RegistrationsRefuseNamesTheTagNamespaceHolds) {
  // This macro gives the last case a name to collide with. On a repeated run it warns about
  // overwriting, which does no harm because the loop clears the console before each case.
  Lib(qvl_Script_zavadizi_add_macro, "test_macro_taken", script::Method(MacroOne));
  // Colours, effects, typist events and macros share one set of tag names, and a new name is
  // checked against the other groups. Effects are held in lower case and in capitals, which is why
  // "SLANT" is refused as well.
  const Refusal cases[] = {
      {qvl_Script_zavadizi_add_macro, "c_red", "Zavadizi: Warning! Macro name \"c_red\" has already been defined as a colour"},
      {qvl_Script_zavadizi_add_macro, "wave", "Zavadizi: Warning! Macro name \"wave\" has already been defined as an effect"},
      {qvl_Script_zavadizi_add_macro, "SLANT", "Zavadizi: Warning! Macro name \"SLANT\" has already been defined as an effect"},
      {qvl_Script_zavadizi_add_macro, "pause",
       "Zavadizi: Warning! Macro name \"pause\" has already been defined as a typist event"},
      {qvl_Script_zavadizi_add_macro, "/speed",
       "Zavadizi: Warning! Macro name \"/speed\" has already been defined as a typist event"},
      {qvl_Script_zavadizi_typists_add_event, "c_red",
       "Zavadizi: Warning! Event name \"c_red\" has already been defined as a colour"},
      {qvl_Script_zavadizi_typists_add_event, "shake",
       "Zavadizi: Warning! Event name \"shake\" has already been defined as an effect"},
      {qvl_Script_zavadizi_typists_add_event, "test_macro_taken",
       "Zavadizi: Warning! Macro name \"test_macro_taken\" has already been defined as a macro"},
  };
  const Value macros = Lib(qvl_Script___zavadizi_get_macros_map);
  const Value events = Lib(qvl_Script___zavadizi_get_typewriter_events_map);
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    console.lines.clear();
    // The earlier value is compared with the later one instead of expecting undefined, so the
    // check also holds for a name the map already had. MacroTwo is registered here, so a value
    // that slipped in would differ.
    const Value before = Find(c.add == qvl_Script_zavadizi_add_macro ? macros : events, c.name);
    Lib(c.add, c.name, script::Method(MacroTwo));
    EXPECT_EQ(console.Texts(), (std::vector<std::string>{c.warning}));
    EXPECT_EQ(Find(c.add == qvl_Script_zavadizi_add_macro ? macros : events, c.name), before);
  }
  // Find gives undefined for an absent name and for a stored undefined alike; this confirms that
  // no key was created for the refused event.
  EXPECT_FALSE(Exists(events, "test_macro_taken"));
  EXPECT_TRUE(plat::Dialog_ScriptedShown().empty()) << "warnings do not stop the game";
}

TEST_F(TablesTest, RegistrationsRefuseBadNamesAndFunctionsWithTheLibraryError) {
  // Each registration function is tried with the same three faults: a name that is no string, a
  // function that is neither a method nor a number, and a number that names no script. 99999 and
  // -4 cover an index too high and one below zero.
  const struct {
    CompiledFunction add;
    Value name, function;
    const char* error;
  } cases[] = {
      {qvl_Script_zavadizi_add_macro, 5, script::Method(MacroOne),
       "Zavadizi:\nMacro names should be strings.\n(Input to script was \"5\")\n "},
      {qvl_Script_zavadizi_add_macro, "test_bad", "a string",
       "Zavadizi:\nInvalid function provided\n(Input datatype was \"string\")\n "},
      {qvl_Script_zavadizi_add_macro, "test_bad", 99999, "Zavadizi:\nScript with asset index 99999 doesn't exist\n 0\n "},
      {qvl_Script_zavadizi_typists_add_event, Value::Undefined(), script::Method(MacroOne),
       "Zavadizi:\nEvent names should be strings.\n(Input to script was \"undefined\")\n "},
      {qvl_Script_zavadizi_typists_add_event, "test_bad", zavadizi::EmptyArray(),
       "Zavadizi:\nInvalid function provided\n(Input datatype was \"array\")\n "},
      {qvl_Script_zavadizi_typists_add_event, "test_bad", -4, "Zavadizi:\nScript with asset index -4 doesn't exist\n 0\n "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // ErrorOf catches the raised error and returns its text, so the loop goes on to the next case.
    EXPECT_EQ(ErrorOf([&] { Lib(c.add, c.name, c.function); }), c.error);
  }
  EXPECT_FALSE(Exists(Lib(qvl_Script___zavadizi_get_macros_map), "test_bad"));
  EXPECT_FALSE(Exists(Lib(qvl_Script___zavadizi_get_typewriter_events_map), "test_bad"));

  // While errors are suppressed the report returns: still nothing is registered.
  g_bErrorsSuppressed = true;
  Lib(qvl_Script_zavadizi_add_macro, "test_bad", "a string");
  Lib(qvl_Script_zavadizi_typists_add_event, "test_bad", 99999);
  // With suppression on nothing is raised that ErrorOf could catch, so this mark is the evidence
  // that a report was made. The registration must then leave by itself before it stores the value.
  EXPECT_TRUE(g_bErrorHappened);
  g_bErrorsSuppressed = false;
  EXPECT_FALSE(Exists(Lib(qvl_Script___zavadizi_get_macros_map), "test_bad"));
  EXPECT_FALSE(Exists(Lib(qvl_Script___zavadizi_get_typewriter_events_map), "test_bad"));
}

TEST_F(TablesTest, RegisteringANameAgainWarnsAndReplacesTheFunction) {
  const Value trace = Call("asset_get_index", {"qvl_Script___zavadizi_trace"});
  // A failed name lookup would give an index that the registration refuses, and the later steps
  // would fail for a misleading reason. The test therefore stops here if the script is not found.
  ASSERT_TRUE(Call("script_exists", {trace}).Bool());
  const std::string traceName = Call("script_get_name", {trace}).Text();
  // Both functions go through the same sequence, and the overwrite warning reads "event" for
  // macros too, so one expected text serves both.
  for (CompiledFunction add : {qvl_Script_zavadizi_add_macro, qvl_Script_zavadizi_typists_add_event}) {
    const Value map = add == qvl_Script_zavadizi_add_macro ? Lib(qvl_Script___zavadizi_get_macros_map)
                                                           : Lib(qvl_Script___zavadizi_get_typewriter_events_map);
    // The names must differ. A macro called test_again_event would make the second round's
    // registration be refused as a taken name instead of being stored.
    const std::string name = add == qvl_Script_zavadizi_add_macro ? "test_again_macro" : "test_again_event";
    Call("ds_map_delete", {map, name.c_str()});  // the first registration of the name, in any run
    console.lines.clear();
    Lib(add, name.c_str(), script::Method(MacroOne));
    EXPECT_TRUE(console.lines.empty());
    const Value second = script::Method(MacroTwo);
    Lib(add, name.c_str(), second);
    // The expected text comes from a new method made on the same function, which works because a
    // method's text depends on its function and not on which method value is asked.
    const std::string oneText = Call("string", {script::Method(MacroOne)}).Text();
    EXPECT_EQ(console.Texts(),
              (std::vector<std::string>{"Zavadizi: Warning! Overwriting event [" + name + "] tied to \"" + oneText + "\""}));
    EXPECT_EQ(Find(map, name.c_str()), second);

    // A script index stays a number, and is named by its script's name when replaced.
    Lib(add, name.c_str(), trace);
    // The index is stored as given and not wrapped in a method, so the value in the map can be
    // either kind. The warning has to handle both.
    EXPECT_EQ(Find(map, name.c_str()).Kind(), uint32_t(kKindNumber));
    console.lines.clear();
    Lib(add, name.c_str(), script::Method(MacroOne));
    EXPECT_EQ(console.Texts(),
              (std::vector<std::string>{"Zavadizi: Warning! Overwriting event [" + name + "] tied to \"" + traceName + "\""}));

    // A stored negative number is an invalid script.
    Call("ds_map_set", {map, name.c_str(), -1});
    // The -1 was put in with ds_map_set because the registration functions raise an error for a
    // number that is no script. Writing to the map directly is how this test reaches the case.
    console.lines.clear();
    Lib(add, name.c_str(), script::Method(MacroOne));
    EXPECT_EQ(console.Texts(),
              (std::vector<std::string>{"Zavadizi: Warning! Overwriting event [" + name + "] tied to <invalid script>"}));
  }
}

TEST_F(TablesTest, TheRemovedFunctionsSayWhatReplacesThem) {
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_typewriter_add_event, "x", script::Method(MacroOne)); }),
            "Zavadizi:\nzavadizi_typewriter_add_event() has been replaced by zavadizi_typists_add_event()\n ");
  // The whole text is compared, spelling and line breaks included, so this literal has to change
  // together with the library's own message.
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_typewriter_add_character_delay); }),
            "Zavadizi:\nzavadizi_typewriter_add_character_delay() has been moved to a typist method\nPlease use "
            "<typist>.character_delay_add() instead\nAdditioanlly, ZAVADIZI_ALLOW_GLYPH_DATA_GETTER must be set to "
            "<true> to use per-character delay\n ");
}

TEST_F(TablesTest, AnEventRecordHoldsItsNameAndDataAndWaitsForItsPlace) {
  Value data = Array({"500", "fast"});
  // The record is built from the constructor found in the global variable, the way compiled script
  // code runs "new", so this also checks that the constructor is published there.
  const Value event =
      Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_event"}), "delay", data});
  ASSERT_EQ(event.Kind(), uint32_t(kKindStruct));
  EXPECT_STREQ(Target(event, v_name).Get().Text(), "delay");
  EXPECT_EQ(Target(event, v_data).Get(), data);
  // Both checks are needed: reading a member that does not exist would give undefined as well, and
  // only the first check shows that the constructor declared it.
  for (const char* member : {"position", "character_index", "line_index"}) {
    EXPECT_TRUE(Call("variable_struct_exists", {event, member}).Bool()) << member;
    EXPECT_EQ(Call("variable_struct_get", {event, member}).Kind(), uint32_t(kKindUndefined)) << member;
  }
}

// ---- external sounds ----

TEST_F(TablesTest, ExternalSoundsAreAddedOnceAndRemoved) {
  // Adding an alias requires an existing sound, so without sound 0 the rest of the test could not
  // tell anything.
  ASSERT_TRUE(Call("audio_exists", {0}).Bool()) << "the game's first sound";
  const Value map = Lib(qvl_Script___zavadizi_get_external_sound_map);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_external_sound_map), map);
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_external_sound_exists, "beep").Bool());
  Lib(qvl_Script_zavadizi_external_sound_remove, "beep");  // nothing to remove
  Lib(qvl_Script_zavadizi_external_sound_add, 0, "beep");
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_external_sound_exists, "beep").Bool());
  EXPECT_EQ(Find(map, "beep").Real(), 0);

  // A taken alias is an error even when the sound is the same one. To point an alias elsewhere,
  // remove it first, as the lines below do.
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_external_sound_add, 0, "beep"); }),
            "Zavadizi:\nExternal sound alias \"beep\" already exists\n ");
  Lib(qvl_Script_zavadizi_external_sound_remove, "beep");
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_external_sound_exists, "beep").Bool());
  Lib(qvl_Script_zavadizi_external_sound_add, 0, "beep");
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_external_sound_exists, "beep").Bool());
  // Leaves the shared map without "beep", which the first check of this test relies on when the
  // tests run again in the same process.
  Lib(qvl_Script_zavadizi_external_sound_remove, "beep");
}

TEST_F(TablesTest, AnExternalSoundOfNoSoundIsRefusedAndNotStored) {
  // The three values are an index just past the game's sounds, a negative one and 500000000. The
  // first line of the loop confirms that the runtime itself knows none of them.
  for (const Value& sound : {Value(testing_textlib::kSoundCount), Value(-1), Value(0.5e9)}) {
    EXPECT_FALSE(Call("audio_exists", {sound}).Bool());
    // The number's text comes from the runtime's own conversion, so the expected message follows
    // its formatting for a value as large as 0.5e9.
    const std::string expected = std::string("Zavadizi:\nAudio asset ") + Call("string", {sound}).Text() + " could not be found\n ";
    EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script_zavadizi_external_sound_add, sound, "nope"); }), expected);
    EXPECT_FALSE(Lib(qvl_Script_zavadizi_external_sound_exists, "nope").Bool());
  }
  // When the report returns (errors suppressed), neither error stores the alias.
  Lib(qvl_Script_zavadizi_external_sound_add, 0, "taken");
  g_bErrorsSuppressed = true;
  Lib(qvl_Script_zavadizi_external_sound_add, testing_textlib::kSoundCount, "nope");
  // This call breaks both rules at once, a taken alias and a sound that does not exist. With the
  // reports returning, the alias must still hold the 0 stored before suppression was switched on.
  Lib(qvl_Script_zavadizi_external_sound_add, testing_textlib::kSoundCount, "taken");
  EXPECT_TRUE(g_bErrorHappened);
  g_bErrorsSuppressed = false;
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_external_sound_exists, "nope").Bool());
  EXPECT_EQ(Find(Lib(qvl_Script___zavadizi_get_external_sound_map), "taken").Real(), 0);
  Lib(qvl_Script_zavadizi_external_sound_remove, "taken");
}

// ---- effects maps ----

TEST_F(TablesTest, EffectNamesInLowerCaseAndCapitalsSelectTheirBit) {
  const Value effects = Lib(qvl_Script___zavadizi_get_effects_map);
  const Value slash = Lib(qvl_Script___zavadizi_get_effects_slash_map);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_effects_map), effects);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_effects_slash_map), slash);
  EXPECT_NE(effects, slash);
  // Ten effects in two spellings each make 20 entries; with the lookups below this leaves no room
  // for other keys.
  EXPECT_EQ(Size(effects), 20);
  EXPECT_EQ(Size(slash), 20);
  const char* const names[] = {"wave", "shake", "rainbow", "wobble", "pulse", "wheel", "cycle", "jitter", "blink", "slant"};
  // The numbering starts at 1, so "wave" at names[0] is 1 and "slant" at names[9] is 10. The order
  // of the list is therefore part of what is tested.
  for (int bit = 1; bit <= 10; ++bit) {
    std::string lower = names[bit - 1], upper = lower;
    for (char& ch : upper) ch = char(std::toupper(ch));
    SCOPED_TRACE(lower);
    EXPECT_EQ(Find(effects, lower.c_str()).Real(), bit);
    EXPECT_EQ(Find(effects, upper.c_str()).Real(), bit);
    EXPECT_EQ(Find(slash, ("/" + lower).c_str()).Real(), bit);
    EXPECT_EQ(Find(slash, ("/" + upper).c_str()).Real(), bit);
    // The opening and closing names are kept apart: neither map answers to the other's spelling,
    // so a lookup in one map is enough to know which kind of tag was met.
    EXPECT_FALSE(Exists(slash, lower.c_str()));
    EXPECT_FALSE(Exists(effects, ("/" + lower).c_str()));
  }
  EXPECT_FALSE(Exists(effects, "Wave")) << "mixed case is no effect";
  EXPECT_FALSE(Exists(effects, 0));
}

// ---- animation properties ----

TEST_F(TablesTest, StartUpLeavesTheDefaultsAndBothShadersOutOfDate) {
  const Value array = Properties();
  EXPECT_EQ(Properties(), array) << "one array";
  // Restart is called even though the library has already started, because tests run earlier in
  // this process may have changed the flags and the array.
  Restart();
  EXPECT_EQ(PropertyValues(), std::vector<double>(std::begin(kDefaults), std::end(kDefaults)));
  EXPECT_EQ(Target(State(), v_blink_on).Get().Real(), 50);
  EXPECT_EQ(Target(State(), v_blink_off).Get().Real(), 50);
  EXPECT_EQ(Target(State(), v_blink_offset).Get().Real(), 0);
  // Each shader has its copy marked out of date and bound for the defaults, but not yet holding
  // them. That last flag turns true when the shader has actually been sent the defaults by a draw.
  EXPECT_EQ(Flags(), (std::vector<bool>{true, true, false, true, true, false}));
}

// One row of the flag table: what happens, then the six flags (standard desync, to-default, default,
// MSDF desync, to-default, default), the uploads the step made (s standard, m MSDF) and the shake's
// first value (entry 3) they sent.
struct FlagStep {
  // Also the command: the loop compares this text with the actions it knows, so a new kind of step
  // needs a matching line there, or it would do nothing and only compare the flags.
  const char* what;
  std::vector<bool> flags;
  // An empty text means the step must send nothing, which is how the table shows that a second
  // draw with a current copy uploads nothing.
  const char* uploads;
  double shake = 2;
};

// A draw with the desync flag set uploads the array, clears that flag and copies to-default into
// default: {true, true, false} becomes {false, true, true}, and after a setter {true, false,
// false} becomes {false, false, false}. A setter that changes a value gives both shaders {true,
// false, false}.
TEST_F(TablesTest, TheUploadFlagsFollowDrawsSettersAndResets) {
  Restart();
  // The steps run in order and each starts from the flags the one before it left, so a row cannot
  // be moved or removed alone. On a reset the standard pair is raised when its default flag is
  // false, the MSDF pair when its desync flag is false. After "set shake 3 0.4" the MSDF desync
  // flag is already true, so the reset leaves {true, false, false} there, and the next reset after
  // a draw queues one more upload.
  const FlagStep steps[] = {
      {"draw standard", {false, true, true, true, true, false}, "s"},
      {"draw standard", {false, true, true, true, true, false}, ""},
      // The standard copy is default and the MSDF shader drew nothing yet: the reset rewrites the
      // defaults and leaves the pending MSDF flags.
      {"reset", {false, true, true, true, true, false}, ""},
      {"draw msdf", {false, true, true, false, true, true}, "m"},
      // Both copies are default: the reset writes nothing, but the MSDF pair goes by its desync flag.
      {"reset", {false, true, true, true, true, true}, ""},
      {"draw msdf", {false, true, true, false, true, true}, "m"},
      {"set shake 3 0.4", {true, false, false, true, false, false}, ""},
      // Reset before the next draw: the setter cleared the default flags, so the defaults come back.
      {"reset", {true, true, false, true, false, false}, ""},
      {"draw standard", {false, true, true, true, false, false}, "s"},
      {"draw msdf", {false, true, true, false, false, false}, "m"},
      {"reset", {false, true, true, true, true, false}, ""},
      {"draw msdf", {false, true, true, false, true, true}, "m"},
      {"set shake 2 0.4", {false, true, true, false, true, true}, ""},
      {"set shake 3 0.4", {true, false, false, true, false, false}, ""},
      {"draw standard", {false, false, false, true, false, false}, "s", 3},
      {"draw msdf", {false, false, false, false, false, false}, "m", 3},
      {"reset", {true, true, false, true, true, false}, ""},
      {"draw standard", {false, true, true, true, true, false}, "s"},
      {"draw msdf", {false, true, true, false, true, true}, "m"},
  };
  for (const FlagStep& step : steps) {
    SCOPED_TRACE(step.what);
    // Each row lists what its own step sent, so uploads of earlier steps are dropped first.
    g_uploads.clear();
    const std::string what = step.what;
    if (what == "draw standard") DrawWith(false);
    if (what == "draw msdf") DrawWith(true);
    if (what == "reset") Lib(qvl_Script_zavadizi_anim_reset);
    if (what == "set shake 3 0.4") Lib(qvl_Script_zavadizi_anim_shake, 3, 0.4);
    if (what == "set shake 2 0.4") Lib(qvl_Script_zavadizi_anim_shake, 2, 0.4);
    EXPECT_EQ(Flags(), step.flags);
    std::string uploads;
    for (const Upload& u : g_uploads) {
      uploads += u.msdf ? "m" : "s";
      // Entry 3 is the shake's first value, normally 2. Rows that draw after "set shake 3 0.4"
      // expect 3, which shows that the upload carries the current array and not the defaults.
      EXPECT_EQ(u.values[3], step.shake);
    }
    EXPECT_EQ(uploads, step.uploads);
  }
  EXPECT_EQ(PropertyValues(), std::vector<double>(std::begin(kDefaults), std::end(kDefaults)));
}

TEST_F(TablesTest, AResetBeforeTheNextDrawUndoesASetterOnBothShaders) {
  Restart();
  DrawWith(false);
  DrawWith(true);
  // The wheel setter is what makes the reset below do its work: it changes array entries and so
  // clears both default flags. The blink timings alone touch no flag, and a reset would then leave
  // them as they are.
  Lib(qvl_Script_zavadizi_anim_wheel, 9, 9, 9);
  Lib(qvl_Script_zavadizi_anim_blink, 1, 2, 3);
  Lib(qvl_Script_zavadizi_anim_reset);
  EXPECT_EQ(PropertyValues(), std::vector<double>(std::begin(kDefaults), std::end(kDefaults)));
  EXPECT_EQ(Target(State(), v_blink_on).Get().Real(), 50);
  // Drops the uploads of the first two draws, so that the two counted below are the ones made
  // after the reset.
  g_uploads.clear();
  DrawWith(false);
  DrawWith(true);
  // One upload for each shader is required before the values are compared; with an empty list the
  // loop below would pass without checking anything.
  ASSERT_EQ(g_uploads.size(), 2u);
  for (const Upload& u : g_uploads) EXPECT_EQ(u.values, std::vector<double>(std::begin(kDefaults), std::end(kDefaults)));
}

TEST_F(TablesTest, SettersWriteTheirEntriesOnlyOnADifference) {
  Restart();
  DrawWith(false);
  DrawWith(true);
  // After Restart and a draw with each shader both copies are current and hold the defaults, that
  // is {false, true, true} twice. This is the state in which an unwanted write would show.
  const std::vector<bool> settled = Flags();
  const std::vector<double> defaults(std::begin(kDefaults), std::end(kDefaults));

  // These are the wave's own defaults. The next call differs by 0.000001 in the first argument,
  // which still compares as equal.
  Lib(qvl_Script_zavadizi_anim_wave, 4, 50, 0.2);
  Lib(qvl_Script_zavadizi_anim_wave, 4.000001, 50, 0.2);
  EXPECT_EQ(Flags(), settled) << "equal within the epsilon: no write, no flag";
  EXPECT_EQ(PropertyValues(), defaults);

  // Each setter's arguments go to its own entries, and only there.
  const struct {
    CompiledFunction setter;
    // The block of the array a setter owns. For wobble, first 7 and count 2, the call with 100,
    // 101, 102 must put 100 in entry 7 and 101 in entry 8 and leave entry 9, the pulse's first,
    // alone.
    int first, count;
  } setters[] = {{qvl_Script_zavadizi_anim_wave, 0, 3},    {qvl_Script_zavadizi_anim_shake, 3, 2},
                 {qvl_Script_zavadizi_anim_rainbow, 5, 2}, {qvl_Script_zavadizi_anim_wobble, 7, 2},
                 {qvl_Script_zavadizi_anim_pulse, 9, 2},   {qvl_Script_zavadizi_anim_wheel, 11, 3},
                 {qvl_Script_zavadizi_anim_cycle, 14, 3},  {qvl_Script_zavadizi_anim_jitter, 17, 3}};
  for (const auto& s : setters) {
    // Starting from a full copy of the defaults makes the comparison cover the entries outside the
    // setter's block too, so a write one place too far is caught.
    std::vector<double> expected = defaults;
    for (int k = 0; k < s.count; ++k) expected[size_t(s.first + k)] = 100 + k;
    Lib(s.setter, 100, 101, 102);  // a third argument past a two-entry setter is ignored
    EXPECT_EQ(PropertyValues(), expected) << s.first;
    EXPECT_EQ(Flags(), (std::vector<bool>{true, false, false, true, false, false}));
    // Brings the defaults back before the next setter, so that each round starts from the same
    // array. The setter has just cleared the default flags, which is why this reset does write.
    Lib(qvl_Script_zavadizi_anim_reset);
  }

  // A difference in the last argument alone writes all three entries.
  Value array = Properties();
  // The first two arguments equal the defaults 0.7 and 1.2, and the third differs from 0.4, so the
  // setter has to compare its last argument as well to notice the change.
  Lib(qvl_Script_zavadizi_anim_jitter, 0.7, 1.2, 0.5);
  EXPECT_EQ(At(array, 19).Get().Real(), 0.5);
  // One argument that differs: the two omitted ones are stored as undefined.
  Lib(qvl_Script_zavadizi_anim_wave, 5);
  EXPECT_EQ(At(array, 0).Get().Real(), 5);
  // The omitted arguments are not replaced by defaults or by the old values. A caller who wants to
  // change one value of a wave must pass the other two again.
  EXPECT_EQ(At(array, 1).Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(At(array, 2).Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Properties(), array) << "written in place, never copied";
  Lib(qvl_Script_zavadizi_anim_reset);
  // The reset fills the undefined entries as well, so a partial setter call leaves no trace after
  // it.
  EXPECT_EQ(PropertyValues(), defaults);
}

TEST_F(TablesTest, BlinkTimingsAndTheThicknessOffsetTouchNoFlag) {
  Restart();
  DrawWith(false);
  DrawWith(true);
  const std::vector<bool> settled = Flags();
  // With both durations zero there is no cycle to be in the off part of, and the element is shown
  // at each time tried.
  Lib(qvl_Script_zavadizi_anim_blink, 0, 0, 0);
  for (double t : {0.0, 1.0, 49.0, 50.0, 99.0}) EXPECT_TRUE(BlinkOn(t)) << t;
  Lib(qvl_Script_zavadizi_anim_blink, 30, 10, 0);
  // 30 on and 10 off make a cycle of 40. 40 is the start of the second cycle and 69 is 29 into it,
  // so both are on; 70 is 30 into it, the first moment off. 30 and 39 are the two ends of the
  // first off part.
  for (double t : {0.0, 29.0, 40.0, 69.0}) EXPECT_TRUE(BlinkOn(t)) << t;
  for (double t : {30.0, 39.0, 70.0}) EXPECT_FALSE(BlinkOn(t)) << t;
  EXPECT_EQ(Flags(), settled);

  Lib(qvl_Script_zavadizi_msdf_thickness_offset, 2);
  EXPECT_EQ(Target(State(), v_thickness).Get().Real(), 2);
  // A call without an argument stores undefined and does not fall back to zero. The 0 set further
  // down puts a number back before other tests draw.
  Lib(qvl_Script_zavadizi_msdf_thickness_offset);
  EXPECT_EQ(Target(State(), v_thickness).Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Flags(), settled);
  Lib(qvl_Script_zavadizi_msdf_thickness_offset, 0);
  Lib(qvl_Script_zavadizi_anim_reset);
  // The reset leaves the timings as they are while both shaders' copies hold the defaults: the
  // default timings go back by hand, for the process's later draws.
  Lib(qvl_Script_zavadizi_anim_blink, 50, 50, 0);
}

// ---- Unicode tables ----

TEST_F(TablesTest, TheBidiMapHoldsItsRunsOneEntryPerCodePoint) {
  const Value bidi = GlyphMap("__bidi_map");
  // The size guards against runs that are a code point too long or too short in places the samples
  // below do not touch.
  EXPECT_EQ(Size(bidi), 1385);
  const struct {
    int64_t code;
    // No value means that the code point must have no entry at all, which is different from an
    // entry holding 0, as the space has.
    std::optional<int64_t> bidiClass;
  } cases[] = {
      {'A', std::nullopt},   {'z', std::nullopt},   {'0', std::nullopt},   {'9', std::nullopt},
      {'#', std::nullopt},   {'$', std::nullopt},   {'%', std::nullopt},   {'+', std::nullopt},
      {' ', 0},              {'!', 1},              {'/', 1},              {'@', 1},
      {'~', 1},              {0x00A0, 1},           {0x0009, 1},           {0x000A, 2},
      {0x000D, 1},           {-1, 1},               {-2, 1},               {0x0590, 6},
      {0x05FF, 6},           {0x0600, 7},           {0x060B, 7},           {0x060C, 1},
      {0x060D, 7},           {0x066A, 7},           {0x066B, 6},           {0x066C, 6},
      {0x066D, 7},           {0x06FF, 7},           {0x0900, 5},           {0x097F, 5},
      {0x200E, 4},           {0x200F, 6},           {0x202A, 0},           {0x202E, 0},
      {0x2066, 0},           {0x2069, 0},           {0xFB4F, std::nullopt}, {0xFB50, 7},
      {0xFDFF, 7},           {0xFE6F, std::nullopt}, {0xFE70, 7},           {0xFEFF, 7},
      {0x3042, std::nullopt}, {0x4E00, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The samples sit at the edges of runs and at their exceptions: 0x0600 and 0x06FF are 7, while
    // 0x060C inside that range is 1 and 0x066B is 6. 0xFB4F and 0xFE6F lie just before a run
    // starts and must be absent.
    const Value found = Find(bidi, Value::Int64(c.code));
    if (!c.bidiClass) {
      EXPECT_EQ(found.Kind(), uint32_t(kKindUndefined));
      continue;
    }
    EXPECT_EQ(found.Kind(), uint32_t(kKindInt64));
    EXPECT_EQ(found.ToInt64(), *c.bidiClass);
    // Keys are stored as 64-bit integers, but script code often has the code point as a real, so
    // both kinds must reach the same entry.
    EXPECT_EQ(Find(bidi, double(c.code)).ToInt64(), *c.bidiClass) << "a real key finds the entry";
  }
}

// In most rows the joins can be read off the forms. 0x0622 has a final form unlike its isolated
// one, so it joins the previous letter, but its initial form equals the isolated one, so it does
// not join the next. The tatweel has one form throughout and still joins on both sides, so it
// needs its own treatment.
TEST_F(TablesTest, TheArabicMapsHoldTheFormsAndTheJoinsFollowFromThem) {
  const char* const formMaps[] = {"__arabic_isolated_map", "__arabic_final_map", "__arabic_initial_map",
                                  "__arabic_medial_map"};
  const struct {
    int64_t key;
    double isolated, final, initial, medial;
    bool joinsPrevious, joinsNext;
  } cases[] = {
      {0xFEF8, 0xFEF7, 0xFEF8, 0xFEF7, 0xFEF8, true, false},  // lam-alef ligature
      {0x0622, 0xFE81, 0xFE82, 0xFE81, 0xFE82, true, false},  // right-joining
      {0x0628, 0xFE8F, 0xFE90, 0xFE91, 0xFE92, true, true},   // dual-joining
      {0x064A, 0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4, true, true},
      {0x0621, 0xFE80, 0xFE80, 0xFE80, 0xFE80, false, false},  // non-joining
      {0x0640, 0x0640, 0x0640, 0x0640, 0x0640, true, true},    // tatweel
  };
  // The four form maps and the two join maps have the same number of keys; a letter added to one
  // has to be added to the others.
  for (const char* map : formMaps) EXPECT_EQ(Size(GlyphMap(map)), 45) << map;
  EXPECT_EQ(Size(GlyphMap("__arabic_join_prev_map")), 45);
  EXPECT_EQ(Size(GlyphMap("__arabic_join_next_map")), 45);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Value key = Value::Int64(c.key);
    EXPECT_EQ(Find(GlyphMap("__arabic_isolated_map"), key).Real(), c.isolated);
    EXPECT_EQ(Find(GlyphMap("__arabic_final_map"), key).Real(), c.final);
    EXPECT_EQ(Find(GlyphMap("__arabic_initial_map"), key).Real(), c.initial);
    EXPECT_EQ(Find(GlyphMap("__arabic_medial_map"), key).Real(), c.medial);
    EXPECT_EQ(Find(GlyphMap("__arabic_join_prev_map"), key).Bool(), c.joinsPrevious);
    EXPECT_EQ(Find(GlyphMap("__arabic_join_next_map"), key).Bool(), c.joinsNext);
  }
  // A haraka is an Arabic letter for the bidi map only.
  for (const char* map : {"__arabic_isolated_map", "__arabic_final_map", "__arabic_initial_map", "__arabic_medial_map",
                          "__arabic_join_prev_map", "__arabic_join_next_map"})
    EXPECT_FALSE(Exists(GlyphMap(map), 0x064B)) << map;
  // The same mark does have an entry here, so its absence above is not a mark the library leaves
  // out altogether.
  EXPECT_EQ(Find(GlyphMap("__bidi_map"), 0x064B).ToInt64(), 7);
}

// The size covers the group as a whole and the listed code points are samples from it. Entries
// hold true, so the maps work as sets.
TEST_F(TablesTest, TheThaiGroups) {
  const struct {
    const char* map;
    double size;
    std::vector<int64_t> in;
  } groups[] = {
      {"__thai_base_map", 50, {0x0E01, 0x0E2F, 0x0E30, 0x0E40, 0x0E41}},
      {"__thai_base_descender_map", 2, {0x0E0E, 0x0E0F}},
      {"__thai_base_ascender_map", 4, {0x0E1B, 0x0E1D, 0x0E1F, 0x0E2C}},
      {"__thai_top_map", 5, {0x0E48, 0x0E4B, 0x0E4C}},
      {"__thai_lower_map", 3, {0x0E38, 0x0E3A}},
      {"__thai_upper_map", 7, {0x0E31, 0x0E34, 0x0E37, 0x0E47, 0x0E4D}},
  };
  for (const auto& g : groups) {
    SCOPED_TRACE(g.map);
    const Value map = GlyphMap(g.map);
    EXPECT_EQ(Size(map), g.size);
    for (int64_t code : g.in) EXPECT_EQ(Find(map, Value::Int64(code)), Value(true)) << code;
    // These two vowels belong to none of the groups, though 0x0E30 just before them is in the base
    // group. Extending a range across them would fail here.
    for (int64_t code : {0x0E32, 0x0E33}) EXPECT_FALSE(Exists(map, Value::Int64(code))) << code;
  }
  // Filling again changes nothing.
  Lib(qvl_Script___zavadizi_glyph_data_initialize);
  EXPECT_EQ(Size(GlyphMap("__bidi_map")), 1385);
  EXPECT_EQ(Size(GlyphMap("__thai_base_map")), 50);
  // The struct itself is the same one on each call, so handles taken from it before a second
  // filling stay usable.
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_glyph_data), Lib(qvl_Script___zavadizi_get_glyph_data));
}

// ---- Krutidev ----

int64_t Key(std::initializer_list<int64_t> codes) {
  // The first code takes the lowest 16 bits, the next the 16 above it: 0x0930, 0x0941 gives
  // 0x09410930. Each code must fit in 16 bits, and four is the limit, since a fifth would need a
  // shift by 64, which C++ does not define.
  int64_t key = 0, shift = 0;
  for (int64_t c : codes) key |= c << shift, shift += 16;
  return key;
}

TEST_F(TablesTest, TheKrutidevMapsFindTheirSequencesPackedFirstCodeLowest) {
  const Value lookup = Lib(qvl_Script___zavadizi_get_krutidev_lookup_map);
  const Value matras = Lib(qvl_Script___zavadizi_get_krutidev_matra_lookup_map);
  // Counting distinct keys also shows that no two sequences pack to the same number and silently
  // replace each other.
  EXPECT_EQ(Size(lookup), 168) << "168 distinct keys";
  EXPECT_EQ(Size(matras), 14);

  const struct {
    std::initializer_list<int64_t> sequence;
    // The number of codes out is unrelated to the number in: 0x0913 alone becomes three codes,
    // while the four codes 0x0924, 0x094D, 0x0924, 0x094D become one.
    std::vector<double> codes;
  } cases[] = {
      {{0x0930, 0x0941}, {0x23}},
      {{0x0930}, {0x6A}},
      {{0x0915}, {0x64}},
      {{0x0913}, {0x76, 0x6B, 0x73}},
      {{0x0916}, {0x5B, 0x6B}},
      {{0x0924, 0x094D, 0x0924, 0x094D}, {0xD9}},
      {{0x0924, 0x094D, 0x0924}, {0xD9, 0x6B}},
      {{0x0915, 0x094D, 0x0937, 0x094D}, {0x7B}},
      {{0x0922, 0x094D, 0x0930}, {0x3C, 0xAA, 0xAA}},
      {{0x094D, 0x0930}, {0x7A}},
      {{0x2018}, {0x5E}},
      {{0x094D}, {0x7E}},
  };
  for (const auto& c : cases) {
    const int64_t key = Key(c.sequence);
    SCOPED_TRACE(key);
    const Value codes = Find(lookup, Value::Int64(key));
    // The value must be an array before Numbers may read it; a missing sequence would come back as
    // undefined.
    ASSERT_EQ(codes.Kind(), uint32_t(kKindArray));
    EXPECT_EQ(Numbers(codes), c.codes);
  }
  EXPECT_EQ(Find(lookup, 2325.0).Kind(), uint32_t(kKindArray)) << "U+0915 as a real";
  // The same two codes as the first case in the opposite order. The order of the sequence is part
  // of the key, so this must not be found.
  EXPECT_EQ(Find(lookup, Value::Int64(Key({0x0941, 0x0930}))).Kind(), uint32_t(kKindUndefined)) << "last code lowest";
  EXPECT_EQ(Find(lookup, Value::Int64(0x093F)).Kind(), uint32_t(kKindUndefined)) << "the Devanagari step's own";
  // A four-code key is found exactly: one more in the lowest code point is another key, though the
  // two round to the same real.
  const int64_t four = Key({0x0924, 0x094D, 0x0924, 0x094D});
  // A real holds whole numbers exactly up to 2 to the power 53, and this key is above 2 to the
  // power 59, where neighbouring reals are 128 apart. Keys of this length must therefore be passed
  // and compared as 64-bit integers.
  ASSERT_EQ(double(four), double(four + 1));
  EXPECT_EQ(Find(lookup, Value::Int64(four + 1)).Kind(), uint32_t(kKindUndefined));

  for (int64_t code : {0x3A, 0x0901, 0x0902, 0x093E, 0x093F, 0x0940, 0x0941, 0x0942, 0x0943, 0x0945, 0x0947, 0x0948,
                       0x094B, 0x094C})
    EXPECT_EQ(Find(matras, Value::Int64(code)), Value(true)) << code;
  // 0x094D has an entry of its own in the lookup map but is not a matra, so the two maps must not
  // be filled from one list.
  EXPECT_FALSE(Exists(matras, Value::Int64(0x094D)));

  // Filling again replaces the values and adds no key.
  Lib(qvl_Script___zavadizi_krutidev_lookup_map_initialize);
  Lib(qvl_Script___zavadizi_krutidev_matra_lookup_map_initialize);
  EXPECT_EQ(Size(lookup), 168);
  EXPECT_EQ(Size(matras), 14);
}

// ---- published functions ----

TEST_F(TablesTest, EachTableFilePublishesItsFunctions) {
  for (const char* name :
       {"zavadizi_rgb_to_bgr", "zavadizi_color_set", "zavadizi_color_get", "__zavadizi_get_macros_map",
        "zavadizi_add_macro", "__zavadizi_get_typewriter_events_map", "__zavadizi_typewrite_events_map_initialize",
        "zavadizi_typists_add_event", "zavadizi_typewriter_add_event", "zavadizi_typewriter_add_character_delay",
        "__zavadizi_class_event", "__zavadizi_get_external_sound_map", "zavadizi_external_sound_add",
        "zavadizi_external_sound_exists", "zavadizi_external_sound_remove", "__zavadizi_get_effects_map",
        "__zavadizi_get_effects_slash_map", "__zavadizi_effects_maps_initialize", "__zavadizi_get_anim_properties",
        "zavadizi_anim_reset", "zavadizi_msdf_thickness_offset", "zavadizi_anim_wave", "zavadizi_anim_shake",
        "zavadizi_anim_rainbow", "zavadizi_anim_wobble", "zavadizi_anim_pulse", "zavadizi_anim_wheel",
        "zavadizi_anim_cycle", "zavadizi_anim_jitter", "zavadizi_anim_blink", "__zavadizi_get_glyph_data",
        "__zavadizi_glyph_data_initialize", "__zavadizi_get_krutidev_lookup_map",
        "__zavadizi_krutidev_lookup_map_initialize", "__zavadizi_get_krutidev_matra_lookup_map",
        "__zavadizi_krutidev_matra_lookup_map_initialize"}) {
    SCOPED_TRACE(name);
    // Script code reaches a library function as a value through a global variable of its name, so
    // each name must hold a method there.
    EXPECT_TRUE(Call("is_method", {Call("variable_global_get", {name})}).Bool());
  }
  // Called by value, a macro registration goes through as a direct call does.
  script::CallValue(self_, self_, Call("variable_global_get", {"zavadizi_add_macro"}), "test_by_value",
                    script::Method(MacroOne));
  // Shows that the arguments arrive in the right places when the function is called through its
  // value, since the name has to end up as the key.
  EXPECT_TRUE(Exists(Lib(qvl_Script___zavadizi_get_macros_map), "test_by_value"));
}

}  // namespace tables_test
}  // namespace
