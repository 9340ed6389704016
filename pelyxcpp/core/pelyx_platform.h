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
