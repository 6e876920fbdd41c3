// __zavadizi_class_null_element: what an element's draw, build and flush hand back instead of the
// element. It answers to the element's public method names so that a method chained onto one of those
// results stops with one error that explains the mistake; the two region methods do nothing instead.
// A null element holds nothing; its 84 methods are the constructor's statics, made once.
#include "textlib/zavadizi.h"

using script::Value;

// Turns a method call chained onto the wrong object into one readable error. The constructor binds
// each name declared below to one of three shared handlers, so the differences between the methods
// lie wholly in that binding table. A bound name normally leads to CallError, which looks up
// __error on the same object; that reaches Error, which hands the fixed text to the library's
// error script. Two region names end in Nothing instead and touch no state. The global script at
// the end publishes the constructor under its global name.
QVL_VARIABLE(__error);
QVL_VARIABLE(draw);
QVL_VARIABLE(starting_format);
QVL_VARIABLE(align);
QVL_VARIABLE(blend);
QVL_VARIABLE(gradient);
QVL_VARIABLE(fog);
QVL_VARIABLE(flash);
QVL_VARIABLE(origin);
QVL_VARIABLE(transform);
QVL_VARIABLE(skew);
QVL_VARIABLE(scale_to_box);
QVL_VARIABLE(wrap);
QVL_VARIABLE(fit_to_box);
QVL_VARIABLE(pin_guide_width);
QVL_VARIABLE(line_height);
QVL_VARIABLE(line_spacing);
QVL_VARIABLE(padding);
QVL_VARIABLE(bezier);
QVL_VARIABLE(right_to_left);
QVL_VARIABLE(region_detect);
QVL_VARIABLE(region_set_active);
QVL_VARIABLE(region_get_active);
// The name itself starts with two underscores, so the joined identifier used in the constructor is
// var___update_bbox_matrix, with three in a row.
QVL_VARIABLE(__update_bbox_matrix);
QVL_VARIABLE(get_left);
QVL_VARIABLE(get_top);
QVL_VARIABLE(get_right);
QVL_VARIABLE(get_bottom);
QVL_VARIABLE(get_width);
QVL_VARIABLE(get_height);
QVL_VARIABLE(get_bbox);
QVL_VARIABLE(get_bbox_revealed);
QVL_VARIABLE(page);
QVL_VARIABLE(get_page);
QVL_VARIABLE(get_pages);
QVL_VARIABLE(get_page_count);
QVL_VARIABLE(on_last_page);
QVL_VARIABLE(get_wrapped);
QVL_VARIABLE(get_text);
QVL_VARIABLE(get_glyph_data);
QVL_VARIABLE(get_glyph_count);
QVL_VARIABLE(get_line_count);
QVL_VARIABLE(reveal);
QVL_VARIABLE(get_reveal);
QVL_VARIABLE(animation_tick_speed);
QVL_VARIABLE(animation_speed);
QVL_VARIABLE(get_animation_speed);
QVL_VARIABLE(is_animated);
QVL_VARIABLE(animation_sync);
QVL_VARIABLE(animation_wave);
QVL_VARIABLE(animation_shake);
QVL_VARIABLE(animation_rainbow);
QVL_VARIABLE(animation_wobble);
QVL_VARIABLE(animation_pulse);
QVL_VARIABLE(animation_wheel);
QVL_VARIABLE(animation_cycle);
QVL_VARIABLE(animation_jitter);
QVL_VARIABLE(animation_blink);
QVL_VARIABLE(msdf_shadow);
QVL_VARIABLE(msdf_border);
QVL_VARIABLE(msdf_feather);
QVL_VARIABLE(build);
QVL_VARIABLE(flush);
QVL_VARIABLE(get_events);
// template is a reserved word in C++, yet it can stand here because the macro only joins it into a
// longer identifier, var_template, which is what the constructor uses.
QVL_VARIABLE(template);
QVL_VARIABLE(ignore_command_tags);
QVL_VARIABLE(z);
QVL_VARIABLE(get_z);
QVL_VARIABLE(overwrite);
QVL_VARIABLE(debug_draw_bbox);
QVL_VARIABLE(typewriter_off);
QVL_VARIABLE(typewriter_reset);
QVL_VARIABLE(typewriter_in);
QVL_VARIABLE(typewriter_out);
QVL_VARIABLE(typewriter_skip);
QVL_VARIABLE(typewriter_sound);
QVL_VARIABLE(typewriter_sound_per_char);
QVL_VARIABLE(typewriter_function);
QVL_VARIABLE(typewriter_pause);
QVL_VARIABLE(typewriter_unpause);
QVL_VARIABLE(typewriter_ease);
QVL_VARIABLE(get_typewriter_state);
QVL_VARIABLE(get_typewriter_paused);
QVL_VARIABLE(get_typewriter_pos);
// This is the global slot that the last function pairs with the constructor script; the names
// above are member names instead.
QVL_GLOBAL_VARIABLE(__zavadizi_class_null_element);

namespace {

// The adjacent literals join into one string, so each line break must be written as \n inside
// them. The numbered cases pair up: wrong form 1 is mended by right form 1, and 2 by 2. In the
// second pair, t = zavadizi().draw() stores the null element in t, while t = zavadizi() stores the
// element, and t.draw() as its own statement leaves t unchanged.
constexpr const char kMessage[] =
    "Cannot call text element methods using the result from .draw()\nThis can occur in two situations:\n"
    "  1. zavadizi().draw().method();\n  2. t = zavadizi().draw(); t.method()\n\nInstead use:\n"
    "  1. zavadizi().method().draw();\n  2. t = zavadizi(); t.method(); t.draw();";

// __error (): the library error with the message.
QVL_SCRIPT_SIGNATURE(Error) {
  QVL_FRAME;
  // The text is the same whichever method was called, since neither the method's name nor its
  // arguments reach this point. The array has static storage, so its pointer stays valid for the
  // whole run.
  script::CallScript(qvl_Script___zavadizi_error, self, other, Value::Const(kMessage));
  return result;
}

// Every other public method: the null element's own __error, looked up at the call.
QVL_SCRIPT_SIGNATURE(CallError) {
  QVL_FRAME;
  // For example, t = zavadizi().draw() followed by t.align() enters here through the align static,
  // then goes through __error to Error and on to the error script. The arguments are never read,
  // so a call with any number of them takes the same path. Going through the member rather than
  // calling Error directly means that whatever __error the object holds at that moment is the one
  // that runs.
  zavadizi::CallMember(self, zavadizi::This(self, other), var___error);
  return result;
}

// region_detect and region_set_active: nothing.
QVL_SCRIPT_SIGNATURE(Nothing) {
  QVL_FRAME;
  // Arguments are ignored and result is not set to self, so these two methods do not hand the null
  // element on for further chaining.
  return result;
}

}  // namespace

// No member of self is written here: the constructor only sets up statics, so one null element
// carries no data that tells it from another. A public method added to the element needs both a
// name declaration above and a line here, or a call to it on a draw result will not reach the
// explanatory message.
QVL_SCRIPT(__zavadizi_class_null_element) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_class_null_element);
  // This name must be bound to Error and not to CallError, which would look up __error and so call
  // itself without end. Its place in the list does not matter to the other methods, because they
  // look it up only when called.
  zavadizi::Static(entry, var___error, [] { return script::Method(Error); });
  // draw is covered too, so zavadizi().draw().draw() raises the error at the second call. The
  // lambda captures nothing, and CallError gets its object as self at each call, so one method
  // value can serve every null element.
  zavadizi::Static(entry, var_draw, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_starting_format, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_align, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_blend, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_gradient, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_fog, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_flash, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_origin, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_transform, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_skew, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_scale_to_box, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_wrap, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_fit_to_box, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_pin_guide_width, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_line_height, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_line_spacing, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_padding, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_bezier, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_right_to_left, [] { return script::Method(CallError); });
  // This name and the next are the only ones bound to Nothing, so calling them on a draw result
  // passes silently.
  zavadizi::Static(entry, var_region_detect, [] { return script::Method(Nothing); });
  zavadizi::Static(entry, var_region_set_active, [] { return script::Method(Nothing); });
  // Unlike the two names before it, this one raises the error: code may set the active region on a
  // draw result, but reading it back stops with the message.
  zavadizi::Static(entry, var_region_get_active, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var___update_bbox_matrix, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_left, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_top, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_right, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_bottom, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_width, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_height, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_bbox, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_bbox_revealed, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_page, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_page, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_pages, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_page_count, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_on_last_page, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_wrapped, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_text, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_glyph_data, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_glyph_count, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_line_count, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_reveal, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_reveal, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_tick_speed, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_speed, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_animation_speed, [] { return script::Method(CallError); });
  // Queries raise the error just as setters do, rather than answering false or zero, so this
  // method cannot be used to test whether a value is a live element.
  zavadizi::Static(entry, var_is_animated, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_sync, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_wave, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_shake, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_rainbow, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_wobble, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_pulse, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_wheel, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_cycle, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_jitter, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_animation_blink, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_msdf_shadow, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_msdf_border, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_msdf_feather, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_build, [] { return script::Method(CallError); });
  // A second flush chained onto the result of the first lands here and raises the error; it is not
  // a harmless repeat.
  zavadizi::Static(entry, var_flush, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_events, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_template, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_ignore_command_tags, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_z, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_z, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_overwrite, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_debug_draw_bbox, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_off, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_reset, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_in, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_out, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_skip, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_sound, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_sound_per_char, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_function, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_pause, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_unpause, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_typewriter_ease, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_typewriter_state, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_typewriter_paused, [] { return script::Method(CallError); });
  zavadizi::Static(entry, var_get_typewriter_pos, [] { return script::Method(CallError); });
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_class_null_element) {
  QVL_FRAME;
  // Only the pairing of the global name with the constructor script is made here. The constructor
  // is not run by this step, so its statics are not set up by publishing. The outer braces form a
  // list, which here holds a single pair.
  zavadizi::Publish({{global___zavadizi_class_null_element, qvl_Script___zavadizi_class_null_element}});
  return result;
}
