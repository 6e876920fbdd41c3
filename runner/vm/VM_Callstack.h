// VM_Callstack: debug_get_callstack over the running code: compiled frames and the bytecode
// activations with their in-VM calls, innermost first.
#pragma once

struct BytecodeErrorSite;

// The runtime error report's site when the innermost running code is bytecode: its code entry's
// name and, with a line table and source text, the line and its text; false otherwise.
bool VM_BytecodeErrorSite(BytecodeErrorSite* site);

// Registers debug_get_callstack (the misc group, after the clipboard builtins).
void InitCallstackFunctions();
