#include "pelyxcpp/geometry/pelyx_frustum.h"

#include <gtest/gtest.h>

#include "pelyx_geometry_expect.h"

using PelyxCpp::Frustum;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::Viewport;

namespace {

// A 640 x 480 window looking from (0, 0, 5) at the origin with a 90 degree vertical field of
// view: at the origin's distance the view reaches from y = -5 to 5 and x = -20/3 to 20/3.
Frustum PerspectiveFrustum() {
  Frustum frustum;
  frustum.viewport = Viewport{0, 0, 640, 480};
  frustum.projection = Matrix::perspective(90, 640.0 / 480, 1, 100);
  frustum.modelview = Matrix::lookAt(Point(0, 0, 5), Point(0, 0, 0), Point(0, 1, 0));
  return frustum;
}

// One unit per pixel, y up, as for drawing in window coordinates.
Frustum PixelFrustum() {
  Frustum frustum;
  frustum.viewport = Viewport{0, 0, 640, 480};
  frustum.projection = Matrix::ortho(0, 640, 0, 480, 0, 1);
  return frustum;
}

TEST(Frustum, ProjectsKnownPoints) {
  // Depth of a point at distance 5 from the eye: (505 - 200) / 99 / 5 * 0.5 + 0.5.
  const double depthAt5 = (305.0 / 99 / 5) * 0.5 + 0.5;
  struct Row {
    const char* name;
    Frustum frustum;
    Point object;
    Point window;
  } rows[] = {
      {"centre", PerspectiveFrustum(), Point(0, 0, 0), Point(320, 240, depthAt5)},
      {"top edge", PerspectiveFrustum(), Point(0, 5, 0), Point(320, 480, depthAt5)},
      {"left edge", PerspectiveFrustum(), Point(-20.0 / 3, 0, 0), Point(0, 240, depthAt5)},
      {"bottom right corner", PerspectiveFrustum(), Point(20.0 / 3, -5, 0),
       Point(640, 0, depthAt5)},
      {"near plane", PerspectiveFrustum(), Point(0, 0, 4), Point(320, 240, 0)},
      {"far plane", PerspectiveFrustum(), Point(0, 0, -95), Point(320, 240, 1)},
      {"far top", PerspectiveFrustum(), Point(0, 100, -95), Point(320, 480, 1)},
      {"pixel origin", PixelFrustum(), Point(0, 0, 0), Point(0, 0, 0)},
      {"pixel", PixelFrustum(), Point(10, 20, 0), Point(10, 20, 0)},
      {"pixel at the far end", PixelFrustum(), Point(640, 480, -1), Point(640, 480, 1)},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(PointsNear(row.frustum.directTransformation() * row.object, row.window, 1e-9))
        << row.name;
    EXPECT_TRUE(PointsNear(row.frustum.inverseTransformation() * row.window, row.object, 1e-9))
        << row.name;
  }
}

TEST(Frustum, ViewportTransformation) {
  Frustum frustum;
  frustum.viewport = Viewport{10, 20, 101, 50};
  EXPECT_TRUE(
      MatricesNear(frustum.getViewportTransformation(), Matrix::viewport(10, 20, 101, 50), 0));
  // Normalised device corners go to the window's corners with depth 0 and 1.
  EXPECT_TRUE(PointsNear(frustum.directTransformation() * Point(-1, -1, -1), Point(10, 20, 0), 0));
  EXPECT_TRUE(PointsNear(frustum.directTransformation() * Point(1, 1, 1), Point(111, 70, 1), 0));
}

}  // namespace
