// The markup parser through the compiled scripts: the generator state and its reset, then step 2 of a
// build run on a stand-in model struct (the members a model gives the parser) with an element struct
// and synthetic fonts: records and control records for plain text, tags, Arabic and Thai shaping,
// macros, sprites, surfaces and colour literals, the messages, and the grids growing past their
// first entries.
#include <string>
#include <vector>

#include "scripts/textlib/zavadizi_generator.h"
#include "textlib_harness.h"

namespace {
namespace parser_test {

using script::Target;
using script::Value;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;
using namespace testing_textlib::font_fields;

// These are handles for struct members, used as Target(struct, handle) to read or write. They hold
// no state, so sharing them between tests is harmless. The shared data lives in the generator
// state struct that State() returns.
script::Variable v_style_bold("__style_bold");
script::Variable v_glyph_grid("__glyph_grid");
script::Variable v_control_grid("__control_grid");
script::Variable v_word_grid("__word_grid");
script::Variable v_line_grid("__line_grid");
script::Variable v_vbuff_grid("__vbuff_pos_grid");
script::Variable v_temp2_grid("__temp2_grid");
script::Variable v_element("__element");
script::Variable v_glyph_count("__glyph_count");
script::Variable v_control_count("__control_count");
script::Variable v_word_count("__word_count");
script::Variable v_line_count("__line_count");
script::Variable v_overall_bidi("__overall_bidi");
script::Variable v_uses_halign_left("__uses_halign_left");
script::Variable v_bezier("__bezier_lengths_array");
script::Variable v_line_spacing_add("__line_spacing_add");
script::Variable v_reset("__Reset");
script::Variable v_name("name");
script::Variable v_data("data");

// The element's and the model's members the parser reads and writes.
script::Variable e_text("__text"), e_colour("__starting_colour"), e_halign("__starting_halign"),
    e_valign("__starting_valign"), e_ignore("__ignore_command_tags"), e_scale("__pre_scale"), e_font("__starting_font"),
    e_bidi("__bidi_hint");
// Parse clears the m_ flags to false on a new model struct before running the parser, so a flag
// found true afterwards was raised by that one parse.
script::Variable m_valign("__valign"), m_arabic("__has_arabic"), m_hebrew("__has_hebrew"), m_thai("__has_thai"),
    m_r2l("__has_r2l"), m_devanagari("__has_devanagari"), m_animation("__has_animation");

constexpr const char* kFont = "test_parse";
constexpr const char* kBold = "test_parse_bold";
// MakeFont writes these metrics into the font rows and the expectations are computed from them.
// The space differs from the glyphs in both width and line height, so a record built from the
// wrong row shows up as a wrong number.
constexpr double kSpaceWidth = 5, kLineHeight = 16, kGlyphWidth = 10, kGlyphHeight = 20;

// One record of the glyph grid, as the tests read it.
struct Record {
  // At() fills this from fields 0 to 7, then 9 and 18, of one grid entry. The initialiser there is
  // positional, so the order of the members must match it. controlCount is how many control
  // records had been written when the glyph record was, which ties a glyph to the settings in
  // force.
  double unicode, bidi, x, y, width, height, fontHeight, separation, scale, controlCount;
};
// A copy of one entry of the control grid: kind is field 0 and data is field 1. What data holds
// depends on the kind: a font name, a number, a packed integer, an event struct or undefined.
struct Control {
  int64_t kind;
  Value data;
};

// The fonts: every glyph 10 wide at x offset 1, y offset 2, 20 high, advancing 10; the space 5 wide
// with a line height of 16. A kerning pair (b after c) of -3 and (b after U+00E9, which the font lacks)
// of 7.
struct Options {
  std::string text;
  // The three colour bytes differ, so a test can tell a restored starting colour from a default
  // one and can spot swapped bytes.
  double colour = 0x112233;
  double halign = 0;
  double valign = 0;
  bool ignoreTags = false;
  double scale = 1;
  Value font = kFont;
  // A given direction means the pre-scan has nothing to decide. Tests of the pre-scan set this to
  // undefined instead; the others keep 4, so their records do not depend on the first strong
  // character.
  Value bidi = 4.0;
};

// Each test calls Parse and then reads the result back from the generator state. That state is one
// struct shared by the whole process, so the accessors describe the latest parse only, and a
// second Parse overwrites the first one's records.
class ParserTest : public LibraryTest {
 public:
  static void SetUpTestSuite() {
    ASSERT_TRUE(testing_textlib::StartGame());
    // The fonts stay registered in the running game after the suite ends, so a repeated setup in
    // the same process must not build them again.
    if (Lib(qvl_Script_zavadizi_font_exists, kFont).Bool()) return;
    std::vector<double> codes;
    // ASCII has to come first and without gaps: the row of a character is then its code minus 32,
    // for example 'a' (97) is row 65. The macros that remap glyphs, and the lines that undo them,
    // rely on this.
    for (double c = 32; c < 127; ++c) codes.push_back(c);
    // This range covers the Hebrew and Arabic blocks, the next one Thai. The last two hold the
    // shaped forms that Thai and Arabic letters turn into, which need rows of their own or the
    // shaped characters would be drawn as "?".
    for (double c = 0x0590; c <= 0x06FF; ++c) codes.push_back(c);
    for (double c = 0x0E00; c <= 0x0E7F; ++c) codes.push_back(c);
    for (double c = 0xF700; c <= 0xF71A; ++c) codes.push_back(c);
    for (double c = 0xFE70; c <= 0xFEFF; ++c) codes.push_back(c);
    const Value font = MakeFont(kFont, codes);
    // The bold font lacks both 'z' and '?', which the test of a missing replacement glyph needs,
    // and it has no style fonts of its own, which the style test needs.
    MakeFont(kBold, {32, 'b', 'o', 'l', 'd', 'x'});
    Target(font, v_style_bold) = kBold;
    // The key is built from the left character and then the right one; the value is added to the
    // separation of the left one. So "cb" gives c a separation of 10 - 3 = 7.
    Call("ds_map_set", {Target(font, v_kerning), zavadizi::KerningKey(Value('c'), Value('b')), -3});
    Call("ds_map_set", {Target(font, v_kerning), zavadizi::KerningKey(Value(0xE9), Value('b')), 7});
  }

  static Value MakeFont(const char* name, const std::vector<double>& codes) {
    // Creates a font object from the library's class through the runtime's constructor call,
    // passing the name and the number of glyphs. The caller finds it again by that name.
    const Value font = Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_font"}), name,
                                                 double(codes.size()), false});
    const Value grid = Target(font, v_grid);
    int row = 0;
    for (double code : codes) {
      const bool space = code == 32;
      // The index in this array is the font grid's field number. Entry 0 is only a placeholder,
      // because the loop below starts at 1. A glyph record holds the same values one place
      // earlier: field 5 here, the width, is field 4 of the record.
      const double fields[] = {0, code, 4, 1, 2, space ? kSpaceWidth : kGlyphWidth, kGlyphHeight,
                               space ? kLineHeight : kGlyphHeight, space ? kSpaceWidth : kGlyphWidth, -1, 1, 9,
                               0.25, 0.5, 0.125, 0.75};
      for (int field = 1; field < 16; ++field) Call("ds_grid_set", {grid, row, field, fields[field]});
      // Fields 16 to 18 are filled with undefined explicitly, so no cell of the row keeps whatever
      // the grid was created with.
      for (int field = 16; field < 19; ++field) Call("ds_grid_set", {grid, row, field, Value::Undefined()});
      // The parser reaches a glyph through this map from code to row, so changing an entry is
      // enough to make a character draw with another row or go missing.
      Call("ds_map_set", {Target(font, v_glyphs), code, row});
      ++row;
    }
    return font;
  }

  static Value State() { return Lib(qvl_Script___zavadizi_get_generator_state); }

  // Steps before the parser as the model constructor runs them: reset, element, direction; then the
  // parser with the model as self. Returns the parser's result.
  Value Parse(const Options& o) {
    // Element and model are new structs for each parse, so nothing a former text wrote to them can
    // leak into the next.
    element_ = script::NewStruct();
    Target(element_, e_text) = o.text.c_str();
    Target(element_, e_colour) = o.colour;
    Target(element_, e_halign) = o.halign;
    Target(element_, e_valign) = o.valign;
    Target(element_, e_ignore) = o.ignoreTags;
    Target(element_, e_scale) = o.scale;
    Target(element_, e_font) = o.font;
    Target(element_, e_bidi) = o.bidi;
    model_ = script::NewStruct();
    // Undefined means no vertical alignment has been chosen yet. After a text without such a tag
    // the parser has put the element's starting value here.
    Target(model_, m_valign) = Value::Undefined();
    for (const script::Variable* flag : {&m_arabic, &m_hebrew, &m_thai, &m_r2l, &m_devanagari, &m_animation})
      Target(model_, *flag) = false;
    const Value state = State();
    // The reset must come before the two assignments below: it sets __element to undefined and
    // __overall_bidi to 4, so running it later would wipe both.
    zavadizi::CallMember(self_, state, v_reset);
    Target(state, v_element) = element_;
    // Copies the hint as it is. If it is undefined, the parser's pre-scan replaces it with the
    // direction it finds in the text.
    Target(state, v_overall_bidi) = Target(element_, e_bidi).Get();
    return script::CallScript(qvl_Script___zavadizi_gen_2_parser, model_.Object(), self_);
  }
  Value Parse(const std::string& text) {
    Options o;
    o.text = text;
    return Parse(o);
  }

  static double GlyphCount() { return Target(State(), v_glyph_count).Get().Real(); }
  static double ControlCount() { return Target(State(), v_control_count).Get().Real(); }
  // Grids are addressed as (record, field): x picks the entry and y the field within it.
  static Value Cell(const script::Variable& grid, double x, double y) {
    return Call("ds_grid_get", {Target(State(), grid), x, y});
  }
  static Record At(int i) {
    // Fields 8 and 10 to 17 are left out of Record; tests that need the image index, image speed
    // or texture coordinates read them with Cell.
    auto f = [&](int field) { return Cell(v_glyph_grid, i, field).Real(); };
    return Record{f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(9), f(18)};
  }
  // The unicode of every record before the terminator.
  static std::vector<double> Codes() {
    // The end is found from the glyph count, not by looking for a 0, because [/page] also writes a
    // record with unicode 0. The count includes the terminator: "ab" gives a count of 3 and two
    // codes here.
    std::vector<double> out;
    for (int i = 0; i + 1 < int(GlyphCount()); ++i) out.push_back(At(i).unicode);
    return out;
  }
  static Control ControlAt(int i) {
    return Control{Cell(v_control_grid, i, 0).ToInt64(), Cell(v_control_grid, i, 1)};
  }
  // The control records from index `from` on.
  static std::vector<Control> Controls(int from = 3) {
    std::vector<Control> out;
    for (int i = from; i < int(ControlCount()); ++i) out.push_back(ControlAt(i));
    return out;
  }
  bool ModelFlag(const script::Variable& flag) { return Target(model_, flag).Get().Bool(); }
  std::vector<std::string> Lines() { return console.Texts(); }
  // The console lines that hold `part`.
  int LinesWith(const std::string& part) {
    int n = 0;
    // Adds 1 for a line that holds the text, however often it occurs in it. Lines from earlier
    // parses in the same test are counted too, so a test that parses several texts must expect the
    // total.
    for (const std::string& line : Lines()) n += line.find(part) != std::string::npos;
    return n;
  }

  Value element_, model_;
};

using CodeList = std::vector<double>;

// ---- the generator state ----

TEST_F(ParserTest, TheStateIsOneStructWithEightGridsAndResetRestoresEveryCounter) {
  const Value state = State();
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_generator_state), state) << "the same struct every call";
  const struct {
    const script::Variable* grid;
    double height;
  } grids[] = {{&v_glyph_grid, 23}, {&v_control_grid, 2}, {&v_word_grid, 6}, {&v_line_grid, 8},
               {&v_temp2_grid, 23}, {&v_vbuff_grid, 4}};
  for (const auto& g : grids) {
    // Only a lower bound is checked, because the grids are shared by the tests and a longer text
    // parsed earlier may have widened them.
    EXPECT_GE(Call("ds_grid_width", {Target(state, *g.grid)}).Real(), 1000);
    EXPECT_EQ(Call("ds_grid_height", {Target(state, *g.grid)}).Real(), g.height);
  }
  // Every member checked below is first given a value that differs from its reset value; otherwise
  // a reset that did nothing could pass.
  for (const script::Variable* counter : {&v_glyph_count, &v_control_count, &v_word_count, &v_line_count})
    Target(state, *counter) = 77;
  Target(state, v_overall_bidi) = 6;
  Target(state, v_uses_halign_left) = true;
  Target(state, v_bezier) = zavadizi::EmptyArray();
  Target(state, v_line_spacing_add) = 3;
  Target(state, v_element) = script::NewStruct();
  zavadizi::CallMember(self_, state, v_reset);
  for (const script::Variable* counter :
       {&v_glyph_count, &v_control_count, &v_word_count, &v_line_count, &v_line_spacing_add})
    EXPECT_EQ(Target(state, *counter).Get().Real(), 0);
  // The kind is checked as well as the number: the reset direction is a 64-bit integer, and a real
  // 4 would compare equal by value alone.
  EXPECT_EQ(Target(state, v_overall_bidi).Get().Kind(), uint32_t(kKindInt64));
  EXPECT_EQ(Target(state, v_overall_bidi).Get().Real(), 4);
  EXPECT_FALSE(Target(state, v_uses_halign_left).Get().Bool());
  EXPECT_EQ(Target(state, v_bezier).Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Target(state, v_element).Get().Kind(), uint32_t(kKindUndefined));
}

// ---- the core ----

TEST_F(ParserTest, AnEmptyTextIsTheTerminatorAfterTheThreeStartingControlRecords) {
  Options o;
  o.colour = 0x112233;
  o.halign = 2;
  EXPECT_EQ(Parse(o).Kind(), uint32_t(kKindUndefined));
  // The terminator is itself a record, so the glyph count is 1 even with no text, and it carries
  // the control count of 3 like a glyph would.
  EXPECT_EQ(GlyphCount(), 1);
  EXPECT_EQ(ControlCount(), 3);
  const Record t = At(0);
  EXPECT_EQ(t.unicode, 0);
  EXPECT_EQ(t.bidi, 4);
  EXPECT_EQ(t.width + t.height + t.fontHeight + t.separation + t.x + t.y, 0);
  EXPECT_EQ(t.controlCount, 3);
  EXPECT_EQ(ControlAt(0).kind, kControlFont);
  EXPECT_STREQ(ControlAt(0).data.Text(), kFont);
  EXPECT_EQ(ControlAt(1).kind, kControlHalign);
  EXPECT_EQ(ControlAt(1).data.Real(), 2);
  EXPECT_EQ(ControlAt(2).kind, kControlColour);
  // The element gives 24 bits of colour; the record has an opaque alpha byte added on top.
  EXPECT_EQ(ControlAt(2).data.ToInt64(), 0xFF112233);
  EXPECT_EQ(Target(model_, m_valign).Get().Real(), 0) << "the element's starting vertical alignment";
}

TEST_F(ParserTest, PlainTextSpecialCharactersBracketsAndCommas) {
  // Some literals are split in two because a hex escape takes in all the hex digits that follow:
  // "\x1F" directly followed by b would be read as one longer escape.
  const struct {
    const char* text;
    CodeList codes;
  } cases[] = {
      {"a\r\nb", {'a', 10, 'b'}},          // the carriage return is dropped
      {"a\x01\x1F" "b", {'a', 'b'}},       // so are the other control characters
      {"[[b]", {'[', 'b', ']'}},           // an escaped bracket, then a bracket outside any tag
      {"[[[x]a", {'[', 'a'}},              // the third bracket opens a tag
      {"[foo]ab", {'a', 'b'}},             // a tag writes no record
      {"ab[c", {'a', 'b'}},                // an unclosed tag swallows the rest
      {"a,b", {'a', ',', 'b'}},            // a comma outside a tag is a glyph
      {"\xE2\x80\x8B", {8203}},            // zero-width space
      {"\x80\xFF", {'?', '?'}},            // stray bytes are their own code points (missing here)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parse(c.text);
    EXPECT_EQ(Codes(), c.codes);
  }
  Parse("\t\xC2\xA0 ");
  const Record tab = At(0), nbsp = At(1), space = At(2);
  EXPECT_EQ(tab.unicode, 9);
  // A tab has no row in the font. Its size comes from the space: 4 * 5 = 20 wide, with the space's
  // line height.
  EXPECT_EQ(tab.width, 4 * kSpaceWidth);
  EXPECT_EQ(tab.separation, 4 * kSpaceWidth);
  EXPECT_EQ(tab.bidi, 0);
  EXPECT_EQ(tab.fontHeight, kLineHeight);
  EXPECT_EQ(nbsp.unicode, 160);
  EXPECT_EQ(nbsp.width, kSpaceWidth);
  EXPECT_EQ(nbsp.bidi, 1);
  EXPECT_EQ(space.width, kSpaceWidth);
  EXPECT_EQ(space.bidi, 0);

  Options ignoring;
  ignoring.text = "[b]";
  // The same text would otherwise be the bold tag and leave no glyph at all.
  ignoring.ignoreTags = true;
  Parse(ignoring);
  EXPECT_EQ(Codes(), (CodeList{'[', 'b', ']'})) << "with command tags ignored";
}

TEST_F(ParserTest, GlyphRecordsCopyTheFontRowAndKernAgainstTheRequestedCode) {
  Parse("cb");
  Record c = At(0), b = At(1);
  EXPECT_EQ(c.unicode, 'c');
  EXPECT_EQ(c.x, 1);
  EXPECT_EQ(c.y, 2);
  EXPECT_EQ(c.width, kGlyphWidth);
  // Kerning changes the separation of the earlier record, so the parser has to go back to c once
  // it knows that b follows. The record of b keeps the plain 10.
  EXPECT_EQ(c.separation, kGlyphWidth - 3) << "kerning of b after c goes to c";
  EXPECT_EQ(b.separation, kGlyphWidth);
  EXPECT_EQ(b.controlCount, 3);

  // U+00E9 is missing: drawn as "?", but b kerns against U+00E9.
  Parse("\xC3\xA9" "b");
  EXPECT_EQ(Codes(), (CodeList{'?', 'b'}));
  // The sum 10 + 7 proves which code was used for the pair: there is no pair of "?" and b, so a
  // lookup by the drawn glyph would leave 10.
  EXPECT_EQ(At(0).separation, kGlyphWidth + 7);
  EXPECT_EQ(LinesWith("Zavadizi: Couldn't find glyph data for character code 233 (\xC3\xA9) in font \"test_parse\""), 1);

  // Neither the glyph nor "?": both traces, nothing written.
  Options bold;
  // z has no row and neither has its replacement, so it leaves no record and the two b records end
  // up next to each other.
  bold.text = "bzb";
  bold.font = kBold;
  Parse(bold);
  EXPECT_EQ(Codes(), (CodeList{'b', 'b'}));
  EXPECT_EQ(LinesWith("Zavadizi: Couldn't find \"missing character\" glyph data, character code 63 (?) in font "
                      "\"test_parse_bold\""),
            1);
}

// Rows and kerning pairs met again in one parse are written from what the parse remembers: every
// record matches the first one of its character, the kerning of b after c lands on each c, and a
// tag or tab in the middle of a run changes only what it changes.
TEST_F(ParserTest, CharactersMetAgainInOneParseWriteTheSameRecords) {
  // The tag sits between index 11 (a space) and index 12 (c), which is why the control count
  // expected below steps from 3 to 4 at 12. The string shown is the same text without the tag, so
  // its indices are record indices.
  Parse("cb cab\tcbcb [c_red]cb cbb c");
  const std::string shown = "cb cab\tcbcb cb cbb c";
  // An assertion that stops the test, since the loop reads one record for each character and would
  // go past the written records if the count were smaller. The extra one is the terminator.
  ASSERT_EQ(GlyphCount(), double(shown.size() + 1));
  for (size_t i = 0; i < shown.size(); ++i) {
    const char ch = shown[i];
    const char next = i + 1 < shown.size() ? shown[i + 1] : 0;
    const bool special = ch == ' ' || ch == '\t';
    const double width = ch == ' ' ? kSpaceWidth : ch == '\t' ? 4 * kSpaceWidth : kGlyphWidth;
    const Record r = At(int(i));
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(r.unicode, double(static_cast<unsigned char>(ch)));
    // Spaces and tabs do not copy the font row of the space in full: that row has bidi 4, x offset
    // 1 and height 20, while their records have 0, 0 and the line height of 16.
    EXPECT_EQ(r.bidi, special ? 0 : 4);
    EXPECT_EQ(r.x, special ? 0 : 1);
    EXPECT_EQ(r.width, width);
    EXPECT_EQ(r.height, special ? kLineHeight : kGlyphHeight);
    // Only a c directly before a b is kerned: the c of "cab" at index 3 and the last c keep 10,
    // and the b before another b does too.
    EXPECT_EQ(r.separation, ch == 'c' && next == 'b' ? width - 3 : width);
    EXPECT_EQ(r.controlCount, i < 12 ? 3 : 4);
  }
}

TEST_F(ParserTest, AStartingScaleMultipliesEveryRecordAtTheFinishButNotTheTerminator) {
  Options o;
  o.text = "ab";
  o.scale = 2;
  Parse(o);
  for (int i = 0; i < 2; ++i) {
    const Record r = At(i);
    // The expected numbers are the font row times 2: x offset 1, y offset 2, width 10 and font
    // height 20 become 2, 4, 20 and 40.
    EXPECT_EQ(r.x, 2);
    EXPECT_EQ(r.y, 4);
    EXPECT_EQ(r.width, 2 * kGlyphWidth);
    EXPECT_EQ(r.fontHeight, 2 * kGlyphHeight);
    EXPECT_EQ(r.scale, 2);
  }
  EXPECT_EQ(At(2).width, 0);
}

TEST_F(ParserTest, AlignmentChangesBreakTheLineOnlyInTheMiddleOfALine) {
  // At the start of the text there is no line to end, so the tag adds its control record but no
  // line break.
  Parse("[fa_center]ab");
  EXPECT_EQ(Codes(), (CodeList{'a', 'b'}));
  ASSERT_EQ(Controls().size(), 1u);
  EXPECT_EQ(Controls()[0].kind, kControlHalign);
  EXPECT_EQ(Controls()[0].data.Real(), 1);
  EXPECT_EQ(At(0).controlCount, 4);

  // The alignment record is written first and the break second, so the break already counts 4
  // control records and belongs to the new alignment.
  Parse("a[fa_right]b");
  EXPECT_EQ(Codes(), (CodeList{'a', 10, 'b'}));
  EXPECT_EQ(At(1).controlCount, 4) << "the inserted line break follows the alignment record";

  // A line break already stands before the tag, so a second one would leave an empty line. The
  // existing break takes the new alignment by having its count raised from 3 to 4.
  Parse("a\n[fa_right]b");
  EXPECT_EQ(Codes(), (CodeList{'a', 10, 'b'}));
  EXPECT_EQ(At(1).controlCount, 4) << "the line break's count is raised";

  // Step by step: fa_left equals the starting alignment and writes nothing; pin_left (3) comes in
  // the middle of a line, so it adds a record and a break at index 2; fa_justify (6) follows that
  // break, so it adds a record and raises the break's count to 5.
  Parse("a[fa_left]b[pin_left][fa_justify]c");
  EXPECT_EQ(Codes(), (CodeList{'a', 'b', 10, 'c'})) << "fa_left is already in force; after a break none is added";
  EXPECT_EQ(At(2).controlCount, 5);
  ASSERT_EQ(Controls().size(), 2u);
  EXPECT_EQ(Controls()[0].data.Real(), 3);
  EXPECT_EQ(Controls()[1].data.Real(), 6);

  // Naming the same vertical alignment twice is accepted. The error below comes from a second tag
  // with a different one.
  Parse("[fa_bottom]a[fa_bottom]");
  EXPECT_EQ(Target(model_, m_valign).Get().Real(), 2);
  EXPECT_EQ(ErrorOf([&] { Parse("[fa_top]a[fa_middle]"); }),
            "Zavadizi:\nIn-line vertical alignment cannot be set more than once\n ");
}

TEST_F(ParserTest, ThePreScanDecidesTheDirectionFromTheFirstStrongCharacterOutsideTags) {
  const struct {
    const char* text;
    double bidi;
  } cases[] = {
      {"[\xD7\x90]ab", 4},           // the Hebrew letter is inside a tag
      {"  \xD7\x90" "a", 6},         // Hebrew first
      {"! \xD8\xA8", 6},             // Arabic after neutral characters
      {"1\xD8\xA8", 4},               // digits have no class of their own: left to right
      {"   ", 4},                     // nothing decides
      {"[[\xD7\x90", 6},             // an escaped bracket is a neutral character
      {"", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Options o;
    o.text = c.text;
    // Without a hint the parser has to scan the text itself, which is what these cases are about.
    o.bidi = Value::Undefined();
    Parse(o);
    EXPECT_EQ(Target(State(), v_overall_bidi).Get().Real(), c.bidi);
    // The terminator is the last of the counted records, at index count - 1, and it takes the
    // direction of the whole text, even when the text is empty.
    EXPECT_EQ(At(int(GlyphCount()) - 1).bidi, c.bidi) << "the terminator's bidi";
  }
  // The hint is 4 here, so these flags come from the characters met while parsing and not from the
  // direction of the text.
  Parse("a\xD7\x90");
  EXPECT_TRUE(ModelFlag(m_hebrew));
  EXPECT_TRUE(ModelFlag(m_r2l));
  Parse("a\xD8\xA8");
  EXPECT_TRUE(ModelFlag(m_arabic));
  EXPECT_TRUE(ModelFlag(m_r2l));
  Parse("a\xE0\xA4\x95");  // U+0915: recorded for step 3
  EXPECT_TRUE(ModelFlag(m_devanagari));
  EXPECT_FALSE(ModelFlag(m_r2l));
  // The test font has no row for U+0915, yet the code is recorded as it is and not replaced by
  // "?".
  EXPECT_EQ(Codes(), (CodeList{'a', 0x0915}));
}

TEST_F(ParserTest, FontErrorsEndTheParse) {
  Options none;
  none.font = Value::Undefined();
  EXPECT_EQ(ErrorOf([&] { Parse(none); }),
            "Zavadizi:\nThe default font has not been set\nCheck that you've added fonts to Zavadizi "
            "(zavadizi_font_add() / zavadizi_font_add_from_sprite() etc.)\n ");
  // The parser needs the space's metrics as soon as a font comes into use, so even a text without
  // spaces fails with this font.
  MakeFont("test_parse_spaceless", {'a'});
  Options spaceless;
  spaceless.font = "test_parse_spaceless";
  EXPECT_EQ(ErrorOf([&] { Parse(spaceless); }),
            "Zavadizi:\nThe space character is missing from font definition for \"test_parse_spaceless\"\n ");
  // A font's name used as a tag switches to that font, and the switch makes the same check as the
  // starting font.
  EXPECT_EQ(ErrorOf([&] { Parse("a[test_parse_spaceless]b"); }),
            "Zavadizi:\nThe space character is missing from font definition for \"test_parse_spaceless\"\n ");
  // Removes the font from the running game, because fonts outlive the test that made them.
  Lib(qvl_Script_zavadizi_font_delete, "test_parse_spaceless");
}

// ---- Arabic and Thai ----

TEST_F(ParserTest, ArabicLamAlefPairsJoinAndLettersTakeTheirForms) {
  // Each alef follows lam (U+0644). The isolated ligature is listed; its final form is the next
  // code point, so U+FEFB becomes U+FEFC after a letter that joins to it.
  const struct {
    const char* alef;
    double ligature;
  } pairs[] = {{"\xD8\xA2", 0xFEF5}, {"\xD8\xA3", 0xFEF7}, {"\xD8\xA5", 0xFEF9}, {"\xD8\xA7", 0xFEFB}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.ligature);
    Parse(std::string("\xD9\x84") + p.alef);
    EXPECT_EQ(Codes(), (CodeList{p.ligature})) << "isolated, the alef consumed";
    // beh takes its initial form U+FE91 because lam follows, and the ligature then has to be the
    // final form. The trailing a checks that exactly one alef was consumed.
    Parse(std::string("\xD8\xA8\xD9\x84") + p.alef + "a");
    EXPECT_EQ(Codes(), (CodeList{0xFE91, p.ligature + 1, 'a'})) << "final after a joining letter";
  }
  // beh, fatha, beh: the mark is skipped when the first beh looks ahead, and the second still joins.
  Parse("\xD8\xA8\xD9\x8E\xD8\xA8");
  EXPECT_EQ(Codes(), (CodeList{0xFE91, 0x064E, 0xFE90}));
  // beh beh beh: initial, medial, final.
  Parse("\xD8\xA8\xD8\xA8\xD8\xA8 ");
  EXPECT_EQ(Codes(), (CodeList{0xFE91, 0xFE92, 0xFE90, 32}));

  // A shadda on lam is raised by 0.17 of its font height; on beh it stays.
  Parse("\xD9\x84\xD9\x91");
  EXPECT_EQ(Codes(), (CodeList{0xFEDD, 0x0651}));
  // 0.17 * 20 = 3.4, so the mark's y offset goes from 2 to -1.4; a smaller y is higher up.
  EXPECT_DOUBLE_EQ(At(1).y, 2 - 0.17 * kGlyphHeight);
  Parse("\xD8\xA8\xD9\x91");
  EXPECT_EQ(At(1).y, 2);
}

TEST_F(ParserTest, ThaiMarksMoveByTheirBaseAndSaraAmSplits) {
  // Shaping depends on the neighbours: a mark is changed by the letter before it, and some letters
  // are changed by the vowel after them. In the four-record case sara am (U+0E33) becomes two
  // records, U+F711 and U+0E32, so a text can need more records than it has characters.
  const struct {
    const char* text;
    CodeList codes;
  } cases[] = {
      {"\xE0\xB8\x9B\xE0\xB9\x88", {0x0E1B, 0xF705}},   // tone after an ascender: left-shifted
      {"\xE0\xB8\x9B\xE0\xB9\x8C", {0x0E1B, 0xF709}},
      {"\xE0\xB8\x81\xE0\xB9\x88", {0x0E01, 0xF70A}},   // after a consonant without one: lowered
      {"\xE0\xB9\x88", {0x0E48}},                        // at the start: unchanged
      // ascender, tone, sara am: four records; the character after is read normally
      {"\xE0\xB8\x9B\xE0\xB9\x88\xE0\xB8\xB3" "a", {0x0E1B, 0xF713, 0xF711, 0x0E32, 'a'}},
      {"\xE0\xB8\x81\xE0\xB9\x88\xE0\xB8\xB3", {0x0E01, 0x0E48, 0x0E33}},  // no ascender: unchanged
      {"\xE0\xB8\x8E\xE0\xB8\xB8", {0x0E0E, 0xF718}},   // lower vowel after a descender
      {"\xE0\xB8\x8D\xE0\xB8\xB8", {0xF70F, 0x0E38}},   // U+0E0D before a lower vowel
      {"\xE0\xB8\x90\xE0\xB8\xB8", {0xF700, 0x0E38}},
      {"\xE0\xB8\x9B\xE0\xB8\xB4", {0x0E1B, 0xF701}},   // upper vowel after an ascender
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parse(c.text);
    EXPECT_EQ(Codes(), c.codes);
    EXPECT_TRUE(ModelFlag(m_thai));
  }
}

// ---- command tags ----

TEST_F(ParserTest, ResetTagsAndTheirControlRecords) {
  Parse("a[]b");
  std::vector<Control> empty = Controls();
  Parse("a[/]b");
  std::vector<Control> slash = Controls();
  ASSERT_EQ(empty.size(), 2u);
  ASSERT_EQ(slash.size(), 2u);
  for (const auto& controls : {empty, slash}) {
    // Both tags write the effect flags and the colour even though nothing had been changed before
    // them.
    EXPECT_EQ(controls[0].kind, kControlEffectFlags);
    EXPECT_EQ(controls[0].data.Real(), 0);
    EXPECT_EQ(controls[1].kind, kControlColour);
    EXPECT_EQ(controls[1].data.ToInt64(), 0xFF112233);
  }
  // What [/] keeps: alignment, cycles, regions and indents write nothing at the reset.
  Parse("[fa_right][cycle,1][region,r][indent]a[/]b");
  const std::vector<Control> all = Controls();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[5].kind, kControlEffectFlags);
  EXPECT_EQ(all[6].kind, kControlColour);
  // The font comes back only when it changed.
  Parse("[test_parse_bold]b[/]b");
  // The four records are the bold font, the first font again, the effect flags and the colour, so
  // the font is restored ahead of the other two.
  ASSERT_EQ(Controls().size(), 4u);
  EXPECT_STREQ(Controls()[1].data.Text(), kFont);
}

TEST_F(ParserTest, ScaleAndScaleStackCloseTheirRuns) {
  // The widths show how the tags combine: [scale,2] twice still gives 20 because it replaces the
  // scale, while [scaleStack,2] twice gives 10 * 2 * 2 = 40. The first character keeps the scale
  // that was in force when it was written.
  const struct {
    const char* text;
    double first, last;
  } cases[] = {
      {"a[scale,2]b", 10, 20},        {"a[scale,2][scale,2]b", 10, 20}, {"a[scaleStack,2][scaleStack,2]b", 10, 40},
      {"[scale,3]a[/scale]b", 30, 10}, {"[scale,3]a[/]b", 30, 10},       {"a[scale]b", 10, 10},
      {"a[scaleStack]b", 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parse(c.text);
    EXPECT_EQ(At(0).width, c.first);
    // The last record is the terminator, so the last character is at count - 2.
    EXPECT_EQ(At(int(GlyphCount()) - 2).width, c.last);
  }
  // One line for the whole table: of all the texts parsed above, just one holds [scale] without an
  // argument.
  EXPECT_EQ(LinesWith("Zavadizi: Not enough parameters for [scale] tag!"), 1);
  EXPECT_EQ(LinesWith("Zavadizi: Not enough parameters for [scaleStack] tag!"), 1);
  Options o;
  o.text = "a[scale,3]b";
  o.scale = 2;
  Parse(o);
  // 10 * 2 * 3 = 60: the starting scale applies on top of the tag's.
  EXPECT_EQ(At(1).width, 60) << "[scale] multiplies the starting scale";
}

TEST_F(ParserTest, AlphaSetsTheAlphaByteAndColourTagsKeepIt) {
  // Alpha is limited to 0 to 1 and then scaled to a byte with the fraction dropped: 0.5 * 255 =
  // 127.5 gives 0x7F. c_red is 0x0000FF because red is the lowest byte. A colour of 0 in this
  // table marks the case where no record is expected.
  const struct {
    const char* text;
    int64_t colour;
  } cases[] = {
      {"[alpha,0.5]", 0x7F112233},        {"[alpha,2]", 0xFF112233},       {"[alpha,-1]", 0x00112233},
      {"[alpha,0.5][/colour]", 0x7F112233}, {"[alpha,0.5][/alpha]", 0xFF112233}, {"[alpha,0.5][c_red]", 0x7F0000FF},
      {"[alpha]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parse(c.text);
    const std::vector<Control> controls = Controls();
    if (c.colour == 0) {
      EXPECT_TRUE(controls.empty()) << "no argument: a warning and nothing else";
      continue;
    }
    // The last record is the one in force at the end of the text; some cases write an alpha record
    // before it.
    EXPECT_EQ(controls.back().kind, kControlColour);
    EXPECT_EQ(controls.back().data.ToInt64(), c.colour);
  }
  EXPECT_EQ(LinesWith("Zavadizi: Not enough parameters for [alpha] tag!"), 1);
}

TEST_F(ParserTest, NbspCountsAndOtherRecordTags) {
  // The count drops its fraction (2.9 gives 2), and 0 or less writes nothing. With a second
  // argument the count is not used and one space is written.
  const struct {
    const char* text;
    size_t records;
  } cases[] = {{"[nbsp]", 1},   {"[nbsp,1]", 1}, {"[&nbsp;]", 1},  {"[nbsp,3]", 3},
               {"[nbsp,0]", 0}, {"[nbsp,-1]", 0}, {"[nbsp,2.9]", 2}, {"[nbsp,2,1]", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parse(c.text);
    EXPECT_EQ(Codes(), CodeList(c.records, 160));
  }
  Parse("a[/page][zwsp][r2l][l2r]");
  // The page break is a record with unicode 0, like the terminator, but with bidi 2 and the
  // space's line height.
  EXPECT_EQ(Codes(), (CodeList{'a', 0, 8203, 8207, 8206}));
  EXPECT_EQ(At(1).bidi, 2);
  EXPECT_EQ(At(1).fontHeight, kLineHeight);
  EXPECT_EQ(At(3).bidi, 6);
  EXPECT_EQ(At(4).bidi, 4);
}

TEST_F(ParserTest, NamesAreCaseSensitiveUntrimmedAndUnknownNamesWarn) {
  // None of the three names matches: one has the wrong case, one a leading space, and one does not
  // exist. They leave neither glyph nor control record, and the warning repeats the tag with its
  // arguments.
  Parse("a[FA_LEFT][ b][foo,1,2]b");
  EXPECT_EQ(Codes(), (CodeList{'a', 'b'}));
  EXPECT_TRUE(Controls().empty());
  EXPECT_EQ(LinesWith("Zavadizi: Warning! Unrecognised command tag [FA_LEFT]"), 1);
  EXPECT_EQ(LinesWith("Zavadizi: Warning! Unrecognised command tag [ b]"), 1);
  EXPECT_EQ(LinesWith("Zavadizi: Warning! Unrecognised command tag [foo,1,2]"), 1);

  // Many tag texts in one text, each seen again after twenty others, texts that begin alike, and a
  // fixed tag's text first, whose place the next texts take.
  std::string text = "[fa_right]";
  // The second round repeats each tag text after all the others have been seen, so a text
  // remembered from the first round must still be told apart from the rest. A warning is due each
  // time, hence the 2 expected below.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      text += "[u" + n + "][t" + n + ",t" + n + "0]";
    }
  // "t1,t1" is the beginning of "t1,t10" from the loop, so a comparison that stops early would
  // take one for the other.
  Parse(text + "[t1,t1][t10,t1]");
  for (int i = 0; i < 20; ++i) {
    const std::string u = "u" + std::to_string(i), t = "t" + std::to_string(i);
    // The closing bracket is part of the search, or "u1" would also count the lines of "u10" to
    // "u19".
    EXPECT_EQ(LinesWith("Unrecognised command tag [" + u + "]"), 2) << u;
    EXPECT_EQ(LinesWith("Unrecognised command tag [" + t + "," + t + "0]"), 2) << t;
  }
  EXPECT_EQ(LinesWith("Unrecognised command tag [t1,t1]"), 1);
  EXPECT_EQ(LinesWith("Unrecognised command tag [t10,t1]"), 1);
}

TEST_F(ParserTest, StyleTagsSelectTheFontsStyleOrWarn) {
  // [b] switches to the bold font, and the later tags look for styles on that font, not on the one
  // the text began with.
  Parse("[b]b[i]b[r]");
  const std::vector<Control> controls = Controls();
  ASSERT_EQ(controls.size(), 1u) << "[i] and [r] on the bold font, which has no styles";
  EXPECT_EQ(controls[0].kind, kControlFont);
  EXPECT_STREQ(controls[0].data.Text(), kBold);
  EXPECT_EQ(LinesWith("Zavadizi: Italic style not set for font \"test_parse_bold\""), 1);
  EXPECT_EQ(LinesWith("Zavadizi: Regular style not set for font \"test_parse_bold\""), 1);
  const Value font = Call("ds_map_find_value", {Lib(qvl_Script___zavadizi_get_font_data_map), kFont});
  Target(font, v_style_bold) = "test_nope";
  Parse("[b]");
  // The style is put back before the checks, because the font object is shared with the other
  // tests.
  Target(font, v_style_bold) = kBold;
  EXPECT_TRUE(Controls().empty());
  EXPECT_EQ(LinesWith("Zavadizi: Font \"test_nope\" not found (bold style for \"test_parse\")"), 1);
  Target(font, v_style_bold) = kFont;
  Parse("[b][b]");
  Target(font, v_style_bold) = kBold;
  EXPECT_EQ(Controls().size(), 2u) << "a style naming the font itself still writes a record each time";
}

// Cycle values are packed into one integer, 8 bits apart. A value of 0 is stored as 1, and a value
// over 255 is not cut off: 0 and 300 give 1 | (300 << 8) = 76801, which runs into the next value's
// bits.
TEST_F(ParserTest, CyclesPackTheirValuesAndRegionsAndTypistSoundsCheckTheirArguments) {
  Parse("[cycle,0,300]a[/cycle]");
  std::vector<Control> controls = Controls();
  ASSERT_EQ(controls.size(), 4u);
  // The first of the two cycle records sets bit 7 of the effect flags, the second holds the
  // values. The closing tag writes the same pair as 0 and undefined.
  EXPECT_EQ(controls[0].data.ToInt64(), 1 << 7);
  EXPECT_EQ(controls[1].kind, kControlCycle);
  EXPECT_EQ(controls[1].data.ToInt64(), 1 | (300 << 8));
  EXPECT_EQ(controls[2].data.ToInt64(), 0);
  EXPECT_EQ(controls[3].data.Kind(), uint32_t(kKindUndefined));
  EXPECT_TRUE(ModelFlag(m_animation));
  Parse("[cycle]");
  EXPECT_EQ(Controls()[1].data.ToInt64(), 0);
  Parse("[cycle,1,1e300][alpha,nan]");
  EXPECT_EQ(Controls()[1].kind, kControlCycle) << "values past 64 bits pack as the runtime converts them";
  EXPECT_EQ(Controls()[2].data.ToInt64(), 0x00112233) << "an alpha that is no number is 0";

  // An empty name is accepted as long as the comma is there. A missing argument or a second one is
  // an error.
  Parse("[region,]a[/region]");
  ASSERT_EQ(Controls().size(), 2u);
  EXPECT_STREQ(Controls()[0].data.Text(), "");
  EXPECT_EQ(Controls()[1].data.Kind(), uint32_t(kKindUndefined));
  for (const char* text : {"[region]", "[region,a,b]"})
    EXPECT_EQ(ErrorOf([&] { Parse(text); }),
              "Zavadizi:\n[region] tags must contain a name e.g. [region,This is a region]\n ");
  // Four arguments are required; the texts here have one too few and one too many.
  for (const char* text : {"[typistSound,a,b,c]", "[typistSound,a,b,c,d,e]"})
    EXPECT_EQ(ErrorOf([&] { Parse(text); }), "Zavadizi:\n[typistSound] tags must use the same arguments as .sound()\n ");
  for (const char* text : {"[typistSoundPerChar,a,b]", "[typistSoundPerChar,a,b,c,d,e]"})
    EXPECT_EQ(ErrorOf([&] { Parse(text); }),
              "Zavadizi:\n[typistSoundPerChar] tags must use the same arguments as .sound_per_char()\n ");
  Parse("[typistSound,a,b,c,d][typistSoundPerChar,a,b,c]");
  ASSERT_EQ(Controls().size(), 2u);
  EXPECT_STREQ(Target(Controls()[0].data, v_name).Get().Text(), "__zavadizi_typist_sound__");
  EXPECT_STREQ(Target(Controls()[1].data, v_name).Get().Text(), "__zavadizi_typist_sound_per_char__");
  // The tag gives three arguments, but the event holds four, so an omitted last argument is still
  // present in the array.
  EXPECT_EQ(Call("array_length", {Target(Controls()[1].data, v_data).Get()}).Real(), 4);
}

// ---- open tags ----

QVL_SCRIPT_SIGNATURE(MacroBold) {
  // The result holds a tag of its own, so a test can tell whether the spliced text is parsed or
  // only drawn.
  return script::Return(result, "[b]bold");
}
// Returns a number, not a string, so the parser has to turn it into text before splicing it in.
QVL_SCRIPT_SIGNATURE(MacroTwelve) {
  RValue_InitReal(result, 12);
  return result;
}
// The number of arguments it was given.
QVL_SCRIPT_SIGNATURE(MacroCount) {
  RValue_InitReal(result, argc);
  return result;
}
// Expands to its own tag again, so without a limit the parse would not end.
QVL_SCRIPT_SIGNATURE(MacroSelf) {
  return script::Return(result, "x[test_m_self]");
}
QVL_SCRIPT_SIGNATURE(MacroLong) {
  // 50 characters, a to z and then a to x, so 100 uses make 5000 records and the last of them is
  // x.
  return script::Return(result, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx");
}
// 100,000 characters.
QVL_SCRIPT_SIGNATURE(MacroHuge) { return script::Return(result, std::string(100000, 'a').c_str()); }
// The font's glyphs map: 'a' drawn with the row of 'x', or missing.
Value GlyphsOfTestFont() {
  return Target(Lib(qvl_Script___zavadizi_get_font_data, kFont), v_glyphs).Get();
}
// Changes the font while a parse is running and adds no text, so what changes afterwards is due to
// the map alone. The row x - 32 depends on the order in which the fixture adds the codes.
QVL_SCRIPT_SIGNATURE(MacroRemap) {
  testing_textlib::Builtin("ds_map_set", {GlyphsOfTestFont(), 'a', 'x' - 32});
  return script::Return(result, "");
}
QVL_SCRIPT_SIGNATURE(MacroDrop) {
  testing_textlib::Builtin("ds_map_delete", {GlyphsOfTestFont(), 'a'});
  return script::Return(result, "");
}
// The colour "test_tint" made green.
QVL_SCRIPT_SIGNATURE(MacroRecolour) {
  testing_textlib::Builtin("variable_struct_set", {Lib(qvl_Script___zavadizi_config_colours), "test_tint", 0x00FF00});
  return script::Return(result, "");
}
// Kerning of 2 for b after a.
Value KerningOfTestFont() {
  return Target(Lib(qvl_Script___zavadizi_get_font_data, kFont), v_kerning).Get();
}
QVL_SCRIPT_SIGNATURE(MacroKern) {
  testing_textlib::Builtin("ds_map_set", {KerningOfTestFont(), zavadizi::KerningKey(Value('a'), Value('b')), 2});
  return script::Return(result, "");
}
// A script function has no access to the fixture, so the test that uses the nested macro stores
// itself here before parsing.
ParserTest* g_nested = nullptr;
QVL_SCRIPT_SIGNATURE(MacroNested) {
  // Starts a parse from inside a running one. Both would write to the same generator state, which
  // is why the library refuses it.
  g_nested->Parse("a");
  return script::Return(result, "");
}

TEST_F(ParserTest, EffectsColoursEventsAndFontsResolveInOrder) {
  // The lower-case and upper-case spellings both work, but the mixed one is unknown. The three
  // tags that work write one record of the effect flags each.
  Parse("[wave]a[WAVE][/wave][Wave]");
  std::vector<Control> controls = Controls();
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[0].data.ToInt64(), 2);
  EXPECT_EQ(controls[2].data.ToInt64(), 0);
  EXPECT_TRUE(ModelFlag(m_animation));
  EXPECT_EQ(LinesWith("Warning! Unrecognised command tag [Wave]"), 1);

  // A name that is a colour and a macro acts as the colour.
  const Value macros = Lib(qvl_Script___zavadizi_get_macros_map);
  // Puts the macro into the map directly under a colour's name. If the macro were chosen, the
  // codes would begin with the letters of "bold". The entry is removed before the checks, so a
  // failure does not leave it for other tests.
  Call("ds_map_set", {macros, "c_red", script::Method(MacroBold)});
  Parse("[c_red]a");
  Call("ds_map_delete", {macros, "c_red"});
  EXPECT_EQ(Codes(), (CodeList{'a'}));
  ASSERT_EQ(Controls().size(), 1u);
  EXPECT_EQ(Controls()[0].data.ToInt64(), 0xFF0000FF);

  Parse("[pause,500]");
  ASSERT_EQ(Controls().size(), 1u);
  const Value event = Controls()[0].data;
  EXPECT_STREQ(Target(event, v_name).Get().Text(), "pause");
  Value data = Target(event, v_data).Get();
  ASSERT_EQ(Call("array_length", {data}).Real(), 1);
  // Event arguments stay text: 500 arrives as a string, not a number.
  EXPECT_STREQ(script::At(data, 0).Get().Text(), "500");
}

TEST_F(ParserTest, MacrosSpliceTheirTextBeforeTheRestOfTheText) {
  Lib(qvl_Script_zavadizi_add_macro, "test_m_bold", script::Method(MacroBold));
  Lib(qvl_Script_zavadizi_add_macro, "test_m_twelve", script::Method(MacroTwelve));
  Lib(qvl_Script_zavadizi_add_macro, "test_m_count", script::Method(MacroCount));
  // The macro's bold tag stays in force after its text, so x is drawn in bold as well, with no
  // further control record.
  Parse("[test_m_bold]x");
  EXPECT_EQ(Codes(), (CodeList{'b', 'o', 'l', 'd', 'x'}));
  ASSERT_EQ(Controls().size(), 1u);
  EXPECT_STREQ(Controls()[0].data.Text(), kBold);
  Parse("a[test_m_twelve]b[test_m_twelve]");
  EXPECT_EQ(Codes(), (CodeList{'a', '1', '2', 'b', '1', '2'}));
  Parse("[test_m_count,1,2,3,4,5,6,7,8]");
  EXPECT_EQ(Codes(), (CodeList{'8'}));
  // The message says 10 for nine arguments because the tag's name is counted too. Eight, as above,
  // is the most that is passed on.
  EXPECT_EQ(ErrorOf([&] { Parse("[test_m_count,1,2,3,4,5,6,7,8,9]"); }),
            "Zavadizi:\nMacro argument count 10 unsupported\n ");
  Parse("after an error the parse starts again");
  EXPECT_EQ(Codes().size(), 37u);
}

TEST_F(ParserTest, AMacroThatChangesTheFontsGlyphsIsSeenByTheCharactersAfterIt) {
  Lib(qvl_Script_zavadizi_add_macro, "test_m_remap", script::Method(MacroRemap));
  Lib(qvl_Script_zavadizi_add_macro, "test_m_drop", script::Method(MacroDrop));
  // The first two a's are written before the macro runs and keep their row; the two after it use
  // the row of x, so a row the parser remembers must be dropped when a macro has run.
  Parse("aa[test_m_remap]aa");
  // The map belongs to the shared font, so a is given its own row again, here and after the next
  // parse, before anything else uses it.
  Call("ds_map_set", {GlyphsOfTestFont(), 'a', 'a' - 32});
  EXPECT_EQ(Codes(), (CodeList{'a', 'a', 'x', 'x'}));
  Parse("aa[test_m_drop]aa");
  Call("ds_map_set", {GlyphsOfTestFont(), 'a', 'a' - 32});
  EXPECT_EQ(Codes(), (CodeList{'a', 'a', '?', '?'}));
  EXPECT_EQ(LinesWith("Zavadizi: Couldn't find glyph data for character code 97 (a)"), 2) << "once a character";
  Parse("aa");
  EXPECT_EQ(Codes(), (CodeList{'a', 'a'}));

  // Kerning looked up once a pair is asked again; a pair the macro adds counts from then on.
  Lib(qvl_Script_zavadizi_add_macro, "test_m_kern", script::Method(MacroKern));
  // The records are a b c b a b, then a b c b after the macro. The first two a's keep 10, the
  // third gets 10 + 2 = 12, and c before b is 7 on both sides of the macro.
  Parse("abcbab[test_m_kern]abcb");
  Call("ds_map_delete", {KerningOfTestFont(), zavadizi::KerningKey(Value('a'), Value('b'))});
  std::vector<double> separations;
  for (int i = 0; i < 10; ++i) separations.push_back(At(i).separation);
  const double g = kGlyphWidth;
  EXPECT_EQ(separations, (std::vector<double>{g, g, g - 3, g, g, g, g + 2, g, g - 3, g}));

  // A colour named again after a macro changed it.
  const Value colours = Lib(qvl_Script___zavadizi_config_colours);
  // Red is the low byte, so 0x0000FF is red and the macro's 0x00FF00 is green. The repeated tag
  // before the macro must give red again and the one after it green.
  Call("variable_struct_set", {colours, "test_tint", 0x0000FF});
  Lib(qvl_Script_zavadizi_add_macro, "test_m_recolour", script::Method(MacroRecolour));
  Parse("[test_tint]a[test_tint]a[test_m_recolour][test_tint]b");
  Call("variable_struct_remove", {colours, "test_tint"});
  const std::vector<Control> controls = Controls();
  ASSERT_EQ(controls.size(), 3u);
  EXPECT_EQ(controls[1].data.ToInt64(), 0xFF0000FF);
  EXPECT_EQ(controls[2].data.ToInt64(), 0xFF00FF00);
}

TEST_F(ParserTest, SpritesAndSurfacesAreRecords) {
  // A sprite record has -1 in place of a character code, a surface record -2. The arguments after
  // a sprite's name are the image index and then the speed.
  Parse("a[spr_plain]b[spr_fps,2][spr_frames,1,0.5]");
  EXPECT_EQ(Codes(), (CodeList{'a', -1, 'b', -1, -1}));
  const Record sprite = At(1);
  EXPECT_EQ(sprite.width, 4);
  EXPECT_EQ(sprite.separation, 4);
  EXPECT_EQ(sprite.fontHeight, 4);
  EXPECT_EQ(sprite.bidi, 1);
  EXPECT_EQ(sprite.scale, 1);
  EXPECT_EQ(Cell(v_glyph_grid, 1, kRecImageIndex).Real(), 0);
  EXPECT_EQ(Cell(v_glyph_grid, 3, kRecImageIndex).Real(), 2);
  // An image index without a speed stops the sprite on that image: the speed is 0 and not the
  // sprite's own.
  EXPECT_EQ(Cell(v_glyph_grid, 3, kRecImageSpeed).Real(), 0);
  EXPECT_DOUBLE_EQ(Cell(v_glyph_grid, 4, kRecImageSpeed).Real(), 0.5 * 0.25) << "half the sprite's own speed";
  EXPECT_FALSE(ModelFlag(m_animation)) << "one-frame sprites";

  // A sprite of two frames made at run time, playing half a frame a game frame: animated unless its
  // speed is 0.
  const Value pixels = Call("surface_create", {4, 4});
  const Value frames = Call("sprite_create_from_surface", {pixels, 0, 0, 4, 4, false, false, 0, 0});
  Call("sprite_add_from_surface", {frames, pixels, 0, 0, 4, 4, false, false});
  Call("sprite_set_speed", {frames, 0.5, 1});
  // The sprite has its own copy of the pixels by now, so the surface can be freed before the
  // sprite is used.
  Call("surface_free", {pixels});
  ASSERT_EQ(Call("sprite_get_number", {frames}).Real(), 2);
  // A sprite made at run time gets its name from the runtime, so the tags have to be put together
  // from it.
  const std::string name = Call("sprite_get_name", {frames}).Text();
  const struct {
    std::string tag;
    bool animated;
  } animations[] = {{"[" + name + "]", true}, {"[" + name + ",0,0]", false}, {"[" + name + ",1]", false},
                    {"[" + name + ",0,2]", true}};
  for (const auto& a : animations) {
    SCOPED_TRACE(a.tag);
    Parse(a.tag);
    EXPECT_EQ(Codes(), (CodeList{-1}));
    EXPECT_EQ(ModelFlag(m_animation), a.animated);
  }
  // Reads the record left by the last case of the loop, so that case must stay last: a speed of 2
  // times the sprite's 0.5 is 1.
  EXPECT_DOUBLE_EQ(Cell(v_glyph_grid, 0, kRecImageSpeed).Real(), 2 * 0.5);
  Call("sprite_delete", {frames});

  const Value surface = Call("surface_create", {8, 6});
  Parse("[surface," + std::to_string(surface.ToInt32()) + "]");
  // The surface can go as soon as the parse is over, because the checks below read only the size
  // and coordinates stored in the record.
  Call("surface_free", {surface});
  EXPECT_EQ(Codes(), (CodeList{-2}));
  EXPECT_EQ(At(0).width, 8);
  EXPECT_EQ(At(0).height, 6);
  EXPECT_EQ(At(0).scale, 1);
  EXPECT_EQ(Cell(v_glyph_grid, 0, kRecURight).Real(), 1);
  Parse("a[surface]");
  EXPECT_EQ(Codes(), (CodeList{'a'}));
  EXPECT_EQ(LinesWith("Zavadizi: Not enough parameters for [surface] tag!"), 1);
}

TEST_F(ParserTest, ColourLiterals) {
  // Hex literals are written red first and stored with red lowest, so FF0000 becomes 0x0000FF.
  // Short ones are padded on the left: FFF is 000FFF and becomes 0xFF0F00. Decimals are taken as
  // stored, without a swap. A decimal that cannot be read keeps the current colour but still
  // writes a record.
  const struct {
    const char* tag;
    int64_t rgb;  // -1: no colour record
  } cases[] = {
      {"#FF0000", 0x0000FF}, {"$FF0000", 0x0000FF},  {"d#255", 0x0000FF},    {"D$16711680", 0xFF0000},
      {"#FFF", 0xFF0F00},    {"#FF00FF00", -1},      {"x#255", -1},           {"d#abc", 0x112233},
      // A decimal's bits are its 64-bit integer: infinity the largest, minus infinity the smallest, not
      // a number 0, beyond the range the smallest.
      {"d#inf", 0xFFFFFF},   {"d#-inf", 0},          {"d#nan", 0},            {"d#1e30", 0},
      {"d#-1", 0xFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    Parse(std::string("[") + c.tag + "]");
    if (c.rgb < 0) {
      EXPECT_TRUE(Controls().empty());
      continue;
    }
    ASSERT_EQ(Controls().size(), 1u);
    // The alpha byte stays opaque even for d#-1, whose 64 bits are all set: only the low 24 bits
    // of the number are used.
    EXPECT_EQ(Controls()[0].data.ToInt64(), 0xFF000000 | c.rgb);
  }
  EXPECT_EQ(LinesWith("Warning! Unrecognised command tag [#FF00FF00]"), 1);
  EXPECT_EQ(LinesWith("Zavadizi: Error! \"abc\" could not be converted into a decimal"), 1);
}

// ---- growth and limits ----

TEST_F(ParserTest, EveryGridGrowsBeforeAWriteThatWouldNotFit) {
  // Thai: three characters, four records.
  std::string thai;
  // 1200 characters become 1600 records plus the terminator, so a grid sized by the length of the
  // text would be too small.
  for (int i = 0; i < 400; ++i) thai += "\xE0\xB8\x9B\xE0\xB9\x88\xE0\xB8\xB3";
  Parse(thai);
  EXPECT_EQ(GlyphCount(), 1601);
  EXPECT_EQ(At(1599).unicode, 0x0E32);
  EXPECT_EQ(At(1600).unicode, 0) << "the terminator";

  Parse("a[nbsp,2000]b");
  // a, 2000 spaces, b and the terminator make 2003, which puts b at index 2001.
  EXPECT_EQ(GlyphCount(), 2003);
  EXPECT_EQ(At(2001).unicode, 'b');

  Lib(qvl_Script_zavadizi_add_macro, "test_m_long", script::Method(MacroLong));
  std::string macros;
  for (int i = 0; i < 100; ++i) macros += "[test_m_long]";
  Parse(macros);
  // 100 * 50 + 1 = 5001. The glyphs come from macro results, so the length of the text passed in
  // says little about the room needed.
  EXPECT_EQ(GlyphCount(), 5001);
  EXPECT_EQ(At(4999).unicode, 'x');

  std::string colours;
  for (int i = 0; i < 1200; ++i) colours += i % 2 ? "[c_red]" : "[c_blue]";
  Parse(colours + "a");
  EXPECT_EQ(ControlCount(), 1203);
  // 1200 tags follow the 3 starting records, so the last is at 1202. It comes from i = 1199, which
  // is odd and therefore red.
  EXPECT_EQ(ControlAt(1202).data.ToInt64(), 0xFF0000FF);
  EXPECT_EQ(At(0).controlCount, 1203);
  // This text has a single glyph, so the width must come from the 5001 records of the macro parse:
  // the word and vertex grids grow along with the glyph grid and keep their size through a reset.
  EXPECT_GE(Call("ds_grid_width", {Target(State(), v_word_grid)}).Real(), 5001);
  EXPECT_GE(Call("ds_grid_width", {Target(State(), v_vbuff_grid)}).Real(), 5001);
}

TEST_F(ParserTest, RunawayCountsAndExpansionsAreStopped) {
  // The whole tag is dropped with a warning and parsing goes on, so a and b are both there; the
  // count is not cut down to what would fit.
  Parse("a[nbsp,1000000000000]b");
  EXPECT_EQ(Codes(), (CodeList{'a', 'b'}));
  EXPECT_EQ(LinesWith("Zavadizi: Warning! [nbsp] count 1000000000000 is more than the text can hold; no space written"),
            1);
  Parse("a[nbsp,262144]b");
  EXPECT_EQ(LinesWith("Zavadizi: Warning! [nbsp] count 262144 is more"), 1) << "with the terminator, one past the limit";

  Lib(qvl_Script_zavadizi_add_macro, "test_m_self", script::Method(MacroSelf));
  EXPECT_EQ(ErrorOf([&] { Parse("[test_m_self]"); }),
            "Zavadizi:\nMacro \"test_m_self\" was expanded more than 1000 times in one text; does a macro's result "
            "hold its own tag?\n ");

  // Records past the glyph record limit (262,144 beyond the text's own characters).
  Lib(qvl_Script_zavadizi_add_macro, "test_m_huge", script::Method(MacroHuge));
  // Each use adds 100,000 characters. Two fit below the limit, and the third takes the total to
  // 300,000, so this ends in an error where a too large [nbsp] only warns.
  EXPECT_EQ(ErrorOf([&] { Parse("[test_m_huge][test_m_huge][test_m_huge]"); }),
            "Zavadizi:\nA text needs more than 262144 glyph records (does a macro keep adding text?)\n ");

  // Must be set before the parse, since the macro calls Parse through this pointer.
  g_nested = this;
  Lib(qvl_Script_zavadizi_add_macro, "test_m_nested", script::Method(MacroNested));
  EXPECT_EQ(ErrorOf([&] { Parse("a[test_m_nested]"); }),
            "Zavadizi:\nA text cannot be built while another text is being built (was a text model made inside a "
            "macro?)\n ");
  // The error left through a running parse, so this checks that the mark of a parse in progress
  // was cleared; otherwise each later text would be refused.
  Parse("ab");
  EXPECT_EQ(Codes(), (CodeList{'a', 'b'})) << "a parse after the error";
}

}  // namespace parser_test
}  // namespace
