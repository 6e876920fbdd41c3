// The extension and external-call builtins: package and option queries through the extension seam,
// option decoding, the checks and messages of external_define, calls of a small native library
// built with the tests and loaded from the game folder, freeing it, and names outside that folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/GameFolders.h"
#include "library/Function_Extension.h"
#include "platform/dynlib.h"
#include "struct_builtins_fixture.h"
#include "vm/Extension_DLL.h"

namespace {

namespace fs = std::filesystem;
using script::Value;
using testing_core::ErrorOf;

// One package "Stats" (version "1.2.0") with a bool, a real, a string and an odd-typed option.
const ExtensionOption kOptions[] = {
    {"enabled", kExtensionOptionBool, "VHJ1ZQ=="},   // "True"
    {"verbose", kExtensionOptionBool, "dHJ1ZQ=="},   // "true": not exactly "True"
    {"rate", kExtensionOptionReal, "MC4x"},          // "0.1", read as a float
    {"name", kExtensionOptionString, "aMOpbGxv"},    // "héllo"
    {"odd", 7, "eA=="},
};

// Runs the extension and external-call builtins by name against a made-up package and a real
// shared library. SetUp replaces the neighbour functions: package queries are answered from
// kOptions, while define, call and free go to the real DLL functions. It then builds a temporary
// tree with copies of the library inside and outside the game folder and makes the game folder
// current. Tests go through CallNamed, or through Define to get an id for a later external_call.
// TearDown frees the libraries before it puts the neighbours, the platform layer and the folders
// back.
class ExtensionBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  void SetUp() override {
    StructBuiltinsTest::SetUp();
    g_ExtensionNeighbours.find = [](const char* name) { return std::string(name) == "Stats" ? 0 : -1; };
    g_ExtensionNeighbours.version = [](int32_t) { return "1.2.0"; };
    g_ExtensionNeighbours.optionCount = [](int32_t) { return static_cast<int32_t>(std::size(kOptions)); };
    g_ExtensionNeighbours.defineFunction = DLL_Define;
    g_ExtensionNeighbours.callFunction = Extension_CallDLL;
    g_ExtensionNeighbours.freeLibrary = DLL_Free;
    g_ExtensionNeighbours.option = [](int32_t, int32_t i, ExtensionOption* out) {
      if (i < 0 || i >= static_cast<int32_t>(std::size(kOptions))) return false;
      *out = kOptions[i];
      return true;
    };
    // The process id keeps test runs at the same time apart. A tree left by an earlier process
    // with the same id is cleared before anything is copied, as copy_file fails on an existing
    // target.
    root_ = fs::temp_directory_path() / ("ext-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "game" / "lib");
    fs::create_directories(root_ / "elsewhere");
    // canonical needs a path that exists, so it follows the folder creation; it removes symbolic
    // links from root_ before further paths are built on it.
    root_ = fs::canonical(root_);
    fs::copy_file(QVL_TEST_EXTENSION, root_ / "game" / "test_extension.so");
    fs::copy_file(QVL_TEST_EXTENSION, root_ / "game" / "lib" / "libnative.so");
    // The same loadable library lies outside the game folder, so when it is refused the reason is
    // its place and not its contents.
    fs::copy_file(QVL_TEST_EXTENSION, root_ / "elsewhere" / "outside.so");
    savedCwd_ = fs::current_path();
    // From here the name ../elsewhere/outside.so reaches a real file, which the folder test
    // depends on.
    fs::current_path(root_ / "game");
    GameFolders_SetGameFile((root_ / "game" / "data.win").c_str());
  }
  void TearDown() override {
    DLL_FreeAll();
    g_ExtensionNeighbours = ExtensionNeighbours_Defaults();
    // One test installs the null layer; without this reset later tests would inherit it.
    plat::Dynlib_SetOps(nullptr);
    // The process must leave the tree before it is deleted, or the next SetUp's fs::current_path()
    // would throw for a folder that no longer exists.
    fs::current_path(savedCwd_);
    GameFolders_SetGameFile(nullptr);
    fs::remove_all(root_);
    StructBuiltinsTest::TearDown();
  }
  Value CallNamed(const char* name, const std::vector<Value>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<const RValue*> pointers;
    // These pointers are borrowed from the values in args, which must therefore stay alive until
    // the call returns.
    for (const Value& a : args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    return result;
  }
  // external_define(library, name, call type 0, result type, n, types...)
  double Define(const char* library, const char* name, int resultType, std::vector<int> types) {
    // In resultType and types, 0 is a number and 1 a text. The count is taken from types, so it
    // agrees with the list; tests of a wrong count call external_define directly.
    std::vector<Value> args = {Value(library), Value(name), 0, resultType, static_cast<double>(types.size())};
    for (int t : types) args.push_back(t);
    return CallNamed("external_define", args).Real();
  }
  fs::path root_;
  fs::path savedCwd_;
};

TEST_F(ExtensionBuiltinsTest, PackagesAndOptions) {
  EXPECT_EQ(CallNamed("extension_exists", {Value("Stats")}).Real(), 1);
  EXPECT_EQ(CallNamed("extension_exists", {Value("stats")}).Real(), 0) << "names compare case-sensitively";
  EXPECT_STREQ(CallNamed("extension_get_version", {Value("Stats")}).Text(), "1.2.0");
  EXPECT_EQ(CallNamed("extension_get_version", {Value("None")}).Kind(), kKindUndefined);
  EXPECT_EQ(CallNamed("extension_get_option_count", {Value("Stats")}).Real(), 5);
  EXPECT_EQ(CallNamed("extension_get_option_count", {Value("None")}).Kind(), kKindUndefined);
  EXPECT_EQ(Text(CallNamed("extension_get_option_names", {Value("Stats")})),
            "[ \"enabled\",\"verbose\",\"rate\",\"name\",\"odd\" ]");
  EXPECT_EQ(CallNamed("extension_get_option_names", {Value("None")}).Kind(), kKindUndefined);
  const Value options = CallNamed("extension_get_options", {Value("Stats")});
  struct Member {
    const char* name;
    // The value's text form, which depends on the option type: the real 0.1 prints as 0.10, a bool
    // as 1 or 0, and the odd type 7 gives undefined.
    std::string text;
  } members[] = {{"enabled", "1"}, {"verbose", "0"}, {"rate", "0.10"}, {"name", "h\xC3\xA9llo"}, {"odd", "undefined"}};
  for (const Member& m : members) {
    const RValue* member = options.Object()->GetMemberByName(m.name);
    ASSERT_NE(member, nullptr) << m.name;
    EXPECT_EQ(Text(Value(*member)), m.text) << m.name;
  }
  EXPECT_EQ(CallNamed("extension_get_options", {Value("None")}).Kind(), kKindUndefined);

  const Value enabled = CallNamed("extension_get_option_value", {Value("Stats"), Value("enabled")});
  EXPECT_EQ(enabled.Kind(), kKindBool);
  EXPECT_EQ(enabled.Real(), 1);
  EXPECT_EQ(CallNamed("extension_get_option_value", {Value("Stats"), Value("verbose")}).Real(), 0);
  // The option is read as a float, so the result is 0.1f widened to double, about 0.1000000015,
  // and does not equal the double 0.1.
  EXPECT_EQ(CallNamed("extension_get_option_value", {Value("Stats"), Value("rate")}).Real(), static_cast<double>(0.1f));
  EXPECT_EQ(CallNamed("extension_get_option_value", {Value("Stats"), Value("missing")}).Kind(), kKindUndefined);
  EXPECT_EQ(CallNamed("extension_get_option_value", {Value("None"), Value("rate")}).Kind(), kKindUndefined);

  EXPECT_EQ(Extension_GetOptionReal("Stats", "rate"), static_cast<double>(0.1f));
  EXPECT_STREQ(Extension_GetOptionString("Stats", "name"), "h\xC3\xA9llo");
  // The string reader accepts a bool option too and spells true as 1; for an unknown package it
  // gives the text "undefined", not a null pointer.
  EXPECT_STREQ(Extension_GetOptionString("Stats", "enabled"), "1");
  EXPECT_STREQ(Extension_GetOptionString("None", "name"), "undefined");
}

TEST_F(ExtensionBuiltinsTest, ArgumentCountsAreChecked) {
  struct Case {
    const char* name;
    std::vector<Value> args;
    std::string message;
  } cases[] = {
      {"extension_exists", {}, "extension_exists() - requires one argument to be passed in"},
      {"extension_exists", {Value("a"), Value("b")}, "extension_exists() - requires one argument to be passed in"},
      {"extension_get_version", {}, "extension_get_version() - requires one argument to be passed in"},
      {"extension_get_options", {}, "extension_get_options() - requires one argument to be passed in"},
      {"extension_get_option_count", {}, "extension_get_option_count() - requires one argument to be passed in"},
      {"extension_get_option_names", {}, "extension_get_option_names() - requires one argument to be passed in"},
      {"extension_get_option_value", {Value("Stats")},
       "extension_get_option_value() - requires two arguments to be passed in"},
      {"external_define", {Value("a"), Value("f"), 0, 0}, "Wrong number of arguments to external_define()"},
      {"external_define", {Value("a"), Value("f"), 0, 0, 2, 0}, "Wrong number of arguments to external_define()"},
      {"external_define", {Value("a"), Value("f"), 0, 0, 5, 0, 0, 1, 0, 0},
       "DLL functions with more than 4 arguments cannot have string arguments"},
      {"external_define", {Value("a"), Value("f"), 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "DLL functions can have at most 16 arguments"},
      {"external_define", {Value("missing.so"), Value("f"), 0, 0, 0}, "Error defining an external function."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { CallNamed(c.name, c.args); }), c.message) << c.name;
  // Suppression comes after the loop because the loop needs the errors raised. With it on, the
  // same mistakes show in the results: -1 from external_define and undefined from
  // extension_exists.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Define("a", "f", 0, {0, 0}), -1);
  EXPECT_EQ(CallNamed("extension_exists", {}).Kind(), kKindUndefined);
}

TEST_F(ExtensionBuiltinsTest, ExternalCallsReachTheNativeLibrary) {
  const double add = Define("test_extension.so", "ext_add", 0, {0, 0});
  ASSERT_GE(add, 0);
  EXPECT_EQ(CallNamed("external_call", {add, 2, 0.5}).Real(), 2.5);
  EXPECT_EQ(CallNamed("external_call", {add, Value::Int64(40), true}).Real(), 41) << "int64 and bool pass as numbers";
  EXPECT_EQ(CallNamed("external_call", {add, 1}).Real(), 0) << "a wrong argument count calls nothing";
  EXPECT_EQ(Define("test_extension.so", "ext_add", 0, {0, 0}), add) << "a second definition reuses the record";

  const double none = Define("test_extension.so", "ext_none", 0, {});
  EXPECT_EQ(CallNamed("external_call", {none}).Real(), 42);
  const double greet = Define("test_extension.so", "ext_greet", 1, {1});
  const Value greeting = CallNamed("external_call", {greet, Value("h\xC3\xA9")});
  EXPECT_EQ(greeting.Kind(), kKindString);
  EXPECT_STREQ(greeting.Text(), "hello h\xC3\xA9");
  // A library never gets a null pointer for a declared text: a number there arrives as "".
  EXPECT_STREQ(CallNamed("external_call", {greet, 5}).Text(), "hello ") << "a number in a text slot is the empty text";
  const double mixed = Define("test_extension.so", "ext_mixed", 0, {1, 0, 1, 0});
  // Each argument fills its own decimal digit: strlen("abc") = 3 gives 3000, 4 gives 400,
  // strlen("de") = 2 gives 20, and 7 stays, so 3427 shows that texts and numbers kept their
  // places.
  EXPECT_EQ(CallNamed("external_call", {mixed, Value("abc"), 4, Value("de"), 7}).Real(), 3000 + 400 + 20 + 7);
  // Number signatures of one to four places, each place weighed apart; a value that is no number
  // in a number place arrives as 0; a text result of numbers.
  const struct {
    const char* name;
    std::vector<int> types;
    std::vector<Value> args;
    double expected;
  } numberCases[] = {
      {"ext_weigh1", {0}, {7}, 21},
      {"ext_weigh1", {0}, {Value("9")}, 0},
      {"ext_add", {0, 0}, {Value("x"), 2}, 2},
      {"ext_weigh3", {0, 0, 0}, {1, 2, 3}, 321},
      {"ext_weigh3", {0, 0, 0}, {1, Value::Undefined(), 3}, 301},
      {"ext_weigh4", {0, 0, 0, 0}, {1, 2, 3, 4}, 4321},
      {"ext_weigh4", {0, 0, 0, 0}, {Value::Int64(5), true, 0.5, Value("no")}, 65},
  };
  // The weights show which place went wrong: 1, undefined, 3 gives 1 + 0 + 300 = 301, and 5, true,
  // 0.5, "no" gives 5 + 10 + 50 + 0 = 65.
  for (const auto& c : numberCases) {
    const double id = Define("test_extension.so", c.name, 0, c.types);
    ASSERT_GE(id, 0) << c.name;
    std::vector<Value> args = {id};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(CallNamed("external_call", args).Real(), c.expected) << c.name << " " << c.expected;
  }
  const double digits = Define("test_extension.so", "ext_digits", 1, {0, 0, 0, 0});
  EXPECT_STREQ(CallNamed("external_call", {digits, 1, 2.5, Value("x"), -4}).Text(), "1 2.5 0 -4");
  const double sum5 = Define("test_extension.so", "ext_sum5", 0, {0, 0, 0, 0, 0});
  EXPECT_EQ(CallNamed("external_call", {sum5, 1, 1, 1, 1, 1}).Real(), 15);
  const double sum16 =
      Define("test_extension.so", "ext_sum16", 0, std::vector<int>(16, 0));
  std::vector<Value> args16 = {sum16};
  for (int i = 0; i < 16; ++i) args16.push_back(1);
  // With 1 in every place the result is the sum of the weights 1 to 16, which is 136, so a place
  // that arrives as 0 lowers it.
  EXPECT_EQ(CallNamed("external_call", args16).Real(), 136);
  const double nothing = Define("test_extension.so", "ext_nothing", 1, {});
  // The native function returns NULL here, and the script still gets a value of kind string, an
  // empty one.
  const Value empty = CallNamed("external_call", {nothing});
  EXPECT_EQ(empty.Kind(), kKindString);
  EXPECT_EQ(Text(empty), "");

  EXPECT_EQ(CallNamed("external_call", {-1}).Real(), -1) << "a negative id calls nothing";
  EXPECT_EQ(CallNamed("external_call", {}).Real(), -1) << "no id calls nothing";
  // The id 999 names no definition and gives 0, whereas a negative or missing id gives -1.
  EXPECT_EQ(CallNamed("external_call", {999}).Real(), 0);
  // An id of another kind than a real is read as a number argument is.
  EXPECT_EQ(CallNamed("external_call", {Value::Int64(static_cast<int64_t>(add)), 2, 0.5}).Real(), 2.5);
  EXPECT_EQ(CallNamed("external_call", {Value::Int64(-1)}).Real(), -1);
  EXPECT_EQ(ErrorOf([&] { CallNamed("external_call", {Value("x"), 2, 0.5}); }),
            "external_call argument 1 incorrect type (string) expecting a Number");

  // Freed: every definition of the library loses its handle and calls give 0.
  const double count = Define("test_extension.so", "ext_count", 0, {});
  // ext_count keeps a static counter inside the library, so it gives 1 now; the 0 after the free
  // cannot come from a real call, which would give 2.
  EXPECT_EQ(CallNamed("external_call", {count}).Real(), 1);
  EXPECT_EQ(CallNamed("external_free", {Value("test_extension.so")}).Kind(), kKindUndefined);
  EXPECT_EQ(CallNamed("external_call", {count}).Real(), 0);
  EXPECT_EQ(CallNamed("external_call", {add, 2, 3}).Real(), 0);
  // Defining again loads the library afresh.
  const double again = Define("test_extension.so", "ext_count", 0, {});
  // Getting 1 again shows that the library was really unloaded; a copy still in memory would have
  // gone on counting to 2.
  EXPECT_EQ(CallNamed("external_call", {again}).Real(), 1);
}

TEST_F(ExtensionBuiltinsTest, LibrariesLoadOnlyFromTheGameFolder) {
  // A name written for another platform finds its shared object beside it.
  EXPECT_GE(Define("lib/native.dll", "ext_none", 0, {}), 0);
  // Changing the ending to .so is enough here, whereas lib/native.dll above also needed the lib
  // prefix to reach lib/libnative.so.
  EXPECT_GE(Define("test_extension.dll", "ext_none", 0, {}), 0);
  g_bErrorsSuppressed = true;
  testing_library::OutputCapture output;
  const std::string outside = (root_ / "elsewhere" / "outside.so").string();
  // An absolute path, a climb out of the folder, a system library by path and by bare name, and an
  // empty name. The bare name matters because the dynamic loader would look for libm.so.6 on its
  // own search path.
  for (const std::string& name : {outside, std::string("../elsewhere/outside.so"), std::string("/lib/x86_64-linux-gnu/libm.so.6"),
                                  std::string("libm.so.6"), std::string("")})
    EXPECT_EQ(Define(name.c_str(), "ext_none", 0, {}), -1) << name;
  // Here the library itself loads and just the export is absent; the definition fails all the
  // same, and the console names the function and its declared types.
  EXPECT_EQ(Define("test_extension.so", "no_such_export", 0, {1, 0}), -1);
  EXPECT_NE(output.console.Joined().find("Could not find function \"no_such_export\""), std::string::npos);
  EXPECT_NE(output.console.Joined().find("with argument types [1, 0]"), std::string::npos);

  // Without native libraries (the null layer) nothing loads. What the real layer loaded is closed by
  // it first: closed through the null layer, it would stay loaded for the tests after this one.
  DLL_FreeAll();
  plat::Dynlib_SetOps(&plat::Dynlib_NullOps());
  EXPECT_EQ(Define("test_extension.so", "ext_none", 0, {}), -1);
}

}  // namespace
