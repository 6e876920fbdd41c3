// VM_Buffer: VMBuffer, a code entry's bytecode with its pre-decoded handler table and
// offset-to-index table, shared by all entries of one code block through a cache.
//
// Invariant: the first buffer prepared for a code block builds the tables; later buffers of the
// block copy the two pointers. The cache counts the buffers holding them and frees them with the
// last one, in whatever order the buffers go. Prepare refuses code the loops could not run
// safely, so everything the handlers trust (types, branch targets, operand lengths, function
// ids, variable slots, string indexes) has been checked once per code block, and the stack items
// each instruction takes once per entry (the bytecode check, vm/VM_Check.h).
#pragma once
#include <cstdint>
#include <string>

#include "vm/VM_Frame.h"

struct VMCheckFault;

// The fast loop's form of an instruction, one byte per instruction beside the handler table: the
// instructions a running game spends most of its time in are done inside the loop while their
// operands are of the common kinds, every other case calls the instruction's handler. A form is
// chosen from the words alone (types, scope, kind), so patching a word re-chooses it, and the forms
// of the instructions before it whose run reaches it (kFastRunReach).
enum VMFastOp : uint8_t {
  kFastCallHandler = 0,
  kFastPushLocal,      // push.l.v
  kFastPopLocal,       // pop.v.v into a local, no index (the pre-decoded DoPopLocal)
  kFastPushSelf,       // push.v of a script variable of self, no index
  kFastPushImmediate,  // push.i
  kFastPushConstant,   // push.d, push.i, push.l, push.b with their operand
  kFastConvIntToVar,   // conv.i.v
  kFastAdd,            // add.v.v, sub.v.v, mul.v.v in the native mode
  kFastSub,
  kFastMul,
  kFastSet,            // set.v.v of the native kinds
  // set.v.v of a native kind followed by bt or bf: six forms, by the branch's test
  // (VM_BranchTaken, added to the first)
  kFastSetBranch,
  kFastSetBranchLast = kFastSetBranch + 5,
  kFastBranch,         // b
  kFastBranchTrue,     // bt
  kFastBranchFalse,    // bf
  kFastPopZValue,      // popz.v
  kFastDupValue,       // dup.v of one or two values
  kFastPushIntValue,   // push.i (or push.i with operand) followed by conv.i.v
  kFastPopSelf,        // pop.v.v into a script variable of self, no index
  kFastPopZRaw,        // popz.i, popz.b, popz.f, popz.e
  kFastPushArgument,   // push.v of argument or argumentN in scope -15, no index
  kFastReturnValue,    // ret.v
  kFastCallScript,     // call.i of a script, whose code has been prepared
  // Runs of instructions a loop's statements compile to, done in one step while the locals hold
  // numbers (otherwise the run's first instruction is done alone, as kFastPushLocal):
  kFastLocalAddInt,      // push.l.v L, push.i K, conv.i.v, add.v.v or sub.v.v, pop.v.v local L
  // push.l.v L, push.i K, conv.i.v, set.v.v of a native kind, bt or bf: six forms, as kFastSetBranch
  kFastLocalCompareInt,
  kFastLocalCompareIntLast = kFastLocalCompareInt + 5,
  kFastLocalAdd,         // push.l.v A, push.l.v B, add.v.v, pop.v.v local C
  kFastLocalSub,         // the same with sub.v.v
  kFastLocalMul,         // the same with mul.v.v
  // The four runs above followed by b, which go on at the branch's target (a loop's last statement
  // and its jump back), in the same order
  kFastLocalAddIntThreaded,
  kFastLocalAddThreaded,
  kFastLocalSubThreaded,
  kFastLocalMulThreaded,
  // The runs of two locals into the first (A = A op B), then the same followed by b
  kFastLocalAddTo,
  kFastLocalSubTo,
  kFastLocalMulTo,
  kFastLocalAddToThreaded,
  kFastLocalSubToThreaded,
  kFastLocalMulToThreaded,
  // dup.v of a pair, the operator on the copies and the drop of its result, done in one step while
  // the pair holds numbers, or two strings for add and set, or a number and a string for mul
  // (otherwise the dup is done alone, as kFastDupValue):
  kFastDupAddDrop,  // dup.v low=1, add.v.v, popz.v
  kFastDupSubDrop,  // dup.v low=1, sub.v.v, popz.v
  kFastDupMulDrop,  // dup.v low=1, mul.v.v, popz.v
  kFastDupSetDrop,  // dup.v low=1, set.v.v of a native kind, popz.b or popz.i
  kFastOpCount,
};

// The most instructions one fast form covers.
constexpr int32_t kFastRunLength = 5;
// A local arithmetic run followed by b goes on at the branch's target itself (a loop's last
// statement and its jump back): a form reads the words of up to this many instructions.
constexpr int32_t kFastRunReach = kFastRunLength + 1;

// The fast loop keeps the value slots of the locals its single reads and writes use in a cache of
// kVMLocalSlotWays entries of 16 bytes, direct-mapped by id: a local's entry is its byte offset
// there (the local runs keep theirs in their VMFastOperands).
constexpr int32_t kVMLocalSlotWays = 16;
constexpr int32_t kVMLocalSlotEntryBytes = 16;
inline int32_t VM_LocalSlotEntry(int32_t id) { return (id & (kVMLocalSlotWays - 1)) * kVMLocalSlotEntryBytes; }

// What a form reads of its words, decoded once beside the form (the other forms read their words):
// the local runs' locals, constant, operator or comparison kind and the offset after the run, a
// branch's (or a run's branch's) target with its instruction index, and the argument an argument
// read names, and the form itself. The local runs also keep the value slots of their locals as
// the fast loop last found them, with the tag of the Locals struct they belong to (0: none yet);
// the fast loop gives every struct it runs on a tag of its own, which no other struct shares.
// 64 bytes: an entry's place is its index shifted.
struct VMFastOperands {
  int32_t local = 0;   // the run's first local
  int32_t second = 0;  // local arithmetic: the second local read
  int32_t stored = 0;  // local arithmetic: the local written
  int16_t op = 0;      // the operator's opcode, or the comparison kind
  uint8_t form = 0;    // the instruction's form (its m_fastOps entry)
  int8_t onTrue = 0;   // the branch is taken on true (bt), else on false (bf)
  union {
    // The constant of a local's run with K: added (a subtraction's is negated; x - k is x + -k
    // exactly); the number an int push and its conversion leave.
    double constant = 0;
    RValue* storedSlot;  // local arithmetic into a third local: its slot
  };
  int32_t next = 0;       // the offset after the run (and its branch), or after the int push's conversion
  // The branch's target when taken (a threaded local run's: the target of the b that follows it).
  int32_t jump = 0;
  int32_t jumpStep = 0;   // the instruction index there, times kVMFastStep (its place)
  // An argument read: the argument the id names, for the builtin variable table of that generation
  // (kNoArgumentGeneration when the id names none).
  int32_t argument = -1;
  union {
    uint64_t argumentGeneration = 0;
    RValue* secondSlot;  // local arithmetic: the second local's slot
  };
  uint64_t slotsTag = 0;  // the tag of the Locals struct whose slots the entry holds
  RValue* localSlot = nullptr;  // the first local's slot
};
static_assert(sizeof(VMFastOperands) == 64, "a form's operands take 64 bytes");
// The generation of an argument read whose id names no argument: the builtin variable tables count
// theirs up from 1 and never reach it.
constexpr uint64_t kNoArgumentGeneration = ~uint64_t(0);
// The fast loop walks an instruction's place in its tables as the bytes of its m_fastCode entry
// (its index times 8); its VMFastOperands lie at 8 times that.
constexpr int32_t kVMFastStep = int32_t(sizeof(void*));
static_assert(sizeof(VMFastOperands) == 8 * sizeof(void*), "an instruction's operands lie at 8 times its step");

// A comparison's branch decided by one test of the difference d = a - b against the epsilon e,
// for a d that is a number: the comparison kind's test, or (a bf) its negation.
enum VMBranchTest : uint8_t {
  kBranchTestAtLeast = 0,       // d >= -e (greater or equal)
  kBranchTestBelow = 1,         // d < -e (less)
  kBranchTestAtMost = 2,        // d <= e (less or equal)
  kBranchTestAbove = 3,         // d > e (greater)
  kBranchTestWithin = 4,        // |d| <= e (equal)
  kBranchTestOutside = 5,       // |d| > e (not equal)
};
// The test that takes the branch of a comparison of the kind (1-6) for the branch's sense; the
// tests pair with their negations (0 and 1, 2 and 3, 4 and 5).
inline uint8_t VM_BranchTest(uint32_t kind, bool onTrue) {
  static constexpr uint8_t kTests[7] = {kBranchTestAtMost, kBranchTestBelow,  kBranchTestAtMost, kBranchTestWithin,
                                        kBranchTestOutside, kBranchTestAtLeast, kBranchTestAbove};
  const uint8_t test = kTests[kind <= 6 ? kind : 0];
  return onTrue ? test : uint8_t(test ^ 1);
}

class VMBuffer {
 public:
  VMBuffer() = default;
  virtual ~VMBuffer();
  VMBuffer(const VMBuffer&) = delete;
  VMBuffer& operator=(const VMBuffer&) = delete;

  // Makes the two tables available. False, with PrepareError() naming the entry and the fault,
  // when the code block is refused; nothing is kept then.
  bool Prepare();
  const std::string& PrepareError() const { return m_error; }
  void FreeCache();
  bool OwnsTables() const { return m_ownsTables; }  // this buffer built the tables it holds

  int32_t m_size = 0;  // bytes of the code block
  int32_t m_localsCount = 0;
  int32_t m_argumentsCount = 0;
  const uint8_t* m_code = nullptr;  // the code block
  int32_t m_startOffset = 0;        // where this entry's code starts in the block (fixed once prepared)
  // The start's place in the fast loop's tables (its instruction index times kVMFastStep), which
  // Prepare works out once for the entries that begin there.
  int32_t m_startStep = 0;
  const char* m_name = "";
  VMHandler* m_handlers = nullptr;   // (instruction count + 1) entries
  int32_t* m_offsetToIndex = nullptr;  // (size / 4 + 1) entries, -1 at operand words
  uint8_t* m_fastOps = nullptr;        // (instruction count + 1) VMFastOp entries
  VMFastOperands* m_fastOperands = nullptr;  // (instruction count + 1) entries beside m_fastOps
  // (instruction count + 1) entries beside m_fastOps: where the fast loop's code for each form
  // starts (VM_FastFormCode), which each form jumps through to the next instruction's
  const void** m_fastCode = nullptr;
  const void* m_lineTable = nullptr;   // {u32 code offset, u32 source position} pairs, ascending
  uint32_t m_lineCount = 0;
  const char* m_source = nullptr;      // the entry's source text

 private:
  bool Check();
  bool Refuse(const VMCheckFault& fault);
  bool m_ownsTables = false;
  std::string m_error;
};

// The running code of a frame: its buffer's bytes, size, handler table and offset-to-index table.
inline const uint8_t* VMFrame_CodeBytes(const VMFrame* f) { return f->buffer->m_code; }
inline int32_t VMFrame_CodeSize(const VMFrame* f) { return f->buffer->m_size; }
inline const VMHandler* VMFrame_Handlers(const VMFrame* f) { return f->buffer->m_handlers; }
inline const int32_t* VMFrame_OffsetToIndex(const VMFrame* f) { return f->buffer->m_offsetToIndex; }

// Code blocks whose tables the cache holds (tests).
int32_t VMBuffer_CachedBlocks();
// Whether the address is the first word of an instruction in a prepared code block.
bool VMBuffer_IsInstructionWord(const uint8_t* address);
// Writes the word over the instruction word at the address (the debugger's break word, or the
// instruction it displaced) and makes the pre-decoded handler there follow it; false, writing
// nothing, when the address is no instruction word of a prepared code block (any more).
bool VMBuffer_PatchWord(uint8_t* address, uint32_t word);
