// zavadizi_typewriter_add_event: removed; it only says what replaces it.
#include "textlib/zavadizi.h"

// The name stays published so that a call to it reaches this message; the arguments are not read
// and no event is registered.
QVL_GLOBAL_VARIABLE(zavadizi_typewriter_add_event);

QVL_SCRIPT(zavadizi_typewriter_add_event) {
  QVL_FRAME;
  script::CallScript(qvl_Script___zavadizi_error, self, other,
                     "zavadizi_typewriter_add_event() has been replaced by zavadizi_typists_add_event()");
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_typewriter_add_event) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_typewriter_add_event, qvl_Script_zavadizi_typewriter_add_event}});
  return result;
}
