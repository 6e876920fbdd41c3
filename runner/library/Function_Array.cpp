// Function_Array: the array builtins — length, indexed reads and writes, the legacy 2D
// accessors, creation, copy, resize, push and pop, insert and delete, concatenation, sort,
// shuffle and equality — with the range rule they share, and their registrar.
#include "library/Function_Array.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Memory_Manager.h"
#include "core/Random.h"
#include "core/Value_Compare.h"
#include "library/Array_Support.h"
#include "library/DS_Sort.h"

namespace {

constexpr const char* kSourcePath = "library/Function_Array.cpp";
// Nesting that array_equals follows before it answers "different": deeper arrays would
// otherwise exhaust the native stack.
constexpr int32_t kMaxEqualsDepth = 10000;

using builtins::SetBool;
using builtins::SetReal;
using builtins::SetUndefined;

// A value that releases itself.
struct Owned {
  RValue v;
  // Starting as undefined keeps the destructor valid when an early return leaves the value
  // unwritten. Copying is deleted because two holders would release the same content.
  Owned() { RValue_InitUndefined(&v); }
  ~Owned() { RValue_Free(&v); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// Runs with the current self switched to the array's owner, so that indexed writes
// never copy the array.
class OwnerScope {
 public:
  // A null array leaves the current self as it is; the destructor puts the saved one back in
  // either case, so early returns need no cleanup.
  explicit OwnerScope(RefDynamicArrayOfRValue* array) : m_saved(g_pCurrentSelf) {
    if (array != nullptr) g_pCurrentSelf = array->m_owner;
  }
  ~OwnerScope() { g_pCurrentSelf = m_saved; }
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;

 private:
  TdObjectBase* m_saved;
};

// A pointer value in an array position is followed to what it points to.
RValue* Follow(RValue* v) {
  // Only one level is followed. A null pointer is handed back unchanged, and IsArrayValue is then
  // false for it.
  return (RValue_GetKind(v) == kKindPtr && v->ptr != nullptr) ? static_cast<RValue*>(v->ptr) : v;
}

bool IsArrayValue(const RValue* v) { return RValue_GetKind(v) == kKindArray; }
// An array value may carry a null pRefArray, which counts as length 0. Call this only after
// IsArrayValue, since the union member is read unchecked.
int32_t LengthOf(const RValue* v) { return v->pRefArray != nullptr ? v->pRefArray->m_length : 0; }

// Takes its numbers from g_ArrayIndexError, so it must run straight after the failed access,
// before another indexed access can overwrite them. Callers clear the failed flag before the
// access and come here only if it was set.
void ReportIndex(const char* name) {
  Code_ReportError("%s :: variable Index [%d] out of range [%d]", name, g_ArrayIndexError.index,
                   g_ArrayIndexError.length);
}

// A new array holding references to the walk's elements in walk order (the caller roots it).
RefDynamicArrayOfRValue* CopyWalk(RefDynamicArrayOfRValue* array, const ArrayWalk& walk, int32_t first, int32_t step) {
  // The k-th copied element comes from first + step * k: first 4, step -1 and count 3 take
  // elements 4, 3 and 2. The caller must pass a walk that lies inside the array, as no index is
  // checked here.
  RefDynamicArrayOfRValue* copy = Code_NewArray();
  copy->m_owner = g_pCurrentSelf;
  copy->Grow(walk.count);
  for (int32_t k = 0; k < walk.count; ++k) RValue_InitCopy(&copy->m_items[k], &array->m_items[first + step * k]);
  return copy;
}

void SetArrayResult(RValue* result, RefDynamicArrayOfRValue* array) {
  // The old content goes first, because the pointer and kind written below would otherwise lose
  // the only record of it.
  RValue_FreeIfManaged(result);
  result->pRefArray = array;
  result->flags = 0;
  result->kind = kKindArray;
}

// ---- equality ----

struct EqualsState {
  std::vector<std::pair<const void*, const void*>> open;  // pairs being compared up the stack
};

// Compares depth first, with state->open holding the chain of pairs from the outermost arrays down
// to this one. A null array equals an empty one, and the same array equals itself without its
// elements being looked at.
bool ArraysEqual(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b, EqualsState* state) {
  if (a == b) return true;
  const int32_t la = a != nullptr ? a->m_length : 0, lb = b != nullptr ? b->m_length : 0;
  if (la != lb) return false;
  // A pair met again inside itself (arrays that hold themselves) holds unless shown otherwise.
  for (const auto& p : state->open)
    if (p.first == a && p.second == b) return true;
  // Tested before the push, so this return leaves the stack as it was. The false answer then ends
  // the loop of every enclosing call.
  if (static_cast<int32_t>(state->open.size()) >= kMaxEqualsDepth) return false;
  state->open.emplace_back(a, b);
  bool equal = true;
  // A difference ends the loop through its condition and not through a return, so the pop below
  // still matches the push.
  for (int32_t i = 0; i < la && equal; ++i) {
    const RValue* x = &a->m_items[i];
    const RValue* y = &b->m_items[i];
    // Only array against array recurses; an array against any other kind goes to Value_Compare
    // like a plain value.
    if (IsArrayValue(x) && IsArrayValue(y))
      equal = ArraysEqual(x->pRefArray, y->pRefArray, state);
    else
      equal = Value_Compare(x, y, g_CompareEpsilon, false) == 0;
  }
  state->open.pop_back();
  return equal;
}

// ---- 2D accessors ----

enum class Form2D { kGet, kSet, kSetPre, kSetPost };

// The messages mix "2D" and "2d" within a single form, so they are stored whole and cannot be
// built from one name.
struct Names2D {
  const char* args;
  const char* notArray;
  const char* entry;
  const char* index;
};

Names2D NamesOf(Form2D form) {
  switch (form) {
    case Form2D::kGet:
      return {"array_get_2D :: takes 3 arguments", "array_get_2D :: argument 0 is not an array",
              "array_get_2D :: first referenced entry is not an array", "array_get_2d"};
    case Form2D::kSet:
      return {"array_set_2d :: takes 4 arguments", "array_set_2d :: argument 0 is not an array",
              "array_set_2D :: first referenced entry is not an array", "array_set_2d"};
    case Form2D::kSetPre:
      return {"array_set_2d_pre :: takes 4 arguments", "array_set_2d_pre :: argument 0 is not an array",
              "array_set_2D_pre :: first referenced entry is not an array", "array_set_2d_pre"};
    case Form2D::kSetPost:
    default:
      return {"array_set_2d_post :: takes 4 arguments", "array_set_2d_post :: argument 0 is not an array",
              "array_set_2D_post :: first referenced entry is not an array", "array_set_2d_post"};
  }
}

// Works in two steps: fetch entry i of the outer array, then read or write position j in it. The
// form decides whether the first step is a write access, whether the old element is read, and what
// ends up in result.
void Access2D(RValue* result, CInstance* self, int32_t argc, RValue* args, Form2D form) {
  const Names2D names = NamesOf(form);
  RValue* outer = Follow(&args[0]);
  const int32_t wanted = form == Form2D::kGet ? 3 : 4;
  if (!IsArrayValue(outer)) {
    Code_ReportError("%s", names.notArray);
    return;
  }
  if (argc != wanted) {
    Code_ReportError("%s", names.args);
    return;
  }
  const int32_t i = Code_GetArgInt32(args, 1), j = Code_GetArgInt32(args, 2);
  // Both scopes last until the function returns: the first makes the outer array's owner the
  // current self, the second keeps that array rooted during the accesses.
  OwnerScope owner(outer->pRefArray);
  ArrayRoot root(outer->pRefArray);
  Owned inner;
  // The flag is cleared before every access, so a failure left by an earlier one is not reported
  // again. An access that fails without setting it returns without an index message.
  g_ArrayIndexError.failed = false;
  if (!Code_GetValueIndexed(&inner.v, outer, AsObject(self), i, form != Form2D::kGet, form != Form2D::kGet)) {
    if (g_ArrayIndexError.failed) ReportIndex(names.index);
    return;
  }
  // In the set forms the lookup may answer with a pointer to the entry; following it makes the
  // write land in the stored row and not in the local value.
  RValue* element = form == Form2D::kGet ? &inner.v : Follow(&inner.v);
  if (!IsArrayValue(element)) {
    Code_ReportError("%s", names.entry);
    return;
  }
  // kSetPost reads the old element before it is overwritten. If j is out of range that read fails
  // and nothing is written, so this form cannot extend a row, while kSet and kSetPre go straight
  // to the write.
  if (form == Form2D::kGet || form == Form2D::kSetPost) {
    g_ArrayIndexError.failed = false;
    if (!Code_GetValueIndexed(result, element, AsObject(self), j, false, false)) {
      if (g_ArrayIndexError.failed) ReportIndex(names.index);
      return;
    }
    if (form == Form2D::kGet) return;
  }
  g_ArrayIndexError.failed = false;
  if (!Code_ArraySetElement(element, &args[3], AsObject(self), j)) {
    if (g_ArrayIndexError.failed) ReportIndex(names.index);
    return;
  }
  // For a row entry that holds 7 and is set to 5, kSetPre answers 5, kSetPost has already answered
  // 7, and kSet leaves result alone.
  if (form == Form2D::kSetPre) {
    RValue_FreeIfManaged(result);
    RValue_InitCopy(result, &args[3]);
  }
}

// ---- array_set family ----

void SetForms(RValue* result, CInstance* self, int32_t argc, RValue* args, const char* name, bool pre) {
  // Shared by array_set and array_set_pre. The target is resolved through Follow, so a pointer to
  // an array is written in place.
  RValue* target = Follow(&args[0]);
  if (!IsArrayValue(target)) {
    Code_ReportError("%s :: argument 0 is not an array", name);
    return;
  }
  if (argc != 3) {
    Code_ReportError("%s :: takes 3 arguments", name);
    return;
  }
  const int32_t index = Code_GetArgInt32(args, 1);
  g_ArrayIndexError.failed = false;
  if (!Code_ArraySetElement(target, &args[2], AsObject(self), index)) {
    if (g_ArrayIndexError.failed) ReportIndex(name);
    return;
  }
  // Reached only after a successful write; a refused one leaves result untouched.
  if (pre) {
    RValue_FreeIfManaged(result);
    RValue_InitCopy(result, &args[2]);
  }
}

// ---- sort ----

// Sorts a rooted copy of the elements, so that a comparator that changes the array (or answers
// inconsistently) cannot move storage under the sort; the result is written back over as many
// elements as the array still has. The copy's storage has room for the sort's two buffers behind
// its elements, which stay as they are until the sort is done.
class SortedCopy {
 public:
  explicit SortedCopy(RefDynamicArrayOfRValue* array) : m_array(array), m_n(array->m_length) {
    // With fewer than two elements there is nothing to order: m_copy stays null, and both Sort and
    // the destructor then do nothing.
    if (m_n < 2) return;
    RefDynamicArrayOfRValue* copy = Code_NewArray();
    copy->m_owner = g_pCurrentSelf;
    // Three blocks of m_n slots: the elements, then the two merge buffers. For 4 elements that is
    // 12 slots, with the elements in 0 to 3 and the buffers in 4 to 7 and 8 to 11. The size is
    // computed in 64 bits so that the product cannot overflow an int.
    auto* items = static_cast<RValue*>(
        MemoryManager::Alloc(sizeof(RValue) * 3 * static_cast<uint64_t>(m_n), kSourcePath, __LINE__, false));
    if (items == nullptr) return;  // the memory manager has reported; the empty copy is garbage
    for (int32_t i = 0; i < m_n; ++i) RValue_InitCopy(&items[i], &array->m_items[i]);
    copy->m_items = items;
    // Only the first block counts as elements, so code that goes by m_length never looks into the
    // buffers. The slots are filled before the copy receives them, and the copy is rooted before a
    // comparator can run.
    copy->m_length = m_n;
    GC_PushRoot(copy);
    m_copy = copy;
  }
  // Nothing but the holder stack ever refers to the copy, so it is freed here rather than left
  // to the collector.
  ~SortedCopy() {
    // A null copy means that no root was pushed, so popping here would drop somebody else's root.
    if (m_copy == nullptr) return;
    // Roots are popped by count, so any root pushed after this copy must already be gone. The copy
    // then leaves the generation lists before its memory is freed.
    GC_PopRoots(1);
    GC_RemoveFromGenerations(m_copy);
    TdObjectBase::FreeObject(m_copy, false);
  }
  SortedCopy(const SortedCopy&) = delete;
  SortedCopy& operator=(const SortedCopy&) = delete;

  // comesFirst(later, earlier) must answer true only when the later element has to move ahead of
  // the earlier one. The array itself is written only after all passes are done, so a comparator
  // that reads it sees the order from before the sort.
  template <class Less>
  void Sort(Less&& comesFirst) {
    if (m_copy == nullptr) return;
    RValue* from = m_copy->m_items + m_n;
    // A raw byte copy that takes no references: the first block keeps them all. For that reason
    // the buffers are never released element by element.
    std::memcpy(static_cast<void*>(from), m_copy->m_items, sizeof(RValue) * static_cast<size_t>(m_n));
    const RValue* sorted = DS_MergePasses(from, from + m_n, m_n, comesFirst);
    // The comparator may have resized the array. If 5 elements were sorted and 2 popped meanwhile,
    // the first 3 sorted values are stored; if the array grew, the elements beyond m_n keep their
    // values.
    const int32_t kept = std::min(m_n, m_array->m_length);
    ArrayRoot arrayRoot(m_array);
    for (int32_t i = 0; i < kept; ++i) RValue_Assign(&m_array->m_items[i], &sorted[i]);
  }

 private:
  RefDynamicArrayOfRValue* m_array;
  RefDynamicArrayOfRValue* m_copy = nullptr;
  int32_t m_n;
};

}  // namespace

// ---- shared support ----

ArrayWalk Array_Range(int32_t length, double offset, double n) {
  // NaN becomes 0 first, because it would pass through the clamps below and has no defined
  // conversion to int32_t.
  if (std::isnan(offset)) offset = 0;
  if (std::isnan(n)) n = 0;
  const double L = length;
  // A negative offset counts from the end, and the result is held within 0 to length. For length
  // 5, offset -2 gives 3, -9 gives 0 and 8 gives 5. A fraction is dropped by the cast that
  // follows.
  const double s = offset >= 0 ? std::min(offset, L) : std::max(offset + L, 0.0);
  ArrayWalk walk;
  walk.start = static_cast<int32_t>(s);
  double available;
  if (n >= 0) {
    available = L - walk.start;
  } else {
    walk.step = -1;
    // Walking backward, the start position itself counts too: from position 3 there are 4
    // elements, 3 down to 0.
    available = walk.start + 1.0;
    n = -n;
  }
  // The limit is applied while the count is still a double, so a huge or infinite n is cut to what
  // is available before the conversion to int32_t.
  walk.count = static_cast<int32_t>(std::min(n, available));
  // A backward walk that starts at the end leaves that position out.
  if (walk.step < 0 && walk.start >= length && walk.count > 0) {
    // For length 5, offset 5 and n = -3, the walk begins as 3 positions from 5; dropping position
    // 5 leaves 2, namely 4 and 3. For an empty array this gives count 0 and start -1, so start
    // means something only when count is positive.
    walk.count -= walk.start - (length - 1);
    walk.start = length - 1;
    if (walk.count < 0) walk.count = 0;
  }
  return walk;
}

ArrayWalk Array_RangeArgs(int32_t length, int32_t argc, const RValue* args, int32_t offsetArg) {
  const double offset = argc > offsetArg ? Code_GetArgReal(args, offsetArg) : 0.0;
  // Without a count the whole length is asked for and Array_Range cuts it to the rest: offset -2
  // on 5 elements covers the last two.
  const double n = argc > offsetArg + 1 ? Code_GetArgReal(args, offsetArg + 1) : static_cast<double>(length);
  return Array_Range(length, offset, n);
}

void Array_Resize(RefDynamicArrayOfRValue* array, int32_t length) {
  // A negative length empties the array instead of failing.
  if (length < 0) length = 0;
  if (length == array->m_length) return;
  if (length > array->m_length) {
    array->Grow(length);
    return;
  }
  // The dropped elements are released while they are still within m_length. Callers that have
  // moved elements by raw copy must first set the leftover tail slots to undefined, or this loop
  // releases shared content.
  for (int32_t i = length; i < array->m_length; ++i) {
    RValue_FreeIfManaged(&array->m_items[i]);
    RValue_InitUndefined(&array->m_items[i]);
  }
  array->m_length = length;
  // An empty array has no storage at all: m_items is null, so the length must be checked before it
  // is used.
  if (length == 0) {
    MemoryManager::Free(array->m_items);
    array->m_items = nullptr;
    return;
  }
  // The storage may move here, so pointers into m_items taken before the call are no longer valid.
  array->m_items = static_cast<RValue*>(
      MemoryManager::Realloc(array->m_items, uint64_t(length) * sizeof(RValue), kSourcePath, __LINE__));
}

RefDynamicArrayOfRValue* Array_NewResult(RValue* result) {
  RValue_MakeResultArray(result);
  return result->pRefArray;
}

// Writes with the current self as the accessing owner and ignores the setter's answer, so a
// refused index raises no message here.
void Array_Store(RValue* arrayValue, const RValue* value, int32_t index) {
  Code_ArraySetElement(arrayValue, const_cast<RValue*>(value), g_pCurrentSelf, index);
}

// ---- lengths ----

static void F_ArrayLength(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // Anything that is not an array leaves result as the caller set it, whereas the two 2D queries
  // below answer 0.
  if (IsArrayValue(&args[0])) SetReal(result, LengthOf(&args[0]));
}

static void F_ArrayHeight2D(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, (argc == 1 && IsArrayValue(&args[0])) ? LengthOf(&args[0]) : 0.0);
}

static void F_ArrayLength2D(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The 0 stands for a non-array argument, for an i outside the array, and for an entry that is
  // not an array itself.
  SetReal(result, 0.0);
  if (!IsArrayValue(&args[0])) return;
  const int32_t i = Code_GetArgInt32(args, 1);
  if (i < 0 || i >= LengthOf(&args[0])) return;
  const RValue* element = &args[0].pRefArray->m_items[i];
  if (IsArrayValue(element)) SetReal(result, LengthOf(element));
}

// ---- indexed reads and writes ----

RValue* Array_GetElement(RValue* result, RValue* arrayValue, int32_t index, bool write) {
  // A non-array gives undefined without an error; F_ArrayGet therefore makes its own check first
  // in order to report one.
  RValue* array = Follow(arrayValue);
  if (!IsArrayValue(array)) {
    SetUndefined(result);
    return result;
  }
  g_ArrayIndexError.failed = false;
  if (!Code_GetValueIndexed(result, array, g_pCurrentSelf, index, write, false) && g_ArrayIndexError.failed)
    Code_ReportError("array_get :: Index [%d] out of range [%d]", index, g_ArrayIndexError.length);
  return result;
}

static void F_ArrayGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RValue* array = Follow(&args[0]);
  if (!IsArrayValue(array)) {
    const uint32_t kind = RValue_GetKind(array);
    Code_ReportError("array_get :: argument 0 is not an array %d(%08x)", kind, kind);
    return;
  }
  // The optional third argument asks for write access to the element; without it the access is a
  // plain read.
  const bool write = argc > 2 && Code_GetArgBool(args, 2);
  Array_GetElement(result, array, Code_GetArgInt32(args, 1), write);
}

static void F_ArraySet(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  SetForms(result, self, argc, args, "array_set", false);
}

static void F_ArraySetPre(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  SetForms(result, self, argc, args, "array_set_pre", true);
}

static void F_ArraySetPost(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  RValue* target = Follow(&args[0]);
  const int32_t index = Code_GetArgInt32(args, 1);
  g_ArrayIndexError.failed = false;
  // The old value first; an index at or past the end is out of range, so this never grows.
  if (!Code_GetValueIndexed(result, target, AsObject(self), index, false, false)) {
    if (g_ArrayIndexError.failed) ReportIndex("array_set_post");
    return;
  }
  Code_ArraySetElement(target, &args[2], AsObject(self), index);
}

static void F_ArrayGet2D(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  Access2D(result, self, argc, args, Form2D::kGet);
}
static void F_ArraySet2D(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  Access2D(result, self, argc, args, Form2D::kSet);
}
static void F_ArraySet2DPre(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  Access2D(result, self, argc, args, Form2D::kSetPre);
}
static void F_ArraySet2DPost(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  Access2D(result, self, argc, args, Form2D::kSetPost);
}

// Unlike OwnerScope, this does not restore the earlier self: the new value stays in g_pCurrentSelf
// after the builtin returns.
static void F_ArraySetOwner(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The owner is an identity the copy-on-write test compares against, never followed.
  g_pCurrentSelf = reinterpret_cast<TdObjectBase*>(static_cast<intptr_t>(Code_GetArgInt64(args, 0)));
}

static void F_ArrayEquals(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 2) {
    Code_ReportError("array_equals :: takes 2 arguments");
    return;
  }
  RefDynamicArrayOfRValue* a = Code_GetArgArray(args, 0, false);
  // A null answer has two meanings. For an array value without storage the comparison goes on and
  // treats it as empty; for any other kind the builtin stops with result unset.
  if (a == nullptr && !IsArrayValue(&args[0])) return;
  RefDynamicArrayOfRValue* b = Code_GetArgArray(args, 1, false);
  if (b == nullptr && !IsArrayValue(&args[1])) return;
  EqualsState state;
  SetBool(result, ArraysEqual(a, b, &state));
}

// ---- creation ----

static void F_ArrayCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The result array is made before the arguments are examined, so a missing, zero or negative
  // size answers an empty array.
  RefDynamicArrayOfRValue* array = Array_NewResult(result);
  if (argc < 1) return;
  const int32_t size = Code_GetArgInt32(args, 0);
  if (size <= 0) return;
  array->Grow(size);
  if (argc < 2) return;
  ArrayRoot root(array);
  for (int32_t i = size - 1; i >= 0; --i) Array_Store(result, &args[1], i);
}

static void F_ArrayCreateExt(RValue* result, CInstance* self, CInstance* other, int32_t, RValue* args) {
  RefDynamicArrayOfRValue* array = Array_NewResult(result);
  const int32_t size = Code_GetArgInt32(args, 0);
  const RValue* callee = Code_GetArgCallable(args, 1, self, other);
  // With no usable callee or no positive size, the empty array already placed in result is the
  // answer.
  if (callee == nullptr || size <= 0) return;
  // The callback can run arbitrary script, including a collection, so the array is rooted before
  // the first call.
  ArrayRoot root(array);
  array->Grow(size);
  Owned value;
  // The callback sees the indexes from the top down: for size 3 it is called with 2, 1 and 0. One
  // Owned value takes every answer and is released at the end.
  for (int32_t i = size - 1; i >= 0; --i) {
    // The index value is built anew for each call, so a callback that changes its argument does
    // not disturb the loop.
    RValue index;
    RValue_InitReal(&index, i);
    Code_CallMethodValue(AsObject(self), AsObject(other), &value.v, callee, 1, &index);
    Array_Store(result, &value.v, i);
  }
}

static void F_ArrayCopy(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc != 5) {
    Code_ReportError("array_copy :: takes 5 arguments");
    return;
  }
  RefDynamicArrayOfRValue* dest = Code_GetArgArray(args, 0, true);
  if (dest == nullptr) return;
  RefDynamicArrayOfRValue* src = Code_GetArgArray(args, 2, false);
  if (src == nullptr) return;
  // A negative count walks the source backward and so reverses it: from [1, 2, 3], offset 2 and
  // count -3 deliver 3, 2, 1.
  const ArrayWalk walk = Array_Range(src->m_length, Code_GetArgReal(args, 3), Code_GetArgReal(args, 4));
  if (walk.count <= 0) return;
  const double L = dest->m_length;
  // A negative destination index counts from the end and stops at 0: with length 4, -1 becomes 3
  // and -9 becomes 0. It stays a double so that adding k cannot overflow.
  double m = Code_GetArgReal(args, 1);
  if (std::isnan(m)) m = 0;
  if (m < -L) m = -L;
  if (m < 0) m += L;
  // The source elements are taken first, so a copy within one array reads every element
  // before any is overwritten.
  RefDynamicArrayOfRValue* taken = CopyWalk(src, walk, walk.start, walk.step);
  ArrayRoot root(taken);
  // Stored from the last position down, so the first write already needs the final length and the
  // others fall inside it. With m = 3 and 3 elements the writes go to 5, 4 and 3.
  for (int32_t k = walk.count - 1; k >= 0; --k) {
    const double index = m + k;
    if (index >= 2147483647.0) continue;  // past the largest length an array can have
    Array_Store(&args[0], &taken->m_items[k], static_cast<int32_t>(index));
  }
  // The temporary array is of no more use, so its references are dropped at once instead of being
  // held until a collection.
  taken->ReleaseItems();
}

static void F_ArrayResize(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  if (array != nullptr) Array_Resize(array, Code_GetArgInt32(args, 1));
}

// ---- push, pop, shift, insert, delete ----

static void F_ArrayPush(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  if (array == nullptr) return;
  OwnerScope owner(array);
  // Read once before the loop, because the first write changes m_length. Pushing two values onto 3
  // elements writes index 4 and then index 3.
  const int32_t length = array->m_length;
  for (int32_t i = argc - 1; i >= 1; --i) Code_SetValueIndexed(&args[0], &args[i], AsObject(self), length + i - 1);
}

static void PopAt(RValue* result, CInstance* self, RValue* args, bool first) {
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  // Popping or shifting an empty array is no error; result is left as it was.
  if (array == nullptr || array->m_length == 0) return;
  const int32_t index = first ? 0 : array->m_length - 1;
  // The element must reach result before its slot is released on the next line.
  Code_GetValueIndexed(result, &args[0], AsObject(self), index, false, false);
  RValue_FreeIfManaged(&array->m_items[index]);
  if (first)
    std::memmove(static_cast<void*>(array->m_items), array->m_items + 1,
                 sizeof(RValue) * size_t(array->m_length - 1));
  // After the raw move, the last slot still holds the same bits as its neighbour. Making it
  // undefined without releasing it keeps Array_Resize from freeing content that the moved element
  // now owns. For a pop, the slot was released above.
  RValue_InitUndefined(&array->m_items[array->m_length - 1]);
  Array_Resize(array, array->m_length - 1);
}

static void F_ArrayPop(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) { PopAt(result, self, args, false); }
static void F_ArrayShift(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  PopAt(result, self, args, true);
}

static void F_ArrayInsert(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  if (argc < 3) {
    Code_ReportError("array_insert :: takes at least 3 arguments");
    return;
  }
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  if (array == nullptr) return;
  const int32_t length = array->m_length;
  // Held in 64 bits so that index + k cannot overflow. For length 3, -1 becomes 2 and anything
  // below -3 becomes 0.
  int64_t index = Code_GetArgInt32(args, 1);
  if (index < -int64_t(length)) index = -int64_t(length);
  if (index < 0) index += length;
  const int32_t k = argc - 2;
  // Only an insertion inside the array needs a gap. At or past the end, the indexed writes below
  // extend the array themselves.
  if (index < length) {
    array->Grow(length + k);
    std::memmove(static_cast<void*>(array->m_items + index + k), array->m_items + index,
                 sizeof(RValue) * size_t(length - index));
    // The gap slots still hold the bits of the elements that moved up, so they are overwritten
    // without a release; otherwise the writes below would free content now owned higher up.
    // Inserting 8 and 9 at index 1 of [1, 2, 3] passes through [1, 0, 0, 2, 3] to [1, 8, 9, 2, 3].
    for (int32_t i = 0; i < k; ++i) RValue_InitReal(&array->m_items[index + i], 0.0);
  }
  if (index + k > INT32_MAX) return;
  OwnerScope owner(array);
  for (int32_t i = k - 1; i >= 0; --i)
    Code_SetValueIndexed(&args[0], &args[2 + i], AsObject(self), static_cast<int32_t>(index + i));
}

static void F_ArrayDelete(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 3) {
    Code_ReportError("array_delete :: takes 3 arguments.");
    return;
  }
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  if (array == nullptr) return;
  // A negative count deletes toward the front: on 5 elements, offset 3 and count -2 remove
  // positions 3 and 2. The block is then handled from its lowest index, since direction no longer
  // matters.
  const ArrayWalk walk = Array_Range(array->m_length, Code_GetArgReal(args, 1), Code_GetArgReal(args, 2));
  const int32_t first = walk.BlockFirst();
  const int32_t size = std::min(walk.count, array->m_length - first);
  if (size <= 0) return;
  for (int32_t i = first; i < first + size; ++i) {
    RValue_FreeIfManaged(&array->m_items[i]);
    RValue_InitUndefined(&array->m_items[i]);
  }
  const int32_t after = array->m_length - first - size;
  std::memmove(static_cast<void*>(array->m_items + first), array->m_items + first + size, sizeof(RValue) * size_t(after));
  // The moved elements left their old bits in the tail, so those slots are reset without a release
  // before Array_Resize frees what it cuts off. Deleting positions 1 and 2 of 5 moves 3 and 4 down
  // and resets slots 3 and 4.
  for (int32_t i = array->m_length - size; i < array->m_length; ++i) RValue_InitUndefined(&array->m_items[i]);
  Array_Resize(array, array->m_length - size);
}

static void F_ArrayFirst(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, false);
  if (array == nullptr || array->m_length == 0) return;
  RValue_FreeIfManaged(result);
  RValue_InitCopy(result, &array->m_items[0]);
}

static void F_ArrayLast(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, false);
  if (array == nullptr || array->m_length == 0) return;
  RValue_FreeIfManaged(result);
  RValue_InitCopy(result, &array->m_items[array->m_length - 1]);
}

static void F_ArrayConcat(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 2) {
    Code_ReportError("array_concat :: needs at least 2 arguments to operate on");
    return;
  }
  RefDynamicArrayOfRValue* out = Array_NewResult(result);
  // The first pass checks the arguments and adds up the lengths in 64 bits, so the sum cannot wrap
  // before it is compared with INT32_MAX. A non-array argument or too large a sum leaves the empty
  // array as the result.
  int64_t total = 0;
  for (int32_t i = 0; i < argc; ++i) {
    RefDynamicArrayOfRValue* a = Code_GetArgArray(args, i, false);
    if (a == nullptr) {
      if (!IsArrayValue(&args[i])) return;
      continue;
    }
    total += a->m_length;
  }
  if (total == 0 || total > INT32_MAX) return;
  ArrayRoot root(out);
  // Filled from the end, so the first store already reaches the full length. For lengths 2 and 3,
  // at starts at 5: the second array fills 4 to 2, then the first fills 1 and 0.
  int32_t at = static_cast<int32_t>(total);
  for (int32_t i = argc - 1; i >= 0; --i) {
    RefDynamicArrayOfRValue* a = args[i].pRefArray;
    if (a == nullptr) continue;
    for (int32_t j = a->m_length - 1; j >= 0; --j) Array_Store(result, &a->m_items[j], --at);
  }
}

static void F_ArraySort(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  if (array == nullptr) return;
  if (RValue_GetKind(&args[1]) == kKindBool) {
    // No script runs during this sort: the elements are moved in place.
    const int32_t direction = args[1].val != 0 ? 1 : -1;
    // A strict test, so equal elements are not swapped. With later 2 and earlier 5 the comparison
    // is negative: direction 1 puts 2 first, direction -1 leaves 5 in front.
    DS_MergeSort(array->m_items, array->m_length, [direction](const RValue& later, const RValue& earlier) {
      return Value_Compare(&later, &earlier, g_CompareEpsilon, false) * direction < 0;
    });
    return;
  }
  const RValue* callee = Code_GetArgCallable(args, 1, self, other);
  if (callee == nullptr) return;
  // The callee lives in scratch memory or in the arguments: both outlast the sort, and a
  // comparator that sorts again gets its own. A compiled method is called directly with
  // pointers to the two elements being compared; any other method runs through the method
  // call, and anything else callable through the general value call.
  RValue function = *callee;
  CScriptRef* const method = Code_MethodOf(&function);  // the callee holds it through the sort
  Owned answer;
  // Truncated toward zero: 0.5 and -0.5 answer "equal". A number puts a first when it is at
  // most -1 or when Real_TruncToInt32 has no answer for it (out of range, NaN).
  const auto firstBefore = [&answer] {
    // The two comparisons sit inside the negation so that NaN, which fails both, counts as
    // "first". Thus -1 and 5000000000 put a first, while -0.5 and 3 do not.
    if (RValue_GetKind(&answer.v) == kKindNumber) return !(answer.v.val > -1.0 && answer.v.val < 2147483648.0);
    return RValue_ToInt32(&answer.v) < 0;
  };
  // Built only once the callee is known to be usable. The branches below differ just in how they
  // call the comparator; ordering and writing back are the same for both.
  SortedCopy copy(array);
  if (method != nullptr && Code_IsCompiledMethod(method)) {
    CompiledMethodCalls comparator(AsObject(self), AsObject(other), method);
    // The comparator receives the later element as its first argument, so a negative answer moves
    // that element ahead and an answer of 0 keeps the existing order.
    copy.Sort([&](const RValue& later, const RValue& earlier) {
      RValue* argv[2] = {const_cast<RValue*>(&later), const_cast<RValue*>(&earlier)};
      comparator.Run(&answer.v, 2, argv);
      return firstBefore();
    });
    return;
  }
  copy.Sort([&](const RValue& later, const RValue& earlier) {
    RValue pair[2] = {later, earlier};  // the comparator only reads its arguments
    if (method != nullptr) {
      Code_ExecuteMethod(AsObject(self), AsObject(other), &answer.v, method, 2, pair);
    } else {
      RValue* argv[2] = {&pair[0], &pair[1]};
      Code_CallValue(AsObject(self), AsObject(other), &answer.v, 2, &function, argv);
    }
    return firstBefore();
  });
}

static void ShuffleBlock(RValue* items, int32_t c) {
  // Makes 8 random swaps per element, so 5 elements take 40 swaps and 80 draws; a and b may be
  // equal. Changing the number of draws would change the generator's state for whatever runs
  // afterwards. The counter is 64 bits wide because 8 * c can exceed an int.
  for (int64_t i = 0; i < 8 * int64_t(c); ++i) {
    const int32_t a = Random_IRandom(c);
    const int32_t b = Random_IRandom(c);
    std::swap(items[a], items[b]);
  }
}

static void F_ArrayShuffle(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, false);
  if (array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 1);
  const int32_t first = walk.BlockFirst();
  // Always copied with step 1 from the lowest index, since the walk's direction is lost in the
  // shuffle anyway. An empty range gives a new empty array, and the source array is not changed.
  RefDynamicArrayOfRValue* copy = CopyWalk(array, walk, first, 1);
  SetArrayResult(result, copy);
  GC_BarrierFromTop(copy);
  ShuffleBlock(copy->m_items, walk.count);
}

static void F_ArrayShuffleExt(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 0, true);
  if (array == nullptr) return;
  const ArrayWalk walk = Array_RangeArgs(array->m_length, argc, args, 1);
  // Shuffles within the array itself, and only inside the chosen block; elements outside it keep
  // their places. Without a range the block is the whole array.
  if (walk.count > 0) ShuffleBlock(array->m_items + walk.BlockFirst(), walk.count);
}

// An argument count of -1 marks builtins that take a varying number of arguments; their handlers
// look at argc themselves. array_length and array_length_1d share one handler.
void InitArrayFunctions() {
  Function_Add("array_length", F_ArrayLength, 1, true);
  Function_Add("array_length_1d", F_ArrayLength, 1, true);
  Function_Add("array_height_2d", F_ArrayHeight2D, 1, true);
  Function_Add("array_length_2d", F_ArrayLength2D, 2, true);
  Function_Add("array_get", F_ArrayGet, 2, true);
  Function_Add("array_set", F_ArraySet, 3, true);
  Function_Add("array_set_pre", F_ArraySetPre, 3, true);
  Function_Add("array_set_post", F_ArraySetPost, 3, true);
  Function_Add("array_get_2D", F_ArrayGet2D, 3, true);
  Function_Add("array_set_2D", F_ArraySet2D, 4, true);
  Function_Add("array_set_2D_pre", F_ArraySet2DPre, 4, true);
  Function_Add("array_set_2D_post", F_ArraySet2DPost, 4, true);
  Function_Add("@@array_set_owner@@", F_ArraySetOwner, 1, true);
  Function_Add("array_equals", F_ArrayEquals, 2, true);
  Function_Add("array_create", F_ArrayCreate, -1, true);
  Function_Add("array_create_ext", F_ArrayCreateExt, 2, true);
  Function_Add("array_copy", F_ArrayCopy, 5, true);
  Function_Add("array_resize", F_ArrayResize, 2, true);
  Function_Add("array_push", F_ArrayPush, -1, true);
  Function_Add("array_pop", F_ArrayPop, 1, true);
  Function_Add("array_shift", F_ArrayShift, 1, true);
  Function_Add("array_insert", F_ArrayInsert, -1, true);
  Function_Add("array_delete", F_ArrayDelete, 3, true);
  Function_Add("array_first", F_ArrayFirst, 1, true);
  Function_Add("array_last", F_ArrayLast, 1, true);
  Function_Add("array_concat", F_ArrayConcat, -1, true);
  Function_Add("array_sort", F_ArraySort, 2, true);
  Function_Add("array_shuffle", F_ArrayShuffle, -1, true);
  Function_Add("array_shuffle_ext", F_ArrayShuffleExt, -1, true);
}
