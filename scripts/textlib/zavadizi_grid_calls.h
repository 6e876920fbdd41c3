// zavadizi_grid_calls: calls of the grid region builtins from the layout steps, which make them a few
// times per word and per line over short runs of cells. A call of numbers by a function record that
// keeps the builtin's own number entry (every argument a number, the profiler idle) is what
// script::Call would send to that entry; here the entry's work is done in place, without the indirect
// call. Every other call (a script by that name, another kind of argument, the profiler collecting)
// goes through script::Call as before.
#pragma once
#include "library/DS_GridCells.h"
#include "library/Function_Data_Structures.h"
#include "script/Script.h"

namespace zavadizi {

template <auto Entry, auto Work, class... A>
[[gnu::always_inline]] inline script::Value CallGridNumbers(TdObjectBase* self, TdObjectBase* other,
                                                            const script::Function& function, const A&... args) {
  static_assert(sizeof...(A) <= kKeptNumberEntryMax);
  void (*const entry)() = function.numberEntries[sizeof...(A) - 1];
  if (script::detail::TakesKeptNumbers(entry, args...) && entry == reinterpret_cast<void (*)()>(Entry)) [[likely]] {
    script::Value result = script::Value::Undefined();
    Work(result.Raw(), script::detail::NumberOf(args)...);
    return result;
  }
  return script::Call(self, other, function, args...);
}

// The way of a call that does not reach the entry, kept out of line: a value call, a script by the
// builtin's name, the profiler collecting.
template <class... A>
[[gnu::noinline]] void CallGridOtherwise(TdObjectBase* self, TdObjectBase* other, const script::Function& function,
                                         const A&... args) {
  script::Call(self, other, function, args...);
}

// The same for a builtin whose entry leaves the result undefined, called for its effect: the value a
// call by another way gives back is let go on that way, and the entry's way has nothing to release.
template <auto Entry, auto Work, class... A>
[[gnu::always_inline]] inline void CallGridNumbersForEffect(TdObjectBase* self, TdObjectBase* other,
                                                           const script::Function& function, const A&... args) {
  static_assert(sizeof...(A) <= kKeptNumberEntryMax);
  void (*const entry)() = function.numberEntries[sizeof...(A) - 1];
  if (script::detail::TakesKeptNumbers(entry, args...) && entry == reinterpret_cast<void (*)()>(Entry)) [[likely]] {
    RValue unused;
    RValue_InitUndefined(&unused);
    Work(&unused, script::detail::NumberOf(args)...);
    return;
  }
  CallGridOtherwise(self, other, function, args...);
}
// ds_grid_set_region, ds_grid_add_region, ds_grid_multiply_region (Operation a DsCellOp).
template <int32_t Operation, class... A>
[[gnu::always_inline]] inline void RegionCall(TdObjectBase* self, TdObjectBase* other,
                                              const script::Function& function, const A&... args) {
  static_assert(sizeof...(A) == 6);
  CallGridNumbersForEffect<&F_DsGridRegionNumbers<Operation>, &DsGrid_RegionNumbers<Operation>>(self, other,
                                                                                              function, args...);
}
// ds_grid_set_grid_region, ds_grid_add_grid_region, ds_grid_multiply_grid_region.
template <int32_t Operation, class... A>
[[gnu::always_inline]] inline void GridRegionCall(TdObjectBase* self, TdObjectBase* other,
                                                  const script::Function& function, const A&... args) {
  static_assert(sizeof...(A) == 8);
  CallGridNumbersForEffect<&F_DsGridGridRegionNumbers<Operation>, &DsGrid_GridRegionNumbers<Operation>>(
      self, other, function, args...);
}
// ds_grid_get_max.
template <class... A>
[[gnu::always_inline]] inline script::Value GridMaxCall(TdObjectBase* self, TdObjectBase* other,
                                                        const script::Function& function, const A&... args) {
  static_assert(sizeof...(A) == 5);
  return CallGridNumbers<&F_DsGridStatNumbers<0>, &DsGrid_StatNumbers<0>>(self, other, function, args...);
}

}  // namespace zavadizi
