// Platform layer for Linux.
#include "pelyx_platform.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PelyxCpp {
namespace Platform {

int64_t getFreeRamMemory() {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages < 0 || pageSize <= 0) return -1;
  return (int64_t)pages * pageSize;
}

// Per-call flags leave the descriptor's mode alone: accepted sockets stay blocking.
static int MovedOrEnded(ssize_t result) {
  if (result > 0) return (int)result;
  if (result < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return -1;
}

int sendNow(int descriptor, const void* bytes, int size) {
  return MovedOrEnded(send(descriptor, bytes, (size_t)size, MSG_NOSIGNAL | MSG_DONTWAIT));
}

int receiveNow(int descriptor, void* bytes, int size) {
  return MovedOrEnded(recv(descriptor, bytes, (size_t)size, MSG_DONTWAIT));
}

}  // namespace Platform
}  // namespace PelyxCpp
