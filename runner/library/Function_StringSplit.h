// Function_StringSplit: the string builtins that build one string from many values (concat, join),
// cut a string into an array (split), trim white space or affixes, test prefixes and suffixes and
// call a function per character, and their registrar.
#pragma once
#include <cstdint>

// An array range by offset and length (either may be negative, -1 meaning the last element): the
// elements start, start + step, ... of count steps; indexes at or past the length are left out.
struct ArrayRangeWalk {
  int64_t start;
  int64_t step;   // +1 or -1
  int64_t count;  // 0: nothing to walk
};
ArrayRangeWalk ArrayRange_Resolve(double offset, double length, int64_t arrayLength);

// Registers the builtins in table order (a part of the maths group's registrar).
void InitStringSplitFunctions();
