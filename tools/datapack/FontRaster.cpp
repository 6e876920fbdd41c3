// FontRaster: FreeType rendering of a font's glyphs into one atlas image with their records.
#include "datapack/FontRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace datapack {

const char* const kSDFShaderName = "__td_sdf_shader";
const char* const kSDFVertexSource = R"(#version 330 core
layout(std140) uniform qv_MatrixBlock { mat4 qv_Matrices[5]; };  // view, projection, world, world-view, world-view-projection
in vec3 in_POSITION0;
in vec4 in_COLOR0;
in vec2 in_TEXCOORD0;
out vec4 v_colour;
out vec2 v_uv;
void main() {
  gl_Position = vec4(in_POSITION0, 1.0) * qv_Matrices[4];  // the matrices come transposed
  v_colour = in_COLOR0;
  v_uv = in_TEXCOORD0;
}
)";
// The glyph's alpha holds the distance field: 0.5 is the outline.
const char* const kSDFPixelSource = R"(#version 330 core
uniform sampler2D qv_BaseTexture;
in vec4 v_colour;
in vec2 v_uv;
out vec4 out_colour;
void main() {
  float d = texture(qv_BaseTexture, v_uv).a;
  float w = max(fwidth(d), 0.0001);
  float a = smoothstep(0.5 - w, 0.5 + w, d);
  out_colour = vec4(v_colour.rgb, v_colour.a * a);
}
)";

namespace {

constexpr uint32_t kFallbackCharacter = 0x25AF;
constexpr int32_t kGap = 2;             // empty pixels between boxes: quads reach one texel past a box
constexpr int32_t kAtlasWidth = 1024;   // boxes are laid in rows of this width at most
constexpr FT_UInt kDpi = 96;

int32_t Ceil26(FT_Pos v) { return int32_t((v + 63) >> 6); }

struct Rendered {
  FontGlyphInfo glyph;
  int32_t top = 0;  // rows above the bitmap inside the box
  std::vector<uint8_t> alpha;
  int32_t width = 0, rows = 0;
};

struct Library {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~Library() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

uint8_t AlphaOf(const FT_Bitmap& b, int32_t row, int32_t col) {
  const unsigned char* src = b.buffer + int64_t(row) * b.pitch;
  switch (b.pixel_mode) {
    case FT_PIXEL_MODE_MONO: return (src[col >> 3] & (0x80 >> (col & 7))) != 0 ? 255 : 0;
    case FT_PIXEL_MODE_GRAY2: return uint8_t(((src[col >> 2] >> (6 - 2 * (col & 3))) & 3) * 63);
    case FT_PIXEL_MODE_GRAY4: return uint8_t(((src[col >> 1] >> (4 - 4 * (col & 1))) & 15) * 7);
    case FT_PIXEL_MODE_GRAY: return src[col];
    default: return 0;
  }
}

// Written whole or not at all: the build compares the file's time.
bool WriteWhole(const std::string& outputFile, const std::string& text, std::string* error) {
  const std::string temp = outputFile + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      *error = "cannot write " + temp;
      return false;
    }
  }
  if (std::rename(temp.c_str(), outputFile.c_str()) != 0) {
    *error = "cannot write " + outputFile;
    return false;
  }
  return true;
}

}  // namespace

bool RasteriseFont(const FontRasterOptions& o, FontInfo* font, PackImage* atlas, std::string* error) {
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    *error = "cannot open \"" + o.file + "\"";
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Library ft;
  if (FT_Init_FreeType(&ft.lib) != 0 ||
      FT_New_Memory_Face(ft.lib, bytes.data(), FT_Long(bytes.size()), 0, &ft.face) != 0) {
    *error = "\"" + o.file + "\" is not a font FreeType can open";
    return false;
  }
  FT_Face face = ft.face;
  if (FT_Set_Char_Size(face, 0, FT_F26Dot6(o.size * 64.0f), kDpi, kDpi) != 0 ||
      FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    *error = "\"" + o.file + "\" has no Unicode map at that size";
    return false;
  }
  if (o.sdfSpread > 0) {
    FT_Int spread = o.sdfSpread;
    if (FT_Property_Set(ft.lib, "bsdf", "spread", &spread) != 0) {
      *error = "FreeType refuses the SDF spread " + std::to_string(o.sdfSpread);
      return false;
    }
  }
  const FT_Size_Metrics& m = face->size->metrics;
  std::vector<uint32_t> codes;
  for (uint32_t c = o.first; c <= o.last && c < 0x10000; ++c)
    if (FT_Get_Char_Index(face, c) != 0 || c == 32) codes.push_back(c);
  if (o.fallbackGlyph && FT_Get_Char_Index(face, kFallbackCharacter) != 0 &&
      !(kFallbackCharacter >= o.first && kFallbackCharacter <= o.last))
    codes.push_back(kFallbackCharacter);
  std::vector<Rendered> glyphs;
  for (uint32_t c : codes) {
    Rendered r;
    r.glyph.character = uint16_t(c);
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, o.antialias != 0 ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0 &&
        // An empty image (the space) has no field to make.
        (o.sdfSpread <= 0 || face->glyph->bitmap.width == 0 || face->glyph->bitmap.rows == 0 ||
         FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0)) {
      const FT_GlyphSlot slot = face->glyph;
      r.top = std::max(0, Ceil26(m.ascender - slot->metrics.horiBearingY));
      r.width = int32_t(slot->bitmap.width);
      r.rows = int32_t(slot->bitmap.rows);
      r.alpha.resize(size_t(r.width) * size_t(r.rows));
      for (int32_t y = 0; y < r.rows; ++y)
        for (int32_t x = 0; x < r.width; ++x) r.alpha[size_t(y) * size_t(r.width) + size_t(x)] = AlphaOf(slot->bitmap, y, x);
      // A glyph without ink (the space; the mono renderer gives it a blank column of its own) is
      // a blank box as wide as its advance: text code reads a font's space width off the space
      // glyph. Every box's height is set below, once the font's cell height is known.
      if (std::all_of(r.alpha.begin(), r.alpha.end(), [](uint8_t a) { return a == 0; })) {
        r.width = r.rows = 0;
        r.alpha.clear();
      }
      r.glyph.w = int16_t(r.width > 0 ? r.width : Ceil26(slot->advance.x));
      r.glyph.shift = int16_t(Ceil26(slot->advance.x));
      r.glyph.offset = int16_t(Ceil26(slot->metrics.horiBearingX));
    }
    if (FT_HAS_KERNING(face)) {
      const FT_UInt right = FT_Get_Char_Index(face, c);
      for (uint32_t u : codes) {
        if (u > o.last) continue;
        FT_Vector k;
        if (FT_Get_Kerning(face, FT_Get_Char_Index(face, u), right, FT_KERNING_DEFAULT, &k) == 0 && k.x != 0)
          r.glyph.kerning.push_back({int16_t(uint16_t(u)), int16_t(Ceil26(k.x))});
      }
    }
    glyphs.push_back(std::move(r));
  }
  // Every box is one cell high, from the ascender line down: a glyph's ink keeps its place on the
  // baseline whether a text is drawn glyph by glyph from the cell's top or centred in its line by
  // the glyph's height, and text code reads a font's height off the space glyph. The cell is the
  // face's line height, or the deepest ink when that reaches lower, and it is the font's line
  // height too, so that lines of text are as far apart however they are drawn. A distance field
  // reaches the spread past the ink on every side: its box is the cell and the spread around it
  // (drawing moves the box up and left by the spread).
  const int32_t spread = std::max(o.sdfSpread, 0);
  int32_t cellHeight = Ceil26(m.height);
  for (const Rendered& r : glyphs) cellHeight = std::max(cellHeight, r.top + r.rows - 2 * spread);
  for (Rendered& r : glyphs) {
    r.glyph.h = int16_t(cellHeight + 2 * spread);
    if (r.width == 0) r.glyph.w = int16_t(r.glyph.w + 2 * spread);
  }
  // Rows of boxes, a gap around each.
  int32_t x = kGap, y = kGap, rowHeight = 0, width = kGap;
  for (Rendered& r : glyphs) {
    if (r.glyph.w == 0) continue;
    if (x + r.glyph.w + kGap > kAtlasWidth) {
      x = kGap;
      y += rowHeight + kGap;
      rowHeight = 0;
    }
    r.glyph.x = int16_t(x);
    r.glyph.y = int16_t(y);
    x += r.glyph.w + kGap;
    width = std::max(width, x);
    rowHeight = std::max(rowHeight, int32_t(r.glyph.h));
  }
  atlas->width = width;
  atlas->height = y + rowHeight + kGap;
  atlas->uncropped = true;
  atlas->source = o.file;
  atlas->rgba.assign(size_t(atlas->width) * size_t(atlas->height) * 4, 0);
  // Coverage goes into the alpha of white pixels; a distance field into every channel, so that
  // shaders that read the field from the colour channels (the text library's) find it there too,
  // and 0 (far outside) wherever no glyph's field reaches.
  if (spread == 0)
    for (size_t i = 0; i + 3 < atlas->rgba.size(); i += 4) atlas->rgba[i] = atlas->rgba[i + 1] = atlas->rgba[i + 2] = 255;
  for (const Rendered& r : glyphs)
    for (int32_t row = 0; row < r.rows; ++row)
      for (int32_t col = 0; col < r.width; ++col) {
        uint8_t* pixel = &atlas->rgba[(size_t(r.glyph.y + r.top + row) * size_t(atlas->width) + size_t(r.glyph.x + col)) * 4];
        const uint8_t a = r.alpha[size_t(row) * size_t(r.width) + size_t(col)];
        pixel[3] = a;
        if (spread > 0) pixel[0] = pixel[1] = pixel[2] = a;
      }
  font->size = o.size;
  font->bold = o.bold;
  font->italic = o.italic;
  font->rangeWord = (o.first & 0xFFFF) | (uint32_t(std::clamp(o.antialias, 0, 254) + 1) << 24);
  font->last = o.last;
  font->ascender = Ceil26(m.ascender);
  font->ascenderOffset = 0;
  font->sdfSpread = o.sdfSpread;
  font->lineHeight = cellHeight;
  font->faceName = face->family_name != nullptr ? face->family_name : "";
  font->glyphs.clear();
  for (Rendered& r : glyphs) font->glyphs.push_back(std::move(r.glyph));
  std::sort(font->glyphs.begin(), font->glyphs.end(),
            [](const FontGlyphInfo& a, const FontGlyphInfo& b) { return a.character < b.character; });
  return true;
}

// The built-in font: a bold monospaced face of size 11, characters 32 to 127, antialias level 2.
constexpr float kBuiltinSize = 11;
constexpr uint32_t kBuiltinFirst = 32, kBuiltinLast = 127;
constexpr int32_t kBuiltinAntialias = 2;

bool WriteBuiltinFontSource(const std::string& fontFile, const std::string& outputFile, std::string* error) {
  FontRasterOptions o;
  o.file = fontFile;
  o.size = kBuiltinSize;
  o.bold = true;
  o.first = kBuiltinFirst;
  o.last = kBuiltinLast;
  o.antialias = kBuiltinAntialias;
  o.fallbackGlyph = false;
  FontInfo font;
  PackImage atlas;
  if (!RasteriseFont(o, &font, &atlas, error)) return false;
  const std::vector<uint8_t> png = EncodePngRGBA(atlas.width, atlas.height, atlas.rgba);
  std::string text =
      "// Generated by datapack --builtin-font: the runner's built-in font (the embedded description).\n";
  char line[160];
  text += "static const EmbeddedFontGlyph kBuiltinFontGlyphs[] = {\n";
  for (const FontGlyphInfo& g : font.glyphs) {
    std::snprintf(line, sizeof line, "    {%u, %d, %d, %d, %d, %d, %d, 0, nullptr},\n", unsigned(g.character), g.x, g.y,
                  g.w, g.h, g.shift, g.offset);
    text += line;
  }
  text += "};\nstatic const unsigned char kBuiltinFontImage[] = {";
  for (size_t i = 0; i < png.size(); ++i) {
    if (i % 24 == 0) text += "\n   ";
    std::snprintf(line, sizeof line, " %u,", unsigned(png[i]));
    text += line;
  }
  std::snprintf(line, sizeof line,
                "\n};\nstatic const EmbeddedFontDescription kBuiltinFont = {\n    \"builtin\", \"%s\", %d, 1, 0, 0x%08Xu, "
                "%u, 1.0f, 1.0f,\n",
                font.faceName.c_str(), int(kBuiltinSize), font.rangeWord, font.last);
  text += line;
  std::snprintf(line, sizeof line,
                "    %zu, kBuiltinFontGlyphs, 0, sizeof kBuiltinFontImage, kBuiltinFontImage};\n", font.glyphs.size());
  text += line;
  return WriteWhole(outputFile, text, error);
}

// The debug font: DejaVu Sans Mono's characters 32 to 136 in cells of a 256 x 128 image, each
// glyph 9 pixels wide (the space 7) and 13 high, the baseline 10 rows below the cell's top.
constexpr float kDebugFontSize = 8.5f;
constexpr uint32_t kDebugFirst = 32, kDebugLast = 136;
constexpr int32_t kDebugImageWidth = 256, kDebugImageHeight = 128;
constexpr int32_t kDebugAdvance = 9, kDebugSpaceAdvance = 7, kDebugHeight = 13, kDebugBaseline = 10;
constexpr int32_t kDebugRowPitch = 15, kDebugTop = 2;

bool WriteDebugFontSource(const std::string& fontFile, const std::string& outputFile, std::string* error) {
  FontRasterOptions o;
  o.file = fontFile;
  o.size = kDebugFontSize;
  o.first = kDebugFirst;
  o.last = kDebugLast;
  o.antialias = 1;
  o.fallbackGlyph = false;
  FontInfo font;
  PackImage atlas;
  if (!RasteriseFont(o, &font, &atlas, error)) return false;
  std::vector<uint8_t> alpha(size_t(kDebugImageWidth) * kDebugImageHeight, 0);
  std::string glyphs = "static const unsigned char kDebugFontGlyphs[][4] = {\n";
  const int32_t columns = kDebugImageWidth / kDebugAdvance;
  char line[160];
  for (uint32_t c = kDebugFirst; c <= kDebugLast; ++c) {
    const int32_t i = int32_t(c - kDebugFirst);
    const int32_t cellX = (i % columns) * kDebugAdvance, cellY = kDebugTop + (i / columns) * kDebugRowPitch;
    const int32_t advance = c == ' ' ? kDebugSpaceAdvance : kDebugAdvance;
    std::snprintf(line, sizeof line, "    {%d, %d, %d, %d},\n", cellX, cellY, advance, kDebugHeight);
    glyphs += line;
    const auto g = std::find_if(font.glyphs.begin(), font.glyphs.end(),
                                [c](const FontGlyphInfo& f) { return f.character == c; });
    if (g == font.glyphs.end() || g->w == 0) continue;
    // The glyph's box starts at the ascender line; it is centred in its cell's advance.
    const int32_t left = cellX + g->offset + (kDebugAdvance - g->shift) / 2;
    const int32_t top = cellY + kDebugBaseline - font.ascender;
    for (int32_t row = 0; row < g->h; ++row) {
      const int32_t y = top + row;
      if (y < cellY || y >= cellY + kDebugHeight) continue;
      for (int32_t col = 0; col < g->w; ++col) {
        const int32_t x = left + col;
        if (x < cellX || x >= cellX + kDebugAdvance) continue;
        alpha[size_t(y) * kDebugImageWidth + size_t(x)] =
            atlas.rgba[(size_t(g->y + row) * size_t(atlas.width) + size_t(g->x + col)) * 4 + 3];
      }
    }
  }
  std::string text = "// Generated by datapack --debug-font: the debug font's glyphs {x, y, advance, height} for\n"
                     "// characters 32 to 136 and its 256 x 128 coverage image.\n";
  text += glyphs + "};\nstatic const unsigned char kDebugFontAlpha[] = {";
  for (size_t i = 0; i < alpha.size(); ++i) {
    if (i % 32 == 0) text += "\n   ";
    std::snprintf(line, sizeof line, " %u,", unsigned(alpha[i]));
    text += line;
  }
  text += "\n};\n";
  return WriteWhole(outputFile, text, error);
}

}  // namespace datapack
