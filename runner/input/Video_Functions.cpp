// Video_Functions: the video_* builtins, with video_draw's frame surface and staging buffer.
#include "input/Video_Functions.h"

#include <cctype>
#include <string>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"
#include "data/LoadSave.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "input/Video_Player.h"

namespace {

using builtins::SetReal;

// What video_draw keeps between calls: the frame surface, its staging buffer and the size they
// were made for (all -1 when unset).
struct VideoDrawState {
  int32_t surface = -1;
  int32_t buffer = -1;
  int32_t width = -1;
  int32_t height = -1;
};
VideoDrawState g_draw;

// Scripts get the surface's number from video_draw and may have freed it, so its existence is
// checked first. Resetting the numbers to -1 makes a second call do nothing and the next
// video_draw start afresh.
void DropDrawState() {
  if (g_draw.surface >= 0 && GR_Surface_Exists(g_draw.surface)) GR_Surface_Free(g_draw.surface, true);
  if (g_draw.buffer >= 0) Buffer_Delete(g_draw.buffer);
  g_draw = VideoDrawState{};
}

// The array takes its reference before the result's old value is released, and Grow comes before
// GetItem so that the three slots exist.
void SetTriple(RValue* result, double a, double b, double c) {
  RefDynamicArrayOfRValue* array = Code_NewArray();
  array->IncRef();
  RValue_FreeIfManaged(result);
  result->pRefArray = array;
  result->flags = 0;
  result->kind = kKindArray;
  array->Grow(3);
  RValue_InitReal(array->GetItem(0), a);
  RValue_InitReal(array->GetItem(1), b);
  RValue_InitReal(array->GetItem(2), c);
}

bool HasScheme(const char* text, const char* scheme) {
  const size_t n = std::char_traits<char>::length(scheme);
  for (size_t i = 0; i < n; ++i)
    if (text[i] == '\0' || std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
  return true;
}

// The url the platform layer opens: a file of the bundle area, a network URL as it is, or another
// path as the file builtins confine it (empty when refused). Local files are named with "file:" so
// that no part of a path reads as another protocol.
std::string VideoUrl(const char* text) {
  // The bundle is asked first, so a bundled file wins even if its name starts like a network URL.
  if (LoadSave_BundleFileExists(text)) return "file:" + LoadSave_ResolvedBundle(text);
  for (const char* scheme : {"http://", "https://", "tcp://", "tls://"})
    if (HasScheme(text, scheme)) return text;
  const std::string resolved = LoadSave_ResolvedBundle(text);
  if (resolved.empty()) {
    DebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", text);
    return std::string();
  }
  return "file:" + resolved;
}

// The result is 0 whether or not a video opened; a refused path leaves the current player
// untouched.
void F_VideoOpen(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  const std::string url = VideoUrl(Code_GetArgString(args, 0));
  if (!url.empty()) Video_Open(url.c_str());
}

// This only requests the close: later Video_Update steps pass it to the session, release it and
// post "video_end".
void F_VideoClose(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, 0);
  Video_Close();
}

// Gives [0, surface, -1] when a frame could be taken, otherwise [-1, -1, -1].
void F_VideoDraw(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, 0);
  // A player outlives its shut-down until the next open or Video_Free, so its state is tested as
  // well as its presence.
  if (!Video_HasPlayer() || Video_GetState() == kVideoShutDown) {
    DropDrawState();
    SetTriple(result, -1, -1, -1);
    return;
  }
  if (g_draw.surface < 0 || !GR_Surface_Exists(g_draw.surface)) {
    g_draw.surface = GR_Surface_Create(1, 1, -1, kSurfaceRGBA8);
    if (g_draw.buffer >= 0) Buffer_Delete(g_draw.buffer);
    g_draw.buffer = Buffer_Create(4, 0, 1);
    g_draw.width = g_draw.height = 1;
  }
  uint32_t width = 0, height = 0;
  Video_GetSize(&width, &height);
  // Surface and buffer are replaced together so that their sizes agree: 640x360 needs 640 * 360 *
  // 4 = 921600 bytes. The surface number may change here.
  if (width != 0 && height != 0 && (int32_t(width) != g_draw.width || int32_t(height) != g_draw.height)) {
    g_draw.width = int32_t(width);
    g_draw.height = int32_t(height);
    if (GR_Surface_Exists(g_draw.surface)) GR_Surface_Free(g_draw.surface, true);
    if (g_draw.buffer >= 0) Buffer_Delete(g_draw.buffer);
    // The frame surface never needs a depth buffer.
    const bool depth = g_SurfaceDepthBuffers;
    // The flag is global, so it is put back right after the creation for the surfaces made
    // elsewhere.
    g_SurfaceDepthBuffers = false;
    g_draw.surface = GR_Surface_Create(int32_t(width), int32_t(height), -1, kSurfaceRGBA8);
    g_SurfaceDepthBuffers = depth;
    g_draw.buffer = Buffer_Create(int32_t(width * height * 4), 0, 1);
  }
  IBuffer* buffer = Buffer_Get(g_draw.buffer);
  // The copy is limited to the smaller of the buffer's size and the frame's. Before the first
  // frame it succeeds with nothing copied.
  if (buffer == nullptr || !Video_CopyFrame(buffer->m_pData, uint32_t(g_draw.width), uint32_t(g_draw.height))) {
    SetTriple(result, -1, -1, -1);
    return;
  }
  buffer->SetSurface(g_draw.surface, 0);
  // The surface still belongs to g_draw, which frees it on a size change or after the shut-down.
  SetTriple(result, 0, g_draw.surface, -1);
}

void F_VideoSetVolume(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  Video_SetVolume(Code_GetArgReal(args, 0));
}
// The state changes only when the session reports the pause, so video_get_status may lag behind
// this call.
void F_VideoPause(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, 0);
  Video_Pause();
}
void F_VideoResume(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, 0);
  Video_Resume();
}
// Above 0.5 counts as true: 1 turns looping on, 0.5 turns it off.
void F_VideoEnableLoop(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  Video_EnableLoop(Code_GetArgReal(args, 0) > 0.5);
}
// Takes milliseconds, which the player multiplies by 10000: 1500 becomes 15000000. Negative values
// seek to the start.
void F_VideoSeekTo(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, 0);
  Video_SeekTo(Code_GetArgReal(args, 0));
}
void F_VideoGetDuration(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, Video_GetDurationMs());
}
void F_VideoGetPosition(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, Video_GetPositionMs());
}
void F_VideoGetStatus(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  const int32_t s = Video_GetState();
  // Stopped, closing and shut-down videos all read 0, as does having no player, so 0 does not yet
  // mean that video_open will accept a new video.
  SetReal(result, s == kVideoStarting ? 1 : s == kVideoPlaying ? 2 : s == kVideoPaused ? 3 : 0);
}
void F_VideoGetFormat(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, 0); }
void F_VideoIsLooping(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, Video_IsLooping() ? 1 : 0);
}
// Reads 1 until the sound stream exists, even if another volume was already requested.
void F_VideoGetVolume(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, Video_GetVolume()); }

}  // namespace

// The handlers do not look at argc; those registered with 1 read argument 0.
void InitVideoFunctions() {
  Function_Add("video_open", F_VideoOpen, 1, true);
  Function_Add("video_close", F_VideoClose, 0, true);
  Function_Add("video_draw", F_VideoDraw, 0, true);
  Function_Add("video_set_volume", F_VideoSetVolume, 1, true);
  Function_Add("video_pause", F_VideoPause, 0, true);
  Function_Add("video_resume", F_VideoResume, 0, true);
  Function_Add("video_enable_loop", F_VideoEnableLoop, 1, true);
  Function_Add("video_seek_to", F_VideoSeekTo, 1, true);
  Function_Add("video_get_duration", F_VideoGetDuration, 0, true);
  Function_Add("video_get_position", F_VideoGetPosition, 0, true);
  Function_Add("video_get_status", F_VideoGetStatus, 0, true);
  Function_Add("video_get_format", F_VideoGetFormat, 0, true);
  Function_Add("video_is_looping", F_VideoIsLooping, 0, true);
  Function_Add("video_get_volume", F_VideoGetVolume, 0, true);
}

// The player goes first, which waits for its session's thread; both steps do nothing when there is
// nothing to release.
void Video_End() {
  Video_Free();
  DropDrawState();
}
