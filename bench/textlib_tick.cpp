// The text library's per-frame tick over 10,000 cached elements, model names and tracked vertex
// buffers (a tenth of the models and buffers dead), against a hand-written C++ sweep of the same
// ceil(sqrt n) entries per container over std::vector and std::unordered_map (TickByHand). The ratio
// is printed at the end (goal: at most 10x).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ratio_reporter.h"
#include "textlib_game.h"

namespace {

using script::Target;
using script::Value;
using textlib_bench::Builtin;
using textlib_bench::StartLibrary;

constexpr int kEntries = 10000;
constexpr int kDeadEvery = 10;

script::Variable v_last_drawn("__last_drawn");
script::Variable v_cache_name("__cache_name");
script::Variable v_ecache_array("__ecache_array");
script::Variable v_ecache_dict("__ecache_dict");
script::Variable v_ecache_name_array("__ecache_name_array");
script::Variable v_mcache_dict("__mcache_dict");
script::Variable v_mcache_name_array("__mcache_name_array");
script::Variable v_vbuff_refs("__gc_vbuff_refs");
script::Variable v_vbuff_ids("__gc_vbuff_ids");

// The caches filled as the element, model and page constructors fill them; the live models and
// pages are held by a global array.
void FillCaches() {
  TdObjectBase* global = GC_GetGlobalObject();
  const Value cache = script::CallScript(qvl_Script___zavadizi_get_cache_state, global, global);
  const Value kept = zavadizi::EmptyArray();
  Builtin("variable_global_set", {"textlib_bench_kept", kept});
  const Value doomed = zavadizi::EmptyArray();
  Builtin("variable_global_set", {"textlib_bench_doomed", doomed});
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "text " + std::to_string(i);
    const Value element = script::NewStruct();
    Target(element, v_cache_name) = name.c_str();
    Target(element, v_last_drawn) = 1e12;
    Builtin("ds_map_set", {Target(cache, v_ecache_dict), name.c_str(), Builtin("weak_ref_create", {element})});
    Builtin("array_push", {Target(cache, v_ecache_array), element});
    Builtin("array_push", {Target(cache, v_ecache_name_array), name.c_str()});

    const Value model = script::NewStruct();
    Builtin("ds_map_set", {Target(cache, v_mcache_dict), name.c_str(), Builtin("weak_ref_create", {model})});
    Builtin("array_push", {Target(cache, v_mcache_name_array), name.c_str()});
    const Value page = script::NewStruct();
    Builtin("array_push", {Target(cache, v_vbuff_refs), Builtin("weak_ref_create", {page})});
    Builtin("array_push", {Target(cache, v_vbuff_ids), Builtin("vertex_create_buffer")});
    const Value holder = i % kDeadEvery != 0 ? kept : doomed;
    Builtin("array_push", {holder, model});
    Builtin("array_push", {holder, page});
  }
  // The entries come in one burst, which the next tick looks at whole: that tick runs here, with
  // every model and page alive, and the tenth dies after it, so that the timed ticks sweep as a
  // game's steady frames do.
  script::CallScript(qvl_Script___zavadizi_tick, global, global);
  Builtin("variable_global_set", {"textlib_bench_doomed", zavadizi::EmptyArray()});
  GC_Collect(4);
}

void BM_Tick(benchmark::State& state) {
  static const bool started = StartLibrary();
  if (!started) {
    state.SkipWithError("the library did not start");
    return;
  }
  static const bool filled = (FillCaches(), true);
  (void)filled;
  TdObjectBase* global = GC_GetGlobalObject();
  for (auto _ : state) script::CallScript(qvl_Script___zavadizi_tick, global, global);
}
BENCHMARK(BM_Tick);

// The same four sweeps by hand.
struct HandCaches {
  struct Element {
    double lastDrawn;
    std::string name;
  };
  std::vector<std::shared_ptr<Element>> elements;
  std::unordered_map<std::string, std::weak_ptr<Element>> elementDict;
  std::vector<std::string> elementNames;
  std::vector<std::shared_ptr<int>> models;
  std::unordered_map<std::string, std::weak_ptr<int>> modelDict;
  std::vector<std::string> modelNames;
  std::vector<std::shared_ptr<int>> pages;
  std::vector<std::weak_ptr<int>> refs;
  std::vector<int> ids;
  size_t listIndex = 0, elementNameIndex = 0, modelNameIndex = 0, vbuffIndex = 0;
  double frames = 0;
  int deleted = 0;

  HandCaches() {
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = "text " + std::to_string(i);
      auto element = std::make_shared<Element>(Element{1e12, name});
      elementDict[name] = element;
      elements.push_back(element);
      elementNames.push_back(name);
      auto model = std::make_shared<int>(i);
      modelDict[name] = model;
      modelNames.push_back(name);
      auto page = std::make_shared<int>(i);
      refs.push_back(page);
      ids.push_back(i);
      if (i % kDeadEvery != 0) {
        models.push_back(model);
        pages.push_back(page);
      }
    }
  }
  static size_t Visits(size_t n) { return std::max<size_t>(3, size_t(std::ceil(std::sqrt(double(n))))); }
  template <class Array, class Visit>
  static void Sweep(Array& array, size_t& index, Visit visit) {
    index = std::min(index, array.size());
    const size_t k = Visits(array.size());
    for (size_t v = 0; v < k; ++v) {
      if (array.empty()) {
        index = 0;
        return;
      }
      index = index == 0 ? array.size() - 1 : index - 1;
      visit(index);
    }
  }
  template <class Dict>
  void SweepNames(std::vector<std::string>& names, Dict& dict, size_t& index) {
    Sweep(names, index, [&](size_t at) {
      auto it = dict.find(names[at]);
      if (it != dict.end() && !it->second.expired()) return;
      if (it != dict.end()) dict.erase(it);
      names.erase(names.begin() + std::ptrdiff_t(at));
    });
  }
  void Tick() {
    ++frames;
    Sweep(elements, listIndex, [&](size_t at) {
      if (elements[at]->lastDrawn + 10 < frames) {
        elementDict.erase(elements[at]->name);
        elements.erase(elements.begin() + std::ptrdiff_t(at));
      }
    });
    SweepNames(elementNames, elementDict, elementNameIndex);
    SweepNames(modelNames, modelDict, modelNameIndex);
    Sweep(refs, vbuffIndex, [&](size_t at) {
      if (!refs[at].expired()) return;
      ++deleted;
      refs.erase(refs.begin() + std::ptrdiff_t(at));
      ids.erase(ids.begin() + std::ptrdiff_t(at));
    });
  }
};

void BM_TickByHand(benchmark::State& state) {
  static HandCaches caches;
  for (auto _ : state) {
    caches.Tick();
    benchmark::DoNotOptimize(caches.deleted);
  }
}
BENCHMARK(BM_TickByHand);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Tick", "BM_TickByHand"))
    PrintRatio("tick / by hand", *ratio, 10);
  benchmark::Shutdown();
  return 0;
}
