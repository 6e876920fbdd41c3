// Function_Random: random numbers for scripts, all drawn from the one generator of the runtime core.
#include "library/Function_Random.h"

#include <cmath>
#include <cstdlib>

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Random.h"
#include "core/Timing.h"

// Turns the shared generator's output into script-visible numbers. The builtins read their
// arguments and pass them to the Math_ functions or the common Choose template, which compiled
// code can also reach through its own entry points. Because the generator is shared, each draw
// moves the sequence for later callers, so adding, dropping or reordering draws changes what a
// given seed produces. The seeding builtins go through SeedWritable first, which consults the flag
// below.
bool g_bRandomSeedReadOnly = false;

namespace {

using builtins::SetReal;


// Spans wider than this would overflow the + 1 of the inclusive draws; they are limited to it.
constexpr int64_t kLargestSpan = INT64_MAX - 1;

#define RANDOM_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

double Draw() { return Random_Random(1.0); }

// |b - a| without overflow, limited so that adding 1 stays in range.
int64_t Span(int64_t a, int64_t b) {
  // Subtracting as unsigned keeps the distance exact even when a is negative and b is near
  // INT64_MAX, where signed subtraction would overflow.
  const uint64_t lo = static_cast<uint64_t>(a < b ? a : b);
  const uint64_t hi = static_cast<uint64_t>(a < b ? b : a);
  const uint64_t span = hi - lo;
  return span > static_cast<uint64_t>(kLargestSpan) ? kLargestSpan : static_cast<int64_t>(span);
}

bool SeedWritable() {
  if (!g_bRandomSeedReadOnly) return true;
  Code_ReportError("The random number seed is set to be read-only");
  return true;  // when the reporter returns (errors suppressed) the seed is set anyway
}

// choose: index k from one generator output, floored through a float and kept below the count.
template <class At>
void Choose(RValue* result, int32_t argc, At at) {
  if (argc <= 0) {
    SetReal(result, 0.0);
    return;
  }
  int32_t k = static_cast<int32_t>(std::floor(static_cast<float>(Random_IRandom(argc))));
  // A float cannot hold every integer above 2^24, so rounding can reach the count: with argc
  // 16777220, index 16777219 becomes 16777220 and is pulled back.
  if (k >= argc) k = argc - 1;
  RValue_Assign(result, at(k));
}

RANDOM_BUILTIN(F_Random) { SetReal(result, Math_Random(Code_GetArgReal(args, 0))); }
RANDOM_BUILTIN(F_RandomRange) {
  const double a = Code_GetArgReal(args, 0);
  const double b = Code_GetArgReal(args, 1);
  const double u = Draw();
  SetReal(result, b > a ? a + u * (b - a) : b + u * (a - b));
}
RANDOM_BUILTIN(F_IRandom) {
  int64_t n = Code_GetArgInt64(args, 0);
  // Moves the two extremes inward so that the n + 1 or n - 1 below does not overflow on them.
  if (n == INT64_MAX || n == INT64_MIN) n = n > 0 ? kLargestSpan : -kLargestSpan;
  // Widening by one makes the bound inclusive: irandom(-3) passes -4 and yields -3 to 0.
  SetReal(result, static_cast<double>(Math_RandomInt(n >= 0 ? n + 1 : n - 1)));
}
RANDOM_BUILTIN(F_IRandomRange) {
  SetReal(result, Math_IRandomRange(Code_GetArgInt64(args, 0), Code_GetArgInt64(args, 1)));
}
RANDOM_BUILTIN(F_Choose) {
  Choose(result, argc, [args](int32_t i) { return &args[i]; });
}
RANDOM_BUILTIN(F_RandomSetSeed) {
  SeedWritable();
  Random_SetSeed(Code_GetArgUInt32(args, 0));
  SetReal(result, 0.0);
}
RANDOM_BUILTIN(F_RandomGetSeed) { SetReal(result, static_cast<double>(Random_GetSeed())); }
RANDOM_BUILTIN(F_Randomize) {
  SeedWritable();
  const int64_t t = Timing_GetMicroseconds() + Timing_GetStartCount();
  // Folds the 64-bit time into 32 bits: t = 0x112345678 gives 0x12345679 ^ 0x1234 ^ 0x56780000 =
  // 0x444C444D.
  const uint32_t seed = (static_cast<uint32_t>(t >> 32) + static_cast<uint32_t>(t)) ^
                        static_cast<uint32_t>((t >> 16) & 0xFFFF) ^
                        static_cast<uint32_t>(static_cast<uint64_t>(t) << 16);
  SetReal(result, static_cast<double>(Random_SetSeed(seed)));
}

#undef RANDOM_BUILTIN

}  // namespace

double Math_Random(double x) { return Draw() * x; }

RValue* Math_Choose(RValue* result, int32_t argc, RValue** args) {
  Choose(result, argc, [args](int32_t i) { return args[i]; });
  return result;
}

int64_t Math_RandomInt(int64_t n) {
  // Both outputs are taken before the zero test, so every call advances the generator equally.
  // Separate statements fix which one becomes the low half.
  const uint64_t low = Random_Next();
  const uint64_t high = Random_Next();
  const int64_t v = static_cast<int64_t>(((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull);
  if (n == 0) return 0;
  const int64_t s = n < 0 ? -1 : 1;
  return (v % (s * n)) * s;
}

double Math_IRandomRange(int64_t a, int64_t b) {
  const int64_t lo = a < b ? a : b;
  // Bounds may come in either order: (7, 3) gives lo 3 and span 4, so the draw from [0, 5) lands
  // on 3 to 7.
  return static_cast<double>(lo + Math_RandomInt(Span(a, b) + 1));
}

void InitRandomFunctions() {
  Function_Add("random", F_Random, 1, true);
  Function_Add("random_range", F_RandomRange, 2, true);
  Function_Add("irandom", F_IRandom, 1, true);
  Function_Add("irandom_range", F_IRandomRange, 2, true);
  Function_Add("choose", F_Choose, -1, true);
  Function_Add("random_set_seed", F_RandomSetSeed, 1, true);
  Function_Add("random_get_seed", F_RandomGetSeed, 0, true);
  Function_Add("randomize", F_Randomize, 0, true);
  Function_Add("randomise", F_Randomize, 0, true);
}
