// The HTTP server: one accept loop and a pool of workers; each connection carries one request,
// which a worker answers through the page registered under the request's path.
#ifndef PELYXCPP_SOCKET_SERVER_H
#define PELYXCPP_SOCKET_SERVER_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>

#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_thread.h"
#include "pelyx_answer.h"
#include "pelyx_arriving_requests.h"
#include "pelyx_connection_watchdog.h"
#include "pelyx_request.h"
#include "pelyx_socket.h"
#include "pelyx_stalled_answers.h"

namespace PelyxCpp {

// The accept loop runs on the thread "SocketServer" (startThread) or on the caller's (run).
// The owner registers the pages and may change the limits before serving begins; both are only
// read afterwards.
class SocketServer : public RefCountedObject, public Thread {
 public:
  // The answer to one "GET" of a path, on a worker thread, possibly on several at once.
  class Page : public RefCountedObject {
   public:
    bool logRequests;  // one "SOCSRV" line per answered request

    // Writes one whole response (header "wt", then the body "wb") and, when every write
    // succeeded, ends with Socket::flushAndClose; or writes nothing at all.
    virtual void onLoad(SmartPtr<Socket> socket, Request request) = 0;
  };

  // The work of one accepted connection whose request header has arrived.
  class ServerPoolJob : public ThreadPoolJob {
   public:
    SmartPtr<SocketServer> server;
    SmartPtr<Socket> socket;
    String header;  // the request header with its empty line

    ServerPoolJob(SmartPtr<SocketServer> server, SmartPtr<Socket> socket, const String& header);
    // server->handleClient(socket, header).
    void runJob() override;
  };

  std::map<String, SmartPtr<Page>> pages;  // by the exact path, without the query
  int32_t listenDescriptor;                // -1 without a listening socket
  SmartPtr<ThreadPool> threadPool;
  std::atomic<bool> stopRequested;         // ends the accept loop within 100 ms

  // Limits of a connection: its request header must be complete headerLimitMsec after accept
  // (trickled bytes do not extend it), and its answer may go writeStallLimitMsec without
  // progress; past either the connection is closed, nothing more sent. An answer sent through
  // send whose connection takes no byte for handOffMsec goes on without its worker, as a
  // stalled answer. At most maxWaitingConnections accepted connections wait for their header,
  // for a worker, or as stalled answers for their client; the rest wait in the backlog. The
  // stalled answers hold at most maxStalledAnswerBytes of memory together; past it the oldest
  // are closed.
  int headerLimitMsec;
  int writeStallLimitMsec;
  int handOffMsec;
  int maxWaitingConnections;
  int64_t maxStalledAnswerBytes;

  // Starts nthreads workers, the connection watchdog and the stalled answers' thread, and
  // listens on every local address at port with a backlog of 128. A socket that cannot be
  // created, bound or made to listen is logged ("SOCKET", "ERROR") and leaves listenDescriptor
  // -1; a port outside 0 to 65535 leaves it -1 without a line.
  SocketServer(int port, int nthreads);
  // Stops the accept loop and waits for its thread, closes the listening socket, then releases
  // the workers, the pages, the stalled answers and the watchdog. Runs only once no job holds
  // the server.
  ~SocketServer() override;

  static bool isValidPort(int port) { return port >= 0 && port <= 65535; }

  // The accept loop: accepts connections, keeps each until its request header is complete and
  // then queues one job for it, until stopRequested or the thread's exit request. A failed
  // accept waits 50 ms; without a listening socket it only sleeps between checks.
  void run() override;

  // Lets the page of the header's path answer a "GET"; anything else gets no answer. The
  // connection is closed in every case.
  virtual void handleClient(SmartPtr<Socket> socket, const String& header);

  // Sends a page's whole answer and ends it with Socket::flushAndClose. When the connection
  // takes no byte for handOffMsec, the rest of the answer (its borrowed bytes copied) goes on
  // without the worker, under the write stall limit, and closing the socket no longer stops it;
  // a rest whose memory alone passes maxStalledAnswerBytes is dropped and the connection reset.
  // False when the connection failed, was closed meanwhile (from another thread, too) or was
  // reset.
  bool send(const SmartPtr<Socket>& socket, std::unique_ptr<Answer> answer);

 private:
  // Takes one connection from the backlog, in non-blocking mode (the dispatcher and the answers
  // wait for readiness themselves): queued at once when its header has arrived, watched in
  // arriving while it arrives.
  void acceptOne(ArrivingRequests& arriving);
  void queue(const SmartPtr<Socket>& socket, const String& header);

  ConnectionWatchdog watchdog;
  StalledAnswers stalledAnswers;
  std::atomic<int> waitingConnections;  // queued, not yet taken by a worker
};

}  // namespace PelyxCpp

#endif
