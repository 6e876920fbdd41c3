// Function_Gif: the GIF recording builtins and their registrar: a recording of a fixed size
// takes the current pixels of rgba8 surfaces as frames and is finished into the save area or
// into a new buffer.
#include "gfx/Function_Gif.h"

#include <cstdint>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "gfx/Gif_Recorder.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"

using builtins::SetReal;

namespace {

constexpr int32_t kBufferAlignment = 1;

// gif_open(width, height [, background colour 0xBBGGRR]).
void F_GifOpen(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 2) {
    Code_ReportError("gif_open: must specify dimensions for gif");
    return;
  }
  const int32_t width = Code_GetArgInt32(args, 0), height = Code_GetArgInt32(args, 1);
  const bool hasBackground = argc >= 3;
  const uint32_t background = hasBackground ? uint32_t(Code_GetArgInt32(args, 2)) : 0;
  SetReal(result, GifRecorder_Open(width, height, hasBackground, background));
}

// gif_add_surface(gif, surface, delay [, x, y [, quantisation]]): 0, or -1 when no frame could be
// prepared (unknown gif, missing surface, a surface not in rgba8).
void F_GifAddSurface(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  const int32_t gif = Code_GetArgInt32(args, 0), surface = Code_GetArgInt32(args, 1), delay = Code_GetArgInt32(args, 2);
  const int32_t x = argc >= 5 ? Code_GetArgInt32(args, 3) : 0, y = argc >= 5 ? Code_GetArgInt32(args, 4) : 0;
  const int32_t quantisation = argc >= 6 ? Code_GetArgInt32(args, 5) : kGifDefaultQuantisation;
  if (!GifRecorder_Exists(gif) || !GR_Surface_Exists(surface)) return;
  GRTexture* texture = GR_Texture_GetObject(GR_Surface_GetTexture(surface));
  if (texture == nullptr) return;
  if (texture->format != kSurfaceRGBA8) {
    DebugConsole->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                         GR_Surface_FormatName(texture->format), GR_Surface_FormatName(kSurfaceRGBA8));
    return;
  }
  const int32_t width = GR_Surface_GetWidth(surface), height = GR_Surface_GetHeight(surface);
  // A failed read adds no frame, and is no failure of the call.
  uint8_t* pixels = GR_Texture_ReadPixels(texture, 0, 0, width, height);
  if (pixels == nullptr) {
    SetReal(result, 0);
    return;
  }
  // Freed on the way out, also when "Gif too small" is raised.
  struct Release {
    uint8_t* block;
    ~Release() { Code_Free(block); }
  } release{pixels};
  SetReal(result, GifRecorder_AddFrame(gif, reinterpret_cast<const uint32_t*>(pixels), width, height, delay, x, y,
                                       quantisation));
}

// gif_save(gif, filename): 0, or -1 for an unknown gif or a file that could not be written.
void F_GifSave(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t gif = Code_GetArgInt32(args, 0);
  const char* name = Code_GetArgString(args, 1);
  SetReal(result, GifRecorder_Save(gif, name));
}

// gif_save_buffer(gif): a new grow buffer holding the file, its position at the end (the
// caller owns it); -1 for an unknown gif.
void F_GifSaveBuffer(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, -1);
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (!GifRecorder_Finish(Code_GetArgInt32(args, 0), &bytes, &size)) return;
  if (size > size_t(INT32_MAX)) {
    QV_FREE(bytes);
    return;
  }
  const int32_t buffer = Buffer_CreateFromData(bytes, int32_t(size), true, eBuffer_Grow, kBufferAlignment);
  if (IBuffer* b = Buffer_Get(buffer)) b->Seek(0, int32_t(size));
  SetReal(result, buffer);
}

}  // namespace

void InitGifFunctions(bool secondGeneration) {
  if (!secondGeneration) return;
  Function_Add("gif_open", F_GifOpen, -1, true);
  Function_Add("gif_add_surface", F_GifAddSurface, 3, true);
  Function_Add("gif_save", F_GifSave, 2, true);
  Function_Add("gif_save_buffer", F_GifSaveBuffer, 1, true);
}
