// zavadizi_font_bake_outline_8dir: a font with a one-pixel outline of a colour around every glyph of
// another, sampled in the eight compass directions, baked through the eight-direction outline shader.
#include "textlib/zavadizi_super.h"

using script::Arg;
using script::Call;
using script::CallScript;
using script::Value;

// Turns the colour argument into a number, stores it in the outline shader's uniform, then leaves
// all the drawing to zavadizi_font_bake_shader. The uniform has to be set first, because that
// script sets only u_vTexel.
QVL_FUNCTION(is_string);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(shader_set);
QVL_FUNCTION(shader_current);
QVL_FUNCTION(shader_get_uniform);
QVL_FUNCTION(shader_set_uniform_f);
QVL_FUNCTION(shader_reset);
QVL_FUNCTION(colour_get_red);
QVL_FUNCTION(colour_get_green);
QVL_FUNCTION(colour_get_blue);
QVL_FUNCTION(max);
QVL_GLOBAL_VARIABLE(zavadizi_font_bake_outline_8dir);

namespace {
// 1/255: a colour component as a shader's 0 to 1.
constexpr double kPerComponent = 0.00392156862745098;
}  // namespace

QVL_SCRIPT(zavadizi_font_bake_outline_8dir) {
  QVL_FRAME;
  const Value& sourceName = Arg(argc, argv, 0);
  const Value& newName = Arg(argc, argv, 1);
  Value colour = Arg(argc, argv, 2);
  const Value& smooth = Arg(argc, argv, 3);
  const Value& pageSize = Arg(argc, argv, 4);
  const Value colours = CallScript(qvl_Script___zavadizi_config_colours, self, other);
  if (Call(self, other, fn_is_string, colour)) {
    const Value entry = Call(self, other, fn_variable_struct_get, colours, colour);
    if (zavadizi::IsUndefined(entry)) {
      CallScript(qvl_Script___zavadizi_error, self, other, "Colour \"", colour, "\" not recognised");
      return result;
    }
    // Keeps the low 24 bits, the three colour components: 0xFF0000FF becomes 0x0000FF. A colour
    // passed as a number skips this step.
    colour = Value::Int64(entry.ToInt64() & 0xFFFFFF);
  }
  // The shader is made current only to receive its uniform; the value stays with it after the
  // reset, until the bake sets it again.
  Call(self, other, fn_shader_set, zavadizi::kShaderOutline8Dir);
  Call(self, other, fn_shader_set_uniform_f,
       Call(self, other, fn_shader_get_uniform, Call(self, other, fn_shader_current), "u_vOutlineColor"),
       Call(self, other, fn_colour_get_red, colour) * kPerComponent,
       Call(self, other, fn_colour_get_green, colour) * kPerComponent,
       Call(self, other, fn_colour_get_blue, colour) * kPerComponent);
  Call(self, other, fn_shader_reset);
  // A gap of 2, four pads of 1 and 1 more separation: a 10 by 12 glyph grows to 12 by 14 in a cell
  // of 14 by 16.
  CallScript(qvl_Script_zavadizi_font_bake_shader, self, other, sourceName, newName, zavadizi::kShaderOutline8Dir, 2, 1, 1, 1, 1,
             1, smooth, pageSize);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_bake_outline_8dir) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_bake_outline_8dir, qvl_Script_zavadizi_font_bake_outline_8dir}});
  return result;
}
