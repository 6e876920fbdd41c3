// Game folders: bundle, save area and working_directory, computed on first use and cached.
#include "data/GameFolders.h"

#include <cstring>
#include <string>

#include "core/Console.h"
#include "data/Support.h"
#include "platform/fs.h"

namespace {

struct Folders {
  std::string gameFile;
  std::string bundle;
  bool bundleCached = false;
  std::string saveName;
  bool roaming = false;
  std::string save;
  bool saveCached = false;
  std::string workingDirectory;
};

Folders& State() {
  static Folders folders;
  return folders;
}

// A save name is one folder name: anything that could climb out of the
// application-data folder or into another game's folder is not usable.
bool IsUsableSaveName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

}  // namespace

void GameFolders_SetGameFile(const char* gameFile) {
  State().gameFile = gameFile ? gameFile : "";
  State().bundle.clear();
  State().bundleCached = false;
}

void GameFolders_SetSaveName(const char* saveName, bool roaming) {
  State().saveName = saveName ? saveName : "";
  State().roaming = roaming;
  State().save.clear();
  State().saveCached = false;
}

const char* GetBundleDirectory() {
  Folders& f = State();
  if (!f.bundleCached && !f.gameFile.empty()) {
    // A bare file name lies in the current folder, never at the root.
    std::string file = Support_FullPath(f.gameFile.c_str());
    f.bundle = file.substr(0, file.rfind('/') + 1);
    f.bundleCached = true;
  }
  return f.bundle.c_str();
}

const char* GetSavePrePend() {
  Folders& f = State();
  if (f.saveCached) return f.save.c_str();
  f.save.clear();
  if (!IsUsableSaveName(f.saveName)) return f.save.c_str();
  std::string folder = plat::Fs_KnownFolder(f.roaming ? plat::kFolderRoamingAppData : plat::kFolderLocalAppData);
  if (folder.empty()) return f.save.c_str();
  f.save = (folder == "/" ? "" : folder) + "/" + f.saveName + "/";
  f.saveCached = true;
  LoadConsole->Output("SavePrePend = %s\n", f.save.c_str());
  return f.save.c_str();
}

void GameFolders_SetWorkingDirectory(const char* folder) { State().workingDirectory = folder ? folder : ""; }
const char* GameFolders_GetWorkingDirectory() { return State().workingDirectory.c_str(); }
