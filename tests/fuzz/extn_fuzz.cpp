// Fuzz target: bytes as an EXTN chunk body at the start of a game data image (its offsets count
// from there) through Extension_Load and the defining pass on the null library table, then the
// package seam, the function look-up and dispatch over what was read; and the same bytes as a
// library file through Dynlib_Diagnose.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Console.h"
#include "data/GameData_Image.h"
#include "library/Function_Extension.h"
#include "platform/dynlib.h"
#include "vm/Extension_DLL.h"
#include "vm/Extension_Package.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

void Quiet(const char*) {}

std::string LibraryPath() {
  static const std::string path = "/tmp/extn_fuzz_" + std::to_string(::getpid()) + ".so";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    OutputConsole = &g_quiet;
    DebugConsole = &g_quiet;
    GameData_SetLoadErrorHandler(Quiet);
    plat::Dynlib_SetOps(&plat::Dynlib_NullOps());
    Extension_Install();
    return true;
  }();
  (void)ready;
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize(bytes.size() + 4, 0);  // room for the package count of an empty input
  GameDataImage image{bytes.data(), bytes.size()};
  if (Extension_Load(bytes.data(), uint32_t(bytes.size()), image)) {
    Extension_InitAll();
    for (int32_t p = 0; p < Extension_Count(); ++p) {
      const CExtensionPackage* package = Extension_Package(p);
      if (package == nullptr) continue;
      g_ExtensionNeighbours.find(package->name.c_str());
      ExtensionOption option;
      for (int32_t i = 0; g_ExtensionNeighbours.option(p, i, &option); ++i) {
        RValue value;
        RValue_InitUndefined(&value);
        Extension_GetOptionValue(&value, p, option.name);
        RValue_FreeIfManaged(&value);
      }
      for (const auto& file : package->files)
        for (const auto& f : file->functions) {
          const int32_t id = Extension_FindFunction(f->name.c_str());
          RValue result;
          RValue_InitUndefined(&result);
          Extension_CallFunction(nullptr, nullptr, id, 0, nullptr, &result);
          RValue_FreeIfManaged(&result);
        }
    }
  }
  Extension_Free();
  Extension_Install();
  DLL_FreeAll();

  if (FILE* f = std::fopen(LibraryPath().c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    (void)plat::Dynlib_Diagnose(LibraryPath().c_str());
  }
  return 0;
}
