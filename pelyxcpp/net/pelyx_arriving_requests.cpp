// Request headers arriving on accepted connections.
#include "pelyx_arriving_requests.h"

#include <algorithm>

#include "pelyxcpp/core/pelyx_platform.h"

namespace PelyxCpp {

namespace {

// Gathers request headers from many connections on one thread without waiting for any single one.
// receive appends a connection's new bytes to those held and searches for the empty line; collect
// does this for the connections that poll reported and compacts the list in place. One round is
// addWaits, poll, collect, and the list must not change in between, because collect pairs waits
// with connections by index.
const size_t kHeaderCapacity = 2048;  // as Socket::readHeader reads it
const char* const kEnd = "\r\n\r\n";
const size_t kEndBytes = 4;

}  // namespace

ArrivingRequests::Progress ArrivingRequests::receive(Socket& socket, std::string& held,
                                                     String& header) {
  char bytes[kHeaderCapacity];
  // held must be shorter than 2047 bytes on entry, which a kPartial result guarantees for the next
  // call.
  const int got = Platform::receiveNow(socket.descriptor, bytes,
                                       (int)(kHeaderCapacity - 1 - held.size()));
  if (got < 0) return kRefused;
  if (got == 0) return kPartial;
  // The empty line may begin among the bytes held before.
  const size_t from = held.size() < kEndBytes ? 0 : held.size() - (kEndBytes - 1);
  held.append(bytes, (size_t)got);
  // With 10 bytes held before, the search starts at 7, so an empty line split across two reads is
  // still found without rescanning everything.
  const size_t end = held.find(kEnd, from);
  if (end != std::string::npos) {
    header.assign(held, 0, end + kEndBytes);
    return kComplete;
  }
  return held.size() == kHeaderCapacity - 1 ? kRefused : kPartial;
}

void ArrivingRequests::add(const SmartPtr<Socket>& socket, std::string held,
                           int64_t deadlineMsec) {
  waiting.push_back(Waiting{socket, std::move(held), deadlineMsec});
}

int ArrivingRequests::closeLate(int64_t nowMsec, int limitMsec) {
  // An empty list returns limitMsec unchanged.
  int64_t next = limitMsec;
  size_t kept = 0;
  for (size_t i = 0; i < waiting.size(); i++) {
    if (nowMsec >= waiting[i].deadlineMsec) continue;
    next = std::min(next, waiting[i].deadlineMsec - nowMsec);
    // Survivors slide down over dropped entries in their old order; the guard avoids moving an
    // entry onto itself.
    if (kept != i) waiting[kept] = std::move(waiting[i]);
    kept++;
  }
  waiting.resize(kept);
  return (int)next;
}

void ArrivingRequests::addWaits(std::vector<struct pollfd>& waits) const {
  for (const Waiting& w : waiting) waits.push_back(pollfd{w.socket->descriptor, POLLIN, 0});
}

void ArrivingRequests::collect(const struct pollfd* waits, const Ready& ready) {
  size_t kept = 0;
  for (size_t i = 0; i < waiting.size(); i++) {
    Waiting& w = waiting[i];
    // Any event counts, because poll also reports errors and hang-ups that were not asked for, and
    // receive has to see those.
    if (waits[i].revents) {
      String header;
      const Progress progress = receive(*w.socket, w.held, header);
      // ready must not add to or shrink this list: w refers into the vector and the loop is still
      // walking it.
      if (progress == kComplete) ready(w.socket, header);
      if (progress != kPartial) continue;
    }
    if (kept != i) waiting[kept] = std::move(w);
    kept++;
  }
  waiting.resize(kept);
}

}  // namespace PelyxCpp
