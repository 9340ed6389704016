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
int sendNow(int descriptor, const void* bytes, int size);
int receiveNow(int descriptor, void* bytes, int size);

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
