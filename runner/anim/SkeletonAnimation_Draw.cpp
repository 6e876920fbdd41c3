// SkeletonAnimation_Draw: posed skeletons turned into textured triangle lists for the vertex
// builder, their bounds drawn as lines, and the slot search under a point.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "anim/SkeletonAnimation_Class.h"
#include "anim/SkeletonAnimation_Instance.h"
#include "anim/Skel_AnimationState.h"
#include "anim/Skel_Attachment.h"
#include "anim/Skel_Bounds.h"
#include "anim/Skel_Clipper.h"
#include "anim/Skel_Skeleton.h"
#include "core/Code_Error.h"
#include "core/Value.h"
#include "data/Support.h"
#include "draw/Draw_Primitives.h"
#include "draw/Sprite_Class.h"
#include "draw/Sprite_Draw.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Graphics_Texture.h"
#include "gfx/Shader.h"
#include "gfx/VertexBuilderM.h"
#include "library/DS_Handles.h"
#include "library/DS_List.h"
#include "objects/Instance_Class.h"

// DrawSkeleton reads this in three places: to save the blend states, to set them for each slot,
// and to restore them. It must keep its value during a call, or states would be restored that were
// never saved. While it is off, slots draw with whatever blending is already set.
bool g_SkeletonBlendModes = false;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Two triangles that share the edge between corners 0 and 2. The same order is held twice: this
// table picks corners already turned, while kQuadTriangles is the index list handed to the clipper
// and, by its address, the mark of an unclipped quad.
constexpr int32_t kQuadCorners[6] = {0, 1, 2, 2, 3, 0};
constexpr uint32_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

struct TexturedVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// The format constant doubles as the vertex size in bytes: two floats, a colour and three floats
// make 24. A field added to the struct without a matching format stops the build here.
static_assert(sizeof(TexturedVertex) == kVertexFormatTextured);

// The scratch buffer, 128-byte aligned, counted in x, y pairs; null when it cannot grow.
float* g_scratch = nullptr;
// Goes back to 0 when an allocation fails, so the next request tries again instead of trusting a
// null buffer.
uint32_t g_scratchPairs = 0;

// Tint-black cache: the shader last seen, its uniform (-1 when it has none), the value last sent.
const ShaderEntry* g_tintShader = nullptr;
int32_t g_tintUniform = -1;
// Kept between calls, so a skeleton with the same dark colour and alpha under the same shader
// sends nothing.
float g_tintSent[4] = {0, 0, 0, 0};

struct BlendFactors {
  uint32_t source, destination;
};
// Gives the factors by which the new and the existing colour are multiplied before they are added.
// For Screen, 0.5 drawn over 0.5 gives 0.5 * 1 + 0.5 * (1 - 0.5) = 0.75. Modes not listed blend by
// source alpha.
BlendFactors FactorsOf(SkelBlendMode mode) {
  switch (mode) {
    case SkelBlendMode::Additive: return {kBlendSrcAlpha, kBlendOne};
    case SkelBlendMode::Multiply: return {kBlendDestColour, kBlendInvSrcAlpha};
    case SkelBlendMode::Screen: return {kBlendOne, kBlendInvSrcColour};
    default: return {kBlendSrcAlpha, kBlendInvSrcAlpha};
  }
}

// Truncates rather than rounds, so 0.5 becomes 127. The step through a signed 64-bit integer keeps
// negative values defined, and the mask stops a channel from spilling into its neighbours in the
// packed colour.
uint32_t Channel(float v) { return uint32_t(int64_t(v * 255.0f)) & 0xFF; }

// The texture object of an attachment's atlas page; null when the page has none ready.
GRTexture* PageTexture(const SkelAtlasRegion* region) {
  if (region == nullptr || region->page == nullptr) return nullptr;
  const auto* page = static_cast<const SkeletonPageTexture*>(region->page->rendererObject);
  if (page == nullptr) return nullptr;
  // A frame entry takes precedence, and its texture page is read at each lookup rather than
  // remembered. The page's own texture id serves when there is no entry, and -1 there means no
  // texture.
  const int32_t id = page->entry != nullptr ? page->entry->tp : page->textureId;
  if (id < 0) return nullptr;
  TextureEntry* entry = GR_Texture_Get(id);
  return entry != nullptr ? entry->object : nullptr;
}

// The temporary record of a draw call, of the sprite's own data.
std::unique_ptr<CSkeletonInstance> TemporaryRecord(const CSkeletonSprite* sprite) {
  return std::make_unique<CSkeletonInstance>(sprite);
}

// Track 0 set to the animation (the first when null), looping, by the zero-mix rule without the
// small step, its frame reset; the skin (the default when null) unless it is shown.
void SetUpTemporary(CSkeletonInstance* record, const char* animation, const char* skin) {
  if (record->state != nullptr && record->data != nullptr) {
    // An unknown name gives null here, as does data without animations. The record then keeps the
    // track it already has.
    SkelAnimation* a = animation != nullptr ? Skel_FindAnimation(record->data, animation)
                       : record->data->animations.empty() ? nullptr
                                                          : record->data->animations[0];
    if (a != nullptr) {
      const SkelTrackEntry* current = Skel_GetCurrent(record->state, 0);
      // With a mix time of zero the track is emptied first, so the new animation follows an empty
      // one and not the old one.
      if (current != nullptr && Skel_GetMix(record->stateData, current->animation, a) == 0)
        Skel_SetEmptyAnimation(record->state, 0, 0);
      Skel_SetAnimation(record->state, 0, a, true);
      record->currentAnimation = a;
      record->lastFrame = 0;
      // The track was changed directly through the kit, so the record has to be told that its pose
      // is out of date.
      record->dirty = true;
    }
  }
  record->ReleaseSkin();
  record->SetSkinByName(skin);
}

}  // namespace

// The contents do not survive growth: the old block is freed before the new one is allocated, and
// every pointer handed out earlier becomes invalid. Callers therefore finish with one attachment's
// vertices before asking for the next, and must check for null.
float* Skeleton_GetScratchVertices(int32_t count) {
  const uint32_t want = count > 0 ? uint32_t(count) : 1u;
  if (want > g_scratchPairs) {
    const uint32_t pairs = Support_NextPowerOfTwo(want);
    std::free(g_scratch);
    // aligned_alloc expects a size that is a multiple of the alignment, hence the rounding. A
    // request for 3 pairs grows to 4, which is 32 bytes and becomes 128; a request for 100 grows
    // to 128 pairs, which is 1024 bytes already.
    g_scratch = static_cast<float*>(std::aligned_alloc(128, (size_t(pairs) * 2 * sizeof(float) + 127) & ~size_t(127)));
    g_scratchPairs = g_scratch != nullptr ? pairs : 0;
  }
  return g_scratch;
}

// ---- entry points ----

void CSkeletonSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                           float alpha, const CSprite* sprite) {
  Skel_SetYDown(true);
  CInstance* instance = g_DrawingInstance;
  CSkeletonInstance* record = instance != nullptr ? instance->GetSkeletonInstance() : nullptr;
  // Without a record to pose, the call goes on to DrawAnimation with no instance, which builds a
  // temporary one with the first animation and the default skin.
  if (record == nullptr) {
    DrawAnimation(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr, sprite);
    return;
  }
  if (record->skeleton == nullptr) return;
  record->UpdatePose(frame, x, y, xscale, yscale, angle, instance, nullptr);
  // The pivot is the skeleton's own position after posing, not the x and y passed in.
  DrawSkeleton(record->skeleton, colour, alpha, angle, record->skeleton->x, record->skeleton->y);
  if (record->drawCollision) DrawBounds(record->bounds);
}

// Draws through the instance's own record when it has one, so the animation, skin and pose set
// here stay on that instance afterwards. Otherwise a temporary record is used and dropped on
// return.
void CSkeletonSprite::DrawAnimation(const char* animation, const char* skin, float frame, float x, float y,
                                    float xscale, float yscale, float angle, uint32_t colour, float alpha,
                                    CInstance* instance, const CSprite* sprite) {
  Skel_SetYDown(true);
  CSkeletonInstance* record = instance != nullptr ? instance->GetSkeletonInstance() : nullptr;
  std::unique_ptr<CSkeletonInstance> temporary;
  if (record == nullptr) {
    temporary = TemporaryRecord(this);
    record = temporary.get();
  }
  if (record->skeleton == nullptr) return;
  const SkelAnimation* before = record->currentAnimation;
  if (animation != nullptr) {
    // Set only when the name differs, so drawing the same animation again does not set it anew on
    // the track. The skin below is treated the same way.
    if (std::strcmp(record->GetTrackAnimationName(0), animation) != 0) record->SetAnimation(animation, true, nullptr);
  } else {
    record->SetAnimation(nullptr, true, nullptr);
  }
  if (skin != nullptr) {
    if (std::strcmp(record->GetSkinName(), skin) != 0) record->SetSkinByName(skin);
  } else {
    record->SetSkinByName(nullptr);
  }
  // A changed animation must force a new pose even if the frame and the placement are the same as
  // last time.
  if (record->currentAnimation != before) record->dirty = true;
  record->UpdatePose(frame, x, y, xscale, yscale, angle, nullptr, sprite);
  if (record->skeleton != nullptr) DrawSkeleton(record->skeleton, colour, alpha, angle, x, y);
}

// Turns a time into a frame at the sprite's rate and poses a temporary record there, so no
// instance is affected.
void CSkeletonSprite::DrawTime(const char* animation, const char* skin, float time, float x, float y, float xscale,
                               float yscale, float angle, uint32_t colour, float alpha, const CSprite* sprite) {
  Skel_SetYDown(true);
  std::unique_ptr<CSkeletonInstance> record = TemporaryRecord(this);
  if (record->skeleton == nullptr) return;
  SetUpTemporary(record.get(), animation, skin);
  float frame = 0;
  const SkelTrackEntry* entry = record->state != nullptr ? Skel_GetCurrent(record->state, 0) : nullptr;
  // The duration is a divisor below; an animation of no length is drawn at frame 0.
  if (entry != nullptr && entry->animation->duration > 0) {
    const double length = entry->animation->duration * Skeleton_SpriteRate(sprite);
    // The duration cancels out, leaving time * rate rounded to the nearest frame: 0.5 seconds at a
    // rate of 30 gives 7.5 / 0.5 = frame 15, whatever the length.
    frame = float(std::floor(double(time) / entry->animation->duration * length + 0.5));
  }
  record->UpdatePose(frame, x, y, xscale, yscale, angle, nullptr, sprite);
  DrawSkeleton(record->skeleton, colour, alpha, angle, x, y);
}

void CSkeletonSprite::DrawInstance(const CSkeletonInstance* source, const char* animation, const char* skin,
                                   float frame, float x, float y, float xscale, float yscale, float angle,
                                   uint32_t colour, float alpha, const CSprite* sprite) {
  Skel_SetYDown(true);
  // Made without a sprite because CopyFrom fills it from the source. Changes of animation, skin
  // and attachments then stay on the copy.
  auto copy = std::make_unique<CSkeletonInstance>(nullptr);
  copy->CopyFrom(source);
  if (copy->skeleton == nullptr) return;
  copy->SetAnimation(animation, true, nullptr);
  copy->ReleaseSkin();
  copy->SetSkinByName(skin);
  copy->UpdatePose(frame, x, y, xscale, yscale, angle, nullptr, sprite);
  if (source->skeleton != nullptr) {
    // Runs after the pose, so these choices are the last ones made before the triangles are built.
    // A slot that is empty in the source is emptied in the copy, and one showing a custom
    // attachment gets it by name. Slots with ordinary attachments keep what the copy's own
    // animation and skin gave them.
    for (const SkelSlot& slot : source->skeleton->slots) {
      const char* slotName = slot.data->name.c_str();
      if (slot.attachment == nullptr) {
        copy->SetSlotAttachment(slotName, nullptr, false);
      } else if (copy->FindCustomAttachment(slot.attachment->name.c_str()) != nullptr) {
        copy->SetSlotAttachment(slotName, slot.attachment->name.c_str(), true);
      }
    }
  }
  DrawSkeleton(copy->skeleton, colour, alpha, angle, copy->skeleton->x, copy->skeleton->y);
}

void CSkeletonSprite::DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale,
                                    float angle, uint32_t, const CSprite* sprite) {
  Skel_SetYDown(true);
  std::unique_ptr<CSkeletonInstance> record = TemporaryRecord(this);
  if (record->skeleton == nullptr) return;
  // Only the animation matters to the caller here, so the default skin is used; it can still
  // decide which bounding boxes the slots carry.
  SetUpTemporary(record.get(), animation, nullptr);
  record->UpdatePose(frame, x, y, xscale, yscale, angle, nullptr, sprite);
  DrawBounds(record->bounds);
}

// ---- triangles ----

void CSkeletonSprite::DrawSkeleton(SkelSkeleton* skeleton, uint32_t colour, float alpha, float angle, float ox,
                                   float oy) {
  if (skeleton == nullptr) return;
  RenderStateManager& states = g_RenderStateManager;
  uint32_t saved[4] = {};
  constexpr int32_t kBlendStates[4] = {kRsSrcBlend, kRsDestBlend, kRsSrcBlendAlpha, kRsDestBlendAlpha};
  if (g_SkeletonBlendModes)
    for (int32_t k = 0; k < 4; ++k) saved[k] = states.GetRenderState(uint32_t(kBlendStates[k]));
  // Red is the lowest byte: 0xFF8000 gives red 0, green 128 / 255 and blue 1.
  const float tintR = float(colour & 0xFF) / 255.0f, tintG = float((colour >> 8) & 0xFF) / 255.0f,
              tintB = float((colour >> 16) & 0xFF) / 255.0f;
  const ShaderEntry* shader = Shader_Current();
  bool shaderChanged = false;
  if (shader != g_tintShader) {
    g_tintShader = shader;
    // The uniform is looked up once per change of shader rather than once per slot. With no
    // shader, or one that does not declare it, the index is -1 and the tint step is skipped.
    g_tintUniform = shader != nullptr ? Shader_GetUniformIndex(shader, kSkeletonTintBlackUniform) : -1;
    shaderChanged = true;
  }
  // Negated because y grows downwards: at 90 degrees c is 0 and s is -1, so a point one unit right
  // of the pivot moves to one unit above it.
  const double a = -double(angle) * kPi / 180.0;
  const float c = float(std::cos(a)), s = float(std::sin(a));
  const float z = GR_GetCurrentDepth();
  // The texture of the page last looked up: slots mostly share their pages.
  const SkelAtlasPage* lastPage = nullptr;
  GRTexture* lastTexture = nullptr;

  for (SkelSlot* slot : skeleton->drawOrder) {
    SkelAttachment* attachment = slot->attachment;
    if (attachment == nullptr) {
      // An empty slot draws nothing, but it may be the one at which the active clip ends, so the
      // clipper has to hear of it.
      if (clipper != nullptr) Skel_ClipEndSlot(clipper, *slot);
      continue;
    }
    if (g_SkeletonBlendModes) {
      const BlendFactors f = FactorsOf(slot->data->blendMode);
      states.SetRenderState(kRsSrcBlend, f.source);
      states.SetRenderState(kRsSrcBlendAlpha, f.source);
      states.SetRenderState(kRsDestBlend, f.destination);
      states.SetRenderState(kRsDestBlendAlpha, f.destination);
    }
    // White unless a region or a mesh brings its own colour; the other kinds draw no triangles.
    float ar = 1, ag = 1, ab = 1, aa = 1;
    if (attachment->kind == SkelAttachmentKind::Region) {
      const auto* r = static_cast<const SkelRegionAttachment*>(attachment);
      ar = r->r, ag = r->g, ab = r->b, aa = r->a;
    } else if (attachment->kind == SkelAttachmentKind::Mesh) {
      const auto* m = static_cast<const SkelMeshAttachment*>(attachment);
      ar = m->r, ag = m->g, ab = m->b, aa = m->a;
    }
    // Skeleton, slot, attachment and call colours are multiplied channel by channel, then packed
    // with red in the lowest byte and alpha in the highest.
    const uint32_t packed = Channel(skeleton->r * slot->r * ar * tintR) | Channel(skeleton->g * slot->g * ag * tintG) << 8 |
                            Channel(skeleton->b * slot->b * ab * tintB) << 16 |
                            Channel(skeleton->a * slot->a * aa * alpha) << 24;
    if (shader != nullptr && g_tintUniform >= 0) {
      // A slot without a dark colour sends black, so the value of an earlier slot does not carry
      // over. The fourth value is the call's alpha, not the slot's.
      const float dark[4] = {slot->hasDarkColour ? slot->darkR * tintR : 0.0f,
                             slot->hasDarkColour ? slot->darkG * tintG : 0.0f,
                             slot->hasDarkColour ? slot->darkB * tintB : 0.0f, alpha};
      // A newly seen shader always gets the value, since what was last sent went to a different
      // one.
      if (shaderChanged || std::memcmp(dark, g_tintSent, sizeof dark) != 0) {
        // Triangles already queued belong to the previous value, so they must go out before the
        // uniform changes.
        VertexBuilder_Flush();
        Shader_SetUniformFArray(g_tintUniform, 4, dark);
        std::memcpy(g_tintSent, dark, sizeof dark);
        shaderChanged = false;
      }
    }
    const float* positions = nullptr;
    const float* uvs = nullptr;
    const uint32_t* triangles = nullptr;
    int32_t vertexFloats = 0, triangleCount = 0;
    const SkelAtlasRegion* region = nullptr;
    switch (attachment->kind) {
      case SkelAttachmentKind::Region: {
        const auto* r = static_cast<const SkelRegionAttachment*>(attachment);
        float* scratch = Skeleton_GetScratchVertices(4);
        // Leaves positions null, which skips the drawing below but still lets the clipper see the
        // end of the slot.
        if (scratch == nullptr) break;
        Skel_RegionWorldVertices(r, *slot->bone, scratch, 0, 2);
        positions = scratch, uvs = r->uvs, triangles = kQuadTriangles;
        vertexFloats = 8, triangleCount = 6;
        region = r->region;
        break;
      }
      case SkelAttachmentKind::Mesh: {
        const auto* m = static_cast<const SkelMeshAttachment*>(attachment);
        // Counts floats, not vertices, so the scratch buffer is asked for half as many pairs.
        vertexFloats = Skel_WorldVertexCount(m);
        float* scratch = Skeleton_GetScratchVertices(vertexFloats / 2);
        if (scratch == nullptr) break;
        Skel_VertexWorldVertices(m, *slot->bone, scratch, 0, 2);
        positions = scratch, uvs = m->uvs.data(), triangles = m->triangles.data();
        triangleCount = int32_t(m->triangles.size());
        region = m->region;
        break;
      }
      case SkelAttachmentKind::Clipping:
        // Created at the first clipping attachment and kept in the sprite record for later draws.
        // Sprites that never clip have none, which is why the other uses check for null.
        if (clipper == nullptr) clipper = Skel_NewClipper();
        if (clipper != nullptr) Skel_ClipStart(clipper, *slot, static_cast<SkelClippingAttachment*>(attachment));
        // Jumps past the end-of-slot call at the bottom of the loop, so the slot that starts a
        // clip is not also offered as its end.
        continue;
      default:
        break;
    }
    GRTexture* texture = nullptr;
    // A null texture is remembered too, so a page that is not ready is not looked up again for
    // each slot that follows on it.
    if (region != nullptr && region->page == lastPage) {
      texture = lastTexture;
    } else {
      texture = PageTexture(region);
      lastPage = region != nullptr ? region->page : nullptr;
      lastTexture = texture;
    }
    if (texture != nullptr && positions != nullptr) {
      if (clipper != nullptr && Skel_IsClipping(clipper)) {
        // From here on the positions, coordinates and indices are the clipper's own arrays, valid
        // until it clips again. A slot clipped away completely comes back with no indices and is
        // skipped below.
        Skel_ClipTriangles(clipper, positions, vertexFloats, triangles, triangleCount, uvs, 2);
        positions = clipper->clippedVertices.data();
        uvs = clipper->clippedUVs.data();
        triangles = clipper->clippedTriangles.data();
        vertexFloats = int32_t(clipper->clippedVertices.size());
        triangleCount = int32_t(clipper->clippedTriangles.size());
      }
      // Despite its name triangleCount counts indices, three to a triangle, which is also the
      // number of vertices to allocate: a quad takes 6.
      if (triangleCount > 0) {
        auto* out = static_cast<TexturedVertex*>(
            VertexBuilder_AllocVerts(kPrTriangleList, texture, kVertexFormatTextured, triangleCount));
        // Compares the address and not the contents. After clipping the indices are the clipper's,
        // so a clipped region takes the general path, where it may have any number of corners.
        if (out != nullptr && triangles == kQuadTriangles) {
          // A region's quad: its four corners turned once each.
          float x[4], y[4];
          for (int32_t i = 0; i < 4; ++i) {
            const float px = positions[2 * i] - ox, py = positions[2 * i + 1] - oy;
            x[i] = ox + px * c - py * s;
            y[i] = oy + px * s + py * c;
          }
          for (int32_t k = 0; k < 6; ++k) {
            const int32_t i = kQuadCorners[k];
            out[k] = TexturedVertex{uvs[2 * i], uvs[2 * i + 1], packed, x[i], y[i], z};
          }
        } else if (out != nullptr) {
          for (int32_t k = 0; k < triangleCount; ++k) {
            const uint32_t i = triangles[k];
            const float px = positions[2 * i] - ox, py = positions[2 * i + 1] - oy;
            out[k] = TexturedVertex{uvs[2 * i], uvs[2 * i + 1], packed, ox + px * c - py * s, oy + px * s + py * c, z};
          }
        }
      }
    }
    if (clipper != nullptr) Skel_ClipEndSlot(clipper, *slot);
  }
  // Closes a clip whose end slot never came up, so that it cannot reach into the next skeleton
  // drawn with this clipper.
  if (clipper != nullptr) Skel_ClipEnd(clipper);
  if (g_SkeletonBlendModes)
    for (int32_t k = 0; k < 4; ++k) states.SetRenderState(kBlendStates[k], saved[k]);
}

// ---- bounds ----

void CSkeletonSprite::DrawBounds(const SkelBounds* bounds) {
  if (bounds == nullptr) return;
  const float x0 = bounds->minX, y0 = bounds->minY, x1 = bounds->maxX, y1 = bounds->maxY;
  DrawBoundsLine(x0, y0, x0, y1);
  DrawBoundsLine(x0, y1, x1, y1);
  DrawBoundsLine(x1, y1, x1, y0);
  DrawBoundsLine(x1, y0, x0, y0);
  for (int32_t p = 0; p < bounds->count; ++p) {
    const SkelVector<float>& v = bounds->polygons[size_t(p)].vertices;
    const size_t n = v.size() / 2;
    for (size_t k = 0; k < n; ++k) {
      const size_t next = (k + 1) % n;
      DrawBoundsLine(v[2 * k], v[2 * k + 1], v[2 * next], v[2 * next + 1]);
    }
  }
}

// With a shader set the line is built by hand in the textured vertex format on the white texture,
// so the shader receives the same vertex layout as for the skeleton itself. Without one the
// ordinary line routine is enough.
void CSkeletonSprite::DrawBoundsLine(float x1, float y1, float x2, float y2) {
  if (Shader_Current() == nullptr) {
    Draw_Line(x1, y1, x2, y2);
    return;
  }
  if (GR_WhiteTexture == nullptr) return;
  auto* out = static_cast<TexturedVertex*>(VertexBuilder_AllocVerts(kPrLineList, GR_WhiteTexture, kVertexFormatTextured, 2));
  if (out == nullptr) return;
  // The drawing colour supplies the low three bytes and the drawing alpha the top one.
  const uint32_t colour = (Draw_GetColour() & 0xFFFFFF) | Draw_GetAlphaByte() << 24;
  const float z = GR_GetCurrentDepth();
  out[0] = TexturedVertex{0, 0, colour, x1, y1, z};
  out[1] = TexturedVertex{0, 0, colour, x2, y2, z};
}

// ---- the slot search ----

namespace {

// e(a, b) of the point against the edge from a to b.
float Edge(const float* a, const float* b, float px, float py) {
  // The sign tells the side. For the edge from (0, 0) to (10, 0), the point (5, 5) gives 0 * 5 -
  // 10 * 5 = -50, the point (5, -5) gives 50, and a point on the line gives 0.
  return (b[1] - a[1]) * (px - a[0]) - (b[0] - a[0]) * (py - a[1]);
}

bool RegionHit(const float* v, float px, float py) {
  const float *A = v, *B = v + 2, *C = v + 4, *D = v + 6;
  // The comparisons are strict, so a point exactly on an edge is not a hit.
  return Edge(A, B, px, py) < 0 && Edge(C, D, px, py) < 0 && Edge(B, C, px, py) < 0 && Edge(D, A, px, py) < 0;
}

bool MeshHit(const float* v, const SkelVector<uint32_t>& triangles, float px, float py) {
  // Takes the indices three at a time; the t + 2 bound leaves out an incomplete group at the end.
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const float *a = v + 2 * triangles[t], *b = v + 2 * triangles[t + 1], *c = v + 2 * triangles[t + 2];
    if (Edge(a, b, px, py) < 0 && Edge(b, c, px, py) < 0 && Edge(c, a, px, py) < 0) return true;
  }
  return false;
}

// Every edge, the closing one included, on one side: the polygon may be wound either way.
bool PolygonHit(const float* v, int32_t n, float px, float py) {
  if (n < 2) return false;
  // Both start as true and each edge can only clear them. A point on an edge gives 0 and clears
  // both, so the border does not count.
  bool positive = true, negative = true;
  for (int32_t k = 0; k < n; ++k) {
    const float e = Edge(v + 2 * k, v + 2 * ((k + 1) % n), px, py);
    positive = positive && e > 0;
    negative = negative && e < 0;
  }
  return positive || negative;
}

}  // namespace

// Empties the list, poses the record, tests the slots in draw order and writes the names of those
// hit. The list lock is held only at the start and at the end, not during the posing and the
// tests.
void CSkeletonSprite::FindSlotsAtPoint(CInstance* instance, const char* animation, const char* skin, float frame,
                                       float x, float y, float xscale, float yscale, float angle, float px, float py,
                                       int32_t list) {
  CDS_List* out = nullptr;
  {
    DsLock lock;
    out = DsList_Get(list);
    if (out == nullptr) return;
    // Cleared before any test, so the list is empty when nothing is hit or there is no skeleton to
    // search.
    out->Clear();
  }
  Skel_SetYDown(true);
  CSkeletonInstance* record = instance != nullptr ? instance->GetSkeletonInstance() : nullptr;
  std::unique_ptr<CSkeletonInstance> temporary;
  if (record != nullptr) {
    // On an instance's record a null name leaves its animation or skin as it is, while a given
    // name changes the instance lastingly. A temporary record is handed the names as they are,
    // null included.
    if (animation != nullptr) record->SetAnimation(animation, true, nullptr);
    if (skin != nullptr) record->SetSkinByName(skin);
  } else {
    temporary = TemporaryRecord(this);
    record = temporary.get();
    record->SetAnimation(animation, true, nullptr);
    record->SetSkinByName(skin);
  }
  if (record->skeleton == nullptr) return;
  record->UpdatePose(frame, x, y, xscale, yscale, angle, instance, nullptr);
  SkelSkeleton* skeleton = record->skeleton;
  std::vector<const char*> hits;
  for (SkelSlot* slot : skeleton->drawOrder) {
    const SkelAttachment* attachment = slot->attachment;
    if (attachment == nullptr) continue;
    bool hit = false;
    switch (attachment->kind) {
      case SkelAttachmentKind::Region: {
        // The scratch buffer is reused by each slot, so the hit is decided before the next slot
        // asks for it.
        float* v = Skeleton_GetScratchVertices(4);
        if (v == nullptr) break;
        Skel_RegionWorldVertices(static_cast<const SkelRegionAttachment*>(attachment), *slot->bone, v, 0, 2);
        hit = RegionHit(v, px, py);
        break;
      }
      case SkelAttachmentKind::Mesh: {
        const auto* m = static_cast<const SkelMeshAttachment*>(attachment);
        const int32_t n = Skel_WorldVertexCount(m);
        float* v = Skeleton_GetScratchVertices(n / 2);
        if (v == nullptr) break;
        Skel_VertexWorldVertices(m, *slot->bone, v, 0, 2);
        hit = MeshHit(v, m->triangles, px, py);
        break;
      }
      case SkelAttachmentKind::BoundingBox: {
        const int32_t n = Skel_WorldVertexCount(attachment);
        float* v = Skeleton_GetScratchVertices(n / 2);
        if (v == nullptr) break;
        Skel_VertexWorldVertices(attachment, *slot->bone, v, 0, 2);
        hit = PolygonHit(v, n / 2, px, py);
        break;
      }
      default:
        break;
    }
    // Keeps a pointer to the name in the slot's data, which is read again when the list is filled
    // below.
    if (hit) hits.push_back(slot->data->name.c_str());
  }
  DsLock lock;
  // The lock was released in between, so the list may have been destroyed or its id given to
  // another. It is written to only if the id still leads to the same object.
  if (DsList_Find(list) != out) return;
  // Slots drawn later lie on top, so the hits are written backwards: body then arm in draw order
  // becomes arm, body. The test comes before the decrement, which lets the unsigned counter stop
  // at 0.
  for (size_t k = hits.size(); k-- > 0;) {
    RValue name;
    Code_InitString(&name, hits[k]);
    out->Add(&name);
    RValue_Free(&name);
  }
}
