// GameData_Bind: binds the game data's names to the runtime's tables: variable and function
// reference chains, the scripts table, the global-init code, the code entries of the compiled
// scripts, and the name-table and collector steps around the second pass.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/GameData_Code.h"
#include "data/GameData_Image.h"

struct CompiledScriptInfo;

// A name that cannot be bound ends the load: "Error on load\nUnable to find variable %s\n",
// "Error on load\nUnable to find function %s\n". The default handler reports the text as a
// runtime error and ends the process with exit code 1; the runner, tests and the fuzz target
// install one that returns, after which the text is reported as a load error and the reader
// stops with false (the runner then fails its start-up and tears down as at shutdown).
using GameDataFatalHandler = void (*)(const char* message);
void GameData_SetFatalHandler(GameDataFatalHandler handler);  // null restores the default
void GameData_FatalLoadError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The compiled-code tables the load binds against, set by RunnerLoadGame (null: none, as for a
// game whose code is all bytecode). The record must outlive the load state.
void GameData_SetCompiledInfo(const CompiledScriptInfo* info);
const CompiledScriptInfo* GameData_CompiledInfo();

// Counts of the variable chunk (first pass); the second pass sizes the name tables from them
// when the compiled code does not.
struct VariableChunkCounts {
  int32_t globalCount = 0;
  int32_t instanceCount = 0;
  int32_t localMaximum = 0;
};
const VariableChunkCounts& GameData_VariableCounts();

// VARI (first pass): every name gets its id from the name tables (new format:
// Variable_FindOrAddId after the tables are sized; old format: Variable_FindOrAddGlobalName) and
// the id is written into each place of its chain, the access-type bits kept. False for a chunk
// under 32 bytes (the name tables are then made empty) or a damaged one.
bool VARI_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// FUNC (second pass): every name gets Function_Find's id (scripts, then extensions, then
// builtins) written into each place of its chain; then the code locals are kept. No place may
// patch a word that a variable chain of the first pass patched.
bool FUNC_Load(uint8_t* data, uint32_t size, const GameDataImage& image);
// SCPT: fills the scripts table.
bool GameData_LoadScripts(uint8_t* data, uint32_t size, const GameDataImage& image);
// GLOB ids become the scripts table's global-init code.
void GameData_BindGlobalInit(const std::vector<uint32_t>& codeIds);
// CODE entry i must name compiled entry i: the code indexes of the game data are those of the
// executable's compiled-script table. Entries after them that carry bytecode and name no compiled
// entry are the game's bytecode. Nothing to check when the executable has no compiled code.
// A mismatch names the runner's code list, which the game is to be repacked with.
bool GameData_BindCodeEntries(const ChunkData& chunk, const CodeEntryList& entries);
// Once every chunk was read: every code entry the game names (an event, a room's code, a script, a
// timeline moment) lies in the CODE chunk's table, else the table was cut short and the load ends
// as for a mismatched table. True without a CODE chunk.
bool GameData_CheckCodeReferences(const CodeEntryList& entries);
// The code list the build wrote beside the runner (empty: none known).
void GameData_SetCodeListFile(const std::string& path);

// Second-pass steps around the chunk walk: before, the name tables of the compiled code, new
// script objects in the oldest generation and the global object (which starts the collector
// thread); after, the compiled names bound, code entries without a compiled function given
// their bytecode, and new objects back in generation 0.
void GameData_BindBeforeChunks();
void GameData_BindAfterChunks();

// Forgets the variable chunk's counts and the words its chains patched (start of each first
// pass, and when the load state is freed).
void GameData_ResetVariableCounts();
