// The k-d tree viewer's tree thread while the message thread works: another dataset chosen while
// it waits, the viewer destroyed while it refines, the debug frustum switched and "s" pressed
// while it drives the access, deliveries that no tile awaits, and datasets whose buffers cannot
// be had. No frame is drawn (its requests are taken as a frame does), so the test also runs
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "pelyx_allocation_probe.h"
#include "pelyx_kdtree_support.h"
#include "pelyx_server_process.h"
#include "pelyxcpp/access/pelyx_access_network.h"

using PelyxCpp::Access;
using PelyxCpp::KdTreeViewer;
using PelyxCpp::SmartPtr;

namespace {

class KdTreeThread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }
  void SetUp() override { FakeGui::reset(); }

  // Serves a 4096 x 4096 uint8 image of blocks of 2^16 samples as "image".
  void serve() {
    const std::string header = CreateGrid(dir, "image.idx", "v 1*uint8", 2, 12, 16);
    server.reset(new ServerProcess("<c port=\"PORT\" nthreads=\"4\"><d name=\"image\" url=\"" +
                                   header + "\"/></c>"));
    ASSERT_TRUE(server->start()) << server->out();
  }
  std::string remote() const {
    return "http://127.0.0.1:" + std::to_string(server->port) + "/image";
  }
  std::string remoteConfig() const {
    return Config("", {Element(remote(), "",
                               "<access type=\"network\" url=\"" + remote() +
                                   "\" maxConnectedSocket=\"4\"/>")});
  }

  ScratchDir dir;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(KdTreeThread, ADatasetChosenWhileTheThreadWaitsGetsANewThread) {
  // Each root is at the finest level: the first pass asks nothing and ends, and the thread
  // waits for a camera change.
  const std::string small = "file://" + CreateGrid(dir, "small.idx", "v 1*uint8", 2, 6, 11);
  const std::string larger = "file://" + WriteHeader(dir, "larger.idx", "v 1*uint8", 2, 7, 13);
  SizedKdTree v(Config("", {Element(small), Element(larger)}));
  v->setUrl(small, true);
  ASSERT_TRUE(WaitForTree(*v, [](KdTreeViewer& v) { return v.root != nullptr; }));
  EXPECT_EQ(v->root->level, 12);
  usleep(100000);
  v->onUrlChanged(larger);
  EXPECT_TRUE(TreeThreadRuns(*v));
  ASSERT_TRUE(WaitForTree(*v, [](KdTreeViewer& v) { return v.root != nullptr; }));
  std::lock_guard<std::mutex> hold(v->tileMutex);
  EXPECT_EQ(v->root->level, 14);
  EXPECT_EQ(v->root->box.p2[0], 127);
  EXPECT_EQ(v->leaves.count, 1);
}

TEST_F(KdTreeThread, AMetaDatasetLeavesOneThreadOnItsLastDataset) {
  // Each dataset of the meta file is loaded as the only one, each starting a thread.
  const std::string first = CreateGrid(dir, "first.idx", "v 1*uint8", 2, 8, 10);
  const std::string last = CreateGrid(dir, "last.idx", "v 1*uint8", 2, 7, 10);
  const std::string meta = dir.file("both.midx");
  std::ofstream(meta) << "<midx version=\"1\">\n  <d url=\"file://" << first
                      << "\"/>\n  <d url=\"file://" << last << "\"/>\n</midx>\n";
  SizedKdTree v(Config("", {}));
  EXPECT_FALSE(v->setUrl("file://" + meta, true));
  EXPECT_TRUE(TreeThreadRuns(*v));
  ASSERT_EQ(v->volumes.size(), 1u);
  ASSERT_TRUE(WaitForTree(*v, [](KdTreeViewer& v) { return v.leaves.count > 1; }));
  std::lock_guard<std::mutex> hold(v->tileMutex);
  EXPECT_EQ(v->root->box.p2[0], 127) << "the last dataset's";
}

// Takes the frame requests as a drawn frame does; whether a frame was requested.
bool TakeFrameRequests(KdTreeViewer& v) {
  v.newFrameRequested = false;
  return v.redisplayRequested.exchange(false);
}

TEST_F(KdTreeThread, TheViewerGoesWhileItsTreeRefines) {
  serve();
  for (int zooms = 0; zooms < 3; zooms++) {
    SizedKdTree v(remoteConfig());
    v->setUrl(remote(), true);
    // Frames are taken on this thread while the tree thread requests them.
    bool requested = false;
    ASSERT_TRUE(WaitForTree(*v, [&](KdTreeViewer& v) {
      requested = TakeFrameRequests(v) || requested;
      return v.leaves.count > 1 && requested;
    }));
    for (int i = 0; i < zooms; i++) {
      ShowRegion(*v, 1792 - 512 * i, 1024, 2304, 1408 + 512 * i);
      TakeFrameRequests(*v);
    }
    v.close();
  }
}

TEST_F(KdTreeThread, NoTileIsSplitWhileTheDebugFrustumIsOn) {
  serve();
  SizedKdTree v(remoteConfig());
  v->setUrl(remote(), true);
  int before = 0;
  ASSERT_TRUE(WaitForTree(*v, [&](KdTreeViewer& v) {
    before = v.leaves.count;
    return TreeSettled(v);
  }));
  ASSERT_TRUE(v->enableDebugFrustum());
  ShowRegion(*v, 1792, 1024, 2304, 1408);
  usleep(500000);
  {
    std::lock_guard<std::mutex> hold(v->tileMutex);
    EXPECT_EQ(v->leaves.count, before) << "nothing is joined or split for the frozen view";
  }
  ASSERT_TRUE(v->disableDebugFrustum());
  v->onCameraChanged();
  EXPECT_TRUE(WaitForTree(*v, [&](KdTreeViewer& v) { return v.leaves.count > before; }));
}

TEST_F(KdTreeThread, TheStatisticsKeyIsServedByTheThreadThatDrivesTheAccess) {
  serve();
  SizedKdTree v(remoteConfig());
  v->setUrl(remote(), true);
  ASSERT_TRUE(WaitForTree(*v, [](KdTreeViewer& v) { return v.leaves.count > 1; }));
  for (int press = 0; press < 3; press++) {
    ShowRegion(*v, 1792 - 256 * press, 1024, 2304, 1408 + 256 * press);
    std::vector<std::string> lines = LoggedLines([&] {
      v->onKeyPress(v->canvas, 's');
      for (int i = 0; i < 6000 && v->printRequested; i++) usleep(10000);
    });
    EXPECT_FALSE(v->printRequested) << press;
    EXPECT_GE(CountLines(lines, {"NETWORK", "INFO", "hostname(127.0.0.1)"}), 1) << press;
    EXPECT_GE(CountLines(lines, {"SOCKPOOL", "INFO", "msec("}), 1) << press;
  }
}

// A disk access whose deliveries name blocks that no tile awaits: one that arrived, for an
// address that no node has, then a failed one for the root's own.
class StrayDeliveries : public Access {
 public:
  StrayDeliveries(SmartPtr<Access> disk, PelyxAddress arrived, PelyxAddress failed)
      : Access(disk->c_access->bitsperblock, "r"), disk(disk), arrived(arrived), failed(failed) {}

  using Access::print;
  void print() override {}
  void flush() override {}
  void stop() override {}
  int read(int mode, PelyxData data) override { return disk->read(mode, data); }
  int write(int mode, PelyxData data) override { return PELYX_ACCESS_FAILED; }
  int async_read(int mode, PelyxData* data) override {
    if (handedOut >= 2) return PELYX_ACCESS_PENDING;
    const bool good = handedOut == 0;
    data->from = good ? arrived : failed;
    data->to = data->from + ((PelyxAddress)1 << c_access->bitsperblock);
    memset(data->buffer, 0xEE, (size_t)data->buffersize);
    handedOut++;
    return good ? PELYX_ACCESS_OK : PELYX_ACCESS_FAILED;
  }

  SmartPtr<Access> disk;
  const PelyxAddress arrived, failed;
  std::atomic<int> handedOut{0};
};

TEST_F(KdTreeThread, DeliveriesThatNoTileAwaitsChangeNothing) {
  const std::string header = CreateGrid(dir, "image.idx", "v 1*uint8", 2, 8, 10);
  SizedKdTree v(Config("", {Element("file://" + header)}));
  v->setUrl("file://" + header, true);
  ASSERT_TRUE(WaitForTree(*v, [](KdTreeViewer& v) { return v.root != nullptr; }));
  // The tree starts again over the stray deliveries.
  v->exitRequested = true;
  v->waitForThreadToExit(-1);
  v->destroy(v->root);
  v->root = nullptr;
  v->leaves.clear();
  SmartPtr<StrayDeliveries> stray(new StrayDeliveries(v->tileAccess, 4 * 1024, 1024));
  v->tileAccess = stray.get();
  ASSERT_TRUE(v->startThread());
  ASSERT_TRUE(WaitForTree(*v, [&](KdTreeViewer& v) {
    return stray->handedOut == 2 && v.leaves.count == 2;
  }));
  usleep(100000);
  std::lock_guard<std::mutex> hold(v->tileMutex);
  EXPECT_EQ(v->leaves.count, 2) << "the halves get no block: nothing more is split";
  EXPECT_EQ(v->root->address, 1024u);
  EXPECT_EQ(ImageBytes(*v->root->image), TileRead(header, v->root->box, 11));
  std::pair<TileNode*, TileNode*> halves = KdTreeViewer::createChildren(v->getVf(0), 10, *v->root);
  std::unique_ptr<TileNode> left(halves.first), right(halves.second);
  for (TileNode* leaf : Leaves(*v)) {
    EXPECT_FALSE(leaf->blockArrived);
    EXPECT_NE(leaf->address, KdTreeViewer::kFailedAddress);
    const TileNode& expected = leaf->address == left->address ? *left : *right;
    EXPECT_EQ(ImageBytes(*leaf->image), ImageBytes(*expected.image));
  }
}

TEST_F(KdTreeThread, BuffersBeyondAnIntEndTheThreadBeforeAnyIsMade) {
  struct Case {
    const char* fields;
    int bitsperblock;
    const char* failure;
  } cases[] = {
      {"v 1*uint8", 30, "the root query of levels 0 to 31 cannot be made: no tiles"},
      {"v 4*float64", 30, "a block's 34359738368 bytes do not fit a buffer: no tiles"},
      // The block's 2^30 bytes fit; the root holds twice as many samples.
      {"v 4*float64", 25, "the root's 2147483648 bytes do not fit a buffer: no tiles"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.fields) + ", 2^" + std::to_string(c.bitsperblock);
    // 65536 x 65536 samples: level 31 holds 2^31 of them.
    const std::string url = "file://" + WriteHeader(dir, "huge.idx", c.fields, 2, 16);
    SizedKdTree v(Config("", {Element(url, "",
                                      "<access type=\"network\" url=\"http://127.0.0.1:1/huge\" "
                                      "bitsperblock=\"" + std::to_string(c.bitsperblock) +
                                          "\" maxConnectedSocket=\"4\"/>")}));
    std::vector<std::string> lines;
    const size_t largest = LargestAllocationOf([&] {
      lines = LoggedLines([&] {
        v->setUrl(url, true);
        ASSERT_TRUE(v->tileAccess) << what;
        for (int i = 0; i < 6000 && TreeThreadRuns(*v); i++) usleep(10000);
      });
    });
    EXPECT_FALSE(TreeThreadRuns(*v)) << what;
    EXPECT_LT(largest, (size_t)64 << 20) << what;
    EXPECT_EQ(CountLines(lines, {"KDTREE", "ERROR", c.failure}), 1) << what;
    EXPECT_EQ(v->root, nullptr);
    EXPECT_EQ(v->leaves.count, 0);
    // With no thread to serve it, "s" prints at once.
    lines = LoggedLines([&] { v->onKeyPress(v->canvas, 's'); });
    EXPECT_EQ(CountLines(lines, {"NETWORK", "INFO", "hostname(127.0.0.1) port(1)"}), 1);
  }
}

}  // namespace
