// Event names in error headers and the error dialog's answers: the names of every event kind, and
// an Abort chosen in the dialog stopping the game while Ignore lets it go on.
#include <gtest/gtest.h>

#include <string>

#include "app/Runner_Main.h"
#include "core/Code_Error.h"
#include "input/Event_Names.h"
#include "input_fixture.h"
#include "platform/dialog.h"

namespace {
namespace event_names_test {

using testing_input::InputTest;

QVL_FUNCTION(show_error);

TEST(EventNames, NamesEveryEventKind) {
  struct Case {
    int32_t type, subtype;
    const char* name;
  };
  const Case cases[] = {
      {0, 0, "Create Event"},
      {1, 0, "Destroy Event"},
      {2, 11, "Alarm Event for alarm 11"},
      {3, 2, " Step Event2"},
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
      {12, 0, "<Unknown Event>"},
      {13, 0, "<Unknown Event>"},
      {14, 0, "PreCreate Event"},
      {15, 0, "<Unknown Event>"},
      {-1, 0, "<Unknown Event>"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.subtype), c.name) << c.type << "/" << c.subtype;
}

TEST(EventNames, CollisionNamesTheOtherObject) {
  const ErrorNeighbours saved = g_ErrorNeighbours;
  g_ErrorNeighbours.objectName = [](int32_t index) { return index == 3 ? "obj_wall" : "<undefined>"; };
  EXPECT_STREQ(Event_GetName(4, 3), "Collision Event with obj_wall");
  g_ErrorNeighbours = saved;
}

// The error dialog scripted: the answer the player gives, and what the dialog was shown.
int g_answer = plat::kErrorDialogIgnore;
std::vector<bool> g_offeredIgnore;
int ScriptedErrorDialog(const char*, bool mayContinue) {
  g_offeredIgnore.push_back(mayContinue);
  return g_answer;
}
void NoBox(const char*, const char*, bool) {}

class ErrorDialogTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    saved_ = g_ErrorNeighbours;
    Runner_InstallErrorNeighbours();
    ops_ = plat::Dialog_NullOps();
    ops_.messageBox = NoBox;
    ops_.errorDialog = ScriptedErrorDialog;
    plat::Dialog_SetOps(&ops_);
    g_offeredIgnore.clear();
    // Errors shown, not thrown: the path of an error no script catches.
    g_bExceptionsEnabled = false;
    g_bShowErrorDialog = true;
  }
  void TearDown() override {
    g_bExceptionsEnabled = true;
    plat::Dialog_SetOps(nullptr);
    g_ErrorNeighbours = saved_;
    InputTest::TearDown();
  }
  ErrorNeighbours saved_{};
  plat::DialogOps ops_{};
};

TEST_F(ErrorDialogTest, AScriptErrorOffersNoIgnoreAndStopsTheGame) {
  g_answer = plat::kErrorDialogIgnore;  // not offered: a script's runtime error always aborts
  script::Call(nullptr, nullptr, fn_show_error, "fatal", false);
  EXPECT_EQ(g_offeredIgnore, (std::vector<bool>{false}));
  EXPECT_EQ(g_RoomChange, -400) << "the room-change word's stop";
}

TEST_F(ErrorDialogTest, AnErrorThatMayContinueStopsOnlyOnAbort) {
  g_answer = plat::kErrorDialogIgnore;
  Error_Show("first", false);
  EXPECT_EQ(g_RoomChange, kRoomChangeNone);
  g_answer = plat::kErrorDialogAbort;
  Error_Show("second", false);
  EXPECT_EQ(g_RoomChange, -400);
  EXPECT_EQ(g_offeredIgnore, (std::vector<bool>{true, true}));
}

}  // namespace event_names_test
}  // namespace
