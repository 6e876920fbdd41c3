// Rooms with physics worlds run frame by frame: the sub-step lengths, the collision filter rule over
// 32-bit categories, bodies made from the objects' physics settings settling on a floor, the collision
// events raised from contacts, and the categories climbed from the objects' collision events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/Function_Game.h"
#include "app/Run_Main.h"
#include "app/room_fixture.h"
#include "physics_builtins.h"
#include "physics_fixture.h"
#include "core/Console.h"
#include "core/DebugMarks.h"
#include "physics/Physics_Main.h"
#include "physics/Physics_Object.h"
#include "physics/Physics_World.h"

namespace {

using testing_objects::Handler;
using testing_rooms::g_log;
using testing_rooms::Log;
using testing_rooms::RoomTest;

QVL_EVENT(obj_ph_box, Collision, 1) { Log(self, "box hits floor"); }
QVL_EVENT(obj_ph_floor, Collision, 0) { Log(self, "floor hit by box"); }

TEST(PhysicsStepTest, SubStepLengthsFollowUpdateSpeedOverFrameRate) {
  struct Case {
    int32_t speed, fps;
    std::vector<float> lengths;
  } cases[] = {
      {60, 60, {1 / 60.0f}},
      {60, 50, {1 / 60.0f, 0.2f / 60}},
      {60, 30, {1 / 60.0f, 1 / 60.0f}},
      {30, 60, {0.5f / 30}},
      {60, 0, {}},
      {60, -5, {}},
      {0, 60, {}},
  };
  for (const Case& c : cases) {
    float lengths[kMaxSubSteps];
    const int32_t n = Physics_StepLengths(c.speed, c.fps, lengths, kMaxSubSteps);
    ASSERT_EQ(n, int32_t(c.lengths.size())) << c.speed << "/" << c.fps;
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(lengths[i], c.lengths[i], 1e-6) << c.speed << "/" << c.fps;
  }
  // Beyond the cap the frame still simulates 1/fps seconds, in 256 longer steps.
  float lengths[kMaxSubSteps];
  ASSERT_EQ(Physics_StepLengths(1000000, 10, lengths, kMaxSubSteps), kMaxSubSteps);
  float total = 0;
  for (float l : lengths) total += l;
  EXPECT_NEAR(total, 0.1f, 1e-5);
}

TEST(PhysicsFilterTest, GroupsDecideBeforeCategoriesAndBitsAbove16Count) {
  struct Case {
    PhysicsFilter a, b;
    bool collide;
  } cases[] = {
      {{1, 0xFFFFFFFF, -3}, {1, 0xFFFFFFFF, -3}, false},  // same negative group: never
      {{1, 0, 3}, {2, 0, 3}, true},                       // same positive group: always
      {{1, 2, 3}, {2, 1, -3}, true},                      // different groups: the bits
      {{1, 2, 3}, {2, 0, -3}, false},
      {{1u << 20, 1u << 31, 0}, {1u << 31, 1u << 20, 0}, true},  // categories past 16 bits
      {{1u << 20, 1u << 31, 0}, {1u << 31, 1u << 4, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Physics_ShouldCollide(c.a, c.b), c.collide);
    EXPECT_EQ(Physics_ShouldCollide(c.b, c.a), c.collide);
  }
}

TEST(PhysicsScaleTest, AScaleThatCannotBeDividedByIsRefused) {
  for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY, -INFINITY}) EXPECT_FLOAT_EQ(Physics_CheckScale(bad), 0.1f);
  EXPECT_FLOAT_EQ(Physics_CheckScale(0.25f), 0.25f);
}

class PhysicsRoomTest : public testing_physics::PhysicsRoomTest {
 protected:
  // A floor (object 1, static, 400 x 20 at y 300) and a 20 x 20 box (object 0, dynamic) above it.
  void LoadFloorAndBox(bool withEvents) {
    ASSERT_TRUE(LoadSprites({Sprite("spr_ph", 20, 20)}));
    std::vector<datapack::ObjectEventInfo> boxEvents, floorEvents;
    if (withEvents) {
      boxEvents = {Handler(kEventCollision, 1, "qvl_Object_obj_ph_box_Collision_1")};
      floorEvents = {Handler(kEventCollision, 0, "qvl_Object_obj_ph_floor_Collision_0")};
    }
    datapack::RoomInfo room = Room("rm_ph", {Place(0, 100001, 100, 260), Place(1, 100002, 0, 300)});
    room.physics = true;
    room.speed = 60;
    ASSERT_TRUE(Load({PhysicsObject("obj_ph_box", 0.5f, {{0, 0}, {20, 0}, {20, 20}, {0, 20}}, boxEvents),
                      PhysicsObject("obj_ph_floor", 0, {{0, 0}, {400, 0}, {400, 20}, {0, 20}}, floorEvents)},
                     {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
    ASSERT_NE(Run_Room->m_pPhysicsWorld, nullptr);
  }

  struct Pose {
    float x, y, angle;
  };
  static Pose BoxAfter(int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) Run_Update();
    const CInstance* box = Instance_FindById(100001);
    return {box->i_x, box->i_y, box->i_imageangle};
  }

};

TEST_F(PhysicsRoomTest, ABoxFallsOntoTheFloorAndRestsTheSameOnEveryRun) {
  Pose first[2], second[2];
  for (Pose* run : {first, second}) {
    LoadFloorAndBox(true);
    ASSERT_NE(Instance_FindById(100001)->m_pPhysicsObject, nullptr);
    EXPECT_EQ(Instance_FindById(100001)->m_pPhysicsObject->m_body->GetType(), b2_dynamicBody);
    EXPECT_EQ(Instance_FindById(100002)->m_pPhysicsObject->m_body->GetType(), b2_staticBody);
    run[0] = BoxAfter(60);
    run[1] = BoxAfter(60);
    Run_FreeRunningRooms();
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_FALSE(std::isnan(first[k].x) || std::isnan(first[k].y) || std::isnan(first[k].angle));
    EXPECT_EQ(first[k].x, second[k].x);
    EXPECT_EQ(first[k].y, second[k].y);
    EXPECT_EQ(first[k].angle, second[k].angle);
  }
  // At rest on the floor: the box's top edge 20 pixels above the floor's, unmoved sideways.
  EXPECT_NEAR(first[1].y, 280, 0.5);
  EXPECT_NEAR(first[1].x, 100, 0.01);
  EXPECT_NEAR(first[1].angle, 0, 0.01);
}

// A collecting profiler sees each frame's world update as its own phase block, closed in the frame.
TEST_F(PhysicsRoomTest, TheWorldUpdateIsAProfilerPhase) {
  LoadFloorAndBox(false);
  static std::vector<std::pair<uint32_t, uint32_t>> opened;
  static int32_t depth, closed;
  opened.clear();
  depth = closed = 0;
  const DebugMarks saved = g_DebugMarks;
  g_DebugMarks.collecting = true;
  g_DebugMarks.begin = [](uint32_t kind, uint32_t id) {
    opened.emplace_back(kind, id);
    ++depth;
  };
  g_DebugMarks.end = [] {
    --depth;
    ++closed;
  };
  Run_Update();
  g_DebugMarks = saved;
  EXPECT_EQ(depth, 0);
  EXPECT_GE(closed, 1);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), std::make_pair(uint32_t(kProfilerKindPhase), uint32_t(kPhasePhysicsWorldUpdate))), 1);
}

TEST_F(PhysicsRoomTest, WithoutCollisionEventsNothingCollides) {
  LoadFloorAndBox(false);
  // No object has a collision event: no categories, and the box falls through the floor.
  EXPECT_GT(BoxAfter(120).y, 320);
  EXPECT_EQ(Instance_FindById(100001)->m_pPhysicsObject->m_slot, -1);
}

TEST_F(PhysicsRoomTest, TouchingBodiesRaiseOneEventPairPerFrameUntilTheySleep) {
  LoadFloorAndBox(true);
  const CPhysicsWorld* world = Run_Room->m_pPhysicsWorld;
  EXPECT_EQ(world->m_categories[0].objectIndex, 0);
  EXPECT_EQ(world->m_categories[0].maskBits, 2u);
  EXPECT_EQ(world->m_categories[1].objectIndex, 1);
  EXPECT_EQ(world->m_categories[1].maskBits, 1u);
  int32_t frames = 0;
  for (; frames < 120 && g_log.empty(); ++frames) Run_Update();
  // The landing: one pair, the box first (fixture A of the contact), whatever the sub-steps.
  EXPECT_GT(frames, 20);
  EXPECT_EQ(g_log, (std::vector<std::string>{"box hits floor@100001", "floor hit by box@100002"}));
  g_log.clear();
  Run_Update();
  EXPECT_EQ(g_log.size(), 2u);  // resting, still solved
  BoxAfter(300);
  g_log.clear();
  Run_Update();
  EXPECT_FALSE(Instance_FindById(100001)->m_pPhysicsObject->m_body->IsAwake());
  EXPECT_TRUE(g_log.empty());  // both asleep: nothing solved, nothing raised
}

TEST_F(PhysicsRoomTest, ADestroyedInstanceLosesItsBodyBeforeTheNextStep) {
  LoadFloorAndBox(true);
  BoxAfter(45);
  CInstance* box = Instance_FindById(100001);
  box->m_Instflags |= kInstRemoved;
  g_log.clear();
  Run_Update();
  EXPECT_EQ(box->m_pPhysicsObject, nullptr);
  EXPECT_TRUE(g_log.empty());
}

}  // namespace

TEST_F(PhysicsRoomTest, BodyControlActsOnDynamicBodiesOnly) {
  LoadFloorAndBox(true);
  CPhysicsObject* box = Instance_FindById(100001)->m_pPhysicsObject;
  CPhysicsObject* floor = Instance_FindById(100002)->m_pPhysicsObject;
  // A force on the static floor changes nothing and wakes nothing.
  floor->ApplyForce(0, 30, 100, 0);
  floor->ApplyImpulse(0, 30, 100, 0);
  EXPECT_FALSE(floor->m_body->IsAwake());
  EXPECT_EQ(floor->m_body->GetLinearVelocity().x, 0);
  // An impulse through the box's centre: velocity += impulse / mass (mass 2).
  const b2Vec2 centre = box->m_body->GetWorldCenter();
  box->ApplyImpulse(centre.x, centre.y, 4, 0);
  EXPECT_NEAR(box->m_body->GetLinearVelocity().x, 2, 1e-5);
  EXPECT_NEAR(box->m_body->GetAngularVelocity(), 0, 1e-6);
  // Off centre it turns the box too; the local form rotates the impulse into the world.
  box->ApplyLocalImpulse(0, 0, 0, 4);
  EXPECT_NE(box->m_body->GetAngularVelocity(), 0);
  // Fixture properties by id: an id the body does not have reads 0 and changes nothing.
  EXPECT_FLOAT_EQ(box->GetDensity(0), 0.5f);
  EXPECT_EQ(box->GetDensity(7), 0);
  box->SetDensity(7, 9);
  EXPECT_NEAR(box->m_body->GetMass(), 2, 1e-5);
  box->SetDensity(0, 1);
  EXPECT_NEAR(box->m_body->GetMass(), 4, 1e-5);
  // The overlap test: the box against itself where it stands, and far away.
  const CInstance* self = Instance_FindById(100001);
  EXPECT_TRUE(Physics_TestOverlap(self, self, box->m_body->GetPosition().x, box->m_body->GetPosition().y, 0));
  EXPECT_FALSE(Physics_TestOverlap(self, self, 500, 500, 0));
  EXPECT_FALSE(Physics_TestOverlap(self, Instance_FindById(100002), 10, 10, 0));
  EXPECT_TRUE(Physics_TestOverlap(self, Instance_FindById(100002), 10, 29.5f, 0));
}

namespace physics_categories {

QVL_EVENT(obj_pc_any, Collision, 0) {}

class PhysicsCategoryTest : public PhysicsRoomTest {
 protected:
  static datapack::ObjectInfo Body(const char* name, int32_t parent, std::vector<int32_t> collidesWith) {
    std::vector<datapack::ObjectEventInfo> events;
    for (int32_t other : collidesWith) events.push_back(Handler(kEventCollision, other, "qvl_Object_obj_pc_any_Collision_0"));
    datapack::ObjectInfo o = PhysicsObject(name, 0, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, events);
    o.parent = parent;
    return o;
  }
  void Start(const std::vector<std::optional<datapack::ObjectInfo>>& objects) {
    ASSERT_TRUE(LoadSprites({Sprite("spr_pc", 10, 10)}));
    std::vector<datapack::RoomInstanceInfo> places;
    for (size_t k = 0; k < objects.size(); ++k) places.push_back(Place(int32_t(k), 100001 + int32_t(k), 20 * int32_t(k)));
    datapack::RoomInfo room = Room("rm_pc", places);
    room.physics = true;
    ASSERT_TRUE(Load(objects, {room}, {0}));
    Object_BuildEventLists();
  }
  static int32_t SlotOf(int32_t k) { return Instance_FindById(100001 + k)->m_pPhysicsObject->m_slot; }
};

TEST_F(PhysicsCategoryTest, ChildrenShareTheirParentsCategoryUnlessTheyCollideWithMore) {
  Start({Body("obj_pc_wall", -1, {}), Body("obj_pc_parent", -1, {0}), Body("obj_pc_child", 1, {}),
         Body("obj_pc_busy_child", 1, {3})});
  Run_StartRoom(0, false);
  const CPhysicsWorld* world = Run_Room->m_pPhysicsWorld;
  EXPECT_EQ(SlotOf(2), SlotOf(1));  // the same pairs as its parent: the parent's category
  EXPECT_NE(SlotOf(3), SlotOf(1));  // one pair more: its own
  EXPECT_EQ(world->m_categories[SlotOf(1)].objectIndex, 1);
  EXPECT_EQ(world->m_categories[SlotOf(3)].objectIndex, 3);
  // The wall meets the parent's category and the busy child's; the busy child meets itself too.
  const uint32_t wallMask = world->m_categories[SlotOf(0)].maskBits;
  EXPECT_TRUE(wallMask & world->m_categories[SlotOf(1)].categoryBits);
  EXPECT_TRUE(wallMask & world->m_categories[SlotOf(3)].categoryBits);
  EXPECT_TRUE(world->m_categories[SlotOf(3)].maskBits & world->m_categories[SlotOf(3)].categoryBits);
  // Every fixture carries its slot's filter, widened by the bodies bound after it.
  const PhysicsFilter* f = Physics_FixtureFilter(Instance_FindById(100001)->m_pPhysicsObject->m_body->GetFixtureList());
  EXPECT_EQ(f->mask, wallMask);
}

TEST_F(PhysicsCategoryTest, The33rdObjectNeedingACategoryIsReported) {
  std::vector<std::optional<datapack::ObjectInfo>> objects;
  std::vector<std::string> names;
  for (int32_t k = 0; k < 33; ++k) names.push_back("obj_pc_" + std::to_string(k));
  for (int32_t k = 0; k < 33; ++k) objects.push_back(Body(names[size_t(k)].c_str(), -1, {k}));
  Start(objects);
  const std::string error = testing_core::ErrorOf([] { Run_StartRoom(0, false); });
  EXPECT_EQ(error,
            "Unable to assign a collision category for object obj_pc_32.\nConsider using parenting to reduce collision "
            "overheads where possible.");
  for (int32_t k = 0; k < 32; ++k) EXPECT_EQ(SlotOf(k), k);
}

TEST_F(PhysicsCategoryTest, PolygonShapesAreCheckedBeforeTheyAreBound) {
  ASSERT_TRUE(LoadSprites({Sprite("spr_pc", 10, 10)}));
  datapack::ObjectInfo twoPoints = PhysicsObject("obj_pc_two", 1, {{0, 0}, {10, 0}});
  datapack::ObjectInfo reversed = PhysicsObject("obj_pc_reversed", 1, {{0, 10}, {10, 10}, {10, 0}, {0, 0}});
  datapack::ObjectInfo flat = PhysicsObject("obj_pc_flat", 1, {{0, 0}, {10, 0}, {20, 0}});
  datapack::RoomInfo room = Room("rm_pc", {});
  room.physics = true;
  ASSERT_TRUE(Load({twoPoints, reversed, flat}, {room}, {0}));
  Object_BuildEventLists();
  Run_StartRoom(0, false);
  struct Case {
    int32_t object;
    std::string error;
  } cases[] = {
      {0, "Too few vertices in polygon shape fixture for obj_pc_two"},
      {1, "concave or ordered anti-clockwise"},
      {2, "Polygon shape fixture for obj_pc_flat has no area or points too close together"},
  };
  for (const Case& c : cases) {
    const std::string error = testing_core::ErrorOf([&] { Run_Room->AddInstance(0, 0, c.object); });
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // The instance was made (the report came from its body) and has none.
    const CInstance* made = Run_Room->m_Active.m_pLast;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->i_objectindex, c.object);
    EXPECT_EQ(made->m_pPhysicsObject, nullptr);
  }
}

}  // namespace physics_categories

namespace physics_contacts {

using testing_rooms::g_log;
using testing_rooms::Log;

// The box's collision event logs the contact's point count as the box sees it.
QVL_EVENT(obj_pk_box, Collision, 1) {
  const auto* box = reinterpret_cast<const CInstance*>(self);
  Log(self, "points " + std::to_string(Run_Room->m_pPhysicsWorld->GetCollisionPointCount(box)));
}
QVL_EVENT(obj_pk_floor, Collision, 0) { Log(self, "floor"); }

class CapturingConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char* format, ...) override {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

class PhysicsContactTest : public PhysicsRoomTest {
 protected:
  void SetUp() override {
    PhysicsRoomTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &console_;
  }
  void TearDown() override {
    DebugConsole = savedDebug_;
    PhysicsRoomTest::TearDown();
  }
  // The solid box starts resting on the floor; the sensor box starts above it.
  void Start(bool sensor) {
    ASSERT_TRUE(LoadSprites({Sprite("spr_pk", 20, 20)}));
    datapack::ObjectInfo box = PhysicsObject("obj_pk_box", 0.5f, {{0, 0}, {20, 0}, {20, 20}, {0, 20}},
                                             {Handler(kEventCollision, 1, "qvl_Object_obj_pk_box_Collision_1")});
    box.physics.sensor = sensor;
    datapack::RoomInfo room = Room("rm_pk", {Place(0, 100001, 100, sensor ? 260 : 280), Place(1, 100002, 0, 300)});
    room.physics = true;
    room.speed = 60;
    ASSERT_TRUE(Load({box, PhysicsObject("obj_pk_floor", 0, {{0, 0}, {400, 0}, {400, 20}, {0, 20}},
                                         {Handler(kEventCollision, 0, "qvl_Object_obj_pk_floor_Collision_0")})},
                     {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
  }
  // Runs `frames` frames; the log of the last one.
  std::vector<std::string> Frames(int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) {
      g_log.clear();
      Run_Update();
    }
    return g_log;
  }

  CapturingConsole console_;
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(PhysicsContactTest, SubStepsOfOneRestingContactMakeOneRecordOfTheirManifolds) {
  struct Case {
    int32_t updateSpeed;
    std::string points;
    bool warned;
  } cases[] = {
      {60, "points 2@100001", false},
      {120, "points 4@100001", false},   // two sub-steps: two manifolds of two points
      {540, "points 16@100001", true},   // nine sub-steps: the ninth dropped with the warning
  };
  for (const Case& c : cases) {
    Start(false);
    Run_Room->m_pPhysicsWorld->m_updateSpeed = c.updateSpeed;
    console_.lines.clear();
    EXPECT_EQ(Frames(5), (std::vector<std::string>{c.points, "floor@100002"})) << c.updateSpeed;
    const int32_t warnings =
        int32_t(std::count(console_.lines.begin(), console_.lines.end(), "WARNING: Too many manifolds in collision\n"));
    EXPECT_EQ(warnings > 0, c.warned) << c.updateSpeed;
    g_log.clear();
    Run_FreeRunningRooms();
  }
}

TEST_F(PhysicsContactTest, ASensorRaisesOnePairWhenTheContactBegins) {
  Start(true);
  int32_t frames = 0;
  for (; frames < 120 && g_log.empty(); ++frames) Run_Update();
  EXPECT_EQ(g_log, (std::vector<std::string>{"points 0@100001", "floor@100002"}));  // a sensor has no points
  g_log.clear();
  for (int32_t f = 0; f < 5; ++f) Run_Update();  // inside the floor: nothing more
  EXPECT_TRUE(g_log.empty());
  EXPECT_GT(Instance_FindById(100001)->i_y, 280);  // it passes through
}

}  // namespace physics_contacts

namespace physics_contact_pairs {

using testing_objects::Handler;
using testing_rooms::g_log;
using testing_rooms::Log;

QVL_FUNCTION(instance_destroy);

class Registration : public testing::Environment {
 public:
  void SetUp() override {
    if (int32_t id; !Function_Find("instance_destroy", &id)) InitGameFunctions();
  }
};
[[maybe_unused]] testing::Environment* const kRegistration = testing::AddGlobalTestEnvironment(new Registration);

// The first event of the landing's pair takes the floor's only fixture away, or destroys the floor.
QVL_EVENT(obj_px_remover, Collision, 1) {
  script::Call(self, other, fn_physics_remove_fixture, -2.0, 0.0);
  Log(self, "removed the floor's fixture");
}
QVL_EVENT(obj_px_destroyer, Collision, 1) {
  script::Call(self, other, fn_instance_destroy, -2.0);
  Log(self, "destroyed the floor");
}
// The floor's events log the contact's points as the floor sees them: none once its fixture is gone.
std::string Points(TdObjectBase* self) {
  const auto* floor = reinterpret_cast<const CInstance*>(self);
  return ", points " + std::to_string(Run_Room->m_pPhysicsWorld->GetCollisionPointCount(floor));
}
QVL_EVENT(obj_px_floor, Collision, 0) { Log(self, "floor hit by remover" + Points(self)); }
QVL_EVENT(obj_px_floor, Collision, 2) { Log(self, "floor hit by destroyer" + Points(self)); }

class PhysicsContactPairTest : public testing_physics::PhysicsRoomTest {
 protected:
  // The box of object `box` (0 the remover, 2 the destroyer) falls onto the floor (object 1).
  void Start(int32_t box) {
    ASSERT_TRUE(LoadSprites({Sprite("spr_px", 20, 20)}));
    const std::vector<std::pair<float, float>> square = {{0, 0}, {20, 0}, {20, 20}, {0, 20}};
    datapack::RoomInfo room = Room("rm_px", {Place(box, 100001, 100, 260), Place(1, 100002, 0, 300)});
    room.physics = true;
    room.speed = 60;
    ASSERT_TRUE(Load({PhysicsObject("obj_px_remover", 0.5f, square,
                                    {Handler(kEventCollision, 1, "qvl_Object_obj_px_remover_Collision_1")}),
                      PhysicsObject("obj_px_floor", 0, {{0, 0}, {400, 0}, {400, 20}, {0, 20}},
                                    {Handler(kEventCollision, 0, "qvl_Object_obj_px_floor_Collision_0"),
                                     Handler(kEventCollision, 2, "qvl_Object_obj_px_floor_Collision_2")}),
                      PhysicsObject("obj_px_destroyer", 0.5f, square,
                                    {Handler(kEventCollision, 1, "qvl_Object_obj_px_destroyer_Collision_1")})},
                     {room}, {0}));
    Object_BuildEventLists();
    Run_StartRoom(0, false);
  }
};

// The two instances are checked once, before the pair's first event: the second runs whatever the
// first did to the other instance or to the record's fixtures.
TEST_F(PhysicsContactPairTest, TheSecondEventOfAPairRunsAfterTheFirstTookTheOtherAway) {
  struct Case {
    int32_t box;
    std::vector<std::string> log;
  } cases[] = {
      {0, {"removed the floor's fixture@100001", "floor hit by remover, points 0@100002"}},
      {2, {"destroyed the floor@100001", "floor hit by destroyer, points 2@100002"}},
  };
  for (const Case& c : cases) {
    Start(c.box);
    g_log.clear();
    for (int32_t frames = 0; frames < 120 && g_log.empty(); ++frames) Run_Update();
    EXPECT_EQ(g_log, c.log) << c.box;
    // Nothing is raised for the pair afterwards.
    g_log.clear();
    Run_Update();
    EXPECT_TRUE(g_log.empty()) << c.box;
    Run_FreeRunningRooms();
  }
}

}  // namespace physics_contact_pairs
