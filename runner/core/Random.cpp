// Random: WELL512a (Lomont's published form) seeded by a linear congruential fill.
// Main thread only; the generator takes no lock.
#include "core/Random.h"


namespace {

constexpr uint32_t kTemperMask = 0xDA442D24u;
// The fill's linear congruential step (the C runtime's rand constants).
constexpr uint32_t kFillMultiplier = 214013u;
constexpr uint32_t kFillIncrement = 2531011u;
constexpr double kTwoToMinus32 = 1.0 / 4294967296.0;

constexpr RandomState SeededState(uint32_t seed) {
  RandomState s{};
  s.seed = seed;
  uint32_t v = seed;
  for (uint32_t& w : s.words) {
    v = (v * kFillMultiplier + kFillIncrement) >> 16;
    w = v;
  }
  s.index = 0;
  return s;
}

// A game that never seeds gets the sequence of seed 0 on every run.
constinit RandomState g_state = SeededState(0);

}  // namespace

uint32_t Random_SetSeed(uint32_t seed) {
  g_state = SeededState(seed);
  return seed;
}

uint32_t Random_GetSeed() { return g_state.seed; }

uint32_t Random_Next() {
  uint32_t* S = g_state.words;
  uint32_t i = g_state.index;
  uint32_t a = S[i];
  uint32_t c = S[(i + 13) & 15];
  uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = S[(i + 9) & 15];
  c ^= c >> 11;
  a = S[i] = b ^ c;
  uint32_t d = a ^ ((a << 5) & kTemperMask);
  i = (i + 15) & 15;
  a = S[i];
  S[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  g_state.index = i;
  return S[i];
}

int32_t Random_IRandom(int32_t n) {
  if (n == 0) return 0;
  uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  return static_cast<int32_t>(Random_Next() % range);
}

double Random_Random(double x) {
  double r = Random_Next() * kTwoToMinus32;
  return x == 1.0 ? r : r * x;
}

void Random_GetState(RandomState* out) { *out = g_state; }
void Random_SetState(const RandomState* in) { g_state = *in; }
