// The client side of many HTTP exchanges with one server over a bounded set of connections,
// kept open when the server allows it, driven by its owner's repeated dispatch calls.
#ifndef PELYXCPP_SOCKET_POOL_H
#define PELYXCPP_SOCKET_POOL_H

#include <stdint.h>

#include <deque>
#include <vector>

#include "pelyxcpp/core/pelyx_memoryblock.h"
#include "pelyxcpp/core/pelyx_object.h"
#include "pelyx_request.h"
#include "pelyx_response.h"
#include "pelyx_socket.h"

namespace PelyxCpp {

// No thread and no lock: one thread drives a pool at a time.
class SocketPool : public RefCountedObject {
 public:
  // One exchange. Its phase is its socket's mode: no socket (waiting for a connection), "wt"
  // (sending the request), "rt" (reading the answer's header), "rb" (reading the body).
  class RequestResponse : public RefCountedObject {
   public:
    SocketPool* pool;         // not owned
    SmartPtr<Socket> socket;  // while the exchange holds a connection
    Request request;          // the Keep-Alive copy of the caller's request
    Response response;        // Response(200) until the answer's header is parsed
    MemoryBlock block;        // the request text, then the header window, then the body

    explicit RequestResponse(SocketPool* pool);
    // Hands a socket still held back to the pool.
    ~RequestResponse() override;
  };

  String host;
  int32_t port;
  int32_t maxSockets;
  int32_t openSockets;  // opened and not yet dropped, in flight or free
  // Bodies announced longer than this end the exchange as dropped before the block grows;
  // -1: no limit of the owner's (2^31 - 1 bytes always are).
  int64_t maxBodyBytes;

  int64_t resetMsec;
  int32_t nok, nfailed, nbytesRead, nbytesWritten, nopened, ntaken, nadded, ndispatch;

  std::deque<SmartPtr<Socket>> free;               // connected and unused, oldest first
  std::vector<SmartPtr<RequestResponse>> pending;  // not finished, in the order added

  SocketPool(const String& host, int port, int maxSockets);
  ~SocketPool() override;

  // Queues one exchange of request as Keep-Alive; false when its block cannot be had.
  bool addRequest(const Request& request);

  // One round: opens the missing connections, moves every exchange in flight through one
  // Socket::dispatch (selectMsec, maxMsec) and advances its phase. Returns the exchanges that
  // finished, in the order they were added: with the answer (any status) and its body in the
  // block, or dropped as Response(404) with an empty block. Nothing pending: nothing counted.
  std::vector<SmartPtr<RequestResponse>> dispatch(int selectMsec, int maxMsec);

  // A free connected socket with its transfer state reset, after opening the missing ones;
  // null when none can be had.
  SmartPtr<Socket> openFromPool();

  // Takes rr's socket back: to the free list when untouched or after a complete Keep-Alive
  // answer, else dropped. rr holds no socket afterwards.
  void releaseConnection(RequestResponse* rr);

  // Logs the statistics line ("SOCKPOOL", "INFO"); reset restarts the counters and the time.
  void printStatistics(bool reset);

 private:
  // Finishes rr as a dropped connection.
  void drop(RequestResponse* rr);
  // rr has its answer's whole body.
  void finish(RequestResponse* rr);
  // Reads the header that rr's socket has received so far; true when rr has finished.
  bool readHeader(RequestResponse* rr);
};

}  // namespace PelyxCpp

#endif
