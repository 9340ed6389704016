// The client socket pool.
#include "pelyx_socket_pool.h"

#include <stdlib.h>
#include <string.h>

#include "pelyx.h"
#include "pelyxcpp/core/pelyx_application.h"

namespace PelyxCpp {

namespace {

// Runs many HTTP exchanges over a bounded set of sockets, one step per round of the caller.
// addRequest writes a request's text into an exchange's block and queues it; dispatch lends
// sockets to queued exchanges, lets Socket::dispatch move the bytes, then uses the socket's mode
// to switch from sending to header to body. The one block serves these phases in turn, so the
// socket's buffer pointer is set anew after a resize. An exchange ends through finish or drop, and
// both hand its socket to releaseConnection, which keeps openSockets and the free list in step.
const int kBlockMinimum = 4192;            // the request text's block is at least this big
const int kHeaderWindow = kBlockMinimum - 1;  // one byte stays free for a terminating zero

}  // namespace

SocketPool::RequestResponse::RequestResponse(SocketPool* pool) : pool(pool), response(200) {}

SocketPool::RequestResponse::~RequestResponse() {
  if (socket) pool->releaseConnection(this);
}

SocketPool::SocketPool(const String& host, int port, int maxSockets)
    : host(host),
      port(port),
      maxSockets(maxSockets),
      openSockets(0),
      maxBodyBytes(-1),
      resetMsec(PelyxGetTimeMs()),
      nok(0),
      nfailed(0),
      nbytesRead(0),
      nbytesWritten(0),
      nopened(0),
      ntaken(0),
      nadded(0),
      ndispatch(0) {}

SocketPool::~SocketPool() {
  // Destroying an exchange in flight can push its socket onto free through releaseConnection, so
  // pending is emptied first.
  pending.clear();
  free.clear();
}

bool SocketPool::addRequest(const Request& request) {
  nadded++;
  SmartPtr<RequestResponse> rr(new RequestResponse(this));
  rr->request = request.KeepAlive();
  String text = rr->request.toString();
  if (!rr->block.resize(kBlockMinimum, __FILE__, __LINE__) ||
      !rr->block.resize((int)text.size(), __FILE__, __LINE__))
    return false;
  memcpy(rr->block.data, text.data(), text.size());
  pending.push_back(rr);
  return true;
}

SmartPtr<Socket> SocketPool::openFromPool() {
  // Each missing connection is tried once per call; after a failed open the exchange can still get
  // a free socket or stays pending for a later round.
  for (int missing = maxSockets - openSockets; missing > 0; missing--) {
    SmartPtr<Socket> socket(new Socket());
    if (!socket->open(host, port)) continue;
    nopened++;
    openSockets++;
    free.push_back(socket);
  }
  if (free.empty()) return SmartPtr<Socket>();
  SmartPtr<Socket> socket = free.front();
  free.pop_front();
  // An empty mode counts as untouched in releaseConnection, so a socket taken but never given a
  // request can return to the free list.
  socket->mode = "";
  socket->buffer = nullptr;
  socket->offset = 0;
  socket->remaining = 0;
  ntaken++;
  return socket;
}

std::vector<SmartPtr<SocketPool::RequestResponse>> SocketPool::dispatch(int selectMsec,
                                                                        int maxMsec) {
  std::vector<SmartPtr<RequestResponse>> finished;
  if (pending.empty()) return finished;
  ndispatch++;

  std::vector<Socket*> sockets;
  for (SmartPtr<RequestResponse>& rr : pending) {
    if (!rr->socket) {
      rr->socket = openFromPool();
      if (rr->socket) {
        rr->socket->mode = "wt";
        rr->socket->buffer = (char*)rr->block.data;
        rr->socket->offset = 0;
        rr->socket->remaining = rr->block.size;
      }
    }
    if (rr->socket) sockets.push_back(rr->socket.get());
  }
  Socket::dispatch(sockets, selectMsec, maxMsec);

  std::vector<SmartPtr<RequestResponse>> stay;
  for (SmartPtr<RequestResponse>& rr : pending) {
    Socket* socket = rr->socket.get();
    bool done = false;
    if (!socket) {
    } else if (!socket->connected) {
      // The connection is tested before the mode, so losing it ends the exchange in whichever
      // phase it was.
      drop(rr.get());
      done = true;
    } else if (socket->mode == "wt" && socket->remaining == 0) {
      nbytesWritten += rr->block.size;
      rr->block.resize(kBlockMinimum, __FILE__, __LINE__);
      socket->mode = "rt";
      socket->buffer = (char*)rr->block.data;
      socket->offset = 0;
      socket->remaining = kHeaderWindow;
    } else if (socket->mode == "rt") {
      done = readHeader(rr.get());
    } else if (socket->mode == "rb" && socket->remaining == 0) {
      finish(rr.get());
      done = true;
    }
    (done ? finished : stay).push_back(rr);
  }
  pending.swap(stay);
  return finished;
}

bool SocketPool::readHeader(RequestResponse* rr) {
  Socket* socket = rr->socket.get();
  char* bytes = (char*)rr->block.data;
  int received = socket->offset;
  // received is at most 4191, the window set in dispatch, so this zero still fits at the last
  // index of the 4192 bytes.
  bytes[received] = 0;
  const char* end = (const char*)memmem(bytes, (size_t)received, "\r\n\r\n", 4);
  if (!end) {
    // A full window without the empty line cannot become a complete header, so the exchange ends
    // here.
    if (received < kHeaderWindow) return false;
    drop(rr);
    return true;
  }
  int headerBytes = (int)(end - bytes);
  rr->response = Response::fromString(String(bytes, (size_t)headerBytes));
  // Without a Content-Length this gives 0, so an answer with body bytes but no length is dropped
  // by the check below.
  int64_t bodyBytes = strtoll(rr->response.getHeader("Content-Length", "").c_str(), nullptr, 10);
  // With 120 bytes received and the empty line found at 96, 120 - 96 - 4 = 20 body bytes have come
  // along with the header.
  int arrived = received - headerBytes - 4;
  if (bodyBytes < arrived || bodyBytes > INT32_MAX ||
      (maxBodyBytes >= 0 && bodyBytes > maxBodyBytes)) {
    drop(rr);
    return true;
  }
  // The early body bytes move to the front before the resize, which may cut the block below their
  // old position; the ranges can overlap, hence memmove.
  memmove(bytes, end + 4, (size_t)arrived);
  if (!rr->block.resize((int)bodyBytes, __FILE__, __LINE__)) {
    drop(rr);
    return true;
  }
  socket->mode = "rb";
  socket->buffer = (char*)rr->block.data;
  socket->offset = arrived;
  socket->remaining = (int)bodyBytes - arrived;
  // A body that came whole with its header, or an empty one, finishes now instead of waiting for
  // another round.
  if (socket->remaining > 0) return false;
  finish(rr);
  return true;
}

void SocketPool::drop(RequestResponse* rr) {
  nfailed++;
  rr->response = Response(404);
  rr->block.resize(0, __FILE__, __LINE__);
  rr->block.shrink(__FILE__, __LINE__);
  releaseConnection(rr);
}

void SocketPool::finish(RequestResponse* rr) {
  nok++;
  nbytesRead += rr->block.size;
  releaseConnection(rr);
}

void SocketPool::releaseConnection(RequestResponse* rr) {
  Socket* socket = rr->socket.get();
  if (!socket) return;
  // A socket is reusable when no byte of a request has left on it, or when a whole body was read
  // and the server agreed to keep it open. In between, leftover bytes could be mistaken for the
  // next answer.
  bool untouched = socket->mode.empty() || (socket->mode == "wt" && socket->offset == 0);
  bool keptAlive = socket->mode == "rb" && socket->remaining == 0 &&
                   rr->response.getHeader("Connection", "") == "Keep-Alive";
  if (socket->connected && (untouched || keptAlive))
    free.push_back(rr->socket);
  else
    openSockets--;
  rr->socket = nullptr;
}

void SocketPool::printStatistics(bool reset) {
  int64_t now = PelyxGetTimeMs();
  int msec = (int)(now - resetMsec);
  // 0.9765625 is 1000 / 1024, turning bytes per millisecond into KB per second: 2048000 bytes in
  // 1000 ms give 2048, then 2000.
  int kbsec = msec == 0 ? 0 : (int)((nbytesRead / msec) * 0.9765625);
  PelyxCppLog("SOCKPOOL", "INFO",
              "msec(%4d) kbsec(%3d) request[o(%d) f(%d)] bytes[r(%d) w(%d)] open[s(%d) p(%d)] "
              "addJob(%d) dispatch(%d) socket[connected(%d) max(%d)]",
              msec, kbsec, nok, nfailed, nbytesRead, nbytesWritten, nopened, ntaken, nadded,
              ndispatch, openSockets, maxSockets);
  if (!reset) return;
  nok = nfailed = nbytesRead = nbytesWritten = nopened = ntaken = nadded = ndispatch = 0;
  resetMsec = now;
}

}  // namespace PelyxCpp
