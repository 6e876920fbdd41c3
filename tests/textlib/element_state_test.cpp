// Text elements through the public entry, as a game makes them: cache keys and hits, expiry,
// flushing and collisions, the members a new element starts with, the model cache name, the
// formatting setters with the flags they raise, the transform matrix and the scale-to-box factor,
// and the null element that draw, build and flush hand back.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "element_fixture.h"

namespace {
namespace element_state_test {

using namespace testing_textlib::element;
using script::At;
using testing_textlib::ErrorOf;

// Name handles for members looked up on script values. The tests pass most of the `v_` names to M
// as methods to call, while `m_get_width` and `m_get_height` are called on a model, not on an
// element.
script::Variable v_draw("draw"), v_build("build"), v_flush("flush"), v_refresh("refresh"),
    v_get_model("__get_model"), v_update_matrix("__update_matrix"), v_update_scale("__update_scale_to_box_scale"),
    v_starting_format("starting_format"), v_align("align"), v_blend("blend"), v_gradient("gradient"), v_fog("fog"),
    v_flash("flash"), v_origin("origin"), v_transform("transform"), v_scale("scale"), v_skew("skew"),
    v_scale_to_box("scale_to_box"), v_wrap("wrap"), v_fit_to_box("fit_to_box"), v_pin_guide_width("pin_guide_width"),
    v_line_height("line_height"), v_line_spacing("line_spacing"), v_padding("padding"),
    v_right_to_left("right_to_left"), v_msdf_shadow("msdf_shadow"), v_msdf_border("msdf_border"),
    v_msdf_feather("msdf_feather"), v_error("__error"), v_region_detect("region_detect"),
    v_region_set_active("region_set_active"), v_region_get_active("region_get_active"), v_get_width("get_width"),
    v_typewriter_pos("get_typewriter_pos"), m_get_width("__get_width"), m_get_height("__get_height");
// Data members, read with Get and now and then written with Set to put an element in a state no
// call would give directly. `e_flushed` serves for models too: RefreshAndBuild reads it on the
// model that a refresh replaced.
script::Variable e_text("__text"), e_cache_name("__cache_name"), e_flushed("__flushed"), e_model("__model"),
    e_model_name("__model_cache_name"), e_name_dirty("__model_cache_name_dirty"), e_matrix_dirty("__matrix_dirty"),
    e_bbox_dirty("__bbox_dirty"), e_box_dirty("__scale_to_box_dirty"), e_font("__starting_font"),
    e_colour("__starting_colour"), e_halign("__starting_halign"), e_valign("__starting_valign"),
    e_blend_colour("__blend_colour"), e_blend_alpha("__blend_alpha"), e_post_x("__post_xscale"),
    e_post_y("__post_yscale"), e_angle("__post_angle"), e_wrap_apply("__wrap_apply"), e_wrap_w("__wrap_max_width"),
    e_wrap_h("__wrap_max_height"), e_per_char("__wrap_per_char"), e_no_pages("__wrap_no_pages"),
    e_max_scale("__wrap_max_scale"), e_box_scale("__scale_to_box_scale"), e_bidi("__bidi_hint"),
    e_bezier("__bezier_array"), e_reveal_window("__tw_reveal_window_array"), e_matrix("__matrix"),
    e_matrix_inverse("__matrix_inverse"), e_shadow_softness("__msdf_shadow_softness"), e_z("__z"),
    e_last_drawn("__last_drawn"), e_freeze("__freeze"), m_width("__width"), m_frozen("__frozen");
script::Variable v_bezier("bezier"), v_template("template"), v_overwrite("overwrite"), v_z("z"), v_get_z("get_z"),
    v_ignore_tags("ignore_command_tags"), v_randomize("randomize_animation"), e_bezier_using("__bezier_using"),
    e_unique_id("__unique_id");
// The `c_` members sit on CacheState(), `s_frames` on LibState(). The element dictionary maps a
// key to a weak reference, whose target is read through `w_ref`; the element array holds the
// elements themselves.
script::Variable c_dict("__ecache_dict"), c_array("__ecache_array"), c_names("__ecache_name_array"),
    c_mdict("__mcache_dict"), s_frames("__frames"), w_ref("ref");

// Looked for as a substring, so the raised error may carry more text around it, but the line
// breaks and indents here must match exactly.
const char kNullMessage[] =
    "Cannot call text element methods using the result from .draw()\nThis can occur in two situations:\n"
    "  1. zavadizi().draw().method();\n  2. t = zavadizi().draw(); t.method()\n\nInstead use:\n"
    "  1. zavadizi().method().draw();\n  2. t = zavadizi(); t.method(); t.draw();";

// The helpers are public so that the lambdas in the setter table can call them through an
// ElementStateTest reference.
class ElementStateTest : public ElementTest {
 public:
  // The element registered under `key` in the element dictionary, or undefined.
  static Value Registered(const char* key) {
    // The dictionary alone keeps no element alive, so the reference is tested before its target is
    // read. A missing key stops at the first test, and undefined is never passed to
    // weak_ref_alive.
    const Value weak = Call("ds_map_find_value", {Get(CacheState(), c_dict), key});
    if (weak.Kind() == kKindUndefined || !Call("weak_ref_alive", {weak}).Bool()) return Value::Undefined();
    return Get(weak, w_ref);
  }
  // Counts by identity instead of stopping at the first match, so an element listed twice shows up
  // as 2 and a dropped one as 0.
  static int InArray(const Value& element) {
    Value array = Get(CacheState(), c_array);
    int n = 0;
    for (int i = 0; i < Length(array); ++i) n += Same(At(array, i).Get(), element);
    return n;
  }
  // The four dirty flags (name, matrix, box, scale-to-box), all lowered.
  static void Lower(const Value& e) {
    // Writes the members directly. Going through the setters would change the settings under test
    // as well.
    for (const script::Variable* f : {&e_name_dirty, &e_matrix_dirty, &e_bbox_dirty, &e_box_dirty}) Set(e, *f, false);
  }
  // Gives four fixed positions, a letter for a raised flag and a dash for a lowered one. "N-BS"
  // says that name, box and scale-to-box are raised and the matrix flag is not, so one string
  // comparison also catches a flag raised by mistake.
  static std::string Flags(const Value& e) {
    std::string out;
    out += Get(e, e_name_dirty).Bool() ? "N" : "-";
    out += Get(e, e_matrix_dirty).Bool() ? "M" : "-";
    out += Get(e, e_bbox_dirty).Bool() ? "B" : "-";
    out += Get(e, e_box_dirty).Bool() ? "S" : "-";
    return out;
  }
  // A fresh element with its flags lowered.
  Value Fresh(const char* text = "fresh") {
    // The serial number goes in as the element's id. Without it a second call with the same text
    // would hit the cache and return the earlier element with its settings still on it.
    const Value e = Z(text, double(++serial_));
    Lower(e);
    return e;
  }
  // GoogleTest builds a new fixture object for each test, so the count starts again at 0 and the
  // first id handed out is 1.
  int serial_ = 0;
};

// ---- the public entry and the element cache ----

TEST_F(ElementStateTest, KeysOfTheEntry) {
  // The key joins the text's length, the text and the id, so "Hello" without an id becomes
  // "5:Hello:default". A missing id, undefined and the string "default" all lead to that one key.
  const Value hello = Z("Hello");
  EXPECT_TRUE(Same(Z("Hello"), hello)) << "two calls in one frame";
  EXPECT_TRUE(Same(Z("Hello", Value::Undefined()), hello));
  EXPECT_TRUE(Same(Z("Hello", "default"), hello));
  EXPECT_EQ(std::string(Get(hello, e_cache_name).Text()), "5:Hello:default");
  // A numeric id is turned into text for the key, so 3 and "3" name the same element.
  const Value three = Z("Hello", 3);
  EXPECT_TRUE(Same(Z("Hello", "3"), three));
  EXPECT_FALSE(Same(three, hello));
  // An id of 0 must count as given. If it were taken for a missing id, the first call would land
  // on "default" and the second on "0", and the two would differ.
  EXPECT_TRUE(Same(Z("Hello", 0), Z("Hello", "0")));
  // A number given as the text is stored as a string, so 12 and "12" share a key and later code
  // finds a string in the text member.
  const Value twelve = Z(12);
  EXPECT_TRUE(Same(Z("12"), twelve));
  EXPECT_EQ(Get(twelve, e_text).Kind(), uint32_t(kKindString));
  EXPECT_EQ(std::string(Get(twelve, e_text).Text()), "12");

  // The text goes in behind its length: "a:b" and "a" with the id "b:default" are two elements.
  const Value ab = Z("a:b");
  // The keys are "3:a:b:default" and "1:a:b:default". Without the length in front both would read
  // "a:b:default", and the second call would return the first element.
  const Value a = Z("a", "b:default");
  EXPECT_FALSE(Same(ab, a));
  EXPECT_EQ(std::string(Get(a, e_text).Text()), "a");
  // Asking again for both shows that neither registration pushed the other out.
  EXPECT_TRUE(Same(Z("a:b"), ab));
  EXPECT_TRUE(Same(Z("a", "b:default"), a));

  // After a flush the entry makes a new element.
  M(hello, v_flush);
  // The test still holds the flushed element, so the object is alive. The entry has to make a new
  // one because the flush removed the key, not because the old one was collected.
  const Value again = Z("Hello");
  EXPECT_FALSE(Same(again, hello));
  EXPECT_FALSE(Get(again, e_flushed).Bool());
}

TEST_F(ElementStateTest, AnElementIsNoText) {
  const Value hello = Z("Hello");
  // ErrorOf hands back the raised message as a string, and the check looks for the wording that
  // points the caller to .draw().
  EXPECT_NE(ErrorOf([&] { Z(hello); }).find("zavadizi() should not be used to access/draw text elements\nPlease "
                                             "instead call the .draw() method on a text element e.g. "
                                             "zavadizi(\"text\").draw(x, y);"),
            std::string::npos);
  // With errors suppressed the entry returns undefined and constructs nothing.
  const int before = Length(Get(CacheState(), c_array));
  // This is a global switch, so it is put back right after the one call that needs it. Left on, it
  // would hide errors that later checks expect.
  g_bErrorsSuppressed = true;
  EXPECT_EQ(Z(hello).Kind(), uint32_t(kKindUndefined));
  g_bErrorsSuppressed = false;
  EXPECT_EQ(Length(Get(CacheState(), c_array)), before);
  // Other structs and values are texts.
  EXPECT_EQ(Get(Z(script::NewStruct()), e_text).Kind(), uint32_t(kKindString));
  // Undefined as the text becomes the string "undefined". As an id it means that none was given.
  EXPECT_EQ(std::string(Get(Z(Value::Undefined()), e_text).Text()), "undefined");
}

TEST_F(ElementStateTest, ElementsNotDrawnForTenFramesExpire) {
  // Both elements stay held by the test throughout, so whatever happens to `dropped` comes from
  // the frame count and not from garbage collection.
  const Value kept = Z("kept"), dropped = Z("dropped");
  // Fourteen frames go past the limit of ten with some to spare, so the test does not pin the
  // exact frame on which an element is dropped.
  for (int frame = 0; frame < 14; ++frame) {
    M(kept, v_build);
    // Stands in for a real draw by writing the current frame count. It comes before the frame
    // advances, so the tick sees `kept` as just drawn.
    Set(kept, e_last_drawn, Get(LibState(), s_frames));  // drawn every frame
    Frames(1);
  }
  EXPECT_TRUE(Same(Z("kept"), kept));
  const Value fresh = Z("dropped");
  EXPECT_FALSE(Same(fresh, dropped)) << "a new element although a script still holds the old one";
  EXPECT_FALSE(Get(dropped, e_flushed).Bool()) << "the old one keeps working for its holder";
}

TEST_F(ElementStateTest, FlushTwiceAndACollision) {
  // NewElement constructs directly instead of asking the cache first. That is how a second element
  // with the same key can come about; Z would return the first one.
  const Value first = NewElement("Hi", Value::Undefined());
  EXPECT_TRUE(Same(Registered("2:Hi:default"), first));
  EXPECT_EQ(InArray(first), 1);
  // Empties the captured console so that the single line expected below can only come from the
  // second construction.
  console.lines.clear();
  const Value second = NewElement("Hi", Value::Undefined());
  ASSERT_EQ(console.Texts().size(), 1u);
  EXPECT_EQ(console.Texts()[0], "Zavadizi: Warning! Flushing element \"2:Hi:default\" due to cache name collision");
  EXPECT_TRUE(Get(first, e_flushed).Bool());
  EXPECT_EQ(InArray(first), 0);
  EXPECT_EQ(InArray(second), 1);
  EXPECT_TRUE(Same(Registered("2:Hi:default"), second));
  // The name array is not in step with the element array. After the collision the first element
  // has left the element array, but its name remains, so the same key is found twice here.
  Value names = Get(CacheState(), c_names);
  int named = 0;
  for (int i = 0; i < Length(names); ++i) named += std::string(At(names, i).Get().Text()) == "2:Hi:default";
  EXPECT_EQ(named, 2);

  // flush returns its null element; a second flush returns undefined and changes nothing.
  const Value null = M(second, v_flush);
  EXPECT_EQ(null.Kind(), uint32_t(kKindStruct));
  EXPECT_EQ(Registered("2:Hi:default").Kind(), uint32_t(kKindUndefined));
  // The two return values differ on purpose: the null element tells the caller that this call did
  // the flush, undefined that there was nothing left to do.
  EXPECT_EQ(M(second, v_flush).Kind(), uint32_t(kKindUndefined));
  EXPECT_TRUE(Same(M(Z("other"), v_flush), null)) << "one null element for every flush";
}

TEST_F(ElementStateTest, AFlushLeavesANewerElementsEntry) {
  // The test's own handle keeps this element alive after the cache has let it go, so it can still
  // be flushed later.
  const Value old = Z("shared");
  // The tick drops the element (not drawn for ten frames); a newer element takes the key.
  Frames(14);
  const Value newer = Z("shared");
  ASSERT_FALSE(Same(newer, old));
  // The old element still carries the key "6:shared:default", which now belongs to `newer`. A
  // flush that removed the entry by key alone would unregister the wrong element, so it must first
  // make sure that the entry is its own.
  M(old, v_flush);
  EXPECT_TRUE(Same(Registered("6:shared:default"), newer));
  EXPECT_TRUE(Same(Z("shared"), newer));
}

TEST_F(ElementStateTest, ANewElementsMembersAndSharedValues) {
  // Same text, different ids: two separate elements, which the checks below need to tell shared
  // members from owned ones.
  const Value a = Z("members"), b = Z("members", 2);
  EXPECT_EQ(std::string(Get(a, e_font).Text()), "zavadizi_fallback_font");
  EXPECT_EQ(Get(a, e_colour).Real(), 0xFFFFFF);
  // A new element starts with all four flags raised. This is why Fresh has to lower them before a
  // setter's effect can be seen.
  EXPECT_EQ(Flags(a), "NMBS");
  // The factor stays undefined until it is first worked out, which tells "not computed" apart from
  // a real factor of 1.
  EXPECT_EQ(Get(a, e_box_scale).Kind(), uint32_t(kKindUndefined));
  // One set of method values; arrays of their own.
  EXPECT_TRUE(Same(Get(a, v_draw), Get(b, v_draw)));
  // Changes the arrays of `a` in place. If the constructor gave elements a common array, the 7
  // would turn up in `b` as well.
  Call("array_set", {Get(a, e_bezier), 0, 7});
  Call("array_set", {Get(a, e_reveal_window), 0, 7});
  // Reading the 7 back proves that the write reached the element's own array. Had it gone to a
  // copy, the checks on `b` would pass without proving anything.
  Value ownBezier = Get(a, e_bezier);
  EXPECT_EQ(At(ownBezier, 0).Get().Real(), 7);
  Value otherBezier = Get(b, e_bezier), otherWindow = Get(b, e_reveal_window);
  EXPECT_EQ(At(otherBezier, 0).Get().Real(), 0);
  EXPECT_EQ(At(otherWindow, 0).Get().Real(), 0);
  // Six numbers are three points of x and y. The curve's first point is not stored, since the
  // others are kept relative to it.
  EXPECT_EQ(Length(otherBezier), 6);
}

// ---- the model fetch ----

TEST_F(ElementStateTest, EmptyTextRegistersButNeverHasAModel) {
  // An empty text is still a valid key, so the element is registered like any other, but its model
  // fetch yields undefined and a draw has nothing to show.
  const Value empty = Z("");
  EXPECT_EQ(InArray(empty), 1);
  EXPECT_EQ(M(empty, v_get_model, true).Kind(), uint32_t(kKindUndefined));
  EXPECT_EQ(M(empty, v_draw, 10, 10).Kind(), uint32_t(kKindUndefined));
  // The model name stays undefined even after a fetch and a draw, so no cache name is made for an
  // empty text.
  EXPECT_EQ(Get(empty, e_model_name).Kind(), uint32_t(kKindUndefined));
}

TEST_F(ElementStateTest, TheModelCacheName) {
  const Value e = Z("name test");
  // The setters return their element, which lets calls be nested like this. The wrap width of 200
  // loses 10 on two sides through the padding, which gives the 180 checked below.
  M(M(e, v_wrap, 200), v_padding, 10, 0, 10, 0);
  const Value model = M(e, v_get_model, true);
  ASSERT_EQ(model.Kind(), uint32_t(kKindStruct));
  const std::string name = Get(e, e_model_name).Text();
  std::vector<std::string> fields;
  // Cuts the name at its colons and drops whatever follows the last one, so the number of pieces
  // equals the number of colons. It works because the text "name test" has no colon itself.
  for (size_t start = 0, end; (end = name.find(':', start)) != std::string::npos; start = end + 1)
    fields.push_back(name.substr(start, end - start));
  // The length, then the 24 settings; the six curve values share one field.
  ASSERT_EQ(fields.size(), 20u) << name;
  // Twenty fields come from 1 for the length, 18 for the settings that stand alone and 1 for the
  // six curve values. Adding a setting to the name moves the later positions, and the indexes here
  // must follow.
  EXPECT_EQ(fields[0], "9");
  EXPECT_EQ(fields[1], "name test");
  EXPECT_EQ(fields[11], "180") << "position 11: the wrap width less the padding";
  EXPECT_EQ(fields[12], "-1");
  EXPECT_EQ(fields[16], "0,0,0,0,0,0");

  // A setting outside the name leaves it; the same settings under another id share the model.
  Lower(e);
  // Origin, transform and blend act when the element is drawn, not on the layout. Were one of them
  // to raise the name flag, moving or fading a text would cost a new model lookup.
  M(M(M(e, v_origin, 5, 5), v_transform, 2), v_blend, "c_red", 0.5);
  EXPECT_FALSE(Get(e, e_name_dirty).Bool());
  // The id belongs to the element's key but not to the model's name, so two elements with equal
  // text and settings come to the same name and share one model.
  const Value twin = Z("name test", "twin");
  M(M(twin, v_wrap, 200), v_padding, 10, 0, 10, 0);
  EXPECT_TRUE(Same(M(twin, v_get_model, true), model));
  EXPECT_EQ(std::string(Get(twin, e_model_name).Text()), name);
  // Texts whose joined name would otherwise agree get models of their own.
  EXPECT_FALSE(Same(M(Z("a:b"), v_get_model, true), M(Z("a", "b:default"), v_get_model, true)));
}

TEST_F(ElementStateTest, RefreshAndBuild) {
  // Never drawn, and nobody built its model: refresh builds nothing.
  const Value never = Z("never drawn");
  EXPECT_TRUE(Same(M(never, v_refresh), never));
  EXPECT_EQ(Get(never, e_model).Kind(), uint32_t(kKindUndefined));
  // The model dictionary must still be empty here, so this check has to stay ahead of the builds
  // below.
  EXPECT_EQ(Call("ds_map_size", {Get(CacheState(), c_mdict)}).Real(), 0);

  // build(true) on a text whose model is cached does not freeze that model.
  const Value a = Z("built"), b = Z("built", 1);
  const Value nullA = M(a, v_build);
  const Value model = Get(a, e_model);
  EXPECT_NE(Get(model, m_frozen).Bool(), true);
  EXPECT_TRUE(Same(M(b, v_build, true), nullA)) << "build's one null element";
  // The request to freeze is remembered on the element even though the model it found in the cache
  // stays as it was.
  EXPECT_TRUE(Get(b, e_freeze).Bool());
  EXPECT_TRUE(Same(Get(b, e_model), model));
  EXPECT_NE(Get(model, m_frozen).Bool(), true);

  // refresh rebuilds the shared model; the other element picks the new one up.
  M(a, v_refresh);
  // A refresh replaces the model instead of changing it in place: the old object is marked flushed
  // and a new one takes its spot.
  const Value rebuilt = Get(a, e_model);
  EXPECT_FALSE(Same(rebuilt, model));
  EXPECT_TRUE(Get(model, e_flushed).Bool());
  // `b` had stored the model that is now flushed. Its next fetch must notice that and return the
  // rebuilt one, or it would go on using a dead model.
  EXPECT_TRUE(Same(M(b, v_get_model, true), rebuilt));
}

// ---- the formatting setters ----

TEST_F(ElementStateTest, AlignAndStartingFormat) {
  Value e = Fresh();
  // A known alignment name is stored as its number, here 4 for "pin_center", while a number is
  // stored as given.
  M(e, v_align, "pin_center", 1);
  EXPECT_EQ(Get(e, e_halign).Real(), 4);
  EXPECT_EQ(Get(e, e_valign).Real(), 1);
  EXPECT_EQ(Flags(e), "N---");
  // Lowered between the two calls so that the flags show the second call's effect alone.
  Lower(e);
  M(e, v_align, "pin_center", 1);
  EXPECT_EQ(Flags(e), "----") << "the same alignment again";
  e = Fresh();
  M(e, v_align, 6, 0);
  EXPECT_EQ(Get(e, e_halign).Real(), 6);
  // An unknown alignment name is kept as text and raises no error, unlike an unknown colour name
  // further down.
  M(e, v_align, "sideways", 0);
  EXPECT_EQ(std::string(Get(e, e_halign).Text()), "sideways");

  e = Fresh();
  // Undefined leaves the font as it is, so the colour can be set alone. The colour is stored as a
  // 64-bit integer even when it comes in as a plain number.
  M(e, v_starting_format, Value::Undefined(), 255);
  EXPECT_EQ(std::string(Get(e, e_font).Text()), "zavadizi_fallback_font");
  EXPECT_EQ(Get(e, e_colour).Kind(), uint32_t(kKindInt64));
  EXPECT_EQ(Get(e, e_colour).Real(), 255);
  EXPECT_EQ(Flags(e), "N---");
  M(e, v_starting_format, "fnt_sans", -1);
  EXPECT_EQ(std::string(Get(e, e_font).Text()), "fnt_sans");
  EXPECT_EQ(Get(e, e_colour).Real(), 255) << "a negative colour is ignored";
  M(e, v_starting_format, Value::Undefined(), "c_red");
  EXPECT_EQ(Get(e, e_colour).Real(), 0x0000FF);

  e = Fresh();
  // The bad font is turned down before anything is written: the checks after this find no flag
  // raised and the old font in place.
  const std::string error = ErrorOf([&] { M(e, v_starting_format, 3, Value::Undefined()); });
  EXPECT_NE(error.find("Fonts should be specified using their name as a string\nUse <undefined> to not set a new font"),
            std::string::npos);
  EXPECT_EQ(Flags(e), "----");
  EXPECT_EQ(std::string(Get(e, e_font).Text()), "zavadizi_fallback_font");
  EXPECT_NE(ErrorOf([&] { M(e, v_starting_format, Value::Undefined(), "c_nonesuch"); }).find("not recognised"),
            std::string::npos);
}

TEST_F(ElementStateTest, BlendGradientFlashAndFog) {
  Value e = Fresh();
  // Undefined keeps the present colour, so the alpha can be changed by itself.
  M(e, v_blend, Value::Undefined(), 0.5);
  EXPECT_EQ(Get(e, e_blend_colour).Real(), 0xFFFFFF);
  EXPECT_EQ(Get(e, e_blend_alpha).Real(), 0.5);
  // Red sits in the low byte of a colour, so "c_red" reads back as 0x0000FF.
  M(e, v_blend, "c_red", 1);
  EXPECT_EQ(Get(e, e_blend_colour).Real(), 0x0000FF);
  // Here a negative colour is not ignored as it is in starting_format. It is cut to 24 bits, so -1
  // turns the red set just before into 0xFFFFFF.
  M(e, v_blend, -1, 1);
  EXPECT_EQ(Get(e, e_blend_colour).Kind(), uint32_t(kKindInt64));
  EXPECT_EQ(Get(e, e_blend_colour).Real(), 0xFFFFFF);
  EXPECT_EQ(Flags(e), "----") << "draw-time settings raise nothing";
  // The colour is resolved before either value is stored. The alpha therefore stays at the 1 of
  // the previous call and does not become 0.25.
  const std::string error = ErrorOf([&] { M(e, v_blend, "c_nonesuch", 0.25); });
  EXPECT_NE(error.find("Colour name \"c_nonesuch\" not recognised"), std::string::npos) << error;
  EXPECT_EQ(Get(e, e_blend_alpha).Real(), 1) << "nothing changed";
  EXPECT_NE(ErrorOf([&] { M(e, v_gradient, "c_nonesuch", 1); }).find("Colour name \"c_nonesuch\" not recognised"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { M(e, v_flash, "c_nonesuch", 1); }).find("Colour name \"c_nonesuch\" not recognised"),
            std::string::npos);
  // The old method remains only to raise an error that names its replacement.
  EXPECT_NE(ErrorOf([&] { M(e, v_fog, 1, 2); }).find(".fog() has been replaced by .flash()"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { M(e, v_blend, "x", 1); }), "") << "a colour that is no integer";
}

// One row: the calls made on a fresh element, the flags raised (N name, M matrix, B box, S
// scale-to-box) and a check of the members.
struct SetterCase {
  // Shown by SCOPED_TRACE when a row fails; with one loop over the table, the line number would
  // not tell which row it was.
  const char* what;
  // May lower the flags partway through, so that `flags` describes just the calls made after that
  // point.
  std::function<void(ElementStateTest&, const Value&)> calls;
  // Written as Flags returns it, so a dash demands that the flag stayed down.
  const char* flags;
  // Left null where the flags are the whole expectation; the loop tests for that before calling
  // it.
  std::function<void(ElementStateTest&, const Value&)> check;
};

TEST_F(ElementStateTest, PlainSettersRaiseTheirFlagsOnlyOnAChange) {
  // Captured by value in the one row that needs it, to ask for a wrap width without a limit.
  const double inf = INFINITY;
  const SetterCase cases[] = {
      {"transform(2)", [](auto& t, const Value& e) { t.M(e, v_transform, 2); }, "-MB-",
       [](auto&, const Value& e) {
         // With a single argument the x scale serves for y too, and the angle falls back to 0.
         EXPECT_EQ(Get(e, e_post_x).Real(), 2);
         EXPECT_EQ(Get(e, e_post_y).Real(), 2);
         EXPECT_EQ(Get(e, e_angle).Real(), 0);
       }},
      {"origin within the epsilon", [](auto& t, const Value& e) { t.M(e, v_origin, 0.000001, 0); }, "----", nullptr},
      {"origin(3, 0)", [](auto& t, const Value& e) { t.M(e, v_origin, 3, 0); }, "-MB-", nullptr},
      {"scale(2)", [](auto& t, const Value& e) { t.M(e, v_scale, 2); }, "N---", nullptr},
      {"skew(1, 0)", [](auto& t, const Value& e) { t.M(e, v_skew, 1, 0); }, "----", nullptr},
      {"scale_to_box(-50)", [](auto& t, const Value& e) { t.M(e, v_scale_to_box, -50, Value::Undefined()); }, "----",
       nullptr},
      {"scale_to_box(100)", [](auto& t, const Value& e) { t.M(e, v_scale_to_box, 100); }, "---S", nullptr},
      {"wrap(200)", [](auto& t, const Value& e) { t.M(e, v_wrap, 200); }, "N-BS",
       [](auto&, const Value& e) {
         // A width given alone turns wrapping on. The height keeps -1, its value for no limit, and
         // wrapping goes by words.
         EXPECT_TRUE(Get(e, e_wrap_apply).Bool());
         EXPECT_EQ(Get(e, e_wrap_w).Real(), 200);
         EXPECT_EQ(Get(e, e_wrap_h).Real(), -1);
         EXPECT_FALSE(Get(e, e_per_char).Bool());
       }},
      {"wrap(200) twice",
       [](auto& t, const Value& e) {
         t.M(e, v_wrap, 200);
         t.Lower(e);
         t.M(e, v_wrap, 200);
       },
       "----", nullptr},
      {"wrap(-1): off, always a change", [](auto& t, const Value& e) { t.M(e, v_wrap, -1); }, "N-BS",
       [](auto&, const Value& e) {
         EXPECT_FALSE(Get(e, e_wrap_apply).Bool());
         EXPECT_EQ(Get(e, e_wrap_w).Real(), -1);
       }},
      {"wrap(infinity)", [inf](auto& t, const Value& e) { t.M(e, v_wrap, inf); }, "N-BS",
       [](auto&, const Value& e) {
         // An infinite width is stored as given but turns no wrapping on, and it still counts as a
         // change from the fresh state.
         EXPECT_FALSE(Get(e, e_wrap_apply).Bool());
         EXPECT_TRUE(std::isinf(Get(e, e_wrap_w).Real()));
       }},
      {"fit_to_box after wrap",
       [](auto& t, const Value& e) {
         // The same 200 by 100 box as in the fit_to_box call, so the size is no change. The flags
         // come from what fit_to_box adds, and they include the matrix flag, which wrap leaves
         // alone.
         t.M(e, v_wrap, 200, 100);
         t.Lower(e);
         t.M(e, v_fit_to_box, 200, 100);
       },
       "NMBS",
       [](auto&, const Value& e) {
         // Fitting keeps the text on one page and, with no maximum given, does not enlarge it
         // beyond a scale of 1.
         EXPECT_TRUE(Get(e, e_no_pages).Bool());
         EXPECT_EQ(Get(e, e_max_scale).Real(), 1);
       }},
      {"pin_guide_width(-1) on a fresh element", [](auto& t, const Value& e) { t.M(e, v_pin_guide_width, -1); },
       "----", nullptr},
      {"pin_guide_width(300) after wrap(300)",
       [](auto& t, const Value& e) {
         // The width of 300 is equal in both calls. What changes is that a pin guide does not
         // wrap, so comparing widths alone would miss it.
         t.M(e, v_wrap, 300);
         t.Lower(e);
         t.M(e, v_pin_guide_width, 300);
       },
       "N-BS", [](auto&, const Value& e) { EXPECT_FALSE(Get(e, e_wrap_apply).Bool()); }},
      {"line_height(5, -1)", [](auto& t, const Value& e) { t.M(e, v_line_height, 5, -1); }, "N---", nullptr},
      {"line_spacing(\"100%\")", [](auto& t, const Value& e) { t.M(e, v_line_spacing, "100%"); }, "----", nullptr},
      {"padding(1, 0, 0, 0)", [](auto& t, const Value& e) { t.M(e, v_padding, 1, 0, 0, 0); }, "NMBS", nullptr},
      {"right_to_left(true) then (1)",
       [](auto& t, const Value& e) {
         t.M(e, v_right_to_left, true);
         EXPECT_EQ(Get(e, e_bidi).Kind(), uint32_t(kKindInt64));
         // The hint is stored as a number: 6 for true and 4 for false. The later call with 1 gives
         // 6 again, which is why no flag goes up.
         EXPECT_EQ(Get(e, e_bidi).Real(), 6);
         t.Lower(e);
         t.M(e, v_right_to_left, 1);
       },
       "----", nullptr},
      {"right_to_left(undefined)", [](auto& t, const Value& e) { t.M(e, v_right_to_left, Value::Undefined()); },
       "----", nullptr},
      {"right_to_left(false)", [](auto& t, const Value& e) { t.M(e, v_right_to_left, false); }, "N---",
       [](auto&, const Value& e) { EXPECT_EQ(Get(e, e_bidi).Real(), 4); }},
      {"msdf_shadow with four arguments, then -3 and 2.5",
       [](auto& t, const Value& e) {
         // Four arguments leave the softness at 1. A fifth replaces it, with negative values
         // raised to 0, so -3 gives 0 while 2.5 is kept.
         t.M(e, v_msdf_shadow, 0, 1, 2, 2);
         EXPECT_EQ(Get(e, e_shadow_softness).Real(), 1);
         t.M(e, v_msdf_shadow, 0, 1, 2, 2, -3);
         EXPECT_EQ(Get(e, e_shadow_softness).Real(), 0);
         EXPECT_TRUE(Same(t.M(t.M(e, v_msdf_shadow, 0, 1, 2, 2, 2.5), v_msdf_border, 0, 1), e));
         EXPECT_EQ(Get(e, e_shadow_softness).Real(), 2.5);
         EXPECT_TRUE(Same(t.M(e, v_msdf_feather, 2), e));
       },
       "----", nullptr},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets an element of its own, so no row depends on the settings or the order of the
    // others.
    const Value e = Fresh();
    c.calls(*this, e);
    // Compared before the row's own check, so the flags are those left by the calls.
    EXPECT_EQ(Flags(e), c.flags);
    if (c.check) c.check(*this, e);
  }
}

// ---- the transform ----

TEST_F(ElementStateTest, TheDrawMatrix) {
  const Value e = Z("matrix");
  const Value model = M(e, v_get_model, true);
  // Reads one of the sixteen matrix entries. 12, 13 and 14 hold the translation in x, y and z; 0
  // and 1 begin the row for the x axis.
  auto entry = [](Value m, int k) { return At(m, k).Get().Real(); };
  Value plain = M(e, v_update_matrix, model, 100, 50);
  EXPECT_EQ(entry(plain, 12), 100);
  EXPECT_EQ(entry(plain, 13), 50);
  EXPECT_EQ(entry(plain, 14), 0);
  EXPECT_EQ(entry(plain, 0), 1);
  // A marker, not a real inverse. As long as the matrix is reused the 1 survives, and a rebuild
  // replaces it with undefined.
  Set(e, e_matrix_inverse, 1);
  // Compares the array pointers, because equal numbers would not show whether the matrix was
  // reused or computed again.
  EXPECT_EQ(M(e, v_update_matrix, model, 100, 50).Raw()->pRefArray, plain.Raw()->pRefArray) << "the same matrix object";
  EXPECT_EQ(Get(e, e_matrix_inverse).Real(), 1);
  // No setter was called here. The new x position alone must cause the rebuild, so the position is
  // compared on each call as well as the flag.
  const Value moved = M(e, v_update_matrix, model, 101, 50);
  EXPECT_NE(moved.Raw()->pRefArray, plain.Raw()->pRefArray);
  EXPECT_EQ(Get(e, e_matrix_inverse).Kind(), uint32_t(kKindUndefined)) << "a rebuild drops the inverse";

  // The origin is taken off the position: 100 - 10 = 90 and 50 - 20 = 30.
  M(e, v_origin, 10, 20);
  Value origin = M(e, v_update_matrix, model, 100, 50);
  EXPECT_EQ(entry(origin, 12), 90);
  EXPECT_EQ(entry(origin, 13), 30);

  // The origin goes back to 0 first, so the turn leaves the translation at 100 and 50. The cosine
  // of 90 degrees makes entry 0 vanish, and the absolute value on entry 1 leaves the direction of
  // the turn open.
  M(M(e, v_origin, 0, 0), v_transform, 1, 1, 90);
  Value turned = M(e, v_update_matrix, model, 100, 50);
  EXPECT_NEAR(entry(turned, 0), 0, 1e-6);
  EXPECT_NEAR(std::fabs(entry(turned, 1)), 1, 1e-6);
  EXPECT_EQ(entry(turned, 12), 100);
  EXPECT_EQ(entry(turned, 13), 50);

  // z reaches the matrix at its next rebuild.
  M(e, v_transform, 1, 1, 0);
  // Writing the member directly raises no flag. The transform call before it, which takes the
  // angle from 90 back to 0, is what makes the next update rebuild the matrix at an unchanged
  // position.
  Set(e, e_z, 7);
  EXPECT_EQ(entry(M(e, v_update_matrix, model, 100, 50), 14), 7);
}

TEST_F(ElementStateTest, TheScaleToBoxFactor) {
  // 40 glyphs of the layout font.
  const std::string text(40, 'x');
  // Measures the unscaled text, so the rows below can state their boxes as multiples of its real
  // size instead of fixed numbers that would depend on the font.
  const Value probe = Z(text.c_str(), "probe");
  M(probe, v_starting_format, testing_textlib::layout::kFont, Value::Undefined());
  const double w = M(M(probe, v_get_model, true), m_get_width).Real();
  // Reads the model that the fetch on the line above has stored on the element, so the two
  // measurements must keep this order.
  const double h = M(Get(probe, e_model), m_get_height).Real();
  ASSERT_GT(w, 300);
  ASSERT_GT(h, 10);
  // The factor is the smaller of width / w and height / h, where a limit of 0 drops that axis.
  // Without `maximise` it stops at 1. So w * 2 by h / 2 gives min(2, 0.5) = 0.5, w * 2.5 gives 2.5
  // or is held to 1, and no limits at all give 1.
  const struct {
    double width, height;
    bool maximise;
    double factor;
  } rows[] = {{w / 4, 0, false, 0.25},   {w * 2.5, 0, false, 1},    {w * 2.5, 0, true, 2.5},
              {w / 4, h, false, 0.25},   {w * 2, h / 2, true, 0.5}, {0, 0, true, 1},
              {0, h * 5, true, 5}};
  int id = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.width);
    SCOPED_TRACE(row.height);
    // A new id per row avoids the cached element of the row before, which would bring its own box
    // along.
    const Value e = Z(text.c_str(), ++id);
    M(e, v_starting_format, testing_textlib::layout::kFont, Value::Undefined());
    M(e, v_scale_to_box, row.width, row.height, row.maximise);
    M(e, v_update_scale);
    EXPECT_NEAR(Get(e, e_box_scale).Real(), row.factor, 1e-9);
    // With no transform set, entry 0 of the matrix is the box factor itself, which shows that the
    // factor reaches the drawing.
    Value matrix = M(e, v_update_matrix, Get(e, e_model), 0, 0);
    EXPECT_NEAR(At(matrix, 0).Get().Real(), row.factor, 1e-6);
  }
  // An axis whose text measures 0 sets no limit: maximising, the factor stays finite.
  const Value e = Z(text.c_str(), "flat");
  M(e, v_starting_format, testing_textlib::layout::kFont, Value::Undefined());
  const Value model = M(e, v_get_model, true);
  // Forces a measured width of 0, where 100 / 0 would be infinite. scale_to_box raises no name
  // flag, so the altered model stays in use. With the width left out and the height limit 0, no
  // axis remains and the factor is 1.
  Set(model, m_width, 0);
  M(e, v_scale_to_box, 100, 0, true);
  M(e, v_update_scale);
  EXPECT_EQ(Get(e, e_box_scale).Real(), 1);
}

// ---- the null element ----

TEST_F(ElementStateTest, TheNullElement) {
  const Value a = Z("null a"), b = Z("null b");
  // Gives the draws a render target, which is taken off again once both have been made.
  Call("surface_set_target", {Call("surface_create", {16, 16})});
  const Value drawNull = M(a, v_draw, 0, 0);
  EXPECT_TRUE(Same(M(b, v_draw, 0, 0), drawNull));
  Call("surface_reset_target");
  const Value buildNull = M(a, v_build);
  const Value flushNull = M(b, v_flush);
  // Draw, build and flush each keep a null element of their own: the same object for any text, but
  // different from one another.
  EXPECT_FALSE(Same(buildNull, drawNull));
  EXPECT_FALSE(Same(flushNull, drawNull));
  EXPECT_FALSE(Same(flushNull, buildNull));
  EXPECT_EQ(std::string(Call("instanceof", {drawNull}).Text()), "__zavadizi_class_null_element");

  // A selection of methods of different kinds. All must fail with the same explanation, whatever
  // arguments they get.
  for (const script::Variable* method : {&v_error, &v_align, &v_draw, &v_region_get_active, &v_get_width,
                                         &v_typewriter_pos, &v_flush, &v_build}) {
    SCOPED_TRACE(method->name);
    console.lines.clear();
    const std::string error = ErrorOf([&] { M(drawNull, *method, 1, "two", 3); });
    EXPECT_NE(error.find(kNullMessage), std::string::npos) << error;
    ASSERT_FALSE(console.Texts().empty());
    // The failure is traced to the console as well as raised; rfind with position 0 tests for a
    // prefix.
    EXPECT_EQ(console.Texts()[0].rfind("Zavadizi"), 0u);
  }
  // The two region methods do nothing.
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(M(drawNull, v_region_detect, 1, 2).Kind(), uint32_t(kKindUndefined)); }), "");
  EXPECT_EQ(ErrorOf([&] { M(buildNull, v_region_set_active, "r"); }), "");
  // Methods the null element lacks fail as missing members do.
  for (const script::Variable* method : {&v_scale, &v_refresh}) {
    // The call still fails, but without the explanation, which belongs just to the methods that
    // the null element defines.
    const std::string error = ErrorOf([&] { M(flushNull, *method, 1); });
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find("Cannot call text element methods"), std::string::npos) << error;
  }
  // An element with nothing to draw returns undefined; one flushed before, too.
  EXPECT_EQ(M(b, v_flush).Kind(), uint32_t(kKindUndefined));
  // `b` was flushed further up. Drawing it gives undefined, not the null element, and does not
  // bring it back.
  EXPECT_EQ(M(b, v_draw, 0, 0).Kind(), uint32_t(kKindUndefined));
}

// Template functions: each raises a counter kept in a global and sets a blend alpha on its self.
int g_templateRuns = 0;
// Handle for the member the two functions write. They set it directly, without going through
// blend.
script::Variable v_alpha_member("__blend_alpha");
// The signature macro supplies `self` and `result`. `self` is the element the template is applied
// to.
QVL_SCRIPT_SIGNATURE(TemplateHalf) {
  ++g_templateRuns;
  script::Member(self, v_alpha_member) = 0.5;
  return result;
}
// Writes another alpha than TemplateHalf, so the value left behind tells which of the two ran
// last.
QVL_SCRIPT_SIGNATURE(TemplateQuarter) {
  ++g_templateRuns;
  script::Member(self, v_alpha_member) = 0.25;
  return result;
}

TEST_F(ElementStateTest, BezierTemplatesAndOverwrite) {
  Value e = Fresh();
  // Without arguments the curve is switched off. On a fresh element it is off already, so no flag
  // goes up.
  M(e, v_bezier);
  EXPECT_EQ(Flags(e), "----");
  EXPECT_FALSE(Get(e, e_bezier_using).Bool());
  // Eight numbers are four points. The last three are stored relative to the first, so entry 0 is
  // 100 - 0 and entry 4 is 300 - 0.
  M(e, v_bezier, 0, 0, 100, 0, 200, 0, 300, 0);
  Value curve = Get(e, e_bezier);
  EXPECT_EQ(At(curve, 0).Get().Real(), 100);
  EXPECT_EQ(At(curve, 4).Get().Real(), 300);
  EXPECT_EQ(Flags(e), "N---");
  EXPECT_TRUE(Get(e, e_bezier_using).Bool());
  Lower(e);
  // Ten is added to every coordinate, and taking off the first point removes it again: 110 - 10 =
  // 100. The stored values are the same, so the model name need not change.
  M(e, v_bezier, 10, 10, 110, 10, 210, 10, 310, 10);
  EXPECT_EQ(Flags(e), "----") << "the same curve, shifted";
  console.lines.clear();
  // A value that is no number brings a warning, not an error. The stored curve goes to 0, yet the
  // element still counts as using one.
  M(e, v_bezier, 0, 0, "x", 0, 200, 0, 300, 0);
  ASSERT_EQ(console.Texts().size(), 1u);
  EXPECT_EQ(console.Texts()[0].rfind("Zavadizi: Warning! One or more Bezier parameters were not numeric (0.0000, 0.0000, x,", 0), 0u)
      << console.Texts()[0];
  curve = Get(e, e_bezier);
  EXPECT_EQ(At(curve, 0).Get().Real(), 0);
  EXPECT_TRUE(Get(e, e_bezier_using).Bool());
  EXPECT_NE(ErrorOf([&] { M(e, v_bezier, 1, 2, 3, 4); }).find("Wrong number of arguments (4) provided\nExpecting 0 or 8"),
            std::string::npos);

  // Templates: a function runs once while it stays the same, every time with the flag false.
  g_templateRuns = 0;
  e = Fresh();
  // Each method value is made once and reused, since a template is skipped when it equals the one
  // applied before.
  const Value half = script::Method(TemplateHalf), quarter = script::Method(TemplateQuarter);
  M(e, v_template, half);
  M(e, v_template, half);
  EXPECT_EQ(g_templateRuns, 1);
  EXPECT_EQ(Get(e, e_blend_alpha).Real(), 0.5);
  // The false flag skips that comparison, so the function runs again and the count goes from 1 to
  // 2.
  M(e, v_template, half, false);
  EXPECT_EQ(g_templateRuns, 2);
  // Both entries run in turn, taking the count from 2 to 4. The alpha ends at 0.25 because the
  // second function wrote last.
  Value list = Array({half, quarter});
  M(e, v_template, list);
  EXPECT_EQ(g_templateRuns, 4);
  EXPECT_EQ(Get(e, e_blend_alpha).Real(), 0.25) << "in order";
  M(e, v_template, Array({half, quarter}));
  EXPECT_EQ(g_templateRuns, 4) << "equal contents, another array";
  // Changes the very array that was passed before. Had the element kept a reference to it, it
  // would compare the array with itself and miss the change; with a copy it runs both entries, and
  // the count goes from 4 to 6.
  Call("array_set", {list, 1, half});
  M(e, v_template, list);
  EXPECT_EQ(g_templateRuns, 6) << "the stored copy differs from the array changed in place";
  M(e, v_template, Array({}));
  EXPECT_EQ(g_templateRuns, 6) << "an empty array runs nothing";
  // Still the 0.5 from the last run of {half, half}, as the empty list touched nothing.
  EXPECT_EQ(Get(e, e_blend_alpha).Real(), 0.5);

  // ignore_command_tags and randomize_animation raise the name flag on a change only.
  e = Fresh();
  M(e, v_ignore_tags, true);
  EXPECT_EQ(Flags(e), "N---");
  Lower(e);
  // Both values are already in place, the second from the start, so neither call may raise the
  // name flag.
  M(M(e, v_ignore_tags, true), v_randomize, false);
  EXPECT_EQ(Flags(e), "----");

  // z is drawn at once: the matrix is rebuilt even at the same position.
  e = Z("z text");
  const Value model = M(e, v_get_model, true);
  // Builds the matrix at 5, 5 first, so the later call at the same position would get the old one
  // back if z() did not mark it stale.
  M(e, v_update_matrix, model, 5, 5);
  EXPECT_TRUE(Same(M(e, v_z, 7), e));
  EXPECT_EQ(M(e, v_get_z).Real(), 7);
  Value matrix = M(e, v_update_matrix, model, 5, 5);
  EXPECT_EQ(At(matrix, 14).Get().Real(), 7);

  // overwrite moves the element to its new key; the same key changes nothing.
  e = Z("before", "ow");
  Lower(e);
  // The id is left out and stays "ow". The key therefore comes out the same, and the call ends
  // without touching the flags.
  EXPECT_TRUE(Same(M(e, v_overwrite, "before"), e));
  EXPECT_EQ(Flags(e), "----");
  M(e, v_overwrite, "after", Value::Undefined());
  EXPECT_EQ(std::string(Get(e, e_cache_name).Text()), "5:after:ow");
  EXPECT_EQ(Get(e, e_unique_id).Kind(), uint32_t(kKindString)) << "the id kept";
  EXPECT_TRUE(Same(Z("after", "ow"), e));
  // The old key is free again, so this call makes a new element instead of finding the one that
  // moved.
  EXPECT_FALSE(Same(Z("before", "ow"), e));
  // Moving to a new key must not list the element a second time, or the cache would handle it
  // twice.
  EXPECT_EQ(InArray(e), 1);
  // The text is part of the model's name, so a new text makes the stored name stale.
  EXPECT_TRUE(Get(e, e_name_dirty).Bool());
  // Onto another live element's key: that one is flushed with a trace.
  const Value other = Z("taken", "ow");
  console.lines.clear();
  // The element given in the call wins the key and the one that held it is flushed. The trace has
  // a hint about unique ids that a collision between two constructions lacks.
  M(e, v_overwrite, "taken");
  ASSERT_EQ(console.Texts().size(), 1u);
  EXPECT_EQ(console.Texts()[0], "Zavadizi: Warning! Flushing element \"5:taken:ow\" due to cache name collision (try "
                                "choosing a different unique ID)");
  EXPECT_TRUE(Get(other, e_flushed).Bool());
  EXPECT_TRUE(Same(Registered("5:taken:ow"), e));
  // A flushed element comes back under a new key.
  M(e, v_flush);
  // Overwriting registers the element afresh and clears its flushed mark, so a script that kept
  // its handle can use it again.
  M(e, v_overwrite, "revived");
  EXPECT_FALSE(Get(e, e_flushed).Bool());
  EXPECT_TRUE(Same(Z("revived", "ow"), e));
}

}  // namespace element_state_test
}  // namespace
