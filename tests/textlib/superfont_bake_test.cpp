// Font bakes through the compiled scripts as a game calls them, drawn on the offscreen device: the
// checks and their messages, the page layout's edges, the pads and glyph data of the four effect
// bakes, and the baked page read back (a pass-through bake against its source's frames, an outline
// around each glyph in the colour given by name or by number), with the graphics state restored.
#include <cmath>

#include "textlib_harness.h"
#include "scripts/textlib/zavadizi_super.h"

namespace {
namespace superfont_bake_test {

using script::At;
using script::Target;
using script::Value;
using testing_textlib::Error;
using testing_textlib::ErrorOf;
using testing_textlib::kPassThroughShader;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;
using namespace testing_textlib::font_fields;

// A glyph of a synthetic font: its size and where it samples (undefined texture: a row no glyph
// draws).
struct Glyph {
  int code;
  double width, height;
  // An undefined texture keeps the row in the font's grid but out of its glyph map, as MakeFont
  // fills them.
  Value texture;
  // Texture coordinates, by default the whole texture. The order here is left, top, right, bottom,
  // while the grid wants left, right, top, bottom.
  double left = 0, top = 0, right = 1, bottom = 1;
  double xOffset = 0, yOffset = 0, separation = 0;
};

// Pixels read back: 0xAABBGGRR.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> abgr;
  // Pixels are stored row by row, so (3, 2) in an image 32 wide is element 2 * 32 + 3 = 67. A
  // position outside the image reads as 0, fully transparent, instead of indexing past the vector.
  uint32_t At(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0 : abgr[size_t(y * width + x)];
  }
  // The alpha is the top byte: 0xFF0000FF gives 255.
  static int Alpha(uint32_t p) { return int(p >> 24); }
};

// Fixture that builds synthetic source fonts, reads baked fonts back from the library's font map,
// and deletes by name what a test has registered. A test adds the name of a bake's target to made_
// itself; MakeFont does so for its own fonts.
class BakeTest : public LibraryTest {
 protected:
  // Deletes the fonts before the base class tears down, while the library can still be called. A
  // name may be listed for a bake that was refused, so the existence check comes before the
  // delete.
  void TearDown() override {
    for (const std::string& name : made_)
      if (Lib(qvl_Script_zavadizi_font_exists, name.c_str()).Bool()) Lib(qvl_Script_zavadizi_font_delete, name.c_str());
    LibraryTest::TearDown();
  }

  // Constructs a font through the library's own font class, then fills its grid with one row per
  // glyph and maps character codes to rows. The grid is sized from the glyph count at
  // construction, so the rows must match the list given here.
  Value MakeFont(const char* name, const std::vector<Glyph>& glyphs, const Value& msdf = false) {
    const Value font = Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_font"}), name,
                                                 double(glyphs.size()), msdf});
    made_.push_back(name);
    const Value grid = Target(font, v_grid);
    int row = 0;
    double height = 0;
    for (const Glyph& g : glyphs) {
      // The position in this array is the grid field's number, so the order must stay that of the
      // library's glyph fields. The glyph's height is used twice, for its own height and for its
      // font height.
      const Value fields[] = {Call("chr", {g.code}), g.code,   4,         g.xOffset, g.yOffset, g.width,   g.height,
                              g.height,              g.separation, 0,     1,         g.texture, g.left,    g.right,
                              g.top,                 g.bottom, Value::Undefined(), Value::Undefined(), true};
      for (int field = 0; field < 19; ++field) Call("ds_grid_set", {grid, row, field, fields[field]});
      // Maps the code to its row, which is how the bake's copy of the map can later be checked:
      // the second glyph of a font is found at row 1.
      if (!zavadizi::IsUndefined(g.texture)) Call("ds_map_set", {Target(font, v_glyphs), g.code, row});
      height = std::max(height, g.height);
      ++row;
    }
    // The font is as high as its tallest glyph, and 0 high when it has no glyphs.
    Target(font, v_height) = height;
    return font;
  }
  // The sprite font's three frames (A, B, C) as glyphs that sample them where they lie on their page.
  std::vector<Glyph> FrameGlyphs() {
    std::vector<Glyph> glyphs;
    for (int frame = 0; frame < 3; ++frame) {
      // The first four entries are the frame's edges in texture coordinates; entries 4 and 5 are
      // the pixels trimmed off its left and top when it was packed.
      Value uvs = Call("sprite_get_uvs", {Call("asset_get_index", {"spr_font_abc"}), frame});
      const Value texture = Call("sprite_get_texture", {Call("asset_get_index", {"spr_font_abc"}), frame});
      const double texelW = Call("texture_get_texel_width", {texture}).Real();
      const double texelH = Call("texture_get_texel_height", {texture}).Real();
      Glyph g{'A' + frame, 0, 0, texture};
      g.left = At(uvs, 0).Get().Real();
      g.top = At(uvs, 1).Get().Real();
      g.right = At(uvs, 2).Get().Real();
      g.bottom = At(uvs, 3).Get().Real();
      // Turns a span of texture coordinates into texels: a span of 0.25 with texels 1/32 wide is 8
      // texels. Rounding takes out the floating-point error, so that sizes can be compared
      // exactly.
      g.width = std::round((g.right - g.left) / texelW);
      g.height = std::round((g.bottom - g.top) / texelH);
      g.xOffset = At(uvs, 4).Get().Real();
      g.yOffset = At(uvs, 5).Get().Real();
      // The same for all three frames, so that the separation check after a bake can expect 9 plus
      // the effect's own amount.
      g.separation = 9;
      glyphs.push_back(g);
    }
    return glyphs;
  }
  // A registered font's record.
  static Value Font(const char* name) {
    // A name that is not in the map gives undefined, which is why callers check for a struct
    // before they read the grid.
    return Call("ds_map_find_value", {Lib(qvl_Script___zavadizi_get_font_data_map), name});
  }
  // Reads a numeric field only; the tests fetch the texture and the bilinear flag from the grid
  // directly.
  static double Cell(const Value& font, int row, int field) {
    return Call("ds_grid_get", {Target(font, v_grid), row, field}).Real();
  }
  // Where a baked glyph lies on its page, in page pixels: left, top, right, bottom.
  static std::array<double, 4> PageBox(const Value& font, int row, double page) {
    // The baked sprite may lie anywhere on a larger texture, so its own corner is subtracted and
    // its own span divided out. With the sprite from 0.5 to 1 and a page of 64, a glyph edge at
    // 0.625 is pixel 0.125 / 0.5 * 64 = 16. The page argument must be the size the bake was given,
    // or the result is scaled wrongly.
    Value uvs = Call("sprite_get_uvs", {Target(font, v_source_sprite).Get(), 0});
    const double u0 = At(uvs, 0).Get().Real(), v0 = At(uvs, 1).Get().Real();
    const double du = At(uvs, 2).Get().Real() - u0, dv = At(uvs, 3).Get().Real() - v0;
    return {std::round((Cell(font, row, int(kGlyphLeft)) - u0) / du * page),
            std::round((Cell(font, row, int(kGlyphTop)) - v0) / dv * page),
            std::round((Cell(font, row, int(kGlyphRight)) - u0) / du * page),
            std::round((Cell(font, row, int(kGlyphBottom)) - v0) / dv * page)};
  }
  // A sprite's frame drawn with its top left corner at (0, 0) onto a clear surface, nothing blended, and read back.
  static Image ReadSprite(const Value& sprite, int frame, int width, int height) {
    const Value surface = Call("surface_create", {width, height});
    Call("surface_set_target", {surface});
    Call("draw_clear_alpha", {0, 0});
    // With blending off the texels replace the cleared surface, so colour and alpha are read back
    // as they are stored. The earlier setting is kept and put back, because a test may be checking
    // it.
    const Value blend = Call("gpu_get_blendenable");
    Call("gpu_set_blendenable", {false});
    // Drawing at the sprite's own origin cancels the origin's shift and brings its top left corner
    // to (0, 0).
    Call("draw_sprite", {sprite, frame, Call("sprite_get_xoffset", {sprite}), Call("sprite_get_yoffset", {sprite})});
    Call("gpu_set_blendenable", {blend});
    Call("surface_reset_target");
    Image image{width, height, {}};
    // Rows on the outside, columns on the inside, to match the order in which Image::At indexes.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        image.abgr.push_back(uint32_t(Call("surface_getpixel_ext", {surface, x, y}).ToInt64()));
    Call("surface_free", {surface});
    return image;
  }

  std::vector<std::string> made_;
};

TEST_F(BakeTest, TheChecksRefuseBeforeAnythingIsMade) {
  MakeFont("test_bake_source", FrameGlyphs());
  MakeFont("test_bake_msdf", FrameGlyphs(), true);
  // No bake here should create this font; listing it clears it away should one do so after all.
  made_.push_back("test_bake_new");
  const auto bake = [](const Value& source, const Value& target) {
    // Returns the bake as a function to be run later by ErrorOf. It captures by value, since the
    // two parameters are gone by the time it runs.
    return [=] { Lib(qvl_Script_zavadizi_font_bake_shader, source, target, kPassThroughShader, 0, 0, 0, 0, 0, 0, false, 64); };
  };
  // The third case names a font that does not exist as both source and target, and expects the
  // message about sharing a name: that check must come before the search for the source.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {bake(5, "test_bake_new"), "Fonts should be specified using their name as a string.\n(Input was an invalid datatype)"},
      {bake("test_bake_source", Value::Undefined()),
       "Fonts should be specified using their name as a string.\n(Input was an invalid datatype)"},
      {bake("test_bake_new", "test_bake_new"), "Source font and new font cannot share the same name"},
      {bake("test_bake_nope", "test_bake_new"), "Source font \"test_bake_nope\" not found\n\"test_bake_new\" will not be available"},
      {bake("test_bake_msdf", "test_bake_new"), "Source font cannot be an MSDF font"},
      {[] { Lib(qvl_Script_zavadizi_font_bake_outline_4dir, "test_bake_source", "test_bake_new", "c_nope", false, 64); },
       "Colour \"c_nope\" not recognised"},
      {[] { Lib(qvl_Script_zavadizi_font_bake_outline_8dir, "test_bake_source", "test_bake_new", "c_nope", false); },
       "Colour \"c_nope\" not recognised"},
      {[] { Lib(qvl_Script_zavadizi_font_bake_outline_8dir_2px, "test_bake_source", "test_bake_new", "c_nope"); },
       "Colour \"c_nope\" not recognised"},
      {[] { Lib(qvl_Script_zavadizi_font_bake_shadow, "test_bake_source", "test_bake_new", 1, 1, "c_nope", 1, 0, false); },
       "Colour \"c_nope\" not recognised"},
  };
  for (const auto& [run, message] : cases) {
    EXPECT_EQ(ErrorOf(run), Error(message)) << message;
    EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_exists, "test_bake_new").Bool()) << message;
    // No shader may be left set after a refusal, or later drawing would go through it.
    EXPECT_EQ(Call("shader_current").Real(), -1) << message;
  }
}

// Cells run left to right and wrap when their right edge would reach the page's; a cell whose bottom
// would reach the page's bottom is refused, on a wrapped row too. A refused bake leaves the name with
// the font it had.
TEST_F(BakeTest, ThePageLayoutWrapsAtTheRightEdgeAndRefusesTheBottomEdge) {
  const Value texture = Call("sprite_get_texture", {Call("asset_get_index", {"spr_plain"}), 0});
  MakeFont("test_bake_wide", {{'a', 10, 6, texture}, {'b', 10, 6, texture}, {'c', 4, 4, Value::Undefined()}});
  made_.push_back("test_bake_new");
  // Even laid directly against 'a', 'b' would span 10 to 20 and reach the edge of the 20 pixel
  // page, so it starts a new row at y = 6, the height of the first. The row without a texture
  // takes part as well but is not looked up.
  Lib(qvl_Script_zavadizi_font_bake_shader, "test_bake_wide", "test_bake_new", kPassThroughShader, 0, 0, 0, 0, 0, 0,
      false, 20);
  const Value baked = Font("test_bake_new");
  ASSERT_EQ(baked.Kind(), uint32_t(kKindStruct));
  EXPECT_EQ(PageBox(baked, 0, 20), (std::array<double, 4>{0, 0, 10, 6}));
  EXPECT_EQ(PageBox(baked, 1, 20), (std::array<double, 4>{0, 6, 10, 12})) << "the right edge reached: a new row";
  EXPECT_TRUE(Target(baked, v_runtime).Get().Bool());

  // Registered under the name the next bake is to write to, so that a refusal can be seen to leave
  // this record in place.
  const Value old = MakeFont("test_bake_taken", {{'x', 2, 2, texture}});
  const std::string noSpace = Error("No space left on 20x20 texture page\nPlease increase the size of the texture page");
  // At y = 0 a glyph 20 high has its bottom at 20, exactly the page's edge, which already counts
  // as too far.
  MakeFont("test_bake_tall", {{'a', 10, 20, texture}});
  EXPECT_EQ(ErrorOf([] {
              Lib(qvl_Script_zavadizi_font_bake_shader, "test_bake_tall", "test_bake_taken", kPassThroughShader, 0, 0, 0,
                  0, 0, 0, false, 20);
            }),
            noSpace);
  EXPECT_TRUE(Font("test_bake_taken") == old) << "the name keeps its font";
  // 'a' fits with its bottom at 12; 'b' reaches the right edge, wraps to y = 12 and would end at
  // 24 on a page of 20.
  MakeFont("test_bake_rows", {{'a', 10, 12, texture}, {'b', 10, 12, texture}});
  EXPECT_EQ(ErrorOf([] {
              Lib(qvl_Script_zavadizi_font_bake_shader, "test_bake_rows", "test_bake_fresh", kPassThroughShader, 0, 0, 0,
                  0, 0, 0, false, 20);
            }),
            noSpace)
      << "the wrapped row reaches below the page";
  EXPECT_FALSE(Lib(qvl_Script_zavadizi_font_exists, "test_bake_fresh").Bool());
  EXPECT_EQ(Call("shader_current").Real(), -1);

  // A font without rows bakes to a font without rows on a blank page.
  MakeFont("test_bake_empty", {});
  made_.push_back("test_bake_blank");
  Lib(qvl_Script_zavadizi_font_bake_shader, "test_bake_empty", "test_bake_blank", kPassThroughShader, 0, 0, 0, 0, 0, 0,
      false, 16);
  const Value blank = Font("test_bake_blank");
  ASSERT_EQ(blank.Kind(), uint32_t(kKindStruct));
  // Glyph rows run along the grid's first index, so its width is the number of glyphs.
  EXPECT_EQ(Call("ds_grid_width", {Target(blank, v_grid)}).Real(), 0);
  const Value sprite = Target(blank, v_source_sprite);
  EXPECT_EQ(Call("sprite_get_width", {sprite}).Real(), 16);
  const Image page = ReadSprite(sprite, 0, 16, 16);
  for (uint32_t p : page.abgr) EXPECT_EQ(Image::Alpha(p), 0);

  // Left out, the page is 2048 pixels square.
  made_.push_back("test_bake_default");
  Lib(qvl_Script_zavadizi_font_bake_outline_4dir, "test_bake_wide", "test_bake_default", 0xFF);
  EXPECT_EQ(Call("sprite_get_width", {Target(Font("test_bake_default"), v_source_sprite)}).Real(), 2048);
}

// A bake refused for want of page frees the vertex buffer of every texture it had batched, not only the
// last one written.
TEST_F(BakeTest, ARefusedBakeFreesEveryBatch) {
  const Value plain = Call("sprite_get_texture", {Call("asset_get_index", {"spr_plain"}), 0});
  const Value surface = Call("surface_create", {8, 8});
  // A surface has a texture of its own, apart from the sprite's page, which gives the bake a
  // second texture to batch.
  const Value five = Call("surface_get_texture", {surface});
  ASSERT_FALSE(plain == five) << "two textures";
  // 'a' and 'b' start one batch each. 'c' goes back to the first texture, and at 30 high on a page
  // of 20 it brings about the refusal while both batches are open.
  MakeFont("test_bake_two", {{'a', 4, 4, plain}, {'b', 4, 4, five}, {'c', 4, 30, plain}});
  // Buffers take the lowest free index: the bake's two take the two lowest free now.
  const Value first = Call("vertex_create_buffer");
  // Both buffers exist at once and so have different indexes. Deleting them again leaves two known
  // free indexes for the bake to take.
  const Value second = Call("vertex_create_buffer");
  Call("vertex_delete_buffer", {first});
  Call("vertex_delete_buffer", {second});
  EXPECT_NE(ErrorOf([] {
              Lib(qvl_Script_zavadizi_font_bake_shader, "test_bake_two", "test_bake_fresh", kPassThroughShader, 0, 0, 0,
                  0, 0, 0, false, 20);
            }),
            "");
  // Deleting an index that is already free raises this error. Had the bake left one of its buffers
  // alive, the delete would succeed and the text would not be found.
  for (const Value& index : {first, second})
    EXPECT_NE(ErrorOf([&] { Call("vertex_delete_buffer", {index}); }).find("Invalid vertex buffer specified"),
              std::string::npos)
        << index.Real();
  // Freed only now, because a glyph of the font samples this surface's texture during the bake.
  Call("surface_free", {surface});
}

TEST_F(BakeTest, EachEffectGrowsTheGlyphsByItsPads) {
  const std::vector<Glyph> glyphs = FrameGlyphs();
  const Value source = MakeFont("test_bake_source", glyphs);
  struct Case {
    std::function<void()> bake;
    const char* name;
    // The amounts by which the bake must enlarge a glyph on its four sides, and what it must add
    // to the separation.
    double left, top, right, bottom, separation;
    bool smooth;
  };
  // A shadow pads only the sides it falls on: 3 right and 2 up gives right 3 and top 2, so a glyph
  // grows by 3 in width and 2 in height, and its y offset drops by 2. Without an offset nothing
  // grows. The outlines pad all four sides by their thickness.
  const Case cases[] = {
      {[] { Lib(qvl_Script_zavadizi_font_bake_shadow, "test_bake_source", "test_bake_shadow", 3, -2, 0, 0.5, 5, true); },
       "test_bake_shadow", 0, 2, 3, 0, 5, true},
      {[] { Lib(qvl_Script_zavadizi_font_bake_shadow, "test_bake_source", "test_bake_flat", 0, 0, 0, 0.5, 0, false); },
       "test_bake_flat", 0, 0, 0, 0, 0, false},
      {[] { Lib(qvl_Script_zavadizi_font_bake_outline_4dir, "test_bake_source", "test_bake_4", 0, false, 64); },
       "test_bake_4", 1, 1, 1, 1, 1, false},
      {[] { Lib(qvl_Script_zavadizi_font_bake_outline_8dir, "test_bake_source", "test_bake_8", 0, true, 64); },
       "test_bake_8", 1, 1, 1, 1, 1, true},
      {[] { Lib(qvl_Script_zavadizi_font_bake_outline_8dir_2px, "test_bake_source", "test_bake_82", 0, false, 64); },
       "test_bake_82", 2, 2, 2, 2, 2, false},
  };
  for (const Case& c : cases) {
    made_.push_back(c.name);
    c.bake();
    const Value baked = Font(c.name);
    ASSERT_EQ(baked.Kind(), uint32_t(kKindStruct)) << c.name;
    const Value texture = Call("sprite_get_texture", {Target(baked, v_source_sprite).Get(), 0});
    for (int row = 0; row < 3; ++row) {
      // Moving the offset back by the pad keeps the glyph's ink where it was in the text: with a
      // pad of 2, the cell starts 2 pixels further left.
      EXPECT_EQ(Cell(baked, row, int(kGlyphXOffset)), glyphs[size_t(row)].xOffset - c.left) << c.name;
      EXPECT_EQ(Cell(baked, row, int(kGlyphYOffset)), glyphs[size_t(row)].yOffset - c.top) << c.name;
      EXPECT_EQ(Cell(baked, row, int(kGlyphWidth)), glyphs[size_t(row)].width + c.left + c.right) << c.name;
      EXPECT_EQ(Cell(baked, row, int(kGlyphHeight)), glyphs[size_t(row)].height + c.top + c.bottom) << c.name;
      EXPECT_EQ(Cell(baked, row, int(kGlyphFontHeight)), glyphs[size_t(row)].height + c.top + c.bottom) << c.name;
      EXPECT_EQ(Cell(baked, row, int(kGlyphSeparation)), 9 + c.separation) << c.name;
      EXPECT_TRUE(Call("ds_grid_get", {Target(baked, v_grid), row, int(kGlyphTexture)}) == texture) << c.name;
      EXPECT_EQ(Call("ds_grid_get", {Target(baked, v_grid), row, int(kGlyphBilinear)}).Bool(), c.smooth) << c.name;
      // The three outline bakes above pass a page of 64; the two shadow bakes pass no size and get
      // the default of 2048.
      const auto box = PageBox(baked, row, c.name == std::string("test_bake_4") || c.name == std::string("test_bake_8") ||
                                                   c.name == std::string("test_bake_82")
                                               ? 64
                                               : 2048);
      // Compares the area sampled on the page with the size stored in the grid; were they to
      // differ, the glyph would be drawn stretched.
      EXPECT_EQ(box[2] - box[0], glyphs[size_t(row)].width + c.left + c.right) << c.name;
      EXPECT_EQ(box[3] - box[1], glyphs[size_t(row)].height + c.top + c.bottom) << c.name;
    }
    // 'B' is the second glyph of the source and must still be found at row 1 of the baked font.
    EXPECT_TRUE(Call("ds_map_find_value", {Target(baked, v_glyphs), 'B'}) == Value(1)) << "the glyph map comes along";
  }
  // Read after all five bakes, so a bake that wrote its pads into the source's grid instead of a
  // copy would show here.
  EXPECT_EQ(Cell(source, 0, int(kGlyphWidth)), glyphs[0].width) << "the source is left as it was";
}

// A superfont bakes like any font; its blank first row, which samples no texture, takes no room on the
// page yet is shifted, enlarged and moved onto the new sprite like every other row.
TEST_F(BakeTest, ASuperfontsBlankRowIsFixedButNotDrawn) {
  const std::vector<Glyph> glyphs = FrameGlyphs();
  MakeFont("test_bake_source", glyphs);
  Lib(qvl_Script_zavadizi_super_create, "test_bake_super");
  made_.push_back("test_bake_super");
  // Copied in the order of the string, after the blank row: C becomes row 1 and A row 2, that is
  // glyphs[2] and glyphs[0] of the source.
  Lib(qvl_Script_zavadizi_super_glyph_copy, "test_bake_super", "test_bake_source", false, "CA");
  made_.push_back("test_bake_super_outlined");
  Lib(qvl_Script_zavadizi_font_bake_outline_4dir, "test_bake_super", "test_bake_super_outlined", "c_red", false, 64);
  const Value baked = Font("test_bake_super_outlined");
  ASSERT_EQ(baked.Kind(), uint32_t(kKindStruct));
  // The blank row starts from zeros, so what it holds now is the outline's pad alone: offsets of
  // -1, a size of 1 + 1 = 2 and a separation of 1.
  EXPECT_EQ(Cell(baked, 0, int(kGlyphXOffset)), -1);
  EXPECT_EQ(Cell(baked, 0, int(kGlyphYOffset)), -1);
  EXPECT_EQ(Cell(baked, 0, int(kGlyphWidth)), 2);
  EXPECT_EQ(Cell(baked, 0, int(kGlyphHeight)), 2);
  EXPECT_EQ(Cell(baked, 0, int(kGlyphSeparation)), 1);
  const Value texture = Call("sprite_get_texture", {Target(baked, v_source_sprite).Get(), 0});
  EXPECT_TRUE(Call("ds_grid_get", {Target(baked, v_grid), 0, int(kGlyphTexture)}) == texture);
  // C (row 1) is the first cell on the page, A (row 2) the next, one gap of 2 further.
  EXPECT_EQ(PageBox(baked, 1, 64), (std::array<double, 4>{0, 0, glyphs[2].width + 2, glyphs[2].height + 2}));
  // The first 2 is C's own pad, left and right, and the second is the gap between cells: for a C 6
  // wide, A's cell starts at 10.
  EXPECT_EQ(PageBox(baked, 2, 64)[0], glyphs[2].width + 2 + 2);
}

// A bake through the pass-through shader reproduces its source's frames texel for texel; the outline
// bake draws the outline colour exactly where an axis neighbour is glyph, whether the colour was
// named or given as its number; the bake leaves blending and filtering as it found them.
TEST_F(BakeTest, BakedPagesReadBackAsTheirSourceWithTheEffectAround) {
  const std::vector<Glyph> glyphs = FrameGlyphs();
  MakeFont("test_bake_source", glyphs);
  made_.push_back("test_bake_pass");
  // Both settings are turned to the opposite of what is set again after the checks, so a bake that
  // put back fixed values instead of the ones it found would fail.
  Call("gpu_set_blendenable", {false});
  Call("gpu_set_tex_filter", {true});
  Lib(qvl_Script_zavadizi_font_bake_shader, "test_bake_source", "test_bake_pass", kPassThroughShader, 0, 0, 0, 0, 0, 0,
      false, 32);
  EXPECT_FALSE(Call("gpu_get_blendenable").Bool()) << "blending as it was";
  EXPECT_TRUE(Call("gpu_get_tex_filter").Bool());
  Call("gpu_set_blendenable", {true});
  Call("gpu_set_tex_filter", {false});
  EXPECT_EQ(Call("shader_current").Real(), -1);

  const Value pass = Font("test_bake_pass");
  const Image page = ReadSprite(Target(pass, v_source_sprite), 0, 32, 32);
  const Value abc = Call("asset_get_index", {"spr_font_abc"});
  for (int frame = 0; frame < 3; ++frame) {
    const Glyph& g = glyphs[size_t(frame)];
    const Image source = ReadSprite(abc, frame, 8, 10);
    const auto box = PageBox(pass, frame, 32);
    // Counts the opaque pixels, because two blank pictures would also agree pixel by pixel.
    int inked = 0;
    for (int y = 0; y < int(g.height); ++y)
      for (int x = 0; x < int(g.width); ++x) {
        // The glyph leaves out the frame's trimmed border, so its pixel (0, 0) is the frame's
        // pixel at the offsets: with an x offset of 2, column 0 is compared with the frame's
        // column 2.
        const uint32_t expected = source.At(int(g.xOffset) + x, int(g.yOffset) + y);
        EXPECT_EQ(page.At(int(box[0]) + x, int(box[1]) + y), expected) << frame << " at " << x << ", " << y;
        inked += Image::Alpha(expected) == 255;
      }
    const auto& ink = font_fixtures::kFrameInk[frame];
    // The ink is a filled rectangle whose edges are inclusive, hence the + 1: columns 2 to 5 are 4
    // columns.
    EXPECT_EQ(inked, (ink.right - ink.left + 1) * (ink.bottom - ink.top + 1));
  }

  made_.push_back("test_bake_named");
  made_.push_back("test_bake_number");
  Lib(qvl_Script_zavadizi_font_bake_outline_4dir, "test_bake_source", "test_bake_named", "c_red", false, 32);
  // Colours keep red in the lowest byte, so 0x0000FF is pure red, the same as c_red.
  Lib(qvl_Script_zavadizi_font_bake_outline_4dir, "test_bake_source", "test_bake_number", 0x0000FF, false, 32);
  const Image named = ReadSprite(Target(Font("test_bake_named"), v_source_sprite), 0, 32, 32);
  const Image number = ReadSprite(Target(Font("test_bake_number"), v_source_sprite), 0, 32, 32);
  EXPECT_EQ(named.abgr, number.abgr) << "a colour's name and its number set the same outline colour";
  made_.push_back("test_bake_high");
  // The low 24 bits are the same red as before, with further bits set above them, and the page
  // must come out identical.
  Lib(qvl_Script_zavadizi_font_bake_outline_4dir, "test_bake_source", "test_bake_high", 0x7F0000FFLL, false, 32);
  EXPECT_EQ(ReadSprite(Target(Font("test_bake_high"), v_source_sprite), 0, 32, 32).abgr, number.abgr)
      << "bits above the colour's 24 are left to the colour functions";
  const Value outlined = Font("test_bake_named");
  for (int frame = 0; frame < 3; ++frame) {
    const auto box = PageBox(outlined, frame, 32);
    const auto& ink = font_fixtures::kFrameInk[frame];
    // The page column where the frame's column 0 would lie: 1 steps over the outline's pad, and
    // the offset undoes the trimming. With the cell at 12 and an x offset of 2 that is 11, so page
    // column 13 is the frame's column 2, the glyph's first.
    const int left = int(box[0]) + 1 - int(glyphs[size_t(frame)].xOffset);
    const int top = int(box[1]) + 1 - int(glyphs[size_t(frame)].yOffset);
    int red = 0;
    for (int y = int(box[1]); y < int(box[3]); ++y)
      for (int x = int(box[0]); x < int(box[2]); ++x) {
        const int fx = x - left, fy = y - top;  // the frame's own pixel
        const auto isInk = [&](int px, int py) {
          return px >= ink.left && px <= ink.right && py >= ink.top && py <= ink.bottom;
        };
        const uint32_t p = named.At(x, y);
        if (isInk(fx, fy)) {
          EXPECT_EQ(p, 0xFFFFFFFFu) << frame << " ink at " << fx << ", " << fy;
        } else if (isInk(fx - 1, fy) || isInk(fx + 1, fy) || isInk(fx, fy - 1) || isInk(fx, fy + 1)) {
          // Read as 0xAABBGGRR this is opaque red, and it is due only where the pixel to the left,
          // right, above or below is ink.
          EXPECT_EQ(p, 0xFF0000FFu) << frame << " outline at " << fx << ", " << fy;
          ++red;
        } else {
          // A pixel that touches the ink only at a corner belongs here: next to ink starting at
          // (2, 2), pixel (1, 1) has no neighbour along an axis and stays clear.
          EXPECT_EQ(Image::Alpha(p), 0) << frame << " clear at " << fx << ", " << fy;
        }
      }
    // Makes sure that the outline branch was reached at all for this frame.
    EXPECT_GT(red, 0);
  }
}

}  // namespace superfont_bake_test
}  // namespace
