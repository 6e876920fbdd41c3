// VM_Listing: opcode names, the disassembly listing and source-line look-ups of bytecode.
#include "vm/VM_Listing.h"

#include "data/GameData_Container.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Code_Function.h"
#include "core/Console.h"
#include "core/Variable_Names.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Encoding.h"

namespace {

const char* const* g_strings = nullptr;
int32_t g_stringCount = 0;

uint32_t WordAt(const uint8_t* code, int32_t offset) {
  uint32_t w;
  std::memcpy(&w, code + offset, 4);
  return w;
}

void Append(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string* out, const char* fmt, ...) {
  char scratch[4096];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(scratch, sizeof(scratch), fmt, args);
  va_end(args);
  *out += scratch;
}

// Decodes the code point at text[*i] and advances *i (a bad byte counts as one code point).
uint32_t NextCodePoint(const unsigned char* text, size_t length, size_t* i) {
  const unsigned char c = text[*i];
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  ++*i;
  while (extra-- > 0 && *i < length && (text[*i] & 0xC0) == 0x80) cp = (cp << 6) | (text[(*i)++] & 0x3F);
  return cp;
}

struct LineRecord {
  int32_t position;
  int32_t line;
  std::string file;  // empty: no "#line" file
};
struct LineIndex {
  std::vector<LineRecord> records;  // record 0, one per newline, then the sentinel
};

LineIndex BuildLineIndex(const char* source) {
  LineIndex index;
  const auto* text = reinterpret_cast<const unsigned char*>(source);
  const size_t length = std::strlen(source);
  index.records.push_back({0, 1, {}});
  int32_t line = 1;
  std::string file;
  int32_t k = 0;
  for (size_t i = 0; i < length; ++k) {
    const uint32_t cp = NextCodePoint(text, length, &i);
    if (cp != '\n') continue;
    if (std::strncmp(source + i, "#line ", 6) == 0) {
      const char* p = source + i + 6;
      const char* end = p;
      while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ++end;
      file.assign(p, end);
      line = int32_t(std::atol(end)) - 1;
    }
    index.records.push_back({k, line + 1, file});
    ++line;
  }
  index.records.push_back({k, line, {}});
  return index;
}

const LineIndex& LineIndexOf(const char* source) {
  static auto* cache = new std::unordered_map<const char*, LineIndex>();
  auto it = cache->find(source);
  if (it == cache->end()) it = cache->emplace(source, BuildLineIndex(source)).first;
  return it->second;
}

}  // namespace

void VM_SetStringTable(const char* const* strings, int32_t count) {
  g_strings = strings;
  g_stringCount = count;
}

int32_t VM_Disassemble(const char*, const uint8_t* code, int32_t offset, tagIConsole* console) {
  const uint32_t word = WordAt(code, offset);
  const uint8_t op = VM_OpcodeByte(word);
  const int32_t length = int32_t(VM_InstructionBytes(word));
  std::string line;
  Append(&line, "[%08x] %08x : ", uint32_t(reinterpret_cast<uintptr_t>(code + offset)), uint32_t(offset));
  const size_t hexStart = line.size();
  for (int32_t i = 0; i < length; ++i) Append(&line, "%02x", code[offset + i]);
  while (line.size() - hexStart < 25) line += ' ';
  const size_t nameStart = line.size();
  line += VM_OpcodeName(op, word);
  size_t counted = line.size() - nameStart;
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
    Append(&line, "0x%08x", uint32_t(offset + 4 * VM_BranchWords(word)));
  }
  line += '\n';
  console->Output("%s", line.c_str());
  return offset + length;
}

void VM_DisassembleCode(const char* name, const VMBuffer* buffer, tagIConsole* console) {
  for (int32_t offset = 0; offset < buffer->m_size;) offset = VM_Disassemble(name, buffer->m_code, offset, console);
}

const VMLineEntry* VM_FindLineEntry(const VMLineEntry* table, uint32_t count, uint32_t offset) {
  if (table == nullptr) return nullptr;
  const VMLineEntry* found = nullptr;
  for (uint32_t i = 0; i < count && table[i].codeOffset <= offset; ++i) found = &table[i];
  return found;
}

int32_t VM_GetLineNumber(const VMLineEntry* entry, const char* source, char** file) {
  if (entry == nullptr || source == nullptr) return -1;
  const std::vector<LineRecord>& records = LineIndexOf(source).records;
  const int32_t position = int32_t(entry->sourcePosition);
  // The last record whose position is not above the entry's; a position past the sentinel
  // belongs to the last line.
  size_t lo = 0, hi = records.size() - 1;
  if (position < records[0].position) return -1;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (records[mid].position <= position) lo = mid;
    else hi = mid - 1;
  }
  if (lo == records.size() - 1 && lo > 0) --lo;  // the sentinel closes the last line
  const LineRecord& r = records[lo];
  if (file != nullptr && !r.file.empty()) *file = strdup(r.file.c_str());
  return r.line;
}

const char* VM_GetSourceLine(const VMLineEntry* entry, const char* source) {
  static char buffer[256];
  if (entry == nullptr || source == nullptr) return "<unknown source line>";
  const auto* text = reinterpret_cast<const unsigned char*>(source);
  const size_t length = std::strlen(source);
  size_t count = 0;
  for (size_t i = 0; i < length; ++count) NextCodePoint(text, length, &i);
  const size_t stop = std::min<size_t>(entry->sourcePosition, count == 0 ? 0 : count - 1);
  size_t i = 0, lineStart = 0;
  for (size_t k = 0; k < stop && i < length; ++k)
    if (NextCodePoint(text, length, &i) == '\n') lineStart = i;
  size_t end = lineStart;
  while (end < length && source[end] != '\n') ++end;
  size_t n = std::min<size_t>(end - lineStart, sizeof(buffer) - 1);
  // Do not cut a character in two.
  while (n > 0 && n < end - lineStart && (text[lineStart + n] & 0xC0) == 0x80) --n;
  std::memcpy(buffer, source + lineStart, n);
  buffer[n] = '\0';
  return buffer;
}
