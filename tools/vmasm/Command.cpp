// vmasm's command line, the builtin list it reads and the check of the names a file calls.
#include "vmasm/Command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vmasm/Check.h"

namespace vmasm {

namespace {

constexpr const char kCompiledScriptPrefix[] = "qvl_Script_";
constexpr const char kUsage[] =
    "usage: vmasm INPUT.asm -o OUTPUT.bin [--builtins FILE] [--code-list FILE]\n"
    "Assembles bytecode text into its code block. Calls name builtins of the runner's builtin list (the\n"
    "build writes builtin_list.txt beside the runner; --builtins FILE names another), scripts the file\n"
    "defines (.function qvl_Script_NAME) or the runner's compiled scripts (the code list the build writes\n"
    "beside the builtin list, code_list.txt; --code-list FILE names another); a script is named with or\n"
    "without its qvl_Script_ prefix.\n";
constexpr const char kCodeListName[] = "code_list.txt";

// The compiled scripts of a code list as the runner writes it ("runner -codelist FILE"): one entry
// name a line, '#' lines are comments; the qvl_Script_ entries are the scripts.
bool ReadCodeListScripts(const std::string& path, KnownFunctions* known, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kCompiledScriptPrefix, 0) == 0) AddScriptName(known, line);
  }
  return true;
}

}  // namespace

bool ReadBuiltinList(const std::string& path, Symbols* symbols, std::string* error, bool firstGeneration) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  int32_t id = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    if (line == kFirstGenerationSection) {
      if (!firstGeneration) return true;
      // The first generation's ids count from 0 again; a list without this line serves both.
      symbols->functions.clear();
      id = 0;
      continue;
    }
    std::istringstream fields(line);
    std::string name, rest;
    int count = 0;
    // The arguments' names may follow in parentheses.
    const bool listed = static_cast<bool>(fields >> name >> count);
    std::getline(fields >> std::ws, rest);
    if (!listed || !(rest.empty() || (rest.front() == '(' && rest.back() == ')'))) {
      *error = path + " line " + std::to_string(number) +
               ": not a builtin's name and argument count (and its arguments' names in parentheses)";
      return false;
    }
    symbols->functions.emplace(name, id++);
  }
  return true;
}

int RunCommand(int argc, const char* const* argv, const char* defaultBuiltinList) {
  std::string input, output, builtins = defaultBuiltinList != nullptr ? defaultBuiltinList : "", codeList;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i] != nullptr ? argv[i] : "";
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((a == "-o" || a == "--builtins" || a == "--code-list") && i + 1 < argc) {
      (a == "-o" ? output : a == "--builtins" ? builtins : codeList) = argv[++i];
    } else if (!a.empty() && a[0] != '-' && input.empty()) {
      input = a;
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (input.empty() || output.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::ifstream in(input);
  if (!in) {
    std::fprintf(stderr, "vmasm: cannot read %s\n", input.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  Symbols symbols;
  std::string listError;
  const bool listed = ReadBuiltinList(builtins, &symbols, &listError);
  // Names the list lacks are kept as references, as the packer keeps them; they must then be
  // scripts of this file.
  symbols.referenceUnknownFunctions = true;
  const Result r = Assemble(text.str(), symbols);
  if (!r.ok()) {
    std::fprintf(stderr, "vmasm: %s: %s\n", input.c_str(), r.error.c_str());
    return 1;
  }
  // The runner's load check, with the builtins of its list and the scripts this file defines for
  // the names the calls give.
  KnownFunctions known;
  for (const auto& [name, id] : symbols.functions) {
    known.names.insert(name);
    if (listed) known.builtinCount = std::max(known.builtinCount, id + 1);
  }
  if (listed) known.builtinCount = std::max(known.builtinCount, 0);
  for (const Function& f : r.functions)
    if (f.name.rfind(kCompiledScriptPrefix, 0) == 0) AddScriptName(&known, f.name);
  // The runner's compiled scripts: the list named, else the one beside the builtin list when there is one.
  const bool codeListNamed = !codeList.empty();
  if (!codeListNamed && !builtins.empty()) {
    const std::filesystem::path beside = std::filesystem::path(builtins).parent_path() / kCodeListName;
    if (std::filesystem::is_regular_file(beside)) codeList = beside.string();
  }
  if (!codeList.empty()) {
    std::string codeListError;
    if (!ReadCodeListScripts(codeList, &known, &codeListError) && codeListNamed) {
      std::fprintf(stderr, "vmasm: %s\n", codeListError.c_str());
      return 1;
    }
  }
  known.unknownText = "(neither a builtin of the runner nor a script this file defines or the runner holds compiled)";
  std::string refusal;
  if (!CheckCode(r, known, &refusal)) {
    std::fprintf(stderr, "vmasm: %s: %s\n", input.c_str(), refusal.c_str());
    bool unknownName = false;
    for (const Reference& ref : r.functionRefs) unknownName = unknownName || known.names.count(ref.name) == 0;
    if (!listed && unknownName)
      std::fprintf(stderr, "vmasm: the runner's builtin list was not read (%s): build the runner, or name the list "
                           "with --builtins FILE\n", listError.c_str());
    return 1;
  }
  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(r.code.data()), std::streamsize(r.code.size()));
  if (!out) {
    std::fprintf(stderr, "vmasm: cannot write %s\n", output.c_str());
    return 1;
  }
  for (const Function& f : r.functions) std::printf("%s at %u\n", f.name.c_str(), f.offset);
  return 0;
}

}  // namespace vmasm
