// AnimCurve_Function: the animcurve builtins, and the animation subsystem's entries in the resource
// registrar's neighbour table.
#include "anim/AnimCurve_Function.h"

#include <cstring>

#include "anim/AnimCurve_Class.h"
#include "anim/Sequence_Class.h"
#include "anim/Sequence_Draw.h"
#include "anim/Sequence_Function.h"
#include "anim/Sequence_Instance.h"
#include "anim/Sequence_Playback.h"
#include "anim/Sequence_Sprite.h"
#include "core/Builtin_Results.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "room/Function_Resource.h"

namespace {

using builtins::ObjectOf;
using builtins::SetReal;
using builtins::SetStruct;

// A curve argument: a curve struct (held by the table or not), or an index of the table.
CAnimCurve* CurveFromArgument(const RValue* arg) {
  // The kind is checked before the cast, so a struct of another kind gives null instead of being
  // read as a curve. A curve struct passes even when the table doesn't hold it; callers that care
  // must ask ContainsCurve themselves.
  if (RValue_GetKind(arg) == kKindStruct) {
    TdObjectBase* object = ObjectOf(arg);
    return object != nullptr && object->m_kind == kObjAnimCurve ? static_cast<CAnimCurve*>(object) : nullptr;
  }
  // Any argument that isn't a struct is converted to an integer and looked up, so a negative
  // index, one past the capacity or an empty slot gives null.
  return CAnimCurveManager::GetCurve(RValue_ToInt32(arg));
}

// Turns an index or a curve struct into the curve struct. The result is set to -1 first, so every
// early return leaves -1 as the answer.
void F_AnimCurveGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("animcurve_get() - requires a curve ID");
    return;
  }
  CAnimCurve* curve = CurveFromArgument(&args[0]);
  if (curve == nullptr) {
    Code_ReportError("animcurve_get() - specified curve not valid");
    return;
  }
  SetStruct(result, curve);
}

// The second argument picks the channel: a string is matched against channel names, anything else
// is taken as a position in the channel list.
void F_AnimCurveGetChannel(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) {
    Code_ReportError("animcurve_get_channel() - wrong number of arguments");
    return;
  }
  // Only the struct form is reported here. An index that names no curve passes this test and
  // leaves quietly at the null check below, with -1 as the result.
  if (RValue_GetKind(&args[0]) == kKindStruct && CurveFromArgument(&args[0]) == nullptr) {
    Code_ReportError(
        "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
    return;
  }
  CAnimCurve* curve = CurveFromArgument(&args[0]);
  if (curve == nullptr) return;
  if (RValue_GetKind(&args[1]) == kKindString) {
    const char* name = RValue_GetStringText(&args[1]);
    // The first channel with exactly this name wins, so a later duplicate can be reached only by
    // position. A name that matches nothing returns -1 without an error, unlike a bad position.
    for (int32_t i = 0; i < curve->m_channelCount; ++i) {
      CAnimCurveChannel* channel = curve->m_channels[i];
      if (channel != nullptr && channel->m_name != nullptr && name != nullptr && std::strcmp(channel->m_name, name) == 0) {
        SetStruct(result, channel);
        return;
      }
    }
    return;
  }
  const int32_t index = RValue_ToInt32(&args[1]);
  // With three channels, 0 to 2 pass, while -1 and 3 are reported. The entry itself can still be
  // null, which is why it is tested separately.
  if (index < 0 || index >= curve->m_channelCount) {
    Code_ReportError("animcurve_get_channel() - specified channel index out of range");
    return;
  }
  if (curve->m_channels[index] == nullptr) {
    Code_ReportError("animcurve_get_channel() - specified channel is invalid");
    return;
  }
  SetStruct(result, curve->m_channels[index]);
}

// Gives the position that animcurve_get_channel accepts as its second argument. Here a missing
// curve is an error in both the index and struct forms, but an unmatched name is not.
void F_AnimCurveGetChannelIndex(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) {
    Code_ReportError("animcurve_get_channel_index() - wrong number of arguments");
    return;
  }
  CAnimCurve* curve = CurveFromArgument(&args[0]);
  if (curve == nullptr) {
    Code_ReportError("animcurve_get_channel_index() - specified curve not valid");
    return;
  }
  if (RValue_GetKind(&args[1]) != kKindString) {
    Code_ReportError("animcurve_get_channel_index() - second parameter must be a channel name");
    return;
  }
  const char* name = RValue_GetStringText(&args[1]);
  // Null and unnamed channels are skipped but still count as positions: in a list of null, then
  // "x", looking up "x" gives 1.
  for (int32_t i = 0; i < curve->m_channelCount; ++i) {
    const CAnimCurveChannel* channel = curve->m_channels[i];
    if (channel != nullptr && channel->m_name != nullptr && name != nullptr && std::strcmp(channel->m_name, name) == 0) {
      SetReal(result, i);
      return;
    }
  }
}

void F_AnimCurveChannelEvaluate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The fallback here is 0, not the -1 used by the other handlers, so a caller can't tell a failed
  // call from a curve value of 0 by the result alone.
  SetReal(result, 0);
  if (argc != 2) {
    Code_ReportError("animcurvechannel_evaluate() - wrong number of arguments");
    return;
  }
  TdObjectBase* object = ObjectOf(&args[0]);
  if (object == nullptr || object->m_kind != kObjAnimCurveChannel) {
    Code_ReportError("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    return;
  }
  // The position is narrowed to float before evaluation, so digits beyond float precision don't
  // affect the result.
  SetReal(result, static_cast<CAnimCurveChannel*>(object)->Evaluate(float(RValue_ToReal(&args[1]))));
}

// The new curve takes the first empty slot of the table. The script receives the struct, not the
// index; the slot number is kept in the curve's m_index.
void F_AnimCurveCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetReal(result, -1);
  CAnimCurve* curve = CAnimCurveManager::CreateCurve();
  if (curve == nullptr) {
    Code_ReportError("animcurve_create() - could not create new curve");
    return;
  }
  SetStruct(result, curve);
}

// The result is -1 on success as well as on failure, so it says nothing about whether a curve was
// removed.
void F_AnimCurveDestroy(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("animcurve_destroy() - requires a curve ID or object");
    return;
  }
  CAnimCurve* curve = CurveFromArgument(&args[0]);
  if (curve == nullptr) {
    Code_ReportError("animcurve_destroy() - specified curve not valid");
    return;
  }
  // This has to come before DeleteCurve, which is given no chance to refuse: the flag is tested
  // only here.
  if (curve->m_fromGameData) {
    Code_ReportError("animcurve_destroy() - can't delete a curve loaded from the game data");
    return;
  }
  // A curve struct that is no longer in the table gets this far and DeleteCurve does nothing with
  // it. An index whose slot is empty was already reported above.
  CAnimCurveManager::DeleteCurve(curve);
}

void F_AnimCurveExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    Code_ReportError("animcurve_exists() - requires an animcurve ID or struct");
    return;
  }
  bool exists;
  if (RValue_GetKind(&args[0]) == kKindStruct) {
    const CAnimCurve* curve = CurveFromArgument(&args[0]);
    // The table test is needed because CurveFromArgument accepts curve structs that the table
    // doesn't hold. A destroyed curve still referenced by a script therefore gives 0, as does a
    // struct of another kind.
    exists = curve != nullptr && CAnimCurveManager::ContainsCurve(curve);
  } else {
    exists = AnimCurve_Exists(RValue_ToInt32(&args[0]));
  }
  SetReal(result, exists ? 1 : 0);
}

// Nothing is entered in the curve table; the result refers to a channel that no curve lists yet.
void F_AnimCurveChannelNew(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetStruct(result, new CAnimCurveChannel());
}

void F_AnimCurvePointNew(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  SetStruct(result, new CCurvePoint());
}

}  // namespace

// The sequence registrations are interleaved with the curve ones on purpose: the calls follow the
// registrar's order, so a new builtin shouldn't be slotted in or grouped by subject without regard
// to it.
void AnimCurve_RegisterBuiltins() {
  Sequence_RegisterGetterBuiltins();
  Function_Add("animcurve_get", F_AnimCurveGet, 1, true);
  Function_Add("animcurve_get_channel", F_AnimCurveGetChannel, 2, true);
  Function_Add("animcurve_get_channel_index", F_AnimCurveGetChannelIndex, 2, true);
  Function_Add("animcurve_channel_evaluate", F_AnimCurveChannelEvaluate, 2, true);
  Sequence_RegisterTableBuiltins();
  Function_Add("animcurve_create", F_AnimCurveCreate, 0, true);
  Function_Add("animcurve_destroy", F_AnimCurveDestroy, 1, true);
  Function_Add("animcurve_exists", F_AnimCurveExists, 1, true);
  Function_Add("animcurve_channel_new", F_AnimCurveChannelNew, 0, true);
  Function_Add("animcurve_point_new", F_AnimCurvePointNew, 0, true);
  Sequence_RegisterMakerBuiltins();
}

void Sequence_InstallNeighbours() {
  ResourceNeighbours& n = g_ResourceNeighbours;
  n.sequenceFind = Sequence_Find;
  n.sequenceName = Sequence_GetName;
  n.animCurveFind = AnimCurve_Find;
  n.animCurveName = AnimCurve_GetName;
  // Only the function pointer is stored; the builtins are registered later, when the resource
  // registrar calls through this entry.
  n.registerSequenceFunctions = AnimCurve_RegisterBuiltins;
  Sequence_InstallSpriteNeighbours();
  Sequence_InstallInstanceNeighbours();
  Sequence_InstallPlayback();
  Sequence_InstallDrawing();
}
