// Tests of the folder, file-search, file-name, parameter and environment builtins.
#include <cstdlib>

#include "builtin_fixture.h"

namespace {

using DirectoryBuiltins = FileBuiltinTest;

// The builtins for folders, file searches, file names, parameters and environment variables are
// called by name and checked for result kind, value and effect on disk. Files are placed in the
// bundle, the save area or an outside folder, and the tests check which of these a builtin sees or
// changes. Lookups find files in both areas, while creating and destroying folders touches the
// save area alone. Searches keep their state between calls, so file_find_first has to come before
// file_find_next. Several tests run tables of cases through one loop.
TEST_F(DirectoryBuiltins, FoldersAreChangedOnlyInTheSaveArea) {
  fs::create_directories(bundle / "levels");
  FileVal exists = Call("directory_exists", {"levels"});
  EXPECT_EQ(exists.Kind(), kKindNumber);
  EXPECT_EQ(exists.Real(), 1);
  EXPECT_EQ(Call("directory_exists", {"saves"}).Real(), 0);

  // Neither level exists yet, so one call has to make both, and the trailing slash must not
  // matter.
  FileVal created = Call("directory_create", {"saves/slot1/"});
  EXPECT_EQ(created.Kind(), kKindNumber);
  EXPECT_EQ(created.Real(), 1);
  EXPECT_TRUE(fs::is_directory(save / "saves" / "slot1"));
  EXPECT_EQ(Call("directory_exists", {"saves/slot1"}).Real(), 1);

  Write(save / "saves" / "slot1" / "data.bin", "x");
  // A file without write permission inside the tree must not stop directory_destroy from removing
  // all of it.
  fs::permissions(save / "saves" / "slot1" / "data.bin", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_TRUE(Call("directory_destroy", {"saves"}).IsUndefined());
  EXPECT_FALSE(fs::exists(save / "saves"));
  // This folder exists in the bundle only, so the call must leave it in place.
  Call("directory_destroy", {"levels"});
  EXPECT_TRUE(fs::is_directory(bundle / "levels"));

  // A refused name changes nothing.
  const std::string refused = (outside / "made").string();
  EXPECT_EQ(Call("directory_create", {refused}).Real(), 0);
  EXPECT_FALSE(fs::exists(outside / "made"));
  // The match is on the whole console text since the test began, so the calls before the refusal
  // must have printed nothing.
  EXPECT_EQ(TakeConsole(), "Error! not allowing file operation with filename '" + refused + "'.\n");
}

TEST_F(DirectoryBuiltins, SearchListsSaveAreaNamesFirstEachOnce) {
  Write(save / "b.sav", "");
  Write(save / "shared.sav", "");
  Write(bundle / "a.sav", "");
  Write(bundle / "shared.sav", "");
  Write(bundle / "notes.txt", "");
  // A folder whose name fits the pattern: it must stay out of the search with mask 0 and show up
  // with mask 16.
  fs::create_directories(save / "old.sav");

  FileVal first = Call("file_find_first", {"*.sav", 0});
  EXPECT_EQ(first.Kind(), kKindString);
  EXPECT_EQ(first.Text(), "b.sav");
  EXPECT_EQ(Call("file_find_next").Text(), "shared.sav");
  EXPECT_EQ(Call("file_find_next").Text(), "a.sav");
  // Asking twice shows that the end of a search is stable: further calls keep giving an empty
  // string, not undefined and not a restart.
  for (int i = 0; i < 2; ++i) {
    FileVal done = Call("file_find_next");
    EXPECT_EQ(done.Kind(), kKindString);
    EXPECT_EQ(done.Text(), "");
  }
  EXPECT_TRUE(Call("file_find_close").IsUndefined());
  EXPECT_EQ(Call("file_find_next").Text(), "");

  // The folder bit lets folders in.
  EXPECT_EQ(Call("file_find_first", {"*.sav", 16}).Text(), "b.sav");
  // The folder sorts among the save-area files, between b.sav and shared.sav.
  EXPECT_EQ(Call("file_find_next").Text(), "old.sav");
  // Starts a new search while the previous one is unfinished, with no close in between; the old
  // results must not leak into it.
  EXPECT_EQ(Call("file_find_first", {"*.none", 16}).Text(), "");
}

TEST_F(DirectoryBuiltins, SearchAndAttributesFilterByTheMask) {
  Write(save / "plain.txt", "");
  Write(save / ".hidden", "");
  Write(save / "locked.txt", "");
  // All three write bits go, so the file counts as read-only whichever class of user the check
  // looks at.
  fs::permissions(save / "locked.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directories(save / "folder");
  struct SearchCase {
    int mask;
    std::vector<std::string> names;
  };
  // With mask 0 every file is listed, hidden and read-only ones included, but no folder. Bits 1
  // and 2 narrow the files to read-only and hidden ones, while 16 adds folders: 1 | 16 gives the
  // folder and locked.txt, but not plain.txt.
  const SearchCase searches[] = {
      {0, {".hidden", "locked.txt", "plain.txt"}},
      {2, {".hidden"}},
      {1, {"locked.txt"}},
      {1 | 16, {"folder", "locked.txt"}},
  };
  for (const SearchCase& c : searches) {
    std::vector<std::string> names;
    // An empty name marks the end, so the loop needs no count.
    for (std::string n = Call("file_find_first", {"*", c.mask}).Text(); !n.empty(); n = Call("file_find_next").Text())
      names.push_back(n);
    Call("file_find_close");
    EXPECT_EQ(names, c.names) << "mask " << c.mask;
  }

  // Written after the searches, because the pattern * would also have listed it from the bundle.
  Write(bundle / "game.txt", "");
  struct AttributeCase {
    const char* name;
    int mask;
    double attributes;
  };
  // The result is the file's attributes limited to the mask: locked.txt has 0x21 under 0x37 but 1
  // under mask 1, and plain.txt has nothing left under mask 1. A missing file gives 0, not an
  // error.
  const AttributeCase attributes[] = {
      {"locked.txt", 0x37, 0x21}, {"locked.txt", 1, 1}, {"plain.txt", 1, 0},  {".hidden", 2, 2},
      {"folder", 0xFF, 0x10},     {"game.txt", 0x37, 0x20}, {"missing", 0x37, 0},
  };
  for (const AttributeCase& c : attributes) {
    FileVal result = Call("file_attributes", {c.name, c.mask});
    EXPECT_EQ(result.Kind(), kKindNumber) << c.name;
    EXPECT_EQ(result.Real(), c.attributes) << c.name << " mask " << c.mask;
  }
}

TEST_F(DirectoryBuiltins, FileNameTexts) {
  struct Case {
    const char* builtin;
    std::vector<FileVal> args;
    const char* expected;
  };
  // The extension starts at the last dot of the whole text, even one in a folder name, hence
  // ".d/file". filename_change_ext cuts at the dot and appends the new text as given, so "jpg"
  // makes "shotjpg"; only a name without a dot gets one added. filename_dir drops all slashes at
  // the cut, so "a//c.txt" gives "a".
  const Case cases[] = {
      {"filename_name", {"C:\\games\\x\\save.dat"}, "save.dat"},
      {"filename_name", {"a/b/c.txt"}, "c.txt"},
      {"filename_name", {"bare"}, "bare"},
      {"filename_ext", {"a/archive.tar.gz"}, ".gz"},
      {"filename_ext", {"folder.d/file"}, ".d/file"},
      {"filename_ext", {"none"}, ""},
      {"filename_drive", {"C:\\games\\x"}, "C:"},
      {"filename_drive", {"/home/x"}, ""},
      {"filename_path", {"C:\\games\\x\\save.dat"}, "C:\\games\\x\\"},
      {"filename_path", {"a/b/c.txt"}, "a/b/"},
      {"filename_path", {""}, ""},
      {"filename_dir", {"a/b/c.txt"}, "a/b"},
      {"filename_dir", {"a//c.txt"}, "a"},
      {"filename_dir", {""}, ""},
      {"filename_change_ext", {"shot.png", ".jpg"}, "shot.jpg"},
      {"filename_change_ext", {"shot.png", "jpg"}, "shotjpg"},
      {"filename_change_ext", {"shot", "jpg"}, "shot.jpg"},
      {"filename_change_ext", {"shot", ""}, "shot"},
      // Non-string arguments are read as their text.
      {"filename_name", {12}, "12"},
      {"filename_name", {FileVal::TextlessString()}, ""},
      {"filename_ext", {FileVal::TextlessString()}, ""},
  };
  for (const Case& c : cases) {
    FileVal result = Call(c.builtin, c.args);
    EXPECT_EQ(result.Kind(), kKindString) << c.builtin;
    EXPECT_EQ(result.Text(), c.expected) << c.builtin << " of " << RValue_GetStringText(&c.args[0].v);
  }
}

TEST_F(DirectoryBuiltins, BareNamesTakeTheFolderOfTheFoundFile) {
  Write(bundle / "only_bundle.txt", "");
  Write(save / "in_save.txt", "");
  // A name with no folder part is looked up, and the folder where the file was found is returned.
  // filename_path keeps the closing slash and filename_dir drops it.
  EXPECT_EQ(Call("filename_path", {"only_bundle.txt"}).Text(), bundle.string() + "/");
  EXPECT_EQ(Call("filename_dir", {"only_bundle.txt"}).Text(), bundle.string());
  EXPECT_EQ(Call("filename_path", {"in_save.txt"}).Text(), save.string() + "/");
  // When the file is in neither area there is no folder to report, and the result is empty.
  EXPECT_EQ(Call("filename_path", {"nowhere.txt"}).Text(), "");
  EXPECT_EQ(Call("filename_dir", {"nowhere.txt"}).Text(), "");
}

TEST_F(DirectoryBuiltins, PathAndDirOfATextlessStringRaise) {
  // These two raise where filename_name and filename_ext return an empty text for the same
  // argument. A string that is merely empty does not raise.
  EXPECT_EQ(ErrorOf("filename_path", {FileVal::TextlessString()}), "null string passed to filename_path");
  EXPECT_EQ(ErrorOf("filename_dir", {FileVal::TextlessString()}), "null string passed to filename_dir");
  EXPECT_EQ(ErrorOf("filename_path", {""}), "");
}

TEST_F(DirectoryBuiltins, ParametersAndEnvironment) {
  const char* tokens[] = {"/opt/game/runner", "-game", "my game.win"};
  CommandLine_SetParams(3, tokens);
  FileVal count = Call("parameter_count");
  EXPECT_EQ(count.Kind(), kKindNumber);
  EXPECT_EQ(count.Real(), 3);
  struct Case {
    FileVal index;
    const char* expected;
  };
  // Index 0 is the program itself. Indexes outside 0 to 2 give an empty text, and 1.9 is cut to 1,
  // where rounding would have picked "my game.win".
  const Case cases[] = {{0, "/opt/game/runner"}, {2, "my game.win"}, {3, ""}, {-1, ""}, {1.9, "-game"}};
  for (const Case& c : cases) {
    FileVal result = Call("parameter_string", {c.index});
    EXPECT_EQ(result.Kind(), kKindString);
    EXPECT_EQ(result.Text(), c.expected);
  }

  setenv("FILE_BUILTINS_VARIABLE", "some value", 1);
  FileVal value = Call("environment_get_variable", {"FILE_BUILTINS_VARIABLE"});
  EXPECT_EQ(value.Kind(), kKindString);
  EXPECT_EQ(value.Text(), "some value");
  unsetenv("FILE_BUILTINS_VARIABLE");
  // An unset variable reads as an empty string, so a script can't tell it from one that is set but
  // empty.
  FileVal unset = Call("environment_get_variable", {"FILE_BUILTINS_VARIABLE"});
  EXPECT_EQ(unset.Kind(), kKindString);
  EXPECT_EQ(unset.Text(), "");
}

}  // namespace
