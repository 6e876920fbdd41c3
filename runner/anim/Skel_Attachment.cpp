// Skel_Attachment: attachment sharing, region corners, world vertices and the atlas attachment loader.
#include "anim/Skel_Attachment.h"

#include <cmath>

#include "anim/Skel_Skeleton.h"

namespace {
// Counts the holders of attachments, works out where a region picture's corners lie and which part
// of the page they show, and carries vertices into world space through a bone. The loader finds an
// atlas region by name and makes attachments pointing at it. Corner offsets and texture
// coordinates are stored on the attachment, so they must be brought up to date before the
// world-vertex routines and drawing use them. World vertices are computed afresh on each call into
// the caller's buffer.
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;

// A null path falls back to the name, but an empty path is searched for as it is. The error is
// written on failure and not cleared on success, so read it only after a null result.
SkelAtlasRegion* FindRegion(SkelAtlasAttachmentLoader* loader, const char* name, const char* path) {
  const char* p = path ? path : name;
  SkelAtlasRegion* region = Skel_FindRegion(loader->atlas, p);
  if (!region) {
    loader->error = "the atlas has no region \"";
    loader->error += p ? p : "";
    loader->error += "\"";
  }
  return region;
}
// A picture attachment named name over the region of that path (the name when null).
template <class T>
T* NewOnRegion(SkelAtlasAttachmentLoader* loader, const char* name, const char* path) {
  SkelAtlasRegion* region = FindRegion(loader, name, path);
  if (!region) return nullptr;
  // Starts with a reference count of 0, so the first holder still has to retain it. The region
  // stays the atlas's, which must therefore outlive the attachment's use of it.
  T* a = Skel_New<T>();
  a->name = name ? name : "";
  a->path = region->name;
  a->region = region;
  return a;
}
}  // namespace

void Skel_RetainAttachment(SkelAttachment* attachment) {
  if (attachment) ++attachment->references;
}

// The test is <= 0 so that an attachment nobody retained is freed too: its count goes from 0 to
// -1.
void Skel_ReleaseAttachment(SkelAttachment* attachment) {
  if (attachment && --attachment->references <= 0) Skel_Delete(attachment);
}

// Counts floats, two per vertex, and not the room a stride needs. A region gives 8, yet with
// stride 4 its last pair ends 14 floats after the offset.
int Skel_WorldVertexCount(const SkelAttachment* attachment) {
  if (!attachment) return 0;
  switch (attachment->kind) {
    case SkelAttachmentKind::Region: return 8;
    case SkelAttachmentKind::Mesh: return int(static_cast<const SkelMeshAttachment*>(attachment)->vertices.size());
    case SkelAttachmentKind::BoundingBox:
      return int(static_cast<const SkelBoundingBoxAttachment*>(attachment)->vertices.size());
    case SkelAttachmentKind::Clipping:
      return int(static_cast<const SkelClippingAttachment*>(attachment)->vertices.size());
  }
  return 0;
}

void Skel_UpdateRegionOffsets(SkelRegionAttachment* a) {
  // The cropped picture's rectangle inside the original one, in units of the attachment.
  float left = -a->width / 2, bottom = -a->height / 2, right = a->width / 2, top = a->height / 2;
  if (const SkelAtlasRegion* r = a->region) {
    // Units per original pixel. With width 200 over an original of 100, a crop 60 wide at offset
    // 10 has sx 2: left is -100 + 20 = -80 and right is -80 + 120 = 40. The original sizes must
    // not be zero.
    const float sx = a->width / float(r->originalWidth), sy = a->height / float(r->originalHeight);
    left += float(r->offsetX) * sx;
    bottom += float(r->offsetY) * sy;
    right = left + float(r->width) * sx;
    top = bottom + float(r->height) * sy;
  }
  // Scaling comes before the turn, so it acts along the picture's own axes. Both are about the
  // original picture's centre, not the cropped one's, which keeps differently cropped frames
  // aligned.
  left *= a->scaleX;
  right *= a->scaleX;
  bottom *= a->scaleY;
  top *= a->scaleY;
  const float c = std::cos(a->rotation * kDegRad), s = std::sin(a->rotation * kDegRad);
  const float corners[8] = {left, bottom, left, top, right, top, right, bottom};
  for (int k = 0; k < 8; k += 2) {
    a->offsets[k] = a->x + corners[k] * c - corners[k + 1] * s;
    a->offsets[k + 1] = a->y + corners[k] * s + corners[k + 1] * c;
  }
}

void Skel_SetRegionUVs(SkelRegionAttachment* a) {
  const SkelAtlasRegion* r = a->region;
  if (!r) return;
  // Corners bottom-left, top-left, top-right, bottom-right of the picture; v grows downwards.
  if (!r->rotate) {
    // The bottom corners take v2, the larger value, because v grows downwards while the corners
    // are named with y up.
    const float uv[8] = {r->u, r->v2, r->u, r->v, r->u2, r->v, r->u2, r->v2};
    for (int k = 0; k < 8; ++k) a->uvs[k] = uv[k];
  } else {
    // Stored a quarter turn clockwise: the picture's top edge lies along the page rectangle's right.
    const float uv[8] = {r->u, r->v, r->u2, r->v, r->u2, r->v2, r->u, r->v2};
    for (int k = 0; k < 8; ++k) a->uvs[k] = uv[k];
  }
}

void Skel_UpdateMeshUVs(SkelMeshAttachment* m) {
  m->uvs.resize(m->regionUVs.size());
  const SkelAtlasRegion* r = m->region;
  for (size_t k = 0; k + 1 < m->regionUVs.size(); k += 2) {
    const float ru = m->regionUVs[k], rv = m->regionUVs[k + 1];
    if (!r) {
      m->uvs[k] = ru;
      m->uvs[k + 1] = rv;
    } else if (!r->rotate) {
      m->uvs[k] = r->u + ru * (r->u2 - r->u);
      m->uvs[k + 1] = r->v + rv * (r->v2 - r->v);
    } else {
      m->uvs[k] = r->u2 - rv * (r->u2 - r->u);
      m->uvs[k + 1] = r->v + ru * (r->v2 - r->v);
    }
  }
}

// Reads the stored offsets, not x, rotation or scale. With a and d 2, b and c 0 and worldX 10,
// worldY 0, the corner (5, 3) lands at (20, 6).
void Skel_RegionWorldVertices(const SkelRegionAttachment* a, const SkelBone& bone, float* out, int offset, int stride) {
  for (int k = 0; k < 4; ++k) {
    const float x = a->offsets[2 * k], y = a->offsets[2 * k + 1];
    float* o = out + offset + k * stride;
    o[0] = bone.a * x + bone.b * y + bone.worldX;
    o[1] = bone.c * x + bone.d * y + bone.worldY;
  }
}

// The kind picks the cast, so it must match the real type, as the constructors ensure. Apart from
// regions, the kinds differ just in which vector holds their x, y pairs.
void Skel_VertexWorldVertices(const SkelAttachment* a, const SkelBone& bone, float* out, int offset, int stride) {
  const SkelVector<float>* v = nullptr;
  switch (a->kind) {
    case SkelAttachmentKind::Region:
      Skel_RegionWorldVertices(static_cast<const SkelRegionAttachment*>(a), bone, out, offset, stride);
      return;
    case SkelAttachmentKind::Mesh: v = &static_cast<const SkelMeshAttachment*>(a)->vertices; break;
    case SkelAttachmentKind::BoundingBox: v = &static_cast<const SkelBoundingBoxAttachment*>(a)->vertices; break;
    case SkelAttachmentKind::Clipping: v = &static_cast<const SkelClippingAttachment*>(a)->vertices; break;
  }
  const size_t n = v->size() / 2;
  const float* in = v->data();
  for (size_t k = 0; k < n; ++k) {
    const float x = in[2 * k], y = in[2 * k + 1];
    float* o = out + offset + k * size_t(stride);
    o[0] = bone.a * x + bone.b * y + bone.worldX;
    o[1] = bone.c * x + bone.d * y + bone.worldY;
  }
}

SkelAtlasAttachmentLoader* Skel_NewAttachmentLoader(const SkelAtlas* atlas) {
  SkelAtlasAttachmentLoader* l = Skel_New<SkelAtlasAttachmentLoader>();
  l->atlas = atlas;
  return l;
}

// Frees the loader alone; attachments it made point at the atlas's regions and not at the loader.
void Skel_DisposeAttachmentLoader(SkelAtlasAttachmentLoader* loader) { Skel_Delete(loader); }

SkelRegionAttachment* Skel_NewRegionAttachment(SkelAtlasAttachmentLoader* loader, const char* name, const char* path) {
  SkelRegionAttachment* a = NewOnRegion<SkelRegionAttachment>(loader, name, path);
  if (!a) return nullptr;
  // Takes the uncropped size, so one unit equals one original pixel and the offsets step below
  // scales by 1. It must run before that step, which reads width and height.
  a->width = float(a->region->originalWidth);
  a->height = float(a->region->originalHeight);
  Skel_SetRegionUVs(a);
  Skel_UpdateRegionOffsets(a);
  return a;
}

// The mesh comes without vertices, triangles or coordinates. The caller fills them in and then
// calls Skel_UpdateMeshUVs; until then uvs is empty.
SkelMeshAttachment* Skel_NewMeshAttachment(SkelAtlasAttachmentLoader* loader, const char* name, const char* path) {
  return NewOnRegion<SkelMeshAttachment>(loader, name, path);
}
