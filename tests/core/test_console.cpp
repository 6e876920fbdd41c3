// Consoles: log files, the system debugger stream, the overlay callback and report texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/Console.h"

namespace {

// Sends short texts through the consoles and checks where they arrive: a log file, stderr, stdout
// or a callback. The destinations are chosen by global switches, which the tests set and TearDown
// puts back, so one test's routing does not leak into the next. The last two tests leave the
// globals alone and check the growing memory buffer of TErrStreamConsole.
std::string ReadFile(const std::string& path) {
  // Binary mode keeps line breaks as they were written. A file that cannot be opened yields an
  // empty string, so a log that was not created reads the same as an empty one.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "console_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".log";
    // Logs are appended to, so a file left by an earlier run would show up in front of the
    // expected text.
    std::remove(path_.c_str());
  }
  void TearDown() override {
    g_bOutputLogOn = g_bDebugLogOn = false;
    // The log names point into path_, which dies with the fixture; left set, they would dangle in
    // the next test.
    g_pOutputLogFileName = g_pDebugLogFileName = nullptr;
    g_bSecondGenerationData = false;
    g_bOutputDebugString = false;
    g_pConsoleTextCallback = nullptr;
    std::remove(path_.c_str());
  }
  std::string path_;
};

TEST_F(ConsoleTest, OutputLogIsAppendedAndCutTo4095Characters) {
  g_pOutputLogFileName = path_.c_str();
  g_bOutputLogOn = true;
  std::string big(5000, 'z');
  OutputConsole->Output("%s", big.c_str());
  // The cut applies to a single call: the first text loses 905 of its 5000 characters, while this
  // one follows in full.
  OutputConsole->Output("%s", "\nnext line\n");
  std::string log = ReadFile(path_);
  EXPECT_EQ(log, std::string(4095, 'z') + "\nnext line\n");
}

TEST_F(ConsoleTest, EachConsoleWritesItsOwnLog) {
  g_pDebugLogFileName = path_.c_str();
  g_bDebugLogOn = true;
  OutputConsole->Output("output only\n");
  DebugConsole->Output("trace %d\n", 1);
  LoadConsole->Output("never shown\n");
  EXPECT_EQ(ReadFile(path_), "trace 1\n");
}

TEST_F(ConsoleTest, LogNameWithoutSwitchWritesNothing) {
  g_pOutputLogFileName = path_.c_str();
  g_bOutputLogOn = false;
  OutputConsole->Output("x\n");
  EXPECT_EQ(ReadFile(path_), "");
}

TEST_F(ConsoleTest, NullFormatWritesNothing) {
  // Static, so that the lambda can use it without a capture; a lambda with captures would not
  // convert to a plain function pointer.
  static std::string seen;
  seen.clear();
  g_pConsoleTextCallback = [](const char* t) { seen += t; };
  OutputConsole->Output(nullptr);
  EXPECT_EQ(seen, "");
  OutputConsole->Output("a%cb", '-');
  EXPECT_EQ(seen, "a-b");
}

TEST_F(ConsoleTest, OutputDebugStringGoesToStderr) {
  g_bOutputDebugString = true;
  ::testing::internal::CaptureStderr();
  DebugConsole->Output("to the debugger %s\n", "stream");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to the debugger stream\n");
}

TEST_F(ConsoleTest, SecondGenerationFoldsLineBreaksOnStdout) {
  g_bSecondGenerationData = true;
  ::testing::internal::CaptureStdout();
  // Both orders of the pair, \r\n and \n\r, become one \n, while a lone \n stays. With the switch
  // off, the second half expects the pair to pass through untouched.
  OutputConsole->Output("a\r\nb\n\rc\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a\nb\nc\n");
  g_bSecondGenerationData = false;
  ::testing::internal::CaptureStdout();
  OutputConsole->Output("a\r\nb\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a\r\nb\n");
}

TEST_F(ConsoleTest, ErrStreamConsoleGrowsAndReturnsTheAppendedPart) {
  TErrStreamConsole c;
  EXPECT_EQ(c.Capacity(), TErrStreamConsole::kInitialCapacity);
  EXPECT_STREQ(c.Text(), "");
  const char* first = c.Append("%s=%d\n", "a", 1);
  // Compared before more text arrives, because growth may move the buffer and leave this pointer
  // stale.
  EXPECT_STREQ(first, "a=1\n");
  std::string piece(16000, 'p');
  for (int i = 0; i < 8; ++i) c.Output("%s", piece.c_str());
  // 4 + 8 * 16000 = 128004, so no 16000-character piece was cut; the 20000-character one below is,
  // to kPieceBytes - 1.
  EXPECT_EQ(c.Length(), 4u + 8 * 16000u);
  EXPECT_GT(c.Capacity(), c.Length() + 1);
  const char* last = c.Append("end");
  EXPECT_STREQ(last, "end");
  EXPECT_EQ(std::string(c.Text(), 4), "a=1\n");
  std::string huge(20000, 'h');
  const char* cut = c.Append("%s", huge.c_str());
  EXPECT_EQ(std::strlen(cut), TErrStreamConsole::kPieceBytes - 1);
}

// A long report (an error's call stack, line by line) is copied a few times as it grows, not once
// for each line: the buffer grows in proportion to what it holds.
TEST_F(ConsoleTest, ErrStreamConsoleGrowsInProportion) {
  TErrStreamConsole c;
  const std::string line(60, 'x');
  int grown = 0;
  size_t capacity = c.Capacity();
  for (int i = 0; i < 100000; ++i) {
    c.Output("%s (line %d)\n", line.c_str(), i);
    if (c.Capacity() != capacity) ++grown;
    capacity = c.Capacity();
  }
  // A line has 60 + 9 characters plus one to five digits, which makes 7388890 in total. Ten
  // growths for that amount rule out growing by a small fixed step.
  EXPECT_GT(c.Length(), 7000000u);
  EXPECT_LE(grown, 10);
  EXPECT_LT(c.Capacity(), 4 * c.Length());
  // The closing text is 13 characters long, so this compares exactly the tail of the last line.
  EXPECT_EQ(std::string(c.Text() + c.Length() - 13), "(line 99999)\n");
}

}  // namespace
