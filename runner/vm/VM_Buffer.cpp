// VM_Buffer: pre-decoding of code blocks into handler tables, and the refusal of code the
// interpreter cannot run safely (the bytecode check of VM_Check, with the loaded game's names).
#include "vm/VM_Buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Script_Main.h"
#include "core/Variable_BuiltIn.h"
#include "core/Variable_Names.h"
#include "data/GameData_Container.h"
#include "vm/VM_Check.h"
#include "vm/VM_Encoding.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"

namespace {

constexpr const char* kSource = "Files/Code/VMBuffer";

// The tables of one code block and the buffers using them: they are freed when the last of
// those buffers lets them go, whichever buffer built them (code entries of one block are not
// always freed together).
struct SharedTables {
  VMHandler* handlers;
  int32_t* offsetToIndex;
  uint8_t* fastOps;
  VMFastOperands* fastOperands;
  const void** fastCode;
  int32_t size;   // bytes of the block the tables were built for
  int32_t users;
};

// Code block address -> its tables.
std::unordered_map<const uint8_t*, SharedTables>& Cache() {
  static auto* cache = new std::unordered_map<const uint8_t*, SharedTables>();
  return *cache;
}

uint32_t WordAt(const uint8_t* code, int32_t offset) {
  uint32_t w;
  std::memcpy(&w, code + offset, 4);
  return w;
}

// The handler of the instruction at offset, the specialised one where it applies.
VMHandler HandlerFor(const uint8_t* code, int32_t offset) {
  const uint32_t word = WordAt(code, offset);
  const int32_t dispatch = VM_DispatchIndex(word);
  if (dispatch == kDispatchConv && (word & 0x0F00) == 0 && ((word >> 16) & 0xFF) == 0x52) return DoConvIntToVar;
  // pop.v.v into a local named by the word's scope (-7): the store skips the scope table.
  if ((word & 0xFFFFFFFFu) == ((uint32_t(kOpPop) << 24) | 0x00550000u | 0xFFF9u) &&
      (WordAt(code, offset + 4) & 0x20000000u) != 0)
    return DoPopLocal;
  if (VM_OpcodeByte(word) == kOpCallId && VM_FirstType(word) == kVMInt32) {
    const int32_t id = int32_t(WordAt(code, offset + 4));
    if (id >= 0 && id < Function_Count()) return DoCallBuiltin;
    if (id >= kFirstScriptFunctionId && id < kFirstExtensionFunctionId - 1) return DoCallScript;
  }
  return g_VMDispatch[dispatch];
}

// VMVariableRef bits the fast forms look at.
constexpr uint32_t kRefArrayForm = 0x10000000u;
constexpr uint32_t kRefScopeInWord = 0x20000000u;
constexpr uint32_t kRefInstanceId = 0x40000000u;
constexpr uint32_t kRefNoIndex = 0x80000000u;

bool IsConvIntToVar(uint32_t word) {
  return VM_DispatchIndex(word) == kDispatchConv && (word & 0x0F00) == 0 && ((word >> 16) & 0xFF) == 0x52;
}

// An int32 push: push.i, or push with an int32 operand.
bool IsIntPush(uint32_t word) {
  return VM_OpcodeByte(word) == kOpPushI || (VM_OpcodeByte(word) == kOpPush && VM_FirstType(word) == kVMInt32 &&
                                             VM_HasOperand(word));
}
bool IsValuePair(uint32_t word) { return (word & 0x00FF0F00u) == ((kVMVariable << 20) | (kVMVariable << 16)); }

// pop.v.v into a local without an index (the store DoPopLocal does); its slot id in *id.
bool IsLocalStore(const uint8_t* code, int32_t offset, int32_t* id) {
  if (HandlerFor(code, offset) != DoPopLocal) return false;
  const uint32_t ref = WordAt(code, offset + 4);
  *id = int32_t(ref & 0x07FFFFFFu);
  return (ref & (kRefNoIndex | kRefArrayForm | kRefScopeInWord)) == (kRefNoIndex | kRefScopeInWord);
}

// The threaded form of a local arithmetic run whose next instruction lies at next when that is b.
uint8_t ThreadedWhenBranchFollows(uint8_t form, const uint8_t* code, int32_t size, int32_t next) {
  if (next + 4 > size || VM_OpcodeByte(WordAt(code, next)) != kOpBranch) return form;
  switch (form) {
    case kFastLocalAddInt: return kFastLocalAddIntThreaded;
    case kFastLocalAdd: return kFastLocalAddThreaded;
    case kFastLocalSub: return kFastLocalSubThreaded;
    case kFastLocalMul: return kFastLocalMulThreaded;
    case kFastLocalAddTo: return kFastLocalAddToThreaded;
    case kFastLocalSubTo: return kFastLocalSubToThreaded;
    case kFastLocalMulTo: return kFastLocalMulToThreaded;
    default: return form;
  }
}

// The form of a push.l.v: one of the runs that start with it (threaded when b follows), or the
// push alone.
uint8_t LocalRunForm(const uint8_t* code, int32_t size, int32_t offset) {
  int32_t at[kFastRunLength];
  uint32_t words[kFastRunLength];
  int32_t count = 0;
  for (int32_t o = offset; count < kFastRunLength && o + 4 <= size; o += int32_t(VM_InstructionBytes(words[count - 1]))) {
    at[count] = o;
    words[count++] = WordAt(code, o);
  }
  const int32_t local = int32_t(WordAt(code, offset + 4) & 0x07FFFFFFu);
  int32_t stored = -1;
  if (count >= 4 && VM_OpcodeByte(words[1]) == kOpPushLocal && VM_FirstType(words[1]) == kVMVariable &&
      (VM_OpcodeByte(words[2]) == kOpAdd || VM_OpcodeByte(words[2]) == kOpSub || VM_OpcodeByte(words[2]) == kOpMul) &&
      IsValuePair(words[2]) && IsLocalStore(code, at[3], &stored)) {
    const bool into = stored == local;  // A = A op B
    const uint8_t form = VM_OpcodeByte(words[2]) == kOpAdd   ? (into ? kFastLocalAddTo : kFastLocalAdd)
                         : VM_OpcodeByte(words[2]) == kOpSub ? (into ? kFastLocalSubTo : kFastLocalSub)
                                                             : (into ? kFastLocalMulTo : kFastLocalMul);
    return ThreadedWhenBranchFollows(form, code, size, at[3] + int32_t(VM_InstructionBytes(words[3])));
  }
  if (count == kFastRunLength && IsIntPush(words[1]) && IsConvIntToVar(words[2])) {
    if ((VM_OpcodeByte(words[3]) == kOpAdd || VM_OpcodeByte(words[3]) == kOpSub) && IsValuePair(words[3]) &&
        IsLocalStore(code, at[4], &stored) && stored == local)
      return ThreadedWhenBranchFollows(kFastLocalAddInt, code, size, at[4] + int32_t(VM_InstructionBytes(words[4])));
    const uint32_t kind = (words[3] >> 8) & 0xF;
    if (VM_OpcodeByte(words[3]) == kOpSet && (words[3] & 0x00FF0000u) == ((kVMVariable << 20) | (kVMVariable << 16)) &&
        kind >= 1 && kind <= 6 &&
        (VM_OpcodeByte(words[4]) == kOpBranchTrue || VM_OpcodeByte(words[4]) == kOpBranchFalse))
      return uint8_t(kFastLocalCompareInt + VM_BranchTest(kind, VM_OpcodeByte(words[4]) == kOpBranchTrue));
  }
  return kFastPushLocal;
}

// The form of a dup.v of a pair whose next instruction lies at offset: the run of the pair's
// operator and the drop of its result, or the dup alone.
uint8_t DupRunForm(const uint8_t* code, int32_t size, int32_t offset) {
  if (offset + 8 > size) return kFastDupValue;
  const uint32_t op = WordAt(code, offset), drop = WordAt(code, offset + 4);
  if (VM_OpcodeByte(drop) != kOpPopZ) return kFastDupValue;
  const uint32_t dropped = VM_FirstType(drop);
  if (IsValuePair(op) && dropped == kVMVariable) {
    if (VM_OpcodeByte(op) == kOpAdd) return kFastDupAddDrop;
    if (VM_OpcodeByte(op) == kOpSub) return kFastDupSubDrop;
    if (VM_OpcodeByte(op) == kOpMul) return kFastDupMulDrop;
  }
  const uint32_t kind = (op >> 8) & 0xF;
  if (VM_OpcodeByte(op) == kOpSet && (op & 0x00FF0000u) == ((kVMVariable << 20) | (kVMVariable << 16)) && kind >= 1 &&
      kind <= 6 && (dropped == kVMBool || dropped == kVMInt32))
    return kFastDupSetDrop;
  return kFastDupValue;
}

// The fast loop's form of the instruction at offset (see VMFastOp); a pair form only when the
// second instruction follows in the same block.
uint8_t FastOpFor(const uint8_t* code, int32_t size, int32_t offset, VMHandler handler) {
  const uint32_t word = WordAt(code, offset);
  const uint8_t op = VM_OpcodeByte(word);
  const int32_t next = offset + int32_t(VM_InstructionBytes(word));
  const uint32_t nextWord = next + 4 <= size ? WordAt(code, next) : 0;
  const uint32_t first = VM_FirstType(word);
  const bool valuePair = (word & 0x00FF0F00u) == ((kVMVariable << 20) | (kVMVariable << 16));
  if (handler == DoPopLocal) {
    const uint32_t ref = WordAt(code, offset + 4);
    return (ref & (kRefNoIndex | kRefArrayForm | kRefScopeInWord)) == (kRefNoIndex | kRefScopeInWord) ? kFastPopLocal
                                                                                                       : kFastCallHandler;
  }
  if (handler == DoConvIntToVar) return kFastConvIntToVar;
  if (handler == DoCallScript) return kFastCallScript;
  switch (op) {
    case kOpPushLocal: return first == kVMVariable ? LocalRunForm(code, size, offset) : uint8_t(kFastCallHandler);
    case kOpPush: {
      if (!VM_HasOperand(word)) return kFastCallHandler;
      if (first == kVMVariable) {
        const uint32_t ref = WordAt(code, offset + 4);
        const bool selfMember =
            VM_Immediate(word) == -1 &&
            (ref & (kRefNoIndex | kRefScopeInWord | kRefArrayForm | kRefInstanceId)) == (kRefNoIndex | kRefScopeInWord) &&
            int32_t(ref & 0x07FFFFFFu) >= kFirstUserVariableId;
        if (selfMember) return kFastPushSelf;
        const bool argument =
            VM_Immediate(word) == -15 &&
            (ref & (kRefNoIndex | kRefScopeInWord | kRefArrayForm | kRefInstanceId)) == (kRefNoIndex | kRefScopeInWord);
        return argument ? kFastPushArgument : kFastCallHandler;
      }
      if (first == kVMInt32 && IsConvIntToVar(nextWord)) return kFastPushIntValue;
      return first <= kVMBool ? kFastPushConstant : kFastCallHandler;
    }
    case kOpPushI: return IsConvIntToVar(nextWord) ? kFastPushIntValue : kFastPushImmediate;
    case kOpPop: {
      if ((word & 0x00FFFFFFu) != ((kVMVariable << 20) | (kVMVariable << 16) | 0xFFFFu) || !VM_HasOperand(word))
        return kFastCallHandler;
      const uint32_t ref = WordAt(code, offset + 4);
      const bool selfMember =
          (ref & (kRefNoIndex | kRefScopeInWord | kRefArrayForm | kRefInstanceId)) == (kRefNoIndex | kRefScopeInWord) &&
          int32_t(ref & 0x07FFFFFFu) >= kFirstUserVariableId;
      return selfMember ? kFastPopSelf : kFastCallHandler;
    }
    case kOpAdd: return valuePair ? kFastAdd : kFastCallHandler;
    case kOpSub: return valuePair ? kFastSub : kFastCallHandler;
    case kOpMul: return valuePair ? kFastMul : kFastCallHandler;
    case kOpSet: {
      const uint32_t kind = (word >> 8) & 0xF;
      if ((word & 0x00FF0000u) != ((kVMVariable << 20) | (kVMVariable << 16)) || kind < 1 || kind > 6)
        return kFastCallHandler;
      if (VM_OpcodeByte(nextWord) == kOpBranchFalse || VM_OpcodeByte(nextWord) == kOpBranchTrue)
        return uint8_t(kFastSetBranch + VM_BranchTest(kind, VM_OpcodeByte(nextWord) == kOpBranchTrue));
      return kFastSet;
    }
    case kOpRet: return first == kVMVariable ? kFastReturnValue : kFastCallHandler;
    case kOpBranch: return kFastBranch;
    case kOpBranchTrue: return kFastBranchTrue;
    case kOpBranchFalse: return kFastBranchFalse;
    case kOpPopZ:
      if (first == kVMVariable) return kFastPopZValue;
      return first == kVMInt32 || first == kVMBool || first == kVMFloat || first == kVMImmediate ? kFastPopZRaw
                                                                                                 : kFastCallHandler;
    case kOpDup:
      if ((word & 0x00FF8000u) != (kVMVariable << 16) || (word & 0x7FFF) > 1) return kFastCallHandler;
      return (word & 0x7FFF) == 1 ? DupRunForm(code, size, next) : uint8_t(kFastDupValue);
    default: return kFastCallHandler;
  }
}

// The operands the form at offset reads from the table (every other form's are left empty); the
// offset-to-index table is complete.
VMFastOperands FastOperandsFor(const uint8_t* code, int32_t size, int32_t offset, uint8_t form,
                               const int32_t* offsetToIndex) {
  VMFastOperands o;
  o.form = form;
  // The words of the run from offset.
  int32_t at[kFastRunLength + 1];
  uint32_t words[kFastRunLength];
  int32_t count = 0;
  int32_t end = offset;
  for (; count < kFastRunLength && end + 4 <= size; end += int32_t(VM_InstructionBytes(words[count - 1]))) {
    at[count] = end;
    words[count++] = WordAt(code, end);
  }
  at[count] = end;
  const auto branchTo = [&](int32_t k) {
    o.jump = at[k] + 4 * VM_BranchWords(words[k]);
    o.jumpStep = offsetToIndex[o.jump / 4] * kVMFastStep;
    o.onTrue = VM_OpcodeByte(words[k]) == kOpBranchTrue ? 1 : 0;
    o.next = at[k + 1];
  };
  const auto localAt = [&](int32_t k) { return int32_t(WordAt(code, at[k] + 4) & 0x07FFFFFFu); };
  const auto constantAt = [&](int32_t k) {
    int32_t c = VM_Immediate(words[k]);
    if (VM_HasOperand(words[k])) c = int32_t(WordAt(code, at[k] + 4));
    return double(c);
  };
  // The six forms of a comparison's branch read the same operands.
  if (form > kFastLocalCompareInt && form <= kFastLocalCompareIntLast) form = kFastLocalCompareInt;
  if (form > kFastSetBranch && form <= kFastSetBranchLast) form = kFastSetBranch;
  // The threaded runs and those into their first local read their run's operands (and the
  // branch's target, below).
  switch (form) {
    case kFastLocalAddIntThreaded: form = kFastLocalAddInt; break;
    case kFastLocalAddThreaded: form = kFastLocalAdd; break;
    case kFastLocalSubThreaded: form = kFastLocalSub; break;
    case kFastLocalMulThreaded: form = kFastLocalMul; break;
    case kFastLocalAddTo:
    case kFastLocalAddToThreaded: form = kFastLocalAdd; break;
    case kFastLocalSubTo:
    case kFastLocalSubToThreaded: form = kFastLocalSub; break;
    case kFastLocalMulTo:
    case kFastLocalMulToThreaded: form = kFastLocalMul; break;
    default: break;
  }
  switch (form) {
    case kFastLocalAddInt:
      o.local = localAt(0);
      o.op = VM_OpcodeByte(words[3]);
      o.constant = VM_OpcodeByte(words[3]) == kOpAdd ? constantAt(1) : -constantAt(1);
      o.next = at[5];
      break;
    case kFastLocalCompareInt:
      o.local = localAt(0);
      o.constant = constantAt(1);
      o.op = int16_t((words[3] >> 8) & 0xF);
      branchTo(4);
      break;
    case kFastLocalAdd:
    case kFastLocalSub:
    case kFastLocalMul:
      o.local = localAt(0);
      o.second = localAt(1);
      o.op = VM_OpcodeByte(words[2]);
      o.stored = localAt(3);
      o.next = at[4];
      break;
    case kFastSetBranch:
      o.op = int16_t((words[0] >> 8) & 0xF);
      branchTo(1);
      break;
    case kFastBranch:
    case kFastBranchTrue:
    case kFastBranchFalse: branchTo(0); break;
    case kFastPushIntValue:
      o.constant = constantAt(0);
      o.next = at[2];
      break;
    case kFastPushArgument:
      o.argument = VM_ArgumentNumber(localAt(0));
      // An id that names no argument keeps a generation no table has: the form's one test of the
      // generation sends it to the handler.
      o.argumentGeneration = o.argument >= 0 ? g_BuiltinVarGeneration : kNoArgumentGeneration;
      break;
    default: break;
  }
  // A run that ends at b: the branch's target is where the run goes on.
  const bool arithmetic =
      form == kFastLocalAddInt || form == kFastLocalAdd || form == kFastLocalSub || form == kFastLocalMul;
  if (arithmetic && o.next + 4 <= size && VM_OpcodeByte(WordAt(code, o.next)) == kOpBranch) {
    o.jump = o.next + 4 * VM_BranchWords(WordAt(code, o.next));
    o.jumpStep = offsetToIndex[o.jump / 4] * kVMFastStep;
  }
  return o;
}

// A builtin variable's index, or a user variable's id (100000 and above) that the name tables hold.
bool VariableExists(uint32_t slot) {
  if (slot < uint32_t(kFirstUserVariableId)) return int32_t(slot) < BuiltinVar_Count();
  return std::strcmp(Variable_GetName(int32_t(slot)), "<unknown variable>") != 0;
}

// The names operands give, as the loaded game's tables hold them.
class RunnerNames : public VMCheckNames {
 public:
  VMCheckFault Call(int32_t offset, int32_t id) const override {
    const bool builtin = id >= 0 && id < Function_Count();
    // 499999 takes the script from its first argument when it runs.
    const bool scriptId = id >= kFirstScriptFunctionId && id < kFirstExtensionFunctionId;
    const bool script =
        scriptId && (id == kFirstExtensionFunctionId - 1 || Script_Get(id - kFirstScriptFunctionId) != nullptr);
    const bool extension = id >= kFirstExtensionFunctionId;
    if (builtin || script || extension) return {};
    // A script id that names no script: the text the call would give.
    if (scriptId) return Fault(offset, "call", "id " + std::to_string(id), "call to non-existent script");
    return Fault(offset, "call", "names no function (id " + std::to_string(id) + ")");
  }
  VMCheckFault String(int32_t offset, uint32_t index) const override {
    if (GameData_GetString(index) != nullptr) return {};
    return Fault(offset, "string", "names no string of the game data (index " + std::to_string(int32_t(index)) + ")");
  }
  VMCheckFault Variable(int32_t offset, uint32_t word, uint32_t slot) const override {
    if (VariableExists(slot)) return {};
    // push.b past the builtin table: the text its handler would give.
    if (VM_OpcodeByte(word) == kOpPushBuiltin && slot < uint32_t(kFirstUserVariableId)) {
      char text[128];
      std::snprintf(text, sizeof(text), "DoPushBuiltin :: variable index is out of range %d max is %d", int32_t(slot),
                    BuiltinVar_Count());
      return Fault(offset, "push.b", "", text);
    }
    return Fault(offset, "variable", "names no variable (slot " + std::to_string(int32_t(slot)) + ")");
  }

 private:
  static VMCheckFault Fault(int32_t offset, const char* subject, std::string text, std::string handlerText = "") {
    return VMCheckFault{offset, subject, std::move(text), std::move(handlerText)};
  }
};

const VMCheckNames& LoadedNames() {
  static const RunnerNames names;
  return names;
}

}  // namespace

VMBuffer::~VMBuffer() { FreeCache(); }

int32_t VMBuffer_CachedBlocks() { return int32_t(Cache().size()); }

bool VMBuffer_PatchWord(uint8_t* address, uint32_t word) {
  for (const auto& [code, tables] : Cache()) {
    if (address < code || address >= code + tables.size) continue;
    const std::ptrdiff_t offset = address - code;
    if ((offset & 3) != 0) return false;
    const int32_t index = tables.offsetToIndex[offset / 4];
    if (index < 0) return false;
    if (WordAt(code, int32_t(offset)) != word) {
      std::memcpy(address, &word, 4);
      tables.handlers[index] = HandlerFor(code, int32_t(offset));
      // The instruction's fast form follows the word, and so does a pair form of the one before.
      tables.fastOps[index] = FastOpFor(code, tables.size, int32_t(offset), tables.handlers[index]);
      tables.fastOperands[index] =
          FastOperandsFor(code, tables.size, int32_t(offset), tables.fastOps[index], tables.offsetToIndex);
      tables.fastCode[index] = VM_FastFormCode(tables.fastOps[index]);
      int32_t word = int32_t(offset) / 4;
      for (int32_t back = 1; back < kFastRunReach && index - back >= 0; ++back) {
        do --word;
        while (word >= 0 && tables.offsetToIndex[word] < 0);
        if (word < 0) break;
        tables.fastOps[index - back] = FastOpFor(code, tables.size, word * 4, tables.handlers[index - back]);
        tables.fastOperands[index - back] =
            FastOperandsFor(code, tables.size, word * 4, tables.fastOps[index - back], tables.offsetToIndex);
        tables.fastCode[index - back] = VM_FastFormCode(tables.fastOps[index - back]);
      }
    }
    return true;
  }
  return false;
}

bool VMBuffer_IsInstructionWord(const uint8_t* address) {
  for (const auto& [code, tables] : Cache()) {
    if (address < code || address >= code + tables.size) continue;
    const std::ptrdiff_t offset = address - code;
    return (offset & 3) == 0 && tables.offsetToIndex[offset / 4] >= 0;
  }
  return false;
}

// Each entry of a block is checked from its own start (the tables are shared, the paths are not);
// the block as a whole is checked before the first, and the cache holds only checked blocks.
bool VMBuffer::Check() {
  auto& cache = Cache();
  auto it = cache.find(m_code);
  VMCheckFault fault;
  if (it == cache.end()) {
    if (!VM_CheckBlock(m_code, m_size, &m_startOffset, 1, LoadedNames(), &fault)) return Refuse(fault);
  } else if (m_size > it->second.size || m_startOffset < 0 || m_startOffset > m_size || (m_startOffset & 3) != 0 ||
             (m_startOffset < m_size && it->second.offsetToIndex[m_startOffset / 4] < 0)) {
    return true;  // Prepare refuses it with its own message
  }
  if (VM_CheckEntry(m_code, m_size, m_startOffset, &fault)) return true;
  return Refuse(fault);
}

bool VMBuffer::Refuse(const VMCheckFault& fault) {
  m_error = std::string("Bytecode of ") + (m_name != nullptr ? m_name : "") + " refused: " +
            VM_CheckRefusal(fault, static_cast<const VMLineEntry*>(m_lineTable), m_lineCount, m_source);
  return false;
}

bool VMBuffer::Prepare() {
  if (m_handlers != nullptr) return true;
  if (!Check()) return false;
  auto& cache = Cache();
  if (auto it = cache.find(m_code); it != cache.end()) {
    SharedTables& shared = it->second;
    if (m_size > shared.size) {
      m_error = std::string("Bytecode of ") + m_name + " refused: longer than its code block";
      return false;
    }
    if (m_startOffset < 0 || m_startOffset >= m_size + 1 || (m_startOffset & 3) != 0 ||
        (m_startOffset < m_size && shared.offsetToIndex[m_startOffset / 4] < 0)) {
      m_error = std::string("Bytecode of ") + m_name + " refused: start offset is not an instruction";
      return false;
    }
    m_handlers = shared.handlers;
    m_offsetToIndex = shared.offsetToIndex;
    m_fastOps = shared.fastOps;
    m_fastOperands = shared.fastOperands;
    m_fastCode = shared.fastCode;
    m_startStep = m_offsetToIndex[m_startOffset / 4] * kVMFastStep;
    ++shared.users;
    return true;
  }
  int32_t count = 0;
  for (int32_t o = 0; o < m_size; o += int32_t(VM_InstructionBytes(WordAt(m_code, o)))) ++count;
  m_handlers = static_cast<VMHandler*>(MemoryManager::Alloc(sizeof(VMHandler) * size_t(count + 1), kSource, __LINE__, true));
  const int32_t words = m_size / 4;
  m_offsetToIndex = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * size_t(words + 1), kSource, __LINE__, false));
  for (int32_t i = 0; i < words; ++i) m_offsetToIndex[i] = -1;
  m_offsetToIndex[words] = count;  // the end of the code: one past the last instruction
  m_fastOps = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(count + 1), kSource, __LINE__, true));
  int32_t n = 0;
  for (int32_t o = 0; o < m_size; o += int32_t(VM_InstructionBytes(WordAt(m_code, o))), ++n) {
    m_offsetToIndex[o / 4] = n;
    m_handlers[n] = HandlerFor(m_code, o);
    m_fastOps[n] = FastOpFor(m_code, m_size, o, m_handlers[n]);
  }
  m_fastOperands = static_cast<VMFastOperands*>(
      MemoryManager::Alloc(sizeof(VMFastOperands) * size_t(count + 1), kSource, __LINE__, false));
  m_fastOperands[count] = VMFastOperands{};
  m_fastCode = static_cast<const void**>(MemoryManager::Alloc(sizeof(void*) * size_t(count + 1), kSource, __LINE__, false));
  m_fastCode[count] = VM_FastFormCode(kFastCallHandler);  // the end of the code
  n = 0;
  for (int32_t o = 0; o < m_size; o += int32_t(VM_InstructionBytes(WordAt(m_code, o))), ++n) {
    m_fastOperands[n] = FastOperandsFor(m_code, m_size, o, m_fastOps[n], m_offsetToIndex);
    m_fastCode[n] = VM_FastFormCode(m_fastOps[n]);
  }
  cache[m_code] = SharedTables{m_handlers, m_offsetToIndex, m_fastOps, m_fastOperands, m_fastCode, m_size, 1};
  m_ownsTables = true;
  m_startStep = m_offsetToIndex[m_startOffset / 4] * kVMFastStep;
  return true;
}

void VMBuffer::FreeCache() {
  if (m_handlers != nullptr) {
    auto& cache = Cache();
    if (auto it = cache.find(m_code); it != cache.end() && it->second.handlers == m_handlers && --it->second.users == 0) {
      MemoryManager::Free(it->second.handlers);
      MemoryManager::Free(it->second.offsetToIndex);
      MemoryManager::Free(it->second.fastOps);
      MemoryManager::Free(it->second.fastOperands);
      MemoryManager::Free(it->second.fastCode);
      cache.erase(it);
    }
  }
  m_ownsTables = false;
  m_handlers = nullptr;
  m_offsetToIndex = nullptr;
  m_fastOps = nullptr;
  m_fastOperands = nullptr;
  m_fastCode = nullptr;
}
