// VM_Encoding: the bytecode word format: opcode bytes, data types, operand widths and the
// fields of an instruction word.
//
// A word is 32 bits, little-endian, at a 4-byte aligned offset; when bit 30 is set an operand
// follows it, as wide as its first data type says.
#pragma once
#include <cstdint>
#include <cstring>

// Opcode bytes (bits 24-31 of the word).
enum VMOpcode : uint8_t {
  kOpPush = 0xC0,
  kOpPushV = 0x80,
  kOpPushLocal = 0xC1,
  kOpPushGlobal = 0xC2,
  kOpPushBuiltin = 0xC3,
  kOpPushI = 0x84,
  kOpPop = 0x45,
  kOpPopV = 0x05,
  kOpDup = 0x86,
  kOpConv = 0x07,
  kOpMul = 0x08,
  kOpDiv = 0x09,
  kOpRem = 0x0A,
  kOpMod = 0x0B,
  kOpAdd = 0x0C,
  kOpSub = 0x0D,
  kOpAnd = 0x0E,
  kOpOr = 0x0F,
  kOpXor = 0x10,
  kOpNeg = 0x11,
  kOpNot = 0x12,
  kOpShl = 0x13,
  kOpShr = 0x14,
  kOpSet = 0x15,
  kOpBranch = 0xB6,
  kOpBranchTrue = 0xB7,
  kOpBranchFalse = 0xB8,
  kOpCall = 0x99,
  kOpCallId = 0xD9,  // carries a 4-byte function id operand
  kOpPushEnv = 0xBA,
  kOpPopEnv = 0xBB,
  kOpRet = 0x9C,
  kOpExit = 0x9D,
  kOpPopZ = 0x9E,
  kOpBreak = 0xFF,
};

// Dispatch indexes (opcode byte & 0x1F) of the 32-entry handler table.
enum VMDispatch : int32_t {
  kDispatchPush = 0,
  kDispatchPop = 5,
  kDispatchConv = 7,
  kDispatchBranch = 22,
  kDispatchCall = 25,
  kDispatchPushEnv = 26,
  kDispatchPopEnv = 27,
  kDispatchCount = 32,
};

// The 4-bit type fields (bits 16-19 first, 20-23 second).
enum VMDataType : uint32_t {
  kVMDouble = 0,
  kVMFloat = 1,
  kVMInt32 = 2,
  kVMInt64 = 3,
  kVMBool = 4,
  kVMVariable = 5,
  kVMString = 6,
  kVMDebugString = 7,
  kVMNone = 8,
  kVMUndefined = 9,
  kVMImmediate = 15,  // the value is bits 0-15 of the word
};

constexpr uint32_t kWordOperandBit = 0x40000000u;  // an operand follows the word
// Break words carry type 15; chkindex is the break of sub-operation -1.
constexpr uint32_t kBreakWordMinimum = 0xFF000000u;

// Operand bytes by data type.
inline constexpr uint8_t kVMOperandWidth[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
// Bytes an item of the type occupies on the VM stack.
inline constexpr uint8_t kVMStackWidth[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 4};

inline uint8_t VM_OpcodeByte(uint32_t word) { return uint8_t(word >> 24); }
inline int32_t VM_DispatchIndex(uint32_t word) { return int32_t((word >> 24) & 0x1F); }
inline bool VM_HasOperand(uint32_t word) { return (word & kWordOperandBit) != 0; }
inline uint32_t VM_FirstType(uint32_t word) { return (word >> 16) & 0xF; }
inline uint32_t VM_SecondType(uint32_t word) { return (word >> 20) & 0xF; }
inline int32_t VM_Immediate(uint32_t word) { return int32_t(int16_t(word & 0xFFFF)); }
// Signed offset in words of the branch form (bits 0-22).
inline int32_t VM_BranchWords(uint32_t word) { return int32_t(word << 9) >> 9; }
// A pushenv whose scope is popped takes a value below it (scope -9) only when the instruction before
// it pushes the literal -9, in either form: push.i.e -9 (the value in the word) or push.i -9 (the
// value in a 4-byte operand). The load check and the handler read the code the same way; the load
// check also makes sure that what lies there is the literal's item on every path.
inline bool VM_WithScopeIsValueBelow(const uint8_t* code, int32_t pushenvOffset) {
  constexpr int32_t kScopeValueBelow = -9;
  if (pushenvOffset < 4) return false;
  uint32_t before;
  std::memcpy(&before, code + pushenvOffset - 4, 4);
  if (VM_OpcodeByte(before) == kOpPushI) return VM_Immediate(before) == kScopeValueBelow;
  if (int32_t(before) != kScopeValueBelow || pushenvOffset < 8) return false;
  uint32_t push;
  std::memcpy(&push, code + pushenvOffset - 8, 4);
  return VM_OpcodeByte(push) == kOpPush && VM_FirstType(push) == kVMInt32;
}
// Forms: 0 two type fields, 0x80 one type field, bit 29 the branch form.
inline bool VM_IsBranchForm(uint8_t opcode) { return (opcode & 0x20) != 0; }
// Bytes of the instruction that starts with the word.
inline uint32_t VM_InstructionBytes(uint32_t word) {
  return 4 + (VM_HasOperand(word) ? kVMOperandWidth[VM_FirstType(word)] : 0);
}

// Operand bytes, the listing's type suffix (".d", ".i", ... or "") and mnemonic.
inline uint32_t VM_TypeSize(uint32_t type) { return kVMOperandWidth[type & 0xF]; }

inline const char* VM_TypeSuffix(uint32_t type) {
  static constexpr const char* kSuffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                                ".~", ".u", "",   "",   "",   "",   "",   ".e"};
  return kSuffixes[type & 0xF];
}

inline const char* VM_OpcodeName(uint8_t opcode, uint32_t word) {
  switch (opcode) {
    case kOpPush: return "push";
    case kOpPushV: return "pushv";
    case kOpPushLocal: return "push.l";
    case kOpPushGlobal: return "push.g";
    case kOpPushBuiltin: return "push.b";
    case kOpPushI: return "push.i";
    case kOpPop: return "pop";
    case kOpPopV: return "popv";
    case kOpDup: return "dup";
    case kOpConv: return "conv";
    case kOpMul: return "mul";
    case kOpDiv: return "div";
    case kOpRem: return "rem";
    case kOpMod: return "mod";
    case kOpAdd: return "add";
    case kOpSub: return "sub";
    case kOpAnd: return "and";
    case kOpOr: return "or";
    case kOpXor: return "xor";
    case kOpNeg: return "neg";
    case kOpNot: return "not";
    case kOpShl: return "shl";
    case kOpShr: return "shr";
    case kOpSet: return "set";
    case kOpBranch: return "b";
    case kOpBranchTrue: return "bt";
    case kOpBranchFalse: return "bf";
    case kOpCall:
    case kOpCallId: return "call";
    case kOpPushEnv: return "pushenv";
    case kOpPopEnv: return "popenv";
    case kOpRet: return "ret";
    case kOpExit: return "exit";
    case kOpPopZ: return "popz";
    case kOpBreak:
      switch (VM_Immediate(word)) {
        case -1: return "chkindex";
        case -2: return "pushaf";
        case -3: return "popaf";
        case -4: return "pushac";
        case -5: return "setowner";
        case -6: return "isstaticok";
        case -7: return "setstatic";
        case -8: return "savearef";
        case -9: return "restorearef";
        default: return "break";
      }
    default: return "unknown";
  }
}
