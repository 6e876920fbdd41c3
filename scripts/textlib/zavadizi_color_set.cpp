// zavadizi_color_set: adds, changes or removes one named colour of the library's colour table; every
// built text is refreshed once when the table changed, never when it did not.
#include "textlib/zavadizi.h"

using script::Call;
using script::CallScript;
using script::Value;

// Argument 1 decides the path: undefined removes the name, a non-numeric value is reported, and a
// number is stored if it differs from the current entry. The table is changed in place before the
// refresh is called.
QVL_FUNCTION(variable_struct_exists);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(variable_struct_set);
QVL_FUNCTION(variable_struct_remove);
QVL_FUNCTION(is_numeric);
QVL_VARIABLE(_colourDict);
QVL_GLOBAL_VARIABLE(zavadizi_color_set);

QVL_SCRIPT(zavadizi_color_set) {
  QVL_FRAME;
  const Value& name = script::Arg(argc, argv, 0);
  const Value& colour = script::Arg(argc, argv, 1);
  const script::Member colourDict = zavadizi::Static(QVL_ENTRY(zavadizi_color_set), var__colourDict, [&] {
    return CallScript(qvl_Script___zavadizi_config_colours, self, other);
  });
  if (colour == Value::Undefined()) {
    // Tested first because a name that is absent must not cost a refresh.
    if (Call(self, other, fn_variable_struct_exists, colourDict, name)) {
      Call(self, other, fn_variable_struct_remove, colourDict, name);
      CallScript(qvl_Script_zavadizi_refresh_everything, self, other);
    }
  } else if (!Call(self, other, fn_is_numeric, colour)) {
    CallScript(qvl_Script___zavadizi_error, self, other, "Colour values should be 24-bit BGR values");
  } else if (Call(self, other, fn_variable_struct_get, colourDict, name) != colour) {
    Call(self, other, fn_variable_struct_set, colourDict, name, colour);
    CallScript(qvl_Script_zavadizi_refresh_everything, self, other);
  }
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_color_set) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_color_set, qvl_Script_zavadizi_color_set}});
  return result;
}
