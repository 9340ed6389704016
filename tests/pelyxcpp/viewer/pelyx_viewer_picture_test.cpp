// The viewer on the real toolkit peers, in a probe program on an Xvfb of the test's own
// (pelyx_viewer_probe.cpp): what its canvas shows of a dataset of four coloured quadrants, and
// what the window's commands and a real click do to the scene and the picture.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>

#include "pelyx_toolkit_probe.h"
#include "pelyx_viewer_support.h"
#include "pelyxcpp/render/pelyx_palette.h"

namespace {

struct Colour {
  int r = -1, g = -1, b = -1;
};

void ExpectNear(const Colour& got, int r, int g, int b, const std::string& what) {
  EXPECT_NEAR(got.r, r, 2) << what;
  EXPECT_NEAR(got.g, g, 2) << what;
  EXPECT_NEAR(got.b, b, 2) << what;
}

// One read-back of the probe's canvas.
struct Report {
  std::map<std::string, Colour> colours;  // by where
  int grey = -1;
  double view = 0;
  std::string lines;
};

class ViewerSession : public ToolkitProbe {
 public:
  explicit ViewerSession(const std::string& config) : ToolkitProbe(PELYX_VIEWER_PROBE, {config}) {}

  ::testing::AssertionResult startedUp() {
    if (!failure().empty()) return ::testing::AssertionFailure() << failure();
    if (next("ready", 120).empty()) return ::testing::AssertionFailure() << output();
    return ::testing::AssertionSuccess();
  }

  // The answer "command N true|false queries Q selected S" to command N.
  std::string command(int id) {
    send("command " + std::to_string(id));
    return next("command " + std::to_string(id) + " ", 60);
  }

  // The next frame once the queries are done.
  Report report() {
    send("report");
    Report got;
    for (const std::string& line : linesBefore("report done", 120)) {
      got.lines += line + "\n";
      std::istringstream words(line);
      std::string first;
      words >> first;
      if (first == "grey") words >> got.grey;
      else if (first == "view") words >> got.view;
      else if (first != "canvas" && first != "rect") {
        Colour& c = got.colours[first];
        words >> c.r >> c.g >> c.b;
      }
    }
    return got;
  }

  // The id of the viewer's window; "" without one.
  std::string windowId() const { return windowNamed("Pelyx viewer"); }

  // Clicks the left button at (x, y) of the window's content.
  bool click(int x, int y) {
    const std::string window = windowId();
    return !window.empty() && onDisplay("xdotool mousemove --window " + window + " " +
                                        std::to_string(x) + " " + std::to_string(y) +
                                        " click 1") == 0;
  }

  // Drags with the left button from (x1, y1) to (x2, y2) of the window's content in steps.
  bool drag(int x1, int y1, int x2, int y2) {
    const std::string window = windowId();
    if (window.empty()) return false;
    std::string moves = "mousemove --window " + window + " " + std::to_string(x1) + " " +
                        std::to_string(y1) + " mousedown 1";
    for (int i = 1; i <= 10; i++)
      moves += " mousemove --window " + window + " " + std::to_string(x1 + (x2 - x1) * i / 10) +
               " " + std::to_string(y1 + (y2 - y1) * i / 10) + " sleep 0.03";
    return onDisplay("xdotool " + moves + " mouseup 1") == 0;
  }

  // Exit, then the end of the loop and of the program.
  void exit() {
    EXPECT_EQ(command(1), "command 1 true queries " + queryCount() + " selected " + selected());
    EXPECT_NE(next("loop returned", 60), "");
    EXPECT_EQ(finish(), 0) << errors();
  }

  // The scene's counts as the last answered command gave them.
  std::string queryCount() const { return count("queries"); }
  std::string selected() const { return count("selected"); }

 private:
  std::string count(const std::string& what) const {
    const std::string out = output();
    const size_t at = out.rfind(" " + what + " ");
    if (at == std::string::npos) return "?";
    std::istringstream words(out.substr(at + what.size() + 2));
    std::string n;
    words >> n;
    return n;
  }
};

const Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};

void ExpectQuadrants(const Report& report, const Colour& bottomLeft, const Colour& bottomRight,
                     const Colour& topLeft, const Colour& topRight, const std::string& what) {
  const auto expect = [&](const char* where, const Colour& c) {
    const auto found = report.colours.find(where);
    ASSERT_NE(found, report.colours.end()) << report.lines;
    ExpectNear(found->second, c.r, c.g, c.b, what + ", " + where);
  };
  expect("bottom-left", bottomLeft);
  expect("bottom-right", bottomRight);
  expect("top-left", topLeft);
  expect("top-right", topRight);
  expect("left", Colour{158, 183, 224});
  expect("right", Colour{158, 183, 224});
}

TEST(ViewerPicture, TheCanvasShowsTheQuadrantsMirrorXMovesTheWhiteOneLeftAndExitEnds) {
  PelyxInitialize();
  ScratchDir dir;
  const std::string header = CreateQuadrants(dir, "rgb.idx");
  for (const std::string mirror : {"", "y"}) {
    ViewerSession probe(Config("", {Element("file://" + header, "mirror=\"" + mirror + "\"")}));
    ASSERT_TRUE(probe.startedUp());
    if (mirror.empty())
      ExpectQuadrants(probe.report(), red, green, blue, white, "as stored");
    else
      ExpectQuadrants(probe.report(), blue, white, red, green, "mirrored in y");
    EXPECT_EQ(probe.command(21), "command 21 true queries 1 selected 0");  // "Mirror X"
    if (mirror.empty())
      ExpectQuadrants(probe.report(), green, red, white, blue, "mirrored in x");
    else
      ExpectQuadrants(probe.report(), white, blue, green, red, "mirrored in x and y");
    probe.exit();
  }
}

TEST(ViewerPicture, CommandsAddQueriesAndAClickThenDeleteRemovesThePickedOne) {
  PelyxInitialize();
  ScratchDir dir;
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 5);
  ViewerSession probe(Config("", {Element("file://" + cube)}));
  ASSERT_TRUE(probe.startedUp());
  EXPECT_EQ(probe.command(14), "command 14 true queries 2 selected 0");  // "Add Slicer"
  EXPECT_EQ(probe.command(13), "command 13 true queries 3 selected 0");  // "Add Volume render"
  EXPECT_EQ(probe.command(15), "command 15 true queries 4 selected 0");  // "Add Join Tree"
  EXPECT_NE(probe.report().grey, -1);
  // The canvas's middle (its 717 rows below the menu bar and the URL list): the whole dataset's
  // volume render is nearest.
  // A tap is a press and a release handled at most 149 ms apart; on a loaded machine the message
  // thread may draw a frame between them, so the click is repeated while it selects nothing.
  std::string picked;
  for (int attempt = 0; attempt < 5; attempt++) {
    ASSERT_TRUE(probe.click(512, 768 - 717 / 2));
    picked = probe.command(0);
    if (picked != "command 0 false queries 4 selected 0") break;
  }
  EXPECT_EQ(picked, "command 0 false queries 4 selected 1");
  EXPECT_EQ(probe.command(20), "command 20 true queries 3 selected 0");  // "Delete"
  EXPECT_EQ(probe.command(20), "command 20 false queries 3 selected 0");
  EXPECT_NE(probe.report().grey, -1) << "the scene without it is drawn";
  probe.exit();
}

TEST(ViewerPicture, APaletteCommandRecoloursTheSelectedGraySlice) {
  PelyxInitialize();
  ScratchDir dir;
  // Black on the left, white on the right through the Gray palette.
  const std::string header = WriteHeader(dir, "halves.idx", "v 1*uint8", 2, 6);
  WriteSamples(header, [](const PelyxField*, PelyxPoint p, unsigned char* out) {
    *out = p[0] >= 32 ? 255 : 0;
  });
  ViewerSession probe(Config("", {Element("file://" + header)}));
  ASSERT_TRUE(probe.startedUp());
  Report gray = probe.report();
  ExpectNear(gray.colours["bottom-left"], 0, 0, 0, "Gray, 0");
  ExpectNear(gray.colours["top-right"], 255, 255, 255, "Gray, 255");
  EXPECT_EQ(probe.command(17), "command 17 true queries 1 selected 1");  // "Select all"
  const int type = PelyxCpp::Palette::getType("Banded");
  const int id = 200 + type - 1;
  EXPECT_EQ(probe.command(id), "command " + std::to_string(id) + " true queries 1 selected 1");
  PelyxCpp::Palette banded("Banded");
  Report recoloured = probe.report();
  for (const auto& [where, entry] : {std::make_pair("bottom-left", 0), std::make_pair("top-left", 0),
                                     std::make_pair("bottom-right", 255), std::make_pair("top-right", 255)})
    ExpectNear(recoloured.colours[where], banded.table[4 * entry], banded.table[4 * entry + 1],
               banded.table[4 * entry + 2], std::string("Banded at ") + where);
  probe.exit();
}

TEST(ViewerPicture, TheDebugFrustumFreezesTheQueriesViewsOutlinedAsTheCameraMoves) {
  PelyxInitialize();
  ScratchDir dir;
  // Samples of 0 draw nothing through the Gray palette: the grey pixels are the outlines.
  const std::string cube = WriteHeader(dir, "cube.idx", "v 1*uint8", 3, 5);
  WriteSamples(cube, [](const PelyxField*, PelyxPoint, unsigned char* out) { *out = 0; });
  // Camera moves restart the queries.
  ViewerSession probe(Config("", {Element("file://" + cube, "auto-refresh=\"true\"")}));
  ASSERT_TRUE(probe.startedUp());
  const Report start = probe.report();
  EXPECT_EQ(probe.command(6), "command 6 true queries 1 selected 0");  // "Debug frustum" on
  ASSERT_TRUE(probe.drag(300, 400, 420, 330));  // the camera turns
  const Report frozen = probe.report();
  EXPECT_EQ(frozen.view, start.view) << "the queries kept the frozen view";
  EXPECT_EQ(probe.command(6), "command 6 true queries 1 selected 0");  // off
  const Report unfrozen = probe.report();
  EXPECT_GT(frozen.grey, unfrozen.grey + 200) << "the frozen frustum was outlined";
  EXPECT_EQ(unfrozen.view, start.view) << "switching it off restarts nothing";
  EXPECT_EQ(probe.command(10), "command 10 true queries 1 selected 0");  // "Y axis"
  EXPECT_NE(probe.report().view, start.view) << "the camera's view again";
  probe.exit();
}

TEST(ViewerPicture, SelectingAQueryOfManyFieldsRebuildsTheMenusOfTheWindow) {
  PelyxInitialize();
  ScratchDir dir;
  std::string fields;
  for (int i = 0; i < 120; i++) fields += (i ? " + f" : "f") + std::to_string(i) + " 1*uint8";
  const std::string many = WriteHeader(dir, "many.idx", fields, 2, 4, 6);
  ViewerSession probe(Config("", {Element("file://" + many)}));
  ASSERT_TRUE(probe.startedUp());
  EXPECT_EQ(probe.command(17), "command 17 true queries 1 selected 1");
  EXPECT_EQ(probe.command(198), "command 198 true queries 1 selected 1") << "the 99th field";
  probe.exit();
}

}  // namespace
