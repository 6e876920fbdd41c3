// String builtins on 1 MB texts: string_replace_all and string_length (UTF-8), each beside a plain
// std::string loop doing the same work in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Value.h"
#include "library/Function_String.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kTextBytes = 1 << 20;

// About 1 MB of mixed ASCII and two- and three-byte characters, with "fox" every 24 bytes or so.
std::string MakeText() {
  // Whole pieces are appended until the size is reached, so no multi-byte character is ever cut. A
  // piece is 25 bytes, so 41,944 of them give 1,048,600 bytes, slightly over kTextBytes.
  std::string text;
  const char* piece = "the quick br\xC3\xB8wn fox \xE2\x82\xAC ";
  while (text.size() < kTextBytes) text += piece;
  return text;
}

BuiltinRoutine Builtin(const char* name) {
  // Benchmark functions can be entered several times while the iteration count settles, so the
  // static makes start-up and registration happen once, before the first lookup.
  static const bool registered = [] {
    MemoryManager::Start();
    InitStringFunctions();
    return true;
  }();
  (void)registered;
  int32_t id = -1;
  Function_Find(name, &id);
  return Function_Record(id)->routine;
}

void BM_ReplaceAll_Builtin(benchmark::State& state) {
  // Looked up before the timed loop, so the loop measures the routine and not the search by name.
  BuiltinRoutine replaceAll = Builtin("string_replace_all");
  const std::string text = MakeText();
  RValue args[3];
  Code_InitString(&args[0], text.c_str());
  Code_InitString(&args[1], "fox");
  Code_InitString(&args[2], "kitten");
  RValue result;
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    replaceAll(&result, nullptr, nullptr, 3, args);
    benchmark::DoNotOptimize(result.pRefString);
  }
  RValue_FreeIfManaged(&result);
  // The arguments are reused by every iteration, so they are released only after the loop.
  for (RValue& a : args) RValue_FreeIfManaged(&a);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ReplaceAll_StdString(benchmark::State& state) {
  const std::string text = MakeText();
  const std::string from = "fox", to = "kitten";
  for (auto _ : state) {
    std::string out;
    // Each match adds three bytes, so the result outgrows this reservation and out may still
    // reallocate.
    out.reserve(text.size());
    size_t copied = 0;
    // Everything in text before copied is already in out. The first match is at 17, which sets
    // copied to 20; the next is at 42, so bytes 20 to 41 are appended before the replacement.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
      out.append(text, copied, at - copied);
      out += to;
      copied = at + from.size();
    }
    // Adds the tail after the last match, or the whole text if nothing matched.
    out.append(text, copied, std::string::npos);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Length_Builtin(benchmark::State& state) {
  BuiltinRoutine length = Builtin("string_length");
  const std::string text = MakeText();
  RValue arg;
  Code_InitString(&arg, text.c_str());
  RValue result;
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    length(&result, nullptr, nullptr, 1, &arg);
    benchmark::DoNotOptimize(result.val);
  }
  RValue_FreeIfManaged(&arg);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Length_StdString(benchmark::State& state) {
  const std::string text = MakeText();
  for (auto _ : state) {
    size_t characters = 0;
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx): E2 82 AC adds one, and a
    // 25-byte piece adds 22.
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    benchmark::DoNotOptimize(characters);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ReplaceAll_Builtin);
BENCHMARK(BM_ReplaceAll_StdString);
BENCHMARK(BM_Length_Builtin);
BENCHMARK(BM_Length_StdString);

}  // namespace

int main(int argc, char** argv) {
  // The last two strings of each row must match the registered benchmark names.
  return RunBenchmarksWithRatios(argc, argv, {
      {"string_replace_all / std::string loop", "BM_ReplaceAll_Builtin", "BM_ReplaceAll_StdString"},
      {"string_length / std::string loop", "BM_Length_Builtin", "BM_Length_StdString"},
  });
}
