// VM_Listing: opcode names, the disassembly listing and source-line look-ups of bytecode.
#include "vm/VM_Listing.h"

#include "data/GameData_Container.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Variable_Names.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Encoding.h"

namespace {

// Borrowed, not copied: the caller's array must stay alive while listings use it. While it is
// null, string operands are named from the game data instead.
const char* const* g_strings = nullptr;
int32_t g_stringCount = 0;

// Copied out bytewise, so the offset needs no alignment. Nothing here checks the end of the code.
uint32_t WordAt(const uint8_t* code, int32_t offset) {
  uint32_t w;
  std::memcpy(&w, code + offset, 4);
  return w;
}

void Append(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Each call adds at most 4,095 bytes: vsnprintf cuts longer text and still terminates it.
void Append(std::string* out, const char* fmt, ...) {
  char scratch[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(scratch, sizeof(scratch), fmt, args);
  va_end(args);
  *out += scratch;
}

}  // namespace

void VM_SetStringTable(const char* const* strings, int32_t count) {
  g_strings = strings;
  g_stringCount = count;
}

// Returns the offset of the next instruction, which is how VM_DisassembleCode steps. No size is
// passed, so the whole instruction must lie inside the code.
int32_t VM_Disassemble(const char*, const uint8_t* code, int32_t offset, tagIConsole* console) {
  const uint32_t word = WordAt(code, offset);
  const uint8_t op = VM_OpcodeByte(word);
  const int32_t length = int32_t(VM_InstructionBytes(word));
  std::string line;
  Append(&line, "[%08x] %08x : ", uint32_t(reinterpret_cast<uintptr_t>(code + offset)), uint32_t(offset));
  // The bytes are padded to 25 columns: a bare 4-byte word gives 8 digits and 17 spaces, one with
  // an 8-byte operand 24 digits and one space.
  const size_t hexStart = line.size();
  for (int32_t i = 0; i < length; ++i) Append(&line, "%02x", code[offset + i]);
  while (line.size() - hexStart < 25) line += ' ';
  const size_t nameStart = line.size();
  line += VM_OpcodeName(op, word);
  size_t counted = line.size() - nameStart;
  // Bits 7 and 5 of the opcode choose the suffixes: both clear gives two types, only bit 7 gives
  // one, bit 5 set gives none.
  if ((op & 0xA0) == 0x80 || (op & 0xA0) == 0) {
    line += VM_TypeSuffix(VM_FirstType(word));
    counted += 2;
  }
  if ((op & 0xA0) == 0) {
    line += VM_TypeSuffix(VM_SecondType(word));
    counted += 2;
  }
  while (counted++ < 10) line += ' ';
  const uint8_t* operand = code + offset + 4;
  if (op == kOpPushI) {
    Append(&line, "%d", VM_Immediate(word));
  } else if (VM_HasOperand(word)) {
    switch (VM_FirstType(word)) {
      case kVMDouble: {
        double d;
        std::memcpy(&d, operand, 8);
        Append(&line, "%f", d);
        break;
      }
      case kVMFloat: {
        float f;
        std::memcpy(&f, operand, 4);
        Append(&line, "%f", double(f));
        break;
      }
      case kVMInt32: {
        int32_t i;
        std::memcpy(&i, operand, 4);
        // Only a call's operand can be a function id; ids outside the builtin table are listed as
        // numbers.
        const BuiltinFunction* builtin =
            op == kOpCallId && i >= 0 && i < Function_Count() ? Function_Record(i) : nullptr;
        if (builtin != nullptr && builtin->name != nullptr)
          Append(&line, "%s", builtin->name);
        else
          Append(&line, "%d", i);
        break;
      }
      case kVMInt64: {
        long long l;
        std::memcpy(&l, operand, 8);
        Append(&line, "%lld", l);
        break;
      }
      case kVMBool: {
        int32_t b;
        std::memcpy(&b, operand, 4);
        line += b == 1 ? "true" : "false";
        break;
      }
      case kVMVariable: {
        uint32_t ref;
        std::memcpy(&ref, operand, 4);
        // The low 27 bits are the id looked up, and only when bit 29 is set: 0x20000005 asks for
        // the name of variable 5.
        if ((ref & 0x20000000u) != 0) {
          const char* name = Variable_GetName(int32_t(ref & 0x7FFFFFF));
          Append(&line, "$%s$", name != nullptr ? name : "");
        } else {
          line += "$unknown$";
        }
        break;
      }
      case kVMString:
      case kVMDebugString: {
        int32_t index;
        std::memcpy(&index, operand, 4);
        const char* text = index >= 0 && index < g_stringCount && g_strings != nullptr ? g_strings[index] : "";
        // Without a table of its own the listing names the game data's strings.
        if (g_strings == nullptr && VM_FirstType(word) == kVMString && index >= 0) text = GameData_GetString(uint32_t(index));
        Append(&line, "\"%s\"", text != nullptr ? text : "");
        break;
      }
      default:
        break;
    }
  } else if (VM_FirstType(word) == kVMImmediate && !VM_IsBranchForm(op)) {
    Append(&line, "%d", VM_Immediate(word));
  } else if (VM_IsBranchForm(op)) {
    // The distance counts 4-byte words from the branch itself, as in DoBranch: -3 words at offset
    // 0x20 lists 0x00000014.
    Append(&line, "0x%08x", uint32_t(offset + 4 * VM_BranchWords(word)));
  }
  line += '\n';
  // Passed as an argument, not as the format, because a listed string may contain percent signs.
  console->Output("%s", line.c_str());
  return offset + length;
}

void VM_DisassembleCode(const char* name, const VMBuffer* buffer, tagIConsole* console) {
  for (int32_t offset = 0; offset < buffer->m_size;) offset = VM_Disassemble(name, buffer->m_code, offset, console);
}
