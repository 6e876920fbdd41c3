// Image_JPEG: JPEG data in memory to RGBA pixels through libjpeg, and the size probe.
//
// Library errors come back through setjmp into the routine that called the library, which
// frees what it took; nothing unwinds through the library's frames.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "gfx/Image_Decode.h"

namespace {

struct JpegErrors {
  jpeg_error_mgr base;  // first: the library sees only this
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JPEG_ErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  cinfo->err->format_message(cinfo, errors->message);
  longjmp(errors->jump, 1);
}

void OutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  cinfo->err->format_message(cinfo, text);
  DebugConsole->Output("%s\n", text);
}

// The data is the whole input: at its end the source reports a suspension, never a
// buffer refilled with nothing, so truncated data ends the decode instead of looping.
void InitSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr) { return FALSE; }
void SkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  size_t skip = static_cast<size_t>(count);
  if (skip > src->bytes_in_buffer) skip = src->bytes_in_buffer;
  src->next_input_byte += skip;
  src->bytes_in_buffer -= skip;
}
void TermSource(j_decompress_ptr) {}

struct JpegDecode {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  jpeg_source_mgr source;
  uint8_t* pixels;
  bool created;
};

void Begin(JpegDecode* d, const void* data, size_t size) {
  d->cinfo.err = jpeg_std_error(&d->errors.base);
  d->errors.base.error_exit = JPEG_ErrorExit;
  d->errors.base.output_message = OutputMessage;
  d->errors.message[0] = 0;
  d->source.next_input_byte = static_cast<const JOCTET*>(data);
  d->source.bytes_in_buffer = size;
  d->source.init_source = InitSource;
  d->source.fill_input_buffer = FillInputBuffer;
  d->source.skip_input_data = SkipInputData;
  d->source.resync_to_restart = jpeg_resync_to_restart;
  d->source.term_source = TermSource;
}

// Reads the header, skipping streams of tables only; false on a suspension (no image).
bool ReadHeader(JpegDecode* d) {
  for (;;) {
    int rc = jpeg_read_header(&d->cinfo, FALSE);
    if (rc == JPEG_HEADER_OK) return true;
    if (rc != JPEG_HEADER_TABLES_ONLY || d->source.bytes_in_buffer == 0) return false;
  }
}

// The library calls of a decode; false on a refusal or a library error (message set).
bool DecodeInto(JpegDecode* d, int32_t* width, int32_t* height) {
  if (setjmp(d->errors.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->cinfo.src = &d->source;
  if (!ReadHeader(d)) return false;
  // Converted by the library straight into 4 bytes a pixel; colour spaces it cannot turn
  // into RGB (CMYK, YCCK) are refused.
  switch (d->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: break;
    default: return false;
  }
  d->cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(&d->cinfo);
  if (!Image_SizeAllowed(d->cinfo.output_width, d->cinfo.output_height)) return false;
  if (!jpeg_start_decompress(&d->cinfo)) return false;
  if (d->cinfo.output_components != 4) return false;
  uint32_t w = d->cinfo.output_width, h = d->cinfo.output_height;
  size_t stride = static_cast<size_t>(w) * 4;
  d->pixels = static_cast<uint8_t*>(QV_ALLOC(stride * h));
  while (d->cinfo.output_scanline < h) {
    JSAMPROW row = d->pixels + stride * d->cinfo.output_scanline;
    if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) return false;
  }
  // A missing end marker after the last row costs nothing: the image is whole.
  jpeg_finish_decompress(&d->cinfo);
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

bool ProbeInto(JpegDecode* d, int32_t* width, int32_t* height) {
  if (setjmp(d->errors.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->cinfo.src = &d->source;
  if (!ReadHeader(d)) return false;
  jpeg_calc_output_dimensions(&d->cinfo);
  *width = static_cast<int32_t>(d->cinfo.output_width);
  *height = static_cast<int32_t>(d->cinfo.output_height);
  return true;
}

void End(JpegDecode* d) {
  if (d->created) jpeg_destroy_decompress(&d->cinfo);
  d->created = false;
}

}  // namespace

uint8_t* ReadJPEG(const void* data, size_t size, int32_t* width, int32_t* height) {
  *width = *height = -1;
  if (data == nullptr || size == 0) return nullptr;
  JpegDecode d{};
  Begin(&d, data, size);
  int32_t w = -1, h = -1;
  bool ok = DecodeInto(&d, &w, &h);
  End(&d);
  if (!ok) {
    if (d.pixels != nullptr) QV_FREE(d.pixels);
    // A fatal library error is a runtime error with its message, raised only now that
    // everything the decode took has been released.
    if (d.errors.message[0] != 0) {
      DebugConsole->Output("%s\n", d.errors.message);
      Code_ReportText(d.errors.message);
    }
    return nullptr;
  }
  *width = w;
  *height = h;
  return d.pixels;
}

bool Image_ProbeJPEGSize(const void* data, size_t size, int32_t* width, int32_t* height) {
  if (data == nullptr || size == 0) return false;
  JpegDecode d{};
  Begin(&d, data, size);
  bool ok = ProbeInto(&d, width, height);
  End(&d);
  return ok;
}
