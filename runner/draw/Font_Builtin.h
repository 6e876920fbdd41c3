// Font_Builtin: the built-in font that text falls back on when no font is current: the embedded
// description (a bold monospaced face of size 11, characters 32 to 127, rendered at build time by
// the packer) for second-generation games, the legacy glyph table over the debug overlay's texture
// for first-generation ones.
#pragma once
#include <cstdint>

class CFontQV;

// One glyph of the embedded description: the glyph record's eight fields and its pairs.
struct EmbeddedFontGlyph {
  uint16_t character;
  int16_t x, y, w, h, shift, offset;
  uint16_t kerningCount;
  const int16_t* pairs;  // kerningCount x {character, amount}
};
struct EmbeddedFontDescription {
  const char* name;
  const char* faceName;
  int32_t size;
  int32_t bold, italic;
  uint32_t rangeWord;
  uint32_t last;
  float xScale, yScale;
  uint32_t glyphCount;
  const EmbeddedFontGlyph* glyphs;
  uint32_t kerningPairs;
  uint32_t imageBytes;
  const unsigned char* image;  // PNG
};
const EmbeddedFontDescription& Font_EmbeddedDescription();

// What the legacy table needs of the debug overlay (filled at start-up): its 256 x 128 font
// texture, -1 while there is none. Until then first-generation games use the embedded font too.
struct BuiltinFontNeighbours {
  int32_t (*debugFontTexture)();
};
extern BuiltinFontNeighbours g_BuiltinFontNeighbours;

// The two constructors; the caller owns the font. Null when the font cannot be made.
CFontQV* Font_CreateEmbedded(const EmbeddedFontDescription& description);
CFontQV* Font_CreateLegacy(int32_t texture);
// The built-in font for the loaded game data's generation.
CFontQV* Font_CreateBuiltin();
