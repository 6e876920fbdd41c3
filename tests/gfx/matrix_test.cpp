// Matrices: the builders against hand-computed elements, products and inverse, the 2D view and
// its culling rectangle, the view derived back from matrices, and the frustum planes.
#include <gtest/gtest.h>

#include <cmath>

#include "render_fixture.h"

namespace {

// Compares the 16 elements in storage order. A tolerance of 0 demands equal values, though 0 and
// -0 still match.
void ExpectMatrix(const float* actual, const float* expected, float tolerance = 1e-6f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

// googletest constructs a new fixture for each test, so each one begins with its own world_.
class MatrixTest : public ::testing::Test {
 protected:
  gfx_test::RenderStateWorld world_;
};

TEST_F(MatrixTest, BuildersGiveTheirElements) {
  float m[16];
  Matrix_BuildOrtho(m, 640, -480, 1, 32000);
  // Depth maps 1 to 0 and 32000 to 1: the scale is 1 / (32000 - 1) and the offset is -1 / 31999.
  // The offset sits in the last row because vectors are rows multiplied from the left. The
  // negative height turns y over.
  const float ortho[16] = {2.0f / 640, 0, 0, 0, 0, -2.0f / 480, 0, 0, 0, 0, 1.0f / 31999, 0, 0, 0, -1.0f / 31999, 1};
  ExpectMatrix(m, ortho, 0);

  Matrix_BuildPerspective(m, 4, 2, 1, 3);
  // By hand: 2 * 1 / 4 = 0.5 and 2 * 1 / 2 = 1 for the axes, 3 / (3 - 1) = 1.5 for depth, and -1 *
  // 1.5 for its offset. The 1 in element 11 carries z into w.
  const float perspective[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0};
  ExpectMatrix(m, perspective, 0);

  Matrix_BuildPerspectiveFov(m, 3.14159265f / 2, 2, 1, 3);  // tan(45 degrees) = 1
  // The second argument is the aspect ratio: y scales by 1 / tan(45 degrees) = 1 and x by half
  // that. The angle is rounded, so this comparison uses the default tolerance.
  const float fov[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0};
  ExpectMatrix(m, fov);

  float identity[16];
  Matrix_Identity(identity);
  // A zero width, a zero height or equal depth planes would each divide by zero; the builders must
  // answer with the identity. For the field-of-view builder the first two values are the angle and
  // the aspect ratio.
  const struct {
    float w, h, n, f;
  } degenerate[] = {{0, 1, 1, 2}, {1, 0, 1, 2}, {1, 1, 2, 2}};
  for (const auto& d : degenerate) {
    Matrix_BuildOrtho(m, d.w, d.h, d.n, d.f);
    ExpectMatrix(m, identity, 0);
    Matrix_BuildPerspective(m, d.w, d.h, d.n, d.f);
    ExpectMatrix(m, identity, 0);
    Matrix_BuildPerspectiveFov(m, d.w, d.h, d.n, d.f);
    ExpectMatrix(m, identity, 0);
  }

  Matrix_BuildRotationZ(m, 90);  // (1, 0, 0) goes to (0, -1, 0)
  EXPECT_NEAR(m[0], 0, 1e-6);
  EXPECT_NEAR(m[1], -1, 1e-6);
  EXPECT_NEAR(m[4], 1, 1e-6);

  // The target lies straight ahead on +z and up has length 5, so the result is a pure translation
  // by -eye only if the axes are normalised.
  const float eye[3] = {1, 2, 3}, at[3] = {1, 2, 10}, up[3] = {0, 5, 0};
  Matrix_BuildLookAt(m, eye, at, up);
  const float lookAt[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
  ExpectMatrix(m, lookAt);
}

TEST_F(MatrixTest, ProductsAndInverse) {
  const float a[16] = {1, 2, 0, 0, 0, 1, 0, 0, 3, 0, 1, 0, 4, 5, 6, 1};
  const float b[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 1, 1, 1};
  float fresh[16], in_place[16];
  Matrix_Multiply(fresh, a, b);
  // The last row shows the order of the product: 4 * 2 + 1 = 9, 5 * 3 + 1 = 16 and 6 * 4 + 1 = 25.
  const float ab[16] = {2, 6, 0, 0, 0, 3, 0, 0, 6, 0, 4, 0, 9, 16, 25, 1};
  ExpectMatrix(fresh, ab, 0);
  std::copy(a, a + 16, in_place);
  // The output is also the left operand here, so elements still needed must not be overwritten
  // before they are read.
  Matrix_MultiplySafe(in_place, in_place, b);
  ExpectMatrix(in_place, fresh, 0);

  // Each element is its four products summed left to right in single precision, to the last bit:
  // values whose sums round differently in any other order or with fused steps.
  const float p[16] = {0.1f, 1e8f, -1e8f, 3.3f, 1.0f / 3, 7e-3f, 2.5f, -0.7f,
                       16777217.0f, -1.0f, 0.3f, 1e-7f, 0.9f, 2.0f / 3, -5e7f, 1.1f};
  const float q[16] = {1e8f, 0.2f, 0.7f, -3.1f, 1.0f, 1e-8f, 9.9f, 0.25f,
                       -1e8f, 0.6f, 1.0f / 7, 4.0f, 0.5f, 1e7f, -2.2f, 1.0f / 9};
  float pq[16];
  Matrix_Multiply(pq, p, q);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Being volatile, sum is stored as a float after each step, so no extra precision carries
      // over into the next addition.
      volatile float sum = p[r * 4] * q[c];
      sum = sum + p[r * 4 + 1] * q[4 + c];
      sum = sum + p[r * 4 + 2] * q[8 + c];
      sum = sum + p[r * 4 + 3] * q[12 + c];
      EXPECT_EQ(pq[r * 4 + c], sum) << "row " << r << " column " << c;
    }

  // The determinant of a is 1, so the inverse exists. Matrix_Invert works in place, hence the
  // copy: a itself is needed for the product.
  float inverse[16];
  std::copy(a, a + 16, inverse);
  ASSERT_TRUE(Matrix_Invert(inverse));
  float product[16], identity[16];
  Matrix_Multiply(product, a, inverse);
  Matrix_Identity(identity);
  ExpectMatrix(product, identity, 1e-5f);
  // The second row is twice the first, so the determinant is 0. The call must report failure and
  // leave its argument as it was.
  float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  const float kept[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(Matrix_Invert(singular));
  ExpectMatrix(singular, kept, 0);
}

TEST_F(MatrixTest, TwoDimensionalViewAndItsBounds) {
  GR_SetView(0, 0, 640, 480, 0);
  const float* p = g_Matrices[kMatrixProjection];
  EXPECT_FLOAT_EQ(p[0], 2.0f / 640);
  EXPECT_FLOAT_EQ(p[5], -2.0f / 480);
  EXPECT_FLOAT_EQ(p[10], 1.0f / 31999);
  EXPECT_FLOAT_EQ(p[14], -1.0f / 31999);
  const float* v = g_Matrices[kMatrixView];
  // The view moves the centre of the rectangle to the origin: -(0 + 640 / 2) and -(0 + 480 / 2).
  EXPECT_FLOAT_EQ(v[12], -320);
  EXPECT_FLOAT_EQ(v[13], -240);
  EXPECT_FLOAT_EQ(v[14], 16000);
  EXPECT_TRUE(g_ViewRecord.orthographic);
  EXPECT_FLOAT_EQ(g_ViewRecord.farZ, 32000);
  // An unturned view gets a margin of 0.999 on each side of the culling rectangle.
  EXPECT_FLOAT_EQ(g_CullRect.left, -0.999f);
  EXPECT_FLOAT_EQ(g_CullRect.bottom, 480.999f);
  // The world-view-projection product follows.
  float expected[16];
  Matrix_Multiply(expected, g_Matrices[kMatrixWorldView], g_Matrices[kMatrixProjection]);
  ExpectMatrix(g_Matrices[kMatrixWorldViewProjection], expected, 0);

  // An angle this small counts as unturned: the rectangle is still x to x + width with the 0.999
  // margin.
  GR_SetViewBounds(10, 20, 100, 50, 0.0005f);
  EXPECT_FLOAT_EQ(g_CullRect.left, 10 - 0.999f);
  EXPECT_FLOAT_EQ(g_CullRect.right, 110 + 0.999f);
  GR_SetViewBounds(10, 20, 100, 50, 90);  // the bounding box of the turned view
  // The turn is about the centre (60, 45). The half sizes 50 and 25 change places, giving 60 - 25
  // = 35 to 85 across and 45 - 50 = -5 to 95 down, here without the margin.
  EXPECT_NEAR(g_CullRect.left, 35, 1e-3);
  EXPECT_NEAR(g_CullRect.top, -5, 1e-3);
  EXPECT_NEAR(g_CullRect.right, 85, 1e-3);
  EXPECT_NEAR(g_CullRect.bottom, 95, 1e-3);

  // Without a device the setters change nothing.
  GR_D3D_Device = nullptr;
  GR_SetView(0, 0, 10, 10, 0);
  // A width of 10 would have given 2 / 10, so the old value shows that the call had no effect.
  EXPECT_FLOAT_EQ(g_Matrices[kMatrixProjection][0], 2.0f / 640);
  GR_D3D_Device = GR_D3D_Context;
}

TEST_F(MatrixTest, ViewDerivedFromMatricesRoundTrips) {
  GR_SetView(10, 20, 320, 240, 0);
  static constexpr float kFlipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float view[16], projection[16];
  GR_GetMatrix(kMatrixView, view);
  // Multiplying by kFlipY on the right negates the second column, so the projection passed in has
  // y opposite to the stored one, yet the height must come back as positive 240.
  Matrix_Multiply(projection, g_Matrices[kMatrixProjection], kFlipY);
  // Clearing the record ensures that the values checked below come from the matrices and not from
  // the earlier GR_SetView.
  g_ViewRecord = GR_ViewRecord{};
  GR_SetViewFromMatrices(view, projection, nullptr, nullptr);
  // Worked back by hand: the view offset is -(10 + 160) = -170 and the projection gives a width of
  // 320, so x = 170 - 160 = 10.
  EXPECT_NEAR(g_ViewRecord.x, 10, 0.01);
  EXPECT_NEAR(g_ViewRecord.y, 20, 0.01);
  EXPECT_NEAR(g_ViewRecord.width, 320, 0.01);
  EXPECT_NEAR(g_ViewRecord.height, 240, 0.01);
  EXPECT_NEAR(g_ViewRecord.angle, 0, 0.01);

  // A perspective projection takes the applied camera's size, or 1 x 1 without one.
  float perspective[16];
  Matrix_BuildPerspective(perspective, 4, 3, 1, 100);
  GR_SetViewFromMatrices(view, perspective, nullptr, nullptr);
  EXPECT_FLOAT_EQ(g_ViewRecord.width, 1);
  EXPECT_FLOAT_EQ(g_ViewRecord.x, 0);
  g_RenderNeighbours.appliedCameraSize = [](float* w, float* h) {
    *w = 800;
    *h = 600;
    return true;
  };
  GR_SetViewFromMatrices(view, perspective, nullptr, nullptr);
  EXPECT_FLOAT_EQ(g_ViewRecord.height, 600);
  // The camera's size reaches the culling rectangle too: 0 + 800 plus the 0.999 margin.
  EXPECT_NEAR(g_CullRect.right, 800.999f, 1e-3);
}

TEST_F(MatrixTest, FrustumPlanesBoundTheView) {
  GR_SetView(0, 0, 640, 480, 0);
  const GR_Plane* planes = GR_GetFrustumPlanes();
  // Positive means on the inner side of the plane. With the unit normals checked below, the value
  // is a true distance.
  auto distance = [](const GR_Plane& p, float x, float y, float z) { return p.a * x + p.b * y + p.c * z + p.d; };
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(planes[i].a * planes[i].a + planes[i].b * planes[i].b + planes[i].c * planes[i].c, 1, 1e-5) << i;
    EXPECT_GT(distance(planes[i], 320, 240, 0), 0) << i;
  }
  // Each point lies 10 units beyond one edge and is centred on the other axis, so a swapped or
  // reversed plane shows up.
  EXPECT_LT(distance(planes[0], -10, 240, 0), 0);  // left
  EXPECT_LT(distance(planes[1], 650, 240, 0), 0);  // right
  EXPECT_LT(distance(planes[2], 320, -10, 0), 0);  // top
  EXPECT_LT(distance(planes[3], 320, 490, 0), 0);  // bottom
  // A new view makes them stale.
  GR_SetView(1000, 0, 640, 480, 0);
  // The left edge is now at x = 1000. The point at 990 tells the two views apart: the old left
  // plane at 0 would still have it inside.
  EXPECT_GT(distance(GR_GetFrustumPlanes()[0], 1010, 240, 0), 0);
  EXPECT_LT(distance(GR_GetFrustumPlanes()[0], 990, 240, 0), 0);
}

}  // namespace
