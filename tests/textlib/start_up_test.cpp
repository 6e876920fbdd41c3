// The library's start-up on the packed game: the banner and the verbose hint, a second start-up that
// does nothing, the state struct, buffers A and B, the font data map and the default font, and the
// global function values each script file publishes.
#include "textlib_harness.h"

namespace {
namespace start_up_test {

using script::Target;
using script::Value;
using testing_textlib::LibraryTest;
using testing_textlib::Lib;

// Names of members of the state struct; Target joins one of them with a struct value, so that the
// member can be read or written in place.
script::Variable v_frames("__frames");
script::Variable v_default_font("__default_font");
script::Variable v_blink_on("__blink_on_duration");
script::Variable v_markdown("__markdown_styles_struct");

// Adds nothing to the harness fixture and only gives these tests a suite name of their own.
class StartUpTest : public LibraryTest {};

TEST_F(StartUpTest, TheBannerAndTheHintComeFirstAndASecondStartUpIsSilent) {
  const std::vector<std::string>& lines = testing_textlib::StartupLines();
  // An ASSERT, because the two lookups below would index past the end of a shorter vector.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Zavadizi: Welcome to Zavadizi by @brannock! This is version 8.7.0, 2023-03-13");
  EXPECT_EQ(lines[1], "Zavadizi: Verbose mode is off, set ZAVADIZI_VERBOSE to <true> to see more information");

  // Nothing printed, and still one tick a frame (no second time source).
  const Value state = Lib(qvl_Script___zavadizi_get_state);
  Lib(qvl_Script___zavadizi_initialize);
  EXPECT_TRUE(console.lines.empty());
  // Only the difference counts, not the starting value: from 10, three frames must give 13, where
  // a second time source would give 16.
  const double before = Target(state, v_frames).Get().Real();
  Frames(3);
  EXPECT_EQ(Target(state, v_frames).Get().Real(), before + 3);
}

TEST_F(StartUpTest, TheStateIsOneStructMadeByItsLiteral) {
  const Value a = Lib(qvl_Script___zavadizi_get_state);
  const Value b = Lib(qvl_Script___zavadizi_get_state);
  ASSERT_EQ(a.Kind(), uint32_t(kKindStruct));
  // Comparing the objects themselves tells one shared struct from two structs that merely have
  // equal members.
  EXPECT_EQ(a.Object(), b.Object());
  EXPECT_STREQ(Target(a, v_default_font).Get().Text(), "zavadizi_fallback_font");
  EXPECT_EQ(Target(a, v_blink_on).Get().Real(), 50);
  EXPECT_EQ(Target(a, v_markdown).Get().Kind(), uint32_t(kKindStruct));
  EXPECT_STREQ(Lib(qvl_Script_zavadizi_font_get_default).Text(), "zavadizi_fallback_font");

  // A member written through one result is seen through the other, and by the default-font getter.
  Target(a, v_default_font) = "fnt_other";
  EXPECT_STREQ(Target(b, v_default_font).Get().Text(), "fnt_other");
  EXPECT_STREQ(Lib(qvl_Script_zavadizi_font_get_default).Text(), "fnt_other");
  // Puts the shared state back for whatever reads it next. The EXPECTs above do not end the test,
  // so this line is reached even when one of them fails.
  Target(a, v_default_font) = "zavadizi_fallback_font";
}

TEST_F(StartUpTest, BuffersAAndBAreTwoGrowingBuffersOf1024Bytes) {
  const Value a = Lib(qvl_Script___zavadizi_get_buffer_a);
  const Value b = Lib(qvl_Script___zavadizi_get_buffer_b);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_buffer_a), a);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_buffer_b), b);
  // Without this check, two getters handing out one and the same buffer would satisfy both
  // comparisons above.
  EXPECT_NE(a, b);
  for (const Value& buffer : {a, b}) {
    Call("buffer_seek", {buffer, 0, 0});
    // Starting at position 0, 1030 values of at least one byte each need more than 1024 bytes, so
    // the buffer has to grow.
    for (int i = 0; i < 1030; ++i) Call("buffer_write", {buffer, 1, 7});
    EXPECT_GT(Call("buffer_get_size", {buffer}).Real(), 1024) << "grows when written past its end";
    // The getters hand out the same buffers again, so the position goes back to the start; the
    // larger size stays.
    Call("buffer_seek", {buffer, 0, 0});
  }
}

TEST_F(StartUpTest, TheFontDataMapIsOneMap) {
  const Value map = Lib(qvl_Script___zavadizi_get_font_data_map);
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_font_data_map), map);
  // The stored 42 is no font record: the getter must hand back whatever this map holds under the
  // name, which shows that it looks in this very map.
  Call("ds_map_add", {map, "fnt_map_test", 42});
  EXPECT_EQ(Lib(qvl_Script___zavadizi_get_font_data, "fnt_map_test").Real(), 42);
  Call("ds_map_delete", {map, "fnt_map_test"});

  const std::string error = testing_textlib::ErrorOf([] { Lib(qvl_Script___zavadizi_get_font_data, "fnt_nope"); });
  EXPECT_EQ(error, "Zavadizi:\nFont \"fnt_nope\" not recognised\n ");
  // The trace carries the version and the error above does not. Comparing the whole list also
  // shows that just one line was printed.
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi 8.7.0: Font \"fnt_nope\" not recognised"}));
}

TEST_F(StartUpTest, EachScriptFilePublishesItsFunctions) {
  for (const char* name :
       {"__zavadizi_initialize", "__zavadizi_trace", "__zavadizi_loud", "__zavadizi_error", "__zavadizi_get_font_directory",
        "__zavadizi_get_font_data", "__zavadizi_process_colour", "__zavadizi_random", "__zavadizi_array_find_index",
        "__zavadizi_asset_is_krutidev", "__zavadizi_buffer_read_unicode", "__zavadizi_buffer_peek_unicode",
        "__zavadizi_buffer_write_unicode", "__zavadizi_image_speed_get", "__zavadizi_matrix_inverse",
        "__zavadizi_get_state", "__zavadizi_get_buffer_a", "__zavadizi_get_buffer_b", "__zavadizi_get_font_data_map",
        "__zavadizi_get_cache_state", "__zavadizi_config_colours", "__zavadizi_tick", "zavadizi_refresh_everything",
        "zavadizi_flush_everything", "zavadizi_font_get_default"}) {
    // Puts the function's name into a failure message, which would otherwise not tell which pass
    // of the loop failed.
    SCOPED_TRACE(name);
    EXPECT_TRUE(Call("is_method", {Call("variable_global_get", {name})}).Bool());
  }
  // Called by value, the global reaches the function.
  script::CallValue(self_, self_, Call("variable_global_get", {"__zavadizi_trace"}), "by value");
  // The list is compared whole, so the global lookups above must not have printed anything either.
  EXPECT_EQ(console.Texts(), (std::vector<std::string>{"Zavadizi: by value"}));
}

}  // namespace start_up_test
}  // namespace
