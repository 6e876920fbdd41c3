// TexturePacker: PNG images (sprite frames, embedded images) cropped to their non-empty part and
// packed into texture pages, written as PNG page images (TXTR) with one region record each (TPAG).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "datapack/Chunks.h"

namespace datapack {

// One image to pack: 8-bit RGBA rows, top row first.
struct PackImage {
  std::string source;  // where it came from, for error messages
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // Packed whole: positions inside the image (glyph boxes, tiles) stay relative to its region.
  bool uncropped = false;
};

struct PackedTextures {
  std::vector<TexturePageInfo> pages;
  std::vector<TPageEntryInfo> entries;  // entries[i] places images[i]
};

// Largest page side: the runner's largest texture side on the weakest device it supports.
constexpr int32_t kDefaultPageSize = 2048;
// The runner's largest texture side on any device.
constexpr int32_t kLargestPageSize = 16384;

// Reads a PNG file as 8-bit RGBA; false with a reason on failure.
bool ReadPngFile(const std::string& path, PackImage* out, std::string* error);
// Encodes 8-bit RGBA rows as a PNG file image.
std::vector<uint8_t> EncodePngRGBA(int32_t width, int32_t height, const std::vector<uint8_t>& rgba);

// Packs every image onto pages of at most pageSize x pageSize pixels. Each image (unless uncropped) is cropped to the
// rectangle of its pixels with alpha above 0 (an image with none keeps its top-left pixel), so its
// region's target rectangle says where the crop lies in the frame. Throws std::runtime_error
// naming the image's source when it cannot be placed.
PackedTextures PackTextures(const std::vector<PackImage>& images, int32_t pageSize);

}  // namespace datapack
