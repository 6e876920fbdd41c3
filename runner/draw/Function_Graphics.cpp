// Function_Graphics: the graphics registrar, the display and window builtins, the script-array
// routines and the window services' defaults. The draw, surface and sprite-information builtins
// live beside it (Function_Draw.cpp, Function_SurfacePixels.cpp, Function_SpriteInfo.cpp).
#include "draw/Function_Graphics.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Timing.h"
#include "draw/Function_Font.h"
#include "draw/Function_Graphics_Internal.h"
#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_Surface.h"
#include "platform/window.h"

using builtins::SetReal;

// window_set_visible is registered as a no-op below, so a script cannot change what
// window_get_visible reads from here.
bool g_WindowVisible = true;

// ---- script arrays ----

void Array_CreateReals(RValue* result, int32_t n, ...) {
  // The array is made before n is checked, so with n of 0 or less, or when Grow fails, the caller
  // still gets an array value and no arguments are read.
  RValue_MakeResultArray(result);
  if (n <= 0 || !result->pRefArray->Grow(n)) return;
  va_list ap;
  va_start(ap, n);
  // Every argument is read as a double, and the compiler converts no integer passed through "...".
  // Callers must write 0.0 rather than 0, or cast as SpriteInfo_EntryUVs does; a float is widened
  // by the language itself.
  for (int32_t i = 0; i < n; ++i) RValue_InitReal(result->pRefArray->GetItem(i), va_arg(ap, double));
  va_end(ap);
}

// Works as Array_CreateReals does, but each element takes two arguments. The call (result, 2, 1.0,
// "a", 2.5, nullptr) gives ["a", 2.5]: the 1.0 is read and dropped because its text is not null.
void Array_CreateFromPairs(RValue* result, int32_t n, ...) {
  RValue_MakeResultArray(result);
  if (n <= 0 || !result->pRefArray->Grow(n)) return;
  va_list ap;
  va_start(ap, n);
  for (int32_t i = 0; i < n; ++i) {
    // Both halves of the pair are read before one is chosen. Reading only the half in use would
    // leave the argument list out of step for every later element.
    const double real = va_arg(ap, double);
    const char* text = va_arg(ap, const char*);
    RValue* item = result->pRefArray->GetItem(i);
    if (text != nullptr)
      Code_InitString(item, text);
    else
      RValue_InitReal(item, real);
  }
  va_end(ap);
}

// A value that is not an array is ignored without a message. The kind is tested before pRefArray
// is looked at, and the append itself is left to Array_AppendToArray.
void Array_AppendValue(RValue* arrayValue, const RValue* value) {
  if (arrayValue == nullptr || RValue_GetKind(arrayValue) != kKindArray || arrayValue->pRefArray == nullptr) return;
  Array_AppendToArray(arrayValue->pRefArray, value);
}

// Wraps the bare array in a temporary value so that the append can go through
// Code_ArraySetElement, the same call AddFrames uses for script arrays. The index is the current
// length: with three elements the new one lands at index 3.
void Array_AppendToArray(RefDynamicArrayOfRValue* array, const RValue* value) {
  if (array == nullptr) return;
  // The holder only borrows the array: it is filled by hand and takes no reference, so it must not
  // be freed at the end.
  RValue holder;
  holder.pRefArray = array;
  holder.flags = 0;
  holder.kind = kKindArray;
  RValue copy;
  // Copied before the store, so the store does not read through value even if value points into
  // this same array. The local copy is released afterwards.
  RValue_InitCopy(&copy, value);
  Code_ArraySetElement(&holder, &copy, nullptr, array->GetLength());
  RValue_FreeIfManaged(&copy);
}

// An empty array gives 0, so callers can tell it from the -1 of a value that is no array.
int32_t Array_GetLength(const RValue* value) {
  if (value == nullptr || RValue_GetKind(value) != kKindArray || value->pRefArray == nullptr) return -1;
  return value->pRefArray->GetLength();
}

// ---- window services' stand-ins ----

namespace {

// The null test comes first, so the platform is not asked about the focus of a window that does
// not exist.
bool WindowActive() {
  plat::PlatWindow* window = g_Display.window;
  return window != nullptr && plat::Window_Ops().hasFocus(window);
}

// Until the runner's start-up fills the table there is no game window: requests do nothing and
// queries answer as for none.
constexpr WindowServices kWindowDefaults = {
    [](bool) {},
    [] { return false; },
    [](bool) {},
    [] { return true; },
    [](const char*) {},
    [] { return ""; },
    [](int32_t) {},
    [] { return int32_t(0); },
    [](int32_t) {},
    [] { return int32_t(0); },
    [](int32_t) {},
    [](int32_t) {},
    [](int32_t) {},
    [](int32_t) {},
    [](int32_t, int32_t) {},
    [](int32_t, int32_t) {},
    [](int32_t, int32_t, int32_t, int32_t) {},
    [] {},
    [] { return int32_t(0); },
    [] { return int32_t(0); },
    [] { return int32_t(0); },
    [] { return int32_t(0); },
    [] { return int32_t(0); },
    [] { return int32_t(0); },
    [](int32_t, int32_t) {},
    [](double, double, double, double, double** out) {
      *out = static_cast<double*>(Code_Alloc(sizeof(double)));
      // No monitors are reported, yet *out holds a block, so the caller can free it in the same
      // way whatever the count. Its one double is never written; F_WindowGetVisibleRects reads
      // monitors * 8 numbers, here none.
      return int32_t(0);
    },
};

// Entries match the fields of GraphicsNeighbours by position, so a new field needs its default at
// the same place. The mouse and rectangle defaults go through g_WindowServices when they are
// called, not when the table is built, and so follow the real window once its services are
// installed.
constexpr GraphicsNeighbours kGraphicsDefaults = {
    [](int32_t*, int32_t*) { return false; },
    [](int32_t, float, float, bool) { return false; },
    [](int32_t, float* x, float* y) {
      *x = float(g_WindowServices.mouseGetX());
      *y = float(g_WindowServices.mouseGetY());
    },
    [](float* x, float* y) {
      *x = float(g_WindowServices.mouseGetX());
      *y = float(g_WindowServices.mouseGetY());
    },
    [](float x, float y, float* px, float* py) {
      *px = x;
      *py = y;
    },
    [](int32_t rect[4]) {
      // The rectangle is given as corners, not as a size. Starting at 0, 0 makes the two the same:
      // a client area of 1280 by 720 gives 0, 0, 1280, 720.
      rect[0] = rect[1] = 0;
      rect[2] = g_WindowServices.getClientWidth();
      rect[3] = g_WindowServices.getClientHeight();
    },
    [](bool) {},
    [] {},
};

}  // namespace

// The live table is a writable copy of the constant one. Replacing its entries leaves the defaults
// intact, so they can be read again through WindowServices_Defaults.
WindowServices g_WindowServices = kWindowDefaults;
const WindowServices& WindowServices_Defaults() { return kWindowDefaults; }
// Split into a live copy and constant defaults in the same way as the window services.
GraphicsNeighbours g_GraphicsNeighbours = kGraphicsDefaults;
const GraphicsNeighbours& GraphicsNeighbours_Defaults() { return kGraphicsDefaults; }

// ---- display and window builtins ----

namespace {

// The parameter list has to match BuiltinRoutine, since these functions are passed to Add as they
// are.
#define GRAPHICS_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
// Only quiets warnings about unused parameters; it checks nothing. The routines do not test argc
// themselves, so the counts given at registration must cover the arguments they read.
#define UNUSED_ARGS \
  (void)self;       \
  (void)other;      \
  (void)argc;       \
  (void)args

// Shared by queries for settings that are not kept, such as window_get_stayontop, and by a few
// display setters that have no effect but still answer 0.
GRAPHICS_BUILTIN(F_StubReturnZero) {
  UNUSED_ARGS;
  SetReal(result, 0);
}

GRAPHICS_BUILTIN(F_DisplayGetWidth) {
  UNUSED_ARGS;
  // Both start at 0, which is the answer while there is no window. The platform call fills the
  // pair, so each of the two size builtins asks for both and drops one.
  int32_t w = 0, h = 0;
  if (g_Display.window != nullptr) plat::Window_Ops().getMonitorSize(g_Display.window, &w, &h);
  SetReal(result, w);
}
GRAPHICS_BUILTIN(F_DisplayGetHeight) {
  UNUSED_ARGS;
  int32_t w = 0, h = 0;
  if (g_Display.window != nullptr) plat::Window_Ops().getMonitorSize(g_Display.window, &w, &h);
  SetReal(result, h);
}
GRAPHICS_BUILTIN(F_DisplayGetFrequency) {
  UNUSED_ARGS;
  SetReal(result, g_Display.window != nullptr ? plat::Window_Ops().getRefreshRate(g_Display.window) : 0);
}
GRAPHICS_BUILTIN(F_DisplayReset) {
  UNUSED_ARGS;
  // Only the low byte of the first argument counts as the anti-aliasing level.
  const uint32_t aa = uint32_t(Code_GetArgInt32(args, 0)) & 0xFFu;
  const bool vsync = Code_GetArgBool(args, 1);
  // A level that shares no bit with the support mask falls back to 0 instead of failing. With a
  // mask of 14 (2, 4 and 8), a request for 4 is kept and one for 16 becomes 0.
  g_Display.msaaLevel = aa != 0 && (aa & g_Display.msaaSupportMask) != 0 ? int32_t(aa) : 0;
  g_Display.vsync = vsync;
  // The new settings are only recorded above; this countdown marks the display change as pending,
  // and nothing is rebuilt inside the builtin.
  g_DisplayChangeCountdown = 1;
}
GRAPHICS_BUILTIN(F_DisplayMouseGetX) {
  UNUSED_ARGS;
  int32_t x = 0, y = 0;
  plat::Window_Ops().globalMouse(&x, &y);
  SetReal(result, x);
}
GRAPHICS_BUILTIN(F_DisplayMouseGetY) {
  UNUSED_ARGS;
  int32_t x = 0, y = 0;
  plat::Window_Ops().globalMouse(&x, &y);
  SetReal(result, y);
}
GRAPHICS_BUILTIN(F_DisplayMouseSet) {
  UNUSED_ARGS;
  const int32_t x = Code_GetArgInt32(args, 0), y = Code_GetArgInt32(args, 1);
  // The request is dropped unless the game window has the focus, so a script cannot pull the
  // pointer away while the player is in another program.
  if (WindowActive()) plat::Window_Ops().warpMouseGlobal(x, y);
}
GRAPHICS_BUILTIN(F_DisplaySetTimingMethod) {
  UNUSED_ARGS;
  const int32_t method = Code_GetArgInt32(args, 0);
  // Only 0 and 1 are known methods; another number leaves the current one in place.
  // F_DisplayGetTimingMethod maps the flag back the same way, true to 0 and false to 1.
  if (method == 0) g_FrameTiming.sleepTiming = true;
  if (method == 1) g_FrameTiming.sleepTiming = false;
}
GRAPHICS_BUILTIN(F_DisplayGetTimingMethod) {
  UNUSED_ARGS;
  SetReal(result, g_FrameTiming.sleepTiming ? 0 : 1);
}
// Bounded as "-sleepmargin" is: a longer margin would spin whole frames away.
GRAPHICS_BUILTIN(F_DisplaySetSleepMargin) {
  UNUSED_ARGS;
  // A number is checked before it is made an integer, so that no huge value wraps into the range.
  const double given = Code_ArgIsReal(args, 0) ? Code_GetArgReal(args, 0) : double(Code_GetArgInt32(args, 0));
  // Fractions are cut off before the range test: 2.9 counts as 2, and -0.5 becomes zero and is
  // accepted.
  const double ms = std::trunc(given);
  // The test is written as "not inside the range" so that NaN, which fails both comparisons, is
  // refused too. Timing_SetSleepMargin is reached only with a number in range, which also keeps
  // the cast to an integer well defined.
  if (!(ms >= 0 && ms <= kTimingMaxSleepMarginMs) || !Timing_SetSleepMargin(int32_t(ms)))
    DebugConsole->Output("display_set_sleep_margin: %g is outside 0..%d milliseconds; the margin stays %d\n", given,
                         kTimingMaxSleepMarginMs, Timing_GetSleepMargin());
}
GRAPHICS_BUILTIN(F_DisplayGetSleepMargin) {
  UNUSED_ARGS;
  SetReal(result, Timing_GetSleepMargin());
}

GRAPHICS_BUILTIN(F_WindowGetVisible) {
  UNUSED_ARGS;
  SetReal(result, g_WindowVisible ? 1 : 0);
}
GRAPHICS_BUILTIN(F_WindowSetFullscreen) {
  UNUSED_ARGS;
  g_WindowServices.setFullscreen(Code_GetArgBool(args, 0));
}
GRAPHICS_BUILTIN(F_WindowGetFullscreen) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.getFullscreen() ? 1 : 0);
}
GRAPHICS_BUILTIN(F_WindowSetShowBorder) {
  UNUSED_ARGS;
  g_WindowServices.setShowBorder(Code_GetArgBool(args, 0));
}
GRAPHICS_BUILTIN(F_WindowGetShowBorder) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.getShowBorder() ? 1 : 0);
}
GRAPHICS_BUILTIN(F_WindowSetCaption) {
  UNUSED_ARGS;
  g_WindowServices.setCaption(Code_GetArgString(args, 0));
}
GRAPHICS_BUILTIN(F_WindowGetCaption) {
  UNUSED_ARGS;
  // A service may return null for the caption; the script then gets an empty string.
  const char* caption = g_WindowServices.getCaption();
  Code_SetString(result, caption != nullptr ? caption : "");
}
GRAPHICS_BUILTIN(F_WindowSetCursor) {
  UNUSED_ARGS;
  g_WindowServices.setCursor(Code_GetArgInt32(args, 0));
}
GRAPHICS_BUILTIN(F_WindowGetCursor) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.getCursor());
}
GRAPHICS_BUILTIN(F_WindowSetColour) {
  UNUSED_ARGS;
  g_WindowServices.setColour(Code_GetArgInt32(args, 0));
}
GRAPHICS_BUILTIN(F_WindowGetColour) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.getColour());
}
GRAPHICS_BUILTIN(F_WindowSetMinWidth) {
  UNUSED_ARGS;
  g_WindowServices.setMinWidth(Code_GetArgInt32(args, 0));
}
GRAPHICS_BUILTIN(F_WindowSetMaxWidth) {
  UNUSED_ARGS;
  g_WindowServices.setMaxWidth(Code_GetArgInt32(args, 0));
}
GRAPHICS_BUILTIN(F_WindowSetMinHeight) {
  UNUSED_ARGS;
  g_WindowServices.setMinHeight(Code_GetArgInt32(args, 0));
}
GRAPHICS_BUILTIN(F_WindowSetMaxHeight) {
  UNUSED_ARGS;
  g_WindowServices.setMaxHeight(Code_GetArgInt32(args, 0));
}
GRAPHICS_BUILTIN(F_WindowSetPosition) {
  UNUSED_ARGS;
  g_WindowServices.setPosition(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}
GRAPHICS_BUILTIN(F_WindowSetSize) {
  UNUSED_ARGS;
  g_WindowServices.setSize(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}
GRAPHICS_BUILTIN(F_WindowSetRectangle) {
  UNUSED_ARGS;
  g_WindowServices.setRectangle(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2),
                                Code_GetArgInt32(args, 3));
}
GRAPHICS_BUILTIN(F_WindowCenter) {
  UNUSED_ARGS;
  g_WindowServices.center();
}
GRAPHICS_BUILTIN(F_WindowGetX) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.getX());
}
GRAPHICS_BUILTIN(F_WindowGetY) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.getY());
}
GRAPHICS_BUILTIN(F_WindowGetWidth) {
  // This is the width of the client area, as the service reports it, and the height below follows
  // the same rule.
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.getClientWidth());
}
GRAPHICS_BUILTIN(F_WindowGetHeight) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.getClientHeight());
}
GRAPHICS_BUILTIN(F_WindowGetVisibleRects) {
  UNUSED_ARGS;
  const double x1 = Code_GetArgReal(args, 0), y1 = Code_GetArgReal(args, 1), x2 = Code_GetArgReal(args, 2),
               y2 = Code_GetArgReal(args, 3);
  // The service allocates the block and hands it over; this routine must free it once the numbers
  // are copied.
  double* numbers = nullptr;
  const int32_t monitors = g_WindowServices.getVisibleRects(x1, y1, x2, y2, &numbers);
  // Made whatever the count, so a script gets an empty array, not undefined, when there are no
  // monitors.
  RValue_MakeArray(result);
  // Eight numbers belong to each monitor, so two monitors give 16 elements. The product is widened
  // to 64 bits for Grow. If Grow fails nothing is copied, but the block is still freed below.
  if (monitors > 0 && result->pRefArray->Grow(int64_t(monitors) * 8))
    for (int32_t i = 0; i < monitors * 8; ++i) RValue_InitReal(result->pRefArray->GetItem(i), numbers[i]);
  Code_Free(numbers);
}
GRAPHICS_BUILTIN(F_WindowMouseGetX) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.mouseGetX());
}
GRAPHICS_BUILTIN(F_WindowMouseGetY) {
  UNUSED_ARGS;
  SetReal(result, g_WindowServices.mouseGetY());
}
GRAPHICS_BUILTIN(F_WindowMouseSet) {
  UNUSED_ARGS;
  g_WindowServices.mouseSet(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1));
}
GRAPHICS_BUILTIN(F_WindowViewMouseGetX) {
  UNUSED_ARGS;
  float x = 0, y = 0;
  // The service yields both coordinates at once and each builtin keeps one. The float is cut
  // toward zero for the script: 10.9 becomes 10 and -0.5 becomes 0.
  g_GraphicsNeighbours.viewMouse(Code_GetArgInt32(args, 0), &x, &y);
  SetReal(result, int32_t(x));
}
GRAPHICS_BUILTIN(F_WindowViewMouseGetY) {
  UNUSED_ARGS;
  float x = 0, y = 0;
  g_GraphicsNeighbours.viewMouse(Code_GetArgInt32(args, 0), &x, &y);
  SetReal(result, int32_t(y));
}
GRAPHICS_BUILTIN(F_WindowViewsMouseGetX) {
  UNUSED_ARGS;
  float x = 0, y = 0;
  // Unlike the view builtins above this takes no view number; the service itself decides which
  // view the mouse is in.
  g_GraphicsNeighbours.roomMouse(&x, &y);
  SetReal(result, int32_t(x));
}
GRAPHICS_BUILTIN(F_WindowViewsMouseGetY) {
  UNUSED_ARGS;
  float x = 0, y = 0;
  g_GraphicsNeighbours.roomMouse(&x, &y);
  SetReal(result, int32_t(y));
}

#undef UNUSED_ARGS
#undef GRAPHICS_BUILTIN

using graphics_builtins::Add;
using graphics_builtins::AddColour;

// Names whose feature does nothing here are still registered, setters as Code_NoOp and getters as
// the zero stub, so scripts that call them find them. The last number of each row is the argument
// count and has to cover the highest index its routine reads: window_set_rectangle reads arguments
// 0 to 3 and so has 4.
void AddDisplayAndWindow() {
  Add("window_set_visible", Code_NoOp, 1);
  Add("window_get_visible", F_WindowGetVisible, 0);
  Add("window_set_fullscreen", F_WindowSetFullscreen, 1);
  Add("window_get_fullscreen", F_WindowGetFullscreen, 0);
  Add("window_set_showicons", Code_NoOp, 1);
  Add("window_get_showicons", F_StubReturnZero, 0);
  Add("window_set_stayontop", Code_NoOp, 1);
  Add("window_get_stayontop", F_StubReturnZero, 0);
  Add("window_set_sizeable", Code_NoOp, 1);
  Add("window_get_sizeable", F_StubReturnZero, 0);
  Add("window_set_showborder", F_WindowSetShowBorder, 1);
  Add("window_get_showborder", F_WindowGetShowBorder, 0);
  Add("window_set_caption", F_WindowSetCaption, 1);
  Add("window_get_caption", F_WindowGetCaption, 0);
  Add("window_set_cursor", F_WindowSetCursor, 1);
  Add("window_get_cursor", F_WindowGetCursor, 0);
  // Each AddColour call fills two rows, which matters when positions in the table are counted.
  AddColour("window_set_color", "window_set_colour", F_WindowSetColour, 1);
  AddColour("window_get_color", "window_get_colour", F_WindowGetColour, 0);
  Add("window_set_min_width", F_WindowSetMinWidth, 1);
  Add("window_set_max_width", F_WindowSetMaxWidth, 1);
  Add("window_set_min_height", F_WindowSetMinHeight, 1);
  Add("window_set_max_height", F_WindowSetMaxHeight, 1);
  Add("window_set_position", F_WindowSetPosition, 2);
  Add("window_set_size", F_WindowSetSize, 2);
  Add("window_set_rectangle", F_WindowSetRectangle, 4);
  Add("window_center", F_WindowCenter, 0);
  Add("window_default", Code_NoOp, 0);
  Add("window_get_x", F_WindowGetX, 0);
  Add("window_get_y", F_WindowGetY, 0);
  Add("window_get_width", F_WindowGetWidth, 0);
  Add("window_get_height", F_WindowGetHeight, 0);
  Add("window_get_visible_rects", F_WindowGetVisibleRects, 4);
  Add("window_mouse_get_x", F_WindowMouseGetX, 0);
  Add("window_mouse_get_y", F_WindowMouseGetY, 0);
  Add("window_mouse_set", F_WindowMouseSet, 2);
  Add("window_view_mouse_get_x", F_WindowViewMouseGetX, 1);
  Add("window_view_mouse_get_y", F_WindowViewMouseGetY, 1);
  Add("window_view_mouse_set", Code_NoOp, 3);
  Add("window_views_mouse_get_x", F_WindowViewsMouseGetX, 0);
  Add("window_views_mouse_get_y", F_WindowViewsMouseGetY, 0);
  Add("window_views_mouse_set", Code_NoOp, 2);
}

}  // namespace

// The blocks in the other files register through this helper as well, so the flag is set in one
// place.
void graphics_builtins::Add(const char* name, BuiltinRoutine routine, int32_t count) {
  Function_Add(name, routine, count, true);
}
// Both spellings share one routine, so they cannot drift apart in behaviour.
void graphics_builtins::AddColour(const char* color, const char* colour, BuiltinRoutine routine, int32_t count) {
  Add(color, routine, count);
  Add(colour, routine, count);
}

// The sequence of calls is the order of the rows, which is why the blocks of other files are
// called in between and not gathered at the end. A new builtin placed in the middle moves every
// row after it.
void InitGraphicsFunctions() {
  Add("display_get_width", F_DisplayGetWidth, 0);
  Add("display_get_height", F_DisplayGetHeight, 0);
  Add("display_get_frequency", F_DisplayGetFrequency, 0);
  Add("display_get_orientation", F_StubReturnZero, 0);
  Add("display_reset", F_DisplayReset, 2);
  Add("display_mouse_get_x", F_DisplayMouseGetX, 0);
  Add("display_mouse_get_y", F_DisplayMouseGetY, 0);
  Add("display_mouse_set", F_DisplayMouseSet, 2);
  // Registered from here, not with the other draw builtins, to keep its place between the display
  // rows.
  graphics_builtins::AddDrawEventSwitch();
  Add("display_set_windows_alternate_sync", F_StubReturnZero, 1);
  Add("display_set_ui_visibility", F_StubReturnZero, 1);
  Add("display_set_timing_method", F_DisplaySetTimingMethod, 1);
  Add("display_get_timing_method", F_DisplayGetTimingMethod, 0);
  Add("display_set_sleep_margin", F_DisplaySetSleepMargin, 1);
  Add("display_get_sleep_margin", F_DisplayGetSleepMargin, 0);
  AddDisplayAndWindow();
  graphics_builtins::AddScreenSave();
  graphics_builtins::AddDrawGetPixel();
  graphics_builtins::AddDrawShapes();
  graphics_builtins::AddSpriteUVs();
  // The font rows are split into four blocks because sprite and texture rows stand between them.
  Font_AddGlyphBuiltins();
  graphics_builtins::AddSpriteTextureAndInfo();
  Font_AddTextureBuiltins();
  graphics_builtins::AddTextureInfo();
  Font_AddTextStateBuiltins();
  Font_AddTextBuiltins();
  graphics_builtins::AddDrawSprites();
  InitSurfaceFunctions();
  graphics_builtins::AddDrawSurfaces();
  graphics_builtins::AddSurfacePixels();
  // Called through the table at this moment, so the animation subsystem must have filled its entry
  // before the registrar runs; with the default still in place no skeleton builtin is added here.
  g_GraphicsNeighbours.addSkeletonBuiltins();
  graphics_builtins::AddVectorAA();
}
