// Effect_Manager: layer effects at run time. EffectsManager (the type lookup, the hidden
// instance effect structs are built by, temporary surfaces pooled by exact size, the per-frame
// step, room start and end calls), EffectInstance (the script-visible effect object of a layer)
// and FilterHost (a shader run over a layer's picture or the whole target).
//
// Between calls: every temporary-surface record names a surface that existed when it was last
// examined; a record in use has been handed out and not released; a filter's capture surface is
// -1 outside its layer's "layer_begin" .. "layer_end" pair.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Object_Class.h"
#include "room/Effect_Type.h"

class CInstance;
class CRoom;
struct CLayer;

// A shader filter: its uniforms come from the members named after its type's parameters.
class FilterHost : public TdObjectBase {
 public:
  FilterHost(int32_t shader, std::shared_ptr<EffectType> type);
  ~FilterHost() override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;

  void BindUniforms();
  void LayerBegin(int32_t layerId);
  void LayerEnd(int32_t layerId);
  void Step();
  // "cleanup", "@@Dispose@@" and "room_end": a capture left behind goes back to the pool.
  void ReleaseCapture();

  int32_t shader;  // index in the shader table
  std::shared_ptr<EffectType> type;
  int32_t captureSurface = -1;
  int64_t stepStartTime = -1;
  int64_t elapsedTime = 0;
  int32_t hVTime = -1, hPTime = -1, hSurfaceDimensions = -1, hSurfaceTexelSize = -1, hCamOffset = -1,
          hPreMultiplyAlpha = -1;
  std::vector<int32_t> parameterHandles, dimensionHandles, texelSizeHandles;
  float savedWorld[16], savedView[16], savedProjection[16];
};

class EffectInstance : public TdObjectBase {
 public:
  EffectInstance(TdObjectBase* hosted, std::shared_ptr<EffectType> type);
  ~EffectInstance() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, GCReleaseList* list) override;
  void FreeWeakRefs() override;

  void ApplyDefaults();
  // kind 1 floats, 2 int32s, 3 bools (a byte each), 4 texts (const char* each, sprite names).
  void SetParamFromData(const char* name, int32_t kind, int32_t count, const void* data);

  TdObjectBase* hosted = nullptr;
  std::shared_ptr<EffectType> type;
  int32_t serial = 0;
  int32_t lastStepFrame = -1;
};

// The hosted object of a struct value holding an EffectInstance; null for anything else.
TdObjectBase* EffectInstance_GetHostedObject(const RValue* value);
bool EffectInstance_IsValue(const RValue* value);
EffectInstance* EffectInstance_Of(const RValue* value);

struct TempSurface {
  int32_t width = 0, height = 0;
  int32_t surfaceId = -1;
  int32_t lastReleaseFrame = -1;
  bool inUse = false;
};

namespace EffectsManager {
// Never null: a registered type, one described by a global "<name>_info" string, or one made up
// from the name (registered in either case).
EffectType* GetEffectType(const char* name);
std::shared_ptr<EffectType> ShareEffectType(const char* name);
// A new effect instance (collector-owned), or null when no shader or constructor serves the type.
EffectInstance* CreateEffectInstance(const char* name);
// Calls the object's member of that name when it holds a method (self = other = the object).
void CallMethod(TdObjectBase* object, const char* name, int32_t argc, RValue* args);
// Calls the method on every effect of the room's effect layers (the current room when null).
void CallLayerMethods(const char* name, CRoom* room, bool visibleOnly);
// Room drawing: "layer_begin" / "layer_end" of the layer's effect, with the current event set to
// the layer and the given event while it runs.
void CallLayerEffect(const CLayer* layer, const char* name, int32_t eventType, int32_t eventNumber);
void Init();
void SetupLayerEffect(CRoom* room, CLayer* layer);
// The frame's effect step: enable flags, "step" once per instance, the temporary-surface sweep.
void Step(CRoom* room);
void Clear();
int32_t AcquireTempSurface(int32_t width, int32_t height);
void ReleaseTempSurface(int32_t surfaceId);
const std::vector<TempSurface>& TempSurfaces();
int32_t FrameCounter();
bool Initialised();
CInstance* ScriptRunner();
}  // namespace EffectsManager
