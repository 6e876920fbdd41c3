// Test fixture of the file layer: a private bundle and save area per test, captured debug console.
#pragma once
#include "core/capture_console.h"
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/Console.h"
#include "data/File_Directory.h"
#include "data/File_Slots.h"
#include "data/GameFolders.h"
#include "data/IniFile.h"
#include "data/LoadSave.h"

namespace fs = std::filesystem;

using CaptureConsole = testing_core::CaptureConsole;

// Layout of every test:
//   <root>/bundle/data.win   the game file; the bundle and working directory
//   <root>/xdg/TestGame/     the save area ($XDG_DATA_HOME/<save name>/)
//   <root>/outside/          a folder in neither area
// The current folder is the bundle unless a test changes it.
class FileAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    root = fs::temp_directory_path() /
           ("files-test-" + std::to_string(::getpid()) + "-" +
            std::to_string(serial++) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::remove_all(root);
    bundle = root / "bundle";
    xdg = root / "xdg";
    save = xdg / "TestGame";
    outside = root / "outside";
    fs::create_directories(bundle);
    fs::create_directories(xdg);
    fs::create_directories(outside);
    // Canonical forms: the temporary folder may itself sit behind a link.
    root = fs::canonical(root);
    bundle = fs::canonical(bundle);
    xdg = fs::canonical(xdg);
    save = xdg / "TestGame";
    outside = fs::canonical(outside);

    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    hadXdg = oldXdg != nullptr;
    if (oldXdg) savedXdg = oldXdg;
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    savedCwd = fs::current_path();
    fs::current_path(bundle);

    GameFolders_SetGameFile((bundle / "data.win").c_str());
    GameFolders_SetWorkingDirectory((bundle.string() + "/").c_str());
    GameFolders_SetSaveName("TestGame", false);
    LoadSave_UnrestrictedFiles = false;
    LoadSave_ClearAllowLists();
    FileSlots_Reset();

    savedDebug = DebugConsole;
    DebugConsole = &console;
  }

  void TearDown() override {
    TextFiles_CloseAll();
    BinaryFiles_CloseAll();
    FileSlots_Reset();
    FileFind_Close();
    Ini_GameEnd();
    LoadSave_ClearAllowLists();
    LoadSave_UnrestrictedFiles = false;
    DebugConsole = savedDebug;
    fs::current_path(savedCwd);
    if (hadXdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    GameFolders_SetGameFile(nullptr);
    GameFolders_SetWorkingDirectory(nullptr);
    GameFolders_SetSaveName(nullptr, false);
    std::error_code ec;
    // Read-only folders left by a test would stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }

  static void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static std::string Bundle(const char* name) {
    char out[kLoadSavePathMax];
    LoadSave_ResolveBundlePath(out, sizeof(out), name);
    return out;
  }

  static std::string Save(const char* name) {
    char out[kLoadSavePathMax];
    LoadSave_ResolveSavePath(out, sizeof(out), name);
    return out;
  }

  fs::path root, bundle, xdg, save, outside;
  CaptureConsole console;

 private:
  fs::path savedCwd;
  std::string savedXdg;
  bool hadXdg = false;
  tagIConsole* savedDebug = nullptr;
};
