// zavadizi_refresh_everything: builds the model of every cached element again (after a named colour
// changed, for example).
#include "textlib/zavadizi.h"

using script::Member;
using script::Value;

// Runs with the library's cache state as self, walks its element array from index 0 upward and
// calls each element's own refresh method.
QVL_FUNCTION(array_length);
QVL_VARIABLE(__ecache_array);
QVL_VARIABLE(refresh);
QVL_GLOBAL_VARIABLE(zavadizi_refresh_everything);

QVL_SCRIPT(zavadizi_refresh_everything) {
  QVL_FRAME;
  QVL_WITH(script::CallScript(qvl_Script___zavadizi_get_cache_state, self, other)) {
    // The length is read once, before the first refresh, so an element appended during the loop is
    // not visited.
    const Value count = script::Call(self, other, fn_array_length, Member(self, var___ecache_array));
    for (Value i = 0; i < count; ++i) {
      const Value element = Member(self, var___ecache_array)[i.ToInt32()];
      zavadizi::CallMember(self, element, var_refresh);
    }
  }
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_refresh_everything) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_refresh_everything, qvl_Script_zavadizi_refresh_everything}});
  return result;
}
