// Test fixture of the file builtins: the file-area fixture with the file group registered, calls by
// builtin name through Code_CallBuiltin, and runtime errors caught as exceptions.
#pragma once
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Scratch.h"
#include "core/error_fixture.h"
#include "core/saved_builtins.h"
#include "data/Function_File.h"
#include "data/Support.h"
#include "data_fixture.h"

// A script value that releases itself.
struct FileVal {
  RValue v;
  FileVal() { RValue_InitUndefined(&v); }
  FileVal(double d) { RValue_InitReal(&v, d); }       // NOLINT: numbers as scripts pass them
  FileVal(int d) { RValue_InitReal(&v, d); }          // NOLINT
  FileVal(const char* s) { Code_InitString(&v, s); }  // NOLINT
  FileVal(const std::string& s) { Code_InitString(&v, s.c_str()); }  // NOLINT
  FileVal(const FileVal& o) { RValue_InitCopy(&v, &o.v); }
  FileVal& operator=(const FileVal& o) {
    if (this != &o) RValue_Assign(&v, &o.v);
    return *this;
  }
  ~FileVal() { RValue_Free(&v); }
  // A string value that carries no text at all.
  static FileVal TextlessString() {
    FileVal out;
    out.v.pRefString = nullptr;
    out.v.kind = kKindString;
    return out;
  }
  static FileVal Bool(bool b) {
    FileVal out;
    RValue_InitBool(&out.v, b);
    return out;
  }

  uint32_t Kind() const { return RValue_GetKind(&v); }
  double Real() const { return v.val; }
  std::string Text() const { return RValue_GetStringText(&v); }
  bool IsUndefined() const { return Kind() == kKindUndefined; }
};

class FileBuiltinTest : public FileAreaTest {
 protected:
  void SetUp() override {
    FileAreaTest::SetUp();
    testing_core::ResetErrorState();
    Function_FreeTable();
    InitFileFunctions();
  }

  void TearDown() override {
    Function_FreeTable();
    testing_core::ResetErrorState();
    plat::Dialog_SetOps(nullptr);
    CommandLine_SetParams(0, nullptr);
    ScratchMemory_Reset();
    FileAreaTest::TearDown();
  }

  // Calls the builtin the way compiled scripts do: by its table index, found by name.
  static FileVal Call(const char* name, std::vector<FileVal> args = {}) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> pointers;
    for (FileVal& a : args) pointers.push_back(&a.v);
    FileVal result;
    Code_CallBuiltin(nullptr, nullptr, &result.v, static_cast<int32_t>(pointers.size()), id, pointers.data());
    return result;
  }

  // The message of the runtime error the call raised, or "" when none.
  static std::string ErrorOf(const char* name, std::vector<FileVal> args = {}) {
    return testing_core::ErrorOf([&] { Call(name, args); });
  }

  // What the debug console printed since the last call.
  std::string TakeConsole() {
    std::string text = console.text;
    console.text.clear();
    return text;
  }

 private:
  // The tests empty the table for the file group alone; the process's table comes back after.
  testing_core::SavedBuiltinFunctions savedBuiltins_;
};
