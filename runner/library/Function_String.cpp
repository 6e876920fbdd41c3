// Function_String: text forms, number formatting, character and byte access, searches, edits, filters
// and case mapping of UTF-8 strings.
#include "library/Function_String.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Memory_Manager.h"
#include "core/Value_Text.h"
#include "library/String_Placeholders.h"
#include "library/UTF8_Text.h"

namespace {

constexpr const char* kSourcePath = "library/Function_String.cpp";

using builtins::SetReal;
using builtins::SetUndefined;

#define STRING_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

void SetText(RValue* result, const std::string& text) { Code_SetString(result, text.c_str()); }
void SetText(RValue* result, const char* text, size_t n) { SetText(result, std::string(text, n)); }

// The value's text form in a std::string.
std::string TextOf(const RValue* value) {
  char* start = nullptr;
  char* pos = nullptr;
  int32_t capacity = 0;
  RValue_AppendText(&pos, &start, &capacity, value);
  std::string text = start != nullptr ? std::string(start, static_cast<size_t>(pos - start)) : std::string();
  MemoryManager::Free(start);
  return text;
}

// Skips up to n characters; *skipped gets the number actually skipped.
const char* SkipChars(const char* p, int64_t n, int64_t* skipped = nullptr) {
  int64_t i = 0;
  for (; i < n && *p != 0; ++i) p = UTF8_Next(p);
  if (skipped != nullptr) *skipped = i;
  return p;
}

bool MatchesAt(const char* p, const char* sub, size_t subBytes) { return std::strncmp(p, sub, subBytes) == 0; }

// Placeholder filling shared by string and string_ext.
void SetFilled(RValue* result, const char* format, const std::vector<std::string>& values) {
  std::vector<const char*> texts;
  texts.reserve(values.size());
  for (const std::string& v : values) texts.push_back(v.c_str());
  char* filled = String_FillPlaceholders(format, texts.data(), static_cast<int32_t>(texts.size()));
  Code_SetString(result, filled);
  MemoryManager::Free(filled);
}

STRING_BUILTIN(F_String) {
  if (argc <= 0) {
    Code_SetString(result, "");
    return;
  }
  if (argc == 1) {
    // A number's text and a string's own text are made without the general writer's buffers: a
    // number is formatted in place, and a string (whose text stops at no inner NUL) is shared.
    if (RValue_GetKind(&args[0]) == kKindNumber) {
      char text[kNumberTextBytes];
      ValueText_FormatNumber(args[0].val, text);
      Code_SetString(result, text);
      return;
    }
    if (const char* text = RValue_StringText(&args[0]);
        text != nullptr && ValueText_StringsUnquoted() &&
        std::strlen(text) == static_cast<size_t>(args[0].pRefString->Length())) {
      RValue_Assign(result, &args[0]);
      return;
    }
  }
  if (argc == 1 || RValue_GetKind(&args[0]) != kKindString) {
    SetText(result, TextOf(&args[0]));
    return;
  }
  std::vector<std::string> values;
  for (int32_t i = 1; i < argc; ++i) values.push_back(TextOf(&args[i]));
  SetFilled(result, RValue_GetStringText(&args[0]), values);
}

STRING_BUILTIN(F_StringExt) {
  SetUndefined(result);
  if (RValue_GetKind(&args[0]) != kKindString) {
    Code_ReportError("string_ext :: argument 0 is not a string");
    return;
  }
  if (RValue_GetKind(&args[1]) != kKindArray || args[1].pRefArray == nullptr) {
    Code_ReportError("string_ext :: argument 1 is not an array");
    return;
  }
  RefDynamicArrayOfRValue* array = args[1].pRefArray;
  std::vector<std::string> values;
  for (int32_t i = 0; i < array->GetLength(); ++i) values.push_back(TextOf(array->GetItem(i)));
  SetFilled(result, RValue_GetStringText(&args[0]), values);
}

STRING_BUILTIN(F_StringFormat) {
  if (RValue_GetKind(&args[0]) == kKindString) {
    RValue_Assign(result, &args[0]);
    return;
  }
  const double x = Code_GetArgReal(args, 0);
  SetText(result, String_FormatFixed(x, Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2)));
}

STRING_BUILTIN(F_Chr) {
  const uint32_t code = static_cast<uint32_t>(Code_GetArgInt32(args, 0));
  char bytes[5] = {};
  char* p = bytes;
  if (code != 0) UTF8_PutChar(&p, code);
  *p = 0;
  Code_SetString(result, bytes);
}
STRING_BUILTIN(F_AnsiChar) {
  const char bytes[2] = {static_cast<char>(Code_GetArgInt32(args, 0) & 0xFF), 0};
  Code_SetString(result, bytes);  // a code whose low byte is 0 gives the empty string
}
STRING_BUILTIN(F_Ord) { SetReal(result, UTF8_PeekChar(Code_GetArgString(args, 0))); }
STRING_BUILTIN(F_StringLength) { SetReal(result, static_cast<double>(UTF8_Length(Code_GetArgString(args, 0)))); }
STRING_BUILTIN(F_StringByteLength) { SetReal(result, static_cast<double>(std::strlen(Code_GetArgString(args, 0)))); }
STRING_BUILTIN(F_StringByteAt) {
  const char* s = Code_GetArgString(args, 0);
  const int64_t length = static_cast<int64_t>(std::strlen(s));
  int64_t pos = Code_GetArgInt32(args, 1);
  if (length == 0) {  // nothing to read: the empty string has no bytes
    SetReal(result, 0.0);
    return;
  }
  pos = pos < 1 ? 1 : (pos > length ? length : pos);
  SetReal(result, static_cast<unsigned char>(s[pos - 1]));
}
STRING_BUILTIN(F_StringSetByteAt) {
  const char* s = Code_GetArgString(args, 0);
  const int64_t index = static_cast<int64_t>(Code_GetArgInt32(args, 1)) - 1;
  const int32_t byte = Code_GetArgInt32(args, 2);
  std::string copy(s);
  if (index < 0 || index >= static_cast<int64_t>(copy.size())) {
    Code_SetString(result, copy.c_str());  // the result stays an unchanged copy when the reporter returns
    Code_ReportError("string_set_byte_at : index beyond end of string");
    return;
  }
  copy[static_cast<size_t>(index)] = static_cast<char>(byte & 0xFF);
  Code_SetString(result, copy.c_str());  // a byte of 0 ends the text there
}
STRING_BUILTIN(F_StringCharAt) {
  const char* s = Code_GetArgString(args, 0);
  const int64_t pos = Code_GetArgInt32(args, 1);
  const char* p = SkipChars(s, pos > 1 ? pos - 1 : 0);
  SetText(result, p, static_cast<size_t>(UTF8_CharBytes(p)));
}
STRING_BUILTIN(F_StringOrdAt) {
  const char* s = Code_GetArgString(args, 0);
  const int64_t pos = Code_GetArgInt32(args, 1);
  const int64_t want = pos > 1 ? pos - 1 : 0;
  int64_t skipped = 0;
  const char* p = SkipChars(s, want, &skipped);
  if (skipped < want) {
    SetReal(result, -1.0);
    return;
  }
  SetReal(result, *p == 0 ? 0.0 : static_cast<double>(UTF8_PeekChar(p)));
}
STRING_BUILTIN(F_StringCopy) {
  const char* s = Code_GetArgString(args, 0);
  const int64_t pos = Code_GetArgInt32(args, 1);
  const int64_t count = Code_GetArgInt32(args, 2);
  const char* from = SkipChars(s, pos > 1 ? pos - 1 : 0);
  const char* to = SkipChars(from, count > 0 ? count : 0);
  SetText(result, from, static_cast<size_t>(to - from));
}
STRING_BUILTIN(F_StringDelete) {
  const char* s = Code_GetArgString(args, 0);
  const int64_t pos = Code_GetArgInt32(args, 1);
  const int64_t count = Code_GetArgInt32(args, 2);
  if (pos < 1 || count <= 0) {
    Code_SetString(result, s);
    return;
  }
  const char* from = SkipChars(s, pos - 1);
  const char* to = SkipChars(from, count);
  std::string text(s, static_cast<size_t>(from - s));
  text.append(to);
  SetText(result, text);
}
STRING_BUILTIN(F_StringInsert) {
  const char* sub = Code_GetArgString(args, 0);
  const char* s = Code_GetArgString(args, 1);
  const int64_t pos = Code_GetArgInt32(args, 2);
  const char* at = SkipChars(s, pos > 1 ? pos - 1 : 0);
  std::string text(s, static_cast<size_t>(at - s));
  text.append(sub);
  text.append(at);
  SetText(result, text);
}

// First match at or after the character start p (position is p's character position); 0 when none.
int64_t FindForward(const char* p, int64_t position, const char* sub) {
  const size_t subBytes = std::strlen(sub);
  size_t remaining = std::strlen(p);
  while (subBytes <= remaining) {
    if (MatchesAt(p, sub, subBytes)) return position;
    if (*p == 0) break;
    const int32_t step = UTF8_CharBytes(p);
    p += step;
    remaining -= static_cast<size_t>(step);
    ++position;
  }
  return 0;
}

// Last match among the character starts from text up to and including last; 0 when none.
int64_t FindBackward(const char* text, const char* last, const char* sub) {
  const size_t subBytes = std::strlen(sub);
  int64_t match = 0;
  int64_t position = 1;
  // Forward over the character starts so that positions are true character positions.
  for (const char* p = text; *p != 0 && p <= last; p = UTF8_Next(p), ++position)
    if (MatchesAt(p, sub, subBytes)) match = position;
  return match;
}

STRING_BUILTIN(F_StringPos) {
  const char* sub = Code_GetArgString(args, 0);
  const char* s = Code_GetArgString(args, 1);
  SetReal(result, static_cast<double>(FindForward(s, 1, sub)));
}
STRING_BUILTIN(F_StringPosExt) {
  const char* sub = Code_GetArgString(args, 0);
  const char* s = Code_GetArgString(args, 1);
  const int64_t start = Code_GetArgInt32(args, 2);
  if (start < 0) {
    SetReal(result, 0.0);
    return;
  }
  int64_t skipped = 0;
  const char* p = SkipChars(s, (start > 1 ? start : 1) - 1, &skipped);
  SetReal(result, static_cast<double>(FindForward(p, skipped + 1, sub)));
}
STRING_BUILTIN(F_StringLastPos) {
  const char* sub = Code_GetArgString(args, 0);
  const char* s = Code_GetArgString(args, 1);
  SetReal(result, static_cast<double>(FindBackward(s, s + std::strlen(s), sub)));
}
STRING_BUILTIN(F_StringLastPosExt) {
  const char* sub = Code_GetArgString(args, 0);
  const char* s = Code_GetArgString(args, 1);
  const int64_t start = Code_GetArgInt32(args, 2);
  if (start < 0) {
    SetReal(result, 0.0);
    return;
  }
  // 0 counts as 1; a start beyond the text ends at its last character.
  const char* last = SkipChars(s, (start > 1 ? start : 1) - 1);
  SetReal(result, static_cast<double>(FindBackward(s, last, sub)));
}
STRING_BUILTIN(F_StringCount) {
  const char* sub = Code_GetArgString(args, 0);
  const char* s = Code_GetArgString(args, 1);
  const size_t subBytes = std::strlen(sub);
  int64_t count = 0;
  for (const char* p = s; *p != 0; p = UTF8_Next(p))
    if (MatchesAt(p, sub, subBytes)) ++count;
  SetReal(result, static_cast<double>(count));
}
void Replace(RValue* result, RValue* args, bool all) {
  const char* s = Code_GetArgString(args, 0);
  const char* from = Code_GetArgString(args, 1);
  const char* to = Code_GetArgString(args, 2);
  // A string argument knows its byte length: no walk over a long text just to measure it.
  const size_t bytes = RValue_StringText(&args[0]) != nullptr ? static_cast<size_t>(args[0].pRefString->Length())
                                                                : std::strlen(s);
  String_SetReplaced(result, s, bytes, from, to, all);
}
STRING_BUILTIN(F_StringReplace) { Replace(result, args, false); }
STRING_BUILTIN(F_StringReplaceAll) { Replace(result, args, true); }
STRING_BUILTIN(F_StringRepeat) {
  const char* s = Code_GetArgString(args, 0);
  const int32_t count = Code_GetArgInt32(args, 1);
  std::string text;
  if (count > 0) {
    const size_t n = std::strlen(s);
    text.reserve(n * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) text.append(s, n);
  }
  SetText(result, text);
}

// Keeps the characters whose first byte passes the ASCII test.
template <class Keep>
void Filter(RValue* result, RValue* args, Keep keep) {
  const char* s = Code_GetArgString(args, 0);
  std::string text;
  for (const char* p = s; *p != 0;) {
    const int32_t n = UTF8_CharBytes(p);
    if (keep(static_cast<unsigned char>(*p))) text.append(p, static_cast<size_t>(n));
    p += n;
  }
  SetText(result, text);
}
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
STRING_BUILTIN(F_StringLetters) { Filter(result, args, IsLetter); }
STRING_BUILTIN(F_StringDigits) { Filter(result, args, IsDigit); }
STRING_BUILTIN(F_StringLettersDigits) {
  Filter(result, args, [](unsigned char c) { return IsLetter(c) || IsDigit(c); });
}

// Case mapping as the C library does it in the user's locale. The locale is a locale object of its
// own, never the process locale, so worker threads formatting numbers meanwhile are not affected.
// A user locale that is not UTF-8 (the "C" locale maps ASCII only) gives way to "C.UTF-8", so that
// the mapping covers every character as wide characters do where the user's code page is not
// involved.
locale_t CaseLocale() {
  static const locale_t locale = [] {
    if (locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
      if (std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") == 0) return user;
      freelocale(user);
    }
    if (locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) return utf8;
    return newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

// A character the library classifies as lower case (upper case for string_lower) takes its mapping;
// every other character stays.
template <bool kUpper>
uint32_t MapCaseChar(uint32_t c, locale_t locale) {
  const auto w = static_cast<wint_t>(c);
  if (kUpper) return iswlower_l(w, locale) ? static_cast<uint32_t>(towupper_l(w, locale)) : c;
  return iswupper_l(w, locale) ? static_cast<uint32_t>(towlower_l(w, locale)) : c;
}

template <bool kUpper>
void MapCase(RValue* result, RValue* args) {
  const char* s = Code_GetArgString(args, 0);
  const locale_t locale = CaseLocale();
  std::string text;
  text.reserve(std::strlen(s));
  for (const char* p = s; *p != 0;) {
    uint32_t c = UTF8_GetChar(&p);
    if (c <= 0x10FFFF && locale != static_cast<locale_t>(nullptr)) c = MapCaseChar<kUpper>(c, locale);
    if (c == 0) break;  // a lead byte cut off by the terminator
    char bytes[4];
    char* out = bytes;
    UTF8_PutChar(&out, c);
    text.append(bytes, static_cast<size_t>(out - bytes));
  }
  SetText(result, text);
}
STRING_BUILTIN(F_StringLower) { MapCase<false>(result, args); }
STRING_BUILTIN(F_StringUpper) { MapCase<true>(result, args); }
STRING_BUILTIN(F_StringHashToNewline) {
  const char* s = Code_GetArgString(args, 0);
  std::string text;
  text.reserve(std::strlen(s));
  for (const char* p = s; *p != 0; ++p) {
    if (p[0] == '\\' && p[1] == '#') {
      text.push_back('#');
      ++p;
    } else if (*p == '#') {
      text.append("\r\n");
    } else {
      text.push_back(*p);
    }
  }
  SetText(result, text);
}

#undef STRING_BUILTIN

}  // namespace

std::string String_FormatFixed(double x, int32_t total, int32_t decimals) {
  total = total < 0 ? 0 : (total > kStringFormatMaxDigits ? kStringFormatMaxDigits : total);
  decimals = decimals < 0 ? 0 : (decimals > kStringFormatMaxDigits ? kStringFormatMaxDigits : decimals);
  const size_t width = static_cast<size_t>(total) + static_cast<size_t>(decimals) + (decimals > 0 ? 1 : 0);
  // 309 integer digits at most, the sign, the point and the decimals.
  std::string digits(static_cast<size_t>(decimals) + 320, '\0');
  const std::to_chars_result r =
      std::to_chars(digits.data(), digits.data() + digits.size(), x, std::chars_format::fixed, decimals);
  digits.resize(static_cast<size_t>(r.ptr - digits.data()));
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

namespace {

// The next occurrence of from (fromBytes > 0) in [p, end): a jump to the next byte equal to its
// first byte, then a comparison of the rest.
const char* FindNext(const char* p, const char* end, const char* from, size_t fromBytes) {
  while (static_cast<size_t>(end - p) >= fromBytes) {
    p = static_cast<const char*>(std::memchr(p, from[0], static_cast<size_t>(end - p) - fromBytes + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p + 1, from + 1, fromBytes - 1) == 0) return p;
    ++p;
  }
  return nullptr;
}

}  // namespace

void String_SetReplaced(RValue* result, const char* text, size_t textBytes, const char* from, const char* to,
                        bool all) {
  const size_t fromBytes = std::strlen(from);
  const char* end = text + textBytes;
  if (fromBytes == 0) {
    Code_SetString(result, text);
    return;
  }
  // One pass into one growing block, which the new string then owns: the text is never copied twice.
  const size_t toBytes = std::strlen(to);
  size_t capacity = textBytes + (toBytes > fromBytes ? textBytes / 4 : 0) + toBytes + 1;
  char* block = static_cast<char*>(MemoryManager::Alloc(capacity, kSourcePath, __LINE__, false));
  size_t length = 0;
  const auto append = [&](const char* bytes, size_t n) {
    if (length + n + 1 > capacity) {
      while (length + n + 1 > capacity) capacity *= 2;
      block = static_cast<char*>(MemoryManager::Realloc(block, capacity, kSourcePath, __LINE__));
    }
    std::memcpy(block + length, bytes, n);
    length += n;
  };
  const char* copied = text;
  for (const char* p = FindNext(text, end, from, fromBytes); p != nullptr;
       p = all ? FindNext(p + fromBytes, end, from, fromBytes) : nullptr) {
    append(copied, static_cast<size_t>(p - copied));
    append(to, toBytes);
    copied = p + fromBytes;
  }
  append(copied, static_cast<size_t>(end - copied));
  block[length] = 0;
  auto* record = new RefString;
  record->m_Thing = block;
  record->m_refCount = 1;
  record->m_Size = static_cast<int32_t>(length);
  RValue_FreeIfManaged(result);
  result->pRefString = record;
  result->flags = 0;
  result->kind = kKindString;
}

void InitStringFunctions() {
  Function_Add("string", F_String, -1, true);
  Function_Add("string_ext", F_StringExt, 2, true);
  Function_Add("string_format", F_StringFormat, 3, true);
  Function_Add("chr", F_Chr, 1, true);
  Function_Add("ansi_char", F_AnsiChar, 1, true);
  Function_Add("ord", F_Ord, 1, true);
  Function_Add("string_length", F_StringLength, 1, true);
  Function_Add("string_byte_length", F_StringByteLength, 1, true);
  Function_Add("string_byte_at", F_StringByteAt, 2, true);
  Function_Add("string_set_byte_at", F_StringSetByteAt, 3, true);
  Function_Add("string_char_at", F_StringCharAt, 2, true);
  Function_Add("string_ord_at", F_StringOrdAt, 2, true);
  Function_Add("string_copy", F_StringCopy, 3, true);
  Function_Add("string_delete", F_StringDelete, 3, true);
  Function_Add("string_insert", F_StringInsert, 3, true);
  Function_Add("string_pos", F_StringPos, 2, true);
  Function_Add("string_pos_ext", F_StringPosExt, 3, true);
  Function_Add("string_last_pos", F_StringLastPos, 2, true);
  Function_Add("string_last_pos_ext", F_StringLastPosExt, 3, true);
  Function_Add("string_count", F_StringCount, 2, true);
  Function_Add("string_replace", F_StringReplace, 3, true);
  Function_Add("string_replace_all", F_StringReplaceAll, 3, true);
  Function_Add("string_repeat", F_StringRepeat, 2, true);
  Function_Add("string_letters", F_StringLetters, 1, true);
  Function_Add("string_digits", F_StringDigits, 1, true);
  Function_Add("string_lettersdigits", F_StringLettersDigits, 1, true);
  Function_Add("string_lower", F_StringLower, 1, true);
  Function_Add("string_upper", F_StringUpper, 1, true);
  Function_Add("string_hash_to_newline", F_StringHashToNewline, 1, true);
}
