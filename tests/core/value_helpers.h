// Small constructors of script values for the value tests.
#pragma once
#include <cstdint>

#include "core/Value.h"

namespace testing_core {

inline RValue Num(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}
inline RValue I32(int32_t i) {
  RValue v;
  RValue_InitInt32(&v, i);
  return v;
}
inline RValue I64(int64_t i) {
  RValue v;
  RValue_InitInt64(&v, i);
  return v;
}
inline RValue Bool(bool b) {
  RValue v;
  RValue_InitBool(&v, b);
  return v;
}
inline RValue Undef() {
  RValue v;
  RValue_InitUndefined(&v);
  return v;
}
inline RValue Unset() {
  RValue v;
  v.flags = 0;
  RValue_InitUnset(&v);
  return v;
}
// Fills the fields directly instead of calling an initializer, so a test can build a kind that no
// helper here covers. The kind is not checked.
inline RValue OfKind(uint32_t kind, int64_t payload = 0) {
  RValue v;
  v.v64 = payload;
  v.flags = 0;
  v.kind = kind;
  return v;
}
// OfKind zeroes the 64-bit payload first, then the handle is stored in v32.
inline RValue Ref(int32_t handle) {
  RValue v = OfKind(kKindRef);
  v.v32 = handle;
  return v;
}

// A value that releases itself (strings, results of operators).
struct Owned {
  RValue v;
  Owned() { RValue_InitUndefined(&v); }
  explicit Owned(const char* text) { Code_InitString(&v, text); }
  explicit Owned(const RValue& other) { RValue_InitCopy(&v, &other); }
  // Copying is deleted because two owners of one value would both release it in their destructors.
  // The RValue constructor makes a separate copy through RValue_InitCopy instead.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { RValue_FreeIfManaged(&v); }
  RValue* operator->() { return &v; }
};

}  // namespace testing_core
