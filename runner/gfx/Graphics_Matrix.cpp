// Matrices: builders, the world/view/projection block, the 2D view and the frustum planes.
#include "gfx/Graphics_Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/Graphics_DisplayM.h"
#include "gfx/Graphics_RenderState.h"
#include "gfx/Shader.h"
#include "gfx/StateManagerM.h"
#include "gfx/VertexBuilderM.h"

namespace {

// Builds row-major matrices for row vectors and keeps the current view, projection and world with
// their two products. GR_SetView turns a 2D camera into a look-at and an orthographic matrix,
// which GR_SetMatrices copies into g_Matrices, multiplies out, uploads and marks dirty. The view
// record and culling rectangle are kept beside the block; GR_SetViewFromMatrices derives them from
// given matrices and leaves the block alone. Frustum planes are worked out only when asked for,
// after g_planesStale has been set. Writing g_Matrices directly skips the products, the upload and
// that flag.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The 2D camera looks down z from here, with this depth range.
constexpr float kViewEyeZ = -16000.0f;
// Seen from z -16000 this covers world z -15999 to 16000; z 0 lands at depth 15999 / 31999, about
// 0.5.
constexpr float kViewNear = 1.0f, kViewFar = 32000.0f;
// Below this angle (degrees) the culling rectangle is the view with a margin of 0.999.
constexpr float kUnrotatedAngle = 0.001f;
constexpr float kCullMargin = 0.999f;
constexpr float kTwoPi = 6.2831855f;

GR_Plane g_planes[6];
bool g_planesStale = true;

void Sub3(float* out, const float* a, const float* b) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}
void Cross3(float* out, const float* a, const float* b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void Normalise3(float* v) {
  const float len = std::sqrt(Dot3(v, v));
  // A zero vector is left as it is, which avoids a division by zero and NaN in the axes built from
  // it.
  if (len > 0) {
    for (int i = 0; i < 3; ++i) v[i] /= len;
  }
}

// p (4 floats, row vector) x m.
void Transform4(float* out, const float* p, const float* m) {
  for (int c = 0; c < 4; ++c) out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + p[3] * m[12 + c];
}

void RecomputeProducts() {
  // World-view has to come first, because the second product is built from it.
  Matrix_Multiply(g_Matrices[kMatrixWorldView], g_Matrices[kMatrixWorld], g_Matrices[kMatrixView]);
  Matrix_Multiply(g_Matrices[kMatrixWorldViewProjection], g_Matrices[kMatrixWorldView], g_Matrices[kMatrixProjection]);
}

}  // namespace

float g_Matrices[5][16] = {
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
};
GR_ViewRecord g_ViewRecord{0, 0, 0, 0, 0, true, kViewNear, kViewFar};
GR_CullRect g_CullRect{0, 0, 0, 0};

void Matrix_Identity(float* out) { std::memcpy(out, kIdentity, sizeof kIdentity); }

// Row r of the product is a[r][0] * b's row 0 + ... + a[r][3] * b's row 3, summed left to right: the
// four columns of a row are worked at once, each column's sum in the same order as one at a time.
void Matrix_Multiply(float* out, const float* a, const float* b) {
  using Row = float __attribute__((vector_size(16)));
  Row rows[4];
  for (int k = 0; k < 4; ++k) std::memcpy(&rows[k], b + k * 4, sizeof(Row));
  for (int r = 0; r < 4; ++r) {
    const float* x = a + r * 4;
    const Row sum = x[0] * rows[0] + x[1] * rows[1] + x[2] * rows[2] + x[3] * rows[3];
    std::memcpy(out + r * 4, &sum, sizeof(Row));
  }
}

void Matrix_MultiplySafe(float* out, const float* a, const float* b) {
  float product[16];
  Matrix_Multiply(product, a, b);
  std::memcpy(out, product, sizeof product);
}

bool Matrix_Invert(float* m) {
  float inv[16];
  // Each inv entry is a signed 3x3 cofactor, already transposed into its place. All 16 are worked
  // out from the untouched m before anything is written back.
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Row 0 of m times column 0 of inv is the determinant. For a scale of 2 on x, y and z, inv[0] is
  // 4, det is 2 * 4 = 8 and the new m[0] is 4 / 8 = 0.5.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0) return false;
  for (int i = 0; i < 16; ++i) m[i] = inv[i] / det;
  return true;
}

void Matrix_BuildLookAt(float* out, const float* eye, const float* at, const float* up) {
  float z[3], u[3] = {up[0], up[1], up[2]}, x[3], y[3];
  // The axes are left-handed: z runs from eye to at, x is up cross z, and y is z cross x, which
  // squares up a slanted up vector. up must not be parallel to z, or x and y collapse to zero.
  Sub3(z, at, eye);
  Normalise3(z);
  Normalise3(u);
  Cross3(x, u, z);
  Normalise3(x);
  Cross3(y, z, x);
  Normalise3(y);
  const float rows[16] = {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
                          -Dot3(x, eye), -Dot3(y, eye), -Dot3(z, eye), 1};
  std::memcpy(out, rows, sizeof rows);
}

void Matrix_BuildOrtho(float* out, float w, float h, float n, float f) {
  Matrix_Identity(out);
  // Only zero is refused: GR_SetView passes a negative h to flip y.
  if (w == 0 || h == 0 || n == f) return;
  std::memset(out, 0, 16 * sizeof(float));
  out[0] = 2 / w;
  out[5] = 2 / h;
  out[10] = 1 / (f - n);
  out[14] = n / (n - f);
  out[15] = 1;
}

void Matrix_BuildPerspective(float* out, float w, float h, float n, float f) {
  Matrix_Identity(out);
  if (w == 0 || h == 0 || n == f) return;
  std::memset(out, 0, 16 * sizeof(float));
  out[0] = 2 * n / w;
  out[5] = 2 * n / h;
  out[10] = f / (f - n);
  // Copies view z into w, so the later divide by w shrinks distant points. GR_SetViewFromMatrices
  // tells a perspective matrix by this element.
  out[11] = 1;
  out[14] = -n * f / (f - n);
}

void Matrix_BuildPerspectiveFov(float* out, float fov, float aspect, float n, float f) {
  Matrix_Identity(out);
  if (fov == 0 || aspect == 0 || n == f) return;
  std::memset(out, 0, 16 * sizeof(float));
  // The cotangent of half the vertical angle: a fov of pi / 2 gives s = 1. aspect is width over
  // height.
  const float s = 1 / std::tan(fov / 2);
  out[0] = s / aspect;
  out[5] = s;
  out[10] = f / (f - n);
  out[11] = 1;
  out[14] = -n * f / (f - n);
}

void Matrix_BuildRotationZ(float* out, float degrees) {
  const float r = degrees * kDegToRad;
  Matrix_Identity(out);
  out[0] = std::cos(r);
  out[1] = -std::sin(r);
  out[4] = std::sin(r);
  out[5] = std::cos(r);
}

// ---- the block ----------------------------------------------------------------------------------

void GR_GetMatrix(int32_t kind, float* out) {
  if (kind >= 0 && kind < 5) std::memcpy(out, g_Matrices[kind], sizeof g_Matrices[kind]);
}

void GR_SetMatrices(const float* world, const float* view, const float* projection) {
  if (GR_D3D_Device == nullptr) return;
  // Queued vertices belong to the old matrices, so they are drawn before the block changes.
  VertexBuilder_Flush();
  // memmove lets a caller pass a matrix that lies in g_Matrices itself.
  if (world != nullptr) std::memmove(g_Matrices[kMatrixWorld], world, sizeof g_Matrices[0]);
  if (view != nullptr) std::memmove(g_Matrices[kMatrixView], view, sizeof g_Matrices[0]);
  if (projection != nullptr) std::memmove(g_Matrices[kMatrixProjection], projection, sizeof g_Matrices[0]);
  RecomputeProducts();
  Shader_UploadMatrices();
  StateBlock_MarkDirty(kStateDirtyMatrices);
  // The planes come from view x projection, so a new world matrix leaves them valid.
  if (view != nullptr || projection != nullptr) g_planesStale = true;
}

void GR_SetMatrix(int32_t kind, const float* m) {
  // The two product kinds fall to default and are ignored, as they are derived from the other
  // three.
  switch (kind) {
    case kMatrixView: GR_SetMatrices(nullptr, m, nullptr); break;
    case kMatrixProjection: GR_SetMatrices(nullptr, nullptr, m); break;
    case kMatrixWorld: GR_SetMatrices(m, nullptr, nullptr); break;
    default: break;
  }
}

// ---- 2D view ------------------------------------------------------------------------------------

void GR_SetViewBounds(float x, float y, float w, float h, float angle) {
  if (std::fabs(angle) < kUnrotatedAngle) {
    g_CullRect = GR_CullRect{x - kCullMargin, y - kCullMargin, x + w + kCullMargin, y + h + kCullMargin};
    return;
  }
  const float r = angle * kDegToRad;
  const float c = std::fabs(std::cos(r)), s = std::fabs(std::sin(r));
  // Size of the upright box around the turned view. A 100 x 50 view at 90 degrees gives W 50 and H
  // 100; about the same centre that spans x + 25 to x + 75 and y - 25 to y + 75.
  const float W = c * w + s * h, H = s * w + c * h;
  g_CullRect = GR_CullRect{x + (w - W) * 0.5f, y + (h - H) * 0.5f, x + (w + W) * 0.5f, y + (h + H) * 0.5f};
}

void GR_SetView(float x, float y, float w, float h, float angle) {
  // The record and culling rectangle change even without a device; only the GR_SetMatrices call at
  // the end needs one.
  g_ViewRecord.x = x;
  g_ViewRecord.y = y;
  g_ViewRecord.width = w;
  g_ViewRecord.height = h;
  g_ViewRecord.angle = angle;
  GR_SetViewBounds(x, y, w, h, angle);
  const float cx = x + w * 0.5f, cy = y + h * 0.5f;
  const float eye[3] = {cx, cy, kViewEyeZ}, at[3] = {cx, cy, 0};
  const float r = -angle * kDegToRad;
  const float up[3] = {std::sin(r), std::cos(r), 0};
  float view[16], projection[16];
  Matrix_BuildLookAt(view, eye, at, up);
  g_ViewRecord.orthographic = true;
  g_ViewRecord.nearZ = kViewNear;
  g_ViewRecord.farZ = kViewFar;
  Matrix_BuildOrtho(projection, w, -h, kViewNear, kViewFar);  // negative height: y points down
  GR_SetMatrices(nullptr, view, projection);
}

void GR_SetViewFromMatrices(const float* V, const float* P, const float* inverseV, const float* inverseVP) {
  // Under perspective no single flat rectangle follows from the matrices, so the applied camera's
  // size is used, at the origin and unrotated, or 1 x 1 when there is none.
  if (P[11] != 0) {
    float w = 0, h = 0;
    if (!g_RenderNeighbours.appliedCameraSize(&w, &h)) w = h = 1;
    g_ViewRecord.x = g_ViewRecord.y = g_ViewRecord.angle = 0;
    g_ViewRecord.width = w;
    g_ViewRecord.height = h;
    GR_SetViewBounds(0, 0, w, h, 0);
    return;
  }
  float iv[16], ivp[16];
  if (inverseV != nullptr) {
    std::memcpy(iv, inverseV, sizeof iv);
  } else {
    std::memcpy(iv, V, sizeof iv);
    Matrix_Invert(iv);
  }
  if (inverseVP != nullptr) {
    std::memcpy(ivp, inverseVP, sizeof ivp);
  } else {
    Matrix_Multiply(ivp, V, P);
    Matrix_Invert(ivp);
  }
  // Midpoints of the right, left, top and bottom edges in clip space. Taken back to room space,
  // the first pair lies the view's width apart and the second its height. An orthographic inverse
  // keeps w at 1, so no divide follows.
  const float clip[4][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}};
  float p[4][4];
  for (int i = 0; i < 4; ++i) Transform4(p[i], clip[i], ivp);
  auto distance = [](const float* a, const float* b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    const float sq = dx * dx + dy * dy + dz * dz;
    return sq > 0 ? std::sqrt(sq) : 0.0f;
  };
  const float W = distance(p[0], p[1]);
  const float H = distance(p[2], p[3]);
  // The last row of the inverse view is the camera position, which is taken as the centre of the
  // view.
  const float x = iv[12] - W / 2, y = iv[13] - H / 2;
  float vertical[3] = {p[2][0] - p[3][0], p[2][1] - p[3][1], p[2][2] - p[3][2]};
  Normalise3(vertical);
  // Rounding can push the component just past 1, where acos gives NaN. acos covers only 0 to 180
  // degrees, so the sign of x picks the other half: (1, 0) gives 90 and (-1, 0) gives 270.
  float a = std::acos(std::clamp(vertical[1], -1.0f, 1.0f));
  if (vertical[0] < 0) a = kTwoPi - a;
  const float angle = a / kTwoPi * 360.0f;
  g_ViewRecord.x = x;
  g_ViewRecord.y = y;
  g_ViewRecord.width = W;
  g_ViewRecord.height = H;
  g_ViewRecord.angle = angle;
  GR_SetViewBounds(x, y, W, H, angle);
}

const GR_Plane* GR_GetFrustumPlanes() {
  if (g_planesStale) {
    float m[16];
    // A point times a column gives one clip coordinate, so each clip limit, such as -w <= x,
    // becomes a world-space plane whose inside is where a*x + b*y + c*z + d >= 0.
    Matrix_Multiply(m, g_Matrices[kMatrixView], g_Matrices[kMatrixProjection]);
    auto column = [&](int k, float sign, int j) {  // c_j + sign * c_k as a plane
      return GR_Plane{m[j] + sign * m[k], m[4 + j] + sign * m[4 + k], m[8 + j] + sign * m[8 + k],
                      m[12 + j] + sign * m[12 + k]};
    };
    g_planes[0] = column(0, 1, 3);    // left = c3 + c0
    g_planes[1] = column(0, -1, 3);   // right = c3 - c0
    g_planes[2] = column(1, -1, 3);   // top = c3 - c1
    g_planes[3] = column(1, 1, 3);    // bottom = c3 + c1
    // Depth starts at 0 rather than -w, so c2 alone is the near plane and sign 0 drops the other
    // term. For the 2D camera it normalises to about (0, 0, 1, 15999), meaning z >= -15999.
    g_planes[4] = column(2, 0, 2);    // near = c2
    g_planes[5] = column(2, -1, 3);   // far = c3 - c2
    for (GR_Plane& p : g_planes) {
      const float len = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
      if (len > 0) p = GR_Plane{p.a / len, p.b / len, p.c / len, p.d / len};
    }
    g_planesStale = false;
  }
  // Points at the shared array, whose contents change when a later call recomputes it.
  return g_planes;
}
