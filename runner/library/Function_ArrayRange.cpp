// Function_ArrayRange: the array builtins that walk a range — foreach, map, filter, reduce,
// any, all, find_index, copy_while, contains, get_index, reverse — and the set builtins
// unique, union and intersection, with their registrar.
//
// A callback may change the array it walks (push, resize, delete): the walk holds the array
// on the collector's root stack, passes each element as a counted copy, and reads the
// element again at every step, ending when the array no longer has it.
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Value_Compare.h"
#include "library/Array_Support.h"
#include "library/Function_Array.h"

namespace {

using builtins::SetBool;
using builtins::SetReal;

// Frees its value when the scope ends, so every early return and break releases it. Copying is
// deleted because two holders of one value would each free it.
struct Owned {
  RValue v;
  Owned() { RValue_InitUndefined(&v); }
  ~Owned() { RValue_Free(&v); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

bool Same(const RValue* a, const RValue* b) { return Value_Compare(a, b, g_CompareEpsilon, false) == 0; }

// Calls the callback with (element, index), or (accumulator, element, index), with the
// builtin's self and other; one result value serves every call.
class Walker {
 public:
  // The callee pointer is borrowed, not copied, so what it points to must outlive the Walker. The
  // array is rooted from here until the Walker is destroyed, which covers every callback of the
  // walk.
  Walker(CInstance* self, CInstance* other, RefDynamicArrayOfRValue* array, const RValue* callee)
      : m_self(AsObject(self)), m_other(AsObject(other)), m_array(array), m_callee(callee), m_root(array) {}

  // False when the walk must end: the array no longer has the element, or the callback
  // is throwing.
  bool Call(int32_t index, const RValue* accumulator = nullptr) {
    // The length is read again on each call because the previous callback may have shrunk the
    // array. An index that was in range when the walk was worked out can be gone by now.
    if (index < 0 || index >= m_array->m_length) return false;
    RValue args[3];
    int32_t argc = 0;
    // The accumulator goes in as a plain struct copy with no count of its own. The caller must
    // keep the original alive until the callback returns, as F_ArrayReduce does with its own
    // holder.
    if (accumulator != nullptr) args[argc++] = *accumulator;
    Owned element;
    // The callback may overwrite or delete this very slot. The counted copy keeps the element
    // alive for the length of the call, and its holder releases it on return.
    RValue_InitCopy(&element.v, &m_array->m_items[index]);
    args[argc++] = element.v;
    RValue_InitReal(&args[argc++], index);
    return Code_CallMethodValue(m_self, m_other, &m_result.v, m_callee, argc, args) != kCallThrowing;
  }
  // Reads the answer of the latest Call, so it has meaning only after a Call that returned true.
  bool Truth() const { return RValue_ToBool(&m_result.v); }
  RValue* Result() { return &m_result.v; }

 private:
  TdObjectBase* m_self;
  TdObjectBase* m_other;
  RefDynamicArrayOfRValue* m_array;
  const RValue* m_callee;
  ArrayRoot m_root;
  // Overwritten by the next Call. A caller that needs an answer for longer must store or assign it
  // first.
  Owned m_result;
};

// The array and callback of (array, function, ...); null (reported) when either is wrong.
struct Callable {
  RefDynamicArrayOfRValue* array = nullptr;
  const RValue* callee = nullptr;
};
// Callers test only the array field, so a bad callee also clears it. The array is read first, and
// the callee is not looked at when that fails. Pass write as true when the builtin changes the
// array in place.
Callable ReadCallable(CInstance* self, CInstance* other, RValue* args, bool write) {
  Callable c;
  c.array = Code_GetArgArray(args, 0, write);
  if (c.array == nullptr) return c;
  c.callee = Code_GetArgCallable(args, 1, self, other);
  if (c.callee == nullptr) c.array = nullptr;
  return c;
}

// A new array result sized once for count elements (rooted by the caller's scope).
RefDynamicArrayOfRValue* NewSized(RValue* result, int32_t count) {
  // Makes a fresh array in result, so a pointer from an earlier Array_NewResult on the same result
  // must be replaced by the one returned here. The array starts at its full length, and callers
  // that may store fewer elements cut it afterwards.
  RefDynamicArrayOfRValue* out = Array_NewResult(result);
  if (count > 0) out->Grow(count);
  return out;
}

// A hash set of values by sameness: the same hash and equal within the epsilon. The set
// keeps shallow copies: the values live in arrays that stay put for the builtin's span.
class ValueSet {
 public:
  // Count of the value, or -1 when absent.
  int32_t* Find(const RValue* v) {
    // The hash picks one bucket and Same then decides among its entries, so values that merely
    // share a hash stay apart. The returned pointer leads into the bucket's vector and may dangle
    // after the next Insert; use it at once.
    auto it = m_buckets.find(RValue_Hash(v));
    if (it == m_buckets.end()) return nullptr;
    for (auto& entry : it->second)
      if (Same(&entry.first, v)) return &entry.second;
    return nullptr;
  }
  // True when the value was absent and is now in the set with the count.
  bool Insert(const RValue* v, int32_t count = 1) {
    // The first insertion wins: a repeated value leaves the stored count as it was.
    if (Find(v) != nullptr) return false;
    m_buckets[RValue_Hash(v)].emplace_back(*v, count);
    return true;
  }

 private:
  // The 8 is a starting number of hash buckets, not a limit; the map grows as values are added.
  std::unordered_map<uint32_t, std::vector<std::pair<RValue, int32_t>>> m_buckets{8};
};

}  // namespace

// ---- callbacks ----

static void F_ArrayForeach(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  const Callable c = ReadCallable(self, other, args, false);
  if (c.array == nullptr) return;
  // The range is fixed from the length before the first call. Elements the callback pushes are
  // therefore not visited, while a shrinking array ends the walk inside Call.
  const ArrayWalk walk = Array_RangeArgs(c.array->m_length, argc, args, 2);
  Walker w(self, other, c.array, c.callee);
  for (int32_t k = 0; k < walk.count; ++k)
    if (!w.Call(walk.At(k))) break;
}

static void F_ArrayMap(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  // The result becomes an array before the arguments are checked, so a wrong argument still yields
  // an empty array.
  RefDynamicArrayOfRValue* out = Array_NewResult(result);
  const Callable c = ReadCallable(self, other, args, false);
  if (c.array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(c.array->m_length, argc, args, 2);
  out = NewSized(result, walk.count);
  // The output is new and callbacks run while it is being filled, so it needs a root of its own
  // beside the one Walker holds on the source.
  ArrayRoot root(out);
  Walker w(self, other, c.array, c.callee);
  int32_t k = 0;
  for (; k < walk.count; ++k) {
    if (!w.Call(walk.At(k))) break;
    Array_Store(result, w.Result(), k);
  }
  // Drops the slots that were not reached. With five elements walked from the front and a first
  // callback that cuts the array to two, steps 0 and 1 are stored, step 2 fails, and the result is
  // cut to length 2.
  if (k < walk.count) Array_Resize(out, k);
}

static void F_ArrayMapExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  SetReal(result, 0.0);
  const Callable c = ReadCallable(self, other, args, true);
  if (c.array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(c.array->m_length, argc, args, 2);
  Walker w(self, other, c.array, c.callee);
  int32_t k = 0;
  for (; k < walk.count; ++k) {
    if (!w.Call(walk.At(k))) break;
    // The answer replaces the element it came from, before the next callback runs. The returned
    // number counts the replacements made, so it is below the range's length when the walk stops
    // early.
    Array_Store(&args[0], w.Result(), walk.At(k));
  }
  SetReal(result, k);
}

static void F_ArrayFilter(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* out = Array_NewResult(result);
  const Callable c = ReadCallable(self, other, args, false);
  if (c.array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(c.array->m_length, argc, args, 2);
  out = NewSized(result, walk.count);
  ArrayRoot root(out);
  Walker w(self, other, c.array, c.callee);
  int32_t kept = 0;
  for (int32_t k = 0; k < walk.count; ++k) {
    if (!w.Call(walk.At(k))) break;
    // The element is read from the array again after the callback, so a change the callback made
    // to the slot is what gets kept. The length test must come first because the slot may have
    // gone.
    if (w.Truth() && walk.At(k) < c.array->m_length) Array_Store(result, &c.array->m_items[walk.At(k)], kept++);
  }
  // The output was sized for the case where everything passes. Filtering [5, 8, 2, 9] for values
  // above 4 stores three elements and cuts the length from 4 to 3.
  Array_Resize(out, kept);
}

static void F_ArrayFilterExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  SetReal(result, 0.0);
  const Callable c = ReadCallable(self, other, args, true);
  if (c.array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(c.array->m_length, argc, args, 2);
  Walker w(self, other, c.array, c.callee);
  int32_t kept = 0;
  for (int32_t k = 0; k < walk.count; ++k) {
    if (!w.Call(walk.At(k))) break;
    if (!w.Truth() || walk.At(k) >= c.array->m_length) continue;
    Owned element;
    // Source and destination are the same array, so the element is held by a counted copy while
    // the store changes that array.
    RValue_InitCopy(&element.v, &c.array->m_items[walk.At(k)]);
    // kept is at most k, so a write lands on a step already walked and does not overwrite an
    // element still to be read. Keeping values above 4 turns [5, 8, 2, 9] into [5, 8, 9, 9] and
    // returns 3; the tail stays for the script to cut.
    Array_Store(&args[0], &element.v, walk.At(kept++));
  }
  SetReal(result, kept);
}

static void F_ArrayReduce(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  const Callable c = ReadCallable(self, other, args, false);
  if (c.array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(c.array->m_length, argc, args, 3);
  Owned accumulator;
  int32_t k = 0;
  // The argument count decides, not the value, so an explicit undefined counts as an initial
  // value. This matters to scripts that pass a range, since the range arguments follow it.
  if (argc >= 3) {
    RValue_InitCopy(&accumulator.v, &args[2]);
  } else {
    if (walk.count <= 0) {
      Code_ReportError("array_reduce :: called with both empty array and no initial value");
      return;
    }
    // Without an initial value the first walked element starts the accumulator and the calls begin
    // at the second. Summing [1, 2, 3, 4] goes 1, 3, 6, 10 in three calls, and a single element is
    // returned with no call at all.
    RValue_InitCopy(&accumulator.v, &c.array->m_items[walk.At(0)]);
    k = 1;
  }
  Walker w(self, other, c.array, c.callee);
  for (; k < walk.count; ++k) {
    if (!w.Call(walk.At(k), &accumulator.v)) break;
    // The answer is copied out of the Walker before the next call reuses its result slot.
    RValue_Assign(&accumulator.v, w.Result());
  }
  RValue_FreeIfManaged(result);
  // The result takes its own counted copy because the accumulator is freed when this function
  // ends. After an early stop this is the value reached so far.
  RValue_InitCopy(result, &accumulator.v);
}

// array_any, array_all, array_find_index and array_copy_while: the first element whose
// answer is `stopOn`.
static int32_t FirstAnswer(CInstance* self, CInstance* other, const Callable& c, const ArrayWalk& walk, bool stopOn,
                           int32_t* walked) {
  // Returns the step number within the walk, not an array index; callers that want the index must
  // pass it through walk.At. The value -1 covers both a finished walk without a match and one that
  // Call ended.
  Walker w(self, other, c.array, c.callee);
  for (int32_t k = 0; k < walk.count; ++k) {
    *walked = k;
    if (!w.Call(walk.At(k))) return -1;
    if (w.Truth() == stopOn) return k;
  }
  *walked = walk.count;
  return -1;
}

static void F_ArrayAny(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  SetBool(result, false);
  const Callable c = ReadCallable(self, other, args, false);
  if (c.array == nullptr) return;
  int32_t walked = 0;
  // An empty range has no element that answers true, so the result is false.
  SetBool(result, FirstAnswer(self, other, c, Array_RangeArgs(c.array->m_length, argc, args, 2), true, &walked) >= 0);
}

static void F_ArrayAll(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  SetBool(result, true);
  const Callable c = ReadCallable(self, other, args, false);
  if (c.array == nullptr) return;
  int32_t walked = 0;
  // The search is for the first false answer, and finding none means true. An empty range
  // therefore gives true, as does an argument that fails the check above.
  SetBool(result, FirstAnswer(self, other, c, Array_RangeArgs(c.array->m_length, argc, args, 2), false, &walked) < 0);
}

static void F_ArrayFindIndex(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  SetReal(result, -1.0);
  const Callable c = ReadCallable(self, other, args, false);
  if (c.array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(c.array->m_length, argc, args, 2);
  int32_t walked = 0;
  const int32_t k = FirstAnswer(self, other, c, walk, true, &walked);
  // Turns the step into a position in the whole array, which differs from the step when the range
  // does not start at 0.
  if (k >= 0) SetReal(result, walk.At(k));
}

static void F_ArrayCopyWhile(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* out = Array_NewResult(result);
  const Callable c = ReadCallable(self, other, args, false);
  if (c.array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(c.array->m_length, argc, args, 2);
  out = NewSized(result, walk.count);
  ArrayRoot root(out);
  Walker w(self, other, c.array, c.callee);
  int32_t k = 0;
  for (; k < walk.count; ++k) {
    // The order of the tests matters: Truth needs a completed Call, and the length must be checked
    // after the callback, which may have removed the element about to be copied.
    if (!w.Call(walk.At(k)) || !w.Truth() || walk.At(k) >= c.array->m_length) break;
    Array_Store(result, &c.array->m_items[walk.At(k)], k);
  }
  // k is the number of elements stored. Copying [3, 5, 8, 1] while values are below 6 stops at 8
  // with k at 2 and gives [3, 5]; the later 1 is not considered.
  Array_Resize(out, k);
}

// ---- searches and reversal ----

static void F_ArrayContains(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetBool(result, false);
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, false);
  if (array == nullptr) return;
  // No callback runs in this loop, so the array needs neither a root nor a new length check at
  // each step.
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 2);
  for (int32_t k = 0; k < walk.count; ++k)
    if (Same(&array->m_items[walk.At(k)], &args[1])) return SetBool(result, true);
}

static void F_ArrayContainsExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetBool(result, false);
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, false);
  if (array == nullptr) return;
  RefDynamicArrayOfRValue* values = Code_GetArgArray(args, 1, false);
  // A null array pointer with an array kind is taken as an empty list of values and goes on.
  // Anything else that gives null ends here with false.
  if (values == nullptr && RValue_GetKind(&args[1]) != kKindArray) return;
  const int32_t nValues = values != nullptr ? values->m_length : 0;
  // An empty list of values is contained in any array, even an empty one, so this comes before the
  // walk.
  if (nValues == 0) return SetBool(result, true);
  const bool requireAll = argc > 2 && Code_GetArgBool(args, 2);
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 3);
  int32_t matched = 0;
  for (int32_t k = 0; k < walk.count; ++k) {
    const RValue* element = &array->m_items[walk.At(k)];
    bool hit = false;
    for (int32_t i = 0; i < nValues && !hit; ++i) hit = Same(element, &values->m_items[i]);
    if (!hit) continue;
    if (!requireAll) return SetBool(result, true);
    ++matched;
  }
  // Every walked element that equals some value counts once.
  if (requireAll) SetBool(result, matched == nValues);
}

static void F_ArrayGetIndex(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1.0);
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, false);
  if (array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 2);
  for (int32_t k = 0; k < walk.count; ++k)
    if (Same(&array->m_items[walk.At(k)], &args[1])) return SetReal(result, walk.At(k));
}

static void F_ArrayReverse(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* out = Array_NewResult(result);
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, false);
  if (array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 1);
  out = NewSized(result, walk.count);
  ArrayRoot root(out);
  // The result holds the walked range alone, not the whole array. For four steps, output 0 takes
  // step 3 and output 3 takes step 0.
  for (int32_t k = 0; k < walk.count; ++k) Array_Store(result, &array->m_items[walk.At(walk.count - 1 - k)], k);
}

static void F_ArrayReverseExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, 0.0);
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  if (array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 1);
  // Half the steps suffice because each swap settles two places. With five steps, 0 trades with 4
  // and 1 with 3, and the middle one stays. Going on past the middle would undo the swaps.
  for (int32_t k = 0; k < walk.count / 2; ++k)
    std::swap(array->m_items[walk.At(k)], array->m_items[walk.At(walk.count - 1 - k)]);
  SetReal(result, walk.count);
}

// ---- sets ----

static void F_ArrayUnique(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* out = Array_NewResult(result);
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, false);
  if (array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 1);
  out = NewSized(result, walk.count);
  ArrayRoot root(out);
  ValueSet seen;
  int32_t kept = 0;
  for (int32_t k = 0; k < walk.count; ++k) {
    const RValue* element = &array->m_items[walk.At(k)];
    // The first of equal values is kept, so the order of first appearance survives: [3, 1, 3, 2]
    // gives [3, 1, 2].
    if (seen.Insert(element)) Array_Store(result, element, kept++);
  }
  Array_Resize(out, kept);
}

static void F_ArrayUniqueExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, 0.0);
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  if (array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 1);
  // The distinct values are gathered first (counted copies in a rooted array), then written
  // back from the walk's start.
  Owned gathered;
  // The set holds uncounted copies of the array's values, so the array must not be written while
  // the set is in use. Overwriting a slot could release a value the set still compares against.
  RefDynamicArrayOfRValue* distinct = NewSized(&gathered.v, walk.count);
  ArrayRoot root(distinct);
  ValueSet seen;
  int32_t kept = 0;
  for (int32_t k = 0; k < walk.count; ++k) {
    const RValue* element = &array->m_items[walk.At(k)];
    if (seen.Insert(element)) Array_Store(&gathered.v, element, kept++);
  }
  // Only the first kept steps are rewritten and the length does not change. [3, 1, 3, 2] becomes
  // [3, 1, 2, 2] and the result is 3, which tells the script where the distinct values end.
  for (int32_t k = 0; k < kept; ++k) Array_Store(&args[0], &distinct->m_items[k], walk.At(k));
  SetReal(result, kept);
}

static void F_ArrayUnion(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 2) {
    Code_ReportError("array_union :: needs at least 2 arguments to operate on");
    return;
  }
  Array_NewResult(result);
  std::vector<const RValue*> order;
  ValueSet seen;
  for (int32_t i = 0; i < argc; ++i) {
    RefDynamicArrayOfRValue* a = Code_GetArgArray(args, i, false);
    if (a == nullptr) {
      // An argument of array kind with no array behind it adds nothing and is skipped. One that is
      // not an array ends the builtin with the empty result made above.
      if (RValue_GetKind(&args[i]) != kKindArray) return;
      continue;
    }
    for (int32_t j = 0; j < a->m_length; ++j)
      if (seen.Insert(&a->m_items[j])) order.push_back(&a->m_items[j]);
  }
  ArrayRoot root(result->pRefArray);
  // Storing from the highest index down lets the first store reach the final length, so the array
  // grows once. The pointers in order lead into the argument arrays, which are not changed here.
  // The union of [1, 2] and [2, 3] gives [1, 2, 3].
  for (int32_t k = static_cast<int32_t>(order.size()) - 1; k >= 0; --k) Array_Store(result, order[k], k);
}

static void F_ArrayIntersection(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 2) {
    Code_ReportError("array_intersection :: needs at least 2 arguments to operate on");
    return;
  }
  RefDynamicArrayOfRValue* out = Array_NewResult(result);
  std::vector<RefDynamicArrayOfRValue*> arrays;
  for (int32_t i = 0; i < argc; ++i) {
    RefDynamicArrayOfRValue* a = Code_GetArgArray(args, i, false);
    if (a == nullptr && RValue_GetKind(&args[i]) != kKindArray) return;
    // Null entries are kept too, so a position in this list stays equal to the argument number
    // that the counting below relies on.
    arrays.push_back(a);
  }
  if (arrays[0] == nullptr) return;
  ValueSet counts;
  for (int32_t j = 0; j < arrays[0]->m_length; ++j) counts.Insert(&arrays[0]->m_items[j], 1);
  // A count moves from i to i + 1 only if the value was in every earlier array, so repeats within
  // one array count once. For [1, 2, 2, 3], [2, 3] and [3, 3], the value 3 goes 1, 2, 3 while 2
  // stops at 2, leaving [3].
  for (int32_t i = 1; i < argc; ++i) {
    // Skipping an empty argument leaves the counts behind, so no value can reach argc and the
    // result is empty, as an intersection with nothing must be.
    if (arrays[i] == nullptr) continue;
    for (int32_t j = 0; j < arrays[i]->m_length; ++j)
      if (int32_t* c = counts.Find(&arrays[i]->m_items[j]); c != nullptr && *c == i) *c = i + 1;
  }
  ArrayRoot root(out);
  int32_t kept = 0;
  // Walking the first array again gives the result that array's order, which the hash map does not
  // keep.
  for (int32_t j = 0; j < arrays[0]->m_length; ++j) {
    int32_t* c = counts.Find(&arrays[0]->m_items[j]);
    if (c == nullptr || *c != argc) continue;
    *c = -1;  // taken once
    Array_Store(result, &arrays[0]->m_items[j], kept++);
  }
}

// The handlers are static to this file, so these registrations are what makes them reachable by
// name. A new range or set builtin needs its own line here.
void InitArrayRangeFunctions() {
  Function_Add("array_foreach", F_ArrayForeach, -1, true);
  Function_Add("array_map", F_ArrayMap, -1, true);
  Function_Add("array_map_ext", F_ArrayMapExt, -1, true);
  Function_Add("array_filter", F_ArrayFilter, -1, true);
  Function_Add("array_filter_ext", F_ArrayFilterExt, -1, true);
  Function_Add("array_reduce", F_ArrayReduce, -1, true);
  Function_Add("array_any", F_ArrayAny, -1, true);
  Function_Add("array_all", F_ArrayAll, -1, true);
  Function_Add("array_find_index", F_ArrayFindIndex, -1, true);
  Function_Add("array_copy_while", F_ArrayCopyWhile, -1, true);
  Function_Add("array_contains", F_ArrayContains, -1, true);
  Function_Add("array_contains_ext", F_ArrayContainsExt, -1, true);
  Function_Add("array_get_index", F_ArrayGetIndex, -1, true);
  Function_Add("array_reverse", F_ArrayReverse, -1, true);
  Function_Add("array_reverse_ext", F_ArrayReverseExt, -1, true);
  Function_Add("array_unique", F_ArrayUnique, -1, true);
  Function_Add("array_unique_ext", F_ArrayUniqueExt, -1, true);
  Function_Add("array_union", F_ArrayUnion, -1, true);
  Function_Add("array_intersection", F_ArrayIntersection, -1, true);
}
