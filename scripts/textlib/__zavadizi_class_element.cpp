// __zavadizi_class_element: the text element, the struct a game gets for one marked-up text and one
// unique id. It records the settings chained onto it, fetches the model for them from the model
// cache (building one when none is live), and draws the model's current page under its own matrix
// with the text shaders' uniforms loaded. The methods are the constructor's statics, one set for all
// elements; the element cache values are the cache state's own containers.
//
// Invariants: the four dirty flags are raised by setters and cleared only by the routine that
// rebuilds their result; `__matrix` is the matrix for (`__matrix_x`, `__matrix_y`) while
// `__matrix_dirty` is false; an element is in `__ecache_array` only while `__flushed` is false.
//
// Keys carry the text's length in front of it ("5:Hello:default"), in the element cache and in the
// model cache name alike: a text holding ":" can never produce the key of another text and id.
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/Object_Types.h"
#include "core/Value_Text.h"
#include "textlib/zavadizi.h"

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
using namespace script::constants;

// Turns a marked-up text with chained settings into drawn text. Setters store a value and raise
// the flags of the results that depend on it; __get_model joins the settings into a cache name and
// finds or builds the model, __update_matrix places it and __update_bbox_matrix measures it. draw
// runs the model and matrix steps, loads the uniforms through SetUniforms and has the model submit
// its page. Settings sent as uniforms, such as blend or skew, are read at draw time and raise no
// flag. A flushed element gives no model until overwrite registers it under another cache name.
QVL_FUNCTION(ds_map_delete);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(qvl_Script___zavadizi_class_null_element);
QVL_FUNCTION(qvl_Script___zavadizi_class_model);
QVL_FUNCTION(qvl_Script_zavadizi_typist);

QVL_FUNCTION(array_length);
QVL_FUNCTION(array_push);
QVL_FUNCTION(array_delete);
QVL_FUNCTION(array_create);
QVL_FUNCTION(array_set);
QVL_FUNCTION(draw_get_colour);
QVL_FUNCTION(draw_set_colour);
QVL_FUNCTION(draw_rectangle);
QVL_FUNCTION(array_equals);
QVL_FUNCTION(array_copy);
QVL_FUNCTION(method);
QVL_FUNCTION(is_array);
QVL_FUNCTION(string);
QVL_FUNCTION(string_length);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(variable_struct_set);
QVL_FUNCTION(variable_struct_remove);
QVL_FUNCTION(weak_ref_create);
QVL_FUNCTION(weak_ref_alive);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(is_string);
QVL_FUNCTION(is_numeric);
QVL_FUNCTION(is_infinity);
QVL_FUNCTION(min);
QVL_FUNCTION(max);
QVL_FUNCTION(buffer_seek);
QVL_FUNCTION(buffer_write);
QVL_FUNCTION(buffer_read);
QVL_FUNCTION(matrix_get);
QVL_FUNCTION(matrix_set);
QVL_FUNCTION(matrix_build);
QVL_FUNCTION(matrix_multiply);
QVL_FUNCTION(matrix_transform_vertex);
QVL_FUNCTION(shader_set);
QVL_FUNCTION(shader_reset);
QVL_FUNCTION(shader_get_uniform);
QVL_FUNCTION(shader_set_uniform_f);
QVL_FUNCTION(shader_set_uniform_i);
QVL_FUNCTION(shader_set_uniform_f_array);
QVL_FUNCTION(colour_get_red);
QVL_FUNCTION(colour_get_green);
QVL_FUNCTION(colour_get_blue);
QVL_FUNCTION(surface_get_target);
QVL_FUNCTION(surface_get_width);
QVL_FUNCTION(surface_get_height);
QVL_FUNCTION(window_get_width);
QVL_FUNCTION(window_get_height);

// Builtin variables.
QVL_VARIABLE(current_time);
QVL_VARIABLE(delta_time);

// The statics shared by every element.
QVL_VARIABLE(__zavadizi_state);
// Holds the elements themselves, while the dictionary beside it holds weak references. This array
// is what keeps a cached element alive when the game has let go of it.
QVL_VARIABLE(__ecache_array);
QVL_VARIABLE(__ecache_dict);
QVL_VARIABLE(__ecache_name_array);
// Method statics.
QVL_VARIABLE(_zavadizi_state);
QVL_VARIABLE(_null);
QVL_VARIABLE(_mcache_dict);
QVL_VARIABLE(_buffer);
QVL_VARIABLE(_colors_struct);
QVL_VARIABLE(_anim_properties_array);
// A static of the two uniform methods, so there is one per shader. It is true while that shader
// may still hold gradient, skew, flash or region values other than zero. It starts true, so the
// first plain draw sends the zeros.
QVL_VARIABLE(_shader_uniforms_dirty);
// True after a curve was sent to the shader whose statics hold this flag. The next element without
// a curve then sends six zeros once and clears it, so a curve does not leak into later texts.
QVL_VARIABLE(_shader_set_to_use_bezier);
QVL_VARIABLE(_null_array);
// Set last in the first-use block of SetUniforms. While it is unset, the handles and the other
// statics of that shader have not been made.
QVL_VARIABLE(_handles_ready);
QVL_VARIABLE(_empty_array);

// The methods.
QVL_VARIABLE(draw);
QVL_VARIABLE(starting_format);
QVL_VARIABLE(align);
QVL_VARIABLE(blend);
QVL_VARIABLE(gradient);
QVL_VARIABLE(fog);
QVL_VARIABLE(flash);
QVL_VARIABLE(origin);
QVL_VARIABLE(transform);
QVL_VARIABLE(scale);
QVL_VARIABLE(skew);
QVL_VARIABLE(scale_to_box);
QVL_VARIABLE(wrap);
QVL_VARIABLE(fit_to_box);
QVL_VARIABLE(pin_guide_width);
QVL_VARIABLE(line_height);
QVL_VARIABLE(line_spacing);
QVL_VARIABLE(padding);
QVL_VARIABLE(right_to_left);
QVL_VARIABLE(msdf_shadow);
QVL_VARIABLE(msdf_border);
QVL_VARIABLE(msdf_feather);
QVL_VARIABLE(build);
QVL_VARIABLE(refresh);
QVL_VARIABLE(flush);
QVL_VARIABLE(__get_model);
QVL_VARIABLE(__set_standard_uniforms);
QVL_VARIABLE(__set_msdf_uniforms);
QVL_VARIABLE(__update_scale_to_box_scale);
QVL_VARIABLE(__update_matrix);
QVL_VARIABLE(pre_update_typist);
QVL_VARIABLE(reveal);
QVL_VARIABLE(get_reveal);
QVL_VARIABLE(get_events);
QVL_VARIABLE(__update_bbox_matrix);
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
QVL_VARIABLE(__tw_legacy_typist);
QVL_VARIABLE(__tw_legacy_typist_use);
// The typist's methods the legacy typewriter forwards to.
QVL_VARIABLE(reset);
QVL_VARIABLE(in);
QVL_VARIABLE(out);
QVL_VARIABLE(skip);
QVL_VARIABLE(sound);
QVL_VARIABLE(sound_per_char);
QVL_VARIABLE(function_per_char);
QVL_VARIABLE(pause);
QVL_VARIABLE(unpause);
QVL_VARIABLE(ease);
QVL_VARIABLE(get_state);
QVL_VARIABLE(get_paused);
QVL_VARIABLE(get_position);
QVL_VARIABLE(__associate);
QVL_VARIABLE(get_left);
QVL_VARIABLE(get_top);
QVL_VARIABLE(get_right);
QVL_VARIABLE(get_bottom);
QVL_VARIABLE(get_width);
QVL_VARIABLE(get_height);
QVL_VARIABLE(get_bbox);
QVL_VARIABLE(get_glyph_count);
QVL_VARIABLE(get_line_count);
QVL_VARIABLE(region_detect);
QVL_VARIABLE(region_set_active);
QVL_VARIABLE(region_get_active);
QVL_VARIABLE(debug_draw_bbox);
QVL_VARIABLE(get_bbox_revealed);
QVL_VARIABLE(bezier);
QVL_VARIABLE(template);
QVL_VARIABLE(ignore_command_tags);
QVL_VARIABLE(randomize_animation);
QVL_VARIABLE(z);
QVL_VARIABLE(get_z);
QVL_VARIABLE(overwrite);
QVL_VARIABLE(page);
QVL_VARIABLE(get_page);
QVL_VARIABLE(get_pages);
QVL_VARIABLE(get_page_count);
QVL_VARIABLE(on_last_page);
QVL_VARIABLE(get_wrapped);
QVL_VARIABLE(get_text);
QVL_VARIABLE(get_glyph_data);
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

// Members.
QVL_VARIABLE(__text);
QVL_VARIABLE(__unique_id);
QVL_VARIABLE(__cache_name);
// Once true, __get_model answers undefined and flush returns at once. The constructor sets it to
// false after registering the element, and overwrite sets it back to false when it moves the
// element to a new key.
QVL_VARIABLE(__flushed);
// Raised by the setters whose value is part of the model name. __get_model clears it and at that
// moment raises the box and scale-to-box flags, since another model may measure differently.
QVL_VARIABLE(__model_cache_name_dirty);
// Kept between draws, so an unchanged element looks its model up without joining the settings
// again.
QVL_VARIABLE(__model_cache_name);
// The model last fetched, or undefined. It may have been flushed since, so methods ask __get_model
// instead of trusting this member.
QVL_VARIABLE(__model);
// The library's frame number at the last draw. draw compares it with the current one, so that
// several draws in one frame advance the animation clock once.
QVL_VARIABLE(__last_drawn);
QVL_VARIABLE(__freeze);
QVL_VARIABLE(__starting_font);
QVL_VARIABLE(__starting_colour);
QVL_VARIABLE(__starting_halign);
QVL_VARIABLE(__starting_valign);
QVL_VARIABLE(__blend_colour);
QVL_VARIABLE(__blend_alpha);
QVL_VARIABLE(__skew_x);
QVL_VARIABLE(__skew_y);
QVL_VARIABLE(__gradient_colour);
QVL_VARIABLE(__gradient_alpha);
QVL_VARIABLE(__flash_colour);
QVL_VARIABLE(__flash_alpha);
QVL_VARIABLE(__randomize_animation);
QVL_VARIABLE(__origin_x);
QVL_VARIABLE(__origin_y);
// Part of the model name: a change fetches another model. The post scales below act through the
// matrices and keep the model.
QVL_VARIABLE(__pre_scale);
QVL_VARIABLE(__post_xscale);
QVL_VARIABLE(__post_yscale);
QVL_VARIABLE(__post_angle);
// Raised when the origin, transform, z, padding, fit or box scale changes. A new draw position
// needs no flag, as __update_matrix compares it with the stored one.
QVL_VARIABLE(__matrix_dirty);
QVL_VARIABLE(__matrix);
// Inverse of the element matrix times the world matrix, made by region_detect when it is needed.
// __update_matrix sets it to undefined whenever it rebuilds the matrix, and that is what forces a
// new inverse.
QVL_VARIABLE(__matrix_inverse);
QVL_VARIABLE(__matrix_x);
QVL_VARIABLE(__matrix_y);
// False while the width sets no wrapping. __wrap_max_width may hold a width all the same, as
// pin_guide_width stores one with this flag off.
QVL_VARIABLE(__wrap_apply);
QVL_VARIABLE(__wrap_max_width);
QVL_VARIABLE(__wrap_max_height);
QVL_VARIABLE(__wrap_per_char);
// Tells the two wrapping setters apart: wrap stores false and fit_to_box stores true. Both test
// it, so that switching from one to the other counts as a change even when the sizes are equal.
QVL_VARIABLE(__wrap_no_pages);
QVL_VARIABLE(__wrap_max_scale);
// Raised by scale_to_box, by the wrapping and padding setters, and by __get_model when it rebuilds
// the name.
QVL_VARIABLE(__scale_to_box_dirty);
QVL_VARIABLE(__scale_to_box_width);
QVL_VARIABLE(__scale_to_box_height);
QVL_VARIABLE(__scale_to_box_maximise);
// Undefined until __update_scale_to_box_scale first runs, so the matrix and box code call that
// method before they read this factor.
QVL_VARIABLE(__scale_to_box_scale);
QVL_VARIABLE(__line_height_min);
QVL_VARIABLE(__line_height_max);
QVL_VARIABLE(__line_spacing);
QVL_VARIABLE(__page);
QVL_VARIABLE(__ignore_command_tags);
QVL_VARIABLE(__template);
QVL_VARIABLE(__bezier_array);
QVL_VARIABLE(__bezier_using);
// The value last given to reveal; undefined means no manual reveal. A typist passed to draw takes
// precedence over it.
QVL_VARIABLE(__tw_reveal);
// Six slots made by the constructor. reveal writes its count into slot 0, and the array goes to
// the shader whole.
QVL_VARIABLE(__tw_reveal_window_array);
QVL_VARIABLE(__animation_time);
QVL_VARIABLE(__animation_speed);
QVL_VARIABLE(__animation_blink_state);
QVL_VARIABLE(__padding_l);
QVL_VARIABLE(__padding_t);
QVL_VARIABLE(__padding_r);
QVL_VARIABLE(__padding_b);
QVL_VARIABLE(__msdf_shadow_colour);
QVL_VARIABLE(__msdf_shadow_alpha);
QVL_VARIABLE(__msdf_shadow_xoffset);
QVL_VARIABLE(__msdf_shadow_yoffset);
QVL_VARIABLE(__msdf_shadow_softness);
QVL_VARIABLE(__msdf_border_colour);
QVL_VARIABLE(__msdf_border_thickness);
QVL_VARIABLE(__msdf_feather_thickness);
QVL_VARIABLE(__bidi_hint);
QVL_VARIABLE(__z);
// The name of the highlighted region, else undefined. It serves region_get_active; the shader
// works from the glyph range, colour and blend below.
QVL_VARIABLE(__region_active);
QVL_VARIABLE(__region_glyph_start);
QVL_VARIABLE(__region_glyph_end);
QVL_VARIABLE(__region_colour);
QVL_VARIABLE(__region_blend);
QVL_VARIABLE(__bbox_dirty);
QVL_VARIABLE(__bbox_matrix);
// The size before scale and rotation, which get_width and get_height answer. The size after them
// is in __bbox_aabb_width and __bbox_aabb_height, which get_bbox reports.
QVL_VARIABLE(__bbox_raw_width);
QVL_VARIABLE(__bbox_raw_height);
// Upright edges relative to the draw position, with the origin already taken off. The getters add
// the caller's offset.
QVL_VARIABLE(__bbox_aabb_left);
QVL_VARIABLE(__bbox_aabb_top);
QVL_VARIABLE(__bbox_aabb_right);
QVL_VARIABLE(__bbox_aabb_bottom);
QVL_VARIABLE(__bbox_aabb_width);
QVL_VARIABLE(__bbox_aabb_height);
// The corners after scale and rotation, in the order top left, top right, bottom left, bottom
// right of the untransformed box. That is no walk around the box: an outline has to run 0, 1, 3,
// 2.
QVL_VARIABLE(__bbox_obb_x0);
QVL_VARIABLE(__bbox_obb_y0);
QVL_VARIABLE(__bbox_obb_x1);
QVL_VARIABLE(__bbox_obb_y1);
QVL_VARIABLE(__bbox_obb_x2);
QVL_VARIABLE(__bbox_obb_y2);
QVL_VARIABLE(__bbox_obb_x3);
QVL_VARIABLE(__bbox_obb_y3);

// Library state, cache state, model and typist members.
QVL_VARIABLE(__frames);
QVL_VARIABLE(__default_font);
QVL_VARIABLE(__blink_on_duration);
QVL_VARIABLE(__blink_off_duration);
QVL_VARIABLE(__blink_time_offset);
// SetUniforms uploads the animation properties to the standard shader when this is true and then
// clears it. The MSDF shader has a flag of its own below, because an upload reaches one shader.
QVL_VARIABLE(__standard_anim_desync);
QVL_VARIABLE(__standard_anim_desync_to_default);
QVL_VARIABLE(__standard_anim_default);
QVL_VARIABLE(__msdf_anim_desync);
QVL_VARIABLE(__msdf_anim_desync_to_default);
QVL_VARIABLE(__msdf_anim_default);
QVL_VARIABLE(__mcache_dict);
QVL_VARIABLE(__uses_standard_font);
QVL_VARIABLE(__uses_msdf_font);
// Belongs to the model, not to the element. The matrix and the box multiply it with the element's
// scale-to-box factor and post scales.
QVL_VARIABLE(__fit_scale);
// One of four flags on the model. For a side whose flag is false, __update_matrix brings that
// side's padding into the offset itself.
QVL_VARIABLE(__pad_bbox_l);
QVL_VARIABLE(__pad_bbox_t);
QVL_VARIABLE(__pad_bbox_r);
QVL_VARIABLE(__pad_bbox_b);
QVL_VARIABLE(__get_width);
QVL_VARIABLE(__get_height);
QVL_VARIABLE(__submit);
QVL_VARIABLE(__flush);
QVL_VARIABLE(__tick);
QVL_VARIABLE(__set_shader_uniforms);
QVL_VARIABLE(__set_msdf_shader_uniforms);
QVL_VARIABLE(__pages_array);
QVL_VARIABLE(__has_arabic);
QVL_VARIABLE(__has_thai);
QVL_VARIABLE(__get_bbox);
QVL_VARIABLE(__get_glyph_count);
QVL_VARIABLE(__get_line_count);
QVL_VARIABLE(__region_array);
QVL_VARIABLE(__bbox_array);
QVL_VARIABLE(__name);
QVL_VARIABLE(__start_glyph);
QVL_VARIABLE(__end_glyph);
QVL_VARIABLE(__x1);
QVL_VARIABLE(__y1);
QVL_VARIABLE(__x2);
QVL_VARIABLE(__y2);
QVL_VARIABLE(__window_array);
// The slot of the typist's window array from which get_bbox_revealed takes the end of the revealed
// part.
QVL_VARIABLE(__window_index);
QVL_VARIABLE(__get_bbox_revealed);
QVL_VARIABLE(__get_page_count);
QVL_VARIABLE(__get_wrapped);
QVL_VARIABLE(__get_text);
QVL_VARIABLE(__get_glyph_data);
QVL_VARIABLE(__has_animation);
QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(left);
QVL_VARIABLE(top);
QVL_VARIABLE(right);
QVL_VARIABLE(bottom);
QVL_VARIABLE(width);
QVL_VARIABLE(height);
QVL_VARIABLE(x0);
QVL_VARIABLE(y0);
QVL_VARIABLE(x1);
QVL_VARIABLE(y1);
QVL_VARIABLE(x2);
QVL_VARIABLE(y2);
QVL_VARIABLE(x3);
QVL_VARIABLE(y3);
QVL_VARIABLE(__char_events);
QVL_VARIABLE(__line_events);
QVL_VARIABLE(ref);
QVL_GLOBAL_VARIABLE(__zavadizi_class_element);

// A method with statics of its own is a compiled function of its own (its statics live with its
// entry, where the collector sees them), named after the element and the method.
#define ELEMENT_METHOD(name)                                                                             \
  QVL_SCRIPT_SIGNATURE(Method_##name);                                                                   \
  [[maybe_unused]] static ::script::ScriptEntry entry_##name("qvl_Script___zavadizi_element_" #name,    \
                                                             Method_##name, true);                       \
  QVL_SCRIPT_SIGNATURE(Method_##name)
// For methods without statics: a bare function, with no script entry made for it. A method that
// starts to use Static needs ELEMENT_METHOD instead.
#define PLAIN_METHOD(name) QVL_SCRIPT_SIGNATURE(Method_##name)
// A method's frame is named as a game calls it ("element.draw"), in reports and the stack alike.
#undef QVL_FRAME
#define QVL_FRAME ZAVADIZI_METHOD_FRAME("element")

namespace {

// Shader asset indexes of the game data: the standard and the MSDF text shader.
constexpr double kShaderStandard = 2, kShaderMsdf = 5;
// The animation clock wraps at this value; a frame of delta_time at 60 frames a second is about this
// many microseconds, so a speed of 1 advances the clock by about 1 a frame.
constexpr double kAnimationWrap = 16383;
constexpr double kMicrosPerFrame = 16666;
// The ASCII codes of the two separators in the model name. They are doubles because they are
// handed to buffer_write as well as appended to the joined string.
constexpr double kColon = 58, kComma = 44;
// A colour channel of 0 to 255 as a fraction.
constexpr double kChannelScale = 0.00392156862745098;
// Bidi classes of right_to_left's hint.
constexpr int64_t kBidiL2R = 4, kBidiR2L = 6;

// self and other as values: the struct value of the object, as the "@@This@@" and "@@Other@@"
// builtins make it (made here, without their calls: a draw takes several).
Value ObjectValue(TdObjectBase* object) {
  RValue v;
  v.pObj = object;
  v.flags = 0;
  v.kind = kKindStruct;
  return Value::Adopt(v);
}
Value SelfValue(TdObjectBase* self, TdObjectBase*) { return ObjectValue(self); }
Value OtherValue(TdObjectBase*, TdObjectBase* other) { return ObjectValue(other); }

// Both values are the same struct.
bool SameStruct(const Value& a, const Value& b) {
  // Identity, not equal content: two structs with the same members still count as different here.
  return a.Kind() == kKindStruct && b.Kind() == kKindStruct && a.Raw()->pObj == b.Raw()->pObj;
}

// is_struct(v), answered in place: a struct value whose object is no instance.
bool IsStructValue(const Value& v) {
  return v.Kind() == kKindStruct && v.Raw()->pObj != nullptr && v.Raw()->pObj->m_kind != kObjInstance;
}

// weak_ref_alive(v) of a weak reference, answered in place; anything else takes the builtin.
bool WeakRefAlive(TdObjectBase* self, TdObjectBase* other, const Value& weak) {
  // A null m_target means the referenced object is gone, so the answer needs no call into the
  // runner.
  if (weak.Kind() == kKindStruct && weak.Raw()->pObj != nullptr && weak.Raw()->pObj->m_kind == kObjWeakRef)
    return static_cast<const CWeakRef*>(weak.Raw()->pObj)->m_target != nullptr;
  return Call(self, other, fn_weak_ref_alive, weak).Bool();
}

// A dirty flag raised.
void Raise(TdObjectBase* self, const script::Variable& flag) { Member(self, flag) = true; }

// An element's cache key: the text's length, ":", the text, ":" and the id (or "default").
Value CacheKey(TdObjectBase* self, TdObjectBase* other, const Value& text, const Value& uniqueId) {
  // With id 7 the text Hello gives "5:Hello:7". Without an id the suffix is ":default", so
  // elements made without one share a single key per text.
  const Value suffix = IsUndefined(uniqueId) ? Value::Const(":default")
                                             : zavadizi::JoinTexts({":", Call(self, other, fn_string, uniqueId)});
  // The length is taken from the string form, so a number passed as text counts as it is written:
  // 125 gives "3:125:default".
  const Value textString = Call(self, other, fn_string, text);
  return zavadizi::JoinTexts(
      {Call(self, other, fn_string, Call(self, other, fn_string_length, textString)), ":", textString, suffix});
}

// A colour as the 64-bit integer of its 24 colour bits.
Value MaskedColour(TdObjectBase* self, TdObjectBase* other, const Value& colour) {
  return Value::Int64(RValue_ToInt64(colour.Raw()) & 0xFFFFFF);  // int64(colour), without its call
}

// ---- flush (13.101) ----

ELEMENT_METHOD(flush) {
  QVL_FRAME;
  // Takes the element out of the dictionary and the array and then marks it. A second call returns
  // here at once, so the game and a name collision may both flush the same element.
  if (EqualsTrue(Member(self, var___flushed).Get())) return result;
  const Value element = SelfValue(self, other);
  const Value dict = Member(self, var___ecache_dict).Get();
  // Only the element's own entry goes: an element dropped by the tick may share its name with a newer
  // element, whose entry must stay.
  const Value weak = Call(self, other, fn_ds_map_find_value, dict, Member(self, var___cache_name).Get());
  if (!IsUndefined(weak) && WeakRefAlive(self, other, weak) && Target(weak, var_ref).Get() == element)
    Call(self, other, fn_ds_map_delete, dict, Member(self, var___cache_name).Get());
  Value array = Member(self, var___ecache_array).Get();
  Value i = 0;
  const Value count = Call(self, other, fn_array_length, array);
  // Deleting shifts the later entries down one slot, so i stays put after a removal while visit
  // counts the entries seen. With [a, this, b] the second visit deletes slot 1, and the third
  // finds b in slot 1.
  for (Value visit = 0; visit < count; ++visit) {
    if (At(array, i.ToInt32()).Get() == element)
      Call(self, other, fn_array_delete, array, i, 1);
    else
      i += 1;
  }
  // Set once the containers no longer hold the element. From here on __get_model answers
  // undefined, so a later draw ends without output.
  Member(self, var___flushed) = true;
  // The result is a null element kept in a static, not this element, so calls chained after flush
  // no longer reach the flushed one.
  const Member null = Static(entry_flush, var__null, [&] {
    return Call(self, other, zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_null_element.Id());
  });
  return script::Return(result, null);
}

// ---- drawing and model fetch (13.102) ----

ELEMENT_METHOD(__get_model) {
  QVL_FRAME;
  // Finds the model for the current settings, and builds it if none is live and create is true.
  // With create false a missing model gives undefined, which lets refresh and page look for one
  // without the cost of a build.
  const Value& create = Arg(argc, argv, 0);
  const Value mcacheDict = zavadizi::StaticValue(entry___get_model, var__mcache_dict, [&] {
    return Target(CallScript(qvl_Script___zavadizi_get_cache_state, self, other), var___mcache_dict).Get();
  });
  const Value buffer = zavadizi::StaticValue(
      entry___get_model, var__buffer, [&] { return CallScript(qvl_Script___zavadizi_get_buffer_a, self, other); });
  // The text and the name are read where the element holds them (no copy of the strings).
  if (EqualsTrue(Member(self, var___flushed).Get()) ||
      zavadizi::EqualsText(zavadizi::MemberRead(self, var___text).Raw(), "")) {
    // The name flag is left as it is on this path, so a setting changed in the meantime still
    // takes effect at the next fetch that gets past this test.
    Member(self, var___model) = Value::Undefined();
    return script::Return(result, Value::Undefined());
  }
  if (EqualsTrue(Member(self, var___model_cache_name_dirty).Get())) {
    // Raising the two other flags here means that a setter of a layout value has to flag just the
    // name; the box and the box scale follow when they are next asked for.
    Member(self, var___model_cache_name_dirty) = false;
    Member(self, var___bbox_dirty) = true;
    Member(self, var___scale_to_box_dirty) = true;
    // The name is the text of each setting (string(), written as buffer text writes it: up to its
    // first NUL) and its separator, read back up to the first NUL: the pieces are joined here, and
    // written through buffer A only when a piece has no text (where the buffer's write refuses it).
    std::string joined;
    // Turns false at the first piece without a text. The later pieces are then skipped, and the
    // partial string is dropped in favour of the buffer route.
    bool joinable = true;
    auto write = [&](const Value& value, double separator) {
      if (!joinable) return;
      // A number's text as string() writes it, without the call.
      if (value.Kind() == kKindNumber) {
        char text[kNumberTextBytes];
        ValueText_FormatNumber(value.Raw()->val, text);
        joined += text;
        joined += static_cast<char>(separator);
        return;
      }
      const Value piece = Call(self, other, fn_string, value);
      const char* bytes = piece.Kind() == kKindString ? RValue_StringText(piece.Raw()) : nullptr;
      if (bytes == nullptr) {
        joinable = false;
        return;
      }
      joined += bytes;
      joined += static_cast<char>(separator);
    };
    // Takes the same arguments as write, so the list of settings exists once and the two routes
    // cannot differ in order or separators.
    auto writeToBuffer = [&](const Value& value, double separator) {
      Call(self, other, fn_buffer_write, buffer, buffer_text, Call(self, other, fn_string, value));
      Call(self, other, fn_buffer_write, buffer, buffer_u8, separator);
    };
    const Value text = Member(self, var___text).Get();
    auto settings = [&](const auto& put) {
      // The text goes in behind its length, so that no text can end where another's setting begins.
      put(Call(self, other, fn_string_length, Call(self, other, fn_string, text)), kColon);
      put(text, kColon);
      put(Member(self, var___starting_font).Get(), kColon);
      put(Member(self, var___starting_colour).Get(), kColon);
      put(Member(self, var___starting_halign).Get(), kColon);
      put(Member(self, var___starting_valign).Get(), kColon);
      put(Member(self, var___pre_scale).Get(), kColon);
      put(Member(self, var___line_height_min).Get(), kColon);
      put(Member(self, var___line_height_max).Get(), kColon);
      put(Member(self, var___line_spacing).Get(), kColon);
      put(Member(self, var___wrap_apply).Get(), kColon);
      // Padding comes off the limit, so the name holds the width left for the text. A wrap of 200
      // with 10 of padding left and right goes in as 180, the same as a wrap of 180 without
      // padding, and such elements can share a model.
      put(Member(self, var___wrap_max_width).Get() -
                (Member(self, var___padding_l).Get() + Member(self, var___padding_r).Get()),
            kColon);
      put(Member(self, var___wrap_max_height).Get() -
                (Member(self, var___padding_t).Get() + Member(self, var___padding_b).Get()),
            kColon);
      put(Member(self, var___wrap_per_char).Get(), kColon);
      put(Member(self, var___wrap_no_pages).Get(), kColon);
      put(Member(self, var___wrap_max_scale).Get(), kColon);
      Value bezier = Member(self, var___bezier_array).Get();
      // Commas stand inside the curve and a colon after its last value: an element without a curve
      // adds "0,0,0,0,0,0:" to the name.
      for (int32_t k = 0; k < 6; ++k) put(At(bezier, k).Get(), k < 5 ? kComma : kColon);
      put(Member(self, var___bidi_hint).Get(), kColon);
      put(Member(self, var___ignore_command_tags).Get(), kColon);
      put(Member(self, var___randomize_animation).Get(), kColon);
    };
    settings(write);
    if (joinable) {
      Member(self, var___model_cache_name) = Value(joined.c_str());
    } else {
      // The buffer comes from the library and is used again for later names, so writing starts at
      // its head. The zero byte written after the settings ends the string that buffer_read takes
      // back, which keeps older bytes behind it out of the name.
      Call(self, other, fn_buffer_seek, buffer, buffer_seek_start, 0);
      settings(writeToBuffer);
      Call(self, other, fn_buffer_write, buffer, buffer_u8, 0);
      Call(self, other, fn_buffer_seek, buffer, buffer_seek_start, 0);
      Member(self, var___model_cache_name) = Call(self, other, fn_buffer_read, buffer, buffer_string);
    }
  }
  const Value weak =
      zavadizi::MapGet(self, other, mcacheDict, zavadizi::MemberRead(self, var___model_cache_name).Raw());
  // The model a live reference holds, read once for the test and the store.
  Value cached;
  // A name can still be in the cache when its model is no longer usable, so the reference must be
  // alive and the model not flushed. The assignment to cached stands after the alive test, so a
  // dead reference is not followed.
  if (!IsUndefined(weak) && WeakRefAlive(self, other, weak) &&
      !EqualsTrue(Target(cached = zavadizi::RefOf(weak), var___flushed).Get())) {
    // The model the element holds already stays as it is (no write, no barrier).
    const Member held(self, var___model);
    if (!SameStruct(held.Get(), cached)) held = cached;
    return script::Return(result, cached);
  } else if (create.Bool()) {
    // The model constructor gets the element and the name it was looked up by. This method writes
    // nothing into the cache dictionary itself.
    Member(self, var___model) =
        Call(self, other, zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_model.Id(),
             SelfValue(self, other), Member(self, var___model_cache_name).Get());
  } else {
    Member(self, var___model) = Value::Undefined();
  }
  return script::Return(result, Member(self, var___model).Get());
}

// Draws the current page at x and y, with a typist if one is passed. The order matters: the model
// comes first because the uniforms and the matrix depend on it, the clock and blink state are
// brought up to date before they are sent, and the world matrix is put back after the submit.
// Returns a null element, or undefined when there is no model.
ELEMENT_METHOD(draw) {
  QVL_FRAME;
  // What the draw and the methods it calls read of the element.
  zavadizi::PrefetchMembers(self, {&var___flushed, &var___text, &var___model_cache_name_dirty, &var___model_cache_name,
                                   &var___model, &var___last_drawn, &var___animation_time, &var___animation_speed,
                                   &var___animation_blink_state, &var___blend_colour, &var___blend_alpha,
                                   &var___gradient_alpha, &var___skew_x, &var___skew_y, &var___flash_alpha,
                                   &var___region_blend, &var___bezier_using, &var___tw_reveal,
                                   &var___scale_to_box_dirty, &var___matrix_dirty, &var___matrix_x, &var___matrix_y,
                                   &var___matrix, &var___msdf_border_thickness, &var___msdf_shadow_alpha, &var___page,
                                   &var___msdf_feather_thickness, &var___get_model, &var___set_standard_uniforms,
                                   &var___update_matrix, &var___update_scale_to_box_scale});
  // What it reads of the model the element held at its last draw, which the model cache most often
  // hands back again.
  zavadizi::PrefetchMembersOfHeld(self, var___model,
                                  {&var___flushed, &var___uses_standard_font, &var___uses_msdf_font, &var___submit,
                                   &var___has_arabic, &var___has_thai, &var___pages_array});
  const Value& x = Arg(argc, argv, 0);
  const Value& y = Arg(argc, argv, 1);
  const Value& typist = Arg(argc, argv, 2);
  const Value state = zavadizi::StaticValue(
      entry_draw, var__zavadizi_state, [&] { return CallScript(qvl_Script___zavadizi_get_state, self, other); });
  const Member null = Static(entry_draw, var__null, [&] {
    return Call(self, other, zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_null_element.Id());
  });
  // other at the time of the call is the scope of the draw. It is kept here because the typist's
  // tick receives it further down, where self and other have changed.
  const Value scope = OtherValue(self, other);
  const Value element = SelfValue(self, other);
  // create is true, so the first draw after a layout change builds the model. A flushed element or
  // an empty text gives none, and the draw ends before it touches the clock, a shader or the world
  // matrix.
  const Value model = zavadizi::CallMemberWith(self, element, var___get_model, true);
  if (!IsStructValue(model)) return script::Return(result, Value::Undefined());

  const Value frames = Target(state, var___frames).Get();
  if (Member(self, var___last_drawn).Get() < frames) {
    // At speed 1 a delta of 16666 microseconds adds 1 and one of 33332 adds 2. The clock starts at
    // current_time, so it may lie beyond the wrap at first: 20000 plus a step of 1 becomes 20001
    // and wraps to 3618.
    Member(self, var___animation_time) +=
        Member(self, var___animation_speed).Get() * (script::Builtin(self, var_delta_time).Get() / kMicrosPerFrame);
    Member(self, var___animation_time) = Member(self, var___animation_time).Get() % Value(kAnimationWrap);
  }
  // Stored outside the test, so further draws in this frame find equal numbers and leave the clock
  // alone.
  Member(self, var___last_drawn) = frames;

  const Value on = Target(state, var___blink_on_duration).Get(), off = Target(state, var___blink_off_duration).Get();
  // The blink state is a square wave over the on and off durations. With 50 and 50, no offset and
  // a clock of 130 the remainder is 30, below 50, so the state is true; at 170 it is 70 and the
  // state is false. Durations that add up to 0 would make the remainder meaningless, hence the
  // test.
  if (on + off > Value(0))
    Member(self, var___animation_blink_state) =
        ((Member(self, var___animation_time).Get() + Target(state, var___blink_time_offset).Get()) % (on + off)) < on;
  else
    Member(self, var___animation_blink_state) = true;

  // A model may use both kinds of font, so these are two separate tests, and a shader in use has
  // its uniforms loaded before the one submit below.
  if (EqualsTrue(Target(model, var___uses_standard_font).Get()))
    zavadizi::CallMemberWith(self, element, var___set_standard_uniforms, typist, scope);
  if (EqualsTrue(Target(model, var___uses_msdf_font).Get()))
    zavadizi::CallMemberWith(self, element, var___set_msdf_uniforms, typist, scope);

  // The world matrix is saved, multiplied by the element's and restored in place; a matrix that is
  // no array of 16 goes through the builtins, which report it.
  float old[16];
  MatrixWorld_Save(old);
  const Value matrix = zavadizi::CallMemberWith(self, element, var___update_matrix, model, x, y);
  // The element's matrix is the left factor, so a point goes through it first and then through the
  // world matrix the game had set. Swapping them would scale and rotate the game's own placement.
  if (!MatrixWorld_SetProduct(matrix.Raw(), old)) {
    const Value saved = Call(self, other, fn_matrix_get, matrix_world);
    Call(self, other, fn_matrix_set, matrix_world, Call(self, other, fn_matrix_multiply, matrix, saved));
  }
  // A border or a visible shadow asks the model for a double draw. With both at their default of 0
  // it is not asked for.
  bool doubleDraw = Member(self, var___msdf_border_thickness).Get() > Value(0);
  if (!doubleDraw) doubleDraw = Member(self, var___msdf_shadow_alpha).Get() > Value(0);
  zavadizi::CallMemberWith(self, model, var___submit, Member(self, var___page).Get(),
                           Member(self, var___msdf_feather_thickness).Get(), doubleDraw);
  MatrixWorld_Restore(old);
  return script::Return(result, null);
}

// Fetches or builds the model ahead of the first draw, so the cost falls here and not in a draw.
// It returns a null element, so build belongs at the end of a chain.
ELEMENT_METHOD(build) {
  QVL_FRAME;
  Member(self, var___freeze) = Arg(argc, argv, 0);
  zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  const Member null = Static(entry_build, var__null, [&] {
    return Call(self, other, zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_null_element.Id());
  });
  return script::Return(result, null);
}

// Replaces the model of the current settings if one is live. It is flushed before the second fetch
// because __get_model passes over a model whose __flushed is set. When none is live nothing is
// built, and the next draw does it.
PLAIN_METHOD(refresh) {
  QVL_FRAME;
  const Value element = SelfValue(self, other);
  const Value model = zavadizi::CallMemberWith(self, element, var___get_model, false);
  if (!IsUndefined(model)) {
    zavadizi::CallMember(self, model, var___flush);
    zavadizi::CallMemberWith(self, element, var___get_model, true);
  }
  return script::Return(result, element);
}

// ---- transform (13.103) ----

PLAIN_METHOD(__update_scale_to_box_scale) {
  QVL_FRAME;
  // Works out the one factor that fits text and padding into the box of scale_to_box. A box of 200
  // by 100 around text of 380 by 30 with 10 of padding on every side gives 200 / 400 = 0.5 and 100
  // / 50 = 2; the smaller one, 0.5, is taken so that both axes fit.
  if (!EqualsTrue(Member(self, var___scale_to_box_dirty).Get())) return result;
  Member(self, var___scale_to_box_dirty) = false;
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  // An axis without a box, or whose text and padding measure 0 (nothing to fit), sets no limit; with
  // no limit on either axis the factor is 1.
  const Value width = Member(self, var___scale_to_box_width).Get();
  const Value height = Member(self, var___scale_to_box_height).Get();
  bool xLimit = false, yLimit = false;
  Value xFactor = 1, yFactor = 1;
  if (width > Value(0) && Call(self, other, fn_is_struct, model).Bool()) {
    const Value extent = zavadizi::CallMember(self, model, var___get_width) + Member(self, var___padding_l).Get() +
                         Member(self, var___padding_r).Get();
    if (extent != Value(0)) {
      xFactor = width / extent;
      xLimit = true;
    }
  }
  if (height > Value(0) && Call(self, other, fn_is_struct, model).Bool()) {
    const Value extent = zavadizi::CallMember(self, model, var___get_height) + Member(self, var___padding_t).Get() +
                         Member(self, var___padding_b).Get();
    if (extent != Value(0)) {
      yFactor = height / extent;
      yLimit = true;
    }
  }
  const Value old = Member(self, var___scale_to_box_scale).Get();
  // With a limit on one axis, that axis decides alone. The other factor is still 1 and would hold
  // back an enlargement if it took part: min(3, 1) is 1, not 3.
  if (xLimit && yLimit)
    Member(self, var___scale_to_box_scale) = Call(self, other, fn_min, xFactor, yFactor);
  else if (xLimit)
    Member(self, var___scale_to_box_scale) = xFactor;
  else if (yLimit)
    Member(self, var___scale_to_box_scale) = yFactor;
  else
    Member(self, var___scale_to_box_scale) = 1;
  // Without maximise the box can shrink the text but not enlarge it: a factor of 2 becomes 1, one
  // of 0.5 stays.
  if (!EqualsTrue(Member(self, var___scale_to_box_maximise).Get()))
    Member(self, var___scale_to_box_scale) = Call(self, other, fn_min, 1, Member(self, var___scale_to_box_scale).Get());
  // The matrix and the box contain this factor, so they are rebuilt when it moves. An unchanged
  // factor leaves them valid.
  if (Member(self, var___scale_to_box_scale).Get() != old) {
    Member(self, var___matrix_dirty) = true;
    Member(self, var___bbox_dirty) = true;
  }
  return result;
}

// Returns the element's matrix for x and y, and reuses the stored one while nothing has moved. The
// model must be a real one, as its fit scale and padding flags are read; draw and region_detect
// make sure of that before they call.
PLAIN_METHOD(__update_matrix) {
  QVL_FRAME;
  const Value& model = Arg(argc, argv, 0);
  const Value& x = Arg(argc, argv, 1);
  const Value& y = Arg(argc, argv, 2);
  // Runs before the flag is tested, because a changed box scale raises the matrix flag.
  zavadizi::CallMember(self, SelfValue(self, other), var___update_scale_to_box_scale);
  if (!EqualsTrue(Member(self, var___matrix_dirty).Get()) && Member(self, var___matrix_x).Get() == x &&
      Member(self, var___matrix_y).Get() == y)
    return script::Return(result, Member(self, var___matrix).Get());
  Member(self, var___matrix_dirty) = false;
  Member(self, var___matrix_inverse) = Value::Undefined();
  Member(self, var___matrix_x) = x;
  Member(self, var___matrix_y) = y;
  // The origin is the point of the text that lands on x and y, so it enters as a negative offset,
  // in units of the unscaled text.
  Value xOffset = -Value(Member(self, var___origin_x).Get().Real());
  Value yOffset = -Value(Member(self, var___origin_y).Get().Real());
  const Value boxAndFit = Member(self, var___scale_to_box_scale).Get() * Target(model, var___fit_scale).Get();
  const Value xScale = boxAndFit * Member(self, var___post_xscale).Get();
  const Value yScale = boxAndFit * Member(self, var___post_yscale).Get();
  const Value angle = Member(self, var___post_angle).Get();
  // Brings in the padding of the sides the model does not flag as its own. Left and top move the
  // text in, right and bottom move it back, so 10 on the left and 10 on the right cancel when
  // neither is flagged.
  if (!EqualsTrue(Target(model, var___pad_bbox_l).Get())) xOffset += Member(self, var___padding_l).Get();
  if (!EqualsTrue(Target(model, var___pad_bbox_t).Get())) yOffset += Member(self, var___padding_t).Get();
  if (!EqualsTrue(Target(model, var___pad_bbox_r).Get())) xOffset -= Member(self, var___padding_r).Get();
  if (!EqualsTrue(Target(model, var___pad_bbox_b).Get())) yOffset -= Member(self, var___padding_b).Get();
  const Value z = Member(self, var___z).Get();
  // Without scale and rotation a single translation equals the product below, and it saves the
  // further builds and multiplications.
  if (xScale == Value(1) && yScale == Value(1) && angle == Value(0)) {
    Member(self, var___matrix) = Call(self, other, fn_matrix_build, xOffset + x, yOffset + y, z, 0, 0, 0, 1, 1, 1);
  } else {
    // A point goes through offset, scale, rotation and translation in that order. The offset is
    // first so that scaling and turning happen about the origin: with origin 50, scale 2 and no
    // angle, text point 50 lands on x and point 60 on x + 20.
    const Value r = Call(self, other, fn_matrix_build, 0, 0, 0, 0, 0, angle, 1, 1, 1);
    const Value t = Call(self, other, fn_matrix_build, x, y, z, 0, 0, 0, 1, 1, 1);
    const Value s = Call(self, other, fn_matrix_build, 0, 0, 0, 0, 0, 0, xScale, yScale, 1);
    const Value rt = Call(self, other, fn_matrix_multiply, r, t);
    const Value o = Call(self, other, fn_matrix_build, xOffset, yOffset, 0, 0, 0, 0, 1, 1, 1);
    const Value srt = Call(self, other, fn_matrix_multiply, s, rt);
    Member(self, var___matrix) = Call(self, other, fn_matrix_multiply, o, srt);
  }
  return script::Return(result, Member(self, var___matrix).Get());
}

// ---- shader uniforms (13.110, 13.111) ----

// The uniforms both text shaders have, in the order their handles are looked up.
constexpr const char* kCommonUniforms[] = {
    "u_fTime",          "u_vColourBlend",           "u_fBlinkState",           "u_vGradient",
    "u_vSkew",          "u_vFlash",                 "u_vRegionActive",         "u_vRegionColour",
    "u_aDataFields",    "u_aBezier",                "u_iTypewriterUseLines",   "u_iTypewriterMethod",
    "u_iTypewriterCharMax", "u_fTypewriterWindowArray", "u_fTypewriterSmoothness", "u_vTypewriterStartPos",
    "u_vTypewriterStartScale", "u_fTypewriterStartRotation", "u_fTypewriterAlphaDuration"};
// These follow the common names in the handle list, so the first has index 19 and the last 23.
constexpr const char* kMsdfUniforms[] = {"u_vShadowOffsetAndSoftness", "u_vShadowColour", "u_vBorderColour",
                                         "u_fBorderThickness", "u_vOutputSize"};
// The standard shader looks up the first 19 names and the MSDF shader 24. The counts, the two name
// lists and the enum below have to change together.
constexpr int kCommonCount = 19, kMsdfCount = 5;
// Indexes into the joined name list, so the order must match it entry for entry: kBezier is 9
// because u_aBezier is the tenth name. A mismatch raises no error here; a value would just go to
// another uniform.
enum Uniform {
  kTime, kColourBlend, kBlinkState, kGradient, kSkew, kFlash, kRegionActive, kRegionColour, kDataFields, kBezier,
  kTwUseLines, kTwMethod, kTwCharMax, kTwWindowArray, kTwSmoothness, kTwStartPos, kTwStartScale, kTwStartRotation,
  kTwAlphaDuration, kShadowOffsetAndSoftness, kShadowColour, kBorderColour, kBorderThickness, kOutputSize
};

// The handle statics of one shader, named as its method names them ("_u_fTime", "_msdf_u_fTime"); made
// with the other name records, before the runner binds them.
struct HandleNames {
  std::vector<std::string> texts;  // the names' storage, reserved whole so no text moves
  // Held by pointer, so a Variable keeps its address while the vector grows.
  std::vector<std::unique_ptr<script::Variable>> names;
  std::vector<const char*> uniforms;
  // Makes names from both lists whichever shader the prefix stands for. The standard set therefore
  // holds five names at its end that SetUniforms does not look up.
  explicit HandleNames(const char* prefix) {
    for (const char* u : kCommonUniforms) uniforms.push_back(u);
    for (const char* u : kMsdfUniforms) uniforms.push_back(u);
    texts.reserve(uniforms.size());
    for (const char* u : uniforms) {
      texts.push_back(std::string(prefix) + u);
      names.push_back(std::make_unique<script::Variable>(texts.back().c_str()));
    }
  }
};
HandleNames g_standard_handles("_");
HandleNames g_msdf_handles("_msdf_");

// The uniform steps both methods share; `msdf` picks the shader, its statics and its flags.
void SetUniforms(TdObjectBase* self, TdObjectBase* other, const script::ScriptEntry& entry, bool msdf, int32_t argc,
                 RValue** argv) {
  // The two uniform methods pass their arguments straight through: the typist, which may be
  // undefined, and then the scope for its tick.
  const Value& typist = Arg(argc, argv, 0);
  const Value& scope = Arg(argc, argv, 1);
  const double shader = msdf ? kShaderMsdf : kShaderStandard;
  const HandleNames& handles = msdf ? g_msdf_handles : g_standard_handles;
  const int count = msdf ? kCommonCount + kMsdfCount : kCommonCount;
  // The statics of the calling method's entry, which keeps the handles and the record of what was
  // sent apart for the two shaders.
  TdObjectBase* statics = script::Statics(entry);
  // First use of this shader. Handles are looked up by name once here and reused by later draws.
  if (Member(statics, var__handles_ready).IsUnset()) {
    for (int k = 0; k < count; ++k)
      Member(statics, *handles.names[size_t(k)]) =
          Call(self, other, fn_shader_get_uniform, shader, handles.uniforms[size_t(k)]);
    Member(statics, var__zavadizi_state) = CallScript(qvl_Script___zavadizi_get_state, self, other);
    Member(statics, var__anim_properties_array) = CallScript(qvl_Script___zavadizi_get_anim_properties, self, other);
    Member(statics, var__shader_uniforms_dirty) = true;
    Member(statics, var__shader_set_to_use_bezier) = false;
    Member(statics, var__null_array) = Call(self, other, fn_array_create, 6, 0);
    Member(statics, var__handles_ready) = true;
  }
  auto handle = [&](Uniform u) { return Member(statics, *handles.names[size_t(u)]).Get(); };
  auto colour = [&](const Value& c) {
    // The setters store colours as 64-bit integers of 24 bits, whose channels the colour builtins
    // read as the bits they are; any other value goes through the builtins.
    if (c.Kind() == kKindInt64) {
      const int64_t bits = c.Raw()->v64;
      // Red is the low byte and blue the high one: 0xFF8000 gives red 0, green 128 / 255, about
      // 0.502, and blue 1. Integers outside the 24 bits fall through to the builtins.
      if (bits >= 0 && bits <= 0xFFFFFF)
        return std::make_tuple(Value(double(bits & 0xFF)) * kChannelScale,
                               Value(double((bits >> 8) & 0xFF)) * kChannelScale,
                               Value(double((bits >> 16) & 0xFF)) * kChannelScale);
    }
    return std::make_tuple(Call(self, other, fn_colour_get_red, c) * kChannelScale,
                           Call(self, other, fn_colour_get_green, c) * kChannelScale,
                           Call(self, other, fn_colour_get_blue, c) * kChannelScale);
  };
  auto sendColour = [&](Uniform u, const Value& c, const Value& alpha) {
    const auto [r, g, b] = colour(c);
    Call(self, other, fn_shader_set_uniform_f, handle(u), r, g, b, alpha);
  };

  // The uniform calls act on the shader that is set, so this has to come first. The reset at the
  // end keeps the text shader from applying to whatever the game draws next.
  Call(self, other, fn_shader_set, shader);
  // Time, colour blend and blink state are sent on each call, since the text drawn before may have
  // left other values in the shader. The rarer effects below are sent under flags instead.
  Call(self, other, fn_shader_set_uniform_f, handle(kTime), Member(self, var___animation_time).Get());
  sendColour(kColourBlend, Member(self, var___blend_colour).Get(), Member(self, var___blend_alpha).Get());
  Call(self, other, fn_shader_set_uniform_f, handle(kBlinkState),
       EqualsTrue(Member(self, var___animation_blink_state).Get()) ? 1 : 0);

  const Member dirty(statics, var__shader_uniforms_dirty);
  // One effect in use sends the whole group and marks the shader. The first element after it
  // without these effects sends zeros once, and further plain elements send nothing. This rests on
  // uniforms keeping their values between draws.
  if (Member(self, var___gradient_alpha).Get() != Value(0) || Member(self, var___skew_x).Get() != Value(0) ||
      Member(self, var___skew_y).Get() != Value(0) || Member(self, var___flash_alpha).Get() != Value(0) ||
      Member(self, var___region_blend).Get() != Value(0)) {
    dirty = true;
    sendColour(kGradient, Member(self, var___gradient_colour).Get(), Member(self, var___gradient_alpha).Get());
    Call(self, other, fn_shader_set_uniform_f, handle(kSkew), Member(self, var___skew_x).Get(),
         Member(self, var___skew_y).Get());
    sendColour(kFlash, Member(self, var___flash_colour).Get(), Member(self, var___flash_alpha).Get());
    Call(self, other, fn_shader_set_uniform_f, handle(kRegionActive), Member(self, var___region_glyph_start).Get(),
         Member(self, var___region_glyph_end).Get());
    sendColour(kRegionColour, Member(self, var___region_colour).Get(), Member(self, var___region_blend).Get());
  } else if (EqualsTrue(dirty.Get())) {
    dirty = false;
    Call(self, other, fn_shader_set_uniform_f, handle(kGradient), 0, 0, 0, 0);
    Call(self, other, fn_shader_set_uniform_f, handle(kSkew), 0, 0);
    Call(self, other, fn_shader_set_uniform_f, handle(kFlash), 0, 0, 0, 0);
    Call(self, other, fn_shader_set_uniform_f, handle(kRegionActive), 0, 0);
    Call(self, other, fn_shader_set_uniform_f, handle(kRegionColour), 0, 0, 0, 0);
  }

  const Value state = Member(statics, var__zavadizi_state).Get();
  const script::Variable& desync = msdf ? var___msdf_anim_desync : var___standard_anim_desync;
  // The animation properties belong to the library and not to one element, so they are uploaded
  // when the library's flag for this shader is up, not on each draw. Clearing the flag here
  // affects this shader alone.
  if (EqualsTrue(Target(state, desync).Get())) {
    Target(state, desync) = false;
    Target(state, msdf ? var___msdf_anim_default : var___standard_anim_default) =
        Target(state, msdf ? var___msdf_anim_desync_to_default : var___standard_anim_desync_to_default).Get();
    Call(self, other, fn_shader_set_uniform_f_array, handle(kDataFields),
         Member(statics, var__anim_properties_array).Get());
  }

  const Member useBezier(statics, var__shader_set_to_use_bezier);
  // A curve is sent each time, because two texts drawn in a row may have different ones. The zeros
  // for an element without a curve go out once, after the last curve.
  if (EqualsTrue(Member(self, var___bezier_using).Get())) {
    useBezier = true;
    Call(self, other, fn_shader_set_uniform_f_array, handle(kBezier), Member(self, var___bezier_array).Get());
  } else if (EqualsTrue(useBezier.Get())) {
    useBezier = false;
    Call(self, other, fn_shader_set_uniform_f_array, handle(kBezier), Member(statics, var__null_array).Get());
  }

  // A typist overrides a manual reveal. Inside the block self is the typist, so the element is
  // taken before it. The tick runs ahead of the uniform upload, so this draw shows the state it
  // has just reached.
  if (!IsUndefined(typist)) {
    const Value element = SelfValue(self, other);
    QVL_WITH(typist) {
      const Value me = SelfValue(self, other);
      zavadizi::CallMemberWith(self, me, var___tick, element, scope);
      zavadizi::CallMember(self, me, msdf ? var___set_msdf_shader_uniforms : var___set_shader_uniforms);
    }
  } else if (!IsUndefined(Member(self, var___tw_reveal).Get())) {
    // A manual reveal goes through the typewriter uniforms with neutral values: no smoothness, no
    // start offset or rotation, and a start scale of 1. The count given to reveal travels in the
    // window array.
    Call(self, other, fn_shader_set_uniform_i, handle(kTwUseLines), 0);
    Call(self, other, fn_shader_set_uniform_i, handle(kTwMethod), 1);
    Call(self, other, fn_shader_set_uniform_i, handle(kTwCharMax), 0);
    Call(self, other, fn_shader_set_uniform_f, handle(kTwSmoothness), 0);
    Call(self, other, fn_shader_set_uniform_f, handle(kTwStartPos), 0, 0);
    Call(self, other, fn_shader_set_uniform_f, handle(kTwStartScale), 1, 1);
    Call(self, other, fn_shader_set_uniform_f, handle(kTwStartRotation), 0);
    Call(self, other, fn_shader_set_uniform_f, handle(kTwAlphaDuration), 1);
    Call(self, other, fn_shader_set_uniform_f_array, handle(kTwWindowArray),
         Member(self, var___tw_reveal_window_array).Get());
  } else {
    // Sent although the element has no reveal, because the text drawn before may have left another
    // typewriter method in the shader.
    Call(self, other, fn_shader_set_uniform_i, handle(kTwMethod), 0);
  }

  if (msdf) {
    Call(self, other, fn_shader_set_uniform_f, handle(kShadowOffsetAndSoftness),
         Member(self, var___msdf_shadow_xoffset).Get(), Member(self, var___msdf_shadow_yoffset).Get(),
         Member(self, var___msdf_shadow_softness).Get());
    sendColour(kShadowColour, Member(self, var___msdf_shadow_colour).Get(), Member(self, var___msdf_shadow_alpha).Get());
    // The border has no alpha setting, so its colour goes out as three values and not through
    // sendColour, which sends four.
    const auto [r, g, b] = colour(Member(self, var___msdf_border_colour).Get());
    Call(self, other, fn_shader_set_uniform_f, handle(kBorderColour), r, g, b);
    Call(self, other, fn_shader_set_uniform_f, handle(kBorderThickness), Member(self, var___msdf_border_thickness).Get());
    // The output size is that of the surface being drawn to. A negative target means none is set,
    // and the window's size is used.
    const Value surface = Call(self, other, fn_surface_get_target);
    if (surface >= Value(0))
      Call(self, other, fn_shader_set_uniform_f, handle(kOutputSize), Call(self, other, fn_surface_get_width, surface),
           Call(self, other, fn_surface_get_height, surface));
    else
      Call(self, other, fn_shader_set_uniform_f, handle(kOutputSize), Call(self, other, fn_window_get_width),
           Call(self, other, fn_window_get_height));
  }
  Call(self, other, fn_shader_reset);
}

// draw calls this when the model uses a standard font. The method's entry holds the standard
// shader's handles and flags, so it has to stay an ELEMENT_METHOD.
ELEMENT_METHOD(__set_standard_uniforms) {
  QVL_FRAME;
  SetUniforms(self, other, entry___set_standard_uniforms, false, argc, argv);
  return result;
}

// The same steps for the MSDF shader, with an entry of its own and five more uniforms. Handing
// over the other method's entry would mix the handles of two shaders.
ELEMENT_METHOD(__set_msdf_uniforms) {
  QVL_FRAME;
  SetUniforms(self, other, entry___set_msdf_uniforms, true, argc, argv);
  return result;
}

// The shadow is sent as uniforms at the next draw, so no model, matrix or box is invalidated. An
// alpha above 0 also makes draw ask for the double draw.
PLAIN_METHOD(msdf_shadow) {
  QVL_FRAME;
  Value softness = Arg(argc, argv, 4);
  // A softness left out becomes 1, while a negative one is raised to 0 further down: -3 is stored
  // as 0.
  if (IsUndefined(softness)) softness = 1;
  Member(self, var___msdf_shadow_colour) = Arg(argc, argv, 0);
  Member(self, var___msdf_shadow_alpha) = Arg(argc, argv, 1);
  Member(self, var___msdf_shadow_xoffset) = Arg(argc, argv, 2);
  Member(self, var___msdf_shadow_yoffset) = Arg(argc, argv, 3);
  Member(self, var___msdf_shadow_softness) = Call(self, other, fn_max, 0, softness);
  return script::Return(result, SelfValue(self, other));
}

// Both values are stored as given and read at the next draw. A thickness above 0 triggers the
// double draw, as a visible shadow does.
PLAIN_METHOD(msdf_border) {
  QVL_FRAME;
  Member(self, var___msdf_border_colour) = Arg(argc, argv, 0);
  Member(self, var___msdf_border_thickness) = Arg(argc, argv, 1);
  return script::Return(result, SelfValue(self, other));
}

// This value is no uniform in SetUniforms: draw hands it to the model's submit.
PLAIN_METHOD(msdf_feather) {
  QVL_FRAME;
  Member(self, var___msdf_feather_thickness) = Arg(argc, argv, 0);
  return script::Return(result, SelfValue(self, other));
}

// ---- bounding box and size queries ----

PLAIN_METHOD(__update_bbox_matrix) {
  QVL_FRAME;
  // Measures the current page and stores the raw size, the upright box relative to the draw
  // position and the four transformed corners. The getters call this first, so they answer for the
  // current settings without a draw in between. While the stored box is valid it returns early.
  const Value element = SelfValue(self, other);
  // Has to run before the box flag is tested, since a changed scale factor raises that flag.
  zavadizi::CallMember(self, element, var___update_scale_to_box_scale);
  // A layout setting changed since the model was last fetched (font, scale, line height, spacing,
  // ...) changes the box too: the model is fetched again and the box measured afresh, rather than
  // the box of the previous layout answered until the next draw.
  if (EqualsTrue(Member(self, var___model_cache_name_dirty).Get())) Member(self, var___bbox_dirty) = true;
  if (!EqualsTrue(Member(self, var___bbox_dirty).Get())) return result;
  Member(self, var___bbox_dirty) = false;
  const Value model = zavadizi::CallMemberWith(self, element, var___get_model, true);
  const Value originX = Member(self, var___origin_x).Get(), originY = Member(self, var___origin_y).Get();
  // An empty text or a flushed element has nothing to measure, so its edges and corners collapse
  // to 0, the draw position itself.
  if (!Call(self, other, fn_is_struct, model).Bool()) {
    Member(self, var___bbox_matrix) = Call(self, other, fn_matrix_build, -originX, -originY, 0, 0, 0, 0, 1, 1, 1);
    for (const script::Variable* v :
         {&var___bbox_aabb_left, &var___bbox_aabb_top, &var___bbox_aabb_right, &var___bbox_aabb_bottom,
          &var___bbox_obb_x0, &var___bbox_obb_y0, &var___bbox_obb_x1, &var___bbox_obb_y1, &var___bbox_obb_x2,
          &var___bbox_obb_y2, &var___bbox_obb_x3, &var___bbox_obb_y3})
      Member(self, *v) = 0;
    return result;
  }
  // The same factors as in __update_matrix. x and y are left out of the box, so one measurement
  // serves draws at different positions.
  const Value boxAndFit = Member(self, var___scale_to_box_scale).Get() * Target(model, var___fit_scale).Get();
  const Value xScale = boxAndFit * Member(self, var___post_xscale).Get();
  const Value yScale = boxAndFit * Member(self, var___post_yscale).Get();
  const Value angle = Member(self, var___post_angle).Get();
  // The page and the paddings go into the measurement, which is why the page and padding methods
  // raise the box flag.
  const Value box = zavadizi::CallMemberWith(self, model, var___get_bbox, Member(self, var___page).Get(),
                                             Member(self, var___padding_l).Get(), Member(self, var___padding_t).Get(),
                                             Member(self, var___padding_r).Get(), Member(self, var___padding_b).Get());
  const Value left = Target(box, var_left).Get(), top = Target(box, var_top).Get();
  const Value right = Target(box, var_right).Get(), bottom = Target(box, var_bottom).Get();
  // Edges are inclusive, hence the added 1: left 0 and right 99 make a width of 100.
  Member(self, var___bbox_raw_width) = Value(1) + right - left;
  Member(self, var___bbox_raw_height) = Value(1) + bottom - top;
  // Without scale and rotation the origin is simply subtracted and the corners fall on the edges,
  // so no point has to go through a matrix.
  if (xScale == Value(1) && yScale == Value(1) && angle == Value(0)) {
    Member(self, var___bbox_matrix) = Call(self, other, fn_matrix_build, -originX, -originY, 0, 0, 0, 0, 1, 1, 1);
    Member(self, var___bbox_aabb_left) = left - originX;
    Member(self, var___bbox_aabb_top) = top - originY;
    Member(self, var___bbox_aabb_right) = right - originX;
    Member(self, var___bbox_aabb_bottom) = bottom - originY;
    Member(self, var___bbox_obb_x0) = Member(self, var___bbox_aabb_left).Get();
    Member(self, var___bbox_obb_y0) = Member(self, var___bbox_aabb_top).Get();
    Member(self, var___bbox_obb_x1) = Member(self, var___bbox_aabb_right).Get();
    Member(self, var___bbox_obb_y1) = Member(self, var___bbox_aabb_top).Get();
    Member(self, var___bbox_obb_x2) = Member(self, var___bbox_aabb_left).Get();
    Member(self, var___bbox_obb_y2) = Member(self, var___bbox_aabb_bottom).Get();
    Member(self, var___bbox_obb_x3) = Member(self, var___bbox_aabb_right).Get();
    Member(self, var___bbox_obb_y3) = Member(self, var___bbox_aabb_bottom).Get();
  } else {
    const Value scaleMatrix = Call(self, other, fn_matrix_build, 0, 0, 0, 0, 0, 0, xScale, yScale, 1);
    const Value rotation = Call(self, other, fn_matrix_build, 0, 0, 0, 0, 0, angle, 1, 1, 1);
    const Value translation = Call(self, other, fn_matrix_build, -originX, -originY, 0, 0, 0, 0, 1, 1, 1);
    // Origin first, then scale, then rotation, in the same order as the draw matrix. The box
    // therefore turns about the same point as the text.
    Member(self, var___bbox_matrix) =
        Call(self, other, fn_matrix_multiply, translation, Call(self, other, fn_matrix_multiply, scaleMatrix, rotation));
    const Value matrix = Member(self, var___bbox_matrix).Get();
    const script::Variable* xs[] = {&var___bbox_obb_x0, &var___bbox_obb_x1, &var___bbox_obb_x2, &var___bbox_obb_x3};
    const script::Variable* ys[] = {&var___bbox_obb_y0, &var___bbox_obb_y1, &var___bbox_obb_y2, &var___bbox_obb_y3};
    const Value cornerX[] = {left, right, left, right};
    const Value cornerY[] = {top, top, bottom, bottom};
    // With x scale 2, no angle, origin 50 and edges 0 and 99, the corners lie at -100 and 98. The
    // width worked out at the end is then 1 + 98 + 100 = 199.
    for (int32_t n = 0; n < 4; ++n) {
      Value v = Call(self, other, fn_matrix_transform_vertex, matrix, cornerX[n], cornerY[n], 0);
      Member(self, *xs[n]) = At(v, 0).Get();
      Member(self, *ys[n]) = At(v, 1).Get();
    }
    auto corner = [&](const script::Variable* const* vars, int32_t n) { return Member(self, *vars[n]).Get(); };
    // After a rotation a different corner may be the outermost one, so the upright box is taken
    // from the minimum and maximum of the four.
    Member(self, var___bbox_aabb_left) =
        Call(self, other, fn_min, corner(xs, 0), corner(xs, 1), corner(xs, 2), corner(xs, 3));
    Member(self, var___bbox_aabb_top) = Call(self, other, fn_min, corner(ys, 0), corner(ys, 1), corner(ys, 2), corner(ys, 3));
    Member(self, var___bbox_aabb_right) =
        Call(self, other, fn_max, corner(xs, 0), corner(xs, 1), corner(xs, 2), corner(xs, 3));
    Member(self, var___bbox_aabb_bottom) =
        Call(self, other, fn_max, corner(ys, 0), corner(ys, 1), corner(ys, 2), corner(ys, 3));
  }
  Member(self, var___bbox_aabb_width) =
      Value(1) + Member(self, var___bbox_aabb_right).Get() - Member(self, var___bbox_aabb_left).Get();
  Member(self, var___bbox_aabb_height) =
      Value(1) + Member(self, var___bbox_aabb_bottom).Get() - Member(self, var___bbox_aabb_top).Get();
  return result;
}

// An edge getter: the box brought up to date, then the member plus the offset (undefined counts as 0).
RValue* Edge(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, RValue** argv,
             const script::Variable& member) {
  Value offset = Arg(argc, argv, 0);
  if (IsUndefined(offset)) offset = 0;
  zavadizi::CallMember(self, SelfValue(self, other), var___update_bbox_matrix);
  return script::Return(result, Member(self, member).Get() + offset);
}

// The edge getters share Edge and differ in the member they read. With a left edge of -100,
// get_left(300) answers 200 and get_left() answers -100.
PLAIN_METHOD(get_left) {
  QVL_FRAME;
  return Edge(self, other, result, argc, argv, var___bbox_aabb_left);
}
PLAIN_METHOD(get_top) {
  QVL_FRAME;
  return Edge(self, other, result, argc, argv, var___bbox_aabb_top);
}
PLAIN_METHOD(get_right) {
  QVL_FRAME;
  return Edge(self, other, result, argc, argv, var___bbox_aabb_right);
}
PLAIN_METHOD(get_bottom) {
  QVL_FRAME;
  return Edge(self, other, result, argc, argv, var___bbox_aabb_bottom);
}

// Answers the raw width of the page, before box scale, fit, transform and rotation. get_bbox gives
// the width after them.
PLAIN_METHOD(get_width) {
  QVL_FRAME;
  zavadizi::CallMember(self, SelfValue(self, other), var___update_bbox_matrix);
  return script::Return(result, Member(self, var___bbox_raw_width).Get());
}

// The height counterpart of get_width and likewise unscaled: transform(2) leaves the answer as it
// was.
PLAIN_METHOD(get_height) {
  QVL_FRAME;
  zavadizi::CallMember(self, SelfValue(self, other), var___update_bbox_matrix);
  return script::Return(result, Member(self, var___bbox_raw_height).Get());
}

// Builds a new struct on each call, so a caller may change the one it got. x and y left out count
// as 0, which gives the box relative to the draw position. The corners x0 to y3 follow the
// rotation, while left to bottom are the upright box around them.
PLAIN_METHOD(get_bbox) {
  QVL_FRAME;
  Value x = Arg(argc, argv, 0);
  Value y = Arg(argc, argv, 1);
  if (IsUndefined(x)) x = 0;
  if (IsUndefined(y)) y = 0;
  zavadizi::CallMember(self, SelfValue(self, other), var___update_bbox_matrix);
  const Value box = script::NewStruct();
  Target(box, var_x) = x;
  Target(box, var_y) = y;
  Target(box, var_left) = x + Member(self, var___bbox_aabb_left).Get();
  Target(box, var_top) = y + Member(self, var___bbox_aabb_top).Get();
  Target(box, var_right) = x + Member(self, var___bbox_aabb_right).Get();
  Target(box, var_bottom) = y + Member(self, var___bbox_aabb_bottom).Get();
  Target(box, var_width) = Member(self, var___bbox_aabb_width).Get();
  Target(box, var_height) = Member(self, var___bbox_aabb_height).Get();
  Target(box, var_x0) = x + Member(self, var___bbox_obb_x0).Get();
  Target(box, var_y0) = y + Member(self, var___bbox_obb_y0).Get();
  Target(box, var_x1) = x + Member(self, var___bbox_obb_x1).Get();
  Target(box, var_y1) = y + Member(self, var___bbox_obb_y1).Get();
  Target(box, var_x2) = x + Member(self, var___bbox_obb_x2).Get();
  Target(box, var_y2) = y + Member(self, var___bbox_obb_y2).Get();
  Target(box, var_x3) = x + Member(self, var___bbox_obb_x3).Get();
  Target(box, var_y3) = y + Member(self, var___bbox_obb_y3).Get();
  return script::Return(result, box);
}

// A page query's page index: the argument when one was passed and it is not undefined, else __page.
Value PageArgument(TdObjectBase* self, int32_t argc, RValue** argv) {
  if (argc > 0 && !IsUndefined(Arg(argc, argv, 0))) return Arg(argc, argv, 0);
  return Member(self, var___page).Get();
}

// Builds the model if need be, so it can be asked before the first draw. Without a model the
// answer is 0.
PLAIN_METHOD(get_glyph_count) {
  QVL_FRAME;
  const Value page = PageArgument(self, argc, argv);
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, 0);
  return script::Return(result, zavadizi::CallMemberWith(self, model, var___get_glyph_count, page));
}

// Takes the same route as get_glyph_count, with the same answer of 0 when there is no model.
PLAIN_METHOD(get_line_count) {
  QVL_FRAME;
  const Value page = PageArgument(self, argc, argv);
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, 0);
  return script::Return(result, zavadizi::CallMemberWith(self, model, var___get_line_count, page));
}

// ---- pages and content ----

PLAIN_METHOD(page) {
  QVL_FRAME;
  // Keeps the page within the live model's range. With three pages, 5 is stored as 2 and -1 as 0,
  // both with a trace warning. The model is looked up and not built, and while none is live the
  // page becomes 0.
  const Value& p = Arg(argc, argv, 0);
  const Value old = Member(self, var___page).Get();
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, false);
  if (Call(self, other, fn_is_struct, model).Bool()) {
    // is_numeric guards both comparisons, so a value that is no number skips the two range checks
    // and is stored as given.
    if (Call(self, other, fn_is_numeric, p).Bool() && p < Value(0)) {
      CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Cannot set a text element's page to less than 0");
      Member(self, var___page) = 0;
    } else if (Call(self, other, fn_is_numeric, p).Bool() &&
               p > zavadizi::CallMember(self, model, var___get_page_count) - Value(1)) {
      Member(self, var___page) = zavadizi::CallMember(self, model, var___get_page_count) - Value(1);
      CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Page ", p, " is too big. Valid pages are from 0 to ",
                 Member(self, var___page).Get(), " (pages are 0-indexed)");
    } else {
      Member(self, var___page) = p;
    }
  } else {
    Member(self, var___page) = 0;
  }
  // Pages can differ in size, so the box is measured again. The page is not part of the model
  // name, so the model stays.
  if (Member(self, var___page).Get() != old) Member(self, var___bbox_dirty) = true;
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(get_page) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___page).Get());
}

PLAIN_METHOD(get_pages) {
  QVL_FRAME;
  CallScript(qvl_Script___zavadizi_error, self, other, ".get_pages() has been replaced by .get_page_count()");
  return result;
}

// Page indexes run from 0 to this count minus 1, which is the limit that page enforces. Without a
// model the count is 0.
PLAIN_METHOD(get_page_count) {
  QVL_FRAME;
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, 0);
  return script::Return(result, zavadizi::CallMember(self, model, var___get_page_count));
}

// Compares the page index with the count minus 1. Without a model the count is 0, and page 0 still
// passes, since 0 is at least -1.
PLAIN_METHOD(on_last_page) {
  QVL_FRAME;
  const Value element = SelfValue(self, other);
  const Value count = zavadizi::CallMember(self, element, var_get_page_count);
  const Value page = zavadizi::CallMember(self, element, var_get_page);
  return script::Return(result, Call(self, other, fn_is_numeric, page).Bool() && page >= count - Value(1));
}

// An element without a model, so a flushed or empty one, counts as not wrapped.
PLAIN_METHOD(get_wrapped) {
  QVL_FRAME;
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, false);
  return script::Return(result, zavadizi::CallMember(self, model, var___get_wrapped));
}

PLAIN_METHOD(get_text) {
  QVL_FRAME;
  const Value page = PageArgument(self, argc, argv);
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, 0);
  return script::Return(result, zavadizi::CallMemberWith(self, model, var___get_text, page));
}

// The page is the second argument here, so PageArgument, which reads the first, cannot be used.
PLAIN_METHOD(get_glyph_data) {
  QVL_FRAME;
  const Value& glyph = Arg(argc, argv, 0);
  const Value page = argc > 1 && !IsUndefined(Arg(argc, argv, 1)) ? Arg(argc, argv, 1) : Member(self, var___page).Get();
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, 0);
  return script::Return(result, zavadizi::CallMemberWith(self, model, var___get_glyph_data, glyph, page));
}

// ---- animation settings ----

PLAIN_METHOD(animation_speed) {
  QVL_FRAME;
  // A factor on the clock step in draw: 2 doubles the step and 0 stops the clock. The time reached
  // so far is kept, so a change causes no jump.
  Member(self, var___animation_speed) = Arg(argc, argv, 0);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(get_animation_speed) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___animation_speed).Get());
}

PLAIN_METHOD(is_animated) {
  QVL_FRAME;
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, false);
  return script::Return(result, Target(model, var___has_animation).Get());
}

// The retired animation methods: one library error each, naming what replaced them.
#define RETIRED_METHOD(name, message)                                 \
  PLAIN_METHOD(name) {                                                \
    QVL_FRAME;                                                        \
    CallScript(qvl_Script___zavadizi_error, self, other, message);    \
    return result;                                                    \
  }
RETIRED_METHOD(animation_tick_speed, ".animation_tick_speed() has been replaced by .animation_speed()")
RETIRED_METHOD(animation_sync,
               ".animation_sync() has been removed\nPlease get in touch if this feature is essential for your project")
RETIRED_METHOD(animation_wave, ".animation_wave() has been replaced by zavadizi_anim_wave()")
RETIRED_METHOD(animation_shake, ".animation_shake() has been replaced by zavadizi_anim_shake()")
RETIRED_METHOD(animation_rainbow, ".animation_rainbow() has been replaced by zavadizi_anim_rainbow()")
RETIRED_METHOD(animation_wobble, ".animation_wobble() has been replaced by zavadizi_anim_wobble()")
RETIRED_METHOD(animation_pulse, ".animation_pulse() has been replaced by zavadizi_anim_pulse()")
RETIRED_METHOD(animation_wheel, ".animation_wheel() has been replaced by zavadizi_anim_wheel()")
RETIRED_METHOD(animation_cycle, ".animation_cycle() has been replaced by zavadizi_anim_cycle()")
RETIRED_METHOD(animation_jitter, ".animation_jitter() has been replaced by zavadizi_anim_jitter()")
RETIRED_METHOD(animation_blink, ".animation_blink() has been replaced by zavadizi_anim_blink()")
#undef RETIRED_METHOD

// ---- bezier curve ----

PLAIN_METHOD(bezier) {
  QVL_FRAME;
  // Takes either no arguments, which gives a curve of six zeros, or eight: four points as pairs of
  // x and y. Another count raises an error and leaves the stored curve alone.
  Value curve;
  if (argc <= 0) {
    curve = Call(self, other, fn_array_create, 6, 0);
  } else if (argc == 8) {
    Value p[8];
    for (int32_t k = 0; k < 8; ++k) p[k] = Arg(argc, argv, k);
    bool numeric = true;
    // One value that is no number zeroes all eight, so the curve becomes six zeros and not a mix
    // of given and replaced coordinates.
    for (int32_t k = 0; k < 8 && numeric; ++k) numeric = Call(self, other, fn_is_numeric, p[k]).Bool();
    if (!numeric) {
      CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! One or more Bezier parameters were not numeric (",
                 p[0], ", ", p[1], ", ", p[2], ", ", p[3], ", ", p[4], ", ", p[5], ", ", p[6], ", ", p[7], ")");
      for (Value& v : p) v = 0;
    }
    // The first point becomes the zero point, and the other three are kept as offsets from it, so
    // shifting the whole curve changes nothing. The points 10,20 30,20 50,40 70,40 give 20, 0, 40,
    // 20, 60, 20.
    curve = zavadizi::EmptyArray();
    At(curve, 0) = p[2] - p[0];
    At(curve, 1) = p[3] - p[1];
    At(curve, 2) = p[4] - p[0];
    At(curve, 3) = p[5] - p[1];
    At(curve, 4) = p[6] - p[0];
    At(curve, 5) = p[7] - p[1];
  } else {
    CallScript(qvl_Script___zavadizi_error, self, other, "Wrong number of arguments (", Value(double(argc)),
               ") provided\nExpecting 0 or 8");
    return script::Return(result, SelfValue(self, other));
  }
  // Compared by content, since a new array is made on each call. The curve is part of the model
  // name, so repeating an equal one keeps the model.
  if (!Call(self, other, fn_array_equals, Member(self, var___bezier_array).Get(), curve).Bool()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___bezier_array) = curve;
    Member(self, var___bezier_using) = true;
  }
  return script::Return(result, SelfValue(self, other));
}

// ---- templates, overwrite and the other model settings ----

PLAIN_METHOD(template) {
  QVL_FRAME;
  // Runs a function, or an array of them in order, as methods of this element, so a template can
  // call the setters. changeOnly is true unless given and skips the run when the same template is
  // already stored, which lets a game make this call each frame.
  const Value& chosen = Arg(argc, argv, 0);
  Value changeOnly = Arg(argc, argv, 1);
  if (IsUndefined(changeOnly)) changeOnly = true;
  const Value element = SelfValue(self, other);
  if (Call(self, other, fn_is_array, chosen).Bool()) {
    const Value stored = Member(self, var___template).Get();
    if (changeOnly.Bool() && Call(self, other, fn_is_array, stored).Bool() &&
        Call(self, other, fn_array_equals, stored, chosen).Bool())
      return script::Return(result, element);
    const Value length = Call(self, other, fn_array_length, chosen);
    if (changeOnly.Bool()) {
      // The array is copied so that a later edit to the caller's array shows up as a difference.
      // If the same array were kept, it would be compared with itself.
      const Value copy = Call(self, other, fn_array_create, length);
      Call(self, other, fn_array_copy, copy, 0, chosen, 0, length);
      Member(self, var___template) = copy;
    } else {
      Member(self, var___template) = chosen;
    }
    Value entries = chosen;
    // Binding an entry to the element before calling it makes the element self inside the
    // template.
    for (int32_t i = 0; i < length.ToInt32(); ++i)
      script::CallValue(self, self, Call(self, other, fn_method, element, At(entries, i).Get()));
  } else {
    const Value stored = Member(self, var___template).Get();
    // A stored array is ruled out before the values are compared, so going from an array of
    // templates to a single function counts as a change.
    if (changeOnly.Bool() && !Call(self, other, fn_is_array, stored).Bool() && stored == chosen)
      return script::Return(result, element);
    Member(self, var___template) = chosen;
    script::CallValue(self, self, Call(self, other, fn_method, element, chosen));
  }
  return script::Return(result, element);
}

// The value affects how the model is built and is part of its name. The flag goes up on a real
// change only, so repeating the call each frame costs one comparison.
PLAIN_METHOD(ignore_command_tags) {
  QVL_FRAME;
  const Value& state = Arg(argc, argv, 0);
  if (state != Member(self, var___ignore_command_tags).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___ignore_command_tags) = state;
  }
  return script::Return(result, SelfValue(self, other));
}

// Works as ignore_command_tags does: an equal value changes nothing, and a new one leads to
// another model at the next fetch.
PLAIN_METHOD(randomize_animation) {
  QVL_FRAME;
  const Value& state = Arg(argc, argv, 0);
  if (state != Member(self, var___randomize_animation).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___randomize_animation) = state;
  }
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(z) {
  QVL_FRAME;
  Member(self, var___z) = Arg(argc, argv, 0);
  // The matrix carries z: it is rebuilt at the next draw, so the text is drawn where get_z says.
  Raise(self, var___matrix_dirty);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(get_z) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___z).Get());
}

// Gives this element another text, and another id if one is passed, by moving it to a new cache
// key. When the key comes out the same, nothing is flushed and the model is kept.
PLAIN_METHOD(overwrite) {
  QVL_FRAME;
  const Value& text = Arg(argc, argv, 0);
  Value uniqueId = Arg(argc, argv, 1);
  if (IsUndefined(uniqueId)) uniqueId = Member(self, var___unique_id).Get();
  Member(self, var___text) = text;
  Member(self, var___unique_id) = uniqueId;
  const Value name = CacheKey(self, other, Member(self, var___text).Get(), uniqueId);
  const Value element = SelfValue(self, other);
  if (Member(self, var___cache_name).Get() == name) return script::Return(result, element);
  // flush works from __cache_name, so it has to run while that member still holds the old key. It
  // leaves __flushed true, which the next line undoes because the element goes on living under the
  // new key.
  zavadizi::CallMember(self, element, var_flush);
  Member(self, var___flushed) = false;
  Raise(self, var___model_cache_name_dirty);
  Member(self, var___cache_name) = name;
  const Value dict = Member(self, var___ecache_dict).Get();
  const Value weak = Call(self, other, fn_ds_map_find_value, dict, name);
  // This element has no entry of its own at this point, so a live holder of the new key is another
  // element. It is flushed so that one key has one owner.
  if (!IsUndefined(weak) && WeakRefAlive(self, other, weak)) {
    const Value holder = Target(weak, var_ref).Get();
    if (!EqualsTrue(Target(holder, var___flushed).Get())) {
      CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Flushing element \"", name,
                 "\" due to cache name collision (try choosing a different unique ID)");
      zavadizi::CallMember(self, holder, var_flush);
    }
  }
  // Registers the element as the constructor does. Setting the key replaces whatever entry was
  // left under it, such as a reference to a collected element.
  Call(self, other, fn_ds_map_set, dict, name, Call(self, other, fn_weak_ref_create, element));
  Call(self, other, fn_array_push, Member(self, var___ecache_array).Get(), element);
  Call(self, other, fn_array_push, Member(self, var___ecache_name_array).Get(), name);
  return script::Return(result, element);
}

// ---- regions and the debug box ----

// The region records of the element's current page, or undefined when the element has no model or the
// model has no such page (nothing to detect or activate).
Value RegionArray(TdObjectBase* self, TdObjectBase* other, const Value& model) {
  if (!Call(self, other, fn_is_struct, model).Bool()) return Value::Undefined();
  Value pages = Target(model, var___pages_array).Get();
  const Value page = Member(self, var___page).Get();
  if (!(page >= Value(0)) || !(page < Call(self, other, fn_array_length, pages))) return Value::Undefined();
  return Target(At(pages, page.ToInt32()).Get(), var___region_array).Get();
}

// Finds the region under a point for a text drawn at elementX and elementY. The point is taken
// back through the inverse matrix into the model's coordinates, so the box tests need not deal
// with scale or rotation. Answers the region's name, or undefined when nothing is hit.
PLAIN_METHOD(region_detect) {
  QVL_FRAME;
  const Value& elementX = Arg(argc, argv, 0);
  const Value& elementY = Arg(argc, argv, 1);
  const Value& pointX = Arg(argc, argv, 2);
  const Value& pointY = Arg(argc, argv, 3);
  const Value element = SelfValue(self, other);
  const Value model = zavadizi::CallMemberWith(self, element, var___get_model, true);
  Value regions = RegionArray(self, other, model);
  if (IsUndefined(regions)) return script::Return(result, Value::Undefined());
  // This comes before the inverse is looked at, because a rebuilt matrix resets the stored inverse
  // to undefined.
  const Value matrix = zavadizi::CallMemberWith(self, element, var___update_matrix, model, elementX, elementY);
  if (IsUndefined(Member(self, var___matrix_inverse).Get()))
    Member(self, var___matrix_inverse) = CallScript(
        qvl_Script___zavadizi_matrix_inverse, self, other,
        Call(self, other, fn_matrix_multiply, matrix, Call(self, other, fn_matrix_get, matrix_world)));
  Value mapped = Call(self, other, fn_matrix_transform_vertex, Member(self, var___matrix_inverse).Get(), pointX, pointY, 0);
  const Value x = At(mapped, 0).Get(), y = At(mapped, 1).Get();
  Value found = Value::Undefined();
  // Runs from the last region to the first, so the later one is found where two overlap. A region
  // may have several boxes, and a hit in one of them is enough.
  for (int32_t r = Call(self, other, fn_array_length, regions).ToInt32() - 1; r >= 0; --r) {
    const Value record = At(regions, r).Get();
    Value boxes = Target(record, var___bbox_array).Get();
    const int32_t count = Call(self, other, fn_array_length, boxes).ToInt32();
    for (int32_t b = 0; b < count; ++b) {
      const Value box = At(boxes, b).Get();
      // The edges count as inside: a box from 10 to 20 contains both x 10 and x 20.
      if (x >= Target(box, var___x1).Get() && y >= Target(box, var___y1).Get() && x <= Target(box, var___x2).Get() &&
          y <= Target(box, var___y2).Get()) {
        found = Target(record, var___name).Get();
        break;
      }
    }
    if (!IsUndefined(found)) break;
  }
  return script::Return(result, found);
}

// Highlights a named region of the current page by storing its glyph range with the colour and
// blend, which SetUniforms sends at the next draw. A name that is no string clears the highlight.
// An unknown name raises an error and leaves the earlier highlight as it was.
PLAIN_METHOD(region_set_active) {
  QVL_FRAME;
  const Value& name = Arg(argc, argv, 0);
  const Value& colour = Arg(argc, argv, 1);
  const Value& blend = Arg(argc, argv, 2);
  if (!Call(self, other, fn_is_string, name).Bool()) {
    Member(self, var___region_active) = Value::Undefined();
    Member(self, var___region_glyph_start) = 0;
    Member(self, var___region_glyph_end) = 0;
    Member(self, var___region_colour) = 0;
    // A blend of 0 takes the region out of the effect test in SetUniforms, so the shader's region
    // values go back to zero when no other effect is in use.
    Member(self, var___region_blend) = 0;
    return result;
  }
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  Value regions = RegionArray(self, other, model);
  if (IsUndefined(regions)) return result;
  const int32_t count = Call(self, other, fn_array_length, regions).ToInt32();
  // The first record with the name is used, so of two regions with one name the earlier is
  // highlighted.
  for (int32_t r = 0; r < count; ++r) {
    const Value record = At(regions, r).Get();
    if (Target(record, var___name).Get() == name) {
      Member(self, var___region_active) = name;
      Member(self, var___region_glyph_start) = Target(record, var___start_glyph).Get();
      Member(self, var___region_glyph_end) = Target(record, var___end_glyph).Get();
      Member(self, var___region_colour) = colour;
      Member(self, var___region_blend) = blend;
      return result;
    }
  }
  CallScript(qvl_Script___zavadizi_error, self, other, "Region \"", name, "\" not found");
  return result;
}

PLAIN_METHOD(region_get_active) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___region_active).Get());
}

// Outlines the wrapping limits as they lie around x and y, not the measured box of the text. With
// a width of 200 and centred text, an x of 300 gives an outline from 200 to 400.
PLAIN_METHOD(debug_draw_bbox) {
  QVL_FRAME;
  Value x = Arg(argc, argv, 0);
  Value y = Arg(argc, argv, 1);
  // The game's draw colour is saved here and put back at the end, so the red does not reach later
  // drawing.
  const Value colour = Call(self, other, fn_draw_get_colour);
  Call(self, other, fn_draw_set_colour, c_red);
  const Value width = Member(self, var___wrap_max_width).Get(), height = Member(self, var___wrap_max_height).Get();
  const Value halign = Member(self, var___starting_halign).Get(), valign = Member(self, var___starting_valign).Get();
  // Alignment 1 is centred and 2 is flush with the far side. Other values, such as the pinned and
  // justified ones from 3 to 6, leave the left edge at x.
  if (halign == Value(1))
    x -= width / Value(2);
  else if (halign == Value(2))
    x -= width;
  if (valign == Value(1))
    y -= height / Value(2);
  else if (valign == Value(2))
    y -= height;
  Call(self, other, fn_draw_rectangle, x, y, x + width, y + height, true);
  // A second outline one pixel inside the first makes the line thicker.
  Call(self, other, fn_draw_rectangle, x + Value(1), y + Value(1), x + width - Value(1), y + height - Value(1), true);
  Call(self, other, fn_draw_set_colour, colour);
  return script::Return(result, SelfValue(self, other));
}

// Gives the box of the part revealed so far, in the same form as get_bbox. With neither a typist
// nor a manual reveal nothing is held back, so get_bbox answers directly.
PLAIN_METHOD(get_bbox_revealed) {
  QVL_FRAME;
  const Value& x = Arg(argc, argv, 0);
  const Value& y = Arg(argc, argv, 1);
  const Value& typist = Arg(argc, argv, 2);
  const Value element = SelfValue(self, other);
  if (IsUndefined(typist) && IsUndefined(Member(self, var___tw_reveal).Get()))
    return script::Return(result, zavadizi::CallMemberWith(self, element, var_get_bbox, x, y));
  const Value model = zavadizi::CallMemberWith(self, element, var___get_model, true);
  const Value box = script::NewStruct();
  if (!Call(self, other, fn_is_struct, model).Bool()) {
    // Without a model the box shrinks to the draw position. Its size is 1 and not 0, in keeping
    // with the inclusive edges: 1 + x - x.
    Target(box, var_left) = x;
    Target(box, var_top) = y;
    Target(box, var_right) = x;
    Target(box, var_bottom) = y;
    Target(box, var_width) = 1;
    Target(box, var_height) = 1;
    for (const script::Variable* v : {&var_x0, &var_x1, &var_x2, &var_x3}) Target(box, *v) = x;
    for (const script::Variable* v : {&var_y0, &var_y1, &var_y2, &var_y3}) Target(box, *v) = y;
    return script::Return(result, box);
  }
  // The manual count is the default, and a typist's count replaces it, the same precedence as in
  // SetUniforms.
  Value count = Member(self, var___tw_reveal).Get();
  if (!IsUndefined(typist)) {
    Value window = Target(typist, var___window_array).Get();
    count = At(window, Target(typist, var___window_index).Get().ToInt32()).Get();
  }
  // In this configuration the model's revealed box is its configuration error.
  const Value revealed = zavadizi::CallMemberWith(
      self, model, var___get_bbox_revealed, Member(self, var___page).Get(), 0, count, Member(self, var___padding_l).Get(),
      Member(self, var___padding_t).Get(), Member(self, var___padding_r).Get(), Member(self, var___padding_b).Get());
  // Brings the box scale and __bbox_matrix up to date before they are used: the factor decides
  // which branch runs, and the matrix places the corners.
  zavadizi::CallMember(self, element, var___update_bbox_matrix);
  const Value boxAndFit = Member(self, var___scale_to_box_scale).Get() * Target(model, var___fit_scale).Get();
  const Value xScale = boxAndFit * Member(self, var___post_xscale).Get();
  const Value yScale = boxAndFit * Member(self, var___post_yscale).Get();
  Value left, top, right, bottom;
  Value cx[4], cy[4];
  const Value rl = Target(revealed, var_left).Get(), rt = Target(revealed, var_top).Get();
  const Value rr = Target(revealed, var_right).Get(), rb = Target(revealed, var_bottom).Get();
  // The short way for text without scale and rotation, with the draw position added at once: x
  // 300, origin 50 and a revealed edge of 10 give 260.
  if (xScale == Value(1) && yScale == Value(1) && Member(self, var___post_angle).Get() == Value(0)) {
    left = x - Member(self, var___origin_x).Get() + rl;
    top = y - Member(self, var___origin_y).Get() + rt;
    right = x - Member(self, var___origin_x).Get() + rr;
    bottom = y - Member(self, var___origin_y).Get() + rb;
    cx[0] = left, cy[0] = top, cx[1] = right, cy[1] = top, cx[2] = left, cy[2] = bottom, cx[3] = right, cy[3] = bottom;
  } else {
    const Value px[] = {rl, rr, rl, rr}, py[] = {rt, rt, rb, rb};
    // __bbox_matrix contains no draw position, so x and y are added after the transform and not
    // before it.
    for (int32_t n = 0; n < 4; ++n) {
      Value v = Call(self, other, fn_matrix_transform_vertex, Member(self, var___bbox_matrix).Get(), px[n], py[n], 0);
      cx[n] = x + At(v, 0).Get();
      cy[n] = y + At(v, 1).Get();
    }
    left = Call(self, other, fn_min, cx[0], cx[1], cx[2], cx[3]);
    top = Call(self, other, fn_min, cy[0], cy[1], cy[2], cy[3]);
    right = Call(self, other, fn_max, cx[0], cx[1], cx[2], cx[3]);
    bottom = Call(self, other, fn_max, cy[0], cy[1], cy[2], cy[3]);
  }
  Target(box, var_left) = left;
  Target(box, var_top) = top;
  Target(box, var_right) = right;
  Target(box, var_bottom) = bottom;
  Target(box, var_width) = Value(1) + right - left;
  Target(box, var_height) = Value(1) + bottom - top;
  const script::Variable* xs[] = {&var_x0, &var_x1, &var_x2, &var_x3};
  const script::Variable* ys[] = {&var_y0, &var_y1, &var_y2, &var_y3};
  for (int32_t n = 0; n < 4; ++n) {
    Target(box, *xs[n]) = cx[n];
    Target(box, *ys[n]) = cy[n];
  }
  return script::Return(result, box);
}

// ---- reveal and events ----

PLAIN_METHOD(reveal) {
  QVL_FRAME;
  // Sets how much of the text shows when no typist is passed to draw. Passing undefined turns the
  // manual reveal off again, as SetUniforms then takes its last branch.
  const Value& count = Arg(argc, argv, 0);
  if (count != Member(self, var___tw_reveal).Get()) {
    Member(self, var___tw_reveal) = count;
    // The shader gets the array and not the member, so slot 0 has to follow each change. The other
    // slots are not written here.
    Call(self, other, fn_array_set, Member(self, var___tw_reveal_window_array).Get(), 0, count);
  }
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(get_reveal) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___tw_reveal).Get());
}

// Ticks the typist ahead of a draw, with the element and scope that SetUniforms would pass, so its
// new state can be read beforehand. An argument that is no struct is passed over.
PLAIN_METHOD(pre_update_typist) {
  QVL_FRAME;
  const Value& typist = Arg(argc, argv, 0);
  const Value scope = OtherValue(self, other);
  const Value element = SelfValue(self, other);
  if (Call(self, other, fn_is_struct, typist).Bool()) {
    QVL_WITH(typist) { zavadizi::CallMemberWith(self, SelfValue(self, other), var___tick, element, scope); }
  }
  return script::Return(result, element);
}

// Looks up the events at a character position, or at a line when useLines is true. They are stored
// in a struct, whose keys are texts, so position 12 is looked up as "12". A position without
// events, or an element without a model, gives an empty array, so a caller can loop over the
// answer without testing it.
ELEMENT_METHOD(get_events) {
  QVL_FRAME;
  const Value& position = Arg(argc, argv, 0);
  Value page = Arg(argc, argv, 1);
  Value useLines = Arg(argc, argv, 2);
  if (IsUndefined(page)) page = Member(self, var___page).Get();
  if (IsUndefined(useLines)) useLines = false;
  const Value empty = Static(entry_get_events, var__empty_array, [] { return zavadizi::EmptyArray(); }).Get();
  const Value model = zavadizi::CallMemberWith(self, SelfValue(self, other), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, empty);
  Value pages = Target(model, var___pages_array).Get();
  const Value pageStruct = At(pages, page.ToInt32()).Get();
  const Value events = Target(pageStruct, useLines.Bool() ? var___line_events : var___char_events).Get();
  const Value found = Call(self, other, fn_variable_struct_get, events, Call(self, other, fn_string, position));
  if (Call(self, other, fn_is_array, found).Bool()) return script::Return(result, found);
  return script::Return(result, empty);
}

// ---- formatting (13.120) ----

PLAIN_METHOD(starting_format) {
  QVL_FRAME;
  // Sets the font and colour the text starts with, both part of the model name. undefined leaves
  // either one as it is. A font that is neither a string nor undefined raises an error and returns
  // before the colour is looked at.
  const Value& font = Arg(argc, argv, 0);
  const Value& colour = Arg(argc, argv, 1);
  if (font.Kind() == kKindString) {  // is_string(font)
    if (zavadizi::NotEqual(font, Member(self, var___starting_font).Get())) {
      Raise(self, var___model_cache_name_dirty);
      Member(self, var___starting_font) = font;
    }
  } else if (!IsUndefined(font)) {
    CallScript(qvl_Script___zavadizi_error, self, other,
               "Fonts should be specified using their name as a string\nUse <undefined> to not set a new font");
    return script::Return(result, SelfValue(self, other));
  }
  if (!IsUndefined(colour)) {
    const Value converted = CallScript(qvl_Script___zavadizi_process_colour, self, other, colour);
    // A conversion that ends in undefined or a negative number is ignored, and the colour set
    // before stays.
    if (!IsUndefined(converted) && converted >= Value(0) &&
        zavadizi::NotEqual(converted, Member(self, var___starting_colour).Get())) {
      Raise(self, var___model_cache_name_dirty);
      Member(self, var___starting_colour) = MaskedColour(self, other, converted);
    }
  }
  return script::Return(result, SelfValue(self, other));
}

// Sets both alignments, which are part of the model name. The names for pinned and justified text
// become 3 to 6, while other values pass through unchanged, so 1 and "pin_centre" are different
// settings.
PLAIN_METHOD(align) {
  QVL_FRAME;
  Value halign = Arg(argc, argv, 0);
  const Value& valign = Arg(argc, argv, 1);
  using zavadizi::EqualsText;
  if (EqualsText(halign, "pin_left"))
    halign = 3;
  else if (EqualsText(halign, "pin_centre") || EqualsText(halign, "pin_center"))
    halign = 4;
  else if (EqualsText(halign, "pin_right"))
    halign = 5;
  else if (EqualsText(halign, "fa_justify"))
    halign = 6;
  if (halign != Member(self, var___starting_halign).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___starting_halign) = halign;
  }
  if (valign != Member(self, var___starting_valign).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___starting_valign) = valign;
  }
  return script::Return(result, SelfValue(self, other));
}

// Step 1 of blend, gradient and flash: a colour name becomes its table value; false after the error.
bool ColourByName(TdObjectBase* self, TdObjectBase* other, const script::ScriptEntry& entry, Value& colour) {
  const Value table =
      Static(entry, var__colors_struct, [&] { return CallScript(qvl_Script___zavadizi_config_colours, self, other); })
          .Get();
  if (colour.Kind() != kKindString) return true;  // is_string(colour)
  // Kept apart because the lookup overwrites colour, and the error text still needs the name.
  const Value name = colour;
  colour = Call(self, other, fn_variable_struct_get, table, name);
  if (!IsUndefined(colour)) return true;
  CallScript(qvl_Script___zavadizi_error, self, other, "Colour name \"", name, "\" not recognised");
  return false;
}

// Colour and alpha are uniforms, so a change shows at the next draw and keeps the model. Either
// may be undefined to stay as it is, and an unknown colour name changes neither.
ELEMENT_METHOD(blend) {
  QVL_FRAME;
  Value colour = Arg(argc, argv, 0);
  const Value& alpha = Arg(argc, argv, 1);
  if (!ColourByName(self, other, entry_blend, colour)) return script::Return(result, SelfValue(self, other));
  // The mask drops bits above the 24 colour bits, so 0x1FF8000 is stored as 0xFF8000. The result
  // is a 64-bit integer, the form that SetUniforms can split without calling the builtins.
  if (!IsUndefined(colour)) Member(self, var___blend_colour) = MaskedColour(self, other, colour);
  if (!IsUndefined(alpha)) Member(self, var___blend_alpha) = alpha;
  return script::Return(result, SelfValue(self, other));
}

// Colour and alpha are stored together, or not at all when the colour name is unknown. An alpha of
// 0, the default, takes the gradient out of the effect test in SetUniforms.
ELEMENT_METHOD(gradient) {
  QVL_FRAME;
  Value colour = Arg(argc, argv, 0);
  if (!ColourByName(self, other, entry_gradient, colour)) return script::Return(result, SelfValue(self, other));
  Member(self, var___gradient_colour) = MaskedColour(self, other, colour);
  Member(self, var___gradient_alpha) = Arg(argc, argv, 1);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(fog) {
  QVL_FRAME;
  CallScript(qvl_Script___zavadizi_error, self, other, ".fog() has been replaced by .flash()");
  return result;
}

// Works as gradient does, on members of its own. The colour table is a static of the method's
// entry, so blend, gradient and flash hold one each.
ELEMENT_METHOD(flash) {
  QVL_FRAME;
  Value colour = Arg(argc, argv, 0);
  if (!ColourByName(self, other, entry_flash, colour)) return script::Return(result, SelfValue(self, other));
  Member(self, var___flash_colour) = MaskedColour(self, other, colour);
  Member(self, var___flash_alpha) = Arg(argc, argv, 1);
  return script::Return(result, SelfValue(self, other));
}

// Moves the point of the text that sits on the draw position. It is applied in the matrix and the
// box, so those two flags go up and the model stays.
PLAIN_METHOD(origin) {
  QVL_FRAME;
  const Value& x = Arg(argc, argv, 0);
  const Value& y = Arg(argc, argv, 1);
  if (x != Member(self, var___origin_x).Get() || y != Member(self, var___origin_y).Get()) {
    Raise(self, var___matrix_dirty);
    Raise(self, var___bbox_dirty);
    Member(self, var___origin_x) = x;
    Member(self, var___origin_y) = y;
  }
  return script::Return(result, SelfValue(self, other));
}

// Scale and rotation applied on top of the finished layout. A yscale left out follows xscale and
// an angle left out is 0, so transform(2) equals transform(2, 2, 0). The matrix and the box
// change, the model does not.
PLAIN_METHOD(transform) {
  QVL_FRAME;
  const Value& xscale = Arg(argc, argv, 0);
  Value yscale = Arg(argc, argv, 1);
  Value angle = Arg(argc, argv, 2);
  if (IsUndefined(yscale)) yscale = xscale;
  if (IsUndefined(angle)) angle = 0;
  if (xscale != Member(self, var___post_xscale).Get() || yscale != Member(self, var___post_yscale).Get() ||
      angle != Member(self, var___post_angle).Get()) {
    Raise(self, var___matrix_dirty);
    Raise(self, var___bbox_dirty);
    Member(self, var___post_xscale) = xscale;
    Member(self, var___post_yscale) = yscale;
    Member(self, var___post_angle) = angle;
  }
  return script::Return(result, SelfValue(self, other));
}

// This scale is part of the model name, so another value means another model. For a scale that
// changes frame by frame, transform works through the matrix and keeps the model.
PLAIN_METHOD(scale) {
  QVL_FRAME;
  const Value& value = Arg(argc, argv, 0);
  if (value != Member(self, var___pre_scale).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___pre_scale) = value;
  }
  return script::Return(result, SelfValue(self, other));
}

// Skew reaches the shader as a uniform and is no part of the matrix, so the measured box and the
// region test work on the text without it.
PLAIN_METHOD(skew) {
  QVL_FRAME;
  Member(self, var___skew_x) = Arg(argc, argv, 0);
  Member(self, var___skew_y) = Arg(argc, argv, 1);
  return script::Return(result, SelfValue(self, other));
}

// A value that orders against 0 as "at least 0"; undefined, strings and the like do not.
bool AtLeastZero(TdObjectBase* self, TdObjectBase* other, const Value& v) {
  // is_numeric runs first, so the comparison sees numbers only.
  return Call(self, other, fn_is_numeric, v).Bool() && v >= Value(0);
}

// Sets the box that __update_scale_to_box_scale fits the text into; 0 means no limit on that axis.
// Missing, negative and non-numeric sizes become 0 before the comparison, so
// scale_to_box(undefined, -5) on a new element changes nothing.
PLAIN_METHOD(scale_to_box) {
  QVL_FRAME;
  Value width = Arg(argc, argv, 0);
  Value height = Arg(argc, argv, 1);
  Value maximise = Arg(argc, argv, 2);
  if (IsUndefined(maximise)) maximise = false;
  if (IsUndefined(width) || !AtLeastZero(self, other, width)) width = 0;
  if (IsUndefined(height) || !AtLeastZero(self, other, height)) height = 0;
  if (width != Member(self, var___scale_to_box_width).Get() || height != Member(self, var___scale_to_box_height).Get() ||
      maximise != Member(self, var___scale_to_box_maximise).Get()) {
    Member(self, var___scale_to_box_width) = width;
    Member(self, var___scale_to_box_height) = height;
    Member(self, var___scale_to_box_maximise) = maximise;
    Raise(self, var___scale_to_box_dirty);
  }
  return script::Return(result, SelfValue(self, other));
}

// The apply rule of wrap and fit_to_box.
bool WrapApplies(TdObjectBase* self, TdObjectBase* other, const Value& width) {
  // A missing, negative or infinite width means no wrapping. A width of 0 still counts as a limit.
  return AtLeastZero(self, other, width) && !Call(self, other, fn_is_infinity, width).Bool();
}

// Turns wrapping on with paging allowed and the scale cap at 1. A height left out is stored as -1,
// the same as the constructor's default. The test covers all six wrap members, so coming from
// fit_to_box or pin_guide_width counts as a change even with the same width.
PLAIN_METHOD(wrap) {
  QVL_FRAME;
  const Value& width = Arg(argc, argv, 0);
  Value height = Arg(argc, argv, 1);
  Value perChar = Arg(argc, argv, 2);
  if (IsUndefined(height)) height = -1;
  if (IsUndefined(perChar)) perChar = false;
  if (!EqualsTrue(Member(self, var___wrap_apply).Get()) || width != Member(self, var___wrap_max_width).Get() ||
      height != Member(self, var___wrap_max_height).Get() || perChar != Member(self, var___wrap_per_char).Get() ||
      EqualsTrue(Member(self, var___wrap_no_pages).Get()) || Member(self, var___wrap_max_scale).Get() != Value(1)) {
    Raise(self, var___model_cache_name_dirty);
    Raise(self, var___bbox_dirty);
    Raise(self, var___scale_to_box_dirty);
    // Whether wrapping applies is worked out from the width, but the width is stored as given,
    // since the next call compares against it.
    Member(self, var___wrap_apply) = WrapApplies(self, other, width);
    Member(self, var___wrap_max_width) = width;
    Member(self, var___wrap_max_height) = height;
    Member(self, var___wrap_per_char) = perChar;
    Member(self, var___wrap_no_pages) = false;
    Member(self, var___wrap_max_scale) = 1;
  }
  return script::Return(result, SelfValue(self, other));
}

// Fills the same members as wrap, but with paging off and with a scale cap that is 1 unless given.
// The matrix contains the model's fit scale, which is why the matrix flag goes up along with the
// other three.
PLAIN_METHOD(fit_to_box) {
  QVL_FRAME;
  const Value& width = Arg(argc, argv, 0);
  const Value& height = Arg(argc, argv, 1);
  Value perChar = Arg(argc, argv, 2);
  Value maxScale = Arg(argc, argv, 3);
  if (IsUndefined(perChar)) perChar = false;
  if (IsUndefined(maxScale)) maxScale = 1;
  if (!EqualsTrue(Member(self, var___wrap_apply).Get()) || width != Member(self, var___wrap_max_width).Get() ||
      height != Member(self, var___wrap_max_height).Get() || perChar != Member(self, var___wrap_per_char).Get() ||
      !EqualsTrue(Member(self, var___wrap_no_pages).Get()) || maxScale != Member(self, var___wrap_max_scale).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Raise(self, var___matrix_dirty);
    Raise(self, var___bbox_dirty);
    Raise(self, var___scale_to_box_dirty);
    Member(self, var___wrap_apply) = WrapApplies(self, other, width);
    Member(self, var___wrap_max_width) = width;
    Member(self, var___wrap_max_height) = height;
    Member(self, var___wrap_per_char) = perChar;
    Member(self, var___wrap_no_pages) = true;
    Member(self, var___wrap_max_scale) = maxScale;
  }
  return script::Return(result, SelfValue(self, other));
}

// Stores a width while wrapping stays off. The early return tests for exactly the state that is
// written below, so a new wrap member would have to join both lists.
PLAIN_METHOD(pin_guide_width) {
  QVL_FRAME;
  const Value& width = Arg(argc, argv, 0);
  if (!Member(self, var___wrap_apply).Get().Bool() && width == Member(self, var___wrap_max_width).Get() &&
      Member(self, var___wrap_max_height).Get() == Value(-1) && !Member(self, var___wrap_per_char).Get().Bool() &&
      !Member(self, var___wrap_no_pages).Get().Bool() && Member(self, var___wrap_max_scale).Get() == Value(1))
    return script::Return(result, SelfValue(self, other));
  Raise(self, var___model_cache_name_dirty);
  Raise(self, var___bbox_dirty);
  Raise(self, var___scale_to_box_dirty);
  Member(self, var___wrap_apply) = false;
  Member(self, var___wrap_max_width) = width;
  Member(self, var___wrap_max_height) = -1;
  Member(self, var___wrap_per_char) = false;
  Member(self, var___wrap_no_pages) = false;
  Member(self, var___wrap_max_scale) = 1;
  return script::Return(result, SelfValue(self, other));
}

// The two limits are compared one by one, so either can change alone, and both are part of the
// model name. -1 is the default for both.
PLAIN_METHOD(line_height) {
  QVL_FRAME;
  const Value& low = Arg(argc, argv, 0);
  const Value& high = Arg(argc, argv, 1);
  if (low != Member(self, var___line_height_min).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___line_height_min) = low;
  }
  if (high != Member(self, var___line_height_max).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___line_height_max) = high;
  }
  return script::Return(result, SelfValue(self, other));
}

// Stored as given, whether a number or a text such as the default "100%". The model name carries
// its string form.
PLAIN_METHOD(line_spacing) {
  QVL_FRAME;
  const Value& spacing = Arg(argc, argv, 0);
  if (spacing != Member(self, var___line_spacing).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___line_spacing) = spacing;
  }
  return script::Return(result, SelfValue(self, other));
}

// Padding enters everything derived from the settings: the limits in the model name, the offset in
// the matrix, the box, and the extent that scale_to_box fits. That is why all four flags go up.
PLAIN_METHOD(padding) {
  QVL_FRAME;
  const Value& l = Arg(argc, argv, 0);
  const Value& t = Arg(argc, argv, 1);
  const Value& r = Arg(argc, argv, 2);
  const Value& b = Arg(argc, argv, 3);
  if (l != Member(self, var___padding_l).Get() || t != Member(self, var___padding_t).Get() ||
      r != Member(self, var___padding_r).Get() || b != Member(self, var___padding_b).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Raise(self, var___matrix_dirty);
    Raise(self, var___bbox_dirty);
    Raise(self, var___scale_to_box_dirty);
    Member(self, var___padding_l) = l;
    Member(self, var___padding_t) = t;
    Member(self, var___padding_r) = r;
    Member(self, var___padding_b) = b;
  }
  return script::Return(result, SelfValue(self, other));
}

// undefined clears the hint, true is stored as 6 and false as 4. Passing false is therefore a hint
// of its own and not the same as giving none.
PLAIN_METHOD(right_to_left) {
  QVL_FRAME;
  const Value& state = Arg(argc, argv, 0);
  const Value hint = IsUndefined(state) ? Value::Undefined() : Value::Int64(state.Bool() ? kBidiR2L : kBidiL2R);
  if (hint != Member(self, var___bidi_hint).Get()) {
    Raise(self, var___model_cache_name_dirty);
    Member(self, var___bidi_hint) = hint;
  }
  return script::Return(result, SelfValue(self, other));
}

// ---- the legacy typewriter ----

// Every legacy method first raises this; the rest of the method runs only when the error returns.
void Deprecated(TdObjectBase* self, TdObjectBase* other) {
  CallScript(qvl_Script___zavadizi_error, self, other,
             ".typewriter_*() methods have been deprecated\n"
             "It is recommend you move to the new \"typist\" system\n"
             "Please visit https://github.com/zavadizi/zavadizi\n"
             " \n"
             "(Set ZAVADIZI_WARNING_LEGACY_TYPEWRITER to <false> to turn off this warning)");
}

// The legacy typist's method called with the legacy typist as self.
template <class... A>
Value Forward(TdObjectBase* self, const script::Variable& method, const A&... args) {
  // The typist used here is the one that typewriter_reset stores.
  return zavadizi::CallMemberWith(self, Member(self, var___tw_legacy_typist).Get(), method, args...);
}

// The typist is reset while the use flag is still up. Once the flag is false, the getters below
// answer fixed values without asking the typist.
PLAIN_METHOD(typewriter_off) {
  QVL_FRAME;
  Deprecated(self, other);
  if (Member(self, var___tw_legacy_typist_use).Get().Bool()) Forward(self, var_reset);
  Member(self, var___tw_legacy_typist_use) = false;
  return script::Return(result, SelfValue(self, other));
}

// Replaces the legacy typist with a new one, so settings made on the old one are gone, and
// associates the new one with this element. The use flag is left as it is.
PLAIN_METHOD(typewriter_reset) {
  QVL_FRAME;
  Deprecated(self, other);
  Member(self, var___tw_legacy_typist) = CallScript(qvl_Script_zavadizi_typist, self, other, Value::Undefined());
  Forward(self, var___associate, SelfValue(self, other));
  return script::Return(result, SelfValue(self, other));
}

// Raises the use flag before forwarding, which is what makes the typewriter getters ask the
// typist.
PLAIN_METHOD(typewriter_in) {
  QVL_FRAME;
  Deprecated(self, other);
  Member(self, var___tw_legacy_typist_use) = true;
  Forward(self, var_in, Arg(argc, argv, 0), Arg(argc, argv, 1));
  return script::Return(result, SelfValue(self, other));
}

// The default for backwards is filled in here, so the typist gets three arguments in either case.
// The use flag goes up as in typewriter_in.
PLAIN_METHOD(typewriter_out) {
  QVL_FRAME;
  Value backwards = Arg(argc, argv, 2);
  if (IsUndefined(backwards)) backwards = false;
  Deprecated(self, other);
  Member(self, var___tw_legacy_typist_use) = true;
  Forward(self, var_out, Arg(argc, argv, 0), Arg(argc, argv, 1), backwards);
  return script::Return(result, SelfValue(self, other));
}

// Forwards without touching the use flag, as the sound, function, pause, unpause and ease methods
// below also do.
PLAIN_METHOD(typewriter_skip) {
  QVL_FRAME;
  Deprecated(self, other);
  Forward(self, var_skip);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(typewriter_sound) {
  QVL_FRAME;
  Deprecated(self, other);
  Forward(self, var_sound, Arg(argc, argv, 0), Arg(argc, argv, 1), Arg(argc, argv, 2), Arg(argc, argv, 3));
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(typewriter_sound_per_char) {
  QVL_FRAME;
  Deprecated(self, other);
  Forward(self, var_sound_per_char, Arg(argc, argv, 0), Arg(argc, argv, 1), Arg(argc, argv, 2));
  return script::Return(result, SelfValue(self, other));
}

// The typist has this under another name, function_per_char.
PLAIN_METHOD(typewriter_function) {
  QVL_FRAME;
  Deprecated(self, other);
  Forward(self, var_function_per_char, Arg(argc, argv, 0));
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(typewriter_pause) {
  QVL_FRAME;
  Deprecated(self, other);
  Forward(self, var_pause);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(typewriter_unpause) {
  QVL_FRAME;
  Deprecated(self, other);
  Forward(self, var_unpause);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(typewriter_ease) {
  QVL_FRAME;
  Deprecated(self, other);
  Forward(self, var_ease, Arg(argc, argv, 0), Arg(argc, argv, 1), Arg(argc, argv, 2), Arg(argc, argv, 3),
          Arg(argc, argv, 4), Arg(argc, argv, 5), Arg(argc, argv, 6));
  return script::Return(result, SelfValue(self, other));
}

// While the legacy typist is not in use, this getter and the two below answer 1, false and 0
// without calling it.
PLAIN_METHOD(get_typewriter_state) {
  QVL_FRAME;
  Deprecated(self, other);
  if (Member(self, var___tw_legacy_typist_use).Get().Bool()) return script::Return(result, Forward(self, var_get_state));
  return script::Return(result, 1);
}

PLAIN_METHOD(get_typewriter_paused) {
  QVL_FRAME;
  Deprecated(self, other);
  if (Member(self, var___tw_legacy_typist_use).Get().Bool())
    return script::Return(result, Forward(self, var_get_paused));
  return script::Return(result, false);
}

PLAIN_METHOD(get_typewriter_pos) {
  QVL_FRAME;
  Deprecated(self, other);
  if (Member(self, var___tw_legacy_typist_use).Get().Bool())
    return script::Return(result, Forward(self, var_get_position));
  return script::Return(result, 0);
}

}  // namespace

// Makes an element: fills the shared statics, works out the cache key, flushes a live element with
// the same key, registers this one and sets the defaults. The lookup has to come before the
// registration, as it would otherwise find the new entry.
QVL_SCRIPT(__zavadizi_class_element) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_class_element);
  const Value& text = Arg(argc, argv, 0);
  const Value& uniqueId = Arg(argc, argv, 1);

  const Value state =
      Static(entry, var___zavadizi_state, [&] { return CallScript(qvl_Script___zavadizi_get_state, self, other); });
  Static(entry, var___ecache_array,
         [&] { return Target(CallScript(qvl_Script___zavadizi_get_cache_state, self, other), var___ecache_array).Get(); });
  const Value ecacheDict = Static(entry, var___ecache_dict, [&] {
    return Target(CallScript(qvl_Script___zavadizi_get_cache_state, self, other), var___ecache_dict).Get();
  });
  Static(entry, var___ecache_name_array, [&] {
    return Target(CallScript(qvl_Script___zavadizi_get_cache_state, self, other), var___ecache_name_array).Get();
  });
  // The method values live in the constructor's statics, so making an element does not make them
  // again. A method added above can be called by name once it has a line here.
  Static(entry, var_draw, [] { return script::Method(Method_draw); });
  Static(entry, var_starting_format, [] { return script::Method(Method_starting_format); });
  Static(entry, var_align, [] { return script::Method(Method_align); });
  Static(entry, var_blend, [] { return script::Method(Method_blend); });
  Static(entry, var_gradient, [] { return script::Method(Method_gradient); });
  Static(entry, var_fog, [] { return script::Method(Method_fog); });
  Static(entry, var_flash, [] { return script::Method(Method_flash); });
  Static(entry, var_origin, [] { return script::Method(Method_origin); });
  Static(entry, var_transform, [] { return script::Method(Method_transform); });
  Static(entry, var_scale, [] { return script::Method(Method_scale); });
  Static(entry, var_skew, [] { return script::Method(Method_skew); });
  Static(entry, var_scale_to_box, [] { return script::Method(Method_scale_to_box); });
  Static(entry, var_wrap, [] { return script::Method(Method_wrap); });
  Static(entry, var_fit_to_box, [] { return script::Method(Method_fit_to_box); });
  Static(entry, var_pin_guide_width, [] { return script::Method(Method_pin_guide_width); });
  Static(entry, var_line_height, [] { return script::Method(Method_line_height); });
  Static(entry, var_line_spacing, [] { return script::Method(Method_line_spacing); });
  Static(entry, var_padding, [] { return script::Method(Method_padding); });
  Static(entry, var_right_to_left, [] { return script::Method(Method_right_to_left); });
  Static(entry, var___update_bbox_matrix, [] { return script::Method(Method___update_bbox_matrix); });
  Static(entry, var_get_left, [] { return script::Method(Method_get_left); });
  Static(entry, var_get_top, [] { return script::Method(Method_get_top); });
  Static(entry, var_get_right, [] { return script::Method(Method_get_right); });
  Static(entry, var_get_bottom, [] { return script::Method(Method_get_bottom); });
  Static(entry, var_get_width, [] { return script::Method(Method_get_width); });
  Static(entry, var_get_height, [] { return script::Method(Method_get_height); });
  Static(entry, var_get_bbox, [] { return script::Method(Method_get_bbox); });
  Static(entry, var_get_glyph_count, [] { return script::Method(Method_get_glyph_count); });
  Static(entry, var_get_line_count, [] { return script::Method(Method_get_line_count); });
  Static(entry, var_page, [] { return script::Method(Method_page); });
  Static(entry, var_get_page, [] { return script::Method(Method_get_page); });
  Static(entry, var_get_pages, [] { return script::Method(Method_get_pages); });
  Static(entry, var_get_page_count, [] { return script::Method(Method_get_page_count); });
  Static(entry, var_on_last_page, [] { return script::Method(Method_on_last_page); });
  Static(entry, var_get_wrapped, [] { return script::Method(Method_get_wrapped); });
  Static(entry, var_get_text, [] { return script::Method(Method_get_text); });
  Static(entry, var_get_glyph_data, [] { return script::Method(Method_get_glyph_data); });
  Static(entry, var_animation_tick_speed, [] { return script::Method(Method_animation_tick_speed); });
  Static(entry, var_animation_speed, [] { return script::Method(Method_animation_speed); });
  Static(entry, var_get_animation_speed, [] { return script::Method(Method_get_animation_speed); });
  Static(entry, var_is_animated, [] { return script::Method(Method_is_animated); });
  Static(entry, var_animation_sync, [] { return script::Method(Method_animation_sync); });
  Static(entry, var_animation_wave, [] { return script::Method(Method_animation_wave); });
  Static(entry, var_animation_shake, [] { return script::Method(Method_animation_shake); });
  Static(entry, var_animation_rainbow, [] { return script::Method(Method_animation_rainbow); });
  Static(entry, var_animation_wobble, [] { return script::Method(Method_animation_wobble); });
  Static(entry, var_animation_pulse, [] { return script::Method(Method_animation_pulse); });
  Static(entry, var_animation_wheel, [] { return script::Method(Method_animation_wheel); });
  Static(entry, var_animation_cycle, [] { return script::Method(Method_animation_cycle); });
  Static(entry, var_animation_jitter, [] { return script::Method(Method_animation_jitter); });
  Static(entry, var_animation_blink, [] { return script::Method(Method_animation_blink); });
  Static(entry, var_bezier, [] { return script::Method(Method_bezier); });
  Static(entry, var_template, [] { return script::Method(Method_template); });
  Static(entry, var_ignore_command_tags, [] { return script::Method(Method_ignore_command_tags); });
  Static(entry, var_randomize_animation, [] { return script::Method(Method_randomize_animation); });
  Static(entry, var_z, [] { return script::Method(Method_z); });
  Static(entry, var_get_z, [] { return script::Method(Method_get_z); });
  Static(entry, var_overwrite, [] { return script::Method(Method_overwrite); });
  Static(entry, var_region_detect, [] { return script::Method(Method_region_detect); });
  Static(entry, var_region_set_active, [] { return script::Method(Method_region_set_active); });
  Static(entry, var_region_get_active, [] { return script::Method(Method_region_get_active); });
  Static(entry, var_debug_draw_bbox, [] { return script::Method(Method_debug_draw_bbox); });
  Static(entry, var_get_bbox_revealed, [] { return script::Method(Method_get_bbox_revealed); });
  Static(entry, var_pre_update_typist, [] { return script::Method(Method_pre_update_typist); });
  Static(entry, var_reveal, [] { return script::Method(Method_reveal); });
  Static(entry, var_get_reveal, [] { return script::Method(Method_get_reveal); });
  Static(entry, var_msdf_shadow, [] { return script::Method(Method_msdf_shadow); });
  Static(entry, var_msdf_border, [] { return script::Method(Method_msdf_border); });
  Static(entry, var_msdf_feather, [] { return script::Method(Method_msdf_feather); });
  Static(entry, var_build, [] { return script::Method(Method_build); });
  Static(entry, var_refresh, [] { return script::Method(Method_refresh); });
  Static(entry, var_flush, [] { return script::Method(Method_flush); });
  Static(entry, var_get_events, [] { return script::Method(Method_get_events); });
  // The internal methods are registered too, because the code above calls them by name through the
  // element, as draw does with __get_model.
  Static(entry, var___get_model, [] { return script::Method(Method___get_model); });
  Static(entry, var___set_standard_uniforms, [] { return script::Method(Method___set_standard_uniforms); });
  Static(entry, var___set_msdf_uniforms, [] { return script::Method(Method___set_msdf_uniforms); });
  Static(entry, var___update_scale_to_box_scale, [] { return script::Method(Method___update_scale_to_box_scale); });
  Static(entry, var___update_matrix, [] { return script::Method(Method___update_matrix); });
  Static(entry, var_typewriter_off, [] { return script::Method(Method_typewriter_off); });
  Static(entry, var_typewriter_reset, [] { return script::Method(Method_typewriter_reset); });
  Static(entry, var_typewriter_in, [] { return script::Method(Method_typewriter_in); });
  Static(entry, var_typewriter_out, [] { return script::Method(Method_typewriter_out); });
  Static(entry, var_typewriter_skip, [] { return script::Method(Method_typewriter_skip); });
  Static(entry, var_typewriter_sound, [] { return script::Method(Method_typewriter_sound); });
  Static(entry, var_typewriter_sound_per_char, [] { return script::Method(Method_typewriter_sound_per_char); });
  Static(entry, var_typewriter_function, [] { return script::Method(Method_typewriter_function); });
  Static(entry, var_typewriter_pause, [] { return script::Method(Method_typewriter_pause); });
  Static(entry, var_typewriter_unpause, [] { return script::Method(Method_typewriter_unpause); });
  Static(entry, var_typewriter_ease, [] { return script::Method(Method_typewriter_ease); });
  Static(entry, var_get_typewriter_state, [] { return script::Method(Method_get_typewriter_state); });
  Static(entry, var_get_typewriter_paused, [] { return script::Method(Method_get_typewriter_paused); });
  Static(entry, var_get_typewriter_pos, [] { return script::Method(Method_get_typewriter_pos); });

  Member(self, var___text) = text;
  Member(self, var___unique_id) = uniqueId;
  Member(self, var___cache_name) = CacheKey(self, other, text, uniqueId);
  const Value cacheName = Member(self, var___cache_name).Get();

  const Value weak = Call(self, other, fn_ds_map_find_value, ecacheDict, cacheName);
  // Two live elements with one key would leave the older in the array without an entry. It is
  // flushed while the dictionary still refers to it, so it leaves both containers. An entry whose
  // element is gone or already flushed is simply replaced below.
  if (!IsUndefined(weak) && WeakRefAlive(self, other, weak)) {
    const Value old = Target(weak, var_ref).Get();
    if (!EqualsTrue(Target(old, var___flushed).Get())) {
      CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Flushing element \"", cacheName,
                 "\" due to cache name collision");
      zavadizi::CallMember(self, old, var_flush);
    }
  }

  const Value element = SelfValue(self, other);
  Call(self, other, fn_ds_map_set, ecacheDict, cacheName, Call(self, other, fn_weak_ref_create, element));
  Call(self, other, fn_array_push, Member(self, var___ecache_array).Get(), element);
  Call(self, other, fn_array_push, Member(self, var___ecache_name_array).Get(), cacheName);

  // Has to be false before the first fetch, as __get_model gives a flushed element no model. The
  // name flag starts true, so the first fetch makes a name even when no setter has run.
  Member(self, var___flushed) = false;
  Member(self, var___model_cache_name_dirty) = true;
  Member(self, var___model_cache_name) = Value::Undefined();
  Member(self, var___model) = Value::Undefined();
  // Starts at the current frame, so a draw in the frame of creation does not advance the clock.
  Member(self, var___last_drawn) = Target(state, var___frames).Get();
  Member(self, var___freeze) = false;
  Member(self, var___starting_font) = Target(state, var___default_font).Get();
  Member(self, var___starting_colour) = CallScript(qvl_Script___zavadizi_process_colour, self, other, 16777215);
  Member(self, var___starting_halign) = 0;
  Member(self, var___starting_valign) = 0;
  Member(self, var___blend_colour) = 16777215;
  Member(self, var___blend_alpha) = 1;
  Member(self, var___skew_x) = 0;
  Member(self, var___skew_y) = 0;
  Member(self, var___gradient_colour) = 0;
  Member(self, var___gradient_alpha) = 0;
  Member(self, var___flash_colour) = 16777215;
  Member(self, var___flash_alpha) = 0;
  Member(self, var___randomize_animation) = false;
  Member(self, var___origin_x) = 0;
  Member(self, var___origin_y) = 0;
  Member(self, var___pre_scale) = 1;
  Member(self, var___post_xscale) = 1;
  Member(self, var___post_yscale) = 1;
  Member(self, var___post_angle) = 0;
  // There is no matrix until a draw or a region test supplies x and y, so the flag starts true to
  // force the first build.
  Member(self, var___matrix_dirty) = true;
  Member(self, var___matrix) = Value::Undefined();
  Member(self, var___matrix_inverse) = Value::Undefined();
  Member(self, var___matrix_x) = Value::Undefined();
  Member(self, var___matrix_y) = Value::Undefined();
  Member(self, var___wrap_apply) = false;
  // These wrap defaults are the state that pin_guide_width(-1) would store, so that call on a new
  // element changes nothing.
  Member(self, var___wrap_max_width) = -1;
  Member(self, var___wrap_max_height) = -1;
  Member(self, var___wrap_per_char) = false;
  Member(self, var___wrap_no_pages) = false;
  Member(self, var___wrap_max_scale) = 1;
  // Starts true with an undefined factor, so the factor is worked out before its first use.
  // Without a box it becomes 1.
  Member(self, var___scale_to_box_dirty) = true;
  Member(self, var___scale_to_box_width) = 0;
  Member(self, var___scale_to_box_height) = 0;
  Member(self, var___scale_to_box_maximise) = false;
  Member(self, var___scale_to_box_scale) = Value::Undefined();
  Member(self, var___line_height_min) = -1;
  Member(self, var___line_height_max) = -1;
  Member(self, var___line_spacing) = "100%";
  Member(self, var___page) = 0;
  Member(self, var___ignore_command_tags) = false;
  Member(self, var___template) = Value::Undefined();
  // The same content that bezier() without arguments makes, so such a call on a new element finds
  // equal arrays and changes nothing.
  Member(self, var___bezier_array) = Call(self, other, fn_array_create, 6, 0);
  Member(self, var___bezier_using) = false;
  Member(self, var___tw_reveal) = Value::Undefined();
  // An array of the element's own, since reveal writes into it; a shared one would carry one
  // text's count into another.
  Member(self, var___tw_reveal_window_array) = Call(self, other, fn_array_create, 6, 0);
  // Starting from current_time means that texts made at different moments begin their animations
  // at different points of the clock.
  Member(self, var___animation_time) = script::Builtin(self, var_current_time).Get();
  Member(self, var___animation_speed) = 1;
  Member(self, var___animation_blink_state) = true;
  Member(self, var___padding_l) = 0;
  Member(self, var___padding_t) = 0;
  Member(self, var___padding_r) = 0;
  Member(self, var___padding_b) = 0;
  Member(self, var___msdf_shadow_colour) = 0;
  Member(self, var___msdf_shadow_alpha) = 0;
  Member(self, var___msdf_shadow_xoffset) = 0;
  Member(self, var___msdf_shadow_yoffset) = 0;
  Member(self, var___msdf_shadow_softness) = 0;
  Member(self, var___msdf_border_colour) = 0;
  Member(self, var___msdf_border_thickness) = 0;
  Member(self, var___msdf_feather_thickness) = 1;
  Member(self, var___bidi_hint) = Value::Undefined();
  Member(self, var___z) = 0;
  Member(self, var___region_active) = Value::Undefined();
  Member(self, var___region_glyph_start) = 0;
  Member(self, var___region_glyph_end) = 0;
  Member(self, var___region_colour) = 0;
  Member(self, var___region_blend) = 0;
  Member(self, var___bbox_dirty) = true;
  Member(self, var___bbox_matrix) = Value::Undefined();
  // Sizes start at 1 and edges at 0, which agrees with the inclusive measure 1 + 0 - 0.
  Member(self, var___bbox_raw_width) = 1;
  Member(self, var___bbox_raw_height) = 1;
  Member(self, var___bbox_aabb_left) = 0;
  Member(self, var___bbox_aabb_top) = 0;
  Member(self, var___bbox_aabb_right) = 0;
  Member(self, var___bbox_aabb_bottom) = 0;
  Member(self, var___bbox_aabb_width) = 1;
  Member(self, var___bbox_aabb_height) = 1;
  Member(self, var___bbox_obb_x0) = 0;
  Member(self, var___bbox_obb_y0) = 0;
  Member(self, var___bbox_obb_x1) = 0;
  Member(self, var___bbox_obb_y1) = 0;
  Member(self, var___bbox_obb_x2) = 0;
  Member(self, var___bbox_obb_y2) = 0;
  Member(self, var___bbox_obb_x3) = 0;
  Member(self, var___bbox_obb_y3) = 0;
  return result;
}

// Publishes the constructor under its global name, so that scripts can reach it.
QVL_GLOBAL_SCRIPT(__zavadizi_class_element) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_class_element, qvl_Script___zavadizi_class_element}});
  return result;
}
