// zavadizi_glyph_set: changes one property of one glyph, or of every glyph ("all"), of a font, keeping
// the space glyph's twins equal (width and separation; height and line height) and every glyph's
// line height that of the space.
#include "textlib/zavadizi_glyph.h"

using script::Arg;
using script::Call;
using script::Value;
using namespace script::constants;

// Writes a property into a font's glyph grid, where a column is a glyph and a row a property,
// either across the whole row or in one cell. When the space glyph is among those written, its
// twin cell is brought into step first; after a change to either height row, the space's line
// height is then copied to every column and the font's height calculation is run.
QVL_FUNCTION(ds_grid_get);
QVL_FUNCTION(ds_grid_set);
QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_set_region);
QVL_FUNCTION(ds_grid_add_region);
QVL_FUNCTION(ds_map_find_value);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__calculate_font_height);
QVL_GLOBAL_VARIABLE(zavadizi_glyph_set);

namespace {

constexpr double kSpace = 32;

// The space glyph's twin of a property, or -1.
double Twin(const Value& property) {
  if (property == kGlyphSeparation) return kGlyphWidth;
  if (property == kGlyphWidth) return kGlyphSeparation;
  if (property == kGlyphHeight) return kGlyphFontHeight;
  if (property == kGlyphFontHeight) return kGlyphHeight;
  // Callers test for twin >= 0, so -1 means there is no second row to write.
  return -1;
}

}  // namespace

QVL_SCRIPT(zavadizi_glyph_set) {
  QVL_FRAME;
  const Value& fontName = Arg(argc, argv, 0);
  const Value& character = Arg(argc, argv, 1);
  const Value& property = Arg(argc, argv, 2);
  const Value& value = Arg(argc, argv, 3);
  const bool relative = !zavadizi::IsUndefined(Arg(argc, argv, 4)) && Arg(argc, argv, 4).Bool();
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, fontName);
  const Value grid = script::Target(font, var___glyph_data_grid);
  const bool heights = property == kGlyphHeight || property == kGlyphFontHeight;
  // Every glyph's line height is the space glyph's.
  const auto spreadHeight = [&](const Value& height) {
    const Value width = Call(self, other, fn_ds_grid_width, grid);
    // The region's bounds are inclusive, hence width - 1: 96 columns are 0 to 95. An empty grid
    // would give -1 as its last column, so it is skipped.
    if (width > 0) Call(self, other, fn_ds_grid_set_region, grid, 0, kGlyphFontHeight, width - 1, kGlyphFontHeight, height);
    zavadizi::CallMember(self, font, var___calculate_font_height);
  };

  if (character == all || character == "all") {
    const Value width = Call(self, other, fn_ds_grid_width, grid);
    if (width > 0)
      Call(self, other, relative ? fn_ds_grid_add_region : fn_ds_grid_set_region, grid, 0, property, width - 1, property, value);
    const Value space = Call(self, other, fn_ds_map_find_value, script::Target(font, var___glyphs_map), kSpace);
    // The row has already been changed by this point; only the twin and line height steps are left
    // out.
    if (zavadizi::IsUndefined(space)) {
      script::CallScript(qvl_Script___zavadizi_error, self, other, "Space character not found for font \"", fontName, "\"");
      return result;  // should the report return: no space to keep in step
    }
    const double twin = Twin(property);
    // The cell is read back because a relative value is only the increment: a width of 8 with 2
    // added is 10, and 10 must go to the separation.
    if (twin >= 0) Call(self, other, fn_ds_grid_set, grid, space, twin, Call(self, other, fn_ds_grid_get, grid, space, property));
    // This has to follow the twin write: a changed height reaches the space's line height cell
    // only through it, and that cell is what gets spread.
    if (heights) spreadHeight(Call(self, other, fn_ds_grid_get, grid, space, kGlyphFontHeight));
    return result;
  }

  const Value column = zavadizi::GlyphColumn(self, other, fontName, font, character);
  if (zavadizi::IsUndefined(column)) return result;
  const Value newValue = relative ? Call(self, other, fn_ds_grid_get, grid, column, property) + value : value;
  Call(self, other, fn_ds_grid_set, grid, column, property, newValue);
  const Value code = Call(self, other, fn_ds_grid_get, grid, column, kGlyphUnicode);
  // The space is recognised by the code stored in its column, not by the form in which the
  // character was passed.
  if (code == kSpace) {
    const double twin = Twin(property);
    if (twin >= 0) Call(self, other, fn_ds_grid_set, grid, column, twin, newValue);
    // With the twin written, height and line height of the space both equal newValue, so no read
    // back is needed.
    if (heights) spreadHeight(newValue);
  }
  return script::Return(result, newValue);
}

QVL_GLOBAL_SCRIPT(zavadizi_glyph_set) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_glyph_set, qvl_Script_zavadizi_glyph_set}});
  return result;
}
