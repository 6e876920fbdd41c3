// Camera_Class: the camera record, its matrices, follow step and scripts, and the camera table.
#include "room/Camera_Class.h"

#include <cmath>
#include <cstring>

#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/GC_Main.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Value_Compare.h"
#include "data/IBuffer.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_TextureDraw.h"
#include "objects/Event_Passes.h"
#include "data/GameData_Header.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "room/Room_Class.h"

// The one camera table, which owns the cameras created through it. The pointers it keeps beside
// the slots (active, fallback, bound views, remembered slot) are borrowed from those slots and
// must be cleared before a camera is deleted.
CCameraManager g_CM;
// Stays -1 until Draw_RecordDefaultCamera has run. FindIndex answers -1 for it, so bound entry 0
// is then null and Draw_SetView2D uses the fallback camera.
int32_t g_DefaultCameraId = -1;

namespace {

// An instance with one of these flags is not followed, even when the target names it by id.
constexpr uint32_t kFollowSkip = kInstRemoved | kInstDeactivated | kInstMarkedForDestroy;
// In the order Save writes them: id, six matrices of 16 floats, nine view floats, target, three
// scripts, two flags. That makes 112 values or 448 bytes, so a field added to Save and Load must
// be counted here too.
constexpr int32_t kCameraRecordValues = 1 + 96 + 9 + 1 + 3 + 2;  // 4-byte values of a camera record

// -1 stands for no script: RunScript returns false for it and the camera falls back to following
// its target.
void InitScript(RValue* v) { RValue_InitReal(v, -1); }

// Tells a method value from a plain script index. SetScript lets only structs that are methods
// through, so a struct found in a script slot can be called.
bool IsScriptObject(const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == kKindStruct;
}

// The follow rule of one axis: the view's new left (or top) edge.
float FollowAxis(float pos, float size, float border, float target) {
  // A view no wider than its two borders has no free zone between them, so it is centred on the
  // target: size 200, border 100 and target 500 give 400.
  if (size <= 2 * border) return target - size / 2;
  if (pos > target - border) return target - border;
  // The far edge is pushed just enough to restore the border. With pos 0, size 640, border 100 and
  // target 600, 700 lies past 640 and the view moves to 60.
  if (target + border > pos + size) return target + border - size;
  return pos;
}

// Moves from pos towards wanted by at most speed: 100 towards 120 at speed 4 gives 104. A negative
// speed means no limit, while 0 holds the view where it is.
float LimitSpeed(float pos, float wanted, float speed) {
  if (speed < 0) return wanted;
  if (pos > wanted && pos - wanted > speed) return pos - speed;
  if (wanted > pos && wanted - pos > speed) return pos + speed;
  return wanted;
}

// The value passes through a double, which holds every 32-bit integer exactly.
void PutS32(IBuffer* b, int32_t v) {
  RValue r;
  RValue_InitReal(&r, double(v));
  b->Write(eBuffer_S32, &r);
}
void PutF32(IBuffer* b, float v) {
  RValue r;
  RValue_InitReal(&r, double(v));
  b->Write(eBuffer_F32, &r);
}
// Reads one value of the given buffer type. On failure it returns false, leaves *out as it was and
// frees whatever the read produced.
bool GetNumber(IBuffer* b, int32_t type, double* out) {
  RValue r;
  RValue_InitUndefined(&r);
  if (b->Read(type, &r) != kBufferOk || (RValue_GetKind(&r) != kKindNumber && RValue_GetKind(&r) != kKindInt32)) {
    RValue_FreeIfManaged(&r);
    return false;
  }
  *out = RValue_GetKind(&r) == kKindInt32 ? double(r.v32) : r.val;
  return true;
}
// Bytes left to read in the buffer.
int64_t Remaining(const IBuffer* b) { return int64_t(b->m_UsedSize) - int64_t(b->m_Position); }

}  // namespace

// ---- Camera_GCProxy ----

Camera_GCProxy::Camera_GCProxy(CCamera* camera) : TdObjectBase(0, kKindUnset), m_camera(camera) {
  Register();
  m_kind = kObjContainer;
  GCObjectContainer::Add(this);
}

Camera_GCProxy::~Camera_GCProxy() = default;

// Cuts the link before the camera's memory goes. The proxy is not deleted here, as that is left to
// Free or ThreadFree, and until then Mark must find a null camera instead of a dangling one.
void Camera_GCProxy::Release() {
  m_camera = nullptr;
  GCObjectContainer::Remove(this);
}

// When the base class returns false the scripts are not visited. A released proxy still marks
// itself but has no scripts left to mark.
bool Camera_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  if (m_camera != nullptr) {
    GC_MarkValue(&m_camera->m_beginScript, this);
    GC_MarkValue(&m_camera->m_endScript, this);
    GC_MarkValue(&m_camera->m_updateScript, this);
  }
  return true;
}

// The weak references are released while the object is still whole. It deletes itself last, so a
// caller must not touch the proxy afterwards.
void Camera_GCProxy::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

// Differs from Free in leaving the weak references alone and in passing the release list on to
// FreeMembers.
void Camera_GCProxy::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// Accepts numbers and methods; other values, plain structs included, are reported as an error
// under the builtin's name. A number is not checked against the existing scripts, which is also
// why -1 passes and can clear a slot.
bool Script_CheckRefValue(const RValue* value, const char* builtinName) {
  switch (RValue_GetKind(value)) {
    case kKindNumber:
    case kKindInt32:
    case kKindInt64:
    case kKindBool:
      return true;
    case kKindStruct: {
      const TdObjectBase* object = RValue_AsObject(value);
      if (object != nullptr && object->IsMethod()) return true;
      break;
    }
    default:
      break;
  }
  Code_ReportError("%s :: invalid script reference", builtinName);
  return false;
}

// ---- CCamera ----

CCamera::CCamera() {
  // The identity has 0 at element 11 of the projection, so a new camera counts as orthographic
  // when BuildMatrices chooses.
  for (float* m : {m_projection, m_view, m_viewProjection, m_inverseProjection, m_inverseView,
                   m_inverseViewProjection})
    Matrix_Identity(m);
  InitScript(&m_beginScript);
  InitScript(&m_endScript);
  InitScript(&m_updateScript);
}

CCamera::~CCamera() {
  // The proxy is released before the scripts are freed, so that no later mark can reach values
  // that are gone.
  if (m_proxy != nullptr) {
    m_proxy->Release();
    m_proxy = nullptr;
  }
  RValue_FreeIfManaged(&m_beginScript);
  RValue_FreeIfManaged(&m_endScript);
  RValue_FreeIfManaged(&m_updateScript);
}

// Rebuilds from the view rectangle and angle but keeps the kind of projection already in place:
// element 11 is non-zero only when depth feeds into w, as in a perspective projection.
void CCamera::BuildMatrices() {
  const float cx = m_viewX + m_viewWidth / 2, cy = m_viewY + m_viewHeight / 2;
  if (m_projection[11] == 0) BuildOrthographic(cx, cy);
  else BuildPerspective(cx, cy);
}

namespace {
// The eye sits straight in front of the centre on the z axis and looks at the plane z = 0.
// Rotation comes from the up vector alone: angle 0 gives (0, 1, 0) and 90 gives about (-1, 0, 0).
void LookAt(float* out, float cx, float cy, float eyeZ, float angle) {
  const float a = angle * kDegToRad;
  const float eye[3] = {cx, cy, eyeZ}, at[3] = {cx, cy, 0}, up[3] = {std::sin(-a), std::cos(-a), 0};
  Matrix_BuildLookAt(out, eye, at, up);
}
}  // namespace

// With the eye at -16000 and a depth range of 0 to 32000, depths from -16000 to 16000 are in view.
// Only the centre is a parameter; width, height and angle are read from the fields, so callers set
// those first.
void CCamera::BuildOrthographic(float centreX, float centreY) {
  float view[16], proj[16];
  LookAt(view, centreX, centreY, -16000, m_angle);
  Matrix_BuildOrtho(proj, m_viewWidth, m_viewHeight, 0, 32000);
  // SetViewMatrix multiplies with m_projection at once, so the new projection is stored first and
  // the new view is never paired with the old one. SetProjMatrix then adds the projection's
  // inverse.
  std::memcpy(m_projection, proj, sizeof proj);
  SetViewMatrix(view);
  SetProjMatrix(proj);
  m_dirty = false;
}

// The eye stands one view width away and the projection is 1 wide at distance 1, so the plane z =
// 0 shows exactly the view rectangle. A 640 by 360 view gives a height of -0.5625, which spans 360
// at distance 640. A zero width takes height 0 to avoid the division.
void CCamera::BuildPerspective(float centreX, float centreY) {
  float view[16], proj[16];
  LookAt(view, centreX, centreY, -m_viewWidth, m_angle);
  Matrix_BuildPerspective(proj, 1, m_viewWidth != 0 ? -m_viewHeight / m_viewWidth : 0, 1, 32000);
  std::memcpy(m_projection, proj, sizeof proj);
  SetViewMatrix(view);
  SetProjMatrix(proj);
  m_dirty = false;
}

// Must run after each change of m_view or m_projection, or the product, its inverse and the 2D
// flag go stale. The product is view times projection, in that order.
void CCamera::Derive() {
  Matrix_Multiply(m_viewProjection, m_view, m_projection);
  std::memcpy(m_inverseViewProjection, m_viewProjection, sizeof m_viewProjection);
  Matrix_Invert(m_inverseViewProjection);
  UpdateIs2D();
}

// Keeps the inverse and the combined matrices in step with the view, but leaves the view rectangle
// and angle alone. A later rebuild from those fields therefore replaces a matrix set here. The
// memmove allows m to be the camera's own matrix.
void CCamera::SetViewMatrix(const float* m) {
  std::memmove(m_view, m, sizeof m_view);
  std::memcpy(m_inverseView, m_view, sizeof m_view);
  Matrix_Invert(m_inverseView);
  Derive();
}

void CCamera::SetProjMatrix(const float* m) {
  std::memmove(m_projection, m, sizeof m_projection);
  std::memcpy(m_inverseProjection, m_projection, sizeof m_projection);
  Matrix_Invert(m_inverseProjection);
  Derive();
}

// The camera is 2D when the projection neither mixes the axes tested nor divides by depth, and
// when x and y add nothing to the depth of the view. Camera_SetView2D picks its path by this flag.
void CCamera::UpdateIs2D() {
  const float* p = m_projection;
  m_is2D = p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0 && p[11] == 0 &&
           m_view[2] == 0 && m_view[6] == 0;
}

// Hands the view to the renderer first and then sets the matrices, so the flipped projection is
// the one left in force.
void CCamera::Apply() {
  if (m_dirty) BuildMatrices();
  GR_SetViewFromMatrices(m_view, m_projection, m_inverseView, m_inverseViewProjection);
  float world[16], flipped[16];
  GR_GetMatrix(kMatrixWorld, world);
  std::memcpy(flipped, m_projection, sizeof flipped);
  // Elements 1, 5, 9 and 13 produce the clip-space y, so negating them turns the picture upside
  // down. Only the copy sent to the renderer is flipped; m_projection and the inverses stay as
  // they are.
  flipped[1] = -flipped[1];
  flipped[5] = -flipped[5];
  flipped[9] = -flipped[9];
  flipped[13] = -flipped[13];
  GR_SetMatrices(world, m_view, flipped);
}

// Moves the view by the border rule, keeps it inside the room, limits the step and rebuilds the
// matrices, in that order.
void CCamera::Follow(CInstance* instance) {
  if (instance->m_Instflags & kInstBBoxDirty) instance->ComputeBoundingBox(true);
  const float tx = std::floor(instance->i_x), ty = std::floor(instance->i_y);
  float nx = FollowAxis(m_viewX, m_viewWidth, m_borderX, tx);
  float ny = FollowAxis(m_viewY, m_viewHeight, m_borderY, ty);
  // The left and top limits come first, so the right and bottom ones win when the view is larger
  // than the room: a 640 wide view in a 500 wide room wants to be at -140.
  if (nx < 0) nx = 0;
  if (ny < 0) ny = 0;
  if (Run_Room != nullptr) {
    if (nx + m_viewWidth > float(Run_Room->m_width)) nx = float(Run_Room->m_width) - m_viewWidth;
    if (ny + m_viewHeight > float(Run_Room->m_height)) ny = float(Run_Room->m_height) - m_viewHeight;
  }
  // The speed limit comes after the room limits, so a view that starts outside the room glides
  // back over several steps rather than jumping.
  nx = LimitSpeed(m_viewX, nx, m_speedX);
  ny = LimitSpeed(m_viewY, ny, m_speedY);
  m_viewX = nx;
  m_viewY = ny;
  const float cx = nx + m_viewWidth / 2, cy = ny + m_viewHeight / 2;
  if (m_projection[11] == 0) BuildOrthographic(cx, cy);
  else BuildPerspective(cx, cy);
}

// A script takes the place of following altogether. Matrices still marked dirty afterwards, for
// instance through changes the script made, are rebuilt at the end.
void CCamera::Update() {
  if (!RunScript(m_updateScript) && m_target >= 0) {
    CInstance* followed = nullptr;
    // Targets from 100000 up are instance ids, lower ones are object indices and negative ones
    // mean no target. For an object, the first instance in its list without a skip flag is
    // followed.
    if (m_target >= 100000) {
      followed = Instance_FindById(m_target);
      if (followed != nullptr && (followed->m_Instflags & kFollowSkip) != 0) followed = nullptr;
    } else if (CObjectDef* object = Object_Get(m_target)) {
      for (SLinkedListNode* n = object->m_allInstances.first; n != nullptr; n = n->next) {
        if ((n->item->m_Instflags & kFollowSkip) == 0) {
          followed = n->item;
          break;
        }
      }
    }
    if (followed != nullptr) Follow(followed);
  }
  if (m_dirty) BuildMatrices();
}

// Returns whether a script is set, not whether it ran: a script index without a runner instance is
// skipped, yet still gives true and so keeps Update from following the target.
bool CCamera::RunScript(const RValue& value) {
  const uint32_t kind = RValue_GetKind(&value);
  if (kind == kKindUnset || kind == kKindUndefined) return false;
  const bool object = IsScriptObject(&value);
  int32_t index = -1;
  if (!object) {
    index = RValue_ToInt32(&value);
    if (index == -1) return false;
  }
  // Errors raised inside the script carry the camera's id as their object index. Only that field
  // is put back afterwards.
  const ErrorContext saved = g_ErrorContext;
  g_ErrorContext.objectIndex = m_id;
  RValue result;
  RValue_InitUndefined(&result);
  CInstance* runner = g_CM.ScriptRunner();
  const ScriptArguments none{0, nullptr};
  if (object) Code_CallMethodValueAsSelf(runner, &result, &value, 0, nullptr);
  else if (runner != nullptr) Script_Execute(index, runner, runner, 0, &result, &none);
  RValue_FreeIfManaged(&result);
  g_ErrorContext.objectIndex = saved.objectIndex;
  return true;
}

// A refused value leaves the slot as it was. The proxy is made when the first method value
// arrives, so a camera that has only held script indices has none.
bool CCamera::SetScript(RValue* slot, const RValue* value, const char* name) {
  if (!Script_CheckRefValue(value, name)) return false;
  if (IsScriptObject(value) && m_proxy == nullptr) m_proxy = new Camera_GCProxy(this);
  const int32_t roots = g_GCHolderStack.count;
  // Rooting the proxy keeps it alive, and through its Mark the camera's scripts, should a
  // collection come while the slot is replaced.
  if (m_proxy != nullptr) GC_PushRoot(m_proxy);
  RValue_FreeIfManaged(slot);
  RValue_InitCopy(slot, value);
  // Pops exactly what was pushed here, one root or none.
  GC_PopRoots(g_GCHolderStack.count - roots);
  return true;
}

// Takes the matrices, the view rectangle and the angle. The id, target, speeds, borders, scripts
// and flags remain those of the receiving camera.
void CCamera::CopyFrom(const CCamera& o) {
  std::memcpy(m_projection, o.m_projection, sizeof m_projection);
  std::memcpy(m_view, o.m_view, sizeof m_view);
  std::memcpy(m_viewProjection, o.m_viewProjection, sizeof m_viewProjection);
  std::memcpy(m_inverseProjection, o.m_inverseProjection, sizeof m_inverseProjection);
  std::memcpy(m_inverseView, o.m_inverseView, sizeof m_inverseView);
  std::memcpy(m_inverseViewProjection, o.m_inverseViewProjection, sizeof m_inverseViewProjection);
  m_viewX = o.m_viewX;
  m_viewY = o.m_viewY;
  m_viewWidth = o.m_viewWidth;
  m_viewHeight = o.m_viewHeight;
  m_angle = o.m_angle;
}

void CCamera::GetViewMatrix(float* out) const { std::memcpy(out, m_view, sizeof m_view); }
void CCamera::GetProjMatrix(float* out) const { std::memcpy(out, m_projection, sizeof m_projection); }
void CCamera::GetViewProjMatrix(float* out) const { std::memcpy(out, m_viewProjection, sizeof m_viewProjection); }
void CCamera::GetInvViewProjMatrix(float* out) const {
  std::memcpy(out, m_inverseViewProjection, sizeof m_inverseViewProjection);
}

// The order is the file format and must match Load. A method value has no index to store and is
// written as -1, so it is not restored by a load.
void CCamera::Save(IBuffer* b) const {
  PutS32(b, m_id);
  for (const float* m : {m_projection, m_view, m_viewProjection, m_inverseProjection, m_inverseView,
                         m_inverseViewProjection})
    for (int32_t i = 0; i < 16; ++i) PutF32(b, m[i]);
  for (float v : {m_viewX, m_viewY, m_viewWidth, m_viewHeight, m_speedX, m_speedY, m_borderX, m_borderY, m_angle})
    PutF32(b, v);
  PutS32(b, m_target);
  for (const RValue* s : {&m_beginScript, &m_endScript, &m_updateScript})
    PutS32(b, IsScriptObject(s) ? -1 : RValue_ToInt32(s));
  PutS32(b, m_is2D ? 1 : 0);
  PutS32(b, m_dirty ? 1 : 0);
}

// Reads the fields in the order Save writes them. It stops at the first value that cannot be read
// and leaves the camera half filled, so the caller has to discard it.
bool CCamera::Load(IBuffer* b) {
  double d = 0;
  if (!GetNumber(b, eBuffer_S32, &d)) return false;
  m_id = int32_t(d);
  for (float* m : {m_projection, m_view, m_viewProjection, m_inverseProjection, m_inverseView,
                   m_inverseViewProjection})
    for (int32_t i = 0; i < 16; ++i) {
      if (!GetNumber(b, eBuffer_F32, &d)) return false;
      m[i] = float(d);
    }
  for (float* v : {&m_viewX, &m_viewY, &m_viewWidth, &m_viewHeight, &m_speedX, &m_speedY, &m_borderX, &m_borderY,
                   &m_angle}) {
    if (!GetNumber(b, eBuffer_F32, &d)) return false;
    *v = float(d);
  }
  if (!GetNumber(b, eBuffer_S32, &d)) return false;
  m_target = int32_t(d);
  for (RValue* s : {&m_beginScript, &m_endScript, &m_updateScript}) {
    if (!GetNumber(b, eBuffer_S32, &d)) return false;
    RValue_FreeIfManaged(s);
    RValue_InitReal(s, d);
  }
  if (!GetNumber(b, eBuffer_S32, &d)) return false;
  m_is2D = d > 0.5;
  if (!GetNumber(b, eBuffer_S32, &d)) return false;
  m_dirty = d > 0.5;
  return true;
}

// ---- CCameraManager ----

CCameraManager::CCameraManager() { Grow(1); }

CCameraManager::~CCameraManager() {
  // Process exit: every camera is freed; the proxies are not touched, the collector is gone.
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_slots[i] != nullptr) {
      m_slots[i]->m_proxy = nullptr;
      delete m_slots[i];
    }
  }
  delete[] m_slots;
}

// The table never shrinks. Added slots start null and cameras keep their index, which is also
// their id; only the array moves, so CCamera pointers held elsewhere stay valid.
void CCameraManager::Grow(int32_t count) {
  if (count <= m_count) return;
  CCamera** slots = new CCamera*[size_t(count)]();
  for (int32_t i = 0; i < m_count; ++i) slots[i] = m_slots[i];
  delete[] m_slots;
  m_slots = slots;
  m_count = count;
}

CCamera* CCameraManager::CreateCamera() {
  CCamera* camera = new CCamera();
  AddCamera(camera, -1);
  return camera;
}

// Index -1 takes the lowest free slot, so ids of destroyed cameras are used again. Any other valid
// index replaces the camera in that slot. On success the table owns the camera; one with another
// negative index is neither stored nor freed.
void CCameraManager::AddCamera(CCamera* camera, int32_t index) {
  if (camera == nullptr) return;
  if (index == -1) {
    int32_t slot = 0;
    while (slot < m_count && m_slots[slot] != nullptr) ++slot;
    if (slot == m_count) Grow(m_count * 2);
    m_slots[slot] = camera;
    camera->m_id = slot;
    m_remembered = slot;
    return;
  }
  // With 4 slots, index 5 doubles the table to 8, while index 10 is past the doubled size and
  // grows it to 26.
  if (index >= m_count) Grow(index >= 2 * m_count ? index + 16 : m_count * 2);
  if (index < 0 || index >= m_count) return;
  if (m_slots[index] != nullptr && m_slots[index] != camera) DestroyCamera(m_slots[index]->m_id);
  camera->m_id = index;
  m_slots[index] = camera;
}

// Returns the slot of an id, or -1. Tries the slot found last, then the slot numbered like the id,
// then a scan, and remembers a hit for the next call.
int32_t CCameraManager::FindIndex(int32_t id) {
  if (m_remembered >= 0 && m_remembered < m_count && m_slots[m_remembered] != nullptr &&
      m_slots[m_remembered]->m_id == id)
    return m_remembered;
  if (id == -1) return -1;
  // Ids are slots, so the slot of the id is tried before a scan.
  if (id >= 0 && id < m_count && m_slots[id] != nullptr && m_slots[id]->m_id == id) {
    m_remembered = id;
    return id;
  }
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_slots[i] != nullptr && m_slots[i]->m_id == id) {
      m_remembered = i;
      return i;
    }
  }
  return -1;
}

CCamera* CCameraManager::GetCamera(int32_t id) {
  if (m_remembered >= 0 && m_remembered < m_count && m_slots[m_remembered] != nullptr &&
      m_slots[m_remembered]->m_id == id)
    return m_slots[m_remembered];
  // The bound cameras are compared by id before the table is searched, so a stale pointer among
  // them would be read here. Code that deletes a camera has to clear them.
  for (CCamera* bound : m_boundCameras)
    if (bound != nullptr && bound->m_id == id) return bound;
  const int32_t i = FindIndex(id);
  return i >= 0 ? m_slots[i] : nullptr;
}

// Clears the borrowed pointers and the surface code's record of the camera before deleting it.
// Unknown ids are ignored.
void CCameraManager::DestroyCamera(int32_t id) {
  if (id == -1) return;
  const int32_t i = FindIndex(id);
  if (i < 0) return;
  CCamera* camera = m_slots[i];
  if (m_activeCamera == camera) m_activeCamera = nullptr;
  if (m_fallbackCamera == camera) m_fallbackCamera = nullptr;
  GR_Surface_ForgetCamera(id);
  // Done by hand because BindViewCameras returns early when there is no room and would leave the
  // dead pointer in place.
  for (CCamera*& bound : m_boundCameras)
    if (bound == camera) bound = nullptr;
  delete camera;
  // The slot is emptied before the rebinding below, which would otherwise find the deleted camera
  // again through its id.
  m_slots[i] = nullptr;
  if (m_remembered == i) m_remembered = -1;
  BindViewCameras();
}

// Made on first use as an ordinary camera with a slot and an id. Once destroyed it is made anew at
// the next call.
CCamera* CCameraManager::GetFallbackCamera() {
  if (m_fallbackCamera == nullptr) m_fallbackCamera = CreateCamera();
  return m_fallbackCamera;
}

// Entry 0 is the default camera and entry 1 + v that of room view v; an id without a camera gives
// null. Without a room the entries are left unchanged.
void CCameraManager::BindViewCameras() {
  if (Run_Room == nullptr) return;
  const int32_t d = FindIndex(g_DefaultCameraId);
  m_boundCameras[0] = d >= 0 ? m_slots[d] : nullptr;
  for (int32_t v = 0; v < kRoomViews; ++v) {
    const int32_t i = FindIndex(Run_Room->m_views[v].cameraId);
    m_boundCameras[1 + v] = i >= 0 ? m_slots[i] : nullptr;
  }
}

// Camera scripts run with this instance as self and other. It is made here once and reused until
// DropScriptRunner lets it go.
void CCameraManager::RoomStart() {
  if (m_scriptRunner == nullptr) {
    m_scriptRunner = new CInstance(0, 0, 0, Object_InternalIndex(), false);
    GCObjectContainer::Add(m_scriptRunner);
  }
  BindViewCameras();
}

void CCameraManager::RoomEnd() {
  DropScriptRunner();
  for (int32_t i = 0; i < m_count; ++i) {
    CCamera* c = m_slots[i];
    // Only cameras flagged as made for a view go, and only if they are not kept with the room;
    // others outlive it.
    if (c != nullptr && c->m_createdForView && !c->m_keptWithRoom) DestroyCamera(c->m_id);
  }
  // Each DestroyCamera above binds the views again, so the entries can be cleared only after the
  // loop.
  for (CCamera*& bound : m_boundCameras) bound = nullptr;
}

// Deletes every camera without DestroyCamera's rebinding for each one, then clears the borrowed
// pointers together. The table keeps its size and the script runner stays; Clear drops that as
// well.
void CCameraManager::FreeAll() {
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_slots[i] == nullptr) continue;
    GR_Surface_ForgetCamera(m_slots[i]->m_id);
    delete m_slots[i];
    m_slots[i] = nullptr;
  }
  m_activeCamera = nullptr;
  m_fallbackCamera = nullptr;
  m_remembered = -1;
  for (CCamera*& bound : m_boundCameras) bound = nullptr;
}

void CCameraManager::Clear() {
  FreeAll();
  DropScriptRunner();
}

// With the collector on, leaving the container hands the instance over to it; with the collector
// off it has to be freed at once.
void CCameraManager::DropScriptRunner() {
  if (m_scriptRunner == nullptr) return;
  GCObjectContainer::Remove(m_scriptRunner);
  // It was never in its object's instance lists: the collector's release has nothing to unlink
  // there, and must not reach an object table freed before it runs.
  m_scriptRunner->m_pObject = nullptr;
  // Freed now without the collector, also out of the generations' sets that may still hold it.
  if (!GC_IsEnabled()) Room_FreeInstanceNow(m_scriptRunner);
  m_scriptRunner = nullptr;
}

int32_t CCameraManager::CreateCameraForViewDef(const CView& view) {
  CCamera* c = CreateCamera();
  c->m_viewX = view.xview;
  c->m_viewY = view.yview;
  c->m_viewWidth = view.wview;
  c->m_viewHeight = view.hview;
  c->m_angle = view.angle;
  c->m_borderX = float(view.hborder);
  c->m_borderY = float(view.vborder);
  c->m_speedX = float(view.hspeed);
  c->m_speedY = float(view.vspeed);
  c->m_target = view.object;
  // The fields above must be set first, because the build reads the size and angle from the
  // camera.
  c->BuildOrthographic(view.xview + view.wview / 2, view.yview + view.hview / 2);
  return c->m_id;
}

// The copy gets its own id and, if a script is a method, its own proxy, since the scripts pass
// through the setters. The matrices do too, which derives the inverses and the 2D flag again.
// Returns -1 when the source does not exist.
int32_t CCameraManager::CloneCamera(int32_t id) {
  CCamera* from = GetCamera(id);
  if (from == nullptr) return -1;
  CCamera* c = CreateCamera();
  c->m_viewX = from->m_viewX;
  c->m_viewY = from->m_viewY;
  c->m_viewWidth = from->m_viewWidth;
  c->m_viewHeight = from->m_viewHeight;
  c->m_speedX = from->m_speedX;
  c->m_speedY = from->m_speedY;
  c->m_borderX = from->m_borderX;
  c->m_borderY = from->m_borderY;
  c->m_angle = from->m_angle;
  c->m_target = from->m_target;
  c->SetBeginScript(&from->m_beginScript);
  c->SetEndScript(&from->m_endScript);
  c->SetUpdateScript(&from->m_updateScript);
  c->SetViewMatrix(from->m_view);
  c->SetProjMatrix(from->m_projection);
  // Makes RoomEnd destroy the copy unless the source was kept with the room.
  c->m_createdForView = true;
  c->m_keptWithRoom = from->m_keptWithRoom;
  return c->m_id;
}

// Writes the table size, then for each slot a flag and, if it is taken, the camera's record.
void CCameraManager::Save(IBuffer* b) const {
  PutS32(b, m_count);
  for (int32_t i = 0; i < m_count; ++i) {
    PutS32(b, m_slots[i] != nullptr ? 1 : 0);
    if (m_slots[i] != nullptr) m_slots[i]->Save(b);
  }
}

// The present cameras are freed before reading. A failure part way frees those already loaded, so
// the table ends up complete or empty.
bool CCameraManager::Load(IBuffer* b) {
  FreeAll();
  if (LoadSlots(b, true)) return true;
  FreeAll();
  return false;
}

// Runs the same parsing as Load but discards each camera, so damaged data can be found without
// losing the present ones.
bool CCameraManager::Check(IBuffer* b) { return g_CM.LoadSlots(b, false); }

// With apply the cameras go into the table, without it they are deleted after parsing. A repeated
// id replaces the earlier camera, through AddCamera.
bool CCameraManager::LoadSlots(IBuffer* b, bool apply) {
  double d = 0;
  if (!GetNumber(b, eBuffer_S32, &d)) return false;
  // 64-bit, since the size in bytes may pass the 32-bit range: a count of 1000000000 needs at
  // least 4000000000 bytes.
  const int64_t count = int64_t(d);
  // Every slot takes at least its 4-byte flag: a count beyond the bytes left is damage.
  if (count < 0 || count * 4 > Remaining(b)) return false;
  for (int64_t s = 0; s < count; ++s) {
    if (!GetNumber(b, eBuffer_S32, &d)) return false;
    if (!(d > 0.5)) continue;
    // A record is 448 bytes, so one cut short is refused before a camera is allocated for it.
    if (Remaining(b) < int64_t(kCameraRecordValues) * 4) return false;
    CCamera* c = new CCamera();
    // A camera sits in the slot of its id, so an id outside the saved table is damage too.
    if (!c->Load(b) || c->m_id < 0 || int64_t(c->m_id) >= count) {
      delete c;
      return false;
    }
    if (apply) AddCamera(c, c->m_id);
    else delete c;
  }
  return true;
}

// Each call makes another camera and records its id in place of the last.
void Draw_RecordDefaultCamera() { g_DefaultCameraId = g_CM.CreateCamera()->GetID(); }

namespace {

// An orthographic view built earlier, kept to spare the matrix work when it is asked for again.
// The camera in it is only a store for matrices and view values: it is outside the table and has
// no proxy.
struct CachedView {
  CCamera camera;
  bool used = false;
  uint64_t stamp = 0;
};
CachedView g_viewCache[16];
// Counts 2D view requests. A slot's stamp is the count at its last use, so the smallest stamp
// marks the slot unused for longest.
uint64_t g_viewCacheClock = 0;

bool Near(float a, float b) { return std::fabs(double(a) - double(b)) <= g_CompareEpsilon; }

}  // namespace

// Points a camera at a rectangle and applies it. A 2D camera goes through the cache; any other
// gets a perspective view that keeps the rectangle exact at z = 0.
void Camera_SetView2D(float x, float y, float width, float height, float angle, CCamera* camera) {
  if (camera == nullptr) return;
  const float cx = x + width / 2, cy = y + height / 2;
  if (!camera->Is2D()) {
    const float a = angle * kDegToRad;
    const float eye[3] = {cx, cy, -width}, at[3] = {cx, cy, 0}, up[3] = {std::sin(-a), std::cos(-a), 0};
    float view[16], proj[16];
    Matrix_BuildLookAt(view, eye, at, up);
    Matrix_BuildPerspective(proj, 1, width != 0 ? -height / width : 0, 1, 32000);
    camera->SetViewMatrix(view);
    camera->SetProjMatrix(proj);
    camera->Apply();
    // This path leaves the camera's own rectangle fields alone, so the renderer is told the bounds
    // directly, after Apply.
    GR_SetViewBounds(x, y, width, height, angle);
    return;
  }
  ++g_viewCacheClock;
  for (CachedView& c : g_viewCache) {
    const CCamera& k = c.camera;
    if (c.used && Near(k.m_viewHeight, height) && Near(k.m_viewWidth, width) && Near(k.m_viewX, x) &&
        Near(k.m_viewY, y) && Near(k.m_angle, angle)) {
      c.stamp = g_viewCacheClock;
      // A match within the epsilon is enough, so the camera takes the cached values, which may
      // differ very slightly from those asked for.
      camera->CopyFrom(k);
      camera->Apply();
      return;
    }
  }
  camera->m_viewX = x;
  camera->m_viewY = y;
  camera->m_viewWidth = width;
  camera->m_viewHeight = height;
  camera->m_angle = angle;
  camera->BuildOrthographic(cx, cy);
  camera->Apply();
  // Takes the first unused slot, else the one with the smallest stamp. Once all 16 are in use, a
  // new view replaces the one unused for longest.
  CachedView* slot = &g_viewCache[0];
  for (CachedView& c : g_viewCache) {
    if (!c.used) {
      slot = &c;
      break;
    }
    if (c.stamp < slot->stamp) slot = &c;
  }
  slot->camera.CopyFrom(*camera);
  slot->used = true;
  slot->stamp = g_viewCacheClock;
}

// Returns the camera that was active before, possibly null, and leaves the new one active; going
// back is up to the caller.
CCamera* Draw_SetView2D(float x, float y, float width, float height, float angle) {
  CCamera* before = g_CM.m_activeCamera;
  CCamera* camera = g_CM.GetCamera(g_DefaultCameraId);
  if (camera == nullptr) camera = g_CM.GetFallbackCamera();
  // Set before the view is applied, because AppliedCameraSize reads the active camera.
  g_CM.m_activeCamera = camera;
  Camera_SetView2D(x, y, width, height, angle, camera);
  return before;
}

namespace {

bool CamerasActive() { return GameData_Header().secondGeneration; }

// Fills view as x, y, width, height and angle. The projection is the camera's own, without the
// flip Apply makes. With no active camera the outputs are left untouched.
bool CurrentCamera(float view[5], float projection[16], float viewMatrix[16], int32_t* id) {
  const CCamera* c = g_CM.m_activeCamera;
  if (c == nullptr) return false;
  view[0] = c->GetViewX();
  view[1] = c->GetViewY();
  view[2] = c->GetViewWidth();
  view[3] = c->GetViewHeight();
  view[4] = c->GetViewAngle();
  c->GetProjMatrix(projection);
  c->GetViewMatrix(viewMatrix);
  *id = c->GetID();
  return true;
}

void SetCameraView(float x, float y, float width, float height, float angle) {
  Draw_SetView2D(x, y, width, height, angle);
}

// The surface-view camera is the one Draw_SetView2D points: the default camera, else the fallback.
bool RestoreCamera(int32_t id, const float projection[16], const float viewMatrix[16]) {
  CCamera* c = g_CM.GetCamera(id);
  if (c == nullptr) return false;
  CCamera* surfaceView = g_CM.GetCamera(g_DefaultCameraId);
  if (surfaceView == nullptr) surfaceView = g_CM.GetFallbackCamera();
  // False means nothing was changed, either here or when the id has no camera.
  if (c == surfaceView) return false;
  g_CM.m_activeCamera = c;
  c->SetViewMatrix(viewMatrix);
  c->SetProjMatrix(projection);
  c->Apply();
  return true;
}

void RestoreCurrentCameraMatrices(const float projection[16], const float viewMatrix[16]) {
  CCamera* c = g_CM.m_activeCamera;
  if (c == nullptr) return;
  c->SetViewMatrix(viewMatrix);
  c->SetProjMatrix(projection);
  c->Apply();
}

// A dirty camera goes through the full Update, so its script or following runs here as well, not
// just the matrix rebuild.
bool InverseViewProjection(int32_t id, float out[16]) {
  CCamera* c = g_CM.GetCamera(id);
  if (c == nullptr) return false;
  if (c->IsDirty()) c->Update();
  c->GetInvViewProjMatrix(out);
  return true;
}

// The view size of the camera being applied, for a view built from a perspective projection.
bool AppliedCameraSize(float* width, float* height) {
  const CCamera* c = g_CM.m_activeCamera;
  if (c == nullptr) return false;
  *width = c->GetViewWidth();
  *height = c->GetViewHeight();
  return true;
}

bool PerspectiveCamera() {
  const CCamera* c = g_CM.m_activeCamera;
  return CamerasActive() && c != nullptr && c->ProjMatrix()[11] != 0;
}

}  // namespace

// The functions installed here are local to this source, so other code reaches them only through
// these pointers, and their signatures must match the members of the four tables.
void Camera_InstallNeighbours() {
  g_SurfaceNeighbours.camerasActive = CamerasActive;
  g_SurfaceNeighbours.currentCamera = CurrentCamera;
  g_SurfaceNeighbours.setCameraView = SetCameraView;
  g_SurfaceNeighbours.restoreCamera = RestoreCamera;
  g_SurfaceNeighbours.restoreCurrentCameraMatrices = RestoreCurrentCameraMatrices;
  g_EventPassNeighbours.cameraInverseViewProjection = InverseViewProjection;
  g_TextureDrawNeighbours.perspectiveCamera = PerspectiveCamera;
  g_RenderNeighbours.appliedCameraSize = AppliedCameraSize;
}
