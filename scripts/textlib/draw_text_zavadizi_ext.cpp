// draw_text_zavadizi_ext: draws marked-up text as draw_text_ext draws text, in the runner's current draw
// font, alignment, colour and alpha and wrapped at a width. The element for the text is the one
// kept under the id "__draw_text_zavadizi__"; each call applies the draw state to it again (a setter
// given the value it holds changes nothing) and draws it.
#include "textlib/zavadizi.h"

using script::Arg;
using script::Call;
using script::Value;
using namespace script::constants;

QVL_FUNCTION(draw_get_font);
QVL_FUNCTION(is_numeric);
QVL_FUNCTION(font_exists);
QVL_FUNCTION(font_get_name);
QVL_FUNCTION(draw_get_halign);
QVL_FUNCTION(draw_get_valign);
QVL_FUNCTION(draw_get_color);
QVL_FUNCTION(draw_get_alpha);
QVL_VARIABLE(_zavadizi_state);
QVL_VARIABLE(__default_font);
QVL_VARIABLE(align);
QVL_VARIABLE(starting_format);
QVL_VARIABLE(blend);
QVL_VARIABLE(wrap);
QVL_VARIABLE(reveal);
QVL_VARIABLE(draw);
QVL_VARIABLE(__starting_halign);
QVL_VARIABLE(__starting_valign);
QVL_VARIABLE(__starting_font);
QVL_VARIABLE(__starting_colour);
QVL_VARIABLE(__model_cache_name_dirty);
QVL_VARIABLE(__blend_colour);
QVL_VARIABLE(__blend_alpha);
QVL_VARIABLE(__wrap_max_width);
QVL_VARIABLE(__wrap_apply);
QVL_GLOBAL_VARIABLE(draw_text_zavadizi_ext);


QVL_SCRIPT(draw_text_zavadizi_ext) {
  QVL_FRAME;
  const Value& x = Arg(argc, argv, 0);
  const Value& y = Arg(argc, argv, 1);
  const Value& text = Arg(argc, argv, 2);
  const Value& width = Arg(argc, argv, 3);
  const Value& reveal = Arg(argc, argv, 4);
  const Value state = zavadizi::Static(QVL_ENTRY(draw_text_zavadizi_ext), var__zavadizi_state, [&] {
                        return script::CallScript(qvl_Script___zavadizi_get_state, self, other);
                      }).Get();

  Value font = Call(self, other, fn_draw_get_font);
  if (Call(self, other, fn_is_numeric, font).Bool() && font >= Value(0) && Call(self, other, fn_font_exists, font).Bool()) {
    font = Call(self, other, fn_font_get_name, font);
    if (!script::CallScript(qvl_Script_zavadizi_font_exists, self, other, font).Bool())
      script::CallScript(qvl_Script___zavadizi_error, self, other, "Font \"", font,
                         "\" does not exist in Zavadizi\n(Fonts added with font_add() are not supported)");
  } else {
    font = script::Target(state, var___default_font).Get();
  }

  Value element = script::CallScript(qvl_Script_zavadizi, self, other, text, Value::Const("__draw_text_zavadizi__"));
  // What the calls below read of the element.
  zavadizi::PrefetchMembers(
      element.Object(), {&var___starting_halign, &var___starting_valign, &var___starting_font, &var___starting_colour,
                         &var___model_cache_name_dirty, &var___blend_colour, &var___blend_alpha, &var___wrap_max_width,
                         &var___wrap_apply});
  element = zavadizi::CallMemberWith(self, element, var_align, Call(self, other, fn_draw_get_halign),
                                     Call(self, other, fn_draw_get_valign));
  element = zavadizi::CallMemberWith(self, element, var_starting_format, font, c_white);
  element = zavadizi::CallMemberWith(self, element, var_blend, Call(self, other, fn_draw_get_color),
                                     Call(self, other, fn_draw_get_alpha));
  element = zavadizi::CallMemberWith(self, element, var_wrap, width);
  if (!zavadizi::IsUndefined(reveal)) zavadizi::CallMemberWith(self, element, var_reveal, reveal);
  zavadizi::CallMemberWith(self, element, var_draw, x, y);
  return script::Return(result, element);
}

QVL_GLOBAL_SCRIPT(draw_text_zavadizi_ext) {
  QVL_FRAME;
  zavadizi::Publish({{global_draw_text_zavadizi_ext, qvl_Script_draw_text_zavadizi_ext}});
  return result;
}
