// Skel_Attachment: what a slot shows: region pictures, meshes, bounding boxes and clipping
// polygons, their world vertices, and the loader that makes region attachments from an atlas.
//
// Attachments are shared by the skins that hold them and counted: Skel_RetainAttachment for every
// holder, Skel_ReleaseAttachment when it lets go; the last release frees the attachment.
#pragma once
#include <cstdint>

#include "anim/Skel_Atlas.h"
#include "anim/Skel_Hooks.h"

struct SkelBone;

enum class SkelAttachmentKind { Region, Mesh, BoundingBox, Clipping };

struct SkelAttachment {
  SkelAttachmentKind kind;
  SkelString name;
  int references = 0;
  explicit SkelAttachment(SkelAttachmentKind k) : kind(k) {}
  virtual ~SkelAttachment() = default;
};

// A picture of an atlas region placed in its bone's space: centred on x, y, turned by rotation
// degrees (counter-clockwise with y up), width x height units before scaleX, scaleY.
struct SkelRegionAttachment final : SkelAttachment {
  SkelRegionAttachment() : SkelAttachment(SkelAttachmentKind::Region) {}
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
  float r = 1, g = 1, b = 1, a = 1;
  SkelAtlasRegion* region = nullptr;  // not owned
  SkelString path;                    // the region's name in the atlas
  // The four corners in bone space, (x, y) pairs in the order bottom-left, top-left, top-right,
  // bottom-right (y up); recomputed by Skel_UpdateRegionOffsets after any field above changed.
  float offsets[8] = {};
  // Texture coordinates of those corners.
  float uvs[8] = {};
};

// A textured triangle mesh in its bone's space. regionUVs run 0..1 over the region; uvs over the page.
struct SkelMeshAttachment final : SkelAttachment {
  SkelMeshAttachment() : SkelAttachment(SkelAttachmentKind::Mesh) {}
  SkelVector<float> vertices;   // x, y pairs
  SkelVector<float> regionUVs;  // u, v pairs, one per vertex
  SkelVector<float> uvs;        // u, v pairs on the page (Skel_UpdateMeshUVs)
  SkelVector<uint32_t> triangles;
  float r = 1, g = 1, b = 1, a = 1;
  SkelAtlasRegion* region = nullptr;
  SkelString path;
};

// A polygon in its bone's space, for hit tests (Skel_Bounds).
struct SkelBoundingBoxAttachment final : SkelAttachment {
  SkelBoundingBoxAttachment() : SkelAttachment(SkelAttachmentKind::BoundingBox) {}
  SkelVector<float> vertices;  // x, y pairs
};

// A convex polygon in its bone's space that clips the slots drawn after it up to endSlot.
struct SkelClippingAttachment final : SkelAttachment {
  SkelClippingAttachment() : SkelAttachment(SkelAttachmentKind::Clipping) {}
  SkelVector<float> vertices;  // x, y pairs, convex
  int endSlot = -1;            // index of the last slot clipped; -1: to the end of the draw order
};

void Skel_RetainAttachment(SkelAttachment* attachment);
void Skel_ReleaseAttachment(SkelAttachment* attachment);

// Number of floats the world-vertex routines write for the attachment (0 for other kinds).
int Skel_WorldVertexCount(const SkelAttachment* attachment);
// Writes the attachment's vertices through bone's world transform: x, y pairs at out[offset],
// out[offset + stride], ... (stride in floats, at least 2). Regions write their 4 corners.
void Skel_RegionWorldVertices(const SkelRegionAttachment* attachment, const SkelBone& bone, float* out, int offset,
                              int stride);
void Skel_VertexWorldVertices(const SkelAttachment* attachment, const SkelBone& bone, float* out, int offset,
                              int stride);

void Skel_UpdateRegionOffsets(SkelRegionAttachment* attachment);
void Skel_SetRegionUVs(SkelRegionAttachment* attachment);
void Skel_UpdateMeshUVs(SkelMeshAttachment* attachment);

// Makes region and mesh attachments whose pictures are regions of one atlas (found by path).
struct SkelAtlasAttachmentLoader {
  const SkelAtlas* atlas = nullptr;
  SkelString error;  // why the last call gave nothing
};
SkelAtlasAttachmentLoader* Skel_NewAttachmentLoader(const SkelAtlas* atlas);
void Skel_DisposeAttachmentLoader(SkelAtlasAttachmentLoader* loader);
// A region attachment of that name showing the region of that path (the name when null), its
// size the region's, unplaced (offsets computed); null when the atlas has no such region.
SkelRegionAttachment* Skel_NewRegionAttachment(SkelAtlasAttachmentLoader* loader, const char* name, const char* path);
SkelMeshAttachment* Skel_NewMeshAttachment(SkelAtlasAttachmentLoader* loader, const char* name, const char* path);
