// The font and text builtins as compiled scripts call them: drawing and measuring, font_get_info
// and font_get_uvs (the text library's road), the glyph cache and SDF switches with their range
// message, system fonts found in subfolders of the font folders (names with a folder part below
// them, and folders linked into loops searched once), font creation and deletion with their
// runtime errors, and the plain getters' defaults.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/Array_Class.h"
#include "core/Console.h"
#include "core/Object_Class.h"
#include "core/capture_console.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "draw/Font_Main.h"
#include "draw/Function_Font.h"
#include "draw/Function_SpriteResource.h"
#include "draw/Function_Graphics.h"
#include "draw/Graphics_Direct.h"
#include "draw/Graphics_Text.h"
#include "draw_fixture.h"
#include "gfx/Graphics_Texture.h"
#include "objects/objects_fixture.h"
#include "script/Script.h"

QVL_FUNCTION(draw_text);
QVL_FUNCTION(draw_text_ext_colour);
QVL_FUNCTION(string_width);
QVL_FUNCTION(string_width_ext);
QVL_FUNCTION(string_height_ext);
QVL_FUNCTION(font_get_info);
QVL_FUNCTION(font_get_uvs);
QVL_FUNCTION(font_get_texture);
QVL_FUNCTION(font_cache_glyph);
QVL_FUNCTION(font_enable_sdf);
QVL_FUNCTION(font_get_sdf_enabled);
QVL_FUNCTION(font_sdf_spread);
QVL_FUNCTION(font_get_sdf_spread);
QVL_FUNCTION(font_add);
QVL_FUNCTION(font_add_enable_aa);
QVL_FUNCTION(font_add_get_enable_aa);
QVL_FUNCTION(font_add_sprite);
QVL_FUNCTION(font_replace_sprite);
QVL_FUNCTION(font_delete);
QVL_FUNCTION(font_exists);
QVL_FUNCTION(font_get_name);
QVL_FUNCTION(font_get_fontname);
QVL_FUNCTION(font_get_size);
QVL_FUNCTION(font_get_first);
QVL_FUNCTION(font_get_last);
QVL_FUNCTION(font_set_cache_size);

namespace testing_draw {
namespace {
namespace font_builtins {

using script::Value;
namespace fs = std::filesystem;
constexpr const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The builtins join the table before any test binds the scripts' names (once per process).
class FontBuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The graphics registrar (the text rows among its own) may already be in from another fixture.
    int32_t id;
    if (!Function_Find("display_get_width", &id)) InitGraphicsFunctions();
    if (!Function_Find("font_add", &id)) InitFontResourceFunctions();
    // font_set_cache_size is the shared stub of the sprite block.
    if (!Function_Find("font_set_cache_size", &id)) InitSpriteResourceFunctions();
  }
};
::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FontBuiltinsEnvironment);

class FontBuiltinsTest : public testing_objects::ObjectsTest, public DrawRecording {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    Start();
    home_ = fs::temp_directory_path() / ("font_builtins_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(home_ / "fonts");
    fs::copy_file(kDejaVu, home_ / "fonts" / "DejaVuSans.ttf");
    const char* saved = std::getenv("XDG_DATA_HOME");
    hadHome_ = saved != nullptr;
    savedHome_ = hadHome_ ? saved : "";
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    Font_InitFreeType();
    LoadFont();
  }
  void TearDown() override {
    Font_Reset();
    GR_Text_ResetState();
    Font_SetAntialias(true);
    if (hadHome_) setenv("XDG_DATA_HOME", savedHome_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(home_);
    GR_Text_Shutdown();
    GR_Texture_FreeAll();
    Stop();
    world_.reset();
    ObjectsTest::TearDown();
  }
  // Font 0: glyphs a and b on a 64 x 32 region at (100, 50) of a 256 x 128 page; b kerns after a
  // and after three more characters.
  void LoadFont() {
    std::vector<uint32_t> pixels(256 * 128, 0xFFFFFFFF);
    texture_ = GR_Texture_CreateFromData(256, 128, pixels.data(), pixels.size() * 4, kSurfaceRGBA8);
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.version = 17;
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::TPageEntryInfo entry;
    entry.x = 100;
    entry.y = 50;
    entry.width = entry.targetWidth = entry.frameWidth = 64;
    entry.height = entry.targetHeight = entry.frameHeight = 32;
    entry.page = int16_t(texture_);
    const std::vector<datapack::Label> entries = datapack::WriteTPageEntries(form.Add("TPAG"), {entry});
    datapack::FontInfo font;
    font.name = "fnt_ui";
    font.faceName = "Ui Face";
    font.entry = 0;
    font.size = 11;
    font.lineHeight = 8;
    font.ascender = 6;
    datapack::FontGlyphInfo a{'a', 2, 3, 4, 6, 5, 1, {}};
    datapack::FontGlyphInfo b{'b', 10, 3, 5, 6, 6, 0, {{'a', -2}, {'x', 1}, {int16_t(0x9000), 2}}};
    font.glyphs = {a, b};
    datapack::WriteFonts(form.Add("FONT"), {font}, 17, entries);
    form.AddStrings();
    image_ = form.Build();
    const GameDataImage image{image_.data(), image_.size()};
    uint32_t size = 0;
    uint8_t* gen8 = testing_objects::ChunkAt(image_, "GEN8", &size);
    ASSERT_TRUE(GEN8_Load(gen8, size, image));
    uint8_t* fonts = testing_objects::ChunkAt(image_, "FONT", &size);
    ASSERT_TRUE(Font_Load(fonts, size, image));
  }
  template <class... A>
  static Value B(const script::Function& f, const A&... args) {
    return script::Call(nullptr, nullptr, f, args...);
  }
  static const RValue* M(const Value& v, const char* name) {
    TdObjectBase* o = v.Object();
    EXPECT_NE(o, nullptr) << name;
    return o != nullptr ? o->GetMemberByName(name) : nullptr;
  }
  static double R(const Value& v, const char* name) {
    const RValue* m = M(v, name);
    return m != nullptr ? RValue_ToReal(m) : -12345;
  }
  static Value Sub(const Value& v, const char* name) {
    RValue copy = *M(v, name);
    RValue_AddRefPayload(&copy, M(v, name));
    return Value::Adopt(copy);
  }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  int32_t texture_ = -1;
  std::vector<uint8_t> image_;
  fs::path home_;
  std::string savedHome_;
  bool hadHome_ = false;
};

TEST_F(FontBuiltinsTest, DrawingAndMeasuring) {
  Draw_SetFontDirect(0);
  EXPECT_EQ(GR_Text_GetFont(), 0);
  B(fn_draw_text, 10, 20, "ab");
  size_t vertices = 0;
  for (const DrawnShape& shape : Drawn()) vertices += shape.vertices.size();
  EXPECT_EQ(vertices, 12u);
  // Separation 0 of the colour forms: every line on the same y.
  B(fn_draw_text_ext_colour, 0, 0, "a\nb", 0, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1);
  const auto drawn = Drawn();
  ASSERT_EQ(drawn.back().vertices.size(), 12u);
  EXPECT_FLOAT_EQ(drawn.back().vertices[0].y, drawn.back().vertices[6].y);
  EXPECT_EQ(B(fn_string_width, "ab\na").Real(), 11);
  // Widths and separations are reals rounded half away from zero: 2.5 is 3, too narrow for 'a'.
  output.text.clear();
  EXPECT_EQ(B(fn_string_width_ext, "a", 0, 5.5).Real(), 5);
  EXPECT_EQ(B(fn_string_width_ext, "a", 0, 2.5).Real(), 0);
  EXPECT_NE(output.text.find("with width 3 - unable to fit"), std::string::npos) << output.text;
  EXPECT_EQ(B(fn_string_height_ext, "a\nb\na", 0, -1).Real(), 8);
  EXPECT_EQ(B(fn_string_height_ext, "a\nb\na", 2.5, -1).Real(), 8 + 3 + 3);
}

TEST_F(FontBuiltinsTest, FontInfoOfAPackedFont) {
  const Value info = B(fn_font_get_info, 0);
  ASSERT_EQ(info.Kind(), kKindStruct);
  EXPECT_EQ(R(info, "size"), 11);
  EXPECT_EQ(R(info, "ascender"), 6);
  EXPECT_EQ(R(info, "spriteIndex"), -1);
  EXPECT_EQ(R(info, "texture"), texture_);
  EXPECT_STREQ(RValue_GetStringText(M(info, "name")), "Ui Face");
  EXPECT_EQ(RValue_GetKind(M(info, "freetype")), kKindBool);
  EXPECT_FALSE(RValue_ToBool(M(info, "freetype")));
  const Value glyphs = Sub(info, "glyphs");
  const Value a = Sub(glyphs, "a");
  EXPECT_EQ(R(a, "char"), 'a');
  EXPECT_EQ(R(a, "x"), 102);  // the glyph's x plus the region's source x
  EXPECT_EQ(R(a, "y"), 53);
  EXPECT_EQ(R(a, "offset"), 1);
  EXPECT_FALSE(a.Object()->HasValue("kerning"));
  const Value b = Sub(glyphs, "b");
  const RValue* kerning = M(b, "kerning");
  ASSERT_NE(kerning, nullptr);
  ASSERT_EQ(RValue_GetKind(kerning), kKindArray);
  ASSERT_EQ(kerning->pRefArray->m_length, 6);  // three pairs: character, amount
  EXPECT_EQ(RValue_ToReal(kerning->pRefArray->GetItem(0)), 'a');
  EXPECT_EQ(RValue_ToReal(kerning->pRefArray->GetItem(1)), -2);
  EXPECT_EQ(RValue_ToReal(kerning->pRefArray->GetItem(4)), 0x9000);
  EXPECT_EQ(B(fn_font_get_info, 7).Kind(), kKindUndefined);  // no font, no message
  // The region's texture coordinates.
  const Value uvs = B(fn_font_get_uvs, 0, 0);
  ASSERT_EQ(uvs.Kind(), kKindArray);
  EXPECT_DOUBLE_EQ(RValue_ToReal(uvs.Raw()->pRefArray->GetItem(0)), 100.0 / 256);
  EXPECT_DOUBLE_EQ(RValue_ToReal(uvs.Raw()->pRefArray->GetItem(3)), 82.0 / 128);
  EXPECT_EQ(B(fn_font_get_texture, 0).Kind(), kKindPtr);
  for (const script::Function* f : {&fn_font_get_uvs, &fn_font_get_texture, &fn_font_cache_glyph})
    EXPECT_EQ(testing_core::ErrorOf([&] { B(*f, 9, 0); }), "trying to get texture from non-existing font");
}

TEST_F(FontBuiltinsTest, FreeTypeFontsTheirCacheAndSDF) {
  const int32_t f = int32_t(B(fn_font_add, "DejaVuSans", 12, false, false, 32, 127).Real());
  ASSERT_EQ(f, 1);
  EXPECT_EQ(B(fn_font_get_uvs, f, 0).Raw()->pRefArray->GetItem(2)->val, 1.0);
  Value info = B(fn_font_get_info, f);
  EXPECT_TRUE(RValue_ToBool(M(info, "freetype")));
  EXPECT_EQ(R(Sub(Sub(info, "glyphs"), "A"), "x"), -1);  // not drawn yet
  const Value cell = B(fn_font_cache_glyph, f, 'A');
  ASSERT_EQ(cell.Kind(), kKindStruct);
  EXPECT_GE(R(cell, "x"), 2);
  info = B(fn_font_get_info, f);
  EXPECT_EQ(R(Sub(Sub(info, "glyphs"), "A"), "x"), R(cell, "x"));
  // Spreads from 2 to 32 only; others print the range and change nothing.
  world_->console.text.clear();
  B(fn_font_sdf_spread, f, 1);
  B(fn_font_sdf_spread, f, 33);
  EXPECT_EQ(world_->console.text,
            "font_sdf_spread() - specified spread value 1 out of range (must be between 2 and 32)\n"
            "font_sdf_spread() - specified spread value 33 out of range (must be between 2 and 32)\n");
  B(fn_font_sdf_spread, f, 2);
  EXPECT_EQ(B(fn_font_get_sdf_spread, f).Real(), 2);
  B(fn_font_sdf_spread, f, 32);
  EXPECT_EQ(B(fn_font_get_sdf_spread, f).Real(), 32);
  B(fn_font_enable_sdf, f, true);
  EXPECT_EQ(B(fn_font_get_sdf_enabled, f).Real(), 1);
  // Errors: packed fonts cannot switch, missing fonts are not found.
  EXPECT_NE(testing_core::ErrorOf([] { B(fn_font_enable_sdf, 0, true); }).find("can only be dynamically enabled"),
            std::string::npos);
  EXPECT_NE(testing_core::ErrorOf([] { B(fn_font_sdf_spread, 0, 4); }).find("can only be changed for freetype"),
            std::string::npos);
  EXPECT_EQ(testing_core::ErrorOf([] { B(fn_font_enable_sdf, 9, true); }), "font_enable_sdf() - font not found");
  EXPECT_EQ(testing_core::ErrorOf([] { B(fn_font_get_sdf_enabled, 9); }), "font_get_sdf_enabled() - font not found");
  EXPECT_EQ(testing_core::ErrorOf([] { B(fn_font_sdf_spread, 9, 4); }), "font_sdf_spread() - font not found");
  EXPECT_EQ(testing_core::ErrorOf([] { B(fn_font_get_sdf_spread, 9); }), "font_get_sdf_spread() - font not found");
  // The antialias switch of later font_add calls.
  B(fn_font_add_enable_aa, false);
  EXPECT_EQ(B(fn_font_add_get_enable_aa).Real(), 0);
  const int32_t mono = int32_t(B(fn_font_add, "DejaVuSans", 12, false, false, 32, 127).Real());
  EXPECT_EQ(Font_Data(mono)->antialias, 0);
  EXPECT_EQ(B(fn_font_add, "nothing here", 12, false, false, 32, 127).Real(), -1);
}

TEST_F(FontBuiltinsTest, SystemFontsAreFoundInSubfoldersOfTheFontFolders) {
  // Installed as the distributions lay fonts out: two folders down, under a name of its own.
  fs::create_directories(home_ / "fonts" / "truetype" / "deep");
  fs::copy_file(kDejaVu, home_ / "fonts" / "truetype" / "deep" / "DeepFace.ttf");
  fs::create_directories(home_ / "fonts" / "a-empty");
  for (const char* name : {"DeepFace", "DeepFace.ttf"}) {
    SCOPED_TRACE(name);
    const int32_t f = int32_t(B(fn_font_add, name, 12, false, false, 32, 127).Real());
    ASSERT_GE(f, 0);
    EXPECT_TRUE(Font_Data(f)->valid);
  }
  // A missing name is found nowhere.
  EXPECT_EQ(B(fn_font_add, "DeepFac", 12, false, false, 32, 127).Real(), -1);
}

TEST_F(FontBuiltinsTest, ANameWithAFolderPartIsTakenBelowEachFontFolder) {
  fs::create_directories(home_ / "fonts" / "truetype" / "deep");
  fs::copy_file(kDejaVu, home_ / "fonts" / "truetype" / "deep" / "DeepFace.ttf");
  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"truetype/dejavu/DejaVuSerif.ttf", true},  // the system's own folder
      {"truetype/deep/DeepFace.ttf", true},       // the user's font folder
      {"truetype/deep/DeepFace", true},           // with ".ttf" added
      {"truetype\\deep\\DeepFace.ttf", true},     // Windows separators
      {"deep/DeepFace.ttf", false},               // the folder part is not searched for below
      {"truetype/../truetype/deep/DeepFace.ttf", false},  // nothing climbs out of a font folder
      {"truetype/deep/NoFace.ttf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_core::CaptureConsole console;
    tagIConsole* const saved = DebugConsole;
    DebugConsole = &console;
    const int32_t f = int32_t(B(fn_font_add, c.name, 12, false, false, 32, 127).Real());
    DebugConsole = saved;
    const std::string said = console.text;
    if (c.found) {
      ASSERT_GE(f, 0);
      EXPECT_TRUE(Font_Data(f)->valid);
    } else {
      EXPECT_EQ(f, -1);
      EXPECT_NE(said.find(std::string("FreeType :: unable to find font file ") + c.name), std::string::npos) << said;
    }
  }
}

TEST_F(FontBuiltinsTest, FolderLoopsAreSearchedOnce) {
  // Links back to the folder itself and to its parent, at every level of a deep tree; the font lies
  // at the bottom, within the search's depth.
  const fs::path fonts = home_ / "fonts";
  fs::path level = fonts;
  for (int depth = 0; depth < 4; ++depth) {
    for (int k = 0; k < 8; ++k) fs::create_directory_symlink(".", level / ("a-self" + std::to_string(k)));
    fs::create_directory_symlink("..", level / "a-parent");
    level /= "z-down";
    fs::create_directories(level);
  }
  fs::copy_file(kDejaVu, level / "LoopFace.ttf");
  // A miss walks every folder and ends; the font below the loops is still found.
  EXPECT_EQ(B(fn_font_add, "NoSuchFace", 12, false, false, 32, 127).Real(), -1);
  const int32_t f = int32_t(B(fn_font_add, "LoopFace", 12, false, false, 32, 127).Real());
  ASSERT_GE(f, 0);
  EXPECT_TRUE(Font_Data(f)->valid);
}

// A user font folder that links to the root of the disk and to the home folder: a miss looks at
// a bounded number of entries and ends, and the system's own fonts are still found after it.
TEST_F(FontBuiltinsTest, AFolderLinkingToTheDiskEndsTheSearch) {
  const fs::path fonts = home_ / "fonts";
  fs::create_directory_symlink("/", fonts / "a-root");
  if (const char* home = std::getenv("HOME")) fs::create_directory_symlink(home, fonts / "b-home");
  EXPECT_EQ(B(fn_font_add, "NoSuchFace", 12, false, false, 32, 127).Real(), -1);
  EXPECT_EQ(B(fn_font_add, "NoSuchFace", 12, false, false, 32, 127).Real(), -1);
  const int32_t system = int32_t(B(fn_font_add, "DejaVuSerif.ttf", 12, false, false, 32, 127).Real());
  ASSERT_GE(system, 0);
  EXPECT_TRUE(Font_Data(system)->valid);
}

TEST_F(FontBuiltinsTest, CreationDeletionAndGetters) {
  EXPECT_EQ(testing_core::ErrorOf([] { B(fn_font_add_sprite, 42, 'a', false, 0); }),
            "Trying to create font from non-existing sprite.");
  EXPECT_EQ(testing_core::ErrorOf([] { B(fn_font_replace_sprite, 42, 0, 'a', false, 0); }),
            "Trying to replace non-existing font.");
  EXPECT_EQ(testing_core::ErrorOf([] { B(fn_font_replace_sprite, 0, 42, 'a', false, 0); }),
            "Trying to replace font from non-existing sprite.");
  EXPECT_EQ(B(fn_font_exists, 0).Real(), 1);
  EXPECT_STREQ(B(fn_font_get_name, 0).Text(), "fnt_ui");
  EXPECT_STREQ(B(fn_font_get_fontname, 0).Text(), "Ui Face");
  EXPECT_EQ(B(fn_font_get_size, 0).Real(), 11);
  EXPECT_EQ(B(fn_font_get_first, 0).Real(), 32);
  EXPECT_EQ(B(fn_font_delete, 0).Real(), 1);
  EXPECT_EQ(testing_core::ErrorOf([] { B(fn_font_delete, 0); }), "Trying to delete non-existing font.");
  // Getters of a missing font give their defaults without a message.
  EXPECT_EQ(B(fn_font_exists, 0).Real(), 0);
  EXPECT_STREQ(B(fn_font_get_name, 0).Text(), "<undefined>");
  EXPECT_STREQ(B(fn_font_get_fontname, 0).Text(), "");
  EXPECT_EQ(B(fn_font_get_size, 0).Real(), 0);
  EXPECT_EQ(B(fn_font_get_first, 0).Real(), -1);
  EXPECT_EQ(B(fn_font_get_last, 0).Real(), -1);
  EXPECT_EQ(B(fn_font_set_cache_size, 0, 99).Real(), 0);
}

}  // namespace font_builtins
}  // namespace
}  // namespace testing_draw
