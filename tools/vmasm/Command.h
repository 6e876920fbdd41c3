// vmasm's command: assembles a bytecode text file into its code block, calling the runner's
// builtins by the ids of the builtin list the build writes beside the runner.
#pragma once
#include <string>

#include "vmasm/Assembler.h"

namespace vmasm {

// The line of a builtin list after which a first-generation game's builtins follow (the runner
// writes a second-generation game's first).
inline constexpr const char* kFirstGenerationSection = "[first generation]";

// Reads a builtin list as the runner writes it ("runner -builtinlist FILE"): lines starting with
// '#' are comments, every other line is a builtin's name and argument count, in the order of their
// ids; each name gets the id of its first line. The second-generation builtins are read, or with
// firstGeneration those after the line kFirstGenerationSection (the second-generation ones again
// for a list without that line). False with the reason when the file cannot be read or a line is
// not a name and a count.
bool ReadBuiltinList(const std::string& path, Symbols* symbols, std::string* error, bool firstGeneration = false);

// "vmasm INPUT.asm -o OUTPUT.bin [--builtins FILE] [--code-list FILE]" (defaultBuiltinList: the
// list beside the runner when --builtins is not given; the code list beside the builtin list when
// --code-list is not). A call must name a builtin of the list, a script that the file defines
// (".function qvl_Script_NAME") or a compiled script of the code list, a script with or without its
// prefix; the datapack command binds the same names when it packs the file. Prints each entry
// point with its offset; returns 0, 1 when the file is not assembled or written, 2 for a wrong
// command line.
int RunCommand(int argc, const char* const* argv, const char* defaultBuiltinList);

}  // namespace vmasm
