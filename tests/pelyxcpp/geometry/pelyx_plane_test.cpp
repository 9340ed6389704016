/*
 * Checks how planes are built and how a matrix acts on them. A plane holds the points where ax +
 * by + cz + d = 0, and its normal is scaled to unit length, with d scaled by the same factor. The
 * four coefficients are compared one by one, so the side the normal points to matters too.
 */
#include "pelyxcpp/geometry/pelyx_plane.h"

#include <gtest/gtest.h>
#include <math.h>

using PelyxCpp::Matrix;
using PelyxCpp::Plane;
using PelyxCpp::Point;

namespace {

TEST(Plane, ConstructorsMakeAUnitNormal) {
  // The order of three points sets the side: the second row crosses (0, 3, 0) with (5, 0, 0),
  // giving -z, and d = 2 puts it through z = 2. Dividing (0, 3, 4, 10) by 5 gives d = 2, while a
  // zero normal is left undivided.
  struct Row {
    const char* name;
    Plane plane;
    double a, b, c, d;
  } rows[] = {
      {"three points", Plane(Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)), 0, 0, 1, 0},
      {"three points turning the other way",
       Plane(Point(0, 0, 2), Point(0, 3, 2), Point(5, 0, 2)), 0, 0, -1, 2},
      {"normal and point", Plane(Point(0, 0, 4), Point(7, 8, 3)), 0, 0, 1, -3},
      {"slanted normal and point", Plane(Point(1, 1, 0), Point(1, 0, 0)), sqrt(0.5), sqrt(0.5), 0,
       -sqrt(0.5)},
      {"four numbers", Plane(0, 3, 4, 10), 0, 0.6, 0.8, 2},
      {"four numbers without a normal", Plane(0, 0, 0, 5), 0, 0, 0, 5},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(row.plane.a, row.a, 1e-12) << row.name;
    EXPECT_NEAR(row.plane.b, row.b, 1e-12) << row.name;
    EXPECT_NEAR(row.plane.c, row.c, 1e-12) << row.name;
    EXPECT_NEAR(row.plane.d, row.d, 1e-12) << row.name;
  }
}

// p x m is the plane of the points q whose image m x q lies on p.
TEST(Plane, TimesMatrix) {
  struct Row {
    const char* name;
    Plane plane;
    Matrix matrix;
    double a, b, c, d;
  } rows[] = {
      {"translate", Plane(0, 0, 1, 0), Matrix::translate(Point(0, 0, 2)), 0, 0, 1, 2},
      {"scale along the normal", Plane(0, 0, 1, 0), Matrix::scale(Point(1, 1, 2)), 0, 0, 1, 0},
      {"scale with an offset", Plane(1, 0, 0, -1), Matrix::scale(Point(2, 1, 1)), 1, 0, 0, -0.5},
      {"rotate", Plane(0, 1, 0, -1), Matrix::rotate(Point(0, 0, 1), M_PI / 2), 1, 0, 0, -1},
      {"identity", Plane(0, 3, 4, 10), Matrix(), 0, 0.6, 0.8, 2},
  };
  for (const Row& row : rows) {
    // The matrix is applied to the unknown points, so the plane moves the opposite way. With x = 1
    // and a scale of 2, points at x = 0.5 land on the plane: (2, 0, 0, -1) is normalised to (1, 0,
    // 0, -0.5).
    Plane moved = row.plane * row.matrix;
    EXPECT_NEAR(moved.a, row.a, 1e-12) << row.name;
    EXPECT_NEAR(moved.b, row.b, 1e-12) << row.name;
    EXPECT_NEAR(moved.c, row.c, 1e-12) << row.name;
    EXPECT_NEAR(moved.d, row.d, 1e-12) << row.name;
  }
}

}  // namespace
