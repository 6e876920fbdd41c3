// 100,000 reads and writes of a sequence instance's headPosition as compiled scripts make them
// (script::Target on the instance struct: the member lookup, the native row's getter and setter with
// the head's clamp to the sequence). Beside it, the anchor: the same reads and writes of a plain
// struct member "headPosition" through the same call path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "anim/Sequence_Class.h"
#include "anim/Sequence_Instance.h"
#include "bench_game.h"
#include "core/Builtin_Results.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "ratio_reporter.h"
#include "script/Script.h"

namespace {

QVL_VARIABLE(headPosition);

constexpr int32_t kAccesses = 100000;
constexpr float kSequenceLength = 1000;  // longer than any head written, so the clamp never bites

struct World {
  script::Value instance;  // a sequence instance playing a sequence of kSequenceLength frames
  script::Value plain;     // a struct with an ordinary "headPosition" member
};
World* g_world = nullptr;

World& MakeWorld() {
  if (g_world != nullptr) return *g_world;
  bench_game::BindCompiledNames();
  g_world = new World();
  CSequence* sequence = CSequenceManager::CreateSequence();
  sequence->m_length = kSequenceLength;
  CSequenceInstance* playing = Sequence_CreateInstance();
  playing->m_sequence = sequence->m_index;
  builtins::SetStruct(g_world->instance.Raw(), playing);
  TdObjectBase* plain = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  for (TdObjectBase* kept : {static_cast<TdObjectBase*>(sequence), static_cast<TdObjectBase*>(playing), plain})
    GC_PushRoot(kept);  // kept for the whole run
  builtins::SetStruct(g_world->plain.Raw(), plain);
  RValue_InitReal(plain->GetWriteSlot(var_headPosition.id), 0);
  return *g_world;
}

// Each step reads the head and writes it back one frame on (wrapping below the sequence's end).
void Accesses(const script::Value& target) {
  const script::Target head(target, var_headPosition);
  double sum = 0;
  for (int32_t k = 0; k < kAccesses; ++k) {
    const double at = head.Get().Real();
    sum += at;
    head = script::Value(at >= 900 ? 0.0 : at + 1);
  }
  benchmark::DoNotOptimize(sum);
}

void BM_HeadPositionMember(benchmark::State& state) {
  World& w = MakeWorld();
  for (auto _ : state) Accesses(w.instance);
}
BENCHMARK(BM_HeadPositionMember)->Unit(benchmark::kMillisecond);

void BM_HeadPositionMemberByHand(benchmark::State& state) {
  World& w = MakeWorld();
  for (auto _ : state) Accesses(w.plain);
}
BENCHMARK(BM_HeadPositionMemberByHand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_HeadPositionMember", "BM_HeadPositionMemberByHand"))
    PrintRatio("headPosition through the sequence instance's members / a plain struct member", *ratio, 1.5);
  benchmark::Shutdown();
  return 0;
}
