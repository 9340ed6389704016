// Time limit of the socket server's answers: a thread that abandons a connection whose answer
// has stopped moving, by clearing its `connected` flag.
#ifndef PELYXCPP_CONNECTION_WATCHDOG_H
#define PELYXCPP_CONNECTION_WATCHDOG_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "pelyxcpp/core/pelyx_thread.h"
#include "pelyx_socket.h"

namespace PelyxCpp {

// Watches the connections whose answer a worker is writing. One is cut when bytes wait in its
// send queue and none has been acknowledged for its write stall limit; an answer still being
// computed (nothing queued) is never cut. Checks run every 100 ms while something is watched;
// an idle watchdog sleeps. The connections are spread over shards of their own lock, so that
// the workers seldom wait for each other.
class ConnectionWatchdog : public Thread {
 public:
  ConnectionWatchdog();
  ~ConnectionWatchdog() override;

  // Starts watching a connection whose answer begins: it may go writeStallMsec without progress.
  void watch(const SmartPtr<Socket>& socket, int writeStallMsec);
  // Stops watching; true when the watchdog cut the connection.
  bool forget(Socket* socket);

  void run() override;

 private:
  struct Watched {
    SmartPtr<Socket> socket;  // keeps the descriptor open while it is watched
    int writeStallMsec;
    uint64_t bytesAcked;  // at the last progress
    int64_t progressMsec;
    bool cut;
  };
  struct Shard {
    std::mutex lock;  // guards watched
    std::map<Socket*, Watched> watched;
  };
  static const int kShards = 16;

  Shard& shardOf(Socket* socket);
  // Cuts the connections of a shard past their limit.
  static void check(Shard& shard, int64_t nowMsec);

  Shard shards[kShards];
  std::atomic<int> count;        // connections watched
  std::mutex idleLock;           // held to wait for count, or exitRequested, to change
  std::condition_variable wake;  // something to watch, or the thread must end
};

}  // namespace PelyxCpp

#endif
