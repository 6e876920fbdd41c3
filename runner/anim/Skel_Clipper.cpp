// Skel_Clipper: convex-polygon clipping of triangles (each triangle clipped edge by edge, the
// remaining convex piece laid out as a fan, texture coordinates interpolated inside the triangle).
#include "anim/Skel_Clipper.h"

#include "anim/Skel_Skeleton.h"

namespace {

float SignedArea(const SkelVector<float>& p) {
  const size_t n = p.size() / 2;
  double area = 0;
  for (size_t i = 0, j = n - 1; i < n; j = i++) area += double(p[2 * j]) * p[2 * i + 1] - double(p[2 * i]) * p[2 * j + 1];
  return float(area / 2);
}

// Keeps the part of the convex polygon in (x, y pairs) on the left of the edge a->b.
void ClipAgainstEdge(const SkelVector<float>& in, SkelVector<float>& out, float ax, float ay, float bx, float by) {
  out.clear();
  const size_t n = in.size() / 2;
  auto side = [&](float x, float y) { return (bx - ax) * (y - ay) - (by - ay) * (x - ax); };
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    const float px = in[2 * i], py = in[2 * i + 1], qx = in[2 * j], qy = in[2 * j + 1];
    const float sp = side(px, py), sq = side(qx, qy);
    if (sp >= 0) {
      out.push_back(px);
      out.push_back(py);
    }
    // A point on the edge is kept as it is: only a strict crossing makes a new point.
    if ((sp > 0 && sq < 0) || (sp < 0 && sq > 0)) {
      const float t = sp / (sp - sq);
      out.push_back(px + (qx - px) * t);
      out.push_back(py + (qy - py) * t);
    }
  }
}

}  // namespace

SkelClipper* Skel_NewClipper() { return Skel_New<SkelClipper>(); }
void Skel_DisposeClipper(SkelClipper* clipper) { Skel_Delete(clipper); }

int Skel_ClipStart(SkelClipper* c, const SkelSlot& slot, SkelClippingAttachment* clip) {
  if (c->clip || !clip) return 0;
  const size_t n = clip->vertices.size() / 2;
  if (n < 3) return 0;
  c->polygon.resize(n * 2);
  Skel_VertexWorldVertices(clip, *slot.bone, c->polygon.data(), 0, 2);
  if (SignedArea(c->polygon) < 0) {
    // A mirrored bone turns the polygon round: walk it the other way.
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
      std::swap(c->polygon[2 * i], c->polygon[2 * j]);
      std::swap(c->polygon[2 * i + 1], c->polygon[2 * j + 1]);
    }
  }
  c->clip = clip;
  return int(n);
}

void Skel_ClipEndSlot(SkelClipper* c, const SkelSlot& slot) {
  if (c->clip && c->clip->endSlot == slot.data->index) Skel_ClipEnd(c);
}

void Skel_ClipEnd(SkelClipper* c) {
  c->clip = nullptr;
  c->polygon.clear();
}

bool Skel_IsClipping(const SkelClipper* c) { return c->clip != nullptr; }

void Skel_ClipTriangles(SkelClipper* c, const float* vertices, int verticesLength, const uint32_t* triangles,
                        int trianglesLength, const float* uvs, int stride) {
  c->clippedVertices.clear();
  c->clippedUVs.clear();
  c->clippedTriangles.clear();
  if (!c->clip || stride < 2) return;
  const size_t vertexCount = verticesLength > 0 ? size_t(verticesLength) / size_t(stride) : 0;
  const size_t edges = c->polygon.size() / 2;
  for (int t = 0; t + 2 < trianglesLength; t += 3) {
    const uint32_t i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
    if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) continue;
    const float x0 = vertices[i0 * size_t(stride)], y0 = vertices[i0 * size_t(stride) + 1];
    const float x1 = vertices[i1 * size_t(stride)], y1 = vertices[i1 * size_t(stride) + 1];
    const float x2 = vertices[i2 * size_t(stride)], y2 = vertices[i2 * size_t(stride) + 1];
    const float det = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2);
    if (det == 0) continue;  // no area, nothing to draw
    SkelVector<float>* in = &c->scratchA;
    SkelVector<float>* out = &c->scratchB;
    in->assign({x0, y0, x1, y1, x2, y2});
    for (size_t e = 0; e < edges && in->size() >= 6; ++e) {
      const size_t f = (e + 1) % edges;
      ClipAgainstEdge(*in, *out, c->polygon[2 * e], c->polygon[2 * e + 1], c->polygon[2 * f], c->polygon[2 * f + 1]);
      std::swap(in, out);
    }
    const size_t n = in->size() / 2;
    if (n < 3) continue;
    const uint32_t first = uint32_t(c->clippedVertices.size() / 2);
    const float u0 = uvs[i0 * size_t(stride)], v0 = uvs[i0 * size_t(stride) + 1];
    const float u1 = uvs[i1 * size_t(stride)], v1 = uvs[i1 * size_t(stride) + 1];
    const float u2 = uvs[i2 * size_t(stride)], v2 = uvs[i2 * size_t(stride) + 1];
    for (size_t k = 0; k < n; ++k) {
      const float x = (*in)[2 * k], y = (*in)[2 * k + 1];
      // Barycentric weights of the point in the source triangle carry its texture coordinates.
      const float a = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) / det;
      const float b = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) / det;
      const float g = 1 - a - b;
      c->clippedVertices.push_back(x);
      c->clippedVertices.push_back(y);
      c->clippedUVs.push_back(u0 * a + u1 * b + u2 * g);
      c->clippedUVs.push_back(v0 * a + v1 * b + v2 * g);
    }
    for (size_t k = 1; k + 1 < n; ++k) {
      c->clippedTriangles.push_back(first);
      c->clippedTriangles.push_back(first + uint32_t(k));
      c->clippedTriangles.push_back(first + uint32_t(k + 1));
    }
  }
}
