// Command: the datapack command line (datapack [-o OUTPUT] [--code-list FILE] [--builtins FILE] MANIFEST), shared by the executable and its tests.
#pragma once

namespace datapack {

// Packs the manifest into the output file ("data.win" unless -o names another). Errors go to
// standard error as "datapack: <reason>". Returns the exit code: 0 written, 1 refused or not
// written (no output file is left behind), 2 a bad command line. defaultCodeList: the runner's
// code list used when "--code-list" names none and the file exists (the executable passes the
// one its build writes beside the runner).
int RunCommand(int argc, const char* const* argv, const char* defaultCodeList = nullptr);

}  // namespace datapack
