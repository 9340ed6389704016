// The manipulator's picking and editing, without a display; the modifier keys come from the
// fake binding.
#include "pelyxcpp/viewer/pelyx_manipulator.h"

#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <limits>

#include "pelyx_fake_gui.h"
#include "pelyx_geometry_expect.h"
#include "pelyxcpp/gui/pelyx_keyboard.h"

using namespace PelyxCpp;

namespace {

// Event codes handed to onMouse as plain ints. 3 is the first value past them, and
// IgnoredEventsChangeNothing uses it as the unknown event.
enum { Press = 0, Move = 1, Release = 2 };

// The handle scale of a box whose largest extent is 2.
const double s = 0.5 * 2 / cos(M_PI / 4);

// A ray straight down the z axis through (x, y).
Ray Down(double x, double y) {
  // Starts at z = 10, above the handles of the boxes used here, so the handle lies ahead of the
  // origin and not behind it.
  return Ray(Point(x, y, 10), Point(0, 0, -1));
}

// The manipulator holds a pointer to object and edits it in place, so the tests read the effect of
// a drag straight from that matrix. With object at the identity and useCube's box, handle
// coordinate h on x lies at world x = 1 + h * s, for example 0.5 at about 1.707.
class ManipulatorTest : public ::testing::Test {
 protected:
  // FakeGui::modifiers is static and ScaleDragByTheModifierKeys leaves it set, so the fake is
  // reset on both sides of a test to keep held keys out of the next one.
  void SetUp() override { FakeGui::reset(); }
  void TearDown() override { FakeGui::reset(); }

  // The cube (0, 0, 0)-(2, 2, 2) on the identity object: handle centre (1, 1, 1), scale s.
  void useCube(Manipulator::Operation operation) {
    // Both setters return the manipulator to idle, so a call in a loop also ends the drag of the
    // previous row. The object matrix is not reset here; tests that drag in every row assign
    // Matrix() themselves.
    manipulator.setOperation(operation);
    manipulator.setObject(Box(Point(0, 0, 0), Point(2, 2, 2)), &object);
  }

  Manipulator manipulator;
  Matrix object;
};

TEST_F(ManipulatorTest, StartsIdleWithoutAnObject) {
  EXPECT_EQ(manipulator.tolerance, 0.1);
  EXPECT_EQ(manipulator.selectedAxis, -1);
  EXPECT_FALSE(manipulator.dragging);
  EXPECT_EQ(manipulator.operation, Manipulator::Rotate);
  EXPECT_EQ(manipulator.object, nullptr);
  EXPECT_TRUE(MatricesNear(manipulator.boxTransform, Matrix(), 0));
}

// The scale is half the largest extent divided by cos(pi/4): extent 2 gives 1 / 0.7071 =
// 1.41421356 and extent 4 gives 2.82842712. A box that is a single point gets scale 1, since a
// scale of 0 would leave a transform that cannot be inverted.
TEST_F(ManipulatorTest, BoxTransformScalesTheRingsAroundTheLargestExtentAndCentres) {
  struct Row {
    Box box;
    double scale;
    Point centre;
  } rows[] = {
      {Box(Point(0, 0, 0), Point(2, 1, 1)), 1.41421356, Point(1, 0.5, 0.5)},
      {Box(Point(-1, 0, 2), Point(0, 4, 3)), 2.82842712, Point(-0.5, 2, 2.5)},
      {Box(Point(3, 4, 5), Point(3, 4, 5)), 1, Point(3, 4, 5)},
  };
  for (const Row& row : rows) {
    manipulator.setObject(row.box, &object);
    // The constructor takes the matrix row by row, so the centre fills the last column and ends up
    // in mat[3], mat[7] and mat[11].
    const Matrix expected(row.scale, 0, 0, row.centre.x, 0, row.scale, 0, row.centre.y, 0, 0,
                          row.scale, row.centre.z, 0, 0, 0, 1);
    // The scales in the table are rounded to eight decimals, hence the tolerance of 1e-8.
    EXPECT_TRUE(MatricesNear(manipulator.boxTransform, expected, 1e-8));
  }
  // An invalid box keeps the transform of the last valid one.
  manipulator.setObject(Box(), &object);
  // Scale 1 and centre x = 3 belong to the single-point box of the last row.
  EXPECT_EQ(manipulator.boxTransform.mat[0], 1);
  EXPECT_EQ(manipulator.boxTransform.mat[3], 3);
}

TEST_F(ManipulatorTest, TranslateDragMovesAlongTheGrabbedAxis) {
  useCube(Manipulator::Translate);
  // The ray passes 0.05 beside the x segment, 0.05 / 1.414 = 0.035 in handle units and so inside
  // the tolerance of 0.1. It meets the segment at handle coordinate 0.354, on the positive half,
  // hence side 1.
  manipulator.onMouse(Press, Ray(Point(1.5, 1.05, 10), Point(0, 0, -1)));
  EXPECT_EQ(manipulator.selectedAxis, 0);
  EXPECT_EQ(manipulator.grabSide, 1);
  EXPECT_TRUE(manipulator.dragging);
  // A press only records where the drag starts; the matrix must stay exactly the identity, hence
  // the tolerance of 0.
  EXPECT_TRUE(MatricesNear(object, Matrix(), 0));

  // The pointer goes from handle coordinate 0.354 to 0.707, and that difference times s is the 0.5
  // expected in world units.
  manipulator.onMouse(Move, Ray(Point(2.0, 1.05, 10), Point(0, 0, -1)));
  EXPECT_TRUE(MatricesNear(object, Matrix::translate(Point(0.5, 0, 0)), 1e-12));
  EXPECT_TRUE(manipulator.dragging);

  // The release ends the drag at the position of the last move and must not apply the step a
  // second time.
  manipulator.onMouse(Release, Ray(Point(2.0, 1.05, 10), Point(0, 0, -1)));
  EXPECT_EQ(manipulator.selectedAxis, -1);
  EXPECT_FALSE(manipulator.dragging);
  EXPECT_TRUE(MatricesNear(object, Matrix::translate(Point(0.5, 0, 0)), 1e-12));
}

// A press within 0.1 handle units of a segment grabs it, and the sign of the handle coordinate
// gives the side. The tolerance does not lengthen a segment: x = 2.5 is handle coordinate 1.06,
// only 0.07 from the end of the x segment, and still picks nothing.
TEST_F(ManipulatorTest, GrabbedSideAndAxisFollowTheNearestSegment) {
  struct Row {
    Ray ray;
    int axis;
    int side;
  } rows[] = {
      {Down(1.5, 1.05), 0, 1},
      {Down(0.5, 0.95), 0, -1},
      {Down(1.05, 1.6), 1, 1},
      {Down(0.97, 0.2), 1, -1},
      {Ray(Point(10, 1.05, 1.5), Point(-1, 0, 0)), 2, 1},
      {Down(1.5, 1.5), -1, 0},  // 0.35 handle units from both segments
      {Down(2.5, 1.05), -1, 0},  // beyond the end of the x segment
  };
  for (const Row& row : rows) {
    useCube(Manipulator::Translate);
    // Cleared by hand so that a side left by the previous row cannot pass for one set by this
    // press; the rows that miss expect to find it still 0.
    manipulator.grabSide = 0;
    manipulator.onMouse(Press, row.ray);
    EXPECT_EQ(manipulator.selectedAxis, row.axis) << row.ray.origin.toString();
    EXPECT_EQ(manipulator.grabSide, row.side) << row.ray.origin.toString();
    EXPECT_EQ(manipulator.dragging, row.axis != -1) << row.ray.origin.toString();
  }
}

// Without a press each move picks afresh, so the highlight comes and goes with the ray while the
// matrix stays untouched.
TEST_F(ManipulatorTest, MoveWithoutADragOnlyHighlights) {
  useCube(Manipulator::Translate);
  manipulator.onMouse(Move, Down(1.5, 1.05));
  EXPECT_EQ(manipulator.selectedAxis, 0);
  EXPECT_FALSE(manipulator.dragging);
  manipulator.onMouse(Move, Down(2.0, 1.05));
  EXPECT_EQ(manipulator.selectedAxis, 0);
  manipulator.onMouse(Move, Down(1.5, 1.5));
  EXPECT_EQ(manipulator.selectedAxis, -1);
  EXPECT_FALSE(manipulator.dragging);
  EXPECT_TRUE(MatricesNear(object, Matrix(), 0));
}

// A scale drag along x of the cube from handle coordinate `from` to `to`.
TEST_F(ManipulatorTest, ScaleDragByTheModifierKeys) {
  struct Row {
    const char* name;
    int modifiers;
    double from, to;
    Point factors;      // the diagonal of the result
    Point translation;  // its translation column
  } rows[] = {
      {"about the centre", 0, 0.5, 1.0, Point(2, 1, 1), Point(-1, 0, 0)},
      {"Alt alone: about the centre", Keyboard::Alt, 0.5, 1.0, Point(2, 1, 1), Point(-1, 0, 0)},
      {"Control: face x = 0 stays", Keyboard::Control, 0.5, 1.0, Point(2, 1, 1), Point(0, 0, 0)},
      {"Control on the negative half: face x = 2 stays", Keyboard::Control, -0.5, -1.0,
       Point(2, 1, 1), Point(-2, 0, 0)},
      {"Shift: all three axes", Keyboard::Shift, 0.5, 1.0, Point(2, 2, 2), Point(-1, -1, -1)},
      {"Control before Shift", Keyboard::Control | Keyboard::Shift, 0.5, 1.0, Point(2, 1, 1),
       Point(0, 0, 0)},
      {"shrinking", 0, 1.0, 0.5, Point(0.5, 1, 1), Point(0.5, 0, 0)},
  };
  for (const Row& row : rows) {
    // Drags accumulate in object, so each row has to start from the identity for its expected
    // matrix to hold.
    object = Matrix();
    useCube(Manipulator::Scale);
    // Set before the press and held through the move, so the row does not depend on which of the
    // two events reads the keys.
    FakeGui::modifiers = row.modifiers;
    // At y = 1.02 the ray is 0.014 handle units off the x segment, well within the tolerance, and
    // its x gives the handle coordinate directly.
    manipulator.onMouse(Press, Down(1 + row.from * s, 1.02));
    ASSERT_EQ(manipulator.selectedAxis, 0) << row.name;
    ASSERT_TRUE(manipulator.dragging) << row.name;
    manipulator.onMouse(Move, Down(1 + row.to * s, 1.02));
    const Matrix expected(row.factors.x, 0, 0, row.translation.x, 0, row.factors.y, 0,
                          row.translation.y, 0, 0, row.factors.z, row.translation.z, 0, 0, 0, 1);
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(MatricesNear(object, expected, 1e-9));
  }
}

// A scale drag divides by the coordinate of the press, so one from 0.05 to 1.0 would scale by 20.
// Presses at 0.1 or nearer are refused on both halves. The float nearest to 0.1 is about
// 0.1000000015, which 0.1000000001 does not reach and 0.1000001 exceeds.
TEST_F(ManipulatorTest, ScaleDragDoesNotStartNearTheCentre) {
  struct Row {
    double at;  // handle coordinate on x of the press
    bool drags;
  } rows[] = {
      {0.05, false}, {-0.05, false}, {0.1000000001, false},  // below 0.1 in single precision
      {0.1000001, true}, {-0.2, true},
  };
  for (const Row& row : rows) {
    object = Matrix();
    useCube(Manipulator::Scale);
    manipulator.onMouse(Press, Down(1 + row.at * s, 1.02));
    EXPECT_EQ(manipulator.dragging, row.drags) << row.at;
    // A refused press also drops the selection, although the ray does hit the x segment.
    EXPECT_EQ(manipulator.selectedAxis, row.drags ? 0 : -1) << row.at;
    if (row.drags) continue;
    // Not dragging: the next move only picks again.
    manipulator.onMouse(Move, Down(1 + 1.0 * s, 1.02));
    EXPECT_EQ(manipulator.selectedAxis, 0) << row.at;
    EXPECT_TRUE(MatricesNear(object, Matrix(), 0)) << row.at;
  }
}

// Each move multiplies the matrix by new over remembered coordinate, and a NaN or infinity would
// stay in the product for good. The list therefore steps onto 0, off it again, and from 0 to 0,
// which would be a division of 0 by 0.
TEST_F(ManipulatorTest, ScaleDragThroughTheCentreKeepsTheMatrixFinite) {
  useCube(Manipulator::Scale);
  manipulator.onMouse(Press, Down(1 + 0.5 * s, 1.02));
  ASSERT_TRUE(manipulator.dragging);
  for (double at : {0.25, 1e-300, 0.0, -1e-300, -0.25, 0.0, 0.0, -0.5, -1.0, 0.5}) {
    manipulator.onMouse(Move, Down(1 + at * s, 1.02));
    EXPECT_TRUE(object.isValid()) << "after " << at << ": " << object.toString();
  }
  // A step from a remembered 0 scales nothing and remembers the new coordinate.
  object = Matrix();
  // Written directly while the drag of the press above is still on. The plain quotient would be
  // 1.0 / 0; remembering 1.0 instead gives the next step a divisor it can use.
  manipulator.lastValue = 0;
  manipulator.onMouse(Move, Down(1 + 1.0 * s, 1.02));
  EXPECT_TRUE(MatricesNear(object, Matrix(), 0));
  EXPECT_NEAR(manipulator.lastValue, 1.0, 1e-12);
}

// The pointer's angle on the grabbed ring, measured in the frame of the press, drives the turn.
// From angle 0 to pi/2 the point one unit along x from the centre must arrive one unit along y,
// while the centre and the points on the z axis stay put.
TEST_F(ManipulatorTest, RotateDragTurnsAboutTheFrozenAxisThroughTheCentre) {
  useCube(Manipulator::Rotate);
  manipulator.onMouse(Press, Down(1 + s, 1));  // ring z at angle 0
  ASSERT_EQ(manipulator.selectedAxis, 2);
  ASSERT_TRUE(manipulator.dragging);
  manipulator.onMouse(Move, Down(1, 1 + s));  // angle pi/2
  const Point centre(1, 1, 1);
  EXPECT_TRUE(PointsNear(object * (centre + Point(1, 0, 0)), centre + Point(0, 1, 0), 1e-9));
  EXPECT_TRUE(PointsNear(object * centre, centre, 1e-9));
  EXPECT_TRUE(PointsNear(object * (centre + Point(0, 0, 1)), centre + Point(0, 0, 1), 1e-9));
  // The frame stays as it was at the press: a further quarter turn adds up.
  manipulator.onMouse(Move, Down(1 - s, 1));
  // In a frame that turned with the object the pointer would read pi/2 again and this step would
  // add nothing; in the frozen frame it reads pi, which makes half a turn in all.
  EXPECT_TRUE(PointsNear(object * (centre + Point(1, 0, 0)), centre + Point(-1, 0, 0), 1e-9));
}

// Two rings cross at each handle point one unit along an axis, so a ray through it meets both at
// the same depth and the later axis must win. The x ring alone is hit at (0.6, 0.8), which is on
// the unit circle as 0.36 + 0.64 = 1.
TEST_F(ManipulatorTest, RingPickPrefersTheLaterAxisOnEqualDepths) {
  struct Row {
    const char* name;
    Ray ray;
    int axis;
  } rows[] = {
      {"x and y at (0, 0, 1)", Ray(Point(5, 5, s), Point(-1, -1, 0)), 1},
      {"x and z at (0, 1, 0)", Ray(Point(5, s, 5), Point(-1, 0, -1)), 2},
      {"y and z at (1, 0, 0)", Ray(Point(s, 5, 5), Point(0, -1, -1)), 2},
      {"x alone", Ray(Point(5, 0.6 * s, 0.8 * s), Point(-1, 0, 0)), 0},
      {"through the centre", Ray(Point(0.001, 0.001, 10), Point(0, 0, -1)), -1},
      {"outside the rings", Ray(Point(1.2 * s, 0.001, 10), Point(0, 0, -1)), -1},
  };
  for (const Row& row : rows) {
    manipulator.setOperation(Manipulator::Rotate);
    // Centred on the origin with extent 2, so handle coordinates times s are world coordinates.
    // The call also clears the axis picked by the previous row.
    manipulator.setObject(Box(Point(-1, -1, -1), Point(1, 1, 1)), &object);
    manipulator.onMouse(Press, row.ray);
    EXPECT_EQ(manipulator.selectedAxis, row.axis) << row.name;
  }
}

// Each row spoils one thing in the middle of a drag and then sends an event that would otherwise
// move the object by 0.5 or end the drag. The event must be dropped whole: even a release leaves
// the axis selected and the drag on.
TEST_F(ManipulatorTest, IgnoredEventsChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    std::function<void(Manipulator&)> spoil;
    Ray ray;
    int event;
  } rows[] = {
      {"no object", [](Manipulator& m) { m.object = nullptr; }, Down(2.0, 1.05), Move},
      {"invalid box", [](Manipulator& m) { m.box = Box(); }, Down(2.0, 1.05), Move},
      {"release without an object", [](Manipulator& m) { m.object = nullptr; }, Down(2, 1),
       Release},
      {"release with an invalid box", [](Manipulator& m) { m.box = Box(); }, Down(2, 1),
       Release},
      {"origin not finite", [](Manipulator&) {}, Ray(Point(nan, 1.05, 10), Point(0, 0, -1)),
       Move},
      {"direction not finite", [](Manipulator&) {}, Ray(Point(2, 1.05, 10), Point(0, 0, -inf)),
       Release},
      {"unknown event", [](Manipulator&) {}, Down(2.0, 1.05), 3},
  };
  for (const Row& row : rows) {
    object = Matrix();
    useCube(Manipulator::Translate);
    manipulator.onMouse(Press, Down(1.5, 1.05));
    ASSERT_TRUE(manipulator.dragging);
    // The fields are written directly because setObject would itself end the drag; useCube puts
    // object and box back for the next row.
    row.spoil(manipulator);
    manipulator.onMouse(row.event, row.ray);
    EXPECT_EQ(manipulator.selectedAxis, 0) << row.name;
    EXPECT_TRUE(manipulator.dragging) << row.name;
    EXPECT_TRUE(MatricesNear(object, Matrix(), 0)) << row.name;
  }

  // The ray goes through the x segment of the identity transform a new manipulator starts with, so
  // only the missing object keeps it from being picked.
  Manipulator fresh;
  fresh.setOperation(Manipulator::Translate);
  for (int event : {Press, Move, Release}) fresh.onMouse(event, Down(0.1, 0.0));
  EXPECT_EQ(fresh.selectedAxis, -1);
  EXPECT_FALSE(fresh.dragging);
}

TEST_F(ManipulatorTest, SetObjectAndSetOperationReturnToIdle) {
  useCube(Manipulator::Translate);
  manipulator.onMouse(Press, Down(1.5, 1.05));
  ASSERT_TRUE(manipulator.dragging);
  manipulator.setOperation(Manipulator::Scale);
  EXPECT_EQ(manipulator.selectedAxis, -1);
  EXPECT_FALSE(manipulator.dragging);
  // Handle coordinate 0.354 is beyond the limit of 0.1, so this press does start a scale drag.
  manipulator.onMouse(Press, Down(1.5, 1.05));
  ASSERT_TRUE(manipulator.dragging);
  // The box and the matrix are the same as before, and the call still has to end the drag.
  manipulator.setObject(Box(Point(0, 0, 0), Point(2, 2, 2)), &object);
  EXPECT_EQ(manipulator.selectedAxis, -1);
  EXPECT_FALSE(manipulator.dragging);
}

// The box centre (1, 0.5, 0.5) is doubled to (2, 1, 1) and then moved by 10 along x.
TEST_F(ManipulatorTest, CenterIsTheHandleCentreInTheWorld) {
  object = Matrix::translate(Point(10, 0, 0)) * Matrix::scale(Point(2, 2, 2));
  manipulator.setObject(Box(Point(0, 0, 0), Point(2, 1, 1)), &object);
  EXPECT_TRUE(PointsNear(manipulator.getCenter(), Point(12, 1, 1), 1e-12));
}

// A flat box still has a thin slab for rays that run in its plane: z = 1e-4 hits and 2e-4 misses.
// The handle box must be entered ahead of the origin, so a ray starting inside it does not count.
TEST(ManipulatorCanManipulate, RayMeetsTheHandleBoxInFront) {
  Matrix identity;
  Matrix shifted = Matrix::translate(Point(10, 0, 0));
  const Box flat(Point(0, 0, 0), Point(2, 2, 0));
  const Box cube(Point(0, 0, 0), Point(2, 2, 2));
  struct Row {
    const char* name;
    Ray ray;
    Box box;
    Matrix* m;
    bool expected;
  } rows[] = {
      {"flat box from above", Down(1.5, 1.5), flat, &identity, true},
      {"flat box: beside it", Down(5, 5), flat, &identity, false},
      {"flat box: edge-on within the slab", Ray(Point(-5, 1, 1e-4), Point(1, 0, 0)), flat,
       &identity, true},
      {"flat box: edge-on above the slab", Ray(Point(-5, 1, 2e-4), Point(1, 0, 0)), flat,
       &identity, false},
      {"cube ahead", Down(1, 1), cube, &identity, true},
      {"cube behind the origin", Ray(Point(1, 1, 10), Point(0, 0, 1)), cube, &identity, false},
      {"origin inside the handle box", Ray(Point(1, 1, 1), Point(0, 0, -1)), cube, &identity,
       false},
      {"placed by the matrix", Down(11, 1), cube, &shifted, true},
      {"missed where the matrix moved it from", Down(1, 1), cube, &shifted, false},
      {"invalid box", Down(1, 1), Box(), &identity, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Manipulator::canManipulate(row.ray, row.box, row.m), row.expected) << row.name;
  }
}

}  // namespace
