// zavadizi_kerning_pair_set: stores the kerning of one pair of characters in a font, or adds to it
// (relative), and returns what was stored.
#include "textlib/zavadizi_kerning.h"

using script::Arg;
using script::Value;

// Turns both characters into code points, forms the pair's key from them in the order given, and
// writes the amount under that key in the font's kerning map. A relative call first reads the
// present amount, and a pair without one counts as 0.
QVL_FUNCTION(ds_map_set);
QVL_VARIABLE(__kerning_map);
QVL_GLOBAL_VARIABLE(zavadizi_kerning_pair_set);

QVL_SCRIPT(zavadizi_kerning_pair_set) {
  QVL_FRAME;
  const Value& value = Arg(argc, argv, 3);
  const bool relative = !zavadizi::IsUndefined(Arg(argc, argv, 4)) && Arg(argc, argv, 4).Bool();
  const Value first = zavadizi::KerningCharacter(self, other, Arg(argc, argv, 1));
  const Value second = zavadizi::KerningCharacter(self, other, Arg(argc, argv, 2));
  const Value font = script::CallScript(qvl_Script___zavadizi_get_font_data, self, other, Arg(argc, argv, 0));
  const Value key = zavadizi::KerningKey(first, second);
  // With 3 stored, a relative -1 stores and returns 2, while a plain -1 replaces the 3.
  const Value amount = relative ? zavadizi::KerningAmount(self, other, font, key) + value : value;
  script::Call(self, other, fn_ds_map_set, script::Target(font, var___kerning_map), key, amount);
  return script::Return(result, amount);
}

QVL_GLOBAL_SCRIPT(zavadizi_kerning_pair_set) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_kerning_pair_set, qvl_Script_zavadizi_kerning_pair_set}});
  return result;
}
