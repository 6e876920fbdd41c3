// Tests of the script file slots: text and binary files, whole-file helpers and game-end write-back.
#include <functional>

#include "data_fixture.h"

namespace {

using FileSlotsTest = FileAreaTest;

TEST_F(FileSlotsTest, ThirtyOneFilesOfEachKindCanBeOpen) {
  const char* error = nullptr;
  for (int i = 1; i <= 31; ++i) {
    // Slots are numbered from 1 in opening order. Text and binary files have separate tables, so
    // both kinds reach 31 side by side.
    ASSERT_EQ(FileText_OpenFromString("x", 1, &error), i);
    ASSERT_EQ(FileBin_Open(("b" + std::to_string(i)).c_str(), 1, &error), i);
  }
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(FileText_OpenFromString("x", 1, &error), -1);
  EXPECT_STREQ(error, "Cannot open another file (maximum exceeded).");
  // Reset so that the message left by the text failure can't satisfy the binary check.
  error = nullptr;
  EXPECT_EQ(FileBin_Open("b32", 1, &error), -1);
  EXPECT_STREQ(error, "Cannot open another file (maximum exceeded).");
  // A closed slot is the next one handed out.
  FileText_Close(7, nullptr);
  EXPECT_EQ(FileText_OpenFromString("x", 1, nullptr), 7);
}

TEST_F(FileSlotsTest, TextIsWrittenWithWindowsLineBreaks) {
  int slot = FileText_OpenWrite("out/notes.txt", nullptr);
  ASSERT_GE(slot, 1);
  // The lone \n gains a \r, while the existing \r\n is not doubled. WriteLn then adds a further
  // break, which leaves an empty line.
  FileText_WriteString(slot, "one\ntwo\r\n", nullptr);
  FileText_WriteLn(slot, nullptr);
  // Each number is followed by a blank and has at most six significant digits, so 123456789 is
  // stored as 1.23457e+08.
  FileText_WriteReal(slot, 0.5, nullptr);
  FileText_WriteReal(slot, 123456789, nullptr);
  // Nothing reaches the disk before the close.
  EXPECT_FALSE(fs::exists(save / "out" / "notes.txt"));
  FileText_Close(slot, nullptr);
  EXPECT_EQ(Read(save / "out" / "notes.txt"), "one\r\ntwo\r\n\r\n0.5 1.23457e+08 ");
  EXPECT_FALSE(fs::exists(bundle / "out" / "notes.txt"));
}

TEST_F(FileSlotsTest, ReadStringLeavesTheBreakForReadLn) {
  Write(bundle / "lines.txt", "first\r\nsecond\nthird");
  int slot = FileText_OpenRead("lines.txt", nullptr);
  ASSERT_GE(slot, 1);
  // Reading stops in front of the break without consuming it, so Eoln is true and the next ReadLn
  // returns just the "\r\n" that remains.
  EXPECT_EQ(FileText_ReadString(slot, nullptr), "first");
  EXPECT_TRUE(FileText_Eoln(slot, nullptr));
  EXPECT_EQ(FileText_ReadLn(slot, nullptr), "\r\n");
  // ReadLn returns the break along with the line, in the form the file has it: here a plain "\n",
  // not a Windows break.
  EXPECT_EQ(FileText_ReadLn(slot, nullptr), "second\n");
  EXPECT_FALSE(FileText_Eof(slot, nullptr));
  EXPECT_EQ(FileText_ReadString(slot, nullptr), "third");
  EXPECT_TRUE(FileText_Eof(slot, nullptr));
  // At the end of the file both readers give an empty text, so loops have to test Eof to tell the
  // end from an empty string.
  EXPECT_EQ(FileText_ReadLn(slot, nullptr), "");
  EXPECT_EQ(FileText_ReadString(slot, nullptr), "");
  FileText_Close(slot, nullptr);
}

TEST_F(FileSlotsTest, SaveAreaCopyIsReadBeforeTheBundleOne) {
  Write(bundle / "data.txt", "bundle");
  Write(save / "data.txt", "saved");
  int slot = FileText_OpenRead("data.txt", nullptr);
  EXPECT_EQ(FileText_ReadString(slot, nullptr), "saved");
  FileText_Close(slot, nullptr);

  EXPECT_EQ(FileText_OpenRead("nowhere.txt", nullptr), -1);
  // The whole console is compared, so the successful open above must have printed nothing.
  EXPECT_EQ(console.text, "ERROR!!! :: Failed to open file: nowhere.txt\n");
}

TEST_F(FileSlotsTest, ByteOrderMarkIsSkippedOnReadAndKeptOnAppend) {
  // The three bytes EF BB BF are the UTF-8 byte order mark.
  Write(bundle / "bom.txt", "\xEF\xBB\xBFtext");
  int slot = FileText_OpenRead("bom.txt", nullptr);
  EXPECT_EQ(FileText_ReadString(slot, nullptr), "text");
  FileText_Close(slot, nullptr);

  // The file exists only in the bundle, so the append starts from that content, and the close
  // writes old and new text together into the save area. The bundle copy stays as it was.
  slot = FileText_OpenAppend("bom.txt", nullptr);
  ASSERT_GE(slot, 1);
  FileText_WriteString(slot, "\nmore", nullptr);
  FileText_Close(slot, nullptr);
  EXPECT_EQ(Read(save / "bom.txt"), "\xEF\xBB\xBFtext\r\nmore");
  EXPECT_EQ(Read(bundle / "bom.txt"), "\xEF\xBB\xBFtext");
}

TEST_F(FileSlotsTest, NumbersFromAStringAreReadOneAfterAnother) {
  const std::string text = "1 2.5\n-3\r\n  4e1";
  // The length is passed explicitly, so it has to match the text, which mixes blanks and both
  // kinds of line break between the numbers.
  int slot = FileText_OpenFromString(text.data(), static_cast<int32_t>(text.size()), nullptr);
  // Each read skips the blanks and breaks in front of its number. The last one, "4e1", is in
  // exponent form and gives 40.
  for (double expected : {1.0, 2.5, -3.0, 40.0}) EXPECT_EQ(FileText_ReadReal(slot, nullptr), expected);
  EXPECT_TRUE(FileText_Eof(slot, nullptr));
  FileText_Close(slot, nullptr);
}

TEST_F(FileSlotsTest, ARefusedSaveNameFailsToOpenInsteadOfLosingTheBytes) {
  std::string away = (outside / "x.txt").string();
  EXPECT_EQ(FileText_OpenWrite(away.c_str(), nullptr), -1);
  // A relative name that climbs out with ".." is refused just like the absolute one.
  EXPECT_EQ(FileText_OpenAppend("../outside/x.txt", nullptr), -1);
  // Modes 1 and 2 can both write, so both have to refuse the name at opening time, before a script
  // hands over any bytes.
  EXPECT_EQ(FileBin_Open(away.c_str(), 1, nullptr), -1);
  EXPECT_EQ(FileBin_Open(away.c_str(), 2, nullptr), -1);
  // Several messages have piled up on the console by now, so the text is searched instead of
  // compared as a whole.
  EXPECT_NE(console.text.find("ERROR!!! :: Failed to open file: " + away + "\n"), std::string::npos);
  EXPECT_NE(console.text.find("Error opening binary file " + away + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
}

TEST_F(FileSlotsTest, MisusedSlotsGiveTheirErrors) {
  int reading = FileText_OpenFromString("r", 1, nullptr);
  int writing = FileText_OpenWrite("w.txt", nullptr);
  int readOnlyBin = FileBin_Open("w.txt", 0, nullptr);  // does not exist yet: fails
  EXPECT_EQ(readOnlyBin, -1);
  // Each call is wrapped in a function so that the loop can give it a fresh error pointer.
  struct Case {
    const char* what;
    std::function<void(const char**)> call;
    const char* error;
  };
  // Slot numbers out of range (0, 32, 99, -1) get the same messages as slots that are closed or
  // open for the other direction. Callers can't tell these cases apart by the text.
  const Case cases[] = {
      {"read from writer", [&](const char** e) { FileText_ReadString(writing, e); }, "File is not opened for reading."},
      {"readln from slot 0", [&](const char** e) { FileText_ReadLn(0, e); }, "File is not opened for reading."},
      {"eof of slot 32", [&](const char** e) { FileText_Eof(32, e); }, "File is not opened for reading."},
      {"write to reader", [&](const char** e) { FileText_WriteString(reading, "x", e); }, "File not opened for writing."},
      {"writeln to slot 99", [&](const char** e) { FileText_WriteLn(99, e); }, "File not opened for writing."},
      {"close text slot 0", [&](const char** e) { FileText_Close(0, e); },
       "Trying to close text file that has not been opened."},
      {"close closed binary", [&](const char** e) { FileBin_Close(3, e); }, "Trying to close unopened file."},
      {"rewrite closed binary", [&](const char** e) { FileBin_Rewrite(3, e); }, "Trying to rewrite unopened file."},
      {"size of closed binary", [&](const char** e) { FileBin_Size(3, e); }, "File is not opened."},
      {"read of closed binary", [&](const char** e) { FileBin_ReadByte(-1, e); }, "File is not opened."},
  };
  for (const Case& c : cases) {
    const char* error = nullptr;
    c.call(&error);
    EXPECT_STREQ(error, c.error) << c.what;
  }
  // Closing a closed text slot within range does nothing.
  const char* error = nullptr;
  // Slot 30 is in range but not open, which is silent for text files. The binary close of slot 3
  // in the table above does report an error, so the two kinds differ here.
  FileText_Close(30, &error);
  EXPECT_EQ(error, nullptr);
}

TEST_F(FileSlotsTest, BinaryFilesRoundTripByteByByte) {
  int slot = FileBin_Open("bin/data.bin", 1, nullptr);
  ASSERT_GE(slot, 1);
  // Only the low byte of each value is stored: 256 + 7 becomes 7 and -1 becomes 255.
  for (int b : {0, 1, 255, 256 + 7, -1}) FileBin_WriteByte(slot, b, nullptr);
  EXPECT_EQ(FileBin_Size(slot, nullptr), 5);
  EXPECT_EQ(FileBin_Position(slot, nullptr), 5);
  const char* error = nullptr;
  FileBin_ReadByte(slot, &error);  // write-only
  EXPECT_STREQ(error, "Error reading byte.");
  FileBin_Close(slot, nullptr);
  // The length 5 is given because the first byte is zero and would otherwise end the string at
  // once.
  EXPECT_EQ(Read(save / "bin" / "data.bin"), std::string("\x00\x01\xFF\x07\xFF", 5));

  slot = FileBin_Open("bin/data.bin", 0, nullptr);
  // Positions count from 0, so position 2 holds 0xFF. Reading it moves on to 3.
  FileBin_Seek(slot, 2, nullptr);
  EXPECT_EQ(FileBin_ReadByte(slot, nullptr), 255);
  FileBin_WriteByte(slot, 9, nullptr);  // read-only slot: no effect
  // Still 3, so the ignored write did not move the position either, and the next read gives byte 3
  // of the file.
  EXPECT_EQ(FileBin_Position(slot, nullptr), 3);
  EXPECT_EQ(FileBin_ReadByte(slot, nullptr), 7);
  EXPECT_EQ(FileBin_ReadByte(slot, nullptr), 255);
  error = nullptr;
  // All five bytes are used up, so reading past the end gives the same message as reading a
  // write-only slot.
  FileBin_ReadByte(slot, &error);
  EXPECT_STREQ(error, "Error reading byte.");
  FileBin_Close(slot, nullptr);
  EXPECT_EQ(Read(save / "bin" / "data.bin"), std::string("\x00\x01\xFF\x07\xFF", 5));
}

TEST_F(FileSlotsTest, BundleOnlyBinaryFilesLandInTheSaveArea) {
  Write(bundle / "level.dat", "ABC");
  // Mode 1 starts with an empty file even though the bundle has content under this name, hence
  // size 0.
  int slot = FileBin_Open("level.dat", 1, nullptr);
  ASSERT_GE(slot, 1);
  EXPECT_EQ(FileBin_Size(slot, nullptr), 0);
  FileBin_WriteByte(slot, 'z', nullptr);
  FileBin_Close(slot, nullptr);
  EXPECT_EQ(Read(save / "level.dat"), "z");
  EXPECT_EQ(Read(bundle / "level.dat"), "ABC");

  // Removes the copy written above. Otherwise mode 2 would open "z" from the save area instead of
  // falling back to the bundle.
  fs::remove(save / "level.dat");
  // Mode 2 keeps the existing content, so the slot begins with the bundle's three bytes. Position
  // 3 is then the end, and the write there extends the file.
  slot = FileBin_Open("level.dat", 2, nullptr);
  EXPECT_EQ(FileBin_Size(slot, nullptr), 3);
  FileBin_Seek(slot, 3, nullptr);
  FileBin_WriteByte(slot, 'D', nullptr);
  FileBin_Close(slot, nullptr);
  EXPECT_EQ(Read(save / "level.dat"), "ABCD");
  EXPECT_EQ(Read(bundle / "level.dat"), "ABC");

  EXPECT_EQ(FileBin_Open("absent.dat", 0, nullptr), -1);
  EXPECT_EQ(console.text, "Error opening binary file absent.dat\n");
}

TEST_F(FileSlotsTest, RewriteEmptiesTheFile) {
  Write(save / "r.bin", "12345");
  int slot = FileBin_Open("r.bin", 2, nullptr);
  // Drops the five bytes and starts again at the beginning, so the single byte written next is the
  // entire file.
  FileBin_Rewrite(slot, nullptr);
  EXPECT_EQ(FileBin_Size(slot, nullptr), 0);
  FileBin_WriteByte(slot, 'q', nullptr);
  FileBin_Close(slot, nullptr);
  EXPECT_EQ(Read(save / "r.bin"), "q");
}

TEST_F(FileSlotsTest, DeleteAndRenameNeverTouchTheBundle) {
  Write(bundle / "keep.txt", "bundle");
  EXPECT_TRUE(File_ExistsInAreas("keep.txt"));
  // The name is visible in the bundle, but delete and rename look only in the save area and
  // therefore fail.
  EXPECT_FALSE(File_DeleteInSave("keep.txt"));
  EXPECT_EQ(File_RenameInSave("keep.txt", "moved.txt"), -1);
  EXPECT_TRUE(fs::exists(bundle / "keep.txt"));

  Write(save / "mine.txt", "save");
  // Renaming returns 1 on success and -1 on failure, while the copy function in the next test
  // returns 0 on success.
  EXPECT_EQ(File_RenameInSave("mine.txt", "renamed.txt"), 1);
  EXPECT_EQ(Read(save / "renamed.txt"), "save");
  EXPECT_TRUE(File_DeleteInSave("renamed.txt"));
  EXPECT_FALSE(File_ExistsInAreas("renamed.txt"));
}

TEST_F(FileSlotsTest, CopyReadsFromEitherAreaAndWritesIntoTheSaveArea) {
  Write(bundle / "src.bin", std::string(10000, 'k'));
  // The missing folder "copies" is created on the way.
  EXPECT_EQ(File_CopyToSave("src.bin", "copies/dst.bin"), 0);
  EXPECT_EQ(Read(save / "copies" / "dst.bin"), std::string(10000, 'k'));

  // Copying a file onto itself keeps it whole.
  Write(save / "self.txt", "self");
  // Source and target are the same file here, so emptying the target before the source has been
  // read would lose the text.
  EXPECT_EQ(File_CopyToSave("self.txt", "self.txt"), 0);
  EXPECT_EQ(Read(save / "self.txt"), "self");

  EXPECT_EQ(File_CopyToSave("nothing.bin", "x.bin"), -1);
  EXPECT_EQ(console.text, "Unable to open source file nothing.bin\n");
  // The source is fine, but the target lies outside the save area, so the copy fails and leaves no
  // file there.
  EXPECT_EQ(File_CopyToSave("src.bin", (outside / "x.bin").c_str()), -1);
  EXPECT_FALSE(fs::exists(outside / "x.bin"));
}

TEST_F(FileSlotsTest, GameEndWritesBackFilesLeftOpen) {
  int text = FileText_OpenWrite("left.txt", nullptr);
  FileText_WriteString(text, "text\n", nullptr);
  int bin = FileBin_Open("left.bin", 1, nullptr);
  FileBin_WriteByte(bin, 'b', nullptr);
  // Written content is held until a file is closed, so without these two calls the text of files
  // left open would be lost.
  TextFiles_CloseAll();
  BinaryFiles_CloseAll();
  EXPECT_EQ(Read(save / "left.txt"), "text\r\n");
  EXPECT_EQ(Read(save / "left.bin"), "b");
  const char* error = nullptr;
  // The slot was released as well as written, so a script that closes it afterwards gets the usual
  // error.
  FileBin_Close(bin, &error);
  EXPECT_STREQ(error, "Trying to close unopened file.");
}

}  // namespace
