// zavadizi_markdown_set_styles: installs the style table that the Markdown conversion dresses each kind
// of text in (body, three headers, emphasis, quote, link, and the bullet sprite), after checking every
// member and property unless told not to. The table is installed itself, not a copy.
#include <cstring>

#include "textlib/zavadizi_super.h"

using script::Arg;
using script::At;
using script::Call;
using script::CallScript;
using script::Member;
using script::Return;
using script::Value;
using zavadizi::IsUndefined;
using namespace script::constants;

// Checks a table of text styles and then puts that struct into the library's state, where the
// Markdown conversion reads it. The walk has two levels: the table's members, then the properties
// of each style. A refused bullet sprite, style or property is reported and returns false ahead of
// the assignment, so the table installed earlier stays in place. Undefined members and properties
// of a permitted name pass, as the conversion has a fallback for them.
QVL_FUNCTION(is_struct);
QVL_FUNCTION(is_numeric);
QVL_FUNCTION(is_string);
QVL_FUNCTION(is_bool);
QVL_FUNCTION(typeof);
QVL_FUNCTION(string);
QVL_FUNCTION(array_length);
QVL_FUNCTION(variable_struct_get_names);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(sprite_exists);
QVL_FUNCTION(sprite_get_name);
QVL_FUNCTION(asset_get_type);
QVL_VARIABLE(_zavadizi_state);
QVL_VARIABLE(__markdown_styles_struct);
QVL_GLOBAL_VARIABLE(zavadizi_markdown_set_styles);

namespace {

// The style table's member names, in the order a name is compared with them.
constexpr const char* kRootNames[] = {"body",   "header1", "header2",     "header3",       "bold",
                                      "italic", "bold_italic", "quote", "bullet_sprite", "link"};

// Whole names are compared, so "header1" is found but "header" or "header4" is not.
bool IsRootName(const Value& name) {
  for (const char* permitted : kRootNames)
    if (name == permitted) return true;
  return false;
}

// A font or sprite name is written into the converted text as a tag of its own ("[name]"), where
// "," would part it into a tag and a parameter and "]" would end the tag early: such a name cannot
// be named there.
bool NameFitsATag(const Value& name) {
  const char* text = name.Text();
  // The null test must come first, since strchr needs a real string; a value without text counts
  // as fitting. A name such as "a,b" would be read as the tag "a" with the parameter "b".
  return text == nullptr || (std::strchr(text, ',') == nullptr && std::strchr(text, ']') == nullptr);
}

}  // namespace

QVL_SCRIPT(zavadizi_markdown_set_styles) {
  QVL_FRAME;
  const Value& styles = Arg(argc, argv, 0);
  const Value& fast = Arg(argc, argv, 1);
  const Member state = zavadizi::Static(QVL_ENTRY(zavadizi_markdown_set_styles), var__zavadizi_state,
                                        [&] { return CallScript(qvl_Script___zavadizi_get_state, self, other); });
  const auto error = [&](const auto&... texts) { CallScript(qvl_Script___zavadizi_error, self, other, texts...); };
  const auto kind = [&](const Value& v) { return Call(self, other, fn_typeof, v); };
  // Leaving the second argument out means checking. Passing true skips the tag name tests too, so
  // the caller then answers for the font and sprite names.
  if (IsUndefined(fast) || !fast.Bool()) {
    if (!Call(self, other, fn_is_struct, styles)) error("Input was not a struct (datatype=", kind(styles), ")");
    Value names = Call(self, other, fn_variable_struct_get_names, styles);
    const int32_t count = Call(self, other, fn_array_length, names).ToInt32();
    for (int32_t i = 0; i < count; ++i) {
      const Value name = At(names, i);
      if (!IsRootName(name)) {
        error("Root struct name \"", name, "\" not permitted");
        continue;
      }
      const Value value = Call(self, other, fn_variable_struct_get, styles, name);
      // The bullet is handled ahead of the struct test below because its value is a sprite index
      // or name, not a style; the continue closing this branch keeps it from reaching that test.
      if (name == "bullet_sprite") {
        // Undefined is accepted, and needs its own empty branch so that it does not fall through
        // to the wrong datatype error. The conversion then writes "- " as the bullet.
        if (IsUndefined(value)) {
        } else if (Call(self, other, fn_is_numeric, value)) {
          if (!Call(self, other, fn_sprite_exists, value)) {
            error("<bullet_sprite> sprite", Call(self, other, fn_string, value), " does not exist");
            return Return(result, false);
          }
          // An index is tested by its sprite's name because the name is what the conversion writes
          // between the brackets. Existence is settled first, so the name asked for belongs to a
          // real sprite.
          if (!NameFitsATag(Call(self, other, fn_sprite_get_name, value))) {
            error("<bullet_sprite> sprite \"", Call(self, other, fn_sprite_get_name, value),
                  "\" cannot be named in a tag (its name holds \",\" or \"]\")");
            return Return(result, false);
          }
        } else if (Call(self, other, fn_is_string, value)) {
          // One test covers both a name that belongs to no asset and one that belongs to another
          // kind of asset.
          if (Call(self, other, fn_asset_get_type, value) != asset_sprite) {
            error("<bullet_sprite> sprite \"", value, "\" is not a sprite");
            return Return(result, false);
          }
          if (!NameFitsATag(value)) {
            error("<bullet_sprite> sprite \"", value, "\" cannot be named in a tag (its name holds \",\" or \"]\")");
            return Return(result, false);
          }
        } else {
          error("<bullet_sprite> is the wrong datatype. It must be a sprite index or the name of a sprite (datatype=",
                kind(value), ")");
          return Return(result, false);
        }
        continue;
      }
      // An undefined style counts as an absent one: the conversion takes its default style of that
      // name instead.
      if (IsUndefined(value)) continue;
      if (!Call(self, other, fn_is_struct, value)) {
        error("Child struct <", name, "> must be a struct (datatype=", kind(value), ")");
        return Return(result, false);
      }
      Value properties = Call(self, other, fn_variable_struct_get_names, value);
      const int32_t propertyCount = Call(self, other, fn_array_length, properties).ToInt32();
      for (int32_t j = 0; j < propertyCount; ++j) {
        const Value property = At(properties, j);
        const Value setting = Call(self, other, fn_variable_struct_get, value, property);
        if (property == "font") {
          // This moves on to the next property of the same style; an undefined font means the
          // style names none.
          if (IsUndefined(setting)) continue;
          if (!Call(self, other, fn_is_string, setting)) {
            error("Child struct property \"font\" must be the name of a font as a string (datatype=", kind(setting),
                  ", style=\"", name, "\")");
            return Return(result, false);
          }
          // The order matters: the lookup by name is reached only with a string, and the tag test
          // only with the name of a known font.
          if (!CallScript(qvl_Script_zavadizi_font_exists, self, other, setting)) {
            error("\"font\" property \"", setting, "\" is not a font (style=\"", name, "\")");
            return Return(result, false);
          }
          if (!NameFitsATag(setting)) {
            error("\"font\" property \"", setting, "\" cannot be named in a tag (its name holds \",\" or \"]\"; style=\"",
                  name, "\")");
            return Return(result, false);
          }
        } else if (property == "color" || property == "scale") {
          // Undefined passes because the conversion reads a missing scale as 1 and a missing
          // colour as no colour tag.
          if (!IsUndefined(setting) && !Call(self, other, fn_is_numeric, setting)) {
            error("Child struct property \"", property, "\" must be a number (datatype=", kind(setting), ", style=\"",
                  name, "\")");
            return Return(result, false);
          }
        } else if (property == "bold" || property == "italic") {
          if (!IsUndefined(setting) && !Call(self, other, fn_is_bool, setting)) {
            error("Child struct property \"bold\" must be <true> or <false> (datatype=", kind(setting), ", style=\"",
                  name, "\")");
            return Return(result, false);
          }
        } else if (property == "prefix" || property == "suffix") {
          // No tag test is needed here, unlike for a font: the conversion appends these texts as
          // they stand, outside any brackets of its own, so they may hold "," or "]".
          if (!IsUndefined(setting) && !Call(self, other, fn_is_string, setting)) {
            error("Child struct property \"", property, "\" must be a string (datatype=", kind(setting), ", style=\"",
                  name, "\")");
            return Return(result, false);
          }
        } else {
          // An unknown property refuses the whole table, so a misspelling such as "colour" is
          // reported instead of being silently ignored.
          error("Child struct property <", property, "> not permitted (style=", name, ")");
          return Return(result, false);
        }
      }
    }
  }
  // This is the only write to the state. As the caller's own struct is kept, members changed in it
  // later show in the next conversion without passing these checks again.
  script::Target(state.Get(), var___markdown_styles_struct) = styles;
  return Return(result, true);
}

QVL_GLOBAL_SCRIPT(zavadizi_markdown_set_styles) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_markdown_set_styles, qvl_Script_zavadizi_markdown_set_styles}});
  return result;
}
