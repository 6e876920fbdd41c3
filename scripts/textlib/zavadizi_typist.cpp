// zavadizi_typist: a new typist, revealing glyph by glyph, or line by line when per line is true.
#include "textlib/zavadizi.h"

QVL_FUNCTION(qvl_Script___zavadizi_class_typist);
QVL_GLOBAL_VARIABLE(zavadizi_typist);

QVL_SCRIPT(zavadizi_typist) {
  QVL_FRAME;
  script::Value perLine = script::Arg(argc, argv, 0);
  if (zavadizi::IsUndefined(perLine)) perLine = false;
  return script::Return(result, script::Call(self, other, zavadizi::fn_new_shared,
                                             fn_qvl_Script___zavadizi_class_typist.Id(), perLine));
}

QVL_GLOBAL_SCRIPT(zavadizi_typist) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_typist, qvl_Script_zavadizi_typist}});
  return result;
}
