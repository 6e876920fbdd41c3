// Extension packages of a packed game run by the runner: the EXTN chunk's load checks, the
// defining pass over a native file found by its name variant in the game folder, the initialise
// and finalise passes of a script package and a native one in order, the package builtins and the
// dispatch of extension functions by id.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/Runner_Main.h"
#include "app/runner_games.h"
#include "core/Code_Function.h"
#include "core/Code_Neighbours.h"
#include "data/GameData_Image.h"
#include "datapack/Command.h"
#include "datapack/Manifest.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Lists.h"
#include "room/Room_Run.h"
#include "platform/dynlib.h"
#include "platform/window.h"
#include "script/Script.h"
#include "vm/Extension_DLL.h"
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
  for (const char* name : {"ext_len", "ext_builtin"}) {
    const int32_t k = Extension_FindFunction(name);
    RValue number;
    RValue_InitReal(&number, 7);
    RValue_InitUndefined(&out);
    Extension_CallFunction(nullptr, nullptr, k, 1, &number, &out);
    std::fprintf(stderr, "%s(7) = %g\n", name, out.val);
  }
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

// A test library's bytes, whole.
std::vector<char> ReadLibrary(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A little-endian field of an ELF image read at byte `at`.
template <class T>
T Field(const std::vector<char>& bytes, size_t at) {
  T v{};
  std::memcpy(&v, &bytes[at], sizeof v);
  return v;
}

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
                       Fn("ext_add", "pkg_add", 2, {2, 2}), Fn("ext_hidden", "pkg_add", -4, {2, 2}),
                       Fn("ext_len", "pkg_text_len", 4, {1}), Fn("ext_builtin", "pkg_builtin", 5, {2})};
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
  static int Run(const std::string& game, bool headless, const char* extra = nullptr) {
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
    if (extra != nullptr) args.push_back(extra);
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
              "ext_len\\(7\\) = 0\next_builtin\\(7\\) = 107\n"
              "maker_fn id 9 called 0\n(.|\n)*"
              "script final\nnative final\n(.|\n)*opens 1\n");
  // The one library opened is the native file's, by its variant name in the game folder.
  EXPECT_EXIT(std::exit(Run(game, true)), ::testing::ExitedWithCode(0), "open [^\n]*/libpkgext\\.so\n");
  // "-ext": the library loads, but no call reaches it.
  EXPECT_EXIT(std::exit(Run(game, true, "-ext")), ::testing::ExitedWithCode(0),
              "Done ObjectLists\n(.|\n)*ext_add found 1 id 500002 called 1 = 0\next_len\\(7\\) = 0\n"
              "ext_builtin\\(7\\) = 0\n");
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

// The library is found under each variant name of "pkgext.dll" in the game folder, in order, and
// only there.
TEST_F(ExtensionPackageDeathTest, NameVariantsAreTriedInOrderInTheGameFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string game = Pack(Packages());
  const char* variants[] = {"pkgext.so",        "libpkgext.so",     "pkgext_x64.so", "libpkgext_x64.so",
                            "pkgext_arm.so",    "libpkgext_arm.so", "pkgext_arm64.so", "libpkgext_arm64.so"};
  // From the last variant to the first: each new file is the one taken while the later ones exist.
  for (int i = int(std::size(variants)) - 1; i >= 0; --i) {
    SCOPED_TRACE(variants[i]);
    std::filesystem::copy_file(QVL_PACKAGE_EXTENSION, dir_ / variants[i],
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EXIT(std::exit(Run(game, true)), ::testing::ExitedWithCode(0),
                std::string("open [^\n]*/") + variants[i] + "\n(.|\n)*ext_add found 1 id 500002 called 1 = 3.75\n");
  }
}

// Files that are no library for this runner say why, once per file, beside the loader's reason.
TEST_F(ExtensionPackageDeathTest, BrokenLibrariesAreDiagnosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint8_t> elf(80, 0);
  const uint8_t magic[] = {0x7f, 'E', 'L', 'F'};
  std::copy(std::begin(magic), std::end(magic), elf.begin());
  elf[5] = 1;  // little-endian
  const auto write = [&](const char* name, std::vector<uint8_t> bytes) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  write("empty.so", {});
  write("short.so", std::vector<uint8_t>(10, 'x'));
  std::vector<uint8_t> elf32 = elf;
  elf32[4] = 1;  // 32-bit class
  write("elf32.so", elf32);
  std::vector<uint8_t> arm = elf;
  arm[4] = 2;
  arm[18] = 183;  // AArch64 on an x86-64 runner (x86-64 on any other)
#if !defined(__x86_64__)
  arm[18] = 62;
#endif
  write("foreign.so", arm);
  std::vector<uint8_t> windows(200, 0);
  windows[0] = 'M';
  windows[1] = 'Z';
  write("windows.so", windows);
  std::filesystem::create_directories(dir_ / "folder.so");
  // A FIFO would hold up the load for good if it were opened (waiting for a writer): it is named,
  // unopened, by itself, through a link, and found by the lib name rule.
  // (Made afresh: a death test's child runs these lines again in the same folder.)
  for (const char* name : {"fifo.so", "fifolink.so", "libnamed.so"}) std::filesystem::remove(dir_ / name);
  ASSERT_EQ(mkfifo((dir_ / "fifo.so").c_str(), 0600), 0);
  std::filesystem::create_symlink("fifo.so", dir_ / "fifolink.so");
  ASSERT_EQ(mkfifo((dir_ / "libnamed.so").c_str(), 0600), 0);
  const struct {
    const char* file;
    const char* diagnosis;
    const char* found = nullptr;  // the file the name rule finds, when it is not the name itself
  } cases[] = {
      {"fifo.so", "Path points to a FIFO, not a file\\."},
      {"fifolink.so", "Path points to a FIFO, not a file\\."},
      {"named.dll", "Path points to a FIFO, not a file\\.", "libnamed.so"},
      {"empty.so", "The file is empty\\."},
      {"short.so", "The file is too small to be a valid library\\."},
      {"elf32.so", "The file is a 32-bit library \\(ELF class 1\\); the game is 64-bit\\."},
#if defined(__x86_64__)
      {"foreign.so", "Machine type mismatch - library is type 183 \\(AArch64\\), game is type 62 \\(x86-64\\)\\."},
#else
      {"foreign.so", "Machine type mismatch - library is type 62 \\(x86-64\\)"},
#endif
      {"windows.so", "The file is not a valid library \\(expected the ELF signature 0x7f454c46, got 0x4d5a0000\\)\\. "
                     "Looks like a Windows binary \\(DLL\\)\\."},
      {"folder.so", "Path points to a directory, not a file\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<ExtensionInfo> packages = Packages();
    packages[1].files[0].name = c.file;
    packages[1].files[0].initFunction.clear();
    packages[1].files[0].finalFunction.clear();
    const std::string game = Pack(packages);
    const auto run = [&] {
      const int code = Run(game, true);
      std::fprintf(stderr, "diagnoses %d\n", DLL_DiagnosisCount());
      std::exit(code);
    };
    // Four functions of the file fail to load: the file is inspected once.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                std::string("Loading library \"[^\n]*/") + (c.found != nullptr ? c.found : c.file) + "\" for function \"pkg_init\" failed \\(\"[^\n]*\"\\)\\. " +
                    c.diagnosis + "\n(.|\n)*diagnoses 1\n");
  }
}

// A library cut short (copied in part, a download that stopped) is refused with the reason before
// the system loader maps it: mapped parts past the file's end would fault when touched.
TEST_F(ExtensionPackageDeathTest, CutLibrariesAreRefusedBeforeTheyAreMapped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<char> whole = ReadLibrary(QVL_PACKAGE_EXTENSION);
  ASSERT_GT(whole.size(), 4096u);
  uint64_t phoff = 0, shoff = 0;
  uint16_t phnum = 0;
  std::memcpy(&phoff, &whole[32], 8);
  std::memcpy(&shoff, &whole[40], 8);
  std::memcpy(&phnum, &whole[56], 2);
  ASSERT_GT(phnum, 2);
  ASSERT_LT(phoff + phnum * 56u, 1000u) << "the first 1,000 bytes hold the program headers";
  ASSERT_GT(shoff, 1000u);
  const struct {
    size_t keep;
    std::string reason;
  } cases[] = {
      {1000, "The file is cut short inside segment [0-9]+ \\(it ends at byte [0-9]+\\) \\(the file has 1000 bytes\\)\\."},
      {40, "The file is too small to be a valid library\\."},
      {size_t(phoff) + 56 + 10, "The file is cut short inside its program headers \\(they end at byte " +
                                     std::to_string(phoff + phnum * 56u) + "\\) \\(the file has " +
                                     std::to_string(phoff + 66) + " bytes\\)\\."},
      {size_t(shoff) + 64, "The file is cut short inside its section header table \\(it ends at byte " +
                               std::to_string(whole.size()) + "\\)[^\n]*\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    ASSERT_LT(c.keep, whole.size());
    std::ofstream(dir_ / "libpkgext.so", std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(c.keep));
    std::vector<ExtensionInfo> packages = Packages();
    packages[1].files[0].initFunction.clear();
    packages[1].files[0].finalFunction.clear();
    EXPECT_EXIT(std::exit(Run(Pack(packages), true)), ::testing::ExitedWithCode(0),
                "Loading library \"[^\n]*/libpkgext\\.so\" for function \"pkg_init\" failed \\(\"[^\n]*/libpkgext\\.so: file too short\"\\)\\. " +
                    c.reason + "\n(.|\n)*ext_add found 1 id 500002 called 1 = 0\n");
  }
}

// A library whose dynamic section, or a table that section names, lies outside every loaded
// segment would fault inside the system loader: it is refused with the reason before it is mapped.
TEST_F(ExtensionPackageDeathTest, DynamicTablesOutsideTheLoadedSegmentsAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<char> whole = ReadLibrary(QVL_PACKAGE_EXTENSION);
  ASSERT_GT(whole.size(), 4096u);
  const auto u64 = [&](size_t at) { return Field<uint64_t>(whole, at); };
  const uint16_t phnum = Field<uint16_t>(whole, 56);
  size_t dynamicHeader = 0;  // the PT_DYNAMIC program header
  for (uint16_t i = 0; i < phnum; ++i) {
    uint32_t type = 0;
    std::memcpy(&type, &whole[u64(32) + i * 56u], 4);
    if (type == 2) dynamicHeader = u64(32) + i * 56u;
  }
  ASSERT_NE(dynamicHeader, 0u);
  const size_t entries = u64(dynamicHeader + 8);
  // The file offset of the value of the dynamic entry tagged `tag`.
  const auto entryValue = [&](uint64_t tag) -> size_t {
    for (size_t at = entries; at + 16 <= whole.size() && u64(at) != 0; at += 16)
      if (u64(at) == tag) return at + 8;
    ADD_FAILURE() << "no dynamic entry " << tag;
    return 0;
  };
  constexpr uint64_t kFar = 0x7fff00000000ull;
  const struct {
    size_t at;  // the word set to kFar
    std::string reason;
  } cases[] = {
      {dynamicHeader + 16, "The library's dynamic section \\(at address 0x7fff00000000, [0-9]+ bytes\\) lies outside its loaded segments\\."},
      {entryValue(5), "The library's string table \\(at address 0x7fff00000000, [0-9]+ bytes\\) lies outside its loaded segments\\."},
      {entryValue(6), "The library's symbol table \\(at address 0x7fff00000000\\) lies outside its loaded segments\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<char> damaged = whole;
    std::memcpy(&damaged[c.at], &kFar, 8);
    std::ofstream(dir_ / "libpkgext.so", std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));
    std::vector<ExtensionInfo> packages = Packages();
    packages[1].files[0].initFunction.clear();
    packages[1].files[0].finalFunction.clear();
    EXPECT_EXIT(std::exit(Run(Pack(packages), true)), ::testing::ExitedWithCode(0),
                "Loading library \"[^\n]*/libpkgext\\.so\" for function \"pkg_init\" failed \\(\"[^\n]*\"\\)\\. " +
                    c.reason + "\n(.|\n)*ext_add found 1 id 500002 called 1 = 0\n");
  }
}

// A library damaged inside the tables of its dynamic section (a hash table's sizes, a relocation's
// symbol or target, a name's place in the string table, a symbol table over its neighbour, a count
// of relative relocations) would make the system loader read or write outside it, or stop the
// process on one of its assertions: each is refused with the reason before it is mapped.
TEST_F(ExtensionPackageDeathTest, DamagedDynamicTablesAreRefusedBeforeTheLoaderReadsThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<char> whole = ReadLibrary(QVL_PACKAGE_EXTENSION);
  ASSERT_GT(whole.size(), 4096u);
  const auto u32 = [](const std::vector<char>& bytes, size_t at) { return Field<uint32_t>(bytes, at); };
  const auto u64 = [&](size_t at) { return Field<uint64_t>(whole, at); };
  const uint16_t phnum = Field<uint16_t>(whole, 56);
  size_t dynamicAt = 0;
  struct Load {
    uint64_t offset, address, bytes;
  };
  std::vector<Load> loads;
  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t header = u64(32) + i * 56u;
    const uint32_t type = u32(whole, header);
    if (type == 1) loads.push_back({u64(header + 8), u64(header + 16), u64(header + 32)});
    if (type == 2) dynamicAt = u64(header + 8);
  }
  ASSERT_NE(dynamicAt, 0u);
  // The file offset of a library address.
  const auto fileAt = [&](uint64_t address) -> size_t {
    for (const Load& l : loads)
      if (address >= l.address && address < l.address + l.bytes) return size_t(l.offset + (address - l.address));
    ADD_FAILURE() << "no segment holds address " << address;
    return 0;
  };
  // The file offset of the value of the first dynamic entry tagged `tag`.
  const auto entryValue = [&](uint64_t tag) -> size_t {
    for (size_t at = dynamicAt; at + 16 <= whole.size() && u64(at) != 0; at += 16)
      if (u64(at) == tag) return at + 8;
    ADD_FAILURE() << "no dynamic entry " << tag;
    return 0;
  };
  const uint64_t gnuHash = u64(entryValue(0x6ffffef5)), strtab = u64(entryValue(5));
  const size_t hashAt = fileAt(gnuHash);
  const uint32_t buckets = u32(whole, hashAt), symoffset = u32(whole, hashAt + 4), bloom = u32(whole, hashAt + 8);
  const size_t bucketsAt = hashAt + 16 + bloom * 8u, chainsAt = bucketsAt + buckets * 4u;
  uint32_t highest = 0;
  for (uint32_t i = 0; i < buckets; ++i) highest = std::max(highest, u32(whole, bucketsAt + i * 4u));
  ASSERT_GE(highest, symoffset);
  size_t lastChain = chainsAt + (highest - symoffset) * 4u;  // the chain word that ends the last chain
  while ((u32(whole, lastChain) & 1) == 0) lastChain += 4;
  ASSERT_EQ(lastChain + 4, fileAt(strtab)) << "the string table follows the GNU hash table";
  const size_t plt = fileAt(u64(entryValue(23)));  // the first PLT relocation
  const size_t rela = fileAt(u64(entryValue(7)));  // the first relocation
  // The relocation that sets the initialiser array's one entry.
  const uint64_t initArray = u64(entryValue(25));
  ASSERT_EQ(u64(entryValue(27)), 8u) << "one initialiser";
  size_t initRelocation = 0;
  for (size_t at = rela; at < rela + u64(entryValue(8)); at += 24)
    if (u64(at) == initArray) initRelocation = at;
  ASSERT_NE(initRelocation, 0u);
  // The first relocation that sets neither array's entries: where a resolver relocation writes
  // does not matter to the loader, which calls the resolver all the same.
  const uint64_t finiArray = u64(entryValue(26));
  size_t plainRelocation = 0;
  for (size_t at = rela; plainRelocation == 0 && at < rela + u64(entryValue(8)); at += 24)
    if (u64(at) != initArray && u64(at) != finiArray) plainRelocation = at;
  ASSERT_NE(plainRelocation, 0u);
  const std::string plainIndex = std::to_string((plainRelocation - rela) / 24);
  const size_t strsz = size_t(u64(entryValue(10)));
  const uint64_t verneed = u64(entryValue(0x6ffffffe));
  const size_t verneedAt = fileAt(verneed), versymAt = fileAt(u64(entryValue(0x6ffffff0)));
  ASSERT_EQ(std::string(&whole[fileAt(strtab) + u64(entryValue(1))]), "libc.so.6");
  // The index and file offset of a dynamic symbol by name.
  const size_t symtabAt = fileAt(u64(entryValue(6)));
  const auto symbol = [&](const char* name) -> std::pair<uint64_t, size_t> {
    for (uint64_t i = 1; i < 64; ++i) {
      const size_t at = symtabAt + i * 24;
      if (std::string(&whole[fileAt(strtab) + u32(whole, at)]) == name) return {i, at};
    }
    ADD_FAILURE() << "no symbol " << name;
    return {0, 0};
  };
  const auto [addIndex, addAt] = symbol("pkg_add");
  const auto [gmonIndex, gmonAt] = symbol("__gmon_start__");
  ASSERT_EQ(whole[gmonAt + 4] >> 4, 2) << "__gmon_start__ is weak";
  ASSERT_EQ(u32(whole, gmonAt + 6) & 0xffff, 0u) << "and undefined";
  const uint64_t addValue = u64(addAt + 8);
  const size_t relativeCount = entryValue(0x6ffffff9);

  const auto set32 = [](std::vector<char>& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
  const auto set64 = [](std::vector<char>& bytes, size_t at, uint64_t v) { std::memcpy(&bytes[at], &v, 8); };
  const auto hex = [](uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return std::string(text);
  };
  constexpr uint64_t kFar = 0x7fff00000000ull;
  const std::string hashName = "The library's GNU hash table \\(at address " + hex(gnuHash) + "\\)";
  const struct {
    std::function<void(std::vector<char>&)> damage;
    std::string reason;
  } cases[] = {
      // The GNU hash table's bloom size, bucket count or first hashed symbol beyond the file.
      {[&](std::vector<char>& b) { set32(b, hashAt + 8, 0x10000000u); },
       hashName + " \\(268435456 bloom filter words, [0-9]+ buckets\\) runs past its loaded segments\\."},
      {[&](std::vector<char>& b) { set32(b, hashAt, 0x40000000u); },
       hashName + " \\([0-9]+ bloom filter words, 1073741824 buckets\\) runs past its loaded segments\\."},
      {[&](std::vector<char>& b) { set32(b, hashAt + 4, 0x7fffffffu); },
       hashName + " names symbol [0-9]+ in a bucket, before its first hashed symbol 2147483647\\."},
      {[&](std::vector<char>& b) { set32(b, hashAt + 8, 3); }, hashName + " has 3 bloom filter words, not a power of two\\."},
      {[&](std::vector<char>& b) { set32(b, hashAt, 0); }, hashName + " has no buckets\\."},
      // Its last chain left open: the chains run on into the string table.
      {[&](std::vector<char>& b) { set32(b, lastChain, u32(b, lastChain) & ~1u); },
       hashName + " runs over its string table \\(at address " + hex(strtab) + "\\)\\."},
      // A relocation's symbol outside the symbol table; its target outside the loaded segments, or
      // in a segment the loader may not write.
      {[&](std::vector<char>& b) { set64(b, plt + 8, uint64_t(0xffffff) << 32 | 7); },
       "The library's PLT relocations \\(at address 0x[0-9a-f]+\\) has relocation 0 naming symbol 16777215, outside "
       "its symbol table of [0-9]+ symbols\\."},
      {[&](std::vector<char>& b) { set64(b, plt, kFar); },
       "The library's PLT relocations \\(at address 0x[0-9a-f]+\\) has relocation 0 writing at address 0x7fff00000000, "
       "outside its writable segments\\."},
      {[&](std::vector<char>& b) { set64(b, plt, gnuHash); },
       "The library's PLT relocations \\(at address 0x[0-9a-f]+\\) has relocation 0 writing at address " + hex(gnuHash) +
           ", outside its writable segments\\."},
      // A needed library's name beyond the string table.
      {[&](std::vector<char>& b) { set64(b, entryValue(1), 0x7fffffff); },
       "The library's needed library name \\(at 2147483647\\) lies outside its string table of " +
           std::to_string(strsz) + " bytes\\."},
      // The symbol table moved to two symbols before the string table: it runs over it.
      {[&](std::vector<char>& b) { set64(b, entryValue(6), strtab - 48); },
       "The library's symbol table \\(at address " + hex(strtab - 48) + "\\) runs over its string table \\(at address " +
           hex(strtab) + "\\): its GNU hash table names symbol [0-9]+, past the 2 symbols that fit\\."},
      // The version needs: a library's name beyond the string table, or one the library does not
      // need (the loader's assertion); the versions of the need past the loaded segments; a symbol's
      // version beyond those the tables give.
      {[&](std::vector<char>& b) { set32(b, verneedAt + 4, 0x7fffffff); },
       "The library's version needs \\(at address " + hex(verneed) + "\\) name a library at 2147483647, outside its "
       "string table of " + std::to_string(strsz) + " bytes\\."},
      {[&](std::vector<char>& b) { set32(b, verneedAt + 4, uint32_t(u64(entryValue(1))) + 3); },
       "The library's version needs \\(at address " + hex(verneed) + "\\) name the library \"c\\.so\\.6\", which it "
       "does not need\\."},
      {[&](std::vector<char>& b) { set32(b, verneedAt + 8, 0x7fffff00); },
       "The library's version needs \\(at address " + hex(verneed) + "\\) run past its loaded segments\\."},
      {[&](std::vector<char>& b) { b[versymAt + 2] = 0; b[versymAt + 3] = 0x70; },
       "The library's symbol 1 has version 28672, past the [0-9]+ versions its version tables give\\."},
      // A relocation of no kind naming a symbol far outside: the loader reads the symbol anyway.
      {[&](std::vector<char>& b) { set64(b, plt + 8, uint64_t(0xffffff) << 32); },
       "The library's PLT relocations \\(at address 0x[0-9a-f]+\\) has relocation 0 naming symbol 16777215, outside "
       "its symbol table of [0-9]+ symbols\\."},
      // A second string table entry, far away: the loader takes the last entry of a tag.
      {[&](std::vector<char>& b) {
         set64(b, entryValue(0x6fffffff) - 8, 5);
         set64(b, entryValue(0x6fffffff), kFar);
       },
       "The library's string table \\(at address 0x7fff00000000, [0-9]+ bytes\\) lies outside its loaded segments\\."},
      // Entries the loader reads without looking whether they are there: the PLT relocations' size,
      // the symbol versions of a library that needs versions.
      {[&](std::vector<char>& b) { set64(b, entryValue(2) - 8, 0x7fff0000); },
       "The library's PLT relocation table has no size\\."},
      {[&](std::vector<char>& b) { set64(b, entryValue(0x6ffffff0) - 8, 0x7fff0000); },
       "The library's version need table has no symbol version table\\."},
      // The relocations counted as relative must be so (the loader's assertion).
      {[&](std::vector<char>& b) { set64(b, rela + 8, uint64_t(1) << 32 | 6); },
       "The library's relocation table \\(at address 0x[0-9a-f]+\\) counts [0-9]+ relative relocations first, but "
       "relocation 0 is of kind 6\\."},
      // What the loader calls: the initialiser, and each initialiser array entry once relocated.
      {[&](std::vector<char>& b) { set64(b, entryValue(12), gnuHash); },
       "The library's initialiser \\(at address " + hex(gnuHash) + "\\) lies outside its executable segments\\."},
      {[&](std::vector<char>& b) { set64(b, initRelocation + 16, gnuHash); },
       "The library's initialiser array \\(at address " + hex(initArray) + "\\) has entry 0 at address " + hex(gnuHash) +
           ", outside its executable segments\\."},
      {[&](std::vector<char>& b) { set64(b, initRelocation, u64(entryValue(26))); },
       "The library's initialiser array \\(at address " + hex(initArray) + "\\) has entry 0 that no relocation sets\\."},
      // An exported function whose value lies outside the library, or in its writable data; an
      // exported value made a data object, outside every loaded segment.
      {[&](std::vector<char>& b) { set64(b, addAt + 8, kFar); },
       "The library's symbol " + std::to_string(addIndex) + " \\(\"pkg_add\"\\) at address 0x7fff00000000 is a "
       "function outside its executable segments\\."},
      {[&](std::vector<char>& b) { set64(b, addAt + 8, initArray); },
       "The library's symbol " + std::to_string(addIndex) + " \\(\"pkg_add\"\\) at address " + hex(initArray) +
           " is a function outside its executable segments\\."},
      {[&](std::vector<char>& b) {
         b[addAt + 4] = char(0x11);  // global, data object
         set64(b, addAt + 8, kFar);
       },
       "The library's symbol " + std::to_string(addIndex) + " \\(\"pkg_add\"\\) at address 0x7fff00000000 lies "
       "outside its loaded segments\\."},
      // The initialiser array's entry set by a relocation to a weak symbol nothing defines (the
      // loader would call address 0), or to a function with an addend that leads out of the code.
      {[&](std::vector<char>& b) {
         set64(b, relativeCount, 0);
         set64(b, initRelocation + 8, gmonIndex << 32 | 1);  // R_X86_64_64
         set64(b, initRelocation + 16, 0);
       },
       "The library's initialiser array \\(at address " + hex(initArray) + "\\) has entry 0 set to the weak symbol "
       "\"__gmon_start__\", which nothing loaded defines: the loader would call address 0\\."},
      {[&](std::vector<char>& b) {
         set64(b, relativeCount, 0);
         set64(b, initRelocation + 8, addIndex << 32 | 1);
         set64(b, initRelocation + 16, kFar);
       },
       "The library's initialiser array \\(at address " + hex(initArray) + "\\) has entry 0 at address " +
           hex(addValue + kFar) + ", outside its executable segments\\."},
      // A resolver relocation (R_X86_64_IRELATIVE) in either table whose resolver lies in the
      // library's data or outside the library: the loader would call it while it relocates.
      {[&](std::vector<char>& b) {
         set64(b, relativeCount, 0);
         set64(b, plainRelocation + 8, 37);
         set64(b, plainRelocation + 16, initArray);
       },
       "The library's relocation table \\(at address 0x[0-9a-f]+\\) has relocation " + plainIndex +
           " whose resolver at address " + hex(initArray) + " lies outside its executable segments\\."},
      {[&](std::vector<char>& b) {
         set64(b, plt + 8, 37);
         set64(b, plt + 16, kFar);
       },
       "The library's PLT relocations \\(at address 0x[0-9a-f]+\\) has relocation 0 whose resolver at address "
       "0x7fff00000000 lies outside its executable segments\\."},
      // More relative relocations counted than the table holds.
      {[&](std::vector<char>& b) { set64(b, entryValue(0x6ffffff9), 0x7fffffff); },
       "The library's relocation table \\(at address 0x[0-9a-f]+\\) counts 2147483647 relative relocations, more than "
       "the [0-9]+ it holds\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<char> damaged = whole;
    c.damage(damaged);
    std::ofstream(dir_ / "libpkgext.so", std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));
    std::vector<ExtensionInfo> packages = Packages();
    packages[1].files[0].initFunction.clear();
    packages[1].files[0].finalFunction.clear();
    EXPECT_EXIT(std::exit(Run(Pack(packages), true)), ::testing::ExitedWithCode(0),
                "Loading library \"[^\n]*/libpkgext\\.so\" for function \"pkg_init\" failed \\(\"[^\n]*/libpkgext\\.so: "
                "damaged dynamic section\"\\)\\. " +
                    c.reason + "\n(.|\n)*ext_add found 1 id 500002 called 1 = 0\n");
  }
}

// A library whose relative relocations are packed loads as any other; one whose packed relocations
// reach a word outside its writable segments (the loader would write into read-only memory or past
// the segment) is refused with the reason before it is mapped.
TEST_F(ExtensionPackageDeathTest, PackedRelocationsOutsideTheWritableSegmentsAreRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<char> whole = ReadLibrary(QVL_PACKED_EXTENSION);
  ASSERT_GT(whole.size(), 4096u);
  const auto u64 = [&](size_t at) { return Field<uint64_t>(whole, at); };
  const uint16_t phnum = Field<uint16_t>(whole, 56);
  size_t dynamicAt = 0, relrAt = 0;
  uint64_t writableEnd = 0, relr = 0;
  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t header = u64(32) + i * 56u;
    uint32_t type = 0, flags = 0;
    std::memcpy(&type, &whole[header], 4);
    std::memcpy(&flags, &whole[header + 4], 4);
    if (type == 1 && (flags & 2) != 0) writableEnd = std::max(writableEnd, u64(header + 16) + u64(header + 40));
    if (type == 2) dynamicAt = u64(header + 8);
  }
  ASSERT_NE(dynamicAt, 0u);
  for (size_t at = dynamicAt; at + 16 <= whole.size() && u64(at) != 0; at += 16)
    if (u64(at) == 36) relr = u64(at + 8);
  ASSERT_NE(relr, 0u) << "the library has no packed relocations";
  for (uint16_t i = 0; i < phnum; ++i) {
    const size_t header = u64(32) + i * 56u;
    if (whole[header] == 1 && relr >= u64(header + 16) && relr < u64(header + 16) + u64(header + 32))
      relrAt = size_t(u64(header + 8) + (relr - u64(header + 16)));
  }
  ASSERT_NE(relrAt, 0u);
  const auto hex = [](uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return std::string(text);
  };
  const struct {
    uint64_t first, second;  // the table's first two words (0: left as they are)
    std::string outcome;
  } cases[] = {
      {0, 0, "ext_add found 1 id 500002 called 1 = 3\\.75\n"},
      // An address in the first segment, which is read-only.
      {0x400, 0,
       "The library's packed relocations \\(at address " + hex(relr) +
           "\\) relocate the word at address 0x400, outside its writable segments\\."},
      // The last writable word, then a bitmap of the 63 words after it.
      {writableEnd - 8, ~uint64_t(0),
       "The library's packed relocations \\(at address " + hex(relr) + "\\) relocate the word at address " +
           hex(writableEnd) + ", outside its writable segments\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    std::vector<char> damaged = whole;
    if (c.first != 0) std::memcpy(&damaged[relrAt], &c.first, 8);
    if (c.second != 0) std::memcpy(&damaged[relrAt + 8], &c.second, 8);
    std::ofstream(dir_ / "libpkgext.so", std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));
    std::vector<ExtensionInfo> packages = Packages();
    packages[1].files[0].initFunction.clear();
    packages[1].files[0].finalFunction.clear();
    const std::string refused = c.first == 0 ? std::string()
                                             : "Loading library \"[^\n]*/libpkgext\\.so\" for function \"pkg_init\" failed "
                                               "\\(\"[^\n]*/libpkgext\\.so: damaged dynamic section\"\\)\\. ";
    EXPECT_EXIT(std::exit(Run(Pack(packages), true)), ::testing::ExitedWithCode(0),
                refused + c.outcome + (c.first == 0 ? "" : "\n(.|\n)*ext_add found 1 id 500002 called 1 = 0\n"));
  }
}

// Records may share lists, but a chunk that names its long list from every package (more entries
// than the file has words) is refused instead of being read over and over.
TEST_F(ExtensionPackageDeathTest, SharedListsCannotMultiplyTheEntries) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<ExtensionInfo> packages(200);
  for (size_t i = 0; i < packages.size(); ++i) packages[i].name = "p" + std::to_string(i);
  ExtensionFileInfo file;
  file.name = "many.so";
  for (int32_t id = 0; id < 200; ++id) file.functions.push_back(Fn("f", "f", id));
  packages[0].files = {file};
  g_packages = packages;
  std::vector<uint8_t> image = testing_runner::OneObjectGame(
      "extension_package", testing_runner::HandlerObject("obj_extpkg", {{kEventCreate, 0}, {kEventStep, 0}}), AddPackages);
  size_t extn = 0;
  while (extn + 4 <= image.size() && std::memcmp(&image[extn], "EXTN", 4) != 0) ++extn;
  ASSERT_LT(extn + 4, image.size());
  const size_t body = extn + 8;
  uint32_t first = 0;
  std::memcpy(&first, &image[body + 4], 4);
  for (size_t i = 1; i < packages.size(); ++i) std::memcpy(&image[body + 4 + i * 4], &first, 4);
  const std::string game = Write("game.win", image);
  EXPECT_EXIT(std::exit(Run(game, true)), ::testing::ExitedWithCode(1),
              "EXTN chunk: extension file functions: more entries than the game data has room for");
}

// The packer writes the manifest's "extensions" as the runner reads them, and names a key it does
// not know with its place.
TEST_F(ExtensionPackageTest, DatapackWritesAndChecksTheExtensions) {
  const auto pack = [&](const std::string& extensions, std::string* errors) {
    const std::string manifest = R"({"header": {"version": 17, "name": "ext_manifest"}, "extensions": )" + extensions + "}";
    const std::filesystem::path in = dir_ / "manifest.json", out = dir_ / "manifest.win";
    std::ofstream(in) << manifest;
    const std::string inText = in.string(), outText = out.string();
    const char* argv[] = {"datapack", "-o", outText.c_str(), inText.c_str()};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int code = datapack::RunCommand(4, argv);
    testing::internal::GetCapturedStdout();
    *errors = testing::internal::GetCapturedStderr();
    return code;
  };
  std::string errors;
  ASSERT_EQ(pack(R"([{"name": "Native", "folder": "Native", "version": "1.0",
      "files": [{"name": "pkgext.dll", "init": "pkg_init", "functions": [{"name": "ext_add", "external": "pkg_add", "id": 2, "args": [2, 2]}]}],
      "options": [{"name": "speed", "type": 1, "value": "3.5"}]}])", &errors), 0) << errors;
  std::ifstream file(dir_ / "manifest.win", std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t extn = 0;
  while (extn + 4 <= image.size() && std::memcmp(&image[extn], "EXTN", 4) != 0) ++extn;
  ASSERT_LT(extn + 8, image.size());
  uint32_t size = 0;
  std::memcpy(&size, &image[extn + 4], 4);
  ASSERT_TRUE(Extension_Load(&image[extn + 8], size, GameDataImage{image.data(), image.size()}));
  ASSERT_EQ(Extension_Count(), 1);
  const CExtensionPackage* p = Extension_Package(0);
  EXPECT_EQ(p->name, "Native");
  EXPECT_EQ(p->version, "1.0");
  ASSERT_EQ(p->files.size(), 1u);
  EXPECT_EQ(p->files[0]->initFunction, "pkg_init");
  EXPECT_EQ(p->files[0]->finalFunction, "");
  const CExtensionFunction* f = p->FindFunction("ext_add");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->externalName, "pkg_add");
  EXPECT_EQ(f->id, 2);
  EXPECT_EQ(f->argCount, 2);
  EXPECT_EQ(f->GetArgType(1), 2);
  ASSERT_NE(p->FindOption("speed"), nullptr);
  EXPECT_EQ(p->FindOption("speed")->value, "My41");  // "3.5" in base64
  Extension_Free();

  EXPECT_NE(pack(R"([{"name": "Native", "files": [{"name": "a.so", "functions": [{"name": "f", "arguments": []}]}]}])",
                 &errors), 0);
  EXPECT_NE(errors.find("extensions[0].files[0].functions[0]: unknown key \"arguments\""), std::string::npos) << errors;
}

}  // namespace