// Window_Main: the runner's one window: its creation from the header's size and flags, the window
// procedure that turns the window layer's messages into input, focus, size and quit, the message
// pump outside the frame loop, and the plain message box.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/window.h"

// The main window; null before Window_CreateMain and after Window_DestroyMain.
extern plat::PlatWindow* g_MainWindow;
// The window has the keyboard focus.
extern bool g_WindowFocus;

// Creates the window with the header's client size (800 by 480 when it set none), clamped to
// the screen; style from the header flags (sizeable 0x40, borderless 0x4000, keep aspect 0x10).
// In live-wallpaper mode ("-wallpaper") the window is instead the borderless desktop window below
// the others over the "-monitor" choice's area, whose size becomes the header's window size.
void Window_CreateMain(int32_t width, int32_t height, uint32_t headerFlags);
// The area (x, y, width, height) of a "-monitor" choice over the monitors (x, y, width, height
// each): mode 2 (span) their union, 1 (a number) that monitor when there is one, else and for 0
// (main) the primary. Unchanged when there are no monitors.
void Window_MonitorArea(const std::vector<int32_t>& monitors, int32_t primary, int32_t mode, long number,
                        int32_t area[4]);
// The occlusion test: true when the window lies on some monitor and the windows above it cover all
// of its part on every monitor. Every rectangle is left, top, right, bottom.
bool Window_Occluded(const int32_t window[4], const std::vector<int32_t>& monitors, const std::vector<int32_t>& above);
// The live wallpaper's test against the windows now stacked above it.
bool Window_WallpaperOccluded();
// Once per frame in live-wallpaper mode: counts the frame and repeats the occlusion test every 60
// frames while the wallpaper shows, every 10 while it is hidden; true while it is hidden (the frame
// then runs nothing). False outside live-wallpaper mode.
bool Window_WallpaperHidden();
void Window_DestroyMain();
// Shows the window and raises it above the others (the debugger's resume); nothing without one.
void Window_BringToFront();
// Sets the pointer over the window as the game's options ask: the cursor of window_set_cursor
// while the show-cursor option is on, none while it is off.
void Window_ApplyCursor();
// Every game start's cursor: the one window creation gave (the arrow, 0, when the game data asks for
// a visible cursor, else none, -1), set again with Window_SetCursor.
void Window_ResetCursor();
// The runner's own window icon (32 x 32, pixels as the window layer's setIcon takes them).
constexpr int32_t kWindowIconSize = 32;
const uint32_t* Window_IconPixels();
// The window procedure (installed on the window layer by Window_CreateMain).
void MainWindowProc(const plat::WindowMessage& message);
// Drains the window messages (main thread only).
void ProcessMessages();
// Asks the frame loop to stop after the frame in progress.
void PostQuitToMainWindow();
// Asks for full screen or a window; the change happens between frames (display change).
void Window_SetFullscreen(bool fullscreen);
// The plain message box titled with the window caption.
void ShowMessageBox(const char* text);
// The window caption (title of ShowMessageBox).
void Window_SetCaption(const char* caption);
const char* Window_GetCaption();

// ---- window settings (the window_* builtins call these) ----
// Sizes and positions are of the client area, in pixels; a size change applies now and starts the
// display change, which resets the device a few frames later. In full screen a size is kept and
// applied on the return to a window; positions and centring are ignored there.
void Window_SetSize(int32_t width, int32_t height);
void Window_SetPosition(int32_t x, int32_t y);
void Window_SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height);
void Window_Center();
int32_t Window_GetX();
int32_t Window_GetY();
int32_t Window_GetClientWidth();
int32_t Window_GetClientHeight();
bool Window_GetFullscreen();
void Window_SetShowBorder(bool show);
bool Window_GetShowBorder();
// The room clear colour, 0xBBGGRR (kept with alpha 0xFF).
void Window_SetColour(uint32_t colour);
uint32_t Window_GetColour();
// window_set_cursor's constant (kept whatever it is; -20 and unknown ones change no cursor).
void Window_SetCursor(int32_t constant);
int32_t Window_GetCursor();
void Window_SetMinWidth(int32_t value);
void Window_SetMinHeight(int32_t value);
void Window_SetMaxWidth(int32_t value);
void Window_SetMaxHeight(int32_t value);
// Moves the pointer to a client point; nothing unless the window has the focus.
void Window_MouseSet(int32_t x, int32_t y);
bool Window_HasFocus();
// The window is not minimised (the mouse pass runs only then).
bool Window_IsVisible();
// For each display: the part of the rectangle (x1, y1)-(x2, y2) on it (zeros when they only touch
// or do not meet) and then the display's rectangle, 8 numbers per display; the display count.
int32_t Window_GetVisibleRects(double x1, double y1, double x2, double y2, std::vector<double>* out);
// After a windowed display change: the runner's client size becomes the size the window system
// gave the window (its size limits or the window manager may have changed what was asked).
void Window_NotifySize();
// Brings a window that lies wholly off every display back to the nearest one's edge.
void Window_KeepOnScreen();
