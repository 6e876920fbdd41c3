// Fuzz target: arbitrary bytes as a game data image (both passes, with the sprite and shader
// readers installed, and every record walker) and as a debug file.
//
// Seeds: the target writes games of its own, packed by the writer library (sprites with frames and
// collision masks, shaders with uniform blocks), into the first corpus folder it is given
// (seed-<n>.win), so a run starts from valid records of every layout those readers take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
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
#include "datapack/Chunks.h"
#include "datapack/Manifest.h"
#include "datapack/ShaderCompiler.h"
#include "draw/Sprite_Class.h"
#include "gfx/Function_Shader.h"
#include "seed_folder.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

constexpr const char* kSeedVertex = R"(layout(std140) uniform Placement { vec2 shift; mat4 turn; };
in vec3 in_POSITION0;
in vec2 in_TEXCOORD0;
out vec2 uv;
void main() { uv = in_TEXCOORD0; gl_Position = turn * vec4(in_POSITION0.xy + shift, 0.0, 1.0); }
)";
constexpr const char* kSeedPixel = R"(struct Light { vec4 colour; float range; };
layout(std140) uniform Tint { vec4 colour; Light lights[2]; float weights[3]; };
uniform sampler2D qv_BaseTexture;
in vec2 uv;
out vec4 fragColour;
void main() { fragColour = texture(qv_BaseTexture, uv) * colour * lights[1].colour * weights[2]; }
)";

// Two sprites with masks (one per frame, then one for all frames, in the basic and the extended
// layout), a shader with a uniform block in each stage, and a shader with only the compiler's
// message; second generation and not.
std::vector<std::vector<uint8_t>> SeedGames() {
  datapack::ShaderInfo shader;
  std::string error;
  if (!datapack::CompileShader(kSeedVertex, kSeedPixel, &shader, &error)) std::abort();
  shader.name = "sh_seed";
  datapack::ShaderInfo lone;
  lone.name = "sh_lone";
  lone.vertexMessage = "ERROR: 0:1: 'x' : undeclared identifier";
  datapack::SpriteInfo ring;
  ring.name = "spr_ring";
  ring.width = 3;
  ring.height = 3;
  ring.frameCount = 2;
  ring.masks = {datapack::PackMask({"###", "#.#", "###"}, 3), datapack::PackMask({"...", ".#.", "..."}, 3)};
  datapack::SpriteInfo wide = ring;
  wide.name = "spr_wide";
  wide.width = 10;
  wide.height = 2;
  wide.frameCount = 3;
  wide.extended = true;
  wide.layoutVersion = 3;
  wide.masks = {datapack::PackMask({"##........", "........##"}, 10)};
  std::vector<std::vector<uint8_t>> games;
  for (bool secondGeneration : {false, true}) {
    datapack::GameDescription game;
    game.header.version = 17;
    game.header.gameName = "gamedata_fuzz";
    game.header.secondGeneration = secondGeneration ? 2 : 1;
    game.sprites = std::vector<std::optional<datapack::SpriteInfo>>{ring, std::nullopt, wide};
    game.shaders = std::vector<std::optional<datapack::ShaderInfo>>{shader, std::nullopt, lone};
    games.push_back(datapack::BuildGameData(game));
  }
  return games;
}

void WriteSeeds(const char* folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return;  // inputs named one by one: no corpus to seed
  const std::vector<std::vector<uint8_t>> games = SeedGames();
  for (size_t k = 0; k < games.size(); ++k) {
    const fs::path path = fs::path(folder) / ("seed-" + std::to_string(k) + ".win");
    if (fs::exists(path)) continue;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(games[k].data(), 1, games[k].size(), f);
      std::fclose(f);
    }
  }
}

void Setup(const char* seedFolder) {
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  LoadConsole = &g_quiet;
  GameData_SetLoadErrorHandler(nullptr);
  // Names that cannot be bound end the runner; here they are load errors like any other.
  GameData_SetFatalHandler([](const char*) {});
  // Sprites and shaders are read by their own modules: masks, frame entries, part blobs and their
  // constant buffers (without a device, programs keep their CPU copies only).
  Sprite_InstallLoader();
  Shader_InstallLoader();
  if (seedFolder != nullptr) WriteSeeds(seedFolder);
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

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Setup(FuzzSeedFolder(*argc, *argv));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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

  // The sprites point into the image, which goes with this input.
  Sprite_Shutdown();
  Shader_FreeAll();
  GameData_FreeLoadState();
  return 0;
}
