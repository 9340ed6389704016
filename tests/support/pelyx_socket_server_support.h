// A socket server serving on its own thread at a free loopback port for the length of a test.
#ifndef PELYX_SOCKET_SERVER_SUPPORT_H
#define PELYX_SOCKET_SERVER_SUPPORT_H

#include <unistd.h>

#include "pelyx_raw_client.h"
#include "pelyxcpp/net/pelyx_socket_server.h"

// Tells how many references hold the server.
class TestServer : public PelyxCpp::SocketServer {
 public:
  using PelyxCpp::SocketServer::SocketServer;
  int references() { return __atomic_load_n(&count, __ATOMIC_SEQ_CST); }
};

// The test registers its pages and sets the limits before start. The last reference is
// released only once no job holds the server: a job that released it would destroy the server
// on the worker that the destruction waits for.
class Serving {
 public:
  explicit Serving(int nthreads, int headerLimitMsec = 15000, int writeStallLimitMsec = 30000)
      : port(FreeLoopbackPort()), server(new TestServer(port, nthreads)) {
    server->headerLimitMsec = headerLimitMsec;
    server->writeStallLimitMsec = writeStallLimitMsec;
  }
  ~Serving() { waitIdle(); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  void start() { server->startThread(); }
  // Returns once no job holds the server: every accepted connection has been handled.
  void waitIdle() {
    while (server->references() > 1) usleep(10000);
  }

  int port;
  PelyxCpp::SmartPtr<TestServer> server;
};

#endif
