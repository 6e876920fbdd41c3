// GameData_Load: the game file, "options.ini" and the debug file read at start-up; PrepareGame; the release at shutdown.
#include "data/GameData_Load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Info.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Script_Main.h"
#include "core/Variable_Names.h"
#include "data/GameData_Bind.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_DebugInfo.h"
#include "data/GameFolders.h"
#include "data/IniFile.h"
#include "data/LoadSave.h"
#include "data/Options_Main.h"
#include "platform/dialog.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

constexpr size_t kMessageBytes = 1024;  // "Unable to find game!!: %s" is formatted into this
constexpr const char kOptionsIniName[] = "/options.ini";

struct LoadState {
  std::string namedFile;  // from the command line
  bool headless = false;
  std::string gameFile;   // the file chosen and read
  uint8_t* image = nullptr;  // memory-manager block: the file and one NUL
  size_t size = 0;
  std::unique_ptr<IniFile> optionsIni;
};
LoadState g_load;

// The tables of the compiled scripts; core's code entries and scripts keep pointing at this
// record, so it is cleared rather than freed at shutdown.
CompiledScriptInfo g_compiledInfo{};

// The folder part of a name, up to its last '/' (else its last '\'); npos when it has none.
size_t LastSeparator(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash != std::string::npos ? slash : name.rfind('\\');
}

// Shown once; "-noerrors" keeps it out of a dialog, as it does a damaged file's error.
[[noreturn]] void CannotFindGame(const std::string& name) {
  char message[kMessageBytes];
  std::snprintf(message, sizeof message, "Unable to find game!!: %s", name.c_str());
  (g_bShowErrorDialog ? plat::Dialog_Ops() : plat::Dialog_NullOps()).messageBox("", message, true);
  std::exit(1);
}

// Reads the whole file with the guard NUL that LoadSave's whole-file reads add. resolved: name is
// the bundle's resolved path already.
uint8_t* ReadGameFile(const std::string& name, bool fromBundle, bool resolved, size_t* size) {
  int32_t length = 0;
  void* bytes = resolved     ? LoadSave_ReadWholeFile(name.c_str(), &length)
                : fromBundle ? LoadSave_ReadBundleFile(name.c_str(), &length)
                             : LoadSave_ReadSaveFile(name.c_str(), &length);
  *size = bytes ? size_t(length) : 0;
  return static_cast<uint8_t*>(bytes);
}

void ReadOptionsIni(const std::string& gameFile) {
  const size_t sep = LastSeparator(gameFile);
  if (sep == std::string::npos) return;
  const std::string path = gameFile.substr(0, sep) + kOptionsIniName;
  LoadConsole->Output("Checking if INIFile exists at %s\n", path.c_str());
  if (!plat::Fs_IsFile(path.c_str())) return;
  LoadConsole->Output("INIFile %s Exists, loading....\n", path.c_str());
  int32_t length = 0;
  char* text = static_cast<char*>(LoadSave_ReadWholeFile(path.c_str(), &length));
  g_load.optionsIni = std::make_unique<IniFile>();
  g_load.optionsIni->LoadFromString(text ? text : "");
  MemoryManager::Free(text);
  OptionsIni_Read(*g_load.optionsIni);
}

void ReadDebugFile(const std::string& gameFile) {
  const std::string name = DebugInfo_FileNameFor(gameFile.c_str());
  if (name.empty() || !LoadSave_BundleFileExists(name.c_str())) return;
  int32_t length = 0;
  void* bytes = LoadSave_ReadBundleFile(name.c_str(), &length);
  if (!bytes) return;
  DebugInfo_Load(static_cast<const uint8_t*>(bytes), size_t(length), name.c_str());  // keeps a copy
  MemoryManager::Free(bytes);
}

}  // namespace

void GameData_SetGameFileName(const char* name) { g_load.namedFile = name ? name : ""; }
void GameData_SetHeadless(bool headless) { g_load.headless = headless; }

void RunnerLoadGame() {
  LoadConsole->Output("RunnerLoadGame: %s\n", g_load.namedFile.c_str());
  Code_InitCompiledScriptInfo(&g_compiledInfo);
  GameData_SetCompiledInfo(&g_compiledInfo);
  GameData_State().codeCount = uint32_t(g_compiledInfo.scriptCount);
  Code_SetCodeRecordCount(g_compiledInfo.scriptCount);

  std::string name;
  bool fromBundle = true;
  bool bundlePathResolved = false;  // name is the bundle's resolved path of the file
  if (g_compiledInfo.embeddedGameData != nullptr) {
    name = plat::Process_ExecutablePath();
  } else if (!g_load.namedFile.empty()) {
    name = g_load.namedFile;
    // The bundle is the game file's own folder: set it before asking whether the file is there.
    GameFolders_SetGameFile(name.c_str());
    char resolved[kLoadSavePathMax];
    // Resolved once: a file there is read by that path, which the bundle has already confined.
    if (LoadSave_ResolveBundlePath(resolved, sizeof resolved, name.c_str()) == 0 && resolved[0] != '\0' &&
        LoadSave_FileExists(resolved)) {
      name = resolved;
      bundlePathResolved = true;
    } else {
      // A file the save area does not hold either is reported once as missing, without the save
      // area's own refusal of a name outside it (before the header there is no save area yet).
      if (LoadSave_ResolveSavePath(resolved, sizeof resolved, name.c_str(), /*report=*/false) != 0 ||
          resolved[0] == '\0' || !LoadSave_FileExists(resolved))
        CannotFindGame(name);
      name = resolved;
      LoadConsole->Output("not in bundle\n");
      fromBundle = false;
    }
  } else {
    // Without a display there is no open-file dialog to ask with; both ways end as a cancel.
    std::exit(1);
  }
  LoadConsole->Output("RunnerLoadGame() - %s\n", name.c_str());
  g_load.gameFile = name;
  GameFolders_SetGameFile(name.c_str());
  GameFolders_SetWorkingDirectory(GetBundleDirectory());
  LoadConsole->Output("TDG Game launching. Game file: %s\n", name.c_str());

  g_load.optionsIni.reset();
  DebugInfo_Free();
  ReadOptionsIni(name);
  ReadDebugFile(name);

  LoadConsole->Output("Reading File %s\n", name.c_str());
  Variable_OwnLoadedNames();  // before the image the tables may borrow from goes
  MemoryManager::Free(g_load.image);
  g_load.image = nullptr;
  g_load.size = 0;
  if (g_compiledInfo.embeddedGameData != nullptr) {
    // Loading patches the image, so the executable's own copy is duplicated with its guard byte.
    g_load.size = g_compiledInfo.embeddedGameDataLength;
    g_load.image = static_cast<uint8_t*>(MemoryManager::Alloc(g_load.size + 1, __FILE__, __LINE__, true));
    std::memcpy(g_load.image, g_compiledInfo.embeddedGameData, g_load.size);
  } else {
    g_load.image = ReadGameFile(name, fromBundle, bundlePathResolved, &g_load.size);
    if (g_load.image)
      LoadConsole->Output("Loaded File %s(%d)\n", name.c_str(), int(g_load.size));
    else
      OutputConsole->Output("FAILED to load File %s\n", name.c_str());
  }
  if (!g_load.image) CannotFindGame(name);
  if (GameData_IsForm(g_load.image, g_load.size)) LoadConsole->Output("IFF wad found\n");
}

uint8_t* GameData_Image() { return g_load.image; }
size_t GameData_ImageSize() { return g_load.size; }
const char* GameData_GameFile() { return g_load.gameFile.c_str(); }
IniFile* GameData_OptionsIni() { return g_load.optionsIni.get(); }

bool PrepareGame() {
  // The other preparation steps (audio, game state, timelines, objects, sequences) belong to
  // subsystems that have not joined the runner yet.
  OutputConsole->Output("Script_Prepare() \n");
  if (!Script_Prepare()) {
    plat::Dialog_Ops().messageBox("", "Failed to compile the scripts.", true);
    return false;
  }
  OutputConsole->Output("Finished PrepareGame() \n");
  return true;
}

void Runner_FreeGameData() {
  GameData_FreeLoadState();
  GameData_SetCompiledInfo(nullptr);
  g_compiledInfo = CompiledScriptInfo{};
  MemoryManager::Free(g_load.image);
  g_load.image = nullptr;
  g_load.size = 0;
  g_load.optionsIni.reset();
  g_load.gameFile.clear();
}
