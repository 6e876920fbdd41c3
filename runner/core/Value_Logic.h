// Value_Logic: negation, logical and bitwise not, bitwise and/or/xor, shifts and integer division
// of script values, with the interpreter's native rules, so that compiled code and bytecode agree.
//
// Operand types: number and bool count as double; int32 and int64 keep their width; a string is
// parsed as a number and counts as double; array, ptr, undefined and every other kind are errors
// ("illegal array use", "illegal pointer use", "undefined value", "Malformed variable") prefixed
// with the operator's name and the operand's side (":1:" right, ":2:" left).
// Result kinds of the binary operators: a double operand makes a number, else an int64 operand
// makes int64, else int32 (integer division by a double divisor of an int64 gives int64).
// Integer arithmetic wraps. Every error goes through Code_ReportError; after a report that returns
// (errors suppressed) a new value is undefined and an in-place left value is unchanged.
#pragma once
#include <cstdint>

#include "core/Value.h"

// New values: result is raw storage.
RValue* RValue_Neg(RValue* result, const RValue* a);         // -a
RValue* RValue_BitNot(RValue* result, const RValue* a);      // ~a
RValue* RValue_LogicalNot(RValue* result, const RValue* a);  // !a, a bool value
RValue* RValue_And(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_Or(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_Xor(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_Shl(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_Shr(RValue* result, const RValue* a, const RValue* b);
RValue* RValue_IntDiv(RValue* result, const RValue* a, const RValue* b);  // a div b

// In place: the left value is changed and returned.
RValue* RValue_AndAssign(RValue* a, const RValue* b);
RValue* RValue_OrAssign(RValue* a, const RValue* b);
RValue* RValue_XorAssign(RValue* a, const RValue* b);
RValue* RValue_ShlAssign(RValue* a, const RValue* b);
RValue* RValue_ShrAssign(RValue* a, const RValue* b);
