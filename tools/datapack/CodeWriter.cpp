// CodeWriter: the CODE, VARI and FUNC chunks, with the reference chains threaded through the bytecode.
#include <algorithm>
#include <stdexcept>

#include "datapack/Chunks.h"

namespace datapack {

namespace {

// The runner reads no variables from a VARI chunk shorter than this (its name tables stay empty).
constexpr uint32_t kVariableChunkMinimum = 32;
constexpr uint32_t kNewVariableRecordBytes = 20;

// Chain link widths: a variable operand keeps its access type above the link.
constexpr uint32_t kNewVariableLinkBits = 28;
constexpr uint32_t kOldVariableLinkBits = 29;
constexpr uint32_t kArgumentCountMask = 0x1FFF;

// Writes the links of one chain (each place to the next, in code order) into the CODE chunk.
void ThreadChain(Chunk& code, std::vector<uint32_t> places, uint32_t wordOffset, uint32_t linkBits, bool variable) {
  std::sort(places.begin(), places.end());
  for (size_t k = 0; k + 1 < places.size(); ++k) {
    const uint32_t link = places[k + 1] - places[k];
    const uint32_t at = places[k] + wordOffset;
    if (!variable) {
      code.Patch32(at, link);
      continue;
    }
    // The link is read back sign-extended from linkBits bits, so it must stay below the sign bit.
    if (link >= (1u << (linkBits - 1))) throw std::length_error("variable reference chain link too long");
    const uint32_t operand = code.Read32(at);
    if (operand & ((1u << linkBits) - 1)) throw std::invalid_argument("variable access type overlaps the chain link");
    code.Patch32(at, operand | link);
  }
}

}  // namespace

void Bytecode::EmitVariable(uint32_t instruction, uint32_t accessBits, uint32_t variable) {
  const uint32_t at = Emit(instruction);
  Emit(accessBits & 0xF8000000u);
  variableRefs.push_back({at, variable});
}

void Bytecode::EmitCall(uint32_t instruction, uint32_t function) {
  const uint32_t at = Emit(instruction);
  Emit(0);
  functionRefs.push_back({at, function});
}

void WriteCode(const CodeInfo& info, Chunk& code, Chunk& vari, Chunk& func) {
  const size_t n = info.entries.size();
  const uint32_t variableLinkBits = info.newFormat ? kNewVariableLinkBits : kOldVariableLinkBits;

  // ---- CODE: count, entry offsets, entries, and (new format) the bytecode after them.
  code.U32(uint32_t(n));
  std::vector<uint32_t> slots(n), entryPos(n), relPos(n), wordsAt(n, 0);
  for (size_t i = 0; i < n; ++i) slots[i] = code.Reserve32();
  for (size_t i = 0; i < n; ++i) {
    const CodeEntryInfo& e = info.entries[i];
    if (e.parent >= 0 && (!info.newFormat || size_t(e.parent) >= n || info.entries[e.parent].parent >= 0))
      throw std::invalid_argument("code entry \"" + e.name + "\" has no valid parent");
    const CodeEntryInfo& owner = e.parent >= 0 ? info.entries[e.parent] : e;
    entryPos[i] = code.Size();
    code.PatchOffset(slots[i], code.Here());
    code.String(e.name);
    code.U32(uint32_t(owner.code.words.size() * 4));
    if (!info.newFormat) {
      wordsAt[i] = code.Size();
      for (uint32_t w : e.code.words) code.U32(w);
      continue;
    }
    code.U16(e.localCount);
    code.U16(uint16_t((e.argumentCount & kArgumentCountMask) | (uint32_t(e.argumentFlags) << 13)));
    relPos[i] = code.Reserve32();
    code.U32(e.parent >= 0 ? e.offsetInParent : 0);
  }
  if (info.newFormat) {
    for (size_t i = 0; i < n; ++i) {
      if (info.entries[i].parent >= 0) continue;
      wordsAt[i] = code.Size();
      for (uint32_t w : info.entries[i].code.words) code.U32(w);
    }
    for (size_t i = 0; i < n; ++i) {
      const int32_t p = info.entries[i].parent;
      const uint32_t blob = wordsAt[p >= 0 ? size_t(p) : i];
      code.Patch32(relPos[i], uint32_t(int32_t(blob) - int32_t(relPos[i])));
    }
  }

  // ---- Places of every name, in code order. New-format function references point at the
  // call's operand word and patch it there; every other reference points at the instruction
  // and patches the operand word after it.
  std::vector<std::vector<uint32_t>> varPlaces(info.variables.size()), funcPlaces(info.functions.size());
  const uint32_t funcWordShift = info.newFormat ? 4 : 0;
  for (size_t i = 0; i < n; ++i) {
    const Bytecode& b = info.entries[i].code;
    if (info.entries[i].parent >= 0 && (!b.variableRefs.empty() || !b.functionRefs.empty()))
      throw std::invalid_argument("a code entry sharing its parent's bytecode has references of its own");
    for (const Bytecode::Reference& r : b.variableRefs) {
      if (r.target >= varPlaces.size() || size_t(r.word) + 1 >= b.words.size())
        throw std::out_of_range("variable reference out of range");
      varPlaces[r.target].push_back(wordsAt[i] + r.word * 4);
    }
    for (const Bytecode::Reference& r : b.functionRefs) {
      if (r.target >= funcPlaces.size() || size_t(r.word) + 1 >= b.words.size())
        throw std::out_of_range("function reference out of range");
      funcPlaces[r.target].push_back(wordsAt[i] + r.word * 4 + funcWordShift);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const Bytecode& b = info.entries[i].code;
    for (const Bytecode::Reference& r : b.stringRefs) {
      if (r.target >= b.strings.size() || size_t(r.word) + 1 >= b.words.size())
        throw std::out_of_range("string reference out of range");
      code.Patch32(wordsAt[i] + (r.word + 1) * 4, code.StringIndex(b.strings[r.target]));
    }
  }
  auto writeChain = [&](Chunk& names, const std::vector<uint32_t>& places) {
    names.U32(uint32_t(places.size()));
    if (places.empty()) names.U32(0);
    else names.Offset(code.At(*std::min_element(places.begin(), places.end())));
  };
  for (const auto& places : varPlaces) ThreadChain(code, places, 4, variableLinkBits, true);
  for (const auto& places : funcPlaces) ThreadChain(code, places, info.newFormat ? 0 : 4, 32, false);

  // ---- VARI
  if (info.newFormat) {
    vari.U32(info.globalCount);
    vari.U32(info.instanceCount);
    vari.U32(info.localMaximum);
  }
  for (size_t v = 0; v < info.variables.size(); ++v) {
    const VariableInfo& var = info.variables[v];
    if (var.name.empty()) throw std::invalid_argument("variable without a name");
    vari.String(var.name);
    if (info.newFormat) {
      vari.S32(var.instanceType);
      vari.S32(var.variableId);
    }
    writeChain(vari, varPlaces[v]);
  }
  // A short chunk would lose its counts and names, so it is filled up to the size the runner
  // reads. New layout: a record whose name is 0 ends the list. Old layout: records must fill the
  // chunk, so the last name is repeated with no references, which binds nothing new.
  if (info.newFormat) {
    while (vari.Size() < kVariableChunkMinimum) vari.Zeros(kNewVariableRecordBytes);
  } else if (!info.variables.empty()) {
    while (vari.Size() < kVariableChunkMinimum) {
      vari.String(info.variables.back().name);
      vari.U32(0);
      vari.U32(0);
    }
  }

  // ---- FUNC
  if (info.newFormat) func.U32(uint32_t(info.functions.size()));
  for (size_t f = 0; f < info.functions.size(); ++f) {
    func.String(info.functions[f]);
    writeChain(func, funcPlaces[f]);
  }
  if (info.newFormat) {
    func.U32(uint32_t(info.codeLocals.size()));
    for (const CodeLocalsInfo& cl : info.codeLocals) {
      func.U32(uint32_t(cl.locals.size()));
      func.String(cl.codeName);
      for (const auto& [index, name] : cl.locals) {
        func.U32(index);
        func.String(name);
      }
    }
  }
}

}  // namespace datapack
