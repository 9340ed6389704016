// The k-d tree viewer over the wire: a 4096 x 4096 uint8 image (blocks of 2^16 samples) served by
// the server runner on loopback, read through a "network" access with a pool of 4 connections,
// with frames drawn while the tree thread refines; and the same image read locally through a
// disk access, which delivers no block asynchronously.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pelyx_kdtree_support.h"
#include "pelyx_server_process.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_network.h"

using PelyxCpp::KdTreeViewer;

namespace {

class KdTreeRemote : public ViewerTest {
 protected:
  static void SetUpTestSuite() {
    PelyxInitialize();
    images = new ScratchDir();
    header = CreateGrid(*images, "image.idx", "v 1*uint8", 2, 12, 16);
    small = CreateGrid(*images, "small.idx", "v 1*uint8", 2, 8, 10);
  }
  static void TearDownTestSuite() {
    delete images;
    images = nullptr;
  }
  void SetUp() override {
    ViewerTest::SetUp();
    server.reset(new ServerProcess("<c port=\"PORT\" nthreads=\"4\"><d name=\"image\" url=\"" +
                                   header + "\"/><d name=\"small\" url=\"" + small + "\"/></c>"));
    ASSERT_TRUE(server->start()) << server->out();
  }
  void TearDown() override {
    ViewerTest::TearDown();
    server.reset();
  }

  std::string remote(const std::string& name = "image") const {
    return "http://127.0.0.1:" + std::to_string(server->port) + "/" + name;
  }
  // The viewer of a configuration naming the served image with a pooled network access, its GL
  // set up; the image is then chosen as from the URL list.
  KdTreeViewer& open(const std::string& url, const std::string& chain) {
    closeViewer();
    KdTreeViewer* v = new KdTreeViewer(Config("", {Element(url, "", chain)}), "Pelyx viewer", 1024,
                                       768);
    viewer.reset(v);
    canvasPeer()->width = 1024;
    canvasPeer()->height = 768;
    v->onInitialize(v->canvas);
    return *v;
  }
  KdTreeViewer& openRemote(const std::string& name = "image") {
    return open(remote(name), "<access type=\"network\" url=\"" + remote(name) +
                                  "\" maxConnectedSocket=\"4\"/>");
  }

  // Draws frames as the timer would until condition holds under the tile lock; false when it
  // does not within a minute.
  template <class Fn>
  bool drawUntil(KdTreeViewer& v, Fn condition) {
    for (int i = 0; i < 6000; i++) {
      v.renderScene();
      {
        std::lock_guard<std::mutex> hold(v.tileMutex);
        if (condition(v)) return true;
      }
      usleep(10000);
    }
    return false;
  }

  // The leaves whose blocks arrived whose images differ from a read of their boxes.
  static std::vector<std::string> WrongTiles(KdTreeViewer& v) {
    std::vector<std::string> wrong;
    for (TileNode* leaf : Leaves(v))
      if (leaf->blockArrived && leaf->address != KdTreeViewer::kFailedAddress &&
          ImageBytes(*leaf->image) != TileRead(header, leaf->box, leaf->level))
        wrong.push_back("level " + std::to_string(leaf->level) + " address " +
                        std::to_string(leaf->address));
    return wrong;
  }

  static ScratchDir* images;
  static std::string header, small;  // 4096 x 4096 in blocks of 2^16, 256 x 256 in 2^10
  std::unique_ptr<ServerProcess> server;
};

ScratchDir* KdTreeRemote::images = nullptr;
std::string KdTreeRemote::header, KdTreeRemote::small;

TEST_F(KdTreeRemote, TilesRefineToTheScreenHoldingTheServedSamplesAndJoinWhenZoomedOut) {
  KdTreeViewer& v = openRemote();
  EXPECT_EQ(v.root, nullptr) << "the configuration's dataset gets no tiles";
  EXPECT_FALSE(TreeThreadRuns(v));
  EXPECT_FALSE(v.setUrl(remote(), true));
  EXPECT_TRUE(v.queries.empty()) << "the viewer's query is dropped";
  ASSERT_TRUE(dynamic_cast<PelyxCpp::NetworkAccess*>(v.tileAccess.get()));
  EXPECT_TRUE(TreeThreadRuns(v));
  EXPECT_EQ(v.cameraChangesNow(), 0);

  // The first pass needs no camera change: the root, a third of the screen's pixels in samples,
  // splits.
  ASSERT_TRUE(drawUntil(v, [](KdTreeViewer& v) { return v.leaves.count > 1 && TreeSettled(v); }));
  EXPECT_EQ(v.cameraChangesNow(), 0);
  EXPECT_EQ(WrongTiles(v), std::vector<std::string>());

  ShowRegion(v, 1792, 1024, 2304, 1408);  // 2 pixels a sample
  ASSERT_TRUE(drawUntil(v, TreeSettled));
  int finest = 0;
  size_t zoomedIn = 0;
  {
    std::lock_guard<std::mutex> hold(v.tileMutex);
    for (TileNode* leaf : Leaves(v)) finest += leaf->level == v.getVf(0)->maxh;
    zoomedIn = Leaves(v).size();
    EXPECT_EQ(WrongTiles(v), std::vector<std::string>());
    for (TileNode* node : Nodes(v))
      EXPECT_TRUE(node->blockArrived) << "inner nodes have their blocks: " << node->level;
  }
  EXPECT_GT(finest, 0) << "the tiles on screen reach the finest level";

  std::vector<std::string> lines = LoggedLines([&] {
    ShowRegion(v, 0, 0, 4095, 4095);
    EXPECT_TRUE(drawUntil(v, [&](KdTreeViewer& v) {
      return v.leaves.count > 0 && (size_t)v.leaves.count < zoomedIn && TreeSettled(v);
    }));
  });
  EXPECT_GE(CountLines(lines, {"KDTREE", "INFO", "joins done in"}), 1);
  EXPECT_EQ(CountLines(lines, {"KDTREE", "*******************************************"}),
            CountLines(lines, {"KDTREE", "joins done in"}));
  std::lock_guard<std::mutex> hold(v.tileMutex);
  EXPECT_EQ(WrongTiles(v), std::vector<std::string>());
}

TEST_F(KdTreeRemote, WithTheServerStoppedTheNewHalvesFailAndAreNeverSplit) {
  KdTreeViewer& v = openRemote();
  v.setUrl(remote(), true);
  ASSERT_TRUE(drawUntil(v, [](KdTreeViewer& v) { return v.leaves.count > 1 && TreeSettled(v); }));
  EXPECT_EQ(server->stop(), 0);
  // Published to the thread by the camera change below.
  dynamic_cast<PelyxCpp::NetworkAccess&>(*v.tileAccess).exchangeLimitMsec = 200;
  ShowRegion(v, 1792, 1024, 2304, 1408);
  ASSERT_TRUE(drawUntil(v, [](KdTreeViewer& v) {
    for (TileNode* leaf : Leaves(v))
      if (leaf->address == KdTreeViewer::kFailedAddress) return TreeSettled(v);
    return false;
  }));
  usleep(500000);  // passes go on polling
  std::lock_guard<std::mutex> hold(v.tileMutex);
  int failed = 0, tooCoarse = 0;
  for (TileNode* node : Nodes(v)) {
    if (node->address != KdTreeViewer::kFailedAddress) continue;
    failed++;
    EXPECT_TRUE(node->blockArrived);
    EXPECT_FALSE(node->left || node->right) << "a failed tile is never split";
    tooCoarse += 0.9 * PixelsNow(v, node) > TileSamples(node);
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(tooCoarse, 0) << "failed tiles on screen that would be split otherwise";
}

TEST_F(KdTreeRemote, ALocalImageShowsItsRootWhoseHalvesAreAskedAgainByEveryPass) {
  KdTreeViewer& v = open("file://" + header, "");
  v.setUrl("file://" + header, true);
  ASSERT_TRUE(dynamic_cast<PelyxCpp::DiskAccess*>(v.tileAccess.get()));
  // A disk access answers each read at once and delivers nothing later: the root's halves never
  // get their blocks, so nothing is split further.
  ASSERT_TRUE(WaitForTree(v, [](KdTreeViewer& v) { return v.leaves.count == 2; }));
  int64_t reads = 0;
  {
    std::lock_guard<std::mutex> hold(v.tileMutex);
    reads = v.tileAccess->c_access->reads;
    std::pair<TileNode*, TileNode*> halves =
        KdTreeViewer::createChildren(v.getVf(0), 16, *v.root);
    std::unique_ptr<TileNode> left(halves.first), right(halves.second);
    for (TileNode* leaf : Leaves(v)) {
      EXPECT_FALSE(leaf->blockArrived);
      const TileNode& expected = leaf->address == left->address ? *left : *right;
      EXPECT_EQ(ImageBytes(*leaf->image), ImageBytes(*expected.image))
          << "its half of the root, upsampled";
    }
  }
  for (int pass = 1; pass <= 2; pass++) {
    v.onCameraChanged();
    EXPECT_TRUE(WaitForTree(v, [&](KdTreeViewer& v) {
      return v.tileAccess->c_access->reads == reads + 2 * pass;
    })) << "pass " << pass;
  }

  // 2 pixels a sample, each texel's centre on a pixel's centre: no neighbour blends in.
  ShowRegion(v, 1791.75, 1023.75, 2303.75, 1407.75);
  ASSERT_TRUE(WaitForTree(v, [&](KdTreeViewer& v) {
    return v.tileAccess->c_access->reads == reads + 6;
  })) << "the pass of the new view";
  // Each texel of the root's 512 x 256 over the image's 4096 x 4096 shows its sample at its
  // centre.
  const Frame frame = drawFrame();
  const PelyxCpp::Matrix toWindow = v.camera->frustum.directTransformation();
  int checked = 0;
  for (int i = 224; i < 288; i += 2)
    for (int j = 72; j < 88; j += 4) {  // above the logo in the lower right corner
      const PelyxCpp::Point at = toWindow * PelyxCpp::Point(8 * i + 4, 16 * j + 8, 0);
      ASSERT_TRUE(at.x >= 0 && at.x < 1024 && at.y >= 0 && at.y < 768) << i << " " << j;
      PelyxPoint p = PelyxCreatePoint(0);
      p[0] = 8 * i;
      p[1] = 16 * j;
      const int sample = ByteAt(p);
      EXPECT_EQ(frame.at((int)at.x, (int)at.y), (Rgba{sample, sample, sample, 255}))
          << "texel " << i << " " << j;
      checked++;
    }
  EXPECT_GT(checked, 100);
}

// The yellow pixels across the edge through window point at, along x (vertical edges) or y.
int YellowAcross(const Frame& frame, PelyxCpp::Point at, bool alongX) {
  int n = 0;
  for (int d = -6; d <= 6; d++) {
    const int x = (int)at.x + (alongX ? d : 0), y = (int)at.y + (alongX ? 0 : d);
    n += frame.at(x, y) == (Rgba{255, 255, 0, 255});
  }
  return n;
}

TEST_F(KdTreeRemote, TheGridOutlinesEveryTileInYellowWhileViewGridIsTicked) {
  KdTreeViewer& v = openRemote("small");
  v.setUrl(remote("small"), true);
  ShowRegion(v, -16, -16, 272, 272);
  // At about 2.7 pixels a sample every tile on screen reaches the finest level: 32 tiles.
  ASSERT_TRUE(drawUntil(v, [](KdTreeViewer& v) { return v.leaves.count == 32 && TreeSettled(v); }));
  const PelyxCpp::Matrix toWindow = v.camera->frustum.directTransformation();
  auto countYellow = [](const Frame& frame) {
    int n = 0;
    for (int y = 0; y < frame.height; y++)
      for (int x = 0; x < frame.width; x++) n += frame.at(x, y) == (Rgba{255, 255, 0, 255});
    return n;
  };
  EXPECT_FALSE(v.getCommand(KdTreeViewer::kViewGridCommand).ticked);
  EXPECT_EQ(countYellow(drawFrame()), 0);

  struct Toggle {
    const char* how;
    std::function<void()> press;
  } toggles[] = {
      {"ViewGrid", [&] { EXPECT_TRUE(v.executeCommand(KdTreeViewer::kViewGridCommand)); }},
      {"g", [&] { v.onKeyPress(v.canvas, 'g'); }},
  };
  for (const Toggle& toggle : toggles) {
    v.redisplayRequested = v.newFrameRequested = false;
    toggle.press();
    EXPECT_TRUE(v.showGrid) << toggle.how;
    EXPECT_TRUE(v.redisplayRequested && v.newFrameRequested) << toggle.how;
    const PelyxCpp::Command command = v.getCommand(KdTreeViewer::kViewGridCommand);
    EXPECT_EQ(command.name, "ViewGrid");
    EXPECT_TRUE(command.enabled && command.ticked) << toggle.how;
    const Frame frame = drawFrame();
    std::lock_guard<std::mutex> hold(v.tileMutex);
    for (TileNode* leaf : Leaves(v)) {
      const PelyxBox& b = leaf->box;
      const double x1 = b.p1[0], y1 = b.p1[1], x2 = b.p2[0] + 1, y2 = b.p2[1] + 1;
      const std::string tile = std::string(toggle.how) + " tile " + std::to_string(leaf->address);
      struct Edge {
        PelyxCpp::Point middle;
        bool vertical;
      } edges[] = {{{(x1 + x2) / 2, y1, 0}, false}, {{x2, (y1 + y2) / 2, 0}, true},
                   {{(x1 + x2) / 2, y2, 0}, false}, {{x1, (y1 + y2) / 2, 0}, true}};
      for (const Edge& edge : edges)
        EXPECT_EQ(YellowAcross(frame, toWindow * edge.middle, edge.vertical), 3) << tile;
      const PelyxCpp::Point centre = toWindow * PelyxCpp::Point((x1 + x2) / 2, (y1 + y2) / 2, 0);
      EXPECT_FALSE(frame.at((int)centre.x, (int)centre.y) == (Rgba{255, 255, 0, 255})) << tile;
    }
    v.executeCommand(KdTreeViewer::kViewGridCommand);
    EXPECT_FALSE(v.getCommand(KdTreeViewer::kViewGridCommand).ticked);
  }
  EXPECT_EQ(countYellow(drawFrame()), 0);
  EXPECT_EQ(v.getCommand(KdTreeViewer::kViewGridCommand + 1).id,
            v.Viewer::getCommand(KdTreeViewer::kViewGridCommand + 1).id);
}

}  // namespace
