// VM_Check: the one check of bytecode, made at load and at pack time (see VM_Check.h).
#include "vm/VM_Check.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "vm/VM_Encoding.h"
#include "vm/VM_StackTypes.h"

namespace {

uint32_t WordAt(const uint8_t* code, int32_t offset) {
  uint32_t w;
  std::memcpy(&w, code + offset, 4);
  return w;
}

bool UsableType(uint32_t type) { return type <= kVMDebugString || type == kVMUndefined || type == kVMImmediate; }

template <class... A>
std::string Format(const char* fmt, A... args) {
  char text[256];
  std::snprintf(text, sizeof(text), fmt, args...);
  return text;
}

template <class... A>
bool Refuse(VMCheckFault* fault, int32_t offset, const char* subject, const char* fmt, A... args) {
  fault->offset = offset;
  fault->subject = subject;
  fault->text = Format(fmt, args...);
  fault->handlerText.clear();
  return false;
}

// Pushes and pops whose operand is a variable reference (pop.i.v keeps one in its int32 operand).
bool HasVariableOperand(uint32_t word) {
  // A pop whose first type carries no operand bytes has no reference to read.
  if (!VM_HasOperand(word) || kVMOperandWidth[VM_FirstType(word)] < 4) return false;
  const int32_t dispatch = VM_DispatchIndex(word);
  return (dispatch <= 3 && VM_FirstType(word) == kVMVariable) || dispatch == kDispatchPop;
}

constexpr uint32_t kVariableSlotMask = 0x07FFFFFFu;
constexpr int32_t kScopeEnclosingArgument = -13;

}  // namespace

bool VM_CheckBlock(const uint8_t* code, int32_t size, const int32_t* starts, int32_t startCount,
                   const VMCheckNames& names, VMCheckFault* fault) {
  if (code == nullptr && size != 0) return Refuse(fault, -1, "", "no code");
  if (size < 0 || (size & 3) != 0) return Refuse(fault, -1, "", "size %d is not a whole number of words", size);
  for (int32_t k = 0; k < startCount; ++k)
    if (starts[k] < 0 || starts[k] > size || (starts[k] & 3) != 0)
      return Refuse(fault, -1, "", "start offset %d lies outside the code", starts[k]);
  // First walk: every instruction whole, its types usable; note the instruction starts, and for
  // every word the instruction it belongs to (a branch that misses one is told where it lands).
  std::vector<int32_t> owner(size_t(size / 4) + 1, -1);
  for (int32_t o = 0; o < size;) {
    const uint32_t word = WordAt(code, o);
    const uint8_t op = VM_OpcodeByte(word);
    // Handlers are chosen by the low five bits: a byte outside the opcode table would reach a
    // handler written for another instruction (a branch handler with an unchecked target).
    if (std::strcmp(VM_OpcodeName(op, word), "unknown") == 0)
      return Refuse(fault, o, "instruction", "has the unknown opcode 0x%02x", unsigned(op));
    // The break opcode has the operand bit: type 15 (no operand bytes) keeps the loops in step.
    if (op == kOpBreak && VM_FirstType(word) != kVMImmediate) return Refuse(fault, o, "break", "does not carry type 15");
    // set's kind (bits 8-11) names the comparison; kind 0 names none.
    if (op == kOpSet && ((word >> 8) & 0xF) == 0) return Refuse(fault, o, "set", "names no comparison");
    if (VM_HasOperand(word) && !UsableType(VM_FirstType(word)))
      return Refuse(fault, o, "instruction", "has an operand of unknown type %u", VM_FirstType(word));
    const uint32_t length = VM_InstructionBytes(word);
    if (uint32_t(size - o) < length) return Refuse(fault, o, "instruction", "is cut off");
    if (!VM_IsBranchForm(op)) {
      if (!UsableType(VM_FirstType(word))) return Refuse(fault, o, "instruction", "has type %u", VM_FirstType(word));
      // pop.v.~ is pop's delete form: type 8 is usable there as the value type.
      const bool deleteForm = op == kOpPop && VM_FirstType(word) == kVMVariable && VM_SecondType(word) == kVMNone;
      if ((op & 0xA0) == 0 && !deleteForm && !UsableType(VM_SecondType(word)))
        return Refuse(fault, o, "instruction", "has type %u", VM_SecondType(word));
    }
    for (uint32_t k = 0; k < length / 4; ++k) owner[size_t(o / 4) + k] = o;
    o += int32_t(length);
  }
  owner[size_t(size / 4)] = size;  // running off the end is a return
  const auto isStart = [&](int64_t offset) { return owner[size_t(offset / 4)] == offset; };
  for (int32_t k = 0; k < startCount; ++k)
    if (!isStart(starts[k])) return Refuse(fault, -1, "", "start offset %d is not an instruction", starts[k]);
  // Second walk: branch targets, with-block pairs and the names operands give.
  for (int32_t o = 0; o < size;) {
    const uint32_t word = WordAt(code, o);
    const uint8_t op = VM_OpcodeByte(word);
    // A popenv that leaves its block early carries 0xF0 in bits 16-23 and no target.
    const bool leavesEarly = op == kOpPopEnv && ((word >> 16) & 0xFF) == 0xF0;
    if (!leavesEarly &&
        (op == kOpBranch || op == kOpBranchTrue || op == kOpBranchFalse || op == kOpPushEnv || op == kOpPopEnv)) {
      const int64_t target = int64_t(o) + 4 * int64_t(VM_BranchWords(word));
      if (target < 0 || target > size) return Refuse(fault, o, "branch", "leaves the code (target %lld)", (long long)target);
      if (!isStart(target))
        return Refuse(fault, o, "branch", "misses an instruction: its target %lld lies inside the instruction at offset %d",
                      (long long)target, owner[size_t(target / 4)]);
      if (op == kOpPushEnv && (target == size || VM_OpcodeByte(WordAt(code, int32_t(target))) != kOpPopEnv))
        return Refuse(fault, o, "pushenv", "has no popenv at its target");
      if (op == kOpPopEnv && (target < 4 || VM_OpcodeByte(WordAt(code, int32_t(target) - 4)) != kOpPushEnv))
        return Refuse(fault, o, "popenv", "does not return to a pushenv");
    }
    if (VM_HasOperand(word) && VM_FirstType(word) == kVMString) {
      *fault = names.String(o, WordAt(code, o + 4));
      if (fault->Refused()) return false;
    }
    // The swap form (type 15) is the one pop without a reference.
    if (VM_DispatchIndex(word) == kDispatchPop && VM_HasOperand(word) && VM_FirstType(word) != kVMImmediate &&
        kVMOperandWidth[VM_FirstType(word)] < 4)
      return Refuse(fault, o, "pop", "carries no variable reference");
    // push.l, push.g and push.b read a variable reference from their operand: one whose type
    // gives it fewer bytes would be read past the instruction.
    if (VM_DispatchIndex(word) >= 1 && VM_DispatchIndex(word) <= 3 && VM_InstructionBytes(word) < 8)
      return Refuse(fault, o, "push", "carries no variable reference");
    // Scope -13 names an argument (low byte) at a depth (second byte), not a variable. (Only an
    // instruction with a variable operand has a second word to look at: the last instruction of a
    // block may end at the block's end.)
    if (HasVariableOperand(word)) {
      const uint32_t ref = WordAt(code, o + 4);
      const bool enclosingArgument = (ref & 0x20000000u) != 0 && (ref & 0x40000000u) == 0 &&
                                     VM_Immediate(word) == kScopeEnclosingArgument;
      if (!enclosingArgument) {
        *fault = names.Variable(o, word, ref & kVariableSlotMask);
        if (fault->Refused()) return false;
      }
    }
    if (op == kOpCallId && VM_FirstType(word) == kVMInt32) {
      *fault = names.Call(o, int32_t(WordAt(code, o + 4)));
      if (fault->Refused()) return false;
    }
    o += int32_t(VM_InstructionBytes(word));
  }
  return true;
}

bool VM_CheckEntry(const uint8_t* code, int32_t size, int32_t start, VMCheckFault* fault) {
  return VM_CheckStackTypes(code, size, start, fault);
}

bool VM_CheckCode(const uint8_t* code, int32_t size, const int32_t* starts, int32_t startCount,
                  const VMCheckNames& names, const VMLineEntry* lines, uint32_t lineCount, const char* source,
                  std::string* error, int32_t* refusedEntry) {
  VMCheckFault fault;
  *refusedEntry = 0;
  if (!VM_CheckBlock(code, size, starts, startCount, names, &fault)) {
    // The entry whose code holds the refused instruction: the last one starting at or before it.
    for (int32_t k = 0; k < startCount; ++k)
      if (starts[k] <= fault.offset && starts[k] >= starts[*refusedEntry]) *refusedEntry = k;
    *error = VM_CheckRefusal(fault, lines, lineCount, source);
    return false;
  }
  // Packed code is also refused where it would stop with a stack underflow: the packer can say so
  // before the game runs.
  for (int32_t k = 0; k < startCount; ++k) {
    if (VM_CheckStackTypes(code, size, starts[k], &fault, true)) continue;
    *refusedEntry = k;
    *error = VM_CheckRefusal(fault, lines, lineCount, source);
    return false;
  }
  return true;
}

namespace {

// ", line L (TEXT)" ("line L of FILE" under a "#line" directive) of the instruction at offset, or ""
// without a line table and source text.
std::string LineOf(int32_t offset, const VMLineEntry* lines, uint32_t lineCount, const char* source) {
  if (lines == nullptr || lineCount == 0 || source == nullptr) return "";
  const VMLineEntry* entry = VM_FindLineEntry(lines, lineCount, uint32_t(offset));
  std::string file;
  const int32_t number = VM_LineNumberOf(entry, source, &file);
  if (number < 0) return "";
  std::string text = VM_GetSourceLine(entry, source);
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t\r");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  return ", line " + std::to_string(number) + (file.empty() ? "" : " of " + file) + " (" + text + ")";
}

// A refusal's text names other instructions as "@N@": each becomes "offset N" with its line.
std::string WithOffsetsNamed(const std::string& text, const VMLineEntry* lines, uint32_t lineCount, const char* source) {
  std::string out;
  size_t at = 0;
  for (size_t open; (open = text.find('@', at)) != std::string::npos;) {
    const size_t close = text.find('@', open + 1);
    if (close == std::string::npos) break;
    const std::string digits = text.substr(open + 1, close - open - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      out += text.substr(at, close - at);
      at = close;
      continue;
    }
    const int32_t offset = int32_t(std::stol(digits));
    // ", line L (TEXT)" reads "(line L: TEXT)" here.
    std::string line = LineOf(offset, lines, lineCount, source);
    if (!line.empty()) {
      const size_t paren = line.find(" (");
      line = " (" + line.substr(2, paren - 2) + ": " + line.substr(paren + 2);
    }
    out += text.substr(at, open - at) + "offset " + digits + line;
    at = close + 1;
  }
  return out + text.substr(at);
}

}  // namespace

std::string VM_CheckRefusal(const VMCheckFault& fault, const VMLineEntry* lines, uint32_t lineCount,
                            const char* source) {
  const std::string text = WithOffsetsNamed(fault.text, lines, lineCount, source);
  if (fault.offset < 0) return text;
  const std::string where = fault.subject + " at offset " + std::to_string(fault.offset);
  const std::string line = LineOf(fault.offset, lines, lineCount, source);
  if (!fault.handlerText.empty())
    return fault.handlerText + " (" + where + line + (text.empty() ? "" : ", " + text) + ")";
  return where + line + (line.empty() ? " " : ", ") + text;
}
