// __zavadizi_class_event: the constructor of an event record, made by the markup parser for each
// typist event tag; the vertex-buffer writer fills its position and indices later.
#include "textlib/zavadizi.h"

using script::Member;

QVL_VARIABLE(name);
QVL_VARIABLE(data);
QVL_VARIABLE(position);
QVL_VARIABLE(character_index);
QVL_VARIABLE(line_index);
QVL_GLOBAL_VARIABLE(__zavadizi_class_event);

QVL_SCRIPT(__zavadizi_class_event) {
  QVL_FRAME;
  Member(self, var_name) = script::Arg(argc, argv, 0);
  Member(self, var_data) = script::Arg(argc, argv, 1);
  Member(self, var_position) = script::Value::Undefined();
  Member(self, var_character_index) = script::Value::Undefined();
  Member(self, var_line_index) = script::Value::Undefined();
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_class_event) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_class_event, qvl_Script___zavadizi_class_event}});
  return result;
}
