// Random numbers: seeds, reproducible sequences, saved states and ranges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/Random.h"

namespace {

// Seeds the shared generator itself, so a call replaces the state the caller had and the result
// depends on seed and n alone.
std::vector<uint32_t> Sequence(uint32_t seed, int n) {
  Random_SetSeed(seed);
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(Random_Next());
  return out;
}

TEST(Random, SameSeedSameSequence) {
  std::vector<uint32_t> a = Sequence(12345, 1000);
  std::vector<uint32_t> b = Sequence(12345, 1000);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Sequence(12346, 1000));
}

TEST(Random, SeedFillKeepsWordsBelow65536) {
  EXPECT_EQ(Random_SetSeed(0xDEADBEEF), 0xDEADBEEFu);
  EXPECT_EQ(Random_GetSeed(), 0xDEADBEEFu);
  RandomState s;
  Random_GetState(&s);
  EXPECT_EQ(s.index, 0u);
  uint32_t v = 0xDEADBEEF;
  for (uint32_t w : s.words) {
    // The unsigned product wraps at 32 bits and only its upper half is kept, so each word is at
    // most 65535. The word is also the input of the next step.
    v = (v * 214013u + 2531011u) >> 16;
    EXPECT_EQ(w, v);
    EXPECT_LT(w, 65536u);
  }
}

TEST(Random, SavedStateReproducesTheRest) {
  Random_SetSeed(12345);
  // Moves well into the sequence, so the saved state is not the one that seeding leaves.
  for (int i = 0; i < 500; ++i) Random_Next();
  RandomState saved;
  Random_GetState(&saved);
  std::vector<uint32_t> first, second;
  for (int i = 0; i < 500; ++i) first.push_back(Random_Next());
  Random_SetState(&saved);
  for (int i = 0; i < 500; ++i) second.push_back(Random_Next());
  EXPECT_EQ(first, second);
}

TEST(Random, Ranges) {
  Random_SetSeed(7);
  for (int i = 0; i < 10000; ++i) {
    int32_t a = Random_IRandom(6), b = Random_IRandom(-6);
    EXPECT_GE(a, 0);
    EXPECT_LE(a, 5);
    EXPECT_GE(b, 0);
    EXPECT_LE(b, 5);
    double r = Random_Random(1.0);
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
    double n = Random_Random(-2.0);
    EXPECT_LE(n, 0.0);
    EXPECT_GT(n, -2.0);
  }
  // INT32_MIN has no positive counterpart in 32 bits, so a range made by plain negation would
  // overflow. The result must still not be negative.
  EXPECT_EQ(Random_IRandom(INT32_MIN) >= 0, true);
}

TEST(Random, RandomIsTheNextWordScaled) {
  Random_SetSeed(99);
  uint32_t w = Random_Next();
  Random_SetSeed(99);
  // 4294967296 is 2 to the power of 32, so the fraction stays below 1. The comparison is exact:
  // divide first, then multiply.
  EXPECT_EQ(Random_Random(10.0), w / 4294967296.0 * 10.0);
}

// A fresh process that never seeds starts from the state of seed 0.
TEST(RandomDeathTest, UnseededStartIsSeedZero) {
  // This style starts the test binary again for the child, which therefore does not inherit the
  // draws of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child re-runs this body before the statement: leave the generator as it was.
  RandomState before;
  Random_GetState(&before);
  uint32_t expected = Sequence(0, 3)[2];
  Random_SetState(&before);
  EXPECT_EXIT(
      {
        Random_Next();
        Random_Next();
        std::exit(Random_Next() == expected && Random_GetSeed() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
