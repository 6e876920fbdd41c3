// zavadizi_flush_everything: empties every cache of built texts at once (after fonts or glyphs
// changed, say), so that each text is built again the next time it is drawn. The containers are
// emptied in place, never replaced.
#include "textlib/zavadizi.h"

using script::At;
using script::Call;
using script::Member;
using script::Value;

QVL_FUNCTION(array_length);
QVL_FUNCTION(array_resize);
QVL_FUNCTION(ds_map_keys_to_array);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_clear);
QVL_FUNCTION(weak_ref_alive);
QVL_FUNCTION(vertex_delete_buffer);
QVL_VARIABLE(__ecache_array);
QVL_VARIABLE(__ecache_dict);
QVL_VARIABLE(__ecache_name_array);
QVL_VARIABLE(__mcache_dict);
QVL_VARIABLE(__mcache_name_array);
QVL_VARIABLE(__gc_vbuff_refs);
QVL_VARIABLE(__gc_vbuff_ids);
QVL_VARIABLE(__flushed);
QVL_VARIABLE(__flush);
QVL_VARIABLE(ref);
QVL_GLOBAL_VARIABLE(zavadizi_flush_everything);

QVL_SCRIPT(zavadizi_flush_everything) {
  QVL_FRAME;
  QVL_WITH(script::CallScript(qvl_Script___zavadizi_get_cache_state, self, other)) {
    // Every live model frees its pages' vertex buffers and their entries itself first: a buffer
    // deleted by handle behind a live page's back would leave the page drawing, or later deleting,
    // a handle that a new buffer may have taken.
    {
      const Value models = Member(self, var___mcache_dict);
      Value names = Call(self, other, fn_ds_map_keys_to_array, models);
      const Value count = Call(self, other, fn_array_length, names);
      for (Value i = 0; i < count; ++i) {
        const Value weak = Call(self, other, fn_ds_map_find_value, models, At(names, i.ToInt32()));
        if (zavadizi::IsUndefined(weak) || !Call(self, other, fn_weak_ref_alive, weak)) continue;
        zavadizi::CallMember(self, script::Target(weak, var_ref), var___flush);
      }
    }

    Value elements = Member(self, var___ecache_array);
    const Value elementCount = Call(self, other, fn_array_length, elements);
    for (Value i = 0; i < elementCount; ++i) script::Target(At(elements, i.ToInt32()), var___flushed) = true;

    Value ids = Member(self, var___gc_vbuff_ids);
    const Value idCount = Call(self, other, fn_array_length, ids);
    for (Value i = 0; i < idCount; ++i) Call(self, other, fn_vertex_delete_buffer, At(ids, i.ToInt32()));

    Call(self, other, fn_ds_map_clear, Member(self, var___ecache_dict));
    Call(self, other, fn_array_resize, Member(self, var___ecache_array), 0);
    Call(self, other, fn_array_resize, Member(self, var___ecache_name_array), 0);
    Call(self, other, fn_ds_map_clear, Member(self, var___mcache_dict));
    Call(self, other, fn_array_resize, Member(self, var___mcache_name_array), 0);
    Call(self, other, fn_array_resize, Member(self, var___gc_vbuff_refs), 0);
    Call(self, other, fn_array_resize, Member(self, var___gc_vbuff_ids), 0);
  }
  return result;
}

QVL_GLOBAL_SCRIPT(zavadizi_flush_everything) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_flush_everything, qvl_Script_zavadizi_flush_everything}});
  return result;
}
