// The k-d tree viewer's keys and its "Tile Viewer" menu beside the viewer's own menus, commands
// and keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelyx_kdtree_support.h"

using PelyxCpp::Command;
using PelyxCpp::KdTreeViewer;
using PelyxCpp::Menu;
using PelyxCpp::Viewer;

namespace {

// Each test gets a reset fake GUI and its own small dataset, so a toggle or a log line from one
// test cannot reach the next.
class KdTreeCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }
  void SetUp() override {
    FakeGui::reset();
    // 64 x 64 samples (2^6 a side) in blocks of 2^11, so two blocks hold the 2^12 samples; the 11
    // comes back in the statistics line below.
    url = "file://" + CreateGrid(dir, "image.idx", "v 1*uint8", 2, 6, 11);
  }
  ScratchDir dir;
  std::string url;
};

TEST_F(KdTreeCommands, TheTileViewerMenuFollowsTheViewersMenusWithViewGrid) {
  SizedKdTree v(Config("", {Element(url)}));
  const Menu root = v->getMenu();
  // The qualified call bypasses the override and gives the base menus alone, so the test need not
  // list them.
  std::vector<std::string> expected = Names(v->Viewer::getMenu());
  expected.push_back("[Tile Viewer]");
  EXPECT_EQ(Names(root), expected);
  const Menu& tiles = SubMenu(root, "Tile Viewer");
  ASSERT_EQ(tiles.items.size(), 1u);
  EXPECT_EQ(tiles.items[0].id, 100001);
  EXPECT_EQ(tiles.items[0].name, "ViewGrid");
  EXPECT_TRUE(tiles.items[0].enabled);
  EXPECT_FALSE(tiles.items[0].ticked);

  EXPECT_TRUE(v->executeCommand(100001));
  EXPECT_TRUE(v->showGrid);
  // The menu is fetched anew because root was copied before the toggle and still holds the old
  // tick.
  EXPECT_TRUE(SubMenu(v->getMenu(), "Tile Viewer").items[0].ticked);
  EXPECT_TRUE(v->executeCommand(100001));
  EXPECT_FALSE(v->getCommand(100001).ticked);

  // Every other id is the viewer's.
  for (int id : {0, 1, 4, 6, 7, 8, 20, 22, 23, 100, 200, 300, 305, 500, 100000, 100002}) {
    // The ids on both sides of 100001 are among these, so an override that took a range instead of
    // the one id would show.
    const Command mine = v->getCommand(id), viewers = v->Viewer::getCommand(id);
    EXPECT_EQ(mine.id, viewers.id) << id;
    EXPECT_EQ(mine.name, viewers.name) << id;
    EXPECT_EQ(mine.enabled, viewers.enabled) << id;
    EXPECT_EQ(mine.ticked, viewers.ticked) << id;
  }
  const bool waitCoarse = v->waitCoarse;
  EXPECT_TRUE(v->executeCommand(7)) << "Wait coarse level";
  EXPECT_NE(v->waitCoarse, waitCoarse);
  EXPECT_FALSE(v->executeCommand(100002));
}

TEST_F(KdTreeCommands, GridAndStatisticsKeysGoOnToTheViewersKeys) {
  SizedKdTree v(Config("", {Element(url)}));
  // The tree has no root until a URL is set, and the statistics key further down needs the thread
  // this starts.
  v->setUrl(url, true);
  ASSERT_TRUE(WaitForTree(*v, [](KdTreeViewer& v) { return v.root != nullptr; }));
  // Cleared first, so that finding both set afterwards proves the key asked for the frame.
  v->redisplayRequested = v->newFrameRequested = false;
  v->onKeyPress(v->canvas, 'g');
  EXPECT_TRUE(v->showGrid);
  EXPECT_TRUE(v->redisplayRequested && v->newFrameRequested);
  v->onKeyPress(v->canvas, 'g');
  EXPECT_FALSE(v->showGrid);

  // "X" is the viewer's: the camera is placed again, a camera change for the tree.
  const int changes = v->cameraChangesNow();
  v->onKeyPress(v->canvas, 'X');
  EXPECT_EQ(v->cameraChangesNow(), changes + 1);
  testing::internal::CaptureStdout();
  v->onKeyPress(v->canvas, 'h');
  EXPECT_NE(testing::internal::GetCapturedStdout().find("HELP:"), std::string::npos);
  // "s" with the thread waiting for a camera change: it prints at its next look.
  std::vector<std::string> lines = LoggedLines([&] {
    v->onKeyPress(v->canvas, 's');
    // Polls for up to a minute (6000 x 10 ms), inside the lambda so that the other thread's lines
    // are still captured.
    for (int i = 0; i < 6000 && v->printRequested; i++) usleep(10000);
  });
  EXPECT_EQ(CountLines(lines, {"DISK", "INFO", "chdmod('rw') bitsperblock(11)"}), 1);
  // The loop also ends on a timeout; this tells the two apart.
  EXPECT_FALSE(v->printRequested);
}

}  // namespace
