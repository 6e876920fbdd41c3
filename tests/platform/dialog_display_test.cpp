// The dialogs drawn in the game window, on SDL's offscreen driver: typed text and keys arrive as
// the window system's events, a modal dialog answers once Return or Escape is pressed, an
// asynchronous one is drawn over the frames the game shows and takes the keys meanwhile, and a
// quit request cancels a modal dialog and reaches the game afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <epoxy/gl.h>
#include <unistd.h>

#include "platform/dialog.h"
#include "platform/window.h"

namespace {
namespace dialog_display_test {

constexpr int32_t kReturn = 0x28, kEscape = 0x29;  // USB usages of Return and Escape

class DialogDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Window_SetOps(nullptr);
    if (!plat::Window_Ops().init(true)) GTEST_SKIP() << "no video driver";
    window_ = plat::Window_Ops().create("dialogs", 320, 240);
    if (window_ == nullptr) GTEST_SKIP() << "no offscreen window";
    context_ = plat::Window_Ops().createGLContext(window_);
    if (context_ == nullptr) GTEST_SKIP() << "no OpenGL context on the offscreen driver";
    plat::Window_Ops().pumpMessages();  // nothing left over from window creation
  }
  void TearDown() override {
    if (context_ != nullptr) plat::Window_Ops().deleteGLContext(context_);
    if (window_ != nullptr) plat::Window_Ops().destroy(window_);
    plat::Window_Ops().setWindowProcedure(nullptr);
    plat::Dialog_SetOps(nullptr);
  }
  void Key(int32_t usage, int32_t character) {
    plat::Window_PushRawKey(window_, usage, character, true, false, false);
    plat::Window_PushRawKey(window_, usage, character, false, false, false);
  }
  // One frame of the game: the window's events drained, then the frame shown.
  void GameFrame() {
    plat::Window_Ops().pumpMessages();
    plat::Window_Ops().swapBuffers(window_);
  }
  plat::PlatWindow* window_ = nullptr;
  void* context_ = nullptr;
};

plat::DialogRequest Request(plat::DialogKind kind, const char* prompt, const char* text = "") {
  plat::DialogRequest r;
  r.kind = kind;
  r.caption = "Arena";
  r.prompt = prompt;
  r.text = text;
  return r;
}

TEST_F(DialogDisplayTest, AModalInputDialogTakesTypedTextAndReturn) {
  plat::Window_PushText(window_, "12abc");
  Key(kReturn, '\r');
  plat::DialogAnswer answer;
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kInput, "How many?"), &answer);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "12abc");

  // The default text is there to be added to; Escape cancels.
  plat::Window_PushText(window_, "4");
  Key(kReturn, '\r');
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kInput, "How many?", "12"), &answer);
  EXPECT_EQ(answer.text, "124");
  plat::Window_PushText(window_, "x");
  Key(kEscape, 27);
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kInput, "How many?", "12"), &answer);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "");
}

TEST_F(DialogDisplayTest, AModalQuestionWithoutADisplayIsAnsweredInTheWindow) {
  Key(kEscape, 27);  // no answer: Escape is ignored
  Key(kReturn, '\r');
  plat::DialogAnswer answer;
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kQuestion, "Quit?"), &answer);
  EXPECT_TRUE(answer.ok) << "Return is Yes";
}

TEST_F(DialogDisplayTest, AQuitRequestCancelsAModalDialogAndReachesTheGame) {
  static int quits = 0;
  quits = 0;
  plat::Window_Ops().setWindowProcedure([](const plat::WindowMessage& m) {
    if (m.kind == plat::WindowMessageKind::kQuit) ++quits;
  });
  plat::WindowMessage quit;
  quit.kind = plat::WindowMessageKind::kQuit;
  plat::Window_Ops().postMessage(window_, quit);

  plat::DialogAnswer answer;
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kInput, "Name?"), &answer);
  EXPECT_FALSE(answer.ok);
  plat::Window_Ops().pumpMessages();
  EXPECT_EQ(quits, 1);
}

TEST_F(DialogDisplayTest, AnAsynchronousDialogIsAnsweredOverTheGamesFrames) {
  static int keys = 0;
  keys = 0;
  plat::Window_Ops().setWindowProcedure([](const plat::WindowMessage& m) {
    if (m.kind == plat::WindowMessageKind::kKeyDown || m.kind == plat::WindowMessageKind::kChar) ++keys;
  });
  plat::DialogRequest login = Request(plat::DialogKind::kLogin, "");
  login.text = "bo";
  plat::Dialog_Ops().openAsync(login);
  plat::DialogAnswer answer;
  GameFrame();
  GameFrame();
  EXPECT_FALSE(plat::Dialog_Ops().pollAsync(&answer)) << "nobody answered yet";
  plat::Window_PushText(window_, "b");
  GameFrame();
  // A key goes down and up in separate frames, as a player's does.
  plat::Window_PushRawKey(window_, kReturn, '\r', true, false, false);
  GameFrame();
  plat::Window_PushRawKey(window_, kReturn, '\r', false, false, false);
  GameFrame();
  ASSERT_TRUE(plat::Dialog_Ops().pollAsync(&answer));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "bob");
  EXPECT_EQ(answer.second, "");
  EXPECT_EQ(keys, 0) << "the dialog took the keys";
  Key(kReturn, '\r');
  GameFrame();
  EXPECT_GT(keys, 0) << "with the dialog gone the game has its keys back";
  EXPECT_FALSE(plat::Dialog_Ops().pollAsync(&answer));
}

// An input dialog closed with Enter leaves no Enter held for the next one: a modal dialog opened a
// while later (in the Async Dialog event, or frames after it) waits for its own answer.
TEST_F(DialogDisplayTest, AnEnterThatClosedADialogDoesNotAnswerTheNext) {
  plat::Dialog_Ops().openAsync(Request(plat::DialogKind::kInput, "Name?", "bo"));
  GameFrame();
  GameFrame();
  plat::Window_PushRawKey(window_, kReturn, '\r', true, false, false);
  GameFrame();
  plat::DialogAnswer answer;
  ASSERT_TRUE(plat::Dialog_Ops().pollAsync(&answer));
  EXPECT_EQ(answer.text, "bo");
  plat::Window_PushRawKey(window_, kReturn, '\r', false, false, false);  // the game's, the dialog is answered
  GameFrame();
  // The game runs on for a while (longer than a held key takes to repeat).
  for (int frame = 0; frame < 30; ++frame) {
    GameFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  plat::Window_PushText(window_, "7");
  Key(kReturn, '\r');
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kInput, "How many?", "5"), &answer);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "57") << "the dialog answered before the 7 was typed";
}

// Ctrl+A selects the whole text (typing then replaces it), the Control key held while A goes down
// however quickly it is let go afterwards.
TEST_F(DialogDisplayTest, CtrlASelectsTheWholeText) {
  const auto post = [&](plat::WindowMessageKind kind, int32_t key, int32_t modifiers) {
    plat::WindowMessage m;
    m.kind = kind;
    m.key = key;
    m.modifiers = modifiers;
    plat::Window_Ops().postMessage(window_, m);
  };
  constexpr int32_t kControl = 0x11;
  post(plat::WindowMessageKind::kKeyDown, kControl, plat::kWindowModControl);
  post(plat::WindowMessageKind::kKeyDown, 'A', plat::kWindowModControl);
  post(plat::WindowMessageKind::kKeyUp, 'A', plat::kWindowModControl);
  post(plat::WindowMessageKind::kKeyUp, kControl, 0);
  plat::Window_PushText(window_, "9");
  Key(kReturn, '\r');
  plat::DialogAnswer answer;
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kInput, "How many?", "12"), &answer);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "9");
}

class FileDialogTest : public DialogDisplayTest {
 protected:
  void SetUp() override {
    DialogDisplayTest::SetUp();
    folder_ = std::filesystem::temp_directory_path() / ("dialog_display_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    DialogDisplayTest::TearDown();
  }
  std::filesystem::path folder_;
};

// The save dialog's default name comes selected: the name typed replaces it.
TEST_F(FileDialogTest, TheSaveDialogsDefaultNameIsReplacedByTheNameTyped) {
  plat::Window_PushText(window_, "mine.txt");
  Key(kReturn, '\r');
  std::string path;
  ASSERT_TRUE(plat::Dialog_Ops().fileName(true, "Text|*.txt", "out.txt", folder_.c_str(), "Save", &path));
  EXPECT_EQ(path, (folder_ / "mine.txt").string());
}

// Light pixels (text drawn light on the dialog's dark ground) in a rectangle of the 320 x 240 window
// as the dialog last drew it (a dialog answered draws no more, and its last frame is not shown).
int LightPixels(int left, int top, int width, int height) {
  constexpr int kWindowHeight = 240;
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  glReadBuffer(GL_BACK);
  glReadPixels(left, kWindowHeight - top - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  int light = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (pixels[i] > 160 && pixels[i + 1] > 160 && pixels[i + 2] > 160) ++light;
  return light;
}

// "All Files" (*.*) lists the files without an extension too: the rows below the folder's "../"
// hold their names (text is drawn there) in the last frame the dialog drew.
TEST_F(FileDialogTest, AllFilesListsFilesWithoutAnExtension) {
  for (int k = 0; k < 8; ++k) std::ofstream(folder_ / ("runner" + std::to_string(k))) << "x";
  Key(kEscape, 27);
  std::string path;
  EXPECT_FALSE(plat::Dialog_Ops().fileName(false, "All Files|*.*", "", folder_.c_str(), "Open", &path));
  // The dialog covers the middle of the window; its list starts with "../" at about 82 pixels from
  // the top, the files' rows below it.
  EXPECT_GT(LightPixels(40, 100, 160, 60), 20) << "no file names are drawn in the list";
}

TEST_F(DialogDisplayTest, WithoutTheWindowDialogsAreCancelled) {
  plat::Window_Ops().deleteGLContext(context_);
  context_ = nullptr;
  plat::DialogAnswer answer;
  answer.ok = true;
  plat::Dialog_Ops().modal(Request(plat::DialogKind::kInput, "Name?"), &answer);
  EXPECT_FALSE(answer.ok);
  plat::Dialog_Ops().openAsync(Request(plat::DialogKind::kMessage, "Hi"));
  EXPECT_TRUE(plat::Dialog_Ops().pollAsync(&answer));
  EXPECT_FALSE(answer.ok);
}

}  // namespace dialog_display_test
}  // namespace
