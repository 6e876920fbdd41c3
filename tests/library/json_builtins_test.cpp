// json_stringify / json_parse / json_encode / json_decode through the builtins: marker strings,
// number forms, structs, cycles, depth and the error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/Array_Class.h"
#include "core/JS_Property.h"
#include "core/Object_Class.h"
#include "data/Function_Http.h"
#include "data/builtin_fixture.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "library/DS_Map.h"
#include "library/Function_Data_Structures.h"

namespace {
// The file's own names, apart from those of the files it is compiled beside.
namespace json_builtins_test {

class JsonTest : public FileBuiltinTest {
 protected:
  void SetUp() override {
    FileBuiltinTest::SetUp();
    InitDSFunctions();
  }
  void TearDown() override {
    g_JsonBuiltins = JsonBuiltins_Defaults();
    FileBuiltinTest::TearDown();
  }
  static FileVal Int64(int64_t v) {
    FileVal out;
    RValue_InitInt64(&out.v, v);
    return out;
  }
};

TEST_F(JsonTest, StringifyForms) {
  struct Case {
    FileVal value;
    const char* text;
  };
  const Case cases[] = {
      {1, "1.0"},
      {0.1, "0.10000000000000001"},
      {Int64(10), "10"},
      {Int64(int64_t{1} << 40), "1099511627776.0"},
      {Int64((int64_t{1} << 60) + 1), "\"@i64@1000000000000001$i64$\""},
      {Int64(-((int64_t{1} << 60) + 1)), "\"@i64@efffffffffffffff$i64$\""},
      {INFINITY, "\"@@infinity$$\""},
      {-INFINITY, "\"@@-infinity$$\""},
      {NAN, "\"@@nan$$\""},
      {"a/b", "\"a\\/b\""},
      {FileVal(), "null"},
      {FileVal::Bool(true), "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("json_stringify", {c.value}).Text(), c.text) << c.text;
}

TEST_F(JsonTest, ParseRoundTripsTheMarkers) {
  const FileVal inf = Call("json_parse", {"\"@@infinity$$\""});
  EXPECT_TRUE(std::isinf(inf.Real()) && inf.Real() > 0);
  EXPECT_TRUE(std::isnan(Call("json_parse", {"\"@@nan$$\""}).Real()));
  for (int64_t v : {(int64_t{1} << 60) + 1, -((int64_t{1} << 60) + 1), int64_t{1} << 53 | 1}) {
    const FileVal text = Call("json_stringify", {Int64(v)});
    const FileVal back = Call("json_parse", {text});
    ASSERT_EQ(back.Kind(), kKindInt64) << text.Text();
    EXPECT_EQ(back.v.v64, v);
  }
  // Integers beyond 32 bits are read exactly as int64; reals written for exact int64 come back as reals.
  const FileVal wide = Call("json_parse", {"3000000000"});
  ASSERT_EQ(wide.Kind(), kKindInt64);
  EXPECT_EQ(wide.v.v64, 3000000000);
  EXPECT_EQ(Call("json_parse", {Call("json_stringify", {Int64(int64_t{1} << 40)})}).Real(), 1099511627776.0);
  EXPECT_EQ(Call("json_parse", {"true"}).Real(), 1);
  EXPECT_EQ(Call("json_parse", {"\"plain\""}).Text(), "plain");
}

TEST_F(JsonTest, StructsAndArrays) {
  const FileVal s = Call("json_parse", {"{\"a\": [1, 2, {\"b\": null}], \"c\": \"x\"}"});
  ASSERT_EQ(s.Kind(), kKindStruct);
  EXPECT_STREQ(s.v.pObj->m_className, "___struct___");
  const RValue* a = s.v.pObj->GetMemberByName("a");
  ASSERT_EQ(RValue_GetKind(a), kKindArray);
  ASSERT_EQ(a->pRefArray->m_length, 3);
  EXPECT_EQ(a->pRefArray->m_items[1].val, 2);
  // Written back, the same JSON (struct members in their own order).
  const std::string text = Call("json_stringify", {s}).Text();
  const FileVal again = Call("json_parse", {text});
  EXPECT_EQ(Call("json_stringify", {again}).Text(), text);

  // A struct that holds itself writes null for the inner reference.
  FileVal self = Call("json_parse", {"{\"n\": 1}"});
  self.v.pObj->AddValue("me", &self.v, kPropAll);
  EXPECT_EQ(Call("json_stringify", {self}).Text(), "{\"n\":1.0,\"me\":null}");
  self.v.pObj->AddReal("me", 0, kPropAll);  // break the cycle for the collector
}

TEST_F(JsonTest, DeepNestingIsBounded) {
  // Parsing: json-c refuses documents nested beyond its depth limit.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_EQ(ErrorOf("json_parse", {deep}), "JSON parse error");
  // Writing: arrays nested far deeper than the limit end in null instead of exhausting the stack.
  FileVal root;
  RValue_MakeArray(&root.v);
  RValue* at = &root.v;
  for (int i = 0; i < 100000; ++i) {
    at->pRefArray->Grow(1);
    RValue* slot = at->pRefArray->GetItem(0);
    RValue_InitUndefined(slot);
    RValue_MakeArray(slot);
    at = slot;
  }
  const std::string text = Call("json_stringify", {root}).Text();
  EXPECT_NE(text.find("null"), std::string::npos);
  EXPECT_LT(text.size(), 2000u);
}

TEST_F(JsonTest, Errors) {
  EXPECT_EQ(ErrorOf("json_stringify"), "json_stringify expects a parameter");
  EXPECT_EQ(ErrorOf("json_parse", {1}), "json_parse : expects a string argument");
  for (const char* bad : {"null", "{", "[1,", "nope"}) EXPECT_EQ(ErrorOf("json_parse", {bad}), "JSON parse error") << bad;
}

TEST_F(JsonTest, DecodeAndEncodeMaps) {
  struct Case {
    const char* text;
    const char* defaultText;  // the "default" entry's text form, or null when the object is used as is
  };
  const Case wraps[] = {{"12", "12"}, {"plain words", "plain words"}, {" 2.5 ", "2.5"}};
  for (const Case& c : wraps) {
    const int32_t m = static_cast<int32_t>(Call("json_decode", {c.text}).Real());
    ASSERT_GE(m, 0) << c.text;
    auto* map = static_cast<CDS_Map*>(DS_MapTable().Get(m));
    FileVal key("default");
    ASSERT_NE(map->Find(&key.v), nullptr) << c.text;
    EXPECT_EQ(map->Size(), 1);
  }
  const int32_t list = static_cast<int32_t>(Call("json_decode", {"[1, 2]"}).Real());
  auto* map = static_cast<CDS_Map*>(DS_MapTable().Get(list));
  FileVal key("default");
  EXPECT_EQ(map->Find(&key.v)->value.kind, kDsMarkList);

  const int32_t big = static_cast<int32_t>(Call("json_decode", {"{\"n\": 3000000000}"}).Real());
  FileVal n("n");
  EXPECT_EQ(static_cast<CDS_Map*>(DS_MapTable().Get(big))->Find(&n.v)->value.val, 2147483647);

  const int32_t keys = DsMap_Create(CDS_Map::kDefaultBuckets);
  auto* k = static_cast<CDS_Map*>(DS_MapTable().Get(keys));
  FileVal one(1), oneText("1"), x("x");
  k->Add(&one.v, &x.v);
  k->Add(&oneText.v, &x.v);
  EXPECT_EQ(Call("json_encode", {keys}).Text(), "{\"1\":\"x\"}");
  EXPECT_EQ(Call("json_encode", {-1}).Text(), "");
  EXPECT_EQ(Call("json_encode", {keys, FileVal::Bool(true)}).Text(), "{\n  \"1\":\"x\"\n}");
}

// A decoded tree copied with ds_map_copy and ds_list_copy: the copies keep the ownership marks,
// and the nested structures are destroyed once, by whichever owner goes first.
TEST_F(JsonTest, CopiesOfADecodedTreeFreeItOnce) {
  const int32_t root = static_cast<int32_t>(Call("json_decode", {"{\"a\": {\"b\": [1, 2]}, \"c\": [{\"d\": 1}]}"}).Real());
  ASSERT_GE(root, 0);
  const int32_t a = static_cast<int32_t>(Call("ds_map_find_value", {root, "a"}).Real());
  const int32_t b = static_cast<int32_t>(Call("ds_map_find_value", {a, "b"}).Real());
  const int32_t c = static_cast<int32_t>(Call("ds_map_find_value", {root, "c"}).Real());
  const int32_t d = static_cast<int32_t>(Call("ds_list_find_value", {c, 0}).Real());
  const int32_t copy = static_cast<int32_t>(Call("ds_map_create").Real());
  Call("ds_map_copy", {copy, root});
  const int32_t listCopy = static_cast<int32_t>(Call("ds_list_create").Real());
  Call("ds_list_copy", {listCopy, c});
  EXPECT_EQ(Call("ds_map_is_map", {copy, "a"}).Real(), 1.0);
  EXPECT_EQ(Call("ds_list_is_map", {listCopy, 0}).Real(), 1.0);
  const int32_t bystander = static_cast<int32_t>(Call("ds_list_create").Real());
  Call("ds_list_add", {bystander, 7});

  Call("ds_map_destroy", {root});
  for (int32_t h : {a, d}) EXPECT_EQ(Call("ds_exists", {h, kDsMap}).Real(), 0.0) << h;
  for (int32_t h : {b, c}) EXPECT_EQ(Call("ds_exists", {h, kDsList}).Real(), 0.0) << h;
  Call("ds_map_destroy", {copy});
  Call("ds_list_destroy", {listCopy});
  EXPECT_EQ(Call("ds_exists", {copy, kDsMap}).Real(), 0.0);
  EXPECT_EQ(Call("ds_exists", {listCopy, kDsList}).Real(), 0.0);
  EXPECT_EQ(Call("ds_list_size", {bystander}).Real(), 1) << "no other structure is destroyed";
}

}  // namespace json_builtins_test
}  // namespace
