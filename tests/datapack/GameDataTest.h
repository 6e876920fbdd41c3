// Test support: game data images built with the writer, captured load errors and console text.
#pragma once
#include "core/capture_console.h"
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Console.h"
#include "data/GameData_Bind.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "data/GameData_DebugInfo.h"
#include "data/GameData_Header.h"
#include "data/LoadSave.h"
#include "data/Options_Main.h"
#include "data/Tags_Manager.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"

using CapturingConsole = testing_core::CaptureConsole;

// A located chunk of a built image: file offset of its data and its size.
struct ChunkAt {
  size_t data = 0;
  uint32_t size = 0;
};

inline uint32_t U32At(const std::vector<uint8_t>& image, size_t offset) {
  uint32_t v;
  std::memcpy(&v, image.data() + offset, 4);
  return v;
}
inline void SetU32(std::vector<uint8_t>& image, size_t offset, uint32_t v) { std::memcpy(image.data() + offset, &v, 4); }

// Finds a chunk by walking the container on its own (independent of the reader under test).
inline ChunkAt FindChunk(const std::vector<uint8_t>& image, const char (&tag)[5], int nth = 0) {
  for (size_t pos = 8; pos + 8 <= image.size();) {
    const uint32_t size = U32At(image, pos + 4);
    if (std::memcmp(image.data() + pos, tag, 4) == 0 && nth-- == 0) return ChunkAt{pos + 8, size};
    pos += 8 + size;
  }
  ADD_FAILURE() << "no chunk " << tag;
  return {};
}

// Builtins that the test images call by name, registered once per process.
inline void RegisterTestBuiltins() {
  static const bool registered = [] {
    for (const char* name : {"show_message", "instance_create_layer"})
      Function_Add(name, Code_NoOp, -1, false);
    return true;
  }();
  (void)registered;
}

// Resets every piece of load state and captures errors and console text. Names that cannot be
// bound are load errors here instead of the end of the process, and no compiled tables are bound
// unless a test sets them.
class GameDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestBuiltins();
    GameData_FreeLoadState();  // before the capture: a previous test's scripts say goodbye
    GameData_SetCompiledInfo(nullptr);
    GameData_SetFatalHandler([](const char*) {});
    savedDebug_ = DebugConsole;
    savedOutput_ = OutputConsole;
    DebugConsole = &debug;
    OutputConsole = &output;
    Errors().clear();
    GameData_ClearLoadErrors();
    GameData_SetLoadErrorHandler([](const char* message) { Errors().push_back(message); });
    GameData_ResetChunkReaders();
    GameData_SetFirstPassHooks({});
    GameData_SetProcessHooks({});
    GameData_SetInAWindow(false);
    Options_Get() = GameOptions{};
    g_bAbortOnEveryError = false;
    LoadSave_UnrestrictedFiles = false;
    g_ArrayCopyOnWrite = true;
    Tags_SetAssetNameLookup(nullptr);
  }
  void TearDown() override {
    GameData_FreeLoadState();
    GameData_SetLoadErrorHandler(nullptr);
    GameData_SetFatalHandler(nullptr);
    GameData_SetCompiledInfo(nullptr);
    DebugConsole = savedDebug_;
    OutputConsole = savedOutput_;
  }

  static std::vector<std::string>& Errors() {
    static std::vector<std::string> errors;
    return errors;
  }
  std::string LastError() const { return Errors().empty() ? std::string() : Errors().back(); }

  // The image must outlive the load state, which points into it.
  bool FirstPass(std::vector<uint8_t> image) {
    image_ = std::move(image);
    return GameData_FirstPass(image_.data(), image_.size());
  }
  bool Load(std::vector<uint8_t> image) {
    if (!FirstPass(std::move(image))) return false;
    return GameData_ProcessChunks(image_.data(), image_.size());
  }

  // A form with a header of the given version first.
  static datapack::HeaderInfo Header(uint8_t version = 15) {
    datapack::HeaderInfo h;
    h.version = version;
    h.gameName = "arena";
    h.roomOrder = {0};
    return h;
  }

  // Every game file starts with its header chunk; forms that test other chunks begin with this one.
  static void AddHeader(datapack::FormWriter& form) { datapack::WriteHeader(form.Add("GEN8"), Header()); }

  CapturingConsole debug;
  CapturingConsole output;
  std::vector<uint8_t> image_;

 private:
  tagIConsole* savedDebug_ = nullptr;
  tagIConsole* savedOutput_ = nullptr;
};
