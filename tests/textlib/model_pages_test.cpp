// The model and page classes: drawing (shader changes only on change, the MSDF uniforms and second
// draw, filters, freezing in a later frame), buffers per texture and their tracking arrays, flushing,
// the getters with their page checks and switched-off configuration errors, the padded box and the
// rebuild warning. The drawing builtins are swapped for recorders while a page draws, so that the
// calls can be read as a table.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/Code_Function.h"
#include "gfx/Buffer_Vertex.h"
#include "layout_fixture.h"

namespace {
namespace model_pages_test {

using namespace testing_textlib::layout;
using testing_textlib::ErrorOf;

// The prefix tells which object a name is read from: p_ a page, m_ a model, c_ the cache state, s_
// the library state, b_ a returned box, w_ a weak reference. p_submit is also called on models,
// where a page index comes before the page's own arguments.
inline script::Variable p_buffers("__vertex_buffer_array"), p_dict("__texture_to_vertex_buffer_dict"),
    p_get_vertex_buffer("__get_vertex_buffer"), p_finalize("__finalize_vertex_buffers"), p_submit("__submit"),
    p_freeze("__freeze"), p_flush("__flush"), p_frozen("__frozen"), p_created("__created_frame"),
    s_frames("__frames"), c_refs("__gc_vbuff_refs"), c_ids("__gc_vbuff_ids"), c_names("__mcache_name_array"),
    c_dict("__mcache_dict"), m_cache_name("__cache_name"), m_get_bbox("__get_bbox"),
    m_get_bbox_revealed("__get_bbox_revealed"), m_get_width("__get_width"), m_get_height("__get_height"),
    m_get_page_array("__get_page_array"), m_get_page_count("__get_page_count"), m_get_text("__get_text"),
    m_get_glyph_data("__get_glyph_data"), m_get_wrapped("__get_wrapped"), m_get_line_count("__get_line_count"),
    m_get_glyph_count("__get_glyph_count"), m_get_glyph_data_grid("__get_glyph_data_grid"), m_reset("__reset"),
    b_left("left"), b_top("top"), b_right("right"), b_bottom("bottom"), s_msdf_offset("__msdf_thickness_offset"),
    w_ref("ref");

// ---- the recorded builtins ----

struct Recorded {
  const char* name;
  // False keeps the call from reaching the real builtin, so shader and filter numbers can be
  // checked without changing the drawing state. Lookups, freezes and deletes do run, because the
  // tests go on to use their results.
  bool callThrough;  // the original routine runs after the call is written down
  // Stays null until the first StartRecording, and StopRecording skips such a row. It is kept
  // after recording stops, so stopping twice only puts the same routine back.
  BuiltinRoutine original = nullptr;
};
// A row's position is the N of its Recorder, so a row added, removed or moved here needs the same
// change in Recorders().
Recorded g_recorded[] = {{"shader_set", false},        {"shader_reset", true},       {"shader_get_uniform", true},
                         {"shader_set_uniform_f", false}, {"vertex_submit", false},  {"vertex_freeze", true},
                         {"gpu_get_tex_filter", false}, {"gpu_set_tex_filter", false}, {"vertex_delete_buffer", true}};
// One string per recorded call, in call order across all the recorders, so a test can check the
// order between different builtins.
std::vector<std::string> g_calls;

// Numbers are printed with six decimals and then cut: 0.125000 gives "0.125" and 12.000000 gives
// "12". The decimal point stops the cutting of zeros, so 10.000000 becomes "10" and not "1".
std::string Text(const RValue* v) {
  const Value& value = script::View(v);
  if (value.Kind() == kKindUndefined) return "undefined";
  if (value.Kind() == kKindString) return value.Text();
  const double d = RValue_AsReal(v);
  std::string s = std::to_string(d);
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

// A builtin routine is a plain function pointer with no room for data of its own, so the table row
// is passed as a template argument and each row gets its own function.
template <int N>
void Recorder(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  const Recorded& r = g_recorded[N];
  std::string call = r.name;
  call += "(";
  // The call string already starts with the builtin's name, so the prefix tests below work while
  // arguments are being added. A submit of a buffer, 4 and a texture becomes
  // "vertex_submit(#,4,#)". An undefined handle stays readable as "undefined", so a missing one
  // still shows.
  for (int32_t i = 0; i < argc; ++i) {
    if (i > 0) call += ",";
    // Buffers and textures are handles whose numbers vary; the call's shape is what matters.
    call += (call.rfind("vertex_", 0) == 0 && i != 1) || (call.rfind("shader_get_uniform", 0) == 0 && i == 0)
                ? std::string(RValue_GetKind(&args[i]) == kKindUndefined ? "undefined" : "#")
                : Text(&args[i]);
  }
  call += ")";
  // Written down before the original runs, so a call that raises an error is still in the list.
  g_calls.push_back(call);
  if (r.callThrough) {
    r.original(result, self, other, argc, args);
  } else if (std::string(r.name) == "gpu_get_tex_filter") {
    // The page reads the filter to restore it after drawing, so this recorder must give a result:
    // 0 means the filter was off, and the expected restoring call is gpu_set_tex_filter(0).
    RValue_InitReal(result, 0);
  }
}
// StartRecording pairs these with g_recorded by index, so both lists need the same length and
// order.
const BuiltinRoutine* Recorders() {
  static const BuiltinRoutine routines[] = {Recorder<0>, Recorder<1>, Recorder<2>, Recorder<3>, Recorder<4>,
                                            Recorder<5>, Recorder<6>, Recorder<7>, Recorder<8>};
  return routines;
}

class ModelPagesTest : public LayoutTest {
 public:
  void SetUp() override {
    LayoutTest::SetUp();
    g_calls.clear();
  }
  // Stops recording before the base class cleans up, so the recorders are gone even when a failed
  // ASSERT left a test between start and stop.
  void TearDown() override {
    StopRecording();
    LayoutTest::TearDown();
  }
  static void StartRecording() {
    g_calls.clear();
    for (size_t i = 0; i < std::size(g_recorded); ++i) {
      // ReplaceBuiltin hands back the routine that was installed before; null means that no
      // builtin has this name.
      const BuiltinRoutine original = testing_textlib::ReplaceBuiltin(g_recorded[i].name, Recorders()[i]);
      ASSERT_NE(original, nullptr) << g_recorded[i].name;
      // When recording is already on, the routine handed back is the recorder itself. Storing it
      // as the original would make a call-through row call itself without end.
      if (original != Recorders()[i]) g_recorded[i].original = original;
    }
  }
  static void StopRecording() {
    for (Recorded& r : g_recorded)
      if (r.original != nullptr) Function_ReplaceRoutine(r.name, r.original);
  }

  // Builds a page through the class held in the script global, without a model around it. Tests
  // that use such a page flush it themselves.
  static Value NewPage() {
    return Call("@@NewQVLObject@@", {Call("variable_global_get", {"__zavadizi_class_page"})});
  }
  static Value Cache() { return Lib(qvl_Script___zavadizi_get_cache_state); }
  static Value LibState() { return Lib(qvl_Script___zavadizi_get_state); }
  // Calls a script method with the object as its self; each argument is turned into a script Value
  // first, so plain numbers, bools and strings can be passed.
  template <class... A>
  Value Method(const Value& object, const script::Variable& method, const A&... args) {
    return zavadizi::CallMemberWith(self_, object, method, Value(args)...);
  }
  static int Length(const Value& array) { return int(Call("array_length", {array}).Real()); }
  // Each call makes a new surface, so two calls stand for two textures and lead to two buffers.
  // The size of 8 by 8 gives the texel size 1/8 = 0.125 expected below.
  static Value Texture() { return Call("surface_get_texture", {Call("surface_create", {8, 8})}); }
};

TEST_F(ModelPagesTest, ShadersChangeOnlyOnChangeAndMsdfDrawsTwice) {
  const Value page = NewPage();
  const Value model = script::NewStruct();
  // Both flags start as false so that the checks show which request turns each one on: the first
  // without an MSDF range sets the standard flag, the one with range 8 sets the MSDF flag.
  Target(model, m_uses_standard) = false;
  Target(model, m_uses_msdf) = false;
  const Value a = Texture(), b = Texture(), c = Texture();
  // The arguments are the texture, the MSDF range (undefined for a standard font), the thickness
  // offset, the filter setting (undefined leaves the filter alone) and the model whose flags are
  // updated.
  const Value bufferA = Method(page, p_get_vertex_buffer, a, Value::Undefined(), 0, Value::Undefined(), model);
  EXPECT_TRUE(Target(model, m_uses_standard).Get().Bool());
  EXPECT_FALSE(Target(model, m_uses_msdf).Get().Bool());
  Method(page, p_get_vertex_buffer, b, Value::Undefined(), 0, true, model);
  Method(page, p_get_vertex_buffer, c, 8, 0.25, Value::Undefined(), model);
  EXPECT_TRUE(Target(model, m_uses_msdf).Get().Bool());
  // A second font on texture a: the same buffer, the record unchanged.
  EXPECT_TRUE(Method(page, p_get_vertex_buffer, a, 4, 1, false, model) == bufferA);
  // Four requests over three textures give three records. The last request for texture a passed
  // range 4, offset 1 and filter false, yet slots 2, 7 and 8 still hold what the first request
  // wrote.
  Value records = Target(page, p_buffers).Get();
  ASSERT_EQ(Length(records), 3);
  Value first = script::At(records, 0).Get();
  EXPECT_TRUE(zavadizi::IsUndefined(script::At(first, 2).Get()));
  EXPECT_TRUE(zavadizi::IsUndefined(script::At(first, 8).Get()));
  EXPECT_EQ(script::At(first, 7).Get().Real(), 0);
  // True freezes the buffers at once; with false the page waits for a draw in a later frame, as
  // the next test shows.
  Method(page, p_finalize, true);
  EXPECT_EQ(Target(page, p_frozen).Get().Bool(), true);

  // The library-wide offset is added to the font's own: 0.25 + 0.5 = 0.75 in the expected uniform.
  // It is set back to 0 after the draw because the library state is not tied to this page.
  Target(LibState(), s_msdf_offset) = 0.5;
  StartRecording();
  Method(page, p_submit, 1.5, true);
  StopRecording();
  Target(LibState(), s_msdf_offset) = 0;
  // The handles are looked up once per program run (the page keeps them), with the real lookup.
  auto handle = [&](const char* name) { return std::to_string(Call("shader_get_uniform", {5, name}).ToInt32()); };
  // Buffer b uses the same shader as a, so only its filter is switched and restored around its
  // draw. Buffer c changes to shader 5 and gets a range of 8 * 1.5 = 12. Its second draw is
  // bracketed by u_fSecondDraw 1 and 0, so the flag does not leak into a later draw.
  const std::vector<std::string> want = {
      "shader_set(2)",
      "vertex_submit(#,4,#)",
      "gpu_get_tex_filter()",
      "gpu_set_tex_filter(1)",
      "vertex_submit(#,4,#)",
      "gpu_set_tex_filter(0)",
      "shader_set(5)",
      "shader_set_uniform_f(" + handle("u_vTexel") + ",0.125,0.125)",
      "shader_set_uniform_f(" + handle("u_fMSDFRange") + ",12)",
      "shader_set_uniform_f(" + handle("u_fMSDFThicknessOffset") + ",0.75)",
      "vertex_submit(#,4,#)",
      "shader_set_uniform_f(" + handle("u_fSecondDraw") + ",1)",
      "vertex_submit(#,4,#)",
      "shader_set_uniform_f(" + handle("u_fSecondDraw") + ",0)",
      "shader_reset()",
  };
  const std::vector<std::string> lookups = {"shader_get_uniform(#,u_vTexel)", "shader_get_uniform(#,u_fMSDFRange)",
                                            "shader_get_uniform(#,u_fMSDFThicknessOffset)",
                                            "shader_get_uniform(#,u_fSecondDraw)"};
  // The lookups depend on whether an earlier test in this run already drew with the MSDF shader.
  // They are checked apart when present and then removed, so the main list is the same in both
  // cases.
  std::vector<std::string> looked;
  std::copy_if(g_calls.begin(), g_calls.end(), std::back_inserter(looked),
               [](const std::string& c) { return c.rfind("shader_get_uniform", 0) == 0; });
  if (!looked.empty()) {
    EXPECT_EQ(looked, lookups) << "in this order, when this draw is the program's first";
  }
  g_calls.erase(std::remove_if(g_calls.begin(), g_calls.end(),
                               [](const std::string& c) { return c.rfind("shader_get_uniform", 0) == 0; }),
                g_calls.end());
  EXPECT_EQ(g_calls, want);

  // Drawn again: the handles were kept; no second draw.
  StartRecording();
  // Without the second draw there is one submit for each of the three buffers; a repeated MSDF
  // draw would make it four.
  Method(page, p_submit, 1, false);
  StopRecording();
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "shader_get_uniform(#,u_vTexel)"), 0);
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "vertex_submit(#,4,#)"), 3);
  Method(page, p_flush);
}

TEST_F(ModelPagesTest, APageFrozenAtItsFirstDrawInALaterFrame) {
  const Value page = NewPage();
  const Value model = script::NewStruct();
  Method(page, p_get_vertex_buffer, Texture(), Value::Undefined(), 0, Value::Undefined(), model);
  Method(page, p_finalize, false);
  EXPECT_EQ(Target(page, p_frozen).Get().Bool(), false);
  StartRecording();
  Method(page, p_submit, 1, false);
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "vertex_freeze(#)"), 0) << "the creation frame";
  // Moving the frame counter one past the page's creation frame stands in for a later frame,
  // without running one.
  Target(LibState(), s_frames) = Target(page, p_created).Get().Real() + 1;
  // The first of these two draws freezes the buffer and the second finds it frozen, hence the
  // count of one.
  Method(page, p_submit, 1, false);
  Method(page, p_submit, 1, false);
  StopRecording();
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "vertex_freeze(#)"), 1) << "a later frame, once";
  EXPECT_EQ(Target(page, p_frozen).Get().Bool(), true);

  // A page without buffers draws nothing but still resets the shader.
  const Value empty = NewPage();
  // StartRecording also clears the call list, so the calls of the first page do not count here.
  StartRecording();
  Method(empty, p_submit, 1, true);
  StopRecording();
  EXPECT_EQ(g_calls, std::vector<std::string>{"shader_reset()"});
  Method(page, p_flush);
}

TEST_F(ModelPagesTest, FlushingKeepsTheTrackingArraysEqual) {
  const Value cache = Cache();
  // Other pages may already be tracked, so the counts below are relative to this one.
  const int refsBefore = Length(Target(cache, c_refs).Get());
  const Value one = NewPage(), two = NewPage();
  const Value model = script::NewStruct();
  const Value b1 = Method(one, p_get_vertex_buffer, Texture(), Value::Undefined(), 0, Value::Undefined(), model);
  const Value b2 = Method(two, p_get_vertex_buffer, Texture(), Value::Undefined(), 0, Value::Undefined(), model);
  // Page one gets its second buffer after page two's, so its entries lie on both sides of b2 and
  // the flush has to remove entries that are not next to each other.
  const Value b3 = Method(one, p_get_vertex_buffer, Texture(), Value::Undefined(), 0, Value::Undefined(), model);
  EXPECT_EQ(Length(Target(cache, c_refs).Get()), refsBefore + 3);
  EXPECT_EQ(Length(Target(cache, c_ids).Get()), refsBefore + 3);
  Method(one, p_finalize, false);
  Method(two, p_finalize, false);
  Method(one, p_flush);
  Value ids = Target(cache, c_ids).Get();
  EXPECT_EQ(Length(Target(cache, c_refs).Get()), refsBefore + 1);
  ASSERT_EQ(Length(ids), refsBefore + 1);
  // The new entries were b1, b2, b3; with b1 and b3 gone, b2 moves down to the first new position.
  // The reference and id arrays must lose the same entries, or an id would be paired with another
  // buffer's reference.
  EXPECT_TRUE(script::At(ids, refsBefore).Get() == b2);
  // vertex_delete_buffer is not recorded here, and the handles no longer lead to a buffer: the
  // flush deletes them and does not only forget them.
  EXPECT_EQ(VertexBuffer_Get(b1.ToInt32()), nullptr);
  EXPECT_EQ(VertexBuffer_Get(b3.ToInt32()), nullptr);
  EXPECT_EQ(Length(Target(one, p_buffers).Get()), 0);
  EXPECT_EQ(Length(Call("variable_struct_get_names", {Target(one, p_dict).Get()})), 0);
  EXPECT_EQ(Target(one, p_frozen).Get().Bool(), false) << "kept";
  Method(two, p_flush);
  EXPECT_EQ(Length(Target(cache, c_ids).Get()), refsBefore);
}

TEST_F(ModelPagesTest, GettersAndThePaddedBox) {
  Settings s;
  // The page break gives page 0 two lines and page 1 the rest, so the getters can be told apart by
  // page.
  s.text = "ab\ncd[/page]efg";
  model_ = NewModel(MakeElement(s), "getters");
  ASSERT_EQ(Method(model_, m_get_page_count).Real(), 2);
  EXPECT_EQ(Length(Method(model_, m_get_page_array)), 2);
  EXPECT_TRUE(Method(model_, m_get_page_array) == ModelMember(m_pages_array)) << "the array itself";
  EXPECT_EQ(Method(model_, m_get_line_count, 0).Real(), 2);
  // The getter gives one less than the count stored in the page.
  EXPECT_EQ(Method(model_, m_get_glyph_count, 1).Real(), PageMember(Page(1), p_glyph_count) - 1);
  EXPECT_FALSE(Method(model_, m_get_wrapped).Bool());

  // The box: as built, then with every flag false and the paddings 2, 3, 4, 5.
  Value box = Method(model_, m_get_bbox, Value::Undefined(), 0, 0, 0, 0);
  const double minX = ModelMember(m_min_x).Real(), minY = ModelMember(m_min_y).Real(),
               maxX = ModelMember(m_max_x).Real(), maxY = ModelMember(m_max_y).Real();
  EXPECT_EQ(Target(box, b_left).Get().Real(), minX);
  EXPECT_EQ(Target(box, b_bottom).Get().Real(), maxY);
  // The paddings are passed as left, top, right, bottom. With a flag off, a side takes the padding
  // of the opposite side: left moves by 4 instead of 2, top by 5 instead of 3, right by 2 and
  // bottom by 3.
  for (const script::Variable* flag : {&m_pad_l, &m_pad_t, &m_pad_r, &m_pad_b}) Target(model_, *flag) = false;
  Target(model_, m_fit_scale) = 0.5;
  box = Method(model_, m_get_bbox, Value::Undefined(), 2, 3, 4, 5);
  EXPECT_EQ(Target(box, b_left).Get().Real(), minX - 4);
  EXPECT_EQ(Target(box, b_top).Get().Real(), minY - 5);
  EXPECT_EQ(Target(box, b_right).Get().Real(), maxX + 2);
  EXPECT_EQ(Target(box, b_bottom).Get().Real(), maxY + 3) << "the fit scale does not enter the box";
  for (const script::Variable* flag : {&m_pad_l, &m_pad_t, &m_pad_r, &m_pad_b}) Target(model_, *flag) = true;
  // A page index uses that page's own extents, where undefined used those of the whole model. With
  // the flags on, each side gets its own padding.
  box = Method(model_, m_get_bbox, 1, 2, 3, 4, 5);
  EXPECT_EQ(Target(box, b_left).Get().Real(), PageMember(Page(1), p_min_x) - 2);
  EXPECT_EQ(Target(box, b_top).Get().Real(), PageMember(Page(1), p_min_y) - 3);
  EXPECT_EQ(Target(box, b_right).Get().Real(), PageMember(Page(1), p_max_x) + 4);
  EXPECT_EQ(Target(box, b_bottom).Get().Real(), PageMember(Page(1), p_max_y) + 5);
  // The fit scale of 0.5 set above does enter the width and height getters, unlike the box.
  EXPECT_EQ(Method(model_, m_get_width).Real(), 0.5 * ModelMember(m_width).Real());
  EXPECT_EQ(Method(model_, m_get_height).Real(), 0.5 * ModelMember(m_height).Real());

  // The page checks, and the getters that this configuration switches off.
  struct ErrorCase {
    // The call is stored and not made here, so that ErrorOf can run it and catch its message.
    std::function<void()> call;
    const char* message;
  };
  // The order of the checks shows in two rows. Asking for the text of page 3 reports the page
  // although the getter is switched off, while the revealed box for page 9 reports the
  // configuration first.
  const ErrorCase errors[] = {
      {[&] { Method(model_, m_get_bbox, -1, 0, 0, 0, 0); }, "Page index -1 doesn't exist. Minimum page index is 0"},
      {[&] { Method(model_, m_get_line_count, 2); }, "Page index 2 doesn't exist. Maximum page index is 1"},
      {[&] { Method(model_, m_get_glyph_count, 5); }, "Page index 5 doesn't exist. Maximum page index is 1"},
      {[&] { Method(model_, m_get_text, 0); },
       "Cannot get text, ZAVADIZI_ALLOW_TEXT_GETTER = <false>\nPlease set ZAVADIZI_ALLOW_TEXT_GETTER to <true> to "
       "get text"},
      {[&] { Method(model_, m_get_text, 3); }, "Page index 3 doesn't exist. Maximum page index is 1"},
      {[&] { Method(model_, m_get_glyph_data, 0, 1); },
       "Cannot get glyph data, ZAVADIZI_ALLOW_GLYPH_DATA_GETTER = <false>\nPlease set "
       "ZAVADIZI_ALLOW_GLYPH_DATA_GETTER to <true> to get glyph data"},
      {[&] { Method(model_, m_get_glyph_data_grid, 0); },
       "Getting glyph data requires ZAVADIZI_ALLOW_GLYPH_DATA_GETTER to be set to <true>"},
      {[&] { Method(model_, m_get_bbox_revealed, 9, 0, 1, 0, 0, 0, 0); },
       "Getting the revealed glyph bounding box requires ZAVADIZI_ALLOW_GLYPH_DATA_GETTER to be set to <true>"},
  };
  for (const ErrorCase& e : errors) {
    const std::string error = ErrorOf(e.call);
    // Only a part of the error is compared, so any text around the message does not matter.
    EXPECT_NE(error.find(e.message), std::string::npos) << error;
  }
  Method(model_, m_flush);
}

TEST_F(ModelPagesTest, AnEmptyTextHasOnePageAndAFlushedModelDrawsNothing) {
  Settings s;
  model_ = NewModel(MakeElement(s), "empty");
  EXPECT_EQ(Method(model_, m_get_page_count).Real(), 1);
  EXPECT_EQ(Length(Method(model_, m_get_page_array)), 1);

  s.text = "abc";
  model_ = NewModel(MakeElement(s), "flushed");
  const Value pages = ModelMember(m_pages_array);
  Method(model_, m_flush);
  EXPECT_TRUE(ModelMember(m_flushed).Bool());
  EXPECT_EQ(Method(model_, m_get_page_count).Real(), 0);
  EXPECT_EQ(Length(ModelMember(m_pages_array)), 0);
  // The largest index is the page count less one, so a flushed model with no pages reports -1 and
  // even page 0 is refused.
  EXPECT_NE(ErrorOf([&] { Method(model_, m_get_line_count, 0); })
                .find("Page index 0 doesn't exist. Maximum page index is -1"),
            std::string::npos);
  StartRecording();
  Method(model_, p_submit, 0, 1, true);
  Method(model_, m_flush);
  StopRecording();
  EXPECT_TRUE(g_calls.empty()) << "no draw, and a second flush deletes nothing";
  // The flush also takes the model's entry out of the cache, so a lookup by its name finds
  // nothing.
  EXPECT_EQ(Call("ds_map_find_value", {Target(Cache(), c_dict).Get(), "flushed"}).Kind(), kKindUndefined);
  (void)pages;
}

TEST_F(ModelPagesTest, ASecondDrawOnlyForArabicOrThai) {
  Settings s;
  s.text = "abc";
  model_ = NewModel(MakeElement(s), "double draw");
  // The page's buffer is drawn with the MSDF shader so that the second draw would show.
  Value records = Target(Page(0), p_buffers).Get();
  // Record slot 6 holds the shader and slot 2 the MSDF range. The array is changed in place, so
  // the page draws with the new values.
  Value record = script::At(records, 0).Get();
  Call("array_set", {record, 6, 5});
  Call("array_set", {record, 2, 8});
  Call("array_set", {record, 3, 0});
  StartRecording();
  Method(model_, p_submit, 0, 1, true);
  StopRecording();
  // A second draw was asked for, but the model passes it on only when its text needs it, and "abc"
  // does not.
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "vertex_submit(#,4,#)"), 1);
  // The flag is read at each draw, so setting it is enough and the model need not be built again.
  Target(model_, m_arabic) = true;
  StartRecording();
  Method(model_, p_submit, 0, 1, true);
  StopRecording();
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "vertex_submit(#,4,#)"), 2);
  Method(model_, m_flush);
}

TEST_F(ModelPagesTest, ARebuildOfALiveModelIsWarnedAndFlushesIt) {
  Settings s;
  s.text = "abc";
  // This is the cache's own array and not a copy, so its length read again below includes the
  // names added since.
  const Value names = Target(Cache(), c_names).Get();
  const int before = Length(names);
  // The cache holds models through weak references. Keeping this one in a variable keeps it alive,
  // which is what makes the next build a rebuild of a live model.
  const Value first = NewModel(MakeElement(s), "rebuilt");
  const Value second = NewModel(MakeElement(s), "rebuilt");
  EXPECT_EQ(LinesWith("Zavadizi: Warning! Rebuilding model \"rebuilt\""), 1);
  EXPECT_TRUE(Target(first, m_flushed).Get().Bool());
  EXPECT_FALSE(Target(second, m_flushed).Get().Bool());
  EXPECT_EQ(Length(names), before + 2) << "the name twice";
  // The entry now leads to the second model: flushing the first must not leave the name without an
  // entry or pointing at the old model.
  Value weak = Call("ds_map_find_value", {Target(Cache(), c_dict).Get(), "rebuilt"});
  EXPECT_TRUE(Target(weak, w_ref).Get() == second);

  // Flushed already: no warning, nothing flushed.
  Method(second, m_flush);
  const Value third = NewModel(MakeElement(s), "rebuilt");
  // The count covers the whole test, so 1 means that the third build added no warning.
  EXPECT_EQ(LinesWith("Warning! Rebuilding model"), 1);
  Method(third, m_flush);
}

TEST_F(ModelPagesTest, ResetKeepsTheFlags) {
  Settings s;
  s.text = "ab";
  model_ = NewModel(MakeElement(s), "reset");
  Target(model_, m_pad_l) = true;
  Target(model_, m_arabic) = true;
  // Reset puts the layout results back to their starting values: no pages, a fit scale of 1 and no
  // vertical alignment. The two flags set by hand and the standard-font flag set by the build
  // stay.
  Method(model_, m_reset);
  EXPECT_EQ(ModelMember(m_pages).Real(), 0);
  EXPECT_EQ(ModelMember(m_fit_scale).Real(), 1);
  EXPECT_TRUE(zavadizi::IsUndefined(ModelMember(m_valign)));
  EXPECT_TRUE(ModelMember(m_pad_l).Bool());
  EXPECT_TRUE(ModelMember(m_arabic).Bool());
  EXPECT_TRUE(ModelMember(m_uses_standard).Bool());
  EXPECT_FALSE(ModelMember(m_flushed).Bool());
  Method(model_, m_flush);
}

TEST_F(ModelPagesTest, APageBuiltBeforeFlushingEverythingNeverTouchesAHandleAfterIt) {
  Settings s;
  s.text = "abc";
  const Value old = NewModel(MakeElement(s), "before the flush");
  Value oldPages = Target(old, m_pages_array).Get();
  // The page is fetched before the flush, because a flushed model's page array is empty and the
  // page could not be reached through it.
  const Value oldPage = script::At(oldPages, 0).Get();
  Lib(qvl_Script_zavadizi_flush_everything);
  EXPECT_TRUE(Target(old, m_flushed).Get().Bool());
  // A new build may take the handle that the old page's buffer had.
  const Value fresh = NewModel(MakeElement(s), "after the flush");
  Value freshPages = Target(fresh, m_pages_array).Get();
  Value records = Target(script::At(freshPages, 0).Get(), p_buffers).Get();
  Value record = script::At(records, 0).Get();
  // Slot 0 of a record is the buffer handle. It is kept to check at the end that the old model's
  // calls left the new buffer alone.
  const Value buffer = script::At(record, 0).Get();
  StartRecording();
  // The flushed model returns before drawing and its second flush does nothing. The old page has
  // no buffers left, so its flush deletes nothing and its draw only resets the shader, which is
  // the one call expected.
  Method(old, p_submit, 0, 1, false);
  Method(old, m_flush);
  Method(oldPage, p_flush);
  Method(oldPage, p_submit, 1, false);
  StopRecording();
  EXPECT_EQ(g_calls, std::vector<std::string>{"shader_reset()"}) << "no draw, no delete";
  EXPECT_NE(VertexBuffer_Get(buffer.ToInt32()), nullptr);
  Method(fresh, m_flush);
}

}  // namespace model_pages_test
}  // namespace
