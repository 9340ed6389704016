/*
 * Checks the lookup tables of the marching cubes code and the triangles that run builds from small
 * grids and from a sampled ball. Samples are stored with x running fastest, then y, then z, and a
 * corner counts as below only when it is strictly less than the isovalue. Most tests call run,
 * flatten the batches with TrianglesOf and compare exact floats, counts or geometric properties.
 * The ball tests go further: Weld gives shared vertices one number, so that edges can be counted
 * and the surface proved closed. Batches keep their order, which the direct comparisons of
 * triangle lists depend on.
 */
#include "pelyxcpp/geometry/pelyx_marchingcube.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "pelyx_geometry_expect.h"

using namespace PelyxCpp;

namespace {

using Triangle = std::array<float, 9>;

// Far larger than the grids used here, so passing it means the whole grid and relies on run
// clamping the box.
const Box everything(Point(0, 0, 0), Point(1e9, 1e9, 1e9));

// Flattens the batches in order into one list, so that results split at different batch sizes can
// be compared. A triangle takes nine consecutive floats, so triangle 2 starts at float 18.
std::vector<Triangle> TrianglesOf(const MarchingCube& mc) {
  std::vector<Triangle> triangles;
  for (const auto& batch : mc.batches) {
    const float* v = (const float*)batch->vertices.data;
    for (int t = 0; t < batch->numberOfTriangles(); t++) {
      Triangle triangle;
      std::copy(v + 9 * t, v + 9 * t + 9, triangle.begin());
      triangles.push_back(triangle);
    }
  }
  return triangles;
}

Point VertexOf(const Triangle& t, int i) {
  return Point(t[3 * i], t[3 * i + 1], t[3 * i + 2]);
}

// A 2 x 2 x 2 grid: corner 0 (the sample at the origin) at first, the others at rest.
std::vector<uint8_t> OneCube(uint8_t first, uint8_t rest) {
  std::vector<uint8_t> samples(8, rest);
  samples[0] = first;
  return samples;
}

// A grid of n x 2 x 2 bytes whose cubes each give one triangle: 0 at the even samples of the
// row y = z = 0, 255 elsewhere.
std::vector<uint8_t> OneTrianglePerCube(int n) {
  // With x running fastest, the first n entries are the row y = z = 0. Two neighbouring x values
  // hold exactly one even number, so each of the n - 1 cubes has a single corner below 127.
  std::vector<uint8_t> samples(n * 4, 255);
  for (int x = 0; x < n; x += 2) samples[x] = 0;
  return samples;
}

// Vertices welded when they lie within 1e-4 of each other: their numbers, three a triangle.
std::vector<int> Weld(const std::vector<Triangle>& triangles, int& numVertices) {
  // Cells are 1e-3 wide, ten times the welding distance. Two points within 1e-4 of each other
  // differ by at most 0.1 in scaled coordinates, so their rounded cells differ by at most one on
  // each axis.
  std::map<std::tuple<long, long, long>, std::vector<std::pair<Point, int>>> cells;
  std::vector<int> numbers;
  numVertices = 0;
  for (const Triangle& t : triangles)
    for (int i = 0; i < 3; i++) {
      const Point p = VertexOf(t, i);
      const long cx = lround(p.x * 1000), cy = lround(p.y * 1000), cz = lround(p.z * 1000);
      int found = -1;
      // Looking only in the vertex's own cell would miss a partner just across a cell border, such
      // as 0.00049 and 0.00051, which round to cells 0 and 1.
      for (long dx = -1; dx <= 1 && found < 0; dx++)
        for (long dy = -1; dy <= 1 && found < 0; dy++)
          for (long dz = -1; dz <= 1 && found < 0; dz++)
            for (const auto& other : cells[std::make_tuple(cx + dx, cy + dy, cz + dz)])
              if ((other.first - p).length() <= 1e-4) found = other.second;
      if (found < 0) {
        found = numVertices++;
        cells[std::make_tuple(cx, cy, cz)].push_back({p, found});
      }
      numbers.push_back(found);
    }
  return numbers;
}

// |p - c| over 32^3 floats, c at a half-integer point.
const int ball_side = 32;
// The ball of radius 10 used below stays 5.5 away from the grid's border, so its surface is not
// cut open. Squared distances from this centre to the samples end in .75, so no sample lies at
// exactly 10 and no vertex falls on a grid corner.
const Point ball_centre(15.5, 15.5, 15.5);

std::vector<float> DistanceField() {
  std::vector<float> samples;
  for (int z = 0; z < ball_side; z++)
    for (int y = 0; y < ball_side; y++)
      for (int x = 0; x < ball_side; x++)
        samples.push_back((float)(Point(x, y, z) - ball_centre).length());
  return samples;
}

// Grid edges whose two samples lie on different sides of isovalue (one strictly below).
int StraddlingEdges(const std::vector<float>& samples, int n, double isovalue) {
  int count = 0;
  // Index steps to the next sample along x, y and z.
  const int stride[3] = {1, n, n * n};
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const int at[3] = {x, y, z};
        const int i = x + y * n + z * n * n;
        // The bound is tested first: at the last sample of a row the stride would lead into the
        // next row, or past the end of the samples.
        for (int a = 0; a < 3; a++)
          if (at[a] + 1 < n && (samples[i] < isovalue) != (samples[i + stride[a]] < isovalue))
            count++;
      }
  return count;
}

}  // namespace

TEST(MarchingCubeTables, EdgeTableFollowsTheCornerNumbering) {
  // Corners run around the lower face and then around the upper one, so corner 2 is (1, 1, 0) and
  // not (0, 1, 0). Bit c of a table index stands for corner c.
  const int corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                             {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (const auto& edge : edges) {
    int apart = 0;
    for (int a = 0; a < 3; a++) apart += abs(corners[edge[0]][a] - corners[edge[1]][a]);
    EXPECT_EQ(apart, 1) << "edges join neighbouring corners";
  }
  // An edge is crossed when just one of its ends is below. For index 1 only corner 0 is below,
  // which sets bits 0, 3 and 8, giving 1 + 8 + 256 = 265.
  for (int index = 0; index < 256; index++) {
    int expected = 0;
    for (int e = 0; e < 12; e++) {
      const bool below0 = index & (1 << edges[e][0]), below1 = index & (1 << edges[e][1]);
      if (below0 != below1) expected |= 1 << e;
    }
    EXPECT_EQ(MarchingCube::edge_table[index], expected) << "index " << index;
  }
}

TEST(MarchingCubeTables, TriangleTableRowsNameTheEdgesOfTheirMask) {
  // Rows 1 and 254 separate the same corner with the sides exchanged, so they name the same three
  // edges in opposite winding.
  const struct {
    int index;
    std::vector<int> edges;
  } rows[] = {{0, {}}, {1, {0, 8, 3}}, {3, {1, 8, 3, 9, 8, 1}}, {254, {0, 3, 8}}, {255, {}}};
  for (const auto& row : rows) {
    std::vector<int> read;
    for (const int* e = MarchingCube::triangle_table[row.index]; *e != -1; e++) read.push_back(*e);
    EXPECT_EQ(read, row.edges) << "row " << row.index;
  }
  for (int index = 0; index < 256; index++) {
    const int* row = MarchingCube::triangle_table[index];
    int length = 0, named = 0;
    // The length is tested before the element, so a row without a -1 cannot make the loop read
    // past its 16 entries.
    while (length < 16 && row[length] != -1) {
      ASSERT_TRUE(row[length] >= 0 && row[length] < 12) << "row " << index;
      named |= 1 << row[length];
      length++;
    }
    EXPECT_EQ(length % 3, 0) << "row " << index;
    for (int i = length; i < 16; i++) EXPECT_EQ(row[i], -1) << "row " << index;
    // Equal masks mean that no triangle uses an edge that is not crossed, and that no crossed edge
    // is left without a triangle.
    EXPECT_EQ(named, MarchingCube::edge_table[index]) << "row " << index;
  }
}

TEST(MarchingCube, OneCubeGivesItsTriangleInOrderOrNone) {
  // Linear interpolation from 0 to 255 reaches 127 at about 0.498 of the edge. Row 1 names edges
  // 0, 8 and 3, which is why the vertices below lie on the x, z and y axes in that order.
  const float third = 127.0f / 255.0f;
  const struct {
    uint8_t first, rest;
    std::vector<Point> vertices;
  } cases[] = {
      {0, 255, {Point(third, 0, 0), Point(0, 0, third), Point(0, third, 0)}},
      {127, 127, {}},  // no corner below
      {126, 126, {}},  // every corner below
  };
  for (const auto& c : cases) {
    MarchingCube mc;
    const std::vector<uint8_t> samples = OneCube(c.first, c.rest);
    ASSERT_TRUE(mc.run(Point(2, 2, 2), samples.data(), 127, everything, false));
    const std::vector<Triangle> triangles = TrianglesOf(mc);
    ASSERT_EQ(triangles.size() * 3, c.vertices.size()) << (int)c.first;
    for (size_t i = 0; i < c.vertices.size(); i++)
      EXPECT_TRUE(PointsNear(VertexOf(triangles[0], (int)i), c.vertices[i], 1e-6)) << i;
  }
}

TEST(MarchingCube, RefusesNoSamplesAndAcceptsBoxesWithoutCubes) {
  const std::vector<uint8_t> samples = OneCube(0, 255);
  MarchingCube mc;
  EXPECT_FALSE(mc.run(Point(2, 0, 2), samples.data(), 127, everything, false));
  // The sample type has to be given here, since it cannot be deduced from nullptr.
  EXPECT_FALSE(mc.run<uint8_t>(Point(2, 2, 2), nullptr, 127, everything, false));
  // In order: a default box, one flat in x, one starting at the last sample, one past the grid and
  // one wholly before it in x. Finding no cube counts as success with no batches, unlike the
  // refused inputs above.
  const Box empty[] = {Box(), Box(Point(0, 0, 0), Point(0, 1, 1)),
                       Box(Point(1, 0, 0), Point(2, 2, 2)), Box(Point(5, 5, 5), Point(9, 9, 9)),
                       Box(Point(-9, -9, -9), Point(-1, 2, 2))};
  for (const Box& box : empty) {
    EXPECT_TRUE(mc.run(Point(2, 2, 2), samples.data(), 127, box, true)) << box.toString();
    EXPECT_TRUE(mc.batches.empty()) << box.toString();
  }
}

TEST(MarchingCube, BoxBeyondTheGridIsClampedToItsCubes) {
  // Every cube of a 3 x 3 x 3 grid of floats cut by the plane x = 0.5.
  std::vector<float> samples(27);
  for (int i = 0; i < 27; i++) samples[i] = (float)(i % 3);
  MarchingCube whole;
  ASSERT_TRUE(
      whole.run(Point(3, 3, 3), samples.data(), 0.5, Box(Point(0, 0, 0), Point(2, 2, 2)), true));
  const std::vector<Triangle> expected = TrianglesOf(whole);
  // The value of a sample is its x, so the surface crosses the 2 x 2 cubes between x = 0 and x =
  // 1, and each gives a quad of two triangles.
  ASSERT_EQ(expected.size(), 8u);
  // Bounds of 1e18, infinity or NAN have no int value, so they must be brought into the grid
  // before serving as indices. The NAN lower bound has to act as 0, and 2.5 as the last sample, 2.
  const Box beyond[] = {Box(Point(-5, -5, -5), Point(100, 100, 100)),
                        Box(Point(-1e18, -1e18, -1e18), Point(1e18, 1e18, 1e18)),
                        Box(Point(NAN, -3, 0), Point(INFINITY, 7, 2.5))};
  for (const Box& box : beyond) {
    MarchingCube mc;
    ASSERT_TRUE(mc.run(Point(3, 3, 3), samples.data(), 0.5, box, true)) << box.toString();
    EXPECT_EQ(TrianglesOf(mc), expected) << box.toString();
  }
}

TEST(MarchingCube, FullBatchesAreHandedOverAndTheLastTrimmed) {
  // The cases lie one above, exactly at and one below the default batch limit of 16384. The exact
  // case guards against an empty batch at the end.
  const struct {
    int triangles;
    bool normals;
    std::vector<int> batches;
  } cases[] = {{16385, false, {16384, 1}}, {16384, true, {16384}}, {16383, false, {16383}}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> samples = OneTrianglePerCube(c.triangles + 1);
    MarchingCube mc;
    ASSERT_TRUE(mc.run(Point(c.triangles + 1, 2, 2), samples.data(), 127, everything, c.normals));
    std::vector<int> sizes;
    for (const auto& batch : mc.batches) {
      sizes.push_back(batch->numberOfTriangles());
      // Sizes are in bytes: 3 vertices of 3 floats of 4 bytes make 36 a triangle.
      EXPECT_EQ(batch->vertices.getSize(), batch->numberOfTriangles() * 36);
      EXPECT_EQ(batch->normals.getSize(), c.normals ? batch->vertices.getSize() : 0);
    }
    EXPECT_EQ(sizes, c.batches) << c.triangles;
  }
}

TEST(MarchingCube, TriangleBatchGrowsToExactlyTheSizeAndNeverShrinks) {
  MarchingCube::TriangleBatch batch;
  ASSERT_TRUE(batch.setNumberOfTriangles(10, false));
  EXPECT_EQ(batch.vertices.capacity, 360);
  EXPECT_EQ(batch.normals.getSize(), 0);
  // The size falls to 2 x 36 = 72 bytes while the vertices keep their 360 of capacity. The normals
  // are requested for the first time here, so they get only 72.
  ASSERT_TRUE(batch.setNumberOfTriangles(2, true));
  EXPECT_EQ(batch.vertices.getSize(), 72);
  EXPECT_EQ(batch.vertices.capacity, 360);
  EXPECT_EQ(batch.normals.capacity, 72);
  // Refused counts leave the batch as it was. The second one would need 3.6e9 bytes, while an int
  // ends at 2147483647.
  EXPECT_FALSE(batch.setNumberOfTriangles(-1, true));
  EXPECT_FALSE(batch.setNumberOfTriangles(100000000, false));  // beyond an int of bytes
  EXPECT_EQ(batch.vertices.getSize(), 72);
}

TEST(MarchingCube, NormalsAtTheGridBordersUseOneSidedDifferences) {
  // A ramp along one axis of a 3 x 3 x 3 grid of bytes, cut half-way between its first planes:
  // every normal points down the ramp, the corners on the last plane included.
  for (int axis = 0; axis < 3; axis++) {
    std::vector<uint8_t> samples(27);
    for (int i = 0; i < 27; i++) {
      const int at[3] = {i % 3, i / 3 % 3, i / 9};
      samples[i] = (uint8_t)(100 * at[axis]);
    }
    // The planes hold 0, 100 and 200, so 50 cuts the first layer of cubes and 150 the second.
    // Together they interpolate from gradients at both border planes, where a neighbour is absent
    // on one side.
    for (const double isovalue : {50.0, 150.0}) {
      MarchingCube mc;
      ASSERT_TRUE(mc.run(Point(3, 3, 3), samples.data(), isovalue, everything, true));
      ASSERT_EQ(mc.batches.size(), 1u);
      const auto& batch = mc.batches[0];
      const float* n = (const float*)batch->normals.data;
      const Point down(axis == 0 ? -1 : 0, axis == 1 ? -1 : 0, axis == 2 ? -1 : 0);
      EXPECT_EQ(batch->numberOfTriangles(), 8);
      for (int v = 0; v < 3 * batch->numberOfTriangles(); v++)
        EXPECT_TRUE(PointsNear(Point(n[3 * v], n[3 * v + 1], n[3 * v + 2]), down, 1e-6))
            << "axis " << axis << " vertex " << v;
    }
  }
}

TEST(MarchingCube, BallIsAClosedSurfaceOfTheExpectedVolume) {
  const std::vector<float> samples = DistanceField();
  const Point dims(ball_side, ball_side, ball_side);
  MarchingCube mc;
  ASSERT_TRUE(mc.run(dims, samples.data(), 10, everything, true));
  const std::vector<Triangle> triangles = TrianglesOf(mc);

  // In a closed triangle mesh 3F = 2E, and a sphere has V - E + F = 2, so F = 2V - 4. V is the
  // number of straddling edges, since each carries one vertex.
  EXPECT_EQ((int)triangles.size(), 2 * StraddlingEdges(samples, ball_side, 10) - 4);
  int numVertices = 0;
  const std::vector<int> welded = Weld(triangles, numVertices);
  std::map<std::pair<int, int>, int> edgeUse;
  for (size_t t = 0; t < triangles.size(); t++)
    for (int i = 0; i < 3; i++) {
      // The two triangles at an edge may run along it in opposite directions, so the smaller
      // number goes first to give both the same key.
      const int a = welded[3 * t + i], b = welded[3 * t + (i + 1) % 3];
      edgeUse[std::minmax(a, b)]++;
    }
  for (const auto& use : edgeUse)
    ASSERT_EQ(use.second, 2) << use.first.first << "-" << use.first.second;
  // Two separate spheres would give 4 here and a torus 0, both of which pass the edge check above.
  EXPECT_EQ(numVertices - (int)edgeUse.size() + (int)triangles.size(), 2);

  // Sums the signed volumes of the tetrahedra between the origin and each triangle. The parts
  // outside the ball cancel only if the winding is consistent; its direction decides the sign,
  // hence the fabs.
  double volume = 0;
  for (const Triangle& t : triangles)
    volume += VertexOf(t, 0).dot(VertexOf(t, 1).cross(VertexOf(t, 2))) / 6;
  EXPECT_NEAR(fabs(volume), 4.0 / 3 * M_PI * 1000, 0.03 * 4.0 / 3 * M_PI * 1000);

  // The normals point toward the centre, down the distance.
  for (const auto& batch : mc.batches) {
    const float* v = (const float*)batch->vertices.data;
    const float* n = (const float*)batch->normals.data;
    for (int i = 0; i < 3 * batch->numberOfTriangles(); i++) {
      const Point normal(n[3 * i], n[3 * i + 1], n[3 * i + 2]);
      const Point outward = (Point(v[3 * i], v[3 * i + 1], v[3 * i + 2]) - ball_centre).normalize();
      // A cosine below -0.95 allows about 18 degrees between the interpolated normal and the exact
      // inward direction.
      ASSERT_LT(normal.dot(outward), -0.95) << i;
    }
  }
}

TEST(MarchingCube, SlabsAndSmallBatchesGiveTheSameTriangles) {
  const std::vector<float> samples = DistanceField();
  const Point dims(ball_side, ball_side, ball_side);
  const int last = ball_side - 1;
  MarchingCube whole;
  ASSERT_TRUE(
      whole.run(dims, samples.data(), 10, Box(Point(0, 0, 0), Point(last, last, last)), false));
  std::vector<Triangle> expected = TrianglesOf(whole);

  // One object takes all 31 calls, so this relies on run adding to the batches already there.
  // Neighbouring boxes share a plane of samples but no cube, so no triangle should appear twice.
  MarchingCube planes;
  for (int x = 0; x < last; x++)
    ASSERT_TRUE(
        planes.run(dims, samples.data(), 10, Box(Point(x, 0, 0), Point(x + 1, last, last)), false));
  MarchingCube sevens;
  sevens.maxTrianglesPerBatch = 7;
  ASSERT_TRUE(sevens.run(dims, samples.data(), 10, everything, false));
  // Writing i + 1 < size instead of subtracting keeps the unsigned size from wrapping round when
  // there are no batches. The last batch is left out because it may hold fewer than 7.
  for (size_t i = 0; i + 1 < sevens.batches.size(); i++)
    EXPECT_EQ(sevens.batches[i]->numberOfTriangles(), 7);
  // Must come before the sort below, as it also checks that the batch size does not change the
  // order of the triangles.
  EXPECT_EQ(TrianglesOf(sevens), expected);

  // Going slab by slab visits the cubes in another order, so both lists are sorted first. The
  // floats must still agree exactly.
  std::vector<Triangle> sliced = TrianglesOf(planes);
  std::sort(sliced.begin(), sliced.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sliced, expected);
}
