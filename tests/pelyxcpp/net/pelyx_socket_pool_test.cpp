/*
 * Exercises the socket pool over loopback connections, against scripted peers and against a real
 * SocketServer. A test queues requests with addRequest, then calls Finish, which dispatches on the
 * test's own thread until the expected number of exchanges has come back. The assertions then read
 * the finished exchanges, the pool's public counters and its printed statistics line. The peer or
 * server is set up before the pool in each test, so the pool is released first when the test ends.
 */
#include "pelyxcpp/net/pelyx_socket_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelyx_allocation_probe.h"
#include "pelyx_raw_client.h"
#include "pelyx_scripted_peer.h"
#include "pelyx_socket_server_support.h"
#include "pelyxcpp/net/pelyx_socket_server.h"

using PelyxCpp::Request;
using PelyxCpp::Response;
using PelyxCpp::SmartPtr;
using PelyxCpp::Socket;
using PelyxCpp::SocketPool;
using PelyxCpp::SocketServer;
using PelyxCpp::String;

namespace {

const int kMaxRounds = 5000;  // bounds every dispatch loop

// Answers every request of a connection with "hello", keeping the connection alive.
void KeepAliveHello(int fd) {
  while (!ReadRequestHeader(fd).empty())
    SendRaw(fd, "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 5\r\n\r\nhello");
}

// Dispatches until n exchanges have finished.
std::vector<SmartPtr<SocketPool::RequestResponse>> Finish(SocketPool* pool, size_t n) {
  std::vector<SmartPtr<SocketPool::RequestResponse>> finished;
  // One dispatch can return several exchanges or none, so the loop counts results rather than
  // rounds. Running out of rounds makes the size check below fail instead of hanging the test.
  // That check does not stop the caller, so a caller that indexes the result must assert the size
  // itself.
  for (int round = 0; finished.size() < n && round < kMaxRounds; round++) {
    for (auto& rr : pool->dispatch(30, 0)) finished.push_back(rr);
    EXPECT_LE(pool->openSockets, pool->maxSockets);
  }
  EXPECT_EQ(finished.size(), n);
  return finished;
}

std::string Body(const SocketPool::RequestResponse& rr) {
  return std::string((const char*)rr.block.data, (size_t)rr.block.size);
}

// Stdout capture is process-wide and cannot be nested, so this must not be called while another
// capture is active.
std::string Statistics(SocketPool* pool, bool reset) {
  testing::internal::CaptureStdout();
  pool->printStatistics(reset);
  return testing::internal::GetCapturedStdout();
}

TEST(SocketPool, KeepsTwoConnectionsBusyWithTwentyRequests) {
  ScriptedPeer peer(KeepAliveHello);
  SmartPtr<SocketPool> pool(new SocketPool("127.0.0.1", peer.port, 2));
  // With nothing queued, a dispatch returns no exchanges and is not counted in ndispatch.
  EXPECT_TRUE(pool->dispatch(30, 0).empty());
  EXPECT_EQ(pool->ndispatch, 0);

  for (int i = 0; i < 20; i++) {
    Request request("/r", "GET");
    request.params["i"] = String::fromInt32(i);
    ASSERT_TRUE(pool->addRequest(request));
  }
  std::vector<SmartPtr<SocketPool::RequestResponse>> finished = Finish(pool.get(), 20);
  for (size_t i = 0; i < finished.size(); i++) {
    EXPECT_EQ(finished[i]->response.status, 200);
    EXPECT_EQ(Body(*finished[i]), "hello");
    // A finished exchange no longer refers to its connection, which is then free for the next
    // request.
    EXPECT_FALSE(finished[i]->socket);
  }
  // Twenty exchanges over two accepted connections prove reuse: a pool that reopened after an
  // answer would raise this count even while staying within its limit of 2.
  EXPECT_EQ(peer.connections, 2);
  EXPECT_LE(peer.mostOpen, 2);
  std::string line = Statistics(pool.get(), false);
  EXPECT_NE(line.find("SOCKPOOL  INFO msec("), std::string::npos) << line;
  EXPECT_NE(line.find("request[o(20) f(0)]"), std::string::npos) << line;
  EXPECT_NE(line.find("open[s(2) p(20)] addJob(20)"), std::string::npos) << line;
  EXPECT_NE(line.find("socket[connected(2) max(2)]"), std::string::npos) << line;
}

class BodyPage : public SocketServer::Page {
 public:
  BodyPage() { logRequests = false; }
  void onLoad(SmartPtr<Socket> socket, Request request) override {
    String body = request.getParam("echo", "");
    Response response(200);
    response.setBinaryContentType((int)body.size());
    // The body is written only if the header went out, and the connection is flushed and closed
    // only if both writes succeeded.
    if (socket->writeHeader(response.toString(), "wt") &&
        socket->write(body.data(), 0, (int)body.size(), "wb"))
      socket->flushAndClose();
  }
};

// The socket server closes every connection after its answer.
TEST(SocketPool, OpensAConnectionPerExchangeWithAServerThatCloses) {
  Serving serving(4);
  serving.server->pages["/echo"] = new BodyPage();
  serving.start();
  {
    SmartPtr<SocketPool> pool(new SocketPool("127.0.0.1", serving.port, 2));
    for (int i = 0; i < 5; i++) {
      Request request("/echo", "GET");
      // The bodies are 0, 300, 600, 900 and 1200 bytes long, of the letters a to e, so a mixed-up
      // answer shows and the empty body is covered too.
      request.params["echo"] = std::string(300 * i, (char)('a' + i));
      ASSERT_TRUE(pool->addRequest(request));
    }
    std::vector<SmartPtr<SocketPool::RequestResponse>> finished = Finish(pool.get(), 5);
    for (auto& rr : finished) EXPECT_EQ(Body(*rr), rr->request.params["echo"]);  // any order
    EXPECT_EQ(pool->ntaken, 5);
    EXPECT_EQ(pool->nfailed, 0);
    EXPECT_EQ(pool->openSockets, (int)pool->free.size());
    // Five connections were used up by the five exchanges. Any others opened are still open, and
    // the check above shows that those are all in the free list.
    EXPECT_EQ(pool->nopened, 5 + pool->openSockets);
  }
}

TEST(SocketPool, SendsARequestTextLongerThanTheBlockWhole) {
  std::string received;
  ScriptedPeer peer([&](int fd) {
    received = ReadRequestHeader(fd);
    SendRaw(fd, "HTTP/1.0 200 OK\r\n\r\n");
    ReceiveAll(fd);
  });
  SmartPtr<SocketPool> pool(new SocketPool("127.0.0.1", peer.port, 1));
  Request request("/long", "GET");
  request.params["text"] = std::string(6000, 'q');
  ASSERT_TRUE(pool->addRequest(request));
  std::vector<SmartPtr<SocketPool::RequestResponse>> finished = Finish(pool.get(), 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]->response.status, 200);
  EXPECT_EQ(finished[0]->block.size, 0);  // no Content-Length: an empty body
  pool = nullptr;
  // The peer stored this text before it answered, so it is complete once the exchange has
  // finished. The pool sends the keep-alive form of the request, not the request as it was queued.
  EXPECT_EQ(received, request.KeepAlive().toString());
}

// Each answer is sent in one piece and the connection stays open until the pool drops it.
TEST(SocketPool, EndsAnUnfinishableAnswerAsDroppedWithoutGrowingTheBlock) {
  // The long header adds up to 4191 bytes: 17 for the status line, 3 for "x: ", 2 for the last
  // line end and 4169 times 'h'. A length of 2^31 is one more than a signed 32-bit integer holds,
  // and 2^32 cut to 32 bits would be 0 and pass for an empty body. With closeAfter false the peer
  // keeps the connection open, so the pool itself has to give up on the answer.
  struct Row {
    const char* what;
    std::string answer;
    bool closeAfter;
    int64_t maxBody;
  } rows[] = {
      {"break during the body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc", true, -1},
      {"4191 header bytes without an end",
       "HTTP/1.0 200 OK\r\nx: " + std::string(4191 - 22, 'h') + "\r\n", false, -1},
      {"negative length", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", false, -1},
      {"short length", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", false, -1},
      {"length 2^31", "HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n", false, -1},
      {"length 2^32", "HTTP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n", false, -1},
      {"above the body limit", "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", false,
       10000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedPeer peer([&](int fd) {
      ReadRequestHeader(fd);
      SendRaw(fd, row.answer);
      if (!row.closeAfter) ReceiveAll(fd);
    });
    SmartPtr<SocketPool> pool(new SocketPool("127.0.0.1", peer.port, 1));
    pool->maxBodyBytes = row.maxBody;
    ASSERT_TRUE(pool->addRequest(Request("/x", "GET")));
    std::vector<SmartPtr<SocketPool::RequestResponse>> finished;
    size_t largest = LargestAllocationOf([&] { finished = Finish(pool.get(), 1); });
    ASSERT_EQ(finished.size(), 1u);
    // The peer's status line said 200, but a dropped exchange reports 404 and no body.
    EXPECT_EQ(finished[0]->response.status, 404);
    EXPECT_EQ(finished[0]->block.size, 0);
    EXPECT_EQ(pool->nfailed, 1);
    EXPECT_EQ(pool->nok, 0);
    EXPECT_EQ(pool->openSockets, 0);
    // The last row announces exactly 100000 bytes, so a block grown to the announced length would
    // reach this bound.
    EXPECT_LT(largest, 100000u);
  }
}

TEST(SocketPool, ResetStatisticsReadZero) {
  ScriptedPeer peer(KeepAliveHello);
  SmartPtr<SocketPool> pool(new SocketPool("127.0.0.1", peer.port, 1));
  ASSERT_TRUE(pool->addRequest(Request("/r", "GET")));
  Finish(pool.get(), 1);
  // This call prints the old counts and then clears them; the next one shows the cleared state.
  Statistics(pool.get(), true);
  std::string line = Statistics(pool.get(), false);
  // The match starts after the elapsed time, which varies. The connected and max values stay at 1
  // because they describe the present state of the pool, not counts since the last reset.
  EXPECT_NE(line.find("kbsec(  0) request[o(0) f(0)] bytes[r(0) w(0)] open[s(0) p(0)] addJob(0) "
                      "dispatch(0) socket[connected(1) max(1)]"),
            std::string::npos)
      << line;
}

}  // namespace
