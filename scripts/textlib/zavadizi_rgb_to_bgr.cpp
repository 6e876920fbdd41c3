// zavadizi_rgb_to_bgr: a colour written 0xRRGGBB in the library's order 0xBBGGRR, as a 64-bit integer:
// red and blue swap places, green and bits 24 to 31 stay, bits 32 and up are dropped.
#include "textlib/zavadizi.h"

QVL_FUNCTION(int64);
QVL_GLOBAL_VARIABLE(zavadizi_rgb_to_bgr);

QVL_SCRIPT(zavadizi_rgb_to_bgr) {
  QVL_FRAME;
  // The runtime's integer conversion: it reports undefined, arrays and texts that are no number.
  const int64_t x = script::Call(self, other, fn_int64, script::Arg(argc, argv, 0)).ToInt64();
  return script::Return(result, script::Value::Int64(((x & 0xFF) << 16) | ((x >> 16) & 0xFF) | (x & 0xFF00FF00)));
}

QVL_GLOBAL_SCRIPT(zavadizi_rgb_to_bgr) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_rgb_to_bgr, qvl_Script_zavadizi_rgb_to_bgr}});
  return result;
}
