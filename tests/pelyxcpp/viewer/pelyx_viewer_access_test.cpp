// The access chains that the viewer builds for the queries of local datasets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelyx_viewer_support.h"
#include "pelyxcpp/access/pelyx_access_disk.h"
#include "pelyxcpp/access/pelyx_access_filter.h"
#include "pelyxcpp/access/pelyx_access_lruram.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"
#include "pelyxcpp/access/pelyx_access_network.h"

using PelyxCpp::Access;
using PelyxCpp::DiskAccess;
using PelyxCpp::FilterAccess;
using PelyxCpp::LRURamAccess;
using PelyxCpp::MultiplexAccess;
using PelyxCpp::NetworkAccess;
using PelyxCpp::SmartPtr;
using PelyxCpp::StringTree;
using PelyxCpp::Viewer;

namespace {

// Tests call start() before build(), which asks the running viewer for the chain. Only cube is
// listed in the configurations; other is reached by its URL alone.
class ViewerAccess : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    // The 8 is the bitsperblock that later tests expect as the dataset's own, when an access
    // element names none.
    cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 4, 8);
    other = CreateGrid(dir, "other.idx", "v 1*uint8", 3, 4, 9);
  }
  std::string url(const std::string& header) const { return "file://" + header; }

  // The chain that the access element xml describes for the first dataset.
  SmartPtr<Access> build(const std::string& xml, std::vector<std::string>* lines = nullptr) {
    StringTree description;
    EXPECT_TRUE(description.read(xml)) << xml;
    SmartPtr<Access> built;
    // The chain is built inside the LoggedLines call so that the errors of its construction are
    // captured. Index 0 is the first dataset of the configuration.
    std::vector<std::string> logged = LoggedLines([&] { built = viewer->createAccess(description, 0); });
    if (lines) *lines = logged;
    return built;
  }

  std::string cube, other;
};

// Without an access element the viewer makes a disk access for slices and volumes alike. It
// borrows the file the volume already has open: the same dataset pointer, with ownsFile false.
TEST_F(ViewerAccess, ALocalDatasetWithoutAChainIsReadThroughItsOwnFile) {
  Viewer& v = start(Config("", {Element(url(cube))}));
  for (int dimension : {2, 3}) {
    SmartPtr<Access> access = v.createAccess(dimension, 0);
    DiskAccess* disk = dynamic_cast<DiskAccess*>(access.get());
    ASSERT_TRUE(disk) << dimension;
    EXPECT_EQ(disk->dataset, v.volumes[0]->vf);
    EXPECT_FALSE(disk->ownsFile);
    EXPECT_TRUE(disk->canRead() && disk->canWrite());
  }
  // Only index 0 exists, so the indices on either side of it give a null access; a usable
  // description does not help either, as the last check shows.
  EXPECT_FALSE(v.createAccess(3, 1));
  EXPECT_FALSE(v.createAccess(3, -1));
  StringTree disk("access");
  disk.attributes["type"] = "disk";
  EXPECT_FALSE(v.createAccess(disk, 1));
}

TEST_F(ViewerAccess, EveryLruamOfALoadIsTheOneSharedCacheWithTheFirstsSettings) {
  const std::string chain =
      "<access type=\"multiplex\"><a type=\"lruam\" available=\"1m\"/>"
      "<b type=\"lruam\" available=\"2k\" bitsperblock=\"4\"/><c type=\"disk\"/></access>";
  Viewer& v = start(Config("", {Element(url(cube), "", chain)}));
  SmartPtr<Access> built = v.createAccess(3, 0);
  MultiplexAccess* multiplex = dynamic_cast<MultiplexAccess*>(built.get());
  ASSERT_TRUE(multiplex);
  ASSERT_EQ(multiplex->providers.size(), 3u);
  EXPECT_EQ(multiplex->providers[0], v.sharedCache);
  EXPECT_EQ(multiplex->providers[1], v.sharedCache);
  EXPECT_TRUE(dynamic_cast<DiskAccess*>(multiplex->providers[2].get()));
  const LRURamAccess& cache = static_cast<const LRURamAccess&>(*v.sharedCache);
  // The first lruam names no bitsperblock and so takes the dataset's; a 4 here would mean that the
  // second one's setting had got in.
  EXPECT_EQ(cache.c_access->bitsperblock, 8) << "the dataset's own";
  // The capacity counts blocks: 2^20 bytes over blocks of 2^8 one-byte samples, 256 bytes each,
  // makes 4096.
  EXPECT_EQ(cache.getCapacity(), (1 << 20) / 256);
  // The first query of the load made it; later queries get it too.
  EXPECT_EQ(static_cast<MultiplexAccess&>(*v.queries[0]->access).providers[0], v.sharedCache);
}

// An element that cannot be built gives a null access, in some cases with one ERROR line and in
// others silently. The type is case-sensitive, so "Disk" is unknown. A multiplex leaves out a
// child it cannot build and keeps the others.
TEST_F(ViewerAccess, ChainsTakeTheDatasetsDefaultsAndBuildNothingForWhatTheyCannot) {
  start(Config("", {Element(url(cube))}));
  struct Case {
    std::string xml;
    std::string kind;   // "null", "disk", "network", "filter", "multiplex"
    std::string error;  // the ERROR line's text, empty when none
  } cases[] = {
      {"<access type=\"disk\" url=\"" + url(other) + "\"/>", "disk", ""},
      {"<access type=\"disk\" url=\"http://127.0.0.1:1/cube\"/>", "null",
       "a disk access needs a file URL, not \"http://127.0.0.1:1/cube\""},
      {"<access type=\"disk\" url=\"" + url(dir.file("missing.idx")) + "\"/>", "null", ""},
      {"<access type=\"Disk\"/>", "null", ""},
      {"<access type=\"cache\"/>", "null", ""},
      {"<access/>", "null", ""},
      {"<access type=\"network\" url=\"http://127.0.0.1:1/cube\"/>", "network", ""},
      {"<access type=\"filter\"><access type=\"disk\"/><condition from=\"0\" to=\"8\"/></access>",
       "filter", ""},
      {"<access type=\"filter\"><access type=\"lruam\"/><condition from=\"4\" to=\"4\"/></access>",
       "null", "a filter condition from 4 to 4 has step 0"},
      {"<access type=\"filter\"><condition from=\"0\" to=\"8\"/></access>", "null", ""},
      {"<access type=\"multiplex\" chmod=\"r\"><a type=\"nothing\"/><b type=\"disk\"/></access>",
       "multiplex", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    SmartPtr<Access> built = build(c.xml, &lines);
    std::string kind = "null";
    // dynamic_cast of a null pointer gives null, so an access that was not built keeps the kind
    // "null" through all four tests.
    if (dynamic_cast<DiskAccess*>(built.get())) kind = "disk";
    if (dynamic_cast<NetworkAccess*>(built.get())) kind = "network";
    if (dynamic_cast<FilterAccess*>(built.get())) kind = "filter";
    if (dynamic_cast<MultiplexAccess*>(built.get())) kind = "multiplex";
    EXPECT_EQ(kind, c.kind) << c.xml;
    const int errors = CountLines(lines, {"ACCESS ERROR"});
    EXPECT_EQ(errors, c.error.empty() ? 0 : 1) << c.xml;
    if (errors) {
      // Asking for both texts at once ties the reason to the ERROR line, so that it cannot be
      // satisfied by some other line.
      EXPECT_EQ(CountLines(lines, {"ACCESS ERROR", c.error}), errors) << c.xml;
    }
  }

  SmartPtr<Access> network = build("<access type=\"network\" url=\"http://127.0.0.1:1/cube\"/>");
  EXPECT_EQ(network->c_access->bitsperblock, 8) << "the dataset's own";
  // A pool appears only once maxConnectedSocket is given, as in the next description.
  EXPECT_FALSE(static_cast<NetworkAccess&>(*network).pool) << "one connection";
  network = build("<access type=\"network\" url=\"http://127.0.0.1:1/cube\" bitsperblock=\"\" "
                  "maxConnectedSocket=\"4\" compression=\"zip\"/>");
  // An attribute that is present but empty is not the same as a missing one: it reads as 0 and
  // does not fall back to the dataset's 8.
  EXPECT_EQ(network->c_access->bitsperblock, 0);
  EXPECT_TRUE(static_cast<NetworkAccess&>(*network).pool);
  EXPECT_EQ(static_cast<NetworkAccess&>(*network).compression, "zip");

  SmartPtr<Access> multiplex = build(cases[10].xml);
  // The index picks the multiplex row of the table, and 7 below the filter row with a valid
  // condition; a row inserted before them shifts both. One provider is left because the child of
  // type "nothing" was dropped, and chmod "r" takes away writing.
  EXPECT_EQ(static_cast<MultiplexAccess&>(*multiplex).providers.size(), 1u);
  EXPECT_FALSE(multiplex->canWrite());
  SmartPtr<Access> filter = build(cases[7].xml);
  ASSERT_EQ(static_cast<FilterAccess&>(*filter).conditions.size(), 1u);
  EXPECT_EQ(static_cast<FilterAccess&>(*filter).conditions[0].full, 8u);
}

}  // namespace
