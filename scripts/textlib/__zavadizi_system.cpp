// __zavadizi_system: the text library's system file: start-up, its three message functions, and the
// small shared functions (font directory and font lookup, colours, random numbers, array search,
// Krutidev tags, UTF-8 in buffers, sprite speed, the 4x4 matrix inverse).
#include "textlib/zavadizi_generator.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Return;
using script::Value;
using zavadizi::IsUndefined;
using zavadizi::Static;
using namespace script::constants;

QVL_FUNCTION(show_debug_message);
QVL_FUNCTION(show_message);
QVL_FUNCTION(show_error);
QVL_FUNCTION(is_real);
QVL_FUNCTION(is_string);
QVL_FUNCTION(string);
QVL_FUNCTION(string_format);
QVL_FUNCTION(string_replace_all);
QVL_FUNCTION(string_char_at);
QVL_FUNCTION(string_length);
QVL_FUNCTION(time_source_create);
QVL_FUNCTION(time_source_start);
QVL_FUNCTION(directory_exists);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(variable_struct_exists);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(date_current_datetime);
QVL_FUNCTION(array_length);
QVL_FUNCTION(array_create);
QVL_FUNCTION(asset_get_tags);
QVL_FUNCTION(buffer_read);
QVL_FUNCTION(buffer_peek);
QVL_FUNCTION(buffer_write);
QVL_FUNCTION(sprite_get_speed);
QVL_FUNCTION(sprite_get_speed_type);
QVL_FUNCTION(game_get_speed);

QVL_VARIABLE(os_type);
QVL_VARIABLE(game_save_id);
QVL_VARIABLE(_initialized);
QVL_VARIABLE(_font_directory);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(_colors_struct);
QVL_VARIABLE(_lcg);

QVL_GLOBAL_VARIABLE(__zavadizi_initialize);
QVL_GLOBAL_VARIABLE(__zavadizi_trace);
QVL_GLOBAL_VARIABLE(__zavadizi_loud);
QVL_GLOBAL_VARIABLE(__zavadizi_error);
QVL_GLOBAL_VARIABLE(__zavadizi_get_font_directory);
QVL_GLOBAL_VARIABLE(__zavadizi_get_font_data);
QVL_GLOBAL_VARIABLE(__zavadizi_process_colour);
QVL_GLOBAL_VARIABLE(__zavadizi_random);
QVL_GLOBAL_VARIABLE(__zavadizi_array_find_index);
QVL_GLOBAL_VARIABLE(__zavadizi_asset_is_krutidev);
QVL_GLOBAL_VARIABLE(__zavadizi_buffer_read_unicode);
QVL_GLOBAL_VARIABLE(__zavadizi_buffer_peek_unicode);
QVL_GLOBAL_VARIABLE(__zavadizi_buffer_write_unicode);
QVL_GLOBAL_VARIABLE(__zavadizi_image_speed_get);
QVL_GLOBAL_VARIABLE(__zavadizi_matrix_inverse);

namespace {

constexpr double kRepeatForever = -1;
// The Lehmer (Park-Miller minimal standard) generator: multiplier, modulus 2^31 - 1, and 2^31.
constexpr double kLehmerMultiplier = 48271;
// Every state after the first step is below this value, so the product with the multiplier stays
// under 2^47, well short of 2^53, where a double stops telling neighbouring whole numbers apart.
constexpr double kLehmerModulus = 2147483647;
// The state stays below 2^31 - 1, so the quotient is always below 1. Dividing by a power of two
// only changes the exponent and adds no rounding.
constexpr double kLehmerScale = 2147483648.0;
// The highest code point.
constexpr double kUnicodeMax = 0x10FFFF;

// Appends each argument to the text: numbers with four decimals, everything else as string() writes it.
void AppendFormatted(TdObjectBase* self, TdObjectBase* other, Value& text, int32_t argc, RValue** argv) {
  // The pieces are joined with nothing between them, so callers put spaces and quotes into their
  // own strings. With no arguments the text keeps just the prefix the caller gave it.
  for (int32_t i = 0; i < argc; ++i) {
    const Value& argument = Arg(argc, argv, i);
    if (Call(self, other, fn_is_real, argument))
      text += Call(self, other, fn_string_format, argument, 0, 4);
    else
      text += Call(self, other, fn_string, argument);
  }
}

// The callback of the per-frame time source: the library's housekeeping tick.
QVL_SCRIPT_SIGNATURE(TickCallback) {
  QVL_FRAME;
  CallScript(qvl_Script___zavadizi_tick, self, other);
  return result;
}

}  // namespace

QVL_SCRIPT(__zavadizi_initialize) {
  QVL_FRAME;
  // The member refers to the stored static, so the assignment of true below is what later calls
  // see.
  script::Member initialized = Static(QVL_ENTRY(__zavadizi_initialize), var__initialized, false);
  if (initialized.Get()) return result;
  // Set before the work and not after it: a script called below that came back here would return
  // at once instead of starting the sequence again. It also means that a start-up cut short is not
  // tried again.
  initialized = true;

  CallScript(qvl_Script___zavadizi_trace, self, other, "Welcome to Zavadizi by @brannock! This is version 8.7.0, 2023-03-13");
  if (!kZavadiziVerbose)
    CallScript(qvl_Script___zavadizi_trace, self, other,
               "Verbose mode is off, set ZAVADIZI_VERBOSE to <true> to see more information");

  script::TryCatch(
      [&] {
        // A period of 1 in units of frames, repeated without end, gives one tick per frame. The
        // empty array is the argument list for TickCallback, which reads none.
        const Value timeSource =
            Call(self, other, fn_time_source_create, time_source_global, 1, time_source_units_frames,
                 script::Method(TickCallback), zavadizi::EmptyArray(), kRepeatForever);
        Call(self, other, fn_time_source_start, timeSource);
      },
      [&](const Value& error) {
        // The caught error is traced first, because __zavadizi_error asks show_error to abort and
        // nothing after it can be relied on to run.
        CallScript(qvl_Script___zavadizi_trace, self, other, error);
        CallScript(qvl_Script___zavadizi_error, self, other, "Versions earlier than Quorvel 2022 LTS are not supported");
      });

  // Every static of the library, in this order, before the first text is drawn.
  CallScript(qvl_Script___zavadizi_get_font_directory, self, other);
  CallScript(qvl_Script___zavadizi_get_state, self, other);
  CallScript(qvl_Script___zavadizi_get_generator_state, self, other);
  // The initialize scripts fetch their container through its getter, which creates it on demand,
  // so the glyph data needs no getter call of its own here. The matra map at the end of the list
  // works the same way.
  CallScript(qvl_Script___zavadizi_glyph_data_initialize, self, other);
  // Has to exist before this script returns, since the global script goes straight on to
  // __zavadizi_font_add_all_from_project.
  CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  CallScript(qvl_Script___zavadizi_config_colours, self, other);
  CallScript(qvl_Script___zavadizi_get_buffer_a, self, other);
  CallScript(qvl_Script___zavadizi_get_buffer_b, self, other);
  CallScript(qvl_Script___zavadizi_get_anim_properties, self, other);
  CallScript(qvl_Script___zavadizi_effects_maps_initialize, self, other);
  CallScript(qvl_Script___zavadizi_typewrite_events_map_initialize, self, other);
  CallScript(qvl_Script___zavadizi_krutidev_lookup_map_initialize, self, other);
  CallScript(qvl_Script___zavadizi_krutidev_matra_lookup_map_initialize, self, other);
  // Last: every flag is still false, so this first reset writes all the defaults and marks both
  // shaders' copies out of date.
  CallScript(qvl_Script_zavadizi_anim_reset, self, other);
  return result;
}

// ---- diagnostics ----

QVL_SCRIPT(__zavadizi_trace) {
  // Start-up calls this before the library's statics exist, and the font directory getter calls it
  // while making its own, so it must go on needing none of them.
  QVL_FRAME;
  Value text = "Zavadizi: ";
  AppendFormatted(self, other, text, argc, argv);
  Call(self, other, fn_show_debug_message, text);
  return result;
}

// Formats like __zavadizi_trace but also opens a message box. The log line is written first, so
// the text is already recorded when the box appears.
QVL_SCRIPT(__zavadizi_loud) {
  QVL_FRAME;
  Value text = "Zavadizi:\n";
  AppendFormatted(self, other, text, argc, argv);
  Call(self, other, fn_show_debug_message, text);
  Call(self, other, fn_show_message, text);
  return result;
}

// Joins its arguments with plain string(), so numbers do not get the four decimals of the other
// two message functions. The same text goes out twice, to the log and then to the error dialog.
QVL_SCRIPT(__zavadizi_error) {
  QVL_FRAME;
  Value text = "";
  for (int32_t i = 0; i < argc; ++i) text += Call(self, other, fn_string, Arg(argc, argv, i));
  // Only the log copy has its line breaks padded: "a\nb" is logged with b indented beneath the
  // prefix, so that a long report reads as one entry. The dialog gets the text unpadded.
  Call(self, other, fn_show_debug_message,
       Value("Zavadizi 8.7.0: ") + Call(self, other, fn_string_replace_all, text, "\n", "\n          "));
  // The final true asks for the game to be aborted. Callers still handle a return: they leave
  // early or pass on an undefined result.
  Call(self, other, fn_show_error, Value("Zavadizi:\n") + text + "\n ", true);
  return result;
}

// ---- utilities ----

QVL_SCRIPT(__zavadizi_get_font_directory) {
  QVL_FRAME;
  script::Member directory = Static(QVL_ENTRY(__zavadizi_get_font_directory), var__font_directory, Value::Undefined());
  // Undefined means "not worked out yet". The empty string cannot play that part, because it is a
  // valid setting: fonts in the root of the Included Files.
  if (IsUndefined(directory)) {
    // Stored before the checks, so the checks and their messages run on the first call only.
    directory = kZavadiziFontDirectory;
    const Value os = script::Builtin(self, var_os_type);
    if ((os == os_ios || os == os_android || os == os_tvos) && directory != "") {
      CallScript(qvl_Script___zavadizi_error, self, other,
                 "Quorvel's Included Files work a bit strangely on iOS and Android.\nPlease use an empty string for "
                 "the font directory and place fonts in the root of Included Files");
      return result;
    }
    if (directory != "") {
      // Character positions count from 1, so the position equal to the length is the last
      // character. "fonts" becomes "fonts\" while "fonts/" stays as it is, and a file name can
      // then be appended directly.
      const Value last = Call(self, other, fn_string_char_at, directory, Call(self, other, fn_string_length, directory));
      if (last != "\\" && last != "/") directory += "\\";
      CallScript(qvl_Script___zavadizi_trace, self, other, "Using font directory \"", directory, "\"");
    }
    // A missing directory only earns a warning, and the path is still returned. The empty string
    // skips the test.
    if (directory != "" && !Call(self, other, fn_directory_exists, directory)) {
      CallScript(qvl_Script___zavadizi_trace, self, other,
                 Value("Warning! Font directory \"") + Call(self, other, fn_string, directory) + "\" could not be found in \"" +
                     script::Builtin(self, var_game_save_id) + "\"!");
    }
  }
  return Return(result, directory);
}

QVL_SCRIPT(__zavadizi_get_font_data) {
  QVL_FRAME;
  const Value& name = Arg(argc, argv, 0);
  // Keeps its own handle to the map, which saves a script call per lookup. This holds only as long
  // as the map is filled in place and never replaced by another.
  script::Member map = Static(QVL_ENTRY(__zavadizi_get_font_data), var__font_data_map,
                              [&] { return CallScript(qvl_Script___zavadizi_get_font_data_map, self, other); });
  const Value data = Call(self, other, fn_ds_map_find_value, map, name);
  // A missing key reads as undefined, so a record may never be stored as undefined: it would be
  // reported as unknown. Should the report return, the caller gets undefined.
  if (IsUndefined(data)) CallScript(qvl_Script___zavadizi_error, self, other, "Font \"", name, "\" not recognised");
  return Return(result, data);
}

QVL_SCRIPT(__zavadizi_process_colour) {
  QVL_FRAME;
  const Value& colour = Arg(argc, argv, 0);
  // The colour struct is fetched once and then kept, so each later lookup uses that same struct.
  script::Member colours = Static(QVL_ENTRY(__zavadizi_process_colour), var__colors_struct,
                                  [&] { return CallScript(qvl_Script___zavadizi_config_colours, self, other); });
  // Anything that is not a string is taken as a finished colour and handed back untouched, without
  // the 24-bit mask that named colours get.
  if (!Call(self, other, fn_is_string, colour)) return Return(result, colour);
  if (!Call(self, other, fn_variable_struct_exists, colours, colour)) {
    CallScript(qvl_Script___zavadizi_error, self, other, "Colour \"", colour,
               "\" not recognised. Please add it to __zavadizi_config_colours()");
    return result;  // should the report return: no colour
  }
  const Value value = Call(self, other, fn_variable_struct_get, colours, colour);
  // Keeps the low 24 bits, the three colour channels, and drops whatever lies above: 0xFF123456
  // gives 0x123456.
  return Return(result, Value::Int64((value & 0xFFFFFF).ToInt64()));
}

QVL_SCRIPT(__zavadizi_random) {
  QVL_FRAME;
  // The clock seeds the state on the first call, so the sequence differs from run to run. The
  // state must not be 0, because multiplying would keep it at 0 for ever.
  script::Member lcg = Static(QVL_ENTRY(__zavadizi_random), var__lcg,
                              [&] { return Call(self, other, fn_date_current_datetime) * 100; });
  // The state moves on before it is used, so the seed itself is never returned. From a state of 1
  // the next two states are 48271 and 182605794, which give about 0.0000225 and 0.085.
  lcg = (Value(kLehmerMultiplier) * lcg) % kLehmerModulus;
  return Return(result, lcg / kLehmerScale);
}

// Linear search in which the first match wins: looking for b in [a, b, b] gives 1. An empty array
// or an absent value gives -1, so test the result against -1 and not for truth, since 0 is a hit.
QVL_SCRIPT(__zavadizi_array_find_index) {
  QVL_FRAME;
  Value array = Arg(argc, argv, 0);
  const Value& value = Arg(argc, argv, 1);
  const Value length = Call(self, other, fn_array_length, array);
  for (Value i = 0; i < length; ++i)
    if (At(array, i.ToInt32()) == value) return Return(result, i);
  return Return(result, -1);
}

// Takes the asset and its asset type, as asset_get_tags wants them. Just the three spellings below
// count, and an asset without tags gives false.
QVL_SCRIPT(__zavadizi_asset_is_krutidev) {
  QVL_FRAME;
  Value tags = Call(self, other, fn_asset_get_tags, Arg(argc, argv, 0), Arg(argc, argv, 1));
  const Value length = Call(self, other, fn_array_length, tags);
  for (Value i = 0; i < length; ++i) {
    const Value tag = At(tags, i.ToInt32());
    if (tag == "zavadizi krutidev" || tag == "Zavadizi krutidev" || tag == "Zavadizi Krutidev")
      return Return(result, true);
  }
  return Return(result, false);
}

// Gives the speed in sprite frames per game frame whichever unit the sprite uses. A sprite set to
// 15 frames per second in a game running at 60 gives 15 / 60 = 0.25.
QVL_SCRIPT(__zavadizi_image_speed_get) {
  QVL_FRAME;
  const Value& sprite = Arg(argc, argv, 0);
  if (Call(self, other, fn_sprite_get_speed_type, sprite) == spritespeed_framespergameframe)
    return Return(result, Call(self, other, fn_sprite_get_speed, sprite));
  return Return(result, Call(self, other, fn_sprite_get_speed, sprite) / Call(self, other, fn_game_get_speed, gamespeed_fps));
}

// ---- UTF-8 in buffers: no validation, no replacement character ----

QVL_SCRIPT(__zavadizi_buffer_read_unicode) {
  QVL_FRAME;
  const Value& buffer = Arg(argc, argv, 0);
  auto read = [&] { return Call(self, other, fn_buffer_read, buffer, buffer_u8); };
  // The high bits of the first byte tell the length: 110 starts two bytes, 1110 three and 11110
  // four. A byte matching none of these is returned as it is, which covers ASCII. The buffer
  // position ends up behind the last byte read.
  Value value = read();
  if ((value & 0xE0) == 0xC0) {
    value = ((value & 0x1F) << 6) + (read() & 0x3F);
  } else if ((value & 0xF0) == 0xE0) {
    // One read per statement: C++ does not fix the order in which the operands of + are evaluated,
    // so two reads in one expression could swap their bytes. For E2 82 AC the parts are 0x2000,
    // 0x80 and 0x2C, together 0x20AC.
    value = ((value & 0x0F) << 12) + ((read() & 0x3F) << 6);
    value += read() & 0x3F;
  } else if ((value & 0xF8) == 0xF0) {
    value = ((value & 0x07) << 18) + ((read() & 0x3F) << 12);
    value += (read() & 0x3F) << 6;
    value += read() & 0x3F;
  }
  return Return(result, value);
}

// Decodes like __zavadizi_buffer_read_unicode but leaves the buffer position alone, so the caller
// has to step over the character itself.
QVL_SCRIPT(__zavadizi_buffer_peek_unicode) {
  QVL_FRAME;
  const Value& buffer = Arg(argc, argv, 0);
  const Value& offset = Arg(argc, argv, 1);
  // Every peek names its own offset, so evaluation order does not matter here and several can
  // share one expression.
  auto peek = [&](double at) { return Call(self, other, fn_buffer_peek, buffer, offset + at, buffer_u8); };
  Value value = peek(0);
  if ((value & 0xE0) == 0xC0) {
    value = ((value & 0x1F) << 6) + (peek(1) & 0x3F);
  } else if ((value & 0xF0) == 0xE0) {
    value = ((value & 0x0F) << 12) + ((peek(1) & 0x3F) << 6) + (peek(2) & 0x3F);
  } else if ((value & 0xF8) == 0xF0) {
    // F0 9F 98 80 gives 0 + 0x1F000 + 0x600 + 0 = 0x1F600. Up to three bytes past the offset are
    // read, so they must lie within the buffer.
    value = ((value & 0x07) << 18) + ((peek(1) & 0x3F) << 12) + ((peek(2) & 0x3F) << 6) + (peek(3) & 0x3F);
  }
  return Return(result, value);
}

QVL_SCRIPT(__zavadizi_buffer_write_unicode) {
  QVL_FRAME;
  const Value& buffer = Arg(argc, argv, 0);
  const Value& value = Arg(argc, argv, 1);
  auto write = [&](const Value& byte) { Call(self, other, fn_buffer_write, buffer, buffer_u8, byte); };
  // Only code points: a value below 0, above 0x10FFFF or not a number would be written as the
  // bytes of another character.
  if (!(value >= 0 && value <= kUnicodeMax)) return result;
  // The limits 127, 2047 and 65535 are the largest values that fit the 7, 11 and 16 payload bits
  // of one, two and three bytes, so each code point gets its shortest form.
  if (value <= 127) {
    write(value);
  } else if (value <= 2047) {
    // The lead byte goes first, as the reader expects. 0xE9 is split into 3 and 0x29 and written
    // as C3 A9.
    write(Value(0xC0) | (value >> 6));
    write(Value(0x80) | (value & 0x3F));
  } else if (value <= 65535) {
    write(Value(0xE0) | (value >> 12));
    write(Value(0x80) | ((value >> 6) & 0x3F));
    write(Value(0x80) | (value & 0x3F));
  } else {
    // The lead byte takes the top three bits and each later byte six more: 0x1F600 becomes F0 9F
    // 98 80.
    write(Value(0xF0) | (value >> 18));
    write(Value(0x80) | ((value >> 12) & 0x3F));
    write(Value(0x80) | ((value >> 6) & 0x3F));
    write(Value(0x80) | (value & 0x3F));
  }
  return result;
}

// ---- matrix inverse: the cofactor expansion, unrolled ----

QVL_SCRIPT(__zavadizi_matrix_inverse) {
  QVL_FRAME;
  // Expects 16 numbers, four to a row. The result is built in a separate array, since every entry
  // below still needs the unchanged input.
  Value matrix = Arg(argc, argv, 0);
  Value inv = Call(self, other, fn_array_create, 16, Value::Undefined());
  auto m = [&](int32_t k) { return At(matrix, k).Get(); };

  // Each entry is the signed 3x3 minor of the transposed position, not yet divided by the
  // determinant. Entry 4, for instance, leaves out row 0 and column 1 of the input. The first four
  // entries fill the column that the determinant needs.
  At(inv, 0) = m(5) * m(10) * m(15) - m(5) * m(11) * m(14) - m(9) * m(6) * m(15) + m(9) * m(7) * m(14) +
               m(13) * m(6) * m(11) - m(13) * m(7) * m(10);
  At(inv, 4) = -m(4) * m(10) * m(15) + m(4) * m(11) * m(14) + m(8) * m(6) * m(15) - m(8) * m(7) * m(14) -
               m(12) * m(6) * m(11) + m(12) * m(7) * m(10);
  At(inv, 8) = m(4) * m(9) * m(15) - m(4) * m(11) * m(13) - m(8) * m(5) * m(15) + m(8) * m(7) * m(13) +
               m(12) * m(5) * m(11) - m(12) * m(7) * m(9);
  At(inv, 12) = -m(4) * m(9) * m(14) + m(4) * m(10) * m(13) + m(8) * m(5) * m(14) - m(8) * m(6) * m(13) -
                m(12) * m(5) * m(10) + m(12) * m(6) * m(9);
  // The signs alternate like a chessboard: where row plus column is odd, as for entries 1, 4 and
  // 14, the first product is negative.
  At(inv, 1) = -m(1) * m(10) * m(15) + m(1) * m(11) * m(14) + m(9) * m(2) * m(15) - m(9) * m(3) * m(14) -
               m(13) * m(2) * m(11) + m(13) * m(3) * m(10);
  At(inv, 5) = m(0) * m(10) * m(15) - m(0) * m(11) * m(14) - m(8) * m(2) * m(15) + m(8) * m(3) * m(14) +
               m(12) * m(2) * m(11) - m(12) * m(3) * m(10);
  At(inv, 9) = -m(0) * m(9) * m(15) + m(0) * m(11) * m(13) + m(8) * m(1) * m(15) - m(8) * m(3) * m(13) -
               m(12) * m(1) * m(11) + m(12) * m(3) * m(9);
  At(inv, 13) = m(0) * m(9) * m(14) - m(0) * m(10) * m(13) - m(8) * m(1) * m(14) + m(8) * m(2) * m(13) +
                m(12) * m(1) * m(10) - m(12) * m(2) * m(9);
  At(inv, 2) = m(1) * m(6) * m(15) - m(1) * m(7) * m(14) - m(5) * m(2) * m(15) + m(5) * m(3) * m(14) +
               m(13) * m(2) * m(7) - m(13) * m(3) * m(6);
  At(inv, 6) = -m(0) * m(6) * m(15) + m(0) * m(7) * m(14) + m(4) * m(2) * m(15) - m(4) * m(3) * m(14) -
               m(12) * m(2) * m(7) + m(12) * m(3) * m(6);
  At(inv, 10) = m(0) * m(5) * m(15) - m(0) * m(7) * m(13) - m(4) * m(1) * m(15) + m(4) * m(3) * m(13) +
                m(12) * m(1) * m(7) - m(12) * m(3) * m(5);
  At(inv, 14) = -m(0) * m(5) * m(14) + m(0) * m(6) * m(13) + m(4) * m(1) * m(14) - m(4) * m(2) * m(13) -
                m(12) * m(1) * m(6) + m(12) * m(2) * m(5);
  At(inv, 3) = -m(1) * m(6) * m(11) + m(1) * m(7) * m(10) + m(5) * m(2) * m(11) - m(5) * m(3) * m(10) -
               m(9) * m(2) * m(7) + m(9) * m(3) * m(6);
  At(inv, 7) = m(0) * m(6) * m(11) - m(0) * m(7) * m(10) - m(4) * m(2) * m(11) + m(4) * m(3) * m(10) +
               m(8) * m(2) * m(7) - m(8) * m(3) * m(6);
  At(inv, 11) = -m(0) * m(5) * m(11) + m(0) * m(7) * m(9) + m(4) * m(1) * m(11) - m(4) * m(3) * m(9) -
                m(8) * m(1) * m(7) + m(8) * m(3) * m(5);
  At(inv, 15) = m(0) * m(5) * m(10) - m(0) * m(6) * m(9) - m(4) * m(1) * m(10) + m(4) * m(2) * m(9) +
                m(8) * m(1) * m(6) - m(8) * m(2) * m(5);

  // Expands along the first row of the input, reusing the minors already found. This must come
  // before the scaling loop, which overwrites them.
  Value det = m(0) * At(inv, 0).Get() + m(1) * At(inv, 4).Get() + m(2) * At(inv, 8).Get() + m(3) * At(inv, 12).Get();
  // Only an exact zero counts as singular. The caller then gets the input matrix back, not
  // undefined, and the trace line is the only sign of it.
  if (det == 0) {
    CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Determinant of the matrix is zero");
    return Return(result, matrix);
  }
  det = Value(1) / det;
  // For a diagonal of 2, 2, 2, 1 the determinant is 8: entry 0 goes from 4 to 0.5 and entry 15
  // from 8 to 1.
  for (int32_t i = 0; i < 16; ++i) At(inv, i) *= det;
  return Return(result, inv);
}

// ---- the file's global script ----

QVL_GLOBAL_SCRIPT(__zavadizi_system) {
  QVL_FRAME;
  // Initialization comes first because adding the fonts relies on the statics it makes. Both calls
  // name the script functions directly, so they do not depend on the globals that are published
  // last.
  CallScript(qvl_Script___zavadizi_initialize, self, other);
  CallScript(qvl_Script___zavadizi_font_add_all_from_project, self, other);
  zavadizi::Publish({
      {global___zavadizi_initialize, qvl_Script___zavadizi_initialize},
      {global___zavadizi_trace, qvl_Script___zavadizi_trace},
      {global___zavadizi_loud, qvl_Script___zavadizi_loud},
      {global___zavadizi_error, qvl_Script___zavadizi_error},
      {global___zavadizi_get_font_directory, qvl_Script___zavadizi_get_font_directory},
      {global___zavadizi_get_font_data, qvl_Script___zavadizi_get_font_data},
      {global___zavadizi_process_colour, qvl_Script___zavadizi_process_colour},
      {global___zavadizi_random, qvl_Script___zavadizi_random},
      {global___zavadizi_array_find_index, qvl_Script___zavadizi_array_find_index},
      {global___zavadizi_asset_is_krutidev, qvl_Script___zavadizi_asset_is_krutidev},
      {global___zavadizi_buffer_read_unicode, qvl_Script___zavadizi_buffer_read_unicode},
      {global___zavadizi_buffer_peek_unicode, qvl_Script___zavadizi_buffer_peek_unicode},
      {global___zavadizi_buffer_write_unicode, qvl_Script___zavadizi_buffer_write_unicode},
      {global___zavadizi_image_speed_get, qvl_Script___zavadizi_image_speed_get},
      {global___zavadizi_matrix_inverse, qvl_Script___zavadizi_matrix_inverse},
  });
  return result;
}
