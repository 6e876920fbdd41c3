// The font loaders through the compiled scripts as a game calls them: sprite fonts (proportional,
// monospaced, the space beyond the frames, page reuse, Krutidev, twice), MSDF fonts (the start-up's
// atlas, exact rows of a written description, kerning, the synthesised space, the file's two names
// and its faults), and the game-data loader on synthetic records (CJK and full-width classes,
// kerning, space heights against the nominal size).
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "textlib_harness.h"

namespace {
namespace font_loaders_test {

using script::At;
using script::Target;
using script::Value;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;
using namespace testing_textlib::font_fields;

// Declared here for its id: static_get takes it to reach the function's static
// `_tex_index_lookup_map`, which the texture tests read and change.
script::Function fn_add_sprite_common("qvl_Script___zavadizi_font_add_sprite_common");

// A sentinel that compares equal to itself, so ExpectColumn can pick it out with ==. That leaves
// NaN free to mean "not checked", which == could not detect.
constexpr double kUndefined = -1e300;  // a cell expected to be undefined

// Shared set-up for the loader tests. A loader files a record (a struct) in the font data map
// under one or two names; the record's glyph map turns a character code into a grid column, and
// the grid's rows are that glyph's fields. The helpers follow this path from name to cell. Tests
// list what they create in `made_` and `files_`, and TearDown undoes it, because the font data map
// outlives a single test.
class FontLoadersTest : public LibraryTest {
 protected:
  // Runs after a failed ASSERT too, so a broken test does not leave its font to the next one,
  // where it would cause an "already been added" warning. A listed name may no longer be
  // registered by now: the faults test ends with its font gone, so the delete has to accept that.
  void TearDown() override {
    for (const std::string& name : made_) Lib(qvl_Script_zavadizi_font_delete, name.c_str());
    for (const std::string& file : files_) testing_textlib::fs::remove(testing_textlib::GameFolder() / file);
    LibraryTest::TearDown();
  }

  static Value FontDataMap() { return Lib(qvl_Script___zavadizi_get_font_data_map); }
  // Gives undefined when the name is not registered, which is why several tests assert the struct
  // kind before they use the record.
  static Value Record(const char* name) { return Call("ds_map_find_value", {FontDataMap(), name}); }
  static bool Registered(const Value& name) { return Lib(qvl_Script_zavadizi_font_exists, name).Bool(); }
  static Value Asset(const char* name) { return Call("asset_get_index", {name}); }
  // Keeps the cell's own kind, for fields that hold text, a boolean, a texture or undefined. Cell
  // below turns the same cell into a number.
  static Value CellValue(const Value& font, int column, int field) {
    return Call("ds_grid_get", {Target(font, v_grid), column, field});
  }
  static double Cell(const Value& font, int column, int field) { return CellValue(font, column, field).Real(); }
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a missing
  // glyph the test therefore carries on with whatever the value converts to, and later failures in
  // that test may only follow from this one.
  static int Column(const Value& font, double code) {
    const Value column = Call("ds_map_find_value", {Target(font, v_glyphs), code});
    EXPECT_EQ(column.Kind(), uint32_t(kKindNumber)) << "no glyph " << code;
    return column.ToInt32();
  }
  // Every name under which `font` is registered.
  static std::vector<std::string> NamesOf(const Value& font) {
    std::vector<std::string> names;
    Value keys = Call("ds_map_keys_to_array", {FontDataMap()});
    // Searches by record and not by name, so an empty result proves that no name at all still
    // leads to a replaced record.
    for (int32_t i = 0; i < Call("array_length", {keys}).ToInt32(); ++i)
      if (Call("ds_map_find_value", {FontDataMap(), At(keys, i).Get()}) == font) names.push_back(At(keys, i).Get().Text());
    // A ds_map promises no key order, so the names are sorted before tests compare them with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file beside the game (an included file), removed after the test.
  void WriteIncluded(const std::string& name, const std::string& text) {
    // The stream is a temporary: it is closed, and its text written out, at the end of this
    // statement, before a loader can open the file. A second call with the same name overwrites
    // the file.
    std::ofstream(testing_textlib::GameFolder() / name, std::ios::binary) << text;
    files_.push_back(name);
  }
  static std::vector<double> Uvs(const Value& sprite, int image) {
    Value uvs = Call("sprite_get_uvs", {sprite, image});
    std::vector<double> out;
    for (int i = 0; i < 8; ++i) out.push_back(At(uvs, i).Get().Real());
    return out;
  }
  // sprite_get_uvs widened from the trimmed image to the whole sprite image.
  static std::vector<double> WidenedUvs(const Value& sprite) {
    std::vector<double> uv = Uvs(sprite, 0);
    const Value texture = Call("sprite_get_texture", {sprite, 0});
    const double tw = Call("texture_get_texel_width", {texture}).Real();
    const double th = Call("texture_get_texel_height", {texture}).Real();
    const double w = Call("sprite_get_width", {sprite}).Real(), h = Call("sprite_get_height", {sprite}).Real();
    // Elements 4 and 5 are the pixels trimmed from the left and top, 6 and 7 the shares of the
    // width and height that were kept. An untrimmed image has 0, 0, 1, 1 there and its coordinates
    // come back unchanged; with 2 pixels trimmed on the left, the left edge moves out by two
    // texels.
    uv[0] -= tw * uv[4];
    uv[1] -= th * uv[5];
    uv[2] += tw * w * (1 - uv[6]);
    uv[3] += th * h * (1 - uv[7]);
    return uv;
  }
  // Fields 0 to 18 of a column against `expected` (kUndefined: undefined; NaN: not checked).
  static void ExpectColumn(const Value& font, int column, const std::vector<double>& expected) {
    // Starts at 1 because field 0 is the glyph's text and would not compare as a number. The list
    // may stop early: the fields past its end are then not checked.
    for (size_t field = 1; field < expected.size(); ++field) {
      const Value cell = CellValue(font, column, int(field));
      if (std::isnan(expected[field])) continue;
      if (expected[field] == kUndefined) {
        EXPECT_EQ(cell.Kind(), uint32_t(kKindUndefined)) << "field " << field;
      } else {
        // The expected coordinates are computed here in floating point, perhaps in another order
        // than the loader's, so they are compared within a tolerance.
        EXPECT_NEAR(cell.Real(), expected[field], 1e-9) << "field " << field;
      }
    }
  }

  // Font names to delete. Tests add the name before they call the loader, so that a load which
  // fails halfway is cleaned up as well.
  std::vector<std::string> made_;
  std::vector<std::string> files_;
};

// NaN, which ExpectColumn skips. It stands in for field 0, which is text, and for field 11, the
// texture, which tests compare as a value of its own kind.
const double kAny = std::nan("");

// ---- sprite fonts ----

TEST_F(FontLoadersTest, AProportionalSpriteFontTakesEachFramesCropAndMeasuresTheSpaceFromTheBox) {
  const Value sprite = Asset("spr_font_abc");
  made_.push_back("spr_font_abc");
  const Value font = Lib(qvl_Script___zavadizi_font_add_sprite, sprite, 'A', true, 1);
  ASSERT_TRUE(Call("font_exists", {font}).Bool());
  const Value record = Record("spr_font_abc");
  ASSERT_EQ(record.Kind(), uint32_t(kKindStruct));
  const std::string runnerName = Call("font_get_name", {font}).Text();
  EXPECT_EQ(runnerName.rfind("__newfont", 0), 0u) << runnerName;
  // The expected list is in sorted order: the underscore of "__newfont" comes before the "s" of
  // "spr_font_abc".
  EXPECT_EQ(NamesOf(record), (std::vector<std::string>{runnerName, "spr_font_abc"})) << "both names";
  EXPECT_FALSE(Target(record, v_msdf).Get().Bool());

  Value frames = Call("variable_struct_get", {Call("sprite_get_info", {sprite}), "frames"});
  for (int image = 0; image < 3; ++image) {
    SCOPED_TRACE(image);
    const Value frame = At(frames, image);
    const auto member = [&](const char* name) { return Call("variable_struct_get", {frame, name}).Real(); };
    const font_fixtures::Ink& ink = font_fixtures::kFrameInk[image];
    // The fixture's ink bounds are inclusive, hence the plus one: ink from column 2 to column 5 is
    // 4 pixels wide. Checked first, because the rows below are built from the crop and would mean
    // little if the sprite had been cropped otherwise.
    ASSERT_EQ(member("crop_width"), ink.right - ink.left + 1) << "the fixture's frame, cropped";
    const std::vector<double> uv = Uvs(sprite, image);
    const int column = Column(record, 'A' + image);
    EXPECT_STREQ(CellValue(record, column, 0).Text(), std::string(1, char('A' + image)).c_str());
    // Field 8, the advance, is the crop's width plus the separation of 1, so each letter takes its
    // own width. Fields 12 to 15 go left, right, top, bottom, while sprite_get_uvs gives left,
    // top, right, bottom; hence the order uv[0], uv[2], uv[1], uv[3].
    ExpectColumn(record, column,
                 {kAny, double('A' + image), 4, -1, member("y_offset") - 2, member("crop_width"), member("crop_height"),
                  10, member("crop_width") + 1, 0, 1, kAny, uv[0], uv[2], uv[1], uv[3], kUndefined, kUndefined,
                  kUndefined});
    // The texture of the first frame seen on the frame's page.
    const Value lookup = Call("variable_struct_get", {Call("static_get", {double(fn_add_sprite_common.Id())}), "_tex_index_lookup_map"});
    // Read through the lookup and not from sprite_get_texture for this image: when frames share a
    // page, the stored texture may have come from another frame or an earlier font.
    EXPECT_EQ(CellValue(record, column, 11), Call("ds_map_find_value", {lookup, Call("variable_struct_get", {frame, "texture"})}));
  }
  // The runner's space is image 3, beyond the frames: the box's width plus one plus the separation.
  const double box = Call("sprite_get_bbox_right", {sprite}).Real() - Call("sprite_get_bbox_left", {sprite}).Real();
  const int space = Column(record, 32);
  // The space has the -1 and -2 of the letters' offsets but no frame offset, and its four texture
  // coordinates are 0. Its width and its advance are the same number.
  ExpectColumn(record, space, {kAny, 32, 0, -1, -2, box + 2, 10, 10, box + 2, 0, 1, kAny, 0, 0, 0, 0, kUndefined,
                               kUndefined, kUndefined});
  // The space holds the frame's page number itself, where a letter holds the texture that the
  // lookup gives for that number.
  EXPECT_EQ(CellValue(record, space, 11), Call("variable_struct_get", {At(frames, 0).Get(), "texture"}));
  EXPECT_EQ(Target(record, v_height).Get().Real(), 10);
  // A first add prints nothing. This counts on earlier tests having deleted their font of the same
  // name.
  EXPECT_TRUE(console.lines.empty());
}

// Without proportional spacing the letters share one advance, and each frame's ink keeps its place
// inside the cell: the frame's left offset goes into field 3 and its negative into field 9. Ink
// starting at column 2 gives 1 and -2.
TEST_F(FontLoadersTest, AMonospacedSpriteFontKeepsTheFrameOffsetsAndTheSpriteWidth) {
  const Value sprite = Asset("spr_font_abc");
  made_.push_back("spr_font_abc");
  // The string gives each frame its character in order, so image 0 is C and image 2 is A, and the
  // loop looks up 'C' - image. The reversed order shows that the string decides, not the code's
  // distance from a first character.
  Lib(qvl_Script___zavadizi_font_add_sprite_ext, sprite, "CBA", false, 2);
  const Value record = Record("spr_font_abc");
  Value frames = Call("variable_struct_get", {Call("sprite_get_info", {sprite}), "frames"});
  for (int image = 0; image < 3; ++image) {
    SCOPED_TRACE(image);
    const Value frame = At(frames, image);
    const double x = Call("variable_struct_get", {frame, "x_offset"}).Real();
    EXPECT_EQ(x, font_fixtures::kFrameInk[image].left);
    const int column = Column(record, 'C' - image);
    EXPECT_EQ(Cell(record, column, 3), x - 1);
    EXPECT_EQ(Cell(record, column, 9), -x);
    EXPECT_EQ(Cell(record, column, 8), 10) << "the sprite's width and the separation";
    EXPECT_EQ(Cell(record, column, 5), Call("variable_struct_get", {frame, "crop_width"}).Real());
  }
  const int space = Column(record, 32);
  // A letter's field 5 is its cropped width, but the space's is the full 10, equal to its advance,
  // so it fills one cell like the letters around it.
  EXPECT_EQ(Cell(record, space, 5), 10);
  EXPECT_EQ(Cell(record, space, 8), 10);
}

TEST_F(FontLoadersTest, AddingASpriteFontAgainReplacesTheRecordUnderBothNames) {
  const Value sprite = Asset("spr_font_abc");
  made_.push_back("spr_font_abc");
  const Value first = Lib(qvl_Script___zavadizi_font_add_sprite, sprite, 'A', true, 0);
  // The old record and its runner name are kept before the second add, since afterwards the font
  // data map no longer leads to either.
  const Value old = Record("spr_font_abc");
  const Value oldName = Call("font_get_name", {first});
  EXPECT_TRUE(console.lines.empty());
  const Value second = Lib(qvl_Script___zavadizi_font_add_sprite, sprite, 'A', true, 0);
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi: Warning! A spritefont for \"spr_font_abc\" has already "
                                                       "been added. Destroying the old spritefont and creating a new one"}));
  const Value fresh = Record("spr_font_abc");
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(Registered(oldName)) << "the old record's runner name goes with it";
  EXPECT_EQ(Call("ds_map_find_value", {FontDataMap(), Call("font_get_name", {second})}), fresh);
  EXPECT_TRUE(NamesOf(old).empty());

  // Deleting under the runner font's name takes the sprite's name too, and no other font's.
  Lib(qvl_Script_zavadizi_font_delete, Call("font_get_name", {second}));
  EXPECT_FALSE(Registered("spr_font_abc"));
  // The start-up's MSDF font is the bystander here: a delete that matched more than the one record
  // would remove it too.
  EXPECT_TRUE(Registered("spr_msdf"));
}

TEST_F(FontLoadersTest, GlyphsOnAPageAlreadySeenReuseItsTexture) {
  const Value sprite = Asset("spr_font_abc");
  made_.push_back("spr_font_abc");
  // Frame 0 alone, on a page not seen before: its page's texture is frame 0's. (Earlier fonts of this
  // process saw the page through whichever of the sprite's frames their glyphs reached first.)
  Lib(qvl_Script___zavadizi_font_add_sprite_ext, sprite, "A", true, 0);
  // A GML static gets its value when its function first runs, so this must come after the add
  // above. The struct belongs to the function and not to a font, so changes to the map stay in
  // force after the test.
  const Value statics = Call("static_get", {double(fn_add_sprite_common.Id())});
  const Value lookup = Call("variable_struct_get", {statics, "_tex_index_lookup_map"});
  Value frames = Call("variable_struct_get", {Call("sprite_get_info", {sprite}), "frames"});
  const Value page = Call("variable_struct_get", {At(frames, 0).Get(), "texture"});
  // Forgets the page, so that the next add has to fill the entry again from its own frame 0.
  Call("ds_map_delete", {lookup, page});
  Lib(qvl_Script___zavadizi_font_add_sprite_ext, sprite, "A", true, 0);
  const Value texture = Call("sprite_get_texture", {sprite, 0});
  EXPECT_EQ(Call("ds_map_find_value", {lookup, page}), texture);
  // A later font takes the page's texture from the lookup, not from the sprite.
  Call("ds_map_set", {lookup, page, 4242});
  // 4242 is no texture of this sprite, so finding it in the glyph's cell can only mean that the
  // loader took it from the lookup.
  Lib(qvl_Script___zavadizi_font_add_sprite, sprite, 'A', true, 0);
  EXPECT_EQ(Cell(Record("spr_font_abc"), Column(Record("spr_font_abc"), 'A'), 11), 4242);
  // Puts the real texture back. The map lives as long as the process, and later sprite fonts on
  // this page would otherwise be given 4242.
  Call("ds_map_set", {lookup, page, texture});
}

TEST_F(FontLoadersTest, AKrutidevSpriteFontShiftsItsGlyphsAndAFailedRunnerFontBuildsNothing) {
  made_.push_back("spr_font_abc");
  // The tag has to be on the sprite while the loader runs and is taken off straight after, because
  // the other tests load the same sprite and expect unshifted codes.
  Call("asset_add_tags", {"spr_font_abc", "Zavadizi Krutidev"});
  Lib(qvl_Script___zavadizi_font_add_sprite, Asset("spr_font_abc"), 'a', true, 0);
  Call("asset_remove_tags", {"spr_font_abc", "Zavadizi Krutidev"});
  const Value record = Record("spr_font_abc");
  EXPECT_TRUE(Target(record, v_is_krutidev).Get().Bool());
  // 'a' is 97, so its glyph is filed under 97 + 65535 = 65632. Looking up the plain "a" therefore
  // finds nothing, as the has_character check below confirms.
  const int a = Column(record, 'a' + 65535);
  EXPECT_EQ(Cell(record, a, 1), 'a' + 65535);
  EXPECT_EQ(Cell(record, a, 2), 5);
  EXPECT_EQ(Cell(record, Column(record, 32), 1), 32) << "the space is never shifted";
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_has_character, "spr_font_abc", "a").Bool());

  // Here -1 takes the place of the runner font's index. The common function hands it back and
  // registers no record, so a caller sees the same failure value that it passed in.
  EXPECT_EQ(Lib(qvl_Script___zavadizi_font_add_sprite_common, Asset("spr_plain"), -1, true, 0).Real(), -1);
  EXPECT_FALSE(Registered("spr_plain"));
  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script___zavadizi_font_add_sprite, 999, 'A', true, 0); }),
            "Trying to create font from non-existing sprite.");
  EXPECT_FALSE(Registered("spr_plain"));
}

// ---- MSDF fonts ----

TEST_F(FontLoadersTest, StartUpLoadsTheTaggedAtlasOnceForEachTag) {
  const Value record = Record("spr_msdf");
  ASSERT_EQ(record.Kind(), uint32_t(kKindStruct));
  EXPECT_TRUE(Target(record, v_msdf).Get().Bool());
  EXPECT_TRUE(Target(record, v_runtime).Get().Bool());
  EXPECT_EQ(Target(record, v_msdf_pxrange).Get().Real(), font_fixtures::kMsdfRange);
  EXPECT_EQ(NamesOf(record), (std::vector<std::string>{"spr_msdf"}));
  const std::string warning = "Zavadizi: Warning! An MSDF font for \"spr_msdf\" has already been added. Destroying "
                              "the old MSDF font and creating a new one";
  const std::vector<std::string>& lines = testing_textlib::StartupLines();
  // Each tag causes a load: the first is silent, the second finds the first's record and warns.
  // One warning therefore means two loads, and NamesOf above shows that a single name remains.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << "tagged with two of the forms";
  EXPECT_STREQ(Lib(qvl_Script_zavadizi_font_get_default).Text(), "zavadizi_fallback_font");

  // Each glyph as its description gives it.
  std::ifstream in(testing_textlib::GameFolder() / "spr_msdf.json");
  std::stringstream text;
  text << in.rdbuf();
  const Value description = Call("json_parse", {text.str().c_str()});
  Value glyphs = Call("variable_struct_get", {description, "glyphs"});
  const Value sprite = Asset("spr_msdf");
  // The atlas bounds count in pixels of the whole image, so the texture rectangle has to be
  // widened to the whole image before l / side and the like can be applied to it.
  const std::vector<double> uv = WidenedUvs(sprite);
  const double size = font_fixtures::kMsdfSize, range = font_fixtures::kMsdfRange, side = font_fixtures::kAtlasSide;
  const double line = size * font_fixtures::kMsdfLineHeight;
  const Value texture = Call("sprite_get_texture", {sprite, 0});
  int checked = 0;
  for (int32_t i = 0; i < Call("array_length", {glyphs}).ToInt32(); ++i) {
    const Value g = At(glyphs, i);
    const auto get = [&](const Value& s, const char* name) { return Call("variable_struct_get", {s, name}); };
    const double code = get(g, "unicode").Real();
    if (code == 32) continue;
    SCOPED_TRACE(code);
    const Value bounds = get(g, "atlasBounds"), plane = get(g, "planeBounds");
    // Each side of the rectangle is drawn in by one pixel. The description measures height upwards
    // from the atlas's bottom edge and the texture downwards from its top, so top and bottom are
    // subtracted from the side.
    const double l = get(bounds, "left").Real() + 1, t = side - get(bounds, "top").Real() + 1;
    const double r = get(bounds, "right").Real() - 1, b = side - get(bounds, "bottom").Real() - 1;
    // Plane bounds are in ems, with the vertical one measured upwards. At size 24 a top of 0.75 is
    // 18 pixels up, which becomes an offset of 24 - 18 = 6 down from the line's top.
    const double x = size * get(plane, "left").Real(), y = size - size * get(plane, "top").Real();
    const int column = Column(record, code);
    // Columns follow the order of the description's glyph list, with the space in its place among
    // them.
    EXPECT_EQ(column, i);
    // nearbyint rounds halves to the even number in the default rounding mode, like GML's round;
    // std::round would turn 6.5 into 7 where the library gives 6.
    ExpectColumn(record, column,
                 {kAny, code, 4, x, y, r - l, b - t, line, std::nearbyint(size * get(g, "advance").Real()),
                  1 - x - 0.5 * range, 1, kAny, uv[0] + (uv[2] - uv[0]) * l / side, uv[0] + (uv[2] - uv[0]) * r / side,
                  uv[1] + (uv[3] - uv[1]) * t / side, uv[1] + (uv[3] - uv[1]) * b / side, range, 0, 1});
    EXPECT_EQ(CellValue(record, column, 18), Value(true));
    EXPECT_EQ(CellValue(record, column, 11), texture);
    ++checked;
  }
  // Guards against a loop that passes because it compared nothing, for instance with an empty
  // glyph list.
  EXPECT_EQ(checked, 3);
  // The space: 0.3125 em is 7.5 pixels, rounded to the even 8; one line high.
  const int space = Column(record, 32);
  EXPECT_EQ(Cell(record, space, 8), 8);
  EXPECT_EQ(Cell(record, space, 5), 8);
  EXPECT_EQ(Cell(record, space, 6), line);
  EXPECT_EQ(Target(record, v_height).Get().Real(), line);
  // -0.0625 em is -1.5 pixels: -2.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "spr_msdf", "A", "V").Real(), -2);
}

// Each entry exercises one rule: V has no bounds, 19968 (0x4E00) is CJK, 65296 (0xFF10) is
// full-width, and there is no 32, so the space must be made up. At size 32 the kerning values come
// to -1.6, 0.5, -0.5 and 0.64, which covers rounding away from zero and rounding to nothing.
constexpr const char* kTableDescription = R"({
  "atlas": { "size": 32, "distanceRange": 4 }, "metrics": { "lineHeight": 1.25 },
  "glyphs": [
    { "unicode": 65, "advance": 0.6, "planeBounds": { "left": -0.05, "top": 0.8, "right": 0.5, "bottom": -0.1 },
      "atlasBounds": { "left": 10, "right": 30, "top": 50, "bottom": 20 } },
    { "unicode": 86, "advance": 0.5 },
    { "unicode": 19968, "advance": 1 },
    { "unicode": 65296, "advance": 1 } ],
  "kerning": [ { "unicode1": 65, "unicode2": 86, "advance": -0.05 },
               { "unicode1": 86, "unicode2": 65, "advance": 0.015625 },
               { "unicode1": 65, "unicode2": 65, "advance": -0.015625 },
               { "unicode1": 66, "unicode2": 86, "advance": 0.02 } ] })";

TEST_F(FontLoadersTest, AnMsdfDescriptionsRowsKerningAndSynthesisedSpace) {
  made_.push_back("spr_msdf_table");
  WriteIncluded("spr_msdf_table.json", kTableDescription);
  const Value sprite = Asset("spr_msdf_table");
  Lib(qvl_Script___zavadizi_font_add_msdf_from_project, sprite);
  // The whole console is compared, so the missing space is the one thing reported; the glyph
  // without bounds passes silently.
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi: Warning! Space character not found in character "
                                                       "set for MSDF font \"spr_msdf_table\""}));
  const Value record = Record("spr_msdf_table");
  ASSERT_EQ(record.Kind(), uint32_t(kKindStruct));
  const std::vector<double> uv = WidenedUvs(sprite);
  const Value texture = Call("sprite_get_texture", {sprite, 0});

  // Bounds 10, 30, 50, 20 on 256: the rectangle 11, 207, 29, 235. Plane -0.05 and 0.8 at 32: -1.6
  // and 6.4. Advance 19.2: 19.
  const int a = Column(record, 'A');
  // Width 29 - 11 = 18, height 235 - 207 = 28, line height 1.25 x 32 = 40. Field 9 is 1 - x - half
  // the range: 1 + 1.6 - 2 = 0.6.
  ExpectColumn(record, a,
               {kAny, 65, 4, -1.6, 6.4, 18, 28, 40, 19, 1 + 1.6 - 2, 1, kAny, uv[0] + (uv[2] - uv[0]) * 11 / 256,
                uv[0] + (uv[2] - uv[0]) * 29 / 256, uv[1] + (uv[3] - uv[1]) * 207 / 256,
                uv[1] + (uv[3] - uv[1]) * 235 / 256, 4, 0, 1});
  // Without bounds: an empty rectangle at the widened top-left corner, offsets 0, still an advance.
  ExpectColumn(record, Column(record, 'V'), {kAny, 86, 4, 0, 0, 0, 0, 40, 16, -1, 1, kAny, uv[0], uv[0], uv[1], uv[1]});
  EXPECT_EQ(Cell(record, Column(record, 0x4E00), 2), 3) << "CJK";
  // A code that the map lacks falls back to class 4, so the expected value is worked out from the
  // map and does not depend on whether this code is in it.
  const Value mapped = Call("ds_map_find_value", {Call("variable_struct_get", {Lib(qvl_Script___zavadizi_get_glyph_data), "__bidi_map"}), 0xFF10});
  EXPECT_EQ(Cell(record, Column(record, 0xFF10), 2), mapped.Kind() == kKindUndefined ? 4 : mapped.Real())
      << "between the full-width ranges: the bidi map's class";

  // The synthesised space: half a line wide, one line high, class 0, no coordinates.
  EXPECT_EQ(Call("ds_grid_width", {Target(record, v_grid)}).Real(), 5);
  const int space = Column(record, 32);
  EXPECT_EQ(space, 4);
  ExpectColumn(record, space, {kAny, 32, 0, 0, 0, 20, 40, 40, 20, 0, 1, kAny, 0, 0, 0, 0, kUndefined, kUndefined,
                               kUndefined});
  EXPECT_EQ(CellValue(record, space, 11), texture);
  EXPECT_EQ(Target(record, v_height).Get().Real(), 40);

  // -1.6 rounds to -2 under the key 86 x 65536 + 65; 0.5 and -0.5 round to 0 and are not stored.
  EXPECT_EQ(Call("ds_map_find_value", {Target(record, v_kerning), Value::Int64(86 * 65536 + 65)}).Real(), -2);
  // 0.02 x 32 = 0.64 rounds to 1. B has no glyph in this font, yet its pair is stored: the kerning
  // list is not filtered by the glyphs present.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "spr_msdf_table", "B", "V").Real(), 1);
  EXPECT_EQ(Call("ds_map_size", {Target(record, v_kerning)}).Real(), 2);

  // The management functions on it: scale leaves the range, bilinear turns off.
  Lib(qvl_Script_zavadizi_font_scale, "spr_msdf_table", 2);
  // The distance range stays at 4 while the glyph's width in the next check doubles from 18 to 36.
  EXPECT_EQ(Cell(record, a, 16), 4);
  EXPECT_EQ(Cell(record, a, 5), 36);
  Lib(qvl_Script_zavadizi_font_force_bilinear_filtering, "spr_msdf_table", false);
  EXPECT_EQ(CellValue(record, a, 18), Value(false));

  // Loaded again: the warning, and one record under the name.
  console.lines.clear();
  Lib(qvl_Script___zavadizi_font_add_msdf_from_project, sprite);
  // Looks at the first line alone, because this load reports the missing space again after the
  // warning.
  EXPECT_EQ(console.Texts().front(), "Zavadizi: Warning! An MSDF font for \"spr_msdf_table\" has already been added. "
                                     "Destroying the old MSDF font and creating a new one");
  // `record` still refers to the first load's struct, which must have lost its name to the new
  // one.
  EXPECT_TRUE(NamesOf(record).empty());
  EXPECT_EQ(NamesOf(Record("spr_msdf_table")), (std::vector<std::string>{"spr_msdf_table"}));
}

TEST_F(FontLoadersTest, AnMsdfDescriptionIsReadUnderEitherNameAndItsFaultsAreReported) {
  made_.push_back("spr_msdf_table");
  const Value sprite = Asset("spr_msdf_table");
  // Neither file may exist yet, which holds because the tests that write them have them removed in
  // TearDown.
  EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script___zavadizi_font_add_msdf_from_project, sprite); }),
            "Zavadizi:\nCould not find \"spr_msdf_table.json\"\nPlease add it to the project's Included Files\n ");
  EXPECT_FALSE(Registered("spr_msdf_table"));

  // The name without extension, when the one with it is missing; no kerning list: no pairs.
  WriteIncluded("spr_msdf_table", R"({ "atlas": { "size": 10, "distanceRange": 2 }, "metrics": { "lineHeight": 1 },
                                       "glyphs": [ { "unicode": 32, "advance": 0.4 } ] })");
  Lib(qvl_Script___zavadizi_font_add_msdf_from_project, sprite);
  ASSERT_TRUE(Registered("spr_msdf_table"));
  // 0.4 x 10 = 4; the space is the description's one glyph and so sits in column 0.
  EXPECT_EQ(Cell(Record("spr_msdf_table"), 0, 5), 4);
  EXPECT_EQ(Call("ds_map_size", {Target(Record("spr_msdf_table"), v_kerning)}).Real(), 0);

  // The parts are checked in the order atlas, metrics, glyphs, and a part of the wrong type counts
  // as missing: a number for the atlas, an object where the glyph array belongs. Text that is not
  // JSON ends at the first check. The last case gets as far as the glyphs without a distanceRange,
  // so leaving that out does not stop a load.
  const struct {
    const char* description;
    const char* error;
  } faults[] = {
      {R"({ "metrics": { "lineHeight": 1 }, "glyphs": [] })", "has no \"atlas\""},
      {R"({ "atlas": 3, "metrics": { "lineHeight": 1 }, "glyphs": [] })", "has no \"atlas\""},
      {R"({ "atlas": { "size": 10 }, "glyphs": [] })", "has no \"metrics\""},
      {R"({ "atlas": { "size": 10 }, "metrics": { "lineHeight": 1 }, "glyphs": { } })", "has no \"glyphs\""},
      {"not JSON at all", "has no \"atlas\""},
      {R"({ "atlas": { "size": 10 }, "metrics": { "lineHeight": 1 }, "glyphs": [ 7 ] })",
       "has a glyph that is not an object"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.description);
    // The valid file without extension is still there, so an error naming the .json file also
    // shows that the name with the extension is tried first.
    WriteIncluded("spr_msdf_table.json", fault.description);
    EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script___zavadizi_font_add_msdf_from_project, sprite); }),
              std::string("Zavadizi:\nThe MSDF font description \"spr_msdf_table.json\" ") + fault.error + "\n ");
    // On the first pass the valid font from above is still registered, so a load that fails takes
    // the old record away as well. Later passes start with none.
    EXPECT_FALSE(Registered("spr_msdf_table")) << "the earlier record was replaced, nothing new registered";
  }

  // A value of the wrong kind stops the load with the runtime's error; the half-made record goes.
  const double mapsBefore = Call("ds_map_create", {}).Real();
  Call("ds_map_destroy", {mapsBefore});
  WriteIncluded("spr_msdf_table.json", R"({ "atlas": { "size": 10 }, "metrics": { "lineHeight": 1 },
                                            "glyphs": [ { "unicode": 65, "advance": "wide" } ] })");
  EXPECT_NE(ErrorOf([&] { Lib(qvl_Script___zavadizi_font_add_msdf_from_project, sprite); }), "");
  EXPECT_FALSE(Registered("spr_msdf_table"));
  const double mapsAfter = Call("ds_map_create", {}).Real();
  Call("ds_map_destroy", {mapsAfter});
  EXPECT_EQ(mapsAfter, mapsBefore) << "the description's and the record's maps were freed";
}

TEST_F(FontLoadersTest, OnlySpritesMayCarryTheMsdfTag) {
  Call("asset_add_tags", {"fnt_ratio_24", "Zavadizi MSDF"});
  const std::string error = ErrorOf([] { Lib(qvl_Script___zavadizi_font_add_all_from_project); });
  // Taken off before the check, so that the asset is clear of the tag whatever the result. The
  // expected message has the tag in lower case, although it was added with capitals.
  Call("asset_remove_tags", {"fnt_ratio_24", "Zavadizi MSDF"});
  EXPECT_EQ(error, "Zavadizi:\n\"zavadizi msdf\" tag should only be applied to sprite assets (\"fnt_ratio_24\" had "
                   "the tag)\n ");
}

// ---- the game-data loader on synthetic records ----

TEST_F(FontLoadersTest, GameDataGlyphsGetTheirCjkAndFullWidthClassesAndKerning) {
  made_.push_back("fnt_cjk");
  Lib(qvl_Script___zavadizi_font_add_from_project, Asset("fnt_cjk"));
  const Value record = Record("fnt_cjk");
  ASSERT_EQ(record.Kind(), uint32_t(kKindStruct));
  const Value bidiMap = Call("variable_struct_get", {Lib(qvl_Script___zavadizi_get_glyph_data), "__bidi_map"});
  // The class a code gets when no CJK or full-width range claims it: the bidi map's, or 4 where
  // the map has none.
  const auto mapped = [&](double code) {
    const Value c = Call("ds_map_find_value", {bidiMap, code});
    return c.Kind() == kKindUndefined ? 4.0 : c.Real();
  };
  // Codes 0xFF10 and 0xFF65 lie between or beyond the full-width ranges and so take the mapped
  // class, as the ordinary letter A does. Codes inside a range have their class written out: 1 for
  // the marks such as 0x3001, 3 for 0x3042 and 0x4E00.
  const struct {
    double code, bidi;
  } cases[] = {{0x3001, 1}, {0x3042, 3}, {0x4E00, 3}, {0xFF01, 1}, {0xFF10, mapped(0xFF10)},
               {0xFF1A, 1}, {0xFF5B, 1}, {0xFF65, mapped(0xFF65)}, {'A', mapped('A')}, {32, 0}};
  for (const auto& c : cases) EXPECT_EQ(Cell(record, Column(record, c.code), 2), c.bidi) << c.code;
  // V's pairs: after A (-2) is kept, after the code 0 (5) is not.
  EXPECT_EQ(Lib(qvl_Script_zavadizi_kerning_pair_get, "fnt_cjk", "A", "V").Real(), -2);
  // A count of 1 proves that the pair with code 0 was dropped, which looking up A and V alone
  // would not show.
  EXPECT_EQ(Call("ds_map_size", {Target(record, v_kerning)}).Real(), 1);
}

// The scale is a ceiling, so it is a whole number: 2 when the nominal size is more than the
// space's height and at most twice it, 1 when it is no more. A warning goes with the scaled fonts
// alone.
TEST_F(FontLoadersTest, AGameDataFontIsScaledUpByTheCeilingOfSizeOverSpaceHeight) {
  const struct {
    const char* name;
    double scale, spaceHeight;
    bool warned;
  } cases[] = {{"fnt_cjk", 2, 24, true}, {"fnt_ratio_18", 2, 36, true}, {"fnt_ratio_24", 1, 24, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    made_.push_back(c.name);
    // The console gathers lines across the cases, so it is emptied before each load to make the
    // count below belong to one font.
    console.lines.clear();
    Lib(qvl_Script___zavadizi_font_add_from_project, Asset(c.name));
    const Value record = Record(c.name);
    EXPECT_EQ(Target(record, v_scale).Get().Real(), c.scale);
    EXPECT_EQ(Target(record, v_height).Get().Real(), c.spaceHeight);
    // The scale is kept twice, on the record and in field 10 of the glyph's column, and the two
    // have to agree.
    EXPECT_EQ(Cell(record, Column(record, 'A'), 10), c.scale);
    EXPECT_EQ(console.lines.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(console.lines[0].text.find("may have been scaled during compilation"), std::string::npos);
    }
  }
}

// The global variables carry the plain script names, without the `qvl_Script_` prefix of the
// compiled functions, and each must hold a method so that it can be called through the variable.
TEST_F(FontLoadersTest, EachLoaderFilePublishesItsFunctions) {
  for (const char* name : {"__zavadizi_font_add_sprite", "__zavadizi_font_add_sprite_ext",
                           "__zavadizi_font_add_sprite_common", "__zavadizi_font_add_msdf_from_project"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Call("is_method", {Call("variable_global_get", {name})}).Bool());
  }
}

}  // namespace font_loaders_test
}  // namespace
