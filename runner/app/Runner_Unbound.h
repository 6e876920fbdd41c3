// Runner_Unbound: the load's console lines about compiled names that bind to nothing.
#pragma once

// Once the game data is bound: one output-console line for each called-function name
// (QVL_FUNCTION) that binds to no builtin, extension function or script of the game data and that a
// source file of a folder of the game's own compiled code declares; such a call is an error when it
// runs.
void Runner_ReportUnboundNames();
