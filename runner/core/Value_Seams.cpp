// Value_Seams: the defaults of the array and object seams, in force until the modules above fill them.
#include "core/Value_Seams.h"

#include <charconv>
#include <cmath>

namespace {

// Gives the value routines a complete table of callbacks, so each entry can be called without a
// null check before the array and object runtime is there. Array and object entries do nothing or
// give a neutral answer, while the number and text conversions really handle primitive values.
// Calls go through the mutable g_ValueSeams, so a replaced entry takes effect at the next call,
// while kDefaults keeps the starting set unchanged.
void NoArray(RefDynamicArrayOfRValue*) {}
int32_t NoLength(const RefDynamicArrayOfRValue*) { return 0; }
const void* NoStorage(const RefDynamicArrayOfRValue*) { return nullptr; }
bool NotImmutable(const RefDynamicArrayOfRValue*) { return false; }
bool NoElement(const RefDynamicArrayOfRValue*, int32_t, RValue*) { return false; }
void NoBarrier(TdObjectBase*) {}
int32_t StructKind(const TdObjectBase*) { return kObjectKindStruct; }
bool NoToString(TdObjectBase*, RValue*) { return false; }
bool NotCallable(const RValue*) { return false; }

// Objects cannot be converted without the struct runtime's conversion: NaN, failed.
int32_t NumberOfPrimitive(RValue* out, const RValue* value, bool) {
  switch (value->kind & kRValueKindMask) {
    case kKindNumber:
    case kKindBool:
      RValue_InitReal(out, value->val);
      return 0;
    case kKindInt32:
    case kKindRef:
      RValue_InitReal(out, value->v32);
      return 0;
    case kKindInt64:
      RValue_InitReal(out, static_cast<double>(value->v64));
      return 0;
    case kKindNull:
    case kKindUndefined:
      RValue_InitReal(out, 0.0);
      return 0;
    // Strings land here too, even numeric ones: "12" is not parsed but gives NaN with status 1.
    default:
      RValue_InitReal(out, std::nan(""));
      return 1;
  }
}

// The text of primitive values as the property protocol writes them.
void TextOfPrimitive(RValue* out, const RValue* value) {
  char buffer[64];
  // Stays the result for kinds without a case below, such as arrays and structs.
  const char* text = "[[unknown]]";
  double d = 0.0;
  bool numeric = true;
  switch (value->kind & kRValueKindMask) {
    case kKindNumber:
      d = value->val;
      break;
    case kKindInt32:
    case kKindRef:
      d = value->v32;
      break;
    case kKindInt64:
      d = static_cast<double>(value->v64);
      break;
    case kKindString:
      RValue_InitCopy(out, value);
      return;
    case kKindUndefined:
      text = "undefined";
      numeric = false;
      break;
    case kKindNull:
      text = "null";
      numeric = false;
      break;
    case kKindBool:
      text = value->val != 0.0 ? "true" : "false";
      numeric = false;
      break;
    default:
      numeric = false;
      break;
  }
  if (numeric) {
    if (std::isnan(d)) {
      text = "NaN";
    } else if (std::isinf(d)) {
      text = d > 0 ? "Infinity" : "-Infinity";
    } else if (d == 0.0) {
      // Catches -0.0 as well, which to_chars would write as "-0".
      text = "0";
    } else {
      // to_chars writes no terminator, so one byte is held back for it.
      auto r = std::to_chars(buffer, buffer + sizeof(buffer) - 1, d);
      *r.ptr = 0;
      text = buffer;
    }
  }
  Code_InitString(out, text);
}

// Without the call module's test only method values can be called.
bool MethodValueIsCallable(const RValue* value) {
  // Asks the live table for the kind: with the default StructKind this is false for every object,
  // and it starts to recognise methods once objectKind is replaced.
  return (value->kind & kRValueKindMask) == kKindStruct && value->pObj != nullptr &&
         g_ValueSeams.objectKind(value->pObj) == kObjectKindMethod;
}
void NoMethod(RValue* out, CInstance*, CInstance*, int32_t) { RValue_InitUndefined(out); }

// Filled by position, so the order must match the members of ValueRuntimeSeams; several neighbours
// share a signature and a swap would still compile.
constexpr ValueRuntimeSeams kDefaults = {
    NoArray,   NoArray,    NoArray,   NoArray,   NoLength,         NoStorage,        NotImmutable,
    NoElement, NoBarrier,  StructKind, NoToString, NumberOfPrimitive, TextOfPrimitive, NotCallable,
    MethodValueIsCallable, NoMethod,
};

}  // namespace

// Copied from a constexpr table, so it is filled before any dynamic initialiser runs.
ValueRuntimeSeams g_ValueSeams = kDefaults;

const ValueRuntimeSeams& ValueSeams_Defaults() { return kDefaults; }
