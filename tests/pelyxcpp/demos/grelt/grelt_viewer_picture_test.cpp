// The annotation and grid viewer's frames drawn into the GL fixture at 1024 x 768 over a grey
// two-dimensional dataset: the legend, the caption, the grid, the cells, the polylines, the
// labels and the measuring tool.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "grelt_viewer_support.h"

using PelyxCpp::GreltViewer;
using PelyxCpp::Point;

namespace {

// A rectangle of pixels, corners inclusive; all -1 when empty.
struct Rect {
  int x1 = -1, y1 = -1, x2 = -1, y2 = -1;
  bool empty() const { return x1 < 0; }
};
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x1 << ", " << r.y1 << ") to (" << r.x2 << ", " << r.y2 << ")";
}

typedef std::function<bool(const Rgba&)> Pick;

// A red line over the grey data or the clear colour, at alpha 0.7 to 1.
bool Reddish(const Rgba& p) { return p.r > 150 && p.g < 70 && p.b < 70; }
const Rgba Grey{64, 64, 64, 255};

class GreltPicture : public GreltTest {
 protected:
  // A new frame once the renders have drawn everything they hold.
  Frame settledFrame() {
    viewer->postRedisplay(true);
    Frame frame = drawFrame();
    for (int i = 0; i < 16 && viewer->redisplayRequested; i++) frame = drawFrame();
    return frame;
  }
  // The window pixel (y from the bottom edge) of a data point.
  Point windowOf(double x, double y) const { return WindowPoint(*viewer, Point(x, y, 0)); }
  Rgba pixelAt(const Frame& frame, double x, double y) const {
    const Point p = windowOf(x, y);
    return frame.at((int)p.x, (int)p.y);
  }
  // Whether a pixel within one of the data point's window position is picked.
  bool pickedNear(const Frame& frame, double x, double y, const Pick& pick) const {
    const Point p = windowOf(x, y);
    return AnyNear(frame, p.x, p.y, 1, pick);
  }
  // The smallest rectangle of the picked pixels inside within, y counted from the top edge.
  static Rect fromTop(const Frame& frame, const Pick& pick, Rect within = Rect{0, 0, 1023, 767}) {
    Rect r;
    for (int y = within.y1; y <= within.y2; y++)
      for (int x = within.x1; x <= within.x2; x++) {
        if (!pick(frame.at(x, frame.height - 1 - y))) continue;
        if (r.x1 < 0 || x < r.x1) r.x1 = x;
        if (x > r.x2) r.x2 = x;
        if (r.y1 < 0) r.y1 = y;
        r.y2 = y;
      }
    return r;
  }
};

TEST_F(GreltPicture, ColorGridShowsTheLegendWithTheCurrentSwatchOutlinedAndItsCaption) {
  GreltViewer& v = startGrey();
  const Frame none = settledFrame();
  ASSERT_TRUE(v.executeCommand(9));
  v.currentColor = 2;
  const Frame legend = settledFrame();

  // What the legend changed at the bottom centre.
  const Rect bottom{200, 600, 800, 767};
  const Rect background =
      fromTop(legend, [&](const Rgba& p) { return !(p == Grey); }, bottom);
  EXPECT_EQ(background.x1, 357);
  EXPECT_EQ(background.x2, 666);
  EXPECT_EQ(background.y1, 688);
  EXPECT_EQ(background.y2, 757);
  EXPECT_TRUE(fromTop(none, [&](const Rgba& p) { return !(p == Grey); }, bottom).empty());

  // The swatches in full colour, 50 pixels wide, 60 apart; the second inside its cyan outline.
  const int colours[5][3] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  for (int k = 0; k < 5; k++) {
    const Rect swatch = fromTop(legend, [&](const Rgba& p) {
      return p.r == colours[k][0] && p.g == colours[k][1] && p.b == colours[k][2];
    }, background);
    const int left = 367 + 60 * k;
    // The outline's width of 3 covers the edges of the second.
    const int inset = k == 1 ? 1 : 0, tolerance = k == 1 ? 1 : 0;
    EXPECT_NEAR(swatch.x1, left + inset, tolerance) << "swatch " << k + 1;
    EXPECT_NEAR(swatch.x2, left + 49 - inset, tolerance) << "swatch " << k + 1;
    EXPECT_NEAR(swatch.y1, 698 + inset, tolerance) << "swatch " << k + 1;
    EXPECT_NEAR(swatch.y2, 747 - inset, tolerance) << "swatch " << k + 1;
  }
  const Rect outline =
      fromTop(legend, [](const Rgba& p) { return p.r == 0 && p.g == 255 && p.b == 255; });
  EXPECT_NEAR(outline.x1, 427, 2) << outline;
  EXPECT_NEAR(outline.x2, 477, 2) << outline;
  EXPECT_NEAR(outline.y1, 698, 2) << outline;
  EXPECT_NEAR(outline.y2, 748, 2) << outline;
  v.currentColor = 0;
  EXPECT_TRUE(fromTop(settledFrame(), [](const Rgba& p) {
                return p.r == 0 && p.g == 255 && p.b == 255;
              }).empty());

  // "Grid Color Mode" from x 874 on, its base line at y 36; no caption in mode 0.
  const Rect topRight{700, 0, 1023, 100};
  const Pick red = [](const Rgba& p) { return p.r > 200 && p.g < 80 && p.b < 80; };
  const Rect caption = fromTop(legend, red, topRight);
  EXPECT_GE(caption.x1, 874) << caption;
  EXPECT_LE(caption.x1, 877) << caption;
  EXPECT_GT(caption.x2, 1000) << caption;
  EXPECT_LE(caption.y2, 36) << caption;
  EXPECT_GE(caption.y1, 36 - 18) << caption;
  EXPECT_TRUE(fromTop(none, red, topRight).empty()) << fromTop(none, red, topRight);
}

TEST_F(GreltPicture, GridEditDrawsRedLinesOnTheCellBoundaries) {
  GreltViewer& v = startGrey();
  ASSERT_TRUE(v.read_grid(write("grid.txt", "0 63 0 63\n4 2\n")));
  const Frame frame = settledFrame();
  for (double x : {16, 32, 48, 64})
    for (double y : {16, 48}) EXPECT_TRUE(pickedNear(frame, x, y, Reddish)) << x << " " << y;
  for (double x : {8, 24, 56}) {
    EXPECT_TRUE(pickedNear(frame, x, 32, Reddish)) << x;
    EXPECT_EQ(pixelAt(frame, x, 16), Grey) << x;
    EXPECT_EQ(pixelAt(frame, x, 48), Grey) << x;
  }
}

TEST_F(GreltPicture, ColorGridDrawsItsCellsAtHalfAlphaOverTheImage) {
  GreltViewer& v = startGrey();
  ASSERT_TRUE(v.read_grid(write("grid.txt", "0 63 0 63\n4 2\n0 1\n1 2\n2 3\n3 4\n4 5\n5 9\n")));
  ASSERT_TRUE(v.executeCommand(9));
  const Frame frame = settledFrame();
  struct Case {
    double x, y;
    int r, g, b;
  } cases[] = {{8, 16, 160, 32, 32},  {24, 16, 32, 160, 32}, {40, 16, 160, 160, 32},
               {56, 16, 32, 32, 160}, {8, 48, 32, 32, 32},   {24, 48, 96, 96, 96},
               {40, 48, 64, 64, 64},  {56, 48, 64, 64, 64}};
  for (const Case& c : cases)
    EXPECT_TRUE(Near(pixelAt(frame, c.x, c.y), c.r, c.g, c.b))
        << c.x << " " << c.y << ": " << pixelAt(frame, c.x, c.y);
  // Black lines at alpha 0.8 between them.
  EXPECT_TRUE(pickedNear(frame, 40, 32, [](const Rgba& p) { return p.r < 30 && p.g < 30; }));
}

TEST_F(GreltPicture, PolylinesAreRedAndTheCurrentOneYellowOverThem) {
  GreltViewer& v = startGrey();
  const Pick red = [](const Rgba& p) { return p.r == 255 && p.g == 0 && p.b == 0; };
  const Pick yellow = [](const Rgba& p) { return p.r == 255 && p.g == 255 && p.b == 0; };
  v.polylines = {{Point(5, 10, 0), Point(60, 10, 0)},
                 {Point(5, 40, 0), Point(30, 40, 0), Point(30, 50, 0)},
                 {Point(20, 20, 0)}};
  v.currentPolyline = 1;
  Frame frame = settledFrame();
  EXPECT_TRUE(pickedNear(frame, 40, 10, red));
  EXPECT_TRUE(pickedNear(frame, 20, 40, yellow));
  EXPECT_TRUE(pickedNear(frame, 30, 45, yellow));
  const Rect yellowPart = fromTop(frame, yellow);
  const Point corner = windowOf(5, 40), end = windowOf(30, 50);
  EXPECT_NEAR(yellowPart.x1, corner.x, 2) << yellowPart;
  EXPECT_NEAR(yellowPart.x2, end.x, 2) << yellowPart;
  EXPECT_NEAR(yellowPart.y1, 768 - corner.y, 2) << yellowPart;
  EXPECT_NEAR(yellowPart.y2, 768 - end.y, 2) << yellowPart;

  // A current polyline of one point draws nothing yellow; the others stay red.
  v.currentPolyline = 2;
  frame = settledFrame();
  EXPECT_TRUE(fromTop(frame, yellow).empty());
  EXPECT_TRUE(pickedNear(frame, 20, 40, red));
  // Without a mode no caption is drawn.
  EXPECT_TRUE(fromTop(frame, red, Rect{700, 0, 1023, 100}).empty());
}

TEST_F(GreltPicture, ZeroRowsDrawNoGridLineAndZeroColumnsOnlyTheLeftEdges) {
  GreltViewer& v = startGrey();
  const Rect data{130, 50, 860, 767};  // beside the caption
  ASSERT_TRUE(v.read_grid(write("columns.txt", "10 50 10 50\n0 2\n")));
  const Rect edges = fromTop(settledFrame(), Reddish, data);
  const Point from = windowOf(10, 10), to = windowOf(10, 51);
  EXPECT_NEAR(edges.x1, from.x, 2) << edges;
  EXPECT_NEAR(edges.x2, from.x, 2) << edges;
  EXPECT_NEAR(edges.y1, 768 - from.y, 2) << edges;
  EXPECT_NEAR(edges.y2, 768 - to.y, 2) << edges;

  ASSERT_TRUE(v.read_grid(write("rows.txt", "10 50 10 50\n3 0\n")));
  EXPECT_TRUE(fromTop(settledFrame(), Reddish, data).empty());
}

TEST_F(GreltPicture, LabelsDrawTheImageInItsBoxAndTheTextAtItsPoint) {
  GreltViewer& v = startGrey();
  // The picture's first row red, its second green.
  const std::string picture = WritePicture(dir.file("picture.tga"), {{255, 0, 0}, {0, 255, 0}});
  ASSERT_TRUE(v.loadLabels("<labels>\n<image_label file=\"" + picture +
                           "\" bounding_box=\"10 10 0 50 40 0\"/>\n"
                           "<text_label text=\"Hi\" point=\"55 55 0\" color=\"0 0 1 1\"/>\n"
                           "<text_label text=\"\" point=\"20 55 0\"/>\n"
                           "<note text=\"no\" point=\"20 55 0\"/>\n</labels>"));
  EXPECT_TRUE(fromTop(settledFrame(), [](const Rgba& p) { return !(p == Grey); },
                      Rect{130, 0, 860, 767})
                  .empty());

  v.labelsShown = true;
  const Frame frame = settledFrame();
  // The first row along the box's second corner.
  const Rgba nearY2 = pixelAt(frame, 30, 39.5), nearY1 = pixelAt(frame, 30, 10.5);
  EXPECT_TRUE(nearY2.r > 200 && nearY2.g < 50) << nearY2;
  EXPECT_TRUE(nearY1.g > 200 && nearY1.r < 50) << nearY1;
  const Rect besideLogo{0, 0, 870, 767};
  const Rect image =
      fromTop(frame, [](const Rgba& p) { return p.r > 200 || p.g > 200; }, besideLogo);
  const Point first = windowOf(10, 10), second = windowOf(50, 40);
  EXPECT_NEAR(image.x1, first.x, 1) << image;
  EXPECT_NEAR(image.x2, second.x, 1) << image;
  EXPECT_NEAR(image.y1, 768 - first.y, 1) << image;
  EXPECT_NEAR(image.y2, 768 - second.y, 1) << image;

  // The text from its point rightwards and below it; the empty one and the note draw nothing.
  const Rect text =
      fromTop(frame, [](const Rgba& p) { return p.b > 150 && p.r < 100; }, besideLogo);
  const Point q = windowOf(55, 55);
  EXPECT_NEAR(text.x1, q.x, 3) << text;
  EXPECT_LT(text.x2, q.x + 40) << text;
  EXPECT_GE(text.y1, 768 - q.y - 1) << text;
  EXPECT_LT(text.y2, 768 - q.y + 30) << text;
  EXPECT_EQ(pixelAt(frame, 20, 55), Grey);
}

TEST_F(GreltPicture, ALabelImageThatCannotBeUploadedIsLoggedOnceAndNeverDrawn) {
  GreltViewer& v = startGrey();
  const std::string picture = WritePicture(dir.file("picture.tga"), {{255, 0, 0}});
  ASSERT_TRUE(v.loadLabels("<labels>\n<image_label file=\"" + picture +
                           "\" bounding_box=\"10 10 0 50 40 0\"/>\n</labels>"));
  v.labels[0].image->ndtype = 2;  // no texture takes two components
  v.labelsShown = true;
  std::vector<std::string> lines = LoggedLines([&] { settledFrame(); });
  EXPECT_EQ(CountLines(lines, {"GRELT", "ERROR",
                               "Error: LoadLabels failed: cannot load texture for " + picture}),
            1);
  EXPECT_EQ(v.labels[0].kind, GreltViewer::Label::NotDrawn);
  Frame frame;
  lines = LoggedLines([&] { frame = settledFrame(); });
  EXPECT_EQ(CountLines(lines, {"cannot load texture"}), 0);
  EXPECT_EQ(pixelAt(frame, 30, 30), Grey);
}

TEST_F(GreltPicture, TheMeasuringLineAndItsCrossesAreRed) {
  GreltViewer& v = startGrey();
  v.mode = GreltViewer::MeasureTool;
  v.measureFrom = Point(10, 10, 0);
  v.measureTo = Point(50, 40, 0);
  const Rect data{130, 50, 860, 767};
  v.measureState = 0;
  EXPECT_TRUE(fromTop(settledFrame(), Reddish, data).empty());

  v.measureState = 1;
  const Frame frame = settledFrame();
  const Point a = windowOf(10, 10), b = windowOf(50, 40);
  for (const Point& end : {a, b})
    for (const Point& arm : {Point(15, 0, 0), Point(-15, 0, 0), Point(0, 15, 0), Point(0, -15, 0)})
      EXPECT_TRUE(Reddish(frame.at((int)(end.x + arm.x), (int)(end.y + arm.y))) ||
                  Reddish(frame.at((int)(end.x + arm.x) + (arm.x == 0), (int)(end.y + arm.y) +
                                                                            (arm.y == 0))))
          << end.toString() << " + " << arm.toString();
  EXPECT_TRUE(pickedNear(frame, 20, 17.5, Reddish));  // a quarter along the segment
  const Rect drawn = fromTop(frame, Reddish, data);
  EXPECT_NEAR(drawn.x1, a.x - 20, 2) << drawn;
  EXPECT_NEAR(drawn.x2, b.x + 20, 2) << drawn;
}

TEST_F(GreltPicture, TheRulersTicksRunAcrossItsBar) {
  startGrelt(Config("", {Element(greyUrl(), "", "<ruler color=\"1 0 1 1\"/>")}));
  ASSERT_TRUE(viewer->rulerEnabled);
  const Frame frame = settledFrame();
  const Pick magenta = [](const Rgba& p) { return p.r == 255 && p.g == 0 && p.b == 255; };
  // The bar from (10, 10) to (210, 20), y up; the ticks go on along x to 230.
  EXPECT_TRUE(magenta(frame.at(100, 15)));
  for (int x : {215, 222, 228})
    for (int y : {10, 20}) EXPECT_TRUE(AnyNear(frame, x, y, 1, magenta)) << x << " " << y;
  EXPECT_FALSE(AnyNear(frame, 210, 32, 2, magenta)) << "a tick up from the bar's end";
  EXPECT_FALSE(AnyNear(frame, 220, 15, 1, magenta)) << "the bar goes on";
}

TEST_F(GreltPicture, AFrameIsDrawnBetweenTheCanvassBindAndUnbind) {
  startGrey();
  FakeGui::calls.clear();
  drawFrame();
  std::vector<std::string> bracket;
  for (const std::string& call : FakeGui::calls)
    if (call.compare(0, 7, "canvas.") == 0 && call.find("get") == std::string::npos)
      bracket.push_back(call);
  EXPECT_EQ(bracket, (std::vector<std::string>{"canvas.bind()", "canvas.swapBuffers()",
                                               "canvas.unbind()"}));
}

}  // namespace
