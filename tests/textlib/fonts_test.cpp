// Font records through the compiled scripts as a game calls them, on synthetic records made with the
// font class: kerning pairs, the record's four methods (copy, height, clear, destroy with its mends),
// and the public font functions (default font, exists, delete, scale, has character, bilinear).
#include "textlib_harness.h"

namespace {
namespace fonts_test {

using script::Target;
using script::Value;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;
using namespace testing_textlib::font_fields;

// Handles for members of a font record. Target pairs one with a record to read or assign that
// member, as the style tests do with the four style names.
script::Variable v_name("__name");
script::Variable v_style_regular("__style_regular");
script::Variable v_style_bold("__style_bold");
script::Variable v_style_italic("__style_italic");
script::Variable v_style_bold_italic("__style_bold_italic");
// These four name the record's methods. Target finds them through a record as if they were
// members, and Method below then calls what it finds.
script::Variable v_copy_to("__copy_to");
script::Variable v_calculate_font_height("__calculate_font_height");
script::Variable v_clear("__clear");
script::Variable v_destroy("__destroy");
// Belongs to the library's state struct, not to a font record, and is read only in the test of the
// default font.
script::Variable v_default_font("__default_font");

// One glyph row: code, x offset, width, height, separation.
struct Glyph {
  // Serves three times in MakeFont: as field 1 of the row, through chr as the text in field 0, and
  // as the key of the glyph map.
  int code;
  // One height fills both field 6 and field 7, and xOffset goes to field 3 and, negated, to field
  // 9.
  double xOffset, width, height, separation;
};

// Fixture that builds font records by hand, so that each test knows every metric it later reads
// back. Each record is registered in the library's font map under its name, and the fixture
// remembers those names to unregister them afterwards.
class FontsTest : public LibraryTest {
 protected:
  // Deletes by name whatever the test registered, then lets the base class finish. Deleting a name
  // that is no longer registered does nothing, so a test may delete its own fonts, and a name made
  // twice may stand twice in the list.
  void TearDown() override {
    for (const std::string& name : made_) Lib(qvl_Script_zavadizi_font_delete, name.c_str());
    LibraryTest::TearDown();
  }

  // new __zavadizi_class_font(name, glyphs, msdf), its rows filled as a loader fills them.
  Value MakeFont(const char* name, std::initializer_list<Glyph> glyphs, const Value& msdf = false) {
    // The glyph count fixes the width of the record's grid: two glyphs give a grid 2 wide and 19
    // high. The constructor also registers the record, so no further call is needed before the
    // public functions can find it.
    const Value font = Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_font"}), name,
                                                 double(glyphs.size()), msdf});
    // Noted at once, before the grid is filled, so the name is already on the clean-up list if a
    // later step fails.
    made_.push_back(name);
    const Value grid = Target(font, v_grid);
    // A glyph's row is the first coordinate of the grid and its field the second, so all grid
    // calls here pass row before field.
    int row = 0;
    for (const Glyph& g : glyphs) {
      // The position in this array is the field number. The leading 0 only fills place 0, since
      // the loop below starts at 1. For {'A', 1, 10, 14, 12}, field 3 is 1, field 5 is 10, fields
      // 6 and 7 are 14, field 8 is 12 and field 9 is -1. The texture coordinates in 12 to 15 are
      // binary fractions, so exact comparison works on them.
      const double fields[] = {0, double(g.code), 4, g.xOffset, 0, g.width, g.height, g.height, g.separation,
                               -g.xOffset, 1, -1, 0.25, 0.5, 0.125, 0.75};
      // Field 0 is text, so it is written apart from the array of doubles.
      Call("ds_grid_set", {grid, row, 0, Call("chr", {g.code})});
      for (int field = 1; field < 16; ++field) Call("ds_grid_set", {grid, row, field, fields[field]});
      // Fields 16 to 18 start undefined, as they do in a font converted from the game data. Tests
      // that need the MSDF range or the filtering flag set them by hand.
      for (int field = 16; field < 19; ++field) Call("ds_grid_set", {grid, row, field, Value::Undefined()});
      // Characters are looked up by code in this map, which gives the row. Without this entry the
      // grid row would exist but zavadizi_font_has_character would answer false.
      Call("ds_map_set", {Target(font, v_glyphs), g.code, row});
      ++row;
    }
    return font;
  }
  // font.method(args...), with the record as self.
  template <class... A>
  Value Method(const Value& font, const script::Variable& method, const A&... args) {
    // The method is fetched from the record at each call. This also reaches a record that no
    // registered name leads to any more, which the destroy test needs.
    return script::CallValue(font.Object(), self_, Target(font, method).Get(), args...);
  }
  // For numeric fields only. The text in field 0, the texture and the fields that may be undefined
  // are read with ds_grid_get and compared as values or by kind.
  static double Cell(const Value& font, int row, int field) {
    return Call("ds_grid_get", {Target(font, v_grid), row, field}).Real();
  }
  // The library's map from font name to record. Tests read it to see which record a name holds,
  // and one writes to it to give a record a second name.
  static Value FontDataMap() { return Lib(qvl_Script___zavadizi_get_font_data_map); }
  // Turns a script array of numbers into a vector, so that a whole array can be compared in one
  // expectation.
  static std::vector<double> Numbers(Value array) {
    std::vector<double> out;
    for (int32_t i = 0; i < Call("array_length", {array}).ToInt32(); ++i) out.push_back(script::At(array, i).Get().Real());
    return out;
  }
  static bool Registered(const char* name) { return Lib(qvl_Script_zavadizi_font_exists, name).Bool(); }

  // Names, not records, because deletion goes by name. A test that creates a name through rename
  // or duplicate must add it here itself, since only MakeFont does so on its own.
  std::vector<std::string> made_;
};

// ---- kerning ----

TEST_F(FontsTest, KerningPairsAreOrderedAndKeyedBySixteenBitsOfEachCode) {
  // The font has only a space glyph, yet pairs of A and V can be stored: kerning does not ask
  // whether the characters have glyphs.
  const Value font = MakeFont("test_kerning", {{32, 0, 4, 12, 5}});
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_kerning", "A", "V").Real(), 0) << "never stored";
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_set, "test_kerning", "A", "V", -2).Real(), -2);
  // The strings "A" and "V" are the codes 65 and 86, so both forms lead to the key (86 << 16) |
  // 65, which is 5636161.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_kerning", 65, 86).Real(), -2) << "a number is the code";
  // The order matters because the reversed pair has the key (65 << 16) | 86, which is 4259926 and
  // was not stored.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_kerning", "V", "A").Real(), 0) << "V A is another pair";
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_kerning", "AB", "VW").Real(), -2) << "first characters only";
  // The key: the following character in bits 16 to 31, the preceding one below, as a 64-bit integer.
  EXPECT_EQ(Call("ds_map_find_value", {Target(font, v_kerning), Value::Int64((86 << 16) | 65)}).Real(), -2);

  // Relative adds to the stored value, and a pair not yet stored counts as 0: 0 + 3 gives 3, then
  // 3 + 3 gives 6. The setter returns the value that results, not the amount passed in.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_set, "test_kerning", "V", "A", 3, true).Real(), 3);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_set, "test_kerning", "V", "A", 3, true).Real(), 6);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_set, "test_kerning", "V", "A", 5).Real(), 5) << "relative omitted";
  // An undefined relative argument counts as omitted, so the 1 replaces the 5 instead of making 6.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_set, "test_kerning", "V", "A", 1, Value::Undefined()).Real(), 1);

  // U+1F600 and U+F600 share their low 16 bits, so their pairs are one.
  Lib(qvl_Script_zavadizi_kerning_pair_set, "test_kerning", 0x1F600, "A", 7);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_kerning", 0xF600, "A").Real(), 7);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_kerning", "", "A").Real(), 0) << "an empty string is 0";

  // The unary plus turns each captureless lambda into a plain function pointer. Two lambdas have
  // two different types, and the braced list needs one common type for auto to be deduced.
  for (auto call : {+[] { Lib(qvl_Script_zavadizi_kerning_pair_get, "test_nope", "A", "V"); },
                    +[] { Lib(qvl_Script_zavadizi_kerning_pair_set, "test_nope", "A", "V", 1); }})
    EXPECT_EQ(ErrorOf(call), "Zavadizi:\nFont \"test_nope\" not recognised\n ");
}

// ---- the record ----

TEST_F(FontsTest, TheConstructorRegistersTheRecordWithItsDefaults) {
  // Two glyphs and a true MSDF flag, so that the grid width and the flag checked below must come
  // from the constructor's arguments.
  const Value font = MakeFont("test_record", {{32, 0, 4, 12, 5}, {'A', 1, 10, 14, 12}}, true);
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), "test_record"}), font);
  EXPECT_STREQ(Target(font, v_name).Get().Text(), "test_record");
  EXPECT_EQ(Call("ds_grid_width", {Target(font, v_grid)}).Real(), 2);
  EXPECT_EQ(Call("ds_grid_height", {Target(font, v_grid)}).Real(), 19);
  EXPECT_TRUE(Target(font, v_msdf).Get().Bool());
  EXPECT_EQ(Target(font, v_scale).Get().Real(), 1);
  // The height stays 0 until __calculate_font_height runs. Neither the constructor nor MakeFont
  // works it out, although the space row already holds 12.
  EXPECT_EQ(Target(font, v_height).Get().Real(), 0);
  EXPECT_EQ(Target(font, v_source_sprite).Get().Kind(), uint32_t(kKindUndefined));
  // The methods are shared statics, not members of the record.
  EXPECT_TRUE(Call("is_method", {Target(font, v_destroy)}).Bool());
  // The count shows that a method found through Target is not stored in each record, so copying or
  // listing members does not meet it.
  EXPECT_EQ(Call("variable_struct_names_count", {font}).Real(), 16) << "the 16 members, no method";

  // The height is that of the space glyph, 12, not of the tallest glyph, which is the A with 14.
  // The method both returns it and stores it in the record.
  EXPECT_EQ(Method(font, v_calculate_font_height).Real(), 12);
  EXPECT_EQ(Target(font, v_height).Get().Real(), 12);
  // A space of height 0 is a valid input and gives 0, unlike a font with no space at all.
  const Value flat = MakeFont("test_flat", {{32, 0, 4, 0, 5}});
  EXPECT_EQ(Method(flat, v_calculate_font_height).Real(), 0);
  const Value spaceless = MakeFont("test_spaceless", {{'A', 0, 4, 9, 5}});
  // Only the presence of an error is checked, because the message is the runtime's and not one of
  // the library's own texts.
  EXPECT_NE(ErrorOf([&] { Method(spaceless, v_calculate_font_height); }), "") << "no space glyph: a runtime error";
}

TEST_F(FontsTest, CopyToCopiesGlyphsIntoTheTargetsOwnGridAndSharesKerning) {
  // The target starts with fewer glyphs than the source, so the copy has to widen its grid from 1
  // to 2 and add the A to its map.
  const Value source = MakeFont("test_copy_source", {{32, 0, 4, 12, 5}, {'A', 1, 10, 14, 12}});
  const Value target = MakeFont("test_copy_target", {{32, 0, 3, 9, 4}});
  // Both records get a bold style with different names, so the check after the copy can tell
  // whether the source's overwrote the target's.
  Target(source, v_style_bold) = "test_source_bold";
  Target(target, v_style_bold) = "test_target_bold";
  // A duplicate gives the test a sprite of its own, one that may be deleted with the font without
  // touching sprite 0.
  const Value sprite = Call("sprite_duplicate", {0});
  ASSERT_TRUE(Call("sprite_exists", {sprite}).Bool());
  // A record that holds a source sprite owns it: deleting the font deletes the sprite too. That is
  // why the copy must not receive it.
  Target(source, v_source_sprite) = sprite;
  Lib(qvl_Script_zavadizi_kerning_pair_set, "test_copy_source", "A", "V", -2);

  // The last argument says whether the four style names are copied as well. With false the target
  // keeps its own.
  Method(source, v_copy_to, target, false);
  EXPECT_STREQ(Target(target, v_name).Get().Text(), "test_copy_target");
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), "test_copy_target"}), target);
  EXPECT_STREQ(Target(target, v_style_bold).Get().Text(), "test_target_bold") << "styles only when asked";
  // Comparing the handles shows that the target has its own grid and map. The write of 99 further
  // down proves the same for the contents.
  EXPECT_NE(Target(target, v_grid).Get(), Target(source, v_grid).Get());
  EXPECT_NE(Target(target, v_glyphs).Get(), Target(source, v_glyphs).Get());
  EXPECT_EQ(Call("ds_grid_width", {Target(target, v_grid)}).Real(), 2);
  EXPECT_EQ(Cell(target, 1, 5), 10);
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_font_has_character, "test_copy_target", "A").Bool());
  // Changes the A's width in the target only. If the two shared a grid, the source would read 99
  // here instead of 10.
  Call("ds_grid_set", {Target(target, v_grid), 1, 5, 99});
  EXPECT_EQ(Cell(source, 1, 5), 10) << "distinct grids";
  EXPECT_EQ(Target(target, v_kerning).Get(), Target(source, v_kerning).Get());
  // Written through the target and read through the source, then the other way round, so sharing
  // is shown in both directions.
  Lib(qvl_Script_zavadizi_kerning_pair_set, "test_copy_target", "V", "A", 4);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_copy_source", "V", "A").Real(), 4) << "shared kerning";
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_copy_target", "A", "V").Real(), -2);
  // The copy does not take the sprite its source owns: destroying it leaves the sprite alone.
  EXPECT_EQ(Target(target, v_source_sprite).Get().Kind(), uint32_t(kKindUndefined));
  // The copy goes first on purpose. Only while the source is still registered can the test see
  // that the copy's deletion spares the sprite.
  Lib(qvl_Script_zavadizi_font_delete, "test_copy_target");
  EXPECT_TRUE(Call("sprite_exists", {sprite}).Bool());
  Lib(qvl_Script_zavadizi_font_delete, "test_copy_source");
  EXPECT_FALSE(Call("sprite_exists", {sprite}).Bool()) << "the owner deletes its sprite";

  const Value a = MakeFont("test_copy_a", {{32, 0, 4, 12, 5}});
  const Value b = MakeFont("test_copy_b", {{32, 0, 4, 12, 5}});
  // Only the regular style is set, so the copy with styles should bring that one name across and
  // leave the bold one undefined.
  Target(a, v_style_regular) = "test_a_regular";
  Method(a, v_copy_to, b, true);
  EXPECT_STREQ(Target(b, v_style_regular).Get().Text(), "test_a_regular");
  EXPECT_EQ(Target(b, v_style_bold).Get().Kind(), uint32_t(kKindUndefined));
}

TEST_F(FontsTest, OnlyASuperfontIsCleared) {
  const Value font = MakeFont("test_clear", {{32, 0, 4, 12, 5}, {'A', 1, 10, 14, 12}}, true);
  // The MSDF range and the height get real values first, so that the reset after a successful
  // clear is visible.
  Target(font, v_msdf_pxrange) = 8;
  Method(font, v_calculate_font_height);
  // The refusal comes before any change is made: the A can still be found afterwards.
  EXPECT_EQ(ErrorOf([&] { Method(font, v_clear); }), "Zavadizi:\nCannot clear non-superfont fonts\n ");
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_font_has_character, "test_clear", "A").Bool()) << "nothing cleared";

  // The flag alone decides whether a record may be cleared, so setting it turns the same font into
  // one that __clear accepts.
  Target(font, v_superfont) = true;
  // Clearing empties the glyph map and resets the MSDF members and the height, but keeps the
  // superfont flag, so the record can be cleared again.
  Method(font, v_clear);
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_has_character, "test_clear", "A").Bool());
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_has_character, "test_clear", " ").Bool());
  EXPECT_EQ(Target(font, v_msdf).Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Target(font, v_msdf_pxrange).Get().Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(Target(font, v_height).Get().Real(), 0);
  EXPECT_TRUE(Target(font, v_superfont).Get().Bool());
  // The old rows are still in the grid, but no code leads to them. A glyph counts as present
  // through the map, not through the grid.
  EXPECT_EQ(Call("ds_grid_width", {Target(font, v_grid)}).Real(), 2) << "the grid stays";
}

TEST_F(FontsTest, DestroyRemovesEveryNameOfTheRecordAndNoOtherRecordsEntry) {
  // A record under two names (as a sprite font is) and a stranger.
  const Value twice = MakeFont("test_twice", {{32, 0, 4, 12, 5}});
  // The second name is written straight into the map. The record's own name member still says
  // test_twice, so deletion cannot rely on that member alone.
  Call("ds_map_set", {FontDataMap(), "__newfont_test", twice});
  const Value stranger = MakeFont("test_stranger", {{32, 0, 4, 12, 5}});
  // Deletes through the added name, and the record's own name must vanish as well. A name left
  // behind would lead to a record whose grid and maps are gone.
  Lib(qvl_Script_zavadizi_font_delete, "__newfont_test");
  EXPECT_FALSE(Registered("__newfont_test"));
  EXPECT_FALSE(Registered("test_twice")) << "the record's own name goes too";
  EXPECT_TRUE(Registered("test_stranger"));

  // A name constructed again holds the new record; the old record's destroy leaves it.
  const Value old = MakeFont("test_again", {{32, 0, 4, 12, 5}});
  // Constructing under a taken name replaces the map entry without destroying the record that held
  // it, so the old one is now reachable only through the variable.
  const Value fresh = MakeFont("test_again", {{32, 0, 4, 12, 5}});
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), "test_again"}), fresh);
  // Destroy removes the entries that hold this very record. The entry test_again has the same name
  // but holds the new record, so it stays.
  Method(old, v_destroy);
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), "test_again"}), fresh);
  // Finding the space shows that the new record's glyph map was untouched, not just its entry in
  // the font map.
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_font_has_character, "test_again", " ").Bool());
  Lib(qvl_Script_zavadizi_font_delete, "test_again");
  EXPECT_FALSE(Registered("test_again"));
  EXPECT_TRUE(Registered("test_stranger"));
  Lib(qvl_Script_zavadizi_font_delete, "test_never_registered");  // nothing, no message
  EXPECT_TRUE(console.lines.empty());
}

// A kerning map shared by a font and its copies lives while one of them is registered, and goes with
// the last; the map a copy's target gives up goes at once.
TEST_F(FontsTest, AKerningMapIsFreedWithItsLastOwner) {
  const auto alive = [](const Value& map) { return Call("ds_exists", {map, 1}).Bool(); };
  const Value single = MakeFont("test_kern_single", {{32, 0, 4, 12, 5}});
  // The handle is taken before the font is deleted, as it is needed afterwards to ask whether the
  // map still exists.
  const Value singleMap = Target(single, v_kerning);
  Lib(qvl_Script_zavadizi_font_delete, "test_kern_single");
  // Asked before any further record is made, so a new map that happened to get the same handle
  // could not be mistaken for the freed one.
  EXPECT_FALSE(alive(singleMap));

  const Value source = MakeFont("test_kern_source", {{32, 0, 4, 12, 5}});
  const Value shared = Target(source, v_kerning);
  Lib(qvl_Script_zavadizi_kerning_pair_set, "test_kern_source", "A", "V", -3);
  const Value target = MakeFont("test_kern_target", {{32, 0, 4, 12, 5}});
  // Read before the copy, because __copy_to replaces this member with the source's map and the old
  // handle would then be lost.
  const Value given = Target(target, v_kerning);
  Method(source, v_copy_to, target, false);
  EXPECT_FALSE(alive(given)) << "the target's own map has no other owner";
  // The duplicate is not made by MakeFont, so its name is added by hand, and before the call that
  // creates it.
  made_.push_back("test_kern_copy");
  // Duplicates the target, not the source, so the third owner got the shared map through a copy of
  // a copy.
  Lib(qvl_Script_zavadizi_font_duplicate, "test_kern_target", "test_kern_copy");

  // Deleted in any order, the shared map stays until the last of the three goes.
  for (const char* name : {"test_kern_target", "test_kern_source"}) {
    Lib(qvl_Script_zavadizi_font_delete, name);
    // An assertion, not an expectation, since the next line reads a pair from this map and makes
    // no sense if it is freed.
    ASSERT_TRUE(alive(shared)) << name;
    EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_kern_copy", "A", "V").Real(), -3) << name;
  }
  Lib(qvl_Script_zavadizi_font_delete, "test_kern_copy");
  // With no registered font left that holds it, the map goes together with the last deletion.
  EXPECT_FALSE(alive(shared));
  EXPECT_TRUE(console.lines.empty());
}

// ---- font management ----

TEST_F(FontsTest, TheDefaultFontIsANameAndNothingElse) {
  // The state struct is fetched so that the stored name can also be read directly, after the
  // refused calls below.
  const Value state = Lib(qvl_Script___zavadizi_get_state);
  Lib(qvl_Script_zavadizi_font_set_default, "test_no_such_font");
  EXPECT_STREQ(Lib(qvl_Script_zavadizi_font_get_default).Text(), "test_no_such_font") << "not checked";
  // A number and undefined are refused for their type alone, whereas any string is accepted, even
  // one that names no font.
  for (const Value& bad : {Value(3), Value::Undefined()})
    EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script_zavadizi_font_set_default, bad); }),
              "Zavadizi:\nThe default font should be defined using its name as a string.\n(Input was an invalid "
              "datatype)\n ");
  // The refused calls left the earlier name in place.
  EXPECT_STREQ(Target(state, v_default_font).Get().Text(), "test_no_such_font");
  // Puts the start-up default back, because the clean-up of this fixture deletes fonts but does
  // not reset the default, and other tests expect the fallback font.
  Lib(qvl_Script_zavadizi_font_set_default, "zavadizi_fallback_font");
}

TEST_F(FontsTest, ScalingMultipliesTheMetricsAndNothingElse) {
  const Value font = MakeFont("test_scale", {{32, 0, 4, 12, 5}, {'A', 1, 10, 14, 12}});
  // Gives the A an MSDF range by hand, since MakeFont leaves field 16 undefined and there would be
  // nothing to see staying the same.
  Call("ds_grid_set", {Target(font, v_grid), 1, 16, 6});
  Lib(qvl_Script_zavadizi_font_scale, "test_scale", 2);
  // Each metric of the A is doubled: offset 1 to 2, width 10 to 20, height 14 to 28, separation 12
  // to 24, negated offset -1 to -2 and the glyph's own scale 1 to 2.
  EXPECT_EQ(Cell(font, 1, 3), 2);
  EXPECT_EQ(Cell(font, 1, 5), 20);
  EXPECT_EQ(Cell(font, 1, 6), 28);
  EXPECT_EQ(Cell(font, 1, 8), 24);
  EXPECT_EQ(Cell(font, 1, 9), -2);
  EXPECT_EQ(Cell(font, 1, 10), 2);
  // The code and the texture coordinates must not move with the scale: a scaled code would name
  // another character, and scaled coordinates another part of the texture.
  EXPECT_EQ(Cell(font, 1, 1), 'A');
  EXPECT_EQ(Cell(font, 1, 12), 0.25);
  EXPECT_EQ(Cell(font, 1, 15), 0.75);
  EXPECT_EQ(Cell(font, 1, 16), 6) << "the MSDF range stays";
  EXPECT_EQ(Target(font, v_scale).Get().Real(), 2);
  // Follows the scaled space glyph: 12 times 2 is 24.
  EXPECT_EQ(Target(font, v_height).Get().Real(), 24) << "the height worked out again";
  Lib(qvl_Script_zavadizi_font_scale, "test_scale", 2);
  // The factor applies to the current values, not to the original ones: width 20 becomes 40 and
  // the record's scale 2 becomes 4. A second call with 1 would therefore not undo the first.
  EXPECT_EQ(Cell(font, 1, 5), 40) << "cumulative";
  EXPECT_EQ(Target(font, v_scale).Get().Real(), 4);
}

TEST_F(FontsTest, HasCharacterAndBilinearFiltering) {
  MakeFont("test_chars", {{32, 0, 4, 12, 5}, {'A', 1, 10, 14, 12}, {0x3042, 1, 10, 14, 12}});
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_font_has_character, "test_chars", "AZ").Bool()) << "the first character";
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_has_character, "test_chars", "ZA").Bool());
  // These three bytes are the UTF-8 form of U+3042, so the first character is taken by code point
  // and not by byte.
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_font_has_character, "test_chars", "\xE3\x81\x82").Bool());

  const Value msdf = MakeFont("test_bilinear", {{32, 0, 4, 12, 5}, {'A', 1, 10, 14, 12}, {'B', 1, 10, 14, 12}}, true);
  // Sets the filtering field to true for all three glyphs, so the false expected next can only
  // come from the call under test.
  Call("ds_grid_set_region", {Target(msdf, v_grid), 0, 18, 2, 18, true});
  // An explicit false is stored as false, while leaving the argument out stores undefined. The two
  // are different states, which is why the checks compare the value and the kind.
  Lib(qvl_Script_zavadizi_font_force_bilinear_filtering, "test_bilinear", false);
  // All rows are checked, as a region written one row too short would miss the last glyph.
  for (int row = 0; row < 3; ++row)
    EXPECT_EQ(Call("ds_grid_get", {Target(msdf, v_grid), row, 18}), Value(false)) << row;
  Lib(qvl_Script_zavadizi_font_force_bilinear_filtering, "test_bilinear");
  EXPECT_EQ(Call("ds_grid_get", {Target(msdf, v_grid), 2, 18}).Kind(), uint32_t(kKindUndefined));

  // A font without glyphs has nothing to scale or filter.
  MakeFont("test_empty", {});
  // With no glyphs there are no rows to write, and the call must return without an error.
  Lib(qvl_Script_zavadizi_font_force_bilinear_filtering, "test_empty", true);
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_has_character, "test_empty", " ").Bool());

  for (auto call : {+[] { Lib(qvl_Script_zavadizi_font_scale, "test_nope", 2); },
                    +[] { Lib(qvl_Script_zavadizi_font_has_character, "test_nope", "A"); },
                    +[] { Lib(qvl_Script_zavadizi_font_force_bilinear_filtering, "test_nope", true); }})
    EXPECT_EQ(ErrorOf(call), "Zavadizi:\nFont \"test_nope\" not recognised\n ");
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_exists, "test_nope").Bool());
}

// ---- renaming, duplicates, style families, glyph ranges ----

TEST_F(FontsTest, RenamingMovesTheRecordItsNameAndTheDefaultFont) {
  const Value font = MakeFont("test_rename_old", {{32, 0, 4, 12, 5}});
  made_.push_back("test_rename_new");
  // Sets the default to the font about to be renamed. The default is only a name, so the rename
  // has to update it or it would point at nothing.
  Lib(qvl_Script_zavadizi_font_set_default, "test_rename_old");
  Lib(qvl_Script_zavadizi_font_rename, "test_rename_old", "test_rename_new");
  EXPECT_STREQ(Lib(qvl_Script_zavadizi_font_get_default).Text(), "test_rename_new");
  EXPECT_FALSE(Registered("test_rename_old"));
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), "test_rename_new"}), font);
  EXPECT_STREQ(Target(font, v_name).Get().Text(), "test_rename_new") << "the record's own name moves with it";
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_font_has_character, "test_rename_old", " "); }),
            "Zavadizi:\nFont \"test_rename_old\" not recognised\n ");
  Lib(qvl_Script_zavadizi_font_set_default, "zavadizi_fallback_font");

  // A font registered later under the old name survives the renamed font's destruction.
  const Value later = MakeFont("test_rename_old", {{32, 0, 4, 12, 5}});
  Lib(qvl_Script_zavadizi_font_delete, "test_rename_new");
  EXPECT_FALSE(Registered("test_rename_new"));
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), "test_rename_old"}), later);

  // To its own name: kept. Onto another font's name: that name now holds the renamed record.
  Lib(qvl_Script_zavadizi_font_rename, "test_rename_old", "test_rename_old");
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), "test_rename_old"}), later);
  const Value b = MakeFont("test_rename_b", {{32, 0, 4, 12, 5}});
  // The name test_rename_b already holds another record. No error is raised, and its entry is
  // replaced by the renamed one.
  Lib(qvl_Script_zavadizi_font_rename, "test_rename_old", "test_rename_b");
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), "test_rename_b"}), later);
  EXPECT_FALSE(Registered("test_rename_old"));
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_font_rename, "test_nope", "test_other"); }),
            "Zavadizi:\nFont \"test_nope\" not recognised\n ");
}

TEST_F(FontsTest, ADuplicateHasItsOwnGlyphsAndSharesKerningAndStyles) {
  const Value source = MakeFont("test_dup_source", {{32, 0, 4, 12, 5}, {'A', 1, 10, 14, 12}}, true);
  Target(source, v_style_bold) = "test_dup_bold";
  made_.push_back("test_dup_copy");
  // Unlike __copy_to with false, duplicating creates and registers the new record itself and
  // carries the style names over.
  Lib(qvl_Script_zavadizi_font_duplicate, "test_dup_source", "test_dup_copy");
  const Value copy = Call("ds_map_find_value", {FontDataMap(), "test_dup_copy"});
  ASSERT_EQ(copy.Kind(), uint32_t(kKindStruct));
  EXPECT_STREQ(Target(copy, v_name).Get().Text(), "test_dup_copy");
  // The copy is marked as made at run time, though the source was built by calling the constructor
  // directly.
  EXPECT_TRUE(Target(copy, v_runtime).Get().Bool());
  EXPECT_TRUE(Target(copy, v_msdf).Get().Bool());
  EXPECT_STREQ(Target(copy, v_style_bold).Get().Text(), "test_dup_bold");
  EXPECT_EQ(Cell(copy, 1, 5), 10);
  // Changes the width in the copy and then reads the source, to show that the glyph rows are not
  // shared.
  Call("ds_grid_set", {Target(copy, v_grid), 1, 5, 77});
  EXPECT_EQ(Cell(source, 1, 5), 10);
  // Kerning, in contrast, is one map: a pair set through the copy is seen by the source.
  Lib(qvl_Script_zavadizi_kerning_pair_set, "test_dup_copy", "A", "A", 9);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "test_dup_source", "A", "A").Real(), 9);
  EXPECT_STREQ(Lib(qvl_Script_zavadizi_font_get_default).Text(), "zavadizi_fallback_font");

  // A taken name is refused, whether it belongs to another copy or to the source itself, so
  // duplicating cannot replace a font as renaming can.
  for (const char* taken : {"test_dup_copy", "test_dup_source"}) {
    const std::string expected = std::string("Zavadizi:\nFont \"") + taken + "\" already exists\n ";
    EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script_zavadizi_font_duplicate, "test_dup_source", taken); }), expected);
  }
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_font_duplicate, "test_nope", "test_other"); }),
            "Zavadizi:\nFont \"test_nope\" not recognised\n ");
  // The failed duplicate must not leave its new name registered.
  EXPECT_FALSE(Registered("test_other"));
}

TEST_F(FontsTest, AStyleFamilyIsCarriedByEachRegisteredMember) {
  const Value r = MakeFont("test_family_r", {{32, 0, 4, 12, 5}});
  const Value b = MakeFont("test_family_b", {{32, 0, 4, 12, 5}});
  const Value outside = MakeFont("test_family_outside", {{32, 0, 4, 12, 5}});
  // The 5 is not a string and leaves the italic style undefined. The last name belongs to no font,
  // yet it is stored as given, because names are not checked.
  Lib(qvl_Script_zavadizi_font_set_style_family, "test_family_r", "test_family_b", 5, "test_family_x");
  // Each registered member gets the whole family, its own name included, so the styles can be
  // followed from whichever member is in use.
  for (const Value& font : {r, b}) {
    EXPECT_STREQ(Target(font, v_style_regular).Get().Text(), "test_family_r");
    EXPECT_STREQ(Target(font, v_style_bold).Get().Text(), "test_family_b");
    EXPECT_EQ(Target(font, v_style_italic).Get().Kind(), uint32_t(kKindUndefined));
    EXPECT_STREQ(Target(font, v_style_bold_italic).Get().Text(), "test_family_x");
  }
  EXPECT_EQ(Target(outside, v_style_regular).Get().Kind(), uint32_t(kKindUndefined));
}

TEST_F(FontsTest, GlyphRangesAreTheRunsOfConsecutiveCodes) {
  // The codes are given out of order, so the function has to sort them before it looks for runs.
  MakeFont("test_ranges", {{34, 0, 1, 1, 1}, {32, 0, 1, 1, 1}, {33, 0, 1, 1, 1}, {36, 0, 1, 1, 1}, {160, 0, 1, 1, 1}});
  Value ranges = Lib(qvl_Script_zavadizi_font_get_glyph_ranges, "test_ranges");
  ASSERT_EQ(Call("array_length", {ranges}).Real(), 3);
  // Codes 32, 33 and 34 form one run. 35 is absent, so 36 starts a new run, and a single code is a
  // range with equal ends. Both ends are inclusive.
  const double expected[3][2] = {{32, 34}, {36, 36}, {160, 160}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Numbers(script::At(ranges, i).Get()), (std::vector<double>{expected[i][0], expected[i][1]}));
  // The second argument asks for the codes as text. The grouping stays the same, three ranges, and
  // only the form of the ends changes.
  Value hex = Lib(qvl_Script_zavadizi_font_get_glyph_ranges, "test_ranges", true);
  Value first = script::At(hex, 0).Get();
  // Each code as the runner writes a pointer.
  EXPECT_STREQ(script::At(first, 0).Get().Text(), Call("string", {Call("ptr", {32})}).Text());
  EXPECT_STREQ(script::At(first, 1).Get().Text(), Call("string", {Call("ptr", {34})}).Text());
  EXPECT_EQ(Call("array_length", {hex}).Real(), 3);

  // A font without glyphs gives an empty array, not an error.
  MakeFont("test_ranges_empty", {});
  EXPECT_EQ(Call("array_length", {Lib(qvl_Script_zavadizi_font_get_glyph_ranges, "test_ranges_empty")}).Real(), 0);
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_font_get_glyph_ranges, "test_nope"); }),
            "Zavadizi:\nFont \"test_nope\" not recognised\n ");
}

// ---- glyph properties ----

TEST_F(FontsTest, GlyphPropertiesKeepTheSpaceGlyphsTwinsInStep) {
  const Value font = MakeFont("test_glyphs", {{32, 0, 4, 12, 5}, {'A', 1, 10, 14, 12}, {'B', 2, 9, 13, 11}});
  // Rows follow the order of the list passed to MakeFont.
  const int space = 0, a = 1, b = 2;
  EXPECT_EQ(Lib(qvl_Script_zavadizi_glyph_get, "test_glyphs", "AB", 5).Real(), 10) << "the first character";
  EXPECT_EQ(Lib(qvl_Script_zavadizi_glyph_get, "test_glyphs", 66, 8).Real(), 11) << "a code point";

  // The separation and width of a space are kept equal. For the other glyphs, setting one leaves
  // the other alone.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_glyph_set, "test_glyphs", " ", 8, 12).Real(), 12);
  EXPECT_EQ(Cell(font, space, 8), 12);
  EXPECT_EQ(Cell(font, space, 5), 12) << "width follows separation";
  EXPECT_EQ(Cell(font, a, 8), 12);
  // Field 7 is shared by the whole font, so a change in separation must not reach it.
  EXPECT_EQ(Cell(font, a, 7), 14) << "nothing else changes";

  // Field 7 of every glyph repeats the height of the space, so this one call writes 30 to field 6
  // of the space, to field 7 of all three rows and to the font's height. The A keeps its own
  // height of 14 in field 6.
  Lib(qvl_Script_zavadizi_glyph_set, "test_glyphs", " ", 6, 30);
  for (int row : {space, a, b}) EXPECT_EQ(Cell(font, row, 7), 30) << row;
  EXPECT_EQ(Cell(font, space, 6), 30);
  EXPECT_EQ(Cell(font, a, 6), 14);
  EXPECT_EQ(Target(font, v_height).Get().Real(), 30) << "the font height worked out again";

  // The A's offset is 1, so a relative 2 gives 3, and the result is returned.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_glyph_set, "test_glyphs", "A", 3, 2, true).Real(), 3) << "relative";
  // With "all", the relative amount is added to each glyph's own value: 0, 3 and 2 become 1, 4 and
  // 3.
  Lib(qvl_Script_zavadizi_glyph_set, "test_glyphs", "all", 3, 1, true);
  EXPECT_EQ(Cell(font, space, 3), 1);
  EXPECT_EQ(Cell(font, a, 3), 4);
  EXPECT_EQ(Cell(font, b, 3), 3);
  // The number -3 selects all glyphs just as the word does. There is no single result to report,
  // so the call returns undefined.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_glyph_set, "test_glyphs", -3, 5, 10).Kind(), uint32_t(kKindUndefined));
  for (int row : {space, a, b}) EXPECT_EQ(Cell(font, row, 5), 10) << row;
  // The twin rule also holds when all glyphs are set at once: width 10 moves the space's
  // separation from 12 to 10, while the A's stays 12.
  EXPECT_EQ(Cell(font, space, 8), 10) << "the space's separation follows its width";
  EXPECT_EQ(Cell(font, a, 8), 12);
  // The link works from the other side too: field 7 set for all writes the space's own height and
  // the font's height.
  Lib(qvl_Script_zavadizi_glyph_set, "test_glyphs", "all", 7, 20);
  EXPECT_EQ(Cell(font, space, 6), 20);
  EXPECT_EQ(Target(font, v_height).Get().Real(), 20);

  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_glyph_get, "test_glyphs", "Z", 5); }),
            "Zavadizi:\nCharacter \"Z\" not found for font \"test_glyphs\"\n ");
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_glyph_set, "test_glyphs", "Z", 5, 1); }),
            "Zavadizi:\nCharacter \"Z\" not found for font \"test_glyphs\"\n ");
  // Setting all glyphs needs the space even for a property like the width, because the space's
  // twin fields must be updated with it.
  MakeFont("test_glyphs_spaceless", {{'A', 1, 10, 14, 12}});
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_glyph_set, "test_glyphs_spaceless", "all", 5, 1); }),
            "Zavadizi:\nSpace character not found for font \"test_glyphs_spaceless\"\n ");
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script_zavadizi_glyph_get, "test_nope", "A", 5); }),
            "Zavadizi:\nFont \"test_nope\" not recognised\n ");
}

// ---- fonts of the game data ----

TEST_F(FontsTest, StartUpConvertsTheGamesFontsUpToTheFirstGap) {
  // None of these fonts is made by the test: they are registered when the library starts on the
  // game data.
  for (const char* name : {"zavadizi_fallback_font", "fnt_sans", "fnt_krutidev"}) EXPECT_TRUE(Registered(name)) << name;
  EXPECT_FALSE(Registered("fnt_skipped")) << "tagged to be skipped, in any case";
  EXPECT_FALSE(Registered("__newfont_packed")) << "named as a run-time font";
  EXPECT_FALSE(Registered("fnt_after_gap")) << "after the gap";
  EXPECT_STREQ(Lib(qvl_Script_zavadizi_font_get_default).Text(), "zavadizi_fallback_font");
}

TEST_F(FontsTest, AConvertedGlyphHoldsItsMetricsClassAndTexture) {
  const Value font = Call("ds_map_find_value", {FontDataMap(), "fnt_sans"});
  ASSERT_EQ(font.Kind(), uint32_t(kKindStruct));
  // The expected values are read from the runner's own description of the same font, so the test
  // holds no metrics of its own.
  const Value info = Call("font_get_info", {1});
  // The page of the font itself, though an object bears the font's name.
  const Value texture = Call("font_get_texture", {1});
  // The size of one texel turns pixel positions on the texture page into coordinates between 0 and
  // 1.
  const double tw = Call("texture_get_texel_width", {texture}).Real();
  const double th = Call("texture_get_texel_height", {texture}).Real();
  const Value glyphs = Call("variable_struct_get", {info, "glyphs"});
  // Each case gives the class expected in field 2: the letter and the digit share 4, the space has
  // 0 and the exclamation mark 1.
  const struct {
    const char* member;
    int code;
    double bidi;
  } cases[] = {{"A", 'A', 4}, {" ", ' ', 0}, {"!", '!', 1}, {"7", '7', 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    const Value glyph = Call("variable_struct_get", {glyphs, c.member});
    const auto field = [&](const char* name) { return Call("variable_struct_get", {glyph, name}).Real(); };
    // An absent key would give undefined, so the kind is asserted before the value is used as a
    // row number.
    const Value rowValue = Call("ds_map_find_value", {Target(font, v_glyphs), c.code});
    ASSERT_EQ(rowValue.Kind(), uint32_t(kKindNumber));
    const int row = rowValue.ToInt32();
    // All the cases are ASCII, so the text of the character is a single byte.
    EXPECT_STREQ(Call("ds_grid_get", {Target(font, v_grid), row, 0}).Text(), std::string(1, char(c.code)).c_str());
    EXPECT_EQ(Cell(font, row, 1), c.code);
    EXPECT_EQ(Cell(font, row, 2), c.bidi);
    EXPECT_EQ(Cell(font, row, 3), field("offset"));
    EXPECT_EQ(Cell(font, row, 4), 0);
    EXPECT_EQ(Cell(font, row, 5), field("w"));
    EXPECT_EQ(Cell(font, row, 6), field("h"));
    EXPECT_EQ(Cell(font, row, 7), field("h"));
    EXPECT_EQ(Cell(font, row, 8), field("shift"));
    EXPECT_EQ(Cell(font, row, 9), -field("offset"));
    EXPECT_EQ(Cell(font, row, 10), 1);
    EXPECT_EQ(Call("ds_grid_get", {Target(font, v_grid), row, 11}), texture);
    // The left edge is x times the texel width and the right edge adds the glyph's width in the
    // same units. These are products of fractions, hence the comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(Cell(font, row, 12), field("x") * tw);
    EXPECT_DOUBLE_EQ(Cell(font, row, 13), field("x") * tw + field("w") * tw);
    EXPECT_DOUBLE_EQ(Cell(font, row, 14), field("y") * th);
    EXPECT_DOUBLE_EQ(Cell(font, row, 15), field("y") * th + field("h") * th);
    for (int f = 16; f < 19; ++f)
      EXPECT_EQ(Call("ds_grid_get", {Target(font, v_grid), row, f}).Kind(), uint32_t(kKindUndefined)) << f;
  }
  // The packed space takes the line's height, which is above the font's size of 24: the glyphs were
  // not made smaller than that size, so no scale-up is applied.
  const Value space = Call("variable_struct_get", {glyphs, " "});
  // The space's height becomes the font's height, as with the records built by hand.
  const double spaceHeight = Call("variable_struct_get", {space, "h"}).Real();
  EXPECT_GT(spaceHeight, 24);
  EXPECT_EQ(Target(font, v_height).Get().Real(), spaceHeight);
  EXPECT_EQ(Target(font, v_scale).Get().Real(), 1);

  // Every kerning pair of the game data, this glyph following the other.
  Value names = Call("variable_struct_get_names", {glyphs});
  // Counts the pairs compared, so the test cannot pass merely because the loops found nothing.
  int pairs = 0;
  for (int32_t i = 0; i < Call("array_length", {names}).ToInt32(); ++i) {
    const Value glyph = Call("variable_struct_get", {glyphs, script::At(names, i).Get()});
    Value kerning = Call("variable_struct_get", {glyph, "kerning"});
    // Glyphs without a kerning list are skipped.
    if (kerning.Kind() != kKindArray) continue;
    const Value code = Call("variable_struct_get", {glyph, "char"});
    // The list alternates between a preceding code and an amount. An entry 65, -2 under the V
    // means that A followed by V moves by -2. The k + 1 bound keeps the loop from reading past a
    // list of odd length.
    for (int32_t k = 0; k + 1 < Call("array_length", {kerning}).ToInt32(); k += 2, ++pairs)
      EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "fnt_sans", script::At(kerning, k).Get(), code),
                script::At(kerning, k + 1).Get());
  }
  EXPECT_GT(pairs, 0) << "DejaVu Sans has kerning";
}

TEST_F(FontsTest, AKrutidevFontShiftsEveryGlyphButTheSpace) {
  const Value font = Call("ds_map_find_value", {FontDataMap(), "fnt_krutidev"});
  EXPECT_TRUE(Target(font, v_is_krutidev).Get().Bool());
  const Value glyphs = Target(font, v_glyphs);
  // The space keeps its code 32, so the lookups that rely on it, such as the one for the font
  // height, still work.
  const int space = Call("ds_map_find_value", {glyphs, 32}).ToInt32();
  EXPECT_EQ(Cell(font, space, 1), 32);
  EXPECT_EQ(Cell(font, space, 2), 0);
  EXPECT_FALSE(Call("ds_map_exists", {glyphs, 'A'}).Bool());
  // The other glyphs are stored 65535 above their plain code: the A, 65, becomes 65600, in the map
  // as well as in field 1.
  const int a = Call("ds_map_find_value", {glyphs, 'A' + 65535}).ToInt32();
  EXPECT_EQ(Cell(font, a, 1), 'A' + 65535);
  // The shifted glyph gets class 5, where the A of an ordinary font gets 4.
  EXPECT_EQ(Cell(font, a, 2), 5);
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_has_character, "fnt_krutidev", "A").Bool()) << "not by its plain code";
}

TEST_F(FontsTest, ConvertingAFontAgainReplacesItsRecordWithAWarning) {
  // The old record and one kerning value are kept before the conversion, to tell the new record
  // apart and to compare its contents.
  const Value before = Call("ds_map_find_value", {FontDataMap(), "fnt_sans"});
  const Value kerning = Lib(qvl_Script_zavadizi_kerning_pair_get, "fnt_sans", "A", "V");
  // Font 1 is fnt_sans, already converted at start-up, so its name is taken when this call runs.
  Lib(qvl_Script___zavadizi_font_add_from_project, 1);
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi: Warning! A font for \"fnt_sans\" has already been "
                                                       "added. Destroying the old font and creating a new one"}));
  const Value after = Call("ds_map_find_value", {FontDataMap(), "fnt_sans"});
  // The name now holds a different record, yet kerning and glyphs match, since both are read again
  // from the game data.
  EXPECT_NE(after, before);
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "fnt_sans", "A", "V"), kerning);
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_font_has_character, "fnt_sans", "A").Bool());
  // Destroying the old record on the way must leave the default font alone.
  EXPECT_STREQ(Lib(qvl_Script_zavadizi_font_get_default).Text(), "zavadizi_fallback_font");
}

TEST_F(FontsTest, AFontThatCannotBeReadIsReportedByName) {
  const std::string error = ErrorOf([] { Lib(qvl_Script___zavadizi_font_add_from_project, 5); });
  // A search from the end limited to position 0 tests that the text starts this way. The font's
  // name follows the quote and is not compared.
  EXPECT_EQ(error.rfind("Zavadizi:\nThere was an error whilst reading \"", 0), 0u) << error;
  EXPECT_NE(error.find("\nPlease reimport the font into Quorvel and reset character ranges\nIf this issue persists, "
                       "please report it\n "),
            std::string::npos)
      << error;
}

TEST_F(FontsTest, EachFontFilePublishesItsFunctions) {
  // Each function must be found in a global variable of its own name and be callable from there,
  // which is also how MakeFont reaches the font class.
  for (const char* name :
       {"__zavadizi_class_font", "__zavadizi_font_add_from_project", "__zavadizi_font_add_all_from_project",
        "zavadizi_kerning_pair_get", "zavadizi_kerning_pair_set", "zavadizi_font_set_default",
        "zavadizi_font_exists", "zavadizi_font_delete", "zavadizi_font_rename", "zavadizi_font_duplicate",
        "zavadizi_font_set_style_family", "zavadizi_font_get_glyph_ranges", "zavadizi_glyph_get", "zavadizi_glyph_set", "zavadizi_font_scale", "zavadizi_font_has_character",
        "zavadizi_font_force_bilinear_filtering"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Call("is_method", {Call("variable_global_get", {name})}).Bool());
  }
}

}  // namespace fonts_test
}  // namespace
