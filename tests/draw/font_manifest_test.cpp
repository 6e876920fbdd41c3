// The "fonts" and "tilesets" keys of the packer's manifest through the datapack command: fonts
// rendered with FreeType into whole-packed atlases with sorted kerning, the SDF shader for
// distance-field fonts, tilesets with their frame tables; misuse refused with the key's path.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "datapack/Command.h"
#include "datapack/TexturePacker.h"
#include "font_fixture.h"
#include "gfx/Graphics_Texture.h"

namespace testing_draw {
namespace {
namespace font_manifest {

namespace fs = std::filesystem;
constexpr const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontManifestTest : public FontDataTest {
 protected:
  void SetUp() override {
    FontDataTest::SetUp();
    dir_ = fs::temp_directory_path() / ("font_manifest_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    FontDataTest::TearDown();
    fs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& bytes) { std::ofstream(dir_ / name, std::ios::binary) << bytes; }
  int Pack(const std::string& manifest) {
    Write("manifest.json", manifest);
    const std::string out = (dir_ / "out.win").string(), in = (dir_ / "manifest.json").string();
    const char* argv[] = {"datapack", "-o", out.c_str(), in.c_str()};
    testing::internal::CaptureStderr();
    const int code = datapack::RunCommand(4, argv);
    errors_ = testing::internal::GetCapturedStderr();
    std::ifstream file(out, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(file), {});
    return code;
  }
  bool HasChunk(const char (&tag)[5]) {
    for (size_t pos = 8; pos + 8 <= image_.size();) {
      uint32_t n;
      std::memcpy(&n, image_.data() + pos + 4, 4);
      if (std::memcmp(image_.data() + pos, tag, 4) == 0) return true;
      pos += 8 + n;
    }
    return false;
  }
  fs::path dir_;
  std::string errors_;
};

TEST_F(FontManifestTest, FontsAreRasterisedIntoWholeAtlases) {
  ASSERT_EQ(Pack(std::string(R"({"header": {"version": 17},
      "fonts": [{"name": "fnt_body", "file": ")") + kDejaVu + R"(", "size": 14, "first": 32, "last": 126},
                null,
                {"name": "fnt_sdf", "file": ")" + kDejaVu + R"(", "size": 20, "first": 65, "last": 70,
                 "sdfSpread": 6, "antialias": 0}]})"),
            0)
      << errors_;
  ASSERT_TRUE(Read(true, false)) << GameData_LastLoadError();
  CFontQV* body = Font_Data(0);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(Font_Find("fnt_body"), 0);
  EXPECT_FALSE(Font_Exists(1));
  EXPECT_STREQ(body->faceName, "DejaVu Sans");
  EXPECT_FLOAT_EQ(body->size, 14);
  EXPECT_EQ(body->first, 32);
  EXPECT_EQ(body->antialias, 1);
  EXPECT_GT(body->lineHeight, 14);
  // The glyphs of the range and the box glyph, sorted, with their boxes inside the atlas.
  EXPECT_EQ(body->glyphCount, 126 - 32 + 1 + 1);
  for (int32_t i = 1; i < body->glyphCount; ++i)
    EXPECT_LT(body->glyphs[i - 1]->character, body->glyphs[i]->character);
  EXPECT_EQ(body->FindGlyph(0x4E00)->character, 0x25AF);
  const TPageEntry* e = body->pageEntry;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->xOffset, 0);  // packed whole: glyph positions stay entry-relative
  EXPECT_EQ(e->cropWidth, e->oWidth);
  for (int32_t i = 0; i < body->glyphCount; ++i) {
    const FontGlyph* g = body->glyphs[i];
    EXPECT_LE(g->x + g->w, e->w);
    EXPECT_LE(g->y + g->h, e->h);
  }
  // Kerning pairs are sorted by the preceding character ("AV" kerns in this face).
  const FontGlyph* v = body->FindGlyph('V');
  ASSERT_GT(v->kerningCount, 0);
  ASSERT_NE(CFontQV::FindKerning(v, 'A'), nullptr);
  EXPECT_LT(CFontQV::FindKerning(v, 'A')->amount, 0);
  const FontKerning* pairs = Glyph_Pairs(v);
  for (int32_t k = 1; k < v->kerningCount; ++k) EXPECT_LT(pairs[k - 1].character, pairs[k].character);
  // The distance-field font: spread on, and the packer adds the shader that draws it.
  CFontQV* sdf = Font_Data(2);
  EXPECT_TRUE(sdf->IsSDFEnabled());
  EXPECT_EQ(sdf->sdfSpread, 6);
  EXPECT_EQ(sdf->antialias, 0);
  EXPECT_GT(sdf->FindGlyph('A')->w, 12);  // the field reaches the spread past the outline
  EXPECT_TRUE(HasChunk("SHDR"));
  EXPECT_NE(std::string(image_.begin(), image_.end()).find("__td_sdf_shader"), std::string::npos);
}

// One font, one line height: every glyph's box is the font's line high (with the distance field's
// spread above and below), and the space is a box as wide as its advance, mono rendering included
// (whose renderer gives the space a blank column of its own).
TEST_F(FontManifestTest, GlyphBoxesAreALineHighAndTheSpaceAsWideAsItsAdvance) {
  const std::string sans = kDejaVu, mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  ASSERT_EQ(Pack(R"({"header": {"version": 17}, "fonts": [
      {"name": "sans_14", "file": ")" + sans + R"(", "size": 14},
      {"name": "mono_9", "file": ")" + mono + R"(", "size": 9},
      {"name": "pixel_12", "file": ")" + sans + R"(", "size": 12, "antialias": 0},
      {"name": "sdf_24", "file": ")" + sans + R"(", "size": 24, "sdfSpread": 6}]})"),
            0)
      << errors_;
  ASSERT_TRUE(Read(true, false)) << GameData_LastLoadError();
  for (int32_t index = 0; index < 4; ++index) {
    CFontQV* f = Font_Data(index);
    ASSERT_NE(f, nullptr);
    SCOPED_TRACE(Font_GetName(index));
    const int32_t spread = f->IsSDFEnabled() ? f->sdfSpread : 0;
    for (int32_t i = 0; i < f->glyphCount; ++i) ASSERT_EQ(f->glyphs[i]->h, f->lineHeight + 2 * spread);
    const FontGlyph* space = f->FindGlyph(' ');
    ASSERT_NE(space, nullptr);
    EXPECT_GT(space->shift, 1);
    EXPECT_EQ(space->w, space->shift + 2 * spread);
  }
}

TEST_F(FontManifestTest, TilesetsAreWrittenWithTheirFrames) {
  const std::vector<uint8_t> png = datapack::EncodePngRGBA(8, 4, std::vector<uint8_t>(8 * 4 * 4, 0));
  Write("tiles.png", std::string(png.begin(), png.end()));
  ASSERT_EQ(Pack(R"({"header": {"secondGeneration": 2},
      "tilesets": [{"name": "ts_ground", "image": "tiles.png", "tileWidth": 4, "tileHeight": 4, "columns": 2,
                    "count": 2, "framesPerTile": 2, "frameLengthUs": 100000, "frames": [0, 1, 1, 0]},
                   {"name": "ts_plain", "image": "tiles.png", "tileWidth": 4, "tileHeight": 4, "count": 2}]})"),
            0)
      << errors_;
  ASSERT_TRUE(Read(false, true)) << GameData_LastLoadError();
  const CBackground* b = Background_Data(0);
  ASSERT_NE(b, nullptr);
  // A transparent image keeps its size: tiles are found by position in it.
  EXPECT_EQ(b->GetWidth(), 8);
  EXPECT_EQ(b->pageEntry->cropWidth, 8);
  EXPECT_EQ(b->tileCount, 2);
  EXPECT_EQ(b->frameLength, 100000);
  EXPECT_EQ(b->Frame(1), 1u);
  EXPECT_EQ(b->Frame(2), 1u);
  const CBackground* plain = Background_Data(1);
  EXPECT_EQ(plain->framesPerTile, 1);
  EXPECT_EQ(plain->Frame(1), 1u);
}

TEST_F(FontManifestTest, MisuseIsRefusedWithTheKeyPath) {
  const std::vector<uint8_t> png = datapack::EncodePngRGBA(8, 4, std::vector<uint8_t>(8 * 4 * 4, 0));
  Write("tiles.png", std::string(png.begin(), png.end()));
  Write("broken.ttf", "not a font");
  struct Case {
    std::string entries;
    const char* error;
  };
  const Case cases[] = {
      {R"("fonts": [{"name": "f", "file": "missing.ttf"}])", "fonts[0].file"},
      {R"("fonts": [{"name": "f", "file": "broken.ttf"}])", "not a font FreeType can open"},
      {std::string(R"("fonts": [{"name": "f", "file": ")") + kDejaVu + R"(", "sdfSpread": 40}])", "fonts[0].sdfSpread"},
      {std::string(R"("fonts": [{"name": "f", "file": ")") + kDejaVu + R"(", "first": 90, "last": 80}])", "fonts[0]"},
      {R"("tilesets": [{"name": "t", "image": "tiles.png", "count": 2, "frames": [0]}])", "tilesets[0].frames"},
      {R"("tilesets": [{"name": "t", "image": "tiles.png", "framesPerTile": 0}])", "framesPerTile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    EXPECT_NE(Pack("{\"header\": {}, " + c.entries + "}"), 0);
    EXPECT_NE(errors_.find(c.error), std::string::npos) << errors_;
  }
}

}  // namespace font_manifest
}  // namespace
}  // namespace testing_draw
