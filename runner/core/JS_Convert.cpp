// JS_Convert: conversions of values to primitive, number, integer, boolean and text, and the loose,
// strict and relational comparisons of the struct runtime.
#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/Code_Neighbours.h"
#include "core/JS_Property.h"

namespace {

constexpr uint64_t kNaNBits = 0x7FFFFFFFFFFFFFFFull;  // the NaN the conversions store
constexpr double kTwo32 = 4294967296.0;
constexpr double kTwo31 = 2147483648.0;

// Owned results are built in a local first: out may be the value being converted.
void Store(RValue* out, const RValue& value) {
  // out must hold an initialised value, because whatever it owns is released first. Ownership of
  // value passes to out, so the caller must not free its local afterwards.
  RValue_FreeIfManaged(out);
  *out = value;
}
RValue Number(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}
RValue NaNValue() {
  RValue v = Number(0.0);
  v.v64 = static_cast<int64_t>(kNaNBits);
  return v;
}

bool IsPrimitiveKind(uint32_t kind) {
  switch (kind) {
    case kKindNumber:
    case kKindString:
    case kKindUndefined:
    case kKindInt32:
    case kKindInt64:
    case kKindNull:
    case kKindBool:
    case kKindRef:
      return true;
    default:
      return false;
  }
}

bool IsNumericKind(uint32_t kind) {
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindRef;
}

// Number and bool both keep their value in val, which the default reads, so callers check the kind
// first. An int64 beyond 2^53 loses its low digits in the cast.
double NumericValue(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case kKindInt32:
    case kKindRef:
      return v->v32;
    case kKindInt64:
      return static_cast<double>(v->v64);
    default:
      return v->val;
  }
}

// The next code point of UTF-8 text; a byte that starts no valid sequence counts as one code point -1.
int32_t NextCodePoint(const char** p) {
  utf8proc_int32_t cp = -1;
  // The length -1 tells utf8proc that the text ends at a zero byte. That byte would itself decode
  // as code point 0 and be stepped over, so callers test for it before each call.
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(*p), -1, &cp);
  if (n <= 0) {
    *p += 1;
    return -1;
  }
  *p += n;
  return cp;
}

const char* SkipWhiteSpace(const char* p) {
  while (*p != 0) {
    const char* next = p;
    if (!JS_IsWhiteSpace(NextCodePoint(&next))) break;
    p = next;
  }
  return p;
}

int32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// White space at both ends is skipped and blank text counts as 0; the rest must be one complete
// number. So " 12 " gives 12, while "12px" stops at the p and gives NaN.
RValue NumberOfText(const char* text, bool int64Flag) {
  const char* p = SkipWhiteSpace(text);
  if (*p == 0) return Number(0.0);
  RValue result;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    if (HexValue(*p) < 0) return NaNValue();
    uint64_t bits = 0;
    // Unsigned arithmetic wraps without undefined behaviour, so text of more than 16 digits keeps
    // its low 64 bits.
    for (; HexValue(*p) >= 0; ++p) bits = bits * 16 + static_cast<uint64_t>(HexValue(*p));
    const auto value = static_cast<int64_t>(bits);
    // A value that fits 32 signed bits becomes a real unless int64Flag asks otherwise: 0x7FFFFFFF
    // gives the real 2147483647, 0x80000000 the int64 2147483648. Callers must therefore expect
    // two kinds of result.
    if (int64Flag || value < INT32_MIN || value > INT32_MAX)
      RValue_InitInt64(&result, value);
    else
      result = Number(static_cast<double>(value));
  } else if (std::strncmp(p, "Infinity", 8) == 0 || std::strncmp(p, "+Infinity", 9) == 0) {
    p += p[0] == '+' ? 9 : 8;
    result = Number(HUGE_VAL);
  } else if (std::strncmp(p, "-Infinity", 9) == 0) {
    p += 9;
    result = Number(-HUGE_VAL);
  } else if (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) {
    char* end = nullptr;
    const double d = std::strtod(p, &end);
    // strtod leaves end at p when it finds no number, as for a lone sign or point.
    if (end == p) return NaNValue();
    p = end;
    result = Number(d);
  } else {
    return NaNValue();
  }
  return *SkipWhiteSpace(p) == 0 ? result : NaNValue();
}

// JS_ToNumber's result as a double (an int64 from hexadecimal text included).
int32_t ToDouble(const RValue* value, double* out) {
  RValue n;
  RValue_InitUndefined(&n);
  // JS_ToNumber stores a real or an int64, which own no memory, so n needs no release. On failure
  // it has stored a NaN, and out receives that along with the status.
  const int32_t status = JS_ToNumber(&n, value, false);
  *out = RValue_GetKind(&n) == kKindInt64 ? static_cast<double>(n.v64) : n.val;
  return status;
}

// Truncation toward zero modulo 2^32, in [0, 2^32).
double Modulo32(double d) {
  if (std::isnan(d) || std::isinf(d) || d == 0.0) return 0.0;
  // fmod keeps the sign of its first argument, so negative results are shifted up by 2^32: -1
  // becomes 4294967295.
  double m = std::fmod(std::trunc(d), kTwo32);
  if (m < 0) m += kTwo32;
  return m;
}

bool SameText(const RValue* a, const RValue* b) {
  return std::strcmp(RValue_GetStringText(a), RValue_GetStringText(b)) == 0;
}

// The shortest digits of d (no sign) and the position of the decimal point after the first digit count.
int32_t ShortestDigits(double d, char* digits, int32_t* decpt) {
  // d must be finite. to_chars without a precision writes the fewest digits that read back as the
  // same double, and no terminator. For 1234.5 it writes 1.2345e+03, which gives the digits 12345,
  // a count of 5 and a decpt of 3 + 1 = 4.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof(sci), std::fabs(d), std::chars_format::scientific);
  *r.ptr = 0;
  int32_t n = 0;
  const char* p = sci;
  for (; *p != 0 && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  digits[n] = 0;
  *decpt = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
  return n;
}

}  // namespace

// ---- tests ----

bool JS_IsWhiteSpace(int32_t codePoint) {
  if (codePoint == 32 || (codePoint >= 9 && codePoint <= 13) || codePoint == 160 || codePoint == 0x2028) return true;
  // This rejects the remaining low codes, among them the -1 that NextCodePoint returns for a bad
  // byte, and keeps codes beyond Unicode away from the category lookup.
  if (codePoint <= 160 || codePoint > 0x10FFFF) return false;
  switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return true;
    default:
      return false;
  }
}

// n is the number base: c must stand among the first n digits, so with n = 8 the character '7'
// passes and '8' does not. A base above 16 acts like 16.
bool JS_IsHexDigit(int32_t c, int32_t n) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < n && i < 16; ++i)
    if (c == kLower[i] || c == kUpper[i]) return true;
  return false;
}

bool JS_IsNonFinite(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof(bits));
  return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

bool JS_IsCallable(const RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  // A struct is callable when Code_MethodOf finds a method in it. Primitives and unset are refused
  // quietly, while other kinds, such as arrays, are reported and also refused.
  if (kind == kKindStruct) return Code_MethodOf(value) != nullptr;
  if (IsPrimitiveKind(kind) || kind == kKindUnset) return false;
  Code_ReportError("unhandled type for JS_IsCallable %d", static_cast<int32_t>(kind));
  return false;
}

// ---- to primitive ----

int32_t F_JS_ToPrimitive(RValue* out, const RValue* value, int32_t hint) {
  const uint32_t kind = RValue_GetKind(value);
  if (IsPrimitiveKind(kind)) {
    RValue copy;
    RValue_InitCopy(&copy, value);
    Store(out, copy);
    return kJSDone;
  }
  if (kind == kKindStruct) {
    // A struct value without an object behaves as null.
    if (value->pObj == nullptr) {
      RValue null = Number(0.0);
      null.kind = kKindNull;
      Store(out, null);
      return kJSDone;
    }
    return JS_OrdinaryToPrimitive(value->pObj, out, hint);
  }
  Code_ReportError("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int32_t>(kind));
  return kJSFailed;
}

int32_t JS_OrdinaryToPrimitive(TdObjectBase* object, RValue* out, int32_t hint) {
  const char* names[2] = {"valueOf", nullptr};
  const bool dateClass = object->m_className != nullptr && std::strncmp(object->m_className, "Date", 4) == 0;
  // The string hint, and a class name beginning with "Date" without a numeric hint, try toString
  // and then valueOf. Otherwise valueOf is tried alone and names[1] stays null, which the end of
  // the function uses to tell the two orders apart.
  if (hint == kHintString || (hint != kHintNumber && hint != kKindInt32 && hint != kKindInt64 && dateClass)) {
    names[0] = "toString";
    names[1] = "valueOf";
  }
  for (const char* name : names) {
    if (name == nullptr) break;
    RValue method;
    RValue_InitUndefined(&method);
    JS_GetPropertyValue(object, &method, name);
    const uint32_t kind = RValue_GetKind(&method);
    if (kind == kKindStruct) {
      if (CScriptRef* m = Code_MethodOf(&method)) {
        RValue result;
        RValue_InitUndefined(&result);
        const int32_t call = Code_ExecuteMethod(object, object, &result, m, 0, nullptr);
        RValue_FreeIfManaged(&method);
        if (call == kCallThrowing) {
          RValue_FreeIfManaged(&result);
          return kJSThrowing;
        }
        if (IsPrimitiveKind(RValue_GetKind(&result))) {
          Store(out, result);
          return kJSDone;
        }
        // A method that returned another object does not count, so the loop goes on to the next
        // name.
        RValue_FreeIfManaged(&result);
        continue;
      }
    } else if (!IsPrimitiveKind(kind) && kind != kKindUnset) {
      Code_ReportError("unhandled type for JS_IsCallable %d", static_cast<int32_t>(kind));
    }
    RValue_FreeIfManaged(&method);
  }
  // With valueOf alone, finding no primitive is not an error: the outcome is NaN and kJSDone.
  // After two names it is kJSFailed, and out is left as it was.
  if (names[1] == nullptr) {
    Store(out, NaNValue());
    return kJSDone;
  }
  return kJSFailed;
}

// ---- numbers ----

int32_t JS_ToNumber(RValue* out, const RValue* value, bool int64Flag) {
  switch (RValue_GetKind(value)) {
    case kKindNumber:
    case kKindBool:
      Store(out, Number(value->val));
      return kJSDone;
    case kKindInt32:
    case kKindRef:
      Store(out, Number(value->v32));
      return kJSDone;
    case kKindInt64:
      Store(out, Number(static_cast<double>(value->v64)));
      return kJSDone;
    // Undefined counts as 0 here just as null does, so in JS_LessThan undefined < 1 compares 0
    // with 1 and holds.
    case kKindNull:
    case kKindUndefined:
      Store(out, Number(0.0));
      return kJSDone;
    case kKindString:
      Store(out, NumberOfText(RValue_GetStringText(value), int64Flag));
      return kJSDone;
    case kKindStruct: {
      TdObjectBase* object = value->pObj;
      if (object == nullptr) {
        Store(out, Number(0.0));
        return kJSDone;
      }
      if (object->m_kind == kObjInstance) {
        Store(out, Number(g_CodeNeighbours.instanceId(object)));
        return kJSDone;
      }
      RValue primitive;
      RValue_InitUndefined(&primitive);
      int32_t status = F_JS_ToPrimitive(&primitive, value, kHintNumber);
      if (status == kJSDone) {
        // The recursion goes one level deep, since a primitive is never a struct. It may still
        // yield an int64 when the object's method returned hexadecimal text.
        status = JS_ToNumber(out, &primitive, int64Flag);
      } else {
        Store(out, NaNValue());
      }
      RValue_FreeIfManaged(&primitive);
      return status;
    }
    default:
      Store(out, NaNValue());
      return kJSFailed;
  }
}

int32_t JS_ToInt32(RValue* out, const RValue* value) {
  double d = 0.0;
  const int32_t status = ToDouble(value, &d);
  double m = Modulo32(d);
  // The upper half of the range maps to negatives: 4294967295 becomes -1 and 2147483648 becomes
  // -2147483648. The result is stored as a real, not as kKindInt32.
  if (m >= kTwo31) m -= kTwo32;
  Store(out, Number(m));
  return status;
}

// This is the reduction of JS_ToInt32 without the sign step, so -1 gives 4294967295. A failed
// conversion reaches Modulo32 as NaN, so out gets 0 and the status tells of the failure.
int32_t JS_ToUint32(RValue* out, const RValue* value) {
  double d = 0.0;
  const int32_t status = ToDouble(value, &d);
  Store(out, Number(Modulo32(d)));
  return status;
}

// A struct is true without being converted, so no script method runs. A string is false when
// empty, so the texts "0" and "false" are true; a NaN is false like 0.
bool JS_ToBoolean(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case kKindNumber:
      return !(value->val == 0.0 || std::isnan(value->val));
    case kKindInt32:
    case kKindRef:
      return value->v32 != 0;
    case kKindInt64:
      return value->v64 != 0;
    case kKindStruct:
      return true;
    case kKindString:
      return RValue_GetStringText(value)[0] != 0;
    case kKindBool:
      return value->val != 0.0;
    case kKindUndefined:
    case kKindNull:
      return false;
    default:
      Code_ReportError("unhandled type (%d) for JS_ToBoolean", static_cast<int32_t>(RValue_GetKind(value)));
      return false;
  }
}

// ---- text ----

// The layout of the shortest-digits formatter the scripts were written against: plain digits while the
// point lies within five places past the digits and not four before them, else d.ddde[-]XX.
void JS_NumberToText(double d, char* out, int32_t size) {
  char text[64];
  if (std::isnan(d)) {
    std::strcpy(text, "NaN");
  } else if (std::isinf(d)) {
    std::strcpy(text, d < 0 ? "-Infinity" : "Infinity");
  } else if (d == 0.0) {
    std::strcpy(text, "0");
  } else {
    char digits[32];
    int32_t decpt = 0;
    const int32_t n = ShortestDigits(d, digits, &decpt);
    char* b = text;
    if (d < 0) *b++ = '-';
    // 100000 has the single digit 1 and decpt 6, which is not above 1 + 5, so it stays plain;
    // 1000000 has decpt 7 and becomes 1e06. At the small end 0.0001 has decpt -3 and stays plain,
    // while 0.00001 has -4 and becomes 1e-05.
    if (decpt <= -4 || decpt > n + 5) {
      *b++ = digits[0];
      if (n > 1) {
        *b++ = '.';
        for (int32_t i = 1; i < n; ++i) *b++ = digits[i];
      }
      *b++ = 'e';
      // decpt counts the digit written before the point, so the exponent is one less: 1.5e20 has
      // decpt 21. A positive exponent gets no sign.
      int32_t e = decpt - 1;
      if (e < 0) {
        *b++ = '-';
        e = -e;
      }
      // At least two exponent digits.
      b += std::snprintf(b, 8, "%02d", e);
    } else if (decpt <= 0) {
      *b++ = '0';
      *b++ = '.';
      for (int32_t i = decpt; i < 0; ++i) *b++ = '0';
      for (int32_t i = 0; i < n; ++i) *b++ = digits[i];
    } else {
      for (int32_t i = 0; i < n; ++i) {
        *b++ = digits[i];
        // The point is written only if digits remain: 12.5 has decpt 2 and gets it after the 2.
        // 1200 has the digits 12 and decpt 4, so it gets no point and two zeros from the loop
        // below.
        if (i + 1 == decpt && i + 1 < n) *b++ = '.';
      }
      for (int32_t i = n; i < decpt; ++i) *b++ = '0';
    }
    *b = 0;
  }
  // Text that does not fit in size bytes with its terminator is cut.
  std::snprintf(out, static_cast<size_t>(size), "%s", text);
}

int32_t JS_ToString(RValue* out, const RValue* value) {
  // Unlike the converters that go through Store, this one clears out before it reads value, so the
  // two must be different objects. When a struct yields no primitive, out stays unset and the
  // status is passed on.
  RValue_FreeIfManaged(out);
  RValue_InitUnset(out);
  out->flags = 0;
  char buffer[64];
  switch (RValue_GetKind(value)) {
    case kKindNumber:
    case kKindInt32:
    case kKindInt64:
    case kKindRef:
      JS_NumberToText(NumericValue(value), buffer, sizeof(buffer));
      Code_InitString(out, buffer);
      return kJSDone;
    case kKindString:
      RValue_InitCopy(out, value);
      return kJSDone;
    case kKindUndefined:
      Code_InitString(out, "undefined");
      return kJSDone;
    case kKindNull:
      Code_InitString(out, "null");
      return kJSDone;
    case kKindBool:
      Code_InitString(out, value->val != 0.0 ? "true" : "false");
      return kJSDone;
    case kKindStruct: {
      RValue primitive;
      RValue_InitUndefined(&primitive);
      int32_t status = F_JS_ToPrimitive(&primitive, value, kHintString);
      if (status == kJSDone) status = JS_ToString(out, &primitive);
      RValue_FreeIfManaged(&primitive);
      return status;
    }
    default:
      // Other kinds, arrays and unset among them, get this fixed text and still count as
      // converted.
      Code_InitString(out, "[[unknown]]");
      return kJSDone;
  }
}

// ---- comparisons ----

bool JS_SameValue(const RValue* a, const RValue* b) {
  const uint32_t kind = RValue_GetKind(a);
  // No conversion takes place: the real 1 and the int32 1 differ here, though JS_StrictEquals
  // finds them equal.
  if (kind != RValue_GetKind(b)) return false;
  switch (kind) {
    case kKindNumber:
    case kKindInt32:
    case kKindInt64:
    case kKindRef:
    case kKindBool:
      return NumericValue(a) == NumericValue(b);
    case kKindString:
      return SameText(a, b);
    case kKindStruct:
      return a->pObj == b->pObj;
    case kKindUndefined:
    case kKindNull:
      return true;
    default:
      return false;
  }
}

bool JS_StrictEquals(const RValue* a, const RValue* b) {
  const uint32_t ka = RValue_GetKind(a);
  const uint32_t kb = RValue_GetKind(b);
  auto numberLike = [](uint32_t k) { return IsNumericKind(k) || k == kKindBool; };
  // Number-like kinds, bool included, may differ and are compared by value, so the real 1 equals
  // true. Other pairs that get past this line share one kind, which is why the switch looks at ka
  // alone.
  if (ka != kb && !(numberLike(ka) && numberLike(kb))) return false;
  switch (ka) {
    case kKindNumber:
    case kKindInt32:
    case kKindInt64:
    case kKindRef:
    case kKindBool:
      return NumericValue(a) == RValue_ToReal(b);
    case kKindUndefined:
    case kKindNull:
      return true;
    case kKindString:
      return SameText(a, b);
    case kKindStruct:
      return a->pObj == b->pObj;
    default:
      return false;
  }
}

// The answer goes to out as the real 1 or 0, and the return value is the status. When a conversion
// fails, out is not written.
int32_t JS_LooseEquals(RValue* out, const RValue* a, const RValue* b) {
  const uint32_t ka = RValue_GetKind(a);
  const uint32_t kb = RValue_GetKind(b);
  bool equal = false;
  if (ka == kb) {
    switch (ka) {
      case kKindNumber:
      case kKindBool:
        equal = a->val == b->val;
        break;
      case kKindString:
        equal = SameText(a, b);
        break;
      case kKindUndefined:
      case kKindNull:
        equal = true;
        break;
      case kKindStruct:
        equal = a->pObj == b->pObj;
        break;
      default:
        equal = false;  // int32, int64 and ref are never loosely equal, not even to themselves
        break;
    }
    Store(out, Number(equal ? 1.0 : 0.0));
    return kJSDone;
  }
  auto nullish = [](uint32_t k) { return k == kKindUndefined || k == kKindNull; };
  // Null and undefined equal each other, and no later rule converts them, so against the number 0
  // or an empty string they give 0.
  if (nullish(ka) && nullish(kb)) {
    Store(out, Number(1.0));
    return kJSDone;
  }
  // Converts one side and compares again; the converted side is reported by name on failure.
  auto retry = [&](bool convertLeft, bool toNumber) -> int32_t {
    RValue converted;
    RValue_InitUndefined(&converted);
    const RValue* side = convertLeft ? a : b;
    const int32_t status =
        toNumber ? JS_ToNumber(&converted, side, false) : F_JS_ToPrimitive(&converted, side, kHintNumber);
    int32_t result = status;
    if (status != kJSDone) {
      if (toNumber)
        Code_ReportText(convertLeft ? "Failed to convert left-hand-side of == to a number."
                                    : "Failed to convert right-hand-side of == to a number.");
      else
        Code_ReportText(convertLeft ? "Failed to convert left-hand-side of == to a primitive."
                                    : "Failed to convert right-hand-side of == to a primitive.");
    } else {
      // A retry takes a struct to a primitive, or a bool or string to a number, so the recursion
      // ends. For true == "1" the left side becomes 1, then the right side becomes 1, and the
      // comparison of equal kinds settles it.
      result = convertLeft ? JS_LooseEquals(out, &converted, b) : JS_LooseEquals(out, a, &converted);
    }
    RValue_FreeIfManaged(&converted);
    return result;
  };
  if (ka == kKindNumber && kb == kKindString) return retry(false, true);
  if (ka == kKindString && kb == kKindNumber) return retry(true, true);
  if (ka == kKindBool) return retry(true, true);
  if (kb == kKindBool) return retry(false, true);
  if ((ka == kKindNumber || ka == kKindString) && kb == kKindStruct) return retry(false, false);
  if (ka == kKindStruct && (kb == kKindNumber || kb == kKindString)) return retry(true, false);
  Store(out, Number(0.0));
  return kJSDone;
}

// leftFirst decides which operand is converted first, and so whose script methods run first; the
// question stays a < b. A caller that swaps its operands can thereby keep the order of side
// effects. out receives 1, 0 or undefined.
int32_t JS_LessThan(RValue* out, const RValue* a, const RValue* b, bool leftFirst) {
  RValue pa, pb;
  RValue_InitUndefined(&pa);
  RValue_InitUndefined(&pb);
  // The destructor releases both primitives on each return below, after the last use of the texts
  // read from them.
  struct Release {
    RValue* a;
    RValue* b;
    ~Release() {
      RValue_FreeIfManaged(a);
      RValue_FreeIfManaged(b);
    }
  } release{&pa, &pb};
  int32_t status = leftFirst ? F_JS_ToPrimitive(&pa, a, kHintNumber) : F_JS_ToPrimitive(&pb, b, kHintNumber);
  if (status == kJSDone)
    status = leftFirst ? F_JS_ToPrimitive(&pb, b, kHintNumber) : F_JS_ToPrimitive(&pa, a, kHintNumber);
  if (status != kJSDone) {
    Code_ReportText("Comparison failed to convert left argument to primitive value.");
    return status;
  }
  if (RValue_GetKind(&pa) == kKindString && RValue_GetKind(&pb) == kKindString) {
    const char* sa = RValue_GetStringText(&pa);
    const char* sb = RValue_GetStringText(&pb);
    const size_t la = std::strlen(sa), lb = std::strlen(sb);
    bool less = false;
    // Prefixes are settled first: "abc" < "ab" gives 0 by this test and "ab" < "abc" gives 1 by
    // the next. Texts that pass both differ before either one ends.
    if (std::strncmp(sa, sb, lb) == 0) {
      less = false;  // b is a prefix of a (or equal)
    } else if (std::strncmp(sa, sb, la) == 0) {
      less = true;  // a is a prefix of b
    } else {
      while (*sa != 0 && *sb != 0) {
        // Both sides advance by whole code points, so the order does not depend on whether char is
        // signed. Ill-formed bytes count as -1 and sort before valid characters.
        const int32_t ca = NextCodePoint(&sa);
        const int32_t cb = NextCodePoint(&sb);
        if (ca != cb) {
          less = ca < cb;
          break;
        }
      }
    }
    Store(out, Number(less ? 1.0 : 0.0));
    return kJSDone;
  }
  double x = 0.0, y = 0.0;
  // Unless both sides are strings the comparison is numeric: "10" < 9 compares 10 with 9 and gives
  // 0.
  status = ToDouble(&pa, &x);
  if (status == kJSDone) status = ToDouble(&pb, &y);
  if (status != kJSDone) return status;
  // A NaN operand gives undefined rather than 0, so a caller that negates the answer to get >= can
  // tell it from a plain no.
  if (std::isnan(x) || std::isnan(y)) {
    RValue undefined;
    RValue_InitUndefined(&undefined);
    Store(out, undefined);
    return kJSDone;
  }
  bool less;
  if (x == y) less = false;
  else if (x == HUGE_VAL) less = false;
  else if (y == HUGE_VAL) less = true;
  else if (y == -HUGE_VAL) less = false;
  else less = x == -HUGE_VAL || x < y;
  Store(out, Number(less ? 1.0 : 0.0));
  return kJSDone;
}
