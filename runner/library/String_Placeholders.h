// String_Placeholders: the numbered placeholders "{0}", "{1}", ... of formatted texts and the routine
// that fills them, shared by the string builtins and the debug-output builtins.
#pragma once
#include <cstdint>

// The placeholder text of value i ("{i}"); the process-wide table grows when a call needs more.
const char* String_PlaceholderText(int32_t i);

// The format with every placeholder "{i}" (i below count) replaced by texts[i], in memory from the
// memory manager (free with MemoryManager::Free). Any other text in braces, and placeholders whose
// number is not below count, stay as written; "{1}" does not match the start of "{10}".
char* String_FillPlaceholders(const char* format, const char* const* texts, int32_t count);
