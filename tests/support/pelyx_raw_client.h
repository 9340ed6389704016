// Raw loopback TCP clients and peers for tests of the HTTP server and clients: bytes exactly as
// they go over the wire, every wait bounded so that a failed test cannot hang.
#ifndef PELYX_RAW_CLIENT_H
#define PELYX_RAW_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

const int kRawWaitMsec = 20000;  // the longest wait for one event of a peer

// A blocking connection to 127.0.0.1:port; -1 when it cannot be made.
inline int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((uint16_t)port);
  if (connect(fd, (struct sockaddr*)&address, sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A listening socket on 127.0.0.1 at a port the system chose; its port through *port.
inline int ListenLoopback(int* port, int backlog = 64) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, (struct sockaddr*)&address, length);
  listen(fd, backlog);
  getsockname(fd, (struct sockaddr*)&address, &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// A port that was free a moment ago.
inline int FreeLoopbackPort() {
  int port;
  close(ListenLoopback(&port));
  return port;
}

// Sends all of text; false when the connection fails.
inline bool SendRaw(int fd, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += (size_t)n;
  }
  return true;
}

// Everything the peer sends until it closes (or resets) the connection; *closed tells whether
// it did within the wait.
inline std::string ReceiveAll(int fd, bool* closed = nullptr) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    struct pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, kRawWaitMsec) != 1) {
      if (closed) *closed = false;
      return bytes;
    }
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return bytes;
    }
    bytes.append(chunk, (size_t)n);
  }
}

// Sends text on a new connection and returns all of the answer.
inline std::string Exchange(int port, const std::string& text) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "<no connection>";
  SendRaw(fd, text);
  std::string answer = ReceiveAll(fd);
  close(fd);
  return answer;
}

// The bytes that arrive within waitMsec, without waiting for the close.
inline std::string ReceiveFor(int fd, int waitMsec) {
  std::string bytes;
  char chunk[4096];
  struct pollfd wait = {fd, POLLIN, 0};
  while (poll(&wait, 1, waitMsec) == 1) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    bytes.append(chunk, (size_t)n);
  }
  return bytes;
}

#endif
