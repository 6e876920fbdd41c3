// Room_Layers: the layers of a room and their elements: the records and their pools, the id
// counters, the room's lookup maps, the depth order, the managed layers made for instances placed
// by depth, and the operations that create, find, move and remove layers and elements.
//
// Invariants between calls: a room's layers run from m_layers.first (smallest depth) to .last,
// each new layer after every layer of equal depth; inside a layer the instance elements of bound,
// active instances come first, then the other elements, then the instance elements of deactivated
// instances (drawing and the event passes stop at the first deactivated instance).
#pragma once
#include <cstdint>
#include <string>

#include "core/Object_Class.h"
#include "core/Value.h"
#include "objects/Instance_Lists.h"

class CInstance;
class CRoom;

enum LayerElementType : int32_t {
  eLayerElementType_Undefined = 0,
  eLayerElementType_Background = 1,
  eLayerElementType_Instance = 2,
  eLayerElementType_OldTilemap = 3,
  eLayerElementType_Sprite = 4,
  eLayerElementType_Tilemap = 5,
  eLayerElementType_ParticleSystem = 6,
  eLayerElementType_Tile = 7,
  eLayerElementType_Sequence = 8,
};

struct CLayer;

// The header common to every element.
struct CLayerElement {
  LayerElementType type = eLayerElementType_Undefined;
  int32_t id = -1;
  bool runtimeBuilt = false;
  const char* name = nullptr;  // shared, never owned
  CLayer* layer = nullptr;
  CLayerElement* next = nullptr;
  CLayerElement* prev = nullptr;
};

struct LayerBackground {
  bool visible = true;
  bool foreground = false;  // stored, copied and saved; read by nothing else
  int32_t spriteIndex = -1;
  bool hTiled = false;
  bool vTiled = false;
  float xScale = 1;
  float yScale = 1;
  bool stretch = false;
  int32_t blend = 0xFFFFFF;  // 0xBBGGRR
  float alpha = 1;
  float imageIndex = 0;
  float imageSpeed = 1;
  int32_t speedType = 0;  // 1 = frames per game frame, otherwise frames per second
};

struct CLayerBackgroundElement : CLayerElement {
  CLayerBackgroundElement() { type = eLayerElementType_Background; }
  LayerBackground* background = nullptr;  // owned
};

struct CLayerInstanceElement : CLayerElement {
  CLayerInstanceElement() { type = eLayerElementType_Instance; }
  int32_t instanceId = -1;
  CInstance* instance = nullptr;  // bound when the run-time data is built
};

// One tile of an old tilemap (also the room's own tile list).
struct LegacyTile {
  float x = 0, y = 0;
  int32_t backgroundIndex = -1;
  int32_t left = 0, top = 0, width = 0, height = 0;
  float depth = 0;
  int32_t tileId = -1;
  float xScale = 1, yScale = 1;
  int32_t blend = 0xFFFFFF;
  float alpha = 1;
  bool visible = true;
};

constexpr int32_t kOldTileBlockSize = 32;  // tiles per block of an old tilemap
struct OldTileBlock {
  LegacyTile tiles[kOldTileBlockSize];
  int32_t used = 0;
  OldTileBlock* next = nullptr;
  OldTileBlock* prev = nullptr;
};

// A tile of an old tilemap as the game data lays it out: x, y, background, left, top, width,
// height, depth, id, x scale, y scale, colour (alpha in the top byte).
struct OldTileRecord {
  int32_t x, y, backgroundIndex, left, top, width, height, depth, id;
  float xScale, yScale;
  uint32_t colour;
};

struct CLayerOldTilemapElement : CLayerElement {
  CLayerOldTilemapElement() { type = eLayerElementType_OldTilemap; }
  OldTileRecord* tiles = nullptr;  // owned
  int32_t tileArrayCount = 0;      // records in `tiles`
  int32_t tileCount = 0;
  OldTileBlock* firstBlock = nullptr;
  OldTileBlock* lastBlock = nullptr;
  int32_t blockCount = 0;
};

struct CLayerSpriteElement : CLayerElement {
  CLayerSpriteElement() { type = eLayerElementType_Sprite; }
  int32_t spriteIndex = -1;
  float sequenceHead = 0;
  float sequenceHeadDir = 1;
  float imageIndex = 0;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float xScale = 1, yScale = 1;
  float angle = 0;
  int32_t blend = int32_t(0xFFFFFFFF);
  float alpha = 1;
  float x = 0, y = 0;
};

// Tilemap cell bits: the tile index, and mirror, flip and rotate.
constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kTileMirror = 0x10000000;
constexpr uint32_t kTileFlip = 0x20000000;
constexpr uint32_t kTileRotate = 0x40000000;
constexpr uint32_t kTileDefaultMask = 0x7FFFFFFF;
// The most cells a tilemap made or resized at run time may have (64 MB of cells).
constexpr int64_t kTilemapMaxCells = int64_t(1) << 24;

struct CLayerTilemapElement : CLayerElement {
  CLayerTilemapElement() { type = eLayerElementType_Tilemap; }
  int32_t tilesetIndex = -1;
  float x = 0, y = 0;
  int32_t width = 0, height = 0;  // in cells
  float frame = 0;
  uint32_t* cells = nullptr;  // row-major; owned unless cellsInGameData
  bool cellsInGameData = false;
  uint32_t mask = kTileDefaultMask;
  // New size in cells (below 1 becomes 1); the overlapping cells are kept, new ones are 0.
  void Resize(int32_t newWidth, int32_t newHeight);
};

struct CLayerParticleElement : CLayerElement {
  CLayerParticleElement() { type = eLayerElementType_ParticleSystem; }
  int32_t systemId = -1;
  int32_t assetIndex = -1;
  float xScale = 1, yScale = 1;
  float angle = 0;
  int32_t blend = 0xFFFFFF;
  float alpha = 1;
  float x = 0, y = 0;
};

struct CLayerTileElement : CLayerElement {
  CLayerTileElement() { type = eLayerElementType_Tile; }
  bool visible = false;
  int32_t spriteIndex = -1;
  float x = 0, y = 0;
  int32_t width = 0, height = 0;
  float xScale = 1, yScale = 1;
  float unused = 0;
  int32_t blend = int32_t(0xFFFFFFFF);
  float alpha = 1;
  int32_t left = 0, top = 0;
};

struct CLayerSequenceElement : CLayerElement {
  CLayerSequenceElement() { type = eLayerElementType_Sequence; }
  int32_t sequenceIndex = -1;
  int32_t instanceId = -1;
  float speedScale = 1;
  int32_t speedType = 0;
  float xScale = 1, yScale = 1;
  float angle = 0;
  int32_t blend = int32_t(0xFFFFFFFF);
  float alpha = 1;
  float x = 0, y = 0;
  float headPosition = 0;
  int32_t changedFlags = 0;
};

// A named parameter of a layer's effect: kind 1 float values, 2 int32, 3 bool (one byte each),
// 4 text (each owned).
struct LayerEffectParam {
  char* name = nullptr;
  int32_t kind = 0;
  int32_t valueCount = 0;
  void* values = nullptr;
};

struct LayerEffectInfo {
  char* effectType = nullptr;
  int32_t paramCount = 0;
  LayerEffectParam* params = nullptr;
  bool layerScoped = true;  // false for an effect layer, whose effect covers everything below it
};
void LayerEffectInfo_Free(LayerEffectInfo* info);

struct LayerElementList {
  CLayerElement* first = nullptr;
  CLayerElement* last = nullptr;
  int32_t count = 0;
};

class Layer_GCProxy;

struct CLayer {
  int32_t id = -1;
  int32_t depth = 0;
  float xOffset = 0, yOffset = 0;
  float hSpeed = 0, vSpeed = 0;
  bool visible = true;
  bool deleting = false;
  bool dynamic = false;
  const char* name = nullptr;
  bool ownsName = false;  // names that lie in the game data are shared
  RValue beginScript;     // script index (-1 = none) or a method
  RValue endScript;
  bool effectEnabled = true;
  bool effectToBeEnabled = true;
  RValue effect;
  LayerEffectInfo* effectInfo = nullptr;  // owned
  int32_t shaderId = -1;
  LayerElementList elements;
  CLayer* next = nullptr;
  CLayer* prev = nullptr;
  Layer_GCProxy* gcProxy = nullptr;  // made on demand (below)

  CLayer();
  bool HasBeginScript() const;
  bool HasEndScript() const;
  // Stores a begin or end script value (checked by the caller); a struct or method value gives the
  // layer its collector proxy first.
  void SetScript(RValue CLayer::*field, const RValue* value);
  // Stores the layer's effect value; a struct gives the layer its collector proxy first.
  void SetEffect(const RValue* value);
};

// Keeps a layer's struct and method scripts and its effect alive for the collector: it lives in
// the engine-held container until the layer's owned data is freed (Layer_FreeGCProxy); then it
// walks nothing and the collector frees it.
class Layer_GCProxy : public TdObjectBase {
 public:
  explicit Layer_GCProxy(CLayer* layer);
  ~Layer_GCProxy() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  CLayer* m_layer;
};
void Layer_FreeGCProxy(CLayer* layer);

// ---- pools, ids ----
// Fills the pools with their first batches and sets the global tile mask; once before the first
// room's layers are read (later calls only reset the tile mask).
void Layer_InitPools();
CLayer* Layer_NewLayer();  // a fresh record from the pool, not in any room
CLayerElement* Layer_NewElement(LayerElementType type);  // null for a type outside 1..8
// Returns a layer's record (its elements and owned data freed) or an element's to its pool.
void Layer_FreeLayerRecord(CLayer* layer);
void Layer_FreeElementRecord(CLayerElement* element);
// The element ids: one counter for the whole game, never reused.
int32_t Layer_NextElementId();
// A new layer id: one more than the ids given so far and the highest loaded one.
int32_t Layer_NextLayerId();
void Layer_SetMaxLoadedId(int32_t id);
// Counters back to the start of a game (tests and restarts of the runner); the target room stays.
// The lines said once are forgotten with them: ids and names start again.
void Layer_ResetIds();
// A line on the debug console, said once per game: a script that asks for a missing layer or
// tilemap every step gets one line, not one a step.
void Layer_SayOnce(const std::string& line);
extern uint32_t g_TileGlobalMask;

// ---- lookups ----
CLayer* Layer_Find(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layer = nullptr);
int32_t Layer_FindInstanceLayerID(CRoom* room, int32_t instanceId);
// The instance element recorded for the instance id; null when none.
CLayerElement* Layer_FindElementOfInstance(CRoom* room, int32_t instanceId);
// The room index that layer builtins address, -1 for the current room (Layer_SetTargetRoom sets it).
extern int32_t g_LayerTargetRoom;
// The target room when it exists (running, else stored), else the current room.
CRoom* Layer_FindTargetRoom();
// The room that layer builtins address: the chosen target room when it exists, else the current.
// Every layer builtin asks, and mostly no target is chosen: that test is inline.
inline CRoom* Layer_GetTargetRoom() { return g_LayerTargetRoom == -1 ? Run_Room : Layer_FindTargetRoom(); }
void Layer_SetTargetRoom(int32_t roomIndex);
inline int32_t Layer_GetTargetRoomIndex() { return g_LayerTargetRoom; }  // -1: the current room

// ---- creation and insertion ----
// Links a layer into the depth list (after every layer of equal depth) and the id map.
void Layer_LinkIntoRoom(CRoom* room, CLayer* layer);
// Appends a layer at the end of the depth list (copies keep their asset's order) and the id map.
void Layer_AppendToRoom(CRoom* room, CLayer* layer);
// Moves an element of the layer to the end of its list.
void Layer_MoveElementToEnd(CLayer* layer, CLayerElement* element);
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);
CLayer* Layer_CreateManaged(CRoom* room, int32_t depth);
// Gives the layer an owned copy of the name in place of the one it has.
void Layer_SetName(CLayer* layer, const char* name);
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append);
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool build);
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool build, bool managedOnly);

// ---- instances ----
void Layer_AssignInstance(CRoom* room, CInstance* instance);
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_SyncInstanceDepth(CRoom* room, CInstance* instance);
void Layer_ReinsertInstanceElement(CRoom* room, CInstance* instance);

// ---- removal and depth ----
void Layer_RemoveElement(CRoom* room, int32_t elementId, bool destroyEmptyManaged, bool destroyInstance);
void Layer_RemoveElementRecord(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
void Layer_Destroy(CRoom* room, int32_t layerId);
void Layer_DestroyAll(CRoom* room);
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool mergeManaged);
// Moves an element onto another layer of the room (the old layer stays, even when left empty); a
// bound instance follows with its layer id, keeping its depth, at the front of the new layer's list
// (its back when deactivated).
void Layer_MoveElementToLayer(CRoom* room, CLayerElement* element, CLayer* target);

// ---- run-time data ----
void Layer_BuildElementRuntime(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_FreeElementRuntime(CRoom* room, CLayerElement* element);
void Layer_BuildOldTileBlocks(CRoom* room, CLayer* layer, CLayerOldTilemapElement* element);

// What the layer_sequence_* builtins read of a playing sequence instance.
struct LayerSequenceState {
  float headPosition = 0;
  float previousHeadPosition = 0;
  float headDirection = 1;
  float speedScale = 1;
  bool paused = false;
  bool finished = false;
  bool hasSequence = false;  // whether the instance's sequence exists; length is its length then
  float length = 0;
};

// The sequence instances as the layer_sequence_* builtins reach them, by instance id.
struct LayerSequenceInstances {
  // The sequence an argument names: a sequence struct, a name compared exactly (the first in table
  // order), else an index; -1 for none.
  int32_t (*sequenceFromArgument)(const RValue* arg);
  // The state of the instance; false when there is none.
  bool (*find)(int32_t instanceId, LayerSequenceState* out);
  // The head and the previous step's head both become head.
  void (*setHead)(int32_t instanceId, float head);
  void (*setDirection)(int32_t instanceId, float direction);
  void (*setSpeedScale)(int32_t instanceId, float scale);
  void (*pause)(int32_t instanceId);
  // Resumes a paused instance; a finished one restarts from the end it plays away from.
  void (*play)(int32_t instanceId);
  // The instance, and its sequence, as struct values; false (out untouched) when missing.
  bool (*instanceValue)(int32_t instanceId, RValue* out);
  bool (*sequenceValue)(int32_t instanceId, RValue* out);
  // Runs an event member of the instance's sequence for it (kind 1: "event_destroy").
  void (*callEvent)(int32_t instanceId, int32_t kind);
};

// What layers need of their neighbours: instance destruction (the frame loop's commands), and the
// particle systems and sequences of the animation subsystem. The runner's start-up fills
// destroyInstance, createParticleSystem from the particle module (Particle_Install), and the
// sequence entries from the sequence playback (Sequence_InstallPlayback).
struct LayerNeighbours {
  void (*destroyInstance)(int32_t instanceId);
  // A particle system made from the asset for the element; its id, or -1.
  int32_t (*createParticleSystem)(int32_t assetIndex, CLayerParticleElement* element);
  // A sequence instance for the element (with the element's head and speed scale, listed in the
  // room's sequence elements, its "event_create" run); its id, or -1 when none could be made.
  int32_t (*createSequenceInstance)(CRoom* room, CLayerSequenceElement* element);
  // The clean-up event and destruction of the element's sequence instance (out of the room's list).
  void (*freeSequenceInstance)(CRoom* room, CLayerSequenceElement* element);
  // A sprite whose frames come from a sequence: the keys of its sprite-frames track (0 for any other
  // sprite), and the time and length of key k (0 <= k < count).
  int32_t (*spriteFrameKeyCount)(int32_t sprite);
  void (*spriteFrameKey)(int32_t sprite, int32_t key, float* time, float* length);
  // One update of a sprite element whose sprite is played by its own sequence: the head moved on by
  // the sequence's speed x speed (per game frame, or per second over fps) and wrapped, frame the
  // image at the new head (-1 where no key covers it), the messages crossed queued under the element's
  // id; false, with nothing changed, for any other sprite.
  bool (*stepSpriteSequence)(int32_t sprite, float speed, double fps, int32_t elementId, float* head, float* direction,
                             float* frame, bool* wrapped);
  // A room record's own sequence list (room format 3): the sequences it names shown on a layer of
  // the room, read with the room (nothing by default).
  void (*addRoomSequences)(CRoom* room, const int32_t* sequences, int32_t count);
  LayerSequenceInstances sequences;
};
extern LayerNeighbours g_LayerNeighbours;
const LayerNeighbours& LayerNeighbours_Defaults();
