// Asynchronous sprite loads against an HTTP server on 127.0.0.1 and from files: the Image Loaded
// event with its keys for an image, a body that is no image, a 404, a refused connection, a
// server that does not answer while the sprite is deleted, a sprite gone, a failed build, and
// files present and missing. Requests advance in the frame's manager step; jobs run on the test's
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/JobManager.h"
#include "data/Http_Request.h"
#include "data/data_fixture.h"
#include "gfx/Graphics_SpriteLoad.h"
#include "gfx/Graphics_TextureGroups.h"
#include "image_encoders.h"
#include "library/http_test_server.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace sprite_load_test {

using Entries = std::map<std::string, std::string>;
struct Event {
  int32_t event;
  Entries map;
};
std::vector<Event> g_events;
std::vector<Entries> g_maps;

// The test's sprites: index 3 exists; the build records the decoded size or fails on demand.
bool g_buildFails = false;
int32_t g_builtWidth = 0, g_builtHeight = 0;

std::string Png(int w, int h) {
  gfx_test::Bytes rows(static_cast<size_t>(w) * h * 4, 90);
  const gfx_test::Bytes png = gfx_test::EncodePng(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rows);
  return std::string(png.begin(), png.end());
}

class SpriteLoadTest : public FileAreaTest {
 protected:
  void SetUp() override {
    FileAreaTest::SetUp();
    g_events.clear();
    g_maps.clear();
    g_buildFails = false;
    g_builtWidth = g_builtHeight = 0;
    g_AsyncNeighbours.createMap = [] {
      g_maps.emplace_back();
      return static_cast<int32_t>(g_maps.size() - 1);
    };
    g_AsyncNeighbours.addReal = [](int32_t m, const char* k, double v) {
      if (!g_maps.at(m).count(k)) g_maps.at(m)[k] = std::to_string(static_cast<int64_t>(v));
    };
    g_AsyncNeighbours.addString = [](int32_t m, const char* k, const char* v) {
      if (!g_maps.at(m).count(k)) g_maps.at(m)[k] = v;
    };
    g_AsyncNeighbours.destroyMap = [](int32_t) {};
    g_SpriteLoadNeighbours.spriteExists = [](int32_t s) { return s == 3; };
    g_SpriteLoadNeighbours.buildSprite = [](SpriteLoadRequest* r) {
      if (g_buildFails) return false;
      g_builtWidth = r->width;
      g_builtHeight = r->height;
      return true;
    };
    jobs_.InitWithWorkers(0);
    savedJobs_ = g_pJobManager;
    g_pJobManager = &jobs_;
    manager_.Init();
    g_TextureLoadManager = &manager_;
  }
  void TearDown() override {
    Async_ClearList();
    g_TextureLoadManager = nullptr;
    jobs_.Shutdown();
    g_pJobManager = savedJobs_;
    g_AsyncNeighbours = AsyncNeighbours_Defaults();
    g_SpriteLoadNeighbours = SpriteLoadNeighbours_Defaults();
    FileAreaTest::TearDown();
  }
  // Frames (manager step, jobs, asynchronous pass) until `count` Image Loaded events or 10 s.
  void FramesUntil(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_events.size() < count && std::chrono::steady_clock::now() < until) Frame();
  }
  void Frame() {
    manager_.Update();
    jobs_.RunMainThreadJobs(1000000);
    // Only Image Loaded events: a download in progress also reports HTTP progress.
    Async_ProcessList([](int32_t event, int32_t map) {
      if (event == kEventImageLoaded) g_events.push_back({event, g_maps.at(map)});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  JobManager jobs_;
  JobManager* savedJobs_ = nullptr;
  TextureLoadManager manager_;
  testing_http::TestServer server_;
};

TEST_F(SpriteLoadTest, DownloadsEndInOneImageLoadedEventWithTheirStatus) {
  server_.AddRoute("/sprite.png", Png(6, 5));
  // A JPEG whose library error (a sample precision of 7) would be a runtime error.
  gfx_test::Bytes jpeg = gfx_test::EncodeJpeg(16, 16, 3, gfx_test::Bytes(16 * 16 * 3, 120));
  for (size_t i = 0; i + 4 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) jpeg[i + 4] = 7;
  server_.AddRoute("/broken.jpg", std::string(jpeg.begin(), jpeg.end()));
  struct Case {
    std::string url;
    const char* httpStatus;
    int status;
  };
  const Case cases[] = {
      {server_.Url("/sprite.png"), "200", kSpriteLoadOk},
      {server_.Url("/ok"), "200", kSpriteLoadDecodeFailed},  // a body that is no image
      {server_.Url("/broken.jpg"), "200", kSpriteLoadDecodeFailed},  // a damaged JPEG raises nothing
      {server_.Url("/missing"), "404", kSpriteLoadReadFailed},
      {testing_http::TestServer::RefusedUrl(), "0", kSpriteLoadReadFailed},
  };
  for (const Case& c : cases) {
    g_events.clear();
    ASSERT_GE(SpriteLoad_StartURL(c.url.c_str(), 3, 1, 0, 0, false), 0);
    FramesUntil(1);
    for (int i = 0; i < 3; ++i) Frame();  // no second event, and the request goes
    ASSERT_EQ(g_events.size(), 1u) << c.url;
    const Event& e = g_events[0];
    EXPECT_EQ(e.map.at("filename"), c.url);
    EXPECT_EQ(e.map.at("id"), "3");
    EXPECT_EQ(e.map.at("http_status"), c.httpStatus) << c.url;
    EXPECT_EQ(e.map.at("status"), std::to_string(c.status)) << c.url;
    EXPECT_EQ(manager_.SpriteRequestCount(), 0);
  }
  EXPECT_EQ(g_builtWidth, 6);
  EXPECT_EQ(g_builtHeight, 5);
  EXPECT_NE(console.text.find("precision"), std::string::npos) << "the damaged JPEG was decoded";
}

TEST_F(SpriteLoadTest, ASilentServerKeepsTheRequestWaitingUntilTheSpriteIsDeleted) {
  const std::string url = server_.Url("/hold/sprite");
  SpriteLoad_StartURL(url.c_str(), 3, 1, 0, 0, false);
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_TRUE(g_events.empty()) << "nothing answered: no event yet";
  ASSERT_EQ(manager_.SpriteRequestCount(), 1) << "still waiting for the download";
  manager_.CancelSpriteRequest(3);  // the sprite was deleted
  server_.Release();
  FramesUntil(1);
  for (int i = 0; i < 3; ++i) Frame();
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].map.at("status"), std::to_string(kSpriteLoadCancelled));
}

TEST_F(SpriteLoadTest, GoneSpritesAndFailedBuilds) {
  server_.AddRoute("/sprite.png", Png(2, 2));
  SpriteLoad_StartURL(server_.Url("/sprite.png").c_str(), 9, 1, 0, 0, false);  // no sprite 9
  FramesUntil(1);
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].map.at("status"), std::to_string(kSpriteLoadReadFailed));
  g_buildFails = true;
  SpriteLoad_StartURL(server_.Url("/sprite.png").c_str(), 3, 1, 0, 0, false);
  FramesUntil(2);
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[1].map.at("status"), std::to_string(kSpriteLoadBuildFailed));
}

TEST_F(SpriteLoadTest, FilesAreReadOnTheJobQueue) {
  Write(bundle / "pic.png", Png(3, 7));
  SpriteLoad_StartFile("pic.png", 3, 1, 0, 0, false);
  SpriteLoad_StartFile("absent.png", 3, 1, 0, 0, false);
  FramesUntil(2);
  ASSERT_EQ(g_events.size(), 2u);
  std::map<std::string, std::string> statusByName;
  for (const Event& e : g_events) statusByName[e.map.at("filename")] = e.map.at("status");
  EXPECT_EQ(statusByName["pic.png"], "0");
  EXPECT_EQ(statusByName["absent.png"], std::to_string(kSpriteLoadNothing));
  EXPECT_EQ(g_builtWidth, 3);
  EXPECT_EQ(g_builtHeight, 7);
}

}  // namespace sprite_load_test
}  // namespace
