// __zavadizi_get_state: the library state struct, made by its literal on the first call and the
// same struct ever after (frame counter, default font, blink timing, animation upload flags, MSDF
// thickness offset, Markdown styles).
#include "textlib/zavadizi.h"

using script::Member;
using script::Value;

QVL_VARIABLE(_state);
QVL_VARIABLE(__frames);
QVL_VARIABLE(__default_font);
QVL_VARIABLE(__blink_on_duration);
QVL_VARIABLE(__blink_off_duration);
QVL_VARIABLE(__blink_time_offset);
QVL_VARIABLE(__standard_anim_desync);
QVL_VARIABLE(__standard_anim_desync_to_default);
QVL_VARIABLE(__standard_anim_default);
QVL_VARIABLE(__msdf_anim_desync);
QVL_VARIABLE(__msdf_anim_desync_to_default);
QVL_VARIABLE(__msdf_anim_default);
QVL_VARIABLE(__msdf_thickness_offset);
QVL_VARIABLE(__markdown_styles_struct);
QVL_GLOBAL_VARIABLE(__zavadizi_get_state);

QVL_SCRIPT(__zavadizi_get_state) {
  QVL_FRAME;
  const Member state = zavadizi::Static(QVL_ENTRY(__zavadizi_get_state), var__state, [] {
    // The raw pointer s points into the struct that literal holds, so literal has to stay alive
    // until the last field is written; it is also the value handed back to be kept.
    const Value literal = script::NewStruct();
    TdObjectBase* s = literal.Object();
    Member(s, var___frames) = 0;
    // A name, not a font record: __zavadizi_get_font_data reports an error for it as long as no
    // record is stored under this key.
    Member(s, var___default_font) = "zavadizi_fallback_font";
    Member(s, var___blink_on_duration) = 50;
    Member(s, var___blink_off_duration) = 50;
    Member(s, var___blink_time_offset) = 0;
    // All six flags must start false: __zavadizi_initialize ends with zavadizi_anim_reset and
    // relies on this state for that first reset to write every default.
    Member(s, var___standard_anim_desync) = false;
    Member(s, var___standard_anim_desync_to_default) = false;
    Member(s, var___standard_anim_default) = false;
    Member(s, var___msdf_anim_desync) = false;
    Member(s, var___msdf_anim_desync_to_default) = false;
    Member(s, var___msdf_anim_default) = false;
    Member(s, var___msdf_thickness_offset) = 0;
    // A new, empty struct instead of undefined, so code that looks up a style before one is set
    // still has a struct to ask.
    Member(s, var___markdown_styles_struct) = script::NewStruct();
    return literal;
  });
  return script::Return(result, state);
}

QVL_GLOBAL_SCRIPT(__zavadizi_get_state) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_get_state, qvl_Script___zavadizi_get_state}});
  return result;
}
