// LoadSave: name resolution into the bundle and the save area, allow-lists and whole-file operations.
#include "data/LoadSave.h"

#include <climits>
#include <cstring>
#include <string>

#include "core/Console.h"
#include "core/JobManager.h"
#include "core/Memory_Manager.h"
#include "data/GameFolders.h"
#include "data/Support.h"
#include "data/Support_FileM.h"
#include "platform/fs.h"

bool LoadSave_UnrestrictedFiles = false;
AllowedPath* LoadSave_ReadAllowList = nullptr;
AllowedPath* LoadSave_WriteAllowList = nullptr;

namespace {

// Stream buffer of whole-file reads.
constexpr size_t kReadBufferBytes = 32 * 1024;

// A folder given with or without its trailing separator, as resolution compares it.
std::string FolderOf(const char* folder) {
  if (!folder || !*folder) return std::string();
  std::string f = Support_FullPath(folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

// True when path is the folder or lies below it; `rest` gets what follows the
// folder, without a leading separator. "/a/Game2" is not under "/a/Game".
bool IsUnder(const std::string& path, const std::string& folder, std::string* rest) {
  if (folder.empty()) return false;
  size_t n = folder.size();
  if (folder == "/") {
    if (path.empty() || path[0] != '/') return false;
    n = 1;
  } else if (path.compare(0, n, folder) != 0 || (path.size() > n && path[n] != '/')) {
    return false;
  }
  if (rest) {
    size_t at = n;
    while (at < path.size() && path[at] == '/') ++at;
    *rest = path.substr(at);
  }
  return true;
}

std::string Join(const std::string& folder, const std::string& rest) {
  std::string out = folder == "/" ? "/" : folder + "/";
  return out + rest;
}

int Emit(char* out, int capacity, const std::string& result) {
  if (!out || capacity <= 0) return -1;
  // A path that does not fit is refused whole rather than cut into another name.
  if (result.size() + 1 > static_cast<size_t>(capacity)) {
    out[0] = 0;
    return -1;
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
  return 0;
}

// Re-rooted results must not leave the area through a symbolic link.
std::string Confine(const std::string& result, const std::string& area) {
  return plat::Fs_StaysInside(result.c_str(), area.c_str()) ? result : std::string();
}

std::string ResolveBundle(const char* name) {
  std::string full = Support_FullPath(name);
  std::string cwd = FolderOf(plat::Fs_CurrentDirectory().c_str());
  std::string bundle = FolderOf(GetBundleDirectory());
  std::string wd = FolderOf(GameFolders_GetWorkingDirectory());
  std::string rest;
  if (!bundle.empty()) {
    if (IsUnder(full, bundle, nullptr)) return Confine(full, bundle);
    if (IsUnder(full, cwd, &rest)) return Confine(Join(bundle, rest), bundle);
    if (IsUnder(full, wd, &rest)) return Confine(Join(bundle, rest), bundle);
  }
  if (LoadSave_UnrestrictedFiles || LoadSave_IsPathAllowed(LoadSave_ReadAllowList, full.c_str())) return full;
  return std::string();
}

std::string ResolveSave(const char* name, bool report) {
  std::string full = Support_FullPath(name);
  std::string cwd = FolderOf(plat::Fs_CurrentDirectory().c_str());
  std::string save = FolderOf(GetSavePrePend());
  std::string wd = FolderOf(GameFolders_GetWorkingDirectory());
  bool allowed = LoadSave_IsPathAllowed(LoadSave_WriteAllowList, full.c_str());
  std::string rest, result;
  bool inArea = false;
  // Without a save folder there is no save area: nothing is re-rooted, so
  // nothing can land beside the game or anywhere else unconfined.
  if (!save.empty()) {
    // A name already in the save area stays, so that resolving twice lands
    // on the same file even when the current folder holds the save area.
    if (IsUnder(full, save, nullptr)) {
      result = full, inArea = true;
    } else if (IsUnder(full, cwd, &rest) || IsUnder(full, wd, &rest)) {
      result = Join(save, rest), inArea = true;
    }
  }
  if (inArea) {
    if (!plat::Fs_StaysInside(result.c_str(), save.c_str())) {
      if (report) DebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
      return std::string();
    }
    if (allowed && report) DebugConsole->Output("Warning! Save location - redirected to: '%s'\n", result.c_str());
    return result;
  }
  if (LoadSave_UnrestrictedFiles || allowed) return full;
  if (report) DebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
  return std::string();
}

std::string ResolvedBundle(const char* name) {
  char out[kLoadSavePathMax];
  if (LoadSave_ResolveBundlePath(out, sizeof(out), name) != 0) return std::string();
  return out;
}

std::string ResolvedSave(const char* name) {
  char out[kLoadSavePathMax];
  if (LoadSave_ResolveSavePath(out, sizeof(out), name) != 0) return std::string();
  return out;
}

// The save area's side of a read, which looks there before the bundle: its refusal is only worth a
// message when the bundle refuses the name too, since a name the read allow-list holds (a file
// chosen in an open dialog) is read from where it lies.
std::string ResolvedSaveToRead(const char* name) {
  char out[kLoadSavePathMax];
  const bool report = ResolvedBundle(name).empty();
  if (LoadSave_ResolveSavePath(out, sizeof(out), name, report) != 0) return std::string();
  return out;
}

struct AsyncRead {
  std::string path;
  LoadSaveReadCallback callback;
  void* user;
};

void AsyncReadJob(void* data) {
  auto* job = static_cast<AsyncRead*>(data);
  int32_t size = 0;
  void* bytes = job->path.empty() ? nullptr : LoadSave_ReadWholeFile(job->path.c_str(), &size);
  job->callback(bytes, bytes ? size : 0, job->user);
  delete job;
}

}  // namespace

const char* LoadSave_AllowPath(AllowedPath** list, const char* path, int32_t prefix) {
  if (!list || !path) return nullptr;
  auto* entry = static_cast<AllowedPath*>(QV_ALLOC(sizeof(AllowedPath)));
  entry->path = MemoryManager::StrDup(path);
  entry->prefix = prefix;
  entry->next = *list;
  *list = entry;
  return entry->path;
}

static bool PrefixMatches(const char* entry, const char* path) {
  size_t n = std::strlen(entry);
  if (std::strncmp(path, entry, n) != 0) return false;
  // A folder prefix covers the folder and what lies below it, not its namesakes.
  return n == 0 || entry[n - 1] == '/' || path[n] == 0 || path[n] == '/';
}

bool LoadSave_IsPathAllowed(const AllowedPath* list, const char* fullPath) {
  if (!fullPath) return false;
  for (const AllowedPath* e = list; e; e = e->next) {
    // Exact entries compare exactly: two names that differ in case are two files here.
    if (e->prefix ? PrefixMatches(e->path, fullPath) : std::strcmp(e->path, fullPath) == 0) return true;
  }
  return false;
}

bool LoadSave_IsPathAllowedPrefix(const AllowedPath* list, const char* fullPath) {
  if (!fullPath) return false;
  for (const AllowedPath* e = list; e; e = e->next)
    if (e->prefix && PrefixMatches(e->path, fullPath)) return true;
  return false;
}

void LoadSave_ClearAllowLists() {
  for (AllowedPath** list : {&LoadSave_ReadAllowList, &LoadSave_WriteAllowList}) {
    while (AllowedPath* e = *list) {
      *list = e->next;
      QV_FREE(e->path);
      QV_FREE(e);
    }
  }
}

int LoadSave_ResolveBundlePath(char* out, int capacity, const char* name) {
  if (out && capacity > 0) out[0] = 0;
  if (!name) return -1;
  return Emit(out, capacity, ResolveBundle(name));
}

std::string LoadSave_ResolvedBundle(const char* name) {
  char out[kLoadSavePathMax];
  if (LoadSave_ResolveBundlePath(out, sizeof(out), name) != 0) return std::string();
  return out;
}

std::string LoadSave_ResolvedSave(const char* name) {
  char out[kLoadSavePathMax];
  if (LoadSave_ResolveSavePath(out, sizeof(out), name) != 0) return std::string();
  return out;
}

std::string LoadSave_ResolvedSaveToRead(const char* name) { return ResolvedSaveToRead(name); }

std::string LoadSave_LocalFileIdentity(const char* name) {
  std::string path = ResolvedSaveToRead(name);
  if (path.empty() || !LoadSave_FileExists(path.c_str())) path = ResolvedBundle(name);
  plat::FsIdentity id;
  if (path.empty() || !plat::Fs_Identity(path.c_str(), &id)) return std::string();
  return std::to_string(id.device) + ":" + std::to_string(id.inode);
}

int LoadSave_ResolveSavePath(char* out, int capacity, const char* name, bool report) {
  if (out && capacity > 0) out[0] = 0;
  if (!name || !*name) return -1;
  return Emit(out, capacity, ResolveSave(name, report));
}

FILE* LoadSave_OpenCrtFile(const char* path, const char* mode) {
  if (!path || !*path || !mode) return nullptr;
  // Regular files only: a folder opens for reading on Linux, a FIFO waits for a writer, a device
  // may act on being opened; the runner treats them all as files it cannot open.
  return plat::Fs_OpenFile(path, mode);
}

bool LoadSave_FileExists(const char* path) {
  FILE* f = LoadSave_OpenCrtFile(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool LoadSave_BundleFileExists(const char* name) {
  std::string path = ResolvedBundle(name);
  return !path.empty() && LoadSave_FileExists(path.c_str());
}

bool LoadSave_SaveFileExists(const char* name) {
  std::string path = ResolvedSaveToRead(name);
  return !path.empty() && LoadSave_FileExists(path.c_str());
}

void* LoadSave_ReadWholeFile(const char* path, int32_t* size) {
  FILE* f = LoadSave_OpenCrtFile(path, "rb");
  if (!f) return nullptr;
  std::setvbuf(f, nullptr, _IOFBF, kReadBufferBytes);
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  // Sizes are 32-bit throughout the file layer.
  if (length < 0 || length > INT32_MAX - 1 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return nullptr;
  }
  auto* data = static_cast<char*>(QV_ALLOC(static_cast<uint64_t>(length) + 1));
  size_t got = std::fread(data, 1, static_cast<size_t>(length), f);
  std::fclose(f);
  data[got] = 0;
  if (size) *size = static_cast<int32_t>(got);
  return data;
}

void* LoadSave_ReadBundleFile(const char* name, int32_t* size) {
  std::string path = ResolvedBundle(name);
  return path.empty() ? nullptr : LoadSave_ReadWholeFile(path.c_str(), size);
}

void* LoadSave_ReadSaveFile(const char* name, int32_t* size) {
  std::string path = ResolvedSaveToRead(name);
  return path.empty() ? nullptr : LoadSave_ReadWholeFile(path.c_str(), size);
}

bool LoadSave_ReadBundleFileAsync(const char* name, LoadSaveReadCallback callback, void* user) {
  if (!name || !callback || !g_pJobManager) return false;
  // Resolution reads the allow-lists and the current folder: it stays on this thread.
  auto* job = new AsyncRead{ResolvedBundle(name), callback, user};
  if (g_pJobManager->AddJob(AsyncReadJob, 0, job, -1, nullptr, 0, false) < 0) {
    delete job;
    return false;
  }
  return true;
}

bool (*LoadSave_BeforeReplaceHook)(const char* tempPath) = nullptr;

LoadSaveReplace LoadSave_ReplaceFile(const char* path, const void* bytes, int32_t length) {
  LoadSave_CreateFolderOf(path);
  // The bytes go to a file beside the final name and replace it only once they are on the disk:
  // a crash or a full disk leaves the previous file whole, never a truncated one.
  const std::string temp = std::string(path) + ".tmp";
  plat::Fs_RemoveFile(temp.c_str());  // a leftover of an interrupted save (or a link) is not followed
  FILE* f = LoadSave_OpenCrtFile(temp.c_str(), "wbx");
  if (!f) return LoadSaveReplace::kNotCreated;
  bool ok = true;
  if (length > 0 && bytes) ok = std::fwrite(bytes, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
  if (ok) ok = plat::Fs_FlushToDisk(f);
  if (std::fclose(f) != 0) ok = false;
  if (ok && LoadSave_BeforeReplaceHook != nullptr) ok = LoadSave_BeforeReplaceHook(temp.c_str());
  if (ok) ok = plat::Fs_Rename(temp.c_str(), path) == 0;
  if (!ok) plat::Fs_RemoveFile(temp.c_str());
  return ok ? LoadSaveReplace::kWritten : LoadSaveReplace::kFailed;
}

bool LoadSave_WriteSaveFile(const char* name, const void* bytes, int32_t length) {
  std::string path = ResolvedSave(name);
  return !path.empty() && LoadSave_ReplaceFile(path.c_str(), bytes, length) == LoadSaveReplace::kWritten;
}

bool LoadSave_DeleteSaveFile(const char* name) {
  std::string path = ResolvedSave(name);
  return !path.empty() && plat::Fs_RemoveFile(path.c_str());
}

void LoadSave_CreateFolderOf(const char* path) {
  if (!path) return;
  const char* cut = std::strrchr(path, '/');
  if (!cut) cut = std::strrchr(path, '\\');
  if (!cut) return;
  std::string folder(path, static_cast<size_t>(cut - path));
  if (!folder.empty()) Directory_CreatePath(folder.c_str());
}
