// Smoke test of a real window: an Xvfb server of its own on a free display number, and a child
// run of this executable that creates a window there, draws and presents into it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/gpu.h"
#include "platform/process.h"
#include "platform/window.h"
#include "platform/xvfb_fixture.h"
#include "platform/gpu_device.h"

using namespace plat;
namespace fs = std::filesystem;

// SDL's X11 driver keeps a D-Bus connection buffer for the life of the process; the leak checker
// of the sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

TEST(XvfbWindow, PresentsIntoAWindowOnARealDisplay) {
  const xvfb_test::ChildRun run = xvfb_test::RunChildOnOwnServer(
      90, "320x240x24", "QVL_XVFB_CHILD", {"--gtest_filter=XvfbWindowChild.*", "--gtest_also_run_disabled_tests"});
  if (run.missing) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the real-window smoke test is skipped";
  ASSERT_TRUE(run.failure.empty()) << run.failure;
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.code, 0) << "the child run on the Xvfb display failed";
  // With its only client gone the server ends by itself.
  EXPECT_TRUE(run.serverEnded);
}

// Runs only as the child of the test above, on its Xvfb display.
TEST(XvfbWindowChild, Present) {
  std::string flag;
  if (!Env_Get("QVL_XVFB_CHILD", &flag)) GTEST_SKIP() << "runs only inside the Xvfb smoke test";
  Window_SetOps(nullptr);
  ASSERT_TRUE(Window_Ops().init(false)) << Window_Ops().lastError();
  ASSERT_TRUE(Window_Ops().hasDisplay());
  PlatWindow* window = Window_Ops().create("smoke", 64, 48);
  ASSERT_NE(window, nullptr) << Window_Ops().lastError();
  GpuDevice* device = nullptr;
  ASSERT_EQ(Gpu_RealOps().createDevice(window, kGpuDriverHardware, 0, nullptr, 0, &device, nullptr), kGpuOk)
      << Window_Ops().lastError();
  GpuSwapChainDesc desc;
  desc.width = 64;
  desc.height = 48;
  desc.window = window;
  GpuSwapChain* chain = nullptr;
  ASSERT_EQ(device->CreateSwapChain(desc, &chain), kGpuOk);
  GpuResource* back = nullptr;
  ASSERT_EQ(chain->GetBuffer(&back), kGpuOk);
  GpuView* rtv = nullptr;
  ASSERT_EQ(device->CreateRenderTargetView(back, 0, &rtv), kGpuOk);
  const float colour[4] = {0, 0, 1, 1};
  device->ClearRenderTargetView(rtv, colour);
  Window_Ops().show(window);
  for (int i = 0; i < 3; ++i) {
    Window_Ops().pumpMessages();
    EXPECT_EQ(chain->Present(1), kGpuOk);
  }
  const std::vector<uint8_t> pixels = gpu_test::ReadBack(device, back);
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[0], 255);  // blue, in B G R A order
  int32_t w = 0, h = 0;
  Window_Ops().getDrawableSize(window, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  rtv->Release();
  back->Release();
  chain->Release();
  device->Release();
  Window_Ops().destroy(window);
}

}  // namespace
