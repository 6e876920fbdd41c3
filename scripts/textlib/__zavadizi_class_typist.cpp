// __zavadizi_class_typist: the typist, the struct that reveals the glyphs of a text element's current
// page one after another (typing in) or hides them again (typing out), with a fade of `__smoothness`
// positions behind the head, pauses, delays and speed changes from the text's typist events, typing
// sounds and per-character callbacks. The element calls `__tick` and then one of the two uniform
// methods inside a with-block over the typist on each draw it is given the typist for.
//
// Invariants: `__window_array` always has six entries, three (head, tail) pairs, and
// `__window_index` is 0, 2 or 4 (the live pair); a tail never passes its head after a tick. The 34
// methods are the constructor's statics, made once for every typist.
#include <limits>

#include "textlib/zavadizi.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Member;
using script::Target;
using script::Value;
using zavadizi::IsUndefined;
using zavadizi::Static;

QVL_FUNCTION(array_length);
QVL_FUNCTION(array_create);
QVL_FUNCTION(array_set);
QVL_FUNCTION(array_delete);
QVL_FUNCTION(array_resize);
QVL_FUNCTION(array_copy);
QVL_FUNCTION(is_array);
QVL_FUNCTION(is_string);
QVL_FUNCTION(is_struct);
QVL_FUNCTION(is_method);
QVL_FUNCTION(is_real);
QVL_FUNCTION(real);
QVL_FUNCTION(ord);
QVL_FUNCTION(string);
QVL_FUNCTION(string_char_at);
QVL_FUNCTION(string_length);
QVL_FUNCTION(int64);
QVL_FUNCTION(variable_struct_remove);
QVL_FUNCTION(weak_ref_create);
QVL_FUNCTION(weak_ref_alive);
QVL_FUNCTION(min);
QVL_FUNCTION(max);
QVL_FUNCTION(clamp);
QVL_FUNCTION(floor);
QVL_FUNCTION(lerp);
QVL_FUNCTION(math_get_epsilon);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(asset_get_index);
QVL_FUNCTION(script_exists);
QVL_FUNCTION(script_execute);
QVL_FUNCTION(audio_play_sound);
QVL_FUNCTION(audio_sound_pitch);
QVL_FUNCTION(audio_sound_gain);
QVL_FUNCTION(audio_sound_length);
QVL_FUNCTION(audio_sound_get_track_position);
QVL_FUNCTION(audio_is_playing);
QVL_FUNCTION(audio_is_paused);
QVL_FUNCTION(shader_get_uniform);
QVL_FUNCTION(shader_set_uniform_i);
QVL_FUNCTION(shader_set_uniform_f);
QVL_FUNCTION(shader_set_uniform_f_array);

// Builtin variables.
QVL_VARIABLE(current_time);
QVL_VARIABLE(delta_time);

// Statics.
QVL_VARIABLE(__zavadizi_state);
QVL_VARIABLE(_typewriter_events_map);
QVL_VARIABLE(_handles_ready);
QVL_VARIABLE(_msdf_handles_ready);
QVL_VARIABLE(_u_iTypewriterUseLines);
QVL_VARIABLE(_u_iTypewriterMethod);
QVL_VARIABLE(_u_iTypewriterCharMax);
QVL_VARIABLE(_u_fTypewriterWindowArray);
QVL_VARIABLE(_u_fTypewriterSmoothness);
QVL_VARIABLE(_u_vTypewriterStartPos);
QVL_VARIABLE(_u_vTypewriterStartScale);
QVL_VARIABLE(_u_fTypewriterStartRotation);
QVL_VARIABLE(_u_fTypewriterAlphaDuration);
QVL_VARIABLE(_msdf_u_iTypewriterUseLines);
QVL_VARIABLE(_msdf_u_iTypewriterMethod);
QVL_VARIABLE(_msdf_u_iTypewriterCharMax);
QVL_VARIABLE(_msdf_u_fTypewriterWindowArray);
QVL_VARIABLE(_msdf_u_fTypewriterSmoothness);
QVL_VARIABLE(_msdf_u_vTypewriterStartPos);
QVL_VARIABLE(_msdf_u_vTypewriterStartScale);
QVL_VARIABLE(_msdf_u_fTypewriterStartRotation);
QVL_VARIABLE(_msdf_u_fTypewriterAlphaDuration);

// The methods.
QVL_VARIABLE(reset);
QVL_VARIABLE(in);
QVL_VARIABLE(out);
QVL_VARIABLE(skip);
QVL_VARIABLE(skip_to_pause);
QVL_VARIABLE(ignore_delay);
QVL_VARIABLE(sound);
QVL_VARIABLE(sound_per_char);
QVL_VARIABLE(function_per_char);
QVL_VARIABLE(function_on_complete);
QVL_VARIABLE(execution_scope);
QVL_VARIABLE(pause);
QVL_VARIABLE(unpause);
QVL_VARIABLE(ease);
QVL_VARIABLE(character_delay_add);
QVL_VARIABLE(character_delay_remove);
QVL_VARIABLE(character_delay_clear);
QVL_VARIABLE(get_skip);
QVL_VARIABLE(get_ignore_delay);
QVL_VARIABLE(get_state);
QVL_VARIABLE(get_paused);
QVL_VARIABLE(get_position);
QVL_VARIABLE(get_text_element);
QVL_VARIABLE(get_execution_scope);
QVL_VARIABLE(sync_to_sound);
QVL_VARIABLE(__sync_reset);
QVL_VARIABLE(__associate);
QVL_VARIABLE(__process_event_stack);
QVL_VARIABLE(__play_sound);
QVL_VARIABLE(__execute_function_per_character);
QVL_VARIABLE(__execute_function_on_complete);
QVL_VARIABLE(__tick);
QVL_VARIABLE(__set_shader_uniforms);
QVL_VARIABLE(__set_msdf_shader_uniforms);

// Members.
QVL_VARIABLE(__last_element);
QVL_VARIABLE(__speed);
QVL_VARIABLE(__smoothness);
// Has three states: undefined until `in` or `out` is first called, then true for typing in and
// false for typing out. While it is undefined, `__tick` moves no window and the uniform methods
// send only method 0.
QVL_VARIABLE(__in);
QVL_VARIABLE(__backwards);
QVL_VARIABLE(__skip);
// Decides what a skip does at a [pause] event: `skip` sets it to true and runs through the pause,
// `skip_to_pause` sets it to false and stops there. It is read in the same way while the typist
// follows a sound.
QVL_VARIABLE(__skip_paused);
// Tells a skip that has been through a tick from one that was only just asked for. `__associate`
// needs the difference when the element or the page changes.
QVL_VARIABLE(__drawn_since_skip);
QVL_VARIABLE(__sound_array);
QVL_VARIABLE(__sound_overlap);
QVL_VARIABLE(__sound_pitch_min);
QVL_VARIABLE(__sound_pitch_max);
QVL_VARIABLE(__sound_gain);
QVL_VARIABLE(__sound_per_char);
// A `current_time` value in milliseconds. Outside per-character mode, no new sound starts before
// it.
QVL_VARIABLE(__sound_finish_time);
QVL_VARIABLE(__sound_per_char_exception);
QVL_VARIABLE(__sound_per_char_exception_dict);
QVL_VARIABLE(__ignore_delay);
QVL_VARIABLE(__function_scope);
QVL_VARIABLE(__function_per_char);
QVL_VARIABLE(__function_on_complete);
QVL_VARIABLE(__ease_method);
QVL_VARIABLE(__ease_dx);
QVL_VARIABLE(__ease_dy);
QVL_VARIABLE(__ease_xscale);
QVL_VARIABLE(__ease_yscale);
QVL_VARIABLE(__ease_rotation);
QVL_VARIABLE(__ease_alpha_duration);
QVL_VARIABLE(__character_delay);
QVL_VARIABLE(__character_delay_dict);
QVL_VARIABLE(__per_line);
QVL_VARIABLE(__sync_started);
QVL_VARIABLE(__sync_instance);
QVL_VARIABLE(__sync_paused);
// A track position of the synced sound in seconds, past which a [sync] event lets the reveal go
// on. Infinity stands for no such position.
QVL_VARIABLE(__sync_pause_end);
QVL_VARIABLE(__last_page);
// The number of positions handled so far, and so also the next position to handle. On a page of 5
// glyphs it runs from 0 to 6, because position 5, behind the last glyph, is handled too.
QVL_VARIABLE(__last_character);
QVL_VARIABLE(__last_audio_character);
QVL_VARIABLE(__last_tick_frame);
QVL_VARIABLE(__window_index);
QVL_VARIABLE(__window_array);
QVL_VARIABLE(__paused);
QVL_VARIABLE(__delay_paused);
QVL_VARIABLE(__delay_end);
// The factor set by [speed] events. It is kept apart from `__speed` so that [/speed] can return to
// the caller's speed by setting it back to 1.
QVL_VARIABLE(__inline_speed);
// Event records of handled positions that have not run yet, oldest first. When a pause, delay or
// sync stops the reveal, the records behind it stay here, and `__tick` runs them before it handles
// another position.
QVL_VARIABLE(__event_stack);

// Members of the library state, the element, its model and pages, and event records.
QVL_VARIABLE(__frames);
QVL_VARIABLE(ref);
QVL_VARIABLE(__page);
QVL_VARIABLE(__get_model);
QVL_VARIABLE(__get_page_array);
QVL_VARIABLE(__character_count);
QVL_VARIABLE(__line_count);
QVL_VARIABLE(get_events);
QVL_VARIABLE(name);
QVL_VARIABLE(data);
QVL_VARIABLE(character_index);
QVL_VARIABLE(line_index);
QVL_GLOBAL_VARIABLE(__zavadizi_class_typist);

// A method with statics of its own is a compiled function of its own, named after the typist and the
// method.
#define TYPIST_METHOD(name)                                                                            \
  QVL_SCRIPT_SIGNATURE(Method_##name);                                                                 \
  [[maybe_unused]] static ::script::ScriptEntry entry_##name("qvl_Script___zavadizi_typist_" #name,   \
                                                             Method_##name, true);                     \
  QVL_SCRIPT_SIGNATURE(Method_##name)
// A method without statics needs no script entry of its own; the constructor binds the bare
// function.
#define PLAIN_METHOD(name) QVL_SCRIPT_SIGNATURE(Method_##name)
// A method's frame is named as a game calls it ("typist.in"), in reports and the stack alike.
#undef QVL_FRAME
#define QVL_FRAME ZAVADIZI_METHOD_FRAME("typist")

namespace {

// Shader asset indexes of the game data: the standard and the MSDF text shader.
constexpr double kShaderStandard = 2, kShaderMsdf = 5;
// A speed of 1 is one position per this many microseconds of delta_time.
constexpr double kMicrosPerFrame = 16666;
// A delay tag without a duration waits this many milliseconds.
constexpr double kDefaultDelay = 450;
// Ease methods are sent with this added while typing out.
constexpr double kTypingOutMethod = 15;
// Sound instances are numbered from here; lower numbers are sound assets.
constexpr double kFirstSoundInstance = 400000;
// A head this close below a whole position has reached it, for per-character sounds.
constexpr double kSoundHeadSlack = 0.0001;

const double kInfinity = std::numeric_limits<double>::infinity();

script::Function fn_this("@@This@@");
Value SelfValue(TdObjectBase* self, TdObjectBase* other) { return Call(self, other, fn_this); }

// These compare with a boolean value, so an undefined member has to be tested with IsUndefined as
// well. That matters most for `__in`, where undefined and false mean different things.
bool IsTrue(const Value& v) { return v == Value(true); }
bool IsFalse(const Value& v) { return v == Value(false); }

Value Length(TdObjectBase* self, TdObjectBase* other, const Value& array) {
  return Call(self, other, fn_array_length, array);
}

// The page count of a page: lines when per line, glyphs otherwise.
Value PageCount(TdObjectBase* self, const Value& page) {
  // Every limit on the head comes from this count, so `__per_line` alone switches heads, tails,
  // event positions and the end of the page from glyphs to lines.
  return Target(page, IsTrue(Member(self, var___per_line).Get()) ? var___line_count : var___character_count).Get();
}

// What says whether a reveal typing in has finished: the live head at the page end, the position
// behind the last glyph handled, and no event waiting on the stack or holding the reveal.
struct Finish {
  Value head, lastCharacter;
  bool waiting = false;
  // The last character must be greater than n, not equal to it. On a page of 5, handling glyph 4
  // leaves it at 5 with the events of the end position still to run; handling position 5 makes it
  // 6. The head alone can reach 5 before those events have run.
  bool Finished(const Value& n) const { return !waiting && head >= n && lastCharacter > n; }
};
Finish FinishState(TdObjectBase* self, TdObjectBase* other) {
  Finish f;
  Value windows = Member(self, var___window_array).Get();
  f.head = At(windows, Member(self, var___window_index).Get().ToInt32()).Get();
  f.lastCharacter = Member(self, var___last_character).Get();
  f.waiting = IsTrue(Member(self, var___paused).Get()) || IsTrue(Member(self, var___delay_paused).Get()) ||
              IsTrue(Member(self, var___sync_paused).Get()) ||
              Length(self, other, Member(self, var___event_stack).Get()) > Value(0);
  return f;
}

// A new reveal window at head: the next pair becomes the live one, its tail `__smoothness` behind.
void OpenWindow(TdObjectBase* self, TdObjectBase* other, const Value& head) {
  // The index goes 0, 2, 4 and back to 0, so a fourth window overwrites the oldest. The older
  // pairs keep their heads, which lets the glyphs before a stop finish their fade while a new fade
  // begins behind the stop.
  Member(self, var___window_index) = (Member(self, var___window_index).Get() + 2) % Value(6);
  const Value index = Member(self, var___window_index).Get();
  const Value windows = Member(self, var___window_array).Get();
  Call(self, other, fn_array_set, windows, index, head);
  // With a head of 7 and a smoothness of 3 the new pair is 7 and 4. `__tick` then raises the tail
  // by the same speed as the head, which keeps the distance at 3 until the head stops.
  Call(self, other, fn_array_set, windows, index + 1, head - Member(self, var___smoothness).Get());
}

// The wrapping of a sound argument: an array as it is, anything else as an array of itself.
Value SoundArray(TdObjectBase* self, TdObjectBase* other, const Value& sounds) {
  // `__play_sound` picks an element by index and does nothing when the member is not an array, so
  // a single sound has to be wrapped here.
  if (Call(self, other, fn_is_array, sounds).Bool()) return sounds;
  Value array = zavadizi::EmptyArray();
  Call(self, other, fn_array_set, array, 0, sounds);
  return array;
}

// ---- construction and control ----

PLAIN_METHOD(reset) {
  QVL_FRAME;
  // Puts the reveal back to the start of a page but leaves direction, speed, smoothness, sounds,
  // callbacks and sound sync as they are. Callers that change the smoothness must store it first,
  // because the window array is built from it.
  Member(self, var___last_page) = 0;
  Member(self, var___last_character) = 0;
  Member(self, var___last_audio_character) = 0;
  // Minus infinity lets the next `__tick` pass its once-a-frame check, even if the typist has
  // already ticked in the current frame.
  Member(self, var___last_tick_frame) = -kInfinity;
  Member(self, var___window_index) = 0;
  // Each entry starts at minus the smoothness, and then entry 0, the live head, becomes 0. With a
  // smoothness of 3 the pairs are (0, -3), (-3, -3) and (-3, -3), so the two idle windows lie
  // wholly before the first position.
  Member(self, var___window_array) = Call(self, other, fn_array_create, 6, -Member(self, var___smoothness).Get());
  Call(self, other, fn_array_set, Member(self, var___window_array).Get(), 0, 0);
  Member(self, var___paused) = false;
  Member(self, var___delay_paused) = false;
  Member(self, var___delay_end) = -1;
  Member(self, var___inline_speed) = 1;
  Member(self, var___event_stack) = zavadizi::EmptyArray();
  Member(self, var___skip) = false;
  Member(self, var___drawn_since_skip) = false;
  return script::Return(result, SelfValue(self, other));
}

// Restarts the reveal only when the typist was idle or typing out. Calling it again on each draw
// while typing in therefore just updates speed and smoothness and cancels a skip; it does not send
// the head back to 0.
PLAIN_METHOD(in) {
  QVL_FRAME;
  const Value old = Member(self, var___in).Get();
  Member(self, var___in) = true;
  Member(self, var___backwards) = false;
  Member(self, var___speed) = Arg(argc, argv, 0);
  Member(self, var___smoothness) = Arg(argc, argv, 1);
  Member(self, var___skip) = false;
  // The reset has to come after the new smoothness is stored, since it fills the windows from that
  // member.
  if (IsUndefined(old) || IsFalse(old)) zavadizi::CallMember(self, SelfValue(self, other), var_reset);
  return script::Return(result, SelfValue(self, other));
}

// The mirror of `in`: it restarts only when the typist was idle or typing in. The third argument
// is optional and is the one way to set `__backwards` to true, which changes the character limit
// sent to the shader.
PLAIN_METHOD(out) {
  QVL_FRAME;
  Value backwards = Arg(argc, argv, 2);
  if (IsUndefined(backwards)) backwards = false;
  const Value old = Member(self, var___in).Get();
  Member(self, var___in) = false;
  Member(self, var___backwards) = backwards;
  Member(self, var___speed) = Arg(argc, argv, 0);
  Member(self, var___smoothness) = Arg(argc, argv, 1);
  Member(self, var___skip) = false;
  // After this the head is at 0 again and counts up in this direction too; the glyphs are hidden
  // as it passes them, because the uniforms carry a different method while typing out.
  if (IsUndefined(old) || IsTrue(old)) zavadizi::CallMember(self, SelfValue(self, other), var_reset);
  return script::Return(result, SelfValue(self, other));
}

// An argument that defaults to true.
Value StateArg(int32_t argc, RValue** argv) {
  // Lets `skip()` and the others be called without an argument to switch something on, and with
  // false to switch it off.
  const Value& state = Arg(argc, argv, 0);
  return IsUndefined(state) ? Value(true) : state;
}

// Only records the request. The next `__tick` moves the head to the end of the page, running the
// events on the way, but drops pauses, delays and syncs.
PLAIN_METHOD(skip) {
  QVL_FRAME;
  Member(self, var___skip) = StateArg(argc, argv);
  Member(self, var___skip_paused) = true;
  Member(self, var___drawn_since_skip) = false;
  return script::Return(result, SelfValue(self, other));
}

// Like `skip`, except that a [pause] event still stops the head. The skip stays on while paused,
// so the tails close up at once, and `unpause` then ends it.
PLAIN_METHOD(skip_to_pause) {
  QVL_FRAME;
  Member(self, var___skip) = StateArg(argc, argv);
  Member(self, var___skip_paused) = false;
  Member(self, var___drawn_since_skip) = false;
  return script::Return(result, SelfValue(self, other));
}

// Also releases a delay that is already running: `__tick` checks this member next to the end time.
PLAIN_METHOD(ignore_delay) {
  QVL_FRAME;
  Member(self, var___ignore_delay) = StateArg(argc, argv);
  return script::Return(result, SelfValue(self, other));
}

// Sets up sounds that follow one another by time. The overlap is in milliseconds and is taken off
// the sound's length: a sound of 0.5 seconds with an overlap of 100 lets the next one start 400
// milliseconds after it.
PLAIN_METHOD(sound) {
  QVL_FRAME;
  Value gain = Arg(argc, argv, 4);
  if (IsUndefined(gain)) gain = 1;
  Member(self, var___sound_array) = SoundArray(self, other, Arg(argc, argv, 0));
  Member(self, var___sound_overlap) = Arg(argc, argv, 1);
  Member(self, var___sound_pitch_min) = Arg(argc, argv, 2);
  Member(self, var___sound_pitch_max) = Arg(argc, argv, 3);
  Member(self, var___sound_gain) = gain;
  Member(self, var___sound_per_char) = false;
  return script::Return(result, SelfValue(self, other));
}

// Sets up sounds tied to the head reaching a new whole position, so there is no overlap argument
// and `__sound_overlap` keeps its value. A string as the fourth argument, the exceptions, is
// reported as an error.
PLAIN_METHOD(sound_per_char) {
  QVL_FRAME;
  Value gain = Arg(argc, argv, 4);
  if (IsUndefined(gain)) gain = 1;
  Member(self, var___sound_array) = SoundArray(self, other, Arg(argc, argv, 0));
  Member(self, var___sound_pitch_min) = Arg(argc, argv, 1);
  Member(self, var___sound_pitch_max) = Arg(argc, argv, 2);
  Member(self, var___sound_gain) = gain;
  Member(self, var___sound_per_char) = true;
  if (Call(self, other, fn_is_string, Arg(argc, argv, 3)).Bool()) {
    CallScript(qvl_Script___zavadizi_error, self, other,
               "ZAVADIZI_ALLOW_GLYPH_DATA_GETTER must be set to <true> to use sound-per-character exceptions");
  } else {
    Member(self, var___sound_per_char_exception) = false;
  }
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(function_per_char) {
  QVL_FRAME;
  Member(self, var___function_per_char) = Arg(argc, argv, 0);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(function_on_complete) {
  QVL_FRAME;
  Member(self, var___function_on_complete) = Arg(argc, argv, 0);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(execution_scope) {
  QVL_FRAME;
  Member(self, var___function_scope) = Arg(argc, argv, 0);
  return script::Return(result, SelfValue(self, other));
}

// Stops the head from the next tick on, but not the tails, so glyphs already shown finish their
// fade. The member is the same one a [pause] event sets.
PLAIN_METHOD(pause) {
  QVL_FRAME;
  Member(self, var___paused) = true;
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(unpause) {
  QVL_FRAME;
  // The new window is opened only if the typist really was paused. Without this check, calling
  // `unpause` on each draw would use up the three pairs and cut off fades still running.
  if (IsTrue(Member(self, var___paused).Get())) {
    Value windows = Member(self, var___window_array).Get();
    const Value head = At(windows, Member(self, var___window_index).Get().ToInt32()).Get();
    OpenWindow(self, other, head);
  }
  // Ends a `skip_to_pause` that led to this pause; otherwise the head would run on to the next
  // pause in a single tick.
  Member(self, var___skip) = false;
  Member(self, var___paused) = false;
  return script::Return(result, SelfValue(self, other));
}

// Stores the values for SetUniforms to send; nothing here touches the reveal itself, so it can be
// changed in the middle of one.
PLAIN_METHOD(ease) {
  QVL_FRAME;
  Member(self, var___ease_method) = Arg(argc, argv, 0);
  Member(self, var___ease_dx) = Arg(argc, argv, 1);
  Member(self, var___ease_dy) = Arg(argc, argv, 2);
  Member(self, var___ease_xscale) = Arg(argc, argv, 3);
  Member(self, var___ease_yscale) = Arg(argc, argv, 4);
  Member(self, var___ease_rotation) = Arg(argc, argv, 5);
  Member(self, var___ease_alpha_duration) = Arg(argc, argv, 6);
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(character_delay_add) {
  QVL_FRAME;
  CallScript(qvl_Script___zavadizi_error, self, other,
             "ZAVADIZI_ALLOW_GLYPH_DATA_GETTER must be set to <true> to use per-character delay");
  return script::Return(result, SelfValue(self, other));
}

// Builds the key of a one- or two-character entry and removes it. The first character code fills
// the low 32 bits and the second is shifted above them: "a" gives "97", and "ab" gives 97 + 98 *
// 2^32, which is "420906795105". An argument that is not a string is taken as the code itself.
PLAIN_METHOD(character_delay_remove) {
  QVL_FRAME;
  const Value& character = Arg(argc, argv, 0);
  Value first = character;
  Value second = 0;
  if (Call(self, other, fn_is_string, character).Bool()) {
    first = Call(self, other, fn_ord, Call(self, other, fn_string_char_at, character, 1));
    if (Call(self, other, fn_string_length, character) >= Value(2))
      second = Call(self, other, fn_ord, Call(self, other, fn_string_char_at, character, 2));
  }
  const int64_t code = Call(self, other, fn_int64, first).ToInt64() |
                       (Call(self, other, fn_int64, second).ToInt64() << 32);
  Call(self, other, fn_variable_struct_remove, Member(self, var___character_delay_dict).Get(),
       Call(self, other, fn_string, Value::Int64(code)));
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(character_delay_clear) {
  QVL_FRAME;
  Member(self, var___character_delay) = false;
  Member(self, var___character_delay_dict) = script::NewStruct();
  return script::Return(result, SelfValue(self, other));
}

PLAIN_METHOD(get_skip) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___skip).Get());
}

PLAIN_METHOD(get_ignore_delay) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___ignore_delay).Get());
}

// Gives progress as one number: 0 before any element has been drawn, 0 to 1 while typing in, and 1
// to 2 while typing out. An idle typist, an empty page or a page out of range gives 1, and an
// element that is gone or has no model gives 2.
PLAIN_METHOD(get_state) {
  QVL_FRAME;
  const Value weak = Member(self, var___last_element).Get();
  if (IsUndefined(weak) || IsUndefined(Member(self, var___last_page).Get()) ||
      IsUndefined(Member(self, var___last_character).Get()))
    return script::Return(result, 0);
  if (IsUndefined(Member(self, var___in).Get())) return script::Return(result, 1);
  // The weak reference has to be checked before `ref` is read, because the typist does not keep
  // the element alive.
  if (!Call(self, other, fn_weak_ref_alive, weak).Bool()) return script::Return(result, 2);
  const Value model = zavadizi::CallMemberWith(self, Target(weak, var_ref).Get(), var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return script::Return(result, 2);
  Value pages = zavadizi::CallMember(self, model, var___get_page_array);
  const Value lastPage = Member(self, var___last_page).Get();
  if (Length(self, other, pages) <= lastPage) return script::Return(result, 1);
  const Value n = PageCount(self, At(pages, lastPage.ToInt32()).Get());
  if (n <= Value(0)) return script::Return(result, 1);

  const Value s = Member(self, var___smoothness).Get();
  Value windows = Member(self, var___window_array).Get();
  const int32_t index = Member(self, var___window_index).Get().ToInt32();
  const Value head = At(windows, index).Get();
  const Value tail = At(windows, index + 1).Get();
  // The fade counts as progress after the head has stopped. With n = 10 and a smoothness of 5, a
  // head of 10 and a tail of 5 give (10 + 0) / 15, about 0.67; as the tail goes on to 10 the
  // result rises to (10 + 5) / 15 = 1. While the head still moves, the tail plus the smoothness
  // does not pass n and adds nothing.
  const Value t = Call(self, other, fn_clamp, (head + Call(self, other, fn_max, 0, tail + s - n)) / (n + s), 0, 1);
  if (IsTrue(Member(self, var___in).Get())) {
    // A delay or waiting event at the very end must not read as finished, although all glyphs may
    // be visible. The result is therefore held two epsilons below 1, outside the tolerance that
    // number comparisons allow.
    if (IsTrue(Member(self, var___delay_paused).Get()) ||
        Length(self, other, Member(self, var___event_stack).Get()) > Value(0))
      return script::Return(
          result, Call(self, other, fn_min, Value(1) - Value(2) * Call(self, other, fn_math_get_epsilon), t));
    return script::Return(result, t);
  }
  // Typing out uses the same fraction shifted up by 1, so a caller can tell a half-hidden text
  // (1.5) from a half-shown one (0.5).
  return script::Return(result, Value(1) + t);
}

PLAIN_METHOD(get_paused) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___paused).Get());
}

// Returns the live head, which may be fractional, or 0 for a typist that was never told to type in
// or out.
PLAIN_METHOD(get_position) {
  QVL_FRAME;
  if (IsUndefined(Member(self, var___in).Get())) return script::Return(result, 0);
  Value windows = Member(self, var___window_array).Get();
  return script::Return(result, At(windows, Member(self, var___window_index).Get().ToInt32()).Get());
}

// Returns the weak reference and not the element, so a caller has to check that it is alive and go
// through `ref`. It is undefined before the first tick.
PLAIN_METHOD(get_text_element) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___last_element).Get());
}

PLAIN_METHOD(get_execution_scope) {
  QVL_FRAME;
  return script::Return(result, Member(self, var___function_scope).Get());
}

// ---- tick and events ----

PLAIN_METHOD(sync_to_sound) {
  QVL_FRAME;
  const Value& instance = Arg(argc, argv, 0);
  // An asset has no playing position to follow, so only the number returned by a play call will
  // do.
  if (instance < Value(kFirstSoundInstance))
    CallScript(qvl_Script___zavadizi_error, self, other,
               "Cannot synchronise to a sound asset. Please provide a sound instance (as returned by "
               "audio_play_sound())");
  if (!Call(self, other, fn_audio_is_playing, instance).Bool())
    CallScript(qvl_Script___zavadizi_error, self, other, "Sound instance ", instance,
               " is not playing\nCannot sync to a stopped sound instance");
  // A pause or delay begun earlier would outrank the sync in `__tick` and hold the head, so both
  // are cleared here.
  Member(self, var___paused) = false;
  Member(self, var___delay_paused) = false;
  // This must come before the two assignments below, since it clears the same members. It also
  // drops a [sync] wait left over from an earlier sound.
  zavadizi::CallMember(self, SelfValue(self, other), var___sync_reset);
  Member(self, var___sync_started) = true;
  Member(self, var___sync_instance) = instance;
  return script::Return(result, SelfValue(self, other));
}

// Leaves the head where it is: the reveal goes on at its normal speed, and [delay] events count
// again. `__tick` calls this once the sound has stopped playing.
PLAIN_METHOD(__sync_reset) {
  QVL_FRAME;
  Member(self, var___sync_started) = false;
  Member(self, var___sync_instance) = Value::Undefined();
  Member(self, var___sync_paused) = false;
  Member(self, var___sync_pause_end) = kInfinity;
  return result;
}

// Ties the typist to the element being drawn and restarts the reveal when the element or its page
// has changed. `__tick` calls it first, so that everything after it works on the right page.
PLAIN_METHOD(__associate) {
  QVL_FRAME;
  const Value& element = Arg(argc, argv, 0);
  const Value me = SelfValue(self, other);
  // Read before any reset, because `reset` clears both skip members. A skip asked for before the
  // first draw, or between the last draw and a page change, is meant for what is drawn next and is
  // restored below. A skip that has already been drawn ends with its page.
  const bool carry = IsTrue(Member(self, var___skip).Get()) &&
                     (IsUndefined(Member(self, var___last_element).Get()) ||
                      IsFalse(Member(self, var___drawn_since_skip).Get()));
  const Value weak = Member(self, var___last_element).Get();
  // The order of the tests matters: `ref` may be read only once the weak reference is known to
  // exist and to be alive. An element that has died counts as a change.
  if (IsUndefined(weak) || !Call(self, other, fn_weak_ref_alive, weak).Bool() ||
      Target(weak, var_ref).Get() != element) {
    zavadizi::CallMember(self, me, var_reset);
    Member(self, var___last_element) = Call(self, other, fn_weak_ref_create, element);
  } else if (Target(element, var___page).Get() != Member(self, var___last_page).Get()) {
    zavadizi::CallMember(self, me, var_reset);
  }
  // Stored again after the reset, which has set it to 0. Without this, a draw of page 2 would look
  // like a page change each time and the reveal would never get on.
  Member(self, var___last_page) = Target(Target(Member(self, var___last_element).Get(), var_ref).Get(), var___page).Get();
  if (carry) {
    Member(self, var___skip) = true;
    Member(self, var___drawn_since_skip) = false;
  }
  return script::Return(result, me);
}

// The data of an event that needs `count` entries; false, with a warning, when it has fewer.
bool HasData(TdObjectBase* self, TdObjectBase* other, const Value& name, const Value& data, double count) {
  // The array test comes first so that the length is not asked of something that is not an array.
  if (Call(self, other, fn_is_array, data).Bool() && Length(self, other, data) >= Value(count)) return true;
  CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Event [", name, "] is missing arguments, skipping it");
  return false;
}

// Runs the waiting records in order and returns true when it gets through them, false when a
// pause, delay or sync has stopped the reveal. On false the records behind the stop remain on the
// stack for a later tick.
TYPIST_METHOD(__process_event_stack) {
  QVL_FRAME;
  const Value& n = Arg(argc, argv, 0);
  const Value& element = Arg(argc, argv, 1);
  const Value& scope = Arg(argc, argv, 2);
  const Value map = Static(entry___process_event_stack, var__typewriter_events_map, [&] {
                      return CallScript(qvl_Script___zavadizi_get_typewriter_events_map, self, other);
                    }).Get();
  const Value me = SelfValue(self, other);
  const Value count = Length(self, other, Member(self, var___event_stack).Get());
  for (Value k = 0; k < count; ++k) {
    Value stack = Member(self, var___event_stack).Get();
    const Value record = At(stack, 0).Get();
    // Removed before it is acted on, so a record that stops the reveal is not met again after the
    // reveal resumes.
    Call(self, other, fn_array_delete, stack, 0, 1);
    const Value position =
        Target(record, IsTrue(Member(self, var___per_line).Get()) ? var_line_index : var_character_index).Get();
    const Value name = Target(record, var_name).Get();
    Value data = Target(record, var_data).Get();
    const std::string tag = name.Kind() == kKindString ? name.Text() : "";
    // Read anew for each record, since the callback of an earlier event may have started a skip or
    // a sync.
    const bool skipping = IsTrue(Member(self, var___skip).Get());
    const bool synced = IsTrue(Member(self, var___sync_started).Get());

    if (tag == "pause") {
      // A full skip runs through pauses, and a `skip_to_pause` falls through to the code below and
      // stops. While synced, the same member decides.
      if (IsTrue(Member(self, var___skip_paused).Get()) && (skipping || synced)) continue;
      // A pause with nothing left to reveal would only keep the completion callback from running.
      // `__last_character` has already been advanced here, so on a page of 5 this covers positions
      // 4 and 5, provided no other record is waiting.
      if (Member(self, var___last_character).Get() >= n && Length(self, other, stack) == Value(0)) {
        CallScript(qvl_Script___zavadizi_trace, self, other,
                   "Warning! Ignoring [pause] command before the end of a page");
      } else {
        Member(self, var___paused) = true;
        return script::Return(result, false);
      }
    } else if (tag == "delay") {
      // While a sound is followed, its track position sets the pace, so timed delays are dropped.
      if (skipping || IsTrue(Member(self, var___ignore_delay).Get()) || synced) continue;
      const Value duration =
          Length(self, other, data) >= Value(1) ? Call(self, other, fn_real, At(data, 0).Get())
                                                : Value(kDefaultDelay);
      Member(self, var___delay_paused) = true;
      // The end is an absolute time in milliseconds. A [delay] with 200 read at 1000 ends at 1200,
      // and `__tick` goes on in the first tick in which the time is greater than that.
      Member(self, var___delay_end) = script::Builtin(self, var_current_time).Get() + duration;
      return script::Return(result, false);
    } else if (tag == "sync") {
      // The counterpart of the delay rule: without a sound to follow, the wait could not end, so
      // the event is dropped.
      if (skipping || !synced) continue;
      if (!HasData(self, other, name, data, 1)) continue;
      Member(self, var___sync_paused) = true;
      Member(self, var___sync_pause_end) = Call(self, other, fn_real, At(data, 0).Get());
      return script::Return(result, false);
    } else if (tag == "speed") {
      // Replaces the factor and does not multiply it: 2 followed by 3 gives 3. Without data the
      // event changes nothing.
      if (Length(self, other, data) >= Value(1))
        Member(self, var___inline_speed) = Call(self, other, fn_real, At(data, 0).Get());
    } else if (tag == "/speed") {
      Member(self, var___inline_speed) = 1;
    } else if (tag == "__zavadizi_audio_playback__") {
      if (Length(self, other, data) >= Value(1)) {
        Value sound = At(data, 0).Get();
        if (Call(self, other, fn_is_string, sound).Bool()) sound = Call(self, other, fn_asset_get_index, sound);
        Call(self, other, fn_audio_play_sound, sound, 1, false);
      }
    } else if (tag == "__zavadizi_typist_sound__") {
      // Entry 0 is not used; entries 1 to 4 are the sound's asset name, the overlap and the two
      // pitch limits. No gain is passed, so `sound` sets it to 1, and it also turns per-character
      // mode off.
      if (!HasData(self, other, name, data, 5)) continue;
      Value& d = data;
      zavadizi::CallMemberWith(self, me, var_sound, Call(self, other, fn_asset_get_index, At(d, 1).Get()),
                               Call(self, other, fn_real, At(d, 2).Get()), Call(self, other, fn_real, At(d, 3).Get()),
                               Call(self, other, fn_real, At(d, 4).Get()));
    } else if (tag == "__zavadizi_typist_sound_per_char__") {
      Value& d = data;
      // Four entries mean no exceptions, five carry them in the last. With any other length the
      // event leaves the sound settings alone.
      const Value length = Length(self, other, data);
      if (length == Value(4))
        zavadizi::CallMemberWith(self, me, var_sound_per_char, Call(self, other, fn_asset_get_index, At(d, 1).Get()),
                                 Call(self, other, fn_real, At(d, 2).Get()),
                                 Call(self, other, fn_real, At(d, 3).Get()));
      else if (length == Value(5))
        zavadizi::CallMemberWith(self, me, var_sound_per_char, Call(self, other, fn_asset_get_index, At(d, 1).Get()),
                                 Call(self, other, fn_real, At(d, 2).Get()), Call(self, other, fn_real, At(d, 3).Get()),
                                 At(d, 4).Get());
    } else {
      // Any other name is looked up among the registered events. A method or an existing script is
      // called in the given scope with the element, the event's data and its position; anything
      // else is reported and the reveal goes on.
      const Value function = Call(self, other, fn_ds_map_find_value, map, name);
      if (Call(self, other, fn_is_method, function).Bool()) {
        QVL_WITH(scope) { script::CallValue(self, other, function, element, data, position); }
      } else if (Call(self, other, fn_is_real, function).Bool() &&
                 Call(self, other, fn_script_exists, function).Bool()) {
        QVL_WITH(scope) { Call(self, other, fn_script_execute, function, element, data, position); }
      } else {
        CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Event [", name, "] not recognised");
      }
    }
  }
  return script::Return(result, true);
}

PLAIN_METHOD(__tick) {
  QVL_FRAME;
  const Value& element = Arg(argc, argv, 0);
  // A scope set with `execution_scope` takes the place of the one the element passes in.
  const Value scope =
      IsUndefined(Member(self, var___function_scope).Get()) ? Arg(argc, argv, 1) : Member(self, var___function_scope).Get();
  const Value me = SelfValue(self, other);
  zavadizi::CallMemberWith(self, me, var___associate, element);
  // Set ahead of the frame check below, so a skip counts as drawn even when this call does nothing
  // more.
  if (IsTrue(Member(self, var___skip).Get())) Member(self, var___drawn_since_skip) = true;

  const Value frames = Target(Member(self, var___zavadizi_state).Get(), var___frames).Get();
  // An element may be drawn several times in one frame, but the reveal must advance just once, or
  // its speed would depend on the number of draws.
  if (!(frames > Member(self, var___last_tick_frame).Get())) return result;
  Member(self, var___last_tick_frame) = frames;
  if (IsUndefined(Member(self, var___in).Get())) return result;
  // Whether the reveal had finished before this tick (read before the sync check clears a sync stop).
  const Finish before = FinishState(self, other);

  // Once the sound is over no track position will come to end a [sync] wait, so the sync is
  // dropped before the checks below could hold the head for it.
  if (IsTrue(Member(self, var___sync_started).Get()) &&
      (IsUndefined(Member(self, var___sync_instance).Get()) ||
       !Call(self, other, fn_audio_is_playing, Member(self, var___sync_instance).Get()).Bool()))
    zavadizi::CallMember(self, me, var___sync_reset);

  // In positions for this tick. A speed of 1 with a delta_time of 33332 gives 2, so a slow frame
  // reveals more and the pace stays even. It is worked out before any event runs, so a [speed]
  // event met in this tick takes effect in the next.
  const Value speed = Member(self, var___speed).Get() * Member(self, var___inline_speed).Get() *
                      (script::Builtin(self, var_delta_time).Get() / kMicrosPerFrame);
  Value windowsNow = Member(self, var___window_array).Get();
  Value head = At(windowsNow, Member(self, var___window_index).Get().ToInt32()).Get();

  const Value target = Target(Member(self, var___last_element).Get(), var_ref).Get();
  const Value model = zavadizi::CallMemberWith(self, target, var___get_model, true);
  if (!Call(self, other, fn_is_struct, model).Bool()) return result;
  Value pages = zavadizi::CallMember(self, model, var___get_page_array);
  const Value pageCount = Length(self, other, pages);
  if (pageCount <= Value(0)) return result;
  const Value lastPage = Member(self, var___last_page).Get();
  // The page array is indexed with this number below, so it must be a real within range. It can
  // fall out of range when the element's text gets shorter.
  if (!Call(self, other, fn_is_real, lastPage).Bool() || lastPage < Value(0) || lastPage >= pageCount) {
    CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Typist page (", lastPage,
               ") exceeds text element page count (", pageCount, "), skipping the tick");
    return result;
  }
  const Value n = PageCount(self, At(pages, lastPage.ToInt32()).Get());

  // Typing out only moves the head towards n. Pauses, delays, events, typing sounds and callbacks
  // belong to typing in and are not looked at here.
  if (IsFalse(Member(self, var___in).Get())) {
    const Value value = IsTrue(Member(self, var___skip).Get()) ? n : Call(self, other, fn_min, n, head + speed);
    Call(self, other, fn_array_set, Member(self, var___window_array).Get(), Member(self, var___window_index).Get(),
         value);
  } else {
    bool held = false;
    // The order sets the priority: a pause hides a delay, and a delay hides the sync. The `held`
    // flag stops the head and the events, while the tails at the end of the method go on moving.
    if (IsTrue(Member(self, var___paused).Get())) {
      held = true;
    } else if (IsTrue(Member(self, var___delay_paused).Get())) {
      if (script::Builtin(self, var_current_time).Get() > Member(self, var___delay_end).Get() ||
          IsTrue(Member(self, var___ignore_delay).Get())) {
        Member(self, var___delay_paused) = false;
        // A new pair starts where the old head stopped, so the glyphs behind the delay get a full
        // fade of their own while the old pair's tail catches up.
        OpenWindow(self, other, head);
      } else {
        held = true;
      }
    } else if (IsTrue(Member(self, var___sync_started).Get())) {
      const Value instance = Member(self, var___sync_instance).Get();
      if (Call(self, other, fn_audio_is_paused, instance).Bool()) {
        held = true;
      } else if (IsTrue(Member(self, var___sync_paused).Get())) {
        if (Call(self, other, fn_audio_sound_get_track_position, instance) > Member(self, var___sync_pause_end).Get()) {
          Member(self, var___sync_paused) = false;
          OpenWindow(self, other, head);
        } else {
          held = true;
        }
      }
    }
    // Records left from an earlier stop come first. With a [delay] and a [pause] at one position,
    // the end of the delay leads here, the pause is read, and no glyph is shown in between.
    if (!held && Length(self, other, Member(self, var___event_stack).Get()) > Value(0)) {
      if (!zavadizi::CallMemberWith(self, me, var___process_event_stack, n, element, scope).Bool()) held = true;
    }

    if (!held) {
      bool glyphShown = false;
      // One position handled: its events stacked and processed; false when one of them stopped the reveal.
      const auto handle = [&] {
        // Position n lies behind the last glyph, so handling it alone must not start a typing
        // sound.
        if (Member(self, var___last_character).Get() < n) glyphShown = true;
        Value events = zavadizi::CallMemberWith(self, target, var_get_events, Member(self, var___last_character).Get(),
                                                Value::Undefined(), Member(self, var___per_line).Get());
        Member(self, var___last_character) += 1;
        // From the second position on, so on a page of 5 the callback is given positions 1 to 5.
        // It runs before the events of the position are processed.
        if (Member(self, var___last_character).Get() > Value(1))
          zavadizi::CallMemberWith(self, me, var___execute_function_per_character, element);
        const Value added = Length(self, other, events);
        if (added > Value(0)) {
          const Value stack = Member(self, var___event_stack).Get();
          const Value old = Length(self, other, stack);
          // Appended behind the records already waiting, which keeps events in text order.
          Call(self, other, fn_array_resize, stack, old + added);
          Call(self, other, fn_array_copy, stack, old, events, 0, added);
        }
        if (zavadizi::CallMemberWith(self, me, var___process_event_stack, n, element, scope).Bool()) return true;
        // Pulls the head back to the position whose event stopped it. Stopped at position 3,
        // `__last_character` is 4 and the head becomes 3, so the next window opens there and glyph
        // 3 is first in line when the reveal resumes.
        head = Member(self, var___last_character).Get() - 1;
        return false;
      };
      // Never more than the way left to n, so the head ends exactly on n and the comparisons with
      // it hold.
      Value remaining = IsTrue(Member(self, var___skip).Get()) ? n - head : Call(self, other, fn_min, n - head, speed);
      bool stopped = false;
      // Goes forward in steps of at most 1 so that a fast reveal leaves out no position and none
      // of its events. From a head of 3 with a speed of 2.5 it stops at 4, 5 and 5.5; the first
      // two are handled and the last is still short of position 6.
      while (remaining > Value(0)) {
        head += Call(self, other, fn_min, 1, remaining);
        remaining -= 1;
        // Slow speeds take several ticks to reach a position. At a speed of 0.5 position 0 is
        // handled at 0.5, position 1 at 1, and a head of 1.5 is less than the 2 already counted,
        // so nothing happens.
        if (head < Member(self, var___last_character).Get()) continue;
        if (!handle()) {
          stopped = true;
          break;
        }
      }
      // A head standing at the page's end handles the position behind the last glyph too, however
      // it got there (whole steps, a skip): its events run and the reveal is complete.
      if (!stopped && head >= n && Member(self, var___last_character).Get() <= n) handle();
      // At most one call per tick, after the loop, so a skip across a whole page does not start a
      // sound for each glyph.
      if (glyphShown) zavadizi::CallMemberWith(self, me, var___play_sound, head);
      // The index is read again because a window opened earlier in this tick has changed it;
      // writing to the old index would move the wrong pair.
      Call(self, other, fn_array_set, Member(self, var___window_array).Get(), Member(self, var___window_index).Get(),
           head);
      // The completion callback: once, in the tick in which the reveal comes to its end (the end
      // handled, no event waiting or holding it).
      if (!before.Finished(n) && FinishState(self, other).Finished(n))
        zavadizi::CallMemberWith(self, me, var___execute_function_on_complete, scope);
    }
  }

  // All three pairs move, also while the reveal is held, so fades begun before a stop come to an
  // end. A tail of 4 with a head of 5 and a speed of 2 becomes 5, not 6. During a skip the tails
  // go straight to their heads and no fade is seen.
  for (int32_t i = 0; i < 6; i += 2) {
    Value windows = Member(self, var___window_array).Get();
    const Value windowHead = At(windows, i).Get();
    if (IsTrue(Member(self, var___skip).Get()))
      Call(self, other, fn_array_set, windows, i + 1, windowHead);
    else
      Call(self, other, fn_array_set, windows, i + 1,
           Call(self, other, fn_min, At(windows, i + 1).Get() + speed, windowHead));
  }
  return result;
}

// ---- sounds and callbacks ----

PLAIN_METHOD(__play_sound) {
  QVL_FRAME;
  const Value& head = Arg(argc, argv, 0);
  Value sounds = Member(self, var___sound_array).Get();
  if (!Call(self, other, fn_is_array, sounds).Bool() || Length(self, other, sounds) <= Value(0)) return result;
  bool play;
  if (IsTrue(Member(self, var___sound_per_char).Get()))
    play = Call(self, other, fn_floor, head + kSoundHeadSlack) >
           Call(self, other, fn_floor, Member(self, var___last_audio_character).Get());
  else
    play = script::Builtin(self, var_current_time).Get() >= Member(self, var___sound_finish_time).Get();
  if (!play) return result;

  // Recorded even if the chosen sound turns out not to exist, so the position is used up either
  // way.
  Member(self, var___last_audio_character) = head;
  const Value index =
      Call(self, other, fn_floor, CallScript(qvl_Script___zavadizi_random, self, other) * Length(self, other, sounds));
  Value sound = At(sounds, index.ToInt32()).Get();
  // A string names a sound in the external sound map. When the map has no such name the lookup
  // gives undefined, and the block below is passed over without a sound.
  if (Call(self, other, fn_is_string, sound).Bool())
    sound = Call(self, other, fn_ds_map_find_value, CallScript(qvl_Script___zavadizi_get_external_sound_map, self, other),
                 sound);
  if (!IsUndefined(sound)) {
    const Value instance = Call(self, other, fn_audio_play_sound, sound, 0, false);
    // The pitch is drawn between the two limits for each sound played, so equal limits give a
    // fixed pitch.
    Call(self, other, fn_audio_sound_pitch, instance,
         Call(self, other, fn_lerp, Member(self, var___sound_pitch_min).Get(), Member(self, var___sound_pitch_max).Get(),
              CallScript(qvl_Script___zavadizi_random, self, other)));
    Call(self, other, fn_audio_sound_gain, instance, Member(self, var___sound_gain).Get(), 0);
    // The length is in seconds and the clock and overlap in milliseconds, hence the factor of
    // 1000. Per-character mode writes this time too, though it does not read it.
    Member(self, var___sound_finish_time) = script::Builtin(self, var_current_time).Get() +
                                            Value(1000) * Call(self, other, fn_audio_sound_length, instance) -
                                            Member(self, var___sound_overlap).Get();
  }
  return result;
}

PLAIN_METHOD(__execute_function_per_character) {
  QVL_FRAME;
  const Value& element = Arg(argc, argv, 0);
  const Value function = Member(self, var___function_per_char).Get();
  // The caller has already advanced the counter, so 1 is taken off to get the position just
  // handled.
  const Value position = Member(self, var___last_character).Get() - 1;
  const Value me = SelfValue(self, other);
  // Accepts a method or the index of an existing script. An undefined callback is neither, so
  // nothing is called. The typist is passed last so that the callback can pause it or change its
  // speed.
  if (Call(self, other, fn_is_method, function).Bool())
    script::CallValue(self, self, function, element, position, me);
  else if (Call(self, other, fn_is_real, function).Bool() && Call(self, other, fn_script_exists, function).Bool())
    Call(self, other, fn_script_execute, function, element, position, me);
  return result;
}

// Works like the per-character callback, but passes the scope in place of an element and position.
// `__tick` sees to it that it is called once per finished reveal; nothing here guards against a
// second call.
PLAIN_METHOD(__execute_function_on_complete) {
  QVL_FRAME;
  const Value& scope = Arg(argc, argv, 0);
  const Value function = Member(self, var___function_on_complete).Get();
  const Value me = SelfValue(self, other);
  if (Call(self, other, fn_is_method, function).Bool())
    script::CallValue(self, self, function, scope, me);
  else if (Call(self, other, fn_is_real, function).Bool() && Call(self, other, fn_script_exists, function).Bool())
    Call(self, other, fn_script_execute, function, scope, me);
  return result;
}

// ---- shader uniforms ----

// The nine handles of one text shader, in lookup order, and their uniforms' names.
struct Handles {
  // Marks whether the handles have been looked up. Both the variables and `kUniforms` must stay in
  // the order of the enum below, because a handle is stored and found by its place.
  const script::Variable* ready;
  const script::Variable* names[9];
};
constexpr const char* kUniforms[9] = {"u_iTypewriterUseLines",       "u_iTypewriterMethod",
                                      "u_iTypewriterCharMax",        "u_fTypewriterWindowArray",
                                      "u_fTypewriterSmoothness",     "u_vTypewriterStartPos",
                                      "u_vTypewriterStartScale",     "u_fTypewriterStartRotation",
                                      "u_fTypewriterAlphaDuration"};
const Handles kStandardHandles = {
    &var__handles_ready,
    {&var__u_iTypewriterUseLines, &var__u_iTypewriterMethod, &var__u_iTypewriterCharMax, &var__u_fTypewriterWindowArray,
     &var__u_fTypewriterSmoothness, &var__u_vTypewriterStartPos, &var__u_vTypewriterStartScale,
     &var__u_fTypewriterStartRotation, &var__u_fTypewriterAlphaDuration}};
const Handles kMsdfHandles = {
    &var__msdf_handles_ready,
    {&var__msdf_u_iTypewriterUseLines, &var__msdf_u_iTypewriterMethod, &var__msdf_u_iTypewriterCharMax,
     &var__msdf_u_fTypewriterWindowArray, &var__msdf_u_fTypewriterSmoothness, &var__msdf_u_vTypewriterStartPos,
     &var__msdf_u_vTypewriterStartScale, &var__msdf_u_fTypewriterStartRotation, &var__msdf_u_fTypewriterAlphaDuration}};
enum { kUseLines, kMethod, kCharMax, kWindowArray, kSmoothness, kStartPos, kStartScale, kStartRotation, kAlphaDuration };

// Shared by both shaders. Handles belong to one shader, so each calling method passes its own
// entry and variable set and the two lookups do not mix.
void SetUniforms(TdObjectBase* self, TdObjectBase* other, const script::ScriptEntry& entry, double shader,
                 const Handles& handles) {
  TdObjectBase* statics = script::Statics(entry);
  // The lookup by name is done on the first call only; later draws read the stored handles.
  if (Member(statics, *handles.ready).IsUnset()) {
    for (int k = 0; k < 9; ++k)
      Member(statics, *handles.names[k]) = Call(self, other, fn_shader_get_uniform, shader, kUniforms[k]);
    Member(statics, *handles.ready) = true;
  }
  auto handle = [&](int k) { return Member(statics, *handles.names[k]).Get(); };
  // For an idle typist the method is set to 0 and the other uniforms are left as they were. It
  // still has to be sent, since the shader may hold the values of a typist drawn before.
  if (IsUndefined(Member(self, var___in).Get())) {
    Call(self, other, fn_shader_set_uniform_i, handle(kMethod), 0);
    return;
  }
  Value method = Member(self, var___ease_method).Get();
  // The default ease method 1 is sent as 16 while typing out, so one uniform carries both the
  // easing and the direction.
  if (!IsTrue(Member(self, var___in).Get())) method += kTypingOutMethod;
  Value charMax = 0;
  // The page's count is sent only for a backwards reveal; otherwise the limit stays 0. If the page
  // is out of range it also stays 0, with a warning, and the rest is still sent.
  if (IsTrue(Member(self, var___backwards).Get())) {
    const Value target = Target(Member(self, var___last_element).Get(), var_ref).Get();
    const Value model = zavadizi::CallMemberWith(self, target, var___get_model, true);
    if (!Call(self, other, fn_is_struct, model).Bool()) return;
    Value pages = zavadizi::CallMember(self, model, var___get_page_array);
    const Value count = Length(self, other, pages);
    const Value lastPage = Member(self, var___last_page).Get();
    if (count > lastPage)
      charMax = PageCount(self, At(pages, lastPage.ToInt32()).Get());
    else
      CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Typist page (", lastPage,
                 ") exceeds text element page count (", count, ")");
  }
  Call(self, other, fn_shader_set_uniform_i, handle(kUseLines), Member(self, var___per_line).Get());
  Call(self, other, fn_shader_set_uniform_i, handle(kMethod), method);
  Call(self, other, fn_shader_set_uniform_i, handle(kCharMax), charMax);
  Call(self, other, fn_shader_set_uniform_f, handle(kSmoothness), Member(self, var___smoothness).Get());
  Call(self, other, fn_shader_set_uniform_f, handle(kStartPos), Member(self, var___ease_dx).Get(),
       Member(self, var___ease_dy).Get());
  Call(self, other, fn_shader_set_uniform_f, handle(kStartScale), Member(self, var___ease_xscale).Get(),
       Member(self, var___ease_yscale).Get());
  Call(self, other, fn_shader_set_uniform_f, handle(kStartRotation), Member(self, var___ease_rotation).Get());
  Call(self, other, fn_shader_set_uniform_f, handle(kAlphaDuration), Member(self, var___ease_alpha_duration).Get());
  // All six entries go to the shader, not just the live pair, so that fades left behind by a pause
  // or delay are drawn along with the current one.
  Call(self, other, fn_shader_set_uniform_f_array, handle(kWindowArray), Member(self, var___window_array).Get());
}

TYPIST_METHOD(__set_shader_uniforms) {
  QVL_FRAME;
  SetUniforms(self, other, entry___set_shader_uniforms, kShaderStandard, kStandardHandles);
  return result;
}

TYPIST_METHOD(__set_msdf_shader_uniforms) {
  QVL_FRAME;
  SetUniforms(self, other, entry___set_msdf_shader_uniforms, kShaderMsdf, kMsdfHandles);
  return result;
}

}  // namespace

QVL_SCRIPT(__zavadizi_class_typist) {
  QVL_FRAME;
  const script::ScriptEntry& entry = QVL_ENTRY(__zavadizi_class_typist);
  const Value& perLine = Arg(argc, argv, 0);
  TdObjectBase* statics = script::Statics(entry);
  // The state doubles as the mark that the statics exist, so the method table is built by the
  // first typist and shared by those after it.
  if (Member(statics, var___zavadizi_state).IsUnset()) {
    Member(statics, var___zavadizi_state) = CallScript(qvl_Script___zavadizi_get_state, self, other);
    const std::pair<const script::Variable*, CompiledFunction> methods[] = {
        {&var_reset, Method_reset},
        {&var_in, Method_in},
        {&var_out, Method_out},
        {&var_skip, Method_skip},
        {&var_skip_to_pause, Method_skip_to_pause},
        {&var_ignore_delay, Method_ignore_delay},
        {&var_sound, Method_sound},
        {&var_sound_per_char, Method_sound_per_char},
        {&var_function_per_char, Method_function_per_char},
        {&var_function_on_complete, Method_function_on_complete},
        {&var_execution_scope, Method_execution_scope},
        {&var_pause, Method_pause},
        {&var_unpause, Method_unpause},
        {&var_ease, Method_ease},
        {&var_character_delay_add, Method_character_delay_add},
        {&var_character_delay_remove, Method_character_delay_remove},
        {&var_character_delay_clear, Method_character_delay_clear},
        {&var_get_skip, Method_get_skip},
        {&var_get_ignore_delay, Method_get_ignore_delay},
        {&var_get_state, Method_get_state},
        {&var_get_paused, Method_get_paused},
        {&var_get_position, Method_get_position},
        {&var_get_text_element, Method_get_text_element},
        {&var_get_execution_scope, Method_get_execution_scope},
        {&var_sync_to_sound, Method_sync_to_sound},
        {&var___sync_reset, Method___sync_reset},
        {&var___associate, Method___associate},
        {&var___process_event_stack, Method___process_event_stack},
        {&var___play_sound, Method___play_sound},
        {&var___execute_function_per_character, Method___execute_function_per_character},
        {&var___execute_function_on_complete, Method___execute_function_on_complete},
        {&var___tick, Method___tick},
        {&var___set_shader_uniforms, Method___set_shader_uniforms},
        {&var___set_msdf_shader_uniforms, Method___set_msdf_shader_uniforms},
    };
    for (const auto& [name, function] : methods) Member(statics, *name) = script::Method(function);
  }

  Member(self, var___last_element) = Value::Undefined();
  Member(self, var___speed) = 1;
  Member(self, var___smoothness) = 0;
  // Undefined and not false, so that the first call of `in` or `out` finds no earlier direction
  // and resets.
  Member(self, var___in) = Value::Undefined();
  Member(self, var___backwards) = false;
  Member(self, var___skip) = false;
  Member(self, var___skip_paused) = false;
  Member(self, var___drawn_since_skip) = false;
  Member(self, var___sound_array) = Value::Undefined();
  Member(self, var___sound_overlap) = 0;
  Member(self, var___sound_pitch_min) = 1;
  Member(self, var___sound_pitch_max) = 1;
  Member(self, var___sound_gain) = 1;
  Member(self, var___sound_per_char) = false;
  // Starting from the present time lets the first sound play without a wait.
  Member(self, var___sound_finish_time) = script::Builtin(self, var_current_time).Get();
  Member(self, var___sound_per_char_exception) = false;
  Member(self, var___sound_per_char_exception_dict) = Value::Undefined();
  Member(self, var___ignore_delay) = false;
  Member(self, var___function_scope) = Value::Undefined();
  Member(self, var___function_per_char) = Value::Undefined();
  Member(self, var___function_on_complete) = Value::Undefined();
  Member(self, var___ease_method) = Value::Int32(1);
  Member(self, var___ease_dx) = 0;
  Member(self, var___ease_dy) = 0;
  Member(self, var___ease_xscale) = 1;
  Member(self, var___ease_yscale) = 1;
  Member(self, var___ease_rotation) = 0;
  Member(self, var___ease_alpha_duration) = 1;
  Member(self, var___character_delay) = false;
  Member(self, var___character_delay_dict) = script::NewStruct();
  // Fixed for the life of the typist; no method here changes it, so positions keep one unit
  // throughout.
  Member(self, var___per_line) = perLine;
  Member(self, var___sync_started) = false;
  Member(self, var___sync_instance) = Value::Undefined();
  Member(self, var___sync_paused) = false;
  Member(self, var___sync_pause_end) = kInfinity;
  // Comes last because it reads the smoothness set above and fills in the members not listed here,
  // such as the window array, the event stack and the counters.
  zavadizi::CallMember(self, SelfValue(self, other), var_reset);
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_class_typist) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_class_typist, qvl_Script___zavadizi_class_typist}});
  return result;
}
