// The keyboard and mouse passes on compiled test objects: the event logs of the keyboard pass,
// of the mouse pass in both header orders (held block before or after the pressed block), Mouse
// Enter and Leave with the precise point test, the wheel, buttons that raise nothing, and the
// window's visible flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_fixture.h"

namespace {
namespace io_events_test {

using testing_input::InputTest;
using testing_objects::Handler;
using testing_objects::Tags;
using Log = std::vector<std::string>;

script::Function f_note("test_note");
script::Function f_create("test_create");
bool g_spawnOnA = false;

#define IO_KEY_EVENT(event, n, tag)                  \
  QVL_EVENT(obj_io_keys, event, n) {                 \
    QVL_FRAME;                                       \
    script::Call(self, other, f_note, tag);          \
  }
IO_KEY_EVENT(Keyboard, 0, "K0")
IO_KEY_EVENT(Keyboard, 1, "K1")
IO_KEY_EVENT(Keyboard, 5, "K5")
IO_KEY_EVENT(Keyboard, 66, "K66")
IO_KEY_EVENT(KeyPress, 0, "P0")
IO_KEY_EVENT(KeyPress, 1, "P1")
IO_KEY_EVENT(KeyPress, 65, "P65")
IO_KEY_EVENT(KeyRelease, 0, "R0")
IO_KEY_EVENT(KeyRelease, 1, "R1")
IO_KEY_EVENT(KeyRelease, 65, "R65")
QVL_EVENT(obj_io_keys, Keyboard, 65) {
  QVL_FRAME;
  script::Call(self, other, f_note, "K65");
  if (g_spawnOnA) {
    g_spawnOnA = false;
    script::Call(self, other, f_create, 0.0);
  }
}

#define IO_MOUSE_EVENT(n)                               \
  QVL_EVENT(obj_io_mouse, Mouse, n) {                   \
    QVL_FRAME;                                          \
    script::Call(self, other, f_note, "M" #n);          \
  }
IO_MOUSE_EVENT(0)
IO_MOUSE_EVENT(1)
IO_MOUSE_EVENT(3)
IO_MOUSE_EVENT(4)
IO_MOUSE_EVENT(5)
IO_MOUSE_EVENT(7)
IO_MOUSE_EVENT(10)
IO_MOUSE_EVENT(11)
IO_MOUSE_EVENT(12)
IO_MOUSE_EVENT(13)
IO_MOUSE_EVENT(50)
IO_MOUSE_EVENT(51)
IO_MOUSE_EVENT(53)
IO_MOUSE_EVENT(56)
IO_MOUSE_EVENT(60)
IO_MOUSE_EVENT(61)

bool g_visible = true;

class IOEventsTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    g_spawnOnA = false;
    g_visible = true;
    std::vector<datapack::ObjectEventInfo> keys, mouse;
    for (auto [type, n] : {std::pair{kEventKeyboard, 0}, {kEventKeyboard, 1}, {kEventKeyboard, 5},
                           {kEventKeyboard, 65}, {kEventKeyboard, 66}, {kEventKeyPress, 0}, {kEventKeyPress, 1},
                           {kEventKeyPress, 65}, {kEventKeyRelease, 0}, {kEventKeyRelease, 1},
                           {kEventKeyRelease, 65}}) {
      const char* name = type == kEventKeyboard ? "Keyboard" : type == kEventKeyPress ? "KeyPress" : "KeyRelease";
      names_.push_back("qvl_Object_obj_io_keys_" + std::string(name) + "_" + std::to_string(n));
      keys.push_back(Handler(type, n, names_.back().c_str()));
    }
    for (int n : {0, 1, 3, 4, 5, 7, 10, 11, 12, 13, 50, 51, 53, 56, 60, 61}) {
      names_.push_back("qvl_Object_obj_io_mouse_Mouse_" + std::to_string(n));
      mouse.push_back(Handler(kEventMouse, n, names_.back().c_str()));
    }
    ASSERT_TRUE(LoadObjects({Object("obj_io_keys", -1, keys), Object("obj_io_mouse", -1, mouse)}));
    Object_BuildEventLists();
    // 0: a 16 x 16 box; 1: an 8 x 8 precise ring whose middle is empty.
    datapack::SpriteInfo ring = Sprite("spr_io_ring", 8, 8, 0, 0, 1);
    ring.masks.push_back(datapack::PackMask(
        {"########", "#......#", "#......#", "#......#", "#......#", "#......#", "#......#", "########"}, 8));
    ASSERT_TRUE(LoadSprites({Sprite("spr_io_box", 16, 16), ring}));
    g_InputNeighbours.windowVisible = [] { return g_visible; };
  }
  void TearDown() override {
    g_EventPassesSecondGeneration = false;
    InputTest::TearDown();
  }
  CInstance* Wearing(int32_t object, int32_t sprite, float x, float y) {
    CInstance* i = Create(object, x, y);
    i->SetSpriteIndex(sprite);
    return i;
  }
  // The passes' log of one frame after these messages.
  static Log Keys(const std::vector<plat::WindowMessage>& messages = {}) {
    Frame(messages);
    testing_objects::g_notes.clear();
    IO_DispatchKeyboardEvents();
    return Tags();
  }
  static Log Mouse(const std::vector<plat::WindowMessage>& messages = {}) {
    Frame(messages);
    testing_objects::g_notes.clear();
    IO_DispatchMouseEvents();
    return Tags();
  }
  static std::string At(const CInstance* i) { return "@" + std::to_string(i->m_id); }

  std::vector<std::string> names_;
};

TEST_F(IOEventsTest, KeyboardPassLogs) {
  CInstance* a = Create(0);
  const std::string sa = At(a);
  EXPECT_EQ(Keys(), (Log{"K0" + sa, "P0" + sa, "R0" + sa})) << "no key: the no-key events once each";
  EXPECT_EQ(Keys({Key(true, 65), Key(false, 65)}), (Log{"K65" + sa, "P65" + sa, "R65" + sa, "K1" + sa, "P1" + sa,
                                                          "R1" + sa}))
      << "pressed and released within a frame";
  EXPECT_EQ(Keys({Key(true, 5)}), (Log{"K0" + sa, "P0" + sa, "R0" + sa}))
      << "codes below 8 raise no events of their own, nor count as a key";
  Keys({Key(false, 5)});
  // An instance made by Keyboard 65 misses Keyboard 65 but gets Key Press 65, Keyboard 66 and
  // what follows: every dispatch takes its own pass number.
  g_spawnOnA = true;
  const Log log = Keys({Key(true, 65), Key(true, 66)});
  ASSERT_EQ(created_.size(), 2u);
  const std::string sb = At(created_[1]);
  EXPECT_EQ(log, (Log{"K65" + sa, "P65" + sa, "P65" + sb, "K66" + sa, "K66" + sb, "K1" + sa, "K1" + sb, "P1" + sa, "P1" + sb,
                      "R0" + sa, "R0" + sb}));
  // Held keys raise Keyboard only; the scripted playback's seeds count as keys.
  EXPECT_EQ(Keys({Key(false, 66)}), (Log{"K65" + sa, "K65" + sb, "K1" + sa, "K1" + sb, "P0" + sa, "P0" + sb,
                                          "R1" + sa, "R1" + sb}));
  Keys({Key(false, 65)});
  Frame();
  g_IO.anyPressed = 1;
  testing_objects::g_notes.clear();
  IO_DispatchKeyboardEvents();
  EXPECT_EQ(Tags(), (Log{"K1" + sa, "K1" + sb, "P1" + sa, "P1" + sb, "R0" + sa, "R0" + sb}));
  g_IO.anyPressed = 0;
}

TEST_F(IOEventsTest, MousePassLogsInBothHeaderOrders) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "second generation" : "first generation");
    g_EventPassesSecondGeneration = second;
    for (CInstance* i : created_) Free(i);
    created_.clear();
    IO_Clear();
    Frame({Move(500, 500)});
    CInstance* a = Wearing(1, 0, 0, 0);       // box 0..16: under (5, 5)
    CInstance* b = Wearing(1, 0, 100, 100);   // far away
    const std::string sa = At(a), sb = At(b);
    // Left and right pressed over a: held and pressed blocks, then a's first test enters it.
    const Log held = {"M0" + sa, "M50" + sa, "M50" + sb, "M1" + sa, "M51" + sa, "M51" + sb};
    const Log pressed = {"M4" + sa, "M12" + sa, "M12" + sb, "M53" + sa, "M53" + sb,
                         "M5" + sa, "M12" + sa, "M12" + sb};
    Log want = second ? pressed : held;
    const Log& then = second ? held : pressed;
    want.insert(want.end(), then.begin(), then.end());
    want.push_back("M10" + sa);
    EXPECT_EQ(Mouse({Move(5, 5), Button(true, 1, 5, 5), Button(true, 2, 5, 5)}), want);
    // Both held: no No Button, no enter again.
    EXPECT_EQ(Mouse(), (Log{"M0" + sa, "M50" + sa, "M50" + sb, "M1" + sa, "M51" + sa, "M51" + sb}));
    // Released: No Button under the cursor, the released events, subtype 13 once per button.
    EXPECT_EQ(Mouse({Button(false, 1, 5, 5), Button(false, 2, 5, 5)}),
              (Log{"M3" + sa, "M7" + sa, "M13" + sa, "M13" + sb, "M56" + sa, "M56" + sb, "M13" + sa, "M13" + sb}));
    // Leaving a; b moving under the resting mouse enters it; the wheel goes to everyone.
    EXPECT_EQ(Mouse({Move(50, 50), Wheel(1)}), (Log{"M11" + sa, "M60" + sa, "M60" + sb}));
    b->SetPosition(45, 45);
    EXPECT_EQ(Mouse({Wheel(-1)}), (Log{"M3" + sb, "M10" + sb, "M61" + sa, "M61" + sb}));
  }
}

TEST_F(IOEventsTest, PreciseMasksSideButtonsTouchDevicesAndTheVisibleFlag) {
  CInstance* ring = Wearing(1, 1, 0, 0);  // the ring's hole is 1..6
  const std::string sr = At(ring);
  EXPECT_EQ(Mouse({Move(3, 3)}), Log{}) << "inside the box, in the mask's hole: not under the mouse";
  EXPECT_EQ(Mouse({Move(0, 3)}), (Log{"M3" + sr, "M10" + sr})) << "on the ring";
  // Buttons 4 and 5, and touch devices 1..9, raise no mouse events.
  EXPECT_EQ(Mouse({Button(true, 4, 0, 3), Button(true, 5, 0, 3)}), (Log{"M3" + sr}));
  EXPECT_EQ(Mouse({Touch(plat::WindowMessageKind::kTouchDown, 1, 40, 40),
                   Touch(plat::WindowMessageKind::kTouchDown, 2, 0, 3)}),
            (Log{"M3" + sr}));
  EXPECT_TRUE(IO_MouseButtonPressed(1, 1)) << "the builtins see touch device 1";
  // A hidden window runs no mouse pass at all (the gesture tests check the gestures).
  g_visible = false;
  EXPECT_EQ(Mouse({Move(50, 50), Wheel(1), Button(true, 1, 50, 50)}), Log{});
}

}  // namespace io_events_test
}  // namespace
