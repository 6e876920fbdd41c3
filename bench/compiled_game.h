// Benchmarks over the runner's compiled scripts: a game holding only the linked compiled entries
// (the text library's classes packed as constructors), started headless once, and builtins called
// as compiled scripts call them, with the global object as self.
#pragma once
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Runner_Main.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/GC_Main.h"
#include "datapack/Manifest.h"
#include "script/Script.h"

namespace compiled_game {

using script::Value;

// A builtin by name, with the global object as self.
inline Value Builtin(const char* name, std::initializer_list<Value> args = {}) {
  int32_t id = -1;
  Function_Find(name, &id);
  std::vector<RValue*> pointers;
  for (const Value& v : args) pointers.push_back(const_cast<RValue*>(v.Raw()));
  Value result = Value::Undefined();
  TdObjectBase* global = GC_GetGlobalObject();
  Code_CallBuiltin(global, global, result.Raw(), int32_t(pointers.size()), id, pointers.data());
  return result;
}

// Gives the game every linked compiled entry as its code, in the runner's order: the scripts
// (the text library's classes, __zavadizi_class_*, as constructors) and the global scripts run at
// start-up.
inline void AddCompiledEntries(datapack::GameDescription& game) {
  datapack::CodeInfo code;
  std::vector<std::optional<datapack::ScriptInfo>> scripts;
  std::vector<uint32_t> globalInit;
  const CompiledScriptInfo& compiled = CompiledCode_Tables();
  for (int32_t i = 0; i < compiled.scriptCount; ++i) {
    const char* name = compiled.scripts[i].functionName;
    datapack::CodeEntryInfo entry;
    entry.name = name;
    code.entries.push_back(entry);
    if (std::strncmp(name, "qvl_Script_", 11) == 0)
      scripts.push_back(
          datapack::ScriptInfo{name, uint32_t(i), std::strncmp(name, "qvl_Script___zavadizi_class_", 28) == 0});
    if (std::strncmp(name, "qvl_GlobalScript_", 17) == 0) globalInit.push_back(uint32_t(i));
  }
  game.code = code;
  game.scripts = scripts;
  game.globalInit = globalInit;
}

// Packs `manifest` with every linked compiled entry (scripts and global scripts among them) into a
// temporary file named after `stem`, and starts it headless; false when it did not start.
inline bool Start(const char* manifest, const char* stem) {
  datapack::GameDescription game;
  std::string error;
  datapack::ParseManifest(manifest, &game, &error);
  AddCompiledEntries(game);
  const std::vector<uint8_t> image = datapack::BuildGameData(game);
  const auto path =
      std::filesystem::temp_directory_path() / (std::string(stem) + "_" + std::to_string(std::random_device{}()) + ".win");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  static std::string file;
  file = path.string();
  const char* argv[] = {"runner", "-game", file.c_str(), "-headless"};
  ParseCommandLine(4, argv);
  Runner_Init();
  const bool ok = Runner_LoadAndStart();
  std::filesystem::remove(path);
  return ok;
}

}  // namespace compiled_game
