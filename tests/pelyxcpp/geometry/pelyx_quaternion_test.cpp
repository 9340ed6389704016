/*
 * Checks quaternions built from an axis and an angle, and their product. Components are in the
 * order x, y, z, w with the real part last, and a default quaternion is the identity (0, 0, 0, 1).
 * Both tests compare through QuaternionsNear, as sines, cosines and roots round.
 */
#include "pelyxcpp/geometry/pelyx_quaternion.h"

#include <gtest/gtest.h>
#include <math.h>

using PelyxCpp::Point;
using PelyxCpp::Quaternion;

namespace {

::testing::AssertionResult QuaternionsNear(const Quaternion& a, const Quaternion& b) {
  // Signs count: q and -q describe the same rotation but are not near here. A NaN component fails
  // as well, since comparisons with it are false.
  const double tolerance = 1e-12;
  if (fabs(a.x - b.x) <= tolerance && fabs(a.y - b.y) <= tolerance &&
      fabs(a.z - b.z) <= tolerance && fabs(a.w - b.w) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << " " << a.y << " " << a.z << " " << a.w
                                       << ") is not (" << b.x << " " << b.y << " " << b.z << " "
                                       << b.w << ")";
}

TEST(Quaternion, FromAxisAndAngle) {
  // A quarter turn uses the half angle of 45 degrees, whose sine and cosine are both sqrt(0.5).
  // The axis is normalised first, so (3, 0, 4) at half a turn gives (0.6, 0, 0.8) with w = 0.
  const double h = sqrt(0.5);
  struct Row {
    Point axis;
    double radians;
    Quaternion expected;
  } rows[] = {
      {Point(0, 0, 1), M_PI / 2, Quaternion(0, 0, h, h)},
      {Point(0, 0, 2), M_PI / 2, Quaternion(0, 0, h, h)},
      {Point(3, 0, 4), M_PI, Quaternion(0.6, 0, 0.8, 0)},
      {Point(1, 0, 0), 0, Quaternion(0, 0, 0, 1)},
      // A zero axis stays zero; an axis that is not finite gives no rotation.
      {Point(0, 0, 0), M_PI / 2, Quaternion(0, 0, 0, h)},
      {Point(NAN, 0, 0), M_PI / 2, Quaternion(0, 0, 0, 1)},
      {Point(INFINITY, 0, 0), M_PI / 2, Quaternion(0, 0, 0, 1)},
  };
  for (const Row& row : rows)
    EXPECT_TRUE(QuaternionsNear(Quaternion(row.axis, row.radians), row.expected))
        << row.axis.toString() << " by " << row.radians;
}

TEST(Quaternion, HamiltonProduct) {
  const Quaternion one, i(1, 0, 0, 0), j(0, 1, 0, 0), k(0, 0, 1, 0);
  const Quaternion q(1, 2, 3, 4), r(-2, 0.5, 1, 3);
  // The order of the factors matters: i j is k but j i is -k. A quaternion times its conjugate
  // leaves its squared length in w, here 1 + 4 + 9 + 16 = 30. The "q r" row writes out the terms
  // of each component, which come to (-4.5, 1, 17.5, 10). Turns about one axis add their angles,
  // 0.3 + 0.5 = 0.8.
  struct Row {
    const char* name;
    Quaternion product;
    Quaternion expected;
  } rows[] = {
      {"i j", i * j, k},
      {"j i", j * i, Quaternion(0, 0, -1, 0)},
      {"j k", j * k, i},
      {"k i", k * i, j},
      {"i i", i * i, Quaternion(0, 0, 0, -1)},
      {"1 q", one * q, q},
      {"q 1", q * one, q},
      {"q conjugate", q * Quaternion(-1, -2, -3, 4), Quaternion(0, 0, 0, 30)},
      {"q r", q * r, Quaternion(4 * -2 + 1 * 3 + 2 * 1 - 3 * 0.5, 4 * 0.5 - 1 * 1 + 2 * 3 + 3 * -2,
                                4 * 1 + 1 * 0.5 - 2 * -2 + 3 * 3,
                                4 * 3 - 1 * -2 - 2 * 0.5 - 3 * 1)},
      {"turns add", Quaternion(Point(0, 0, 1), 0.3) * Quaternion(Point(0, 0, 1), 0.5),
       Quaternion(Point(0, 0, 1), 0.8)},
  };
  for (const Row& row : rows) EXPECT_TRUE(QuaternionsNear(row.product, row.expected)) << row.name;
}

}  // namespace
