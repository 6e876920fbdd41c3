// __zavadizi_font_add_from_project: converts one font asset of the game data into a font record: a
// glyph row each (metrics, bidi class, texture and texture coordinates), the glyph and kerning maps,
// the space height, and a scale-up for a font whose glyphs came out smaller than its nominal size.
#include <vector>

#include "core/Object_Class.h"
#include "library/DS_GridCells.h"
#include "library/Function_Variable.h"
#include "textlib/zavadizi_font.h"

using script::At;
using script::Call;
using script::CallScript;
using script::Target;
using script::Value;
using zavadizi::IsUndefined;
using namespace script::constants;

QVL_FUNCTION(font_get_name);
QVL_FUNCTION(font_get_info);
QVL_FUNCTION(font_get_texture);
QVL_FUNCTION(texture_get_texel_width);
QVL_FUNCTION(texture_get_texel_height);
QVL_FUNCTION(ds_map_exists);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(ds_map_set);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(array_length);
QVL_FUNCTION(is_array);
QVL_FUNCTION(chr);
QVL_FUNCTION(ceil);
QVL_VARIABLE(_font_data_map);
QVL_VARIABLE(__default_font);
QVL_VARIABLE(__bidi_map);
QVL_VARIABLE(__is_krutidev);
QVL_VARIABLE(__msdf_pxrange);
QVL_VARIABLE(sdfEnabled);
QVL_VARIABLE(sdfSpread);
QVL_VARIABLE(__glyph_data_grid);
QVL_VARIABLE(__glyphs_map);
QVL_VARIABLE(__kerning_map);
QVL_VARIABLE(__destroy);
QVL_VARIABLE(__calculate_font_height);
QVL_VARIABLE(size);
QVL_VARIABLE(char);
QVL_VARIABLE(glyphs);
QVL_VARIABLE(kerning);
QVL_VARIABLE(x);
QVL_VARIABLE(y);
QVL_VARIABLE(w);
QVL_VARIABLE(h);
QVL_VARIABLE(shift);
QVL_VARIABLE(offset);
QVL_GLOBAL_VARIABLE(__zavadizi_font_add_from_project);

namespace {

constexpr double kSpace = 32;

// target.member, read as a member read reads it (what Target gives), without a reference taken to
// the target: a glyph's members are read seven times a glyph.
Value MemberOf(const Value& target, const script::Variable& member) {
  Value v;
  Variable_GetByTarget(target.Raw(), member.Id(), kNoArrayIndex, v.Raw(), false, false);
  return v;
}

// A glyph's metric members, read as MemberOf reads them. A plain struct's own members holding numbers
// are copied from their slots at once, the slots all found before any is read, so that the loads of
// a glyph's members (out of the cache once the glyph list is built) overlap. Any other glyph or
// member is read by MemberOf when asked for, where the reads stood.
class GlyphMembers {
 public:
  enum Field { kChar, kX, kY, kW, kH, kShift, kOffset, kFields };

  explicit GlyphMembers(const Value& glyph) : m_glyph(glyph) {
    TdObjectBase* object = glyph.Kind() == kKindStruct ? glyph.Object() : nullptr;
    if (object == nullptr || object->m_kind != kObjStruct || object->m_numberedSlots != nullptr ||
        object->m_members == nullptr)
      return;
    const RValue* slots[kFields];
    for (int f = 0; f < kFields; ++f) slots[f] = object->m_members->Get(kMembers[f]->Id());
    for (int f = 0; f < kFields; ++f)
      if (slots[f] != nullptr && IsPlainNumber(RValue_GetKind(slots[f]))) {
        m_values[f] = script::View(slots[f]);
        m_read[f] = true;
      }
  }

  Value Get(Field field) const { return m_read[field] ? m_values[field] : MemberOf(m_glyph, *kMembers[field]); }

 private:
  static bool IsPlainNumber(uint32_t kind) {
    return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool;
  }

  static inline const script::Variable* const kMembers[kFields] = {&var_char, &var_x,     &var_y,     &var_w,
                                                                  &var_h,    &var_shift, &var_offset};
  const Value& m_glyph;
  Value m_values[kFields];
  bool m_read[kFields] = {};
};

}  // namespace

QVL_SCRIPT(__zavadizi_font_add_from_project) {
  QVL_FRAME;
  const Value& font = script::Arg(argc, argv, 0);
  const script::Member fontDataMap = zavadizi::Static(QVL_ENTRY(__zavadizi_font_add_from_project), var__font_data_map, [&] {
    return CallScript(qvl_Script___zavadizi_get_font_data_map, self, other);
  });
  const Value name = Call(self, other, fn_font_get_name, font);
  if (Call(self, other, fn_ds_map_exists, fontDataMap, name)) {
    CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! A font for \"", name,
               "\" has already been added. Destroying the old font and creating a new one");
    zavadizi::CallMember(self, Call(self, other, fn_ds_map_find_value, fontDataMap, name), var___destroy);
  }
  const Value state = CallScript(qvl_Script___zavadizi_get_state, self, other);
  if (IsUndefined(Target(state, var___default_font))) Target(state, var___default_font) = name;

  script::TryCatch(
      [&] {
        const Value isKrutidev = CallScript(qvl_Script___zavadizi_asset_is_krutidev, self, other, font, asset_font);
        const Value bidiMap = Target(CallScript(qvl_Script___zavadizi_get_glyph_data, self, other), var___bidi_map);

        const Value info = Call(self, other, fn_font_get_info, font);
        const Value glyphStructs = Target(info, var_glyphs);
        // variable_struct_get of each name that variable_struct_get_names lists, in its order.
        Value glyphs = Value::Undefined();
        Variable_Struct_GetValues(self, other, glyphStructs.Raw(), glyphs.Raw());
        const int32_t count = Call(self, other, fn_array_length, glyphs).ToInt32();

        // The font's own page, found by its index: by its name, asset_get_index would find an object or
        // a sprite of the same name first.
        const Value texture = Call(self, other, fn_font_get_texture, font);
        const Value texelWidth = Call(self, other, fn_texture_get_texel_width, texture);
        const Value texelHeight = Call(self, other, fn_texture_get_texel_height, texture);

        // A font packed as a distance field is drawn as one, through the library's distance-field
        // path: its atlas holds the field in every channel, 0.5 at the outline, reaching the spread
        // in pixels to either side, and each box carries the spread around the glyph's cell.
        const bool distanceField = Target(info, var_sdfEnabled).Get().Bool();
        const Value spread = distanceField ? Target(info, var_sdfSpread).Get() : Value(0);
        const Value range = spread * 2;
        const Value record = zavadizi::NewFont(self, other, name, count, distanceField);
        if (distanceField) Target(record, var___msdf_pxrange) = range;
        if (isKrutidev) Target(record, var___is_krutidev) = true;
        const Value grid = Target(record, var___glyph_data_grid);
        const Value glyphsMap = Target(record, var___glyphs_map);
        const Value kerningMap = Target(record, var___kerning_map);

        const Value kerningName = Value::Const("kerning");
        const int32_t gridHandle = grid.ToInt32();
        const Value undefined = Value::Undefined();
        // Each row's character string, made where the row's first cell is due and written into the
        // grid after the rows' numbers, whether the rows end or an error stops them: the grid then
        // holds what writing each row in field order leaves, and while it holds no string a number
        // is stored without a look at the cell it replaces.
        std::vector<Value> characters;
        characters.reserve(static_cast<size_t>(count));
        const auto writeCharacters = [&] {
          const auto field = static_cast<int32_t>(kGlyphCharacter);
          for (size_t row = 0; row < characters.size(); ++row)
            DsGrid_Set(gridHandle, static_cast<int32_t>(row), field, characters[row].Raw());
        };
        try {
          DsGridView cells(gridHandle);
          for (int32_t row = 0; row < count; ++row) {
            // Seen in place: the array, which nothing changes here, keeps the glyph.
            const Value& glyph = script::View(Code_ArrayGetForRead(glyphs.Raw(), row));
            const GlyphMembers members(glyph);
            Value code = members.Get(GlyphMembers::kChar);
            Value bidi = zavadizi::GlyphBidi(self, other, code, bidiMap);
            if (isKrutidev && bidi != kBidiSpace) {
              bidi = kBidiDevanagari;
              code += zavadizi::kKrutidevShift;
            }

            // Only a glyph with kerning pairs has the member: variable_struct_get, read by the member's id.
            Value kerning = Value::Undefined();
            if (glyph.Kind() == kKindStruct && glyph.Object() != nullptr) {
              Variable_GetFromObject(glyph.Object(), var_kerning.Id(), kNoArrayIndex, kerning.Raw(), false, false);
              if (kerning.Kind() == kKindUnset) kerning = Value::Undefined();
            } else {
              kerning = Call(self, other, fn_variable_struct_get, glyph, kerningName);
            }
            if (Call(self, other, fn_is_array, kerning)) {
              const int32_t pairs = Call(self, other, fn_array_length, kerning).ToInt32() / 2;
              for (int32_t p = 0; p < pairs; ++p) {
                const Value preceding = At(kerning, 2 * p);
                if (preceding > 0)
                  Call(self, other, fn_ds_map_set, kerningMap, zavadizi::KerningKey(preceding, code),
                       At(kerning, 2 * p + 1).Get());
              }
            }

            const Value w = members.Get(GlyphMembers::kW), h = members.Get(GlyphMembers::kH);
            const Value offset = members.Get(GlyphMembers::kOffset);
            const Value left = members.Get(GlyphMembers::kX) * texelWidth;
            const Value top = members.Get(GlyphMembers::kY) * texelHeight;
            const Value right = left + w * texelWidth;
            const Value bottom = top + h * texelHeight;
            // grid[# row, field] = value: the cells are written in place, as the grid accessor writes them.
            const auto set = [&](double field, const Value& value) {
              cells.Set(row, static_cast<int32_t>(field), value.Raw());
            };
            const auto setNumber = [&](double field, double number) {
              cells.SetReal(row, static_cast<int32_t>(field), number);
            };
            characters.push_back(Call(self, other, fn_chr, code));
            set(kGlyphUnicode, code);
            set(kGlyphBidi, bidi);
            if (distanceField) {
              // The box reaches the spread past the cell: up and left of the pen's place, and the
              // line is the cell's height. A space advances by its advance.
              set(kGlyphXOffset, offset - spread);
              set(kGlyphYOffset, -spread);
              set(kGlyphWidth, code == kSpace ? members.Get(GlyphMembers::kShift) : w);
              set(kGlyphHeight, code == kSpace ? h - range : h);
              set(kGlyphFontHeight, h - range);
            } else {
              set(kGlyphXOffset, offset);
              setNumber(kGlyphYOffset, 0);
              set(kGlyphWidth, w);
              set(kGlyphHeight, h);
              set(kGlyphFontHeight, h);
            }
            set(kGlyphSeparation, members.Get(GlyphMembers::kShift));
            set(kGlyphLeftOffset, -offset);
            setNumber(kGlyphScale, 1);
            set(kGlyphTexture, texture);
            set(kGlyphLeft, left);
            set(kGlyphRight, right);
            set(kGlyphTop, top);
            set(kGlyphBottom, bottom);
            set(kGlyphMsdfPxrange, distanceField ? range : undefined);
            set(kGlyphMsdfThicknessOffset, distanceField ? Value(0) : undefined);
            set(kGlyphBilinear, distanceField ? Value(true) : undefined);
            Call(self, other, fn_ds_map_set, glyphsMap, code, row);
          }
        } catch (...) {
          writeCharacters();
          throw;
        }
        writeCharacters();

        const Value spaceHeight = zavadizi::CallMember(self, record, var___calculate_font_height);
        // A space without height (a rasteriser's empty space) says nothing of the glyphs' scale: the
        // ratio would be infinite and every scaled metric NaN.
        if (spaceHeight == 0) return;
        const Value ratio = Target(info, var_size) / spaceHeight;
        if (ratio > 1) {
          CallScript(qvl_Script___zavadizi_trace, self, other, "Warning! Font \"", name,
                     "\" may have been scaled during compilation (font size = ", Target(info, var_size).Get(),
                     ", space height = ", spaceHeight, ", scaling factor = ", ratio,
                     "). Check that the font is rendering correctly. If it is not, try setting "
                     "ZAVADIZI_ATTEMPT_FONT_SCALING_FIX to <false>");
          CallScript(qvl_Script_zavadizi_font_scale, self, other, name, Call(self, other, fn_ceil, ratio));
        }
      },
      [&](const Value& error) {
        CallScript(qvl_Script___zavadizi_trace, self, other, error);
        CallScript(qvl_Script___zavadizi_error, self, other, "There was an error whilst reading \"", name,
                   "\"\nPlease reimport the font into Quorvel and reset character ranges\nIf this issue persists, "
                   "please report it");
      });
  return result;
}

QVL_GLOBAL_SCRIPT(__zavadizi_font_add_from_project) {
  QVL_FRAME;
  zavadizi::Publish({{global___zavadizi_font_add_from_project, qvl_Script___zavadizi_font_add_from_project}});
  return result;
}
