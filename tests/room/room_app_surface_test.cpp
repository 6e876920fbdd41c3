// The application surface's place in the window, the GUI transform over it, and the screen size a
// room asks for and gets at its start.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "app/room_fixture.h"
#include "core/Code_Function.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/render_fixture.h"
#include "room/Room_AppSurface.h"
#include "room/Room_Class.h"
#include "script/Script.h"

namespace {

// These declarations provide the fn_ names that ScriptsReadTheSizeItWasMadeAndResizedWith passes
// to script::Call.
QVL_FUNCTION(surface_get_width);
QVL_FUNCTION(surface_get_height);
QVL_FUNCTION(surface_resize);

// The surface builtins are in the table before any test binds the names (once per process).
class SurfaceRegistration : public testing::Environment {
 public:
  void SetUp() override {
    // Registers only when the lookup fails, so a table already filled elsewhere in the test
    // program is not filled a second time.
    if (int32_t id; !Function_Find("surface_get_width", &id)) InitSurfaceFunctions();
  }
};
// Runs during static initialisation, ahead of the tests. GoogleTest takes ownership of the
// environment and deletes it, so the pointer is kept only to make the call happen.
[[maybe_unused]] testing::Environment* const kSurfaceRegistration =
    testing::AddGlobalTestEnvironment(new SurfaceRegistration);

// Starts each test with an 800 x 600 application surface shown in a 1000 x 600 window with its
// aspect kept. The expected numbers in the tests below follow from those sizes.
class AppSurfaceTest : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    g_Display.deviceGeneration = 1;
    AppSurface_Reset(800, 600);
    g_AppSurface.keepAspect = true;
    // This upkeep makes the surface. If it fails, GoogleTest skips the test body but still runs
    // TearDown.
    ASSERT_TRUE(AppSurface_Upkeep(1000, 600));
  }
  void TearDown() override {
    // An upkeep while disabled gives up the application surface and its id, so this comes before
    // the reset and the freeing of all surfaces and textures. The render state world goes after
    // them.
    g_AppSurface.enabled = false;
    AppSurface_Upkeep(1000, 600);
    AppSurface_Reset(-1, -1);
    GR_Surface_FreeAll();
    GR_Texture_FreeAll();
    g_Display.deviceGeneration = 0;
    world_.reset();
    RoomTest::TearDown();
  }
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
};

// With the aspect kept, the scale is the smaller of 1000 / 800 and 600 / 600, so 1. The surface
// stays 800 wide and the spare 200 pixels are split into 100 on each side. Without it, the whole
// window is filled.
TEST_F(AppSurfaceTest, TheSurfaceIsLetterboxedWhenTheDisplayKeepsItsAspect) {
  struct Case {
    bool keep;
    float x0, y0, x1, y1;
  };
  for (const Case& c : {Case{true, 100, 0, 900, 600}, Case{false, 0, 0, 1000, 600}}) {
    float x0, y0, x1, y1;
    // The results are two corners, not a corner and a size: x1 is 900, the right edge, not the
    // width 800.
    AppSurface_DisplayRect(800, 600, 0, 0, 1000, 600, c.keep, &x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, c.x0);
    EXPECT_EQ(y0, c.y0);
    EXPECT_EQ(x1, c.x1);
    EXPECT_EQ(y1, c.y1);
  }
}

TEST_F(AppSurfaceTest, TheGuiMapsOntoTheSurfacesPlaceOrTheMaximisedWindow) {
  // Default GUI size: the surface's, scale 1, GUI x 0 at window x 100.
  GuiTransform t = Draw_BuildGUITransform(1000, 600);
  EXPECT_EQ(t.xScale, 1);
  EXPECT_EQ(t.yScale, 1);
  // xOffset counts from the window's centre: 500 + xOffset = 100, so it is -400 here.
  EXPECT_EQ(1000 / 2 + 0 * t.xScale + t.xOffset, 100);  // window x of GUI x 0
  // left and right are the window's edges in GUI units: (0 - 100) / 1 and (1000 - 100) / 1.
  EXPECT_EQ(t.left, -100);
  EXPECT_EQ(t.right, 900);
  // The inverse takes window x 100 back to GUI x 0.
  EXPECT_EQ(100 * t.inverse[0] + t.inverse[12], 0);

  g_AppSurface.maximise = true;
  g_AppSurface.maximiseXScale = g_AppSurface.maximiseYScale = 2;
  t = Draw_BuildGUITransform(1000, 600);
  EXPECT_EQ(1000 / 2 + t.xOffset, 0);  // GUI (0, 0) at the window's top-left
  EXPECT_EQ(t.left, 0);
  // The 1000 pixel window at scale 2 is 500 GUI units wide.
  EXPECT_EQ(t.right, 500);

  // A GUI size of 0 gives scale 1, never infinity.
  g_AppSurface.maximise = false;
  g_AppSurface.guiWidth = g_AppSurface.guiHeight = 0;
  t = Draw_BuildGUITransform(1000, 600);
  EXPECT_EQ(t.xScale, 1);
  EXPECT_EQ(t.yScale, 1);
}

TEST_F(AppSurfaceTest, DisablingFreesTheSurfaceAndEnablingRestoresItsSize) {
  const int32_t before = g_ApplicationSurface;
  ASSERT_TRUE(GR_Surface_Exists(before));
  // Set by hand so that the size restored below is known whatever the earlier upkeep stored.
  g_AppSurface.rememberedWidth = 800;
  g_AppSurface.rememberedHeight = 600;
  g_AppSurface.enabled = false;
  EXPECT_FALSE(AppSurface_Upkeep(1000, 600));
  EXPECT_EQ(g_ApplicationSurface, kNoApplicationSurface);
  // While disabled, the requested size follows the window. The 800 read after enabling therefore
  // comes from the remembered width, not from this 1000.
  EXPECT_EQ(g_AppSurface.requestedWidth, 1000);
  g_AppSurface.enabled = true;
  EXPECT_TRUE(AppSurface_Upkeep(1000, 600));
  EXPECT_EQ(GR_Surface_Get(g_ApplicationSurface)->width, 800);
}

TEST_F(AppSurfaceTest, ScriptsReadTheSizeItWasMadeAndResizedWith) {
  auto size = [] {
    // Read anew on each call, because disabling and enabling replaces the surface and may change
    // its id.
    const double id = g_ApplicationSurface;
    return std::pair{script::Call(nullptr, nullptr, fn_surface_get_width, id).Real(),
                     script::Call(nullptr, nullptr, fn_surface_get_height, id).Real()};
  };
  EXPECT_EQ(size(), std::pair(800.0, 600.0)) << "made by the first upkeep";
  // surface_resize asks; the next upkeep resizes.
  EXPECT_EQ(script::Call(nullptr, nullptr, fn_surface_resize, double(g_ApplicationSurface), 400.0, 300.0).Real(), 1);
  // Scripts already see the new size here, before the upkeep has resized the surface itself.
  EXPECT_EQ(size(), std::pair(400.0, 300.0));
  ASSERT_TRUE(AppSurface_Upkeep(1000, 600));
  EXPECT_EQ(GR_Surface_Get(g_ApplicationSurface)->width, 400);
  EXPECT_EQ(size(), std::pair(400.0, 300.0));
  // Made again after being disabled: the size it is made with.
  g_AppSurface.enabled = false;
  AppSurface_Upkeep(1000, 600);
  g_AppSurface.enabled = true;
  ASSERT_TRUE(AppSurface_Upkeep(1000, 600));
  // Compared with the requested fields rather than fixed numbers, so the check is that scripts,
  // request and surface agree on whatever size the upkeep chose.
  EXPECT_EQ(size(), std::pair(double(g_AppSurface.requestedWidth), double(g_AppSurface.requestedHeight)));
  EXPECT_EQ(GR_Surface_Get(g_ApplicationSurface)->height, g_AppSurface.requestedHeight);
}

TEST(RoomScreenSize, ViewsGiveTheirPortsExtentAtLeastEightPixels) {
  CRoom room;
  room.m_width = 300;
  room.m_height = 200;
  int32_t w = 0, h = 0;
  Room_ScreenSize(&room, &w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  room.m_enableViews = true;
  Room_ScreenSize(&room, &w, &h);  // view 0 invisible, no other view
  // w and h still held 300 and 200 from the call before, so the 8s show that the minimum is
  // written and the room's own size is ignored once views are on.
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);
  room.m_views[2].visible = true;
  room.m_views[2].xport = 10;
  room.m_views[2].wport = 100;
  room.m_views[2].yport = 0;
  room.m_views[2].hport = 50;
  Room_ScreenSize(&room, &w, &h);
  // The extent is measured from 0, not from the port's left edge: 10 + 100 = 110.
  EXPECT_EQ(w, 110);
  EXPECT_EQ(h, 50);
}

// Room start sizes the screen: the room's size, or the visible ports' extent with views, within the
// display maximum, and only when it differs from the base size.
class RoomScreenSizeStart : public testing_rooms::RoomTest {
 protected:
  void SetUp() override {
    RoomTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
  }
  void TearDown() override {
    g_Display.maxTextureSize = 0;
    g_Display.screenWidth = g_Display.screenHeight = 0;
    AppSurface_Reset(-1, -1);
    world_.reset();
    RoomTest::TearDown();
  }
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
};

TEST_F(RoomScreenSizeStart, TheRoomOrItsPortsWithinTheDisplayMaximum) {
  struct Case {
    const char* what;
    int32_t width, height;
    bool views;
    // 0 means no limit, as the 1200 x 900 case shows.
    int32_t maximum;
    int32_t screenWidth, screenHeight;  // -1: left alone
  };
  // The two ports reach max(10 + 640, 700 + 300) = 1000 across and max(480, 200) = 480 down. The
  // maximum limits each side on its own: 2000 becomes 1024 while 900 stays, so the aspect is not
  // kept.
  const Case cases[] = {
      {"the room's size", 1200, 900, false, 0, 1200, 900},
      {"the ports' extent", 1200, 900, true, 0, 1000, 480},
      {"limited to the display maximum", 2000, 900, false, 1024, 1024, 900},
      {"the base size: nothing set", 640, 480, false, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    datapack::RoomInfo room = Room("rm_screen");
    room.width = c.width;
    room.height = c.height;
    room.enableViews = c.views;
    if (c.views) {
      for (const auto& [x, w, h] : {std::tuple{10, 640, 480}, std::tuple{700, 300, 200}}) {
        datapack::RoomViewInfo view;
        view.visible = true;
        view.xport = x;
        view.wport = w;
        view.hport = h;
        room.views.push_back(view);
      }
    }
    ASSERT_TRUE(Load({Object("obj")}, {room}, {0}));
    g_Display.maxTextureSize = c.maximum;
    // -1 is a size no room start would set, so a value left alone can be told from one written.
    g_Display.screenWidth = g_Display.screenHeight = -1;
    // The base size has to be in place before the room starts, since the start compares against
    // it. The last case matches it and so sets nothing.
    g_AppSurface.baseWidth = 640;
    g_AppSurface.baseHeight = 480;
    Run_StartRoom(0, false);
    EXPECT_EQ(g_Display.screenWidth, c.screenWidth);
    EXPECT_EQ(g_Display.screenHeight, c.screenHeight);
    // When the screen is sized, the current viewport and the view record must follow it. Nothing
    // is expected of them when it is left alone.
    if (c.screenWidth > 0) {
      EXPECT_EQ(g_CurrentViewport.w, c.screenWidth);
      EXPECT_EQ(g_CurrentViewport.h, c.screenHeight);
      EXPECT_EQ(g_ViewRecord.width, float(c.screenWidth));
    }
    // Frees this case's room before the next turn of the loop loads another game.
    Run_FreeRunningRooms();
  }
}

}  // namespace
