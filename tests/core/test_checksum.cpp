// Checksums: CRC-32, MD5, MurmurHash3 and base64 against published test vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/Checksum.h"
#include "error_fixture.h"

using testing_core::ErrorOf;
using testing_core::ErrorTest;

namespace {

// Hashes the whole text with one MD5_Update between MD5_Init and MD5_Final; MD5_DigestText then
// writes the digest as hex. The buffer holds 32 digits and the terminator, at which the returned
// string ends.
std::string Md5Hex(const std::string& data) {
  MD5Context ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
  MD5_Final(&ctx);
  char hex[33];
  MD5_DigestText(&ctx, hex);
  return hex;
}

uint32_t Murmur(const std::string& s, uint32_t seed) { return MurmurHash3_32(s.data(), static_cast<uint32_t>(s.size()), seed); }

// The 512 bytes must hold the text and its terminator. The longest input here, 256 bytes, gives
// 344 characters.
std::string Encode(const std::string& in) {
  char out[512];
  Base64_Encode(in.data(), static_cast<int32_t>(in.size()), out, sizeof(out));
  return out;
}

// Builds the result from the returned count, not from a terminator, so decoded zero bytes are
// kept. The last argument, false, asks for no terminator, which leaves the whole buffer for data.
std::string Decode(const char* text) {
  char out[512];
  int32_t n = Base64_Decode(text, sizeof(out), out, false);
  return std::string(out, n);
}

// The functions return the CRC register without the final inversion, so each expected value is the
// complement of the usual CRC-32: 0x340BC6D9 is ~0xCBF43926.
TEST(Crc32, ComplementOfTheStandardCheck) {
  CRC32_InitTable();
  EXPECT_EQ(CRC32_Buffer("123456789", 9), 0x340BC6D9u);
  EXPECT_EQ(CRC32_Buffer("123456789", 9), ~0xCBF43926u);
  EXPECT_EQ(CRC32_Buffer("abc", 3), 0xCADBBE3Du);
  const char* fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(CRC32_Buffer(fox, static_cast<int32_t>(std::strlen(fox))), ~0x414FA339u);
  EXPECT_EQ(CRC32_String(fox), ~0x414FA339u);
  // With nothing to read, the register keeps its start value of all ones. An empty buffer, a
  // negative length and a null text all end there.
  EXPECT_EQ(CRC32_Buffer("", 0), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_Buffer("abc", -1), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
}

// The register one table step per byte, from the polynomial: what every length and alignment of
// the eight-byte steps must give.
uint32_t CrcBitByBit(const uint8_t* p, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= p[i];
    // Works from the lowest bit up with the reflected CRC-32 polynomial, eight shifts for each
    // byte, and leaves out the final inversion just as CRC32_Buffer does.
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(Crc32, EveryLengthAndAlignmentGivesTheBytewiseRegister) {
  uint8_t bytes[200];
  uint32_t seed = 12345;
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16 | 1);  // no zero byte, so that every prefix is also a text
  }
  // Eight neighbouring offsets cover every start position relative to an eight-byte boundary,
  // wherever the array itself lies. The lengths stop below the end of the array, at 199 bytes for
  // offset 0.
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t length = 0; length + offset < sizeof bytes; ++length) {
      const uint32_t expected = CrcBitByBit(bytes + offset, length);
      ASSERT_EQ(CRC32_Buffer(bytes + offset, static_cast<int32_t>(length)), expected) << offset << " " << length;
      // The copy supplies the terminator that CRC32_String needs. It has its own storage, so for
      // this call the offset changes the bytes but not the alignment.
      const std::string text(reinterpret_cast<const char*>(bytes + offset), length);
      ASSERT_EQ(CRC32_String(text.c_str()), expected) << offset << " " << length;
      // CRC32_EightBytes has no length argument, so it can only be compared at length 8. memcpy
      // fills the word without an unaligned read.
      if (length == 8) {
        uint64_t word;
        std::memcpy(&word, bytes + offset, 8);
        ASSERT_EQ(CRC32_EightBytes(word), expected) << offset;
      }
    }
}

TEST(Md5, Rfc1321Suite) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(Md5Hex("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  // These 62 bytes leave no room in a 64-byte block for the 9 bytes of padding and length, so the
  // padding runs into a second block.
  EXPECT_EQ(Md5Hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

// Pieces of 13 bytes do not divide the 64-byte block, so some updates straddle a block border. The
// last piece is shorter: 76 * 13 = 988, which leaves 12 bytes.
TEST(Md5, PiecewiseUpdatesMatchOneUpdate) {
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  MD5Context ctx;
  MD5_Init(&ctx);
  for (size_t pos = 0; pos < data.size(); pos += 13)
    MD5_Update(&ctx, data.data() + pos, static_cast<uint32_t>(std::min<size_t>(13, data.size() - pos)));
  MD5_Final(&ctx);
  char hex[33];
  MD5_DigestText(&ctx, hex);
  EXPECT_EQ(hex, Md5Hex(data));
}

TEST(Murmur3, PublishedVectors) {
  EXPECT_EQ(Murmur("", 0), 0u);
  EXPECT_EQ(Murmur("", 1), 0x514E28B7u);
  EXPECT_EQ(Murmur("", 0xffffffffu), 0x81F16F39u);
  // The length is given explicitly because a literal of zero bytes would become an empty string.
  EXPECT_EQ(Murmur(std::string(4, '\0'), 0), 0x2362F9DEu);
  EXPECT_EQ(Murmur("aaaa", 0x9747b28c), 0x5A97808Au);
  // Inputs of three, two and one bytes never fill a four-byte block, so these values come from the
  // tail step alone.
  EXPECT_EQ(Murmur("aaa", 0x9747b28c), 0x283E0130u);
  EXPECT_EQ(Murmur("aa", 0x9747b28c), 0x5D211726u);
  EXPECT_EQ(Murmur("a", 0x9747b28c), 0x7FA09EA6u);
  EXPECT_EQ(Murmur("abcd", 0x9747b28c), 0xF0478627u);
  EXPECT_EQ(Murmur("abc", 0x9747b28c), 0xC84A62DDu);
  EXPECT_EQ(Murmur("ab", 0x9747b28c), 0x74875592u);
  EXPECT_EQ(Murmur("Hello, world!", 0x9747b28c), 0x24884CBAu);
  EXPECT_EQ(Murmur("The quick brown fox jumps over the lazy dog", 0x9747b28c), 0x2FA826CDu);
}

TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ(Encode(""), "");
  EXPECT_EQ(Encode("f"), "Zg==");
  EXPECT_EQ(Encode("fo"), "Zm8=");
  EXPECT_EQ(Encode("foo"), "Zm9v");
  EXPECT_EQ(Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Encode("hi"), "aGk=");
  for (const char* s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) EXPECT_EQ(Decode(Encode(s).c_str()), s);
  // Every byte value passes through once, zero included. 256 is 85 * 3 + 1, so the text also ends
  // in a group with two padding characters.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  EXPECT_EQ(Decode(Encode(binary).c_str()), binary);
}

// Padding may be missing: "aGk" still gives two bytes. A foreign character ends the decoding for
// good, so the valid "mFy" after the "!" is dropped. Two characters left over, as in "Zm9vYm",
// give one more byte.
TEST(Base64, DecodeStopsAtPaddingAndForeignCharacters) {
  EXPECT_EQ(Decode("aGk=!"), "hi");
  EXPECT_EQ(Decode("aGk"), "hi");
  EXPECT_EQ(Decode("Zm9v!mFy"), "foo");
  EXPECT_EQ(Decode("Zm9vYm"), "foob");
}

TEST(Base64, DecodedSize) {
  EXPECT_EQ(Base64_DecodedSize("Zm9v"), 3);
  EXPECT_EQ(Base64_DecodedSize("Zm8="), 2);
  EXPECT_EQ(Base64_DecodedSize("Zg=="), 1);
  EXPECT_EQ(Base64_DecodedSize("aGk"), 2);
  EXPECT_EQ(Base64_DecodedSize("Zm9vYmFy"), 6);
  EXPECT_EQ(Base64_DecodedSize("Zm9vYm"), 4);
  EXPECT_EQ(Base64_DecodedSize(""), -3);
}

TEST(Base64, DecodeWritesOnlyWhatFits) {
  char out[4] = {'x', 'x', 'x', 'x'};
  // With the terminator asked for, one of the three bytes is kept for it, so two data bytes are
  // written and counted. Without it, the call further down fills all four bytes and cuts the
  // second group after its first byte.
  EXPECT_EQ(Base64_Decode("Zm9vYmFy", 3, out, true), 2);
  EXPECT_EQ(std::string(out, 3), std::string("fo\0", 3));
  EXPECT_EQ(out[3], 'x');
  EXPECT_EQ(Base64_Decode("Zm9vYmFy", 4, out, false), 4);
  EXPECT_EQ(std::string(out, 4), "foob");
}

class Base64Errors : public ErrorTest {};

TEST_F(Base64Errors, SmallBufferReportsAndWritesNothingPastIt) {
  char out[8];
  // '#' is outside the base64 alphabet, so a single written character would show.
  std::memset(out, '#', sizeof(out));
  // The encoded size in the message leaves out the terminator: "hi" needs 4 characters, so a
  // buffer of 4 is refused and one of 5 is enough.
  EXPECT_EQ(ErrorOf([&] { Base64_Encode("hi", 2, out, 4); }),
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 4, buffer size 4\n");
  for (char c : out) EXPECT_EQ(c, '#');
  Base64_Encode("hi", 2, out, 5);
  EXPECT_STREQ(out, "aGk=");
}

}  // namespace
