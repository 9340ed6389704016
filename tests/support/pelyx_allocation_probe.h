// The largest single allocation made while a piece of code runs, seen through the allocation
// hooks of AddressSanitizer's runtime, which see every allocation of the process, also those
// of system libraries such as the image library's decoders. Without the sanitizer: 0.
#ifndef PELYX_ALLOCATION_PROBE_H
#define PELYX_ALLOCATION_PROBE_H

#include <gtest/gtest.h>
#include <stddef.h>

#include <atomic>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define PELYX_TRACKS_ALLOCATIONS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void*));
#else
#define PELYX_TRACKS_ALLOCATIONS 0
#endif

namespace allocation_probe {

inline std::atomic<size_t> largest{0};
inline std::atomic<bool> tracking{false};

inline void Track(const volatile void*, size_t size) {
  if (!tracking) return;
  size_t seen = largest;
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}

inline void IgnoreFree(const volatile void*) {}

// The runtime keeps a few hooks and never removes them: installed once per process.
inline bool Install() {
#if PELYX_TRACKS_ALLOCATIONS
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(Track, IgnoreFree);
  return installed;
#else
  return true;
#endif
}

}  // namespace allocation_probe

inline size_t LargestAllocationOf(const std::function<void()>& run) {
  EXPECT_TRUE(allocation_probe::Install());
  allocation_probe::largest = 0;
  allocation_probe::tracking = true;
  run();
  allocation_probe::tracking = false;
  return allocation_probe::largest;
}

#endif
