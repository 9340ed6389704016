// Comparisons of geometry values within a tolerance, with the values' text forms on failure.
#ifndef PELYX_GEOMETRY_EXPECT_H
#define PELYX_GEOMETRY_EXPECT_H

#include <gtest/gtest.h>
#include <math.h>

#include "pelyxcpp/geometry/pelyx_matrix.h"
#include "pelyxcpp/geometry/pelyx_point.h"

// Compares each axis separately, bounds included: with tolerance 0.5, a difference of (0.5, 0.5,
// 0.5) passes although the distance is about 0.87. A NaN coordinate fails, since its comparison is
// false.
inline ::testing::AssertionResult PointsNear(const PelyxCpp::Point& actual,
                                             const PelyxCpp::Point& expected,
                                             double tolerance = 1e-12) {
  if (fabs(actual.x - expected.x) <= tolerance && fabs(actual.y - expected.y) <= tolerance &&
      fabs(actual.z - expected.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.toString() << ") is not ("
                                       << expected.toString() << ")";
}

// Stops at the first element out of tolerance and reports its index in mat along with both
// matrices.
inline ::testing::AssertionResult MatricesNear(const PelyxCpp::Matrix& actual,
                                               const PelyxCpp::Matrix& expected,
                                               double tolerance = 1e-12) {
  for (int i = 0; i < 16; i++) {
    // Written as a negated <= so that NaN counts as a mismatch; a plain > would be false for NaN
    // and let it pass.
    if (!(fabs(actual.mat[i] - expected.mat[i]) <= tolerance))
      return ::testing::AssertionFailure() << "element " << i << ": [" << actual.toString()
                                           << "] is not [" << expected.toString() << "]";
  }
  return ::testing::AssertionSuccess();
}

#endif
