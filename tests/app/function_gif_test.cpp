// The GIF recording builtins in a game run by the runner on the offscreen llvmpipe device: three
// frames of a surface recorded twice, finished into the save area and into a buffer, both files read
// back with giflib (frame count, delays, pixels); the missing dimensions and the surface-format
// message through the same entry point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/runner_games.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Lists.h"
#include "script/Script.h"

namespace {
namespace function_gif_test {

using script::Value;
using testing_runner::CallBuiltin;

constexpr int32_t kSurfaceFloat16 = 14;  // surface_rgba16float
constexpr int32_t kGameEnds = -100;      // the room-change word that game_end sets

// The three frames: red, green and blue, shown for 5, 10 and 15 hundredths of a second.
constexpr uint32_t kFrameColours[3] = {0x0000FF, 0x00FF00, 0xFF0000};  // 0xBBGGRR
constexpr int32_t kFrameDelays[3] = {5, 10, 15};

// Records the frames of a 64 x 48 surface into a file of the save area (the fixed palette) and
// into a buffer (NeuQuant), then ends the game. Runs in the first Draw event, inside a frame.
void RecordFrames(TdObjectBase* self) {
  const Value surface = CallBuiltin(self, "surface_create", {64, 48});
  const Value saved = CallBuiltin(self, "gif_open", {64, 48});
  const Value buffered = CallBuiltin(self, "gif_open", {64, 48});
  for (int k = 0; k < 3; ++k) {
    CallBuiltin(self, "surface_set_target", {surface});
    CallBuiltin(self, "draw_clear", {double(kFrameColours[k])});
    CallBuiltin(self, "surface_reset_target", {});
    const double a = CallBuiltin(self, "gif_add_surface", {saved, surface, kFrameDelays[k], 0, 0, 0}).Real();
    const double b = CallBuiltin(self, "gif_add_surface", {buffered, surface, kFrameDelays[k]}).Real();
    std::fprintf(stderr, "frame %d: %g %g\n", k, a, b);
  }
  std::fprintf(stderr, "gif_save %g\n", CallBuiltin(self, "gif_save", {saved, "recording.gif"}).Real());
  std::fprintf(stderr, "gif_save again %g\n", CallBuiltin(self, "gif_save", {saved, "again.gif"}).Real());
  const Value buffer = CallBuiltin(self, "gif_save_buffer", {buffered});
  const double size = CallBuiltin(self, "buffer_get_size", {buffer}).Real();
  std::fprintf(stderr, "buffer of the file, at its end: %d\n",
               size > 6 && CallBuiltin(self, "buffer_tell", {buffer}).Real() == size);
  CallBuiltin(self, "buffer_save", {buffer, "buffer.gif"});
  CallBuiltin(self, "buffer_delete", {buffer});
  std::fprintf(stderr, "gif_save_buffer again %g\n", CallBuiltin(self, "gif_save_buffer", {buffered}).Real());
  CallBuiltin(self, "surface_free", {surface});
}

// A surface of another format is refused with its message; an unknown gif or surface gives -1.
void RefuseFrames(TdObjectBase* self) {
  const Value gif = CallBuiltin(self, "gif_open", {32, 32});
  const Value wide = CallBuiltin(self, "surface_create", {32, 32, kSurfaceFloat16});
  std::fprintf(stderr, "float surface %g\n", CallBuiltin(self, "gif_add_surface", {gif, wide, 1}).Real());
  std::fprintf(stderr, "no surface %g\n", CallBuiltin(self, "gif_add_surface", {gif, 99, 1}).Real());
  std::fprintf(stderr, "no gif %g\n", CallBuiltin(self, "gif_add_surface", {7, wide, 1}).Real());
  CallBuiltin(self, "surface_free", {wide});
  CallBuiltin(self, "gif_open", {64});  // raises the runtime error: the game ends with it
}

bool g_drawn = false;

}  // namespace function_gif_test
}  // namespace

QVL_EVENT(obj_gifrecord, Draw, 0) {
  if (function_gif_test::g_drawn) return;
  function_gif_test::g_drawn = true;
  function_gif_test::RecordFrames(self);
  g_RoomChange = function_gif_test::kGameEnds;
}
QVL_EVENT(obj_gifrefuse, Draw, 0) { function_gif_test::RefuseFrames(self); }

namespace {
namespace function_gif_test {

namespace fs = std::filesystem;
using testing_runner::HandlerObject;
using testing_runner::OneObjectGame;

// One frame of a file: its delay and the colour of its top-left pixel.
struct GifFrame {
  int delay;
  int red, green, blue;
  bool uniform;  // every pixel holds the same index
};

std::vector<GifFrame> ReadGif(const fs::path& path, int* width, int* height) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  std::vector<GifFrame> frames;
  if (gif == nullptr) return frames;
  if (DGifSlurp(gif) == GIF_OK) {
    *width = gif->SWidth;
    *height = gif->SHeight;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& image = gif->SavedImages[i];
      const ColorMapObject* table = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
      const int count = image.ImageDesc.Width * image.ImageDesc.Height;
      GifFrame frame{-1, -1, -1, -1, true};
      for (int k = 1; k < count; ++k) frame.uniform &= image.RasterBits[k] == image.RasterBits[0];
      if (table != nullptr && count > 0) {
        const GifColorType& c = table->Colors[image.RasterBits[0]];
        frame.red = c.Red;
        frame.green = c.Green;
        frame.blue = c.Blue;
      }
      GraphicsControlBlock control{};
      if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) frame.delay = control.DelayTime;
      frames.push_back(frame);
    }
  }
  DGifCloseFile(gif, &error);
  return frames;
}

fs::path FindFile(const fs::path& folder, const char* name) {
  if (fs::exists(folder))
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().filename() == name) return e.path();
  return {};
}

class GifBuiltinsTest : public testing_runner::RunnerFolderTest {
 protected:
  GifBuiltinsTest() : RunnerFolderTest("function_gif_test_") {}

  // The runner in a window on the offscreen driver (the device draws on llvmpipe), its save area in
  // the test's folder.
  [[noreturn]] void Run(const std::string& game) {
    setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    testing_runner::RunOffscreen({"runner", "-game", game, "-outputdebugstring", "-noerrors"});
  }
};

using GifBuiltinsDeathTest = GifBuiltinsTest;

TEST_F(GifBuiltinsDeathTest, ThreeFramesAreSavedToTheSaveAreaAndToABuffer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("gif.win", OneObjectGame("function_gif_test", HandlerObject("obj_gifrecord", {{kEventDraw, 0}})));
  EXPECT_EXIT(Run(game), ::testing::ExitedWithCode(0),
              "frame 0: 0 0\r?\nframe 1: 0 0\r?\nframe 2: 0 0\r?\ngif_save 0\r?\ngif_save again -1\r?\n"
              "buffer of the file, at its end: 1\r?\ngif_save_buffer again -1\r?\n");
  const struct {
    const char* file;
    int tolerance;  // the fixed palette's entries lie up to 32 from a pure colour; NeuQuant's close to it
  } files[] = {{"recording.gif", 32}, {"buffer.gif", 4}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const fs::path path = FindFile(dir_ / "xdg", f.file);
    ASSERT_FALSE(path.empty()) << "no " << f.file << " in the save area";
    int width = 0, height = 0;
    const std::vector<GifFrame> frames = ReadGif(path, &width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    ASSERT_EQ(frames.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(frames[size_t(k)].delay, kFrameDelays[k]);
      EXPECT_TRUE(frames[size_t(k)].uniform);
      const int want[3] = {int(kFrameColours[k] & 0xFF), int(kFrameColours[k] >> 8 & 0xFF), int(kFrameColours[k] >> 16)};
      EXPECT_NEAR(frames[size_t(k)].red, want[0], f.tolerance);
      EXPECT_NEAR(frames[size_t(k)].green, want[1], f.tolerance);
      EXPECT_NEAR(frames[size_t(k)].blue, want[2], f.tolerance);
    }
  }
  EXPECT_TRUE(FindFile(dir_ / "xdg", "again.gif").empty()) << "a finished recording saves nothing";
}

TEST_F(GifBuiltinsDeathTest, ARefusedSurfaceAndMissingDimensionsAreSaid) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Write("refuse.win", OneObjectGame("function_gif_refuse", HandlerObject("obj_gifrefuse", {{kEventDraw, 0}})));
  EXPECT_EXIT(Run(game), ::testing::ExitedWithCode(1),
              "gif_add_surface - can't add surface with format surface_rgba16float, must be surface_rgba8unorm\r?\n"
              "(.|\n)*float surface -1\r?\nno surface -1\r?\nno gif -1\r?\n(.|\n)*gif_open: must specify dimensions for gif");
}

}  // namespace function_gif_test
}  // namespace
