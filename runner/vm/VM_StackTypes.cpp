// VM_StackTypes: the load-time check that every instruction reachable from a code entry takes
// the stack items its types name: a double's bits never reach a handler as a string reference or
// a value, and no handler releases a reference it did not get.
//
// The stack is followed in 4-byte cells, each tagged by what wrote it: raw bits (any of d, f, i,
// l, b and the immediate type, which the handlers may read as one another without harm), the two
// cells of a string reference, the four cells of a value, or zero bytes (exposed by pop's swap
// form, readable as any item). An item's first cell (its lowest address, nearest the top) carries
// its own tag, so a read that starts inside an item is told apart from one at its start. Along
// straight-line code the cells follow each instruction's effect; where branches meet, the cells
// must agree. Instructions the interpreter answers with a runtime error (an underflow, a type a
// handler does not take, an instruction not run yet) end the path: nothing after them runs.
//
// The one layout the code cannot show is a scope popped from the stack: its value would decide
// whether a value lies below it. The variable handlers refuse a popped scope of -9 or -10 at run
// time (those scopes are written in the instruction word), so here a popped scope is one int.
// pushenv is the exception: it takes a value below a scope pushed as the literal -9 (push.i.e -9
// or push.i -9) just before it (VM_WithScopeIsValueBelow), and leaves a record of its own that only popenv takes.
#include "vm/VM_StackTypes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vm/VM_Encoding.h"

namespace {

// Cell tags. Items are pushed bottom first, so an item's first cell is the last one appended.
constexpr char kRaw = 'r';
constexpr char kZero = 'z';
constexpr char kStringHead = 'S', kStringTail = 's';
constexpr char kValueHead = 'V', kValueTail = 'v';
// An int32 pushed as the literal -9 (a with-block's scope that takes the value below it).
constexpr char kValueScope = 'n';
// A with-block's record (its words are not items; nothing but popenv reads them).
constexpr char kWithRecord = 'W';
constexpr int32_t kWithRecordCells = 6;

constexpr uint32_t kRefArrayForm = 0x10000000u;
constexpr uint32_t kRefScopeInWord = 0x20000000u;
constexpr uint32_t kRefInstanceId = 0x40000000u;
constexpr uint32_t kRefNoIndex = 0x80000000u;
constexpr int32_t kScopeStackTop = -9, kScopeKeyed = -10;

enum class Item { Raw, String, Value };

uint32_t WordAt(const uint8_t* code, int32_t offset) {
  uint32_t w;
  std::memcpy(&w, code + offset, 4);
  return w;
}

// The item kind a type names on the stack and its cells; false for types that have no stack item.
bool ItemOf(uint32_t type, Item* item, int32_t* cells) {
  switch (type) {
    case kVMDouble:
    case kVMInt64: *item = Item::Raw; *cells = 2; return true;
    case kVMFloat:
    case kVMInt32:
    case kVMBool:
    case kVMImmediate: *item = Item::Raw; *cells = 1; return true;
    case kVMString:
    case kVMDebugString: *item = Item::String; *cells = 2; return true;
    case kVMVariable: *item = Item::Value; *cells = 4; return true;
    default: return false;
  }
}

struct Walk {
  std::string cells;  // bottom first
  // The offset of the instruction that put each cell there (an instruction that moves cells in
  // place keeps their first ones): a refusal names what pushed an item left on the stack.
  std::vector<int32_t> from;
  bool ended = false; // the path ends here (a runtime error, a return)

  bool Has(int32_t n) const { return int32_t(cells.size()) >= n; }
  // The top item is of the kind: its cells hold that item whole (or zero bytes).
  bool TopIs(Item item, int32_t n, int32_t below = 0) const {
    if (!Has(n + below)) return false;
    const size_t end = cells.size() - size_t(below);
    const size_t begin = end - size_t(n);
    bool allZero = true;
    for (size_t k = begin; k < end; ++k) allZero = allZero && cells[k] == kZero;
    if (allZero) return true;
    for (size_t k = begin; k < end; ++k) {
      const char c = cells[k];
      const bool head = k == end - 1;
      switch (item) {
        case Item::Raw:
          if (c != kRaw && c != kZero && c != kValueScope) return false;
          break;
        case Item::String:
          if (c != (head ? kStringHead : kStringTail)) return false;
          break;
        case Item::Value:
          if (c != (head ? kValueHead : kValueTail)) return false;
          break;
      }
    }
    return true;
  }
  void Push(Item item, int32_t n) {
    const char tail = item == Item::Raw ? kRaw : item == Item::String ? kStringTail : kValueTail;
    const char head = item == Item::Raw ? kRaw : item == Item::String ? kStringHead : kValueHead;
    for (int32_t k = 0; k + 1 < n; ++k) cells.push_back(tail);
    if (n > 0) cells.push_back(head);
  }
  void Drop(int32_t n) {
    cells.resize(cells.size() - size_t(n));
    if (cells.size() < low) low = cells.size();
  }
  size_t low = size_t(-1);  // the fewest cells the stack held during one instruction
};

class Checker {
 public:
  Checker(const uint8_t* code, int32_t size, std::string* error) : code_(code), size_(size), error_(error) {}

  // Refuses an instruction that takes more than the stack holds, where the interpreter would stop
  // with a stack underflow (the packers' check: the cells at every instruction are known exactly,
  // as every path brings the same ones there).
  void RefuseUnderflows() { refuseUnderflows_ = true; }

  // Stops the walk at the first path that reaches the instruction at offset, keeping its cells and
  // how many of the top ones the instruction takes.
  void Find(int32_t offset, std::string* cells, int32_t* taken) {
    want_ = offset;
    wantCells_ = cells;
    wantTaken_ = taken;
  }
  bool Found() const { return found_; }
  // Keeps the cells the path that ends the code at offset leaves (see VM_StackItemsAtEnd).
  void FindEnd(int32_t offset, std::string* cells) {
    wantEnd_ = offset;
    endCells_ = cells;
  }
  bool FoundEnd() const { return foundEnd_; }
  // The refused instruction's offset (-1 when none was refused) and the refusal without it.
  int32_t FaultOffset() const { return faultOffset_; }
  const std::string& FaultText() const { return faultText_; }

  bool Run(int32_t start) {
    start_ = start;
    Enter(start, std::string());
    while (!pending_.empty()) {
      const int32_t at = pending_.back();
      pending_.pop_back();
      if (!Path(at)) return false;
    }
    return true;
  }

 private:
  template <class... A>
  bool Refuse(int32_t offset, const char* fmt, A... args) {
    char text[512];
    std::snprintf(text, sizeof(text), fmt, args...);
    *error_ = "instruction at offset " + std::to_string(offset) + " " + text;
    faultOffset_ = offset;
    faultText_ = text;
    return false;
  }

  // A path reaches offset with the cells; false when another path reached it with other cells.
  // A literal -9 is a raw int like any other: where one path brings it and another a raw int in its
  // place, the place keeps the plain raw mark and the code from there is followed again with it
  // (so a pushenv there takes no value below it, whichever path came first).
  bool Enter(int32_t offset, const std::string& cells, const std::vector<int32_t>& from = {}, int32_t by = -1) {
    auto [it, added] = seen_.emplace(offset, cells);
    if (added) {
      kept_ += cells.size();
      seenFrom_[offset] = from;
      seenBy_[offset] = by;
      pending_.push_back(offset);
      return true;
    }
    std::string& known = it->second;
    if (known == cells) return true;
    if (known.size() != cells.size()) return false;
    bool weakened = false;
    for (size_t k = 0; k < cells.size(); ++k) {
      if (known[k] == cells[k] || (known[k] == kRaw && cells[k] == kValueScope)) continue;
      if (known[k] != kValueScope || cells[k] != kRaw) return false;
      known[k] = kRaw;
      weakened = true;
    }
    if (weakened) pending_.push_back(offset);
    return true;
  }

  // Follows straight-line code from offset until the path ends or joins a known one.
  bool Path(int32_t offset) {
    Walk w;
    w.cells = seen_[offset];
    w.from = seenFrom_[offset];
    w.from.resize(w.cells.size(), offset);
    for (int32_t o = offset;;) {
      if (o >= size_) {  // running off the end returns nothing from the stack
        NoteEnd(size_, w.cells);
        return true;
      }
      const uint32_t word = WordAt(code_, o);
      int32_t target = -1;
      if (o == want_) {
        Walk probe = w;
        probe.low = probe.cells.size();
        int32_t ignored = -1;
        Step(word, o, &probe, &ignored);
        *wantCells_ = w.cells;
        *wantTaken_ = int32_t(w.cells.size() - probe.low);
        found_ = true;
        return false;
      }
      w.low = w.cells.size();
      if (!Step(word, o, &w, &target)) return false;
      // The cells below the fewest the instruction left keep their origin; the rest are its own.
      w.from.resize(std::min(w.low, w.from.size()));
      w.from.resize(w.cells.size(), o);
      // A bound on the stack images the check keeps at branch targets.
      if (kept_ > kMaxKeptCells) return Refuse(o, "ends a block whose branches are too many to check");
      if (target >= 0 && IsPlainBranch(word) && !WithBlocksAgree(o, target, w)) return false;
      if (target >= 0 && !Enter(target, w.cells, w.from, o)) return RefuseJoin(target, o, w);
      if (w.ended) return true;
      const int32_t previous = o;
      o += int32_t(VM_InstructionBytes(word));
      if (seen_.count(o) != 0) {
        if (!Enter(o, w.cells, w.from, previous)) return RefuseJoin(o, previous, w);
        return true;
      }
    }
  }

  // ---- with-blocks left without their popenv ----

  static bool IsPlainBranch(uint32_t word) {
    const uint8_t op = VM_OpcodeByte(word);
    return op == kOpBranch || op == kOpBranchTrue || op == kOpBranchFalse;
  }
  // The with-blocks of the code, each a pushenv's offset and its popenv's, in code order (found
  // once, when a path first holds a record).
  void FindWithBlocks() {
    if (blocksFound_) return;
    blocksFound_ = true;
    for (int32_t o = 0; o + 4 <= size_;) {
      const uint32_t word = WordAt(code_, o);
      const uint32_t length = VM_InstructionBytes(word);
      if (length == 0 || uint32_t(size_ - o) < length) break;
      if (VM_OpcodeByte(word) == kOpPushEnv) blocks_.push_back({o, o + 4 * VM_BranchWords(word)});
      o += int32_t(length);
    }
  }
  // The with-blocks whose body (after the pushenv, up to and with the popenv) holds the offset,
  // less those holding the entry: the records a path from the entry holds there.
  int32_t DepthAt(int32_t offset, int32_t* innermost) const {
    int32_t depth = 0;
    for (const auto& b : blocks_)
      if (b.first < offset && offset <= b.second && !(b.first < start_ && start_ <= b.second)) {
        ++depth;
        if (innermost != nullptr) *innermost = b.first;
      }
    return depth;
  }
  static int32_t Records(const Walk& w) {
    return int32_t(std::count(w.cells.begin(), w.cells.end(), kWithRecord)) / kWithRecordCells;
  }
  // A branch keeps the records a path holds in step with the blocks it is in: one that leaves a
  // block while its record is on the stack skips the popenv, and the code after it would run as
  // the block's instance.
  bool WithBlocksAgree(int32_t o, int32_t target, const Walk& w) {
    const int32_t records = Records(w);
    if (records == 0 && blocks_.empty()) return true;
    // A branch to the code's end is an exit, which leaves a with-block's record as ret and exit do.
    if (target == size_) return true;
    FindWithBlocks();
    int32_t inner = -1;
    const int32_t depth = DepthAt(target, &inner);
    if (records == depth) return true;
    if (records > depth) {
      int32_t left = -1;
      DepthAt(o, &left);
      return Refuse(o, "leaves the with-block that begins at @%d@ for @%d@ without its popenv (the code there "
                    "would run as the block's instance)", left, target);
    }
    return Refuse(o, "branches into the with-block that begins at @%d@, past its pushenv", inner);
  }
  // ---- paths that meet with differing stack items ----

  // The items of the cells, top first: "a value, raw numbers of 8 bytes".
  static std::string Describe(const std::string& cells) {
    if (cells.empty()) return "nothing";
    std::string out;
    int32_t count = 0;
    for (size_t k = cells.size(); k-- > 0;) {
      const char c = cells[k];
      std::string name;
      if (c == kValueHead) name = "a value";
      else if (c == kStringHead) name = "a string";
      else if (c == kWithRecord && (k + 1 == cells.size() || cells[k + 1] != kWithRecord)) name = "a with-block's record";
      else if (c == kRaw || c == kValueScope || c == kZero) {
        size_t run = 1;
        while (k > 0 && (cells[k - 1] == kRaw || cells[k - 1] == kValueScope || cells[k - 1] == kZero)) --k, ++run;
        name = run == 1 ? "a raw number" : "raw numbers of " + std::to_string(4 * run) + " bytes";
      }
      if (name.empty()) continue;
      if (++count > 6) {
        out += ", ...";
        break;
      }
      out += (out.empty() ? "" : ", ") + name;
    }
    return out;
  }
  // Two paths bring differing items to offset: the refusal names the instruction that pushed the
  // first item they differ in (where the fault lies, a call's argument count for one) and what
  // each path brings, each path by the instruction it comes through.
  bool RefuseJoin(int32_t offset, int32_t by, const Walk& w) {
    const std::string& known = seen_[offset];
    const std::vector<int32_t>& knownFrom = seenFrom_[offset];
    const int32_t knownBy = seenBy_[offset];
    size_t k = 0;
    while (k < known.size() && k < w.cells.size() && known[k] == w.cells[k]) ++k;
    int32_t cause = by;
    if (k < w.cells.size() && k < w.from.size()) cause = w.from[k];
    else if (k < known.size() && k < knownFrom.size()) cause = knownFrom[k];
    const std::string other = knownBy >= 0 ? "@" + std::to_string(knownBy) + "@" : "the entry";
    return Refuse(cause, "pushes an item still on the stack where paths meet: @%d@ is reached with differing stack items "
                  "(through @%d@: %s; through %s: %s)", offset, by, Describe(w.cells).c_str(), other.c_str(),
                  Describe(known).c_str());
  }

  // What the top cell of the stack begins, for the refusal's text.
  static const char* TopItemName(const Walk& w) {
    switch (w.cells.back()) {
      case kStringHead: return "a string";
      case kValueHead: return "a value";
      case kWithRecord: return "a with-block's record";
      case kStringTail:
      case kValueTail: return "part of an item";
      default: return "a raw number";
    }
  }

  // Pops a typed item; false (the path ends) when the stack holds fewer cells, which the handler
  // answers with an underflow error. A mismatch refuses the code, a short stack too when what it
  // holds is another item (a string pushed for a call, which takes values: the item's type is
  // wrong, not its count).
  bool Take(Walk* w, int32_t o, uint32_t type, bool* refused) {
    Item item;
    int32_t n;
    if (!ItemOf(type, &item, &n)) return true;  // types without an item take nothing
    const int32_t held = int32_t(w->cells.size());
    if (!w->Has(n) && (held == 0 || w->TopIs(item, held))) {
      w->ended = true;
      if (!RefuseUnderflow(o)) *refused = true;
      return false;
    }
    if (!w->Has(n) || !w->TopIs(item, n)) {
      *refused = true;
      Refuse(o, "takes %s item where the stack holds another (%s)",
             item == Item::Raw ? "a raw" : item == Item::String ? "a string" : "a value", TopItemName(*w));
      return false;
    }
    w->Drop(n);
    return true;
  }

  // The operands of a variable access by its reference: index, a popped scope, a -9 value, a -10
  // value and key.
  bool TakeOperands(Walk* w, int32_t o, uint32_t word, uint32_t ref, bool* refused) {
    if ((ref & kRefNoIndex) == 0 || (ref & kRefArrayForm) != 0)
      if (!Take(w, o, kVMInt32, refused)) return false;
    if ((ref & kRefScopeInWord) == 0) return Take(w, o, kVMInt32, refused);
    const int32_t scope = VM_Immediate(word) + ((ref & kRefInstanceId) != 0 ? 100000 : 0);
    if (scope == kScopeStackTop) return Take(w, o, kVMVariable, refused);
    if (scope == kScopeKeyed) return Take(w, o, kVMVariable, refused) && Take(w, o, kVMVariable, refused);
    return true;
  }

  // The instruction at o takes more than the stack holds: false, with the refusal when the check
  // refuses underflows, true (the path only ends) otherwise.
  bool RefuseUnderflow(int32_t o) {
    if (!refuseUnderflows_) return true;
    return Refuse(o, "pops an item the stack does not hold (a stack underflow when it runs)");
  }

  void PushType(Walk* w, uint32_t type) {
    Item item;
    int32_t n;
    if (ItemOf(type, &item, &n)) w->Push(item, n);
  }

  bool Step(uint32_t word, int32_t o, Walk* w, int32_t* target);

  // A path ends the code at offset leaving the cells.
  void NoteEnd(int32_t offset, const std::string& cells) {
    if (offset != wantEnd_) return;
    *endCells_ = cells;
    foundEnd_ = true;
  }

  const uint8_t* code_;
  int32_t size_;
  std::string* error_;
  bool refuseUnderflows_ = false;
  int32_t faultOffset_ = -1;
  std::string faultText_;
  std::map<int32_t, std::string> seen_;  // offsets reached, with the cells there
  std::map<int32_t, std::vector<int32_t>> seenFrom_;  // and the cells' origins
  std::map<int32_t, int32_t> seenBy_;  // the instruction of the path that came there first (-1: the entry)
  int32_t start_ = 0;
  bool blocksFound_ = false;
  std::vector<std::pair<int32_t, int32_t>> blocks_;  // with-blocks: pushenv and popenv offsets
  std::vector<int32_t> pending_;
  size_t kept_ = 0;  // cells held in seen_
  int32_t want_ = -1;
  std::string* wantCells_ = nullptr;
  int32_t* wantTaken_ = nullptr;
  bool found_ = false;
  int32_t wantEnd_ = -1;
  std::string* endCells_ = nullptr;
  bool foundEnd_ = false;
  static constexpr size_t kMaxKeptCells = size_t(1) << 26;
};

// Effective operand types of the native binary members (the interpreter's arithmetic rules).
enum class Eff { Double, Int32, Int64, String, Bool, Other };

Eff EffOf(uint32_t type, bool bitwiseBool) {
  switch (type) {
    case kVMDouble: return Eff::Double;
    case kVMInt32:
    case kVMImmediate: return Eff::Int32;
    case kVMInt64: return Eff::Int64;
    case kVMString: return Eff::String;
    case kVMBool: return bitwiseBool ? Eff::Bool : Eff::Other;
    default: return Eff::Other;
  }
}

// The result item of a native binary member over two raw or string items; false when the handler
// answers the pair with an error.
bool BinaryResult(uint8_t op, uint32_t rightType, uint32_t leftType, Item* item, int32_t* cells) {
  const bool bitwise = op == kOpAnd || op == kOpOr || op == kOpXor;
  Eff a = EffOf(leftType, bitwise), b = EffOf(rightType, bitwise);
  if (a == Eff::Other || b == Eff::Other) return false;
  auto numeric = [](Eff x, Eff y) {
    if (x == Eff::Double || y == Eff::Double) return Eff::Double;
    return (x == Eff::Int64 || y == Eff::Int64) ? Eff::Int64 : Eff::Int32;
  };
  Eff r;
  if (a == Eff::Bool || b == Eff::Bool) {
    if (a == Eff::Bool && b == Eff::Bool) r = Eff::Bool;
    else if (op != kOpXor && (a == Eff::Bool ? b : a) == Eff::Double) r = Eff::Double;
    else return false;
  } else if ((a == Eff::String || b == Eff::String) && (op == kOpAdd || op == kOpMul)) {
    if (op == kOpAdd && a == Eff::String && b == Eff::String) r = Eff::String;
    else if (op == kOpAdd && b == Eff::String) r = a == Eff::Double ? Eff::Double : a == Eff::Int32 ? Eff::Int32 : Eff::Int64;
    else if (op == kOpMul && b == Eff::String && (a == Eff::Double || a == Eff::Int32)) r = Eff::String;
    else return false;
  } else {
    // Strings count as the numbers they parse to.
    if (a == Eff::String) a = Eff::Double;
    if (b == Eff::String) b = Eff::Double;
    const Eff type = numeric(a, b);
    if (op == kOpShl || op == kOpShr) r = (a == Eff::Int32 && b != Eff::Int64) ? type : (type == Eff::Int32 ? Eff::Int64 : type);
    else if (op == kOpRem && a == Eff::Double && b == Eff::Int64) r = Eff::Int64;
    else r = type;
  }
  switch (r) {
    case Eff::Double:
    case Eff::Int64: *item = Item::Raw; *cells = 2; return true;
    case Eff::Int32:
    case Eff::Bool: *item = Item::Raw; *cells = 1; return true;
    case Eff::String: *item = Item::String; *cells = 2; return true;
    default: return false;
  }
}

bool Checker::Step(uint32_t word, int32_t o, Walk* w, int32_t* target) {
  const uint8_t op = VM_OpcodeByte(word);
  const uint32_t t1 = VM_FirstType(word), t2 = VM_SecondType(word);
  const uint32_t operand = VM_HasOperand(word) && o + 8 <= size_ ? WordAt(code_, o + 4) : 0;
  constexpr uint32_t kDefaultRef = kRefNoIndex | kRefScopeInWord | 0x07FFFFFFu;
  bool refused = false;
  auto take = [&](uint32_t type) { return Take(w, o, type, &refused); };
  // A path that cannot go on: refused code, or the handler's runtime error.
  auto stop = [&]() {
    w->ended = true;
    return !refused;
  };
  // The stack holds fewer cells than the instruction takes.
  auto underflow = [&]() {
    refused = refused || !RefuseUnderflow(o);
    return stop();
  };
  switch (VM_DispatchIndex(word)) {
    case kDispatchPush: {
      if (!VM_HasOperand(word) || t1 == kVMVariable) {
        if (!TakeOperands(w, o, word, VM_HasOperand(word) ? operand : kDefaultRef, &refused)) return stop();
        w->Push(Item::Value, 4);
        return true;
      }
      if (t1 == kVMString || t1 == kVMDebugString) w->Push(Item::String, 2);
      else w->Push(Item::Raw, int32_t(kVMOperandWidth[t1] / 4));
      // push.i -9: the literal's other form (push.i.e -9 below).
      if (t1 == kVMInt32 && int32_t(operand) == kScopeStackTop) w->cells.back() = kValueScope;
      return true;
    }
    case 1:
    case 2:
    case 3: w->Push(Item::Value, 4); return true;  // push.l, push.g, push.b
    case 4:  // push.i
      w->Push(Item::Raw, 1);
      if (VM_Immediate(word) == kScopeStackTop) w->cells.back() = kValueScope;
      return true;
    case kDispatchPop: {
      if (t1 == kVMImmediate) {
        // Swap form: the top item moves below e bytes; then the stack pointer moves.
        int32_t n = 0;
        if (t2 == kVMDouble || t2 == kVMInt64 || t2 == kVMString) n = 2;
        else if (t2 == kVMVariable) n = 4;
        else if (t2 == kVMFloat || t2 == kVMInt32 || t2 == kVMBool) n = 1;
        const int32_t e = int32_t(int8_t(word & 0xFF));
        const int32_t move = int32_t(int8_t((word >> 8) & 0xFF));
        if (e < 0 || n == 0) return stop();
        if (!w->Has(e + n)) return underflow();
        const size_t top = w->cells.size();
        const std::string item = w->cells.substr(top - size_t(n));
        const std::string below = w->cells.substr(top - size_t(n + e), size_t(e));
        if ((item + below).find(kWithRecord) != std::string::npos) {
          refused = true;
          Refuse(o, "moves a with-block's record");
          return stop();
        }
        // The item moved is one of its type, and neither it, the bytes it passes nor the move
        // cut an item in two (a tail cell just below a boundary belongs to an item above it).
        Item moved;
        int32_t movedCells;
        const auto splits = [&](int64_t boundary) {
          return boundary > 0 && boundary <= int64_t(top) &&
                 (w->cells[size_t(boundary - 1)] == kStringTail || w->cells[size_t(boundary - 1)] == kValueTail);
        };
        if (!ItemOf(t2, &moved, &movedCells) || !w->TopIs(moved, n) || splits(int64_t(top) - n) ||
            splits(int64_t(top) - n - e)) {
          refused = true;
          Refuse(o, "moves part of an item or an item other than its type names");
          return stop();
        }
        w->cells.replace(top - size_t(n + e), size_t(n + e), item + below);
        if (move > 0) {
          if (!w->Has(move)) return underflow();
          if (splits(int64_t(top) - move)) {
            refused = true;
            Refuse(o, "moves part of an item or an item other than its type names");
            return stop();
          }
          // The stack pointer passes over the items without releasing them: only raw bits and
          // zero bytes may go this way (a reference would leak, a record leave self switched).
          constexpr char kDroppable[] = {kRaw, kZero, kValueScope, '\0'};
          if (w->cells.find_first_not_of(kDroppable, top - size_t(move)) != std::string::npos) {
            refused = true;
            Refuse(o, "drops a string, a value or a with-block's record from the stack");
            return stop();
          }
          w->Drop(move);
        } else {
          w->cells.append(size_t(-move), kZero);
        }
        return true;
      }
      if (t1 != kVMInt32 && t1 != kVMVariable) return stop();
      if (t2 == kVMFloat || t2 == kVMDebugString) return stop();
      const uint32_t ref = VM_HasOperand(word) ? operand : kDefaultRef;
      const bool valueBelow = t1 == kVMVariable;
      if (valueBelow && t2 == kVMNone) {
        if (!TakeOperands(w, o, word, ref, &refused)) return stop();
        return true;
      }
      auto popValue = [&]() {
        if (t2 == kVMUndefined) return valueBelow;  // no bytes; only the value-below form takes it
        if (t2 != kVMDouble && t2 != kVMInt32 && t2 != kVMInt64 && t2 != kVMBool && t2 != kVMVariable &&
            t2 != kVMString)
          return false;
        return take(t2);
      };
      if (!valueBelow && !popValue()) return stop();
      if (!TakeOperands(w, o, word, ref, &refused)) return stop();
      if (valueBelow && !popValue()) return stop();
      return true;
    }
    case 6: {  // dup
      if ((word & 0x8000) != 0) {
        int32_t size;
        Item item;
        if (t1 == kVMInt32) size = 1, item = Item::Raw;
        else if (t1 == kVMVariable) size = 4, item = Item::Value;
        else return stop();
        const int32_t a = int32_t(word & 0x7FF) * size, b = int32_t((word >> 11) & 0xF) * size;
        if (!w->Has(a + b)) return underflow();
        // The exchanged runs must be whole items of the type.
        for (int32_t k = 0; k < a + b; k += size)
          if (!w->TopIs(item, size, k)) {
            refused = true;
            Refuse(o, "exchanges items other than its type names");
            return stop();
          }
        // The b cells below the top a come up to the top; the a cells go below them.
        const size_t top = w->cells.size();
        const std::string upper = w->cells.substr(top - size_t(a));
        const std::string lower = w->cells.substr(top - size_t(a + b), size_t(b));
        w->cells.replace(top - size_t(a + b), size_t(a + b), upper + lower);
        return true;
      }
      Item item;
      int32_t n;
      if (t1 > kVMString || !ItemOf(t1, &item, &n)) return true;
      const int32_t count = int32_t(word & 0x7FFF) + 1;
      if (!w->Has(count * n)) return underflow();
      for (int32_t k = 0; k < count; ++k)
        if (!w->TopIs(item, n, k * n)) {
          refused = true;
          Refuse(o, "duplicates items other than its type names");
          return stop();
        }
      w->cells += w->cells.substr(w->cells.size() - size_t(count * n));
      return true;
    }
    case kDispatchConv: {
      if ((word & 0x0300) != 0) {
        if (!take(t1)) return stop();
        if ((word & 0x0100) != 0) w->Push(Item::Raw, 1);
        else w->Push(Item::Value, 4);
        return true;
      }
      if (t1 > kVMString && t1 != kVMVariable && t1 != kVMDebugString) return stop();
      if (!take(t1)) return stop();
      if (t2 > kVMString) return stop();
      PushType(w, t2);
      return true;
    }
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 19: case 20: {
      if (!take(t1) || !take(t2)) return stop();
      if ((word & 0x0F00) != 0 || t1 == kVMVariable || t2 == kVMVariable) {
        w->Push(Item::Value, 4);
        return true;
      }
      Item item;
      int32_t n;
      if (!BinaryResult(op, t1, t2, &item, &n)) return stop();
      w->Push(item, n);
      return true;
    }
    case 17:
    case 18: {  // neg, not
      if ((word & 0x0F00) != 0) {
        if (!take(t1)) return stop();
        if (op == kOpNot && ((word >> 8) & 0xF) == 1) w->Push(Item::Raw, 1);
        else w->Push(Item::Value, 4);
        return true;
      }
      if (t1 != kVMDouble && t1 != kVMFloat && t1 != kVMInt32 && t1 != kVMImmediate && t1 != kVMBool &&
          t1 != kVMInt64 && t1 != kVMVariable && t1 != kVMString)
        return stop();
      if (!take(t1)) return stop();
      if (t1 == kVMString || t1 == kVMVariable) w->Push(Item::Value, 4);
      else PushType(w, t1);
      return true;
    }
    case 21:  // set
      if (!take(t1) || !take(t2)) return stop();
      w->Push(Item::Raw, 1);
      return true;
    case kDispatchBranch:
    case kDispatchBranch + 1:
    case kDispatchBranch + 2:
      *target = o + 4 * VM_BranchWords(word);
      if (op == kOpBranch) {
        w->ended = true;
        return true;
      }
      // bt and bf take their 4-byte condition, then go either way.
      if (!take(kVMInt32)) {
        *target = -1;
        return stop();
      }
      return true;
    case kDispatchCall: {
      // call by id: its arguments are values; one value takes their place. call.v takes the callee
      // and the self value above them.
      const bool byValue = op == kOpCall && t1 == kVMVariable;
      if (!byValue && (op != kOpCallId || t1 != kVMInt32)) return stop();
      const int32_t argc = int32_t(word & 0xFFFF) + (byValue ? 2 : 0);
      if (refuseUnderflows_ && !w->Has(4 * argc)) {
        int32_t values = 0;
        while (w->TopIs(Item::Value, 4, 4 * values)) ++values;
        // A shorter stack of values is the count's fault; another item there is the types'.
        if (4 * values == int32_t(w->cells.size())) {
          refused = true;
          if (byValue)
            Refuse(o, "calls with argc=%d, taking %d values (the arguments, then the self and the method above them), "
                   "where the stack holds %d value%s (a stack underflow when it runs)",
                   int32_t(word & 0xFFFF), argc, values, values == 1 ? "" : "s");
          else
            Refuse(o, "calls with argc=%d where the stack holds %d value%s (a stack underflow when it runs)",
                   int32_t(word & 0xFFFF), values, values == 1 ? "" : "s");
          return stop();
        }
      }
      for (int32_t k = 0; k < argc; ++k)
        if (!take(kVMVariable)) return stop();
      w->Push(Item::Value, 4);
      return true;
    }
    case kDispatchPushEnv: {
      // The struct form takes a value; otherwise a scope, and a value below a literal -9.
      if ((word & 0x00800000u) != 0) {
        if (!take(kVMVariable)) return stop();
      } else {
        const bool valueBelow = VM_WithScopeIsValueBelow(code_, o);
        // Every path must bring the literal -9 there, not only the one through the word before.
        if (valueBelow && w->Has(1) && w->cells.back() != kValueScope) {
          refused = true;
          Refuse(o, "takes a with-block's value below a scope that is not the literal -9");
          return stop();
        }
        if (!take(kVMInt32)) return stop();
        if (valueBelow && !take(kVMVariable)) return stop();
      }
      w->cells.append(size_t(kWithRecordCells), kWithRecord);
      FindWithBlocks();
      // An empty target goes straight to the popenv with the record.
      *target = o + 4 * VM_BranchWords(word);
      return true;
    }
    case kDispatchPopEnv: {
      if (!w->Has(kWithRecordCells) ||
          w->cells.compare(w->cells.size() - kWithRecordCells, kWithRecordCells,
                           std::string(size_t(kWithRecordCells), kWithRecord)) != 0) {
        refused = true;
        Refuse(o, "ends a with-block whose record is not on top of the stack");
        return stop();
      }
      // The next object runs the body again with the record in place; then it is removed.
      if (((word >> 16) & 0xFF) != 0xF0) {
        const int32_t body = o + 4 * VM_BranchWords(word);
        if (!Enter(body, w->cells)) {
          refused = true;
          Refuse(o, "goes back to offset %d with stack items other than its block began with", body);
          return stop();
        }
      }
      w->Drop(kWithRecordCells);
      return true;
    }
    case 28:  // ret: the outermost code hands out a value it returns
      if (t1 == kVMVariable && !take(t1)) return stop();
      NoteEnd(o, w->cells);
      return stop();
    case 29:  // exit
      NoteEnd(o, w->cells);
      return stop();
    case 30:
    case 31:  // popz, and break's sub-operations
      if (word >= kBreakWordMinimum) {
        switch (VM_Immediate(word)) {
          case -1:  // chkindex reads the int on top and leaves it
            if (!take(kVMInt32)) return stop();
            w->Push(Item::Raw, 1);
            return true;
          case -2:  // pushaf and pushac: an index and a value give a value
          case -4:
            if (!take(kVMInt32) || !take(kVMVariable)) return stop();
            w->Push(Item::Value, 4);
            return true;
          case -3:  // popaf: an index, a pointer value and the value stored
            if (!take(kVMInt32) || !take(kVMVariable) || !take(kVMVariable)) return stop();
            return true;
          case -5:  // setowner
            if (!take(kVMInt32)) return stop();
            return true;
          case -6:  // isstaticok
            w->Push(Item::Raw, 1);
            return true;
          case -7:
          case -8:
          case -9: return true;  // setstatic, savearef, restorearef
          case -10:  // an int below which the value stays
            if (!w->Has(4)) return underflow();
            if (!w->TopIs(Item::Value, 4)) {
              refused = true;
              Refuse(o, "takes a value item where the stack holds another");
              return stop();
            }
            w->Push(Item::Raw, 1);
            return true;
          default: return stop();
        }
      }
      if (!take(t1)) return stop();
      return true;
    default: return stop();  // exit, and the instructions answered with a runtime error
  }
}

}  // namespace

bool VM_CheckStackTypes(const uint8_t* code, int32_t size, int32_t start, VMCheckFault* fault, bool refuseUnderflows) {
  std::string error;
  Checker checker(code, size, &error);
  if (refuseUnderflows) checker.RefuseUnderflows();
  if (checker.Run(start)) return true;
  fault->offset = checker.FaultOffset();
  fault->subject = "instruction";
  fault->text = checker.FaultText();
  fault->handlerText.clear();
  return false;
}

bool VM_StackItemsAt(const uint8_t* code, int32_t size, int32_t start, int32_t offset, std::string* cells,
                     int32_t* taken) {
  std::string error;
  Checker checker(code, size, &error);
  checker.Find(offset, cells, taken);
  checker.Run(start);
  return checker.Found();
}

bool VM_StackItemsAtEnd(const uint8_t* code, int32_t size, int32_t start, int32_t endOffset, std::string* cells) {
  std::string error;
  Checker checker(code, size, &error);
  checker.FindEnd(endOffset, cells);
  return checker.Run(start) && checker.FoundEnd();
}
