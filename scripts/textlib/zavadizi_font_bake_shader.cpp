// zavadizi_font_bake_shader: a new font made from a registered one by drawing all its glyphs onto one
// square page, with room around each, and that page once through a shader; the result becomes a
// sprite that the new font owns, and the new glyphs take the room in. Whatever the shader draws
// around a glyph (an outline, a shadow) thereby belongs to it.
//
// The new record is registered under its name only once the bake has succeeded: a bake that runs out
// of page leaves the fonts as they were and frees what it made.
#include "textlib/zavadizi_super.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Target;
using script::Value;
using zavadizi::IsUndefined;
using namespace script::constants;

// Works in stages that hand on one glyph grid. After the argument checks, a new record is made and
// filled from the source; the layout loop then gives each textured glyph a cell, writes its pixel
// edges to the new grid and adds its quad to the vertex buffer of its source texture. Two passes
// draw those buffers to one surface and that surface through the shader to another, which becomes
// the sprite. Last, the grid's pixel edges are turned into the sprite's texture coordinates, so
// cell positions must stay the same from layout to sprite.
QVL_FUNCTION(is_string);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(is_numeric);
QVL_FUNCTION(string);
QVL_FUNCTION(max);
QVL_FUNCTION(array_length);
QVL_FUNCTION(ds_map_create);
QVL_FUNCTION(ds_map_destroy);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_delete);
QVL_FUNCTION(ds_map_values_to_array);
QVL_FUNCTION(ds_grid_width);
QVL_FUNCTION(ds_grid_get);
QVL_FUNCTION(ds_grid_set);
QVL_FUNCTION(ds_grid_add_region);
QVL_FUNCTION(ds_grid_multiply_region);
QVL_FUNCTION(ds_grid_set_region);
QVL_FUNCTION(vertex_format_begin);
QVL_FUNCTION(vertex_format_add_position);
QVL_FUNCTION(vertex_format_add_color);
QVL_FUNCTION(vertex_format_add_texcoord);
QVL_FUNCTION(vertex_format_end);
QVL_FUNCTION(vertex_create_buffer);
QVL_FUNCTION(vertex_begin);
QVL_FUNCTION(vertex_end);
QVL_FUNCTION(vertex_position);
QVL_FUNCTION(vertex_color);
QVL_FUNCTION(vertex_texcoord);
QVL_FUNCTION(vertex_submit);
QVL_FUNCTION(vertex_delete_buffer);
QVL_FUNCTION(surface_create);
QVL_FUNCTION(surface_set_target);
QVL_FUNCTION(surface_reset_target);
QVL_FUNCTION(surface_get_texture);
QVL_FUNCTION(surface_free);
QVL_FUNCTION(draw_clear_alpha);
QVL_FUNCTION(draw_surface);
QVL_FUNCTION(gpu_get_blendenable);
QVL_FUNCTION(gpu_set_blendenable);
QVL_FUNCTION(gpu_get_tex_filter);
QVL_FUNCTION(gpu_set_tex_filter);
QVL_FUNCTION(shader_set);
QVL_FUNCTION(shader_reset);
QVL_FUNCTION(shader_get_uniform);
QVL_FUNCTION(shader_set_uniform_f);
QVL_FUNCTION(texture_get_texel_width);
QVL_FUNCTION(texture_get_texel_height);
QVL_FUNCTION(sprite_create_from_surface);
QVL_FUNCTION(sprite_get_texture);
QVL_FUNCTION(sprite_get_uvs);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(_vertex_format);
QVL_VARIABLE(__vertex_buffer);
QVL_VARIABLE(__texture);
QVL_VARIABLE(__msdf);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__runtime);
QVL_VARIABLE(__source_sprite);
QVL_VARIABLE(__copy_to);
QVL_VARIABLE(__destroy);
QVL_GLOBAL_VARIABLE(zavadizi_font_bake_shader);

namespace {

// The page's side when the caller gives none.
constexpr double kDefaultPageSize = 2048;

// The texture batch: the vertex buffer collecting the quads of every glyph that samples one source
// texture (the script file's struct literal).
Value TextureBatch(const Value& buffer, const Value& texture) {
  // The struct holds only the buffer's handle, and dropping it frees nothing: both the full-page
  // exit and the first pass delete the buffer themselves.
  const Value batch = script::NewStruct();
  Target(batch, var___vertex_buffer) = buffer;
  Target(batch, var___texture) = texture;
  return batch;
}

// grid[x, field] += amount over every glyph (x) of a grid of `count` glyphs; likewise *=.
void AddToField(TdObjectBase* self, TdObjectBase* other, const Value& grid, double count, double field, const Value& amount) {
  // Regions include both ends, so 5 glyphs cover columns 0 to 4. With no glyphs the end would be
  // -1, which is why the caller tests the count first.
  Call(self, other, fn_ds_grid_add_region, grid, 0, field, count - 1, field, amount);
}
void MultiplyField(TdObjectBase* self, TdObjectBase* other, const Value& grid, double count, double field,
                   const Value& factor) {
  Call(self, other, fn_ds_grid_multiply_region, grid, 0, field, count - 1, field, factor);
}

}  // namespace

QVL_SCRIPT(zavadizi_font_bake_shader) {
  QVL_FRAME;
  const Value& sourceName = Arg(argc, argv, 0);
  const Value& newName = Arg(argc, argv, 1);
  const Value& shader = Arg(argc, argv, 2);
  const Value& gap = Arg(argc, argv, 3);
  const Value& padLeft = Arg(argc, argv, 4);
  const Value& padTop = Arg(argc, argv, 5);
  const Value& padRight = Arg(argc, argv, 6);
  const Value& padBottom = Arg(argc, argv, 7);
  const Value& separationAdd = Arg(argc, argv, 8);
  const Value& smooth = Arg(argc, argv, 9);
  Value pageSize = Arg(argc, argv, 10);
  const script::ScriptEntry& entry = QVL_ENTRY(zavadizi_font_bake_shader);
  const script::Member fontDataMap =
      zavadizi::Static(entry, var__font_data_map, [&] { return CallScript(qvl_Script___zavadizi_get_font_data_map, self, other); });
  // Starts undefined; the layout loop builds the format when it opens a batch and finds none, and
  // later batches reuse it.
  const script::Member vertexFormat = zavadizi::Static(entry, var__vertex_format, Value::Undefined());
  const auto error = [&](const auto&... texts) { CallScript(qvl_Script___zavadizi_error, self, other, texts...); };

  // Undefined stands for the default, so a caller can hand on its own page size argument untested.
  if (IsUndefined(pageSize)) pageSize = kDefaultPageSize;
  // The checks come before anything is created, so these exits have nothing to free. Each returns
  // after its report, since the error call may come back.
  if (!Call(self, other, fn_is_string, sourceName) || !Call(self, other, fn_is_string, newName)) {
    error("Fonts should be specified using their name as a string.\n(Input was an invalid datatype)");
    return result;
  }
  // The map holds one record a name, so the finished font would take its own source's place.
  if (sourceName == newName) {
    error("Source font and new font cannot share the same name");
    return result;
  }
  const Value source = Call(self, other, fn_ds_map_find_value, fontDataMap, sourceName);
  // A name that is not in the map gives undefined, which is no struct either, so one test covers
  // both.
  if (!Call(self, other, fn_is_struct, source)) {
    error("Source font \"", sourceName, "\" not found\n\"", newName, "\" will not be available");
    return result;
  }
  if (Target(source, var___msdf).Get() == Value(true)) {
    error("Source font cannot be an MSDF font");
    return result;
  }

  const Value sourceGrid = Target(source, var___glyph_data_grid);
  const Value glyphCount = Call(self, other, fn_ds_grid_width, sourceGrid);
  // The constructor registers the record under its name; the name keeps what it named until the
  // bake has succeeded.
  const Value displaced = Call(self, other, fn_ds_map_find_value, fontDataMap, newName);
  const Value record = zavadizi::NewFont(self, other, newName, glyphCount, false);
  // A name that was free is deleted rather than set back to undefined: a key holding undefined
  // would still count as existing.
  if (IsUndefined(displaced))
    Call(self, other, fn_ds_map_delete, fontDataMap, newName);
  else
    Call(self, other, fn_ds_map_set, fontDataMap, newName, displaced);
  const Value grid = Target(record, var___glyph_data_grid);
  // Called with the source record as self. The layout writes only the four edges and the last
  // stage adds to offsets and sizes, so their starting values must be in the new grid before then.
  script::CallValue(source.Object(), self, Target(source, var___copy_to).Get(), record, false);
  Target(record, var___runtime) = true;

  // Layout: one cell a glyph, left to right in rows; the pads belong to the glyph, the gap does not.
  const Value textureMap = Call(self, other, fn_ds_map_create);
  // x and y are the top left corner of the next cell, pads included; rowHeight is the tallest cell
  // of the current row, gap included.
  Value x = 0, y = 0, rowHeight = 0;
  const double count = glyphCount.Real();
  for (double i = 0; i < count; ++i) {
    const Value texture = Call(self, other, fn_ds_grid_get, sourceGrid, i, kGlyphTexture);
    const Value width = Call(self, other, fn_ds_grid_get, sourceGrid, i, kGlyphWidth);
    const Value height = Call(self, other, fn_ds_grid_get, sourceGrid, i, kGlyphHeight);
    // In the source grid these four edges are texture coordinates. The same fields of the new grid
    // hold page pixels until the last stage converts them.
    const Value uLeft = Call(self, other, fn_ds_grid_get, sourceGrid, i, kGlyphLeft);
    const Value vTop = Call(self, other, fn_ds_grid_get, sourceGrid, i, kGlyphTop);
    const Value uRight = Call(self, other, fn_ds_grid_get, sourceGrid, i, kGlyphRight);
    const Value vBottom = Call(self, other, fn_ds_grid_get, sourceGrid, i, kGlyphBottom);
    // Glyphs without a texture to sample take no cell and add no quad. Their column stays in the
    // grid, so the index i means the same glyph in both grids.
    if (Call(self, other, fn_is_numeric, texture) || IsUndefined(texture)) continue;
    const Value cellWidth = width + gap + padLeft + padRight;
    const Value cellHeight = height + gap + padTop + padBottom;
    // A cell that would end exactly on the page's edge already counts as too large: on a 2048 page
    // a cell 16 high fits at y 2031 but not at 2032.
    bool full = y + cellHeight >= pageSize;
    if (!full && x + cellWidth >= pageSize) {
      // On a page 64 wide, cells of 14 start at 0, 14, 28 and 42; the next would end at 70, so it
      // opens a new row below the tallest cell so far.
      x = 0;
      y += rowHeight;
      rowHeight = 0;
      // The new row is tested too: a glyph below the page's edge would be drawn cut off.
      full = y + cellHeight >= pageSize;
    }
    if (full) {
      // Every batch's buffer goes, and the half-built record with them, before the report (which
      // stops the script).
      Value batches = Call(self, other, fn_ds_map_values_to_array, textureMap);
      const int32_t batchCount = Call(self, other, fn_array_length, batches).ToInt32();
      for (int32_t b = 0; b < batchCount; ++b) {
        const Value buffer = Target(At(batches, b).Get(), var___vertex_buffer);
        // The buffers are still open for writing at this point, so each is ended before it is
        // deleted.
        Call(self, other, fn_vertex_end, buffer);
        Call(self, other, fn_vertex_delete_buffer, buffer);
      }
      Call(self, other, fn_ds_map_destroy, textureMap);
      zavadizi::CallMember(self, record, var___destroy);
      error("No space left on ", pageSize, "x", pageSize, " texture page\nPlease increase the size of the texture page");
      return result;
    }
    // Glyphs whose textures have the same string form share one buffer, and so one draw call in
    // the first pass.
    const Value key = Call(self, other, fn_string, texture);
    Value batch = Call(self, other, fn_ds_map_find_value, textureMap, key);
    Value buffer;
    if (IsUndefined(batch)) {
      if (IsUndefined(vertexFormat)) {
        Call(self, other, fn_vertex_format_begin);
        Call(self, other, fn_vertex_format_add_position);
        Call(self, other, fn_vertex_format_add_color);
        Call(self, other, fn_vertex_format_add_texcoord);
        vertexFormat = Call(self, other, fn_vertex_format_end);
      }
      buffer = Call(self, other, fn_vertex_create_buffer);
      // Left open across the rest of the loop so that later glyphs can append; the first pass or
      // the full-page exit ends it.
      Call(self, other, fn_vertex_begin, buffer, vertexFormat);
      Call(self, other, fn_ds_map_set, textureMap, key, TextureBatch(buffer, texture));
    } else {
      buffer = Target(batch, var___vertex_buffer);
    }
    // The quad has the glyph's unpadded size and sits inside the cell by the left and top pads,
    // which leaves clear pixels for the shader to draw on.
    const Value l = x + padLeft, t = y + padTop;
    const Value r = l + width, b = t + height;
    // Position, colour and texture coordinate must follow the order in which the vertex format was
    // declared. White at full alpha is the neutral tint.
    const auto corner = [&](const Value& px, const Value& py, const Value& u, const Value& v) {
      Call(self, other, fn_vertex_position, buffer, px, py);
      Call(self, other, fn_vertex_color, buffer, c_white, 1);
      Call(self, other, fn_vertex_texcoord, buffer, u, v);
    };
    // A triangle list shares no vertices between triangles, so the quad's two triangles take six,
    // with the top right and bottom left corners given twice.
    corner(l, t, uLeft, vTop);
    corner(r, t, uRight, vTop);
    corner(l, b, uLeft, vBottom);
    corner(r, t, uRight, vTop);
    corner(r, b, uRight, vBottom);
    corner(l, b, uLeft, vBottom);
    // The stored edges take in the pads but not the gap. With x 0, width 10, gap 2 and pads of 1,
    // the quad spans 1 to 11, the stored edges are 0 and 12, and the next cell starts at 14.
    Call(self, other, fn_ds_grid_set, grid, i, kGlyphLeft, x);
    Call(self, other, fn_ds_grid_set, grid, i, kGlyphTop, y);
    Call(self, other, fn_ds_grid_set, grid, i, kGlyphRight, x + width + padLeft + padRight);
    Call(self, other, fn_ds_grid_set, grid, i, kGlyphBottom, y + height + padTop + padBottom);
    x += cellWidth;
    rowHeight = Call(self, other, fn_max, rowHeight, cellHeight);
  }

  // First pass: the glyphs onto a clear page, each texel replacing the page's, alpha included.
  const Value blendWas = Call(self, other, fn_gpu_get_blendenable);
  const Value glyphSurface = Call(self, other, fn_surface_create, pageSize, pageSize);
  Call(self, other, fn_surface_set_target, glyphSurface);
  // The clear texels are white, so where the second pass filters between a glyph's edge and the
  // empty page it mixes in white, not black.
  Call(self, other, fn_draw_clear_alpha, c_white, 0);
  Call(self, other, fn_gpu_set_blendenable, false);
  Value batches = Call(self, other, fn_ds_map_values_to_array, textureMap);
  // With a gap and pads of zero or more the cells do not overlap, so the order in which the map
  // lists its batches does not matter.
  const int32_t batchCount = Call(self, other, fn_array_length, batches).ToInt32();
  for (int32_t k = 0; k < batchCount; ++k) {
    const Value batch = At(batches, k);
    const Value buffer = Target(batch, var___vertex_buffer);
    Call(self, other, fn_vertex_end, buffer);
    Call(self, other, fn_vertex_submit, buffer, pr_trianglelist, Target(batch, var___texture));
    Call(self, other, fn_vertex_delete_buffer, buffer);
  }
  Call(self, other, fn_ds_map_destroy, textureMap);
  const Value bakedSurface = Call(self, other, fn_surface_create, pageSize, pageSize);
  Call(self, other, fn_gpu_set_blendenable, true);
  // The second pass samples the glyph page, which therefore has to stop being the render target
  // first.
  Call(self, other, fn_surface_reset_target);

  // Second pass: the whole page once through the shader.
  const Value pageTexture = Call(self, other, fn_surface_get_texture, glyphSurface);
  Call(self, other, fn_surface_set_target, bakedSurface);
  Call(self, other, fn_draw_clear_alpha, c_white, 0);
  const Value filterWas = Call(self, other, fn_gpu_get_tex_filter);
  // Decides whether the shader's reads between texels are blended; the same value is stored as the
  // new glyphs' bilinear field below.
  Call(self, other, fn_gpu_set_tex_filter, smooth);
  Call(self, other, fn_gpu_set_blendenable, false);
  Call(self, other, fn_shader_set, shader);
  // Set while the shader is current. The uniform gets the size of one page pixel in texture
  // coordinates, 1/2048 for a side of 2048, with which a shader can step to neighbouring pixels.
  Call(self, other, fn_shader_set_uniform_f, Call(self, other, fn_shader_get_uniform, shader, "u_vTexel"),
       Call(self, other, fn_texture_get_texel_width, pageTexture), Call(self, other, fn_texture_get_texel_height, pageTexture));
  // Drawn unscaled at the origin, so the pixel edges recorded by the layout hold for the baked
  // page too.
  Call(self, other, fn_draw_surface, glyphSurface, 0, 0);
  Call(self, other, fn_shader_reset);
  Call(self, other, fn_gpu_set_tex_filter, filterWas);
  // Blending as the bake found it.
  Call(self, other, fn_gpu_set_blendenable, blendWas);
  Call(self, other, fn_surface_reset_target);
  Call(self, other, fn_surface_free, glyphSurface);
  // The sprite takes its own copy of the pixels, so the surface can be freed once it exists. Its
  // origin is the page's top left corner.
  const Value sprite =
      Call(self, other, fn_sprite_create_from_surface, bakedSurface, 0, 0, pageSize, pageSize, false, false, 0, 0);
  Target(record, var___source_sprite) = sprite;
  Call(self, other, fn_surface_free, bakedSurface);

  // The new glyphs: moved up and left by the pads, enlarged by them, on the new sprite.
  if (count > 0) {
    // Moving the offset back by the pad keeps the glyph itself in place in a line of text: with
    // pads of 1, an offset of 3 becomes 2 and a width of 10 becomes 12.
    AddToField(self, other, grid, count, kGlyphXOffset, -padLeft);
    AddToField(self, other, grid, count, kGlyphYOffset, -padTop);
    AddToField(self, other, grid, count, kGlyphWidth, padLeft + padRight);
    AddToField(self, other, grid, count, kGlyphHeight, padTop + padBottom);
    AddToField(self, other, grid, count, kGlyphFontHeight, padTop + padBottom);
    // Separation is a field apart from the width and does not take in the pads; it grows only by
    // the amount the caller asks for.
    AddToField(self, other, grid, count, kGlyphSeparation, separationAdd);
    // The copied glyphs may come from several textures; from here on they all sample the one baked
    // sprite.
    Call(self, other, fn_ds_grid_set_region, grid, 0, kGlyphTexture, count - 1, kGlyphTexture,
         Call(self, other, fn_sprite_get_texture, sprite, 0));
    Call(self, other, fn_ds_grid_set_region, grid, 0, kGlyphBilinear, count - 1, kGlyphBilinear, smooth);
    Value uvs = Call(self, other, fn_sprite_get_uvs, sprite, 0);
    const Value perPixel = Value(1) / pageSize;
    // Page pixels become fractions of the page, then are scaled and shifted into the part of the
    // texture that the sprite occupies. On a 2048 page an edge at 512 gives 0.25; if the sprite
    // spans 0.5 to 1, that becomes 0.25 * 0.5 + 0.5 = 0.625. The multiplications must all precede
    // the additions, or the shift would be scaled as well.
    for (double field : {kGlyphLeft, kGlyphRight, kGlyphTop, kGlyphBottom}) MultiplyField(self, other, grid, count, field, perPixel);
    const Value uvLeft = At(uvs, 0), uvTop = At(uvs, 1), uvRight = At(uvs, 2), uvBottom = At(uvs, 3);
    MultiplyField(self, other, grid, count, kGlyphLeft, uvRight - uvLeft);
    MultiplyField(self, other, grid, count, kGlyphRight, uvRight - uvLeft);
    MultiplyField(self, other, grid, count, kGlyphTop, uvBottom - uvTop);
    MultiplyField(self, other, grid, count, kGlyphBottom, uvBottom - uvTop);
    AddToField(self, other, grid, count, kGlyphLeft, uvLeft);
    AddToField(self, other, grid, count, kGlyphRight, uvLeft);
    AddToField(self, other, grid, count, kGlyphTop, uvTop);
    AddToField(self, other, grid, count, kGlyphBottom, uvTop);
  }
  // Done last, so that a lookup by name finds the new font only with its sprite and converted grid
  // in place. An earlier record under that name is replaced in the map here.
  Call(self, other, fn_ds_map_set, fontDataMap, newName, record);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_bake_shader) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_bake_shader, qvl_Script_zavadizi_font_bake_shader}});
  return result;
}
