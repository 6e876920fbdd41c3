// __zavadizi_class_model: the built, drawable form of one text under one set of layout settings. The
// constructor registers the model in the model cache (a weak reference under its cache name; a live,
// unflushed model under the same name is flushed with a warning), sets the members and runs the ten
// generator steps with the model as self. Afterwards the model answers its element's layout queries
// and draws one page at a time. The text and glyph-data getters are switched off in this
// configuration and end in their configuration errors.
#include "textlib/zavadizi_generator.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Member;
using script::Target;
using script::Value;
using zavadizi::EqualsTrue;
using zavadizi::IsUndefined;
using zavadizi::Static;

QVL_FUNCTION(ds_map_delete);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(array_length);
QVL_FUNCTION(array_push);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(variable_struct_set);
QVL_FUNCTION(variable_struct_remove);
QVL_FUNCTION(weak_ref_create);
QVL_FUNCTION(weak_ref_alive);
QVL_FUNCTION(qvl_Script___zavadizi_class_page);

QVL_VARIABLE(__zavadizi_state);
QVL_VARIABLE(__mcache_dict);
QVL_VARIABLE(__mcache_name_array);
QVL_VARIABLE(_generator_state);
QVL_VARIABLE(__submit);
QVL_VARIABLE(__freeze);
QVL_VARIABLE(__flush);
QVL_VARIABLE(__reset);
QVL_VARIABLE(__get_bbox);
QVL_VARIABLE(__get_bbox_revealed);
QVL_VARIABLE(__get_width);
QVL_VARIABLE(__get_height);
QVL_VARIABLE(__get_page_array);
QVL_VARIABLE(__get_page_count);
QVL_VARIABLE(__get_text);
QVL_VARIABLE(__get_glyph_data);
QVL_VARIABLE(__get_wrapped);
QVL_VARIABLE(__get_line_count);
QVL_VARIABLE(__get_glyph_count);
QVL_VARIABLE(__get_glyph_data_grid);
QVL_VARIABLE(__new_page);
QVL_VARIABLE(__finalize_vertex_buffers);
QVL_VARIABLE(__cache_name);
QVL_VARIABLE(__frozen);
// Set to true once by __flush. From then on __submit draws nothing and a further __flush does
// nothing.
QVL_VARIABLE(__flushed);
QVL_VARIABLE(__uses_standard_font);
QVL_VARIABLE(__uses_msdf_font);
QVL_VARIABLE(__pages);
QVL_VARIABLE(__width);
QVL_VARIABLE(__height);
QVL_VARIABLE(__min_x);
QVL_VARIABLE(__min_y);
QVL_VARIABLE(__max_x);
QVL_VARIABLE(__max_y);
QVL_VARIABLE(__valign);
QVL_VARIABLE(__fit_scale);
QVL_VARIABLE(__wrapped);
// The four flags choose, for each side's padding, which edge of the box __get_bbox moves; they do
// not hold amounts.
QVL_VARIABLE(__pad_bbox_l);
QVL_VARIABLE(__pad_bbox_t);
QVL_VARIABLE(__pad_bbox_r);
QVL_VARIABLE(__pad_bbox_b);
QVL_VARIABLE(__has_r2l);
QVL_VARIABLE(__has_arabic);
QVL_VARIABLE(__has_thai);
QVL_VARIABLE(__has_hebrew);
QVL_VARIABLE(__has_devanagari);
QVL_VARIABLE(__has_animation);
QVL_VARIABLE(__pages_array);
QVL_VARIABLE(__line_count);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__Reset);
QVL_VARIABLE(__element);
QVL_VARIABLE(__overall_bidi);
QVL_VARIABLE(__bidi_hint);
// The member of a weak reference through which the constructor reaches the older model.
QVL_VARIABLE(ref);
// What a page's __submit reads of the page.
QVL_VARIABLE(__created_frame);
QVL_VARIABLE(__vertex_buffer_array);
QVL_VARIABLE(left);
QVL_VARIABLE(top);
QVL_VARIABLE(right);
QVL_VARIABLE(bottom);
QVL_GLOBAL_VARIABLE(__zavadizi_class_model);

namespace {

// Makes no range check of its own. The page getters run PageChecks first, and EachPage stays below
// the count it is given.
Value PageAt(TdObjectBase* self, const Value& index) {
  return zavadizi::MemberElement(self, var___pages_array, index.ToInt32());
}

// The checks of every page-indexed getter; each failure is a fatal error.
void PageChecks(TdObjectBase* self, TdObjectBase* other, const Value& page) {
  // Valid indices run from 0 to __pages - 1. With 3 pages, index 2 passes and index 3 fails with a
  // reported maximum of 2; a model without pages rejects every index.
  if (page < Value(0))
    CallScript(qvl_Script___zavadizi_error, self, other, "Page index ", page, " doesn't exist. Minimum page index is 0");
  const Value pages = Member(self, var___pages).Get();
  if (!(page < pages))
    CallScript(qvl_Script___zavadizi_error, self, other, "Page index ", page,
               " doesn't exist. Maximum page index is ", pages - Value(1));
}

// Calls `method` on pages 0 to `count` - 1.
void EachPage(TdObjectBase* self, const script::Variable& method, double count) {
  // The count is passed by value, so it stays fixed while the pages are called. A count of 0 calls
  // nothing, which lets __reset run on a model that has no pages yet.
  for (double p = 0; p < count; ++p) zavadizi::CallMember(self, PageAt(self, p), method);
}

// __submit (page, feather thickness, double draw)
QVL_SCRIPT_SIGNATURE(Submit) {
  QVL_FRAME;
  // A flushed model has an empty page array, so this has to come before the page lookup.
  if (EqualsTrue(Member(self, var___flushed).Get())) return result;
  // The caller's request for a double draw counts only if the model has Arabic or Thai text. With
  // just __has_hebrew set, a request of true still reaches the page as false.
  const bool doubleDraw = (Member(self, var___has_arabic).Get().Bool() || Member(self, var___has_thai).Get().Bool()) &&
                          Arg(argc, argv, 2).Bool();
  const Value page = PageAt(self, Arg(argc, argv, 0));
  // The list follows what the page's __submit reads, so a change to that method's members belongs
  // here too.
  zavadizi::PrefetchMembers(page.Object(), {&var___submit, &var___zavadizi_state, &var___frozen, &var___created_frame,
                                            &var___vertex_buffer_array});
  // This is the page's own __submit, found under the same name as the model's; it takes the
  // feather thickness and the narrowed double draw flag, but no page index.
  zavadizi::CallMemberWith(self, page, var___submit, Arg(argc, argv, 1), doubleDraw);
  return result;
}

// __freeze ()
QVL_SCRIPT_SIGNATURE(Freeze) {
  QVL_FRAME;
  // __frozen starts as undefined, not false, so the test is for true exactly; undefined lets the
  // freeze go ahead.
  if (EqualsTrue(Member(self, var___frozen).Get())) return result;
  EachPage(self, var___freeze, Member(self, var___pages).Get().Real());
  // Set after the loop, so a page that throws while freezing leaves the model unmarked.
  Member(self, var___frozen) = true;
  return result;
}

// __flush (): the pages' buffers go, and the model leaves the cache for good.
QVL_SCRIPT_SIGNATURE(Flush) {
  QVL_FRAME;
  // The guard also protects a successor. If model A is flushed and model B is then built under the
  // same name, a second flush of A would otherwise delete B's entry from the map.
  if (EqualsTrue(Member(self, var___flushed).Get())) return result;
  // Resets while __flushed is still false and the page list is intact, since __reset needs both
  // the count and the array to reach the pages.
  zavadizi::CallMember(self, zavadizi::This(self, other), var___reset);
  // The entry is removed by name, whichever model it refers to, so a flush has to happen before a
  // new model is registered under that name. The name array is not touched here.
  Call(self, other, fn_ds_map_delete, Member(self, var___mcache_dict).Get(), Member(self, var___cache_name).Get());
  Member(self, var___flushed) = true;
  return result;
}

// __reset ()
QVL_SCRIPT_SIGNATURE(Reset) {
  QVL_FRAME;
  // The pages have to be flushed before the count is zeroed and the array replaced below;
  // afterwards their buffers could no longer be reached from the model.
  EachPage(self, var___flush, Member(self, var___pages).Get().Real());
  Member(self, var___pages) = 0;
  Member(self, var___width) = 0;
  Member(self, var___height) = 0;
  Member(self, var___min_x) = 0;
  Member(self, var___min_y) = 0;
  Member(self, var___max_x) = 0;
  Member(self, var___max_y) = 0;
  Member(self, var___valign) = Value::Undefined();
  Member(self, var___fit_scale) = 1;
  // Replaced together with __pages = 0, so that the count and the array length stay equal.
  Member(self, var___pages_array) = zavadizi::EmptyArray();
  return result;
}

// __get_bbox (page or undefined, pad left, pad top, pad right, pad bottom): a padding widens the box
// by its amount, on its own side when the side's flag is true, else on the opposite side.
QVL_SCRIPT_SIGNATURE(GetBbox) {
  QVL_FRAME;
  const Value& page = Arg(argc, argv, 0);
  const Value padLeft = Arg(argc, argv, 1), padTop = Arg(argc, argv, 2), padRight = Arg(argc, argv, 3),
              padBottom = Arg(argc, argv, 4);
  Value minX, minY, maxX, maxY;
  // Undefined asks for the box of the whole model. Page 0 is a real page, so the test is against
  // undefined and not for a false value.
  if (page != Value::Undefined()) {
    PageChecks(self, other, page);
    const Value pg = PageAt(self, page);
    minX = Target(pg, var___min_x).Get();
    minY = Target(pg, var___min_y).Get();
    maxX = Target(pg, var___max_x).Get();
    maxY = Target(pg, var___max_y).Get();
  } else {
    minX = Member(self, var___min_x).Get();
    minY = Member(self, var___min_y).Get();
    maxX = Member(self, var___max_x).Get();
    maxY = Member(self, var___max_y).Get();
  }
  // Example with a box from x = 0 to 100 and a left padding of 10: a true flag gives -10 to 100, a
  // false one 0 to 110. The width grows by 10 either way; just the side differs.
  if (EqualsTrue(Member(self, var___pad_bbox_l).Get())) minX = minX - padLeft; else maxX = maxX + padLeft;
  if (EqualsTrue(Member(self, var___pad_bbox_t).Get())) minY = minY - padTop; else maxY = maxY + padTop;
  // Works on the edges the left padding has already changed, so both can land on one side. With
  // the left flag true, the right flag false and paddings of 10 and 5, a box of 0 to 100 becomes
  // -15 to 100.
  if (EqualsTrue(Member(self, var___pad_bbox_r).Get())) maxX = maxX + padRight; else minX = minX - padRight;
  if (EqualsTrue(Member(self, var___pad_bbox_b).Get())) maxY = maxY + padBottom; else minY = minY - padBottom;
  const Value box = script::NewStruct();
  // The edges are returned without __fit_scale, unlike the results of __get_width and
  // __get_height. The struct is new on each call, so a caller may change it without altering the
  // model.
  Target(box, var_left) = minX;
  Target(box, var_top) = minY;
  Target(box, var_right) = maxX;
  Target(box, var_bottom) = maxY;
  return script::Return(result, box);
}

QVL_SCRIPT_SIGNATURE(GetBboxRevealed) {
  QVL_FRAME;
  CallScript(qvl_Script___zavadizi_error, self, other,
             "Getting the revealed glyph bounding box requires ZAVADIZI_ALLOW_GLYPH_DATA_GETTER to be set to <true>");
  return result;
}

QVL_SCRIPT_SIGNATURE(GetWidth) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___fit_scale).Get() * Member(self, var___width).Get());
}

QVL_SCRIPT_SIGNATURE(GetHeight) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___fit_scale).Get() * Member(self, var___height).Get());
}

QVL_SCRIPT_SIGNATURE(GetPageArray) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___pages_array).Get());
}

// Equals the length of __pages_array, because __new_page raises both together and __reset clears
// both.
QVL_SCRIPT_SIGNATURE(GetPageCount) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___pages).Get());
}

QVL_SCRIPT_SIGNATURE(GetText) {
  QVL_FRAME;
  // Checked first, so a bad index is reported as a page error and not as the configuration error
  // below.
  PageChecks(self, other, Arg(argc, argv, 0));
  CallScript(qvl_Script___zavadizi_error, self, other,
             "Cannot get text, ZAVADIZI_ALLOW_TEXT_GETTER = <false>\nPlease set ZAVADIZI_ALLOW_TEXT_GETTER to <true> "
             "to get text");
  return result;
}

// __get_glyph_data (glyph index, page)
QVL_SCRIPT_SIGNATURE(GetGlyphData) {
  QVL_FRAME;
  // The page is the second argument here, after the glyph index; in the other page getters it is
  // the first.
  const Value& page = Arg(argc, argv, 1);
  PageChecks(self, other, page);
  return script::Return(result, zavadizi::CallMemberWith(self, PageAt(self, page), var___get_glyph_data,
                                                         Arg(argc, argv, 0)));
}

QVL_SCRIPT_SIGNATURE(GetWrapped) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___wrapped).Get());
}

QVL_SCRIPT_SIGNATURE(GetLineCount) {
  QVL_FRAME;
  const Value& page = Arg(argc, argv, 0);
  PageChecks(self, other, page);
  return script::Return(result, Target(PageAt(self, page), var___line_count).Get());
}

// Returns one less than the page's stored count: a stored 12 comes back as 11. Code that needs the
// stored value has to read the page's member itself.
QVL_SCRIPT_SIGNATURE(GetGlyphCount) {
  QVL_FRAME;
  const Value& page = Arg(argc, argv, 0);
  PageChecks(self, other, page);
  return script::Return(result, Target(PageAt(self, page), var___glyph_count).Get() - Value(1));
}

QVL_SCRIPT_SIGNATURE(GetGlyphDataGrid) {
  QVL_FRAME;
  PageChecks(self, other, Arg(argc, argv, 0));
  CallScript(qvl_Script___zavadizi_error, self, other,
             "Getting glyph data requires ZAVADIZI_ALLOW_GLYPH_DATA_GETTER to be set to <true>");
  return result;
}

// __new_page (): step 7 adds the pages one by one.
QVL_SCRIPT_SIGNATURE(NewPage) {
  QVL_FRAME;
  // The constructor is passed by its id, and the finished page is what comes back.
  const Value page = Call(self, other, zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_page.Id());
  Value pages = Member(self, var___pages_array).Get();
  Call(self, other, fn_array_push, pages, page);
  // Has to go with the push above: the range checks and EachPage trust __pages, while
  // __finalize_vertex_buffers goes by the array length. The new page's index is the count before
  // this line.
  Member(self, var___pages) += 1;
  return script::Return(result, page);
}

// __finalize_vertex_buffers (freeze): step 9 ends here.
QVL_SCRIPT_SIGNATURE(FinalizeVertexBuffers) {
  QVL_FRAME;
  const Value& freeze = Arg(argc, argv, 0);
  Value pages = Member(self, var___pages_array).Get();
  // Goes by the array and not by __pages. The flag is handed to each page unchanged, and the
  // model's own __frozen is not touched here.
  const int32_t count = Call(self, other, fn_array_length, pages).ToInt32();
  for (int32_t p = 0; p < count; ++p)
    zavadizi::CallMemberWith(self, At(pages, p).Get(), var___finalize_vertex_buffers, freeze);
  return result;
}

}  // namespace

// Takes the element and the cache name. The order of the phases matters: statics first, since the
// methods are found by name; then the older model's flush, registration and start values; then the
// generator state; and the steps last, since they use all of these.
QVL_SCRIPT(__zavadizi_class_model) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_class_model);
  const Value& element = Arg(argc, argv, 0);
  const Value& cacheName = Arg(argc, argv, 1);

  Static(entry, var___zavadizi_state, [&] { return CallScript(qvl_Script___zavadizi_get_state, self, other); });
  const Value cache = CallScript(qvl_Script___zavadizi_get_cache_state, self, other);
  // Kept as a static so that __flush can later reach the same map through the model itself.
  const Value mcacheDict = Static(entry, var___mcache_dict, [&] { return Target(cache, var___mcache_dict).Get(); }).Get();
  Value mcacheNames =
      Static(entry, var___mcache_name_array, [&] { return Target(cache, var___mcache_name_array).Get(); }).Get();
  Static(entry, var___submit, [] { return script::Method(Submit); });
  Static(entry, var___freeze, [] { return script::Method(Freeze); });
  Static(entry, var___flush, [] { return script::Method(Flush); });
  Static(entry, var___reset, [] { return script::Method(Reset); });
  Static(entry, var___get_bbox, [] { return script::Method(GetBbox); });
  Static(entry, var___get_bbox_revealed, [] { return script::Method(GetBboxRevealed); });
  Static(entry, var___get_width, [] { return script::Method(GetWidth); });
  Static(entry, var___get_height, [] { return script::Method(GetHeight); });
  Static(entry, var___get_page_array, [] { return script::Method(GetPageArray); });
  Static(entry, var___get_page_count, [] { return script::Method(GetPageCount); });
  Static(entry, var___get_text, [] { return script::Method(GetText); });
  Static(entry, var___get_glyph_data, [] { return script::Method(GetGlyphData); });
  Static(entry, var___get_wrapped, [] { return script::Method(GetWrapped); });
  Static(entry, var___get_line_count, [] { return script::Method(GetLineCount); });
  Static(entry, var___get_glyph_count, [] { return script::Method(GetGlyphCount); });
  Static(entry, var___get_glyph_data_grid, [] { return script::Method(GetGlyphDataGrid); });
  Static(entry, var___new_page, [] { return script::Method(NewPage); });
  Static(entry, var___finalize_vertex_buffers, [] { return script::Method(FinalizeVertexBuffers); });
  // The layout steps share one record for the whole library, so the static refers to the same one
  // for every model.
  const Value generatorState = Static(entry, var__generator_state, [&] {
                                 return CallScript(qvl_Script___zavadizi_get_generator_state, self, other);
                               }).Get();

  // Stored early because __flush deletes the cache entry by this name, also when a step throws.
  Member(self, var___cache_name) = cacheName;

  // A live, unflushed model under the same name is rebuilt: it is flushed first.
  const Value weak = Call(self, other, fn_ds_map_find_value, mcacheDict, cacheName);
  // The undefined test comes first, so that the liveness query is made only on a reference that
  // was found. An entry whose model is gone needs no flush and is simply overwritten below.
  if (!IsUndefined(weak) && Call(self, other, fn_weak_ref_alive, weak).Bool()) {
    const Value old = Target(weak, var_ref).Get();
    if (!Target(old, var___flushed).Get().Bool()) {
      CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Rebuilding model \"", cacheName, "\"");
      // Has to run before the new reference is stored: this flush deletes the entry under the
      // shared name and would otherwise take the new model out of the cache.
      zavadizi::CallMember(self, old, var___flush);
    }
  }

  const Value model = zavadizi::This(self, other);
  // The reference is weak, so the cache does not keep the model alive; whoever uses the model has
  // to hold it.
  Call(self, other, fn_ds_map_set, mcacheDict, cacheName, Call(self, other, fn_weak_ref_create, model));
  // Appended on every construction, without a search for an earlier entry, so a name that is
  // rebuilt occurs more than once in the array.
  Call(self, other, fn_array_push, mcacheNames, cacheName);

  Member(self, var___frozen) = Value::Undefined();
  // This and the page members below need their values before the steps run. If step 1 throws, the
  // flush finds __flushed false and __pages 0, frees no page and still removes the name.
  Member(self, var___flushed) = false;
  Member(self, var___uses_standard_font) = false;
  Member(self, var___uses_msdf_font) = false;
  Member(self, var___pages) = 0;
  Member(self, var___width) = 0;
  Member(self, var___height) = 0;
  Member(self, var___min_x) = 0;
  Member(self, var___min_y) = 0;
  Member(self, var___max_x) = 0;
  Member(self, var___max_y) = 0;
  Member(self, var___valign) = Value::Undefined();
  Member(self, var___fit_scale) = 1;
  Member(self, var___wrapped) = false;
  // With all four flags false, each padding widens the box on the opposite side.
  Member(self, var___pad_bbox_l) = false;
  Member(self, var___pad_bbox_t) = false;
  Member(self, var___pad_bbox_r) = false;
  Member(self, var___pad_bbox_b) = false;
  Member(self, var___has_r2l) = false;
  Member(self, var___has_arabic) = false;
  Member(self, var___has_thai) = false;
  Member(self, var___has_hebrew) = false;
  Member(self, var___has_devanagari) = false;
  Member(self, var___has_animation) = false;
  Member(self, var___pages_array) = zavadizi::EmptyArray();

  // Inside this block self is the generator state, so the members written here are the state's and
  // not the model's; the element is still reached through the local variable.
  QVL_WITH(generatorState) {
    // Has to precede the two writes below, since __Reset sets both __element and __overall_bidi.
    zavadizi::CallMember(self, zavadizi::This(self, other), var___Reset);
    Member(self, var___element) = element;
    Member(self, var___overall_bidi) = Target(element, var___bidi_hint).Get();
  }

  // The order is fixed: the steps pass their results on through the shared grids and counters, so
  // a step moved ahead of its source would find the counts still at their reset values.
  const CompiledFunction steps[] = {qvl_Script___zavadizi_gen_1_model_limits_and_bezier_curves,
                                    qvl_Script___zavadizi_gen_2_parser,
                                    qvl_Script___zavadizi_gen_3_devanagari,
                                    qvl_Script___zavadizi_gen_4_build_words,
                                    qvl_Script___zavadizi_gen_5_finalize_bidi,
                                    qvl_Script___zavadizi_gen_6_build_lines,
                                    qvl_Script___zavadizi_gen_7_build_pages,
                                    qvl_Script___zavadizi_gen_8_position_glyphs,
                                    qvl_Script___zavadizi_gen_9_write_vbuffs,
                                    qvl_Script___zavadizi_gen_10_set_padding_flags};
  // A step that throws (a macro's exception, a runtime error a try catches) leaves no half-built
  // model in the cache: the model is flushed, which takes its name out, before the throw goes on.
  try {
    for (CompiledFunction step : steps) CallScript(step, self, other);
  } catch (...) {
    // Pages already added by __new_page are counted in __pages, so their buffers are freed too. An
    // older model under this name was flushed before the build, so after a failure the cache has
    // no entry for the name.
    zavadizi::CallMember(self, model, var___flush);
    throw;
  }
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_class_model) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_class_model, qvl_Script___zavadizi_class_model}});
  return result;
}
