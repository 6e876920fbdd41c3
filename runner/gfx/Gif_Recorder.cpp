// Gif_Recorder: the recorder table, frame building with the fixed or NeuQuant palette, and the
// GIF writing through giflib.
//
// The recorder keeps its frames itself and writes them record by record when finished:
// giflib's whole-file writer leaves the frames it was given (and the screen's colour table)
// to nobody, so every recording would leak its frames.
#include "gfx/Gif_Recorder.h"

#include <gif_lib.h>

#include <cstring>

#include "core/Code_Error.h"
#include "core/Memory_Manager.h"
#include "data/LoadSave.h"
#include "gfx/Gif_NeuQuant.h"
#include "gfx/Image_Decode.h"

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

// One frame: a raster of one byte a pixel and its own 256-colour table.
struct GifFrame {
  GifByteType* raster;
  GifColorType colours[256];
  int32_t delay;
  GifFrame* next;
};

struct GifRecorder {
  GifFileType* writer;
  OutputBytes output;
  GifFrame* first;
  GifFrame* last;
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

void FixedPalette(GifColorType* colours) {
  for (int i = 0; i < kPaletteSize; ++i) GifRecorder_FixedColour(i, &colours[i].Red, &colours[i].Green, &colours[i].Blue);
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

// A frame as the file holds it: the loop block, the graphics control block, the image
// descriptor with its local table, and the pixels.
bool WriteFrame(GifFileType* gif, const GifFrame& frame) {
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.UserInputFlag = false;
  control.DelayTime = frame.delay;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType controlBytes[4];
  size_t controlLength = EGifGCBToExtension(&control, controlBytes);
  ColorMapObject* table = GifMakeMapObject(kPaletteSize, frame.colours);
  bool ok = table != nullptr && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
            EGifPutExtensionBlock(gif, sizeof(kLoopApplication) - 1, kLoopApplication) == GIF_OK &&
            EGifPutExtensionBlock(gif, sizeof(kLoopBlock), kLoopBlock) == GIF_OK &&
            EGifPutExtensionTrailer(gif) == GIF_OK &&
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(controlLength), controlBytes) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, gif->SWidth, gif->SHeight, false, table) == GIF_OK &&
            EGifPutLine(gif, frame.raster, gif->SWidth * gif->SHeight) == GIF_OK;
  GifFreeMapObject(table);  // the writer keeps its own copy
  return ok;
}

void FreeRecorder(int32_t gif) {
  GifRecorder* recorder = g_Recorders[gif];
  for (GifFrame* f = recorder->first; f != nullptr;) {
    GifFrame* next = f->next;
    QV_FREE(f->raster);
    QV_FREE(f);
    f = next;
  }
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

bool GifRecorder_Exists(int32_t gif) { return Find(gif) != nullptr; }

int32_t GifRecorder_Open(int32_t width, int32_t height, bool hasBackground, uint32_t background) {
  // A size GIF cannot hold would give a raster of no or negative size; frames are also
  // held as pixel words while they are quantised.
  if (width > kMaxSide || height > kMaxSide || !Image_SizeAllowed(width, height)) return -1;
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
  auto* frame = static_cast<GifFrame*>(QV_CALLOC(sizeof(GifFrame)));
  frame->raster = static_cast<GifByteType*>(QV_ALLOC(count));
  frame->delay = delay;
  std::memset(frame->raster, writer->SBackGroundColor, count);
  if (pixels == nullptr || surfaceWidth < 0 || surfaceHeight < 0) {
    QV_FREE(frame->raster);  // no pixels: no frame
    QV_FREE(frame);
    return 0;
  }
  GifByteType* raster = frame->raster;
  auto covered = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx < surfaceWidth && sy < surfaceHeight; };
  if (fixed) {
    for (int32_t j = 0; j < h; ++j) {
      for (int32_t i = 0; i < w; ++i) {
        int64_t sx = int64_t{x} + i, sy = int64_t{y} + j;
        if (!covered(sx, sy)) continue;
        uint32_t p = pixels[sy * surfaceWidth + sx];
        raster[static_cast<size_t>(j) * w + i] = static_cast<GifByteType>(GifRecorder_FixedIndex(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF));
      }
    }
    FixedPalette(frame->colours);
  } else {
    // Pixels beyond the surface count as black.
    auto* words = static_cast<uint32_t*>(QV_CALLOC(count * 4));
    for (int32_t j = 0; j < h; ++j) {
      for (int32_t i = 0; i < w; ++i) {
        int64_t sx = int64_t{x} + i, sy = int64_t{y} + j;
        if (covered(sx, sy)) words[static_cast<size_t>(j) * w + i] = pixels[sy * surfaceWidth + sx];
      }
    }
    auto* quantiser = new NeuQuant();
    quantiser->Train(words, static_cast<int32_t>(count), factor);
    quantiser->BuildMap();
    for (int k = 0; k < kPaletteSize; ++k)
      quantiser->Colour(k, &frame->colours[k].Red, &frame->colours[k].Green, &frame->colours[k].Blue);
    for (size_t k = 0; k < count; ++k) {
      uint32_t p = words[k];
      raster[k] = static_cast<GifByteType>(quantiser->Search((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
    delete quantiser;
    QV_FREE(words);
  }
  if (recorder->last != nullptr)
    recorder->last->next = frame;
  else
    recorder->first = frame;
  recorder->last = frame;
  return 0;
}

bool GifRecorder_Finish(int32_t gif, uint8_t** bytes, size_t* size) {
  GifRecorder* recorder = Find(gif);
  if (recorder == nullptr) return false;
  GifFileType* writer = recorder->writer;
  // Every frame carries extension blocks, so the file is GIF89a.
  EGifSetGifVersion(writer, true);
  GifColorType fixed[kPaletteSize];
  FixedPalette(fixed);
  ColorMapObject* screenTable = GifMakeMapObject(kPaletteSize, fixed);
  bool ok = screenTable != nullptr && EGifPutScreenDesc(writer, writer->SWidth, writer->SHeight, 8,
                                                        writer->SBackGroundColor, screenTable) == GIF_OK;
  GifFreeMapObject(screenTable);
  for (const GifFrame* f = recorder->first; ok && f != nullptr; f = f->next) ok = WriteFrame(writer, *f);
  // Closing writes the trailer and frees the writer, whatever happened before.
  int error = 0;
  if (EGifCloseFile(writer, &error) != GIF_OK) ok = false;
  recorder->writer = nullptr;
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
