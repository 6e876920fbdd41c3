// Function_Motion: path_start, path_end, the mp_linear_*, mp_potential_* and mp_grid_* builtins.
#include "app/Function_Motion.h"

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Object_Class.h"
#include "library/Motion_GridDs.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Iterator.h"
#include "objects/Motion_Grid.h"
#include "objects/Motion_Planning.h"
#include "objects/Path_Main.h"

namespace {

using builtins::SetReal;

// The caller as an instance; a struct or no self is reported and the builtin does nothing.
CInstance* CallerInstance(CInstance* self) {
  // Self may really be a struct, so it is viewed as the common base to read its kind before being
  // used as an instance.
  const auto* object = reinterpret_cast<TdObjectBase*>(self);
  if (object == nullptr || object->m_kind != kObjInstance) {
    Code_ReportError("current self is not an instance");
    return nullptr;
  }
  return self;
}

// The path argument of the planners' path forms; reported when it names no path.
CPath* TargetPath(const RValue* args, int32_t i) {
  // Existence is checked before the lookup, so callers get either a usable path or null, on which
  // they return without writing a result.
  const int32_t index = Code_GetArgInt32(args, i);
  if (!Path_Exists(index)) {
    Code_ReportError("Trying to assign to a non-existing path.");
    return nullptr;
  }
  return Path_Find(index);
}

// Arguments are the path, speed, end action and an absolute flag.
void F_PathStart(RValue*, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = CallerInstance(self);
  if (i == nullptr) return;
  const int32_t path = Code_GetArgInt32(args, 0);
  const float speed = Code_GetArgFloat(args, 1);
  const int32_t endAction = Code_GetArgInt32(args, 2);
  const bool absolute = Code_GetArgBool(args, 3);
  // StartPath takes the opposite sense of the script's flag, hence the negation: absolute = true
  // is passed on as false.
  i->StartPath(path, speed, 1, 0, !absolute, endAction);
}

void F_PathEnd(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  // Ending a path goes through the same call as starting one, with path index -1 and speed 0.
  if (CInstance* i = CallerInstance(self)) i->StartPath(-1, 0, 1, 0, false, 0);
}

// Avoids everything, under kMotionAvoidAll; the fourth argument is the checkall flag. Without a
// calling instance the result is left unwritten.
void F_MpLinearStep(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = CallerInstance(self);
  if (i == nullptr) return;
  SetReal(result, i->MotionLinearStep(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                                      kMotionAvoidAll, Code_GetArgBool(args, 3)) ? 1 : 0);
}

// Here the fourth argument is the object or instance to avoid, not a flag, and checkall is fixed
// to true.
void F_MpLinearStepObject(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = CallerInstance(self);
  if (i == nullptr) return;
  SetReal(result, i->MotionLinearStep(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                                      Code_GetArgInt32(args, 3), true) ? 1 : 0);
}

// Shared body of both linear path builtins. They take five arguments each and differ only in the
// meaning of the last, which the object flag selects.
void LinearPath(RValue* result, CInstance* self, RValue* args, bool object) {
  CInstance* i = CallerInstance(self);
  if (i == nullptr) return;
  CPath* path = TargetPath(args, 0);
  if (path == nullptr) return;
  // Argument 4 is the thing to avoid in the object form; in the plain form it is the checkall flag
  // read on the next line.
  const int32_t avoid = object ? Code_GetArgInt32(args, 4) : kMotionAvoidAll;
  // The short circuit keeps the object form from reading its avoid target as a boolean: with
  // object 0 that reading would give false, while checkall has to be true.
  const bool checkall = object || Code_GetArgBool(args, 4);
  SetReal(result, Motion_LinearPath(i, path, Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                                    Code_GetArgFloat(args, 3), avoid, checkall) ? 1 : 0);
}

void F_MpLinearPath(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) { LinearPath(result, self, args, false); }
void F_MpLinearPathObject(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  LinearPath(result, self, args, true);
}

// Needs no calling instance: the settings go to the planner as a whole and not to one instance.
void F_MpPotentialSettings(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  Motion_PotentialSettings(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                           Code_GetArgBool(args, 3));
}

// Same argument layout as mp_linear_step, handed to the potential planner: three numbers, then the
// checkall flag.
void F_MpPotentialStep(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = CallerInstance(self);
  if (i == nullptr) return;
  SetReal(result, i->MotionPotentialStep(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                                         kMotionAvoidAll, Code_GetArgBool(args, 3)) ? 1 : 0);
}

// As in mp_linear_step_object, the fourth argument names what to avoid and checkall is fixed to
// true.
void F_MpPotentialStepObject(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  CInstance* i = CallerInstance(self);
  if (i == nullptr) return;
  SetReal(result, i->MotionPotentialStep(Code_GetArgFloat(args, 0), Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                                         Code_GetArgInt32(args, 3), true) ? 1 : 0);
}

// Shared body of both potential path builtins, built like LinearPath. One more number precedes the
// last argument, so the avoid target or checkall flag sits at index 5 and not 4.
void PotentialPath(RValue* result, CInstance* self, RValue* args, bool object) {
  CInstance* i = CallerInstance(self);
  if (i == nullptr) return;
  // The caller is checked before the path, so with both wrong the missing instance is reported
  // first.
  CPath* path = TargetPath(args, 0);
  if (path == nullptr) return;
  const int32_t avoid = object ? Code_GetArgInt32(args, 5) : kMotionAvoidAll;
  // As in LinearPath, the object form must not have its target read as a flag.
  const bool checkall = object || Code_GetArgBool(args, 5);
  SetReal(result, i->MotionPotentialPath(path, Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2),
                                         Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4), avoid, checkall) ? 1 : 0);
}

void F_MpPotentialPath(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  PotentialPath(result, self, args, false);
}
void F_MpPotentialPathObject(RValue* result, CInstance* self, CInstance*, int32_t, RValue* args) {
  PotentialPath(result, self, args, true);
}

// The mp_grid builtins read every number as a 32-bit integer.
int32_t I(const RValue* args, int32_t i) { return Code_GetArgInt32(args, i); }

// Takes six integers and returns the number from MPGrid_Create, which the other grid builtins
// expect as their grid argument.
void F_MpGridCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, MPGrid_Create(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4), I(args, 5)));
}
void F_MpGridDestroy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { MPGrid_Destroy(I(args, 0)); }
void F_MpGridClearAll(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { MPGrid_ClearAll(I(args, 0)); }
void F_MpGridClearCell(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  MPGrid_ClearCell(I(args, 0), I(args, 1), I(args, 2));
}
void F_MpGridClearRectangle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  MPGrid_ClearRectangle(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4));
}
void F_MpGridAddCell(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  MPGrid_AddCell(I(args, 0), I(args, 1), I(args, 2));
}
// The cell's value is returned as MPGrid_GetCell gives it, not reduced to 0 or 1.
void F_MpGridGetCell(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, MPGrid_GetCell(I(args, 0), I(args, 1), I(args, 2)));
}
void F_MpGridAddRectangle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  MPGrid_AddRectangle(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4));
}

// Adds each matching instance to the grid, one call per instance. Grid and precise flag are read
// once, before the walk.
void F_MpGridAddInstances(RValue*, CInstance* self, CInstance* other, int32_t, RValue* args) {
  const int32_t grid = I(args, 0);
  const bool precise = I(args, 2) != 0;
  InstanceIterator it;
  // Self and other are passed so that the target can be resolved relative to the caller; this
  // builtin does not require the caller to be an instance.
  it.Init(I(args, 1), reinterpret_cast<TdObjectBase*>(self), reinterpret_cast<TdObjectBase*>(other), false);
  for (TdObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
    // The kind test must come before the cast, since the iterator yields base objects.
    if (o->m_kind != kObjInstance) continue;
    auto* instance = static_cast<CInstance*>(o);
    // Absent instances are skipped, so they leave no mark on the grid.
    if (!instance->IsAbsent()) MPGrid_AddInstances(grid, instance, precise);
  }
}

void F_MpGridPath(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The path is the second argument here, after the grid. If it names no path, the builtin returns
  // before any planning and writes no result.
  CPath* path = TargetPath(args, 1);
  if (path == nullptr) return;
  // The last integer is a flag, where any nonzero value means true; the outcome becomes 1 or 0.
  SetReal(result, MPGrid_Path(I(args, 0), path, I(args, 2), I(args, 3), I(args, 4), I(args, 5), I(args, 6) != 0) ? 1 : 0);
}

void F_MpGridDraw(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { MPGrid_Draw(I(args, 0)); }

// The motion grid comes first and the ds_grid second, in the order the script gives them.
void F_MpGridToDsGrid(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { MPGrid_ToDsGrid(I(args, 0), I(args, 1)); }

}  // namespace

// Each count covers the highest argument index its handler reads: F_MpGridPath reads index 6, so
// mp_grid_path is registered with 7. A handler that reads one more argument needs its count raised
// too.
void InitMotionFunctions() {
  Function_Add("path_start", F_PathStart, 4, true);
  Function_Add("path_end", F_PathEnd, 0, true);
  Function_Add("mp_linear_step", F_MpLinearStep, 4, true);
  Function_Add("mp_linear_step_object", F_MpLinearStepObject, 4, true);
  Function_Add("mp_linear_path", F_MpLinearPath, 5, true);
  // The plain and object forms have equal counts, because the object takes the place of the
  // checkall flag instead of being added after it.
  Function_Add("mp_linear_path_object", F_MpLinearPathObject, 5, true);
  Function_Add("mp_potential_settings", F_MpPotentialSettings, 4, true);
  Function_Add("mp_potential_step", F_MpPotentialStep, 4, true);
  Function_Add("mp_potential_step_object", F_MpPotentialStepObject, 4, true);
  // One more than the linear path forms, for the extra number at index 4.
  Function_Add("mp_potential_path", F_MpPotentialPath, 6, true);
  Function_Add("mp_potential_path_object", F_MpPotentialPathObject, 6, true);
  Function_Add("mp_grid_create", F_MpGridCreate, 6, true);
  Function_Add("mp_grid_destroy", F_MpGridDestroy, 1, true);
  Function_Add("mp_grid_clear_all", F_MpGridClearAll, 1, true);
  Function_Add("mp_grid_clear_cell", F_MpGridClearCell, 3, true);
  Function_Add("mp_grid_clear_rectangle", F_MpGridClearRectangle, 5, true);
  Function_Add("mp_grid_add_cell", F_MpGridAddCell, 3, true);
  Function_Add("mp_grid_get_cell", F_MpGridGetCell, 3, true);
  Function_Add("mp_grid_add_rectangle", F_MpGridAddRectangle, 5, true);
  Function_Add("mp_grid_add_instances", F_MpGridAddInstances, 3, true);
  Function_Add("mp_grid_path", F_MpGridPath, 7, true);
  Function_Add("mp_grid_draw", F_MpGridDraw, 1, true);
  Function_Add("mp_grid_to_ds_grid", F_MpGridToDsGrid, 2, true);
}
