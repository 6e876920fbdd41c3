// vmasm's check of assembled code: the runner's load check (runner/vm/VM_Check.h), with the names
// the packers know in place of the runner's loaded tables.
#pragma once
#include <set>
#include <string>

#include "vmasm/Assembler.h"

namespace vmasm {

// The functions a block's calls may name, as the one who packs it knows them.
struct KnownFunctions {
  // Builtins of the runner's list, and the scripts and extension functions the game holds.
  std::set<std::string> names;
  // Builtins in the runner's list: a builtin id at or past it names none (-1: the list was not read).
  int32_t builtinCount = -1;
  // Scripts of the game by id (100000 + index; -1: the packer does not know the game's scripts).
  int32_t scriptCount = -1;
  std::set<int32_t> scriptHoles;  // indexes below scriptCount that hold no script
  // Extension function ids the game holds (without the 500000; -1 in it: the packer does not know
  // the game's extensions, and takes every id).
  std::set<int32_t> extensionIds = {-1};
  // What names outside the set are not ("neither a builtin of the runner nor ..."), for the refusal.
  std::string unknownText;
};

// A script of the game: calls may name it with or without the "qvl_Script_" prefix, as the runner
// binds them.
void AddScriptName(KnownFunctions* known, const std::string& name);

// Runs the check the runner makes when it loads the code from each entry point of the assembled
// block, with its line table and source text, and the known functions for the names and ids its
// calls give. False with the refusal ("bytecode of NAME refused: call at offset N, line L (TEXT),
// ...") of the first entry refused.
bool CheckCode(const Result& assembled, const KnownFunctions& known, std::string* error);

}  // namespace vmasm
