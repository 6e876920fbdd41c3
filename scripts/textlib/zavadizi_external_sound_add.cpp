// zavadizi_external_sound_add: makes the alias a name for a sound asset, for markup and the typist's
// sounds. An alias already taken or a sound that does not exist stores nothing: the error returns
// only while errors are suppressed, and then the registration must not go through all the same.
#include "textlib/zavadizi.h"

using script::Call;
using script::CallScript;
using script::Value;

QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(audio_exists);
QVL_GLOBAL_VARIABLE(zavadizi_external_sound_add);

QVL_SCRIPT(zavadizi_external_sound_add) {
  QVL_FRAME;
  const Value& sound = script::Arg(argc, argv, 0);
  const Value& alias = script::Arg(argc, argv, 1);
  const Value map = CallScript(qvl_Script___zavadizi_get_external_sound_map, self, other);
  if (Call(self, other, fn_ds_map_exists, map, alias)) {
    CallScript(qvl_Script___zavadizi_error, self, other, "External sound alias \"", alias, "\" already exists");
    return result;
  }
  // Without audio the answer is undefined, which reads as false.
  if (!Call(self, other, fn_audio_exists, sound)) {
    CallScript(qvl_Script___zavadizi_error, self, other, "Audio asset ", sound, " could not be found");
    return result;
  }
  Call(self, other, fn_ds_map_set, map, alias, sound);
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_external_sound_add) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_external_sound_add, qvl_Script_zavadizi_external_sound_add}});
  return result;
}
