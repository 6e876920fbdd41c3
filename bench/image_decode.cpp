// Decoding a 1024 x 1024 PNG and JPEG to RGBA through the runner's decoders, against calling
// libpng and libjpeg directly into a plain buffer (the anchors, run beside them).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "../tests/gfx/image_encoders.h"
#include "core/Code_Args.h"
#include "core/Console.h"
#include "gfx/Image_Decode.h"
#include "ratio_reporter.h"

namespace {

using gfx_test::Bytes;
constexpr int kSide = 1024;

// A photograph-like picture: smooth gradients with some noise, so that neither format
// compresses it to nothing.
Bytes Picture() {
  Bytes rgb(static_cast<size_t>(kSide) * kSide * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      seed = seed * 1664525u + 1013904223u;
      int noise = static_cast<int>(seed >> 28);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kSide + x) * 3];
      p[0] = static_cast<uint8_t>((x >> 2) + noise);
      p[1] = static_cast<uint8_t>((y >> 2) + noise);
      p[2] = static_cast<uint8_t>(((x + y) >> 3) + noise);
    }
  }
  return rgb;
}

const Bytes& Png() {
  static const Bytes png = gfx_test::EncodePng(kSide, kSide, PNG_COLOR_TYPE_RGB, 8, false, Picture());
  return png;
}
const Bytes& Jpeg() {
  static const Bytes jpeg = gfx_test::EncodeJpeg(kSide, kSide, 3, Picture());
  return jpeg;
}

void BM_PngRunner(benchmark::State& state) {
  const Bytes& png = Png();
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    uint8_t* px = Image_DecodePNG(png.data(), png.size(), &w, &h, false);
    benchmark::DoNotOptimize(px);
    Code_Free(px);
  }
}

void BM_PngLibraryDirect(benchmark::State& state) {
  const Bytes& png = Png();
  std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, png.data(), png.size());
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_JpegRunner(benchmark::State& state) {
  const Bytes& jpeg = Jpeg();
  for (auto _ : state) {
    int32_t w = 0, h = 0;
    uint8_t* px = ReadJPEG(jpeg.data(), jpeg.size(), &w, &h);
    benchmark::DoNotOptimize(px);
    Code_Free(px);
  }
}

void BM_JpegLibraryDirect(benchmark::State& state) {
  const Bytes& jpeg = Jpeg();
  std::vector<uint8_t> buffer(static_cast<size_t>(kSide) * kSide * 4);
  uint8_t* out = buffer.data();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = out + static_cast<size_t>(cinfo.output_scanline) * kSide * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_PngRunner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLibraryDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegRunner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibraryDirect)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"PNG decode: runner / libpng directly", "BM_PngRunner", "BM_PngLibraryDirect"},
      {"JPEG decode: runner / libjpeg directly", "BM_JpegRunner", "BM_JpegLibraryDirect"},
  });
}
