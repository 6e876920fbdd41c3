// Event names in error headers and the error dialog's answers: the names of every event kind, and
// an Abort chosen in the dialog stopping the game while Ignore lets it go on.
#include <gtest/gtest.h>

#include <string>

#include "app/Runner_Main.h"
#include "core/Code_Error.h"
#include "input/Event_Names.h"
#include "input_fixture.h"
#include "library/Function_Collector.h"
#include "platform/dialog.h"

namespace {
namespace event_names_test {

using testing_input::InputTest;

// Checks how a type and subtype become an event name, then raises errors against a scripted
// dialog. For the dialog tests the answer is set first, the error is raised, and the test then
// reads which dialogs were shown and whether the room-change word now stops the game. The error
// hooks, the exception switch and the dialog operations are process-wide, so the fixture swaps
// them in for each test and sets them back afterwards.
QVL_FUNCTION(show_error);
QVL_FUNCTION(debug_event);

TEST(EventNames, NamesEveryEventKind) {
  struct Case {
    int32_t type, subtype;
    const char* name;
  };
  // Many rows sit on the edges of a range. User events count from 10, so 12 is number 2 and 25 is
  // number 15, while 26 is unknown. Keypad digits count from 96, so 105 is digit 9, and 108 is a
  // gap between named keys. An unknown subtype keeps the prefix of its kind; only an unknown type,
  // such as 11, 15 or -1, gives the bare placeholder.
  const Case cases[] = {
      {0, 0, "Create Event"},
      {1, 0, "Destroy Event"},
      {2, 11, "Alarm Event for alarm 11"},
      {3, 0, "Step Event"},
      {3, 1, "Begin Step Event"},
      {3, 2, "End Step Event"},
      {5, 13, "Keyboard Event for <Enter> Key"},
      {5, 0, "Keyboard Event for <no key> Key"},
      {5, 1, "Keyboard Event for <any key> Key"},
      {9, 65, "Key Press Event for A-key Key"},
      {9, 48, "Key Press Event for 0-key Key"},
      {10, 96, "Key Release Event for Keypad-0 Key"},
      {10, 105, "Key Release Event for Keypad-9 Key"},
      {10, 106, "Key Release Event for Keypad * Key"},
      {10, 111, "Key Release Event for Keypad / Key"},
      {10, 108, "Key Release Event for <unknown> Key"},
      {9, 112, "Key Press Event for F1 Key"},
      {9, 123, "Key Press Event for F12 Key"},
      {9, 124, "Key Press Event for <unknown> Key"},
      {9, 33, "Key Press Event for <Page Up> Key"},
      {9, 46, "Key Press Event for <Delete> Key"},
      {9, 97, "Key Press Event for Keypad-1 Key"},
      {6, 0, "Mouse Event for Left Button"},
      {6, 11, "Mouse Event for Mouse Leave"},
      {6, 12, "Mouse Event for <unknown>"},
      {6, 16, "Mouse Event for Joystick 1 Left"},
      {6, 20, "Mouse Event for <unknown>"},
      {6, 21, "Mouse Event for Joystick 1 Button 1"},
      {6, 28, "Mouse Event for Joystick 1 Button 8"},
      {6, 31, "Mouse Event for Joystick 2 Left"},
      {6, 43, "Mouse Event for Joystick 2 Button 8"},
      {6, 50, "Mouse Event for Glob Left Button"},
      {6, 58, "Mouse Event for Glob Middle Released"},
      {6, 59, "Mouse Event for <unknown>"},
      {6, 60, "Mouse Event for Mouse Wheel Up"},
      {6, 61, "Mouse Event for Mouse Wheel Down"},
      {6, 62, "Mouse Event for <unknown>"},
      {7, 0, "Other Event: Outside Room"},
      {7, 9, "Other Event: No More Health"},
      {7, 12, "Other Event: User Defined 2"},
      {7, 25, "Other Event: User Defined 15"},
      {7, 26, "Other Event: <unknown>"},
      {7, 30, "Other Event: Close Button"},
      {7, 47, "Other Event: Outside View 7"},
      {7, 50, "Other Event: Boundary View 0"},
      {7, 58, "Other Event: Animation Update"},
      {7, 59, "Other Event: <unknown>"},
      {7, 60, "Async Event: Image Loaded"},
      {7, 63, "Async Event: Dialog"},
      {7, 64, "Async Event: <unknown>"},
      {7, 75, "Async Event: System Event"},
      {7, 80, "Async Event: Audio Playback Ended"},
      {8, 64, "Draw Event"},
      {11, 0, "<Unknown Event>"},
      {12, 0, "Clean Up Event"},
      {13, 0, "Gesture Event"},
      {14, 0, "PreCreate Event"},
      {15, 0, "<Unknown Event>"},
      {-1, 0, "<Unknown Event>"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.subtype), c.name) << c.type << "/" << c.subtype;
}

TEST(EventNames, CollisionNamesTheOtherObject) {
  const ErrorNeighbours saved = g_ErrorNeighbours;
  // For type 4 the subtype is an object index, resolved through this hook. Any index but 3 gives
  // another name, so a wrong index passed to it would show in the result.
  g_ErrorNeighbours.objectName = [](int32_t index) { return index == 3 ? "obj_wall" : "<undefined>"; };
  EXPECT_STREQ(Event_GetName(4, 3), "Collision Event with obj_wall");
  // Restored by hand because this test has no fixture; the check above isn't fatal, so this line
  // is reached either way.
  g_ErrorNeighbours = saved;
}

// Runs errors through the runner's own hooks while the dialog answers from a script, so no window
// waits for a user.
class ErrorDialogTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // Both sets of hooks are saved before the runner's installation, which may replace them.
    saved_ = g_ErrorNeighbours;
    savedDebug_ = g_DebugEventNeighbours;
    Runner_InstallErrorNeighbours();
    // Clears the dialogs recorded by earlier tests, so that the counts below cover this test
    // alone.
    plat::Dialog_ScriptedReset();
    plat::Dialog_SetOps(&plat::Dialog_ScriptedOps());
    // Errors shown, not thrown: the path of an error no script catches.
    g_bExceptionsEnabled = false;
    g_bShowErrorDialog = true;
  }
  void TearDown() override {
    // Later tests expect script errors to be thrown again, so the switch goes back on here even if
    // the test failed halfway.
    g_bExceptionsEnabled = true;
    plat::Dialog_SetBreakOnError(false);
    plat::Dialog_SetOps(nullptr);
    plat::Dialog_ScriptedReset();
    g_ErrorNeighbours = saved_;
    g_DebugEventNeighbours = savedDebug_;
    InputTest::TearDown();
  }
  // One entry for each error dialog, in the order shown: whether it offered to continue. Other
  // kinds of dialog are left out.
  static std::vector<bool> Offered() {
    std::vector<bool> out;
    for (const plat::ScriptedDialogShown& d : plat::Dialog_ScriptedShown())
      if (d.what == "error") out.push_back(d.mayContinue);
    return out;
  }
  ErrorNeighbours saved_{};
  DebugEventNeighbours savedDebug_{};
};

TEST_F(ErrorDialogTest, AScriptErrorOffersNoIgnoreAndStopsTheGame) {
  plat::Dialog_ScriptErrorAnswer(plat::kErrorDialogIgnore);  // not offered: a runtime error always aborts
  // The script's own flag is false, yet the dialog must offer no way on; compare Error_Show below,
  // where false leaves Ignore available.
  script::Call(nullptr, nullptr, fn_show_error, "fatal", false);
  EXPECT_EQ(Offered(), (std::vector<bool>{false}));
  EXPECT_EQ(g_RoomChange, -400) << "the room-change word's stop";
  const std::string& text = plat::Dialog_ScriptedShown().back().request.prompt;
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test: a line break, 43 underscores and another line break.
  EXPECT_EQ(text.rfind("\r\n" + std::string(43, '_') + "\r\n", 0), 0u) << "laid out under a rule";
  EXPECT_NE(text.find("fatal"), std::string::npos);
}

TEST_F(ErrorDialogTest, AnErrorThatMayContinueStopsOnlyOnAbort) {
  plat::Dialog_ScriptErrorAnswer(plat::kErrorDialogIgnore);
  Error_Show("first", false);
  // Checked before the second error, so that the stop seen later can only come from Abort.
  EXPECT_EQ(g_RoomChange, kRoomChangeNone);
  plat::Dialog_ScriptErrorAnswer(plat::kErrorDialogAbort);
  Error_Show("second", false);
  EXPECT_EQ(g_RoomChange, -400);
  // Both dialogs offered Ignore, so the difference in outcome comes from the answer and not from
  // the kind of error.
  EXPECT_EQ(Offered(), (std::vector<bool>{true, true}));
}

// Break on error stops a debugger that traces the game; with none the dialog simply shows.
TEST_F(ErrorDialogTest, BreakOnErrorWithoutADebuggerOnlyShowsTheDialog) {
  // Under a real debugger the error below would stop the process instead of returning to the test.
  if (plat::Dialog_IsTraced()) GTEST_SKIP() << "run under a debugger";
  script::Call(nullptr, nullptr, fn_debug_event, "BreakOnError");
  // The switch is process-wide; the fixture's TearDown turns it off again.
  EXPECT_TRUE(plat::Dialog_BreakOnError());
  Error_Show("with the switch on", false);
  EXPECT_EQ(Offered().size(), 1u);
}

}  // namespace event_names_test
}  // namespace
