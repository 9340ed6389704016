// The socket server: listening socket, accept loop and the answer to one connection.
#include "pelyx_socket_server.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

namespace {

// Accepts connections on one thread, collects their request headers without blocking, and lets
// pool workers answer them. run polls the listening socket together with the connections whose
// header is still arriving; a complete header goes through queue to a ServerPoolJob, whose worker
// calls handleClient and so the page. A page may answer through send, which passes a stuck answer
// to the stalled answers' thread to free the worker. The accept loop, the workers and that thread
// share counts of open work, and run stops accepting while their sum is at the limit.
const int kBacklog = 128;
const int kStopCheckMsec = 100;    // the accept loop sees stopRequested this often
const int kFailedAcceptUsec = 50000;
const int kFullQueueMsec = 10;     // waiting connections at their limit: look again after this
const int kSendCheckMsec = 10;     // a worker's send sees `connected` this often

const int kDefaultHeaderLimitMsec = 15000;
const int kDefaultWriteStallLimitMsec = 30000;
const int kDefaultHandOffMsec = 50;
const int kDefaultMaxWaitingConnections = 1024;
const int64_t kDefaultMaxStalledAnswerBytes = (int64_t)256 << 20;

}  // namespace

SocketServer::ServerPoolJob::ServerPoolJob(SmartPtr<SocketServer> server, SmartPtr<Socket> socket,
                                           const String& header)
    : ThreadPoolJob("ServerPoolJob"), server(server), socket(socket), header(header) {}

void SocketServer::ServerPoolJob::runJob() {
  server->handleClient(socket, header);
}

SocketServer::SocketServer(int port, int nthreads)
    : Thread("SocketServer"),
      listenDescriptor(-1),
      threadPool(new ThreadPool(nthreads)),
      stopRequested(false),
      headerLimitMsec(kDefaultHeaderLimitMsec),
      writeStallLimitMsec(kDefaultWriteStallLimitMsec),
      handOffMsec(kDefaultHandOffMsec),
      maxWaitingConnections(kDefaultMaxWaitingConnections),
      maxStalledAnswerBytes(kDefaultMaxStalledAnswerBytes),
      waitingConnections(0) {
  // Both helper threads start before the port is checked, so they also run in a server that ends
  // up without a listening socket.
  watchdog.startThread();
  stalledAnswers.startThread();
  if (!isValidPort(port)) return;
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) {
    PelyxCppLog("SOCKET", "ERROR", "can't create (socket(...) method) a new server-side socket (%s)\n",
                strerror(errno));
    return;
  }
  int on = 1;
  // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

  struct sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons((uint16_t)port);
  if (bind(fd, (struct sockaddr*)&address, sizeof(address)) != 0) {
    PelyxCppLog("SOCKET", "ERROR", "can't bind (bind(...) method) for server-side socket (%s)\n",
                strerror(errno));
    ::close(fd);
    return;
  }
  if (listen(fd, kBacklog) != 0) {
    PelyxCppLog("SOCKET", "ERROR", "can't listen (listen(...) method) for server-side socket (%s)\n",
                strerror(errno));
    ::close(fd);
    return;
  }
  // Set only after listen succeeded, so run sees either -1 or a descriptor ready for accept.
  listenDescriptor = fd;
}

SocketServer::~SocketServer() {
  stopRequested = true;
  waitForThreadToExit(-1);
  // Closed only once the loop has ended, so that it never polls a reused descriptor number.
  if (listenDescriptor != -1) ::close(listenDescriptor);
  // Released by hand because members are destroyed in reverse order: stalledAnswers and watchdog,
  // which the workers use, would otherwise go before the pool.
  threadPool = nullptr;
  pages.clear();
}

void SocketServer::run() {
  ArrivingRequests arriving;
  std::vector<struct pollfd> waits;
  while (!stopRequested && !exitRequested) {
    if (listenDescriptor == -1) {
      usleep(kStopCheckMsec * 1000);
      continue;
    }
    // With the default limit of 1024, 1000 arriving, 20 queued and 4 stalled connections leave no
    // room. One that a worker is serving is not in the sum.
    const bool room =
        arriving.size() + waitingConnections + stalledAnswers.count() < maxWaitingConnections;
    // A worker taking a job or a stalled answer ending does not wake this poll, so a full server
    // looks again after the shorter time.
    const int timeout =
        arriving.closeLate(PelyxGetTimeMs(), room ? kStopCheckMsec : kFullQueueMsec);
    // A negative descriptor is not polled: a full server leaves new connections in the backlog.
    waits.assign(1, pollfd{room ? listenDescriptor : -1, POLLIN, 0});
    arriving.addWaits(waits);
    if (poll(waits.data(), (nfds_t)waits.size(), timeout) <= 0) continue;
    // Entry 0 is the listening socket. collect has to run before acceptOne, which may add to
    // arriving, so that the connections still match the entries addWaits made.
    arriving.collect(waits.data() + 1,
                     [this](const SmartPtr<Socket>& socket, const String& header) {
                       queue(socket, header);
                     });
    if (waits[0].revents & POLLIN) acceptOne(arriving);
  }
}

void SocketServer::acceptOne(ArrivingRequests& arriving) {
  const int fd = accept4(listenDescriptor, nullptr, nullptr, SOCK_NONBLOCK);
  if (fd < 0) {
    // A connection that could not be accepted keeps the listening socket readable; without the
    // pause a lasting error, such as no free descriptors, would spin the loop.
    usleep(kFailedAcceptUsec);
    return;
  }
  SmartPtr<Socket> socket(new Socket());
  socket->descriptor = fd;
  socket->connected = true;
  setOptimalTcpWindowSize(fd);
  // Most requests have arrived whole by the time they are accepted.
  std::string held;
  String header;
  switch (ArrivingRequests::receive(*socket, held, header)) {
    case ArrivingRequests::kComplete:
      queue(socket, header);
      break;
    case ArrivingRequests::kPartial:
      // The deadline is an absolute time fixed here, which is why later bytes do not extend it.
      arriving.add(socket, std::move(held), PelyxGetTimeMs() + headerLimitMsec);
      break;
    case ArrivingRequests::kRefused:
      break;
  }
}

void SocketServer::queue(const SmartPtr<Socket>& socket, const String& header) {
  // Counted before the job is added, because a worker may run handleClient and subtract one before
  // addJob returns.
  waitingConnections++;
  threadPool->addJob(new ServerPoolJob(this, socket, header));
}

void SocketServer::handleClient(SmartPtr<Socket> socket, const String& header) {
  waitingConnections--;
  Request request = Request::fromString(header);
  // Watched before the page runs, so that its writes fall under the stall limit from the first
  // one.
  watchdog.watch(socket, writeStallLimitMsec);
  auto found = pages.find(request.url);
  if (request.method == "GET" && found != pages.end() && socket->connected) {
    // An exception from a page stops here, so that the socket is still closed and the watchdog
    // still forgets it.
    try {
      SmartPtr<Page> page = found->second;
      int64_t start = PelyxGetTimeMs();
      page->onLoad(socket, request);
      if (page->logRequests)
        PelyxCppLog("SOCSRV", "INFO", "msec(%d) %s ", (int)(PelyxGetTimeMs() - start),
                    request.getFullUrl().c_str());
    } catch (...) {
      PelyxCppLog("SOCSRV", "ERROR", "error happened");
    }
  }
  socket->close();
  // A cut answer is reset, so that what its send queue still holds is not sent.
  if (watchdog.forget(socket.get())) StalledAnswers::reset(socket.get());
}

bool SocketServer::send(const SmartPtr<Socket>& socket, std::unique_ptr<Answer> answer) {
  // -1 means that the connection is taking bytes; otherwise this is the time of the first attempt
  // that moved nothing.
  int64_t stalledSince = -1;
  while (!answer->done()) {
    if (!socket->connected) return false;
    const int64_t moved = answer->sendSome(socket->descriptor);
    if (moved < 0) {
      socket->connected = false;
      return false;
    }
    if (moved > 0 || answer->done()) {
      stalledSince = -1;
      continue;
    }
    const int64_t now = PelyxGetTimeMs();
    if (stalledSince < 0) stalledSince = now;
    // With the default 50 ms, a stall first seen at 1000 is handed off by the first check at 1050
    // or later; a byte taken in between starts the count anew.
    if (now - stalledSince >= handOffMsec) {
      // A rest that alone passes the stalled answers' bound is not copied to be dropped.
      if (answer->memoryBytes() > maxStalledAnswerBytes) {
        StalledAnswers::reset(socket.get());
        return false;
      }
      // The rest outlives this call, while the bytes it borrows need not, so it must own them
      // before another thread gets it.
      answer->keepOwnCopy();
      stalledAnswers.take(socket, std::move(answer), writeStallLimitMsec, maxStalledAnswerBytes);
      // True here means handed over: the client may still fail to receive the rest.
      return true;
    }
    struct pollfd wait = {socket->descriptor, POLLOUT, 0};
    // Returns early once the connection takes bytes again; otherwise the short wait lets the loop
    // see `connected` cleared by another thread.
    poll(&wait, 1, kSendCheckMsec);
  }
  socket->flushAndClose();
  return true;
}

}  // namespace PelyxCpp
