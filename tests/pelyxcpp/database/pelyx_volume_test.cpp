/*
 * Opens descriptors from header texts, hands them to a Volume through setVf and checks what the
 * volume derives from them: the logic box, the physical box, the transforms between the two and
 * the bounding box under a global transform. The logic box comes from the header's box and the
 * physical one from its bound, or from the box again when there is no bound. Expected values are
 * worked out by hand in the tests and compared within a tolerance. The volume owns the descriptor
 * it accepts, so the tests never delete one themselves.
 */
#include "pelyxcpp/database/pelyx_volume.h"

#include <gtest/gtest.h>
#include <math.h>

#include <limits>
#include <string>
#include <vector>

#include "pelyx_geometry_expect.h"
#include "pelyx_query_support.h"

using PelyxCpp::Box;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::Volume;

namespace {

// A descriptor of box (the header's text form) over pattern, with a "(bound)" line when bound
// is not empty.
PelyxFile* OpenDataset(const std::string& box, const std::string& pattern,
                       const std::string& bound = "") {
  PelyxFile* file = OpenHeaderText(box, "f 1*uint8", pattern, 8,
                                   bound.empty() ? "" : "(bound)\n" + bound + "\n");
  // An ASSERT cannot be used in a function that returns a value. A null result is passed on
  // instead: setVf refuses it, and the caller's ASSERT_TRUE ends the test.
  EXPECT_NE(file, nullptr) << box << " " << pattern << " " << bound;
  return file;
}

// Each round of digits doubles every axis it names: Repeat("01", 9) gives "P" and 18 digits, so
// 2^9 = 512 samples on both axes, which fits a box from 0 to 511. Box and repeat count have to be
// changed together.
std::string Repeat(const std::string& digits, int times) {
  std::string pattern = "P";
  for (int i = 0; i < times; i++) pattern += digits;
  return pattern;
}

::testing::AssertionResult BoxesNear(const Box& actual, const Box& expected) {
  ::testing::AssertionResult p1 = PointsNear(actual.p1, expected.p1);
  // Reports the first corner that differs, with its message; the second is compared only when the
  // first agrees.
  return p1 ? PointsNear(actual.p2, expected.p2) : p1;
}

// Corners are inclusive: 512 samples end at 511.
const Box kBox512(Point(0, 0, 0), Point(511, 511, 511));

TEST(Volume, StartsEmptyAndRefusesANullFile) {
  Volume volume;
  // A refused null must also leave the volume as it was built, which the checks below confirm
  // field by field.
  EXPECT_FALSE(volume.setVf(nullptr));
  EXPECT_EQ(volume.vf, nullptr);
  EXPECT_TRUE(volume.url.path.empty());
  EXPECT_TRUE(volume.name.empty());
  EXPECT_TRUE(BoxesNear(volume.physical_box, Box(Point(), Point())));
  EXPECT_TRUE(BoxesNear(volume.logic_box, Box(Point(), Point())));
  for (const Matrix* m : {&volume.global_transform, &volume.inverse_global_transform,
                          &volume.logic_to_physical, &volume.physical_to_logic})
    EXPECT_TRUE(MatricesNear(*m, Matrix()));
}

TEST(Volume, WithoutABoundLogicAndPhysicalCoordinatesCoincide) {
  Volume volume;
  ASSERT_TRUE(volume.setVf(OpenDataset("0 511 0 511 0 511 0 0 0 0", Repeat("012", 9))));
  EXPECT_TRUE(BoxesNear(volume.logic_box, kBox512));
  EXPECT_TRUE(BoxesNear(volume.physical_box, kBox512));
  EXPECT_TRUE(MatricesNear(volume.logic_to_physical, Matrix()));
  EXPECT_TRUE(MatricesNear(volume.physical_to_logic, Matrix()));
}

// Corner to corner both ways, a flat axis included; the inverse is taken per axis.
TEST(Volume, TransformsCarryTheLogicBoxOntoTheBoundBoxAndBack) {
  // The scale of an axis is the bound's extent over the box's: in the last case 10 / 511 for x and
  // 200 / 511 for y, so y = 511 lands on 511 * 200 / 511 + 100 = 300. The flat z axis gets scale 0
  // and only the offset 5. With that 0 the matrix has no ordinary inverse, yet the way back must
  // still turn z = 5 into 0.
  struct Case {
    const char* box;
    std::string pattern;
    const char* bound;
    Point scale;
    std::vector<std::pair<Point, Point>> logicToPhysical;
  };
  const std::vector<Case> cases = {
      {"0 511 0 511 0 0 0 0 0 0", Repeat("01", 9), "0 100 0 50 0 0 0 0 0 0",
       Point(100. / 511, 50. / 511, 0),
       {{Point(0, 0, 0), Point(0, 0, 0)},
        {Point(511, 511, 0), Point(100, 50, 0)},
        {Point(255.5, 511, 0), Point(50, 50, 0)}}},
      {"0 511 0 511 0 511 0 0 0 0", Repeat("012", 9), "0 1023 0 1023 0 1023 0 0 0 0",
       Point(1023. / 511, 1023. / 511, 1023. / 511),
       {{Point(0, 0, 0), Point(0, 0, 0)}, {Point(511, 511, 511), Point(1023, 1023, 1023)}}},
      {"0 511 0 511 0 0 0 0 0 0", Repeat("01", 9), "10 20 100 300 5 5 0 0 0 0",
       Point(10. / 511, 200. / 511, 0),
       {{Point(0, 0, 0), Point(10, 100, 5)}, {Point(511, 511, 0), Point(20, 300, 5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    Volume volume;
    ASSERT_TRUE(volume.setVf(OpenDataset(c.box, c.pattern, c.bound)));
    const Matrix& m = volume.logic_to_physical;
    // Elements 0, 5 and 10 are the diagonal of the 4x4 matrix, the scales of x, y and z.
    EXPECT_TRUE(PointsNear(Point(m.mat[0], m.mat[5], m.mat[10]), c.scale));
    for (const auto& [logic, physical] : c.logicToPhysical) {
      EXPECT_TRUE(PointsNear(volume.logic_to_physical * logic, physical, 1e-9));
      EXPECT_TRUE(PointsNear(volume.physical_to_logic * physical, logic, 1e-9));
    }
  }
}

TEST(Volume, AabbIsThePhysicalBoxUnderTheGlobalTransform) {
  Volume volume;
  ASSERT_TRUE(volume.setVf(OpenDataset("0 511 0 511 0 0 0 0 0 0", Repeat("01", 9),
                                       "0 100 0 50 0 0 0 0 0 0")));
  const Box physical(Point(0, 0, 0), Point(100, 50, 0));
  EXPECT_TRUE(BoxesNear(volume.aabb(), physical));

  volume.setGlobalTransform(Matrix::scale(Point(-1, 1, 1)));
  const Box mirrored = volume.aabb();
  // The mirror turns x from 0..100 into 0..-100. The box has to be rebuilt from the smallest and
  // largest coordinates; just transforming its two corners would leave p1 above p2.
  EXPECT_TRUE(mirrored.isValid());
  EXPECT_TRUE(BoxesNear(mirrored, Box(Point(-100, 0, 0), Point(0, 50, 0))));

  // The scale is applied first, then the translation: x = 100 * 2 + 1 = 201 and y = 50 * 2 + 2 =
  // 102. In the other order x would end at 202.
  volume.setGlobalTransform(Matrix::translate(Point(1, 2, 3)) * Matrix::scale(Point(2, 2, 2)));
  EXPECT_TRUE(BoxesNear(volume.aabb(), Box(Point(1, 2, 3), Point(201, 102, 3))));
}

TEST(Volume, AGlobalTransformWithANonFiniteElementIsIgnored) {
  const double kInf = std::numeric_limits<double>::infinity();
  const Matrix placed = Matrix::translate(Point(4, 5, 6)) * Matrix::scale(Point(2, 3, 4));
  // One bad element is enough to reject the whole matrix, wherever it sits. Each combination gets
  // a fresh volume, so that one case cannot hide another.
  for (int element : {0, 3, 15}) {
    for (double bad : {std::nan(""), kInf, -kInf}) {
      SCOPED_TRACE(::testing::Message() << "element " << element << " = " << bad);
      Volume volume;
      volume.setGlobalTransform(placed);
      Matrix broken = placed;
      broken.mat[element] = bad;
      volume.setGlobalTransform(broken);
      // The earlier transform and its inverse must both survive; replacing just one would leave
      // the pair contradicting each other.
      EXPECT_TRUE(MatricesNear(volume.global_transform, placed));
      EXPECT_TRUE(MatricesNear(volume.inverse_global_transform, placed.invert()));
    }
  }
}

// Leak checking finds a descriptor that its volume does not destroy.
TEST(Volume, DestroysItsDescriptor) {
  Volume* volume = new Volume;
  ASSERT_TRUE(volume->setVf(OpenDataset("0 15 0 15 0 0 0 0 0 0", Repeat("01", 4))));
  delete volume;
  // A volume that never got a file must be destructible as well.
  delete new Volume;
}

}  // namespace
