// The platform builtin group as compiled scripts call it: the stubs of other platforms, the
// read-only variables, display and pointer queries with the pause latch, URL opening on a fake
// process table, hashes and Base64 against libcrypto, the application-surface, build and service
// builtins, and the operating-system queries.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Function.h"
#include "room/Room_Class.h"
#include "room/View_Port.h"
#include "core/Memory_Manager.h"
#include "core/OS_MachineId.h"
#include "core/Sha1.h"
#include "data/GameData_Header.h"
#include "core/Variable_BuiltIn.h"
#include "core/capture_console.h"
#include "core/error_fixture.h"
#include "data/GameFolders.h"
#include "data/Http_Request.h"
#include "data/LoadSave.h"
#include "gfx/Graphics_DisplayM.h"
#include "input/Tandry_Functions.h"
#include "input_fixture.h"
#include "library/DS_Grid.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "platform/process.h"

namespace {
namespace tandry_builtins_test {

namespace fs = std::filesystem;
using script::Value;
using testing_core::ErrorOf;
using testing_input::InputTest;

// The tests call platform builtins the way a compiled script would and check the returned value,
// the debug console text and the side effects. Each QVL_FUNCTION line names one builtin as an fn_
// object, which B hands to script::Call with plain C++ arguments. The TandryTest fixture gives
// each of its tests a temporary bundle and save area, a captured console, a fake process table and
// logging service hooks. Much of the state under test is global (g_Display, g_AppSurface, the
// pause latch, the environment), so SetUp sets it and TearDown puts it back.
QVL_FUNCTION(xboxone_get_user_count);
QVL_FUNCTION(achievement_login);
QVL_FUNCTION(win8_share_url);
QVL_FUNCTION(uwp_appbar_enable);
QVL_FUNCTION(extension_stubfunc_string);
QVL_FUNCTION(extension_stubfunc_real);
QVL_FUNCTION(Tandry_GetCPUDetails);
QVL_FUNCTION(display_get_dpi_x);
QVL_FUNCTION(display_get_dpi_y);
QVL_FUNCTION(display_set_gui_size);
QVL_FUNCTION(display_set_gui_maximise);
QVL_FUNCTION(display_get_gui_width);
QVL_FUNCTION(display_get_gui_height);
QVL_FUNCTION(device_mouse_check_button);
QVL_FUNCTION(device_mouse_check_button_pressed);
QVL_FUNCTION(device_mouse_x);
QVL_FUNCTION(device_mouse_raw_x);
QVL_FUNCTION(device_mouse_raw_y);
QVL_FUNCTION(device_mouse_x_to_gui);
QVL_FUNCTION(device_mouse_y_to_gui);
QVL_FUNCTION(device_get_tilt_x);
QVL_FUNCTION(device_is_keypad_open);
QVL_FUNCTION(window_has_focus);
QVL_FUNCTION(os_is_paused);
QVL_FUNCTION(url_open);
QVL_FUNCTION(url_open_ext);
QVL_FUNCTION(url_open_full);
QVL_FUNCTION(url_get_domain);
QVL_FUNCTION(Tandry_OpenURL);
QVL_FUNCTION(Tandry_OpenURL_ext);
QVL_FUNCTION(Tandry_OpenURL_full);
QVL_FUNCTION(base64_encode);
QVL_FUNCTION(base64_decode);
QVL_FUNCTION(md5_string_utf8);
QVL_FUNCTION(md5_string_unicode);
QVL_FUNCTION(md5_file);
QVL_FUNCTION(sha1_string_utf8);
QVL_FUNCTION(sha1_string_unicode);
QVL_FUNCTION(sha1_file);
QVL_FUNCTION(application_surface_enable);
QVL_FUNCTION(application_surface_is_enabled);
QVL_FUNCTION(application_surface_draw_enable);
QVL_FUNCTION(application_get_position);
QVL_FUNCTION(code_is_compiled);
QVL_FUNCTION(os_get_config);
QVL_FUNCTION(qvl_release_mode);
QVL_FUNCTION(analytics_event);
QVL_FUNCTION(analytics_event_ext);
QVL_FUNCTION(shop_leave_rating);
QVL_FUNCTION(cloud_file_save);
QVL_FUNCTION(cloud_string_save);
QVL_FUNCTION(cloud_synchronise);
QVL_FUNCTION(os_get_language);
QVL_FUNCTION(os_get_region);
QVL_FUNCTION(os_get_info);
QVL_FUNCTION(os_is_network_connected);
QVL_FUNCTION(get_timer);
QVL_FUNCTION(Tandry_GetDevice);
QVL_FUNCTION(os_powersave_enable);
QVL_FUNCTION(os_lock_orientation);
QVL_FUNCTION(os_set_orientation_lock);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_destroy);
QVL_FUNCTION(ds_grid_create);
QVL_FUNCTION(ds_grid_get);
QVL_FUNCTION(ds_grid_destroy);
QVL_FUNCTION(clipboard_get_text);
QVL_FUNCTION(clipboard_has_text);
QVL_FUNCTION(clipboard_set_text);
QVL_FUNCTION(window_handle);
QVL_FUNCTION(window_device);

// The launches the fake process table saw.
std::vector<std::vector<std::string>> g_launches;
// While this is true FakeSpawn answers null with error 2, which stands for an opener that could
// not be started at all. An opener that starts and then fails is played through g_launchStatus
// instead.
bool g_launchFails = false;
// The argument list is recorded before the failure switch is looked at, so a launch that fails is
// still seen in g_launches. The second parameter is ignored.
plat::ProcessHandle* FakeSpawn(const std::vector<std::string>& argv, const std::string&, int* error) {
  g_launches.push_back(argv);
  if (g_launchFails) {
    *error = 2;
    return nullptr;
  }
  // The handle only has to be non-null, and the fakes never read through it. All launches share
  // this one address, so FakeRunning cannot tell them apart and g_launchStatus answers for every
  // opener at once.
  static int handle;
  return reinterpret_cast<plat::ProcessHandle*>(&handle);
}
// The opener's exit status; -1: it goes on running.
int g_launchStatus = 0;
// With g_launchStatus at 3 this returns false and reports exit status 3. With -1 it returns true,
// and the -1 stored in code is no real exit status.
bool FakeRunning(plat::ProcessHandle*, int* code) {
  *code = g_launchStatus;
  return g_launchStatus < 0;
}
// The handle is the address of a static variable, so there is nothing to free.
void FakeRelease(plat::ProcessHandle*) {}
// The entries are positional: spawn, running, release. The table has static storage because SetUp
// passes its address to Process_SetOps and it must outlive every call made through it.
constexpr plat::ProcessOps kFakeProcess = {FakeSpawn, FakeRunning, FakeRelease};

// The fake service hooks append one line per call, so the log holds the calls in order and a
// single comparison checks both what arrived and in which sequence.
struct Services {
  std::vector<std::string> log;
};
Services g_services;

// Gives the expected value for the hash tests from libcrypto, independent of the code under test.
// EVP_Digest sets n to the digest's length, 16 bytes for MD5 and 20 for SHA-1, so the text is 32
// or 40 lower-case hex digits.
std::string Digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xE9 gives 'e' and then '9'. The bytes are unsigned,
    // so the shift cannot yield a negative index.
    text += kHex[out[i] >> 4];
    text += kHex[out[i] & 15];
  }
  return text;
}
std::string Base64(const std::string& bytes) {
  // Every started group of three bytes becomes four characters, and EVP_EncodeBlock also writes a
  // terminating zero, hence the extra byte. Four input bytes need 4 * ((4 + 2) / 3) + 1 = 9 bytes;
  // the call returns 8, and the resize drops the terminator.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

class TandryTest : public InputTest {
 protected:
  // The base fixture is set up first. The folders must exist before their paths are made
  // canonical, and the folder settings are made from the canonical paths, so the order of the
  // steps matters.
  void SetUp() override {
    InputTest::SetUp();
    // The process id keeps test processes that run at the same time out of each other's folders.
    // Anything left by an earlier process with the same id is removed before use.
    root_ = fs::temp_directory_path() / ("tandry_test_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    bundle_ = root_ / "bundle";
    fs::create_directories(bundle_);
    fs::create_directories(root_ / "xdg");
    // fs::canonical fails on a path that does not exist, so it comes after create_directories. It
    // resolves symbolic links in the temporary path, and save_ is built from the result; tests
    // later compare such paths as text.
    root_ = fs::canonical(root_);
    bundle_ = fs::canonical(bundle_);
    save_ = root_ / "xdg" / "TandryGame";
    // The old value is copied at once, because a later setenv may invalidate the pointer getenv
    // returned. hadXdg_ tells an unset variable from an empty one, so that TearDown can restore
    // either state.
    const char* old = std::getenv("XDG_DATA_HOME");
    hadXdg_ = old != nullptr;
    if (old != nullptr) savedXdg_ = old;
    // The user's data folder is redirected into the temporary tree, so files in the save area
    // never touch the real one. Together with the save name this makes save_ the game's save
    // folder.
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    GameFolders_SetGameFile((bundle_ / "data.win").c_str());
    GameFolders_SetWorkingDirectory((bundle_.string() + "/").c_str());
    GameFolders_SetSaveName("TandryGame", false);
    savedDebug_ = DebugConsole;
    DebugConsole = &debug_;
    g_launches.clear();
    g_launchFails = false;
    g_launchStatus = 0;
    // From here on a launch only adds to g_launches. The one test that needs a real process takes
    // the fake table out again itself.
    plat::Process_SetOps(&kFakeProcess);
    g_services = Services{};
    // Writes the event name and then its pairs in the order given, with the numbers cut to whole
    // ones: score 10 and time 3 become "event level score=10 time=3".
    g_TandryServiceHooks.analyticsEvent = [](const char* name, const std::vector<std::pair<std::string, double>>& p) {
      std::string line = std::string("event ") + name;
      for (const auto& [k, v] : p) line += " " + k + "=" + std::to_string(int(v));
      g_services.log.push_back(line);
    };
    // The four texts are joined without separators, so "a", "b", "c", "d" log as "rating abcd" and
    // a swapped argument would show.
    g_TandryServiceHooks.storeRating = [](const char* a, const char* b, const char* c, const char* d) {
      g_services.log.push_back(std::string("rating ") + a + b + c + d);
    };
    g_TandryServiceHooks.cloudFileSave = [](const char* contents, const char* description) {
      g_services.log.push_back(std::string("cloud file ") + contents + " " + description);
    };
    OS_ResetPauseLatch();
    g_AppSurface = AppSurfaceState{};
  }
  // Puts back the global state that SetUp or a test changed. The console pointer must be restored
  // here, because debug_ is destroyed with the fixture and DebugConsole would otherwise point at a
  // dead object.
  void TearDown() override {
    g_TandryServiceHooks = Tandry_ServiceHooks_Defaults();
    g_AppSurface = AppSurfaceState{};
    OS_ResetPauseLatch();
    plat::Process_SetOps(nullptr);
    DebugConsole = savedDebug_;
    g_Display.clientWidth = g_Display.clientHeight = 0;
    g_Display.backBufferWidth = g_Display.backBufferHeight = 0;
    LoadSave_ClearAllowLists();
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetWorkingDirectory(nullptr);
    GameFolders_SetSaveName(nullptr, false);
    if (hadXdg_) setenv("XDG_DATA_HOME", savedXdg_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // stop the base TearDown below from running.
    fs::remove_all(root_, ec);
    InputTest::TearDown();
  }
  // Passes everything but std::string through unchanged. For a std::string both overloads fit
  // equally well, and C++ then prefers the one that is not a template.
  template <class T>
  static const T& Arg(const T& x) {
    return x;
  }
  // The pointer looks into the caller's string, so it is valid only while that string lives. In B
  // this holds, since the arguments outlast the call.
  static const char* Arg(const std::string& s) { return s.c_str(); }
  template <class... A>
  static Value B(const script::Function& f, const A&... args) {
    return script::Call(nullptr, nullptr, f, Arg(args)...);
  }
  // Copies the text while the Value is still alive, so a temporary result can be passed in. A null
  // text also becomes "", so a comparison with "" does not tell the two apart.
  static std::string S(const Value& v) {
    const char* t = RValue_GetStringText(v.Raw());
    return t != nullptr ? t : "";
  }
  // Looks the variable up by name and reads it afresh on each call, so two calls around a change
  // of g_Display show whether the value follows it.
  static Value Var(const char* name) {
    return script::Builtin(nullptr, NameIdRecord{name, BuiltinVar_Find(name)}).Get();
  }
  // Creates missing parent folders, which matters for save_ because SetUp only names that path.
  // The stream is a temporary and closes at the end of its statement, so the file is complete when
  // this returns.
  static void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  fs::path root_, bundle_, save_;
  // The text builds up over a test. A test that checks the exact output of one call has to clear
  // it first.
  testing_core::CaptureConsole debug_;
  tagIConsole* savedDebug_ = nullptr;
  bool hadXdg_ = false;
  std::string savedXdg_;
};

// ---- registration and stubs ----

TEST_F(TandryTest, EveryStubAnswersItsValueAndMessageWhateverItIsGiven) {
  // Every record of the table, by the family its name belongs to.
  struct Family {
    const char* prefix;
    double value;
    const char* message;  // written once per call, or null
    int count;            // records registered
  };
  // These six uwp_ names answer -1 in silence; the other uwp_ names answer 0 and write the
  // message. The loop compares membership in this list with whether the family has a message, and
  // skips the family when the two disagree.
  const std::vector<std::string> uwpMinusOne = {"uwp_was_terminated", "uwp_is_suspending", "uwp_is_constrained",
                                                "uwp_suspend",        "uwp_show_help",     "uwp_check_privilege"};
  // The first family that accepts a name claims it, so order matters where prefixes overlap:
  // kzc_rewarded_ad stands before kzc_. A sum counts several groups under one prefix, as in 41 +
  // 12 + 4 + 11 + 7 = 75 for xboxone_. Registering or removing a stub means changing its count
  // here.
  const Family families[] = {
      {"push_", 0, nullptr, 6},        {"achievement_", 0, nullptr, 20}, {"clickable_", 0, nullptr, 7},
      {"winphone_", 0, nullptr, 17},   {"os_request_permission", 0, nullptr, 1},
      {"os_check_permission", 0, nullptr, 1}, {"Tandry_GetPlatform", 0, nullptr, 1},
      {"extension_stubfunc_real", 0, nullptr, 1}, {"kzc_rewarded_ad", 0, nullptr, 1},
      {"ps4_", -1, nullptr, 5},        {"xboxone_", -1, nullptr, 41 + 12 + 4 + 11 + 7},
      {"xboxseriesxs_", -1, nullptr, 3}, {"xboxlive_", -1, nullptr, 37 + 12 + 11 + 7},
      {"uwp_", -1, nullptr, 6},        {"psn_", -1, nullptr, 37 + 1},
      {"matchmaking_", -1, nullptr, 21}, {"kzc_", -1, nullptr, 4},
      {"ps5_", -1, nullptr, 11},       {"switch_", -1, nullptr, 13 + 45 + 3 + 2 + 3 + 13 + 28 + 9 + 10 + 2 + 3 + 16 + 8 + 3},
      {"win8_", 0, "Windows8 functionality not supported\n", 33},
      {"uwp_", 0, "Windows UWP functionality not supported\n", 21},
  };
  std::vector<int> seen(std::size(families), 0);
  for (int32_t index = 0; index < Function_Count(); ++index) {
    const char* name = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t count = 0;
    Function_Get(index, &name, &routine, &count);
    if (name == nullptr) continue;
    const std::string n = name;
    for (size_t f = 0; f < std::size(families); ++f) {
      const Family& fam = families[f];
      // Searching backwards from position 0 can match only at the start of the name, which makes
      // this a starts-with test.
      if (n.rfind(fam.prefix, 0) != 0) continue;
      // uwp_ is two families; kzc_ is one stub family and other builtins.
      if (std::string(fam.prefix) == "uwp_" &&
          (fam.message == nullptr) != (std::find(uwpMinusOne.begin(), uwpMinusOne.end(), n) != uwpMinusOne.end()))
        continue;
      // Only the movie_recording names under kzc_ are stubs of this table. The others are working
      // builtins and must not be called with these made-up arguments.
      if (std::string(fam.prefix) == "kzc_" && n.find("movie_recording") == std::string::npos) continue;
      // This entry stands for one exact name. A longer name with the same beginning would
      // otherwise be called and counted too.
      if (std::string(fam.prefix) == "os_request_permission" && n != fam.prefix) continue;
      // The mixed string, number, string arguments are passed whatever count the builtin was
      // registered with, since a stub has to ignore them.
      RValue args[3];
      Code_InitString(&args[0], "a");
      RValue_InitReal(&args[1], 7);
      Code_InitString(&args[2], "c");
      RValue result;
      // Starting from undefined makes the kind check below meaningful: the result is a number only
      // if the routine wrote one.
      RValue_InitUndefined(&result);
      debug_.text.clear();
      routine(&result, nullptr, nullptr, 3, args);
      EXPECT_EQ(RValue_GetKind(&result), uint32_t(kKindNumber)) << n;
      EXPECT_EQ(result.val, fam.value) << n;
      EXPECT_EQ(debug_.text, fam.message != nullptr ? fam.message : "") << n;
      // The string arguments own memory, so they are freed after each call; the loop creates new
      // ones for the next stub.
      for (RValue& a : args) RValue_Free(&a);
      ++seen[f];
      // Stops at the claiming family, so one registered name is never counted twice.
      break;
    }
  }
  for (size_t f = 0; f < std::size(families); ++f)
    EXPECT_EQ(seen[f], families[f].count) << families[f].prefix << (families[f].message ? " (message)" : "");

  // The loop above called the routines directly from the table. These calls take the path of a
  // compiled script through script::Call, with differing argument counts.
  EXPECT_EQ(B(fn_xboxone_get_user_count).Real(), -1);
  EXPECT_EQ(B(fn_achievement_login, "x").Real(), 0);
  debug_.text.clear();
  EXPECT_EQ(B(fn_win8_share_url, "a", "b", "c").Real(), 0);
  EXPECT_EQ(debug_.text, "Windows8 functionality not supported\n") << "once per call";
  EXPECT_EQ(B(fn_uwp_appbar_enable).Real(), 0);
  EXPECT_EQ(S(B(fn_extension_stubfunc_string)), "");
  EXPECT_EQ(B(fn_extension_stubfunc_real).Real(), 0);
  EXPECT_EQ(B(fn_Tandry_GetCPUDetails).Real(), 0);
}

TEST_F(TandryTest, TheVariablesAreReadOnlyAndFollowTheWindow) {
  EXPECT_EQ(Var("os_type").Real(), 0);
  EXPECT_EQ(Var("os_device").Real(), -1);
  EXPECT_EQ(Var("os_browser").Real(), -1);
  EXPECT_EQ(Var("os_version").Real(), OS_GetVersion());
  EXPECT_GT(Var("os_version").Real(), 65536) << "a kernel of version 1 or later";
  g_Display.backBufferWidth = 640;
  g_Display.backBufferHeight = 360;
  EXPECT_EQ(Var("browser_width").Real(), 640);
  g_Display.backBufferWidth = 1280;
  EXPECT_EQ(Var("browser_width").Real(), 1280);
  EXPECT_EQ(Var("browser_height").Real(), 360);
  for (const char* name : {"os_type", "os_device", "os_version", "os_browser", "browser_width", "browser_height"}) {
    // The assignment goes through the same accessor a script uses and has to raise a script error.
    // ErrorOf returns that error's text, or an empty string when none was raised.
    const std::string error = ErrorOf([&] { script::Builtin(nullptr, NameIdRecord{name, BuiltinVar_Find(name)}) = 5.0; });
    EXPECT_NE(error, "") << name << " takes no assignment";
  }
  EXPECT_EQ(Var("os_type").Real(), 0);
}

// ---- display, window and pointers ----

TEST_F(TandryTest, GuiSizeFollowsTheSettingsTheWindowAndTheSurface) {
  // The window is 1280 wide and the surface below 1366, so the width that comes back shows which
  // of the two the GUI size was taken from.
  g_Display.clientWidth = 1280;
  g_Display.clientHeight = 720;
  g_TandryNeighbours.appSurfaceSize = [](int32_t* w, int32_t* h) {
    *w = 1366;
    *h = 768;
    return true;
  };
  EXPECT_EQ(B(fn_display_get_gui_width).Real(), 1366) << "no GUI size: the application surface";
  EXPECT_EQ(B(fn_display_get_gui_height).Real(), 768);
  EXPECT_EQ(B(fn_display_set_gui_size, 640, 360).Real(), 0);
  EXPECT_EQ(B(fn_display_get_gui_width).Real(), 640);
  EXPECT_EQ(B(fn_display_get_gui_height).Real(), 360);
  EXPECT_TRUE(B(fn_display_set_gui_maximise, 2, 2).Kind() == kKindUndefined);
  EXPECT_EQ(B(fn_display_get_gui_width).Real(), 640) << "1280 at scale 2";
  // A negative scale gives the plain window width, and a call without offsets leaves them at
  // kNoGuiOffset. The later call with 10 and 20 shows that given offsets are stored as they are.
  B(fn_display_set_gui_maximise, -1, -1);
  EXPECT_EQ(B(fn_display_get_gui_width).Real(), 1280);
  EXPECT_EQ(g_AppSurface.maximiseXOffset, AppSurfaceState::kNoGuiOffset);
  B(fn_display_set_gui_maximise, 0, 0);
  EXPECT_EQ(B(fn_display_get_gui_width).Real(), 1280) << "a zero scale counts as 1";
  B(fn_display_set_gui_maximise, 3, 3, 10, 20);
  EXPECT_EQ(g_AppSurface.maximiseXOffset, 10.0);
  EXPECT_EQ(g_AppSurface.maximiseYOffset, 20.0);
  EXPECT_EQ(B(fn_display_get_gui_width).Real(), 426) << "1280 / 3 cut toward zero";

  // Inside a Draw GUI event the transform is rebuilt at once.
  static int applied = 0;
  // The counter is static so that the lambda can reach it without a capture. It is set to zero
  // here because a static keeps its value if the test runs again in the same process.
  applied = 0;
  g_TandryNeighbours.applyGUITransform = [] { ++applied; };
  B(fn_display_set_gui_size, 100, 100);
  EXPECT_EQ(applied, 0);
  // The same call that left the counter at 0 now raises it. The size call and the maximise call
  // without arguments rebuild the transform once each, which makes 2.
  g_AppSurface.drawingGui = true;
  B(fn_display_set_gui_size, 100, 100);
  B(fn_display_set_gui_maximise);
  EXPECT_EQ(applied, 2);
}

TEST_F(TandryTest, DevicesAnswerForTheirOwnTablesAndNothingOutsideThem) {
  // One frame with a move to (30, 40) and button 2 pressed there; the checks below read from it.
  Frame({Move(30, 40), Button(true, 2, 30, 40)});
  // Button -1 asks whether any button is down and button 0 whether none is. With button 2 held,
  // device 0 answers 1 and 0; for device 10, which has no tables, the answers are the other way
  // round.
  EXPECT_EQ(B(fn_device_mouse_check_button, 0, -1).Real(), 1);
  EXPECT_EQ(B(fn_device_mouse_check_button, 0, 2).Real(), 1);
  EXPECT_EQ(B(fn_device_mouse_check_button, 0, 0).Real(), 0);
  EXPECT_EQ(B(fn_device_mouse_check_button_pressed, 0, 2).Real(), 1);
  EXPECT_EQ(B(fn_device_mouse_check_button, 1, 2).Real(), 0) << "device 1 has its own tables";
  EXPECT_EQ(B(fn_device_mouse_check_button, 10, 0).Real(), 1) << "outside 0..9 every button is up";
  EXPECT_EQ(B(fn_device_mouse_check_button, 10, -1).Real(), 0);
  EXPECT_EQ(B(fn_device_mouse_raw_x, 0).Real(), 30);
  EXPECT_EQ(B(fn_device_mouse_raw_y, 0).Real(), 40);
  EXPECT_EQ(B(fn_device_mouse_raw_x, 10).Real(), 0);
  EXPECT_EQ(B(fn_device_mouse_x, 10).Real(), 0);
  EXPECT_EQ(B(fn_device_mouse_x, 0).Real(), 30) << "no frame drawn yet: the window position stands";
  // The drawn frame is 640 wide and the room 1280, so the window position 30 becomes 30 * 1280 /
  // 640 = 60.
  g_ViewFrame.windowWidth = g_ViewFrame.backWidth = 640;
  g_ViewFrame.windowHeight = g_ViewFrame.backHeight = 480;
  Run_Room->m_width = 1280;
  EXPECT_EQ(B(fn_device_mouse_x, 0).Real(), 60) << "the window scaled to a room without views";
  const CRoom* room = Run_Room;
  Run_Room = nullptr;
  EXPECT_EQ(B(fn_device_mouse_x, 0).Real(), 30) << "no room: the window position";
  // Run_Room is global, so it is put back as soon as the case without a room is checked; code that
  // runs later may need it.
  Run_Room = const_cast<CRoom*>(room);
  g_ViewFrame = ViewMappingFrame{};
  // A device out of range gives undefined here, while device_mouse_x and device_mouse_raw_x give
  // 0.
  EXPECT_TRUE(B(fn_device_mouse_x_to_gui, 10).Kind() == kKindUndefined);
  EXPECT_EQ(B(fn_device_mouse_x_to_gui, 0).Real(), 30) << "the identity GUI matrix";
  // Indices 0, 5, 10 and 15 are the diagonal, which scales by one half; 12 and 13 hold the shift
  // in x and y. For y this gives 40 * 0.5 - 1 = 19.
  g_InputNeighbours.guiMatrix = [](float m[16]) {
    for (int k = 0; k < 16; ++k) m[k] = (k % 5 == 0) ? 0.5f : 0.0f;
    m[12] = 0.25f;
    m[13] = -1.0f;
  };
  EXPECT_EQ(B(fn_device_mouse_x_to_gui, 0).Real(), 15) << "floor(30 * 0.5 + 0.25)";
  EXPECT_EQ(B(fn_device_mouse_y_to_gui, 0).Real(), 19);
  EXPECT_EQ(B(fn_device_get_tilt_x).Real(), 0);
  EXPECT_EQ(B(fn_device_is_keypad_open).Real(), 0);
  EXPECT_EQ(B(fn_display_get_dpi_x).Real(), 96) << "the null window layer";
  EXPECT_EQ(B(fn_display_get_dpi_y).Real(), 96);
  EXPECT_EQ(B(fn_window_has_focus).Real(), 0) << "no window";
  g_TandryNeighbours.windowHasFocus = [] { return true; };
  EXPECT_EQ(B(fn_window_has_focus).Real(), 1);
}

TEST_F(TandryTest, APauseSignalGivesExactlyOnePausedFrame) {
  EXPECT_EQ(B(fn_os_is_paused).Real(), 0);
  // A signal alone changes nothing a script can see. OS_UpdatePauseEvent, run once per frame,
  // turns waiting signals into one paused frame, and its next run without a new signal ends it.
  OS_SignalPause();
  OS_SignalPause();  // two in one frame count once
  OS_UpdatePauseEvent();
  EXPECT_EQ(B(fn_os_is_paused).Real(), 1);
  EXPECT_EQ(debug_.text, "Pause event has been registered for this frame\n");
  OS_UpdatePauseEvent();
  EXPECT_EQ(B(fn_os_is_paused).Real(), 0);
  OS_UpdatePauseEvent();
  EXPECT_EQ(B(fn_os_is_paused).Real(), 0) << "staying inactive pauses nothing";
  // The console is not cleared in between, so this also shows that the third update wrote nothing.
  EXPECT_EQ(debug_.text,
            "Pause event has been registered for this frame\nPause event has been unregistered\n");
  // The window procedure signals when the window loses the focus to another program.
  plat::WindowMessage lost;
  lost.kind = plat::WindowMessageKind::kFocus;
  lost.focused = false;
  MainWindowProc(lost);
  OS_UpdatePauseEvent();
  EXPECT_EQ(B(fn_os_is_paused).Real(), 1);
  lost.focused = true;
  MainWindowProc(lost);
  OS_UpdatePauseEvent();
  EXPECT_EQ(B(fn_os_is_paused).Real(), 0) << "getting the focus back signals nothing";
}

TEST_F(TandryTest, ClipboardTextAndTheWindowHandles) {
  B(fn_clipboard_set_text, "h\xc3\xa9llo");
  EXPECT_EQ(B(fn_clipboard_has_text).Real(), 1);
  EXPECT_EQ(S(B(fn_clipboard_get_text)), "h\xc3\xa9llo");
  // The number is converted to text when it is stored, so reading it back gives a string.
  B(fn_clipboard_set_text, 12);
  EXPECT_EQ(S(B(fn_clipboard_get_text)), "12") << "a number as its text";
  B(fn_clipboard_set_text, "");
  EXPECT_EQ(B(fn_clipboard_has_text).Real(), 0) << "the empty text empties the clipboard";
  EXPECT_EQ(S(B(fn_clipboard_get_text)), "");
  EXPECT_EQ(B(fn_window_handle).Kind(), uint32_t(kKindPtr));
  EXPECT_EQ(B(fn_window_handle).Raw()->ptr, nullptr) << "no window";
  // Any stable address serves as a window. It is static so that the lambda can return it without a
  // capture.
  static int window;
  g_TandryNeighbours.gameWindow = []() -> void* { return &window; };
  EXPECT_EQ(B(fn_window_handle).Raw()->ptr, &window);
  EXPECT_EQ(B(fn_window_device).Kind(), uint32_t(kKindPtr));
}

// ---- URL opening ----

// Every builtin that opens a URL, on one table: what reaches the opener (in the part before any
// query or fragment, backslashes made '/' and doubled slashes made one but for a scheme's two; the
// query and the fragment as given), what ends the game with an error, and what is kept from the
// opener with a line on the debug console and the result 1.
TEST_F(TandryTest, EveryUrlBuiltinOpensTidiesOrRefusesAlike) {
  // kOpened means the address reached the opener, kError that a script error was raised, and kKept
  // that the call wrote a console line and returned 1 without starting anything.
  enum class Outcome { kOpened, kError, kKept };
  struct Case {
    const script::Function& fn;
    // Also picks the number of arguments: 0 passes the address alone, 1 adds "_blank", 2 adds
    // "_blank" and "x".
    int extra;  // the target, and the options, of the two longer forms
    std::string url;
    Outcome outcome;
    std::string expected;  // the opener's argument, or the error's text
  };
  const std::string kRefused = "Requested URI protocol is not supported.";
  const std::string kMissing =
      "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included file.";
  const Case cases[] = {
      {fn_url_open, 0, "http://example.invalid/a//b\\c", Outcome::kOpened, "http://example.invalid/a/b/c"},
      {fn_url_open, 0, "https://example.invalid/p?q=1#f//g", Outcome::kOpened, "https://example.invalid/p?q=1#f//g"},
      {fn_url_open, 0, "ftp://example.invalid/f.txt", Outcome::kOpened, "ftp://example.invalid/f.txt"},
      {fn_Tandry_OpenURL, 0, "https://example.com/a//b?u=http://x.org//y&q=1 2", Outcome::kOpened,
       "https://example.com/a/b?u=http://x.org//y&q=1 2"},
      {fn_url_open_ext, 1, "http:\\\\example.com\\p\\?a=b\\c", Outcome::kOpened, "http://example.com/p/?a=b\\c"},
      {fn_url_open_full, 2, "https://example.com//d//#x//y?z=\\", Outcome::kOpened, "https://example.com/d/#x//y?z=\\"},
      {fn_url_open, 0, "HTTP:///example.com////x", Outcome::kOpened, "HTTP://example.com/x"},
      {fn_url_open, 0, "mailto:someone@example.com", Outcome::kOpened, "mailto:someone@example.com"},
      {fn_url_open_ext, 1, "smb:\\\\host\\share", Outcome::kOpened, "smb://host/share"},
      {fn_Tandry_OpenURL_ext, 1, "x-scheme-handler:run", Outcome::kOpened, "x-scheme-handler:run"},
      {fn_url_open_full, 2, "http://example.com/f", Outcome::kOpened, "http://example.com/f"},
      {fn_Tandry_OpenURL_full, 2, "news:comp.lang.c++", Outcome::kOpened, "news:comp.lang.c++"},
      {fn_url_open, 0, "FILE:/etc/passwd", Outcome::kError, kRefused},
      {fn_url_open_ext, 1, "file:///etc/passwd", Outcome::kError, kRefused},
      {fn_url_open_full, 2, "JavaScript:alert(1)", Outcome::kError, kRefused},
      {fn_Tandry_OpenURL, 0, "no_such_file.txt", Outcome::kError, kMissing},
      {fn_url_open, 0, "relative/path.txt", Outcome::kError, kMissing},
      {fn_url_open, 0, "file:\\\\etc\\passwd", Outcome::kKept, ""},  // file:// once tidied
      {fn_url_open_ext, 1, "File:etc/passwd", Outcome::kKept, ""},
      {fn_url_open_full, 2, "/usr/bin/tool:x", Outcome::kKept, ""},  // no scheme: a path to the opener
      {fn_Tandry_OpenURL_full, 2, " http://example.com", Outcome::kKept, ""},
      {fn_Tandry_OpenURL_ext, 1, "--help:x", Outcome::kKept, ""},  // would be an option of the opener
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    g_launches.clear();
    debug_.text.clear();
    Value result;
    // When the call raises an error, result is never assigned, so the kError branch below does not
    // look at it.
    const std::string error = ErrorOf([&] {
      result = c.extra == 0   ? B(c.fn, c.url)
               : c.extra == 1 ? B(c.fn, c.url, "_blank")
                              : B(c.fn, c.url, "_blank", "x");
    });
    switch (c.outcome) {
      case Outcome::kOpened:
        EXPECT_EQ(error, "");
        EXPECT_EQ(result.Real(), 0);
        // An ASSERT rather than an EXPECT, because the next line reads the first entry and must
        // not run on an empty list.
        ASSERT_EQ(g_launches.size(), 1u);
        EXPECT_EQ(g_launches[0], (std::vector<std::string>{"xdg-open", c.expected}));
        break;
      case Outcome::kError:
        EXPECT_EQ(error, c.expected);
        EXPECT_TRUE(g_launches.empty());
        break;
      case Outcome::kKept:
        EXPECT_EQ(error, "") << "kept from the opener, the game goes on";
        EXPECT_EQ(result.Real(), 1);
        EXPECT_TRUE(g_launches.empty());
        // The line quotes the address as the script gave it, before any tidying.
        EXPECT_EQ(debug_.text, "url_open: \"" + c.url +
                                   "\" is not opened: a file address, or a text without a scheme, is not handed to "
                                   "the browser.\n");
        break;
    }
  }
  EXPECT_EQ(ErrorOf([&] { B(fn_url_open, 5); }), "Illegal argument type");
  EXPECT_EQ(ErrorOf([&] { B(fn_url_open_ext); }), "Illegal argument count");
  EXPECT_EQ(ErrorOf([&] { B(fn_url_open, "a", "b"); }), "Illegal argument count");
  EXPECT_EQ(S(B(fn_url_get_domain, 12)), "localhost");

  // The opener could not start, or started and had already failed (xdg-open ends with 3 where no
  // browser is set up): 1 and a line on the debug console with the address to open by hand, no
  // script error. An opener still running is not waited for: 0.
  struct Launch {
    bool fails;
    int status;
    double result;
    const char* line;
  };
  // A failed start and a nonzero exit status both give 1 and a line with the address; a running
  // opener and one that ended with 0 give 0 in silence. The row with -1 leaves an opener that is
  // still being watched, which the last check of this test counts on.
  const Launch launches[] = {
      {false, 3, 1, "OpenURL: the opener failed (exit status 3).\nOpen this address in a web browser: https://example.com\n"},
      {true, 0, 1, "OpenURL: the opener could not be started (error 2).\nOpen this address in a web browser: "
                   "https://example.com\n"},
      {false, -1, 0, ""},
      {false, 0, 0, ""},
  };
  for (const Launch& l : launches) {
    SCOPED_TRACE(l.status);
    // Both switches are set before the call, because url_open itself already looks at whether the
    // opener has ended.
    g_launchFails = l.fails;
    g_launchStatus = l.status;
    debug_.text.clear();
    EXPECT_EQ(B(fn_url_open, "https://example.com").Real(), l.result);
    EXPECT_EQ(debug_.text, l.line);
  }
  // An opener that fails after url_open returned is said, with the address, by the frame's check of
  // the openers still running, however late; once.
  g_launchStatus = -1;
  EXPECT_EQ(B(fn_url_open, "https://example.com/late").Real(), 0);
  debug_.text.clear();
  Tandry_CheckOpeners();
  EXPECT_EQ(debug_.text, "") << "still running";
  // The fakes share one status, so both watched openers now appear to have failed with 3. The
  // first check reports them in launch order, and the second adds nothing because reported openers
  // are no longer watched.
  g_launchStatus = 3;
  Tandry_CheckOpeners();
  Tandry_CheckOpeners();
  // (The table's opener that was still running is one of them.)
  EXPECT_EQ(debug_.text,
            "OpenURL: the opener failed (exit status 3).\nOpen this address in a web browser: https://example.com\n"
            "OpenURL: the opener failed (exit status 3).\nOpen this address in a web browser: https://example.com/late\n");
}

TEST_F(TandryTest, UrlOpenOpensTheGamesOwnFilesAsFileUrls) {
  // The same name exists in both places, so the address shows which copy was chosen. The space in
  // the name must arrive as %20.
  Write(save_ / "notes 1.txt", "saved");
  Write(bundle_ / "notes 1.txt", "bundled");
  Write(bundle_ / "readme.txt", "bundled");
  EXPECT_EQ(B(fn_url_open, "notes 1.txt").Real(), 0);
  EXPECT_EQ(B(fn_url_open, "readme.txt").Real(), 0);
  ASSERT_EQ(g_launches.size(), 2u);
  // The path right after "file:", so that the slash tidying leaves it whole.
  EXPECT_EQ(g_launches[0][1], "file:" + (save_ / "notes%201.txt").string()) << "the save area's copy first";
  EXPECT_EQ(g_launches[1][1], "file:" + (bundle_ / "readme.txt").string());
}

// Through the real process layer: the opener found on PATH gets the URL as its one argument, with
// no shell between, whatever characters it holds.
TEST_F(TandryTest, TheOpenerGetsTheUrlAsOneArgumentWithNoShell) {
  // Takes out the fake table from SetUp, so this test starts a real process.
  plat::Process_SetOps(nullptr);
  const fs::path bin = root_ / "bin", opened = root_ / "opened", marker = root_ / "marker";
  fs::create_directories(bin);
  // Written aside and moved in place, so that the file is never seen half written.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << opened.string() << ".part' && mv '"
                                  << opened.string() << ".part' '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string path;
  const bool hadPath = plat::Env_Get("PATH", &path);
  // The script's folder goes in front so that it is found before any installed xdg-open. The rest
  // of PATH stays, because the script itself needs mv.
  setenv("PATH", (bin.string() + ":" + (hadPath ? path : "/usr/bin:/bin")).c_str(), 1);
  // If a shell ever read this text, the semicolon, the $(...) or the backquotes would run touch
  // and create the marker file. The quotes, the space and the wildcard would also change the
  // argument or its count.
  const std::string url = "http://example.invalid/a b;touch '" + marker.string() + "' $(touch '" + marker.string() +
                          "')`touch " + marker.string() + "`\"&|<>*";
  const double result = B(fn_url_open, url).Real();
  // PATH is restored before the first check, so a failing expectation cannot leave the changed
  // value behind.
  hadPath ? setenv("PATH", path.c_str(), 1) : unsetenv("PATH");
  EXPECT_EQ(result, 0) << debug_.text;
  // The opener runs on its own; it is given ten seconds to write what it got.
  for (int i = 0; i < 1000 && !fs::exists(opened); ++i) usleep(10000);
  std::ifstream in(opened);
  const std::string got{std::istreambuf_iterator<char>(in), {}};
  // The script prints its argument count first, so the leading 1 shows that the spaces in the
  // address did not split it.
  EXPECT_EQ(got, "1|" + url);
  EXPECT_FALSE(fs::exists(marker));
}

// ---- hashes and Base64 ----

TEST_F(TandryTest, DigestsMatchLibcrypto) {
  // The lengths sit around the padding limit of a 64-byte block: 55 bytes plus one marker byte and
  // eight length bytes fill exactly one block, while 56 bytes need a second.
  const std::vector<std::string> texts = {"", "abc", "The quick brown fox", std::string(55, 'a'),
                                          std::string(56, 'b'), std::string(64, 'c'), std::string(1000, 'z'),
                                          "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"};
  for (const std::string& t : texts) {
    EXPECT_EQ(S(B(fn_md5_string_utf8, t)), Digest(EVP_md5(), t)) << t.size();
    EXPECT_EQ(S(B(fn_sha1_string_utf8, t)), Digest(EVP_sha1(), t)) << t.size();
  }
  // The unicode forms: 16-bit units, a code point above 0xFFFF as its low and then high half.
  EXPECT_EQ(S(B(fn_md5_string_unicode, "")), Digest(EVP_md5(), ""));
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(S(B(fn_sha1_string_unicode, "ab")), Digest(EVP_sha1(), std::string("a\0b\0", 4)));
  EXPECT_EQ(S(B(fn_md5_string_unicode, "\xc3\xa9\xf0\x9f\x98\x80")),
            Digest(EVP_md5(), std::string("\xe9\x00\x00\xf6\x01\x00", 6)));
  // A number is hashed as its text.
  EXPECT_EQ(S(B(fn_md5_string_utf8, 12)), Digest(EVP_md5(), "12"));

  // Files: the save area first, then the bundle; pieces cross the 2,048-byte reads.
  std::string big(5000, '\0');
  // The pattern includes zero bytes, so a reader that treated the file as text would give a
  // different digest. At 5,000 bytes the file takes two full reads of 2,048 and a rest of 904.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  // The two copies differ, so the digest alone shows which of them was read.
  Write(save_ / "both.bin", big);
  Write(bundle_ / "both.bin", "other");
  for (size_t n : {55u, 56u, 64u}) Write(bundle_ / ("b" + std::to_string(n)), std::string(n, 'q'));
  EXPECT_EQ(S(B(fn_md5_file, "both.bin")), Digest(EVP_md5(), big));
  EXPECT_EQ(S(B(fn_sha1_file, "both.bin")), Digest(EVP_sha1(), big));
  for (size_t n : {55u, 56u, 64u})
    EXPECT_EQ(S(B(fn_sha1_file, "b" + std::to_string(n))), Digest(EVP_sha1(), std::string(n, 'q'))) << n;
  // A missing file gives an empty text, which cannot be mistaken for the digest of an empty file.
  EXPECT_EQ(S(B(fn_md5_file, "missing.bin")), "");
  EXPECT_EQ(S(B(fn_sha1_file, "missing.bin")), "");
}

TEST(Sha1Routines, MatchLibcryptoInPiecesOnEveryPath) {
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
  for (bool portable : {false, true}) {
    // This switch is global, so it is set back to false after the loops; otherwise later hashing
    // in the process would stay on the portable path.
    Sha1_UsePortable(portable);
    // The lengths lie on and beside the block edges at 64 and 128 and the padding limit at 55 and
    // 56. Combined with pieces of 1, 7, 64, 100 and 1,000 bytes they cover partly filled, exactly
    // full and overrun blocks. Length 0 makes no update at all.
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u}) {
      for (size_t piece : {1u, 7u, 64u, 100u, 1000u}) {
        Sha1Context ctx;
        Sha1_Reset(&ctx);
        for (size_t at = 0; at < length; at += piece)
          Sha1_Update(&ctx, data.data() + at, uint32_t(std::min(piece, length - at)));
        ASSERT_EQ(Sha1_Final(&ctx), 1);
        // Forty hex digits for the 20 bytes, and the terminating zero.
        char text[41];
        Sha1_DigestText(&ctx, text);
        EXPECT_EQ(text, Digest(EVP_sha1(), data.substr(0, length))) << portable << " " << length << "/" << piece;
      }
    }
  }
  Sha1_UsePortable(false);
  // Misuse: an update after the digest, and a length past 2^64 bits, corrupt the context.
  Sha1Context ctx;
  Sha1_Reset(&ctx);
  Sha1_Final(&ctx);
  // The update after the digest marks the context as corrupted, and the next Sha1_Final reports
  // that by returning 0 in place of 1.
  Sha1_Update(&ctx, "x", 1);
  EXPECT_EQ(Sha1_Final(&ctx), 0);
  Sha1_Reset(&ctx);
  // The two fields form one 64-bit count of bits, and a byte adds 8. From 0xFFFFFFF0 the first
  // byte gives 0xFFFFFFF8 and the second wraps both halves to zero, so the third byte is never
  // taken.
  ctx.lengthHigh = 0xFFFFFFFFu;
  ctx.lengthLow = 0xFFFFFFF0u;  // two bytes before the length wraps
  Sha1_Update(&ctx, "abc", 3);
  EXPECT_EQ(ctx.corrupted, 1);
  EXPECT_EQ(ctx.blockIndex, 2) << "the byte that wraps the length is the last one taken";
  EXPECT_EQ(Sha1_Final(&ctx), 0);
}

TEST_F(TandryTest, Base64MatchesLibcryptoAndStopsOutsideItsAlphabet) {
  // The lengths 0 to 3 cover the empty text, both kinds of padding and a full group; the long text
  // checks that no line breaks are inserted.
  for (const std::string& t : {std::string(""), std::string("a"), std::string("ab"), std::string("abc"),
                               std::string("hello, world"), std::string(10000, 'x')})
    EXPECT_EQ(S(B(fn_base64_encode, t)), Base64(t)) << t.size();
  EXPECT_EQ(S(B(fn_base64_encode, "a")), "YQ==");
  EXPECT_EQ(S(B(fn_base64_encode, "ab")), "YWI=");
  EXPECT_EQ(S(B(fn_base64_encode, "abc")), "YWJj");
  EXPECT_EQ(S(B(fn_base64_decode, "aGVsbG8=")), "hello");
  EXPECT_EQ(S(B(fn_base64_decode, "aGVsbG8")), "hello") << "a last partial group without padding";
  EXPECT_EQ(S(B(fn_base64_decode, "aGVs\nbG8=")), "hel") << "a line break ends the decoding";
  // The four characters decode to 'a', a zero byte and 'b', and the script's string stops before
  // the zero.
  EXPECT_EQ(S(B(fn_base64_decode, "YQBi")), "a") << "the result ends at a decoded zero byte";
  // One character carries six bits, less than a byte, so nothing comes out.
  EXPECT_EQ(S(B(fn_base64_decode, "Y")), "");
  // Long texts: the working buffers are on the heap (the stack once overflowed on these).
  const std::string longText(4 << 20, 'k');
  const Value encoded = B(fn_base64_encode, longText);
  EXPECT_EQ(S(encoded), Base64(longText));
  EXPECT_EQ(S(B(fn_base64_decode, encoded)), longText);
}

// ---- application surface, build and services ----

TEST_F(TandryTest, ApplicationSurfaceSwitchesAndPosition) {
  static int32_t requested = 0;
  requested = 800;
  g_TandryNeighbours.appSurfaceRequestedSize = [](int32_t* w, int32_t* h) {
    *w = requested;
    *h = requested / 2;
  };
  EXPECT_EQ(B(fn_application_surface_is_enabled).Real(), 1) << "on at start";
  // Switching off also stores the requested size, 800 by 400 here, in g_AppSurface, which the
  // checks after the resize rely on.
  EXPECT_TRUE(B(fn_application_surface_enable, 0.5).Kind() == kKindUndefined);
  EXPECT_EQ(B(fn_application_surface_is_enabled).Real(), 0) << "the test is strictly above 0.5";
  EXPECT_EQ(g_AppSurface.rememberedWidth, 800);
  requested = 1024;  // the window was resized while disabled
  B(fn_application_surface_enable, 1);
  EXPECT_EQ(g_AppSurface.rememberedWidth, 800) << "the size it had when it was switched off";
  EXPECT_EQ(g_AppSurface.rememberedHeight, 400);
  B(fn_application_surface_draw_enable, 0);
  EXPECT_FALSE(g_AppSurface.automaticDraw);
  B(fn_application_surface_draw_enable, 0.7);
  EXPECT_TRUE(g_AppSurface.automaticDraw);

  g_Display.clientWidth = 320;
  g_Display.clientHeight = 200;
  Value pos = B(fn_application_get_position);
  // The kind and the length are asserted because the lines below read through the array pointer
  // and index it.
  ASSERT_EQ(pos.Kind(), uint32_t(kKindArray));
  ASSERT_EQ(pos.Raw()->pRefArray->GetLength(), 4);
  EXPECT_EQ(RValue_ToReal(pos.Raw()->pRefArray->GetItem(0)), 0);
  EXPECT_EQ(RValue_ToReal(pos.Raw()->pRefArray->GetItem(2)), 320);
  EXPECT_EQ(RValue_ToReal(pos.Raw()->pRefArray->GetItem(3)), 200);
  EXPECT_EQ(B(fn_code_is_compiled).Real(), 1);
  EXPECT_EQ(S(B(fn_os_get_config)), "Default");
}

TEST_F(TandryTest, ReleaseModeSkipsGridReportsButStaysMemorySafe) {
  const Value grid = B(fn_ds_grid_create, 2, 2);
  EXPECT_NE(ErrorOf([&] { B(fn_ds_grid_get, 9999, 0, 0); }), "") << "checked mode reports a dead grid";
  // The limit differs from application_surface_enable: there 0.5 switches off, here it switches
  // on.
  B(fn_qvl_release_mode, 0.5);  // 0.5 or more: release mode
  EXPECT_FALSE(g_DsGridChecks);
  Value v;
  EXPECT_EQ(ErrorOf([&] { v = B(fn_ds_grid_get, 9999, 0, 0); }), "") << "no report in release mode";
  EXPECT_EQ(v.Kind(), uint32_t(kKindUndefined)) << "a dead grid reads nothing";
  // This grid is alive, so the case tests the cell limits alone: one index is negative and the
  // other far beyond the 2 by 2 cells.
  EXPECT_EQ(ErrorOf([&] { v = B(fn_ds_grid_get, grid, -3, 1 << 30); }), "");
  EXPECT_EQ(v.Kind(), uint32_t(kKindUndefined)) << "a cell outside the grid reads nothing";
  // g_DsGridChecks is global and TandryTest's own TearDown does not reset it, so the test has to
  // switch the checks back on itself.
  B(fn_qvl_release_mode, false);
  EXPECT_TRUE(g_DsGridChecks);
  EXPECT_NE(ErrorOf([&] { B(fn_ds_grid_get, 9999, 0, 0); }), "") << "checked again";
  B(fn_ds_grid_destroy, grid);
}

TEST_F(TandryTest, ServiceBuiltinsCheckTheirArgumentsAndReachTheHooks) {
  B(fn_analytics_event, "start");
  // The arguments after the event name are read in pairs. The last name has no value to go with it
  // and is dropped without an error.
  B(fn_analytics_event_ext, "level", "score", 10, "time", 3, "trailing");
  EXPECT_EQ(ErrorOf([&] { B(fn_analytics_event_ext, "level", "score", "10"); }),
            "malformed analytics parameter must be string, number pair");
  B(fn_shop_leave_rating, "a", "b", "c", "d");
  // The malformed event is absent from the log, so its arguments were refused before the hook was
  // called.
  EXPECT_EQ(g_services.log,
            (std::vector<std::string>{"event start", "event level score=10 time=3", "rating abcd"}));

  // Ids are compared with the first one taken, so the test does not depend on where the counter
  // starts. The calls that raise an error and the save of a missing file take no id, which is why
  // the last save gets first + 3.
  const double first = B(fn_cloud_synchronise).Real();
  EXPECT_EQ(B(fn_cloud_synchronise).Real(), first + 1) << "each request takes an id of its own";
  EXPECT_EQ(B(fn_cloud_string_save, "data", 5).Real(), first + 2) << "one string argument passes";
  EXPECT_EQ(ErrorOf([&] { B(fn_cloud_string_save, 1, 2); }), "Illegal argument type");
  EXPECT_EQ(ErrorOf([&] { B(fn_cloud_file_save, "x"); }), "Illegal argument count");
  EXPECT_EQ(B(fn_cloud_file_save, "nowhere.txt", "d").Real(), 0);
  EXPECT_EQ(debug_.text, "ERROR!!! :: Failed to open file: nowhere.txt\n");
  Write(save_ / "cloud.txt", "contents");
  EXPECT_EQ(B(fn_cloud_file_save, "cloud.txt", "desc").Real(), first + 3) << "a failed save took no id";
  EXPECT_EQ(g_services.log.back(), "cloud file contents desc");
}

// ---- operating system ----

TEST_F(TandryTest, LocaleCodesComeFromTheEnvironmentInOrder) {
  struct Case {
    const char* value;
    const char* language;
    const char* region;
  };
  // The language ends at the underscore and the region at a dot or an at sign; the region is put
  // in capitals, so "pt_br" gives BR. An empty value, C and POSIX count as American English. Both
  // parts are cut to 15 characters, as the last row shows.
  const Case cases[] = {{"en_GB.UTF-8", "en", "GB"}, {"de_AT@euro", "de", "AT"}, {"pt_br", "pt", "BR"},
                        {"fr", "fr", ""},            {"C", "en", "US"},        {"POSIX", "en", "US"},
                        {"", "en", "US"},            {"C.UTF-8", "en", "US"},
                        {"abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTU", "abcdefghijklmno", "ABCDEFGHIJKLMNO"}};
  for (const Case& c : cases) {
    std::string language, region;
    OS_ParseLocale(c.value, &language, &region);
    EXPECT_EQ(language, c.language) << c.value;
    EXPECT_EQ(region, c.region) << c.value;
  }
  // LC_ALL first, then LC_MESSAGES, then LANG.
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  bool had[3];
  // The values are copied before any setenv call, which could invalidate the pointers, and had
  // keeps unset apart from empty for the restore at the end.
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  // An empty LC_ALL counts as not set, so LC_MESSAGES decides. LANG holds a different locale and
  // would show if it were read too early.
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "en_GB.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(S(B(fn_os_get_language)), "en");
  EXPECT_EQ(S(B(fn_os_get_region)), "GB");
  setenv("LC_ALL", "ja_JP", 1);
  EXPECT_EQ(S(B(fn_os_get_language)), "ja");
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(names[i], saved[i].c_str(), 1);
    else unsetenv(names[i]);
  }
}

TEST_F(TandryTest, MachineQueries) {
  GameData_ResetHeader();  // no texts left pointing into another test's game data
  // The result is the id of a new map that the caller owns, so it is destroyed once its entries
  // have been checked.
  const Value map = B(fn_os_get_info);
  EXPECT_EQ(B(fn_ds_map_find_value, map, "is64bit").Real(), 1);
  const std::string udid = S(B(fn_ds_map_find_value, map, "udid"));
  EXPECT_EQ(udid.size(), 40u);
  EXPECT_EQ(udid, OS_GameMachineId(GameData_Header().gameId, GameData_Header().gameName));
  char* raw = OS_GetMachineId();
  EXPECT_EQ(udid.find(raw), std::string::npos) << "the machine id itself is never shown";
  // OS_GetMachineId returns memory that belongs to the caller and has to go back through
  // MemoryManager.
  MemoryManager::Free(raw);
  EXPECT_NE(OS_GameMachineId(1, "a"), OS_GameMachineId(2, "a")) << "each game sees its own";
  EXPECT_EQ(OS_GameMachineId(1, "a"), OS_GameMachineId(1, "a"));
  EXPECT_EQ(B(fn_ds_map_find_value, map, "video_adapter_vendorid").Real(), 0);
  EXPECT_EQ(RValue_GetKind(B(fn_ds_map_find_value, map, "video_d3d11_device").Raw()), uint32_t(kKindPtr));
  B(fn_ds_map_destroy, map);

  // Whether a network is there depends on the machine, so for the accepted values 0 to 3 only the
  // kind is checked. The next line compares the value with the direct query.
  for (int attempt : {0, 1, 2, 3}) EXPECT_TRUE(B(fn_os_is_network_connected, attempt).Kind() == kKindBool);
  EXPECT_EQ(B(fn_os_is_network_connected).Bool(), OS_IsInternetConnected());
  EXPECT_EQ(ErrorOf([&] { B(fn_os_is_network_connected, 4); }),
            "os_is_network_connected called with unsupported attempt_connection parameter (4)\n");
  const double t0 = B(fn_get_timer).Real();
  EXPECT_GE(B(fn_get_timer).Real(), t0);
  EXPECT_EQ(B(fn_Tandry_GetDevice).Real(), -1);
  EXPECT_TRUE(B(fn_os_powersave_enable, true).Kind() == kKindUndefined);
  EXPECT_EQ(B(fn_os_lock_orientation, 1).Real(), 0);
  EXPECT_EQ(B(fn_os_set_orientation_lock, true, false).Real(), 0);
}

}  // namespace tandry_builtins_test
}  // namespace
