// Shared set-up of the input tests: the objects fixture with the interaction, virtual-key, gamepad
// and data-structure builtins registered before the test scripts' names are bound, the input state started afresh
// (with its first merge done) and the neighbours and window layer given back afterwards.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Window_Main.h"
#include "core/Variable_BuiltIn.h"
#include "gfx/Graphics_DisplayM.h"
#include "core/script_values.h"
#include "input/Function_Clipboard.h"
#include "input/Function_Gamepad.h"
#include "input/Function_Interaction.h"
#include "input/Gesture_Main.h"
#include "input/IO_InputPlayback.h"
#include "library/Function_Collector.h"
#include "library/Function_Data_Structures.h"
#include "input/IO_Events.h"
#include "input/IO_Main.h"
#include "input/IO_VirtualKeys.h"
#include "library/Function_Data_Structures.h"
#include "input/Tandry_Functions.h"
#include "objects/Event_Passes.h"
#include "objects/objects_fixture.h"
#include "platform/window.h"

namespace testing_input {

// One gesture handler run as the test builtin "test_gesture_note" saw it.
struct GestureNote {
  std::string tag;
  int32_t self;
  int32_t eventData;
  std::string read;  // what the handler read from the map
};
inline std::vector<GestureNote> g_gestureNotes;

class InputTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    // Every builtin a test of the suite calls by name record is registered before the first
    // binding of the names (it happens once per process).
    static const bool registered = [] {
      InitInteractionFunctions();
      InitTandryFunctions();  // the virtual keys and the input playback among them
      InitPlatformStubFunctions();
      Gamepad_RegisterBuiltins();
      Gesture_RegisterBuiltins();
      if (int32_t id; !Function_Find("ds_map_find_value", &id)) InitDSFunctions();  // maps and grids
      InitClipboardFunctions();
      InitCollectorFunctions(false);  // debug_event
      if (BuiltinVar_Find("os_type") < 0) InitTandryVariables();
      // test_gesture_note (tag, map, value read): what a gesture handler saw.
      Function_Add("test_gesture_note", [](RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
        RValue_InitUndefined(result);
        const script::Value read(args[2]);
        g_gestureNotes.push_back({RValue_GetStringText(&args[0]), self != nullptr ? self->m_id : -1,
                                  RValue_ToInt32(&args[1]), testing_core::ValueText(read)});
      }, 3, false);
      return true;
    }();
    (void)registered;
    ObjectsTest::SetUp();
    plat::Window_SetOps(&plat::Window_NullOps());
    plat::Window_NullResetKeys();
    IO_Init();
    IO_Update();  // the first merge
  }
  void TearDown() override {
    IO_End();
    IO_Clear();
    g_InputNeighbours = IO_Neighbours_Defaults();
    g_InteractionNeighbours = Interaction_Neighbours_Defaults();
    g_TandryNeighbours = Tandry_Neighbours_Defaults();
    g_AppSurface = AppSurfaceState{};
    g_EventPassesSecondGeneration = false;
    plat::Window_NullResetKeys();
    plat::Window_SetOps(nullptr);
    ObjectsTest::TearDown();
  }

  // One frame's merge after the window procedure saw these messages.
  static void Frame(const std::vector<plat::WindowMessage>& messages = {}) {
    for (const plat::WindowMessage& m : messages) MainWindowProc(m);
    IO_Update();
  }
  static plat::WindowMessage Key(bool down, int32_t key, bool repeat = false) {
    plat::WindowMessage m;
    m.kind = down ? plat::WindowMessageKind::kKeyDown : plat::WindowMessageKind::kKeyUp;
    m.key = key;
    m.repeat = repeat;
    return m;
  }
  static plat::WindowMessage Button(bool down, int32_t button, int32_t x = 0, int32_t y = 0) {
    plat::WindowMessage m;
    m.kind = down ? plat::WindowMessageKind::kMouseDown : plat::WindowMessageKind::kMouseUp;
    m.button = button;
    m.x = x;
    m.y = y;
    return m;
  }
  static plat::WindowMessage Move(int32_t x, int32_t y) {
    plat::WindowMessage m;
    m.kind = plat::WindowMessageKind::kMouseMove;
    m.x = x;
    m.y = y;
    return m;
  }
  static plat::WindowMessage Wheel(int32_t delta) {
    plat::WindowMessage m;
    m.kind = plat::WindowMessageKind::kWheel;
    m.delta = delta;
    return m;
  }
  static plat::WindowMessage Char(uint32_t c) {
    plat::WindowMessage m;
    m.kind = plat::WindowMessageKind::kChar;
    m.code = c;
    return m;
  }
  static plat::WindowMessage Touch(plat::WindowMessageKind kind, int32_t pointer, int32_t x, int32_t y) {
    plat::WindowMessage m;
    m.kind = kind;
    m.pointer = pointer;
    m.x = x;
    m.y = y;
    return m;
  }
};

}  // namespace testing_input
