// DebugOverlay_Backend: the overlay's ImGui context, its input feed, its renderer over the vertex
// builder, and the 2D debug drawing with the built-in bitmap font.
#include "vm/overlay/DebugOverlay_Backend.h"

#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/Audio_Stream.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "draw/Font_Builtin.h"
#include "gfx/EmbeddedImage.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/VertexBuilderM.h"
#include "input/IO_Main.h"
#include "platform/window.h"
#include "vm/overlay/DebugOverlay_Windows.h"

namespace {

// The renderer's buffer sizes: kept as the back end's data, not used for drawing.
constexpr int32_t kRendererVertexBufferSize = 5000, kRendererIndexBufferSize = 10000;
// Texture format 6: 4 bytes per pixel, RGBA.
constexpr int32_t kTextureFormatRGBA8 = 6;
// The 2D set-up's depth range and the view's distance inside it.
constexpr float kOrthoNear = 1.0f, kOrthoFar = 32000.0f, kViewDistance = 16000.0f;
// Depth of the debug text's quads.
constexpr float kTextDepth = 0.7f;
// Stops are counted from the window's left edge, not from the start of the text, because the pen
// that Debug_DrawText rounds up holds a window position.
constexpr int32_t kTabStop = 64;
// The terminator is counted, so at most 2,047 characters of a formatted text are drawn.
constexpr int32_t kOutlinedTextBytes = 2048;
constexpr float kFontImageWidth = 256.0f, kFontImageHeight = 128.0f;
// ImGui commands are drawn in requests of at most this many vertices (whole triangles).
constexpr uint32_t kRequestVertices = 15000;
// The Log window keeps this much of the newest console text; it trims only once the text has
// grown this much past it, so that a trim is rare.
constexpr size_t kLogKeepBytes = size_t{1} << 20;
constexpr size_t kLogTrimSlack = size_t{64} << 10;
constexpr int32_t kKeyCount = 256;

// Render states the 2D set-up turns off and puts back (z test, cull mode, lighting, fog).
constexpr int32_t kSavedStates[] = {kRsCullMode, kRsZEnable, kRsLighting, kRsFogEnable};

// Field order is the layout written straight into the vertex builder's memory. The assert below
// checks the size alone, 8 + 4 + 12 = 24 bytes, so swapped fields would still compile and garble
// the drawing.
struct OverlayVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(OverlayVertex) == kVertexFormatTextured);
struct ColourVertex {
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(ColourVertex) == kVertexFormatColour);

// The pointer is what ImGui's draw commands carry; the id is what the texture table knows. They
// are set and cleared together, and a negative id makes the next DebugOverlay_NewFrame upload the
// font atlas again.
struct RendererData {
  int32_t vertexBufferSize = kRendererVertexBufferSize;
  int32_t indexBufferSize = kRendererIndexBufferSize;
  GRTexture* fontTexture = nullptr;
  int32_t fontTextureId = -1;
};

struct Backend {
  ImGuiContext* context = nullptr;
  bool ready = false;
  // Holds 0 or 1: DebugOverlay_NewFrame sets it and DebugOverlay_RenderFrame clears it.
  int32_t openFrames = 0;
  // The value is not used; its address gives ImGui a non-null platform back-end pointer.
  char platformData = 0;
  RendererData renderer;
  // Time in microseconds of the last fed frame; negative until the first one.
  int64_t lastFeed = -1;
  // The debug font.
  GRTexture* debugFont = nullptr;
  int32_t debugFontId = -1;
  // The 2D set-up's saved matrices and states.
  float savedView[16] = {}, savedProjection[16] = {};
  // Slot i belongs to kSavedStates[i], so the two arrays change length together, along with the
  // loops that count to 4. There is one set of slots, so a second set-up before the first is
  // restored would overwrite what was saved.
  uint32_t savedStates[4] = {};
  std::string clipboard;  // what GetClipboardText last handed out
};
Backend g_backend;

// The Log window's text: written by the consoles from any thread.
std::mutex g_logLock;
void (*g_previousConsoleCallback)(const char* text) = nullptr;  // the listener the log passes texts on to
std::string g_log;

// Makes the overlay's context current for its scope and puts back the one before.
class ContextScope {
 public:
  // ImGui's calls work on one global current context, so a function here opens a scope before it
  // touches ImGui. Scopes may nest, since each one puts back exactly what it found, a null context
  // included.
  ContextScope() : m_previous(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(g_backend.context); }
  ~ContextScope() { ImGui::SetCurrentContext(m_previous); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ImGuiContext* m_previous;
};

// ImGui receives a bare pointer, so the string has to outlive the call; it stays valid until the
// next read. Clearing first keeps the previous text from being returned when the platform call
// writes nothing.
const char* GetClipboard(void*) {
  g_backend.clipboard.clear();
  plat::Window_Ops().getClipboardText(&g_backend.clipboard);
  return g_backend.clipboard.c_str();
}
void SetClipboard(void*, const char* text) { plat::Window_Ops().setClipboardText(text != nullptr ? text : ""); }

bool KeyDown(int32_t key) { return IO_KeyDown(key); }

// The context's key map: ImGui's own keys to the runner's key codes (-1 for none).
void FillKeyMap(ImGuiIO& io) {
  // Letters are offsets from 'A', so 21 is V. They serve ImGui's text-field shortcuts: select all,
  // copy, paste, cut, redo and undo.
  static constexpr struct {
    ImGuiKey imgui;
    int32_t named;
  } kKeys[] = {
      {ImGuiKey_Tab, kOverlayKeyTab},           {ImGuiKey_LeftArrow, kOverlayKeyLeftArrow},
      {ImGuiKey_RightArrow, kOverlayKeyRightArrow}, {ImGuiKey_UpArrow, kOverlayKeyUpArrow},
      {ImGuiKey_DownArrow, kOverlayKeyDownArrow}, {ImGuiKey_PageUp, kOverlayKeyPageUp},
      {ImGuiKey_PageDown, kOverlayKeyPageDown}, {ImGuiKey_Home, kOverlayKeyHome},
      {ImGuiKey_End, kOverlayKeyEnd},           {ImGuiKey_Insert, kOverlayKeyInsert},
      {ImGuiKey_Delete, kOverlayKeyDelete},     {ImGuiKey_Backspace, kOverlayKeyBackspace},
      {ImGuiKey_Space, kOverlayKeySpace},       {ImGuiKey_Enter, kOverlayKeyEnter},
      {ImGuiKey_Escape, kOverlayKeyEscape},     {ImGuiKey_KeyPadEnter, kOverlayKeyKeypadEnter},
      {ImGuiKey_A, kOverlayKeyA + 0},           {ImGuiKey_C, kOverlayKeyA + 2},
      {ImGuiKey_V, kOverlayKeyA + 21},          {ImGuiKey_X, kOverlayKeyA + 23},
      {ImGuiKey_Y, kOverlayKeyA + 24},          {ImGuiKey_Z, kOverlayKeyA + 25},
  };
  for (int32_t& k : io.KeyMap) k = -1;
  // Inverts DebugOverlay_VirtualKeyToImGuiKey by trying the codes upwards and taking the first
  // match. Tab, for example, is found at code 9, so ImGui will look for it in KeysDown[9], which
  // DebugOverlay_NewFrame fills by runner code.
  for (const auto& k : kKeys)
    for (int32_t vk = 0; vk < kKeyCount; ++vk)
      if (DebugOverlay_VirtualKeyToImGuiKey(vk) == k.named) {
        io.KeyMap[k.imgui] = vk;
        break;
      }
}

// Fetching the pixels also builds the font atlas if it is not built yet. The atlas keeps ownership
// of them, so nothing is freed here. A failed upload leaves the id negative and the pointer null,
// and the next fed frame tries again.
void MakeFontTexture(ImGuiIO& io) {
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  const int32_t id = GR_Texture_CreateFromData(width, height, pixels, size_t(width) * size_t(height) * 4,
                                               kTextureFormatRGBA8);
  g_backend.renderer.fontTextureId = id;
  g_backend.renderer.fontTexture = id >= 0 ? GR_Texture_GetObject(id) : nullptr;
  // ImGui copies this value into its draw commands, and DrawCommand casts it back to a GRTexture
  // pointer, so the two casts must agree.
  io.Fonts->SetTexID(static_cast<ImTextureID>(g_backend.renderer.fontTexture));
}

// Has to run before ApplyOverlayState, which sets these same states to 0.
void SaveStates() {
  for (int32_t i = 0; i < 4; ++i) g_backend.savedStates[i] = g_RenderStateManager.GetRenderState(uint32_t(kSavedStates[i]));
}

// Expects both SaveStates and DebugOverlay_SetupRenderState to have run, since one fills the state
// slots and the other the matrices. Blending has no slot and is simply left on here.
void RestoreStatesAndMatrices() {
  for (int32_t i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kSavedStates[i], g_backend.savedStates[i]);
  g_RenderStateManager.SetRenderState(kRsBlendEnable, 1);
  GR_SetMatrix(kMatrixView, g_backend.savedView);
  GR_SetMatrix(kMatrixProjection, g_backend.savedProjection);
}

// Writes the command's triangles: vertex (VtxOffset + index) for each of its indexes.
void DrawCommand(const ImDrawList* list, const ImDrawCmd& cmd) {
  auto* texture = static_cast<GRTexture*>(cmd.GetTexID());
  const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
  const ImDrawIdx* indexes = list->IdxBuffer.Data + cmd.IdxOffset;
  uint32_t left = cmd.ElemCount;
  while (left > 0) {
    // The limit is a multiple of 3, so no triangle is split between requests: 36,000 indexes go
    // out as 15,000, 15,000 and 6,000. If a request gets no memory, the rest of the command is
    // dropped.
    const uint32_t n = std::min(left, kRequestVertices);
    auto* out = static_cast<OverlayVertex*>(VertexBuilder_AllocVerts(kPrTriangleList, texture, kVertexFormatTextured,
                                                                     int32_t(n)));
    if (out == nullptr) return;
    for (uint32_t k = 0; k < n; ++k) {
      // Indexes count from the command's VtxOffset, already added to the pointer above, which lets
      // 16-bit indexes reach vertices beyond the first 65,536 of a list.
      const ImDrawVert& v = vertices[indexes[k]];
      out[k] = OverlayVertex{v.uv.x, v.uv.y, v.col, v.pos.x, v.pos.y, 0.0f};
    }
    indexes += n;
    left -= n;
  }
}

}  // namespace

// Stands until DebugOverlay_Init finds the '@' glyph and replaces it.
int32_t DebugText_LineHeight = 15;

// Digits, letters, keypad digits and function keys are runs in both numberings, so an offset
// converts them: 'C' is 67 and gives 546 + 2 = 548, and code 116 gives 572 + 4 = 576, F5.
int32_t DebugOverlay_VirtualKeyToImGuiKey(int32_t vk) {
  if (vk >= '0' && vk <= '9') return kOverlayKey0 + (vk - '0');
  if (vk >= 'A' && vk <= 'Z') return kOverlayKeyA + (vk - 'A');
  if (vk >= 96 && vk <= 105) return kOverlayKeyKeypad0 + (vk - 96);
  if (vk >= 112 && vk <= 123) return kOverlayKeyF1 + (vk - 112);
  // Codes 16, 17 and 18, the shift, control and alt keys without a side, have no case and give
  // kOverlayKeyNone; DebugOverlay_NewFrame reads them directly for the modifier flags.
  switch (vk) {
    case 8: return kOverlayKeyBackspace;
    case 9: return kOverlayKeyTab;
    case 13: return kOverlayKeyEnter;
    case 19: return kOverlayKeyPause;
    case 27: return kOverlayKeyEscape;
    case 32: return kOverlayKeySpace;
    case 33: return kOverlayKeyPageUp;
    case 34: return kOverlayKeyPageDown;
    case 35: return kOverlayKeyEnd;
    case 36: return kOverlayKeyHome;
    case 37: return kOverlayKeyLeftArrow;
    case 38: return kOverlayKeyUpArrow;
    case 39: return kOverlayKeyRightArrow;
    case 40: return kOverlayKeyDownArrow;
    case 44: return kOverlayKeyPrintScreen;
    case 45: return kOverlayKeyInsert;
    case 46: return kOverlayKeyDelete;
    case 91: return kOverlayKeyLeftSuper;
    case 92: return kOverlayKeyRightSuper;
    case 106: return kOverlayKeyKeypadMultiply;
    case 107: return kOverlayKeyKeypadAdd;
    case 109: return kOverlayKeyKeypadSubtract;
    case 110: return kOverlayKeyKeypadDecimal;
    case 111: return kOverlayKeyKeypadDivide;
    case 160: return kOverlayKeyLeftShift;
    case 161: return kOverlayKeyRightShift;
    case 162: return kOverlayKeyLeftCtrl;
    case 163: return kOverlayKeyRightCtrl;
    case 164: return kOverlayKeyLeftAlt;
    case 165: return kOverlayKeyRightAlt;
    case 186: return kOverlayKeySemicolon;
    case 187: return kOverlayKeyEqual;
    case 188: return kOverlayKeyComma;
    case 189: return kOverlayKeyMinus;
    case 190: return kOverlayKeyPeriod;
    case 191: return kOverlayKeySlash;
    case 192: return kOverlayKeyGraveAccent;
    case 219: return kOverlayKeyLeftBracket;
    case 220: return kOverlayKeyBackslash;
    case 221: return kOverlayKeyRightBracket;
    case 222: return kOverlayKeyApostrophe;
    default: return kOverlayKeyNone;
  }
}

// May run again for a new device. The texture checks are repeated then, while the context, console
// callback and windows are made on the first run alone, guarded by the ready flag.
void DebugOverlay_Init() {
  // A new device starts with an empty texture table: textures made for an earlier one are gone.
  if (g_backend.debugFont != nullptr && GR_Texture_GetObject(g_backend.debugFontId) != g_backend.debugFont)
    g_backend.debugFont = nullptr;
  // The id existing is not enough, because a new table may have given the same number to another
  // texture; the object must match too. Resetting the id to -1 is what triggers the new upload.
  if (g_backend.renderer.fontTextureId >= 0 &&
      (!GR_Texture_Exists(g_backend.renderer.fontTextureId) ||
       GR_Texture_GetObject(g_backend.renderer.fontTextureId) != g_backend.renderer.fontTexture)) {
    g_backend.renderer.fontTexture = nullptr;
    g_backend.renderer.fontTextureId = -1;
  }
  if (g_backend.debugFont == nullptr) {
    g_backend.debugFont = EmbeddedImage_CreateTexture(kEmbeddedImageDebugFont);
    g_backend.debugFontId =
        g_backend.debugFont != nullptr ? GR_Texture_AddObject(g_backend.debugFont, int32_t(kFontImageWidth),
                                                              int32_t(kFontImageHeight))
                                       : -1;
  }
  // An ImGui frame left open stays open: only its render closes it.
  if (const uint8_t* at = EmbeddedImage_DebugFontGlyph('@')) DebugText_LineHeight = at[3] + 2;
  if (!g_backend.ready) {
    IMGUI_CHECKVERSION();
    // ImGui makes a new context current when there was none. Putting the previous one back first
    // lets the scope below record the real previous context, even a null one, and restore it at
    // the end.
    const ImGuiContext* previous = ImGui::GetCurrentContext();
    g_backend.context = ImGui::CreateContext();
    ImGui::SetCurrentContext(const_cast<ImGuiContext*>(previous));
    ContextScope scope;
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the overlay writes no files
    io.LogFilename = nullptr;
    io.BackendPlatformUserData = &g_backend.platformData;
    io.BackendPlatformName = "imgui_impl_QV";
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.BackendRendererUserData = &g_backend.renderer;
    io.BackendRendererName = "imgui_impl_qv_gfx";
    // Promises ImGui that the renderer adds VtxOffset, as DrawCommand does. Without that addition,
    // large draw lists would pick up the wrong vertices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.GetClipboardTextFn = GetClipboard;
    io.SetClipboardTextFn = SetClipboard;
    FillKeyMap(io);
    g_backend.ready = true;
    // Whoever listened to the console before keeps hearing it: the log passes each text on.
    if (g_pConsoleTextCallback != DebugOverlay_AppendLog) {
      // The old listener is stored before the callback is replaced. The test above keeps
      // DebugOverlay_AppendLog from being stored as its own predecessor, which would make it call
      // itself without end.
      g_previousConsoleCallback = g_pConsoleTextCallback;
      g_pConsoleTextCallback = DebugOverlay_AppendLog;
    }
    // The scope is still alive here, so the windows are made with the overlay's context current.
    DebugOverlay_CreateWindows();
  }
}

bool DebugOverlay_Ready() { return g_backend.ready; }
ImGuiContext* DebugOverlay_Context() { return g_backend.context; }
bool DebugOverlay_FrameOpen() { return g_backend.openFrames > 0; }
GRTexture* DebugOverlay_FontTexture() { return g_backend.renderer.fontTexture; }
int32_t DebugOverlay_DebugFontTexture() { return g_backend.debugFontId; }

void DebugOverlay_NewFrame() {
  // A second call while a frame is open changes nothing, neither the input nor the clock, until
  // DebugOverlay_RenderFrame closes that frame.
  if (!g_backend.ready || g_backend.openFrames > 0) return;
  ContextScope scope;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(std::max(0, g_Display.clientWidth)), float(std::max(0, g_Display.clientHeight)));
  const int64_t now = Timing_GetMicroseconds();
  // ImGui needs time to pass between frames: a frame of no measurable length counts one microsecond.
  const int64_t elapsed = g_backend.lastFeed < 0 ? 16667 : now - g_backend.lastFeed;
  // The first feed has no earlier time and counts as 16,667 microseconds, about a sixtieth of a
  // second. Later ones use the real gap: 8,000 microseconds become 0.008 seconds.
  io.DeltaTime = float(std::max<int64_t>(elapsed, 1)) / 1000000.0f;
  g_backend.lastFeed = now;
  io.MousePos = ImVec2(float(IO_GetMouseX(0)), float(IO_GetMouseY(0)));
  // A click within one frame is down for that frame, so that the overlay sees it as a click.
  io.MouseDown[0] = IO_MouseButtonContact(1, 0);
  // ImGui's slots are 0 left, 1 right and 2 middle; they are fed from button numbers 1, 2 and 3 in
  // that order.
  io.MouseDown[1] = IO_MouseButtonContact(2, 0);
  io.MouseDown[2] = IO_MouseButtonContact(3, 0);
  // Positive scrolls up. Up and down within the same frame cancel out, and the casts make the
  // difference signed.
  io.MouseWheel = float(int32_t(IO_WheelUp(0)) - int32_t(IO_WheelDown(0)));
  // Indexed by the runner's codes, not ImGui's; the key map from FillKeyMap translates between
  // them.
  for (int32_t k = 0; k < kKeyCount; ++k) io.KeysDown[k] = KeyDown(k);
  // Accepts the code without a side as well as the left and right ones, so a modifier counts
  // whichever of them is reported.
  io.KeyCtrl = KeyDown(17) || KeyDown(162) || KeyDown(163);
  io.KeyShift = KeyDown(16) || KeyDown(160) || KeyDown(161);
  io.KeyAlt = KeyDown(18) || KeyDown(164) || KeyDown(165);
  io.KeySuper = KeyDown(91) || KeyDown(92);
  // Made once a device: without one the texture has no object and the overlay draws nothing.
  if (g_backend.renderer.fontTextureId < 0) MakeFontTexture(io);
  // Reads the io fields filled above and requires a built font atlas, so it has to come after both
  // the input feed and MakeFontTexture.
  ImGui::NewFrame();
  g_backend.openFrames = 1;
}

bool DebugOverlay_RenderFrame() {
  if (!g_backend.ready || g_backend.openFrames == 0) return false;
  ContextScope scope;
  // Also ends the ImGui frame. The draw data it produces belongs to the context and is valid until
  // the next ImGui::NewFrame, so it is drawn at once.
  ImGui::Render();
  DebugOverlay_RenderDrawData(ImGui::GetDrawData());
  g_backend.openFrames = 0;
  return true;
}

// ImGui queues the character for its next frame, so typing may arrive between frames. Characters
// that come before the context exists are dropped.
void DebugOverlay_AddChar(uint32_t c) {
  if (!g_backend.ready || c == 0) return;
  ContextScope scope;
  ImGui::GetIO().AddInputCharacter(c);
}

void DebugOverlay_AppendLog(const char* text) {
  if (text == nullptr) return;
  {
    // The block releases the lock before the text is passed on below. The mutex is not recursive,
    // so a listener that writes to the console itself would otherwise block on it.
    const std::lock_guard<std::mutex> hold(g_logLock);
    g_log += text;
    // Trimming starts above 1,048,576 + 65,536 = 1,114,112 bytes and then removes more than 64 KB
    // at once, so most appends do not move the text.
    if (g_log.size() > kLogKeepBytes + kLogTrimSlack) {
      // Keep the newest text from the start of a line.
      size_t cut = g_log.size() - kLogKeepBytes;
      // Searches forward from the cut, so slightly less than the kept size may remain. With no
      // line break after the cut, the text is cut in the middle of a line.
      const size_t line = g_log.find('\n', cut);
      cut = line == std::string::npos ? cut : line + 1;
      g_log.erase(0, cut);
    }
  }
  if (g_previousConsoleCallback != nullptr) g_previousConsoleCallback(text);
}

// The lock is held while `use` runs, so `use` must not write to the console or clear the log, and
// must not keep the pointers after it returns.
void DebugOverlay_WithLog(void (*use)(const char* begin, const char* end, void* user), void* user) {
  const std::lock_guard<std::mutex> hold(g_logLock);
  use(g_log.data(), g_log.data() + g_log.size(), user);
}

void DebugOverlay_ClearLog() {
  const std::lock_guard<std::mutex> hold(g_logLock);
  g_log.clear();
}

namespace {

// Window pixels, y down: view and projection over the window's size, the states off, blending on.
void ApplyOverlayState() {
  const float w = float(g_Display.clientWidth), h = float(g_Display.clientHeight);
  float view[16], projection[16];
  Matrix_Identity(view);
  if (w > 0 && h > 0) {
    // Moves the origin from the window's centre to its top left corner, with a nudge far below a
    // pixel. For 1280 x 720 the shifts are -640 - 1/1280 and -360 + 1/720. The size test above
    // avoids dividing by zero.
    view[12] = -(w / 2) - 1 / w;
    view[13] = -(h / 2) + 1 / h;
  }
  // Pushes drawing at depths near 0 to about 16,000, well between the near and far planes; text at
  // 0.7 ends up at 16,000.7.
  view[14] = kViewDistance;
  // The negative height flips the y axis so that y grows downwards.
  Matrix_BuildOrtho(projection, w, -h, kOrthoNear, kOrthoFar);
  GR_SetMatrix(kMatrixView, view);
  GR_SetMatrix(kMatrixProjection, projection);
  for (int32_t state : kSavedStates) g_RenderStateManager.SetRenderState(state, 0);
  g_RenderStateManager.SetRenderState(kRsBlendEnable, 1);
}

}  // namespace

void DebugOverlay_SetupRenderState() {
  // The matrices are read before ApplyOverlayState replaces them. The four render states are not
  // saved here; the callers run SaveStates first.
  GR_GetMatrix(kMatrixView, g_backend.savedView);
  GR_GetMatrix(kMatrixProjection, g_backend.savedProjection);
  ApplyOverlayState();
}

void DebugOverlay_RenderDrawData(ImDrawData* data) {
  if (data == nullptr) return;
  const float scaleX = data->FramebufferScale.x, scaleY = data->FramebufferScale.y;
  const float fbWidth = data->DisplaySize.x * scaleX, fbHeight = data->DisplaySize.y * scaleY;
  // Leaves before PushState, so the state stack stays balanced. A size below one whole pixel
  // counts as none.
  if (int32_t(fbWidth) <= 0 || int32_t(fbHeight) <= 0) return;
  g_RenderStateManager.PushState();
  SaveStates();
  DebugOverlay_SetupRenderState();
  const ImVec2 origin = data->DisplayPos;
  for (int32_t l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        // A reset applies the set-up again; the matrices saved on entry stay the ones to restore.
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) ApplyOverlayState();
        else cmd.UserCallback(list, &cmd);
        continue;
      }
      // Clip rectangles are in ImGui's display coordinates; taking off the origin and scaling
      // gives framebuffer pixels. At origin 0 and scale 1, (100, 50, 300, 200) becomes a scissor
      // at 100, 50 of 200 x 150.
      const float minX = (cmd.ClipRect.x - origin.x) * scaleX, minY = (cmd.ClipRect.y - origin.y) * scaleY;
      const float maxX = (cmd.ClipRect.z - origin.x) * scaleX, maxY = (cmd.ClipRect.w - origin.y) * scaleY;
      if (maxX <= minX || maxY <= minY) continue;
      // Vertices queued for the previous command must go out under that command's scissor, so the
      // flush comes before the change.
      VertexBuilder_Flush();
      GR_SetScissorRect(int32_t(minX), int32_t(minY), int32_t(maxX - minX), int32_t(maxY - minY));
      DrawCommand(list, cmd);
    }
  }
  RestoreStatesAndMatrices();
  g_RenderStateManager.PopState(false);
  // The last command's triangles have to be out before the scissor opens to the whole window
  // again, or they would lose their clipping.
  VertexBuilder_Flush();
  GR_SetScissorRect(0, 0, g_Display.clientWidth, g_Display.clientHeight);
}

// ---- 2D debug drawing --------------------------------------------------------------------------

void DebugDraw_Begin() {
  // Pushes one state entry and fills the shared save slots, so a call must be matched by
  // DebugDraw_End before another begin or an overlay render.
  g_RenderStateManager.PushState();
  SaveStates();
  DebugOverlay_SetupRenderState();
  Graphics::SetTexture(0, g_backend.debugFont);
}

void DebugDraw_End() {
  Graphics::SetTexture(0, nullptr);
  RestoreStatesAndMatrices();
  g_RenderStateManager.PopState(false);
}

int32_t Debug_DrawText(float x, float y, float scaleX, float scaleY, uint32_t colour, const char* text,
                       int32_t maximum) {
  if (text == nullptr) return 0;
  // A negative maximum is raised to 0 first; converted directly to size_t it would become a huge
  // limit.
  const int32_t length = int32_t(std::min<size_t>(std::strlen(text), size_t(std::max(0, maximum))));
  auto* v = static_cast<OverlayVertex*>(
      VertexBuilder_AllocVerts(kPrTriangleList, g_backend.debugFont, kVertexFormatTextured, length * 6));
  // The start is cut to whole pixels: 10.7 draws from 10. The returned width is measured from this
  // cut position.
  const float startX = float(int32_t(x));
  float pen = startX;
  const float top = float(int32_t(y));
  int32_t written = 0;
  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      // Rounds up to the next stop: a pen at 70 gives 133 / 64, cut to 2, so 128. A pen exactly on
      // a stop, such as 64, stays there.
      pen = float(int32_t((pen + (kTabStop - 1)) / kTabStop) * kTabStop);
      continue;
    }
    // A glyph's bytes are its left, top, width and height in the font image, in pixels.
    const uint8_t* g = EmbeddedImage_DebugFontGlyph(c);
    // Characters without a glyph draw nothing and advance by the space's width.
    if (g == nullptr) g = EmbeddedImage_DebugFontGlyph(' ');
    const float advance = float(g[2]) * scaleX;
    // The vertex test sits here rather than ending the function early, so the width is still
    // measured when no vertex memory was given.
    if (c != ' ' && c < 137 && c >= 32 && v != nullptr) {
      const float x0 = pen, y0 = top, x1 = pen + advance, y1 = top + float(g[3]) * scaleY;
      const float u0 = float(g[0]) / kFontImageWidth, v0 = float(g[1]) / kFontImageHeight;
      // A glyph at 32, 16 of 8 x 12 pixels spans u 0.125 to 0.15625 and v 0.125 to 0.21875.
      const float u1 = float(g[0] + g[2]) / kFontImageWidth, v1 = float(g[1] + g[3]) / kFontImageHeight;
      // Counts drawn quads, not characters, so spaces and tabs leave no gaps and the unused
      // vertices gather at the end.
      OverlayVertex* q = v + written * 6;
      q[0] = {u0, v0, colour, x0, y0, kTextDepth};
      q[1] = {u1, v0, colour, x1, y0, kTextDepth};
      q[2] = {u1, v1, colour, x1, y1, kTextDepth};
      q[3] = {u1, v1, colour, x1, y1, kTextDepth};
      q[4] = {u0, v1, colour, x0, y1, kTextDepth};
      q[5] = {u0, v0, colour, x0, y0, kTextDepth};
      ++written;
    }
    pen += advance;
  }
  // Memory was requested for one quad per character. Undrawn ones are given back, or their unset
  // vertices would be drawn: "ab c" writes 3 quads of 4 and drops 6 vertices.
  if (v != nullptr && written < length) VertexBuilder_DropVerts((length - written) * 6);
  return int32_t(pen - startX);
}

int32_t Debug_DrawTextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...) {
  if (format == nullptr) return 0;
  char text[kOutlinedTextBytes];
  va_list ap;
  va_start(ap, format);
  // Cuts a long text to the buffer and still terminates it, which the strlen in Debug_DrawText
  // relies on.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  constexpr int32_t kAll = 0x7FFFFFFF;
  static constexpr float kOffsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  // Four copies shifted diagonally by one pixel form the outline. The text itself follows last so
  // that it lies on top of them.
  for (const auto& o : kOffsets) Debug_DrawText(x + o[0], y + o[1], 1, 1, outline, text, kAll);
  // The added 2 covers the outline's pixel on either side: a text 40 wide returns 42.
  return Debug_DrawText(x, y, 1, 1, colour, text, kAll) + 2;
}

void Debug_DrawRectangle(float x, float y, float width, float height, uint32_t colour) {
  auto* v = static_cast<ColourVertex*>(VertexBuilder_AllocVerts(kPrTriangleStrip, nullptr, kVertexFormatColour, 4));
  if (v == nullptr) return;
  // Strip order is bottom left, top left, bottom right, top right; the two triangles share the
  // middle two corners.
  v[0] = {x, y + height, 0.0f, colour};
  v[1] = {x, y, 0.0f, colour};
  v[2] = {x + width, y + height, 0.0f, colour};
  v[3] = {x + width, y, 0.0f, colour};
}

// Sums unscaled glyph widths, with the space's width for characters without a glyph. Tab stops are
// not applied, as there is no pen position to round.
int32_t Debug_TextWidth(const char* text, int32_t maximum) {
  if (text == nullptr) return 0;
  int32_t width = 0;
  for (int32_t i = 0; i < maximum && text[i] != 0; ++i) {
    const uint8_t* g = EmbeddedImage_DebugFontGlyph(static_cast<unsigned char>(text[i]));
    if (g == nullptr) g = EmbeddedImage_DebugFontGlyph(' ');
    width += g[2];
  }
  return width;
}

// ---- the lower modules' entries ------------------------------------------------------------------

void DebugOverlay_InstallNeighbours() {
  g_DisplayNeighbours.initDebugOverlay = DebugOverlay_Init;
  g_InputNeighbours.overlayChar = DebugOverlay_AddChar;
  g_InputNeighbours.debugDrawBegin = DebugDraw_Begin;
  g_InputNeighbours.debugDrawEnd = DebugDraw_End;
  g_BuiltinFontNeighbours.debugFontTexture = DebugOverlay_DebugFontTexture;
  // The entry passes colour before outline, while Debug_DrawTextOutlined takes the outline first,
  // so they are swapped here. Going through "%s" keeps percent signs in the text literal.
  g_SyncDebugNeighbours.drawTextOutlined = [](float x, float y, const char* text, uint32_t colour, uint32_t outline) {
    Debug_DrawTextOutlined(x, y, outline, colour, "%s", text);
  };
  // The sync-group display gives corners.
  g_SyncDebugNeighbours.drawRectangle = [](float x1, float y1, float x2, float y2, uint32_t colour) {
    // Corners (10, 20) and (110, 50) become a rectangle at 10, 20 of 100 x 30.
    Debug_DrawRectangle(x1, y1, x2 - x1, y2 - y1, colour);
  };
  // Reads the variable at the time of the call, so a height set later by DebugOverlay_Init is
  // picked up.
  g_SyncDebugNeighbours.lineHeight = [] { return float(DebugText_LineHeight); };
}
