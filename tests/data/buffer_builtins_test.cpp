// The buffer builtins called as compiled scripts call them: the table, every error text, files,
// base64, compression, surfaces and vertex buffers through their neighbours, and the registrar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "core/Code_Args.h"
#include "core/Memory_Manager.h"
#include "data/Buffer_Async.h"
#include "data/Buffer_FastPaths.h"
#include "data/Buffer_Manager.h"
#include "data/IBuffer.h"

namespace {

class BufferBuiltinTest : public FileBuiltinTest {
 protected:
  // The base fixture is set up first, then the buffer builtins are registered so that Call can
  // find them by name. The neighbours start from their defaults, which matters to the tests that
  // expect no surface or vertex buffer to exist.
  void SetUp() override {
    FileBuiltinTest::SetUp();
    InitBufferFunctions();
    g_BufferNeighbours = BufferNeighbours_Defaults();
  }
  // Runs in the reverse order of SetUp: the buffers go while the base fixture's environment still
  // stands, and the neighbour table loses any fakes a test put in it.
  void TearDown() override {
    Buffer_FreeAll();
    g_BufferNeighbours = BufferNeighbours_Defaults();
    FileBuiltinTest::TearDown();
  }
  static int32_t Create(int32_t size, int32_t type, int32_t alignment = 1) {
    return static_cast<int32_t>(Call("buffer_create", {size, type, alignment}).Real());
  }
  // The number a result holds, whatever its numeric kind.
  static double N(const FileVal& v) { return RValue_ToReal(&v.v); }
  static std::string BytesOf(int32_t index) {
    IBuffer* b = Buffer_Get(index);
    return b ? std::string(reinterpret_cast<char*>(b->m_pData), static_cast<size_t>(b->m_UsedSize)) : "<none>";
  }
};

TEST_F(BufferBuiltinTest, TableReusesFreedSlots) {
  EXPECT_EQ(Create(4, eBuffer_Fixed), 0);
  EXPECT_EQ(Create(4, eBuffer_Grow), 1);
  Call("buffer_delete", {0});
  EXPECT_FALSE(Call("buffer_exists", {0}).Real());
  EXPECT_EQ(Create(4, eBuffer_Wrap), 0);
  // Indices 0 and 1 are taken, so this fills 2 to 39 and pushes the table past its first 32 slots.
  // Each index must be the next one up, since no gap is left.
  for (int i = 2; i < 40; ++i) EXPECT_EQ(Create(1, eBuffer_Fixed), i);
  int32_t live = 0, highest = 0, capacity = 0;
  Buffer_Count(&live, &highest, &capacity);
  EXPECT_EQ(live, 40);
  EXPECT_EQ(highest, 39);
  EXPECT_EQ(capacity, 64) << "32 first, then doubling";
  // Frees in any order: the lowest free index first, then the next past the highest.
  for (int32_t i : {33, 5, 39, 17}) Call("buffer_delete", {i});
  // The four freed indices come back in ascending order whatever order they were freed in. 40 is
  // handed out only when no gap remains.
  for (int32_t expected : {5, 17, 33, 39, 40}) EXPECT_EQ(Create(1, eBuffer_Fixed), expected);
}

TEST_F(BufferBuiltinTest, ErrorTexts) {
  // The only live buffers are these two, at indices 0 and 1, so 7, 9 and -1 in the rows name no
  // buffer. Four bytes are deliberately too few for the 8-byte f64 read, whose message is built
  // from this buffer's index.
  const int32_t b = Create(4, eBuffer_Fixed);
  const int32_t other = Create(4, eBuffer_Grow);
  struct Row {
    const char* builtin;
    std::vector<FileVal> args;
    std::string error;
  };
  // Each row must match the whole text, including the builtin's own prefix where it has one.
  // Surface 3 and vertex buffer 0 do not exist because the neighbour table holds its defaults
  // here.
  const std::vector<Row> rows = {
      {"buffer_create", {-1, 0, 1}, "buffer_create: Illegal size -1"},
      {"buffer_create", {4, 0, 0}, "buffer_create: Illegal alignment size 0"},
      {"buffer_create", {4, 0, 1025}, "buffer_create: Illegal alignment size 1025"},
      {"buffer_create", {4, 9, 1},
       "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},
      {"buffer_write", {7, 1, 1}, "Illegal Buffer Index 7"},
      {"buffer_read", {-1, 1}, "Illegal Buffer Index -1"},
      {"buffer_get_size", {-1}, "Illegal Buffer Index -1"},
      {"buffer_read", {b, eBuffer_F64},
       "buffer_read: buffer " + std::to_string(b) +
           " holds 4 bytes, and a buffer_f64 (8 bytes) read at offset 0 would go past its end: nothing is read"},
      {"buffer_set_used_size", {b, -2}, "Illegal size passed to buffer_set_used_size -2"},
      {"buffer_copy", {9, 0, 1, b, 0}, "Illegal Source Buffer Index 9"},
      {"buffer_copy", {b, 0, 1, 9, 0}, "Illegal Destination Buffer Index 9"},
      {"buffer_copy", {b, 0, 1, b, 0}, "Source and Destination buffers can't be the same"},
      {"buffer_compress", {9, 0, -1}, "Error in buffer_compress(): Illegal Buffer Index"},
      {"buffer_decompress", {9}, "Error in buffer_decompress(): Illegal Buffer Index"},
      {"buffer_get_surface", {b, 3, 0}, "surface does not exist 3"},
      {"buffer_set_surface", {b, 3, 0}, "surface does not exist 3"},
      {"buffer_create_from_vertex_buffer", {0, 0, 1},
       "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
      {"buffer_create_from_vertex_buffer_ext", {0, 0, 1, 0, 1},
       "buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist."},
      {"buffer_copy_from_vertex_buffer", {0, 0, 1, other, 0},
       "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"},
  };
  for (const Row& r : rows) EXPECT_EQ(ErrorOf(r.builtin, r.args), r.error) << r.builtin;
  // Results left behind by a suppressed error.
  g_bErrorsSuppressed = true;
  // The fallback is not the same everywhere: a failed create, write or tell gives -1, while a read
  // past the end gives 0.
  EXPECT_EQ(Call("buffer_create", {-1, 0, 1}).Real(), -1);
  EXPECT_EQ(Call("buffer_write", {7, 1, 1}).Real(), -1);
  EXPECT_EQ(Call("buffer_read", {b, eBuffer_F64}).Real(), 0);
  EXPECT_EQ(Call("buffer_tell", {7}).Real(), -1);
  // Must be turned back on here, since the flag is global and later ErrorOf checks need errors to
  // be raised.
  g_bErrorsSuppressed = false;
}

TEST_F(BufferBuiltinTest, QuietQueries) {
  const int32_t b = Create(4, eBuffer_Wrap, 16);
  EXPECT_TRUE(ErrorOf("buffer_exists", {-1}).empty());
  EXPECT_FALSE(Call("buffer_exists", {-1}).Real());
  // An index given as text is converted like a number, while a default-made value names no buffer
  // and gives false instead of an error.
  EXPECT_TRUE(Call("buffer_exists", {FileVal(std::to_string(b))}).Real());
  EXPECT_FALSE(Call("buffer_exists", {FileVal()}).Real());
  EXPECT_EQ(Call("buffer_get_type", {b}).Real(), eBuffer_Wrap);
  EXPECT_EQ(Call("buffer_get_alignment", {b}).Real(), 16);
  EXPECT_EQ(Call("buffer_get_type", {FileVal()}).Real(), -1);
  EXPECT_EQ(Call("buffer_get_alignment", {99}).Real(), -1);
  // A string has no fixed size, so its answer is 0, the same as for the unknown type 40. A caller
  // cannot tell the two apart from the size alone.
  EXPECT_EQ(Call("buffer_sizeof", {eBuffer_String}).Real(), 0);
  EXPECT_EQ(Call("buffer_sizeof", {eBuffer_U64}).Real(), 8);
  EXPECT_EQ(Call("buffer_sizeof", {40}).Real(), 0);
  FileVal address = Call("buffer_get_address", {b});
  EXPECT_EQ(address.Kind(), kKindPtr);
  EXPECT_EQ(address.v.ptr, Buffer_Get(b)->m_pData);
  // The alignment given to buffer_create also applies to the memory block itself, not only to
  // positions inside it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(address.v.ptr) % 16, 0u);
}

TEST_F(BufferBuiltinTest, ScriptRoundTrip) {
  const int32_t b = Create(0, eBuffer_Grow, 4);
  EXPECT_EQ(Call("buffer_write", {b, eBuffer_U8, 200}).Real(), 0);
  EXPECT_EQ(Call("buffer_write", {b, eBuffer_String, "hi"}).Real(), 0);
  EXPECT_EQ(Call("buffer_write", {b, eBuffer_F64, 2.5}).Real(), 0);
  // With alignment 4 the u8 sits at 0, the string with its terminator at 4 to 6, and the f64 at 8
  // to 15, so the position ends at 16. Without the rounding it would end at 12.
  EXPECT_EQ(Call("buffer_tell", {b}).Real(), 16);
  EXPECT_EQ(Call("buffer_seek", {b, 0, 0}).Real(), 0);
  EXPECT_EQ(N(Call("buffer_read", {b, eBuffer_U8})), 200);
  EXPECT_EQ(Call("buffer_read", {b, eBuffer_String}).Text(), "hi");
  EXPECT_EQ(Call("buffer_read", {b, eBuffer_F64}).Real(), 2.5);
  // Poke and peek take the offset as given: offset 1 is not rounded up to the alignment of 4, so
  // both reach the same byte. A peek past the end gives undefined and raises nothing.
  Call("buffer_poke", {b, 1, eBuffer_U8, 9});
  EXPECT_EQ(N(Call("buffer_peek", {b, 1, eBuffer_U8})), 9);
  EXPECT_TRUE(Call("buffer_peek", {b, 100, eBuffer_U8}).IsUndefined());
  Call("buffer_set_used_size", {b, 2});
  EXPECT_EQ(Buffer_Get(b)->m_UsedSize, 16) << "the used size only grows";
  // Shrinking to 4 bytes keeps the 9 poked at offset 1. The fill with size -1 covers the whole
  // buffer, writes 'a' at offset 0 and clears offsets 1 to 3, so the 9 disappears.
  Call("buffer_resize", {b, 4});
  EXPECT_EQ(Call("buffer_get_size", {b}).Real(), 4);
  Call("buffer_fill", {b, 0, eBuffer_U8, 0x61, -1});
  EXPECT_EQ(BytesOf(b), std::string("a\0\0\0", 4)) << "elements at multiples of the alignment, gaps zeroed";
  const int32_t c = Create(6, eBuffer_Fixed);
  // Asks for 10 bytes, but the source holds 4 and the destination has room for 3 from offset 3.
  // Three bytes are copied, "a" and two zeros, and the call still returns 0.
  EXPECT_EQ(Call("buffer_copy", {b, 0, 10, c, 3}).Real(), 0);
  EXPECT_EQ(BytesOf(c), std::string("\0\0\0a\0\0", 6));
}

// The bytes the argument readers make of a value for a numeric data type.
std::vector<uint8_t> ReaderBytes(int32_t type, const RValue* v) {
  // Eight zeroed bytes are enough for the widest type. The cut at the end relies on little-endian
  // order, where the low bytes come first.
  uint8_t bytes[8] = {};
  auto put = [&](auto x) { std::memcpy(bytes, &x, sizeof x); };
  switch (type) {
    case eBuffer_U16:
    case eBuffer_U32:
      put(Code_GetArgUInt32(v, 0));
      break;
    case eBuffer_F16:
      put(Buffer_HalfFromDouble(Code_GetArgReal(v, 0)));
      break;
    case eBuffer_F32:
      put(Code_GetArgFloat(v, 0));
      break;
    case eBuffer_F64:
      put(Code_GetArgReal(v, 0));
      break;
    case eBuffer_Bool:
      put(static_cast<uint8_t>(Code_GetArgBool(v, 0)));
      break;
    case eBuffer_U64:
      put(Code_GetArgInt64(v, 0));
      break;
    default:
      // Takes u8, s8, s16 and s32, which share the signed 32-bit reader and differ only in how
      // many low bytes are kept. 255.9 as u8 becomes 255 and gives the single byte FF.
      put(Code_GetArgInt32(v, 0));
      break;
  }
  return std::vector<uint8_t>(bytes, bytes + Buffer_SizeOf(type));
}

// Every numeric type and awkward numbers, written and read at an aligned position and at one that
// needs aligning first: the bytes are what the argument readers make of the number, and both
// positions give the same bytes, results, positions and used sizes.
TEST_F(BufferBuiltinTest, AlignedAndUnalignedAccessAgree) {
  // The numbers sit at and around the limits of the integer types, with fractions that must be
  // dropped, magnitudes beyond 64 bits, and NaN and the infinities.
  const double values[] = {0,    0.7,           -0.5,          255.9,         -1,   -129, 65535.5, 2147483647.9,
                           2147483648.0, -2147483649.0, 4294967296.5, 1e20, -1e20, NAN,  INFINITY, -INFINITY};
  // Walks the type constants as one run of numbers from u8 to u64. The string type lies inside
  // that run and is skipped, because it has no fixed size to compare.
  for (int32_t type = eBuffer_U8; type <= eBuffer_U64; ++type) {
    if (type == eBuffer_String) continue;
    const int32_t n = Buffer_SizeOf(type);
    for (double d : values) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", value " << d);
      const int32_t a = Create(16, eBuffer_Fixed, 8), u = Create(16, eBuffer_Fixed, 8);
      // One byte moves the position of u to 1. With alignment 8 the next write has to round up to
      // 8, where 8 bytes remain, enough for the widest type. Buffer a stays at 0 and needs no
      // rounding.
      Call("buffer_write", {u, eBuffer_U8, 1});
      EXPECT_EQ(Call("buffer_write", {a, type, d}).Real(), 0);
      EXPECT_EQ(Call("buffer_write", {u, type, d}).Real(), 0);
      const IBuffer* ab = Buffer_Get(a);
      const IBuffer* ub = Buffer_Get(u);
      const FileVal value(d);
      EXPECT_EQ(std::vector<uint8_t>(ab->m_pData, ab->m_pData + n), ReaderBytes(type, &value.v));
      EXPECT_EQ(std::vector<uint8_t>(ub->m_pData + 8, ub->m_pData + 8 + n), ReaderBytes(type, &value.v));
      EXPECT_EQ(ab->m_Position, n);
      EXPECT_EQ(ub->m_Position, 8 + n);
      EXPECT_EQ(ab->m_UsedSize, n);
      EXPECT_EQ(ub->m_UsedSize, 8 + n);
      Call("buffer_seek", {a, 0, 0});
      // Puts u back at 1 and not at 8, so the read has to do the same rounding as the write did.
      Call("buffer_seek", {u, 0, 1});
      const FileVal fromA = Call("buffer_read", {a, type});
      const FileVal fromU = Call("buffer_read", {u, type});
      EXPECT_EQ(fromA.Kind(), fromU.Kind());
      // Compares the raw payload bits and not the numbers, because NaN is unequal to itself.
      EXPECT_EQ(fromA.v.v64, fromU.v.v64);
      EXPECT_EQ(Call("buffer_tell", {a}).Real(), n);
      EXPECT_EQ(Call("buffer_tell", {u}).Real(), 8 + n);
      // Both buffers go before the next round, so the table does not grow with every pairing of
      // type and value.
      Call("buffer_delete", {a});
      Call("buffer_delete", {u});
    }
  }
}

// buffer_write and buffer_read called directly, as compiled scripts call them, against the
// builtins called through the table: each scenario runs both ways on a fresh table, and every
// result (kind and payload), error text, and the buffer's bytes, position, used and whole size
// agree. The anchors check that the scenarios reach what they name.
TEST_F(BufferBuiltinTest, DirectCallsAgreeWithTheBuiltins) {
  // One step of a scenario: a write of value as type, or a read of type, for which value is left
  // as the empty FileVal.
  struct Op {
    bool write;
    FileVal type;
    FileVal value;
  };
  struct Scenario {
    const char* name;
    int32_t bufferType, size, alignment;
    FileVal index;  // the buffer argument (the buffer made is 0)
    std::vector<Op> ops;
  };
  const FileVal none;
  // The order matters to the anchors at the end, which pick scenarios by position: 1 is the fixed
  // buffer written past its end, 2 the aligned grow buffer, 3 the wrap buffer, and so on. A new
  // scenario belongs at the end, or the anchors must be renumbered.
  const std::vector<Scenario> scenarios = {
      {"fixed in range", eBuffer_Fixed, 16, 1, 0,
       {{true, eBuffer_U32, 70000}, {true, eBuffer_F64, -2.5}, {true, eBuffer_S8, -3}}},
      {"fixed past the end", eBuffer_Fixed, 4, 1, 0, {{true, eBuffer_U8, 1}, {true, eBuffer_F64, 1}, {false, eBuffer_U32, none}}},
      {"grow with alignment", eBuffer_Grow, 0, 4, 0,
       {{true, eBuffer_U8, 200}, {true, eBuffer_U32, 7}, {true, eBuffer_F64, 0.5}, {true, eBuffer_U16, 65535}}},
      {"wrap", eBuffer_Wrap, 6, 1, 0, {{true, eBuffer_U32, 0x01020304}, {true, eBuffer_U32, 0x05060708}, {false, eBuffer_U8, none}}},
      {"fast", eBuffer_Fast, 4, 1, 0, {{true, eBuffer_U8, 9}, {true, eBuffer_U32, 9}, {false, eBuffer_U8, none}}},
      {"strings and text values", eBuffer_Grow, 1, 1, 0,
       {{true, eBuffer_String, "hi"}, {true, eBuffer_U8, "12"}, {true, eBuffer_Bool, true}, {true, eBuffer_F16, 1.5}}},
      {"bad types", eBuffer_Fixed, 8, 1, 0, {{true, 99, 1}, {false, 0, none}, {true, -1, 1}}},
      {"no such buffer", eBuffer_Fixed, 8, 1, 7, {{true, eBuffer_U8, 1}, {false, eBuffer_U8, none}}},
      {"index truncated toward zero", eBuffer_Fixed, 8, 1, -0.5, {{true, eBuffer_U8, 5}, {false, eBuffer_U8, none}}},
      {"index as text", eBuffer_Fixed, 8, 1, "0", {{true, eBuffer_U8, 5}, {false, eBuffer_U8, none}}},
      {"index past 32 bits keeps its low bits", eBuffer_Fixed, 8, 1, 4294967296.5,
       {{true, eBuffer_U8, 5}, {false, eBuffer_U8, none}}},
      {"index not a number", eBuffer_Fixed, 8, 1, NAN, {{true, eBuffer_U8, 5}, {false, eBuffer_U8, none}}},
      {"type truncated toward zero", eBuffer_Fixed, 8, 1, 0, {{true, 5.9, 7}, {false, 1.5, none}, {false, 5.5, none}}},
  };
  auto run = [&](const Scenario& sc, bool direct) {
    // Emptying the table makes the next buffer index 0, which the scenarios count on in their
    // index argument and the anchors in their error texts.
    Buffer_FreeAll();
    EXPECT_EQ(Create(sc.size, sc.bufferType, sc.alignment), 0);
    std::string transcript;
    for (const Op& op : sc.ops) {
      FileVal result;
      // The error is caught for each step separately, so a failing step does not stop the ones
      // after it and its text lands beside its own result.
      const std::string error = testing_core::ErrorOf([&] {
        if (!direct) {
          result = op.write ? Call("buffer_write", {sc.index, op.type, op.value}) : Call("buffer_read", {sc.index, op.type});
        } else if (op.write) {
          result = FileVal(Buffer_WriteValue(&sc.index.v, &op.type.v, &op.value.v));
        } else {
          // Buffer_ReadValue returns a bare RValue, which is assigned straight into the FileVal.
          // The old value is released first, since the assignment would overwrite it without
          // freeing it.
          RValue_Free(&result.v);
          result.v = Buffer_ReadValue(&sc.index.v, &op.type.v);
        }
      });
      // Each step is written as kind, payload and error text. Strings go in as text, because the
      // payload of a string is not its characters and would differ between two runs.
      transcript += std::to_string(result.Kind()) + ":" +
                    (result.Kind() == kKindString ? result.Text() : std::to_string(result.v.v64)) + " [" + error + "] ";
    }
    const IBuffer* b = Buffer_Get(0);
    transcript += "bytes";
    // The number of bytes listed is the used size, so that is compared too, along with the
    // position and the whole size on the next line.
    for (unsigned char c : BytesOf(0)) transcript += " " + std::to_string(c);
    transcript += " at " + std::to_string(b->m_Position) + " of " + std::to_string(b->m_Size);
    return transcript;
  };
  std::vector<std::string> directs;
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    const std::string builtin = run(sc, false);
    directs.push_back(run(sc, true));
    EXPECT_EQ(directs.back(), builtin);
  }
  // The u8 moves the position to 1 and the f64 does not fit, so the position stays there. The u32
  // read would need bytes 1 to 4 of a 4-byte buffer.
  EXPECT_NE(directs[1].find("[buffer_read: buffer 0 holds 4 bytes, and a buffer_u32 (4 bytes) read at offset 1 would go "
                            "past its end: nothing is read]"),
            std::string::npos)
      << directs[1];
  // The values start at 0, 4, 8 and 16 because of the alignment. 224 63 is the high end of the f64
  // 0.5, and 255 255 is the u16 65535. The 18 bytes used lie in a buffer grown to 32.
  EXPECT_NE(directs[2].find("bytes 200 0 0 0 7 0 0 0 0 0 0 0 0 0 224 63 255 255 at 18 of 32"), std::string::npos)
      << "aligned and grown";
  // The first u32 fills 0 to 3 with 4 3 2 1. The second puts 8 7 at 4 and 5 and wraps 6 5 onto 0
  // and 1. The u8 read then takes the byte at 2 and leaves the position at 3.
  EXPECT_NE(directs[3].find("bytes 6 5 2 1 8 7 at 3 of 6"), std::string::npos) << "wrapped";
  // The transcript holds payloads as raw 64-bit integers, so the expected code is made into a
  // FileVal first and its bits are looked for, not its decimal form.
  EXPECT_NE(directs[4].find(std::to_string(FileVal(double{kBufferBadArgument}).v.v64)), std::string::npos)
      << "fast buffers take u8 only";
  EXPECT_NE(directs[7].find("[Illegal Buffer Index 7]"), std::string::npos);
  // The u8 write moves the position to 1 and the read to 2, though only one byte is in use: a read
  // is limited by the whole size of 8, not by the used size.
  EXPECT_NE(directs[10].find("bytes 5 at 2 of 8"), std::string::npos) << "2^32 + 0.5 names buffer 0";
  EXPECT_NE(directs[11].find("bytes 5 at 2 of 8"), std::string::npos) << "so does NaN, as the argument reader reads it";
  // Type 5.9 becomes 5 and writes 7 as four bytes, then 1.5 becomes 1 and reads one byte, which
  // leaves the position at 5. The last read, 5.5, asks for 4 bytes from offset 5 of 8, so it fails
  // and moves nothing.
  EXPECT_NE(directs[12].find("bytes 7 0 0 0 at 5 of 8"), std::string::npos) << "types 5.9 and 1.5 are u32 and u8";
}

// buffer_read taken as a number (Buffer_ReadReal, with the type as a value and as a constant, and
// the builtin's number entry) against the builtin's result converted: every buffer type and edge gives the same number, error
// text and position. The buffer holds a fixed byte pattern; each row seeks, then reads once.
TEST_F(BufferBuiltinTest, NumberReadsAgreeWithTheBuiltin) {
  // The bytes are laid out so that each type meets something telling: FF differs between u8 and
  // s8, 34 12 at offset 2 is 0x1234, 00 00 C0 3F at 4 is the f32 1.5, and offset 8 starts the text
  // "12" with its terminator at 10. Read as an f64 from offset 8, the same bytes give a number
  // just below -1.
  const unsigned char pattern[] = {0xFF, 0x80, 0x34, 0x12, 0x00, 0x00, 0xC0, 0x3F,
                                   0x31, 0x32, 0x00, 0x01, 0x00, 0x00, 0xF0, 0xBF};
  struct Row {
    const char* name;
    int32_t bufferType, size, alignment, seek;
    FileVal type;
    FileVal index;  // the buffer argument (the buffer made is 0)
    bool deleted;   // the buffer is deleted before the read
  };
  const std::vector<Row> rows = {
      {"u8", eBuffer_Fixed, 16, 1, 0, eBuffer_U8, 0, false},
      {"s8", eBuffer_Fixed, 16, 1, 0, eBuffer_S8, 0, false},
      {"bool", eBuffer_Fixed, 16, 1, 1, eBuffer_Bool, 0, false},
      {"u16", eBuffer_Fixed, 16, 1, 2, eBuffer_U16, 0, false},
      {"s16", eBuffer_Fixed, 16, 1, 0, eBuffer_S16, 0, false},
      {"f16", eBuffer_Fixed, 16, 1, 6, eBuffer_F16, 0, false},
      {"u32", eBuffer_Fixed, 16, 1, 0, eBuffer_U32, 0, false},
      {"s32", eBuffer_Fixed, 16, 1, 0, eBuffer_S32, 0, false},
      {"f32", eBuffer_Fixed, 16, 1, 4, eBuffer_F32, 0, false},
      {"f64", eBuffer_Fixed, 16, 1, 8, eBuffer_F64, 0, false},
      {"u64", eBuffer_Fixed, 16, 1, 8, eBuffer_U64, 0, false},
      {"last byte", eBuffer_Fixed, 16, 1, 15, eBuffer_U8, 0, false},
      {"at the end", eBuffer_Fixed, 16, 1, 16, eBuffer_U8, 0, false},
      {"straddling the end", eBuffer_Fixed, 16, 1, 14, eBuffer_U32, 0, false},
      {"grow past the end", eBuffer_Grow, 4, 1, 2, eBuffer_F64, 0, false},
      {"aligned", eBuffer_Fixed, 16, 4, 1, eBuffer_U32, 0, false},
      {"wrap across the end", eBuffer_Wrap, 6, 1, 4, eBuffer_U32, 0, false},
      {"wrap at the end", eBuffer_Wrap, 6, 1, 6, eBuffer_U8, 0, false},
      {"fast u8", eBuffer_Fast, 8, 1, 1, eBuffer_U8, 0, false},
      {"fast u32", eBuffer_Fast, 8, 1, 0, eBuffer_U32, 0, false},
      {"string", eBuffer_Fixed, 16, 1, 8, eBuffer_String, 0, false},
      {"text", eBuffer_Fixed, 16, 1, 8, eBuffer_Text, 0, false},
      {"type 0", eBuffer_Fixed, 16, 1, 0, 0, 0, false},
      {"type 99", eBuffer_Fixed, 16, 1, 0, 99, 0, false},
      {"type -1", eBuffer_Fixed, 16, 1, 0, -1, 0, false},
      {"type truncated", eBuffer_Fixed, 16, 1, 2, 3.7, 0, false},
      {"type as text", eBuffer_Fixed, 16, 1, 0, "1", 0, false},
      {"deleted buffer", eBuffer_Fixed, 16, 1, 0, eBuffer_U8, 0, true},
      {"no such buffer", eBuffer_Fixed, 16, 1, 0, eBuffer_U8, 5, false},
      {"index as text", eBuffer_Fixed, 16, 1, 0, eBuffer_U8, "0", false},
  };
  // What a read leaves behind, in a form that all four ways can be compared by. The number stays 0
  // when the read raises an error.
  struct Outcome {
    double number;
    std::string error;
    int32_t position;
  };
  // Does one read on a fresh table. Way 0 is the builtin with its result converted, 1 is
  // Buffer_ReadReal with the type as a value, 2 the same with the type as an integer constant, and
  // 3 the number entry. The builtin's outcome is the reference for the others.
  auto run = [&](const Row& row, int way) {
    Buffer_FreeAll();
    EXPECT_EQ(Create(row.size, row.bufferType, row.alignment), 0);
    IBuffer* b = Buffer_Get(0);
    // Copies no more than the buffer holds, since some rows use 4, 6 or 8 bytes. The used size is
    // then set by hand, because writing to the memory directly does not update it.
    std::memcpy(b->m_pData, pattern, static_cast<size_t>(std::min<int32_t>(row.size, sizeof pattern)));
    b->m_UsedSize = row.size;
    Call("buffer_seek", {0, 0, row.seek});
    // Taken before the delete, because afterwards there is no buffer to ask. Rows with a deleted
    // buffer report this position in every way and so compare equal.
    const int32_t position = b->m_Position;
    if (row.deleted) Call("buffer_delete", {0});
    Outcome out{0, "", position};
    out.error = testing_core::ErrorOf([&] {
      if (way == 0) {
        const FileVal v = Call("buffer_read", {row.index, row.type});
        out.number = RValue_AsReal(&v.v);
      } else if (way == 1) {
        out.number = Buffer_ReadReal(&row.index.v, &row.type.v);
      } else if (way == 2) {
        out.number = Buffer_ReadReal(&row.index.v, static_cast<int32_t>(RValue_AsReal(&row.type.v)));
      } else {
        FileVal v;
        // Hands over the raw doubles inside the two values, which means something only when both
        // are of the number kind. The caller skips this way for the rows where the index or the
        // type is text.
        F_BUFFER_ReadNumbers(&v.v, nullptr, nullptr, row.index.v.val, row.type.v.val);
        out.number = RValue_AsReal(&v.v);
      }
    });
    if (!row.deleted) out.position = Buffer_Get(0)->m_Position;
    return out;
  };
  std::vector<Outcome> builtins;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome builtin = run(row, 0);
    builtins.push_back(builtin);
    const bool constantType = RValue_GetKind(&row.type.v) == kKindNumber;
    const bool numbers = constantType && RValue_GetKind(&row.index.v) == kKindNumber;
    for (int way = 1; way <= 3; ++way) {
      // A text type cannot be given as a constant, and the number entry needs both arguments to be
      // numbers. The skipped ways simply do not apply to those rows.
      if ((way == 2 && !constantType) || (way == 3 && !numbers)) continue;
      SCOPED_TRACE(way);
      const Outcome direct = run(row, way);
      // Compares bits and not values, so a NaN matches the same NaN and a negative zero does not
      // pass for a positive one.
      EXPECT_EQ(std::memcmp(&direct.number, &builtin.number, sizeof(double)), 0) << direct.number << " " << builtin.number;
      EXPECT_EQ(direct.error, builtin.error);
      EXPECT_EQ(direct.position, builtin.position);
    }
  }
  // Finds a result by the name of its row, which works because builtins is filled in the same
  // order as rows. An unknown name is recorded as a failure, and the first entry is returned only
  // so that there is something to refer to.
  auto at = [&](const char* name) -> const Outcome& {
    for (size_t i = 0; i < rows.size(); ++i)
      if (std::string(rows[i].name) == name) return builtins[i];
    ADD_FAILURE() << name;
    return builtins[0];
  };
  EXPECT_EQ(at("u8").number, 255);
  EXPECT_EQ(at("s8").number, -1);
  EXPECT_EQ(at("u16").number, 0x1234);
  // The four bytes FF 80 34 12 in little-endian order make 0x123480FF. The top bit is clear, so
  // the signed number is positive.
  EXPECT_EQ(at("s32").number, static_cast<int32_t>(0x123480FFu));
  EXPECT_EQ(at("f32").number, 1.5);
  EXPECT_EQ(at("last byte").number, 0xBF);
  // The buffer, its size, where the read began and what it asked for.
  EXPECT_EQ(at("at the end").error,
            "buffer_read: buffer 0 holds 16 bytes, and a buffer_u8 (1 byte) read at offset 16 would go past its end: "
            "nothing is read");
  EXPECT_EQ(at("straddling the end").error,
            "buffer_read: buffer 0 holds 16 bytes, and a buffer_u32 (4 bytes) read at offset 14 would go past its end: "
            "nothing is read");
  EXPECT_EQ(at("deleted buffer").error, "Illegal Buffer Index 0");
  EXPECT_EQ(at("no such buffer").error, "Illegal Buffer Index 5");
  EXPECT_EQ(at("type truncated").number, 0x1234) << "3.7 reads as u16";
}

// buffer_peek's number entry against the builtin: the same result (kind and payload) and error
// text for every buffer type, data type and offset at and around the ends.
TEST_F(BufferBuiltinTest, PeekNumberEntryAgreesWithTheBuiltin) {
  const unsigned char pattern[] = {0xFF, 0x80, 0x34, 0x12, 0x00, 0x00, 0xC0, 0x3F};
  struct Row {
    int32_t bufferType, alignment;
    bool deleted;
  };
  // The alignment of 4 in the grow row is there to show whether both paths treat offsets such as 1
  // and 6 alike. The last row peeks at a deleted buffer, so every pairing in it goes through the
  // bad index path.
  const Row buffers[] = {{eBuffer_Fixed, 1, false}, {eBuffer_Grow, 4, false}, {eBuffer_Wrap, 1, false},
                         {eBuffer_Fast, 1, false},  {eBuffer_Fixed, 1, true}};
  const double types[] = {eBuffer_U8,  eBuffer_S8,  eBuffer_U16, eBuffer_S16, eBuffer_F16,    eBuffer_U32, eBuffer_S32,
                          eBuffer_F32, eBuffer_F64, eBuffer_Bool, eBuffer_U64, eBuffer_String, eBuffer_Text, 0,
                          99,          -1,          2.5};
  // Offset 7 is the last byte and 8 the first one outside, while 4 and 6 fit some types and not
  // others. 2^32 + 2 does not fit in 32 bits, and its low 32 bits are 2, so a difference in how
  // the two paths narrow the offset would show.
  const double offsets[] = {0, 1, 4, 6, 7, 8, 9, -1, 4294967296.0 + 2, NAN};
  int32_t compared = 0;
  for (const Row& row : buffers) {
    Buffer_FreeAll();
    EXPECT_EQ(Create(8, row.bufferType, row.alignment), 0);
    std::memcpy(Buffer_Get(0)->m_pData, pattern, sizeof pattern);
    Buffer_Get(0)->m_UsedSize = 8;
    if (row.deleted) Call("buffer_delete", {0});
    for (const double type : types)
      for (const double offset : offsets) {
        SCOPED_TRACE(std::to_string(row.bufferType) + (row.deleted ? " deleted" : "") + " type " +
                     std::to_string(type) + " at " + std::to_string(offset));
        // Both results are made anew for each pairing, so a path that raises an error and writes
        // nothing is compared by its untouched default and not by a leftover.
        FileVal builtin, entry;
        const std::string builtinError =
            testing_core::ErrorOf([&] { builtin = Call("buffer_peek", {0, offset, type}); });
        const std::string entryError = testing_core::ErrorOf([&] {
          F_BUFFER_PeekNumbers(&entry.v, nullptr, nullptr, 0, offset, type);
        });
        EXPECT_EQ(entry.Kind(), builtin.Kind());
        // Two equal strings need not share a payload, so strings are compared by their text and
        // everything else by its raw bits, which also lets NaN match.
        if (builtin.Kind() == kKindString)
          EXPECT_EQ(entry.Text(), builtin.Text());
        else
          EXPECT_EQ(entry.v.v64, builtin.v.v64);
        EXPECT_EQ(entryError, builtinError);
        ++compared;
      }
  }
  // Guards the loops themselves: five buffers, 17 types and ten offsets must all have been
  // compared, 850 pairings in total.
  EXPECT_EQ(compared, 5 * 17 * 10);
  FileVal deadPeek;
  EXPECT_EQ(testing_core::ErrorOf([&] { F_BUFFER_PeekNumbers(&deadPeek.v, nullptr, nullptr, 3, 0, eBuffer_U8); }),
            "Illegal Buffer Index 3");
  // The last row left slot 0 deleted, so the new buffer gets index 0 again and the direct calls
  // below can name it.
  EXPECT_EQ(Create(8, eBuffer_Fixed), 0);
  std::memcpy(Buffer_Get(0)->m_pData, pattern, sizeof pattern);
  FileVal v;
  F_BUFFER_PeekNumbers(&v.v, nullptr, nullptr, 0, 2, eBuffer_U16);
  EXPECT_EQ(N(v), 0x1234);
  F_BUFFER_PeekNumbers(&v.v, nullptr, nullptr, 0, 4, eBuffer_F32);
  EXPECT_EQ(N(v), 1.5) << "the result's old value is replaced";
  EXPECT_EQ(Buffer_Get(0)->m_Position, 0) << "peeking leaves the position";
}

// A slot reserved while its buffer is being made holds the empty marker buffer, which the inline
// paths must turn away like a free slot, and leave untouched.
TEST_F(BufferBuiltinTest, SlotBeingFilledIsNoBuffer) {
  // Takes a slot without putting a buffer in it, the state a slot has while its buffer is still
  // being made.
  const int32_t slot = Buffer_FindFreeSlot();
  const std::string illegal = "Illegal Buffer Index " + std::to_string(slot);
  for (int32_t type : {eBuffer_U8, eBuffer_U32, eBuffer_F64}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ErrorOf("buffer_write", {slot, type, 1}), illegal);
    EXPECT_EQ(ErrorOf("buffer_read", {slot, type}), illegal);
  }
  // The marker has size 0, so a path that took it for a buffer would find no room in it. Position
  // and used size are checked as well, because an aligning or growing write could have changed
  // them.
  const IBuffer* marker = BufferTable_Reserved();
  EXPECT_EQ(marker->m_Size, 0);
  EXPECT_EQ(marker->m_Position, 0);
  EXPECT_EQ(marker->m_UsedSize, 0);
  EXPECT_FALSE(Call("buffer_exists", {slot}).Real());
}

TEST_F(BufferBuiltinTest, DeleteRefusedWhileALoadIsPending) {
  const int32_t b = Create(4, eBuffer_Fixed);
  // Sets the hold count directly, the same count that a queued load raises, so the refusal can be
  // checked without any file or asynchronous pass. The buffer must survive the refused delete and
  // go once the count is 0.
  Buffer_Get(b)->m_InUse = 1;
  EXPECT_EQ(ErrorOf("buffer_delete", {b}), "Cannot delete buffer, it's in use by 1 others");
  EXPECT_TRUE(Call("buffer_exists", {b}).Real());
  Buffer_Get(b)->m_InUse = 0;
  Call("buffer_delete", {b});
  EXPECT_FALSE(Call("buffer_exists", {b}).Real());
}

TEST_F(BufferBuiltinTest, SaveAndLoadFiles) {
  const int32_t b = Create(8, eBuffer_Fixed);
  Call("buffer_write", {b, eBuffer_Text, "hello"});
  Call("buffer_save", {b, "whole.bin"});
  EXPECT_EQ(Read(save / "whole.bin"), "hello") << "the used range only";
  Call("buffer_save_ext", {b, "part.bin", 1, 3});
  EXPECT_EQ(Read(save / "part.bin"), "ell");
  // Nothing has been written, so the used range is empty although the size is 4. The save still
  // creates the file, with no bytes in it.
  const int32_t empty = Create(4, eBuffer_Fixed);
  Call("buffer_save", {empty, "empty.bin"});
  EXPECT_TRUE(fs::exists(save / "empty.bin"));
  EXPECT_EQ(Read(save / "empty.bin"), "");

  // buffer_load: a new grow buffer of exactly the file; the bundle when the save area lacks it.
  Write(bundle / "five.bin", "12345");
  const int32_t loaded = static_cast<int32_t>(Call("buffer_load", {"five.bin"}).Real());
  ASSERT_GE(loaded, 0);
  EXPECT_EQ(Call("buffer_get_type", {loaded}).Real(), eBuffer_Grow);
  EXPECT_EQ(Call("buffer_get_size", {loaded}).Real(), 5);
  EXPECT_EQ(BytesOf(loaded), "12345");
  TakeConsole();
  EXPECT_EQ(Call("buffer_load", {"missing.bin"}).Real(), -1);
  EXPECT_EQ(TakeConsole(), "ERROR!!! :: Failed to open file: missing.bin for buffer_load()\n");
  // A web address is not fetched: it fails like any name that cannot be opened.
  EXPECT_EQ(Call("buffer_load", {"https://example.org/x"}).Real(), -1);

  // A 5-byte file into a fixed 3-byte buffer at 1 copies the first 2 bytes.
  const int32_t small = Create(3, eBuffer_Fixed);
  Call("buffer_load_ext", {small, "five.bin", 1});
  // The literal is split after \0 because "\012" would be read as one octal escape, a single
  // newline character.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(small)->m_pData), 3), std::string("\0" "12", 3));
  const int32_t grow = Create(0, eBuffer_Grow);
  // Reads from file offset 3 to the end, which is "45", and puts it at buffer offset 4. The grow
  // buffer therefore ends up exactly 6 bytes long.
  Call("buffer_load_partial", {grow, "five.bin", 3, -1, 4});
  EXPECT_EQ(Call("buffer_get_size", {grow}).Real(), 6);
  const int32_t wrap = Create(4, eBuffer_Wrap);
  // Three bytes go to offset 6 of a 4-byte wrap buffer. 6 wraps to 2, so '1' and '2' land at 2 and
  // 3, and '3' goes round to 0, which leaves only offset 1 at zero.
  Call("buffer_load_partial", {wrap, "five.bin", 0, 3, 6});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(wrap)->m_pData), 4), std::string("3\0" "12", 4));
  // Names outside both areas are refused by the file layer.
  Write(outside / "secret.bin", "x");
  EXPECT_EQ(Call("buffer_load", {(outside / "secret.bin").string()}).Real(), -1);
  Call("buffer_save", {b, (outside / "written.bin").string()});
  EXPECT_FALSE(fs::exists(outside / "written.bin"));
}

TEST_F(BufferBuiltinTest, Base64AndDigests) {
  const int32_t b = Create(0, eBuffer_Grow);
  EXPECT_EQ(Call("buffer_base64_encode", {b, 0, -1}).Text(), "");
  Call("buffer_write", {b, eBuffer_Text, "any carnal pleas"});
  // The 16 bytes make five groups of three and one byte over, so the last group of four characters
  // ends in two padding signs.
  EXPECT_EQ(Call("buffer_base64_encode", {b, 0, -1}).Text(), "YW55IGNhcm5hbCBwbGVhcw==");
  // Offset 4 and size 6 select "carnal". Six bytes are two full groups, so there is no padding.
  EXPECT_EQ(Call("buffer_base64_encode", {b, 4, 6}).Text(), "Y2FybmFs");
  const int32_t decoded = static_cast<int32_t>(Call("buffer_base64_decode", {"YW55IGNhcm5hbCBwbGVhcw=="}).Real());
  EXPECT_EQ(BytesOf(decoded), "any carnal pleas");
  // Padding alone decodes to no bytes, and the call gives -1 instead of an empty buffer.
  EXPECT_EQ(Call("buffer_base64_decode", {"=="}).Real(), -1);
  const int32_t fixed = Create(6, eBuffer_Fixed);
  // The text decodes to the six bytes "abcdef", but only three fit from offset 3 on. The rest is
  // cut off, because a fixed buffer does not grow.
  Call("buffer_base64_decode_ext", {fixed, "YWJjZGVm", 3});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(fixed)->m_pData), 6), std::string("\0\0\0abc", 6));
  EXPECT_EQ(Call("buffer_md5", {b, 0, 3}).Text(), "100b8cad7cf2a56f6df78f171f97a1ec") << "md5(\"any\")";
  EXPECT_EQ(Call("buffer_sha1", {b, 0, 3}).Text(), "c5fe0200d1c7a5139bd18fd22268c4ca8bf45e90") << "sha1(\"any\")";
  const int32_t none = Create(0, eBuffer_Fixed);
  // A buffer with no bytes gives undefined, not the digest of an empty message.
  EXPECT_TRUE(Call("buffer_md5", {none, 0, -1}).IsUndefined());
}

TEST_F(BufferBuiltinTest, CompressAndDecompressMakeNewBuffers) {
  const int32_t b = Create(4096, eBuffer_Fixed, 8);
  // With alignment 8 each 4-byte number starts at a multiple of 8, so number i sits at 8 * i. Only
  // the first 512 have room in 4096 bytes, and the used size ends at 511 * 8 + 4 = 4092.
  for (int i = 0; i < 1000; ++i) Call("buffer_write", {b, eBuffer_U32, i});
  const int32_t packed = static_cast<int32_t>(Call("buffer_compress", {b, 0, -1}).Real());
  ASSERT_GE(packed, 0);
  EXPECT_EQ(Call("buffer_get_type", {packed}).Real(), eBuffer_Fixed);
  EXPECT_EQ(Call("buffer_get_alignment", {packed}).Real(), 8);
  // The regular numbers and zero gaps must come out smaller than the 4092 bytes that went in. The
  // new buffer is fixed and takes over the alignment of its source.
  EXPECT_LT(Call("buffer_get_size", {packed}).Real(), 4000);
  const int32_t unpacked = static_cast<int32_t>(Call("buffer_decompress", {packed}).Real());
  ASSERT_GE(unpacked, 0);
  EXPECT_EQ(BytesOf(unpacked), BytesOf(b));
  TakeConsole();
  EXPECT_EQ(Call("buffer_decompress", {b}).Real(), -1) << "not zlib data";
  // -3 is zlib's data error. Buffer b starts with zero bytes, which are no valid zlib header, so
  // inflate gives up at once.
  EXPECT_NE(TakeConsole().find("inflate failed with error:-3"), std::string::npos);
  const int32_t empty = Create(0, eBuffer_Grow);
  EXPECT_EQ(Call("buffer_compress", {empty, 0, -1}).Real(), -1);
  // A fast source gives a fast buffer holding a copy.
  const int32_t fast = Create(3, eBuffer_Fast);
  for (int i = 0; i < 3; ++i) Call("buffer_write", {fast, eBuffer_U8, 5});
  const int32_t fastPacked = static_cast<int32_t>(Call("buffer_compress", {fast, 0, -1}).Real());
  EXPECT_EQ(Call("buffer_get_type", {fastPacked}).Real(), eBuffer_Fast);
  // Decompressing keeps to the same rule for fast buffers: the bytes come back as they are,
  // without a pass through inflate that would fail on them.
  const int32_t fastBack = static_cast<int32_t>(Call("buffer_decompress", {fastPacked}).Real());
  EXPECT_EQ(BytesOf(fastBack), "\x05\x05\x05");
}

// Surfaces and vertex buffers through the neighbour table, as the graphics device fills it.
struct FakeGraphics {
  // A surface of 2 by 2 pixels with 4 bytes each, numbered 1 to 16 so that a misplaced row or byte
  // shows. The members are static so that the lambdas in Install can use them without capturing
  // anything.
  static inline uint8_t pixels[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  static inline uint8_t written[16] = {};
  // Three vertices of 4 bytes, each filled with its own index, so the copied bytes tell which
  // vertices were taken.
  static inline uint8_t vertices[3 * 4] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
  static inline bool frozen = false;
  static void Install() {
    std::memset(written, 0, sizeof written);  // nothing written yet, in any run
    frozen = false;
    // Only surface 1 exists. For any other number the function returns false and leaves the output
    // untouched.
    g_BufferNeighbours.surfaceInfo = [](int32_t s, BufferSurfaceInfo* out) {
      if (s != 1) return false;
      *out = {2, 2, 6, true};
      return true;
    };
    // Hands out a fresh MemoryManager block and not the static array itself, which no allocator
    // could release.
    g_BufferNeighbours.surfaceReadPixels = [](int32_t) -> void* {
      void* copy = MemoryManager::Alloc(sizeof pixels, "test", 0, false);
      std::memcpy(copy, pixels, sizeof pixels);
      return copy;
    };
    // Copies a full 16 bytes whatever it is given, so the pointer passed in must have that many
    // behind it.
    g_BufferNeighbours.surfaceWritePixels = [](int32_t, const void* b) { std::memcpy(written, b, sizeof written); };
    // Only vertex buffer 2 exists. The frozen flag is read at each call, so the test can switch it
    // after Install.
    g_BufferNeighbours.vertexBuffer = [](int32_t i, BufferVertexBufferInfo* out) {
      if (i != 2) return false;
      *out = {frozen, true, 3, 4, vertices, sizeof vertices};
      return true;
    };
  }
};

TEST_F(BufferBuiltinTest, SurfacesAndVertexBuffers) {
  FakeGraphics::Install();
  const int32_t grow = Create(0, eBuffer_Grow);
  Call("buffer_get_surface", {grow, 1, 2});
  // Each row is 8 bytes. The first ends at 10 and sets the size to 10, the second needs 18 and
  // doubles it to 20. The used size is exactly 18.
  EXPECT_EQ(Call("buffer_get_size", {grow}).Real(), 20) << "rows appended at 2, the second doubling";
  EXPECT_EQ(Buffer_Get(grow)->m_UsedSize, 18);
  EXPECT_EQ(Buffer_Get(grow)->m_pData[2], 1);
  // The pixels need 16 bytes from offset 2, 18 in all. With 17 the call copies nothing, not even
  // the first row, so the fake surface keeps its zeros.
  const int32_t small = Create(17, eBuffer_Fixed);
  Call("buffer_set_surface", {small, 1, 2});
  EXPECT_EQ(FakeGraphics::written[0], 0) << "one byte too small: nothing copied";
  Call("buffer_set_surface", {grow, 1, 2});
  EXPECT_EQ(FakeGraphics::written[15], 16);

  const int32_t whole = static_cast<int32_t>(Call("buffer_create_from_vertex_buffer", {2, eBuffer_Fixed, 1}).Real());
  EXPECT_EQ(BytesOf(whole), std::string("\0\0\0\0\1\1\1\1\2\2\2\2", 12));
  const int32_t part =
      static_cast<int32_t>(Call("buffer_create_from_vertex_buffer_ext", {2, eBuffer_Fixed, 1, 1, 9}).Real());
  EXPECT_EQ(BytesOf(part), std::string("\1\1\1\1\2\2\2\2", 8));
  const int32_t dest = Create(0, eBuffer_Grow);
  // Copies one vertex, number 2, to offset 1 of an empty grow buffer. The buffer grows to 5 bytes,
  // and the skipped byte at offset 0 is zero.
  Call("buffer_copy_from_vertex_buffer", {2, 2, 1, dest, 1});
  EXPECT_EQ(BytesOf(dest), std::string("\0\2\2\2\2", 5));
  struct Row {
    const char* builtin;
    std::vector<FileVal> args;
    std::string error;
  };
  // A count of 0 is refused, although a count that is too large is merely cut. Start vertex 3 is
  // the first one past the end, as the valid ones are 0 to 2.
  const std::vector<Row> rows = {
      {"buffer_create_from_vertex_buffer", {2, 0, 0}, "buffer_create_from_vertex_buffer: Illegal alignment size"},
      {"buffer_create_from_vertex_buffer_ext", {2, 0, 1, 0, 0},
       "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid."},
      {"buffer_create_from_vertex_buffer_ext", {2, 0, 1, 3, 1},
       "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range."},
      {"buffer_copy_from_vertex_buffer", {2, -1, 1, dest, 0},
       "buffer_copy_from_vertex_buffer: Specified start vertex out of range."},
      {"buffer_copy_from_vertex_buffer", {2, 0, 1, 77, 0},
       "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index"},
  };
  for (const Row& r : rows) EXPECT_EQ(ErrorOf(r.builtin, r.args), r.error) << r.builtin;
  // The same vertex buffer that was copied above is now refused by both builtins, so the frozen
  // flag alone makes the difference.
  FakeGraphics::frozen = true;
  EXPECT_EQ(ErrorOf("buffer_create_from_vertex_buffer", {2, 0, 1}),
            "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
  EXPECT_EQ(ErrorOf("buffer_copy_from_vertex_buffer", {2, 0, 1, dest, 0}),
            "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.");
  FakeGraphics::frozen = false;
}

TEST_F(BufferBuiltinTest, RegistrarOrder) {
  const char* const names[] = {
      "buffer_create", "buffer_delete", "buffer_write", "buffer_read", "buffer_poke", "buffer_peek", "buffer_seek",
      "buffer_tell", "buffer_get_size", "buffer_get_type", "buffer_get_alignment", "buffer_exists", "buffer_sizeof",
      "buffer_get_address", "buffer_resize", "buffer_set_used_size", "buffer_fill", "buffer_copy", "buffer_save",
      "buffer_save_ext", "buffer_load", "buffer_load_ext", "buffer_load_partial", "buffer_save_async",
      "buffer_load_async", "buffer_async_group_begin", "buffer_async_group_end", "buffer_async_group_option",
      "buffer_md5", "buffer_sha1", "buffer_crc32", "buffer_base64_encode", "buffer_base64_decode",
      "buffer_base64_decode_ext", "buffer_compress", "buffer_decompress", "buffer_get_surface", "buffer_set_surface",
      "buffer_create_from_vertex_buffer", "buffer_create_from_vertex_buffer_ext", "buffer_copy_from_vertex_buffer"};
  // Starts from the id of buffer_create less one, so the first name passes by construction and no
  // absolute id is fixed here. From then on each name must have the id right after the one before
  // it: a builtin inserted, removed or moved inside this run fails the test at the first name
  // affected.
  int32_t previous = -1;
  ASSERT_TRUE(Function_Find("buffer_create", &previous));
  --previous;
  for (const char* name : names) {
    int32_t id = -1;
    ASSERT_TRUE(Function_Find(name, &id)) << name;
    EXPECT_EQ(id, previous + 1) << name;
    previous = id;
  }
}

}  // namespace
