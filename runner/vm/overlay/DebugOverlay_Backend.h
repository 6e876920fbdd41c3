// DebugOverlay_Backend: the overlay's own Dear ImGui context and its two back ends: the platform
// side feeding the runner's keys, mouse, typed characters and clipboard into it, and the renderer
// side drawing its output through the vertex builder with the render state saved and restored.
// Also the 2D debug drawing (the built-in 256 x 128 debug font, text and rectangles) that the
// overlay, the on-screen virtual keys and the audio engine's sync-group display use.
//
// The dialogs keep an ImGui context of their own: every use of the overlay's context makes it
// current and puts the previous one back.
#pragma once
#include <cstdint>

struct ImDrawData;
struct ImGuiContext;
struct GRTexture;

// Key values the overlay gives ImGui for the runner's key codes (the named-key numbering: 512 Tab
// ... 615 KeypadEnter). 0 is no key.
enum OverlayKey : int32_t {
  kOverlayKeyNone = 0,
  kOverlayKeyTab = 512, kOverlayKeyLeftArrow, kOverlayKeyRightArrow, kOverlayKeyUpArrow, kOverlayKeyDownArrow,
  kOverlayKeyPageUp, kOverlayKeyPageDown, kOverlayKeyHome, kOverlayKeyEnd, kOverlayKeyInsert, kOverlayKeyDelete,
  kOverlayKeyBackspace, kOverlayKeySpace, kOverlayKeyEnter, kOverlayKeyEscape,
  kOverlayKeyLeftCtrl, kOverlayKeyLeftShift, kOverlayKeyLeftAlt, kOverlayKeyLeftSuper,
  kOverlayKeyRightCtrl, kOverlayKeyRightShift, kOverlayKeyRightAlt, kOverlayKeyRightSuper, kOverlayKeyMenu,
  kOverlayKey0 = 536,        // ... 545 '9'
  kOverlayKeyA = 546,        // ... 571 'Z'
  kOverlayKeyF1 = 572,       // ... 583 F12
  kOverlayKeyApostrophe = 584, kOverlayKeyComma, kOverlayKeyMinus, kOverlayKeyPeriod, kOverlayKeySlash,
  kOverlayKeySemicolon, kOverlayKeyEqual, kOverlayKeyLeftBracket, kOverlayKeyBackslash, kOverlayKeyRightBracket,
  kOverlayKeyGraveAccent, kOverlayKeyCapsLock, kOverlayKeyScrollLock, kOverlayKeyNumLock, kOverlayKeyPrintScreen,
  kOverlayKeyPause,
  kOverlayKeyKeypad0 = 600,  // ... 609 Keypad9
  kOverlayKeyKeypadDecimal = 610, kOverlayKeyKeypadDivide, kOverlayKeyKeypadMultiply, kOverlayKeyKeypadSubtract,
  kOverlayKeyKeypadAdd, kOverlayKeyKeypadEnter,
};

// The runner's key code (0..255) to the key value above; every other code gives kOverlayKeyNone.
int32_t DebugOverlay_VirtualKeyToImGuiKey(int32_t virtualKey);

// Creates the context (once), the consoles' text callback and the windows; makes the debug font
// texture when there is none. From the graphics device's start-up.
void DebugOverlay_Init();
bool DebugOverlay_Ready();
// The overlay's context (tests and the benchmark make it current to build draw data).
ImGuiContext* DebugOverlay_Context();
// Feeds the input and starts an ImGui frame unless one is open (the frame begin).
void DebugOverlay_NewFrame();
// Closes the open ImGui frame: renders it and draws its output. False when no frame was open.
bool DebugOverlay_RenderFrame();
// True while an ImGui frame is open.
bool DebugOverlay_FrameOpen();
// Every character the window procedure sees.
void DebugOverlay_AddChar(uint32_t c);
// The consoles' text callback: every console line reaches the Log window.
void DebugOverlay_AppendLog(const char* text);

// Window pixels with y down over the whole window; render states 8, 1, 21 and 13 off, blending on.
void DebugOverlay_SetupRenderState();
// Draws ImGui's output through the vertex builder (a scissor per command; commands with a clip
// rectangle of no width or height are skipped). Nothing for a display of no size.
void DebugOverlay_RenderDrawData(ImDrawData* drawData);
// The renderer's font texture (null until the first input feed made it).
GRTexture* DebugOverlay_FontTexture();

// 2D debug drawing between DebugDraw_Begin and DebugDraw_End (the render state stack holds one
// extra entry in between).
void DebugDraw_Begin();
void DebugDraw_End();
// Draws at most `maximum` characters of the text with the debug font; gives the width in pixels.
int32_t Debug_DrawText(float x, float y, float scaleX, float scaleY, uint32_t colour, const char* text, int32_t maximum);
// The text (printf form, cut to 2,048 bytes) with a one-pixel outline; the width + 2, 0 for a
// null format.
int32_t Debug_DrawTextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void Debug_DrawRectangle(float x, float y, float width, float height, uint32_t colour);
int32_t Debug_TextWidth(const char* text, int32_t maximum);
// The debug font's line spacing: the height of '@' + 2, set by DebugOverlay_Init.
extern int32_t DebugText_LineHeight;
// The debug font's texture id (-1 before DebugOverlay_Init made it).
int32_t DebugOverlay_DebugFontTexture();

// Puts the lower modules' overlay entries (input, audio, built-in font, display) at this module.
void DebugOverlay_InstallNeighbours();
// The Log window's text: handed to `use` under the text's lock (the consoles write from any
// thread), emptied by the window's "Clear".
void DebugOverlay_WithLog(void (*use)(const char* begin, const char* end, void* user), void* user);
void DebugOverlay_ClearLog();
