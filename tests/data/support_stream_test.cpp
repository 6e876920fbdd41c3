// Byte streams: hexadecimal text, growth, reads that stop at the capacity, and zlib blocks
// inflated in 16 KB pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/Memory_Manager.h"
#include "data/Support_Stream.h"
#include "data_fixture.h"

namespace {

std::string Hex(const ByteStream& s) {
  char* text = s.ToHex();
  std::string out = text ? text : "<null>";
  MemoryManager::Free(text);
  return out;
}

TEST(ByteStreamTest, HexText) {
  struct Row {
    const char* text;
    int64_t capacity;
    std::string back;
  };
  const Row rows[] = {{"0aFf1", 2, "0AFF"}, {"x0", 0, "<null>"}, {"12 34", 1, "12"}};
  for (const Row& r : rows) {
    ByteStream s;
    s.Init(3);
    s.FromHex(r.text);
    EXPECT_EQ(s.m_capacity, r.capacity) << r.text;
    s.Seek(0, 2);
    EXPECT_EQ(Hex(s), r.back) << r.text;
  }
  ByteStream s;
  s.Init(16);
  EXPECT_EQ(Hex(s), "<null>") << "cursor 0 gives null whatever the capacity";
  s.FromHex("");
  EXPECT_EQ(s.m_capacity, 16) << "an empty text changes nothing";
}

TEST(ByteStreamTest, GrowthAndBoundedReads) {
  ByteStream s;
  s.Init(7);
  s.WriteInt(0x11223344);
  EXPECT_EQ(s.m_capacity, 7);
  s.WriteInt(5);  // 3 bytes left: the capacity doubles first
  EXPECT_EQ(s.m_capacity, 14);
  s.WriteString("abc");
  s.WriteDouble(1.5);
  s.WriteInt64(~uint64_t{0});
  s.Seek(0, 0);
  EXPECT_EQ(s.ReadInt(), 0x11223344u);
  EXPECT_EQ(s.ReadInt(), 5u);
  char* text = s.ReadString();
  EXPECT_STREQ(text, "abc");
  MemoryManager::Free(text);
  EXPECT_EQ(s.ReadDouble(), 1.5);
  EXPECT_EQ(s.ReadInt64(), ~uint64_t{0});
  // At the capacity, and with fewer bytes left than a read needs: 0 and the cursor stays.
  const int64_t end = s.m_capacity;
  s.Seek(0, 2);
  EXPECT_EQ(s.ReadInt(), 0u);
  EXPECT_EQ(s.m_cursor, end);
  s.Seek(-3, 2);
  EXPECT_EQ(s.ReadInt(), 0u);
  EXPECT_EQ(s.ReadDouble(), 0.0);
  EXPECT_EQ(s.m_cursor, end - 3);
  uint8_t bytes[8];
  EXPECT_EQ(s.ReadBytes(bytes, 8), 3);
  // A string length past the end reads only what is there.
  ByteStream t;
  t.Init(0);
  t.WriteInt(1000);
  t.WriteBytes("xy", 2);
  t.Seek(0, 0);
  text = t.ReadString();
  EXPECT_STREQ(text, "xy");
  MemoryManager::Free(text);
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(in.size());
  std::vector<uint8_t> out(n);
  compress(out.data(), &n, in.data(), in.size());
  out.resize(n);
  return out;
}

TEST(ByteStreamTest, ZDecompressStream) {
  CaptureConsole console;
  tagIConsole* saved = DebugConsole;
  DebugConsole = &console;
  std::vector<uint8_t> plain(100000);  // more than one 16 KB piece each way
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31 / 7);
  const std::vector<uint8_t> packed = Deflate(plain);

  ByteStream withLength;
  withLength.Init(0);
  withLength.WriteInt(static_cast<uint32_t>(packed.size()));
  withLength.WriteBytes(packed.data(), static_cast<int64_t>(packed.size()));
  withLength.WriteInt(0xABCD);
  withLength.Seek(0, 0);
  ByteStream* out = ZDecompressStream(&withLength);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out->m_data, out->m_data + out->m_capacity), plain);
  EXPECT_EQ(out->m_cursor, 0);
  EXPECT_EQ(withLength.ReadInt(), 0xABCDu) << "the source's cursor is past the block";
  delete out;
  EXPECT_EQ(console.text, "ZDecompressStream " + std::to_string(packed.size()) + "\nDone ZDecompressStream\n");

  // No length word left (cursor at the end): the whole source from its start.
  ByteStream bare;
  bare.Init(0);
  bare.WriteBytes(packed.data(), static_cast<int64_t>(packed.size()));
  out = ZDecompressStream(&bare);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->m_capacity, static_cast<int64_t>(plain.size()));
  EXPECT_EQ(bare.m_cursor, bare.m_capacity);
  delete out;

  // Length 0: the whole source from its start.
  ByteStream whole;
  whole.Init(0);
  whole.WriteInt(0);
  whole.Seek(0, 0);
  whole.m_capacity = 4;
  ByteStream* bad = ZDecompressStream(&whole);  // four zero bytes are no zlib stream
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(whole.m_cursor, 4);

  // Damaged and cut-short blocks give null.
  for (size_t cut : {packed.size() / 2, size_t{1}}) {
    ByteStream s;
    s.Init(0);
    s.WriteInt(static_cast<uint32_t>(cut));
    s.WriteBytes(packed.data(), static_cast<int64_t>(cut));
    s.Seek(0, 0);
    EXPECT_EQ(ZDecompressStream(&s), nullptr) << cut;
  }
  DebugConsole = saved;
}

}  // namespace
