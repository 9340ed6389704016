// The viewer's input on the fake binding: the gestures its mouse handlers make (with the
// modifiers of FakeGui::modifiers and press times set back by the test), the taps that pick and
// select, the manipulator's drag of the selection, the selection steps, picking and the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_geometry_expect.h"
#include "pelyx_viewer_support.h"
#include "pelyxcpp/gui/pelyx_gesture.h"
#include "pelyxcpp/gui/pelyx_keyboard.h"

using PelyxCpp::Box;
using PelyxCpp::Camera;
using PelyxCpp::Gesture;
using PelyxCpp::Keyboard;
using PelyxCpp::Manipulator;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::QueryParams;
using PelyxCpp::Ray;
using PelyxCpp::Viewer;
using PelyxCpp::Widget;
// Each test drives the mouse and key handlers directly on a viewer made by the fixture, then reads
// the results from its selection, queries, camera and manipulator. GestureViewer also logs each
// gesture before handing it on, so one test can check both what was sent and what it did. Window
// pixels for clicks are computed by projecting world points, so they follow the current camera.
// FakeGui::modifiers keeps its value between calls, so a test has to set it before the press or
// key it should affect.
typedef PelyxCpp::SmartPtr<PelyxCpp::Query> QueryPtr;

namespace {

// A viewer that records every gesture it sends itself.
class GestureViewer : public Viewer {
 public:
  using Viewer::Viewer;
  // Grows in sending order until a test clears it, which the tests do before each part they judge
  // by index.
  std::vector<Gesture> sent;

  // The copy is stored first and the base class then handles the gesture as usual, so taps still
  // select and drags still move the camera while being recorded.
  void onGesture(Widget* widget, const Gesture& gesture) override {
    sent.push_back(gesture);
    Viewer::onGesture(widget, gesture);
  }
};

// "Drag Begin", "Tap End", ...
std::vector<std::string> Kinds(const std::vector<Gesture>& gestures) {
  // Indexed directly by the enum values: Tap is 1, Pinch 2, Rotate 3 and Drag 5, with blanks at 0
  // and 4. A gesture type above 5 or a state above 3 needs an entry here first.
  static const char* const types[] = {"", "Tap", "Pinch", "Rotate", "", "Drag"};
  static const char* const states[] = {"", "Begin", "Move", "End"};
  std::vector<std::string> kinds;
  for (const Gesture& g : gestures) kinds.push_back(std::string(types[g.type]) + " " + states[g.state]);
  return kinds;
}

// Window points are flat, so z has to be 0 as well. The label tells which case of a table failed.
void ExpectPoint(const Point& got, double x, double y, const std::string& what) {
  EXPECT_DOUBLE_EQ(got.x, x) << what;
  EXPECT_DOUBLE_EQ(got.y, y) << what;
  EXPECT_DOUBLE_EQ(got.z, 0) << what;
}

class Input : public ViewerTest {
 protected:
  std::string url(const std::string& header) const { return "file://" + header; }
  // The viewer returned is also the fixture's own, so click() and centreOf() act on the one that
  // records.
  GestureViewer& startRecording(const std::string& config) {
    return start<GestureViewer>(config);
  }
  // A left click at (x, y) released at once, a tap.
  void click(int x, int y) {
    // Press and release share one pixel and follow each other directly, which keeps the click
    // inside the limits of a tap.
    viewer->onMouseDown(viewer->canvas, 1, x, y);
    viewer->onMouseUp(viewer->canvas, 1, x, y);
  }
  // The window point of the centre of the query's square or cube.
  Point centreOf(const QueryPtr& query) const {
    // A query's position maps a unit shape into its volume: a slice is the unit square at z 0, the
    // other queries fill the unit cube, whose centre has z 0.5.
    const Point unit(0.5, 0.5, query->params.type == QueryParams::SliceType ? 0 : 0.5);
    return WindowPoint(*viewer, Viewer::worldMatrix(*query) * unit);
  }
};

// The table sits on both sides of each limit: 4 pixels is still a tap and 5 is not, 149 ms is and
// 150 is not.
TEST_F(Input, AQuickLeftClickIsADragAndATap) {
  GestureViewer& v = startRecording("");
  struct Case {
    int dx;
    int64_t heldMsec;
    bool tap;
  } cases[] = {{4, 100, true}, {0, 149, true}, {5, 100, false}, {4, 150, false}, {0, -20, false}};
  for (const Case& c : cases) {
    v.sent.clear();
    v.onMouseDown(v.canvas, 1, 200, 300);
    // Moving the press time back makes the button look held that long without sleeping. The case
    // of -20 puts the press after the release, and such a negative duration gives no tap.
    v.mouse.pressTime[1] -= c.heldMsec;
    v.onMouseUp(v.canvas, 1, 200 + c.dx, 300);
    // The drag is closed before the tap is sent, so the tap comes last, at index 2.
    std::vector<std::string> expected = {"Drag Begin", "Drag End"};
    if (c.tap) expected.push_back("Tap End");
    ASSERT_EQ(Kinds(v.sent), expected) << c.dx << " px " << c.heldMsec << " ms";
    EXPECT_EQ(v.sent[0].dragButton, 1);
    ExpectPoint(v.sent[0].dragPosition, 200, 300, "drag begin");
    // The end of a drag carries no position; the point stays at its zero default.
    ExpectPoint(v.sent[1].dragPosition, 0, 0, "drag end");
    // Without a tap there are only two gestures, and sent[2] would read past the end.
    if (!c.tap) continue;
    ExpectPoint(v.sent[2].tapPosition, 200 + c.dx, 300, "tap");
    EXPECT_EQ(v.sent[2].tapCount, 1);
  }
  // Another button's drag is button 2 and never a tap.
  v.sent.clear();
  // The binding's button 3 arrives as drag button 2, so the two numberings must not be mixed up.
  v.onMouseDown(v.canvas, 3, 200, 300);
  v.onMouseMove(v.canvas, 3, 203, 305);
  v.onMouseUp(v.canvas, 3, 203, 305);
  ASSERT_EQ(Kinds(v.sent), (std::vector<std::string>{"Drag Begin", "Drag Move", "Drag End"}));
  for (const Gesture& g : v.sent) EXPECT_EQ(g.dragButton, 2);
  ExpectPoint(v.sent[1].dragDelta, 3, 5, "drag delta");
}

// The second finger starts 100 pixels from the press in both x and y, so the two are centred on
// (250, 250). Without Shift it mirrors the mouse through that centre: the mouse at x 210 puts it
// at 500 - 210 = 290. With Shift it keeps its offset and goes to 300 + 10 = 310.
TEST_F(Input, CtrlOrAltDragsPinchOrRotateAboutAVirtualSecondFinger) {
  GestureViewer& v = startRecording("");
  struct Case {
    int modifiers;
    const char* kind;
    double fingerX;  // after the move from (200, 300) to (210, 300)
  } cases[] = {{Keyboard::Control, "Pinch", 290},
               {Keyboard::Control | Keyboard::Shift, "Pinch", 310},
               {Keyboard::Alt, "Rotate", 290}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.kind) + " " + std::to_string(c.modifiers);
    // Set before the press, because the second finger is already placed when the press returns.
    FakeGui::modifiers = c.modifiers;
    v.sent.clear();
    v.onMouseDown(v.canvas, 1, 200, 300);
    // Slot 2 of the mouse state stands for the virtual finger while button 1 is held, and is
    // released along with it.
    EXPECT_TRUE(v.mouse.pressed[2]) << what;
    ExpectPoint(v.mouse.pressPosition[2], 300, 200, what);
    v.onMouseMove(v.canvas, 1, 210, 300);
    ExpectPoint(v.mouse.currentPosition[2], c.fingerX, 200, what);
    v.onMouseUp(v.canvas, 1, 210, 300);
    EXPECT_FALSE(v.mouse.pressed[2]) << what;
    ExpectPoint(v.mouse.releasePosition[2], c.fingerX, 200, what);
    const std::string kind = c.kind;
    ASSERT_EQ(Kinds(v.sent),
              (std::vector<std::string>{kind + " Begin", kind + " Move", kind + " End"}))
        << what;
    const Gesture &begin = v.sent[0], &move = v.sent[1];
    if (kind == "Pinch") {
      ExpectPoint(begin.pinchCenter, 250, 250, what);
      EXPECT_EQ(begin.pinchScale, 1);
      // Holds with Shift too, although the midpoint of the moved fingers is then (260, 250): the
      // centre is that of the positions before the move.
      ExpectPoint(move.pinchCenter, 250, 250, what);
      // From (200, 300) and (300, 200) to (210, 300) and the finger.
      EXPECT_NEAR(move.pinchScale, std::hypot(210 - c.fingerX, 100) / std::hypot(100, 100), 1e-12)
          << what;
    } else {
      ExpectPoint(move.rotateCenter, 250, 250, what);
      // Angles are measured from the centre to the mouse, from (-50, 50) to (-40, 50), which gives
      // about -0.11 radians.
      EXPECT_NEAR(move.rotateAngle, std::atan2(50, -40) - std::atan2(50, -50), 1e-12);
    }
  }
  // Checks the expected formula itself against a worked number: 128.06 / 141.42 for the mirrored
  // finger. With Shift the distance does not change and the scale is 1.
  EXPECT_NEAR(std::hypot(210 - 290, 100) / std::hypot(100, 100), 0.9055, 5e-5);
}

// A scale is the new finger distance over the last one, so a distance of 0 would give a scale of 0
// on the way in and a division by zero on the way out. Both moves must be dropped.
TEST_F(Input, APinchFromOrToFingersOnOnePointIsNotSent) {
  GestureViewer& v = startRecording("");
  FakeGui::modifiers = Keyboard::Control;
  v.onMouseDown(v.canvas, 1, 200, 300);
  // Drops the Begin of the press, so that only moves are judged.
  v.sent.clear();
  v.onMouseMove(v.canvas, 1, 250, 250);  // the finger mirrors onto the mouse: distance 0
  v.onMouseMove(v.canvas, 1, 260, 250);  // from distance 0
  EXPECT_TRUE(v.sent.empty());
  v.onMouseMove(v.canvas, 1, 270, 250);
  ASSERT_EQ(Kinds(v.sent), std::vector<std::string>{"Pinch Move"});
  // The skipped moves still update the positions: the fingers were 20 apart at x 260 and 240, and
  // are 40 apart at 270 and 230, hence 2.
  EXPECT_DOUBLE_EQ(v.sent[0].pinchScale, 2);
  // The camera received only the finite scale, so its projection has not degenerated.
  EXPECT_TRUE(v.camera->frustum.projection.isValid());
  v.onMouseUp(v.canvas, 1, 270, 250);
}

// With Shift held, press and move stay silent, and only the release can produce a gesture, the
// tap.
TEST_F(Input, ShiftAloneSendsNoDragButAQuickShiftClickTogglesThePickedQuery) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  GestureViewer& v = startRecording(Config("", {Element(url(cube))}));
  const QueryPtr volume = v.queries[0];
  const Point centre = centreOf(volume);
  FakeGui::modifiers = Keyboard::Shift;
  // An odd number of toggles leaves the volume selected, which the checks on clearing further down
  // rely on.
  for (bool selected : {true, false, true}) {
    v.sent.clear();
    // The cast drops the fraction, which shifts the click by less than a pixel from the centre.
    click((int)centre.x, (int)centre.y);
    EXPECT_EQ(Kinds(v.sent), std::vector<std::string>{"Tap End"});
    EXPECT_EQ(v.selection.count(volume), selected ? 1u : 0u);
  }
  // A Shift-drag moves nothing.
  const Matrix before = v.camera->frustum.modelview;
  v.sent.clear();
  v.onMouseDown(v.canvas, 1, 100, 100);
  v.onMouseMove(v.canvas, 1, 300, 200);
  v.onMouseUp(v.canvas, 1, 300, 200);
  EXPECT_TRUE(v.sent.empty());
  EXPECT_TRUE(MatricesNear(v.camera->frustum.modelview, before, 0));
  // A Shift-click on nothing keeps the selection; a click without Shift clears it.
  click(5, 5);
  EXPECT_EQ(v.selection.size(), 1u);
  FakeGui::modifiers = 0;
  click(5, 5);
  EXPECT_TRUE(v.selection.empty());
}

// The first tap only selects and leaves the operation at Translate. Each further tap on the same
// query advances it by one step, without deselecting.
TEST_F(Input, TapsOnTheSelectedQueryCycleTheManipulatorThroughTranslateScaleAndRotate) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  const Point centre = centreOf(v.queries[0]);
  click((int)centre.x, (int)centre.y);
  ASSERT_EQ(v.selection.size(), 1u);
  EXPECT_EQ(v.manipulator.operation, Manipulator::Translate);
  for (Manipulator::Operation next : {Manipulator::Scale, Manipulator::Rotate, Manipulator::Translate}) {
    click((int)centre.x, (int)centre.y);
    EXPECT_EQ(v.manipulator.operation, next);
    EXPECT_EQ(v.selection.size(), 1u);
  }
}

// A two-dimensional dataset gets the orthographic camera, under which the selection can't be
// changed by taps or Tab.
TEST_F(Input, TheOrthographicCameraTakesNoTapTabOrRightButtonMove) {
  const std::string square = CreateGrid(dir, "square.idx", "v 1*uint8", 2, 5);
  Viewer& v = start(Config("", {Element(url(square))}));
  ASSERT_EQ(v.camera->type, Camera::Ortho);
  click(512, 384);
  EXPECT_TRUE(v.selection.empty()) << "the tap on the slice is ignored";
  v.onKeyPress(v.canvas, 9);
  EXPECT_TRUE(v.selection.empty()) << "Tab does nothing";
  EXPECT_FALSE(v.getCommand(18).enabled) << "Select next";
  // Fills the selection by a direct call, since no tap can, so that the next tap has something it
  // could wrongly clear.
  v.selectAll();
  click(5, 5);
  EXPECT_EQ(v.selection.size(), 1u) << "nor a tap on nothing";

  const Matrix before = v.camera->frustum.modelview;
  v.onMouseDown(v.canvas, 3, 500, 400);
  v.onMouseMove(v.canvas, 3, 600, 450);
  v.onMouseUp(v.canvas, 3, 600, 450);
  EXPECT_TRUE(MatricesNear(v.camera->frustum.modelview, before, 0))
      << "the right button reached the camera";
  // The same drag with the left button proves that the comparison above would have noticed a
  // movement.
  v.onMouseDown(v.canvas, 1, 500, 400);
  v.onMouseMove(v.canvas, 1, 600, 450);
  v.onMouseUp(v.canvas, 1, 600, 450);
  EXPECT_FALSE(MatricesNear(v.camera->frustum.modelview, before, 0)) << "the left button pans";
}

// The join tree in the middle has no render, so stepping in either direction must go straight
// between the slicer and the iso contour.
TEST_F(Input, SelectNextAndPreviousStepOverQueriesWithoutARender) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  // Removes the query that came with the dataset, so that the list holds exactly the three added
  // below.
  v.selectAll();
  ASSERT_TRUE(v.eraseCurrentSelection());
  const QueryPtr first = v.addSlicer(2, 0), second = v.addJoinTree(0), third = v.addIsoContour(0, 0.5);
  ASSERT_EQ(v.queries, (std::vector<QueryPtr>{first, second, third}));
  // True when q is selected and nothing else is.
  const auto only = [&](const QueryPtr& q) { return v.selection.size() == 1 && v.selection.count(q); };
  // Nothing selected: the first with a render.
  EXPECT_TRUE(v.executeCommand(18));
  EXPECT_TRUE(only(first));
  EXPECT_TRUE(v.executeCommand(18));  // "Select next"
  EXPECT_TRUE(only(third));
  EXPECT_TRUE(v.executeCommand(19));  // "Select previous" from the third
  EXPECT_TRUE(only(first));
  EXPECT_TRUE(v.executeCommand(19));  // from the first, wrapping
  EXPECT_TRUE(only(third));
  // Forward from the last query wraps to the first.
  v.onKeyPress(v.canvas, 9);  // Tab
  EXPECT_TRUE(only(first));
  FakeGui::modifiers = Keyboard::Shift;
  v.onKeyPress(v.canvas, 9);  // Shift-Tab
  EXPECT_TRUE(only(third));
  FakeGui::modifiers = 0;
  v.onKeyPress(v.canvas, 13);  // Return
  EXPECT_TRUE(v.selection.empty());
}

TEST_F(Input, APickTakesTheNearestHitKeepsTheEarlierOnATieAndSkipsParallelRays) {
  // 16 x 16 x 16 samples: logic, physical and world coordinates are one.
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  v.selectAll();
  ASSERT_TRUE(v.eraseCurrentSelection());
  // Squares of side 15 at z 4, 8 and 8 again; a box from 0 to 15 in x and y, 10 to 12 in z.
  const auto square = [&](double z) {
    QueryPtr q = v.addSlicer(2, 0);
    // The scale applies first and the translation after it, so the unit square's corner (1, 1, 0)
    // lands on (15, 15, z).
    q->params.position = Matrix::translate(Point(0, 0, z)) * Matrix::scale(Point(15, 15, 1));
    return q;
  };
  // The order of these calls is the order in the query list, and that order decides the tie at z
  // 8.
  const QueryPtr low = square(4), high = square(8), tie = square(8);
  const QueryPtr box = v.addIsoContour(0, 1.0);
  box->params.position = Matrix::translate(Point(0, 0, 10)) * Matrix::scale(Point(15, 15, 2));
  const Point down(0, 0, -1);
  // From z 100 the box's top is 88 away and the squares at 8 are 92 away, so the box wins although
  // it was added last.
  EXPECT_EQ(v.getPick(Ray(Point(7, 7, 100), down)), box) << "the box's top at 12";
  // A ray's whole line meets the squares: the nearest on it, in front or behind.
  EXPECT_EQ(v.getPick(Ray(Point(7, 7, 9), down)), high) << "at 8: the earlier of the two";
  // The square at 4 is 1.5 away and those at 8 are 2.5 away, behind the origin.
  EXPECT_EQ(v.getPick(Ray(Point(7, 7, 5.5), down)), low);
  EXPECT_EQ(v.getPick(Ray(Point(7, 7, 6.5), Point(0, 0, 1))), high) << "upwards";
  EXPECT_EQ(v.getPick(Ray(Point(20, 7, 100), down)), QueryPtr()) << "beside them all";
  EXPECT_EQ(v.getPick(Ray(Point(-10, 7, 8), Point(1, 0, 0))), QueryPtr())
      << "along the squares at 8: parallel to them, and not through the box";
}

// The volumes have different transforms, one stretched in x and one shifted and turned, so a
// single world movement has to be converted separately into each query's own coordinates.
TEST_F(Input, DraggingTwoSelectedBoxesMovesBothAlikeInTheWorld) {
  const std::string a = CreateGrid(dir, "a.idx", "v 1*uint8", 3, 4);
  const std::string b = CreateGrid(dir, "b.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(a))}));
  // The false adds the second dataset beside the first instead of replacing it.
  ASSERT_TRUE(v.setUrl(url(b), false));
  v.volumes[0]->setGlobalTransform(Matrix::scale(Point(2, 1, 1)));
  v.volumes[1]->setGlobalTransform(Matrix::translate(Point(40, 0, 0)) *
                                   Matrix::rotate(Point(0, 0, 1), 0.5));
  // The box covers both transformed volumes, which brings the handle into view for the grab.
  v.camera->guessPosition(Box(Point(-10, -10, 0), Point(60, 40, 15)), -1);
  v.selectAll();
  ASSERT_EQ(v.selection.size(), 2u);
  v.manipulator.setOperation(Manipulator::Translate);
  std::vector<Matrix> before;
  for (const QueryPtr& q : v.queries) before.push_back(Viewer::worldMatrix(*q));

  // Grab the handle's x axis halfway out and drag 40 pixels along its image.
  const Matrix handle = v.manipulatorMatrix * v.manipulator.boxTransform;
  const Point grab = WindowPoint(v, handle * Point(0.5, 0, 0));
  const Point along = WindowPoint(v, handle * Point(1, 0, 0)) - grab;
  // Following the projected axis makes the drag a movement along x whatever the camera's
  // orientation.
  const Point step = along.normalize() * 40;
  v.onMouseDown(v.canvas, 1, (int)grab.x, (int)grab.y);
  // If the press missed the handle there would be no drag of the selection to compare.
  ASSERT_TRUE(v.manipulator.dragging);
  v.onMouseMove(v.canvas, 1, (int)(grab.x + step.x), (int)(grab.y + step.y));
  v.onMouseUp(v.canvas, 1, (int)(grab.x + step.x), (int)(grab.y + step.y));
  EXPECT_FALSE(v.manipulator.dragging);

  std::vector<Point> moves;
  for (size_t i = 0; i < v.queries.size(); i++) {
    const Matrix after = Viewer::worldMatrix(*v.queries[i]);
    EXPECT_TRUE(v.queries[i]->params.changed);
    // Three separate corners tell a pure translation, which moves all points alike, from a turn or
    // a scaling, which would not.
    for (const Point& corner : {Point(0, 0, 0), Point(1, 1, 1), Point(1, 0, 0.5)})
      moves.push_back(after * corner - before[i] * corner);
  }
  // Without this, a drag that moved nothing would pass the comparisons below.
  EXPECT_GT(moves[0].x, 1) << "moved along world x";
  for (const Point& move : moves) {
    EXPECT_NEAR(move.x, moves[0].x, 1e-9);
    EXPECT_NEAR(move.y, 0, 1e-9);
    EXPECT_NEAR(move.z, 0, 1e-9);
  }
  // Back at the identity after the release: the movement now lives in the queries' positions, and
  // keeping it here too would count it twice.
  EXPECT_TRUE(MatricesNear(v.manipulatorMatrix, Matrix(), 0));
}

TEST_F(Input, OneSelectedByteIsoSurfaceGetsTheSliderFromZeroTo255) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  const QueryPtr iso = v.addIsoContour(0, 1.0);
  // The iso query needs its render before the click, since its threshold is read through it below.
  ASSERT_TRUE(refineAll());
  FakeGui::calls.clear();
  v.selectNone();
  // Forgets the calls made by selectNone, so a slider call found later comes from the click.
  FakeGui::calls.clear();
  const Point centre = WindowPoint(v, Viewer::worldMatrix(*iso) * Point(0.5, 0.5, 0.5));
  // The iso query comes first (volume renders last): the tap picks it, the nearer on a tie.
  click((int)centre.x, (int)centre.y);
  ASSERT_EQ(v.getFirstSelectedQuery(), iso);
  std::ostringstream threshold;
  // The binding records calls as text, so the threshold has to be printed as a stream prints it by
  // default to match exactly.
  threshold << iso->render->setThreshold(-1);
  EXPECT_NE(std::find(FakeGui::calls.begin(), FakeGui::calls.end(),
                      "window.enableThresholdSlider(1, 0, 255, 1, " + threshold.str() + ")"),
            FakeGui::calls.end());
}

TEST_F(Input, KeysSelectStepTheTimeTurnTheSliceAndAddAVolumeRender) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  const QueryPtr slice = v.addSlicer(2, 0);
  // Inserting into the set directly notifies nobody, so onSelectionChanged has to be called by
  // hand.
  v.selection.insert(slice);
  v.onSelectionChanged();
  v.onKeyPress(v.canvas, '1');
  // The slice's origin moves to the middle of the volume, halfway between 0 and 15.
  EXPECT_DOUBLE_EQ((slice->params.position * Point(0, 0, 0)).x, 7.5) << "across x";
  v.onKeyPress(v.canvas, ' ');
  EXPECT_EQ(slice->params.time, 1.0f);
  FakeGui::modifiers = Keyboard::Shift;
  v.onKeyPress(v.canvas, ' ');
  v.onKeyPress(v.canvas, ' ');
  // One step forward and two back give 1 - 2 = -1: the time is not held at zero.
  EXPECT_EQ(slice->params.time, -1.0f);
  FakeGui::modifiers = 0;
  const size_t queries = v.queries.size();
  v.onKeyPress(v.canvas, 'v');
  EXPECT_EQ(v.queries.size(), queries + 1);
  // Adding the volume render also drops the slice from the selection.
  EXPECT_TRUE(v.selection.empty());
}

}  // namespace
