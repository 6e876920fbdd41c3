// Keeps the builtin-function table across a test that empties it for its own registrar: the
// records are copied when the guard starts and put back, at the same indexes, when it ends.
// Fixtures elsewhere register their builtins and bind compiled names to those indexes once
// per process, so a test that leaves the table emptied or refilled breaks every later test of
// the executable that runs in the same process.
#pragma once
#include <vector>

#include "core/Code_Frames.h"
#include "core/Code_Function.h"

namespace testing_core {

class SavedBuiltinFunctions {
 public:
  SavedBuiltinFunctions() {
    for (int32_t i = 0; i < Function_Count(); ++i) m_records.push_back(*Function_Record(i));
  }
  ~SavedBuiltinFunctions() {
    Function_FreeTable();
    for (const BuiltinFunction& r : m_records) Function_Add(r.name, r.routine, r.argumentCount, false);
  }
  SavedBuiltinFunctions(const SavedBuiltinFunctions&) = delete;
  SavedBuiltinFunctions& operator=(const SavedBuiltinFunctions&) = delete;

 private:
  std::vector<BuiltinFunction> m_records;  // names are the registrars' constant texts
};

}  // namespace testing_core
