// Shared set-up of the library's struct-builtin tests: the builtins registered (with two test builtin
// variables) before the test scripts' names are bound, the struct runtime and the method seam installed,
// a caller struct, and helpers that call builtins as compiled code does and print values.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/Function_Struct.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Value_Text.h"
#include "core/Variable_BuiltIn.h"
#include "core/error_fixture.h"
#include "core/script_values.h"
#include "core/script_world.h"
#include "library/Function_Clone.h"
#include "library/Function_Data_Structures.h"
#include "library/Function_Debug.h"
#include "library/Function_Math.h"
#include "library/Function_Method.h"
#include "library/Function_Misc.h"
#include "library/Function_Variable.h"
#include "script/Script.h"

namespace testing_library {

using script::Value;

// The test builtin variables: "lib_depth" belongs to instances (a value per object), "lib_speed" to the
// game. Their names are registered before any script name is bound.
inline std::map<const void*, double> g_instanceDepth;
inline double g_gameSpeed = 30;

inline void RegisterTestBuiltinVariables() {
  if (BuiltinVar_Find("lib_depth") >= 0) return;
  if (BuiltinVar_Count() == 0) BuiltinVar_ClearTable();
  BuiltinVar_Add(
      "lib_depth",
      [](CInstance* o, int32_t, RValue* result) {
        RValue_InitReal(result, g_instanceDepth[o]);
        return true;
      },
      [](CInstance* o, int32_t, RValue* value) {
        g_instanceDepth[o] = RValue_ToReal(value);
        return true;
      },
      true);
  BuiltinVar_MarkInstanceBoundary();
  BuiltinVar_Add(
      "lib_speed",
      [](CInstance*, int32_t, RValue* result) {
        RValue_InitReal(result, g_gameSpeed);
        return true;
      },
      [](CInstance*, int32_t, RValue* value) {
        g_gameSpeed = RValue_ToReal(value);
        return true;
      },
      true);
}

// Registers the library's builtins once per process, then loads the scripts (constructors marked).
inline const testing_core::TestBuiltins& LoadLibraryScripts(std::initializer_list<testing_core::ScriptSlotOverride> overrides = {}) {
  static const bool registered = [] {
    RegisterTestBuiltinVariables();
    InitMathFunctions();
    InitMiscFunctionsFor(true);
    InitDSFunctions();
    return true;
  }();
  (void)registered;
  return testing_core::LoadTestScripts(overrides);
}

class StructBuiltinsTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    ObjectModel_InstallValueSeams();
    Load();
    StructRuntime_Install();
    Method_InstallValueSeam();  // tests elsewhere may have put the core's stand-in back
    // The runner's globals come with the container of engine-held objects (cached methods live there).
    if (g_ObjectContainer == nullptr) {
      g_ObjectContainer = new GCObjectContainer();
      GC_GetGlobalObject()->AddObject("ObjectContainer", g_ObjectContainer, 0);
    }
    g_pCurrentSelf = nullptr;
    caller_ = NewStruct();
  }
  void TearDown() override { ErrorTest::TearDown(); }

  // Each test file names its constructors.
  virtual void Load() { LoadLibraryScripts(); }

  static TdObjectBase* NewStruct() { return TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false); }
  static Value StructValue(TdObjectBase* object) { return testing_core::StructValue(object); }

  // A script array of the values, as an array literal makes it.
  static Value Array(std::initializer_list<Value> items) {
    Value array = Value::Undefined();
    RValue_MakeArray(array.Raw());
    int32_t i = 0;
    for (const Value& item : items) Code_ArraySetElement(array.Raw(), const_cast<RValue*>(item.Raw()), nullptr, i++);
    return array;
  }
  static Value Raw(uint32_t kind, int64_t payload = 0) {
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return Value::Adopt(v);
  }
  static std::string Text(const Value& v) { return testing_core::ValueText(v); }

  // A builtin by its name record, called by index as compiled code calls it, with the caller as self.
  Value Call(const script::Function& f, std::initializer_list<Value> args) { return CallAs(caller_, f, args); }
  static Value CallAs(TdObjectBase* self, const script::Function& f, std::initializer_list<Value> args) {
    return testing_core::CallBuiltinAs(self, f, args);
  }


  TdObjectBase* caller_ = nullptr;
};

// Records every Output call of a console as one piece, at any length.
class PieceConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char* fmt, ...) override __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string piece(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::vsnprintf(piece.data(), piece.size() + 1, fmt, ap);
    va_end(ap);
    pieces.push_back(piece);
  }
  std::string Joined() const {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
  }
  std::vector<std::string> pieces;
};

// Puts a recording console in the output console's place for its lifetime.
class OutputCapture {
 public:
  OutputCapture() : m_saved(OutputConsole) { OutputConsole = &console; }
  ~OutputCapture() { OutputConsole = m_saved; }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  PieceConsole console;

 private:
  tagIConsole* m_saved;
};

}  // namespace testing_library
