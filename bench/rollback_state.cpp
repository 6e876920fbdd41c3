// Saving and restoring the rollback state of 1,000 managed instances with 8 members each, against
// writing and reading the same fields with IBuffer::Write and IBuffer::Read in a plain loop (the
// goal: at most twice the plain loop). Compare the rows of one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "room/Room_Class.h"
#include "room/Room_Main.h"
#include "app/Run_Room.h"
#include "app/Runner_Main.h"
#include "bench_game.h"
#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/Variable_Names.h"
#include "data/GameData_Header.h"
#include "data/IBuffer.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "net/rollback/Rollback_Capture.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "ratio_reporter.h"

namespace {

// Four timed bodies work on one room that Setup builds the first time it is called, so each of
// them calls Setup before it touches Run_Room or g_names. The two write rows fill a growing buffer
// that is rewound on each pass. The two read rows prepare their bytes once, untimed, and then wrap
// them in a new fixed buffer per pass. WritePlain and the loop in BM_PlainRead describe the same
// field layout twice and have to change together. At the end main pairs the rows by their
// registered names.
constexpr int32_t kInstances = 1000;
constexpr int32_t kMembers = 8;
// 29 in all. WritePlain and BM_PlainRead both loop on this constant, so a change here keeps them
// in step with each other but not with what Rollback_SaveInstances writes.
constexpr int32_t kFixedFloats = 9 + 1 + 13 + 4 + 2;  // image, depth, motion, box, last image, sequence...

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;
// The chunk loaders get pointers into these bytes; at file scope the storage outlasts Setup.
std::vector<uint8_t> g_image;
// Index m is member m in both AddReal and NameValues, so the plain loop writes the names the
// instances really carry.
std::vector<std::string> g_names;

// A managed object, an empty room entered, and the instances with their members.
void Setup() {
  // The library may call a benchmark function several times while it settles the iteration count.
  // Without this guard each call would add another 1,000 instances, and the item counts, which
  // assume kInstances, would be wrong.
  static bool done = false;
  if (done) return;
  done = true;
  MemoryManager::Start();
  DebugConsole = OutputConsole = LoadConsole = &g_quiet;
  g_bExceptionsEnabled = true;
  ObjectModel_InstallValueSeams();
  Variable_InitNameTables(0, 0);
  for (int32_t k = 0; k < kMembers; ++k) {
    g_names.push_back("bench_member_" + std::to_string(k));
    Variable_FindOrAddName(g_names.back().c_str());
  }
  // Comes after the names are registered, so that the count passed on takes them in.
  GC_InitGlobals(uint32_t(Variable_MemberNameCount() + 8));
  GC_SetEnabled(false);
  datapack::FormWriter form;
  datapack::HeaderInfo header;
  header.gameName = "rollbackbench";
  header.roomOrder = {0};
  datapack::WriteHeader(form.Add("GEN8"), header);
  datapack::ObjectInfo managed;
  managed.name = "obj_bench";
  managed.managed = true;
  datapack::WriteObjects(form.Add("OBJT"), {managed}, header.version);
  datapack::RoomInfo room;
  room.name = "rm_bench";
  datapack::WriteRooms(form.Add("ROOM"), {room});
  form.AddStrings();
  // The view and the chunk pointers below are taken from the finished vector. Resizing or
  // reassigning g_image after this point would leave them dangling.
  g_image = form.Build();
  const GameDataImage image{g_image.data(), g_image.size()};
  // Shared by the three lookups: each FindChunk overwrites it, so a chunk has to be loaded before
  // the next one is looked up.
  uint32_t size = 0;
  uint8_t* gen8 = bench_game::FindChunk(g_image, "GEN8", &size);
  GEN8_Load(gen8, size, image);
  Object_Init();
  uint8_t* objt = bench_game::FindChunk(g_image, "OBJT", &size);
  Object_Load(objt, size, image);
  Room_Init();
  uint8_t* rooms = bench_game::FindChunk(g_image, "ROOM", &size);
  Room_Load(rooms, size, image);
  Room_LoadOrder(GameData_Header());
  // Has to come before the loop below, which adds its instances to Run_Room.
  Run_StartRoom(0, true);
  Runner_InstallRollbackNeighbours();
  for (int32_t k = 0; k < kInstances; ++k) {
    CInstance* i = Run_Room->AddInstance(float(k), float(k * 2), 0);
    // The value tells instance and member apart: instance 3, member 2 gets 3 * 10 + 2 = 32.
    for (int32_t m = 0; m < kMembers; ++m) i->AddReal(g_names[size_t(m)].c_str(), k * 10 + m, 0);
    i->ComputeBoundingBox(true);
  }
}

// What a load needs: the written bytes and the id array that the save returned beside them.
struct SavedState {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> ids;
};
SavedState SaveOnce() {
  IBuffer b(1 << 16, eBuffer_Grow, 1);
  int32_t* ids = nullptr;
  int32_t idsBytes = 0;
  int32_t count = 0;
  Rollback_SaveInstances(&b, &ids, &idsBytes, &count);
  // Both parts are copied because the buffer ends with this function and ids is freed below. One
  // entry beyond count goes along, 1,001 for 1,000 instances, as Rollback_LoadInstances is given
  // the pointer without a count.
  SavedState s{std::vector<uint8_t>(b.m_pData, b.m_pData + b.m_UsedSize), std::vector<int32_t>(ids, ids + count + 1)};
  MemoryManager::Free(ids);
  return s;
}

void BM_RollbackSave(benchmark::State& state) {
  Setup();
  IBuffer b(1 << 16, eBuffer_Grow, 1);
  for (auto _ : state) {
    // Rewinding makes each save overwrite the last one, so the buffer does not grow with the
    // number of iterations.
    b.m_Position = 0;
    int32_t* ids = nullptr;
    int32_t idsBytes = 0;
    int32_t count = 0;
    Rollback_SaveInstances(&b, &ids, &idsBytes, &count);
    // The caller owns the id array of each save, so it is freed on every pass and the free is part
    // of the timed work.
    MemoryManager::Free(ids);
    benchmark::DoNotOptimize(b.m_pData);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
  // Because of the rewind, m_Position is now the size of a single save, hence the multiplication
  // by the iterations.
  state.SetBytesProcessed(state.iterations() * int64_t(b.m_Position));
}

void BM_RollbackLoad(benchmark::State& state) {
  Setup();
  SavedState saved = SaveOnce();
  for (auto _ : state) {
    // A new buffer object starts reading at the first byte again. BM_PlainRead builds one per pass
    // too, so both read rows carry that cost.
    IBuffer b(saved.bytes.data(), int32_t(saved.bytes.size()), false, eBuffer_Fixed, 1);
    Rollback_LoadInstances(&b, saved.ids.data());
    benchmark::DoNotOptimize(b.m_Position);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

// The same fields one by one through the buffer's typed routines, with script values as a caller
// of IBuffer::Write holds them: per instance the fixed fields, the path flag, the member count and
// per member its name and value (kind word and number).
void WritePlain(IBuffer* b, const std::vector<CInstance*>& list, const std::vector<RValue>& names) {
  RValue v;
  for (CInstance* i : list) {
    RValue_InitReal(&v, i->m_Instflags);
    b->Write(eBuffer_U32, &v);
    for (int32_t k = 0; k < 2; ++k) {
      RValue_InitReal(&v, i->i_objectindex);
      b->Write(eBuffer_S32, &v);
    }
    for (int32_t k = 0; k < kFixedFloats; ++k) {
      // The x position stands in for all the float fields: the number and type of the writes
      // matter here, not the values. The same goes for the object index above and the first alarm
      // below.
      RValue_InitReal(&v, i->i_x);
      b->Write(eBuffer_F32, &v);
    }
    for (int32_t k = 0; k < 3 + 1 + kAlarmCount + 1 + 1; ++k) {  // blend, mask, persistent, alarms, path, count
      RValue_InitReal(&v, i->timer[0]);
      b->Write(eBuffer_S32, &v);
    }
    RValue_InitReal(&v, i->m_nMouseOver);
    b->Write(eBuffer_S16, &v);
    for (int32_t m = 0; m < kMembers; ++m) {
      b->Write(eBuffer_String, &names[size_t(m)]);
      RValue_InitReal(&v, 0);
      b->Write(eBuffer_U32, &v);
      RValue_InitReal(&v, i->i_y + m);
      b->Write(eBuffer_F64, &v);
    }
  }
}

// Gathers the active list beforehand, so that the plain rows do not spend timed work on following
// the room's links.
std::vector<CInstance*> RoomInstances() {
  std::vector<CInstance*> list;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNextRoom) list.push_back(i);
  return list;
}

// Makes the script strings once, outside the timing, so that the write row measures IBuffer::Write
// and not the creation of strings.
std::vector<RValue> NameValues() {
  std::vector<RValue> names(kMembers);
  for (int32_t m = 0; m < kMembers; ++m) Code_InitString(&names[size_t(m)], g_names[size_t(m)].c_str());
  return names;
}

void BM_PlainWrite(benchmark::State& state) {
  Setup();
  const std::vector<CInstance*> list = RoomInstances();
  const std::vector<RValue> names = NameValues();
  IBuffer b(1 << 16, eBuffer_Grow, 1);
  for (auto _ : state) {
    b.m_Position = 0;
    WritePlain(&b, list, names);
    benchmark::DoNotOptimize(b.m_pData);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
  state.SetBytesProcessed(state.iterations() * int64_t(b.m_Position));
}

void BM_PlainRead(benchmark::State& state) {
  Setup();
  const std::vector<CInstance*> list = RoomInstances();
  const std::vector<RValue> names = NameValues();
  IBuffer written(1 << 16, eBuffer_Grow, 1);
  WritePlain(&written, list, names);
  // Written once from the start, so m_Position is the length of the whole content.
  std::vector<uint8_t> bytes(written.m_pData, written.m_pData + written.m_Position);
  RValue v;
  RValue_InitUndefined(&v);
  for (auto _ : state) {
    IBuffer b(bytes.data(), int32_t(bytes.size()), false, eBuffer_Fixed, 1);
    for (CInstance* i : list) {
      // The types and their order must mirror WritePlain exactly. The buffer is read straight
      // through, so one missing or differently sized read would shift every field after it. The
      // list only sets how many instances are read.
      b.Read(eBuffer_U32, &v);
      for (int32_t k = 0; k < 2; ++k) b.Read(eBuffer_S32, &v);
      for (int32_t k = 0; k < kFixedFloats; ++k) b.Read(eBuffer_F32, &v);
      for (int32_t k = 0; k < 3 + 1 + kAlarmCount + 1 + 1; ++k) b.Read(eBuffer_S32, &v);
      b.Read(eBuffer_S16, &v);
      for (int32_t m = 0; m < kMembers; ++m) {
        b.Read(eBuffer_String, &v);
        b.Read(eBuffer_U32, &v);
        b.Read(eBuffer_F64, &v);
        benchmark::DoNotOptimize(v.val);
      }
      benchmark::DoNotOptimize(i);
    }
  }
  RValue_FreeIfManaged(&v);
  state.SetItemsProcessed(state.iterations() * kInstances);
}

// These names are the keys main uses to pair the rows; rename one here and its entry there has to
// follow.
BENCHMARK(BM_RollbackSave)->Name("rollback/save_1000x8")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainWrite)->Name("ibuffer_write/same_fields")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RollbackLoad)->Name("rollback/load_in_place_1000x8")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRead)->Name("ibuffer_read/same_fields")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"rollback save of 1,000 x 8 / IBuffer::Write of the same fields", "rollback/save_1000x8", "ibuffer_write/same_fields", 2},
      {"rollback load of 1,000 x 8 / IBuffer::Read of the same fields", "rollback/load_in_place_1000x8", "ibuffer_read/same_fields", 2},
  });
}
