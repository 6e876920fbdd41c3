// __zavadizi_class_generator_state: the working grids and counters that the layout steps of a model
// build hand one another. One instance exists for the whole library (__zavadizi_get_generator_state
// makes it on its first call); every build starts with its __Reset. The grids are made once with
// 1000 entries and are only ever grown; the counters bound which of their rows are valid.
#include "textlib/zavadizi_generator.h"

using script::Call;
using script::CallScript;
using script::Member;
using script::Value;
using zavadizi::Static;

QVL_FUNCTION(ds_grid_create);
QVL_FUNCTION(qvl_Script___zavadizi_class_generator_state);

// Holds the one shared record as a static of __zavadizi_get_generator_state; it is not a member of
// the record itself.
QVL_VARIABLE(_struct);
QVL_VARIABLE(__glyph_grid);
QVL_VARIABLE(__control_grid);
QVL_VARIABLE(__word_grid);
QVL_VARIABLE(__line_grid);
QVL_VARIABLE(__stretch_grid);
QVL_VARIABLE(__temp_grid);
QVL_VARIABLE(__temp2_grid);
QVL_VARIABLE(__vbuff_pos_grid);
QVL_VARIABLE(__element);
QVL_VARIABLE(__glyph_count);
QVL_VARIABLE(__control_count);
QVL_VARIABLE(__word_count);
QVL_VARIABLE(__line_count);
QVL_VARIABLE(__line_height_min);
QVL_VARIABLE(__line_height_max);
QVL_VARIABLE(__model_max_width);
QVL_VARIABLE(__model_max_height);
QVL_VARIABLE(__overall_bidi);
QVL_VARIABLE(__uses_halign_left);
QVL_VARIABLE(__uses_halign_center);
QVL_VARIABLE(__uses_halign_right);
QVL_VARIABLE(__bezier_lengths_array);
QVL_VARIABLE(__line_spacing_add);
QVL_VARIABLE(__line_spacing_multiply);
QVL_VARIABLE(__Reset);
QVL_GLOBAL_VARIABLE(__zavadizi_class_generator_state);
QVL_GLOBAL_VARIABLE(__zavadizi_get_generator_state);

namespace {

// Entries of every grid when it is made.
constexpr double kGridEntries = 1000;

// __Reset (): every counter back to its start value; the grids keep their contents.
QVL_SCRIPT_SIGNATURE(Reset) {
  QVL_FRAME;
  // Lets go of the previous build's element; the model constructor stores its own right after the
  // reset.
  Member(self, var___element) = Value::Undefined();
  // Zeroing a count is what discards the rows of the last build. The old values still lie in the
  // grid, so a reader has to stop at the count: after a build of 40 glyphs a reset leaves
  // __glyph_count at 0 while the 40 entries remain in place.
  Member(self, var___glyph_count) = 0;
  Member(self, var___control_count) = 0;
  Member(self, var___word_count) = 0;
  Member(self, var___line_count) = 0;
  Member(self, var___line_height_min) = 0;
  Member(self, var___line_height_max) = 0;
  Member(self, var___model_max_width) = 0;
  Member(self, var___model_max_height) = 0;
  Member(self, var___overall_bidi) = Value::Undefined();
  Member(self, var___uses_halign_left) = false;
  Member(self, var___uses_halign_center) = false;
  Member(self, var___uses_halign_right) = false;
  Member(self, var___bezier_lengths_array) = Value::Undefined();
  Member(self, var___model_max_width) = 0;
  Member(self, var___model_max_height) = 0;
  Member(self, var___line_height_min) = 0;
  Member(self, var___line_height_max) = 0;
  Member(self, var___line_spacing_add) = 0;
  Member(self, var___line_spacing_multiply) = 0;
  // This replaces the undefined stored above, so kBidiL2R is what a reset leaves. The model
  // constructor then overwrites it with the element's __bidi_hint, which is why that write has to
  // come after the reset.
  Member(self, var___overall_bidi) = Value::Int64(static_cast<int64_t>(kBidiL2R));
  Member(self, var___glyph_count) = 0;
  Member(self, var___control_count) = 0;
  return result;
}

}  // namespace

QVL_SCRIPT(__zavadizi_class_generator_state) {
  QVL_FRAME;
  // The static has to be in place before the end of the constructor, which finds __Reset by name
  // on the new record.
  Static(QVL_ENTRY(__zavadizi_class_generator_state), var___Reset, [] { return script::Method(Reset); });
  // The first size counts entries and the second counts fields, so a cell is addressed as (entry,
  // field), with entries 0 to 999 until the grid is grown.
  Member(self, var___glyph_grid) = Call(self, other, fn_ds_grid_create, kGridEntries, kGeneratorGlyphFields);
  Member(self, var___control_grid) = Call(self, other, fn_ds_grid_create, kGridEntries, kGeneratorControlFields);
  Member(self, var___word_grid) = Call(self, other, fn_ds_grid_create, kGridEntries, kGeneratorWordFields);
  Member(self, var___line_grid) = Call(self, other, fn_ds_grid_create, kGridEntries, kGeneratorLineFields);
  Member(self, var___stretch_grid) = Call(self, other, fn_ds_grid_create, kGridEntries, kGeneratorStretchFields);
  Member(self, var___temp_grid) = Call(self, other, fn_ds_grid_create, kGridEntries, 6);
  // Has as many fields an entry as __glyph_grid, so a whole glyph entry fits in it.
  Member(self, var___temp2_grid) = Call(self, other, fn_ds_grid_create, kGridEntries, kGeneratorGlyphFields);
  Member(self, var___vbuff_pos_grid) = Call(self, other, fn_ds_grid_create, kGridEntries, kGeneratorVbuffFields);
  // Gives the counters their first values, so the record is complete before the getter hands it
  // out.
  zavadizi::CallMember(self, zavadizi::This(self, other), var___Reset);
  return result;
}

QVL_SCRIPT(__zavadizi_get_generator_state) {
  QVL_FRAME;
  // The initialiser runs on the first call and later calls return the same record. Since model
  // builds share it, one build has to end before another starts: the second one's __Reset would
  // zero the counts that the first still relies on.
  const Member state = Static(QVL_ENTRY(__zavadizi_get_generator_state), var__struct, [&] {
    return Call(self, other, zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_generator_state.Id());
  });
  return script::Return(result, state);
}

QVL_GLOBAL_SCRIPT(__zavadizi_class_generator_state) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_class_generator_state, qvl_Script___zavadizi_class_generator_state},
                     {global___zavadizi_get_generator_state, qvl_Script___zavadizi_get_generator_state}});
  return result;
}
