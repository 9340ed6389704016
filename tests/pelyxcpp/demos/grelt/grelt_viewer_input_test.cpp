// The annotation and grid viewer's keys, taps and mouse: the guards that keep a coloured grid,
// the mode's work of a tap, and the right button's drags.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "grelt_viewer_support.h"
#include "pelyxcpp/gui/pelyx_gesture.h"

using PelyxCpp::Gesture;
using PelyxCpp::GreltViewer;
using PelyxCpp::Point;

namespace {

class GreltInput : public GreltTest {
 protected:
  // The window position of a data point.
  Point windowOf(const Point& data) const {
    return viewer->camera->frustum.directTransformation() * data;
  }
  // A tap at the window position of the data point (x, y).
  void tapAt(double x, double y) {
    Gesture tap(Gesture::Tap, Gesture::End);
    tap.tapPosition = windowOf(Point(x, y, 0));
    tap.tapCount = 1;
    viewer->onGesture(viewer->canvas, tap);
  }
  void key(int code) { viewer->onKeyPress(viewer->canvas, code); }

  // "columns x rows", "modified" and "locked" when set, then the cells.
  static std::string gridOf(const GreltViewer& v) {
    std::string text = std::to_string(v.gridColumns) + "x" + std::to_string(v.gridRows) +
                       (v.gridModified ? " modified" : "") + (v.gridLocked ? " locked" : "");
    for (int i = 0; i < v.cells.getSize(); i++) text += " " + std::to_string(v.cells.data[i]);
    return text;
  }
};

TEST_F(GreltInput, AColouredGridIsNeitherResizedNorReadOverUntilItIsSaved) {
  GreltViewer& v = startGrey();
  const std::string grid = write("grid.txt", "0 99 0 49\n3 2\n");
  windowPeer().openPath = windowPeer().savePath = grid;
  ASSERT_TRUE(v.read_grid(grid));
  v.gridFile = grid;
  const std::string refusal =
      "Attempting to overwrite a modified grid.  Preventing this to avoid losing data";
  // Steps: "key K", "command N", "tap X Y", "file TEXT" to rewrite the grid file, or "unlock".
  struct Step {
    std::string action;
    std::string grid;
    bool refused;
  } steps[] = {
      {"key ]", "3x3 0 0 0 0 0 0 0 0 0", false},
      {"key [", "3x2 0 0 0 0 0 0", false},
      {"key '", "4x2 0 0 0 0 0 0 0 0", false},
      {"key ;", "3x2 0 0 0 0 0 0", false},
      {"key [", "3x1 0 0 0", false},
      {"key [", "3x1 0 0 0", false},  // not below one row
      {"key ]", "3x2 0 0 0 0 0 0", false},
      {"key c", "3x2 0 0 0 0 0 0", false},
      {"key 4", "3x2 0 0 0 0 0 0", false},
      // The last unit of the box, the first corner's lines and outside colour nothing.
      {"tap 99 12", "3x2 0 0 0 0 0 0", false},
      {"tap 16 49", "3x2 0 0 0 0 0 0", false},
      {"tap 0 12", "3x2 0 0 0 0 0 0", false},
      {"tap 16 0", "3x2 0 0 0 0 0 0", false},
      {"tap 150 12", "3x2 0 0 0 0 0 0", false},
      {"tap 98.5 48.5", "3x2 modified locked 0 0 0 0 0 4", false},
      {"key 1", "3x2 modified locked 0 0 0 0 0 4", false},
      {"tap 16 12", "3x2 modified locked 1 0 0 0 0 4", false},
      {"key g", "3x2 modified locked 1 0 0 0 0 4", false},
      {"key ]", "3x2 modified locked 1 0 0 0 0 4", false},
      {"key '", "3x2 modified locked 1 0 0 0 0 4", false},
      {"command 6", "3x2 modified locked 1 0 0 0 0 4", true},
      {"key l", "3x2 modified locked 1 0 0 0 0 4", true},
      {"key s", "3x2 locked 1 0 0 0 0 4", false},
      {"file 0 99 0 49\n3 2\n1 2\n", "3x2 locked 1 0 0 0 0 4", false},
      {"command 6", "3x2 locked 1 0 0 0 0 4", true},
      {"key l", "3x2 locked 0 2 0 0 0 0", false},
      {"key C", "3x2 locked 0 2 0 0 0 0", false},
      {"tap 16 12", "3x2 modified locked 1 2 0 0 0 0", false},
      {"key L", "3x2 modified locked 1 2 0 0 0 0", true},
      {"command 5", "3x2 locked 1 2 0 0 0 0", false},
      {"key S", "3x2 locked 1 2 0 0 0 0", false},
      // A file without cells unlocks the grid.
      {"file 0 99 0 49\n3 2\n", "3x2 locked 1 2 0 0 0 0", false},
      {"key l", "3x2 0 0 0 0 0 0", false},  // reading enters Grid Edit
      {"key ]", "3x3 0 0 0 0 0 0 0 0 0", false},
      {"key c", "3x3 0 0 0 0 0 0 0 0 0", false},
      {"key [", "3x3 0 0 0 0 0 0 0 0 0", false},  // only in Grid Edit
      {"key G", "3x3 0 0 0 0 0 0 0 0 0", false},
      {"key [", "3x2 0 0 0 0 0 0", false},
      // Unlocked (as a dataset's "locked" other than "true" leaves it) once saved, a coloured
      // grid resizes, and every colour goes.
      {"key c", "3x2 0 0 0 0 0 0", false},
      {"tap 16 12", "3x2 modified locked 1 0 0 0 0 0", false},
      {"command 5", "3x2 locked 1 0 0 0 0 0", false},
      {"unlock", "3x2 1 0 0 0 0 0", false},
      {"key g", "3x2 1 0 0 0 0 0", false},
      {"key ]", "3x3 0 0 0 0 0 0 0 0 0", false},
      {"key c", "3x3 0 0 0 0 0 0 0 0 0", false},
      {"tap 80 40", "3x3 modified locked 0 0 0 0 0 0 0 0 1", false},
      {"command 5", "3x3 locked 0 0 0 0 0 0 0 0 1", false},
      {"unlock", "3x3 0 0 0 0 0 0 0 0 1", false},
      {"key g", "3x3 0 0 0 0 0 0 0 0 1", false},
      {"key '", "4x3 0 0 0 0 0 0 0 0 0 0 0 0", false},
  };
  for (const Step& s : steps) {
    const std::string kind = s.action.substr(0, s.action.find(' '));
    const std::string argument = s.action.substr(std::min(kind.size() + 1, s.action.size()));
    FakeGui::calls.clear();
    const std::vector<std::string> lines = LoggedLines([&] {
      if (kind == "key") key(argument[0]);
      if (kind == "command") v.executeCommand(std::stoi(argument));
      if (kind == "tap") tapAt(std::stod(argument), std::stod(argument.substr(argument.find(' '))));
      if (kind == "file") write("grid.txt", argument);
      if (kind == "unlock") v.gridLocked = false;
    });
    EXPECT_EQ(gridOf(v), s.grid) << s.action;
    EXPECT_EQ(CountLines(lines, {"GRELT", "INFO", refusal}), s.refused ? 1 : 0) << s.action;
    if (s.refused) {
      EXPECT_EQ(FakeGui::calls, std::vector<std::string>{}) << s.action;
    }
  }
}

TEST_F(GreltInput, KeysActInTheModeTheyArriveIn) {
  GreltViewer& v = startGrey();
  v.annotationFile = write("lines.txt", "1\n2\t1\t1\t5\t5\t");
  v.gridFile = write("grid.txt", "0 9 0 9\n1 1\n");
  ASSERT_TRUE(v.read_grid(v.gridFile));
  // "l" in Annotation reads the polylines only, though it leaves the viewer in Annotation.
  v.mode = GreltViewer::Annotation;
  v.gridX0 = 5;
  key('l');
  EXPECT_EQ(v.polylines.size(), 1u);
  EXPECT_EQ(v.gridX0, 5);
  // "s" in Color Grid writes the grid only.
  v.mode = GreltViewer::ColorGrid;
  v.polylines.clear();
  key('s');
  EXPECT_EQ(read(v.gridFile), "5 9 0 9\n1 1\n");
  EXPECT_EQ(read(v.annotationFile), "1\n2\t1\t1\t5\t5\t");
  // "s" and "n" in Annotation.
  v.mode = GreltViewer::Annotation;
  v.polylines = {{Point(2, 3, 0)}};
  v.currentPolyline = 0;
  key('S');
  EXPECT_EQ(read(v.annotationFile), "1\n1\t2\t3\t");
  key('N');
  EXPECT_EQ(v.currentPolyline, GreltViewer::NoPolyline);
  // Digits choose a colour only in Color Grid.
  key('3');
  EXPECT_EQ(v.currentColor, 0);
  v.mode = GreltViewer::ColorGrid;
  key('3');
  EXPECT_EQ(v.currentColor, 3);
  key('0');
  EXPECT_EQ(v.currentColor, 0);
  // "h" prints the help and asks for no frame.
  v.redisplayRequested = false;
  testing::internal::CaptureStdout();
  key('h');
  EXPECT_NE(testing::internal::GetCapturedStdout().find("HELP:"), std::string::npos);
  EXPECT_FALSE(v.redisplayRequested);
  // The mode keys toggle.
  for (char k : std::string("aAmMgGcC")) {
    const int before = v.mode;
    key(k);
    EXPECT_NE(v.mode, before) << (char)k;
  }
}

TEST_F(GreltInput, TheGenericViewersKeysDoNothing) {
  GreltViewer& v = startGrey();
  v.mode = GreltViewer::GridEdit;
  const float time = v.queries[0]->params.time;
  for (int k : {9, 10, 13, 32, int('v'), int('X'), int('x'), int('R'), int('7'), int('z')}) {
    v.redisplayRequested = false;
    v.newFrameRequested = false;
    v.queries[0]->params.changed = false;
    key(k);
    EXPECT_FALSE(v.redisplayRequested) << k;
    EXPECT_FALSE(v.queries[0]->params.changed) << k;
    EXPECT_TRUE(v.selection.empty()) << k;
    EXPECT_EQ(v.queries.size(), 1u) << k;
    EXPECT_EQ(v.queries[0]->params.time, time) << k;
    EXPECT_EQ(v.mode, GreltViewer::GridEdit) << k;
  }
  // "r" refreshes the data; the camera's "+" zooms.
  key('r');
  EXPECT_TRUE(v.queries[0]->params.changed);
  const Point before = windowOf(Point(10, 10, 0));
  key('+');
  EXPECT_NE(windowOf(Point(10, 10, 0)).x, before.x);
}

TEST_F(GreltInput, TapsDoTheModesWork) {
  GreltViewer& v = startGrey();
  // Nothing without a mode.
  tapAt(10, 10);
  EXPECT_TRUE(v.polylines.empty());
  EXPECT_EQ(v.measureState, -1);

  // Measuring: the third tap starts a new measurement.
  v.mode = GreltViewer::MeasureTool;
  std::vector<std::string> lines = LoggedLines([&] { tapAt(10.5, 20.25); });
  EXPECT_EQ(CountLines(lines, {"GRELT", "INFO", "Tap on point (10.500000 20.250000)"}), 1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(v.measureState, 0);
  tapAt(30, 40);
  EXPECT_EQ(v.measureState, 1);
  EXPECT_NEAR(v.measureFrom.x, 10.5, 1e-6);
  EXPECT_NEAR(v.measureTo.y, 40, 1e-6);
  v.measureTo.z = 0;
  tapAt(50, 60);
  EXPECT_EQ(v.measureState, 0);
  EXPECT_NEAR(v.measureFrom.x, 50, 1e-6);
  EXPECT_EQ(v.measureTo.toString(), "0 0 0");

  // Annotation: taps extend the current polyline; "n" starts another.
  v.mode = GreltViewer::Annotation;
  tapAt(1, 2);
  tapAt(3, 4);
  key('n');
  tapAt(5, 6);
  ASSERT_EQ(v.polylines.size(), 2u);
  EXPECT_EQ(v.polylines[0].size(), 2u);
  EXPECT_NEAR(v.polylines[0][1].y, 4, 1e-6);
  EXPECT_EQ(v.currentPolyline, 1);
}

TEST_F(GreltInput, TheRightButtonMovesAnUnlockedGridInGridEditByWholeUnits) {
  GreltViewer& v = startGrey();
  ASSERT_TRUE(v.read_grid(write("grid.txt", "10 40 10 40\n3 3\n")));
  const PelyxCpp::Matrix view = v.camera->frustum.projection;
  const Point start = windowOf(Point(20, 20, 0));
  auto dataAt = [&](double x, double y) { return v.camera->getRay(Point(x, y, 0)).origin; };
  // Three moves of half a unit or less each: no fraction is carried to the next.
  const double step = (windowOf(Point(20.45, 20, 0)).x - start.x);
  v.onMouseDown(v.canvas, 3, (int)start.x, (int)start.y);
  for (int i = 1; i <= 3; i++) v.onMouseMove(v.canvas, 3, (int)(start.x + i * step), (int)start.y);
  EXPECT_EQ(v.gridX0, 10);
  // Then one move of several units right and up on the screen.
  const int x = (int)(start.x + 3 * step), y = (int)start.y;
  const Point from = dataAt(x, y), to = dataAt(x + 40, y + 30);
  v.onMouseMove(v.canvas, 3, x + 40, y + 30);
  v.onMouseUp(v.canvas, 3, x + 40, y + 30);
  EXPECT_EQ(v.gridX0, 10 + (int)(to.x - from.x));
  EXPECT_EQ(v.gridX1, 40 + (int)(to.x - from.x));
  EXPECT_EQ(v.gridY0, 10 + (int)(to.y - from.y));
  EXPECT_EQ(v.gridY1, 40 + (int)(to.y - from.y));
  EXPECT_LT(to.y, from.y);  // the image is mirrored: up on the screen is down in the data
  EXPECT_EQ(v.camera->frustum.projection.toString(), view.toString()) << "the view panned";

  // Locked, or in another mode, the grid stays.
  const int x0 = v.gridX0, y0 = v.gridY0;
  struct Case {
    int mode;
    bool locked;
  } cases[] = {{GreltViewer::GridEdit, true}, {GreltViewer::ColorGrid, false},
               {GreltViewer::NoMode, false}};
  for (const Case& c : cases) {
    v.mode = c.mode;
    v.gridLocked = c.locked;
    v.onMouseDown(v.canvas, 3, x, y);
    v.onMouseMove(v.canvas, 3, x + 40, y + 30);
    v.onMouseUp(v.canvas, 3, x + 40, y + 30);
    EXPECT_EQ(v.gridX0, x0) << c.mode;
    EXPECT_EQ(v.gridY0, y0) << c.mode;
  }
}

TEST_F(GreltInput, ClicksAddPointsAndARightClickEndsThePolyline) {
  GreltViewer& v = startGrey();
  ASSERT_TRUE(v.executeCommand(7));
  auto click = [&](int button, double x, double y) {
    const Point p = windowOf(Point(x, y, 0));
    v.onMouseDown(v.canvas, button, (int)p.x, (int)p.y);
    v.onMouseUp(v.canvas, button, (int)p.x, (int)p.y);
  };
  click(1, 10, 10);
  click(1, 20, 10);
  click(3, 30, 30);
  EXPECT_EQ(v.currentPolyline, GreltViewer::NoPolyline);
  click(1, 30, 40);
  ASSERT_EQ(v.polylines.size(), 2u);
  EXPECT_EQ(v.polylines[0].size(), 2u);
  EXPECT_NEAR(v.polylines[0][1].x, 20, 0.1);
  EXPECT_NEAR(v.polylines[1][0].y, 40, 0.1);
  // A left drag pans the view and adds nothing.
  const Point p = windowOf(Point(30, 30, 0));
  v.onMouseDown(v.canvas, 1, (int)p.x, (int)p.y);
  v.onMouseMove(v.canvas, 1, (int)p.x + 50, (int)p.y);
  v.onMouseUp(v.canvas, 1, (int)p.x + 50, (int)p.y);
  EXPECT_EQ(v.polylines[1].size(), 1u);
  EXPECT_NEAR(windowOf(Point(30, 30, 0)).x, p.x + 50, 1);
}

}  // namespace
