// Random: the process-wide WELL512a generator with seeds and saved states.
#pragma once
#include <cstdint>

constexpr int kRandomStateWords = 16;

// The copy used by save and restore (rollback reproduces numbers from it).
struct RandomState {
  uint32_t words[kRandomStateWords];
  uint32_t index;
  uint32_t seed;
};

// Fills the state from the seed (every word below 65,536) and returns the seed.
uint32_t Random_SetSeed(uint32_t seed);
uint32_t Random_GetSeed();
uint32_t Random_Next();
// Integer in [0, abs(n)); n must not be 0 (0 gives 0 here).
int32_t Random_IRandom(int32_t n);
// Double in [0, x), or (x, 0] for negative x.
double Random_Random(double x);
void Random_GetState(RandomState* out);
void Random_SetState(const RandomState* in);
