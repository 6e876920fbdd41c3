// Shared set-up of the array-builtin tests: builtins called by index as compiled code calls
// them, arrays built from literals, and arrays printed compactly ([1,'a',[2]]).
#pragma once
#include <cstdio>
#include <initializer_list>
#include <string>

#include "struct_builtins_fixture.h"

namespace testing_library {

// Gives array tests a way to build arrays of numbers and to turn a builtin's result into one short
// string to compare. Show walks nested arrays recursively, so an array must not contain itself,
// and a null array prints as "[]". Numbers fills the array through the same element store that
// compiled code uses.
class ArrayBuiltinsTest : public StructBuiltinsTest {
 public:
  static std::string Show(const RValue* v) {
    switch (RValue_GetKind(v)) {
      case kKindArray: {
        std::string out = "[";
        RefDynamicArrayOfRValue* a = v->pRefArray;
        for (int32_t i = 0; a != nullptr && i < a->m_length; ++i) out += (i ? "," : "") + Show(&a->m_items[i]);
        return out + "]";
      }
      case kKindString:
        return std::string("'") + RValue_GetStringText(v) + "'";
      case kKindUndefined:
        return "undefined";
      case kKindBool:
        return v->val != 0 ? "true" : "false";
      default: {
        char buffer[32];
        // %g keeps six significant digits, so 0.9999999 prints as 1.
        std::snprintf(buffer, sizeof buffer, "%g", RValue_ToReal(v));
        return buffer;
      }
    }
  }
  static std::string Show(const Value& v) { return Show(v.Raw()); }

 protected:
  static Value Numbers(std::initializer_list<double> items) {
    Value array = Value::Undefined();
    // Made before the loop, so an empty list still gives an array.
    RValue_MakeArray(array.Raw());
    int32_t i = 0;
    for (double d : items) {
      RValue item;
      RValue_InitReal(&item, d);
      Code_ArraySetElement(array.Raw(), &item, nullptr, i++);
    }
    return array;
  }
};

}  // namespace testing_library
