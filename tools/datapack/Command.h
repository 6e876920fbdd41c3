// Command: the datapack command line (datapack [-o OUTPUT] MANIFEST), shared by the executable and its tests.
#pragma once

namespace datapack {

// Packs the manifest into the output file ("data.win" unless -o names another). Errors go to
// standard error as "datapack: <reason>". Returns the exit code: 0 written, 1 refused or not
// written (no output file is left behind), 2 a bad command line.
int RunCommand(int argc, const char* const* argv);

}  // namespace datapack
