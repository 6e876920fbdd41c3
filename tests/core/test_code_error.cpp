// Runtime errors: headers, call stacks, suppression, showing, the dialog text, worker
// threads and the uncaught-exception exit.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Console.h"
#include "error_fixture.h"

using testing_core::ErrorTest;
using testing_core::g_dialog;

namespace {

// The name neighbours ignore the index they get, so the expected headers do not depend on which
// object, room or timeline is current.
const char* ObjectO(int32_t) { return "o"; }
const char* RoomName(int32_t) { return "rm_arena"; }
const char* TimelineName(int32_t) { return "tl_waves"; }

int g_stopCalls = 0;
int g_clearCalls = 0;
void CountStop() { ++g_stopCalls; }
void CountClear() { ++g_clearCalls; }

// Collects console text through the overlay callback.
std::mutex g_consoleMutex;
std::string g_console;
// The lock is needed because one test also reports errors from a worker thread.
void CaptureConsole(const char* text) {
  std::lock_guard<std::mutex> lock(g_consoleMutex);
  g_console += text;
}

class CodeErrorTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    g_ErrorNeighbours.objectName = ObjectO;
    g_ErrorNeighbours.roomName = RoomName;
    g_ErrorNeighbours.timelineName = TimelineName;
    g_ErrorNeighbours.stopGame = CountStop;
    g_ErrorNeighbours.clearInput = CountClear;
    // The counters and the console text are globals that outlive a test, so they are cleared
    // before the callback starts to collect.
    g_stopCalls = g_clearCalls = 0;
    g_console.clear();
    g_pConsoleTextCallback = CaptureConsole;
  }
  void TearDown() override {
    // The callback goes first, so that nothing printed during the base tear-down is collected.
    g_pConsoleTextCallback = nullptr;
    ErrorTest::TearDown();
  }
};

// Bytecode as the innermost code: with a line it names the code, the line and its text after the
// header and takes the action number from the code's name; without one it names the code alone;
// shown (not thrown), the report carries the same lines.
bool LinedSite(BytecodeErrorSite* site) {
  // The trailing 2 of the name is what the expected header shows as "action number 2".
  site->name = "qvl_Object_o_Step_2";
  site->line = 7;
  site->sourceLine = "x = y / 0;";
  return true;
}
bool UnlinedSite(BytecodeErrorSite* site) {
  site->name = "qvl_Script_plain";
  site->line = -1;
  return true;
}

TEST_F(CodeErrorTest, BytecodeErrorsNameTheirCodeAndLine) {
  g_ErrorContext.eventType = 3;
  g_ErrorContext.objectIndex = 4;
  const struct {
    bool (*site)(BytecodeErrorSite*);
    const char* longMessage;
    const char* script;
    double line;
  } cases[] = {
      {LinedSite, "ERROR in\naction number 2\nof Step Event\nfor object o:\n\n\nx\n at qvl_Object_o_Step_2 (line 7) - x = y / 0;\n",
       "qvl_Object_o_Step_2", 7},
      {UnlinedSite, "ERROR in\naction number 1\nof Step Event\nfor object o:\n\n\nx\nat qvl_Script_plain\n", "unknown", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    g_ErrorNeighbours.bytecodeSite = c.site;
    try {
      Code_ReportError("x");
      FAIL() << "not thrown";
    } catch (const TdQVLException& e) {
      ASSERT_NE(e.Details(), nullptr);
      EXPECT_EQ(e.Details()->longMessage, c.longMessage);
      EXPECT_EQ(e.Details()->script, c.script);
      EXPECT_EQ(e.Details()->line, c.line);
    }
    // The second half reports the same error with exceptions off, so that it is shown instead of
    // thrown. The abort flag must be cleared in every round: the report of the previous case has
    // set it, and after an aborting error nothing more is logged.
    g_bExceptionsEnabled = false;
    g_bDialogsDisabled = true;
    g_bErrorAborting = false;
    g_console.clear();
    Code_ReportError("x");
    EXPECT_NE(g_console.find(std::string("ERROR!!! :: ") + c.longMessage), std::string::npos) << g_console;
    // The next case expects a throw again.
    g_bExceptionsEnabled = true;
  }
}

TEST_F(CodeErrorTest, StepEventErrorThrowsWithHeaderAndCallStack) {
  g_ErrorContext.eventType = 3;
  g_ErrorContext.eventSubtype = 0;
  g_ErrorContext.objectIndex = 4;
  // The frames live in this function and are linked into the global stack list, so they must be
  // popped before it returns.
  StackTraceFrame outer, inner;
  StackTrace_Push(&outer, "qvl_Object_o_Step_0", 3);
  StackTrace_Push(&inner, "qvl_Script_helper", 12);
  try {
    Code_ReportError("x");
    FAIL() << "not thrown";
  } catch (const TdQVLException& e) {
    ASSERT_NE(e.Details(), nullptr);
    EXPECT_EQ(e.Details()->message, "x");
    EXPECT_EQ(e.Details()->longMessage, "ERROR in\naction number 1\nof Step Event\nfor object o:\n\n\nx");
    EXPECT_EQ(e.Details()->script, "qvl_Script_helper");
    // The script comes from the innermost frame but the line does not: it stays 0 although that
    // frame says 12. Only a bytecode site with a line fills it.
    EXPECT_EQ(e.Details()->line, 0);
    EXPECT_THAT(e.Details()->stacktrace, ::testing::ElementsAre("qvl_Script_helper (line 12)", "qvl_Object_o_Step_0 (line 3)"));
    EXPECT_EQ(RValue_GetKind(&e.Value()), kKindUndefined);  // no struct runtime yet
  }
  // The throw leaves the frames linked, because the catch is in the function that pushed them.
  // They come off innermost first, and the null head shows that none is left behind.
  StackTrace_Pop(&inner);
  StackTrace_Pop(&outer);
  EXPECT_EQ(g_pStackTraceHead, nullptr);
  // A thrown error has not been shown yet: no dialog has opened, and the flag for a shown error is
  // still clear.
  EXPECT_EQ(g_dialog.calls, 0);
  EXPECT_FALSE(g_bErrorOccurred);
}

// A deep call stack of compiled frames: the error's stack, its uncaught report and the crash
// report's lines keep the innermost and outermost frames and say how many lie between;
// debug_get_callstack's walk of n frames takes n.
TEST_F(CodeErrorTest, DeepStacksKeepTheirEndsAndCountTheRest) {
  // Sized once and never grown, because the stack list keeps pointers to the elements.
  std::vector<StackTraceFrame> frames(1000);
  // Each frame gets its own index as its line, so a printed line tells which frame it came from:
  // 999 is the innermost, 0 the outermost.
  for (size_t i = 0; i < frames.size(); ++i) StackTrace_Push(&frames[i], "qvl_Script_f", int32_t(i));
  std::vector<std::string> expect;
  for (int32_t i = 999; i > 999 - kShownInnerFrames; --i) expect.push_back("qvl_Script_f (line " + std::to_string(i) + ")");
  expect.push_back("... " + std::to_string(1000 - kShownInnerFrames - kShownOuterFrames) + " frames left out ...");
  for (int32_t i = kShownOuterFrames - 1; i >= 0; --i) expect.push_back("qvl_Script_f (line " + std::to_string(i) + ")");
  try {
    Code_ReportError("deep");
    ADD_FAILURE() << "not thrown";
  } catch (const TdQVLException& e) {
    EXPECT_EQ(e.Details()->stacktrace, expect);
    EXPECT_EQ(e.Details()->script, "qvl_Script_f");
    const std::string report = Error_BuildUncaughtReport(e);
    EXPECT_NE(report.find("qvl_Script_f (line 999)\nqvl_Script_f (line 998)\n"), std::string::npos);
    EXPECT_NE(report.find("\n... 900 frames left out ...\nqvl_Script_f (line 19)\n"), std::string::npos);
    EXPECT_EQ(report.find("(line 500)"), std::string::npos);
  }
  const std::vector<std::string> callstack = Error_CallstackLines(Error_CollectFrames());
  ASSERT_EQ(callstack.size(), expect.size());
  EXPECT_EQ(callstack.front(), "qvl_Script_f:1000");
  EXPECT_EQ(callstack[size_t(kShownInnerFrames)], expect[size_t(kShownInnerFrames)]);
  EXPECT_EQ(callstack.back(), "qvl_Script_f:1");
  const std::vector<ScriptFrame> inner = Error_CollectInnerFrames(3);
  ASSERT_EQ(inner.size(), 3u);
  EXPECT_EQ(inner[2].line, 997);
  // Pops from the innermost frame outward. The test-then-decrement form reaches index 0 and still
  // ends with an unsigned counter.
  for (size_t i = frames.size(); i-- > 0;) StackTrace_Pop(&frames[i]);
}

TEST_F(CodeErrorTest, NegativeLinesPrintTheNameAlone) {
  StackTraceFrame f;
  StackTrace_Push(&f, "qvl_GlobalScript_init", -1);
  EXPECT_THAT(Error_CollectStackLines(), ::testing::ElementsAre("qvl_GlobalScript_init"));
  StackTrace_Pop(&f);
}

TEST_F(CodeErrorTest, NoFrameNamesTheScriptUnknown) {
  try {
    Code_ReportError("y %d", 5);
    FAIL();
  } catch (const TdQVLException& e) {
    EXPECT_EQ(e.Details()->script, "unknown");
    EXPECT_EQ(e.Details()->message, "y 5");
    EXPECT_TRUE(e.Details()->stacktrace.empty());
  }
}

// The event type chooses the layout, and the subtype is read to match: a step for a timeline, the
// alarm number for an alarm. Room creation and shader headers are marked FATAL and end with a
// newline; the others stop right after the message. A null message prints as empty, and a type
// without a name gives "<Unknown Event>".
TEST_F(CodeErrorTest, HeadersOfEachContext) {
  g_ErrorContext.eventType = kErrorEventRoomCreation;
  EXPECT_EQ(Error_BuildHeader("m"), "FATAL ERROR in Room Creation Code for room rm_arena\n\n\nm\n");
  g_ErrorContext.eventType = kErrorEventTimeline;
  g_ErrorContext.eventSubtype = 30;
  EXPECT_EQ(Error_BuildHeader("m"), "ERROR in\naction number 1\nat time step30\nof time line tl_waves:\n\n\nm");
  g_ErrorContext.eventType = kErrorEventShader;
  g_ErrorContext.shaderName = "sh_glow";
  g_ErrorContext.fragmentShader = true;
  EXPECT_EQ(Error_BuildHeader("m"), "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nm\n");
  g_ErrorContext.fragmentShader = false;
  EXPECT_EQ(Error_BuildHeader(nullptr), "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\n\n");
  g_ErrorContext.eventType = 0;
  EXPECT_EQ(Error_BuildHeader("m"), "ERROR in\naction number 1\nof Create Event\nfor object o:\n\n\nm");
  g_ErrorContext.eventType = 2;
  g_ErrorContext.eventSubtype = 4;
  EXPECT_EQ(Error_BuildHeader("m"), "ERROR in\naction number 1\nof Alarm Event for alarm 4\nfor object o:\n\n\nm");
  g_ErrorContext.eventType = 11;
  EXPECT_EQ(Error_BuildHeader("m"), "ERROR in\naction number 1\nof <Unknown Event>\nfor object o:\n\n\nm");
}

TEST_F(CodeErrorTest, MessageIsCutTo1024Bytes) {
  std::string longText(3000, 'a');
  try {
    Code_ReportError("%s", longText.c_str());
    FAIL();
  } catch (const TdQVLException& e) {
    // The limit includes the terminator, so 1023 of the 3000 characters are left.
    EXPECT_EQ(e.Details()->message.size(), kErrorMessageBytes - 1);
  }
}

// Text from a script can contain percent signs. Used as a format, "%s" and "%n" would reach for
// arguments that were never passed, so Code_ReportText must take it literally.
TEST_F(CodeErrorTest, ScriptTextIsNeverAFormat) {
  try {
    Code_ReportText("100% %s %n done");
    FAIL();
  } catch (const TdQVLException& e) {
    EXPECT_EQ(e.Details()->message, "100% %s %n done");
  }
}

// Two flags differ here: g_bErrorHappened records even a suppressed error, while g_bErrorOccurred
// stays clear because nothing was shown. The caller goes on after the call.
TEST_F(CodeErrorTest, SuppressedErrorsOnlySetTheFlag) {
  g_bErrorsSuppressed = true;
  EXPECT_NO_THROW(Code_ReportError("ignored %s", "x"));
  EXPECT_TRUE(g_bErrorHappened);
  EXPECT_FALSE(g_bErrorOccurred);
  EXPECT_EQ(g_dialog.calls, 0);
  EXPECT_TRUE(g_console.empty());
}

// With exceptions off, Code_ReportError shows the error itself and then returns. The error is
// final: the dialog offers no way to continue, the game is stopped and the input cleared, once
// each.
TEST_F(CodeErrorTest, BeforeExceptionsTheErrorIsShownAndStopsTheGame) {
  g_bExceptionsEnabled = false;
  EXPECT_NO_THROW(Code_ReportError("load failed"));
  EXPECT_EQ(g_dialog.calls, 1);
  EXPECT_FALSE(g_dialog.lastMayContinue);
  EXPECT_THAT(g_dialog.lastText, ::testing::HasSubstr("load failed"));
  EXPECT_TRUE(g_bErrorOccurred);
  EXPECT_TRUE(g_bErrorAborting);
  EXPECT_EQ(g_stopCalls, 1);
  EXPECT_EQ(g_clearCalls, 1);
  // The shown report ends with a newline and the console adds another, hence two here and one in
  // the text kept in g_pErrorLast.
  EXPECT_EQ(g_console, "ERROR!!! :: ERROR in\naction number 1\nof Create Event\nfor object o:\n\n\nload failed\n\n");
  ASSERT_NE(g_pErrorLast, nullptr);
  EXPECT_STREQ(g_pErrorLast->m_Thing, "ERROR in\naction number 1\nof Create Event\nfor object o:\n\n\nload failed\n");
  // After an aborting error further errors are neither shown nor logged.
  g_console.clear();
  Code_ReportError("second");
  EXPECT_EQ(g_dialog.calls, 1);
  EXPECT_TRUE(g_console.empty());
}

// The switch only removes the dialog. Logging and the stop of the game do not depend on it.
TEST_F(CodeErrorTest, NoErrorsSwitchShowsNoDialogButStillLogsAndStops) {
  g_bExceptionsEnabled = false;
  g_bShowErrorDialog = false;  // "-noerrors"
  Code_ReportError("outside");
  EXPECT_EQ(g_dialog.calls, 0);
  EXPECT_THAT(g_console, ::testing::StartsWith("ERROR!!! :: "));
  EXPECT_THAT(g_console, ::testing::HasSubstr("outside"));
  EXPECT_EQ(g_stopCalls, 1);
}

TEST_F(CodeErrorTest, HeadlessShowsNoDialog) {
  g_bDialogsDisabled = true;  // "-headless"
  Error_Show("text", true);
  EXPECT_EQ(g_dialog.calls, 0);
  EXPECT_EQ(g_console, "ERROR!!! :: text\n");
}

// The second argument says whether the error must abort. When it is false, the answer of the
// dialog decides: ignoring leaves the game running, aborting sets the flag and stops it, so one
// stop is counted after both calls.
TEST_F(CodeErrorTest, ContinuableErrorFollowsTheDialog) {
  g_dialog.answer = plat::kErrorDialogIgnore;
  Error_Show("soft", false);
  EXPECT_TRUE(g_dialog.lastMayContinue);
  EXPECT_FALSE(g_bErrorAborting);
  g_dialog.answer = plat::kErrorDialogAbort;
  Error_Show("soft again", false);
  EXPECT_TRUE(g_bErrorAborting);
  EXPECT_EQ(g_stopCalls, 1);
}

// The option overrides the caller: an error passed as continuable loses that choice in the dialog
// and aborts.
TEST_F(CodeErrorTest, AbortOnEveryErrorOption) {
  g_bAbortOnEveryError = true;
  Error_Show("soft", false);
  EXPECT_FALSE(g_dialog.lastMayContinue);
  EXPECT_TRUE(g_bErrorAborting);
}

TEST_F(CodeErrorTest, DialogTextLayout) {
  std::string rule(43, '_');
  // A rule of 43 underscores comes first. The tab is filled up to the next multiple of eight
  // columns, so after "b" it becomes seven spaces.
  EXPECT_EQ(Error_LayoutDialogText("a\r\nb\tc"), "\r\n" + rule + "\r\na\r\nb       c");
  // Two break characters in a row, in any mix of \r and \n, make one line break. Three newlines
  // are therefore a pair and a single one, which gives two breaks in the last case.
  EXPECT_EQ(Error_LayoutDialogText("a\n\rb\n\nc\r\rd"), "\r\n" + rule + "\r\na\r\nb\r\nc\r\nd");
  EXPECT_EQ(Error_LayoutDialogText("x\n\n\ny"), "\r\n" + rule + "\r\nx\r\n\r\ny");
}

TEST_F(CodeErrorTest, DebuggerTakesTheErrorInsteadOfTheDialog) {
  // Static so that the lambda below, which has to convert to a plain function pointer, can reach
  // it without a capture.
  static std::string paused;
  g_pfnDebuggerConnected = [] { return true; };
  g_ErrorNeighbours.debuggerPausedLoop = [](const char* text) { paused = text; };
  // With a debugger connected the text goes to its paused loop, and the call returns false without
  // opening a dialog.
  EXPECT_FALSE(Error_ShowDialog("dbg", true));
  EXPECT_EQ(g_dialog.calls, 0);
  EXPECT_THAT(paused, ::testing::EndsWith("dbg"));
  g_pfnDebuggerConnected = nullptr;
}

// An exception that left the thread function would end the whole process, so on a worker the error
// is only logged, without the event header. The global error flags stay clear, and the main thread
// goes on.
TEST_F(CodeErrorTest, WorkerThreadErrorsAreLoggedNotRaised) {
  bool threw = false;
  std::thread worker([&] {
    try {
      Code_ReportError("from worker %d", 7);
      Error_Show("shown from worker", true);
    } catch (...) {
      threw = true;
    }
  });
  // The join comes before the checks, so threw and the console text are read only after the worker
  // has finished.
  worker.join();
  EXPECT_FALSE(threw);
  EXPECT_FALSE(g_bErrorOccurred);
  EXPECT_FALSE(g_bErrorAborting);
  EXPECT_EQ(g_dialog.calls, 0);
  EXPECT_THAT(g_console, ::testing::HasSubstr("ERROR!!! :: from worker 7\n"));
  EXPECT_THAT(g_console, ::testing::HasSubstr("ERROR!!! :: shown from worker\n"));
}

TEST_F(CodeErrorTest, UncaughtReportIsFramedByHashes) {
  g_ErrorContext.eventType = 3;
  StackTraceFrame f;
  StackTrace_Push(&f, "qvl_Object_o_Step_0", 2);
  try {
    Code_ReportError("boom");
  } catch (const TdQVLException& e) {
    // The long message stands between two rules of 92 hashes, and the stack lines follow the
    // second one.
    std::string rule(92, '#');
    EXPECT_EQ(Error_BuildUncaughtReport(e), rule + "\nERROR in\naction number 1\nof Step Event\nfor object o:\n\n\nboom\n" + rule +
                                                "\nqvl_Object_o_Step_0 (line 2)\n");
  }
  StackTrace_Pop(&f);
}

TEST_F(CodeErrorTest, UncaughtPlainValueReportsItsText) {
  RValue three;
  RValue_InitReal(&three, 3);
  // Without details there is neither a header nor a stack, so the report is only the text of the
  // thrown value.
  TdQVLException e(&three, nullptr);
  EXPECT_EQ(Error_BuildUncaughtReport(e), "3\n");
  g_bDialogsDisabled = true;
  // The returned 1 is the exit code when no handler supplies another. Dialogs are off, so the
  // report goes to the console alone.
  EXPECT_EQ(Error_HandleUncaught(e), 1);
  EXPECT_EQ(g_console, "ERROR!!! :: 3\n\n");
  EXPECT_TRUE(g_bErrorAborting);
}

TEST_F(CodeErrorTest, ExceptionCopiesKeepTheirValue) {
  RValue s;
  Code_InitString(&s, "thrown");
  TdQVLException a(&s, nullptr);
  // One reference belongs to s and one to the exception. Each further exception that holds the
  // string adds one.
  EXPECT_EQ(s.pRefString->m_refCount, 2);
  {
    TdQVLException b(a);
    EXPECT_EQ(s.pRefString->m_refCount, 3);
    TdQVLException c(&s, nullptr);
    // Before the assignment the count is 4: s, a, b and c. Assigning releases the reference c held
    // and takes one for the value of b, the same string, so the count stays at 4. A missing
    // release would give 5, a missing addition 3.
    c = b;
    EXPECT_EQ(s.pRefString->m_refCount, 4);
  }
  EXPECT_EQ(s.pRefString->m_refCount, 2);
  // Gives up only the reference of s; the exception a still holds the string until the test ends.
  RValue_FreeIfManaged(&s);
}

// ---- exits (death tests run in a fresh child process) ----

class CodeErrorDeathTest : public CodeErrorTest {
 protected:
  void SetUp() override {
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // so it does not inherit threads or globals changed by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CodeErrorTest::SetUp();
    // Must come after the base set-up, so that the recording dialog is not put back over it. The
    // child's stderr is what the patterns of EXPECT_EXIT are matched against.
    plat::Dialog_SetOps(nullptr);  // the stderr dialog: the report is what the child prints
  }
};

TEST_F(CodeErrorDeathTest, UncaughtScriptErrorExitsWithCodeOne) {
  // The statement runs only in the child, so its globals never reach the parent. The frame is not
  // popped because the process exits first. The pattern has \r\n since the dialog layout rewrites
  // the line breaks.
  EXPECT_EXIT(
      {
        g_ErrorContext.eventType = 3;
        StackTraceFrame f;
        StackTrace_Push(&f, "qvl_Object_o_Step_0", 9);
        try {
          Code_ReportError("fatal");
        } catch (const TdQVLException& e) {
          Code_UnhandledException(e);
        }
      },
      ::testing::ExitedWithCode(1), "#{92}\r\n.*fatal\r\n#{92}\r\nqvl_Object_o_Step_0 \\(line 9\\)");
}

TEST_F(CodeErrorDeathTest, UncaughtNumberPrintsItsTextAndExitsWithOne) {
  // The value has no details, so its text "3" follows the underscore rule directly, with no hash
  // frame.
  EXPECT_EXIT(
      {
        RValue three;
        RValue_InitReal(&three, 3);
        Code_UnhandledException(TdQVLException(&three, nullptr));
      },
      ::testing::ExitedWithCode(1), "_{43}\r\n3");
}

TEST_F(CodeErrorDeathTest, HandlerResultIsTheExitCode) {
  // When the handler returns true, its result becomes the exit code, so an uncaught error can even
  // end with 0.
  EXPECT_EXIT(
      {
        g_ErrorNeighbours.runUnhandledHandler = [](const RValue*, RValue* result) {
          RValue_AssignReal(result, 0);
          return true;
        };
        RValue three;
        RValue_InitReal(&three, 3);
        Code_UnhandledException(TdQVLException(&three, nullptr));
      },
      ::testing::ExitedWithCode(0), "");
  // The result is cut to a whole number, 7.9 to 7. The exception is built from a null value, and
  // the handler is still asked.
  EXPECT_EXIT(
      {
        g_ErrorNeighbours.runUnhandledHandler = [](const RValue*, RValue* result) {
          RValue_AssignReal(result, 7.9);
          return true;
        };
        Code_UnhandledException(TdQVLException(nullptr));
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(CodeErrorDeathTest, HeadlessUncaughtStillExitsWithOne) {
  // Without dialogs the exit code must still tell the caller of the failure. The empty pattern
  // matches any output, so only the code is checked.
  EXPECT_EXIT(
      {
        g_bDialogsDisabled = true;
        RValue n;
        RValue_InitReal(&n, 1);
        Code_UnhandledException(TdQVLException(&n, nullptr));
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
