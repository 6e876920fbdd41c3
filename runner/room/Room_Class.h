// Room_Class: CRoom, a room both as the asset read from the ROOM chunk and as the running copy made
// when the room is entered: its settings, legacy views and backgrounds, the instance and tile
// entries of its record, its run-time tiles and its two instance lists.
//
// Invariants between calls:
// - every instance of a room's active list has the 0x80000 (parked) flag clear, every instance of
//   its deactivated list has it set; an instance is in at most one list of one room;
// - a listed or carried instance is in the collector's object container; it leaves the container when
//   it is handed to the collector or freed;
// - the counts are the lengths of the lists.
#pragma once
#include <cstdint>
#include <vector>

#include "data/GameData_Image.h"

class CCode;
class CInstance;
class CPhysicsWorld;
class CRoom;
class IBuffer;
struct CLayer;
struct CLayerElement;
struct RoomLayerMaps;

// The room's layers in depth order: first is the nearest (smallest depth), last the deepest.
struct RoomLayerList {
  CLayer* first = nullptr;
  CLayer* last = nullptr;
  int32_t count = 0;
};

constexpr int32_t kRoomViews = 8;
constexpr int32_t kRoomBackgrounds = 8;

// One of the room's eight legacy background slots.
struct CRoomBackground {
  bool visible = false;
  bool foreground = false;
  int32_t index = -1;
  float x = 0;
  float y = 0;
  bool htiled = true;
  bool vtiled = true;
  float hspeed = 0;
  float vspeed = 0;
  float xscale = 1;
  float yscale = 1;
  int32_t blend = 0xFFFFFF;
  float alpha = 1;
};

// One of the room's eight views.
struct CView {
  bool visible = false;
  float xview = 0;
  float yview = 0;
  float wview = 640;
  float hview = 480;
  int32_t xport = 0;
  int32_t yport = 0;
  int32_t wport = 640;
  int32_t hport = 480;
  float angle = 0;
  int32_t hborder = 32;
  int32_t vborder = 32;
  int32_t hspeed = -1;
  int32_t vspeed = -1;
  int32_t object = -1;
  int32_t surfaceId = -1;
  int32_t cameraId = -1;
};

// A legacy tile of a running room.
struct RTile {
  float x = 0;
  float y = 0;
  int32_t background = -1;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  float depth = 0;
  int32_t id = 0;
  float xscale = 1;
  float yscale = 1;
  int32_t blend = 0xFFFFFF;
  float alpha = 1;
  bool visible = true;
};

// An instance entry of the room record. The two code fields hold code-table positions once loaded
// (-1 or a position whose entry is null: no code).
struct RoomInstanceEntry {
  int32_t x = 0;
  int32_t y = 0;
  int32_t objectIndex = -1;
  int32_t id = 0;
  int32_t creationCode = -1;
  float xscale = 1;
  float yscale = 1;
  float imageSpeed = 1;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;  // blend in the low 24 bits, alpha in the top byte
  float angle = 0;
  int32_t preCreationCode = -1;
};

// A tile entry of the room record.
struct RoomTileEntry {
  int32_t x = 0;
  int32_t y = 0;
  int32_t background = -1;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  int32_t id = 0;
  float xscale = 1;
  float yscale = 1;
  uint32_t colour = 0xFFFFFFFF;
};

// A room's list of instances, linked through the instances' room links; appended at the tail.
// A room's physics world (made, copied and destroyed by physics, which fills these at start-up;
// until then no room gets a world).
struct RoomPhysicsNeighbours {
  // From the room's physics block, stepping at the update speed given.
  CPhysicsWorld* (*createWorld)(const CRoom* room, int32_t updateSpeed);
  CPhysicsWorld* (*copyWorld)(const CPhysicsWorld* source);
  void (*destroyWorld)(CPhysicsWorld* world);  // called with the world's room current
};
extern RoomPhysicsNeighbours g_RoomPhysicsNeighbours;
const RoomPhysicsNeighbours& RoomPhysicsNeighbours_Defaults();

struct RoomInstanceList {
  CInstance* m_pFirst = nullptr;
  CInstance* m_pLast = nullptr;
  int32_t m_Count = 0;

  void Append(CInstance* instance);
  void Unlink(CInstance* instance);  // the instance must be in this list
};

class CRoom {
 public:
  CRoom();
  ~CRoom();  // the room teardown
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  // Defaults; empties both instance lists (freeing their instances), the ids and the tiles.
  void Clear();
  void DestroyPhysicsWorld();  // with this room current meanwhile; the instances lose their bodies
  // Reads a room record (the record lies inside the chunk's image); false with a load error for a
  // damaged record.
  bool LoadFromGameData(const ChunkData& chunk, uint8_t* record);
  // The running copy (or a duplicate) of `source`.
  static void CopyFrom(CRoom* target, const CRoom* source, bool clearFirst, bool createInstances);

  // ---- instance lists ----
  // A new instance with the next instance id, appended to the active list.
  CInstance* AddInstance(float x, float y, int32_t objectIndex);
  CInstance* AddInstanceAtDepth(float x, float y, float depth, int32_t objectIndex);
  // An existing instance (instance_copy) appended to the active list.
  void AppendInstance(CInstance* instance);
  // Appends an instance entry to the record (used when the room is next entered); the new id.
  int32_t AddInstanceRecord(float x, float y, int32_t objectIndex);
  void ClearInstanceRecords();
  // Takes an instance out of the room without freeing it; with handOver it also leaves the
  // collector's container (the collector frees it once nothing holds it).
  void RemoveInstance(CInstance* instance, bool handOver);
  // A persistent instance leaving with the room's end: out of the room and its object's lists (also
  // when the collector does not run, so that its return never lists it twice), still bound to its
  // object and kept alive by the collector's container.
  void DetachInstance(CInstance* instance);
  // Frees the instances flagged removed (after the passes); the collision tree is rebuilt rather
  // than edited when more than kTreeRebuildThreshold go at once.
  void RemoveDestroyedInstances(bool atRoomEnd);
  // Moves instances between the lists by their deactivated flag.
  void ApplyActivation();
  void ClearActive();
  void ClearDeactivated();
  // A record of its own for a room made by room_add.
  void InitEmptyRecord();

  // ---- saved games ----
  // False (after reporting) when the room cannot be saved; nothing is written then.
  bool Serialise(IBuffer* buffer) const;
  // Reads a room block into this fresh room; false when the block is damaged (counts that the
  // remaining bytes cannot hold).
  bool Deserialise(IBuffer* buffer, bool registerInstances);
  // Walks one room block without building anything; false when it is damaged or runs out.
  static bool CheckSaved(IBuffer* buffer);

  char* m_caption = nullptr;
  int32_t m_speed = 30;
  int32_t m_width = 640;
  int32_t m_height = 480;
  bool m_persistent = false;
  int32_t m_colour = 0xC0C0C0;
  bool m_showColour = true;
  CRoomBackground m_backgrounds[kRoomBackgrounds];
  bool m_enableViews = false;
  bool m_clearWindow = false;
  bool m_clearDisplay = false;
  CView m_views[kRoomViews];
  char* m_creationCodeName = nullptr;
  CCode* m_pCreationCode = nullptr;
  bool m_ownsCreationCode = false;
  bool m_physics = false;
  int32_t m_gravityX = 0;
  int32_t m_gravityY = 0;
  float m_pixelsToMetres = 0.1f;
  int32_t m_roomFormat = 1;
  RoomInstanceList m_Active;
  RoomInstanceList m_Deactive;
  std::vector<int32_t> m_effectLayers;
  CPhysicsWorld* m_pPhysicsWorld = nullptr;  // made when the physics block is enabled
  std::vector<RTile> m_tiles;
  std::vector<int32_t> m_instanceIds;  // ids created from the record when the room started
  std::vector<RoomInstanceEntry> m_instanceEntries;
  std::vector<RoomTileEntry> m_tileEntries;
  char* m_name = nullptr;
  bool m_duplicated = false;
  // Layers (room/Room_Layers.h): the depth list, the id maps of layers, elements and instance
  // elements (made on first use, freed by Layer_DestroyAll) and the last element found.
  RoomLayerList m_layers;
  RoomLayerMaps* m_pLayerMaps = nullptr;
  CLayerElement* m_lastElement = nullptr;

  void AddEffectLayer(int32_t layerId);
  void RemoveEffectLayer(int32_t layerId);
  void ClearEffectLayers() { m_effectLayers.clear(); }
  // The ids of the room's sequence elements that have an instance, in the order they got it: the
  // sequence passes visit them in this order.
  std::vector<int32_t> m_sequenceElements;
  void AddSequenceElement(int32_t elementId);
  void RemoveSequenceElement(int32_t elementId);

 private:
  void Link(CInstance* instance);  // container, active list, id map, collision tree
};

// Above this many removals in one batch the collision tree is discarded and rebuilt.
constexpr int32_t kTreeRebuildThreshold = 250;

// Flags an instance removed (after its last events) and counts it for RemoveDestroyedInstances.
void Room_MarkRemoved(CInstance* instance);
// Frees an instance at once: out of the pending lists, the container and the collector's tables.
void Room_FreeInstanceNow(CInstance* instance);

// Instances flagged removed but not yet freed, and instances marked for deferred destruction.
extern int32_t g_RemovedInstanceCount;
extern int32_t g_MarkedInstanceCount;

// The instance id counter (the header's last instance id; each new instance takes the next).
extern int32_t g_RoomMaxId;
extern int32_t g_RoomMaxTileId;
