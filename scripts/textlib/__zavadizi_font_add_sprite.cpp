// __zavadizi_font_add_sprite: sprite fonts. The two entry points make the runner's sprite font with
// the runner builtins and hand it to __zavadizi_font_add_sprite_common, which turns the runner's
// description of the font and of its sprite into a font record: one glyph column per image, the
// space measured from the sprite, texture pages looked up once per page for the whole process.
#include "textlib/zavadizi_font.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Target;
using script::Value;
using zavadizi::IsUndefined;
using namespace script::constants;

// Makes a runner sprite font and mirrors it in a font record that holds the same characters. Both
// entry points create the font, pass it with the sprite, spacing mode and separation to the common
// script, and return the runner's font to the caller. The common script takes the characters and
// their image numbers from the font's description, and crop sizes, offsets and texture pages from
// the sprite's frames. From these it fills one grid column per character and a map from character
// code to column. The font data map and the page lookup are kept between calls, so an earlier font
// of the same sprite has to be destroyed before its replacement is registered.
QVL_FUNCTION(font_add_sprite);
QVL_FUNCTION(font_add_sprite_ext);
QVL_FUNCTION(font_exists);
QVL_FUNCTION(font_get_info);
QVL_FUNCTION(font_get_name);
QVL_FUNCTION(sprite_get_name);
QVL_FUNCTION(sprite_get_width);
QVL_FUNCTION(sprite_get_height);
QVL_FUNCTION(sprite_get_info);
QVL_FUNCTION(sprite_get_xoffset);
QVL_FUNCTION(sprite_get_yoffset);
QVL_FUNCTION(sprite_get_uvs);
QVL_FUNCTION(sprite_get_texture);
QVL_FUNCTION(sprite_get_bbox_left);
QVL_FUNCTION(sprite_get_bbox_right);
QVL_FUNCTION(variable_struct_get_names);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(array_length);
QVL_FUNCTION(ord);
QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_grid_set);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(_tex_index_lookup_map);
QVL_VARIABLE(__default_font);
QVL_VARIABLE(__bidi_map);
QVL_VARIABLE(__is_krutidev);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__destroy);
QVL_VARIABLE(__calculate_font_height);
QVL_VARIABLE(glyphs);
QVL_VARIABLE(frames);
QVL_VARIABLE(char);
QVL_VARIABLE(texture);
QVL_VARIABLE(crop_width);
QVL_VARIABLE(crop_height);
QVL_VARIABLE(x_offset);
QVL_VARIABLE(y_offset);
QVL_GLOBAL_VARIABLE(__zavadizi_font_add_sprite);
QVL_GLOBAL_VARIABLE(__zavadizi_font_add_sprite_ext);
QVL_GLOBAL_VARIABLE(__zavadizi_font_add_sprite_common);

namespace {

constexpr double kSpace = 32;

}  // namespace

// Argument 1, the first character, goes to the runner alone: the common script reads the resulting
// characters back from the font's description.
QVL_SCRIPT(__zavadizi_font_add_sprite) {
  QVL_FRAME;
  const Value& sprite = Arg(argc, argv, 0);
  const Value& proportional = Arg(argc, argv, 2);
  const Value& separation = Arg(argc, argv, 3);
  const Value font = Call(self, other, fn_font_add_sprite, sprite, Arg(argc, argv, 1), proportional, separation);
  CallScript(qvl_Script___zavadizi_font_add_sprite_common, self, other, sprite, font, proportional, separation);
  return script::Return(result, font);
}

// Differs from the plain version in the builtin it calls: argument 1 is here a string listing the
// characters in image order.
QVL_SCRIPT(__zavadizi_font_add_sprite_ext) {
  QVL_FRAME;
  const Value& sprite = Arg(argc, argv, 0);
  const Value& proportional = Arg(argc, argv, 2);
  const Value& separation = Arg(argc, argv, 3);
  const Value font = Call(self, other, fn_font_add_sprite_ext, sprite, Arg(argc, argv, 1), proportional, separation);
  CallScript(qvl_Script___zavadizi_font_add_sprite_common, self, other, sprite, font, proportional, separation);
  return script::Return(result, font);
}

// Takes the sprite, the runner's font for it, the proportional flag and the separation in pixels.
// The font is handed back unchanged, even when no record is made for it.
QVL_SCRIPT(__zavadizi_font_add_sprite_common) {
  QVL_FRAME;
  const Value& sprite = Arg(argc, argv, 0);
  const Value& font = Arg(argc, argv, 1);
  const Value& proportional = Arg(argc, argv, 2);
  const Value& separation = Arg(argc, argv, 3);
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_font_add_sprite_common);
  const Value fontDataMap = zavadizi::Static(entry, var__font_data_map, [&] {
    return CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  });
  // Maps a texture page, as the frames name it, to the texture fetched for it. It outlives the
  // call, so a second font on the same page finds the entry already there.
  const Value texIndexLookupMap = zavadizi::StaticMap(entry, var__tex_index_lookup_map, self, other);
  CallScript(qvl_Script___zavadizi_initialize, self, other);

  // A font the runner did not make (it reported why) has no description to read.
  if (!Call(self, other, fn_font_exists, font)) return script::Return(result, font);

  const Value info = Call(self, other, fn_font_get_info, font);
  const Value name = Call(self, other, fn_sprite_get_name, sprite);
  if (Call(self, other, fn_ds_map_exists, fontDataMap, name)) {
    CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! A spritefont for \"", name,
               "\" has already been added. Destroying the old spritefont and creating a new one");
    // Has to happen before NewFont below, since both fonts use the sprite's name as their key.
    zavadizi::CallMember(self, Call(self, other, fn_ds_map_find_value, fontDataMap, name), var___destroy);
  }

  const Value isKrutidev = CallScript(qvl_Script___zavadizi_asset_is_krutidev, self, other, sprite, asset_sprite);
  const Value bidiMap = Target(CallScript(qvl_Script___zavadizi_get_glyph_data, self, other), var___bidi_map);

  const Value state = CallScript(qvl_Script___zavadizi_get_state, self, other);
  // The first sprite font made while no default exists supplies it; an existing default stays.
  if (IsUndefined(Target(state, var___default_font))) Target(state, var___default_font) = name;

  const Value spriteWidth = Call(self, other, fn_sprite_get_width, sprite);
  const Value spriteHeight = Call(self, other, fn_sprite_get_height, sprite);
  Value frames = Target(Call(self, other, fn_sprite_get_info, sprite), var_frames);
  // The sprite's origin is subtracted from the glyph offsets below, so glyphs sit relative to the
  // origin and not to the image's top left corner.
  const Value originX = Call(self, other, fn_sprite_get_xoffset, sprite);
  const Value originY = Call(self, other, fn_sprite_get_yoffset, sprite);

  const Value glyphStructs = Target(info, var_glyphs);
  // The keys of this struct are the characters themselves. The columns follow the order of this
  // array, which need not be the order of the codes, so a column has to be found through the glyph
  // map and not worked out from its code.
  Value names = Call(self, other, fn_variable_struct_get_names, glyphStructs);
  const int32_t count = Call(self, other, fn_array_length, names).ToInt32();

  const Value record = zavadizi::NewFont(self, other, name, count, false);
  if (isKrutidev) Target(record, var___is_krutidev) = true;
  // Also under the runner font's name ("__newfont" and its index): found through either.
  Call(self, other, fn_ds_map_set, fontDataMap, Call(self, other, fn_font_get_name, font), record);

  const Value grid = Target(record, var___glyph_data_grid);
  const Value glyphsMap = Target(record, var___glyphs_map);
  const int32_t frameCount = Call(self, other, fn_array_length, frames).ToInt32();
  for (int32_t i = 0; i < count; ++i) {
    const Value character = At(names, i);
    Value code = Call(self, other, fn_ord, character);
    // For a sprite font this field is the number of the sprite image that shows the character, and
    // it indexes the frames below.
    const Value image = Target(Call(self, other, fn_variable_struct_get, glyphStructs, character), var_char);
    Value uvs = Call(self, other, fn_sprite_get_uvs, sprite, image);
    const auto set = [&](double field, const Value& value) { Call(self, other, fn_ds_grid_set, grid, i, field, value); };

    // The space gets its own branch because it may have no image, and its width has to come from
    // elsewhere. Its four texture coordinates are all 0, so it covers no texture area.
    if (code == kSpace) {
      Value space = Value::Undefined();
      if (proportional) {
        if (image >= frameCount) {
          // The image number lies past the last frame, so the sprite's bounding box stands in for
          // the missing image. Both box edges are inclusive, hence the 1: left 2, right 9 and
          // separation 1 give 1 + 9 - 2 + 1 = 9.
          space = 1 + Call(self, other, fn_sprite_get_bbox_right, sprite) - Call(self, other, fn_sprite_get_bbox_left, sprite) + separation;
        } else {
          // The space has an image of its own, and its cropped width counts as for other glyphs: 6
          // pixels with separation 2 give 8.
          space = Target(At(frames, image.ToInt32()).Get(), var_crop_width) + separation;
        }
      } else {
        // With fixed spacing the space is as wide as every other cell, the full sprite width plus
        // the separation.
        space = spriteWidth + separation;
      }
      set(kGlyphCharacter, character);
      set(kGlyphUnicode, code);
      set(kGlyphBidi, kBidiSpace);
      set(kGlyphXOffset, -originX);
      set(kGlyphYOffset, -originY);
      set(kGlyphWidth, space);
      set(kGlyphHeight, spriteHeight);
      set(kGlyphFontHeight, spriteHeight);
      set(kGlyphSeparation, space);
      set(kGlyphLeftOffset, 0);
      set(kGlyphScale, 1);
      set(kGlyphTexture, Target(At(frames, 0).Get(), var_texture));
      set(kGlyphLeft, 0);
      set(kGlyphRight, 0);
      set(kGlyphTop, 0);
      set(kGlyphBottom, 0);
      set(kGlyphMsdfPxrange, Value::Undefined());
      set(kGlyphMsdfThicknessOffset, Value::Undefined());
      set(kGlyphBilinear, Value::Undefined());
    } else {
      const Value frame = At(frames, image.ToInt32());
      const Value page = Target(frame, var_texture);
      // The lookup gives undefined for a page not met before. The first glyph on a page fetches
      // the texture and stores it, and later glyphs on that page reuse the same value: 95
      // characters on one new page need one fetch.
      Value texture = Call(self, other, fn_ds_map_find_value, texIndexLookupMap, page);
      if (IsUndefined(texture)) {
        texture = Call(self, other, fn_sprite_get_texture, sprite, image);
        Call(self, other, fn_ds_map_set, texIndexLookupMap, page, texture);
      }
      Value x = Value::Undefined();
      Value advance = Value::Undefined();
      // Proportional glyphs drop the empty margin at their left and advance by their cropped
      // width; fixed ones keep their place inside a full cell. For a sprite 16 wide, a crop of 6
      // pixels at offset 5 and separation 1, the first way gives x 0 and advance 7, the second x 5
      // and advance 17. The left offset field later stores the negated x, so it cancels that
      // margin.
      if (proportional) {
        x = 0;
        advance = Target(frame, var_crop_width) + separation;
      } else {
        x = Target(frame, var_x_offset);
        advance = spriteWidth + separation;
      }
      // Looked up with the character's own code, before the shift below changes it.
      Value bidi = zavadizi::GlyphBidi(self, other, code, bidiMap);
      // Code 32 does not come this way, so the space keeps its plain code as key even in a
      // Krutidev font. Other glyphs classed as spaces are left unshifted by this test.
      if (isKrutidev && bidi != kBidiSpace) {
        bidi = kBidiDevanagari;
        code += zavadizi::kKrutidevShift;
      }
      set(kGlyphCharacter, character);
      set(kGlyphUnicode, code);
      set(kGlyphBidi, bidi);
      set(kGlyphXOffset, x - originX);
      set(kGlyphYOffset, Target(frame, var_y_offset) - originY);
      set(kGlyphWidth, Target(frame, var_crop_width));
      set(kGlyphHeight, Target(frame, var_crop_height));
      set(kGlyphFontHeight, spriteHeight);
      set(kGlyphSeparation, advance);
      set(kGlyphLeftOffset, -x);
      set(kGlyphScale, 1);
      set(kGlyphTexture, texture);
      set(kGlyphLeft, At(uvs, 0).Get());
      set(kGlyphTop, At(uvs, 1).Get());
      set(kGlyphRight, At(uvs, 2).Get());
      set(kGlyphBottom, At(uvs, 3).Get());
      set(kGlyphMsdfPxrange, Value::Undefined());
      set(kGlyphMsdfThicknessOffset, Value::Undefined());
      set(kGlyphBilinear, Value::Undefined());
    }
    // Serves both branches and stands after the shift, so the key equals the code stored in the
    // column.
    Call(self, other, fn_ds_map_set, glyphsMap, code, i);
  }

  // Runs after the loop because it needs the filled columns of the record.
  zavadizi::CallMember(self, record, var___calculate_font_height);
  return script::Return(result, font);
}

QVL_GLOBAL_SCRIPT(__zavadizi_font_add_sprite) {
  QVL_FRAME;
  // Makes the three scripts reachable by their global names; no font is built until one of them is
  // called.
  zavadizi::Publish({{global___zavadizi_font_add_sprite, qvl_Script___zavadizi_font_add_sprite},
                     {global___zavadizi_font_add_sprite_ext, qvl_Script___zavadizi_font_add_sprite_ext},
                     {global___zavadizi_font_add_sprite_common, qvl_Script___zavadizi_font_add_sprite_common}});
  return result;
}
