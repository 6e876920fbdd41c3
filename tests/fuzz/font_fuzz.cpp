// libFuzzer target: bytes as a font file through font_add's FreeType constructor, then glyphs
// rendered into the glyph cache (normal, mono and SDF, sizes from tiny to larger than the cache)
// and a line measured and drawn into the vertex builder.
//
// Input: byte 0 the size (1 to 256 points, 0 for 1000), byte 1 switches (bit 0 antialias, bit 1
// SDF), the rest the font file. The target writes DejaVu Sans and DejaVu Sans Mono Bold (when
// installed) as seeds into the first corpus folder it is given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/Console.h"
#include "draw/Draw_Primitives.h"
#include "draw/Font_Main.h"
#include "draw/Graphics_Text.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "seed_folder.h"

namespace {

namespace fs = std::filesystem;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

// Counts what reaches the device in place of drawing it.
class CountingSink final : public VertexSink {
 public:
  void Draw(int32_t, int32_t, GRTexture*, const uint8_t*, uint32_t count, uint32_t) override { vertices += count; }
  uint64_t vertices = 0;
};
CountingSink g_sink;

fs::path g_fontFile;

void WriteSeeds(const char* folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;
  const char* fonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                         "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"};
  const uint8_t heads[][2] = {{12, 1}, {24, 2}, {7, 0}};
  int k = 0;
  for (const char* font : fonts) {
    std::ifstream in(font, std::ios::binary);
    if (!in) continue;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& head : heads) {
      const fs::path path = fs::path(folder) / ("seed-" + std::to_string(k++) + ".ttf");
      if (fs::exists(path)) continue;
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(head), 2);
      out.write(bytes.data(), std::streamsize(bytes.size()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  // font_add looks in the user's font folder: a private one holds the input.
  const fs::path home = fs::temp_directory_path() / ("font_fuzz_" + std::to_string(std::random_device{}()));
  fs::create_directories(home / "fonts");
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  g_fontFile = home / "fonts" / "input.ttf";
  Draw_InitState();
  VertexBuilder_SetSink(&g_sink);
  Font_InitFreeType();
  // The texture table's entries go before its vector does, so the leak check at exit finds none.
  std::atexit([] {
    Font_Reset();
    GR_Texture_FreeAll();
  });
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  {
    std::ofstream out(g_fontFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), std::streamsize(size - 2));
  }
  const float points = data[0] == 0 ? 1000.0f : float(data[0]);
  Font_SetAntialias((data[1] & 1) != 0);
  const int32_t font = Font_Add("input", points, false, false, 32, 90);
  if (CFontQV* f = Font_Data(font)) {
    if ((data[1] & 2) != 0) {
      f->SetSDFSpread(2 + data[0] % 31);
      f->SetSDFEnabled(true);
    }
    static const uint32_t kCharacters[] = {'A', 'V', 'g', ' ', '@', 0x25AF, 0xE9, 0x4E00, 0xFFFD, 0x1F600, 0};
    for (const uint32_t* c = kCharacters; *c != 0; ++c) f->FindGlyph(*c);
    // Every glyph of the face once: cells are reused and the grid re-laid as glyphs grow.
    for (int32_t i = 0; i < f->glyphCount && i < 400; ++i) f->FindGlyph(f->glyphs[i]->character);
    GR_Text_SetFont(font);
    GR_Text_Draw(0, 0, "AV Wg\nfi@", -1, 120);
    GR_Text_DrawTransformed(5, 5, "AV", -1, -1, 1.5f, 0.5f, 30);
    GR_Text_DrawColour(0, 0, "Ag", -1, -1, 0xFF, 0xFF00, 0xFF0000, 0, 1);
    VertexBuilder_Flush();
    Font_Delete(font);
  }
  VertexBuilder_EndFrame();
  GR_Text_ResetState();
  return 0;
}
