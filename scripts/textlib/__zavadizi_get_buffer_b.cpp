// __zavadizi_get_buffer_b: library buffer B, one growing byte buffer of 1,024 bytes made on the first call and
// kept for the whole run: scratch space for text.
#include "textlib/zavadizi.h"

using namespace script::constants;

QVL_FUNCTION(buffer_create);
QVL_VARIABLE(_buffer);
QVL_GLOBAL_VARIABLE(__zavadizi_get_buffer_b);

namespace {
constexpr double kBufferSize = 1024;
constexpr double kAlignment = 1;
}  // namespace

QVL_SCRIPT(__zavadizi_get_buffer_b) {
  QVL_FRAME;
  const script::Member buffer = zavadizi::Static(QVL_ENTRY(__zavadizi_get_buffer_b), var__buffer, [&] {
    return script::Call(self, other, fn_buffer_create, kBufferSize, buffer_grow, kAlignment);
  });
  return script::Return(result, buffer);
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_buffer_b) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_buffer_b, qvl_Script___zavadizi_get_buffer_b}});
  return result;
}
