// Shared set-up of the rollback game tests: the rollback builtins and variables (and the gamepad
// builtins) registered and the frame loop given to rollback as the runner's start-up does, before the test scripts' names are bound, a packed room of compiled test
// objects, an "Instances" layer through the layer seam, the debug console captured, and helpers that
// call builtins and read variables as compiled scripts do.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Run_Command.h"
#include "app/Run_Main.h"
#include "app/Runner_Main.h"
#include "app/room_fixture.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include <cmath>
#include <strings.h>
#include "input/Function_Gamepad.h"
#include "input/Gamepad_Devices.h"
#include "library/Function_Random.h"
#include "net/rollback/Rollback_Capture.h"
#include "net/rollback/Rollback_Game.h"
#include "net/rollback/Rollback_Input.h"
#include "rollback_fixture.h"

namespace testing_rollback {

// Registered once, before any test binds the compiled names.
class RollbackBuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (BuiltinVar_Count() == 0) BuiltinVar_ClearTable();
    Runner_InstallRollbackNeighbours();
    Rollback_RegisterVariables();
    Rollback_RegisterFunctions();
    InitRandomFunctions();
    // The gamepad builtins, which start the controller support: tests that plug a pad start it again.
    Gamepad_RegisterBuiltins();
    Gamepad_UnloadXInput();
  }
};
inline ::testing::Environment* const g_rollbackEnvironment =
    ::testing::AddGlobalTestEnvironment(new RollbackBuiltinsEnvironment);

inline script::Value CallBuiltin(TdObjectBase* self, const char* name, std::initializer_list<script::Value> args) {
  int32_t id = -1;
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  std::vector<RValue*> pointers;
  for (const script::Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  script::Value result;
  Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}

inline script::Value ReadVariable(const char* name) {
  const int32_t index = BuiltinVar_Find(name);
  EXPECT_GE(index, 0) << name;
  script::Value v;
  BuiltinVar_Get(nullptr, index, int32_t(0x80000000), v.Raw());
  return v;
}

// A member of an object as a number (NaN when unset or not a number).
inline double MemberReal(TdObjectBase* o, const char* name) {
  const int32_t id = Variable_FindSlot(name);
  const RValue* v = o == nullptr || id < 0 ? nullptr : o->GetSlot(id);
  if (v == nullptr) return std::nan("");
  const uint32_t kind = RValue_GetKind(v);
  if (kind != kKindNumber && kind != kKindBool && kind != kKindInt32 && kind != kKindInt64) return std::nan("");
  return RValue_ToReal(v);
}
inline std::string MemberText(TdObjectBase* o, const char* name) {
  const int32_t id = Variable_FindSlot(name);
  const RValue* v = o == nullptr || id < 0 ? nullptr : o->GetSlot(id);
  return v != nullptr && RValue_GetKind(v) == kKindString ? RValue_GetStringText(v) : std::string("<none>");
}

// The name of the rooms' one instances layer (id 7, depth 50): "instances" (the default name
// "Instances" in another case) or the name a test gives before it starts the rooms.
inline std::string g_layerName = "instances";

class RollbackGameTest : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    Rollback_ResetContext();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    g_layerName = "instances";
    Random_SetSeed(1234);
  }
  void TearDown() override {
    Rollback_ResetContext();
    DebugConsole = savedDebug_;
    g_RoomChange = kRoomChangeNone;
    RoomTest::TearDown();
  }

  // Packs the objects and rooms (played in the order given) and starts the first room.
  void Start(const std::vector<std::optional<datapack::ObjectInfo>>& objects,
             std::vector<std::optional<datapack::RoomInfo>> rooms) {
    std::vector<uint32_t> order;
    for (uint32_t k = 0; k < rooms.size(); ++k) order.push_back(k);
    // Every room has the instances layer: id 7, depth 50, named g_layerName.
    for (std::optional<datapack::RoomInfo>& room : rooms)
      if (room) {
        room->format = std::max<int16_t>(room->format, 2);
        datapack::RoomLayerInfo layer;
        layer.name = g_layerName;
        layer.id = 7;
        layer.depth = 50;
        room->layers.push_back(layer);
      }
    ASSERT_TRUE(Load(objects, rooms, order));
    Object_BuildEventLists();
    Run_InitGame();
    ASSERT_NE(Run_Room, nullptr);
    g_RoomMaxId = 200000;  // new instances take ids after the placed ones, as the header's last id gives
    testing_rooms::g_log.clear();
  }

  static script::Value Call(const char* name, std::initializer_list<script::Value> args = {}) {
    return CallBuiltin(nullptr, name, args);
  }
  static std::string ErrorOfCall(const char* name, std::initializer_list<script::Value> args = {}) {
    return testing_core::ErrorOf([&] { CallBuiltin(nullptr, name, args); });
  }
  // Runs n frames of the main loop's step.
  static void Frames(int32_t n) {
    for (int32_t k = 0; k < n; ++k) Run_Step();
  }
  // The debug console's text since the last call.
  std::string TakeDebug() {
    std::string text = debug_.text;
    debug_.text.clear();
    return text;
  }

  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
};

}  // namespace testing_rollback
