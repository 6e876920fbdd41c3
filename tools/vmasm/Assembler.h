// vmasm: assembles bytecode written as text (the syntax of the interpreter's listing) into a
// code block with its entry points, string table, name references and line table.
//
// One instruction a line: mnemonic and type suffixes, then the operand column as the listing
// prints it, then optional words for fields the listing does not print. Everything after ';' is a
// comment. The lines between the two rules below assemble as written (a test assembles them):
// ---- examples
//   .function qvl_Script_example args=1 locals=1  ; an entry point at the current offset
//   ; "#| TEXT" adds a line to the block's source text; ".line N": the next instruction starts line N
//   #| show_debug_message("x: " + string(x))
//   .line 1
//   push.s "x: "                  ; a call takes values, pushed last argument first; a string
//   conv.s.v                      ; pushed by push.s is made a value with conv.s.v
//   push.v self.$x$               ; variable access [scope.]$name$, optionally followed by an index
//   call.i string argc=1          ; and arrayref; the scope is self, other, all, noone, global,
//   add.v.v                       ; builtin, local, selflocal, stacktop, arg, static, a number
//   call.i show_debug_message argc=1  ; (object index or instance id) or stack (popped). call.i
//   popz.v                        ; names a builtin, script or extension function, or gives its id
//   push.i.e -3                   ; .e operands go to bits 0-15
//   popz.i
//   push.d 1.5                    ; likewise push.l 7, push.b true, push.i 12 or push.i NAME
//   popz.d
//   push.v global.$score$
//   push.i.e 1
//   conv.i.v
//   add.v.v mode=0                ; script-runtime mode (bits 8-11); low=N sets bits 0-15 of any word
//   pop.v.v global.$score$
//   push.i.e 1
//   push.i.e 2
//   set.i.i lt                    ; lt le eq ne ge gt jslt jsgt jsle jsge in jseq jsne jsseq jssne
//   bf skip                       ; b, bt and bf take a label or the target offset as listed
//   push.i.e -1                   ; with (self): pushenv names the label of its popenv, popenv the
//   pushenv end                   ; first instruction of the block's body ("pushenv LABEL struct"
// body:                           ; takes a struct value); "popenv early" leaves the block
//   push.i.e 0
//   chkindex                      ; break operations: chkindex, pushaf, popaf, ... or break N
//   popz.i
// end:
//   popenv body
// skip:
//   exit.i
// ---- end of examples
// A string operand stands in double quotes; in it \n, \r, \t, \", \', \\, \xHH (one byte) and
// \uHHHH (a character, written as UTF-8) stand for the characters they name.
// A listing line ("[address] offset : bytes mnemonic ...") is taken by its bytes, which must
// decode to the mnemonic it shows.
// Source text and line table: the "#|" lines make the block's source text, and ".line N" starts
// its line N (counted in that text, line 1 first). Text that comes from several source files names
// each with a directive line of its own, "#| #line FILE N": the lines after it count from N + 1 in
// FILE. A file with neither "#|" lines nor ".line" is its own source text: each instruction's line
// is the line it is written on.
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
