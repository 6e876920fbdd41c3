// The layout steps' fixture: a synthetic monospace font (every glyph 10 wide and advancing 10, line
// height 20; the space too), a stand-in element, a model struct with the members and methods that
// the model constructor gives (so that the steps can run one by one), the build's steps in order,
// and readers of the grids.
#pragma once
#include <string>
#include <vector>

#include "scripts/textlib/zavadizi_generator.h"
#include "textlib_harness.h"

namespace testing_textlib {

namespace layout {

using script::Target;
using script::Value;
using testing_textlib::Lib;

// Runs the model build's steps against a font and an element made in memory, so a test can stop
// after a chosen step and read what it left in the grids. MakeElement turns a Settings into the
// struct the steps read. Begin makes a bare model, resets the generator state and points it at
// that element; Build then calls the steps in order with the model as self. Results are read back
// from the generator state, which State() fetches anew on each use, and from the model, so they
// must be read before the next Begin.
inline script::Variable v_grid("__glyph_data_grid"), v_glyphs("__glyphs_map"), v_glyph_grid("__glyph_grid"),
    v_control_grid("__control_grid"), v_word_grid("__word_grid"), v_line_grid("__line_grid"),
    v_temp_grid("__temp_grid"), v_temp2_grid("__temp2_grid"), v_element("__element"),
    v_glyph_count("__glyph_count"), v_control_count("__control_count"), v_word_count("__word_count"),
    v_line_count("__line_count"), v_overall_bidi("__overall_bidi"), v_reset("__Reset"),
    v_uses_left("__uses_halign_left"), v_uses_center("__uses_halign_center"), v_uses_right("__uses_halign_right"),
    v_max_width("__model_max_width"), v_max_height("__model_max_height"), v_lh_min("__line_height_min"),
    v_lh_max("__line_height_max"), v_spacing_add("__line_spacing_add"), v_spacing_multiply("__line_spacing_multiply"),
    v_bezier_lengths("__bezier_lengths_array");
// The element's members.
inline script::Variable e_text("__text"), e_colour("__starting_colour"), e_halign("__starting_halign"),
    e_valign("__starting_valign"), e_ignore("__ignore_command_tags"), e_scale("__pre_scale"),
    e_font("__starting_font"), e_bidi("__bidi_hint"), e_wrap_w("__wrap_max_width"), e_wrap_h("__wrap_max_height"),
    e_pad_l("__padding_l"), e_pad_r("__padding_r"), e_pad_t("__padding_t"), e_pad_b("__padding_b"),
    e_bezier("__bezier_array"), e_lh_min("__line_height_min"), e_lh_max("__line_height_max"),
    e_spacing("__line_spacing"), e_per_char("__wrap_per_char"), e_apply("__wrap_apply"),
    e_no_pages("__wrap_no_pages"), e_max_scale("__wrap_max_scale"), e_randomize("__randomize_animation");
// The model's members.
inline script::Variable m_valign("__valign"), m_arabic("__has_arabic"), m_hebrew("__has_hebrew"),
    m_thai("__has_thai"), m_r2l("__has_r2l"), m_devanagari("__has_devanagari"), m_animation("__has_animation"),
    m_fit_scale("__fit_scale"), m_wrapped("__wrapped"), m_width("__width"), m_height("__height"),
    m_pages("__pages"), m_pages_array("__pages_array"), m_new_page("__new_page"), m_min_x("__min_x"),
    m_min_y("__min_y"), m_max_x("__max_x"), m_max_y("__max_y"), m_pad_l("__pad_bbox_l"), m_pad_t("__pad_bbox_t"),
    m_pad_r("__pad_bbox_r"), m_pad_b("__pad_bbox_b"), m_flushed("__flushed"), m_frozen("__frozen"),
    m_uses_standard("__uses_standard_font"), m_uses_msdf("__uses_msdf_font"),
    m_finalize("__finalize_vertex_buffers"), m_flush("__flush");
inline script::Variable e_freeze("__freeze");
// A page's members.
inline script::Variable p_line_start("__line_start"), p_line_end("__line_end"), p_line_count("__line_count"),
    p_glyph_start("__glyph_start"), p_glyph_end("__glyph_end"), p_glyph_count("__glyph_count"),
    p_character_count("__character_count"), p_width("__width"), p_height("__height"), p_min_y("__min_y"),
    p_max_y("__max_y"), p_min_x("__min_x"), p_max_x("__max_x");

// Both the name the font is looked up by in SetUpTestSuite and the default of Settings::font, so
// elements start in the synthetic font unless a test says otherwise.
constexpr const char* kFont = "test_layout";
constexpr double kAdvance = 10, kFontHeight = 20;

// The element's settings a test changes (the rest are the element's defaults).
struct Settings {
  // MakeElement hands this over through c_str(), so a zero byte inside the text would end it
  // there.
  std::string text;
  // A negative limit means none: step 1 stores infinity for -1.
  double wrapWidth = -1, wrapHeight = -1;
  // Step 1 takes both sides off the wrap limit: a width of 300 with 20 left and 20 right leaves
  // 260.
  double padL = 0, padR = 0, padT = 0, padB = 0;
  // Three x, y pairs for P1, P2 and P3; the curve starts at the origin. MakeElement reads six
  // entries by index without a size check, so a replacement needs at least six. P1 equal to P3, as
  // here, means no curve.
  std::vector<double> bezier = {0, 0, 0, 0, 0, 0};
  // Negative values select step 1's defaults: a minimum of 1 and an infinite maximum. A minimum of
  // 0 is kept as 0.
  double lineHeightMin = -1, lineHeightMax = -1;
  // A Value because both kinds are accepted: the number 24 gives add 24 and multiply 0, while
  // "150%" gives add 0 and multiply 1.5.
  Value lineSpacing = "100%";
  bool perChar = false, apply = true, noPages = false, randomize = false;
  double maxScale = 1;
  double halign = 0, valign = 0;
  // Begin stores this twice, in the element and as the state's overall bidi, so a hint set by a
  // test reaches both places.
  Value bidi = Value::Undefined();
  Value font = kFont;
  bool freeze = false;
};

// GoogleTest makes a new fixture object for each test, so element_ and model_ are per test, while
// the font and the generator state outlive it.
class LayoutTest : public LibraryTest {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(StartGame());
    // Each derived suite runs this set-up again; the font made by the first one is still
    // registered, so later suites stop here.
    if (Lib(qvl_Script_zavadizi_font_exists, kFont).Bool()) return;
    std::vector<double> codes;
    for (double c = 32; c < 127; ++c) codes.push_back(c);
    for (double c = 0x05D0; c <= 0x05EA; ++c) codes.push_back(c);  // Hebrew letters
    for (double c = 0x0620; c <= 0x064A; ++c) codes.push_back(c);  // Arabic letters
    for (double c = 0xFE70; c <= 0xFEFF; ++c) codes.push_back(c);  // their shaped forms
    for (double c = 0x0900; c <= 0x097F; ++c) codes.push_back(c);  // Devanagari
    // These run from 65535 to 65790, above the other ranges (which end at 65279), so no code
    // appears twice. The 65637 seen in tests is 65535 + 102.
    for (double c = 0; c < 256; ++c) codes.push_back(65535 + c);    // Krutidev characters
    // The count passed must match the rows written below: 95 + 27 + 43 + 144 + 128 + 256 = 693.
    // That is why the code list is completed before the font is made.
    const Value font = Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_font"}), kFont,
                                                 double(codes.size()), false});
    const Value grid = Target(font, v_grid);
    int row = 0;
    for (double code : codes) {
      const bool punctuation = (code > 32 && code < 48) || (code >= 58 && code < 65) || (code >= 91 && code < 97) ||
                               (code >= 123 && code < 127);
      // The first match wins, so the space and punctuation are settled before the script ranges.
      // What falls through gets 4: letters, digits and the Krutidev codes, which lie above 0xFF00
      // and so miss the Arabic forms' range.
      const double bidi = code == 32 ? 0
                          : punctuation ? 1
                          : code >= 0x0900 && code < 0x0980 ? 5
                          : code >= 0x05D0 && code < 0x0600 ? 6
                          : code >= 0x0600 && code < 0x0700 ? 7
                          : code >= 0xFE70 && code < 0xFF00 ? 7
                                                           : 4;
      // The index is the grid field: 1 holds the code, 2 the bidi class, 5 and 8 the advance, 6
      // and 7 the height. Entry 0 only keeps the indices aligned, since the loop below starts at
      // 1.
      const double fields[] = {0, code, bidi, 0, 0, kAdvance, kFontHeight, kFontHeight, kAdvance, 0, 1, 9,
                               0, 1, 0, 1};
      for (int field = 1; field < 16; ++field) Call("ds_grid_set", {grid, row, field, fields[field]});
      for (int field = 16; field < 19; ++field) Call("ds_grid_set", {grid, row, field, Value::Undefined()});
      // Maps the code to its grid row, so the row must be the one just filled; row is advanced
      // only after this.
      Call("ds_map_set", {Target(font, v_glyphs), code, row});
      ++row;
    }
  }

  static Value State() { return Lib(qvl_Script___zavadizi_get_generator_state); }

  // A method of the model class, from the class's statics (made by the first model of the process;
  // the runtime keeps them). No model is kept here: the collector sees no C++ statics, and any test
  // may run a collection first.
  static Value ModelMethod(const script::Variable& method) {
    // EXPECT rather than ASSERT below, because ASSERT returns without a value and cannot be used
    // in a function that returns one.
    int32_t id = -1;
    EXPECT_TRUE(Function_Find("qvl_Script___zavadizi_class_model", &id));
    TdObjectBase* statics = Code_GetFunctionStatics(id);
    // Covers both states before a first model exists: no statics at all, or statics that lack this
    // method.
    if (statics == nullptr || script::Member(statics, method).IsUnset()) {
      // Running the real constructor once fills the statics; the model itself is not wanted, so it
      // is flushed at once.
      const Value model = NewModel(MakeElement(Settings{}), "layout fixture");
      zavadizi::CallMember(GC_GetGlobalObject(), model, m_flush);
      // Fetched again because the earlier pointer may have been null.
      statics = Code_GetFunctionStatics(id);
    }
    return script::Member(statics, method).Get();
  }
  // new __zavadizi_class_model(element, cache name).
  static Value NewModel(const Value& element, const char* cacheName) {
    return Call("@@NewQVLObject@@",
                {Call("variable_global_get", {"__zavadizi_class_model"}), element, cacheName});
  }

  // The stand-in element with the settings.
  static Value MakeElement(const Settings& s) {
    Value element = script::NewStruct();
    Target(element, e_text) = s.text.c_str();
    Target(element, e_colour) = 0xFFFFFF;
    Target(element, e_halign) = s.halign;
    Target(element, e_valign) = s.valign;
    Target(element, e_ignore) = false;
    Target(element, e_scale) = 1;
    Target(element, e_font) = s.font;
    Target(element, e_bidi) = s.bidi;
    Target(element, e_wrap_w) = s.wrapWidth;
    Target(element, e_wrap_h) = s.wrapHeight;
    Target(element, e_pad_l) = s.padL;
    Target(element, e_pad_r) = s.padR;
    Target(element, e_pad_t) = s.padT;
    Target(element, e_pad_b) = s.padB;
    // A new array for each element, so changing one element's curve cannot alter another's.
    Value bezier = zavadizi::EmptyArray();
    for (int i = 0; i < 6; ++i) script::At(bezier, i) = s.bezier[i];
    Target(element, e_bezier) = bezier;
    Target(element, e_lh_min) = s.lineHeightMin;
    Target(element, e_lh_max) = s.lineHeightMax;
    Target(element, e_spacing) = s.lineSpacing;
    Target(element, e_per_char) = s.perChar;
    Target(element, e_apply) = s.apply;
    Target(element, e_no_pages) = s.noPages;
    Target(element, e_max_scale) = s.maxScale;
    Target(element, e_randomize) = s.randomize;
    Target(element, e_freeze) = s.freeze;
    return element;
  }

  // Reset, the element and the model, as the model constructor makes them before step 1.
  void Begin(const Settings& s) {
    element_ = MakeElement(s);
    model_ = script::NewStruct();
    Target(model_, m_valign) = Value::Undefined();
    for (const script::Variable* flag : {&m_arabic, &m_hebrew, &m_thai, &m_r2l, &m_devanagari, &m_animation,
                                         &m_wrapped, &m_pad_l, &m_pad_t, &m_pad_r, &m_pad_b})
      Target(model_, *flag) = false;
    Target(model_, m_fit_scale) = 1;
    Target(model_, m_width) = 0;
    Target(model_, m_height) = 0;
    Target(model_, m_pages) = 0;
    Target(model_, m_pages_array) = zavadizi::EmptyArray();
    Target(model_, m_flushed) = false;
    Target(model_, m_frozen) = Value::Undefined();
    Target(model_, m_uses_standard) = false;
    Target(model_, m_uses_msdf) = false;
    // model_ is a plain struct that never ran the class constructor, so the methods the steps call
    // on it have to be attached by hand.
    Target(model_, m_new_page) = ModelMethod(m_new_page);
    Target(model_, m_finalize) = ModelMethod(m_finalize);
    const Value state = State();
    // The reset comes before the two writes below, so that it cannot undo them.
    zavadizi::CallMember(self_, state, v_reset);
    Target(state, v_element) = element_;
    Target(state, v_overall_bidi) = s.bidi;
  }

  // One step with the model as self.
  Value Step(CompiledFunction step) { return script::CallScript(step, model_.Object(), self_); }

  // The build's steps up to `last` (1 to 10).
  void Build(const Settings& s, int last = 10) {
    // Every build starts over with a new element and model, so one test can build several times
    // without carrying over the previous model.
    Begin(s);
    // Entry i is step i + 1, and the order matters because later steps work on what earlier ones
    // left in the grids.
    const CompiledFunction steps[] = {qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves,
                                      qvl_Script___zavadizi_gen_2_parser,
                                      qvl_Script___zavadizi_gen_3_devanagari,
                                      qvl_Script___zavadizi_gen_4_build_words,
                                      qvl_Script___zavadizi_gen_5_finalize_bidi,
                                      qvl_Script___zavadizi_gen_6_build_lines,
                                      qvl_Script___zavadizi_gen_7_build_pages,
                                      qvl_Script___zavadizi_gen_8_position_glyphs,
                                      qvl_Script___zavadizi_gen_9_write_vbuffs,
                                      qvl_Script___zavadizi_gen_10_set_padding_flags};
    // last = 3 runs entries 0 to 2: limits, parser, Devanagari. It must not exceed 10, the array's
    // length; 0 leaves just what Begin made.
    for (int i = 0; i < last; ++i) Step(steps[i]);
  }
  void Build(const std::string& text, int last = 10) {
    Settings s;
    s.text = text;
    Build(s, last);
  }

  static Value StateMember(const script::Variable& v) { return Target(State(), v).Get(); }
  static double Count(const script::Variable& v) { return StateMember(v).Real(); }
  // x is the record (glyph, word or line) and y the field within it, the order ds_grid_get takes;
  // swapping them reads another record's data.
  static Value Cell(const script::Variable& grid, double x, double y) {
    return Call("ds_grid_get", {Target(State(), grid), x, y});
  }
  static void SetCell(const script::Variable& grid, double x, double y, const Value& v) {
    Call("ds_grid_set", {Target(State(), grid), x, y, v});
  }
  // Field `y` of rows 0 to n - 1.
  static std::vector<double> Column(const script::Variable& grid, int n, int y) {
    std::vector<double> out;
    for (int x = 0; x < n; ++x) out.push_back(Cell(grid, x, y).Real());
    return out;
  }
  // The glyph count includes the terminator, hence the minus 1: a text of four unchanged
  // characters has a count of 5 and yields four codes.
  static std::vector<double> Codes() {
    return Column(v_glyph_grid, int(Count(v_glyph_count)) - 1, kRecUnicode);
  }
  Value ModelMember(const script::Variable& v) { return Target(model_, v).Get(); }
  // p counts from 0 and must be a page that step 7 has already made.
  Value Page(int p) {
    Value pages = ModelMember(m_pages_array);
    return script::At(pages, p).Get();
  }
  static double PageMember(const Value& page, const script::Variable& v) { return Target(page, v).Get().Real(); }
  // Counts lines, not occurrences, so a line holding the part twice adds 1. Output of earlier
  // builds in the same test still counts.
  int LinesWith(const std::string& part) {
    int n = 0;
    for (const std::string& line : console.Texts()) n += line.find(part) != std::string::npos;
    return n;
  }

  // Set by Begin and kept after the steps, so that ModelMember and Page can read the results.
  Value element_, model_;
};

using Numbers = std::vector<double>;

}  // namespace layout
}  // namespace testing_textlib
