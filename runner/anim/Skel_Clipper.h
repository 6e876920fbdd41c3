// Skel_Clipper: clipping of the triangles drawn for a range of slots against a clipping
// attachment's convex polygon.
//
// A draw walks the draw order: a slot showing a clipping attachment starts clipping
// (Skel_ClipStart); every slot then ends the range when it is the attachment's end slot
// (Skel_ClipEndSlot); Skel_ClipEnd ends it after the last slot. While clipping, triangles go
// through Skel_ClipTriangles and the draw uses its output instead.
#pragma once
#include <cstdint>

#include "anim/Skel_Attachment.h"
#include "anim/Skel_Hooks.h"

struct SkelSlot;

struct SkelClipper {
  SkelClippingAttachment* clip = nullptr;  // while clipping
  SkelVector<float> polygon;               // world x, y pairs, counter-clockwise (y up)
  // Output of the last Skel_ClipTriangles: x, y pairs, u, v pairs and a triangle list over them.
  SkelVector<float> clippedVertices;
  SkelVector<float> clippedUVs;
  SkelVector<uint32_t> clippedTriangles;
  SkelVector<float> scratchA, scratchB;
};

SkelClipper* Skel_NewClipper();
void Skel_DisposeClipper(SkelClipper* clipper);
// Starts clipping with the attachment through its slot's bone; ignored while already clipping.
// Returns the polygon's vertex count (0: nothing is clipped, the polygon has under 3 vertices).
int Skel_ClipStart(SkelClipper* clipper, const SkelSlot& slot, SkelClippingAttachment* clip);
void Skel_ClipEndSlot(SkelClipper* clipper, const SkelSlot& slot);
void Skel_ClipEnd(SkelClipper* clipper);
bool Skel_IsClipping(const SkelClipper* clipper);
// Clips triangles (indexes into vertices, at x, y pairs every stride floats; uvs likewise) against
// the polygon into the clipper's output. Triangles naming a vertex past verticesLength are skipped.
void Skel_ClipTriangles(SkelClipper* clipper, const float* vertices, int verticesLength, const uint32_t* triangles,
                        int trianglesLength, const float* uvs, int stride);
