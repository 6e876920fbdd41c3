// VM_Check: the one check of bytecode that the runner makes when it loads a code entry and vmasm
// and datapack make when they assemble it: the block's instructions (whole, of known opcodes and
// types, branches landing on instructions, with-blocks paired, the functions, strings and
// variables their operands name), then the stack items from each entry point (VM_StackTypes).
// A refusal names the refused instruction's offset and, with a line table and source text, its
// source line and text.
#pragma once
#include <cstdint>
#include <string>

#include "vm/VM_Lines.h"

// A refused instruction: "<subject> at offset N <text>" ("branch at offset 4 misses an
// instruction ..."), or, for a refusal whose text is the one the instruction's handler would give,
// "<handler text> (<subject> at offset N, <text>)". A fault of the code as a whole has no offset
// (-1) and is its text alone.
struct VMCheckFault {
  int32_t offset = -1;
  std::string subject;
  std::string text;
  std::string handlerText;
  bool Refused() const { return !text.empty() || !handlerText.empty(); }
};

// What the operands name, as the one who checks knows the game: the runner its loaded tables, the
// packers the runner's builtin list and the names they pack. Each answers with the fault of the
// instruction at offset, or an empty fault when the name exists.
class VMCheckNames {
 public:
  virtual ~VMCheckNames() = default;
  // call.i with the function id operand (an unbound name's placeholder until the loader binds it).
  virtual VMCheckFault Call(int32_t offset, int32_t id) const = 0;
  // A string operand's index into the game data's string table.
  virtual VMCheckFault String(int32_t, uint32_t) const { return {}; }
  // A variable operand's slot (bits 0-26), of the instruction word.
  virtual VMCheckFault Variable(int32_t, uint32_t, uint32_t) const { return {}; }
};

// The block as a whole, with the given entry points: false with the first fault.
bool VM_CheckBlock(const uint8_t* code, int32_t size, const int32_t* starts, int32_t startCount,
                   const VMCheckNames& names, VMCheckFault* fault);
// One entry point of a block VM_CheckBlock took: the stack items its instructions take.
bool VM_CheckEntry(const uint8_t* code, int32_t size, int32_t start, VMCheckFault* fault);
// Both, for a block and all its entry points (the packers' form, which also refuses an instruction
// that takes more items than the stack holds, a run-time stack underflow): false with the refusal's text
// (VM_CheckRefusal) and the index of the entry refused (for a fault of the block, the entry whose
// code holds the refused instruction).
bool VM_CheckCode(const uint8_t* code, int32_t size, const int32_t* starts, int32_t startCount,
                  const VMCheckNames& names, const VMLineEntry* lines, uint32_t lineCount, const char* source,
                  std::string* error, int32_t* refusedEntry);
// The refusal's text. With a line table and source text the refused instruction's source line and
// its text follow the offset ("instruction at offset N, line L (TEXT), ..."; "line L of FILE" under
// a "#line" directive).
std::string VM_CheckRefusal(const VMCheckFault& fault, const VMLineEntry* lines, uint32_t lineCount,
                            const char* source);
