/*
 * Builds cameras in memory, with no window open, and checks what they are made with, where they
 * place themselves, how they project and which input they turn down. The usual path runs through
 * Placed, after which a test reads the camera's fields, maps points through its frustum or passes
 * events to its handlers, with null as their first argument. The larger tests are tables whose
 * rows hold a function that makes a new camera, so no row inherits a state left by another.
 * Refusals are judged by comparing the camera's bytes before and after the event.
 */
#include "pelyxcpp/render/pelyx_camera.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "pelyx_geometry_expect.h"
#include "pelyxcpp/gui/pelyx_gesture.h"
#include "pelyxcpp/render/pelyx_flightcamera.h"
#include "pelyxcpp/render/pelyx_hovercamera.h"
#include "pelyxcpp/render/pelyx_lookatcamera.h"
#include "pelyxcpp/render/pelyx_orthocamera.h"

using namespace PelyxCpp;

namespace {

// Wider than high, at 4:3. The numbers expected in PlacementsOfTheWorkedExamples belong to this
// window, so a change of its size means working them out again.
const Viewport Window400x300 = {0, 0, 400, 300};

// The new camera, set to vp and placed on box; the caller holds it.
template <class T>
T* Placed(T* camera, Viewport vp, Box box, int axis) {
  // The viewport goes first, so that the window's shape is already set when the position is
  // guessed.
  camera->setViewport(vp);
  camera->guessPosition(box, axis);
  return camera;
}

LookAtCamera* PlacedLookAt(Viewport vp, Box box, int axis) {
  // The same three factors that CreateMakesEachKindWithItsFactors expects of a camera made by
  // Camera::create.
  return Placed(new LookAtCamera(1.1, 5.2, 5), vp, box, axis);
}

// Button, delta and state are separate arguments so that a refusal case can spoil one of them and
// keep the others plausible.
Gesture Drag(int button, Point position, Point delta, Gesture::GestureState state) {
  Gesture g(Gesture::Drag, state);
  g.dragButton = button;
  g.dragPosition = position;
  g.dragDelta = delta;
  return g;
}

// Every byte of the camera object, fields and frustum included.
std::vector<unsigned char> Bytes(const Camera& camera) {
  // The size follows the camera's own kind, because sizeof(Camera) would leave out the fields of
  // the derived class. A new kind needs a case here: without one the size stays 0 and the result
  // is empty.
  size_t size = 0;
  switch (camera.type) {
    case Camera::Ortho: size = sizeof(OrthoCamera); break;
    case Camera::LookAt: size = sizeof(LookAtCamera); break;
    case Camera::Hover: size = sizeof(HoverCamera); break;
    case Camera::Flight: size = sizeof(FlightCamera); break;
  }
  // Raw bytes are stricter than comparing fields with ==: they tell -0.0 from 0.0, and a NaN with
  // unchanged bits counts as equal to itself. Padding and pointers are copied too, so a comparison
  // makes sense between two moments of one object, not between two cameras.
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(&camera);
  return std::vector<unsigned char>(begin, begin + size);
}

}  // namespace

TEST(CameraTest, CreateMakesEachKindWithItsFactors) {
  // 0 and 5 name no kind; the expected answer is a null pointer, not some default camera.
  EXPECT_FALSE(Camera::create(Camera::CameraType(0)));
  EXPECT_FALSE(Camera::create(Camera::CameraType(5)));

  // Hover and flight cameras are look-at cameras too, so the three share these checks of factors
  // and initial values.
  const Camera::CameraType lookAtKinds[] = {Camera::LookAt, Camera::Hover, Camera::Flight};
  for (Camera::CameraType kind : lookAtKinds) {
    SmartPtr<Camera> camera = Camera::create(kind);
    ASSERT_TRUE(camera) << kind;
    EXPECT_EQ(camera->type, kind);
    LookAtCamera* lookAt = dynamic_cast<LookAtCamera*>(camera.get());
    ASSERT_NE(lookAt, nullptr) << kind;
    EXPECT_EQ(lookAt->fov, 60);
    // Exact comparison holds for 1.1 and 5.2 because the factors are expected to be stored as
    // given, not calculated.
    EXPECT_EQ(lookAt->zoomFactor, 1.1);
    EXPECT_EQ(lookAt->rotateFactor, 5.2);
    EXPECT_EQ(lookAt->panFactor, 5);
    // Nothing has been placed yet: the clipping distances are 0, the rotation is the identity and
    // the bounds are a single point at the origin.
    EXPECT_EQ(lookAt->zNear, 0);
    EXPECT_EQ(lookAt->zFar, 0);
    const Quaternion& r = lookAt->rotation;
    EXPECT_TRUE(r.x == 0 && r.y == 0 && r.z == 0 && r.w == 1) << kind;
    EXPECT_TRUE(PointsNear(lookAt->bounds.p1, Point(), 0));
    EXPECT_TRUE(PointsNear(lookAt->bounds.p2, Point(), 0));
  }
  // The cast in the loop would also succeed for a plain LookAtCamera, so hover and flight are cast
  // once more to their own classes.
  SmartPtr<Camera> hover = Camera::create(Camera::Hover);
  EXPECT_NE(dynamic_cast<HoverCamera*>(hover.get()), nullptr);
  // The smart pointer must outlive the plain pointer taken from it below.
  SmartPtr<Camera> made = Camera::create(Camera::Flight);
  FlightCamera* flight = dynamic_cast<FlightCamera*>(made.get());
  ASSERT_NE(flight, nullptr);
  EXPECT_TRUE(PointsNear(flight->vertical, Point(), 0));
  EXPECT_EQ(flight->axis, 2);

  SmartPtr<Camera> ortho = Camera::create(Camera::Ortho);
  ASSERT_TRUE(ortho);
  EXPECT_EQ(ortho->type, Camera::Ortho);
  OrthoCamera* o = dynamic_cast<OrthoCamera*>(ortho.get());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->zoomFactor, 1.3);
  EXPECT_TRUE(o->left == 0 && o->right == 0 && o->bottom == 0 && o->top == 0);
  EXPECT_TRUE(MatricesNear(o->frustum.modelview, Matrix(), 0));
}

TEST(CameraTest, HelpTextsAreWrittenToStandardOutput) {
  const std::string frame = "////////////////////////////////////////////////////////////\n";
  const struct {
    Camera::CameraType kind;
    std::string text;
  } cases[] = {
      {Camera::LookAt, "LookAtCamera HELP:\n" + frame + "  [mouse wheel     ] zoom in/zoom out\n"
                           "  [mouse left drag ] rotate\n  [mouse right drag] panning\n"
                           "  x                  recenter view\n" + frame},
      {Camera::Flight, "FlightCamera HELP:\n" + frame + "  [mouse           ] control direction\n"
                           "  w/a/s/d            move forward/left/backward/right\n"
                           "  z/x                move up/down\n" + frame},
      {Camera::Hover, "HoverCamera HELP:\n" + frame + "  [mouse wheel     ] zoom in/zoom out\n"
                          "  [mouse left drag ] panning\n  [mouse right drag] panning\n" + frame},
      {Camera::Ortho, "OrthoCamera HELP:\n" + frame + "  [mouse wheel     ] zoom in/zoom out\n"
                          "  [mouse left drag ] panning\n  +/-                zoom in/zoom out\n" +
                          frame},
  };
  for (const auto& c : cases) {
    SmartPtr<Camera> camera = Camera::create(c.kind);
    // Capturing starts after the camera is made, so what is compared is the output of printHelp
    // alone, up to its last newline.
    testing::internal::CaptureStdout();
    camera->printHelp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.kind;
  }
}

TEST(CameraTest, PlacementsOfTheWorkedExamples) {
  const double nan = NAN;
  // Centre (5, 10, 15), diagonal 37.417. The default view expects the eye at the centre plus 2.1
  // times the size: 5 + 21 = 26, 10 + 42 = 52, 15 + 63 = 78. Its near and far distances are 0.6
  // and 3.6 times the diagonal, 22.45 and 134.70. Along z the eye moves off the centre in z alone,
  // again to 78.
  const Box box(Point(0, 0, 0), Point(10, 20, 30));
  // The flight camera starts inside this cube, a quarter of the size beyond the centre: 50 + 25 =
  // 75 on the three axes.
  const Box cube(Point(0, 0, 0), Point(100, 100, 100));
  // The hover camera is expected above the middle of the terrain, (256, 256), with a far distance
  // four times its height: 4 * 166.505 = 666.02.
  const Box terrain(Point(0, 0, 0), Point(512, 512, 100));
  // M_PI / 12 is 15 degrees, the tilt of the hover camera's view from straight down towards +y.
  // Its expected up vector is perpendicular to that view: sin15 * cos15 - cos15 * sin15 = 0.
  const double sin15 = sin(M_PI / 12), cos15 = cos(M_PI / 12);
  const Point diagonal = Point(-1, -1, -1) / sqrt(3.0);
  const struct {
    const char* name;
    std::function<SmartPtr<LookAtCamera>()> make;
    Point position, direction, up;
    double zNear, zFar;  // NaN: not checked
  } cases[] = {
      {"look-at, default view", [&] { return PlacedLookAt(Window400x300, box, -1); },
       Point(26, 52, 78), Point(-1, -2, -3) / sqrt(14.0), Point(0, 0, 1), 22.45, 134.70},
      {"look-at, along z", [&] { return PlacedLookAt(Window400x300, box, 2); },
       Point(5, 10, 78), Point(0, 0, -1), Point(1, 0, 0), nan, nan},
      {"flight",
       [&] { return SmartPtr<LookAtCamera>(Placed(new FlightCamera(), Window400x300, cube, -1)); },
       Point(75, 75, 75), diagonal, Point(0, 1, 0), 50, 20000},
      {"flight after w",
       [&] {
         SmartPtr<LookAtCamera> c = Placed(new FlightCamera(), Window400x300, cube, -1);
         // One press moves the eye 100 units along the view direction: 75 - 100 / sqrt(3) is about
         // 17.26 on the three axes. The direction stays as it was.
         c->onKeyPress(nullptr, 'w');
         return c;
       },
       Point(75, 75, 75) + diagonal * 100, diagonal, Point(0, 1, 0), 50, 20000},
      {"flight after x",
       [&] {
         SmartPtr<LookAtCamera> c = Placed(new FlightCamera(), Window400x300, cube, -1);
         // This key moves the eye along the z axis, not along the tilted view: z goes from 75 to
         // 175 while x and y stay.
         c->onKeyPress(nullptr, 'x');
         return c;
       },
       Point(75, 75, 175), diagonal, Point(0, 1, 0), 50, 20000},
      {"hover",
       [&] {
         return SmartPtr<LookAtCamera>(Placed(new HoverCamera(), Window400x300, terrain, -1));
       },
       Point(256, 256, 166.505), Point(0, sin15, -cos15), Point(0, cos15, sin15), 1, 666.02},
  };
  for (const auto& c : cases) {
    SmartPtr<LookAtCamera> camera = c.make();
    // Positions and clipping distances are written above with two or three decimals, hence the
    // tolerance of 0.01; directions come from exact formulas and are held to 1e-12.
    EXPECT_TRUE(PointsNear(camera->position, c.position, 0.01)) << c.name;
    EXPECT_TRUE(PointsNear(camera->direction, c.direction, 1e-12)) << c.name;
    // Up is compared by direction alone, so its stored length does not matter here.
    EXPECT_TRUE(PointsNear(camera->up.normalize(), c.up, 1e-12)) << c.name;
    // A comparison with NaN fails whatever the other value is, so the mark has to be tested first.
    // zNear speaks for both distances: a row sets both or neither.
    if (!isnan(c.zNear)) {
      EXPECT_NEAR(camera->zNear, c.zNear, 0.01) << c.name;
      EXPECT_NEAR(camera->zFar, c.zFar, 0.01) << c.name;
    }
  }
}

TEST(CameraTest, GuessedPositionsShowTheWholeBox) {
  // One window is wide and one is high, so that a placement fitting the box to just one side of
  // the window would fail in the other.
  const Viewport windows[] = {{0, 0, 400, 300}, {0, 0, 300, 400}};
  // Besides an ordinary box: one 100 long and 1 thick, one with no depth, and one 600 high on a 1
  // by 60 base, away from the origin.
  const Box shapes[] = {Box(Point(0, 0, 0), Point(10, 20, 30)),
                        Box(Point(-5, 3, 2), Point(95, 4, 3)),
                        Box(Point(0, 0, 0), Point(512, 512, 0)),
                        Box(Point(100, 200, 300), Point(101, 260, 900))};
  const Box cube(Point(-10, -10, -10), Point(10, 10, 10));
  struct Placement {
    Box box;
    int axis;
  };
  std::vector<Placement> placements;
  for (const Box& b : shapes) placements.push_back({b, -1});
  // Axis -1 asks for the default view, and 0 to 2 for a view along x, y or z. The cube is centred
  // on the origin and takes the four in turn.
  for (int axis = -1; axis < 3; axis++) placements.push_back({cube, axis});

  for (const Viewport& vp : windows) {
    for (const Placement& p : placements) {
      SmartPtr<LookAtCamera> camera = PlacedLookAt(vp, p.box, p.axis);
      const Matrix toWindow = camera->frustum.directTransformation();
      for (const Point& unit : Box::unit_box_points) {
        const Point size = p.box.p2 - p.box.p1;
        // A unit corner is stretched to the box: (1, 0, 1) in the box from (0, 0, 0) to (10, 20,
        // 30) gives (10, 0, 30). The box is convex, so corners within the view put the rest of it
        // there too.
        const Point corner(p.box.p1.x + unit.x * size.x, p.box.p1.y + unit.y * size.y,
                           p.box.p1.z + unit.z * size.z);
        const Point w = toWindow * corner;
        const std::string where = p.box.toString().c_str() + std::string(" axis ") +
                                  std::to_string(p.axis) + " in " + std::to_string(vp.width) +
                                  "x" + std::to_string(vp.height) + ": " + w.toString().c_str();
        EXPECT_TRUE(w.x >= 0 && w.x <= vp.width) << where;
        EXPECT_TRUE(w.y >= 0 && w.y <= vp.height) << where;
        // Depth runs from 0 at the near plane to 1 at the far plane, so this fails if either plane
        // cuts the box.
        EXPECT_TRUE(w.z >= 0 && w.z <= 1) << where;
      }
    }
  }
}

TEST(CameraTest, RaysGoThroughThePointsThatProjectOntoTheirWindowPoint) {
  const Box box(Point(0, 0, 0), Point(10, 20, 30));
  // A plain pointer until the array below takes it into a SmartPtr.
  OrthoCamera* ortho = Placed(new OrthoCamera(1.3), Window400x300, box, -1);
  const SmartPtr<Camera> cameras[] = {PlacedLookAt(Window400x300, box, -1),
                                      PlacedLookAt(Window400x300, box, 1), ortho};
  const Point points[] = {Point(5, 10, 15), Point(0, 0, 0), Point(10, 20, 30), Point(2, 17, 4)};
  for (const SmartPtr<Camera>& camera : cameras) {
    for (const Point& p : points) {
      const Point w = camera->frustum.directTransformation() * p;
      // The depth given is far outside 0 to 1: the ray must pass through p whatever z comes with
      // the window point.
      const Ray ray = camera->getRay(Point(w.x, w.y, 12345));
      EXPECT_NEAR(ray.direction.length(), 1, 1e-12);
      const Point offset = p - ray.origin;
      // Takes from the offset its part along the ray, leaving the perpendicular part, whose length
      // is the distance to the line. With offset (3, 4, 0) and direction (1, 0, 0) the rest is (0,
      // 4, 0), a distance of 4. This needs the unit length checked above.
      const double distance = (offset - ray.direction * offset.dot(ray.direction)).length();
      EXPECT_NEAR(distance, 0, 1e-9) << camera->type << " " << p.toString().c_str();
    }
  }
}

// A handler that refuses leaves the camera as it was, bit for bit.
TEST(CameraTest, RefusalsChangeNothing) {
  const Box box(Point(0, 0, 0), Point(10, 20, 30));
  const Box terrain(Point(0, 0, 0), Point(512, 512, 100));
  auto lookAt = [&] { return SmartPtr<Camera>(PlacedLookAt(Window400x300, box, -1)); };
  auto flight = [&] {
    return SmartPtr<Camera>(Placed(new FlightCamera(), Window400x300, box, -1));
  };
  auto hover = [&] {
    return SmartPtr<Camera>(Placed(new HoverCamera(), Window400x300, terrain, -1));
  };
  auto ortho = [&] {
    return SmartPtr<Camera>(Placed(new OrthoCamera(1.3), Window400x300, box, -1));
  };
  const Point centre(200, 150, 0);
  // The scale of 2 asks for a real zoom, so a refusal must come from the gesture's state or the
  // camera's kind, not from a pinch that changes nothing.
  Gesture pinchBegin(Gesture::Pinch, Gesture::Begin);
  pinchBegin.pinchScale = 2;
  Gesture pinchEnd(Gesture::Pinch, Gesture::End);
  pinchEnd.pinchScale = 2;
  Gesture pinchMove(Gesture::Pinch, Gesture::Move);
  pinchMove.pinchScale = 2;
  const Gesture tap(Gesture::Tap, Gesture::Move);
  const Point nanPoint(NAN, 0, 0);

  const struct {
    const char* name;
    std::function<SmartPtr<Camera>()> make;
    std::function<bool(Camera&)> act;
  } cases[] = {
      {"look-at wheel 0", lookAt, [](Camera& c) { return c.onMouseWheel(nullptr, 0, 5, 5); }},
      {"look-at key X", lookAt, [](Camera& c) { return c.onKeyPress(nullptr, 'X'); }},
      {"look-at key q", lookAt, [](Camera& c) { return c.onKeyPress(nullptr, 'q'); }},
      {"look-at key x, ray misses",
       [&] {
         SmartPtr<Camera> c = lookAt();
         // A line from the eye at (26, 52, 78) through this point has x growing from 26, away from
         // the box, which ends at x = 10.
         static_cast<LookAtCamera&>(*c).setCenterOfRotation(Point(1000, 0, 0));
         return c;
       },
       [](Camera& c) { return c.onKeyPress(nullptr, 'x'); }},
      {"look-at key x, box behind the eye",
       [&] {
         SmartPtr<Camera> c = PlacedLookAt(Window400x300, box, 2);
         LookAtCamera& l = static_cast<LookAtCamera&>(*c);
         // The view still points down -z, but from z = -10 the box, at z from 0 to 30, is behind.
         // The line of sight extended backwards would meet it, and such a hit must not count.
         l.position = Point(5, 10, -10);
         // Called while the case is still being made, so whatever it updates is in the snapshot
         // and is not blamed on the key.
         l.changed();
         return c;
       },
       [](Camera& c) { return c.onKeyPress(nullptr, 'x'); }},
      {"look-at pinch begin", lookAt, [&](Camera& c) { return c.onGesture(nullptr, pinchBegin); }},
      {"look-at pinch end", lookAt, [&](Camera& c) { return c.onGesture(nullptr, pinchEnd); }},
      {"look-at tap", lookAt, [&](Camera& c) { return c.onGesture(nullptr, tap); }},
      {"look-at drag without motion", lookAt,
       [&](Camera& c) { return c.onGesture(nullptr, Drag(1, centre, Point(), Gesture::Move)); }},
      {"look-at drag begin", lookAt,
       [&](Camera& c) {
         return c.onGesture(nullptr, Drag(1, centre, Point(5, 5, 0), Gesture::Begin));
       }},
      {"look-at pan by NaN", lookAt,
       [&](Camera& c) { return c.onGesture(nullptr, Drag(2, centre, nanPoint, Gesture::Move)); }},
      {"look-at mouse and timer", lookAt,
       [](Camera& c) {
         // Each handler runs if those before it returned false, so a full refusal passes through
         // the four, and one acceptance makes the result true.
         return c.onMouseDown(nullptr, 1, 5, 5) || c.onMouseMove(nullptr, 1, 6, 6) ||
                c.onMouseUp(nullptr, 1, 6, 6) || c.onTimer(nullptr);
       }},
      {"flight key q", flight, [](Camera& c) { return c.onKeyPress(nullptr, 'q'); }},
      {"flight pinch", flight, [&](Camera& c) { return c.onGesture(nullptr, pinchMove); }},
      {"flight drag end", flight,
       [&](Camera& c) {
         return c.onGesture(nullptr, Drag(1, centre, Point(5, 5, 0), Gesture::End));
       }},
      {"flight turn by NaN", flight,
       [&](Camera& c) { return c.onGesture(nullptr, Drag(1, centre, nanPoint, Gesture::Move)); }},
      {"flight roll by NaN", flight,
       [&](Camera& c) { return c.onGesture(nullptr, Drag(2, centre, nanPoint, Gesture::Move)); }},
      {"hover drag begin", hover,
       [&](Camera& c) {
         return c.onGesture(nullptr, Drag(1, centre, Point(5, 5, 0), Gesture::Begin));
       }},
      {"hover pinch", hover, [&](Camera& c) { return c.onGesture(nullptr, pinchMove); }},
      {"hover drag by NaN", hover,
       [&](Camera& c) { return c.onGesture(nullptr, Drag(1, centre, nanPoint, Gesture::Move)); }},
      {"hover drag before guessPosition",
       [] {
         // Has a viewport but no box. The drag that follows is otherwise a normal one, with a
         // button, a motion and the Move state.
         SmartPtr<Camera> c(new HoverCamera());
         c->setViewport(Window400x300);
         return c;
       },
       [&](Camera& c) {
         return c.onGesture(nullptr, Drag(1, centre, Point(5, 5, 0), Gesture::Move));
       }},
      {"hover timer at rest", hover, [](Camera& c) { return c.onTimer(nullptr); }},
      {"ortho move without a button", ortho,
       [](Camera& c) { return c.onMouseMove(nullptr, 0, 30, 40); }},
      {"ortho move of an unknown button", ortho,
       [](Camera& c) {
         return c.onMouseMove(nullptr, 11, 30, 40) || c.onMouseMove(nullptr, -1, 30, 40);
       }},
      {"ortho gesture", ortho, [&](Camera& c) { return c.onGesture(nullptr, pinchMove); }},
      {"ortho key x", ortho, [](Camera& c) { return c.onKeyPress(nullptr, 'x'); }},
      {"ortho wheel in an empty viewport",
       [&] {
         // The width becomes 0 after a normal placement, so the wheel and the '-' key meet a
         // camera that had a usable view before.
         SmartPtr<Camera> c = ortho();
         c->setViewport(Viewport{0, 0, 0, 300});
         return c;
       },
       [](Camera& c) { return c.onMouseWheel(nullptr, 1, 0, 0) || c.onKeyPress(nullptr, '-'); }},
  };
  for (const auto& c : cases) {
    SmartPtr<Camera> camera = c.make();
    // Taken after make, so the preparations of a case do not count as changes. The return value
    // and the bytes are checked separately: a handler could return false and still have written a
    // field.
    const std::vector<unsigned char> before = Bytes(*camera);
    EXPECT_FALSE(c.act(*camera)) << c.name;
    EXPECT_TRUE(Bytes(*camera) == before) << c.name;
  }
}
