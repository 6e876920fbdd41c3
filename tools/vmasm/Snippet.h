// vmasm snippets: the debugger's packet form of an assembled expression (a watch or a breakpoint
// condition): the code with the names it refers to, for the runner to bind to its own ids.
#pragma once
#include <string>

#include "vmasm/Assembler.h"

namespace vmasm {

// {name, code, variable groups (kind 0), function groups, strings, string references}, each
// string as {u32 byte count with the NUL, bytes, NUL}. Function references point at the call's
// operand in the watch form and at the call word in the condition form, as the runner reads them.
std::string SnippetPacket(const Result& code, bool condition, const std::string& name = "watch");

}  // namespace vmasm
