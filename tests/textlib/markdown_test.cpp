// The Markdown conversion and its style table through the compiled scripts as a game calls them:
// the table of inputs and outputs under the default styles, installed styles, the checks and their
// messages, and the inputs whose scan would run past the text's end.
#include "textlib_harness.h"
#include "scripts/textlib/zavadizi_super.h"

namespace {
namespace markdown_test {

using script::Target;
using script::Value;
using testing_textlib::Error;
using testing_textlib::ErrorOf;
using testing_textlib::Lib;
using testing_textlib::LibraryTest;

// The element and model members the region test reads, named at start-up as every script variable is.
script::Variable getModel("__get_model"), pages("__pages_array"), regions("__region_array"), name("__name"),
    characters("__character_count");

class MarkdownTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Install(script::NewStruct());
  }
  void TearDown() override {
    Install(script::NewStruct());
    LibraryTest::TearDown();
  }
  static void Install(const Value& styles) { Lib(qvl_Script_zavadizi_markdown_set_styles, styles, true); }
  static std::string Format(const std::string& text) {
    return Lib(qvl_Script_zavadizi_markdown_format, text.c_str()).Text();
  }
  // A struct of the given members.
  static Value Struct(std::initializer_list<std::pair<const char*, Value>> members) {
    const Value s = script::NewStruct();
    for (const auto& [name, value] : members) Call("variable_struct_set", {s, name, value});
    return s;
  }
};

TEST_F(MarkdownTest, TheDefaultStylesConvertEachConstruct) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain words", "plain words"},
      {"**bold** text", "[b]bold [/b]text"},
      {"*it* x", "[i]it [/i]x"},
      {"***both*** x", "[bi]both [/bi]x"},
      {"_it_ x", "[i]it [/i]x"},
      {"snake_case", "snake_case"},
      {"a_b_ c", "a_b [i]c"},
      {"**open", "[b]open"},
      {"a**", "a"},
      {"# Title\nText", "[scale,1.60][bi]Title\n[/scale][/bi]Text"},
      {"#Title", "#Title"},
      {"####### x", "[scale,1.20][i]x"},
      {"> Quote", "[scale,0.90][d#15198183][i]  [indent]Quote"},
      {"- one\n- two", "- [indent]one[/indent]\n- [indent]two"},
      {"  - item", "  - [indent]item"},
      {"1. one", "1. [indent]one"},
      {"12) x", "12) [indent]x"},
      {"1.5 kg", "1.5[indent] kg"},
      {"2023 was", "2023 was"},
      {"> - x", "[scale,0.90][d#15198183][i]  [indent]- x"},
      {">text", ">text"},
      {"[here](page)", "[region,page][d#16752607][b]here[/region]"},
      {"![pic](img)", "[region,img][d#16752607][b]pic[/region]"},
      {"[not a link", "[not a link"},
      {"[a] (b)", "[a] (b)"},
      {"\\*x\\*", "*x*"},
      {"\\# x", "# x"},
      // Further cases.
      {"* one", "- [indent]one"},
      {"-text", "-text"},
      {"+ x", "+ x"},
      {"\\- x", "- x"},
      {"\\> x", "> x"},
      {"_it_ x\n_b_ y", "[i]it [/i]x\n[i]b [/i]y"},
      {"- _it_ x", "- [indent][i]it [/i]x"},
      {"> a\n> b", "[scale,0.90][d#15198183][i]  [indent]a[/indent]\n[indent]  b"},
      {"- a\r\n- b", "- [indent]a[/indent]\r\n- [indent]b"},
      {"x\\", "x\\"},
      {"- a\\\n- b\nc", "- [indent]a\n- b[/indent]\nc"},
      {"# **Big** *x*", "[scale,1.60][bi]Big x"},
      {"> **q**", "[scale,0.90][d#15198183][i]  [indent]q"},
      {"[**a**](u) b", "[region,u][d#16752607][b]a[/region] [/color][/b]b"},
      {"# [l](u) x", "[region,u][d#16752607][b]l[/region] [/color][/b]x"},
      {"[a] b](u)", "[region,u][d#16752607][b]a] b[/region]"},
      {"1)\n", "1)\n[indent]"},
      {"caf\xC3\xA9 **\xE2\x82\xAC**", "caf\xC3\xA9 [b]\xE2\x82\xAC"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(Format(input), output) << input;
}

// The text a scan would read past: a link whose address is never closed, and an ordered item's marker
// as the text's last byte, stay text.
// A link's address becomes a region tag's name, where "," would part the tag and "]" end it: the
// first address ended the game ("[region] tags must contain a name"), the second drew the rest of
// its tag. Each stays one region, named by its address with those characters percent-encoded, and
// the element draws the link text alone.
TEST_F(MarkdownTest, AddressesWithTagCharactersStayOneRegion) {
  const struct {
    const char* markdown;
    const char* region;
  } cases[] = {
      {"[docs](http://x.org/a,b)", "http://x.org/a%2Cb"},
      {"[docs](http://x.org/a]b)", "http://x.org/a%5Db"},
      {"![docs](p,q],r.png)", "p%2Cq%5D%2Cr.png"},
      {"[docs](a%2Cb,c)", "a%2Cb%2Cc"},
      {"[docs](plain)", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markdown);
    const std::string converted = Format(c.markdown);
    EXPECT_EQ(converted, std::string("[region,") + c.region + "][d#16752607][b]docs[/region]");
    std::string error = ErrorOf([&] {
      const Value element = Lib(qvl_Script_zavadizi, converted.c_str());
      const Value model = zavadizi::CallMemberWith(self_, element, getModel, Value(true));
      Value pageArray = Target(model, pages).Get();
      const Value page = script::At(pageArray, 0).Get();
      Value found = Target(page, regions).Get();
      ASSERT_EQ(Call("array_length", {found}).Real(), 1);
      EXPECT_STREQ(Target(script::At(found, 0).Get(), name).Get().Text(), c.region);
      const Value plain = zavadizi::CallMemberWith(self_, Lib(qvl_Script_zavadizi, "docs"), getModel, Value(true));
      Value plainPages = Target(plain, pages).Get();
      EXPECT_EQ(Target(page, characters).Get().Real(), Target(script::At(plainPages, 0).Get(), characters).Get().Real())
          << "the link text alone";
    });
    EXPECT_EQ(error, "");
  }
}

TEST_F(MarkdownTest, MarkersCutOffByTheEndOfTheTextStayText) {
  const std::pair<std::string, std::string> cases[] = {
      {"[a](b", "[a](b"},
      {"x [a](", "x [a]("},
      {"1.", "1."},
      {"12)", "12)"},
      {"a\n3.", "a\n3."},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(Format(input), output) << input;
}

TEST_F(MarkdownTest, InstalledStylesReplaceWholeDefaults) {
  Install(Struct({{"header1", Struct({{"scale", 2}})}}));
  EXPECT_EQ(Format("# A\n## B"), "[scale,2]A\n[scale,1.40][b]B");

  const Value table = Struct({{"body", Struct({{"font", "fnt_sans"}})}});
  Install(table);
  EXPECT_EQ(Format("plain"), "[fnt_sans]plain");
  // The table is installed itself: a later change reaches the next conversion.
  Call("variable_struct_set", {table, "bold", Struct({{"prefix", "<"}, {"suffix", ">"}, {"color", 255}})});
  EXPECT_EQ(Format("a **b** c"), "[fnt_sans]a [/font][d#255]<b >[fnt_sans][/color]c");
  // An undefined style is the default one.
  Install(Struct({{"body", Value::Undefined()}}));
  EXPECT_EQ(Format("**b**"), "[b]b");
  // A markup longer than the library's scratch buffers is written whole.
  const std::string longPrefix(3000, '~');
  Install(Struct({{"quote", Struct({{"prefix", longPrefix.c_str()}})}}));
  EXPECT_EQ(Format("> q"), longPrefix + "[indent]q");
  const std::string longAddress(5000, 'u');
  EXPECT_EQ(Format("[a](" + longAddress + ")"), "[region," + longAddress + "][d#16752607][b]a[/region]");
}

TEST_F(MarkdownTest, ABulletSpriteByIndexOrNameIsWrittenByName) {
  const Value index = Call("asset_get_index", {"spr_plain"});
  ASSERT_GE(index.Real(), 0);
  Install(Struct({{"bullet_sprite", index}}));
  EXPECT_EQ(Format("- a\n* b"), "[spr_plain] [indent]a[/indent]\n[spr_plain] [indent]b");
  Install(Struct({{"bullet_sprite", "spr_plain"}}));
  EXPECT_EQ(Format("- a"), "[spr_plain] [indent]a");
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_markdown_set_styles, Struct({{"bullet_sprite", "spr_plain"}})).Bool());
  EXPECT_EQ(Format("- a"), "[spr_plain] [indent]a");
}

TEST_F(MarkdownTest, TheStyleChecksNameWhatTheyRefuse) {
  const Value u = Value::Undefined();
  const std::pair<Value, std::string> cases[] = {
      {5, "Input was not a struct (datatype=number)"},
      {Struct({{"Header1", Struct({})}}), "Root struct name \"Header1\" not permitted"},
      {Struct({{"bullet_sprite", 9999}}), "<bullet_sprite> sprite9999 does not exist"},
      {Struct({{"bullet_sprite", "fnt_sans"}}), "<bullet_sprite> sprite \"fnt_sans\" is not a sprite"},
      {Struct({{"bullet_sprite", Struct({})}}),
       "<bullet_sprite> is the wrong datatype. It must be a sprite index or the name of a sprite (datatype=struct)"},
      {Struct({{"quote", 3}}), "Child struct <quote> must be a struct (datatype=number)"},
      {Struct({{"body", Struct({{"font", 3}})}}),
       "Child struct property \"font\" must be the name of a font as a string (datatype=number, style=\"body\")"},
      {Struct({{"body", Struct({{"font", "fnt_nope"}})}}), "\"font\" property \"fnt_nope\" is not a font (style=\"body\")"},
      {Struct({{"link", Struct({{"color", "red"}})}}),
       "Child struct property \"color\" must be a number (datatype=string, style=\"link\")"},
      {Struct({{"link", Struct({{"scale", "2"}})}}),
       "Child struct property \"scale\" must be a number (datatype=string, style=\"link\")"},
      {Struct({{"italic", Struct({{"italic", 1}})}}),
       "Child struct property \"bold\" must be <true> or <false> (datatype=number, style=\"italic\")"},
      {Struct({{"bold", Struct({{"suffix", 1}})}}),
       "Child struct property \"suffix\" must be a string (datatype=number, style=\"bold\")"},
      {Struct({{"bold", Struct({{"size", 1}})}}), "Child struct property <size> not permitted (style=bold)"},
      {Struct({{"body", Struct({{"font", "fnt,odd]"}})}}),
       "\"font\" property \"fnt,odd]\" cannot be named in a tag (its name holds \",\" or \"]\"; style=\"body\")"},
  };
  // A font whose name no tag can hold.
  Lib(qvl_Script_zavadizi_font_duplicate, "fnt_sans", "fnt,odd]");
  const Value good = Struct({{"body", Struct({{"prefix", "!"}})}});
  Install(good);
  for (const auto& [styles, message] : cases) {
    EXPECT_EQ(ErrorOf([&] { Lib(qvl_Script_zavadizi_markdown_set_styles, styles); }), Error(message)) << message;
    EXPECT_EQ(Format("x"), "!x") << "nothing installed: " << message;
  }
  Lib(qvl_Script_zavadizi_font_delete, "fnt,odd]");
  // What passes: undefined members and properties, a bool colour, every permitted property.
  const Value fine = Struct({{"body", u},
                             {"bullet_sprite", u},
                             {"link", Struct({{"color", true}, {"scale", u}, {"bold", u}})},
                             {"header2", Struct({{"font", "fnt_sans"},
                                                 {"color", 1},
                                                 {"scale", 2},
                                                 {"bold", false},
                                                 {"italic", true},
                                                 {"prefix", "a"},
                                                 {"suffix", "b"}})}});
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_markdown_set_styles, fine).Bool());
  EXPECT_EQ(Format("plain"), "plain");
  // Fast: installed unchecked.
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_markdown_set_styles, Struct({{"Header1", 3}}), true).Bool());
  // A table installed unchecked that is not a struct holds no styles: the defaults apply.
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_markdown_set_styles, 5, true).Bool());
  EXPECT_EQ(Format("**a**"), "[b]a");
  EXPECT_TRUE(Lib(qvl_Script_zavadizi_markdown_set_styles, Struct({{"bold", 7}}), true).Bool());
  EXPECT_EQ(Format("**a** b"), "a b");
  Install(script::NewStruct());
  // The script reaches a game through its global.
  const Value method = Call("variable_global_get", {"zavadizi_markdown_format"});
  EXPECT_STREQ(script::CallValue(self_, self_, method, "**a**").Text(), "[b]a");
}

}  // namespace markdown_test
}  // namespace
