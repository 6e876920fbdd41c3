// VM_Callstack: the running frames (compiled frames and the bytecode activations with their in-VM
// calls, innermost first) for errors, the crash report and debug_get_callstack.
#pragma once

struct BytecodeErrorSite;

// The runtime error report's site when the innermost running code is bytecode: its code entry's
// name and, with a line table and source text, the line and its text; false otherwise.
bool VM_BytecodeErrorSite(BytecodeErrorSite* site);

// Gives errors the interpreter's frames: the bytecode error site and the walk of every frame
// (ErrorNeighbours::bytecodeSite and collectFrames; VM_Install).
void VM_InstallCallstack();

// Registers debug_get_callstack (the misc group, after the clipboard builtins).
void InitCallstackFunctions();
