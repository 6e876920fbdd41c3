// zavadizi_super: the superfont, bake, Markdown and removed functions as the library's other script files call
// them (directly, as compiled code calls a script).
#pragma once
#include "textlib/zavadizi.h"

QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_super_glyph_copy);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_super_glyph_copy_common);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_prepare_super_work_array);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_glyph_duplicate);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_super_create);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_super_clear);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_super_glyph_delete);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_super_glyph_copy_all);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_bake_shader);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_bake_outline_4dir);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_bake_outline_8dir);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_bake_outline_8dir_2px);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_bake_shadow);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_markdown_set_styles);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_markdown_format);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_add_all);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_add);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_add_from_sprite);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_add_msdf);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_bake_outline);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_combine);

namespace zavadizi {

// The shader assets of the game data that the bakes draw their page with.
inline constexpr double kShaderOutline4Dir = 0, kShaderShadow = 1, kShaderOutline8Dir = 3, kShaderOutline8Dir2px = 6;

}  // namespace zavadizi
