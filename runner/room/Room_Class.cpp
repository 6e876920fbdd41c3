// Room_Class: reading a room record, the running copy, the instance lists with activation and
// batched removal, and the room block of saved games.
#include "room/Room_Class.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "room/Camera_Class.h"
#include "room/Room_Layers.h"
#include "room/Room_LayersRoom.h"
#include "room/Room_Run.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "data/GameData_Header.h"
#include "data/IBuffer.h"
#include "objects/Collision_Tree.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"

namespace {

// Record layout: word offsets of the room record and the sizes of its entries.
constexpr uint32_t kRoomRecordBytes = 0x58;  // format 1; format 2 adds the layer list, 3 the sequences
// Entry sizes count four-byte words and cover the highest word the loader reads: word 13 of a
// view, word 11 of an instance or tile. ReadList checks this many bytes before its callback sees
// an entry, so reading a further word means raising the size too.
constexpr uint32_t kBackgroundEntryBytes = 10 * 4;
constexpr uint32_t kViewEntryBytes = 14 * 4;
constexpr uint32_t kInstanceEntryBytes = 12 * 4;
constexpr uint32_t kTileEntryBytes = 12 * 4;
constexpr uint8_t kPhysicsBytecodeVersion = 6;
constexpr uint16_t kFlagViews = 0x1;
constexpr uint16_t kFlagClearWindow = 0x2;
// Works the other way round from its neighbours: the bit being set turns m_clearDisplay off.
constexpr uint16_t kFlagKeepDisplay = 0x4;


// The copy comes from new[] and belongs to the caller, who gives it back through FreeText. Null
// stays null, while an empty text becomes a one-byte copy.
char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

// Nulling the caller's pointer lets the same member be freed again, as happens when Clear runs on
// an already cleared room.
void FreeText(char*& text) {
  delete[] text;
  text = nullptr;
}

// These readers take a word index, not a byte offset: word 14 is at byte 56. They check no bounds,
// so the record must have been checked first.
int32_t S32(const uint8_t* p, int word) { return int32_t(GameData_ReadU32(p + 4 * word)); }
uint32_t U32(const uint8_t* p, int word) { return GameData_ReadU32(p + 4 * word); }
float F32(const uint8_t* p, int word) {
  float f;
  // Copying the bytes avoids reading through a float pointer, which would need an aligned address
  // and break the aliasing rules.
  std::memcpy(&f, p + 4 * word, 4);
  return f;
}

// A list {u32 count, count u32 offsets} at a file offset, each entry a record of `bytes`; calls
// fn(index, record) for each. False (reported) when the list or an entry lies outside the image.
template <class Fn>
bool ReadList(const ChunkData& chunk, uint32_t offset, uint32_t bytes, const char* what, Fn&& fn) {
  const GameDataImage& image = chunk.image();
  // Offset 0 counts as a missing list and fails the load; an empty list still needs its count word
  // of 0.
  if (offset == 0 || !image.Holds(offset, 4)) return chunk.Fail("room %s list lies outside the file", what);
  const uint32_t count = GameData_ReadU32(image.base + offset);
  // The product is made in 64 bits because the count comes from the file: 0x40000001 entries times
  // 4 would wrap to 4 in 32 bits and pass the check.
  if (!image.Holds(uint64_t(offset) + 4, uint64_t(count) * 4))
    return chunk.Fail("room %s list of %u entries runs past the file", what, count);
  if (!chunk.Charge(uint64_t(count) * 4, what)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = nullptr;
    if (!chunk.Record(GameData_ReadU32(image.base + offset + 4 + 4 * i), bytes, what, &entry)) return false;
    // Entries before a bad one have already reached fn when the read fails, so a false result can
    // leave the room partly filled.
    fn(i, entry);
  }
  return true;
}

// The format-3 sequence list {u32 count, count s32 sequence indexes}, handed to the sequences.
bool ReadSequenceIndexes(const ChunkData& chunk, uint32_t offset, std::vector<int32_t>* out) {
  const GameDataImage& image = chunk.image();
  if (offset == 0 || !image.Holds(offset, 4)) return chunk.Fail("room sequence list lies outside the file");
  const uint32_t count = GameData_ReadU32(image.base + offset);
  if (!image.Holds(uint64_t(offset) + 4, uint64_t(count) * 4))
    return chunk.Fail("room sequence list of %u entries runs past the file", count);
  if (!chunk.Charge(uint64_t(count) * 4, "room sequence list")) return false;
  // The vector grows only after the whole list was found inside the image, so a corrupt count
  // cannot ask for more elements than the file could hold.
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) (*out)[i] = int32_t(GameData_ReadU32(image.base + offset + 4 + 4 * i));
  return true;
}

bool CollectorRuns() { return GC_IsEnabled(); }

// Off its layer, out of the id map and out of the collision tree and its lists: an instance that
// leaves its room (freed, handed to the collector, or carried on) is found by no query and meets no
// instance in the collision pass, however long the collector keeps it.
void Unregister(CRoom* room, CInstance* instance) {
  // The room's own linked list is not touched here: RemoveInstance and the callers of Release
  // unlink the instance themselves.
  Layer_RemoveInstance(room, instance);
  Instance_RemoveFromIdMap(instance);
  CollisionTree_Remove(instance);
}

// Handed to the collector when it runs (it frees the instance once nothing holds it), else freed.
void Release(CRoom* room, CInstance* instance) {
  // The caller must have unlinked the instance from its room list already, because on the path
  // without the collector it is gone when this returns.
  Unregister(room, instance);
  Run_RemoveFromPendingLists(instance);
  if (CollectorRuns()) {
    // The collector frees it later: by then its object may be gone (object_delete, shutdown).
    if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
    instance->m_pObject = nullptr;
    GCObjectContainer::Remove(instance);
  } else {
    Room_FreeInstanceNow(instance);
  }
}

// Turns one record entry into a live instance. Scale, image and angle are set before
// AppendInstance, which enters the instance in the collision tree and may build its physics body.
// The id is the record's own, not a new one from g_RoomMaxId.
void CreateFromEntry(CRoom* room, const RoomInstanceEntry& e) {
  auto* instance = new CInstance(float(e.x), float(e.y), e.id, e.objectIndex, true);
  instance->m_pCreationCode = Code_GetEntry(e.creationCode);
  instance->m_pPreCreationCode = Code_GetEntry(e.preCreationCode);
  instance->SetImageXscale(e.xscale);
  instance->SetImageYscale(e.yscale);
  instance->i_imagespeed = e.imageSpeed;
  instance->i_imageindex = float(e.imageIndex);
  instance->i_sequencePos = instance->i_lastSequencePos = float(e.imageIndex);
  // The colour word holds the blend in its low 24 bits and the alpha in the top 8: 0x80FF8040
  // gives blend 0xFF8040 and alpha 128 / 255, about 0.5.
  instance->SetImageBlend(e.colour & 0xFFFFFF);
  instance->SetImageAlpha(float(e.colour >> 24) / 255.0f);
  instance->SetImageAngle(e.angle);
  room->AppendInstance(instance);
  room->m_instanceIds.push_back(e.id);
}

// Builds a live tile from a record entry, splitting the colour word into blend and alpha as
// CreateFromEntry does. The record has no visible word, so a new tile starts visible.
RTile TileFromEntry(const RoomTileEntry& e) {
  RTile t;
  t.x = float(e.x);
  t.y = float(e.y);
  t.background = e.background;
  t.left = e.left;
  t.top = e.top;
  t.width = e.width;
  t.height = e.height;
  t.depth = float(e.depth);
  t.id = e.id;
  t.xscale = e.xscale;
  t.yscale = e.yscale;
  t.blend = int32_t(e.colour & 0xFFFFFF);
  t.alpha = float(e.colour >> 24) / 255.0f;
  t.visible = true;
  return t;
}

}  // namespace


// Instances flagged kInstRemoved that still sit in a room list. RemoveDestroyedInstances skips its
// sweep while this is 0, so the flag has to be set through Room_MarkRemoved, which keeps the two
// in step.
int32_t g_RemovedInstanceCount = 0;
int32_t g_MarkedInstanceCount = 0;
// The last instance id given out. It is raised before use, so from this start value the first new
// instance gets 100001; live instances and added records draw on the same counter and do not share
// ids.
int32_t g_RoomMaxId = 100000;
int32_t g_RoomMaxTileId = 10000000;

// ---- instance lists ----

// Every change of a room list makes the instance caches (Run_GetActiveInstances and
// Run_GetDeactivatedInstances) out of date: they never hold an instance that left its room.
void RoomInstanceList::Append(CInstance* instance) {
  g_InstanceListsChangedActive = g_InstanceListsChangedDeactivated = true;
  // The links are overwritten without a look at their old values, so an instance must be unlinked
  // from its former list before it is appended to another.
  instance->m_pPrevRoom = m_pLast;
  instance->m_pNextRoom = nullptr;
  if (m_pLast != nullptr) m_pLast->m_pNextRoom = instance;
  else m_pFirst = instance;
  m_pLast = instance;
  ++m_Count;
}

// The instance must be in this very list: with the other list's instance, the ends and the count
// of both would go wrong. Its links are nulled, so a walk that unlinks has to read the next
// pointer beforehand.
void RoomInstanceList::Unlink(CInstance* instance) {
  g_InstanceListsChangedActive = g_InstanceListsChangedDeactivated = true;
  if (instance->m_pPrevRoom != nullptr) instance->m_pPrevRoom->m_pNextRoom = instance->m_pNextRoom;
  else m_pFirst = instance->m_pNextRoom;
  if (instance->m_pNextRoom != nullptr) instance->m_pNextRoom->m_pPrevRoom = instance->m_pPrevRoom;
  else m_pLast = instance->m_pPrevRoom;
  instance->m_pNextRoom = instance->m_pPrevRoom = nullptr;
  --m_Count;
}

void Room_MarkRemoved(CInstance* instance) {
  // A second mark is ignored, so each instance adds one to the count. It stays linked until the
  // sweep in RemoveDestroyedInstances, which lets walks in progress carry on past it.
  if (instance->m_Instflags & kInstRemoved) return;
  instance->m_Instflags |= kInstRemoved;
  ++g_RemovedInstanceCount;
}

// Drops the references held by the pending lists, the collector and weak references before the
// memory goes. It does not unlink the instance from a room list; that must be done first.
void Room_FreeInstanceNow(CInstance* instance) {
  Run_RemoveFromPendingLists(instance);
  GCObjectContainer::Remove(instance);
  GC_RemoveFromGenerations(instance);
  GC_DropQueuedMark(instance);
  instance->FreeWeakRefs();
  TdObjectBase::FreeObject(instance, false);
}

// ---- construction, defaults and teardown ----

namespace {
CPhysicsWorld* NoWorld(const CRoom*, int32_t) { return nullptr; }
CPhysicsWorld* NoWorldCopy(const CPhysicsWorld*) { return nullptr; }
void NoWorldToDestroy(CPhysicsWorld*) {}
constexpr RoomPhysicsNeighbours kNoPhysics = {NoWorld, NoWorldCopy, NoWorldToDestroy};
}  // namespace

RoomPhysicsNeighbours g_RoomPhysicsNeighbours = kNoPhysics;
const RoomPhysicsNeighbours& RoomPhysicsNeighbours_Defaults() { return kNoPhysics; }

// The world goes with this room current, before the instances whose bodies it holds.
void CRoom::DestroyPhysicsWorld() {
  if (m_pPhysicsWorld == nullptr) return;
  CRoom* saved = Run_Room;
  Run_Room = this;
  CPhysicsWorld* world = m_pPhysicsWorld;
  // The member is cleared before the callback runs, so code reached from it finds a room without a
  // world, and a nested call returns at once.
  m_pPhysicsWorld = nullptr;
  g_RoomPhysicsNeighbours.destroyWorld(world);
  Run_Room = saved;
}

// Clear frees texts, code and the world through the member pointers, so these must already be null
// from their initialisers when it runs here.
CRoom::CRoom() { Clear(); }

CRoom::~CRoom() {
  CRoom* saved = Run_Room;
  // The room is made current so that the Clean Up events below run with it as Run_Room.
  Run_Room = this;
  if (GameData_Header().secondGeneration) {
    auto cleanUp = [](CInstance* i) {
      i->m_Instflags |= kInstDestroying;
      Event_Perform(i, i, kEventCleanUp, 0);
    };
    for (CInstance* i = m_Active.m_pFirst; i != nullptr;) {
      CInstance* next = i->m_pNextRoom;
      // Persistent instances get no Clean Up event because they may live on in the next room, and
      // removed ones are already on their way out.
      if (!(i->m_Instflags & (kInstRemoved | kInstDeactivated | kInstPersistent))) cleanUp(i);
      i = next;
    }
    for (CInstance* i = m_Deactive.m_pFirst; i != nullptr;) {
      CInstance* next = i->m_pNextRoom;
      if (!(i->m_Instflags & (kInstRemoved | kInstPersistent))) cleanUp(i);
      i = next;
    }
  }
  // Persistent instances carried to the next room leave without being freed.
  for (CInstance* i = m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNextRoom;
    if (Run_CarriesInstance(i)) DetachInstance(i);
    i = next;
  }
  // If the dying room was the current one, Run_Room ends up null instead of pointing at freed
  // memory. This precedes Clear, whose world teardown saves and restores the pointer.
  Run_Room = saved == this ? nullptr : saved;
  Clear();
  if (m_ownsCreationCode) delete m_pCreationCode;
  m_pCreationCode = nullptr;
  FreeText(m_name);
}

// Back to the defaults of a 640 x 480 room at speed 30, with instances, layers and world gone. The
// name, the room format and the record's instance and tile entries stay, so a caller that refills
// a room has to replace those itself.
void CRoom::Clear() {
  FreeText(m_caption);
  m_speed = 30;
  m_width = 640;
  m_height = 480;
  m_persistent = false;
  m_colour = 0xC0C0C0;
  m_showColour = true;
  for (CRoomBackground& b : m_backgrounds) b = CRoomBackground{};
  m_enableViews = m_clearWindow = m_clearDisplay = false;
  for (CView& v : m_views) v = CView{};
  FreeText(m_creationCodeName);
  // Only a room that made its CCode deletes it; a running copy borrows the pointer of the room it
  // was copied from.
  if (m_ownsCreationCode) delete m_pCreationCode;
  m_pCreationCode = nullptr;
  m_ownsCreationCode = false;
  DestroyPhysicsWorld();
  m_physics = false;
  m_gravityX = m_gravityY = 0;
  m_pixelsToMetres = 0.1f;
  Layer_DestroyAll(this);  // unbinds the instances before they go
  ClearActive();
  ClearDeactivated();
  m_effectLayers.clear();
  m_sequenceElements.clear();
  m_tiles.clear();
  m_instanceIds.clear();
}

// ---- the record ----

bool CRoom::LoadFromGameData(const ChunkData& chunk, uint8_t* r) {
  Clear();
  const char* name = nullptr;
  const char* caption = nullptr;
  // Both texts are looked up before the old name is freed, so a failure here leaves m_name as it
  // was.
  if (!chunk.Text(U32(r, 0), "room name", &name) || !chunk.Text(U32(r, 1), "room caption", &caption)) return false;
  FreeText(m_name);
  m_name = CopyText(name);
  m_caption = CopyText(caption);
  m_width = S32(r, 2);
  m_height = S32(r, 3);
  m_speed = S32(r, 4);
  m_persistent = U32(r, 5) != 0;
  m_colour = S32(r, 6);
  m_showColour = U32(r, 7) != 0;
  const int32_t code = S32(r, 8);
  m_creationCodeName = CopyText("");
  // A code index of -1 means the room has no creation code. The CCode made here is owned by this
  // room, and copies made by CopyFrom share it.
  if (code != -1 && Code_GetCompiledScriptInfo() != nullptr) {
    m_pCreationCode = new CCode(code, 0);
    m_ownsCreationCode = true;
  }
  // Word 9 of the record, at byte 0x24, is split into two 16-bit halves: the flags and then the
  // format.
  const uint16_t flags = GameData_ReadU16(r + 0x24);
  m_roomFormat = int16_t(GameData_ReadU16(r + 0x26));
  m_enableViews = (flags & kFlagViews) != 0;
  m_clearWindow = (flags & kFlagClearWindow) != 0;
  m_clearDisplay = (flags & kFlagKeepDisplay) == 0;
  // The record's tail grows with its format: check it before reading the layer or sequence words.
  const uint32_t recordBytes = kRoomRecordBytes + (m_roomFormat >= 2 ? 4 : 0) + (m_roomFormat >= 3 ? 4 : 0);
  // A format 1 record has 88 bytes, format 2 has 92 and format 3 has 96, which takes in the layer
  // word at byte 88 and the sequence word at byte 92. Words 0 to 9 were read above, so the caller
  // must have checked the basic record.
  uint8_t* whole = nullptr;
  if (!chunk.Record(uint32_t(r - chunk.image().base), recordBytes, "room record", &whole)) return false;

  // Below this version the physics words are not read and the room keeps the defaults from Clear:
  // no physics, no gravity and 0.1 for m_pixelsToMetres.
  if (GameData_Header().bytecodeVersion >= kPhysicsBytecodeVersion) {
    m_physics = U32(r, 14) != 0;
    // The record's floats may be anything: out-of-range values convert without undefined behaviour.
    m_gravityX = Real_TruncToInt32(double(F32(r, 19)));
    m_gravityY = Real_TruncToInt32(double(F32(r, 20)));
    m_pixelsToMetres = F32(r, 21);
  }
  // A game that runs at the game-speed setting steps its worlds at the header's game speed, others
  // at the room's speed.
  if (m_physics)
    m_pPhysicsWorld = g_RoomPhysicsNeighbours.createWorld(
        this, GameData_Header().secondGeneration ? int32_t(kGameDataGameSpeed) : m_speed);
  // The lists are chained through ok: after the first failure no later list is read, and the
  // function returns false with whatever was loaded so far.
  bool ok = ReadList(chunk, U32(r, 10), kBackgroundEntryBytes, "background", [&](uint32_t i, uint8_t* e) {
    if (i >= uint32_t(kRoomBackgrounds)) return;  // the room has eight slots; further entries are ignored
    CRoomBackground& b = m_backgrounds[i];
    b.visible = U32(e, 0) != 0;
    b.foreground = U32(e, 1) != 0;
    b.index = S32(e, 2);
    b.x = float(S32(e, 3));
    b.y = float(S32(e, 4));
    b.htiled = U32(e, 5) != 0;
    b.vtiled = U32(e, 6) != 0;
    b.hspeed = float(S32(e, 7));
    b.vspeed = float(S32(e, 8));
    b.blend = 0xFFFFFF;
    b.alpha = 1;
    // Stretching needs the background asset's size; without background assets nothing is scaled.
  });
  ok = ok && ReadList(chunk, U32(r, 11), kViewEntryBytes, "view", [&](uint32_t i, uint8_t* e) {
    // Views beyond the slots are dropped, though ReadList still checks their records and a bad one
    // fails the room.
    if (i >= uint32_t(kRoomViews)) return;
    CView& v = m_views[i];
    v.visible = S32(e, 0) != 0;
    v.xview = float(S32(e, 1));
    v.yview = float(S32(e, 2));
    v.wview = float(S32(e, 3));
    v.hview = float(S32(e, 4));
    v.xport = S32(e, 5);
    v.yport = S32(e, 6);
    v.wport = S32(e, 7);
    v.hport = S32(e, 8);
    v.hborder = S32(e, 9);
    v.vborder = S32(e, 10);
    v.hspeed = S32(e, 11);
    v.vspeed = S32(e, 12);
    v.object = S32(e, 13);
    v.angle = 0;
    // Every loaded view slot gets a camera here, visible or not. CopyFrom clones these cameras, so
    // a copied room does not move the original's.
    if (GameData_Header().secondGeneration) v.cameraId = g_CM.CreateCameraForViewDef(v);
  });
  // Clear leaves the record entries alone, so a reload without this would add the new entries to
  // the old.
  m_instanceEntries.clear();
  ok = ok && ReadList(chunk, U32(r, 12), kInstanceEntryBytes, "instance", [&](uint32_t, uint8_t* e) {
    RoomInstanceEntry entry;
    entry.x = S32(e, 0);
    entry.y = S32(e, 1);
    entry.objectIndex = S32(e, 2);
    entry.id = S32(e, 3);
    // What is stored is the value Code_AddEntry returns, not the file's code index;
    // CreateFromEntry passes it to Code_GetEntry to find the code.
    entry.creationCode = Code_AddEntry(S32(e, 4), 0);
    entry.xscale = F32(e, 5);
    entry.yscale = F32(e, 6);
    entry.imageSpeed = F32(e, 7);
    entry.imageIndex = S32(e, 8);
    entry.colour = U32(e, 9);
    entry.angle = F32(e, 10);
    entry.preCreationCode = Code_AddEntry(S32(e, 11), 0);
    m_instanceEntries.push_back(entry);
  });
  m_tileEntries.clear();
  ok = ok && ReadList(chunk, U32(r, 13), kTileEntryBytes, "tile", [&](uint32_t, uint8_t* e) {
    RoomTileEntry t;
    t.x = S32(e, 0);
    t.y = S32(e, 1);
    t.background = S32(e, 2);
    t.left = S32(e, 3);
    t.top = S32(e, 4);
    t.width = S32(e, 5);
    t.height = S32(e, 6);
    t.depth = S32(e, 7);
    t.id = S32(e, 8);
    t.xscale = F32(e, 9);
    t.yscale = F32(e, 10);
    t.colour = U32(e, 11);
    m_tileEntries.push_back(t);
  });
  if (ok && m_roomFormat >= 2) ok = Layer_LoadFromGameData(this, chunk, U32(r, 22));
  if (ok && m_roomFormat >= 3) {
    std::vector<int32_t> sequences;
    ok = ReadSequenceIndexes(chunk, U32(r, 23), &sequences);
    if (ok && !sequences.empty()) g_LayerNeighbours.addRoomSequences(this, sequences.data(), int32_t(sequences.size()));
  }
  return ok;
}

// Fills t from s. With createInstances the instances and tiles are built from the record entries;
// the live instances in s's two lists are copied either way. The two rooms must differ, since
// clearing t first would empty the source.
void CRoom::CopyFrom(CRoom* t, const CRoom* s, bool clearFirst, bool createInstances) {
  if (clearFirst) t->Clear();
  FreeText(t->m_caption);
  t->m_caption = CopyText(s->m_caption);
  t->m_width = s->m_width;
  t->m_height = s->m_height;
  t->m_speed = s->m_speed;
  t->m_persistent = s->m_persistent;
  t->m_colour = s->m_colour;
  t->m_showColour = s->m_showColour;
  FreeText(t->m_creationCodeName);
  t->m_creationCodeName = CopyText(s->m_creationCodeName);
  // An owned CCode of t is deleted before the pointer is replaced, or it would leak. Afterwards t
  // only borrows, so the source's code has to outlive t's use of it.
  if (t->m_ownsCreationCode) delete t->m_pCreationCode;
  t->m_pCreationCode = s->m_pCreationCode;  // shared with the asset
  t->m_ownsCreationCode = false;
  t->m_physics = s->m_physics;
  t->m_gravityX = s->m_gravityX;
  t->m_gravityY = s->m_gravityY;
  t->m_pixelsToMetres = s->m_pixelsToMetres;
  t->DestroyPhysicsWorld();
  if (s->m_pPhysicsWorld != nullptr) t->m_pPhysicsWorld = g_RoomPhysicsNeighbours.copyWorld(s->m_pPhysicsWorld);
  t->m_roomFormat = s->m_roomFormat;
  for (int i = 0; i < kRoomBackgrounds; ++i) t->m_backgrounds[i] = s->m_backgrounds[i];
  t->m_enableViews = s->m_enableViews;
  t->m_clearWindow = s->m_clearWindow;
  t->m_clearDisplay = s->m_clearDisplay;
  for (int i = 0; i < kRoomViews; ++i) {
    // The plain copy brings over s's camera id too. In second-generation games it is replaced by a
    // clone's id, or -1 where the source has no camera, so that both rooms do not steer one
    // camera.
    t->m_views[i] = s->m_views[i];
    if (GameData_Header().secondGeneration)
      t->m_views[i].cameraId = s->m_views[i].cameraId >= 0 ? g_CM.CloneCamera(s->m_views[i].cameraId) : -1;
  }
  Layer_CopyRoomLayers(t, s);
  // The record's entries are copied by value: a duplicate owns its own, and the running copy of an
  // asset sees the entries as they were when it was made.
  t->m_instanceEntries = s->m_instanceEntries;
  t->m_tileEntries = s->m_tileEntries;
  if (createInstances) {
    t->m_instanceIds.reserve(s->m_instanceEntries.size());
    // Entries without an object are skipped, and so are those whose id Run_CarriesInstanceId
    // reports: a persistent instance carried into the room would otherwise be joined by a second
    // one with the same id.
    for (const RoomInstanceEntry& e : s->m_instanceEntries)
      if (e.objectIndex >= 0 && !Run_CarriesInstanceId(e.id)) CreateFromEntry(t, e);
    for (const RoomTileEntry& e : s->m_tileEntries) t->m_tiles.push_back(TileFromEntry(e));
  } else if (!t->m_duplicated) {
    t->m_tiles = s->m_tiles;
  }
  for (CInstance* i = s->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
    // Made blank with object index -1 and then filled by CopyFrom. The copy keeps the id of its
    // source, and the id map is given the copy under that id.
    auto* copy = new CInstance(i->i_x, i->i_y, i->m_id, -1, false);
    copy->CopyFrom(i, true);
    t->m_Active.Append(copy);
    GCObjectContainer::Add(copy);
    Instance_AddToIdMap(copy);
  }
  for (CInstance* i = s->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNextRoom) {
    auto* copy = new CInstance(i->i_x, i->i_y, i->m_id, -1, false);
    copy->CopyFrom(i, false);
    // The flag has to agree with the list the instance is in, because RemoveInstance picks the
    // list to unlink from by this flag alone.
    copy->m_Instflags |= kInstInDeactivatedList;
    t->m_Deactive.Append(copy);
    GCObjectContainer::Add(copy);
    Instance_AddToIdMap(copy);
  }
}

// Sets record fields only: size 0 x 0, speed 30 and no background colour shown. Live instances,
// layers and tiles stay, unlike with Clear.
void CRoom::InitEmptyRecord() {
  m_speed = 30;
  m_width = m_height = 0;
  m_persistent = false;
  m_colour = 0;
  m_showColour = false;
  m_instanceEntries.clear();
  m_tileEntries.clear();
}

void CRoom::AddEffectLayer(int32_t layerId) {
  for (int32_t id : m_effectLayers)
    if (id == layerId) return;
  m_effectLayers.push_back(layerId);
}

void CRoom::RemoveEffectLayer(int32_t layerId) {
  for (size_t k = 0; k < m_effectLayers.size(); ++k)
    if (m_effectLayers[k] == layerId) {
      // The last id fills the gap, so order is not kept: removing 4 from 4, 7, 9 leaves 9, 7.
      // AddEffectLayer refuses duplicates, so one removal is enough.
      m_effectLayers[k] = m_effectLayers.back();
      m_effectLayers.pop_back();
      return;
    }
}

// Duplicates are accepted here, and RemoveSequenceElement takes out the first match only, so an id
// added twice needs two removals.
void CRoom::AddSequenceElement(int32_t elementId) { m_sequenceElements.push_back(elementId); }

// The order is the passes' order: the later ids close up behind the one that goes.
void CRoom::RemoveSequenceElement(int32_t elementId) {
  for (size_t k = 0; k < m_sequenceElements.size(); ++k)
    if (m_sequenceElements[k] == elementId) {
      m_sequenceElements.erase(m_sequenceElements.begin() + std::ptrdiff_t(k));
      return;
    }
}

// ---- instances ----

void CRoom::Link(CInstance* instance) {
  // The common way in for new and carried instances, undone by RemoveInstance. It does not place
  // the instance on a layer; that is left to the caller.
  GCObjectContainer::Add(instance);
  m_Active.Append(instance);
  Instance_AddToIdMap(instance);
  CollisionTree_AddInstance(instance);
  // A carried instance leaves the body it had in its last room's world, for one in this room's when
  // the room has a world and for none when it has not: no body outlives the room change in a world
  // that is not the current one.
  if (m_pPhysicsWorld != nullptr || instance->m_pPhysicsObject != nullptr) instance->RecreatePhysicsBody(this);
}

CInstance* CRoom::AddInstance(float x, float y, int32_t objectIndex) {
  auto* instance = new CInstance(x, y, ++g_RoomMaxId, objectIndex, true);
  Link(instance);
  return instance;
}

CInstance* CRoom::AddInstanceAtDepth(float x, float y, float depth, int32_t objectIndex) {
  auto* instance = new CInstance(x, y, ++g_RoomMaxId, objectIndex, true);
  instance->i_depth = depth;
  Link(instance);
  return instance;
}

void CRoom::AppendInstance(CInstance* instance) {
  Link(instance);
  // Looks up the parent chain and, if the object or an ancestor has or is queried for collision
  // events, flags the instance's own object as queried. An instance without an object skips the
  // loop, so m_pObject is not null inside it.
  for (CObjectDef* o = instance->m_pObject; o != nullptr; o = o->m_parent)
    if (o->m_flags & (kObjectCollisionEvents | kObjectCollisionQueried)) {
      instance->m_pObject->m_flags |= kObjectCollisionQueried;
      break;
    }
}

// Adds to the record only: a live instance appears when CopyFrom next builds a room from these
// entries. The position is cut to whole numbers towards zero, so 12.9 becomes 12 and -3.7 becomes
// -3.
int32_t CRoom::AddInstanceRecord(float x, float y, int32_t objectIndex) {
  RoomInstanceEntry e;
  e.x = int32_t(x);
  e.y = int32_t(y);
  e.objectIndex = objectIndex;
  e.id = ++g_RoomMaxId;
  // No creation code: a code field of 0 would name the first code entry of the game.
  e.creationCode = e.preCreationCode = -1;
  m_instanceEntries.push_back(e);
  return e.id;
}

void CRoom::ClearInstanceRecords() { m_instanceEntries.clear(); }

// Takes the instance out of the room without freeing it. With handOver and the collector running,
// its object pointer and container entry go as well; without the collector handOver changes
// nothing.
void CRoom::RemoveInstance(CInstance* instance, bool handOver) {
  Unregister(this, instance);
  if (CollectorRuns()) {
    Run_RemoveFromPendingLists(instance);
    if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
    if (handOver) {
      instance->m_pObject = nullptr;
      GCObjectContainer::Remove(instance);
    }
  }
  if (instance->m_Instflags & kInstInDeactivatedList) m_Deactive.Unlink(instance);
  else m_Active.Unlink(instance);
}

void CRoom::DetachInstance(CInstance* instance) {
  // Passing false keeps m_pObject, which the instance needs in its next room.
  RemoveInstance(instance, false);
  // RemoveInstance does this only when the collector runs, so the call here covers the other case.
  // With the collector on, both this and the object's RemoveInstance run twice and have to accept
  // an instance that is already out.
  Run_RemoveFromPendingLists(instance);
  // Out of the object's lists whether or not the collector runs: room start puts it back.
  if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
}

void CRoom::RemoveDestroyedInstances(bool) {
  // Deferred destruction: a marked instance is due once the rollback frame it was destroyed in is
  // confirmed (every one outside a rollback session). Events of due instances may mark others.
  bool progress = true;
  // Walks again as long as something was destroyed, because an event may mark an instance the walk
  // has already passed. When only instances held back by rollback remain, progress stays false and
  // the loop ends.
  while (g_MarkedInstanceCount > 0 && progress) {
    progress = false;
    int32_t marked = 0;
    for (CInstance* i = m_Active.m_pFirst; i != nullptr;) {
      CInstance* next = i->m_pNextRoom;
      if (i->m_Instflags & kInstMarkedForDestroy) {
        ++marked;
        // An instance destroyed in frame 120 is held while frame 117 is the confirmed one and goes
        // once 120 is confirmed. It keeps its mark, so a later call finds it.
        if (Run_RollbackActive() && i->m_destroyFrame > Run_GetRollbackConfirmedFrame()) {
          i = next;
          continue;
        }
        progress = true;
        const bool destroyEvent = (i->m_Instflags & kInstDestroyEventDeferred) != 0;
        // The marks and the count are cleared before the events run, so a nested look at the
        // instance does not count it as still waiting. The Destroy event runs only where it was
        // put off; Clean Up runs for each due instance.
        i->m_Instflags &= ~(kInstMarkedForDestroy | kInstDestroyEventDeferred);
        --g_MarkedInstanceCount;
        i->m_Instflags |= kInstDestroying;
        if (destroyEvent) Event_Perform(i, i, kEventDestroy, 0);
        Event_Perform(i, i, kEventCleanUp, 0);
        Room_MarkRemoved(i);
      }
      i = next;
    }
    // A walk that meets no marked instance shows the count is stale, for instance when a marked
    // one has left the active list. Resetting it spares later calls a useless walk.
    if (marked == 0) g_MarkedInstanceCount = 0;
  }
  if (g_RemovedInstanceCount <= 0) return;
  const bool rebuild = g_RemovedInstanceCount > kTreeRebuildThreshold;
  // For a large batch the tree is emptied first and built anew after the sweep, when only the
  // remaining instances are in the lists.
  if (rebuild) CollisionTree_Reset();
  for (RoomInstanceList* list : {&m_Active, &m_Deactive}) {
    for (CInstance* i = list->m_pFirst; i != nullptr;) {
      CInstance* next = i->m_pNextRoom;
      if (i->m_Instflags & kInstRemoved) {
        // Unlinked before Release, which may free the instance; the next pointer was read above
        // for the same reason.
        list->Unlink(i);
        Release(this, i);
      }
      i = next;
    }
  }
  if (rebuild) CollisionTree_Rebuild(false);
  g_RemovedInstanceCount = 0;
}

// kInstDeactivated states where an instance should be and kInstInDeactivatedList where it is. This
// moves those that differ between the lists, and updates object lists and layer elements to match.
void CRoom::ApplyActivation() {
  for (CInstance* i = m_Deactive.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNextRoom;
    if (!(i->m_Instflags & kInstDeactivated)) {
      m_Deactive.Unlink(i);
      m_Active.Append(i);
      i->m_Instflags &= ~kInstInDeactivatedList;
      if (i->m_pObject != nullptr) i->m_pObject->AddInstance(i);
      Layer_ReinsertInstanceElement(this, i);
    }
    i = next;
  }
  // The active walk stops at the instances just reactivated: they were appended to its tail.
  for (CInstance* i = m_Active.m_pFirst; i != nullptr;) {
    CInstance* next = i->m_pNextRoom;
    if (i->m_Instflags & kInstDeactivated) {
      m_Active.Unlink(i);
      m_Deactive.Append(i);
      if (i->m_pObject != nullptr) i->m_pObject->RemoveInstance(i);
      i->m_Instflags |= kInstInDeactivatedList;
      Layer_ReinsertInstanceElement(this, i);
    }
    i = next;
  }
  // The walks above go by the flags of every instance, so the listed changes are settled and the
  // list can be emptied.
  g_ActivationChangeList.count = 0;
}

void CRoom::ClearActive() {
  // Takes the head each time instead of a saved next pointer, so the loop copes with the list
  // changing during Release. Unlinking first guarantees that it ends.
  while (CInstance* i = m_Active.m_pFirst) {
    m_Active.Unlink(i);
    Release(this, i);
  }
}

void CRoom::ClearDeactivated() {
  while (CInstance* i = m_Deactive.m_pFirst) {
    m_Deactive.Unlink(i);
    Release(this, i);
  }
}

// ---- saved games ----

namespace {

void Put(IBuffer* b, int32_t type, double d) { b->WriteNumber(type, d); }

void PutText(IBuffer* b, const char* text) { b->WriteString(text != nullptr ? text : ""); }

double Get(IBuffer* b, int32_t type) {
  const double d = b->ReadNumber(type);
  // NaN becomes 0 because the integer readers cast this result, and converting NaN to an integer
  // is undefined.
  return std::isnan(d) ? 0 : d;
}
int32_t GetInt(IBuffer* b) { return int32_t(Get(b, eBuffer_S32)); }
float GetFloat(IBuffer* b) { return float(Get(b, eBuffer_F32)); }
bool GetFlag(IBuffer* b) { return GetInt(b) != 0; }

char* GetText(IBuffer* b) {
  char* text = b->ReadString();
  // The buffer's string is freed through MemoryManager, while the room's texts are released with
  // delete[] in FreeText, so the text is copied rather than kept.
  char* copy = CopyText(text != nullptr ? text : "");
  MemoryManager::Free(text);
  return copy;
}

// The smallest saved forms: a tile is 14 four-byte items, an instance record at least 40.
constexpr int32_t kSavedTileBytes = 14 * 4;
constexpr int32_t kSavedInstanceBytes = 40 * 4;
constexpr int32_t kSavedLayerBytes = 16 * 4;

// A count read from a save block: refused when negative or when the bytes left cannot hold it.
bool CountFits(IBuffer* b, int32_t count, int32_t itemBytes) {
  // With 1000 bytes left, 6 instances of at least 160 bytes fit (960) and 7 do not (1120). The
  // product is 64-bit, so a huge count cannot wrap. This is a lower bound; the items may still run
  // past the end.
  const int64_t left = int64_t(b->m_UsedSize) - b->m_Position;
  return count >= 0 && int64_t(count) * itemBytes <= left;
}

}  // namespace

bool CRoom::Serialise(IBuffer* b) const {
  // Refused before anything is written, so the buffer is unchanged when this returns false.
  if (m_pPhysicsWorld != nullptr || m_physics) {
    Code_ReportError("ERROR: game_save unavailable for rooms using physics");
    return false;
  }
  // The order and types of the writes from here on are the format: Deserialise reads them back in
  // the same order and CheckSaved skips over them by size, so a change needs all three.
  PutText(b, m_caption);
  for (int32_t v : {m_width, m_height, m_speed, int32_t(m_persistent)}) Put(b, eBuffer_S32, v);
  Put(b, eBuffer_U32, uint32_t(m_colour));
  Put(b, eBuffer_S32, m_showColour);
  PutText(b, m_creationCodeName);
  for (const CRoomBackground& g : m_backgrounds) {
    for (int32_t v : {int32_t(g.visible), int32_t(g.foreground), g.index}) Put(b, eBuffer_S32, v);
    Put(b, eBuffer_F32, g.x);
    Put(b, eBuffer_F32, g.y);
    Put(b, eBuffer_S32, g.htiled);
    Put(b, eBuffer_S32, g.vtiled);
    for (float f : {g.hspeed, g.vspeed, g.xscale, g.yscale}) Put(b, eBuffer_F32, f);
    Put(b, eBuffer_S32, g.blend);
    Put(b, eBuffer_F32, g.alpha);
  }
  Put(b, eBuffer_S32, m_enableViews);
  for (const CView& v : m_views) {
    Put(b, eBuffer_S32, v.visible);
    // View positions and sizes are saved as whole numbers, so a view at 10.7 comes back at 10.
    for (float f : {v.xview, v.yview, v.wview, v.hview}) Put(b, eBuffer_S32, std::trunc(f));
    for (int32_t p : {v.xport, v.yport, v.wport, v.hport}) Put(b, eBuffer_S32, p);
    Put(b, eBuffer_F32, v.angle);
    for (int32_t p : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surfaceId, v.cameraId}) Put(b, eBuffer_S32, p);
  }
  Put(b, eBuffer_S32, int32_t(m_tiles.size()));
  for (const RTile& t : m_tiles) {
    Put(b, eBuffer_F32, t.x);
    Put(b, eBuffer_F32, t.y);
    for (int32_t v : {t.background, t.left, t.top, t.width, t.height}) Put(b, eBuffer_S32, v);
    Put(b, eBuffer_F32, t.depth);
    Put(b, eBuffer_S32, t.id);
    Put(b, eBuffer_F32, t.xscale);
    Put(b, eBuffer_F32, t.yscale);
    Put(b, eBuffer_S32, t.blend);
    Put(b, eBuffer_F32, t.alpha);
    Put(b, eBuffer_S32, t.visible);
  }
  // Each count goes before its items and must equal the number of linked nodes, since the reader
  // trusts it to find where the next part begins.
  Put(b, eBuffer_S32, m_layers.count);
  for (const CLayer* l = m_layers.first; l != nullptr; l = l->next) Layer_Serialise(l, b);
  Put(b, eBuffer_S32, m_Active.m_Count);
  for (CInstance* i = m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) i->Serialise(b);
  Put(b, eBuffer_S32, m_Deactive.m_Count);
  for (CInstance* i = m_Deactive.m_pFirst; i != nullptr; i = i->m_pNextRoom) i->Serialise(b);
  return true;
}

namespace {

// The fixed parts of a room block, in four-byte items.
constexpr int32_t kSavedRoomWords = 4 + 1 + 1;            // size, speed, persistent; colour; show colour
// Three for visible, foreground and index, two for the position, two for tiling, four for speeds
// and scales, then blend and alpha: 13.
constexpr int32_t kSavedBackgroundWords = 13;
// One for visible, four each for view and port, one for the angle and seven for borders, speeds,
// object, surface and camera: 17.
constexpr int32_t kSavedViewWords = 17;

}  // namespace

// Walks over a saved room block without changing any room, so a damaged save can be refused before
// Deserialise starts overwriting. On success the position is just behind the block.
bool CRoom::CheckSaved(IBuffer* b) {
  if (!b->SkipText() || !b->SkipBytes(kSavedRoomWords * 4) || !b->SkipText()) return false;
  // The 1 between the two products is the views-enabled flag, which is saved after the backgrounds
  // and before the views.
  if (!b->SkipBytes((kRoomBackgrounds * kSavedBackgroundWords + 1 + kRoomViews * kSavedViewWords) * 4)) return false;
  // Skipping four bytes and stepping back tests that a count is there before it is read.
  if (!b->SkipBytes(4)) return false;
  b->m_Position -= 4;
  const int32_t tiles = b->ReadInt32Value();
  if (tiles < 0 || !b->SkipBytes(int64_t(tiles) * kSavedTileBytes)) return false;
  if (!b->SkipBytes(4)) return false;
  b->m_Position -= 4;
  const int32_t layers = b->ReadInt32Value();
  if (!CountFits(b, layers, kSavedLayerBytes)) return false;
  for (int32_t k = 0; k < layers; ++k)
    if (!Layer_CheckSaved(b)) return false;
  // Two rounds for the two saved lists, active and then deactivated, each with its own count.
  for (int list = 0; list < 2; ++list) {
    if (!b->SkipBytes(4)) return false;
    b->m_Position -= 4;
    const int32_t count = b->ReadInt32Value();
    if (!CountFits(b, count, kSavedInstanceBytes)) return false;
    for (int32_t k = 0; k < count; ++k)
      if (!CInstance::CheckSaved(b)) return false;
  }
  return true;
}

// Overwrites the room as it reads, so a false result leaves it half restored. Saved instances are
// appended to the lists; those already there are not cleared.
bool CRoom::Deserialise(IBuffer* b, bool registerInstances) {
  FreeText(m_caption);
  m_caption = GetText(b);
  m_width = GetInt(b);
  m_height = GetInt(b);
  m_speed = GetInt(b);
  m_persistent = GetFlag(b);
  // Goes through uint32_t because the colour was written unsigned: a value with the top bit set
  // does not fit an int32_t when converted straight from double.
  m_colour = int32_t(uint32_t(Get(b, eBuffer_U32)));
  m_showColour = GetFlag(b);
  FreeText(m_creationCodeName);
  m_creationCodeName = GetText(b);
  for (CRoomBackground& g : m_backgrounds) {
    g.visible = GetFlag(b);
    g.foreground = GetFlag(b);
    g.index = GetInt(b);
    g.x = GetFloat(b);
    g.y = GetFloat(b);
    g.htiled = GetFlag(b);
    g.vtiled = GetFlag(b);
    for (float* f : {&g.hspeed, &g.vspeed, &g.xscale, &g.yscale}) *f = GetFloat(b);
    g.blend = GetInt(b);
    g.alpha = GetFloat(b);
  }
  m_enableViews = GetFlag(b);
  for (CView& v : m_views) {
    v.visible = GetFlag(b);
    for (float* f : {&v.xview, &v.yview, &v.wview, &v.hview}) *f = float(GetInt(b));
    for (int32_t* p : {&v.xport, &v.yport, &v.wport, &v.hport}) *p = GetInt(b);
    v.angle = GetFloat(b);
    for (int32_t* p : {&v.hborder, &v.vborder, &v.hspeed, &v.vspeed, &v.object, &v.surfaceId, &v.cameraId})
      *p = GetInt(b);
  }
  const int32_t tiles = GetInt(b);
  if (!CountFits(b, tiles, kSavedTileBytes)) return false;
  m_tiles.clear();
  for (int32_t k = 0; k < tiles; ++k) {
    RTile t;
    t.x = GetFloat(b);
    t.y = GetFloat(b);
    for (int32_t* v : {&t.background, &t.left, &t.top, &t.width, &t.height}) *v = GetInt(b);
    t.depth = GetFloat(b);
    t.id = GetInt(b);
    t.xscale = GetFloat(b);
    t.yscale = GetFloat(b);
    t.blend = GetInt(b);
    t.alpha = GetFloat(b);
    t.visible = GetFlag(b);
    m_tiles.push_back(t);
  }
  // The old layers go before the saved ones are read, and the layers come back before the
  // instances so that Layer_AssignInstance at the end can find them.
  Layer_DestroyAll(this);
  const int32_t layers = GetInt(b);
  if (!CountFits(b, layers, kSavedLayerBytes)) return false;
  for (int32_t k = 0; k < layers; ++k) Layer_Deserialise(this, b, registerInstances);
  for (RoomInstanceList* list : {&m_Active, &m_Deactive}) {
    const bool parked = list == &m_Deactive;
    const int32_t count = GetInt(b);
    if (!CountFits(b, count, kSavedInstanceBytes)) return false;
    for (int32_t k = 0; k < count; ++k) {
      auto* instance = new CInstance(0, 0, 0, -1, false);
      GCObjectContainer::Add(instance);
      // Fills in the id, which is 0 until now, so the entry in the id map has to wait until after
      // this call.
      instance->Deserialise(b, registerInstances);
      // The saved flag bits are overruled by the list the instance was read from, which keeps flag
      // and list in agreement for RemoveInstance.
      if (parked) instance->m_Instflags |= kInstInDeactivatedList;
      else instance->m_Instflags &= ~kInstInDeactivatedList;
      list->Append(instance);
      if (registerInstances) Instance_AddToIdMap(instance);
    }
  }
  // Restored instances go back on their layers (by their saved layer id, else by depth).
  for (RoomInstanceList* list : {&m_Active, &m_Deactive})
    for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNextRoom) {
      // The saved flag may claim a place on a layer that these new instances do not hold yet, so
      // it is cleared before they are assigned.
      i->m_Instflags &= ~kInstOnLayer;
      Layer_AssignInstance(this, i);
    }
  return true;
}
