// Fuzz target: arbitrary bytes as a game data image (both passes, with the sprite, shader and sound
// readers installed, the sounds made playable on the null audio device, and every record walker)
// and as a debug file.
//
// Seeds: the target writes games of its own, packed by the writer library (sprites with frames and
// collision masks, shaders with uniform blocks, WAVE sounds of several kinds), into the first corpus
// folder it is given (seed-<n>.win), so a run starts from valid records of every layout those
// readers take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/Audio_Main.h"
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
#include "datapack/SoundWriter.h"
#include "draw/Sprite_Class.h"
#include "gfx/Function_Shader.h"
#include "platform/audio_device.h"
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
  // Sounds: 8-bit and 16-bit, mono and stereo, a null record, equal names, an AUDO index past the
  // entries, and kinds the stream player would take.
  std::vector<int16_t> samples = {0, 12000, -12000, 32767, -32768, 5, 7, -9};
  std::vector<std::optional<datapack::SoundInfo>> sounds(6);
  sounds[0] = datapack::SoundInfo{"snd_a", "a.wav", datapack::MakeWav(1, 16, 48000, samples)};
  sounds[1] = datapack::SoundInfo{"snd_b", "b.wav", datapack::MakeWav(2, 8, 22050, samples)};
  sounds[1]->kind = 101;
  sounds[3] = datapack::SoundInfo{"snd_a", "", datapack::MakeWav(2, 16, 44100, samples)};
  sounds[3]->kind = 104;
  sounds[4] = datapack::SoundInfo{"snd_ogg", "c.ogg", {'O', 'g', 'g', 'S', 0, 2}};
  sounds[4]->kind = 102;
  sounds[5] = datapack::SoundInfo{"snd_far", "d.wav", {}};
  sounds[5]->audoIndex = 9;
  std::vector<std::vector<uint8_t>> games;
  for (bool secondGeneration : {false, true}) {
    datapack::GameDescription game;
    game.header.version = 17;
    game.header.gameName = "gamedata_fuzz";
    game.header.secondGeneration = secondGeneration ? 2 : 1;
    game.sprites = std::vector<std::optional<datapack::SpriteInfo>>{ring, std::nullopt, wide};
    game.shaders = std::vector<std::optional<datapack::ShaderInfo>>{shader, std::nullopt, lone};
    game.sounds = sounds;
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
  // Sounds are read by the audio module and made playable (WAVE images parsed into buffers) on the
  // null output device.
  Audio_InstallLoader();
  plat::AudioDevice_SetOps(&plat::AudioDevice_NullOps());
  Options_Get().audioGroupsEnabled = true;
  Audio_Init();
  // The null device's mixing thread is joined before the process's statics go.
  std::atexit([] { Audio_Shutdown(); });
  if (seedFolder != nullptr) WriteSeeds(seedFolder);
}

// Empties the sound tables (their records point into the image) by reading a SOND chunk of none.
void FreeSounds() {
  uint8_t none[4] = {};
  Audio_Load(none, sizeof(none), GameDataImage{none, sizeof(none)});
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
  Audio_PrepareSounds();
  if (size >= 8) {
    image = GuardedCopy(data, size);
    const uint32_t formSize = uint32_t(size - 8);
    std::memcpy(image.data() + 4, &formSize, 4);
    FreeSounds();
    GameData_FirstPass(image.data(), size);
    GameData_ProcessChunks(image.data(), size);
    Audio_PrepareSounds();
    for (int32_t i = 0; i < Audio_SoundCount(); ++i) Audio_GetSoundLength(i);
    const char* tags[] = {"enemy", "", nullptr};
    Tags_GetAssetIds(tags, -1, 3);
    Tags_AddToAsset(1, 1, tags, 3);
    Tags_RemoveFromAsset(1, 1, tags, 2);
    WalkRecords(image, size);
  }

  DebugInfo_Load(data, size);
  for (int32_t code = -1; code < 4; ++code) DebugInfo_FindForCode(code);

  // The sprites and sounds point into the image, which goes with this input.
  FreeSounds();
  Sprite_Shutdown();
  Shader_FreeAll();
  GameData_FreeLoadState();
  return 0;
}
