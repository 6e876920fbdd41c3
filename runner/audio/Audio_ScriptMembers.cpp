// Audio_ScriptMembers: what scripts see of buses and effect structs: the bus members "bypass",
// "gain" and "effects" with their errors, and the members of the eleven effect classes.
#include "audio/Audio_ScriptMembers.h"

#include <cstdio>

#include "audio/Audio_Bus.h"
#include "audio/Audio_Effect.h"
#include "audio/Effect_DSP.h"
#include "core/Array_Class.h"
#include "core/Code_Error.h"
#include "core/GC_Cached.h"

namespace {

using Native = RValue* (*)(TdObjectBase* self, TdObjectBase* other, RValue* result, int32_t argc, RValue** args);

// Taking the function as a Native makes the compiler check its signature and pick the right
// template instance; a direct cast to void* would accept a function with other parameters.
void* Fn(Native f) { return reinterpret_cast<void*>(f); }

// The array index a getter is called with (kNoArrayIndex without one).
int32_t GetterIndex(int32_t argc, RValue** args) { return argc > 0 ? static_cast<int32_t>(args[0]->v64) : kNoArrayIndex; }
// A setter gets the value and, in the next argument slot, the index.
int32_t SetterIndex(RValue** args) { return static_cast<int32_t>(args[1]->v64); }

// Releases what out held before overwriting it, since the old kind and pointer are needed to free
// the old value. It only stores the pointer and takes no reference of its own.
void SetStruct(RValue* out, TdObjectBase* object) {
  RValue_FreeIfManaged(out);
  out->pObj = object;
  out->flags = 0;
  out->kind = kKindStruct;
}

// A value that is already a plain number is read directly; the other kinds go through the script
// conversion.
double AsNumber(const RValue* v) { return RValue_GetKind(v) == kKindNumber ? v->val : RValue_ToReal(v); }

// ---- bus ----

constexpr int32_t kSlots = kBusSlotCount;

RValue* BusGetBypass(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue**) {
  RValue_FreeIfManaged(result);
  RValue_InitBool(result, static_cast<AudioBus*>(self)->Bypassed());
  return result;
}
RValue* BusSetBypass(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  static_cast<AudioBus*>(self)->SetBypass(RValue_ToBool(args[0]));
  return result;
}
RValue* BusGetGain(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue**) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, static_cast<AudioBus*>(self)->Gain());
  return result;
}
RValue* BusSetGain(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  static_cast<AudioBus*>(self)->SetGain(static_cast<float>(AsNumber(args[0])));
  return result;
}

// An empty slot is written without releasing out first, so out must hold nothing that needs
// freeing. BusGetEffects keeps to this: it passes either a result it has already released or an
// item of a new array.
void SlotValue(AudioBus* bus, int32_t slot, RValue* out) {
  if (AudioEffectStruct* e = bus->m_slots[slot].effect) SetStruct(out, e);
  else RValue_InitUndefined(out);
}

RValue* BusGetEffects(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t argc, RValue** args) {
  auto* bus = static_cast<AudioBus*>(self);
  const int32_t index = GetterIndex(argc, args);
  RValue_FreeIfManaged(result);
  // Undefined is written before the index is looked at, so the error return below still hands the
  // script a valid value.
  RValue_InitUndefined(result);
  if (index == kNoArrayIndex) {
    // A fresh array each time: changing it changes nothing of the bus.
    RefDynamicArrayOfRValue* array = Code_NewArray();
    // The array gets its full size before the loop takes addresses into m_items.
    array->Grow(kSlots);
    for (int32_t i = 0; i < kSlots; ++i) SlotValue(bus, i, &array->m_items[i]);
    result->pRefArray = array;
    result->flags = 0;
    result->kind = kKindArray;
    return result;
  }
  if (index < 0 || index >= kSlots) {
    Code_ReportError("Invalid index %d for array of size %d.", index, kSlots);
    return result;
  }
  SlotValue(bus, index, result);
  return result;
}

// Accepts one element at a time. Assigning the whole array is refused, because scripts only ever
// get a copy of the slots and there is no array in the bus to replace.
RValue* BusSetEffects(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  auto* bus = static_cast<AudioBus*>(self);
  const int32_t index = SetterIndex(args);
  if (index == kNoArrayIndex) {
    Code_ReportError("Cannot overwrite AudioBus.effects - access elements by index.");
    return result;
  }
  if (index < 0 || index >= kSlots) {
    Code_ReportError("Invalid index %d for array of size %d.", index, kSlots);
    return result;
  }
  const RValue* v = args[0];
  const uint32_t kind = RValue_GetKind(v);
  // The order of the tests matters: pObj means something only for a struct, m_kind can be read
  // only through a non-null pointer, and the cast in the next line relies on m_kind.
  if (kind == kKindStruct && v->pObj != nullptr && v->pObj->m_kind == kObjAudioEffect) {
    bus->SetEffect(index, static_cast<AudioEffectStruct*>(v->pObj));
  } else if (kind == kKindUndefined) {
    bus->SetEffect(index, nullptr);
  } else {
    Code_ReportError("Elements in AudioBus.effects must be either an AudioEffect struct or undefined.");
  }
  return result;
}

GCCachedObject g_busPrototype;
// AudioBus_InitScriptClass passes the number of rows as a literal 3, so a row added here also
// needs that number raised.
const NativePropertyRow kBusRows[] = {
    {"bypass", Fn(BusGetBypass), Fn(BusSetBypass)},
    {"gain", Fn(BusGetGain), Fn(BusSetGain)},
    {"effects", Fn(BusGetEffects), Fn(BusSetEffects)},
};

// ---- effect structs ----

RValue* EffectGetType(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue**) {
  RValue_FreeIfManaged(result);
  RValue_InitInt32(result, static_cast<AudioEffectStruct*>(self)->m_type);
  return result;
}
// Bypass is parameter 0 of an effect and is stored as a float: any value other than 0 reads as
// true, and the setter writes 1 or 0.
RValue* EffectGetBypass(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue**) {
  RValue_FreeIfManaged(result);
  RValue_InitBool(result, static_cast<AudioEffectStruct*>(self)->GetParam(0) != 0);
  return result;
}
RValue* EffectSetBypass(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  static_cast<AudioEffectStruct*>(self)->SetParam(0, RValue_ToBool(args[0]) ? 1.0f : 0.0f);
  return result;
}
// The parameter number is a template argument because a native getter is not told which member it
// was called for; each row therefore needs a function of its own.
template <int I>
RValue* EffectGetParam(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue**) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, static_cast<AudioEffectStruct*>(self)->GetParam(I));
  return result;
}
// The number is narrowed to float on the way in, so a script may read back a slightly different
// value, for example for 0.1.
template <int I>
RValue* EffectSetParam(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue** args) {
  static_cast<AudioEffectStruct*>(self)->SetParam(I, static_cast<float>(AsNumber(args[0])));
  return result;
}

// The eight-band EQ's bands, read only: each reads as the band's own effect struct.
template <int B>
RValue* EQGetPart(TdObjectBase* self, TdObjectBase*, RValue* result, int32_t, RValue**) {
  AudioEffectStruct* part = static_cast<EQEffectStruct*>(self)->m_parts[B];
  if (part != nullptr) SetStruct(result, part);
  else {
    RValue_FreeIfManaged(result);
    RValue_InitUndefined(result);
  }
  return result;
}
// The order must match EQEffectStruct::kBandNames, as ClassOf pairs the two by index.
const Native kEQParts[kEQBands] = {EQGetPart<0>, EQGetPart<1>, EQGetPart<2>, EQGetPart<3>,
                                   EQGetPart<4>, EQGetPart<5>, EQGetPart<6>, EQGetPart<7>};

// Rows: "type", "bypass", then one per further row of the type's table (at most four), or the
// eight bands of the EQ.
constexpr int32_t kMaxEffectRows = 2 + kEQBands;
// Indexed by the row number in the type's parameter table. Entry 0 is null because row 0, the
// bypass, has its own getter and setter.
const Native kParamGetters[] = {nullptr, EffectGetParam<1>, EffectGetParam<2>, EffectGetParam<3>, EffectGetParam<4>};
const Native kParamSetters[] = {nullptr, EffectSetParam<1>, EffectSetParam<2>, EffectSetParam<3>, EffectSetParam<4>};

// The rows and the prototype name live in this global record rather than on the stack, so the
// pointers given to InitNativePrototype stay valid.
struct EffectClass {
  GCCachedObject prototype;
  NativePropertyRow rows[kMaxEffectRows];
  int32_t count = 0;
  char prototypeName[40] = {};
};
EffectClass g_effectClasses[kEffectTypeCount];

// Builds the rows at the first effect of a type and reuses them afterwards; a count of 0 means not
// built yet. A type whose table has 3 rows gets "type", "bypass" and two parameters, so 4 rows.
// The EQ's two common rows and eight bands fill all 10 places. The type is used as an index
// unchecked and must be below kEffectTypeCount.
EffectClass& ClassOf(int32_t type) {
  EffectClass& c = g_effectClasses[type];
  if (c.count == 0) {
    const AudioEffectParamTable table = AudioEffect_ParamTable(type);
    c.rows[c.count++] = {"type", Fn(EffectGetType), nullptr};
    c.rows[c.count++] = {"bypass", Fn(EffectGetBypass), Fn(EffectSetBypass)};
    // Stops at 4 because the accessor arrays above end there.
    for (int32_t i = 1; i < table.count && i < 5; ++i)
      c.rows[c.count++] = {table.rows[i].name, Fn(kParamGetters[i]), Fn(kParamSetters[i])};
    if (type == kEffectEQ)
      for (int32_t b = 0; b < kEQBands; ++b) c.rows[c.count++] = {EQEffectStruct::kBandNames[b], Fn(kEQParts[b]), nullptr};
    std::snprintf(c.prototypeName, sizeof(c.prototypeName), "%sPrototype", AudioEffect_ClassName(type));
  }
  return c;
}

}  // namespace

void AudioBus_InitScriptClass(AudioBus* bus) {
  TdObjectBase::InitNativePrototype(bus, &g_busPrototype, "AudioBus", "AudioBusPrototype", kBusRows, 3);
}

// The effect's m_type must be set before this call, since it selects the class.
void AudioEffectStruct_InitScriptClass(AudioEffectStruct* effect) {
  EffectClass& c = ClassOf(effect->m_type);
  TdObjectBase::InitNativePrototype(effect, &c.prototype, AudioEffect_ClassName(effect->m_type), c.prototypeName,
                                    c.rows, c.count);
}
