// Image_WritePNG: surfaces, the screen and sprites saved as PNG files through libpng.
#include "gfx/Image_WritePNG.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/LoadSave.h"
#include "data/LoadSaveFOpen.h"
#include "data/Support_FileM.h"

namespace {

// Encodes an RGBA pixel block as a PNG through libpng and stores it with the LoadSave file calls.
// write_png_file creates the folder, opens the file and hands over to WriteStages, which runs
// output setup, header, rows and end in that order and stops at the first failure. The stages
// share one PngWrite, so whatever they allocated can still be found after a libpng error has
// jumped out of them. Cleanup therefore sits in write_png_file alone and runs on success and
// failure alike.
struct PngWrite {
  png_structp png;
  png_infop info;
  LoadSaveFile* file;
  png_bytep* rows;
};

void WriteToFile(png_structp png, png_bytep bytes, size_t length) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
  // LoadSave_fwrite counts in int32_t, so a longer block is refused before the cast could change
  // its length. A short write raises a libpng error, which jumps back to the stage that is
  // running.
  if (length > INT32_MAX || LoadSave_fwrite(bytes, 1, static_cast<int32_t>(length), w->file) != static_cast<int32_t>(length))
    png_error(png, "write failed");
}
// Must be passed even though it does nothing: given a null flush function, libpng falls back to
// its own, which treats the io pointer as a FILE*.
void FlushNothing(png_structp) {}

[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Each stage arms the error return itself and says which stage failed.
bool SetUpOutput(PngWrite* w) {
  // The jump target is only valid while the function that called setjmp is still running, so the
  // buffer has to be set again in each stage.
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_set_write_fn(w->png, w, WriteToFile, FlushNothing);
  return true;
}
bool WriteHeader(PngWrite* w, int32_t width, int32_t height) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_set_IHDR(w->png, w->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w->png, w->info);
  return true;
}
bool WriteRows(PngWrite* w, const uint8_t* pixels, int32_t width, int32_t height) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  // Kept in the shared record and not in a local, because a jump out of png_write_image would lose
  // a local pointer; write_png_file frees it.
  w->rows = static_cast<png_bytep*>(QV_ALLOC(sizeof(png_bytep) * static_cast<size_t>(height)));
  for (int32_t y = 0; y < height; ++y)
    w->rows[y] = const_cast<png_bytep>(pixels) + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
  png_write_image(w->png, w->rows);
  return true;
}
bool WriteEnd(PngWrite* w) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_write_end(w->png, nullptr);
  return true;
}

bool WriteStages(PngWrite* w, const uint8_t* pixels, int32_t width, int32_t height) {
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (w->png == nullptr) {
    DebugConsole->Output("[write_png_file] png_create_write_struct failed\n");
    return false;
  }
  w->info = png_create_info_struct(w->png);
  if (w->info == nullptr) {
    DebugConsole->Output("[write_png_file] png_create_info_struct failed\n");
    return false;
  }
  if (!SetUpOutput(w)) {
    DebugConsole->Output("[write_png_file] Error during init_io\n");
    return false;
  }
  // A size libpng refuses fails in the header stage; rows are only built for a valid one.
  if (!WriteHeader(w, width, height)) {
    DebugConsole->Output("[write_png_file] Error during writing header\n");
    return false;
  }
  if (pixels == nullptr || !WriteRows(w, pixels, width, height)) {
    DebugConsole->Output("[write_png_file] Error during writing bytes");
    return false;
  }
  if (!WriteEnd(w)) {
    DebugConsole->Output("[write_png_file] Error during end of write");
    return false;
  }
  return true;
}

}  // namespace

int write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height) {
  char path[kLoadSavePathMax];
  // The resolved path serves only to create the folder; the file itself is opened by the name as
  // given.
  if (name == nullptr || LoadSave_ResolveSavePath(path, sizeof(path), name) != 0 || path[0] == 0) return 0;
  char* slash = std::strrchr(path, '/');
  char* backslash = std::strrchr(path, '\\');
  // The later of the two separators ends the folder: "a/b\c.png" gives "a/b".
  if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
  if (slash != nullptr) {
    *slash = 0;
    Directory_CreatePath(path);
  }
  PngWrite w{nullptr, nullptr, LoadSave_fopen(name, "wb"), nullptr};
  if (w.file == nullptr) return 0;
  bool ok = WriteStages(&w, pixels, width, height);
  if (w.rows != nullptr) QV_FREE(w.rows);
  if (w.png != nullptr) png_destroy_write_struct(&w.png, w.info != nullptr ? &w.info : nullptr);
  // Closing writes the contents to the save area; a failed save is a failed write.
  if (!LoadSave_fclose(w.file)) ok = false;
  return ok ? 1 : 0;
}
