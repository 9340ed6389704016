// The viewer's menu tree, its command table and what the commands do, the help text and the
// queries' statistics of the key "S".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelyx_viewer_support.h"
#include "pelyxcpp/core/pelyx_application.h"

using PelyxCpp::Command;
using PelyxCpp::Menu;
using PelyxCpp::Viewer;
// The tests build menus and look up commands by id on a viewer with a small dataset, run some of
// them and check the viewer's state afterwards. Menus and commands are computed from that state at
// each call, so the same id can be valid, enabled or ticked at one moment and not at the next,
// mostly depending on the selection and the camera. Printed help and logged statistics are
// captured as lines and compared as text.
typedef PelyxCpp::SmartPtr<PelyxCpp::Query> QueryPtr;

namespace {

// An application object of the desktop flag for the test's scope; the library stays initialised.
struct ScopedApplication {
  // Holds the application for the scope of the object, so a test picks the desktop flag simply by
  // declaring one.
  explicit ScopedApplication(bool desktop) : application(new PelyxCpp::Application(desktop)) {}
  ~ScopedApplication() {
    delete application;
    // Runs after the delete, so that later tests in the same process find the library ready for
    // use.
    PelyxInitialize();
  }
  // Owned here and deleted by the destructor.
  PelyxCpp::Application* application;
};

class Menus : public ViewerTest {
 protected:
  std::string url(const std::string& header) const { return "file://" + header; }
};

// Asks for the menu with no application object, with a plain one and with a desktop one; only the
// last adds File.
TEST_F(Menus, TheTreeHasItsFiveMenusFileOnlyForADesktopApplication) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8 + w 1*float32", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  EXPECT_EQ(Names(v.getMenu()), (std::vector<std::string>{"[Edit]", "[Data]", "[View]", "[Volumes]"}));
  {
    // The inner block destroys this application before the desktop one is created.
    ScopedApplication plain(false);
    EXPECT_EQ(Names(v.getMenu()).front(), "[Edit]");
  }
  ScopedApplication desktop(true);
  // Kept in a variable because the submenus looked up below belong to this tree.
  const Menu root = v.getMenu();
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(Names(root),
            (std::vector<std::string>{"[File]", "[Edit]", "[Data]", "[View]", "[Volumes]"}));
  EXPECT_EQ(Names(SubMenu(root, "File")),
            (std::vector<std::string>{"Open New", "Open Additional", "-", "Exit"}));
  const Menu& edit = SubMenu(root, "Edit");
  EXPECT_EQ(Names(edit), (std::vector<std::string>{"Select all", "Select none", "-", "Select next",
                                                   "Select previous", "-", "Delete", "-",
                                                   "[Set Field]", "[Set Palette]"}));
  // With nothing selected both submenus are present but empty, since their entries come from the
  // selected query.
  EXPECT_TRUE(SubMenu(edit, "Set Field").items.empty());
  EXPECT_TRUE(SubMenu(edit, "Set Palette").items.empty());
  EXPECT_EQ(Names(SubMenu(root, "Data")),
            (std::vector<std::string>{"Add Slicer", "Add Volume render", "Add Iso contour",
                                      "Add Join Tree", "-"}));
  EXPECT_EQ(Names(SubMenu(root, "View")),
            (std::vector<std::string>{"Best", "X axis", "Y axis", "Z axis", "-",
                                      "Wait coarse level", "[Number of levels]", "-", "Mirror X",
                                      "Mirror Y", "-", "Refresh data automatically",
                                      "Refresh data now", "Debug frustum"}));
  EXPECT_EQ(Names(SubMenu(SubMenu(root, "View"), "Number of levels")),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(Names(SubMenu(root, "Volumes")), std::vector<std::string>{url(cube)});

  v.selectAll();
  // A copy, because the tree returned by getMenu() is a temporary that ends with this statement.
  const Menu selected = SubMenu(v.getMenu(), "Edit");
  EXPECT_EQ(Names(SubMenu(selected, "Set Field")), (std::vector<std::string>{"v", "w"}));
  EXPECT_EQ(Names(SubMenu(selected, "Set Palette")),
            (std::vector<std::string>{"Gray", "Hsl", "Banded", "BGRY", "BRY", "Gamma", "Hot1",
                                      "Hot2", "Ice", "LightHues", "Rich", "SmoothRich", "Lut16"}));
  // The first field and the first palette are what a new query starts with.
  EXPECT_TRUE(SubMenu(selected, "Set Field").items[0].ticked);
  EXPECT_TRUE(SubMenu(selected, "Set Palette").items[0].ticked) << "Gray";
}

// The rows are the state right after opening a volume: nothing is selected, so Delete and Select
// none are off, and Mirror X is off without the orthographic camera.
TEST_F(Menus, TheCommandTableNamesEnablesAndTicksFromTheViewersState) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  // Two levels tick id 301, because the ids of the levels start at 300 for one level: 300 + 2 - 1.
  Viewer& v = start(Config("", {Element(url(cube), "number-of-levels=\"2\"")}));
  struct Row {
    int id;
    std::string name;
    bool enabled, ticked;
  } rows[] = {
      {1, "Exit", true, false},          {3, "Open Additional", true, false},
      {4, "Refresh data automatically", true, false},
      {6, "Debug frustum", true, false}, {7, "Wait coarse level", true, true},
      {9, "X axis", true, false},        {14, "Add Slicer", true, false},
      {15, "Add Join Tree", false, false}, {16, "Select none", false, false},
      {17, "Select all", true, false},   {18, "Select next", true, false},
      {20, "Delete", false, false},      {21, "Mirror X", false, false},
      {301, "2", true, true},            {305, "6", true, false},
      {500, url(cube), true, true},
  };
  for (const Row& row : rows) {
    const Command c = v.getCommand(row.id);
    EXPECT_EQ(c.id, row.id);
    EXPECT_EQ(c.name, row.name) << row.id;
    EXPECT_EQ(c.enabled, row.enabled) << row.id;
    EXPECT_EQ(c.ticked, row.ticked) << row.id;
    EXPECT_EQ(c.key, 0);
    EXPECT_EQ(c.modifiers, 0);
  }
  // These lie outside or between the ranges of ids. 100 and 200 are here only because nothing is
  // selected; once a query is, they start the fields and the palettes.
  for (int invalid : {0, 23, 99, 100, 200, 213, 299, 306, 499, 501, 600}) {
    const Command c = v.getCommand(invalid);
    EXPECT_FALSE(c.isValid()) << invalid;
    // An id without a command answers with an empty one whose id is 0, not the id that was asked
    // for.
    EXPECT_EQ(c.id, 0) << invalid;
    EXPECT_FALSE(c.enabled) << invalid;
  }

  // Selecting the query brings the field and palette commands to life: one field gives only id
  // 100, and 13 palettes give 200 to 212.
  EXPECT_TRUE(v.executeCommand(17));
  EXPECT_EQ(v.getCommand(100).name, "v");
  EXPECT_EQ(v.getCommand(212).name, "Lut16");
  EXPECT_FALSE(v.getCommand(213).isValid());
  EXPECT_TRUE(v.getCommand(20).enabled);
  EXPECT_TRUE(v.executeCommand(6));
  EXPECT_TRUE(v.getCommand(6).ticked);
  EXPECT_TRUE(v.executeCommand(6));
  // The second run of the same command switches the frustum off again and leaves the pointer null.
  EXPECT_EQ(v.debugFrustum, nullptr);
  EXPECT_TRUE(v.executeCommand(4));
  EXPECT_TRUE(v.getCommand(4).ticked);
  EXPECT_TRUE(v.executeCommand(305));
  EXPECT_EQ(v.numberOfLevels, 6);
  EXPECT_TRUE(v.executeCommand(206));
  // The palette ids count from 0 and the types from 1, so 206 is offset 6 and type 7.
  EXPECT_EQ(v.queries[0]->render->palette.type, 7) << "Hot1";
  EXPECT_FALSE(v.executeCommand(101)) << "a second field it does not have";
  EXPECT_FALSE(v.executeCommand(500)) << "the current dataset, answered false";
  EXPECT_FALSE(v.executeCommand(23));
  // Deletes the selected query, the only one there is, so the count of 3 below comes entirely from
  // the next three commands.
  EXPECT_TRUE(v.executeCommand(20));
  EXPECT_TRUE(v.queries.empty());
  EXPECT_TRUE(v.executeCommand(13));
  EXPECT_TRUE(v.executeCommand(14));
  EXPECT_TRUE(v.executeCommand(12));
  EXPECT_EQ(v.queries.size(), 3u);
  EXPECT_TRUE(v.executeCommand(1));
  // Exit asks the window to close through the binding, and that has to be its latest call.
  EXPECT_EQ(FakeGui::calls.back(), "window.close()");
}

// A two-dimensional dataset turns the usual set around: commands that pick, add or change the
// viewpoint are off, and the mirrors, off for a volume, are on.
TEST_F(Menus, WithTheOrthographicCameraTheViewCommandsAreTheMirrors) {
  const std::string square = CreateGrid(dir, "square.idx", "v 1*uint8", 2, 5);
  Viewer& v = start(Config("", {Element(url(square))}));
  for (int id : {4, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}) EXPECT_FALSE(v.getCommand(id).enabled) << id;
  for (int id : {21, 22}) EXPECT_TRUE(v.getCommand(id).enabled) << id;
  const PelyxCpp::Matrix before = v.camera->frustum.projection;
  EXPECT_TRUE(v.executeCommand(21));
  // The product is negative only if the x scale changed its sign, so the test holds whichever way
  // x pointed before.
  EXPECT_LT(v.camera->frustum.projection.mat[0] * before.mat[0], 0) << "x turned around";
}

// Field ids run from 100 to 198, and the palettes begin at 200. The 120 fields would run into
// them, so the list stops after f98, at 100 + 98.
TEST_F(Menus, ADatasetOfManyFieldsListsItsFirst99) {
  std::string fields;
  // Builds "f0 1*uint8 + f1 1*uint8 + ...", with the plus sign before each field but the first.
  for (int i = 0; i < 120; i++) fields += (i ? " + f" : "f") + std::to_string(i) + " 1*uint8";
  const std::string many = WriteHeader(dir, "many.idx", fields, 2, 4, 6);
  ScopedApplication desktop(true);
  Viewer& v = start(Config("", {Element(url(many))}));
  v.selectAll();
  ASSERT_EQ(v.selection.size(), 1u);
  const Menu root = v.getMenu();
  const Menu& setField = SubMenu(SubMenu(root, "Edit"), "Set Field");
  ASSERT_EQ(setField.items.size(), 99u);
  EXPECT_EQ(setField.items.front().id, 100);
  EXPECT_EQ(setField.items.back().id, 198);
  EXPECT_EQ(setField.items.back().name, "f98");
  EXPECT_FALSE(v.getCommand(199).isValid());
  // 150 is offset 50 from the first field id, hence f50.
  EXPECT_TRUE(v.executeCommand(150));
  EXPECT_EQ(v.queries[0]->params.field, "f50");
  EXPECT_TRUE(v.getCommand(150).ticked);
}

TEST_F(Menus, TheHelpTextAndTheStatisticsOfEachQuery) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  // The second query beside the dataset's own, so the statistics have two blocks.
  ASSERT_TRUE(v.addSlicer(2, 0));
  // Both queries are finished first, so that the check at the end can tell whether printing
  // disturbed them.
  ASSERT_TRUE(refineAll());

  // Only the help goes through standard output here; the statistics further down are read from the
  // log.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(v.printHelp());
  const std::vector<std::string> help = SplitLines(testing::internal::GetCapturedStdout());
  const std::string slashes(60, '/');
  const std::vector<std::string> expected = {
      "HELP:",
      slashes,
      "  [esc]              close the viewer",
      "  [mouse left click] select iso/vr/slice (SHIFT allow multiple selection)",
      "  [tab/shift-tab]    select next/previous item",
      "  [return]           deselect all",
      "  r                  refresh data",
      "  v                  add a VR",
      "  1 2 3              change slice orientation, or scene viewpoint",
      "  [SPACE]            forward in time (+SHIFT rewind)",
      "  X                  reset view",
      slashes,
      ""};
  // Has to be an assertion that ends the test, as the range taken next needs at least that many
  // lines.
  ASSERT_GT(help.size(), expected.size()) << "the camera's help follows";
  EXPECT_EQ(std::vector<std::string>(help.begin(), help.begin() + expected.size()), expected);

  // The capital S prints the statistics of all queries, with nothing selected.
  const std::vector<std::string> lines = LoggedLines([&] { v.onKeyPress(v.canvas, 'S'); });
  std::vector<std::string> query;
  // Keeps the lines that start with the 15-character prefix and cuts it off, leaving the frames
  // and titles of the blocks.
  for (const std::string& line : lines)
    if (line.find("   QUERY  INFO ") == 0) query.push_back(line.substr(15));
  const std::string dashes(43, '-');
  EXPECT_EQ(query, (std::vector<std::string>{dashes, "Query 1/2 statistics", dashes, dashes,
                                             "Query 2/2 statistics", dashes}));
  // Each block holds its disk access's lines.
  int block = 0;
  // Counts are indexed by block: lines before the title of the second query go to 0, those after
  // it to 1.
  std::vector<int> diskLines(3);
  for (const std::string& line : lines) {
    if (line.find("Query 2/2 statistics") != std::string::npos) block = 1;
    if (line.find("    DISK ") == 0) diskLines[block]++;
  }
  EXPECT_GT(diskLines[0], 1);
  // Both queries read the same dataset, so their access reports have the same number of lines.
  EXPECT_EQ(diskLines[0], diskLines[1]);
  for (const QueryPtr& q : v.queries) EXPECT_TRUE(q->done) << "printing stopped no query";
}

}  // namespace
