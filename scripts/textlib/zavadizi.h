// zavadizi: the text library's functions as its script files call one another (directly, as compiled
// code calls a script), the constants of its two configuration files, and the small helpers of the
// library's compiled units.
#pragma once
#include <cmath>
#include <cstring>
#include <string>

#include "core/Memory_Manager.h"
#include "core/Object_Types.h"
#include "core/Variable_TextIds.h"
#include "library/DS_Handles.h"
#include "library/DS_Map.h"
#include "script/Script.h"

// ---- the configuration files' constants, folded into the functions that use them ----
// Verbose mode: off, so start-up prints the hint that names ZAVADIZI_VERBOSE.
inline constexpr bool kZavadiziVerbose = false;
// The included-files subdirectory that fonts are read from: the root of the included files.
inline constexpr const char kZavadiziFontDirectory[] = "";
// The animation properties that both text shaders receive: wave 3, shake 2, rainbow 2, wobble 2,
// pulse 2, wheel 3, cycle 3, jitter 3, and one more that only the reset writes.
inline constexpr double kAnimPropertyCount = 21;
// A font record's glyph data grid: one row (x) per glyph, 19 fields (y), in this fixed order (the
// parser copies fields 1 to 18 in one block; scaling multiplies fields 3 to 10).
inline constexpr double kGlyphFields = 19;
inline constexpr double kGlyphCharacter = 0, kGlyphUnicode = 1, kGlyphBidi = 2, kGlyphXOffset = 3, kGlyphYOffset = 4,
                        kGlyphWidth = 5, kGlyphHeight = 6, kGlyphFontHeight = 7, kGlyphSeparation = 8,
                        kGlyphLeftOffset = 9, kGlyphScale = 10, kGlyphTexture = 11, kGlyphLeft = 12, kGlyphRight = 13,
                        kGlyphTop = 14, kGlyphBottom = 15, kGlyphMsdfPxrange = 16, kGlyphMsdfThicknessOffset = 17,
                        kGlyphBilinear = 18;
// The bidi classes of glyphs and code points.
inline constexpr double kBidiSpace = 0, kBidiNeutral = 1, kBidiNewline = 2, kBidiCjk = 3, kBidiL2R = 4,
                        kBidiDevanagari = 5, kBidiR2L = 6, kBidiArabic = 7;

// ---- the library's functions ----
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_initialize);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_trace);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_loud);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_error);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_font_directory);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_font_data);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_process_colour);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_random);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_array_find_index);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_asset_is_krutidev);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_buffer_read_unicode);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_buffer_peek_unicode);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_buffer_write_unicode);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_image_speed_get);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_matrix_inverse);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_state);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_buffer_a);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_buffer_b);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_font_data_map);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_cache_state);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_config_colours);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_tick);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_refresh_everything);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_flush_everything);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_get_default);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_rgb_to_bgr);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_color_set);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_color_get);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_macros_map);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_add_macro);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_typewriter_events_map);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_typewrite_events_map_initialize);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_typists_add_event);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_typewriter_add_event);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_typewriter_add_character_delay);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_event);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_external_sound_map);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_external_sound_add);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_external_sound_exists);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_external_sound_remove);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_effects_map);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_effects_slash_map);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_effects_maps_initialize);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_anim_properties);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_reset);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_msdf_thickness_offset);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_wave);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_shake);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_rainbow);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_wobble);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_pulse);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_wheel);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_cycle);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_jitter);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_anim_blink);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_glyph_data);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_glyph_data_initialize);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_krutidev_lookup_map);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_krutidev_lookup_map_initialize);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_get_krutidev_matra_lookup_map);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_krutidev_matra_lookup_map_initialize);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_font);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_font_add_from_project);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_font_add_all_from_project);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_font_add_sprite);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_font_add_sprite_ext);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_font_add_sprite_common);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_font_add_msdf_from_project);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_rename);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_duplicate);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_set_style_family);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_get_glyph_ranges);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_glyph_get);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_glyph_set);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_kerning_pair_get);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_kerning_pair_set);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_set_default);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_exists);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_delete);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_scale);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_has_character);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_font_force_bilinear_filtering);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_element);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_null_element);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi);
QVL_SCRIPT_SIGNATURE(qvl_Script_draw_text_zavadizi);
QVL_SCRIPT_SIGNATURE(qvl_Script_draw_text_zavadizi_ext);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_is_text_element);
QVL_SCRIPT_SIGNATURE(qvl_Script_string_width_zavadizi);
QVL_SCRIPT_SIGNATURE(qvl_Script_string_width_zavadizi_ext);
QVL_SCRIPT_SIGNATURE(qvl_Script_string_height_zavadizi);
QVL_SCRIPT_SIGNATURE(qvl_Script_string_height_zavadizi_ext);
QVL_SCRIPT_SIGNATURE(qvl_Script_string_length_zavadizi);
QVL_SCRIPT_SIGNATURE(qvl_Script___zavadizi_class_typist);
QVL_SCRIPT_SIGNATURE(qvl_Script_zavadizi_typist);

namespace zavadizi {

using script::Value;

inline bool IsUndefined(const Value& v) { return v.Kind() == kKindUndefined; }

// A new empty array, as the literal [] makes it.
inline Value EmptyArray() {
  Value array = Value::Undefined();
  RValue_MakeArray(array.Raw());
  return array;
}

// One operand of JoinTexts: a value (a string) or a literal text.
struct TextPiece {
  TextPiece(const Value& v) : value(&v) {}        // NOLINT
  TextPiece(const char* literal) : text(literal) {}  // NOLINT
  const Value* value = nullptr;
  const char* text = nullptr;
};

// a + b + ... on strings, left to right: the one string the chain of + makes, built in one block.
// A piece that is not a string (the + would add, or report), or a result too long for a string,
// takes the chain of + itself.
inline Value JoinTexts(std::initializer_list<TextPiece> pieces) {
  constexpr size_t kMostPieces = 8;
  const char* texts[kMostPieces];
  size_t lengths[kMostPieces];
  size_t count = 0;
  int64_t total = 0;
  bool plain = pieces.size() <= kMostPieces;
  for (const TextPiece& piece : pieces) {
    if (!plain) break;
    const char* text = piece.text;
    if (piece.value != nullptr) {
      if (piece.value->Kind() != kKindString) {
        plain = false;
        break;
      }
      text = RValue_GetStringText(piece.value->Raw());
    }
    texts[count] = text;
    lengths[count] = std::strlen(text);
    total += static_cast<int64_t>(lengths[count]);
    ++count;
  }
  if (plain && count > 0 && total <= kMaxTextLength) {
    char* joined = static_cast<char*>(QV_ALLOC(static_cast<uint64_t>(total) + 1));
    char* at = joined;
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(at, texts[i], lengths[i]);
      at += lengths[i];
    }
    *at = 0;
    RValue v;
    v.pRefString = RefString_Adopt(joined, static_cast<int32_t>(total));
    v.flags = 0;
    v.kind = kKindString;
    return Value::Adopt(v);
  }
  auto valueOf = [](const TextPiece& piece) { return piece.value != nullptr ? *piece.value : Value(piece.text); };
  auto it = pieces.begin();
  Value joined = valueOf(*it);
  for (++it; it != pieces.end(); ++it) joined = joined + valueOf(*it);
  return joined;
}

// The text JoinTexts makes of the pieces, written into `out` (room for `capacity` bytes with the
// NUL) in place of a new string; false, with `out` unspecified, where JoinTexts would not join them
// in one block (a piece that is no string) or the text does not fit.
inline bool JoinTextsInto(std::initializer_list<TextPiece> pieces, char* out, size_t capacity, int32_t* length) {
  size_t at = 0;
  for (const TextPiece& piece : pieces) {
    const char* text = piece.text;
    if (piece.value != nullptr) {
      if (piece.value->Kind() != kKindString) return false;
      text = RValue_GetStringText(piece.value->Raw());
    }
    const size_t n = std::strlen(text);
    if (n >= capacity - at) return false;
    std::memcpy(out + at, text, n);
    at += n;
  }
  out[at] = 0;
  *length = static_cast<int32_t>(at);
  return pieces.size() > 0;
}

// variable_struct_get(target, name) for a struct target and a name given as the text of a string of
// `length` bytes: the member read as the builtin reads it (the name's id as a string's text finds it,
// the read as the object's read routine does it, a missing member undefined), without its call and
// without a string for the name. Any other target takes the builtin, with the text as a string.
inline script::Function fn_variable_struct_get_shared("variable_struct_get");
inline Value StructGetText(TdObjectBase* self, TdObjectBase* other, const Value& target, const char* text,
                           int32_t length) {
  if (target.Kind() != kKindStruct) return script::Call(self, other, fn_variable_struct_get_shared, target, Value(text));
  Value result;
  if (TdObjectBase* object = target.Raw()->pObj) {
    const int32_t id = Variable_FindIdOfText(text, length);
    if (id >= 0) Variable_GetFromObject(object, id, kNoArrayIndex, result.Raw(), false, false);
  }
  if (result.Kind() == kKindUnset) RValue_InitUndefined(result.Raw());
  return result;
}

// The element and model caches are ds_maps keyed by the cache name: a struct's member names enter
// the runner's variable-name table for good, one for every text ever drawn, while a map's key goes
// with its entry.
//
// ds_map_find_value(map, key) for a key given as the text of `length` bytes, without a string made
// for it and without the builtin's call: the key is a string record over the caller's text, which
// the map's look-up reads and keeps nothing of. A handle that names no map takes the builtin (its
// message), with the text as a string.
inline script::Function fn_ds_map_find_value_shared("ds_map_find_value");
inline Value MapGetText(TdObjectBase* self, TdObjectBase* other, const Value& map, const char* text, int32_t length) {
  if (map.Kind() == kKindNumber) {
    DsLock lock;
    if (CDS_Map* found = DsMap_Get(static_cast<int32_t>(map.Raw()->val))) {
      RefString record{text, 1, static_cast<int32_t>(static_cast<uint32_t>(length) | RefString::kNotOwnedBit)};
      RValue key;
      key.pRefString = &record;
      key.flags = 0;
      key.kind = kKindString;
      Value result = Value::Undefined();
      if (const DsMapEntry* entry = found->Find(&key)) DS_CopyOut(result.Raw(), &entry->value);
      return result;
    }
  }
  return script::Call(self, other, fn_ds_map_find_value_shared, map, Value(text));
}

// ds_map_find_value(map, name): MapGetText for a string name with text; anything else takes the
// builtin.
inline Value MapGet(TdObjectBase* self, TdObjectBase* other, const Value& map, const RValue* name) {
  if (RValue_GetKind(name) == kKindString && name->pRefString != nullptr && name->pRefString->m_Thing != nullptr)
    return MapGetText(self, other, map, name->pRefString->m_Thing, name->pRefString->Length());
  return script::Call(self, other, fn_ds_map_find_value_shared, map, Value(*name));
}

// variable_struct_get(target, name): StructGetText for a struct target and a string name with text;
// anything else takes the builtin.
inline Value StructGet(TdObjectBase* self, TdObjectBase* other, const Value& target, const RValue* name) {
  if (target.Kind() == kKindStruct && RValue_GetKind(name) == kKindString && name->pRefString != nullptr &&
      name->pRefString->m_Thing != nullptr)
    return StructGetText(self, other, target, name->pRefString->m_Thing, name->pRefString->Length());
  return script::Call(self, other, fn_variable_struct_get_shared, target, Value(*name));
}

// object.name as Member::Get reads it, held where the object holds it when Get reads it in place (no
// copy of the value), else as a copy. Good while nothing writes the member.
class MemberRead {
 public:
  MemberRead(TdObjectBase* object, const script::Variable& name) : slot_(script::Member(object, name).PlainSlot()) {
    if (slot_ == nullptr) {
      copy_ = script::Member(object, name).Get();
      slot_ = copy_.Raw();
    }
  }
  const RValue* Raw() const { return slot_; }

 private:
  const RValue* slot_;
  Value copy_;
};

// weak.ref, read in place for a weak reference (WeakRef_ReadRef); anything else is read as a member.
inline script::Variable var_ref_shared("ref");
inline Value RefOf(const Value& weak) {
  Value ref;
  if (WeakRef_ReadRef(weak.Raw(), var_ref_shared.Id(), ref.Raw())) return ref;
  return script::Target(weak, var_ref_shared).Get();
}

// v == true. A bool or a number compares as the operator compares them (against 1, within the
// comparison epsilon), without its call; anything else takes the operator.
inline bool EqualsTrue(const Value& v) {
  const uint32_t kind = v.Kind();
  if (kind == kKindBool || kind == kKindNumber) return Value_CompareReals(v.Raw()->val, 1.0, g_CompareEpsilon) == 0;
  return v == Value(true);
}

// a != b, without the operator's call for the pairs the setters compare with what they hold: two
// strings with texts by their texts, and a number against a 64-bit integer by their difference
// against the comparison epsilon, as the operator compares them; anything else takes the operator.
inline bool NotEqual(const Value& a, const Value& b) {
  const uint32_t ka = a.Kind(), kb = b.Kind();
  if (ka == kKindString && kb == kKindString) {
    const char* ta = RValue_StringText(a.Raw());
    const char* tb = RValue_StringText(b.Raw());
    if (ta != nullptr && tb != nullptr) return std::strcmp(ta, tb) != 0;
  } else if (ka == kKindNumber && kb == kKindInt64) {
    return !(std::fabs(a.Raw()->val - static_cast<double>(b.Raw()->v64)) <= g_CompareEpsilon);
  }
  return a != b;
}

// v == "literal", compared as the operator compares, against a record on the stack instead of a
// new string value. A string compares by its text, as the operator compares two strings (a string
// without text as the empty one), and a number with the number the literal reads as (none: not
// equal), both without the operator's call.
inline bool EqualsText(const RValue* v, const char* literal) {
  if (RValue_GetKind(v) == kKindString) {
    const char* text = RValue_StringText(v);
    return text == nullptr ? *literal == 0 : std::strcmp(text, literal) == 0;
  }
  if (RValue_GetKind(v) == kKindNumber) {
    bool failed = false;
    const double number = String_ToReal(literal, false, &failed);
    return !failed && Value_CompareReals(v->val, number, g_CompareEpsilon) == 0;
  }
  RefString record{literal, 1,
                   static_cast<int32_t>(static_cast<uint32_t>(std::strlen(literal)) | RefString::kNotOwnedBit)};
  RValue text;
  text.pRefString = &record;
  text.flags = 0;
  text.kind = kKindString;
  return RValue_Equal(v, &text);
}
inline bool EqualsText(const Value& v, const char* literal) { return EqualsText(v.Raw(), literal); }

// Starts loading the members that the next statements read of an object: first their entries, then
// the values the entries point to, so that the cache misses overlap instead of coming one statement
// at a time (a frame draws hundreds of elements, more than the caches hold). Changes nothing.
inline void PrefetchMembers(TdObjectBase* object, std::initializer_list<const script::Variable*> names) {
  const MemberMap* members = object != nullptr ? object->m_members : nullptr;
  if (members == nullptr) return;
  for (const script::Variable* name : names) members->Prefetch(MemberMap::HashOf(name->Id()));
  for (const script::Variable* name : names)
    if (const RValue* slot = members->Get(name->Id())) __builtin_prefetch(slot);
}

// The slot of an object's own member, or null (no such member, or no object).
inline RValue* OwnSlot(TdObjectBase* object, const script::Variable& name) {
  MemberMap* members = object != nullptr ? object->m_members : nullptr;
  return members != nullptr ? members->Get(name.Id()) : nullptr;
}

// PrefetchMembers for the struct that a member of the object holds (nothing when it holds none): for
// a caller about to reach that struct's members through the member, or through a look-up that gives
// the same struct. Changes nothing.
inline void PrefetchMembersOfHeld(TdObjectBase* object, const script::Variable& holder,
                                  std::initializer_list<const script::Variable*> names) {
  const RValue* slot = OwnSlot(object, holder);
  if (slot != nullptr && RValue_GetKind(slot) == kKindStruct) PrefetchMembers(slot->pObj, names);
}

// The slot of an object's own member that holds an array, found in place (no copy of the value: no
// count taken, no barrier, the object keeps holding the array); null when the member is none of the
// object's own plain members or holds no array, where the caller reads the member as a value.
inline RValue* OwnArrayMember(TdObjectBase* object, const script::Variable& member) {
  RValue* slot = OwnSlot(object, member);
  return slot != nullptr && RValue_GetKind(slot) == kKindArray && slot->pRefArray != nullptr ? slot : nullptr;
}

// object.member[index] as a value, as At(member value, index).Get() reads it: an array the object
// holds in a plain member is indexed where it lies (OwnArrayMember), anything else through a copy.
inline Value MemberElement(TdObjectBase* object, const script::Variable& member, int32_t index) {
  if (RValue* held = OwnArrayMember(object, member)) return Value(*Code_ArrayGetForRead(held, index));
  Value array = script::Member(object, member).Get();
  return script::At(array, index).Get();
}

// static <name> = <initial>: the member of the function's statics, given its initial value on the
// function's first call (the statics start with every member unset).
// The initialiser is a value, or a function that makes it (run on the first call only).
template <class Initial>
script::Member Static(const script::ScriptEntry& entry, const script::Variable& name, const Initial& initial) {
  script::Member member(script::Statics(entry), name);
  if (member.IsUnset()) {
    if constexpr (std::is_invocable_v<const Initial&>)
      member = initial();
    else
      member = Value(initial);
  }
  return member;
}

// The value of static <name> = <initial>, as Static(...).Get() reads it: a static that holds a value
// already (no native property) is found by one look-up, in place of the unset test's and the read's.
template <class Initial>
Value StaticValue(const script::ScriptEntry& entry, const script::Variable& name, const Initial& initial) {
  TdObjectBase* statics = script::Statics(entry);
  if (statics != nullptr && statics->m_numberedSlots == nullptr && statics->m_members != nullptr) {
    const RValue* slot = statics->m_members->Get(name.Id());
    if (slot != nullptr) {
      const uint32_t kind = RValue_GetKind(slot);
      if (kind != kKindUnset &&
          (kind != kKindStruct || slot->pObj == nullptr || slot->pObj->m_kind != kObjNativeProperty))
        return Value(*slot);
    }
  }
  return Static(entry, name, initial).Get();
}

// self as a value (a script's "self" in an expression).
inline script::Function fn_this_shared("@@This@@");
inline Value This(TdObjectBase* self, TdObjectBase* other) { return script::Call(self, other, fn_this_shared); }

// new __zavadizi_class_font(name, glyph count, msdf): the constructor by its script's id.
inline script::Function fn_new_shared("@@NewQVLObject@@");
inline script::Function fn_class_font_shared("qvl_Script___zavadizi_class_font");
inline Value NewFont(TdObjectBase* self, TdObjectBase* other, const Value& name, const Value& count, const Value& msdf) {
  return script::Call(self, other, fn_new_shared, fn_class_font_shared.Id(), name, count, msdf);
}

// static _map = ds_map_create(): the function's one map, made on its first call and never replaced.
inline script::Function fn_ds_map_create_shared("ds_map_create");
inline script::Member StaticMap(const script::ScriptEntry& entry, const script::Variable& name, TdObjectBase* self,
                                TdObjectBase* other) {
  return Static(entry, name, [&] { return script::Call(self, other, fn_ds_map_create_shared); });
}

// A font's kerning key: the following character's code in bits 16 to 31, the preceding one's in bits 0
// to 15 (both cut to 16 bits: U+1F600 and U+F600 share a key), as a 64-bit integer.
inline Value KerningKey(const Value& first, const Value& second) {
  return Value::Int64(((second.ToInt64() & 0xFFFF) << 16) | (first.ToInt64() & 0xFFFF));
}

// object.method(): the member's function value called with the object as self (a method bound to
// another self runs with that one) and the caller's self as other.
inline Value CallMember(TdObjectBase* self, const Value& object, const script::Variable& method) {
  const Value callee = script::Target(object, method);
  TdObjectBase* target = object.Object();
  return script::CallValue(target != nullptr ? target : self, self, callee);
}

// object.method(args...): as CallMember, with arguments.
template <class... A>
Value CallMemberWith(TdObjectBase* self, const Value& object, const script::Variable& method, const A&... args) {
  const Value callee = script::Target(object, method);
  TdObjectBase* target = object.Object();
  return script::CallValue(target != nullptr ? target : self, self, callee, args...);
}

// Stores each of the file's functions as a method value bound to the global scope, in the global
// variable of the function's own name (what a script file's global script does for its functions).
struct Published {
  const script::GlobalVariable& global;
  CompiledFunction function;
};
inline void Publish(std::initializer_list<Published> functions) {
  for (const Published& f : functions) script::Global(f.global) = script::Method(f.function, GC_GetGlobalObject());
}

// The name a method's frame shows in reports and the stack: the method as a game calls it
// ("typist.in"); the C++ function of a method is "Method_<name>", and any other function keeps its
// own name.
inline std::string MethodFrameName(const char* owner, const char* function) {
  constexpr char kPrefix[] = "Method_";
  if (std::strncmp(function, kPrefix, sizeof kPrefix - 1) != 0) return function;
  return std::string(owner) + "." + (function + sizeof kPrefix - 1);
}
// A QVL_FRAME whose name is MethodFrameName(owner, the function's name), made once per function.
#define ZAVADIZI_METHOD_FRAME(owner)                                                                   \
  static const std::string qvl_frame_name = ::zavadizi::MethodFrameName(owner, __func__);              \
  ::script::Frame qvl_frame(qvl_frame_name.c_str(), self)

}  // namespace zavadizi
