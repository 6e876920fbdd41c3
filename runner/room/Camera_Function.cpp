// Camera_Function: the camera and view builtins over the camera table and the current room's views.
#include "room/Camera_Function.h"

#include <cstring>
#include <iterator>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Function.h"
#include "core/Value.h"
#include "objects/Instance_Lists.h"
#include "room/Camera_Class.h"
#include "room/Room_Class.h"
#include "room/Variable_BuiltIn_Room.h"

namespace {

// Script functions that create, change and read cameras and the current room's views, plus the
// table that registers them. The camera functions mostly find their camera in g_CM by the id in
// argument 0, with -1 already in the result for a call that fails. Changing a camera's position,
// size or angle only sets m_dirty; the matrix functions rebuild a dirty camera before they read or
// replace a matrix. The view getters read Run_Room's views directly, while the view setters pass
// their value on to the SV_ view variable setters.
#define CAMERA_BUILTIN(name) void name(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)

// The common start: result -1, the argument count checked under the builtin's name.
bool Start(RValue* result, int32_t argc, int32_t expected, const char* name) {
  // The old value is released before it is overwritten, and -1 goes in before the count is
  // checked, so a call with a wrong count also returns -1.
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, -1);
  if (argc != expected) {
    Code_ReportError("%s() - wrong number of arguments", name);
    return false;
  }
  return true;
}
// Start, then the camera of argument 0; null (silently) when no camera has that id.
CCamera* CameraArg(RValue* result, int32_t argc, RValue* args, int32_t expected, const char* name) {
  // Null thus has two causes, a wrong count (reported) and an unknown id (not reported). Callers
  // only have to return, as the result already holds -1.
  if (!Start(result, argc, expected, name)) return nullptr;
  return g_CM.GetCamera(Code_GetArgInt32(args, 0));
}

// Replaces the result with an array of the 16 floats in storage order, so row r, column c ends up
// at index 4 * r + c. The result is released again because CameraArg has already written to it. If
// the array can't grow, its entries aren't written.
void SetMatrixResult(RValue* result, const float* m) {
  RValue_FreeIfManaged(result);
  RValue_MakeArray(result);
  RefDynamicArrayOfRValue* array = result->pRefArray;
  if (!array->Grow(16)) return;
  for (int32_t i = 0; i < 16; ++i) RValue_InitReal(&array->m_items[i], double(m[i]));
}

// Checks its count itself instead of through Start, for the sake of its own message. The result
// stays -1 when arguments are passed.
CAMERA_BUILTIN(F_CameraCreate) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, -1);
  if (argc != 0) {
    Code_ReportError("camera_create() - doesn't take any arguments");
    return;
  }
  (void)args;
  RValue_InitReal(result, g_CM.CreateCamera()->GetID());
}

// Takes the rectangle in arguments 0 to 3 and up to six optional ones: angle, target, the two
// speeds and the two borders. Left out, the angle and borders become 0, and the target and speeds
// -1. Arguments after the tenth are ignored.
CAMERA_BUILTIN(F_CameraCreateView) {
  RValue_FreeIfManaged(result);
  RValue_InitReal(result, -1);
  if (argc < 4) {
    Code_ReportError("camera_create_view() - must have at least 4 arguments");
    return;
  }
  CCamera* c = g_CM.CreateCamera();
  RValue_InitReal(result, c->GetID());
  c->m_viewX = Code_GetArgFloat(args, 0);
  c->m_viewY = Code_GetArgFloat(args, 1);
  c->m_viewWidth = Code_GetArgFloat(args, 2);
  c->m_viewHeight = Code_GetArgFloat(args, 3);
  c->m_angle = argc > 4 ? Code_GetArgFloat(args, 4) : 0;
  c->m_target = argc > 5 ? Code_GetArgInt32(args, 5) : -1;
  c->m_speedX = argc > 6 ? Code_GetArgFloat(args, 6) : -1;
  c->m_speedY = argc > 7 ? Code_GetArgFloat(args, 7) : -1;
  c->m_borderX = argc > 8 ? Code_GetArgFloat(args, 8) : 0;
  c->m_borderY = argc > 9 ? Code_GetArgFloat(args, 9) : 0;
  // The rectangle is stored by its top-left corner, but the build takes its centre, so the fields
  // must be filled in first. A view at (100, 50) of size 640 by 360 is built around (420, 230).
  c->BuildOrthographic(c->m_viewX + c->m_viewWidth / 2, c->m_viewY + c->m_viewHeight / 2);
}

CAMERA_BUILTIN(F_CameraDestroy) {
  CCamera* c = CameraArg(result, argc, args, 1, "camera_destroy");
  if (c == nullptr) return;
  // The active pointer is compared and cleared while the camera still exists, so that it can't be
  // left pointing at a freed one.
  if (g_CM.m_activeCamera == c) g_CM.m_activeCamera = nullptr;
  g_CM.DestroyCamera(c->GetID());
}

CAMERA_BUILTIN(F_CameraApply) {
  if (CCamera* c = CameraArg(result, argc, args, 1, "camera_apply")) c->Apply();
}

CAMERA_BUILTIN(F_CameraCopyTransforms) {
  // Uses Start rather than CameraArg because both ids need a lookup, and here a missing camera is
  // reported instead of passed over. The destination is tested first, so if both are missing, only
  // that one is reported.
  if (!Start(result, argc, 2, "camera_copy_transforms")) return;
  CCamera* to = g_CM.GetCamera(Code_GetArgInt32(args, 0));
  CCamera* from = g_CM.GetCamera(Code_GetArgInt32(args, 1));
  if (to == nullptr) {
    Code_ReportError("camera_copy_transforms() - camera to copy to doesn't exist");
    return;
  }
  if (from == nullptr) {
    Code_ReportError("camera_copy_transforms() - camera to copy from doesn't exist");
    return;
  }
  if (to == from) {
    Code_ReportError("camera_copy_transforms() - source and destination cameras are the same");
    return;
  }
  // Only the rectangle, speeds, borders, angle and the two matrices are copied. The destination
  // keeps its id, its target and its three scripts.
  to->m_viewX = from->m_viewX;
  to->m_viewY = from->m_viewY;
  to->m_viewWidth = from->m_viewWidth;
  to->m_viewHeight = from->m_viewHeight;
  to->m_speedX = from->m_speedX;
  to->m_speedY = from->m_speedY;
  to->m_borderX = from->m_borderX;
  to->m_borderY = from->m_borderY;
  to->m_angle = from->m_angle;
  // The matrices go through the setters, not straight into the arrays, because a camera also holds
  // combined and inverse matrices that depend on these two.
  to->SetViewMatrix(from->ViewMatrix());
  to->SetProjMatrix(from->ProjMatrix());
}

CAMERA_BUILTIN(F_CameraGetActive) {
  (void)argc;
  (void)args;
  RValue_FreeIfManaged(result);
  // Without an active camera the result is -1, the same value the other functions give for a
  // missing camera.
  RValue_InitReal(result, g_CM.m_activeCamera != nullptr ? g_CM.m_activeCamera->GetID() : -1);
}

CAMERA_BUILTIN(F_CameraGetDefault) {
  (void)argc;
  (void)args;
  RValue_FreeIfManaged(result);
  // The default is kept as an id and looked up on each call, so an id whose camera has since been
  // destroyed gives -1 rather than a stale number.
  CCamera* c = g_CM.GetCamera(g_DefaultCameraId);
  RValue_InitReal(result, c != nullptr ? c->GetID() : -1);
}

CAMERA_BUILTIN(F_CameraSetDefault) {
  (void)result;
  // The result isn't written here at all, and an id without a camera leaves the current default in
  // place.
  if (argc < 1) return;
  const int32_t id = Code_GetArgInt32(args, 0);
  if (g_CM.GetCamera(id) != nullptr) {
    g_DefaultCameraId = id;
    // The view cameras are bound again only after the new id is stored, so binding code that reads
    // the default sees the new one.
    g_CM.BindViewCameras();
  }
}

// camera_set_view_mat and camera_set_proj_mat.
void SetMatrix(RValue* result, int32_t argc, RValue* args, const char* name, bool projection) {
  CCamera* c = CameraArg(result, argc, args, 2, name);
  if (c == nullptr) return;
  // The array and its length are checked before the camera is touched, so a rejected call leaves
  // its matrices and dirty flag as they were.
  if (RValue_GetKind(&args[1]) != kKindArray || args[1].pRefArray == nullptr) {
    Code_ReportError("%s() - array invalid (has it been created properly?)", name);
    return;
  }
  RefDynamicArrayOfRValue* array = args[1].pRefArray;
  if (array->m_length != 16) {
    Code_ReportError("%s() - must be 16 entries in array", name);
    return;
  }
  float m[16];
  // Array items are RValues just like arguments, so the argument reader can convert them, with the
  // item index in place of the argument index.
  for (int32_t i = 0; i < 16; ++i) m[i] = Code_GetArgFloat(array->m_items, i);
  // Pending position, size or angle changes are built first, so the given matrix lands on top of
  // them. Otherwise, after camera_set_view_pos, the rebuild still due would later overwrite the
  // matrix set here.
  if (c->IsDirty()) c->BuildMatrices();
  if (projection) c->SetProjMatrix(m);
  else c->SetViewMatrix(m);
}
CAMERA_BUILTIN(F_CameraSetViewMat) { SetMatrix(result, argc, args, "camera_set_view_mat", false); }
CAMERA_BUILTIN(F_CameraSetProjMat) { SetMatrix(result, argc, args, "camera_set_proj_mat", true); }

CAMERA_BUILTIN(F_CameraSetUpdateScript) {
  // The setter checks the value and reports a bad one under the builtin's name. Its bool is
  // dropped, so the script gets -1 whether or not the value was accepted. The begin and end script
  // setters work the same way.
  if (CCamera* c = CameraArg(result, argc, args, 2, "camera_set_update_script")) c->SetUpdateScript(&args[1]);
}
CAMERA_BUILTIN(F_CameraSetBeginScript) {
  if (CCamera* c = CameraArg(result, argc, args, 2, "camera_set_begin_script")) c->SetBeginScript(&args[1]);
}
CAMERA_BUILTIN(F_CameraSetEndScript) {
  if (CCamera* c = CameraArg(result, argc, args, 2, "camera_set_end_script")) c->SetEndScript(&args[1]);
}

// Stores arguments 1 and 2 in two fields of the camera. Position and size shape the matrices, so
// they pass true for dirty, and several changes in a row can share one rebuild. Speed and border
// concern only the follow step and leave the matrices valid.
#define CAMERA_PAIR_SETTER(Name, text, a, b, dirty)                 \
  CAMERA_BUILTIN(Name) {                                            \
    CCamera* c = CameraArg(result, argc, args, 3, text);            \
    if (c == nullptr) return;                                       \
    c->a = Code_GetArgFloat(args, 1);                               \
    c->b = Code_GetArgFloat(args, 2);                               \
    if (dirty) c->m_dirty = true;                                   \
  }
CAMERA_PAIR_SETTER(F_CameraSetViewPos, "camera_set_view_pos", m_viewX, m_viewY, true)
CAMERA_PAIR_SETTER(F_CameraSetViewSize, "camera_set_view_size", m_viewWidth, m_viewHeight, true)
CAMERA_PAIR_SETTER(F_CameraSetViewSpeed, "camera_set_view_speed", m_speedX, m_speedY, false)
CAMERA_PAIR_SETTER(F_CameraSetViewBorder, "camera_set_view_border", m_borderX, m_borderY, false)
#undef CAMERA_PAIR_SETTER

CAMERA_BUILTIN(F_CameraSetViewAngle) {
  CCamera* c = CameraArg(result, argc, args, 2, "camera_set_view_angle");
  if (c == nullptr) return;
  c->m_angle = Code_GetArgFloat(args, 1);
  // The angle is part of the view, so the matrices are out of date from here until the next build.
  c->m_dirty = true;
}
CAMERA_BUILTIN(F_CameraSetViewTarget) {
  // The target is stored unchecked, so it may be a number that no object or instance has. No
  // rebuild is needed, as the target alone doesn't move the view.
  if (CCamera* c = CameraArg(result, argc, args, 2, "camera_set_view_target")) c->m_target = Code_GetArgInt32(args, 1);
}

CAMERA_BUILTIN(F_CameraGetViewMat) {
  CCamera* c = CameraArg(result, argc, args, 1, "camera_get_view_mat");
  if (c == nullptr) return;
  // Without this, a script that has just moved the camera would read the matrix of the old
  // position.
  if (c->IsDirty()) c->BuildMatrices();
  SetMatrixResult(result, c->ViewMatrix());
}
CAMERA_BUILTIN(F_CameraGetProjMat) {
  CCamera* c = CameraArg(result, argc, args, 1, "camera_get_proj_mat");
  if (c == nullptr) return;
  if (c->IsDirty()) c->BuildMatrices();
  float m[16];
  c->GetProjMatrix(m);
  // Negates the second column of the row-major matrix, which for row vectors is the one that
  // yields y, so the script sees y with the opposite sign: 0.5 at index 5 becomes -0.5. This is
  // done on the local copy, so the camera's own projection doesn't change.
  for (int32_t i : {1, 5, 9, 13}) m[i] = -m[i];
  SetMatrixResult(result, m);
}

// Returns one of the script slots. The slot can hold a struct or method, so it is copied with
// RValue_InitCopy rather than by assigning fields. For an unknown camera the result stays -1.
#define CAMERA_SCRIPT_GETTER(Name, text, slot)                 \
  CAMERA_BUILTIN(Name) {                                       \
    CCamera* c = CameraArg(result, argc, args, 1, text);       \
    if (c == nullptr) return;                                  \
    RValue_FreeIfManaged(result);                              \
    RValue_InitCopy(result, &c->slot);                         \
  }
CAMERA_SCRIPT_GETTER(F_CameraGetUpdateScript, "camera_get_update_script", m_updateScript)
CAMERA_SCRIPT_GETTER(F_CameraGetBeginScript, "camera_get_begin_script", m_beginScript)
CAMERA_SCRIPT_GETTER(F_CameraGetEndScript, "camera_get_end_script", m_endScript)
#undef CAMERA_SCRIPT_GETTER

#define CAMERA_GETTER(Name, text, field)                       \
  CAMERA_BUILTIN(Name) {                                       \
    CCamera* c = CameraArg(result, argc, args, 1, text);       \
    if (c != nullptr) RValue_InitReal(result, double(c->field)); \
  }
CAMERA_GETTER(F_CameraGetViewX, "camera_get_view_x", m_viewX)
CAMERA_GETTER(F_CameraGetViewY, "camera_get_view_y", m_viewY)
CAMERA_GETTER(F_CameraGetViewWidth, "camera_get_view_width", m_viewWidth)
CAMERA_GETTER(F_CameraGetViewHeight, "camera_get_view_height", m_viewHeight)
CAMERA_GETTER(F_CameraGetViewSpeedX, "camera_get_view_speed_x", m_speedX)
CAMERA_GETTER(F_CameraGetViewSpeedY, "camera_get_view_speed_y", m_speedY)
CAMERA_GETTER(F_CameraGetViewBorderX, "camera_get_view_border_x", m_borderX)
CAMERA_GETTER(F_CameraGetViewBorderY, "camera_get_view_border_y", m_borderY)
CAMERA_GETTER(F_CameraGetViewAngle, "camera_get_view_angle", m_angle)
#undef CAMERA_GETTER

CAMERA_BUILTIN(F_CameraGetViewTarget) {
  CCamera* c = CameraArg(result, argc, args, 1, "camera_get_view_target");
  if (c == nullptr) return;
  // Negative targets, such as -1 for none, go back as plain numbers. Others become a reference
  // with 0x7FF80000 in the upper 32 bits and the target in the lower: 100005 gives
  // 0x7FF80000000186A5.
  if (c->m_target < 0) {
    RValue_InitReal(result, c->m_target);
    return;
  }
  // A reference value, the form the instance variable id reads.
  result->v64 = (int64_t(0x7FF80000) << 32) | uint32_t(c->m_target);
  result->flags = 0;
  result->kind = kKindRef;
}

// ---- views ----

const CView* ViewArg(int32_t argc, RValue* args) {
  // With no current room there is no view to read, and the getters then return their fallback
  // value.
  if (Run_Room == nullptr) return nullptr;
  const int32_t index = argc > 0 ? Code_GetArgInt32(args, 0) : 0;
  // An index out of range reads view 0 instead of failing, so -1 and kRoomViews both give the
  // first view, as does a call without arguments.
  return &Run_Room->m_views[index >= 0 && index < kRoomViews ? index : 0];
}

// The expression uses v, which is why it is passed to a macro: it is evaluated only once v is
// known not to be null. The last parameter is the result without a room.
#define VIEW_GETTER(Name, expr, none)                            \
  CAMERA_BUILTIN(Name) {                                         \
    const CView* v = ViewArg(argc, args);                        \
    RValue_FreeIfManaged(result);                                \
    RValue_InitReal(result, v != nullptr ? double(expr) : none); \
  }
// The only getter here whose fallback is 0; the others give -1.
VIEW_GETTER(F_ViewGetCamera, v->cameraId, 0)
VIEW_GETTER(F_ViewGetVisible, v->visible ? 1 : 0, -1)
VIEW_GETTER(F_ViewGetXport, v->xport, -1)
VIEW_GETTER(F_ViewGetYport, v->yport, -1)
VIEW_GETTER(F_ViewGetWport, v->wport, -1)
VIEW_GETTER(F_ViewGetHport, v->hport, -1)
VIEW_GETTER(F_ViewGetSurfaceId, v->surfaceId, -1)
#undef VIEW_GETTER

// The setters read argument 1 as a number and hand it to the view variable's setter.
#define VIEW_SETTER(Name, setter)                                   \
  CAMERA_BUILTIN(Name) {                                            \
    (void)result;                                                   \
    if (argc < 2) return;                                           \
    RValue value;                                                   \
    RValue_InitReal(&value, Code_GetArgReal(args, 1));              \
    setter(nullptr, Code_GetArgInt32(args, 0), &value);             \
  }
VIEW_SETTER(F_ViewSetCamera, SV_ViewCamera)
VIEW_SETTER(F_ViewSetVisible, SV_ViewVisible)
VIEW_SETTER(F_ViewSetXport, SV_ViewXport)
VIEW_SETTER(F_ViewSetYport, SV_ViewYport)
VIEW_SETTER(F_ViewSetWport, SV_ViewWport)
VIEW_SETTER(F_ViewSetHport, SV_ViewHport)
VIEW_SETTER(F_ViewSetSurfaceId, SV_ViewSurfaceId)
#undef VIEW_SETTER

struct Row {
  const char* name;
  BuiltinRoutine routine;
  // Matches the count the function itself checks. It is -1 for camera_create_view, which accepts a
  // varying number and tests for at least four.
  int32_t argc;
};
constexpr Row kRows[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, -1},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_copy_transforms", F_CameraCopyTransforms, 2},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", F_ViewGetXport, 1},
    {"view_get_yport", F_ViewGetYport, 1},
    {"view_get_wport", F_ViewGetWport, 1},
    {"view_get_hport", F_ViewGetHport, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", F_ViewSetXport, 2},
    {"view_set_yport", F_ViewSetYport, 2},
    {"view_set_wport", F_ViewSetWport, 2},
    {"view_set_hport", F_ViewSetHport, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
};
// 34 camera rows and 14 view rows. Adding or removing a builtin means changing this number too, so
// a row lost by accident stops the build.
static_assert(std::size(kRows) == 48);

}  // namespace

// The functions above are local to this file, so scripts can reach a builtin only if it has a row
// in kRows.
void Camera_RegisterBuiltins() {
  for (const Row& row : kRows) Function_Add(row.name, row.routine, row.argc, true);
}
