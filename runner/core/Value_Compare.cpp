// Value_Compare: the pair of kinds selects the rule; integers compare without overflow.
#include "core/Value_Compare.h"

#include <cmath>
#include <cstring>

#include "core/Code_Error.h"

double g_CompareEpsilon = kDefaultCompareEpsilon;

namespace {

enum Class : int {
  kNum,    // number
  kBool,   // bool (a double payload)
  kI32,    // int32
  kRef,    // ref (int32 handle)
  kI64,    // int64
  kStr,    // string
  kArr,    // array
  kPtr,    // ptr
  kStruct, // struct or method
  kUndef,  // undefined
  kUnset,  // unset
  kOther,  // vec3, vec4, vec44, accessor, null, iterator, unknown
};

Class ClassOf(const RValue* v) {
  switch (v->kind & kRValueKindMask) {
    case kKindNumber: return kNum;
    case kKindBool: return kBool;
    case kKindInt32: return kI32;
    case kKindRef: return kRef;
    case kKindInt64: return kI64;
    case kKindString: return kStr;
    case kKindArray: return kArr;
    case kKindPtr: return kPtr;
    case kKindStruct: return kStruct;
    case kKindUndefined: return kUndef;
    case kKindUnset: return kUnset;
    default: return kOther;
  }
}

template <typename T>
int32_t SignOfDifference(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t EpsSign(double t, double epsilon) {
  if (std::fabs(t) <= epsilon) return 0;
  return t < 0 ? -1 : 1;
}

// Numbers, bools, and numbers against the number a string holds: NaN is never equal, infinities
// of the same sign are. A NaN difference is "different" (1) whatever the epsilon: taken as twice
// the epsilon it would make NaN equal to everything at an epsilon of 0.
int32_t CompareReals(double a, double b, double epsilon) { return Value_CompareReals(a, b, epsilon); }

bool IsInt32Like(Class c) { return c == kI32 || c == kRef; }
bool IsRealLike(Class c) { return c == kNum || c == kBool; }
// The kinds that an array may not be ordered against, and that undefined and unset refuse.
bool IsScalarOrObject(Class c) { return c == kNum || c == kStruct || c == kI32 || c == kI64 || c == kBool || c == kRef; }

const char* TextOf(const RValue* v) { return RValue_StringText(v); }

int32_t CompareStrings(const RValue* a, const RValue* b) {
  const char* ta = TextOf(a);
  const char* tb = TextOf(b);
  if (ta == nullptr || tb == nullptr) {
    const char* other = ta == nullptr ? tb : ta;
    return (other == nullptr || *other == 0) ? 0 : 1;
  }
  int r = std::strcmp(ta, tb);  // strcmp compares as unsigned bytes
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Numbers, bools and integers against each other.
int32_t CompareNumeric(const RValue* a, Class ca, const RValue* b, Class cb, double epsilon) {
  if (IsRealLike(ca) && IsRealLike(cb)) return CompareReals(a->val, b->val, epsilon);
  if (ca == kNum && IsInt32Like(cb)) return EpsSign(static_cast<float>(a->val) - static_cast<float>(b->v32), epsilon);
  if (IsInt32Like(ca) && cb == kNum) return EpsSign(static_cast<float>(a->v32) - static_cast<float>(b->val), epsilon);
  if (ca == kNum && cb == kI64) return EpsSign(a->val - static_cast<double>(b->v64), epsilon);
  if (ca == kI64 && cb == kNum) return EpsSign(static_cast<double>(a->v64) - b->val, epsilon);
  if (ca == kBool && IsInt32Like(cb)) return SignOfDifference<int32_t>(Real_TruncToInt32(a->val), b->v32);
  if (IsInt32Like(ca) && cb == kBool) return SignOfDifference<int32_t>(a->v32, Real_TruncToInt32(b->val));
  if (ca == kBool && cb == kI64) return SignOfDifference<int64_t>(Real_TruncToInt64(a->val), b->v64);
  if (ca == kI64 && cb == kBool) return SignOfDifference<int64_t>(a->v64, Real_TruncToInt64(b->val));
  if (ca == kI32 && cb == kI32) return SignOfDifference<int32_t>(a->v32, b->v32);
  if (IsInt32Like(ca) && cb == kI64) return SignOfDifference<int64_t>(a->v32, b->v64);
  if (ca == kI64 && IsInt32Like(cb)) return SignOfDifference<int64_t>(a->v64, b->v32);
  if (ca == kI64 && cb == kI64) return SignOfDifference<int64_t>(a->v64, b->v64);
  if (ca == kRef && cb == kRef) return SignOfDifference<int64_t>(a->v64, b->v64);
  return 2;  // int32 with ref and ref with int32: no rule here
}

// A string against a number, bool or integer; the string's text is converted.
int32_t CompareWithString(const RValue* a, Class ca, const RValue* b, Class cb, double epsilon, bool report, bool* handled) {
  *handled = true;
  bool failed = false;
  if (ca == kNum && cb == kStr) {
    double s = String_ToReal(TextOf(b), report, &failed);
    return failed ? 1 : CompareReals(a->val, s, epsilon);
  }
  if (ca == kStr && cb == kNum) {
    double s = String_ToReal(TextOf(a), report, &failed);
    return failed ? 1 : CompareReals(s, b->val, epsilon);
  }
  if (ca == kBool && cb == kStr) {
    bool s = String_ToBool(TextOf(b), report, &failed);
    return failed ? 1 : SignOfDifference<int32_t>(Real_TruncToInt32(a->val), s ? 1 : 0);
  }
  if (ca == kStr && cb == kBool) {
    bool s = String_ToBool(TextOf(a), report, &failed);
    return failed ? 1 : SignOfDifference<int32_t>(s ? 1 : 0, Real_TruncToInt32(b->val));
  }
  if (ca == kStr && IsInt32Like(cb)) {
    int64_t s = String_ToInt64(TextOf(a), report, &failed);
    return failed ? 1 : SignOfDifference<int32_t>(static_cast<int32_t>(s), b->v32);
  }
  if (IsInt32Like(ca) && cb == kStr) {
    int64_t s = String_ToInt64(TextOf(b), report, &failed);
    return failed ? 1 : SignOfDifference<int32_t>(a->v32, static_cast<int32_t>(s));
  }
  if (ca == kStr && cb == kI64) {
    int64_t s = String_ToInt64(TextOf(a), report, &failed);
    return failed ? 1 : SignOfDifference<int64_t>(s, b->v64);
  }
  if (ca == kI64 && cb == kStr) {
    int64_t s = String_ToInt64(TextOf(b), report, &failed);
    return failed ? 1 : SignOfDifference<int64_t>(a->v64, s);
  }
  *handled = false;
  return 0;
}

}  // namespace

int32_t Value_Compare(const RValue* a, const RValue* b, double epsilon, bool report) {
  // Both numbers: the common case, before the pair of kinds is classified.
  if (((a->kind | b->kind) & kRValueKindMask) == kKindNumber) return CompareReals(a->val, b->val, epsilon);
  Class ca = ClassOf(a), cb = ClassOf(b);
  bool numericA = IsRealLike(ca) || IsInt32Like(ca) || ca == kI64;
  bool numericB = IsRealLike(cb) || IsInt32Like(cb) || cb == kI64;
  if (numericA && numericB) {
    int32_t r = CompareNumeric(a, ca, b, cb, epsilon);
    if (r != 2) return r;
  } else if (ca == kStr && cb == kStr) {
    return CompareStrings(a, b);
  } else if ((ca == kStr && numericB) || (numericA && cb == kStr)) {
    bool handled = false;
    int32_t r = CompareWithString(a, ca, b, cb, epsilon, report, &handled);
    if (handled) return r;
  } else if (ca == kArr && cb == kArr) {
    return (a->pRefArray != nullptr && a->pRefArray == b->pRefArray) ? 0 : 1;
  } else if (ca == kArr && cb == kUndef) {
    return a->pRefArray == nullptr ? 0 : 1;
  } else if (ca == kUndef && cb == kArr) {
    return b->pRefArray == nullptr ? 0 : 1;
  } else if ((ca == kArr && IsScalarOrObject(cb)) || (IsScalarOrObject(ca) && cb == kArr)) {
    if (report) Code_ReportError("Illegal array use");
    return 1;
  } else if ((ca == kPtr && cb == kPtr) || (ca == kStruct && cb == kStruct)) {
    if (a->ptr == b->ptr) return 0;
    return reinterpret_cast<uintptr_t>(a->ptr) < reinterpret_cast<uintptr_t>(b->ptr) ? 1 : -1;
  } else if (ca == kUndef && cb == kUndef) {
    return 0;
  } else if ((ca == kUndef && IsScalarOrObject(cb)) || (IsScalarOrObject(ca) && cb == kUndef)) {
    return kCompareNotComparable;
  } else if ((ca == kUnset && (IsScalarOrObject(cb) || cb == kArr || cb == kUnset)) ||
             ((IsScalarOrObject(ca) || ca == kArr) && cb == kUnset)) {
    Code_ReportError("Cannot compare unset variables");
    return 0;
  }
  return ca == kNum ? -1 : 1;
}
