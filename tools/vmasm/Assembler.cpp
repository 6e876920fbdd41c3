// vmasm: the assembler of bytecode text.
#include "vmasm/Assembler.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "vm/VM_Encoding.h"

namespace vmasm {

namespace {

// Turns bytecode text into code bytes, strings, source positions and lists of variable and
// function references. Run reads the text line by line; Line passes each one to a directive, to
// ListingLine for ready-made bytes, or to Instruction, which parts the mnemonic from its type
// suffixes and hands break and branch forms to their own methods. Code is appended to
// result_.code, whose size is the current offset. A label may be used before it is defined, so
// branches to names are kept as fixups and patched after the last line. The first error ends the
// run.
constexpr int32_t kBranchMin = -(1 << 22);
// A branch stores its distance as a signed 23-bit count of 4-byte words, -4194304 to 4194303, so
// it reaches about 16 MiB either way.
constexpr int32_t kBranchMax = (1 << 22) - 1;
// Variable names missing from the symbols get ids from here up, in order of first use.
constexpr int32_t kFirstScriptVariableId = 100000;

// Names allowed as the scope of a variable operand; a scope without a name here can be written as
// its number.
struct Scope {
  const char* name;
  int32_t value;
};
constexpr Scope kScopes[] = {{"self", -1},      {"other", -2},   {"all", -3},     {"noone", -4},
                             {"global", -5},    {"builtin", -6}, {"local", -7},   {"selflocal", -8},
                             {"stacktop", -9},  {"key", -10},    {"outer", -13},  {"arg", -15},
                             {"static", -16}};
// The position in this table is the value stored in bits 8 to 11 of a set word: eq is 3, jssne is
// 15. Position 0 means no kind and is left out of the search, so the order is part of the
// encoding.
constexpr const char* kKinds[] = {"",     "lt",   "le",   "eq", "ne",   "ge",  "gt",
                                  "jslt", "jsgt", "jsle", "jsge", "in", "jseq", "jsne", "jsseq", "jssne"};

// Asks VM_OpcodeName for the name of each byte value in turn, so no second name table has to be
// kept in step. If two bytes share a name, the lower one wins. The 0 returned for an unknown name
// is no marker; callers test found.
uint8_t OpcodeOf(const std::string& mnemonic, bool* found) {
  *found = true;
  for (int op = 0; op < 256; ++op) {
    // The name of a break depends on its sub-operation, which BreakSubOperation searches for.
    if (op == kOpBreak) continue;
    // call is listed for both call bytes: the id form is the one written with a name.
    if (op == kOpCall) continue;
    if (mnemonic == VM_OpcodeName(uint8_t(op), 0)) return uint8_t(op);
  }
  if (mnemonic == "call") return kOpCallId;
  *found = false;
  return 0;
}

int32_t BreakSubOperation(const std::string& mnemonic, bool* found) {
  *found = true;
  // The sub-operation is the low 16 bits of the word, so -1 is looked up as 0xFFFF.
  for (int32_t sub = -1; sub >= -9; --sub)
    if (mnemonic == VM_OpcodeName(kOpBreak, uint32_t(uint16_t(sub)))) return sub;
  *found = false;
  return 0;
}

int TypeOfSuffix(const std::string& s) {
  // VM_TypeSuffix gives the suffix with its dot, which + 1 skips, while s comes without one. The
  // test for an empty suffix has to come first, as it has no dot to skip.
  for (int t = 0; t < 16; ++t)
    if (*VM_TypeSuffix(uint32_t(t)) != '\0' && s == VM_TypeSuffix(uint32_t(t)) + 1) return t;
  return -1;
}

// Appends the character an escape in a string literal stands for; `at` is on the backslash and
// moves past the escape. False with *error set for an escape that is not one of these: \n \r \t
// \" \' \\ \xHH (a byte) \uHHHH (a code point, written as UTF-8). The string table holds C texts,
// so a NUL cannot be written.
bool Unescape(const std::string& line, size_t* at, std::string* out, std::string* error) {
  size_t i = *at + 1;
  if (i >= line.size()) {
    *error = "unterminated string";
    return false;
  }
  const char c = line[i];
  // Reads the digits after position i, which is on the x or u, and leaves i there; the cases below
  // step over the digits themselves.
  const auto hex = [&](size_t digits, uint32_t* value) {
    if (i + digits >= line.size()) return false;
    *value = 0;
    for (size_t k = 1; k <= digits; ++k) {
      const char h = line[i + k];
      if (!std::isxdigit(uint8_t(h))) return false;
      *value = *value * 16 + uint32_t(std::isdigit(uint8_t(h)) ? h - '0' : std::tolower(uint8_t(h)) - 'a' + 10);
    }
    return true;
  };
  uint32_t value = 0;
  switch (c) {
    case 'n': *out += '\n'; break;
    case 'r': *out += '\r'; break;
    case 't': *out += '\t'; break;
    case '"':
    case '\'':
    case '\\': *out += c; break;
    case 'x':
      if (!hex(2, &value) || value == 0) {
        *error = "\\x in a string needs two hex digits, not 00";
        return false;
      }
      *out += char(value);
      i += 2;
      break;
    case 'u':
      // Surrogates are refused because they are not characters and have no valid UTF-8 form. Four
      // digits reach no further than U+FFFF, so three bytes are enough below.
      if (!hex(4, &value) || value == 0 || (value >= 0xD800 && value <= 0xDFFF)) {
        *error = "\\u in a string needs four hex digits naming a character";
        return false;
      }
      // For example 00E9 falls in the two-byte range: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3
      // A9.
      if (value < 0x80) {
        *out += char(value);
      } else if (value < 0x800) {
        *out += char(0xC0 | (value >> 6));
        *out += char(0x80 | (value & 0x3F));
      } else {
        *out += char(0xE0 | (value >> 12));
        *out += char(0x80 | ((value >> 6) & 0x3F));
        *out += char(0x80 | (value & 0x3F));
      }
      i += 4;
      break;
    default:
      *error = std::string("unknown escape \\") + c + " in a string";
      return false;
  }
  *at = i + 1;
  return true;
}

// Splits a line into words; a double-quoted text is one word, its quotes kept and its escapes
// replaced by the characters they stand for.
std::vector<std::string> Tokens(const std::string& line, std::string* error) {
  // An empty result means a blank or comment line when error is unset and a failure when it is
  // set, so callers check error first.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (std::isspace(uint8_t(line[i]))) {
      ++i;
      continue;
    }
    // A semicolon starts a comment only where a word would begin; inside quotes, or in the middle
    // of a word, it is plain text.
    if (line[i] == ';') break;
    std::string t;
    if (line[i] == '"') {
      // The opening quote tells a string operand from a bare word later on, and StringIndex strips
      // one character from each end.
      t += '"';
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] != '\\') {
          t += line[i++];
        } else if (!Unescape(line, &i, &t, error)) {
          return {};
        }
      }
      if (i >= line.size()) {
        *error = "unterminated string";
        return {};
      }
      t += '"';
      ++i;
    } else {
      while (i < line.size() && !std::isspace(uint8_t(line[i]))) t += line[i++];
    }
    out.push_back(t);
  }
  return out;
}

// The whole text has to be a number. Base 0 lets the prefix choose: 0x10 is 16 and 010 is 8. errno
// is cleared first because strtoll sets it on overflow but never resets it. On failure *out is
// left alone.
bool ParseInt(const std::string& s, int64_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// A branch to a name, waiting until every label is known. The line is kept because an unknown
// label is only noticed after the whole text has been read.
struct Fixup {
  size_t at;  // byte offset of the word
  std::string label;
  int sourceLine;
};

// Holds the state of one text. Finish moves the result out, so an Assembler is good for a single
// Run. The strings start as a copy of the symbols' strings, which keeps their indexes valid, and
// new texts go after them.
class Assembler {
 public:
  explicit Assembler(const Symbols& symbols) : symbols_(symbols) { result_.strings = symbols.strings; }

  Result Run(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    uint32_t lineStart = 0;  // code points of the text before this line
    std::vector<LineEntry> ownLines;
    while (std::getline(in, line)) {
      ++number;
      currentLine_ = number;
      const size_t codeBefore = result_.code.size();
      if (!Line(line)) {
        result_.errorLine = number;
        return Finish();
      }
      // Only a line that added code gets an entry; labels, directives and comments leave the size
      // as it was.
      if (result_.code.size() != codeBefore) ownLines.push_back({uint32_t(codeBefore), lineStart});
      // Positions count code points, so UTF-8 continuation bytes (10xxxxxx) are passed over: a
      // two-byte letter moves the position by one.
      for (char c : line) lineStart += (uint8_t(c) & 0xC0) != 0x80 ? 1 : 0;
      ++lineStart;  // the newline
    }
    // Without source lines or line directives the text is its own source: each instruction's line
    // is the one it is written on.
    if (!sawSourceLine_ && !sawLineDirective_) {
      result_.source = text;
      result_.lines = std::move(ownLines);
    }
    // labels_ is complete only here, so forward and backward branches to names are resolved in the
    // same way.
    for (const Fixup& f : fixups_) {
      auto it = labels_.find(f.label);
      if (it == labels_.end()) {
        result_.errorLine = f.sourceLine;
        result_.error = "unknown label " + f.label;
        return Finish();
      }
      uint32_t word = WordAt(f.at);
      if (!SetBranchTarget(&word, int64_t(f.at), int64_t(it->second))) {
        // SetBranchTarget has already set the error text; the line has to come from the fixup,
        // since the reading position is at the end of the text.
        result_.errorLine = f.sourceLine;
        return Finish();
      }
      PutWord(f.at, word);
    }
    return Finish();
  }

 private:
  // Each way out of Run passes through here, so the line number is put before the message once. A
  // failed result still carries the code built up to the error.
  Result Finish() {
    if (!result_.ok()) {
      std::ostringstream m;
      m << "line " << result_.errorLine << ": " << result_.error;
      result_.error = m.str();
    }
    return std::move(result_);
  }
  // Returns false so that a parsing method can report and leave in one statement; the line number
  // is filled in by Run.
  bool Fail(const std::string& text) {
    result_.error = text;
    return false;
  }

  // Copied rather than read through a uint32_t pointer, since code is a vector of bytes.
  uint32_t WordAt(size_t at) const {
    uint32_t w;
    std::memcpy(&w, result_.code.data() + at, 4);
    return w;
  }
  void PutWord(size_t at, uint32_t w) { std::memcpy(result_.code.data() + at, &w, 4); }
  // Returns the word's offset, which a branch needs to patch its distance in afterwards.
  size_t Emit(uint32_t w) {
    const size_t at = result_.code.size();
    result_.code.resize(at + 4);
    PutWord(at, w);
    return at;
  }
  template <class T>
  void EmitOperand(T v) {
    const size_t at = result_.code.size();
    result_.code.resize(at + sizeof(T));
    std::memcpy(result_.code.data() + at, &v, sizeof(T));
  }

  // A target is an offset as the listing prints it: 32 bits, so targets before 0 wrap.
  bool SetBranchTarget(uint32_t* word, int64_t at, int64_t target) {
    if ((target & 3) != 0) return Fail("branch target is not a word offset");
    if (target < 0 || target > int64_t(UINT32_MAX)) return Fail("branch target out of range");
    // The difference wraps at 32 bits and is then read as signed. From 0x10 to 0x8 it is -8, so -2
    // words, stored as 0x7FFFFE; from 0 to 0xFFFFFFFC it is -4, so -1 word. The division is exact
    // because both offsets are multiples of 4.
    const int64_t words = int64_t(int32_t(uint32_t(target) - uint32_t(at))) / 4;
    if (words < kBranchMin || words > kBranchMax) return Fail("branch out of the 23-bit range");
    *word = (*word & 0xFF800000u) | (uint32_t(words) & 0x7FFFFFu);
    return true;
  }

  bool Line(const std::string& raw) {
    std::string line = raw;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return true;
    line = line.substr(first);
    // Tested before the split into words, because source text may hold quotes, backslashes or
    // semicolons that Tokens would reject or cut off. One space after the bar is dropped and
    // further indentation is kept.
    if (line.rfind("#|", 0) == 0) {
      // The newline goes between source lines. The flag, not an empty source, tells that a line
      // came before, so a blank first line still counts.
      if (sawSourceLine_) result_.source += '\n';
      sawSourceLine_ = true;
      result_.source += line.size() > 2 && line[2] == ' ' ? line.substr(3) : line.substr(2);
      return true;
    }
    if (line[0] == '[') return ListingLine(line);
    std::string error;
    std::vector<std::string> t = Tokens(line, &error);
    // Checked before the test for no words, since a failed split returns none either and would
    // pass for a blank line.
    if (!error.empty()) return Fail(error);
    if (t.empty()) return true;
    if (t[0] == ".function") return FunctionDirective(t);
    if (t[0] == ".line") return LineDirective(t);
    if (t[0].back() == ':' && t.size() == 1) {
      const std::string label = t[0].substr(0, t[0].size() - 1);
      // A label stands for the offset of the next code added.
      if (!labels_.emplace(label, uint32_t(result_.code.size())).second) return Fail("label " + label + " defined twice");
      return true;
    }
    return Instruction(t);
  }

  bool FunctionDirective(const std::vector<std::string>& t) {
    if (t.size() < 2) return Fail(".function needs a name");
    Function f;
    f.name = t[1];
    f.offset = uint32_t(result_.code.size());
    for (size_t i = 2; i < t.size(); ++i) {
      int64_t v = 0;
      // A number that is malformed or outside its range (args 0 to 8191, locals 0 to 65535) makes
      // the condition false and ends in the error below.
      if (t[i].rfind("args=", 0) == 0 && ParseInt(t[i].substr(5), &v) && v >= 0 && v < 8192) {
        f.argumentCount = uint16_t(v);
      } else if (t[i].rfind("locals=", 0) == 0 && ParseInt(t[i].substr(7), &v) && v >= 0 && v < 65536) {
        f.localCount = uint16_t(v);
      } else {
        return Fail("bad .function word " + t[i]);
      }
    }
    // The function's name is a label too (a branch to its entry).
    if (!labels_.emplace(f.name, f.offset).second) return Fail("label " + f.name + " defined twice");
    result_.functions.push_back(f);
    return true;
  }

  bool LineDirective(const std::vector<std::string>& t) {
    // Makes Run keep the collected source instead of using the text itself. Line n is looked up in
    // the source gathered so far, so for n above 1 its source lines have to stand before the
    // directive.
    sawLineDirective_ = true;
    int64_t n = 0;
    if (t.size() != 2 || !ParseInt(t[1], &n) || n < 1) return Fail(".line needs a line number");
    // The position of the first code point of line n of the source text.
    uint32_t position = 0;
    int64_t lineNo = 1;
    for (size_t i = 0; i < result_.source.size() && lineNo < n; ++i) {
      const uint8_t c = uint8_t(result_.source[i]);
      if ((c & 0xC0) != 0x80) ++position;
      if (c == '\n') ++lineNo;
    }
    if (lineNo < n) return Fail(".line past the end of the source text");
    result_.lines.push_back({uint32_t(result_.code.size()), position});
    return true;
  }

  // "[address] offset : bytes mnemonic ..." - the bytes as they stand.
  bool ListingLine(const std::string& line) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) return Fail("listing line without its byte column");
    std::istringstream rest(line.substr(colon + 3));
    std::string hex, mnemonic;
    rest >> hex >> mnemonic;
    // Eight hex digits make one 4-byte word, so the column holds whole words and at least one,
    // which the copy of the first word below relies on.
    if (hex.size() < 8 || (hex.size() & 7) != 0) return Fail("bad byte column " + hex);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = hex.substr(i, 2);
      const long v = std::strtol(pair.c_str(), &end, 16);
      if (*end != '\0') return Fail("bad byte column " + hex);
      bytes.push_back(uint8_t(v));
    }
    uint32_t word;
    std::memcpy(&word, bytes.data(), 4);
    // The first word decides how long the instruction is, and the column has to match that length
    // exactly. The mnemonic is then rebuilt from the opcode and type fields and compared with the
    // written one, so bytes and text cannot disagree on the operation.
    if (bytes.size() != VM_InstructionBytes(word)) return Fail("byte column does not hold one instruction");
    const uint8_t op = VM_OpcodeByte(word);
    std::string shown = VM_OpcodeName(op, word);
    if (!VM_IsBranchForm(op)) shown += VM_TypeSuffix(VM_FirstType(word));
    if ((op & 0xA0) == 0) shown += VM_TypeSuffix(VM_SecondType(word));
    if (shown != mnemonic) return Fail("bytes " + hex + " are " + shown + ", not " + mnemonic);
    // The bracketed address and the words after the mnemonic are not read. Branch distances and
    // operands go in as the bytes have them, and no fixup or reference is recorded.
    result_.code.insert(result_.code.end(), bytes.begin(), bytes.end());
    return true;
  }

  bool VariableOperand(const std::string& text, uint32_t* word, uint32_t* ref, std::string* name) {
    // [scope.]$name$
    const size_t dollar = text.find('$');
    // A length of 3 from the first dollar means at least one character between the two, so $$ is
    // refused.
    if (dollar == std::string::npos || text.back() != '$' || text.size() - dollar < 3)
      return Fail("variable operand " + text + " is not [scope.]$name$");
    *name = text.substr(dollar + 1, text.size() - dollar - 2);
    *ref = 0x80000000u;  // no index unless asked
    if (dollar > 0) {
      if (text[dollar - 1] != '.') return Fail("variable operand " + text + " is not [scope.]$name$");
      const std::string scope = text.substr(0, dollar - 1);
      // The scope "stack" leaves the word and the scope bit untouched, as if no scope had been
      // written.
      if (scope != "stack") {
        int64_t value = 0;
        bool known = false;
        for (const Scope& s : kScopes)
          if (scope == s.name) {
            value = s.value;
            known = true;
          }
        if (!known && !ParseInt(scope, &value)) return Fail("unknown scope " + scope);
        // A value from 100000 up does not fit the word's 16 bits, so it is stored less 100000 and
        // marked by its own bit: 100003 becomes 3 with 0x40000000 set in the reference.
        if (value >= 100000) {
          value -= 100000;
          *ref |= 0x40000000u;
        }
        if (value < -32768 || value > 32767) return Fail("scope " + scope + " out of range");
        *ref |= 0x20000000u;
        *word = (*word & 0xFFFF0000u) | uint16_t(int16_t(value));
      }
    }
    int32_t id;
    if (auto it = symbols_.variables.find(*name); it != symbols_.variables.end()) {
      id = it->second;
    } else {
      // The place in newVariables gives the id: the first unknown name is 100000, the next 100001,
      // and a repeated name finds its earlier place. Reordering the list would break references
      // already written.
      size_t n = 0;
      while (n < result_.newVariables.size() && result_.newVariables[n] != *name) ++n;
      if (n == result_.newVariables.size()) result_.newVariables.push_back(*name);
      id = kFirstScriptVariableId + int32_t(n);
    }
    *ref |= uint32_t(id) & 0x7FFFFFFu;
    return true;
  }

  // Gives the operand for a string literal: the index of the first equal text, whether it came
  // from the symbols or from an earlier line, else that of a new entry at the end.
  int32_t StringIndex(const std::string& quoted) {
    const std::string text = quoted.substr(1, quoted.size() - 2);
    for (size_t i = 0; i < result_.strings.size(); ++i)
      if (result_.strings[i] == text) return int32_t(i);
    result_.strings.push_back(text);
    return int32_t(result_.strings.size() - 1);
  }

  bool Instruction(const std::vector<std::string>& t) {
    // Mnemonic and suffixes: the mnemonic may itself hold a dot (push.i, push.l, ...).
    std::string head = t[0];
    bool found = false;
    // Tried first because OpcodeOf passes over the break byte. A named break already fixes its
    // sub-operation; the bare word "break" takes it from the next word.
    int32_t breakSub = BreakSubOperation(head, &found);
    if (found || head == "break") return Break(t, found ? breakSub : 0, !found);
    std::string mnemonic;
    std::vector<int> types;
    uint8_t op = 0;
    // Longest mnemonic first: try the whole head, then drop suffixes from the end.
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      const size_t dot = head.find('.', start);
      parts.push_back(head.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    // push.i and push.b are mnemonics as well as push with a suffix: the split whose suffix count
    // fits the mnemonic's form wins, the longest mnemonic first.
    std::string firstFound;
    size_t wanted = 0;
    // With the parts a, b and c the candidates are a.b.c, a.b and a. The last one is taken only if
    // its opcode wants exactly two suffixes, as two parts are then left over.
    for (size_t n = parts.size(); n >= 1; --n) {
      std::string candidate = parts[0];
      for (size_t i = 1; i < n; ++i) candidate += "." + parts[i];
      bool known = false;
      const uint8_t candidateOp = OpcodeOf(candidate, &known);
      if (!known) continue;
      // The opcode bits give the number of suffixes: none for a branch form, one when 0x80 is set
      // and 0x20 is clear, two otherwise.
      const size_t form = VM_IsBranchForm(candidateOp) ? 0 : (candidateOp & 0xA0) == 0x80 ? 1 : 2;
      // Kept for the error text: when no split fits, the message names the longest known mnemonic
      // and its suffix count.
      if (firstFound.empty()) {
        firstFound = candidate;
        wanted = form;
      }
      if (parts.size() - n != form) continue;
      types.clear();
      for (size_t i = n; i < parts.size(); ++i) {
        // Once the count fits, an unknown suffix is an error at once and no shorter mnemonic is
        // tried.
        const int type = TypeOfSuffix(parts[i]);
        if (type < 0) return Fail("unknown type suffix ." + parts[i]);
        types.push_back(type);
      }
      mnemonic = candidate;
      op = candidateOp;
      found = true;
      wanted = form;
      break;
    }
    if (firstFound.empty()) return Fail("unknown mnemonic " + head);
    if (!found)
      return Fail(firstFound + " takes " + std::to_string(wanted) + " type suffix" + (wanted == 1 ? "" : "es"));
    // call.v calls a function value from the stack: the call byte without an operand.
    if (op == kOpCallId && wanted >= 1 && types[0] == kVMVariable) op = kOpCall;
    uint32_t word = uint32_t(op) << 24;
    // The first type goes in bits 16 to 19 and the second in bits 20 to 23, below the opcode in
    // the top byte.
    if (wanted >= 1) word |= uint32_t(types[0]) << 16;
    if (wanted == 2) word |= uint32_t(types[1]) << 20;
    size_t next = 1;
    if (VM_IsBranchForm(op)) return BranchInstruction(op, word, t);
    // The word is emitted only at the end, as the kind, the scope and the trailing words still
    // change it. References use this offset divided by 4, so they name the instruction's word and
    // not its operand.
    const size_t at = result_.code.size();
    const uint32_t first = wanted >= 1 ? uint32_t(types[0]) : 0;
    // Operand column.
    std::vector<uint8_t> operand;
    uint32_t ref = 0;
    bool hasRef = false;
    std::string refName;
    auto put = [&operand](const void* p, size_t n) {
      operand.insert(operand.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    // The kind is optional. A next word that is not a kind stays for the parsing below, and the
    // kind bits stay 0.
    if (op == kOpSet && next < t.size()) {
      for (int k = 1; k < 16; ++k)
        if (t[next] == kKinds[k]) {
          word |= uint32_t(k) << 8;
          ++next;
          break;
        }
    }
    // The swap form of pop (type 15) has the operand bit but no operand bytes.
    if (VM_HasOperand(word) && kVMOperandWidth[first] > 0) {
      if (next >= t.size()) return Fail(mnemonic + " needs an operand");
      const std::string& o = t[next++];
      int64_t i = 0;
      switch (first) {
        case kVMDouble: {
          char* end = nullptr;
          const double d = std::strtod(o.c_str(), &end);
          if (*end != '\0') return Fail("bad double " + o);
          put(&d, 8);
          break;
        }
        case kVMFloat: {
          char* end = nullptr;
          const float f = std::strtof(o.c_str(), &end);
          if (*end != '\0') return Fail("bad float " + o);
          put(&f, 4);
          break;
        }
        case kVMInt32: {
          if (o.find('$') != std::string::npos) {  // a variable reference in an int32 operand (pop.i.v)
            if (!VariableOperand(o, &word, &ref, &refName)) return false;
            hasRef = true;
            put(&ref, 4);
            break;
          }
          // A number wins over a function name. A name is recorded as a reference even when the
          // symbols know its value; an unknown one, where allowed, gets 0 as its operand.
          if (!ParseInt(o, &i)) {
            auto it = symbols_.functions.find(o);
            if (it == symbols_.functions.end() && !symbols_.referenceUnknownFunctions)
              return Fail("unknown function " + o);
            i = it != symbols_.functions.end() ? it->second : 0;
            result_.functionRefs.push_back({uint32_t(at / 4), o});
          }
          const int32_t v = int32_t(i);
          put(&v, 4);
          break;
        }
        case kVMInt64:
          if (!ParseInt(o, &i)) return Fail("bad int64 " + o);
          put(&i, 8);
          break;
        case kVMBool: {
          if (o != "true" && o != "false") return Fail("bad bool " + o);
          const int32_t v = o == "true" ? 1 : 0;
          put(&v, 4);
          break;
        }
        case kVMVariable:
          // Writes a zero operand and leaves hasRef false, so no variable reference is recorded.
          if (o == "$unknown$") {
            ref = 0;
          } else if (!VariableOperand(o, &word, &ref, &refName)) {
            return false;
          } else {
            hasRef = true;
          }
          put(&ref, 4);
          break;
        case kVMString:
        case kVMDebugString: {
          if (o.size() < 2 || o.front() != '"') return Fail("bad string " + o);
          const int32_t v = StringIndex(o);
          put(&v, 4);
          break;
        }
        default:
          return Fail("type " + std::to_string(first) + " has no operand");
      }
    } else if (first == kVMImmediate && next < t.size() && t[next].find('=') == std::string::npos) {
      // Signed and unsigned spellings are both taken: -1 and 65535 give the same low bits, 0xFFFF.
      // A word with an equals sign is left for the loop below.
      int64_t v = 0;
      if (!ParseInt(t[next], &v) || v < -32768 || v > 65535) return Fail("bad 16-bit value " + t[next]);
      word = (word & 0xFFFF0000u) | uint16_t(v);
      ++next;
    }
    // The words apply from left to right, and argc= and low= replace all 16 low bits, including
    // bits 8 to 11 that mode= sets. So low=5 mode=2 gives 0x0205, while mode=2 low=5 gives 0x0005.
    for (; next < t.size(); ++next) {
      const std::string& m = t[next];
      int64_t v = 0;
      if (m == "index") {
        // Clears the bit that VariableOperand sets by default for a reference without an index.
        ref &= ~0x80000000u;
      } else if (m == "arrayref") {
        ref |= 0x10000000u;
      } else if ((m.rfind("argc=", 0) == 0 && ParseInt(m.substr(5), &v)) ||
                 (m.rfind("low=", 0) == 0 && ParseInt(m.substr(4), &v))) {
        if (v < -32768 || v > 65535) return Fail(m + " does not fit 16 bits");
        word = (word & 0xFFFF0000u) | uint16_t(v);
      } else if (m.rfind("mode=", 0) == 0 && ParseInt(m.substr(5), &v) && v >= 0 && v < 16) {
        word = (word & ~0x0F00u) | uint32_t(v) << 8;
      } else {
        return Fail("unknown word " + m);
      }
    }
    // The operand bytes were stored before index and arrayref were read, so the final reference is
    // copied over them.
    if (hasRef) std::memcpy(operand.data(), &ref, 4);
    Emit(word);
    result_.code.insert(result_.code.end(), operand.begin(), operand.end());
    if (hasRef) result_.variableRefs.push_back({uint32_t(at / 4), refName});
    return true;
  }

  bool BranchInstruction(uint8_t op, uint32_t word, const std::vector<std::string>& t) {
    size_t next = 1;
    // This form has no target: a fixed bit pattern takes the place of the distance, and no fixup
    // is made.
    if (op == kOpPopEnv && next < t.size() && t[next] == "early") {
      Emit(word | 0x00F00000u);
      return next + 1 == t.size() || Fail("unknown word " + t[next + 1]);
    }
    if (next >= t.size()) return Fail(std::string(VM_OpcodeName(op, word)) + " needs a target");
    const std::string target = t[next++];
    if (next < t.size()) {
      if (op == kOpPushEnv && t[next] == "struct") {
        // This bit lies just above the 23-bit distance, so the mask in SetBranchTarget keeps it.
        word |= 0x00800000u;
        ++next;
      }
      if (next < t.size()) return Fail("unknown word " + t[next]);
    }
    const size_t at = Emit(word);
    int64_t absolute = 0;
    // A hex number is an absolute offset and is encoded at once. Anything else, a decimal number
    // included, is taken as a label name and waits for the fixups.
    if (target.rfind("0x", 0) == 0 && ParseInt(target, &absolute)) {
      uint32_t w = WordAt(at);
      if (!SetBranchTarget(&w, int64_t(at), absolute)) return false;
      PutWord(at, w);
    } else {
      fixups_.push_back({at, target, currentLine_});
    }
    return true;
  }

  // Break words carry type 15 in both type fields: 0xFFFF0000 | sub-operation.
  bool Break(const std::vector<std::string>& t, int32_t sub, bool explicitSub) {
    size_t next = 1;
    if (explicitSub) {
      int64_t v = 0;
      // The sub-operation cannot be written in hex here, because a word starting with 0x is taken
      // for the listing's column and skipped below. Without a number it stays 0.
      if (next < t.size() && t[next].rfind("0x", 0) != 0) {
        if (!ParseInt(t[next], &v) || v < -32768 || v > 32767) return Fail("bad break sub-operation " + t[next]);
        sub = int32_t(v);
        ++next;
      }
    }
    if (next < t.size() && t[next].rfind("0x", 0) == 0) ++next;  // the listing's column
    if (next < t.size()) return Fail("unknown word " + t[next]);
    // The casts keep the low 16 bits of a negative value: -5 becomes 0xFFFB and the word
    // 0xFFFFFFFB.
    Emit(0xFFFF0000u | uint16_t(int16_t(sub)));
    return true;
  }

  // Held by reference, so the caller's symbols have to outlive the assembler.
  const Symbols& symbols_;
  Result result_;
  // Plain labels and function names share this map of byte offsets, so a name can be defined only
  // once between them.
  std::map<std::string, uint32_t> labels_;
  std::vector<Fixup> fixups_;
  // The line being read, counted from 1; fixups copy it for errors found later.
  int currentLine_ = 0;
  bool sawSourceLine_ = false;
  bool sawLineDirective_ = false;

};

}  // namespace

std::vector<uint32_t> Result::Words() const {
  // code grows by whole 4-byte words, so the division drops nothing. The words are in the host's
  // byte order, as they were stored.
  std::vector<uint32_t> words(code.size() / 4);
  std::memcpy(words.data(), code.data(), words.size() * 4);
  return words;
}

Result Assemble(const std::string& text, const Symbols& symbols) {
  // A new Assembler for each text, so that labels, fixups and new variable ids never carry over
  // from an earlier one.
  Assembler a(symbols);
  return a.Run(text);
}

}  // namespace vmasm
