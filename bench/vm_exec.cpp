// Code_Execute of a three-instruction bytecode entry (push.i.e 7, conv.i.v, ret.v) against the
// same calls of a compiled entry returning 7: 1,000,000 calls each, ratio printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Info.h"
#include "core/Memory_Manager.h"
#include "ratio_reporter.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"

namespace {

constexpr int64_t kCalls = 1000000;

// Has the signature of a compiled script entry and gives the same real 7 as the bytecode, so the
// two rows differ only in how Code_Execute reaches the work.
RValue* ReturnSeven(TdObjectBase*, TdObjectBase*, RValue* result, int32_t, RValue**) {
  RValue_InitReal(result, 7.0);
  return result;
}

// The buffer points into the assembled bytes held by code, so an Entries must stay where it was
// built and code must not be changed afterwards.
struct Entries {
  Entries() {
    MemoryManager::Start();
    VM_Install();
    code = vmasm::Assemble(".function seven\n push.i.e 7\n conv.i.v\n ret.v\n");
    buffer.m_code = code.code.data();
    buffer.m_size = int32_t(code.code.size());
    bytecode.m_name = "qvl_Script_seven";
    bytecode.m_bytecode = &buffer;
    table = {"qvl_Script_seven", ReturnSeven, nullptr, nullptr};
    compiled.m_entry = &table;
    compiled.m_scriptFlag = 1;
  }
  vmasm::Result code;
  VMBuffer buffer;
  CCode bytecode{-1, 0};
  ScriptTableEntry table{};
  CCode compiled{-1, 0};
};

// Built on the first call and never deleted, so the pointers between its members hold until the
// process ends.
Entries& TheEntries() {
  static Entries* e = new Entries();
  return *e;
}

// One iteration is 1,000,000 calls, so a reported time of 1 ms means 1 ns per call.
void Run(benchmark::State& state, CCode* code) {
  RValue result;
  RValue_InitReal(&result, 0);
  double sum = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kCalls; ++i) {
      Code_Execute(nullptr, nullptr, code, &result, 0);
      // Using each result keeps the calls' work observable: every iteration adds 7,000,000 to the
      // sum.
      sum += result.val;
    }
  }
  benchmark::DoNotOptimize(sum);
}

void BM_BytecodeEntry(benchmark::State& state) { Run(state, &TheEntries().bytecode); }
void BM_CompiledEntryByHand(benchmark::State& state) { Run(state, &TheEntries().compiled); }

BENCHMARK(BM_BytecodeEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompiledEntryByHand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints a line only if Ratio yields a value for the two rows; 3 is the goal passed along with
  // it.
  if (const auto ratio = reporter.Ratio("BM_BytecodeEntry", "BM_CompiledEntryByHand"))
    PrintRatio("1,000,000 Code_Execute calls: bytecode / compiled", *ratio, 3);
  benchmark::Shutdown();
  return 0;
}
