// zavadizi_font_get_glyph_ranges: the runs of consecutive character codes a font has glyphs for, as
// [first, last] pairs in ascending order (with hexadecimal output, each code as the text of a pointer).
// A font without glyphs has no runs: an empty array.
#include "textlib/zavadizi.h"

using script::At;
using script::Call;
using script::Value;

QVL_FUNCTION(ds_map_keys_to_array);
QVL_FUNCTION(array_sort);
QVL_FUNCTION(array_length);
QVL_FUNCTION(array_push);
QVL_FUNCTION(string);
QVL_FUNCTION(ptr);
QVL_VARIABLE(__glyphs_map);
QVL_GLOBAL_VARIABLE(zavadizi_font_get_glyph_ranges);

QVL_SCRIPT(zavadizi_font_get_glyph_ranges) {
  QVL_FRAME;
  const Value& hexArgument = script::Arg(argc, argv, 1);
  const bool hex = !zavadizi::IsUndefined(hexArgument) && hexArgument.Bool();
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, script::Arg(argc, argv, 0));
  Value keys = Call(self, other, fn_ds_map_keys_to_array, script::Target(font, var___glyphs_map));
  Call(self, other, fn_array_sort, keys, true);
  Value ranges = zavadizi::EmptyArray();
  const int32_t count = Call(self, other, fn_array_length, keys).ToInt32();
  if (count == 0) return script::Return(result, ranges);
  const auto push = [&](const Value& first, const Value& last) {
    Value range = zavadizi::EmptyArray();
    At(range, 0) = hex ? Call(self, other, fn_string, Call(self, other, fn_ptr, first)) : first;
    At(range, 1) = hex ? Call(self, other, fn_string, Call(self, other, fn_ptr, last)) : last;
    Call(self, other, fn_array_push, ranges, range);
  };
  Value start = At(keys, 0);
  Value previous = start;
  for (int32_t i = 1; i < count; ++i) {
    const Value key = At(keys, i);
    if (key > previous + 1) {
      push(start, previous);
      start = key;
    }
    previous = key;
  }
  push(start, previous);
  return script::Return(result, ranges);
}

QVL_GLOBAL_SCRIPT(zavadizi_font_get_glyph_ranges) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_get_glyph_ranges, qvl_Script_zavadizi_font_get_glyph_ranges}});
  return result;
}
