// libFuzzer target: bytes as a Markdown text through the text library's conversion, with a style
// table installed that exercises every kind of markup (fonts, scales, colours, faces, prefixes and
// suffixes on every style) or with none.
//
// Input: byte 0 switches (bit 0: the full table installed, else an empty one; bit 1: the text's
// bytes after the first line end are the table's prefix of quotes), the rest the text.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/compiled_game.h"
#include "core/Code_Error.h"
#include "core/Console.h"
#include "core/JS_Exception.h"
#include "seed_folder.h"
#include "textlib/zavadizi_super.h"

namespace {

using compiled_game::Builtin;
using script::Value;

class QuietConsole final : public tagIConsole {
 public:
  bool IsReady() override { return true; }
  void Output(const char*, ...) override {}
};
QuietConsole g_quiet;

Value Style(std::initializer_list<std::pair<const char*, Value>> members) {
  const Value s = script::NewStruct();
  for (const auto& [name, value] : members) Builtin("variable_struct_set", {s, name, value});
  return s;
}

// The full table: each style changes every property from its neighbours.
Value FullTable(const std::string& quotePrefix) {
  const Value table = script::NewStruct();
  const char* names[] = {"body", "header1", "header2", "header3", "bold", "italic", "bold_italic", "quote", "link"};
  double k = 0;
  for (const char* name : names) {
    const bool odd = int(k) % 2 == 1;
    Builtin("variable_struct_set",
            {table, name,
             Style({{"font", odd ? Value("fnt_a") : Value("fnt_b")},
                    {"color", k * 1000},
                    {"scale", 1 + k / 4},
                    {"bold", odd},
                    {"italic", int(k) % 3 == 0},
                    {"prefix", std::string(name) == "quote" ? Value(quotePrefix.c_str()) : Value("<")},
                    {"suffix", Value(">")}})});
    ++k;
  }
  return table;
}

void Start() {
  __lsan_disable();
  const bool ok = compiled_game::Start(
      R"({ "header": { "version": 17, "name": "markdown_fuzz" }, "rooms": [{ "name": "rm" }] })", "markdown_fuzz");
  __lsan_enable();
  if (!ok) std::abort();
  // The runner's shut-down stops its threads before the process's statics are destroyed.
  std::atexit([] { Runner_Shutdown(); });
  DebugConsole = &g_quiet;
  OutputConsole = &g_quiet;
  g_bExceptionsEnabled = true;
  g_bShowErrorDialog = false;
  GC_SetHeadless(false);
  GC_SetEnabled(true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Start();
  if (const char* folder = FuzzSeedFolder(*argc, *argv)) {
    const std::string seeds[] = {
        std::string(1, '\1') + "# Title\nText with **bold**, *italic*, ***both*** and _under_ score_s\n> quote\n> again",
        std::string(1, '\0') + "- one\n* two\r\n  12) three\n1.5 kg\n\\# escaped \\*x\\* \\",
        std::string(1, '\1') + "[link](url) ![pic](img) [a] (b) [not a link [x](unclosed",
        std::string(1, '\3') + "> q\n## h2\n### h3 [l](u) **b** x\n####### deep\n1.",
    };
    std::error_code error;
    for (size_t k = 0; k < std::size(seeds); ++k) {
      const std::filesystem::path path = std::filesystem::path(folder) / ("seed-" + std::to_string(k));
      if (std::filesystem::is_directory(folder, error) && !std::filesystem::exists(path, error))
        std::ofstream(path, std::ios::binary) << seeds[k];
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static uint64_t runs = 0;
  const uint8_t switches = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string quotePrefix = "  ";
  if ((switches & 2) != 0) {
    const size_t line = text.find('\n');
    if (line != std::string::npos) {
      quotePrefix = text.substr(line + 1);
      text.resize(line);
    }
  }
  TdObjectBase* global = GC_GetGlobalObject();
  try {
    const Value table = (switches & 1) != 0 ? FullTable(quotePrefix) : script::NewStruct();
    script::CallScript(qvl_Script_zavadizi_markdown_set_styles, global, global, table, true);
    const Value converted = script::CallScript(qvl_Script_zavadizi_markdown_format, global, global, text.c_str());
    // The conversion raises nothing of its own and always gives a text.
    if (converted.Kind() != kKindString) std::abort();
  } catch (const TdQVLException&) {
  }
  if (++runs % 256 == 0) GC_Collect(4);
  return 0;
}
