// The viewer's hand-over of work to running query threads: restarts and changes in tick after
// tick without waiting for a first result, queries erased and reset while they read, and the
// statistics of their accesses asked for meanwhile. No frame is drawn, so the test also runs
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pelyx_viewer_support.h"

using PelyxCpp::Viewer;
typedef PelyxCpp::SmartPtr<PelyxCpp::Query> QueryPtr;

namespace {

// A viewer on the fake binding sized to 1024 x 768; its canvas peer goes with it.
struct SizedViewer {
  explicit SizedViewer(const std::string& config)
      : viewer(new Viewer(config, "Pelyx viewer", 1024, 768)) {
    FakeCanvasPeer* peer = static_cast<FakeCanvasPeer*>(viewer->canvas->peer);
    peer->width = 1024;
    peer->height = 768;
    viewer->onResize(viewer->canvas, 1024, 768);
  }
  ~SizedViewer() {
    PelyxCpp::CanvasPeer* peer = viewer->canvas->peer;
    viewer.reset();
    delete peer;
  }
  std::unique_ptr<Viewer> viewer;
};

// Runs getData until every query is idle and done.
bool RefineAll(Viewer& v) {
  for (int tick = 0; tick < 200; tick++) {
    v.getData();
    bool done = true;
    for (const QueryPtr& query : v.queries) {
      query->status.wait(PelyxCpp::QueryStatus::Idle, "Test");
      done = done && query->done && !query->params.changed;
    }
    if (done) return true;
  }
  return false;
}

class ViewerThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }
  void SetUp() override { FakeGui::reset(); }

  // A viewer that does not wait for first results, of a 64^3 dataset of the fields whose
  // queries read through a shared block cache of that many bytes and the dataset's blocks.
  SizedViewer& start(const std::string& fields, const std::string& cacheBytes) {
    cube = CreateGrid(dir, "cube.idx", fields, 3, 6);
    const std::string chain = "<access type=\"multiplex\"><a type=\"lruam\" available=\"" +
                              cacheBytes + "\"/><b type=\"disk\"/></access>";
    sized.reset(new SizedViewer(
        Config("wait-coarse=\"false\"", {Element("file://" + cube, "", chain)})));
    return *sized;
  }

  ScratchDir dir;
  std::string cube;
  std::unique_ptr<SizedViewer> sized;
};

TEST_F(ViewerThreads, RestartsChangesAndErasesWhileTheQueriesRead) {
  Viewer& v = *start("v 1*uint8 + f 1*float32", "256k").viewer;
  ASSERT_TRUE(v.addIsoContour(0, 0.5));
  ASSERT_TRUE(v.addSlicer(1, 0));
  ASSERT_TRUE(v.addVolumeRender(0, 0.75));
  PelyxField* other = PelyxGetFieldByName(v.getVf(0), "f");
  for (int tick = 0; tick < 60; tick++) {
    v.getData();
    if (tick % 3 == 0) v.refreshData();
    if (tick % 7 == 0) v.changeField({v.queries[tick % v.queries.size()]}, other);
    if (tick % 11 == 0) v.nextTimestep();
    if (tick % 13 == 0) v.prevTimestep();
  }
  v.selection.insert(v.queries[0]);
  v.selection.insert(v.queries[2]);
  v.refreshData();
  v.getData();
  EXPECT_TRUE(v.eraseCurrentSelection());
  ASSERT_EQ(v.queries.size(), 2u);

  // What is left still reads the whole dataset once it settles.
  const QueryPtr whole = v.addVolumeRender(0, 1.0);
  ASSERT_TRUE(whole);
  ASSERT_TRUE(RefineAll(v));
  EXPECT_TRUE(Settle(*whole).samples == ReadWhole(cube, "v"));

  v.refreshData();
  v.getData();
  v.reset();
  EXPECT_TRUE(v.queries.empty());
}

TEST_F(ViewerThreads, TheStatisticsKeyWaitsForTheReadingQueriesWithoutStoppingThem) {
  // Every chain shares the block cache: a print of one chain reads what the others' threads
  // write.
  Viewer& v = *start("v 1*uint8", "64k").viewer;
  ASSERT_TRUE(v.addIsoContour(0, 1.0));
  ASSERT_TRUE(v.addSlicer(0, 0));
  for (int tick = 0; tick < 12; tick++) {
    v.getData();
    testing::internal::CaptureStdout();
    v.onKeyPress(v.canvas, 'S');
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Query 3/3 statistics"), std::string::npos) << printed;
    for (const QueryPtr& query : v.queries) EXPECT_FALSE(query->stop_requested) << tick;
  }
  ASSERT_TRUE(RefineAll(v));
  EXPECT_TRUE(Settle(*v.queries[0]).samples == ReadWhole(cube)) << "refined to the finest level";
}

}  // namespace
