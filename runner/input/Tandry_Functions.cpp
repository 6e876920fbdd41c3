// Tandry_Functions: the platform group's registrars and the routines of its display, pointer,
// application-surface, build, service and operating-system builtins.
#include "input/Tandry_Functions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Checksum.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Function_Struct.h"
#include "core/Memory_Manager.h"
#include "core/OS_MachineId.h"
#include "core/Sha1.h"
#include "core/Timing.h"
#include "core/Value.h"
#include "core/Array_Class.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Header.h"
#include "data/Http_Request.h"
#include "data/LoadSave.h"
#include "gfx/Buffer_Vertex.h"
#include "gfx/Graphics_DisplayM.h"
#include "input/IO_InputPlayback.h"
#include "input/IO_Main.h"
#include "input/IO_VirtualKeys.h"
#include "input/Video_Functions.h"
#include "library/DS_FastPaths.h"
#include "library/DS_Grid.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "net/Network_Socket.h"
#include "platform/process.h"
#include "platform/window.h"


namespace {

// The value of os_type that names this operating system, and the device and browser answers.
constexpr double kOsType = 0, kOsDevice = -1, kOsBrowser = -1;
// The locale codes are kept cut to this many bytes.
constexpr size_t kLocaleCodeMax = 15;
// "udid" is cut to this many bytes.
constexpr size_t kUdidMax = 2047;
// os_is_network_connected's attempt_connection values (all the same test here).
constexpr int32_t kAttemptLast = 3;
// The one connection state that OS_IsInternetConnected accepts; every other value of
// Network_GetConnectionState makes it false.
constexpr int32_t kNetworkConnected = 2;

// Two flags form the pause latch. OS_SignalPause sets this one at whatever moment the signal
// comes, and OS_UpdatePauseEvent moves it into g_pausedThisFrame, the one scripts read. A pause
// therefore begins and ends at an update and cannot appear halfway through a frame.
bool g_pauseSignalled = false;
bool g_pausedThisFrame = false;

// ---- stand-ins ----
bool NoFocus() { return false; }
void* NoWindow() { return nullptr; }
// The entries are matched to the struct's fields by position, so a field added or moved in
// TandryNeighbours needs the same change here.
constexpr TandryNeighbours kDefaults = {Room_ApplyGuiTransform, AppSurface_Size, AppSurface_RequestedSize, NoFocus,
                                        NoWindow};

void NoAnalytics(const char*, const std::vector<std::pair<std::string, double>>&) {}
void NoRating(const char*, const char*, const char*, const char*) {}
void NoCloud(const char*, const char*) {}
void NoSync() {}
// Also matched by position. NoCloud stands twice because the file and the string hook take the
// same two parameters.
constexpr TandryServiceHooks kNoServices = {NoAnalytics, NoRating, NoCloud, NoCloud, NoSync};

void Number(RValue* result, double d) { RValue_InitReal(result, d); }
// The device argument comes straight from a script, so the pointing-device routines below test it
// here before they ask the input code about that device.
bool DeviceInRange(int32_t device) { return device >= 0 && device < kIOMouseDevices; }

// ---- display and GUI ----
void F_DisplayGetDpiX(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Number(r, Display_GetDPIX()); }
void F_DisplayGetDpiY(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Number(r, Display_GetDPIY()); }

// Puts offsets and scales back to neutral: the offsets to the marker for "none set", the scales to
// 1. Both GUI setters call it before they store their own values, so nothing from an earlier
// display_set_gui_maximise lingers.
void ResetGuiMapping() {
  g_AppSurface.maximiseXOffset = g_AppSurface.maximiseYOffset = AppSurfaceState::kNoGuiOffset;
  g_AppSurface.maximiseXScale = g_AppSurface.maximiseYScale = 1.0f;
}
// The setters only store numbers in g_AppSurface. While the GUI is being drawn the transform must
// also be rebuilt at once, or the rest of that drawing would still use the old mapping; at other
// times nothing is applied here.
void ApplyIfDrawingGui() {
  if (g_AppSurface.drawingGui) g_TandryNeighbours.applyGUITransform();
}

// A fixed size and the maximised mode exclude each other, so this clears maximise. A negative
// width or height is stored as it is, and GuiExtent reads it as "not set".
void F_DisplaySetGuiSize(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
  g_AppSurface.guiWidth = Code_GetArgInt32(args, 0);
  g_AppSurface.guiHeight = Code_GetArgInt32(args, 1);
  g_AppSurface.maximise = false;
  ResetGuiMapping();
  ApplyIfDrawingGui();
  Number(r, 0);
}

void F_DisplaySetGuiMaximise(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  g_AppSurface.maximise = true;
  ResetGuiMapping();
  // With both extents negative and maximise set, GuiExtent takes the window's client size instead
  // of a fixed one.
  g_AppSurface.guiWidth = g_AppSurface.guiHeight = -1;
  // The two-argument call (-1, -1) means "use the defaults" and leaves the scales at the 1 that
  // ResetGuiMapping stored. Otherwise each argument that was passed replaces its value, and those
  // left out keep the reset one: a call with (2, 2) sets both scales and no offset.
  const bool defaults = argc == 2 && Code_GetArgFloat(args, 0) == -1.0f && Code_GetArgFloat(args, 1) == -1.0f;
  if (!defaults) {
    if (argc >= 1) g_AppSurface.maximiseXScale = Code_GetArgFloat(args, 0);
    if (argc >= 2) g_AppSurface.maximiseYScale = Code_GetArgFloat(args, 1);
    if (argc >= 3) g_AppSurface.maximiseXOffset = Code_GetArgFloat(args, 2);
    if (argc >= 4) g_AppSurface.maximiseYOffset = Code_GetArgFloat(args, 3);
  }
  ApplyIfDrawingGui();
}

// Works out one GUI dimension. A size set by the script (0 or more) comes first, then the
// application surface's, then the window's; the result is divided by the maximise scale and its
// fraction dropped. For example, an unset width in a maximised 1366-pixel window at scale 4 is
// 341.5, so the script gets 341.
double GuiExtent(int32_t set, int32_t window, bool useWidth, float scale) {
  int32_t extent = set;
  if (extent < 0) {
    int32_t w = 0, h = 0;
    // The order of the test matters: when maximised, the window decides and the surface is not
    // asked at all. Otherwise the call fills w and h, and a false answer (no surface) falls back
    // to the window.
    if (g_AppSurface.maximise || !g_TandryNeighbours.appSurfaceSize(&w, &h))
      extent = window;
    else
      extent = useWidth ? w : h;
  }
  // A script can store a scale of 0; it counts as 1 here, which keeps the division from giving
  // infinity.
  const double s = scale == 0.0f ? 1.0 : double(scale);
  return std::trunc(double(extent) / s);
}
void F_DisplayGetGuiWidth(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  Number(r, GuiExtent(g_AppSurface.guiWidth, g_Display.clientWidth, true, g_AppSurface.maximiseXScale));
}
void F_DisplayGetGuiHeight(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  Number(r, GuiExtent(g_AppSurface.guiHeight, g_Display.clientHeight, false, g_AppSurface.maximiseYScale));
}

// ---- pointing devices ----
// A device outside 0..9 has every button up, not pressed and not released: only "no button" holds.
template <bool (*Check)(int32_t, int32_t)>
void DeviceButton(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
  // Scripts pass the device first and the button second, while the input checks take the button
  // first, so the two are swapped in the call below.
  const int32_t device = Code_GetArgInt32(args, 0), button = Code_GetArgInt32(args, 1);
  Number(r, DeviceInRange(device) ? Check(button, device) : button == 0);
}
// The template gives one builtin routine for each input check, so the handling of a device out of
// range is the same for held, pressed and released.
constexpr auto F_DeviceCheck = DeviceButton<IO_MouseCheckButton>;
constexpr auto F_DeviceCheckPressed = DeviceButton<IO_MouseCheckButtonPressed>;
constexpr auto F_DeviceCheckReleased = DeviceButton<IO_MouseCheckButtonReleased>;
// Gives the position in room coordinates, unlike the raw and GUI variants below, which start from
// IO_GetMouseX. A device out of range gives 0.
void F_DeviceMouseX(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t d = Code_GetArgInt32(args, 0);
  Number(r, DeviceInRange(d) ? Mouse_GetRoomX(d) : 0);
}
void F_DeviceMouseY(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t d = Code_GetArgInt32(args, 0);
  Number(r, DeviceInRange(d) ? Mouse_GetRoomY(d) : 0);
}
void F_DeviceMouseRawX(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
  // No range test is needed here, because IO_GetMouseRawX makes it and gives 0 for a device out of
  // range.
  Number(r, IO_GetMouseRawX(Code_GetArgInt32(args, 0)));
}
void F_DeviceMouseRawY(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
  Number(r, IO_GetMouseRawY(Code_GetArgInt32(args, 0)));
}
// Undefined (nothing written) for a device outside 0..9.
void ToGui(RValue* r, RValue* args, bool wantX) {
  const int32_t d = Code_GetArgInt32(args, 0);
  if (!DeviceInRange(d)) return;
  float gx = 0, gy = 0;
  // The matrix mixes x and y, so both are always converted, even though the caller wants one of
  // them.
  IO_WindowToGUI(float(IO_GetMouseX(d)), float(IO_GetMouseY(d)), &gx, &gy);
  // Rounds down and not towards zero, so a point just left of or above the GUI's origin stays
  // negative: -0.5 gives -1, not 0.
  Number(r, std::floor(wantX ? gx : gy));
}
void F_DeviceMouseXToGui(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) { ToGui(r, args, true); }
void F_DeviceMouseYToGui(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) { ToGui(r, args, false); }
// A desktop has no motion sensors and no on-screen keypad.
void F_Zero(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Number(r, 0); }
void F_WindowHasFocus(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  Number(r, g_TandryNeighbours.windowHasFocus());
}
void F_OsIsPaused(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Number(r, OS_IsPaused()); }

// ---- application surface and build ----
void F_AppSurfaceEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The requested size has to be remembered before the flag changes, and only while the surface is
  // enabled. Disabling it a second time therefore keeps the size remembered the first time.
  if (g_AppSurface.enabled)
    g_TandryNeighbours.appSurfaceRequestedSize(&g_AppSurface.rememberedWidth, &g_AppSurface.rememberedHeight);
  g_AppSurface.enabled = Code_GetArgReal(args, 0) > 0.5;
}
void F_AppSurfaceIsEnabled(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Number(r, g_AppSurface.enabled); }
void F_AppSurfaceDrawEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  g_AppSurface.automaticDraw = Code_GetArgReal(args, 0) > 0.5;
}
void F_AppGetPosition(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  // Gives the script a four-element array holding the rectangle's values in the order the
  // neighbour fills them.
  int32_t v[4] = {};
  g_InputNeighbours.appSurfaceRect(&v[0], &v[1], &v[2], &v[3]);
  // The result must be an array before the loop stores elements 0 to 3 in it.
  RValue_MakeArray(r);
  for (int32_t i = 0; i < 4; ++i) {
    RValue n;
    RValue_InitReal(&n, v[i]);
    Code_ArraySetElement(r, &n, nullptr, i);
  }
}
void F_CodeIsCompiled(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Number(r, 1); }
void F_OsGetConfig(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  // A missing name and an empty one are treated alike, so scripts get a configuration name in
  // every case.
  const char* name = GameData_Header().configName;
  Code_InitString(r, name != nullptr && *name != 0 ? name : "Default");
}
// Release mode (0.5 or more) trades the checks of a few hot builtins for speed; their release
// routines still never touch memory outside a live buffer or grid.
void F_ReleaseMode(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  const bool checked = Code_GetArgReal(args, 0) < 0.5;
  InitDSFastFunctions(checked);
  VertexBuffer_SetReleaseMode(checked);
}

// ---- services (no service on this platform: the hooks do nothing) ----
void F_AnalyticsEvent(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The plain event is the extended one with an empty list of pairs, so a service needs just one
  // hook for both.
  g_TandryServiceHooks.analyticsEvent(Code_GetArgString(args, 0), {});
}
void F_AnalyticsEventExt(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  const std::string name = Code_GetArgString(args, 0);
  std::vector<std::pair<std::string, double>> pairs;
  bool malformed = false;
  // Argument 0 is the event's name and the rest are key and value in turn: with 5 arguments, p = 0
  // reads arguments 1 and 2, and p = 1 reads 3 and 4. The division drops a last key that has no
  // value, so 4 arguments give one pair.
  for (int32_t p = 0; p < (argc - 1) / 2; ++p) {
    const RValue* key = &args[1 + 2 * p];
    const RValue* value = &args[2 + 2 * p];
    // The kinds are tested first because the value's number is read directly from val below, with
    // no conversion.
    if (RValue_GetKind(key) != kKindString || RValue_GetKind(value) != kKindNumber) {
      malformed = true;
      continue;
    }
    const char* k = RValue_GetStringText(key);
    pairs.emplace_back(k != nullptr ? k : "", value->val);
  }
  // One bad pair withholds the whole event: the loop goes on to the end, but the error is reported
  // once and the hook is not called.
  if (malformed) {
    Code_ReportError("malformed analytics parameter must be string, number pair");
    return;
  }
  g_TandryServiceHooks.analyticsEvent(name.c_str(), pairs);
}
void F_ShopLeaveRating(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The arguments are read from the last to the first but handed on in the script's order: a is
  // argument 0 and d is argument 3.
  const std::string d = Code_GetArgString(args, 3), c = Code_GetArgString(args, 2);
  const std::string b = Code_GetArgString(args, 1), a = Code_GetArgString(args, 0);
  g_TandryServiceHooks.storeRating(a.c_str(), b.c_str(), c.c_str(), d.c_str());
}
bool CloudArgsOk(int32_t argc, RValue* args) {
  if (argc != 2) {
    Code_ReportError("Illegal argument count");
    return false;
  }
  if (RValue_GetKind(&args[0]) != kKindString && RValue_GetKind(&args[1]) != kKindString) {
    Code_ReportError("Illegal argument type");
    return false;
  }
  return true;
}
void F_CloudFileSave(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Stores the failure answer first, so each early return below leaves 0 in the result; only a
  // save that reached the hook replaces it with the request id.
  Number(r, 0);
  if (!CloudArgsOk(argc, args)) return;
  const std::string name = Code_GetArgString(args, 0);
  std::string path;
  // A file in the save area hides one of the same name in the bundle. When neither exists the path
  // stays empty, which is the test for "not found" below.
  if (LoadSave_SaveFileExists(name.c_str()))
    path = LoadSave_ResolvedSave(name.c_str());
  else if (LoadSave_BundleFileExists(name.c_str()))
    path = LoadSave_ResolvedBundle(name.c_str());
  if (path.empty()) {
    DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name.c_str());
    return;
  }
  int32_t size = 0;
  void* contents = LoadSave_ReadWholeFile(path.c_str(), &size);
  if (contents == nullptr) {
    DebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return;
  }
  // The id is taken only after the file has been read, so a failed call does not use one up.
  const int32_t id = Http_TakeId();
  const std::string description = Code_GetArgString(args, 1);
  g_TandryServiceHooks.cloudFileSave(static_cast<const char*>(contents), description.c_str());
  // The contents are released as soon as the hook returns, so a hook that works on later must take
  // its own copy.
  MemoryManager::Free(contents);
  Number(r, id);
}
void F_CloudStringSave(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Number(r, 0);
  if (!CloudArgsOk(argc, args)) return;
  const int32_t id = Http_TakeId();
  const std::string description = Code_GetArgString(args, 1), data = Code_GetArgString(args, 0);
  // Both pointers belong to local strings that end with this call; the hook may use them only
  // until it returns.
  g_TandryServiceHooks.cloudStringSave(data.c_str(), description.c_str());
  Number(r, id);
}
void F_CloudSynchronise(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  // Takes its id from the same source as the two saves above, so the numbers of all three kinds of
  // request come from one sequence.
  const int32_t id = Http_TakeId();
  g_TandryServiceHooks.cloudSynchronise();
  Number(r, id);
}

// ---- operating system ----
void LocaleCodes(std::string* language, std::string* region) {
  std::string value;
  // Stops at the first variable that is set and not empty: with LC_ALL empty and LANG set to
  // "fr_FR", the search passes over LC_ALL and goes on to the next names.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (plat::Env_Get(name, &value) && !value.empty()) break;
  OS_ParseLocale(value.c_str(), language, region);
}
void F_OsGetLanguage(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  std::string language, region;
  LocaleCodes(&language, &region);
  Code_InitString(r, language.c_str());
}
void F_OsGetRegion(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  std::string language, region;
  LocaleCodes(&language, &region);
  Code_InitString(r, region.c_str());
}
void F_OsGetInfo(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
  // Each call makes a new map and hands its id to the script. Nothing here keeps the id or
  // destroys the map, so that is left to the script.
  const int32_t map = OS_CreateInfoMap();
  const GameHeader& header = GameData_Header();
  std::string udid = OS_GameMachineId(header.gameId, header.gameName);
  if (udid.size() > kUdidMax) udid.resize(kUdidMax);
  DsMap_AddString(map, "udid", udid.c_str());
  DsMap_AddReal(map, "is64bit", 1);
  Number(r, map);
}
void F_OsIsNetworkConnected(RValue* r, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Without an argument the attempt counts as 1. The values 0 to 3 are accepted and lead to the
  // same test; others are reported as an error and leave the result unwritten.
  const int32_t attempt = argc >= 1 ? Code_GetArgInt32(args, 0) : 1;
  if (attempt < 0 || attempt > kAttemptLast) {
    Code_ReportError("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
    return;
  }
  RValue_InitBool(r, OS_IsInternetConnected());
}
// A double holds whole microseconds exactly up to 2 to the power 53, about 285 years, so the
// conversion loses nothing in practice.
void F_GetTimer(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Number(r, double(Timing_GetMicroseconds())); }
void F_MinusOne(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Number(r, -1); }
// The argument is read and then dropped: the call is accepted but changes no setting.
void F_PowersaveEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { (void)Code_GetArgBool(args, 0); }
void F_LockOrientation(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
  (void)Code_GetArgInt32(args, 0);
  Number(r, 0);
}
void F_SetOrientationLock(RValue* r, CInstance*, CInstance*, int32_t, RValue* args) {
  (void)Code_GetArgBool(args, 0);
  (void)Code_GetArgBool(args, 1);
  Number(r, 0);
}
void F_EmptyString(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { Code_InitStringConst(r, ""); }

// ---- variables ----
bool GV_OsType(CInstance*, int32_t, RValue* r) { return Number(r, kOsType), true; }
bool GV_OsDevice(CInstance*, int32_t, RValue* r) { return Number(r, kOsDevice), true; }
bool GV_OsVersion(CInstance*, int32_t, RValue* r) { return Number(r, OS_GetVersion()), true; }
bool GV_OsBrowser(CInstance*, int32_t, RValue* r) { return Number(r, kOsBrowser), true; }
// The back buffer's size, which need not equal the client size that the GUI extents use.
bool GV_BrowserWidth(CInstance*, int32_t, RValue* r) { return Number(r, g_Display.backBufferWidth), true; }
bool GV_BrowserHeight(CInstance*, int32_t, RValue* r) { return Number(r, g_Display.backBufferHeight), true; }

}  // namespace

// Starts from a constant, so the entries are filled before other modules' start-up code runs. The
// routines here call them without a null test, so whoever replaces one must put in a real
// function.
TandryNeighbours g_TandryNeighbours = kDefaults;
const TandryNeighbours& Tandry_Neighbours_Defaults() { return kDefaults; }
// The same rule holds for the hooks: they are called unconditionally, and an unused one must point
// to a function that does nothing.
TandryServiceHooks g_TandryServiceHooks = kNoServices;
const TandryServiceHooks& Tandry_ServiceHooks_Defaults() { return kNoServices; }

// Treats the point as a row vector (x, y, 0, 1) times the matrix, so the shift sits in m[12] and
// m[13]. With m[0] = 0.5, m[4] = 0 and m[12] = 10, x = 200 becomes 110. No division by w is made,
// so the matrix must be free of perspective.
void IO_WindowToGUI(float x, float y, float* gx, float* gy) {
  float m[16];
  g_InputNeighbours.guiMatrix(m);
  *gx = x * m[0] + y * m[4] + m[12];
  *gy = x * m[1] + y * m[5] + m[13];
}
// "Raw" means the position as the input code reports it, with neither the room nor the GUI mapping
// applied.
int32_t IO_GetMouseRawX(int32_t device) { return DeviceInRange(device) ? IO_GetMouseX(device) : 0; }
int32_t IO_GetMouseRawY(int32_t device) { return DeviceInRange(device) ? IO_GetMouseY(device) : 0; }

// The DPI of the display the game window is on (of the first display when there is no window).
float Display_GetDPIX() {
  float x = 0, y = 0;
  // The query gives both axes at once; this routine returns the horizontal one and Display_GetDPIY
  // the vertical one. The zeros above remain when the query writes nothing.
  plat::Window_Ops().displayDPI(static_cast<plat::PlatWindow*>(g_TandryNeighbours.gameWindow()), &x, &y);
  return x;
}
float Display_GetDPIY() {
  float x = 0, y = 0;
  plat::Window_Ops().displayDPI(static_cast<plat::PlatWindow*>(g_TandryNeighbours.gameWindow()), &x, &y);
  return y;
}

// Only sets a flag, so several signals before the next update merge into one pause.
void OS_SignalPause() { g_pauseSignalled = true; }
// Must run once a frame, as it both starts and ends the pause. A signal makes the next update set
// g_pausedThisFrame, and the update after that clears it. If a new signal came in between, the
// first branch is taken again and the pause lasts one more frame.
void OS_UpdatePauseEvent() {
  if (g_pauseSignalled) {
    DebugConsole->Output("Pause event has been registered for this frame\n");
    g_pausedThisFrame = true;
    g_pauseSignalled = false;
  } else if (g_pausedThisFrame) {
    DebugConsole->Output("Pause event has been unregistered\n");
    // This stands in the else branch so that an update never clears the flag it has just set;
    // otherwise scripts would never see os_is_paused as true.
    g_pausedThisFrame = false;
  }
}
bool OS_IsPaused() { return g_pausedThisFrame; }
// Drops a signal still waiting as well as a running pause, so the next update finds nothing to
// report.
void OS_ResetPauseLatch() { g_pauseSignalled = g_pausedThisFrame = false; }

bool OS_IsInternetConnected() { return Network_GetConnectionState() == kNetworkConnected; }

int32_t OS_GetVersion() {
  int32_t major = 0, minor = 0;
  if (!plat::OS_KernelVersion(&major, &minor)) return -1;
  // Kernel 5.15 gives 5 * 65536 + 15 = 327695. A script gets the parts back by dividing by 65536
  // and taking the remainder.
  return major * 65536 + minor;
}

// Reads letters as the language, then letters after a '_' as the region, and ignores what follows,
// such as an encoding. "fr" gives fr and an empty region; "C.UTF-8" stops at the dot, reads c and
// ends as en and US. A null value is treated as empty.
void OS_ParseLocale(const char* value, std::string* language, std::string* region) {
  language->clear();
  region->clear();
  const char* p = value != nullptr ? value : "";
  // The cast is needed because isalpha and tolower are undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  while (std::isalpha(static_cast<unsigned char>(*p)) && language->size() < kLocaleCodeMax)
    *language += char(std::tolower(static_cast<unsigned char>(*p++)));
  while (std::isalpha(static_cast<unsigned char>(*p))) ++p;  // an over-long name is cut
  // The region is optional and made of letters alone: "es_419" leaves it empty.
  if (*p == '_') {
    ++p;
    while (std::isalpha(static_cast<unsigned char>(*p)) && region->size() < kLocaleCodeMax)
      *region += char(std::toupper(static_cast<unsigned char>(*p++)));
  }
  // The C and POSIX locales speak the language of the C library's messages.
  if (language->empty() || *language == "c" || *language == "posix") {
    *language = "en";
    *region = "US";
  }
}

// Hashes the machine id, then the game's number between slashes, then its name. For the number 42
// the middle part is "/42/"; the slashes keep its digits from running into the text on either
// side. Changing the order or the format would give every player a new identifier.
std::string OS_GameMachineId(uint32_t gameId, const char* gameName) {
  char* machine = OS_GetMachineId();
  // Ample room: a 32-bit number has at most 10 digits, so with two slashes and the terminator 13
  // bytes are enough.
  char salt[64];
  std::snprintf(salt, sizeof salt, "/%u/", gameId);
  Sha1Context ctx;
  Sha1_Reset(&ctx);
  Sha1_Update(&ctx, machine, uint32_t(std::strlen(machine)));
  Sha1_Update(&ctx, salt, uint32_t(std::strlen(salt)));
  // A game without a name is still told apart by its number.
  if (gameName != nullptr) Sha1_Update(&ctx, gameName, uint32_t(std::strlen(gameName)));
  // The machine id was handed over to this routine, so it is released here, once the hash has
  // taken in its bytes.
  MemoryManager::Free(machine);
  Sha1_Final(&ctx);
  // SHA-1 gives 20 bytes, so 40 hexadecimal digits and the terminator.
  char text[41];
  Sha1_DigestText(&ctx, text);
  return text;
}

int32_t OS_CreateInfoMap() {
  // Held until the routine returns, so the map is complete before another user of the lock can
  // reach it.
  DsLock lock;
  const int32_t map = DsMap_Create(CDS_Map::kDefaultBuckets);
  const plat::GpuAdapterDesc& a = g_Display.adapter;
  DsMap_AddString(map, "video_adapter_description", a.description);
  DsMap_AddReal(map, "video_adapter_vendorid", a.vendorId);
  DsMap_AddReal(map, "video_adapter_deviceid", a.deviceId);
  // Facts that are not taken from the adapter's description are still added, as 0, so a script
  // that looks up these keys finds a number.
  DsMap_AddReal(map, "video_adapter_subsysid", 0);
  DsMap_AddReal(map, "video_adapter_revision", 0);
  // Map numbers are doubles, which hold byte counts exactly up to 2 to the power 53.
  DsMap_AddReal(map, "video_adapter_dedicatedvideomemory", double(a.dedicatedVideoMemory));
  DsMap_AddReal(map, "video_adapter_dedicatedsystemmemory", 0);
  DsMap_AddReal(map, "video_adapter_sharedsystemmemory", 0);
  // The graphics objects go in as pointer values and not as numbers, so they need the general
  // DsMap_Add and a key built by hand.
  for (auto [key, pointer] : {std::pair<const char*, void*>{"video_d3d11_device", GR_D3D_Device},
                              {"video_d3d11_context", GR_D3D_Context},
                              {"video_d3d11_swapchain", g_SwapChain}}) {
    RValue k, v;
    Code_InitStringConst(&k, key);
    RValue_InitPointer(&v, pointer);
    DsMap_Add(map, &k, &v);  // the map keeps copies
    // The key made for this round is released here, since the map does not take it over.
    RValue_Free(&k);
  }
  return map;
}

// Binds the script names to the routines above. The number after each routine is its argument
// count. Builtins kept in other modules are added by their own registrars, called at their place
// in the sequence.
void InitTandryFunctions() {
  InitVirtualKeyFunctions();
  Function_Add("cloud_file_save", F_CloudFileSave, 2, true);
  Function_Add("cloud_string_save", F_CloudStringSave, 2, true);
  Function_Add("cloud_synchronise", F_CloudSynchronise, 0, true);
  Tandry_AddUrlFunctions();
  Function_Add("shop_leave_rating", F_ShopLeaveRating, 4, true);
  Function_Add("get_timer", F_GetTimer, 0, true);
  // The Tandry_ names are further names for the same routines; a change to F_GetTimer shows under
  // both.
  Function_Add("Tandry_GetTimer", F_GetTimer, 0, true);
  Function_Add("Tandry_GetDevice", F_MinusOne, 0, true);
  Function_Add("Tandry_GetCPUDetails", F_Zero, 0, true);
  Function_Add("os_get_config", F_OsGetConfig, 0, true);
  Function_Add("Tandry_GetConfig", F_OsGetConfig, 0, true);
  Function_Add("os_get_info", F_OsGetInfo, 0, true);
  Function_Add("os_get_language", F_OsGetLanguage, 0, true);
  Function_Add("os_get_region", F_OsGetRegion, 0, true);
  Function_Add("code_is_compiled", F_CodeIsCompiled, 0, true);
  Function_Add("display_get_dpi_x", F_DisplayGetDpiX, 0, true);
  Function_Add("display_get_dpi_y", F_DisplayGetDpiY, 0, true);
  Function_Add("display_set_gui_size", F_DisplaySetGuiSize, 2, true);
  Function_Add("display_get_gui_width", F_DisplayGetGuiWidth, 0, true);
  Function_Add("display_get_gui_height", F_DisplayGetGuiHeight, 0, true);
  // Both spellings lead to one routine.
  Function_Add("display_set_gui_maximise", F_DisplaySetGuiMaximise, 2, true);
  Function_Add("display_set_gui_maximize", F_DisplaySetGuiMaximise, 2, true);
  Function_Add("device_mouse_check_button", F_DeviceCheck, 2, true);
  Function_Add("Tandry_MouseCheckButton", F_DeviceCheck, 2, true);
  Function_Add("device_mouse_check_button_pressed", F_DeviceCheckPressed, 2, true);
  Function_Add("Tandry_MouseCheckButtonPressed", F_DeviceCheckPressed, 2, true);
  Function_Add("device_mouse_check_button_released", F_DeviceCheckReleased, 2, true);
  Function_Add("Tandry_MouseCheckButtonReleased", F_DeviceCheckReleased, 2, true);
  Function_Add("device_mouse_x", F_DeviceMouseX, 1, true);
  Function_Add("Tandry_MouseX", F_DeviceMouseX, 1, true);
  Function_Add("device_mouse_y", F_DeviceMouseY, 1, true);
  Function_Add("Tandry_MouseY", F_DeviceMouseY, 1, true);
  Function_Add("device_mouse_raw_x", F_DeviceMouseRawX, 1, true);
  Function_Add("Tandry_MouseXRaw", F_DeviceMouseRawX, 1, true);
  Function_Add("device_mouse_raw_y", F_DeviceMouseRawY, 1, true);
  Function_Add("Tandry_MouseYRaw", F_DeviceMouseRawY, 1, true);
  Function_Add("device_mouse_x_to_gui", F_DeviceMouseXToGui, 1, true);
  Function_Add("device_mouse_y_to_gui", F_DeviceMouseYToGui, 1, true);
  for (const char* name : {"device_get_tilt_x", "Tandry_GetTiltX", "device_get_tilt_y", "Tandry_GetTiltY",
                           "device_get_tilt_z", "Tandry_GetTiltZ", "device_is_keypad_open", "Tandry_IsKeypadOpen"})
    Function_Add(name, F_Zero, 0, true);
  Function_Add("os_is_paused", F_OsIsPaused, 0, true);
  Function_Add("window_has_focus", F_WindowHasFocus, 0, true);
  Tandry_AddHashFunctions();
  Function_Add("os_is_network_connected", F_OsIsNetworkConnected, 0, true);
  Function_Add("os_powersave_enable", F_PowersaveEnable, 1, true);
  Function_Add("os_lock_orientation", F_LockOrientation, 1, true);
  Function_Add("os_set_orientation_lock", F_SetOrientationLock, 2, true);
  Function_Add("analytics_event", F_AnalyticsEvent, 1, true);
  // The count -1 stands for a varying number of arguments, so F_AnalyticsEventExt works out its
  // pairs from argc.
  Function_Add("analytics_event_ext", F_AnalyticsEventExt, -1, true);
  Function_Add("qvl_release_mode", F_ReleaseMode, 1, true);
  Function_Add("application_surface_draw_enable", F_AppSurfaceDrawEnable, 1, true);
  Function_Add("application_get_position", F_AppGetPosition, 0, true);
  Function_Add("application_surface_enable", F_AppSurfaceEnable, 1, true);
  Function_Add("application_surface_is_enabled", F_AppSurfaceIsEnabled, 0, true);
  Function_Add("extension_stubfunc_string", F_EmptyString, 0, true);
  InitInputPlaybackFunctions();  // kzc_record_input_playback, kzc_save_input_playback, kzc_input_playback
  InitVideoFunctions();  // video_open .. video_get_volume
  Tandry_AddZeroAndMinusOneStubs();
  InitStructFunctions();  // the language's internal builtins follow the group's
}

void InitTandryVariables() {
  // The null stands where a setter would go: these variables have a getter only, which computes
  // the value at each read.
  BuiltinVar_Add("os_type", GV_OsType, nullptr, false);
  BuiltinVar_Add("os_device", GV_OsDevice, nullptr, false);
  BuiltinVar_Add("os_version", GV_OsVersion, nullptr, false);
  BuiltinVar_Add("os_browser", GV_OsBrowser, nullptr, false);
  BuiltinVar_Add("browser_width", GV_BrowserWidth, nullptr, false);
  BuiltinVar_Add("browser_height", GV_BrowserHeight, nullptr, false);
}
