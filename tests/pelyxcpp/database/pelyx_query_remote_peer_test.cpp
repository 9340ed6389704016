// Remote queries against scripted peers: stops, failures and the sizes a peer announces.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pelyx_access_support.h"
#include "pelyx_allocation_probe.h"
#include "pelyx_query_results.h"
#include "pelyx_raw_client.h"
#include "pelyx_scripted_peer.h"
#include "pelyx_text_support.h"
#include "pelyxcpp/database/pelyx_query.h"
#include "pelyxcpp/database/pelyx_volume.h"
#include "pelyxcpp/net/pelyx_request.h"

using PelyxCpp::Matrix;
using PelyxCpp::Point;
using PelyxCpp::SmartPtr;
using PelyxCpp::URL;
using PelyxCpp::Volume;

namespace {

// Answers "/createsession" with session 5 and hands every other request to script with its
// header.
ScriptedPeer* SessionPeer(std::function<void(int fd, const std::string& header)> script) {
  // The caller owns the peer. The lambda keeps its own copy of script, but whatever script
  // captures by reference must be declared before the peer, so that it outlives the peer's use of
  // it.
  return new ScriptedPeer([script](int fd) {
    const std::string header = ReadRequestHeader(fd);
    if (header.find("GET /createsession ") == 0)
      SendRaw(fd, "HTTP/1.0 200 OK\r\nsession: 5\r\n\r\n");
    else if (!header.empty())
      script(fd, header);
  });
}

// The raw sample bytes of the box query that a "/getdata" request header asks for.
int BytesAsked(PelyxFile* vf, const std::string& header) {
  const PelyxCpp::Request request = PelyxCpp::Request::fromString(header);
  PelyxBox box = PelyxCreateBox(PelyxCreatePoint(0), PelyxCreatePoint(0));
  // The text holds the three lower coordinates, then the three upper ones. Without a box parameter
  // nothing is assigned and the box stays the single sample at the origin.
  sscanf(request.getParam("box", "").c_str(), "%d %d %d %d %d %d", &box.p1[0], &box.p1[1],
         &box.p1[2], &box.p2[0], &box.p2[1], &box.p2[2]);
  ::Query query(PelyxCreateQuery(vf, vf->maxh, 0, atoi(request.getParam("toh", "").c_str()), box));
  // Samples stand for bytes because the cube's u is 1*uint8. For the whole 32^3 cube at toh 6 that
  // is 2^6 = 64; a box that gives no query counts as 0.
  return query.get() ? query->totsamples : 0;
}

// Waits until the client closes fd, at most kRawWaitMsec.
void HoldUntilClosed(int fd) { ReceiveAll(fd); }

// The cube's header without its blocks, its volume pointed at a peer.
class PeerQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PelyxInitialize(); }

  void SetUp() override {
    volume.setVf(CreateCube(dir, "cube.idx", "u 1*uint8", 5, 10, 4));
  }
  // Must run before newQuery, whose constructor already asks this address for a session.
  void pointAt(int port) { volume.url = URL("http://127.0.0.1:" + std::to_string(port) + "/cube"); }
  SmartPtr<PelyxCpp::Query> newQuery() {
    SmartPtr<PelyxCpp::Query> query(new PelyxCpp::Query(&volume, nullptr));
    query->params.view = Matrix::scale(Point(4, 4, 1.0 / 64));
    query->params.viewport = {0, 0, 1024, 1024};
    query->setBox(1.0);
    // The first step stops 9 levels short of maxh, at 15 - 9 = 6, so a peer is asked for 64
    // samples.
    query->params.deltah = 9;
    return query;
  }
  ScratchDir dir;
  Volume volume;
};

TEST_F(PeerQueries, AStopMidDownloadFailsTheRequestAndPublishesNothing) {
  std::atomic<bool> sent{false};
  std::unique_ptr<ScriptedPeer> peer(SessionPeer([&](int fd, const std::string& header) {
    const int bytes = BytesAsked(volume.vf, header);
    // The header announces all 64 bytes and the body carries 32, so the client is left waiting
    // inside the body.
    SendRaw(fd, "HTTP/1.0 200 OK\r\npelyx-buffer-size: " + std::to_string(bytes) +
                    "\r\npelyx-compression: raw\r\n\r\n" + std::string(bytes / 2, 'x'));
    sent = true;
    // Returning here would close the connection and end the read by itself; holding it open leaves
    // that to the stop.
    HoldUntilClosed(fd);
  }));
  pointAt(peer->port);
  SmartPtr<PelyxCpp::Query> query = newQuery();
  testing::internal::CaptureStdout();
  query->getData();
  for (int i = 0; i < 2000 && !sent; i++) usleep(1000);
  // sent says that the peer has written, not that the client has read; the pause lets the client
  // get into the body before the stop.
  usleep(50000);
  query->stop();
  const Result r = Settle(*query);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOccurrences(log, "Cannot read buffer/bitfield from server"), 1) << log;
  EXPECT_EQ(r.number, 0);
  EXPECT_EQ(query->done, 1);
}

TEST_F(PeerQueries, AHostThatDoesNotResolveMakesTheConstructorThrow) {
  volume.url = URL("http://no-such-host.invalid:10000/cube");
  std::string thrown;
  try {
    newQuery();
  } catch (const char* text) {
    thrown = text;
  }
  EXPECT_EQ(thrown, "internal error");
}

TEST_F(PeerQueries, APeerThatClosesUnansweredLeavesTheSessionEmptyAndEveryRequestFailed) {
  ScriptedPeer peer([](int fd) { ReadRequestHeader(fd); });
  pointAt(peer.port);
  SmartPtr<PelyxCpp::Query> query = newQuery();
  // This peer leaves even the session request unanswered. Unlike a host that does not resolve,
  // that does not throw: the query exists with an empty session.
  EXPECT_EQ(query->session, "");
  testing::internal::CaptureStdout();
  for (int i = 0; i < 2; i++) {
    query->getData();
    EXPECT_EQ(Settle(*query).number, 0);
    EXPECT_EQ(query->done, 1);
  }
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOccurrences(log, "Got data!=OK from server"), 2) << log;
}

// A hang fails by the test's timeout.
TEST_F(PeerQueries, StopAndTheDestructorReturnAgainstAPeerThatNeverAnswers) {
  std::unique_ptr<ScriptedPeer> peer(
      SessionPeer([](int fd, const std::string&) { HoldUntilClosed(fd); }));
  pointAt(peer->port);
  {
    SmartPtr<PelyxCpp::Query> query = newQuery();
    EXPECT_EQ(query->session, "5");
    // Stops at every moment of a step's start, also just before its open.
    for (int i = 0; i < 40; i++) {
      query->getData();
      usleep(i * 100);
      query->stop();
      Settle(*query);
    }
    query->getData();
    // Gives the last request time to reach the peer, so that the destructor, with no stop before
    // it, meets a read in progress.
    usleep(20000);
  }
}

TEST_F(PeerQueries, AnnouncedSizesBeyondTheQuerysAreRefusedBeforeAnythingGrows) {
  std::unique_ptr<ScriptedPeer> peer(SessionPeer([](int fd, const std::string& header) {
    // One script serves both calls. 2147483648 is 2^31, one past the largest int, while 2000000000
    // fits an int but is far beyond the 64 bytes the query expects.
    if (header.find("/readidx ") != std::string::npos)
      SendRaw(fd, "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n(version)\n6\n");
    else
      SendRaw(fd, "HTTP/1.0 200 OK\r\npelyx-bitfield-size: 0\r\npelyx-buffer-size: 2000000000\r\n"
                  "pelyx-compression: zip\r\n\r\nxx");
  }));
  pointAt(peer->port);
  SmartPtr<PelyxCpp::Query> query = newQuery();
  const size_t largest = LargestAllocationOf([&] {
    query->getData();
    EXPECT_EQ(Settle(*query).number, 0);
    EXPECT_EQ(PelyxCpp::Query::readIdx(volume.url), nullptr);
  });
  // 64 << 20 is 67108864 bytes, far above what 64 samples need and far below both announced sizes,
  // so a buffer sized by either would fail here.
  EXPECT_LT(largest, (size_t)(64 << 20));
  EXPECT_EQ(query->done, 1);
}

// The cube's field keeps validity bits.
class PeerQueriesWithBits : public PeerQueries {
 protected:
  void SetUp() override {
    volume.setVf(CreateCube(dir, "cube.idx", "u 1*uint8 bitfield", 5, 10, 4));
  }
};

// A raw body whose announced sizes differ from the query's is neither split into samples and
// bits nor published, also when its length is theirs together.
TEST_F(PeerQueriesWithBits, ARawBodyOfOtherSizesThanTheQuerysIsNotPublished) {
  // For 64 samples the query expects 8 bytes of bits, 72 in all. The rows announce 64+8, 72+0,
  // 56+16, 64+9 and 63+8; the second and third keep the total at 72 and differ in the split alone.
  const struct {
    int samples, bits;  // added to the query's sizes
    bool published;
  } rows[] = {{0, 0, true}, {8, -8, false}, {-8, 8, false}, {0, 1, false}, {-1, 0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.samples) + " " + std::to_string(row.bits));
    std::unique_ptr<ScriptedPeer> peer(SessionPeer([&](int fd, const std::string& header) {
      const int n = BytesAsked(volume.vf, header);
      const int samples = n + row.samples, bits = (n + 7) / 8 + row.bits;
      SendRaw(fd, "HTTP/1.0 200 OK\r\npelyx-bitfield-size: " + std::to_string(bits) +
                      "\r\npelyx-buffer-size: " + std::to_string(samples) +
                      "\r\npelyx-compression: raw\r\n\r\n" +
                      std::string((size_t)(samples + bits), '\x7f'));
      HoldUntilClosed(fd);
    }));
    pointAt(peer->port);
    SmartPtr<PelyxCpp::Query> query = newQuery();
    query->getData();
    const Result r = Settle(*query);
    // The unchanged row must publish, which shows that the others are refused for their sizes and
    // not for the form of the answer.
    EXPECT_EQ(r.number, row.published ? 1 : 0);
    query->stop();
  }
}

TEST_F(PeerQueries, ReadIdxOfAServerAnsweringNotFoundGivesNull) {
  ScriptedPeer peer([](int fd) {
    ReadRequestHeader(fd);
    SendRaw(fd, "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/plain\r\n\r\n");
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(PelyxCpp::Query::readIdx(URL("http://127.0.0.1:" + std::to_string(peer.port) + "/cube")),
            nullptr);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountOccurrences(log, "readidx readResponse failed"), 1) << log;
}

// Boxes and placements past 10^6 travel exactly: integers and 17 significant digits.
TEST(RemoteQueryRequests, CarryBoxesAndPlacementsOfWideDatasetsExactly) {
  PelyxInitialize();
  std::mutex lock;
  std::vector<std::string> requests;
  // The script records and returns without answering, so the header text is all that counts here.
  // The session request is answered by SessionPeer and not recorded, which leaves one entry per
  // getData.
  std::unique_ptr<ScriptedPeer> peer(SessionPeer([&](int fd, const std::string& header) {
    std::lock_guard<std::mutex> hold(lock);
    requests.push_back(header);
  }));
  Volume volume;
  // The box is 4194304 = 2^22 samples wide and 2 by 2 in y and z, which the pattern matches with
  // 22 zeros, one 1 and one 2.
  volume.setVf(OpenHeaderText("0 4194303 0 1 0 1 0 0 0 0", "u 1*uint8", "P" + std::string(22, '0') + "12", 16));
  ASSERT_TRUE(volume.vf);
  volume.url = URL("http://127.0.0.1:" + std::to_string(peer->port) + "/wide");
  SmartPtr<PelyxCpp::Query> query(new PelyxCpp::Query(&volume, nullptr));
  query->params.view = Matrix::translate(Point(-3000000, 0, 0));
  query->params.viewport = {0, 0, 1024, 1024};
  query->params.deltah = 0;
  query->params.type = 3;
  query->params.position = Matrix::translate(Point(3000001, 0, 0)) * Matrix::scale(Point(17, 2, 2));
  query->getData();
  Settle(*query);
  query->params.type = 2;
  // The translation is leftmost, so the product keeps 3000001.25 unchanged in its last column, and
  // .25 is exact in binary. The turn keeps the position from being a plain box.
  query->params.position = Matrix::translate(Point(3000001.25, 0.5, 0.5)) *
                           Matrix::rotate(Point(0, 0, 1), M_PI / 6) * Matrix::scale(Point(1000, 0.5, 1));
  query->getData();
  Settle(*query);
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(requests.size(), 2u);
  // 3000018 is 3000001 + 17. With 6 significant digits 3000001 would become 3e+06; the closing &
  // keeps a longer last number from matching.
  EXPECT_NE(requests[0].find("?box=3000001%200%200%203000018%201%201&"), std::string::npos)
      << requests[0];
  PelyxCpp::String exact = PelyxCpp::String::format("%.17g", 3000001.25);
  EXPECT_NE(requests[1].find("query2world="), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find(PelyxCpp::URL::addEscapeChars(exact)), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find("&time=0&"), std::string::npos) << requests[1];
}

}  // namespace
