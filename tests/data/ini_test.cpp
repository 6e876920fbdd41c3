// Tests of ini parsing, queries, changes and write-back, and of the scripts' current ini.
#include <memory>

#include "core/Memory_Manager.h"
#include "data_fixture.h"

namespace {

using IniTest = FileAreaTest;

// Gives the test an ini of its own, with no file behind it, freed when the pointer goes out of
// scope.
std::unique_ptr<IniFile> Parse(const std::string& text) {
  auto ini = std::make_unique<IniFile>();
  ini->LoadFromString(text.c_str());
  return ini;
}

// The value of section/key, or "<none>".
std::string Value(IniFile& ini, const char* section, const char* key) {
  // A missing key must differ from a key with an empty value, which some cases expect as "", hence
  // the special text.
  IniKey* k = ini.FindKey(section, key);
  return k ? k->value : "<none>";
}

// Flush and Ini_Close hand their text to the caller, who must free it. Copying it first lets a
// test compare it in one expression without leaking. The text must not be null.
std::string TakeText(char* text) {
  std::string s = text;
  QV_FREE(text);
  return s;
}

TEST_F(IniTest, ParsingFollowsTheTextRules) {
  struct Case {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    const char* value;
  };
  // A name runs up to the next '=', even over a line end: "junk\nk=v" gives one key named
  // "junk\nk". An empty value is dropped when a line feed follows, yet "[S]\nk=" at the very end
  // of the text keeps k with the value "".
  const Case cases[] = {
      {"keys before the first section are not seen", "early=1\n[S]\nk=v\n", "S", "early", "<none>"},
      {"blanks around name and value go", "[S]\n  name \t=   some value \t\n", "S", "name", "some value"},
      {"quoted value keeps comment marks and blanks", "[S]\nk = \" a;b # c \" trailing\n", "S", "k", " a;b # c "},
      {"single quotes too", "[S]\nk='x;y'\n", "S", "k", "x;y"},
      {"unquoted value ends at ';'", "[S]\nk=abc;comment\n", "S", "k", "abc"},
      {"unquoted value ends at '#'", "[S]\nk=abc # comment\n", "S", "k", "abc"},
      {"unclosed quote ends at the line", "[S]\nk=\"open\nj=2\n", "S", "k", "open"},
      {"empty value at the end of a line is dropped", "[S]\nk=\nj=2\n", "S", "k", "<none>"},
      {"the next line is still read", "[S]\nk=\nj=2\n", "S", "j", "2"},
      {"empty value at the end of the text is kept", "[S]\nk=", "S", "k", ""},
      {"comment line with a bare line feed", "[S]\n; note\nkey=whole\n", "S", "key", "whole"},
      {"comment line with CR LF", "[S]\r\n# note\r\nkey=whole\r\n", "S", "key", "whole"},
      {"the later of two equal keys wins", "[S]\nk=first\nk=second\n", "S", "k", "second"},
      {"names are case-sensitive", "[Scores]\nBest=3\n", "scores", "Best", "<none>"},
      {"keys are case-sensitive", "[Scores]\nBest=3\n", "Scores", "best", "<none>"},
      {"a line without '=' joins the next into the name", "[S]\njunk\nk=v\n", "S", "junk\nk", "v"},
      {"section names are taken as written", "[ spaced ]\nk=v\n", " spaced ", "k", "v"},
      {"a byte-order mark is skipped", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
      {"keys go to the latest section", "[A]\nk=a\n[B]\nk=b\n", "A", "k", "a"},
  };
  for (const Case& c : cases) {
    auto ini = Parse(c.text);
    EXPECT_EQ(Value(*ini, c.section, c.key), c.value) << c.what;
  }
}

TEST_F(IniTest, MalformedTextNeverFails) {
  // Each text breaks off or lacks a part at another point. Parsing must end, and Flush must still
  // return text that can be freed; what that text says does not matter here.
  for (const char* text : {"", "no sections at all", "[unclosed", "[S]\n=\n", "[S]\nk", "[S]\n[T", "[]\n=v"}) {
    auto ini = Parse(text);
    char* out = ini->Flush();
    QV_FREE(out);
  }
  // A header without its ']' makes no section, but the complete section before it stays.
  auto ini = Parse("[S]\n[T");
  EXPECT_NE(ini->FindSection("S"), nullptr);
  EXPECT_EQ(ini->FindSection("T"), nullptr);
}

TEST_F(IniTest, ChangesAndDeletions) {
  auto ini = Parse("[A]\nx=1\ny=2\n[B]\nz=3\n");
  // Parsing adds sections and keys without marking the ini as changed; otherwise a file that was
  // only read would be written back on close.
  EXPECT_FALSE(ini->IsDirty());
  EXPECT_TRUE(ini->WriteString("A", "x", "10"));
  EXPECT_TRUE(ini->IsDirty());
  // Section C does not exist yet and is made by the write. The null value is stored as an empty
  // one, whereas a null section or key is refused below.
  EXPECT_TRUE(ini->WriteString("C", "new", nullptr));
  EXPECT_EQ(Value(*ini, "A", "x"), "10");
  EXPECT_EQ(Value(*ini, "C", "new"), "");
  EXPECT_FALSE(ini->WriteString(nullptr, "k", "v"));
  EXPECT_FALSE(ini->WriteString("A", nullptr, "v"));
  EXPECT_TRUE(ini->DeleteKey("A", "y"));
  // The second deletion finds nothing and says so by returning false.
  EXPECT_FALSE(ini->DeleteKey("A", "y"));
  EXPECT_TRUE(ini->DeleteSection("B"));
  EXPECT_FALSE(ini->DeleteSection("B"));
  // C was made last, so it comes first. B is gone, and A keeps only x.
  EXPECT_EQ(TakeText(ini->Flush()), "[C]\r\nnew=\"\"\r\n[A]\r\nx=\"10\"\r\n");
}

TEST_F(IniTest, ClosingWritesTheChangedFileReversedIntoTheSaveArea) {
  Write(bundle / "settings.ini", "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");
  Ini_Open("settings.ini");
  ASSERT_NE(Ini_Current(), nullptr);
  EXPECT_EQ(Value(*Ini_Current(), "A", "y"), "2");
  Ini_Current()->WriteString("B", "z", "4");
  // Closing returns the full text and also leaves no current ini, so Ini_Current() must not be
  // used after it.
  std::string text = TakeText(Ini_Close());
  EXPECT_EQ(Ini_Current(), nullptr);
  // Both levels are turned round: A with x, y and then B becomes B first, then A with y before x.
  const std::string expected = "[B]\r\nz=\"4\"\r\n[A]\r\ny=\"2\"\r\nx=\"1\"\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(Read(save / "settings.ini"), expected);
  EXPECT_EQ(Read(bundle / "settings.ini"), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n");

  // The save-area copy is read from now on.
  Ini_Open("settings.ini");
  // The bundle copy still says 3, so 4 can only come from the save area.
  EXPECT_EQ(Value(*Ini_Current(), "B", "z"), "4");
  Ini_Close();
}

TEST_F(IniTest, UnchangedIniIsNotWritten) {
  Write(bundle / "plain.ini", "[A]\nx=1\n");
  Ini_Open("plain.ini");
  // The caller owns the returned text even when it has no use for it.
  QV_FREE(Ini_Close());
  // With no change made, closing leaves the save area alone, and the bundle copy goes on being the
  // one that is read.
  EXPECT_FALSE(fs::exists(save / "plain.ini"));
}

TEST_F(IniTest, FlushCommandWritesWithoutClosing) {
  Ini_Open("progress.ini");
  Ini_Current()->WriteString("Run", "wave", "7");
  // The command reports success like an ordinary write although it stores nothing.
  EXPECT_TRUE(Ini_Current()->WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
  EXPECT_EQ(Read(save / "progress.ini"), "[Run]\r\nwave=\"7\"\r\n");
  ASSERT_NE(Ini_Current(), nullptr);
  EXPECT_EQ(Ini_Current()->FindSection("SYSTEM_COMMAND"), nullptr);
  // Other keys of that section are ignored.
  EXPECT_TRUE(Ini_Current()->WriteString("SYSTEM_COMMAND", "OTHER", "NOW"));
  EXPECT_EQ(Ini_Current()->FindSection("SYSTEM_COMMAND"), nullptr);
}

TEST_F(IniTest, IniFromAStringIsNeverWritten) {
  Ini_OpenFromString("[S]\nk=v\n");
  Ini_Current()->WriteString("S", "k", "changed");
  EXPECT_EQ(TakeText(Ini_Close()), "[S]\r\nk=\"changed\"\r\n");
  // The whole folder above the save area is checked, so not even an empty save folder may have
  // been made.
  EXPECT_TRUE(fs::is_empty(xdg));
  // No ini is open any more. The close still gives an empty text rather than null, which TakeText
  // relies on.
  EXPECT_EQ(TakeText(Ini_Close()), "");
}

TEST_F(IniTest, OpeningAnotherIniFlushesTheCurrentOne) {
  Ini_Open("first.ini");
  Ini_Current()->WriteString("S", "k", "1");
  Ini_Open("");  // an empty name keeps the current ini
  ASSERT_NE(Ini_Current(), nullptr);
  // The empty name did not flush the pending change either; only the next real open does.
  EXPECT_FALSE(fs::exists(save / "first.ini"));
  Ini_Open("second.ini");
  EXPECT_EQ(Read(save / "first.ini"), "[S]\r\nk=\"1\"\r\n");
  EXPECT_EQ(Ini_Current()->FindSection("S"), nullptr);
}

TEST_F(IniTest, GameEndWritesBackAnOpenIni) {
  Ini_Open("scores.ini");
  Ini_Current()->WriteString("Best", "wave", "12");
  // Stands in for a script that never closed its ini: the change is written and the ini closed, as
  // Ini_Close would do.
  Ini_GameEnd();
  EXPECT_EQ(Ini_Current(), nullptr);
  EXPECT_EQ(Read(save / "scores.ini"), "[Best]\r\nwave=\"12\"\r\n");
}

}  // namespace
