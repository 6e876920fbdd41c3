// Text form of lists and maps: exact bytes written, every value encoding read back, the
// compact map text, and damaged or hostile texts.
#include <gtest/gtest.h>

#include "ds_fixture.h"
#include "core/Value_Compare.h"
#include "library/DS_TextFormat.h"

using namespace testing_ds;

namespace {

// Checks the hexadecimal text of lists and maps from both sides: containers are built from values
// and their written text is compared with literal digits, then texts are read back and the items
// inspected. Two digits make one byte and words are stored low byte first, so the leading 2F010000
// is 0x12F, or 303. The fixture points DebugConsole at its own capturing console during a test, so
// printed lines can be compared, and restores the old pointer before that console is destroyed.
class TextFormatTest : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    savedDebug_ = DebugConsole;
    DebugConsole = &debug;
  }
  void TearDown() override {
    DebugConsole = savedDebug_;
    DsTest::TearDown();
  }
  static std::string Write(const CDS_List& list) {
    char* text = list.WriteToString();
    // The text is the caller's to free, so it is copied into a std::string first and an assertion
    // that fails later leaks nothing.
    std::string out = text;
    MemoryManager::Free(text);
    return out;
  }
  static std::string Write(CDS_Map& map) {
    char* text = map.WriteToString();
    std::string out = text;
    MemoryManager::Free(text);
    return out;
  }
  CaptureConsole debug;

 private:
  tagIConsole* savedDebug_ = nullptr;
};

TEST_F(TextFormatTest, ListRecordsHaveExactBytes) {
  CDS_List empty;
  EXPECT_EQ(Write(empty), "2F01000000000000");
  CDS_List list;
  Val one(1.0), ab("ab");
  list.Add(&one.v);
  list.Add(&ab.v);
  // Tag, count 2, then kind 0 with the eight bytes of 1.0 (3FF0000000000000, low byte first), then
  // kind 1, length 2 and the bytes 61 62; no terminator is written.
  EXPECT_EQ(Write(list), "2F0100000200000000000000000000000000F03F01000000020000006162");
  list.m_items[0].kind |= kDsMarkMap;  // marks are not written
  EXPECT_EQ(Write(list), "2F0100000200000000000000000000000000F03F01000000020000006162");
  // The plain kind goes back before the list is destroyed, or its clean-up could take the 1 for
  // the id of a map it owns.
  list.m_items[0].kind = kKindNumber;

  CDS_Map map;
  Val a("a");
  map.Add(&a.v, &one.v);
  EXPECT_EQ(Write(map), "93010000" "01000000" "01000000" "01000000" "61" "00000000" "000000000000F03F");
}

TEST_F(TextFormatTest, EveryKindRoundTripsInTheCurrentEncoding) {
  CDS_List list, back;
  Val inner;
  RValue_MakeArray(&inner.v);
  Val two(2.0), text("x");
  Code_ArraySetElement(&inner.v, &two.v, nullptr, 0);
  Code_ArraySetElement(&inner.v, &text.v, nullptr, 1);
  Val outer;
  RValue_MakeArray(&outer.v);
  Code_ArraySetElement(&outer.v, &inner.v, nullptr, 0);
  const Val values[] = {Val(1.5),          Val(""),  Val::Int32(-7), Val::Int64(1LL << 40), Val::Raw(kKindBool, 0),
                        Val::Raw(kKindRef, 9), Val(), outer};
  for (const Val& v : values) list.Add(&v.v);
  ASSERT_TRUE(back.ReadFromString(Write(list).c_str(), false));
  ASSERT_EQ(back.Size(), list.Size());
  for (int32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(back.GetItem(i)->kind, list.GetItem(i)->kind) << i;
    EXPECT_EQ(Value_Compare(back.GetItem(i), list.GetItem(i), 0, false), 0) << i;
  }
  const RValue* array = back.GetItem(7);
  ASSERT_EQ(RValue_GetKind(array), kKindArray);
  ASSERT_EQ(array->pRefArray->GetLength(), 1);
  const RValue* row = array->pRefArray->GetItem(0);
  ASSERT_EQ(row->pRefArray->GetLength(), 2);
  EXPECT_EQ(row->pRefArray->GetItem(0)->val, 2.0);
  EXPECT_STREQ(RValue_GetStringText(row->pRefArray->GetItem(1)), "x");
  EXPECT_NE(back.m_proxy, nullptr) << "a read array makes the proxy";
  EXPECT_EQ(Write(back), Write(list));
}

TEST_F(TextFormatTest, UnsupportedKindsAreSkippedWithAConsoleLine) {
  CDS_List list, back;
  Val s = Val::Raw(kKindStruct, 0);
  list.Add(&s.v);
  const std::string text = Write(list);
  // The kind word 6 is still written, without a payload, so the count of 1 stays true and the item
  // comes back as undefined instead of vanishing.
  EXPECT_EQ(text, "2F0100000100000006000000");
  EXPECT_EQ(debug.text, "Attempting to WriteValue for unsupported type 6\n");
  ASSERT_TRUE(back.ReadFromString(text.c_str(), false));
  EXPECT_EQ(back.GetItem(0)->kind, kKindUndefined);
  EXPECT_EQ(debug.text,
            "Attempting to WriteValue for unsupported type 6\nAttempting to ReadValue for unsupported type 6\n");
}

TEST_F(TextFormatTest, TheTagChoosesTheValueEncoding) {
  // One array item: n = 1, then an int 0, then the real 2.
  const std::string body = "01000000" "02000000" "01000000" "00000000" "0000000000000040";
  struct Case {
    const char* tag;
    bool legacy;
    int32_t outerLength;  // -1: the item is a string (legacy)
    int32_t firstKind;
  };
  // One body, four readings. In the legacy row the eight bytes after kind word 2 are the real, the
  // next four a text length of 0, and the last four are left over, so the item is an empty string.
  // The flag outranks the tag: the first and last rows share one.
  const Case cases[] = {
      {"2F010000", false, 1, kKindNumber},  // current: one value, the real 2
      {"2D010000", false, 1, kKindArray},   // X01: one row of m = 0
      {"2E010000", false, 0, -1},           // X02, n = 1: a flat array of 0 items
      {"2F010000", true, -1, -1},           // legacy: real then text, always a string
  };
  for (const Case& c : cases) {
    CDS_List list;
    ASSERT_TRUE(list.ReadFromString((std::string(c.tag) + body).c_str(), c.legacy)) << c.tag;
    const RValue* item = list.GetItem(0);
    if (c.outerLength < 0) {
      EXPECT_EQ(RValue_GetKind(item), kKindString);
      continue;
    }
    ASSERT_EQ(RValue_GetKind(item), kKindArray) << c.tag;
    ASSERT_EQ(item->pRefArray->GetLength(), c.outerLength) << c.tag;
    if (c.firstKind >= 0) {
      EXPECT_EQ(RValue_GetKind(item->pRefArray->GetItem(0)), uint32_t(c.firstKind)) << c.tag;
    }
  }
}

TEST_F(TextFormatTest, ReadingIsCaseBlindAndStopsAtTheFirstNonHexCharacter) {
  CDS_List upper, lower, cut;
  ASSERT_TRUE(upper.ReadFromString("2F0100000100000000000000000000000000F03F", false));
  ASSERT_TRUE(lower.ReadFromString("2f0100000100000000000000000000000000f03f", false));
  EXPECT_EQ(lower.GetItem(0)->val, 1.0);
  EXPECT_EQ(upper.GetItem(0)->val, 1.0);
  // The zz stands in the sixth byte of the real, so the F03F behind it is lost too; skipping just
  // the bad pair would have given 1.0.
  ASSERT_TRUE(cut.ReadFromString("2F01000001000000000000000000000000zzF03F", false));
  EXPECT_EQ(cut.GetItem(0)->val, 0.0) << "what follows the damage reads as zeros";
}

TEST_F(TextFormatTest, WrongTagsLeaveListsAndEmptyMaps) {
  CDS_List list;
  Val v(3.0);
  list.Add(&v.v);
  for (const char* tag : {"2C010000", "30010000", "93010000", ""}) EXPECT_FALSE(list.ReadFromString(tag, false));
  EXPECT_EQ(list.Size(), 1);
  CDS_Map map;
  map.Add(&v.v, &v.v);
  EXPECT_FALSE(map.ReadFromString("9001000000000000"));
  EXPECT_EQ(map.Size(), 0);
  // A refused text still empties a map, so an entry is needed again before the next refusal can
  // show the same.
  map.Add(&v.v, &v.v);
  EXPECT_FALSE(map.ReadFromString("9"));
  EXPECT_EQ(map.Size(), 0);
}

TEST_F(TextFormatTest, CompactMapText) {
  CDS_Map map;
  ASSERT_TRUE(map.ReadFromString("1:6B6579:3FF0000000000000"));
  Val key("key");
  ASSERT_EQ(map.Size(), 1);
  // Here a real is spelled high byte first, unlike in the tagged text: 3FF0000000000000 is 1.0.
  EXPECT_EQ(map.Find(&key.v)->value.val, 1.0);
  ASSERT_TRUE(map.ReadFromString("1:6B6579:3FF0000000000000,1:6B6579:4004000000000000"));
  EXPECT_EQ(map.Size(), 2) << "a repeated key gives two entries";
  // The leading digit tells which side is text: 1 the key, 2 the value, 0 neither. So 2:40:6869 is
  // the key 2.0, from 40 padded with zero bytes, with the value "hi".
  ASSERT_TRUE(map.ReadFromString("2:40:6869,0:3FF0:4000000000000000"));
  Val two(2.0), one(1.0);
  EXPECT_STREQ(RValue_GetStringText(&map.Find(&two.v)->value), "hi");
  EXPECT_EQ(map.Find(&one.v)->value.val, 2.0) << "missing low bytes are 0";
}

TEST_F(TextFormatTest, HostileTextsStayBounded) {
  CDS_List list;
  // A count of 2^31 - 1 with nothing behind it.
  ASSERT_TRUE(list.ReadFromString("2F010000FFFFFF7F", false));
  EXPECT_EQ(list.Size(), 0);
  EXPECT_LE(list.m_capacity, 16);
  // A string claiming more bytes than there are.
  ASSERT_TRUE(list.ReadFromString("2F0100000100000001000000FFFFFF7F6162", false));
  EXPECT_STREQ(RValue_GetStringText(list.GetItem(0)), "ab");
  // Marks smuggled into a kind word are dropped: clearing must not destroy map 0.
  const int32_t victim = DsMap_Create(256);
  ASSERT_EQ(victim, 0);
  // The kind word is 0x80000000, the top bit over kind 0, and the value 0 is the id of the map
  // made above.
  ASSERT_TRUE(list.ReadFromString("2F010000010000000000008000000000000000000", false));
  EXPECT_EQ(list.GetItem(0)->kind, kKindNumber);
  list.Clear();
  EXPECT_TRUE(MapExists(victim));
  // Arrays nested deeper than any real text.
  std::string deep = "2F01000001000000";
  // Each round adds kind 2 and length 1, an array whose one item is the next array; unlimited
  // recursion over 100000 levels could exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "0200000001000000";
  ASSERT_TRUE(list.ReadFromString(deep.c_str(), false));
  EXPECT_EQ(list.Size(), 1);
}

TEST_F(TextFormatTest, AnArrayInsideItselfIsWrittenOnce) {
  Val array;
  RValue_MakeArray(&array.v);
  Code_ArraySetElement(&array.v, &array.v, nullptr, 0);
  CDS_List list;
  list.Add(&array.v);
  // The outer array is written with its one item, but that item, the same array again, comes out
  // as an array of length 0, which ends the recursion.
  EXPECT_EQ(Write(list), "2F01000001000000" "02000000" "01000000" "02000000" "00000000");
  // Break the cycle so the array's count can reach zero.
  Val zero(0.0);
  Code_ArraySetElement(&array.v, &zero.v, nullptr, 0);
}
}  // namespace
