// __zavadizi_get_anim_properties: the one array of the 21 animation properties that both text shaders
// receive as "u_aDataFields", made on the first call with every entry undefined (zavadizi_anim_reset
// gives the defaults); its holders write into it in place and never copy it.
#include "textlib/zavadizi.h"

QVL_FUNCTION(array_create);
QVL_VARIABLE(_array);
QVL_GLOBAL_VARIABLE(__zavadizi_get_anim_properties);

QVL_SCRIPT(__zavadizi_get_anim_properties) {
  QVL_FRAME;
  const script::Member array = zavadizi::Static(QVL_ENTRY(__zavadizi_get_anim_properties), var__array, [&] {
    return script::Call(self, other, fn_array_create, kAnimPropertyCount, script::Value::Undefined());
  });
  return script::Return(result, array);
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_anim_properties) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_anim_properties, qvl_Script___zavadizi_get_anim_properties}});
  return result;
}
