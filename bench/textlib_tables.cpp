// The text library's tables filled as start-up fills them (the Unicode tables, the effects maps, the
// typist events and the two Krutidev maps: 1,953 ds_map entries through the compiled initialisers),
// against filling std::unordered_map<int64_t, double> with the same entries (TablesByHand; the
// string keys of the effects and events maps stand as their index, a Krutidev array as its first code).
// Both sides start from empty maps each round. The ratio is printed at the end (goal: at most 5x).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ratio_reporter.h"
#include "textlib_game.h"

namespace {

using script::Value;
using textlib_bench::Builtin;

// The library, started once for both rows.
bool Started() {
  static const bool started = textlib_bench::StartLibrary();
  return started;
}

// The library's maps, as start-up leaves them.
std::vector<Value> TableMaps() {
  TdObjectBase* global = GC_GetGlobalObject();
  std::vector<Value> maps;
  const Value glyphData = script::CallScript(qvl_Script___zavadizi_get_glyph_data, global, global);
  Value names = Builtin("variable_struct_get_names", {glyphData});
  for (int32_t i = 0; i < Builtin("array_length", {names}).ToInt32(); ++i)
    maps.push_back(Builtin("variable_struct_get", {glyphData, script::At(names, i).Get()}));
  for (CompiledFunction getter :
       {qvl_Script___zavadizi_get_effects_map, qvl_Script___zavadizi_get_effects_slash_map,
        qvl_Script___zavadizi_get_typewriter_events_map, qvl_Script___zavadizi_get_krutidev_lookup_map,
        qvl_Script___zavadizi_get_krutidev_matra_lookup_map})
    maps.push_back(script::CallScript(getter, global, global));
  return maps;
}

void FillTables() {
  TdObjectBase* global = GC_GetGlobalObject();
  for (CompiledFunction initialise :
       {qvl_Script___zavadizi_glyph_data_initialize, qvl_Script___zavadizi_effects_maps_initialize,
        qvl_Script___zavadizi_typewrite_events_map_initialize, qvl_Script___zavadizi_krutidev_lookup_map_initialize,
        qvl_Script___zavadizi_krutidev_matra_lookup_map_initialize})
    script::CallScript(initialise, global, global);
}

void BM_Tables(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const std::vector<Value> maps = TableMaps();
  for (auto _ : state) {
    // Empty maps and no garbage left from the round before, as at start-up: the frame's collector,
    // not the filling, frees the last round's arrays.
    state.PauseTiming();
    for (const Value& map : maps) Builtin("ds_map_clear", {map});
    GC_Collect(4);
    state.ResumeTiming();
    FillTables();
  }
  double entries = 0;
  for (const Value& map : maps) entries += Builtin("ds_map_size", {map}).Real();
  state.counters["entries"] = entries;
}
BENCHMARK(BM_Tables);


// The same entries as (key, value) lists, one per map, read once from the filled maps.
using Entries = std::vector<std::pair<int64_t, double>>;
std::vector<Entries> SameEntries() {
  std::vector<Entries> out;
  for (const Value& map : TableMaps()) {
    Entries entries;
    Value keys = Builtin("ds_map_keys_to_array", {map});
    for (int32_t i = 0; i < Builtin("array_length", {keys}).ToInt32(); ++i) {
      const Value key = script::At(keys, i).Get();
      Value value = Builtin("ds_map_find_value", {map, key});
      if (value.Kind() == kKindArray) value = script::At(value, 0).Get();
      const int64_t k = key.Kind() == kKindString ? i : key.ToInt64();
      entries.emplace_back(k, value.Kind() == kKindUndefined ? 0.0 : value.Real());
    }
    out.push_back(std::move(entries));
  }
  return out;
}

void BM_TablesByHand(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("the library did not start");
    return;
  }
  static const std::vector<Entries> entries = SameEntries();
  for (auto _ : state) {
    std::vector<std::unordered_map<int64_t, double>> maps(entries.size());
    for (size_t m = 0; m < entries.size(); ++m)
      for (const auto& [key, value] : entries[m]) maps[m][key] = value;
    benchmark::DoNotOptimize(maps.data());
  }
}
BENCHMARK(BM_TablesByHand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Tables", "BM_TablesByHand"))
    PrintRatio("tables / by hand", *ratio, 5);
  benchmark::Shutdown();
  return 0;
}
