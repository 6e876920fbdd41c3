// zavadizi_font_add_from_sprite: making a font from a sprite, which the engine's own sprite fonts now
// do. Kept under its old name so that a script still calling it stops with a message naming the
// replacement; its arguments are ignored.
#include "textlib/zavadizi_super.h"

QVL_GLOBAL_VARIABLE(zavadizi_font_add_from_sprite);

QVL_SCRIPT(zavadizi_font_add_from_sprite) {
  QVL_FRAME;
  script::CallScript(qvl_Script___zavadizi_error, self, other,
                     "zavadizi_font_add_from_sprite() has been fully deprecated\n"
                     "Please use QV's native font_add_sprite_ext()\n"
                     "Space width can be customised with zavadizi_glyph_set() if required");
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_add_from_sprite) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_add_from_sprite, qvl_Script_zavadizi_font_add_from_sprite}});
  return result;
}
