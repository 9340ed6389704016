// The accept loop's connections whose request header is still arriving: a worker is taken only
// by a complete request.
#ifndef PELYXCPP_ARRIVING_REQUESTS_H
#define PELYXCPP_ARRIVING_REQUESTS_H

#include <poll.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "pelyx_socket.h"

namespace PelyxCpp {

// Used by the accept loop's thread alone. A header, its empty line included, must fit in 2047
// bytes and be complete by its deadline; a connection that closes, fails, sends more or is late
// is closed without an answer. Bytes after the empty line are consumed and never used.
class ArrivingRequests {
 public:
  // What arrived of a connection's header so far.
  enum Progress { kComplete, kPartial, kRefused };

  // Called with each connection whose header is complete, and the header.
  using Ready = std::function<void(const SmartPtr<Socket>& socket, const String& header)>;

  // Reads what has arrived on a non-blocking connection into held, without waiting. kComplete
  // leaves the whole header in header.
  static Progress receive(Socket& socket, std::string& held, String& header);

  // Watches a connection whose header is partial (held so far) until deadlineMsec.
  void add(const SmartPtr<Socket>& socket, std::string held, int64_t deadlineMsec);
  int size() const { return (int)waiting.size(); }
  // Closes the connections past their deadline; the milliseconds until the next deadline, at
  // most limitMsec.
  int closeLate(int64_t nowMsec, int limitMsec);
  // Appends one wait for new bytes per connection, in the order that collect expects.
  void addWaits(std::vector<struct pollfd>& waits) const;
  // After poll over the waits of addWaits (starting at waits): receives on the connections with
  // news, hands the complete ones to ready and drops the refused ones.
  void collect(const struct pollfd* waits, const Ready& ready);

 private:
  struct Waiting {
    SmartPtr<Socket> socket;
    std::string held;
    int64_t deadlineMsec;
  };
  std::vector<Waiting> waiting;
};

}  // namespace PelyxCpp

#endif
