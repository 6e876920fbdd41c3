// zavadizi_is_text_element: whether a value is a text element of the library.
#include "textlib/zavadizi.h"

using script::Call;
using script::Value;

// Answers whether a value is a struct whose class name is exactly the one compared here. The &&
// settles any other kind of value as false before instanceof is called on it.
QVL_FUNCTION(is_struct);
QVL_FUNCTION(instanceof);
QVL_GLOBAL_VARIABLE(zavadizi_is_text_element);

QVL_SCRIPT(zavadizi_is_text_element) {
  QVL_FRAME;
  const Value& value = script::Arg(argc, argv, 0);
  return script::Return(result, Call(self, other, fn_is_struct, value).Bool() &&
                                    Call(self, other, fn_instanceof, value) == Value("__zavadizi_class_element"));
}

QVL_GLOBAL_SCRIPT(zavadizi_is_text_element) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_is_text_element, qvl_Script_zavadizi_is_text_element}});
  return result;
}
