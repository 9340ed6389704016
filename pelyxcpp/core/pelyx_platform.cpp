// Platform layer for Linux.
#include "pelyx_platform.h"

#include <errno.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PelyxCpp {
namespace Platform {

int64_t getFreeRamMemory() {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  // sysconf answers -1 for a value it cannot tell, and such a count must not reach the product.
  if (pages < 0 || pageSize <= 0) return -1;
  // Widened before multiplying, so a 32-bit long does not overflow: 1,000,000 pages of 4096 bytes
  // are 4,096,000,000 bytes.
  return (int64_t)pages * pageSize;
}

// Per-call flags leave the descriptor's mode alone.
static int MovedOrEnded(ssize_t result) {
  if (result > 0) return (int)result;
  // Reads errno, so no other call may come between the socket call and this check.
  if (result < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // A result of 0 also ends here: recv gives it once the peer has closed, sendfile at the end of
  // the file.
  return -1;
}

int sendNow(int descriptor, const void* bytes, int size, bool more) {
  return MovedOrEnded(
      send(descriptor, bytes, (size_t)size, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0)));
}

int receiveNow(int descriptor, void* bytes, int size) {
  return MovedOrEnded(recv(descriptor, bytes, (size_t)size, MSG_DONTWAIT));
}

int sendFileNow(int socket, int file, int64_t* offset, int size) {
  // sendfile moves this off_t on by the bytes it sent; the caller's int64_t is a different type on
  // some systems, hence the copy in and out.
  off_t at = (off_t)*offset;
  const int moved = MovedOrEnded(sendfile(socket, file, &at, (size_t)size));
  *offset = (int64_t)at;
  return moved;
}

}  // namespace Platform
}  // namespace PelyxCpp
