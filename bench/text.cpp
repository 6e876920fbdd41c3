// A 1,000-character text wrapped at 300 pixels: measured (string_width_ext's GR_Text_Width) and
// drawn (draw_text_ext's GR_Text_Draw into the vertex builder, on the null device) with a packed
// font (DejaVu Sans 14 rendered by the packer into a FONT record) and with the same face opened
// through font_add (FreeType, glyphs from the glyph cache). The anchor, TextByHand: the same face
// through FreeType by hand, its advances asked of FreeType once and looked up per character, the
// lines broken at the last space that fits and the glyph quads laid into a plain vertex array.
// Ratios are taken in the same run.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_game.h"
#include "core/Console.h"
#include "data/GameData_Header.h"
#include "datapack/Chunks.h"
#include "datapack/FontRaster.h"
#include "datapack/FormWriter.h"
#include "draw/Draw_Primitives.h"
#include "draw/Font_Main.h"
#include "draw/Graphics_Text.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"
#include "platform/gpu.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
constexpr const char kFace[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float kSize = 14;
constexpr int32_t kWrap = 300;
constexpr size_t kCharacters = 1000;

struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

struct Scene {
  std::string text;
  std::vector<uint8_t> image;
  int32_t packed = -1, freetype = -1;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<Vertex> quads;
};
Scene g_scene;

std::string MakeText() {
  static const char* const kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs", "while",
                                       "seven", "wizards", "quietly", "hum", "AV", "Wave", "typography"};
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < kCharacters) {
    text += kWords[rng() % std::size(kWords)];
    text += ' ';
  }
  text.resize(kCharacters);
  return text;
}

void MakeScene() {
  if (g_scene.packed >= 0) return;
  bench_game::BindCompiledNames();
  g_scene.text = MakeText();
  plat::GpuDevice* device = nullptr;
  int32_t level = 0;
  plat::Gpu_NullOps().createDevice(nullptr, plat::kGpuDriverNull, 0, nullptr, 0, &device, &level);
  g_Display.featureLevel = level;
  GR_D3D_Device = GR_D3D_Context = device;
  g_Display.deviceGeneration += 1;
  VertexBuilder_CreateDefaultShaders();
  g_RenderStateManager.ApplyAll();
  Draw_InitState();
  // The packed font: the packer's rendering of the face, its atlas a texture of its own.
  datapack::FontRasterOptions options;
  options.file = kFace;
  options.size = kSize;
  datapack::FontInfo font;
  datapack::PackImage atlas;
  std::string error;
  if (!datapack::RasteriseFont(options, &font, &atlas, &error)) std::abort();
  const int32_t texture =
      GR_Texture_CreateFromData(atlas.width, atlas.height, atlas.rgba.data(), atlas.rgba.size(), kSurfaceRGBA8);
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.version = 17;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::TPageEntryInfo entry;
  entry.width = entry.targetWidth = entry.frameWidth = int16_t(atlas.width);
  entry.height = entry.targetHeight = entry.frameHeight = int16_t(atlas.height);
  entry.page = int16_t(texture);
  const std::vector<datapack::Label> entries = datapack::WriteTPageEntries(form.Add("TPAG"), {entry});
  font.name = "fnt_bench";
  font.entry = 0;
  datapack::WriteFonts(form.Add("FONT"), {font}, 17, entries);
  form.AddStrings();
  g_scene.image = form.Build();
  const GameDataImage image{g_scene.image.data(), g_scene.image.size()};
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(g_scene.image, "GEN8", &size);
  GEN8_Load(gen8, size, image);
  uint8_t* fonts = bench_game::FindChunk(g_scene.image, "FONT", &size);
  Font_Load(fonts, size, image);
  g_scene.packed = 0;
  // The same face through font_add, found in a private user font folder.
  const fs::path home = fs::temp_directory_path() / ("bench_text_" + std::to_string(std::random_device{}()));
  fs::create_directories(home / "fonts");
  fs::copy_file(kFace, home / "fonts" / "DejaVuSans.ttf", fs::copy_options::overwrite_existing);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  g_scene.freetype = Font_Add("DejaVuSans", kSize, false, false, 32, 127);
  fs::remove_all(home);
  if (g_scene.freetype < 0) std::abort();
  // The anchor's face.
  FT_Init_FreeType(&g_scene.library);
  FT_New_Face(g_scene.library, kFace, 0, &g_scene.face);
  FT_Set_Char_Size(g_scene.face, 0, FT_F26Dot6(kSize * 64), 96, 96);
  g_scene.quads.resize(kCharacters * 6);
}

void EndFrame() {
  VertexBuilder_Flush();
  VertexBuilder_EndFrame();
}

void Measure(benchmark::State& state, int32_t font) {
  MakeScene();
  GR_Text_SetFont(font);
  for (auto _ : state) benchmark::DoNotOptimize(GR_Text_Width(g_scene.text.c_str(), kWrap));
  state.SetItemsProcessed(state.iterations() * int64_t(kCharacters));
}

void Draw(benchmark::State& state, int32_t font) {
  MakeScene();
  GR_Text_SetFont(font);
  for (auto _ : state) {
    GR_Text_Draw(0, 0, g_scene.text.c_str(), -1, kWrap);
    EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kCharacters));
}

void TextMeasurePacked(benchmark::State& state) { Measure(state, g_scene.packed >= 0 ? g_scene.packed : 0); }
void TextMeasureFreeType(benchmark::State& state) {
  MakeScene();
  Measure(state, g_scene.freetype);
}
void TextDrawPacked(benchmark::State& state) { Draw(state, 0); }
void TextDrawFreeType(benchmark::State& state) {
  MakeScene();
  Draw(state, g_scene.freetype);
}

// The anchor: advances from FreeType, greedy breaks at spaces, one quad per glyph in a plain array.
void TextByHand(benchmark::State& state) {
  MakeScene();
  const std::string& text = g_scene.text;
  const FT_Face face = g_scene.face;
  // FreeType's advances of the 256 byte values, asked once: the loop only looks them up.
  int32_t table[256] = {};
  for (int c = 0; c < 256; ++c) {
    FT_Fixed a = 0;
    FT_Get_Advance(face, FT_Get_Char_Index(face, FT_ULong(c)), FT_LOAD_DEFAULT, &a);
    table[c] = int32_t((a + 0xFFFF) >> 16);
  }
  std::vector<int32_t> advances(text.size());
  for (auto _ : state) {
    for (size_t i = 0; i < text.size(); ++i) advances[i] = table[uint8_t(text[i])];
    Vertex* v = g_scene.quads.data();
    float y = 0;
    size_t start = 0;
    while (start < text.size()) {
      int32_t width = 0;
      size_t end = start, lastSpace = start;
      while (end < text.size() && width + advances[end] <= kWrap) {
        if (text[end] == ' ') lastSpace = end;
        width += advances[end++];
      }
      if (end < text.size() && lastSpace > start) end = lastSpace;
      float x = 0;
      for (size_t i = start; i < end; ++i) {
        const float r = x + float(advances[i]), b = y + 16;
        // Each vertex written out from registers: copying one back out of the array just written
        // would stall on the store and charge the anchor for it.
        v[0] = {0, 0, 0xFFFFFFFF, x, y, 0};
        v[1] = {1, 0, 0xFFFFFFFF, r, y, 0};
        v[2] = {1, 1, 0xFFFFFFFF, r, b, 0};
        v[3] = {1, 1, 0xFFFFFFFF, r, b, 0};
        v[4] = {0, 1, 0xFFFFFFFF, x, b, 0};
        v[5] = {0, 0, 0xFFFFFFFF, x, y, 0};
        v += 6;
        x = r;
      }
      y += 16;
      start = end + 1;
    }
    benchmark::DoNotOptimize(g_scene.quads.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kCharacters));
}

}  // namespace

BENCHMARK(TextMeasurePacked);
BENCHMARK(TextMeasureFreeType);
BENCHMARK(TextDrawPacked);
BENCHMARK(TextDrawFreeType);
BENCHMARK(TextByHand);
int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"wrapped text drawn, packed font / by hand", "TextDrawPacked", "TextByHand"},
      {"wrapped text drawn, font_add font / by hand", "TextDrawFreeType", "TextByHand"},
  });
}
