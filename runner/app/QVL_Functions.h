// QVL_Functions: InitQVLFunctions, which runs every builtin registrar in the fixed group order.
#pragma once

// Prints each group name on the load console, runs the group's registrars in order, then "Fini\n".
// The order fixes the builtin indexes, so it must not change. Called by the game data's first
// pass at the header chunk.
void InitQVLFunctions();
// The registrars alone, in the same order, with nothing printed, loaded or started (the builtin
// list the build writes beside the runner).
void QVL_RegisterBuiltins();

// The group names in order, for tests: count and name of group i (null past the end).
int QVL_GroupCount();
const char* QVL_GroupName(int group);
