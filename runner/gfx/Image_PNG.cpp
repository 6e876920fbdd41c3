// Image_PNG: PNG data in memory to RGBA pixels through libpng, and the size probe.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "gfx/Image_Decode.h"

namespace {

// One record per decode; nothing outlives the call but the pixels it answers.
struct PngDecode {
  const uint8_t* data;
  size_t size;
  size_t position;  // next byte the reader hands out
  png_structp png;
  png_infop info;
  png_infop endInfo;
  uint8_t* pixels;
  png_bytep* rows;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* d = static_cast<PngDecode*>(png_get_io_ptr(png));
  if (length > d->size - d->position) png_error(png, "read past the end of the data");
  std::memcpy(out, d->data + d->position, length);
  d->position += length;
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

void Release(PngDecode* d, bool keepPixels) {
  if (d->png != nullptr) png_destroy_read_struct(&d->png, &d->info, &d->endInfo);
  if (d->rows != nullptr) QV_FREE(d->rows);
  if (!keepPixels && d->pixels != nullptr) QV_FREE(d->pixels);
  d->rows = nullptr;
  d->pixels = nullptr;
}

// The libpng calls, kept apart from the caller's frame so that nothing with a destructor
// lies between setjmp and a longjmp. False on any libpng error.
bool DecodeInto(PngDecode* d, int32_t* width, int32_t* height) {
  if (setjmp(png_jmpbuf(d->png))) return false;
  png_set_read_fn(d->png, d, ReadFromMemory);
  png_set_sig_bytes(d->png, 8);
  png_read_info(d->png, d->info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(d->png, d->info, &w, &h, &depth, &colour, nullptr, nullptr, nullptr);
  if (!Image_SizeAllowed(w, h)) return false;

  bool palette = colour == PNG_COLOR_TYPE_PALETTE;
  bool grey = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA;
  bool hasAlpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
  bool paletteAlpha = palette && png_get_valid(d->png, d->info, PNG_INFO_tRNS) != 0;
  // Every layout ends as 8-bit R, G, B, A: 16-bit samples are scaled down and grey samples
  // below 8 bits widened, so that the rows are exactly width x 4 bytes.
  if (depth == 16) png_set_scale_16(d->png);
  if (palette) png_set_expand(d->png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(d->png);
  if (grey) png_set_gray_to_rgb(d->png);
  if (!hasAlpha && !paletteAlpha) png_set_add_alpha(d->png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(d->png);
  png_read_update_info(d->png, d->info);

  size_t rowBytes = png_get_rowbytes(d->png, d->info);
  if (rowBytes != static_cast<size_t>(w) * 4) return false;
  d->pixels = static_cast<uint8_t*>(QV_ALLOC(rowBytes * h));
  d->rows = static_cast<png_bytep*>(QV_ALLOC(sizeof(png_bytep) * h));
  for (png_uint_32 y = 0; y < h; ++y) d->rows[y] = d->pixels + rowBytes * y;
  png_read_image(d->png, d->rows);
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// The image the synchronous path hands out until ReadPNG_Free (main thread only).
uint8_t* g_pHeldPng = nullptr;

}  // namespace

uint8_t* Image_DecodePNG(const void* data, size_t size, int32_t* width, int32_t* height, bool downscale) {
  *width = *height = -1;
  if (data == nullptr || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) {
    DebugConsole->Output("Not a PNG\n");
    return nullptr;
  }
  PngDecode d{static_cast<const uint8_t*>(data), size, 8, nullptr, nullptr, nullptr, nullptr, nullptr};
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (d.png != nullptr) d.info = png_create_info_struct(d.png);
  if (d.info != nullptr) d.endInfo = png_create_info_struct(d.png);
  int32_t w = -1, h = -1;
  if (d.endInfo == nullptr || !DecodeInto(&d, &w, &h)) {
    Release(&d, false);
    DebugConsole->Output("ReadPNG :: a PNG error occured\n");
    return nullptr;
  }
  uint8_t* pixels = d.pixels;
  Release(&d, true);
  Image_Downscale2x2(pixels, &w, &h, downscale);
  *width = w;
  *height = h;
  return pixels;
}

uint8_t* Image_LoadPNG(const void* data, size_t size, int32_t* width, int32_t* height, bool downscale) {
  ReadPNG_Free();
  g_pHeldPng = Image_DecodePNG(data, size, width, height, downscale);
  return g_pHeldPng;
}

void ReadPNG_Free() {
  if (g_pHeldPng != nullptr) QV_FREE(g_pHeldPng);
  g_pHeldPng = nullptr;
}

bool Image_PNGHeaderSize(const void* data, size_t size, int32_t* width, int32_t* height) {
  // The signature, then the IHDR chunk: its length, its type, the width and the height (big-endian).
  constexpr size_t kSignature = 8, kWidthAt = 16, kHeaderEnd = 24;
  const auto* b = static_cast<const uint8_t*>(data);
  if (b == nullptr || size < kHeaderEnd || png_sig_cmp(b, 0, kSignature) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0)
    return false;
  auto word = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); };
  const uint32_t w = word(b + kWidthAt), h = word(b + kWidthAt + 4);
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
  *width = int32_t(w), *height = int32_t(h);
  return true;
}

bool Image_ProbePNGSize(const void* data, size_t size, int32_t* width, int32_t* height) {
  uint8_t* pixels = Image_DecodePNG(data, size, width, height, false);
  if (pixels == nullptr) return false;
  QV_FREE(pixels);
  return true;
}
