// Time limits of the socket server's connections: a thread that abandons a connection whose
// request header is late or whose answer has stopped moving, by clearing its `connected` flag.
#ifndef PELYXCPP_CONNECTION_WATCHDOG_H
#define PELYXCPP_CONNECTION_WATCHDOG_H

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "pelyxcpp/core/pelyx_thread.h"
#include "pelyx_socket.h"

namespace PelyxCpp {

// Watches accepted connections from accept to release. A connection is waiting (queued for a
// worker: never cut), reading its header (cut once the header deadline has passed) or being
// answered (cut when bytes wait in its send queue and none has been acknowledged for the write
// stall limit). Checks run every 100 ms while something is watched; an idle watchdog sleeps.
class ConnectionWatchdog : public Thread {
 public:
  ConnectionWatchdog();
  ~ConnectionWatchdog() override;

  // Starts watching a connection just accepted, waiting for a worker: its header must be
  // complete by headerDeadlineMsec (PelyxGetTimeMs), and its answer may go writeStallMsec
  // without progress.
  void watchWaiting(const SmartPtr<Socket>& socket, int64_t headerDeadlineMsec,
                    int writeStallMsec);
  // The worker starts reading the header. False, with the connection left as it is, when the
  // header deadline has already passed (a connection not watched has none).
  bool startHeader(Socket* socket);
  // The header has been read; the answer's writes are watched from now on.
  void startAnswer(Socket* socket);
  // Stops watching; true when the watchdog cut the connection.
  bool forget(Socket* socket);

  void run() override;

 private:
  enum Phase { kWaiting, kHeader, kAnswer };
  struct Watched {
    SmartPtr<Socket> socket;  // keeps the descriptor open while it is watched
    Phase phase;
    int64_t headerDeadlineMsec;
    int writeStallMsec;
    uint64_t bytesAcked;  // at the last progress
    int64_t progressMsec;
    bool cut;
  };

  // Cuts the connections past their limits; called with lock held.
  void check(int64_t nowMsec);

  std::mutex lock;                    // guards watched
  std::condition_variable wake;       // something to watch, or the thread must end
  std::map<Socket*, Watched> watched;
};

}  // namespace PelyxCpp

#endif
