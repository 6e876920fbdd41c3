// Tandry_Functions: the platform builtin group: its registrars, the queries of the display, the
// window and each pointing device, URL opening, hashes and Base64, the application-surface
// switches, the build queries, the service builtins and the operating-system queries.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "room/Room_AppSurface.h"

// The GUI-layer and application-surface settings these builtins change are the room drawing's
// (g_AppSurface, room/Room_AppSurface.h).

// What the group needs of neighbours above the input code. Every entry has a stand-in;
// Tandry_Neighbours_Defaults gives them back.
struct TandryNeighbours {
  // The room drawing's: rebuilds and applies the GUI transform now; the application surface's
  // size (false when there is none); the size asked for it. Tests replace them.
  void (*applyGUITransform)();
  bool (*appSurfaceSize)(int32_t* width, int32_t* height);
  void (*appSurfaceRequestedSize)(int32_t* width, int32_t* height);
  // The game window has the keyboard focus (the window module fills it; the stand-in: no window,
  // no focus).
  bool (*windowHasFocus)();
  // The game window, null when there is none (the window module fills it; the stand-in: none).
  void* (*gameWindow)();
};
extern TandryNeighbours g_TandryNeighbours;
const TandryNeighbours& Tandry_Neighbours_Defaults();

// Service hooks: no service is reached on this platform, so they do nothing; tests watch them.
struct TandryServiceHooks {
  void (*analyticsEvent)(const char* name, const std::vector<std::pair<std::string, double>>& pairs);
  void (*storeRating)(const char* a, const char* b, const char* c, const char* d);
  void (*cloudFileSave)(const char* contents, const char* description);
  void (*cloudStringSave)(const char* data, const char* description);
  void (*cloudSynchronise)();
};
extern TandryServiceHooks g_TandryServiceHooks;
const TandryServiceHooks& Tandry_ServiceHooks_Defaults();

// ---- shared routines ----
// The window point through the window-to-GUI matrix, in single precision.
void IO_WindowToGUI(float x, float y, float* gx, float* gy);
int32_t IO_GetMouseRawX(int32_t device);  // 0 outside devices 0..9
int32_t IO_GetMouseRawY(int32_t device);
float Display_GetDPIX();
float Display_GetDPIY();
// The pause latch: the window procedure signals a loss of activation to another program; once
// per frame the update turns a signal into one paused frame.
void OS_SignalPause();
void OS_UpdatePauseEvent();
bool OS_IsPaused();
void OS_ResetPauseLatch();  // start-up and tests
bool OS_IsInternetConnected();
// major * 65536 + minor of the running kernel; -1 when unknown.
int32_t OS_GetVersion();
// Two-letter language and country codes of the user's locale (LC_ALL, LC_MESSAGES, LANG in this
// order): "en_GB.UTF-8" gives en and GB. The C and POSIX locales, and none, give en and US.
void OS_ParseLocale(const char* value, std::string* language, std::string* region);
// The "udid" of os_get_info: the machine id hashed with the game's id, never the raw id, so two
// games see different identifiers and neither learns the machine's (40 hexadecimal digits).
std::string OS_GameMachineId(uint32_t gameId, const char* gameName);
// The id of a new ds_map with the graphics adapter's facts, before "udid" and "is64bit".
int32_t OS_CreateInfoMap();

// url_open's opener: the URL, with the part before its query or fragment tidied (backslashes made
// '/', doubled slashes one but the two after a scheme's ':'), as one argument to the desktop's
// opener, which is not waited for; 0 when the opener was started (and had not already failed), 1
// when it could not be started or had already ended with a failing status.
int32_t OpenURL(const char* url);
// Once a frame: openers still running are looked at; one that ended with a failing status is said
// on the debug console with its address, for the player to open by hand.
void Tandry_CheckOpeners();

// ---- registrars ----
// Parts of InitTandryFunctions, each beside the builtins it registers.
void Tandry_AddHashFunctions();
void Tandry_AddUrlFunctions();
void Tandry_AddZeroAndMinusOneStubs();
// The group's builtins, its zero and minus-one stubs, then the language's internal builtins.
void InitTandryFunctions();
// The Windows 8 and UWP stubs (0 and a line on the debug console).
void InitPlatformStubFunctions();
// os_type, os_device, os_version, os_browser, browser_width, browser_height (read-only).
void InitTandryVariables();
