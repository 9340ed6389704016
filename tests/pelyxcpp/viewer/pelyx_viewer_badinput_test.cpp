// The viewer given what a new user might give it: no configuration, broken files, datasets that
// cannot be read, a meta file that lists itself. It opens, empty or with what it read, logs why
// and keeps running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pelyx_viewer_support.h"

using PelyxCpp::Viewer;

namespace {

// Most tests here end in runFrames, since bad input must not only be refused but also leave a
// viewer that can go on working.
class BadInput : public ViewerTest {
 protected:
  std::string url(const std::string& header) const { return "file://" + header; }

  // Whether a logged line holds text.
  static bool logged(const std::vector<std::string>& lines, const std::string& text) {
    return CountLines(lines, {text}) > 0;
  }

  // The viewer keeps ticking and drawing.
  void runFrames() {
    // The timer event is sent by hand, with the viewer's own timer. The queries are then refined
    // to the end before the frame is drawn, so data that could not be read is met here at the
    // latest.
    for (int tick = 0; tick < 4; tick++) viewer->onTimer(viewer->timer);
    EXPECT_TRUE(refineAll());
    drawFrame();
  }
};

TEST_F(BadInput, AMissingOrBrokenConfigurationOpensAnEmptyViewer) {
  // The explicit length of 8 keeps the zero byte and what follows it; from the literal alone the
  // string would end there. The temporary stream is closed at the end of the statement, so the
  // file is complete before the viewer reads it.
  std::ofstream(dir.file("binary.config")) << std::string("\x01\x02<<<\0>>", 8);
  struct Case {
    std::string config, reason;
  } cases[] = {
      {"", "no viewer configuration"},
      {dir.file("none.config"), "no viewer configuration"},
      {"this is no XML\nat all\n", "STRINGTREE"},
      {dir.file("binary.config"), "STRINGTREE"},
      {"<viewer>\n<dataset url=\"" + url(dir.file("none.idx")) + "\"/>\n", "STRINGTREE"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = LoggedLines([&] { start(c.config); });
    // A configuration that fails to parse counts as none at all: the last case names a dataset
    // before it breaks off, and still no volume is loaded.
    EXPECT_TRUE(viewer->config.isEmpty()) << c.config;
    EXPECT_TRUE(viewer->volumes.empty());
    if (!c.reason.empty()) {
      EXPECT_TRUE(logged(lines, c.reason)) << c.config;
    }
    runFrames();
    const Frame frame = readFrame();
    // This pixel is clear of the default box and the one below is crossed by it, so together they
    // tell an empty scene that was drawn from a frame that was not drawn at all.
    EXPECT_EQ(frame.at(100, 600), kBackground) << c.config;
    EXPECT_FALSE(frame.at(512, 384) == kBackground) << "the default box's corners meet there";
  }
}

// The good dataset is loaded first, so a failed setUrl that cleared or half extended the scene
// would show in the counts. Where the reason is empty only that effect is checked, not the wording
// of the log.
TEST_F(BadInput, DatasetsThatDoNotOpenLeaveTheSceneAsItWas) {
  const std::string good = CreateGrid(dir, "good.idx", "v 1*uint8", 2, 5);
  std::ofstream(dir.file("garbage.idx")) << "(version)\nsix\n(box)\nwide\n";
  std::ofstream(dir.file("empty.idx")) << "";
  struct Case {
    std::string url, reason;
  } cases[] = {
      {url(dir.file("none.idx")), "cannot open IDX file"},
      {url(dir.file("garbage.idx")), ""},
      {url(dir.file("empty.idx")), ""},
      {url(dir.path()), ""},
      {"ftp://example.org/a.idx", ""},
  };
  Viewer& v = start(Config("", {Element(url(good))}));
  ASSERT_EQ(v.volumes.size(), 1u);
  for (const Case& c : cases) {
    std::vector<std::string> lines = LoggedLines([&] { EXPECT_FALSE(v.setUrl(c.url, true)); });
    EXPECT_EQ(v.volumes.size(), 1u) << c.url;
    EXPECT_EQ(v.queries.size(), 1u) << c.url;
    if (!c.reason.empty()) {
      EXPECT_TRUE(logged(lines, c.reason)) << c.url;
    }
  }
  runFrames();
}

TEST_F(BadInput, TruncatedBlockFilesReadWhatIsThere) {
  const std::string cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 5, 8);
  const std::string square = CreateGrid(dir, "square.idx", "v 1*uint8 bitfield", 2, 6, 8);
  int cut = 0;
  for (const std::string& data : {cube + ".data", square + ".data"})
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      // Only the block files are cut, to a third of their size; the headers stay whole, so both
      // datasets still open and the shortage is met while reading.
      std::filesystem::resize_file(entry.path(), std::filesystem::file_size(entry.path()) / 3);
      cut++;
    }
  // Guards against a test that passes because it found no block files to cut.
  ASSERT_GT(cut, 2);
  Viewer& v = start(Config("", {Element(url(cube)), Element(url(square))}));
  ASSERT_TRUE(v.setUrl(url(square), false));
  EXPECT_TRUE(v.addIsoContour(0, 1.0));
  EXPECT_EQ(v.queries.size(), 3u);
  // No sample values are expected here; what is checked is that refining finishes and a frame can
  // be drawn.
  runFrames();
}

// The good dataset is listed by both meta files and so is loaded twice, once for each, while the
// entries that lead back to a file still being read are refused. setUrl returns false because of
// those entries, although the rest did load.
TEST_F(BadInput, AMetaFileThatListsItselfLoadsTheRestOnce) {
  const std::string good = CreateGrid(dir, "good.idx", "v 1*uint8", 3, 4);
  const std::string self = dir.file("self.midx"), other = dir.file("other.midx");
  std::ofstream(self) << "<midx version=\"1\">\n  <d url=\"" << url(self) << "\"/>\n  <d url=\""
                      << url(good) << "\" field=\"v\"/>\n  <d url=\"" << url(other)
                      << "\"/>\n</midx>\n";
  // A cycle through another meta file, which also names the first by another spelling.
  std::ofstream(other) << "<midx version=\"1\">\n  <d url=\"file://" << dir.path() << "/./self.midx\"/>\n"
                       << "  <d url=\"" << url(good) << "\"/>\n</midx>\n";
  std::ofstream(dir.file("broken.midx")) << "<midx>\n<d url=";
  Viewer& v = start("");
  std::vector<std::string> lines = LoggedLines([&] { EXPECT_FALSE(v.setUrl(url(self), true)); });
  EXPECT_EQ(v.volumes.size(), 2u) << "the dataset of each meta file";
  EXPECT_TRUE(logged(lines, "Unable to load " + url(self)));
  // The "/./" in the path must not hide that this is the first file again; the log gives the URL
  // as it was spelled in the entry.
  EXPECT_TRUE(logged(lines, "Unable to load file://" + dir.path() + "/./self.midx"));
  // A name left in here would make a later load of the same file look like a cycle.
  EXPECT_TRUE(v.metaFilesBeingRead.empty());
  lines = LoggedLines([&] { v.setUrl(url(dir.file("broken.midx")), true); });
  EXPECT_TRUE(logged(lines, "Error reading meta idx file"));
  // The broken meta file adds nothing and takes nothing away from what was loaded before.
  EXPECT_EQ(v.volumes.size(), 2u);
  runFrames();
}

}  // namespace
