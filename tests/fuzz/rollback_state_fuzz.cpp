// Fuzz target: arbitrary bytes as a rollback saved state, read the two ways the runner reads a state
// it did not just write: the instance list into detached instances, and the whole state through the
// sync-test diff report against a valid state of the same game (both orders). A state reports its
// problems as runtime errors; nothing else may come of it.
//
// The game is a small packed one: a managed object and a room holding two of its instances with
// members of every kind a state holds. Seeds: the target writes the game's states (seed-<n>.state)
// into the first corpus folder it is given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "app/Run_Room.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "core/Variable_Names.h"
#include "data/GameData_Header.h"
#include "data/IBuffer.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "net/rollback/Rollback_Capture.h"
#include "net/rollback/Rollback_StateDiff.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "game_fuzz.h"
#include "seed_folder.h"

namespace {

using game_fuzz::Place;

std::vector<uint8_t> g_image;  // the packed game, read in place by the loaders
std::vector<uint8_t> g_state;  // a valid state of the game, the other side of the reports

void PackGame() {
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "rollbackfuzz";
  header.roomOrder = {0};
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::ObjectInfo managed;
  managed.name = "obj_fz_managed";
  managed.managed = true;
  datapack::WriteObjects(form.Add("OBJT"), {managed}, header.version);
  datapack::RoomInfo room;
  room.name = "rm_fz";
  room.caption = "fz";
  room.instances = {Place(0, 100001, 4, 5), Place(0, 100002, 40, 50)};
  datapack::WriteRooms(form.Add("ROOM"), {room});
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

// The whole state as the session listener lays it out: frame, room, instances, an input block and
// a random state.
std::vector<uint8_t> State(uint64_t frame) {
  IBuffer b(256, eBuffer_Grow, 1);
  RValue f;
  RValue_InitInt64(&f, int64_t(frame));
  b.Write(eBuffer_U64, &f);
  b.WriteNumber(eBuffer_S32, 0);
  int32_t* ids = nullptr;
  int32_t idsBytes = 0;
  int32_t count = 0;
  Rollback_SaveInstances(&b, &ids, &idsBytes, &count);
  MemoryManager::Free(ids);
  const uint8_t tail[76] = {7};
  b.WriteData(tail, 1, int32_t(sizeof tail));
  return std::vector<uint8_t>(b.m_pData, b.m_pData + b.m_UsedSize);
}

RValue Struct() {
  RValue v;
  RValue_InitUndefined(&v);
  Code_CreateStruct(&v);
  return v;
}

// Members of every kind: numbers, strings, a nested array, int64, bool, a shared struct with a
// cycle, an instance value and a ref to the other instance.
std::vector<std::vector<uint8_t>> StartGame() {
  std::vector<std::vector<uint8_t>> seeds;
  Run_StartRoom(0, true);
  seeds.push_back(State(1));
  CInstance* a = Instance_FindById(100001);
  CInstance* b = Instance_FindById(100002);
  a->AddReal("fz_hp", 12, 0);
  a->AddString("fz_name", "sword", 0);
  RValue bag;
  RValue_InitUndefined(&bag);
  RValue_MakeArray(&bag);
  bag.pRefArray->Grow(4);
  RValue_InitInt64(&bag.pRefArray->m_items[1], int64_t(1) << 40);
  RValue_InitBool(&bag.pRefArray->m_items[2], true);
  RValue_MakeArray(&bag.pRefArray->m_items[3]);
  a->AddValue("fz_bag", &bag, 0);
  RValue_FreeIfManaged(&bag);
  RValue shared = Struct();
  shared.pObj->AddValue("fz_self", &shared, 0);
  RValue other;
  other.pObj = b;
  other.flags = 0;
  other.kind = kKindStruct;
  shared.pObj->AddValue("fz_other", &other, 0);
  a->AddValue("fz_box", &shared, 0);
  b->AddValue("fz_box", &shared, 0);
  RValue ref;
  ref.v64 = int64_t(0x7FF8000000000000ull | 100001u);
  ref.flags = 0;
  ref.kind = kKindRef;
  b->AddValue("fz_ref", &ref, 0);
  b->SetPathPosition(0.5f);
  b->timer[2] = 9;
  seeds.push_back(State(2));
  return seeds;
}

void Setup(const char* seedFolder) {
  game_fuzz::QuietRunner();
  for (const char* name : {"fz_hp", "fz_name", "fz_bag", "fz_box", "fz_self", "fz_other", "fz_ref"})
    Variable_FindOrAddName(name);
  GC_InitGlobals(uint32_t(Variable_MemberNameCount() + 8));
  PackGame();
  std::atexit([] {
    Run_FreeRunningRooms();
    Room_Init();
    Object_FreeAll();
    Instance_ClearIdMap();
  });
  const std::vector<std::vector<uint8_t>> seeds = StartGame();
  g_state = seeds.back();
  if (seedFolder != nullptr) game_fuzz::WriteSeeds(seeds, seedFolder, ".state");
}

// Runs one read; a reported problem is a runtime error, anything else is a finding.
template <class Fn>
void Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const TdQVLException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Setup(FuzzSeedFolder(*argc, *argv));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> bytes(data, data + size);  // the reads take it in place, as a state in memory
  Guarded([&] {
    IBuffer buffer(bytes.data(), int32_t(bytes.size()), false, eBuffer_Fixed, 1);
    buffer.m_Position = bytes.size() >= 12 ? 12 : int32_t(bytes.size());  // past frame and room
    std::vector<CInstance*> detached;
    struct Free {
      std::vector<CInstance*>* list;
      ~Free() { Rollback_FreeDetachedInstances(list); }
    } release{&detached};
    Rollback_LoadDetachedInstances(&buffer, &detached);
  });
  Guarded([&] {
    Rollback_StateDiff diff;
    diff.Report(g_state.data(), int32_t(g_state.size()), bytes.data(), int32_t(bytes.size()));
  });
  Guarded([&] {
    Rollback_StateDiff diff;
    diff.Report(bytes.data(), int32_t(bytes.size()), g_state.data(), int32_t(g_state.size()));
  });
  // What the reads made is garbage now: collected, so that an input leaves the heap as it found it
  // (and the leak check has nothing to look into).
  GC_CollectNow();
  return 0;
}
