// vmasm: assembles a bytecode text file into its code block.
#include "vmasm/Command.h"

// The builtin list the build writes beside the runner (see runner/CMakeLists.txt).
int main(int argc, char** argv) { return vmasm::RunCommand(argc, argv, VMASM_BUILTIN_LIST); }
