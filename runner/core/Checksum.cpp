// Checksum: CRC-32 table, MD5 transform, MurmurHash3 and base64 coding.
#include "core/Checksum.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/Code_Error.h"

// ---- CRC-32 ----

namespace {

// Computes CRC-32 registers, MD5 digests and base64 text; the three parts share no state. Each CRC
// entry point makes sure one global table is filled, then runs its bytes through it from a
// register of all ones. An MD5 digest is built in the caller's context: MD5_Init, then MD5_Update
// for each piece of input, then MD5_Final, after which MD5_DigestText can print it. The base64
// routines keep nothing between calls and work within the buffer size the caller passes.
static_assert(std::endian::native == std::endian::little, "the eight-byte step takes its bytes as one word");

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;  // reflected CRC-32/ISO-HDLC

// Table 0 is the byte-at-a-time table; table k gives the register change of a byte followed by k
// zero bytes, so eight bytes take one step of eight look-ups (slice by eight) and end with the
// register that eight steps of table 0 leave.
uint32_t g_crcSlices[8][256];
// Set only after the last table entry is written; the release store and the acquire load make a
// thread that reads true see the whole table.
std::atomic<bool> g_crcTableFilled{false};

// The register after eight bytes, held as one little-endian word.
uint32_t CrcOfWord(uint32_t crc, uint64_t word) {
  const auto& t = g_crcSlices;
  // The register only meets the first four bytes; by the fifth its old 32 bits have been shifted
  // out. The first byte has seven bytes after it and so uses table 7, the last uses table 0.
  const uint32_t lo = static_cast<uint32_t>(word) ^ crc;
  const uint32_t hi = static_cast<uint32_t>(word >> 32);
  return t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
         t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
}

uint32_t CrcOfBytes(uint32_t crc, const uint8_t* p, size_t length) {
  for (; length >= 8; p += 8, length -= 8) {
    uint64_t word;
    // Copying allows p to have any alignment.
    std::memcpy(&word, p, 8);
    crc = CrcOfWord(crc, word);
  }
  // The 0 to 7 bytes left over: 13 bytes take one word step and five of these.
  for (; length > 0; ++p, --length) crc = g_crcSlices[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace

void CRC32_InitTable() {
  if (g_crcTableFilled.load(std::memory_order_acquire)) return;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    g_crcSlices[0][i] = c;
  }
  // Pushes one more zero byte through each entry of the previous table, so table 0 must be
  // complete and the tables must be built in rising order.
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i)
      g_crcSlices[k][i] = (g_crcSlices[k - 1][i] >> 8) ^ g_crcSlices[0][g_crcSlices[k - 1][i] & 0xFF];
  g_crcTableFilled.store(true, std::memory_order_release);
}

// The register is returned without the usual final inversion: "123456789" gives 0x340BC6D9, the
// complement of the standard 0xCBF43926. Empty input leaves the starting value.
uint32_t CRC32_Buffer(const void* bytes, int32_t length) {
  if (length <= 0) return 0xFFFFFFFFu;
  CRC32_InitTable();
  return CrcOfBytes(0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), static_cast<size_t>(length));
}

// Equals CRC32_Buffer over the same eight bytes in memory, lowest byte first.
uint32_t CRC32_EightBytes(uint64_t bytes) {
  CRC32_InitTable();
  return CrcOfWord(0xFFFFFFFFu, bytes);
}

// The terminating zero is not hashed, and null gives the same result as an empty string.
uint32_t CRC32_String(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  CRC32_InitTable();
  return CrcOfBytes(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// ---- MD5 ----

namespace {

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                               14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                               4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// One MD5 step with its round function, message word, shift and constant fixed at compile time,
// so the 64 steps unroll into straight code.
template <int kStep>
inline void Md5Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* m) {
  uint32_t f;
  int g;
  if constexpr (kStep < 16) {
    // Takes the bit of c where b is 1 and of d where b is 0, without needing ~b.
    f = d ^ (b & (c ^ d));
    g = kStep;
  } else if constexpr (kStep < 32) {
    f = c ^ (d & (b ^ c));
    // Each round visits the 16 message words in its own order: step 16 reads word 81 & 15 = 1,
    // step 17 word 6.
    g = (5 * kStep + 1) & 15;
  } else if constexpr (kStep < 48) {
    f = b ^ c ^ d;
    g = (3 * kStep + 5) & 15;
  } else {
    f = c ^ (b | ~d);
    g = (7 * kStep) & 15;
  }
  a = b + RotateLeft(a + f + kMd5Sine[kStep] + m[g], kMd5Shift[kStep]);
}

// Four steps: the registers rotate roles instead of values.
template <int kStep>
inline void Md5Four(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m) {
  // After four steps each register is back in its own place, so the next group can start with a
  // again.
  Md5Step<kStep>(a, b, c, d, m);
  Md5Step<kStep + 1>(d, a, b, c, m);
  Md5Step<kStep + 2>(c, d, a, b, m);
  Md5Step<kStep + 3>(b, c, d, a, m);
}

template <int... kFours>
inline void Md5Steps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m,
                     std::integer_sequence<int, kFours...>) {
  (Md5Four<kFours * 4>(a, b, c, d, m), ...);
}

void Md5Transform(uint32_t state[4], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(data[i * 4]) | uint32_t(data[i * 4 + 1]) << 8 | uint32_t(data[i * 4 + 2]) << 16 |
             uint32_t(data[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    Md5Steps(a, b, c, d, m, std::make_integer_sequence<int, 16>());
    // The block's result is added to the state it started from, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

}  // namespace

void MD5_Init(MD5Context* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void MD5_Update(MD5Context* ctx, const void* bytes, uint32_t length) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  // count is a 64-bit total in bits, low word first; its byte value modulo 64 is how much of
  // buffer is filled.
  uint32_t used = (ctx->count[0] >> 3) & 63;
  uint32_t low = ctx->count[0] + (length << 3);
  // A smaller sum means the low word wrapped. The three bits that length << 3 loses are added
  // below: 0x20000000 bytes leave the low word as it was and add 1 to the high word.
  if (low < ctx->count[0]) ++ctx->count[1];
  ctx->count[0] = low;
  ctx->count[1] += length >> 29;
  if (used > 0) {
    // Tops up a partial block first: with 60 bytes held and 10 arriving, 4 complete the block and
    // 6 end up at the start of buffer.
    const uint32_t take = 64 - used < length ? 64 - used : length;
    std::memcpy(ctx->buffer + used, in, take);
    used += take;
    in += take;
    length -= take;
    if (used < 64) return;
    Md5Transform(ctx->state, ctx->buffer, 1);
  }
  // Whole blocks straight from the input.
  const uint32_t whole = length / 64;
  Md5Transform(ctx->state, in, whole);
  in += size_t(whole) * 64;
  length -= whole * 64;
  std::memcpy(ctx->buffer, in, length);
}

void MD5_Final(MD5Context* ctx) {
  uint8_t bits[8];
  // The length must be saved before padding, because MD5_Update counts the padding too.
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(ctx->count[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(ctx->count[1] >> (8 * i));
  }
  static const uint8_t kPadding[64] = {0x80};
  uint32_t used = (ctx->count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. At least one byte is needed
  // for the 0x80 mark, so 55 held bytes take 1 and 56 take 64.
  uint32_t padLength = used < 56 ? 56 - used : 120 - used;
  MD5_Update(ctx, kPadding, padLength);
  MD5_Update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) ctx->digest[i * 4 + k] = static_cast<uint8_t>(ctx->state[i] >> (8 * k));
}

void MD5_DigestText(const MD5Context* ctx, char out[33]) {
  // Each call's terminator is overwritten by the next pair of digits; the last one lands in
  // out[32].
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", ctx->digest[i]);
}

// ---- base64 ----

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for '=' and every character outside the alphabet.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void Base64_Encode(const void* bytes, int32_t length, char* out, int32_t size) {
  if (length < 0) length = 0;
  // Every started group of three bytes takes four characters, and the terminator comes on top: 5
  // bytes give 8 characters and need a size of 9. If size is too small, out is not written.
  int32_t encoded = (length + 2) / 3 * 4;
  if (size < encoded + 1) {
    Code_ReportError("base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n",
                     encoded, size);
    return;
  }
  const auto* in = static_cast<const uint8_t*>(bytes);
  char* o = out;
  int32_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    *o++ = kBase64Alphabet[(v >> 18) & 63];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = kBase64Alphabet[(v >> 6) & 63];
    *o++ = kBase64Alphabet[v & 63];
  }
  // One left-over byte fills two characters and two fill three, with zero low bits: "M" gives
  // "TQ==", "Ma" gives "TWE=".
  if (length - i == 1) {
    uint32_t v = uint32_t(in[i]) << 16;
    *o++ = kBase64Alphabet[(v >> 18) & 63];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (length - i == 2) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
    *o++ = kBase64Alphabet[(v >> 18) & 63];
    *o++ = kBase64Alphabet[(v >> 12) & 63];
    *o++ = kBase64Alphabet[(v >> 6) & 63];
    *o++ = '=';
  }
  *o = 0;
}

int32_t Base64_DecodedSize(const char* text) {
  int32_t length = static_cast<int32_t>(std::strlen(text));
  int32_t rounded = (length + 3) / 4 * 4;
  if (rounded == 0) return -3;  // (0 - 4) / 4 * 3, with no characters to count
  int32_t size = (rounded - 4) / 4 * 3;
  // Groups before the last count as three bytes each. In the last, each valid character after the
  // first adds one: "TWE=" gives 2. Missing padding works too, as the scan stops at the
  // terminator.
  for (int32_t pos = rounded - 3; Base64Value(text[pos]) >= 0; ++pos) ++size;
  return size;
}

int32_t Base64_Decode(const char* text, int32_t size, void* out, bool zeroTerminate) {
  auto* o = static_cast<uint8_t*>(out);
  // Keeps one byte back for the terminator; the returned count leaves it out.
  int32_t limit = zeroTerminate ? size - 1 : size;
  int32_t written = 0;
  auto put = [&](uint32_t byte) {
    // Bytes past the limit are dropped, so "TWFu" with room for 2 gives "Ma".
    if (written < limit) o[written++] = static_cast<uint8_t>(byte);
  };
  uint32_t group = 0;
  int count = 0;
  for (const char* p = text; written < limit; ++p) {
    int v = Base64Value(*p);
    // Decoding ends without an error at the first character outside the alphabet, be it '=', a
    // line break or the terminator.
    if (v < 0) break;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      put(group >> 16);
      put(group >> 8);
      put(group);
      group = 0;
      count = 0;
    }
  }
  // Two characters hold 12 bits, so 4 spare bits are shifted off; three hold 18, with 2 spare. A
  // single left-over character has too few bits for a byte and is ignored.
  if (count == 2) {
    put(group >> 4);
  } else if (count == 3) {
    put(group >> 10);
    put(group >> 2);
  }
  if (zeroTerminate && written < size) o[written] = 0;
  return written;
}
