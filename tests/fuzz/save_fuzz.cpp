// Fuzz target: arbitrary bytes as a saved-game file, loaded the way game_load loads one (the file
// queued from the save area, then checked and applied at the next step's pending-load point), and
// as a script buffer through game_load_buffer. The game is a small packed one: two objects, a
// persistent room and a room with instances holding members of every saved value kind and two
// views with their cameras, a script camera, and virtual keys (a shown key, a hidden one and a mouse-button key).
//
// Whatever a load applies must save again and load back; after each applied load the game goes
// back to its starting state, so that every input meets the same game.
//
// Seeds: the target writes saves of its own game at each stage of its set-up (the stream game_save
// and game_save_buffer write, the last one the file game_save wrote) into the first corpus folder
// it is given (seed-<n>.sav), so a run starts from valid streams of this exact game.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Game_Save.h"
#include "room/Camera_Class.h"
#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "app/Run_Room.h"
#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Value.h"
#include "core/Variable_Access.h"
#include "core/Variable_Names.h"
#include "data/Buffer_Manager.h"
#include "data/GameData_Container.h"
#include "data/GameData_Header.h"
#include "data/GameFolders.h"
#include "data/IBuffer.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "input/IO_VirtualKeys.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "objects/Variable_BuiltIn_Global.h"
#include "game_fuzz.h"
#include "seed_folder.h"

namespace {

namespace fs = std::filesystem;
using game_fuzz::Place;

std::vector<uint8_t> g_image;    // the packed game, read in place by the loaders
std::vector<uint8_t> g_baseline; // the starting game's stream, applied after every applied load
fs::path g_root;
int32_t g_globalLevel = -1;      // a global variable's id
int32_t g_memberHp = -1;         // member ids
int32_t g_memberBag = -1;

// Two objects (the second solid and a child of the first), a room with three instances and a tile,
// and a persistent room with one instance.
void PackGame() {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "savefuzz";
  header.roomOrder = {0, 1};
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::ObjectInfo a;
  a.name = "obj_fz_a";
  datapack::ObjectInfo b;
  b.name = "obj_fz_b";
  b.parent = 0;
  b.solid = true;
  datapack::WriteObjects(form.Add("OBJT"), {a, b}, header.version);
  datapack::RoomInfo first;
  first.name = "rm_fz_main";
  first.caption = "main";
  first.instances = {Place(0, 100001, 4, 5), Place(1, 100002, 40, 50), Place(0, 100003, 7, 8)};
  datapack::RoomTileInfo tile;
  tile.width = 16;
  tile.height = 16;
  tile.id = 10000001;
  first.tiles = {tile};
  // Layers: the saved layer records (backgrounds, tilemaps, sprites, tiles) join the saves.
  first.format = 2;
  datapack::RoomLayerInfo instances;
  instances.name = "Instances";
  instances.id = 1;
  instances.instances = {100001, 100002};
  datapack::RoomLayerInfo assets;
  assets.name = "Assets";
  assets.id = 2;
  assets.type = 3;
  assets.depth = 100;
  assets.tiles = {tile};
  assets.sprites.push_back({});
  datapack::RoomLayerInfo tiles;
  tiles.name = "Tiles";
  tiles.id = 3;
  tiles.type = 4;
  tiles.depth = 200;
  tiles.tilemap = {0, 2, 2, {1, 2, 0x10000003, 4}};
  datapack::RoomLayerInfo back;
  back.name = "Background";
  back.id = 4;
  back.type = 1;
  back.depth = 300;
  first.layers = {instances, assets, tiles, back};
  // Views: every view definition gets a camera; two visible views take clones at room start.
  first.enableViews = true;
  first.views.resize(8);
  first.views[0].visible = true;
  first.views[0].object = 0;
  first.views[1].visible = true;
  first.views[1].xport = 320;
  datapack::RoomInfo second;
  second.name = "rm_fz_kept";
  second.caption = "kept";
  second.persistent = true;
  second.instances = {Place(1, 100004, 1, 2)};
  datapack::WriteRooms(form.Add("ROOM"), {first, second});
  form.AddStrings();
  g_image = form.Build();
  const GameDataImage image{g_image.data(), g_image.size()};
  uint32_t size = 0;
  uint8_t* chunk = game_fuzz::ChunkAt(g_image, "GEN8", &size);
  if (!GEN8_Load(chunk, size, image)) std::abort();
  Object_Init();
  chunk = game_fuzz::ChunkAt(g_image, "OBJT", &size);
  if (!Object_Load(chunk, size, image)) std::abort();
  Room_Init();
  chunk = game_fuzz::ChunkAt(g_image, "ROOM", &size);
  if (!Room_Load(chunk, size, image)) std::abort();
  Room_LoadOrder(GameData_Header());
}

void SetMember(CInstance* i, int32_t id, RValue value) {
  i->SetVariable(id, kNoArrayIndex, &value);
  RValue_FreeIfManaged(&value);
}

RValue Number(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}

RValue Text(const char* s) {
  RValue v;
  Code_InitString(&v, s);
  return v;
}

// An array holding a number, a string, a nested array, an int64, a bool and undefined.
RValue Bag() {
  RValue bag;
  RValue_MakeArray(&bag);
  RefDynamicArrayOfRValue* items = bag.pRefArray;
  items->Grow(6);
  RValue_InitReal(items->GetItem(0), 2.5);
  Code_InitString(items->GetItem(1), "sword");
  RValue_MakeArray(items->GetItem(2));
  items->GetItem(2)->pRefArray->Grow(1);
  RValue_InitReal(items->GetItem(2)->pRefArray->GetItem(0), -1);
  RValue_InitInt64(items->GetItem(3), int64_t(1) << 40);
  RValue_InitBool(items->GetItem(4), true);
  RValue_InitUndefined(items->GetItem(5));
  return bag;
}

std::vector<uint8_t> SaveStream() {
  const int32_t index = Buffer_Create(256, eBuffer_Grow, 1);
  if (!Game_SaveBuffer(index)) std::abort();
  IBuffer* b = Buffer_Get(index);
  std::vector<uint8_t> bytes(b->m_pData, b->m_pData + b->m_Position);
  Buffer_Delete(index);
  return bytes;
}

// Queues and applies a stream held in a new buffer; the answer of the step's pending-load point.
bool ApplyBuffer(const std::vector<uint8_t>& bytes) {
  const int32_t index = Buffer_Create(int32_t(bytes.size()) + 1, eBuffer_Grow, 1);
  IBuffer* b = Buffer_Get(index);
  if (!bytes.empty()) std::memcpy(b->m_pData, bytes.data(), bytes.size());
  b->m_UsedSize = int32_t(bytes.size());
  if (!Game_LoadBuffer(index)) std::abort();
  bool applied = false;
  try {
    applied = Game_ApplyPendingLoad();
  } catch (const TdQVLException& e) {
    // The one error a load reports: a save of a game with other globals. It comes before anything
    // is replaced, and the queue is left empty.
    if (e.Details() == nullptr || e.Details()->message != "Save game format has changed") std::abort();
  }
  Buffer_Delete(index);
  return applied;
}

// The starting game: room 1 visited (a persistent running copy), then room 0 current with members,
// a global, a path record, alarms and a deactivated instance. The saves of its stages are the seeds.
std::vector<std::vector<uint8_t>> StartGame() {
  std::vector<std::vector<uint8_t>> seeds;
  Run_StartRoom(0, true);
  seeds.push_back(SaveStream());
  CInstance* first = Instance_FindById(100001);
  SetMember(first, g_memberHp, Number(12));
  SetMember(first, g_memberBag, Bag());
  RValue level = Text("cave");
  Variable_SetGlobal(g_globalLevel, kNoArrayIndex, &level);
  RValue_FreeIfManaged(&level);
  CInstance* second = Instance_FindById(100002);
  second->SetPathIndex(0);
  second->SetPathPosition(0.25f);
  second->SetPathSpeed(2);
  second->SetTimelineIndex(0);
  second->timer[3] = 30;
  SetMember(second, g_memberHp, Text("full"));
  g_RunnerGlobals.score = 300;
  g_RunnerGlobals.lives = 3;
  // A script camera: rotated, following, with a script number; made the default camera.
  CCamera* camera = g_CM.CreateCamera();
  camera->m_viewX = 12;
  camera->m_viewWidth = 320;
  camera->m_viewHeight = 200;
  camera->m_angle = 30;
  camera->m_speedX = -1;
  camera->m_target = 100001;
  camera->BuildMatrices();
  RValue script;
  RValue_InitReal(&script, 2);
  camera->SetUpdateScript(&script);
  g_DefaultCameraId = camera->GetID();
  seeds.push_back(SaveStream());
  Instance_FindById(100003)->SetDeactivated(true);
  Room_ApplyActivation();
  seeds.push_back(SaveStream());
  SwitchRoom(1);
  SwitchRoom(0);
  seeds.push_back(SaveStream());
  // Virtual keys live for one room: they are added once the room is current.
  IO_GetVirtualKey(IO_AddVirtualKey(10, 20, 64, 32, 'A') - 1)->flags |= kVirtualKeyShown;
  IO_AddVirtualKey(100, 20, 64, 32, 0x26);
  IO_GetVirtualKey(IO_AddVirtualKey(0, 0, 8, 8, 0) - 1)->button = 1;
  seeds.push_back(SaveStream());
  return seeds;
}

void Setup(const char* seedFolder) {
  game_fuzz::QuietRunner();
  g_globalLevel = Variable_FindOrAddGlobalName("fz_level");
  Variable_FindOrAddGlobalName("fz_unused");
  g_memberHp = Variable_FindOrAddName("fz_hp");
  g_memberBag = Variable_FindOrAddName("fz_bag");
  GC_InitGlobals(uint32_t(Variable_MemberNameCount() + 8));
  GC_SetEnabled(false);  // the inputs make no garbage worth a collection, and the run stays repeatable
  Variable_Global_Init();
  IO_AllocVirtualKeys();
  PackGame();

  g_root = fs::temp_directory_path() / ("save-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(g_root / "bundle");
  setenv("XDG_DATA_HOME", (g_root / "xdg").c_str(), 1);
  GameFolders_SetGameFile((g_root / "bundle" / "data.win").c_str());
  GameFolders_SetWorkingDirectory((g_root.string() + "/bundle/").c_str());
  GameFolders_SetSaveName("SaveFuzz", false);
  // The game goes before the leak check at exit: the room tables hold what they own by pointer.
  std::atexit([] {
    Game_ClearPendingLoad();
    IO_FreeVirtualKeys();
    Run_FreeRunningRooms();
    Room_Init();
    Object_FreeAll();
    Instance_ClearIdMap();
    fs::remove_all(g_root);
  });

  std::vector<std::vector<uint8_t>> seeds = StartGame();
  // game_save itself makes the last seed: the file it writes is the one game_load reads.
  if (!Game_Save("seed.sav")) std::abort();
  if (FILE* f = std::fopen((g_root / "xdg" / "SaveFuzz" / "seed.sav").c_str(), "rb")) {
    std::vector<uint8_t> bytes(size_t(fs::file_size(g_root / "xdg" / "SaveFuzz" / "seed.sav")));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    seeds.push_back(std::move(bytes));
  }
  g_baseline = SaveStream();
  if (seedFolder != nullptr) game_fuzz::WriteSeeds(seeds, seedFolder, ".sav");
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// After a load was applied: the loaded game saves, and its save loads back. Then the starting game.
void CheckAndRestore() {
  const std::vector<uint8_t> again = SaveStream();
  if (!ApplyBuffer(again)) std::abort();
  if (!ApplyBuffer(g_baseline)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Setup(FuzzSeedFolder(*argc, *argv));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As a save file: game_load reads the whole file, queued for the next step.
  WriteFile(g_root / "xdg" / "SaveFuzz" / "input.sav", data, size);
  Game_Load("input.sav");
  bool applied = false;
  try {
    applied = Game_ApplyPendingLoad();
  } catch (const TdQVLException& e) {
    if (e.Details() == nullptr || e.Details()->message != "Save game format has changed") std::abort();
  }
  if (applied) CheckAndRestore();

  // As a script's buffer: read from its start, bytes after the stream allowed.
  if (ApplyBuffer(std::vector<uint8_t>(data, data + size))) CheckAndRestore();
  return 0;
}
