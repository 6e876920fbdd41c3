// __zavadizi_krutidev_matra_lookup_map: the set of the 14 code points that attach to the consonant
// before them (vowel signs, candrabindu, anusvara and the colon), made on the first call of its getter
// and filled at start-up; the Devanagari step walks over them to place the reph.
#include "textlib/zavadizi.h"

QVL_FUNCTION(ds_map_set);
QVL_VARIABLE(_map);
QVL_GLOBAL_VARIABLE(__zavadizi_get_krutidev_matra_lookup_map);
QVL_GLOBAL_VARIABLE(__zavadizi_krutidev_matra_lookup_map_initialize);

namespace {

const int64_t kMatras[] = {0x003A, 0x0901, 0x0902, 0x093E, 0x093F, 0x0940, 0x0941,
                           0x0942, 0x0943, 0x0945, 0x0947, 0x0948, 0x094B, 0x094C};

}  // namespace

QVL_SCRIPT(__zavadizi_get_krutidev_matra_lookup_map) {
  QVL_FRAME;
  return script::Return(result,
                        zavadizi::StaticMap(QVL_ENTRY(__zavadizi_get_krutidev_matra_lookup_map), var__map, self, other));
}

QVL_SCRIPT(__zavadizi_krutidev_matra_lookup_map_initialize) {
  QVL_FRAME;
  const script::Value map = script::CallScript(qvl_Script___zavadizi_get_krutidev_matra_lookup_map, self, other);
  for (int64_t code : kMatras) script::Call(self, other, fn_ds_map_set, map, script::Value::Int64(code), true);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_krutidev_matra_lookup_map) {
  QVL_FRAME;
  zavadizi::Publish({
      {global___zavadizi_get_krutidev_matra_lookup_map, qvl_Script___zavadizi_get_krutidev_matra_lookup_map},
      {global___zavadizi_krutidev_matra_lookup_map_initialize, qvl_Script___zavadizi_krutidev_matra_lookup_map_initialize},
  });
  return result;
}
