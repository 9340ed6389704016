#include "pelyxcpp/net/pelyx_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelyx_raw_client.h"
#include "pelyxcpp/net/pelyx_request.h"
#include "pelyxcpp/net/pelyx_response.h"
#include "pelyxcpp/net/pelyx_url.h"

using PelyxCpp::Request;
using PelyxCpp::Response;
using PelyxCpp::Socket;
using PelyxCpp::String;
using Clock = std::chrono::steady_clock;

// The socket layer's sends come here (the program links with -Wl,--wrap=send): a socket named
// in closedAfterSend is closed right after each of its send calls returns.
std::atomic<Socket*> closedAfterSend{nullptr};
extern "C" ssize_t __real_send(int descriptor, const void* bytes, size_t size, int flags);
extern "C" ssize_t __wrap_send(int descriptor, const void* bytes, size_t size, int flags) {
  const ssize_t sent = __real_send(descriptor, bytes, size, flags);
  Socket* socket = closedAfterSend.load();
  if (socket && socket->descriptor == descriptor) socket->close();
  return sent;
}

namespace {

const int kPeerWaitMsec = 5000;  // bounds every wait of a peer, so a failed test cannot hang

int64_t MsecSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether the far end of fd has gone: end of stream or a reset, within the peer wait.
bool PeerHasGone(int fd) {
  struct pollfd wait = {fd, POLLIN, 0};
  if (poll(&wait, 1, kPeerWaitMsec) != 1) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// A listening socket on a free loopback port.
class Listener {
 public:
  Listener() { fd_ = ListenLoopback(&port_, 16); }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  // The next connection's descriptor (blocking, as a plain accept gives it); -1 when none
  // arrives within the peer wait.
  int accept() const {
    struct pollfd wait = {fd_, POLLIN, 0};
    if (poll(&wait, 1, kPeerWaitMsec) != 1) return -1;
    return ::accept(fd_, nullptr, nullptr);
  }

 private:
  int fd_;
  int port_;
};

// Lets a peer's body wait until the test is done with the connection.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock_);
    opened_.wait_for(hold, std::chrono::milliseconds(kPeerWaitMsec), [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The far end of one loopback connection, on a thread of its own: accepts one connection,
// adopts it (blocking descriptor, no options) and runs body on it.
// The adopted socket closes its descriptor after body. Destruction opens the gate and joins.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::function<void(Socket& far, Gate& gate)> body)
      : thread_([this, body] {
          Socket far;
          far.descriptor = listener_.accept();
          if (far.descriptor == -1) return;
          far.connected = true;
          body(far, gate_);
        }) {}
  ~LoopbackPeer() {
    gate_.open();
    thread_.join();
  }

  int port() const { return listener_.port(); }
  Gate& gate() { return gate_; }

 private:
  Listener listener_;
  Gate gate_;
  std::thread thread_;
};

TEST(Socket, ConstructionIsUnconnected) {
  Socket socket;
  EXPECT_FALSE(socket.connected);
  EXPECT_EQ(socket.descriptor, -1);
  EXPECT_EQ(socket.mode, "");
  EXPECT_EQ(socket.buffer, nullptr);
  EXPECT_EQ(socket.offset, 0);
  EXPECT_EQ(socket.remaining, 0);
}

// The client's half of one exchange: sends the request text, then reads the answer's header
// and its body, after which the far end's flushAndClose ends the stream.
void ExchangeAndCheck(Socket& client, const String& requestText, const String& answerText,
                      const Response& answer, const std::string& body) {
  EXPECT_TRUE(client.connected);
  EXPECT_NE(client.descriptor, -1);
  ASSERT_TRUE(client.writeHeader(requestText, "wt"));
  EXPECT_EQ(client.mode, "wt");
  EXPECT_EQ(client.offset, (int)requestText.size());
  EXPECT_EQ(client.remaining, 0);

  String header = client.readHeader();
  EXPECT_EQ(header, answerText);
  Response parsed = Response::fromString(header);
  EXPECT_EQ(parsed.status, 200);
  EXPECT_EQ(parsed.headers, answer.headers);
  int length = atoi(parsed.getHeader("Content-Length", "").c_str());
  ASSERT_EQ(length, (int)body.size());

  std::string received(length, '\0');
  ASSERT_TRUE(client.read(&received[0], 0, length, "rb"));
  EXPECT_EQ(client.offset, length);
  EXPECT_TRUE(received == body);

  char byte;
  EXPECT_FALSE(client.read(&byte, 0, 1, "rb"));
  EXPECT_FALSE(client.connected);
}

TEST(Socket, RequestAndAnswerRoundTripByteForByte) {
  std::string body(100000, '\0');
  for (size_t i = 0; i < body.size(); i++) body[i] = (char)(i * 7 + i / 256);

  Request request("/data/hzdata", "GET");
  request.params["field"] = "temp ~1";
  request.params["from"] = "0";
  request.headers["User-Agent"] = "pelyx";
  String requestText = request.toString();

  Response answer(200);
  answer.setBinaryContentType((int)body.size());
  answer.headers["pelyx-compression"] = "zip";
  String answerText = answer.toString();

  String receivedRequest;
  {
    LoopbackPeer peer([&](Socket& far, Gate&) {
      receivedRequest = far.readHeader();
      if (!far.writeHeader(answerText, "wt") ||
          !far.write(body.data(), 0, (int)body.size(), "wb"))
        return;
      far.flushAndClose();
    });
    Socket client;
    ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
    ExchangeAndCheck(client, requestText, answerText, answer, body);
  }
  EXPECT_EQ(receivedRequest, requestText);
  Request parsedRequest = Request::fromString(receivedRequest);
  EXPECT_EQ(parsedRequest.method, "GET");
  EXPECT_EQ(parsedRequest.url, request.url);
  EXPECT_EQ(parsedRequest.protocol, "HTTP/1.0");
  EXPECT_EQ(parsedRequest.params, request.params);
  EXPECT_EQ(parsedRequest.headers, request.headers);
}

TEST(Socket, ReadHeaderLeavesTheBodyForRead) {
  const std::string header = "GET /x?a=1 HTTP/1.0\r\nHost: h\r\n\r\n";
  LoopbackPeer peer([&](Socket& far, Gate& gate) {
    SendRaw(far.descriptor, header + "abcd");
    gate.wait();
  });
  Socket client;
  ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
  EXPECT_EQ(client.readHeader(), header);
  EXPECT_EQ(client.mode, "rt");
  EXPECT_EQ(client.buffer, nullptr);

  char body[5] = {};
  ASSERT_TRUE(client.read(body, 0, 4, "rb"));
  EXPECT_STREQ(body, "abcd");
}

TEST(Socket, ReadHeaderRefusesHeadersBeyond2047Bytes) {
  // A request line padded to the given length, ending in the empty line or in plain bytes.
  struct Row {
    int length;
    bool ended;
    bool accepted;
  } rows[] = {
      {2047, true, true},
      {2048, true, false},
      {3000, false, false},
  };
  for (const Row& row : rows) {
    std::string end = row.ended ? "\r\n\r\n" : "";
    std::string text = "GET /" + std::string(row.length - 5 - end.size(), 'a') + end;
    ASSERT_EQ((int)text.size(), row.length);
    LoopbackPeer peer([&](Socket& far, Gate& gate) {
      SendRaw(far.descriptor, text);
      gate.wait();  // the connection stays open: only the length ends the header
    });
    Socket client;
    ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
    String header = client.readHeader();
    EXPECT_EQ(header, row.accepted ? text : "") << row.length;
    if (row.accepted) continue;
    // Nothing past the 2047 bytes was consumed.
    std::string rest(row.length - 2047, '\0');
    ASSERT_TRUE(client.read(&rest[0], 0, (int)rest.size(), "rb")) << row.length;
    EXPECT_EQ(rest, text.substr(2047)) << row.length;
  }
}

TEST(Socket, PeerClosingHalfwayLeavesOffsetAtTheBytesReceived) {
  LoopbackPeer peer([&](Socket& far, Gate&) { SendRaw(far.descriptor, std::string(100, 'x')); });
  Socket client;
  ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
  std::vector<char> buffer(200);
  EXPECT_FALSE(client.read(buffer.data(), 0, 200, "rb"));
  EXPECT_FALSE(client.connected);
  EXPECT_EQ(client.offset, 100);
  EXPECT_EQ(client.remaining, 100);
  EXPECT_EQ(std::string(buffer.data(), 100), std::string(100, 'x'));
  EXPECT_EQ(client.readHeader(), "");
}

// Another thread abandons a transfer that is waiting on a silent peer: only the pass timeout
// lets the transfer see it, so it ends although no byte moves.
TEST(Socket, AbandoningFromAnotherThreadEndsABlockedTransfer) {
  struct Row {
    const char* what;
    bool read;       // read from the peer, else write more than the connection holds
    bool useClose;   // close(), else clearing connected directly
    bool adopted;    // on the accepted side (blocking descriptor), else on the client
  } rows[] = {
      {"read, close", true, true, false},
      {"read, cleared flag", true, false, false},
      {"write, close", false, true, false},
      {"write on an accepted socket, cleared flag", false, false, true},
  };
  const int kWriteSize = 64 << 20;
  std::vector<char> bytes(kWriteSize, 'w');
  for (const Row& row : rows) {
    std::atomic<Socket*> farSocket(nullptr);
    LoopbackPeer peer([&](Socket& far, Gate& gate) {
      farSocket = &far;
      gate.wait();  // reads and sends nothing
    });
    Socket client;
    ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
    while (row.adopted && !farSocket) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Socket& moving = row.adopted ? *farSocket : client;

    std::atomic<bool> finished(false);
    bool result = true;
    std::thread transfer([&] {
      result = row.read ? moving.read(bytes.data(), 0, 10, "rb")
                        : moving.write(bytes.data(), 0, kWriteSize, "wb");
      finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(finished) << row.what;

    Clock::time_point abandoned = Clock::now();
    if (row.useClose) {
      moving.close();
    } else {
      moving.connected = false;
    }
    while (!finished && MsecSince(abandoned) < 1000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(finished) << row.what;
    if (!finished) shutdown(moving.descriptor, SHUT_RDWR);  // frees a call that waits
    transfer.join();
    EXPECT_FALSE(result) << row.what;
    EXPECT_FALSE(moving.connected) << row.what;
    EXPECT_NE(moving.descriptor, -1) << row.what;  // close keeps the descriptor
    if (!row.read) {
      EXPECT_LT(moving.offset, kWriteSize) << row.what;
    }
  }
}

// Another thread that closes the socket as a send call returns abandons the transfer only
// when bytes are left to send.
TEST(Socket, AWriteWhoseLastBytesWentOutBeforeTheCloseIsDone) {
  const struct {
    const char* what;
    int size;
    bool done;
  } rows[] = {
      {"every byte sent by one call", 100, true},
      {"bytes left after the call", 64 << 20, false},  // more than the peer's window takes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LoopbackPeer peer([](Socket& far, Gate& gate) { gate.wait(); });
    Socket client;
    ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
    const std::string bytes((size_t)row.size, 'x');
    closedAfterSend = &client;
    const bool written = client.write(bytes.data(), 0, row.size, "wb");
    closedAfterSend = nullptr;
    EXPECT_EQ(written, row.done);
    EXPECT_FALSE(client.connected);
    EXPECT_EQ(client.remaining == 0, row.done);
    EXPECT_EQ(client.offset + client.remaining, row.size);
  }
}

TEST(Socket, ZeroSizeTransfersAndUnconnectedSockets) {
  Socket unconnected;
  char byte = 0;
  EXPECT_FALSE(unconnected.read(&byte, 0, 0, "rb"));
  EXPECT_FALSE(unconnected.write(&byte, 0, 0, "wb"));
  EXPECT_FALSE(unconnected.writeHeader("GET / HTTP/1.0\r\n\r\n", "wt"));
  EXPECT_EQ(unconnected.readHeader(), "");
  unconnected.flushAndClose();  // nothing when not connected
  EXPECT_EQ(unconnected.descriptor, -1);

  LoopbackPeer peer([](Socket&, Gate& gate) { gate.wait(); });
  Socket client;
  ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
  EXPECT_TRUE(client.read(&byte, 0, 0, "rb"));
  EXPECT_TRUE(client.write(&byte, 0, 0, "wb"));
  EXPECT_TRUE(client.writeHeader("", "wt"));
  EXPECT_TRUE(client.connected);
  client.close();
  int descriptor = client.descriptor;
  client.flushAndClose();
  EXPECT_EQ(client.descriptor, descriptor);
  EXPECT_FALSE(client.read(&byte, 0, 0, "rb"));
}

TEST(Socket, DispatchPassRules) {
  EXPECT_TRUE(Socket::dispatch({}, -1, -1));

  // Sockets with nothing to do are skipped, connected or not, without waiting.
  Socket idle1, idle2;
  EXPECT_TRUE(Socket::dispatch({&idle1, &idle2}, -1, -1));

  // A socket with bytes remaining that is not connected fails at once.
  char buffer[8];
  idle2.remaining = 1;
  idle2.buffer = buffer;
  EXPECT_FALSE(Socket::dispatch({&idle1, &idle2}, -1, -1));

  // maxMsec 0: one pass, true although the silent peer left every byte to come.
  LoopbackPeer peer([](Socket&, Gate& gate) { gate.wait(); });
  Socket client;
  ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
  client.mode = "rb";
  client.buffer = buffer;
  client.offset = 0;
  client.remaining = 8;
  EXPECT_TRUE(Socket::dispatch({&client}, 10, 0));
  EXPECT_EQ(client.remaining, 8);
  EXPECT_TRUE(client.connected);
  EXPECT_TRUE(Socket::dispatch({&client}, 10, 30));
  EXPECT_EQ(client.remaining, 8);
}

TEST(Socket, DispatchDrivesSeveralSocketsFromOneThread) {
  const std::string answer(50000, 'a');
  LoopbackPeer sender([&](Socket& far, Gate& gate) {
    SendRaw(far.descriptor, answer);
    gate.wait();
  });
  const std::string out(30000, 'b');
  std::string received;
  {
    LoopbackPeer receiver([&](Socket& far, Gate&) {
      std::string bytes(out.size(), '\0');
      if (far.read(&bytes[0], 0, (int)bytes.size(), "rb")) received = bytes;
    });
    Socket reading, writing;
    ASSERT_TRUE(reading.open("127.0.0.1", sender.port()));
    ASSERT_TRUE(writing.open("127.0.0.1", receiver.port()));
    std::string in(answer.size(), '\0');
    reading.mode = "rb";
    reading.buffer = &in[0];
    reading.remaining = (int)in.size();
    writing.mode = "wb";
    writing.buffer = const_cast<char*>(out.data());
    writing.remaining = (int)out.size();
    EXPECT_TRUE(Socket::dispatch({&reading, &writing}, 30, -1));
    EXPECT_EQ(reading.offset, (int)answer.size());
    EXPECT_EQ(writing.offset, (int)out.size());
    EXPECT_EQ(in, answer);
  }
  EXPECT_TRUE(received == out);
}

TEST(Socket, DispatchStopsAtTheFirstLostConnectionAndLeavesTheOthers) {
  LoopbackPeer closing([](Socket&, Gate&) {});
  LoopbackPeer silent([](Socket&, Gate& gate) { gate.wait(); });
  Socket lost, waiting;
  ASSERT_TRUE(lost.open("127.0.0.1", closing.port()));
  ASSERT_TRUE(waiting.open("127.0.0.1", silent.port()));
  char a[4], b[4];
  lost.mode = waiting.mode = "rb";
  lost.buffer = a;
  waiting.buffer = b;
  lost.remaining = waiting.remaining = 4;
  EXPECT_FALSE(Socket::dispatch({&waiting, &lost}, 10, -1));
  EXPECT_FALSE(lost.connected);
  EXPECT_TRUE(waiting.connected);
  EXPECT_EQ(waiting.remaining, 4);
}

TEST(Socket, OpenFailuresLeaveTheSocketUnconnected) {
  for (const char* host : {"", "no-such-host.invalid", "300.1.2.3"}) {
    Socket socket;
    EXPECT_FALSE(socket.open(host, 80)) << host;
    EXPECT_FALSE(socket.connected) << host;
    EXPECT_EQ(socket.descriptor, -1) << host;
  }

  // A port nobody listens on: refused at once, or on the first transfer (error counts as ready).
  int port;
  {
    Listener gone;
    port = gone.port();
  }
  Socket refused;
  if (refused.open("127.0.0.1", port)) {
    EXPECT_FALSE(refused.writeHeader("GET / HTTP/1.0\r\n\r\n", "wt"));
    EXPECT_FALSE(refused.connected);
  } else {
    EXPECT_EQ(refused.descriptor, -1);
  }
}

TEST(Socket, OpenClosesTheDescriptorHeldBefore) {
  bool firstGone = false;
  LoopbackPeer second([](Socket&, Gate& gate) { gate.wait(); });
  Socket client;
  {
    LoopbackPeer first([&](Socket& far, Gate&) { firstGone = PeerHasGone(far.descriptor); });
    ASSERT_TRUE(client.open("127.0.0.1", first.port()));
    char byte;
    client.mode = "rb";
    client.buffer = &byte;
    client.offset = 5;
    client.remaining = 1;
    ASSERT_TRUE(client.open("127.0.0.1", second.port()));
  }
  EXPECT_TRUE(firstGone);
  EXPECT_EQ(client.mode, "");
  EXPECT_EQ(client.buffer, nullptr);
  EXPECT_EQ(client.offset, 0);
  EXPECT_EQ(client.remaining, 0);
  EXPECT_TRUE(client.connected);
}

TEST(Socket, InterruptedPassesAreNoProgress) {
  struct sigaction quiet, previous;
  memset(&quiet, 0, sizeof(quiet));
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  sigaction(SIGUSR1, &quiet, &previous);  // no SA_RESTART: waits are cut short

  LoopbackPeer peer([](Socket& far, Gate& gate) {
    gate.wait();
    SendRaw(far.descriptor, "late");
  });
  Socket client;
  ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
  char bytes[5] = {};
  bool result = false;
  std::thread reader([&] { result = client.read(bytes, 0, 4, "rb"); });
  for (int i = 0; i < 20; i++) {
    pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  peer.gate().open();
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(result);
  EXPECT_STREQ(bytes, "late");
}

TEST(Socket, DescriptorsFrom1024OnWork) {
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  struct rlimit previous = limit;
  if (limit.rlim_cur < 1100) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1100)
      GTEST_SKIP() << "descriptor limit below 1100";
    limit.rlim_cur = 1100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  // Descriptors are handed out lowest first: with every one below 1024 taken, the listener, the
  // client and the accepted connection all get one above.
  std::vector<int> held;
  for (int fd = 0; fd < 1023;) {
    fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    held.push_back(fd);
  }

  String received;
  int clientDescriptor = -1, farDescriptor = -1;
  {
    LoopbackPeer peer([&](Socket& far, Gate&) {
      farDescriptor = far.descriptor;
      received = far.readHeader();
      if (far.writeHeader("HTTP/1.0 200 OK\r\n\r\n", "wt")) far.flushAndClose();
    });
    Socket client;
    ASSERT_TRUE(client.open("127.0.0.1", peer.port()));
    clientDescriptor = client.descriptor;
    ASSERT_TRUE(client.writeHeader("GET /big HTTP/1.0\r\n\r\n", "wt"));
    EXPECT_EQ(client.readHeader(), "HTTP/1.0 200 OK\r\n\r\n");
  }
  for (int fd : held) close(fd);
  setrlimit(RLIMIT_NOFILE, &previous);

  EXPECT_GE(clientDescriptor, 1024);
  EXPECT_GE(farDescriptor, 1024);
  EXPECT_EQ(received, "GET /big HTTP/1.0\r\n\r\n");
}

// Writes from both sides to a peer that has gone, until they fail; true when both failed.
bool WritesToGonePeersFail() {
  std::vector<char> bytes(4096, 'x');
  bool clientFailed = false;
  {
    Listener listener;
    Socket client;
    if (!client.open("127.0.0.1", listener.port())) return false;
    close(listener.accept());
    for (int i = 0; i < 500 && !clientFailed; i++) {
      clientFailed = !client.write(bytes.data(), 0, (int)bytes.size(), "wb");
      usleep(2000);
    }
  }
  bool serverFailed = false;
  {
    Listener listener;
    Socket client;
    if (!client.open("127.0.0.1", listener.port())) return false;
    Socket server;
    server.descriptor = listener.accept();
    server.connected = true;
    close(client.descriptor);  // lingerless: the accepted side is reset
    client.descriptor = -1;
    for (int i = 0; i < 500 && !serverFailed; i++) {
      serverFailed = !server.write(bytes.data(), 0, (int)bytes.size(), "wb");
      usleep(2000);
    }
  }
  return clientFailed && serverFailed;
}

// SIGPIPE at its default disposition and no Application to ignore it: the writes fail and the
// process lives on.
TEST(SocketDeathTest, WritesToAGonePeerRaiseNoSigpipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_DFL);
        _exit(WritesToGonePeersFail() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Socket, HostLookups) {
  uint32_t loopback = htonl(INADDR_LOOPBACK);
  struct Row {
    const char* host;
    int address;
  } rows[] = {
      {"127.0.0.1", (int)loopback},
      {"localhost", (int)loopback},
      {"10.1.2.3", (int)inet_addr("10.1.2.3")},
      {"no-such-host.invalid", -1},
      {"", -1},
  };
  // Twice: the second answers come from the cache, failures are asked again.
  for (int round = 0; round < 2; round++) {
    for (const Row& row : rows) EXPECT_EQ(PelyxCpp::getRemoteAddress(row.host), row.address) << row.host;
  }
  // The host that URLs without one name resolves to the loopback address.
  EXPECT_EQ(PelyxCpp::getRemoteAddress(PelyxCpp::URL("http:///d").hostname), (int)loopback);
}

TEST(Socket, TcpWindowSizeIsLeftAlone) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int before[2], after[2];
  socklen_t size = sizeof(int);
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &before[0], &size);
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &before[1], &size);
  PelyxCpp::setOptimalTcpWindowSize(fd);
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &after[0], &size);
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &after[1], &size);
  close(fd);
  EXPECT_EQ(before[0], after[0]);
  EXPECT_EQ(before[1], after[1]);
}

}  // namespace
