// window_x11: the window layer's X11 side, over the Xlib connection SDL2 holds for a window:
// desktop-type windows kept below the others, the stacking of the top-level windows, and the
// desktop's monitors as RandR lists them. Internal to the window layer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_SysWMmsg;

namespace plat::x11 {

// Another program may destroy a window of ours (any client of the display can). Watched windows
// that are found gone (their destruction event, or a request that names them failing) are
// reported once by TakeLostWindow, and the display's errors about them are no longer fatal, so
// that the runner can end through its own teardown (which destroys them again).
// Starts watching the window; nothing when it is not on an X11 display.
void WatchWindow(SDL_Window* window);
// Before the runner destroys a window itself: a window still there is no longer watched.
void UnwatchWindow(SDL_Window* window);
// Notes a window-system event the event queue passed on (the destruction of a watched window).
void NoteEvent(const SDL_SysWMmsg* message);
// True once for each watched window found gone since the last call.
bool TakeLostWindow();

// The connection to the display itself may break (the X server ended, a logout, a forwarded
// session dropped); Xlib's own handler would end the process there. While a window is watched the
// break is only noted, and from then on nothing may be asked of the display again: every further
// request of it (destroying the window or its GL context among them) may never return.
bool DisplayLost();

// Any other error of the display while a window is watched is a request it refused (a size it
// cannot take, say): the first since the last call, as a sentence naming the error and the
// request; false when there was none.
bool TakeRefusal(std::string* text);

// Why the X display of that name cannot be opened: the system's reason for the refused
// connection; "" when it opens.
std::string ConnectionFailure(const char* name);

// Marks the (not yet shown) window as the desktop (_NET_WM_WINDOW_TYPE_DESKTOP) that stays below
// the others (_NET_WM_STATE_BELOW); false when it is not on an X11 display.
bool MakeDesktopWindow(SDL_Window* window);
// Puts the window at the bottom of the stacking order.
void LowerWindow(SDL_Window* window);
// The rectangles (left, top, right, bottom, desktop pixels) of the viewable top-level windows
// stacked above the window, topmost first; translucent windows are left out, and the list stops
// at a desktop-type window. -1 when the window is not on an X11 display.
int32_t WindowsAbove(SDL_Window* window, std::vector<int32_t>* rects);
// The monitors (x, y, width, height) RandR lists on the display and the index of the primary one
// (0 when none is marked); false when there is no X11 display or no such list.
bool Monitors(std::vector<int32_t>* rects, int32_t* primary);
// Replaces the display's monitors by these (x, y, width, height), the first the primary: what a
// desktop with several monitors reports. For test servers.
bool DefineMonitors(const std::vector<int32_t>& rects);
// Destroys the window from a connection of its own, as another program on the display may (test
// servers); false when it is not on an X11 display.
bool DestroyFromAnotherClient(SDL_Window* window);

}  // namespace plat::x11
