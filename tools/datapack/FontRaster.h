// FontRaster: turns a font file into a FONT record and its atlas image with FreeType: the glyphs of
// a character range (and U+25AF when the face has it) rendered at a size, their boxes, advances,
// offsets and sorted kerning pairs, and the GLSL of the shader that draws distance-field fonts.
#pragma once
#include <cstdint>
#include <string>

#include "datapack/Chunks.h"
#include "datapack/TexturePacker.h"

namespace datapack {

struct FontRasterOptions {
  std::string file;  // a TrueType or OpenType file
  float size = 12;   // points at 96 dpi
  bool bold = false, italic = false;
  uint32_t first = 32, last = 127;
  int32_t antialias = 1;  // 0 renders mono
  int32_t sdfSpread = 0;  // above 0: distance-field glyphs with this spread
  bool fallbackGlyph = true;  // U+25AF joins the range when the face has it
};

// Fills the record (entry left at -1 for the caller) and the atlas (packed uncropped); false with
// a reason when the file cannot be read or rendered.
bool RasteriseFont(const FontRasterOptions& options, FontInfo* font, PackImage* atlas, std::string* error);

// The runner's built-in font as C++ source: the embedded description (record words, glyph array,
// PNG atlas bytes) that the runner compiles in. False with a reason when the font cannot be made.
bool WriteBuiltinFontSource(const std::string& fontFile, const std::string& outputFile, std::string* error);
// The debug overlay's bitmap font as C++ source: the glyph table of characters 32 to 136 ({x, y,
// advance, height}) and the 256 x 128 coverage image they index. False with a reason on failure.
bool WriteDebugFontSource(const std::string& fontFile, const std::string& outputFile, std::string* error);

// The shader that draws distance-field fonts, and its name.
extern const char* const kSDFShaderName;
extern const char* const kSDFVertexSource;
extern const char* const kSDFPixelSource;

}  // namespace datapack
