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

const int kBacklog = 128;
const int kStopCheckMsec = 100;     // the accept loop sees stopRequested this often
const int kFailedAcceptUsec = 50000;
const int kFullQueueUsec = 10000;   // waiting connections at their limit: look again after this
const int kHeaderCapacity = 2048;   // as Socket::readHeader reads it

const int kDefaultHeaderLimitMsec = 15000;
const int kDefaultWriteStallLimitMsec = 30000;
const int kDefaultMaxWaitingConnections = 1024;

}  // namespace

SocketServer::ServerPoolJob::ServerPoolJob(SmartPtr<SocketServer> server, SmartPtr<Socket> socket)
    : ThreadPoolJob("ServerPoolJob"), server(server), socket(socket) {}

void SocketServer::ServerPoolJob::runJob() {
  server->handleClient(socket);
}

SocketServer::SocketServer(int port, int nthreads)
    : Thread("SocketServer"),
      listenDescriptor(-1),
      threadPool(new ThreadPool(nthreads)),
      stopRequested(false),
      headerLimitMsec(kDefaultHeaderLimitMsec),
      writeStallLimitMsec(kDefaultWriteStallLimitMsec),
      maxWaitingConnections(kDefaultMaxWaitingConnections),
      waitingConnections(0) {
  watchdog.startThread();
  if (!isValidPort(port)) return;
  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) {
    PelyxCppLog("SOCKET", "ERROR", "can't create (socket(...) method) a new server-side socket (%s)\n",
                strerror(errno));
    return;
  }
  int on = 1;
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
  listenDescriptor = fd;
}

SocketServer::~SocketServer() {
  stopRequested = true;
  waitForThreadToExit(-1);
  // Closed only once the loop has ended, so that it never polls a reused descriptor number.
  if (listenDescriptor != -1) ::close(listenDescriptor);
  threadPool = nullptr;
  pages.clear();
}

void SocketServer::run() {
  while (!stopRequested && !exitRequested) {
    if (listenDescriptor == -1) {
      usleep(kStopCheckMsec * 1000);
      continue;
    }
    if (waitingConnections >= maxWaitingConnections) {
      usleep(kFullQueueUsec);
      continue;
    }
    struct pollfd wait = {listenDescriptor, POLLIN, 0};
    if (poll(&wait, 1, kStopCheckMsec) <= 0) continue;

    struct sockaddr_in peer;
    socklen_t length = sizeof(peer);
    int fd = accept(listenDescriptor, (struct sockaddr*)&peer, &length);
    if (fd < 0) {
      usleep(kFailedAcceptUsec);
      continue;
    }
    SmartPtr<Socket> socket(new Socket());
    socket->descriptor = fd;
    socket->connected = true;
    setOptimalTcpWindowSize(fd);
    watchdog.watchWaiting(socket, PelyxGetTimeMs() + headerLimitMsec, writeStallLimitMsec);
    waitingConnections++;
    threadPool->addJob(new ServerPoolJob(this, socket));
  }
}

bool SocketServer::headerArrived(Socket* socket) {
  char bytes[kHeaderCapacity];
  ssize_t held = recv(socket->descriptor, bytes, sizeof(bytes) - 1, MSG_PEEK | MSG_DONTWAIT);
  return held >= 4 && memmem(bytes, (size_t)held, "\r\n\r\n", 4) != nullptr;
}

void SocketServer::handleClient(SmartPtr<Socket> socket) {
  waitingConnections--;
  if (watchdog.startHeader(socket.get()) || headerArrived(socket.get())) {
    Request request = Request::fromString(socket->readHeader());
    watchdog.startAnswer(socket.get());
    auto found = pages.find(request.url);
    if (request.method == "GET" && found != pages.end() && socket->connected) {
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
  }
  socket->close();
  if (watchdog.forget(socket.get())) {
    // A cut answer is reset, so that what its send queue still holds is not sent.
    struct linger reset = {1, 0};
    setsockopt(socket->descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  }
}

}  // namespace PelyxCpp
