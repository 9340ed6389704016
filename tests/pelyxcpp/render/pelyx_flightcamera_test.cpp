/*
 * Checks how a flight camera places itself and answers keys and drags, by comparing its public
 * fields with vectors worked out by hand. The fixture places the camera through the viewport and
 * guessPosition, then a test sends one event and reads position, direction and up. Tests that try
 * several events call SetUp again, because moves add up from the current pose.
 */
#include "pelyxcpp/render/pelyx_flightcamera.h"

#include <gtest/gtest.h>
#include <math.h>

#include "pelyx_geometry_expect.h"
#include "pelyxcpp/gui/pelyx_gesture.h"

using namespace PelyxCpp;

namespace {

// One pixel of drag, in radians.
const double TurnPerPixel = -0.009999999776482582;

class FlightCameraTest : public testing::Test {
 protected:
  SmartPtr<FlightCamera> camera{new FlightCamera()};

  void SetUp() override {
    camera->setViewport(Viewport{0, 0, 400, 300});
    camera->guessPosition(Box(Point(0, 0, 0), Point(100, 100, 100)), 1);
  }

  bool drag(int button, Point delta) {
    Gesture g(Gesture::Drag, Gesture::Move);
    g.dragButton = button;
    g.dragDelta = delta;
    return camera->onGesture(nullptr, g);
  }
};

double Angle(const Point& a, const Point& b) {
  // Rounding can lift the dot product of two nearly equal unit vectors above 1, where acos gives
  // NaN, hence the cap. The result has no sign, so callers check the sense of a turn separately.
  return acos(fmin(1, a.normalize().dot(b.normalize())));
}

}  // namespace

TEST_F(FlightCameraTest, GuessPositionStoresTheAxisAndKeepsTheLookAtFields) {
  EXPECT_EQ(camera->axis, 1);
  EXPECT_TRUE(PointsNear(camera->vertical, Point(0, 0, 1), 0));
  EXPECT_EQ(camera->fov, 60);
  EXPECT_TRUE(PointsNear(camera->centerOfRotation, Point(), 0));
  EXPECT_TRUE(PointsNear(camera->bounds.p2, Point(), 0));
}

TEST_F(FlightCameraTest, KeysMoveTheEyeInEitherCase) {
  const Point d = camera->direction;
  // Left unnormalized: the expected sideways step of right * 100 gets shorter as the view tilts
  // towards the vertical.
  const Point right = d.cross(Point(0, 0, 1));
  const struct {
    int key;
    Point move;
  } cases[] = {{'w', d * 100},      {'W', d * 100},       {'s', d * -100},      {'S', d * -100},
               {'d', right * 100},  {'D', right * 100},   {'a', right * -100},  {'A', right * -100},
               {'x', Point(0, 0, 100)}, {'X', Point(0, 0, 100)}, {'z', Point(0, 0, -100)},
               {'Z', Point(0, 0, -100)}};
  for (const auto& c : cases) {
    SetUp();
    EXPECT_TRUE(camera->onKeyPress(nullptr, c.key)) << char(c.key);
    EXPECT_TRUE(PointsNear(camera->position, Point(75, 75, 75) + c.move, 1e-12)) << char(c.key);
    EXPECT_TRUE(MatricesNear(camera->frustum.modelview,
                             Matrix::lookAt(camera->position, camera->position + d, camera->up),
                             1e-12))
        << char(c.key);
  }
}

TEST_F(FlightCameraTest, ButtonOneYawsAboutTheVerticalAndPitches) {
  const Point d = camera->direction;
  ASSERT_TRUE(drag(1, Point(10.9, 0, 0)));
  // A yaw keeps the height of the view and turns it by whole pixels.
  EXPECT_NEAR(camera->direction.z, d.z, 1e-12);
  // Drags count whole pixels, cut towards zero: 10.9 gives 10, and -7.5 below gives 7 rather than
  // 8. The difference of headings holds only while both lie on the same side of the atan2 jump at
  // pi.
  EXPECT_NEAR(atan2(camera->direction.y, camera->direction.x) - atan2(d.y, d.x),
              10 * TurnPerPixel, 1e-12);

  SetUp();
  ASSERT_TRUE(drag(1, Point(0, -7.5, 0)));
  const Point side = d.cross(Point(0, 0, 1));
  // A pitch turns about side, so the direction must stay square to it.
  EXPECT_NEAR(camera->direction.dot(side), 0, 1e-12);
  EXPECT_NEAR(Angle(camera->direction, d), 7 * fabs(TurnPerPixel), 1e-12);
  EXPECT_GT(camera->direction.z, d.z);
}

TEST_F(FlightCameraTest, OtherButtonsRollAboutTheLineOfSight) {
  const Point d = camera->direction;
  const Point up = camera->up;
  // Only the 20 pixels across count towards the roll; the 50 along y must have no effect.
  ASSERT_TRUE(drag(2, Point(20, 50, 0)));
  EXPECT_TRUE(PointsNear(camera->direction, d, 1e-12));
  // The part of up across the line of sight turns by 20 pixels.
  const Point across = up - d * up.dot(d);
  const Point turned = camera->up - d * camera->up.dot(d);
  EXPECT_NEAR(Angle(across, turned), 20 * fabs(TurnPerPixel), 1e-9);
}

// Without guessPosition the vertical is zero, so the x key adds a zero step and both turns get a
// zero axis. The events still answer true, and the vectors must stay finite and unchanged.
TEST(FlightCameraUnplacedTest, MovesAndTurnsAlongTheZeroVerticalDoNothing) {
  SmartPtr<FlightCamera> camera(new FlightCamera());
  camera->direction = Point(1, 0, 0);
  camera->up = Point(0, 0, 1);
  EXPECT_TRUE(camera->onKeyPress(nullptr, 'x'));
  EXPECT_TRUE(PointsNear(camera->position, Point(), 0));
  Gesture g(Gesture::Drag, Gesture::Move);
  g.dragButton = 1;
  g.dragDelta = Point(30, 40, 0);
  EXPECT_TRUE(camera->onGesture(nullptr, g));
  EXPECT_TRUE(PointsNear(camera->direction, Point(1, 0, 0), 0));
  EXPECT_TRUE(PointsNear(camera->up, Point(0, 0, 1), 0));
}
