// Function_StringSplit: the string builtins that build one string from many values (concat, join),
// cut a string into an array (split), trim white space or affixes, test prefixes and suffixes and
// call a function per character, and their registrar.
#pragma once
#include <cstdint>

// Registers the builtins in table order (a part of the maths group's registrar).
void InitStringSplitFunctions();
