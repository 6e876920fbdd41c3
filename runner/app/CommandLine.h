// Command line: the options the runner reads at start-up.
#pragma once

// Reads the options that the started services need. Unknown tokens are left
// for the scripts (parameter_count, parameter_string).
void ParseCommandLine(int argc, const char* const* argv);
