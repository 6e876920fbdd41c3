// __zavadizi_font_add_msdf_from_project: an MSDF font from an atlas sprite and the JSON description
// of its atlas among the included files: a glyph column per described glyph (a synthesised space when
// the atlas has none) and the description's kerning pairs, in pixels.
#include <exception>

#include "textlib/zavadizi_font.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Target;
using script::Value;
using zavadizi::IsUndefined;
using namespace script::constants;

// Builds a font record from an atlas sprite and a JSON text that describes its glyphs. The
// sprite's name leads the way: it finds an earlier font to destroy, names the description to load
// and is the name given to the new record. The atlas edges are worked out first, then the JSON is
// decoded and checked, and only then is the record made and its grid filled, one column per glyph.
// The glyph map ties character codes to columns, so the steps after the loop reach the space
// through it. The decoded JSON owns its nested maps and lists, so it has to outlive the reading
// and be destroyed on each way out.
QVL_FUNCTION(sprite_get_name);
QVL_FUNCTION(sprite_get_width);
QVL_FUNCTION(sprite_get_height);
QVL_FUNCTION(sprite_get_uvs);
QVL_FUNCTION(sprite_get_texture);
QVL_FUNCTION(texture_get_texel_width);
QVL_FUNCTION(texture_get_texel_height);
QVL_FUNCTION(buffer_load);
QVL_FUNCTION(buffer_read);
QVL_FUNCTION(buffer_delete);
QVL_FUNCTION(json_decode);
QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_destroy);
QVL_FUNCTION(ds_map_is_map);
QVL_FUNCTION(ds_map_is_list);
QVL_FUNCTION(ds_list_size);
QVL_FUNCTION(ds_list_find_value);
QVL_FUNCTION(ds_list_is_map);
QVL_FUNCTION(ds_grid_get);
QVL_FUNCTION(ds_grid_set);
QVL_FUNCTION(ds_grid_resize);
QVL_FUNCTION(chr);
QVL_FUNCTION(lerp);
QVL_FUNCTION(round);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(__default_font);
QVL_VARIABLE(__bidi_map);
QVL_VARIABLE(__is_krutidev);
QVL_VARIABLE(__runtime);
QVL_VARIABLE(__msdf_pxrange);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__kerning_map);
QVL_VARIABLE(__destroy);
QVL_VARIABLE(__calculate_font_height);
QVL_GLOBAL_VARIABLE(__zavadizi_font_add_msdf_from_project);

namespace {

constexpr double kSpace = 32;

}  // namespace

QVL_SCRIPT(__zavadizi_font_add_msdf_from_project) {
  QVL_FRAME;
  const Value& sprite = Arg(argc, argv, 0);
  const Value fontDataMap = zavadizi::Static(QVL_ENTRY(__zavadizi_font_add_msdf_from_project), var__font_data_map, [&] {
    return CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  });
  // Gives undefined for a key that is absent, so optional parts are tested with ds_map_is_map or
  // ds_map_is_list before they are read through this.
  const auto find = [&](const Value& map, const char* key) { return Call(self, other, fn_ds_map_find_value, map, key); };

  const Value name = Call(self, other, fn_sprite_get_name, sprite);
  // The old font has to go before NewFont runs below: afterwards the same name would lead to the
  // new record and the wrong one would be destroyed.
  if (Call(self, other, fn_ds_map_exists, fontDataMap, name)) {
    CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! An MSDF font for \"", name,
               "\" has already been added. Destroying the old MSDF font and creating a new one");
    zavadizi::CallMember(self, Call(self, other, fn_ds_map_find_value, fontDataMap, name), var___destroy);
  }

  const Value state = CallScript(qvl_Script___zavadizi_get_state, self, other);
  // Only a font that arrives while no default is set becomes the default; later fonts leave the
  // choice alone.
  if (IsUndefined(Target(state, var___default_font))) Target(state, var___default_font) = name;

  const Value isKrutidev = CallScript(qvl_Script___zavadizi_asset_is_krutidev, self, other, sprite, asset_sprite);
  const Value bidiMap = Target(CallScript(qvl_Script___zavadizi_get_glyph_data, self, other), var___bidi_map);

  const Value width = Call(self, other, fn_sprite_get_width, sprite);
  const Value height = Call(self, other, fn_sprite_get_height, sprite);
  // Entries 0 to 3 are the left, top, right and bottom edges on the texture page, 4 and 5 the
  // pixels trimmed at the left and top, 6 and 7 the fractions of width and height that were kept.
  // The first four are rewritten in place below, before the glyph loop interpolates between them.
  // An untrimmed sprite has 0, 0, 1, 1 in the last four, which leaves the edges as they are.
  Value uvs = Call(self, other, fn_sprite_get_uvs, sprite, 0);
  const Value texture = Call(self, other, fn_sprite_get_texture, sprite, 0);
  const Value texelWidth = Call(self, other, fn_texture_get_texel_width, texture);
  const Value texelHeight = Call(self, other, fn_texture_get_texel_height, texture);

  // From the trimmed image on its page out to the whole sprite image.
  At(uvs, 0) -= texelWidth * At(uvs, 4).Get();
  At(uvs, 1) -= texelHeight * At(uvs, 5).Get();
  At(uvs, 2) += texelWidth * width * (1 - At(uvs, 6).Get());
  At(uvs, 3) += texelHeight * height * (1 - At(uvs, 7).Get());

  const Value directory = CallScript(qvl_Script___zavadizi_get_font_directory, self, other);
  Value buffer = Call(self, other, fn_buffer_load, directory + name + ".json");
  // A negative handle means the load failed. The second try takes the sprite's name as the whole
  // file name, for a description stored without the extension.
  if (buffer < 0) buffer = Call(self, other, fn_buffer_load, directory + name);
  if (buffer < 0) {
    CallScript(qvl_Script___zavadizi_error, self, other, "Could not find \"", directory + name,
               ".json\"\nPlease add it to the project's Included Files");
    return result;
  }

  const Value text = Call(self, other, fn_buffer_read, buffer, buffer_text);
  // The text is already held on its own, so the buffer can go here and none of the later exits has
  // to free it.
  Call(self, other, fn_buffer_delete, buffer);
  const Value json = Call(self, other, fn_json_decode, text);
  // A description without one of its three parts (or not JSON at all) describes no font.
  const char* missing = nullptr;
  // json_decode gives a negative number for text it cannot parse. This test comes first because
  // the ones after it need a real map to look into; each also fails when its key is absent, not
  // only when the value is of another kind.
  if (json < 0) {
    missing = "JSON";
  } else if (!Call(self, other, fn_ds_map_is_map, json, "atlas")) {
    missing = "\"atlas\"";
  } else if (!Call(self, other, fn_ds_map_is_map, json, "metrics")) {
    missing = "\"metrics\"";
  } else if (!Call(self, other, fn_ds_map_is_list, json, "glyphs")) {
    missing = "\"glyphs\"";
  }
  if (missing != nullptr) {
    // With text that did not parse there is no map to destroy.
    if (json >= 0) Call(self, other, fn_ds_map_destroy, json);
    CallScript(qvl_Script___zavadizi_error, self, other, "The MSDF font description \"", directory + name,
               ".json\" has no ", missing);
    return result;
  }

  // A value of the wrong kind in the description stops the loading with the runtime's error; the
  // decoded description and the half-made record go first.
  Value record = Value::Undefined();
  try {
    const Value metrics = find(json, "metrics");
    const Value glyphList = find(json, "glyphs");
    const Value atlas = find(json, "atlas");
    // Pixels per em. Line height, plane bounds, advances and kerning are given in ems and become
    // pixels through this factor: with size 32, a line height of 1.25 gives 40 pixels. The atlas
    // bounds are pixels already and are not scaled.
    const Value size = find(atlas, "size");
    const Value range = find(atlas, "distanceRange");
    const Value lineHeight = size * find(metrics, "lineHeight");
    const int32_t count = Call(self, other, fn_ds_list_size, glyphList).ToInt32();

    // The record gets its grid with one column for each entry of the list; a space that has to be
    // added later needs the grid resized.
    record = zavadizi::NewFont(self, other, name, count, true);
    Target(record, var___runtime) = true;
    if (isKrutidev) Target(record, var___is_krutidev) = true;
    Target(record, var___msdf_pxrange) = range;
    const Value grid = Target(record, var___glyph_data_grid);
    const Value glyphsMap = Target(record, var___glyphs_map);
    const Value kerningMap = Target(record, var___kerning_map);

    for (int32_t i = 0; i < count; ++i) {
      if (!Call(self, other, fn_ds_list_is_map, glyphList, i)) {
        CallScript(qvl_Script___zavadizi_error, self, other, "The MSDF font description \"", directory + name,
                   ".json\" has a glyph that is not an object");
      }
      const Value g = Call(self, other, fn_ds_list_find_value, glyphList, i);
      Value code = find(g, "unicode");
      // Taken before the Krutidev shift below changes the code, so the column keeps the character
      // as the description gives it.
      const Value character = Call(self, other, fn_chr, code);

      // A glyph without atlas bounds, such as a space, keeps these zeros and ends up with no
      // width, no height and an empty texture area.
      Value l = 0, t = 0, r = 0, b = 0;
      if (Call(self, other, fn_ds_map_is_map, g, "atlasBounds")) {
        const Value bounds = find(g, "atlasBounds");
        // The bounds are measured upward from the bottom of the atlas, while the sprite's rows run
        // downward, hence height minus top and bottom. The box is also drawn in by one pixel on
        // each side. With height 256 and left 10, top 60, right 42, bottom 20, this gives l 11, t
        // 197, r 41, b 235, so w is 30 and h is 38.
        l = find(bounds, "left") + 1;
        t = height - find(bounds, "top") + 1;
        r = find(bounds, "right") - 1;
        b = height - find(bounds, "bottom") - 1;
      }
      const Value w = r - l;
      const Value h = b - t;

      // Plane bounds are relative to the baseline with y pointing up, so the top is turned into a
      // distance down from a line one size above it. With size 32, left 0.0625 and top 0.75, the
      // offsets are 2 and 8.
      Value xOffset = 0, yOffset = 0;
      if (Call(self, other, fn_ds_map_is_map, g, "planeBounds")) {
        const Value plane = find(g, "planeBounds");
        xOffset = size * find(plane, "left");
        yOffset = size - size * find(plane, "top");
      }
      const Value advance = Call(self, other, fn_round, size * find(g, "advance"));

      // The pixel position becomes a share of the whole sprite image, which is why the edges had
      // to be widened beforehand. In a sprite 256 wide, l = 64 lies a quarter of the way from the
      // left edge to the right.
      const Value leftU = Call(self, other, fn_lerp, At(uvs, 0).Get(), At(uvs, 2).Get(), l / width);
      const Value topV = Call(self, other, fn_lerp, At(uvs, 1).Get(), At(uvs, 3).Get(), t / height);
      const Value rightU = Call(self, other, fn_lerp, At(uvs, 0).Get(), At(uvs, 2).Get(), r / width);
      const Value bottomV = Call(self, other, fn_lerp, At(uvs, 1).Get(), At(uvs, 3).Get(), b / height);

      // The class is looked up with the unshifted code, so this has to stay ahead of the shift.
      Value bidi = zavadizi::GlyphBidi(self, other, code, bidiMap);
      if (isKrutidev && bidi != kBidiSpace) {
        bidi = kBidiDevanagari;
        code += zavadizi::kKrutidevShift;
      }

      const auto set = [&](double field, const Value& value) { Call(self, other, fn_ds_grid_set, grid, i, field, value); };
      set(kGlyphCharacter, character);
      set(kGlyphUnicode, code);
      set(kGlyphBidi, bidi);
      set(kGlyphXOffset, xOffset);
      set(kGlyphYOffset, yOffset);
      set(kGlyphWidth, w);
      set(kGlyphHeight, h);
      set(kGlyphFontHeight, lineHeight);
      set(kGlyphSeparation, advance);
      set(kGlyphLeftOffset, 1 - xOffset - 0.5 * range);
      set(kGlyphScale, 1);
      set(kGlyphTexture, texture);
      set(kGlyphLeft, leftU);
      set(kGlyphTop, topV);
      set(kGlyphRight, rightU);
      set(kGlyphBottom, bottomV);
      set(kGlyphMsdfPxrange, range);
      set(kGlyphMsdfThicknessOffset, 0);
      set(kGlyphBilinear, true);
      // Keyed by the shifted code, matching the unicode field of the column. If a code occurs
      // twice, the later column wins the entry.
      Call(self, other, fn_ds_map_set, glyphsMap, code, i);
    }

    // Relies on a space keeping code 32 through the loop, which is why glyphs of the space class
    // are exempt from the shift.
    if (!Call(self, other, fn_ds_map_exists, glyphsMap, kSpace)) {
      CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Space character not found in character set for MSDF font \"",
                 name, "\"");
      // The resize keeps the columns already filled and adds one at index count: 95 glyphs fill
      // columns 0 to 94 and the space goes into 95.
      Call(self, other, fn_ds_grid_resize, grid, count + 1, kGlyphFields);
      Call(self, other, fn_ds_map_set, glyphsMap, kSpace, count);
      const auto set = [&](double field, const Value& value) { Call(self, other, fn_ds_grid_set, grid, count, field, value); };
      set(kGlyphCharacter, " ");
      set(kGlyphUnicode, kSpace);
      set(kGlyphBidi, kBidiSpace);
      set(kGlyphXOffset, 0);
      set(kGlyphYOffset, 0);
      set(kGlyphWidth, 0.5 * lineHeight);
      set(kGlyphHeight, lineHeight);
      set(kGlyphFontHeight, lineHeight);
      set(kGlyphSeparation, 0.5 * lineHeight);
      set(kGlyphLeftOffset, 0);
      set(kGlyphScale, 1);
      set(kGlyphTexture, texture);
      set(kGlyphLeft, 0);
      set(kGlyphRight, 0);
      set(kGlyphTop, 0);
      set(kGlyphBottom, 0);
      set(kGlyphMsdfPxrange, Value::Undefined());
      set(kGlyphMsdfThicknessOffset, Value::Undefined());
      set(kGlyphBilinear, Value::Undefined());
    }

    const Value space = Call(self, other, fn_ds_map_find_value, glyphsMap, kSpace);
    // A described space usually has no atlas box and so a width of 0; it takes its advance as
    // width and the line height as height. For a synthesised space these writes repeat the values
    // it already has.
    Call(self, other, fn_ds_grid_set, grid, space, kGlyphWidth, Call(self, other, fn_ds_grid_get, grid, space, kGlyphSeparation));
    Call(self, other, fn_ds_grid_set, grid, space, kGlyphHeight, lineHeight);

    // No "kerning" list: no pairs.
    if (Call(self, other, fn_ds_map_is_list, json, "kerning")) {
      const Value kerningList = find(json, "kerning");
      const int32_t pairs = Call(self, other, fn_ds_list_size, kerningList).ToInt32();
      for (int32_t p = 0; p < pairs; ++p) {
        if (!Call(self, other, fn_ds_list_is_map, kerningList, p)) continue;
        const Value k = Call(self, other, fn_ds_list_find_value, kerningList, p);
        // Rounded to whole pixels, so slight pairs vanish and are not stored: at size 32, -0.01
        // gives -0.32 and then 0, while -0.05 gives -1.6 and is kept as -2.
        const Value amount = Call(self, other, fn_round, size * find(k, "advance"));
        if (amount != 0)
          Call(self, other, fn_ds_map_set, kerningMap, zavadizi::KerningKey(find(k, "unicode1"), find(k, "unicode2")), amount);
      }
    }
    // Comes after the loop and the space handling, when each column has its final values.
    zavadizi::CallMember(self, record, var___calculate_font_height);
  } catch (const TdQVLException&) {
    Call(self, other, fn_ds_map_destroy, json);
    // An undefined record means the failure came before NewFont returned, so there is nothing to
    // destroy.
    if (!IsUndefined(record)) zavadizi::CallMember(self, record, var___destroy);
    // Passes the same exception on, so the caller still gets the runtime's own error after the
    // cleanup.
    throw;
  }
  // Frees the nested maps and lists too; the handles taken from them inside the try block are dead
  // from here on.
  Call(self, other, fn_ds_map_destroy, json);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_font_add_msdf_from_project) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_font_add_msdf_from_project, qvl_Script___zavadizi_font_add_msdf_from_project}});
  return result;
}
