/*
 * Flattens an assembled expression into one byte string, written front to back with no padding.
 * Each variable-length list is preceded by its count, so a reader must consume the sections in the
 * order written. Name references come from the assembler's result, while string references are
 * found by walking the code itself.
 */
#include "vmasm/Snippet.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "vm/VM_Encoding.h"

namespace vmasm {

namespace {

// Low byte first whatever the host's byte order: 0x102 is written as 02 01 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}
void PutString(std::string& out, const std::string& text) {
  PutU32(out, uint32_t(text.size() + 1));
  out += text;
  out.push_back('\0');
}

// Name -> offsets of its references, in the order the names first appear.
using Groups = std::vector<std::pair<std::string, std::vector<uint32_t>>>;
// A repeated name extends its existing group, so each name is written once with all its offsets.
void AddRef(Groups& groups, const std::string& name, uint32_t offset) {
  for (auto& g : groups)
    if (g.first == name) return g.second.push_back(offset);
  groups.push_back({name, {offset}});
}

}  // namespace

std::string SnippetPacket(const Result& code, bool condition, const std::string& name) {
  std::string out;
  PutString(out, name);
  PutU32(out, uint32_t(code.code.size()));
  out.append(reinterpret_cast<const char*>(code.code.data()), code.code.size());
  Groups variables, functions;
  for (const Reference& r : code.variableRefs) AddRef(variables, r.name, r.word * 4);
  // Word indexes become byte offsets: a call at word 3 gives 12 for a condition, 16 for a watch.
  for (const Reference& r : code.functionRefs) AddRef(functions, r.name, r.word * 4 + (condition ? 0 : 4));
  PutU32(out, uint32_t(variables.size()));
  for (const auto& [n, offsets] : variables) {
    PutString(out, n);
    PutU32(out, uint32_t(offsets.size()));
    for (uint32_t o : offsets) {
      PutU32(out, 0);  // kind
      PutU32(out, o);
    }
  }
  PutU32(out, uint32_t(functions.size()));
  for (const auto& [n, offsets] : functions) {
    PutString(out, n);
    PutU32(out, uint32_t(offsets.size()));
    for (uint32_t o : offsets) PutU32(out, o);
  }
  PutU32(out, uint32_t(code.strings.size()));
  for (const std::string& s : code.strings) PutString(out, s);
  // String pushes: the operand of each push of a string constant.
  std::vector<uint32_t> stringRefs;
  // Advances by whole instructions so that operand data is never tested as an opcode; the bound
  // keeps the four-byte read inside the code.
  for (size_t at = 0; at + 4 <= code.code.size();) {
    uint32_t word;
    std::memcpy(&word, code.code.data() + at, 4);
    if (VM_OpcodeByte(word) == kOpPush && VM_HasOperand(word) && VM_FirstType(word) == kVMString)
      stringRefs.push_back(uint32_t(at + 4));
    at += VM_InstructionBytes(word);
  }
  PutU32(out, uint32_t(stringRefs.size()));
  for (uint32_t o : stringRefs) PutU32(out, o);
  return out;
}

}  // namespace vmasm
