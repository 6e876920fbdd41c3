// Function_String: the string builtins that turn values into text, format numbers, measure, read and
// change characters and bytes, search, copy, delete, insert, replace, filter and change case, and
// their registrar. Positions count characters from 1 unless a name says byte.
#pragma once
#include <cstdint>
#include <string>

#include "core/Value.h"

// Hard limits of string_format's total and decimals: each keeps a script's width from asking for
// an unbounded text; the text itself grows to whatever these allow.
constexpr int32_t kStringFormatMaxDigits = 4096;

// string_format's text of x: fixed-point with the given decimals, right-aligned in total + decimals
// (+1 for the point) columns, never cut. Independent of the process locale.
std::string String_FormatFixed(double x, int32_t total, int32_t decimals);

// result (owned) becomes the text with every occurrence of from replaced by to, left to right without
// overlap (only the first when all is false); an empty from gives the text unchanged.
void String_SetReplaced(RValue* result, const char* text, size_t textBytes, const char* from, const char* to,
                        bool all);

// Registers the string builtins in table order (a part of the maths group's registrar).
void InitStringFunctions();
