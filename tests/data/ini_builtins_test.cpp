// Tests of the ini builtins: reading, writing, deleting and the write-back on close.
#include "builtin_fixture.h"

namespace {

using IniBuiltins = FileBuiltinTest;

// One ini goes through its whole life here, so the steps depend on their order: the reads see the
// parsed text, the changes build on it, and the close shows the sum of both.
TEST_F(IniBuiltins, ReadsWritesAndWritesBackOnClose) {
  Write(bundle / "settings.ini",
        "[A]\nname = Ann ; comment\nlevel=3\nbad=x1\n[B]\nsound=\"on ; loud\"\n");
  EXPECT_TRUE(Call("ini_open", {"settings.ini"}).IsUndefined());

  // The unquoted value ends at the ';' and loses its trailing blank, so "Ann ; comment" reads as
  // "Ann". The quoted one below keeps its ';'.
  FileVal name = Call("ini_read_string", {"A", "name", "none"});
  EXPECT_EQ(name.Kind(), kKindString);
  EXPECT_EQ(name.Text(), "Ann");
  EXPECT_EQ(Call("ini_read_string", {"B", "sound", ""}).Text(), "on ; loud");
  FileVal level = Call("ini_read_real", {"A", "level", 0});
  EXPECT_EQ(level.Kind(), kKindNumber);
  EXPECT_EQ(level.Real(), 3);
  // A value that does not start with a number reads as 0; a missing key gives the default.
  EXPECT_EQ(Call("ini_read_real", {"A", "bad", 7}).Real(), 0);
  EXPECT_EQ(Call("ini_read_real", {"A", "missing", 7.5}).Real(), 7.5);
  // A default comes back converted to the reader's type: the number 7 becomes the text "7".
  EXPECT_EQ(Call("ini_read_string", {"A", "missing", 7}).Text(), "7");
  // Names are case-sensitive.
  EXPECT_EQ(Call("ini_read_string", {"a", "name", "none"}).Text(), "none");
  EXPECT_EQ(Call("ini_section_exists", {"B"}).Real(), 1);
  EXPECT_EQ(Call("ini_section_exists", {"b"}).Real(), 0);
  EXPECT_EQ(Call("ini_key_exists", {"A", "level"}).Real(), 1);
  EXPECT_EQ(Call("ini_key_exists", {"B", "level"}).Real(), 0);

  EXPECT_TRUE(Call("ini_write_real", {"A", "level", 2}).IsUndefined());
  // A number given to the string writer is stored in its short form, "1500", while the real writer
  // stores six decimals, so 2 becomes "2.000000".
  EXPECT_TRUE(Call("ini_write_string", {"C", "score", 1500}).IsUndefined());
  EXPECT_EQ(Call("ini_read_string", {"A", "level", ""}).Text(), "2.000000");
  EXPECT_TRUE(Call("ini_key_delete", {"A", "bad"}).IsUndefined());
  EXPECT_EQ(Call("ini_key_exists", {"A", "bad"}).Real(), 0);
  EXPECT_TRUE(Call("ini_section_delete", {"B"}).IsUndefined());
  EXPECT_EQ(Call("ini_section_exists", {"B"}).Real(), 0);
  // The writes and deletions so far live only in memory; the file appears with the close below.
  EXPECT_FALSE(fs::exists(save / "settings.ini"));

  // Sections and keys come out newest first, every value in double quotes.
  const std::string text = "[C]\r\nscore=\"1500\"\r\n[A]\r\nlevel=\"2.000000\"\r\nname=\"Ann\"\r\n";
  FileVal closed = Call("ini_close");
  EXPECT_EQ(closed.Kind(), kKindString);
  EXPECT_EQ(closed.Text(), text);
  EXPECT_EQ(Read(save / "settings.ini"), text);
  // The bundle copy keeps its comment and its old order, because changes go to the save area only.
  EXPECT_EQ(Read(bundle / "settings.ini"), "[A]\nname = Ann ; comment\nlevel=3\nbad=x1\n[B]\nsound=\"on ; loud\"\n");
  EXPECT_EQ(console.text, "");
}

TEST_F(IniBuiltins, TheSaveAreaCopyIsReadAfterTheFirstClose) {
  Call("ini_open", {"progress.ini"});
  Call("ini_write_real", {"game", "wave", 4});
  Call("ini_close");
  // Written after the close so that the two areas disagree: the bundle says 1, the save area 4.
  // Reading 4 shows which copy wins.
  Write(bundle / "progress.ini", "[game]\nwave=1\n");
  Call("ini_open", {"progress.ini"});
  EXPECT_EQ(Call("ini_read_real", {"game", "wave", 0}).Real(), 4);
  // Opening another ini flushes the current one; an empty name keeps it open.
  Call("ini_write_real", {"game", "wave", 5});
  Call("ini_open", {""});
  // Still the 5 written just before, not the 4 that the last close left on disk.
  EXPECT_EQ(Call("ini_read_real", {"game", "wave", 0}).Real(), 5);
  Call("ini_open", {"other.ini"});
  EXPECT_EQ(Read(save / "progress.ini"), "[game]\r\nwave=\"5.000000\"\r\n");
  // No other.ini exists in either area, so it opens empty, and nothing of the previous ini carries
  // over.
  EXPECT_EQ(Call("ini_section_exists", {"game"}).Real(), 0);
}

TEST_F(IniBuiltins, FlushCommandWritesWithoutClosing) {
  Call("ini_open", {"flush.ini"});
  Call("ini_write_string", {"s", "k", "v"});
  // This section, key and value together act as a command: the ini is written out at once, stays
  // open, and the command itself is not stored as a section.
  Call("ini_write_string", {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
  EXPECT_EQ(Read(save / "flush.ini"), "[s]\r\nk=\"v\"\r\n");
  EXPECT_EQ(Call("ini_read_string", {"s", "k", ""}).Text(), "v");
  EXPECT_EQ(Call("ini_section_exists", {"SYSTEM_COMMAND"}).Real(), 0);
}

TEST_F(IniBuiltins, IniFromAStringIsNeverWritten) {
  Call("ini_open_from_string", {"keep=no\n[s]\r\n; note\nk = v \n"});
  // The line "keep=no" stands before the first section header, so it belongs to no section and is
  // lost.
  EXPECT_EQ(Call("ini_key_exists", {"s", "keep"}).Real(), 0);
  EXPECT_EQ(Call("ini_read_string", {"s", "k", ""}).Text(), "v");
  Call("ini_write_string", {"s", "n", "1"});
  // The added n comes before the parsed k, as newer keys are put first. The blanks around "k = v "
  // are gone too.
  EXPECT_EQ(Call("ini_close").Text(), "[s]\r\nn=\"1\"\r\nk=\"v\"\r\n");
  // Either no save folder was made or it holds nothing; both prove that the close wrote no file.
  EXPECT_TRUE(!fs::exists(save) || fs::is_empty(save));
  // A string without text is an empty ini.
  Call("ini_open_from_string", {FileVal::TextlessString()});
  EXPECT_EQ(Call("ini_close").Text(), "");
}

TEST_F(IniBuiltins, UsingNoIniRaises) {
  struct Case {
    const char* builtin;
    std::vector<FileVal> args;
    // The error text expected from the call; an empty one means that the call raises nothing.
    const char* error;
  };
  const Case cases[] = {
      {"ini_read_string", {"s", "k", "d"}, "Trying to read from undefined INI file"},
      {"ini_read_real", {"s", "k", 1}, "Trying to read from undefined INI file"},
      {"ini_key_exists", {"s", "k"}, "Trying to read from undefined INI file"},
      {"ini_section_exists", {"s"}, "Trying to read from undefined INI file"},
      {"ini_write_string", {"s", "k", "v"}, "Trying to write to undefined INI file"},
      {"ini_write_real", {"s", "k", 1}, "Trying to write to undefined INI file"},
      {"ini_key_delete", {"s", "k"}, "Trying to change undefined INI file"},
      {"ini_section_delete", {"s"}, "Trying to change undefined INI file"},
      {"ini_close", {}, ""},
  };
  // No row opens an ini, so each call meets the same state. Readers, writers and deleters have
  // their own messages.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.builtin, c.args), c.error) << c.builtin;
  FileVal closed = Call("ini_close");
  EXPECT_EQ(closed.Kind(), kKindString);
  EXPECT_EQ(closed.Text(), "");
  // Suppressed, the readers leave their result undefined.
  g_bErrorsSuppressed = true;
  // The result is undefined, not the default "d": the default stands for a missing key, not for a
  // missing ini. The flag checked next still records the error.
  EXPECT_TRUE(Call("ini_read_string", {"s", "k", "d"}).IsUndefined());
  EXPECT_TRUE(g_bErrorHappened);
}

}  // namespace
