// Sequence_Keyframe: keyframe stores, keyframes, the key classes and AddKeyframe.
#include "anim/Sequence_Keyframe.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <typeinfo>
#include <vector>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Members.h"
#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/Memory_Manager.h"

namespace {

// One cell serves each keyframe built here: the CKeyframe constructor hands its address to
// InitNativePrototype together with kKeyframeRows. The key classes have their own cells in
// g_keyClasses.
GCCachedObject g_keyframePrototype;

// What SetupKey needs to give a key its script class. The entries of g_keyClasses are filled by
// position, and the ROWS macro there supplies the last two members at once, so the member order
// here has to match those initialisers.
struct KeyClass {
  GCCachedObject cell;
  const char* className;
  const char* prototypeName;
  const NativePropertyRow* rows;
  int32_t rowCount;
};
// The values are used directly as indexes into g_keyClasses. A new class needs its enumerator and
// its table entry at the same position; otherwise keys would be set up with the class name and
// property rows of a different class.
enum KeyClassIndex {
  kGraphic, kAudio, kReal, kColour, kBool, kString, kSequence, kSpriteFrames, kInstance, kParticle, kText,
  kMessageEvent, kMoment,
};

using sequence_members::GetObjects;
using sequence_members::IndexArg;
using sequence_members::RefuseIndex;
using sequence_members::SetNumber;
using sequence_members::SetObject;

// ---- script members of the channel keys ----

template <class Key>
Key* KeyOf(TdObjectBase* self) {
  // The m_kind test rules out other objects before the cast, and dynamic_cast then tells the key
  // classes apart, as they all share kObjTrackKey. A getter or setter reached with the wrong
  // object gets null here and returns its result argument as it came in.
  return self != nullptr && self->m_kind == kObjTrackKey ? dynamic_cast<Key*>(self) : nullptr;
}

// A scalar member of one key class: reads a number, writes through a conversion.
#define KEY_MEMBER(Key, Name, expr, store)                                                                 \
  RValue* Get##Key##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {      \
    Key* k = KeyOf<Key>(self);                                                                             \
    return k == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, double(expr));                \
  }                                                                                                        \
  RValue* Set##Key##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {      \
    Key* k = KeyOf<Key>(self);                                                                             \
    if (k == nullptr || RefuseIndex(args, 1)) return result;                                               \
    const RValue* value = args[0];                                                                         \
    store;                                                                                                 \
    k->MarkChanged(); /* for the sample caches of the tracks that hold the key */                         \
    return result;                                                                                         \
  }
// Channel goes through the base class, so KeyOf accepts a key of each derived class. AlignmentH is
// the low byte of m_alignment and AlignmentV the bits above it: 0x0201 reads as V 2 and H 1,
// writing H = 3 gives 0x0203, and writing V = 5 to 0x0201 gives 0x0501. The V store rebuilds the
// field from two bytes, so higher bits are dropped. Writing a real key's Value also detaches its
// curve, so that the number stands on its own.
KEY_MEMBER(CTrackKeyBase, Channel, k->m_channel, k->m_channel = RValue_ToInt32(value))
KEY_MEMBER(CAudioTrackKey, SoundIndex, k->m_soundIndex, k->m_soundIndex = RValue_ToInt32(value))
KEY_MEMBER(CAudioTrackKey, EmitterIndex, k->m_emitterIndex, k->m_emitterIndex = RValue_ToInt32(value))
KEY_MEMBER(CAudioTrackKey, PlaybackMode, k->m_playbackMode, k->m_playbackMode = RValue_ToInt32(value))
KEY_MEMBER(CBoolTrackKey, Value, k->m_value != 0 ? 1 : 0, k->m_value = RValue_ToBool(value) ? 1 : 0)
KEY_MEMBER(CGraphicTrackKey, SpriteIndex, k->m_spriteIndex, k->m_spriteIndex = RValue_ToInt32(value))
KEY_MEMBER(CInstanceTrackKey, ObjectIndex, k->m_objectIndex, k->m_objectIndex = RValue_ToInt32(value))
KEY_MEMBER(CParticleTrackKey, ParticleSystemIndex, k->m_particleSystemIndex,
           k->m_particleSystemIndex = RValue_ToInt32(value))
KEY_MEMBER(CRealTrackKey, Value, k->m_value,
           (k->m_value = float(RValue_ToReal(value)), k->m_embeddedCurveFlag = 0, k->m_embeddedCurve = nullptr,
            k->m_curveIndex = -1))
KEY_MEMBER(CSpriteFramesTrackKey, ImageIndex, k->m_imageIndex, k->m_imageIndex = RValue_ToInt32(value))
KEY_MEMBER(CTextTrackKey, Wrap, k->m_wrap ? 1 : 0, k->m_wrap = RValue_ToBool(value))
KEY_MEMBER(CTextTrackKey, AlignmentV, k->m_alignment >> 8,
           k->m_alignment = (k->m_alignment & 0xFF) | ((RValue_ToInt32(value) & 0xFF) << 8))
KEY_MEMBER(CTextTrackKey, AlignmentH, k->m_alignment & 0xFF,
           k->m_alignment = int32_t((uint32_t(k->m_alignment) & ~0xFFu) | (uint32_t(RValue_ToInt32(value)) & 0xFFu)))
KEY_MEMBER(CTextTrackKey, FontIndex, k->m_fontIndex, k->m_fontIndex = RValue_ToInt32(value))
#undef KEY_MEMBER

// Text members: read as a string, written as a copy of the value's text.
RValue* SetString(RValue* result, const char* text) {
  // The old content is released first because Code_InitString fills the slot as if it were fresh.
  // A null text is given to the script as an empty string.
  RValue_FreeIfManaged(result);
  Code_InitString(result, text != nullptr ? text : "");
  return result;
}
void ReplaceText(char*& slot, const RValue* value) {
  // The copy is made before the old text is freed, so a value whose text lies in the slot itself
  // can still be read. The slot then owns the copy, which the key's destructor gives back to
  // MemoryManager.
  char* copy = MemoryManager::StrDup(Code_GetValueString(value, 0));
  MemoryManager::Free(slot);
  slot = copy;
}
// The name has to follow the Get/Set + class + member pattern of the KEY_MEMBER functions, because
// MEMBER_ROW pastes those parts together to find it. The same holds for the setter and for the two
// text-key functions below.
RValue* GetCStringTrackKeyValue(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CStringTrackKey>(self);
  return k == nullptr || RefuseIndex(args, 0) ? result : SetString(result, k->m_value);
}
RValue* SetCStringTrackKeyValue(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CStringTrackKey>(self);
  if (k != nullptr && !RefuseIndex(args, 1)) ReplaceText(k->m_value, args[0]);
  return result;
}
RValue* GetCTextTrackKeyText(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CTextTrackKey>(self);
  return k == nullptr || RefuseIndex(args, 0) ? result : SetString(result, k->m_text);
}
RValue* SetCTextTrackKeyText(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CTextTrackKey>(self);
  if (k != nullptr && !RefuseIndex(args, 1)) ReplaceText(k->m_text, args[0]);
  return result;
}

// The curve of a colour or real key: embedded, else the curve table's at the key's index, else -1.
RValue* GetCurve(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CCurveTrackKey>(self);
  if (k == nullptr || RefuseIndex(args, 0)) return result;
  // Both the flag and the pointer must be set for the embedded curve to count; in other cases the
  // lookup goes by m_curveIndex, which is -1 while no table curve is attached.
  if (k->m_embeddedCurveFlag != 0 && k->m_embeddedCurve != nullptr) return SetObject(result, k->m_embeddedCurve);
  return SetObject(result, CAnimCurveManager::GetCurve(k->m_curveIndex));
}
RValue* SetCurve(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CCurveTrackKey>(self);
  if (k == nullptr || RefuseIndex(args, 1)) return result;
  const RValue* value = args[0];
  CAnimCurve* curve = nullptr;
  // An anim curve object is taken as it is. Other values are converted to a number and looked up
  // in the curve table, and a failed lookup reports an error and leaves the key's present curve in
  // place.
  if (RValue_GetKind(value) == kKindStruct && value->pObj != nullptr && value->pObj->m_kind == kObjAnimCurve) {
    curve = static_cast<CAnimCurve*>(value->pObj);
  } else {
    curve = CAnimCurveManager::GetCurve(RValue_ToInt32(value));
    if (curve == nullptr) {
      Code_ReportError("Invalid curve passed to curve property of keyframe channel");
      return result;
    }
  }
  // A negative m_index means that the curve is not in the table, so the key must hold the object
  // itself. The three fields are written together to keep one form at a time: a curve with index 5
  // gives index 5, flag 0 and no pointer, while one with index -1 gives index -1, flag 1 and the
  // pointer.
  const bool embedded = curve->m_index < 0;
  k->m_curveIndex = embedded ? -1 : curve->m_index;
  k->m_embeddedCurveFlag = embedded ? 1 : 0;
  k->m_embeddedCurve = embedded ? curve : nullptr;
  // The key may now refer to a curve that the collector has not yet seen through it, so the new
  // reference is announced. CCurveTrackKey::Mark later follows the same reference, by index or by
  // pointer.
  GC_WriteBarrier(k, curve);
  k->MarkChanged();
  return result;
}

// The packed colour as alpha, red, green, blue in 0..1.
float ColourComponent(uint32_t colour, int32_t i) {
  // Bit positions for components 0 to 3: alpha sits in the top byte, red in the lowest, then green
  // and blue. For 0xFF00007F, component 0 is 255 / 255 = 1 and component 1 is 127 / 255, about
  // 0.498. SetColour packs with the same shifts, and the two tables must stay equal.
  static const int32_t kShift[] = {24, 0, 8, 16};
  return float(double((colour >> kShift[i]) & 0xFF) / 255.0);
}
RValue* GetColour(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CColorTrackKey>(self);
  if (k == nullptr) return result;
  // For a getter the index is looked up at position 0; a setter has the value in args[0], so its
  // index is looked up at position 1. Without an index the whole colour is returned as a new array
  // of four reals.
  const int32_t index = IndexArg(args, 0);
  if (index != kNoArrayIndex) {
    if (index < 0 || index > 3) {
      Code_ReportError("trying to access index %d from an array with 4 elements", index);
      return result;
    }
    return SetNumber(result, ColourComponent(k->m_colour, index));
  }
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  if (!result->pRefArray->Grow(4)) return result;
  for (int32_t i = 0; i < 4; ++i) RValue_InitReal(&result->pRefArray->m_items[i], ColourComponent(k->m_colour, i));
  return result;
}
RValue* SetColour(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CColorTrackKey>(self);
  if (k == nullptr || RefuseIndex(args, 1)) return result;
  const RValue* value = args[0];
  // An array must hold exactly four components in the order alpha, red, green, blue. A value of
  // another kind is converted to an integer and taken as the packed colour in one piece.
  if (RValue_GetKind(value) == kKindArray) {
    const RefDynamicArrayOfRValue* array = value->pRefArray;
    if (array == nullptr || array->m_items == nullptr || array->m_length != 4) {
      Code_ReportError("Invalid array passed to color property");
      return result;
    }
    static const int32_t kShift[] = {24, 0, 8, 16};
    // The colour is gathered in a local and stored once complete. [1, 0.5, 0, 0] gives 255, 127
    // (from 127.5), 0 and 0, packed as 0xFF00007F. Out of range, 2.0 becomes 510 and keeps 0xFE,
    // and -0.5 becomes -127 and keeps 0x81. NaN, infinities and magnitudes from 9.0e18 up count as
    // 0, because casting them to int64_t could be undefined.
    uint32_t colour = 0;
    for (int32_t i = 0; i < 4; ++i) {
      const double scaled = RValue_ToReal(&array->m_items[i]) * 255.0;
      // Truncated toward zero, then its low 8 bits (out-of-range values wrap rather than overflow).
      const int64_t whole = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18 ? int64_t(scaled) : 0;
      colour |= (uint32_t(whole) & 0xFFu) << kShift[i];
    }
    k->m_colour = colour;
  } else {
    k->m_colour = uint32_t(RValue_ToInt32(value));
  }
  // A plain colour replaces the curve, as writing a real key's value does. All three curve fields
  // are reset, so GetCurve finds neither an embedded curve nor a table index.
  k->m_embeddedCurveFlag = 0;
  k->m_embeddedCurve = nullptr;
  k->m_curveIndex = -1;
  k->MarkChanged();
  return result;
}

// The sequence of a sequence key: the asset at its index, else -1.
RValue* GetSequenceKeySequence(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CSequenceTrackKey>(self);
  if (k == nullptr || RefuseIndex(args, 0)) return result;
  // The key stores an index and no pointer, so the sequence is looked up anew at each read and
  // follows whatever the manager holds at that index.
  return SetObject(result, CSequenceManager::GetSequence(k->m_sequenceIndex));
}
RValue* SetSequenceKeySequence(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CSequenceTrackKey>(self);
  if (k == nullptr || RefuseIndex(args, 1)) return result;
  const RValue* value = args[0];
  CSequence* sequence = nullptr;
  if (RValue_GetKind(value) == kKindStruct && value->pObj != nullptr && value->pObj->m_kind == kObjSequence)
    sequence = static_cast<CSequence*>(value->pObj);
  else
    sequence = CSequenceManager::GetSequence(RValue_ToInt32(value));
  // Reached with null when the number names no sequence; the key then keeps its old index.
  if (sequence == nullptr) {
    Code_ReportError("Invalid sequence passed to sequence property of keyframe channel");
    return result;
  }
  k->m_sequenceIndex = sequence->m_index;
  GC_WriteBarrier(k, sequence);
  return result;
}

// The message strings of a message-event key.
RValue* GetEvents(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CMessageEventKey>(self);
  if (k == nullptr) return result;
  const int32_t index = IndexArg(args, 0);
  // With an index, one message is returned, and the valid range is 0 to m_messageCount - 1.
  // Without one, the script gets a new array of copied strings, so changing that array does not
  // alter the key.
  if (index != kNoArrayIndex) {
    if (index < 0 || index >= k->m_messageCount) {
      Code_ReportError("Trying to access entry %d in an array with %d elements", index, k->m_messageCount);
      return result;
    }
    return SetString(result, k->m_messages[index]);
  }
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  // A key without messages yields the array just made, with nothing added. The same exit is taken
  // when the array cannot grow, before the loop writes to its items.
  if (k->m_messageCount == 0 || !result->pRefArray->Grow(k->m_messageCount)) return result;
  for (int32_t i = 0; i < k->m_messageCount; ++i)
    Code_InitString(&result->pRefArray->m_items[i], k->m_messages[i] != nullptr ? k->m_messages[i] : "");
  return result;
}
RValue* SetEvents(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* k = KeyOf<CMessageEventKey>(self);
  if (k == nullptr) return result;
  // The messages can only be replaced as a whole. An indexed write is reported, while a value that
  // is not an array is ignored without an error.
  if (IndexArg(args, 1) != kNoArrayIndex) {
    Code_ReportError("Can't currently set an individual element of the events property");
    return result;
  }
  if (RValue_GetKind(args[0]) != kKindArray || args[0]->pRefArray == nullptr) return result;
  const RefDynamicArrayOfRValue* array = args[0]->pRefArray;
  if (array->m_length > 0 && array->m_items == nullptr) {
    Code_ReportError("Invalid array passed to events property");
    return result;
  }
  // Each entry is checked before anything is freed, so one entry that is not a string leaves the
  // old messages complete.
  for (int32_t i = 0; i < array->m_length; ++i) {
    if (RValue_StringText(&array->m_items[i]) == nullptr) {
      Code_ReportError("Entry %d in array passed to events property is not a string", i);
      return result;
    }
  }
  // The key owns both the strings and the pointer array, so the strings go first, while the array
  // can still be read. Pointer and count are then cleared, which makes an empty input array a way
  // to remove all messages.
  for (int32_t i = 0; i < k->m_messageCount; ++i) MemoryManager::Free(k->m_messages[i]);
  MemoryManager::Free(k->m_messages);
  k->m_messages = nullptr;
  k->m_messageCount = 0;
  if (array->m_length == 0) return result;
  // Calloc leaves null pointers until the copies are in place, and m_messageCount is raised after
  // the last copy, so the count does not cover unfilled slots.
  k->m_messages = static_cast<char**>(MemoryManager::Calloc(size_t(array->m_length), sizeof(char*)));
  for (int32_t i = 0; i < array->m_length; ++i) k->m_messages[i] = MemoryManager::StrDup(RValue_StringText(&array->m_items[i]));
  k->m_messageCount = array->m_length;
  return result;
}

// The casts to void* remove type checking, so a function with another signature would still
// compile here. Getters and setters put in a row must keep the five-parameter form used above.
#define KEY_ROW(name, Get, Set) {name, reinterpret_cast<void*>(Get), reinterpret_cast<void*>(Set)}
#define CHANNEL_ROW KEY_ROW("channel", GetCTrackKeyBaseChannel, SetCTrackKeyBaseChannel)
// Builds the function names by pasting: MEMBER_ROW("value", CRealTrackKey, Value) refers to
// GetCRealTrackKeyValue and SetCRealTrackKeyValue. A misspelt part therefore shows up as an
// undeclared name.
#define MEMBER_ROW(name, Key, Name) KEY_ROW(name, Get##Key##Name, Set##Key##Name)
const NativePropertyRow kGraphicRows[] = {CHANNEL_ROW, MEMBER_ROW("spriteIndex", CGraphicTrackKey, SpriteIndex)};
const NativePropertyRow kAudioRows[] = {CHANNEL_ROW, MEMBER_ROW("soundIndex", CAudioTrackKey, SoundIndex),
                                        MEMBER_ROW("emitterIndex", CAudioTrackKey, EmitterIndex),
                                        MEMBER_ROW("playbackMode", CAudioTrackKey, PlaybackMode)};
const NativePropertyRow kRealRows[] = {CHANNEL_ROW, MEMBER_ROW("value", CRealTrackKey, Value),
                                       KEY_ROW("curve", GetCurve, SetCurve)};
// Both spellings share one getter and setter and so reach the same m_colour.
const NativePropertyRow kColourRows[] = {CHANNEL_ROW, KEY_ROW("color", GetColour, SetColour),
                                         KEY_ROW("colour", GetColour, SetColour), KEY_ROW("curve", GetCurve, SetCurve)};
const NativePropertyRow kBoolRows[] = {CHANNEL_ROW, MEMBER_ROW("value", CBoolTrackKey, Value)};
const NativePropertyRow kStringRows[] = {CHANNEL_ROW, MEMBER_ROW("value", CStringTrackKey, Value)};
const NativePropertyRow kSequenceRows[] = {CHANNEL_ROW, KEY_ROW("sequence", GetSequenceKeySequence, SetSequenceKeySequence)};
const NativePropertyRow kSpriteFramesRows[] = {CHANNEL_ROW, MEMBER_ROW("imageIndex", CSpriteFramesTrackKey, ImageIndex)};
const NativePropertyRow kInstanceRows[] = {CHANNEL_ROW, MEMBER_ROW("objectIndex", CInstanceTrackKey, ObjectIndex)};
const NativePropertyRow kParticleRows[] = {CHANNEL_ROW,
                                           MEMBER_ROW("particleSystemIndex", CParticleTrackKey, ParticleSystemIndex)};
const NativePropertyRow kTextRows[] = {CHANNEL_ROW, MEMBER_ROW("text", CTextTrackKey, Text),
                                       MEMBER_ROW("wrap", CTextTrackKey, Wrap),
                                       MEMBER_ROW("alignmentV", CTextTrackKey, AlignmentV),
                                       MEMBER_ROW("alignmentH", CTextTrackKey, AlignmentH),
                                       MEMBER_ROW("fontIndex", CTextTrackKey, FontIndex)};
const NativePropertyRow kMessageEventRows[] = {CHANNEL_ROW, KEY_ROW("events", GetEvents, SetEvents)};
// For a class without further native members; the moment key uses it and adds its event member in
// its constructor.
const NativePropertyRow kChannelOnlyRows[] = {CHANNEL_ROW};
#undef MEMBER_ROW
#undef CHANNEL_ROW
#undef KEY_ROW

#define ROWS(rows) rows, int32_t(std::size(rows))
// Entries stand in the order of KeyClassIndex. The cells start empty and are passed by address to
// InitNativePrototype, so the table cannot be const.
KeyClass g_keyClasses[] = {
    {{}, "SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", ROWS(kGraphicRows)},
    {{}, "SequenceAudioKeyframeData", "SequenceAudioKeyframeDataPrototype", ROWS(kAudioRows)},
    {{}, "SequenceRealKeyframeData", "SequenceRealKeyframeDataPrototype", ROWS(kRealRows)},
    {{}, "SequenceColourKeyframeData", "SequenceColourKeyframeDataPrototype", ROWS(kColourRows)},
    {{}, "SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", ROWS(kBoolRows)},
    {{}, "SequenceStringKeyframeData", "SequenceStringKeyframeDataPrototype", ROWS(kStringRows)},
    {{}, "SequenceSequenceKeyframeData", "SequenceSequenceKeyframeDataPrototype", ROWS(kSequenceRows)},
    {{}, "SequenceSpriteFramesKeyframeData", "SequenceSpriteFramesKeyframeDataPrototype", ROWS(kSpriteFramesRows)},
    {{}, "SequenceInstanceKeyframeData", "SequenceInstanceKeyframeDataPrototype", ROWS(kInstanceRows)},
    {{}, "SequenceParticleKeyframeData", "SequenceParticleKeyframeDataPrototype", ROWS(kParticleRows)},
    {{}, "SequenceTextKeyframeData", "SequenceTextKeyframeDataPrototype", ROWS(kTextRows)},
    {{}, "SequenceMessageEventKeyframeData", "SequenceMessageEventKeyframeDataPrototype", ROWS(kMessageEventRows)},
    {{}, "SequenceMomentKeyframeData", "SequenceMomentKeyframeDataPrototype", ROWS(kChannelOnlyRows)},
};
#undef ROWS

// Called from the constructor of each concrete key class. By then the CTrackKeyBase constructor
// has set m_kind, which KeyOf tests on each script access.
void SetupKey(CTrackKeyBase* key, KeyClassIndex which) {
  KeyClass& c = g_keyClasses[which];
  TdObjectBase::InitNativePrototype(key, &c.cell, c.className, c.prototypeName, c.rows, c.rowCount);
}

// ---- script members of keyframes and stores ----

CKeyframe* KeyframeOf(TdObjectBase* self) {
  // A static_cast is enough here, as the members used belong to CKeyframe itself, which also
  // covers keyframes of derived classes such as CCurveKeyframe.
  return self != nullptr && self->m_kind == kObjKeyframe ? static_cast<CKeyframe*>(self) : nullptr;
}

// Writing Frame changes m_key alone and does not move the keyframe within a store. The store's
// order and its copied times are put right later by ResyncTimes, which relies on the change being
// marked here.
#define KEYFRAME_MEMBER(Name, expr, store)                                                           \
  RValue* GetKeyframe##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) { \
    CKeyframe* k = KeyframeOf(self);                                                                 \
    return k == nullptr || RefuseIndex(args, 0) ? result : SetNumber(result, double(expr));          \
  }                                                                                                  \
  RValue* SetKeyframe##Name(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) { \
    CKeyframe* k = KeyframeOf(self);                                                                 \
    if (k == nullptr || RefuseIndex(args, 1)) return result;                                         \
    const RValue* value = args[0];                                                                   \
    store;                                                                                           \
    /* Stores' lookups and tracks' sample caches built from the old value must see the new one. */   \
    k->MarkChanged();                                                                                \
    return result;                                                                                   \
  }
KEYFRAME_MEMBER(Frame, k->m_key, k->m_key = float(RValue_ToReal(value)))
KEYFRAME_MEMBER(Length, k->m_length, k->m_length = float(RValue_ToReal(value)))
KEYFRAME_MEMBER(Stretch, k->m_stretch ? 1 : 0, k->m_stretch = RValue_ToBool(value))
KEYFRAME_MEMBER(Disabled, k->m_disabled ? 1 : 0, k->m_disabled = RValue_ToBool(value))
#undef KEYFRAME_MEMBER

// The keys in channel order (equal channels in map order).
std::vector<TdObjectBase*> ChannelsOf(const CKeyframe* k) {
  // The map's own order says nothing about channels, so the pointers are copied out and sorted by
  // m_channel: keys met as 2, 0, 1 come back as 0, 1, 2. The last line converts them to base
  // pointers for GetObjects.
  std::vector<CTrackKeyBase*> keys;
  k->m_channels->ForEach([&](KeyChannelMap::Entry& e) { keys.push_back(e.value); });
  std::stable_sort(keys.begin(), keys.end(), [](const CTrackKeyBase* a, const CTrackKeyBase* b) { return a->m_channel < b->m_channel; });
  return std::vector<TdObjectBase*>(keys.begin(), keys.end());
}
RValue* GetKeyframeChannels(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CKeyframe* k = KeyframeOf(self);
  // No RefuseIndex here: GetObjects receives the arguments along with the full list, because
  // channels may be read with an index.
  return k == nullptr ? result : GetObjects(result, args, ChannelsOf(k));
}
RValue* SetKeyframeChannels(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  CKeyframe* k = KeyframeOf(self);
  if (k == nullptr) return result;
  if (IndexArg(args, 1) != kNoArrayIndex) {
    Code_ReportError("Can't currently set an individual element of the channels property");
    return result;
  }
  if (RValue_GetKind(args[0]) != kKindArray || args[0]->pRefArray == nullptr) return result;
  const RefDynamicArrayOfRValue* array = args[0]->pRefArray;
  if (array->m_length > 0 && array->m_items == nullptr) {
    Code_ReportError("Invalid array passed to channels property");
    return result;
  }
  // Keys of one class only: the keyframe's readers take every key as the class of its track.
  const std::type_info* keyClass = nullptr;
  // Each visit overwrites keyClass, so the key visited last decides. That is enough while the
  // keyframe's keys share one class; it stays null for a keyframe without keys.
  k->m_channels->ForEach([&](KeyChannelMap::Entry& e) { keyClass = &typeid(*e.value); });
  std::vector<CTrackKeyBase*> keys;
  for (int32_t i = 0; i < array->m_length; ++i) {
    const RValue* item = &array->m_items[i];
    TdObjectBase* object = RValue_GetKind(item) == kKindStruct ? item->pObj : nullptr;
    // The exact dynamic types are compared, so even a derived key class counts as different. An
    // entry has to match the keys already in the keyframe and, if there were none, the first key
    // of the array. Thus an empty keyframe accepts any single class, but not a real key followed
    // by a colour key.
    const bool foreign = object != nullptr && object->m_kind == kObjTrackKey &&
                         ((keyClass != nullptr && typeid(*object) != *keyClass) ||
                          (!keys.empty() && typeid(*object) != typeid(*keys[0])));
    if (object == nullptr || object->m_kind != kObjTrackKey || foreign) {
      Code_ReportError("Entry %d in array passed to channels property is not an keyframe channel", i);
      return result;
    }
    keys.push_back(static_cast<CTrackKeyBase*>(object));
  }
  // The new map is filled only after all entries have passed, and the old one is freed once the
  // new one is complete, so an error above leaves the keyframe as it was. If the array holds keys
  // for channels 0, 1 and 0, the third replaces the first. An empty array leaves an empty map.
  KeyChannelMap* map = Keyframe_NewChannelMap();
  for (CTrackKeyBase* key : keys) {
    Keyframe_SetChannelKey(map, key);
    GC_WriteBarrier(k, key);
  }
  Keyframe_FreeChannelMap(k->m_channels);
  k->m_channels = map;
  k->MarkChanged();
  return result;
}

#define ROW(name, Name) {name, reinterpret_cast<void*>(GetKeyframe##Name), reinterpret_cast<void*>(SetKeyframe##Name)}
const NativePropertyRow kKeyframeRows[] = {ROW("frame", Frame), ROW("length", Length), ROW("stretch", Stretch),
                                           ROW("disabled", Disabled), ROW("channels", Channels)};
#undef ROW

RValue* GetStoreKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (self == nullptr || self->m_kind != kObjKeyframeStore) return result;
  const auto* store = static_cast<IKeyframeStore*>(self);
  std::vector<TdObjectBase*> items;
  // The list is made afresh for each read and holds the keyframe objects themselves, so a script
  // that changes one of them changes the store's keyframe.
  for (int32_t i = 0; i < store->GetKeyCount(); ++i) items.push_back(store->GetKeyframe(i));
  return GetObjects(result, args, items);
}
RValue* SetStoreKeyframes(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  if (self != nullptr && self->m_kind == kObjKeyframeStore)
    Sequence_WriteKeyframes(static_cast<IKeyframeStore*>(self), args, "Track data is corrupted");
  return result;
}

}  // namespace

KeyChannelMap* Keyframe_NewChannelMap() { return new KeyChannelMap(1); }

// Deleting a null pointer does nothing, so a null map is accepted.
void Keyframe_FreeChannelMap(KeyChannelMap* map) { delete map; }

void Keyframe_SetChannelKey(KeyChannelMap* map, CTrackKeyBase* key) {
  if (map == nullptr || key == nullptr) return;
  // Whatever the channel held is removed first, so the map ends up with this key as the channel's
  // entry and the last key set wins. The key is filed under the m_channel it has at this moment.
  map->Remove(key->m_channel);
  map->Insert(key->m_channel, key);
}

// ---- keys ----

CTrackKeyBase::CTrackKeyBase() { m_kind = kObjTrackKey; }

CGraphicTrackKey::CGraphicTrackKey() { SetupKey(this, kGraphic); }
CAudioTrackKey::CAudioTrackKey() { SetupKey(this, kAudio); }
CRealTrackKey::CRealTrackKey() { SetupKey(this, kReal); }
CColorTrackKey::CColorTrackKey() { SetupKey(this, kColour); }
CBoolTrackKey::CBoolTrackKey() { SetupKey(this, kBool); }
CStringTrackKey::CStringTrackKey() { SetupKey(this, kString); }
// The text is a MemoryManager copy made by ReplaceText and belongs to this key alone, so it goes
// back to the same allocator.
CStringTrackKey::~CStringTrackKey() { MemoryManager::Free(m_value); }
CSequenceTrackKey::CSequenceTrackKey() { SetupKey(this, kSequence); }
CSpriteFramesTrackKey::CSpriteFramesTrackKey() { SetupKey(this, kSpriteFrames); }
CInstanceTrackKey::CInstanceTrackKey() { SetupKey(this, kInstance); }
CParticleTrackKey::CParticleTrackKey() { SetupKey(this, kParticle); }
CTextTrackKey::CTextTrackKey() { SetupKey(this, kText); }
CTextTrackKey::~CTextTrackKey() { MemoryManager::Free(m_text); }
CMessageEventKey::CMessageEventKey() { SetupKey(this, kMessageEvent); }
CMessageEventKey::~CMessageEventKey() {
  // Relies on SetEvents keeping m_messageCount equal to the number of filled slots.
  for (int32_t i = 0; i < m_messageCount; ++i) MemoryManager::Free(m_messages[i]);
  MemoryManager::Free(m_messages);
}
CMomentEventKey::CMomentEventKey() {
  SetupKey(this, kMoment);
  // Added to each object as a real of -1, in addition to the channel property that comes from the
  // rows.
  AddReal("event", -1, 0x7);
}
CMomentEventKey::~CMomentEventKey() { MemoryManager::Free(m_eventFunction); }

bool CCurveTrackKey::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  // The key stores a number for a table curve, which the collector cannot follow by itself, so the
  // number is turned into the object here. The embedded curve is pushed separately; it has no
  // table index, so the lookup cannot find it.
  Sequence_PushMark(this, CAnimCurveManager::GetCurve(m_curveIndex));
  Sequence_PushMark(this, m_embeddedCurve);
  return true;
}

bool CSequenceTrackKey::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  // As with table curves, the stored index has to be resolved to an object for the sequence to be
  // marked through this key.
  Sequence_PushMark(this, CSequenceManager::GetSequence(m_sequenceIndex));
  return true;
}

// ---- keyframes ----

CKeyframe::CKeyframe() {
  m_kind = kObjKeyframe;
  // m_channels is non-null from here on: SetKeyframeChannels and AddKeyframe replace it with
  // another map and do not clear it. Mark and RefreshChangeStamp depend on that and use it
  // unchecked.
  m_channels = Keyframe_NewChannelMap();
  TdObjectBase::InitNativePrototype(this, &g_keyframePrototype, "SequenceKeyframe", "SequenceKeyframePrototype",
                                    kKeyframeRows, int32_t(std::size(kKeyframeRows)));
}

CKeyframe::~CKeyframe() { Keyframe_FreeChannelMap(m_channels); }

bool CKeyframe::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  KeyChannelMap::Entry* entries = m_channels->Entries();
  // The map is a hash table with gaps, so the loop covers all Capacity() slots and takes those
  // with a positive hash; the value of another slot must not be used.
  for (int32_t i = 0; i < m_channels->Capacity(); ++i)
    if (entries[i].hash > 0) Sequence_PushMark(this, entries[i].value);
  return true;
}

void CKeyframe::RefreshChangeStamp() {
  KeyChannelMap::Entry* entries = m_channels->Entries();
  // Raises the keyframe's stamp to the newest among its changed keys, so that a change to a key
  // shows on the keyframe. With a stamp of 10 and keys at 8, 14 and 12 the result is 14. The field
  // is written after the loop, so each key is compared with the same old stamp.
  int64_t newest = m_changeStamp;
  for (int32_t i = 0; i < m_channels->Capacity(); ++i)
    if (entries[i].hash > 0 && entries[i].value->HasChangedSince(m_changeStamp))
      newest = std::max(newest, entries[i].value->m_changeStamp);
  m_changeStamp = newest;
}

void CCurveKeyframe::RefreshChangeStamp() {
  CKeyframe::RefreshChangeStamp();  // the keys themselves
  KeyChannelMap::Entry* entries = m_channels->Entries();
  int64_t newest = m_changeStamp;
  for (int32_t i = 0; i < m_channels->Capacity(); ++i) {
    if (entries[i].hash <= 0) continue;
    // The static_cast is valid only if each key of this keyframe is a curve key, which is why
    // SetKeyframeChannels refuses to mix key classes.
    auto* key = static_cast<CCurveTrackKey*>(entries[i].value);
    CAnimCurve* curve =
        key->m_embeddedCurve != nullptr ? key->m_embeddedCurve : CAnimCurveManager::GetCurve(key->m_curveIndex);
    // Editing a curve's points stamps the curve and not the key that refers to it, so the curve is
    // asked as well. The comparison uses the stamp already raised by the keys, and the stamp can
    // only grow.
    if (curve != nullptr && curve->HasChangedSince(m_changeStamp)) newest = std::max(newest, curve->m_changeStamp);
  }
  m_changeStamp = newest;
}

// ---- stores ----

IKeyframeStore::IKeyframeStore() {
  m_kind = kObjKeyframeStore;
  Struct_InitObject(this);
  m_className = "SequenceKeyframeStore";
  // Unlike keyframes and keys, a store gets its property directly on the object instead of through
  // a native prototype.
  AddObject("keyframes",
            Code_NewProperty(this, reinterpret_cast<void*>(GetStoreKeyframes), reinterpret_cast<void*>(SetStoreKeyframes)), 0);
}

IKeyframeStore::~IKeyframeStore() {
  // Frees the two arrays only. The keyframes are collected objects that the store keeps alive
  // through Mark, and scripts may still hold them.
  MemoryManager::Free(m_keyframes);
  MemoryManager::Free(m_times);
}

bool IKeyframeStore::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_count; ++i) Sequence_PushMark(this, m_keyframes[i]);
  return true;
}

void IKeyframeStore::RefreshChangeStamp() {
  // Lifts the newest keyframe stamp to the store, which lets ResyncTimes notice a keyframe that
  // was written in place by asking the store alone.
  int64_t newest = m_changeStamp;
  for (int32_t i = 0; i < m_count; ++i)
    if (m_keyframes[i]->HasChangedSince(m_changeStamp)) newest = std::max(newest, m_keyframes[i]->m_changeStamp);
  m_changeStamp = newest;
}

void IKeyframeStore::SetKeyframes(CKeyframe* const* keyframes, int32_t count) {
  // Both arrays share m_capacity and must grow together. The new size is the smallest power of two
  // that holds count: 5 keyframes give 8 slots. A smaller or equal count reuses the buffers, so
  // they do not shrink.
  if (count > m_capacity) {
    int32_t capacity = 1;
    while (capacity < count) capacity *= 2;
    m_keyframes = static_cast<CKeyframe**>(
        MemoryManager::Realloc(m_keyframes, sizeof(CKeyframe*) * size_t(capacity), __FILE__, __LINE__));
    m_times = static_cast<float*>(MemoryManager::Realloc(m_times, sizeof(float) * size_t(capacity), __FILE__, __LINE__));
    m_capacity = capacity;
  }
  // The pointers are copied, so the caller keeps its own array. Entries must not be null, because
  // the sort and the loop after it read m_key. Keyframes with equal times are kept, in the order
  // given.
  for (int32_t i = 0; i < count; ++i) m_keyframes[i] = keyframes[i];
  // The time lookups bisect: the keyframes are kept in time order whatever order a script gives.
  std::stable_sort(m_keyframes, m_keyframes + count, [](const CKeyframe* a, const CKeyframe* b) { return a->m_key < b->m_key; });
  for (int32_t i = 0; i < count; ++i) {
    m_times[i] = m_keyframes[i]->m_key;
    GC_WriteBarrier(this, m_keyframes[i]);
  }
  m_count = count;
  // Caches built from the old keyframes must see the new ones.
  MarkChanged();
  // Taken after MarkChanged, so that the stamp covers this very change; taken earlier, it would
  // make ResyncTimes sort and copy again for nothing.
  m_timesStamp = m_changeStamp;
}

void IKeyframeStore::ResyncTimes() const {
  auto* self = const_cast<IKeyframeStore*>(this);
  // Sorting is skipped if nothing changed since the times were last copied. Otherwise, with
  // keyframes at 0, 10 and 20 whose middle one was moved to 30, the pointers are reordered and
  // m_times becomes 0, 20, 30.
  if (self->HasChangedSince(m_timesStamp)) {
    // A keyframe's time may have been written in place: keep the time order (stably) and the times.
    std::stable_sort(m_keyframes, m_keyframes + m_count, [](const CKeyframe* a, const CKeyframe* b) { return a->m_key < b->m_key; });
    for (int32_t i = 0; i < m_count; ++i) m_times[i] = m_keyframes[i]->m_key;
    m_timesStamp = m_changeStamp;
  }
  // Recorded even when nothing had to be sorted, as it notes when the check was made, whereas
  // m_timesStamp notes the state that the times belong to.
  m_timesCheck = Sequence_ChangeCounter();
}

// Inserts one new keyframe in time order. It returns false if a keyframe already has exactly this
// time; the channel map is then not taken over and remains the caller's. On success the keyframe
// owns the map and frees it in its destructor.
bool IKeyframeStore::AddKeyframe(float t, float length, bool stretch, bool disabled, KeyChannelMap* channels) {
  // Must come first: the duplicate test, the search for the position and the shifting of m_times
  // all need keyframes and times that are current and sorted.
  SyncTimes();
  for (int32_t i = 0; i < m_count; ++i)
    if (m_keyframes[i]->m_key == t) return false;
  CKeyframe* keyframe = NewKeyframe();
  // Capacity goes 0, 1, 2, 4 and so on, the same powers of two that SetKeyframes uses, and again
  // both arrays grow together.
  if (m_count == m_capacity) {
    m_capacity = m_capacity == 0 ? 1 : m_capacity * 2;
    m_keyframes = static_cast<CKeyframe**>(
        MemoryManager::Realloc(m_keyframes, sizeof(CKeyframe*) * size_t(m_capacity), __FILE__, __LINE__));
    m_times = static_cast<float*>(MemoryManager::Realloc(m_times, sizeof(float) * size_t(m_capacity), __FILE__, __LINE__));
  }
  // Finds the first keyframe later than t. With times 0, 10, 20 and t = 15 the search stops at
  // index 2, and 20 moves to index 3, giving 0, 10, 15, 20. The shift runs from the end, so no
  // entry is overwritten before it has been copied.
  int32_t at = 0;
  while (at < m_count && !(m_keyframes[at]->m_key > t)) ++at;
  for (int32_t i = m_count; i > at; --i) {
    m_keyframes[i] = m_keyframes[i - 1];
    m_times[i] = m_times[i - 1];
  }
  m_times[at] = t;
  ++m_count;
  keyframe->m_key = t;
  keyframe->m_length = length;
  keyframe->m_stretch = stretch;
  keyframe->m_disabled = disabled;
  if (channels != nullptr) {
    // The constructor already gave the keyframe an empty map, which must be freed before the
    // pointer is replaced. With null channels that empty map stays in use.
    Keyframe_FreeChannelMap(keyframe->m_channels);
    keyframe->m_channels = channels;
  }
  // The keys of an adopted map were not attached through SetKeyframeChannels, so their references
  // are announced to the collector here, one for each filled slot.
  KeyChannelMap::Entry* entries = keyframe->m_channels->Entries();
  for (int32_t i = 0; i < keyframe->m_channels->Capacity(); ++i)
    if (entries[i].hash > 0) GC_WriteBarrier(keyframe, entries[i].value);
  m_keyframes[at] = keyframe;
  GC_WriteBarrier(this, keyframe);
  // The keyframe is stamped before the store, so the stamp copied into m_timesStamp is taken after
  // both changes.
  keyframe->MarkChanged();
  MarkChanged();
  m_timesStamp = m_changeStamp;  // in order: the times were brought up to date on entry
  return true;
}
