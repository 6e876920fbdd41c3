// Sha1: the FIPS 180-1 compression, padding and length encoding.
#include "core/Sha1.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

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
  static constexpr uint32_t kRoundConstants[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = (uint32_t(ctx->block[4 * t]) << 24) | (uint32_t(ctx->block[4 * t + 1]) << 16) |
           (uint32_t(ctx->block[4 * t + 2]) << 8) | uint32_t(ctx->block[4 * t + 3]);
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = ctx->hash[0], b = ctx->hash[1], c = ctx->hash[2], d = ctx->hash[3], e = ctx->hash[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    if (t < 20)
      f = (b & c) | (~b & d);
    else if (t < 40 || t >= 60)
      f = b ^ c ^ d;
    else
      f = (b & c) | (b & d) | (c & d);
    const uint32_t temp = Rotl(a, 5) + f + e + w[t] + kRoundConstants[t / 20];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  ctx->hash[0] += a;
  ctx->hash[1] += b;
  ctx->hash[2] += c;
  ctx->hash[3] += d;
  ctx->hash[4] += e;
  ctx->blockIndex = 0;
}

void Sha1_Update(Sha1Context* ctx, const void* bytes, uint32_t count) {
  if (count == 0) return;
  if (ctx->computed || ctx->corrupted) {
    ctx->corrupted = 1;
    return;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count && !ctx->corrupted; ++i) {
    ctx->block[ctx->blockIndex++] = p[i];
    ctx->lengthLow += 8;
    if (ctx->lengthLow == 0 && ++ctx->lengthHigh == 0) ctx->corrupted = 1;
    if (ctx->blockIndex == 64) Sha1_ProcessBlock(ctx);
  }
}

int32_t Sha1_Final(Sha1Context* ctx) {
  if (ctx->corrupted) return 0;
  if (ctx->computed) return 1;
  ctx->block[ctx->blockIndex++] = 0x80;
  if (ctx->blockIndex > 56) {
    std::memset(ctx->block + ctx->blockIndex, 0, 64 - static_cast<size_t>(ctx->blockIndex));
    Sha1_ProcessBlock(ctx);
  }
  std::memset(ctx->block + ctx->blockIndex, 0, 56 - static_cast<size_t>(ctx->blockIndex));
  for (int i = 0; i < 4; ++i) {
    ctx->block[56 + i] = static_cast<uint8_t>(ctx->lengthHigh >> (24 - 8 * i));
    ctx->block[60 + i] = static_cast<uint8_t>(ctx->lengthLow >> (24 - 8 * i));
  }
  Sha1_ProcessBlock(ctx);
  ctx->computed = 1;
  return 1;
}

void Sha1_DigestText(const Sha1Context* ctx, char out[41]) {
  for (int i = 0; i < 5; ++i) std::snprintf(out + 8 * i, 9, "%08x", ctx->hash[i]);
}
