// Value: the 16-byte script value RValue, its kinds, reference-counted strings and the
// construction, copy, assignment, release and conversion routines compiled scripts call.
//
// Invariants between calls:
// - a string value owns exactly one reference to its RefString (or holds null);
// - a RefString's count equals the number of values (plus static holders) that own it;
//   the record and its owned text are freed in the same step that drops the count to 0;
// - an array value shares its array object; the count only decides copy-on-write and
//   the collector frees arrays; struct values hold no count at all;
// - every kind test masks the kind word with kRValueKindMask (bits 24-31 are the
//   data-structure library's marks).
#pragma once
#include <cstdint>
#include <cstring>

class TdObjectBase;             // script object base (collector-owned)
class RefDynamicArrayOfRValue;  // script array object (collector-owned)
struct RValue;

enum RValueKind : uint32_t {
  kKindNumber = 0,
  kKindString = 1,
  kKindArray = 2,
  kKindPtr = 3,
  kKindVec3 = 4,
  kKindUndefined = 5,
  kKindStruct = 6,
  kKindInt32 = 7,
  kKindVec4 = 8,
  kKindVec44 = 9,
  kKindInt64 = 10,
  kKindAccessor = 11,
  kKindNull = 12,
  kKindBool = 13,
  kKindIterator = 14,
  kKindRef = 15,
  kKindUnset = 0x00FFFFFF,
};
constexpr uint32_t kRValueKindMask = 0x00FFFFFF;
// Kinds whose payload holds a reference that must be given up before an overwrite:
// string, array and struct, tested as a bit of (kind & 31).
constexpr uint32_t kManagedKindBits = (1u << kKindString) | (1u << kKindArray) | (1u << kKindStruct);
// Flags word of a ptr value: the value owns the pointed-to object.
constexpr uint32_t kRValueFlagOwnsPointer = 0x8;

// The longest text a string record holds: its length word keeps 31 bits beside the constant bit.
constexpr int64_t kMaxTextLength = 0x7FFFFFFF;

// Reference-counted string record. The text is never changed after creation.
struct RefString {
  static constexpr uint32_t kNotOwnedBit = 0x80000000u;  // in the length word: text is a constant

  const char* m_Thing;   // NUL-terminated UTF-8, may be null
  int32_t m_refCount;
  int32_t m_Size;        // byte length; bit 31 set when the record does not own the text

  int32_t Length() const { return static_cast<int32_t>(static_cast<uint32_t>(m_Size) & ~kNotOwnedBit); }
  bool OwnsText() const { return (static_cast<uint32_t>(m_Size) & kNotOwnedBit) == 0; }
  const char* Text() const { return m_Thing; }
  // The compiler's atomic builtin rather than std::atomic_ref: this header is in nearly every
  // file, and <atomic> would add more to each than the rest of the header.
  void AddRef() { __atomic_fetch_add(&m_refCount, 1, __ATOMIC_RELAXED); }
  // Drops one reference; at 0 the owned text and the record are freed.
  static void Release(RefString* record);
};
static_assert(sizeof(RefString) == 16);

// Objects that a ptr value may own (flag kRValueFlagOwnsPointer): released through
// their virtual destructor when the owning value is freed.
class RValueOwnedObject {
 public:
  virtual ~RValueOwnedObject() = default;
};

struct RValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
    RefString* pRefString;
    RefDynamicArrayOfRValue* pRefArray;
    TdObjectBase* pObj;
  };
  uint32_t flags;
  uint32_t kind;
};
static_assert(sizeof(RValue) == 16);

inline uint32_t RValue_GetKind(const RValue* v) { return v->kind & kRValueKindMask; }
inline bool RValue_IsManaged(const RValue* v) { return ((1u << (v->kind & 31)) & kManagedKindBits) != 0; }
// The text of a string value; null for other kinds and for strings without text.
inline const char* RValue_StringText(const RValue* v) {
  return (RValue_GetKind(v) == kKindString && v->pRefString != nullptr) ? v->pRefString->m_Thing : nullptr;
}
// The text of a string value, or the shared empty text for anything else.
extern const char g_EmptyText[1];
inline const char* RValue_GetStringText(const RValue* v) {
  const char* t = RValue_StringText(v);
  return t != nullptr ? t : g_EmptyText;
}

// ---- strings ----
// False, after reporting "string of %lld bytes is too long", for a length no record holds: an
// operation checks its result's length this way before it builds the text.
bool String_CheckLength(int64_t length);
// Fills a record with a fresh copy of the text (count 1); a null text stays null. A text longer
// than a record holds is reported (String_CheckLength) and, should the report return, left out.
RefString* RefString_CreateCopy(RefString* record, const char* text);
// Fills a record with a zeroed buffer of n + 1 bytes, length n, count 1.
RefString* RefString_CreateSized(RefString* record, int32_t n);
RefString* RefString_New(const char* text);           // new record with a copy of the text
RefString* RefString_NewConst(const char* text);      // new record over a constant text (never freed)
// New record that takes over a memory-manager block holding `length` bytes of text and a NUL.
RefString* RefString_Adopt(char* text, int32_t length);

// ---- references ----
void RValue_AddRefPayloadSlow(RValue* dest, const RValue* src);  // arrays and structs
// Copies the payload of a managed src into dest and takes its reference.
inline void RValue_AddRefPayload(RValue* dest, const RValue* src) {
  if ((src->kind & kRValueKindMask) == kKindString) {
    dest->pRefString = src->pRefString;
    if (src->pRefString != nullptr) src->pRefString->AddRef();
  } else {
    RValue_AddRefPayloadSlow(dest, src);
  }
}
void RValue_Free(RValue* v);
inline void RValue_FreeIfManaged(RValue* v) {
  if (RValue_IsManaged(v)) RValue_Free(v);
}

// ---- construction (destination is raw storage; nothing is released) ----
inline void RValue_InitUnset(RValue* v) {
  v->v64 = 0;
  v->kind = kKindUnset;
}
inline void RValue_InitUndefined(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = kKindUndefined;
}
inline void RValue_InitReal(RValue* v, double d) {
  v->val = d;
  v->flags = 0;
  v->kind = kKindNumber;
}
inline void RValue_InitRealFromInt(RValue* v, int32_t i) { RValue_InitReal(v, static_cast<double>(i)); }
inline void RValue_InitInt32(RValue* v, int32_t i) {
  v->v64 = 0;
  v->v32 = i;
  v->flags = 0;
  v->kind = kKindInt32;
}
inline void RValue_InitInt64(RValue* v, int64_t i) {
  v->v64 = i;
  v->flags = 0;
  v->kind = kKindInt64;
}
inline void RValue_InitBool(RValue* v, bool b) {
  v->val = b ? 1.0 : 0.0;
  v->flags = 0;
  v->kind = kKindBool;
}
inline void RValue_InitPointer(RValue* v, void* p) {
  v->ptr = p;
  v->flags = 0;
  v->kind = kKindPtr;
}
inline void RValue_InitCopy(RValue* dest, const RValue* src) {
  dest->kind = src->kind;
  dest->flags = src->flags;
  if (RValue_IsManaged(src))
    RValue_AddRefPayload(dest, src);
  else
    dest->v64 = src->v64;
}
inline void RValue_CopyConstruct(RValue* dest, const RValue* src) { RValue_InitCopy(dest, src); }
void Code_InitString(RValue* v, const char* text);
void Code_InitStringConst(RValue* v, const char* text);

// ---- assignment (old managed contents are released first) ----
// Between two unmanaged values it is a plain copy, made here inline; RValue_AssignAny does the rest.
void RValue_AssignAny(RValue* dest, const RValue* src);
inline void RValue_Assign(RValue* dest, const RValue* src) {
  if (RValue_IsManaged(dest) || RValue_IsManaged(src)) {
    RValue_AssignAny(dest, src);
    return;
  }
  dest->kind = src->kind;
  dest->flags = src->flags;
  dest->v64 = src->v64;
}
inline void RValue_AssignReal(RValue* v, double d) {
  RValue_FreeIfManaged(v);
  v->val = d;
  v->kind = kKindNumber;
}
inline void RValue_AssignInt(RValue* v, int32_t i) { RValue_AssignReal(v, static_cast<double>(i)); }
inline void RValue_AssignInt64(RValue* v, int64_t i) {
  RValue_FreeIfManaged(v);
  v->v64 = i;
  v->kind = kKindInt64;
}
inline void RValue_AssignBool(RValue* v, bool b) {
  RValue_FreeIfManaged(v);
  v->val = b ? 1.0 : 0.0;
  v->kind = kKindBool;
}
void Code_SetString(RValue* v, const char* text);
void Code_SetStringFromRef(RValue* v, RefString* record);

// ---- conversions (the value is not changed; failures report a runtime error) ----
double RValue_ToReal(const RValue* v);
int32_t RValue_ToInt32(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
bool RValue_ToBool(const RValue* v);
int64_t RValue_ToPointer(const RValue* v);
uint32_t RValue_Hash(const RValue* v);
const char* RValue_KindName(const RValue* v);
const char* RValue_KindNumberName(uint32_t kind);  // the kind table's name, without the method case
// Numbers and bools (stored as 0 and 1) read in place; every other kind converts.
inline double RValue_AsReal(const RValue* v) {
  const uint32_t kind = v->kind & kRValueKindMask;
  return kind == kKindNumber || kind == kKindBool ? v->val : RValue_ToReal(v);
}
inline bool RValue_AsBool(const RValue* v) { return RValue_ToBool(v); }
inline int32_t RValue_AsInt32(const RValue* v) { return RValue_ToInt32(v); }
inline int64_t RValue_AsInt64(const RValue* v) { return RValue_ToInt64(v); }
inline TdObjectBase* RValue_AsObject(const RValue* v) {
  return (v->kind & kRValueKindMask) == kKindStruct ? v->pObj : nullptr;
}

// Truncation of a double toward zero as the x86 conversion does it: NaN and values
// outside the target range give the lowest value of the range instead of trapping. On x86-64 it is
// that one instruction (every builtin reads its integer arguments so); elsewhere the range is tested.
#if defined(__x86_64__)
using Real_ConversionVector = double __attribute__((vector_size(16)));
inline int32_t Real_TruncToInt32(double d) { return __builtin_ia32_cvttsd2si(Real_ConversionVector{d}); }
inline int64_t Real_TruncToInt64(double d) { return __builtin_ia32_cvttsd2si64(Real_ConversionVector{d}); }
#else
inline int32_t Real_TruncToInt32(double d) {
  return (d > -2147483649.0 && d < 2147483648.0) ? static_cast<int32_t>(d) : INT32_MIN;
}
inline int64_t Real_TruncToInt64(double d) {
  return (d >= -9223372036854775808.0 && d < 9223372036854775808.0) ? static_cast<int64_t>(d) : INT64_MIN;
}
#endif

// ---- string parsing ----
bool String_ParseNumber(const char* text, double* out);
bool String_ParseBool(const char* text, bool* out);
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
bool String_ToBool(const char* text, bool report, bool* failed);
double String_ToReal(const char* text, bool report, bool* failed);
int64_t String_ToInt64(const char* text, bool report, bool* failed);

// ---- C-string helpers (blocks from the memory manager) ----
char* String_Duplicate(const char* text);
char* String_Concat(const char* a, const char* b);
// Writes value in base 2..36 (lower-case digits; negative values carry '-' only in base 10).
char* Support_IntToText(int32_t value, char* buffer, int base);
