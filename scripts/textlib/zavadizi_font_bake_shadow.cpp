// zavadizi_font_bake_shadow: a font with a drop shadow baked into every glyph of another: a copy of the
// glyph's shape moved by (dx, dy) in a colour and alpha, with room on the side the shadow falls.
#include "textlib/zavadizi_super.h"

using script::Arg;
using script::Call;
using script::CallScript;
using script::Value;

// Resolves the shadow colour to a number, loads offset, colour and alpha into the shadow shader's
// uniforms, then passes that shader to the general shader bake, which does the rest. The uniforms
// are written before the bake starts, so the bake relies on the shader still holding them after
// the reset.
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
QVL_GLOBAL_VARIABLE(zavadizi_font_bake_shadow);

namespace {
// 1/255: a colour component as a shader's 0 to 1.
constexpr double kPerComponent = 0.00392156862745098;
}  // namespace

QVL_SCRIPT(zavadizi_font_bake_shadow) {
  QVL_FRAME;
  const Value& sourceName = Arg(argc, argv, 0);
  const Value& newName = Arg(argc, argv, 1);
  const Value& dx = Arg(argc, argv, 2);
  const Value& dy = Arg(argc, argv, 3);
  Value colour = Arg(argc, argv, 4);
  const Value& alpha = Arg(argc, argv, 5);
  const Value& separation = Arg(argc, argv, 6);
  const Value& smooth = Arg(argc, argv, 7);
  const Value colours = CallScript(qvl_Script___zavadizi_config_colours, self, other);
  if (Call(self, other, fn_is_string, colour)) {
    const Value entry = Call(self, other, fn_variable_struct_get, colours, colour);
    // A name absent from the colour table stops here, before the shader or the new font is
    // touched. A numeric colour skips the lookup and is used as given.
    if (zavadizi::IsUndefined(entry)) {
      CallScript(qvl_Script___zavadizi_error, self, other, "Colour \"", colour, "\" not recognised");
      return result;
    }
    // Keeps the low 24 bits: 0xFF0000FF becomes 0x0000FF, red 255, which reaches the shader as
    // 1.0. Opacity comes from the alpha argument alone.
    colour = Value::Int64(entry.ToInt64() & 0xFFFFFF);
  }
  // Uniform calls act on the current shader, so it has to be set before either of them.
  Call(self, other, fn_shader_set, zavadizi::kShaderShadow);
  Call(self, other, fn_shader_set_uniform_f,
       Call(self, other, fn_shader_get_uniform, Call(self, other, fn_shader_current), "u_vShadowDelta"), dx, dy);
  Call(self, other, fn_shader_set_uniform_f,
       Call(self, other, fn_shader_get_uniform, Call(self, other, fn_shader_current), "u_vShadowColor"),
       Call(self, other, fn_colour_get_red, colour) * kPerComponent,
       Call(self, other, fn_colour_get_green, colour) * kPerComponent,
       Call(self, other, fn_colour_get_blue, colour) * kPerComponent, alpha);
  Call(self, other, fn_shader_reset);
  // Each margin grows only towards the shadow: dx = 3, dy = -2 gives 0, 2, 3, 0, and a zero offset
  // adds none.
  CallScript(qvl_Script_zavadizi_font_bake_shader, self, other, sourceName, newName, zavadizi::kShaderShadow, 2,
             Call(self, other, fn_max, 0, -dx), Call(self, other, fn_max, 0, -dy), Call(self, other, fn_max, 0, dx),
             Call(self, other, fn_max, 0, dy), separation, smooth, Value::Undefined());
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_font_bake_shadow) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_font_bake_shadow, qvl_Script_zavadizi_font_bake_shadow}});
  return result;
}
