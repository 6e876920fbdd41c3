// Fuzz target: arbitrary bytes as a game data image (both passes, with the sprite and shader
// readers installed, and every record walker) and as a debug file.
//
// Seeds: the target writes game data images made by the packer into the first corpus folder it is
// given (seed-<n>.win): sprites of every SPRT layout (basic and extended records, per-frame and
// shared masks, sprites' own sequences, skeleton blocks of every version), and games with masks and
// shaders with uniform blocks, and a room with a layer of every type (effect properties included), so
// a run starts from valid records of every layout those readers take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "datapack/FormWriter.h"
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

// Stand-ins of the skeleton runtime and the sequence reader: they read every byte the SPRT reader
// hands them, so that a block or record said to lie in the chunk is read there.
volatile uint32_t g_sink;
uint32_t Touch(const uint8_t* p, uint64_t n) {
  uint32_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}
CSkeletonSprite* ReadSkeleton(const SpriteSkeletonBlock& b, CSprite*) {
  g_sink = Touch(b.json, b.jsonLength) + Touch(b.atlas, b.atlasLength) + Touch(b.image, b.imageBytes) +
           Touch(b.pageSizes, uint64_t(b.pageCount) * 12);
  return nullptr;
}
CSequence* ReadSequence(const uint8_t* record, uint64_t bytes, float*, float*) {
  g_sink = Touch(record, bytes);
  return nullptr;
}

void Setup() {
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
  g_SpriteNeighbours.createSkeleton = ReadSkeleton;
  g_SpriteNeighbours.readSequence = ReadSequence;
}

// Everything a loaded sprite hands out: frame entries of a few frames and the frame masks' bytes.
void WalkSprites() {
  for (int32_t i = 0; i < Sprite_Count(); ++i) {
    const CSprite* s = Sprite_Data(i);
    if (s == nullptr) continue;
    Sprite_Find(Sprite_GetName(i));
    for (int32_t frame : {-1, 0, 1, 7}) {
      if (const TPageEntry* e = s->FrameEntry(frame)) g_sink = Touch(reinterpret_cast<const uint8_t*>(e), 22);
      g_sink = uint32_t(s->GetFrameTPE(frame));
      if (const uint8_t* mask = s->GetFrameMask(frame)) g_sink = Touch(mask, uint64_t(s->MaskBytes()));
    }
  }
}

// ---- seeds ----

datapack::SpriteInfo SeedSprite(const char* name, int32_t frames) {
  datapack::SpriteInfo s;
  s.name = name;
  s.width = 10;
  s.height = 6;
  s.bboxRight = 9;
  s.bboxBottom = 5;
  s.xOrigin = 5;
  s.yOrigin = 3;
  s.frameCount = frames;
  for (int32_t f = 0; f < frames; ++f) s.frameEntries.push_back(f % 2);
  return s;
}

std::vector<uint8_t> SeedGame(int32_t generation, const std::vector<std::optional<datapack::SpriteInfo>>& sprites) {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "fuzz";
  header.secondGeneration = generation;
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::TPageEntryInfo entry;
  entry.width = entry.height = entry.targetWidth = entry.targetHeight = 4;
  entry.frameWidth = 10;
  entry.frameHeight = 6;
  const std::vector<datapack::Label> entries = datapack::WriteTPageEntries(form.Add("TPAG"), {entry, entry});
  datapack::WriteSprites(form.Add("SPRT"), sprites, generation >= 2, entries);
  form.AddStrings();
  return form.Build();
}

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
std::vector<std::vector<uint8_t>> MaskAndShaderSeeds() {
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

// A room of every layer type, with an effect's properties (the ROOM chunk's layer records).
std::vector<uint8_t> LayerSeedGame() {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "fuzz";
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::RoomInfo room;
  room.name = "rm_layers";
  room.format = 2;
  room.instances.push_back({});
  room.instances.back().id = 100001;
  for (int32_t type : {1, 2, 3, 4, 5, 6}) {
    datapack::RoomLayerInfo l;
    l.name = "layer" + std::to_string(type);
    l.id = type;
    l.type = type;
    l.depth = type * 10;
    l.effectType = "_effect";
    l.properties = {{1, "colour", "#FF8040FF"}, {0, "amount", "0.5"}, {2, "texture", "noise.png"}};
    l.instances = {100001};
    l.tiles.push_back({});
    l.sprites.push_back({});
    l.sequences.push_back({});
    l.particles.push_back({});
    l.tilemap = {0, 2, 1, {1, 0x40000002}};
    room.layers.push_back(l);
  }
  datapack::WriteRooms(form.Add("ROOM"), {room});
  form.AddStrings();
  return form.Build();
}

std::vector<std::vector<uint8_t>> Seeds() {
  const std::vector<uint8_t> mask = datapack::PackMask({"#.#.#.#.#.", "..........", "##########", "#", "", "#########"}, 10);
  datapack::SpriteInfo basic = SeedSprite("spr_basic", 3);
  basic.masks = {mask, mask, mask};
  datapack::SpriteInfo counted = SeedSprite("spr_counted", 2);
  counted.countWord = true;
  counted.masks = {mask};
  std::vector<std::optional<datapack::SpriteInfo>> layouts = {basic, std::nullopt, counted};
  for (uint32_t version : {1u, 2u, 3u}) {
    datapack::SpriteInfo s = SeedSprite("spr_extended", 2);
    s.extended = true;
    s.layoutVersion = version;
    s.playbackSpeed = 12;
    s.playbackSpeedType = 1;
    s.sequence = {1, 0, 0, 0, 'q', 'v', 'l', 0};
    layouts.push_back(s);
  }
  std::vector<std::optional<datapack::SpriteInfo>> skeletons;
  for (uint32_t version : {0u, 1u, 2u, 3u}) {
    datapack::SpriteInfo s = SeedSprite("spr_skeleton", 0);
    s.extended = true;
    s.layoutVersion = 3;
    s.type = 2;
    s.skeleton.emplace();
    s.skeleton->version = version;
    s.skeleton->json = "{\"bones\":[]}";
    s.skeleton->atlas = "page.png";
    if (version <= 1) {
      s.skeleton->imageWidth = s.skeleton->imageHeight = 4;
      s.skeleton->image = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    } else {
      s.skeleton->pages = {0, 1};
      s.skeleton->pageSizes = {{4, 4, 0}, {8, 8, 1}};
    }
    skeletons.push_back(s);
  }
  std::vector<std::vector<uint8_t>> seeds = {SeedGame(2, layouts), SeedGame(1, layouts), SeedGame(2, skeletons)};
  for (std::vector<uint8_t>& game : MaskAndShaderSeeds()) seeds.push_back(std::move(game));
  seeds.push_back(LayerSeedGame());
  return seeds;
}

void WriteSeeds(const char* folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return;  // inputs named one by one: no corpus to seed
  const std::vector<std::vector<uint8_t>> seeds = Seeds();
  for (size_t k = 0; k < seeds.size(); ++k) {
    const fs::path path = fs::path(folder) / ("seed-" + std::to_string(k) + ".win");
    if (fs::exists(path)) continue;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(seeds[k].data(), 1, seeds[k].size(), f);
      std::fclose(f);
    }
  }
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
    if (Sprite_Load(c.data, c.size, image)) WalkSprites();
    Options_LoadChunk(c.data, c.size, image);
    Tags_LoadChunk(c.data, c.size, image);
    return true;
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Setup();
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) WriteSeeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As given, and with the FORM size made to match so that the chunk walk is reached. The second
  // pass runs even after a failed first one: it must be as safe on whatever state that left.
  std::vector<uint8_t> image = GuardedCopy(data, size);
  GameData_FirstPass(image.data(), size);
  GameData_ProcessChunks(image.data(), size);
  // The sprite table points into the image it was read from (the runner empties it before a load).
  Sprite_Init();
  if (size >= 8) {
    image = GuardedCopy(data, size);
    const uint32_t formSize = uint32_t(size - 8);
    std::memcpy(image.data() + 4, &formSize, 4);
    GameData_FirstPass(image.data(), size);
    if (GameData_ProcessChunks(image.data(), size)) WalkSprites();
    const char* tags[] = {"enemy", "", nullptr};
    Tags_GetAssetIds(tags, -1, 3);
    Tags_AddToAsset(1, 1, tags, 3);
    Tags_RemoveFromAsset(1, 1, tags, 2);
    Sprite_Init();
    WalkRecords(image, size);
    Sprite_Init();
  }

  DebugInfo_Load(data, size);
  for (int32_t code = -1; code < 4; ++code) DebugInfo_FindForCode(code);

  // The sprites and shaders point into the image, which goes with this input.
  Sprite_Shutdown();
  Shader_FreeAll();
  GameData_FreeLoadState();
  return 0;
}
