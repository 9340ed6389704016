/*
 * Checks where rays meet boxes and planes, and how a matrix moves a ray. Positions along a ray are
 * origin + t * direction, with t measured in lengths of the direction as given. Both intersection
 * tests treat the ray as a whole line, so hits behind the origin count. Transforming a ray makes
 * its direction a unit vector, which changes the scale of t.
 */
#include "pelyxcpp/geometry/pelyx_ray.h"

#include <gtest/gtest.h>
#include <math.h>

#include "pelyx_geometry_expect.h"

using PelyxCpp::Box;
using PelyxCpp::Matrix;
using PelyxCpp::Plane;
using PelyxCpp::Point;
using PelyxCpp::Ray;

namespace {

const Box kUnit(Point(0, 0, 0), Point(1, 1, 1));

TEST(Ray, IntersectBox) {
  // The line meets the box when its ranges of t within the x, y and z bounds overlap. From (0, 2,
  // 0.5) along (1, -1, 0), x allows 0 to 1 and y allows 1 to 2, so they touch at t = 1; starting
  // at y = 2.5 they no longer meet. With a zero direction component a reciprocal is infinite, and
  // on a face 0 times infinity is NaN, which must not turn the hit into a miss.
  struct Row {
    const char* name;
    Ray ray;
    Box box;
    bool meets;
    double tmin, tmax;
  } rows[] = {
      {"through along +x", Ray(Point(-1, 0.5, 0.5), Point(1, 0, 0)), kUnit, true, 1, 2},
      {"beside at y = 2", Ray(Point(-1, 2, 0.5), Point(1, 0, 0)), kUnit, false, 0, 0},
      {"beside at z = 3", Ray(Point(-1, 0.5, 3), Point(1, 0, 0)), kUnit, false, 0, 0},
      {"box behind the origin", Ray(Point(2, 0.5, 0.5), Point(1, 0, 0)), kUnit, true, -2, -1},
      {"from inside along -x", Ray(Point(0.5, 0.5, 0.5), Point(-1, 0, 0)), kUnit, true, -0.5,
       0.5},
      {"along +y", Ray(Point(0.5, -1, 0.5), Point(0, 1, 0)), kUnit, true, 1, 2},
      {"along +y with -0 in x", Ray(Point(0.5, -1, 0.5), Point(-0.0, 1, 0)), kUnit, true, 1, 2},
      {"along +y outside the x slab", Ray(Point(2, -1, 0.5), Point(0, 1, 0)), kUnit, false, 0, 0},
      {"along a face", Ray(Point(-1, 1, 0.5), Point(1, 0, 0)), kUnit, true, 1, 2},
      {"touching an edge", Ray(Point(0, 2, 0.5), Point(1, -1, 0)), kUnit, true, 1, 1},
      {"passing an edge", Ray(Point(0, 2.5, 0.5), Point(1, -1, 0)), kUnit, false, 0, 0},
      {"diagonal", Ray(Point(-1, -1, -1), Point(2, 2, 2)), kUnit, true, 0.5, 1},
      {"other box", Ray(Point(0, 0, 0), Point(1, 1, 1)), Box(Point(1, 1, 1), Point(3, 5, 2)), true,
       1, 2},
  };
  for (const Row& row : rows) {
    // Starting from NAN makes the comparisons below fail if a hit leaves either value unset.
    double tmin = NAN, tmax = NAN;
    EXPECT_EQ(row.ray.intersectBox(tmin, tmax, row.box), row.meets) << row.name;
    // On a miss only the return value is checked, so the zeros in those rows are never compared.
    if (!row.meets) continue;
    EXPECT_EQ(tmin, row.tmin) << row.name;
    EXPECT_EQ(tmax, row.tmax) << row.name;
  }
}

TEST(Ray, IntersectionWithPlane) {
  // In the second row the plane z = 1 lies behind the origin at z = 3, and the point is still
  // found, at t = -2.
  struct Row {
    Ray ray;
    Plane plane;
    Point expected;
  } rows[] = {
      {Ray(Point(0, 0, 5), Point(0, 0, -1)), Plane(Point(0, 0, 1), Point(0, 0, 0)), Point(0, 0, 0)},
      {Ray(Point(1, 2, 3), Point(0, 0, 1)), Plane(Point(0, 0, 2), Point(0, 0, 1)), Point(1, 2, 1)},
      {Ray(Point(0, 0, 0), Point(1, 1, 0)), Plane(Point(1, 0, 0), Point(4, 0, 0)), Point(4, 4, 0)},
  };
  for (const Row& row : rows)
    EXPECT_TRUE(PointsNear(row.ray.intersection(row.plane), row.expected))
        << row.ray.origin.toString();

  // A ray parallel to the plane has no single meeting point. The call still returns a point, so a
  // caller has to test it with isValid.
  Ray parallel(Point(0, 0, 1), Point(1, 0, 0));
  EXPECT_FALSE(parallel.intersection(Plane(Point(0, 0, 1), Point(0, 0, 0))).isValid());
}

TEST(Ray, TransformNormalisesTheDirection) {
  // Translation applies to the origin only: the direction (1, 0, 0) is scaled to (2, 0, 0) and
  // then shortened to unit length. In the stretch row (1, 1, 0) becomes (1, 3, 0) / sqrt(10), so a
  // point at t = 1 on the old ray is at t = sqrt(10) on the new one.
  struct Row {
    const char* name;
    Ray ray;
    Matrix matrix;
    Point origin, direction;
  } rows[] = {
      {"translate and scale", Ray(Point(0, 0, 0), Point(1, 0, 0)),
       Matrix::translate(Point(1, 2, 3)) * Matrix::scale(Point(2, 2, 2)), Point(1, 2, 3),
       Point(1, 0, 0)},
      {"rotate", Ray(Point(1, 0, 0), Point(1, 0, 0)), Matrix::rotate(Point(0, 0, 1), M_PI / 2),
       Point(0, 1, 0), Point(0, 1, 0)},
      {"stretch", Ray(Point(0, 0, 0), Point(1, 1, 0)), Matrix::scale(Point(1, 3, 1)),
       Point(0, 0, 0), Point(1, 3, 0) / sqrt(10.0)},
  };
  for (const Row& row : rows) {
    Ray moved = row.ray.transform(row.matrix);
    EXPECT_TRUE(PointsNear(moved.origin, row.origin)) << row.name;
    EXPECT_TRUE(PointsNear(moved.direction, row.direction)) << row.name;
  }
}

}  // namespace
