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

// The data is the whole input. The library reads ahead of the rows it returns, so at the end of
// the data it asks for more even when every row is there: the source then supplies an end marker
// once, as the library's own readers do, which ends the image; asked again, it reports a
// suspension, never a buffer refilled with nothing, so the decode ends instead of looping.
// Rows the marker cut off come with a warning, counted from the moment it was supplied.
struct MemorySource {
  jpeg_source_mgr base;  // first: the library sees only this
  bool endSupplied;
  long warningsAtEnd;
};
constexpr JOCTET kEndMarker[] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
  if (src->endSupplied) return FALSE;
  src->endSupplied = true;
  src->warningsAtEnd = cinfo->err->num_warnings;
  src->base.next_input_byte = kEndMarker;
  src->base.bytes_in_buffer = sizeof kEndMarker;
  return TRUE;
}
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
  MemorySource source;
  uint8_t* pixels;
  bool created;
};

void Begin(JpegDecode* d, const void* data, size_t size) {
  d->cinfo.err = jpeg_std_error(&d->errors.base);
  d->errors.base.error_exit = JPEG_ErrorExit;
  d->errors.base.output_message = OutputMessage;
  d->errors.message[0] = 0;
  jpeg_source_mgr& src = d->source.base;
  src.next_input_byte = static_cast<const JOCTET*>(data);
  src.bytes_in_buffer = size;
  src.init_source = InitSource;
  src.fill_input_buffer = FillInputBuffer;
  src.skip_input_data = SkipInputData;
  src.resync_to_restart = jpeg_resync_to_restart;
  src.term_source = TermSource;
  d->source.endSupplied = false;
  d->source.warningsAtEnd = 0;
}

// Reads the header, skipping streams of tables only; false on a suspension (no image).
bool ReadHeader(JpegDecode* d) {
  for (;;) {
    int rc = jpeg_read_header(&d->cinfo, FALSE);
    if (rc == JPEG_HEADER_OK) return true;
    if (rc != JPEG_HEADER_TABLES_ONLY || d->source.base.bytes_in_buffer == 0) return false;
  }
}

// The library calls of a decode; false on a refusal or a library error (message set).
bool DecodeInto(JpegDecode* d, int32_t* width, int32_t* height) {
  if (setjmp(d->errors.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->cinfo.src = &d->source.base;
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
  // Data that ran out before the last row had its rows filled in after the supplied end marker,
  // with a warning: such an image is cut short, not whole.
  if (d->source.endSupplied && d->cinfo.err->num_warnings > d->source.warningsAtEnd) return false;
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
  d->cinfo.src = &d->source.base;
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
