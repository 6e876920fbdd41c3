// Image_Decode: what every decoder shares: size limits, "RAW " pages, identification by the
// first bytes, halving for the texture scale and the decode jobs.
#include "gfx/Image_Decode.h"

#include <cstring>

#include "core/JobManager.h"
#include "core/Memory_Manager.h"

// Checks, identifies and halves images, and runs decodes on the job system. The Async functions go
// through QueueDecode, which puts the request into a heap block, and RunDecodeJob later calls the
// decoder chosen at compile time, frees the block and hands the pixels to the callback. This scale
// is the state shared between threads; it is read with relaxed order because it stands alone and
// guards no other data.
std::atomic<int32_t> g_ImageTextureScale{1};

// Only the area is limited, not each side: 16384 x 16384 and 32768 x 8192 both just fit, while
// 16385 x 16384 is refused.
bool Image_SizeAllowed(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return false;
  // Both factors fit in 31 bits, so the product cannot wrap in 64.
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 <= kImageMaxPixelBytes;
}

namespace {

// Built byte by byte, so neither the alignment of p nor the machine's byte order matters. Four
// bytes must be readable.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

// Copies nothing: out->pixels points into data and is valid only as long as data is. On failure
// out is not written.
bool Image_ReadRaw(const void* data, size_t size, RawImage* out) {
  constexpr size_t kRawHeaderBytes = 16;
  const auto* b = static_cast<const uint8_t*>(data);
  if (b == nullptr || size < kRawHeaderBytes || std::memcmp(b, "RAW ", 4) != 0) return false;
  uint32_t w = ReadU32(b + 4), h = ReadU32(b + 8), kind = ReadU32(b + 12);
  if (!Image_SizeAllowed(w, h)) return false;
  uint64_t bytesPerPixel = kind == 1 ? 2 : 4;
  // The earlier size test keeps the subtraction from wrapping. A 2 x 2 image needs 16 pixel bytes,
  // or 8 with kind 1, so at least 32 or 24 in all; extra bytes at the end are accepted.
  if (uint64_t{w} * h * bytesPerPixel > size - kRawHeaderBytes) return false;
  out->width = static_cast<int32_t>(w);
  out->height = static_cast<int32_t>(h);
  out->kind = kind;
  out->pixels = b + kRawHeaderBytes;
  return true;
}

// Looks at the signature alone, so a known kind does not mean the rest will decode. Each
// comparison is guarded by its own length, which lets short data fall through to kUnknown.
ImageKind Image_Identify(const void* data, size_t size) {
  const auto* b = static_cast<const uint8_t*>(data);
  if (b == nullptr) return ImageKind::kUnknown;
  if (size >= 8 && std::memcmp(b, kPngSignature, 8) == 0) return ImageKind::kPNG;
  if (size >= 4 && std::memcmp(b, "RAW ", 4) == 0) return ImageKind::kRaw;
  if (size >= 4 && std::memcmp(b, "GIF8", 4) == 0) return ImageKind::kGIF;
  // The magics "qoif" and "qoz2" appear with their bytes in reverse order.
  if (size >= 4 && (std::memcmp(b, "fioq", 4) == 0 || std::memcmp(b, "2zoq", 4) == 0)) return ImageKind::kQOI;
  if (size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::kJPEG;
  return ImageKind::kUnknown;
}

void Image_Downscale2x2(uint8_t* pixels, int32_t* width, int32_t* height, bool downscale) {
  int32_t scale = downscale ? g_ImageTextureScale.load(std::memory_order_relaxed) : 1;
  int32_t w = *width, h = *height;
  if (pixels == nullptr) return;
  // Each pass halves both sides and the scale: scale 4 takes 8 x 6 to 4 x 3 and then 2 x 1. A
  // scale of 3 gives one pass, and an odd last row or column is dropped.
  while (scale >= 2 && w >= 2 && h >= 2) {
    int32_t nw = w / 2, nh = h / 2;
    // Output row y only reads source rows 2y and 2y + 1, which lie at or after it: in place is safe.
    for (int32_t y = 0; y < nh; ++y) {
      const uint8_t* r0 = pixels + static_cast<size_t>(2 * y) * w * 4;
      const uint8_t* r1 = r0 + static_cast<size_t>(w) * 4;
      // Output rows are packed at the new width, so the image ends up at the start of the same
      // block, which keeps its size.
      uint8_t* out = pixels + static_cast<size_t>(y) * nw * 4;
      for (int32_t x = 0; x < nw; ++x) {
        for (int c = 0; c < 4; ++c) {
          // The average rounds down: 10, 11, 11 and 11 add up to 43 and give 10.
          unsigned sum = r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c];
          out[4 * x + c] = static_cast<uint8_t>(sum / 4);
        }
      }
    }
    w = nw;
    h = nh;
    scale /= 2;
  }
  *width = w;
  *height = h;
}

// ---- decode jobs ----

namespace {

enum class JobKind { kPNG, kQOI, kGIF, kJPEG };

// One instantiation per kind gives the job system a plain function to call, with no kind stored in
// the job.
template <JobKind K>
void RunDecodeJob(void* data) {
  auto* job = static_cast<ImageDecodeJob*>(data);
  int32_t w = -1, h = -1;
  uint8_t* pixels = nullptr;
  bool flag = false;
  switch (K) {
    case JobKind::kPNG: pixels = Image_DecodePNG(job->data, job->size, &w, &h, job->downscale); break;
    // This decoder takes no downscale argument, so the wish is passed on to the callback instead.
    case JobKind::kQOI: pixels = Image_DecodeQOI(job->data, job->size, &w, &h); flag = job->downscale; break;
    case JobKind::kGIF: pixels = ReadGIF(job->data, job->size, &w, &h, 0, true); break;
    case JobKind::kJPEG: pixels = ReadJPEG(job->data, job->size, &w, &h); flag = job->downscale; break;
  }
  if (pixels == nullptr) w = h = -1;
  // The callback and its argument are copied out because the job block is freed before the call.
  ImageDecodeCallback callback = job->callback;
  void* user = job->user;
  QV_FREE(job);
  callback(pixels, w, h, user, flag);
}

// Only the pointer to the data goes into the job, not the bytes. True means queued; a failed
// decode shows up later in the callback.
template <JobKind K>
bool QueueDecode(const void* data, size_t size, ImageDecodeCallback cb, void* user, int32_t token, bool downscale) {
  if (data == nullptr || size == 0 || cb == nullptr || g_pJobManager == nullptr) return false;
  auto* job = static_cast<ImageDecodeJob*>(QV_ALLOC(sizeof(ImageDecodeJob)));
  *job = ImageDecodeJob{data, size, downscale, cb, user};
  g_pJobManager->AddJob(RunDecodeJob<K>, 0, job, token, nullptr, 0, false);
  return true;
}

}  // namespace

bool Image_DecodePNGAsync(const void* d, size_t s, ImageDecodeCallback cb, void* u, int32_t t, bool f) {
  return QueueDecode<JobKind::kPNG>(d, s, cb, u, t, f);
}
bool Image_DecodeQOIAsync(const void* d, size_t s, ImageDecodeCallback cb, void* u, int32_t t, bool f) {
  return QueueDecode<JobKind::kQOI>(d, s, cb, u, t, f);
}
// The downscale flag has no effect for GIF: the job neither halves the image nor passes the flag
// on.
bool Image_DecodeGIFAsync(const void* d, size_t s, ImageDecodeCallback cb, void* u, int32_t t, bool f) {
  return QueueDecode<JobKind::kGIF>(d, s, cb, u, t, f);
}
bool Image_DecodeJPEGAsync(const void* d, size_t s, ImageDecodeCallback cb, void* u, int32_t t, bool f) {
  return QueueDecode<JobKind::kJPEG>(d, s, cb, u, t, f);
}
