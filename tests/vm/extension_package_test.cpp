// Extension packages of a packed game run by the runner: the EXTN chunk's load checks, the
// defining pass over a native file found by its name variant in the game folder, the initialise
// and finalise passes of a script package and a native one in order, the package builtins and the
// dispatch of extension functions by id.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Code_Function.h"
#include "core/Code_Neighbours.h"
#include "datapack/Manifest.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Run.h"
#include "platform/dynlib.h"
#include "platform/window.h"
#include "script/Script.h"
#include "vm/Extension_Package.h"

namespace {

int g_extSteps = 0;

void Say(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

QVL_SCRIPT(ext_script_init) {
  Say("script init");
  return result;
}
QVL_SCRIPT(ext_script_final) {
  Say("script final");
  return result;
}

QVL_FUNCTION(extension_exists);
QVL_FUNCTION(extension_get_version);
QVL_FUNCTION(extension_get_option_value);

// The game's one instance reports what the packages answer, then ends the game on its third step.
QVL_EVENT(obj_extpkg, Create, 0) {
  QVL_FRAME;
  using script::Call;
  std::fprintf(stderr, "exists %g %g maker %g\n", Call(self, other, fn_extension_exists, "Native").Real(),
               Call(self, other, fn_extension_exists, "Nope").Real(),
               Call(self, other, fn_extension_exists, "Maker").Real());
  std::fprintf(stderr, "version %s speed %g on %d\n", Call(self, other, fn_extension_get_version, "Native").Text(),
               Call(self, other, fn_extension_get_option_value, "Native", "speed").Real(),
               Call(self, other, fn_extension_get_option_value, "Native", "on").Bool() ? 1 : 0);
  int32_t id = -1;
  const bool found = Function_Find("ext_add", &id);
  RValue args[2];
  RValue_InitReal(&args[0], 1.25);
  RValue_InitReal(&args[1], 2.5);
  RValue out;
  RValue_InitUndefined(&out);
  const bool called = Extension_CallFunction(nullptr, nullptr, id - kFirstExtensionFunctionId, 2, args, &out);
  std::fprintf(stderr, "ext_add found %d id %d called %d = %g\n", found ? 1 : 0, id, called ? 1 : 0, out.val);
  const int32_t maker = Extension_FindFunction("maker_fn");
  std::fprintf(stderr, "maker_fn id %d called %d\n", maker,
               Extension_CallFunction(nullptr, nullptr, maker, 0, nullptr, &out) ? 1 : 0);
}
QVL_EVENT(obj_extpkg, Step, 0) {
  if (++g_extSteps == 3) g_RoomChange = kRoomChangeEnd;  // as game_end sets it
}

namespace {

using datapack::ExtensionFileInfo;
using datapack::ExtensionFunctionInfo;
using datapack::ExtensionInfo;

ExtensionFunctionInfo Fn(const char* name, const char* external, int32_t id, std::vector<int32_t> args = {}) {
  ExtensionFunctionInfo f;
  f.name = name;
  f.externalName = external;
  f.id = id;
  f.argTypes = std::move(args);
  return f;
}

// A script package, a native package whose library is "pkgext.dll" (found as libpkgext.so) and the
// maker's own package.
std::vector<ExtensionInfo> Packages() {
  ExtensionInfo scripted;
  scripted.name = "Scripted";
  scripted.folder = "Scripted";
  ExtensionFileInfo scriptFile;
  scriptFile.name = "scripted.qvl";
  scriptFile.initFunction = "ext_script_init";
  scriptFile.finalFunction = "ext_script_final";
  scriptFile.functions = {Fn("scripted_fn", "scripted_fn", 3)};
  scripted.files = {scriptFile};

  ExtensionInfo native;
  native.name = "Native";
  native.folder = "Native";
  native.version = "2.0.1";
  ExtensionFileInfo library;
  library.name = "pkgext.dll";
  library.initFunction = "pkg_init";
  library.finalFunction = "pkg_final";
  library.functions = {Fn("pkg_init", "pkg_init", 0), Fn("pkg_final", "pkg_final", 1),
                       Fn("ext_add", "pkg_add", 2, {2, 2}), Fn("ext_hidden", "pkg_add", -4, {2, 2})};
  native.files = {library};
  native.options = {{"speed", 1, "3.5"}, {"on", 0, "true"}};

  ExtensionInfo maker;
  maker.name = "Maker";
  maker.folder = "TandryGames";
  ExtensionFileInfo makerFile;
  makerFile.name = "maker.so";
  makerFile.functions = {Fn("maker_fn", "maker_fn", 9)};
  maker.files = {makerFile};
  return {scripted, native, maker};
}

std::vector<ExtensionInfo> g_packages;
int g_opens = 0;

void AddPackages(datapack::GameDescription& game) {
  game.extensions = g_packages;
  std::vector<std::optional<datapack::ScriptInfo>> scripts;
  for (const char* name : {"qvl_Script_ext_script_init", "qvl_Script_ext_script_final"})
    scripts.push_back(datapack::ScriptInfo{name, uint32_t(CompiledCode_FindCodeIndex(name)), false});
  game.scripts = scripts;
}

class ExtensionPackageTest : public testing_runner::RunnerFolderTest {
 protected:
  ExtensionPackageTest() : RunnerFolderTest("extension_package_test_") {}

  std::string Pack(const std::vector<ExtensionInfo>& packages) {
    g_packages = packages;
    return Write("game.win",
                 testing_runner::OneObjectGame("extension_package", testing_runner::HandlerObject(
                                                                        "obj_extpkg", {{kEventCreate, 0}, {kEventStep, 0}}),
                                               AddPackages));
  }
  void Library() { std::filesystem::copy_file(QVL_PACKAGE_EXTENSION, dir_ / "libpkgext.so",
                                                    std::filesystem::copy_options::overwrite_existing); }

  // The runner with the libraries it opens counted (and named on the way).
  static int Run(const std::string& game, bool headless) {
    static const plat::DynlibOps kCounting = {
        [](const char* path, std::string* error) {
          std::fprintf(stderr, "open %s\n", path);
          ++g_opens;
          return plat::Dynlib_RealOps().open(path, error);
        },
        plat::Dynlib_RealOps().symbol, plat::Dynlib_RealOps().close};
    plat::Dynlib_SetOps(&kCounting);
    std::vector<std::string> args = {"runner", "-game", game, "-outputdebugstring"};
    if (headless) args.push_back("-headless");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Runner_SetWindowLayer(&plat::Window_NullOps());
    const int code = Runner_Main(int(argv.size()), argv.data());
    std::fprintf(stderr, "opens %d\n", g_opens);
    return code;
  }
};

using ExtensionPackageDeathTest = ExtensionPackageTest;

// Initialise functions run in package order before the first room, finalise functions in the same
// order once the rooms are freed; the .qvl file is never loaded, the maker's function never defined.
TEST_F(ExtensionPackageDeathTest, PackagesInitialiseAnswerAndFinaliseInOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Library();
  const std::string game = Pack(Packages());
  EXPECT_EXIT(std::exit(Run(game, false)), ::testing::ExitedWithCode(0),
              "script init\nnative init\n(.|\n)*"
              "exists 1 0 maker 1\nversion 2.0.1 speed 3.5 on 0\n"
              "ext_add found 1 id 500002 called 1 = 3.75\n"
              "maker_fn id 9 called 0\n(.|\n)*"
              "script final\nnative final\n(.|\n)*opens 1\n");
  // The one library opened is the native file's, by its variant name in the game folder.
  EXPECT_EXIT(std::exit(Run(game, true)), ::testing::ExitedWithCode(0), "open [^\n]*/libpkgext\\.so\n");
}

// A library that is not in the game folder leaves its functions undefined (calls give 0), but a
// missing initialise function stops the start-up with its message (printed as it stands).
TEST_F(ExtensionPackageDeathTest, MissingLibrariesAndFunctionsAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<ExtensionInfo> packages = Packages();
  packages[1].files[0].initFunction.clear();
  packages[1].files[0].finalFunction.clear();
  EXPECT_EXIT(std::exit(Run(Pack(packages), true)), ::testing::ExitedWithCode(0),
              "Loading library \"pkgext.dll\" for function \"pkg_add\" failed: no such library in the game "
              "folder(.|\n)*ext_add found 1 id 500002 called 1 = 0\n");
  packages = Packages();
  packages[0].files[0].initFunction = "no_such_%s_init";
  EXPECT_EXIT(std::exit(Run(Pack(packages), true)), ::testing::ExitedWithCode(1),
              "Could not locate initialization function no_such_%s_init\n");
}

// Ids below 0 are kept out of the tables; an id above 65,535 refuses the chunk with a load error
// and the game does not start.
TEST_F(ExtensionPackageDeathTest, AnIdAboveTheTablesRefusesTheChunk) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Library();
  std::vector<ExtensionInfo> packages = Packages();
  packages[1].files[0].functions.push_back(Fn("ext_far", "pkg_add", 65536, {2, 2}));
  EXPECT_EXIT(std::exit(Run(Pack(packages), true)), ::testing::ExitedWithCode(1),
              "EXTN chunk: extension function \"ext_far\" has id 65536, above 65535");
  packages[1].files[0].functions.back().id = 65535;
  EXPECT_EXIT(std::exit(Run(Pack(packages), true)), ::testing::ExitedWithCode(0), "ext_add found 1 id 500002 called 1");
}

}  // namespace
