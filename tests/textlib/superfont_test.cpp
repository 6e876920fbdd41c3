// Superfonts through the compiled scripts as a game calls them: glyph arguments turned into ranges,
// appended and overwritten columns, the line height rule, the mixing checks, and the management
// functions (create, clear, delete, copy all); also the removed functions' messages.
#include "textlib_harness.h"
#include "scripts/textlib/zavadizi_super.h"

namespace {
namespace superfont_test {

using script::Target;
using script::Value;
using testing_textlib::Error;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;
using namespace testing_textlib::font_fields;

// Fixture that builds fonts directly in the library's own structures and remembers their names.
// The scripts under test take fonts by name, while the helpers work on the font struct itself, so
// a test usually keeps the returned Value to look at what a call by name did to it.
class SuperfontTest : public LibraryTest {
 protected:
  void TearDown() override {
    // A name can be in the list more than once, since tests make fonts again under a name already
    // used. The existence check lets the second entry pass after the first has deleted the font.
    for (const std::string& name : made_)
      if (Lib(qvl_Script_zavadizi_font_exists, name.c_str()).Bool()) Lib(qvl_Script_zavadizi_font_delete, name.c_str());
    LibraryTest::TearDown();
  }

  // A font record holding `codes`; each row's separation field is marker + its index, so that a copied
  // column can be told from its source; its line height is `height`.
  Value MakeFont(const char* name, std::initializer_list<int> codes, double marker, double height = 10,
                 const Value& msdf = false) {
    // The constructor is fetched from the global that holds it and gets the name, the number of
    // glyphs and the MSDF flag. The number must match `codes`, because the loop below writes one
    // grid row per code. Nothing else here registers the font, so later calls by name depend on
    // the constructor doing it.
    const Value font = Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_font"}), name,
                                                 double(codes.size()), msdf});
    made_.push_back(name);
    const Value grid = Target(font, v_grid);
    int row = 0;
    for (int code : codes) {
      // Zeroing comes first so that the three fields set afterwards survive. With codes {65, 66}
      // and marker 100, row 0 ends up with separation 100 and row 1 with 101.
      for (int field = 0; field < 19; ++field) Call("ds_grid_set", {grid, row, field, 0});
      Call("ds_grid_set", {grid, row, int(kGlyphUnicode), code});
      Call("ds_grid_set", {grid, row, int(kGlyphFontHeight), height});
      Call("ds_grid_set", {grid, row, int(kGlyphSeparation), marker + row});
      // The map is what ties a code to its grid row; a code listed twice would point to its last
      // row only.
      Call("ds_map_set", {Target(font, v_glyphs), code, row});
      ++row;
    }
    // The line height is held twice, in each glyph's row and on the font, and the copy functions
    // are tested on both, so the two must agree here.
    Target(font, v_height) = height;
    return font;
  }
  // Creates the superfont through the public function, then fetches its struct from the font map
  // by name, because the tests need the struct to read the grid and the glyph map.
  Value MakeSuper(const char* name) {
    Lib(qvl_Script_zavadizi_super_create, name);
    made_.push_back(name);
    return Call("ds_map_find_value", {Lib(qvl_Script___zavadizi_get_font_data_map), name});
  }
  // What the tests call a row is the grid's first coordinate, and the glyph field is the second.
  // This is why the number of rows is the grid's width.
  static double Cell(const Value& font, int row, int field) {
    return Call("ds_grid_get", {Target(font, v_grid), row, field}).Real();
  }
  // Counts grid rows, including the blank row 0 of a superfont and rows whose glyph was deleted.
  // It can therefore be larger than Count, which looks only at the map.
  static int Width(const Value& font) { return Call("ds_grid_width", {Target(font, v_grid)}).ToInt32(); }
  // Gives undefined for a code the font lacks, so tests check the Kind of the result where a glyph
  // should be absent.
  static Value RowOf(const Value& font, int code) { return Call("ds_map_find_value", {Target(font, v_glyphs), code}); }
  static int Count(const Value& font) { return Call("ds_map_size", {Target(font, v_glyphs)}).ToInt32(); }

  // Names of the fonts made by the running test, in order and with repeats, for TearDown.
  std::vector<std::string> made_;
};

TEST_F(SuperfontTest, GlyphArgumentsAreCopiedInOrderAsAppendedColumns) {
  // The separations run from 100 for code 70 to 106 for 0x3043, so each copied column can be
  // traced to one source glyph.
  const Value source = MakeFont("test_sf_source", {70, 65, 66, 0x4E00, 0x3041, 0x3042, 0x3043}, 100);
  const Value target = MakeSuper("test_sf_target");
  // A new superfont already has one grid row, the blank one, but no map entry. Its MSDF flag is
  // undefined rather than false, which marks a kind not yet decided.
  EXPECT_EQ(Width(target), 1);
  EXPECT_EQ(Count(target), 0);
  EXPECT_TRUE(Target(target, v_superfont).Get().Bool());
  EXPECT_TRUE(Target(target, v_runtime).Get().Bool());
  EXPECT_EQ(Target(target, v_msdf).Get().Kind(), uint32_t(kKindUndefined));

  // After the overwrite flag come the glyph arguments: a string gives each of its characters, a
  // number gives one code, and a two-element array gives a range with both ends included. So
  // {0x3041, 0x3043} brings in three glyphs.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_source", false, "AB", 0x4E00,
      testing_textlib::LibraryTest::Array({0x3041, 0x3043}), testing_textlib::LibraryTest::Array({70, 65}), true);
  // Copied in argument order: each appended after the blank row 0; the range [70, 65] copies nothing
  // and a value of another kind is ignored.
  const int expected[][2] = {{65, 1}, {66, 2}, {0x4E00, 3}, {0x3041, 4}, {0x3042, 5}, {0x3043, 6}};
  for (const auto& [code, row] : expected) {
    EXPECT_EQ(RowOf(target, code).Real(), row) << code;
    EXPECT_EQ(Cell(target, row, int(kGlyphUnicode)), code);
    // The source row is looked up through the source's own map, so the expected values are 101 for
    // code 65 up to 106 for 0x3043.
    EXPECT_EQ(Cell(target, row, int(kGlyphSeparation)), Cell(source, RowOf(source, code).ToInt32(), int(kGlyphSeparation)));
  }
  // Seven rows are the blank one plus six glyphs; the map has no entry for the blank row.
  EXPECT_EQ(Width(target), 7);
  EXPECT_EQ(Count(target), 6);
  // Code 70 was named only as the start of the backwards range. Its absence shows that the ends
  // are not swapped and that the start alone is not copied either.
  EXPECT_EQ(RowOf(target, 70).Kind(), uint32_t(kKindUndefined));
  EXPECT_FALSE(Target(target, v_msdf).Get().Bool()) << "the first copy gives the superfont its kind";

  // A glyph the source lacks is warned about and the copy goes on.
  console.lines.clear();
  // C is missing from the source and F, code 70, is present. F lands in row 7, directly after the
  // six earlier glyphs, so the missing C uses up no row.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_source", false, "CF");
  EXPECT_EQ(console.Texts(), std::vector<std::string>{"Zavadizi: Warning! Glyph 67.0000 (C) not found in source font"});
  EXPECT_EQ(RowOf(target, 70).Real(), 7);

  // The target is the first name and the source the second; an unknown name in either place gives
  // the same message.
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_nope", false, "A"); }),
            Error("Font \"test_sf_nope\" not recognised"));
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_nope", "test_sf_source", false, "A"); }),
            Error("Font \"test_sf_nope\" not recognised"));
}

TEST_F(SuperfontTest, OverwriteReplacesAColumnInPlaceAndOtherwiseKeepsIt) {
  MakeFont("test_sf_first", {65, 66}, 100);
  MakeFont("test_sf_second", {66, 67}, 200);
  const Value target = MakeSuper("test_sf_target");
  // Puts A in row 1 with separation 100 and B in row 2 with 101. In the second font B has 200 and
  // C has 201, so the separation tells which font a B came from.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_first", false, "AB");
  // With overwriting off, the B already present is skipped and takes no row, which is why C gets
  // row 3 and not row 4.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_second", false, "BC");
  EXPECT_EQ(Cell(target, 2, int(kGlyphSeparation)), 101) << "B kept";
  EXPECT_EQ(RowOf(target, 67).Real(), 3) << "C appended";
  // Overwriting rewrites the grid row the map already points to. The width stays at 4: the blank
  // row, A, B and C.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_second", true, "B");
  EXPECT_EQ(RowOf(target, 66).Real(), 2) << "same column";
  EXPECT_EQ(Cell(target, 2, int(kGlyphSeparation)), 200) << "B replaced";
  EXPECT_EQ(Width(target), 4);
}

// A copy leaves every glyph, the old ones included, at the larger of the target's and the source's line
// height, and the target's height follows: a later copy from a lower font lowers nothing.
TEST_F(SuperfontTest, LineHeightOnlyRisesThroughCopies) {
  MakeFont("test_sf_tall", {65}, 100, 20);
  MakeFont("test_sf_low", {66}, 200, 10);
  MakeFont("test_sf_short", {67}, 300, 6);
  const Value target = MakeSuper("test_sf_target");
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_low", false, "B");
  EXPECT_EQ(Cell(target, 1, int(kGlyphFontHeight)), 10);
  // The source's height of 20 is above the target's 10, so B in row 1 and even the blank row 0 are
  // raised along with the new A in row 2.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_tall", false, "A");
  for (int row = 0; row < 3; ++row) EXPECT_EQ(Cell(target, row, int(kGlyphFontHeight)), 20) << row;
  EXPECT_EQ(Target(target, v_height).Get().Real(), 20);
  // Here the source is the lower one, with 6 against 20. C's own height is not kept: its row 3 is
  // stored at 20 like the others.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_short", false, "C");
  for (int row = 0; row < 4; ++row) EXPECT_EQ(Cell(target, row, int(kGlyphFontHeight)), 20) << row;
  EXPECT_EQ(Target(target, v_height).Get().Real(), 20);
}

TEST_F(SuperfontTest, FontsOfDifferentKindsOrRangesDoNotMix) {
  // One pairing of target and source settings with the message it must give. An empty message
  // means that the copy has to succeed.
  struct Case {
    Value targetMsdf, targetRange, sourceMsdf, sourceRange;
    std::string error;
  };
  const Value u = Value::Undefined();
  // The refusals come first, then the pairings that pass. An undefined source kind is refused,
  // while an undefined target kind is accepted and filled in from the source; likewise an MSDF
  // target without a pxrange accepts a source with 8.
  const Case cases[] = {
      {u, u, u, u, "Cannot determine if the source font is an MSDF font. Please add glyphs to it"},
      {false, u, true, 4, "Cannot mix standard/sprite fonts with MSDF fonts (target is not an MSDF font)"},
      {true, 4, false, u, "Cannot mix standard/sprite fonts with MSDF fonts (source is not an MSDF font)"},
      {true, 4, true, u, "Source font's MSDF pxrange must be defined before copying glyphs"},
      {true, 4, true, 8, "MSDF font pxrange must match (target = 4 vs. source = 8)"},
      {true, u, true, 8, ""},
      {false, u, false, u, ""},
      {u, u, true, 8, ""},
  };
  for (const Case& c : cases) {
    const Value target = MakeFont("test_sf_mix_target", {65}, 100, 10, c.targetMsdf);
    // The constructor call in MakeFont has no argument for the pxrange, so it is set on the struct
    // afterwards.
    Target(target, v_msdf_pxrange) = c.targetRange;
    const Value source = MakeFont("test_sf_mix_source", {66}, 200, 10, c.sourceMsdf);
    Target(source, v_msdf_pxrange) = c.sourceRange;
    // Both copy functions must apply the same checks. The source holds only B, so copying "B" and
    // copying everything have the same effect, and one set of expectations fits both.
    for (CompiledFunction copy : {qvl_Script_zavadizi_super_glyph_copy, qvl_Script_zavadizi_super_glyph_copy_all}) {
      const std::string error =
          ErrorOf([&] { Lib(copy, "test_sf_mix_target", "test_sf_mix_source", false, "B"); });
      EXPECT_EQ(error, c.error.empty() ? "" : Error(c.error)) << c.error;
      // B must be in the map exactly when no error is expected: a refused copy may not leave a
      // glyph behind.
      EXPECT_EQ(RowOf(target, 66).Kind() != uint32_t(kKindUndefined), c.error.empty()) << c.error;
      if (c.error.empty()) {
        // After a successful copy the target has the source's kind, also where it was undefined
        // before.
        EXPECT_TRUE(Target(target, v_msdf).Get() == c.sourceMsdf);
      }
      // Restores the target for the second function. Without this, the case with an undefined
      // target would start its second pass as MSDF, and B would already be present with
      // overwriting off, so its copy would prove nothing.
      Call("ds_map_delete", {Target(target, v_glyphs), 66});
      Target(target, v_msdf) = c.targetMsdf;
      Target(target, v_msdf_pxrange) = c.targetRange;
    }
  }
}

TEST_F(SuperfontTest, AnEmptySuperfontTakesTheKindOfItsFirstSource) {
  const Value four = MakeFont("test_sf_msdf4", {65}, 100, 10, true);
  Target(four, v_msdf_pxrange) = 4;
  const Value eight = MakeFont("test_sf_msdf8", {66}, 200, 10, true);
  Target(eight, v_msdf_pxrange) = 8;
  const Value target = MakeSuper("test_sf_target");
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_msdf4", false, "A");
  EXPECT_TRUE(Target(target, v_msdf).Get().Bool());
  EXPECT_EQ(Target(target, v_msdf_pxrange).Get().Real(), 4);
  // The refusal rests on the range of 4 that the first copy stored in the superfont; nothing in
  // the test sets it on the target directly.
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_msdf8", false, "B"); }),
            Error("MSDF font pxrange must match (target = 4 vs. source = 8)"));
  EXPECT_EQ(RowOf(target, 66).Kind(), uint32_t(kKindUndefined));
}

TEST_F(SuperfontTest, CreateClearDeleteAndCopyAll) {
  const Value source = MakeFont("test_sf_source", {65, 66, 67, 0x30, 0x31, 0x39, 0x3A}, 100, 12);
  const Value target = MakeSuper("test_sf_target");
  // Called without an overwrite flag, which the function accepts. The seven glyphs and the blank
  // row make a width of 8, and the font's height of 12 reaches the blank row too.
  Lib(qvl_Script_zavadizi_super_glyph_copy_all, "test_sf_target", "test_sf_source");
  EXPECT_EQ(Count(target), 7);
  EXPECT_EQ(Width(target), 8);
  EXPECT_EQ(Target(target, v_height).Get().Real(), 12);
  for (int row = 0; row < 8; ++row) EXPECT_EQ(Cell(target, row, int(kGlyphFontHeight)), 12) << row;

  // A second copy without overwriting changes nothing; with it, rows are rewritten in place.
  Call("ds_grid_set", {Target(target, v_grid), RowOf(target, 65).ToInt32(), int(kGlyphSeparation), -1});
  // The -1 written into A's separation is a mark: it survives this copy because A is already
  // present and overwriting is off.
  Lib(qvl_Script_zavadizi_super_glyph_copy_all, "test_sf_target", "test_sf_source", false);
  EXPECT_EQ(Width(target), 8);
  EXPECT_EQ(Cell(target, RowOf(target, 65).ToInt32(), int(kGlyphSeparation)), -1);
  // With overwriting on, A's column is taken from source row 0 again, so the mark gives way to
  // 100.
  Lib(qvl_Script_zavadizi_super_glyph_copy_all, "test_sf_target", "test_sf_source", true);
  EXPECT_EQ(Width(target), 8);
  EXPECT_EQ(Cell(target, RowOf(target, 65).ToInt32(), int(kGlyphSeparation)), 100);

  // Delete: a string's characters, a code, a range; a range running backwards removes nothing.
  Lib(qvl_Script_zavadizi_super_glyph_delete, "test_sf_target", "AB", 0x43, LibraryTest::Array({0x3A, 0x30}));
  // A, B and C (0x43) are gone, leaving four of seven. Had the range from 0x3A to 0x30 been
  // swapped into order, none would be left.
  EXPECT_EQ(Count(target), 4);
  // The range includes both ends and may cover codes the font lacks, such as 0x32. It removes
  // 0x30, 0x31 and 0x39, and leaves 0x3A just outside it.
  Lib(qvl_Script_zavadizi_super_glyph_delete, "test_sf_target", LibraryTest::Array({0x30, 0x39}));
  EXPECT_EQ(Count(target), 1);
  EXPECT_EQ(RowOf(target, 0x3A).Kind(), uint32_t(kKindNumber));
  // Copying a deleted glyph again appends a row.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_sf_target", "test_sf_source", false, "A");
  // Deleting takes a glyph out of the map but leaves its grid row. The width was still 8, so A
  // returns in the new row 8 and its old row is not used again.
  EXPECT_EQ(RowOf(target, 65).Real(), 8);
  // Deleting from a font that is not a superfont is allowed; clearing it is not.
  Lib(qvl_Script_zavadizi_super_glyph_delete, "test_sf_source", "A");
  EXPECT_EQ(RowOf(source, 65).Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_super_clear, "test_sf_source"); }),
            Error("Cannot clear non-superfont fonts"));
  // The delete function words an unknown name differently from the clear function, so the two
  // messages are checked separately.
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_super_glyph_delete, "test_sf_nope", "A"); }),
            Error("Font \"test_sf_nope\" not found"));
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_super_clear, "test_sf_nope"); }),
            Error("Font \"test_sf_nope\" not recognised"));

  // Clearing empties the map and resets the height and the kind, so a next copy could decide the
  // kind anew. The 9 rows are the 8 from the full copy plus the one appended for A.
  Lib(qvl_Script_zavadizi_super_clear, "test_sf_target");
  EXPECT_EQ(Count(target), 0);
  EXPECT_EQ(Width(target), 9) << "the grid keeps its rows";
  EXPECT_EQ(Target(target, v_msdf).Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Target(target, v_height).Get().Real(), 0);

  // Creating a superfont under a taken name displaces that font.
  const Value again = MakeSuper("test_sf_target");
  // The name now leads to a different struct with only its blank row, while `target` still refers
  // to the old one.
  EXPECT_FALSE(again == target);
  EXPECT_EQ(Width(again), 1);
}

TEST_F(SuperfontTest, RemovedFunctionsStopWithWhatReplacedThem) {
  const std::pair<CompiledFunction, std::string> cases[] = {
      {qvl_Script_zavadizi_font_add_all,
       "zavadizi_font_add_all() has been fully deprecated - all standard fonts are automatically loaded on boot\n"
       "Additionally, you can delete all .td files from Included Files"},
      {qvl_Script_zavadizi_font_add,
       "zavadizi_font_add() has been fully deprecated - all standard fonts are automatically loaded on boot\n"
       "Additionally, you can delete all .td files from Included Files"},
      {qvl_Script_zavadizi_font_add_from_sprite,
       "zavadizi_font_add_from_sprite() has been fully deprecated\nPlease use QV's native font_add_sprite_ext()\n"
       "Space width can be customised with zavadizi_glyph_set() if required"},
      {qvl_Script_zavadizi_font_add_msdf,
       "zavadizi_font_add_msdf() has been fully deprecated\nPlease tag MSDF sprites with \"zavadizi msdf\" and rename "
       "your source JSON files to match the sprite's name"},
      {qvl_Script_zavadizi_font_bake_outline,
       "This function has been deprecated\nPlease use zavadizi_font_bake_outline_4dir() or "
       "zavadizi_font_bake_outline_8dir()"},
      {qvl_Script_zavadizi_font_combine,
       "zavadizi_font_combine() has been removed. Please use the font collaging functions instead:\n"
       "zavadizi_super_create()\nzavadizi_super_copy_all()\netc."},
  };
  for (const auto& [function, text] : cases) {
    EXPECT_EQ(ErrorOf([&] { Lib(function); }), Error(text));
    // The arguments an old call would pass make no difference: the message is the same as with
    // none.
    EXPECT_EQ(ErrorOf([&] { Lib(function, "fnt_sans", 12, true); }), Error(text));
  }
  // A game reaches them through the globals their files' global scripts set.
  for (const char* name : {"zavadizi_font_add_all", "zavadizi_font_add", "zavadizi_font_add_from_sprite",
                           "zavadizi_font_add_msdf", "zavadizi_font_bake_outline", "zavadizi_font_combine"}) {
    // The global holds a method value, so it is called through CallValue and not through Lib as
    // the compiled functions above are.
    const Value method = Call("variable_global_get", {name});
    // The caught text opens with "Zavadizi:" and a line break, ten characters, so the message
    // proper starts at position 10. The outline function's message does not begin with its name,
    // hence the other search text.
    EXPECT_EQ(ErrorOf([&] { script::CallValue(self_, self_, method); }).find(std::string(name) == "zavadizi_font_bake_outline"
                                                                                   ? "This function has been deprecated"
                                                                                   : name),
              size_t(10))
        << name;
  }
}

}  // namespace superfont_test
}  // namespace
