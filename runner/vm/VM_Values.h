// VM_Values: the small value routines the interpreter's handlers share: reading a typed stack item
// as a value, releasing an item, and checks of the stack's extent.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Array_Class.h"
#include "core/GC_Main.h"
#include "core/Value.h"
#include "core/Value_Compare.h"
#include "core/Value_Seams.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Frame.h"

// The stack holds at least bytes above sp, below the current call record.
inline bool VM_Holds(const VMFrame* frame, const uint8_t* sp, uint64_t bytes) {
  return uint64_t(frame->callRecord - sp) >= bytes;
}

// The item of the type at p as a value; a string or a variable's reference is borrowed (the stack
// item keeps it until VM_ReleaseItem). Raw int32 and int64 items read as numbers, as do float and
// double (an int64 beyond 2^53 keeps the nearest double); raw bools read as bool values; the other
// types read as undefined. So the script-runtime comparisons, which take int32 and int64 values as
// never loosely equal, see raw integers as the numbers they are, and ret.i hands its caller a number.
inline RValue VM_ReadTypedValue(uint32_t type, const uint8_t* p) {
  RValue v;
  switch (type) {
    case kVMDouble: {
      double d;
      std::memcpy(&d, p, 8);
      RValue_InitReal(&v, d);
      break;
    }
    case kVMFloat: {
      float f;
      std::memcpy(&f, p, 4);
      RValue_InitReal(&v, double(f));
      break;
    }
    case kVMInt32:
    case kVMImmediate: {
      int32_t i;
      std::memcpy(&i, p, 4);
      RValue_InitReal(&v, double(i));
      break;
    }
    case kVMInt64: {
      int64_t l;
      std::memcpy(&l, p, 8);
      RValue_InitReal(&v, double(l));
      break;
    }
    case kVMBool: {
      int32_t b;
      std::memcpy(&b, p, 4);
      RValue_InitBool(&v, b != 0);
      break;
    }
    case kVMVariable: v = VM_LoadValue(p); break;
    case kVMString:
    case kVMDebugString: {
      RefString* s;
      std::memcpy(&s, p, sizeof(s));
      v.pRefString = s;
      v.flags = 0;
      v.kind = kKindString;
      break;
    }
    default: RValue_InitUndefined(&v); break;
  }
  return v;
}

// Gives up what an item of the type holds (a value's references, a string reference).
inline void VM_ReleaseItem(uint32_t type, uint8_t* p) {
  if (type == kVMVariable) {
    VM_ReleaseValue(p);
  } else if (type == kVMString || type == kVMDebugString) {
    RefString* s;
    std::memcpy(&s, p, sizeof(s));
    if (s != nullptr) RefString::Release(s);
  }
}

// A copy of the value at src, its reference taken, written at p: a number, bool or undefined as its
// 16 bytes in one move (see VM_CopyValueBytes).
inline void VM_StoreCopy(uint8_t* p, const RValue* src) {
  if (__builtin_expect(RValue_IsManaged(src), 0)) {
    RValue v;
    RValue_InitCopy(&v, src);
    VM_StoreValue(p, v);
    return;
  }
  VM_CopyValueBytes(p, src);
}

inline void VM_StoreStringValue(uint8_t* p, RefString* s) {
  RValue v;
  v.pRefString = s;
  v.flags = 0;
  v.kind = kKindString;
  VM_StoreValue(p, v);
}

// Copies a value's payload with its reference: a string adds a reference; an array adds one, takes
// the current self as owner when it has none and passes the write barrier with the top of the
// collector's root stack as holder; a struct passes the same barrier. The kind and flags are the
// caller's to copy.
inline void RValue_CopyPayload(RValue* dest, const RValue* src) {
  dest->v64 = src->v64;
  switch (RValue_GetKind(src)) {
    case kKindString:
      if (src->pRefString != nullptr) src->pRefString->AddRef();
      break;
    case kKindArray:
      if (RefDynamicArrayOfRValue* array = src->pRefArray) {
        g_ValueSeams.arrayAddRef(array);
        array->SetOwnerIfNone();
        GC_BarrierFromTop(array);
      }
      break;
    case kKindStruct:
      if (src->pObj != nullptr) GC_BarrierFromTop(src->pObj);
      break;
    default: break;
  }
}

// add.v.v of two strings and mul.v.v of a count by a string, as their handlers build the text: a new
// string (count 1) of the left text and the right, or of the text count times (none for a count
// below 1); null, with nothing reported, when the text would be longer than a string holds (the
// handler reports that case), or when memory ran out (which the memory manager reports).
RefString* VM_JoinedString(const char* left, const char* right);
RefString* VM_RepeatedString(int32_t count, const char* unit);

// The native kinds of set (1 less, 2 less or equal, 3 equal, 4 not equal, 5 greater or equal, 6
// greater) on two numbers: the difference against the epsilon; two infinities are equal, two NaNs
// different, and a single NaN makes every kind false.
inline bool VM_CompareNumbers(uint32_t kind, double a, double b) {
  const double epsilon = g_CompareEpsilon;
  double diff = a - b;
  if (__builtin_expect(std::isnan(diff), 0)) {
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA != nanB) return false;
    diff = nanA ? 2 * epsilon : 0.0;
  }
  switch (kind) {
    case 1: return diff < -epsilon;
    case 2: return diff <= epsilon;
    case 3: return -epsilon <= diff && diff <= epsilon;
    case 4: return !(-epsilon <= diff && diff <= epsilon);
    case 5: return diff >= -epsilon;
    default: return diff > epsilon;
  }
}

// The native kinds of set on a three-way order (negative, zero, positive).
inline bool VM_CompareOrder(uint32_t kind, int order) {
  switch (kind) {
    case 1: return order < 0;
    case 2: return order <= 0;
    case 3: return order == 0;
    case 4: return order != 0;
    case 5: return order >= 0;
    default: return order > 0;
  }
}
