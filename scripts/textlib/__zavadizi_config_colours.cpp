// __zavadizi_config_colours: the library's one struct of named colours (member name = colour name,
// value = a 0xBBGGRR number), made on the first call and kept.
#include "textlib/zavadizi.h"

QVL_VARIABLE(_colours);
QVL_GLOBAL_VARIABLE(__zavadizi_config_colours);

QVL_SCRIPT(__zavadizi_config_colours) {
  QVL_FRAME;
  const script::Member colours =
      zavadizi::Static(QVL_ENTRY(__zavadizi_config_colours), var__colours, [] { return script::NewStruct(); });
  return script::Return(result, colours);
}

QVL_GLOBAL_SCRIPT(__zavadizi_config_colours) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_config_colours, qvl_Script___zavadizi_config_colours}});
  return result;
}
