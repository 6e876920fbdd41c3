// Struct member get/set through the member map against std::unordered_map on the same keys, and
// compiled scripts' member writes (script::Member) to a struct and to an instance.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "core/Object_Class.h"
#include "core/Variable_Names.h"
#include "script/Script.h"
#include "ratio_reporter.h"

namespace {

// Each benchmark gives its container a value for every id from Ids before timing starts, so the
// timed loops work on entries that already exist and leave insertion out. The two map benchmarks
// run the same read, add and store on each key, which lets their times be divided directly. main
// then pairs the results by their registered names and reports the ratios.
std::vector<int32_t> Ids(int n) {
  std::vector<int32_t> ids;
  // The keys are distinct but not consecutive: n = 3 gives the base id plus 3, 10 and 17.
  for (int i = 0; i < n; ++i) ids.push_back(kFirstUserVariableId + 7 * i + 3);
  return ids;
}

void BM_MemberMap(benchmark::State& state) {
  const auto ids = Ids(static_cast<int>(state.range(0)));
  TdObjectBase* object = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  // The timed loop dereferences GetSlot's result with no null check, so each id needs its slot
  // made here first.
  for (int32_t id : ids) RValue_InitReal(object->GetWriteSlot(id), 1.0);
  double sum = 0;
  for (auto _ : state) {
    for (int32_t id : ids) {
      RValue* slot = object->GetSlot(id);
      sum += slot->val;
      // Storing the running sum makes each step depend on the last: four keys hold 1, 2, 3, 4
      // after one pass and 5, 7, 10, 14 after two.
      slot->val = sum;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

void BM_UnorderedMap(benchmark::State& state) {
  const auto ids = Ids(static_cast<int>(state.range(0)));
  std::unordered_map<int32_t, RValue> map;
  for (int32_t id : ids) RValue_InitReal(&map[id], 1.0);
  double sum = 0;
  for (auto _ : state) {
    for (int32_t id : ids) {
      // The iterator is used without a check against end(), which relies on the fill above.
      RValue& slot = map.find(id)->second;
      sum += slot.val;
      slot.val = sum;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

// Assignments and compound assignments as compiled scripts write members: self.m = v; self.m += 1.
void BM_ScriptMemberWrites(benchmark::State& state, int32_t objectKind) {
  const auto ids = Ids(32);
  TdObjectBase* object = TdObjectBase::Alloc(0, kKindUnset, objectKind, false);
  for (int32_t id : ids) RValue_InitReal(object->GetWriteSlot(id), 1.0);
  const script::Value two(2.0);
  for (auto _ : state) {
    for (int32_t id : ids) {
      const script::Member m(object, NameIdRecord{nullptr, id});
      m = two;
      m += two;
    }
  }
  benchmark::DoNotOptimize(object->GetSlot(ids[0])->val);
  // Counts two writes per id, so 64 items for each pass over the 32 ids.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()) * 2);
}

BENCHMARK_CAPTURE(BM_ScriptMemberWrites, struct, kObjStruct)->Name("script_member/struct_writes");
BENCHMARK_CAPTURE(BM_ScriptMemberWrites, instance, kObjInstance)->Name("script_member/instance_writes");
BENCHMARK(BM_MemberMap)->Name("member_map/get_set")->Arg(4)->Arg(32)->Arg(256);
BENCHMARK(BM_UnorderedMap)->Name("std_unordered_map/get_set")->Arg(4)->Arg(32)->Arg(256);

}  // namespace

int main(int argc, char** argv) {
  return RunBenchmarksWithRatios(argc, argv, {
      {"member map get and set, 32 keys / std::unordered_map", "member_map/get_set/32", "std_unordered_map/get_set/32"},
      {"member map get and set, 256 keys / std::unordered_map", "member_map/get_set/256", "std_unordered_map/get_set/256"},
      {"compiled member writes: instance / struct", "script_member/instance_writes", "script_member/struct_writes"},
  });
}
