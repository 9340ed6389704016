// TCP connections and their dispatcher.
#include "pelyx_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "pelyxcpp/core/pelyx_platform.h"

namespace PelyxCpp {

namespace {

// Process-wide host lookup cache; both live until the process ends.
std::mutex& DNSLock() {
  // The mutex is never destroyed, so a thread still running while the process's static objects are
  // torn down can lock it.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::map<String, uint32_t>& DNS() {
  // Touch the map only with DNSLock held; getRemoteAddress holds it for its whole run.
  static std::map<String, uint32_t>* cache = new std::map<String, uint32_t>;
  return *cache;
}

const int kHeaderCapacity = 2048;  // a header and its empty line must fit in one byte less

int64_t NowMsec() {
  // The steady clock is unaffected by changes of the system time, so the limit in dispatch
  // measures real elapsed time.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Socket::Socket()
    : connected(false), descriptor(-1), buffer(nullptr), offset(0), remaining(0) {}

Socket::~Socket() {
  if (descriptor != -1) ::close(descriptor);
}

bool Socket::open(const String& host, int port) {
  // Everything is reset before the first step that can fail, so a false return leaves no
  // descriptor and no pending transfer.
  if (descriptor != -1) ::close(descriptor);
  descriptor = -1;
  connected = false;
  mode = "";
  buffer = nullptr;
  offset = 0;
  remaining = 0;

  int address = getRemoteAddress(host);
  if (address == -1) return false;

  int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd < 0) return false;

  int on = 1;
  // This must precede connect, which would otherwise wait for the handshake.
  ioctl(fd, FIONBIO, &on);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  struct linger noLinger;
  // Linger switched on with a time of zero makes closing the descriptor drop unsent data and reset
  // the connection.
  noLinger.l_onoff = 1;
  noLinger.l_linger = 0;
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof(noLinger));

  struct sockaddr_in peer;
  memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  peer.sin_port = htons((uint16_t)port);
  peer.sin_addr.s_addr = (uint32_t)address;
  // A non-blocking connect goes on in the background, also after an interrupting signal.
  if (connect(fd, (struct sockaddr*)&peer, sizeof(peer)) != 0 && errno != EAGAIN &&
      errno != EINPROGRESS && errno != EALREADY && errno != EISCONN && errno != EINTR) {
    ::close(fd);
    return false;
  }

  descriptor = fd;
  // The handshake may still be running; dispatch finds out when poll reports the descriptor as
  // writable or in error.
  connected = true;
  return true;
}

bool Socket::transfer(char* buffer, int offset, int size, const String& mode) {
  if (!connected) return false;
  this->mode = mode;
  this->buffer = buffer;
  this->offset = offset;
  this->remaining = size;
  // The 10 ms passes matter although there is no overall limit: clearing `connected` does not wake
  // poll, so the flag is seen only between waits.
  return dispatch({this}, 10, -1);
}

bool Socket::read(char* buffer, int offset, int size, const String& mode) {
  return transfer(buffer, offset, size, mode);
}

bool Socket::write(const char* buffer, int offset, int size, const String& mode) {
  // Sending never writes to the buffer.
  return transfer(const_cast<char*>(buffer), offset, size, mode);
}

bool Socket::writeHeader(const String& text, const String& mode) {
  return write(text.data(), 0, (int)text.size(), mode);
}

String Socket::readHeader() {
  if (!connected) return String();
  char header[kHeaderCapacity];
  mode = "rt";
  buffer = header;
  offset = 0;
  remaining = 1;
  String result;
  for (;;) {
    // The test for 4 bytes keeps memcmp from reading before the start of the buffer.
    if (offset >= 4 && memcmp(header + offset - 4, "\r\n\r\n", 4) == 0) {
      result.assign(header, offset);
      break;
    }
    if (offset == kHeaderCapacity - 1 || !dispatch({this}, 10, -1)) break;
    remaining = 1;
  }
  buffer = nullptr;  // the header buffer ends with this call
  return result;
}

bool Socket::dispatch(const std::vector<Socket*>& sockets, int selectMsec, int maxMsec) {
  int64_t start = NowMsec();
  std::vector<Socket*> busy;
  std::vector<struct pollfd> waits;
  for (;;) {
    // Both lists are rebuilt in each pass, as sockets finish at different times, and are filled
    // together so that busy[i] belongs to waits[i].
    busy.clear();
    waits.clear();
    for (Socket* socket : sockets) {
      // This comes before the connection test, so a closed socket with nothing left to move does
      // not fail the others.
      if (socket->remaining <= 0) continue;
      if (!socket->connected) return false;
      struct pollfd wait;
      wait.fd = socket->descriptor;
      wait.events = !socket->mode.empty() && socket->mode[0] == 'r' ? POLLIN : POLLOUT;
      wait.revents = 0;
      busy.push_back(socket);
      waits.push_back(wait);
    }
    if (busy.empty()) return true;

    // poll rather than select: descriptors of 1024 and above are watched too.
    int ready = poll(waits.data(), (nfds_t)waits.size(), selectMsec < 0 ? -1 : selectMsec);
    // After an interrupting signal ready is -1: the loop below is skipped and only the time limit
    // is checked.
    if (ready < 0 && errno != EINTR) return false;

    for (size_t i = 0; ready > 0 && i < busy.size(); i++) {
      Socket* socket = busy[i];
      // Another thread may have cleared the flag during poll.
      if (!socket->connected) return false;
      if (!(waits[i].revents & (waits[i].events | POLLERR | POLLHUP | POLLNVAL))) continue;
      char* at = socket->buffer + socket->offset;
      int moved = waits[i].events == POLLIN
                      ? Platform::receiveNow(socket->descriptor, at, socket->remaining)
                      : Platform::sendNow(socket->descriptor, at, socket->remaining);
      if (moved < 0) {
        socket->connected = false;
        return false;
      }
      // With 1000 bytes remaining, a call that moves 400 leaves offset 400 and remaining 600 for
      // the next pass; one that moves 0 changes nothing and is retried.
      socket->offset += moved;
      socket->remaining -= moved;
      // A transfer whose last bytes went out before another thread closed the socket is done.
      if (!socket->connected && socket->remaining > 0) return false;
    }

    // The limit is tested only after a pass, so it can be overrun by one wait: with selectMsec 10,
    // maxMsec 25 and nothing ready, the return comes after about 30 ms.
    if (maxMsec >= 0 && NowMsec() - start >= maxMsec) return true;
  }
}

void Socket::close() {
  // Closing the descriptor here could let its number be reused while another thread still polls
  // it.
  connected = false;
}

void Socket::flushAndClose() {
  if (!connected) return;
  shutdown(descriptor, SHUT_WR);
  connected = false;
}

int getRemoteAddress(const String& host) {
  // The lock is held during getaddrinfo too, so a slow lookup also delays callers whose host is
  // already cached.
  std::lock_guard<std::mutex> hold(DNSLock());
  auto known = DNS().find(host);
  if (known != DNS().end()) return (int)known->second;

  struct in_addr parsed;
  uint32_t address;
  // Numeric addresses skip the resolver. Both branches give network byte order, which open stores
  // without conversion.
  if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
    address = parsed.s_addr;
  } else {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return -1;
    // The AF_INET hint makes this cast valid, and the address must be copied out before the list
    // is freed.
    address = ((struct sockaddr_in*)found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
  }
  // Reached only after success, which is why a failed lookup is asked again.
  DNS()[host] = address;
  return (int)address;
}

void setOptimalTcpWindowSize(int descriptor) {}

}  // namespace PelyxCpp
