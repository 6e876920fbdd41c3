// zavadizi_font: what the font loaders share: the bidi class a glyph is given and the shift of a
// Krutidev font's glyphs.
#pragma once
#include "textlib/zavadizi.h"

namespace zavadizi {

// Krutidev glyphs live above the Basic Multilingual Plane's codes, shifted by this much.
inline constexpr double kKrutidevShift = 65535;

// The fixed classes of the CJK punctuation, kana, ideographs and full-width forms, tested in this
// order before the bidi map.
struct FontBidiRange {
  double first, last, bidiClass;
};
inline constexpr FontBidiRange kFontBidiRanges[] = {
    {0x3000, 0x303F, kBidiNeutral}, {0x3040, 0x30FF, kBidiCjk},
    {0x4E00, 0x9FFF, kBidiCjk},     {0xFF00, 0xFF0F, kBidiNeutral},
    {0xFF1A, 0xFF1F, kBidiNeutral}, {0xFF5B, 0xFF64, kBidiNeutral},
};

inline script::Function fn_ds_map_find_value_font("ds_map_find_value");

// A glyph's bidi class: a fixed range's, else the library's bidi map's, else left-to-right.
inline Value GlyphBidi(TdObjectBase* self, TdObjectBase* other, const Value& code, const Value& bidiMap) {
  for (const FontBidiRange& range : kFontBidiRanges)
    if (code >= range.first && code <= range.last) return Value(range.bidiClass);
  Value bidi = script::Call(self, other, fn_ds_map_find_value_font, bidiMap, code);
  if (IsUndefined(bidi)) bidi = kBidiL2R;
  return bidi;
}

}  // namespace zavadizi
