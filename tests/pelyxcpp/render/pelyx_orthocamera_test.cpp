/*
 * Checks a flat, orthographic camera whose view has two parts: a rectangle of data, changed by
 * fitting, zooming and mirroring, and a model-view matrix, changed by pointer drags. Most checks
 * map a window point back to data before and after an event, and require the same data under the
 * pointer. Pointer moves depend on earlier presses, which the camera remembers, so a press has to
 * come before its drag.
 */
#include "pelyxcpp/render/pelyx_orthocamera.h"

#include <gtest/gtest.h>
#include <math.h>

#include "pelyx_geometry_expect.h"

using namespace PelyxCpp;

namespace {

struct Rectangle {
  double left, right, bottom, top;
};

::testing::AssertionResult Shows(const OrthoCamera& camera, const Rectangle& r,
                                 double tolerance = 1e-9) {
  // The edges are compared with their order kept, so a mirrored rectangle, with left above right,
  // does not pass for an unmirrored one.
  if (fabs(camera.left - r.left) <= tolerance && fabs(camera.right - r.right) <= tolerance &&
      fabs(camera.bottom - r.bottom) <= tolerance && fabs(camera.top - r.top) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "shows " << camera.left << ".." << camera.right
                                       << " x " << camera.bottom << ".." << camera.top;
}

class OrthoCameraTest : public testing::Test {
 protected:
  SmartPtr<OrthoCamera> camera{new OrthoCamera(1.3)};

  void SetUp() override {
    camera->setViewport(Viewport{0, 0, 400, 400});
    camera->guessPosition(Box(Point(0, 0, 0), Point(100, 50, 0)), -1);
  }

  // The data point under the window point.
  Point under(double x, double y) {
    // Goes through the whole inverse transformation, so pans in the model-view matrix count as
    // well as the rectangle.
    return camera->frustum.inverseTransformation() * Point(x, y, 0);
  }

  // A press only records where the pointer is. It answers false because the view has not changed.
  void press(int button, int x, int y) { EXPECT_FALSE(camera->onMouseDown(nullptr, button, x, y)); }
};

}  // namespace

// The side that is too short for the aspect grows about its middle, and the box is never cropped.
// A 100 x 50 box in a square window needs a height of 100 about 25, giving -25 to 75; at 4:1 it
// needs a width of 200 about 50, giving -50 to 150. Depth plays no part, and a box without height
// still gets a rectangle with area.
TEST(OrthoCameraFitTest, TheRectangleFitsTheViewportsAspect) {
  const struct {
    Box box;
    Viewport vp;
    Rectangle shown;
  } cases[] = {
      {Box(Point(0, 0, 0), Point(100, 50, 0)), {0, 0, 400, 400}, {0, 100, -25, 75}},
      {Box(Point(0, 0, 0), Point(100, 50, 0)), {0, 0, 800, 400}, {0, 100, 0, 50}},
      {Box(Point(0, 0, 0), Point(100, 50, 0)), {0, 0, 1600, 400}, {-50, 150, 0, 50}},
      {Box(Point(0, 0, 0), Point(50, 100, 7)), {0, 0, 400, 400}, {-25, 75, 0, 100}},
      {Box(Point(0, 0, 0), Point(100, 0, 0)), {0, 0, 400, 200}, {0, 100, -25, 25}},
  };
  for (const auto& c : cases) {
    SmartPtr<OrthoCamera> camera(new OrthoCamera(1.3));
    camera->setViewport(c.vp);
    camera->guessPosition(c.box, -1);
    EXPECT_TRUE(Shows(*camera, c.shown)) << c.box.toString().c_str() << " in " << c.vp.width;
    EXPECT_TRUE(MatricesNear(camera->frustum.projection,
                             Matrix::ortho(c.shown.left, c.shown.right, c.shown.bottom,
                                           c.shown.top, -10, 10),
                             1e-12));
  }
}

TEST_F(OrthoCameraTest, AViewportWithoutAreaKeepsTheRectangle) {
  // An aspect ratio cannot be formed from a zero side. The tolerance of 0 also shows that nothing
  // is lost once the window has an area again.
  const Viewport empty[] = {{0, 0, 400, 0}, {0, 0, 0, 400}, {0, 0, 0, 0}};
  for (const Viewport& vp : empty) {
    camera->setViewport(vp);
    EXPECT_TRUE(Shows(*camera, {0, 100, -25, 75}, 0)) << vp.width << "x" << vp.height;
    camera->setViewport(Viewport{0, 0, 400, 400});
    EXPECT_TRUE(Shows(*camera, {0, 100, -25, 75}, 0)) << vp.width << "x" << vp.height;
  }
}

TEST_F(OrthoCameraTest, WheelKeepsTheDataUnderTheCursor) {
  const struct {
    double delta;
    int x, y;
  } steps[] = {{1, 100, 300}, {1, 100, 300}, {-1, 390, 10}, {0, 200, 200}, {3, 0, 0}};
  // The second round starts with a pan, since a zoom that looked at the rectangle alone would hold
  // the wrong data point once the model-view matrix is no longer the identity.
  for (bool panned : {false, true}) {
    SetUp();
    if (panned) {
      press(1, 50, 50);
      ASSERT_TRUE(camera->onMouseMove(nullptr, 1, 120, 90));
    }
    for (const auto& s : steps) {
      const Point before = under(s.x, s.y);
      const double width = camera->right - camera->left;
      EXPECT_TRUE(camera->onMouseWheel(nullptr, s.delta, s.x, s.y));
      EXPECT_TRUE(PointsNear(under(s.x, s.y), before, 1e-9)) << s.delta << " panned " << panned;
      // A step depends only on the sign: 3 zooms in once, and 0 counts as zooming out.
      EXPECT_NEAR(camera->right - camera->left, width * (s.delta > 0 ? 1 / 1.3 : 1.3), 1e-9);
    }
  }
}

TEST_F(OrthoCameraTest, KeysZoomAboutTheWindowCentre) {
  const struct {
    int key;
    double ratio;
  } cases[] = {{'=', 1 / 1.3}, {'+', 1 / 1.3}, {'-', 1.3}};
  for (const auto& c : cases) {
    SetUp();
    const Point centre = under(200, 200);
    EXPECT_TRUE(camera->onKeyPress(nullptr, c.key)) << char(c.key);
    // The rectangle is 100 wide about (50, 25). Zooming out makes the half width 65, so it shows
    // -15 to 115 by -40 to 90.
    EXPECT_TRUE(Shows(*camera, {50 - 50 * c.ratio, 50 + 50 * c.ratio, 25 - 50 * c.ratio,
                                25 + 50 * c.ratio}))
        << char(c.key);
    EXPECT_TRUE(PointsNear(under(200, 200), centre, 1e-9)) << char(c.key);
  }
}

TEST_F(OrthoCameraTest, MirroringSurvivesZoomsAndFits) {
  // Mirroring swaps left and right, so the sign of the width carries the mirroring and later zooms
  // and fits must preserve it.
  camera->mirrorX();
  EXPECT_TRUE(Shows(*camera, {100, 0, -25, 75}));
  EXPECT_NEAR(under(0, 200).x, 100, 1e-9);
  camera->onMouseWheel(nullptr, 1, 200, 200);
  camera->setViewport(Viewport{0, 0, 800, 400});
  camera->onMouseWheel(nullptr, -1, 10, 10);
  camera->changed();
  EXPECT_GT(camera->left, camera->right);
  EXPECT_LT(camera->bottom, camera->top);
  // After the resize to 800 x 400 the width must be twice the height, measured from right to left
  // because of the mirroring.
  EXPECT_NEAR((camera->left - camera->right) / (camera->top - camera->bottom), 2, 1e-9);

  camera->mirrorY();
  camera->onMouseWheel(nullptr, 1, 10, 10);
  camera->changed();
  EXPECT_GT(camera->left, camera->right);
  EXPECT_GT(camera->bottom, camera->top);
  EXPECT_GT(under(0, 0).y, under(0, 400).y);
}

TEST_F(OrthoCameraTest, OnePointerPansTheDataWithIt) {
  for (int button : {1, 3}) {
    SetUp();
    press(button, 100, 100);
    const struct {
      int x, y;
    } path[] = {{130, 90}, {131, 90}, {20, 300}};
    Point previous(100, 100, 0);
    for (const auto& p : path) {
      // Read before the move, while the view still matches the previous pointer position. The path
      // mixes a one-pixel step with a long one, as errors could build up between moves.
      const Point data = under(previous.x, previous.y);
      EXPECT_TRUE(camera->onMouseMove(nullptr, button, p.x, p.y)) << button;
      EXPECT_TRUE(PointsNear(under(p.x, p.y), data, 1e-9)) << button;
      previous = Point(p.x, p.y, 0);
    }
    // The rectangle is untouched: pans live in the model-view matrix.
    EXPECT_TRUE(Shows(*camera, {0, 100, -25, 75}, 0));
  }
}

// Two points that must stay under their pointers fix one turn, one scale and one shift. The first
// move takes the line between them from (200, 100) to (150, 200), so the data grows by 250 /
// 223.6, about 1.118, and turns by about 26.6 degrees.
TEST_F(OrthoCameraTest, TwoPointersTurnAndScaleTheDataWithThem) {
  press(1, 100, 100);
  press(2, 300, 200);
  const struct {
    int button, x, y;
  } moves[] = {{2, 250, 300}, {1, 50, 120}, {2, 260, 320}, {1, 200, 60}};
  Point p1(100, 100, 0), p2(300, 200, 0);
  for (const auto& m : moves) {
    const Point data1 = under(p1.x, p1.y);
    const Point data2 = under(p2.x, p2.y);
    (m.button == 1 ? p1 : p2) = Point(m.x, m.y, 0);
    EXPECT_TRUE(camera->onMouseMove(nullptr, m.button, m.x, m.y));
    EXPECT_TRUE(PointsNear(under(p1.x, p1.y), data1, 1e-9)) << m.x << " " << m.y;
    EXPECT_TRUE(PointsNear(under(p2.x, p2.y), data2, 1e-9)) << m.x << " " << m.y;
  }
}

TEST_F(OrthoCameraTest, MovesThatDoNotMoveTheViewAnswerFalse) {
  const Matrix modelview = camera->frustum.modelview;
  // No button pressed, a button that does not pan, and two pointers from one spot.
  EXPECT_FALSE(camera->onMouseMove(nullptr, 1, 30, 40));
  press(2, 10, 10);
  EXPECT_FALSE(camera->onMouseMove(nullptr, 2, 30, 40));
  press(1, 30, 40);
  // Two pointers on one spot have no distance between them, so no scale or turn can be worked out,
  // and the move is refused rather than dividing by zero.
  press(2, 30, 40);
  EXPECT_FALSE(camera->onMouseMove(nullptr, 1, 35, 45));
  EXPECT_TRUE(MatricesNear(camera->frustum.modelview, modelview, 0));
}

TEST_F(OrthoCameraTest, GuessPositionResetsThePans) {
  press(1, 100, 100);
  ASSERT_TRUE(camera->onMouseMove(nullptr, 1, 150, 100));
  camera->guessPosition(Box(Point(0, 0, 0), Point(100, 50, 0)), 2);
  // Pans are kept in the model-view matrix, so placing the camera again must return it to the
  // identity and not just refit the rectangle.
  EXPECT_TRUE(MatricesNear(camera->frustum.modelview, Matrix(), 0));
  EXPECT_TRUE(Shows(*camera, {0, 100, -25, 75}, 0));
}
