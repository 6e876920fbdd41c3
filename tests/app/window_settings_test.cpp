// The window settings the window_* builtins use, on the null window layer and on a real SDL window
// of the offscreen driver: sizes and their display change, full screen keeping a size for later,
// the border switch keeping the client area in place, the cursor constants, the pointer warp only
// with the focus, the size limits, the visible parts of a rectangle on each display, and a window
// brought back from off every display.
#include <gtest/gtest.h>

#include <vector>

#include "app/Runner_Main.h"
#include "app/Window_Main.h"
#include "gfx/Graphics_DisplayM.h"
#include "platform/window.h"

namespace {
namespace window_settings_test {

class WindowSettingsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    real_ = GetParam();
    plat::Window_SetOps(real_ ? &plat::Window_RealOps() : &plat::Window_NullOps());
    if (real_ && !plat::Window_Ops().init(true)) GTEST_SKIP() << "no video driver";
    plat::Window_NullRecord() = plat::NullWindowRecord{};
    Window_CreateMain(320, 200, 0x40);
    if (g_MainWindow == nullptr) GTEST_SKIP() << "no window";
    g_Display.window = g_MainWindow;
    g_Display.clientWidth = 320;
    g_Display.clientHeight = 200;
    g_DisplayChangeCountdown = 0;
  }
  void TearDown() override {
    Window_DestroyMain();
    g_Display.window = nullptr;
    g_Display.fullscreenWanted = g_Display.fullscreenActive = false;
    g_Display.pendingWidth = g_Display.pendingHeight = -1;
    g_DisplayChangeCountdown = 0;
    g_WindowFocus = false;
    plat::Window_SetOps(nullptr);
  }
  bool real_ = false;
};

TEST_P(WindowSettingsTest, SizesStartTheDisplayChangeOnlyWhenTheyChangeSomething) {
  Window_SetSize(0, 100);
  EXPECT_EQ(Window_GetClientWidth(), 320);
  EXPECT_EQ(g_DisplayChangeCountdown, 0);
  Window_SetSize(320, 200);
  EXPECT_EQ(g_DisplayChangeCountdown, 0) << "the current size starts no countdown";
  Window_SetSize(400, 300);
  EXPECT_EQ(Window_GetClientWidth(), 400);
  EXPECT_EQ(Window_GetClientHeight(), 300);
  EXPECT_EQ(g_DisplayChangeCountdown, 10);
  g_DisplayChangeCountdown = 1;
  Window_SetSize(410, 300);
  EXPECT_EQ(g_DisplayChangeCountdown, 1) << "a reset due next frame stays due";

  // In full screen the size is kept for the return to a window.
  g_DisplayChangeCountdown = 0;
  g_Display.fullscreenWanted = true;
  EXPECT_TRUE(Window_GetFullscreen());
  Window_SetSize(500, 350);
  EXPECT_EQ(Window_GetClientWidth(), 410);
  EXPECT_EQ(g_DisplayChangeCountdown, 0);
  EXPECT_EQ(g_Display.pendingWidth, 500);
  EXPECT_EQ(g_Display.pendingHeight, 350);
  const int32_t x = Window_GetX();
  Window_SetPosition(x + 50, 10);
  Window_Center();
  EXPECT_EQ(Window_GetX(), x) << "positions are ignored in full screen";
}

TEST_P(WindowSettingsTest, PositionsCentringAndTheBorderKeepTheClientArea) {
  Window_SetPosition(40, 60);
  EXPECT_EQ(Window_GetX(), 40);
  EXPECT_EQ(Window_GetY(), 60);
  Window_SetRectangle(50, 70, 300, 180);
  EXPECT_EQ(Window_GetX(), 50);
  EXPECT_EQ(Window_GetClientWidth(), 300);
  EXPECT_TRUE(Window_GetShowBorder());
  Window_SetShowBorder(false);
  EXPECT_FALSE(Window_GetShowBorder());
  EXPECT_EQ(Window_GetX(), 50);
  EXPECT_EQ(Window_GetY(), 70);
  Window_SetShowBorder(true);
  EXPECT_EQ(Window_GetX(), 50);
  EXPECT_EQ(Window_GetY(), 70);
  EXPECT_EQ(Window_GetClientWidth(), 300);
  EXPECT_EQ(Window_GetClientHeight(), 180);
  if (!real_) {
    plat::Window_NullSetMonitor(1000, 800, 60);
    Window_Center();
    EXPECT_EQ(Window_GetX(), (1000 - 300) / 2);
    EXPECT_EQ(Window_GetY(), (800 - 180) / 2);
    plat::Window_NullSetMonitor(1024, 768, 60);
  }
}

TEST_P(WindowSettingsTest, CursorColourLimitsAndThePointer) {
  Window_SetCursor(-3);
  EXPECT_EQ(Window_GetCursor(), -3);
  Window_SetCursor(-20);
  EXPECT_EQ(Window_GetCursor(), -20) << "kept, though it changes no cursor";
  Window_SetCursor(12345);
  EXPECT_EQ(Window_GetCursor(), 12345);
  Window_SetColour(0x12345678u);
  EXPECT_EQ(Window_GetColour(), 0x345678u);
  Window_SetMinWidth(100);
  Window_SetMaxHeight(600);
  Window_MouseSet(5, 6);  // no focus: nothing
  if (!real_) {
    EXPECT_EQ(plat::Window_NullRecord().cursor, plat::kCursorCross) << "-20 and unknown constants changed nothing";
    EXPECT_EQ(plat::Window_NullRecord().minWidth, 100);
    EXPECT_EQ(plat::Window_NullRecord().maxHeight, 600);
    EXPECT_EQ(plat::Window_NullRecord().mouseX, 0);
    Window_SetCursor(-16);
    EXPECT_EQ(plat::Window_NullRecord().cursor, plat::kCursorNo);
    Window_SetCursor(-5);
    EXPECT_EQ(plat::Window_NullRecord().cursor, plat::kCursorHidden);
  }
  g_WindowFocus = true;
  EXPECT_TRUE(Window_HasFocus());
  Window_MouseSet(5, 6);
  if (!real_) {
    EXPECT_EQ(plat::Window_NullRecord().mouseY, 6);
  }
}

TEST_P(WindowSettingsTest, VisibleRectsAndAWindowBroughtBackOnScreen) {
  int32_t mx = 0, my = 0, mw = 0, mh = 0;
  ASSERT_TRUE(plat::Window_Ops().displayBounds(0, &mx, &my, &mw, &mh));
  std::vector<double> rects;
  ASSERT_GE(Window_GetVisibleRects(mx + 10.5, my + 20, mx + 30, my + 40, &rects), 1);
  EXPECT_EQ(std::vector<double>(rects.begin(), rects.begin() + 8),
            (std::vector<double>{mx + 10.5, double(my + 20), double(mx + 30), double(my + 40), double(mx), double(my),
                                 double(mx + mw), double(my + mh)}));
  // Touching the display along its left edge only: no visible part.
  Window_GetVisibleRects(mx - 20, my, mx, my + 10, &rects);
  EXPECT_EQ(std::vector<double>(rects.begin(), rects.begin() + 4), (std::vector<double>{0, 0, 0, 0}));

  if (real_) return;  // the offscreen driver keeps windows where they are asked to be
  Window_SetPosition(mx + mw + 500, my + 10);
  Window_KeepOnScreen();
  EXPECT_EQ(Window_GetX(), mx + mw - Window_GetClientWidth()) << "back to the nearest display's right edge";
  EXPECT_EQ(Window_GetY(), my + 10);
  Window_SetPosition(mx + 100, my - 900);
  Window_KeepOnScreen();
  EXPECT_EQ(Window_GetY(), my);
}

// The display set-up (the frame loop's display reset) brings a window left off every display back.
TEST_P(WindowSettingsTest, TheDisplaySetUpBringsAWindowOffEveryDisplayBack) {
  if (real_) GTEST_SKIP() << "the offscreen driver keeps windows where they are asked to be";
  Runner_InstallDisplayNeighbours();
  int32_t mx = 0, my = 0, mw = 0, mh = 0;
  ASSERT_TRUE(plat::Window_Ops().displayBounds(0, &mx, &my, &mw, &mh));
  g_Display.backBufferWidth = g_Display.lastWindowedWidth = 320;
  g_Display.backBufferHeight = g_Display.lastWindowedHeight = 200;
  g_Display.startWindowedWidth = g_Display.startWindowedHeight = -1;
  Window_SetPosition(mx + mw + 500, my + 10);
  GR_D3D_ApplyDisplayMode();  // the same size: the window is not placed again
  g_DisplayNeighbours = GR_DisplayNeighbours{};
  EXPECT_EQ(Window_GetX(), mx + mw - 320) << "back at the nearest display's right edge";
  EXPECT_EQ(Window_GetY(), my + 10);
  EXPECT_EQ(Window_GetClientWidth(), 320);
}

TEST_P(WindowSettingsTest, AMinimisedWindowIsNotVisible) {
  EXPECT_TRUE(Window_IsVisible());
  plat::WindowMessage size;
  size.kind = plat::WindowMessageKind::kSize;
  size.sizeKind = 1;  // minimised
  MainWindowProc(size);
  EXPECT_FALSE(Window_IsVisible());
  size.sizeKind = 0;
  size.width = 320;
  size.height = 200;
  MainWindowProc(size);
  EXPECT_TRUE(Window_IsVisible());
}

INSTANTIATE_TEST_SUITE_P(NullAndOffscreen, WindowSettingsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Offscreen" : "Null"; });

}  // namespace window_settings_test
}  // namespace
