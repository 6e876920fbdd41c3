// Value: strings, release, assignment, conversions and string parsing of script values.
#include "core/Value.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/Checksum.h"
#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "core/Value_Seams.h"

namespace {

// Carries out the out-of-line work on script values: string records, release, assignment,
// conversion and parsing. The header's inline functions come here for managed kinds; strings are
// counted in this code, while array and struct work goes out through g_ValueSeams. The RValue
// conversions switch on the masked kind and mostly hand text to the String_Parse functions. Errors
// are reported through Code_ReportError, which may raise; where it returns, the function goes on
// with a fallback such as 0 or false.
constexpr const char* kSourcePath = "core/Value.cpp";

// length must be the distance to the NUL of text, as the copy takes that byte along.
char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, kSourcePath, __LINE__, false));
  std::memcpy(copy, text, length + 1);
  return copy;
}

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : g_EmptyText; }

// The C library's conversion with a saturating 32-bit result, as a 32-bit long gives it.
int32_t SaturateInt32(long long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// text[1] is read only after a '0', so a text of just its NUL is not overrun. The prefix must
// stand at the very start, in lower case.
bool StartsWithBinaryPrefix(const char* text) { return text[0] == '0' && text[1] == 'b'; }

// strtoll over the text in base 2 after "0b", else base 10; success when a character was used.
bool ParseInteger(const char* text, long long* out) {
  const char* start = text;
  int base = 10;
  if (StartsWithBinaryPrefix(text)) {
    start = text + 2;
    base = 2;
  }
  char* end = nullptr;
  errno = 0;
  // strtoll stops at the first character it cannot use and clamps on overflow: "12abc" gives 12,
  // "3.9" gives 3, and "0b101", read from its third character, gives 5.
  long long v = std::strtoll(start, &end, base);
  if (end == start) return false;
  *out = v;
  return true;
}

}  // namespace

const char g_EmptyText[1] = {0};

// ---- strings ----

bool String_CheckLength(int64_t length) {
  if (length <= kMaxTextLength) return true;
  Code_ReportError("string of %lld bytes is too long", static_cast<long long>(length));
  return false;
}

RefString* RefString_CreateCopy(RefString* record, const char* text) {
  // The record is a complete string without text before any step that can fail, so a refused
  // length leaves null and size 0 behind. Former contents are not released.
  record->m_refCount = 1;
  record->m_Thing = nullptr;
  record->m_Size = 0;
  if (text == nullptr) return record;
  const size_t length = std::strlen(text);
  // A longer length would set the constant bit: a wrong length, and text that is never freed.
  if (!String_CheckLength(static_cast<int64_t>(length))) return record;
  record->m_Thing = CopyText(text, length);
  record->m_Size = static_cast<int32_t>(length);
  return record;
}

RefString* RefString_CreateSized(RefString* record, int32_t n) {
  // The zero fill already supplies the final NUL, so the caller writes the n bytes alone. n must
  // not be negative, as bit 31 marks a constant text.
  record->m_Thing = static_cast<char*>(MemoryManager::Alloc(static_cast<uint64_t>(n) + 1, kSourcePath, __LINE__, true));
  record->m_refCount = 1;
  record->m_Size = n;
  return record;
}

RefString* RefString_New(const char* text) {
  auto* record = new RefString;
  try {
    return RefString_CreateCopy(record, text);
  } catch (...) {  // a refused length raised
    delete record;
    throw;
  }
}

RefString* RefString_NewConst(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  if (!String_CheckLength(static_cast<int64_t>(length))) text = nullptr;
  auto* record = new RefString;
  record->m_Thing = text;
  record->m_refCount = 1;
  // The record keeps the caller's pointer, so the text must outlive it. A 5-byte text is stored as
  // 0x80000005: Length() gives 5 and OwnsText() false, which keeps Release from freeing it.
  record->m_Size = text != nullptr ? static_cast<int32_t>(static_cast<uint32_t>(length) | RefString::kNotOwnedBit) : 0;
  return record;
}

RefString* RefString_Adopt(char* text, int32_t length) {
  auto* record = new RefString;
  record->m_Thing = text;
  record->m_refCount = 1;
  // A negative length is kept out because its bit 31 would mark the text as not owned, and Release
  // would leave the block unfreed.
  record->m_Size = text != nullptr && length > 0 ? length : 0;
  return record;
}

// Dropping the reference and deciding to free are one atomic step, so the collector
// thread and the main thread can never both free one record.
void RefString::Release(RefString* record) {
  // fetch_sub returns the count before the drop, so 1 means this was the last reference. The
  // acquire-release order lets the last owner see what the others did before it frees the record.
  if (std::atomic_ref<int32_t>(record->m_refCount).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (record->OwnsText() && record->m_Thing != nullptr) MemoryManager::Free(const_cast<char*>(record->m_Thing));
  record->m_Thing = nullptr;
  record->m_Size = 0;
  // The record of a constant text is freed here too, so a record that reaches count 0 must have
  // come from new.
  delete record;
}

// ---- references ----

void RValue_AddRefPayloadSlow(RValue* dest, const RValue* src) {
  dest->v64 = src->v64;
  switch (src->kind & kRValueKindMask) {
    case kKindArray:
      if (src->pRefArray != nullptr) g_ValueSeams.arrayAddRef(src->pRefArray);
      break;
    case kKindStruct:
      // A struct value carries no count; the copy is only made known through the write barrier.
      if (src->pObj != nullptr) g_ValueSeams.objectWriteBarrier(src->pObj);
      break;
    default:
      break;
  }
}

void RValue_Free(RValue* v) {
  switch (v->kind & kRValueKindMask) {
    case kKindString:
      if (v->pRefString != nullptr) RefString::Release(v->pRefString);
      // A repeated free of the same value finds null and drops nothing twice. The kind stays
      // string, which is still valid with null.
      v->v64 = 0;
      break;
    case kKindArray:
      if (v->pRefArray != nullptr) g_ValueSeams.arrayRelease(v->pRefArray);
      break;
    case kKindPtr:
      // RValue_FreeIfManaged does not get here, since ptr is not among kManagedKindBits; it takes
      // a direct RValue_Free to delete an owned object.
      if ((v->flags & kRValueFlagOwnsPointer) != 0 && v->ptr != nullptr) delete static_cast<RValueOwnedObject*>(v->ptr);
      break;
    default:
      break;
  }
}

// ---- construction and assignment ----

void Code_InitString(RValue* v, const char* text) {
  // v is raw storage, so nothing is released. If the copy raises, v has not been written yet.
  v->pRefString = RefString_New(text);
  v->flags = 0;
  v->kind = kKindString;
}

void Code_InitStringConst(RValue* v, const char* text) {
  v->pRefString = RefString_NewConst(text);
  v->flags = 0;
  v->kind = kKindString;
}

void RValue_AssignAny(RValue* dest, const RValue* src) {
  // Going on would release a string and then copy the null that RValue_Free left, losing the text.
  if (dest == src) return;
  // Keep an array that src refers to alive while dest (possibly its last holder) is released.
  RefDynamicArrayOfRValue* pinned = (src->kind & kRValueKindMask) == kKindArray ? src->pRefArray : nullptr;
  if (pinned != nullptr) g_ValueSeams.arrayIncRef(pinned);
  // Strings need no pin: src holds its own reference, so releasing dest cannot bring a shared
  // record to 0.
  RValue_FreeIfManaged(dest);
  RValue_InitCopy(dest, src);
  if (pinned != nullptr) g_ValueSeams.arrayDecRef(pinned);
}

void Code_SetString(RValue* v, const char* text) {
  // The copy is made before the release so that a text taken from v's own string stays valid.
  RefString* record = RefString_New(text);
  RValue_FreeIfManaged(v);
  v->pRefString = record;
  v->flags = 0;
  v->kind = kKindString;
}

void Code_SetStringFromRef(RValue* v, RefString* record) {
  // Taken before the release because v may already hold this record: a count of 1 goes to 2 and
  // back to 1, where the other order would free it.
  if (record != nullptr) record->AddRef();
  RValue_FreeIfManaged(v);
  v->pRefString = record;
  v->flags = 0;
  v->kind = kKindString;
}

// ---- kind names ----

const char* RValue_KindNumberName(uint32_t kind) {
  static const char* const kNames[] = {"number", "string", "array", "ptr",   "vec3",  "undefined", "struct",   "int32",
                                       "vec4",   "vec44",  "int64", "accessor", "null", "bool",      "iterator", "ref"};
  // Drops the mark bits 24-31 so that the kind can index the table, whose order must follow
  // RValueKind. kKindUnset survives the mask and lies past the end; 16 gives "unknown".
  kind &= kRValueKindMask;
  if (kind < sizeof(kNames) / sizeof(kNames[0])) return kNames[kind];
  return kind == kKindUnset ? "unset" : "unknown";
}

const char* RValue_KindName(const RValue* v) {
  uint32_t kind = v->kind & kRValueKindMask;
  if (kind == kKindStruct && v->pObj != nullptr && g_ValueSeams.objectKind(v->pObj) == kObjectKindMethod) return "method";
  return RValue_KindNumberName(kind);
}

// ---- conversions ----

namespace {

// JS_ToNumber of a struct value into a temporary, released after conversion by f.
template <typename T, typename F>
T ConvertStruct(const RValue* v, bool int64Flag, F f) {
  RValue number;
  RValue_InitUndefined(&number);
  g_ValueSeams.toNumber(&number, v, int64Flag);
  // number may turn out managed, such as a string whose text f parses, so it is released only
  // after f is done.
  T result = f(&number);
  RValue_FreeIfManaged(&number);
  return result;
}

}  // namespace

double RValue_ToReal(const RValue* v) {
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      return v->val;
    case kKindString: {
      const char* text = RValue_StringText(v);
      // A string without text counts as 0 and is no error.
      if (text == nullptr) return 0.0;
      double d = 0.0;
      if (String_ParseNumber(text, &d)) return d;
      Code_ReportError("unable to convert string \"%s\" to number", text);
      return 0.0;
    }
    case kKindStruct:
      return ConvertStruct<double>(v, false, RValue_ToReal);
    case kKindInt32:
    case kKindRef:
      return static_cast<double>(v->v32);
    case kKindInt64:
      return static_cast<double>(v->v64);
    case kKindUnset:
      Code_ReportError("REAL argument is unset");
      return 0.0;
    default:
      Code_ReportError("REAL argument incorrect type %s", RValue_KindName(v));
      return 0.0;
  }
}

int32_t RValue_ToInt32(const RValue* v) {
  uint32_t kind = v->kind & kRValueKindMask;
  switch (kind) {
    case kKindNumber:
    case kKindBool:
      // NaN or a value out of range gives INT32_MIN: 3000000000.0 becomes -2147483648.
      return Real_TruncToInt32(v->val);
    case kKindString: {
      const char* text = RValue_StringText(v);
      if (text == nullptr) return 0;
      int32_t i = 0;
      if (String_ParseInt32(text, &i)) return i;
      Code_ReportError("unable to convert string \"%s\" to integer", text);
      return 0;
    }
    case kKindPtr:
    case kKindInt32:
    case kKindInt64:
    case kKindRef:
      // Keeps the low 32 bits, unlike the string case, which clamps: the int64 4294967297 gives 1,
      // the string "4294967297" gives 2147483647.
      return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case kKindStruct:
      return ConvertStruct<int32_t>(v, false, RValue_ToInt32);
    case kKindArray:
      Code_ReportError("I32 argument is array");
      return 0;
    case kKindUndefined:
      Code_ReportError("I32 argument is undefined");
      return 0;
    case kKindUnset:
      Code_ReportError("I32 argument is unset");
      return 0;
    default:
      Code_ReportError("I32 argument incorrect type %d", static_cast<int>(kind));
      return 0;
  }
}

int64_t RValue_ToInt64(const RValue* v) {
  uint32_t kind = v->kind & kRValueKindMask;
  switch (kind) {
    case kKindNumber:
    case kKindBool: {
      double d = v->val;
      // NaN and the infinities are handled first because Real_TruncToInt64 would give INT64_MIN
      // for them. A finite value that is too large still ends there: 1e300 gives INT64_MIN.
      if (std::isnan(d)) return 0;
      if (std::isinf(d)) return d > 0 ? INT64_MAX : INT64_MIN;
      return Real_TruncToInt64(d);
    }
    case kKindString: {
      const char* text = RValue_StringText(v);
      if (text == nullptr) return 0;
      int64_t i = 0;
      if (String_ParseInt64(text, &i)) return i;
      Code_ReportError("unable to convert string \"%s\" to int64", text);
      return 0;
    }
    case kKindPtr:
    case kKindInt64:
      return v->v64;
    case kKindInt32:
    case kKindRef:
      return v->v32;
    case kKindStruct:
      return ConvertStruct<int64_t>(v, true, RValue_ToInt64);
    case kKindArray:
      Code_ReportError("INT64 argument is array");
      return 0;
    case kKindUndefined:
      Code_ReportError("I64 argument is undefined");
      return 0;
    case kKindUnset:
      Code_ReportError("I64 argument is unset");
      return 0;
    default:
      Code_ReportError("I64 argument incorrect type %d", static_cast<int>(kind));
      return 0;
  }
}

bool RValue_ToBool(const RValue* v) {
  uint32_t kind = v->kind & kRValueKindMask;
  switch (kind) {
    case kKindNumber:
    case kKindBool:
      // 0.5 and below is false, negative numbers included; 0.51 is true.
      return v->val > 0.5;
    case kKindString: {
      const char* text = RValue_StringText(v);
      if (text == nullptr) return false;
      bool b = false;
      if (String_ParseBool(text, &b)) return b;
      Code_ReportError("unable to convert string \"%s\" to bool", text);
      return false;
    }
    case kKindUndefined:
      // Undefined is plain false here, while the numeric conversions report it.
      return false;
    case kKindPtr:
    case kKindStruct:
      return v->ptr != nullptr;
    case kKindInt32:
    case kKindRef:
      // Only positive integers are true, so -1 is false, unlike in C.
      return v->v32 > 0;
    case kKindInt64:
      return v->v64 > 0;
    case kKindArray:
      Code_ReportError("bool argument is array");
      return false;
    case kKindUnset:
      Code_ReportError("bool argument is unset");
      return false;
    default:
      Code_ReportError("bool argument incorrect type %d", static_cast<int>(kind));
      return false;
  }
}

int64_t RValue_ToPointer(const RValue* v) {
  uint32_t kind = v->kind & kRValueKindMask;
  switch (kind) {
    case kKindNumber:
    case kKindBool:
      return Real_TruncToInt64(v->val);
    case kKindString: {
      const char* text = RValue_StringText(v);
      // Read as hexadecimal, with or without "0x": "1F" gives 31. Text without a usable digit
      // gives 0 and no report.
      return text != nullptr ? static_cast<int64_t>(std::strtoull(text, nullptr, 16)) : 0;
    }
    case kKindArray:
    case kKindPtr:
    case kKindStruct:
    case kKindInt64:
      return v->v64;
    case kKindInt32:
    case kKindRef:
      return v->v32;
    case kKindUndefined:
      Code_ReportError("PTR argument is undefined");
      return 0;
    case kKindUnset:
      Code_ReportError("PTR argument is unset");
      return 0;
    default:
      Code_ReportError("PTR argument incorrect type %d", static_cast<int>(kind));
      return 0;
  }
}

uint32_t RValue_Hash(const RValue* v) {
  switch (v->kind & kRValueKindMask) {
    case kKindNumber:
      // The fraction is cut, so 1.2 and 1.9 share hash 1, which is also the hash of undefined.
      // Equal hashes do not prove equal values.
      return static_cast<uint32_t>(Real_TruncToInt32(v->val));
    case kKindString:
      return v->pRefString != nullptr ? CRC32_String(v->pRefString->m_Thing) : 0;
    case kKindArray:
      // Arrays hash by the address of their element storage, cut to 32 bits, and not by contents,
      // so two arrays with equal elements can differ.
      return v->pRefArray != nullptr
                 ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_ValueSeams.arrayElementStorage(v->pRefArray)))
                 : 0;
    case kKindUndefined:
      return 1;
    case kKindUnset:
      Code_ReportError("HASH argument is unset");
      return static_cast<uint32_t>(v->v64);
    default:
      return static_cast<uint32_t>(v->v64);
  }
}

// ---- string parsing ----

bool String_ParseNumber(const char* text, double* out) {
  // Binary comes first because strtod would stop after the 0 and count as success: "0b101" must
  // give 5, not 0.
  if (StartsWithBinaryPrefix(text)) {
    const char* digits = text + 2;
    char* end = nullptr;
    long long v = std::strtoll(digits, &end, 2);
    if (end == digits) return false;
    *out = static_cast<double>(v);
    return true;
  }
  char* end = nullptr;
  double d = std::strtod(text, &end);
  // A numeric start is enough: "12abc" gives 12. "1e3" gives 1000, where the integer parsers give
  // 1.
  if (end != text) {
    *out = d;
    return true;
  }
  // Accepts text such as "ref 42", which gives 42. When nothing fits, out stays unwritten.
  if (std::strncmp(text, "ref ", 4) == 0) {
    const char* rest = text + 4;
    d = std::strtod(rest, &end);
    if (end != rest) {
      *out = d;
      return true;
    }
  }
  return false;
}

bool String_ParseBool(const char* text, bool* out) {
  double d = 0.0;
  // Numbers are tried first, so "1x" is true by its leading 1. The two words must match in full,
  // in either letter case.
  if (String_ParseNumber(text, &d)) {
    *out = d > 0.5;
    return true;
  }
  if (strcasecmp(text, "true") == 0) {
    *out = true;
    return true;
  }
  if (strcasecmp(text, "false") == 0) {
    *out = false;
    return true;
  }
  return false;
}

bool String_ParseInt32(const char* text, int32_t* out) {
  long long v = 0;
  if (!ParseInteger(text, &v)) return false;
  *out = SaturateInt32(v);
  return true;
}

bool String_ParseInt64(const char* text, int64_t* out) {
  long long v = 0;
  if (!ParseInteger(text, &v)) return false;
  *out = v;
  return true;
}

bool String_ToBool(const char* text, bool report, bool* failed) {
  // failed is set on failure but not cleared on success, so the caller clears it beforehand;
  // report decides only about the message. String_ToReal and String_ToInt64 keep the same rule.
  bool b = false;
  if (String_ParseBool(TextOrEmpty(text), &b)) return b;
  *failed = true;
  if (report) Code_ReportError("unable to convert string \"%s\" to bool", TextOrEmpty(text));
  return false;
}

double String_ToReal(const char* text, bool report, bool* failed) {
  double d = 0.0;
  if (String_ParseNumber(TextOrEmpty(text), &d)) return d;
  *failed = true;
  if (report) Code_ReportError("unable to convert string \"%s\" to float", TextOrEmpty(text));
  return 0.0;
}

int64_t String_ToInt64(const char* text, bool report, bool* failed) {
  long long v = 0;
  // A fraction is dropped, not refused: "2.7" gives 2, while String_ToReal keeps 2.7.
  if (ParseInteger(TextOrEmpty(text), &v)) return v;
  *failed = true;
  if (report) Code_ReportError("unable to convert string \"%s\" to int64", TextOrEmpty(text));
  return 0;
}

// ---- C-string helpers ----

char* String_Duplicate(const char* text) { return text != nullptr ? CopyText(text, std::strlen(text)) : nullptr; }

char* String_Concat(const char* a, const char* b) {
  // With one side null the caller still gets a new block, a copy of the other side; with both null
  // the result is null.
  if (a == nullptr) return String_Duplicate(b);
  if (b == nullptr) return String_Duplicate(a);
  size_t la = std::strlen(a), lb = std::strlen(b);
  // Should the report return, the caller still gets a block of its own, to be freed like other
  // results.
  if (!String_CheckLength(static_cast<int64_t>(la + lb))) return String_Duplicate(g_EmptyText);
  char* out = static_cast<char*>(MemoryManager::Alloc(la + lb + 1, kSourcePath, __LINE__, false));
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb + 1);
  return out;
}

char* Support_IntToText(int32_t value, char* buffer, int base) {
  // A base out of range becomes 10. buffer must have 40 bytes, the limit given to to_chars; the
  // longest result, 32 binary digits and the NUL, takes 33. In base 16, -1 gives "ffffffff".
  if (base < 2 || base > 36) base = 10;
  // Like the C library's itoa: only base 10 writes a sign; other bases show the bits unsigned.
  std::to_chars_result r = base == 10 ? std::to_chars(buffer, buffer + 40, value)
                                      : std::to_chars(buffer, buffer + 40, static_cast<uint32_t>(value), base);
  *r.ptr = 0;
  return buffer;
}
