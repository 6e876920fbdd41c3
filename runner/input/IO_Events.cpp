// IO_Events: the keyboard and mouse event passes over the per-event object lists.
#include "input/IO_Events.h"

#include "input/Gesture_Main.h"
#include "input/IO_Main.h"
#include "objects/Event_Class.h"
#include "objects/Event_ForEach.h"
#include "objects/Event_Lists.h"
#include "objects/Event_Passes.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "core/DebugMarks.h"

namespace {

// The first code that raises keyboard events of its own (0 and 1 are no key and any key).
constexpr int32_t kFirstEventKey = 8;
constexpr int32_t kMouseEventButtons = 3;  // left, right and middle drive mouse events
// Mouse subtypes: held 0-2, pressed 4-6, released 7-9 under the cursor; held 50-52, pressed
// 53-55, released 56-58 global.
constexpr int32_t kHeldBase = 0, kPressedBase = 4, kReleasedBase = 7;
// Button b takes base + b - 1, so the right button (2) raises 1, 5 and 8 under the cursor and 51,
// 54 and 57 globally.
constexpr int32_t kGlobalHeldBase = 50, kGlobalPressedBase = 53, kGlobalReleasedBase = 56;
// The mouse-over word: bits 0-1 the state (1 over, 2 not), bits 2-3 its change since the last test.
constexpr int16_t kOver = 1, kNotOver = 2;
// Each mask needs both the new state and its change bit: moving on turns state 2 into 13, which
// holds 5; moving off turns 1 into 14, which holds 10.
constexpr int16_t kEnteredBits = 0x4 | 0x1, kLeftBits = 0x8 | 0x2;

// Taken once per mouse pass, so every under-cursor test of that pass uses the same point even if a
// handler moves the view or the mouse.
int32_t g_roomX = 0, g_roomY = 0;

bool UnderMouse(CInstance* instance) { return instance->Collision_Point(float(g_roomX), float(g_roomY), true); }

void HeldBlock() {
  bool any = false;
  for (int32_t b = 1; b <= kMouseEventButtons; ++b) {
    // A button pressed this frame counts as held even when it is already up again, so a very quick
    // click still gets its held event.
    if (!IO_MouseButtonDown(b, 0) && !IO_MouseButtonPressed(b, 0)) continue;
    any = true;
    IO_MouseEventUnderCursor(kHeldBase + b - 1);
    IO_MouseEventAll(kGlobalHeldBase + b - 1);
  }
  // Only buttons 1 to 3 count here; holding another button still raises the no-button event.
  if (!any) IO_MouseEventUnderCursor(kMouseNoButton);
}

}  // namespace

void IO_KeyboardEventAll(int32_t key) { Event_PerformList(kEventKeyboard, key); }
void IO_KeyPressEventAll(int32_t key) { Event_PerformList(kEventKeyPress, key); }
void IO_KeyReleaseEventAll(int32_t key) { Event_PerformList(kEventKeyRelease, key); }
void IO_MouseEventAll(int32_t subtype) { Event_PerformList(kEventMouse, subtype); }

// The mask test runs just before each instance's own event, so an instance moved by an earlier
// handler is tested where it now stands.
void IO_MouseEventUnderCursor(int32_t subtype) {
  const int64_t pass = Event_TakePassStamp();
  Event_ForEachInList(kEventMouse, subtype, pass, [subtype](CInstance* i) {
    if (UnderMouse(i)) Event_Perform(i, i, kEventMouse, subtype);
  });
}

// Every listed instance is tested before the first event runs, so an Enter handler that moves
// things cannot alter who gets Leave in this pass.
void IO_MouseEnterLeave() {
  const int64_t test = Event_TakePassStamp();
  auto update = [test](CInstance* i) {
    // An instance in both lists must be updated once: a second update would compare the new state
    // with itself, turning 13 into 1 and losing the Enter.
    if (i->m_creationCounter >= test) return;  // tested already through the other list
    i->m_creationCounter = test;
    const int16_t now = UnderMouse(i) ? kOver : kNotOver;
    i->m_nMouseOver = int16_t((((i->m_nMouseOver & 3) ^ now) << 2) | now);
  };
  Event_ForEachInList(kEventMouse, kMouseEnter, test, update);
  Event_ForEachInList(kEventMouse, kMouseLeave, test, update);
  const int64_t enter = Event_TakePassStamp();
  Event_ForEachInList(kEventMouse, kMouseEnter, enter, [](CInstance* i) {
    if ((i->m_nMouseOver & kEnteredBits) == kEnteredBits) Event_Perform(i, i, kEventMouse, kMouseEnter);
  });
  const int64_t leave = Event_TakePassStamp();
  Event_ForEachInList(kEventMouse, kMouseLeave, leave, [](CInstance* i) {
    if ((i->m_nMouseOver & kLeftBits) == kLeftBits) Event_Perform(i, i, kEventMouse, kMouseLeave);
  });
}

int32_t IO_MouseRoomX() { return g_roomX; }
int32_t IO_MouseRoomY() { return g_roomY; }

// Each key runs Keyboard, Key Press, then Key Release. Each kind then ends with exactly one
// any-key or no-key event: with key 65 merely held, Keyboard gets any-key while the other two get
// no-key.
void IO_DispatchKeyboardEvents() {
  bool held = g_IO.anyHeld != 0 || g_IO.anyPressed != 0;
  bool pressed = g_IO.anyPressed != 0;
  bool released = g_IO.anyReleased != 0;
  for (int32_t k = kFirstEventKey; k < kIOKeyCount; ++k) {
    if (g_IO.keyDown[k] != 0 || g_IO.keyPressed[k] != 0) {
      IO_KeyboardEventAll(k);
      held = true;
      if (g_IO.keyPressed[k] != 0) {
        IO_KeyPressEventAll(k);
        pressed = true;
      }
    }
    if (g_IO.keyReleased[k] != 0) {
      IO_KeyReleaseEventAll(k);
      released = true;
    }
  }
  IO_KeyboardEventAll(held ? kVKAnyKey : kVKNoKey);
  IO_KeyPressEventAll(pressed ? kVKAnyKey : kVKNoKey);
  IO_KeyReleaseEventAll(released ? kVKAnyKey : kVKNoKey);
}

void IO_DispatchMouseEvents() {
  const ProfilerPhaseMark mark(kPhaseHandleMouse);
  // While hidden, the mouse-over words keep their last state, so a crossing shows up as Enter or
  // Leave in the first visible pass.
  if (!g_InputNeighbours.windowVisible()) return;
  Gesture_Update();
  g_roomX = Mouse_GetRoomX(0);
  g_roomY = Mouse_GetRoomY(0);
  if (!g_EventPassesSecondGeneration) HeldBlock();
  for (int32_t b = 1; b <= kMouseEventButtons; ++b) {
    if (!IO_MouseButtonPressed(b, 0)) continue;
    IO_MouseEventUnderCursor(kPressedBase + b - 1);
    // Runs once per pressed button, so two buttons pressed in one frame raise it twice.
    IO_MouseEventAll(kMouseAnyPressed);
    IO_MouseEventAll(kGlobalPressedBase + b - 1);
  }
  if (g_EventPassesSecondGeneration) HeldBlock();
  for (int32_t b = 1; b <= kMouseEventButtons; ++b) {
    if (!IO_MouseButtonReleased(b, 0)) continue;
    IO_MouseEventUnderCursor(kReleasedBase + b - 1);
    IO_MouseEventAll(kMouseAnyReleased);
    IO_MouseEventAll(kGlobalReleasedBase + b - 1);
  }
  // Comes after the button events, so it sees instances where those handlers left them.
  IO_MouseEnterLeave();
  if (IO_WheelUp(0)) IO_MouseEventAll(kMouseWheelUp);
  if (IO_WheelDown(0)) IO_MouseEventAll(kMouseWheelDown);
}
