/*
 * Checks the text form, arithmetic, normalisation and validity of points made of three doubles.
 * Tables pair inputs with expected results, compared with tolerance 0 where the values are exact
 * in binary. Special values matter as much as ordinary ones: the sign of zero, infinity and NaN
 * each have an expected outcome.
 */
#include "pelyxcpp/geometry/pelyx_point.h"

#include <gtest/gtest.h>
#include <math.h>

#include "pelyx_geometry_expect.h"

using PelyxCpp::Point;
using PelyxCpp::String;

namespace {

const double kInf = INFINITY;
const double kNaN = NAN;

TEST(Point, TextForm) {
  // Six significant digits are written, with an exponent once the number needs it: 123456 stays
  // whole while 1234567 becomes 1.23457e+06.
  struct Row {
    Point point;
    const char* text;
  } rows[] = {
      {Point(0.5, 2, 1000000), "0.5 2 1e+06"},
      {Point(1.0 / 3, -2.25, 0.00001), "0.333333 -2.25 1e-05"},
      {Point(0.0001, 123456, 1234567), "0.0001 123456 1.23457e+06"},
      {-Point(0, 1, 0), "-0 -1 -0"},
      {Point(), "0 0 0"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.point.toString(), row.text);

  // Coordinates that are absent or follow an unreadable word become 0, so "7 y 9" loses its 9 too.
  // A fourth number is ignored.
  struct ReadRow {
    const char* text;
    Point expected;
  } readRows[] = {
      {"1 2", Point(1, 2, 0)},
      {"", Point(0, 0, 0)},
      {"0.5 2 1e+06", Point(0.5, 2, 1e6)},
      {"7 y 9", Point(7, 0, 0)},
      {"1 2 3 4", Point(1, 2, 3)},
  };
  for (const ReadRow& row : readRows)
    EXPECT_TRUE(PointsNear(Point(String(row.text)), row.expected, 0)) << row.text;

  // Beyond 6 significant digits the text form loses precision.
  EXPECT_EQ(Point(Point(1.0 / 3, 2, 3).toString()).x, 0.333333);
}

TEST(Point, Arithmetic) {
  Point a(1, 2, 3), b(-4, 5, 0.5);
  EXPECT_TRUE(PointsNear(a + b, Point(-3, 7, 3.5), 0));
  EXPECT_TRUE(PointsNear(a - b, Point(5, -3, 2.5), 0));
  EXPECT_TRUE(PointsNear(a * 2, Point(2, 4, 6), 0));
  EXPECT_TRUE(PointsNear(a / 4, Point(0.25, 0.5, 0.75), 0));
  EXPECT_EQ(a.dot(b), -4 + 10 + 1.5);
  EXPECT_TRUE(PointsNear(Point(1, 0, 0).cross(Point(0, 1, 0)), Point(0, 0, 1), 0));
  EXPECT_TRUE(PointsNear(Point(0, 1, 0).cross(Point(1, 0, 0)), Point(0, 0, -1), 0));
  // The components come to -14, -12.5 and 13, with all products exact.
  EXPECT_TRUE(PointsNear(a.cross(b), Point(2 * 0.5 - 3 * 5, 3 * -4 - 1 * 0.5, 1 * 5 - 2 * -4), 0));
  EXPECT_EQ(Point(3, 0, 4).length(), 5);
}

TEST(Point, NormalizeAndInverse) {
  // A zero vector has no direction and stays zero instead of becoming NaN through 0 / 0.
  struct Row {
    Point point;
    Point normalized;
  } rows[] = {
      {Point(3, 0, 4), Point(0.6, 0, 0.8)},
      {Point(0, 0, -2), Point(0, 0, -1)},
      {Point(0, 0, 0), Point(0, 0, 0)},
  };
  for (const Row& row : rows)
    EXPECT_TRUE(PointsNear(row.point.normalize(), row.normalized)) << row.point.toString();
  // The length is infinite and infinity divided by itself is NaN, so the result can be caught with
  // isValid.
  EXPECT_FALSE(Point(kInf, 0, 0).normalize().isValid());

  // Reciprocals are taken for each coordinate without a check for zero. The infinity takes the
  // sign of the zero, so -0.0 gives -kInf.
  Point inverse = Point(2, -4, 0).inv();
  EXPECT_EQ(inverse.x, 0.5);
  EXPECT_EQ(inverse.y, -0.25);
  EXPECT_EQ(inverse.z, kInf);
  EXPECT_EQ(Point(0, -0.0, 1).inv().y, -kInf);
}

TEST(Point, ValidOnlyWhenFinite) {
  // The square of 1e300 overflows to infinity, so validity has to be judged by the coordinates and
  // not by the length.
  struct Row {
    Point point;
    bool valid;
  } rows[] = {
      {Point(0, 0, 0), true},     {Point(-1e300, 1e300, 5), true}, {Point(kNaN, 0, 0), false},
      {Point(0, kInf, 0), false}, {Point(0, 0, -kInf), false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.point.isValid(), row.valid) << row.point.toString();
}

}  // namespace
