// Value records in buffers: every kind round-trips, damaged records are rejected cleanly, and the
// global variables save and load through them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Array_Class.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Object_Types.h"
#include "core/Variable_Access.h"
#include "core/Variable_Names.h"
#include "core/error_fixture.h"
#include "data/Buffer_Value.h"
#include "data/IBuffer.h"

namespace {

// Script values are written to byte buffers and read back to check the record format, and
// hand-made word sequences check how the reader handles bad input. A test writes, seeks to the
// start, then reads in the order of writing, because writing and reading share one buffer
// position. The last test does the same for the global variables, with its own global object and
// name table in place of the process-wide ones. The fixture installs the value seams once the
// error fixture is set up.
class BufferValueTest : public testing_core::ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    ObjectModel_InstallValueSeams();
  }
  static std::unique_ptr<IBuffer> Grow() { return std::make_unique<Buffer_Standard>(0, eBuffer_Grow, 1); }
};

// The caller owns the array and has to release it. Grow runs first so that GetItem has a slot for
// each index filled by the loop.
RValue MakeArray(std::initializer_list<double> items) {
  RValue a;
  RValue_InitUndefined(&a);
  RValue_MakeArray(&a);
  a.pRefArray->Grow(static_cast<int32_t>(items.size()));
  int32_t i = 0;
  for (double d : items) RValue_InitReal(a.pRefArray->GetItem(i++), d);
  return a;
}

TEST_F(BufferValueTest, EveryKindRoundTrips) {
  RValue values[12];
  RValue_InitReal(&values[0], 2.75);
  RValue_InitBool(&values[1], true);
  Code_InitString(&values[2], "text");
  RValue_InitInt32(&values[3], -7);
  // Needs all 64 bits: a trip through a double would round INT64_MIN + 3 to INT64_MIN and lose the
  // 3.
  RValue_InitInt64(&values[4], INT64_MIN + 3);
  RValue_InitPointer(&values[5], reinterpret_cast<void*>(0x1234));
  values[6] = {{0.0}, 0, kKindRef};
  // High word 5 and low word 9 give 0x500000009, so a reader that dropped either half would fail
  // the 64-bit comparison below.
  values[6].v64 = (int64_t{5} << 32) | 9;
  RValue_InitUndefined(&values[7]);
  values[8] = MakeArray({1, 2});
  RValue inner = MakeArray({3});
  // The 2 from MakeArray only held the slot. inner keeps its own hold on the nested array and is
  // released separately at the end.
  RValue_InitCopy(values[8].pRefArray->GetItem(1), &inner);  // [1, [3]]
  values[9] = {{0.0}, 0, kKindNull};
  values[10] = {{0.0}, 0, kKindStruct};
  values[10].pObj = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  Code_InitString(&values[11], "");
  auto b = Grow();
  for (const RValue& v : values) RValue_WriteToBuffer(&v, b.get());
  b->Seek(0, 0);
  for (const RValue& v : values) {
    RValue out;
    // Stops the test on a failure, because the next record would then be read from the wrong
    // position.
    ASSERT_TRUE(RValue_ReadFromBuffer(&out, b.get())) << RValue_KindName(&v);
    EXPECT_EQ(RValue_GetKind(&out), RValue_GetKind(&v));
    switch (RValue_GetKind(&v)) {
      case kKindString:
        EXPECT_STREQ(RValue_StringText(&out), RValue_StringText(&v));
        break;
      case kKindArray: {
        ASSERT_EQ(out.pRefArray->GetLength(), 2);
        EXPECT_EQ(out.pRefArray->GetItem(0)->val, 1);
        RValue* nested = out.pRefArray->GetItem(1);
        ASSERT_EQ(RValue_GetKind(nested), kKindArray);
        EXPECT_EQ(nested->pRefArray->GetItem(0)->val, 3);
        break;
      }
      // Just the 32-bit member is compared, since the other half of the union is no part of an
      // int32 value.
      case kKindInt32:
        EXPECT_EQ(out.v32, v.v32);
        break;
      case kKindStruct:
        EXPECT_EQ(out.pObj, nullptr) << "structs are not saved";
        break;
      case kKindPtr:
        EXPECT_EQ(out.ptr, nullptr) << "addresses are not saved";
        break;
      case kKindUndefined:
      case kKindNull:
        break;
      default:
        // Number, bool, int64 and ref end up here and are compared bit for bit through the 64-bit
        // view.
        EXPECT_EQ(out.v64, v.v64) << RValue_KindName(&v);
    }
    RValue_FreeIfManaged(&out);
  }
  EXPECT_EQ(b->m_Position, b->m_UsedSize) << "the reader read exactly what was written";
  RValue_FreeIfManaged(&inner);
  for (RValue& v : values)
    if (RValue_GetKind(&v) != kKindStruct) RValue_FreeIfManaged(&v);
}

TEST_F(BufferValueTest, DamagedRecordsAreRejected) {
  struct Row {
    const char* name;
    std::vector<int32_t> words;  // written as s32
  };
  // Each row spells out a record as 32-bit words: a kind, then its payload. The array rows follow
  // the kind with a count, so {kKindArray, 2, kKindUndefined} promises two elements and supplies
  // one.
  const Row rows[] = {
      {"empty", {}},
      {"number cut short", {kKindNumber, 0}},
      {"unknown kind", {77}},
      {"negative count", {kKindArray, -1}},
      {"count past the data", {kKindArray, 1000000, kKindUndefined}},
      {"element missing", {kKindArray, 2, kKindUndefined}},
      {"string without its NUL", {kKindString, 0x41414141}},
  };
  for (const Row& r : rows) {
    // The buffer is exactly as long as the row, 4 bytes a word, so a read past the last word has
    // nothing to find. The empty row gives a buffer of 0 bytes.
    Buffer_Standard b(static_cast<int32_t>(r.words.size() * 4), eBuffer_Fixed, 1);
    for (int32_t w : r.words) {
      RValue v;
      // Write takes its input as a script value, so the word travels as a real; a double holds
      // every 32-bit integer exactly.
      RValue_InitReal(&v, w);
      b.Write(eBuffer_S32, &v);
    }
    b.Seek(0, 0);
    RValue out;
    const bool ok = RValue_ReadFromBuffer(&out, &b);
    // The one row that succeeds: 0x41414141 is four 'A' bytes in either byte order, and the text
    // ends where the data does.
    if (std::string(r.name) == "string without its NUL") {
      EXPECT_TRUE(ok) << "a text ends at the end of the buffer";
      EXPECT_STREQ(RValue_StringText(&out), "AAAA");
    } else {
      EXPECT_FALSE(ok) << r.name;
    }
    // Runs after failed reads too, so the reader has to leave out in a state that can be released.
    RValue_FreeIfManaged(&out);
  }
  // Arrays nested past the limit stop there instead of exhausting the stack.
  auto deep = Grow();
  // Each pass writes an array header with a count of 1, and the header of the next pass is that
  // one element. The nesting therefore goes ten levels past the limit.
  for (int i = 0; i < kValueRecordMaxDepth + 10; ++i) {
    RValue v;
    RValue_InitReal(&v, kKindArray);
    deep->Write(eBuffer_U32, &v);
    RValue_InitReal(&v, 1);
    deep->Write(eBuffer_S32, &v);
  }
  deep->Seek(0, 0);
  RValue out;
  EXPECT_FALSE(RValue_ReadFromBuffer(&out, deep.get()));
  RValue_FreeIfManaged(&out);
}

TEST_F(BufferValueTest, GlobalsSaveAndLoad) {
  TdObjectBase* saved = GC_GetGlobalObject();
  TdObjectBase* global = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  GC_SetGlobalObject(global);
  Variable_ResetGlobalNameTable(0);
  const int32_t score = Variable_FindOrAddGlobalName("bv_score");
  const int32_t names = Variable_FindOrAddGlobalName("bv_names");
  Variable_Global_Init();
  int32_t length = 0;
  // Flags are indexed from the first user variable id, not from 0. Only bv_names is marked, so the
  // checks after loading can tell a restored flag from one set for every global.
  Variable_GlobalFlags(&length)[names - kFirstUserVariableId] = 1;
  RValue v;
  RValue_InitReal(&v, 12);
  Variable_SetGlobal(score, kNoArrayIndex, &v);
  Code_InitString(&v, "ann");
  Variable_SetGlobal(names, kNoArrayIndex, &v);
  // The string is released before the globals are saved, so the global must hold the text on its
  // own.
  RValue_Free(&v);

  auto b = Grow();
  Variable_SaveGlobals(b.get());
  // Overwrites the 12 after saving, so that finding 12 again shows it came from the buffer.
  RValue_InitReal(&v, 0);
  Variable_SetGlobal(score, kNoArrayIndex, &v);
  Variable_Global_Init();
  b->Seek(0, 0);
  ASSERT_TRUE(Variable_LoadGlobals(b.get()));
  RValue out;
  RValue_InitUndefined(&out);
  Variable_GetGlobal(score, kNoArrayIndex, &out, false, false);
  EXPECT_EQ(out.val, 12);
  Variable_GetGlobal(names, kNoArrayIndex, &out, false, false);
  EXPECT_STREQ(RValue_StringText(&out), "ann");
  RValue_FreeIfManaged(&out);
  EXPECT_TRUE(Variable_IsDeclaredGlobal(names));
  EXPECT_FALSE(Variable_IsDeclaredGlobal(score));

  Variable_FindOrAddGlobalName("bv_added");
  b->Seek(0, 0);
  // The buffer is the one that loaded a moment ago; what differs is the name table, which now has
  // three names where the save was made with two.
  EXPECT_EQ(testing_core::ErrorOf([&] { Variable_LoadGlobals(b.get()); }), "Save game format has changed");
  Variable_ResetGlobalNameTable(0);
  Variable_Global_Free();
  GC_SetGlobalObject(saved);
}

}  // namespace
