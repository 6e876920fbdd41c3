// Camera_Class: CCamera, a rectangle of the room with the view and projection matrices that show
// it, its follow step and its three scripts; Camera_GCProxy, through which the collector sees
// struct and method scripts; and CCameraManager, the global camera table.
//
// Matrices are 16 floats, row-major for row vectors (see gfx/Graphics_Matrix.h).
#pragma once
#include <cstdint>

#include "core/Object_Class.h"
#include "core/Value.h"

class CCamera;
class CInstance;
class IBuffer;
struct CView;

// Keeps a camera's struct and method scripts alive for the collector. Lives in the engine-held
// container until its camera is freed; then it walks nothing and the collector frees it.
class Camera_GCProxy : public TdObjectBase {
 public:
  explicit Camera_GCProxy(CCamera* camera);
  ~Camera_GCProxy() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;
  void Release();

  CCamera* m_camera;
};

// The check of the script setters: numbers, int32, int64 and bool pass, a struct or method must
// be a valid script reference; anything else reports "<name> :: invalid script reference".
bool Script_CheckRefValue(const RValue* value, const char* builtinName);

class CCamera {
 public:
  CCamera();
  ~CCamera();
  CCamera(const CCamera&) = delete;
  CCamera& operator=(const CCamera&) = delete;

  void BuildMatrices();
  void BuildOrthographic(float centreX, float centreY);
  void BuildPerspective(float centreX, float centreY);
  void SetViewMatrix(const float* m);
  void SetProjMatrix(const float* m);
  void UpdateIs2D();
  void Apply();
  void Update();
  bool RunScript(const RValue& value);
  bool RunBeginScript() { return RunScript(m_beginScript); }
  bool RunEndScript() { return RunScript(m_endScript); }
  bool SetBeginScript(const RValue* value) { return SetScript(&m_beginScript, value, "camera_set_begin_script"); }
  bool SetEndScript(const RValue* value) { return SetScript(&m_endScript, value, "camera_set_end_script"); }
  bool SetUpdateScript(const RValue* value) { return SetScript(&m_updateScript, value, "camera_set_update_script"); }
  void CopyFrom(const CCamera& other);
  void Save(IBuffer* buffer) const;
  // False when the buffer ran out before the record's end.
  bool Load(IBuffer* buffer);

  int32_t GetID() const { return m_id; }
  float GetViewX() const { return m_viewX; }
  float GetViewY() const { return m_viewY; }
  float GetViewWidth() const { return m_viewWidth; }
  float GetViewHeight() const { return m_viewHeight; }
  float GetViewAngle() const { return m_angle; }
  bool Is2D() const { return m_is2D; }
  bool IsDirty() const { return m_dirty; }
  void GetViewMatrix(float* out) const;
  void GetProjMatrix(float* out) const;
  void GetViewProjMatrix(float* out) const;
  void GetInvViewProjMatrix(float* out) const;
  const float* ViewMatrix() const { return m_view; }
  const float* ProjMatrix() const { return m_projection; }
  const float* InvViewProjMatrix() const { return m_inverseViewProjection; }
  void SetViewX(float v) { m_viewX = v; }
  void SetViewY(float v) { m_viewY = v; }
  void SetViewWidth(float v) { m_viewWidth = v; }
  void SetViewHeight(float v) { m_viewHeight = v; }
  void SetViewAngle(float v) { m_angle = v; }

  Camera_GCProxy* m_proxy = nullptr;
  float m_projection[16];
  float m_view[16];
  float m_viewProjection[16];
  float m_inverseProjection[16];
  float m_inverseView[16];
  float m_inverseViewProjection[16];
  float m_viewX = 0, m_viewY = 0, m_viewWidth = 0, m_viewHeight = 0;
  float m_speedX = 0, m_speedY = 0, m_borderX = 0, m_borderY = 0;
  float m_angle = 0;
  int32_t m_target = -1;
  int32_t m_id = -1;
  RValue m_beginScript, m_endScript, m_updateScript;
  bool m_is2D = true;
  bool m_dirty = false;
  bool m_createdForView = false;
  bool m_keptWithRoom = false;

  // Checks value (reported under name) and stores it in one of the three script slots.
  bool SetScript(RValue* slot, const RValue* value, const char* name);

 private:
  void Derive();
  void Follow(CInstance* instance);
};

constexpr int32_t kBoundCameras = 9;

class CCameraManager {
 public:
  CCameraManager();
  ~CCameraManager();

  CCamera* CreateCamera();
  void AddCamera(CCamera* camera, int32_t index);
  CCamera* GetCamera(int32_t id);
  int32_t FindIndex(int32_t id);
  void DestroyCamera(int32_t id);
  void SetActiveCamera(int32_t id) { m_activeCamera = GetCamera(id); }
  CCamera* GetFallbackCamera();
  void BindViewCameras();
  void RoomStart();
  void RoomEnd();
  void Clear();
  // A camera for a room's view definition; its id.
  int32_t CreateCameraForViewDef(const CView& view);
  // A copy of a camera marked created-for-view; its id, or -1 when there is no such camera.
  int32_t CloneCamera(int32_t id);
  void Save(IBuffer* buffer) const;
  // False (and the table left empty) for a damaged block.
  bool Load(IBuffer* buffer);
  // Walks a saved camera block as Load does, without changing the table.
  static bool Check(IBuffer* buffer);

  int32_t SlotCount() const { return m_count; }
  CCamera* Slot(int32_t i) const { return (i >= 0 && i < m_count) ? m_slots[i] : nullptr; }
  CInstance* ScriptRunner() const { return m_scriptRunner; }

  CCamera* m_activeCamera = nullptr;
  CCamera* m_boundCameras[kBoundCameras] = {};

 private:
  void Grow(int32_t count);
  void FreeAll();
  void DropScriptRunner();
  bool LoadSlots(IBuffer* buffer, bool apply);

  CInstance* m_scriptRunner = nullptr;
  CCamera** m_slots = nullptr;
  int32_t m_count = 0;
  int32_t m_remembered = -1;
  CCamera* m_fallbackCamera = nullptr;
};

extern CCameraManager g_CM;
// Read and written by camera_get_default and camera_set_default.
extern int32_t g_DefaultCameraId;
// Once the game data is read (second-generation mode): a new camera becomes the default camera.
void Draw_RecordDefaultCamera();

// Gives a camera a plain 2D view of a rectangle and applies it: a perspective build for a camera
// that is not 2D, else the matrices of a cache of 16 remembered orthographic cameras (built and
// remembered on a miss). Nothing without a camera.
void Camera_SetView2D(float x, float y, float width, float height, float angle, CCamera* camera);
// Camera_SetView2D on the default camera (or the fallback camera), made active; returns the camera
// active before.
CCamera* Draw_SetView2D(float x, float y, float width, float height, float angle);
// Fills what the surfaces, the event passes and the texture drawers ask of the cameras.
void Camera_InstallNeighbours();
