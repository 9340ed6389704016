// The viewer on datasets of a data server on loopback (the server runner in a process of its
// own): their access chains, their reads through a network chain and without one, and a server
// that stops.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pelyx_server_process.h"
#include "pelyx_viewer_support.h"
#include "pelyxcpp/access/pelyx_access_multiplex.h"
#include "pelyxcpp/access/pelyx_access_network.h"

using PelyxCpp::Access;
using PelyxCpp::MultiplexAccess;
using PelyxCpp::NetworkAccess;
using PelyxCpp::SmartPtr;
using PelyxCpp::Viewer;

namespace {

// Each test gets its own server process for a 128 x 128 and a 32 x 32 x 32 grid. The local header
// paths stay in square and cube, so a test can compare what arrived over HTTP with what ReadWhole
// takes from disk.
class RemoteViewer : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    square = CreateGrid(dir, "square.idx", "v 1*uint8", 2, 7);
    cube = CreateGrid(dir, "cube.idx", "v 1*uint8", 3, 5);
    server.reset(new ServerProcess("<c port=\"PORT\" nthreads=\"4\"><d name=\"square\" url=\"" +
                                   square + "\"/><d name=\"cube\" url=\"" + cube + "\"/></c>"));
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(server->start()) << server->out();
  }
  // The base class is torn down first, so the server object outlives whatever the base releases
  // there.
  void TearDown() override {
    ViewerTest::TearDown();
    server.reset();
  }

  std::string remote(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(server->port) + "/" + name;
  }
  // The attributes are pasted in unescaped, so they must be complete XML attributes such as
  // compression="zip".
  std::string network(const std::string& name, const std::string& attributes = "") const {
    return "<access type=\"network\" url=\"" + remote(name) + "\" " + attributes + "/>";
  }

  std::string square, cube;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(RemoteViewer, ASliceOfARemoteVolumeNeverUsesTheConfiguredChain) {
  Viewer& v = start(Config("", {Element(remote("cube"), "", network("cube"))}));
  ASSERT_EQ(v.volumes.size(), 1u);
  EXPECT_FALSE(v.waitCoarse) << "off for a server's dataset";
  // The first argument selects the case: 2 gives a null access although a chain is configured, 3
  // gives the chain. A null access means that the query reads from the server directly.
  EXPECT_FALSE(v.createAccess(2, 0));
  EXPECT_TRUE(dynamic_cast<NetworkAccess*>(v.createAccess(3, 0).get()));
  EXPECT_TRUE(dynamic_cast<NetworkAccess*>(v.queries[0]->access.get()));
  // Without a chain both read from the server directly.
  Viewer& plain = start(Config("", {Element(remote("cube"), "wait-coarse=\"true\"")}));
  // The explicit attribute wins over the default, which left waitCoarse off for the same dataset
  // above.
  EXPECT_TRUE(plain.waitCoarse);
  EXPECT_FALSE(plain.createAccess(2, 0));
  EXPECT_FALSE(plain.createAccess(3, 0));
  EXPECT_FALSE(plain.queries[0]->access);
}

TEST_F(RemoteViewer, ADiskAccessIsNeverBuiltOverAServersHeader) {
  struct Case {
    std::string chain, named;
  } cases[] = {
      {"<access type=\"disk\"/>", remote("cube")},
      {"<access type=\"disk\" url=\"" + remote("cube") + "\"/>", remote("cube")},
      {"<access type=\"multiplex\"><a type=\"disk\"/>" + network("cube") + "</access>",
       remote("cube")},
  };
  for (const Case& c : cases) {
    // The viewer starts inside the capture because the access chain, and with it the error line,
    // is made during the start.
    std::vector<std::string> lines =
        LoggedLines([&] { start(Config("", {Element(remote("cube"), "", c.chain)})); });
    EXPECT_EQ(CountLines(lines, {"ACCESS ERROR",
                                 "a disk access needs a file URL, not \"" + c.named + "\""}),
              1)
        << c.chain;
    ASSERT_EQ(viewer->queries.size(), 1u);
    SmartPtr<Access> access = viewer->queries[0]->access;
    // What remains depends on the chain: a multiplex keeps its network provider alone, while a
    // chain that was just the disk access leaves the query with a null access.
    MultiplexAccess* multiplex = dynamic_cast<MultiplexAccess*>(access.get());
    if (multiplex) {
      ASSERT_EQ(multiplex->providers.size(), 1u) << c.chain;
      EXPECT_TRUE(dynamic_cast<NetworkAccess*>(multiplex->providers[0].get()));
    } else {
      EXPECT_FALSE(access) << "the query reads from the server: " << c.chain;
    }
    EXPECT_TRUE(refineAll()) << c.chain;
    EXPECT_TRUE(Settle(*viewer->queries[0]).samples == ReadWhole(cube)) << c.chain;
  }
}

TEST_F(RemoteViewer, RemoteQueriesPublishWhatTheDatasetHolds) {
  struct Case {
    std::string name, header, chain;
  } cases[] = {
      {"square", square, ""},
      {"square", square, network("square", "compression=\"zip\"")},
      {"square", square, network("square", "maxConnectedSocket=\"4\"")},
      {"cube", cube, ""},
      {"cube", cube, network("cube")},
  };
  for (const Case& c : cases) {
    start(Config("", {Element(remote(c.name), "", c.chain)}));
    ASSERT_EQ(viewer->queries.size(), 1u) << c.name << " " << c.chain;
    // The query has an access exactly when the case configures a chain; both ways must deliver the
    // same samples.
    EXPECT_EQ(viewer->queries[0]->access != nullptr, !c.chain.empty());
    EXPECT_TRUE(refineAll()) << c.name << " " << c.chain;
    EXPECT_TRUE(Settle(*viewer->queries[0]).samples == ReadWhole(c.header))
        << c.name << " " << c.chain;
  }
}

TEST_F(RemoteViewer, AStoppedServerEndsTheQueriesAndKeepsTheScene) {
  Viewer& v = start(Config("", {Element(remote("square")), Element(remote("cube"), "", network("cube"))}));
  ASSERT_TRUE(v.setUrl(remote("cube"), false));
  ASSERT_TRUE(refineAll());
  EXPECT_EQ(server->stop(), 0);
  // The refresh restarts queries whose server is gone. It still succeeds, and refineAll must come
  // to an end instead of waiting for data.
  EXPECT_TRUE(v.refreshData());
  EXPECT_TRUE(refineAll()) << "each query ends without its data";
  for (int frame = 0; frame < 3; frame++) v.onTimer(v.timer);
  // Opening a URL on the stopped server fails before the scene is replaced: both volumes and both
  // queries are still there, and one error line is logged.
  std::vector<std::string> lines = LoggedLines([&] { EXPECT_FALSE(v.setUrl(remote("square"), true)); });
  EXPECT_EQ(v.volumes.size(), 2u);
  EXPECT_EQ(v.queries.size(), 2u);
  EXPECT_EQ(CountLines(lines, {"QUERY ERROR", "readidx"}), 1);
}

}  // namespace
