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
#include "platform/gpu_device.h"

using namespace plat;
namespace fs = std::filesystem;

// SDL's X11 driver keeps a D-Bus connection buffer for the life of the process; the leak checker
// of the sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

std::string FindOnPath(const char* program) {
  std::string path;
  if (!Env_Get("PATH", &path)) path = "/usr/bin:/bin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// Waits until the process ends or the time is up; true with its exit code when it ended.
bool WaitEnd(ProcessHandle* process, std::chrono::milliseconds limit, int* code) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (Process_Ops().running(process, code)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(XvfbWindow, PresentsIntoAWindowOnARealDisplay) {
  const std::string xvfb = FindOnPath("Xvfb");
  const std::string timeout = FindOnPath("timeout");
  if (xvfb.empty() || timeout.empty())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the real-window smoke test is skipped";
  Process_SetOps(nullptr);
  ProcessHandle* server = nullptr;
  int display = -1;
  for (int n = 90; n < 190 && server == nullptr; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    int error = 0;
    // "-terminate": the server ends when its last client leaves; "timeout" bounds it anyway.
    ProcessHandle* p = Process_Ops().spawn({timeout, "60", xvfb, ":" + std::to_string(n), "-screen", "0", "320x240x24",
                                            "-nolisten", "tcp", "-terminate"},
                                           "", &error);
    ASSERT_NE(p, nullptr) << "cannot start Xvfb: error " << error;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int code = 0;
    while (!fs::exists(socket) && Process_Ops().running(p, &code) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fs::exists(socket) && Process_Ops().running(p, &code)) {
      server = p;
      display = n;
    } else {
      WaitEnd(p, std::chrono::seconds(2), &code);
      Process_Ops().release(p);
    }
  }
  ASSERT_NE(server, nullptr) << "no free display number for Xvfb";

  std::string oldDisplay;
  const bool hadDisplay = Env_Get("DISPLAY", &oldDisplay);
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("QVL_XVFB_CHILD", "1", 1);
  int error = 0;
  ProcessHandle* child = Process_Ops().spawn(
      {Process_ExecutablePath(), "--gtest_filter=XvfbWindowChild.*", "--gtest_also_run_disabled_tests"}, "", &error);
  unsetenv("QVL_XVFB_CHILD");
  if (hadDisplay) setenv("DISPLAY", oldDisplay.c_str(), 1);
  else unsetenv("DISPLAY");
  ASSERT_NE(child, nullptr);
  int code = -1;
  const bool ended = WaitEnd(child, std::chrono::seconds(120), &code);
  Process_Ops().release(child);
  EXPECT_TRUE(ended);
  EXPECT_EQ(code, 0) << "the child run on the Xvfb display failed";
  // With its only client gone the server ends by itself.
  int serverCode = 0;
  EXPECT_TRUE(WaitEnd(server, std::chrono::seconds(20), &serverCode));
  Process_Ops().release(server);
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
