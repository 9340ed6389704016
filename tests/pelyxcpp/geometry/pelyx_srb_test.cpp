/*
 * Checks the mesh from srb_run_3d and the fan from srb_run_2d, whose rays leave a centre and end
 * where the sampled values fall to the isovalue. Volume owns the samples and the input that points
 * at them, Ball fills one with a known sphere or disc, and Run3d and Run2d hand each result to a
 * pointer that destroys it. The tests go from refused input through unrefined shapes to refined
 * ones, which are compared with exact formulas. Every expected count follows from an octahedron or
 * a four-point fan that is split level by level.
 */
#include "pelyxcpp/geometry/pelyx_srb.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "pelyx_geometry_expect.h"

using namespace PelyxCpp;

namespace {

using Mesh = std::unique_ptr<srb_mesh, void (*)(srb_mesh*)>;
using Fan = std::unique_ptr<srb_fan, void (*)(srb_fan*)>;

// A refused input gives an empty Mesh, and unique_ptr does not call its deleter for null, so tests
// can compare the result with nullptr directly.
Mesh Run3d(const srb_input& input) {
  return Mesh(srb_run_3d(&input), srb_mesh_destroy);
}
Fan Run2d(const srb_input& input) {
  return Fan(srb_run_2d(&input), srb_fan_destroy);
}

// Samples of a grid with their input: spacing 1, tolerance 0.
struct Volume {
  // input.data points into this vector's buffer. Moving a Volume keeps that buffer, but a copied
  // Volume's input would still point at the samples of the original.
  std::vector<uint8_t> samples;
  srb_input input;

  // input() zeroes the fields that are not set below, the tolerance among them, and resize zeroes
  // the samples. A caller therefore fills in only what differs.
  Volume(int nx, int ny, int nz, double isovalue, Point centre, int maxLevels) : input() {
    samples.resize((size_t)nx * ny * nz);
    input.data = samples.data();
    input.dims[0] = nx;
    input.dims[1] = ny;
    input.dims[2] = nz;
    input.spacing[0] = input.spacing[1] = input.spacing[2] = 1;
    input.isovalue = isovalue;
    input.center[0] = centre.x;
    input.center[1] = centre.y;
    input.center[2] = centre.z;
    input.max_levels = maxLevels;
  }
};

const double radius = 12;

// Samples falling linearly across the radius around the centre: 128 on it, clamped to bytes.
Volume Ball(int nz, int maxLevels) {
  // A single slice lies at z = 0, so its centre must too; otherwise the distance would gain a z
  // part and the disc's radius would shrink.
  const Point centre(16, 16, nz > 1 ? 16 : 0);
  Volume v(33, 33, nz, 128, centre, maxLevels);
  for (int z = 0; z < nz; z++)
    for (int y = 0; y < 33; y++)
      for (int x = 0; x < 33; x++) {
        // The slope is 20 per unit: the value reaches 255 at distance 5.65 and 0 at 18.4. At a
        // face of the grid, 16 from the centre, it is at most 48, so the 128 crossing lies well
        // inside the samples.
        const double value = 128 + 20 * (radius - (Point(x, y, z) - centre).length());
        // x runs fastest, then y, then z. The cast drops the fraction, which lowers a sample by
        // less than 1, or less than 0.05 in distance.
        v.samples[x + 33 * (y + 33 * z)] = (uint8_t)std::min(255.0, std::max(0.0, value));
      }
  return v;
}

Point VertexOf(const srb_mesh& mesh, int i) {
  return Point(mesh.vertices[3 * i], mesh.vertices[3 * i + 1], mesh.vertices[3 * i + 2]);
}

}  // namespace

TEST(Srb, RefusesInputsWhoseRaysWouldNotEnd) {
  // Each case spoils one field of an otherwise accepted input. The lambdas capture nothing, so
  // they convert to plain function pointers.
  const struct {
    const char* what;
    void (*change)(srb_input&);
  } cases[] = {
      {"isovalue 0", [](srb_input& i) { i.isovalue = 0; }},
      {"isovalue below 0", [](srb_input& i) { i.isovalue = -5; }},
      {"isovalue NaN", [](srb_input& i) { i.isovalue = NAN; }},
      {"centre NaN", [](srb_input& i) { i.center[1] = NAN; }},
      {"centre infinite", [](srb_input& i) { i.center[2] = INFINITY; }},
      {"spacing infinite", [](srb_input& i) { i.spacing[0] = INFINITY; }},
      {"spacing NaN", [](srb_input& i) { i.spacing[2] = NAN; }},
      {"spacing 0", [](srb_input& i) { i.spacing[1] = 0; }},
      {"no data", [](srb_input& i) { i.data = nullptr; }},
      {"dims 0", [](srb_input& i) { i.dims[0] = 0; }},
      {"dims below 0", [](srb_input& i) { i.dims[2] = -3; }},
  };
  Volume v(8, 8, 8, 100, Point(4, 4, 4), 2);
  std::fill(v.samples.begin(), v.samples.end(), 200);
  // The unspoilt input must succeed first; otherwise the nulls below could have a cause other than
  // the changed field.
  EXPECT_NE(Run3d(v.input), nullptr);
  EXPECT_NE(Run2d(v.input), nullptr);
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next. The samples stay
    // shared, and the changes only touch the copy's fields.
    srb_input input = v.input;
    c.change(input);
    EXPECT_EQ(Run3d(input), nullptr) << c.what;
    EXPECT_EQ(Run2d(input), nullptr) << c.what;
  }
  srb_mesh_destroy(nullptr);
  srb_fan_destroy(nullptr);
}

TEST(Srb, StartingShapesEndWhereTheSamplesFallBelowTheIsovalue) {
  // Constant 200 falls to 0 on the plane past the last samples: rays end half a sample out.
  Volume v(10, 8, 6, 100, Point(4, 4, 3), 0);
  std::fill(v.samples.begin(), v.samples.end(), 200);
  const Mesh mesh = Run3d(v.input);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->num_vertices, 6);
  ASSERT_EQ(mesh->num_triangles, 8);
  // Along +x the last sample is 9: 200 there and 0 at 10 give 100 at 9.5. The order is +x, +y, -x,
  // -y, +z, -z, so the first four entries also serve as the fan's points.
  const Point hits[6] = {Point(9.5, 4, 3),  Point(4, 7.5, 3), Point(-0.5, 4, 3),
                         Point(4, -0.5, 3), Point(4, 4, 5.5), Point(4, 4, -0.5)};
  for (int i = 0; i < 6; i++) EXPECT_TRUE(PointsNear(VertexOf(*mesh, i), hits[i], 1e-9)) << i;
  for (int t = 0; t < 8; t++)
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(mesh->triangles[3 * t + i], ____srb_octahedron_triangles[t][i]);

  const Fan fan = Run2d(v.input);
  ASSERT_NE(fan, nullptr);
  ASSERT_EQ(fan->num_points, 4);
  for (int i = 0; i < 4; i++)
    EXPECT_TRUE(PointsNear(
        Point(fan->points[3 * i], fan->points[3 * i + 1], fan->points[3 * i + 2]), hits[i], 1e-9))
        << i;
  // Four right triangles meet at the centre, with arms of 5.5, 3.5, 4.5 and 4.5. The products add
  // up to 80, so the area is 40.
  EXPECT_NEAR(fan->area, (5.5 * 3.5 + 3.5 * 4.5 + 4.5 * 4.5 + 4.5 * 5.5) / 2, 1e-9);
}

TEST(Srb, CentreBelowTheIsovalueEnclosesNothing) {
  Volume v(8, 8, 8, 100, Point(4, 4, 4), 3);
  std::fill(v.samples.begin(), v.samples.end(), 200);
  v.samples[4 + 8 * (4 + 8 * 4)] = 0;
  // Between the 0 at x = 4 and the 200 at x = 5 the value is 0.9 * 0 + 0.1 * 200 = 20, under the
  // isovalue 100. Each ray ends where it starts and all vertices fall on the centre.
  v.input.center[0] = 4.1;  // the interpolated value there is 20 below the samples' 200
  const Mesh mesh = Run3d(v.input);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->volume, 0);
  EXPECT_EQ(mesh->area, 0);
  for (int i = 0; i < mesh->num_vertices; i++)
    EXPECT_TRUE(PointsNear(VertexOf(*mesh, i), Point(4.1, 4, 4))) << i;
  const Fan fan = Run2d(v.input);
  ASSERT_NE(fan, nullptr);
  EXPECT_EQ(fan->area, 0);
}

TEST(Srb, RefinedBallMatchesTheSphere) {
  Volume v = Ball(33, 5);
  const Mesh mesh = Run3d(v.input);
  ASSERT_NE(mesh, nullptr);
  // Each level splits a triangle into four, so five levels give 8 * 4^5 = 8192.
  EXPECT_EQ(mesh->num_triangles, 8 << 10);
  const double volume = 4.0 / 3 * M_PI * pow(radius, 3), area = 4 * M_PI * radius * radius;
  EXPECT_NEAR(mesh->volume, volume, 0.03 * volume);
  EXPECT_NEAR(mesh->area, area, 0.05 * area);
  for (int i = 0; i < mesh->num_vertices; i++)
    EXPECT_NEAR((VertexOf(*mesh, i) - Point(16, 16, 16)).length(), radius, 0.3) << i;

  // Closed and consistently oriented: each directed edge once, its reverse once.
  std::map<std::pair<int, int>, int> directed;
  for (int t = 0; t < mesh->num_triangles; t++)
    for (int i = 0; i < 3; i++)
      directed[{mesh->triangles[3 * t + i], mesh->triangles[3 * t + (i + 1) % 3]}]++;
  // Neighbouring triangles run along their shared edge in opposite directions. A count of 2 would
  // mean a flipped triangle, a missing reverse a hole.
  for (const auto& edge : directed) {
    ASSERT_EQ(edge.second, 1);
    ASSERT_EQ(directed.count({edge.first.second, edge.first.first}), 1u);
  }
  // Euler's formula for a sphere, V - E + F = 2. Each edge is in the map twice, hence the half:
  // 4098 - 12288 + 8192 = 2.
  EXPECT_EQ(mesh->num_vertices - (int)directed.size() / 2 + mesh->num_triangles, 2);

  // Twice the spacing along x, the centre at the same sample: twice the volume.
  v.input.spacing[0] = 2;
  // The centre is given in spaced units, not in samples: sample 16 at spacing 2 is 32.
  v.input.center[0] = 32;
  const Mesh stretched = Run3d(v.input);
  ASSERT_NE(stretched, nullptr);
  // Compared with the first mesh instead of the sphere's formula, so the error of the
  // approximation cancels and the tolerance can be this tight.
  EXPECT_NEAR(stretched->volume, 2 * mesh->volume, 1e-9 * mesh->volume);
}

TEST(Srb, RefinedDiscMatchesTheCircle) {
  const Volume v = Ball(1, 5);
  const Fan fan = Run2d(v.input);
  ASSERT_NE(fan, nullptr);
  // Each level doubles the points of the fan: 4 * 2^5 = 128.
  ASSERT_EQ(fan->num_points, 4 << 5);
  const double area = M_PI * radius * radius;
  EXPECT_NEAR(fan->area, area, 0.03 * area);
  EXPECT_NEAR(fan->spread, 2 * radius, 0.03 * 2 * radius);
  // In order around the centre: the angles rise.
  double previous = -1;
  for (int i = 0; i < fan->num_points; i++) {
    double angle = atan2(fan->points[3 * i + 1] - 16, fan->points[3 * i] - 16);
    // atan2 gives -pi to pi; moving the negative half up makes one turn run from 0 to 2 pi.
    // Starting previous at -1 lets the first point have angle 0.
    if (angle < 0) angle += 2 * M_PI;
    EXPECT_GT(angle, previous) << i;
    EXPECT_EQ(fan->points[3 * i + 2], 0);
    previous = angle;
  }
}

TEST(Srb, ToleranceStopsTheRefinement) {
  const struct {
    double tolerance;
    int maxLevels;
    // After n levels there are 8 * 4^n triangles and 4 * 2^n points, and a closed mesh has half
    // its triangles plus 2 vertices. Two levels give 128, 66 and 16. A negative level count must
    // act like 0.
    int triangles, vertices, points;
  } cases[] = {
      {0, 2, 8 * 16, 66, 16},
      {100, 4, 8 * 4, 18, 8},  // the first level's error is within 100 percent
      {0, -1, 8, 6, 4},
  };
  for (const auto& c : cases) {
    Volume v = Ball(33, c.maxLevels);
    v.input.tolerance = c.tolerance;
    const Mesh mesh = Run3d(v.input);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->num_triangles, c.triangles) << c.tolerance << " " << c.maxLevels;
    EXPECT_EQ(mesh->num_vertices, c.vertices) << c.tolerance << " " << c.maxLevels;
    Volume disc = Ball(1, c.maxLevels);
    disc.input.tolerance = c.tolerance;
    const Fan fan = Run2d(disc.input);
    ASSERT_NE(fan, nullptr);
    EXPECT_EQ(fan->num_points, c.points) << c.tolerance << " " << c.maxLevels;
  }
}
