// Function_Graphics_Internal: the blocks of the graphics registrar, in the files that hold their
// routines, and what those routines share.
#pragma once
#include <cstdint>

#include "core/Code_Frames.h"

class CInstance;

namespace graphics_builtins {

// Registration helpers: every row is registered with the flag set; a builtin with "colour" in
// its name goes in twice, the "color" name first.
void Add(const char* name, BuiltinRoutine routine, int32_t count);
void AddColour(const char* color, const char* colour, BuiltinRoutine routine, int32_t count);

// Blocks, in registration order.
void AddDrawEventSwitch();       // draw_enable_drawevent
void AddScreenSave();            // screen_save, screen_save_part
void AddDrawGetPixel();          // draw_getpixel, draw_getpixel_ext
void AddDrawShapes();            // draw colour and alpha ... primitives and vertices
void AddSpriteUVs();             // sprite_get_uvs
void AddSpriteTextureAndInfo();  // sprite_get_texture, sprite_get_info
void AddTextureInfo();           // texture_get_width ... texture_get_uvs
void AddDrawSprites();           // draw_self, the draw_sprite family, shader_enable_corner_id
void AddDrawSurfaces();          // the draw_surface family
void AddSurfacePixels();         // surface_save ... surface_copy_part
void AddVectorAA();              // draw_enable_swf_aa, draw_set_swf_aa_level, draw_get_swf_aa_level

// The calling instance's image index (0 when self is no instance).
float ImageIndexOf(CInstance* self);

}  // namespace graphics_builtins
