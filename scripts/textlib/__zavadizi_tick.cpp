// __zavadizi_tick: the library's per-frame housekeeping, called by its time source: advances the
// frame counter, raises the animation upload flags when the pause state changes, and sweeps the
// caches a few entries a frame.
//
// Each of the four sweeps walks its array backwards from where the last frame left it, wrapping from
// the first entry to the last, and looks at max(3, ceil(sqrt(n))) entries of an array of n, or, when
// entries came since its last sweep, at three for every one that came (at most n): the sweep keeps
// up with a game that makes new texts faster than the square root of what it holds. Looking at only
// as many as came is not enough: after each wrap the walk starts among the newest entries, which it
// must keep, so every pass round the array left more behind than it took, and the array (with the
// models and vertex buffers its entries hold) grew without end, as the square root of the frames
// (200 new texts a frame kept some 35,000 elements after 3,000 frames). Three visits for every new
// entry make each pass shorter than the last until the array holds about 1.1 times the entries that
// come in an entry's lifetime. Walking backwards, deleting the entry at the position never skips one.
#include "textlib/zavadizi.h"

using script::Call;
using script::Member;
using script::Target;
using script::Value;
using zavadizi::Static;

QVL_FUNCTION(os_is_paused);
QVL_FUNCTION(array_length);
QVL_FUNCTION(array_delete);
QVL_FUNCTION(min);
QVL_FUNCTION(max);
QVL_FUNCTION(ceil);
QVL_FUNCTION(sqrt);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_delete);
QVL_FUNCTION(weak_ref_alive);
QVL_FUNCTION(vertex_delete_buffer);

QVL_VARIABLE(_zavadizi_state);
QVL_VARIABLE(_cache_state);
QVL_VARIABLE(_ecache_list_index);
QVL_VARIABLE(_ecache_name_index);
QVL_VARIABLE(_mcache_name_index);
QVL_VARIABLE(_vbuff_index);
QVL_VARIABLE(_ecache_list_length);
QVL_VARIABLE(_ecache_name_length);
QVL_VARIABLE(_mcache_name_length);
QVL_VARIABLE(_vbuff_length);
QVL_VARIABLE(_ecache_array);
QVL_VARIABLE(_ecache_dict);
QVL_VARIABLE(_ecache_name_array);
QVL_VARIABLE(_mcache_dict);
QVL_VARIABLE(_mcache_name_array);
QVL_VARIABLE(_gc_vbuff_refs);
QVL_VARIABLE(_gc_vbuff_ids);
QVL_VARIABLE(_os_is_paused);
QVL_VARIABLE(__frames);
QVL_VARIABLE(__standard_anim_desync);
QVL_VARIABLE(__standard_anim_desync_to_default);
QVL_VARIABLE(__msdf_anim_desync);
QVL_VARIABLE(__msdf_anim_desync_to_default);
QVL_VARIABLE(__ecache_array);
QVL_VARIABLE(__ecache_dict);
QVL_VARIABLE(__ecache_name_array);
QVL_VARIABLE(__mcache_dict);
QVL_VARIABLE(__mcache_name_array);
QVL_VARIABLE(__gc_vbuff_refs);
QVL_VARIABLE(__gc_vbuff_ids);
QVL_VARIABLE(__last_drawn);
QVL_VARIABLE(__cache_name);
QVL_GLOBAL_VARIABLE(__zavadizi_tick);

namespace {

// An element not drawn for more than this many frames leaves the element list.
constexpr double kElementLifeFrames = 10;
constexpr double kMinimumVisits = 3;
// Visits for every entry added since the last sweep.
constexpr double kVisitsPerNewEntry = 3;

// The first two steps of every sweep: the position clamped to the array's length, and the number of
// visits, max(3, ceil(sqrt(n))) truncated to an integer, or three times the number of entries added
// since the last sweep left the array `left` long (at most n), when that is more.
int32_t StartSweep(TdObjectBase* self, TdObjectBase* other, const Value& array, const Member& index,
                   const Member& left) {
  const Value length = Call(self, other, fn_array_length, array);
  index = Call(self, other, fn_min, index, length);
  return Call(self, other, fn_max, kMinimumVisits, Call(self, other, fn_ceil, Call(self, other, fn_sqrt, length)),
              Call(self, other, fn_min, length, (length - left) * kVisitsPerNewEntry))
      .ToInt32();
}

// The length the sweep leaves, against which the next one counts the entries added.
void EndSweep(TdObjectBase* self, TdObjectBase* other, const Value& array, const Member& left) {
  left = Call(self, other, fn_array_length, array);
}

// One step back, wrapping to the last entry; false (the position reset to 0) when the array is empty.
bool StepBack(TdObjectBase* self, TdObjectBase* other, const Value& array, const Member& index) {
  --index;
  if (index.Get() < 0) {
    index += Call(self, other, fn_array_length, array);
    if (index.Get() < 0) {
      index = 0;
      return false;
    }
  }
  return true;
}

// A name sweep: names whose dictionary member is missing or whose weak reference died are removed,
// the member first, then the name.
void SweepNames(TdObjectBase* self, TdObjectBase* other, const Member& names, const Member& dict, const Member& index,
                const Member& left) {
  Value array = names;
  const int32_t visits = StartSweep(self, other, array, index, left);
  for (int32_t visit = 0; visit < visits; ++visit) {
    if (!StepBack(self, other, array, index)) break;
    const Value name = script::At(array, index.Get().ToInt32());
    const Value ref = Call(self, other, fn_ds_map_find_value, dict, name);
    if (!zavadizi::IsUndefined(ref) && Call(self, other, fn_weak_ref_alive, ref)) continue;
    Call(self, other, fn_ds_map_delete, dict, name);
    Call(self, other, fn_array_delete, array, index, 1);
  }
  EndSweep(self, other, array, left);
}

}  // namespace

QVL_SCRIPT(__zavadizi_tick) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_tick);
  const Member state =
      Static(entry, var__zavadizi_state, [&] { return script::CallScript(qvl_Script___zavadizi_get_state, self, other); });
  const Member cache =
      Static(entry, var__cache_state, [&] { return script::CallScript(qvl_Script___zavadizi_get_cache_state, self, other); });
  const Member ecacheListIndex = Static(entry, var__ecache_list_index, 0);
  const Member ecacheNameIndex = Static(entry, var__ecache_name_index, 0);
  const Member mcacheNameIndex = Static(entry, var__mcache_name_index, 0);
  const Member vbuffIndex = Static(entry, var__vbuff_index, 0);
  const Member ecacheListLength = Static(entry, var__ecache_list_length, 0);
  const Member ecacheNameLength = Static(entry, var__ecache_name_length, 0);
  const Member mcacheNameLength = Static(entry, var__mcache_name_length, 0);
  const Member vbuffLength = Static(entry, var__vbuff_length, 0);
  const Member ecacheArray = Static(entry, var__ecache_array, [&] { return Target(cache, var___ecache_array).Get(); });
  const Member ecacheDict = Static(entry, var__ecache_dict, [&] { return Target(cache, var___ecache_dict).Get(); });
  const Member ecacheNameArray =
      Static(entry, var__ecache_name_array, [&] { return Target(cache, var___ecache_name_array).Get(); });
  const Member mcacheDict = Static(entry, var__mcache_dict, [&] { return Target(cache, var___mcache_dict).Get(); });
  const Member mcacheNameArray =
      Static(entry, var__mcache_name_array, [&] { return Target(cache, var___mcache_name_array).Get(); });
  const Member gcVbuffRefs = Static(entry, var__gc_vbuff_refs, [&] { return Target(cache, var___gc_vbuff_refs).Get(); });
  const Member gcVbuffIds = Static(entry, var__gc_vbuff_ids, [&] { return Target(cache, var___gc_vbuff_ids).Get(); });
  const Member osIsPaused = Static(entry, var__os_is_paused, Value::Undefined());

  // The frame number of this tick.
  const Value stateValue = state;
  const Target frames(stateValue, var___frames);
  ++frames;
  const Value frame = frames;

  // A change of the pause state: the text shaders get their animation properties again.
  if (Call(self, other, fn_os_is_paused) != osIsPaused.Get()) {
    osIsPaused = Call(self, other, fn_os_is_paused);
    Target(stateValue, var___standard_anim_desync) = true;
    Target(stateValue, var___standard_anim_desync_to_default) = true;
    Target(stateValue, var___msdf_anim_desync) = true;
    Target(stateValue, var___msdf_anim_desync_to_default) = true;
  }

  // Elements not drawn for the last ten frames leave the list and their dictionary member.
  {
    Value array = ecacheArray;
    const Value dict = ecacheDict;
    const int32_t visits = StartSweep(self, other, array, ecacheListIndex, ecacheListLength);
    for (int32_t visit = 0; visit < visits; ++visit) {
      if (!StepBack(self, other, array, ecacheListIndex)) break;
      const Value element = script::At(array, ecacheListIndex.Get().ToInt32());
      if (Target(element, var___last_drawn) + kElementLifeFrames < frame) {
        Call(self, other, fn_array_delete, array, ecacheListIndex, 1);
        Call(self, other, fn_ds_map_delete, dict, Target(element, var___cache_name));
      }
    }
    EndSweep(self, other, array, ecacheListLength);
  }

  SweepNames(self, other, ecacheNameArray, ecacheDict, ecacheNameIndex, ecacheNameLength);
  SweepNames(self, other, mcacheNameArray, mcacheDict, mcacheNameIndex, mcacheNameLength);

  // Vertex buffers whose page was reclaimed without freeing them.
  {
    Value refs = gcVbuffRefs;
    Value ids = gcVbuffIds;
    const int32_t visits = StartSweep(self, other, refs, vbuffIndex, vbuffLength);
    for (int32_t visit = 0; visit < visits; ++visit) {
      if (!StepBack(self, other, refs, vbuffIndex)) break;
      const int32_t at = vbuffIndex.Get().ToInt32();
      if (Call(self, other, fn_weak_ref_alive, script::At(refs, at))) continue;
      Call(self, other, fn_vertex_delete_buffer, script::At(ids, at));
      Call(self, other, fn_array_delete, refs, vbuffIndex, 1);
      Call(self, other, fn_array_delete, ids, vbuffIndex, 1);
    }
    EndSweep(self, other, refs, vbuffLength);
  }
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_tick) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_tick, qvl_Script___zavadizi_tick}});
  return result;
}
