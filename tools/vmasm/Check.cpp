// vmasm's check of assembled code: the runner's load check, run from each entry point.
#include "vmasm/Check.h"

#include <vector>

#include "vm/VM_StackTypes.h"

namespace vmasm {

bool CheckStackItems(const Result& assembled, std::string* error) {
  std::vector<VMLineEntry> lines;
  for (const LineEntry& l : assembled.lines) lines.push_back(VMLineEntry{l.codeOffset, l.sourcePosition});
  const char* source = assembled.source.empty() ? nullptr : assembled.source.c_str();
  for (const Function& f : assembled.functions) {
    std::string fault;
    if (VM_CheckEntryStackTypes(assembled.code.data(), int32_t(assembled.code.size()), int32_t(f.offset),
                                lines.data(), uint32_t(lines.size()), source, &fault))
      continue;
    *error = "bytecode of " + f.name + " refused: " + fault;
    return false;
  }
  return true;
}

}  // namespace vmasm
