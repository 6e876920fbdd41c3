// Function_StringSplit: concat, join, split, trim, prefix and suffix tests and string_foreach.
#include "library/Array_Support.h"
#include "library/Function_StringSplit.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Frames.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/Memory_Manager.h"
#include "core/Value_Text.h"
#include "library/UTF8_Text.h"

namespace {

using builtins::ArgOrUndefined;
using builtins::SetBool;
using builtins::SetUndefined;

// split's default limit on the number of cuts.
constexpr double kDefaultMaxSplits = 2147483647.0;

// Gives each builtin the same parameter list, so the bodies use result, self, other, argc and args
// without declaring them; it is undefined again after the last builtin.
#define SPLIT_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)


// A string's text is appended directly. Other kinds are written by RValue_AppendText into a buffer
// that starts out null and that this function must free.
void AppendText(std::string* out, const RValue* value) {
  if (RValue_GetKind(value) == kKindString) {
    out->append(RValue_GetStringText(value));
    return;
  }
  char* start = nullptr;
  char* pos = nullptr;
  int32_t capacity = 0;
  RValue_AppendText(&pos, &start, &capacity, value);
  // The length comes from the write position, so the append does not depend on a terminator; a
  // buffer that is still null adds nothing.
  if (start != nullptr) out->append(start, static_cast<size_t>(pos - start));
  MemoryManager::Free(start);
}

// Null stands for "not an array"; the callers turn it into their own error, so this reports
// nothing.
RefDynamicArrayOfRValue* ArrayArg(const RValue* value) {
  return RValue_GetKind(value) == kKindArray ? value->pRefArray : nullptr;
}

// The walked elements of an array argument with its optional offset and length arguments.
template <class Visit>
void WalkRange(RefDynamicArrayOfRValue* array, int32_t argc, RValue* args, int32_t offsetArg, Visit visit) {
  // The range is worked out once, from the length on entry, so elements added by a visit do not
  // lengthen the walk.
  const ArrayWalk walk = Array_RangeArgs(array->GetLength(), argc, args, offsetArg);
  for (int32_t k = 0; k < walk.count; ++k) {
    const int32_t i = walk.At(k);
    // The visit may run script code that shrinks the array: re-check every step.
    if (i >= 0 && i < array->GetLength()) visit(array->GetItem(i));
  }
}

SPLIT_BUILTIN(F_StringConcat) {
  if (argc < 1) {
    SetUndefined(result);
    Code_ReportError("string_concat :: needs at least 1 argument to operate on");
    return;
  }
  std::string text;
  for (int32_t i = 0; i < argc; ++i) AppendText(&text, &args[i]);
  Code_SetString(result, text.c_str());
}
// The array is argument 0, so the optional range starts at argument 1. On an error the result
// stays undefined.
SPLIT_BUILTIN(F_StringConcatExt) {
  SetUndefined(result);
  RefDynamicArrayOfRValue* array = argc > 0 ? ArrayArg(&args[0]) : nullptr;
  if (array == nullptr) {
    Code_ReportError("string_build_ext :: argument 0 is not an array");
    return;
  }
  std::string text;
  WalkRange(array, argc, args, 1, [&](const RValue* v) { AppendText(&text, v); });
  Code_SetString(result, text.c_str());
}

// The texts joined with the delimiter between them.
struct Joiner {
  // Borrowed, not copied: the text must stay valid until the last Add.
  const char* delimiter;
  std::string text;
  // A flag rather than a test for empty text, because a first value with no text still needs a
  // delimiter after it: "" and "a" joined with "," give ",a".
  bool first = true;
  void Add(const RValue* v) {
    if (!first) text.append(delimiter);
    first = false;
    AppendText(&text, v);
  }
};
// A delimiter with no values, or no arguments at all, gives the empty string and no error.
SPLIT_BUILTIN(F_StringJoin) {
  if (argc < 2) {
    Code_SetString(result, "");
    return;
  }
  Joiner join{Code_GetArgString(args, 0), {}};
  for (int32_t i = 1; i < argc; ++i) join.Add(&args[i]);
  Code_SetString(result, join.text.c_str());
}
SPLIT_BUILTIN(F_StringJoinExt) {
  if (argc < 2) {
    Code_SetString(result, "");
    return;
  }
  SetUndefined(result);
  RefDynamicArrayOfRValue* array = ArrayArg(&args[1]);
  if (array == nullptr) {
    Code_ReportError("string_build_ext :: argument 1 is not an array");
    return;
  }
  Joiner join{Code_GetArgString(args, 0), {}};
  WalkRange(array, argc, args, 2, [&](const RValue* v) { join.Add(v); });
  Code_SetString(result, join.text.c_str());
}

// The result array of split: a new array owned by the current self, filled with the pieces.
void SetPieces(RValue* result, const std::vector<std::string>& pieces) {
  SetUndefined(result);
  RValue_MakeResultArray(result);
  RefDynamicArrayOfRValue* array = result->pRefArray;
  // Grown to the final size in one step, so that GetItem below finds an element for each piece.
  if (!array->Grow(static_cast<int64_t>(pieces.size()))) return;  // refused: the array stays empty
  for (size_t i = 0; i < pieces.size(); ++i) Code_SetString(array->GetItem(static_cast<int32_t>(i)), pieces[i].c_str());
}

// Cuts text wherever one of the delimiters matches (tried in order; empty ones and ones longer than
// the rest are skipped). Ends at the first position where no delimiter fits any more.
std::vector<std::string> Split(const char* text, const std::vector<std::string>& delimiters, bool removeEmpty,
                               double maxSplits) {
  std::vector<std::string> pieces;
  const char* end = text + std::strlen(text);
  const char* cut = text;
  const char* p = text;
  // Counted as a double to compare directly with the script's number: a limit of 1.5 still allows
  // two cuts, since 0 and 1 are below it and 2 is not.
  double splits = 0;
  while (splits < maxSplits) {
    const size_t remaining = static_cast<size_t>(end - p);
    bool anyFits = false;
    const std::string* matched = nullptr;
    for (const std::string& d : delimiters) {
      // An empty delimiter would match without moving p and use up the cuts. The size test also
      // keeps memcmp inside the text.
      if (d.empty() || d.size() > remaining) continue;
      anyFits = true;
      // The first delimiter in list order wins, not the longest: "xaby" split by "a" then "ab"
      // gives "x" and "by".
      if (std::memcmp(p, d.data(), d.size()) == 0) {
        matched = &d;
        break;
      }
    }
    // This also ends the loop at the end of the text, where nothing remains and even a one-byte
    // delimiter is too long. With an empty list it stops at once and the text stays whole.
    if (!anyFits) break;
    if (matched != nullptr) {
      // Dropping an empty piece still counts as a cut. With removeEmpty, "a,,b" split by "," gives
      // "a" and ",b" at a limit of 1, and "a" and "b" at a limit of 2.
      if (!(removeEmpty && p == cut)) pieces.emplace_back(cut, static_cast<size_t>(p - cut));
      p += matched->size();
      cut = p;
      splits += 1;
    } else {
      // Moves by whole characters, so a match is not tried from the middle of a multi-byte one.
      p = UTF8_Next(p);
    }
  }
  // The rest after the last cut is a piece too: "a," gives "a" and "". An empty text gives one
  // empty piece, or none with removeEmpty.
  if (!(removeEmpty && cut == end)) pieces.emplace_back(cut, static_cast<size_t>(end - cut));
  return pieces;
}

void SplitBuiltin(RValue* result, int32_t argc, RValue* args, const std::vector<std::string>& delimiters) {
  const char* text = Code_GetArgString(args, 0);
  const bool removeEmpty = argc > 2 ? Code_GetArgBool(args, 2) : false;
  const double maxSplits = argc > 3 ? Code_GetArgReal(args, 3) : kDefaultMaxSplits;
  // Written as a negation so that NaN takes this path as well. The text comes back as the single
  // piece, even if it is empty and removeEmpty is set.
  if (!(maxSplits > 0)) {
    SetPieces(result, {text});
    return;
  }
  SetPieces(result, Split(text, delimiters, removeEmpty, maxSplits));
}

SPLIT_BUILTIN(F_StringSplit) {
  const std::string delimiter = Code_GetArgString(args, 1);
  // Nothing to cut by: the whole text becomes the only piece, and the removeEmpty and limit
  // arguments are not read.
  if (delimiter.empty()) {
    SetPieces(result, {Code_GetArgString(args, 0)});
    return;
  }
  SplitBuiltin(result, argc, args, {delimiter});
}
// Delimiters may be of other kinds than string, since AppendText converts each element. A
// non-array argument gives an empty array as well as the error.
SPLIT_BUILTIN(F_StringSplitExt) {
  RefDynamicArrayOfRValue* array = ArrayArg(&args[1]);
  if (array == nullptr) {
    SetPieces(result, {});
    Code_ReportError("string_split_ext :: argument 1 is not an array");
    return;
  }
  std::vector<std::string> delimiters;
  for (int32_t i = 0; i < array->GetLength(); ++i) {
    std::string d;
    AppendText(&d, array->GetItem(i));
    delimiters.push_back(std::move(d));
  }
  SplitBuiltin(result, argc, args, delimiters);
}

// Trimming: [begin, end) of the text shrinks from either side.
enum TrimSides { kTrimStart = 1, kTrimEnd = 2, kTrimBoth = 3 };

void TrimWhitespace(const char** begin, const char** end, int sides) {
  if (sides & kTrimStart)
    while (*begin < *end && UTF8_IsWhitespace(*begin)) *begin = UTF8_Next(*begin);
  // Characters are stepped forward only, so the end is found by scanning from the start. For "a b
  // " keep moves to 1, then 3, and the last two spaces fall away; if all is white space, keep
  // stays at begin and the range is empty.
  if (sides & kTrimEnd) {
    const char* keep = *begin;  // end of the last character that is not white space
    for (const char* p = *begin; p < *end; p = UTF8_Next(p))
      if (!UTF8_IsWhitespace(p)) keep = UTF8_Next(p);
    *end = keep;
  }
}

// An empty affix matches without consuming anything, so it is skipped rather than matched forever.
void TrimAffixes(const char** begin, const char** end, int sides, const std::vector<std::string>& affixes) {
  if (sides & kTrimStart) {
    // Each removal restarts the list, because it can expose an affix that was already tried: with
    // "ab" and "c", "cabx" loses "c", then "ab", leaving "x".
    for (bool moved = true; moved;) {
      moved = false;
      for (const std::string& a : affixes) {
        if (a.empty() || a.size() > static_cast<size_t>(*end - *begin)) continue;
        if (std::memcmp(*begin, a.data(), a.size()) == 0) {
          *begin += a.size();
          moved = true;
          break;
        }
      }
    }
  }
  // Works on what the start pass left, so the two sides cannot cross: "aaa" trimmed of "aa" on
  // both sides loses one "aa" and keeps "a".
  if (sides & kTrimEnd) {
    for (bool moved = true; moved;) {
      moved = false;
      for (const std::string& a : affixes) {
        if (a.empty() || a.size() > static_cast<size_t>(*end - *begin)) continue;
        if (std::memcmp(*end - a.size(), a.data(), a.size()) == 0) {
          *end -= a.size();
          moved = true;
          break;
        }
      }
    }
  }
}

void Trim(RValue* result, int32_t argc, RValue* args, int sides, const char* name, const char* countError) {
  // Set first, so that each error return below leaves undefined.
  SetUndefined(result);
  if (argc != 1 && argc != 2) {
    Code_ReportError("%s", countError);
    return;
  }
  const char* text = Code_GetArgString(args, 0);
  const char* begin = text;
  const char* end = text + std::strlen(text);
  if (argc == 1) {
    TrimWhitespace(&begin, &end, sides);
  } else {
    RefDynamicArrayOfRValue* array = Code_GetArgArray(args, 1, false);
    if (array == nullptr) return;  // the reader reported it
    std::vector<std::string> affixes;
    for (int32_t i = 0; i < array->GetLength(); ++i) {
      const RValue* a = array->GetItem(i);
      // Unlike the delimiters of split, affixes are not converted: one element that is not a
      // string rejects the whole call.
      if (RValue_GetKind(a) != kKindString) {
        Code_ReportError("%s :: argument1 should be an array of strings", name);
        return;
      }
      affixes.emplace_back(RValue_GetStringText(a));
    }
    TrimAffixes(&begin, &end, sides, affixes);
  }
  // The range has no terminator at its end, so it is copied into a string before being passed on
  // as C text.
  Code_SetString(result, std::string(begin, static_cast<size_t>(end - begin)).c_str());
}
SPLIT_BUILTIN(F_StringTrim) {
  Trim(result, argc, args, kTrimBoth, "string_trim", "string_trim :: function expects either 1 or 2 arguments");
}
SPLIT_BUILTIN(F_StringTrimStart) {
  Trim(result, argc, args, kTrimStart, "string_trim_start",
       "string_trim_start:: function expects either 1 or 2 arguments");
}
SPLIT_BUILTIN(F_StringTrimEnd) {
  Trim(result, argc, args, kTrimEnd, "string_trim_end", "string_trim_end :: function expects either 1 or 2 arguments");
}
SPLIT_BUILTIN(F_StringStartsWith) {
  const char* s = Code_GetArgString(args, 0);
  const char* prefix = Code_GetArgString(args, 1);
  const size_t n = std::strlen(s), k = std::strlen(prefix);
  // The length test must come first, or memcmp could read past s. An empty prefix matches any
  // text.
  SetBool(result, k <= n && std::memcmp(s, prefix, k) == 0);
}
SPLIT_BUILTIN(F_StringEndsWith) {
  const char* s = Code_GetArgString(args, 0);
  const char* suffix = Code_GetArgString(args, 1);
  const size_t n = std::strlen(s), k = std::strlen(suffix);
  // With k above n, s + n - k would point before the text, so the length test guards the address
  // too.
  SetBool(result, k <= n && std::memcmp(s + n - k, suffix, k) == 0);
}

// Calls f(character, position); false when the callee threw.
bool CallForCharacter(CInstance* self, CInstance* other, const RValue* callable, const char* p, int32_t bytes,
                      int64_t position) {
  RValue call[2];
  Code_InitString(&call[0], std::string(p, static_cast<size_t>(bytes)).c_str());
  RValue_InitReal(&call[1], static_cast<double>(position));
  RValue scratch;
  RValue_InitUndefined(&scratch);
  // Frees the character string and the callee's return value on leaving, whether or not the call
  // threw. The position is a plain number and needs no release.
  struct Release {
    RValue* values;
    RValue* scratch;
    ~Release() {
      RValue_FreeIfManaged(&values[0]);
      RValue_FreeIfManaged(scratch);
    }
  } release{call, &scratch};
  return Code_CallMethodValue(AsObject(self), AsObject(other), &scratch, callable, 2, call) != kCallThrowing;
}

SPLIT_BUILTIN(F_StringForeach) {
  SetUndefined(result);
  const char* text = Code_GetArgString(args, 0);
  const RValue* callable = Code_GetArgCallable(args, 1, self, other);
  if (callable == nullptr) return;
  const int64_t n = UTF8_Length(text);
  int64_t pos = argc > 2 ? static_cast<int64_t>(Code_GetArgReal(args, 2)) : 1;
  const double length = argc > 3 ? Code_GetArgReal(args, 3) : static_cast<double>(n);
  // Positions count from 1, and 0 is left alone, so 0 and 1 both mean the first character.
  if (pos > 0) pos -= 1;
  // The zero-based start, clamped to 0..n; negative positions count from the end. With n = 5,
  // position 2 gives 1, -2 gives 3, 9 gives 5 and -9 gives 0.
  const int64_t s = pos >= 0 ? (pos < n ? pos : n) : (pos + n > 0 ? pos + n : 0);
  const bool forward = length >= 0;
  // Going backward the start character itself is included, hence s + 1. With n = 5 and position 4,
  // s is 3: length 10 visits positions 4 and 5, while -10 visits 4, 3, 2 and 1.
  const double available = forward ? static_cast<double>(n - s) : static_cast<double>(s + 1);
  const double wanted = std::fabs(length);
  // Clamped while still a double, so a huge length is cut down before the conversion to an
  // integer.
  const int64_t count = static_cast<int64_t>(wanted < available ? wanted : available);
  if (count <= 0) return;
  if (forward) {
    const char* p = text;
    for (int64_t i = 0; i < s; ++i) p = UTF8_Next(p);
    for (int64_t k = 0; k < count && *p != 0; ++k) {
      const int32_t bytes = UTF8_CharBytes(p);
      // A throwing callback ends the walk at once. What the callback returns is dropped, so it
      // cannot stop the walk that way.
      if (!CallForCharacter(self, other, callable, p, bytes, s + 1 + k)) return;
      p += bytes;
    }
    return;
  }
  // Backward: the character starts up to and including s, then visited from s down.
  std::vector<const char*> starts;
  // UTF8_Next only goes forward, so the starts are gathered first and then taken from the back.
  const char* p = text;
  for (int64_t i = 0; i <= s && *p != 0; ++i) {
    starts.push_back(p);
    p = UTF8_Next(p);
  }
  for (int64_t k = 0; k < count && !starts.empty(); ++k) {
    const char* at = starts.back();
    starts.pop_back();
    if (!CallForCharacter(self, other, callable, at, UTF8_CharBytes(at), s + 1 - k)) return;
  }
}

#undef SPLIT_BUILTIN

}  // namespace

// The builtins have internal linkage, so scripts reach them only through the names registered
// here.
void InitStringSplitFunctions() {
  Function_Add("string_concat", F_StringConcat, -1, true);
  Function_Add("string_concat_ext", F_StringConcatExt, -1, true);
  Function_Add("string_join", F_StringJoin, -1, true);
  Function_Add("string_join_ext", F_StringJoinExt, -1, true);
  Function_Add("string_split", F_StringSplit, -1, true);
  Function_Add("string_split_ext", F_StringSplitExt, -1, true);
  Function_Add("string_trim", F_StringTrim, 1, true);
  Function_Add("string_trim_start", F_StringTrimStart, 1, true);
  Function_Add("string_trim_end", F_StringTrimEnd, 1, true);
  Function_Add("string_starts_with", F_StringStartsWith, 2, true);
  Function_Add("string_ends_with", F_StringEndsWith, 2, true);
  Function_Add("string_foreach", F_StringForeach, -1, true);
}
