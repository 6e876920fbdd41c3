// Shared set-up of the gamepad tests: the gamepad and data-structure builtins registered with the
// input ones, an empty mapping database, a header that asks for gamepads, and an object whose
// System Event (Other 75) handler, a compiled event, notes each pad event's map as
// "<event_type> <pad_index>" through async_load. Everything is given back afterwards: the pads
// shut down, the platform layer stopped and its real form restored.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Code_Function.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Header.h"
#include "data/Http_Request.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "input/Function_Gamepad.h"
#include "input/Gamepad_Class.h"
#include "input/Gamepad_Devices.h"
#include "input/Gamepad_Mapping.h"
#include "input_fixture.h"
#include "library/DS_Map.h"
#include "library/Function_Data_Structures.h"
#include "objects/Event_Passes.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "platform/gamepad.h"

namespace testing_input {

// The notes of obj_gp_system's System Event handler (compiled in gamepad_class_test.cpp).
inline std::vector<std::string> g_padEvents;

class GamepadTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    g_padEvents.clear();
    Gamepad_Shutdown();
    Gamepad_UnloadXInput();
    GamepadMapping_FreeDatabase();
    g_AsyncNeighbours.destroyMap = DsMap_Destroy;
    // async_load, which the System Event handler reads.
    BuiltinVar_ClearTable();
    BuiltinVar_RegisterInstanceVariables();
    ASSERT_TRUE(LoadObjects({Object("obj_gp_system", -1,
                                    {testing_objects::Handler(kEventOther, 75, "qvl_Object_obj_gp_system_Other_75")})}));
    Object_BuildEventLists();
    Create(0);
    LoadHeader(kFeatureGamepads);
  }
  void TearDown() override {
    Gamepad_Shutdown();
    Gamepad_UnloadXInput();
    plat::Gamepad_SetOps(nullptr);
    GamepadMapping_FreeDatabase();
    Async_ClearList();
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    g_GamepadNeighbours = Gamepad_Neighbours_Defaults();
    g_GamepadNoDirectInput = false;
    BuiltinVar_Free();
    InputTest::TearDown();
  }

  // The header state of a game with these feature flags.
  void LoadHeader(uint64_t featureFlags) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.version = 17;
    header.gameName = "gamepads";
    header.featureFlags = featureFlags;
    datapack::WriteHeader(form.Add("GEN8"), header);
    form.AddStrings();
    header_ = form.Build();
    uint32_t size = 0;
    uint8_t* gen8 = testing_objects::ChunkAt(header_, "GEN8", &size);
    ASSERT_TRUE(GEN8_Load(gen8, size, GameDataImage{header_.data(), header_.size()}));
  }

  // The asynchronous pass: the pad events posted since the last one, as the handler noted them.
  static std::vector<std::string> PadEvents() {
    g_padEvents.clear();
    Events_Http();
    return g_padEvents;
  }

  // The window's start: the raw pad records, then the slots.
  static void CreateWindowPads() {
    Gamepad_CreateDirectInputPads();
    Gamepad_Init();
  }

  std::vector<uint8_t> header_;
};

}  // namespace testing_input
