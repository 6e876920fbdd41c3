// Folders, file search, attributes and file names of the script file functions.
#include "data/File_Directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Memory_Manager.h"
#include "data/LoadSave.h"
#include "data/Support.h"
#include "data/Support_FileM.h"
#include "platform/fs.h"

namespace {

// Attribute bits the script functions report.
constexpr uint32_t kAttributeMask = 0x37;
constexpr uint32_t kFolderBit = plat::kAttrDirectory;

// FileFind_First gathers the whole result at once, and index is the name returned last. active
// stays set past the last name, until FileFind_Close.
struct Search {
  std::vector<std::string> names;
  size_t index = 0;
  bool active = false;
};

Search& TheSearch() {
  static Search search;
  return search;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Index of the last separator, or npos.
size_t LastSeparator(const std::string& s) {
  // The index is tested before it is lowered, so the unsigned counter stops after 0 and an empty
  // text goes straight to npos.
  for (size_t i = s.size(); i-- > 0;)
    if (IsSeparator(s[i])) return i;
  return std::string::npos;
}

// A folder is judged by the folder bit alone, other entries by the remaining bits. With mask 0 or
// 16 a hidden file (2) passes, since no other bit is asked for; with mask 1 it is left out, as 2 &
// 1 is 0.
bool Takes(uint32_t attributes, uint32_t mask) {
  if (attributes & kFolderBit) return (mask & kFolderBit) != 0;
  if ((mask & ~kFolderBit) == 0) return true;
  return (attributes & mask) != 0;
}

struct Listing {
  const std::string* pattern;
  std::vector<std::string> names;
};

bool CollectMatch(void* user, const char* name, plat::FsKind) {
  auto* l = static_cast<Listing*>(user);
  if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && plat::Fs_WildcardMatch(l->pattern->c_str(), name))
    l->names.emplace_back(name);
  return true;
}

void SearchFolder(const std::string& resolvedPattern, uint32_t mask, std::vector<std::string>* out) {
  if (resolvedPattern.empty()) return;
  size_t cut = resolvedPattern.rfind('/');
  if (cut == std::string::npos) return;
  // A cut at 0 means the pattern lies in the root, whose name would otherwise become an empty
  // text. The join below leaves the "/" out again to avoid "//name".
  std::string folder = cut == 0 ? "/" : resolvedPattern.substr(0, cut);
  std::string pattern = resolvedPattern.substr(cut + 1);
  if (pattern.empty()) return;
  Listing listing{&pattern, {}};
  if (!plat::Fs_ListDirectory(folder.c_str(), CollectMatch, &listing)) return;
  std::sort(listing.names.begin(), listing.names.end());
  for (const std::string& name : listing.names) {
    uint32_t attributes = 0;
    std::string path = (folder == "/" ? "" : folder) + "/" + name;
    if (!plat::Fs_GetAttributes(path.c_str(), &attributes)) continue;  // a dangling link
    if (!Takes(attributes & kAttributeMask, mask)) continue;
    // The first area searched keeps its place for a shared name. A name the mask rejected there
    // was never added, so the second area can still supply it.
    if (std::find(out->begin(), out->end(), name) == out->end()) out->push_back(name);
  }
}

// The folder of a bare file name found in the save area or the bundle.
bool FolderOfFoundFile(const char* name, std::string* folder) {
  std::string resolved;
  if (LoadSave_SaveFileExists(name)) resolved = LoadSave_ResolvedSave(name);
  else if (LoadSave_BundleFileExists(name)) resolved = LoadSave_ResolvedBundle(name);
  if (resolved.empty()) return false;
  char* dir = Support_GetDirectory(resolved.c_str(), false);
  *folder = dir;
  QV_FREE(dir);
  return true;
}

}  // namespace

bool Directory_ExistsInAreas(const char* name) {
  std::string save = LoadSave_ResolvedSaveToRead(name);
  if (!save.empty() && Directory_Exists(save.c_str())) return true;
  std::string bundle = LoadSave_ResolvedBundle(name);
  return !bundle.empty() && Directory_Exists(bundle.c_str());
}

bool Directory_CreateInSave(const char* name) {
  std::string save = LoadSave_ResolvedSave(name);
  return !save.empty() && Directory_CreatePath(save.c_str());
}

void Directory_DestroyInSave(const char* name) {
  std::string save = LoadSave_ResolvedSave(name);
  if (!save.empty()) Directory_DeleteTree(save.c_str());
}

uint32_t File_GetAttributes(const char* name) {
  uint32_t attributes = 0;
  std::string save = LoadSave_ResolvedSaveToRead(name);
  if (!save.empty() && plat::Fs_GetAttributes(save.c_str(), &attributes)) return attributes & kAttributeMask;
  std::string bundle = LoadSave_ResolvedBundle(name);
  if (!bundle.empty() && plat::Fs_GetAttributes(bundle.c_str(), &attributes)) return attributes & kAttributeMask;
  return 0;
}

std::string FileFind_First(const char* pattern, uint32_t mask) {
  Search& s = TheSearch();
  // Closing first means a search that finds nothing leaves no older names for FileFind_Next.
  FileFind_Close();
  if (!pattern || !*pattern) return std::string();
  std::vector<std::string> names;
  SearchFolder(LoadSave_ResolvedSaveToRead(pattern), mask, &names);
  SearchFolder(LoadSave_ResolvedBundle(pattern), mask, &names);
  if (names.empty()) return std::string();
  s.names = std::move(names);
  s.index = 0;
  s.active = true;
  return s.names[0];
}

// FileFind_First has already returned entry 0, so the index moves before the read. With 3 names
// this gives entries 1 and 2, then parks the index at 3, and further calls return an empty text.
std::string FileFind_Next() {
  Search& s = TheSearch();
  if (!s.active || s.index + 1 >= s.names.size()) {
    if (s.active) s.index = s.names.size();
    return std::string();
  }
  return s.names[++s.index];
}

void FileFind_Close() {
  Search& s = TheSearch();
  s.names.clear();
  s.names.shrink_to_fit();
  s.index = 0;
  s.active = false;
}

std::string Filename_Path(const char* path) {
  if (!path || !*path) return std::string();
  std::string p(path);
  size_t cut = LastSeparator(p);
  if (cut != std::string::npos) return p.substr(0, cut + 1);
  std::string folder;
  if (!FolderOfFoundFile(path, &folder)) return std::string();
  return folder + "/";
}

std::string Filename_Dir(const char* path) {
  if (!path || !*path) return std::string();
  std::string p(path);
  size_t cut = LastSeparator(p);
  std::string result;
  if (cut != std::string::npos) {
    result = p.substr(0, cut);
  } else if (!FolderOfFoundFile(path, &result)) {
    return std::string();
  }
  // "a//b" is cut to "a/" and loses the second separator too; a lone "/" is kept because it names
  // the root.
  if (result.size() >= 2 && IsSeparator(result.back())) result.pop_back();
  return result;
}

// A name with a dot is cut before its last one: "a.txt" with ".png" gives "a.png". Only a name
// without a dot gets one added, so "a" with "png" gives the same.
std::string Filename_ChangeExt(const char* path, const char* extension) {
  std::string p(path ? path : "");
  std::string ext(extension ? extension : "");
  size_t dot = p.rfind('.');
  if (dot != std::string::npos) return p.substr(0, dot) + ext;
  if (!ext.empty() && ext[0] != '.') p += '.';
  return p + ext;
}

std::string Environment_GetVariable(const char* name) {
  char* value = Support_GetEnv(name);
  if (!value) return std::string();
  std::string out(value);
  QV_FREE(value);
  return out;
}
