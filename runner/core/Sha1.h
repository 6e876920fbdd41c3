// Sha1: SHA-1 (FIPS 180-1) over a byte stream, for digests, signatures and handshakes.
#pragma once
#include <cstdint>

struct Sha1Context {
  uint32_t hash[5];     // H0..H4; the digest after Sha1_Final, in host order
  uint32_t lengthLow;   // message length in bits
  uint32_t lengthHigh;
  uint8_t block[64];
  int32_t blockIndex;
  int32_t computed;     // the digest is finished: further updates corrupt the context
  int32_t corrupted;    // misused, or more than 2^64 bits of data
};

void Sha1_Reset(Sha1Context* ctx);
void Sha1_Update(Sha1Context* ctx, const void* bytes, uint32_t count);
// 0 when the context is corrupted (the words are then no digest), else 1.
int32_t Sha1_Final(Sha1Context* ctx);
void Sha1_ProcessBlock(Sha1Context* ctx);
// Tests: true runs the portable compression even where the processor has SHA instructions;
// false gives back the fastest. Returns whether a path other than the portable one is in use
// (or asked for portable).
bool Sha1_UsePortable(bool portable);
// The finished digest as 40 lower-case hexadecimal digits and a terminating zero.
void Sha1_DigestText(const Sha1Context* ctx, char out[41]);
