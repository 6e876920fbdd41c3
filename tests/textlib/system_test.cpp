// The system file's messages and utilities, called as compiled code calls them: trace formatting, the
// error's console line and caught message, loud's line before its box; font directory, colours, the
// Lehmer sequence, array search, Krutidev tags, sprite speed; UTF-8 in buffers; the matrix inverse.
#include <cmath>

#include "textlib_harness.h"

namespace {
namespace system_test {

using script::At;
using script::Target;
using script::Value;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;

// Names the static variable in which the random function keeps its state, so that a test can set
// the seed.
script::Variable v_lcg("_lcg");

// Fixture with helpers for byte buffers and flat matrices. It keeps a list of the buffers it
// creates, because they are handles that have to be deleted explicitly.
class SystemTest : public LibraryTest {
 protected:
  // A byte buffer holding the bytes, its position at 0.
  Value Bytes(std::initializer_list<int> bytes) {
    const Value buffer = Call("buffer_create", {16, 1, 1});
    for (int b : bytes) Call("buffer_write", {buffer, 1, b});
    // Writing moved the position to the end; going back to 0 lets the function under test read
    // from the first byte.
    Call("buffer_seek", {buffer, 0, 0});
    buffers_.push_back(buffer);
    return buffer;
  }
  // Takes the current position as the number of bytes written, so it is right only while the
  // position stands at the end of the data. Peeking does not move that position.
  std::vector<int> Written(const Value& buffer) {
    std::vector<int> out;
    const int n = Call("buffer_tell", {buffer}).ToInt32();
    for (int i = 0; i < n; ++i) out.push_back(Call("buffer_peek", {buffer, i, 1}).ToInt32());
    return out;
  }
  void TearDown() override {
    for (const Value& b : buffers_) Call("buffer_delete", {b});
    LibraryTest::TearDown();
  }
  // Builds the flat array of 16 numbers the inverse function takes; a translation sits in elements
  // 12 to 14.
  static Value Matrix(std::initializer_list<double> m) {
    Value array = zavadizi::EmptyArray();
    int32_t i = 0;
    for (double v : m) At(array, i++) = v;
    return array;
  }
  static std::vector<double> Numbers(Value array) {
    std::vector<double> out;
    for (int32_t i = 0; i < 16; ++i) out.push_back(At(array, i).Get().Real());
    return out;
  }
  std::vector<Value> buffers_;
};

TEST_F(SystemTest, TraceFormatsNumbersWithFourDecimals) {
  Lib(qvl_Script___zavadizi_trace);
  Lib(qvl_Script___zavadizi_trace, "a", 1, "b");
  Lib(qvl_Script___zavadizi_trace, -0.5);
  // An int64 is written without decimals, unlike the ordinary number 1 above, which becomes
  // 1.0000.
  Lib(qvl_Script___zavadizi_trace, Value::Int64(1234567890123LL), " ", Value::Undefined());
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi: ", "Zavadizi: a1.0000b", "Zavadizi: -0.5000",
                                                       "Zavadizi: 1234567890123 undefined"}));
}

TEST_F(SystemTest, AnErrorWritesItsLineThenRaisesTheBoxText) {
  // The parts are joined with nothing between them, and the 3 stays "3" here, where trace would
  // write 3.0000. The console repeats the text with a version prefix on its first line and ten
  // spaces before each later one, while the caught message has its own heading and ending.
  const std::string caught = ErrorOf([] { Lib(qvl_Script___zavadizi_error, "one\ntwo", 3, "\nthree"); });
  EXPECT_EQ(caught, "Zavadizi:\none\ntwo3\nthree\n ");
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi 8.7.0: one", "          two3", "          three"}));
  EXPECT_TRUE(plat::Dialog_ScriptedShown().empty());
}

TEST_F(SystemTest, LoudWritesItsLineBeforeItsBox) {
  Lib(qvl_Script___zavadizi_loud, "hello ", 2);
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0].text, "Zavadizi:");
  EXPECT_EQ(console.lines[1].text, "hello 2.0000");
  // No box had been shown when this line was written, which is what proves the order. The 2 gets
  // four decimals, as in trace.
  EXPECT_EQ(console.lines[1].boxesBefore, 0u);
  ASSERT_EQ(plat::Dialog_ScriptedShown().size(), 1u);
  EXPECT_EQ(plat::Dialog_ScriptedShown()[0].what, "box");
  EXPECT_EQ(plat::Dialog_ScriptedShown()[0].request.prompt, "Zavadizi:\nhello 2.0000");
}

TEST_F(SystemTest, TheFontDirectoryIsTheRootAndSaysNothing) {
  EXPECT_STREQ(Lib(qvl_Script___zavadizi_get_font_directory).Text(), "");
  // A repeated call must give the same answer and also write nothing to the console.
  EXPECT_STREQ(Lib(qvl_Script___zavadizi_get_font_directory).Text(), "");
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(SystemTest, ColoursPassNumbersAndMaskNamedOnesTo24Bits) {
  // This number has bits set above the lowest 24, so an unchanged result shows that numbers are
  // not masked as named colours are.
  const Value number = 0x7F00FF01;
  EXPECT_EQ(Lib(qvl_Script___zavadizi_process_colour, number).Real(), double(0x7F00FF01));
  EXPECT_EQ(Lib(qvl_Script___zavadizi_process_colour, Value::Undefined()).Kind(), uint32_t(kKindUndefined));

  const Value colours = Lib(qvl_Script___zavadizi_config_colours);
  // Adds an entry to the struct the library itself looks names up in. Masking 0xAB123456 to 24
  // bits must leave 0x123456. The entry is removed again below so that other tests do not find it.
  Call("variable_struct_set", {colours, "c_textlib_test", double(0xAB123456u)});
  const Value named = Lib(qvl_Script___zavadizi_process_colour, "c_textlib_test");
  EXPECT_EQ(named.Kind(), uint32_t(kKindInt64));
  EXPECT_EQ(named.ToInt64(), 0x123456);
  Call("variable_struct_remove", {colours, "c_textlib_test"});

  EXPECT_EQ(ErrorOf([] { Lib(qvl_Script___zavadizi_process_colour, "c_nope"); }),
            "Zavadizi:\nColour \"c_nope\" not recognised. Please add it to __zavadizi_config_colours()\n ");
}

TEST_F(SystemTest, TheLehmerSequenceFollowsFromItsState) {
  int32_t id = -1;
  ASSERT_TRUE(Function_Find("qvl_Script___zavadizi_random", &id));
  // The state lives among the statics of the compiled function, reached through the function's id.
  // The call that follows has to come before the first assignment, since it brings the variable
  // into being.
  const script::Member state(Code_GetFunctionStatics(id), v_lcg);
  Lib(qvl_Script___zavadizi_random);  // the state exists
  // The second seed has a fraction, which must be carried through the steps and not cut off.
  for (const double seed : {1.0, 4500000.25}) {
    state = seed;
    double expected = seed;
    for (int i = 0; i < 50; ++i) {
      // Each step multiplies by 48271 and takes the remainder by 2147483647, so seed 1 gives 48271
      // and then 182605794. The products stay far below 2^53, so doubles hold them exactly and the
      // results can be compared with ASSERT_EQ. Dividing by 2147483648, one more than the modulus,
      // keeps the result below 1.
      expected = std::fmod(48271 * expected, 2147483647);
      const double r = Lib(qvl_Script___zavadizi_random).Real();
      ASSERT_EQ(r, expected / 2147483648.0) << i;
      ASSERT_GE(r, 0);
      ASSERT_LT(r, 1);
    }
  }
  state = 1.0;
  EXPECT_EQ(Lib(qvl_Script___zavadizi_random).Real(), 48271 / 2147483648.0);
}

TEST_F(SystemTest, ArraySearchKrutidevTagsAndSpriteSpeed) {
  const Value a = Array({1, 2, 2});
  // The value 2 is there twice and the first index wins; a value not found, also in an empty
  // array, gives -1.
  EXPECT_EQ(Lib(qvl_Script___zavadizi_array_find_index, a, 2).Real(), 1);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_array_find_index, a, 3).Real(), -1);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_array_find_index, a, 2.000001).Real(), 1) << "within the epsilon";
  EXPECT_EQ(Lib(qvl_Script___zavadizi_array_find_index, Array({}), 1).Real(), -1);

  constexpr double kSprite = 1;  // asset kind of sprites
  EXPECT_TRUE(Lib(qvl_Script___zavadizi_asset_is_krutidev, 0, kSprite).Bool());
  EXPECT_FALSE(Lib(qvl_Script___zavadizi_asset_is_krutidev, 1, kSprite).Bool()) << "capitals do not count";
  EXPECT_FALSE(Lib(qvl_Script___zavadizi_asset_is_krutidev, 2, kSprite).Bool());

  EXPECT_EQ(Lib(qvl_Script___zavadizi_image_speed_get, 0).Real(), 0.5) << "30 per second at 60 frames per second";
  EXPECT_EQ(Lib(qvl_Script___zavadizi_image_speed_get, 1).Real(), 0.25);
}

TEST_F(SystemTest, Utf8ReadsPeeksAndWrites) {
  // Bytes, the value they decode to and how many are consumed. The last two are malformed: a lone
  // 0x80 comes back as itself, and in {0xC3, 0x41} the second byte is used unchecked, giving 3 *
  // 64 + 1 = 0xC1.
  const struct {
    std::initializer_list<int> bytes;
    double value;
    int length;
  } cases[] = {{{0x41}, 0x41, 1},
               {{0xC3, 0xA9}, 0xE9, 2},
               {{0xE2, 0x82, 0xAC}, 0x20AC, 3},
               {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4},
               {{0x80}, 0x80, 1},
               {{0xC3, 0x41}, 0xC1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Value read = Bytes(c.bytes);
    EXPECT_EQ(Lib(qvl_Script___zavadizi_buffer_read_unicode, read).Real(), c.value);
    EXPECT_EQ(Call("buffer_tell", {read}).Real(), c.length);

    // Peeking at offset 2 of the same bytes behind two others: the position stays.
    std::vector<int> shifted = {0x20, 0x20};
    shifted.insert(shifted.end(), c.bytes);
    const Value peek = Bytes({});
    for (int b : shifted) Call("buffer_write", {peek, 1, b});
    // Position 1 is neither the start nor the offset peeked at, so a peek that counted from the
    // position, or moved it, would fail here.
    Call("buffer_seek", {peek, 0, 1});
    EXPECT_EQ(Lib(qvl_Script___zavadizi_buffer_peek_unicode, peek, 2).Real(), c.value);
    EXPECT_EQ(Call("buffer_tell", {peek}).Real(), 1);

    // Standard UTF-8 writes these two values as C2 80 and C3 81, so the bytes would not match the
    // ones read.
    if (c.value == 0x80 || c.value == 0xC1) continue;  // not the writer's own forms
    const Value written = Bytes({});
    Lib(qvl_Script___zavadizi_buffer_write_unicode, written, c.value);
    EXPECT_EQ(Written(written), std::vector<int>(c.bytes));
    Call("buffer_seek", {written, 0, 0});
    EXPECT_EQ(Lib(qvl_Script___zavadizi_buffer_read_unicode, written).Real(), c.value);
  }
  // No bytes for what is not a code point.
  const Value none = Bytes({});
  // Below zero, one past the last code point, far beyond 32 bits, and undefined: each is skipped
  // without an error. A string that is not a number raises the conversion error instead, and it
  // writes nothing either.
  for (const Value& v : {Value(-1), Value(0x110000), Value(1e12), Value::Undefined()})
    Lib(qvl_Script___zavadizi_buffer_write_unicode, none, v);
  EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script___zavadizi_buffer_write_unicode, none, "A"); }),
            "unable to convert string \"A\" to float");
  EXPECT_EQ(Written(none), std::vector<int>{});
  // The highest code point is still accepted, which fixes the limit between it and 0x110000.
  Lib(qvl_Script___zavadizi_buffer_write_unicode, none, 0x10FFFF);
  EXPECT_EQ(Written(none), (std::vector<int>{0xF4, 0x8F, 0xBF, 0xBF}));
}

TEST_F(SystemTest, TheInverseOfIdentityTranslationAndScale) {
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const Value i = Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const Value inverse = Lib(qvl_Script___zavadizi_matrix_inverse, i);
  // The identity is its own inverse, so the contents cannot tell a copy from the argument.
  // Comparing the raw references does.
  EXPECT_NE(inverse.Raw()->v64, i.Raw()->v64) << "a new array";
  EXPECT_EQ(Numbers(inverse), identity);
  // The translation (5, -7, 9) comes back negated. The comparison is exact, though a zero may
  // carry either sign, as -0.0 equals 0.0.
  EXPECT_EQ(Numbers(Lib(qvl_Script___zavadizi_matrix_inverse, Matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -7, 9, 1}))),
            (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -5, 7, -9, 1}));
  EXPECT_EQ(Numbers(Lib(qvl_Script___zavadizi_matrix_inverse, Matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}))),
            (std::vector<double>{0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(SystemTest, ASingularMatrixComesBackWithOneWarning) {
  // All zeros, two equal rows, and a determinant of 1e-6. The last is not exactly zero but is
  // treated as such, so very small scales are refused as well.
  const Value cases[] = {Matrix({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                         Matrix({1, 2, 3, 4, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0, 0, 1}),
                         Matrix({1e-6, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})};
  for (const Value& m : cases) {
    console.lines.clear();
    // The argument itself is returned, not a copy, so a caller that changes the result changes its
    // own matrix.
    EXPECT_EQ(Lib(qvl_Script___zavadizi_matrix_inverse, m).Raw()->v64, m.Raw()->v64) << "the same array";
    EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi: Warning! Determinant of the matrix is zero"}));
  }
  // Something that is not an array raises an error instead of the warning; only its presence is
  // checked, not its text.
  EXPECT_NE(ErrorOf([] { Lib(qvl_Script___zavadizi_matrix_inverse, 3); }), "");
}

}  // namespace system_test
}  // namespace
