// Effect_Manager: effect instances, filter hosts, the effect step and the temporary surfaces.
#include "room/Effect_Manager.h"

#include <cstring>
#include <string>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Error.h"
#include "core/Code_Method.h"
#include "core/Console.h"
#include "core/Function_Struct.h"
#include "core/GC_Cached.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Timing.h"
#include "core/Variable_Names.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "gfx/Function_Shader.h"
#include "gfx/Graphics_Matrix.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Surface.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx/VertexBuilderM.h"
#include "objects/Event_Class.h"
#include "objects/Instance_Class.h"
#include "objects/Instance_Lists.h"
#include "objects/Object_Main.h"
#include "room/Camera_Class.h"
#include "room/Room_Class.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"

namespace {

// An int32 member that CreateEffectInstance gives to filter hosts and effect structs alike.
// FilterHost::LayerBegin reads it to choose between capturing the layer alone and filtering the
// whole target.
constexpr const char* kSingleLayerMember = "qvAffectsSingleLayerOnly";

// The state behind the EffectsManager functions. Init makes the runner and sets up the layers,
// Step advances the frame counter and trims the surface pool, and Clear undoes Init but lets the
// frame counter run on.
struct ManagerState {
  // The instance that effect structs are constructed under. CreateEffectInstance makes one on
  // demand when there is none.
  CInstance* scriptRunner = nullptr;
  int32_t frameCounter = 0;
  std::vector<TempSurface> tempSurfaces;
  bool initialised = false;
};
ManagerState g_effects;
// The serial the next EffectInstance takes; its constructor wraps it to 0 after INT32_MAX.
int32_t g_nextSerial = 1;
GCCachedObject g_filterHostPrototype;

// A member's value when the object has one (set, not unset); null otherwise.
RValue* ExistingMember(TdObjectBase* object, const char* name) {
  if (object == nullptr) return nullptr;
  // Looks the name up without registering it, so a query for an unknown name adds neither a name
  // nor a member.
  const int32_t id = Variable_FindSlot(name);
  if (id < 0) return nullptr;
  RValue* slot = object->GetSlot(id);
  return slot != nullptr && RValue_GetKind(slot) != kKindUnset ? slot : nullptr;
}

bool HoldsMethod(const RValue* v) {
  return v != nullptr && RValue_GetKind(v) == kKindStruct && v->pObj != nullptr && v->pObj->IsMethod();
}

// Releases the old content first, since the member may hold a string or an array at that point.
void SetInt32Member(TdObjectBase* object, const char* name, int32_t value) {
  RValue* slot = object->GetOrAddMemberByName(name);
  if (slot == nullptr) return;
  RValue_FreeIfManaged(slot);
  RValue_InitInt32(slot, value);
}

// Fills in the value by hand and takes no root or barrier, so the caller has to keep the object
// alive.
void SetStructValue(RValue* v, TdObjectBase* object) {
  v->pObj = object;
  v->flags = 0;
  v->kind = kKindStruct;
}

// One value of a parameter block in its script form: kind 1 float, 2 int32, 3 bool (int32 0 or
// 1), 4 text (the index of the sprite of that name, -1 when none).
void ConvertValue(RValue* out, int32_t kind, const void* data, int32_t i) {
  switch (kind) {
    case kEffectParamFloat: RValue_InitReal(out, double(static_cast<const float*>(data)[i])); break;
    case kEffectParamInt: RValue_InitInt32(out, static_cast<const int32_t*>(data)[i]); break;
    // Any non-zero byte becomes 1.
    case kEffectParamBool: RValue_InitInt32(out, static_cast<const uint8_t*>(data)[i] != 0 ? 1 : 0); break;
    case kEffectParamSampler: {
      const char* name = static_cast<const char* const*>(data)[i];
      RValue_InitInt32(out, name != nullptr ? Sprite_Find(name) : -1);
      break;
    }
    default: RValue_InitUndefined(out); break;
  }
}

// Sets a hosted object's member from count values: one value as it is, more as a new array.
void SetMember(TdObjectBase* hosted, const char* name, int32_t kind, int32_t count, const void* data) {
  RValue* slot = hosted->GetOrAddMemberByName(name);
  if (slot == nullptr) return;
  RValue_FreeIfManaged(slot);
  // The slot is made undefined before anything else, so a count of 0 leaves a valid undefined
  // member.
  RValue_InitUndefined(slot);
  if (count < 2) {
    if (count == 1) ConvertValue(slot, kind, data, 0);
    return;
  }
  RValue_MakeArray(slot);
  RefDynamicArrayOfRValue* array = slot->pRefArray;
  // The array is linked to the hosted object without AddValue, so the collector is told here,
  // before Grow and the sampler lookups.
  GC_WriteBarrier(hosted, array);
  if (!array->Grow(count)) return;
  for (int32_t i = 0; i < count; ++i) {
    RValue* item = array->GetItem(i);
    // Releases what Grow left in the item before it is overwritten.
    RValue_FreeIfManaged(item);
    ConvertValue(item, kind, data, i);
  }
}

// The sampler texture of a sprite's first frame; -1 when the sprite cannot give one.
int32_t SpriteTexture(const CSprite* sprite) {
  if (sprite == nullptr || sprite->type != kSpriteBitmap) return -1;
  const int64_t handle = sprite->GetFrameTPE(0);
  // The frame handle is either a texture page entry, whose page gives the texture, or a plain
  // texture index, which is range-checked before it is narrowed to 32 bits.
  if (const TPageEntry* page = GR_Texture_FindPageEntry(handle)) return page->tp;
  return handle >= 0 && handle < GR_Texture_Count() ? int32_t(handle) : -1;
}

// Identity world, view and projection: the filter quad is given in clip space.
void SetFilterMatrices() {
  float identity[16];
  Matrix_Identity(identity);
  GR_SetMatrices(identity, identity, identity);
}

// The filter quad: the whole surface over the whole target.
void DrawWholeTarget(int32_t surface, int32_t w, int32_t h) {
  SetFilterMatrices();
  // Starts at (-1, 1), the top-left corner of clip space. A 320 pixel wide surface scaled by 2/320
  // spans 2 units, so it reaches x = 1; the negative y scale runs down from 1 to -1 in the same
  // way.
  GR_Surface_DrawExt(surface, -1, 1, 2.0f / float(w), -2.0f / float(h), 0, 0xFFFFFF, 1);
  // Flushes at once, so the quad is drawn with the shader, textures and states set now and not
  // with those the caller sets next.
  VertexBuilder_Flush();
}

// True only in the draw event with subtype 0. CallLayerEffect writes the event it is given into
// g_ErrorContext, and that is how LayerBegin and LayerEnd know which draw pass they are in.
bool InNormalDraw() { return g_ErrorContext.eventType == kEventDraw && g_ErrorContext.eventSubtype == 0; }

// The native routines receive self as a CInstance* whatever the object is. The kind is tested
// before the downcast, so a routine called on some other object does nothing.
FilterHost* HostOf(CInstance* self) {
  auto* object = reinterpret_cast<TdObjectBase*>(self);
  return object != nullptr && object->m_kind == kObjFilterHost ? static_cast<FilterHost*>(object) : nullptr;
}
// Without an argument the layer id is -1.
int32_t LayerArg(int32_t argc, RValue* args) { return argc > 0 ? Code_GetArgInt32(args, 0) : -1; }

void FilterCleanup(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  if (FilterHost* h = HostOf(self)) h->ReleaseCapture();
}
void FilterStep(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  if (FilterHost* h = HostOf(self)) h->Step();
}
void FilterLayerBegin(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  if (FilterHost* h = HostOf(self)) h->LayerBegin(LayerArg(argc, args));
}
void FilterLayerEnd(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  if (FilterHost* h = HostOf(self)) h->LayerEnd(LayerArg(argc, args));
}
void FilterRoomStart(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}
void FilterRoomEnd(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  if (FilterHost* h = HostOf(self)) h->ReleaseCapture();
}
// An effect struct's dispose: its own "cleanup" when it has one.
void StructDispose(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  // CallMethod does nothing when the struct has no method of that name, so "cleanup" is optional.
  EffectsManager::CallMethod(reinterpret_cast<TdObjectBase*>(self), "cleanup", 0, nullptr);
}

void AddNativeMethod(TdObjectBase* object, const char* name, NativeRoutine routine, int32_t argc) {
  object->AddObject(name, JS_NewNativeFunction(routine, argc, false), kPropMethod);
}

// Adding the runner to the collector's container keeps it alive without it being part of a room;
// DropScriptRunner takes it out again.
CInstance* NewScriptRunner() {
  auto* runner = new CInstance(0, 0, 0, Object_InternalIndex(), false);
  GCObjectContainer::Add(runner);
  return runner;
}

void DropScriptRunner() {
  if (g_effects.scriptRunner == nullptr) return;
  GCObjectContainer::Remove(g_effects.scriptRunner);
  // Never in its object's instance lists: the collector's release must not reach an object table
  // freed before it runs.
  g_effects.scriptRunner->m_pObject = nullptr;
  // With the collector switched off nothing would release the runner later, so it is freed on the
  // spot.
  if (!GC_IsEnabled()) Room_FreeInstanceNow(g_effects.scriptRunner);
  g_effects.scriptRunner = nullptr;
}

// A null name has no prefix, so unnamed layers can be passed in.
bool HasPrefix(const char* name, const char* prefix) {
  return name != nullptr && std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// ---- FilterHost ----

FilterHost::FilterHost(int32_t shaderIndex, std::shared_ptr<EffectType> effectType)
    : TdObjectBase(0, kKindUnset), shader(shaderIndex), type(std::move(effectType)) {
  Register();
  m_kind = kObjFilterHost;
  GC_PushRoot(this);  // the members below allocate
  InitNativePrototype(this, &g_filterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
  AddNativeMethod(this, "cleanup", FilterCleanup, 0);
  AddNativeMethod(this, "step", FilterStep, 0);
  AddNativeMethod(this, "layer_begin", FilterLayerBegin, 1);
  AddNativeMethod(this, "layer_end", FilterLayerEnd, 1);
  AddNativeMethod(this, "room_start", FilterRoomStart, 0);
  AddNativeMethod(this, "room_end", FilterRoomEnd, 0);
  // Disposal runs the same routine as "cleanup", so a capture surface still held goes back to the
  // pool either way.
  AddNativeMethod(this, "@@Dispose@@", FilterCleanup, 0);
  GC_PopRoots(1);
  for (float* m : {savedWorld, savedView, savedProjection}) Matrix_Identity(m);
  const ShaderEntry* entry = Shader_Get(shader);
  // A negative index marks a uniform the shader does not use, and LayerEnd skips it.
  hVTime = Shader_GetUniformIndex(entry, "qv_vTime");
  hPTime = Shader_GetUniformIndex(entry, "qv_pTime");
  hSurfaceDimensions = Shader_GetUniformIndex(entry, "qv_pSurfaceDimensions");
  hSurfaceTexelSize = Shader_GetUniformIndex(entry, "qv_pSurfaceTexelSize");
  hCamOffset = Shader_GetUniformIndex(entry, "qv_pCamOffset");
  hPreMultiplyAlpha = Shader_GetUniformIndex(entry, "qv_pPreMultiplyAlpha");
  BindUniforms();
}

FilterHost::~FilterHost() = default;

void FilterHost::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

// Differs from Free in handing the release list to FreeMembers and in not calling FreeWeakRefs.
void FilterHost::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

// Fills three lists parallel to type->parameters, with -1 for what is not bound. A sampler named
// "noise" also looks for the uniforms "noiseDimensions" and "noiseTexelSize"; the other types need
// one handle.
void FilterHost::BindUniforms() {
  const ShaderEntry* entry = Shader_Get(shader);
  const size_t n = type->parameters.size();
  parameterHandles.assign(n, -1);
  dimensionHandles.assign(n, -1);
  texelSizeHandles.assign(n, -1);
  for (size_t k = 0; k < n; ++k) {
    const EffectParameter& p = type->parameters[k];
    if (p.type == kEffectParamSampler) {
      parameterHandles[k] = Shader_GetSamplerIndex(entry, p.name.c_str());
      dimensionHandles[k] = Shader_GetUniformIndex(entry, (p.name + "Dimensions").c_str());
      texelSizeHandles[k] = Shader_GetUniformIndex(entry, (p.name + "TexelSize").c_str());
    } else {
      parameterHandles[k] = Shader_GetUniformIndex(entry, p.name.c_str());
    }
  }
}

// The first call only records the start, so elapsedTime changes from the second call on. With a
// start at 5000000 and a call at 5016000 microseconds it becomes 16000. A layer that is not
// stepped keeps its old time and jumps ahead at the next step.
void FilterHost::Step() {
  const int64_t now = Timing_GetMicroseconds();
  if (stepStartTime < 0) stepStartTime = now;
  else elapsedTime = now - stepStartTime;
}

// Mended: the capture goes back to the pool. Dropping the id alone would leave its record marked
// in use, so the sweep would never free that surface.
void FilterHost::ReleaseCapture() {
  // The -1 test makes repeated calls harmless: cleanup, dispose and room end may all arrive for
  // one host.
  if (captureSurface == -1) return;
  EffectsManager::ReleaseTempSurface(captureSurface);
  captureSurface = -1;
}

// Redirects the layer's drawing into a transparent surface when the single-layer member is true.
// Otherwise nothing changes here, and LayerEnd filters everything drawn to the target so far.
void FilterHost::LayerBegin(int32_t) {
  if (!InNormalDraw()) return;
  const RValue* single = ExistingMember(this, kSingleLayerMember);
  if (single == nullptr || !RValue_ToBool(single)) return;
  int32_t w = 0, h = 0;
  // The capture matches the current target; when no surface record exists for it, the render size
  // stands in.
  if (const Surface* target = GR_Surface_Get(GR_Surface_GetTarget())) {
    w = target->width;
    h = target->height;
  } else {
    GR_GetRenderSize(&w, &h);
  }
  if (w < 1 || h < 1) return;
  // Primitives queued before the layer belong to the old target, so they are flushed before it
  // changes.
  VertexBuilder_Flush();
  ReleaseCapture();  // one left behind by a skipped "layer_end"
  captureSurface = EffectsManager::AcquireTempSurface(w, h);
  // Saved in members because LayerEnd is a separate call and needs the same matrices to go back to
  // the outer target.
  GR_GetMatrix(kMatrixWorld, savedWorld);
  GR_GetMatrix(kMatrixView, savedView);
  // The projection times diag(1, -1, 1, 1): the y column negated undoes the flip the camera adds
  // when it is applied, so the fallback camera below gives back this very projection.
  GR_GetMatrix(kMatrixProjection, savedProjection);
  for (int32_t row = 0; row < 4; ++row) savedProjection[row * 4 + 1] = -savedProjection[row * 4 + 1];
  GR_Surface_PushTarget(0, captureSurface);
  // Starts from zero alpha, so only what this layer draws has coverage when LayerEnd blends the
  // capture back.
  Draw_ClearAlpha(0, 0);
  GR_SetMatrix(kMatrixWorld, savedWorld);
  CCamera* camera = g_CM.GetFallbackCamera();
  camera->SetViewMatrix(savedView);
  camera->SetProjMatrix(savedProjection);
  camera->Apply();
  RenderStateManager& rs = g_RenderStateManager;
  // Stays pushed while the layer draws; the first PopState in LayerEnd takes it off.
  rs.PushState();
  // Plain alpha blending gets a separate alpha blend, so the capture keeps premultiplied coverage.
  if (rs.GetRenderState(kRsSepAlphaEnable) == 0 && rs.GetRenderState(kRsSrcBlend) == kBlendSrcAlpha &&
      rs.GetRenderState(kRsDestBlend) == kBlendInvSrcAlpha) {
    // Coverage becomes s * (1 - d) + d. Alpha 0.5 drawn over 0.5 gives 0.75, where the colour
    // factors applied to alpha would give only 0.5.
    rs.SetRenderState(kRsSepAlphaEnable, 1);
    rs.SetRenderState(kRsSrcBlendAlpha, kBlendInvDestAlpha);
    rs.SetRenderState(kRsDestBlendAlpha, kBlendOne);
  }
}

// Runs the filter shader over the capture or over the whole target. A capture is blended onto the
// outer target in one pass. Without one, the target is filtered into a work surface and then
// copied back, since a surface cannot be read and drawn to at once.
void FilterHost::LayerEnd(int32_t) {
  if (!InNormalDraw()) return;
  int32_t source = GR_Surface_GetTarget();
  const Surface* target = GR_Surface_Get(source);
  // While a capture is active the current target is the capture surface, so the size below is the
  // capture's and has to be read before the target is popped.
  if (source < 0 || target == nullptr) return;
  // The record's size: the application surface's size globals are not kept by every path.
  const int32_t w = target->width, h = target->height;
  const bool capture = captureSurface != -1;
  RenderStateManager& rs = g_RenderStateManager;
  // The layer's queued primitives have to land in the surface before it is used as the shader's
  // source.
  VertexBuilder_Flush();
  int32_t work = -1;
  if (!capture) {
    work = EffectsManager::AcquireTempSurface(w, h);
  } else {
    // Takes off the state LayerBegin pushed. The later PushState and PopState in this method are a
    // pair of their own.
    rs.PopState(false);
    source = captureSurface;
    GR_Surface_PopTarget();
    GR_SetMatrix(kMatrixWorld, savedWorld);
    CCamera* camera = g_CM.GetFallbackCamera();
    camera->SetViewMatrix(savedView);
    camera->SetProjMatrix(savedProjection);
    camera->Apply();
  }
  // Shader, states, matrices and depth are recorded from here on and put back at the end. For a
  // capture this comes after the outer target's matrices are restored, so those are the ones kept.
  ShaderEntry* previousShader = Shader_Pending();
  rs.PushState();
  float world[16], view[16], projection[16];
  GR_GetMatrix(kMatrixWorld, world);
  GR_GetMatrix(kMatrixView, view);
  GR_GetMatrix(kMatrixProjection, projection);
  float camOffset[2] = {0, 0};
  // Falls back to an offset of 0, 0 when no camera is active.
  if (const CCamera* active = g_CM.m_activeCamera) camOffset[0] = active->GetViewX(), camOffset[1] = active->GetViewY();
  if (!capture) GR_Surface_PushTarget(0, work);

  // The matrices first: a user shader takes them when it is applied.
  SetFilterMatrices();
  Shader_SetPending(Shader_Get(shader));
  Shader_Apply();
  rs.SetRenderState(kRsZEnable, 0);
  rs.SetRenderState(kRsZWriteEnable, 0);
  // The filtered pixels overwrite what is there, alpha included; only the capture path turns
  // blending on again further down.
  rs.SetRenderState(kRsBlendEnable, 0);
  rs.SetRenderState(kRsColourWriteEnable, 0xF);
  rs.SetRenderState(kRsCullMode, 0);

  // Microseconds to seconds: 2500000 becomes 2.5. The division is done in double, and only the
  // result is narrowed to float.
  const float seconds = float(double(elapsedTime) / 1000000.0);
  if (hVTime >= 0) Shader_SetUniformF(hVTime, 1, &seconds);
  if (hPTime >= 0) Shader_SetUniformF(hPTime, 1, &seconds);
  const float dims[2] = {float(w), float(h)};
  const float texel[2] = {w >= 1 ? 1.0f / float(w) : 0.0f, h >= 1 ? 1.0f / float(h) : 0.0f};
  if (hSurfaceDimensions >= 0) Shader_SetUniformF(hSurfaceDimensions, 2, dims);
  if (hSurfaceTexelSize >= 0) Shader_SetUniformF(hSurfaceTexelSize, 2, texel);
  if (hCamOffset >= 0) Shader_SetUniformF(hCamOffset, 2, camOffset);
  // Tells the shader whether its source holds premultiplied colour: 1 for a capture, 0 for the
  // plain target.
  const float premultiplied = capture ? 1.0f : 0.0f;
  if (hPreMultiplyAlpha >= 0) Shader_SetUniformF(hPreMultiplyAlpha, 1, &premultiplied);

  // The second bound keeps the index inside the handle lists, which BindUniforms sized when it
  // ran; the type is shared and not owned by this host alone.
  for (size_t k = 0; k < type->parameters.size() && k < parameterHandles.size(); ++k) {
    const EffectParameter& p = type->parameters[k];
    const RValue* value = ExistingMember(this, p.name.c_str());
    // A parameter without a value is skipped, so nothing is sent for it.
    if (value == nullptr) continue;
    const int32_t handle = parameterHandles[k];
    // An array goes to the shader as one uniform array of all its elements. Sampler parameters
    // have no array form and are passed over.
    if (RValue_GetKind(value) == kKindArray) {
      RefDynamicArrayOfRValue* array = value->pRefArray;
      const int32_t n = array != nullptr ? array->GetLength() : 0;
      if (handle < 0 || n <= 0) continue;
      if (p.type == kEffectParamFloat) {
        std::vector<float> items(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) items[size_t(i)] = float(RValue_ToReal(array->GetItem(i)));
        Shader_SetUniformFArray(handle, n, items.data());
      } else if (p.type == kEffectParamInt || p.type == kEffectParamBool) {
        std::vector<int32_t> items(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) items[size_t(i)] = RValue_ToInt32(array->GetItem(i));
        Shader_SetUniformIArray(handle, n, items.data());
      }
      continue;
    }
    const uint32_t kind = RValue_GetKind(value);
    const bool numeric = kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool;
    // Strings, structs and undefined are not converted; the parameter is left out of this draw.
    if (!numeric || handle < 0) continue;
    if (p.type == kEffectParamFloat) {
      const float f = float(RValue_ToReal(value));
      Shader_SetUniformF(handle, 1, &f);
    } else if (p.type == kEffectParamInt || p.type == kEffectParamBool) {
      const int32_t i = RValue_ToInt32(value);
      Shader_SetUniformI(handle, 1, &i);
    } else if (p.type == kEffectParamSampler) {
      CSprite* sprite = Sprite_Data(RValue_ToInt32(value));
      const int32_t texture = SpriteTexture(sprite);
      // SpriteTexture also returns -1 for a null sprite, so sprite can be used without a test
      // after this line.
      if (texture < 0) continue;
      GR_Texture_Prepare(texture, false, false, true, false);
      Graphics::SetTexture(uint32_t(handle), GR_Texture_GetObject(texture));
      const float size[2] = {float(sprite->width), float(sprite->height)};
      const float texelSize[2] = {sprite->width >= 1 ? 1.0f / float(sprite->width) : 0.0f,
                                  sprite->height >= 1 ? 1.0f / float(sprite->height) : 0.0f};
      // The size sent is the sprite's own, not that of its texture; 256 by 128 gives texel sizes
      // of 1/256 and 1/128.
      if (dimensionHandles[k] >= 0) Shader_SetUniformF(dimensionHandles[k], 2, size);
      if (texelSizeHandles[k] >= 0) Shader_SetUniformF(texelSizeHandles[k], 2, texelSize);
      rs.SetSamplerState(uint32_t(handle), kSsAddressU, p.repeat ? 0 : 1);
      rs.SetSamplerState(uint32_t(handle), kSsAddressV, p.repeat ? 0 : 1);
      rs.SetSamplerState(uint32_t(handle), kSsMagFilter, p.filter ? 1 : 0);
      rs.SetSamplerState(uint32_t(handle), kSsMinFilter, p.filter ? 1 : 0);
    }
  }

  if (capture) {
    rs.SetRenderState(kRsBlendEnable, 1);
    rs.SetRenderState(kRsSepAlphaEnable, 0);
    rs.SetRenderState(kRsSrcBlend, kBlendOne);
    // Premultiplied blending: source colour is added as it is, and the target keeps 1 - alpha of
    // its own. Alpha 0.25 keeps three quarters of the target, and alpha 0 with black leaves it
    // unchanged.
    rs.SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
  }
  const float depth = GR_GetCurrentDepth();
  SetCurrentDepth(0);
  // Without a capture this draws into the work surface pushed above; with one it draws onto the
  // outer target.
  DrawWholeTarget(source, w, h);
  if (capture) {
    EffectsManager::ReleaseTempSurface(captureSurface);
    captureSurface = -1;
  } else {
    GR_Surface_PopTarget();
    // The copy back must not run the filter a second time, so the shader is taken off first.
    Shader_SetPending(nullptr);
    Shader_Apply();
    DrawWholeTarget(work, w, h);  // blending is still off: the filtered picture replaces the target's
    EffectsManager::ReleaseTempSurface(work);
  }
  // Everything is put back in the state saved before the filter ran, so the next layer draws as if
  // no filter had been there.
  rs.PopState(false);
  Shader_SetPending(previousShader);
  Shader_Apply();
  SetCurrentDepth(depth);
  GR_SetMatrices(world, view, projection);
}

// ---- EffectInstance ----

EffectInstance::EffectInstance(TdObjectBase* hostedObject, std::shared_ptr<EffectType> effectType)
    : TdObjectBase(0, kKindUnset), hosted(hostedObject), type(std::move(effectType)) {
  Register();
  m_kind = kObjEffectInstance;
  // The link to the hosted object is a plain field, so the collector is told of it here, and Mark
  // follows it later.
  GC_WriteBarrier(this, hosted);
  serial = g_nextSerial;
  g_nextSerial = g_nextSerial == INT32_MAX ? 0 : g_nextSerial + 1;
}

EffectInstance::~EffectInstance() = default;

bool EffectInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
  // When the base declines to mark, the hosted object is not visited either.
  if (!TdObjectBase::Mark(bitmap, bitCount)) return false;
  // The base does not know the hosted field. Without this step a hosted object reachable only
  // through its instance would be collected while still in use.
  if (hosted != nullptr) {
    RValue v;
    SetStructValue(&v, hosted);
    GC_MarkValue(&v, this);
  }
  return true;
}

void EffectInstance::Free(bool keepMap) {
  FreeWeakRefs();
  FreeMembers(this, keepMap, nullptr);
  delete this;
}

void EffectInstance::ThreadFree(bool keepMap, GCReleaseList* list) {
  FreeMembers(this, keepMap, list);
  delete this;
}

void EffectInstance::FreeWeakRefs() {
  // The hosted object belongs to the collector and is released by it, so the pointer is dropped
  // and not deleted.
  hosted = nullptr;
  TdObjectBase::FreeWeakRefs();
}

// Writes the defaults declared by the type into the hosted object. Unnamed parameters and those
// without defaults are left alone.
void EffectInstance::ApplyDefaults() {
  if (hosted == nullptr) return;
  for (const EffectParameter& p : type->parameters) {
    if (p.name.empty() || !p.hasDefaults) continue;
    const EffectValueBlock& d = p.defaults;
    // Holds the string pointers that SetMember reads through, so it has to live until that call.
    std::vector<const char*> texts;
    const void* data = nullptr;
    switch (p.type) {
      case kEffectParamFloat: data = d.floats.data(); break;
      case kEffectParamInt: data = d.ints.data(); break;
      case kEffectParamBool: data = d.bools.data(); break;
      case kEffectParamSampler:
        for (const std::string& t : d.texts) texts.push_back(t.c_str());
        data = texts.data();
        break;
      default: break;
    }
    // A block without values (no elements given) leaves the member undefined.
    SetMember(hosted, p.name.c_str(), data != nullptr ? p.type : 0, d.count, data);
  }
}

void EffectInstance::SetParamFromData(const char* name, int32_t kind, int32_t count, const void* data) {
  if (hosted == nullptr || name == nullptr || data == nullptr) return;
  SetMember(hosted, name, kind, count, data);
}

// Tests the value's kind before it reads pObj, and the object's own kind before the cast, so any
// script value can be passed.
EffectInstance* EffectInstance_Of(const RValue* value) {
  if (RValue_GetKind(value) != kKindStruct || value->pObj == nullptr || value->pObj->m_kind != kObjEffectInstance)
    return nullptr;
  return static_cast<EffectInstance*>(value->pObj);
}
bool EffectInstance_IsValue(const RValue* value) { return EffectInstance_Of(value) != nullptr; }
TdObjectBase* EffectInstance_GetHostedObject(const RValue* value) {
  EffectInstance* e = EffectInstance_Of(value);
  return e != nullptr ? e->hosted : nullptr;
}

// ---- EffectsManager ----

namespace EffectsManager {

// Finds a type in three steps: one already stored, one parsed from a global "<name>_info" string,
// or one derived from the name alone. The last two are stored, so the next request stops at the
// first step.
std::shared_ptr<EffectType> ShareEffectType(const char* name) {
  if (name == nullptr) name = "";
  if (std::shared_ptr<EffectType> found = EffectType_Share(name)) return found;
  const std::string infoName = std::string(name) + "_info";
  TdObjectBase* global = GC_GetGlobalObject();
  if (const RValue* info = ExistingMember(global, infoName.c_str())) {
    const std::string text = Code_GetValueString(info, 0);
    DebugConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text.c_str());
    auto* type = new EffectType();
    EffectType_Insert(name, type);  // stored first: a script error while parsing leaves it empty
    EffectType_ParseInfo(type, text.c_str(), EffectParseReport::RuntimeError);
    return EffectType_Share(name);
  }
  auto* type = new EffectType();
  type->name = type->displayName = name;
  // The name picks the kind: "_effect_rain" becomes an effect run by the script "_effect_rain",
  // while "_filter_blur" becomes a filter using the shader "_filter_blur_shader". A name with
  // neither prefix counts as a filter.
  if (HasPrefix(name, "effect_") || HasPrefix(name, "_effect_")) {
    type->kind = kEffectKindEffect;
    type->programName = name;
  } else {
    type->kind = kEffectKindFilter;
    type->programName = type->name + "_shader";
  }
  EffectType_Insert(name, type);
  return EffectType_Share(name);
}

EffectType* GetEffectType(const char* name) { return ShareEffectType(name).get(); }

// Makes the hosted object, a script struct for effects or a FilterHost for filters, and wraps it
// in an instance with its defaults applied. Returns null when the script or shader is not found.
// The result is no longer rooted, so the caller has to store or root it before anything allocates.
EffectInstance* CreateEffectInstance(const char* name) {
  std::shared_ptr<EffectType> type = ShareEffectType(name);
  const int32_t roots = g_GCHolderStack.count;
  TdObjectBase* hosted = nullptr;
  if (type->kind == kEffectKindEffect) {
    const int32_t script = Script_FindIdByName(type->programName.c_str());
    if (script < 0) return nullptr;
    if (g_effects.scriptRunner == nullptr) g_effects.scriptRunner = NewScriptRunner();
    RValue result, arg;
    RValue_InitUndefined(&result);
    RValue_InitInt32(&arg, script);
    F_NewQVLObject(&result, g_effects.scriptRunner, g_effects.scriptRunner, 1, &arg);
    // A constructor that gives back something other than a struct counts as failure, and its
    // result is released.
    if (RValue_GetKind(&result) != kKindStruct || result.pObj == nullptr) {
      RValue_FreeIfManaged(&result);
      return nullptr;
    }
    hosted = result.pObj;
    // Until an instance refers to it, only this root keeps the hosted object alive.
    GC_PushRoot(hosted);
    AddNativeMethod(hosted, "@@Dispose@@", StructDispose, 0);
  } else if (type->kind == kEffectKindFilter) {
    int32_t shader = -1;
    // The loop condition ends the search at the first valid shader with the right name.
    for (int32_t i = 0; i < Shader_Count() && shader < 0; ++i)
      if (Shader_IsValid(i) && type->programName == Shader_GetName(i)) shader = i;
    if (shader < 0) return nullptr;
    hosted = new FilterHost(shader, type);
    GC_PushRoot(hosted);
  } else {
    return nullptr;
  }
  auto* instance = new EffectInstance(hosted, type);
  GC_PushRoot(instance);
  instance->ApplyDefaults();
  // Comes after the defaults, so a new instance starts with the member at 0 whatever its type
  // declares.
  SetInt32Member(hosted, kSingleLayerMember, 0);
  GC_PopRoots(g_GCHolderStack.count - roots);
  return instance;
}

// Calls a script or native method with the object as self and discards the result. A null object,
// a missing member or one that holds no method is passed over silently, so every effect callback
// is optional.
void CallMethod(TdObjectBase* object, const char* name, int32_t argc, RValue* args) {
  RValue* member = ExistingMember(object, name);
  if (!HoldsMethod(member)) return;
  RValue method, result;
  RValue_InitCopy(&method, member);  // the call may replace the member
  RValue_InitUndefined(&result);
  const int32_t roots = g_GCHolderStack.count;
  // A method may drop the last reference to its own object, so the object is rooted for the length
  // of the call.
  GC_PushRoot(object);
  Code_CallMethodValueAsSelf(object, &result, &method, argc, args);
  GC_PopRoots(g_GCHolderStack.count - roots);
  RValue_FreeIfManaged(&result);
  RValue_FreeIfManaged(&method);
}

// Calls one method without arguments on each effect in the room's list; a null room means the
// running one. It does not look at effectEnabled.
void CallLayerMethods(const char* name, CRoom* room, bool visibleOnly) {
  if (room == nullptr) room = Run_Room;
  if (room == nullptr) return;
  const std::vector<int32_t> ids = room->m_effectLayers;  // a method may change the list
  for (int32_t id : ids) {
    // Looked up afresh by id, since an earlier method may have removed the layer.
    CLayer* layer = Layer_Find(room, id);
    if (layer == nullptr || (visibleOnly && !layer->visible)) continue;
    if (TdObjectBase* hosted = EffectInstance_GetHostedObject(&layer->effect)) CallMethod(hosted, name, 0, nullptr);
  }
}

// Calls a method with the layer id as its argument while the error context names this layer and
// event. The three changed fields are restored afterwards, so the caller's event is current again.
void CallLayerEffect(const CLayer* layer, const char* name, int32_t eventType, int32_t eventNumber) {
  TdObjectBase* hosted = EffectInstance_GetHostedObject(&layer->effect);
  if (hosted == nullptr) return;
  const ErrorContext saved = g_ErrorContext;
  g_ErrorContext.objectIndex = layer->id;
  g_ErrorContext.eventType = eventType;
  g_ErrorContext.eventSubtype = eventNumber;
  RValue arg;
  RValue_InitInt32(&arg, layer->id);
  CallMethod(hosted, name, 1, &arg);
  g_ErrorContext.objectIndex = saved.objectIndex;
  g_ErrorContext.eventType = saved.eventType;
  g_ErrorContext.eventSubtype = saved.eventSubtype;
}

// Sets up the effects of every layer in every room, once until Clear resets the flag. The runner
// is made first, because creating a scripted effect needs it.
void Init() {
  if (g_effects.initialised) return;
  DropScriptRunner();
  g_effects.scriptRunner = NewScriptRunner();
  for (int32_t r = 0; r < Room_GetCount(); ++r) {
    CRoom* room = Room_Get(r);
    if (room == nullptr) continue;
    for (CLayer* layer = room->m_layers.first; layer != nullptr; layer = layer->next) {
      if (layer->effectInfo == nullptr) {
        if (!HasPrefix(layer->name, "effect_") && !HasPrefix(layer->name, "filter_")) continue;
        // A layer named "filter_blur" asks for the type "_filter_blur", which stores the type
        // before SetupLayerEffect uses it.
        GetEffectType((std::string("_") + layer->name).c_str());
      }
      SetupLayerEffect(room, layer);
    }
  }
  g_effects.initialised = true;
}

// Gives a layer its effect from its stored effect info or, without any, from its name. If no
// instance can be made, the layer and the room's list stay as they were.
void SetupLayerEffect(CRoom* room, CLayer* layer) {
  EffectInstance* instance = nullptr;
  bool singleLayer = false;
  if (const LayerEffectInfo* info = layer->effectInfo) {
    instance = CreateEffectInstance(info->effectType);
    if (instance == nullptr) return;
    singleLayer = info->layerScoped;
  } else {
    if (!HasPrefix(layer->name, "effect_") && !HasPrefix(layer->name, "filter_")) return;
    // The name route does not replace an effect the layer already holds.
    if (RValue_GetKind(&layer->effect) != kKindUndefined) return;
    instance = CreateEffectInstance((std::string("_") + layer->name).c_str());
    if (instance == nullptr) return;
  }
  RValue value;
  SetStructValue(&value, instance);
  const int32_t roots = g_GCHolderStack.count;
  // SetParamFromData may allocate arrays, so the instance is rooted for the rest of the setup.
  GC_PushRoot(instance);
  layer->SetEffect(&value);
  room->AddEffectLayer(layer->id);
  if (const LayerEffectInfo* info = layer->effectInfo)
    for (int32_t k = 0; k < info->paramCount; ++k) {
      const LayerEffectParam& p = info->params[k];
      // Stored values go over the type's defaults, which CreateEffectInstance has already applied.
      instance->SetParamFromData(p.name, p.kind, p.valueCount, p.values);
    }
  // Written last, so the layer's own scope setting wins over a stored parameter of the same name.
  if (instance->hosted != nullptr) SetInt32Member(instance->hosted, kSingleLayerMember, singleLayer ? 1 : 0);
  GC_PopRoots(g_GCHolderStack.count - roots);
}

void Step(CRoom* room) {
  if (room == nullptr) room = Run_Room;
  if (room != nullptr) {
    // A copy, because a step method may add or remove effect layers.
    const std::vector<int32_t> ids = room->m_effectLayers;
    for (int32_t id : ids) {
      CLayer* layer = Layer_Find(room, id);
      if (layer == nullptr) continue;
      // The requested switch takes hold here, before the test below, so a change made by a script
      // counts from this step on, even for hidden layers.
      layer->effectEnabled = layer->effectToBeEnabled;
      if (!layer->visible || !layer->effectEnabled) continue;
      EffectInstance* instance = EffectInstance_Of(&layer->effect);
      // One FX object may sit on several layers; the frame stamp makes it step once per frame, at
      // the first visible and enabled layer.
      if (instance == nullptr || instance->lastStepFrame == g_effects.frameCounter) continue;
      instance->lastStepFrame = g_effects.frameCounter;
      if (instance->hosted != nullptr) CallMethod(instance->hosted, "step", 0, nullptr);
    }
  }
  // The sweep: a surface released no more than one frame ago may still be taken again.
  std::vector<TempSurface>& pool = g_effects.tempSurfaces;
  for (size_t k = 0; k < pool.size();) {
    const TempSurface& t = pool[k];
    // A surface released in frame 10 is kept by the sweeps of frames 10 and 11 and freed in frame
    // 12, where the difference is 2. A record whose surface no longer exists is dropped even when
    // marked in use.
    const bool keep = (t.inUse || g_effects.frameCounter - t.lastReleaseFrame <= 1) && GR_Surface_Exists(t.surfaceId);
    if (keep) {
      ++k;
      continue;
    }
    if (GR_Surface_Exists(t.surfaceId)) GR_Surface_Free(t.surfaceId, true);
    // The last record fills the gap and k stays put, so the moved record is examined next. t
    // refers to this slot, so its id had to be used before the overwrite.
    pool[k] = pool.back();
    pool.pop_back();
  }
  ++g_effects.frameCounter;
}

// Takes the effects off the listed layers of every room, then drops the runner and frees all
// pooled surfaces, in use or not. Init can run again afterwards.
void Clear() {
  for (int32_t r = 0; r < Room_GetCount(); ++r) {
    CRoom* room = Room_Get(r);
    if (room == nullptr) continue;
    for (int32_t id : room->m_effectLayers)
      if (CLayer* layer = Layer_Find(room, id)) {
        RValue undefined;
        RValue_InitUndefined(&undefined);
        layer->SetEffect(&undefined);
      }
    // Emptied only after the loop, which is still walking this list.
    room->ClearEffectLayers();
  }
  DropScriptRunner();
  for (const TempSurface& t : g_effects.tempSurfaces)
    if (GR_Surface_Exists(t.surfaceId)) GR_Surface_Free(t.surfaceId, true);
  g_effects.tempSurfaces.clear();
  g_effects.initialised = false;
}

// Reuses a free surface only on an exact size match, and otherwise creates one and adds it to the
// pool. Each call needs a matching ReleaseTempSurface, because the sweep passes over surfaces
// marked in use.
int32_t AcquireTempSurface(int32_t width, int32_t height) {
  for (TempSurface& t : g_effects.tempSurfaces)
    if (!t.inUse && t.width == width && t.height == height && GR_Surface_Exists(t.surfaceId)) {
      t.inUse = true;
      return t.surfaceId;
    }
  TempSurface t;
  t.width = width;
  t.height = height;
  t.surfaceId = GR_Surface_Create(width, height, -1, kSurfaceRGBA8);
  t.inUse = true;
  g_effects.tempSurfaces.push_back(t);
  return t.surfaceId;
}

// Only marks the surface free and stamps the frame; Step frees it later if nobody takes it again.
// An id that is not in the pool is ignored.
void ReleaseTempSurface(int32_t surfaceId) {
  for (TempSurface& t : g_effects.tempSurfaces) {
    if (t.surfaceId != surfaceId) continue;
    if (t.inUse) {
      t.inUse = false;
      t.lastReleaseFrame = g_effects.frameCounter;
    } else {
      DebugConsole->Output("Effects: temporary surface %d released while not in use\n", surfaceId);
    }
  }
}

// A live view of the pool: acquiring a surface or running the sweep may move its records.
const std::vector<TempSurface>& TempSurfaces() { return g_effects.tempSurfaces; }
int32_t FrameCounter() { return g_effects.frameCounter; }
bool Initialised() { return g_effects.initialised; }
CInstance* ScriptRunner() { return g_effects.scriptRunner; }

}  // namespace EffectsManager
