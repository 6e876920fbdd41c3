// string_length_zavadizi: the number of glyphs of marked-up text, taken from the text's plain element
// with whatever starting format it last received.
#include "textlib/zavadizi.h"

using script::Value;

QVL_VARIABLE(get_glyph_count);
QVL_GLOBAL_VARIABLE(string_length_zavadizi);

QVL_SCRIPT(string_length_zavadizi) {
  QVL_FRAME;
  const Value element =
      script::CallScript(qvl_Script_zavadizi, self, other, script::Arg(argc, argv, 0), Value::Undefined());
  return script::Return(result, zavadizi::CallMember(self, element, var_get_glyph_count));
}

QVL_GLOBAL_SCRIPT(string_length_zavadizi) {
  QVL_FRAME;
  zavadizi::Publish({{global_string_length_zavadizi, qvl_Script_string_length_zavadizi}});
  return result;
}
