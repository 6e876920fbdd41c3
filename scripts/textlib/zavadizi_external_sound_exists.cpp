// zavadizi_external_sound_exists: whether the alias names an external sound.
#include "textlib/zavadizi.h"

// Tests only whether argument 0 is a key of the external sound map; the sound stored under it is
// not looked at, so the answer does not say that the asset can be played.
QVL_FUNCTION(ds_map_exists);
QVL_GLOBAL_VARIABLE(zavadizi_external_sound_exists);

QVL_SCRIPT(zavadizi_external_sound_exists) {
  QVL_FRAME;
  const script::Value map = script::CallScript(qvl_Script___zavadizi_get_external_sound_map, self, other);
  return script::Return(result, script::Call(self, other, fn_ds_map_exists, map, script::Arg(argc, argv, 0)));
}

QVL_GLOBAL_SCRIPT(zavadizi_external_sound_exists) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_external_sound_exists, qvl_Script_zavadizi_external_sound_exists}});
  return result;
}
