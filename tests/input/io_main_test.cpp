// The input state: the window layer's key table, SDL events pushed on the offscreen driver turned
// into the visible tables frame by frame (the edge cases of the per-frame merge), the derived
// Shift sides, the touch points as further mice, and the partial clears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_fixture.h"

namespace {
namespace io_main_test {

using plat::WindowMessage;
using plat::WindowMessageKind;
using testing_input::InputTest;

// "65:dpr" style flags of the listed keys, then keyboard_key, keyboard_lastkey, button 1 of
// device 0, the wheel, the last character and the keyboard string.
std::string Observe(const std::vector<int32_t>& keys) {
  std::string out;
  for (int32_t k : keys) {
    out += std::to_string(k) + ":";
    out += IO_KeyDown(k) ? "d" : "";
    out += IO_KeyPressed(k) ? "p" : "";
    out += IO_KeyReleased(k) ? "r" : "";
    out += " ";
  }
  out += "key=" + std::to_string(IO_GetKeyboardKey()) + " last=" + std::to_string(IO_GetLastKey());
  out += " m1=";
  out += IO_MouseButtonDown(1, 0) ? "d" : "";
  out += IO_MouseButtonPressed(1, 0) ? "p" : "";
  out += IO_MouseButtonReleased(1, 0) ? "r" : "";
  out += std::string(" wheel=") + (IO_WheelUp(0) ? "u" : "") + (IO_WheelDown(0) ? "d" : "");
  out += " char=" + std::to_string(IO_GetLastChar());
  const std::string text = IO_GetKeyboardString();
  out += " str=" + (text.size() > 8 ? std::to_string(text.size()) + "+" + text.substr(text.size() - 2) : text);
  return out;
}

class IOMainTest : public InputTest {};

TEST_F(IOMainTest, TheKeyTableGivesLettersByCharacterAndOtherKeysByPlace) {
  // USB usage numbers of the keys' places, as keyboards report them.
  constexpr int32_t kA = 4, kQ = 20, kDigit1 = 30, kSemicolon = 51, kNonUsBackslash = 100;
  constexpr int32_t kF13 = 104, kF24 = 115, kKeypad1 = 89, kKeypad5 = 93, kKeypadPeriod = 99, kKeypadEnter = 88;
  constexpr int32_t kRightCtrl = 228, kKeypadPlus = 87;
  const struct {
    const char* what;
    int32_t usage, character;
    bool numLock;
    int32_t vk;
    bool extended;
  } cases[] = {
      {"A on a US board", kA, 'a', false, 'A', false},
      {"the US A place on a French board types Q", kA, 'q', false, 'Q', false},
      {"a letter place without a Latin letter keeps its place's letter", kQ, 0x439, false, 'Q', false},
      {"the digit row keeps its place's codes (French: &)", kDigit1, '&', false, '1', false},
      {"punctuation keeps its place (French: m)", kSemicolon, 'm', false, 'M', false},
      {"punctuation by place (US)", kSemicolon, ';', false, 0xBA, false},
      {"the ISO key beside left Shift", kNonUsBackslash, '<', false, 0xE2, false},
      {"F13", kF13, 0, false, 0x7C, false},
      {"F24", kF24, 0, false, 0x87, false},
      {"keypad 1 with Num Lock", kKeypad1, '1', true, 0x61, false},
      {"keypad 1 without Num Lock is End", kKeypad1, 0, false, 0x23, false},
      {"keypad 5 without Num Lock is Clear", kKeypad5, 0, false, 0x0C, false},
      {"keypad point with Num Lock", kKeypadPeriod, '.', true, 0x6E, false},
      {"keypad point without Num Lock is Delete", kKeypadPeriod, 0, false, 0x2E, false},
      {"keypad plus either way", kKeypadPlus, '+', false, 0x6B, false},
      {"keypad Enter is Return, extended", kKeypadEnter, '\r', true, 0x0D, true},
      {"right Control is Control, extended", kRightCtrl, 0, false, 0x11, true},
      {"a key without a code", 0, 0, false, 0, false},
  };
  for (const auto& c : cases) {
    bool extended = !c.extended;
    EXPECT_EQ(plat::Window_TranslateKey(c.usage, c.character, c.numLock, &extended), c.vk) << c.what;
    EXPECT_EQ(extended, c.extended) << c.what;
  }
}

// The edge list of the merge, from SDL events pushed into the real window layer's queue on the
// offscreen driver: each frame pumps the queue through the window procedure, then merges.
TEST_F(IOMainTest, PushedSdlEventsGiveTheEdgeListFrameByFrame) {
  plat::Window_SetOps(nullptr);
  const plat::WindowOps& ops = plat::Window_Ops();
  if (!ops.init(true)) GTEST_SKIP() << "no SDL video driver: " << ops.lastError();
  plat::PlatWindow* window = ops.create("input", 320, 240);
  ASSERT_NE(window, nullptr) << ops.lastError();
  ops.setWindowProcedure(MainWindowProc);
  ops.pumpMessages();  // whatever the window system had to say about the new window
  ops.setNumLock(false);

  struct Step {
    std::vector<WindowMessage> events;
    std::string seen;
  };
  struct Case {
    const char* what;
    std::vector<int32_t> keys;
    std::vector<Step> frames;
    void (*before)();
  };
  auto K = [](bool down, int32_t key, bool repeat = false) { return Key(down, key, repeat); };
  const std::string none = " m1= wheel= char=0 str=";
  const Case cases[] = {
      {"a key down and up between two frames: pressed and released, not down",
       {65},
       {{{K(true, 65), K(false, 65)}, "65:pr key=0 last=65" + none}, {{}, "65: key=0 last=65" + none}},
       nullptr},
      {"auto-repeat keeps the key down and never presses it again",
       {65},
       {{{K(true, 65)}, "65:dp key=65 last=65" + none},
        {{K(true, 65, true), K(true, 65, true)}, "65:d key=65 last=65" + none}},
       nullptr},
      {"B released before it repeats gives keyboard_key back to A, then 0",
       {65, 66},
       {{{K(true, 65), K(true, 66)}, "65:dp 66:dp key=66 last=66" + none},
        {{K(false, 66)}, "65:d 66:r key=65 last=66" + none},
        {{K(false, 65)}, "65:r 66: key=0 last=66" + none}},
       nullptr},
      {"once B repeated, releasing it gives 0 although A is held",
       {65, 66},
       {{{K(true, 65), K(true, 66), K(true, 66, true)}, "65:dp 66:dp key=66 last=66" + none},
        {{K(false, 66)}, "65:d 66:r key=0 last=66" + none}},
       nullptr},
      {"a key whose map entry lies outside 0..255 is ignored",
       {65},
       {{{K(true, 65)}, "65: key=0 last=0" + none}},
       [] { IO_SetKeyMap(65, 300); }},
      {"a key mapped onto another reads as that one",
       {65, 90},
       {{{K(true, 65)}, "65: 90:dp key=90 last=90" + none}},
       [] { IO_SetKeyMap(65, 90); }},
      {"a click within one frame reports pressed and released (mended: the press was lost)",
       {},
       {{{Button(true, 1, 5, 6), Button(false, 1, 5, 6)}, "key=0 last=0 m1=pr wheel= char=0 str="},
        {{}, "key=0 last=0" + none}},
       nullptr},
      {"two frames without messages: the one-frame flags read 0 in the second",
       {65},
       {{{K(true, 65), Wheel(1), Wheel(-1), Button(true, 1)}, "65:dp key=65 last=65 m1=dp wheel=ud char=0 str="},
        {{}, "65:d key=65 last=65 m1=d wheel= char=0 str="}},
       nullptr},
      {"backspace on an empty string adds nothing; control characters are not stored but are the last character",
       {},
       {{{Char(8), Char(7), Char('h'), Char('i'), Char(8), Char(3)}, "key=0 last=0 m1= wheel= char=3 str=h"}},
       nullptr},
      {"a character typed at 1023 restarts the string as the newest previous character and the new one",
       {},
       {{{Char('z')}, "key=0 last=0 m1= wheel= char=122 str=yz"}},
       [] { IO_SetKeyboardString((std::string(1022, 'x') + "y").c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IO_Clear();
    for (int32_t k = 0; k < kIOKeyCount; ++k) IO_SetKeyMap(k, k);
    IO_Update();
    if (c.before != nullptr) c.before();
    for (const Step& f : c.frames) {
      for (const WindowMessage& m : f.events) ops.postMessage(window, m);
      ops.pumpMessages();
      IO_Update();
      EXPECT_EQ(Observe(c.keys), f.seen);
    }
  }
  // Keys by place, as a keyboard sends them: the French A place types Q; keypad 1 follows Num Lock.
  IO_Clear();
  IO_Update();
  plat::Window_PushRawKey(window, 4, 'q', true, false, false);
  plat::Window_PushRawKey(window, 89, 0, true, false, true);
  ops.pumpMessages();
  IO_Update();
  EXPECT_EQ(Observe({'Q', 0x61}), "81:dp 97:dp key=97 last=97" + none);
  ops.setWindowProcedure(nullptr);
  ops.destroy(window);
  plat::Window_SetOps(&plat::Window_NullOps());
}

TEST_F(IOMainTest, ShiftSidesFollowTheSystemKeyStateWhileTheGenericShiftIsHeld) {
  // The null window layer's key state follows the key messages its pump delivers: Shift is the left one.
  const plat::WindowOps& ops = plat::Window_Ops();
  auto pump = [&](std::vector<WindowMessage> messages) {
    for (const WindowMessage& m : messages) ops.postMessage(nullptr, m);
    ops.pumpMessages();
  };
  ops.setWindowProcedure(MainWindowProc);
  pump({Key(true, 16)});
  IO_Update();
  EXPECT_EQ(Observe({16, 160, 161}), "16:dp 160:dp 161: key=16 last=16 m1= wheel= char=0 str=");
  IO_Update();
  EXPECT_EQ(Observe({16, 160, 161}), "16:d 160:d 161: key=16 last=16 m1= wheel= char=0 str=");
  pump({Key(false, 16)});
  IO_Update();
  EXPECT_EQ(Observe({16, 160, 161}), "16:r 160:r 161: key=0 last=16 m1= wheel= char=0 str=");
  ops.setWindowProcedure(nullptr);
}

TEST_F(IOMainTest, TouchPointsAreFurtherMiceAndRecordZeroIsTheLeftButton) {
  // The first finger takes record 0 (device 0's touch); the second record 1, which is mouse device 1.
  Frame({Touch(WindowMessageKind::kTouchDown, 7, 10, 20), Touch(WindowMessageKind::kTouchDown, 8, 30, 40)});
  const TouchPoint* live = IO_TouchLive();
  EXPECT_EQ(live[0].state, kTouchStateDown);
  EXPECT_EQ(live[1].pointerId, 8);
  EXPECT_TRUE(IO_MouseButtonDown(1, 1) && IO_MouseButtonPressed(1, 1));
  EXPECT_EQ(IO_GetMouseX(1), 30);
  EXPECT_EQ(IO_GetMouseY(1), 40);
  Frame({Touch(WindowMessageKind::kTouchMove, 8, 33, 44)});
  EXPECT_EQ(live[1].state, kTouchStateMoved);
  EXPECT_TRUE(IO_MouseButtonDown(1, 1) && !IO_MouseButtonPressed(1, 1));
  EXPECT_EQ(IO_GetMouseX(1), 33);
  Frame({Touch(WindowMessageKind::kTouchUp, 8, 35, 45)});
  EXPECT_TRUE(!IO_MouseButtonDown(1, 1) && IO_MouseButtonReleased(1, 1));
  EXPECT_EQ(live[1].pointerId, 0);
  // A pointer without a record changes nothing; a full table takes no new pointer.
  EXPECT_FALSE(IO_OnTouchMove(99, 1, 1));
  for (int32_t p = 100; p < 100 + kIOTouchPoints; ++p) IO_OnTouchDown(p, 0, 0);
  EXPECT_FALSE(IO_OnTouchDown(1000, 0, 0));
  // The frame copy is taken before each frame; the left button writes record 0, and each merge
  // gives it the mouse position.
  Frame({Move(3, 4), Button(true, 1, 3, 4)});
  IO_CopyTouchFrame();
  EXPECT_EQ(IO_TouchFrame()[0].state, kTouchStateDown);
  EXPECT_EQ(IO_TouchFrame()[0].x, 3);
  Frame({Button(false, 1, 3, 4)});
  EXPECT_EQ(IO_TouchLive()[0].state, 0);
}

TEST_F(IOMainTest, ClearsTouchOnlyWhatTheyName) {
  Frame({Key(true, 65), Key(true, 66), Button(true, 2), Char('q')});
  IO_KeyClear(65);
  EXPECT_FALSE(IO_KeyDown(65));
  EXPECT_TRUE(IO_KeyDown(66));
  Frame();
  EXPECT_FALSE(IO_KeyDown(65)) << "the pending copy was cleared too";
  IO_MouseClearButton(2, 0);
  Frame();
  EXPECT_FALSE(IO_MouseButtonDown(2, 0));
  IO_ClearKeyboardState();
  EXPECT_FALSE(IO_KeyDown(66));
  EXPECT_EQ(IO_GetLastChar(), 0u);
  EXPECT_STREQ(IO_GetKeyboardString(), "q") << "the string stays";
  IO_Clear();
  EXPECT_STREQ(IO_GetKeyboardString(), "");
  // Out-of-range arguments are ignored and queries answer 0.
  IO_KeyClear(-1);
  IO_MouseClearButton(0, 0);
  IO_MouseClearDevice(10);
  EXPECT_FALSE(IO_KeyDown(256) || IO_MouseButtonDown(6, 0) || IO_MouseButtonDown(1, 10) || IO_WheelUp(-1));
  EXPECT_EQ(IO_GetKeyMap(999), 999);
  // keyboard_lastkey's setter also resets the pending keyboard_key.
  Frame({Key(true, 67)});
  IO_SetLastKey(5);
  Frame();
  EXPECT_EQ(IO_GetLastKey(), 5);
  EXPECT_EQ(IO_GetKeyboardKey(), 0);
}

}  // namespace io_main_test
}  // namespace
