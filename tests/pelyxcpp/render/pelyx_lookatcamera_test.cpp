/*
 * Checks a perspective camera that looks at a centre of rotation: gestures, wheel and keys change
 * its field of view, rotation, position or centre. Events go in through the public handlers, and
 * the results are read from the fields and from the frustum, which has to follow them. The window
 * helper projects data points to pixels, so tests can state what must stay still on the screen.
 * Each test starts from a camera placed around one box with unequal sides.
 */
#include "pelyxcpp/render/pelyx_lookatcamera.h"

#include <gtest/gtest.h>
#include <math.h>

#include "pelyx_geometry_expect.h"
#include "pelyxcpp/gui/pelyx_gesture.h"

using namespace PelyxCpp;

namespace {

class LookAtCameraTest : public testing::Test {
 protected:
  const Box box{Point(0, 0, 0), Point(10, 20, 30)};
  SmartPtr<LookAtCamera> camera{new LookAtCamera(1.1, 5.2, 5)};

  void SetUp() override {
    camera->setViewport(Viewport{0, 0, 400, 300});
    camera->guessPosition(box, -1);
  }

  Gesture drag(int button, Point position, Point delta) {
    Gesture g(Gesture::Drag, Gesture::Move);
    g.dragButton = button;
    g.dragPosition = position;
    g.dragDelta = delta;
    return g;
  }

  // Where p appears in the window.
  Point window(const Point& p) { return camera->frustum.directTransformation() * p; }
};

}  // namespace

TEST_F(LookAtCameraTest, PinchDividesTheFieldOfViewInTheMoveStateOnly) {
  Gesture pinch(Gesture::Pinch, Gesture::Move);
  pinch.pinchScale = 2;
  EXPECT_TRUE(camera->onGesture(nullptr, pinch));
  // A scale of 2 halves the initial 60 degrees. The projection must be rebuilt within the same
  // call, with the aspect of the 400 x 300 viewport.
  EXPECT_EQ(camera->fov, 30);
  EXPECT_TRUE(MatricesNear(camera->frustum.projection,
                           Matrix::perspective(30, 400.0 / 300, camera->zNear, camera->zFar), 0));
  // The scale is set here too, so a handler that ignored the state would change the field of view
  // again.
  for (Gesture::GestureState state : {Gesture::Begin, Gesture::End}) {
    Gesture ignored(Gesture::Pinch, state);
    ignored.pinchScale = 2;
    EXPECT_FALSE(camera->onGesture(nullptr, ignored));
    EXPECT_EQ(camera->fov, 30);
  }
}

TEST_F(LookAtCameraTest, WheelZoomsByOneStepWhateverTheDelta) {
  // Only the sign of the delta counts: 0.25 and 120 both divide 60 by 1.1, and negative deltas
  // multiply it to 66.
  const struct {
    double delta;
    double fov;
  } cases[] = {{0.25, 60 / 1.1}, {120, 60 / 1.1}, {1, 60 / 1.1}, {-0.25, 66}, {-120, 66}};
  for (const auto& c : cases) {
    // Written back before each step, because zoom steps would otherwise multiply up.
    camera->fov = 60;
    EXPECT_TRUE(camera->onMouseWheel(nullptr, c.delta, 10, 10)) << c.delta;
    EXPECT_NEAR(camera->fov, c.fov, 1e-12) << c.delta;
  }
}

TEST_F(LookAtCameraTest, TrackballTurnsTheModelAboutTheCentreAtAFixedProjection) {
  // The camera aims at its centre of rotation, which therefore projects to the middle of the
  // window.
  const Point centre = window(camera->centerOfRotation);
  EXPECT_NEAR(centre.x, 200, 1e-9);
  EXPECT_NEAR(centre.y, 150, 1e-9);

  ASSERT_TRUE(camera->onGesture(nullptr, drag(1, Point(200, 150, 0), Point(10, 0, 0))));
  const Quaternion turned = camera->rotation;
  EXPECT_NE(turned.w, 1);
  // The centre of rotation stays where it was on the screen.
  EXPECT_TRUE(PointsNear(window(camera->centerOfRotation), centre, 1e-9));

  // The same drag at another field of view turns the model alike.
  SetUp();
  camera->fov = 20;
  // The field was written directly, so changed() brings the frustum in line before the drag. A
  // trackball that used the current projection would turn the model by another amount at 20
  // degrees than at 60.
  camera->changed();
  ASSERT_TRUE(camera->onGesture(nullptr, drag(1, Point(200, 150, 0), Point(10, 0, 0))));
  EXPECT_NEAR(camera->rotation.x, turned.x, 1e-12);
  EXPECT_NEAR(camera->rotation.y, turned.y, 1e-12);
  EXPECT_NEAR(camera->rotation.z, turned.z, 1e-12);
  EXPECT_NEAR(camera->rotation.w, turned.w, 1e-12);
}

TEST_F(LookAtCameraTest, PanMovesTheEyeAgainstTheDrag) {
  const Point before = camera->position;
  // Button 3 pans, where button 1 turns the model. A pan slides the eye square to the line of
  // sight, so it comes no nearer to the box.
  ASSERT_TRUE(camera->onGesture(nullptr, drag(3, Point(200, 150, 0), Point(0, 10, 0))));
  const Point moved = camera->position - before;
  // Screen up lies in the plane of up and direction; dragging up moves the eye down it.
  EXPECT_NEAR(moved.dot(camera->direction), 0, 1e-9);
  EXPECT_LT(moved.z, 0);
}

TEST_F(LookAtCameraTest, RotateTurnsTheViewAboutTheLineOfSight) {
  Gesture rotate(Gesture::Rotate, Gesture::Move);
  rotate.rotateCenter = Point(200, 150, 0);
  rotate.rotateAngle = 0.3;
  const Point direction = camera->direction;
  // The up vector of the view, square to the line of sight.
  const Point up = direction.cross(camera->up).normalize().cross(direction);
  ASSERT_TRUE(camera->onGesture(nullptr, rotate));
  EXPECT_TRUE(PointsNear(camera->direction, direction, 1e-9));
  // This works only if the gesture leaves camera->up a unit vector square to the view.
  EXPECT_NEAR(acos(camera->up.dot(up)), 0.3, 1e-9);
  // The point under the turn's centre stays there.
  EXPECT_NEAR(window(camera->centerOfRotation).x, 200, 1e-6);
  EXPECT_NEAR(window(camera->centerOfRotation).y, 150, 1e-6);
}

TEST_F(LookAtCameraTest, KeyXRecentresOnTheMiddleOfTheCentralRaysChord) {
  camera->guessPosition(box, 2);
  camera->position = Point(7, 12, 78);
  camera->changed();
  ASSERT_TRUE(camera->onKeyPress(nullptr, 'x'));
  // The central ray runs down through x = 7, y = 12, enters the box at z = 30 and leaves it at z =
  // 0, so the middle of the chord is at 15. The eye does not move.
  EXPECT_TRUE(PointsNear(camera->centerOfRotation, Point(7, 12, 15), 1e-9));
  EXPECT_TRUE(PointsNear(camera->direction, Point(0, 0, -1), 1e-12));
  EXPECT_TRUE(PointsNear(camera->position, Point(7, 12, 78), 0));
}

TEST_F(LookAtCameraTest, SetCenterOfRotationAimsTheViewAndKeepsUp) {
  const Point up = camera->up;
  // A point 50 straight below the eye, so the expected direction is exact whatever the starting
  // view. The tolerance of 0 on up shows that it is not squared to the new direction.
  const Point below = camera->position - Point(0, 0, 50);
  camera->setCenterOfRotation(below);
  EXPECT_TRUE(PointsNear(camera->direction, Point(0, 0, -1), 1e-12));
  EXPECT_TRUE(PointsNear(camera->up, up, 0));
  EXPECT_TRUE(PointsNear(camera->centerOfRotation, below, 0));
}

TEST_F(LookAtCameraTest, GuessPositionResetsRotationAndFieldOfViewWhichSetViewportKeeps) {
  ASSERT_TRUE(camera->onGesture(nullptr, drag(1, Point(200, 150, 0), Point(10, 0, 0))));
  camera->onMouseWheel(nullptr, 1, 0, 0);
  const Quaternion turned = camera->rotation;
  // Resizing changes only the aspect, here 300 / 400 = 0.75; the zoom and the turn made above
  // survive it.
  camera->setViewport(Viewport{0, 0, 300, 400});
  EXPECT_DOUBLE_EQ(camera->fov, 60 / 1.1);
  EXPECT_EQ(camera->rotation.w, turned.w);
  const Matrix projection = Matrix::perspective(camera->fov, 0.75, camera->zNear, camera->zFar);
  EXPECT_TRUE(MatricesNear(camera->frustum.projection, projection, 0));
  camera->guessPosition(box, -1);
  EXPECT_EQ(camera->fov, 60);
  EXPECT_EQ(camera->rotation.w, 1);
  EXPECT_EQ(camera->rotation.x, 0);
}

TEST_F(LookAtCameraTest, APointBoxGivesAnEmptyDepthRangeAndTheIdentityProjection) {
  // A box without size leaves no distance between the near and far planes, and a perspective
  // matrix divides by that distance. The projection falls back to the identity while the
  // model-view matrix stays usable.
  camera->guessPosition(Box(Point(3, 4, 5), Point(3, 4, 5)), -1);
  EXPECT_EQ(camera->zNear, 0);
  EXPECT_EQ(camera->zFar, 0);
  EXPECT_TRUE(MatricesNear(camera->frustum.projection, Matrix(), 0));
  EXPECT_TRUE(camera->frustum.modelview.isValid());
}

// Mirroring has no effect on this camera: both matrices must stay equal to the last bit.
TEST_F(LookAtCameraTest, MirroringChangesNothingVisible) {
  const Frustum before = camera->frustum;
  camera->mirrorX();
  camera->mirrorY();
  EXPECT_TRUE(MatricesNear(camera->frustum.modelview, before.modelview, 0));
  EXPECT_TRUE(MatricesNear(camera->frustum.projection, before.projection, 0));
}
