// TexturePacker: crops images to their non-empty part and packs them onto texture pages by shelves.
#include "datapack/TexturePacker.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace datapack {

namespace {

// Empty pixels between regions, so that filtered sampling at a region's edge never reaches its
// neighbour.
constexpr int32_t kRegionGap = 2;
// Region and frame sizes are 16-bit fields of the page entry.
constexpr int32_t kLargestFrameSide = 32767;

// A rectangle inside an image, in that image's pixels. The defaults describe the top-left pixel
// alone, the answer for an image with nothing drawn, so a crop's sides are at least 1 and each
// image gets a region.
struct Crop {
  int32_t x = 0, y = 0, w = 1, h = 1;
};

Crop NonEmptyPart(const PackImage& image) {
  // The bounds start inverted, so the first drawn pixel sets all four. right is still -1 after the
  // scan only when no pixel has alpha above 0. Drawn pixels in columns 3 to 5 give x = 3 and w = 5
  // - 3 + 1 = 3.
  int32_t left = image.width, top = image.height, right = -1, bottom = -1;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x)
      if (image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4 + 3] != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return Crop{};  // nothing drawn: one transparent pixel stands for the frame
  return Crop{left, top, right - left + 1, bottom - top + 1};
}

// A row of regions with the same top edge y. x is the next free column with the gap already
// counted, and height is that of the region that opened the shelf.
struct Shelf {
  int32_t y, height, x;
};

struct Page {
  std::vector<Shelf> shelves;
  // Top of the next shelf, with the gap under the last one counted. The extent below leaves
  // trailing gaps out, so a page image ends at its outermost regions.
  int32_t nextY = 0;
  int32_t width = 0, height = 0;  // extent of the placed regions
  std::vector<size_t> images;
};

// Places a w x h region on the page: on a shelf that has room, else on a new shelf below.
bool Place(Page& page, int32_t w, int32_t h, int32_t pageSize, int32_t* x, int32_t* y) {
  for (Shelf& s : page.shelves) {
    // The gap is not part of this test, so a region may end exactly at the page's side. With
    // pageSize 100 and s.x 62, a region 38 wide fits and moves s.x to 102, after which the shelf
    // takes nothing more.
    if (h <= s.height && s.x + w <= pageSize) {
      *x = s.x;
      *y = s.y;
      s.x += w + kRegionGap;
      return true;
    }
  }
  // On false the page and the output position are unchanged, so the caller can go on to another
  // page.
  if (page.nextY + h > pageSize) return false;
  page.shelves.push_back(Shelf{page.nextY, h, w + kRegionGap});
  *x = 0;
  *y = page.nextY;
  page.nextY += h + kRegionGap;
  return true;
}

}  // namespace

bool ReadPngFile(const std::string& path, PackImage* out, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  bool ok = png_image_begin_read_from_stdio(&image, file) != 0;
  // The size comes from the header, so an oversized image is turned away before its pixel buffer
  // is allocated.
  if (ok && (image.width > uint32_t(kLargestFrameSide) || image.height > uint32_t(kLargestFrameSide))) {
    *error = path + ": " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             " is larger than the " + std::to_string(kLargestFrameSide) + " pixels a frame side can hold";
    png_image_free(&image);
    std::fclose(file);
    return false;
  }
  if (ok) {
    // Set before PNG_IMAGE_SIZE, which works out the buffer size from it (4 bytes a pixel here),
    // and before the final read, which converts the file's own pixel layout to it.
    image.format = PNG_FORMAT_RGBA;
    out->source = path;
    out->width = int32_t(image.width);
    out->height = int32_t(image.height);
    out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
    // A failed decode leaves out already resized and perhaps partly filled, so its contents count
    // only when true is returned.
    ok = png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
  }
  if (!ok) *error = path + ": not a readable PNG image (" + image.message + ")";
  png_image_free(&image);
  std::fclose(file);
  return ok;
}

std::vector<uint8_t> EncodePngRGBA(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.format = PNG_FORMAT_RGBA;
  // The first call passes no buffer and only learns the size needed; the second fills a buffer of
  // that size and sets size to the bytes written, to which out is then trimmed.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(std::string("cannot encode a texture page: ") + image.message);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error(std::string("cannot encode a texture page: ") + image.message);
  out.resize(size);
  return out;
}

PackedTextures PackTextures(const std::vector<PackImage>& images, int32_t pageSize) {
  std::vector<Crop> crops;
  for (const PackImage& image : images) {
    if (image.width <= 0 || image.height <= 0 || image.width > kLargestFrameSide || image.height > kLargestFrameSide)
      throw std::runtime_error(image.source + ": an image must be 1 to " + std::to_string(kLargestFrameSide) +
                               " pixels on each side");
    crops.push_back(image.uncropped ? Crop{0, 0, image.width, image.height} : NonEmptyPart(image));
  }
  // Tallest first keeps the shelves full.
  std::vector<size_t> order(images.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Indexes are sorted, not images, so entries keep the caller's order. The stable sort makes the
  // layout repeatable for equal sizes. As heights never grow along this order, a region is never
  // taller than a shelf already open, and only the width decides whether it fits there.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return crops[a].h != crops[b].h ? crops[a].h > crops[b].h : crops[a].w > crops[b].w;
  });

  PackedTextures out;
  out.entries.resize(images.size());
  std::vector<Page> pages;
  for (size_t i : order) {
    const Crop& c = crops[i];
    // Because of this check the Place call on a new page can ignore its result: a region no larger
    // than the page fits at its corner.
    if (c.w > pageSize || c.h > pageSize)
      throw std::runtime_error(images[i].source + ": its drawn part (" + std::to_string(c.w) + " x " +
                               std::to_string(c.h) + ") does not fit a " + std::to_string(pageSize) + " x " +
                               std::to_string(pageSize) + " texture page");
    int32_t x = 0, y = 0;
    // First fit: the search starts at the first page for each image, so small regions fill room
    // left on earlier pages.
    size_t p = 0;
    while (p < pages.size() && !Place(pages[p], c.w, c.h, pageSize, &x, &y)) ++p;
    if (p == pages.size()) {
      pages.emplace_back();
      Place(pages.back(), c.w, c.h, pageSize, &x, &y);
    }
    Page& page = pages[p];
    page.width = std::max(page.width, x + c.w);
    page.height = std::max(page.height, y + c.h);
    page.images.push_back(i);
    TPageEntryInfo& e = out.entries[i];
    e.x = int16_t(x);
    e.y = int16_t(y);
    // Regions are not scaled, so target and region sizes are equal. A 64 x 64 frame drawn only in
    // columns 10 to 29 and rows 20 to 59 gets width 20, height 40, targetX 10 and targetY 20, with
    // the frame size still 64 x 64.
    e.width = e.targetWidth = int16_t(c.w);
    e.height = e.targetHeight = int16_t(c.h);
    e.targetX = int16_t(c.x);
    e.targetY = int16_t(c.y);
    e.frameWidth = int16_t(images[i].width);
    e.frameHeight = int16_t(images[i].height);
    e.page = int16_t(p);
  }

  // Pixels are copied only after the last placement, because page.width is the row stride and can
  // grow with each region placed. Rows are copied one by one since image and page strides differ.
  for (const Page& page : pages) {
    std::vector<uint8_t> rgba(size_t(page.width) * size_t(page.height) * 4, 0);
    for (size_t i : page.images) {
      const TPageEntryInfo& e = out.entries[i];
      const PackImage& image = images[i];
      for (int32_t row = 0; row < e.height; ++row)
        std::memcpy(&rgba[(size_t(e.y + row) * size_t(page.width) + size_t(e.x)) * 4],
                    &image.rgba[(size_t(e.targetY + row) * size_t(image.width) + size_t(e.targetX)) * 4],
                    size_t(e.width) * 4);
    }
    TexturePageInfo info;
    info.width = uint32_t(page.width);
    info.height = uint32_t(page.height);
    info.image = EncodePngRGBA(page.width, page.height, rgba);
    out.pages.push_back(std::move(info));
  }
  return out;
}

}  // namespace datapack
