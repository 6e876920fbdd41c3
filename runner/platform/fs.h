// Platform file system: entry kinds, folders, listings, emulated attributes, known folders (POSIX).
#pragma once
#include <compare>
#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

// What a path names. Fs_Kind(path, false) does not follow a final symbolic link.
enum FsKind : int { kFsMissing = 0, kFsFile = 1, kFsDirectory = 2, kFsSymlink = 3, kFsDevice = 4, kFsOther = 5 };
FsKind Fs_Kind(const char* path, bool followLinks);

bool Fs_IsDirectory(const char* path);  // follows links
bool Fs_IsFile(const char* path);       // a regular file; follows links
// Opens a regular file as std::fopen does (the same modes, "x" among them), and nothing else: a path
// that names a folder, a FIFO, a device or a socket (or a link to one) gives null, with errno EISDIR
// or EINVAL, without being opened (opening a FIFO waits for its other end; a device may act on it).
// The kind is looked at first and checked again on what was opened, so a path changed in between
// is refused too. A missing file is made by the modes that make one.
std::FILE* Fs_OpenFile(const char* path, const char* mode);
bool Fs_MakeDirectory(const char* path);
bool Fs_RemoveDirectory(const char* path);  // an empty folder
bool Fs_RemoveFile(const char* path);       // a file or a symbolic link itself
int Fs_Rename(const char* from, const char* to);  // 0 on success, as the C rename
// Flushes a C stream and its file's data to the disk; false when either fails.
bool Fs_FlushToDisk(std::FILE* file);
bool Fs_MakeWritable(const char* path);           // adds the owner's write permission
bool Fs_MakeReadOnly(const char* path);           // clears every write permission

// The process's current folder, no trailing separator except for "/"; empty on failure.
std::string Fs_CurrentDirectory();

// Calls visit(user, name, kind) for every entry of the folder, "." and ".."
// included, with the kind of the entry itself (links are not followed).
// Returning false from visit stops the walk. False when the folder cannot be read.
using FsVisit = bool (*)(void* user, const char* name, FsKind kind);
bool Fs_ListDirectory(const char* path, FsVisit visit, void* user);

// What a file or folder is, whatever path or link leads to it: its device and inode number (links
// followed). Fs_Identity is false when the path names nothing.
struct FsIdentity {
  uint64_t device = 0, inode = 0;
  auto operator<=>(const FsIdentity&) const = default;
};
bool Fs_Identity(const char* path, FsIdentity* identity);

// Windows attribute bits, emulated: read-only when nobody may write the entry,
// hidden when its name starts with '.', folder for folders, archive for
// regular files (Windows marks every new file so); system is never set.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
// False when the path does not exist; links are followed.
bool Fs_GetAttributes(const char* path, uint32_t* attributes);

// Wildcard match of one name: '*' and '?' as fnmatch reads them, case-sensitive,
// and a pattern ending in ".*" also matches names without that extension, so
// that "*.*" lists every file as it does on Windows.
bool Fs_WildcardMatch(const char* pattern, const char* name);

// True when opening `path` cannot leave the folder `root`: every existing
// component below root that is a symbolic link resolves inside root, and no
// link dangles. `path` must already lie lexically inside root.
bool Fs_StaysInside(const char* path, const char* root);

// Known folders, without trailing separator; empty when there is none.
enum FsKnownFolder : int {
  kFolderLocalAppData = 0,    // $XDG_DATA_HOME, else ~/.local/share
  kFolderRoamingAppData = 1,  // $XDG_CONFIG_HOME, else ~/.config
  kFolderTemp = 2,            // $TMPDIR, else /tmp
};
std::string Fs_KnownFolder(FsKnownFolder which);

}  // namespace plat
