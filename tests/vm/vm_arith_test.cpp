// The arithmetic members (add, sub, mul, div, rem, mod) over their operand pairs, written with
// vmasm and run by the interpreter through Code_Execute: results by kind and value, and the
// runtime errors by their texts. String operands come from a loaded string table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Code_Calls.h"
#include "core/Code_Class.h"
#include "core/Code_Error.h"
#include "core/error_fixture.h"
#include "data/GameData_Chunks.h"
#include "data/GameData_Container.h"
#include "datapack/Chunks.h"
#include "datapack/FormWriter.h"
#include "vm/VM_Buffer.h"
#include "vm/VM_Exec.h"
#include "vmasm/Assembler.h"

namespace {
namespace arith_test {

// The texts the cases push, loaded as the game data's string table.
const char* const kTexts[] = {"ab", "cd", "2.9", "2", "5", "x"};

// The string table is loaded once and shared by the suite's tests, while the error state and the
// interpreter are set up anew before each test.
class VMArithTest : public ::testing::Test {
 protected:
  // Builds a small game image in memory and loads it as a game's data would be, so string pushes
  // resolve against a real table.
  static void SetUpTestSuite() {
    datapack::FormWriter form;
    datapack::HeaderInfo header;
    header.version = 17;
    header.gameName = "arith";
    datapack::WriteHeader(form.Add("GEN8"), header);
    for (const char* t : kTexts) form.strings().Add(t);
    Image() = form.Build();
    // The texts are read back from the writer instead of copied from kTexts, so the indexes the
    // assembler uses follow the numbering of the loaded table, whatever else the writer holds.
    for (uint32_t i = 0; i < form.strings().Count(); ++i) Strings().push_back(form.strings().Text(i));
    // Load state left by an earlier suite has to go before this image is read.
    GameData_FreeLoadState();
    ASSERT_TRUE(GameData_FirstPass(Image().data(), Image().size()));
  }
  static void TearDownTestSuite() { GameData_FreeLoadState(); }
  // The loaded game data keeps pointing into these bytes, so they live in a static that lasts
  // until TearDownTestSuite has freed the load state.
  static std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> image;
    return image;
  }
  static std::vector<std::string>& Strings() {
    static std::vector<std::string> strings;
    return strings;
  }
  void SetUp() override {
    testing_core::ResetErrorState();
    VM_Install();
  }

  // Runs the body (which leaves one value on the stack) and returns the value or the error text.
  struct Outcome {
    RValue value;
    std::string error;
  };
  // Assembles the body as a one-function script, wraps the code in a local buffer and entry, and
  // executes it with no self, no other and no arguments. A thrown runtime error becomes text in
  // the outcome; otherwise the error stays empty.
  Outcome Run(const std::string& body) {
    vmasm::Symbols symbols;
    symbols.strings = Strings();
    const vmasm::Result code = vmasm::Assemble(".function qvl_Script_arith\n" + body + " ret.v\n", symbols);
    EXPECT_TRUE(code.ok()) << code.error << " at line " << code.errorLine;
    VMBuffer buffer;
    // The buffer borrows the assembled bytes, so the assembler's result must outlive the
    // execution.
    buffer.m_code = code.code.data();
    buffer.m_size = int32_t(code.code.size());
    buffer.m_name = "qvl_Script_arith";
    CCode entry(-1, 0);
    entry.m_name = buffer.m_name;
    entry.m_bytecode = &buffer;
    Outcome out;
    // The slot starts as undefined, so it holds a defined value even if the code throws before
    // returning one.
    RValue_InitUndefined(&out.value);
    try {
      Code_Execute(nullptr, nullptr, &entry, &out.value, 0);
    } catch (const TdQVLException& ex) {
      // An exception without details still gives a non-empty text, so callers that compare the
      // error with "" cannot take it for success.
      out.error = ex.Details() != nullptr ? ex.Details()->message : "(no text)";
    }
    // The buffer is a local of this function, so the entry lets go of it before either is
    // destroyed.
    entry.m_bytecode = nullptr;
    return out;
  }
};

// Each case: its instructions (operands pushed left first), then the value it gives or its error.
struct Case {
  const char* what;
  const char* body;
  uint32_t kind;       // of the result value
  double number;       // numbers and bools
  // Compared only for kKindInt64. Int32 results come back as kKindNumber and are checked through
  // the number field.
  int64_t integer;     // int32 and int64 values
  // Must not be null for string and error cases, where it is compared or searched for.
  const char* text;    // strings; for an error case, a part of its text
};
// Marks a case that must fail; the loop tests for it before it looks at the result's value.
constexpr uint32_t kError = 0xFFFFFFFF;

// The table pins where operand kinds change the result. 1 + "2.9" gives 3, as the text counts as
// 2. 7.9 rem 2.0 gives 3, the whole quotient of 7 by 2, so 7.5 rem 0.5 divides by zero once 0.5 is
// cut to 0. A mod keeps the sign of its left operand: -7 mod 3 is -1. A divisor as small as 1e-11
// counts as zero for mod.
TEST_F(VMArithTest, MembersOverTheirOperandPairs) {
  // An instruction's first type suffix names the right operand, which is on top of the stack:
  // sub.l.d takes an int64 from a double, 0.5 - 3 = -2.5. In the underflow case the push fills
  // bytes 0 to 3, hence the add at offset 4.
  const Case cases[] = {
      // add
      {"string + string", " push.s \"ab\"\n conv.s.v\n push.s \"cd\"\n conv.s.v\n add.v.v\n", kKindString, 0, 0, "abcd"},
      {"number + string", " push.i.e 1\n conv.i.v\n push.s \"2.9\"\n conv.s.v\n add.v.v\n", kKindNumber, 3, 0, nullptr},
      {"string + number", " push.s \"2\"\n conv.s.v\n push.i.e 1\n conv.i.v\n add.v.v\n", kError, 0, 0, "DoAdd :: Execution Error"},
      {"raw string + raw string", " push.s \"ab\"\n push.s \"ab\"\n add.s.s\n conv.s.v\n", kKindString, 0, 0, "abab"},
      {"int32 + string: int32", " push.i.e 4\n push.s \"2\"\n add.s.i\n conv.i.v\n", kKindNumber, 6, 0, nullptr},
      {"value + double", " push.i.e 2\n conv.i.v\n push.d 0.5\n add.d.v\n", kKindNumber, 2.5, 0, nullptr},
      {"int32 + int32 wraps", " push.i 2147483647\n push.i.e 1\n add.i.i\n conv.i.v\n", kKindNumber, -2147483648.0, 0, nullptr},
      {"int64 + int32: int64", " push.l 9000000000\n push.i.e 1\n add.i.l\n conv.l.v\n", kKindInt64, 0, 9000000001, nullptr},
      {"raw bool + int32", " push.b true\n push.i.e 1\n add.i.b\n conv.i.v\n", kError, 0, 0, "DoAdd :: Execution Error"},
      // sub
      {"string - string", " push.s \"5\"\n conv.s.v\n push.s \"2\"\n conv.s.v\n sub.v.v\n", kKindNumber, 3, 0, nullptr},
      {"unparsable string - number", " push.s \"x\"\n conv.s.v\n push.i.e 1\n conv.i.v\n sub.v.v\n", kError, 0, 0,
       "unable to convert string \"x\" to float"},
      {"double - int64: number", " push.d 0.5\n push.l 3\n sub.l.d\n conv.d.v\n", kKindNumber, -2.5, 0, nullptr},
      // mul
      {"3 * string", " push.i.e 3\n conv.i.v\n push.s \"ab\"\n conv.s.v\n mul.v.v\n", kKindString, 0, 0, "ababab"},
      {"-1 * string", " push.i.e -1\n conv.i.v\n push.s \"ab\"\n conv.s.v\n mul.v.v\n", kKindString, 0, 0, ""},
      {"string * string", " push.s \"ab\"\n push.s \"cd\"\n mul.s.s\n conv.s.v\n", kError, 0, 0, "DoMul :: Execution Error"},
      {"int32 * int32", " push.i.e 6\n push.i.e -7\n mul.i.i\n conv.i.v\n", kKindNumber, -42, 0, nullptr},
      // div
      {"int32 / int32 truncates", " push.i.e 7\n push.i.e 2\n div.i.i\n conv.i.v\n", kKindNumber, 3, 0, nullptr},
      {"7.0 / 0.0", " push.d 7.0\n push.d 0.0\n div.d.d\n conv.d.v\n", kKindNumber, INFINITY, 0, nullptr},
      {"int32 / 0", " push.i.e 7\n push.i.e 0\n div.i.i\n conv.i.v\n", kError, 0, 0, "DoDiv :: Divide by zero"},
      {"INT32_MIN / -1", " push.i -2147483648\n push.i.e -1\n div.i.i\n conv.i.v\n", kKindNumber, -2147483648.0, 0, nullptr},
      {"INT64_MIN / -1", " push.l -9223372036854775808\n push.l -1\n div.l.l\n conv.l.v\n", kKindInt64, 0, INT64_MIN, nullptr},
      {"string / number", " push.s \"5\"\n conv.s.v\n push.d 2.0\n div.d.v\n", kKindNumber, 2.5, 0, nullptr},
      // rem
      {"7.5 rem 0.5", " push.d 7.5\n push.d 0.5\n rem.d.d\n conv.d.v\n", kError, 0, 0, "DoRem :: Divide by zero"},
      {"7.9 rem 2.0", " push.d 7.9\n push.d 2.0\n rem.d.d\n conv.d.v\n", kKindNumber, 3, 0, nullptr},
      {"double rem int64: int64", " push.d 7.9\n push.l 2\n rem.l.d\n conv.l.v\n", kKindInt64, 0, 3, nullptr},
      {"int64 rem double: number", " push.l 9\n push.d 2.0\n rem.d.l\n conv.d.v\n", kKindNumber, 4, 0, nullptr},
      // mod
      {"-7 mod 3", " push.i.e -7\n push.i.e 3\n mod.i.i\n conv.i.v\n", kKindNumber, -1, 0, nullptr},
      {"5.5 mod 1e-11", " push.d 5.5\n push.d 1e-11\n mod.d.d\n conv.d.v\n", kError, 0, 0, "DoMod :: Divide by zero"},
      {"-5.5 mod 2", " push.d -5.5\n push.i.e 2\n mod.i.d\n conv.d.v\n", kKindNumber, -1.5, 0, nullptr},
      {"INT32_MIN mod -1", " push.i -2147483648\n push.i.e -1\n mod.i.i\n conv.i.v\n", kKindNumber, 0, 0, nullptr},
      {"int32 mod 0", " push.i.e 7\n push.i.e 0\n mod.i.i\n conv.i.v\n", kError, 0, 0, "DoMod :: Divide by zero"},
      // the family's common faults
      {"a pop below the activation", " push.i.e 1\n add.i.i\n conv.i.v\n", kError, 0, 0, "Stack underflow: add at offset 4"},
      {"a script-runtime mode", " push.i.e 1\n push.i.e 2\n add.i.i mode=1\n", kKindNumber, 3, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out = Run(c.body);
    if (c.kind == kError) {
      // Only a part of the message is matched. Code that wrongly succeeds leaves the error empty
      // and fails here too.
      EXPECT_NE(out.error.find(c.text), std::string::npos) << out.error;
      continue;
    }
    // An unexpected error ends the test, since there is no result worth comparing.
    ASSERT_EQ(out.error, "");
    // The kind is settled first because it decides which field of the value may be read.
    ASSERT_EQ(RValue_GetKind(&out.value), c.kind);
    if (c.kind == kKindString) EXPECT_STREQ(RValue_GetStringText(&out.value), c.text);
    else if (c.kind == kKindInt64) EXPECT_EQ(out.value.v64, c.integer);
    else EXPECT_EQ(out.value.val, c.number);
    // Releases what a managed result holds, such as the text of a joined string.
    RValue_FreeIfManaged(&out.value);
  }
}

}  // namespace arith_test
}  // namespace
