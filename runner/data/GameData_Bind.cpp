// GameData_Bind: name binding of the VARI, FUNC, SCPT, GLOB and CODE chunks and the steps around the second pass.
#include "data/GameData_Bind.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Info.h"
#include "core/Code_Neighbours.h"
#include "core/Console.h"
#include "core/GC_Main.h"
#include "core/Script_Main.h"
#include "core/Variable_Names.h"
#include "data/GameData_Container.h"
#include "data/GameData_Header.h"

namespace {

// Same size as the runtime error report's message buffer.
constexpr size_t kFatalMessageBytes = 1024;
// Below this size the variable chunk carries no variables.
constexpr uint32_t kVariableChunkMinimum = 32;
constexpr uint32_t kVariableHeaderBytes = 12;
constexpr uint32_t kVariableRecordBytes = 20;
constexpr uint32_t kDefaultInstanceCount = 2;  // an instance count of 0 in the chunk reads as 2
// A variable record's id -6 selects the kind -6 whatever its instance type.
constexpr int32_t kVariableKindForcedId = -6;

// The default: the message as a runtime error (dialog or output console), then exit code 1.
void ReportAndExit(const char* message) {
  Code_RaiseError(message, true, /*noThrow=*/true);
  std::exit(1);
}

GameDataFatalHandler g_fatal = ReportAndExit;
const CompiledScriptInfo* g_info = nullptr;
VariableChunkCounts g_counts;
// Words patched by the variable chains of the first pass, in the image they were read from: the
// function chains of the second pass must not patch them again.
ReferenceWords g_variableWords;
const uint8_t* g_variableWordsImage = nullptr;
// The first pass's variable chunk made the name tables and entered the compiled names in them
// before its own: the second pass keeps them (made again, they would give the compiled names ids
// that the bytecode's operands already hold for other names).
bool g_namesEntered = false;

// The tables to bind against; a record cleared by the loader's release counts as none.
const CompiledScriptInfo* Info() { return (g_info != nullptr && g_info->variableNames != nullptr) ? g_info : nullptr; }

const char* Printable(const char* name) { return name != nullptr ? name : ""; }

std::string g_codeListFile;

// The last line of a code-entry mismatch: the game was packed for another set of compiled entries.
std::string RepackAdvice() {
  return "Repack the game with this runner's code list: datapack --code-list " +
         (g_codeListFile.empty() ? std::string("<code_list.txt beside the runner>") : g_codeListFile) + "\n";
}

}  // namespace

void GameData_SetFatalHandler(GameDataFatalHandler handler) { g_fatal = handler != nullptr ? handler : ReportAndExit; }

void GameData_FatalLoadError(const char* fmt, ...) {
  char message[kFatalMessageBytes];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  g_fatal(message);
  // Reached only when the handler returns: the load goes on as a damaged one.
  GameData_ReportLoadError("%s", message);
}

void GameData_SetCompiledInfo(const CompiledScriptInfo* info) { g_info = info; }
void GameData_SetCodeListFile(const std::string& path) { g_codeListFile = path; }
const CompiledScriptInfo* GameData_CompiledInfo() { return Info(); }
const VariableChunkCounts& GameData_VariableCounts() { return g_counts; }

bool VARI_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("VARI"), data, size, image);
  if (size < kVariableChunkMinimum) {
    g_counts = VariableChunkCounts{};
    Variable_InitNameTables(0, 0, 0);
    return false;
  }
  const bool newFormat = GameData_Header().newBytecodeFormat;
  const GameDataRange code = GameData_FindCodeRange(image);
  // The whole chunk and every chain are checked before a name is entered or a word written.
  // A second VARI chunk of the same image must not patch the first one's words either.
  if (g_variableWordsImage != image.base) {
    g_variableWords.Clear();
    g_variableWordsImage = image.base;
  }
  VariableChunkRecord vars;
  if (!GameData_ReadVariables(chunk, newFormat, code, &vars, &g_variableWords)) return false;
  const ReferenceChain kind = GameData_VariableChain(newFormat);
  if (newFormat) {
    // The counts size the name tables and the global object. Every variable is named by a
    // record, so neither count can exceed the records the chunk has room for; larger words
    // (a damaged file) are held to that instead of reserving gigabytes.
    const uint32_t recordRoom = (size - kVariableHeaderBytes + kVariableRecordBytes - 1) / kVariableRecordBytes;
    g_counts.globalCount = int32_t(std::min(vars.globalCount, recordRoom));
    g_counts.instanceCount = int32_t(std::min(vars.instanceCount, std::max(recordRoom, kDefaultInstanceCount)));
    g_counts.localMaximum = int32_t(std::min(vars.localMaximum, uint32_t(INT32_MAX)));
    Variable_InitNameTables(g_counts.globalCount, int32_t(recordRoom), g_counts.localMaximum);
  }
  const CompiledScriptInfo* info = newFormat ? Info() : nullptr;
  const bool firstGlobals = GC_GetGlobalObject() == nullptr;
  if (info != nullptr) Code_EnterCompiledVariableIds(info, firstGlobals);
  const size_t count = vars.variables.size();
  if (newFormat) {
    // The names are entered in turn up to the first record without a name text, which names
    // nothing that can be bound: the records before it are patched, then it ends the load.
    size_t named = 0;
    while (named < count && vars.variables[named].name != nullptr && vars.variables[named].nameLength != 0) ++named;
    UnclearedVector<int32_t> ids;
    ids.resize(named);
    if (named > 0)
      Variable_FindOrAddLoadedIds(&vars.variables[0].name, &vars.variables[0].nameLength, sizeof(VariableRecord),
                                  int32_t(named), ids.data());
    GameData_PatchVariablePlaces(chunk, vars.variables.data(), ids.data(), named, vars.places.data());
    if (info != nullptr && firstGlobals) Code_ListLoaderGlobals(info);
    g_namesEntered = info != nullptr;
    if (named < count) {
      GameData_FatalLoadError("Error on load\nUnable to find variable %s\n", Printable(vars.variables[named].name));
      return false;
    }
    return true;
  }
  for (size_t i = 0; i < count; ++i) {
    const VariableRecord& v = vars.variables[i];
    // A record without a name text (offset 0) names nothing that can be bound.
    const int32_t id = (v.name != nullptr && v.name[0] != '\0') ? Variable_FindOrAddGlobalName(v.name) : -1;
    if (id < 0) {
      GameData_FatalLoadError("Error on load\nUnable to find variable %s\n", Printable(v.name));
      return false;
    }
    GameData_PatchPlaces(chunk, kind, vars.places.data() + v.firstPlace, v.referenceCount, id);
  }
  return true;
}

bool FUNC_Load(uint8_t* data, uint32_t size, const GameDataImage& image) {
  const ChunkData chunk(GameData_Tag("FUNC"), data, size, image);
  const bool newFormat = GameData_Header().newBytecodeFormat;
  const GameDataRange code = GameData_FindCodeRange(image);
  FunctionChunkRecord functions;
  ReferenceWords words(g_variableWordsImage == image.base ? &g_variableWords : nullptr);
  if (!GameData_ReadFunctions(chunk, newFormat, code, &functions, &words)) return false;
  const ReferenceChain kind = GameData_FunctionChain(newFormat);
  // The names are looked up together: a few against many scripts need no index of script names.
  const size_t count = functions.functions.size();
  std::vector<const char*> names(count);
  std::vector<int32_t> ids(count);
  std::unique_ptr<bool[]> found(new bool[count]);
  for (size_t i = 0; i < count; ++i) names[i] = functions.functions[i].name;
  Function_FindEach(names.data(), int32_t(count), ids.data(), found.get());
  for (size_t i = 0; i < count; ++i) {
    const FunctionRecord& f = functions.functions[i];
    const int32_t id = ids[i];
    if (!found[i] || id < 0) {
      GameData_FatalLoadError("Error on load\nUnable to find function %s\n", Printable(f.name));
      return false;
    }
    GameData_PatchPlaces(chunk, kind, functions.places.data() + f.firstPlace, f.referenceCount, id);
  }
  std::vector<CodeLocalsEntry> locals;
  locals.reserve(functions.codeLocals.size());
  for (const CodeLocalsRecord& r : functions.codeLocals)
    locals.push_back(CodeLocalsEntry{r.codeName, int32_t(r.localNames.size()), r.localNames.data()});
  Variable_LoadCodeLocals(locals.data(), int32_t(locals.size()));
  return true;
}

bool GameData_LoadScripts(uint8_t* data, uint32_t size, const GameDataImage& image) {
  // The whole chunk is checked first; the table is then filled from the slots in place.
  const ChunkData chunk(GameData_Tag("SCPT"), data, size, image);
  uint32_t count = 0, present = 0;
  if (!GameData_CheckScriptSlots(chunk, &count, &present)) return false;
  const auto slots = [](void* user, int32_t first, int32_t n, const char** names, uint32_t* codeWords, bool* filled) {
    const ChunkData& c = *static_cast<const ChunkData*>(user);
    for (int32_t k = 0; k < n; ++k) filled[k] = GameData_ScriptSlot(c, uint32_t(first + k), &names[k], &codeWords[k]);
  };
  return Script_LoadSlots(int32_t(count), int32_t(present), slots, const_cast<ChunkData*>(&chunk));
}

void GameData_BindGlobalInit(const std::vector<uint32_t>& codeIds) {
  Script_SetGlobalInitCode(codeIds.data(), int32_t(codeIds.size()));
}

bool GameData_BindCodeEntries(const ChunkData& chunk, const CodeEntryList& entries) {
  const CompiledScriptInfo* info = Info();
  if (info == nullptr || info->scriptCount <= 0) return true;
  for (size_t i = 0; i < entries.size(); ++i) {
    const char* name = entries[i].name;
    // Compared at the same index first: a packer that writes from the same tables always matches.
    if (i < size_t(info->scriptCount) && name != nullptr && std::strcmp(name, info->scripts[i].functionName) == 0)
      continue;
    const int32_t compiled = CompiledCode_FindCodeIndex(name);
    // Past the compiled entries, an entry with bytecode of its own runs in the interpreter.
    if (i >= size_t(info->scriptCount) && compiled < 0 && entries[i].length > 0) continue;
    const std::string advice = RepackAdvice();
    if (compiled < 0)
      GameData_FatalLoadError("Error on load\nUnable to find function %s\n%s", Printable(name), advice.c_str());
    else
      GameData_FatalLoadError("Error on load\nCode entry %u is %s, which this runner holds as code entry %d\n%s",
                              unsigned(i), name, compiled, advice.c_str());
    return false;
  }
  return true;
}

bool GameData_CheckCodeReferences(const CodeEntryList& entries) {
  if (!GameData_State().codeChunkPresent) return true;
  for (const CCode* c = Code_FirstEntry(); c != nullptr; c = c->m_next) {
    if (c->m_codeIndex < 0 || size_t(c->m_codeIndex) < entries.size()) continue;
    GameData_FatalLoadError("Error on load\nCODE chunk: the game names code entry %d, but the chunk holds %zu entries\n%s",
                            c->m_codeIndex, entries.size(), RepackAdvice().c_str());
    return false;
  }
  return true;
}

void GameData_BindBeforeChunks() {
  const CompiledScriptInfo* info = Info();
  const GameHeader& header = GameData_Header();
  Variable_SetBytecodeFormat(header.bytecodeVersion);
  g_bSecondGenerationData = header.secondGeneration;
  Script_Init();

  // The compiled code's counts win over the variable chunk's; its globals take the first
  // places of the loader's global-name list.
  int32_t globalCount = g_counts.globalCount;
  int32_t instanceCount = g_counts.instanceCount;
  const bool firstGlobals = GC_GetGlobalObject() == nullptr;
  if (info != nullptr && firstGlobals && info->globalVariableCount > 0) globalCount = info->globalVariableCount;
  if (info != nullptr && info->instanceVariableCount > 0) instanceCount = info->instanceVariableCount;
  if (g_namesEntered) {
    // Made by the variable chunk, with the compiled names in them.
  } else if (info != nullptr && firstGlobals && info->globalVariableCount > 0) {
    Code_BindGlobalVariableNames(info);  // sizes the tables with the same two counts
  } else {
    Variable_InitNameTables(globalCount, instanceCount, 0);
  }

  GC_SetAllocationGeneration(kGCOldestGeneration);
  if (firstGlobals) GC_InitGlobals(uint32_t(globalCount > instanceCount ? globalCount : instanceCount));
}

void GameData_BindAfterChunks() {
  if (const CompiledScriptInfo* info = Info()) Code_BindCompiledNames(info);
  // Entries made by chunks ahead of CODE could not see its bytecode when they were made.
  if (g_CodeNeighbours.bindBytecode != nullptr)
    for (CCode* c = Code_FirstEntry(); c != nullptr; c = c->m_next)
      if (c->m_entry == nullptr && c->m_bytecode == nullptr) g_CodeNeighbours.bindBytecode(c);
  GC_SetAllocationGeneration(0);
}

void GameData_ResetVariableCounts() {
  g_counts = VariableChunkCounts{};
  g_variableWords.Clear();
  g_variableWordsImage = nullptr;
  g_namesEntered = false;
}
