// VM_Frame: the activation record of one VM_Exec (VMFrame), the call record an in-VM call
// leaves on the VM stack (VMCallRecord), and the handler contract.
//
// Invariant: while a frame runs, its stack pointer lies inside its block and at or below its
// current call record; every position kept in a call record is an offset from the block's end,
// so growing the block (which copies the used part to the end of a larger one) keeps them valid.
#pragma once
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "core/Value.h"

class CCode;
class TdObjectBase;
class VMBuffer;
struct VMFrame;
struct StackTraceFrame;

// Every handler gets (word, stack pointer, operand, frame) and returns the new stack pointer; one
// that changes the pc also sets the instruction index from the offset-to-index table.
using VMHandler = uint8_t* (*)(uint32_t word, uint8_t* sp, uint8_t* operand, VMFrame* frame);

constexpr uint32_t kCallRecordGuard = 0xAABBCCDDu;
constexpr uint64_t kRecordConstructor = 1;
constexpr uint64_t kRecordProfiled = 2;

struct VMTryRecord;

struct VMCallRecord {
  uint32_t guard;
  int32_t callerPc;
  int32_t callerArgCount;
  int32_t callerRecordPos;  // offset from the block end, -1 when the caller had none
  int32_t callerLocalsOwned;
  int32_t callerArgBase;  // offset from the block end
  TdObjectBase* callerSelf;
  TdObjectBase* callerOther;
  CCode* callerCode;
  VMBuffer* callerBuffer;  // the caller's name is its code's
  // Not written: keeps the record's layout (a call record carries no copy of the line table,
  // source or name, which its code and buffer hold).
  const void* unused[3];
  VMTryRecord* tryList;
  TdObjectBase* callerLocals;
  TdObjectBase* savedPrototype;
  // [0] the caller's root entry (in-VM calls), [1] flags: kRecordConstructor when savedPrototype
  // holds a constructor's self's prototype (null included), kRecordProfiled when the call opened a
  // profiler block; keeps the record at 120 bytes
  uint64_t reserved[2];
};
static_assert(sizeof(VMCallRecord) == 120, "call records take 120 bytes of the VM stack");

struct VMFrame {
  VMFrame* callee;
  VMFrame* caller;
  uint8_t* stack;
  int32_t stackSize;
  int32_t localsOwned;  // 1: the Locals struct belongs to someone else
  TdObjectBase* locals;  // null until VM_FrameLocals makes the frame's own
  int32_t localsRoot;    // the collector holder entry of the activation
  TdObjectBase* self;
  TdObjectBase* other;
  CCode* code;
  // The running code's buffer: its bytes, size, handler table and offset-to-index table are the
  // running code's (VMFrame_CodeBytes and the others, VM_Buffer.h), read through it.
  VMBuffer* buffer;
  RValue* argBase;
  int32_t argCount;
  uint8_t* callRecord;  // the innermost VMCallRecord; the stack starts below it
  int32_t pc;
  int32_t instructionIndex;
  int32_t nestedDepth;
  // The call record of the in-VM call that made nestedDepth kShownOuterFrames, from the block end:
  // a call stack's outermost frames walk from it. Read only while nestedDepth is past it.
  int32_t outerRecordPos;
  int32_t executingOffset;
  // The outermost code returned a value (ret.v, or ret.e's undefined): only then is the top of
  // the stack a whole value to hand out; raw items left by exit or running off the end are not.
  int32_t returnedValue;
  // The offset of the exit or return that ended the outermost code (the handler's), -1 while none
  // has: the load check says from it how the items the code leaves lie.
  int32_t endedAt;
  // The stack above the arguments of the builtin being called, from the block end (a try that
  // the builtin opens began there).
  int32_t callTopOffset;
  // Bit 0: an error ended the code while errors are suppressed (VM_Error); bit 1: the error is an
  // underflow, whose handler took none of the stack's items. The loop releases the items the
  // frame's levels hold after such an error (or its exception) and clears both.
  int32_t errorEnded;
  // The innermost compiled frame when the activation began: those pushed later run inside it.
  const StackTraceFrame* traceHead;
  // The running code's arguments and self of the code the activation runs inside, made current
  // again when it ends: kept when the frame links, which makes its own current.
  RValue* outerArgs;
  TdObjectBase* outerSelf;
  int32_t outerArgCount;
};

// The innermost activation; null outside the interpreter.
extern VMFrame* g_pCurrentVMFrame;

// Items on the VM stack are only 4-byte aligned (an int32 may lie above a value): values there
// are read and written whole, by copy, never through an RValue pointer. A value is written in one
// 16-byte store and copied in one 16-byte load: a value is mostly read soon after it was written,
// and a read that spans two pending writes cannot take its data from them (it waits for them to
// reach the cache), which costs more than the rest of a short instruction. Reads of a part (the
// kind word, the payload) lie inside one write and are served from it.
inline void VM_CopyValueBytes(void* to, const void* from) {
  _mm_storeu_si128(static_cast<__m128i*>(to), _mm_loadu_si128(static_cast<const __m128i*>(from)));
}
inline RValue VM_LoadValue(const uint8_t* p) {
  RValue v;
  VM_CopyValueBytes(&v, p);
  return v;
}
// The value's words are put together in a register first: the value is mostly built field by field
// just before.
inline void VM_StoreValue(uint8_t* p, const RValue& v) {
  const uint64_t tag = uint64_t(v.flags) | uint64_t(v.kind) << 32;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_set_epi64x(int64_t(tag), v.v64));
}
inline void VM_ReleaseValue(uint8_t* p) {
  RValue v = VM_LoadValue(p);
  RValue_FreeIfManaged(&v);
}
// A number: the payload, then flags and kind (both 0).
inline void VM_StoreReal(uint8_t* p, double d) {
  static_assert(kKindNumber == 0, "a number's flags and kind words are both zero");
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_castpd_si128(_mm_set_sd(d)));
}
inline void VM_StoreUndefined(uint8_t* p) {
  RValue v;
  RValue_InitUndefined(&v);
  VM_StoreValue(p, v);
}

inline uint8_t* VMFrame_StackEnd(const VMFrame* f) { return f->stack + f->stackSize; }
inline int32_t VMFrame_OffsetFromEnd(const VMFrame* f, const void* p) {
  return int32_t(VMFrame_StackEnd(f) - static_cast<const uint8_t*>(p));
}
inline uint8_t* VMFrame_AtOffsetFromEnd(const VMFrame* f, int32_t offset) { return VMFrame_StackEnd(f) - offset; }
