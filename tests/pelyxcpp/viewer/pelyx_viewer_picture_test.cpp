// The viewer on the real toolkit peers, in a probe program on an Xvfb of the test's own: the
// colours that its canvas shows for a dataset of four coloured quadrants.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "pelyx_toolkit_probe.h"
#include "pelyx_viewer_support.h"

namespace {

struct Colour {
  int r, g, b;
};

// The colour of the probe's line "<where> r g b"; -1s when it has none.
Colour ColourAt(ToolkitProbe& probe, const std::string& where) {
  Colour c{-1, -1, -1};
  const std::string line = probe.next(where + " ", 120);
  sscanf(line.c_str() + std::min(line.size(), where.size()), "%d %d %d", &c.r, &c.g, &c.b);
  return c;
}

void ExpectNear(const Colour& got, const Colour& expected, const std::string& what) {
  EXPECT_NEAR(got.r, expected.r, 2) << what;
  EXPECT_NEAR(got.g, expected.g, 2) << what;
  EXPECT_NEAR(got.b, expected.b, 2) << what;
}

TEST(ViewerPicture, TheCanvasShowsTheQuadrantsOfTheDatasetThenTheWindowCloses) {
  PelyxInitialize();
  ScratchDir dir;
  const std::string header = CreateQuadrants(dir, "rgb.idx");
  const Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255},
      clear{158, 183, 224};
  struct Case {
    std::string mirror;
    Colour bottomLeft, bottomRight, topLeft, topRight;
  } cases[] = {{"", red, green, blue, white}, {"y", blue, white, red, green}};
  for (const Case& c : cases) {
    ToolkitProbe probe(PELYX_VIEWER_PROBE,
                       {Config("", {Element("file://" + header, "mirror=\"" + c.mirror + "\"")})});
    ASSERT_EQ(probe.failure(), "");
    EXPECT_NE(probe.next("canvas ", 120), "") << probe.output();
    ExpectNear(ColourAt(probe, "bottom-left"), c.bottomLeft, "bottom left, mirror " + c.mirror);
    ExpectNear(ColourAt(probe, "bottom-right"), c.bottomRight, "bottom right, mirror " + c.mirror);
    ExpectNear(ColourAt(probe, "top-left"), c.topLeft, "top left, mirror " + c.mirror);
    ExpectNear(ColourAt(probe, "top-right"), c.topRight, "top right, mirror " + c.mirror);
    ExpectNear(ColourAt(probe, "left"), clear, "left of it");
    ExpectNear(ColourAt(probe, "right"), clear, "right of it");
    EXPECT_NE(probe.next("loop returned", 60), "");
    EXPECT_EQ(probe.finish(), 0) << probe.errors();
  }
}

}  // namespace
