/*
 * Runs a SocketServer on a loopback port and checks what raw clients receive from it, including
 * clients that send too slowly or stop reading. Small page classes stand for the ways a handler
 * can behave: answering, throwing, blocking, pausing or sending far more than a connection holds.
 * A test registers its pages, starts the server and then connects. Many tests use a single worker,
 * so that an answer to a second client proves the worker is free again. Flags and counters in the
 * pages are atomic or guarded by a mutex because workers set them while the test thread reads
 * them.
 */
#include "pelyxcpp/net/pelyx_socket_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "pelyx_raw_client.h"
#include "pelyx_socket_server_support.h"
#include "pelyxcpp/net/pelyx_response.h"

using PelyxCpp::Request;
using PelyxCpp::Response;
using PelyxCpp::SmartPtr;
using PelyxCpp::Socket;
using PelyxCpp::SocketServer;
using PelyxCpp::String;

namespace {

// The text has no Content-Length, so the client knows the answer is complete only when the
// connection closes.
const std::string kAnswer = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nx: 1\r\n\r\n";

class TextPage : public SocketServer::Page {
 public:
  explicit TextPage(bool log) { logRequests = log; }
  void onLoad(SmartPtr<Socket> socket, Request request) override {
    Response response(200);
    response.headers["x"] = "1";
    if (socket->writeHeader(response.toString(), "wt")) socket->flushAndClose();
  }
};

// Throws an int, which is not a std::exception, so only a handler that catches everything can keep
// the worker going.
class ThrowingPage : public SocketServer::Page {
 public:
  ThrowingPage() { logRequests = true; }
  void onLoad(SmartPtr<Socket> socket, Request request) override { throw 1; }
};

// Holds its worker until opened.
class GatePage : public SocketServer::Page {
 public:
  GatePage() { logRequests = false; }
  void onLoad(SmartPtr<Socket> socket, Request request) override {
    // Both flags change under the lock and both waits test a flag, so a notification sent before
    // the other side waits is not lost. Waiting releases the lock, which lets waitEntered and open
    // in while the worker is held. The wait has no time limit: a test that lets a request in here
    // must call open.
    std::unique_lock<std::mutex> hold(lock);
    entered = true;
    changed.notify_all();
    changed.wait(hold, [this] { return opened; });
  }
  void waitEntered() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return entered; });
  }
  void open() {
    std::lock_guard<std::mutex> hold(lock);
    opened = true;
    changed.notify_all();
  }

 private:
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, opened = false;
};

// Writes 64 MiB in one write and records whether it went through.
class FloodPage : public SocketServer::Page {
 public:
  FloodPage() : bytes(64 << 20, 'x') { logRequests = false; }
  void onLoad(SmartPtr<Socket> socket, Request request) override {
    if (socket->writeHeader(Response(200).toString(), "wt"))
      written = socket->write(bytes.data(), 0, (int)bytes.size(), "wb") ? 1 : 0;
    // Set after written, so whoever sees done as true also sees the final result of the write.
    done = true;
  }
  std::string bytes;
  // Stays -1 if the header could not be written; otherwise 0 for a failed write and 1 for a
  // complete one.
  std::atomic<int> written{-1};
  std::atomic<bool> done{false};
};

// Answers after a pause longer than the write stall limits of the tests.
class SlowPage : public TextPage {
 public:
  SlowPage() : TextPage(false) {}
  void onLoad(SmartPtr<Socket> socket, Request request) override {
    usleep(900000);
    TextPage::onLoad(socket, request);
  }
};

// Sends 48 MiB through SocketServer::send; counts the loads that returned.
class BigPage : public SocketServer::Page {
 public:
  explicit BigPage(SocketServer* server) : server(server), bytes(48 << 20, '\0') {
    logRequests = false;
    // The i * 7 part repeats every 256 bytes, and i / 4096 shifts it by one from block to block:
    // byte 0 is 0 and byte 4096 is 1. A lost, repeated or swapped 4096-byte block therefore shows
    // up when the answer is compared, unless the blocks lie a multiple of 1 MiB apart.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 7 + i / 4096);
  }
  void onLoad(SmartPtr<Socket> socket, Request request) override {
    std::unique_ptr<PelyxCpp::Answer> answer(new PelyxCpp::Answer());
    answer->addText(Response(200).toString());
    answer->addBytes(bytes.data(), (int64_t)bytes.size());
    // The answer's ownership passes to send, which reports false when it gave the answer up. The
    // sent counter is raised before returned, so it is final for a load once waitReturned has seen
    // that load.
    if (server->send(socket, std::move(answer))) sent++;
    returned++;
  }
  // Waits until n loads have returned.
  bool waitReturned(int n) {
    // Waits at most about 10 seconds, 1000 steps of 10 ms. More loads than n also count as a
    // failure.
    for (int i = 0; i < 1000 && returned < n; i++) usleep(10000);
    return returned == n;
  }
  std::string whole() const { return Response(200).toString() + bytes; }

  SocketServer* server;  // holds the page
  std::string bytes;
  std::atomic<int> returned{0}, sent{0};
};

const char* kGet = "GET /page HTTP/1.0\r\n\r\n";
const char* kGetBig = "GET /big HTTP/1.0\r\n\r\n";

// A connection to port that asked for kGetBig, with a window far smaller than the answer.
int StalledClient(int port) {
  int fd = ConnectLoopback(port);
  // The window is limited before the request goes out, so the answer meets it from its first byte.
  // Nothing is read here; the caller drains and closes the descriptor.
  int small = 65536;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  SendRaw(fd, kGetBig);
  return fd;
}

TEST(SocketServer, AnswersGetByExactPathAndLogsEachAnsweredRequestOnce) {
  Serving serving(2, 1000);  // a bare line end waits for the header limit
  serving.server->pages["/page"] = new TextPage(true);
  serving.server->pages["/quiet"] = new TextPage(false);
  serving.server->pages["/throws"] = new ThrowingPage();
  serving.start();

  testing::internal::CaptureStdout();
  EXPECT_EQ(Exchange(serving.port, "GET /page?b=2&a=x%20y HTTP/1.0\r\n\r\n"), kAnswer);
  EXPECT_EQ(Exchange(serving.port, "GET /quiet HTTP/1.0\r\n\r\n"), kAnswer);
  // None of these gets a single byte back: the path must match without a trailing slash, the
  // method must be GET in capitals, and a page that throws leaves its client without an answer.
  for (const char* unanswered :
       {"GET /page/ HTTP/1.0\r\n\r\n", "get /page HTTP/1.0\r\n\r\n", "POST /page HTTP/1.0\r\n\r\n",
        "GET /other HTTP/1.0\r\n\r\n", "\r\n", "\r\n\r\n", "GET /throws HTTP/1.0\r\n\r\n"})
    EXPECT_EQ(Exchange(serving.port, unanswered), "") << unanswered;
  EXPECT_EQ(Exchange(serving.port, kGet), kAnswer);
  serving.waitIdle();  // the line of a request follows its answer
  std::string log = testing::internal::GetCapturedStdout();

  EXPECT_NE(log.find("SOCSRV  INFO msec("), std::string::npos) << log;
  // The logged URL is rebuilt from the parsed parameters, which puts a before b although the
  // client sent b first.
  EXPECT_NE(log.find(") /page?a=x%20y&b=2 \n"), std::string::npos) << log;
  EXPECT_NE(log.find("SOCSRV ERROR file("), std::string::npos) << log;
  EXPECT_NE(log.find("error happened\n"), std::string::npos) << log;
  size_t lines = 0;
  for (size_t at = log.find("SOCSRV"); at != std::string::npos; at = log.find("SOCSRV", at + 1))
    lines++;
  // The throwing page has logging on as well, yet it adds only the error line and no request line.
  EXPECT_EQ(lines, 3u) << log;  // two answers of /page and the error; /quiet logs nothing
}

TEST(SocketServer, ListensOnNothingForATakenPortOrOneOutsideTheRange) {
  int port;
  int taken = ListenLoopback(&port);
  testing::internal::CaptureStdout();
  {
    SmartPtr<SocketServer> server(new SocketServer(port, 1));
    EXPECT_EQ(server->listenDescriptor, -1);
    server->startThread();  // sleeps between checks; the release stops it
  }
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("SOCKET ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("can't bind (bind(...) method) for server-side socket (Address already in use)"),
            std::string::npos)
      << log;
  close(taken);

  testing::internal::CaptureStdout();
  // Cut to 16 bits, these would be 65535, 0 and 4464, and the server could end up listening on a
  // port nobody asked for. They are turned down without any output.
  for (int outside : {-1, 65536, 70000}) {
    SmartPtr<SocketServer> server(new SocketServer(outside, 1));
    EXPECT_EQ(server->listenDescriptor, -1) << outside;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SocketServer, ClosesAHeaderThatIsLateEvenWhenItTrickles) {
  Serving serving(1, 500);
  serving.server->pages["/page"] = new TextPage(false);
  serving.start();

  int half = ConnectLoopback(serving.port);
  SendRaw(half, "GET /page HTT");
  bool closed = false;
  EXPECT_EQ(ReceiveAll(half, &closed), "");
  EXPECT_TRUE(closed);
  close(half);

  int trickle = ConnectLoopback(serving.port);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    // The request has 22 bytes, so at 100 ms apiece it takes over 2 seconds. No gap comes near the
    // 500 ms limit, which shows that the limit covers the whole header and does not restart with
    // each byte.
    for (const char* at = kGet; *at && !stop; at++) {
      if (!SendRaw(trickle, std::string(at, 1))) break;
      usleep(100000);
    }
  });
  EXPECT_EQ(ReceiveAll(trickle, &closed), "");
  EXPECT_TRUE(closed);
  // The sender must have ended before the descriptor is closed, or it could write to a number that
  // has been given to another connection.
  stop = true;
  sender.join();
  close(trickle);

  EXPECT_EQ(Exchange(serving.port, kGet), kAnswer);
}

// Connections wait for the one worker while the gate holds it.
TEST(SocketServer, ServesAConnectionPastItsHeaderLimitOnlyWhenItsHeaderHasArrived) {
  Serving serving(1, 300);
  GatePage* gate = new GatePage();
  serving.server->pages["/gate"] = gate;
  serving.server->pages["/page"] = new TextPage(false);
  serving.start();

  int holder = ConnectLoopback(serving.port);
  SendRaw(holder, "GET /gate HTTP/1.0\r\n\r\n");
  // Only once the gate is entered is the one worker surely busy, so the next two connections have
  // to wait.
  gate->waitEntered();
  int whole = ConnectLoopback(serving.port);
  SendRaw(whole, kGet);
  int partial = ConnectLoopback(serving.port);
  SendRaw(partial, "GET /page");
  // Twice the 300 ms header limit, so both waiting connections are past it when the worker gets to
  // them.
  usleep(600000);
  gate->open();

  EXPECT_EQ(ReceiveAll(whole), kAnswer);
  bool closed = false;
  EXPECT_EQ(ReceiveAll(partial, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(ReceiveAll(holder), "");
  for (int fd : {holder, whole, partial}) close(fd);
}

TEST(SocketServer, CutsAnAnswerThatStopsMovingAndServesTheNext) {
  Serving serving(1, 15000, 500);
  FloodPage* flood = new FloodPage();
  serving.server->pages["/flood"] = flood;
  serving.server->pages["/page"] = new TextPage(false);
  serving.start();

  int reader = ConnectLoopback(serving.port);
  int small = 4096;
  setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  SendRaw(reader, "GET /flood HTTP/1.0\r\n\r\n");
  // The only worker is stuck in the 64 MiB write, so this answer can come only after the 500 ms
  // stall limit has ended that write.
  EXPECT_EQ(Exchange(serving.port, kGet), kAnswer);  // waits for the cut
  EXPECT_TRUE(flood->done);
  EXPECT_EQ(flood->written, 0);
  close(reader);
}

TEST(SocketServer, AnAnswerStillBeingComputedIsNotCutByTheWriteStallLimit) {
  // The page pauses for 900 ms, three times this stall limit, before it writes anything.
  Serving serving(1, 15000, 300);
  serving.server->pages["/slow"] = new SlowPage();
  serving.start();
  EXPECT_EQ(Exchange(serving.port, "GET /slow HTTP/1.0\r\n\r\n"), kAnswer);
}

TEST(SocketServer, AnAnswerWhoseClientStopsReadingGoesOnWithoutItsWorker) {
  Serving serving(1);
  BigPage* big = new BigPage(serving.server.get());
  serving.server->pages["/big"] = big;
  serving.server->pages["/page"] = new TextPage(false);
  serving.start();

  int reader = StalledClient(serving.port);
  // The one worker is free while the client has read nothing.
  ASSERT_TRUE(big->waitReturned(1));
  EXPECT_EQ(big->sent, 1);
  EXPECT_EQ(Exchange(serving.port, kGet), kAnswer);
  bool closed = false;
  // Compared inside EXPECT_TRUE so that a failure does not print two 48 MiB strings.
  EXPECT_TRUE(ReceiveAll(reader, &closed) == big->whole());
  EXPECT_TRUE(closed);
  close(reader);
}

TEST(SocketServer, StalledAnswersPastTheirMemoryBoundCloseTheOldestFirst) {
  Serving serving(1);
  serving.server->maxStalledAnswerBytes = 64 << 20;  // one stalled answer, not two
  BigPage* big = new BigPage(serving.server.get());
  serving.server->pages["/big"] = big;
  serving.start();
  int clients[3];
  // Each load has returned before the next client connects, which fixes the order of age. The
  // second 48 MiB answer would bring the total to about 96 MiB, over the bound of 64, so the first
  // is closed; the third pushes out the second in the same way and is left to finish.
  for (int i = 0; i < 3; i++) {
    clients[i] = StalledClient(serving.port);
    ASSERT_TRUE(big->waitReturned(i + 1));
  }
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    bool closed = false;
    const std::string answer = ReceiveAll(clients[i], &closed);
    EXPECT_TRUE(closed);
    if (i < 2)
      EXPECT_LT(answer.size(), big->whole().size());
    else
      EXPECT_TRUE(answer == big->whole());
    close(clients[i]);
  }
}

TEST(SocketServer, AStalledAnswerLargerThanTheMemoryBoundIsClosedAtOnce) {
  Serving serving(1);
  serving.server->maxStalledAnswerBytes = 16 << 20;
  BigPage* big = new BigPage(serving.server.get());
  serving.server->pages["/big"] = big;
  serving.start();
  int reader = StalledClient(serving.port);
  ASSERT_TRUE(big->waitReturned(1));
  // The answer alone exceeds the 16 MiB bound, so send gives it up and returns false instead of
  // keeping it for later.
  EXPECT_EQ(big->sent, 0);
  bool closed = false;
  EXPECT_LT(ReceiveAll(reader, &closed).size(), big->whole().size());
  EXPECT_TRUE(closed);
  close(reader);
}

TEST(SocketServer, AStalledAnswerIsClosedAtTheWriteStallLimit) {
  Serving serving(1, 15000, 500);
  BigPage* big = new BigPage(serving.server.get());
  serving.server->pages["/big"] = big;
  serving.start();
  int reader = StalledClient(serving.port);
  ASSERT_TRUE(big->waitReturned(1));
  // Three times the 500 ms stall limit, during which the client reads nothing. What it reads
  // afterwards is only the part that had left the server before the cut.
  usleep(1500000);
  bool closed = false;
  EXPECT_LT(ReceiveAll(reader, &closed).size(), big->whole().size());
  EXPECT_TRUE(closed);
  close(reader);
}

}  // namespace
