// The per-frame passes of objects: the asynchronous pass (async_load, map lifetime, sub-events,
// instances made during a delivery, one visit of each record a pass), intersect boundary on the
// room's edge, outside and boundary view events for plain and rotated views, and the joystick pass.
#include <gtest/gtest.h>

#include <map>

#include "data/Http_Request.h"
#include "objects/Event_Passes.h"
#include "objects_fixture.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace event_passes_test {

using testing_objects::Handler;
using testing_objects::ObjectsTest;
using testing_objects::Tags;

script::Function f_note("test_note");
script::Function f_create("test_create");
std::vector<int32_t> g_asyncLoads;  // async_load as each delivery began
std::vector<int32_t> g_destroyedMaps;

QVL_EVENT(obj_ep_async, Other, 62) {
  QVL_FRAME;
  script::Call(self, other, f_note, "http");
  script::Call(self, other, f_create, 0.0);  // the new instance misses this delivery only
}
QVL_EVENT(obj_ep_async, Other, 70) {
  QVL_FRAME;
  script::Call(self, other, f_note, "social");
}
QVL_EVENT(obj_ep_async, Other, 77) {
  QVL_FRAME;
  script::Call(self, other, f_note, "never");
}
QVL_EVENT(obj_ep_view, Other, 1) {
  QVL_FRAME;
  script::Call(self, other, f_note, "boundary");
}
QVL_EVENT(obj_ep_view, Other, 40) {
  QVL_FRAME;
  script::Call(self, other, f_note, "outside view");
}
QVL_EVENT(obj_ep_view, Other, 50) {
  QVL_FRAME;
  script::Call(self, other, f_note, "boundary view");
}
QVL_EVENT(obj_ep_joy, Mouse, 16) {
  QVL_FRAME;
  script::Call(self, other, f_note, "joy left");
}
QVL_EVENT(obj_ep_joy, Mouse, 21) {
  QVL_FRAME;
  script::Call(self, other, f_note, "joy button1");
}

EventRoomInfo g_room;
bool ReadRoom(EventRoomInfo* out) {
  *out = g_room;
  return true;
}

class EventPassesTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    g_asyncLoads.clear();
    g_destroyedMaps.clear();
    g_AsyncNeighbours.createMap = [] {
      static int32_t next = 10;
      return next++;
    };
    g_AsyncNeighbours.destroyMap = [](int32_t map) { g_destroyedMaps.push_back(map); };
    ASSERT_TRUE(LoadSprites({Sprite("spr_ep_box", 10, 10)}));
    g_room = EventRoomInfo{};
    g_room.width = 100;
    g_room.height = 100;
    g_EventPassNeighbours.readRoom = ReadRoom;
    // The sequences hear of each delivery first, with async_load already set.
    g_EventPassNeighbours.sequencesAsync = [](int32_t) { g_asyncLoads.push_back(g_AsyncLoad); };
    ASSERT_TRUE(LoadObjects({
        Object("obj_ep_async", -1,
               {Handler(kEventOther, 62, "qvl_Object_obj_ep_async_Other_62"),
                Handler(kEventOther, 70, "qvl_Object_obj_ep_async_Other_70"),
                Handler(kEventOther, 77, "qvl_Object_obj_ep_async_Other_77")}),
        Object("obj_ep_view", -1,
               {Handler(kEventOther, kOtherIntersectBoundary, "qvl_Object_obj_ep_view_Other_1"),
                Handler(kEventOther, kOtherOutsideView0, "qvl_Object_obj_ep_view_Other_40"),
                Handler(kEventOther, kOtherBoundaryView0, "qvl_Object_obj_ep_view_Other_50")}),
        Object("obj_ep_joy", -1,
               {Handler(kEventMouse, 16, "qvl_Object_obj_ep_joy_Mouse_16"),
                Handler(kEventMouse, 21, "qvl_Object_obj_ep_joy_Mouse_21")}),
    }));
    Object_BuildEventLists();
    Events_ResetJoystick();
  }
  void TearDown() override {
    Async_ClearList();
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    g_EventPassNeighbours = EventPassNeighbours{};
    g_InstanceNeighbours = InstanceNeighbours_Defaults();
    g_EventPassesNoDirectInput = false;
    Events_ResetJoystick();
    ObjectsTest::TearDown();
  }
  // An instance whose sprite (0) exists, with the given box (left, top, right, bottom).
  CInstance* Boxed(int32_t object, float l, float t, float r, float b) {
    CInstance* i = Create(object, (l + r) / 2, (t + b) / 2);
    i->i_spriteindex = 0;
    i->i_maskindex = -1;
    i->i_bbox[0] = l;
    i->i_bbox[1] = t;
    i->i_bbox[2] = r;
    i->i_bbox[3] = b;
    i->m_Instflags &= ~kInstBBoxDirty;
    return i;
  }
  std::vector<std::string> Checks() {
    testing_objects::g_notes.clear();
    Events_OtherChecks();
    return Tags();
  }
};

using Notes = std::vector<std::string>;

TEST_F(EventPassesTest, AsynchronousEventsCarryTheirMapAndSkipInstancesMadeDuringTheDelivery) {
  CInstance* a = Create(0);
  const int32_t http = g_AsyncNeighbours.createMap(), other = g_AsyncNeighbours.createMap(),
                social = g_AsyncNeighbours.createMap();
  Async_PostEvent(http, 62);
  Async_PostEvent(other, 77);  // not an asynchronous event: no delivery
  Async_PostEvent(social, 70);
  Events_Http();
  ASSERT_EQ(created_.size(), 2u);
  const std::string sa = "@" + std::to_string(a->m_id), sb = "@" + std::to_string(created_[1]->m_id);
  EXPECT_EQ(Tags(), (Notes{"http" + sa, "social" + sa, "social" + sb}));
  EXPECT_EQ(g_asyncLoads, (std::vector<int32_t>{http, social}));
  EXPECT_EQ(g_AsyncLoad, -1);
  for (int32_t map : {http, other, social})
    EXPECT_NE(std::find(g_destroyedMaps.begin(), g_destroyedMaps.end(), map), g_destroyedMaps.end())
        << "every map ends with its delivery: " << map;
  // Nothing is delivered without a current room; the records wait for one.
  testing_objects::g_notes.clear();
  Async_PostEvent(g_AsyncNeighbours.createMap(), 70);
  Run_Room = nullptr;
  Events_Http();
  Run_Room = room_;
  EXPECT_TRUE(Tags().empty());
  Events_Http();
  EXPECT_EQ(Tags().size(), 2u);
}

TEST_F(EventPassesTest, AReceivingRecordReportsProgressOnceAPassWhateverIsDeliveredBehindIt) {
  CInstance* a = Create(0);
  // A download under way, at the head as requests are put, with a per-frame callback; two ready
  // events behind it.
  static int32_t perFrame = 0;
  perFrame = 0;
  const HttpProcessCallback process = [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 62; };
  auto* download = new HTTP_REQ_CONTEXT("http://127.0.0.1/big", 0, process, nullptr, nullptr, false);
  download->m_perFrame = [](HTTP_REQ_CONTEXT*) { ++perFrame; };
  download->m_state.store(kHttpStateReceiving);
  Async_PostEvent(g_AsyncNeighbours.createMap(), 70);
  Async_PostEvent(g_AsyncNeighbours.createMap(), 70);
  Events_Http();
  ASSERT_EQ(created_.size(), 2u);  // made by the progress event's handler
  const std::string sa = "@" + std::to_string(a->m_id), sb = "@" + std::to_string(created_[1]->m_id);
  EXPECT_EQ(Tags(), (Notes{"http" + sa, "social" + sa, "social" + sb, "social" + sa, "social" + sb}));
  EXPECT_EQ(perFrame, 1);
  // The next pass reports it again, once.
  testing_objects::g_notes.clear();
  Events_Http();
  EXPECT_EQ(Tags(), (Notes{"http" + sa, "http" + sb}));
  EXPECT_EQ(perFrame, 2);
}

// What a delivery does to the list: an event it posts arrives in the same pass, after those posted
// before it; a record it unlinks is not delivered.
TEST_F(EventPassesTest, ADeliveryThatPostsAndUnlinksKeepsThePassInPostingOrder) {
  Create(0);
  static int32_t maps[4];
  static HTTP_REQ_CONTEXT* unlinked = nullptr;
  for (int32_t& m : maps) m = g_AsyncNeighbours.createMap();
  const HttpProcessCallback first = [](HTTP_REQ_CONTEXT*, void*, int32_t* map) {
    Async_PostEvent(maps[3], 70);
    HttpContext_Unlink(unlinked);
    *map = maps[0];
    return 70;
  };
  const HttpProcessCallback never = [](HTTP_REQ_CONTEXT*, void*, int32_t* map) {
    *map = -1;
    return 70;
  };
  auto* r = new HTTP_REQ_CONTEXT(nullptr, 0, first, nullptr, nullptr, true);
  r->m_state.store(kHttpStateFinished);
  unlinked = new HTTP_REQ_CONTEXT(nullptr, 0, never, nullptr, nullptr, true);
  unlinked->m_state.store(kHttpStateFinished);
  Async_PostEvent(maps[1], 70);
  Async_PostEvent(maps[2], 70);
  Events_Http();
  EXPECT_EQ(g_asyncLoads, (std::vector<int32_t>{maps[0], maps[1], maps[2], maps[3]}));
  // The last record of the list posts behind itself: the walk goes on to it.
  g_asyncLoads.clear();
  unlinked = nullptr;
  r = new HTTP_REQ_CONTEXT(nullptr, 0, [](HTTP_REQ_CONTEXT*, void*, int32_t* map) {
    Async_PostEvent(maps[1], 70);
    *map = maps[0];
    return 70;
  }, nullptr, nullptr, true);
  r->m_state.store(kHttpStateFinished);
  Events_Http();
  EXPECT_EQ(g_asyncLoads, (std::vector<int32_t>{maps[0], maps[1]}));
}

TEST_F(EventPassesTest, BoundaryAndViewEvents) {
  // A box touching the room's edge does not intersect the boundary; one past it does.
  const CInstance* edge = Boxed(1, 90, 10, 100, 20);
  EXPECT_EQ(Checks(), Notes{});
  CInstance* over = Boxed(1, 95, 10, 105, 20);
  EXPECT_EQ(Checks(), (Notes{"boundary@" + std::to_string(over->m_id)}));
  Free(over);
  created_.pop_back();

  g_room.viewsEnabled = true;
  g_room.views[0] = EventRoomView{true, 0, 0, 50, 50, 0, -1};
  const CInstance* inside = Boxed(1, 10, 10, 20, 20);
  const CInstance* across = Boxed(1, 45, 10, 55, 20);
  const CInstance* beyond = Boxed(1, 60, 60, 70, 70);
  CInstance* point = Create(1, 80, 80);  // no box: outside view, never boundary view
  const auto id = [](const CInstance* i) { return "@" + std::to_string(i->m_id); };
  (void)inside;
  EXPECT_EQ(Checks(), (Notes{"outside view" + id(edge), "outside view" + id(beyond), "outside view" + id(point),
                             "boundary view" + id(across)}));
  // Every pass while outside.
  EXPECT_EQ(Checks().size(), 4u);

  // A view turned by 45 degrees is a diamond around its centre (25, 25): a point near the
  // corner of its limits is outside, one on its axis inside.
  g_room.views[0].angle = 45;
  point->SetPosition(2, 2);
  testing_objects::g_notes.clear();
  Notes notes = Checks();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "outside view" + id(point)), notes.end());
  point->SetPosition(25, 1);
  notes = Checks();
  EXPECT_EQ(std::find(notes.begin(), notes.end(), "outside view" + id(point)), notes.end());
}

TEST_F(EventPassesTest, JoystickPassRaisesMouseSubtypes) {
  CInstance* j = Create(2);
  g_EventPassNeighbours.joystickPresent = [](int32_t n) { return n == 0; };
  g_EventPassNeighbours.joystickRead = [](int32_t n, int32_t* x, int32_t* y, uint32_t* buttons) {
    *x = 1000;
    *y = 32768;
    *buttons = 1;
    return n == 0;
  };
  Events_Joystick();
  const std::string s = "@" + std::to_string(j->m_id);
  EXPECT_EQ(Tags(), (Notes{"joy left" + s, "joy button1" + s}));
  testing_objects::g_notes.clear();
  g_EventPassesNoDirectInput = true;
  Events_Joystick();
  EXPECT_TRUE(Tags().empty());
}

}  // namespace event_passes_test
}  // namespace
