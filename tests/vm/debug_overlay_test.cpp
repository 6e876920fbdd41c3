// The debug overlay's frame on the test clock: a frame of the frame loop leaves its markers with
// "Total" first and fps_real, read by a compiled script, at 1,000,000 / "Total"; markers past the
// 1,024th close outer ones early; markers left open end with the frame; a frame of no length keeps
// the previous rate; the frame begin clears the per-frame counters. And the overlay's flags as the
// command line and options.ini of a packed game set them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Run_Main.h"
#include "app/Run_Room.h"
#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/DebugMarks.h"
#include "core/Variable_BuiltIn.h"
#include "gfx/VertexBuilderM.h"
#include "gfx/render_fixture.h"
#include "input/IO_Main.h"
#include "objects/Event_Passes.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "objects/Variable_BuiltIn_Instance.h"
#include "objects/objects_fixture.h"
#include "vm/DebugOverlay.h"
#include "platform/window.h"
#include "testing/test_clock.h"

namespace {
namespace debug_overlay_test {

using testing_clock::TestClock;

}  // namespace debug_overlay_test
}  // namespace

// return fps_real;
QVL_SCRIPT(ov_fps_real) {
  QVL_FRAME;
  const int32_t id = BuiltinVar_Find("fps_real");
  return script::Return(result, script::Builtin(self, NameIdRecord{"fps_real", id}).Get());
}

// Says which overlay windows the game starts with.
QVL_EVENT(obj_ovflags, Create, 0) { std::fprintf(stderr, "overlay flags %08x\n", DebugOverlayFlags); }

namespace {
namespace debug_overlay_test {

class DebugOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestClock::Install();
    DebugOverlay_Reset();
  }
  void TearDown() override { TestClock::Uninstall(); }

  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < DebugOverlay_MarkerCount(); ++i) names.emplace_back(DebugOverlay_Markers()[i].name);
    return names;
  }
};

TEST_F(DebugOverlayTest, MarkersPastTheLastRecordCloseOuterMarkersEarly) {
  DebugOverlay_BeginFrame();  // "Total", the first of 1,025 pushes
  for (int i = 0; i < kDebugOverlayMarkers; ++i) {
    TestClock::Advance(1);
    DebugOverlay_BeginTiming(0xff112233, "nested");
  }
  ASSERT_EQ(DebugOverlay_MarkerCount(), kDebugOverlayMarkers) << "the last push is not recorded";
  const int64_t now = Timing_GetMicroseconds();
  TestClock::Advance(100);
  DebugOverlay_EndTiming();  // meant for the unrecorded marker: closes the innermost recorded one
  const DebugOverlayMarker& innermost = DebugOverlay_Markers()[kDebugOverlayMarkers - 1];
  EXPECT_EQ(innermost.end, now + 100);
  EXPECT_EQ(innermost.start, now - 1) << "pushed before the unrecorded one";
  TestClock::Advance(100);
  DebugOverlay_EndTiming();
  EXPECT_EQ(DebugOverlay_Markers()[kDebugOverlayMarkers - 2].end, now + 200);
  DebugOverlay_EndFrame();
  EXPECT_EQ(DebugOverlay_Markers()[1].end, now + 200) << "still open at the frame's end";
  EXPECT_FLOAT_EQ(DebugOverlay_GetFrameRate(), 1000000.0f / float(now + 200 - DebugOverlay_Markers()[0].start));
}

TEST_F(DebugOverlayTest, MarkersLeftOpenEndWithTheFrameAndAFrameOfNoLengthKeepsTheRate) {
  DebugOverlay_BeginFrame();
  TestClock::Advance(300);
  DebugOverlay_BeginTiming(0xff00ff00, "left open");
  TestClock::Advance(200);
  DebugOverlay_EndFrame();
  ASSERT_EQ(Names(), (std::vector<std::string>{"Total", "left open"}));
  EXPECT_EQ(DebugOverlay_Markers()[1].end, DebugOverlay_Markers()[0].end);
  EXPECT_EQ(DebugOverlay_Markers()[0].end - DebugOverlay_Markers()[0].start, 500);
  EXPECT_FLOAT_EQ(DebugOverlay_GetFrameRate(), 2000.0f);

  DebugOverlay_BeginFrame();
  DebugOverlay_EndFrame();  // no time passed on the clock
  EXPECT_FLOAT_EQ(DebugOverlay_GetFrameRate(), 2000.0f) << "the previous rate, not an infinite one";

  // A marker opened before the frame began begins it.
  DebugOverlay_BeginTiming(0xff00ff00, "first");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Total", "first"}));
}

TEST_F(DebugOverlayTest, TheFrameBeginClearsTheCountersThatTheDeviceAndTheRoomAddTo) {
  gfx_test::RenderStateWorld world;  // the null device
  DebugOverlay_TextureSwaps = DebugOverlay_VertexBatches = 9;
  DebugOverlay_ClearTime = 9;
  DebugOverlay_BeginFrame();
  EXPECT_EQ(DebugOverlay_TextureSwaps, 0);
  EXPECT_EQ(DebugOverlay_VertexBatches, 0);
  EXPECT_EQ(DebugOverlay_GetClearTime(), 0);
  for (int batch = 0; batch < 2; ++batch) {
    ASSERT_NE(VertexBuilder_AllocVerts(batch == 0 ? kPrTriangleList : kPrLineList, nullptr, kVertexFormatColour, 6),
              nullptr);
    VertexBuilder_Flush();
  }
  EXPECT_EQ(DebugOverlay_VertexBatches, 2);
  DebugOverlay_EndFrame();
}

bool Room100(EventRoomInfo* out) {
  *out = EventRoomInfo{};
  out->width = 100;
  out->height = 100;
  return true;
}

// A frame of the frame loop on the null device, with the debug services installed as the start-up
// installs them.
class OverlayFrameTest : public testing_objects::ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    world_ = std::make_unique<gfx_test::RenderStateWorld>();
    TestClock::Install({.stepPerRead = 5});
    BuiltinVar_ClearTable();
    g_GlobalVariableNeighbours.addFrameRows = Run_AddFrameVariables;
    BuiltinVar_RegisterInstanceVariables();
    BuiltinVar_RegisterGlobalVariables();
    IO_Clear();
    IO_Update();
    Object_BuildEventLists();
    g_EventPassNeighbours.readRoom = Room100;
    Runner_InstallDebugNeighbours();
    Run_ResetFrameTiming();
    g_GameRunning = true;
  }
  void TearDown() override {
    g_GameRunning = false;
    g_EventPassNeighbours = EventPassNeighbours{};
    g_GlobalVariableNeighbours = GlobalVariableNeighbours_Defaults();
    BuiltinVar_Free();
    world_.reset();
    TestClock::Uninstall();
    ObjectsTest::TearDown();
  }
  std::unique_ptr<gfx_test::RenderStateWorld> world_;
};

TEST_F(OverlayFrameTest, AFrameLeavesItsMarkersWithTotalFirstAndFpsRealFromTotal) {
  for (int frame = 0; frame < 2; ++frame) {
    Run_Frame();
    std::vector<std::string> names;
    const DebugOverlayMarker* m = DebugOverlay_Markers();
    for (int32_t i = 0; i < DebugOverlay_MarkerCount(); ++i) {
      names.emplace_back(m[i].name);
      EXPECT_LE(m[0].start, m[i].start) << m[i].name;
      EXPECT_LE(m[i].start, m[i].end) << m[i].name;
      EXPECT_LE(m[i].end, m[0].end) << m[i].name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Total", "Garbage Collector", "IO&Tandry", "Update", "Draw", "Scroll",
                                               "Garbage Collector"}));
    const int64_t total = m[0].end - m[0].start;
    ASSERT_GT(total, 0);
    const script::Value seen = script::CallScript(qvl_Script_ov_fps_real, nullptr, nullptr);
    EXPECT_FLOAT_EQ(float(seen.Real()), float(1000000.0 / double(total)));
  }
}

// "-debug" (before a game is named) shows the FPS window and "-audiodebug" adds the Audio window;
// a non-zero "Debug" key of options.ini beside the game sets the FPS window alone.
class OverlayFlagsTest : public testing_runner::RunnerFolderTest {
 protected:
  OverlayFlagsTest() : RunnerFolderTest("overlay_flags_test_") {}
};
using OverlayFlagsDeathTest = OverlayFlagsTest;

TEST_F(OverlayFlagsDeathTest, TheCommandLineAndOptionsIniSetTheFlags) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("flags.win", testing_runner::OneObjectGame(
                                                  "overlay_flags", testing_runner::HandlerObject("obj_ovflags", {{kEventCreate, 0}})));
  const struct {
    std::vector<std::string> options;
    const char* ini;  // null: no options.ini
    const char* flags;
  } cases[] = {
      {{"-audiodebug"}, nullptr, "40000010"},
      {{"-debug", "-audiodebug"}, nullptr, "40000012"},
      {{"-audiodebug"}, "[DEFAULT]\nDebug=1\n", "40000002"},
      {{"-debug"}, "[DEFAULT]\nDebug=0\n", "40000002"},
      {{}, "[DEFAULT]\nDebug=0\n", "00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    std::filesystem::remove(dir_ / "options.ini");
    if (c.ini != nullptr) std::ofstream(dir_ / "options.ini") << c.ini;
    const auto run = [&] {
      std::vector<std::string> args = {"runner"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      for (const char* a : {"-game", game.c_str(), "-headless"}) args.emplace_back(a);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      std::exit(Runner_Main(int(argv.size()), argv.data()));
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), std::string("overlay flags ") + c.flags + "\n");
  }
}

}  // namespace debug_overlay_test
}  // namespace
