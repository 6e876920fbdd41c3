// Function_SurfacePixels: the surface and screen builtins that read, copy and save pixels:
// surface_save(_part), surface_getpixel(_ext), surface_copy(_part), screen_save(_part) and
// draw_getpixel(_ext), with Pixel_ToValue that turns one pixel into a script value.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "draw/Function_Graphics.h"
#include "draw/Function_Graphics_Internal.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Image_WritePNG.h"

using builtins::SetReal;
using graphics_builtins::Add;

namespace {

// Surface format codes whose pixels scripts can read.
constexpr int32_t kFormatR16F = 9, kFormatR32F = 10, kFormatR8 = 12, kFormatRG8 = 13, kFormatRGBA16F = 14,
                  kFormatRGBA32F = 15;

// Widens a 16-bit half float by working out the magnitude and adding the sign bit last. For 0xC000
// the exponent is 16 and the mantissa 0, so the magnitude is 1024 x 2^-9 = 2 and the result is -2.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h >> 15) << 31;
  const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  float magnitude;
  // Exponent 0 means zero or a subnormal without the implied top bit, so 0x0001 is 2^-24. Exponent
  // 31 is infinity or NaN. The rest add the implied bit 0x400: 0x3C00 gives 1024 x 2^-10 = 1.
  if (exponent == 0)
    magnitude = std::ldexp(float(mantissa), -24);
  else if (exponent == 31)
    magnitude = mantissa == 0 ? INFINITY : NAN;
  else
    magnitude = std::ldexp(float(mantissa | 0x400), int(exponent) - 25);
  // The sign is set in the bits, not by a multiplication, so negative zero (0x8000) and the sign
  // of a NaN survive.
  uint32_t bits;
  std::memcpy(&bits, &magnitude, 4);
  bits |= sign;
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}
template <class T>
T Read(const uint8_t* p, int32_t index) {
  // Copying the bytes avoids any demand on the alignment of the block. The index counts elements,
  // not bytes: index 3 of a uint16_t reads bytes 6 and 7.
  T v;
  std::memcpy(&v, p + sizeof(T) * size_t(index), sizeof(T));
  return v;
}

// The rectangle of a surface's texture as a new block, with the texture's format; null when the
// surface has no texture or nothing came back.
uint8_t* ReadSurface(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t* format) {
  // The caller owns the returned block and must release it with Code_Free.
  GRTexture* texture = GR_Texture_GetObject(GR_Surface_GetTexture(id));
  if (texture == nullptr) return nullptr;
  *format = texture->format;
  return GR_Texture_ReadPixels(texture, x, y, width, height);
}

// Forces every pixel's alpha to 255 and writes the PNG; the screen reads give rgba8 pixels.
void WriteOpaque(const char* name, uint8_t* pixels, int32_t width, int32_t height) {
  // The alpha is changed in the caller's own block, and the pixel count is taken in size_t so that
  // it is not limited to int range.
  for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) pixels[4 * i + 3] = 0xFF;
  write_png_file(name, pixels, width, height);
}

// Both screen save builtins end here with a rectangle that is not empty. The format starts as
// rgba8 and may be changed by the read; any other format is reported instead of written, and the
// block is freed either way.
void ScreenSave(const char* name, int32_t x, int32_t y, int32_t width, int32_t height, const char* builtin) {
  int32_t format = kSurfaceRGBA8;
  uint8_t* pixels = GR_Screen_ReadPixels(x, y, width, height, &format);
  if (pixels == nullptr) return;
  if (format == kSurfaceRGBA8)
    WriteOpaque(name, pixels, width, height);
  else
    Code_ReportError("%s() trying to save screen from surface with unsupported format %s", builtin,
                     GR_Surface_FormatName(format));
  Code_Free(pixels);
}

// Gives every builtin below the one signature the registration takes. UNUSED only quiets warnings
// about parameters, so args can still be read after it.
#define PIXEL_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
#define UNUSED() (void)result, (void)self, (void)other, (void)argc, (void)args

bool SurfaceOrReport(int32_t id) {
  if (GR_Surface_Exists(id)) return true;
  Code_ReportError("Trying to use non-existing surface.");
  return false;
}

// The format is checked before any pixels are read, so the error paths have no block to free. The
// routine name is used only in the message.
void SaveSurface(int32_t id, const char* name, int32_t x, int32_t y, int32_t width, int32_t height,
                 const char* routine) {
  if (!SurfaceOrReport(id)) return;
  const int32_t format = GR_Surface_GetFormat(id);
  if (format != kSurfaceRGBA8) {
    Code_ReportError("%s: surface format is %s but must be %s", routine, GR_Surface_FormatName(format),
                     GR_Surface_FormatName(kSurfaceRGBA8));
    return;
  }
  int32_t read = 0;
  uint8_t* pixels = ReadSurface(id, x, y, width, height, &read);
  if (pixels == nullptr) return;
  write_png_file(name, pixels, width, height);  // alpha as stored
  Code_Free(pixels);
}

PIXEL_BUILTIN(F_SurfaceSave) {
  UNUSED();
  const int32_t id = Code_GetArgInt32(args, 0);
  const char* name = Code_GetArgString(args, 1);
  // The whole surface is the rectangle from 0, 0 with the surface's own size; SaveSurface makes
  // the existence and format checks for both builtins.
  SaveSurface(id, name, 0, 0, GR_Surface_GetWidth(id), GR_Surface_GetHeight(id), "F_SurfaceSave");
}
PIXEL_BUILTIN(F_SurfaceSavePart) {
  UNUSED();
  const int32_t id = Code_GetArgInt32(args, 0);
  const char* name = Code_GetArgString(args, 1);
  // The rectangle goes on as the script gave it, without the clipping that screen_save_part does.
  SaveSurface(id, name, Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3), Code_GetArgInt32(args, 4),
              Code_GetArgInt32(args, 5), "F_SurfaceSavePart");
}

void GetPixelExt(RValue* result, RValue* args) {
  // The result is 0 from the start, so a missing surface or a failed read gives the script 0.
  SetReal(result, 0);
  const int32_t id = Code_GetArgInt32(args, 0), x = Code_GetArgInt32(args, 1), y = Code_GetArgInt32(args, 2);
  if (!SurfaceOrReport(id)) return;
  int32_t format = 0;
  uint8_t* pixel = ReadSurface(id, x, y, 1, 1, &format);
  if (pixel == nullptr) return;
  // On an unsupported format Pixel_ToValue has already set the result to 0, and the block is still
  // freed below.
  if (!Pixel_ToValue(result, pixel, format))
    Code_ReportError("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                     GR_Surface_FormatName(format));
  Code_Free(pixel);
}
// Alpha dropped: a number keeps its low 24 bits, an array its first three elements.
void DropAlpha(RValue* result) {
  if (RValue_GetKind(result) == kKindNumber) {
    // An opaque red rgba8 pixel is 0xFF0000FF and becomes 0x0000FF, or 255. Values from one- and
    // two-channel formats are below 2^24 and pass unchanged.
    SetReal(result, double(uint32_t(result->val) & 0xFFFFFFu));
  } else if (RValue_GetKind(result) == kKindArray && result->pRefArray != nullptr &&
             result->pRefArray->GetLength() >= 3) {
    // The three numbers are read out first, because creating the new array replaces the result
    // that holds the old one.
    const double r = result->pRefArray->GetItem(0)->val, g = result->pRefArray->GetItem(1)->val,
                 b = result->pRefArray->GetItem(2)->val;
    Array_CreateReals(result, 3, r, g, b);
  }
}
PIXEL_BUILTIN(F_SurfaceGetPixelExt) {
  UNUSED();
  GetPixelExt(result, args);
}
PIXEL_BUILTIN(F_SurfaceGetPixel) {
  UNUSED();
  GetPixelExt(result, args);
  DropAlpha(result);
}

void Copy(int32_t destination, int32_t x, int32_t y, int32_t source, int32_t sx, int32_t sy, int32_t width,
          int32_t height, bool whole) {
  if (!GR_Surface_Exists(destination) || !GR_Surface_Exists(source)) {
    Code_ReportError("Trying to use non-existing surface.");
    return;
  }
  // For a whole copy the size passed in is ignored and the source's size used instead, read only
  // after both surfaces are known to exist.
  if (whole) {
    width = GR_Surface_GetWidth(source);
    height = GR_Surface_GetHeight(source);
  }
  // A failed push returns before the render state is saved, so there is nothing to undo. After it,
  // state and target must each be popped once, in reverse order.
  if (!GR_Surface_PushTarget(0, destination)) return;
  g_RenderStateManager.PushState();
  // A 1:1 copy: blending off whatever the destination's id, no depth test.
  g_RenderStateManager.SetRenderState(kRsBlendEnable, 0);
  g_RenderStateManager.SetRenderState(kRsZEnable, 0);
  GR_Texture_CopyToTarget(GR_Texture_GetObject(GR_Surface_GetTexture(destination)), x, y,
                          GR_Texture_GetObject(GR_Surface_GetTexture(source)), sx, sy, width, height);
  g_RenderStateManager.PopState(false);
  GR_Surface_PopTarget();
}
PIXEL_BUILTIN(F_SurfaceCopy) {
  UNUSED();
  // The zeros for width and height are placeholders that Copy replaces because of the final true.
  Copy(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3), 0,
       0, 0, 0, true);
}
PIXEL_BUILTIN(F_SurfaceCopyPart) {
  UNUSED();
  Copy(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), Code_GetArgInt32(args, 3),
       Code_GetArgInt32(args, 4), Code_GetArgInt32(args, 5), Code_GetArgInt32(args, 6), Code_GetArgInt32(args, 7),
       false);
}

PIXEL_BUILTIN(F_ScreenSave) {
  UNUSED();
  const char* name = Code_GetArgString(args, 0);
  int32_t rect[4];
  g_GraphicsNeighbours.appSurfaceDisplayRect(rect);
  // The rectangle holds left, top, right and bottom, so the size is a difference: 100 to 740 gives
  // a width of 640. An empty rectangle writes no file.
  const int32_t width = rect[2] - rect[0], height = rect[3] - rect[1];
  if (width <= 0 || height <= 0) return;
  ScreenSave(name, rect[0], rect[1], width, height, "screen_save");
}
PIXEL_BUILTIN(F_ScreenSavePart) {
  UNUSED();
  const char* name = Code_GetArgString(args, 0);
  int32_t x = Code_GetArgInt32(args, 1), y = Code_GetArgInt32(args, 2), width = Code_GetArgInt32(args, 3),
          height = Code_GetArgInt32(args, 4);
  // A negative start is cut off and the far edge stays where it was: x = -10 with width 50 becomes
  // x = 0 with width 40.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  const int32_t clientWidth = g_WindowServices.getClientWidth(), clientHeight = g_WindowServices.getClientHeight();
  // Comparing with the room left avoids adding x and width, which could overflow. In a client area
  // 640 wide, x = 600 and width 100 gives 40. A start beyond the edge gives zero or less and is
  // dropped by the next test.
  if (width > clientWidth - x) width = clientWidth - x;
  if (height > clientHeight - y) height = clientHeight - y;
  if (width <= 0 || height <= 0) return;
  ScreenSave(name, x, y, width, height, "screen_save_part");
}

void DrawGetPixelExt(RValue* result, RValue* args) {
  SetReal(result, 0);
  float px = 0, py = 0;
  // Scripts give room coordinates, while the read needs pixels of the current target.
  g_GraphicsNeighbours.roomToTarget(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), &px, &py);
  // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  const int32_t x = int32_t(std::nearbyint(px)), y = int32_t(std::nearbyint(py));  // halves to even
  int32_t format = kSurfaceRGBA8;
  uint8_t* pixel = GR_Screen_ReadPixels(x, y, 1, 1, &format);
  if (pixel == nullptr) return;
  // The return value is not used: an unsupported format quietly gives 0 here, where
  // surface_getpixel_ext reports an error.
  Pixel_ToValue(result, pixel, format);
  Code_Free(pixel);
}
PIXEL_BUILTIN(F_DrawGetPixelExt) {
  UNUSED();
  DrawGetPixelExt(result, args);
}
PIXEL_BUILTIN(F_DrawGetPixel) {
  UNUSED();
  DrawGetPixelExt(result, args);
  DropAlpha(result);
}

#undef UNUSED
#undef PIXEL_BUILTIN

}  // namespace

// Integer formats become one number and float formats an array of four reals. The block must hold
// a whole pixel, up to 16 bytes for four 32-bit floats. An unknown format sets 0 and returns
// false, leaving any error report to the caller.
bool Pixel_ToValue(RValue* result, const uint8_t* pixel, int32_t format) {
  switch (format) {
    case kSurfaceRGBA8:
      // On a little-endian machine the first byte, red, lands in the low bits: the bytes 255, 128,
      // 0, 255 give 0xFF0080FF.
      SetReal(result, Read<uint32_t>(pixel, 0));
      return true;
    case kSurfaceRGBA4: {
      const uint16_t p = Read<uint16_t>(pixel, 0);
      // Each 4-bit channel n becomes trunc(n / 15 x 255) in single precision.
      auto widen = [](uint32_t n) {
        // The division comes before the multiplication and the result is cut, not rounded, so
        // another order of the steps could change a channel by one. 15 gives 255.
        const float v = float(n) / 15.0f * 255.0f;
        return v > 255.0f ? 255u : uint32_t(v);
      };
      // Blue sits in the lowest four bits here, but red must be lowest in the result, so the
      // channels change places. 0xFF00, full alpha and red, becomes 0xFF0000FF, the same value as
      // an opaque red rgba8 pixel.
      const uint32_t blue = widen(p & 0xF), green = widen((p >> 4) & 0xF), red = widen((p >> 8) & 0xF),
                     alpha = widen((p >> 12) & 0xF);
      SetReal(result, alpha << 24 | blue << 16 | green << 8 | red);
      return true;
    }
    case kFormatR8:
      SetReal(result, pixel[0]);
      return true;
    case kFormatRG8:
      // Both channels share one number, the first byte low on a little-endian machine: 10 and 20
      // give 10 + 20 x 256 = 5130.
      SetReal(result, Read<uint16_t>(pixel, 0));
      return true;
    case kFormatR16F:
      // The absent channels, alpha included, are filled with 0 so that scripts get four elements
      // for each float format.
      Array_CreateReals(result, 4, double(HalfToFloat(Read<uint16_t>(pixel, 0))), 0.0, 0.0, 0.0);
      return true;
    case kFormatR32F:
      Array_CreateReals(result, 4, double(Read<float>(pixel, 0)), 0.0, 0.0, 0.0);
      return true;
    case kFormatRGBA16F:
      Array_CreateReals(result, 4, double(HalfToFloat(Read<uint16_t>(pixel, 0))),
                        double(HalfToFloat(Read<uint16_t>(pixel, 1))), double(HalfToFloat(Read<uint16_t>(pixel, 2))),
                        double(HalfToFloat(Read<uint16_t>(pixel, 3))));
      return true;
    case kFormatRGBA32F:
      Array_CreateReals(result, 4, double(Read<float>(pixel, 0)), double(Read<float>(pixel, 1)),
                        double(Read<float>(pixel, 2)), double(Read<float>(pixel, 3)));
      return true;
    default:
      SetReal(result, 0);
      return false;
  }
}

void graphics_builtins::AddScreenSave() {
  // The last number is the argument count and has to cover every index the function reads;
  // screen_save_part reads 0 to 4.
  Add("screen_save", F_ScreenSave, 1);
  Add("screen_save_part", F_ScreenSavePart, 5);
}
void graphics_builtins::AddDrawGetPixel() {
  Add("draw_getpixel", F_DrawGetPixel, 2);
  Add("draw_getpixel_ext", F_DrawGetPixelExt, 2);
}
void graphics_builtins::AddSurfacePixels() {
  Add("surface_save", F_SurfaceSave, 2);
  Add("surface_save_part", F_SurfaceSavePart, 6);
  Add("surface_getpixel", F_SurfaceGetPixel, 3);
  Add("surface_getpixel_ext", F_SurfaceGetPixelExt, 3);
  Add("surface_copy", F_SurfaceCopy, 4);
  // Eight arguments: destination with its x and y, source with its x and y, then width and height,
  // in the order Copy takes them.
  Add("surface_copy_part", F_SurfaceCopyPart, 8);
}
