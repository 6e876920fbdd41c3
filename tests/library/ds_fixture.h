// Shared set-up of the data-structure tests: empty handle tables and default precision
// around every test, owning values, and a way to call builtin routines directly.
#pragma once
#include "core/capture_console.h"
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Frames.h"
#include "core/Code_Scratch.h"
#include "core/Console.h"
#include "core/error_fixture.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"

namespace testing_ds {

// A value that releases itself.
struct Val {
  RValue v;
  Val() { RValue_InitUndefined(&v); }
  Val(double d) { RValue_InitReal(&v, d); }  // NOLINT: numbers read as in scripts
  Val(int d) { RValue_InitReal(&v, d); }     // NOLINT
  Val(const char* s) { Code_InitString(&v, s); }  // NOLINT
  static Val Of(const RValue& r) {
    Val out;
    RValue_InitCopy(&out.v, &r);
    return out;
  }
  static Val Raw(uint32_t kind, int64_t payload) {
    Val out;
    out.v.v64 = payload;
    out.v.kind = kind;
    return out;
  }
  static Val Int32(int32_t i) {
    Val out;
    RValue_InitInt32(&out.v, i);
    return out;
  }
  static Val Int64(int64_t i) {
    Val out;
    RValue_InitInt64(&out.v, i);
    return out;
  }
  Val(const Val& o) { RValue_InitCopy(&v, &o.v); }
  Val& operator=(const Val& o) {
    if (this != &o) RValue_Assign(&v, &o.v);
    return *this;
  }
  ~Val() { RValue_Free(&v); }

  uint32_t Kind() const { return v.kind; }
  double Real() const { return v.val; }
  std::string Text() const { return RValue_GetStringText(&v); }
};

// The raw value of a temporary that lives to the end of the full expression.
inline const RValue* R(const Val& v) { return &v.v; }

// Calls a builtin routine the way the builtin table does: the result starts undefined and
// the arguments are shallow copies.
inline Val Call(BuiltinRoutine routine, std::vector<Val> args = {}) {
  std::vector<RValue> raw;
  for (const Val& a : args) raw.push_back(a.v);
  Val result;
  routine(&result.v, nullptr, nullptr, static_cast<int32_t>(raw.size()), raw.data());
  return result;
}

using CaptureConsole = testing_core::CaptureConsole;

class DsTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    ObjectModel_InstallValueSeams();
    g_pCurrentSelf = nullptr;
    ResetStructures();
  }
  void TearDown() override {
    g_bErrorsSuppressed = false;
    ResetStructures();
    ScratchMemory_Reset();
    ErrorTest::TearDown();
  }
  static void ResetStructures() {
    DS_DestroyAll();
    DS_SetPrecision(kDsDefaultPrecision);
  }

  static CDS_List* List(int32_t h) { return DsList_Find(h); }
  static CDS_Map* Map(int32_t h) { return DsMap_Get(h); }
  static bool ListExists(int32_t h) { return DsList_Find(h) != nullptr; }
  static bool MapExists(int32_t h) { return DsMap_Get(h) != nullptr; }
};

constexpr const char* kBadHandle = "Data structure with index does not exist.";

}  // namespace testing_ds
