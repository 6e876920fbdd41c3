// The interpreter's control flow run through Code_Execute: branches and the window-message pump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/VM_Exec.h"
#include "vm/VM_Handlers.h"
#include "vm_assembled.h"

namespace {
namespace calls_test {

int g_pumps = 0;
void CountPump() { ++g_pumps; }

class VMCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_core::ResetErrorState();
    VM_Install();
    g_pumps = 0;
    g_VMProcessMessages = CountPump;
    g_VMBranchCount = 0;
  }
  void TearDown() override { g_VMProcessMessages = nullptr; }
  // The game data keeps pointing into the image until the suite frees its load state.
  static void SetUpTestSuite() { vmtest::LoadStrings({"x"}, &Image(), &Strings()); }
  static void TearDownTestSuite() { GameData_FreeLoadState(); }
  static std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> image;
    return image;
  }
  static std::vector<std::string>& Strings() {
    static std::vector<std::string> strings;
    return strings;
  }
  vmtest::Outcome Run(const std::string& body) { return vmtest::RunAssembled(body, Strings()); }
};

// Counts n down to 0 with one bt a round, leaving 0 as the result.
std::string CountDown(int n) {
  return " push.i " + std::to_string(n) +
         "\ntop:\n push.i.e 1\n sub.i.i\n dup.i\n push.i.e 0\n set.i.i gt\n bt top\n conv.i.v\n";
}

TEST_F(VMCallsTest, TenThousandBranchesPumpTheMessagesTwice) {
  const vmtest::Outcome out = Run(CountDown(10000));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.value.val, 0.0);
  EXPECT_EQ(g_VMBranchCount, 10000u);
  EXPECT_EQ(g_pumps, 2);
}

TEST_F(VMCallsTest, ConditionalBranchesTakeTheirConditionOff) {
  const struct {
    const char* what;
    const char* body;
    double expect;
  } cases[] = {
      {"bt taken", " push.b true\n bt yes\n push.d 1.0\n conv.d.v\n ret.v\nyes:\n push.d 2.0\n conv.d.v\n", 2.0},
      {"bt not taken", " push.b false\n bt yes\n push.d 1.0\n conv.d.v\n ret.v\nyes:\n push.d 2.0\n conv.d.v\n", 1.0},
      {"bf taken", " push.i.e 0\n bf yes\n push.d 1.0\n conv.d.v\n ret.v\nyes:\n push.d 2.0\n conv.d.v\n", 2.0},
      {"bf not taken", " push.i.e 5\n bf yes\n push.d 1.0\n conv.d.v\n ret.v\nyes:\n push.d 2.0\n conv.d.v\n", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const vmtest::Outcome out = Run(c.body);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.value.val, c.expect);
  }
}

TEST_F(VMCallsTest, PathsMeetingWithOtherItemsAreRefused) {
  // The taken path reaches "join" with nothing, the other with a double.
  const vmtest::Outcome out = Run(" push.b true\n bt join\n push.d 1.0\njoin:\n push.s \"x\"\n popz.s\n push.i.e 1\n conv.i.v\n");
  EXPECT_NE(out.error.find("is reached with differing stack items"), std::string::npos) << out.error;
  const vmtest::Outcome underflow = Run(" bt nowhere\nnowhere:\n push.i.e 1\n conv.i.v\n");
  EXPECT_NE(underflow.error.find("Stack underflow: bt at offset 0"), std::string::npos) << underflow.error;
}

// The load check follows code through and after a with-block: the record is no item the body
// may take or move, and a mismatch after the popenv is still found.
TEST_F(VMCallsTest, WithBlocksAreFollowedByTheLoadCheck) {
  const std::string block = " push.i.e -1\n pushenv p\nb:\n";
  const struct {
    const char* what;
    std::string body;
    const char* expect;  // empty: runs, giving 5
  } cases[] = {
      {"an empty block over self", block + "p:\n popenv b\n push.i.e 5\n conv.i.v\n", ""},
      {"the early leave", block + " popenv early\n b out\np:\n popenv b\nout:\n push.i.e 5\n conv.i.v\n", ""},
      {"a mismatch after the block", block + "p:\n popenv b\n push.d 1.0\n popz.s\n push.i.e 5\n conv.i.v\n",
       "takes a string item where the stack holds another"},
      {"the body takes the record", block + " popz.i\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "takes a raw item where the stack holds another"},
      // the popenv is reached both from the pushenv (the record on top) and through the body
      {"the body leaves an item", block + " push.i.e 1\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "instruction at offset 8 pushes an item still on the stack where paths meet: offset 12 is reached with differing "
       "stack items (through offset 8: a raw number, a with-block's record; through offset 4: a with-block's record)"},
      {"a popenv without its record", " push.i.e -1\n pushenv p\nb:\n popenv early\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "is reached with differing stack items"},
      {"the body swaps below the record", block + " push.i.e 1\n pop.e.i low=1\n popz.i\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "moves a with-block's record"},
      {"a struct form on a number", " push.d 1.0\n conv.d.v\n pushenv p struct\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "FOo"},
      // only a literal -9 right before the pushenv takes the value below it
      {"a -9 computed at run time", " push.i.e -8\n push.i.e 1\n sub.i.i\n pushenv p\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "invalid with reference"},
      {"a branch bringing another scope", " push.d 1.0\n conv.d.v\n push.i.e 0\n push.b true\n bt w\n popz.i\n push.i.e -9\nw:\n"
       " pushenv p\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n", "refused: instruction at offset"},
      {"a value below the literal -9", " push.i.e -1\n conv.i.v\n push.i.e -9\n pushenv p\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n", ""},
      {"a value below the 4-byte literal -9", " push.i.e -1\n conv.i.v\n push.i -9\n pushenv p\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n", ""},
      {"a branch bringing another scope to the 4-byte -9", " push.d 1.0\n conv.d.v\n push.i 0\n push.b true\n bt w\n popz.i\n"
       " push.i -9\nw:\n pushenv p\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "takes a with-block's value below a scope that is not the literal -9"},
      // the path bringing a literal -9 is followed first, the one bringing 0 joins it later
      {"another scope joining the literal -9", " push.d 1.0\n conv.d.v\n push.b true\n bt other\n push.i.e -9\n b w\n push.i -9\nw:\n"
       " pushenv p\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n ret.v\nother:\n push.i.e 0\n b w\n",
       "takes a with-block's value below a scope that is not the literal -9"},
      // a literal -9 is an int like any other where no pushenv takes it: paths may meet with it
      {"-9 or 5 where paths meet", " push.b false\n bf other\n push.i.e -9\n b join\nother:\n push.i.e 5\njoin:\n conv.i.v\n", ""},
      {"4-byte -9 or 5 where paths meet", " push.b true\n bf other\n push.i 5\n b join\nother:\n push.i -9\njoin:\n conv.i.v\n", ""},
      // Every exit from a block skips nothing: a branch out of the body with the record still on the
      // stack would run the code after the block as the block's instance.
      {"a forward branch out of the block", block + " b out\np:\n popenv b\nout:\n push.i.e 5\n conv.i.v\n",
       "instruction at offset 8 leaves the with-block that begins at offset 4 for offset 16 without its popenv (the "
       "code there would run as the block's instance)"},
      {"a conditional branch out of the block", block + " push.i.e 0\n bf out\np:\n popenv b\nout:\n push.i.e 5\n conv.i.v\n",
       "instruction at offset 12 leaves the with-block that begins at offset 4 for offset 20 without its popenv"},
      {"a branch out of the inner of two blocks", block + " push.i.e -1\n pushenv q\nc:\n b out\nq:\n popenv c\nout:\np:\n"
       " popenv b\n push.i.e 5\n conv.i.v\n",
       "instruction at offset 16 leaves the with-block that begins at offset 12 for offset 24 without its popenv"},
      {"the early leave out of the inner block", block + " push.i.e -1\n pushenv q\nc:\n popenv early\n b out\nq:\n popenv c\n"
       "out:\np:\n popenv b\n push.i.e 5\n conv.i.v\n", ""},
      {"global", " push.i.e -5\n pushenv p\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "Cannot use global in with statement"},
      {"local", " push.i.e -7\n pushenv p\nb:\np:\n popenv b\n push.i.e 5\n conv.i.v\n",
       "Cannot use local in with statement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const vmtest::Outcome out = Run(c.body);
    if (c.expect[0] == '\0') {
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(out.value.val, 5.0);
    } else {
      EXPECT_NE(out.error.find(c.expect), std::string::npos) << out.error;
    }
  }
}

// break's index check leaves the index; the nullish test pushes its answer above the value; the
// load check follows both.
TEST_F(VMCallsTest, BreakChecksIndexesAndNullishValues) {
  const struct {
    const char* what;
    const char* body;
    double expect;       // when no error
    const char* error;   // empty: none
  } cases[] = {
      {"index 31,999", " push.i 31999\n chkindex\n conv.i.v\n", 31999.0, ""},
      {"index 32,000", " push.i 32000\n chkindex\n conv.i.v\n", 0, "Array index must be < 32000"},
      {"index -1", " push.i.e -1\n chkindex\n conv.i.v\n", 0, "Array index must be positive"},
      {"a number is not", " push.d 2.0\n conv.d.v\n break -10\n conv.i.v\n pop.e.v low=4\n popz.v\n", 0.0, ""},
      {"the check follows", " push.d 2.0\n conv.d.v\n break -10\n popz.s\n popz.v\n push.i.e 1\n conv.i.v\n", 0,
       "takes a string item where the stack holds another"},
      {"a nullish test of no value", " push.i.e 1\n push.i.e 1\n push.i.e 1\n push.i.e 1\n break -10\n popz.i\n push.i.e 1\n conv.i.v\n", 0,
       "takes a value item where the stack holds another"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const vmtest::Outcome out = Run(c.body);
    if (c.error[0] == '\0') {
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(out.value.val, c.expect);
    } else {
      EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
    }
  }
}

}  // namespace calls_test
}  // namespace
