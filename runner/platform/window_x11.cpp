// window_x11: desktop-type windows, the stacking of top-level windows and RandR's monitors on X11.
#include "platform/window_x11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace plat::x11 {
namespace {

// The Xlib connection and window of an SDL window on the X11 driver.
bool Handles(SDL_Window* window, Display** display, Window* xwindow) {
  if (window == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *xwindow = info.info.x11.window;
  return *display != nullptr;
}

bool OnX11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::strcmp(driver, "x11") == 0;
}

// Another client's window may go between listing and reading it: the error that gives is no fault
// (Xlib's own handler would end the process).
int IgnoreError(Display*, XErrorEvent*) { return 0; }

// The first 32-bit item of a window property, or `otherwise` when it has none.
unsigned long Property(Display* d, Window w, Atom property, Atom type, unsigned long otherwise) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = otherwise;
  if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count > 0)
    value = reinterpret_cast<unsigned long*>(data)[0];
  if (data != nullptr) XFree(data);
  return value;
}

// The child of the root that holds the window (a window manager's frame, or the window itself).
Window TopLevel(Display* d, Window w) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return w;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) return w;
    w = parent;
  }
}

// ---- windows another program may destroy ----

std::vector<unsigned long> g_watched;  // X ids of the windows of ours
std::vector<unsigned long> g_lost;     // those found gone (kept: errors about them may still come)
int g_lostUnreported = 0;
bool g_handlerInstalled = false;

bool Listed(const std::vector<unsigned long>& ids, unsigned long id) {
  for (unsigned long i : ids)
    if (i == id) return true;
  return false;
}

void MarkLost(unsigned long id) {
  if (Listed(g_lost, id)) return;
  g_lost.push_back(id);
  ++g_lostUnreported;
}

// The first refused request since the last TakeRefusal, as a sentence ("" when none).
std::string g_refusal;

// Errors naming a watched window that is gone are expected until the runner has let it go. Any
// other error is a request the display refused: it is kept for the runner to end the game with,
// rather than handed to Xlib's own handler, which would end the process where it stands.
int WatchingErrorHandler(Display* d, XErrorEvent* e) {
  if (Listed(g_watched, e->resourceid) &&
      (e->error_code == BadWindow || e->error_code == BadDrawable || Listed(g_lost, e->resourceid))) {
    MarkLost(e->resourceid);
    return 0;
  }
  if (!g_refusal.empty()) return 0;
  char error[256] = "", request[256] = "";
  XGetErrorText(d, e->error_code, error, sizeof error);
  const std::string major = std::to_string(int(e->request_code));
  // Core requests (below 128) have their names in Xlib's error database; extensions' do not.
  if (e->request_code < 128) XGetErrorDatabaseText(d, "XRequest", major.c_str(), "", request, sizeof request);
  g_refusal = "The display refused a request of the window: " + std::string(error) + " in request " + major;
  if (*request != 0) g_refusal += std::string(" (") + request + ")";
  if (e->request_code >= 128) g_refusal += "." + std::to_string(int(e->minor_code));
  return 0;
}

// The broken connection: Xlib calls the I/O error handler, then the display's exit handler, which
// would end the process; both only note it here, and Xlib's calls on that display return at once
// from then on.
std::atomic<bool> g_displayLost{false};
int NoteBrokenConnection(Display*) { return 0; }
void NoteDisplayLost(Display*, void*) { g_displayLost.store(true); }

}  // namespace

void WatchWindow(SDL_Window* window) {
  Display* d = nullptr;
  Window w = 0;
  if (!Handles(window, &d, &w)) return;
  if (!g_handlerInstalled) {
    XSetErrorHandler(WatchingErrorHandler);
    XSetIOErrorHandler(NoteBrokenConnection);
    XSetIOErrorExitHandler(d, NoteDisplayLost, nullptr);
    g_handlerInstalled = true;
  }
  if (!Listed(g_watched, w)) g_watched.push_back(w);
  // The destruction event reaches the runner through SDL's window-system events.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void UnwatchWindow(SDL_Window* window) {
  Display* d = nullptr;
  Window w = 0;
  if (!Handles(window, &d, &w) || Listed(g_lost, w)) return;
  for (size_t i = 0; i < g_watched.size(); ++i)
    if (g_watched[i] == w) {
      g_watched.erase(g_watched.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
}

void NoteEvent(const SDL_SysWMmsg* message) {
  if (message == nullptr || message->subsystem != SDL_SYSWM_X11) return;
  const XEvent& e = message->msg.x11.event;
  if (e.type == DestroyNotify && Listed(g_watched, e.xdestroywindow.window)) MarkLost(e.xdestroywindow.window);
}

bool DisplayLost() { return g_displayLost.load(); }

bool TakeRefusal(std::string* text) {
  if (g_refusal.empty()) return false;
  *text = g_refusal;
  g_refusal.clear();
  return true;
}

bool TakeLostWindow() {
  if (g_lostUnreported == 0) return false;
  --g_lostUnreported;
  return true;
}

std::string ConnectionFailure(const char* name) {
  errno = 0;
  if (Display* d = XOpenDisplay(name)) {
    XCloseDisplay(d);
    return "";
  }
  if (errno != 0) return std::strerror(errno);
  return "no X server takes a connection at that name";
}

bool MakeDesktopWindow(SDL_Window* window) {
  Display* d = nullptr;
  Window w = 0;
  if (!Handles(window, &d, &w)) return false;
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom below = XInternAtom(d, "_NET_WM_STATE_BELOW", False);
  XChangeProperty(d, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
  XChangeProperty(d, w, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<const unsigned char*>(&below), 1);
  XFlush(d);
  return true;
}

void LowerWindow(SDL_Window* window) {
  Display* d = nullptr;
  Window w = 0;
  if (!Handles(window, &d, &w)) return;
  XLowerWindow(d, TopLevel(d, w));
  XFlush(d);
}

int32_t WindowsAbove(SDL_Window* window, std::vector<int32_t>* rects) {
  rects->clear();
  Display* d = nullptr;
  Window w = 0;
  if (!Handles(window, &d, &w)) return -1;
  XSync(d, False);
  XErrorHandler previous = XSetErrorHandler(IgnoreError);
  const Window own = TopLevel(d, w);
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  const Atom opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
  constexpr unsigned long kOpaque = 0xFFFFFFFFul;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
    // The children come bottom first.
    for (unsigned int i = count; i-- > 0;) {
      const Window c = children[i];
      if (c == own) break;
      XWindowAttributes a;
      if (XGetWindowAttributes(d, c, &a) == 0 || a.map_state != IsViewable || a.c_class == InputOnly) continue;
      if (Property(d, c, type, XA_ATOM, 0) == desktop) break;  // another desktop: nothing below it shows
      if ((Property(d, c, opacity, XA_CARDINAL, kOpaque) & kOpaque) != kOpaque) continue;
      const int32_t border = 2 * a.border_width;
      rects->insert(rects->end(), {a.x, a.y, a.x + a.width + border, a.y + a.height + border});
    }
    if (children != nullptr) XFree(children);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  return int32_t(rects->size() / 4);
}

bool Monitors(std::vector<int32_t>* rects, int32_t* primary) {
  rects->clear();
  *primary = 0;
  if (!OnX11()) return false;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  int count = 0;
  XRRMonitorInfo* m = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  for (int i = 0; m != nullptr && i < count; ++i) {
    if (m[i].primary) *primary = i;
    rects->insert(rects->end(), {m[i].x, m[i].y, m[i].width, m[i].height});
  }
  if (m != nullptr) XRRFreeMonitors(m);
  XCloseDisplay(d);
  return !rects->empty();
}

bool DefineMonitors(const std::vector<int32_t>& rects) {
  if (!OnX11() || rects.size() < 4) return false;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const Window root = DefaultRootWindow(d);
  // The first monitor takes the screen's outputs, so that RandR lists no monitor of its own for them.
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  std::vector<RROutput> outputs;
  for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
    XRROutputInfo* o = XRRGetOutputInfo(d, resources, resources->outputs[i]);
    if (o != nullptr && o->crtc != 0) outputs.push_back(resources->outputs[i]);
    if (o != nullptr) XRRFreeOutputInfo(o);
  }
  if (resources != nullptr) XRRFreeScreenResources(resources);
  for (size_t k = 0; k + 3 < rects.size(); k += 4) {
    const std::string name = "QVL-" + std::to_string(k / 4);
    XRRMonitorInfo m{};
    m.name = XInternAtom(d, name.c_str(), False);
    m.primary = k == 0;
    m.x = rects[k];
    m.y = rects[k + 1];
    m.width = rects[k + 2];
    m.height = rects[k + 3];
    m.mwidth = m.width / 4;  // millimetres at about 100 dots per inch
    m.mheight = m.height / 4;
    m.noutput = k == 0 ? int(outputs.size()) : 0;
    m.outputs = k == 0 && !outputs.empty() ? outputs.data() : nullptr;
    XRRSetMonitor(d, root, &m);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool DestroyFromAnotherClient(SDL_Window* window) {
  Display* own = nullptr;
  Window w = 0;
  if (!Handles(window, &own, &w)) return false;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XDestroyWindow(d, w);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace plat::x11
