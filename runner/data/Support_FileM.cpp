// File-system and process utilities over the platform fs and process layers.
#include "data/Support_FileM.h"

#include <algorithm>
#include <cstring>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Timing.h"
#include "data/Support.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

// A waiting launch looks at the child this often, pumping messages meanwhile.
constexpr int64_t kLaunchPollMicros = 50000;
// Longest temporary-folder text taken from the environment.
constexpr size_t kTempDirectoryMax = 256;

std::string g_tempDirectory;

// The caller owns the result: size() + 1 bytes from QV_ALLOC, terminator included, so even an
// empty text is a real allocation that has to be released.
char* Dup(const std::string& s) {
  auto* out = static_cast<char*>(QV_ALLOC(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

struct TreeWalk {
  std::vector<std::pair<std::string, plat::FsKind>> entries;
};

// Listing callback; user is the TreeWalk of the folder being listed. "." and ".." are left out
// because DeleteTreeContents would otherwise recurse into the same folder or climb into its
// parent.
bool CollectEntry(void* user, const char* name, plat::FsKind kind) {
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
  static_cast<TreeWalk*>(user)->entries.emplace_back(name, kind);
  return true;
}

// Lists the folder into memory first and deletes afterwards, so the listing is not running while
// its entries disappear. A subfolder is emptied by the recursive call before it is removed itself.
// The folder passed in stays for the caller to remove, and after a false return the entries
// already deleted remain deleted.
bool DeleteTreeContents(const std::string& folder) {
  // Entries of a folder without write permission cannot be removed.
  plat::Fs_MakeWritable(folder.c_str());
  TreeWalk walk;
  if (!plat::Fs_ListDirectory(folder.c_str(), CollectEntry, &walk)) return false;
  for (const auto& [name, kind] : walk.entries) {
    std::string path = folder + "/" + name;
    if (kind == plat::kFsDirectory) {
      if (!DeleteTreeContents(path) || !plat::Fs_RemoveDirectory(path.c_str())) return false;
    } else {
      // Only entries listed as plain files are made writable; the other kinds go straight to
      // Fs_RemoveFile.
      if (kind == plat::kFsFile) plat::Fs_MakeWritable(path.c_str());
      if (!plat::Fs_RemoveFile(path.c_str())) return false;
    }
  }
  return true;
}

}  // namespace

bool Directory_Exists(const char* path) { return path && plat::Fs_IsDirectory(path); }

// Works from the deepest missing parent downwards. For "/data/x/y" with only "/data" present, the
// call recurses to "/data/x" and then to "/data", which exists; x and then y are made as the calls
// return.
bool Directory_CreatePath(const char* path) {
  if (!path || !*path) return false;
  std::string p(path);
  if (IsSeparator(p.back())) p.pop_back();
  if (p.size() <= 2 || Directory_Exists(p.c_str())) return true;
  char* parent = Support_GetDirectory(p.c_str(), false);
  bool ok = true;
  // A path that is its own parent cannot be shortened any further, so the recursion has to end
  // here.
  if (p == parent) {
    QV_FREE(parent);
    return true;
  }
  // A bare relative name has an empty parent and is made directly in the current folder.
  if (*parent) ok = Directory_CreatePath(parent);
  QV_FREE(parent);
  if (!ok) return false;
  // Another creator may have won the race; what counts is that it exists.
  return plat::Fs_MakeDirectory(p.c_str()) || Directory_Exists(p.c_str());
}

bool Directory_DeleteTree(const char* path) {
  if (!path || !*path) return false;
  std::string p(path);
  while (p.size() > 1 && IsSeparator(p.back())) p.pop_back();
  // Trailing separators are stripped before this check because POSIX systems resolve "link/" to
  // the folder behind the link, which would hide that the path is a link.
  if (plat::Fs_Kind(p.c_str(), false) != plat::kFsDirectory) return false;
  if (!DeleteTreeContents(p)) return false;
  return plat::Fs_RemoveDirectory(p.c_str());
}

bool File_Exists(const char* path) {
  plat::FsKind kind = plat::Fs_Kind(path, true);
  return kind != plat::kFsMissing && kind != plat::kFsDirectory && kind != plat::kFsDevice;
}

int File_Rename(const char* oldName, const char* newName) {
  if (!oldName || !newName) return -1;
  return plat::Fs_Rename(oldName, newName);
}

char* Filename_GetDrive(const char* name) {
  // The tests run left to right, so for a null, empty or one-character name nothing past the
  // terminator is read.
  if (name && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
    return Dup(std::string(name, 2));
  return Dup("");
}

char* Filename_GetExtension(const char* name) {
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  return Dup(dot ? dot : "");
}

char* Filename_GetName(const char* name) {
  if (!name) return Dup("");
  const char* start = name;
  // Both separators count wherever they occur: "a\b/c.txt" gives "c.txt", and a name ending in a
  // separator gives "".
  for (const char* p = name; *p; ++p)
    if (IsSeparator(*p)) start = p + 1;
  return Dup(start);
}

char* WorkingDirectory_Get() { return Dup(plat::Fs_CurrentDirectory()); }

void TempDirectory_Init() {
  g_tempDirectory = plat::Fs_KnownFolder(plat::kFolderTemp);
  if (g_tempDirectory.empty() || g_tempDirectory.size() > kTempDirectoryMax) g_tempDirectory = "/tmp";
}

char* TempDirectory_Get() { return Dup(g_tempDirectory); }

// The parameters -a "b c" x"y z" give three tokens: -a, b c and xy z, because a quote in the
// middle of a token does not end it. Runs of blanks give no empty tokens, and an unclosed quote
// makes the rest of the text one token.
std::vector<std::string> LaunchProcess_SplitArguments(const char* arguments) {
  std::vector<std::string> out;
  if (!arguments) return out;
  std::string token;
  bool quoted = false, inToken = false;
  for (const char* p = arguments; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      inToken = true;  // "" is an empty argument
    } else if ((*p == ' ' || *p == '\t') && !quoted) {
      if (inToken) out.push_back(token);
      token.clear();
      inToken = false;
    } else {
      token += *p;
      inToken = true;
    }
  }
  if (inToken) out.push_back(token);
  return out;
}

// Only wait == 1 blocks until the child ends; other values return as soon as it has started. A
// null program fails, while an empty one selects this executable.
bool LaunchProcess(const char* program, const char* arguments, const char* folder, int wait) {
  if (!program) return false;
  std::string prog(program);
  std::string workingFolder(folder ? folder : "");
  if (prog.empty()) {
    prog = plat::Process_ExecutablePath();
    if (prog.empty()) return false;
    workingFolder = plat::Fs_CurrentDirectory() + workingFolder;
    DebugConsole->Output("Setting workingdir to %s\n", workingFolder.c_str());
  } else if (prog[0] != '/') {
    // The child changes folder before it starts: a relative program is taken from ours.
    prog = Support_FullPath(prog.c_str());
  }
  // The program itself goes first, as argv[0] by convention, and the split parameters follow in
  // order.
  std::vector<std::string> argv{prog};
  for (std::string& a : LaunchProcess_SplitArguments(arguments)) argv.push_back(std::move(a));

  const plat::ProcessOps& ops = plat::Process_Ops();
  int error = 0;
  plat::ProcessHandle* process = ops.spawn(argv, workingFolder, &error);
  if (!process) {
    DebugConsole->Output("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(error));
    return false;
  }
  if (wait == 1) {
    int exitCode = 0;
    // The precise wait pumps the window messages while it waits.
    while (ops.running(process, &exitCode)) Timing_WaitMicroseconds(kLaunchPollMicros, true);
  }
  // The handle is given up whether or not the child was waited for; an exit code seen during the
  // wait is not passed on.
  ops.release(process);
  return true;
}
