/*
 * Checks a camera that hangs above a box at a limited altitude, looks down with a slight tilt, and
 * glides while a drag lasts. guessPosition derives the down axis and the altitude limits from the
 * box; wheel steps then change the altitude within them. A drag only sets a velocity, and onTimer
 * turns that velocity into movement until the drag ends.
 */
#include "pelyxcpp/render/pelyx_hovercamera.h"

#include <gtest/gtest.h>
#include <math.h>

#include "pelyx_geometry_expect.h"
#include "pelyxcpp/gui/pelyx_gesture.h"

using namespace PelyxCpp;

namespace {

class HoverCameraTest : public testing::Test {
 protected:
  SmartPtr<HoverCamera> camera{new HoverCamera()};

  void SetUp() override {
    camera->setViewport(Viewport{0, 0, 400, 300});
    camera->guessPosition(Box(Point(0, 0, 0), Point(512, 512, 100)), -1);
  }

  bool drag(Gesture::GestureState state, Point delta) {
    Gesture g(Gesture::Drag, state);
    g.dragButton = 3;
    g.dragDelta = delta;
    return camera->onGesture(nullptr, g);
  }
};

}  // namespace

TEST(HoverCameraMadeTest, StartsWithTheTiltAndTheDownAxis) {
  SmartPtr<HoverCamera> camera(new HoverCamera());
  EXPECT_EQ(camera->type, Camera::Hover);
  // This is pi / 12, or 15 degrees, the same angle that the placed camera shows between its
  // direction and straight down.
  EXPECT_EQ(camera->tilt, 0.2617993877991494);
  EXPECT_EQ(camera->downAxis, 2);
  EXPECT_EQ(camera->altitude, 0);
  EXPECT_EQ(camera->zoomFactor, 1.1);
}

TEST_F(HoverCameraTest, GuessPositionHoversOverTheBox) {
  EXPECT_EQ(camera->downAxis, 2);
  EXPECT_TRUE(PointsNear(camera->down, Point(0, 0, -1), 0));
  EXPECT_NEAR(camera->maxAltitude, 333.0, 0.05);
  EXPECT_EQ(camera->minAltitude, 2);
  EXPECT_EQ(camera->altitude, 0.5 * camera->maxAltitude);
  EXPECT_EQ(camera->zFar, 2 * camera->maxAltitude);
  // The height counts from z = 0, not from the top of the box at 100, and the tilt does not change
  // it.
  EXPECT_NEAR(camera->position.z, 166.5, 0.05);
  EXPECT_NEAR(acos(camera->direction.dot(camera->down)), M_PI / 12, 1e-12);
}

TEST_F(HoverCameraTest, DownAndUpFollowTheAxisAndTheExtents) {
  // With axis -1 the down axis is that of the smallest extent: 10 x 300 x 200 gives axis 0. A cube
  // has no smallest side and also gives 0. An explicit axis is taken as it is.
  const struct {
    Box box;
    int axis;
    int downAxis;
    Point up;
  } cases[] = {
      {Box(Point(0, 0, 0), Point(512, 512, 100)), 0, 0, Point(0, 1, 0)},
      {Box(Point(0, 0, 0), Point(512, 512, 100)), 1, 1, Point(0, 0, 1)},
      {Box(Point(0, 0, 0), Point(10, 300, 200)), -1, 0, Point(0, 1, 0)},
      {Box(Point(0, 0, 0), Point(50, 50, 50)), -1, 0, Point(0, 0, 1)},
      {Box(Point(0, 0, 0), Point(50, 50, 50)), 2, 2, Point(1, 0, 0)},
  };
  for (const auto& c : cases) {
    camera->guessPosition(c.box, c.axis);
    EXPECT_EQ(camera->downAxis, c.downAxis) << c.box.toString().c_str() << " " << c.axis;
    // up is tilted with the view; its part across the down axis is the chosen axis.
    Point level = camera->up;
    (c.downAxis == 0 ? level.x : c.downAxis == 1 ? level.y : level.z) = 0;
    EXPECT_TRUE(PointsNear(level.normalize(), c.up, 1e-12)) << c.box.toString().c_str();
  }
}

TEST_F(HoverCameraTest, WheelStepsStayWithinTheAltitudeBounds) {
  // The fixture's box allows only about 333 of altitude, which would clamp the rows that start in
  // the thousands.
  camera->guessPosition(Box(Point(0, 0, 0), Point(5120, 5120, 100)), -1);
  const double max = camera->maxAltitude;
  const struct {
    double altitude, delta, expected;
  } cases[] = {
      {1002, 1, 1001},      // (1002 - 2) / 1000
      {2002, -3, 2008},     //
      {100, 1, 99.5},       // the smallest step
      {10, -2, 11},         //
      {2.1, 1, 2},          // clamped to the lowest altitude
      {10, 0, 10},          //
      {3000, -1e6, max},    //
      {3000, 1e6, 2},       //
  };
  for (const auto& c : cases) {
    // A step is a thousandth of the height above the lowest altitude, but at least 0.5, times the
    // delta. From 2002 a delta of -3 climbs 3 * 2 to 2008; from 100 the share would be 0.098, so
    // 0.5 applies and gives 99.5.
    camera->altitude = c.altitude;
    EXPECT_TRUE(camera->onMouseWheel(nullptr, c.delta, 0, 0)) << c.altitude << " " << c.delta;
    EXPECT_NEAR(camera->altitude, c.expected, 1e-9) << c.altitude << " " << c.delta;
    EXPECT_NEAR(camera->position.z, c.expected, 1e-9) << c.altitude << " " << c.delta;
  }
}

TEST_F(HoverCameraTest, ADragGlidesTheEyeOnEveryTickUntilItEnds) {
  EXPECT_FALSE(camera->onTimer(nullptr));
  // The speed of a drag scales with the place between the altitude limits: at half the maximum,
  // 164.5 / 331 or about 0.497 of the drag.
  const double share = (camera->altitude - 2) / (camera->maxAltitude - 2);
  ASSERT_TRUE(drag(Gesture::Move, Point(10, 4, 0)));
  EXPECT_TRUE(PointsNear(camera->velocity, Point(10, 4, 0) * share, 1e-12));

  // side points to the viewer's left, so the eye slides against a drag to the right. Both side and
  // forward are square to down, which is why gliding keeps the altitude.
  const Point side = camera->up.cross(camera->direction);
  const Point forward = side.cross(camera->down);
  Point expected = camera->position;
  for (int tick = 0; tick < 3; tick++) {
    expected = expected + side * camera->velocity.x + forward * camera->velocity.y;
    EXPECT_TRUE(camera->onTimer(nullptr)) << tick;
    EXPECT_TRUE(PointsNear(camera->position, expected, 1e-9)) << tick;
  }
  EXPECT_NEAR(camera->position.z, camera->altitude, 1e-9);

  EXPECT_TRUE(drag(Gesture::End, Point()));
  EXPECT_EQ(camera->velocity.x, 0);
  EXPECT_EQ(camera->velocity.y, 0);
  // Once the drag has ended the timer reports nothing to do and leaves the eye where the last tick
  // put it.
  EXPECT_FALSE(camera->onTimer(nullptr));
  EXPECT_TRUE(PointsNear(camera->position, expected, 1e-9));
}
