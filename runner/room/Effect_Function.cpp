// Effect_Function: the fx_* builtins on effect instances and the layer_*fx builtins that attach,
// read, clear and switch a layer's effect.
#include "room/Effect_Function.h"

#include <iterator>

#include "core/Array_Class.h"
#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"
#include "data/GameData_Header.h"
#include "draw/Function_Graphics.h"
#include "room/Effect_Manager.h"
#include "room/Layer_Functions.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"

using builtins::SetReal;
using builtins::SetStruct;

namespace {

// The shared signature of the builtins in kRows. The two instance arguments stay unnamed because
// no builtin here uses the calling instance. Each body writes a fallback into result before its
// first check, so an early return hands the script a defined value.
#define FX_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

// Returns true after reporting a mismatch, so the caller can leave at once. It has to run before
// args is read, since FxArg and the argument getters index args without looking at argc.
bool WrongCount(const char* name, int32_t argc, int32_t expected) {
  if (argc == expected) return false;
  Code_ReportError("%s() - wrong number of arguments", name);
  return true;
}

// Argument 0 as an FX object; reports "<name>() - <what>" otherwise.
EffectInstance* FxArg(const RValue* args, const char* name, const char* what) {
  EffectInstance* fx = EffectInstance_Of(&args[0]);
  if (fx == nullptr) Code_ReportError("%s() - %s", name, what);
  return fx;
}
// Two wordings of the same complaint: kFirst for builtins that take further arguments, kOnly for
// those whose sole argument is the FX object.
constexpr const char* kFirst = "first parameter should be an FX object";
constexpr const char* kOnly = "parameter should be an FX object";

// Exact, case-sensitive match against the parameters the effect's type declares. It guards the
// GetOrAddMemberByName calls below, which would otherwise add a member for any name a script
// passes.
bool IsParameter(const EffectInstance* fx, const char* name) {
  for (const EffectParameter& p : fx->type->parameters)
    if (p.name == name) return true;
  return false;
}

// CreateEffectInstance drops its collector roots before it returns, so the new instance goes
// straight into result with no allocation in between. An unknown script or shader gives a null
// instance and the result stays -1.
FX_BUILTIN(F_FxCreate) {
  SetReal(result, -1);
  if (WrongCount("fx_create", argc, 1)) return;
  if (EffectInstance* fx = EffectsManager::CreateEffectInstance(Code_GetArgString(args, 0))) SetStruct(result, fx);
}

FX_BUILTIN(F_FxGetName) {
  SetReal(result, -1);
  if (WrongCount("fx_get_name", argc, 1)) return;
  if (EffectInstance* fx = FxArg(args, "fx_get_name", kOnly)) Code_SetString(result, fx->type->name.c_str());
}

// A name the type does not declare gives -1, while a declared parameter that has no value yet
// gives undefined.
FX_BUILTIN(F_FxGetParameter) {
  SetReal(result, -1);
  if (WrongCount("fx_get_parameter", argc, 2)) return;
  EffectInstance* fx = FxArg(args, "fx_get_parameter", kFirst);
  if (fx == nullptr) return;
  const char* name = Code_GetArgString(args, 1);
  if (fx->hosted == nullptr || !IsParameter(fx, name)) return;
  if (RValue* member = fx->hosted->GetOrAddMemberByName(name)) {
    if (RValue_GetKind(member) == kKindUnset) RValue_InitUndefined(member);
    RValue_Assign(result, member);
  }
}

FX_BUILTIN(F_FxGetParameterNames) {
  SetReal(result, -1);
  if (WrongCount("fx_get_parameter_names", argc, 1)) return;
  EffectInstance* fx = FxArg(args, "fx_get_parameter_names", kOnly);
  // An effect whose type declares no parameters answers -1, not an empty array.
  if (fx == nullptr || fx->hosted == nullptr || fx->type->parameters.empty()) return;
  RValue_FreeIfManaged(result);
  Array_CreateReals(result, 0);
  for (const EffectParameter& p : fx->type->parameters) {
    RValue name;
    Code_InitString(&name, p.name.c_str());
    Array_AppendValue(result, &name);
    // The array keeps its own hold on the string, so the local one is released in every round.
    RValue_FreeIfManaged(&name);
  }
}

// Builds a new struct with one member per declared parameter, in a form that fx_set_parameters
// accepts back. The struct gets a prototype that carries toString.
FX_BUILTIN(F_FxGetParameters) {
  SetReal(result, -1);
  if (WrongCount("fx_get_parameters", argc, 1)) return;
  EffectInstance* fx = FxArg(args, "fx_get_parameters", kOnly);
  if (fx == nullptr || fx->hosted == nullptr || fx->type->parameters.empty()) return;
  // Each allocation below may start a collection, so both new objects are rooted. The count taken
  // here lets the end pop exactly what was pushed.
  const int32_t roots = g_GCHolderStack.count;
  TdObjectBase* prototype = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  GC_PushRoot(prototype);
  prototype->m_flags |= kObjFlagExtensible;
  prototype->m_className = "[[EffectParameterObject]]";
  JS_InstallDefaultHooks(prototype);
  prototype->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), kPropMethod);
  TdObjectBase* params = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  GC_PushRoot(params);
  params->m_flags |= kObjFlagExtensible;
  params->m_className = "EffectParameterObject";
  JS_InstallDefaultHooks(params);
  params->SetPrototype(prototype);
  for (const EffectParameter& p : fx->type->parameters) {
    RValue* member = fx->hosted->GetOrAddMemberByName(p.name.c_str());
    if (member == nullptr) continue;
    if (RValue_GetKind(member) == kKindUnset) RValue_InitUndefined(member);
    params->AddValue(p.name.c_str(), member, kPropAll);
  }
  // The result takes hold of the struct before the roots are popped, so it is reachable
  // throughout.
  SetStruct(result, params);
  GC_PopRoots(g_GCHolderStack.count - roots);
}

FX_BUILTIN(F_FxGetSingleLayer) {
  SetReal(result, 0);
  if (WrongCount("fx_get_single_layer", argc, 1)) return;
  EffectInstance* fx = FxArg(args, "fx_get_single_layer", kOnly);
  // HasValue is asked first, so a query on an effect without the member reads as 0.
  if (fx == nullptr || fx->hosted == nullptr || !fx->hosted->HasValue("qvAffectsSingleLayerOnly")) return;
  const RValue* v = fx->hosted->GetMemberByName("qvAffectsSingleLayerOnly");
  SetReal(result, v != nullptr && RValue_ToBool(v) ? 1 : 0);
}

// Takes one value or several: with argc 3 the parameter gets args[2] itself, and with argc 5 it
// gets a three-element array of args[2] to args[4]. The result stays -1 even when the value is
// stored.
FX_BUILTIN(F_FxSetParameter) {
  SetReal(result, -1);
  if (argc < 3) {
    Code_ReportError("fx_set_parameter() - wrong number of arguments");
    return;
  }
  EffectInstance* fx = FxArg(args, "fx_set_parameter", kFirst);
  if (fx == nullptr || fx->hosted == nullptr) return;
  const char* name = Code_GetArgString(args, 1);
  if (!IsParameter(fx, name)) return;
  RValue value;
  if (argc == 3) {
    RValue_InitCopy(&value, &args[2]);
  } else {
    RValue_InitUndefined(&value);  // the array maker releases what the value held first
    Array_CreateReals(&value, 0);
    for (int32_t i = 2; i < argc; ++i) Array_AppendValue(&value, &args[i]);
  }
  const int32_t roots = g_GCHolderStack.count;
  // Adding the member may allocate, so the hosted object is rooted while its slot is fetched and
  // filled.
  GC_PushRoot(fx->hosted);
  if (RValue* member = fx->hosted->GetOrAddMemberByName(name)) {
    // Ownership of value moves into the member by plain assignment, so the old content is released
    // first and value is not released afterwards. Only the branch without a slot frees it.
    RValue_FreeIfManaged(member);
    *member = value;
    // The plain assignment tells the collector nothing, so the new link from the hosted object to
    // an array or struct is reported by hand.
    if (RValue_GetKind(&value) == kKindArray) GC_WriteBarrier(fx->hosted, value.pRefArray);
    else if (RValue_GetKind(&value) == kKindStruct) GC_WriteBarrier(fx->hosted, value.pObj);
  } else {
    RValue_FreeIfManaged(&value);
  }
  GC_PopRoots(g_GCHolderStack.count - roots);
}

// Walks the type's parameters, not the struct's members: extra members in the struct are ignored,
// and parameters it lacks keep their present value.
FX_BUILTIN(F_FxSetParameters) {
  SetReal(result, -1);
  if (WrongCount("fx_set_parameters", argc, 2)) return;
  EffectInstance* fx = FxArg(args, "fx_set_parameters", kFirst);
  if (fx == nullptr) return;
  TdObjectBase* params = builtins::ObjectOf(&args[1]);
  // Methods are objects too, so they are turned away explicitly.
  if (params == nullptr || params->IsMethod()) {
    Code_ReportError("fx_set_parameters() - second parameter should be a parameter struct");
    return;
  }
  if (fx->hosted == nullptr) return;
  for (const EffectParameter& p : fx->type->parameters) {
    if (!params->HasValue(p.name.c_str())) continue;
    const RValue* from = params->GetMemberByName(p.name.c_str());
    if (from == nullptr) continue;
    fx->hosted->AddValue(p.name.c_str(), from, kPropAll);
  }
}

FX_BUILTIN(F_FxSetSingleLayer) {
  SetReal(result, -1);
  if (WrongCount("fx_set_single_layer", argc, 2)) return;
  EffectInstance* fx = FxArg(args, "fx_set_single_layer", kFirst);
  if (fx == nullptr) return;
  // One byte, because ConvertValue reads bool data as uint8_t elements; the member ends up as
  // int32 0 or 1.
  const uint8_t on = Code_GetArgBool(args, 1) ? 1 : 0;
  fx->SetParamFromData("qvAffectsSingleLayerOnly", kEffectParamBool, 1, &on);
}

// The layer of argument 0 in the layer builtins' target room; null when there is none.
CLayer* LayerArg(const RValue* args, CRoom** room) {
  *room = Layer_GetTargetRoom();
  // The room is handed back even when the layer is null, so callers test the layer before they
  // touch the room.
  return layer_args::FindLayer(*room, args, 0);
}

FX_BUILTIN(F_LayerSetFx) {
  SetReal(result, -1);
  if (WrongCount("layer_set_fx", argc, 2)) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerArg(args, &room);
  if (layer == nullptr) return;
  if (!EffectInstance_IsValue(&args[1])) {
    Code_ReportError("layer_set_fx() - second parameter should be an FX object");
    return;
  }
  layer->SetEffect(&args[1]);
  // The effect step and CallLayerMethods walk the room's list of effect layers, not all layers, so
  // an effect set without this entry would never be stepped.
  room->AddEffectLayer(layer->id);
}

FX_BUILTIN(F_LayerGetFx) {
  SetReal(result, -1);
  if (WrongCount("layer_get_fx", argc, 1)) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerArg(args, &room);
  // Hands out the layer's own FX object, so later fx_set_* calls on it change what the layer
  // shows.
  if (layer != nullptr && EffectInstance_IsValue(&layer->effect)) RValue_Assign(result, &layer->effect);
}

FX_BUILTIN(F_LayerClearFx) {
  SetReal(result, -1);
  if (WrongCount("layer_clear_fx", argc, 1)) return;
  CRoom* room = nullptr;
  CLayer* layer = LayerArg(args, &room);
  if (layer == nullptr) return;
  RValue undefined;
  RValue_InitUndefined(&undefined);
  // Undoes both halves of layer_set_fx: the value on the layer and the layer's entry in the room's
  // list.
  layer->SetEffect(&undefined);
  room->RemoveEffectLayer(layer->id);
}

FX_BUILTIN(F_LayerEnableFx) {
  SetReal(result, -1);
  if (WrongCount("layer_enable_fx", argc, 2)) return;
  CRoom* room = nullptr;
  // Applied by the next effect step, which copies it into effectEnabled.
  if (CLayer* layer = LayerArg(args, &room)) layer->effectToBeEnabled = Code_GetArgBool(args, 1);
}

FX_BUILTIN(F_LayerFxIsEnabled) {
  // The fallback is 1, so a wrong count or a missing layer reads as enabled.
  SetReal(result, 1);
  if (WrongCount("layer_fx_is_enabled", argc, 1)) return;
  CRoom* room = nullptr;
  // Reads the requested switch, not effectEnabled, so a query right after layer_enable_fx already
  // gives the new setting.
  if (CLayer* layer = LayerArg(args, &room)) SetReal(result, layer->effectToBeEnabled ? 1 : 0);
}

#undef FX_BUILTIN

// One registration entry. An argc of -1 marks fx_set_parameter, which takes a varying number of
// arguments and checks its own minimum of 3.
struct Row {
  const char* name;
  BuiltinRoutine routine;
  int32_t argc;
};
constexpr Row kRows[] = {
    {"fx_create", F_FxCreate, 1},
    {"fx_get_name", F_FxGetName, 1},
    {"fx_get_parameter", F_FxGetParameter, 2},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1},
    {"fx_get_parameters", F_FxGetParameters, 1},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1},
    {"fx_set_parameter", F_FxSetParameter, -1},
    {"fx_set_parameters", F_FxSetParameters, 2},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFx, 2},
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
};
static_assert(std::size(kRows) == 14);

}  // namespace

// Reads the game data header, so the header has to be loaded before this is called.
void Effect_RegisterBuiltins() {
  // The effect block exists for second-generation game data only.
  if (!GameData_Header().secondGeneration) return;
  for (const Row& row : kRows) Function_Add(row.name, row.routine, row.argc, true);
}
