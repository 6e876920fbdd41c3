// The glyph property functions' lookup: a font's glyph column for a character (a code point, or the
// first character of a text), with the library error when the font has no such glyph.
#pragma once
#include "textlib/zavadizi.h"

namespace zavadizi {

[[maybe_unused]] static script::Function fn_glyph_is_real("is_real");
[[maybe_unused]] static script::Function fn_glyph_ord("ord");
[[maybe_unused]] static script::Function fn_glyph_ds_map_find_value("ds_map_find_value");
[[maybe_unused]] static script::Variable var_glyph___glyphs_map("__glyphs_map");

// The column, or undefined after the error (when the report returns).
inline Value GlyphColumn(TdObjectBase* self, TdObjectBase* other, const Value& fontName, const Value& font,
                         const Value& character) {
  const Value code = script::Call(self, other, fn_glyph_is_real, character) ? character
                                                                            : script::Call(self, other, fn_glyph_ord, character);
  const Value column = script::Call(self, other, fn_glyph_ds_map_find_value, script::Target(font, var_glyph___glyphs_map), code);
  if (IsUndefined(column))
    script::CallScript(qvl_Script___zavadizi_error, self, other, "Character \"", character, "\" not found for font \"",
                       fontName, "\"");
  return column;
}

}  // namespace zavadizi
