// Value_Text: the text of each kind, with containers, quoting and cycle protection.
#include "core/Value_Text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Value_Seams.h"

namespace {

// Turns a value into text appended to a growing buffer that the caller owns. RValue_AppendText
// wraps the caller's pointers in an Output and AppendValue picks the format by kind, recursing
// through AppendArray for elements and calling toString for structs. File-wide state ties nested
// calls together, including those a script's toString makes: a call depth, a container count that
// decides on quoting, and the list of containers now being printed. A container must be added to
// that list before its contents are printed and removed after, innermost first.
constexpr const char* kSourcePath = "core/Value_Text.cpp";
constexpr int32_t kVisitedFirstCapacity = 10;
constexpr const char* kRecursiveArray = "\"Warning: recursive array found\"";
constexpr const char* kRecursiveStruct = "\"Warning: recursive struct found\"";

// Containers now being printed, sorted by ascending address for the binary search. Arrays and
// structs share it, so a cycle running through both kinds is found. The storage is kept between
// calls and only count is reset.
struct VisitedList {
  const void** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};
VisitedList g_visited;
int32_t g_depth = 0;       // nesting of RValue_AppendText calls
int32_t g_containers = 0;  // arrays and structs around the value being printed

// First position whose entry is not below object.
int32_t LowerBound(const void* object) {
  // With entries 0x10, 0x20, 0x30, looking for 0x20 gives 1 and for 0x25 gives 2; an address above
  // them all gives 3, which equals count, so callers must check the bound before reading.
  int32_t lo = 0, hi = g_visited.count;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (reinterpret_cast<uintptr_t>(g_visited.items[mid]) < reinterpret_cast<uintptr_t>(object))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Points at the caller's own variables, so a buffer moved by growth is seen by the caller and by
// outer calls still in progress.
struct Output {
  char** pos;
  char** start;
  int32_t* capacity;

  void Append(const char* text, size_t n) {
    size_t used = *start != nullptr ? static_cast<size_t>(*pos - *start) : 0;
    // The extra byte is for the terminator. With capacity 16 and 10 bytes used, adding 10 needs 21
    // and doubles to 32, while adding 40 needs 51 and takes 52.
    if (*start == nullptr || used + n + 1 > static_cast<size_t>(*capacity)) {
      size_t needed = used + n + 1;
      size_t grown = 2 * static_cast<size_t>(*capacity);
      size_t size = grown > needed + 1 ? grown : needed + 1;
      *start = static_cast<char*>(MemoryManager::Realloc(*start, size, kSourcePath, __LINE__));
      *capacity = static_cast<int32_t>(size);
      *pos = *start + used;
    }
    std::memcpy(*pos, text, n);
    *pos += n;
    **pos = 0;
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
};

// Keeps the counters right when a toString or getter raises.
struct Nesting {
  int32_t* counter;
  explicit Nesting(int32_t* c) : counter(c) { ++*counter; }
  ~Nesting() { --*counter; }
};

void AppendValue(Output& out, const RValue* value);

void AppendArray(Output& out, const RValue* value) {
  RefDynamicArrayOfRValue* array = value->pRefArray;
  // Only containers still open count as visited, so an array holding the same inner array twice
  // prints it twice. A null array gets the same warning text.
  if (array == nullptr || Value_IsVisited(array)) {
    out.Append(kRecursiveArray);
    return;
  }
  Nesting inContainer(&g_containers);
  int32_t position = ValueText_VisitedAdd(array);
  out.Append("[ ");
  int32_t length = g_ValueSeams.arrayLength(array);
  for (int32_t i = 0; i < length; ++i) {
    // The comma depends on the index alone, so an element that cannot be read leaves an empty
    // place. An array of 1 and "a" prints as [ 1,"a" ].
    if (i > 0) out.Append(",");
    RValue element;
    RValue_InitUndefined(&element);
    if (g_ValueSeams.arrayReadElement(array, i, &element)) {
      AppendValue(out, &element);
      // The read handed over a copy with its own references, which must be given up here.
      RValue_FreeIfManaged(&element);
    }
  }
  out.Append(" ]");
  ValueText_VisitedRemove(position, array);
}

void AppendStruct(Output& out, const RValue* value) {
  TdObjectBase* object = value->pObj;
  if (object == nullptr) {
    out.Append("null");
    return;
  }
  if (Value_IsVisited(object)) {
    out.Append(kRecursiveStruct);
    return;
  }
  // Raised before toString runs, so strings that script code converts meanwhile through
  // RValue_AppendText come out quoted.
  Nesting inContainer(&g_containers);
  int32_t position = ValueText_VisitedAdd(object);
  RValue text;
  RValue_InitUndefined(&text);
  if (g_ValueSeams.objectCallToString(object, &text)) {
    if (const char* t = RValue_StringText(&text)) out.Append(t);  // never quoted
    RValue_FreeIfManaged(&text);
  }
  ValueText_VisitedRemove(position, object);
}

void AppendValue(Output& out, const RValue* value) {
  Nesting call(&g_depth);
  // Only the outermost call clears. Entries left by a toString or getter that raised are dropped
  // here, while a nested call keeps the list and so still detects cycles.
  if (g_depth == 1) ValueText_VisitedClear();
  char buffer[kNumberTextBytes];
  switch (value->kind & kRValueKindMask) {
    case kKindNumber:
      out.Append(buffer, static_cast<size_t>(ValueText_FormatNumber(value->val, buffer)));
      break;
    case kKindString:
      if (const char* t = RValue_StringText(value)) {
        if (g_containers > 0) out.Append("\"");
        out.Append(t);
        if (g_containers > 0) out.Append("\"");
      }
      break;
    case kKindArray:
      AppendArray(out, value);
      break;
    case kKindPtr:
      if (value->ptr == nullptr) {
        out.Append("null");
      } else {
        std::snprintf(buffer, sizeof(buffer), "%p", value->ptr);
        out.Append(buffer);
      }
      break;
    case kKindUndefined:
      out.Append("undefined");
      break;
    case kKindStruct:
      AppendStruct(out, value);
      break;
    case kKindInt32:
      std::snprintf(buffer, sizeof(buffer), "%d", value->v32);
      out.Append(buffer);
      break;
    case kKindInt64:
      std::snprintf(buffer, sizeof(buffer), "%" PRId64, value->v64);
      out.Append(buffer);
      break;
    case kKindBool:
      out.Append(value->val != 0.0 ? "1" : "0");
      break;
    case kKindRef:
      std::snprintf(buffer, sizeof(buffer), "ref %d", value->v32);
      out.Append(buffer);
      break;
    case kKindUnset:
      Code_ReportError("STRING argument is unset");
      break;
    default:
      break;
  }
}

}  // namespace

// Returns the length without the terminator; out needs room for kNumberTextBytes. 3.0 gives "3",
// 2.5 gives "2.50" and 0.001 gives "0.00". The upper bound is exclusive because 2 to the power 63
// does not fit int64_t and the cast would be undefined.
int32_t ValueText_FormatNumber(double d, char* out) {
  const char* fixed = nullptr;
  if (std::isnan(d)) fixed = "NaN";
  else if (std::isinf(d)) fixed = d < 0 ? "-inf" : "inf";
  if (fixed != nullptr) {
    std::strcpy(out, fixed);
    return static_cast<int32_t>(std::strlen(fixed));
  }
  std::to_chars_result r;
  // Whole values inside the 64-bit range print as integers (so -0.0 prints 0); fractions
  // and values beyond that range print with two decimals.
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
    r = std::to_chars(out, out + kNumberTextBytes - 1, static_cast<int64_t>(d));
  else
    r = std::to_chars(out, out + kNumberTextBytes - 1, d, std::chars_format::fixed, 2);
  *r.ptr = 0;
  return static_cast<int32_t>(r.ptr - out);
}

void RValue_AppendText(char** writePos, char** bufferStart, int32_t* capacity, const RValue* value) {
  Output out{writePos, bufferStart, capacity};
  AppendValue(out, value);
}

// False while an array or struct is being printed, including inside the toString it called.
bool ValueText_StringsUnquoted() { return g_containers == 0; }

int32_t ValueText_VisitedAdd(const void* object) {
  if (g_visited.count == g_visited.capacity) {
    // Grows 10, 15, 22 and so on. The first capacity must be at least 2, since 1 * 3 / 2 is 1
    // again.
    int32_t grown = g_visited.capacity == 0 ? kVisitedFirstCapacity : g_visited.capacity * 3 / 2;
    g_visited.items = static_cast<const void**>(
        MemoryManager::Realloc(g_visited.items, sizeof(void*) * static_cast<size_t>(grown), kSourcePath, __LINE__));
    g_visited.capacity = grown;
  }
  // Searched after any growth and before the shift. The position returned stays valid for removal
  // only if entries added later are removed first, as they may have moved this one.
  int32_t position = LowerBound(object);
  std::memmove(g_visited.items + position + 1, g_visited.items + position,
               sizeof(void*) * static_cast<size_t>(g_visited.count - position));
  g_visited.items[position] = object;
  ++g_visited.count;
  return position;
}

bool Value_IsVisited(const void* object) {
  int32_t position = LowerBound(object);
  return position < g_visited.count && g_visited.items[position] == object;
}

void ValueText_VisitedRemove(int32_t position, const void* object) {
  // Checks that the slot still holds this object, so a stale position leaves the list untouched
  // instead of dropping another container's entry.
  if (position < 0 || position >= g_visited.count || g_visited.items[position] != object) {
    DebugConsole->Output("This should not happen\n");
    return;
  }
  std::memmove(g_visited.items + position, g_visited.items + position + 1,
               sizeof(void*) * static_cast<size_t>(g_visited.count - position - 1));
  --g_visited.count;
}

void ValueText_VisitedClear() { g_visited.count = 0; }
