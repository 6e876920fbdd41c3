// The interpreter with the debugger link up: recursive fib(25) in bytecode while a debugger is
// connected on 127.0.0.1 and ten breakpoints sit on code the run never reaches (the debug loop,
// break words in the code), against the same run with no debug server (the fast loop); the ratio
// is printed at the end (goal: at most 1.05x).
// Then what a hostile debugger costs: a 12 KB request of 1,000 windows near the end of a
// 100,000-entry map, against the same reply built by hand from one walk of the map (goal: at most
// 4x); and 60 frames of fib(18) with a breakpoint whose condition loops set on fib's first
// instruction (met some 8,000 times a frame), against the same frames without it (goal: at most
// 1.5x: the condition costs its share of a frame's budget of the debugger's code, a quarter, then
// it is disabled).
// The debugger's code in time: ten frames of fib(18), each with a watch looping around
// ds_grid_create(1000, 1000) and ds_grid_destroy sent before it, against the same frames with a
// watch looping around a cheap builtin, ds_exists (goal: at most 2x: both end at the frame's 16 ms
// for the debugger's code, the costly one at most one call past it, a grid of a million cells made
// or destroyed: several milliseconds).
// And a pass over many objects: windows on 100,000 one-entry maps in one request, against the
// same reply written by hand (goal: at most 4x); 1,000 reads of the end of a 20,000-deep prototype
// chain of empty structs in one request, against a pass's work of steps along the chain by hand
// (goal: at most 2x); 1,000 states of a game with 1,000,000 globals in one write, against one walk
// of the globals writing them by hand (goal: at most 4x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/net/net_peer.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Script_Main.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "library/DS_Handles.h"
#include "library/Function_Data_Structures.h"
#include "library/DS_Map.h"
#include "data/GameData_Header.h"
#include "net/Network_Socket.h"
#include "bytecode_scripts.h"
#include "ratio_reporter.h"
#include "vm/Debug_Link.h"
#include "vm/Debug_Values.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"
#include "vmasm/Snippet.h"

namespace {

const char* const kAssembly =
    ".function qvl_Script_fib args=1\n"
    " push.v arg.$argument0$\n push.i.e 2\n conv.i.v\n set.v.v lt\n bf recurse\n"
    " push.v arg.$argument0$\n ret.v\n"
    "recurse:\n"
    " push.v arg.$argument0$\n push.i.e 1\n conv.i.v\n sub.v.v\n call.i qvl_Script_fib argc=1\n"
    " push.v arg.$argument0$\n push.i.e 2\n conv.i.v\n sub.v.v\n call.i qvl_Script_fib argc=1\n"
    " add.v.v\n ret.v\n"
    ".function qvl_Script_fib25\n push.i.e 25\n conv.i.v\n call.i qvl_Script_fib argc=1\n ret.v\n"
    ".function qvl_Script_fib18\n push.i.e 18\n conv.i.v\n call.i qvl_Script_fib argc=1\n ret.v\n"
    // Never called: the breakpoints' lines.
    ".function qvl_Script_unused\n"
    " push.i.e 1\n popz.i\n push.i.e 2\n popz.i\n push.i.e 3\n popz.i\n push.i.e 4\n popz.i\n"
    " push.i.e 5\n popz.i\n push.i.e 6\n conv.i.v\n ret.v\n";

constexpr int32_t kBreakpointCount = 10;

std::string Words(std::initializer_list<uint32_t> words) { return testing_net::Words(words); }

struct Setup {
  Setup() {
    MemoryManager::Start();
    VM_Install();
    ObjectModel_InstallValueSeams();
    Debug_InstallLink();
    BuiltinVar_Add("argument0", nullptr, nullptr, false);
    vmasm::Symbols symbols;
    symbols.variables["argument0"] = BuiltinVar_Find("argument0");
    scripts.Load(kAssembly, symbols, {"qvl_Script_fib", "qvl_Script_fib25", "qvl_Script_fib18", "qvl_Script_unused"});
    // Breakpoint conditions are read from second-generation game data.
    GameData_ResetHeaderSecondGeneration();
    InitDSFunctions();
    if (GC_GetGlobalObject() == nullptr) GC_InitGlobals(0);
  }
  bytecode_bench::Scripts scripts;
};

Setup& TheSetup() {
  static Setup* s = new Setup();
  return *s;
}

double RunFib25() {
  RValue result;
  RValue_InitUndefined(&result);
  Code_Execute(nullptr, nullptr, Script_Get(1)->m_code, &result, 0);
  return result.val;
}

// Serves the link until the client holds `count` bytes.
std::string Exchange(testing_net::Peer& peer, size_t count) {
  std::string got;
  for (int i = 0; i < 400 && got.size() < count; ++i) {
    Debug_Update();
    got += peer.Receive(count - got.size(), 5);
  }
  return got;
}

// The link up with a debugger connected and the ten breakpoints in the code; false when it failed.
bool StartDebugger(testing_net::Peer& peer) {
  Setup& s = TheSetup();
  if (!Debug_InitRemoteInterface(-1, false) || !peer.Connect(uint16_t(Debug_ServerPort()))) return false;
  if (Exchange(peer, kHandshakeHelloSize).size() != size_t(kHandshakeHelloSize)) return false;
  peer.Send(Words({kHandshakeSig1, kHandshakeSig2, 16, 0}));
  if (Exchange(peer, kHandshakeReplySize).size() != size_t(kHandshakeReplySize)) return false;
  std::string fields = Words({uint32_t(kBreakpointCount)});
  const uint8_t* unused = s.scripts.code.code.data() + s.scripts.code.functions[3].offset;
  for (int32_t i = 0; i < kBreakpointCount; ++i) {
    const uint64_t address = reinterpret_cast<uintptr_t>(unused + 4 * i);
    for (int b = 0; b < 8; ++b) fields.push_back(char(address >> (8 * b)));
    fields += Words({1});
    if (GameData_Header().secondGeneration) fields += Words({0});  // no condition
  }
  const std::string packet = Words({Debug_PacketMagic, 44, uint32_t(16 + fields.size()), 9}) + fields;
  peer.Send(packet);
  for (int i = 0; i < 400 && Breakpoints_Count() < kBreakpointCount; ++i) Debug_Update();
  return Debug_IsConnected() && Breakpoints_Count() == kBreakpointCount && g_bVMDebuggerAttached;
}

// StartDebugger for a row: a link that did not come up skips the row and is shut down.
bool StartDebuggerOrSkip(testing_net::Peer& peer, benchmark::State& state) {
  if (StartDebugger(peer)) return true;
  state.SkipWithError("the debugger link did not come up");
  Debug_Shutdown();
  return false;
}

void Check(double got) {
  if (got != 75025) std::fprintf(stderr, "fib(25) gave %.17g\n", got);
}

void BM_Fib25Debugger(benchmark::State& state) {
  TheSetup();
  testing_net::Peer peer;
  if (!StartDebuggerOrSkip(peer, state)) return;
  for (auto _ : state) {
    Check(RunFib25());
    Debug_Update();  // the frame's service
  }
  Debug_Shutdown();
}

void BM_Fib25NoServerByHand(benchmark::State& state) {
  TheSetup();
  for (auto _ : state) {
    Check(RunFib25());
    Debug_Update();  // returns at once
  }
}

BENCHMARK(BM_Fib25Debugger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fib25NoServerByHand)->Unit(benchmark::kMillisecond);

// ---- a hostile debugger ----

constexpr int32_t kMapEntries = 100000;
constexpr int32_t kWindows = 1000;
constexpr int32_t kWindowStart = kMapEntries - 50;

int32_t TheMap() {
  static const int32_t map = [] {
    const int32_t h = DsMap_Create(CDS_Map::kDefaultBuckets);
    for (int32_t i = 0; i < kMapEntries; ++i) {
      RValue key, value;
      RValue_InitReal(&key, i);
      RValue_InitReal(&value, -i);
      DsMap_Get(h)->Add(&key, &value);
    }
    return h;
  }();
  return map;
}

// The reply: header, count, then per window its kind, handle, start, total, count and 50 entries of
// two numbers.
constexpr size_t kWindowsReplyBytes = 16 + size_t(kWindows) * (20 + 50 * 24);

void BM_MapWindowsNearTheEnd(benchmark::State& state) {
  TheSetup();
  const int32_t map = TheMap();
  std::string fields = Words({uint32_t(kWindows)});
  for (int32_t i = 0; i < kWindows; ++i) fields += Words({1, uint32_t(map), uint32_t(kWindowStart)});
  const std::string request = Words({Debug_PacketMagic, 44, uint32_t(16 + fields.size()), 13}) + fields;
  testing_net::Peer peer;
  if (!StartDebuggerOrSkip(peer, state)) return;
  for (auto _ : state) {
    peer.Send(request);
    if (Exchange(peer, kWindowsReplyBytes).size() != kWindowsReplyBytes) {
      state.SkipWithError("the windows were not answered whole");
      break;
    }
  }
  Debug_Shutdown();
}

void BM_MapWindowsByHand(benchmark::State& state) {
  TheSetup();
  CDS_Map* map = DsMap_Get(TheMap());
  std::vector<uint8_t> out;
  for (auto _ : state) {
    std::vector<DsMapEntry*> entries;
    map->ForEachEntry([&](DsMapEntry* e) { entries.push_back(e); });
    out.clear();
    DebugWriter w(out);
    w.U32(kWindows);
    for (int32_t i = 0; i < kWindows; ++i) {
      w.U32(1);
      w.U32(0);
      w.U32(kWindowStart);
      w.U32(kMapEntries);
      w.U32(50);
      for (int32_t k = 0; k < 50; ++k) {
        Debug_WriteValue(&entries[size_t(kWindowStart + k)]->key, w);
        Debug_WriteValue(&entries[size_t(kWindowStart + k)]->value, w);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}

constexpr int32_t kFrames = 60;

// One second of frames: fib(18) in bytecode, then the link's service between two frames.
void RunFrames() {
  for (int32_t f = 0; f < kFrames; ++f) {
    RValue result;
    RValue_InitUndefined(&result);
    Code_Execute(nullptr, nullptr, Script_Get(2)->m_code, &result, 0);
    if (result.val != 2584) std::fprintf(stderr, "fib(18) gave %.17g\n", result.val);
    Debug_Update();
  }
}

void BM_FramesWithALoopingCondition(benchmark::State& state) {
  Setup& s = TheSetup();
  testing_net::Peer peer;
  if (!StartDebuggerOrSkip(peer, state)) return;
  const vmasm::Result loop = vmasm::Assemble("top:\n push.i.e 1\n popz.i\n b top\n");
  const std::string condition = vmasm::SnippetPacket(loop, true, "condition");
  auto* fib = const_cast<uint8_t*>(s.scripts.code.code.data() + s.scripts.code.functions[0].offset);
  for (auto _ : state) {
    // Set again each time: the first frame disables it.
    auto* bytes = new uint8_t[condition.size()];
    std::memcpy(bytes, condition.data(), condition.size());
    Breakpoint_Set(fib, int32_t(condition.size()), bytes);
    Breakpoints_Apply();
    RunFrames();
    if (Breakpoints_Count() != kBreakpointCount) std::fprintf(stderr, "the looping condition was not disabled\n");
  }
  Debug_Shutdown();
}

void BM_FramesByHand(benchmark::State& state) {
  TheSetup();
  testing_net::Peer peer;
  if (!StartDebuggerOrSkip(peer, state)) return;
  for (auto _ : state) RunFrames();
  Debug_Shutdown();
}

// ---- the debugger's code in time ----

constexpr int32_t kWatchedFrames = 10;

// Frames of fib(18), each after a request of the watch; its reply is read after the frame.
void RunWatchedFrames(benchmark::State& state, const char* loop) {
  TheSetup();
  testing_net::Peer peer;
  if (!StartDebuggerOrSkip(peer, state)) return;
  vmasm::Symbols symbols;
  symbols.referenceUnknownFunctions = true;
  const vmasm::Result code = vmasm::Assemble(loop, symbols);
  const std::string fields = Words({1, 7}) + vmasm::SnippetPacket(code, false);
  const std::string request = Words({Debug_PacketMagic, 44, uint32_t(16 + fields.size()), 10}) + fields;
  // The reply: header, count, id, "Unable to evaluate" as a string value.
  constexpr size_t kReplyBytes = 12 + 4 + 4 + 4 + 4 + 19;
  for (auto _ : state) {
    for (int32_t f = 0; f < kWatchedFrames; ++f) {
      peer.Send(request);
      RValue result;
      RValue_InitUndefined(&result);
      Code_Execute(nullptr, nullptr, Script_Get(2)->m_code, &result, 0);
      Debug_Update();
      if (Exchange(peer, kReplyBytes).size() != kReplyBytes) {
        state.SkipWithError("the watch was not answered");
        Debug_Shutdown();
        return;
      }
    }
  }
  Debug_Shutdown();
}

void BM_FramesWithACostlyWatch(benchmark::State& state) {
  RunWatchedFrames(state,
                   "top:\n push.d 1000.0\n conv.d.v\n push.d 1000.0\n conv.d.v\n call.i ds_grid_create argc=2\n"
                   " call.i ds_grid_destroy argc=1\n popz.v\n b top\n");
}

void BM_FramesWithACheapLoopingWatch(benchmark::State& state) {
  // A cheap builtin in each turn: the watch, too, ends at the frame's time, not at its instructions.
  RunWatchedFrames(state,
                   "top:\n push.d 0.0\n conv.d.v\n push.d -1.0\n conv.d.v\n call.i ds_exists argc=2\n popz.v\n b top\n");
}

// ---- a pass over many objects ----

constexpr int32_t kOneEntryMaps = 100000;

const std::vector<int32_t>& OneEntryMaps() {
  static const std::vector<int32_t> maps = [] {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < kOneEntryMaps; ++i) {
      const int32_t h = DsMap_Create(8);
      RValue key, value;
      RValue_InitReal(&key, i);
      RValue_InitReal(&value, -i);
      DsMap_Get(h)->Add(&key, &value);
      out.push_back(h);
    }
    return out;
  }();
  return maps;
}

constexpr size_t kManyWindowsReplyBytes = 16 + size_t(kOneEntryMaps) * (20 + 24);

void BM_WindowsOnManyMaps(benchmark::State& state) {
  TheSetup();
  std::string fields = Words({uint32_t(kOneEntryMaps)});
  for (int32_t map : OneEntryMaps()) fields += Words({1, uint32_t(map), 0});
  const std::string request = Words({Debug_PacketMagic, 44, uint32_t(16 + fields.size()), 13}) + fields;
  testing_net::Peer peer;
  if (!StartDebuggerOrSkip(peer, state)) return;
  for (auto _ : state) {
    peer.Send(request);
    if (Exchange(peer, kManyWindowsReplyBytes).size() != kManyWindowsReplyBytes) {
      state.SkipWithError("the windows were not answered whole");
      break;
    }
  }
  Debug_Shutdown();
}

void BM_WindowsOnManyMapsByHand(benchmark::State& state) {
  TheSetup();
  const std::vector<int32_t>& maps = OneEntryMaps();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    DebugWriter w(out);
    w.U32(kOneEntryMaps);
    for (int32_t handle : maps) {
      w.U32(1);
      w.U32(uint32_t(handle));
      w.U32(0);
      CDS_Map* map = DsMap_Get(handle);
      w.U32(uint32_t(map->Size()));
      w.U32(1);
      map->ForEachEntry([&](DsMapEntry* e) {
        Debug_WriteValue(&e->key, w);
        Debug_WriteValue(&e->value, w);
      });
    }
    benchmark::DoNotOptimize(out.data());
  }
}

constexpr int32_t kChainLevels = 20000;

// The chain's end, held by a global (a struct value handed out to the link by the test's read) while
// a chain row runs. Rows run interleaved in one process: each chain row lets its chain go when it
// ends (DropChain), so that the other rows' games hold no such global.
TdObjectBase* ChainEnd() {
  TdObjectBase* global = GC_GetGlobalObject();
  RValue level;
  Code_CreateStruct(&level);
  global->AddObject("bench_chain_end", level.pObj, 0);
  for (int32_t i = 1; i < kChainLevels; ++i) {
    RValue next;
    Code_CreateStruct(&next);
    next.pObj->SetPrototype(level.pObj);
    global->AddObject("bench_chain_end", next.pObj, 0);
    level = next;
  }
  return level.pObj;
}
void DropChain() { GC_GetGlobalObject()->AddReal("bench_chain_end", 0, 0); }

void BM_DeepChainReads(benchmark::State& state) {
  TheSetup();
  TdObjectBase* end = ChainEnd();
  testing_net::Peer peer;
  if (!StartDebuggerOrSkip(peer, state)) {
    DropChain();
    return;
  }
  // The link reads only addresses it handed out.
  RValue value;
  value.pObj = end;
  value.flags = 0;
  value.kind = kKindStruct;
  std::vector<uint8_t> scratch;
  DebugWriter handOut(scratch);
  Debug_WriteValue(&value, handOut);
  std::string fields = Words({1000});
  for (int i = 0; i < 1000; ++i)
    for (int b = 0; b < 8; ++b) fields.push_back(char(reinterpret_cast<uintptr_t>(end) >> (8 * b)));
  const std::string request = Words({Debug_PacketMagic, 44, uint32_t(16 + fields.size()), 8}) + fields;
  uint32_t answered = 0;
  for (auto _ : state) {
    peer.Send(request);
    const std::string head = Exchange(peer, 16);
    uint32_t length = 0;
    if (head.size() == 16) std::memcpy(&length, head.data() + 4, 4);
    if (length < 16 || Exchange(peer, length - 16).size() != length - 16) {
      state.SkipWithError("the reads were not answered");
      break;
    }
    std::memcpy(&answered, head.data() + 12, 4);
  }
  state.counters["structs answered"] = double(answered);
  Debug_Shutdown();
  DropChain();
}

// One pass's work of steps along the chain by hand: the chain walked from its end, as many times
// as the pass's work holds levels, counting the levels with members.
void BM_DeepChainReadsByHand(benchmark::State& state) {
  TheSetup();
  TdObjectBase* end = ChainEnd();
  for (auto _ : state) {
    uint32_t members = 0;
    for (int64_t walked = 0; walked < kDebugPassWork; walked += kChainLevels)
      for (TdObjectBase* o = end; o != nullptr; o = o->m_prototype) members += o->m_members != nullptr ? 1 : 0;
    benchmark::DoNotOptimize(members);
  }
  DropChain();
}

constexpr int32_t kManyGlobals = 1000000;

void MakeManyGlobals() {
  static const bool made = [] {
    TdObjectBase* global = GC_GetGlobalObject();
    for (int32_t i = 0; i < kManyGlobals; ++i) RValue_InitReal(global->GetWriteSlot(kFirstUserVariableId + 1000 + i), i);
    return true;
  }();
  benchmark::DoNotOptimize(made);
}

void BM_StatesOfManyGlobals(benchmark::State& state) {
  TheSetup();
  MakeManyGlobals();
  const std::string one = Words({Debug_PacketMagic, 44, 44, 11, 8}) + std::string(24, '\0');
  std::string requests;
  for (int i = 0; i < 1000; ++i) requests += one;
  testing_net::Peer peer;
  if (!StartDebuggerOrSkip(peer, state)) return;
  for (auto _ : state) {
    peer.Send(requests);
    for (int i = 0; i < 1000; ++i) {
      const std::string head = Exchange(peer, 12);
      uint32_t length = 0;
      if (head.size() == 12) std::memcpy(&length, head.data() + 4, 4);
      if (length < 12 || Exchange(peer, length - 12).size() != length - 12) {
        state.SkipWithError("the states were not answered");
        Debug_Shutdown();
        return;
      }
    }
  }
  Debug_Shutdown();
}

void BM_StatesOfManyGlobalsByHand(benchmark::State& state) {
  TheSetup();
  MakeManyGlobals();
  MemberMap* map = GC_GetGlobalObject()->m_members;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    DebugWriter w(out);
    w.U32(0);
    w.U32(0);
    MemberMap::Entry* entries = map->Entries();
    for (int32_t i = 0; i < map->Capacity(); ++i)
      if (entries[i].hash > 0 && entries[i].value != nullptr && int32_t(entries[i].key) >= kFirstUserVariableId &&
          RValue_GetKind(entries[i].value) == kKindNumber) {
        w.S32(int32_t(entries[i].key) - kFirstUserVariableId);
        Debug_WriteValue(entries[i].value, w);
      }
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_MapWindowsNearTheEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapWindowsByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesWithALoopingCondition)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesWithACostlyWatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesWithACheapLoopingWatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowsOnManyMaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowsOnManyMapsByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepChainReads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepChainReadsByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatesOfManyGlobals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatesOfManyGlobalsByHand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Fib25Debugger", "BM_Fib25NoServerByHand"))
    PrintRatio("fib(25) with a debugger and ten breakpoints / no debug server", *ratio, 1.05);
  if (const auto ratio = reporter.Ratio("BM_MapWindowsNearTheEnd", "BM_MapWindowsByHand"))
    PrintRatio("1,000 windows near the end of a 100,000-entry map / the reply by hand from one walk", *ratio, 4);
  if (const auto ratio = reporter.Ratio("BM_FramesWithALoopingCondition", "BM_FramesByHand"))
    PrintRatio("60 frames with a looping breakpoint condition / without it", *ratio, 1.5);
  if (const auto ratio = reporter.Ratio("BM_FramesWithACostlyWatch", "BM_FramesWithACheapLoopingWatch"))
    PrintRatio("10 frames with a watch looping around ds_grid_create(1000, 1000) / around ds_exists", *ratio, 2);
  if (const auto ratio = reporter.Ratio("BM_WindowsOnManyMaps", "BM_WindowsOnManyMapsByHand"))
    PrintRatio("windows on 100,000 one-entry maps in one request / the reply by hand", *ratio, 4);
  if (const auto ratio = reporter.Ratio("BM_DeepChainReads", "BM_DeepChainReadsByHand"))
    PrintRatio("1,000 reads of a 20,000-deep chain's end in one request / a pass's work of steps along it by hand", *ratio, 2);
  if (const auto ratio = reporter.Ratio("BM_StatesOfManyGlobals", "BM_StatesOfManyGlobalsByHand"))
    PrintRatio("1,000 states of a game with 1,000,000 globals in one write / one walk of the globals by hand", *ratio, 4);
  benchmark::Shutdown();
  return 0;
}
