// Per-event object lists and collision pairs.
#include <gtest/gtest.h>

#include "objects_fixture.h"

namespace {

using testing_objects::Handler;
using testing_objects::ObjectsTest;

QVL_EVENT(obj_el_any, Other, 0) {}

class EventListsTest : public ObjectsTest {
 protected:
  static std::vector<int32_t> List(int32_t type, int32_t subtype) {
    const EventObjectList l = Event_GetList(type, subtype);
    return std::vector<int32_t>(l.items, l.items + l.count);
  }
  static datapack::ObjectEventInfo Any(int32_t type, int32_t subtype) {
    return Handler(type, subtype, "qvl_Object_obj_el_any_Other_0");
  }
};

TEST_F(EventListsTest, ListsHoldTheObjectsWithAHandlerInAscendingOrder) {
  ASSERT_TRUE(LoadObjects({
      Object("obj_0", -1, {Any(kEventKeyPress, 200), Any(kEventAlarm, 11), Any(kEventDraw, kDrawPost)}),
      Object("obj_1", 2),
      Object("obj_2", -1, {Any(kEventAlarm, 11), Any(kEventKeyboard, 255), Any(kEventKeyRelease, 128)}),
      std::nullopt,
      Object("obj_4", -1, {Any(kEventCleanUp, 0), Any(kEventCreate, 0), Any(kEventOther, 70)}),
  }));
  Object_BuildEventLists();
  const struct {
    int32_t type, subtype;
    std::vector<int32_t> objects;
  } cases[] = {
      {kEventAlarm, 11, {0, 1, 2}},  // obj_1 inherits obj_2's alarm
      {kEventKeyPress, 200, {0}},     // key codes above 128 are listed too
      {kEventKeyboard, 255, {1, 2}},
      {kEventKeyRelease, 128, {1, 2}},
      {kEventDraw, kDrawPost, {0}},
      {kEventCreate, 0, {4}},
      {kEventOther, 70, {4}},
      {kEventCleanUp, 0, {}},  // Clean Up has no list
      {kEventAlarm, 10, {}},
      {kEventStep, 300, {}},
      {99, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(List(c.type, c.subtype), c.objects) << c.type << "," << c.subtype;
  // A rebuild after a handler is gone empties the list and keeps its storage.
  Object_Get(0)->m_events->Remove(Event_Key(kEventKeyPress, 200));
  Object_BuildEventLists();
  const EventObjectList gone = Event_GetList(kEventKeyPress, 200);
  EXPECT_EQ(gone.count, 0);
  EXPECT_NE(gone.items, nullptr);
}

TEST_F(EventListsTest, CollisionPairsAreFoundOncePerPair) {
  enum : int32_t { A, B, C, D };
  datapack::ObjectInfo a = Object("obj_a", -1, {Any(kEventCollision, B), Any(kEventCollision, 9)});
  a.managed = true;  // a managed object asks for the pair table
  ASSERT_TRUE(LoadObjects({a, Object("obj_b", -1, {Any(kEventCollision, A)}),
                           Object("obj_c", -1, {Any(kEventCollision, C), Any(kEventCollision, A)}), Object("obj_d")}));
  Object_BuildEventLists();
  EXPECT_EQ(Collision_PairCount(), 3);  // {A, B}, {A, C}, {C, C}
  EXPECT_TRUE(Collision_HasPair(A, B));
  EXPECT_TRUE(Collision_HasPair(B, A));
  EXPECT_TRUE(Collision_HasPair(C, A));
  EXPECT_TRUE(Collision_HasPair(C, C));
  EXPECT_FALSE(Collision_HasPair(B, C));
  EXPECT_FALSE(Collision_HasPair(A, 9)) << "a handler naming no object adds no pair";
  for (int32_t i : {A, B, C}) EXPECT_TRUE(Object_Get(i)->m_flags & kObjectCollisionEvents) << i;
  EXPECT_FALSE(Object_Get(D)->m_flags & kObjectCollisionEvents);
  EXPECT_NE(output.text.find("for 5 object types obj_col_numb=0 physobjcount=3 resizes 0 final size 3\n"),
            std::string::npos)
      << output.text;
  // Collision lists are never built.
  EXPECT_EQ(Event_GetList(kEventCollision, B).count, 0);
}

TEST_F(EventListsTest, WithoutManagedOrPhysicsObjectsThereIsNoPairTable) {
  ASSERT_TRUE(LoadObjects({Object("obj_a", -1, {Any(kEventCollision, 1)}), Object("obj_b")}));
  Object_BuildEventLists();
  EXPECT_EQ(Collision_PairCount(), 0);
  EXPECT_TRUE(Object_Get(1)->m_flags & kObjectCollisionEvents);
  EXPECT_NE(output.text.find("final size 0\n"), std::string::npos);
}

}  // namespace
