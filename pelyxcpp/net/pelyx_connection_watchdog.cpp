// The connection watchdog of the socket server.
#include "pelyx_connection_watchdog.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "pelyx.h"

namespace PelyxCpp {

namespace {

// Runs one thread that cuts connections whose queued answer bytes are no longer being
// acknowledged. Callers enter and remove connections with watch and forget, each under the lock of
// the shard picked by the socket's address. run visits every shard in each round, and check
// compares the kernel's counters with those stored at the last progress. count decides whether run
// sleeps until woken or for kCheckMsec. No code here holds idleLock and a shard lock together.
const int kCheckMsec = 100;

// Bytes of the connection acknowledged by the peer so far, and bytes still in its send queue.
void SendProgress(int descriptor, uint64_t* acked, int* queued) {
  // An older kernel may fill in only part of the structure; zeroing it first keeps the rest
  // defined.
  struct tcp_info info = {};
  socklen_t length = sizeof(info);
  *acked = getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
               ? info.tcpi_bytes_acked
               : 0;
  // A failed query reads as an empty queue, which check takes for progress, so it never leads to a
  // cut.
  if (ioctl(descriptor, SIOCOUTQ, queued) != 0) *queued = 0;
}

}  // namespace

ConnectionWatchdog::ConnectionWatchdog() : Thread("SocketWatchdog"), count(0) {}

ConnectionWatchdog::~ConnectionWatchdog() {
  {
    // Setting the flag under the lock keeps the wake from falling between run's test and its wait,
    // where it would be lost.
    std::lock_guard<std::mutex> hold(idleLock);
    exitRequested = true;
  }
  wake.notify_all();
  // run uses the shards and locks, so its end must be awaited before the members are destroyed.
  waitForThreadToExit(-1);
}

ConnectionWatchdog::Shard& ConnectionWatchdog::shardOf(Socket* socket) {
  // The result depends on the address alone, so forget finds the shard that watch used.
  return shards[((uintptr_t)socket / sizeof(Socket)) % kShards];
}

void ConnectionWatchdog::watch(const SmartPtr<Socket>& socket, int writeStallMsec) {
  {
    Shard& shard = shardOf(socket.get());
    std::lock_guard<std::mutex> hold(shard.lock);
    // Nothing has been sent on the connection yet, so nothing acknowledged.
    shard.watched[socket.get()] = Watched{socket, writeStallMsec, 0, PelyxGetTimeMs(), false};
  }
  if (count++ == 0) {
    // Only an idle watchdog waits to be woken; the lock orders the wake after its check.
    std::lock_guard<std::mutex> hold(idleLock);
    wake.notify_all();
  }
}

bool ConnectionWatchdog::forget(Socket* socket) {
  Shard& shard = shardOf(socket);
  std::lock_guard<std::mutex> hold(shard.lock);
  auto found = shard.watched.find(socket);
  if (found == shard.watched.end()) return false;
  bool cut = found->second.cut;
  shard.watched.erase(found);
  count--;
  return cut;
}

void ConnectionWatchdog::run() {
  while (!exitRequested) {
    {
      std::unique_lock<std::mutex> hold(idleLock);
      if (count == 0)
        wake.wait(hold, [this] { return count > 0 || exitRequested; });
      else
        wake.wait_for(hold, std::chrono::milliseconds(kCheckMsec),
                      [this] { return bool(exitRequested); });
    }
    const int64_t now = PelyxGetTimeMs();
    for (Shard& shard : shards) {
      std::lock_guard<std::mutex> hold(shard.lock);
      check(shard, now);
    }
  }
}

void ConnectionWatchdog::check(Shard& shard, int64_t nowMsec) {
  for (auto& entry : shard.watched) {
    Watched& connection = entry.second;
    // A connection closed by someone else keeps cut false, so forget does not report it as cut by
    // the watchdog.
    if (connection.cut || !connection.socket->connected) continue;
    uint64_t acked;
    int queued;
    SendProgress(connection.socket->descriptor, &acked, &queued);
    if (queued == 0 || acked != connection.bytesAcked) {
      connection.bytesAcked = acked;
      connection.progressMsec = nowMsec;
    }
    // With a limit of 5000 and the last progress at 10000, the first check at 15000 or later cuts.
    // An entry added during the walk may have a progressMsec after nowMsec; the difference is then
    // negative and nothing happens.
    if (nowMsec - connection.progressMsec >= connection.writeStallMsec) {
      connection.socket->close();
      connection.cut = true;
    }
  }
}

}  // namespace PelyxCpp
