// The runner interface table of native extensions, run by the runner on a packed game: a library of
// a package gets the table through its initialise entry (under its C or its C++ name) and calls the
// runner back from functions that the game's scripts call through external_call; the frame lock
// shared with a library thread; the RegisterCallbacks routines; the libraries "options.ini" names
// for the pre-graphics initialisation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Mutex.h"
#include "data/Buffer_Manager.h"
#include "data/LoadSave.h"
#include "datapack/Manifest.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Lists.h"
#include "platform/window.h"
#include "room/Room_Run.h"
#include "script/Script.h"
#include "vm/Extension_Interface.h"

namespace {

// What the game's instance does in its Create event.
enum class Mode { kSlots, kWantStruct, kWorker, kBadList, kHttp };
Mode g_mode = Mode::kSlots;
std::string g_folder;  // the folder the library allows for reading
int g_steps = 0;
double g_workerBuffer = -1;

}  // namespace

QVL_SCRIPT(iface_script) { return result; }

QVL_FUNCTION(external_define);
QVL_FUNCTION(external_call);
QVL_FUNCTION(ds_map_size);
QVL_FUNCTION(ds_list_size);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_exists);
QVL_FUNCTION(sprite_get_name);

namespace {

script::Value Define(TdObjectBase* self, TdObjectBase* other, const char* name, int32_t resultType,
                     std::vector<int32_t> types = {}) {
  using script::Call;
  switch (types.size()) {
    case 0:
      return Call(self, other, fn_external_define, "iface.dll", name, 0, resultType, 0);
    default:
      return Call(self, other, fn_external_define, "iface.dll", name, 0, resultType, 1, types[0]);
  }
}

int32_t ReadAllowEntries(const std::string& path) {
  int32_t n = 0;
  for (const AllowedPath* e = LoadSave_ReadAllowList; e != nullptr; e = e->next) n += path == e->path ? 1 : 0;
  return n;
}

}  // namespace

QVL_EVENT(obj_iface, Create, 0) {
  QVL_FRAME;
  using script::Call;
  if (g_mode == Mode::kHttp) {
    // Nothing listens on port 1 of the loopback address: the download fails at once.
    const script::Value sprite =
        Call(self, other, fn_external_call, Define(self, other, "iface_http_start", 0, {1}), "http://127.0.0.1:1/no.png");
    std::fprintf(stderr, "sprite %s\n", Call(self, other, fn_sprite_get_name, sprite).Text());
    return;
  }
  if (g_mode == Mode::kBadList) {
    Call(self, other, fn_external_call, Define(self, other, "iface_bad_list", 0));
    return;
  }
  if (g_mode == Mode::kWantStruct) {
    const script::Value id = Define(self, other, "iface_want_struct", 0);
    Call(self, other, fn_external_call, id, 5);
    return;
  }
  if (g_mode == Mode::kWorker) {
    // The first room's Create events run before the frame loop, without the frame lock: another
    // thread holds it for a while, and the library's read waits for it, then goes through.
    g_workerBuffer = Buffer_Create(16, 1, 1);
    std::atomic<bool> held{false};
    std::thread holder([&held] {
      MutexLock lock(Buffer_FrameMutex());
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    const double read = Call(self, other, fn_external_call, Define(self, other, "iface_read", 0, {0}), g_workerBuffer).Real();
    const auto waited = std::chrono::steady_clock::now() - start;
    holder.join();
    std::fprintf(stderr, "main read %g after %s\n", read, waited >= std::chrono::milliseconds(50) ? "waiting" : "no wait");
    return;
  }
  // The initialise entry's record is the first one: no script call reaches it.
  std::fprintf(stderr, "entry %g\n", Call(self, other, fn_external_call, 0).Real());
  std::fprintf(stderr, "calls %g\n", Call(self, other, fn_external_call, Define(self, other, "iface_consoles", 0)).Real());
  Call(self, other, fn_external_call, Define(self, other, "iface_runner", 0));
  Call(self, other, fn_external_call, Define(self, other, "iface_buffers", 0));
  Define(self, other, "iface_RegisterCallbacks", 0);
  Define(self, other, "iface_RegisterCallbacks", 0);
  Call(self, other, fn_external_call, Define(self, other, "iface_misc", 0, {1}), g_folder.c_str());
  std::fprintf(stderr, "read entries %d\n", ReadAllowEntries(g_folder));
  std::fprintf(stderr, "%s\n", Call(self, other, fn_external_call, Define(self, other, "iface_args", 0), 2.75, "word", true).Text());
  Call(self, other, fn_external_call, Define(self, other, "iface_struct", 0));
  const script::Value map = Call(self, other, fn_external_call, Define(self, other, "iface_more", 0, {1}), g_folder.c_str());
  const script::Value list = Call(self, other, fn_ds_map_find_value, map, "list");
  std::fprintf(stderr, "map size %g list size %g big %g b %s four %g s %s\n", Call(self, other, fn_ds_map_size, map).Real(),
               Call(self, other, fn_ds_list_size, list).Real(), Call(self, other, fn_ds_map_find_value, map, "big").Real(),
               Call(self, other, fn_ds_map_find_value, map, "b").Text(), Call(self, other, fn_ds_map_find_value, map, "four").Real(),
               Call(self, other, fn_ds_map_find_value, map, "s").Text());
  const script::Value handle = Define(self, other, "iface_handle", 0, {0});
  const script::Value gone = Call(self, other, fn_external_call, handle, 0);
  const script::Value cleared = Call(self, other, fn_external_call, handle, 1);
  const script::Value clearedList = Call(self, other, fn_external_call, handle, 2);
  std::fprintf(stderr, "destroyed exists %g cleared %g %g\n", Call(self, other, fn_ds_exists, gone, 1).Real(),
               Call(self, other, fn_ds_map_size, cleared).Real(), Call(self, other, fn_ds_list_size, clearedList).Real());
}
QVL_EVENT(obj_iface, Step, 0) {
  QVL_FRAME;
  ++g_steps;
  if (g_mode == Mode::kHttp) {
    const script::Value done = script::Call(self, other, fn_external_call, Define(self, other, "iface_http_done", 0));
    if (done.Real() == 1 || g_steps == 600) g_RoomChange = kRoomChangeEnd;
    return;
  }
  if (g_mode == Mode::kWorker) {
    if (g_steps == 1) {
      const script::Value start = Define(self, other, "iface_thread_start", 0, {0});
      std::fprintf(stderr, "main read in a frame %g\n", script::Call(self, other, fn_external_call, start, g_workerBuffer).Real());
      return;
    }
    const script::Value done = script::Call(self, other, fn_external_call, Define(self, other, "iface_thread_done", 0));
    if (done.Real() == 1) {
      std::fprintf(stderr, "worker finished\n");
      g_RoomChange = kRoomChangeEnd;
    } else if (g_steps == 600) {
      std::fprintf(stderr, "worker still waiting\n");
      g_RoomChange = kRoomChangeEnd;
    }
    return;
  }
}

namespace {

void AddPackage(datapack::GameDescription& game) {
  datapack::ExtensionInfo package;
  package.name = "Iface";
  package.folder = "Iface";
  package.version = "1.0";
  datapack::ExtensionFileInfo file;
  file.name = "iface.dll";
  package.files = {file};
  package.options = {{"label", 2, "hello"}, {"rate", 1, "2.5"}};
  game.extensions = {package};
  game.header.windowFlags |= 0x10000;
  std::vector<std::optional<datapack::ScriptInfo>> scripts;
  scripts.push_back(
      datapack::ScriptInfo{"qvl_Script_iface_script", uint32_t(CompiledCode_FindCodeIndex("qvl_Script_iface_script")), false});
  game.scripts = scripts;
}

class ExtensionInterfaceTest : public testing_runner::RunnerFolderTest {
 protected:
  ExtensionInterfaceTest() : RunnerFolderTest("extension_interface_test_") {}

  std::string Pack(const char* library) {
    std::filesystem::copy_file(library, dir_ / "libiface.so", std::filesystem::copy_options::overwrite_existing);
    g_folder = (dir_ / "allowed").string();
    std::filesystem::create_directories(g_folder);
    return Write("game.win", testing_runner::OneObjectGame(
                                 "extension_interface",
                                 testing_runner::HandlerObject("obj_iface", {{kEventCreate, 0}, {kEventStep, 0}}),
                                 AddPackage));
  }
  // Headless runs end once the first room has started; the others run frames until the game ends.
  static int Run(const std::string& game, bool headless = true) {
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring"};
    if (headless) args.push_back("-headless");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    return Runner_Main(int(argv.size()), argv.data());
  }
};

using ExtensionInterfaceDeathTest = ExtensionInterfaceTest;

// The table reaches the library once, during the load, with its size; the library then calls the
// runner back from the game's Create event.
TEST_F(ExtensionInterfaceDeathTest, TheLibraryCallsTheRunnerBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_mode = Mode::kSlots;
  const std::string game = Pack(QVL_INTERFACE_EXTENSION);
  const std::string a1023(1023, 'a'), c2000(2000, 'c');
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0),
              "initialise 792 null31 1 variable 0\n(.|\n)*entry 0\n(.|\n)*" + a1023 + "\\|\nrate 100%d\n(.|\n)*" + c2000 +
                  "\\|7\n(.|\n)*calls 1\n"
                  "runner hello hello script 100000 nameless -1 function 1 1 lock 1 label hello rate 2.5 flag 1 size 792\n"
                  "empty 1 memory 1 size 0\nwritten 7 size 7 bytes abcde\nmissing 0 untouched 1 1 set -1\n"
                  "registered 1 1\nregistered 2 1\n"
                  "base64 0 1 AQID\nallowed 1\nmap 1 add 1\nread entries 1\n"
                  "number as float 2.75 uint 2 int64 2 either 2 real 2.75 bool 1 int64 2 int32 2 pointer 2 kind string\n"
                  "argc 3 real 2.75 int 2 text word truth 1 kind 1\n"
                  "indexed 1 2 length 5 copy 5\n"
                  "members 5 count 2 named 1 x 1.5 missing 1 lengths -1 0 5\n"
                  "maps 1 0\n"
                  "files 1 1 libiface.so 0 1 1 1 write 1 1 0 read 1 0 dirs 1 0\n"
                  "buffer record 1 position 0 data 1 none 1\n(.|\n)*a boxed message\n(.|\n)*"
                  "map size 8 list size 2 big 1.09951e\\+12 b text four 4 s str\ndestroyed exists 0 cleared 0 0\n");
}

// The C++ name of the entry serves as well as the C one.
TEST_F(ExtensionInterfaceDeathTest, TheMangledEntryIsFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_mode = Mode::kSlots;
  const std::string game = Pack(QVL_INTERFACE_EXTENSION_MANGLED);
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0),
              "initialise 792 null31 1 variable 0\n(.|\n)*calls 1\n");
}

// A sprite download started with the runner's own request record, process and cleanup routines:
// the record names a new sprite, and once the download ends (failing here) the process routine
// answers the Image Loaded event and the cleanup frees the record.
TEST_F(ExtensionInterfaceDeathTest, ASpriteDownloadUsesTheRunnersRoutines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_mode = Mode::kHttp;
  const std::string game = Pack(QVL_INTERFACE_EXTENSION);
  EXPECT_EXIT(std::exit(Run(game, false)), ::testing::ExitedWithCode(0),
              "http started 1 sprite 1\nsprite __newsprite[0-9]+\n(.|\n)*http processed 1 event 60 cleaned 1\n");
}

// A list handle that names no list is the data structures' error.
TEST_F(ExtensionInterfaceDeathTest, ABadListIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_mode = Mode::kBadList;
  const std::string game = Pack(QVL_INTERFACE_EXTENSION);
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1), "Data structure with index does not exist\\.");
}

// A number where slot 93 wants a struct is the builtin's type error, naming argument 1.
TEST_F(ExtensionInterfaceDeathTest, AStructArgumentOfTheWrongKindIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_mode = Mode::kWantStruct;
  const std::string game = Pack(QVL_INTERFACE_EXTENSION);
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(1),
              "external_call argument 1 incorrect type \\(number\\) expecting a struct \\(object\\)");
}

// Slot 51 on the main thread while another thread holds the buffer lock waits for it and finishes.
// Then a library thread writes a buffer through slot 52 while the main thread, inside a frame,
// reads it through slot 51: the main thread goes straight through (the lock is re-entrant), the
// worker waits for the frame to end and finishes.
TEST_F(ExtensionInterfaceDeathTest, AWorkerAndTheMainThreadShareTheBufferLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_mode = Mode::kWorker;
  const std::string game = Pack(QVL_INTERFACE_EXTENSION);
  EXPECT_EXIT(std::exit(Run(game, false)), ::testing::ExitedWithCode(0),
              "main read 1 after waiting\n(.|\n)*main read in a frame 1\n(.|\n)*worker wrote 6: worker\nworker finished\n");
}

// "options.ini" names libraries to call before graphics start: per section, the first of its list
// that exists gets PreGraphicsInitialisation with the section's argument (a name written for other
// platforms, pg.dll, is the library libpg.so as extension files are); a list naming nothing
// that exists is said with the whole list, a file that is no library with its diagnosis, a library
// without the function with the function's name and argument type.
TEST_F(ExtensionInterfaceDeathTest, OptionsIniCallsLibrariesBeforeGraphics) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_mode = Mode::kSlots;
  const std::string game = Pack(QVL_INTERFACE_EXTENSION);
  std::filesystem::copy_file(QVL_INTERFACE_EXTENSION, dir_ / "pre.so", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(QVL_INTERFACE_EXTENSION, dir_ / "libpg.so", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(dir_ / "options.ini") << "[Mapped]\nPreGraphicsInitFile=pg.dll\nPreGraphicsInitArg=mapped\n"
                                         "[Windows]\nPreGraphicsInitFile=missing.so||pre.so\nPreGraphicsInitArg=go on\n"
                                         "[Other]\nPreGraphicsInitFile=pre.so\n"
                                         "[Third]\nPreGraphicsInitFile=gone.so|nothing.so\n"
                                         "[Fourth]\nPreGraphicsInitFile=|\n"
                                         "[Fifth]\nPreGraphicsInitFile=broken.so\n"
                                         "[Sixth]\nPreGraphicsInitFile=noentry.so\n";
  std::ofstream(dir_ / "broken.so") << std::string(100, 'x');
  std::filesystem::copy_file(QVL_PACKAGE_EXTENSION, dir_ / "noentry.so", std::filesystem::copy_options::overwrite_existing);
  EXPECT_EXIT(std::exit(Run(game)), ::testing::ExitedWithCode(0),
              "pregraphics \"mapped\"\n(.|\n)*pregraphics \"go on\"\n(.|\n)*pregraphics \"\"\n(.|\n)*"
              "Failed to initialized extension, tried files: gone.so\\|nothing.so\\.\n"
              "Failed to initialized extension, tried files: \\|\\.\n"
              "Loading library \"[^\n]*/broken.so\" for function \"PreGraphicsInitialisation\" failed \\(\"[^\n]*\"\\)\\. "
              "The file is not a valid library[^\n]*\n"
              "Could not find function \"PreGraphicsInitialisation\" in \"[^\n]*/noentry.so\" with argument types \\[1\\]\\.\n"
              "(.|\n)*initialise 792");
}

}  // namespace
