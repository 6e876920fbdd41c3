// Shared set-up of the run-time sprite tests: a null graphics device for textures, a save area and
// bundle on disk, the job queue run on the test's thread, the texture-load manager, a loopback HTTP
// server, and the asynchronous events (Image Loaded maps) recorded as text.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/JobManager.h"
#include "data/Http_Request.h"
#include "data/data_fixture.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Runtime.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Graphics_TextureGroups.h"
#include "gfx/image_encoders.h"
#include "gfx/render_fixture.h"
#include "library/http_test_server.h"

namespace testing_draw {

using ImageLoadedMap = std::map<std::string, std::string>;

// RGBA pixels of a w x h image, every pixel `rgba`.
inline std::vector<uint8_t> Pixels(int w, int h, uint32_t rgba) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (size_t i = 0; i < p.size(); i += 4)
    for (int b = 0; b < 4; ++b) p[i + b] = uint8_t(rgba >> (8 * b));
  return p;
}
inline void SetPixel(std::vector<uint8_t>& p, int w, int x, int y, uint32_t rgba) {
  for (int b = 0; b < 4; ++b) p[(size_t(y) * w + x) * 4 + b] = uint8_t(rgba >> (8 * b));
}
inline std::string Png(int w, int h, const std::vector<uint8_t>& rgba) {
  const gfx_test::Bytes png = gfx_test::EncodePng(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rgba);
  return std::string(png.begin(), png.end());
}

class RuntimeSpriteTest : public FileAreaTest {
 protected:
  void SetUp() override {
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    g_Display.deviceGeneration = 1;
    GR_Texture_ClearTable();
    FileAreaTest::SetUp();
    Sprite_Init();
    Events().clear();
    Maps().clear();
    g_AsyncNeighbours.createMap = [] {
      Maps().emplace_back();
      return static_cast<int32_t>(Maps().size() - 1);
    };
    g_AsyncNeighbours.addReal = [](int32_t m, const char* k, double v) {
      if (!Maps().at(size_t(m)).count(k)) Maps().at(size_t(m))[k] = std::to_string(static_cast<int64_t>(v));
    };
    g_AsyncNeighbours.addString = [](int32_t m, const char* k, const char* v) {
      if (!Maps().at(size_t(m)).count(k)) Maps().at(size_t(m))[k] = v;
    };
    g_AsyncNeighbours.destroyMap = [](int32_t) {};
    Sprite_InstallRuntimeLoads();
    jobs_.InitWithWorkers(0);
    savedJobs_ = g_pJobManager;
    g_pJobManager = &jobs_;
    manager_.Init();
    g_TextureLoadManager = &manager_;
  }
  void TearDown() override {
    Async_ClearList();
    Sprite_Init();
    g_TextureLoadManager = nullptr;
    jobs_.Shutdown();
    g_pJobManager = savedJobs_;
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    g_SpriteLoadNeighbours = SpriteLoadNeighbours_Defaults();
    FileAreaTest::TearDown();
    GR_Texture_FreeAll();
    g_Display.deviceGeneration = 0;
    world_.reset();
  }
  static std::vector<ImageLoadedMap>& Events() {
    static std::vector<ImageLoadedMap> events;
    return events;
  }
  static std::vector<ImageLoadedMap>& Maps() {
    static std::vector<ImageLoadedMap> maps;
    return maps;
  }
  // Frames (manager step, jobs, asynchronous pass) until `count` Image Loaded events or 10 s, then
  // three more so that a second event would show.
  void FramesUntil(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Events().size() < count && std::chrono::steady_clock::now() < until) Frame();
    for (int i = 0; i < 3; ++i) Frame();
  }
  void Frame() {
    manager_.Update();
    jobs_.RunMainThreadJobs(1000000);
    Async_ProcessList([](int32_t event, int32_t map) {
      if (event == kEventImageLoaded) Events().push_back(Maps().at(size_t(map)));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A w x h image file in the bundle.
  void WriteImage(const char* name, int w, int h, const std::vector<uint8_t>& rgba) {
    Write(bundle / name, Png(w, h, rgba));
  }

  std::unique_ptr<gfx_test::RenderStateWorld> world_;
  JobManager jobs_;
  JobManager* savedJobs_ = nullptr;
  TextureLoadManager manager_;
  testing_http::TestServer server_;
};

}  // namespace testing_draw
