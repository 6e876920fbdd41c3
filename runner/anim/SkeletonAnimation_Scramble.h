// SkeletonAnimation_Scramble: how a skeleton sprite's texts are stored in the game data. Shared by
// the packer (which scrambles) and the sprite loader (which unscrambles); header only.
//
// Each stored byte is the text byte plus a running key, modulo 256; the key starts at the seed for
// each text and after every byte becomes key * (key + 1), modulo 256.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t kSkeletonTextSeed = 0x5D;

inline uint8_t SkeletonText_NextKey(uint8_t key) { return uint8_t(unsigned(key) * (unsigned(key) + 1u)); }

// Writes n unscrambled bytes of `in` to `out` (they may be the same block).
inline void SkeletonText_Unscramble(const uint8_t* in, uint8_t* out, size_t n) {
  uint8_t key = kSkeletonTextSeed;
  for (size_t i = 0; i < n; ++i) {
    out[i] = uint8_t(in[i] - key);
    key = SkeletonText_NextKey(key);
  }
}
inline void SkeletonText_Scramble(const uint8_t* in, uint8_t* out, size_t n) {
  uint8_t key = kSkeletonTextSeed;
  for (size_t i = 0; i < n; ++i) {
    out[i] = uint8_t(in[i] + key);
    key = SkeletonText_NextKey(key);
  }
}
