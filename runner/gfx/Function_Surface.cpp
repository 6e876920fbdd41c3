// Function_Surface: the surface builtins (creation, size, format, the target slots and the stack).
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "data/Buffer_Manager.h"
#include "gfx/Function_D3D.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"

using builtins::SetReal;

namespace {

// Largest side surface_resize accepts.
constexpr int32_t kMaxResizeSide = 8192;
constexpr int32_t kSurfaceEventBytes = 512;  // the debugger keeps up to 511 characters of an event

// A surface change on the debugger's event list, when it records events.
void SurfaceEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns before any formatting when the debugger is not recording, so the builtins can report
// every change at little cost. A text longer than the buffer is cut by vsnprintf to 511 characters
// and a terminator.
void SurfaceEvent(const char* format, ...) {
  if (!g_D3DNeighbours.debuggerRecordsEvents()) return;
  char text[kSurfaceEventBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_D3DNeighbours.addDebuggerEvent(kDebugEventGraphics, text);
}

// The result starts at 0, so a refused call hands back 0 after its error. Size, known format and
// platform support are checked in that order, and a surface is made only when all three pass.
void F_SurfaceCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  const int32_t width = Code_GetArgInt32(args, 0), height = Code_GetArgInt32(args, 1);
  if (width <= 0 || height <= 0) {
    Code_ReportError("Can't create a surface with either a width or height with a value less than or equal to zero");
    return;
  }
  // The builtin is registered with an argument count of -1, so argc decides here whether the
  // script gave a format; two arguments mean kSurfaceRGBA8.
  const int32_t format = argc >= 3 ? Code_GetArgInt32(args, 2) : kSurfaceRGBA8;
  if (!GR_Surface_IsValidFormat(format)) {
    Code_ReportError("Surface can't be created with format %d\n", format);
    return;
  }
  if (!GR_Surface_FormatSupported(format)) {
    Code_ReportError("Platform doesn't support surface created with format %d\n", format);
    return;
  }
  const int32_t id = GR_Surface_Create(width, height, -1, format);
  SetReal(result, id);
  SurfaceEvent("Create %ix%i surface (id %i)", width, height, id);
}

// Registered so that a script naming it gets a clear error; the result is -1 and no surface is
// made.
void F_SurfaceCreateExt(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, -1);
  Code_ReportError("surface_create_ext() not supported");
}

void F_SurfaceFormatIsSupported(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t format = Code_GetArgInt32(args, 0);
  // Validity is tested first, so the platform is asked only about formats that exist; an unknown
  // number gives 0 without an error.
  SetReal(result, GR_Surface_IsValidFormat(format) && GR_Surface_FormatSupported(format) ? 1 : 0);
}

void F_SurfaceGetFormat(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, GR_Surface_GetFormat(Code_GetArgInt32(args, 0)));
}

// Sides from 1 to 8192 are accepted: 8192 passes, 8193 raises the error. The result stays 0 on
// each path that does not resize or schedule a resize.
void F_SurfaceResize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t id = Code_GetArgInt32(args, 0), width = Code_GetArgInt32(args, 1), height = Code_GetArgInt32(args, 2);
  if (width < 1 || height < 1 || width > kMaxResizeSide || height > kMaxResizeSide) {
    Code_ReportError("Invalid surface dimensions");
    return;
  }
  // Handled before the existence check, because here the resize is only requested. The stored
  // width and height change at once, so code reading them sees the new size before the surface
  // itself has it. No debugger event is recorded on this path.
  if (id == g_ApplicationSurface) {
    // Room drawing resizes the application surface when it next draws into it.
    g_ApplicationSurfaceResize = {true, width, height};
    g_ApplicationSurfaceWidth = width;
    g_ApplicationSurfaceHeight = height;
    SetReal(result, 1);
    return;
  }
  if (!GR_Surface_Exists(id)) {
    Code_ReportError("Surface does not exist");
    return;
  }
  // A failed resize raises no error here; the script sees only the 0 stored at the start.
  if (!GR_Surface_Resize(id, width, height)) return;
  SetReal(result, 1);
  SurfaceEvent("Resize surface to %ix%i (id %i)", width, height, id);
}

void F_SurfaceFree(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetUndefined(result);
  const int32_t id = Code_GetArgInt32(args, 0);
  // A negative id, such as the -1 often used for no surface, is ignored without an error.
  if (id < 0) return;
  // Must come before the free: a surface still on the target stack would otherwise be released
  // while drawing can return to it.
  if (GR_Surface_IsInUse(id)) {
    Code_ReportError(
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
        "stack.");
    return;
  }
  GR_Surface_Free(id, false);
  SurfaceEvent("Free surface (id %i)", id);
}

void F_SurfaceExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, GR_Surface_Exists(Code_GetArgInt32(args, 0)) ? 1 : 0);
}
void F_SurfaceGetWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, GR_Surface_GetWidth(Code_GetArgInt32(args, 0)));
}
void F_SurfaceGetHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, GR_Surface_GetHeight(Code_GetArgInt32(args, 0)));
}
// The texture's number is itself stored as the pointer value, so it must not be dereferenced. It
// goes through intptr_t to reach pointer width with its sign kept. Any managed value in the result
// is released first, since the pointer overwrites it.
void F_SurfaceGetTexture(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  RValue_FreeIfManaged(result);
  RValue_InitPointer(result, reinterpret_cast<void*>(static_cast<intptr_t>(GR_Surface_GetTexture(Code_GetArgInt32(args, 0)))));
}
void F_SurfaceGetTarget(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, GR_Surface_GetTarget());
}
// The short form of surface_set_target_ext with slot 0; both push through GR_Surface_PushTarget,
// so each successful call needs a matching surface_reset_target.
void F_SurfaceSetTarget(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, GR_Surface_PushTarget(0, Code_GetArgInt32(args, 0)) ? 1 : 0);
}
void F_SurfaceGetTargetExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, GR_Surface_GetTargetExt(Code_GetArgInt32(args, 0)));
}
void F_SurfaceSetTargetExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, GR_Surface_PushTarget(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1)) ? 1 : 0);
}
// Takes no slot: it undoes a push made by either of the two set builtins, and gives 0 when
// GR_Surface_PopTarget reports failure.
void F_SurfaceResetTarget(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, GR_Surface_PopTarget() ? 1 : 0);
}
void F_SurfaceDepthDisable(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  builtins::SetUndefined(result);
  // The global holds the opposite of the script's argument: true to disable is stored as false.
  // F_SurfaceGetDepthDisable turns it round again, so the two must change together.
  g_SurfaceDepthBuffers = !Code_GetArgBool(args, 0);
}
void F_SurfaceGetDepthDisable(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, g_SurfaceDepthBuffers ? 0 : 1);
}

// The surface side of buffer_get_surface and buffer_set_surface (and video_draw's frame copy):
// whole surfaces, rows top first.
bool BufferSurfaceInfoOf(int32_t id, BufferSurfaceInfo* out) {
  // An unknown id returns false and leaves the caller's structure untouched, so its fields may be
  // read only after true.
  const Surface* s = GR_Surface_Get(id);
  if (s == nullptr) return false;
  out->width = s->width;
  out->height = s->height;
  out->format = GR_Surface_GetFormat(id);
  out->hasTexture = GR_Texture_GetObject(s->texture) != nullptr;
  return true;
}
// Returns null for an unknown surface, so callers must test the pointer before using the pixels.
void* BufferSurfaceRead(int32_t id) {
  const Surface* s = GR_Surface_Get(id);
  return s != nullptr ? GR_Texture_ReadPixels(GR_Texture_GetObject(s->texture), 0, 0, s->width, s->height) : nullptr;
}
// Writes the full rectangle, so the bytes must cover the surface's current width and height. An
// unknown id drops the write, and the caller gets no sign of it.
void BufferSurfaceWrite(int32_t id, const void* bytes) {
  if (const Surface* s = GR_Surface_Get(id))
    GR_Texture_WriteRect(static_cast<const uint8_t*>(bytes), GR_Texture_GetObject(s->texture), 0, 0, s->width,
                         s->height);
}

}  // namespace

void InitSurfaceFunctions() {
  // The buffer code reaches surfaces through these three hooks. The functions are local to this
  // file, so without the assignments it could not call them.
  g_BufferNeighbours.surfaceInfo = BufferSurfaceInfoOf;
  g_BufferNeighbours.surfaceReadPixels = BufferSurfaceRead;
  g_BufferNeighbours.surfaceWritePixels = BufferSurfaceWrite;
  // A count of -1 leaves the optional format to the function; the builtins with a fixed count read
  // their arguments without looking at argc.
  Function_Add("surface_create", F_SurfaceCreate, -1, true);
  Function_Add("surface_create_ext", F_SurfaceCreateExt, 3, true);
  Function_Add("surface_format_is_supported", F_SurfaceFormatIsSupported, 1, true);
  Function_Add("surface_get_format", F_SurfaceGetFormat, 1, true);
  Function_Add("surface_resize", F_SurfaceResize, 3, true);
  Function_Add("surface_free", F_SurfaceFree, 1, true);
  Function_Add("surface_exists", F_SurfaceExists, 1, true);
  Function_Add("surface_get_width", F_SurfaceGetWidth, 1, true);
  Function_Add("surface_get_height", F_SurfaceGetHeight, 1, true);
  Function_Add("surface_get_texture", F_SurfaceGetTexture, 1, true);
  Function_Add("surface_get_target", F_SurfaceGetTarget, 0, true);
  Function_Add("surface_set_target", F_SurfaceSetTarget, 1, true);
  Function_Add("surface_get_target_ext", F_SurfaceGetTargetExt, 1, true);
  Function_Add("surface_set_target_ext", F_SurfaceSetTargetExt, 2, true);
  Function_Add("surface_reset_target", F_SurfaceResetTarget, 0, true);
  Function_Add("surface_depth_disable", F_SurfaceDepthDisable, 1, true);
  Function_Add("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0, true);
}
