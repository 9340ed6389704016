// TCP connections over IPv4 and the one dispatcher that moves their pending bytes.
#ifndef PELYXCPP_SOCKET_H
#define PELYXCPP_SOCKET_H

#include <stdint.h>

#include <atomic>
#include <vector>

#include "pelyxcpp/core/pelyx_object.h"
#include "pelyxcpp/core/pelyx_string.h"

namespace PelyxCpp {

// One connection, used by one thread at a time. Every field is public: the socket server adopts
// accepted descriptors and the client pool drives transfers through these fields. Only
// `connected` may be cleared by another thread, which abandons the running transfer within one
// pass of the dispatcher. Every failed transfer clears `connected`; nothing here logs.
class Socket : public RefCountedObject {
 public:
  std::atomic<bool> connected;  // true while the connection may be used
  int32_t descriptor;           // -1 when there is none
  String mode;                  // "rt", "wt", "rb" or "wb"; a leading 'r' receives, else sends
  char* buffer;                 // the current transfer's bytes, not owned
  int32_t offset;               // bytes already moved; the next one is buffer[offset]
  int32_t remaining;            // bytes still to move; 0 when there is nothing to do

  Socket();
  // Closes the descriptor when there is one.
  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Connects to host (a dotted quad or a host name) and port without waiting for the connection
  // to complete, with TCP_NODELAY and a lingerless close; a connection that fails later shows up
  // as a failed first transfer. Closes any descriptor held before. False, with the socket
  // unconnected, for an unknown host or a refused socket or connect.
  bool open(const String& host, int port);

  // Receive (read) or send (write) exactly size bytes at buffer + offset, with no time limit,
  // in passes of 10 ms. mode becomes the transfer's mode: "rb" for read, "wt" or "wb" for write
  // (the dispatcher receives for any mode beginning with 'r'). True once every byte has moved
  // (at once for size 0); false when not connected, when the connection fails or the peer
  // closes it, or when another thread clears `connected`.
  bool read(char* buffer, int offset, int size, const String& mode);
  bool write(const char* buffer, int offset, int size, const String& mode);
  // write of the whole text from offset 0.
  bool writeHeader(const String& text, const String& mode);

  // Reads one message header, one byte per call so that no byte after it is consumed. Returns
  // the header with its terminating empty line (CR LF CR LF), or the empty text when not
  // connected, when the transfer fails, or when 2047 bytes hold no empty line.
  String readHeader();

  // Moves the pending bytes of the sockets with remaining > 0, in passes that wait at most
  // selectMsec milliseconds for readiness (negative: no limit) and make at most one send or
  // receive call per ready socket. An error or hang-up counts as ready, so the next call reports
  // it; a pass cut short by a signal moves nothing. Returns true when nothing remains (also for
  // an empty list), or, when maxMsec is not negative, once maxMsec milliseconds have passed
  // (0: exactly one pass) whether or not bytes remain. Returns false at once when a socket with
  // bytes remaining is not connected, or when a call fails or meets the peer's close; that socket
  // is then marked not connected and the other sockets are left as they are.
  static bool dispatch(const std::vector<Socket*>& sockets, int selectMsec, int maxMsec);

  // Clears `connected` only; the descriptor stays open until destruction or the next open.
  void close();
  // When connected: shuts the sending side down, so the peer reads the end of the stream after
  // the bytes already sent, and clears `connected`. Nothing when not connected.
  void flushAndClose();

 private:
  // Sets up one transfer and runs it through dispatch alone.
  bool transfer(char* buffer, int offset, int size, const String& mode);
};

// The IPv4 address (network byte order) of a dotted quad or of a host name's first address;
// -1 when it cannot be found. Found addresses are kept for the rest of the process, failures
// are asked again. All lookups of the process are serialised.
int getRemoteAddress(const String& host);

// Called by the socket server for every accepted connection; sets nothing.
void setOptimalTcpWindowSize(int descriptor);

}  // namespace PelyxCpp

#endif
