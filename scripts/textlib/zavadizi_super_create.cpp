// zavadizi_super_create: an empty superfont under a name, displacing any font of that name. Its grid
// starts with one blank row that no code maps to; its kind (MSDF or not) comes with the first copy.
#include "textlib/zavadizi_super.h"

using script::Arg;
using script::Target;
using script::Value;

QVL_VARIABLE(__runtime);
QVL_VARIABLE(__superfont);
QVL_GLOBAL_VARIABLE(zavadizi_super_create);

QVL_SCRIPT(zavadizi_super_create) {
  QVL_FRAME;
  const Value& fontName = Arg(argc, argv, 0);
  script::CallScript(qvl_Script___zavadizi_initialize, self, other);
  const Value font = zavadizi::NewFont(self, other, fontName, 1, Value::Undefined());
  Target(font, var___runtime) = true;
  Target(font, var___superfont) = true;
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_super_create) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_super_create, qvl_Script_zavadizi_super_create}});
  return result;
}
