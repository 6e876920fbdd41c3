// Tests of path confinement, allow-lists, whole-file operations and in-memory files.
#include <condition_variable>
#include <mutex>

#include "core/JobManager.h"
#include "core/Memory_Manager.h"
#include "data/LoadSaveFOpen.h"
#include "data_fixture.h"

namespace {

using LoadSaveTest = FileAreaTest;

TEST_F(LoadSaveTest, NamesResolveIntoTheirAreaAndEscapesAreRefused) {
  // This folder's path starts with the bundle's path as plain text. The last row below uses it to
  // show that a match must end at a separator.
  fs::create_directories(root / "bundle2");
  struct Case {
    std::string name;
    std::string bundleResult;  // "" = refused
    std::string saveResult;
  };
  const std::string b = bundle.string(), s = save.string();
  // Dots are worked out before the area is checked: "./sub/../a.txt" becomes "a.txt" and passes,
  // while "sub/../../outside/x" climbs one level above the area and is refused. The areas are not
  // alike: an absolute bundle name is moved into the save area when saving, but an absolute save
  // name is refused as a bundle name.
  const Case cases[] = {
      {"a.txt", b + "/a.txt", s + "/a.txt"},
      {"sub/b.txt", b + "/sub/b.txt", s + "/sub/b.txt"},
      {"sub\\c.txt", b + "/sub/c.txt", s + "/sub/c.txt"},
      {"./sub/../a.txt", b + "/a.txt", s + "/a.txt"},
      {b + "/a.txt", b + "/a.txt", s + "/a.txt"},
      {s + "/q.txt", "", s + "/q.txt"},
      {"../outside/x", "", ""},
      {"sub/../../outside/x", "", ""},
      {"../../../../../../../../etc/passwd", "", ""},
      {(outside / "x").string(), "", ""},
      {"/etc/passwd", "", ""},
      // A sibling whose name extends the game folder's is not inside it.
      {(root / "bundle2" / "x").string(), "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bundle(c.name.c_str()), c.bundleResult) << c.name;
    EXPECT_EQ(Save(c.name.c_str()), c.saveResult) << c.name;
  }
}

TEST_F(LoadSaveTest, OnlySaveResolutionPrintsItsRefusal) {
  std::string name = (outside / "x").string();
  // The bundle goes first, with the console checked in between, so that the message can only come
  // from the save resolution.
  EXPECT_EQ(Bundle(name.c_str()), "");
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(Save(name.c_str()), "");
  EXPECT_EQ(console.text, "Error! not allowing file operation with filename '" + name + "'.\n");
}

TEST_F(LoadSaveTest, MissingNamesGiveMinusOne) {
  // Filled beforehand, so that the empty string afterwards proves that a failed call clears the
  // buffer.
  char out[64] = "junk";
  EXPECT_EQ(LoadSave_ResolveBundlePath(out, sizeof(out), nullptr), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(LoadSave_ResolveSavePath(out, sizeof(out), nullptr), -1);
  EXPECT_EQ(LoadSave_ResolveSavePath(out, sizeof(out), ""), -1);
  // A result that does not fit is refused whole, never cut into another name.
  char tiny[8] = "junk";
  // The name "a.txt" alone would fit into 8 bytes; the full path with the save folder in front
  // does not.
  EXPECT_EQ(LoadSave_ResolveSavePath(tiny, sizeof(tiny), "a.txt"), -1);
  EXPECT_STREQ(tiny, "");
}

TEST_F(LoadSaveTest, NamesUnderTheCurrentFolderOrWorkingDirectoryAreReRooted) {
  // The working directory is outside both areas, so a relative name that followed it would land in
  // the wrong place.
  fs::current_path(outside);
  EXPECT_EQ(Bundle("a.txt"), (bundle / "a.txt").string());
  EXPECT_EQ(Save("a.txt"), (save / "a.txt").string());
  EXPECT_EQ(Bundle((bundle / "w.txt").c_str()), (bundle / "w.txt").string());
  // An absolute name inside the bundle keeps its part below the game folder, "w.txt", and gets the
  // save folder in front.
  EXPECT_EQ(Save((bundle / "w.txt").c_str()), (save / "w.txt").string());
}

TEST_F(LoadSaveTest, ResolvingAResolvedNameLandsOnTheSameFile) {
  // The current folder holds both areas, as when the runner starts from a home folder.
  fs::current_path(root);
  // The result lies below the current folder too. If that folder were cut off first, a second
  // resolution would nest the save path inside itself, so a name already in its area must come
  // back unchanged.
  std::string once = Save("a.txt");
  EXPECT_EQ(once, (save / "a.txt").string());
  EXPECT_EQ(Save(once.c_str()), once);
  std::string bundled = Bundle("a.txt");
  EXPECT_EQ(bundled, (bundle / "a.txt").string());
  EXPECT_EQ(Bundle(bundled.c_str()), bundled);
}

TEST_F(LoadSaveTest, WithoutASaveNameNothingIsUnconfined) {
  // A save name must be one plain folder name: empty, dot names and names with either kind of
  // slash are all refused.
  for (const char* saveName : {"", ".", "..", "../Escape", "a/b", "a\\b"}) {
    GameFolders_SetSaveName(saveName, false);
    // The save prefix is empty now. Every absolute path starts with an empty prefix, so the checks
    // below make sure that this means "refuse everything" and not "allow everything".
    EXPECT_STREQ(GetSavePrePend(), "") << saveName;
    EXPECT_EQ(Save("a.txt"), "") << saveName;
    EXPECT_EQ(Save((outside / "x").c_str()), "") << saveName;
    EXPECT_EQ(Save("/etc/passwd"), "") << saveName;
    EXPECT_FALSE(LoadSave_WriteSaveFile("a.txt", "x", 1)) << saveName;
  }
  // The refused writes must not have fallen back to the game folder. Reading from the bundle goes
  // on working without a save area.
  EXPECT_FALSE(fs::exists(bundle / "a.txt"));
  EXPECT_EQ(Bundle("a.txt"), (bundle / "a.txt").string());
}

TEST_F(LoadSaveTest, SaveFolderComesFromTheKnownFolders) {
  EXPECT_EQ(std::string(GetSavePrePend()), save.string() + "/");
  fs::path config = root / "config";
  // The variable is set before the save name, so that the new folder is built from it. With true
  // as the second argument the save folder lies under the configuration folder.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  GameFolders_SetSaveName("Roamer", true);
  EXPECT_EQ(std::string(GetSavePrePend()), (config / "Roamer").string() + "/");
  // The environment belongs to the whole process, so the variable must not stay set for later
  // tests.
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(std::string(GetBundleDirectory()), bundle.string() + "/");
}

TEST_F(LoadSaveTest, UnrestrictedAccessUsesAbsoluteNamesAsTheyAre) {
  LoadSave_UnrestrictedFiles = true;
  std::string name = (outside / "x").string();
  EXPECT_EQ(Bundle(name.c_str()), name);
  EXPECT_EQ(Save(name.c_str()), name);
  EXPECT_EQ(console.text, "");
  // Only absolute names are taken as they are; a relative one still goes into the save area.
  EXPECT_EQ(Save("a.txt"), (save / "a.txt").string());
}

TEST_F(LoadSaveTest, AllowListEntriesCompareExactlyAndPrefixesAtASeparator) {
  std::string chosen = (outside / "Chosen.txt").string();
  // The last argument is 0 for an entry that matches one exact path and 1 for an entry that covers
  // a folder and what lies below it.
  LoadSave_AllowPath(&LoadSave_ReadAllowList, chosen.c_str(), 0);
  EXPECT_EQ(Bundle(chosen.c_str()), chosen);
  // Linux names are case-sensitive: another case is another file.
  std::string otherCase = (outside / "chosen.txt").string();
  EXPECT_EQ(Bundle(otherCase.c_str()), "");
  // The path is on the list, but as an exact entry, and the prefix query counts only folder
  // entries.
  EXPECT_FALSE(LoadSave_IsPathAllowedPrefix(LoadSave_ReadAllowList, chosen.c_str()));

  std::string folder = (outside / "tmp").string();
  LoadSave_AllowPath(&LoadSave_WriteAllowList, folder.c_str(), 1);
  struct Case {
    std::string path;
    bool allowed;
  };
  // "tmp2/f.bin" begins with the text "tmp", but the next character is no separator, so it is
  // another folder. "TMP" fails because case counts.
  for (const Case& c : {Case{folder, true}, Case{folder + "/f.bin", true}, Case{folder + "/d/f.bin", true},
                        Case{folder + "2/f.bin", false}, Case{(outside / "TMP/f.bin").string(), false}}) {
    EXPECT_EQ(LoadSave_IsPathAllowed(LoadSave_WriteAllowList, c.path.c_str()), c.allowed) << c.path;
    EXPECT_EQ(LoadSave_IsPathAllowedPrefix(LoadSave_WriteAllowList, c.path.c_str()), c.allowed) << c.path;
  }
}

TEST_F(LoadSaveTest, AllowedSaveFileOutsideIsUsedAndInsideIsRedirectedWithAWarning) {
  std::string away = (outside / "picked.sav").string();
  std::string home = (bundle / "picked.sav").string();
  // Both paths are on the write list, so the different outcomes come only from where they lie:
  // outside the game folder or inside it.
  LoadSave_AllowPath(&LoadSave_WriteAllowList, away.c_str(), 0);
  LoadSave_AllowPath(&LoadSave_WriteAllowList, home.c_str(), 0);
  EXPECT_EQ(Save(away.c_str()), away);
  EXPECT_EQ(console.text, "");
  // Being listed does not make the game folder writable: the file moves to the save area, and the
  // console says where.
  EXPECT_EQ(Save(home.c_str()), (save / "picked.sav").string());
  EXPECT_EQ(console.text, "Warning! Save location - redirected to: '" + (save / "picked.sav").string() + "'\n");
}

TEST_F(LoadSaveTest, SymbolicLinksMustNotLeadOutOfAnArea) {
  Write(outside / "secret.txt", "secret");
  Write(bundle / "sub" / "b.txt", "b");
  fs::create_directories(save);
  fs::create_directory_symlink(outside, bundle / "out");
  fs::create_directory_symlink(outside, save / "out");
  fs::create_symlink(outside / "secret.txt", bundle / "secret.lnk");
  // The target does not exist, so a check that only looks at existing files would miss this link,
  // and a write through it would create new.txt outside the area.
  fs::create_symlink(outside / "new.txt", save / "dangling.txt");
  fs::create_directory_symlink(bundle / "sub", bundle / "alias");

  // As text, these names all lie inside their area; only following the links shows that they lead
  // out.
  EXPECT_EQ(Bundle("out/secret.txt"), "");
  EXPECT_EQ(Bundle("secret.lnk"), "");
  EXPECT_EQ(Save("out/secret.txt"), "");
  EXPECT_EQ(Save("dangling.txt"), "");
  // The whole-file functions must refuse the same names as the resolvers. The checks after them
  // make sure that no write got through before the refusal.
  EXPECT_FALSE(LoadSave_BundleFileExists("out/secret.txt"));
  EXPECT_EQ(LoadSave_ReadBundleFile("secret.lnk", nullptr), nullptr);
  EXPECT_FALSE(LoadSave_WriteSaveFile("dangling.txt", "x", 1));
  EXPECT_FALSE(LoadSave_WriteSaveFile("out/evil.txt", "x", 1));
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "evil.txt"));
  EXPECT_EQ(Read(outside / "secret.txt"), "secret");
  // A link that stays inside the area is an ordinary folder.
  EXPECT_EQ(Bundle("alias/b.txt"), (bundle / "alias" / "b.txt").string());
  EXPECT_TRUE(LoadSave_BundleFileExists("alias/b.txt"));
}

TEST_F(LoadSaveTest, WholeFilesAreReadAndWrittenInTheirAreas) {
  // The length is given because the data holds a zero byte; without it the string would end after
  // "ab".
  const std::string bytes("ab\0cd", 5);
  // Neither "deep" nor "er" exists yet, so the write has to make the folders on the way.
  ASSERT_TRUE(LoadSave_WriteSaveFile("deep/er/f.bin", bytes.data(), 5));
  EXPECT_EQ(Read(save / "deep" / "er" / "f.bin"), bytes);
  EXPECT_TRUE(LoadSave_SaveFileExists("deep/er/f.bin"));
  EXPECT_FALSE(LoadSave_BundleFileExists("deep/er/f.bin"));

  int32_t size = -1;
  auto* data = static_cast<char*>(LoadSave_ReadSaveFile("deep/er/f.bin", &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(std::string(data, 5), bytes);
  // One zero byte follows the data and is not counted in the size, so a text file can be used as a
  // C string directly.
  EXPECT_EQ(data[5], 0);
  QV_FREE(data);

  Write(bundle / "g.txt", "game");
  data = static_cast<char*>(LoadSave_ReadBundleFile("g.txt", &size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, static_cast<size_t>(size)), "game");
  QV_FREE(data);
  // The file exists in the bundle only. Reading from the save area does not fall back to it.
  EXPECT_EQ(LoadSave_ReadSaveFile("g.txt", &size), nullptr);

  // Folders are not files.
  fs::create_directories(bundle / "dir");
  EXPECT_FALSE(LoadSave_BundleFileExists("dir"));
  EXPECT_EQ(LoadSave_ReadBundleFile("dir", &size), nullptr);

  EXPECT_TRUE(LoadSave_DeleteSaveFile("deep/er/f.bin"));
  EXPECT_FALSE(fs::exists(save / "deep" / "er" / "f.bin"));
  EXPECT_FALSE(LoadSave_DeleteSaveFile("deep/er/f.bin"));
  EXPECT_FALSE(LoadSave_WriteSaveFile((outside / "x").c_str(), "x", 1));
}

// Carries one result from the worker to the test thread. The mutex guards the other fields, and
// done is what the test waits for.
struct AsyncResult {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::string bytes;
  bool gotNull = false;
};

// Runs when a read has ended, with null data if it failed. The callback owns the buffer, so it
// copies the bytes and then frees it; done is set last, under the lock, so the waiting test sees a
// complete result.
void OnRead(void* data, int32_t size, void* user) {
  auto* r = static_cast<AsyncResult*>(user);
  std::lock_guard<std::mutex> lock(r->m);
  r->gotNull = data == nullptr;
  if (data) r->bytes.assign(static_cast<char*>(data), static_cast<size_t>(size));
  QV_FREE(data);
  r->done = true;
  r->cv.notify_all();
}

TEST_F(LoadSaveTest, BundleFilesAreReadOnAWorker) {
  // Refused at once. The callback must not run either, since it would use the null user pointer.
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync("g.txt", OnRead, nullptr));  // no job manager yet
  JobManager jm;
  jm.InitWithWorkers(1);
  jm.StartWorkers();
  g_pJobManager = &jm;
  Write(bundle / "g.txt", "async");
  // The callbacks write here through the user pointer, so both must outlive the reads.
  AsyncResult found, missing;
  EXPECT_FALSE(LoadSave_ReadBundleFileAsync("g.txt", nullptr, &found));
  ASSERT_TRUE(LoadSave_ReadBundleFileAsync("g.txt", OnRead, &found));
  // A missing file is no reason to refuse the request; the failure arrives later, as null data in
  // the callback.
  ASSERT_TRUE(LoadSave_ReadBundleFileAsync("nothing.txt", OnRead, &missing));
  for (AsyncResult* r : {&found, &missing}) {
    std::unique_lock<std::mutex> lock(r->m);
    // The condition is checked before sleeping, so a read that ended before the wait began is not
    // missed, and a stray wake-up does not count as the end.
    ASSERT_TRUE(r->cv.wait_for(lock, std::chrono::seconds(20), [&] { return r->done; }));
  }
  EXPECT_EQ(found.bytes, "async");
  EXPECT_TRUE(missing.gotNull);
  // The global goes first, so that nothing can reach a job manager that is shutting down or
  // already destroyed.
  g_pJobManager = nullptr;
  jm.Shutdown();
}

// In-memory files.

TEST_F(LoadSaveTest, OpenModesLoadAndWriteBackAsTheirLettersSay) {
  EXPECT_EQ(LoadSave_fopen("missing.txt", "r"), nullptr);

  Write(save / "old.txt", "old contents");
  LoadSaveFile* f = LoadSave_fopen("old.txt", "w");
  ASSERT_NE(f, nullptr);
  // "w" starts empty although the file exists. Closing then replaces all of "old contents", not
  // just its first three bytes.
  EXPECT_EQ(f->size, 0);
  LoadSave_fwrite("new", 1, 3, f);
  EXPECT_TRUE(LoadSave_fclose(f));
  EXPECT_EQ(Read(save / "old.txt"), "new");

  Write(bundle / "log.txt", "line1\n");
  f = LoadSave_fopen("log.txt", "a");
  ASSERT_NE(f, nullptr);
  // The save area has no log.txt, so "a" loads the bundle's copy and stands after its 6 bytes.
  // Closing writes the whole text to the save area, and the bundle's copy stays as it was.
  EXPECT_EQ(f->position, 6);
  LoadSave_fputs(f, "line2");
  LoadSave_fclose(f);
  EXPECT_EQ(Read(save / "log.txt"), "line1\nline2");
  EXPECT_EQ(Read(bundle / "log.txt"), "line1\n");

  // A name the save area refuses cannot open for writing at all.
  EXPECT_EQ(LoadSave_fopen((outside / "x.txt").c_str(), "w"), nullptr);
  EXPECT_EQ(LoadSave_fopen("../outside/x.txt", "a+"), nullptr);
}

TEST_F(LoadSaveTest, ByteOrderMarkIsSkippedOnlyInTextMode) {
  struct Case {
    const char* mode;
    std::string contents;
    int32_t position;
    bool eof;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Skipping the mark moves the position to 3. A file of nothing but the mark is therefore at its
  // end right after opening. Two of the three bytes are no mark and are left as contents.
  for (const Case& c : {Case{"rt", bom + "hi", 3, false}, Case{"rb", bom + "hi", 0, false}, Case{"rt", bom, 3, true},
                        Case{"rt", "\xEF\xBB", 0, false}}) {
    Write(bundle / "bom.txt", c.contents);
    LoadSaveFile* f = LoadSave_fopen("bom.txt", c.mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->position, c.position) << c.mode << " " << c.contents.size();
    EXPECT_EQ(LoadSave_feof(f), c.eof);
    LoadSave_fclose(f);
  }
}

TEST_F(LoadSaveTest, PutsWritesWindowsLineBreaksWithoutDoublingThem) {
  struct Case {
    const char* text;
    std::string written;
  };
  // A line feed gets a carriage return only if none stands before it: "a\nb\r\nc" grows from 6 to
  // 7 bytes, for its first break only.
  for (const Case& c : {Case{"a\nb\r\nc", "a\r\nb\r\nc"}, Case{"\n", "\r\n"}, Case{"\r\n\n", "\r\n\r\n"},
                        Case{"plain", "plain"}, Case{"", ""}}) {
    LoadSaveFile* f = LoadSave_OpenFromMemory(nullptr, 0, true);
    // The count returned is of the bytes written, including the added carriage returns, not of the
    // characters passed in.
    EXPECT_EQ(LoadSave_fputs(f, c.text), static_cast<int32_t>(c.written.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->data), static_cast<size_t>(f->usedSize)), c.written);
    LoadSave_fclose(f);
  }
}

TEST_F(LoadSaveTest, ReadingPastTheEndGivesTheEndMarker) {
  LoadSaveFile* f = LoadSave_OpenFromMemory("ab", 2, false);
  EXPECT_EQ(LoadSave_fgetc(f), 'a');
  EXPECT_EQ(LoadSave_fgetc(f), 'b');
  EXPECT_EQ(LoadSave_fgetc(f), 0xFF);
  // The failed read moved the position as well, from 2 to 3, one past the end. The end checks must
  // therefore hold beyond the size and not just at it.
  EXPECT_EQ(LoadSave_ftell(f), 3);
  EXPECT_TRUE(LoadSave_feof(f));
  EXPECT_TRUE(LoadSave_AtEndOfLine(f));
  char buffer[4];
  EXPECT_EQ(LoadSave_fread(buffer, 1, 4, f), 0);
  LoadSave_fclose(f);
}

TEST_F(LoadSaveTest, SeekFollowsItsOrigin) {
  LoadSaveFile* f = LoadSave_OpenFromMemory("0123456789", 10, false);
  struct Case {
    int32_t offset;
    int origin;
    int32_t position;
  };
  // The seeks share one file, so relative ones start where the row before ended: 0 + 3 gives 3,
  // then 3 - 5 is held at 0. Origin 2 counts backwards from the end: 2 gives 10 - 2 = 8, and -3
  // would give 13 but is held at 10. Only the relative seek goes past the end, to 20. Origin 7 is
  // none of the three and gives 0, which was also the position before it.
  for (Case c : {Case{4, 0, 4}, Case{-2, 0, 0}, Case{3, 1, 3}, Case{-5, 1, 0}, Case{20, 1, 20}, Case{2, 2, 8},
                 Case{-3, 2, 10}, Case{99, 2, 0}, Case{5, 7, 0}})
    EXPECT_EQ(LoadSave_fseek(f, c.offset, c.origin), c.position) << c.offset << " from " << c.origin;
  LoadSave_fclose(f);
}

TEST_F(LoadSaveTest, WritingPastTheEndGrowsAndCountsTheUsedSize) {
  LoadSaveFile* f = LoadSave_OpenFromMemory("abc", 3, false);
  // Position 5 lies two bytes past the end. The seek alone changes nothing; the write then extends
  // the file to 5 + 2 = 7 bytes and fills the gap with zeros.
  LoadSave_fseek(f, 5, 0);
  EXPECT_EQ(LoadSave_fwrite("xy", 1, 2, f), 2);
  EXPECT_EQ(f->size, 7);
  EXPECT_EQ(f->usedSize, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f->data), 7), std::string("abc\0\0xy", 7));
  LoadSave_fclose(f);
}

TEST_F(LoadSaveTest, ReadRealSkipsWhiteSpaceAndStopsAfterTheNumber) {
  const std::string text = " 12.5\t-3e2\r\n7 x";
  LoadSaveFile* f = LoadSave_OpenFromMemory(text.data(), static_cast<int32_t>(text.size()), true);
  double v = -1;
  LoadSave_ReadReal(f, &v);
  EXPECT_EQ(v, 12.5);
  // The leading blank and the four characters of "12.5" are used up, and the position rests on the
  // tab. The next read skips that itself.
  EXPECT_EQ(LoadSave_ftell(f), 5);
  LoadSave_ReadReal(f, &v);
  EXPECT_EQ(v, -300.0);
  LoadSave_ReadReal(f, &v);
  EXPECT_EQ(v, 7.0);
  int32_t before = LoadSave_ftell(f);
  LoadSave_ReadReal(f, &v);
  // No number follows, so the value is set to 0 instead of keeping the 7, and the position goes
  // back to before the blank. A caller that loops until the end of the file would not get past the
  // 'x'.
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(LoadSave_ftell(f), before);
  LoadSave_fclose(f);
}

}  // namespace
