// Function_Path: the path builtins over the path table and CPath, with their registrar.
#include "objects/Function_Path.h"

#include "core/Builtin_Results.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Value.h"
#include "objects/Path_Class.h"
#include "objects/Path_Main.h"

namespace {

using builtins::SetReal;

// Gives scripts access to the path table and to single paths by index. Nearly every builtin
// resolves argument 0 to a path pointer, uses it within the same call and keeps nothing
// afterwards. Most getters answer -1 for a missing path, and the edits on a single path then do
// nothing. Duplicating, assigning, appending and deleting report an error instead, because they
// work on the table or on two paths at once.
CPath* PathArg(const RValue* args) { return Path_Find(Code_GetArgInt32(args, 0)); }

void F_PathExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  SetReal(result, Path_Exists(Code_GetArgInt32(args, 0)) ? 1 : 0);
}

void F_PathGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  // The value already in the result is released before the string is written over it.
  RValue_FreeIfManaged(result);
  Code_SetString(result, Path_GetName(Code_GetArgInt32(args, 0)));
}

// A missing path answers -1 without raising an error, so a script can test the number instead of
// calling path_exists first.
void F_PathGetLength(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetLength() : -1);
}

void F_PathGetKind(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetKind() : -1);
}

// A missing path answers 0, the same as an open one, where the neighbouring getters answer -1.
// Only path_exists tells the two cases apart.
void F_PathGetClosed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p && p->GetClosed() ? 1 : 0);
}

void F_PathGetPrecision(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetPrecision() : -1);
}

void F_PathGetNumber(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetNumberOfPoints() : -1);
}

// The -1 stands for a missing path only; the point index goes to GetPoint as given. A real point
// whose x is -1 gives the same answer, so the value alone does not prove that the path is missing.
void F_PathGetPointX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetPoint(Code_GetArgInt32(args, 1)).x : -1);
}

void F_PathGetPointY(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetPoint(Code_GetArgInt32(args, 1)).y : -1);
}

void F_PathGetPointSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetPoint(Code_GetArgInt32(args, 1)).speed : -1);
}

// Argument 1 is a fractional position along the path, not a point index, so it is read as a float:
// 0.5 reaches GetX as 0.5. The point getters above read the same argument as an integer.
void F_PathGetX(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetX(Code_GetArgFloat(args, 1)) : -1);
}

void F_PathGetY(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetY(Code_GetArgFloat(args, 1)) : -1);
}

void F_PathGetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const CPath* p = PathArg(args);
  SetReal(result, p ? p->GetSpeed(Code_GetArgFloat(args, 1)) : -1);
}

// Like the other edits of a single path, this leaves the result untouched and skips a missing path
// silently. The remaining arguments are not even read in that case.
void F_PathSetKind(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->SetKind(Code_GetArgInt32(args, 1));
}

void F_PathSetClosed(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->SetClosed(Code_GetArgBool(args, 1));
}

void F_PathSetPrecision(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->SetPrecision(Code_GetArgInt32(args, 1));
}

void F_PathAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, Path_Add()); }

// The new index comes from Path_Duplicate. For a missing source the result is set to 0 before the
// error is reported, so it holds a value even if reporting does not return here.
void F_PathDuplicate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  if (!Path_Exists(index)) {
    SetReal(result, 0);
    Code_ReportError("Trying to duplicate non-existing path.");
    return;
  }
  SetReal(result, Path_Duplicate(index));
}

void F_PathAssign(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  // The indexes are not checked here. Path_Assign signals failure with false, and one message
  // covers whatever the cause was.
  if (!Path_Assign(Code_GetArgInt32(args, 0), Code_GetArgInt32(args, 1))) Code_ReportError("Error assigning a path.");
}

// The destination is checked before the source, so when both are missing only the first message is
// reported. Giving the same index twice passes the path to itself, so Append is then called with
// its own object as the source.
void F_PathAppend(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  CPath* p = PathArg(args);
  if (p == nullptr) {
    Code_ReportError("Appending to non-existing path.");
    return;
  }
  const CPath* other = Path_Find(Code_GetArgInt32(args, 1));
  if (other == nullptr) {
    Code_ReportError("Appending a non-existing path.");
    return;
  }
  p->Append(other);
}

// The error is reported only for an index that does not exist. If the path exists but Path_Delete
// answers false, the script sees 0 and no message.
void F_PathDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  const int32_t index = Code_GetArgInt32(args, 0);
  if (!Path_Exists(index)) {
    SetReal(result, 0);
    Code_ReportError("Trying to delete non-existing path.");
    return;
  }
  SetReal(result, Path_Delete(index) ? 1 : 0);
}

void F_PathAddPoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->AddPoint(Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2), Code_GetArgFloat(args, 3));
}

// The position in the point list comes as argument 1, which moves the three point values to
// arguments 2 to 4. path_add_point has no such index and reads them from 1 to 3.
void F_PathInsertPoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args))
    p->InsertPoint(Code_GetArgInt32(args, 1), Code_GetArgFloat(args, 2), Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4));
}

void F_PathChangePoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args))
    p->ChangePoint(Code_GetArgInt32(args, 1), Code_GetArgFloat(args, 2), Code_GetArgFloat(args, 3), Code_GetArgFloat(args, 4));
}

void F_PathDeletePoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->DeletePoint(Code_GetArgInt32(args, 1));
}

// Only the contents of the path are cleared. Its table entry is not touched here, so the index can
// still be used, unlike after path_delete.
void F_PathClearPoints(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->Clear();
}

void F_PathReverse(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->Reverse();
}

void F_PathMirror(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->Mirror();
}

void F_PathFlip(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->Flip();
}

// The angle is handed to Rotate as given, with no reduction to a single turn here.
void F_PathRotate(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->Rotate(Code_GetArgFloat(args, 1));
}

// The two factors are separate, so a path can be stretched along one axis only, for example by 2
// and 1.
void F_PathRescale(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->Scale(Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2));
}

void F_PathShift(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args)) p->Shift(Code_GetArgFloat(args, 1), Code_GetArgFloat(args, 2));
}

}  // namespace

// The third value is the argument count. The wrappers do not look at the count they receive, so it
// must stay one above the highest index read: F_PathInsertPoint reads up to args[4] and is
// registered with 5. Change a wrapper and its entry together.
void InitPathFunctions() {
  Function_Add("path_exists", F_PathExists, 1, true);
  Function_Add("path_get_name", F_PathGetName, 1, true);
  Function_Add("path_get_length", F_PathGetLength, 1, true);
  Function_Add("path_get_kind", F_PathGetKind, 1, true);
  Function_Add("path_get_closed", F_PathGetClosed, 1, true);
  Function_Add("path_get_precision", F_PathGetPrecision, 1, true);
  Function_Add("path_get_number", F_PathGetNumber, 1, true);
  Function_Add("path_get_point_x", F_PathGetPointX, 2, true);
  Function_Add("path_get_point_y", F_PathGetPointY, 2, true);
  Function_Add("path_get_point_speed", F_PathGetPointSpeed, 2, true);
  Function_Add("path_get_x", F_PathGetX, 2, true);
  Function_Add("path_get_y", F_PathGetY, 2, true);
  Function_Add("path_get_speed", F_PathGetSpeed, 2, true);
  Function_Add("path_set_kind", F_PathSetKind, 2, true);
  Function_Add("path_set_closed", F_PathSetClosed, 2, true);
  Function_Add("path_set_precision", F_PathSetPrecision, 2, true);
  Function_Add("path_add", F_PathAdd, 0, true);
  Function_Add("path_duplicate", F_PathDuplicate, 1, true);
  Function_Add("path_assign", F_PathAssign, 2, true);
  Function_Add("path_append", F_PathAppend, 2, true);
  Function_Add("path_delete", F_PathDelete, 1, true);
  Function_Add("path_add_point", F_PathAddPoint, 4, true);
  Function_Add("path_insert_point", F_PathInsertPoint, 5, true);
  Function_Add("path_change_point", F_PathChangePoint, 5, true);
  Function_Add("path_delete_point", F_PathDeletePoint, 2, true);
  Function_Add("path_clear_points", F_PathClearPoints, 1, true);
  Function_Add("path_reverse", F_PathReverse, 1, true);
  Function_Add("path_mirror", F_PathMirror, 1, true);
  Function_Add("path_flip", F_PathFlip, 1, true);
  Function_Add("path_rotate", F_PathRotate, 2, true);
  Function_Add("path_rescale", F_PathRescale, 3, true);
  Function_Add("path_shift", F_PathShift, 3, true);
}
