// The interpreter's value operators against core's: 10,000,000 add.v.v, mul.v.v and set (kinds 1
// to 6 in turn) on number and on string values, as an assembled straight block of 1,000 operations
// (each: dup.v of the two operands, the operator, popz of its result) run 10,000 times through
// Code_Execute, against the same number of calls of core's value operators in a C++ loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "core/Value_Operators.h"
#include "ratio_reporter.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"

namespace {

// The operations in one assembled block; with kRuns blocks per iteration that makes 1,000 x 10,000
// = 10,000,000 operations. RunByHand loops over the same two constants, so both sides change
// together.
constexpr int kBlockOperations = 1000;
constexpr int kRuns = 10000;

// The values also index the program table in RunBytecode, whose first dimension is 3: a new
// operator needs a larger table.
enum Op { kAdd, kMul, kSet };

// The two operands as values: numbers 1.5 and 2.5; strings "12" and "13" (mul: the number 3 and "12").
std::string Prologue(Op op, bool strings) {
  if (!strings) return " push.d 1.5\n conv.d.v\n push.d 2.5\n conv.d.v\n";
  // The string operands are made from integers by conversion, once per run of the block and
  // outside the repeated operations, so their cost is spread over 1,000 operators.
  const std::string right = " push.i.e 12\n conv.i.s\n conv.s.v\n";
  if (op == kMul) return " push.i.e 3\n conv.i.v\n" + right;
  return " push.i.e 13\n conv.i.s\n conv.s.v\n" + right;
}

// The order must match the switch in RunByHand, since both sides pick the comparison by i % 6.
const char* const kKinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};

std::string Block(Op op, bool strings) {
  std::string text = ".function qvl_Script_operators\n" + Prologue(op, strings);
  for (int i = 0; i < kBlockOperations; ++i) {
    text += " dup.v low=1\n";
    if (op == kAdd) text += " add.v.v\n popz.v\n";
    else if (op == kMul) text += " mul.v.v\n popz.v\n";
    else text += std::string(" set.v.v ") + kKinds[i % 6] + "\n popz.b\n";
  }
  return text + " popz.v\n popz.v\n exit.i\n";
}

// Keeps the assembled bytes beside the entry that runs them: the buffer points into code, so a
// Program must not be moved or copied while its entry is in use.
struct Program {
  Program(Op op, bool strings) {
    code = vmasm::Assemble(Block(op, strings));
    if (!code.ok()) std::fprintf(stderr, "assembly failed: %s\n", code.error.c_str());
    buffer.m_code = code.code.data();
    buffer.m_size = int32_t(code.code.size());
    entry.m_name = "qvl_Script_operators";
    entry.m_bytecode = &buffer;
  }
  vmasm::Result code;
  VMBuffer buffer;
  CCode entry{-1, 0};
};

void Start() {
  // The static's initializer runs once, on the first call from either side, and later calls skip
  // it.
  static const bool started = [] {
    MemoryManager::Start();
    VM_Install();
    return true;
  }();
  (void)started;
}

void RunBytecode(benchmark::State& state, Op op, bool strings) {
  Start();
  // One program per operator and operand type, assembled at first use before the timed loop. The
  // library may call a benchmark function several times with growing iteration counts, and those
  // calls reuse the program.
  static Program* programs[3][2] = {};
  Program*& program = programs[op][strings ? 1 : 0];
  if (program == nullptr) program = new Program(op, strings);
  for (auto _ : state) {
    for (int r = 0; r < kRuns; ++r) Code_Execute(nullptr, nullptr, &program->entry, nullptr, 0);
  }
}

void RunByHand(benchmark::State& state, Op op, bool strings) {
  Start();
  RValue a, b;
  if (!strings) {
    RValue_InitReal(&a, 1.5);
    RValue_InitReal(&b, 2.5);
  } else {
    // The same operands in the same order as Prologue pushes them: a is the left one, b the right.
    if (op == kMul) RValue_InitReal(&a, 3);
    else Code_InitString(&a, "13");
    Code_InitString(&b, "12");
  }
  int64_t truths = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRuns; ++r) {
      for (int i = 0; i < kBlockOperations; ++i) {
        // Makes the compiler assume the operands may have changed, so it can't fold the operation
        // into a constant or move it out of the loop.
        benchmark::DoNotOptimize(&a);
        benchmark::DoNotOptimize(&b);
        if (op == kSet) {
          bool t;
          switch (i % 6) {
            case 0: t = RValue_Less(&a, &b); break;
            case 1: t = RValue_LessEqual(&a, &b); break;
            case 2: t = RValue_Equal(&a, &b); break;
            case 3: t = RValue_NotEqual(&a, &b); break;
            case 4: t = RValue_GreaterEqual(&a, &b); break;
            default: t = RValue_Greater(&a, &b); break;
          }
          // Counting the outcomes keeps the comparisons alive. For 1.5 against 2.5, lt, le and ne
          // are true, and each comes up 167 times in a block of 1,000, giving 501.
          truths += t ? 1 : 0;
          continue;
        }
        RValue result;
        if (op == kAdd) RValue_Add(&result, &a, &b);
        else RValue_Mul(&result, &a, &b);
        benchmark::DoNotOptimize(&result);
        // The result is released within each operation, as popz.v drops it on the bytecode side; a
        // string result would otherwise pile up.
        RValue_FreeIfManaged(&result);
      }
    }
  }
  benchmark::DoNotOptimize(truths);
  RValue_FreeIfManaged(&a);
  RValue_FreeIfManaged(&b);
}

void BM_AddNumbers(benchmark::State& s) { RunBytecode(s, kAdd, false); }
void BM_AddNumbersByHand(benchmark::State& s) { RunByHand(s, kAdd, false); }
void BM_MulNumbers(benchmark::State& s) { RunBytecode(s, kMul, false); }
void BM_MulNumbersByHand(benchmark::State& s) { RunByHand(s, kMul, false); }
void BM_SetNumbers(benchmark::State& s) { RunBytecode(s, kSet, false); }
void BM_SetNumbersByHand(benchmark::State& s) { RunByHand(s, kSet, false); }
void BM_AddStrings(benchmark::State& s) { RunBytecode(s, kAdd, true); }
void BM_AddStringsByHand(benchmark::State& s) { RunByHand(s, kAdd, true); }
void BM_MulStrings(benchmark::State& s) { RunBytecode(s, kMul, true); }
void BM_MulStringsByHand(benchmark::State& s) { RunByHand(s, kMul, true); }
void BM_SetStrings(benchmark::State& s) { RunBytecode(s, kSet, true); }
void BM_SetStringsByHand(benchmark::State& s) { RunByHand(s, kSet, true); }

BENCHMARK(BM_AddNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddNumbersByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MulNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MulNumbersByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetNumbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetNumbersByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddStringsByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MulStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MulStringsByHand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetStringsByHand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each name gives both rows: "AddNumbers" compares BM_AddNumbers with BM_AddNumbersByHand, so a
  // new entry needs both functions registered.
  for (const char* row : {"AddNumbers", "MulNumbers", "SetNumbers", "AddStrings", "MulStrings", "SetStrings"}) {
    const std::string name = std::string("BM_") + row;
    if (const auto ratio = reporter.Ratio(name, name + "ByHand"))
      PrintRatio(std::string("10,000,000 ") + row + ": bytecode / core operators", *ratio, 1.5);
  }
  benchmark::Shutdown();
  return 0;
}
