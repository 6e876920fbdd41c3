// zavadizi: the library's public entry. It hands back the live, unflushed text element registered
// under the key of the text and unique id, or constructs one (the element registers itself). The key
// is the text's length, ":", the text, then ":default" or ":" and the id, so texts holding ":" never
// share a key with another text and id.
#include <cstring>

#include "core/Object_Types.h"
#include "core/Value_Text.h"
#include "textlib/zavadizi.h"

using script::Arg;
using script::Call;
using script::Target;
using script::Value;

QVL_FUNCTION(is_struct);
QVL_FUNCTION(instanceof);
QVL_FUNCTION(string);
QVL_FUNCTION(string_length);
QVL_FUNCTION(ds_map_find_value);
QVL_FUNCTION(weak_ref_alive);
QVL_FUNCTION(qvl_Script___zavadizi_class_element);
QVL_VARIABLE(_ecache_dict);
QVL_VARIABLE(__ecache_dict);
QVL_VARIABLE(__flushed);
QVL_GLOBAL_VARIABLE(zavadizi);

namespace {

// Room for the keys of the usual texts, written in place (a longer key is made as a string).
constexpr size_t kKeyBytes = 512;

// string(v): a string comes back as it stands while strings are written unquoted and its text stops
// at no inner NUL (what the builtin does then), without the call (and without a copy: the string
// given is the one answered); anything else takes the builtin, whose result `made` keeps.
const Value& StringOf(TdObjectBase* self, TdObjectBase* other, const Value& v, Value* made) {
  if (v.Kind() == kKindString) {
    const char* bytes = RValue_StringText(v.Raw());
    if (bytes != nullptr && ValueText_StringsUnquoted() &&
        std::strlen(bytes) == static_cast<size_t>(v.Raw()->pRefString->Length()))
      return v;
  }
  *made = Call(self, other, fn_string, v);
  return *made;
}

}  // namespace

QVL_SCRIPT(zavadizi) {
  QVL_FRAME;
  const Value& text = Arg(argc, argv, 0);
  const Value& uniqueId = Arg(argc, argv, 1);
  const Value ecacheDict = zavadizi::StaticValue(QVL_ENTRY(zavadizi), var__ecache_dict, [&] {
    return Target(script::CallScript(qvl_Script___zavadizi_get_cache_state, self, other), var___ecache_dict).Get();
  });
  // A text given as a string (the usual case) is no struct.
  const bool isString = text.Kind() == kKindString;
  if (!isString && Call(self, other, fn_is_struct, text).Bool() &&
      Call(self, other, fn_instanceof, text) == Value("__zavadizi_class_element")) {
    script::CallScript(qvl_Script___zavadizi_error, self, other,
                       "zavadizi() should not be used to access/draw text elements\nPlease instead call the .draw() "
                       "method on a text element e.g. zavadizi(\"text\").draw(x, y);");
    return script::Return(result, Value::Undefined());
  }
  // Without an id the suffix is the literal, joined into the key as it stands.
  const bool plainId = zavadizi::IsUndefined(uniqueId);
  Value idMade, textMade;
  const Value& idString = plainId ? idMade : StringOf(self, other, uniqueId, &idMade);
  const Value& textString = StringOf(self, other, text, &textMade);
  // The length goes in as string() writes a number, without the call and its string.
  const Value length = Call(self, other, fn_string_length, textString);
  char lengthText[kNumberTextBytes];
  const bool number = length.Kind() == kKindNumber;
  if (number) ValueText_FormatNumber(length.Raw()->val, lengthText);
  // The key is looked up as the text it joins to: written here, in place of a string made for it,
  // where it fits; else joined as a string.
  char keyText[kKeyBytes];
  int32_t keyLength = 0;
  const bool keyInPlace =
      number && (plainId ? zavadizi::JoinTextsInto({lengthText, ":", textString, ":default"}, keyText, kKeyBytes, &keyLength)
                         : zavadizi::JoinTextsInto({lengthText, ":", textString, ":", idString}, keyText, kKeyBytes,
                                                   &keyLength));
  Value weak;
  if (keyInPlace) {
    weak = zavadizi::MapGetText(self, other, ecacheDict, keyText, keyLength);
  } else {
    const Value suffix = plainId ? Value() : zavadizi::JoinTexts({":", idString});
    auto joinKey = [&](const zavadizi::TextPiece& lengthPiece) {
      return plainId ? zavadizi::JoinTexts({lengthPiece, ":", textString, ":default"})
                     : zavadizi::JoinTexts({lengthPiece, ":", textString, suffix});
    };
    const Value key = number ? joinKey(lengthText) : joinKey(Call(self, other, fn_string, length));
    weak = Call(self, other, fn_ds_map_find_value, ecacheDict, key);
  }
  // weak_ref_alive of a weak reference is answered in place; anything else takes the builtin.
  const bool weakRef =
      weak.Kind() == kKindStruct && weak.Raw()->pObj != nullptr && weak.Raw()->pObj->m_kind == kObjWeakRef;
  if (zavadizi::IsUndefined(weak) ||
      (weakRef ? static_cast<const CWeakRef*>(weak.Raw()->pObj)->m_target == nullptr
               : !(Call(self, other, fn_weak_ref_alive, weak) == Value(true))))
    return script::Return(result, Call(self, other, zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_element.Id(),
                                       textString, uniqueId));
  // The element the live reference holds, read once for the test and the result.
  const Value element = zavadizi::RefOf(weak);
  if (zavadizi::EqualsTrue(Target(element, var___flushed).Get()))
    return script::Return(result, Call(self, other, zavadizi::fn_new_shared, fn_qvl_Script___zavadizi_class_element.Id(),
                                       textString, uniqueId));
  return script::Return(result, element);
}

QVL_GLOBAL_SCRIPT(zavadizi) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi, qvl_Script_zavadizi}});
  return result;
}
