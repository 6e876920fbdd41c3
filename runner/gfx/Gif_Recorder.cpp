// Gif_Recorder: the recorder table, frame building with the fixed or NeuQuant palette, and the
// GIF writing through giflib.
#include "gfx/Gif_Recorder.h"

#include <gif_lib.h>

#include <cstdlib>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "data/LoadSave.h"
#include "gfx/Gif_NeuQuant.h"

namespace {

constexpr size_t kOutputStartBytes = 16384;
constexpr int kPaletteSize = 256;
constexpr int32_t kMaxSide = 0xFFFF;  // GIF sizes are 16-bit
constexpr uint8_t kLoopBlock[3] = {1, 0, 0};  // loop forever
constexpr char kLoopApplication[] = "NETSCAPE2.0";

struct OutputBytes {
  uint8_t* data;
  size_t size;
  size_t capacity;
};

struct GifRecorder {
  GifFileType* writer;
  OutputBytes output;
};

// The recorder table: free slots hold null; it doubles when full.
GifRecorder** g_Recorders = nullptr;
int32_t g_RecorderSlots = 0;

int WriteOutput(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<OutputBytes*>(gif->UserData);
  if (length <= 0) return length;
  size_t needed = out->size + static_cast<size_t>(length);
  if (needed > out->capacity) {
    size_t capacity = out->capacity;
    while (capacity < needed) capacity *= 2;
    out->data = static_cast<uint8_t*>(QV_REALLOC(out->data, capacity));
    out->capacity = capacity;
  }
  std::memcpy(out->data + out->size, bytes, static_cast<size_t>(length));
  out->size = needed;
  return length;
}

ColorMapObject* FixedPalette() {
  GifColorType colours[kPaletteSize];
  for (int i = 0; i < kPaletteSize; ++i) GifRecorder_FixedColour(i, &colours[i].Red, &colours[i].Green, &colours[i].Blue);
  return GifMakeMapObject(kPaletteSize, colours);
}

GifRecorder* Find(int32_t gif) {
  if (gif < 0 || gif >= g_RecorderSlots) return nullptr;
  return g_Recorders[gif];
}

int32_t TakeSlot() {
  for (int32_t i = 0; i < g_RecorderSlots; ++i)
    if (g_Recorders[i] == nullptr) return i;
  int32_t first = g_RecorderSlots;
  int32_t slots = g_RecorderSlots == 0 ? 1 : g_RecorderSlots * 2;
  g_Recorders = static_cast<GifRecorder**>(QV_REALLOC(g_Recorders, sizeof(GifRecorder*) * static_cast<size_t>(slots)));
  for (int32_t i = first; i < slots; ++i) g_Recorders[i] = nullptr;
  g_RecorderSlots = slots;
  return first;
}

// The loop block and the graphics control block every frame carries.
bool AddFrameBlocks(SavedImage* frame, int32_t delay) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.UserInputFlag = false;
  control.DelayTime = delay;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType controlBytes[4];
  size_t controlLength = EGifGCBToExtension(&control, controlBytes);
  return GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE,
                              sizeof(kLoopApplication) - 1,
                              reinterpret_cast<unsigned char*>(const_cast<char*>(kLoopApplication))) == GIF_OK &&
         GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE,
                              sizeof(kLoopBlock), const_cast<unsigned char*>(kLoopBlock)) == GIF_OK &&
         GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE,
                              static_cast<unsigned int>(controlLength), controlBytes) == GIF_OK;
}

void FreeRecorder(int32_t gif) {
  GifRecorder* recorder = g_Recorders[gif];
  if (recorder->output.data != nullptr) QV_FREE(recorder->output.data);
  QV_FREE(recorder);
  g_Recorders[gif] = nullptr;
}

}  // namespace

int GifRecorder_FixedIndex(uint8_t red, uint8_t green, uint8_t blue) { return (red >> 5) * 32 + (green >> 5) * 4 + (blue >> 6); }

void GifRecorder_FixedColour(int index, uint8_t* red, uint8_t* green, uint8_t* blue) {
  int r = (index >> 5) & 7, g = (index >> 2) & 7, b = index & 3;
  // floor((c + 0.5) x 255 / levels), in integers.
  *red = static_cast<uint8_t>((2 * r + 1) * 255 / 16);
  *green = static_cast<uint8_t>((2 * g + 1) * 255 / 16);
  *blue = static_cast<uint8_t>((2 * b + 1) * 255 / 8);
}

int32_t GifRecorder_SlotCount() { return g_RecorderSlots; }

int32_t GifRecorder_Open(int32_t width, int32_t height, bool hasBackground, uint32_t background) {
  // A size GIF cannot hold would give a raster of no or negative size.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return -1;
  int32_t slot = TakeSlot();
  auto* recorder = static_cast<GifRecorder*>(QV_CALLOC(sizeof(GifRecorder)));
  recorder->output.data = static_cast<uint8_t*>(QV_ALLOC(kOutputStartBytes));
  recorder->output.capacity = kOutputStartBytes;
  int error = 0;
  recorder->writer = EGifOpen(&recorder->output, WriteOutput, &error);
  if (recorder->writer == nullptr) {
    QV_FREE(recorder->output.data);
    QV_FREE(recorder);
    return -1;
  }
  GifFileType* gif = recorder->writer;
  gif->SWidth = width;
  gif->SHeight = height;
  gif->SColorResolution = 8;
  gif->SBackGroundColor = 0;
  gif->ExtensionBlockCount = 0;
  gif->ExtensionBlocks = nullptr;
  gif->SColorMap = FixedPalette();
  if (hasBackground)
    gif->SBackGroundColor = GifRecorder_FixedIndex(background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF);
  g_Recorders[slot] = recorder;
  return slot;
}

int32_t GifRecorder_AddFrame(int32_t gif, const uint32_t* pixels, int32_t surfaceWidth, int32_t surfaceHeight,
                             int32_t delay, int32_t x, int32_t y, int32_t quantisation) {
  GifRecorder* recorder = Find(gif);
  if (recorder == nullptr) return -1;
  GifFileType* writer = recorder->writer;
  int32_t w = writer->SWidth, h = writer->SHeight;
  size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  bool fixed = quantisation == 0;
  int32_t factor = quantisation == 1 ? 30 : quantisation == 3 ? 1 : 10;
  // Raised before anything is allocated, so that the error leaves nothing behind.
  if (!fixed && count < static_cast<size_t>(kNeuQuantMinPixels)) {
    Code_ReportText("Gif too small");
    return -1;
  }
  // giflib frees the raster with free().
  auto* raster = static_cast<GifByteType*>(std::malloc(count));
  if (raster == nullptr) return -1;
  std::memset(raster, writer->SBackGroundColor, count);
  if (pixels == nullptr || surfaceWidth < 0 || surfaceHeight < 0) {
    std::free(raster);  // no pixels: no frame
    return 0;
  }
  auto covered = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx < surfaceWidth && sy < surfaceHeight; };
  ColorMapObject* palette = nullptr;
  if (fixed) {
    for (int32_t j = 0; j < h; ++j) {
      for (int32_t i = 0; i < w; ++i) {
        int64_t sx = int64_t{x} + i, sy = int64_t{y} + j;
        if (!covered(sx, sy)) continue;
        uint32_t p = pixels[sy * surfaceWidth + sx];
        raster[static_cast<size_t>(j) * w + i] = static_cast<GifByteType>(GifRecorder_FixedIndex(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF));
      }
    }
    palette = FixedPalette();
  } else {
    // Pixels beyond the surface count as black.
    auto* frame = static_cast<uint32_t*>(QV_CALLOC(count * 4));
    for (int32_t j = 0; j < h; ++j) {
      for (int32_t i = 0; i < w; ++i) {
        int64_t sx = int64_t{x} + i, sy = int64_t{y} + j;
        if (covered(sx, sy)) frame[static_cast<size_t>(j) * w + i] = pixels[sy * surfaceWidth + sx];
      }
    }
    auto* quantiser = new NeuQuant();
    quantiser->Train(frame, static_cast<int32_t>(count), factor);
    quantiser->BuildMap();
    GifColorType colours[kPaletteSize];
    for (int k = 0; k < kPaletteSize; ++k) quantiser->Colour(k, &colours[k].Red, &colours[k].Green, &colours[k].Blue);
    for (size_t k = 0; k < count; ++k) {
      uint32_t p = frame[k];
      raster[k] = static_cast<GifByteType>(quantiser->Search((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
    delete quantiser;
    QV_FREE(frame);
    palette = GifMakeMapObject(kPaletteSize, colours);
  }
  // The frame is built in place in the writer's list; giflib frees it with the writer.
  SavedImage* saved = palette != nullptr ? GifMakeSavedImage(writer, nullptr) : nullptr;
  if (saved == nullptr) {
    std::free(raster);
    GifFreeMapObject(palette);
    return -1;
  }
  saved->ImageDesc.Left = 0;
  saved->ImageDesc.Top = 0;
  saved->ImageDesc.Width = w;
  saved->ImageDesc.Height = h;
  saved->ImageDesc.Interlace = false;
  saved->ImageDesc.ColorMap = palette;
  saved->RasterBits = raster;
  if (!AddFrameBlocks(saved, delay)) return -1;
  return 0;
}

bool GifRecorder_Finish(int32_t gif, uint8_t** bytes, size_t* size) {
  GifRecorder* recorder = Find(gif);
  if (recorder == nullptr) return false;
  // EGifSpew writes every frame and closes and frees the writer.
  bool ok = EGifSpew(recorder->writer) == GIF_OK;
  *bytes = recorder->output.data;
  *size = recorder->output.size;
  recorder->output.data = nullptr;
  FreeRecorder(gif);
  if (!ok) {
    QV_FREE(*bytes);
    *bytes = nullptr;
    *size = 0;
  }
  return ok;
}

int32_t GifRecorder_Save(int32_t gif, const char* name) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!GifRecorder_Finish(gif, &bytes, &size)) return -1;
  bool written = size <= INT32_MAX && LoadSave_WriteSaveFile(name, bytes, static_cast<int32_t>(size));
  QV_FREE(bytes);
  return written ? 0 : -1;
}
