// Function_Random: the random builtins over the process-wide generator, their compiled-code entry
// points and their registrar.
#pragma once
#include <cstdint>

#include "core/Value.h"

// Set while a rollback game runs so that every peer keeps the same sequence: seeding is then refused.
// Rollback multiplayer owns and sets it; nothing else writes it.
extern bool g_bRandomSeedReadOnly;

double Math_Random(double x);
// choose over argc values: result (owned) becomes a copy of one of them; the number 0 without any.
RValue* Math_Choose(RValue* result, int32_t argc, RValue** args);
double Math_IRandomRange(int64_t a, int64_t b);
// An integer in [0, n) for n > 0 and (n, 0] for n < 0, from two generator outputs; n is never 0.
int64_t Math_RandomInt(int64_t n);

// random, random_range, irandom, irandom_range, choose, random_set_seed, random_get_seed, randomize,
// randomise, in that order (a part of the maths group's registrar).
void InitRandomFunctions();
