// Fuzz target: arbitrary bytes as a game data image (both passes, with the sprite, shader, effect
// type, sound and particle readers installed, the sounds made playable on the null audio device,
// systems made from the particle assets and updated, and every record walker) and as a debug file.
//
// Seeds: the target writes game data images made by the packer into the first corpus folder it is
// given (seed-<n>.win): sprites of every SPRT layout (basic and extended records, per-frame and
// shared masks, sprites' own sequences, skeleton blocks of every version), games with masks and
// shaders with uniform blocks, effect types (a broken description among them), WAVE sounds of several kinds, a room with a layer of every type
// (effect properties included), particle systems made by the packer from manifests (emitters of
// every mode, distribution and region shape, types with spawns on death and step), and sequences and
// curves (SEQN and ACRV: every track type, tags and links, owned and embedded curves, messages,
// moments and events), so a run starts from valid records of every layout those readers take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "anim/Particle_Main.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Load.h"
#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Function.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/skel_arm.h"
#include "audio/Audio_Main.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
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
#include "datapack/SoundWriter.h"
#include "draw/Background_Class.h"
#include "draw/Font_Main.h"
#include "draw/Sprite_Class.h"
#include "gfx/Function_Shader.h"
#include "platform/audio_device.h"
#include "room/Effect_Type.h"
#include "seed_folder.h"

namespace {

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

// A stand-in of the sequence reader: it reads every byte the SPRT reader hands it, so that a record
// said to lie in the chunk is read there. Skeleton blocks go to the skeleton runtime itself.
volatile uint32_t g_sink;
uint32_t Touch(const uint8_t* p, uint64_t n) {
  uint32_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) sum += p[i];
  return sum;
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
  EffectType_InstallLoader();
  Font_InstallLoader();
  Background_InstallLoader();
  Skeleton_InstallNeighbours();
  Particle_InstallReaders();
  g_SpriteNeighbours.readSequence = ReadSequence;
  // Sequences and curves are collector objects read by their own readers; the root of full
  // collections frees those of earlier inputs.
  GC_InitGlobals(0);
  Sequence_InstallLoader();
  // Sounds are read by the audio module and made playable (WAVE images parsed into buffers) on the
  // null output device.
  Audio_InstallLoader();
  plat::AudioDevice_SetOps(&plat::AudioDevice_NullOps());
  Options_Get().audioGroupsEnabled = true;
  Audio_Init();
  // The null device's mixing thread is joined before the process's statics go.
  std::atexit([] { Audio_Shutdown(); });
}

// Everything a loaded sprite hands out: frame entries of a few frames, the frame masks' bytes, and a
// skeleton's page textures and a posed instance of it.
void WalkSprites() {
  for (int32_t i = 0; i < Sprite_Count(); ++i) {
    const CSprite* s = Sprite_Data(i);
    if (s == nullptr) continue;
    Sprite_Find(Sprite_GetName(i));
    if (s->skeleton != nullptr) {
      for (int32_t n : {-1, 0, 1, 5}) g_sink = uint32_t(s->skeleton->GetAtlasPageTexture(n));
      CSkeletonInstance pose(s->skeleton);
      for (float frame : {0.0f, 7.0f, 29.0f, 3.0f}) pose.UpdatePose(frame, 10, 20, 1, -1, 30, nullptr, s);
    }
    for (int32_t frame : {-1, 0, 1, 7}) {
      if (const TPageEntry* e = s->FrameEntry(frame)) g_sink = Touch(reinterpret_cast<const uint8_t*>(e), 22);
      g_sink = uint32_t(s->GetFrameTPE(frame));
      if (const uint8_t* mask = s->GetFrameMask(frame)) g_sink = Touch(mask, uint64_t(s->MaskBytes()));
    }
  }
}

// Everything a loaded font and background hand out: glyphs (the fallback among them), their
// kerning pairs, widths; tileset frame tables.
void WalkFontsAndBackgrounds() {
  static const uint32_t kText[] = {'A', 'V', 0x25AF, 0x8001, 0x1F600, ' ', 0};
  for (int32_t i = 0; i < Font_SlotCount(); ++i) {
    CFontQV* f = Font_Data(i);
    if (f == nullptr) continue;
    Font_Find(Font_GetName(i));
    for (const uint32_t* c = kText; *c != 0; ++c)
      if (const FontGlyph* g = f->FindGlyph(*c)) {
        g_sink = Touch(reinterpret_cast<const uint8_t*>(g), 16 + uint64_t(g->kerningCount) * 4);
        CFontQV::FindKerning(g, 'A');
      }
    g_sink = uint32_t(f->TextWidth(kText, 1)) + uint32_t(Font_Truncate(f->TextWidthN(kText, 3, 1.5f))) +
             uint32_t(f->TextHeight());
    if (f->pageEntry != nullptr) g_sink = Touch(reinterpret_cast<const uint8_t*>(f->pageEntry), 22);
  }
  for (int32_t i = 0; i < Background_Count(); ++i) {
    const CBackground* b = Background_Data(i);
    if (b == nullptr) continue;
    Background_Find(Background_GetName(i));
    if (b->frames != nullptr) g_sink = Touch(b->frames, uint64_t(b->tileCount) * uint64_t(b->framesPerTile) * 4);
    g_sink = b->Frame(0) + b->Frame(int64_t(b->tileCount) * b->framesPerTile - 1);
    if (b->pageEntry != nullptr) g_sink = Touch(reinterpret_cast<const uint8_t*>(b->pageEntry), 22);
  }
}

void ClearFontsAndBackgrounds() {
  Font_Reset();
  Background_Clear();
}

// Systems made from the first particle assets as a room's layer would make them (bursts fired,
// streams set), updated a few frames (ageing, spawns on death and step, motion, colours); a type
// spawning its own kind is a reported error, which returns here.
void WalkParticles() {
  const bool suppressed = g_bErrorsSuppressed;
  g_bErrorsSuppressed = true;
  for (int32_t a = 0; a < ParticleAsset_Count() && a < 4; ++a) {
    const int32_t system = ParticleSystem_CreateFromAsset(a, -1, true, nullptr);
    for (int frame = 0; frame < 3; ++frame) ParticleSystem_Update(system);
    g_sink = uint32_t(ParticleSystem_CountParticles(system));
  }
  ParticleSystem_DestroyAll();
  g_bErrorsSuppressed = suppressed;
}

// The templates' names point into the image; their types and the assets go with them.
void FreeParticles() {
  ParticleSystem_DestroyAll();
  ParticleType_DestroyAll();
  ParticleAsset_FreeAll();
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
    game.effects = std::vector<std::optional<datapack::EffectTypeInfo>>{
        datapack::EffectTypeInfo{"fx", R"({"name": "fx", "type": "filter", "parameters": [{"name": "c", "type": "float", "elements": 3, "defaults": [1]}]})"},
        std::nullopt, datapack::EffectTypeInfo{"fx", R"({"name": "fx", "type": )"}};
    game.sounds = sounds;
    games.push_back(datapack::BuildGameData(game));
  }
  return games;
}

// Fonts of both record layouts with kerning, and backgrounds with tileset blocks of versions 1 and
// 2, in first- and second-generation games.
std::vector<std::vector<uint8_t>> FontAndBackgroundSeeds() {
  std::vector<std::vector<uint8_t>> games;
  for (const auto& [version, generation] : {std::pair{uint8_t(16), 1}, std::pair{uint8_t(17), 2}}) {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.gameName = "fuzz";
    header.version = version;
    header.secondGeneration = generation;
    datapack::WriteHeader(form.Add("GEN8"), header);
    datapack::TPageEntryInfo entry;
    entry.width = entry.height = entry.targetWidth = entry.targetHeight = entry.frameWidth = entry.frameHeight = 16;
    const std::vector<datapack::Label> entries = datapack::WriteTPageEntries(form.Add("TPAG"), {entry});
    datapack::FontInfo font;
    font.name = "fnt";
    font.faceName = "face";
    font.entry = 0;
    font.rangeWord = 0x03010020;
    font.sdfSpread = 4;
    datapack::FontGlyphInfo a{'A', 0, 0, 5, 7, 6, 0, {}};
    datapack::FontGlyphInfo v{'V', 6, 0, 5, 7, 6, 1, {{'A', -1}, {int16_t(0x8001), 2}}};
    datapack::FontGlyphInfo box{0x25AF, 12, 0, 3, 7, 4, 0, {}};
    font.glyphs = {a, v, box};
    datapack::WriteFonts(form.Add("FONT"), {font, std::nullopt, font}, version, entries);
    datapack::BackgroundInfo tiles;
    tiles.name = "tiles";
    tiles.entry = 0;
    tiles.tileWidth = tiles.tileHeight = 8;
    tiles.columns = 2;
    tiles.framesPerTile = 2;
    tiles.tileCount = 2;
    tiles.frames = {0, 1, 1, 0};
    datapack::BackgroundInfo old = tiles;
    old.blockVersion = 1;
    datapack::WriteBackgrounds(form.Add("BGND"), {tiles, std::nullopt, old}, generation >= 2, entries);
    form.AddStrings();
    games.push_back(form.Build());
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

// Particle systems as a manifest gives them: every emitter mode, distribution and region shape, a
// disabled emitter, stream numbers below zero, types that spawn another type on death and step and
// one that spawns its own, sprite frames, and a system drawn new to old; second generation and not.
constexpr const char* kParticleManifest = R"({
  "header": { "version": 17, "name": "gamedata_fuzz", "secondGeneration": %d },
  "particleSystems": [
    { "name": "ps_all", "origin": [10, -20], "emitters": [
      { "name": "burst", "mode": 1, "number": 40, "distribution": 0, "shape": 0,
        "region": { "x": 50, "y": 60, "width": 20, "height": 10 },
        "type": { "shape": 1, "life": [2, 6], "colours": [4278190335, 4278255360, 2147483903], "additive": true,
                  "scale": [1.5, 0.5], "size": [0.5, 1, -0.01, 0.2], "speed": [1, 3, 0.1, 0.5],
                  "gravity": [0.2, 270], "direction": [0, 360, 1, 2], "orientation": [0, 90, 1, 1],
                  "relative": true, "death": [3, 1], "step": [-2, 1] } },
      { "name": "stream", "mode": 0, "number": -3, "distribution": 1, "shape": 1,
        "region": { "x": 0, "y": 0, "width": 40, "height": 40 },
        "type": { "shape": 13, "life": [1, 3], "gravity": [-1, 90], "death": [-2147483648, 0] } },
      { "name": "diamond", "mode": 1, "number": 20, "distribution": 2, "shape": 2,
        "region": { "x": 5, "y": 5, "width": 8, "height": 30 },
        "type": { "shape": 4, "life": [3, 3], "step": [1, 2] } },
      { "name": "line", "enabled": false, "mode": 1, "number": 5, "distribution": 2, "shape": 3,
        "region": { "x": 0, "y": 0, "width": 100, "height": 2 } }
    ] },
    { "name": "ps_frames", "oldToNew": false, "emitters": [
      { "name": "sprite", "mode": 2, "number": 4, "shape": 3,
        "type": { "sprite": 0, "frame": 3, "animate": true, "stretch": true, "random": true, "life": [4, 8],
                  "death": [2, 0], "step": [1, 0] } }
    ] }
  ]
})";

std::vector<std::vector<uint8_t>> ParticleSeeds() {
  std::vector<std::vector<uint8_t>> games;
  for (int generation : {2, 0}) {
    char text[4096];
    std::snprintf(text, sizeof(text), kParticleManifest, generation);
    datapack::GameDescription game;
    std::string error;
    if (!datapack::ParseManifest(text, &game, &error)) {
      std::fprintf(stderr, "particle seed: %s\n", error.c_str());
      std::abort();
    }
    games.push_back(datapack::BuildGameData(game));
  }
  return games;
}

// Curves and sequences: every track type with its keys, tags and links, owned and embedded curves of
// every curve type, messages, moments and event entries (the SEQN and ACRV chunks).
constexpr const char* kSequenceSeed = R"({
  "header": { "version": 17, "name": "fuzz" },
  "animCurves": [
    { "name": "curve_a", "channels": [{ "name": "x", "points": [[0, 0], [0.5, 3], [1, 10]] }] },
    { "name": "curve_b", "channels": [{ "name": "y", "type": 2, "iterations": 4,
                                        "points": [[0, 1, 0, 0, 0.1, 0], [1, 2, -0.1, 0, 0, 0]] },
                                      { "name": "z", "type": 1, "points": [[0, 0], [0.3, 1], [1, 0]] }] }
  ],
  "sequences": [
    { "name": "seq_a", "length": 60, "playbackMode": 1, "playbackSpeed": 24, "playbackSpeedType": 1, "volume": 0.5,
      "messages": [{ "key": 59.9999, "length": 5, "channels": [{ "channel": 0, "messages": ["hello", "there"] }] }],
      "moments": [{ "key": 3, "channels": [{ "channel": 0, "function": "fuzz_function" }] }],
      "events": [{ "event": 3, "function": "fuzz_function" }, { "event": -1, "function": "fuzz_function" }, { "event": 1 }],
      "tracks": [
        { "type": "GraphicTrack", "name": "A", "traits": 5, "creationFlag": true, "tags": [{ "kind": "invisible" }, { "kind": "disable" }],
          "keyframes": [{ "key": 0, "length": 10, "stretch": true, "channels": [{ "channel": 0, "sprite": 2 }] }] },
        { "type": "RealTrack", "name": "rotation", "parameterKind": 8, "interpolation": 1,
          "curves": [{ "channels": [{ "name": "own", "points": [[0, 0], [1, 1]] }] }],
          "keyframes": [
            { "key": 0, "channels": [{ "channel": 0, "value": 1, "curve": "curve_b" }] },
            { "key": 5, "channels": [{ "channel": 1, "value": 3, "embeddedCurve": { "channels": [{ "name": "e", "points": [[0, 5], [1, 6]] }] } },
                                     { "channel": 2, "value": 4 }] }] },
        { "type": "GroupTrack", "name": "group", "tracks": [
            { "type": "BoolTrack", "name": "sub_a", "keyframes": [{ "key": 1, "channels": [{ "channel": 0, "value": 1 }] }] },
            { "type": "ClipMaskTrack", "name": "sub_b", "tracks": [{ "type": "ClipMask_Mask" }, { "type": "ClipMask_Subject" }] }] },
        { "type": "AudioTrack", "keyframes": [{ "key": 2, "channels": [{ "channel": 0, "sound": 4, "emitter": 5, "mode": 1 }] }] },
        { "type": "ColourTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "colour": 4278190335, "curve": "curve_a" }] }] },
        { "type": "StringTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": "words" }, { "channel": 1 }] }] },
        { "type": "SequenceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "sequence": "seq_b" }] }] },
        { "type": "SpriteFramesTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "image": 3 }] }] },
        { "type": "InstanceTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "object": 7 }] }] },
        { "type": "TextTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "text": "hi", "wrap": 2, "alignment": 513, "font": 1 }] }] },
        { "type": "ParticleTrack", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "particleSystem": 6 }] }] }
      ] },
    null,
    { "name": "seq_b", "tracks": [
        { "type": "RealTrack", "name": "first", "keyframes": [{ "key": 0, "channels": [{ "channel": 0, "value": 1 }] }] },
        { "type": "RealTrack", "name": "second", "tags": [{ "kind": "link", "track": 15 }],
          "keyframes": [{ "key": 1, "channels": [{ "channel": 0, "value": 2 }] }] }] }
  ]
})";

std::vector<uint8_t> SequenceSeedGame() {
  datapack::GameDescription game;
  std::string error;
  if (!datapack::ParseManifest(kSequenceSeed, &game, &error)) std::abort();
  return datapack::BuildGameData(game);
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
    s.sequence.emplace();
    s.sequence->name = "seq_sprite";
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
    // The skeleton kit's tests' arm: bones, region, mesh, box and clipping slots, skins, events.
    s.skeleton->json = skel_test::kArmSkeleton;
    s.skeleton->atlas = skel_test::kArmAtlas;
    if (version <= 1) {
      // A "RAW " page image of 2 x 2 pixels.
      s.skeleton->imageWidth = 128;
      s.skeleton->imageHeight = 64;
      s.skeleton->image = {'R', 'A', 'W', ' ', 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
      s.skeleton->image.resize(16 + 2 * 2 * 4, 0xFF);
    } else {
      s.skeleton->pages = {0, 1};
      s.skeleton->pageSizes = {{128, 64, 0}, {8, 8, 1}};
    }
    skeletons.push_back(s);
  }
  std::vector<std::vector<uint8_t>> seeds = {SeedGame(2, layouts), SeedGame(1, layouts), SeedGame(2, skeletons)};
  for (std::vector<uint8_t>& game : MaskAndShaderSeeds()) seeds.push_back(std::move(game));
  for (std::vector<uint8_t>& game : FontAndBackgroundSeeds()) seeds.push_back(std::move(game));
  seeds.push_back(LayerSeedGame());
  for (std::vector<uint8_t>& game : ParticleSeeds()) seeds.push_back(std::move(game));
  seeds.push_back(SequenceSeedGame());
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
    if (Sprite_Load(c.data, c.size, image)) WalkSprites();
    if (Font_Load(c.data, c.size, image)) WalkFontsAndBackgrounds();
    if (Background_Load(c.data, c.size, image)) WalkFontsAndBackgrounds();
    ClearFontsAndBackgrounds();
    Options_LoadChunk(c.data, c.size, image);
    Tags_LoadChunk(c.data, c.size, image);
    EffectType_Load(c.data, c.size, image);
    ParticleEmitter_Load(c.data, c.size, image);
    if (ParticleSystem_Load(c.data, c.size, image)) WalkParticles();
    FreeParticles();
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
  Audio_PrepareSounds();
  WalkParticles();
  // The sprite, font, background and particle tables point into the image they were read from
  // (the runner empties them before a load).
  WalkFontsAndBackgrounds();
  Sprite_Init();
  ClearFontsAndBackgrounds();
  FreeParticles();
  if (size >= 8) {
    image = GuardedCopy(data, size);
    const uint32_t formSize = uint32_t(size - 8);
    std::memcpy(image.data() + 4, &formSize, 4);
    FreeSounds();
    GameData_FirstPass(image.data(), size);
    if (GameData_ProcessChunks(image.data(), size)) WalkSprites();
    Audio_PrepareSounds();
    WalkParticles();
    FreeParticles();
    for (int32_t i = 0; i < Audio_SoundCount(); ++i) Audio_GetSoundLength(i);
    WalkFontsAndBackgrounds();
    ClearFontsAndBackgrounds();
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

  // The sprites, shaders, fonts, backgrounds and sounds point into the image, which goes with
  // this input.
  FreeSounds();
  ClearFontsAndBackgrounds();
  Sprite_Shutdown();
  Shader_FreeAll();
  EffectType_ClearRegistry();
  FreeParticles();
  // Sequences and curves go to the collector, which frees them now and then.
  Sequence_FreeAll();
  static int32_t inputs = 0;
  constexpr int32_t kInputsPerCollection = 64;  // a collection per input would dominate the run
  if (++inputs % kInputsPerCollection == 0) GC_Collect(4);
  GameData_FreeLoadState();
  return 0;
}
