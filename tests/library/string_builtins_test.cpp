// The string builtins and the UTF-8 routines under them: exact texts of every row's edge cases,
// placeholders, fixed-point formatting, positions, searches and replacement, case mapping, the
// reported errors, and truncated sequences that must never be read past.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <string>
#include <vector>

#include "library/Function_String.h"
#include "library/UTF8_Text.h"
#include "struct_builtins_fixture.h"

namespace {

using script::Value;
using testing_core::ErrorOf;

class StringBuiltinsTest : public testing_library::StructBuiltinsTest {
 protected:
  // Looks the builtin up by name and calls it through Code_CallBuiltin, with the fixture's caller_
  // passed twice. The arguments go in as pointers to the caller's values, so the vector must stay
  // alive and unchanged until the call returns.
  Value CallNamed(const char* name, const std::vector<Value>& args) {
    // A name that isn't found only records a failure here. The call below still goes ahead.
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<const RValue*> pointers;
    for (const Value& a : args) pointers.push_back(a.Raw());
    Value result = Value::Undefined();
    Code_CallBuiltin(caller_, caller_, result.Raw(), static_cast<int32_t>(pointers.size()), id,
                     const_cast<RValue**>(pointers.data()));
    return result;
  }
  // Builds the failure label from the name and each argument in brackets, such as "string_copy
  // [hello] [4] [10]", so a failing table row can be recognised.
  static std::string Describe(const char* name, const std::vector<Value>& args) {
    std::string what = name;
    for (const Value& a : args) what += " [" + Text(a) + "]";
    return what;
  }
};

TEST_F(StringBuiltinsTest, TextResults) {
  // Several rows follow one rule. The width of string_format counts the places before the point,
  // so 3.14159 with 4 and 2 fills 4 + 1 + 2 = 7 characters, "   3.14". Byte values keep their low
  // 8 bits: 0x141 becomes 0x41, "A", and 0x158 becomes 0x58, "X". Replacement goes from left to
  // right without overlap, so "aaa" with "aa" replaced by "b" gives "ba".
  struct Case {
    const char* name;
    std::vector<Value> args;
    // Positions count from 1, and the builtins differ on those out of range. string_copy takes 0
    // as the start, string_delete leaves the text alone at 0, and string_insert puts -1 at the
    // front and 99 at the end.
    std::string expected;
  } cases[] = {
      {"string", {Value("Score: {0}/{1}"), 5, 10}, "Score: 5/10"},
      {"string", {Value("{0}{0}"), Value("ab")}, "abab"},
      {"string", {Value("{2}"), 1}, "{2}"},
      {"string", {0.5}, "0.50"},
      {"string", {3}, "3"},
      {"string", {12, 13}, "12"},
      {"string", {Value("{0}")}, "{0}"},
      {"string", {Value("plain")}, "plain"},
      {"string", {Value("")}, ""},
      {"string", {-0.0}, "0"},
      {"string", {1e20}, "100000000000000000000.00"},
      {"string", {-2.5}, "-2.50"},
      {"string", {std::nan("")}, "NaN"},
      {"string_format", {3.14159, 4, 2}, "   3.14"},
      {"string_format", {-1, 1, 0}, "-1"},
      {"string_format", {12.345, 3, 1}, " 12.3"},
      {"string_format", {7, 0, 0}, "7"},
      {"string_format", {1.5, 0, 3}, "1.500"},
      {"string_format", {2.5, 1, 0}, "2"},  // printf's rounding of the exact binary value
      {"string_format", {1e20, -5, -5}, "100000000000000000000"},
      {"string_format", {Value("text"), 10, 2}, "text"},
      {"chr", {0x20AC}, "\xE2\x82\xAC"},
      {"chr", {0x1F600}, "\xF0\x9F\x98\x80"},
      {"chr", {0}, ""},
      {"ansi_char", {256}, ""},
      {"ansi_char", {0x141}, "A"},
      {"string_char_at", {Value("h\xC3\xA9llo"), 2}, "\xC3\xA9"},
      {"string_char_at", {Value("abc"), -3}, "a"},
      {"string_char_at", {Value("abc"), 4}, ""},
      {"string_copy", {Value("hello"), 0, 2}, "he"},
      {"string_copy", {Value("hello"), 4, 10}, "lo"},
      {"string_copy", {Value("hello"), 9, 1}, ""},
      {"string_copy", {Value("h\xC3\xA9llo"), 2, 2}, "\xC3\xA9l"},
      {"string_delete", {Value("hello"), 2, 3}, "ho"},
      {"string_delete", {Value("hello"), 0, 3}, "hello"},
      {"string_delete", {Value("hello"), 4, 99}, "hel"},
      {"string_insert", {Value("XY"), Value("abc"), 99}, "abcXY"},
      {"string_insert", {Value("XY"), Value("abc"), -1}, "XYabc"},
      {"string_insert", {Value("\xC3\xA9"), Value("ab"), 2}, "a\xC3\xA9" "b"},
      {"string_replace", {Value("a.b.c"), Value("."), Value("--")}, "a--b.c"},
      {"string_replace_all", {Value("aaa"), Value("aa"), Value("b")}, "ba"},
      {"string_replace_all", {Value("a.b.c"), Value("."), Value("")}, "abc"},
      {"string_replace_all", {Value("abc"), Value(""), Value("x")}, "abc"},
      {"string_repeat", {Value("ab"), 3}, "ababab"},
      {"string_repeat", {Value("ab"), -1}, ""},
      {"string_letters", {Value("a1-B\xC3\xA9z")}, "aBz"},
      {"string_digits", {Value("a1-2\xC3\xA9" "3")}, "123"},
      {"string_lettersdigits", {Value("a1-B_")}, "a1B"},
      {"string_lower", {Value("ABC \xC3\x89T\xC3\x89")}, "abc \xC3\xA9t\xC3\xA9"},
      {"string_upper", {Value("r\xC3\xA9sum\xC3\xA9 \xD0\xB4")}, "R\xC3\x89SUM\xC3\x89 \xD0\x94"},
      {"string_hash_to_newline", {Value("a#b\\#c")}, "a\r\nb#c"},
      {"string_set_byte_at", {Value("abc"), 2, 0x158}, "aXc"},
      {"string_set_byte_at", {Value("abc"), 2, 0}, "a"},
      {"string_concat", {1, Value("a"), 2.5}, "1a2.50"},
      {"string_join", {Value(", "), 1, 2, 3}, "1, 2, 3"},
      {"string_join", {Value("-")}, ""},
      {"string_trim", {Value("  x\t\xC2\xA0")}, "x"},
      {"string_trim", {Value(" \xE3\x80\x80 ")}, ""},
      {"string_trim_start", {Value(" \x01x ")}, "\x01x "},
      {"string_trim_end", {Value(" x \r\n")}, " x"},
  };
  for (const Case& c : cases) {
    const Value result = CallNamed(c.name, c.args);
    // A result of another kind ends the test before its text is read.
    ASSERT_EQ(result.Kind(), kKindString) << Describe(c.name, c.args);
    EXPECT_EQ(std::string(result.Text()), c.expected) << Describe(c.name, c.args);
  }
}

TEST_F(StringBuiltinsTest, NumberResults) {
  // Positions and lengths count characters unless the name says byte: "lo" in "h\xC3\xA9llo" is at
  // 4, although it starts at the fifth byte. string_byte_at clamps its index, so 0 reads 'a' and
  // 99 reads 'c' in "abc". string_ord_at clamps only at the low end: 4, just past the end, gives
  // 0, and 5 gives -1.
  struct Case {
    const char* name;
    std::vector<Value> args;
    // string_count, unlike replacement, counts overlapping matches, so "aa" occurs twice in "aaa".
    // An empty search text counts once per character there, and string_pos finds it at 1. The _ext
    // searches include their start position, treat 0 as 1 and find nothing from -1.
    double expected;
  } cases[] = {
      {"ord", {Value("\xE2\x82\xAC!")}, 0x20AC},
      {"ord", {Value("")}, 0},
      {"string_length", {Value("h\xC3\xA9llo")}, 5},
      {"string_length", {123}, 3},
      {"string_byte_length", {Value("h\xC3\xA9llo")}, 6},
      {"string_byte_at", {Value("abc"), 0}, 'a'},
      {"string_byte_at", {Value("abc"), 99}, 'c'},
      {"string_byte_at", {Value("\xC3\xA9"), 2}, 0xA9},
      {"string_byte_at", {Value(""), 1}, 0},
      {"string_ord_at", {Value("abc"), 4}, 0},
      {"string_ord_at", {Value("abc"), 5}, -1},
      {"string_ord_at", {Value("a\xC3\xA9"), 2}, 0xE9},
      {"string_ord_at", {Value("abc"), -7}, 'a'},
      {"string_pos", {Value(""), Value("abc")}, 1},
      {"string_pos", {Value("lo"), Value("hello")}, 4},
      {"string_pos", {Value("lo"), Value("h\xC3\xA9llo")}, 4},
      {"string_pos", {Value("hello!"), Value("hello")}, 0},
      {"string_pos_ext", {Value("l"), Value("hello"), 4}, 4},
      {"string_pos_ext", {Value("l"), Value("hello"), 5}, 0},
      {"string_pos_ext", {Value("h"), Value("hello"), 0}, 1},
      {"string_pos_ext", {Value("h"), Value("hello"), -1}, 0},
      {"string_last_pos", {Value("l"), Value("hello")}, 4},
      {"string_last_pos", {Value("l"), Value("\xC3\xA9l\xC3\xA9l")}, 4},
      {"string_last_pos", {Value("x"), Value("hello")}, 0},
      {"string_last_pos_ext", {Value("l"), Value("hello"), 3}, 3},
      {"string_last_pos_ext", {Value("o"), Value("hello"), 99}, 5},
      {"string_last_pos_ext", {Value("h"), Value("hello"), 0}, 1},
      {"string_last_pos_ext", {Value("l"), Value("hello"), -1}, 0},
      {"string_count", {Value("aa"), Value("aaa")}, 2},
      {"string_count", {Value(""), Value("ab")}, 2},
      {"string_count", {Value("\xC3\xA9"), Value("\xC3\xA9x\xC3\xA9")}, 2},
  };
  for (const Case& c : cases) {
    const Value result = CallNamed(c.name, c.args);
    // The kind is checked apart from the value, because a bool would also read as a real, as the
    // loop below does.
    ASSERT_EQ(result.Kind(), kKindNumber) << Describe(c.name, c.args);
    EXPECT_EQ(result.Real(), c.expected) << Describe(c.name, c.args);
  }
  // The third member is the prefix or the suffix, depending on the function. An empty one matches,
  // and one longer than the text must give false, even for "a" against "abc".
  for (const auto& [name, text, prefix, expected] : std::vector<std::tuple<const char*, const char*, const char*, bool>>{
           {"string_starts_with", "abc", "", true},
           {"string_starts_with", "abc", "ab", true},
           {"string_starts_with", "abc", "abcd", false},
           {"string_ends_with", "a", "abc", false},
           {"string_ends_with", "abc", "bc", true},
           {"string_ends_with", "abc", "", true}}) {
    const Value result = CallNamed(name, {Value(text), Value(prefix)});
    EXPECT_EQ(result.Kind(), kKindBool) << name;
    EXPECT_EQ(result.Real() != 0, expected) << name << " " << text << " " << prefix;
  }
}

TEST_F(StringBuiltinsTest, StringExtFillsFromAnArrayAndChecksItsArguments) {
  // Placeholders pick array elements by index from 0 in whatever order they appear, and numbers
  // are formatted as string does: 2 as "2", 0.25 as "0.25".
  EXPECT_STREQ(CallNamed("string_ext", {Value("{1}-{0}-{2}"), Array({Value("a"), 2, 0.25})}).Text(), "2-a-0.25");
  // With no element 0 to insert, the placeholder stays in the text as it is.
  EXPECT_STREQ(CallNamed("string_ext", {Value("{0}"), Array({})}).Text(), "{0}");
  EXPECT_EQ(ErrorOf([&] { CallNamed("string_ext", {5, Array({})}); }), "string_ext :: argument 0 is not a string");
  EXPECT_EQ(ErrorOf([&] { CallNamed("string_ext", {Value("{0}"), 5}); }), "string_ext :: argument 1 is not an array");
  // With errors suppressed the call returns, and its result must be undefined. The flag is set
  // last, because the checks above need the errors to be raised.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(CallNamed("string_ext", {Value("{0}"), 5}).Kind(), kKindUndefined);
}

TEST_F(StringBuiltinsTest, SetByteBeyondTheEndIsReportedAndLeavesACopy) {
  // The valid positions in "abc" are 1 to 3. 0 and 4 are the nearest ones outside, and unlike in
  // string_byte_at they are not clamped.
  for (int pos : {0, 4, -2})
    EXPECT_EQ(ErrorOf([&] { CallNamed("string_set_byte_at", {Value("abc"), pos, 65}); }),
              "string_set_byte_at : index beyond end of string")
        << pos;
  g_bErrorsSuppressed = true;
  // When the error is suppressed, the result is the text without the change, not undefined as in
  // string_ext.
  EXPECT_STREQ(CallNamed("string_set_byte_at", {Value("abc"), 9, 65}).Text(), "abc");
}

TEST_F(StringBuiltinsTest, FormatOfHugeWidthsIsBoundedNotCut) {
  const std::string wide = String_FormatFixed(1.0, 300, 300);
  // 300 places before the point, the point and 300 decimals make 601 characters.
  EXPECT_EQ(wide.size(), 601u) << "wider than the old 256-byte buffer, whole";
  EXPECT_EQ(wide.substr(wide.size() - 3), "000");
  // The sign of a negative zero is kept here, while the string builtin turns -0.0 into "0".
  EXPECT_EQ(String_FormatFixed(-0.0, 0, 1), "-0.0");
  EXPECT_EQ(String_FormatFixed(std::nan(""), 5, 0), "  nan");
  // Both counts are cut to kStringFormatMaxDigits, and the 1 added is the decimal point.
  EXPECT_EQ(String_FormatFixed(1, 1 << 30, 1 << 30).size(),
            2u * kStringFormatMaxDigits + 1) << "limits keep a script from asking for gigabytes";
}

TEST_F(StringBuiltinsTest, Utf8RoutinesDecodeEncodeAndCompare) {
  const char euro[] = "\xE2\x82\xAC";
  const char* cursor = euro;
  EXPECT_EQ(UTF8_GetChar(&cursor), 0x20ACu);
  // UTF8_GetChar moves the cursor past the bytes it decoded, three for this character.
  EXPECT_EQ(cursor, euro + 3);
  struct Encoding {
    uint32_t code;
    std::string bytes;
  } encodings[] = {{0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"},
                   {0xD800, "\xED\xA0\x80"}};  // surrogates are encoded by the same rule
  for (const Encoding& e : encodings) {
    // Four bytes hold the longest encoding in the table. No terminator is expected from
    // UTF8_PutChar, so the length comes from how far p moved.
    char out[4];
    char* p = out;
    UTF8_PutChar(&p, e.code);
    EXPECT_EQ(std::string(out, static_cast<size_t>(p - out)), e.bytes) << e.code;
    EXPECT_EQ(UTF8_PeekChar(e.bytes.c_str()), e.code);
  }
  // The stepping rule: stray continuation bytes 0x80-0x9F step two, 0xA0-0xBF three.
  EXPECT_EQ(UTF8_SequenceLength(0x85), 2);
  EXPECT_EQ(UTF8_SequenceLength(0xB0), 3);
  // 0xF7 is the last byte here that steps four. 0xF8 falls back to three.
  EXPECT_EQ(UTF8_SequenceLength(0xF8), 3);
  EXPECT_EQ(UTF8_SequenceLength(0xF7), 4);

  EXPECT_EQ(UTF8_Length("h\xC3\xA9llo"), 5);
  EXPECT_EQ(UTF8_Length(""), 0);
  // Only bytes that are not continuation bytes are counted, so a text made of nothing else has
  // length 0.
  EXPECT_EQ(UTF8_Length("\x80\x81\xBF"), 0);
  // Every alignment and length around the 8-byte words agrees with a byte count.
  std::string long_text;
  // Mixing three-byte and one-byte characters puts sequence boundaries at changing offsets within
  // a word. The 14 euro signs and 26 letters make 68 bytes.
  for (int i = 0; i < 40; ++i) long_text += (i % 3 == 0) ? "\xE2\x82\xAC" : "a";
  for (size_t start = 0; start < 9; ++start)
    for (size_t n = 0; start + n <= long_text.size(); ++n) {
      // The cut ignores character boundaries, so a piece can begin or end inside a sequence.
      // Leading continuation bytes must then add nothing to the length.
      const std::string piece = long_text.substr(start, n);
      int64_t expected = 0;
      // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them
      // alone.
      for (unsigned char c : piece) expected += (c & 0xC0) != 0x80;
      ASSERT_EQ(UTF8_Length(piece.c_str()), expected) << start << " " << n;
    }

  const char* path = "a/b\\c";
  // The last match of either character counts: the slash is at 1, the backslash at 3.
  EXPECT_EQ(UTF8_FindLastOf(path, '/', '\\'), path + 3);
  EXPECT_EQ(UTF8_FindLastOf("abc", '/', '\\'), nullptr);
  const char* accented = "\xC3\xA9/\xC3\xA9";
  // The result is a byte pointer, so the two-byte letter in front puts the slash at offset 2, not
  // 1.
  EXPECT_EQ(UTF8_FindLastOf(accented, '/', '/'), accented + 2);
  EXPECT_EQ(UTF8_FindLastOf(path, 0, 0), path + 5) << "the terminator matches a character 0";

  EXPECT_EQ(UTF8_StrICmp("ABC", "abc"), 0);
  // Case is ignored beyond ASCII too: these are U+00C9 and U+00E9.
  EXPECT_EQ(UTF8_StrICmp("\xC3\x89", "\xC3\xA9"), 0);
  EXPECT_LT(UTF8_StrICmp("abc", "abd"), 0);
  EXPECT_EQ(UTF8_StrNCmp("abc", "abd", 2), 0);
  // The result is the difference of the first unequal characters, not merely its sign.
  EXPECT_EQ(UTF8_StrNCmp("abc", "abd", 3), 'c' - 'd');
  EXPECT_EQ(UTF8_StrNCmp("xbc", "abd", 0), 'x' - 'a') << "a count of 0 compares the first pair";
  EXPECT_EQ(UTF8_StrNCmp("ab", "ab", 10), 0);
  // Whole characters are compared, 0x20AC with 0x20AD. The count of 5 is more than either text
  // holds, and the comparison must not depend on it.
  EXPECT_EQ(UTF8_StrNCmp("\xE2\x82\xAC", "\xE2\x82\xAD", 5), -1);

  for (uint32_t c : {0x09u, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x180Eu, 0x2000u, 0x200Du, 0x2028u, 0x2029u,
                     0x202Fu, 0x205Fu, 0x2060u, 0x3000u, 0xFEFFu})
    EXPECT_TRUE(UTF8_IsWhitespaceCode(c)) << std::hex << c;
  // 0x08 and 0x0E lie just outside the range of control characters from tab to carriage return,
  // and 0x200E lies just after the accepted 0x200D.
  for (uint32_t c : {0x00u, 0x08u, 0x0Eu, 0x1Fu, 0x200Eu, 0x41u}) EXPECT_FALSE(UTF8_IsWhitespaceCode(c)) << std::hex << c;
  EXPECT_TRUE(UTF8_IsWhitespace("\xE3\x80\x80"));
}

TEST_F(StringBuiltinsTest, TruncatedSequencesStopAtTheTerminator) {
  // Lead bytes that announce more continuation bytes than the text holds, as the last character.
  const std::vector<std::string> truncated = {"ab\xC3", "ab\xE2\x82", "ab\xF0\x9F\x98", "\xF0", "a\xE2"};
  for (const std::string& t : truncated) {
    // At the terminator a character has no bytes, so a loop that advances by this count stays
    // where it is.
    EXPECT_EQ(UTF8_CharBytes(t.c_str() + t.size()), 0);
    const char* p = t.c_str();
    int steps = 0;
    // The step limit ends the loop if UTF8_Next ever fails to advance. The longest text has 5
    // bytes, so a correct walk never reaches 10.
    while (*p != 0 && steps < 10) {
      p = UTF8_Next(p);
      ++steps;
    }
    EXPECT_EQ(p, t.c_str() + t.size()) << "the walk ends on the terminator";
    // Through the builtins: every walk stays inside the text.
    const Value text(t.c_str());
    // The position is far past the end, so the builtin has to walk over the incomplete character
    // and then find nothing.
    EXPECT_EQ(CallNamed("string_char_at", {text, 99}).Text(), std::string());
    // The incomplete bytes are copied as they are, neither dropped nor completed.
    EXPECT_EQ(CallNamed("string_copy", {text, 1, 99}).Text(), t);
    EXPECT_EQ(CallNamed("string_count", {Value("z"), text}).Real(), 0);
    EXPECT_EQ(CallNamed("string_delete", {text, 99, 1}).Text(), t);
    EXPECT_EQ(CallNamed("string_trim", {text}).Text(), t);
    // The results of the next four calls are not compared. They are made only to run these walks
    // over a text that ends in the middle of a character.
    CallNamed("string_upper", {text});
    CallNamed("string_letters", {text});
    // The separator is a lone continuation byte, which also occurs inside one of the texts,
    // "ab\xE2\x82".
    CallNamed("string_split", {text, Value("\x82")});
    CallNamed("string_ord_at", {text, 3});
  }
  // The bytes after the first 0 are bait: a cursor that advanced by the three bytes the lead
  // announces would land on the first 'X'. The value is 0x2 << 12 plus 0x02 << 6 plus 0, which is
  // 0x2080.
  const char cut[] = {'\xE2', '\x82', 0, 'X', 'X', 0};
  EXPECT_EQ(UTF8_PeekChar(cut), 0x2080u) << "missing continuation bytes count as 0";
  const char* cursor = cut;
  UTF8_GetChar(&cursor);
  EXPECT_EQ(cursor, cut + 2) << "the cursor stops at the terminator";
}

// Case mapping is the C library's in a UTF-8 locale: a character it classifies as lower case takes
// towupper's mapping in string_upper (upper case and towlower in string_lower), every other character
// stays; so "ß" has no upper case (a case table of its own gave it "ẞ").
TEST_F(StringBuiltinsTest, CaseMappingFollowsTheCLibraryOverEveryCodePoint) {
  // These rows fix single mappings with known results, independent of the sweep below, which
  // computes its expectations with the C library.
  const struct {
    const char* name;
    const char* text;
    const char* mapped;
  } rows[] = {
      {"string_upper", "stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},
      {"string_lower", "STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e"},
      {"string_upper", "\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},                     // both sigmas
      {"string_lower", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                     // no final form
      {"string_lower", "\xC4\xB0", "i"},                                            // dotted capital I
      {"string_upper", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},                     // beyond U+FFFF
      {"string_upper", "\xC7\x85", "\xC7\x84"},                                     // a title-case letter
      {"string_upper", "a1 _\xE2\x82\xAC", "A1 _\xE2\x82\xAC"},                     // no case, kept
  };
  for (const auto& row : rows)
    EXPECT_EQ(CallNamed(row.name, {Value(row.text)}).Text(), std::string(row.mapped)) << row.name << " " << row.text;

  // Every code point, in runs, against the C library in C.UTF-8 (the test's locale is not UTF-8 or
  // is C.UTF-8 itself).
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale the test must stop, since the _l functions need a valid one.
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr)) << "no C.UTF-8 locale";
  // Appends one code point in UTF-8, so the input and both expected texts are encoded by the same
  // routine.
  const auto put = [](std::string* out, uint32_t c) {
    char bytes[4];
    char* end = bytes;
    UTF8_PutChar(&end, c);
    out->append(bytes, static_cast<size_t>(end - bytes));
  };
  // Each call maps a run of up to 4096 code points, which covers the whole range in 272 runs
  // instead of over a million calls.
  constexpr uint32_t kRun = 4096;
  int32_t mismatches = 0;
  // The sweep starts at 1 because a 0 would end the text. It stops once five mismatches are
  // counted, which keeps a general failure from flooding the output.
  for (uint32_t first = 1; first <= 0x10FFFF && mismatches < 5; first += kRun) {
    std::string text, upper, lower;
    for (uint32_t c = first; c < first + kRun && c <= 0x10FFFF; ++c) {
      // Surrogates are not characters, so they are left out. They fill only 2048 code points, so
      // no run becomes empty.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const auto w = static_cast<wint_t>(c);
      put(&text, c);
      // A character is mapped only if the library classifies it as lower case. Otherwise it is
      // expected unchanged, whatever towupper_l would return for it.
      put(&upper, iswlower_l(w, utf8) ? static_cast<uint32_t>(towupper_l(w, utf8)) : c);
      put(&lower, iswupper_l(w, utf8) ? static_cast<uint32_t>(towlower_l(w, utf8)) : c);
    }
    // The text is copied into a string at once, because the Value returned by the call is a
    // temporary that ends with this statement.
    const std::string gotUpper = CallNamed("string_upper", {Value(text.c_str())}).Text();
    const std::string gotLower = CallNamed("string_lower", {Value(text.c_str())}).Text();
    if (gotUpper != upper) {
      ++mismatches;
      // This records a failure without leaving the test, so the lower-case comparison of the same
      // run still takes place and the locale is freed at the end.
      ADD_FAILURE() << "string_upper differs from the C library in the run from U+" << std::hex << first;
    }
    if (gotLower != lower) {
      ++mismatches;
      ADD_FAILURE() << "string_lower differs from the C library in the run from U+" << std::hex << first;
    }
  }
  freelocale(utf8);
}

}  // namespace
