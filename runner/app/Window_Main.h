// Window_Main: the runner's one window: its creation from the header's size and flags, the window
// procedure that turns the window layer's messages into input, focus, size and quit, the message
// pump outside the frame loop, and the plain message box.
#pragma once
#include <cstdint>

#include "platform/window.h"

// The main window; null before Window_CreateMain and after Window_DestroyMain.
extern plat::PlatWindow* g_MainWindow;
// The window has the keyboard focus.
extern bool g_WindowFocus;

// Creates the window with the header's client size (800 by 480 when it set none), clamped to
// the screen; style from the header flags (sizeable 0x40, borderless 0x4000, keep aspect 0x10).
void Window_CreateMain(int32_t width, int32_t height, uint32_t headerFlags);
void Window_DestroyMain();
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
