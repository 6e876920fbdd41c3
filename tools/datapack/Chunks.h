// Chunks: the record writers of the header, strings, options, code and name chunks, languages, tags and the debug file.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "datapack/FormWriter.h"

namespace datapack {

// ---- Header (GEN8; the same words under GEN7 or GENL) -------------------------------------
// Which words are written follows the bytecode version, as the reader expects them.
struct HeaderInfo {
  uint8_t quiet = 0;
  uint8_t version = 15;
  std::string versionName;  // empty: 0
  std::string configName;   // empty: 0 (read as "Default")
  uint32_t lastInstanceId = 100000;
  uint32_t lastTileId = 10000000;
  uint32_t gameId = 0;
  std::string gameName;     // empty: 0
  int32_t secondGeneration = 2;  // word 11; below version 8 the room order count is written there instead
  uint32_t windowWidth = 800;    // version 8 on
  uint32_t windowHeight = 480;
  uint32_t windowFlags = 0;
  std::string displayName;       // version 10 on; empty: 0
  uint64_t unusedValue = 0;      // version 11 on
  uint64_t featureFlags = 0;     // version 12 on
  uint32_t word30 = 0;           // version 13 on
  uint32_t word31 = 0;           // version 14 on
  std::vector<uint32_t> roomOrder;
};
uint32_t RoomOrderWord(uint8_t version);
void WriteHeader(Chunk& chunk, const HeaderInfo& header);

// ---- Options (OPTN) --------------------------------------------------------------------------
namespace OptionBit {
constexpr uint32_t FullScreen = 0;
constexpr uint32_t AudioGroups = 2;
constexpr uint32_t ShowCursor = 4;
constexpr uint32_t AltEnterSwitch = 9;
constexpr uint32_t PauseInBackground = 15;
constexpr uint32_t ErrorsAbort = 21;
constexpr uint32_t CollisionCompatibility = 27;
constexpr uint32_t UnrestrictedFileAccess = 28;
constexpr uint32_t ArrayCopyOnWrite = 29;
}  // namespace OptionBit

struct OptionsInfo {
  bool newForm = true;
  uint32_t formVersion = 2;  // new form only
  // New form: the low half of the 64-bit option word. Old form: each bit that has a field is
  // written as that field's boolean; collision, file access and copy-on-write have none.
  uint64_t optionBits = (1u << OptionBit::ShowCursor) | (1u << OptionBit::AltEnterSwitch) |
                        (1u << OptionBit::ArrayCopyOnWrite);
  uint32_t windowColour = 0;  // 0xBBGGRR
  uint32_t storedNumber = 100;
  uint32_t storedNumber2 = 255;
  uint32_t storedNumber3 = 0;
  uint32_t storedFileOffset = 0;
  bool storedFlag = false;
  std::vector<std::pair<std::string, std::string>> constants;  // name, value (empty: 0)
};
void WriteOptions(Chunk& chunk, const OptionsInfo& options);

// ---- Languages (LANG) ------------------------------------------------------------------------
struct LanguageInfo {
  std::string name;
  std::string secondText;
  std::vector<std::string> texts;  // one per entry
};
struct LanguagesInfo {
  std::vector<std::string> entries;
  std::vector<LanguageInfo> languages;
};
void WriteLanguages(Chunk& chunk, const LanguagesInfo& languages);

// ---- Asset tags (TAGS) -----------------------------------------------------------------------
constexpr uint32_t AssetKey(int32_t type, int32_t index) { return (uint32_t(type) << 24) | (uint32_t(index) & 0xFFFFFFu); }
struct TaggedAsset {
  uint32_t key = 0;
  std::vector<std::string> tags;
};
struct TagsInfo {
  uint32_t version = 1;
  std::vector<std::string> tags;
  std::vector<TaggedAsset> assets;  // their tags should be texts of the tag list
};
void WriteTags(Chunk& chunk, const TagsInfo& tags);

// ---- Extensions (EXTN) -----------------------------------------------------------------------
// Texts are written as offsets of their characters (empty: 0); option values go in base64.
struct ExtensionFunctionInfo {
  std::string name;
  std::string externalName;
  int32_t id = -1;
  int32_t kind = 12;
  int32_t resultType = 2;
  std::vector<int32_t> argTypes;
};
struct ExtensionFileInfo {
  std::string name;
  int32_t kind = 1;
  std::string initFunction;
  std::string finalFunction;
  std::vector<ExtensionFunctionInfo> functions;
};
struct ExtensionOptionInfo {
  std::string name;
  int32_t type = 0;  // 0 bool, 1 real, 2 string
  std::string value;  // the plain text
};
struct ExtensionInfo {
  std::string name;
  std::string folder;
  std::string version;
  std::vector<ExtensionFileInfo> files;
  std::vector<ExtensionOptionInfo> options;
};
void WriteExtensions(Chunk& chunk, const std::vector<ExtensionInfo>& extensions);

// ---- Scripts (SCPT), global-init and game-end code ids (GLOB, QVEN) --------------------------
struct ScriptInfo {
  std::string name;
  uint32_t codeIndex = 0;
  bool constructor = false;
};
// An empty slot writes offset 0.
void WriteScripts(Chunk& chunk, const std::vector<std::optional<ScriptInfo>>& scripts);
void WriteCodeIds(Chunk& chunk, const std::vector<uint32_t>& ids);

// ---- Code, variable and function chunks (CODE, VARI, FUNC) -----------------------------------
// One entry's bytecode with the places that name variables and functions. A place is the
// index of an instruction word; the reader patches the operand word after it, except for
// functions in the new format, where it patches the instruction word itself.
struct Bytecode {
  struct Reference {
    uint32_t word;    // index of the instruction word
    uint32_t target;  // index into CodeInfo::variables or CodeInfo::functions
  };
  std::vector<uint32_t> words;
  std::vector<Reference> variableRefs;
  std::vector<Reference> functionRefs;
  // String operands (push.s): the operand word after the instruction becomes the STRG index of
  // strings[target].
  std::vector<Reference> stringRefs;
  std::vector<std::string> strings;

  uint32_t Emit(uint32_t word) {
    words.push_back(word);
    return uint32_t(words.size() - 1);
  }
  // Instruction word and operand word; the operand's top bits (access type) are kept, and
  // its low bits carry the chain link until the reader writes the variable id there.
  void EmitVariable(uint32_t instruction, uint32_t accessBits, uint32_t variable);
  // Instruction word and operand word for a call.
  void EmitCall(uint32_t instruction, uint32_t function);
};

struct CodeEntryInfo {
  std::string name;
  Bytecode code;
  uint16_t localCount = 0;
  uint16_t argumentCount = 0;  // low 13 bits of the argument word
  uint8_t argumentFlags = 0;   // top 3 bits
  int32_t parent = -1;         // new format: index of an entry whose bytecode this one shares
  uint32_t offsetInParent = 0;
};
struct VariableInfo {
  std::string name;
  int32_t instanceType = 0;
  int32_t variableId = 0;
};
struct CodeLocalsInfo {
  std::string codeName;
  std::vector<std::pair<uint32_t, std::string>> locals;  // local index, name
};
struct CodeInfo {
  bool newFormat = true;  // bytecode version 15 on
  std::vector<CodeEntryInfo> entries;
  uint32_t globalCount = 0;  // new-format VARI header
  uint32_t instanceCount = 0;
  uint32_t localMaximum = 0;
  std::vector<VariableInfo> variables;
  std::vector<std::string> functions;
  std::vector<CodeLocalsInfo> codeLocals;  // new format only
};
// Writes the three chunks together: the reference chains run through the CODE chunk. A VARI
// chunk with names or (new layout) counts is filled up to the size the runner reads.
void WriteCode(const CodeInfo& info, Chunk& code, Chunk& variables, Chunk& functions);

// ---- Objects (OBJT) --------------------------------------------------------------------------
struct ObjectEventInfo {
  int32_t type = 0;
  int32_t subtype = 0;     // the other object's index for a collision handler
  uint32_t codeIndex = 0;  // the compiled event entry run by the handler
  bool hasCode = true;     // false: an empty action list
};
struct ObjectPhysicsInfo {
  bool uses = false;
  bool sensor = false;
  int32_t shape = 0;
  float density = 0.5f;
  float restitution = 0.1f;
  int32_t group = 0;
  float linearDamping = 0.1f;
  float angularDamping = 0.1f;
  float friction = 0.2f;  // version 9 on
  bool awake = true;      // version 9 on
  bool kinematic = false; // version 9 on
  std::vector<std::pair<float, float>> vertices;
};
struct ObjectInfo {
  std::string name;
  int32_t sprite = -1;
  bool visible = true;
  bool managed = false;
  bool solid = false;
  int32_t depth = 0;
  bool persistent = false;
  int32_t parent = -1;
  int32_t mask = -1;
  ObjectPhysicsInfo physics;  // written from version 6 on
  std::vector<ObjectEventInfo> events;
};
// Offset 0 for an empty slot. The record layout follows the bytecode version; handlers are grouped by
// type into one event list per type up to the highest type used.
void WriteObjects(Chunk& chunk, const std::vector<std::optional<ObjectInfo>>& objects, uint8_t version);
// The event type of a manifest name ("Create", "Step", "Collision", ...), -1 when unknown.
int32_t EventTypeFromName(std::string_view name);

// ---- Timelines (TMLN) ------------------------------------------------------------------------
struct TimelineMomentInfo {
  int32_t time = 0;
  uint32_t codeIndex = 0;  // the compiled entry run by the moment
  bool hasCode = true;     // false: an empty action list
};
struct TimelineInfo {
  std::string name;
  std::vector<TimelineMomentInfo> moments;  // in ascending time
};
// Offset 0 for an empty slot; each moment's action list holds one action record, as event handlers do.
void WriteTimelines(Chunk& chunk, const std::vector<std::optional<TimelineInfo>>& timelines);
// ---- Animation curves (ACRV) and sequences (SEQN) ---------------------------------------------
struct CurvePointInfo {
  float x = 0, value = 0;
  float inX = 0, inY = 0, outX = 0, outY = 0;  // handles, as offsets from the point
};
struct CurveChannelInfo {
  std::string name;
  int32_t type = 0;  // 0 linear, 1 smooth, 2 cubic with handles
  int32_t iterations = 16;
  std::vector<CurvePointInfo> points;
};
struct AnimCurveInfo {
  std::string name;  // written for ACRV records only (a curve body has no name)
  std::vector<CurveChannelInfo> channels;
};
// One channel key. The fields a track type writes: graphic sprite index, instance object index,
// particle system index, sequence index, sprite-frames image index, bool value: `index`; audio:
// `index` (sound), `emitter`, `mode`; string: `text`; text: `text`, `wrap`, `alignment`, `index`
// (font); real: `value`, `curve` or `embeddedCurve`; colour: `colour`, `curve` or `embeddedCurve`;
// message keys: `messages`; moment keys: `function` (empty: no name).
struct SequenceKeyInfo {
  int32_t channel = 0;
  int32_t index = -1;
  int32_t emitter = -1, mode = 0;
  float value = 0;
  uint32_t colour = 0xFFFFFFFFu;
  std::string text;
  int32_t wrap = 0, alignment = 0;
  int32_t curve = -1;
  std::optional<AnimCurveInfo> embeddedCurve;
  std::vector<std::string> messages;
  std::string function;
};
struct SequenceKeyframeInfo {
  float key = 0, length = 1;
  bool stretch = false, disabled = false;
  std::vector<SequenceKeyInfo> channels;
};
struct SequenceTagInfo {
  uint32_t kind = 0;         // 0 link, 1 invisible, 2 disable
  int32_t linkedTrack = -1;  // link tags: the linked track's id (the chunk's tracks count from 0 in file order)
};
struct SequenceTrackInfo {
  std::string type;  // a type name of runner/anim/Sequence_Format.h ("RealTrack", ...)
  std::string name;
  int32_t parameterKind = 0, traits = 0;
  bool creationFlag = false;
  std::vector<SequenceTagInfo> tags;
  std::vector<AnimCurveInfo> ownedCurves;
  std::vector<SequenceTrackInfo> tracks;
  int32_t interpolation = 0;  // real and colour tracks
  std::vector<SequenceKeyframeInfo> keyframes;
};
struct SequenceEventInfo {
  int32_t event = -1;    // 0 create ... 6 async system
  std::string function;  // empty writes 0
};
struct SequenceInfo {
  std::string name;
  uint32_t playbackMode = 0;
  float playbackSpeed = 30;
  uint32_t playbackSpeedType = 0;
  float length = 0;
  int32_t xOrigin = 0, yOrigin = 0;
  float volume = 1;
  std::vector<SequenceKeyframeInfo> messages;
  std::vector<SequenceTrackInfo> tracks;
  std::vector<SequenceEventInfo> events;
  std::vector<SequenceKeyframeInfo> moments;
};
// The chunk must start at a file offset that is a multiple of 4 (the readers align keyframe blocks
// on the file): BuildGameData writes it before any chunk of raw bytes, and FormWriter checks it.
void WriteAnimCurves(Chunk& chunk, const std::vector<AnimCurveInfo>& curves);
// Offset 0 for an empty slot (a default sequence).
void WriteSequences(Chunk& chunk, const std::vector<std::optional<SequenceInfo>>& sequences);
// One sequence record at the chunk's end.
void WriteSequenceRecord(Chunk& chunk, const SequenceInfo& sequence);

// ---- Rooms (ROOM) ----------------------------------------------------------------------------
struct RoomBackgroundInfo {
  bool visible = false;
  bool foreground = false;
  int32_t index = -1;
  int32_t x = 0;
  int32_t y = 0;
  bool htiled = true;
  bool vtiled = true;
  int32_t hspeed = 0;
  int32_t vspeed = 0;
  bool stretch = false;
};
struct RoomViewInfo {
  bool visible = false;
  int32_t xview = 0, yview = 0, wview = 640, hview = 480;
  int32_t xport = 0, yport = 0, wport = 640, hport = 480;
  int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1;
  int32_t object = -1;
};
struct RoomInstanceInfo {
  int32_t x = 0;
  int32_t y = 0;
  int32_t object = -1;
  int32_t id = 0;
  int32_t creationCode = -1;  // code index, -1 for none
  float xscale = 1;
  float yscale = 1;
  float imageSpeed = 1;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;  // blend in the low 24 bits, alpha in the top byte
  float angle = 0;
  int32_t preCreationCode = -1;
};
struct RoomTileInfo {
  int32_t x = 0, y = 0, background = -1, left = 0, top = 0, width = 0, height = 0, depth = 0, id = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
};
// Room layers (room format 2 or more). Properties name the layer effect's parameters: type 0 float,
// 1 colour ("#AABBGGRR"), 2 text; an absent value writes offset 0.
struct RoomLayerPropertyInfo {
  int32_t type = 0;
  std::string name;
  std::optional<std::string> value;
};
struct RoomLayerBackgroundInfo {
  bool visible = true, foreground = false;
  int32_t sprite = -1;
  bool htiled = false, vtiled = false, stretch = false;
  uint32_t colour = 0xFFFFFFFF;  // blend in the low 24 bits, alpha in the top byte
  float imageIndex = 0, imageSpeed = 1;
  int32_t speedType = 0;
};
struct RoomLayerSpriteInfo {
  std::string name;
  int32_t sprite = -1, x = 0, y = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float imageIndex = 0, angle = 0;
};
struct RoomLayerSequenceInfo {
  std::string name;
  int32_t sequence = -1, x = 0, y = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float speedScale = 1;
  int32_t speedType = 0;
  float headPosition = 0, angle = 0;
};
struct RoomLayerParticleInfo {
  std::string name;
  int32_t system = -1, x = 0, y = 0;
  float xscale = 1, yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float angle = 0;
};
struct RoomLayerTilemapInfo {
  int32_t tileset = -1, width = 0, height = 0;
  std::vector<uint32_t> cells;  // width x height, row-major (written as given)
};
struct RoomLayerInfo {
  std::string name;
  int32_t id = 0;
  int32_t type = 2;  // 1 background, 2 instances, 3 assets, 4 tilemap, 6 effect
  int32_t depth = 0;
  float x = 0, y = 0, hspeed = 0, vspeed = 0;
  bool visible = true;
  bool effectEnabled = true;
  std::string effectType;  // empty: no effect
  std::vector<RoomLayerPropertyInfo> properties;
  RoomLayerBackgroundInfo background;
  std::vector<int32_t> instances;
  std::vector<RoomTileInfo> tiles;
  std::vector<RoomLayerSpriteInfo> sprites;
  std::vector<RoomLayerSequenceInfo> sequences;
  std::vector<RoomLayerParticleInfo> particles;
  RoomLayerTilemapInfo tilemap;
};
struct RoomInfo {
  std::string name;
  std::string caption;
  int32_t width = 640;
  int32_t height = 480;
  int32_t speed = 30;
  bool persistent = false;
  int32_t colour = 0xC0C0C0;
  bool showColour = true;
  int32_t creationCode = -1;
  bool enableViews = false;
  bool clearWindow = false;
  bool clearDisplay = true;  // written as the inverse "do not clear the display" flag
  int16_t format = 1;        // 2 or more: a layer list; 3 or more: a sequence list
  bool physics = false;
  float gravityX = 0;
  float gravityY = 10;
  float pixelsToMetres = 0.1f;
  std::vector<RoomBackgroundInfo> backgrounds;
  std::vector<RoomViewInfo> views;
  std::vector<RoomInstanceInfo> instances;
  std::vector<RoomTileInfo> tiles;
  std::vector<RoomLayerInfo> layers;  // format 2 or more
  std::vector<int32_t> sequences;     // format 3 or more: sequence indexes, each shown on the room's own layer
};
// Offset 0 for an empty slot.
void WriteRooms(Chunk& chunk, const std::vector<std::optional<RoomInfo>>& rooms);

// ---- Sprites (SPRT) --------------------------------------------------------------------------
// The skeleton block of a skeleton sprite.
struct SpriteSkeletonInfo {
  uint32_t version = 3;
  // Plain texts: they are stored scrambled (anim/SkeletonAnimation_Scramble.h).
  std::string json, atlas;
  std::vector<int32_t> pages;  // TPAG entry indexes, one per atlas page
  // Versions 2 and 3: {width, height, kept word} per page.
  std::vector<std::array<uint32_t, 3>> pageSizes;
  // Versions 0 and 1: the page image file with its kept word and size.
  uint32_t imageWord = 0, imageWidth = 0, imageHeight = 0;
  std::vector<uint8_t> image;
};

// A vector sprite block (the body of a vector sprite record, or a whole ".tds" file). Words as stored:
// colours 32-bit, matrices nine floats row by row, frame bounds in twentieths of a pixel.
struct VectorFillInfo {
  int32_t type = 1;  // 1 solid, 2 gradient, 3 bitmap; any other writes the type word alone
  uint32_t colour = 0;
  int32_t gradientKind = 0;  // 0 linear, 1 radial
  int32_t tpeIndex = -1;     // format 8 and later: the frame entry holding the gradient
  std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<std::pair<int32_t, uint32_t>> stops;  // ratio, colour
  int32_t bitmapKind = 0;
  int32_t bitmapId = 0;
};
struct VectorMeshInfo {
  std::array<int32_t, 3> styles{0, 0, -1};  // held, fill style index, line style index
  std::vector<float> fillPoints;            // x, y pairs
  std::vector<uint16_t> fillEdges, fillTriangles;
  std::vector<float> linePoints;
  std::vector<uint16_t> lineTriangles, fillAAPairs;
  std::vector<float> fillAAOffsets;
  std::vector<uint16_t> lineAAPairs;
  std::vector<float> lineAAOffsets;
};
struct VectorSubshapeInfo {
  std::vector<VectorFillInfo> fills;
  std::vector<uint32_t> lineColours;
  std::vector<VectorMeshInfo> meshes;
};
struct VectorItemInfo {
  int32_t type = 1;  // 1 shape, 2 bitmap; any other writes type and id alone
  int32_t id = 0;
  std::array<float, 4> bounds{};
  std::vector<VectorSubshapeInfo> subshapes;
  // Bitmap items: kind 0..9 and size; before format 8 the data, alpha and palette bytes follow,
  // from format 8 the index of a frame entry.
  int32_t bitmapKind = 6, bitmapWidth = 0, bitmapHeight = 0, tpeIndex = -1;
  std::vector<uint8_t> data, alpha, palette;
};
struct VectorInstanceInfo {
  int32_t present = 1, item = 0, depth = 1, clipDepth = 0;
  // Multipliers for blue, green, red and alpha (256 is 1), then addends in the same order.
  std::array<int32_t, 8> colour{256, 256, 256, 256, 0, 0, 0, 0};
  std::array<float, 4> held{};
  std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
};
struct VectorFrameInfo {
  std::array<float, 4> bounds{};  // left, right, top, bottom (twentieths of a pixel)
  std::vector<VectorInstanceInfo> instances;
};
struct VectorBlockInfo {
  uint32_t version = 4;  // 4 writes the plain head word (the JPEG tables' length)
  std::vector<uint8_t> jpegTables;
  std::vector<VectorItemInfo> items;
  uint32_t held = 0;
  std::array<float, 4> bounds{};  // left, right, top, bottom (twentieths of a pixel)
  int32_t width = 0, height = 0;
  std::vector<VectorFrameInfo> frames;
  std::vector<std::vector<uint8_t>> masks;  // run-length coded, as stored
};
std::vector<uint8_t> WriteVectorBlock(const VectorBlockInfo& block);
// Run-length codes a mask given as rows of '#' (set) and '.' (clear), rows joined without padding.
std::vector<uint8_t> PackVectorMask(const std::vector<std::string>& rows);

// Nine-slice settings of a sprite: slice sizes, the switch and the modes of the left, top, right,
// bottom and centre regions.
struct NineSliceInfo {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = false;
  std::array<int32_t, 5> modes{};
};

// The record words, the frame list and the packed collision masks. A frame names its page region
// by index into the TPAG entries; a sprite without frame entries writes empty frames (offset 0).
struct SpriteInfo {
  std::string name;
  int32_t width = 1;
  int32_t height = 1;
  int32_t bboxLeft = 0;  // inclusive frame pixels
  int32_t bboxTop = 0;
  int32_t bboxRight = 0;
  int32_t bboxBottom = 0;
  bool transparent = true;
  bool smooth = false;
  bool preload = true;
  int32_t bboxMode = 0;       // 0 automatic, 1 full image, 2 manual
  int32_t collisionKind = 1;  // 0 box, 1 precise, 2 rotated box, 3 skeleton bounds
  int32_t xOrigin = 0;
  int32_t yOrigin = 0;
  int32_t frameCount = 1;
  // Basic layout, second-generation data: word 56 is 0 and the frame count follows in a word of
  // its own (a count of 0 is always written so).
  bool countWord = false;
  std::vector<int32_t> frameEntries;  // empty, or frameCount indexes of TPAG entries
  // Each mask is height rows of (width + 7) / 8 bytes, leftmost pixel in bit 7; written as given.
  std::vector<std::vector<uint8_t>> masks;
  // Extended layout (frame-count word -1) with its version and type; the basic layout otherwise.
  bool extended = false;
  uint32_t layoutVersion = 1;
  int32_t type = 0;  // 0 bitmap, 1 vector, 2 skeleton
  float playbackSpeed = 30.0f;
  int32_t playbackSpeedType = 0;
  // Extended layout from version 2, second-generation data: the sprite's own sequence record (the
  // word, then the sequence), written after the body; none writes offset 0. The SPRT chunk then
  // must start word-aligned, as SEQN does.
  uint32_t sequenceWord = 1;
  std::optional<SequenceInfo> sequence;
  // The skeleton block of a skeleton sprite (an empty version 3 block when none is given).
  std::optional<SpriteSkeletonInfo> skeleton;
  // The vector body: its format word, from format 8 on the frame entries (TPAG indexes) the vector
  // data draws from, and the block (an empty block, no items or frames, when none is given).
  uint32_t vectorFormat = 4;
  std::vector<int32_t> vectorEntries;
  std::vector<uint8_t> vectorBlock;
  // Extended layout from version 3, second-generation data: the nine-slice record, written after the
  // body; none writes offset 0.
  std::optional<NineSliceInfo> nineSlice;
};
// Packs one mask from rows of '#' (solid) and '.' (clear).
std::vector<uint8_t> PackMask(const std::vector<std::string>& rows, int32_t width);
// secondGeneration: the header's word 11 is 2 or more (the frame count then has a word of its own).
// entries: the labels WriteTPageEntries gave, which frame entries index.
void WriteSprites(Chunk& chunk, const std::vector<std::optional<SpriteInfo>>& sprites, bool secondGeneration,
                  const std::vector<Label>& entries = {});

// ---- Texture pages (TXTR) and page entries (TPAG) ----------------------------------------------
struct TexturePageInfo {
  uint32_t flags = 0;        // bit 0: scale with the global texture scale
  uint32_t mipLevels = 0;
  uint32_t width = 0, height = 0;
  uint32_t indexWithinGroup = 0;
  std::vector<uint8_t> image;  // encoded image; empty: the page lives in a texture-group file
};
struct TPageEntryInfo {
  int16_t x = 0, y = 0, width = 0, height = 0;              // region on the page
  int16_t targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
  int16_t frameWidth = 0, frameHeight = 0;
  int16_t page = 0;  // index of the page record
};
// Entries go into TPAG, pages (with their images) into TXTR; TPAG must be added first. Gives
// each entry's place, for the records that point at it.
std::vector<Label> WriteTPageEntries(Chunk& tpag, const std::vector<TPageEntryInfo>& entries);
void WriteTexturePages(Chunk& txtr, const std::vector<TexturePageInfo>& pages);

// ---- Embedded images (EMBI) -------------------------------------------------------------------
struct EmbeddedImageInfo {
  std::string name;
  int32_t entry = -1;  // index of its TPAG entry; -1 writes offset 0
};
// Version 1 is the one the runner reads.
void WriteEmbeddedImages(Chunk& embi, const std::vector<EmbeddedImageInfo>& images, const std::vector<Label>& entries,
                         uint32_t version = 1);

// ---- Texture groups (TGIN) ---------------------------------------------------------------------
struct TextureGroupInfoRecord {
  std::string name;
  std::string directory;  // empty: none (written as 0)
  std::string extension;
  uint32_t loadType = 0;  // 0 inside the game data, 1 external files loaded on demand
  std::vector<uint32_t> textures;  // TXTR page indices
  std::vector<uint32_t> sprites, fonts, tilesets;  // asset indices
};
void WriteTextureGroups(Chunk& tgin, const std::vector<TextureGroupInfoRecord>& groups, uint32_t version = 1);

// ---- Paths (PATH) -----------------------------------------------------------------------------
struct PathPointInfo {
  float x = 0;
  float y = 0;
  float speed = 100;
};
struct PathInfo {
  std::string name;
  int32_t kind = 0;  // 0 straight, 1 smooth
  bool closed = false;
  int32_t precision = 4;
  std::vector<PathPointInfo> points;
};
// Offset 0 for an empty slot.
void WritePaths(Chunk& chunk, const std::vector<std::optional<PathInfo>>& paths);

// ---- Particle systems (PSEM, PSYS) -------------------------------------------------------------
// One emitter template with its particle type: one 192-byte PSEM entry.
struct ParticleEmitterInfo {
  std::string name;
  bool enabled = true;
  int32_t mode = 0;  // 0 stream, 1 burst
  int32_t number = 1;
  int32_t distribution = 0, shape = 0;
  float x = 0, y = 0, width = 0, height = 0;  // the region's centre and size
  int32_t sprite = -1, particleShape = 0;
  float frame = 0;
  bool animate = true, stretch = false, random = false;
  uint32_t colours[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};  // 0xAABBGGRR
  bool additive = false;
  float life[2] = {100, 100};
  float scale[2] = {1, 1};
  float size[4] = {1, 1, 0, 0};        // min, max, increment, wiggle
  float speed[4] = {0, 0, 0, 0};       // likewise
  float gravity[2] = {0, 270};         // amount, direction
  float direction[4] = {0, 0, 0, 0};   // min, max, increment, wiggle
  float orientation[4] = {0, 0, 0, 0};
  bool relative = false;
  int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};
struct ParticleSystemInfo {
  std::string name;
  int32_t xOrigin = 0, yOrigin = 0;
  bool oldToNew = true;  // written as draw order 0
  std::vector<ParticleEmitterInfo> emitters;
};
// PSEM holds every system's emitters in system order; PSYS lists each system's template indexes.
void WriteParticleEmitters(Chunk& psem, const std::vector<ParticleSystemInfo>& systems);
void WriteParticleSystems(Chunk& psys, const std::vector<ParticleSystemInfo>& systems);

// ---- Debug-information file (".tddebug") ----------------------------------------------------
struct DebugFileInfo {
  std::vector<uint32_t> entryIndexes;  // one per code index
  // Debug records: the words after the leading word count; nullopt writes offset 0.
  std::vector<std::optional<std::vector<uint32_t>>> records;
  // The source texts the records' line tables count into, one per record (missing or nullopt:
  // none). SCPT gives each code index its record's text; entries sharing a record share the text.
  std::vector<std::optional<std::string>> sources;
  // The creation-code names of the rooms' instances, in room order (the debugger shows them).
  std::vector<std::string> instanceCodeNames;
};
std::vector<uint8_t> BuildDebugFile(const DebugFileInfo& info);

}  // namespace datapack

namespace datapack {

// ---- Shaders (SHDR) --------------------------------------------------------------------------
// One compiled stage: its reflection tables and its GLSL 330 core source in the place of the
// compiled bytecode.
struct ShaderPartInfo {
  struct ConstantBuffer {
    std::string name;
    uint32_t slot = 0, size = 0;
  };
  struct Variable {
    std::string name;
    uint32_t buffer = 0, offset = 0, size = 0, type = 0, columns = 0, rows = 0, elements = 0;
  };
  struct Sampler {
    std::string name;
    uint32_t slot = 0;
  };
  struct Input {
    std::string semantic;
    uint32_t index = 0;
  };
  std::vector<ConstantBuffer> constantBuffers;
  std::vector<Variable> variables;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  std::string source;
};
struct ShaderInfo {
  std::string name;
  uint32_t type = 1;
  bool extended = false;           // bit 31 of the type word and the extension words
  uint32_t extensionVersion = 2;
  std::vector<std::string> attributes;
  std::optional<ShaderPartInfo> vertex, pixel;
  // A lone stage: the compiler's message in place of the part (used when the other is absent).
  std::optional<std::string> vertexMessage, pixelMessage;
};
// Absent entries write an offset of 0.
void WriteShaders(Chunk& chunk, const std::vector<std::optional<ShaderInfo>>& shaders);

// ---- Layer effect types (FEDS) -----------------------------------------------------------------
// A type's name and its JSON description (written as it is: a broken one reaches the runner).
// A filter type runs the shader named "<name>_shader"; an effect type the constructor script <name>.
struct EffectTypeInfo {
  std::string name;
  std::string description;
};
// u32 1, u32 count, count entry offsets (absent entries 0), then each entry's name and description
// string references.
void WriteEffects(Chunk& chunk, const std::vector<std::optional<EffectTypeInfo>>& effects);

}  // namespace datapack

namespace datapack {

// ---- Fonts (FONT) -----------------------------------------------------------------------------
struct FontGlyphInfo {
  uint16_t character = 0;
  int16_t x = 0, y = 0, w = 0, h = 0;  // the box on the font's page entry (entry-relative)
  int16_t shift = 0, offset = 0;
  std::vector<std::pair<int16_t, int16_t>> kerning;  // preceding character, amount; sorted
};
// The record in the layout of the bytecode version (17 on: the float size, ascender, SDF spread
// and line height words). The range word is written as given.
struct FontInfo {
  std::string name;
  std::string faceName;
  float size = 12;  // written as an int32 (truncated) before version 17
  bool bold = false, italic = false;
  uint32_t rangeWord = 32;  // bits 0-15 first, 16-23 charset, 24-31 antialias + 1
  uint32_t last = 127;
  int32_t entry = -1;  // index of its TPAG entry; -1 writes offset 0
  float xScale = 1, yScale = 1;
  int32_t ascenderOffset = 0, ascender = 0, sdfSpread = 0, lineHeight = 0;
  std::vector<FontGlyphInfo> glyphs;  // sorted by character
};
void WriteFonts(Chunk& chunk, const std::vector<std::optional<FontInfo>>& fonts, uint8_t version,
                const std::vector<Label>& entries = {});

// ---- Backgrounds and tilesets (BGND) ------------------------------------------------------------
struct BackgroundInfo {
  std::string name;
  bool transparent = false, smooth = false, preload = false;
  int32_t entry = -1;  // TPAG entry index; -1 writes offset 0
  // Second-generation data: the tileset block (version 2 on carries the fields below).
  int32_t blockVersion = 2;
  int32_t tileWidth = 0, tileHeight = 0, separatorX = 0, separatorY = 0, columns = 0;
  int32_t framesPerTile = 1, tileCount = 0;
  int64_t frameLengthUs = 0;
  std::vector<uint32_t> frames;  // tileCount x framesPerTile tile indexes
};
// secondGeneration: the block version word and the tileset block are written.
void WriteBackgrounds(Chunk& chunk, const std::vector<std::optional<BackgroundInfo>>& backgrounds,
                      bool secondGeneration, const std::vector<Label>& entries = {});

}  // namespace datapack
