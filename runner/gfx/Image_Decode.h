// Image decoding: PNG, GIF, JPEG, "qoif"/"qoz2" and "RAW " data in memory to 32-bit RGBA pixels
// (bytes R, G, B, A, rows from the top), synchronously, as size probes, or on the job system.
//
// Every decoder bounds its input: sizes are checked before any pixel memory is taken, and
// a damaged file answers null pixels with width and height -1. Decoded pixels come from the
// memory manager and belong to the caller (Code_Free), except those of Image_LoadPNG.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// Largest decoded image accepted, in bytes of RGBA pixels (a 16384 x 16384 texture page).
constexpr uint64_t kImageMaxPixelBytes = uint64_t{16384} * 16384 * 4;

// True when width x height RGBA pixels are a size this runner decodes (both at least 1, and
// width x height x 4, computed in 64 bits, within kImageMaxPixelBytes).
bool Image_SizeAllowed(int64_t width, int64_t height);

// The global texture scale (1 at start): texture pages are halved while it is 2 or more.
// The display settings own its value; decode jobs read it without a lock.
extern std::atomic<int32_t> g_ImageTextureScale;

// ---- synchronous decoders ----
// PNG into a new caller-owned block; with the downscale flag the image is halved by the
// global texture scale.
uint8_t* Image_DecodePNG(const void* data, size_t size, int32_t* width, int32_t* height, bool downscale);
// Decodes the data it is given; the pixels stay with the decoder until ReadPNG_Free (a
// later call releases an image its caller did not free).
uint8_t* Image_LoadPNG(const void* data, size_t size, int32_t* width, int32_t* height, bool downscale);
void ReadPNG_Free();
uint8_t* Image_DecodeQOI(const void* data, size_t size, int32_t* width, int32_t* height);
// Only the first image is decoded; with bleed, transparent pixels take their neighbours' colour.
uint8_t* ReadGIF(const void* data, size_t size, int32_t* width, int32_t* height, int32_t unused, bool bleed);
// A fatal JPEG error is also reported as a runtime error with the library's message.
uint8_t* ReadJPEG(const void* data, size_t size, int32_t* width, int32_t* height);

// "RAW " image: four little-endian u32 (magic, width, height, kind), pixels from byte 16.
struct RawImage {
  int32_t width;
  int32_t height;
  uint32_t kind;          // 1: 16 bits a pixel; anything else 32
  const uint8_t* pixels;  // inside the data
};
// False unless the header is whole, the size allowed and every pixel inside the data.
bool Image_ReadRaw(const void* data, size_t size, RawImage* out);

// Which decoder the first bytes ask for.
enum class ImageKind { kUnknown, kRaw, kPNG, kGIF, kJPEG, kQOI };
ImageKind Image_Identify(const void* data, size_t size);

// ---- size probes: true with the image's size ----
bool Image_ProbePNGSize(const void* data, size_t size, int32_t* width, int32_t* height);
// The size a PNG's header claims, read without decoding anything (the probe above decodes the image).
bool Image_PNGHeaderSize(const void* data, size_t size, int32_t* width, int32_t* height);
bool Image_ProbeQOISize(const void* data, size_t size, int32_t* width, int32_t* height);
bool Image_ProbeGIFSize(const void* data, size_t size, int32_t* width, int32_t* height);
bool Image_ProbeJPEGSize(const void* data, size_t size, int32_t* width, int32_t* height);

// Halves the image in place in 2 x 2 blocks while the scale is 2 or more and both sides are
// at least 2 (scale = the global texture scale when the flag is set, else 1).
void Image_Downscale2x2(uint8_t* pixels, int32_t* width, int32_t* height, bool downscale);

// ---- decodes on the job system ----
// Runs on the worker thread. Failures give null pixels and width and height -1. The flag
// passed is the request's downscale flag for QOI and JPEG (left to the receiver) and false
// for PNG (already applied) and GIF.
using ImageDecodeCallback = void (*)(uint8_t* pixels, int32_t width, int32_t height, void* user, bool downscale);
struct ImageDecodeJob {
  const void* data;
  size_t size;
  bool downscale;
  ImageDecodeCallback callback;
  void* user;
};
// False (nothing queued) for null data, size 0, a null callback or no job system. The data
// must stay valid until the callback has run.
bool Image_DecodePNGAsync(const void* data, size_t size, ImageDecodeCallback cb, void* user, int32_t token, bool downscale);
bool Image_DecodeQOIAsync(const void* data, size_t size, ImageDecodeCallback cb, void* user, int32_t token, bool downscale);
bool Image_DecodeGIFAsync(const void* data, size_t size, ImageDecodeCallback cb, void* user, int32_t token, bool downscale);
bool Image_DecodeJPEGAsync(const void* data, size_t size, ImageDecodeCallback cb, void* user, int32_t token, bool downscale);
