// Image_GIF: the first image of a GIF in memory to RGBA pixels of the logical screen's size,
// through giflib, with the optional colour bleeding of transparent pixels; and the size probe.
#include <gif_lib.h>

#include <cstring>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "gfx/Image_Decode.h"

namespace {

constexpr int kGraphicsControlCode = 0xF9;
constexpr int kNoTransparency = -1;

struct GifSource {
  const uint8_t* data;
  size_t size;
  size_t position;
};

// Hands out the requested bytes only when that many remain.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  if (length < 0 || static_cast<size_t>(length) > s->size - s->position) return 0;
  std::memcpy(out, s->data + s->position, static_cast<size_t>(length));
  s->position += static_cast<size_t>(length);
  return length;
}

GifFileType* Open(GifSource* source) {
  int error = 0;
  return DGifOpen(source, ReadFromMemory, &error);
}

void Close(GifFileType* gif) {
  int error = 0;
  DGifCloseFile(gif, &error);
}

// Skips an extension record, noting the transparent index of a graphics-control block.
bool ReadExtension(GifFileType* gif, int* transparent) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  if (code == kGraphicsControlCode && block != nullptr && block[0] == 4) {
    // block[0] is the length; the flags byte follows, the index is the fourth data byte.
    *transparent = (block[1] & 1) != 0 ? block[4] : kNoTransparency;
  }
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

// Reads the first image's rows into the screen block, clipped to the screen. Every colour
// index must lie inside the colour table.
bool ReadFirstImage(GifFileType* gif, uint8_t* screen, int transparent) {
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
  int64_t fw = desc.Width, fh = desc.Height;
  if (fw < 1 || fh < 1 || fw > 0xFFFF || fh > 0xFFFF) return false;
  auto* row = static_cast<GifPixelType*>(QV_ALLOC(static_cast<size_t>(fw)));
  static constexpr int kPassStart[4] = {0, 4, 2, 1};
  static constexpr int kPassStep[4] = {8, 8, 4, 2};
  int passes = desc.Interlace ? 4 : 1;
  bool ok = true;
  for (int pass = 0; pass < passes && ok; ++pass) {
    int64_t start = desc.Interlace ? kPassStart[pass] : 0, step = desc.Interlace ? kPassStep[pass] : 1;
    for (int64_t fy = start; fy < fh; fy += step) {
      if (DGifGetLine(gif, row, static_cast<int>(fw)) == GIF_ERROR) {
        ok = false;
        break;
      }
      int64_t sy = desc.Top + fy;
      if (map == nullptr || sy < 0 || sy >= gif->SHeight) continue;
      uint8_t* out = screen + static_cast<size_t>(sy) * gif->SWidth * 4;
      for (int64_t fx = 0; fx < fw; ++fx) {
        int64_t sx = desc.Left + fx;
        if (sx < 0 || sx >= gif->SWidth) continue;
        int index = row[fx];
        if (index >= map->ColorCount) {
          ok = false;
          break;
        }
        uint8_t* px = out + sx * 4;
        px[0] = map->Colors[index].Red;
        px[1] = map->Colors[index].Green;
        px[2] = map->Colors[index].Blue;
        px[3] = index == transparent ? 0 : 255;
      }
      if (!ok) break;
    }
  }
  QV_FREE(row);
  return ok;
}

// Transparent pixels take the average colour of the opaque ones around them.
void Bleed(uint8_t* pixels, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = pixels + (static_cast<size_t>(y) * w + x) * 4;
      if (px[3] != 0) continue;
      unsigned sum[3] = {0, 0, 0}, count = 0;
      for (int32_t ny = y - 1; ny <= y + 1; ++ny) {
        for (int32_t nx = x - 1; nx <= x + 1; ++nx) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const uint8_t* n = pixels + (static_cast<size_t>(ny) * w + nx) * 4;
          if (n[3] == 0) continue;
          sum[0] += n[0];
          sum[1] += n[1];
          sum[2] += n[2];
          ++count;
        }
      }
      if (count == 0) continue;
      for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(sum[c] / count);
    }
  }
}

// The first image of the file in a block of the screen's size; null when there is none or
// the file is damaged.
uint8_t* Decode(GifFileType* gif, bool bleed) {
  if (!Image_SizeAllowed(gif->SWidth, gif->SHeight)) return nullptr;
  int transparent = kNoTransparency;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return nullptr;
    if (type == TERMINATE_RECORD_TYPE) return nullptr;  // no image at all
    if (type == EXTENSION_RECORD_TYPE) {
      if (!ReadExtension(gif, &transparent)) return nullptr;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return nullptr;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return nullptr;
    break;
  }
  size_t bytes = static_cast<size_t>(gif->SWidth) * gif->SHeight * 4;
  auto* pixels = static_cast<uint8_t*>(QV_CALLOC(bytes));
  if (!ReadFirstImage(gif, pixels, transparent)) {
    QV_FREE(pixels);
    return nullptr;
  }
  if (bleed) Bleed(pixels, gif->SWidth, gif->SHeight);
  return pixels;
}

}  // namespace

uint8_t* ReadGIF(const void* data, size_t size, int32_t* width, int32_t* height, int32_t, bool bleed) {
  *width = *height = -1;
  if (data == nullptr) return nullptr;
  GifSource source{static_cast<const uint8_t*>(data), size, 0};
  GifFileType* gif = Open(&source);
  if (gif == nullptr) return nullptr;
  uint8_t* pixels = Decode(gif, bleed);
  if (pixels == nullptr) {
    DebugConsole->Output("ReadGIF :: a GIF error occured\n");
  } else {
    *width = gif->SWidth;
    *height = gif->SHeight;
  }
  Close(gif);
  return pixels;
}

bool Image_ProbeGIFSize(const void* data, size_t size, int32_t* width, int32_t* height) {
  if (data == nullptr) return false;
  GifSource source{static_cast<const uint8_t*>(data), size, 0};
  GifFileType* gif = Open(&source);
  if (gif == nullptr) return false;
  *width = gif->SWidth;
  *height = gif->SHeight;
  Close(gif);
  return true;
}
