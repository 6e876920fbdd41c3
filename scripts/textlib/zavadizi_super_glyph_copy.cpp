// zavadizi_super_glyph_copy: copies chosen glyphs of one font into another (a superfont), and the
// helpers the other superfont functions share: the check that two fonts may be mixed, the turning of
// glyph arguments into code ranges, and the copy of one glyph's grid column.
#include "textlib/zavadizi_super.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Target;
using script::Value;
using zavadizi::IsUndefined;

// Copies glyphs between fonts in four steps: look up both fonts, check that their kinds agree,
// turn the glyph arguments into [first, last] code ranges, then copy code by code. A font here is
// a map from character code to grid column plus a grid with one column per glyph, so a copy
// touches both. When the copies are done, one line height is written across the whole target grid.
// The three helpers take fonts, maps and grids as arguments and keep no state of their own.
QVL_FUNCTION(array_create);
QVL_FUNCTION(array_length);
QVL_FUNCTION(array_push);
QVL_FUNCTION(is_string);
QVL_FUNCTION(is_numeric);
QVL_FUNCTION(is_array);
QVL_FUNCTION(string_length);
QVL_FUNCTION(string_char_at);
QVL_FUNCTION(ord);
QVL_FUNCTION(chr);
QVL_FUNCTION(max);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_resize);
QVL_FUNCTION(ds_grid_set_region);
QVL_FUNCTION(ds_grid_set_grid_region);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__height);
QVL_VARIABLE(__msdf);
QVL_VARIABLE(__msdf_pxrange);
QVL_GLOBAL_VARIABLE(zavadizi_super_glyph_copy);
QVL_GLOBAL_VARIABLE(__zavadizi_super_glyph_copy_common);
QVL_GLOBAL_VARIABLE(__zavadizi_prepare_super_work_array);
QVL_GLOBAL_VARIABLE(__zavadizi_glyph_duplicate);

QVL_SCRIPT(zavadizi_super_glyph_copy) {
  QVL_FRAME;
  const Value& targetName = Arg(argc, argv, 0);
  const Value& sourceName = Arg(argc, argv, 1);
  const Value& overwrite = Arg(argc, argv, 2);
  const Value target = CallScript(qvl_Script___zavadizi_get_font_data, self, other, targetName);
  const Value source = CallScript(qvl_Script___zavadizi_get_font_data, self, other, sourceName);
  CallScript(qvl_Script___zavadizi_super_glyph_copy_common, self, other, target, source);
  // The glyph arguments start at index 3, so five arguments give an array of two. With none, the
  // size is held at 0 and the call copies no glyphs, though the kind and height steps still run.
  Value glyphs = Call(self, other, fn_array_create, Value(double(argc > 3 ? argc - 3 : 0)));
  for (int32_t i = 3; i < argc; ++i) At(glyphs, i - 3) = Arg(argc, argv, i);
  Value work = CallScript(qvl_Script___zavadizi_prepare_super_work_array, self, other, glyphs);
  const int32_t ranges = Call(self, other, fn_array_length, work).ToInt32();
  for (int32_t r = 0; r < ranges; ++r) {
    Value range = At(work, r);
    const Value last = At(range, 1);
    // Both ends of a range are included: [65, 67] copies 65, 66 and 67, and [65, 65] copies one
    // glyph. A range whose last code is below its first copies nothing.
    for (Value code = At(range, 0); code <= last; code += 1)
      CallScript(qvl_Script___zavadizi_glyph_duplicate, self, other, Target(source, var___glyphs_map),
                 Target(source, var___glyph_data_grid), Target(target, var___glyphs_map),
                 Target(target, var___glyph_data_grid), code, overwrite);
  }
  // The target's own height rises with the source's, as a copy of all glyphs raises it: were it left
  // at its old value, a later copy from a lower font would lower every glyph's line height again.
  Target(target, var___height) = Call(self, other, fn_max, Target(target, var___height), Target(source, var___height));
  const Value grid = Target(target, var___glyph_data_grid);
  // The width is read here, after the copies, because new glyphs have widened the grid. With
  // heights 20 in the target and 32 in the source, columns 0 to width - 1 all get 32, both the old
  // glyphs and the new ones.
  Call(self, other, fn_ds_grid_set_region, grid, 0, kGlyphFontHeight, Call(self, other, fn_ds_grid_width, grid) - 1,
       kGlyphFontHeight, Target(target, var___height));
  return result;
}

// Decides whether two fonts may be mixed and, if so, gives the target the source's kind. All
// checks come before the two writes at the end, so a refused pair leaves the target as it was.
QVL_SCRIPT(__zavadizi_super_glyph_copy_common) {
  QVL_FRAME;
  const Value& target = Arg(argc, argv, 0);
  const Value& source = Arg(argc, argv, 1);
  const Value sourceMsdf = Target(source, var___msdf);
  const Value targetMsdf = Target(target, var___msdf);
  if (IsUndefined(sourceMsdf)) {
    CallScript(qvl_Script___zavadizi_error, self, other,
               "Cannot determine if the source font is an MSDF font. Please add glyphs to it");
    return result;
  }
  // Skipped when the target has no kind yet, since it can take either, and when both fonts are
  // non-MSDF, since they have no range to compare. Past this test at least one font is MSDF, so
  // the two checks below only have to find the one that is not.
  if (!IsUndefined(targetMsdf) && (targetMsdf.Bool() || sourceMsdf.Bool())) {
    if (!targetMsdf.Bool()) {
      CallScript(qvl_Script___zavadizi_error, self, other,
                 "Cannot mix standard/sprite fonts with MSDF fonts (target is not an MSDF font)");
      return result;
    }
    if (!sourceMsdf.Bool()) {
      CallScript(qvl_Script___zavadizi_error, self, other,
                 "Cannot mix standard/sprite fonts with MSDF fonts (source is not an MSDF font)");
      return result;
    }
    const Value sourceRange = Target(source, var___msdf_pxrange);
    const Value targetRange = Target(target, var___msdf_pxrange);
    if (IsUndefined(sourceRange)) {
      CallScript(qvl_Script___zavadizi_error, self, other, "Source font's MSDF pxrange must be defined before copying glyphs");
      return result;
    }
    // A target without a range accepts the source's; once it has one, only an equal range passes,
    // so 4 against 8 is refused.
    if (!IsUndefined(targetRange) && targetRange != sourceRange) {
      CallScript(qvl_Script___zavadizi_error, self, other, "MSDF font pxrange must match (target = ", targetRange,
                 " vs. source = ", sourceRange, ")");
      return result;
    }
  }
  // For a target that had no kind this fixes it, and later copies are checked against it. For a
  // target that passed the comparison it writes equal values again.
  Target(target, var___msdf) = sourceMsdf;
  Target(target, var___msdf_pxrange) = Target(source, var___msdf_pxrange);
  return result;
}

// Brings the accepted glyph forms to one shape, an array of [first, last] pairs in argument order.
// "AB", 48 and [97, 122] become [65, 65], [66, 66], [48, 48] and [97, 122]. A value that is
// neither string, number nor array adds nothing and gives no message.
QVL_SCRIPT(__zavadizi_prepare_super_work_array) {
  QVL_FRAME;
  Value glyphs = Arg(argc, argv, 0);
  Value work = zavadizi::EmptyArray();
  const int32_t count = Call(self, other, fn_array_length, glyphs).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const Value glyph = At(glyphs, i);
    if (Call(self, other, fn_is_string, glyph)) {
      const int32_t length = Call(self, other, fn_string_length, glyph).ToInt32();
      // String positions count from 1 in the runtime, so the loop includes length itself; an empty
      // string adds no range.
      for (int32_t j = 1; j <= length; ++j) {
        const Value c = Call(self, other, fn_ord, Call(self, other, fn_string_char_at, glyph, j));
        Value range = zavadizi::EmptyArray();
        At(range, 0) = c;
        At(range, 1) = c;
        Call(self, other, fn_array_push, work, range);
      }
    } else if (Call(self, other, fn_is_numeric, glyph)) {
      Value range = zavadizi::EmptyArray();
      At(range, 0) = glyph;
      At(range, 1) = glyph;
      Call(self, other, fn_array_push, work, range);
    } else if (Call(self, other, fn_is_array, glyph)) {
      // The array itself serves as the range, so element 0 must be the first code and element 1
      // the last.
      Call(self, other, fn_array_push, work, glyph);
    }
  }
  return script::Return(result, work);
}

QVL_SCRIPT(__zavadizi_glyph_duplicate) {
  QVL_FRAME;
  const Value& sourceMap = Arg(argc, argv, 0);
  const Value& sourceGrid = Arg(argc, argv, 1);
  const Value& targetMap = Arg(argc, argv, 2);
  const Value& targetGrid = Arg(argc, argv, 3);
  const Value& code = Arg(argc, argv, 4);
  const Value& overwrite = Arg(argc, argv, 5);
  // The map gives the glyph's column in the source grid. A code the source lacks is traced and
  // skipped before the target is touched, so the caller's loop goes on with the next one.
  const Value from = Call(self, other, fn_ds_map_find_value, sourceMap, code);
  if (IsUndefined(from)) {
    CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Glyph ", code, " (", Call(self, other, fn_chr, code),
               ") not found in source font");
    return result;
  }
  Value to = Call(self, other, fn_ds_map_find_value, targetMap, code);
  if (IsUndefined(to)) {
    // A new glyph takes the column just past the end: in a grid 5 wide it is mapped to column 5
    // and the grid grows to 6. The width must be read before the resize.
    to = Call(self, other, fn_ds_grid_width, targetGrid);
    Call(self, other, fn_ds_map_set, targetMap, code, to);
    Call(self, other, fn_ds_grid_resize, targetGrid, to + 1, kGlyphFields);
  } else if (!overwrite.Bool()) {
    // The target keeps its own glyph. With overwrite set, the copy below reuses the column already
    // mapped, so neither the map nor the grid's width changes.
    return result;
  }
  // Copies one column with all its field rows, the source's line height among them, which is why
  // the callers write the target's height over every column afterwards.
  Call(self, other, fn_ds_grid_set_grid_region, targetGrid, sourceGrid, from, 0, from, kGlyphFields - 1, to, 0);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_super_glyph_copy) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_super_glyph_copy, qvl_Script_zavadizi_super_glyph_copy},
                     {global___zavadizi_super_glyph_copy_common, qvl_Script___zavadizi_super_glyph_copy_common},
                     {global___zavadizi_prepare_super_work_array, qvl_Script___zavadizi_prepare_super_work_array},
                     {global___zavadizi_glyph_duplicate, qvl_Script___zavadizi_glyph_duplicate}});
  return result;
}
