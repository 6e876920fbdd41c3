// Matrices: the conventions, the builders every module uses, the world/view/projection block
// with its products, the 2D view, the culling rectangle and the view frustum planes.
//
// Conventions: 16 float32 values row-major (element (r, c) is r * 4 + c); points are row
// vectors, p' = p x M, so the translation is the last row and A x B applies A first;
// left-handed; projections map depth to 0..1. Degrees convert with 0.0174532924 (pi / 180 as
// float32). The built-in GLSL shaders declare their matrices layout(row_major) and transform
// with `p * M`, which is this convention unchanged.
#pragma once
#include <cstdint>

constexpr float kDegToRad = 0.0174532924f;

enum MatrixKind : int32_t {
  kMatrixView = 0,
  kMatrixProjection = 1,
  kMatrixWorld = 2,
  kMatrixWorldView = 3,
  kMatrixWorldViewProjection = 4,
};

void Matrix_Identity(float* out);
// out = a x b; out must not be a or b.
void Matrix_Multiply(float* out, const float* a, const float* b);
// The same product; out may be a or b.
void Matrix_MultiplySafe(float* out, const float* a, const float* b);
// Replaces m by its inverse; false and m unchanged when the determinant is exactly 0.
bool Matrix_Invert(float* m);
void Matrix_BuildLookAt(float* out, const float* eye, const float* at, const float* up);
// The builders give the identity for degenerate input (zero size, fov or aspect, near == far).
void Matrix_BuildOrtho(float* out, float width, float height, float nearZ, float farZ);
void Matrix_BuildPerspective(float* out, float width, float height, float nearZ, float farZ);
void Matrix_BuildPerspectiveFov(float* out, float fovRadians, float aspect, float nearZ, float farZ);
void Matrix_BuildRotationZ(float* out, float degrees);

// The block: view, projection, world, world-view, world-view-projection.
extern float g_Matrices[5][16];
// Copies matrix kind 0..4 out.
void GR_GetMatrix(int32_t kind, float* out);
// Without a device these do nothing. They flush the batch, copy, recompute the products,
// upload the five matrices to the current user shader and mark the built-in shaders' matrix
// buffer dirty; a new view or projection makes the frustum planes stale.
void GR_SetMatrix(int32_t kind, const float* m);
void GR_SetMatrices(const float* world, const float* view, const float* projection);

// The 2D view record of the last view set.
struct GR_ViewRecord {
  float x, y, width, height, angle;
  bool orthographic;
  float nearZ, farZ;
};
extern GR_ViewRecord g_ViewRecord;
// Room-coordinate rectangle that sprite drawing culls against.
struct GR_CullRect {
  float left, top, right, bottom;
};
extern GR_CullRect g_CullRect;

// The 2D camera: a view looking down z from -16000 and an orthographic projection (y down).
void GR_SetView(float x, float y, float width, float height, float angle);
void GR_SetViewBounds(float x, float y, float width, float height, float angle);
// Derives the view record and culling rectangle from matrices; the inverses may be null.
void GR_SetViewFromMatrices(const float* view, const float* projection, const float* inverseView,
                            const float* inverseViewProjection);

struct GR_Plane {
  float a, b, c, d;
};
// Left, right, top, bottom, near, far; recomputed when stale.
const GR_Plane* GR_GetFrustumPlanes();
