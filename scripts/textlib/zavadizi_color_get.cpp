// zavadizi_color_get: the colour of that name in the library's colour table, or undefined.
#include "textlib/zavadizi.h"

// Fetches the colour table through Static under this script's own entry and passes back whatever
// variable_struct_get answers for argument 0. Neither name nor result is checked here, so a caller
// has to test for undefined itself.
QVL_FUNCTION(variable_struct_get);
QVL_VARIABLE(_colourDict);
QVL_GLOBAL_VARIABLE(zavadizi_color_get);

QVL_SCRIPT(zavadizi_color_get) {
  QVL_FRAME;
  const script::Member colourDict = zavadizi::Static(QVL_ENTRY(zavadizi_color_get), var__colourDict, [&] {
    return script::CallScript(qvl_Script___zavadizi_config_colours, self, other);
  });
  return script::Return(result, script::Call(self, other, fn_variable_struct_get, colourDict, script::Arg(argc, argv, 0)));
}

QVL_GLOBAL_SCRIPT(zavadizi_color_get) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_color_get, qvl_Script_zavadizi_color_get}});
  return result;
}
