// Support utilities: environment, folder of a path, power-of-two rounding, wide-to-narrow copy, parameters.
#pragma once
#include <cstdint>
#include <string>

// A memory-manager copy of the variable's value, or null when it is not set.
char* Support_GetEnv(const char* name);

// A new memory-manager string: the path up to its last '\' or '/', with that
// separator when keepSeparator is set; "" when there is no separator or the
// result would be empty.
char* Support_GetDirectory(const char* path, bool keepSeparator);

// The absolute form of a name, as the runner compares paths: '\' read as '/',
// relative names taken from the current folder, "." and ".." folded, repeated
// separators merged; a trailing separator is kept. Needs no file to exist.
std::string Support_FullPath(const char* name);

// The smallest power of two >= n; 0 for 0 and for n above 2^31.
uint32_t Support_NextPowerOfTwo(uint32_t n);

// A new memory-manager string of the low byte of every 16-bit unit.
char* Support_WideToNarrow(const uint16_t* text);

// The command-line tokens the scripts see (parameter_count, parameter_string),
// set once by the command-line parser at start-up.
void CommandLine_SetParams(int count, const char* const* tokens);
int CommandLine_ParamCount();
// A memory-manager copy of token i, or null out of range.
char* CommandLine_GetParam(int index);
