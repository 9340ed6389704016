// Platform layer: the few services the class library needs that standard C++ and POSIX do not
// give in one portable form. Each platform supplies every declaration below; nothing else in the
// class library calls the operating system for these services.
#ifndef PELYXCPP_PLATFORM_H
#define PELYXCPP_PLATFORM_H

#include <stdint.h>

namespace PelyxCpp {
namespace Platform {

// Adds delta to *value as one atomic read-modify-write with a full memory barrier (no load or
// store moves across it in either direction) and returns the resulting value.
inline int32_t atomicAdd(int32_t* value, int32_t delta) {
  return __atomic_add_fetch(value, delta, __ATOMIC_SEQ_CST);
}

// Free physical memory in bytes: the system's count of free pages times the page size.
// Returns -1 when the system does not tell.
int64_t getFreeRamMemory();

// Sends (sendNow) or receives (receiveNow) up to size bytes, size at least 1, on a connected
// stream socket. Neither call waits, whatever the descriptor's blocking mode, and neither raises
// SIGPIPE when the peer has gone, with or without a handler for it. Returns the bytes moved (at
// least 1); 0 when nothing can move now (the call would block, or a signal interrupted it); -1
// when the connection has ended: the peer closed it (receive) or the call failed.
// more: further bytes follow at once, so the stack may hold these back to send them together.
int sendNow(int descriptor, const void* bytes, int size, bool more = false);
int receiveNow(int descriptor, void* bytes, int size);
// Sends up to size bytes (at least 1) of the open file from offset on a connected stream socket
// in non-blocking mode, straight from the file, and advances *offset past them. Returns as
// sendNow does; also -1 when the file holds no byte at *offset. Unlike sendNow it may raise
// SIGPIPE when the peer has gone, which the application ignores.
int sendFileNow(int socket, int file, int64_t* offset, int size);

}  // namespace Platform

// Holds one autorelease pool of the platform's object runtime for its lifetime: objects that
// the runtime autoreleases inside the scope are released when the guard is destroyed. The
// process and every thread body run inside one. Linux has no such runtime: the guard does
// nothing.
class AppleAutoReleasePool {
 public:
  AppleAutoReleasePool() {}
  ~AppleAutoReleasePool() {}
  AppleAutoReleasePool(const AppleAutoReleasePool&) = delete;
  AppleAutoReleasePool& operator=(const AppleAutoReleasePool&) = delete;
};

}  // namespace PelyxCpp

#endif
