// Probe program for refused allocations: it lowers its own address-space limit so that large
// reallocations fail, then reports what a MemoryBlock holds afterwards as "name value" lines.
// Under AddressSanitizer its allocator is told to return null instead of aborting.
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "pelyxcpp/core/pelyx_memoryblock.h"

using PelyxCpp::MemoryBlock;

extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

#if defined(__SANITIZE_ADDRESS__)
#define PROBE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROBE_ASAN 1
#endif
#endif

#ifdef PROBE_ASAN
static const bool movingRealloc = true;  // the sanitizer's realloc always takes a new chunk
#else
static const bool movingRealloc = false;  // the system's realloc shrinks in place
#endif

static long AddressSpaceInUse() {
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm) {
    if (fscanf(statm, "%ld", &pages) != 1) pages = 0;
    fclose(statm);
  }
  return pages * sysconf(_SC_PAGESIZE);
}

static void Fill(MemoryBlock& block) {
  for (int i = 0; i < block.size; i++) block.data[i] = (unsigned char)(i * 7 + 1);
}

static bool Filled(const MemoryBlock& block) {
  for (int i = 0; i < block.size; i++)
    if (block.data[i] != (unsigned char)(i * 7 + 1)) return false;
  return true;
}

static void Report(const char* name, const MemoryBlock& block, const unsigned char* data,
                   bool result) {
  printf("%s.result %d\n", name, result ? 1 : 0);
  printf("%s.size %d\n", name, block.size);
  printf("%s.capacity %d\n", name, block.capacity);
  printf("%s.same_data %d\n", name, block.data == data ? 1 : 0);
  printf("%s.bytes_kept %d\n", name, Filled(block) ? 1 : 0);
}

int main() {
  const int mb = 1 << 20;
  MemoryBlock small;
  small.resize(64, __FILE__, __LINE__);
  Fill(small);
  MemoryBlock large;
  large.resize(64 * mb, __FILE__, __LINE__);
  large.resize(48 * mb, __FILE__, __LINE__);
  Fill(large);

  struct rlimit saved;
  getrlimit(RLIMIT_AS, &saved);
  struct rlimit lowered = saved;
  lowered.rlim_cur = AddressSpaceInUse() + 16 * mb;
  if (setrlimit(RLIMIT_AS, &lowered) != 0) {
    perror("setrlimit");
    return 2;
  }

  const unsigned char* smallData = small.data;
  bool grown = small.resize(1024 * mb, __FILE__, __LINE__);
  const unsigned char* largeData = large.data;
  bool shrunk = large.shrink(__FILE__, __LINE__);

  setrlimit(RLIMIT_AS, &saved);
  Report("grow", small, smallData, grown);
  printf("shrink.refusable %d\n", movingRealloc ? 1 : 0);
  Report("shrink", large, largeData, shrunk);
  return 0;
}
