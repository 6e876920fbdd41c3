// zavadizi_typewriter_add_character_delay: removed; per-character delays belong to each typist now.
#include "textlib/zavadizi.h"

// Keeps the old function name callable, but a call ignores its arguments and only raises the
// library error that names the typist method to use and the setting it depends on. No delay is
// stored anywhere.
QVL_GLOBAL_VARIABLE(zavadizi_typewriter_add_character_delay);

QVL_SCRIPT(zavadizi_typewriter_add_character_delay) {
  QVL_FRAME;
  script::CallScript(qvl_Script___zavadizi_error, self, other,
                     "zavadizi_typewriter_add_character_delay() has been moved to a typist method\n"
                     "Please use <typist>.character_delay_add() instead\n"
                     "Additioanlly, ZAVADIZI_ALLOW_GLYPH_DATA_GETTER must be set to <true> to use per-character delay");
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_typewriter_add_character_delay) {
  QVL_FRAME;
  zavadizi::Publish(
      {{global_zavadizi_typewriter_add_character_delay, qvl_Script_zavadizi_typewriter_add_character_delay}});
  return result;
}
