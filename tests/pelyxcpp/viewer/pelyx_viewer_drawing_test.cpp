// The layers of the viewer's frame as the GL fixture reads them back at 1024 x 768: the boxes,
// the selection, what the orthographic camera leaves out, the gesture circles, the pip view,
// the ruler and the logo.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pelyx_viewer_support.h"
#include "pelyxcpp/gui/pelyx_keyboard.h"
#include "pelyxcpp/viewer/pelyx_viewer_logo.h"

using PelyxCpp::Box;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::Viewer;
typedef PelyxCpp::SmartPtr<PelyxCpp::Query> QueryPtr;
namespace Logo = PelyxCpp::ViewerLogo;

namespace {

// Tests of this fixture read single pixels, so each position is worked out from the frame of 1024
// x 768. Rows count from the bottom, as in GL.
class Drawing : public ViewerTest {
 protected:
  std::string url(const std::string& header) const { return "file://" + header; }

  // A new frame once every query is done.
  Frame settledFrame() {
    // The queries must be finished before the frame is asked for, otherwise it could show a
    // coarser version and the colours would differ from run to run.
    EXPECT_TRUE(refineAll());
    viewer->postRedisplay(true);
    return drawFrame();
  }

  // The window points of the midpoints of the box's 12 edges under m.
  std::vector<Point> edgeMidpoints(const Box& box, const Matrix& m) const {
    std::vector<Point> points;
    const Matrix toWindow = viewer->camera->frustum.directTransformation() * m;
    for (const auto& edge : Box::edges) {
      const Point a = Box::unit_box_points[edge[0]], b = Box::unit_box_points[edge[1]];
      const Point unit = (a + b) / 2;
      const Point size = box.p2 - box.p1;
      points.push_back(toWindow * Point(box.p1.x + unit.x * size.x, box.p1.y + unit.y * size.y,
                                        box.p1.z + unit.z * size.z));
    }
    return points;
  }
};

// One step of tolerance per channel allows for rounding when the colour is written as floats and
// read back as bytes.
bool IsBackground(const Rgba& pixel) {
  return Near(pixel, kBackground.r, kBackground.g, kBackground.b, 1);
}

// Tests the relation of the channels instead of the exact colour, so a line blended with what lies
// under it still counts. Half magenta over the background (158, 183, 224) is about (206, 91, 239)
// and passes; the background itself doesn't, as its red is below its green.
bool IsMagenta(const Rgba& pixel) {
  return pixel.r > pixel.g + 60 && pixel.b > pixel.g + 60;
}

// The same idea with blue as the low channel: white fails, as do the background and magenta, whose
// blue isn't below the other two.
bool IsYellow(const Rgba& pixel) {
  return pixel.r > pixel.b + 60 && pixel.g > pixel.b + 60;
}

// With nothing loaded the scene is the box from -1 to 1. The middles of its edges must be painted,
// while a point well outside it stays background.
TEST_F(Drawing, WithoutADatasetTheDefaultBoxIsOutlined) {
  start("");
  const Frame frame = drawFrame();
  const Box unit(Point(-1, -1, -1), Point(1, 1, 1));
  for (const Point& p : edgeMidpoints(unit, Matrix()))
    EXPECT_TRUE(AnyNear(frame, p.x, p.y, 1, [](Rgba c) { return !IsBackground(c); }))
        << p.x << " " << p.y;
  EXPECT_TRUE(IsBackground(frame.at(100, 600)));
}

// Two boxes are drawn side by side and each becomes the current one in turn, so the same lines are
// seen in both greys: 128 for the current dataset and 64 for the other.
TEST_F(Drawing, TheCurrentDatasetsBoxIsTheLighterGrey) {
  const std::string big = CreateGrid(dir, "big.idx", "v 1*uint8", 3, 5);
  const std::string small = CreateGrid(dir, "small.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(big))}));
  ASSERT_TRUE(v.setUrl(url(small), false));
  // The shift puts the small grid at x 50 to 65, clear of the big one at 0 to 31, so no outline
  // runs over the other.
  v.volumes[1]->setGlobalTransform(Matrix::translate(Point(50, 0, 0)));
  v.selectAll();
  // Without queries nothing is rendered inside the boxes that could cover their lines.
  ASSERT_TRUE(v.eraseCurrentSelection());
  // The camera still fits the first scene, so it is placed to show both boxes, from x 0 to 65.
  v.camera->guessPosition(Box(Point(0, 0, 0), Point(65, 31, 31)), -1);
  for (int current : {0, 1}) {
    v.currentVolume = current;
    v.postRedisplay(true);
    const Frame frame = drawFrame();
    for (int i = 0; i < 2; i++) {
      const int grey = i == current ? 128 : 64;
      const PelyxCpp::Volume& volume = *v.volumes[i];
      for (const Point& p : edgeMidpoints(volume.physical_box, volume.global_transform))
        EXPECT_TRUE(AnyNear(frame, p.x, p.y, 1, [&](Rgba c) { return Near(c, grey, grey, grey, 1); }))
            << "dataset " << i << " current " << current << " at " << p.x << " " << p.y;
    }
  }
}

// The samples are all zero and the slice is black, so exact white in the frame can only come from
// the outline. Pixels are counted before and after selecting, and the increase is compared with
// the length of the outline.
TEST_F(Drawing, SelectedQueriesAreOutlinedInWhite) {
  const std::string header = WriteHeader(dir, "zero.idx", "v 1*uint8", 3, 5);
  WriteSamples(header, [](const PelyxField*, PelyxPoint, unsigned char* out) { *out = 0; });
  Viewer& v = start(Config("", {Element(url(header))}));
  v.selectAll();
  ASSERT_TRUE(v.eraseCurrentSelection());
  const PelyxCpp::SmartPtr<PelyxCpp::Query> slice = v.addSlicer(2, 0);
  ASSERT_TRUE(slice);
  ASSERT_TRUE(v.executeCommand(11));  // "Z axis": the black slice seen face on
  const Matrix world = Viewer::worldMatrix(*slice);
  const Point a = WindowPoint(v, world * Point(0, 0, 0)), b = WindowPoint(v, world * Point(1, 1, 0));
  // Which corner is left or lower depends on the view direction, so the extent is ordered before
  // it is used as limits.
  const double x1 = std::min(a.x, b.x), x2 = std::max(a.x, b.x);
  const double y1 = std::min(a.y, b.y), y2 = std::max(a.y, b.y);
  ASSERT_GT(x2 - x1, 100);
  // White pixels within 3 pixels of the square's edges, and elsewhere.
  const auto countWhite = [&](const Frame& frame, int& nearEdges, int& elsewhere) {
    nearEdges = elsewhere = 0;
    for (int y = 0; y < frame.height; y++)
      for (int x = 0; x < frame.width; x++) {
        if (!(frame.at(x, y) == Rgba{255, 255, 255, 255})) continue;
        const bool inside = x >= x1 - 3 && x <= x2 + 3 && y >= y1 - 3 && y <= y2 + 3;
        const bool deepInside = x > x1 + 3 && x < x2 - 3 && y > y1 + 3 && y < y2 - 3;
        (inside && !deepInside ? nearEdges : elsewhere)++;
      }
  };
  int plain, plainElsewhere, selected, selectedElsewhere;
  countWhite(settledFrame(), plain, plainElsewhere);
  EXPECT_TRUE(v.executeCommand(17));  // "Select all"
  ASSERT_EQ(v.selection.size(), 1u);
  countWhite(settledFrame(), selected, selectedElsewhere);
  const double perimeter = 2 * (x2 - x1 + y2 - y1);
  // On average there must be more than one new white pixel for each pixel of perimeter; a few
  // stray ones or a broken line wouldn't reach that.
  EXPECT_GT(selected, plain + perimeter) << plain << " " << selected << " " << perimeter;
  EXPECT_EQ(plainElsewhere, 0);
  EXPECT_EQ(selectedElsewhere, 0);
}

// Everything that could be drawn is switched on: a selection, the debug frustum, a gesture, the
// pip view and the ruler. The first two must not show, while the overlays fixed to the window
// must.
TEST_F(Drawing, TheOrthographicCameraLeavesTheWorldOverlaysOut) {
  const std::string header = CreateQuadrants(dir, "rgb.idx");
  Viewer& v = start(Config("", {Element(url(header), "", "<pip/><ruler/>")}));
  ASSERT_EQ(v.camera->type, PelyxCpp::Camera::Ortho);
  v.selectAll();
  ASSERT_EQ(v.selection.size(), 1u);
  ASSERT_TRUE(v.enableDebugFrustum());
  ASSERT_TRUE(refineAll());
  // With Control held, the press starts a gesture, whose circle of radius 30 about (300, 300)
  // gives the yellow pixel looked for at x 270.
  FakeGui::modifiers = PelyxCpp::Keyboard::Control;
  v.onMouseDown(v.canvas, 1, 300, 300);
  const Frame frame = settledFrame();
  // The slice fills the height: x from 128 to 896. No outline of a box, a selection or a
  // frustum lies beside it.
  EXPECT_TRUE(Near(frame.at(320, 192), 255, 0, 0)) << frame.at(320, 192);
  EXPECT_TRUE(Near(frame.at(704, 576), 255, 255, 255)) << frame.at(704, 576);
  // The columns are the four just outside each side of the slice. The rows stay above the logo,
  // which ends at 113, and below the pip view, which begins at 605, since both reach over the
  // right-hand columns.
  for (int y = 130; y < 600; y += 20)
    for (int x : {124, 125, 126, 127, 896, 897, 898, 899})
      EXPECT_TRUE(IsBackground(frame.at(x, y))) << x << " " << y << " " << frame.at(x, y);
  EXPECT_TRUE(AnyNear(frame, 270, 300, 1, IsYellow));
  EXPECT_TRUE(Near(frame.at(815, 700), 255, 255, 255)) << "the pip's background";
  EXPECT_FALSE(IsBackground(frame.at(110, 15))) << "the ruler";
  EXPECT_FALSE(IsBackground(frame.at(1000, 20))) << "the logo";
}

// Holding Control makes the left button stand for two touches that mirror each other about (200,
// 550). Moving the real one from x 150 to 170 therefore takes the other from 250 to 230.
TEST_F(Drawing, PressedSlotsAreCircledMagentaAtThePressesAndYellowWhereTheyAreNow) {
  Viewer& v = start("");
  FakeGui::modifiers = PelyxCpp::Keyboard::Control;
  v.onMouseDown(v.canvas, 1, 150, 600);
  v.onMouseMove(v.canvas, 1, 170, 600);
  // The coordinates below rest on this mirrored position, so the test stops if it is different.
  ASSERT_EQ(v.mouse.currentPosition[2].x, 230);
  Frame frame = drawFrame();
  // Radius 30 about the presses (150, 600) and (250, 500), and about the current positions
  // (170, 600) and (230, 500).
  EXPECT_TRUE(AnyNear(frame, 120, 600, 1, IsMagenta));
  EXPECT_TRUE(AnyNear(frame, 280, 500, 1, IsMagenta));
  EXPECT_TRUE(AnyNear(frame, 170, 630, 1, IsYellow));
  EXPECT_TRUE(AnyNear(frame, 230, 470, 1, IsYellow));
  // The circles between the slots: through the presses (radius 70.7) and through the current
  // positions (radius 58.3) about (200, 550).
  EXPECT_TRUE(AnyNear(frame, 200, 550 + 70.7, 1, IsMagenta));
  EXPECT_TRUE(AnyNear(frame, 200, 550 - 58.3, 1, IsYellow));
  v.onMouseUp(v.canvas, 1, 170, 600);
  // Has to be cleared before the next press, or that one would be made with Control held as well.
  FakeGui::modifiers = 0;

  v.onMouseDown(v.canvas, 2, 600, 500);
  frame = drawFrame();
  EXPECT_TRUE(AnyNear(frame, 630, 500, 1, IsYellow));
  EXPECT_TRUE(AnyNear(frame, 600, 470, 1, IsYellow));
  // Neither the left button's circles nor any magenta one are left.
  EXPECT_FALSE(AnyNear(frame, 140, 600, 2, IsYellow));
  EXPECT_FALSE(AnyNear(frame, 230, 470, 2, IsYellow));
  // Without a move the press and the current position coincide, and only yellow may be seen, so
  // the whole frame is searched for magenta.
  int magenta = 0;
  for (int y = 0; y < frame.height; y++)
    for (int x = 0; x < frame.width; x++) magenta += IsMagenta(frame.at(x, y));
  EXPECT_EQ(magenta, 0);
  v.onMouseUp(v.canvas, 2, 600, 500);
  frame = drawFrame();
  EXPECT_TRUE(IsBackground(frame.at(630, 500)));
}

// The rectangle is a fifth of the window, 204 x 153, placed 10 pixels from the upper right corner:
// 1024 - 10 - 204 = 810 and 768 - 10 - 153 = 605.
TEST_F(Drawing, ThePipRectangleHoldsItsBackgroundBorderAndTheDatasetSmall) {
  const std::string header = CreateQuadrants(dir, "rgb.idx");
  start(Config("", {Element(url(header), "", "<pip/>")}));
  const Frame frame = settledFrame();
  // (810, 605) to (1014, 758), beside the dataset's right edge at x 896; its centre (912, 681).
  EXPECT_TRUE(Near(frame.at(950, 640), 255, 255, 255)) << frame.at(950, 640);
  EXPECT_TRUE(Near(frame.at(1000, 740), 255, 255, 255)) << frame.at(1000, 740);
  // The border's upper and right edges fall inside the rectangle.
  EXPECT_TRUE(AnyNear(frame, 1013, 680, 1, [](Rgba c) { return Near(c, 0, 0, 0); }));
  EXPECT_TRUE(AnyNear(frame, 950, 757, 1, [](Rgba c) { return Near(c, 0, 0, 0); }));
  EXPECT_TRUE(IsBackground(frame.at(1016, 680)));
  EXPECT_TRUE(IsBackground(frame.at(950, 602)));
  EXPECT_TRUE(IsBackground(frame.at(950, 761)));
  // At a zoom of 0.2 the dataset is about 31 pixels wide here, so 7 pixels from the centre falls
  // inside a quadrant and 25 pixels is already beside it.
  EXPECT_TRUE(Near(frame.at(912 - 7, 681 - 7), 255, 0, 0)) << frame.at(905, 674);
  EXPECT_TRUE(Near(frame.at(912 + 7, 681 - 7), 0, 255, 0)) << frame.at(919, 674);
  EXPECT_TRUE(Near(frame.at(912 - 7, 681 + 7), 0, 0, 255)) << frame.at(905, 688);
  EXPECT_TRUE(Near(frame.at(912 + 7, 681 + 7), 255, 255, 255)) << frame.at(919, 688);
  EXPECT_TRUE(Near(frame.at(912 + 25, 681), 255, 255, 255)) << "beside the small dataset";
}

// Twins are extra queries that run for the pip view, kept in a map under the query they belong to.
// They exist only while the view is on.
TEST_F(Drawing, ThePipSwitchesMakeTwinsOnlyUnderTheOrthographicCamera) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& volume = start(Config("", {Element(url(cube))}));
  EXPECT_FALSE(volume.enablePip());
  EXPECT_FALSE(volume.pipEnabled);
  EXPECT_TRUE(volume.pipTwins.empty());

  const std::string square = CreateQuadrants(dir, "rgb.idx");
  Viewer& v = start(Config("", {Element(url(square))}));
  ASSERT_FALSE(v.pipConfigured);
  ASSERT_TRUE(v.enablePip());
  // The viewer had no pip element, so these are the values enablePip fills in by itself.
  EXPECT_TRUE(v.pipTop && v.pipRight && !v.pipTransparent);
  EXPECT_EQ(v.pipZoom, 0.2);
  EXPECT_EQ(v.pipBorder.a, 0.5f);
  EXPECT_EQ(v.pipAoiColor.r, 1.0f);
  ASSERT_EQ(v.pipTwins.size(), 1u);
  const QueryPtr twin = v.pipTwins.begin()->second;
  EXPECT_TRUE(v.queries[0]->params.changed) << "restarted";
  ASSERT_TRUE(v.enablePip());
  // Enabling a second time must reuse the twin; a new one would have to read its data again.
  EXPECT_EQ(v.pipTwins.begin()->second, twin) << "kept";
  const QueryPtr added = v.addSlicer(2, 0);
  // The size is checked first because the lookup below adds an empty entry when the key is
  // missing.
  EXPECT_EQ(v.pipTwins.size(), 2u);
  EXPECT_NE(v.pipTwins[added.get()], QueryPtr());
  ASSERT_TRUE(refineAll());
  const Frame frame = settledFrame();
  EXPECT_TRUE(Near(frame.at(950, 640), 255, 255, 255)) << "the pip's background";
  EXPECT_TRUE(v.disablePip());
  EXPECT_FALSE(v.pipEnabled);
  EXPECT_TRUE(v.pipTwins.empty());
  EXPECT_TRUE(IsBackground(settledFrame().at(950, 640)));

  // Cleared beforehand so that a request left over from the frames above isn't taken for one made
  // by the call.
  v.redisplayRequested = false;
  EXPECT_FALSE(v.disableDebugFrustum());
  EXPECT_FALSE(v.redisplayRequested) << "nothing to redraw";
}

// Compares a frame with the ruler to one without it, pixel by pixel, so the result doesn't depend
// on what lies beneath: the slice, the background or the logo.
TEST_F(Drawing, TheRulerBarIsBlendedInItsColourInItsCorner) {
  const std::string header = CreateQuadrants(dir, "rgb.idx");
  struct Case {
    std::string position;
    int barX, otherX;  // a pixel of the bar, and the same pixel of the other corner
  } cases[] = {{"bottom left", 190, 1024 - 190}, {"bottom right", 1024 - 190, 190}};
  for (const Case& c : cases) {
    Viewer& v = start(Config("", {Element(url(header), "",
                                          "<ruler position=\"" + c.position + "\"/>")}));
    ASSERT_TRUE(v.rulerEnabled);
    const Frame with = settledFrame();
    ASSERT_TRUE(v.disableRuler());
    const Frame without = drawFrame();
    // Half blue, half what was there: the background (158, 183, 224) becomes about (79, 91, 239).
    // Two steps of tolerance cover the rounding of the division and of the blending.
    const auto blended = [&](int x, int y) {
      const Rgba under = without.at(x, y), got = with.at(x, y);
      return Near(got, under.r / 2, under.g / 2, (under.b + 255) / 2, 2);
    };
    EXPECT_TRUE(blended(c.barX, 15)) << c.position << " " << with.at(c.barX, 15);
    EXPECT_EQ(with.at(c.otherX, 15), without.at(c.otherX, 15)) << c.position;
    // The bar from 10 to 210 pixels off its edge and from 10 to 20 up, ticks at its ends; on the
    // right the logo covers its outer part.
    const bool left = c.barX < 512;
    // Counts pixels from the ruler's own side, so one set of distances serves both corners. On the
    // right 140 becomes 883, just clear of the logo, which starts at 888.
    const auto fromEdge = [left](int x) { return left ? x : 1023 - x; };
    EXPECT_TRUE(blended(fromEdge(140), 11) && blended(fromEdge(207), 18)) << c.position;
    EXPECT_EQ(with.at(fromEdge(5), 15), without.at(fromEdge(5), 15)) << c.position;
    EXPECT_EQ(with.at(fromEdge(215), 15), without.at(fromEdge(215), 15)) << c.position;
    EXPECT_EQ(with.at(c.barX, 8), without.at(c.barX, 8)) << c.position;
    // The tick rises above the bar, so row 35 shows it alone. One column to either side is
    // accepted because the line's position may round either way.
    bool tick = false;
    for (int x = fromEdge(210) - 1; x <= fromEdge(210) + 1; x++)
      tick = tick || blended(x, 35);
    EXPECT_TRUE(tick) << c.position;
    // The label above the bar's middle.
    const int middle = c.barX < 512 ? 110 : 1024 - 110;
    int label = 0;
    // Starts above the bar, which ends at 20, and stays within 60 columns of the middle, so the
    // ticks 100 columns away aren't counted as part of the label.
    for (int y = 24; y < 50; y++)
      for (int x = middle - 60; x < middle + 60; x++) label += !(with.at(x, y) == without.at(x, y));
    EXPECT_GT(label, 50) << c.position;
    ASSERT_TRUE(v.enableRuler());
    EXPECT_TRUE(blended(c.barX, 15)) << c.position;
  }
}

// Checks the four corner pixels inside the logo and one pixel just beyond each side, which pins
// down its position and size to the pixel and shows any flip.
TEST_F(Drawing, TheLogoLiesAtHalfSizeTenPixelsFromTheLowerRightWithItsFirstRowOnTop) {
  start("");
  const Frame frame = drawFrame();
  // Gives x 888 to 1013 and y 10 to 113, with right and top being the first coordinates outside.
  const int right = 1024 - 10, left = right - 126, bottom = 10, top = bottom + 104;
  ASSERT_EQ(Logo::width / 2, 126);
  ASSERT_EQ(Logo::height / 2, 104);
  // The image's upper corners are expected at the highest row, top - 1, because frame rows count
  // upwards.
  const struct {
    int x, y;
    const unsigned char* rgb;
  } corners[] = {{left, top - 1, Logo::topLeft},
                 {right - 1, top - 1, Logo::topRight},
                 {left, bottom, Logo::bottomLeft},
                 {right - 1, bottom, Logo::bottomRight}};
  for (const auto& c : corners)
    EXPECT_TRUE(Near(frame.at(c.x, c.y), c.rgb[0], c.rgb[1], c.rgb[2], 1))
        << c.x << " " << c.y << " " << frame.at(c.x, c.y);
  for (const auto& outside : {std::make_pair(right, bottom), std::make_pair(left - 1, bottom),
                              std::make_pair(right - 1, bottom - 1), std::make_pair(left, top)})
    EXPECT_TRUE(IsBackground(frame.at(outside.first, outside.second)))
        << outside.first << " " << outside.second;
}

}  // namespace
