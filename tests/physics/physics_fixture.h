// Shared set-up of the physics room tests: the rooms' and instances' physics entries installed (and put
// back afterwards), and objects whose own physics settings make polygon bodies.
#pragma once
#include <utility>
#include <vector>

#include "app/room_fixture.h"
#include "core/Variable_BuiltIn.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_Variables.h"

namespace testing_physics {

class PhysicsRoomTest : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    savedRooms_ = g_RoomPhysicsNeighbours;
    Physics_InstallNeighbours();
  }
  void TearDown() override {
    RoomTest::TearDown();
    g_RoomPhysicsNeighbours = savedRooms_;
  }

  // An object of sprite 0 whose body is the polygon v (pixels from the origin) at this density.
  static datapack::ObjectInfo PhysicsObject(const char* name, float density, std::vector<std::pair<float, float>> v,
                                            std::vector<datapack::ObjectEventInfo> events = {}) {
    datapack::ObjectInfo o = Object(name, -1, std::move(events));
    o.sprite = 0;
    o.physics.uses = true;
    o.physics.shape = 1;
    o.physics.density = density;
    o.physics.vertices = std::move(v);
    return o;
  }

  RoomPhysicsNeighbours savedRooms_;
};

// The same with the instances' builtin variables, the physics rows among them, as the runner
// registers them.
class PhysicsVariablesRoomTest : public PhysicsRoomTest {
 protected:
  void SetUp() override {
    PhysicsRoomTest::SetUp();
    savedVariables_ = g_GlobalVariableNeighbours;
    BuiltinVar_ClearTable();
    g_GlobalVariableNeighbours.addPhysicsRows = Physics_AddVariables;
    BuiltinVar_RegisterInstanceVariables();
    BuiltinVar_MarkInstanceBoundary();
  }
  void TearDown() override {
    PhysicsRoomTest::TearDown();
    BuiltinVar_Free();
    g_GlobalVariableNeighbours = savedVariables_;
  }

  GlobalVariableNeighbours savedVariables_;
};

}  // namespace testing_physics
