// The annotation and grid viewer's construction, its menus and commands, and the settings that
// a dataset's element gives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grelt_viewer_support.h"
#include "pelyxcpp/render/pelyx_orthocamera.h"

using PelyxCpp::Command;
using PelyxCpp::GreltViewer;
using PelyxCpp::Menu;
using PelyxCpp::OrthoCamera;
using PelyxCpp::Point;

namespace {

// The tree as "name(item, item, ...)", a separator as "-", a command item by its name with "*"
// when ticked and "!" when disabled.
std::string MenuText(const Menu& menu) {
  // The separator test comes first, so a separator shows as "-" whatever its name and tick hold.
  if (menu.id == -1) return "-";
  // A leaf carries its state in the text: ticked and enabled gives "Wait coarse level*", so a lost
  // tick or a disabled command changes the string that is compared.
  if (!menu.isMenu())
    return menu.name + (menu.ticked ? "*" : "") + (menu.enabled ? "" : "!");
  // A submenu's own tick and enabled state are not written, just its name and its children in
  // order.
  std::string text = menu.name + "(";
  for (int i = 0; i < menu.getNumberOfSubMenu(); i++)
    text += (i ? ", " : "") + MenuText(menu.getSubMenu(i));
  return text + ")";
}

// The ids whose command is ticked, of those given.
std::vector<int> Ticked(const GreltViewer& v, const std::vector<int>& ids) {
  // The result keeps the order of the ids given, so an expected list must follow that order too.
  // Each call asks the viewer afresh, so it shows the state at that moment.
  std::vector<int> ticked;
  for (int id : ids)
    if (v.getCommand(id).ticked) ticked.push_back(id);
  return ticked;
}

class GreltCommands : public GreltTest {};

TEST_F(GreltCommands, ConstructionStartsWithoutAGridInModeNoneWithTheImageMirroredInY) {
  GreltViewer& v = startGrey();
  // The generic viewer shows the box's y range from bottom to top.
  const OrthoCamera* camera = dynamic_cast<OrthoCamera*>(v.camera.get());
  // The cast gives null for a camera of another type, and the lines below dereference it, so the
  // test has to stop here.
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->bottom, v.bounds.p2.y);
  EXPECT_EQ(camera->top, v.bounds.p1.y);
  // Without this, a box of no height would meet the two checks above with no mirroring at all.
  EXPECT_LT(v.bounds.p1.y, v.bounds.p2.y);

  EXPECT_TRUE(v.labels.empty());
  EXPECT_FALSE(v.labelsShown);
  EXPECT_EQ(v.annotationFile, "");
  EXPECT_EQ(v.gridFile, "");
  EXPECT_EQ(v.mode, GreltViewer::NoMode);
  EXPECT_EQ(v.currentPolyline, GreltViewer::NoPolyline);
  EXPECT_TRUE(v.polylines.empty());
  EXPECT_EQ(v.measureState, -1);
  EXPECT_EQ(v.measureFrom.toString() + " " + v.measureTo.toString(), "0 0 0 0 0 0");
  // The box and the counts are compared as one list. The counts are cast because a braced list of
  // int does not take an unsigned variable.
  EXPECT_EQ(std::vector<int>({v.gridX0, v.gridX1, v.gridY0, v.gridY1, (int)v.gridColumns,
                              (int)v.gridRows}),
            std::vector<int>(6, 0));
  // A negative cell width marks that no grid exists yet; the settings tests below rely on the same
  // sign.
  EXPECT_LT(v.cellWidth, 0);
  EXPECT_FALSE(v.gridModified);
  EXPECT_FALSE(v.gridLocked);
  EXPECT_EQ(v.cells.getSize(), 0);
  EXPECT_EQ(v.currentColor, 0);
}

TEST_F(GreltCommands, TheMenusHoldEveryCommandEnabledWithItsTick) {
  GreltViewer& v = startGrey();
  // One string fixes the order, the separators and the starting ticks together: waiting for the
  // coarse level is on, and the number of levels is 3.
  EXPECT_EQ(MenuText(v.getMenu()),
            "root(File(Open image..., -, Open Annotation..., Save Annotation..., -, "
            "Open Grid..., Save Grid..., -, Exit), "
            "Mode(Annotation, Grid Edit, Color Grid, Measure Tool), "
            "View(PiP, Ruler, Labels, -, Wait coarse level*, "
            "Number of levels(1, 2, 3*, 4, 5, 6), -, Mirror X, Mirror Y, -, Refresh data))");
  // These ids belong to no command: 18 follows the last switch, and 299 and 306 enclose the level
  // commands 300 to 305. Such an id gives a blank command and is refused when executed.
  for (int id : {0, 18, 100, 200, 299, 306, 500}) {
    const Command c = v.getCommand(id);
    EXPECT_EQ(c.id, 0) << id;
    EXPECT_EQ(c.name, "") << id;
    EXPECT_FALSE(c.enabled || c.ticked) << id;
    EXPECT_FALSE(v.executeCommand(id)) << id;
  }
}

TEST_F(GreltCommands, TicksFollowTheModeTheSwitchesAndTheQueriesLevels) {
  GreltViewer& v = startGrey();
  const std::vector<int> modes = {7, 8, 9, 10};
  // The steps run on one viewer, so each expectation builds on the mode left by the step before.
  // Repeating a command leaves its mode (10, then 10 again, ticks nothing), while another mode's
  // command switches straight over (8, then 7).
  struct Step {
    int command;
    std::vector<int> ticked;
  } steps[] = {{7, {7}}, {8, {8}}, {9, {9}}, {10, {10}}, {10, {}}, {9, {9}}, {9, {}},
               {8, {8}}, {7, {7}}, {7, {}}};
  for (const Step& s : steps) {
    EXPECT_TRUE(v.executeCommand(s.command));
    EXPECT_EQ(Ticked(v, modes), s.ticked) << "after " << s.command;
  }

  // Of the four switches, waiting for the coarse level starts on, so the first 12 turns it off
  // while 17 turns the labels on.
  EXPECT_EQ(Ticked(v, {12, 15, 16, 17}), std::vector<int>{12});
  EXPECT_TRUE(v.executeCommand(12));
  EXPECT_TRUE(v.executeCommand(17));
  EXPECT_EQ(Ticked(v, {12, 15, 16, 17}), std::vector<int>{17});
  EXPECT_TRUE(v.labelsShown);
  EXPECT_FALSE(v.waitCoarse);
  EXPECT_TRUE(v.executeCommand(15));
  EXPECT_TRUE(v.executeCommand(16));
  EXPECT_TRUE(v.pipEnabled && v.rulerEnabled);
  EXPECT_EQ(Ticked(v, {12, 15, 16, 17}), (std::vector<int>{15, 16, 17}));
  EXPECT_TRUE(v.executeCommand(15));
  EXPECT_TRUE(v.executeCommand(16));
  EXPECT_EQ(Ticked(v, {12, 15, 16, 17}), std::vector<int>{17});

  const std::vector<int> levels = {300, 301, 302, 303, 304, 305};
  // A level command's id is 299 plus its number of levels: 302 stands for the starting 3, and 304
  // sets nprogression to 5.
  EXPECT_EQ(Ticked(v, levels), std::vector<int>{302});
  EXPECT_TRUE(v.executeCommand(304));
  EXPECT_EQ(v.queries[0]->params.nprogression, 5);
  EXPECT_EQ(Ticked(v, levels), std::vector<int>{304});
  // A second query with another number of levels: none is ticked.
  ASSERT_TRUE(v.addSlicer(2, 0));
  // The first query still has 5 levels, so the two now disagree; setting this one to 5 as well
  // brings the tick of 304 back.
  v.queries[1]->params.nprogression = 2;
  EXPECT_EQ(Ticked(v, levels), std::vector<int>{});
  v.queries[1]->params.nprogression = 5;
  EXPECT_EQ(Ticked(v, levels), std::vector<int>{304});
  // Once everything is selected and erased, no level is ticked, not even the 5 shown a moment ago.
  v.selectAll();
  v.eraseCurrentSelection();
  EXPECT_EQ(Ticked(v, levels), std::vector<int>{});
}

TEST_F(GreltCommands, GridModesMakeTheStartingGridOverTheSceneOnce) {
  GreltViewer& v = startGrey();
  // The corners are fractional, and one is negative, to show that they are cut towards zero: -2.5
  // gives -2 rather than -3, and 63.7 gives 63.
  v.bounds = PelyxCpp::Box(Point(-2.5, 3.9, 0), Point(63.7, 40.2, 0));
  ASSERT_TRUE(v.executeCommand(9));
  EXPECT_EQ(v.mode, GreltViewer::ColorGrid);
  EXPECT_EQ(std::vector<int>({v.gridX0, v.gridX1, v.gridY0, v.gridY1, (int)v.gridColumns,
                              (int)v.gridRows}),
            std::vector<int>({-2, 63, 3, 40, 1, 1}));
  // Both end units count: 63 - (-2) + 1 = 66 across and 40 - 3 + 1 = 38 down, all of it in the
  // single starting cell.
  EXPECT_EQ(v.cellWidth, 66);
  EXPECT_EQ(v.cellHeight, 38);
  ASSERT_EQ(v.cells.getSize(), 1);
  EXPECT_EQ(v.cells.data[0], 0);

  // The grid stays for the viewer's life.
  v.grid_set_column(4);
  // The scene's box changes after the grid is made. A grid built again from it would start at 0
  // with one column, which the checks below would catch.
  v.bounds = PelyxCpp::Box(Point(0, 0, 0), Point(9, 9, 0));
  // The first call goes from Color Grid to Grid Edit and the second leaves Grid Edit; neither may
  // rebuild the grid.
  ASSERT_TRUE(v.executeCommand(8));
  ASSERT_TRUE(v.executeCommand(8));
  EXPECT_EQ(v.gridX0, -2);
  EXPECT_EQ(v.gridColumns, 4u);
  EXPECT_EQ(v.cells.getSize(), 4);
}

TEST_F(GreltCommands, AnnotationStartsANewPolylineAndMeasureToolKeepsItsPoints) {
  GreltViewer& v = startGrey();
  // A polyline is made current by hand, so that entering Annotation has something to let go of.
  v.polylines = {{Point(1, 1, 0)}};
  v.currentPolyline = 0;
  v.measureState = 1;
  v.measureFrom = Point(1, 2, 0);
  ASSERT_TRUE(v.executeCommand(7));
  EXPECT_EQ(v.currentPolyline, GreltViewer::NoPolyline);
  // Entering the mode has just cleared the current polyline, so it is set again to see what
  // leaving does.
  v.currentPolyline = 0;
  ASSERT_TRUE(v.executeCommand(7));
  EXPECT_EQ(v.currentPolyline, 0);  // leaving the mode keeps it
  // The pair enters and leaves Measure Tool; the half-made measurement set above must survive
  // both.
  ASSERT_TRUE(v.executeCommand(10));
  ASSERT_TRUE(v.executeCommand(10));
  EXPECT_EQ(v.measureState, 1);
  EXPECT_EQ(v.measureFrom.toString(), "1 2 0");
  EXPECT_TRUE(v.redisplayRequested && v.newFrameRequested);
}

TEST_F(GreltCommands, MirrorCommandsTurnTheCameraAndRedraw) {
  GreltViewer& v = startGrey();
  // The reference follows the live camera, so the fields read after a command are the new ones,
  // while left and bottom below are copies of the old values.
  const OrthoCamera& camera = dynamic_cast<OrthoCamera&>(*v.camera);
  const double left = camera.left, bottom = camera.bottom;
  // The flag is cleared first, so that a set flag afterwards comes from the mirror command.
  v.redisplayRequested = false;
  ASSERT_TRUE(v.executeCommand(13));
  // Mirroring in X hands the old left edge to the right; Mirror Y below does the same with bottom
  // and top.
  EXPECT_EQ(camera.right, left);
  EXPECT_TRUE(v.redisplayRequested);
  ASSERT_TRUE(v.executeCommand(14));
  EXPECT_EQ(camera.top, bottom);
}

TEST_F(GreltCommands, OpenImageLoadsTheChosenFileWithForwardSlashes) {
  GreltViewer& v = startGrey();
  // The dialog returns a plain path, so the URL's scheme is cut off.
  const std::string header = greyUrl().substr(strlen("file://"));
  // An empty choice stands for a cancelled dialog and loads nothing. The second case drops the
  // path's first character and must still load the dataset.
  struct Case {
    std::string chosen;
    bool loads;
  } cases[] = {{"", false}, {header.substr(1), true}, {header, true}};
  for (Case c : cases) {
    // The slashes are reversed in a copy, which keeps the original spelling for the failure
    // messages.
    std::string backslashed = c.chosen;
    for (char& ch : backslashed)
      if (ch == '/') ch = '\\';
    windowPeer().openPath = backslashed;
    // The viewer is emptied before each case, so the volume count below comes from this one open.
    // The recorded calls are cleared after it, so that calls[0] is the dialog.
    v.reset();
    FakeGui::calls.clear();
    EXPECT_EQ(v.executeCommand(2), c.loads) << c.chosen;
    ASSERT_FALSE(FakeGui::calls.empty());
    EXPECT_EQ(FakeGui::calls[0], "window.showFileChooser(Choose a file to open..., *.idx)");
    EXPECT_EQ(v.volumes.size(), c.loads ? 1u : 0u) << c.chosen;
  }
}

TEST_F(GreltCommands, FileCommandsAskForTheirFilesAndKeepTheNames) {
  GreltViewer& v = startGrey();
  // The order of the rows matters. All four commands share file.txt, so 3 has to write polylines
  // before 4 reads them, and 5 overwrites them with a grid before 6 reads that.
  struct Case {
    int command;
    std::string dialog;
  } cases[] = {{3, "window.showFileChooserSave(Save Annotation, *.txt)"},
               {4, "window.showFileChooser(Choose a annotation to open..., *.txt)"},
               {5, "window.showFileChooserSave(Save grid, *.txt)"},
               {6, "window.showFileChooser(Choose a grid to open..., *.txt)"}};
  for (const Case& c : cases) {
    // The empty choice comes first and makes the command fail; the real path then has to succeed
    // on the same viewer.
    for (const std::string& chosen : {std::string(), dir.file("file.txt")}) {
      windowPeer().openPath = windowPeer().savePath = chosen;
      FakeGui::calls.clear();
      // The file written by 3 and 5 is read back by 4 and 6.
      EXPECT_EQ(v.executeCommand(c.command), !chosen.empty()) << c.command << " " << chosen;
      ASSERT_FALSE(FakeGui::calls.empty());
      EXPECT_EQ(FakeGui::calls[0], c.dialog);
      // Commands 3 and 4 share one remembered name, 5 and 6 the other. An empty choice is stored
      // as well, replacing the name kept before.
      EXPECT_EQ(c.command <= 4 ? v.annotationFile : v.gridFile, chosen);
    }
  }
  FakeGui::calls.clear();
  EXPECT_TRUE(v.executeCommand(1));
  EXPECT_EQ(FakeGui::calls, std::vector<std::string>{"window.close()"});
}

class GreltSettings : public GreltTest {
 protected:
  // A configuration of the grey dataset whose element holds children.
  std::string config(const std::string& children) {
    // The element carries the grey dataset's own URL, which is the one the tests later pass to
    // setUrl to choose it.
    return Config("", {Element(greyUrl(), "", children)});
  }
};

TEST_F(GreltSettings, ADatasetsGridAndLabelsLoadWhenItIsChosenNotAtStartUp) {
  // After the box and the counts, the pair "1 3" gives cell 1 the colour 3, hence the expected
  // cells 0 3 0 0.
  const std::string grid = write("grid.txt", "0 9 0 9\n2 2\n1 3\n");
  const std::string labels = write("labels.xml", "<l><text_label text=\"a\"/></l>");
  // The expected values show two rules. "TRUE" does not count as "true", so that grid ends up
  // unlocked. A labels file that is missing leaves the labels hidden despite show="true", whereas
  // show="true" with no file at all shows them.
  struct Case {
    std::string children;
    bool shown, locked;
    std::vector<int> cells;
  } cases[] = {
      {"<grid file=\"" + grid + "\" locked=\"true\"/><labels show=\"true\" file=\"" + labels +
           "\"/>",
       true, true, {0, 3, 0, 0}},
      // The file's cells lock the grid; the element says what stays.
      {"<grid file=\"" + grid + "\" locked=\"TRUE\"/><labels show=\"false\" file=\"" + labels +
           "\"/>",
       true, false, {0, 3, 0, 0}},
      {"<labels show=\"true\" file=\"" + dir.file("missing.xml") + "\"/>", false, false, {}},
      {"<labels show=\"true\"/>", true, false, {}},
      {"<labels/>", false, false, {}},
  };
  for (const Case& c : cases) {
    GreltViewer& v = startGrelt(config(c.children));
    EXPECT_LT(v.cellWidth, 0) << "at start-up " << c.children;
    EXPECT_TRUE(v.labels.empty());
    // The switch is set to the opposite of the expected value, so a match can come only from
    // setUrl.
    v.labelsShown = !c.shown;
    v.setUrl(greyUrl(), true);
    EXPECT_EQ(v.labelsShown, c.shown) << c.children;
    EXPECT_EQ(v.gridLocked, c.locked) << c.children;
    // In the cases without a grid the size is 0, so the range is empty and equals the empty list.
    EXPECT_EQ(std::vector<int>(v.cells.data, v.cells.data + v.cells.getSize()), c.cells)
        << c.children;
    EXPECT_EQ(v.gridFile, c.cells.empty() ? "" : grid);
  }
}

TEST_F(GreltSettings, AMissingGridFileIsLoggedAndTheViewerGoesOnWithoutAGrid) {
  const std::string missing = dir.file("missing-grid.txt");
  GreltViewer& v = startGrelt(config("<grid file=\"" + missing + "\" locked=\"true\"/>"));
  std::vector<std::string> lines =
      LoggedLines([&] { EXPECT_TRUE(v.setUrl(greyUrl(), true)); });
  EXPECT_EQ(CountLines(lines, {"GRELT", "ERROR", "Grid file " + missing + " not found"}), 1);
  EXPECT_LT(v.cellWidth, 0);
  // Reading a grid enters Grid Edit, so an unchanged mode is further evidence that nothing was
  // read.
  EXPECT_EQ(v.mode, GreltViewer::NoMode);
  // The element's file name and lock are taken over even though the file is not there, and the
  // dataset still opens with its query.
  EXPECT_EQ(v.gridFile, missing);
  EXPECT_TRUE(v.gridLocked);
  EXPECT_EQ(v.queries.size(), 1u);
}

TEST_F(GreltSettings, ADatasetsGridIsNotReadOverUnsavedColours) {
  const std::string grid = write("grid.txt", "0 9 0 9\n2 2\n1 3\n");
  GreltViewer& v = startGrelt(config("<grid file=\"" + grid + "\" locked=\"false\"/>"));
  v.setUrl(greyUrl(), true);
  v.mode = GreltViewer::ColorGrid;
  v.currentColor = 2;
  // The box 0 to 9 in two columns makes cells 5 wide, so (1, 1) falls in cell 0, which takes
  // colour 2 beside the file's 3 in cell 1.
  v.color_grid(1, 1);
  const std::string elsewhere = dir.file("elsewhere.txt");
  // The name is changed too, so that the refused load can be seen to leave it alone.
  v.gridFile = elsewhere;
  std::vector<std::string> lines = LoggedLines([&] { v.setUrl(greyUrl(), true); });
  EXPECT_EQ(CountLines(lines, {"GRELT", "INFO",
                               "Attempting to overwrite a modified grid.  Preventing this to "
                               "avoid losing data"}),
            1);
  EXPECT_EQ(std::vector<int>(v.cells.data, v.cells.data + v.cells.getSize()),
            (std::vector<int>{2, 3, 0, 0}));
  EXPECT_EQ(v.gridFile, elsewhere);
  // Painting locked the grid, and the element's locked="false" must not undo that when its grid is
  // refused.
  EXPECT_TRUE(v.gridLocked && v.gridModified);
  EXPECT_EQ(v.mode, GreltViewer::ColorGrid);

  // Once saved, the dataset's grid is read again.
  ASSERT_TRUE(v.write_grid(elsewhere));
  v.setUrl(greyUrl(), true);
  // The painted 2 in cell 0 is gone, and the element's name and lock apply again.
  EXPECT_EQ(std::vector<int>(v.cells.data, v.cells.data + v.cells.getSize()),
            (std::vector<int>{0, 3, 0, 0}));
  EXPECT_EQ(v.gridFile, grid);
  EXPECT_FALSE(v.gridLocked);
}

}  // namespace
