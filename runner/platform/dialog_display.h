// The dialog layer's form over the game window (inside the platform layer only): the window
// layer attaches the window and its GL context when it makes the context, hands it the window
// system's events while a dialog is on screen, and lets it draw just before each buffer swap.
#pragma once
#include <SDL2/SDL.h>

namespace plat {

// Installs the display form on the window and context (current on this thread); a second
// window takes over. Detaching the context (or a null window) gives back the null form, or the
// message-box form when there is a display.
void DialogDisplay_Attach(SDL_Window* window, void* glContext, bool realDisplay);
void DialogDisplay_Detach(void* glContext);
// The display is gone: the dialogs let the window go without asking anything of the display (its
// drawing state is left as it is) and answer from then on as without a display.
void DialogDisplay_DisplayLost();
// The display form of message boxes alone (a display but no window context yet).
void DialogDisplay_InstallMessageBoxes();
// An event of the window system while an asynchronous dialog is on screen: true when the dialog
// took it (keys, text, pointer), so the game does not see it.
bool DialogDisplay_TakeEvent(const SDL_Event& event);
// SDL_ShowMessageBox for every message box of the runner: on X11 the box runs in a fork of this
// process (no exec), and that process keeps no descriptor of the runner's (ports, sockets, files:
// the runner's next start must listen where it listened) and ends with the runner.
int DialogDisplay_ShowMessageBox(const SDL_MessageBoxData* data, int* pressed);
// A quit or close request that cancelled a modal dialog, once, for the game's next pump.
bool DialogDisplay_TakePendingQuit(SDL_Event* event);
// Draws the asynchronous dialog on screen, if any, over the frame about to be shown.
void DialogDisplay_DrawOverlay();

}  // namespace plat
