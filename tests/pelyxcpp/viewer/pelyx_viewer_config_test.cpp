// The viewer's configuration and the loading of datasets and meta files, on the fake binding.
#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pelyx_viewer_support.h"
#include "pelyxcpp/render/pelyx_orthocamera.h"
#include "pelyxcpp/render/pelyx_slicerender.h"
#include "pelyxcpp/render/pelyx_volumerender.h"

using PelyxCpp::Access;
using PelyxCpp::Camera;
using PelyxCpp::EventListener;
using PelyxCpp::Matrix;
using PelyxCpp::OrthoCamera;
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

// The last number given to CreateGrid is a power of two per axis: 4 makes the cube 16 samples a
// side and 5 makes the square 32, so the far corners expected below are 15 and 31.
class ViewerConfig : public ViewerTest {
 protected:
  // The base set-up runs before the two grids are written into dir, and both datasets are written
  // anew for every test of this fixture.
  void SetUp() override {
    ViewerTest::SetUp();
    cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4);
    square = CreateGrid(dir, "square.idx", "v 1*uint8", 2, 5);
  }
  // Only puts the scheme in front, so a test can compare a loaded volume's url.path with the bare
  // header path again.
  std::string url(const std::string& header) const { return "file://" + header; }

  std::string cube, square;
};

// Each row starts a viewer with attributes on the root, on the dataset's element, on both or on
// neither, and checks one member. A value on the element wins over the root's, and the default
// counts only where neither has the attribute.
TEST_F(ViewerConfig, SettingsComeFromTheElementThenTheRootThenTheDefaults) {
  // Returning double lets flags, counts and palette numbers share one table: true compares as 1
  // and false as 0. The expected values are whole numbers that a double holds exactly, so a plain
  // comparison is enough.
  typedef std::function<double(const Viewer&)> Member;
  const Member autoRefresh = [](const Viewer& v) { return v.autoRefresh; };
  const Member waitCoarse = [](const Viewer& v) { return v.waitCoarse; };
  const Member vertices = [](const Viewer& v) { return v.verticesPerRender; };
  const Member pixels = [](const Viewer& v) { return v.pixelsPerRender; };
  const Member cubes = [](const Viewer& v) { return v.marchingCubeVerticesPerRender; };
  const Member levels = [](const Viewer& v) { return v.numberOfLevels; };
  const Member palette = [](const Viewer& v) { return v.defaultPalette; };
  // The suffixes are powers of 1024: "12m" is 12 * 1024 * 1024 = 12582912 and "1k" is 1024. "3g"
  // would be 3221225472, above the int range, and ends at INT_MAX, while "inf" ends at 0. An
  // attribute that is present but empty still counts as given, so number-of-levels="" yields 0 and
  // not the default 3. The flat dataset refreshes automatically even when its element says false,
  // and "TRUE" in capitals doesn't count as true.
  struct Case {
    std::string root, element;
    bool flat;  // the two-dimensional dataset
    Member member;
    double expected;
  } cases[] = {
      {"auto-refresh=\"true\"", "auto-refresh=\"false\"", false, autoRefresh, 0},
      {"auto-refresh=\"true\"", "", false, autoRefresh, 1},
      {"", "", false, autoRefresh, 0},
      {"", "auto-refresh=\"false\"", true, autoRefresh, 1},
      {"auto-refresh=\"TRUE\"", "", false, autoRefresh, 0},
      {"", "", false, waitCoarse, 1},
      {"", "wait-coarse=\"false\"", false, waitCoarse, 0},
      {"wait-coarse=\"false\"", "wait-coarse=\"true\"", false, waitCoarse, 1},
      {"", "", false, vertices, 12582912},
      {"", "vertices-per-render=\"12m\"", false, vertices, 12582912},
      {"", "", false, cubes, 4194304},
      {"", "marching-cube-vertices-per-render=\"4m\"", false, cubes, 4194304},
      {"", "", false, pixels, 67108864},
      {"pixels-per-render=\"1k\"", "", false, pixels, 1024},
      {"", "pixels-per-render=\"3g\"", false, pixels, INT_MAX},
      {"", "vertices-per-render=\"inf\"", false, vertices, 0},
      {"", "marching-cube-vertices-per-render=\"inf\"", false, cubes, 0},
      {"", "", false, levels, 3},
      {"", "number-of-levels=\"\"", false, levels, 0},
      {"number-of-levels=\"5\"", "", false, levels, 5},
      {"", "", false, palette, 0},
      {"", "default-palette=\"hot1\"", false, palette, 7},
      {"", "default-palette=\"NoSuchPalette\"", false, palette, 0},
  };
  // The settings are read while a viewer starts, so each case needs a viewer of its own, closed
  // before the next one.
  for (const Case& c : cases) {
    const std::string header = c.flat ? square : cube;
    start(Config(c.root, {Element(url(header), c.element)}));
    // A dataset that fails to load stops the test here, so the member below is never compared for
    // a viewer without its volume.
    ASSERT_EQ(viewer->volumes.size(), 1u) << c.element;
    EXPECT_EQ(c.member(*viewer), c.expected) << "root " << c.root << ", element " << c.element;
    closeViewer();
  }
}

// The three names cover the three sources: uint8 is set on the element to an empty string, which
// stays empty and isn't replaced by "zip"; float32 comes from the root; generic is given nowhere
// and takes the default.
TEST_F(ViewerConfig, CompressionNamesDefaultToZip) {
  Viewer& v = start(Config("compression-float32=\"raw\"",
                           {Element(url(cube), "compression-uint8=\"\"")}));
  EXPECT_EQ(v.compressionUint8, "");
  EXPECT_EQ(v.compressionFloat32, "raw");
  EXPECT_EQ(v.compressionGeneric, "zip");
  // The names must also reach the query that loading creates, not just the viewer's own members.
  EXPECT_EQ(v.queries[0]->compression_float32, "raw");
  EXPECT_EQ(v.queries[0]->compression_generic, "zip");
}

// The order matters when several elements fit the same text. Here the first element's alias equals
// the second element's url, so both match url(other), and the alias wins with tag "a".
TEST_F(ViewerConfig, FindsAnElementByAliasThenUrlThenNormalisedUrl) {
  const std::string other = CreateGrid(dir, "other.idx", "v 1*uint8", 3, 4);
  Viewer& v = start(Config("", {
                                   Element(url(cube), "alias=\"" + url(other) + "\" tag=\"a\""),
                                   Element(url(other), "tag=\"b\""),
                                   Element("http://example.org/x", "tag=\"c\""),
                                   Element(url(square), "alias=\"flat\" tag=\"d\""),
                               }));
  // The address with the port 10000 written out matches the element that leaves it out, because
  // the url is also compared in its normalised form. The last row fits no element and expects an
  // empty tree.
  struct Case {
    std::string url, tag;
  } cases[] = {
      {url(other), "a"},
      {"flat", "d"},
      {url(square), "d"},
      {"http://example.org:10000/x", "c"},
      {"http://example.org/x", "c"},
      {"file://" + dir.file("none.idx"), ""},
  };
  for (const Case& c : cases) {
    const StringTree found = v.findConfig(c.url);
    EXPECT_EQ(found.getAttribute("tag"), c.tag) << c.url;
    // An empty tag stands for "not found" in the table, so the tree has to be empty in exactly
    // those cases.
    EXPECT_EQ(found.isEmpty(), c.tag.empty()) << c.url;
  }
  // Loading by the alias opens the aliased element's dataset.
  v.setUrl(url(other), true);
  ASSERT_EQ(v.volumes.size(), 1u);
  // The path is the cube's although the url asked for names the other grid: the element found by
  // its alias decides which dataset is opened.
  EXPECT_EQ(v.volumes[0]->url.path, cube);
}

// loadConfig takes either the text itself or the name of a file holding it. Both forms must give
// the same configuration, and a source that can't be read or parsed must leave the old one as it
// was.
TEST_F(ViewerConfig, LoadsTheConfigurationFromTextOrFileAndListsItsUrls) {
  Viewer& v = start("");
  EXPECT_TRUE(v.config.isEmpty());
  const std::string text =
      Config("number-of-levels=\"2\"",
             {Element("http://example.org/a"), Element("http://example.org/b", "alias=\"bee\"")});
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before loadConfig reads it.
  std::ofstream(dir.file("viewer.config")) << text;
  struct Case {
    std::string source;
    bool loads;
  } cases[] = {
      {text, true},
      {dir.file("viewer.config"), true},
      {dir.file("missing.config"), false},
      {"<broken\n", false},
      {"\n", false},
  };
  for (const Case& c : cases) {
    FakeGui::calls.clear();
    // A marker tree: after a failed load its name must still be there, which shows that the
    // configuration is replaced only once the new one has been read.
    v.config = StringTree("before");
    EXPECT_EQ(v.loadConfig(c.source), c.loads) << c.source;
    if (!c.loads) {
      EXPECT_EQ(v.config.name, "before") << c.source;
      continue;
    }
    ASSERT_EQ(v.config.children.size(), 2u);
    EXPECT_EQ(v.config.getAttribute("number-of-levels"), "2");
    // The configuration keeps the normalised url; the list shows it as written.
    EXPECT_EQ(v.config.children[0].getAttribute("url"), "http://example.org:10000/a");
    // An element with an alias is listed by that alias, one without by its url. The whole list of
    // calls is compared, so nothing else may reach the window during the load.
    const std::vector<std::string> listed = {"window.addPreferiteUrl(http://example.org/a)",
                                             "window.addPreferiteUrl(bee)"};
    EXPECT_EQ(FakeGui::calls, listed) << c.source;
  }
}

// Checks the order of the start: the canvas becomes the central widget, then the first element's
// dataset is shown, and only then does the timer run, so the first tick already finds a scene.
TEST_F(ViewerConfig, TheConstructorLoadsTheFirstElementAndStartsTheTimer) {
  start(Config("", {Element(url(square), "alias=\"flat\""), Element(url(cube))}), false);
  ASSERT_EQ(viewer->volumes.size(), 1u);
  EXPECT_EQ(viewer->volumes[0]->name, "flat");
  EXPECT_EQ(viewer->volumes[0]->url.path, square);
  const std::vector<std::string>& calls = FakeGui::calls;
  // Gives the index of the first such call, or the number of calls if it was never made. The chain
  // of comparisons below therefore also fails when one of the three is missing, since the last one
  // has to lie below calls.size().
  auto at = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  const auto central = at("window.setCentralWidget(" + FakeGui::pointerText(viewer->canvas) + ")");
  const auto shown = at("window.setUrl(flat)");
  const auto started = at("timer.start(16)");
  EXPECT_LT(central, shown);
  EXPECT_LT(shown, started);
  EXPECT_LT(started, (long)calls.size());
  // The cast gives the address of the EventListener part of the viewer, which is what the timer
  // stores and which need not equal the address of the viewer itself.
  EXPECT_EQ(viewer->timer->listener, static_cast<EventListener*>(viewer.get()));
  EXPECT_EQ(viewer->canvas->listener, static_cast<EventListener*>(viewer.get()));
}

// The dataset's dimension alone picks the camera and the kind of query. The element asks for no
// automatic refresh, yet autoRefresh ends up true, as in the table of settings above.
TEST_F(ViewerConfig, ATwoDimensionalDatasetGetsTheOrthoCameraAndASliceAcrossZ) {
  Viewer& v = start(Config("", {Element(url(square), "auto-refresh=\"false\"",
                                        "<pip/><ruler enabled=\"false\"/>")}));
  EXPECT_EQ(v.camera->type, Camera::Ortho);
  ASSERT_EQ(v.queries.size(), 1u);
  const PelyxCpp::Query& slice = *v.queries[0];
  EXPECT_EQ(slice.params.type, QueryParams::SliceType);
  // The pointer cast gives null for any other kind of render, so this checks the actual type of
  // the object.
  EXPECT_TRUE(dynamic_cast<SliceRender*>(slice.render.get()));
  // The unit square lies in the dataset's x-y plane.
  const Point far = slice.params.position * Point(1, 1, 0);
  EXPECT_EQ(far.x, 31);
  EXPECT_EQ(far.y, 31);
  EXPECT_TRUE(v.autoRefresh);
  EXPECT_TRUE(v.pipEnabled && v.pipConfigured);
  // Being configured and being enabled are separate: a ruler element with enabled="false" is
  // remembered as configured but isn't shown.
  EXPECT_TRUE(v.rulerConfigured);
  EXPECT_FALSE(v.rulerEnabled);
  EXPECT_EQ(v.pipTwins.size(), 1u);
}

// The same pip and ruler elements that take effect for the flat dataset are ignored here: neither
// is even marked as configured, and no twin query is made.
TEST_F(ViewerConfig, AThreeDimensionalDatasetGetsTheLookAtCameraAndAWholeVolumeRender) {
  Viewer& v = start(Config("", {Element(url(cube), "", "<pip/><ruler/>")}));
  EXPECT_EQ(v.camera->type, Camera::LookAt);
  ASSERT_EQ(v.queries.size(), 1u);
  const PelyxCpp::Query& box = *v.queries[0];
  EXPECT_EQ(box.params.type, QueryParams::BoxType);
  EXPECT_TRUE(dynamic_cast<VolumeRender*>(box.render.get()));
  const Point far = box.params.position * Point(1, 1, 1);
  EXPECT_EQ(far.x, 15);
  EXPECT_EQ(far.z, 15);
  EXPECT_FALSE(v.pipEnabled || v.pipConfigured || v.rulerEnabled || v.rulerConfigured);
  EXPECT_TRUE(v.pipTwins.empty());
  EXPECT_FALSE(v.autoRefresh);
}

// The second argument of setUrl decides between appending (false) and replacing (true). Appending
// keeps the camera object and adds to volumes, queries and bounds; replacing starts all of them
// afresh.
TEST_F(ViewerConfig, AppendingKeepsTheCameraUnitesTheBoundsAndStartsANewCache) {
  // The header alone is enough here, since no samples are compared and the bounds follow from the
  // dataset's box.
  const std::string far = WriteHeader(dir, "far.idx", "v 1*uint8", 3, 5);
  const std::string chain =
      "<access type=\"multiplex\"><a type=\"lruam\"/><a type=\"disk\"/></access>";
  Viewer& v = start(Config("", {Element(url(cube), "", chain), Element(url(far), "", chain)}));
  const SmartPtr<Camera> camera = v.camera;
  // Holding the old cache, like the old camera above, keeps the object alive, so a new one can't
  // get the same address and the comparisons below really tell the two apart.
  const SmartPtr<Access> firstCache = v.sharedCache;
  ASSERT_TRUE(firstCache);
  ASSERT_TRUE(v.setUrl(url(far), false));
  EXPECT_EQ(v.camera, camera);
  EXPECT_EQ(v.volumes.size(), 2u);
  EXPECT_EQ(v.queries.size(), 2u);
  EXPECT_EQ(v.bounds.p1.x, 0);
  // The union of 0 to 15 from the cube and 0 to 31 from the larger grid.
  EXPECT_EQ(v.bounds.p2.x, 31);
  EXPECT_EQ(v.bounds.p2.z, 31);
  EXPECT_TRUE(v.sharedCache);
  EXPECT_NE(v.sharedCache, firstCache);

  // Replacing the scene gives a new camera and the dataset's own box.
  ASSERT_TRUE(v.setUrl(url(cube), true));
  EXPECT_NE(v.camera, camera);
  EXPECT_EQ(v.volumes.size(), 1u);
  EXPECT_EQ(v.queries.size(), 1u);
  EXPECT_EQ(v.bounds.p2.x, 15);
}

// Mirroring an axis is expressed by swapping the bounds of the orthographic camera: left lies
// above right for x, bottom above top for y. Each load makes a new camera, so the swap has to be
// applied again and not just once.
TEST_F(ViewerConfig, MirrorXyMirrorsTheCameraAtEveryLoad) {
  Viewer& v = start(Config("", {Element(url(square), "mirror=\"xy\"")}));
  for (int load = 0; load < 2; load++) {
    // Fetched anew in each round, because the replacing load at the end of the round gives the
    // viewer another camera and the old reference must not be used again.
    const OrthoCamera& camera = static_cast<const OrthoCamera&>(*v.camera);
    EXPECT_GT(camera.left, camera.right) << load;
    EXPECT_GT(camera.bottom, camera.top) << load;
    v.setUrl(url(square), true);
  }
  Viewer& plain = start(Config("", {Element(url(square), "mirror=\"y\"")}));
  const OrthoCamera& camera = static_cast<const OrthoCamera&>(*plain.camera);
  EXPECT_LT(camera.left, camera.right);
  EXPECT_GT(camera.bottom, camera.top);
}

// Four entries, of which the missing file is skipped with a message while the others still load,
// leaving three volumes. The extension in capitals is recognised too.
TEST_F(ViewerConfig, AMetaFileLoadsItsDatasetsWithFieldPaletteAndTransform) {
  const std::string two = CreateGrid(dir, "two.idx", "a 1*uint8 + b 1*float32", 3, 4);
  // A transform is 16 numbers, row by row, so the 5 in fourth place is the shift along x, mat[3].
  // The second entry's transform has only 11 numbers and the last one ends in nan; both are
  // ignored as a whole, without taking over the valid part.
  std::ofstream(dir.file("scene.MIDX"))
      << "<midx version=\"2\">\n"
      << "  <d url=\"" << url(cube) << "\" palette=\"Hot1\" field=\"v\""
      << " transform=\"1 0 0 5 0 1 0 0 0 0 1 0 0 0 0 1\"/>\n"
      << "  <d url=\"" << url(two) << "\" palette=\"Lut16\" field=\"b\""
      << " transform=\"2 0 0 0 0 2 0 0 0 0 2\"/>\n"
      << "  <d url=\"" << url(dir.file("missing.idx")) << "\"/>\n"
      << "  <d url=\"" << url(two) << "\" field=\"nothing\" transform=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 nan\"/>\n"
      << "</midx>\n";
  Viewer& v = start("");
  std::vector<std::string> lines = LoggedLines([&] { v.setUrl(url(dir.file("scene.MIDX")), true); });
  ASSERT_EQ(v.volumes.size(), 3u);
  ASSERT_EQ(v.queries.size(), 3u);
  EXPECT_EQ(v.volumes[0]->global_transform.mat[3], 5);
  EXPECT_EQ(v.volumes[1]->global_transform.mat[0], 1) << "15 numbers keep the identity";
  EXPECT_EQ(v.volumes[2]->global_transform.mat[15], 1) << "a non-finite one keeps the identity";
  // The three queries have different fields: v, b, and a for the entry whose field "nothing"
  // doesn't exist, which falls back to the dataset's own field. The name can therefore serve as
  // the key, whatever order the queries are in.
  std::map<std::string, const PelyxCpp::Query*> byField;
  for (const QueryPtr& q : v.queries) byField[q->params.field] = q.get();
  ASSERT_TRUE(byField.count("b"));
  EXPECT_EQ(byField["b"]->render->palette.type, 13);
  EXPECT_EQ(byField["v"]->render->palette.type, 7);
  EXPECT_EQ(byField["a"]->render->palette.type, 1) << "a palette without a name keeps its own";
  auto logged = [&](const std::string& text) { return CountLines(lines, {text}) > 0; };
  EXPECT_TRUE(logged("Viewer  INFO Reading version 2 meta idx..."));
  EXPECT_TRUE(logged("Unable to load " + url(dir.file("missing.idx"))));
  EXPECT_TRUE(logged("error invalid field (nothing) specified for " + url(two)));
  // The boxes enter bounds before their transforms, united with the constructor's box.
  EXPECT_EQ(v.bounds.p1.x, -1);
  // The cube's box ends at 15. Had its shift by 5 been applied first, the bounds would reach 20.
  EXPECT_EQ(v.bounds.p2.x, 15);
}

// The url is refused for not being a file, and this happens before anything is released: although
// the load asks to replace the scene, the dataset already open stays.
TEST_F(ViewerConfig, AMetaFileOfADataServerLoadsNothing) {
  Viewer& v = start(Config("", {Element(url(square))}));
  const std::vector<std::string> lines =
      LoggedLines([&] { EXPECT_FALSE(v.setUrl("http://127.0.0.1:1/scene.midx", true)); });
  EXPECT_EQ(v.volumes.size(), 1u);
  EXPECT_EQ(CountLines(lines, {"Viewer   ERR Meta idx currently supports only file URLs"}), 1);
}

// Stands in for the user's choice by setting the path the fake window returns. A drive path gets
// its backslashes turned and a leading slash, hence three slashes after "file:". An empty path
// means nothing was chosen.
TEST_F(ViewerConfig, OpenLoadsTheChosenFileWithForwardSlashes) {
  Viewer& v = start("");
  FakeWindowPeer* window = static_cast<FakeWindowPeer*>(v.peer);
  struct Case {
    std::string chosen, shown;
    // What open returns. The first path isn't created by this test and still expects true.
    bool opened;
  } cases[] = {
      {"C:\\data\\a.idx", "file:///C:/data/a.idx", true},
      {square, url(square), true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    window->openPath = c.chosen;
    FakeGui::calls.clear();
    EXPECT_EQ(v.open(true), c.opened) << c.chosen;
    ASSERT_FALSE(FakeGui::calls.empty());
    EXPECT_EQ(FakeGui::calls[0], "window.showFileChooser(Choose a file to open..., *.idx;*.midx;*.xml)");
    if (c.opened) {
      EXPECT_EQ(FakeGui::calls[1], "window.setUrl(" + c.shown + ")") << c.chosen;
    }
  }
  // The volume is the square's from the second case; the third, with no file chosen, must not have
  // released it.
  EXPECT_EQ(v.volumes.size(), 1u);
}

}  // namespace
