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

const int kCheckMsec = 100;

// Bytes of the connection acknowledged by the peer so far, and bytes still in its send queue.
void SendProgress(int descriptor, uint64_t* acked, int* queued) {
  struct tcp_info info = {};
  socklen_t length = sizeof(info);
  *acked = getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0
               ? info.tcpi_bytes_acked
               : 0;
  if (ioctl(descriptor, SIOCOUTQ, queued) != 0) *queued = 0;
}

}  // namespace

ConnectionWatchdog::ConnectionWatchdog() : Thread("SocketWatchdog") {}

ConnectionWatchdog::~ConnectionWatchdog() {
  {
    std::lock_guard<std::mutex> hold(lock);
    exitRequested = true;
  }
  wake.notify_all();
  waitForThreadToExit(-1);
}

void ConnectionWatchdog::watchWaiting(const SmartPtr<Socket>& socket,
                                      int64_t headerDeadlineMsec, int writeStallMsec) {
  {
    std::lock_guard<std::mutex> hold(lock);
    watched[socket.get()] = Watched{socket, kWaiting, headerDeadlineMsec, writeStallMsec, 0, 0, false};
  }
  wake.notify_all();
}

bool ConnectionWatchdog::startHeader(Socket* socket) {
  std::lock_guard<std::mutex> hold(lock);
  auto found = watched.find(socket);
  if (found == watched.end()) return true;
  if (PelyxGetTimeMs() >= found->second.headerDeadlineMsec) return false;
  found->second.phase = kHeader;
  return true;
}

void ConnectionWatchdog::startAnswer(Socket* socket) {
  std::lock_guard<std::mutex> hold(lock);
  auto found = watched.find(socket);
  if (found == watched.end()) return;
  int queued;
  SendProgress(socket->descriptor, &found->second.bytesAcked, &queued);
  found->second.progressMsec = PelyxGetTimeMs();
  found->second.phase = kAnswer;
}

bool ConnectionWatchdog::forget(Socket* socket) {
  std::lock_guard<std::mutex> hold(lock);
  auto found = watched.find(socket);
  if (found == watched.end()) return false;
  bool cut = found->second.cut;
  watched.erase(found);
  return cut;
}

void ConnectionWatchdog::run() {
  std::unique_lock<std::mutex> hold(lock);
  while (!exitRequested) {
    if (watched.empty())
      wake.wait(hold);
    else
      wake.wait_for(hold, std::chrono::milliseconds(kCheckMsec));
    check(PelyxGetTimeMs());
  }
}

void ConnectionWatchdog::check(int64_t nowMsec) {
  for (auto& entry : watched) {
    Watched& connection = entry.second;
    if (connection.cut || !connection.socket->connected) continue;
    bool late = false;
    if (connection.phase == kHeader) {
      late = nowMsec >= connection.headerDeadlineMsec;
    } else if (connection.phase == kAnswer) {
      uint64_t acked;
      int queued;
      SendProgress(connection.socket->descriptor, &acked, &queued);
      if (queued == 0 || acked != connection.bytesAcked) {
        connection.bytesAcked = acked;
        connection.progressMsec = nowMsec;
      }
      late = nowMsec - connection.progressMsec >= connection.writeStallMsec;
    }
    if (late) {
      connection.socket->close();
      connection.cut = true;
    }
  }
}

}  // namespace PelyxCpp
