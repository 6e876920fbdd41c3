// The interpreter with the debugger link up: recursive fib(25) in bytecode while a debugger is
// connected on 127.0.0.1 and ten breakpoints sit on code the run never reaches (the debug loop,
// break words in the code), against the same run with no debug server (the fast loop); the ratio
// is printed at the end (goal: at most 1.05x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../tests/net/net_peer.h"
#include "core/Array_Class.h"
#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"
#include "core/Object_Class.h"
#include "core/Script_Main.h"
#include "core/Variable_BuiltIn.h"
#include "data/GameData_Header.h"
#include "net/Network_Socket.h"
#include "bytecode_scripts.h"
#include "ratio_reporter.h"
#include "vm/Debug_Link.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"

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
    scripts.Load(kAssembly, symbols, {"qvl_Script_fib", "qvl_Script_fib25", "qvl_Script_unused"});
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
  const uint8_t* unused = s.scripts.code.code.data() + s.scripts.code.functions[2].offset;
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

void Check(double got) {
  if (got != 75025) std::fprintf(stderr, "fib(25) gave %.17g\n", got);
}

void BM_Fib25Debugger(benchmark::State& state) {
  TheSetup();
  testing_net::Peer peer;
  if (!StartDebugger(peer)) {
    state.SkipWithError("the debugger link did not come up");
    Debug_Shutdown();
    return;
  }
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Fib25Debugger", "BM_Fib25NoServerByHand"))
    PrintRatio("fib(25) with a debugger and ten breakpoints / no debug server", *ratio, 1.05);
  benchmark::Shutdown();
  return 0;
}
