// vmasm's check of assembled code: the runner's load check of each entry point's stack items.
#pragma once
#include <string>

#include "vmasm/Assembler.h"

namespace vmasm {

// Runs the check the runner makes when it loads the code (runner/vm/VM_StackTypes.h) from each
// entry point of the assembled block, with its line table and source text. False with the refusal
// ("bytecode of NAME refused: instruction at offset N, line L (TEXT), ...") of the first entry
// the runner would refuse.
bool CheckStackItems(const Result& assembled, std::string* error);

}  // namespace vmasm
