// GIF recorder: the recorder table, fixed and NeuQuant frames, the loop block, and the
// finished file read back.
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Code_Args.h"
#include "core/error_fixture.h"
#include "data/data_fixture.h"
#include "gfx/Gif_Recorder.h"
#include "gfx/Image_Decode.h"

namespace {

using Words = std::vector<uint32_t>;

// Holds a finished file in memory together with the read cursor that ReadBytes moves. The cursor
// must not pass the end of `bytes`, because the remaining length is found by unsigned subtraction.
struct GifBytes {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// Read callback for giflib. A request for more than is left answers 0 and leaves the cursor alone,
// so a file that ends early reaches the library as a failed read instead of a short one.
int ReadBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* s = static_cast<GifBytes*>(gif->UserData);
  if (static_cast<size_t>(length) > s->bytes.size() - s->position) return 0;
  std::memcpy(out, s->bytes.data() + s->position, static_cast<size_t>(length));
  s->position += static_cast<size_t>(length);
  return length;
}

// Copies the recorder's buffer and releases it with Code_Free, so the tests own plain bytes. A
// refused recording gives an empty vector, which is how the tests tell an unknown or finished id
// from a real file.
std::vector<uint8_t> Finish(int32_t gif) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!GifRecorder_Finish(gif, &bytes, &size)) return {};
  std::vector<uint8_t> out(bytes, bytes + size);
  Code_Free(bytes);
  return out;
}

// Every frame of a finished file: its local table size, whether it carries the loop block,
// its delay and its raster.
struct FrameInfo {
  int tableSize;
  bool loops;
  int delay;
  std::vector<uint8_t> raster;
};
// Parses the file with giflib, independently of the project's own ReadGIF. `background` is written
// just when the whole file parses, so callers preset it to -1. A file that cannot be opened or
// read gives no frames.
std::vector<FrameInfo> Frames(const std::vector<uint8_t>& file, int* background) {
  GifBytes source{file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadBytes, &error);
  std::vector<FrameInfo> frames;
  if (gif == nullptr) return frames;
  if (DGifSlurp(gif) == GIF_OK) {
    *background = gif->SBackGroundColor;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& s = gif->SavedImages[i];
      // A table size of 0 means the frame has no local colour table, and a delay of -1 means no
      // control block was found. The raster is copied here because closing the file releases the
      // saved images.
      FrameInfo f{s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap->ColorCount : 0, false, -1,
                  std::vector<uint8_t>(s.RasterBits, s.RasterBits + s.ImageDesc.Width * s.ImageDesc.Height)};
      // The loop block is a pair: the application block with its 11-byte name, then a data block
      // 1, 0, 0, whose zero count means repeat forever. The bound `j + 1` keeps `next` inside the
      // list.
      for (int j = 0; j + 1 < s.ExtensionBlockCount; ++j) {
        const ExtensionBlock& e = s.ExtensionBlocks[j];
        const ExtensionBlock& next = s.ExtensionBlocks[j + 1];
        if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 && std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0 &&
            next.Function == CONTINUE_EXT_FUNC_CODE && next.ByteCount == 3 && next.Bytes[0] == 1 && next.Bytes[1] == 0 &&
            next.Bytes[2] == 0)
          f.loops = true;
      }
      GraphicsControlBlock gcb{};
      if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) f.delay = gcb.DelayTime;
      frames.push_back(f);
    }
  }
  DGifCloseFile(gif, &error);
  return frames;
}

// Packs an opaque surface pixel with red in the lowest byte: Word(255, 0, 0) is 0xFF0000FF.
uint32_t Word(uint8_t r, uint8_t g, uint8_t b) { return 0xFF000000u | uint32_t{b} << 16 | uint32_t{g} << 8 | r; }

class GifRecorderTest : public testing_core::ErrorTest {};

// The index holds three bits of red, three of green and two of blue. For (100, 40, 130) these are
// 100 / 32 = 3, 40 / 32 = 1 and 130 / 64 = 2, giving 3 * 32 + 1 * 4 + 2 = 102. Going back yields
// the middle of the range: index 255 gives red 7 * 32 + 15 = 239 and blue 3 * 64 + 31 = 223, not
// white.
TEST_F(GifRecorderTest, FixedPaletteColoursAndIndexes) {
  struct Case {
    uint8_t r, g, b;
    int index;
  } cases[] = {{0, 0, 255, 3}, {255, 0, 0, 224}, {255, 255, 255, 255}, {0, 0, 0, 0}, {100, 40, 130, 3 * 32 + 4 + 2}};
  for (const Case& c : cases) EXPECT_EQ(GifRecorder_FixedIndex(c.r, c.g, c.b), c.index);
  uint8_t r, g, b;
  GifRecorder_FixedColour(255, &r, &g, &b);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({239, 239, 223}));
  GifRecorder_FixedColour(0, &r, &g, &b);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({15, 15, 31}));
}

// Expects ids 0 and 1 from an empty table, so a test in the same process that left a recording
// open would break it. Once `a` is finished, its id is given out again while `b` is still open.
TEST_F(GifRecorderTest, SlotsAreReusedAndUnknownRecordingsRefused) {
  int32_t a = GifRecorder_Open(4, 4, false, 0);
  int32_t b = GifRecorder_Open(4, 4, false, 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_FALSE(Finish(a).empty());
  EXPECT_EQ(GifRecorder_Open(4, 4, false, 0), 0);
  // This recording received no frames, yet finishing it still has to produce a file.
  EXPECT_TRUE(Finish(0).empty() == false);
  EXPECT_TRUE(Finish(0).empty());  // already finished
  EXPECT_FALSE(Finish(b).empty());
  EXPECT_EQ(GifRecorder_AddFrame(b, nullptr, 0, 0, 1, 0, 0, 0), -1);
  EXPECT_EQ(GifRecorder_AddFrame(99, nullptr, 0, 0, 1, 0, 0, 0), -1);
  // Zero and sizes above 65535 are refused, as GIF stores its dimensions in 16 bits.
  EXPECT_EQ(GifRecorder_Open(0, 4, false, 0), -1);
  EXPECT_EQ(GifRecorder_Open(4, 70000, false, 0), -1);
}

TEST_F(GifRecorderTest, FixedFramesKeepTheBackgroundBeyondTheSurface) {
  // Pure blue background: fixed index 3. The surface is 2 x 1 of white, shown from (1, 0)
  // on a 3 x 2 recording, so only frame pixel (0, 0) is covered.
  int32_t gif = GifRecorder_Open(3, 2, true, 0xFF0000);
  // The offset of 1 skips the first pixel, so the white one lands on frame pixel (0, 0). Had the
  // offset been ignored, that pixel would have index 0 in place of 255.
  Words white = {Word(1, 2, 3), Word(255, 255, 255)};
  EXPECT_EQ(GifRecorder_AddFrame(gif, white.data(), 2, 1, 7, 1, 0, 0), 0);
  EXPECT_EQ(GifRecorder_AddFrame(gif, nullptr, 0, 0, 7, 0, 0, 0), 0);  // no pixels: no frame
  std::vector<uint8_t> file = Finish(gif);
  ASSERT_GE(file.size(), 6u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
  int background = -1;
  std::vector<FrameInfo> frames = Frames(file, &background);
  EXPECT_EQ(background, 3);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].tableSize, 256);
  EXPECT_TRUE(frames[0].loops);
  EXPECT_EQ(frames[0].delay, 7);
  // White has index 255; the five pixels with no surface behind them keep background index 3.
  EXPECT_EQ(frames[0].raster, (std::vector<uint8_t>{255, 3, 3, 3, 3, 3}));
  int32_t w = 0, h = 0;
  // Read back through the project's decoder, white comes out as the palette's 239, 239, 223, since
  // the fixed table holds that colour for index 255.
  uint8_t* px = ReadGIF(file.data(), file.size(), &w, &h, 0, false);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(std::vector<int>({px[0], px[1], px[2], px[3]}), std::vector<int>({239, 239, 223, 255}));
  Code_Free(px);
}

TEST_F(GifRecorderTest, NeuQuantFramesDecodeBackCloseToTheSurface) {
  // A 64 x 48 surface, red left of x = 40 and teal from there, shown from (20, 10) on a
  // 48 x 40 recording: the frame's right and bottom edges lie beyond the surface.
  const int32_t sw = 64, sh = 48;
  Words surface(sw * sh);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < sw; ++x) surface[y * sw + x] = x < 40 ? Word(220, 30, 20) : Word(10, 160, 150);
  for (int32_t quantisation : {1, 2, 3, 17}) {
    SCOPED_TRACE(quantisation);
    int32_t gif = GifRecorder_Open(48, 40, false, 0);
    ASSERT_EQ(GifRecorder_AddFrame(gif, surface.data(), sw, sh, 4, 20, 10, quantisation), 0);
    // The second frame has another offset and delay. Taken from (0, 0), its pixel (20, 5) would be
    // red, so the teal expected there below also shows that the first frame was read back.
    ASSERT_EQ(GifRecorder_AddFrame(gif, surface.data(), sw, sh, 9, 0, 0, quantisation), 0);
    std::vector<uint8_t> file = Finish(gif);
    int background = -1;
    std::vector<FrameInfo> frames = Frames(file, &background);
    ASSERT_EQ(frames.size(), 2u);
    for (const FrameInfo& f : frames) {
      EXPECT_EQ(f.tableSize, 256);
      EXPECT_TRUE(f.loops);
    }
    EXPECT_EQ(frames[1].delay, 9);
    int32_t w = 0, h = 0;
    uint8_t* px = ReadGIF(file.data(), file.size(), &w, &h, 0, false);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 48);
    // Compares one RGBA pixel of the decoded frame, leaving alpha out. The margin of 8 per channel
    // allows for a palette fitted to the picture, which need not hold the exact surface colours.
    auto near = [&](int32_t x, int32_t y, int r, int g, int b) {
      const uint8_t* p = px + (y * w + x) * 4;
      EXPECT_NEAR(p[0], r, 8) << x << "," << y;
      EXPECT_NEAR(p[1], g, 8) << x << "," << y;
      EXPECT_NEAR(p[2], b, 8) << x << "," << y;
    };
    near(0, 0, 220, 30, 20);    // surface (20, 10)
    near(19, 5, 220, 30, 20);   // surface (39, 15)
    near(20, 5, 10, 160, 150);  // surface (40, 15)
    near(47, 39, 0, 0, 0);      // surface (67, 49): beyond it, black
    Code_Free(px);
  }
}

// The surface is 40 x 40 both times, so the size of the recording decides: 20 x 20 raises the
// error and 40 x 40 does not. After the error the same recording must still accept a fixed-palette
// frame and finish.
TEST_F(GifRecorderTest, SmallNeuQuantFramesRaiseGifTooSmall) {
  Words surface(40 * 40, Word(1, 2, 3));
  int32_t small = GifRecorder_Open(20, 20, false, 0);
  EXPECT_EQ(testing_core::ErrorOf([&] { GifRecorder_AddFrame(small, surface.data(), 40, 40, 1, 0, 0, 2); }),
            "Gif too small");
  EXPECT_EQ(GifRecorder_AddFrame(small, surface.data(), 40, 40, 1, 0, 0, 0), 0);  // the fixed palette has no minimum
  Finish(small);
  int32_t enough = GifRecorder_Open(40, 40, false, 0);
  EXPECT_EQ(testing_core::ErrorOf([&] { EXPECT_EQ(GifRecorder_AddFrame(enough, surface.data(), 40, 40, 1, 0, 0, 2), 0); }), "");
  Finish(enough);
}

class GifSaveTest : public FileAreaTest {};

// Saving ends a recording just as finishing does, so a second save under the same id answers -1.
TEST_F(GifSaveTest, SaveWritesTheFileAndFreesTheRecording) {
  int32_t gif = GifRecorder_Open(2, 2, false, 0);
  Words red(4, Word(255, 0, 0));
  ASSERT_EQ(GifRecorder_AddFrame(gif, red.data(), 2, 2, 1, 0, 0, 0), 0);
  EXPECT_EQ(GifRecorder_Save(gif, "clips/run.gif"), 0);
  std::string file = Read(save / "clips/run.gif");
  EXPECT_EQ(file.substr(0, 6), "GIF89a");
  EXPECT_EQ(GifRecorder_Save(gif, "clips/run.gif"), -1);
}

}  // namespace
