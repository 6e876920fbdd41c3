// __zavadizi_class_font: the font data record, the library's description of one font whatever its
// origin: a grid of glyph rows (19 fields a row), a map from character code to row, a kerning map, and
// the font's flags, scale, height and style family. The constructor enters the record in the font data
// map under its name; the four methods are static, shared by every record through the constructor's
// statics.
#include "textlib/zavadizi.h"

using script::Arg;
using script::Call;
using script::CallScript;
using script::Member;
using script::Value;
using zavadizi::IsUndefined;
using zavadizi::Static;

QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_create);
QVL_FUNCTION(ds_map_copy);
QVL_FUNCTION(ds_map_clear);
QVL_FUNCTION(ds_map_destroy);
QVL_FUNCTION(ds_map_delete);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_keys_to_array);
QVL_FUNCTION(ds_map_values_to_array);
QVL_FUNCTION(ds_grid_create);
QVL_FUNCTION(ds_grid_copy);
QVL_FUNCTION(ds_grid_destroy);
QVL_FUNCTION(ds_grid_get);
QVL_FUNCTION(array_length);
QVL_FUNCTION(variable_struct_get_names);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(variable_struct_set);
QVL_FUNCTION(sprite_delete);

QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(__name);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__kerning_map);
QVL_VARIABLE(__is_krutidev);
QVL_VARIABLE(__msdf);
QVL_VARIABLE(__msdf_pxrange);
QVL_VARIABLE(__superfont);
QVL_VARIABLE(__runtime);
QVL_VARIABLE(__source_sprite);
QVL_VARIABLE(__scale);
QVL_VARIABLE(__height);
QVL_VARIABLE(__style_regular);
QVL_VARIABLE(__style_bold);
QVL_VARIABLE(__style_italic);
QVL_VARIABLE(__style_bold_italic);
QVL_VARIABLE(__copy_to);
QVL_VARIABLE(__calculate_font_height);
QVL_VARIABLE(__clear);
QVL_VARIABLE(__destroy);
QVL_GLOBAL_VARIABLE(__zavadizi_class_font);

namespace {

constexpr double kSpace = 32;

// Whether a record registered in the font data map, other than `record`, holds `kerningMap`. A kerning
// map is shared by a record and its copies (see __copy_to): it is freed when the last registered
// record that holds it lets it go, and not before.
bool KerningMapHeldByAnother(TdObjectBase* self, TdObjectBase* other, const Value& kerningMap, const Value& record) {
  const Value map = CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  Value records = Call(self, other, fn_ds_map_values_to_array, map);
  const int32_t count = Call(self, other, fn_array_length, records).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const Value held = script::At(records, i);
    if (held.Kind() == kKindStruct && held != record && script::Target(held, var___kerning_map) == kerningMap)
      return true;
  }
  return false;
}

// __copy_to (target, copy styles): the target takes this record's glyphs into its own map and grid,
// and every other member by value (the kerning map is then shared), keeping its name and, unless asked,
// its style family. The sprite that this record owns is not handed on: a copy that held it would
// delete it under this record when destroyed. The kerning map that the target gives up is freed when no
// other registered record holds it.
QVL_SCRIPT_SIGNATURE(CopyTo) {
  QVL_FRAME;
  const Value& target = Arg(argc, argv, 0);
  const Value& copyStyles = Arg(argc, argv, 1);
  const Value kerningWas = script::Target(target, var___kerning_map);
  Value names = Call(self, other, fn_variable_struct_get_names, zavadizi::This(self, other));
  const int32_t count = Call(self, other, fn_array_length, names).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const Value name = script::At(names, i);
    if (name == "__glyphs_map") {
      Call(self, other, fn_ds_map_copy, script::Target(target, var___glyphs_map), Member(self, var___glyphs_map));
    } else if (name == "__glyph_data_grid") {
      Call(self, other, fn_ds_grid_copy, script::Target(target, var___glyph_data_grid), Member(self, var___glyph_data_grid));
    } else if (name == "__name" || name == "__source_sprite") {
      continue;
    } else if (name == "__style_regular" || name == "__style_bold" || name == "__style_italic" ||
               name == "__style_bold_italic") {
      if (copyStyles) Call(self, other, fn_variable_struct_set, target, name, Call(self, other, fn_variable_struct_get, zavadizi::This(self, other), name));
    } else {
      Call(self, other, fn_variable_struct_set, target, name, Call(self, other, fn_variable_struct_get, zavadizi::This(self, other), name));
    }
  }
  if (script::Target(target, var___kerning_map) != kerningWas &&
      !KerningMapHeldByAnother(self, other, kerningWas, target))
    Call(self, other, fn_ds_map_destroy, kerningWas);
  return result;
}

// __calculate_font_height (): the line height is the height of the space glyph.
QVL_SCRIPT_SIGNATURE(CalculateFontHeight) {
  QVL_FRAME;
  const Value row = Call(self, other, fn_ds_map_find_value, Member(self, var___glyphs_map), kSpace);
  Member(self, var___height) = Call(self, other, fn_ds_grid_get, Member(self, var___glyph_data_grid), row, kGlyphHeight);
  return script::Return(result, Member(self, var___height));
}

// __clear (): a superfont forgets its glyphs (its grid and kerning stay).
QVL_SCRIPT_SIGNATURE(Clear) {
  QVL_FRAME;
  if (!Member(self, var___superfont).Get()) {
    CallScript(qvl_Script___zavadizi_error, self, other, "Cannot clear non-superfont fonts");
    return result;
  }
  Call(self, other, fn_ds_map_clear, Member(self, var___glyphs_map));
  Member(self, var___msdf_pxrange) = Value::Undefined();
  Member(self, var___msdf) = Value::Undefined();
  Member(self, var___height) = 0;
  return result;
}

// __destroy (): frees the glyph map, the grid and the owned sprite, and takes the record out of the
// font data map. Every name under which the record is registered goes (a sprite font has two), and no
// entry of another record: a name kept on freed handles would point at the next grid or map made
// with the same index. The kerning map goes too unless a copy still registered shares it.
QVL_SCRIPT_SIGNATURE(Destroy) {
  QVL_FRAME;
  Call(self, other, fn_ds_map_destroy, Member(self, var___glyphs_map));
  Call(self, other, fn_ds_grid_destroy, Member(self, var___glyph_data_grid));
  const Value map = CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  Value keys = Call(self, other, fn_ds_map_keys_to_array, map);
  const int32_t count = Call(self, other, fn_array_length, keys).ToInt32();
  const Value record = zavadizi::This(self, other);
  for (int32_t i = 0; i < count; ++i) {
    const Value key = script::At(keys, i);
    if (Call(self, other, fn_ds_map_find_value, map, key) == record) Call(self, other, fn_ds_map_delete, map, key);
  }
  const Value kerningMap = Member(self, var___kerning_map);
  if (!KerningMapHeldByAnother(self, other, kerningMap, record)) Call(self, other, fn_ds_map_destroy, kerningMap);
  if (!IsUndefined(Member(self, var___source_sprite))) {
    Call(self, other, fn_sprite_delete, Member(self, var___source_sprite));
    Member(self, var___source_sprite) = Value::Undefined();
  }
  return result;
}

}  // namespace

QVL_SCRIPT(__zavadizi_class_font) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_class_font);
  const Value fontDataMap = Static(entry, var__font_data_map,
                                   [&] { return CallScript(qvl_Script___zavadizi_get_font_data_map, self, other); });
  Static(entry, var___copy_to, [] { return script::Method(CopyTo); });
  Static(entry, var___calculate_font_height, [] { return script::Method(CalculateFontHeight); });
  Static(entry, var___clear, [] { return script::Method(Clear); });
  Static(entry, var___destroy, [] { return script::Method(Destroy); });

  const Value& name = Arg(argc, argv, 0);
  Member(self, var___name) = name;
  Call(self, other, fn_ds_map_set, fontDataMap, name, zavadizi::This(self, other));
  Member(self, var___glyph_data_grid) = Call(self, other, fn_ds_grid_create, Arg(argc, argv, 1), kGlyphFields);
  Member(self, var___glyphs_map) = Call(self, other, fn_ds_map_create);
  Member(self, var___kerning_map) = Call(self, other, fn_ds_map_create);
  Member(self, var___is_krutidev) = false;
  Member(self, var___msdf) = Arg(argc, argv, 2);
  Member(self, var___msdf_pxrange) = Value::Undefined();
  Member(self, var___superfont) = false;
  Member(self, var___runtime) = false;
  Member(self, var___source_sprite) = Value::Undefined();
  Member(self, var___scale) = 1;
  Member(self, var___height) = 0;
  Member(self, var___style_regular) = Value::Undefined();
  Member(self, var___style_bold) = Value::Undefined();
  Member(self, var___style_italic) = Value::Undefined();
  Member(self, var___style_bold_italic) = Value::Undefined();
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_class_font) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_class_font, qvl_Script___zavadizi_class_font}});
  return result;
}
