// string_width_zavadizi_ext: the width in pixels of marked-up text in the runner's current draw font after wrapping to a width, as
// string_width_ext measures text. The element measured is the text's plain one (no id), which every
// zavadizi call on the text shares; its starting format is set to the draw font and white.
// A draw font the library has not loaded measures as the library's default font, never as an error.
#include "textlib/zavadizi.h"

using script::Call;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(draw_get_font);
QVL_FUNCTION(font_exists);
QVL_FUNCTION(font_get_name);
QVL_VARIABLE(_zavadizi_state);
QVL_VARIABLE(__default_font);
QVL_VARIABLE(starting_format);
QVL_VARIABLE(wrap);
QVL_VARIABLE(get_width);
QVL_GLOBAL_VARIABLE(string_width_zavadizi_ext);


QVL_SCRIPT(string_width_zavadizi_ext) {
  QVL_FRAME;
  const Value& text = script::Arg(argc, argv, 0);
  const Value& width = script::Arg(argc, argv, 1);
  const Value state = zavadizi::Static(QVL_ENTRY(string_width_zavadizi_ext), var__zavadizi_state, [&] {
                        return script::CallScript(qvl_Script___zavadizi_get_state, self, other);
                      }).Get();
  Value font = Call(self, other, fn_draw_get_font);
  if (Call(self, other, fn_font_exists, font).Bool())
    font = Call(self, other, fn_font_get_name, font);
  else
    font = script::Target(state, var___default_font).Get();
  // A font the library has not loaded (one made at run time, from a file or a sprite) has no glyph
  // data to lay the text out with: the text is measured in the library's default font instead.
  if (!script::CallScript(qvl_Script_zavadizi_font_exists, self, other, font).Bool())
    font = script::Target(state, var___default_font).Get();
  Value element = script::CallScript(qvl_Script_zavadizi, self, other, text, Value::Undefined());
  element = zavadizi::CallMemberWith(self, element, var_starting_format, font, c_white);
  element = zavadizi::CallMemberWith(self, element, var_wrap, width);
  return script::Return(result, zavadizi::CallMember(self, element, var_get_width));
}

QVL_GLOBAL_SCRIPT(string_width_zavadizi_ext) {
  QVL_FRAME;
  zavadizi::Publish({{global_string_width_zavadizi_ext, qvl_Script_string_width_zavadizi_ext}});
  return result;
}
