// Platform file system over POSIX: stat, mkdir, readdir, fnmatch, realpath and the XDG folders.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace plat {

// Answers path questions and does file operations over POSIX calls, mostly reporting failure as
// false, null, an empty string or kFsMissing. Mode bits and directory entry types are both reduced
// to the same FsKind values, so a listing and a direct query agree on what an entry is. The
// opening and containment functions combine several system calls, and there the order of the steps
// matters. No state is kept between calls, so each answer describes the disk only at the moment it
// was asked.
static FsKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return kFsFile;
  if (S_ISDIR(mode)) return kFsDirectory;
  if (S_ISLNK(mode)) return kFsSymlink;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return kFsDevice;
  return kFsOther;
}

static FsKind KindOfEntryType(unsigned char type) {
  switch (type) {
    case DT_REG: return kFsFile;
    case DT_DIR: return kFsDirectory;
    case DT_LNK: return kFsSymlink;
    case DT_CHR:
    case DT_BLK: return kFsDevice;
    default: return kFsOther;
  }
}

FsKind Fs_Kind(const char* path, bool followLinks) {
  if (!path || !*path) return kFsMissing;
  struct stat st;
  // stat follows a final link and reports its target, so a dangling link counts as missing here,
  // while lstat reports the link itself.
  int rc = followLinks ? stat(path, &st) : lstat(path, &st);
  if (rc != 0) return kFsMissing;
  return KindOfMode(st.st_mode);
}

bool Fs_IsDirectory(const char* path) { return Fs_Kind(path, true) == kFsDirectory; }
bool Fs_IsFile(const char* path) { return Fs_Kind(path, true) == kFsFile; }

std::FILE* Fs_OpenFile(const char* path, const char* mode) {
  if (path == nullptr || *path == 0 || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const auto refuse = [](mode_t kind) {
    errno = S_ISDIR(kind) ? EISDIR : EINVAL;
    return static_cast<std::FILE*>(nullptr);
  };
  struct stat before;
  // A failed stat is let through, because the path may be a new file that the w and a modes are
  // about to create.
  if (stat(path, &before) == 0 && !S_ISREG(before.st_mode)) return refuse(before.st_mode);
  int flags = 0;
  switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  const bool both = std::strchr(mode, '+') != nullptr;
  // The mode letters become open flags: "w+x" gives O_CREAT, O_TRUNC, O_RDWR and O_EXCL, so it
  // fails if the file already exists.
  flags |= both ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  // Not blocking while it opens: a FIFO put in the path's place since the look opens at once (or
  // fails) and is refused below, instead of waiting for a writer.
  const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // Zeroed so that a failed fstat leaves a mode of 0, which refuse turns into EINVAL.
  struct stat opened{};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    const mode_t kind = opened.st_mode;
    close(fd);
    // refuse runs after close, so the errno the caller sees is not one left by close.
    return refuse(kind);
  }
  // O_NONBLOCK was wanted only for the open; it is cleared here so the stream has an ordinary
  // descriptor.
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  // fdopen takes the access letters alone.
  const char* access = mode[0] == 'r' ? (both ? "r+" : "r") : mode[0] == 'w' ? (both ? "w+" : "w") : (both ? "a+" : "a");
  std::FILE* file = fdopen(fd, access);
  // On success the stream owns the descriptor and fclose closes it; only a failed fdopen leaves it
  // to be closed here.
  if (file == nullptr) close(fd);
  return file;
}

bool Fs_MakeDirectory(const char* path) { return path && mkdir(path, 0777) == 0; }
bool Fs_RemoveDirectory(const char* path) { return path && rmdir(path) == 0; }
bool Fs_RemoveFile(const char* path) { return path && unlink(path) == 0; }
int Fs_Rename(const char* from, const char* to) { return std::rename(from, to); }

bool Fs_FlushToDisk(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  // fflush must come first: it hands the stream's buffer to the kernel, and fsync writes out only
  // what the kernel already has.
  return fsync(fileno(file)) == 0;
}

bool Fs_MakeWritable(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return false;
  // The mask 07777 drops the file type bits and keeps the permission and special bits, so 0444
  // becomes 0644. Links are refused above because chmod would change their target.
  return chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool Fs_MakeReadOnly(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return false;
  return chmod(path, st.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string Fs_CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
    if (errno != ERANGE) return std::string();
    // ERANGE means only that the buffer was too small, so it doubles and tries again; any other
    // error ends the loop with an empty string.
    buffer.resize(buffer.size() * 2);
  }
}

bool Fs_ListDirectory(const char* path, FsVisit visit, void* user) {
  DIR* dir = opendir(path);
  if (!dir) return false;
  int fd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    // The entry's type as the folder records it; a file system that does not record it is asked.
    FsKind kind = KindOfEntryType(e->d_type);
    struct stat st;
    // The lookup is relative to the open folder, so no full path has to be built. If it fails, the
    // kind stays kFsOther.
    if (e->d_type == DT_UNKNOWN && fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = KindOfMode(st.st_mode);
    if (!visit(user, e->d_name, kind)) break;
  }
  closedir(dir);
  return true;
}

bool Fs_Identity(const char* path, FsIdentity* identity) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  identity->device = uint64_t(st.st_dev);
  identity->inode = uint64_t(st.st_ino);
  return true;
}

bool Fs_GetAttributes(const char* path, uint32_t* attributes) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  uint32_t bits = 0;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) bits |= kAttrReadOnly;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  // The name comes from the path as given, not from a link's target. A read-only regular file
  // called ".cfg" gets 0x1, 0x2 and 0x20, together 0x23.
  if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) bits |= kAttrHidden;
  if (S_ISDIR(st.st_mode)) bits |= kAttrDirectory;
  if (S_ISREG(st.st_mode)) bits |= kAttrArchive;
  *attributes = bits;
  return true;
}

bool Fs_WildcardMatch(const char* pattern, const char* name) {
  if (fnmatch(pattern, name, 0) == 0) return true;
  size_t n = std::strlen(pattern);
  // "*.*" does not match "README" at first, but its stem "*" does; likewise "save.*" also accepts
  // plain "save".
  if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*') {
    std::string stem(pattern, n - 2);
    return fnmatch(stem.c_str(), name, 0) == 0;
  }
  return false;
}

static bool RealPath(const char* path, std::string* out) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) return false;
  *out = resolved;
  std::free(resolved);
  return true;
}

static bool IsUnder(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  // The character after the root must be a separator, so "/a/bc" is not under "/a/b". The root "/"
  // is handled above because it already ends in one.
  return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

bool Fs_StaysInside(const char* path, const char* root) {
  std::string lexicalRoot(root);
  while (lexicalRoot.size() > 1 && lexicalRoot.back() == '/') lexicalRoot.pop_back();
  std::string p(path);
  if (!IsUnder(p, lexicalRoot)) return false;
  std::string realRoot;
  // A root that does not exist yet holds nothing, so nothing below it can be a link.
  if (!RealPath(lexicalRoot.c_str(), &realRoot)) return Fs_Kind(lexicalRoot.c_str(), false) == kFsMissing;
  // Two positions advance together: at walks the path as written, while current is the resolved
  // folder reached so far. For root "/save/" and path "/save/a/b", at starts at 5 and the
  // components are "a" and "b".
  std::string current = realRoot;
  size_t at = lexicalRoot.size();
  while (at < p.size()) {
    while (at < p.size() && p[at] == '/') ++at;
    if (at >= p.size()) break;
    size_t end = p.find('/', at);
    if (end == std::string::npos) end = p.size();
    std::string component = p.substr(at, end - at);
    at = end;
    std::string candidate = current == "/" ? "/" + component : current + "/" + component;
    struct stat st;
    if (lstat(candidate.c_str(), &st) != 0) return true;  // the rest will be made by us, inside
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      // A dangling link would let a write create its target wherever it points.
      if (!RealPath(candidate.c_str(), &target) || !IsUnder(target, realRoot)) return false;
      // Later components are looked up where the link really leads, not under the link's own name.
      current = target;
    } else {
      current = candidate;
    }
  }
  return true;
}

static std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (passwd* pw = getpwuid(getuid())) {
    // pw_dir belongs to the C library; returning it as a std::string copies it.
    if (pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  }
  return std::string();
}

static std::string EnvOrHome(const char* variable, const char* homeRelative) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore relative values.
  if (value && value[0] == '/') return value;
  std::string home = HomeDirectory();
  if (home.empty()) return std::string();
  // homeRelative brings its own leading slash: "/home/u" and "/.config" give "/home/u/.config".
  return home + homeRelative;
}

std::string Fs_KnownFolder(FsKnownFolder which) {
  std::string folder;
  switch (which) {
    case kFolderLocalAppData: folder = EnvOrHome("XDG_DATA_HOME", "/.local/share"); break;
    case kFolderRoamingAppData: folder = EnvOrHome("XDG_CONFIG_HOME", "/.config"); break;
    case kFolderTemp: {
      const char* tmp = std::getenv("TMPDIR");
      folder = (tmp && *tmp) ? tmp : "/tmp";
      break;
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace plat
