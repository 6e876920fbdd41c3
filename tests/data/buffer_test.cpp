// Byte buffers: alignment and wrapping, every data type at the edges, growth, half floats, seek,
// peek and poke, fill, copy, resize, the fast buffer, digests and compression.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "core/Console.h"
#include "core/Memory_Manager.h"
#include "core/error_fixture.h"
#include "data/IBuffer.h"
#include "data_fixture.h"

namespace {

// The tests never free a value made here, whereas strings from Code_InitString are released by
// hand after use.
RValue Num(double d) {
  RValue v;
  RValue_InitReal(&v, d);
  return v;
}

// Receives the output of a Read, Peek or digest call. It starts undefined so the destructor has a
// valid value to examine even when the call stores nothing, and it releases string results when
// the test leaves the scope.
struct Owned {
  RValue v;
  Owned() { RValue_InitUndefined(&v); }
  ~Owned() { RValue_FreeIfManaged(&v); }
  uint32_t Kind() const { return RValue_GetKind(&v); }
  double Real() const { return RValue_ToReal(&v); }
};

// Picks the class from the type: eBuffer_Fast gets its own class, and the rest share
// Buffer_Standard, which is told its type. The result is deleted through IBuffer, so that class
// needs a virtual destructor.
std::unique_ptr<IBuffer> Make(int32_t size, int32_t type, int32_t alignment) {
  if (type == eBuffer_Fast) return std::make_unique<Buffer_Fast>(size, type, alignment);
  return std::make_unique<Buffer_Standard>(size, type, alignment);
}

// Copies m_Size bytes rather than m_UsedSize, so a comparison also covers bytes that should have
// stayed untouched, and a wrong size fails it too.
std::vector<uint8_t> Bytes(const IBuffer& b) { return std::vector<uint8_t>(b.m_pData, b.m_pData + b.m_Size); }

class BufferTest : public testing_core::ErrorTest {};

// Each row: a buffer, a run of typed writes, and what the last write returned and left behind.
TEST_F(BufferTest, AlignmentWrapAndGrowthTable) {
  struct Row {
    const char* name;
    int32_t type, size, alignment;
    std::vector<int32_t> writes;  // data types, each written with the value 0x11
    // lastResult belongs to the final write alone; results of earlier writes in the run are
    // overwritten unchecked.
    int32_t lastResult, position, wrapPhase, sizeAfter;
  };
  // A refused write still keeps its alignment step: after a u8 in the 5-byte buffer, the u32 moves
  // from 1 to 4, finds 8 > 5 and leaves the position at 4. When wrapping, position plus phase
  // stays aligned: the third u32 covers 8 to 12 of 10 bytes, giving position 2 and phase 2, so the
  // fourth starts at 2 without padding. Growth doubles: 4 bytes that must hold 12 become 16, and
  // to hold 20 become 32.
  const Row rows[] = {
      {"fixed: aligned u32 passes the end", eBuffer_Fixed, 5, 4, {eBuffer_U8, eBuffer_U32}, kBufferOutOfRange, 4, 0, 5},
      {"fixed: exact fit", eBuffer_Fixed, 8, 4, {eBuffer_U8, eBuffer_U32}, kBufferOk, 8, 0, 8},
      {"fixed: aligned position at the end", eBuffer_Fixed, 4, 4, {eBuffer_U8, eBuffer_U8}, kBufferOutOfRange, 4, 0, 4},
      {"wrap: third u32 across the end", eBuffer_Wrap, 10, 4, {eBuffer_U32, eBuffer_U32, eBuffer_U32}, kBufferOk, 2, 2,
       10},
      {"wrap: fourth u32 keeps the phase", eBuffer_Wrap, 10, 4,
       {eBuffer_U32, eBuffer_U32, eBuffer_U32, eBuffer_U32}, kBufferOk, 6, 2, 10},
      {"wrap: f64 into 10 bytes at 8", eBuffer_Wrap, 10, 8, {eBuffer_U8, eBuffer_F64}, kBufferOk, 6, 2, 10},
      {"wrap of size 0 takes nothing", eBuffer_Wrap, 0, 4, {eBuffer_U32}, kBufferOutOfRange, 0, 0, 0},
      {"grow from 0 by a u32", eBuffer_Grow, 0, 1, {eBuffer_U32}, kBufferOk, 4, 0, 4},
      {"grow doubles until it holds", eBuffer_Grow, 4, 1, {eBuffer_U32, eBuffer_F64, eBuffer_F64}, kBufferOk, 20, 0, 32},
      {"grow pads to alignment first", eBuffer_Grow, 1, 8, {eBuffer_U8, eBuffer_F64}, kBufferOk, 16, 0, 16},
      {"vertex buffer behaves as fixed", eBuffer_VBuffer, 3, 1, {eBuffer_U16, eBuffer_U16}, kBufferOutOfRange, 2, 0, 3},
  };
  for (const Row& r : rows) {
    // A fresh buffer for each row, so position, phase and size start from their initial state.
    auto b = Make(r.size, r.type, r.alignment);
    int32_t rc = 0;
    RValue v = Num(0x11);
    for (int32_t t : r.writes) rc = b->Write(t, &v);
    EXPECT_EQ(rc, r.lastResult) << r.name;
    EXPECT_EQ(b->m_Position, r.position) << r.name;
    EXPECT_EQ(b->m_WrapPhase, r.wrapPhase) << r.name;
    EXPECT_EQ(b->m_Size, r.sizeAfter) << r.name;
    // Holds after refused writes as well: the used size may not run past the allocation.
    EXPECT_LE(b->m_UsedSize, b->m_Size) << r.name;
  }
}

TEST_F(BufferTest, WrapWritesLandAroundTheEnd) {
  auto b = Make(10, eBuffer_Wrap, 4);
  // The third value has a different top byte, which makes the order across the end visible. Stored
  // low byte first, it puts 3, 3 at offsets 8 and 9, then 3, 4 at 0 and 1.
  const double values[] = {0x01010101, 0x02020202, 0x04030303, 0x05050505};
  for (double d : values) {
    RValue v = Num(d);
    ASSERT_EQ(b->Write(eBuffer_U32, &v), kBufferOk);
  }
  // Third value: bytes 8, 9 then 0, 1 (overwriting the first); fourth at 2..5.
  EXPECT_EQ(Bytes(*b), (std::vector<uint8_t>{3, 4, 5, 5, 5, 5, 2, 2, 3, 3}));
  // Sixteen bytes were written, but the used size stops at the buffer size.
  EXPECT_EQ(b->m_UsedSize, 10);
}

// Every numeric type written into a buffer of exactly its size, read back, then refused past the end.
TEST_F(BufferTest, EveryDataTypeAtTheEdges) {
  // readBack differs from value where the type cannot hold what was written; kind is the script
  // value kind that Read must produce.
  struct Row {
    int32_t type;
    double value, readBack;
    uint32_t kind;
  };
  // Integers keep their low bits: 263 as u8 reads 7, and 255 as s8 reads -1. Any nonzero bool
  // reads 1. A u32 comes back as int64 because 4294967295 does not fit in an int32. The u64
  // literal is 2^53 + 1, which a double cannot hold, so it is already 9007199254740992 before the
  // write.
  const Row rows[] = {
      {eBuffer_U8, 255, 255, kKindInt32},
      {eBuffer_U8, 256 + 7, 7, kKindInt32},
      {eBuffer_S8, -128, -128, kKindInt32},
      {eBuffer_S8, 255, -1, kKindInt32},
      {eBuffer_Bool, 5, 1, kKindInt32},
      {eBuffer_U16, 65535, 65535, kKindInt32},
      {eBuffer_S16, -32768, -32768, kKindInt32},
      {eBuffer_F16, -2.5, -2.5, kKindNumber},
      {eBuffer_U32, 4294967295.0, 4294967295.0, kKindInt64},
      {eBuffer_U32, -1, 4294967295.0, kKindInt64},
      {eBuffer_S32, -2147483648.0, -2147483648.0, kKindInt32},
      {eBuffer_F32, 1.5, 1.5, kKindNumber},
      {eBuffer_F64, M_PI, M_PI, kKindNumber},
      {eBuffer_U64, 9007199254740993.0, 9007199254740992.0, kKindInt64},
  };
  for (const Row& r : rows) {
    const int32_t n = Buffer_SizeOf(r.type);
    for (int32_t type : {eBuffer_Fixed, eBuffer_Grow}) {
      // The buffer has exactly the size of one element, so the first write fills it and whatever
      // follows meets the end.
      auto b = Make(n, type, 1);
      RValue v = Num(r.value);
      ASSERT_EQ(b->Write(r.type, &v), kBufferOk) << r.type;
      EXPECT_EQ(b->m_UsedSize, n);
      // A grow buffer is left out because a second write would enlarge it, and the later checks
      // rely on a single element being there.
      if (type == eBuffer_Fixed) {
        EXPECT_EQ(b->Write(r.type, &v), kBufferOutOfRange) << r.type;
      }
      b->Seek(0, 0);
      Owned out;
      ASSERT_EQ(b->Read(r.type, &out.v), kBufferOk) << r.type;
      EXPECT_EQ(out.Kind(), r.kind) << r.type;
      EXPECT_EQ(out.Real(), r.readBack) << r.type;
      Owned past;
      // Read reports the end twice, with different values: it returns -1, and the output value
      // holds kBufferReadPastEnd.
      EXPECT_EQ(b->Read(r.type, &past.v), -1) << r.type;
      EXPECT_EQ(past.Real(), kBufferReadPastEnd) << r.type;

      // The number routines: the same bytes, results and positions without a script value.
      auto c = Make(n, type, 1);
      ASSERT_EQ(c->WriteNumber(r.type, r.value), kBufferOk) << r.type;
      EXPECT_EQ(Bytes(*c), Bytes(*b)) << r.type;
      EXPECT_EQ(c->m_UsedSize, n);
      if (type == eBuffer_Fixed) {
        EXPECT_EQ(c->WriteNumber(r.type, r.value), kBufferOutOfRange) << r.type;
      }
      c->Seek(0, 0);
      EXPECT_EQ(c->ReadNumber(r.type), r.readBack) << r.type;
      EXPECT_EQ(c->m_Position, n);
      // ReadNumber has no separate status, so the past-end code arrives in place of the number.
      EXPECT_EQ(c->ReadNumber(r.type), kBufferReadPastEnd) << r.type;
    }
    // Across the end of a wrap buffer one byte larger, starting at its last byte.
    auto w = Make(n + 1, eBuffer_Wrap, 1);
    // The first byte goes to offset n, the last one, and the rest continue at 0. An f64 in 9 bytes
    // takes offset 8 and then 0 to 6; one-byte types fit without crossing.
    w->Seek(0, n);
    RValue v = Num(r.value);
    ASSERT_EQ(w->Write(r.type, &v), kBufferOk);
    Owned out;
    // Peek is given the offset directly, so it does not depend on where the write left the
    // position.
    w->Peek(n, r.type, &out.v);
    EXPECT_EQ(out.Real(), r.readBack) << "wrapped peek of type " << r.type;
    // The write moved the position past the element, so it has to go back before Read.
    w->Seek(0, n);
    Owned again;
    ASSERT_EQ(w->Read(r.type, &again.v), kBufferOk);
    EXPECT_EQ(again.Real(), r.readBack) << "wrapped read of type " << r.type;
    auto x = Make(n + 1, eBuffer_Wrap, 1);
    x->Seek(0, n);
    ASSERT_EQ(x->WriteNumber(r.type, r.value), kBufferOk);
    // WriteNumber must split the element around the end at the same place as Write does.
    EXPECT_EQ(Bytes(*x), Bytes(*w)) << "wrapped number write of type " << r.type;
    x->Seek(0, n);
    EXPECT_EQ(x->ReadNumber(r.type), r.readBack) << "wrapped number read of type " << r.type;
  }
}

TEST_F(BufferTest, StringsAndTexts) {
  auto b = Make(8, eBuffer_Fixed, 1);
  RValue s;
  Code_InitString(&s, "abc");
  EXPECT_EQ(b->Write(eBuffer_String, &s), kBufferOk);
  // A string takes its terminator along, 3 + 1 bytes; the text that follows takes 3 and ends at 7.
  // The next string needs 4 bytes where one is left, so it is refused.
  EXPECT_EQ(b->m_Position, 4);
  EXPECT_EQ(b->Write(eBuffer_Text, &s), kBufferOk);
  EXPECT_EQ(b->m_Position, 7);
  EXPECT_EQ(b->Write(eBuffer_String, &s), kBufferOutOfRange);
  RValue_Free(&s);
  b->Seek(0, 0);
  Owned first, second;
  b->Read(eBuffer_String, &first.v);
  EXPECT_STREQ(RValue_StringText(&first.v), "abc");
  // No NUL before the end: the rest of the buffer, and the position one past the end.
  b->Read(eBuffer_Text, &second.v);
  // The expression on the right comes to plain "abc".
  EXPECT_EQ(std::string(RValue_StringText(&second.v)), std::string("abc\0", 4).substr(0, 3));
  EXPECT_EQ(b->m_Position, 8);

  // A string value without text writes nothing; WriteString of null writes "\x04" and its NUL.
  RValue textless;
  // Built by hand to get a string kind with a null reference.
  textless.pRefString = nullptr;
  textless.flags = 0;
  textless.kind = kKindString;
  auto g = Make(0, eBuffer_Grow, 1);
  EXPECT_EQ(g->Write(eBuffer_String, &textless), kBufferBadType);
  EXPECT_EQ(g->WriteString(nullptr), kBufferOk);
  // Two bytes in use also shows that the refused textless write before it left nothing behind.
  EXPECT_EQ(g->m_UsedSize, 2);
  EXPECT_EQ(g->m_pData[0], 0x04);
  // Writing 9 bytes of text at position 4 of a 4-byte grow buffer doubles it to 16.
  auto h = Make(4, eBuffer_Grow, 1);
  // A position equal to the size is allowed here. The text then needs 4 + 9 = 13 bytes, so the
  // size goes from 4 to 8 to 16.
  h->Seek(0, 4);
  RValue nine;
  Code_InitString(&nine, "123456789");
  EXPECT_EQ(h->Write(eBuffer_Text, &nine), kBufferOk);
  RValue_Free(&nine);
  EXPECT_EQ(h->m_Size, 16);
}

TEST_F(BufferTest, HalfFloatConversions) {
  struct Row {
    double value;
    uint16_t bits;
  };
  // 65504 is the largest finite half and 65520 is halfway to the next step, so it becomes infinity
  // while 65519 falls back. Ties differ by range: 1 + 2^-11 goes away from zero to 0x3C01, but
  // among the subnormals 1.5 units give 1 and half a unit gives 0. Negative zero keeps its sign
  // bit.
  const Row rows[] = {
      {1.0, 0x3C00},     {-2.0, 0xC000},      {70000.0, 0x7C00},       {65504.0, 0x7BFF},
      {65519.0, 0x7BFF}, {65520.0, 0x7C00},   {-INFINITY, 0xFC00},     {std::nan(""), 0x7E00},
      {0x1p-14, 0x0400}, {0x1p-24, 0x0001},   {0x1.8p-24, 0x0001},     {0x1p-25, 0x0000},
      {-0.0, 0x8000},    {1.0 + 0x1p-11, 0x3C01} /* tie: away from zero */, {1.0 + 0x1p-12, 0x3C00},
  };
  for (const Row& r : rows) EXPECT_EQ(Buffer_HalfFromDouble(r.value), r.bits) << r.value;
  EXPECT_EQ(Buffer_HalfToDouble(0x0001), 0x1p-24);
  EXPECT_EQ(Buffer_HalfToDouble(0xC000), -2.0);
  EXPECT_TRUE(std::isinf(Buffer_HalfToDouble(0x7C00)));
}

TEST_F(BufferTest, SeekTable) {
  struct Row {
    int32_t type, size, alignment, start, origin, offset, position, phase;
  };
  // Origin 0 is absolute, 1 is relative to the position and 2 counts back from the end, so offset
  // 3 in 10 bytes gives 7. An unknown origin leaves the position alone. Wrap buffers reduce the
  // target: 9 + 25 = 34 gives 4, and 1 - 3 = -2 gives 8, with phase 2 under alignment 4. Fixed
  // buffers stop at 0 below but may pass the size, as 105 does.
  const Row rows[] = {
      {eBuffer_Wrap, 10, 1, 1, 1, -3, 8, 0},  {eBuffer_Wrap, 10, 4, 1, 1, -3, 8, 2},
      {eBuffer_Wrap, 10, 1, 9, 1, 25, 4, 0},  {eBuffer_Fixed, 10, 1, 1, 1, -3, 0, 0},
      {eBuffer_Fixed, 10, 1, 5, 1, 100, 105, 0}, {eBuffer_Fixed, 10, 1, 5, 0, -4, 0, 0},
      {eBuffer_Fixed, 10, 1, 5, 2, 3, 7, 0},  {eBuffer_Fixed, 10, 1, 5, 2, 30, 0, 0},
      {eBuffer_Fixed, 10, 1, 5, 7, 3, 5, 0},
  };
  for (const Row& r : rows) {
    auto b = Make(r.size, r.type, r.alignment);
    b->Seek(0, r.start);
    EXPECT_EQ(b->Seek(r.origin, r.offset), r.position) << r.origin << " " << r.offset;
    EXPECT_EQ(b->m_WrapPhase, r.phase);
  }
  // Position + offset near the 32-bit limit does not overflow.
  auto b = Make(10, eBuffer_Fixed, 1);
  b->Seek(0, INT32_MAX - 1);
  // The sum is limited to INT32_MAX instead of turning negative.
  EXPECT_EQ(b->Seek(1, INT32_MAX), INT32_MAX);
  RValue v = Num(1);
  // The end of this write lies beyond the 32-bit range, so the bounds check must not compute it in
  // 32 bits, or it could look like a valid offset.
  EXPECT_EQ(b->Write(eBuffer_U32, &v), kBufferOutOfRange);
}

TEST_F(BufferTest, PeekAndPoke) {
  auto b = Make(8, eBuffer_Fixed, 4);
  RValue v = Num(-5);
  b->Poke(4, eBuffer_S32, &v);
  EXPECT_EQ(b->m_Position, 0) << "no position change";
  // Poke raises the used size to the end of what it wrote, 4 + 4, even though the position stays
  // at 0.
  EXPECT_EQ(b->m_UsedSize, 8);
  Owned s, u, outside, negative;
  b->Peek(4, eBuffer_S32, &s.v);
  b->Peek(4, eBuffer_U32, &u.v);
  EXPECT_EQ(s.Kind(), kKindInt32);
  EXPECT_EQ(s.Real(), -5);
  EXPECT_EQ(u.Kind(), kKindInt64);
  // The same four bytes read unsigned: 2^32 - 5.
  EXPECT_EQ(u.Real(), 4294967291.0);
  b->Peek(5, eBuffer_U32, &outside.v);
  // A standard buffer signals a bad offset by an undefined result, not by a number.
  EXPECT_EQ(outside.Kind(), kKindUndefined);
  b->Peek(-1, eBuffer_U8, &negative.v);
  EXPECT_EQ(negative.Kind(), kKindUndefined);
  b->Poke(5, eBuffer_U32, &v);  // passes the end: nothing
  // Had the refused poke stored anything, this byte would be 0xFB, the low byte of -5.
  EXPECT_EQ(b->m_pData[5], 0xFF) << "byte 5 belongs to the s32 written at 4";
  EXPECT_EQ(b->m_pData[3], 0);
  // A wrap buffer takes offsets past the size modulo the size, and pokes around the end.
  auto w = Make(6, eBuffer_Wrap, 1);
  RValue big = Num(0x04030201);
  w->Poke(10, eBuffer_U32, &big);
  // Offset 10 modulo 6 is 4, so 1 and 2 land at 4 and 5, then 3 and 4 at 0 and 1.
  EXPECT_EQ(Bytes(*w), (std::vector<uint8_t>{3, 4, 0, 0, 1, 2}));
}

TEST_F(BufferTest, FillTable) {
  // A fillSize of -1 means up to the end of the buffer.
  struct Row {
    const char* name;
    int32_t type, size, alignment, offset, fillSize, dataType;
    std::vector<uint8_t> expected;
  };
  // Elements that do not fit whole are not written, so a u32 in 10 bytes stops at 8. With
  // alignment 4 and offset 1, the first u16 moves to 4: bytes 1 to 3 and 6 to 7 become zero, while
  // byte 0, before the offset, is kept.
  const Row rows[] = {
      {"u32 into 10 bytes, last two unchanged", eBuffer_Fixed, 10, 1, 0, -1, eBuffer_U32,
       {1, 0, 0, 0, 1, 0, 0, 0, 0xAA, 0xAA}},
      {"aligned elements with zeroed gaps", eBuffer_Fixed, 10, 4, 1, -1, eBuffer_U16,
       {0xAA, 0, 0, 0, 1, 0, 0, 0, 1, 0}},
      {"range limited by size", eBuffer_Fixed, 6, 1, 1, 3, eBuffer_U8, {0xAA, 1, 1, 1, 0xAA, 0xAA}},
      {"offset outside does nothing", eBuffer_Fixed, 4, 1, 4, -1, eBuffer_U8, {0xAA, 0xAA, 0xAA, 0xAA}},
      {"wrap fill continues at 0", eBuffer_Wrap, 6, 1, 4, 4, eBuffer_U16, {1, 0, 0xAA, 0xAA, 1, 0}},
  };
  for (const Row& r : rows) {
    auto b = Make(r.size, r.type, r.alignment);
    // A nonzero background tells untouched bytes from gaps that Fill has zeroed.
    std::memset(b->m_pData, 0xAA, static_cast<size_t>(b->m_Size));
    RValue one = Num(1);
    b->Fill(r.offset, r.fillSize, r.dataType, &one, -1, true);
    EXPECT_EQ(Bytes(*b), r.expected) << r.name;
  }
  // An empty text never advances: the fill ends at once.
  auto b = Make(4, eBuffer_Fixed, 1);
  RValue empty;
  Code_InitString(&empty, "");
  // A loop that waited for the position to reach the end would not finish with a zero-length
  // element.
  b->Fill(0, -1, eBuffer_Text, &empty, -1, true);
  RValue_Free(&empty);
  EXPECT_EQ(b->m_UsedSize, 0);
}

TEST_F(BufferTest, ResizeAndUsedSize) {
  auto b = Make(8, eBuffer_Fixed, 4);
  RValue v = Num(7);
  b->Write(eBuffer_U32, &v);
  b->Write(eBuffer_U32, &v);
  EXPECT_EQ(b->Resize(6), 6);
  // The two writes left the position at 8, which is outside 6 bytes, so it returns to 0.
  EXPECT_EQ(b->m_Position, 0) << "position at or past the new size";
  // The memory after a resize has to meet the buffer's alignment as well.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->m_pData) % 4, 0u);
  // The result is 6 although m_Size becomes 12: it matches the bytes still in use after the
  // shrink, not the new size.
  EXPECT_EQ(b->Resize(12), 6);
  EXPECT_EQ(Bytes(*b), (std::vector<uint8_t>{7, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(b->Resize(-1), 6) << "a negative size is refused";
  EXPECT_EQ(b->m_Size, 12);
}

TEST_F(BufferTest, CopyMemoryRanges) {
  const uint8_t src[] = {1, 2, 3, 4, 5};
  struct Row {
    const char* name;
    int32_t type, size, sourceOffset, count, targetOffset;
    bool mayGrow, targetWraps, sourceWraps;
    int32_t result;
    std::vector<uint8_t> expected;
  };
  // The result is the target offset after the copy, or -1 if nothing could be copied: 1 + 2 gives
  // 3, and a wrapping target gives (3 + 3) mod 4 = 2. A count of -1 takes what remains of the
  // source. Growing goes to exactly 3 + 5 = 8 bytes without doubling, and the skipped bytes are
  // zero. Source offset 9 is pulled back to the last byte.
  const Row rows[] = {
      {"plain", eBuffer_Fixed, 4, 1, 2, 1, false, false, false, 3, {0, 2, 3, 0}},
      {"count clamped to the room", eBuffer_Fixed, 4, 0, -1, 2, false, false, false, 4, {0, 0, 1, 2}},
      {"target offset past the end", eBuffer_Fixed, 4, 0, 2, 4, false, false, false, -1, {0, 0, 0, 0}},
      {"target wraps", eBuffer_Wrap, 4, 0, 3, 3, false, true, false, 2, {2, 3, 0, 1}},
      {"source wraps", eBuffer_Fixed, 4, 4, 3, 0, false, false, true, 3, {5, 1, 2, 0}},
      {"grow exactly", eBuffer_Grow, 2, 0, 5, 3, true, false, false, 8, {0, 0, 0, 1, 2, 3, 4, 5}},
      {"source offset clamped", eBuffer_Fixed, 4, 9, -1, 0, false, false, false, 1, {5, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    auto b = Make(r.size, r.type, 1);
    EXPECT_EQ(Buffer_CopyMemory(b.get(), src, 5, r.sourceOffset, r.count, r.targetOffset, r.mayGrow, r.targetWraps,
                                r.sourceWraps),
              r.result)
        << r.name;
    EXPECT_EQ(Bytes(*b), r.expected) << r.name;
  }
  uint8_t raw[4] = {};
  // Four bytes are asked for but two remain after source offset 3. They fill offsets 2 and 3, and
  // the end at 4 wraps to 0.
  EXPECT_EQ(Buffer_CopyMemoryRaw(raw, 4, src, 5, 3, 4, 2, true, false), 0);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), (std::vector<uint8_t>{0, 0, 4, 5}));
  // With an empty source there is no last byte to clamp to, so the copy is refused.
  EXPECT_EQ(Buffer_CopyMemoryRaw(raw, 4, src, 0, 0, 1, 0, false, false), -1);
}

TEST_F(BufferTest, CopyBetweenBuffersTakesTheUsedRange) {
  auto a = Make(8, eBuffer_Fixed, 1);
  RValue v = Num(0x0201);
  // Two of the eight bytes are now in use, and that bounds the copies below.
  a->Write(eBuffer_U16, &v);
  auto empty = Make(0, eBuffer_Fixed, 1);
  a->Copy(0, -1, empty.get(), 0);  // a target of size 0 grows like a grow buffer only when it is one
  EXPECT_EQ(empty->m_Size, 0);
  auto g = Make(0, eBuffer_Grow, 1);
  a->Copy(0, 100, g.get(), 1);
  // The count of 100 is cut to the two used bytes, not to the size of 8. Target offset 1 leaves a
  // zero in front.
  EXPECT_EQ(Bytes(*g), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(g->m_UsedSize, 3);
}

TEST_F(BufferTest, FastBufferTakesBytesOnly) {
  auto f = Make(2, eBuffer_Fast, 8);
  RValue v = Num(300);
  EXPECT_EQ(f->Write(eBuffer_U32, &v), kBufferBadArgument);
  EXPECT_EQ(f->Write(eBuffer_U8, &v), kBufferOk);
  EXPECT_EQ(f->m_Position, 1) << "no alignment";
  // Fits in the second byte because the alignment of 8 given to Make is ignored.
  EXPECT_EQ(f->Write(eBuffer_U8, &v), kBufferOk);
  EXPECT_EQ(f->Write(eBuffer_U8, &v), kBufferOutOfRange);
  f->Seek(0, 0);
  Owned out, peek, bad;
  EXPECT_EQ(f->Read(eBuffer_U8, &out.v), kBufferOk);
  // A standard buffer returns an int32 for the same type; the fast one returns a real. The value
  // is 300 reduced to a byte, 300 - 256 = 44.
  EXPECT_EQ(out.Kind(), kKindNumber);
  EXPECT_EQ(out.Real(), 44);
  f->Peek(5, eBuffer_U8, &peek.v);
  // Outside the buffer, a fast Peek gives 0 where a standard one gives undefined.
  EXPECT_EQ(peek.Real(), 0);
  EXPECT_EQ(f->Read(eBuffer_S8, &bad.v), kBufferBadArgument);
}

// Where the inline paths do not apply, the number routines take Write and Read: a fast buffer's
// own rules, padding to the alignment, growth.
TEST_F(BufferTest, NumberRoutinesOffTheInlinePaths) {
  auto f = Make(2, eBuffer_Fast, 8);
  EXPECT_EQ(f->WriteNumber(eBuffer_U32, 300), kBufferBadArgument);
  EXPECT_EQ(f->WriteNumber(eBuffer_U8, 300), kBufferOk);
  f->Seek(0, 0);
  EXPECT_EQ(f->ReadNumber(eBuffer_U8), 44);
  EXPECT_EQ(f->ReadNumber(eBuffer_S8), 0) << "a fast buffer reads bytes only";

  auto g = Make(1, eBuffer_Grow, 4);
  EXPECT_EQ(g->WriteNumber(eBuffer_U8, 1), kBufferOk);
  EXPECT_EQ(g->WriteNumber(eBuffer_F64, 2.5), kBufferOk);
  // The u8 ends at 1, padding moves to 4 and the f64 ends at 12, which makes the one-byte buffer
  // grow.
  EXPECT_EQ(g->m_Position, 12) << "padded to 4, then grown";
  g->Seek(0, 0);
  EXPECT_EQ(g->ReadNumber(eBuffer_U8), 1);
  EXPECT_EQ(g->ReadNumber(eBuffer_F64), 2.5);
  // Two bytes would fit here without alignment. Rounding up to a multiple of 4 moves the read to
  // the end of the buffer, so it fails.
  g->Seek(0, g->m_Size - 2);
  EXPECT_EQ(g->ReadNumber(eBuffer_F16), kBufferReadPastEnd) << "aligned past the end";
}

TEST_F(BufferTest, RawDataMoves) {
  auto w = Make(4, eBuffer_Wrap, 1);
  w->Seek(0, 3);
  const uint8_t in[] = {1, 2, 3};
  // The result counts bytes, and a fixed buffer takes what fits: 2 of 3 below, then 0 once full.
  EXPECT_EQ(w->WriteData(in, 1, 3), 3);
  EXPECT_EQ(Bytes(*w), (std::vector<uint8_t>{2, 3, 0, 1}));
  auto f = Make(4, eBuffer_Fixed, 1);
  f->Seek(0, 2);
  EXPECT_EQ(f->WriteData(in, 1, 3), 2);
  EXPECT_EQ(f->WriteData(in, 1, 3), 0);
  uint8_t out[8] = {};
  f->Seek(0, 1);
  // Two-byte elements, eight bytes asked, three left: the read is cut by bytes, not to whole
  // elements.
  EXPECT_EQ(f->ReadData(out, 2, 4), 3);
  EXPECT_EQ(f->ReadData(out, INT32_MAX, 4), 0) << "element size x count is formed in 64 bits";
  auto g = Make(0, eBuffer_Grow, 1);
  EXPECT_EQ(g->WriteData(in, 3, 1), 3);
  // Raw data grows this empty buffer to exactly what it needs.
  EXPECT_EQ(g->m_Size, 3);
  EXPECT_EQ(g->WriteBytes(2, in, 1), kBufferBadArgument);
}

TEST_F(BufferTest, DigestsOverWrapRanges) {
  auto w = Make(10, eBuffer_Wrap, 1);
  // Gives each offset its own value, so a digest over the wrong range will not match.
  for (int i = 0; i < 10; ++i) w->m_pData[i] = static_cast<uint8_t>(i * 17);
  // What offsets 8, 9, 0 and 1 of the wrap buffer hold, laid out flat for comparison.
  const uint8_t picked[] = {8 * 17, 9 * 17, 0, 17};
  auto f = Make(4, eBuffer_Fixed, 1);
  std::memcpy(f->m_pData, picked, 4);
  Owned a, b, c, d, e, g;
  w->MD5(&a.v, 8, 4);
  f->MD5(&b.v, 0, -1);
  EXPECT_STREQ(RValue_StringText(&a.v), RValue_StringText(&b.v));
  // Offset 18 is taken modulo the size of 10, so it selects the same range as 8.
  w->SHA1(&c.v, 18, 4);
  f->SHA1(&d.v, 0, 4);
  EXPECT_STREQ(RValue_StringText(&c.v), RValue_StringText(&d.v));
  EXPECT_EQ(std::strlen(RValue_StringText(&c.v)), 40u);
  w->CRC32(&e.v, 8, 4);
  // zlib's crc32 inverts its result at the end, and the ~ undoes that: the buffer reports the sum
  // without the final inversion. The mask drops the upper bits where zlib's type is wider than 32
  // bits.
  EXPECT_EQ(e.Real(), static_cast<double>(~crc32(0, picked, 4) & 0xFFFFFFFFu));
  f->CRC32(&g.v, 2, 100);
  // A fixed buffer does not wrap, so the 100 bytes asked for shrink to the two after offset 2.
  EXPECT_EQ(g.Real(), static_cast<double>(~crc32(0, picked + 2, 2) & 0xFFFFFFFFu));
}

TEST_F(BufferTest, CompressionRoundTrips) {
  CaptureConsole console;
  tagIConsole* saved = DebugConsole;
  // Diverts console output into a string, so the inflate messages can be checked further down.
  DebugConsole = &console;
  // One byte, a long run (near deflate's highest ratio, so the output cap must not refuse it), noise.
  std::vector<std::vector<uint8_t>> inputs = {{42}, std::vector<uint8_t>(4 << 20, 7), {}};
  // The unsigned product wraps modulo 2^32, so the bytes are the same on each run.
  for (int i = 0; i < 70000; ++i) inputs[2].push_back(static_cast<uint8_t>((i * 2654435761u) >> 13));
  for (const auto& input : inputs) {
    auto b = Make(static_cast<int32_t>(input.size()), eBuffer_Fixed, 1);
    b->WriteBytes(1, input.data(), static_cast<int32_t>(input.size()));
    int32_t packedSize = 0;
    uint8_t* packed = b->Compress(0, -1, &packedSize);
    ASSERT_NE(packed, nullptr);
    // The true hands packed over to z, so the test does not free it; the memory from Decompress is
    // freed by hand.
    Buffer_Standard z(packed, packedSize, true, eBuffer_Fixed, 1);
    // No write went through z, so its used size has to be set directly.
    z.m_UsedSize = packedSize;
    int32_t size = 0;
    uint8_t* out = z.Decompress(&size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), input);
    MemoryManager::Free(out);
  }
  // Nothing to compress; damaged and cut-short streams give null and the inflate message.
  auto empty = Make(4, eBuffer_Fixed, 1);
  int32_t n = -1;
  // The buffer has a size of 4 but nothing was written, and Compress works on the used range.
  EXPECT_EQ(empty->Compress(0, -1, &n), nullptr);
  auto good = Make(1000, eBuffer_Fixed, 1);
  // Marks all 1000 bytes as used without writing them.
  good->m_UsedSize = 1000;
  uint8_t* packed = good->Compress(0, -1, &n);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // A zlib stream ends in a four-byte checksum, so dropping three bytes leaves the data whole but
  // the check incomplete.
  std::vector<Case> bad = {{"not zlib", {1, 2, 3, 4, 5, 6}}, {"cut short", {packed, packed + n - 3}}};
  bad.push_back({"flipped", {packed, packed + n}});
  bad.back().bytes[n / 2] ^= 0xFF;
  // The cases hold their own copies of the bytes, so the packed block can go now.
  MemoryManager::Free(packed);
  for (const Case& c : bad) {
    // Without this, a message from an earlier case would satisfy the check for this one.
    console.text.clear();
    // The false leaves the memory with the vector; if z released it, the bytes would be freed
    // twice.
    Buffer_Standard z(const_cast<uint8_t*>(c.bytes.data()), static_cast<int32_t>(c.bytes.size()), false,
                      eBuffer_Fixed, 1);
    z.m_UsedSize = z.m_Size;
    // Starts at a nonzero value to show that a failed Decompress sets the size to 0 itself.
    int32_t size = 7;
    EXPECT_EQ(z.Decompress(&size), nullptr) << c.name;
    EXPECT_EQ(size, 0);
    EXPECT_NE(console.text.find("inflate failed with error:"), std::string::npos) << c.name;
  }
  // The capture object is local to this test, so the global pointer must not keep pointing at it
  // afterwards.
  DebugConsole = saved;
}

}  // namespace
