// The Markdown conversion over a 64 KB document against the same conversion over a 4 KB one (the
// anchor), both cut from one text of headers, quotes, bullets, ordered items, emphasis, escapes and
// links, with the default styles. The edits grow with the text, so a conversion whose cost grew with
// length times edits would take about 256 times as long; the goal is at most 20x. The ratio is
// printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ratio_reporter.h"
#include "textlib/zavadizi_super.h"
#include "textlib_game.h"

namespace {

using script::Value;

// `bytes` bytes of Markdown, cut at a line end.
std::string Document(size_t bytes) {
  static const char* const kBlocks[] = {
      "# A header of the first level\n",
      "Some **bold** words, some *italic* ones and ***both*** at once, with snake_case kept.\n",
      "> A quoted line with a [link](https://example.org/page) inside it\n",
      "- a bullet with _emphasis_ in it\n",
      "* another bullet, escaped \\*stars\\* too\n",
      "12) an ordered item\n",
      "### A third-level header with ![an image](img/picture.png)\n",
      "Plain text that runs on for a while without any marker at all, as most of a document does.\n",
  };
  std::string text;
  for (size_t k = 0; text.size() < bytes; ++k) text += kBlocks[k % std::size(kBlocks)];
  text.resize(text.rfind('\n', bytes - 1) + 1);
  return text;
}

void Convert(benchmark::State& state, size_t bytes) {
  if (!textlib_bench::StartLibrary()) {
    state.SkipWithError("the library did not start");
    return;
  }
  const std::string text = Document(bytes);
  const Value input(text.c_str());
  TdObjectBase* global = GC_GetGlobalObject();
  size_t length = 0;
  for (auto _ : state) {
    const Value converted = script::CallScript(qvl_Script_zavadizi_markdown_format, global, global, input);
    length = std::char_traits<char>::length(converted.Text());
  }
  state.counters["bytes in"] = double(text.size());
  state.counters["bytes out"] = double(length);
}

void BM_Markdown64KB(benchmark::State& state) { Convert(state, 64 * 1024); }
BENCHMARK(BM_Markdown64KB);

void BM_Markdown4KB(benchmark::State& state) { Convert(state, 4 * 1024); }
BENCHMARK(BM_Markdown4KB);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto ratio = reporter.Ratio("BM_Markdown64KB", "BM_Markdown4KB"))
    PrintRatio("Markdown conversion, 64 KB / 4 KB", *ratio, 20);
  benchmark::Shutdown();
  return 0;
}
