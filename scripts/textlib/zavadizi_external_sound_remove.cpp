// zavadizi_external_sound_remove: forgets an external sound alias (nothing when there is none).
#include "textlib/zavadizi.h"

// Deletes the key given as argument 0 from the external sound map. Only that entry goes: the sound
// asset it named is neither stopped nor freed here, and no error is raised.
QVL_FUNCTION(ds_map_delete);
QVL_GLOBAL_VARIABLE(zavadizi_external_sound_remove);

QVL_SCRIPT(zavadizi_external_sound_remove) {
  QVL_FRAME;
  const script::Value map = script::CallScript(qvl_Script___zavadizi_get_external_sound_map, self, other);
  script::Call(self, other, fn_ds_map_delete, map, script::Arg(argc, argv, 0));
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_external_sound_remove) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_external_sound_remove, qvl_Script_zavadizi_external_sound_remove}});
  return result;
}
