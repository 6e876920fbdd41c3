// Struct members reached by a name string, as compiled scripts reach them with variable_struct_get and
// variable_struct_set: a string made afresh from the same literal at every call, and names kept in an
// array (as variable_struct_get_names gives them), against the same members read and written through
// the compiled code's own variable records (StructByIdByHand). Every row reads and writes each of the
// 32 members once per iteration. The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "compiled_game.h"
#include "ratio_reporter.h"

namespace {

using script::Value;

constexpr int kMembers = 32;

script::Function f_get("variable_struct_get");
script::Function f_set("variable_struct_set");
script::Function f_getNames("variable_struct_get_names");

// The members' records, as a compiled script holds one per name it uses.
script::Variable* Records() {
  static script::Variable* records = [] {
    auto* made = static_cast<script::Variable*>(::operator new(sizeof(script::Variable) * kMembers));
    static std::string names[kMembers];
    for (int i = 0; i < kMembers; ++i) {
      names[i] = "bench_member_" + std::to_string(i);
      new (&made[i]) script::Variable(names[i].c_str());
    }
    return made;
  }();
  return records;
}

// The literals a compiled script passes.
const char* const kLiterals[kMembers] = {
    "bench_member_0",  "bench_member_1",  "bench_member_2",  "bench_member_3",  "bench_member_4",  "bench_member_5",
    "bench_member_6",  "bench_member_7",  "bench_member_8",  "bench_member_9",  "bench_member_10", "bench_member_11",
    "bench_member_12", "bench_member_13", "bench_member_14", "bench_member_15", "bench_member_16", "bench_member_17",
    "bench_member_18", "bench_member_19", "bench_member_20", "bench_member_21", "bench_member_22", "bench_member_23",
    "bench_member_24", "bench_member_25", "bench_member_26", "bench_member_27", "bench_member_28", "bench_member_29",
    "bench_member_30", "bench_member_31"};

// The game started once for every row (the records are bound as it loads), and one struct holding the members.
Value* Subject() {
  static Value* subject = [] {
    Records();
    if (!compiled_game::Start(R"({ "header": { "version": 17, "name": "bench_struct_by_name" }, "rooms": [{ "name": "rm" }] })",
                              "bench_struct_by_name"))
      return static_cast<Value*>(nullptr);
    auto* made = new Value(compiled_game::Builtin("@@NewObject@@"));
    for (int i = 0; i < kMembers; ++i) compiled_game::Builtin("variable_struct_set", {*made, kLiterals[i], i});
    // The records name the members the strings made.
    for (int i = 0; i < kMembers; ++i)
      if (script::Target(*made, Records()[i]).Get() != Value(i)) return static_cast<Value*>(nullptr);
    return made;
  }();
  return subject;
}

void BM_StructByLiteral(benchmark::State& state) {
  Value* subject = Subject();
  if (subject == nullptr) return state.SkipWithError("the game did not start or its records are unbound");
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kMembers; ++i) {
      sum += script::Call(global, global, f_get, *subject, kLiterals[i]).Real();
      script::Call(global, global, f_set, *subject, kLiterals[i], i);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StructByLiteral);

void BM_StructByNameArray(benchmark::State& state) {
  Value* subject = Subject();
  if (subject == nullptr) return state.SkipWithError("the game did not start or its records are unbound");
  TdObjectBase* global = GC_GetGlobalObject();
  Value names = script::Call(global, global, f_getNames, *subject);
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kMembers; ++i) {
      const Value name = script::At(names, i).Get();
      sum += script::Call(global, global, f_get, *subject, name).Real();
      script::Call(global, global, f_set, *subject, name, i);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StructByNameArray);

void BM_StructByIdByHand(benchmark::State& state) {
  Value* subject = Subject();
  if (subject == nullptr) return state.SkipWithError("the game did not start or its records are unbound");
  script::Variable* records = Records();
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kMembers; ++i) {
      sum += script::Target(*subject, records[i]).Get().Real();
      script::Target(*subject, records[i]) = i;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StructByIdByHand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_StructByLiteral", "BM_StructByIdByHand"))
    PrintRatio("by a literal's string / by id", *ratio);
  if (const auto ratio = reporter.Ratio("BM_StructByNameArray", "BM_StructByIdByHand"))
    PrintRatio("by names kept in an array / by id", *ratio);
  benchmark::Shutdown();
  return 0;
}
