/*
 * Checks a box given by two corner points: its empty default, which corners make it valid, its
 * conversion to and from text, and the static tables of unit cube corners and edges. Text holds
 * the six coordinates of p1 and then p2. The edge table stores indices into the corner table, so
 * the two have to change together.
 */
#include "pelyxcpp/geometry/pelyx_box.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <set>
#include <utility>

#include "pelyx_geometry_expect.h"

using PelyxCpp::Box;
using PelyxCpp::Point;
using PelyxCpp::String;

namespace {

// The corners are inverted, p1 far above p2 on each axis, which is what makes the default box
// invalid.
TEST(Box, DefaultIsTheEmptyBox) {
  Box box;
  EXPECT_TRUE(PointsNear(box.p1, Point(1e18, 1e18, 1e18), 0));
  EXPECT_TRUE(PointsNear(box.p2, Point(-1e18, -1e18, -1e18), 0));
  EXPECT_FALSE(box.isValid());
}

// Equal corners are valid: a single point is a box. One inverted axis is enough to fail, and so is
// a NaN or an infinity, even where p1 is still below p2.
TEST(Box, Validity) {
  struct Row {
    Box box;
    bool valid;
  } rows[] = {
      {Box(Point(0, 0, 0), Point(1, 1, 1)), true},
      {Box(Point(2, 3, 4), Point(2, 3, 4)), true},
      {Box(Point(0, 0, 0), Point(1, -1, 1)), false},
      {Box(Point(0, 0, 1), Point(1, 1, 0)), false},
      {Box(Point(NAN, 0, 0), Point(1, 1, 1)), false},
      {Box(Point(0, 0, 0), Point(1, 1, NAN)), false},
      {Box(Point(-INFINITY, 0, 0), Point(1, 1, 1)), false},
      {Box(Point(0, 0, 0), Point(INFINITY, 1, 1)), false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.box.isValid(), row.valid) << row.box.toString();
}

TEST(Box, TextForm) {
  EXPECT_EQ(Box(Point(0, 0, 0), Point(1, 1, 1)).toString(), "0 0 0 1 1 1");
  EXPECT_EQ(Box(Point(-0.5, 1e-5, 2), Point(1e6, 3.25, -0.0)).toString(),
            "-0.5 1e-05 2 1e+06 3.25 -0");

  // Reading stops at the first word that is no number, so the 6 after "five" is lost as well.
  // Coordinates not read become 0, not the default box's 1e18.
  struct Row {
    const char* text;
    Point p1, p2;
  } rows[] = {
      {"0 0 0 1 1 1", Point(0, 0, 0), Point(1, 1, 1)},
      {"1 2 3", Point(1, 2, 3), Point(0, 0, 0)},
      {"", Point(0, 0, 0), Point(0, 0, 0)},
      {"1 2 3 4 five 6", Point(1, 2, 3), Point(4, 0, 0)},
  };
  for (const Row& row : rows) {
    Box box{String(row.text)};
    EXPECT_TRUE(PointsNear(box.p1, row.p1, 0)) << row.text;
    EXPECT_TRUE(PointsNear(box.p2, row.p2, 0)) << row.text;
  }
}

// Every edge joins two corners of the unit cube that differ on one axis, and the twelve edges
// are distinct: together they are the cube's whole wire frame.
TEST(Box, EdgesAreTheUnitCubesWireFrame) {
  std::set<std::pair<int, int>> seen;
  for (const auto& edge : Box::edges) {
    Point d = Box::unit_box_points[edge[1]] - Box::unit_box_points[edge[0]];
    EXPECT_EQ(fabs(d.x) + fabs(d.y) + fabs(d.z), 1) << edge[0] << "-" << edge[1];
    // With the lower index first, an edge listed again in the opposite direction counts as a
    // duplicate.
    seen.insert(std::make_pair(std::min(edge[0], edge[1]), std::max(edge[0], edge[1])));
  }
  EXPECT_EQ(seen.size(), 12u);
  // The first four corners form the square at z = 0, which the first four edges walk around.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(Box::unit_box_points[i].z, 0);
    EXPECT_EQ(Box::edges[i][1], Box::edges[(i + 1) % 4][0]);
  }
}

}  // namespace
