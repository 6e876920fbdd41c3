// Tiny test images built in memory with the libraries' own encoders (libpng, libjpeg,
// giflib, bzip2) and the runner's "qoif" layout written byte by byte.
#pragma once
#include <bzlib.h>
#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace gfx_test {

using Bytes = std::vector<uint8_t>;

// ---- PNG ----
struct PngImage {
  // The defaults describe a single 8-bit RGBA pixel without interlacing, but rows starts empty and
  // has to be filled to match.
  int width = 1, height = 1;
  int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  int depth = 8;
  bool interlace = false;
  Bytes rows;  // packed rows as libpng takes them (16-bit samples big-endian)
  std::vector<png_color> palette;
  Bytes paletteAlpha;  // tRNS entries of a palette image
};

// libpng calls this for each piece of output. The io pointer is the Bytes handed to
// png_set_write_fn, so the file grows at its end in write order.
inline void PngAppend(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Output goes straight to memory, so there is nothing to flush. Passing null instead would select
// libpng's default flush, which treats the io pointer as a FILE.
inline void PngFlush(png_structp) {}

inline Bytes EncodePng(const PngImage& image) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  // A libpng error jumps back here, so a failed encode gives an empty result once both structs are
  // freed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Bytes();
  }
  png_set_write_fn(png, &out, PngAppend, PngFlush);
  png_set_IHDR(png, info, image.width, image.height, image.depth, image.colourType,
               image.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette and its alpha must be set before png_write_info, which writes the chunks that
  // precede the image data.
  if (!image.palette.empty())
    png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  if (!image.paletteAlpha.empty())
    png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()), nullptr);
  png_write_info(png, info);
  // The stride comes from the data, not from depth and channels, so packed depths work too: 24
  // bytes over 2 rows gives 12 bytes a row. The height must not be 0, and all rows must be equally
  // long.
  size_t stride = image.rows.size() / static_cast<size_t>(image.height);
  for (int y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.rows.data()) + stride * y;
  // Given all the row pointers in display order, png_write_image runs the Adam7 passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Takes the fields as arguments and passes them on to the struct overload, so both forms encode
// alike.
inline Bytes EncodePng(int width, int height, int colourType, int depth, bool interlace, Bytes rows,
                       std::vector<png_color> palette = {}, Bytes paletteAlpha = {}) {
  PngImage image;
  image.width = width;
  image.height = height;
  image.colourType = colourType;
  image.depth = depth;
  image.interlace = interlace;
  image.rows = std::move(rows);
  image.palette = std::move(palette);
  image.paletteAlpha = std::move(paletteAlpha);
  return EncodePng(image);
}

// ---- JPEG ----
// components 1 (grey), 3 (RGB) or 4 (CMYK); quality 100.
// progressive: the image in several scans (the library's simple progression).
inline Bytes EncodeJpeg(int width, int height, int components, const Bytes& samples, bool progressive = false) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  // The error manager must be in place before jpeg_create_compress, which can already report
  // errors. Its default fatal handler exits the process, so there is no empty result as with
  // EncodePng.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // A null buffer of size 0 makes jpeg_mem_dest allocate and grow the memory itself.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults are chosen from in_color_space, so this follows the input fields; it must also
  // come before the quality and progression calls, whose settings it would reset.
  jpeg_set_defaults(&cinfo);
  // Quality 100 is still not lossless: RGB input is stored by default as YCbCr with subsampled
  // chroma, so decoded colours can differ slightly.
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, which ends the loop. With width 2 and 3
    // components, row 1 starts at byte 6.
    JSAMPROW row = const_cast<JSAMPROW>(samples.data()) + static_cast<size_t>(cinfo.next_scanline) * width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // buffer and size are final only after jpeg_finish_compress, so the copy waits until here.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

// ---- GIF ----
struct GifFrame {
  int left = 0, top = 0, width = 1, height = 1;
  bool interlace = false;
  // Empty means the frame has no colour table of its own. GifMakeMapObject only accepts a
  // power-of-two number of colours from 2 up, and gives null otherwise.
  std::vector<GifColorType> localMap;
  Bytes raster;          // width x height indexes, rows in display order
  int transparent = -1;  // graphics-control transparent index, or -1 for no block
};
struct GifImage {
  int width = 1, height = 1;
  std::vector<GifColorType> globalMap;
  std::vector<GifFrame> frames;
};

// giflib compares the returned count with the requested one, so the full length reports success.
inline int GifAppend(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

inline Bytes EncodeGif(const GifImage& image) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifAppend, &error);
  // Selects GIF89a, the version that has graphics control blocks. It must precede
  // EGifPutScreenDesc, which writes the version.
  EGifSetGifVersion(gif, true);
  auto table = [](const std::vector<GifColorType>& colours) {
    return colours.empty() ? nullptr : GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  };
  ColorMapObject* global = table(image.globalMap);
  EGifPutScreenDesc(gif, image.width, image.height, 8, 0, global);
  // giflib keeps its own copy of the map, so this one can go at once; freeing null is allowed.
  GifFreeMapObject(global);
  for (const GifFrame& f : image.frames) {
    // The block applies to the image that follows, so it is written before the descriptor. Index 0
    // is a valid transparent colour, hence -1 for none.
    if (f.transparent >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = f.transparent;
      GifByteType bytes[4];
      EGifGCBToExtension(&gcb, bytes);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes);
    }
    ColorMapObject* local = table(f.localMap);
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local);
    GifFreeMapObject(local);
    // Interlaced frames are written in pass order: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
    static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    // Each row is written exactly once in either mode. An interlaced frame of height 5 gives rows
    // 0, then 4, then 2, then 1 and 3.
    for (int pass = 0; pass < (f.interlace ? 4 : 1); ++pass)
      for (int y = f.interlace ? kStart[pass] : 0; y < f.height; y += f.interlace ? kStep[pass] : 1)
        EGifPutLine(gif, const_cast<GifByteType*>(f.raster.data()) + static_cast<size_t>(y) * f.width, f.width);
  }
  // Closing writes the GIF trailer, so out is complete only after this call.
  EGifCloseFile(gif, &error);
  return out;
}

// ---- qoif / qoz2 ----
inline void PutU16(Bytes& b, uint32_t v) {
  // Low byte first; bits above the sixteenth are dropped, so 65536 would be written as 0.
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 0x716F6966 comes out as the bytes 66 69 6F 71.
inline void PutU32(Bytes& b, uint32_t v) {
  PutU16(b, v & 0xFFFF);
  PutU16(b, v >> 16);
}
// The header takes 12 bytes (4 + 2 + 2 + 4) and the stream follows unchanged.
inline Bytes Qoif(uint32_t width, uint32_t height, const Bytes& stream) {
  Bytes b;
  PutU32(b, 0x716F6966);
  PutU16(b, width);
  PutU16(b, height);
  PutU32(b, 0);
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}
// A "qoz2" container of a packed image; the header's size is the packed image's own
// unless given.
inline Bytes Qoz2(uint32_t width, uint32_t height, const Bytes& image, int64_t statedSize = -1) {
  // bzip2 asks for room for the input plus 1% and 600 bytes; twice the size plus 600 covers that
  // even for empty input.
  std::vector<char> packed(image.size() * 2 + 600);
  unsigned int packedLength = static_cast<unsigned int>(packed.size());
  // packedLength goes in as the capacity and comes back as the number of bytes used.
  BZ2_bzBuffToBuffCompress(packed.data(), &packedLength, reinterpret_cast<char*>(const_cast<uint8_t*>(image.data())),
                           static_cast<unsigned int>(image.size()), 9, 0, 0);
  Bytes b;
  PutU32(b, 0x716F7A32);
  PutU16(b, width);
  PutU16(b, height);
  // A stated size may disagree with the image. The 64-bit parameter leaves the whole unsigned
  // 32-bit range available beside the negative marker.
  PutU32(b, statedSize < 0 ? static_cast<uint32_t>(image.size()) : static_cast<uint32_t>(statedSize));
  b.insert(b.end(), packed.begin(), packed.begin() + packedLength);
  return b;
}

// RGBA pixels written as a list of 4-byte groups.
inline Bytes Rgba(std::initializer_list<std::initializer_list<int>> pixels) {
  // The groups are simply flattened and their length is not checked. Values keep their low 8 bits,
  // so -1 becomes 255.
  Bytes b;
  for (const auto& p : pixels)
    for (int v : p) b.push_back(static_cast<uint8_t>(v));
  return b;
}

}  // namespace gfx_test
