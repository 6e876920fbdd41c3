// Tests of folders, file search and attributes, file names, environment, parameters and process launch.
#include <vector>

#include "core/Memory_Manager.h"
#include "data/Support.h"
#include "data/Support_FileM.h"
#include "data_fixture.h"
#include "platform/process.h"

namespace {

using DirectoryTest = FileAreaTest;

// Copies a returned text and then releases its buffer through QV_FREE, so pass only results the
// caller owns. Null becomes "<null>", which keeps a missing text distinct from an empty one in
// comparisons.
std::string Take(char* text) {
  std::string s = text ? text : "<null>";
  if (text) QV_FREE(text);
  return s;
}

// An empty name is the end mark that stops the loop. FileFind_Next takes no handle, so the search
// position is held behind the calls and two searches must not be interleaved.
std::vector<std::string> SearchAll(const char* pattern, uint32_t mask) {
  std::vector<std::string> names;
  for (std::string n = FileFind_First(pattern, mask); !n.empty(); n = FileFind_Next()) names.push_back(n);
  return names;
}

TEST_F(DirectoryTest, FoldersAreCreatedAndDestroyedOnlyInTheSaveArea) {
  fs::create_directories(bundle / "levels");
  EXPECT_TRUE(Directory_ExistsInAreas("levels"));  // bundle folders count
  EXPECT_FALSE(Directory_ExistsInAreas("nothing"));
  EXPECT_TRUE(Directory_CreateInSave("a/b/"));
  EXPECT_TRUE(fs::is_directory(save / "a" / "b"));
  EXPECT_TRUE(Directory_ExistsInAreas("a/b"));
  // An absolute path outside the save area is refused, and the next check shows that no folder was
  // made before the refusal.
  EXPECT_FALSE(Directory_CreateInSave((outside / "made").c_str()));
  EXPECT_FALSE(fs::exists(outside / "made"));

  // "levels" exists only in the bundle, so destroying it must leave the bundle folder standing.
  Directory_DestroyInSave("levels");
  EXPECT_TRUE(fs::is_directory(bundle / "levels"));
  // "a" still contains "b", so this succeeds only if the removal is recursive.
  Directory_DestroyInSave("a");
  EXPECT_FALSE(fs::exists(save / "a"));
}

TEST_F(DirectoryTest, TreeDeletionRemovesReadOnlyEntriesAndNeverFollowsLinks) {
  // These files are the targets of the links placed inside the tree. Their text is read back at
  // the end, so a deletion that went through a link would show up.
  Write(outside / "precious.txt", "keep");
  fs::create_directories(outside / "victim");
  Write(outside / "victim" / "inner.txt", "keep");
  fs::path tree = save / "tree";
  Write(tree / "ro.txt", "r");
  Write(tree / "sub" / "deeper" / "f.txt", "f");
  fs::permissions(tree / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Removing an entry needs write permission on its folder, not on the file. Without write
  // permission on "deeper", f.txt can't be unlinked by an ordinary user until the deletion
  // restores it.
  fs::permissions(tree / "sub" / "deeper", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_symlink(outside / "precious.txt", tree / "file.lnk");
  // The link to a folder sits one level down, so the check for links has to be made at each depth
  // and not just for the top folder.
  fs::create_directory_symlink(outside / "victim", tree / "sub" / "dir.lnk");

  Directory_DestroyInSave("tree");
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(Read(outside / "precious.txt"), "keep");
  EXPECT_EQ(Read(outside / "victim" / "inner.txt"), "keep");

  // A folder that is itself a link is refused, its target left alone.
  fs::create_directory_symlink(outside / "victim", save / "link");
  EXPECT_FALSE(Directory_DeleteTree((save / "link").c_str()));
  EXPECT_TRUE(fs::exists(outside / "victim" / "inner.txt"));
}

TEST_F(DirectoryTest, FileAndFolderTestsTellThemApart) {
  Write(save / "f.txt", "x");
  EXPECT_TRUE(File_Exists((save / "f.txt").c_str()));
  EXPECT_FALSE(File_Exists(save.c_str()));
  EXPECT_FALSE(Directory_Exists((save / "f.txt").c_str()));
  EXPECT_TRUE(Directory_Exists(save.c_str()));
  // /dev/null exists but is a device, so mere existence is not enough for File_Exists.
  EXPECT_FALSE(File_Exists("/dev/null"));
}

TEST_F(DirectoryTest, CreatePathMakesEveryMissingParent) {
  // The trailing slash marks "two" as a folder to be made too, not as a file name to be cut off.
  std::string deep = (outside / "one" / "two").string() + "/";
  EXPECT_TRUE(Directory_CreatePath(deep.c_str()));
  EXPECT_TRUE(fs::is_directory(outside / "one" / "two"));
  EXPECT_TRUE(Directory_CreatePath(deep.c_str()));  // already there
  EXPECT_FALSE(Directory_CreatePath(""));
  EXPECT_FALSE(Directory_CreatePath(nullptr));
  Write(outside / "plain", "x");
  // "plain" is a regular file, so no folder can be created below it and the call has to report
  // failure.
  EXPECT_FALSE(Directory_CreatePath((outside / "plain" / "sub").c_str()));
}

TEST_F(DirectoryTest, SearchListsSaveAreaNamesFirstAndEachNameOnce) {
  Write(save / "b.sav", "");
  Write(save / "shared.sav", "");
  Write(bundle / "a.sav", "");
  Write(bundle / "shared.sav", "");
  Write(bundle / "other.txt", "");
  // The result is not sorted as a whole: the save area gives b.sav and shared.sav, then the bundle
  // adds a.sav. The bundle's shared.sav is dropped because that name was already listed.
  EXPECT_EQ(SearchAll("*.sav", 0), (std::vector<std::string>{"b.sav", "shared.sav", "a.sav"}));
  EXPECT_EQ(FileFind_Next(), "");
  // Asking again after the end keeps giving the empty name instead of restarting the search.
  EXPECT_EQ(FileFind_Next(), "");
  FileFind_Close();
  EXPECT_EQ(FileFind_Next(), "");
  EXPECT_EQ(FileFind_First("*.none", 0), "");
}

TEST_F(DirectoryTest, SearchFiltersByAttributes) {
  fs::create_directories(save);
  Write(save / "plain.txt", "");
  Write(save / ".hidden", "");
  Write(save / "noext", "");
  Write(save / "locked.txt", "");
  // All three write bits are taken away, which makes the file count as read-only.
  fs::permissions(save / "locked.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directories(save / "folder");
  struct Case {
    const char* pattern;
    uint32_t mask;
    std::vector<std::string> names;
  };
  // Bit 16 adds folders to the files, while bits 1 (read-only) and 2 (hidden) narrow the files to
  // those that have the attribute. So 1 | 16 gives locked.txt plus "folder", though the folder is
  // not read-only. Mask 0 lists files of each sort but no folders. The names are expected in byte
  // order, with ".hidden" ahead of the letters.
  const Case cases[] = {
      {"*", 0, {".hidden", "locked.txt", "noext", "plain.txt"}},
      {"*", 16, {".hidden", "folder", "locked.txt", "noext", "plain.txt"}},
      {"*", 2, {".hidden"}},
      {"*", 1, {"locked.txt"}},
      {"*", 1 | 16, {"folder", "locked.txt"}},
      // "*.*" also lists names without a dot, as Windows does.
      {"*.*", 0, {".hidden", "locked.txt", "noext", "plain.txt"}},
      {"*.txt", 0, {"locked.txt", "plain.txt"}},
      {"p?ain.*", 0, {"plain.txt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchAll(c.pattern, c.mask), c.names) << c.pattern << " mask " << c.mask;
}

TEST_F(DirectoryTest, AttributesComeFromTheSaveAreaThenTheBundle) {
  Write(save / "ro.txt", "");
  fs::permissions(save / "ro.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Write(bundle / "game.txt", "");
  fs::create_directories(bundle / "dir");
  struct Case {
    const char* name;
    uint32_t attributes;
  };
  // 0x20 marks a file, 0x10 a folder and 0x01 read-only, so ro.txt gives 0x20 + 0x01 = 0x21. A
  // name found in neither area gives 0.
  for (Case c : {Case{"ro.txt", 0x21}, Case{"game.txt", 0x20}, Case{"dir", 0x10}, Case{"missing", 0}})
    EXPECT_EQ(File_GetAttributes(c.name), c.attributes) << c.name;
  EXPECT_EQ(File_GetAttributes("ro.txt") & 1u, 1u);
  EXPECT_EQ(File_GetAttributes("game.txt") & 1u, 0u);
}

TEST_F(DirectoryTest, FileNameTextFunctions) {
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
    const char* drive;
    const char* path_;
    const char* dir;
  };
  // The extension starts at the last dot of the whole path, even one in a folder name:
  // "my.folder/file" gives ".folder/file". The path keeps its closing separators and the folder
  // drops them, so "a//b" gives "a//" and "a", and "/x" gives "/" and an empty text.
  const Case cases[] = {
      {"C:\\a\\b.txt", "b.txt", ".txt", "C:", "C:\\a\\", "C:\\a"},
      {"dir/sub/file.tar.gz", "file.tar.gz", ".gz", "", "dir/sub/", "dir/sub"},
      {"my.folder/file", "file", ".folder/file", "", "my.folder/", "my.folder"},
      {"a//b", "b", "", "", "a//", "a"},
      {"/x", "x", "", "", "/", ""},
  };
  for (const Case& c : cases) {
    // Name, extension and drive come back as buffers to be freed, hence Take. The path and folder
    // functions below are compared directly.
    EXPECT_EQ(Take(Filename_GetName(c.path)), c.name) << c.path;
    EXPECT_EQ(Take(Filename_GetExtension(c.path)), c.ext) << c.path;
    EXPECT_EQ(Take(Filename_GetDrive(c.path)), c.drive) << c.path;
    EXPECT_EQ(Filename_Path(c.path), c.path_) << c.path;
    EXPECT_EQ(Filename_Dir(c.path), c.dir) << c.path;
  }
  struct Ext {
    const char* path;
    const char* ext;
    const char* result;
  };
  // With a dot present, everything from the last one on is replaced by the new extension as given,
  // so "png" yields "a/bpng". Without a dot one is inserted if the extension lacks it. In "v1.2/b"
  // the last dot belongs to the folder, so the cut loses "/b" and leaves "v1.x".
  for (Ext e : {Ext{"a/b.txt", ".png", "a/b.png"}, Ext{"a/b.txt", "png", "a/bpng"}, Ext{"a/b", "png", "a/b.png"},
                Ext{"a/b", ".png", "a/b.png"}, Ext{"a/b", "", "a/b"}, Ext{"v1.2/b", ".x", "v1.x"}})
    EXPECT_EQ(Filename_ChangeExt(e.path, e.ext), e.result) << e.path << " " << e.ext;
}

TEST_F(DirectoryTest, BareNamesTakeTheFolderOfTheFoundFile) {
  Write(bundle / "only_bundle.txt", "");
  Write(save / "saved.txt", "");
  // A name without a separator carries no folder, so the answer is the folder where the file is
  // found. If it is found nowhere, the answer is empty.
  EXPECT_EQ(Filename_Path("only_bundle.txt"), bundle.string() + "/");
  EXPECT_EQ(Filename_Dir("only_bundle.txt"), bundle.string());
  EXPECT_EQ(Filename_Path("saved.txt"), save.string() + "/");
  EXPECT_EQ(Filename_Path("nowhere.txt"), "");
  EXPECT_EQ(Filename_Dir("nowhere.txt"), "");
  EXPECT_EQ(Filename_Path(""), "");
}

TEST_F(DirectoryTest, EnvironmentAndParameters) {
  setenv("FILES_TEST_VARIABLE", "value here", 1);
  EXPECT_EQ(Environment_GetVariable("FILES_TEST_VARIABLE"), "value here");
  unsetenv("FILES_TEST_VARIABLE");
  EXPECT_EQ(Environment_GetVariable("FILES_TEST_VARIABLE"), "");
  // The two lookups report an unset variable differently: an empty text above, null here.
  EXPECT_EQ(Support_GetEnv("FILES_TEST_VARIABLE"), nullptr);

  const char* tokens[] = {"runner", "-game", "data.win"};
  // The count includes the program name at index 0, so three tokens give the valid indexes 0 to 2,
  // and 3 and -1 give null.
  CommandLine_SetParams(3, tokens);
  EXPECT_EQ(CommandLine_ParamCount(), 3);
  EXPECT_EQ(Take(CommandLine_GetParam(1)), "-game");
  EXPECT_EQ(CommandLine_GetParam(3), nullptr);
  EXPECT_EQ(CommandLine_GetParam(-1), nullptr);
  // The tokens are local to this test, so the parameters are reset before the array goes away.
  CommandLine_SetParams(0, nullptr);
}

TEST(SupportTest, DirectoryOfAPath) {
  struct Case {
    const char* path;
    bool keep;
    const char* result;
  };
  // The flag decides whether the closing separator stays. For "/b" that separator is all there is,
  // so the result is "/" or empty.
  for (Case c : {Case{"C:\\a\\b.txt", true, "C:\\a\\"}, Case{"C:\\a\\b.txt", false, "C:\\a"}, Case{"b.txt", true, ""},
                 Case{"a/b/c", false, "a/b"}, Case{"/b", false, ""}, Case{"/b", true, "/"}})
    EXPECT_EQ(Take(Support_GetDirectory(c.path, c.keep)), c.result) << c.path << " " << c.keep;
}

TEST(SupportTest, NextPowerOfTwo) {
  struct Case {
    uint32_t n, result;
  };
  // Powers of two and 0 map to themselves. Above 0x80000000 no larger power fits in 32 bits, and
  // the result is 0.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{5, 8}, Case{8, 8}, Case{0x80000000u, 0x80000000u}, Case{0x80000001u, 0}})
    EXPECT_EQ(Support_NextPowerOfTwo(c.n), c.result) << c.n;
}

TEST(SupportTest, WideToNarrowKeepsTheLowBytes) {
  // Only the low byte of each unit survives: 0x0169 becomes 0x69 and 0x20AC becomes 0xAC. The
  // final 0 ends the text.
  const uint16_t wide[] = {'h', 0x0169, 0x20AC, 0};
  EXPECT_EQ(Take(Support_WideToNarrow(wide)), std::string("h\x69\xAC"));
}

TEST(SupportTest, FullPathFoldsDotsAndSeparators) {
  struct Case {
    const char* name;
    const char* full;
  };
  // In the first case "." vanishes and ".." removes "b". Backslashes turn into slashes, a closing
  // separator is kept, ".." at the root stays at the root and doubled slashes shrink to one.
  for (Case c : {Case{"/a/./b/../c", "/a/c"}, Case{"\\a\\b\\", "/a/b/"}, Case{"/../..", "/"}, Case{"//a//b", "/a/b"}})
    EXPECT_EQ(Support_FullPath(c.name), c.full) << c.name;
}

// Launches are recorded instead of started.
std::vector<std::string> g_launchArgv;
std::string g_launchFolder;
bool g_launchFails = false;
// The arguments are stored before the failure check, so a failed launch also overwrites the
// previous record.
plat::ProcessHandle* RecordSpawn(const std::vector<std::string>& argv, const std::string& folder, int* error) {
  g_launchArgv = argv;
  g_launchFolder = folder;
  if (g_launchFails) {
    *error = 2;
    return nullptr;
  }
  // The address only serves as a non-null handle. The two functions below ignore it, so it is
  // never read as a process.
  static int token;
  return reinterpret_cast<plat::ProcessHandle*>(&token);
}
// Reports the process as already finished with code 0, so a launch that waits does not hang.
bool RecordRunning(plat::ProcessHandle*, int* code) {
  *code = 0;
  return false;
}
void RecordRelease(plat::ProcessHandle*) {}
const plat::ProcessOps kRecordOps = {RecordSpawn, RecordRunning, RecordRelease};

TEST_F(DirectoryTest, LaunchPassesAnArgumentVector) {
  // The replacement is global. It must be undone at the end, or the later test that runs a real
  // program would start nothing.
  plat::Process_SetOps(&kRecordOps);
  g_launchFails = false;
  // Blanks split the text and double quotes hold words together. Semicolons and single quotes are
  // ordinary characters, so "a;rm" stays one argument and '' arrives as two quote characters.
  EXPECT_TRUE(LaunchProcess("/opt/game/tool", "-x \"two words\" a;rm -rf ~ ''", "/w", 0));
  EXPECT_EQ(g_launchArgv,
            (std::vector<std::string>{"/opt/game/tool", "-x", "two words", "a;rm", "-rf", "~", "''"}));
  EXPECT_EQ(g_launchFolder, "/w");
  // A relative program is looked up below the bundle, and an empty argument text adds no empty
  // argument.
  EXPECT_TRUE(LaunchProcess("tools/helper", "", "/w", 0));
  EXPECT_EQ(g_launchArgv, (std::vector<std::string>{bundle.string() + "/tools/helper"}));

  // An empty program name launches the runner's own executable again. In that case the folder is
  // appended to the bundle path, whereas "/w" above was passed on unchanged.
  EXPECT_TRUE(LaunchProcess("", "-game other.win", "/sub", 1));
  EXPECT_EQ(g_launchArgv, (std::vector<std::string>{plat::Process_ExecutablePath(), "-game", "other.win"}));
  EXPECT_EQ(g_launchFolder, bundle.string() + "/sub");
  // The comparison covers the whole console, so it also shows that the two launches before this
  // one printed nothing.
  EXPECT_EQ(console.text, "Setting workingdir to " + bundle.string() + "/sub\n");

  g_launchFails = true;
  console.text.clear();
  EXPECT_FALSE(LaunchProcess("/nothing", nullptr, nullptr, 0));
  EXPECT_EQ(console.text, "CreateProcess() failed with error code: 0x2\n");
  // Null is a failure, unlike the empty program name, which means the runner itself.
  EXPECT_FALSE(LaunchProcess(nullptr, "", "", 0));
  plat::Process_SetOps(nullptr);
}

TEST_F(DirectoryTest, LaunchedProgramSeesEachArgumentWhole) {
  // touch makes one file per argument; no shell ever reads the text.
  ASSERT_TRUE(fs::exists("/usr/bin/touch"));
  // The names are relative, so the files land in the given working folder. The last argument 1
  // waits for the program to end; without that the checks below could run too early.
  EXPECT_TRUE(LaunchProcess("/usr/bin/touch", "\"one two\" three \"a;touch b\"", outside.c_str(), 1));
  EXPECT_TRUE(fs::exists(outside / "one two"));
  EXPECT_TRUE(fs::exists(outside / "three"));
  EXPECT_TRUE(fs::exists(outside / "a;touch b"));
  EXPECT_FALSE(fs::exists(outside / "b"));
  EXPECT_FALSE(fs::exists(outside / "one"));
}

TEST(TempDirectoryTest, FollowsTmpdir) {
  // The pointer from getenv may become invalid once setenv runs, so the value is copied now.
  // Afterwards "old" is only tested for null.
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp/", 1);
  // The folder is worked out here and not on each request, so this call has to follow every change
  // of TMPDIR.
  TempDirectory_Init();
  EXPECT_EQ(Take(TempDirectory_Get()), "/var/tmp");
  unsetenv("TMPDIR");
  TempDirectory_Init();
  EXPECT_EQ(Take(TempDirectory_Get()), "/tmp");
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  // Runs once more so that later tests see the folder of the restored environment.
  TempDirectory_Init();
}

}  // namespace
