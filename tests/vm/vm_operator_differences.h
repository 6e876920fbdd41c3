// The pairs of a raw item and a value where the interpreter's result differs from the compiled-script
// operator's, as its own rules make it: a raw float, and a raw bool outside and, or and xor with a
// number, have no effective type (an execution error); a bool value counts as a number; a string
// operand of sub makes an int32 or int64 left a number; mul repeats a string only for a number or
// int32 count. Errors are listed as "error" whatever their texts. One line a pair:
// member(left, right): interpreter | compiled-script operator.
#pragma once

namespace vmtest {

// Holds expected results as plain text, one newline-ended row per ordered pair, so add(bool, f)
// and add(f, bool) are separate rows with different outcomes. Rows can be checked by hand:
// add(number, f) giving 10 and sub(number, f) giving -5 fix the operands at 2.5 and 7.5, hence
// 18.75 for mul and 0.33 for div, fractions being cut to two decimals. In the right column a bool
// on the left keeps add's result a bool, so 0 + 7.5 reads "bool 1". Whitespace inside the raw
// literal is data: the mul(int64, s) row ends in a space, which trimming would remove.
inline constexpr const char* kRawItemDifferences = R"(add(bool, d): number 7.50 | bool 1
sub(bool, d): number -7.50 | bool 1
mul(bool, d): number 0 | bool 0
div(bool, d): number 0 | bool 0
mod(bool, d): number 0 | bool 0
add(number, f): error | number 10
add(f, number): error | number 10
sub(number, f): error | number -5
sub(f, number): error | number 5
mul(number, f): error | number 18.75
mul(f, number): error | number 18.75
div(number, f): error | number 0.33
div(f, number): error | number 3
rem(number, f): error | number 0
rem(f, number): error | number 3
mod(number, f): error | number 2.50
mod(f, number): error | number 0
and(number, f): error | number 2
and(f, number): error | number 2
or(number, f): error | number 7
or(f, number): error | number 7
xor(number, f): error | number 5
xor(f, number): error | number 5
shl(number, f): error | number 256
shl(f, number): error | number 28
shr(number, f): error | number 0
shr(f, number): error | number 1
add(int32, f): error | number 10.50
add(f, int32): error | number 10.50
sub(int32, f): error | number -4.50
sub(f, int32): error | number 4.50
mul(int32, f): error | number 22.50
mul(f, int32): error | number 22.50
div(int32, f): error | number 0.40
div(f, int32): error | number 2.50
rem(int32, f): error | number 0
rem(f, int32): error | number 2
mod(int32, f): error | number 3
mod(f, int32): error | number 1.50
and(int32, f): error | number 3
and(f, int32): error | number 3
or(int32, f): error | number 7
or(f, int32): error | number 7
xor(int32, f): error | number 4
xor(f, int32): error | number 4
shl(int32, f): error | number 384
shl(f, int32): error | number 56
shr(int32, f): error | number 0
shr(f, int32): error | number 0
add(int64, f): error | number 3.50
add(f, int64): error | number 3.50
sub(int64, f): error | number -11.50
sub(f, int64): error | number 11.50
mul(int64, f): error | number -30
mul(f, int64): error | number -30
div(int64, f): error | number -0.53
div(f, int64): error | number -1.88
rem(int64, f): error | number 0
rem(f, int64): error | int64 -1
mod(int64, f): error | number -4
mod(f, int64): error | number 3.50
and(int64, f): error | number 4
and(f, int64): error | number 4
or(int64, f): error | number -1
or(f, int64): error | number -1
xor(int64, f): error | number -5
xor(f, int64): error | number -5
shl(int64, f): error | number -512
shl(f, int64): error | number 8070450532247928832
shr(int64, f): error | number -1
shr(f, int64): error | number 0
add(bool, f): error | bool 1
add(f, bool): error | number 7.50
sub(bool, f): error | bool 1
sub(f, bool): error | number 7.50
mul(bool, f): error | bool 0
mul(f, bool): error | number 0
div(bool, f): error | bool 0
div(f, bool): error | number inf
rem(bool, f): error | number 0
mod(bool, f): error | bool 0
and(bool, f): error | number 0
and(f, bool): error | number 0
or(bool, f): error | number 7
or(f, bool): error | number 7
xor(bool, f): error | number 7
xor(f, bool): error | number 7
shl(bool, f): error | number 0
shl(f, bool): error | number 7
shr(bool, f): error | number 0
shr(f, bool): error | number 7
add(f, string): error | number 9.50
sub(string, f): error | number -5.50
sub(f, string): error | number 5.50
mul(f, string): error | string 2222222
div(string, f): error | number 0.27
div(f, string): error | number 3.75
rem(string, f): error | number 0
rem(f, string): error | number 3
mod(string, f): error | number 2
mod(f, string): error | number 1.50
and(string, f): error | number 2
and(f, string): error | number 2
or(string, f): error | number 7
or(f, string): error | number 7
xor(string, f): error | number 5
xor(f, string): error | number 5
shl(string, f): error | number 256
shl(f, string): error | number 28
shr(string, f): error | number 0
shr(f, string): error | number 1
add(bool, i): number -7 | bool 1
add(i, bool): number -7 | int32 -7
sub(bool, i): number 7 | bool 1
sub(i, bool): number -7 | int32 -7
mul(bool, i): number 0 | bool 0
div(bool, i): number 0 | bool 0
mod(bool, i): number 0 | bool 0
sub(i, string): number -9 | int32 -9
add(bool, l): number 9 | bool 1
add(l, bool): number 9 | int64 9
sub(bool, l): number -9 | bool 1
sub(l, bool): number 9 | int64 9
mul(bool, l): number 0 | bool 0
div(bool, l): number 0 | bool 0
mod(bool, l): number 0 | bool 0
sub(l, string): number 7 | int64 7
mul(l, string): error | string 222222222
add(number, b): error | number 3.50
add(b, number): error | bool 1
sub(number, b): error | number 1.50
sub(b, number): error | bool 1
mul(number, b): error | number 2.50
mul(b, number): error | bool 1
div(number, b): error | number 2.50
div(b, number): error | bool 1
rem(number, b): error | number 2
rem(b, number): error | number 0
mod(number, b): error | number 0.50
mod(b, number): error | bool 1
xor(number, b): error | number 3
xor(b, number): error | number 3
shl(number, b): error | number 4
shl(b, number): error | number 4
shr(number, b): error | number 1
shr(b, number): error | number 0
add(int32, b): error | int32 4
add(b, int32): error | bool 1
sub(int32, b): error | int32 2
sub(b, int32): error | bool 1
mul(int32, b): error | number 3
mul(b, int32): error | bool 1
div(int32, b): error | number 3
div(b, int32): error | bool 1
rem(int32, b): error | number 3
rem(b, int32): error | number 0
mod(int32, b): error | number 0
mod(b, int32): error | bool 1
and(int32, b): error | number 1
and(b, int32): error | number 1
or(int32, b): error | number 3
or(b, int32): error | number 3
xor(int32, b): error | number 2
xor(b, int32): error | number 2
shl(int32, b): error | number 6
shl(b, int32): error | number 8
shr(int32, b): error | number 1
shr(b, int32): error | number 0
add(int64, b): error | int64 -3
add(b, int64): error | bool 1
sub(int64, b): error | int64 -5
sub(b, int64): error | bool 1
mul(int64, b): error | number -4
mul(b, int64): error | bool 1
div(int64, b): error | number -4
div(b, int64): error | bool 1
rem(int64, b): error | number -4
rem(b, int64): error | int64 0
mod(int64, b): error | number 0
mod(b, int64): error | bool 1
and(int64, b): error | number 0
and(b, int64): error | number 0
or(int64, b): error | number -3
or(b, int64): error | number -3
xor(int64, b): error | number -3
xor(b, int64): error | number -3
shl(int64, b): error | number -8
shl(b, int64): error | number 1152921504606846976
shr(int64, b): error | number -2
shr(b, int64): error | number 0
add(bool, b): error | bool 1
add(b, bool): error | bool 1
sub(bool, b): error | bool 1
sub(b, bool): error | bool 1
mul(bool, b): error | bool 0
mul(b, bool): error | bool 0
div(bool, b): error | bool 0
div(b, bool): error | bool 1
rem(bool, b): error | number 0
mod(bool, b): error | bool 0
xor(bool, b): error | number 1
xor(b, bool): error | number 1
shl(bool, b): error | number 0
shl(b, bool): error | number 1
shr(bool, b): error | number 0
shr(b, bool): error | number 1
add(b, string): error | bool 1
sub(string, b): error | number 1
sub(b, string): error | bool 1
mul(b, string): error | string 2
div(string, b): error | number 2
div(b, string): error | bool 1
rem(string, b): error | number 2
rem(b, string): error | number 0
mod(string, b): error | number 0
mod(b, string): error | bool 1
and(string, b): error | number 0
and(b, string): error | number 0
or(string, b): error | number 3
or(b, string): error | number 3
xor(string, b): error | number 3
xor(b, string): error | number 3
shl(string, b): error | number 4
shl(b, string): error | number 4
shr(string, b): error | number 1
shr(b, string): error | number 0
sub(int32, s): number 0 | int32 0
sub(int64, s): number -7 | int64 -7
mul(int64, s): error | string 
add(bool, s): number 3 | bool 1
sub(bool, s): number -3 | bool 1
div(bool, s): number 0 | bool 0
mod(bool, s): number 0 | bool 0
)";

}  // namespace vmtest
