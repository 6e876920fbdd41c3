// __zavadizi_get_cache_state: where the library records the texts it has built. Elements are held
// strongly only in __ecache_array, and only while they are drawn; everything else goes through weak
// references, which the tick sweeps once they die. The two dictionaries are ds_maps keyed by the
// cache name, so that a name leaves nothing behind once its entry goes.
//
// Invariants: __gc_vbuff_refs and __gc_vbuff_ids have the same length, entry i of one belonging to
// entry i of the other; the containers are never replaced, only emptied in place.
#include "textlib/zavadizi.h"

using script::Member;
using script::Value;

QVL_FUNCTION(ds_map_create);
QVL_VARIABLE(_struct);
QVL_VARIABLE(__mcache_dict);
QVL_VARIABLE(__mcache_name_array);
QVL_VARIABLE(__ecache_dict);
QVL_VARIABLE(__ecache_array);
QVL_VARIABLE(__ecache_name_array);
QVL_VARIABLE(__gc_vbuff_refs);
QVL_VARIABLE(__gc_vbuff_ids);
QVL_GLOBAL_VARIABLE(__zavadizi_get_cache_state);

QVL_SCRIPT(__zavadizi_get_cache_state) {
  QVL_FRAME;
  const Member state = zavadizi::Static(QVL_ENTRY(__zavadizi_get_cache_state), var__struct, [] {
    const Value literal = script::NewStruct();
    TdObjectBase* s = literal.Object();
    Member(s, var___mcache_dict) = script::Call(nullptr, nullptr, fn_ds_map_create);
    Member(s, var___mcache_name_array) = zavadizi::EmptyArray();
    Member(s, var___ecache_dict) = script::Call(nullptr, nullptr, fn_ds_map_create);
    Member(s, var___ecache_array) = zavadizi::EmptyArray();
    Member(s, var___ecache_name_array) = zavadizi::EmptyArray();
    Member(s, var___gc_vbuff_refs) = zavadizi::EmptyArray();
    Member(s, var___gc_vbuff_ids) = zavadizi::EmptyArray();
    return literal;
  });
  return script::Return(result, state);
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_cache_state) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_cache_state, qvl_Script___zavadizi_get_cache_state}});
  return result;
}
