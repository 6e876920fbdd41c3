// Function_Font: the font and text builtins. The graphics registrar takes the font-information,
// text-state, measuring and drawing rows in its order; font creation, deletion and the plain
// getters are a block of the resource registrar (font_set_cache_size, the shared stub, is in its
// sprite block).
#pragma once

void Font_AddGlyphBuiltins();       // font_get_uvs, font_get_info, font_cache_glyph
void Font_AddTextureBuiltins();     // font_get_texture and the four SDF builtins
void Font_AddTextStateBuiltins();   // draw_get_font .. draw_set_valign
void Font_AddTextBuiltins();        // string_width .. string_height_ext and the draw_text family
void InitFontResourceFunctions();  // font_add .. font_get_last (16 names)
