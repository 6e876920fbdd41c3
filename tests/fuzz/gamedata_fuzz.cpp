// Fuzz target: arbitrary bytes as a game data image (both passes and every record walker) and as a debug file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Console.h"
#include "data/GameData_Bind.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Code.h"
#include "data/GameData_Container.h"
#include "data/GameData_DebugInfo.h"
#include "data/GameData_Header.h"
#include "data/Language_Manager.h"
#include "data/Options_Main.h"
#include "data/Tags_Manager.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

void Setup() {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  GameData_SetLoadErrorHandler(nullptr);
  // Names that cannot be bound end the runner; here they are load errors like any other.
  GameData_SetFatalHandler([](const char*) {});
}

// The loader keeps one NUL after the image (a whole-file read adds it); texts that patches
// may have cut open still end there.
std::vector<uint8_t> GuardedCopy(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);
  return bytes;
}

// Runs every record walker on every chunk of a copy (walkers may patch or renumber in place).
void WalkRecords(std::vector<uint8_t> bytes, size_t size) {
  if (size < 8) return;
  GameDataImage image{bytes.data(), size};
  const GameDataRange code = GameData_FindCodeRange(image);
  GameData_WalkChunks(image, [&](const GameDataChunk& c) {
    const ChunkData chunk(c.tag, c.data, c.size, image);
    for (bool newFormat : {false, true}) {
      VariableChunkRecord vars;
      if (GameData_ReadVariables(chunk, newFormat, code, &vars))
        for (const VariableRecord& v : vars.variables)
          GameData_PatchReferences(chunk, GameData_VariableChain(newFormat), v.firstReference, v.referenceCount, code,
                                   7);
      FunctionChunkRecord funcs;
      if (GameData_ReadFunctions(chunk, newFormat, code, &funcs))
        for (const FunctionRecord& f : funcs.functions)
          GameData_PatchReferences(chunk, GameData_FunctionChain(newFormat), f.firstReference, f.referenceCount, code,
                                   9);
      CodeEntryList entries;
      if (GameData_ReadCodeEntries(chunk, newFormat, &entries))
        for (const CodeEntryRecord& e : entries) GameData_RemapOldBytecode(chunk, e);
    }
    std::vector<ScriptRecord> scripts;
    GameData_ReadScripts(chunk, &scripts);
    std::vector<uint32_t> ids;
    GameData_ReadCodeIds(chunk, &ids);
    GameHeader header;
    GameData_ReadHeader(chunk, &header);
    uint32_t count;
    uint8_t* offsets;
    GameData_ReadStrings(chunk, &count, &offsets);
    Language_Load(c.data, c.size, image);
    Options_LoadChunk(c.data, c.size, image);
    Tags_LoadChunk(c.data, c.size, image);
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;

  // As given, and with the FORM size made to match so that the chunk walk is reached. The second
  // pass runs even after a failed first one: it must be as safe on whatever state that left.
  std::vector<uint8_t> image = GuardedCopy(data, size);
  GameData_FirstPass(image.data(), size);
  GameData_ProcessChunks(image.data(), size);
  if (size >= 8) {
    image = GuardedCopy(data, size);
    const uint32_t formSize = uint32_t(size - 8);
    std::memcpy(image.data() + 4, &formSize, 4);
    GameData_FirstPass(image.data(), size);
    GameData_ProcessChunks(image.data(), size);
    const char* tags[] = {"enemy", "", nullptr};
    Tags_GetAssetIds(tags, -1, 3);
    Tags_AddToAsset(1, 1, tags, 3);
    Tags_RemoveFromAsset(1, 1, tags, 2);
    WalkRecords(image, size);
  }

  DebugInfo_Load(data, size);
  for (int32_t code = -1; code < 4; ++code) DebugInfo_FindForCode(code);

  GameData_FreeLoadState();
  return 0;
}
