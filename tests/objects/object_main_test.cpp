// Object types: OBJT records of every version read back as written, the object table, inheritance,
// collision expansion, deletion, parents that name no object, and the refusal of parents that form a cycle.
#include <gtest/gtest.h>

#include "objects_fixture.h"

namespace {

using testing_objects::Handler;
using testing_objects::ObjectsTest;

QVL_EVENT(obj_om_a, Step, 0) {}
QVL_EVENT(obj_om_b, Step, 0) {}
QVL_EVENT(obj_om_a, Collision, 1) {}
QVL_EVENT(obj_om_a, Collision, 3) {}

class ObjectMainTest : public ObjectsTest {};

datapack::ObjectInfo FullRecord() {
  datapack::ObjectInfo o;
  o.name = "obj_full";
  o.sprite = 7;
  o.visible = false;
  o.managed = true;
  o.solid = true;
  o.depth = -40;
  o.persistent = true;
  o.mask = 3;
  o.physics.uses = true;
  o.physics.sensor = true;
  o.physics.shape = 2;
  o.physics.density = 0.75f;
  o.physics.restitution = 0.25f;
  o.physics.group = -3;
  o.physics.linearDamping = 0.5f;
  o.physics.angularDamping = 0.125f;
  o.physics.friction = 0.625f;
  o.physics.awake = false;
  o.physics.kinematic = true;
  o.physics.vertices = {{1, 2}, {3, 4}, {-5, 6.5f}};
  return o;
}

TEST_F(ObjectMainTest, RecordsOfEveryVersionReadBackAsWritten) {
  for (uint8_t version : {uint8_t(5), uint8_t(8), uint8_t(9), uint8_t(17)}) {
    SCOPED_TRACE(int(version));
    datapack::ObjectInfo full = FullRecord();
    full.events = {Handler(kEventStep, 0, "qvl_Object_obj_om_a_Step_0")};
    datapack::ObjectInfo second = ObjectsTest::Object("obj_second", 0);
    ASSERT_TRUE(LoadObjects({full, std::nullopt, second}, version));
    const CObjectDef* o = Object_Get(0);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->m_name, "obj_full");
    EXPECT_EQ(o->m_spriteIndex, 7);
    EXPECT_EQ(o->m_flags & 0xFF, kObjectManaged | kObjectSolid | kObjectPersistent | kObjectTreeAllowed |
                                     kObjectCollisionExpanded);
    EXPECT_EQ(o->m_depth, -40);
    EXPECT_EQ(o->m_maskIndex, 3);
    EXPECT_EQ(o->m_parentIndex, -1);
    const bool physics = version >= 6, extras = version >= 9;
    EXPECT_EQ(o->m_usesPhysics, physics);
    EXPECT_EQ(o->m_sensor, physics);
    EXPECT_EQ(o->m_shape, physics ? 2 : 0);
    EXPECT_EQ(o->m_density, physics ? 0.75f : 0.0f);
    EXPECT_EQ(o->m_restitution, physics ? 0.25f : 0.0f);
    EXPECT_EQ(o->m_group, physics ? -3 : 0);
    EXPECT_EQ(o->m_linearDamping, physics ? 0.5f : 0.0f);
    EXPECT_EQ(o->m_angularDamping, physics ? 0.125f : 0.0f);
    EXPECT_EQ(o->m_friction, extras ? 0.625f : physics ? 0.2f : 0.0f);
    EXPECT_EQ(o->m_awake, physics && !extras);
    EXPECT_EQ(o->m_kinematic, extras);
    ASSERT_EQ(o->m_vertexCount, physics ? 3 : 0);
    if (physics) {
      EXPECT_EQ(o->m_physicsVertices[2].y, 6.5f);
    }
    // The handler binds the compiled event at its code index, owned by the object.
    const CEvent* step = o->FindEvent(kEventStep, 0);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->m_owner, 0);
    ASSERT_NE(step->m_code, nullptr);
    EXPECT_STREQ(step->m_code->m_functionName, "qvl_Object_obj_om_a_Step_0");
    // The empty slot is no object but counts; the child inherits; the internal object follows.
    EXPECT_FALSE(Object_Exists(1));
    EXPECT_EQ(Object_Get(2)->m_parent, o);
    EXPECT_EQ(Object_Get(2)->FindEvent(kEventStep, 0), step);
    EXPECT_EQ(Object_Get(2)->FindOwnEvent(kEventStep, 0), nullptr);
    EXPECT_EQ(Object_Count(), 4);
    EXPECT_EQ(Object_InternalIndex(), 3);
    EXPECT_STREQ(Object_GetName(3), "__TdInternalObject__3");
    EXPECT_EQ(Object_Get(3)->m_flags, kObjectDefaultFlags);
  }
}

TEST_F(ObjectMainTest, TableLookupsAddDeleteAndHandlerOverrides) {
  datapack::ObjectInfo a = Object("obj_a", -1,
                                  {Handler(kEventStep, 0, "qvl_Object_obj_om_a_Step_0"),
                                   Handler(kEventStep, 0, "qvl_Object_obj_om_b_Step_0")});
  datapack::ObjectInfo b = Object("obj_b", 0, {Handler(kEventStep, 0, "qvl_Object_obj_om_a_Step_0")});
  datapack::ObjectInfo twin = Object("obj_a");
  ASSERT_TRUE(LoadObjects({a, b, twin, Object("OBJ_A")}));
  // A later entry with the same key wins; a child's own handler wins over its parent's.
  EXPECT_STREQ(Object_Get(0)->FindEvent(kEventStep, 0)->m_code->m_functionName, "qvl_Object_obj_om_b_Step_0");
  EXPECT_EQ(Object_Get(1)->FindOwnEvent(kEventStep, 0)->m_owner, 1);
  EXPECT_EQ(Object_Get(1)->FindEvent(kEventStep, -1), nullptr) << "a negative subtype never matches";
  // Names: exact and first in table order; missing objects read "<undefined>".
  EXPECT_EQ(Object_Find("obj_a"), 0);
  EXPECT_EQ(Object_Find("OBJ_A"), 3);
  EXPECT_EQ(Object_Find("obj_c"), -1);
  EXPECT_STREQ(Object_GetName(99), "<undefined>");
  EXPECT_TRUE(Object_IsDescendantOf(Object_Get(1), 0));
  EXPECT_FALSE(Object_IsDescendantOf(Object_Get(0), 0));
  // Deleting keeps the count; a new object takes the count as its index.
  EXPECT_TRUE(Object_Delete(2));
  EXPECT_FALSE(Object_Exists(2));
  EXPECT_EQ(Object_Add(), 5);
  EXPECT_STREQ(Object_GetName(5), "__TdInternalObject__5");
  // Removing inherited handlers keeps the object's own.
  Object_Get(1)->RemoveInheritedEvents();
  EXPECT_NE(Object_Get(1)->FindEvent(kEventStep, 0), nullptr);
  Object_Get(2 + 3)->m_parentIndex = 0;
  Object_Get(5)->InheritEvents();
  EXPECT_EQ(Object_Get(5)->FindEvent(kEventStep, 0), Object_Get(0)->FindEvent(kEventStep, 0));
  Object_Get(5)->RemoveInheritedEvents();
  EXPECT_EQ(Object_Get(5)->FindEvent(kEventStep, 0), nullptr);
}

TEST_F(ObjectMainTest, DeletingAnObjectLeavesNoInstancePointingAtIt) {
  ASSERT_TRUE(LoadObjects({Object("obj_root"), Object("obj_mid", 0), Object("obj_leaf", 1)}));
  CInstance* mid = Create(1);
  CInstance* leaf = Create(2);
  ASSERT_EQ(Object_Get(0)->m_allInstances.count, 2);
  EXPECT_TRUE(Object_Delete(1));
  EXPECT_EQ(mid->m_pObject, nullptr);
  EXPECT_EQ(mid->i_objectindex, 1);
  EXPECT_EQ(Object_Get(2)->m_parent, nullptr);
  EXPECT_EQ(Object_Get(0)->m_allInstances.count, 0) << "the root no longer lists instances of the deleted subtree";
  EXPECT_EQ(Object_Get(0)->m_children->Used(), 0);
  // Both instances go away without touching the freed record.
  Free(mid);
  Free(leaf);
  created_.clear();
  EXPECT_EQ(Object_Get(2)->m_allInstances.count, 0);
}

TEST_F(ObjectMainTest, CollisionHandlersReachTheOtherObjectsDescendants) {
  // A collides with B and with D; B has children C and D; D has child E.
  enum : int32_t { A, B, C, D, E };
  datapack::ObjectInfo a = Object("obj_a", -1,
                                  {Handler(kEventCollision, B, "qvl_Object_obj_om_a_Collision_1"),
                                   Handler(kEventCollision, D, "qvl_Object_obj_om_a_Collision_3")});
  ASSERT_TRUE(LoadObjects({a, Object("obj_b"), Object("obj_c", B), Object("obj_d", B), Object("obj_e", D)}));
  const CObjectDef* x = Object_Get(A);
  const CEvent* withB = x->FindEvent(kEventCollision, B);
  const CEvent* withD = x->FindEvent(kEventCollision, D);
  ASSERT_NE(withB, withD);
  EXPECT_EQ(x->FindEvent(kEventCollision, C), withB);
  EXPECT_EQ(x->FindEvent(kEventCollision, D), withD);
  EXPECT_EQ(x->FindEvent(kEventCollision, E), withD);
  // A child of A gets A's collision handlers.
  ASSERT_TRUE(LoadObjects({a, Object("obj_b"), Object("obj_c", B), Object("obj_d", B), Object("obj_e", D),
                           Object("obj_a_child", A)}));
  EXPECT_EQ(Object_Get(5)->FindEvent(kEventCollision, E), Object_Get(A)->FindEvent(kEventCollision, E));
}

// A parent index that names no object leaves the object without a parent: it loads, inherits
// nothing and its instances reach no other object's lists.
TEST_F(ObjectMainTest, AParentThatNamesNoObjectLeavesTheObjectWithoutOne) {
  const struct {
    const char* name;
    std::vector<std::optional<datapack::ObjectInfo>> objects;
    int32_t parent;
  } cases[] = {
      {"parent past the table", {Object("obj_a", 7)}, 7},
      {"parent in an empty slot", {Object("obj_a", 1), std::nullopt}, 1},
      {"parent far past every index", {Object("obj_a", 0x7FFFFFF0)}, 0x7FFFFFF0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LoadObjects(c.objects));
    CObjectDef* a = Object_Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_parent, nullptr);
    EXPECT_EQ(a->m_parentIndex, c.parent);
    EXPECT_FALSE(Object_IsDescendantOf(a, Object_InternalIndex()));
    CInstance* instance = Create(0);
    EXPECT_EQ(a->m_allInstances.count, 1);
    EXPECT_EQ(Object_Get(Object_InternalIndex())->m_allInstances.count, 0);
    Free(instance);
    created_.clear();
  }
}

TEST_F(ObjectMainTest, ParentsThatFormACycleAreRefusedAtLoad) {
  const struct {
    const char* name;
    std::vector<std::optional<datapack::ObjectInfo>> objects;
    const char* message;
  } cases[] = {
      {"own parent", {Object("obj_a", 0)}, "object obj_a is its own ancestor (a cycle of parents)"},
      {"two-object cycle", {Object("obj_a", 1), Object("obj_b", 0)}, "object obj_a is its own ancestor (a cycle of parents)"},
      {"cycle above", {Object("obj_top", 2), Object("obj_x", 0), Object("obj_y", 1)},
       "object obj_top is its own ancestor (a cycle of parents)"},
      // The first object only leads into the cycle: the message names one that is in it.
      {"a chain into a cycle", {Object("obj_lead", 1), Object("obj_x", 2), Object("obj_y", 1)},
       "object obj_x is its own ancestor (a cycle of parents)"},
  };
  GameData_SetLoadErrorHandler([](const char*) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameData_ClearLoadErrors();
    EXPECT_FALSE(LoadObjects(c.objects));
    EXPECT_EQ(std::string(GameData_LastLoadError()), std::string("Error on load\nOBJT chunk: ") + c.message);
  }
  GameData_SetLoadErrorHandler(nullptr);
}

}  // namespace
