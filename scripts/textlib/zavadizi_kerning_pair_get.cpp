// zavadizi_kerning_pair_get: the kerning of one pair of characters in a font (0 when the pair has none).
#include "textlib/zavadizi_kerning.h"

using script::Arg;
using script::Value;

QVL_GLOBAL_VARIABLE(zavadizi_kerning_pair_get);

QVL_SCRIPT(zavadizi_kerning_pair_get) {
  QVL_FRAME;
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, Arg(argc, argv, 0));
  const Value first = zavadizi::KerningCharacter(self, other, Arg(argc, argv, 1));
  const Value second = zavadizi::KerningCharacter(self, other, Arg(argc, argv, 2));
  return script::Return(result, zavadizi::KerningAmount(self, other, font, zavadizi::KerningKey(first, second)));
}

QVL_GLOBAL_SCRIPT(zavadizi_kerning_pair_get) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_kerning_pair_get, qvl_Script_zavadizi_kerning_pair_get}});
  return result;
}
