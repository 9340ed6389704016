// The viewer's frame loop with real queries of datasets on disk: restarts, refinements, the
// operations that add and change queries, the pip view, and the frames drawn into the GL
// fixture.
#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pelyx_viewer_support.h"
#include "pelyxcpp/render/pelyx_isorender.h"
#include "pelyxcpp/render/pelyx_slicerender.h"
#include "pelyxcpp/render/pelyx_volumerender.h"

using PelyxCpp::Access;
using PelyxCpp::Camera;
using PelyxCpp::EventListener;
using PelyxCpp::IsoRender;
using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::QueryParams;
using PelyxCpp::SliceRender;
using PelyxCpp::SmartPtr;
using PelyxCpp::StringTree;
using PelyxCpp::Viewer;
using PelyxCpp::Viewport;
using PelyxCpp::Volume;
using PelyxCpp::VolumeRender;
typedef PelyxCpp::SmartPtr<PelyxCpp::Query> QueryPtr;

namespace {

// Runs queries on real files, whose work finishes in the background, so tests wait for a query to
// be idle before they look at what it published.
class FrameLoop : public ViewerTest {
 protected:
  std::string url(const std::string& header) const { return "file://" + header; }

  // The version pair the query published last, once it is idle.
  static std::pair<int, int> versionOf(PelyxCpp::Query& query) {
    const Result published = Settle(query);
    return {published.number, published.deltah};
  }
};

// In this table the first deltah is three times the number of levels for a box and 3 less for a
// slice: with 3 levels, 9 and 6. Products beyond the int range end at INT_MAX or INT_MIN and don't
// wrap round.
TEST_F(FrameLoop, TheFirstRunStartsLevelsTimesTheDimensionBelowTheFinest) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 6);
  struct Case {
    int levels;
    bool slice;
    int deltah;
  } cases[] = {{3, false, 9},          {3, true, 6},
               {1, false, 3},          {1, true, 0},
               {2, false, 6},          {0, true, -3},
               {2000000000, false, INT_MAX}, {-2000000000, true, INT_MIN}};
  for (const Case& c : cases) {
    Viewer& v = start(Config("", {Element(url(cube), "number-of-levels=\"" +
                                                         std::to_string(c.levels) + "\"")}));
    if (c.slice) {
      // Loading the cube makes a volume render, so the slice cases remove it first to have the
      // slicer as the only query.
      v.selectAll();
      ASSERT_TRUE(v.eraseCurrentSelection());
      ASSERT_TRUE(v.addSlicer(2, 0));
    }
    ASSERT_EQ(v.queries.size(), 1u);
    PelyxCpp::Query& query = *v.queries[0];
    // A single tick, so that params.deltah still holds the starting value and no refinement has
    // lowered it.
    v.getData();
    EXPECT_EQ(query.params.deltah, c.deltah) << c.levels << (c.slice ? " slice" : " box");
    // A negative deltah requests nothing.
    const std::pair<int, int> published = c.deltah >= 0 ? std::make_pair(1, c.deltah) : std::make_pair(0, 0);
    EXPECT_EQ(versionOf(query), published) << c.levels;
  }
}

// Three levels on a box start at 9 and go down by 3, giving four versions. The last two of the six
// ticks show that a finished query publishes nothing more.
TEST_F(FrameLoop, EachLaterTickPublishesOneRefinementUntilDone) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 6);
  Viewer& v = start(Config("", {Element(url(cube))}));
  PelyxCpp::Query& query = *v.queries[0];
  std::vector<int> published;
  for (int tick = 0; tick < 6; tick++) {
    v.redisplayRequested = false;
    v.getData();
    // Waits for the query in every round, otherwise the next tick could find it still running and
    // the number of steps would depend on timing.
    const std::pair<int, int> version = versionOf(query);
    // A refinement continues the same run, so the number must not rise.
    EXPECT_EQ(version.first, 1);
    if (published.empty() || published.back() != version.second) {
      published.push_back(version.second);
      // The flag was cleared before the tick, so the tick that leads to a new version has itself
      // asked for the redraw.
      EXPECT_TRUE(v.redisplayRequested) << tick;
    }
  }
  EXPECT_EQ(published, std::vector<int>({9, 6, 3, 0}));
  EXPECT_TRUE(query.done);
  v.redisplayRequested = false;
  v.getData();
  EXPECT_FALSE(v.redisplayRequested) << "a done query asks for nothing";
}

// The run number of every query is noted before and after. Only the selected ones may go up by
// one; the others keep their finished data.
TEST_F(FrameLoop, RefreshRestartsOnlyTheSelectedQueries) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  for (int i = 0; i < 4; i++) ASSERT_TRUE(v.addIsoContour(0, 0.5));
  ASSERT_EQ(v.queries.size(), 5u);
  ASSERT_TRUE(refineAll());
  std::vector<int> before;
  for (const QueryPtr& q : v.queries) before.push_back(versionOf(*q).first);
  v.selection.insert(v.queries[1]);
  v.selection.insert(v.queries[3]);
  EXPECT_TRUE(v.refreshData());
  v.getData();
  // The condition adds 1 for the two selected indices and 0 for the rest.
  for (size_t i = 0; i < v.queries.size(); i++)
    EXPECT_EQ(versionOf(*v.queries[i]).first, before[i] + (i == 1 || i == 3)) << i;

  // With none selected, every query restarts.
  v.selectNone();
  EXPECT_TRUE(v.refreshData());
  for (const QueryPtr& q : v.queries) EXPECT_TRUE(q->params.changed);
}

// Renders that blend need what lies behind them drawn first, so new queries go in front of the
// volume renders and not at the end of the list. Within each group the order of adding is kept.
TEST_F(FrameLoop, VolumeRendersAreDrawnAfterTheOthers) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  const QueryPtr volume1 = v.queries[0];
  const QueryPtr iso = v.addIsoContour(0, 0.5);
  const QueryPtr volume2 = v.addVolumeRender(0, 0.5);
  const QueryPtr slice = v.addSlicer(7, 0);
  ASSERT_TRUE(iso && volume2 && slice);
  EXPECT_EQ(v.queries, std::vector<QueryPtr>({iso, slice, volume1, volume2}));
  // Axis 7 is clamped to 2, a slice across z.
  EXPECT_EQ((slice->params.position * Point(1, 1, 0)).x, 15);
  // Only one dataset is loaded, so the indices 1 and -1 name none. Both calls give an empty
  // pointer and leave the list as it is.
  EXPECT_FALSE(v.addVolumeRender(1, 1.0));
  EXPECT_FALSE(v.addSlicer(0, -1));
  EXPECT_EQ(v.queries.size(), 4u);
  const QueryPtr joinTree = v.addJoinTree(0);
  ASSERT_TRUE(joinTree);
  EXPECT_FALSE(joinTree->render);
  // A query without a render is sorted like the solid ones: after the slice, before both volume
  // renders.
  EXPECT_EQ(v.queries[2], joinTree);
}

// The size is cut to whole pixels, 0.2 * 1024 = 204.8 to 204 and 0.2 * 768 = 153.6 to 153. The
// right and top positions follow from it: 1024 - 10 - 204 = 810 and 768 - 10 - 153 = 605.
TEST_F(FrameLoop, ThePipViewLiesTenPixelsFromItsCorner) {
  const std::string square = CreateGrid(dir, "square.idx", "v 1*uint8", 2, 5);
  struct Case {
    std::string position;
    int x, y;
  } cases[] = {{"top right", 810, 605}, {"bottom left", 10, 10}, {"top left", 10, 605}};
  for (const Case& c : cases) {
    Viewer& v = start(Config("", {Element(url(square), "",
                                          "<pip dimension=\"0.2\" zoom=\"0.5\" position=\"" +
                                              c.position + "\"/>")}));
    ASSERT_TRUE(v.pipEnabled);
    ASSERT_EQ(v.pipTwins.size(), 1u);
    // The pip frustum is derived from the main camera in this call, so it is read only afterwards.
    v.getData();
    const Viewport& pip = v.pipFrustum.viewport;
    EXPECT_EQ(pip.x, c.x) << c.position;
    EXPECT_EQ(pip.y, c.y) << c.position;
    EXPECT_EQ(pip.width, 204);
    EXPECT_EQ(pip.height, 153);
    // The zoom scales the main camera's projection, so 0.5 shows the scene at half its relative
    // size.
    EXPECT_EQ(v.pipFrustum.projection.mat[0], 0.5 * v.camera->frustum.projection.mat[0]);
    // The twin runs the query's request with the pip view.
    PelyxCpp::Query& twin = *v.pipTwins.begin()->second;
    PelyxCpp::Query& query = *v.queries[0];
    const Result published = Settle(twin);
    EXPECT_EQ(published.number, 1);
    EXPECT_EQ(twin.params.viewport.x, c.x);
    EXPECT_EQ(twin.params.deltah, query.params.deltah);
    EXPECT_EQ(twin.params.type, QueryParams::SliceType);
    EXPECT_TRUE(dynamic_cast<SliceRender*>(twin.render.get()));
  }
}

// Each operation is checked for two things: the value arrives at its target, and only that target
// is marked as changed, which makes it run again. Refused arguments must not mark anything.
TEST_F(FrameLoop, ListOperationsRestartTheirTargetsWithTheNewRequest) {
  const std::string two = CreateGrid(dir, "two.idx", "a 1*uint8 + b 1*float32", 3, 4);
  Viewer& v = start(Config("", {Element(url(two))}));
  const QueryPtr volume = v.queries[0];
  const QueryPtr iso = v.addIsoContour(0, 1.0);
  ASSERT_TRUE(refineAll());
  drawFrame();
  v.selection.insert(iso);
  v.setThreshold(40);
  EXPECT_EQ(static_cast<IsoRender&>(*iso->render).isovalue, 40);
  v.selection.clear();

  // Palette numbers run from 1 to 13, so 0 and 14 are the nearest ones refused. An empty list of
  // targets is refused as well.
  EXPECT_FALSE(v.changePalette({volume}, 0));
  EXPECT_FALSE(v.changePalette({volume}, 14));
  EXPECT_FALSE(v.changePalette({}, 3));
  EXPECT_FALSE(volume->params.changed);
  EXPECT_TRUE(v.changePalette({volume}, 13));
  EXPECT_EQ(volume->render->palette.type, 13);
  EXPECT_TRUE(volume->params.changed);
  EXPECT_FALSE(iso->params.changed);

  EXPECT_FALSE(v.changeField({iso}, nullptr));
  EXPECT_TRUE(v.changeField({iso}, PelyxGetFieldByName(volume->volume->vf, "b")));
  ASSERT_TRUE(refineAll());
  EXPECT_EQ(iso->params.field, "b");
  {
    // The data is shared with the thread that runs the query, so it is read under its mutex even
    // though the query is done.
    std::lock_guard<std::mutex> lock(iso->data->mutex);
    EXPECT_EQ(iso->data->dtype, 0x10020);
  }

  EXPECT_TRUE(v.setProgression(0));
  EXPECT_EQ(v.numberOfLevels, 0);
  // One step for the finest level is left when there are no coarser ones, just as three levels
  // give the four versions of the refinement test above.
  EXPECT_EQ(iso->params.nprogression, 1);

  EXPECT_TRUE(v.prevTimestep());
  EXPECT_TRUE(v.prevTimestep());
  EXPECT_TRUE(v.nextTimestep());
  // Two steps back and one forward from 0. The time isn't held at 0 on the way down, otherwise the
  // result would be 1.
  EXPECT_EQ(iso->params.time, -1.0f);
  EXPECT_TRUE(iso->params.changed && volume->params.changed);
}

// The slider's range of 0 to 255 is that of the byte field a, so the samples have to be loaded
// before the surface is selected.
TEST_F(FrameLoop, ASelectedIsoSurfaceGetsTheThresholdSliderOfItsSamples) {
  const std::string two = CreateGrid(dir, "two.idx", "a 1*uint8 + b 1*float32", 3, 4);
  Viewer& v = start(Config("", {Element(url(two))}));
  const QueryPtr iso = v.addIsoContour(0, 1.0);
  ASSERT_TRUE(refineAll());
  drawFrame();
  FakeGui::calls.clear();
  v.selection.insert(iso);
  // The set was changed directly, which tells nobody, so the handler is called by hand.
  v.onSelectionChanged();
  const std::vector<std::string> bytes = {
      "window.showThresholdSlider(0)", "window.showPersistenceSlider(0)",
      "window.enableThresholdSlider(1, 0, 255, 1, 127)", "window.populateMenu()"};
  EXPECT_EQ(FakeGui::calls, bytes);
  // The manipulator works on the viewer's own matrix and not on the query, with a unit box as its
  // shape.
  EXPECT_EQ(v.manipulator.object, &v.manipulatorMatrix);
  EXPECT_EQ(v.manipulator.box.p2.z, 1);

  EXPECT_TRUE(v.eraseCurrentSelection());
  EXPECT_EQ(v.queries.size(), 1u);
  EXPECT_TRUE(v.selection.empty());
  EXPECT_FALSE(v.eraseCurrentSelection());
}

// A join tree has no render, so the release must cope with a null one. The debug frustum belongs
// to the scene and goes with it.
TEST_F(FrameLoop, ResetReleasesEveryQueryAlsoOneWithoutARender) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {Element(url(cube))}));
  ASSERT_TRUE(v.addJoinTree(0));
  ASSERT_TRUE(v.enableDebugFrustum());
  EXPECT_FALSE(v.enableDebugFrustum());
  v.reset();
  EXPECT_TRUE(v.queries.empty());
  EXPECT_TRUE(v.volumes.empty());
  EXPECT_EQ(v.debugFrustum, nullptr);
  EXPECT_FALSE(v.disableDebugFrustum());
  // Loading again replaces the scene; no query of the released dataset is left to run.
  ASSERT_TRUE(v.setUrl(url(cube), false));
  ASSERT_TRUE(v.addJoinTree(0));
  ASSERT_TRUE(v.setUrl(url(cube), true));
  EXPECT_EQ(v.queries.size(), 1u);
  EXPECT_TRUE(refineAll());
}

// ---------------------------------------------------------------- against independent reads

class Independent : public FrameLoop {
 protected:
  // The samples the first query published once it and every other query are done.
  std::string refinedSamples() {
    EXPECT_TRUE(refineAll());
    return viewer->queries.empty() ? "<no query>" : Settle(*viewer->queries[0]).samples;
  }
};

// The expected samples are read apart from the viewer, so an error in its frame loop or cache
// can't appear on both sides. Each dataset is read with and without an access chain.
TEST_F(Independent, ASliceAndABoxPublishWhatTheDatasetHoldsAtItsFinestLevel) {
  const std::string square = CreateGrid(dir, "square.idx", "v 1*uint8", 2, 8);
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 6, 12);
  const std::string chain =
      "<access type=\"multiplex\"><c type=\"lruam\" available=\"1m\"/><d type=\"disk\"/></access>";
  struct Case {
    std::string header, children;
  } cases[] = {{square, ""}, {cube, ""}, {square, chain}, {cube, chain}};
  for (const Case& c : cases) {
    start(Config("", {Element(url(c.header), "", c.children)}));
    const std::string expected = ReadWhole(c.header);
    ASSERT_FALSE(expected.empty());
    // Compared as a condition, since printing the strings on failure would put up to 262144 raw
    // bytes, 64 cubed, into the output.
    EXPECT_TRUE(refinedSamples() == expected) << c.header << " " << c.children;
    // The shared cache exists exactly when the element describes an access chain.
    EXPECT_EQ(viewer->sharedCache != nullptr, !c.children.empty());
  }
}

// Both grids have the same extent but samples of 1 and 4 bytes, so blocks of one taken for the
// other's would give wrong contents. The slicer is added to the first dataset after the second has
// brought in a new cache.
TEST_F(Independent, AnEarlierDatasetsLaterQueryReadsItsOwnBlocksThroughTheNewCache) {
  const std::string bytes = CreateGrid(dir, "bytes.idx", "v 1*uint8", 2, 6);
  const std::string floats = CreateGrid(dir, "floats.idx", "v 1*float32", 2, 6);
  const std::string chain =
      "<access type=\"multiplex\"><c type=\"lruam\"/><d type=\"disk\"/></access>";
  Viewer& v = start(Config("", {Element(url(bytes), "", chain), Element(url(floats), "", chain)}));
  ASSERT_TRUE(v.setUrl(url(floats), false));
  ASSERT_TRUE(refineAll());
  const SmartPtr<Access> cache = v.sharedCache;
  const QueryPtr slice = v.addSlicer(2, 0);
  ASSERT_TRUE(slice);
  // Adding a query must go on using the current cache; only loading a dataset starts a new one.
  EXPECT_EQ(v.sharedCache, cache);
  ASSERT_TRUE(refineAll());
  EXPECT_TRUE(Settle(*slice).samples == ReadWhole(bytes));
  EXPECT_TRUE(Settle(*v.queries[1]).samples == ReadWhole(floats));
}

// The viewer is started without its canvas being initialised. Ticks must then go on reading data
// but draw nothing, and the request for a redraw must survive until the context is there.
TEST_F(Independent, TicksBeforeTheContextExistsDrawNothingAndTheFirstFrameShowsTheData) {
  const std::string header = CreateQuadrants(dir, "rgb.idx");
  struct Case {
    std::string mirror;
    bool whiteAtBottom;
  } cases[] = {{"", false}, {"y", true}};
  for (const Case& c : cases) {
    Viewer& v = start(Config("", {Element(url(header), "mirror=\"" + c.mirror + "\"")}), false);
    FakeGui::calls.clear();
    for (int tick = 0; tick < 8; tick++) {
      v.onTimer(v.timer);
      // Lets each step finish before the next tick, so eight ticks are enough to complete the
      // query on any machine.
      v.queries[0]->status.wait(PelyxCpp::QueryStatus::Idle, "Test");
    }
    EXPECT_TRUE(v.queries[0]->done) << "the data is read in the meantime";
    EXPECT_EQ(std::count(FakeGui::calls.begin(), FakeGui::calls.end(), "canvas.swapBuffers()"), 0);
    // Had the early ticks cleared the request, the first tick with a context would have nothing to
    // draw.
    EXPECT_TRUE(v.redisplayRequested);
    v.onInitialize(v.canvas);
    v.onTimer(v.timer);
    EXPECT_EQ(std::count(FakeGui::calls.begin(), FakeGui::calls.end(), "canvas.swapBuffers()"), 1);
    const Frame frame = readFrame();
    // The dataset fills the canvas's height, centred: 768 pixels for 64 samples.
    const int left = 512 - 384, bottom = 0, side = 768;
    // The rows of the quadrants' centres of the dataset's bottom and top halves.
    const int dataBottom = bottom + (c.whiteAtBottom ? 3 * side / 4 : side / 4);
    const int dataTop = bottom + (c.whiteAtBottom ? side / 4 : 3 * side / 4);
    const Rgba red = frame.at(left + side / 4, dataBottom);
    const Rgba green = frame.at(left + 3 * side / 4, dataBottom);
    const Rgba blue = frame.at(left + side / 4, dataTop);
    const Rgba white = frame.at(left + 3 * side / 4, dataTop);
    EXPECT_TRUE(Near(red, 255, 0, 0)) << red << c.mirror;
    EXPECT_TRUE(Near(green, 0, 255, 0)) << green << c.mirror;
    EXPECT_TRUE(Near(blue, 0, 0, 255)) << blue << c.mirror;
    EXPECT_TRUE(Near(white, 255, 255, 255)) << white << c.mirror;
    // Twenty pixels to the left and right of the dataset, where only the background may be seen.
    for (const Rgba& around : {frame.at(left - 20, 384), frame.at(left + side + 20, 384)})
      EXPECT_TRUE(Near(around, 158, 183, 224)) << around;
  }
}

}  // namespace
