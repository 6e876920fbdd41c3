// Window-to-room coordinates: the letterbox, one view, the topmost view under a point, views with
// their own surface, no room, zero sizes, the reverse mapping, and the monitor choice.
#include <gtest/gtest.h>

#include "objects/objects_fixture.h"
#include "room/Camera_Class.h"
#include "room/Room_Class.h"
#include "room/View_Port.h"

namespace {

class ViewPortTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    g_CM.Clear();
    View_ResetPorts();
    g_ViewFrame = ViewMappingFrame{};
    // 1280 x 720 window over a 640 x 480 surface, aspect kept: 160 pixels of letterbox each side.
    Frame(1280, 720, 640, 480, true);
    room_->m_width = 1000;
    room_->m_height = 800;
    room_->m_enableViews = true;
  }
  void TearDown() override {
    g_CM.Clear();
    View_ResetPorts();
    g_ViewFrame = ViewMappingFrame{};
    ObjectsTest::TearDown();
  }
  static void Frame(int32_t ww, int32_t wh, int32_t aw, int32_t ah, bool keep) {
    g_ViewFrame.windowWidth = g_ViewFrame.backWidth = ww;
    g_ViewFrame.windowHeight = g_ViewFrame.backHeight = wh;
    g_ViewFrame.appWidth = aw;
    g_ViewFrame.appHeight = ah;
    g_ViewFrame.keepAspect = keep;
    g_ViewFrame.appSurfaceEnabled = true;
  }
  // View v shows (vx, vy, vw, vh) of the room in port (px, py, pw, ph), through a camera.
  void View(int32_t v, float vx, float vy, float vw, float vh, int32_t px, int32_t py, int32_t pw, int32_t ph,
            int32_t surface = -1) {
    CView& view = room_->m_views[v];
    view.visible = true;
    view.xview = vx;
    view.yview = vy;
    view.wview = vw;
    view.hview = vh;
    view.xport = px;
    view.yport = py;
    view.wport = pw;
    view.hport = ph;
    view.surfaceId = surface;
    view.cameraId = g_CM.CreateCameraForViewDef(view);
    View_RegisterPort(v, float(px), float(py), float(pw), float(ph), vx, vy, vw, vh, 0, surface, view.cameraId);
  }
  static std::pair<int32_t, int32_t> Point(int32_t wx, int32_t wy) {
    int32_t x = -777, y = -777;
    View_WindowToRoomPoint(wx, wy, &x, &y);
    return {x, y};
  }
};

TEST_F(ViewPortTest, LetterboxedWindowOverTheSurface) {
  int32_t x0, y0, x1, y1;
  AppSurface_GetDisplayRect(&x0, &y0, &x1, &y1);
  EXPECT_EQ(std::vector<int32_t>({x0, y0, x1, y1}), std::vector<int32_t>({160, 0, 1120, 720}));
  View(0, 0, 0, 640, 480, 0, 0, 640, 480);
  EXPECT_EQ(Point(160, 0), std::make_pair(0, 0));
  EXPECT_EQ(Point(1119, 719), std::make_pair(639, 479));
  EXPECT_EQ(Point(640, 360), std::make_pair(320, 240));
  EXPECT_EQ(View_FindPortAtWindowPoint(640, 360), 0);
  // A taller window: the letterbox goes above and below.
  Frame(640, 960, 640, 480, true);
  AppSurface_GetDisplayRect(&x0, &y0, &x1, &y1);
  EXPECT_EQ(std::vector<int32_t>({x0, y0, x1, y1}), std::vector<int32_t>({0, 240, 640, 720}));
  EXPECT_EQ(Point(0, 240), std::make_pair(0, 0));
  // Without keeping the aspect the surface fills the window.
  Frame(1280, 720, 640, 480, false);
  AppSurface_GetDisplayRect(&x0, &y0, &x1, &y1);
  EXPECT_EQ(std::vector<int32_t>({x0, y0, x1, y1}), std::vector<int32_t>({0, 0, 1280, 720}));
  EXPECT_EQ(Point(640, 360), std::make_pair(320, 240));
}

TEST_F(ViewPortTest, TopmostSuitableViewUnderThePoint) {
  Frame(640, 480, 640, 480, false);
  View(0, 0, 0, 320, 240, 0, 0, 640, 480);      // the whole surface, at twice the size
  View(1, 500, 500, 100, 100, 0, 0, 100, 100);  // over view 0's top-left corner
  View(2, 700, 0, 100, 100, 540, 380, 100, 100, 5);  // draws into a surface of its own
  struct Case {
    const char* what;
    int32_t wx, wy;
    std::pair<int32_t, int32_t> room;
    int32_t port;
  };
  const Case cases[] = {
      {"inside both: the higher index", 50, 50, {550, 550}, 1},
      {"inside view 0 only", 300, 200, {150, 100}, 0},
      {"view 2 has its own surface", 600, 400, {300, 200}, 0},
      {"outside every port: the lowest index", 700, 500, {350, 250}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Point(c.wx, c.wy), c.room) << c.what;
    EXPECT_EQ(View_FindPortAtWindowPoint(c.wx, c.wy), c.port) << c.what;
  }
  // One view at a time.
  int32_t x = -1, y = -1;
  View_WindowToRoom(1, 10, 20, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(510, 520));
  // The reverse mapping, and a view not drawn this frame giving the rounded point.
  View_RoomToPort(0, 160, 120, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(320, 240));
  View_RoomToPort(5, 10.5f, 11.5f, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(10, 12));
  View_RoomToPort(40, 3.2f, 4.7f, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(3, 5));
}

TEST_F(ViewPortTest, NoRoomNoViewsAndZeroSizes) {
  // No suitable view: the window scaled to the room.
  Frame(500, 400, 500, 400, false);
  EXPECT_EQ(Point(250, 200), std::make_pair(500, 400));
  // No room: the window point less the letterbox.
  Frame(1280, 720, 640, 480, true);
  Run_Room = nullptr;
  EXPECT_EQ(Point(200, 30), std::make_pair(40, 30));
  EXPECT_EQ(View_FindPortAtWindowPoint(200, 30), -1);
  Run_Room = room_;

  // A minimised window, an empty surface, an empty port: outputs untouched, nothing divides by 0.
  View(0, 0, 0, 640, 480, 0, 0, 640, 480);
  struct Case {
    const char* what;
    int32_t ww, wh, aw, ah;
  };
  for (const Case& c : {Case{"minimised window", 0, 0, 640, 480}, Case{"empty surface", 640, 480, 0, 0}}) {
    Frame(c.ww, c.wh, c.aw, c.ah, true);
    int32_t x = -7, y = -7;
    View_WindowToRoom(0, 10, 10, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(-7, -7)) << c.what;
    EXPECT_EQ(Point(10, 10), std::make_pair(-777, -777)) << c.what;
  }
  Frame(640, 480, 640, 480, false);
  View_RegisterPort(3, 0, 0, 0, 100, 0, 0, 100, 100, 0, -1, -1);
  int32_t x = -7, y = -7;
  View_WindowToRoom(3, 10, 10, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(-7, -7));
  View_WindowToRoom(32, 10, 10, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(-7, -7));
  View_RegisterPort(3, 0, 0, 100, 100, 0, 0, 0, 0, 0, -1, -1);
  View_RoomToPort(3, 2.5f, 3.5f, &x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(2, 4));
}

TEST(DisplayMonitors, OverlapThenNearest) {
  // left, top, right, bottom in elements 4..7.
  const double monitors[] = {0, 0, 0, 0, 0, 0, 1920, 1080,  //
                             0, 0, 0, 0, 1920, 0, 3840, 1080,  //
                             0, 0, 0, 0, 0, 2000, 800, 2600};
  EXPECT_EQ(Display_FindBestMonitor(100, 100, 640, 480, 3, monitors, false), 0);
  EXPECT_EQ(Display_FindBestMonitor(1800, 100, 640, 480, 3, monitors, false), 1);  // more on the second
  EXPECT_EQ(Display_FindBestMonitor(1600, 100, 640, 480, 3, monitors, false), 0);
  EXPECT_EQ(Display_FindBestMonitor(1280, 0, 640, 480, 3, monitors, false), 0);  // touching counts, 0 area on 1
  EXPECT_EQ(Display_FindBestMonitor(5000, 5000, 10, 10, 3, monitors, false), -1);
  EXPECT_EQ(Display_FindBestMonitor(5000, 500, 10, 10, 3, monitors, true), 1);
  EXPECT_EQ(Display_FindBestMonitor(100, 1800, 10, 10, 3, monitors, true), 2);
  EXPECT_EQ(Display_FindBestMonitor(0, 0, 10, 10, 0, monitors, true), -1);
}

}  // namespace
