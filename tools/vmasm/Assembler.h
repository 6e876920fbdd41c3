// vmasm: assembles bytecode written as text (the syntax of the interpreter's listing) into a
// code block with its entry points, string table, name references and line table.
//
// One instruction a line: mnemonic and type suffixes, then the operand column as the listing
// prints it, then optional words for fields the listing does not print:
//   ; comment                      (also after an instruction)
//   .function NAME args=N locals=N an entry point at the current offset
//   LABEL:                         a branch target
//   #| TEXT                        a line of the block's source text
//   .line N                        the next instruction starts source line N
//   push.i.e -3                    .e operands go to bits 0-15
//   push.d 1.5 / push.l 7 / push.b true / push.s "text" / push.i name-or-number
//   push.v.v self.$x$ [index] [arrayref]  variable access; the scope is self, other, all, noone,
//                                  global, builtin, local, selflocal, stacktop, arg, static, a
//                                  number (object index or instance id) or stack (popped)
//   call.i NAME argc=N             builtin, script or extension function
//   set.i.i eq                     lt le eq ne ge gt jslt jsgt jsle jsge in jseq jsne jsseq jssne
//   add.v.v mode=N                 script-runtime mode (bits 8-11); low=N sets bits 0-15 of any word
//   b LABEL / b 0x00000010         branches take a label or the target offset as listed
//   pushenv LABEL [struct]; popenv LABEL; popenv early
//   chkindex / pushaf / ... / break N   break operations
// A listing line ("[address] offset : bytes mnemonic ...") is taken by its bytes, which must
// decode to the mnemonic it shows.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vmasm {

struct Symbols {
  std::map<std::string, int32_t> variables;  // builtin variable index, or 100000 + n
  std::map<std::string, int32_t> functions;  // builtin index, script 100000 + n, extension 500000 + n
  std::vector<std::string> strings;          // strings with fixed indexes; new ones follow
  // Names the table lacks are still references (operand 0), for a loader that binds them by name.
  bool referenceUnknownFunctions = false;
};

struct Function {
  std::string name;
  uint32_t offset = 0;
  uint16_t argumentCount = 0;
  uint16_t localCount = 0;
};
struct Reference {
  uint32_t word = 0;  // index of the instruction word
  std::string name;
};
struct LineEntry {
  uint32_t codeOffset = 0;
  uint32_t sourcePosition = 0;  // code points into the source text
};

struct Result {
  std::vector<uint8_t> code;
  std::vector<Function> functions;
  std::vector<std::string> strings;
  std::vector<std::string> newVariables;  // names the symbols did not hold, ids 100000 + n in order
  std::vector<Reference> variableRefs;
  std::vector<Reference> functionRefs;
  std::vector<LineEntry> lines;
  std::string source;
  std::string error;  // empty when assembled
  int errorLine = 0;
  bool ok() const { return error.empty(); }
  std::vector<uint32_t> Words() const;
};

Result Assemble(const std::string& text, const Symbols& symbols = {});

}  // namespace vmasm
