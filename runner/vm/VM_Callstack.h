// VM_Callstack: debug_get_callstack over the running code: compiled frames and the bytecode
// activations with their in-VM calls, innermost first.
#pragma once

// Registers debug_get_callstack (the misc group, after the clipboard builtins).
void InitCallstackFunctions();
