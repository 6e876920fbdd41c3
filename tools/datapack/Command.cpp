// Command: reads the manifest, builds the game data and writes it beside the target before renaming it into place.
#include "datapack/Command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "datapack/FontRaster.h"
#include "datapack/Manifest.h"

namespace datapack {

namespace {

constexpr const char* kUsage =
    "usage: datapack [-o OUTPUT] [--code-list FILE] [--builtins FILE] MANIFEST\n"
    "Packs the game described by the manifest MANIFEST (JSON) into a game data file.\n"
    "  -o OUTPUT    the game data file to write (default: data.win in the current folder)\n"
    "  --code-list FILE   the runner's compiled entries, as the build writes them beside the runner\n"
    "               (code_list.txt); the game data holds them all, so the manifest's \"code\" names\n"
    "               only what it uses. Default: the list of the runner this packer was built with,\n"
    "               when it exists; without one, \"code\" must list every compiled entry\n"
    "  --builtins FILE    the runner's builtin functions, as the build writes them beside the runner\n"
    "               (builtin_list.txt), which \"bytecode\" files call by name. Default: the\n"
    "               builtin_list.txt beside the code list, when it exists\n"
    "  -h, --help   prints this text\n"
    "  --builtin-font FONT OUTPUT   writes the runner's built-in font, rendered from the font file\n"
    "               FONT, as C++ source to OUTPUT (the build runs it)\n"
    "  --debug-font FONT OUTPUT     writes the debug overlay's bitmap font, rendered from FONT, as C++\n"
    "               source to OUTPUT (the build runs it)\n"
    "Files the manifest names (PNG images, shader sources, sounds) are read relative to its folder;\n"
    "audio-group files and streamed sounds are written beside OUTPUT.\n"
    "Exit codes: 0 packed, 1 the manifest or a file it names was refused, 2 wrong usage.\n";

// The runner's builtin list, as its build names it beside the code list.
constexpr const char* kBuiltinListName = "builtin_list.txt";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Writes beside the target and renames, so a failed write never leaves a cut-off file. A failure
// names the file, what it is when it is not the -o file itself (`role`), and the system's reason.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, const std::string& role) {
  const std::string temp = path + ".tmp";
  const auto fail = [&](int error) {
    std::fprintf(stderr, "datapack: cannot write %s%s: %s\n", path.c_str(), role.c_str(), std::strerror(error));
    std::remove(temp.c_str());
    return false;
  };
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (out == nullptr) return fail(errno);
  const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), out);
  int error = written == bytes.size() ? 0 : errno;
  if (std::fclose(out) != 0 && error == 0) error = errno;
  if (written != bytes.size() && error == 0) error = EIO;
  if (error != 0) return fail(error);
  if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  return true;
}

}  // namespace

int RunCommand(int argc, const char* const* argv, const char* defaultCodeList) {
  std::string output = "data.win";
  std::string manifest;
  std::string codeListFile;
  std::string builtinListFile;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "-help") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--builtin-font") == 0 || std::strcmp(argv[i], "--debug-font") == 0) {
      if (i + 2 >= argc) return Usage();
      std::string error;
      const bool debug = std::strcmp(argv[i], "--debug-font") == 0;
      if (!(debug ? WriteDebugFontSource : WriteBuiltinFontSource)(argv[i + 1], argv[i + 2], &error)) {
        std::fprintf(stderr, "datapack: %s\n", error.c_str());
        return 1;
      }
      return 0;
    }
    if (std::strcmp(argv[i], "-o") == 0) {
      if (++i >= argc) return Usage();
      output = argv[i];
    } else if (std::strcmp(argv[i], "--code-list") == 0) {
      if (++i >= argc) return Usage();
      codeListFile = argv[i];
    } else if (std::strcmp(argv[i], "--builtins") == 0) {
      if (++i >= argc) return Usage();
      builtinListFile = argv[i];
    } else if (argv[i][0] == '-' || !manifest.empty()) {
      return Usage();
    } else {
      manifest = argv[i];
    }
  }
  if (manifest.empty()) return Usage();

  // A list named on the command line must be readable; the default one is used when it exists.
  std::string error;
  CodeList codeList;
  bool haveList = false;
  if (codeListFile.empty() && defaultCodeList != nullptr && std::filesystem::is_regular_file(defaultCodeList))
    codeListFile = defaultCodeList;
  if (!codeListFile.empty()) {
    if (!ReadCodeListFile(codeListFile, &codeList, &error)) {
      std::fprintf(stderr, "datapack: %s\n", error.c_str());
      return 1;
    }
    haveList = true;
  }
  // The builtin list the build writes beside the code list goes with it.
  if (builtinListFile.empty() && !codeListFile.empty()) {
    const std::filesystem::path beside = std::filesystem::path(codeListFile).parent_path() / kBuiltinListName;
    if (std::filesystem::is_regular_file(beside)) builtinListFile = beside.string();
  }
  BuiltinList builtins;
  if (!builtinListFile.empty() && !ReadBuiltinListFile(builtinListFile, &builtins, &error)) {
    std::fprintf(stderr, "datapack: %s\n", error.c_str());
    return 1;
  }
  GameDescription game;
  if (!ReadManifestFile(manifest, &game, &error, haveList ? &codeList : nullptr,
                        builtinListFile.empty() ? nullptr : &builtins)) {
    std::fprintf(stderr, "datapack: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& warning : game.warnings) std::fprintf(stderr, "datapack: warning: %s\n", warning.c_str());
  std::vector<uint8_t> image;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> sideFiles;
  try {
    image = BuildGameData(game);
    sideFiles = BuildSideFiles(game);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "datapack: %s\n", e.what());
    return 1;
  }
  // Audio-group files and streamed sounds go beside the game data, written before it.
  const std::filesystem::path folder = std::filesystem::path(output).parent_path();
  const std::string beside = " (beside the -o file " + output + ")";
  for (const auto& [name, bytes] : sideFiles)
    if (!WriteWhole((folder / name).string(), bytes, beside)) return 1;
  // The debug-information file (line tables, instance-code names): the game file's name from its
  // last '.' on replaced by ".tddebug", where the runner looks for it (none when the name has no '.').
  if (game.debugFile) {
    const std::string base = std::filesystem::path(output).filename().string();
    if (const size_t dot = base.rfind('.'); dot != std::string::npos) {
      const std::string debugName = base.substr(0, dot) + ".tddebug";
      if (!WriteWhole((folder / debugName).string(), BuildDebugFile(*game.debugFile), beside)) return 1;
    }
  }
  if (!WriteWhole(output, image, " (the -o file)")) return 1;
  std::printf("datapack: wrote %s (%zu bytes)\n", output.c_str(), image.size());
  return 0;
}

}  // namespace datapack
