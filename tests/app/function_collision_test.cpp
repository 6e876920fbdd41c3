// The collision and position queries, the motion commands and the geometry builtins, called as
// compiled scripts call them: tree-searched queries against a brute-force loop on a seeded scene, the
// line query in both directions, the list forms, the place tests, sliding, bouncing and snapping, the
// geometry tables, and the reports for a struct caller and a bad list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/Function_Collision.h"
#include "core/Array_Class.h"
#include "core/Random.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "objects/Collision_Query.h"
#include "objects/Collision_Tree.h"
#include "objects/Motion_Planning.h"
#include "objects/objects_fixture.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

constexpr int32_t kBlock = 0;  // objects
constexpr int32_t kWall = 1;
constexpr int32_t kChild = 2;  // a child of kBlock
constexpr int32_t kMover = 3;

class CollisionBuiltinsTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    static const bool registered = (InitCollisionFunctions(), InitMoveFunctions(), InitGeometryFunctions(), true);
    (void)registered;
    ASSERT_TRUE(LoadObjects({Object("obj_block"), Object("obj_wall"), Object("obj_child", kBlock), Object("obj_mover")}));
    ASSERT_TRUE(LoadSprites({Sprite("spr_10", 10, 10), Sprite("spr_long", 200, 10)}));
    CollisionTree_Reset();
  }
  void TearDown() override {
    DS_DestroyAll();
    ObjectsTest::TearDown();
  }
  static Value Call(TdObjectBase* self, const char* name, std::initializer_list<Value> args = {}) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue*> pointers;
    for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
    Value result;
    Code_CallBuiltin(self, self, result.Raw(), int32_t(pointers.size()), id, pointers.data());
    return result;
  }
  // An instance as a room makes it: with a sprite, solid when asked, its box in the collision tree.
  CInstance* Place(int32_t object, float x, float y, int32_t sprite = 0, bool solid = false) {
    CInstance* i = Create(object, x, y);
    i->SetSpriteIndex(sprite);
    if (solid) i->m_Instflags |= kInstSolid;
    CollisionTree_AddInstance(i);
    return i;
  }
  static int32_t IdOf(const Value& v) { return v.Kind() == kKindRef ? int32_t(v.Raw()->v64 & 0xFFFFFFFF) : v.ToInt32(); }
  static std::vector<int32_t> ListIds(int32_t list) {
    std::vector<int32_t> ids;
    CDS_List* l = DsList_Find(list);
    for (int32_t k = 0; k < l->Size(); ++k) ids.push_back(IdOf(Value(*l->GetItem(k))));
    return ids;
  }
  static std::vector<int32_t> ArrayIds(const Value& v) {
    std::vector<int32_t> ids;
    EXPECT_EQ(v.Kind(), uint32_t(kKindArray));
    RefDynamicArrayOfRValue* a = v.Raw()->pRefArray;
    for (int32_t k = 0; a != nullptr && k < a->GetLength(); ++k) ids.push_back(IdOf(Value(*a->GetItem(k))));
    return ids;
  }
};

TEST_F(CollisionBuiltinsTest, GeometryTables) {
  const struct {
    const char* name;
    std::vector<double> args;
    double expected;
  } cases[] = {
      {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},      // p1
      {"point_in_triangle", {10, 0, 0, 0, 10, 0, 0, 10}, 0},     // p2
      {"point_in_triangle", {0, 10, 0, 0, 10, 0, 0, 10}, 0},     // p3
      {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, 1},      // on p1-p2
      {"point_in_triangle", {0, 5, 0, 0, 10, 0, 0, 10}, 1},      // on p1-p3
      {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},      // on p2-p3
      {"point_in_triangle", {2, 2, 0, 0, 10, 0, 0, 10}, 1},
      {"point_in_triangle", {8, 8, 0, 0, 10, 0, 0, 10}, 0},
      {"point_in_triangle", {1, 1, 0, 0, 5, 5, 10, 10}, 0},      // degenerate
      {"point_in_rectangle", {5, 5, 0, 0, 10, 10}, 1},
      {"point_in_rectangle", {10, 10, 0, 0, 10, 10}, 1},
      {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},           // corners not reordered
      {"point_in_circle", {3, 4, 0, 0, 5}, 1},
      {"point_in_circle", {3, 4.01, 0, 0, 5}, 0},
      {"rectangle_in_rectangle", {2, 2, 4, 4, 0, 0, 10, 10}, 1},
      {"rectangle_in_rectangle", {4, 4, 2, 2, 10, 10, 0, 0}, 1},  // reversed corners
      {"rectangle_in_rectangle", {10, 0, 20, 10, 0, 0, 10, 10}, 2},  // a shared edge
      {"rectangle_in_rectangle", {-5, 2, 15, 4, 0, 0, 10, 10}, 2},   // crossing, no corner inside
      {"rectangle_in_rectangle", {11, 0, 20, 10, 0, 0, 10, 10}, 0},
      {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 2}, 1},
      {"rectangle_in_circle", {-1, -1, 5, 1, 0, 0, 2}, 2},
      {"rectangle_in_circle", {3, 3, 5, 5, 0, 0, 2}, 0},
      {"rectangle_in_circle", {-5, -5, 5, 5, 0, 0, 2}, 2},        // circle inside the rectangle
      {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
      {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2},
      {"rectangle_in_triangle", {-5, 2, 20, 3, 0, 0, 10, 0, 0, 10}, 2},  // no corner inside, crossing
      {"rectangle_in_triangle", {5, 5, 8, 8, 0, 0, 10, 0, 0, 10}, 0},    // touches the hypotenuse only
      {"rectangle_in_triangle", {11, 0, 12, 2, 0, 0, 10, 0, 0, 10}, 0},
  };
  for (const auto& c : cases) {
    std::vector<RValue*> pointers;
    std::vector<Value> values(c.args.begin(), c.args.end());
    for (Value& v : values) pointers.push_back(v.Raw());
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(c.name, &id));
    Value result;
    Code_CallBuiltin(nullptr, nullptr, result.Raw(), int32_t(pointers.size()), id, pointers.data());
    std::string args;
    for (double a : c.args) args += std::to_string(a) + " ";
    EXPECT_EQ(result.Real(), c.expected) << c.name << " " << args;
  }
}

TEST_F(CollisionBuiltinsTest, DistancesAndSnapping) {
  CInstance* me = Place(kMover, 10, 10);  // box 10..19
  EXPECT_EQ(Call(me, "distance_to_point", {15, 15}).Real(), 0);
  EXPECT_NEAR(Call(me, "distance_to_point", {0, 10}).Real(), 10, 1e-6);
  EXPECT_EQ(Call(me, "distance_to_object", {-4}).Real(), 1000000);
  Place(kBlock, 40, 10);
  EXPECT_GT(Call(me, "distance_to_object", {kBlock}).Real(), 19);
  EXPECT_LT(Call(me, "distance_to_object", {kBlock}).Real(), 22);
  me->SetPosition(32.0005f, 0);
  EXPECT_EQ(Call(me, "place_snapped", {16, 0}).Real(), 1);
  me->SetPosition(32.002f, 0);
  EXPECT_EQ(Call(me, "place_snapped", {16, 0}).Real(), 0);
}

// The tree path (lazily filled) and a brute-force loop over the instances find the same sets.
TEST_F(CollisionBuiltinsTest, TreeQueriesAgreeWithBruteForce) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> pos(0, 500);
  std::vector<CInstance*> all;
  for (int32_t k = 0; k < 300; ++k) {
    const int32_t object = k % 3 == 0 ? kBlock : k % 3 == 1 ? kWall : kChild;
    all.push_back(Place(object, pos(rng), pos(rng), k % 5 == 0 ? 1 : 0, k % 7 == 0));
  }
  all[5]->m_Instflags |= kInstRemoved;  // dead ones are never found
  CInstance* me = all[1];
  for (int32_t round = 0; round < 60; ++round) {
    const float x1 = pos(rng), y1 = pos(rng);
    float x2 = pos(rng), y2 = pos(rng);
    if (round % 4 == 1) x2 = x1;  // vertical and horizontal lines and zero-width boxes too
    if (round % 4 == 3) y2 = y1;
    const int32_t target = round % 3 == 0 ? -3 : round % 3 == 1 ? kBlock : kWall;
    const bool notme = round % 2 == 0;
    for (const char* name : {"collision_rectangle_list", "collision_line_list", "collision_ellipse_list"}) {
      const int32_t list = DsList_Create();
      Call(me, name, {x1, y1, x2, y2, target, false, notme, list, false});
      const std::vector<int32_t> found = ListIds(list);
      std::set<int32_t> got(found.begin(), found.end());
      EXPECT_EQ(got.size(), found.size()) << "no instance twice";
      std::set<int32_t> expected;
      for (CInstance* i : all) {
        if (i->IsAbsent() || (notme && i == me) || !Collision_MatchesTarget(i, target)) continue;
        const std::string n = name;
        const bool hit = n == "collision_rectangle_list" ? i->Collision_Rectangle(x1, y1, x2, y2, false)
                         : n == "collision_line_list"    ? i->Collision_Line(x1, y1, x2, y2, false)
                                                         : i->Collision_Ellipse(x1, y1, x2, y2, false);
        if (hit) expected.insert(i->m_id);
      }
      EXPECT_EQ(got, expected) << name << " round " << round;
      if (std::string(name) == "collision_line_list") {
        const int32_t back = DsList_Create();
        Call(me, name, {x2, y2, x1, y1, target, false, notme, back, false});
        const std::vector<int32_t> reversed = ListIds(back);
        EXPECT_EQ(std::set<int32_t>(reversed.begin(), reversed.end()), expected) << "right to left, round " << round;
      }
    }
    // The single forms find one of the set, or -4 when it is empty.
    const int32_t list = DsList_Create();
    Call(me, "collision_rectangle_list", {x1, y1, x2, y2, target, false, notme, list, false});
    const std::vector<int32_t> ids = ListIds(list);
    const Value one = Call(me, "collision_rectangle", {x1, y1, x2, y2, target, false, notme});
    if (ids.empty()) EXPECT_EQ(one.Real(), -4);
    else EXPECT_NE(std::find(ids.begin(), ids.end(), IdOf(one)), ids.end());
    // place_meeting through the tree against a brute-force loop.
    bool meets = false;
    {
      const float sx = me->i_x, sy = me->i_y;
      me->SetPosition(x1, y1);
      for (CInstance* i : all)
        if (i != me && !i->IsAbsent() && Collision_MatchesTarget(i, target) && i->Collision_Instance(me, true)) meets = true;
      me->SetPosition(sx, sy);
    }
    EXPECT_EQ(Call(me, "place_meeting", {x1, y1, target}).Real(), meets ? 1 : 0) << "round " << round;
  }
}

TEST_F(CollisionBuiltinsTest, TargetsListsAndOrder) {
  CInstance* me = Place(kMover, 0, 0);
  CInstance* a = Place(kBlock, 50, 0);
  CInstance* b = Place(kChild, 20, 0);
  CInstance* c = Place(kWall, 80, 0);
  // self names no object for collision_point; place_meeting(self) looks for the caller's own id.
  EXPECT_EQ(Call(me, "collision_point", {5, 5, -1, false, false}).Real(), -4);
  EXPECT_EQ(Call(me, "place_meeting", {0, 0, -1}).Real(), 0);
  EXPECT_EQ(Call(me, "place_meeting", {45, 0, -4}).Real(), 0);
  EXPECT_EQ(Call(me, "place_meeting", {45, 0, kBlock}).Real(), 1);
  EXPECT_EQ(IdOf(Call(me, "collision_point", {25, 5, kBlock, false, false})), b->m_id) << "descendants count";
  EXPECT_EQ(Call(me, "collision_rectangle", {0, 0, 9, 9, me->m_id, false, true}).Real(), -4) << "notme with own id";
  EXPECT_EQ(IdOf(Call(me, "collision_rectangle", {0, 0, 9, 9, me->m_id, false, false})), me->m_id);
  EXPECT_EQ(Call(me, "collision_point", {5, 5, 77, false, false}).Real(), -4) << "no such object";

  // instance_place_list appends after what the list holds and answers only its own count.
  const int32_t list = DsList_Create();
  RValue old;
  RValue_InitReal(&old, 99);
  DsList_Find(list)->Add(&old);
  EXPECT_EQ(Call(me, "instance_place_list", {15, 0, -3, list, true}).Real(), 1);
  EXPECT_EQ(ListIds(list), (std::vector<int32_t>{99, b->m_id}));
  const int32_t ordered = DsList_Create();
  EXPECT_EQ(Call(me, "collision_line_list", {100, 5, 0, 5, -3, false, true, ordered, true}).Real(), 3);
  EXPECT_EQ(ListIds(ordered), (std::vector<int32_t>{c->m_id, a->m_id, b->m_id})) << "nearest to (x1, y1) first";
  const int32_t unordered = DsList_Create();
  EXPECT_EQ(Call(me, "collision_circle_list", {55, 5, 30, kBlock, false, false, unordered, true}).Real(), 2);
  EXPECT_EQ(ListIds(unordered), (std::vector<int32_t>{a->m_id, b->m_id}));

  EXPECT_EQ(IdOf(Call(me, "instance_position", {52, 2, -3})), a->m_id);
  EXPECT_EQ(Call(me, "position_empty", {35, 2}).Real(), 1);
  EXPECT_EQ(Call(me, "position_empty", {52, 2}).Real(), 0);
  const Value meeting = Call(me, "position_meeting", {52, 2, kBlock});
  EXPECT_EQ(meeting.Kind(), uint32_t(kKindBool));
  EXPECT_TRUE(meeting.Bool());
  EXPECT_FALSE(Call(me, "position_meeting", {52, 2, kWall}).Bool());
  EXPECT_TRUE(Call(me, "position_meeting", {2, 2, -1}).Bool()) << "self maps to the caller";
  // An object kept out of the tree is still found, by a scan.
  Object_Get(kWall)->m_flags &= ~kObjectTreeAllowed;
  EXPECT_EQ(IdOf(Call(me, "collision_rectangle", {75, 0, 85, 5, kWall, false, false})), c->m_id);
  a->m_Instflags |= kInstDeactivated;
  EXPECT_FALSE(Call(me, "position_meeting", {52, 2, kBlock}).Bool()) << "deactivated instances are not found";
}

TEST_F(CollisionBuiltinsTest, PlaceTestsAndThePlanners) {
  CInstance* me = Place(kMover, 0, 0);
  Place(kWall, 30, 0, 0, true);
  Place(kBlock, 0, 30);
  EXPECT_EQ(Call(me, "place_free", {25, 0}).Real(), 0);
  EXPECT_EQ(Call(me, "place_free", {0, 25}).Real(), 1) << "the block is not solid";
  EXPECT_EQ(Call(me, "place_empty", {0, 25}).Real(), 0);
  EXPECT_EQ(Call(me, "place_empty", {0, 25, kWall}).Real(), 1);
  EXPECT_EQ(me->i_x, 0) << "put back";
  // The planners' free test is the place tests.
  EXPECT_FALSE(Motion_PlaceIsFree(me, 25, 0, kMotionAvoidAll, false));
  EXPECT_TRUE(Motion_PlaceIsFree(me, 0, 25, kMotionAvoidAll, false));
  EXPECT_FALSE(Motion_PlaceIsFree(me, 0, 25, kMotionAvoidAll, true));
  EXPECT_TRUE(Motion_PlaceIsFree(me, 0, 25, kWall, true));
}

TEST_F(CollisionBuiltinsTest, SnapContactOutsideAndBounce) {
  CInstance* me = Place(kMover, 8, 24);
  Call(me, "move_snap", {16, 16});
  EXPECT_EQ(me->i_x, 0) << "0.5 rounds to even";
  EXPECT_EQ(me->i_y, 32) << "1.5 rounds to 2";

  me->SetPosition(0, 0);
  Call(me, "move_contact_solid", {180, 0});
  EXPECT_EQ(me->i_x, -1000) << "at most 1000 unit steps";
  me->SetPosition(0, 0);
  CInstance* wall = Place(kWall, 50, -50, 0, true);
  wall->SetImageYscale(20);
  Call(me, "move_contact_solid", {0, 0});
  EXPECT_EQ(me->i_x, 40) << "stops touching the wall";
  Call(me, "move_outside_solid", {180, 5});
  EXPECT_EQ(me->i_x, 40) << "from a free place nothing happens";
  me->SetPosition(45, 0);
  Call(me, "move_outside_solid", {180, 0});
  EXPECT_EQ(me->i_x, 40);
  me->SetPosition(45, 0);
  Call(me, "move_outside_all", {180, 3});
  EXPECT_EQ(me->i_x, 42) << "the limit stops it inside";
  // A distance past the int32 range is clamped to it; NaN counts as 0, which is the 1000-step limit.
  for (const double distance : {3e9, std::nan("")}) {
    SCOPED_TRACE(distance);
    me->SetPosition(0, 0);
    Call(me, "move_contact_solid", {0, distance});
    EXPECT_EQ(me->i_x, 40);
    me->SetPosition(45, 0);
    Call(me, "move_outside_all", {180, distance});
    EXPECT_EQ(me->i_x, 40);
  }

  // Against a vertical wall only hspeed turns; in a corner both.
  me->SetPosition(36, 0);
  me->SetHspeed(5);
  me->SetVspeed(2);
  Call(me, "move_bounce_solid", {false});
  EXPECT_EQ(me->i_hspeed, -5);
  EXPECT_EQ(me->i_vspeed, 2);
  CInstance* floor = Place(kWall, -100, 16, 1, true);
  (void)floor;
  me->SetPosition(36, 4);
  me->SetHspeed(5);
  me->SetVspeed(5);
  Call(me, "move_bounce_solid", {false});
  EXPECT_EQ(me->i_hspeed, -5);
  EXPECT_EQ(me->i_vspeed, -5);
  // Advanced: straight into the wall comes straight back.
  me->SetPosition(36, 0);
  me->SetSpeed(0);
  me->SetDirection(0);
  me->SetSpeed(5);
  Call(me, "move_bounce_all", {true});
  EXPECT_NEAR(me->i_direction, 180, 1e-3);
}

TEST_F(CollisionBuiltinsTest, MoveAndCollide) {
  CInstance* me = Place(kMover, 0, 0);
  CInstance* floor = Place(kWall, -100, 20, 1);
  EXPECT_TRUE(ArrayIds(Call(me, "move_and_collide", {0, 0, kWall})).empty());
  EXPECT_EQ(Call(me, "move_and_collide", {5, 5, -4}).Kind(), uint32_t(kKindArray)) << "noone: at once";
  EXPECT_EQ(me->i_x, 0);

  // 45 degrees into the floor: slides along it, listing it once.
  const std::vector<int32_t> met = ArrayIds(Call(me, "move_and_collide", {20, 20, kWall}));
  EXPECT_EQ(met, std::vector<int32_t>{floor->m_id});
  EXPECT_LE(me->i_y, 10.0f);
  EXPECT_GT(me->i_x, 14.0f) << "slid along the floor";
  EXPECT_FALSE(me->PlaceMeeting(kWall, me->i_x, me->i_y));

  // max_x_move 0 keeps x.
  me->SetPosition(0, -40);
  Call(me, "move_and_collide", {10, 5, kWall, 4, 0, 0, 0});
  EXPECT_EQ(me->i_x, 0);
  EXPECT_FLOAT_EQ(me->i_y, -35);
  // Already overlapping: no move.
  me->SetPosition(0, 15);
  EXPECT_TRUE(ArrayIds(Call(me, "move_and_collide", {0, -20, kWall})).empty());
  EXPECT_EQ(me->i_y, 15);
  // A slide vector: a blocked step tries only current + (T + j S) scaled, S pointing up and right.
  me->SetPosition(0, 5);
  Call(me, "move_and_collide", {0, 20, kWall, 4, 1, -1});
  EXPECT_GT(me->i_x, 0);
  EXPECT_LE(me->i_y, 10.0f);
}

TEST_F(CollisionBuiltinsTest, MoveRandomAndMotion) {
  room_->m_width = 100;
  room_->m_height = 100;
  Random_SetSeed(7);
  CInstance* me = Place(kMover, 50, 50);
  Call(me, "move_random", {10, 10});
  EXPECT_EQ(int32_t(me->i_x) % 10, 0);
  EXPECT_GE(me->i_x, 0);
  EXPECT_LE(me->i_x, 90);
  // A room covered by solids: the caller stays after 100 tries.
  CInstance* cover = Place(kWall, -10, -10, 0, true);
  cover->SetImageXscale(20);
  cover->SetImageYscale(20);
  const float x = me->i_x, y = me->i_y;
  Call(me, "move_random", {0, 0});
  EXPECT_EQ(me->i_x, x);
  EXPECT_EQ(me->i_y, y);
  // A box wider than the room: no division by zero, the caller ends at the left edge or stays.
  cover->m_Instflags &= ~kInstSolid;
  cover->SetImageXscale(0.1f);
  cover->SetImageYscale(0.1f);
  me->SetImageXscale(30);
  me->SetImageYscale(30);
  Call(me, "move_random", {0, 0});
  EXPECT_EQ(me->i_x, 0);
  EXPECT_EQ(me->i_y, 0);

  // A room as wide as an int32 can say: its width as a float is 2^31, a range the conversion to an
  // integer must clamp rather than wrap (which left every try at the left edge).
  room_->m_width = std::numeric_limits<int32_t>::max();
  CInstance* wide = Create(kMover, 5, 5);
  Call(wide, "move_random", {0, 0});
  EXPECT_GT(wide->i_x, 0);
  EXPECT_GE(wide->i_y, 0);
  EXPECT_LT(wide->i_y, 100);
  room_->m_width = 100;

  CInstance* m = Place(kMover, 0, 0);
  Call(m, "motion_set", {90, 4});
  EXPECT_NEAR(m->i_vspeed, -4, 1e-5);
  Call(m, "motion_add", {0, 3});
  EXPECT_NEAR(m->i_hspeed, 3, 1e-5);
  Call(m, "move_towards_point", {30, 40, 10});
  EXPECT_NEAR(m->i_hspeed, 6, 1e-5);
  EXPECT_NEAR(m->i_vspeed, 8, 1e-5);
  m->SetPosition(-20, 130);
  Call(m, "move_wrap", {true, true, 0});
  EXPECT_EQ(m->i_x, 80);
  EXPECT_EQ(m->i_y, 30);
}

TEST_F(CollisionBuiltinsTest, Errors) {
  TdObjectBase* plain = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  const struct {
    const char* name;
    std::vector<double> args;
    const char* message;
  } cases[] = {
      {"place_free", {0, 0}, "current self is not an instance"},
      {"place_empty", {0, 0}, "current self is not an instance"},
      {"place_meeting", {0, 0, -3}, "current self is not an instance"},
      {"instance_place", {0, 0, -3}, "current self is not an instance"},
      {"move_snap", {16, 16}, "current self is not an instance"},
      {"move_contact_solid", {0, 0}, "current self is not an instance"},
      {"move_outside_all", {0, 0}, "current self is not an instance"},
      {"move_bounce_solid", {0}, "current self is not an instance"},
      {"motion_set", {0, 1}, "current self is not an instance"},
      {"distance_to_point", {0, 0}, "current self is not an instance"},
      {"move_and_collide", {1, 1, -3}, "Error:: move_and_collide::current self is not an instance"},
      {"collision_point_list", {0, 0, -3, false, false, 42, false}, "Data structure with index does not exist."},
      {"instance_place_list", {0, 0, -3, 42, false}, "Data structure with index does not exist."},
  };
  for (const auto& c : cases) {
    std::vector<Value> values(c.args.begin(), c.args.end());
    EXPECT_EQ(ErrorOf([&] {
                int32_t id = -1;
                ASSERT_TRUE(Function_Find(c.name, &id));
                std::vector<RValue*> pointers;
                for (Value& v : values) pointers.push_back(v.Raw());
                Value result;
                Code_CallBuiltin(plain, plain, result.Raw(), int32_t(pointers.size()), id, pointers.data());
              }),
              c.message)
        << c.name;
  }
}

}  // namespace
