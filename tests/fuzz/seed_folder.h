// The corpus folder a fuzz target writes its seeds into: the first argument libFuzzer was given
// that is not an option; null when there is none.
#pragma once

inline const char* FuzzSeedFolder(int argc, char** argv) {
  for (int k = 1; k < argc; ++k)
    if (argv[k][0] != '-') return argv[k];
  return nullptr;
}
