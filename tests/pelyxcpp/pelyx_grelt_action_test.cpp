// The program's annotation and grid viewer ("--viewer grelt") on an Xvfb of the test's own: its
// window, the image mirrored vertically, and a dataset's grid and labels loaded when the user
// chooses the dataset from the URL list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelyx_viewer_files.h"
#include "pelyx_viewer_run.h"

namespace {

TEST(PelyxGreltViewer, GreltInAnyCaseOpensItsWindowWithTheImageMirroredVertically) {
  PelyxInitialize();
  for (const char* demo : {"grelt", "GRELT"}) {
    ViewerRun pelyx({"--viewer", demo}, [](const ScratchDir& dir) {
      const std::string header = CreateQuadrants(dir, "rgb.idx");
      std::ofstream(dir.file("viewer.config")) << Config("", {Element("file://" + header)});
    });
    ASSERT_EQ(pelyx.failure(), "");
    const std::string window = pelyx.window();
    ASSERT_NE(window, "") << demo << "\n" << pelyx.output();
    EXPECT_EQ(pelyx.geometry(window), "1024x768") << demo;
    EXPECT_TRUE(WaitUntil([&] { return Quadrants(pelyx.screenshot()).shown(true); }, 60))
        << demo << "\n" << pelyx.output();
    EXPECT_EQ(pelyx.closeByWindowManager(window), 0) << demo << "\n" << pelyx.errors();
  }
}

// A 64 x 64 dataset of one grey, (64, 64, 64), at dir's name.
std::string GreyDataset(const ScratchDir& dir, const std::string& name) {
  const std::string header = WriteHeader(dir, name, "c 3*uint8", 2, 6);
  WriteSamples(header, [](const PelyxField*, PelyxPoint, unsigned char* out) {
    out[0] = out[1] = out[2] = 64;
  });
  return header;
}

// The viewer's window on the screen: the URL list's button and the grey image in the canvas.
class GreltScreen {
 public:
  GreltScreen(ViewerRun& pelyx, const std::string& window) : pelyx(pelyx) {
    std::istringstream(WindowGeometry([&](const std::string& c) { return pelyx.outputOnDisplay(c); },
                                      window)
                           .position) >>
        left >> top;
  }

  // Chooses the URL list's next entry as a user does: the list's button, then Down and Return.
  bool chooseNext() const {
    return pelyx.onDisplay("xdotool mousemove " + std::to_string(left + 1000) + " " +
                           std::to_string(top + 37) +
                           " click 1 sleep 0.5 key Down sleep 0.2 key Return") == 0;
  }
  // Clicks into the canvas beside the image, which gives it the keyboard focus, then presses
  // the key (xdotool's name).
  bool press(const std::string& key) const {
    return pelyx.onDisplay("xdotool mousemove " + std::to_string(left + 20) + " " +
                           std::to_string(top + 400) + " click 1 sleep 0.2 key " + key) == 0;
  }

  // The number of red lines that cross the column a third into the grey image, and the number of
  // magenta pixels in the canvas; -1 and -1 without a grey image.
  struct Shown {
    int redLines = -1, magenta = -1;
  };
  Shown shown() const {
    Shown result;
    const Screenshot screen = pelyx.screenshot();
    if (!screen.taken() || left < 0) return result;
    const int canvasTop = top + 51, canvasBottom = top + 767;
    int greyLeft = -1, greyRight = -1, magenta = 0;
    for (int y = canvasTop; y <= canvasBottom; y++)
      for (int x = left + 1; x < left + 1023; x++) {
        const unsigned char* p = screen.at(x, y);
        if (Near(p, 64, 64, 64, 0)) {
          if (greyLeft < 0 || x < greyLeft) greyLeft = x;
          greyRight = std::max(greyRight, x);
        }
        magenta += p[0] > 200 && p[1] < 80 && p[2] > 200;
      }
    if (greyLeft < 0) return result;
    const int column = greyLeft + (greyRight - greyLeft) / 3;
    int lines = 0;
    bool inLine = false;
    for (int y = canvasTop; y <= canvasBottom; y++) {
      const unsigned char* p = screen.at(column, y);
      const bool red = p[0] > 150 && p[1] < 70 && p[2] < 70;
      lines += red && !inLine;
      inLine = red;
    }
    result.redLines = lines;
    result.magenta = magenta;
    return result;
  }

  // Waits up to a minute until the screen shows that many red lines and, as magenta is true or
  // false, magenta pixels or none.
  bool waitFor(int redLines, bool magenta) const {
    return WaitUntil([&] {
      const Shown now = shown();
      return now.redLines == redLines && (now.magenta > 50) == magenta &&
             (magenta || now.magenta == 0);
    }, 60);
  }

  ViewerRun& pelyx;
  int left = -1, top = -1;
};

TEST(PelyxGreltViewer, ADatasetChosenFromTheUrlListBringsItsGridAndItsLabels) {
  PelyxInitialize();
  std::string missing;
  ViewerRun pelyx({"--viewer", "grelt"}, [&](const ScratchDir& dir) {
    const std::string url = "file://" + GreyDataset(dir, "grey.idx");
    // Two columns and one row over 8..55 x 8..55, no colour.
    std::ofstream(dir.file("grid.txt")) << "8 55 8 55\n2 1\n";
    std::ofstream(dir.file("labels.xml"))
        << "<labels><text_label text=\"Marked\" point=\"32 32 0\" size=\"30\" "
           "color=\"1 0 1 1\"/></labels>";
    missing = dir.file("missing.txt");
    const std::string labels = "<labels show=\"true\" file=\"" + dir.file("labels.xml") + "\"/>";
    std::ofstream(dir.file("viewer.config")) << Config(
        "", {Element(url, "alias=\"plain\""),
             Element(url, "alias=\"missing\"", "<grid file=\"" + missing + "\" locked=\"true\"/>"),
             Element(url, "alias=\"unlocked\"",
                     "<grid file=\"" + dir.file("grid.txt") + "\" locked=\"false\"/>"),
             Element(url, "alias=\"locked\"",
                     "<grid file=\"" + dir.file("grid.txt") + "\" locked=\"true\"/>" + labels)});
  });
  ASSERT_EQ(pelyx.failure(), "");
  const std::string window = pelyx.window();
  ASSERT_NE(window, "") << pelyx.output();
  const GreltScreen screen(pelyx, window);
  // No grid and no labels at start-up.
  ASSERT_TRUE(screen.waitFor(0, false)) << pelyx.output();

  // A grid file that is missing: logged, and the viewer goes on without a grid.
  ASSERT_TRUE(screen.chooseNext());
  EXPECT_TRUE(WaitUntil([&] {
    return pelyx.output().find("Grid file " + missing + " not found") != std::string::npos;
  }, 60)) << pelyx.output();
  EXPECT_TRUE(screen.waitFor(0, false));

  // The grid's top and bottom edges cross the column; "]" adds a row to the unlocked grid.
  ASSERT_TRUE(screen.chooseNext());
  EXPECT_TRUE(screen.waitFor(2, false)) << pelyx.output();
  ASSERT_TRUE(screen.press("bracketright"));
  EXPECT_TRUE(screen.waitFor(3, false)) << pelyx.output();

  // The locked one comes with its labels, and "]" changes nothing.
  ASSERT_TRUE(screen.chooseNext());
  EXPECT_TRUE(screen.waitFor(2, true)) << pelyx.output();
  ASSERT_TRUE(screen.press("bracketright"));
  usleep(1000000);
  EXPECT_TRUE(screen.waitFor(2, true));
  EXPECT_EQ(pelyx.closeByWindowManager(window), 0) << pelyx.errors();
}

}  // namespace
