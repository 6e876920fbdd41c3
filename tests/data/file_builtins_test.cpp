// Tests of the text, binary and whole-file builtins and of the file group's registrar.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <iterator>

#include "builtin_fixture.h"

namespace {

using FileBuiltins = FileBuiltinTest;

// The text, binary and whole-file builtins are run against real files in a private bundle and save
// area, and the table that registers the file group is checked entry by entry. Opening gives a
// slot number, which the later calls take until the slot is closed; text and binary files have
// separate slots, both numbered from 1. Written data reaches the disk on close, so the tests close
// a slot before they look at its file. Failures show up as a result of -1, 0 or undefined, as
// console text, or as a raised error, and the tests tell these apart.
TEST_F(FileBuiltins, RegistrarAddsTheGroupInItsFixedOrder) {
  struct Entry {
    const char* name;
    int32_t argumentCount;
  };
  // The position in this list is the expected table index. Calls go by index, so an entry inserted
  // in the middle would shift all that follow it.
  const Entry order[] = {
      {"file_bin_open", 2},         {"file_bin_rewrite", 1},        {"file_bin_close", 1},
      {"file_bin_position", 1},     {"file_bin_size", 1},           {"file_bin_seek", 2},
      {"file_bin_read_byte", 1},    {"file_bin_write_byte", 2},     {"file_text_open_from_string", 1},
      {"file_text_open_read", 1},   {"file_text_open_write", 1},    {"file_text_open_append", 1},
      {"file_text_close", 1},       {"file_text_read_string", 1},   {"file_text_read_real", 1},
      {"file_text_readln", 1},      {"file_text_eof", 1},           {"file_text_eoln", 1},
      {"file_text_write_string", 2}, {"file_text_write_real", 2},   {"file_text_writeln", 1},
      {"file_exists", 1},           {"file_delete", 1},             {"file_rename", 2},
      {"file_copy", 2},             {"directory_exists", 1},        {"directory_create", 1},
      {"directory_destroy", 1},     {"file_find_first", 2},         {"file_find_next", 0},
      {"file_find_close", 0},       {"file_attributes", 2},         {"filename_name", 1},
      {"filename_path", 1},         {"filename_dir", 1},            {"filename_drive", 1},
      {"filename_ext", 1},          {"filename_change_ext", 2},     {"parameter_count", 0},
      {"parameter_string", 1},      {"environment_get_variable", 1}, {"ini_open_from_string", 1},
      {"ini_open", 1},              {"ini_close", 0},               {"ini_read_string", 3},
      {"ini_read_real", 3},         {"ini_write_string", 3},        {"ini_write_real", 3},
      {"ini_key_exists", 2},        {"ini_section_exists", 1},      {"ini_key_delete", 2},
      {"ini_section_delete", 1},     {"http_post_string", 2},       {"http_get", 1},
      {"http_get_file", 2},         {"http_request", 4},            {"http_get_request_crossorigin", 0},
      {"http_set_request_crossorigin", 1}, {"json_encode", -1},     {"json_decode", 1},
      {"json_stringify", -1},       {"json_parse", 1},              {"zip_unzip", 2},
      {"zip_unzip_async", 2},       {"zip_create", -1},             {"zip_add_file", 3},
      {"zip_save", 2},              {"load_csv", 1},
  };
  // Stops here on a wrong count, since the loop runs to Function_Count and would otherwise index
  // past the end of order.
  ASSERT_EQ(Function_Count(), static_cast<int32_t>(std::size(order)));
  for (int32_t i = 0; i < Function_Count(); ++i) {
    const BuiltinFunction* record = Function_Record(i);
    EXPECT_STREQ(record->name, order[i].name) << i;
    EXPECT_EQ(record->argumentCount, order[i].argumentCount) << order[i].name;
  }
}

TEST_F(FileBuiltins, RegistrarEmptiesTheSlotTables) {
  // Slot 1 for both files shows that text and binary slots are counted separately.
  ASSERT_EQ(Call("file_text_open_from_string", {"x"}).Real(), 1);
  ASSERT_EQ(Call("file_bin_open", {"b.bin", 1}).Real(), 1);
  Function_FreeTable();
  InitFileFunctions();
  // Getting slot 1 again means the registrar emptied the table; a table that still held the old
  // file would give 2.
  EXPECT_EQ(Call("file_text_open_from_string", {"y"}).Real(), 1);
  EXPECT_EQ(Call("file_bin_open", {"c.bin", 1}).Real(), 1);
  // The dropped file was never written back.
  Call("file_bin_close", {1});
  // b.bin was opened for writing but dropped without a close, so it never reached the disk. c.bin,
  // closed just above, did.
  EXPECT_FALSE(fs::exists(save / "b.bin"));
  EXPECT_TRUE(fs::exists(save / "c.bin"));
}

TEST_F(FileBuiltins, TextRoundTripsWithWindowsLineBreaks) {
  FileVal slot = Call("file_text_open_write", {"notes/day.txt"});
  ASSERT_EQ(slot.Kind(), kKindNumber);
  ASSERT_GE(slot.Real(), 1);
  // The bare newline inside the text is expanded to a Windows line break as well, just like the
  // one from file_text_writeln.
  EXPECT_TRUE(Call("file_text_write_string", {slot, "one\ntwo"}).IsUndefined());
  Call("file_text_writeln", {slot});
  Call("file_text_write_real", {slot, 0.5});
  // Reals are written with six significant digits and a trailing space, so this becomes
  // "1.23457e+08 ".
  Call("file_text_write_real", {slot, 123456789});
  Call("file_text_writeln", {slot});
  // Non-string values are written as their text.
  Call("file_text_write_string", {slot, 42});
  Call("file_text_writeln", {slot});
  // The text is held back until the slot is closed; neither the file nor its content may appear
  // earlier.
  EXPECT_FALSE(fs::exists(save / "notes" / "day.txt"));
  EXPECT_TRUE(Call("file_text_close", {slot}).IsUndefined());
  EXPECT_EQ(Read(save / "notes" / "day.txt"), "one\r\ntwo\r\n0.5 1.23457e+08 \r\n42\r\n");

  slot = Call("file_text_open_read", {"notes/day.txt"});
  ASSERT_GE(slot.Real(), 1);
  // Reading a string stops in front of the line break and leaves it unread. That is why
  // file_text_eoln gives 1 next and file_text_readln returns just the break.
  FileVal first = Call("file_text_read_string", {slot});
  EXPECT_EQ(first.Kind(), kKindString);
  EXPECT_EQ(first.Text(), "one");
  EXPECT_EQ(Call("file_text_eoln", {slot}).Real(), 1);
  EXPECT_EQ(Call("file_text_readln", {slot}).Text(), "\r\n");
  EXPECT_EQ(Call("file_text_readln", {slot}).Text(), "two\r\n");
  FileVal half = Call("file_text_read_real", {slot});
  EXPECT_EQ(half.Kind(), kKindNumber);
  EXPECT_EQ(half.Real(), 0.5);
  // The digits dropped on writing are gone: 123456789 comes back as 123457000.
  EXPECT_EQ(Call("file_text_read_real", {slot}).Real(), 123457000.0);
  // The space written after the number is still unread, so this is not yet the end of the line,
  // and the next readln returns it with the break.
  EXPECT_EQ(Call("file_text_eoln", {slot}).Real(), 0);
  EXPECT_EQ(Call("file_text_readln", {slot}).Text(), " \r\n");
  EXPECT_EQ(Call("file_text_read_string", {slot}).Text(), "42");
  // All visible text has been read, but the last line break has not, so the end of the file is not
  // reached until one more readln.
  EXPECT_EQ(Call("file_text_eof", {slot}).Real(), 0);
  EXPECT_EQ(Call("file_text_readln", {slot}).Text(), "\r\n");
  EXPECT_EQ(Call("file_text_eof", {slot}).Real(), 1);
  EXPECT_EQ(Call("file_text_readln", {slot}).Text(), "");
  Call("file_text_close", {slot});
  EXPECT_EQ(console.text, "");
}

TEST_F(FileBuiltins, AppendCopiesABundleFileIntoTheSaveArea) {
  // Starts with the three bytes of the UTF-8 byte-order mark, to show that appending keeps them
  // and reading skips them.
  Write(bundle / "log.txt", "\xEF\xBB\xBFstart\n");
  FileVal slot = Call("file_text_open_append", {"log.txt"});
  ASSERT_GE(slot.Real(), 1);
  Call("file_text_write_string", {slot, "more"});
  Call("file_text_writeln", {slot});
  Call("file_text_close", {slot});
  // The copied part keeps its bare newline; only the newly written line ends in a Windows line
  // break.
  EXPECT_EQ(Read(save / "log.txt"), "\xEF\xBB\xBFstart\nmore\r\n");
  EXPECT_EQ(Read(bundle / "log.txt"), "\xEF\xBB\xBFstart\n");
  // Reading skips the byte-order mark and takes the save-area copy.
  slot = Call("file_text_open_read", {"log.txt"});
  EXPECT_EQ(Call("file_text_read_string", {slot}).Text(), "start");
}

TEST_F(FileBuiltins, FileFromAStringReadsItsBytes) {
  FileVal slot = Call("file_text_open_from_string", {"  1.5 -2\n\n3e2\tx"});
  ASSERT_GE(slot.Real(), 1);
  // Leading spaces and line breaks are skipped before a number, even the empty line before 3e2,
  // which reads as 300.
  for (double expected : {1.5, -2.0, 300.0}) EXPECT_EQ(Call("file_text_read_real", {slot}).Real(), expected);
  // No number: 0 and the position stays.
  EXPECT_EQ(Call("file_text_read_real", {slot}).Real(), 0);
  // The tab is still there, which proves that the failed number read consumed nothing, not even
  // white space.
  EXPECT_EQ(Call("file_text_read_string", {slot}).Text(), "\tx");
  // It reads only: writing raises.
  EXPECT_EQ(ErrorOf("file_text_write_string", {slot, "y"}), "File not opened for writing.");
  Call("file_text_close", {slot});
  // A file made from a string lives in memory, so the save area must be missing or empty
  // afterwards.
  EXPECT_TRUE(!fs::exists(save) || fs::is_empty(save));
}

TEST_F(FileBuiltins, FileFromAStringNeedsAString) {
  // A number, undefined and a bool are all refused. Unlike file_text_write_string, this builtin
  // does not turn its argument into text.
  for (FileVal arg : {FileVal(3), FileVal(), FileVal::Bool(true)}) {
    FileVal slot = Call("file_text_open_from_string", {arg});
    EXPECT_EQ(slot.Kind(), kKindNumber);
    EXPECT_EQ(slot.Real(), -1);
    EXPECT_EQ(TakeConsole(), "ERROR!!! :: wrong type for filename\n");
  }
  // A string without text is an empty file.
  FileVal slot = Call("file_text_open_from_string", {FileVal::TextlessString()});
  ASSERT_GE(slot.Real(), 1);
  // With no bytes to read, the slot is at its end straight after opening.
  EXPECT_EQ(Call("file_text_eof", {slot}).Real(), 1);
}

TEST_F(FileBuiltins, BinaryFilesRoundTripByteByByte) {
  FileVal slot = Call("file_bin_open", {"bin/data.bin", 1});
  ASSERT_EQ(slot.Kind(), kKindNumber);
  ASSERT_GE(slot.Real(), 1);
  // The low eight bits of each value are written.
  for (double b : {0.0, 255.0, 263.0, -1.0, 65.9}) Call("file_bin_write_byte", {slot, b});
  // Position and size advance together, one for each of the five bytes written.
  EXPECT_EQ(Call("file_bin_position", {slot}).Real(), 5);
  EXPECT_EQ(Call("file_bin_size", {slot}).Real(), 5);
  EXPECT_EQ(ErrorOf("file_bin_read_byte", {slot}), "Error reading byte.");
  Call("file_bin_close", {slot});
  // 263 is 256 + 7 and leaves 07, -1 leaves FF, and 65.9 is cut to 65, which is 41 in hex. The
  // length 5 is passed because the data starts with a NUL, which would otherwise end the string at
  // once.
  EXPECT_EQ(Read(save / "bin" / "data.bin"), std::string("\x00\xFF\x07\xFF\x41", 5));

  slot = Call("file_bin_open", {"bin/data.bin", 0});
  ASSERT_GE(slot.Real(), 1);
  EXPECT_EQ(Call("file_bin_size", {slot}).Real(), 5);
  // Positions count from 0, so 2 is the third byte, the 7 that was written as 263.
  Call("file_bin_seek", {slot, 2});
  FileVal byte = Call("file_bin_read_byte", {slot});
  EXPECT_EQ(byte.Kind(), kKindNumber);
  EXPECT_EQ(byte.Real(), 7);
  // A read-only slot ignores writes.
  Call("file_bin_write_byte", {slot, 9});
  // The read moved the position from 2 to 3, and the ignored write has not moved it further.
  EXPECT_EQ(Call("file_bin_position", {slot}).Real(), 3);
  // Seeking to the size itself is allowed; it is the read from there that raises.
  Call("file_bin_seek", {slot, 5});
  EXPECT_EQ(ErrorOf("file_bin_read_byte", {slot}), "Error reading byte.");
  Call("file_bin_close", {slot});
  EXPECT_EQ(Read(save / "bin" / "data.bin"), std::string("\x00\xFF\x07\xFF\x41", 5));
}

TEST_F(FileBuiltins, ReadWriteModeStartsFromTheBundleAndRewriteEmpties) {
  Write(bundle / "level.bin", "ab");
  FileVal slot = Call("file_bin_open", {"level.bin", 2});
  ASSERT_GE(slot.Real(), 1);
  // The save area has no level.bin yet, so this byte comes from the bundle's copy.
  EXPECT_EQ(Call("file_bin_read_byte", {slot}).Real(), 'a');
  // Position 2 is the end of "ab", so the write makes the file longer instead of replacing a byte.
  Call("file_bin_seek", {slot, 2});
  Call("file_bin_write_byte", {slot, 'c'});
  Call("file_bin_close", {slot});
  EXPECT_EQ(Read(save / "level.bin"), "abc");
  EXPECT_EQ(Read(bundle / "level.bin"), "ab");

  // This time the save-area copy "abc" is opened. The final "z" alone shows that rewriting dropped
  // its content and that writing starts over at position 0.
  slot = Call("file_bin_open", {"level.bin", 2});
  Call("file_bin_rewrite", {slot});
  EXPECT_EQ(Call("file_bin_size", {slot}).Real(), 0);
  Call("file_bin_write_byte", {slot, 'z'});
  Call("file_bin_close", {slot});
  EXPECT_EQ(Read(save / "level.bin"), "z");
}

TEST_F(FileBuiltins, FailuresGiveTheirResultAndDiagnostics) {
  Write(bundle / "game.txt", "text");
  const std::string refused = (outside / "x.txt").string();
  struct Case {
    const char* builtin;
    std::vector<FileVal> args;
    double result;  // NaN: left undefined
    std::string printed;
  };
  // file_rename leaves its result undefined on failure, whereas file_delete and file_exists give
  // 0, and the opens and file_copy give -1. The bundle file game.txt is used by several rows,
  // which works only because none of them may change it.
  const Case cases[] = {
      {"file_text_open_read", {"missing.txt"}, -1, "ERROR!!! :: Failed to open file: missing.txt\n"},
      // Looking for it in the save area already prints the refusal.
      {"file_text_open_read",
       {refused},
       -1,
       "Error! not allowing file operation with filename '" + refused + "'.\nERROR!!! :: Failed to open file: " +
           refused + "\n"},
      {"file_text_open_write",
       {refused},
       -1,
       "Error! not allowing file operation with filename '" + refused + "'.\nERROR!!! :: Failed to open file: " +
           refused + "\n"},
      {"file_bin_open", {"missing.bin", 0}, -1, "Error opening binary file missing.bin\n"},
      {"file_copy", {"missing.txt", "copy.txt"}, -1, "Unable to open source file missing.txt\n"},
      {"file_copy",
       {"game.txt", refused},
       -1,
       "Error! not allowing file operation with filename '" + refused + "'.\nUnable to open destination file " +
           refused + "\n"},
      {"file_rename", {"game.txt", "moved.txt"}, NAN, ""},
      {"file_rename", {"missing.txt", "moved.txt"}, NAN, ""},
      {"file_delete", {"game.txt"}, 0, ""},
      {"file_exists", {"missing.txt"}, 0, ""},
  };
  for (const Case& c : cases) {
    FileVal result = Call(c.builtin, c.args);
    // NaN stands for an undefined result and has to be tested with isnan, because it is not equal
    // to itself.
    if (std::isnan(c.result)) {
      EXPECT_TRUE(result.IsUndefined()) << c.builtin;
    } else {
      EXPECT_EQ(result.Kind(), kKindNumber) << c.builtin;
      EXPECT_EQ(result.Real(), c.result) << c.builtin;
    }
    // Taking the text also clears it, so each row is compared with its own output only. Rows with
    // an empty text check that nothing is printed.
    EXPECT_EQ(TakeConsole(), c.printed) << c.builtin;
  }
  EXPECT_EQ(Read(bundle / "game.txt"), "text");
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
}

// What is not a regular file is never opened (a FIFO would hold the game until something writes
// to it): file_exists says no, reads fail as for a missing file; in the save area, in the game's
// folder, and through a link.
TEST_F(FileBuiltins, FifosAndLinksToThemAreNeverOpened) {
  // The fixture only names the save folder without creating it, and mkfifo does not make missing
  // parents.
  fs::create_directories(save);
  ASSERT_EQ(mkfifo((save / "pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((bundle / "bpipe.txt").c_str(), 0600), 0);
  // The relative target is resolved from the folder of the link, so it leads to the FIFO in the
  // bundle whatever the current folder is.
  fs::create_symlink("bpipe.txt", bundle / "link.txt");
  const struct {
    const char* builtin;
    std::vector<FileVal> args;
  } cases[] = {
      {"file_exists", {"pipe.txt"}},         {"file_exists", {"bpipe.txt"}},
      {"file_exists", {"link.txt"}},         {"file_text_open_read", {"pipe.txt"}},
      {"file_text_open_read", {"link.txt"}}, {"file_bin_open", {"pipe.txt", 0}},
      {"file_copy", {"link.txt", "copy.txt"}},
  };
  for (const auto& c : cases) {
    FileVal result = Call(c.builtin, c.args);
    // file_exists answers 0 for no, while a failed open or copy gives -1.
    EXPECT_EQ(result.Real(), std::string(c.builtin) == "file_exists" ? 0 : -1) << c.builtin;
    // Empties the console after each row; the wording of the messages is not checked here.
    TakeConsole();
  }
  EXPECT_FALSE(fs::exists(save / "copy.txt"));
}

TEST_F(FileBuiltins, MisusedSlotsRaiseTheirErrors) {
  // Two valid slots opened for one direction only, so the rows that use them test the wrong kind
  // of access and not a bad slot number.
  FileVal reading = Call("file_text_open_from_string", {"abc"});
  FileVal writing = Call("file_bin_open", {"w.bin", 1});
  ASSERT_EQ(reading.Real(), 1);
  ASSERT_EQ(writing.Real(), 1);
  struct Case {
    const char* builtin;
    std::vector<FileVal> args;
    const char* error;
  };
  // Slots 5, 9 and 4 are in range but not open, while -1, 0, 32, 40 and 99 are no slots at all.
  // The difference matters for file_text_close alone: closing the unopened slot 9 is silent, but 0
  // and 32 raise. file_bin_close also raises for an unopened slot in range.
  const Case cases[] = {
      {"file_text_read_string", {5}, "File is not opened for reading."},
      {"file_text_readln", {0}, "File is not opened for reading."},
      {"file_text_read_real", {32}, "File is not opened for reading."},
      {"file_text_eof", {5}, "File is not opened for reading."},
      {"file_text_eoln", {-1}, "File is not opened for reading."},
      {"file_text_write_string", {reading, "x"}, "File not opened for writing."},
      {"file_text_write_real", {reading, 1}, "File not opened for writing."},
      {"file_text_writeln", {40}, "File not opened for writing."},
      {"file_text_close", {0}, "Trying to close text file that has not been opened."},
      {"file_text_close", {32}, "Trying to close text file that has not been opened."},
      {"file_text_close", {9}, ""},
      {"file_bin_close", {4}, "Trying to close unopened file."},
      {"file_bin_rewrite", {4}, "Trying to rewrite unopened file."},
      {"file_bin_position", {4}, "File is not opened."},
      {"file_bin_size", {0}, "File is not opened."},
      {"file_bin_seek", {4, 0}, "File is not opened."},
      {"file_bin_read_byte", {4}, "File is not opened."},
      {"file_bin_write_byte", {99, 1}, "File is not opened."},
      {"file_bin_read_byte", {writing}, "Error reading byte."},
      // Arguments go through the readers, which name the builtin.
      {"file_text_close", {"one"}, "file_text_close argument 1 incorrect type (string) expecting a Number"},
      {"file_bin_open", {"x.bin", "w"}, "file_bin_open argument 2 incorrect type (string) expecting a Number"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.builtin, c.args), c.error) << c.builtin;
  // Misuse is reported through the raised error only; nothing goes to the console as well.
  EXPECT_EQ(console.text, "");
}

TEST_F(FileBuiltins, TheThirtySecondOpenRaisesAndGivesMinusOne) {
  // Fills both tables, 31 slots each, in step. Slots are given out in rising order, so each open
  // returns the loop counter.
  for (int i = 1; i <= 31; ++i) {
    ASSERT_EQ(Call("file_text_open_from_string", {"x"}).Real(), i);
    ASSERT_EQ(Call("file_bin_open", {"b" + std::to_string(i), 1}).Real(), i);
  }
  EXPECT_EQ(ErrorOf("file_text_open_from_string", {"x"}), "Cannot open another file (maximum exceeded).");
  // No file x exists, yet the error is about the maximum: with no free slot, the missing file is
  // not what gets reported. The same goes for b32 below.
  EXPECT_EQ(ErrorOf("file_text_open_read", {"x"}), "Cannot open another file (maximum exceeded).");
  EXPECT_EQ(ErrorOf("file_bin_open", {"b32", 0}), "Cannot open another file (maximum exceeded).");
  // With errors suppressed the script sees the -1.
  g_bErrorsSuppressed = true;
  for (const char* builtin : {"file_text_open_write", "file_text_open_append"}) {
    // Calls the builtin without ErrorOf, since with errors suppressed it returns to the caller and
    // its result can be checked.
    FileVal slot = Call(builtin, {"more.txt"});
    EXPECT_EQ(slot.Kind(), kKindNumber) << builtin;
    EXPECT_EQ(slot.Real(), -1) << builtin;
  }
  EXPECT_TRUE(g_bErrorHappened);
}

TEST_F(FileBuiltins, WholeFilesStayInTheirAreas) {
  Write(bundle / "bundled.txt", "from bundle");
  Write(save / "saved.txt", "from save");
  EXPECT_EQ(Call("file_exists", {"bundled.txt"}).Real(), 1);
  EXPECT_EQ(Call("file_exists", {"saved.txt"}).Real(), 1);

  // Success is 0 here, unlike file_rename and file_delete, which give 1. The source is read from
  // the bundle, and the copy lands in the save area, with the folder sub made on the way.
  EXPECT_EQ(Call("file_copy", {"bundled.txt", "sub/copy.txt"}).Real(), 0);
  EXPECT_EQ(Read(save / "sub" / "copy.txt"), "from bundle");

  FileVal renamed = Call("file_rename", {"saved.txt", "renamed.txt"});
  EXPECT_EQ(renamed.Kind(), kKindNumber);
  EXPECT_EQ(renamed.Real(), 1);
  EXPECT_FALSE(fs::exists(save / "saved.txt"));
  EXPECT_EQ(Read(save / "renamed.txt"), "from save");

  EXPECT_EQ(Call("file_delete", {"renamed.txt"}).Real(), 1);
  EXPECT_FALSE(fs::exists(save / "renamed.txt"));
  // The file is already gone, so a second delete gives 0 without raising or printing.
  EXPECT_EQ(Call("file_delete", {"renamed.txt"}).Real(), 0);
  // file_exists finds this file, but deleting does not reach the bundle, so the result is 0 and
  // the file stays.
  EXPECT_EQ(Call("file_delete", {"bundled.txt"}).Real(), 0);
  EXPECT_TRUE(fs::exists(bundle / "bundled.txt"));
  EXPECT_EQ(console.text, "");
}

// A copy that cannot be finished (here the process may not write files past 64 KiB, as a full disk
// would stop it) fails and leaves the previous destination whole, with no temporary file beside it.
TEST_F(FileBuiltins, ACutCopyLeavesThePreviousFileWhole) {
  // 256 << 10 is 262144 bytes, four times the limit set below, so the copy is cut off partway and
  // not at its first byte.
  Write(save / "source.bin", std::string(256 << 10, 's'));
  Write(save / "dest.bin", "previous");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered. Lowering the hard limit too would keep an unprivileged process
  // from raising it again afterwards.
  small.rlim_cur = 64 << 10;
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write return an error that file_copy can handle.
  const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the signal handler are restored, so
  // that the limit covers nothing but the copy.
  const double result = Call("file_copy", {"source.bin", "dest.bin"}).Real();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousSignal);
  EXPECT_EQ(result, -1);
  // Compared inside EXPECT_TRUE so that a failure prints the file size and not up to 256 KiB of
  // content.
  EXPECT_TRUE(Read(save / "dest.bin") == "previous") << fs::file_size(save / "dest.bin") << " bytes";
  EXPECT_FALSE(fs::exists(save / "dest.bin.tmp"));
  // Within the limit the copy replaces the file.
  EXPECT_EQ(Call("file_copy", {"source.bin", "dest.bin"}).Real(), 0);
  // Runs the same copy without the limit, which shows that the failure above came from the limit
  // and that the failed attempt does not block a later one.
  EXPECT_EQ(fs::file_size(save / "dest.bin"), 256u << 10);
}

}  // namespace
