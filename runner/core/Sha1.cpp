// Sha1: the FIPS 180-1 compression (on the processor's SHA instructions where it has them),
// padding and length encoding.
#include "core/Sha1.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// n must stay between 1 and 31: at 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The compression of `blocks` consecutive 64-byte blocks into the five hash words.
void CompressPortable(uint32_t hash[5], const uint8_t* data, size_t blocks) {
  static constexpr uint32_t kRoundConstants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(data + 4 * t);
    // Each later word depends on words up to 16 places back, so the schedule must be filled in
    // rising order; w[16] comes from w[13], w[8], w[2] and w[0].
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
    // temp is taken from the old a to e before they shift down one place. t / 20 picks the
    // constant, so round 39 uses the second and round 40 the third.
    auto round = [&](int t, uint32_t f) {
      const uint32_t temp = Rotl(a, 5) + f + e + w[t] + kRoundConstants[t / 20];
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = temp;
    };
    for (int t = 0; t < 20; ++t) round(t, (b & c) | (~b & d));
    for (int t = 20; t < 40; ++t) round(t, b ^ c ^ d);
    for (int t = 40; t < 60; ++t) round(t, (b & c) | (b & d) | (c & d));
    for (int t = 60; t < 80; ++t) round(t, b ^ c ^ d);
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
  }
}

#if defined(__x86_64__)
// The same compression on the processor's SHA instructions: four rounds per instruction, the
// message schedule in four registers that rotate through the twenty groups of four rounds.
#define QV_SHA_TARGET __attribute__((target("sha,sse4.1")))

// abcd holds a in its top lane. e0 and e1 swap roles each group: one feeds the current four
// rounds, the other keeps the abcd from before them.
struct ShaNiState {
  __m128i abcd, e0, e1, msg[4];
};

template <int kGroup>
QV_SHA_TARGET inline void ShaNiGroup(ShaNiState& s, const uint8_t* data, __m128i byteSwap) {
  __m128i& m = s.msg[kGroup % 4];
  if constexpr (kGroup < 4) m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * kGroup)), byteSwap);
  __m128i& e = (kGroup % 2 == 0) ? s.e0 : s.e1;
  __m128i& eNext = (kGroup % 2 == 0) ? s.e1 : s.e0;
  // In group 0 e is already a finished value and is only added; later groups hold an earlier abcd,
  // whose a must first be rotated by 30, which sha1nexte does.
  if constexpr (kGroup == 0)
    e = _mm_add_epi32(e, m);
  else
    e = _mm_sha1nexte_epu32(e, m);
  eNext = s.abcd;
  // A register's next four words are built over three groups: msg1, then the xor, then msg2. Words
  // 16 to 19 replace msg[0] in groups 1, 2 and 3, ready for group 4. The bounds stop the work once
  // no later group needs the words.
  if constexpr (kGroup >= 3 && kGroup <= 18) s.msg[(kGroup + 1) % 4] = _mm_sha1msg2_epu32(s.msg[(kGroup + 1) % 4], m);
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, kGroup / 5);
  if constexpr (kGroup >= 1 && kGroup <= 16) s.msg[(kGroup + 3) % 4] = _mm_sha1msg1_epu32(s.msg[(kGroup + 3) % 4], m);
  if constexpr (kGroup >= 2 && kGroup <= 17) s.msg[(kGroup + 2) % 4] = _mm_xor_si128(s.msg[(kGroup + 2) % 4], m);
}

// The comma fold runs the groups strictly from left to right, which the rotating registers rely
// on.
template <int... kGroups>
QV_SHA_TARGET inline void ShaNiBlock(ShaNiState& s, const uint8_t* data, __m128i byteSwap,
                                     std::integer_sequence<int, kGroups...>) {
  (ShaNiGroup<kGroups>(s, data, byteSwap), ...);
}

QV_SHA_TARGET void CompressShaNi(uint32_t hash[5], const uint8_t* data, size_t blocks) {
  // Reverses all 16 bytes, which makes the words big-endian and also puts the first word in the
  // top lane, where the SHA instructions expect it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  ShaNiState s;
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
  s.e0 = _mm_set_epi32(int(hash[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdSaved = s.abcd, e0Saved = s.e0;
    ShaNiBlock(s, data, byteSwap, std::make_integer_sequence<int, 20>());
    // Group 19 leaves in e0 the abcd from before the last four rounds, so this both derives the
    // final e from its a and adds the saved e.
    s.e0 = _mm_sha1nexte_epu32(s.e0, e0Saved);
    s.abcd = _mm_add_epi32(s.abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(s.abcd, 0x1B));
  hash[4] = uint32_t(_mm_extract_epi32(s.e0, 3));
}
#undef QV_SHA_TARGET

bool HasShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  constexpr unsigned kShaBit = 1u << 29;  // CPUID leaf 7, EBX bit 29
  unsigned a1 = 0, b1 = 0, c1 = 0, d1 = 0;
  constexpr unsigned kSse41Bit = 1u << 19;  // CPUID leaf 1, ECX bit 19
  // SSE4.1 is checked as well because CompressShaNi also uses byte shuffles and a lane extract.
  return (b & kShaBit) != 0 && __get_cpuid(1, &a1, &b1, &c1, &d1) && (c1 & kSse41Bit) != 0;
}
#endif

using CompressFn = void (*)(uint32_t hash[5], const uint8_t* data, size_t blocks);
CompressFn Fastest() {
#if defined(__x86_64__)
  if (HasShaInstructions()) return &CompressShaNi;
#endif
  return &CompressPortable;
}
CompressFn g_compress = Fastest();

}  // namespace

// The switch holds for every context, even one partly fed, since both routines keep the same
// five-word state between blocks.
bool Sha1_UsePortable(bool portable) {
  g_compress = portable ? &CompressPortable : Fastest();
  return g_compress != &CompressPortable || portable;
}

// The block's bytes need no clearing: blockIndex marks how many count, and Sha1_Final overwrites
// the rest.
void Sha1_Reset(Sha1Context* ctx) {
  ctx->hash[0] = 0x67452301u;
  ctx->hash[1] = 0xEFCDAB89u;
  ctx->hash[2] = 0x98BADCFEu;
  ctx->hash[3] = 0x10325476u;
  ctx->hash[4] = 0xC3D2E1F0u;
  ctx->lengthLow = ctx->lengthHigh = 0;
  ctx->blockIndex = 0;
  ctx->computed = ctx->corrupted = 0;
}

void Sha1_ProcessBlock(Sha1Context* ctx) {
  g_compress(ctx->hash, ctx->block, 1);
  ctx->blockIndex = 0;
}

void Sha1_Update(Sha1Context* ctx, const void* bytes, uint32_t count) {
  if (count == 0) return;
  if (ctx->computed || ctx->corrupted) {
    ctx->corrupted = 1;
    return;
  }
  // The bit length: the byte that takes it to 2^64 bits is the last one taken, and the context
  // is corrupted from then on, as a byte-at-a-time update would leave it.
  const uint64_t bits = (uint64_t(ctx->lengthHigh) << 32 | ctx->lengthLow);
  // With 2^64 - 8 bits counted, toWrap is 8: one more byte is taken, the length becomes 0 and the
  // context is corrupted.
  const uint64_t toWrap = uint64_t(0) - bits;  // bits before the length wraps (0: never here)
  if (bits != 0 && uint64_t(count) * 8 >= toWrap) {
    count = uint32_t(toWrap / 8);
    ctx->corrupted = 1;
  }
  const uint64_t total = bits + uint64_t(count) * 8;
  ctx->lengthLow = uint32_t(total);
  ctx->lengthHigh = uint32_t(total >> 32);
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Top up a partial block first. With 60 bytes held and 200 arriving, 4 complete the block, 192
  // go straight from the input as three blocks, and 4 are kept.
  if (ctx->blockIndex > 0) {
    const uint32_t take = std::min<uint32_t>(count, 64 - uint32_t(ctx->blockIndex));
    std::memcpy(ctx->block + ctx->blockIndex, p, take);
    ctx->blockIndex += int32_t(take);
    p += take;
    count -= take;
    // Still partial: going on would copy over the start of the buffered bytes.
    if (ctx->blockIndex < 64) return;
    Sha1_ProcessBlock(ctx);
  }
  const uint32_t whole = count / 64;
  if (whole > 0) {
    g_compress(ctx->hash, p, whole);
    p += size_t(whole) * 64;
    count -= whole * 64;
  }
  std::memcpy(ctx->block, p, count);
  ctx->blockIndex = int32_t(count);
}

int32_t Sha1_Final(Sha1Context* ctx) {
  if (ctx->corrupted) return 0;
  // A repeated call keeps the digest instead of padding it again.
  if (ctx->computed) return 1;
  ctx->block[ctx->blockIndex++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte tail plus 0x80 gives 56 and fits; a 56-byte tail
  // gives 57 and needs a second block.
  if (ctx->blockIndex > 56) {
    std::memset(ctx->block + ctx->blockIndex, 0, 64 - static_cast<size_t>(ctx->blockIndex));
    Sha1_ProcessBlock(ctx);
  }
  std::memset(ctx->block + ctx->blockIndex, 0, 56 - static_cast<size_t>(ctx->blockIndex));
  // The length goes in big-endian, high word first; a 3-byte message is 24 bits, so block[63]
  // becomes 0x18.
  for (int i = 0; i < 4; ++i) {
    ctx->block[56 + i] = static_cast<uint8_t>(ctx->lengthHigh >> (24 - 8 * i));
    ctx->block[60 + i] = static_cast<uint8_t>(ctx->lengthLow >> (24 - 8 * i));
  }
  Sha1_ProcessBlock(ctx);
  ctx->computed = 1;
  return 1;
}

void Sha1_DigestText(const Sha1Context* ctx, char out[41]) {
  // Each call writes 8 digits and a zero that the next one overwrites; the last zero lands in
  // out[40].
  for (int i = 0; i < 5; ++i) std::snprintf(out + 8 * i, 9, "%08x", ctx->hash[i]);
}
